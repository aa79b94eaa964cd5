#include "runtime/jobs/workspace_session.h"


#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_file_io.h"
#include "core/json_text.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/preparation_row_source.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/row_effects_json.h"
#include "runtime/jobs/stored_files.h"
#include "settings/filename_copies.h"
#include "settings/settings_paths.h"

namespace ryn::gui::runtime {

namespace {

using nlohmann::json;

constexpr const char* kFileName = "workspace_session.json";
constexpr const char* kReadWarning = "[WARN] Could not read workspace session state.";
constexpr const char* kPersistWarning = "[WARN] Cannot persist workspace session state.";
constexpr const char* kStoreName = "workspace session";
std::atomic<std::uint64_t> cap_for_testing{0};
std::atomic<std::uint64_t> inline_bytes_for_testing{0};
std::atomic<std::int64_t> slice_ms_for_testing{-1};

// The size the save writes at most and the restore reads at most: one value for both.
std::uint64_t workspace_cap() {
  const std::uint64_t set = cap_for_testing.load();
  return set != 0 ? set : kWorkspaceSessionReadCap;
}

bool is_row_kind(const std::string& kind) {
  return kind == "file" || kind == "nest" || kind == "nest_file";
}

// The value types the format gives; "version" is never read and "source_identity" is judged by
// its own reader (an unusable identity is ignored, its row kept).
const std::map<std::string, json::value_t>& root_types() {
  static const std::map<std::string, json::value_t> types = {
      {"next_id", json::value_t::number_unsigned},
      {"rows", json::value_t::array},
      {"selected_preparation_ids", json::value_t::array},
      {"selected_nest_id", json::value_t::string},
      {"selected_nest_file_id", json::value_t::string},
      {"edit_single_copy_file_id", json::value_t::string}};
  return types;
}

const std::map<std::string, json::value_t>& row_types() {
  static const std::map<std::string, json::value_t> types = {
      {"id", json::value_t::string},
      {"parent_id", json::value_t::string},
      {"kind", json::value_t::string},
      {"title", json::value_t::string},
      {"subtitle", json::value_t::string},
      {"thumbnail_path", json::value_t::string},
      {"page_index", json::value_t::number_unsigned},
      {"page_count", json::value_t::number_unsigned},
      {"quantity", json::value_t::number_integer},
      {"nest_mode", json::value_t::string},
      {"expanded", json::value_t::boolean},
      {"edit_single_copy_active", json::value_t::boolean},
      {"size_override_width_in", json::value_t::number_float},
      {"size_override_height_in", json::value_t::number_float},
      {"sheet_summary_text", json::value_t::string},
      {"sheet_summary_key", json::value_t::string},
      {"source_lifecycle_managed", json::value_t::boolean},
      {"source_read_refusal", json::value_t::string},
      {"source_measures", json::value_t::object}};
  return types;
}

// Every JSON number is taken for a numeric key (2.7 is truncated when read).
bool value_has_type(const json& value, json::value_t type) {
  switch (type) {
    case json::value_t::number_unsigned:
    case json::value_t::number_integer:
    case json::value_t::number_float:
      return value.is_number();
    default:
      return value.type() == type;
  }
}

// Why the object does not have the format's kinds of values; empty when it does.
std::string type_fault(const json& object, const std::map<std::string, json::value_t>& types) {
  if (!object.is_object()) return "it is not an object";
  for (const auto& [key, type] : types) {
    const auto it = object.find(key);
    if (it != object.end() && !value_has_type(*it, type)) return "key '" + key + "' has the wrong type";
  }
  return {};
}

std::string string_of(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_of(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

double double_of(const json& object, const char* key, double fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// A number truncated toward zero and clamped into [lo, hi].
std::int64_t integer_of(const json& object, const char* key, std::int64_t fallback,
                        std::int64_t lo, std::int64_t hi) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  if (it->is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(it->get<std::uint64_t>(), static_cast<std::uint64_t>(hi)));
  }
  if (it->is_number_integer()) return std::clamp(it->get<std::int64_t>(), lo, hi);
  const double value = std::trunc(it->get<double>());
  if (std::isnan(value)) return fallback;
  if (value <= static_cast<double>(lo)) return lo;
  if (value >= static_cast<double>(hi)) return hi;
  return static_cast<std::int64_t>(value);
}

std::uint64_t unsigned_of(const json& object, const char* key, std::uint64_t fallback) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) return std::max<std::int64_t>(0, it->get<std::int64_t>());
  const double value = std::trunc(it->get<double>());
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

bool valid_override(double width, double height) {
  return std::isfinite(width) && std::isfinite(height) && width > 0.0 && height > 0.0;
}

// The thumbnail has its size and a pixel for every pixel.
bool thumbnail_complete(const qtui::PreviewImage& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  const std::size_t needed =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  const std::size_t held = image.shared_pixels ? image.shared_pixels->size() : image.pixels.size();
  return held >= needed;
}

bool path_entry_exists(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(utf8_path(path), error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::filesystem::path workspace_session_path() {
  const AppPathResult config = config_file_path(product_app_dir_name(), kFileName);
  if (config.ok && !config.path.empty()) return utf8_path(config.path);
  const std::string settings = rip_settings_path();
  if (settings.empty()) return {};
  return utf8_path(settings).parent_path() / kFileName;
}

bool source_identity_from_json(const json& value, SourceIdentitySnapshot& out) {
  if (!value.is_object()) return false;
  out = SourceIdentitySnapshot{};
  out.source_backed = bool_of(value, "source_backed");
  out.kind = string_of(value, "kind") == "zip_archive" ? SourceIdentityKind::zip_archive
                                                       : SourceIdentityKind::image_file;
  out.normalized_path = string_of(value, "normalized_path");
  out.size_bytes = static_cast<std::int64_t>(
      std::min<std::uint64_t>(unsigned_of(value, "size_bytes", 0),
                              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  out.last_write_unix_seconds =
      integer_of(value, "last_write_unix_seconds", 0, std::numeric_limits<std::int64_t>::min(),
                 std::numeric_limits<std::int64_t>::max());
  out.fingerprint = string_of(value, "fingerprint");
  out.content_signature = string_of(value, "content_signature");
  return out.source_backed && !out.normalized_path.empty();
}

const RuntimeFilePreviewMeta* file_preview_meta_for_row(const ProductQtRuntimeService& service,
                                                        const qtui::PreparationRow& row) {
  auto it = service.file_preview_meta.find(row.id);
  if (it == service.file_preview_meta.end() && row.kind == "nest_file") {
    it = service.file_preview_meta.find(source_id_of_nest_file(row.id, row.parent_id));
  }
  return it == service.file_preview_meta.end() ? nullptr : &it->second;
}

void bump_next_row_id(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  const std::size_t colon = row.id.rfind(':');
  if (colon == std::string::npos || colon + 1 >= row.id.size()) return;
  const char* first = row.id.data() + colon + 1;
  const char* last = row.id.data() + row.id.size();
  std::uint64_t number = 0;
  const std::from_chars_result parsed = std::from_chars(first, last, number);
  if (parsed.ec != std::errc() || parsed.ptr != last) return;
  if (number == std::numeric_limits<std::uint64_t>::max()) return;
  service.next_id = std::max(service.next_id, number + 1);
}

namespace {

// What the save writes of one row, copied on the GUI thread so that the file can be made apart
// from it: the row's stored fields only (a whole row with its pictures' handles and display
// texts would cost the GUI thread several times as much per save of a long list).
struct StoredRow {
  std::string id;
  std::string parent_id;
  std::string kind;
  std::string title;
  std::string subtitle;
  std::string thumbnail_path;
  std::string nest_mode;
  std::int32_t page_index = 0;
  std::int32_t page_count = 0;
  std::int32_t quantity = 0;
  bool expanded = false;
  bool edit_single_copy_active = false;
  std::string sheet_summary_text;  // a nest's: the sheet size of its last layout
  std::string sheet_summary_key;   // and what that layout was made of
  std::optional<std::pair<double, double>> size_override;
  std::optional<SourceIdentitySnapshot> identity;
  bool lifecycle_managed = false;  // the hot folder's row: its source is finished after the RIP
  std::string read_refusal;        // why that file could not be read; empty when it could
  std::optional<SourceMeasures> measures;  // what was measured of that file, once it was read
  std::optional<StoredRowEffects> effects;
};

// One save's copy of the list. A row unchanged since the save before shares that save's copy:
// a save copies only the rows that changed, and the writer makes the text of those alone.
struct StoredWorkspace {
  std::uint64_t next_id = 0;
  std::vector<std::string> selected_preparation_ids;
  std::string selected_nest_id;
  std::string selected_nest_file_id;
  std::string edit_single_copy_file_id;
  std::vector<std::shared_ptr<const StoredRow>> rows;
};

// The row's own fields the file holds, in one order for the row and its stored copy.
template <class Row>
auto row_values(Row& row) {
  return std::tie(row.id, row.parent_id, row.kind, row.title, row.subtitle, row.thumbnail_path,
                  row.nest_mode, row.page_index, row.page_count, row.quantity, row.expanded,
                  row.edit_single_copy_active, row.sheet_summary_text, row.sheet_summary_key);
}

std::optional<std::pair<double, double>> size_override_of(const ProductQtRuntimeService& service,
                                                          const std::string& id) {
  const auto size = service.size_overrides.find(id);
  if (size == service.size_overrides.end() ||
      !valid_override(size->second.first, size->second.second)) {
    return std::nullopt;
  }
  return size->second;
}

// The metadata whose identity the file holds, or null.
const RuntimeFilePreviewMeta* stored_identity_of(const ProductQtRuntimeService& service,
                                                 const qtui::PreparationRow& row) {
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
  return meta != nullptr && meta->has_identity && meta->identity.source_backed ? meta : nullptr;
}

// The refusal stored with the identity: the row's, or the one restored for it and not yet
// looked at again.
const std::string& stored_refusal_of(const qtui::PreparationRow& row,
                                     const RuntimeFilePreviewMeta& meta) {
  return row.source_error.empty() ? meta.remembered_refusal : row.source_error;
}

// The measures the file holds with the identity: those of the probe, or the ones restored for it
// and not yet looked at again.
std::optional<SourceMeasures> stored_measures_of(const RuntimeFilePreviewMeta& meta) {
  if (meta.loaded) return source_measures_of(meta);
  return meta.remembered_measures;
}

StoredRow stored_row(const ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  StoredRow stored;
  row_values(stored) = row_values(row);
  stored.size_override = size_override_of(service, row.id);
  if (const RuntimeFilePreviewMeta* meta = stored_identity_of(service, row)) {
    stored.identity = meta->identity;
    stored.lifecycle_managed = meta->source_lifecycle_managed;
    stored.read_refusal = stored_refusal_of(row, *meta);
    stored.measures = stored_measures_of(*meta);
  }
  stored.effects = stored_row_effects(service, row.id);
  return stored;
}

// Whether stored_row would give `saved`, without copying anything.
bool row_unchanged(const ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                   const StoredRow& saved) {
  if (row_values(row) != row_values(saved) ||
      size_override_of(service, row.id) != saved.size_override) {
    return false;
  }
  const RuntimeFilePreviewMeta* meta = stored_identity_of(service, row);
  if (meta == nullptr ? saved.identity.has_value()
                      : !saved.identity || *saved.identity != meta->identity ||
                            saved.lifecycle_managed != meta->source_lifecycle_managed ||
                            saved.read_refusal != stored_refusal_of(row, *meta) ||
                            saved.measures != stored_measures_of(*meta)) {
    return false;
  }
  return row_effects_unchanged(service, row.id, saved.effects);
}

// The nests whose rows are still being made (an import's, runtime/jobs/page_nest_import.h): the
// file holds them once they are whole, never a part of one.
const std::set<std::string>* held_nests(const ProductQtRuntimeService& service);
// A copy made ahead of the save for the row of this id (premake_saved_copies), or null.
const std::shared_ptr<const StoredRow>* premade_copy(const ProductQtRuntimeService& service, const std::string& id);

bool held_from_saves(const std::set<std::string>* held, const qtui::PreparationRow& row) {
  return held != nullptr && (held->count(row.id) != 0 || (!row.parent_id.empty() && held->count(row.parent_id) != 0));
}

// The list as the file holds it. A row whose stored fields equal those of its copy in `previous`
// (found at its own place, else by its id) shares that copy; only the others are copied.
StoredWorkspace stored_workspace(const ProductQtRuntimeService& service,
                                 const StoredWorkspace* previous = nullptr) {
  const ProductGuiRuntimeState& state = service.runtime_state;
  StoredWorkspace stored;
  stored.next_id = service.next_id;
  stored.selected_preparation_ids.assign(state.selected_preparation_ids.begin(),
                                         state.selected_preparation_ids.end());
  stored.selected_nest_id = state.selected_nest_id;
  stored.selected_nest_file_id = state.selected_nest_file_id;
  stored.edit_single_copy_file_id = state.single_copy_edit_row_id;
  stored.rows.reserve(service.preparation_rows.size());
  std::unordered_map<std::string_view, const std::shared_ptr<const StoredRow>*> by_id;
  const auto earlier_copy = [&](const qtui::PreparationRow& row) -> const std::shared_ptr<const StoredRow>* {
    if (previous == nullptr) return premade_copy(service, row.id);
    const std::size_t place = stored.rows.size();
    if (place < previous->rows.size() && previous->rows[place]->id == row.id) return &previous->rows[place];
    if (by_id.empty()) {  // rows moved: looked up by id from here on
      for (const std::shared_ptr<const StoredRow>& copy : previous->rows) by_id.emplace(copy->id, &copy);
    }
    const auto found = by_id.find(row.id);
    return found == by_id.end() ? premade_copy(service, row.id) : found->second;
  };
  const std::set<std::string>* held = held_nests(service);
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (!is_row_kind(row.kind) || held_from_saves(held, row)) continue;
    const std::shared_ptr<const StoredRow>* copy = earlier_copy(row);
    if (copy != nullptr && row_unchanged(service, row, **copy)) {
      stored.rows.push_back(*copy);
    } else {
      stored.rows.push_back(std::make_shared<const StoredRow>(stored_row(service, row)));
    }
  }
  return stored;
}

// Whether stored_workspace would give `saved`: the test the poll makes of the list before it
// saves, a walk of the list that copies nothing.
bool workspace_unchanged(const ProductQtRuntimeService& service, const StoredWorkspace& saved) {
  const ProductGuiRuntimeState& state = service.runtime_state;
  if (saved.next_id != service.next_id || saved.selected_nest_id != state.selected_nest_id ||
      saved.selected_nest_file_id != state.selected_nest_file_id ||
      saved.edit_single_copy_file_id != state.single_copy_edit_row_id ||
      !std::equal(saved.selected_preparation_ids.begin(), saved.selected_preparation_ids.end(),
                  state.selected_preparation_ids.begin(), state.selected_preparation_ids.end())) {
    return false;
  }
  std::size_t next = 0;
  const std::set<std::string>* held = held_nests(service);
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (!is_row_kind(row.kind) || held_from_saves(held, row)) continue;
    if (next >= saved.rows.size() || !row_unchanged(service, row, *saved.rows[next])) return false;
    ++next;
  }
  return next == saved.rows.size();
}

json rect_json(const PixelRect& rect) { return json::array({rect.x, rect.y, rect.width, rect.height}); }

json measures_json(const SourceMeasures& m) {
  return json{{"page_count", m.page_count},
              {"source_kind", m.source_kind},
              {"pixel_width", m.pixel_width},
              {"pixel_height", m.pixel_height},
              {"dpi_x", m.dpi_x},
              {"dpi_y", m.dpi_y},
              {"print_width_in", m.print_width_in},
              {"print_height_in", m.print_height_in},
              {"channel_count", m.channel_count},
              {"has_extra_channels", m.has_extra_channels},
              {"content_bounds", rect_json(m.content_bounds)},
              {"crop", rect_json(m.crop)},
              {"crop_checked", m.crop_checked},
              {"auto_crop", m.auto_crop}};
}

json row_json(const StoredRow& row) {
  json object = json::object();
  object["id"] = row.id;
  object["parent_id"] = row.parent_id;
  object["kind"] = row.kind;
  object["title"] = row.title;
  object["subtitle"] = row.subtitle;
  object["thumbnail_path"] = row.thumbnail_path;
  object["page_index"] = static_cast<std::uint32_t>(std::max(0, row.page_index));
  object["page_count"] = static_cast<std::uint32_t>(std::max(0, row.page_count));
  object["quantity"] = row.quantity;
  object["nest_mode"] = row.nest_mode;
  object["expanded"] = row.expanded;
  object["edit_single_copy_active"] = row.edit_single_copy_active;
  if (!row.sheet_summary_text.empty()) {
    object["sheet_summary_text"] = row.sheet_summary_text;
    object["sheet_summary_key"] = row.sheet_summary_key;
  }
  if (row.size_override) {
    object["size_override_width_in"] = row.size_override->first;
    object["size_override_height_in"] = row.size_override->second;
  }
  if (row.identity) {
    object["source_lifecycle_managed"] = row.lifecycle_managed;
    object["source_identity"] = source_identity_to_json(*row.identity);
    if (!row.read_refusal.empty()) object["source_read_refusal"] = row.read_refusal;
    if (row.measures) object["source_measures"] = measures_json(*row.measures);
  }
  if (row.effects) object["preview_effects"] = row_effects_json(*row.effects);
  return object;
}

// Everything the file holds but its rows ("rows" is an empty array).
json workspace_root(const StoredWorkspace& stored) {
  json root = json::object();
  root["version"] = 1;
  root["next_id"] = stored.next_id;
  root["selected_preparation_ids"] = json::array();
  for (const std::string& id : stored.selected_preparation_ids) {
    root["selected_preparation_ids"].push_back(id);
  }
  root["selected_nest_id"] = stored.selected_nest_id;
  root["selected_nest_file_id"] = stored.selected_nest_file_id;
  root["edit_single_copy_file_id"] = stored.edit_single_copy_file_id;
  root["rows"] = json::array();
  return root;
}

json workspace_json(const StoredWorkspace& stored) {
  json root = workspace_root(stored);
  json& rows = root["rows"];
  for (const std::shared_ptr<const StoredRow>& row : stored.rows) rows.push_back(row_json(*row));
  return root;
}

// The texts of the rows of the writer's last file, by the row copy each was made from: a row
// that a save shares with the one before is not formatted again. The writer's thread alone uses
// it; holding the last save keeps its copies, and so the addresses used as keys, alive.
struct RowTexts {
  std::shared_ptr<const StoredWorkspace> made_from;
  std::unordered_map<const StoredRow*, std::string> texts;
};

// The row's object as the file's text holds it: one level inside the list of rows.
std::string row_text(const StoredRow& row) {
  const std::string alone = json_file_text(row_json(row), 2);
  std::string text;
  text.reserve(alone.size() + alone.size() / 8 + 4);
  // No string holds a raw line feed: each one ends a line of the object, and the next is indented.
  std::size_t from = 0;
  for (std::size_t end = alone.find('\n'); end != std::string::npos; end = alone.find('\n', from)) {
    text.append(4, ' ').append(alone, from, end + 1 - from);
    from = end + 1;
  }
  return text.append(4, ' ').append(alone, from, std::string::npos);
}

// json_file_text(workspace_json(stored), 2), byte for byte, with the text of every row that the
// writer's last file shared with this one taken from there.
std::string workspace_text(const std::shared_ptr<const StoredWorkspace>& stored, RowTexts& cache) {
  std::string text = json_file_text(workspace_root(*stored), 2);
  std::unordered_map<const StoredRow*, std::string> texts;
  if (!stored->rows.empty()) {
    constexpr std::string_view kNoRows = "\n  \"rows\": []";  // a key's quote is never escaped
    const std::size_t at = text.find(kNoRows);
    if (at == std::string::npos) throw std::logic_error("Workspace session text has no rows key");
    texts.reserve(stored->rows.size());
    std::string rows = "\n  \"rows\": [\n";
    bool first = true;
    for (const std::shared_ptr<const StoredRow>& row : stored->rows) {
      auto [made, added] = texts.try_emplace(row.get());
      if (added) {
        const auto kept = cache.texts.find(row.get());
        made->second = kept != cache.texts.end() ? std::move(kept->second) : row_text(*row);
      }
      if (!first) rows += ",\n";
      first = false;
      rows += made->second;
    }
    rows += "\n  ]";
    text.replace(at, kNoRows.size(), rows);
  }
  cache.made_from = stored;
  cache.texts = std::move(texts);
  return text;
}

// Runs on the writer's thread: only the copy is read. A list the program would not read back at
// its next start is not written: the previous file stays. Empty when written, else why not.
std::string write_workspace(const std::filesystem::path& path, const std::shared_ptr<const StoredWorkspace>& stored,
                            RowTexts& texts) {
  try {
    const std::string text = workspace_text(stored, texts);
    const std::uint64_t cap = workspace_cap();
    if (text.size() > cap) {
      return "The workspace session of " + std::to_string(stored->rows.size()) + " row(s) would take " +
             std::to_string(text.size()) + " bytes, more than the " + std::to_string(cap) +
             " bytes the program reads back at start; " + path_utf8(path) + " keeps the list saved before";
    }
    if (!ensure_directory_exists(path.parent_path())) return "Cannot create the folder of " + path_utf8(path);
    std::string reason;
    if (write_file_atomically(path_utf8(path), text, &reason)) return {};
    return "Cannot write " + path_utf8(path) + (reason.empty() ? std::string() : ": " + reason);
  } catch (const std::exception& e) {
    texts = RowTexts{};  // made again from nothing by the next write
    return "Cannot write " + path_utf8(path) + ": " + e.what();
  }
}

// Nothing of the file could be taken: it says why, and the file is kept
// (runtime/jobs/stored_files.h).
void refuse_workspace_file(ProductQtRuntimeService& service, const std::string& file, const std::string& reason) {
  service.runtime_state.append_log_line(kReadWarning);
  service.runtime_state.append_log_line("[WARN] " + reason + ".");
  keep_stored_file(service, file, kStoreName, reason);
}

// What the writer's thread tells the poll of its writes: a save that failed is tried again until
// one is written. Each cause is said once, and so is the end of the failures.
struct WorkspaceWrites {
  std::mutex mutex;
  bool failing = false;
  std::uint64_t failed_save = 0;  // the number of the save that failed last
  std::chrono::steady_clock::time_point failed_at;
  std::string said;  // the cause the log and the status line last gave
};

void report_workspace_write(ProductGuiRuntimeState& state, WorkspaceWrites& writes, const std::string& file,
                            std::uint64_t save, const std::string& reason) {
  const std::lock_guard<std::mutex> lock(writes.mutex);
  if (reason.empty()) {
    if (writes.failing) {
      const std::string line = "Workspace session saved again to " + file + ".";
      state.append_log_line("[INFO] " + line);
      set_runtime_status_text(state, line);
    }
    writes.failing = false;
    writes.said.clear();
    return;
  }
  if (!writes.failing || writes.said != reason) {
    state.append_log_line(kPersistWarning);
    state.append_log_line("[WARN] " + reason + ".");
    set_runtime_status_text(state, reason + ".");
  }
  writes.failing = true;
  writes.failed_save = save;
  writes.failed_at = std::chrono::steady_clock::now();
  writes.said = reason;
  // The poll that tries it again: asked for now, it asks for the next until the retry is due.
  (void)schedule_main_window_refresh(static_cast<int>(kWorkspaceSaveRetry.count()));
}

}  // namespace

struct WorkspaceSaveState {
  // What the writer was last handed (or what the start restored): the list as the file holds it.
  std::shared_ptr<const StoredWorkspace> saved;
  std::optional<std::chrono::steady_clock::time_point> handed_at;
  std::uint64_t handed = 0;  // saves handed to the writer
  // The list was seen to differ from `saved` since it was handed: the polls until the spacing
  // ends do not walk the list again (while a batch of files is read, every poll would).
  bool changed_seen = false;
  // Shared with the writer's jobs, which may outlive a poll.
  std::shared_ptr<WorkspaceWrites> writes = std::make_shared<WorkspaceWrites>();
  std::shared_ptr<RowTexts> texts = std::make_shared<RowTexts>();
  // The start's restore while its rows still enter the list (defined with it, below).
  std::shared_ptr<WorkspaceRestore> restore;
  std::set<std::string> held_nests;  // see held_nests()
  // Copies of rows made ahead of the save that first holds them (premake_saved_copies), by id.
  std::unordered_map<std::string, std::shared_ptr<const StoredRow>> premade;
};

namespace {

const std::shared_ptr<const StoredRow>* premade_copy(const ProductQtRuntimeService& service, const std::string& id) {
  if (!service.workspace_save) return nullptr;
  const auto& premade = service.workspace_save->premade;
  const auto found = premade.find(id);
  return found == premade.end() ? nullptr : &found->second;
}

const std::set<std::string>* held_nests(const ProductQtRuntimeService& service) {
  if (!service.workspace_save || service.workspace_save->held_nests.empty()) return nullptr;
  return &service.workspace_save->held_nests;
}

WorkspaceSaveState& workspace_save_state(ProductQtRuntimeService& service) {
  if (!service.workspace_save) service.workspace_save = std::make_shared<WorkspaceSaveState>();
  return *service.workspace_save;
}

void hand_to_writer(ProductQtRuntimeService& service, std::shared_ptr<const StoredWorkspace> stored) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  saves.saved = stored;
  saves.handed_at = std::chrono::steady_clock::now();
  saves.changed_seen = false;
  const std::uint64_t save = ++saves.handed;
  const std::filesystem::path own = workspace_session_path();
  if (own.empty()) return;
  const std::string target = stored_file_save_path(service, path_utf8(own));
  if (target.empty()) return;
  // The outputs' state handed over before this list is written first: a row a RIP's completion
  // removed is never gone from the list before its output is in the outputs' file.
  service.workspace_writer.submit([&state = service.runtime_state, &outputs = service.rip_output_writer, target,
                                   save, stored = std::move(stored), writes = saves.writes, texts = saves.texts] {
    outputs.wait();
    report_workspace_write(state, *writes, target, save, write_workspace(utf8_path(target), stored, *texts));
  });
}

// When the last save handed to the writer failed: when it is to be tried again.
std::optional<std::chrono::steady_clock::time_point> retry_due(const WorkspaceSaveState& saves) {
  const std::lock_guard<std::mutex> lock(saves.writes->mutex);
  if (!saves.writes->failing || saves.writes->failed_save != saves.handed) return std::nullopt;
  return saves.writes->failed_at + kWorkspaceSaveRetry;
}

// Asks for a poll when `due` comes (the window holds a request to a second at most; the poll
// then asks again).
void poll_at(std::chrono::steady_clock::time_point due) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  (void)schedule_main_window_refresh(static_cast<int>(std::max<std::int64_t>(1, left.count())));
}

}  // namespace

json workspace_session_json(const ProductQtRuntimeService& service) {
  return workspace_json(stored_workspace(service));
}

void hold_nest_from_saves(ProductQtRuntimeService& service, const std::string& nest_id, bool held) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  if (held) {
    saves.held_nests.insert(nest_id);
  } else {
    saves.held_nests.erase(nest_id);
  }
}

void premake_saved_copies(ProductQtRuntimeService& service, std::size_t first, std::size_t end) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  for (std::size_t i = first; i < end && i < service.preparation_rows.size(); ++i) {
    const qtui::PreparationRow& row = service.preparation_rows[i];
    if (is_row_kind(row.kind)) saves.premade[row.id] = std::make_shared<const StoredRow>(stored_row(service, row));
  }
}

