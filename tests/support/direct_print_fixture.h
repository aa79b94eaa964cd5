#pragma once

// The synthetic Direct Print profile that the profile tests grow together
// (tests/data/direct_print_profiles/synthetic_dtf.json, assets in its assets/ subfolder), and
// broken variants of it written as JSON Patch operations (RFC 6902).

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "support/file_bytes.h"
#include "support/run_quiet.h"
#include "support/temp_dir.h"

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

// What coreutils' sha256sum prints for a file (or for bytes `offset`..`offset + count` of it, cut
// with dd), 64 lowercase hex digits; empty when the tools fail.
inline std::string coreutils_sha256(const std::filesystem::path& file, std::uint64_t offset = 0,
                                    std::uint64_t count = 0) {
  const TempDir scratch("sha256sum");
  std::filesystem::path input = file;
  if (count != 0) {
    input = scratch.path() / "range.bin";
    const int rc = run_quiet({"dd", "if=" + file.string(), "of=" + input.string(), "iflag=skip_bytes,count_bytes",
                              "skip=" + std::to_string(offset), "count=" + std::to_string(count), "status=none"});
    if (rc != 0) return {};
  }
  const std::string output = (scratch.path() / "digest.txt").string();
  if (run_with_environment({"sha256sum", input.string()}, tool_environment(), output) != 0) return {};
  return read_all(output).substr(0, 64);
}

}  // namespace qelvo_test
