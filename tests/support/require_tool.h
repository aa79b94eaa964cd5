#pragma once

// For tests that need something scripts/install-deps provides (an outside tool, a locale source):
// outside CI a missing piece skips the test visibly; under CI it fails it, so a broken setup
// cannot pass as a run of skipped checks.

#include <gtest/gtest.h>

#include "support/run_quiet.h"

// Use at the top of a test body. `what` says what is missing and which package provides it.
#define QELVO_REQUIRE_SETUP(condition, what)                                                  \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      if (::qelvo_test::running_in_ci()) FAIL() << "missing under CI: " << what;              \
      GTEST_SKIP() << "missing: " << what;                                                    \
    }                                                                                         \
  } while (0)

// `package` names the Debian package that holds the tool.
#define QELVO_REQUIRE_TOOL(tool, package) \
  QELVO_REQUIRE_SETUP(::qelvo_test::tool_on_path(tool), (tool) << " (Debian package " << (package) << ")")