void save_workspace_session_in_background(ProductQtRuntimeService& service) {
  // The list is saved whole: a restore still under way is finished first.
  finish_workspace_restore(service);
  WorkspaceSaveState& saves = workspace_save_state(service);
  hand_to_writer(service, std::make_shared<const StoredWorkspace>(stored_workspace(service, saves.saved.get())));
  // The copies made ahead are the save's own from now on (a held nest's wait for its first save).
  if (saves.held_nests.empty()) saves.premade.clear();
}

bool workspace_session_saved(ProductQtRuntimeService& service) {
  const WorkspaceSaveState& saves = workspace_save_state(service);
  return saves.saved && workspace_unchanged(service, *saves.saved);
}

bool workspace_session_failing(ProductQtRuntimeService& service) {
  return retry_due(workspace_save_state(service)).has_value();
}

void save_workspace_session_when_changed(ProductQtRuntimeService& service) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  // Nothing is saved while the start's rows still enter the list; its end asks for a poll.
  if (saves.restore) return;
  const auto now = std::chrono::steady_clock::now();
  if (!saves.changed_seen && workspace_session_saved(service)) {
    // Unchanged, but its last write failed: the same copy again once the retry is due.
    const std::optional<std::chrono::steady_clock::time_point> due = retry_due(saves);
    if (!due) return;
    if (now < *due) {
      poll_at(*due);
      return;
    }
    hand_to_writer(service, saves.saved);
    return;
  }
  saves.changed_seen = true;
  if (saves.handed_at && now - *saves.handed_at < kWorkspaceSaveSpacing) {
    // Changes close together are saved together, at most a spacing after the last save: a poll
    // is asked for then, in case nothing else asks for one.
    poll_at(*saves.handed_at + kWorkspaceSaveSpacing);
    return;
  }
  save_workspace_session_in_background(service);
}

