// Direct Print profiles are JSON files that anyone may drop into the profile folder: the loader
// must turn any bytes into a profile or one error text, never crash, hang or read outside the
// folder. The folder holds the synthetic test profile's assets, so inputs derived from that
// profile reach the catalogue and table-asset checks.
#include "directprint/profile/profile_loader.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

// Made once and never destroyed, so that the exit handler that removes it can still read it.
const std::filesystem::path& profile_folder() {
  static const std::filesystem::path* const folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qelvo_fuzz_profile_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* made = new std::filesystem::path(pattern);
    std::filesystem::copy(std::filesystem::path(QELVO_TEST_DATA_DIR) / "direct_print_profiles" / "assets", *made / "assets",
                          std::filesystem::copy_options::recursive);
    // libFuzzer ends through exit() when its time is up.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(profile_folder(), ec);
    });
    return made;
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = profile_folder() / "profile.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const ryn::direct_print::DirectPrintProfileLoadResult result = ryn::direct_print::load_direct_print_profile(file);
  // Exactly one of the two.
  if (result.profile.has_value() == !result.error.empty()) std::abort();
  return 0;
}
