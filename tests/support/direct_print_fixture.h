#pragma once

// The synthetic Direct Print profile that the profile tests grow together
// (tests/data/direct_print_profiles/synthetic_dtf.json, assets in its assets/ subfolder), broken
// variants of it written as JSON Patch operations (RFC 6902), and the program's profile folder
// pointed at a test's own.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "directprint/profile/profile_loader.h"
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

// For the life of this object the program reads its Direct Print profiles (the runtime and the
// Output Settings dialog alike) from `folder`, a folder in the test's own temp folder, instead of
// the folder beside the program; it does not exist until install().
class ProgramProfileFolder {
 public:
  explicit ProgramProfileFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    ryn::direct_print::set_direct_print_profile_folder_for_testing(folder_);
  }
  ~ProgramProfileFolder() { ryn::direct_print::set_direct_print_profile_folder_for_testing({}); }
  ProgramProfileFolder(const ProgramProfileFolder&) = delete;
  ProgramProfileFolder& operator=(const ProgramProfileFolder&) = delete;

  const std::filesystem::path& path() const { return folder_; }
  // The folder holds the synthetic profiles and their assets again, and nothing else.
  void install() const {
    std::filesystem::remove_all(folder_);
    std::filesystem::copy(direct_print_profile_folder(), folder_, std::filesystem::copy_options::recursive);
  }
  // install(), then `profile` in place of the synthetic profile.
  void install(const nlohmann::json& profile) const {
    install();
    std::ofstream out(folder_ / "synthetic_dtf.json", std::ios::binary | std::ios::trunc);
    out << profile.dump(2);
    if (!out.flush()) throw std::runtime_error("cannot write " + (folder_ / "synthetic_dtf.json").string());
  }

 private:
  std::filesystem::path folder_;
};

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