void wait_for_workspace_session_save(ProductQtRuntimeService& service) { service.workspace_writer.wait(); }

void save_workspace_session(ProductQtRuntimeService& service) {
  save_workspace_session_in_background(service);
  wait_for_workspace_session_save(service);
}

namespace {

bool rect_from_json(const json& value, PixelRect& rect) {
  if (!value.is_array() || value.size() != 4) return false;
  std::uint32_t* fields[] = {&rect.x, &rect.y, &rect.width, &rect.height};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number_unsigned() || value[i].get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return false;
    }
    *fields[i] = value[i].get<std::uint32_t>();
  }
  return true;
}

// The measures a row was saved with; none when any value is missing or out of its range (the
// file is then probed again, as if they had not been saved).
std::optional<SourceMeasures> measures_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  SourceMeasures m;
  const auto count = [&](const char* key, auto& out, std::int64_t low, std::int64_t high) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) return false;
    const std::int64_t number = it->get<std::int64_t>();
    if (number < low || number > high) return false;
    out = static_cast<std::remove_reference_t<decltype(out)>>(number);
    return true;
  };
  const auto size = [&](const char* key, float& out) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return false;
    const double number = it->get<double>();
    if (!std::isfinite(number) || number <= 0.0 || number > 1.0e6) return false;
    out = static_cast<float>(number);
    return true;
  };
  const auto flag = [&](const char* key, bool& out) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  constexpr std::int64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  constexpr std::int64_t kI32 = std::numeric_limits<std::int32_t>::max();
  const bool whole = count("page_count", m.page_count, 1, kI32) && count("source_kind", m.source_kind, 0, kI32) &&
                     count("pixel_width", m.pixel_width, 1, kU32) && count("pixel_height", m.pixel_height, 1, kU32) &&
                     size("dpi_x", m.dpi_x) && size("dpi_y", m.dpi_y) && size("print_width_in", m.print_width_in) &&
                     size("print_height_in", m.print_height_in) && count("channel_count", m.channel_count, 0, 64) &&
                     flag("has_extra_channels", m.has_extra_channels) && flag("crop_checked", m.crop_checked) &&
                     flag("auto_crop", m.auto_crop) && value.contains("content_bounds") &&
                     rect_from_json(value.at("content_bounds"), m.content_bounds) && value.contains("crop") &&
                     rect_from_json(value.at("crop"), m.crop);
  if (!whole) return std::nullopt;
  return m;
}


