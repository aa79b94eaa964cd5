/*
 * Compares the text helpers, the hash functions and the build identity with fixed literals. The
 * strict conversions answer bad input with an empty string, while repair_utf8 keeps the good bytes
 * and puts U+FFFD in place of the bad ones. The tests share no state, and only the SHA-256 object
 * carries data from one call to the next, up to finish_hex.
 */
#include "core/build_identity.h"
#include "core/hash.h"
#include "core/sha256.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Conversion, StrictAndStopsAtNul) {
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte; the whole result is empty,
  // not just the bad part.
  EXPECT_EQ(ryn::utf8_to_wide("\xC3\x28"), u"");
  EXPECT_FALSE(ryn::is_valid_utf8("\xC3\x28"));
  EXPECT_TRUE(ryn::is_valid_utf8(""));
  EXPECT_EQ(ryn::utf8_to_wide("a\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"a\u00E9\U0001F600"));
  // Overlong "/" and an encoded surrogate are refused.
  EXPECT_FALSE(ryn::is_valid_utf8("\xC0\xAF"));
  EXPECT_FALSE(ryn::is_valid_utf8("\xED\xA0\x80"));
  // These bytes would decode to 0x110000, one past the last code point U+10FFFF.
  EXPECT_FALSE(ryn::is_valid_utf8("\xF4\x90\x80\x80"));
  // Judged up to the first NUL only; a leading NUL is not valid.
  EXPECT_TRUE(ryn::is_valid_utf8(std::string("ok\0\xFF", 4)));
  EXPECT_FALSE(ryn::is_valid_utf8(std::string("\0ok", 3)));
  EXPECT_EQ(ryn::wide_to_utf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(ryn::wide_to_utf8(std::u16string(1, char16_t(0xD800))), "");
}

TEST(Utf8Conversion, MojibakeMarkers) {
  EXPECT_FALSE(ryn::contains_mojibake(""));
  // The two bytes of "é", C3 A9, each read as a Latin-1 character and encoded again.
  EXPECT_TRUE(ryn::contains_mojibake("caf\xC3\x83\xC2\xA9"));
  EXPECT_FALSE(ryn::contains_mojibake("caf\xC3\xA9"));
  EXPECT_TRUE(ryn::contains_mojibake("\xD0\x3F"));
  EXPECT_TRUE(ryn::contains_mojibake("x\xEF\xBF\xBDy"));
  // An em dash, E2 80 94, read as Windows-1252 and encoded again.
  EXPECT_TRUE(ryn::contains_mojibake("\xC3\xA2\xE2\x82\xAC\xE2\x80\x9D"));
}

TEST(Utf8Repair, ReplacesInvalidSequencesWithReplacementCharacter) {
  struct Case { std::string in; std::string out; };
  const std::string r = "\xEF\xBF\xBD";
  // The second input is split after \xFF because a hex escape takes in every hex digit that
  // follows, the "b" included.
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3\x28", r + "("},
      {"\xE2\x82", r},              // truncated sequence: one replacement
      {"\xF0\x9F\x98", r},          // truncated 4-byte sequence
      {"\xED\xA0\x80", r + r + r},  // surrogate: each byte is its own bad subpart
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xC3\xA9\x80", "\xC3\xA9" + r},
  };
  for (const auto& c : cases) {
    const std::string repaired = ryn::repair_utf8(c.in);
    EXPECT_EQ(repaired, c.out);
    // is_valid_utf8 would not do here: it stops at the NUL inside "a\0b".
    EXPECT_TRUE(ryn::is_complete_utf8(repaired));
  }
}

TEST(Utf8Repair, PrefixNeverEndsInsideACharacter) {
  const std::string text = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a b é € 😀
  // The characters start at bytes 0, 1, 2, 4 and 7 and the text ends at 11. A limit of 6 falls
  // inside the euro sign (4 to 6), so the prefix is 4; a limit of 12 gives the whole 11.
  const std::size_t expected[] = {0, 1, 2, 2, 4, 4, 4, 7, 7, 7, 7, 11, 11};
  for (std::size_t max = 0; max <= 12; ++max) {
    EXPECT_EQ(ryn::utf8_prefix_length(text, max), expected[max]) << max;
    EXPECT_TRUE(ryn::is_complete_utf8(ryn::utf8_truncate(text, max)));
  }
}

TEST(Sha256, NistVectors) {
  EXPECT_EQ(ryn::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ryn::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: with the padding byte and the 8-byte length this no longer fits one 64-byte block,
  // so the padding runs into a second.
  EXPECT_EQ(ryn::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(ryn::sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Pieces give the same digest as one call.
  ryn::Sha256 h;
  h.update("ab");
  h.update("c");
  EXPECT_EQ(h.finish_hex(), ryn::sha256_hex("abc"));
}

TEST(Fnv1a64, MorePublishedVectorsAndSystemBasis) {
  struct Case { const char* text; std::uint64_t expected; };
  const Case cases[] = {
      {"b", 0xaf63df4c8601f1a5ULL},
      {"foo", 0xdcb27518fed9d577ULL},
      {"foob", 0xdd120e790c2512afULL},
      {"fooba", 0xcac165afa2fef40aULL},
      {"chongo was here!\n", 0x46810940eff5f915ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ryn::fnv1a64(c.text, ryn::kFnv1a64StandardBasis), c.expected) << c.text;
    EXPECT_EQ(ryn::fnv1a64_bytes(c.text, std::char_traits<char>::length(c.text), ryn::kFnv1a64StandardBasis),
              c.expected);
  }
  EXPECT_EQ(ryn::kFnv1a64SystemBasis, 0x14650FB0739D0383ULL);
  // A call without a basis must not use the standard one.
  EXPECT_NE(ryn::fnv1a64("foo"), ryn::fnv1a64("foo", ryn::kFnv1a64StandardBasis));
}

TEST(BuildIdentity, JsonIsByteExact) {
  const std::string json = ryn::build_identity_json();
#if defined(__aarch64__)
  EXPECT_EQ(json, R"({"version":"0.1.8","build_id":"1222","channel":"stable","platform":"linux","arch":"arm64"})");
#else
  EXPECT_EQ(json, R"({"version":"0.1.8","build_id":"1222","channel":"stable","platform":"linux","arch":"x64"})");
  // The size holds for x64 only; "arm64" is two characters longer.
  EXPECT_EQ(json.size(), 88u);
#endif
  EXPECT_EQ(ryn::app_version_string(), "0.1.8");
  EXPECT_EQ(ryn::app_build_id(), "1222");
  EXPECT_EQ(ryn::app_release_channel(), "stable");
}

TEST(BuildIdentity, EscapeAndTrim) {
  EXPECT_EQ(ryn::json_escape("a\"b\\c\td"), "a\\\"b\\\\c\\td");
  EXPECT_EQ(ryn::json_escape("\x1F\f\n\r"), "\\u001f\\u000c\\n\\r");
  EXPECT_EQ(ryn::json_escape("\xC3\xA9\x7F"), "\xC3\xA9\x7F");
  EXPECT_EQ(ryn::trim_whitespace(" \t\n\v\f\r"), "");
  EXPECT_EQ(ryn::trim_whitespace("  a b \t"), "a b");
}

}  // namespace
