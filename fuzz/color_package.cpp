// Package text fed to the colour-config reader (profiles written into a private temporary
// folder) and to the linearisation reader. Neither may crash; the only exceptions allowed out
// are the JSON library's type errors the readers leave to their callers; a refused import
// leaves the outputs untouched.

#include "color/color_package.h"
#include "stored_file_fuzz.h"
#include "support/remove_at_exit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace {

const std::string& profiles_folder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qelvo_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    qelvo_test::remove_at_exit(pattern);
    return pattern;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ryn::RipSettings current_rip;
  const ryn::JobSettings current_job;

  ryn::RipSettings rip_out;
  rip_out.channels[0].limit = -1.0f;  // a marker no import can produce
  ryn::JobSettings job_out;
  ryn::ColorConfigImportReport report;
  std::string error;
  try {
    const bool ok = ryn::read_color_config_package_text(
        text, current_rip, current_job, profiles_folder(), rip_out, job_out, &report, &error);
    if (ok == (rip_out.channels[0].limit == -1.0f)) __builtin_trap();
    if (!ok && (error.empty() || !report.imported_profile_paths.empty())) __builtin_trap();
    if (report.authenticity_verified) __builtin_trap();
    for (const auto& channel : rip_out.channels) {
      if (ok && !(channel.limit >= 0.0f && channel.limit <= 255.0f)) __builtin_trap();
    }
    // Keep the temporary folder small: each accepted package wrote its own profile folder.
    std::error_code ec;
    for (const std::string& path : report.imported_profile_paths) {
      std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
    }
  } catch (const nlohmann::json::type_error&) {
  }

  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false, false);
  if (root.is_discarded()) return 0;
  ryn::RipSettings lin_out;
  lin_out.channels[0].limit = -1.0f;
  try {
    const bool ok = ryn::read_linearization_package_value(root, current_rip, lin_out, &error);
    if (ok == (lin_out.channels[0].limit == -1.0f)) __builtin_trap();
    if (ok) {
      for (const auto& channel : lin_out.channels) {
        if (!channel.lut.empty() && channel.lut.size() != 256) __builtin_trap();
        if (!(channel.gamma >= 0.1f && channel.gamma <= 5.0f)) __builtin_trap();
      }
    }
  } catch (const nlohmann::json::type_error&) {
  }
  return 0;
}