// What a restored row takes from the settings when the file leaves it open, copied when the
// restore starts.
struct RowRestoreDefaults {
  std::string nest_mode;
  FilenameCopiesSettings filename_copies;
};

// A stored row object as a row of the list; false when the row is unusable. The object's value
// types must already have been checked. Touches nothing but its arguments: the restore's worker
// calls it.
bool restore_preparation_row(const RowRestoreDefaults& defaults, const json& object, qtui::PreparationRow& row,
                             RuntimeFilePreviewMeta& meta, std::optional<std::pair<double, double>>& size_override) {
  row = qtui::PreparationRow{};
  meta = RuntimeFilePreviewMeta{};
  size_override.reset();
  constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
  row.id = string_of(object, "id");
  row.parent_id = string_of(object, "parent_id");
  row.kind = string_of(object, "kind");
  row.title = string_of(object, "title");
  row.subtitle = string_of(object, "subtitle");
  row.thumbnail_path = string_of(object, "thumbnail_path");
  row.page_index = static_cast<std::int32_t>(integer_of(object, "page_index", 0, 0, kInt32Max));
  row.page_count =
      static_cast<std::int32_t>(std::max<std::int64_t>(1, integer_of(object, "page_count", 1, 0, kInt32Max)));
  row.quantity = static_cast<std::int32_t>(integer_of(object, "quantity", 0, 0, kInt32Max));
  row.nest_mode = string_of(object, "nest_mode");
  row.expanded = bool_of(object, "expanded");
  row.edit_single_copy_active = bool_of(object, "edit_single_copy_active");
  const double width = double_of(object, "size_override_width_in", 0.0);
  const double height = double_of(object, "size_override_height_in", 0.0);

  if (row.id.empty() || !is_row_kind(row.kind)) return false;
  if (row.kind == "nest") {
    if (row.title.empty()) row.title = "Nest";
    if (row.nest_mode.empty()) row.nest_mode = defaults.nest_mode.empty() ? "box" : defaults.nest_mode;
    row.subtitle = row.nest_mode;
    row.busy_text.clear();
    // The sheet size of its last layout, shown on its card while the nest is still made so.
    row.sheet_summary_text = string_of(object, "sheet_summary_text");
    row.sheet_summary_key = row.sheet_summary_text.empty() ? std::string() : string_of(object, "sheet_summary_key");
    if (row.sheet_summary_key.empty()) row.sheet_summary_text.clear();
    return true;
  }

  const std::string source = preparation_row_source_path(row);
  if (source.empty() || !path_entry_exists(source)) return false;
  row.thumbnail_path = source;
  row.subtitle = source;
  if (valid_override(width, height)) size_override = std::make_pair(width, height);
  if (row.quantity < 1) {
    row.quantity = 1;
    if (const std::optional<int> copies = parse_filename_copies(row.title, defaults.filename_copies, 1, 999)) {
      row.quantity = std::max(1, *copies);
    }
  }
  row.size_text = "Loading...";
  refresh_row_copies_text(row);
  // The identity comes back with the lifecycle the row had: only a row the hot folder brought in
  // has its source marked processed or deleted after its RIP, never a file the operator added.
  // A refusal comes back with it; the metadata task marks the row again, unsaid, while the file
  // is still the one it was made for.
  if (object.count("source_lifecycle_managed") != 0) {
    const auto identity = object.find("source_identity");
    if (identity != object.end() && source_identity_from_json(*identity, meta.identity)) {
      meta.source_path = source;
      meta.page_index = row.page_index;
      meta.page_count = row.page_count;
      meta.has_identity = true;
      meta.source_lifecycle_managed = bool_of(object, "source_lifecycle_managed");
      meta.remembered_refusal = string_of(object, "source_read_refusal");
      const auto measures = object.find("source_measures");
      if (meta.remembered_refusal.empty() && measures != object.end()) {
        meta.remembered_measures = measures_from_json(*measures);
      }
    } else {
      meta.identity = SourceIdentitySnapshot{};
    }
  }
  return true;
}

