/*
 * Checks the 64-bit FNV-1a hash against known values, its default basis and its continuation over
 * split input, then two text helpers that compact tokens and join lists.
 */
#include "core/hash.h"
#include "core/text_tokens.h"

#include <gtest/gtest.h>

namespace {

TEST(Fnv1a64, PublishedVectorsWithStandardBasis) {
  struct Case { const char* text; std::uint64_t expected; };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ryn::fnv1a64(c.text, ryn::kFnv1a64StandardBasis), c.expected) << c.text;
  }
}

TEST(Fnv1a64, SystemBasisIsDefault) {
  // No byte is mixed in for an empty text, so the result is the starting basis itself.
  EXPECT_EQ(ryn::fnv1a64(""), 0x14650FB0739D0383ULL);
  std::uint64_t h = ryn::kFnv1a64SystemBasis;
  h ^= 'a';
  h *= ryn::kFnv1a64Prime;
  EXPECT_EQ(ryn::fnv1a64("a"), h);
  // Byte-wise continuation gives the same result as one call.
  EXPECT_EQ(ryn::fnv1a64_update(ryn::fnv1a64("foo"), "bar", 3), ryn::fnv1a64("foobar"));
}

TEST(CompactLowercaseToken, DropsSeparatorsAndLowercases) {
  EXPECT_EQ(ryn::compact_lowercase_token(" Milli-Metres_\t"), "millimetres");
  // D0 9C is one Cyrillic letter in UTF-8: its bytes must pass unchanged while the ASCII M after
  // it is lowered.
  EXPECT_EQ(ryn::compact_lowercase_token("\xD0\x9C" "M"), "\xD0\x9C" "m");
}

TEST(JoinCommaSeparated, SeparatesOnlyBetweenItems) {
  EXPECT_EQ(ryn::join_comma_separated({}), "");
  EXPECT_EQ(ryn::join_comma_separated({"a"}), "a");
  EXPECT_EQ(ryn::join_comma_separated({"a", "", "b"}), "a, , b");
}

}  // namespace
