// The four hot-folder files as the program finds them: the input is read as the settings, the
// processed-source journal, the runtime state and the history; what each reader takes is saved
// and must read back the same, and a read that reports what it did not take takes the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/logger.h"
#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_settings.h"
#include "hotfolder/hot_folder_state.h"
#include "stored_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = [] {
    ryn::Logger::instance().min_level = ryn::LogLevel::ERROR;
    return qelvo_fuzz::scratch_folder("hotfolder");
  }();
  const std::string in = (folder / "in.json").string();
  const std::string out = (folder / "out.json").string();
  if (!qelvo_fuzz::write_input(in, data, size)) return 0;

  ryn::HotFolderStoreReport report;
  const ryn::HotFolderSettings settings = ryn::load_hotfolder_settings(in, &report);
  if (!(ryn::load_hotfolder_settings(in) == settings)) __builtin_trap();
  if (settings.scan_interval_seconds < 1 || settings.settle_seconds < 0 || settings.max_files_per_scan < 1 ||
      settings.max_ready_per_scan < 1 || settings.max_pending_auto_rip_intents < 1 ||
      settings.stale_intent_ttl_seconds < 0) {
    __builtin_trap();
  }
  if (!ryn::save_hotfolder_settings(out, settings) || !(ryn::load_hotfolder_settings(out) == settings)) __builtin_trap();

  const ryn::HotFolderState state = ryn::load_hotfolder_state(in);
  if (!ryn::save_hotfolder_state(out, state) || ryn::load_hotfolder_state(out).processed_sources != state.processed_sources)
    __builtin_trap();

  const ryn::HotFolderRuntimeState runtime = ryn::load_hotfolder_runtime_state(in, &report);
  if (!ryn::save_hotfolder_runtime_state(out, runtime)) __builtin_trap();
  // The intents of auto-RIP jobs not yet ended come back whole, in their order: a restart queues
  // each of them again, once.
  const ryn::HotFolderRuntimeState runtime_again = ryn::load_hotfolder_runtime_state(out);
  if (runtime_again.pending_intents != runtime.pending_intents ||
      runtime_again.recent_resolved_outputs != runtime.recent_resolved_outputs ||
      runtime_again.deferred_file_removals != runtime.deferred_file_removals ||
      runtime_again.deferred_archive_removals != runtime.deferred_archive_removals ||
      !(runtime_again.telemetry == runtime.telemetry) ||
      !(runtime_again.diagnostics == runtime.diagnostics) ||
      runtime_again.saved_at_unix_seconds != runtime.saved_at_unix_seconds) {
    __builtin_trap();
  }

  std::vector<ryn::HotFolderEvent> events;
  std::vector<ryn::HotFolderEvent> reported;
  const bool read = ryn::load_hot_folder_history(events, 0, in);
  if (ryn::load_hot_folder_history(reported, 0, in, &report) != read || reported != events) {
    __builtin_trap();
  }
  if (read) {
    std::vector<ryn::HotFolderEvent> again;
    if (!ryn::save_hot_folder_history(events, 0, out) || !ryn::load_hot_folder_history(again, 0, out) ||
        again != events) {
      __builtin_trap();
    }
  }
  qelvo_fuzz::empty_folder(folder);
  return 0;
}