// One row as the restore brings it back, with what the list keeps of it beside the row.
struct RestoredRow {
  qtui::PreparationRow row;
  std::optional<RuntimeFilePreviewMeta> meta;  // a source-backed identity
  std::optional<StoredRowEffects> effects;
  std::optional<std::pair<double, double>> size_override;
};

// What the restore's worker made of the file.
struct RestoredList {
  std::string refusal;  // nothing could be taken: why (the file is then kept)
  bool whole = true;    // every row and key was taken as the file holds it
  std::uint64_t next_id = 0;
  std::vector<RestoredRow> rows;
  std::size_t skipped = 0;     // sources missing or changed, nests left without members
  std::size_t unreadable = 0;  // rows left out for values the format does not allow
  std::vector<std::string> selected_preparation_ids;
  std::string selected_nest_id;
  std::string selected_nest_file_id;
  std::string edit_single_copy_file_id;
};

// The number after the id's last ":" plus one, when that is above `next_id`.
std::uint64_t next_id_after(const std::string& id, std::uint64_t next_id) {
  const std::size_t colon = id.rfind(':');
  if (colon == std::string::npos || colon + 1 >= id.size()) return next_id;
  const char* first = id.data() + colon + 1;
  const char* last = id.data() + id.size();
  std::uint64_t number = 0;
  const std::from_chars_result parsed = std::from_chars(first, last, number);
  if (parsed.ec != std::errc() || parsed.ptr != last) return next_id;
  if (number == std::numeric_limits<std::uint64_t>::max()) return next_id;
  return std::max(next_id, number + 1);
}

