#pragma once

// Hot-folder events and their history: what the hot folder did (a file detected, imported,
// queued, dropped, deleted, the folder gone and back), kept as a capped list of the newest
// events in hotfolder_history.json beside settings.json, and the text forms of an event.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "hotfolder/hot_folder_store_report.h"

namespace ryn {

enum class HotFolderEventLevel : std::int32_t { info = 0, warning = 1, error = 2 };

enum class HotFolderEventKind : std::int32_t {
  detected = 0,
  settling = 1,
  locked_not_ready = 2,
  imported = 3,
  queued = 4,
  dropped_invalid = 5,
  dropped_duplicate = 6,
  source_removed_externally = 7,
  finalized_by_manual_remove = 8,
  archive_pending_remain = 9,
  deleted_source = 10,
  marked_processed = 11,
  path_unavailable = 12,
  path_recovered = 13,
  other = 14,
};

struct HotFolderEvent {
  std::int64_t unix_seconds = 0;  // 0: unknown; the history's owner stamps it
  HotFolderEventLevel level = HotFolderEventLevel::info;
  HotFolderEventKind kind = HotFolderEventKind::other;
  std::string source_path;
  std::string archive_fingerprint;
  std::string file_id;
  std::string nest_id;
  std::string message;

  friend bool operator==(const HotFolderEvent&, const HotFolderEvent&) = default;
};

// Eleven counters, addressed by index 0 to 10 in this order.
struct HotFolderTelemetryCounters {
  std::uint64_t detected = 0;
  std::uint64_t imported = 0;
  std::uint64_t queued_for_rip = 0;
  std::uint64_t processed = 0;
  std::uint64_t deleted_source = 0;
  std::uint64_t marked_processed = 0;
  std::uint64_t deferred = 0;
  std::uint64_t dropped_invalid = 0;
  std::uint64_t dropped_duplicate = 0;
  std::uint64_t zip_not_ready_yet = 0;
  std::uint64_t path_unavailable_events = 0;

  static constexpr std::int32_t kCount = 11;
  // The counter of that index; null outside 0 to 10.
  std::uint64_t* at(std::int32_t index);
  const std::uint64_t* at(std::int32_t index) const;
  // The JSON key of that index; null outside 0 to 10.
  static const char* name(std::int32_t index);

  friend bool operator==(const HotFolderTelemetryCounters&,
                         const HotFolderTelemetryCounters&) = default;
};

inline constexpr std::uint64_t kHotFolderHistoryCap = 300;
inline constexpr std::uint64_t kHotFolderHistoryReadCap = 4194304;  // 4 MiB

struct HotFolderHistory {
  std::uint64_t max_events = kHotFolderHistoryCap;  // 0 keeps nothing
  std::vector<HotFolderEvent> events;               // oldest first

  // Nothing with a cap of 0; else drops the oldest event when full, then appends.
  void append(HotFolderEvent event);
  void clear() { events.clear(); }
};

// The JSON token of a kind ("other" outside 0 to 14) and its word in history lines.
const char* hot_folder_event_kind_token(HotFolderEventKind kind);
const char* hot_folder_event_kind_word(HotFolderEventKind kind);
// ASCII lower case, then the token or the token without underscores; anything else is other.
HotFolderEventKind parse_hot_folder_event_kind(const std::string& text);
// "info", "warning", "error" (info for any other value) and "INFO", "WARN", "ERROR".
const char* hot_folder_event_level_token(HotFolderEventLevel level);
const char* hot_folder_event_level_word(HotFolderEventLevel level);
// Only the exact texts "warning" and "error" give those levels.
HotFolderEventLevel parse_hot_folder_event_level(const std::string& text);

// settings.json's path with its first "settings.json" replaced by "hotfolder_history.json".
std::string hot_folder_history_path();

// Empties `events` and fills it from the file (the default path when `path` is empty), keeping
// the newest `cap` events (all for 0). A missing file gives true and nothing; an unreadable or
// invalid file gives false with one ERROR line. `report` (when given) gets what was not taken.
bool load_hot_folder_history(std::vector<HotFolderEvent>& events, std::uint64_t cap,
                             const std::string& path, HotFolderStoreReport* report = nullptr);
// Writes the newest `cap` events (all for 0); false with one ERROR line on failure.
bool save_hot_folder_history(const std::vector<HotFolderEvent>& events, std::uint64_t cap,
                             const std::string& path);
bool clear_hot_folder_history_file(const std::string& path);

// The event as hotfolder_history.json and the operational snapshot write it.
nlohmann::json hot_folder_event_to_json(const HotFolderEvent& event);

// "[WARN] " + message and so on.
std::string format_hot_folder_event_log_line(const HotFolderEvent& event);
// Local "%Y-%m-%d %H:%M:%S" (or "unknown-time") + " [LEVEL] " + kind word + ": " + message.
std::string format_hot_folder_history_line(const HotFolderEvent& event);
// The history lines of the last n events, oldest first, joined by "\r\n".
std::string format_hot_folder_history_text(const std::vector<HotFolderEvent>& events,
                                           std::size_t n);

}  // namespace ryn
