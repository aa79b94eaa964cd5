// mandatory_update_latch.json as the program finds it at start: whatever the file holds, the
// grace period read from it stays within its 86400 seconds and reads the same twice.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/logger.h"
#include "stored_file_fuzz.h"
#include "update/update_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = [] {
    ryn::Logger::instance().min_level = ryn::LogLevel::ERROR;
    return qelvo_fuzz::scratch_folder("latch");
  }();
  const std::string path = (folder / ryn::kMandatoryLatchFileName).string();
  if (!qelvo_fuzz::write_input(path, data, size)) return 0;
  const auto no_check = [](const ryn::UpdateCheckRequest&) { return ryn::UpdateCheckResult{}; };
  const ryn::UpdateManager first(no_check, path);
  const ryn::MandatoryUpdateGraceState grace = first.mandatory_grace_state();
  if (grace.active_usage_seconds > ryn::kMandatoryGraceSeconds || grace.remaining_seconds > ryn::kMandatoryGraceSeconds)
    __builtin_trap();
  const ryn::UpdateManager second(no_check, path);
  if (second.status_text() != first.status_text() ||
      second.mandatory_grace_state().active_usage_seconds != grace.active_usage_seconds) {
    __builtin_trap();
  }
  // An unreadable latch is kept beside it under a new name: one per input otherwise.
  qelvo_fuzz::empty_folder(folder);
  return 0;
}
