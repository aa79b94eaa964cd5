/*
 * Converts hot-folder events to JSON and text and back, and loads and saves their capped list.
 * Events stand oldest first, so the cap cuts from the front on append, load and save alike. Kinds
 * and counters are looked up by position in two tables, which ties the tables to the enum and to
 * the counter switch. A load passes through hotfolder_store::read and read_event; a save builds
 * the whole JSON tree first and then hands it to hotfolder_store::write.
 */
#include "hotfolder/hot_folder_history.h"

#include <time.h>

#include <array>

#include "core/ascii.h"
#include "core/logger.h"
#include "hotfolder/store_io.h"
#include "settings/settings_paths.h"

namespace ryn {

namespace {

using nlohmann::json;

// `token` goes into the JSON and is what parsing matches; `word` appears in history lines and is
// not parsed back: "not-ready" reads as other.
struct KindNames {
  const char* token;
  const char* word;
};

// A row's position is its enum value: lookups index by the kind and parsing casts the index back.
// A row put in the middle would give later kinds the wrong names.
constexpr std::array<KindNames, 15> kKinds{{
    {"detected", "detected"},
    {"settling", "settling"},
    {"locked_not_ready", "not-ready"},
    {"imported", "imported"},
    {"queued", "queued"},
    {"dropped_invalid", "dropped-invalid"},
    {"dropped_duplicate", "dropped-duplicate"},
    {"source_removed_externally", "source-removed"},
    {"finalized_by_manual_remove", "manual-finalize"},
    {"archive_pending_remain", "archive-pending"},
    {"deleted_source", "deleted-source"},
    {"marked_processed", "marked-processed"},
    {"path_unavailable", "path-unavailable"},
    {"path_recovered", "path-recovered"},
    {"other", "other"},
}};

// The order must match the switch in at(), since name(i) and at(i) describe one counter: index 2
// is "queued_for_rip" in both.
constexpr std::array<const char*, HotFolderTelemetryCounters::kCount> kCounterNames{
    "detected",          "imported",         "queued_for_rip", "processed",
    "deleted_source",    "marked_processed", "deferred",       "dropped_invalid",
    "dropped_duplicate", "zip_not_ready_yet", "path_unavailable_events"};

// Values outside the enum, such as -1 or 20, become 14, the row of other, so an index into kKinds
// stays in range. The 15 and 14 here go with the table's size.
std::size_t kind_index(HotFolderEventKind kind) {
  const auto value = static_cast<std::int32_t>(kind);
  return value >= 0 && value < 15 ? static_cast<std::size_t>(value) : 14;
}

// Gives the second accepted spelling of a token: "locked_not_ready" becomes "lockednotready",
// which a lower-cased "LockedNotReady" equals.
std::string without_underscores(const char* token) {
  std::string out;
  for (const char* p = token; *p != '\0'; ++p) {
    if (*p != '_') out += *p;
  }
  return out;
}

// `level` and `kind` are assigned only when take_string returns true; otherwise the struct's
// defaults, info and other, stand.
HotFolderEvent read_event(const hotfolder_store::Values& values) {
  HotFolderEvent event;
  values.take_integer("unix_seconds", event.unix_seconds);
  std::string word;
  if (values.take_string("level", word)) event.level = parse_hot_folder_event_level(word);
  if (values.take_string("kind", word)) {
    event.kind = parse_hot_folder_event_kind(word);
    // Parsing gives other both for the real word and for an unknown one. Comparing the lower-cased
    // word tells them apart, so "OTHER" passes without a note.
    if (event.kind == HotFolderEventKind::other && to_ascii_lower(word) != "other") {
      // Read as other, as the format says, but never without a word: the file holds a kind this
      // version does not know.
      const std::string text = "'kind' is the unknown kind '" + word + "'; it is read as other";
      Logger::warn("HotFolderHistory: ", values.where(), text, ".");
      values.note(text);
    }
  }
  values.take_string("source_path", event.source_path);
  values.take_string("archive_fingerprint", event.archive_fingerprint);
  values.take_string("file_id", event.file_id);
  values.take_string("nest_id", event.nest_id);
  values.take_string("message", event.message);
  return event;
}

// With 305 events and a cap of 300 the first 5 go. The early return also keeps `end() - cap` from
// pointing before the beginning.
void keep_newest(std::vector<HotFolderEvent>& events, std::uint64_t cap) {
  if (cap == 0 || events.size() <= cap) return;
  events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(cap));
}

std::string local_time_text(std::int64_t unix_seconds) {
  if (unix_seconds <= 0) return "unknown-time";
  const auto seconds = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return "unknown-time";
  char text[64];
  // Numeric fields only: the text does not depend on the process locale.
  const std::size_t length = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // strftime returns 0 when the text does not fit and leaves the buffer's content unspecified, so
  // the buffer is used only after this check.
  if (length == 0) return "unknown-time";
  return std::string(text, length);
}

}  // namespace