// Reads, parses and checks the file and makes its rows. Runs on the restore's worker: of the
// service it only appends log lines (the state's log takes them from any thread), the rest it
// returns.
RestoredList read_workspace_rows(ProductQtRuntimeService& service, const std::string& file,
                                 const RowRestoreDefaults& defaults, std::uint64_t next_id) {
  ProductGuiRuntimeState& state = service.runtime_state;
  RestoredList list;
  list.next_id = next_id;
  json root;
  std::vector<JsonTextRepair> repairs;
  const JsonReadResult read = read_json_file_repairing(file, workspace_cap(), root, repairs);
  if (read.status == JsonReadStatus::not_found) return list;
  if (read.status != JsonReadStatus::ok) {
    list.refusal = read.message;
    return list;
  }
  StoredRepairs repaired = group_stored_repairs(std::move(repairs), "rows");
  // Rows whose values are of other kinds than the format gives, or that hold a number out of
  // range, are left out one by one; so is a key of the file's own with such a number.
  list.whole = !root.is_object() || apply_document_repairs(service, root, repaired.outside, "Workspace session");
  if (const std::string fault = type_fault(root, root_types()); !fault.empty()) {
    list.refusal = "Workspace session file " + file + ": " + fault;
    return list;
  }
  list.next_id = std::max(list.next_id, unsigned_of(root, "next_id", list.next_id));

  // First pass: usable rows.
  std::vector<RestoredRow> restored;
  std::set<std::string> nest_ids;
  std::set<std::string> referenced_nests;
  const json empty_rows = json::array();
  const auto rows_it = root.find("rows");
  std::size_t position = 0;
  for (const json& object : rows_it == root.end() ? empty_rows : *rows_it) {
    ++position;
    const std::string name = stored_item_name(object, "row", position);
    std::string fault = take_item_repairs(service, repaired, position, "Workspace session " + name);
    if (fault.empty()) fault = type_fault(object, row_types());
    RestoredRow item;
    if (const auto stored = object.is_object() ? object.find("preview_effects") : object.end();
        fault.empty() && stored != object.end()) {
      try {
        item.effects = row_effects_from_json(*stored);
      } catch (const std::exception& e) {
        fault = e.what();
      }
    }
    if (!fault.empty()) {
      state.append_log_line("[WARN] Workspace session " + name + " was not restored: " + fault + ".");
      list.whole = false;
      ++list.unreadable;
      continue;
    }
    RuntimeFilePreviewMeta meta;
    if (!restore_preparation_row(defaults, object, item.row, meta, item.size_override)) {
      ++list.skipped;
      continue;
    }
    list.next_id = next_id_after(item.row.id, list.next_id);
    if (item.row.kind == "nest") nest_ids.insert(item.row.id);
    if (item.row.kind == "nest_file" && !item.row.parent_id.empty()) referenced_nests.insert(item.row.parent_id);
    if (meta.has_identity && meta.identity.source_backed) item.meta = std::move(meta);
    restored.push_back(std::move(item));
  }

  // Second pass: nests without members and members without their nest go too.
  std::set<std::string> kept;
  for (RestoredRow& item : restored) {
    const qtui::PreparationRow& row = item.row;
    if ((row.kind == "nest" && referenced_nests.count(row.id) == 0) ||
        (row.kind == "nest_file" && nest_ids.count(row.parent_id) == 0)) {
      ++list.skipped;
      continue;
    }
    kept.insert(row.id);
    list.rows.push_back(std::move(item));
  }
  if (list.rows.empty()) return list;

  const auto selected = root.find("selected_preparation_ids");
  if (selected != root.end()) {
    std::set<std::string> ids;
    for (const json& id : *selected) {
      if (id.is_string() && kept.count(id.get<std::string>()) != 0) ids.insert(id.get<std::string>());
    }
    list.selected_preparation_ids.assign(ids.begin(), ids.end());
  }
  const auto kept_or_empty = [&](const char* key) {
    std::string id = string_of(root, key);
    return kept.count(id) != 0 ? id : std::string();
  };
  list.selected_nest_id = kept_or_empty("selected_nest_id");
  list.selected_nest_file_id = kept_or_empty("selected_nest_file_id");
  list.edit_single_copy_file_id = kept_or_empty("edit_single_copy_file_id");
  if (list.selected_preparation_ids.empty()) list.selected_preparation_ids.push_back(list.rows.front().row.id);
  return list;
}

}  // namespace

