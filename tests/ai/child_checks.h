#pragma once

// Checks run in a child process: the AI pack runtime, once loaded, stays for the process, so
// every case that loads it runs in its own child. The child gathers failure texts, prints them
// on standard error and exits 1, or exits 0.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// `body` is a callable returning the failure texts ("" when every check held).
#define EXPECT_IN_CHILD(...)                         \
  EXPECT_EXIT(                                       \
      {                                              \
        const std::string failure = (__VA_ARGS__)(); \
        if (!failure.empty()) {                      \
          std::fputs(failure.c_str(), stderr);       \
          std::fflush(stderr);                       \
          _exit(1);                                  \
        }                                            \
        _exit(0);                                    \
      },                                             \
      ::testing::ExitedWithCode(0), "")

namespace ryn::childtest {

// Collects failure texts of a child's checks.
struct Checks {
  std::string out;
  void eq(const std::string& what, const std::string& got, const std::string& want) {
    if (got != want) out += what + ": got \"" + got + "\" want \"" + want + "\"\n";
  }
  void lines(const std::string& what, const std::vector<std::string>& found, std::size_t want = 1) {
    if (found.size() != want) {
      out += what + ": " + std::to_string(found.size()) + " lines, want " + std::to_string(want) + "\n";
    }
  }
  void is(const std::string& what, bool holds) {
    if (!holds) out += what + "\n";
  }
};

}  // namespace ryn::childtest
