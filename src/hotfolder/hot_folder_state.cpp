#include "hotfolder/hot_folder_state.h"

#include <algorithm>
#include <limits>

#include "core/logger.h"
#include "hotfolder/hot_folder_settings.h"
#include "hotfolder/store_io.h"
#include "input/import/import_cache_prune.h"
#include "settings/settings_paths.h"

namespace ryn {

namespace {

using nlohmann::json;
constexpr const char* kRecord = "HotFolderState";

void read_entries(const json& sources, HotFolderState& state) {
  for (const json& element : sources) {
    if (!element.is_object()) continue;
    const json* path = hotfolder_store::member(element, "source_path_norm");
    if (path == nullptr || !path->is_string()) continue;
    HotFolderProcessedSource entry;
    entry.source_path_norm = path->get<std::string>();
    if (const json* v = hotfolder_store::member(element, "size_bytes")) {
      entry.size_bytes = hotfolder_store::non_negative_integer(*v).value_or(0);
    }
    if (const json* v = hotfolder_store::member(element, "last_write_unix_seconds")) {
      entry.last_write_unix_seconds = hotfolder_store::integer(*v).value_or(0);
    }
    if (const json* v = hotfolder_store::member(element, "content_signature");
        v != nullptr && v->is_string()) {
      entry.content_signature = v->get<std::string>();
    }
    state.processed_sources.push_back(std::move(entry));
  }
}

}  // namespace

std::string hotfolder_state_path() {
  return derive_sibling_store_path(rip_settings_path(), "settings.json", "hotfolder_state.json");
}

HotFolderState load_hotfolder_state(const std::string& path, HotFolderStoreReport* report) {
  HotFolderState state;
  json root;
  std::string error;
  const hotfolder_store::ReadOutcome outcome =
      hotfolder_store::read(path, kHotFolderStateReadCap, root, error, report);
  if (outcome == hotfolder_store::ReadOutcome::missing) return state;
  if (outcome == hotfolder_store::ReadOutcome::failed) {
    Logger::error(kRecord, ": falling back to defaults for '", path, "': ", error);
    return state;
  }
  const json* sources = hotfolder_store::member(root, "processed_sources");
  if (sources == nullptr || !sources->is_array()) return state;
  try {
    read_entries(*sources, state);
  } catch (const std::exception& e) {
    Logger::error(kRecord, ": parse failed for '", path, "': ", e.what());
  } catch (...) {
    Logger::error(kRecord, ": parse failed for '", path, "': unknown error");
  }
  return state;
}

HotFolderState load_hotfolder_state() { return load_hotfolder_state(hotfolder_state_path()); }

bool save_hotfolder_state(const std::string& path, const HotFolderState& state) {
  json root;
  try {
    json sources = json::array();
    for (const HotFolderProcessedSource& entry : state.processed_sources) {
      json object = json::object();
      object["source_path_norm"] = entry.source_path_norm;
      object["size_bytes"] = entry.size_bytes;
      object["last_write_unix_seconds"] = entry.last_write_unix_seconds;
      if (!entry.content_signature.empty()) object["content_signature"] = entry.content_signature;
      sources.push_back(std::move(object));
    }
    root = json::object();
    root["processed_sources"] = std::move(sources);
  } catch (const std::exception& e) {
    Logger::error(kRecord, ": save failed for '", path, "': ", e.what());
    return false;
  }
  return hotfolder_store::write(kRecord, path, root);
}

bool save_hotfolder_state(const HotFolderState& state) {
  return save_hotfolder_state(hotfolder_state_path(), state);
}

bool hotfolder_state_contains(const HotFolderState& state, const std::string& source_path_norm,
                              std::uint64_t size_bytes, std::int64_t last_write_unix_seconds,
                              const std::string& content_signature) {
  for (const HotFolderProcessedSource& entry : state.processed_sources) {
    if (entry.source_path_norm == source_path_norm && entry.size_bytes == size_bytes &&
        entry.last_write_unix_seconds == last_write_unix_seconds &&
        entry.content_signature == content_signature) {
      return true;
    }
  }
  return false;
}

void hotfolder_state_mark_processed(HotFolderState& state, const std::string& source_path_norm,
                                    std::uint64_t size_bytes, std::int64_t last_write_unix_seconds,
                                    const std::string& content_signature) {
  for (HotFolderProcessedSource& entry : state.processed_sources) {
    if (entry.source_path_norm != source_path_norm) continue;
    entry.size_bytes = size_bytes;
    entry.last_write_unix_seconds = last_write_unix_seconds;
    entry.content_signature = content_signature;
    return;
  }
  state.processed_sources.push_back(
      {source_path_norm, size_bytes, last_write_unix_seconds, content_signature});
}

std::set<std::string> hotfolder_state_processed_keys(const HotFolderState& state) {
  std::vector<ManagedImportSourceRecord> records;
  records.reserve(state.processed_sources.size());
  for (const HotFolderProcessedSource& entry : state.processed_sources) {
    // The key text writes the size as a signed number; sizes past that range do not occur.
    const std::uint64_t size =
        std::min<std::uint64_t>(entry.size_bytes, std::numeric_limits<std::int64_t>::max());
    records.push_back({entry.source_path_norm, static_cast<std::int64_t>(size),
                       entry.last_write_unix_seconds, entry.content_signature});
  }
  return processed_source_keys(records);
}

}  // namespace ryn