// The cast to const selects the const overload; without it this function would call itself without
// end. Taking const off the result is allowed because this object is not const.
std::uint64_t* HotFolderTelemetryCounters::at(std::int32_t index) {
  return const_cast<std::uint64_t*>(static_cast<const HotFolderTelemetryCounters*>(this)->at(index));
}

const std::uint64_t* HotFolderTelemetryCounters::at(std::int32_t index) const {
  switch (index) {
    case 0: return &detected;
    case 1: return &imported;
    case 2: return &queued_for_rip;
    case 3: return &processed;
    case 4: return &deleted_source;
    case 5: return &marked_processed;
    case 6: return &deferred;
    case 7: return &dropped_invalid;
    case 8: return &dropped_duplicate;
    case 9: return &zip_not_ready_yet;
    case 10: return &path_unavailable_events;
    default: return nullptr;
  }
}

const char* HotFolderTelemetryCounters::name(std::int32_t index) {
  return index >= 0 && index < kCount ? kCounterNames[static_cast<std::size_t>(index)] : nullptr;
}

// The zero test has to come first: with a cap of 0 and an empty list the size test would hold, and
// erasing begin() of an empty vector is undefined. At 300 of 300 the first event goes and the size
// stays 300.
void HotFolderHistory::append(HotFolderEvent event) {
  if (max_events == 0) return;
  if (events.size() >= max_events) events.erase(events.begin());
  events.push_back(std::move(event));
}

// The keys are the ones read_event takes; a key renamed on one side alone would no longer be read
// back. Level and kind are written as tokens, not as enum numbers.
json hot_folder_event_to_json(const HotFolderEvent& event) {
  json object = json::object();
  object["unix_seconds"] = event.unix_seconds;
  object["level"] = hot_folder_event_level_token(event.level);
  object["kind"] = hot_folder_event_kind_token(event.kind);
  object["source_path"] = event.source_path;
  object["archive_fingerprint"] = event.archive_fingerprint;
  object["file_id"] = event.file_id;
  object["nest_id"] = event.nest_id;
  object["message"] = event.message;
  return object;
}

const char* hot_folder_event_kind_token(HotFolderEventKind kind) {
  return kKinds[kind_index(kind)].token;
}

const char* hot_folder_event_kind_word(HotFolderEventKind kind) {
  return kKinds[kind_index(kind)].word;
}

HotFolderEventKind parse_hot_folder_event_kind(const std::string& text) {
  const std::string lower = to_ascii_lower(text);
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (lower == kKinds[i].token || lower == without_underscores(kKinds[i].token)) {
      return static_cast<HotFolderEventKind>(i);
    }
  }
  return HotFolderEventKind::other;
}

const char* hot_folder_event_level_token(HotFolderEventLevel level) {
  switch (level) {
    case HotFolderEventLevel::warning: return "warning";
    case HotFolderEventLevel::error: return "error";
    default: return "info";
  }
}

const char* hot_folder_event_level_word(HotFolderEventLevel level) {
  switch (level) {
    case HotFolderEventLevel::warning: return "WARN";
    case HotFolderEventLevel::error: return "ERROR";
    default: return "INFO";
  }
}

// Unlike kinds, levels are compared with their case: "WARNING" gives info, and so does the log
// word "WARN".
HotFolderEventLevel parse_hot_folder_event_level(const std::string& text) {
  if (text == "warning") return HotFolderEventLevel::warning;
  if (text == "error") return HotFolderEventLevel::error;
  return HotFolderEventLevel::info;
}

