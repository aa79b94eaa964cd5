// The manifests of the Direct Print configuration captures waiting for upload and of the initial
// backup, as the program finds them in their folders: the input is the folder's manifest.json.
// A manifest that is refused names its reason; a capture that is taken passes its own check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/logger.h"
#include "directprint/config/capture_queue.h"
#include "directprint/config/initial_backup.h"
#include "stored_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = [] {
    ryn::Logger::instance().min_level = ryn::LogLevel::ERROR;
    return qelvo_fuzz::scratch_folder("dpmanifest");
  }();
  if (!qelvo_fuzz::write_input(folder / "manifest.json", data, size)) return 0;
  ryn::direct_print::DirectPrintConfigCapture capture;
  std::string error;
  if (ryn::direct_print::read_config_capture(folder, capture, error)) {
    std::string invalid;
    if (!ryn::direct_print::validate_config_capture(capture, invalid)) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  error.clear();
  if (!ryn::direct_print::verify_initial_backup(folder, std::string(64, 'a'), error) && error.empty()) __builtin_trap();
  return 0;
}
