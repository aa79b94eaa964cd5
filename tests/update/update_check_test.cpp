/*
 * Exercises the version and status rules of the update check as plain functions of their
 * arguments. The VersionOrder tests cover ordering, parsing and the splitting of text into parts;
 * the last test feeds complete inputs to decide_update_status and compares the whole decision.
 * Most are tables walked in a loop, with SCOPED_TRACE naming the row that failed. No state is
 * shared, so the tests can run in whatever order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/update_check.h"

namespace {

using namespace ryn;

TEST(VersionOrder, PreReleaseChainRisesStepByStep) {
  // Neighbours show the rules one by one: fewer parts sort first (alpha before alpha.1), a number
  // sorts before a word (alpha.1 before alpha.beta), numbers compare by value (beta.2 before
  // beta.11), and the plain release comes last.
  const std::vector<std::string> chain = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                          "1.0.0-beta",   "1.0.0-beta.2",  "1.0.0-beta.11",
                                          "1.0.0-rc.1",   "1.0.0"};
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    SCOPED_TRACE(chain[i] + " < " + chain[i + 1]);
    EXPECT_EQ(compare_versions(chain[i], chain[i + 1]), -1);
    EXPECT_EQ(compare_versions(chain[i + 1], chain[i]), 1);
  }
}

TEST(VersionOrder, TableOfPairs) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Missing numbers count as zero, outer blanks and the text after a plus are ignored, and an
  // invalid text sorts below a valid version, so v1.2 comes before 0.0.1. The 20-digit pair is too
  // large for 64 bits and still has to differ by its last digit.
  const Case cases[] = {
      {"1.2", "1.2.0", 0},
      {"1.10", "1.9", 1},
      {"2", "1.99.99", 1},
      {" 1.2.3\t", "1.2.3", 0},
      {"1.2.3+build.7", "1.2.3", 0},
      {"v1.2", "0.0.1", -1},
      {"beta", "Beta", 0},
      {"1.0.0-01", "1.0.0-1", 0},
      {"1.0.0-RC", "1.0.0-rc", 0},
      {"1.0.0-alpha..1", "1.0.0-alpha.1", 0},
      {"1.0.0-2", "1.0.0-10", -1},
      {"1.0.0-99999999999999999999", "1.0.0-99999999999999999998", 1},
      {"1.0.0-1", "1.0.0-a", -1},
      {"1..2", "0.0.0", -1},
      {"abc", "abd", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected);
  }
}

TEST(VersionOrder, InvalidVersionsAreFlagged) {
  for (const char* text : {"1..2", "1.2a", "99999999999", "1.99999999999.0", "v1.2", "", "  "}) {
    SCOPED_TRACE(text);
    const ParsedVersion v = parse_version(text);
    EXPECT_FALSE(v.valid);
    // Even a rejected text leaves at least one entry in numbers, so reading the first entry stays
    // possible without a test for an empty list.
    EXPECT_FALSE(v.numbers.empty());
  }
  const ParsedVersion ok = parse_version(" 1.2.3-RC.07+meta ");
  EXPECT_TRUE(ok.valid);
  EXPECT_EQ(ok.normalized, "1.2.3-rc.07+meta");
  EXPECT_EQ(ok.numbers, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(ok.prerelease, (std::vector<std::string>{"rc", "07"}));
  EXPECT_EQ(ok.prerelease_numeric, (std::vector<bool>{false, true}));
}

TEST(VersionOrder, SplitOnCharBehavesLikeLineReading) {
  // As with std::getline, a separator at the end opens no further part, while one at the start or
  // in the middle leaves an empty part.
  EXPECT_EQ(split_on_char("", '.'), std::vector<std::string>{});
  EXPECT_EQ(split_on_char("a.", '.'), std::vector<std::string>{"a"});
  EXPECT_EQ(split_on_char("a..b", '.'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split_on_char(".a", '.'), (std::vector<std::string>{"", "a"}));
}

TEST(UpdateStatusDecision, MessagesForEveryOutcome) {
  struct Case {
    UpdateStatusInput in;
    std::uint32_t status;
    bool newer_build;
    const char* message;
  };
  // Equal versions fall back to comparing build ids after trimming: with 1.0.0 and 1.0, " a "
  // against "b" is a newer build, but against "a" it is no update, even with the mandatory flag
  // set.
  const Case cases[] = {
      {{false, true, true, "1.0.0", "a", "9.0.0", "b"}, 0, false, "Update check unavailable."},
      {{true, true, false, "1.0.0", "a", "1.0.0", "a"}, 0, false, "No update available."},
      {{true, false, false, "1.0.0", "a", "2.0.0", "b"}, 0, false, "No update available."},
      {{true, true, false, "1.0.0", "a", "", ""}, 0, false, "No update available."},
      {{true, true, false, "1.0.0", "a", "1.1.0", "b"}, 1, false, "An update is available."},
      {{true, true, false, "1.0.0", "abc", "1.0.0", ""}, 1, true,
       "A newer build of this version is available."},
      {{true, true, true, "1.0.0", "a", "2.0.0", "b"}, 2, false, "A mandatory update is required."},
      {{true, true, true, "1.0.0", " a ", "1.0", "b"}, 2, true,
       "A newer build of this version is required."},
      {{true, true, true, "1.0.0", " a ", "1.0", "a"}, 0, false, "No update available."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const UpdateStatusDecision d = decide_update_status(c.in);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.update_available, c.status != 0);
    EXPECT_EQ(d.newer_build, c.newer_build);
    EXPECT_EQ(d.message, c.message);
  }
}

}  // namespace