std::string hot_folder_history_path() {
  const std::string settings = rip_settings_path();
  const std::string name = "hotfolder_history.json";
  const std::size_t at = settings.find("settings.json");
  // 13 is the length of "settings.json". "/a/settings.json" becomes "/a/hotfolder_history.json",
  // with the directory kept.
  if (at != std::string::npos) {
    std::string out = settings;
    out.replace(at, 13, name);
    return out;
  }
  // A path without that name is taken as a directory: "/a/b" gives "/a/b/hotfolder_history.json".
  // An empty one gives the bare name, relative to the working directory.
  if (settings.empty() || settings.back() == '/' || settings.back() == '\\') return settings + name;
  return settings + "/" + name;
}

// The list is emptied before anything can fail, so old events do not survive a failed load. When
// an exception ends the reading midway, the events read before it are still in `events`, so
// callers have to go by the result.
bool load_hot_folder_history(std::vector<HotFolderEvent>& events, std::uint64_t cap,
                             const std::string& path_in, HotFolderStoreReport* report) {
  events.clear();
  const std::string path = path_in.empty() ? hot_folder_history_path() : path_in;
  json root;
  std::string error;
  const hotfolder_store::ReadOutcome outcome =
      hotfolder_store::read(path, kHotFolderHistoryReadCap, root, error, report);
  if (outcome == hotfolder_store::ReadOutcome::missing) return true;
  if (outcome == hotfolder_store::ReadOutcome::failed) {
    Logger::error("HotFolderHistory: cannot load '", path, "': ", error);
    return false;
  }
  try {
    hotfolder_store::read_list(
        hotfolder_store::Values(&root, report), "events",
        [&](const hotfolder_store::Values& element) { events.push_back(read_event(element)); },
        "event");
    // The cap is applied after the whole list is read, because the newest events stand at its end.
    keep_newest(events, cap);
    return true;
  } catch (const std::exception& e) {
    Logger::error("HotFolderHistory: parse failed for '", path, "': ", e.what());
  } catch (...) {
    Logger::error("HotFolderHistory: parse failed for '", path, "': unknown error");
  }
  return false;
}

bool save_hot_folder_history(const std::vector<HotFolderEvent>& events, std::uint64_t cap,
                             const std::string& path_in) {
  const std::string path = path_in.empty() ? hot_folder_history_path() : path_in;
  json root;
  try {
    // Index of the first event to write: 305 events with a cap of 300 start at 5. The size
    // comparison keeps the subtraction from wrapping.
    const std::size_t first =
        cap != 0 && events.size() > cap ? events.size() - static_cast<std::size_t>(cap) : 0;
    json list = json::array();
    for (std::size_t i = first; i < events.size(); ++i) {
      list.push_back(hot_folder_event_to_json(events[i]));
    }
    root = json::object();
    root["events"] = std::move(list);
  } catch (const std::exception& e) {
    Logger::error("HotFolderHistory: save failed for '", path, "': ", e.what());
    return false;
  }
  // Reached only with a complete tree, so an exception while building it leaves the file as it
  // was.
  return hotfolder_store::write("HotFolderHistory", path, root);
}

// Writes an empty "events" list instead of removing the file. An empty path means the default one,
// as in a save.
bool clear_hot_folder_history_file(const std::string& path) {
  return save_hot_folder_history({}, 0, path);
}

std::string format_hot_folder_event_log_line(const HotFolderEvent& event) {
  return std::string("[") + hot_folder_event_level_word(event.level) + "] " + event.message;
}

// An unstamped warning of a dropped duplicate reads "unknown-time [WARN] dropped-duplicate: " and
// then its message.
std::string format_hot_folder_history_line(const HotFolderEvent& event) {
  return local_time_text(event.unix_seconds) + " [" + hot_folder_event_level_word(event.level) +
         "] " + hot_folder_event_kind_word(event.kind) + ": " + event.message;
}

std::string format_hot_folder_history_text(const std::vector<HotFolderEvent>& events,
                                           std::size_t n) {
  if (events.empty() || n == 0) return {};
  // With 5 events and n = 2 the lines start at index 3. Testing n against the size first avoids
  // unsigned wrap-around.
  const std::size_t first = n >= events.size() ? 0 : events.size() - n;
  std::string text;
  for (std::size_t i = first; i < events.size(); ++i) {
    // The separator goes before each line but the first, so the text does not end in a line break.
    if (i != first) text += "\r\n";
    text += format_hot_folder_history_line(events[i]);
  }
  return text;
}

}  // namespace ryn
