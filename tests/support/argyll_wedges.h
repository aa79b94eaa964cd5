#pragma once

// Real measurement data for the linearisation tests: 21-step single-channel C, M, Y and K
// wedges made with Argyll (targen) and "measured" through Ghostscript's CMYK output profile
// (fakeread), written as a CGATS .ti3 file that the measurement readers take like any other.
// Needs the Debian packages argyll and libgs-common (see require_wedge_tools).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/require_tool.h"
#include "support/run_quiet.h"

namespace qelvo_test {

inline constexpr const char* kWedgeOutputProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

inline bool wedge_tools_available() {
  std::error_code ec;
  return tool_on_path("targen") && tool_on_path("fakeread") &&
         std::filesystem::is_regular_file(kWedgeOutputProfile, ec);
}

// Makes the wedges in `folder` (which receives the tools' output too) and returns the path of
// "wedges.ti3"; a failing tool fails the test.
inline std::string make_argyll_wedges(const std::string& folder) {
  const auto env = tool_environment({"HOME=" + folder, "TMPDIR=" + folder});
  const std::string log = folder + "/tool_stdout.txt";
  EXPECT_EQ(run_with_environment({"targen", "-v0", "-d4", "-s21", "-g0", "-m0", "-f0", "-e1", "-B0", "wedges"},
                                 env, log, folder),
            0)
      << "targen failed";
  EXPECT_EQ(run_with_environment({"fakeread", "-v0", "-l", "-I", "r", kWedgeOutputProfile, "wedges"}, env, log,
                                 folder),
            0)
      << "fakeread failed";
  return folder + "/wedges.ti3";
}

}  // namespace qelvo_test

// Use at the top of a test body that makes the wedges.
#define QELVO_REQUIRE_WEDGE_TOOLS()                                                            \
  do {                                                                                         \
    QELVO_REQUIRE_TOOL("targen", "argyll");                                                    \
    QELVO_REQUIRE_TOOL("fakeread", "argyll");                                                  \
    QELVO_REQUIRE_SETUP(std::filesystem::is_regular_file(::qelvo_test::kWedgeOutputProfile),   \
                        ::qelvo_test::kWedgeOutputProfile << " (Debian package libgs-common)"); \
  } while (0)