// The restore between its start and its last row: the worker's list, then the rows entering the
// list a slice at a time, and the file's copy the save compares the list with, made row by row as
// the rows enter (so that a change the operator makes meanwhile is saved like any other).
struct WorkspaceRestore {
  std::string file;
  std::future<RestoredList> made;
  std::optional<RestoredList> list;
  std::size_t applied = 0;
  std::string last_applied_id;  // the restored rows stay together: the next slice goes after it
  std::shared_ptr<StoredWorkspace> saved;
  std::vector<std::function<void()>> after;  // what waits for the whole list
  bool sliced = false;  // the rows enter the list at the poll, not at once
  bool selected = false;  // the file's selection is taken
};

namespace {

void keep_if_not_whole(ProductQtRuntimeService& service, const WorkspaceRestore& restore) {
  if (!restore.list->whole) {
    keep_stored_file(service, restore.file, kStoreName, "The workspace session file was not restored whole");
  }
}

// The worker's list taken on the window thread: what is said of the file, and the id counter.
// False when no row is to be restored.
bool take_restored_list(ProductQtRuntimeService& service, WorkspaceRestore& restore) {
  restore.list = restore.made.get();
  RestoredList& list = *restore.list;
  if (!list.refusal.empty()) {
    refuse_workspace_file(service, restore.file, list.refusal);
    return false;
  }
  service.next_id = std::max(service.next_id, list.next_id);
  if (list.rows.empty()) {
    // Nothing at all could be restored: say so, as when every row was unusable.
    if (list.skipped > 0) service.runtime_state.append_log_line("[WARN] Workspace session skipped missing source file(s).");
    keep_if_not_whole(service, restore);
    return false;
  }
  restore.saved = std::make_shared<StoredWorkspace>();
  restore.saved->next_id = service.next_id;
  restore.saved->rows.reserve(list.rows.size());
  return true;
}

// Where the next restored row goes: after the last one restored (rows imported meanwhile come
// after the restored ones, as they would after a whole restore).
std::size_t restore_insert_place(ProductQtRuntimeService& service, const WorkspaceRestore& restore) {
  if (restore.last_applied_id.empty()) return 0;
  const qtui::PreparationRow* last = service.find_row(restore.last_applied_id);
  if (last == nullptr) return service.preparation_rows.size();
  return static_cast<std::size_t>(last - service.preparation_rows.data()) + 1;
}

// Rows [applied, end) into the list, with what is kept beside them; their files are asked for
// after, in list order, as the whole restore asked for them.
void apply_restored_rows(ProductQtRuntimeService& service, WorkspaceRestore& restore, std::size_t end) {
  RestoredList& list = *restore.list;
  const std::size_t from = restore.applied;
  std::vector<qtui::PreparationRow> block;
  block.reserve(end - from);
  for (std::size_t i = from; i < end; ++i) {
    RestoredRow& item = list.rows[i];
    const std::string& id = item.row.id;
    if (item.size_override) service.size_overrides[id] = *item.size_override;
    if (item.meta) service.file_preview_meta[id] = std::move(*item.meta);
    if (item.effects) install_row_effects(service, id, std::move(*item.effects));
    block.push_back(std::move(item.row));
  }
  const std::size_t at = restore_insert_place(service, restore);
  auto& rows = service.preparation_rows;
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(block.begin()),
              std::make_move_iterator(block.end()));
  restore.applied = end;
  restore.last_applied_id = rows[at + block.size() - 1].id;
  for (std::size_t i = at; i < at + block.size(); ++i) {
    const qtui::PreparationRow& row = rows[i];
    // What the file holds of the row, before anything can change it.
    restore.saved->rows.push_back(std::make_shared<const StoredRow>(stored_row(service, row)));
  }
  std::vector<std::pair<std::string, bool>> asks;  // the tasks may touch the list
  for (std::size_t i = at; i < at + block.size(); ++i) {
    const qtui::PreparationRow& row = rows[i];
    if ((row.kind != "file" && row.kind != "nest_file") || row.subtitle.empty()) continue;
    const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
    if (meta != nullptr && meta->loaded) {
      if (!thumbnail_complete(row.thumbnail)) asks.emplace_back(row.id, true);
    } else {
      asks.emplace_back(row.id, false);
    }
  }
  for (const auto& [id, thumbnail] : asks) service.hooks().enqueue_file_preview_task(service, id, thumbnail);
}

// The selection the file holds (unless the operator chose one meanwhile), also in the save's copy.
// A restore in slices takes it with its first slice and shows its preview from there: the
// preview of a nest follows its members' reading (and their coming) as it does any nest's, and
// made again over a nest of 19,000 members once the list is whole it would hold the window
// thread for as long as a walk of them all takes.
void select_restored_rows(ProductQtRuntimeService& service, WorkspaceRestore& restore) {
  ProductGuiRuntimeState& state = service.runtime_state;
  const RestoredList& list = *restore.list;
  StoredWorkspace& saved = *restore.saved;
  saved.selected_preparation_ids = list.selected_preparation_ids;
  saved.selected_nest_id = list.selected_nest_id;
  saved.selected_nest_file_id = list.selected_nest_file_id;
  saved.edit_single_copy_file_id = list.edit_single_copy_file_id;
  if (state.selected_preparation_ids.empty() && state.selected_nest_id.empty()) {
    state.selected_preparation_ids = std::set<std::string>(list.selected_preparation_ids.begin(),
                                                           list.selected_preparation_ids.end());
    state.selected_nest_id = list.selected_nest_id;
    state.selected_nest_file_id = list.selected_nest_file_id;
    state.single_copy_edit_row_id = list.edit_single_copy_file_id;
  }
  restore.selected = true;
}

