#pragma once

// The hot folder's runtime state, hotfolder_runtime_state.json beside settings.json: counters,
// the latest scan report, recent outputs, pending auto-RIP intents and deferred source removals,
// written by the GUI session and read back once at start, where the restore filter drops what
// has grown too old or whose source no longer fits.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_intent.h"
#include "hotfolder/hot_folder_store_report.h"
#include "input/base/source_identity.h"

namespace ryn {

struct HotFolderScanDiagnostics {
  std::int64_t last_scan_unix_seconds = 0;
  double last_scan_duration_ms = 0.0;
  double avg_scan_duration_ms = 0.0;
  std::uint64_t scan_pass_count = 0;
  std::uint64_t files_enumerated_last_scan = 0;
  std::uint64_t files_processed_last_scan = 0;
  std::uint64_t ready_emitted_last_scan = 0;
  std::uint64_t deferred_by_limits_last_scan = 0;
  std::uint64_t deferred_by_limits_total = 0;
  std::uint64_t dropped_by_limits_total = 0;
  bool path_available = true;
  std::string last_warning_or_error;

  friend bool operator==(const HotFolderScanDiagnostics&,
                         const HotFolderScanDiagnostics&) = default;
};

struct HotFolderResolvedOutput {
  std::int64_t unix_seconds = 0;
  std::string source_label;
  std::string output_path;  // never empty in a list
  bool deconflict_applied = false;

  friend bool operator==(const HotFolderResolvedOutput&, const HotFolderResolvedOutput&) = default;
};

// A postponed removal: the key is a file row's id or an archive's fingerprint.
struct HotFolderDeferredRemoval {
  std::string key;
  SourceIdentitySnapshot source_snapshot;
  std::int64_t created_at_unix_seconds = 0;

  friend bool operator==(const HotFolderDeferredRemoval&,
                         const HotFolderDeferredRemoval&) = default;
};

inline constexpr std::size_t kHotFolderRecentOutputsCap = 40;
inline constexpr std::uint64_t kHotFolderRuntimeStateReadCap = 8388608;  // 8 MiB

struct HotFolderRuntimeState {
  std::int64_t saved_at_unix_seconds = 0;
  HotFolderTelemetryCounters telemetry;
  HotFolderScanDiagnostics diagnostics;
  std::vector<HotFolderResolvedOutput> recent_resolved_outputs;  // oldest first, at most 40
  std::vector<HotFolderAutoRipIntent> pending_intents;           // queue order
  // Auto-RIP jobs whose printer files were written while the list saved on disk may still hold
  // their rows (the key "ripped_intents", beside the seven of the record's first form): a start
  // takes rows of theirs that came back with the list off it, as their RIP did.
  std::vector<HotFolderAutoRipIntent> ripped_intents;
  std::vector<HotFolderDeferredRemoval> deferred_file_removals;
  std::vector<HotFolderDeferredRemoval> deferred_archive_removals;
};

struct HotFolderRestorableWork {
  std::vector<HotFolderAutoRipIntent> pending_intents;
  std::vector<HotFolderDeferredRemoval> deferred_file_removals;
  std::vector<HotFolderDeferredRemoval> deferred_archive_removals;
  std::int32_t stale_count = 0;    // dropped for their age
  std::int32_t invalid_count = 0;  // dropped by the source check
};

using HotFolderSourceValidator =
    std::function<SourceValidityResult(const SourceIdentitySnapshot&)>;

std::string hotfolder_runtime_state_path();

// Never fail: a missing file gives the defaults silently, an unreadable one the defaults and one
// ERROR line; mistyped values keep their defaults.
// `report` (when given) gets what the file held that was not taken.
HotFolderRuntimeState load_hotfolder_runtime_state(const std::string& path,
                                                   HotFolderStoreReport* report = nullptr);
HotFolderRuntimeState load_hotfolder_runtime_state();

// Writes the eight keys (the last 40 outputs); false with one ERROR line on failure.
bool save_hotfolder_runtime_state(const std::string& path, const HotFolderRuntimeState& state);
bool save_hotfolder_runtime_state(const HotFolderRuntimeState& state);

// Intents are dropped when stale or when their source-backed snapshot is invalidated; deferred
// removals are dropped when stale or when their source-backed snapshot is valid again. An entry
// is stale when ttl, created and now are all at least 1 and now - created > ttl. An empty
// validator means validate_source.
HotFolderRestorableWork filter_restorable_hotfolder_work(const HotFolderRuntimeState& state,
                                                         std::int64_t now_unix_seconds,
                                                         std::int64_t ttl_seconds,
                                                         const HotFolderSourceValidator& validator);

nlohmann::json hotfolder_telemetry_counters_to_json(const HotFolderTelemetryCounters& counters);

}  // namespace ryn
