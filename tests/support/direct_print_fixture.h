#pragma once

// The synthetic Direct Print profile that the profile tests grow together
// (tests/data/direct_print_profiles/synthetic_dtf.json, assets in its assets/ subfolder), and
// broken variants of it written as JSON Patch operations (RFC 6902).

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace qelvo_test {

inline std::filesystem::path direct_print_profile_folder() {
  return std::filesystem::path(QELVO_TEST_DATA_DIR) / "direct_print_profiles";
}

inline std::filesystem::path synthetic_profile_path() { return direct_print_profile_folder() / "synthetic_dtf.json"; }

inline nlohmann::json synthetic_profile_json() {
  std::ifstream in(synthetic_profile_path(), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + synthetic_profile_path().string());
  return nlohmann::json::parse(in);
}

// The synthetic profile with the JSON Patch `patch_text` (an array of operations) applied.
inline nlohmann::json patched_synthetic_profile(const std::string& patch_text) {
  return synthetic_profile_json().patch(nlohmann::json::parse(patch_text));
}

}  // namespace qelvo_test