// The list whole: its counts, preview (at once) and line, and the file's copy the save compares
// the list with.
void finish_restored_list(ProductQtRuntimeService& service, WorkspaceRestore& restore) {
  ProductGuiRuntimeState& state = service.runtime_state;
  RestoredList& list = *restore.list;
  StoredWorkspace& saved = *restore.saved;
  const bool selecting = !restore.selected;  // at once, or finished before its first slice
  if (selecting) select_restored_rows(service, restore);
  update_nest_file_count_labels(service);
  // The counts may have changed what the file holds of a nest (a sheet size no longer that of its
  // members): the save's copy of each nest is the nest as counted.
  for (std::shared_ptr<const StoredRow>& copy : saved.rows) {
    if (copy->kind != "nest") continue;
    if (const qtui::PreparationRow* nest = service.find_row(copy->id)) {
      copy = std::make_shared<const StoredRow>(stored_row(service, *nest));
    }
  }
  if (selecting) service.hooks().rebuild_preview(service);
  std::string line = "[INFO] Workspace session restored (" + std::to_string(list.rows.size()) + " item(s)";
  if (list.skipped > 0) line += ", skipped " + std::to_string(list.skipped) + " missing/stale item(s)";
  if (list.unreadable > 0) {
    line += ", left out " + std::to_string(list.unreadable) + " item(s) that could not be read";
  }
  state.append_log_line(line + ").");
  keep_if_not_whole(service, restore);
}

// Ends the restore: the save's copy is set and what waited for the whole list runs.
void end_workspace_restore(ProductQtRuntimeService& service, bool restored) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  const std::shared_ptr<WorkspaceRestore> restore = std::move(saves.restore);
  // What was restored is what the file holds: the list is saved again once it differs.
  saves.saved = restored ? std::shared_ptr<const StoredWorkspace>(std::move(restore->saved))
                         : std::make_shared<const StoredWorkspace>(stored_workspace(service));
  if (restored && restore->sliced) {
    set_runtime_status_text(service.runtime_state,
                            "Workspace restored: " + std::to_string(restore->list->rows.size()) + " item(s).");
  }
  for (const std::function<void()>& step : restore->after) step();
  // What waited (the hot folder's inbox, a save) is taken at the next poll.
  request_main_window_refresh();
}

}  // namespace

void set_workspace_session_cap_for_testing(std::uint64_t bytes) { cap_for_testing = bytes; }

std::chrono::milliseconds list_fill_slice_time() {
  const std::int64_t set = slice_ms_for_testing.load();
  return set >= 0 ? std::chrono::milliseconds(set) : kListFillSliceTime;
}

void set_list_fill_slicing_for_testing(std::uint64_t inline_bytes, std::chrono::milliseconds slice_time) {
  inline_bytes_for_testing = inline_bytes;
  slice_ms_for_testing = slice_time.count() < 0 ? -1 : slice_time.count();
}

void start_workspace_restore(ProductQtRuntimeService& service) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  if (saves.restore) return;
  const std::filesystem::path path = workspace_session_path();
  auto restore = std::make_shared<WorkspaceRestore>();
  if (!path.empty()) {
    restore->file = path_utf8(path);
    mention_saves_beside(service, restore->file, kStoreName);
  }
  RowRestoreDefaults defaults;
  defaults.nest_mode = service.runtime_state.default_nest_mode;
  defaults.filename_copies = service.rip_settings.filename_copies;
  const auto read = [&service, file = restore->file, defaults = std::move(defaults),
                     next_id = service.next_id]() -> RestoredList {
    if (file.empty()) return RestoredList{};
    return read_workspace_rows(service, file, defaults, next_id);
  };
  std::error_code error;
  const std::uint64_t size = restore->file.empty() ? 0 : std::filesystem::file_size(path, error);
  const std::uint64_t set = inline_bytes_for_testing.load();
  const std::uint64_t inline_bytes = set != 0 ? set : kWorkspaceRestoreInlineBytes;
  if (error || size <= inline_bytes) {
    // A small file is read here: the list is whole when the window first shows it.
    std::promise<RestoredList> done;
    done.set_value(read());
    restore->made = done.get_future();
    saves.restore = std::move(restore);
    finish_workspace_restore(service);
    return;
  }
  restore->made = std::async(std::launch::async, [read] {
    RestoredList list = read();
    request_main_window_refresh();  // the poll after takes the rows
    return list;
  });
  restore->sliced = true;
  set_runtime_status_text(service.runtime_state, "Restoring the workspace...");
  saves.restore = std::move(restore);
}

bool workspace_restore_pending(const ProductQtRuntimeService& service) {
  return service.workspace_save && service.workspace_save->restore;
}

bool continue_workspace_restore(ProductQtRuntimeService& service) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  if (!saves.restore) return false;
  WorkspaceRestore& restore = *saves.restore;
  if (!restore.list) {
    if (restore.made.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      (void)schedule_main_window_refresh(50);
      return true;
    }
    if (!take_restored_list(service, restore)) {
      end_workspace_restore(service, false);
      return false;
    }
  }
  // A slice: rows until the slice's time is spent, a few hundred at least, so that the window
  // answers between two slices whatever the machine's load.
  const auto began = std::chrono::steady_clock::now();
  const std::size_t total = restore.list->rows.size();
  while (restore.applied < total) {
    apply_restored_rows(service, restore, std::min(total, restore.applied + kListFillSliceRows));
    if (std::chrono::steady_clock::now() - began >= list_fill_slice_time()) break;
  }
  if (!restore.selected) {
    select_restored_rows(service, restore);
    service.hooks().rebuild_preview(service);
  }
  // The nests' cards are counted once the list is whole: a nest counted while its members are
  // still coming would lose the sheet size its card keeps.
  if (restore.applied < total) {
    set_runtime_status_text(service.runtime_state, "Restoring the workspace: " + std::to_string(restore.applied) +
                                                       " of " + std::to_string(total) + " item(s)...");
    (void)schedule_main_window_refresh(1);
    return true;
  }
  finish_restored_list(service, restore);
  end_workspace_restore(service, true);
  return false;
}

void finish_workspace_restore(ProductQtRuntimeService& service) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  if (!saves.restore) return;
  WorkspaceRestore& restore = *saves.restore;
  if (!restore.list) {
    restore.made.wait();
    if (!take_restored_list(service, restore)) {
      end_workspace_restore(service, false);
      return;
    }
  }
  if (restore.applied < restore.list->rows.size()) apply_restored_rows(service, restore, restore.list->rows.size());
  finish_restored_list(service, restore);
  end_workspace_restore(service, true);
}

void take_workspace_restore_ids(ProductQtRuntimeService& service) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  if (!saves.restore || saves.restore->list) return;
  saves.restore->made.wait();
  if (!take_restored_list(service, *saves.restore)) end_workspace_restore(service, false);
}

void after_workspace_restore(ProductQtRuntimeService& service, std::function<void()> step) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  if (!saves.restore) {
    step();
    return;
  }
  saves.restore->after.push_back(std::move(step));
}

void restore_workspace_session(ProductQtRuntimeService& service) {
  start_workspace_restore(service);
  finish_workspace_restore(service);
}

}  // namespace ryn::gui::runtime
