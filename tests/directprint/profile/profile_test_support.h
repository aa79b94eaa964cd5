#pragma once

// Shared by the profile reader tests: a row of a table of refusals (the call and its exact
// what() text) and a short way to write JSON literals.

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/error_of.h"

namespace profile_test {

inline nlohmann::json J(const char* text) { return nlohmann::json::parse(text); }

struct FailureCase {
  const char* label;
  std::function<void()> call;
  std::string expected;
};

inline std::string case_name(const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; }

}  // namespace profile_test

namespace profile_test {

// What a row expects when the section reads without an error.
inline const std::string kReads = "<reads>";

// A row of JSON Patch operations on the synthetic profile and the expected what() (or kReads).
struct PatchCase {
  const char* label;
  const char* patch;
  std::string expected;
};

inline std::string patch_case_name(const ::testing::TestParamInfo<PatchCase>& info) { return info.param.label; }

}  // namespace profile_test
