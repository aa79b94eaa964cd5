#pragma once

// The hot folder's operational snapshot: its settings, the service's scan report and counters,
// the output policy with the latest outputs, the waiting intents and deferred removals and the
// event history at one moment, and its two written forms (a text report and a JSON document).

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_service.h"
#include "hotfolder/hot_folder_settings.h"
#include "input/base/source_identity.h"

namespace ryn {

struct HotFolderSnapshotWorkItem {
  std::string kind;  // "nest" or "loose_file" for an intent, "file" or "archive" for a removal
  std::string id;    // the intent's row id, the removal's row id or archive fingerprint
  std::int64_t created_at_unix_seconds = 0;
  SourceIdentitySnapshot source_snapshot;
};

struct HotFolderSnapshotOutputPolicy {
  bool custom_output_folder_enabled = false;
  std::string effective_output_folder;
  std::vector<HotFolderResolvedOutput> latest_resolved_output_entries;  // oldest first
  std::vector<std::string> latest_resolved_outputs;
};

struct HotFolderOperationalSnapshot {
  HotFolderSettings settings;
  HotFolderServiceStatus diagnostics;
  std::uint64_t pending_intent_count = 0;
  std::uint64_t deferred_file_removal_count = 0;
  std::uint64_t deferred_archive_removal_count = 0;
  std::uint64_t dropped_by_limits_total = 0;
  std::vector<HotFolderSnapshotWorkItem> pending_intent_details;
  std::vector<HotFolderSnapshotWorkItem> deferred_removal_details;
  HotFolderSnapshotOutputPolicy output_policy;
  std::vector<HotFolderEvent> recent_history;  // oldest first
  std::string history_text;
};

// Local "%Y-%m-%d %H:%M:%S" for a time above 0, else "-".
std::string format_snapshot_local_time(std::int64_t unix_seconds);

std::string format_hot_folder_snapshot_text(const HotFolderOperationalSnapshot& snapshot);
// Indent 2, keys in byte order, UTF-8 unescaped.
std::string build_hot_folder_snapshot_json(const HotFolderOperationalSnapshot& snapshot);

nlohmann::json snapshot_settings_summary_to_json(const HotFolderOperationalSnapshot& snapshot);
nlohmann::json snapshot_diagnostics_to_json(const HotFolderServiceStatus& diagnostics);
nlohmann::json snapshot_output_policy_to_json(const HotFolderSnapshotOutputPolicy& policy);
nlohmann::json snapshot_source_to_json(const SourceIdentitySnapshot& source);

}  // namespace ryn
