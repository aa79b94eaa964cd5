// When two hot-folder sources are one: a path as matched, and the rules of sources_equal (the
// same path, fingerprint, or content with size and time of one file).

#include "hotfolder/source_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "hotfolder/hot_folder_intent.h"
#include "support/source_identities.h"
#include "support/temp_dir.h"

namespace {

using ryn::normalize_for_match;
using ryn::SourceIdentityKind;
using ryn::SourceIdentitySnapshot;
using ryn::sources_equal;

using qelvo_test::source_identity;

TEST(NormalizeForMatch, NormalisesButKeepsLetterCaseAndBackslashes) {
  EXPECT_EQ(normalize_for_match(""), "");
  EXPECT_EQ(normalize_for_match("/a/./b/../c.png"), "/a/c.png");
  EXPECT_EQ(normalize_for_match("/a//c.png"), normalize_for_match("/a/c.png"));
  // On this platform "\\" is an ordinary name byte and names are case-sensitive.
  EXPECT_EQ(normalize_for_match("/a\\c.png"), "/a\\c.png");
  EXPECT_NE(normalize_for_match("/a/C.png"), normalize_for_match("/a/c.png"));
  EXPECT_TRUE(std::filesystem::path(normalize_for_match("rel/x.png")).is_absolute());
}

// The content rule holds only for one file: two files that both exist under their own names are
// two sources, however alike; a renamed file (the old name gone) or a hard link is one.
TEST(SourcesEqual, ContentRuleNeedsTheSameFile) {
  qelvo_test::TempDir dir;
  const std::string a = dir.file("a.png");
  const std::string copy = dir.file("copy.png");
  std::ofstream(a) << "same bytes";
  std::ofstream(copy) << "same bytes";
  const SourceIdentitySnapshot ia = source_identity(a, "fa", "sig");
  const SourceIdentitySnapshot icopy = source_identity(copy, "fc", "sig");
  EXPECT_FALSE(sources_equal(ia, icopy));
  EXPECT_EQ(sources_equal_reason(ia, icopy), "");
  std::filesystem::create_hard_link(a, dir.file("link.png"));
  EXPECT_EQ(
      sources_equal_reason(ia, source_identity(dir.file("link.png"), "fl", "sig")),
      "same content, size and modification time as " + a + ", the same file under another name");
  std::filesystem::remove(copy);
  EXPECT_EQ(sources_equal_reason(ia, icopy), "same content, size and modification time as " + a +
                                                 ", which is no longer there (renamed)");
  EXPECT_TRUE(sources_equal(icopy, ia));
}

TEST(SourcesEqual, Rules) {
  struct Case {
    const char* what;
    SourceIdentitySnapshot a, b;
    bool same;
  };
  SourceIdentitySnapshot not_backed = source_identity("/a/x.png");
  not_backed.source_backed = false;
  const Case cases[] = {
      {"same path", source_identity("/a/x.png", "f1"), source_identity("/a/./x.png", "f2"), true},
      {"case differs", source_identity("/a/x.png"), source_identity("/a/X.png"), false},
      {"fingerprint", source_identity("/a/x.png", "fp"), source_identity("/b/y.png", "fp"), true},
      {"signature with size and time", source_identity("/a/x.png", "", "sig"),
       source_identity("/b/y.png", "", "sig"), true},
      {"signature, other size", source_identity("/a/x.png", "", "sig", 10),
       source_identity("/b/y.png", "", "sig", 11), false},
      {"signature, other time", source_identity("/a/x.png", "", "sig", 10, 1),
       source_identity("/b/y.png", "", "sig", 10, 2), false},
      {"empty fingerprints", source_identity("/a/x.png"), source_identity("/b/y.png"), false},
      {"kinds differ", source_identity("/a/x.zip", "fp"),
       source_identity("/a/x.zip", "fp", "", 10, 100, SourceIdentityKind::zip_archive), false},
      {"not source-backed", not_backed, source_identity("/a/x.png"), false},
      {"defaults", SourceIdentitySnapshot{}, SourceIdentitySnapshot{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sources_equal(c.a, c.b), c.same) << c.what;
    EXPECT_EQ(sources_equal(c.b, c.a), c.same) << c.what << " (swapped)";
  }
}

}  // namespace
