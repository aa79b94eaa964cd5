#include "runtime/jobs/workspace_restore.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_file_io.h"
#include "core/json_text.h"
#include "core/utf8.h"
#include "core/utf8_path.h"
#include "input/base/icc_profile_name.h"
#include "input/base/resolution_units.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/preparation_row_source.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/row_effects_json.h"
#include "runtime/jobs/stored_files.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/jobs/workspace_session_internal.h"
#include "settings/filename_copies.h"

namespace ryn::gui::runtime {

namespace {

using nlohmann::json;

constexpr const char* kReadWarning = "[WARN] Could not read workspace session state.";
std::atomic<std::uint64_t> inline_bytes_for_testing{0};
std::atomic<std::int64_t> slice_ms_for_testing{-1};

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

// Nothing of the file could be taken: it says why, and the file is set aside when what it holds
// is the fault, else kept (runtime/jobs/stored_files.h).
void refuse_workspace_file(ProductQtRuntimeService& service, const std::string& file, const std::string& reason,
                           bool set_aside) {
  service.runtime_state.append_log_line(kReadWarning);
  service.runtime_state.append_log_line("[WARN] " + reason + ".");
  if (set_aside) {
    set_aside_unrestored_file(service, file, kWorkspaceStoreName, reason);
  } else {
    keep_stored_file(service, file, kWorkspaceStoreName, reason);
  }
}

}  // namespace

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
  // Measured by a version that took any stated resolution: read the file again.
  if (!is_artwork_resolution(m.dpi_x) || !is_artwork_resolution(m.dpi_y)) return std::nullopt;
  // Written by later versions only: a file saved without them read no colour facts (RGB, no
  // profile), as its probe then reported.
  flag("cmyk", m.cmyk);
  flag("embedded_profile", m.embedded_profile.present);
  if (const auto it = value.find("embedded_profile_description"); it != value.end() && it->is_string())
    m.embedded_profile.description = clean_profile_description(it->get<std::string>());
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
                             RuntimeFilePreviewMeta& meta, std::optional<std::pair<double, double>>& size_override,
                             std::string* why_not) {
  row = qtui::PreparationRow{};
  meta = RuntimeFilePreviewMeta{};
  size_override.reset();
  constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
  row.id = string_of(object, "id");
  row.parent_id = string_of(object, "parent_id");
  row.kind = string_of(object, "kind");
  // As a title is made (runtime/previews/preview_rows.h): a list saved before holds them still.
  row.title = without_bidi_controls(string_of(object, "title"));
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

  if (row.id.empty() || !is_workspace_row_kind(row.kind)) {
    if (why_not != nullptr) *why_not = row.id.empty() ? "it has no id" : "it is no kind of row the list holds";
    return false;
  }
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
  if (source.empty() || !path_entry_exists(source)) {
    if (why_not != nullptr) *why_not = source.empty() ? "it names no file" : "its file " + source + " is gone";
    return false;
  }
  row.thumbnail_path = source;
  row.subtitle = source;
  if (valid_size_override(width, height)) size_override = std::make_pair(width, height);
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
  bool set_aside = false;  // and that for what the file holds (its size, its text): it is set aside
  bool whole = true;    // every row and key was taken as the file holds it
  std::uint64_t next_id = 0;
  std::vector<RestoredRow> rows;
  std::size_t skipped = 0;     // sources missing or changed, nests left without members
  StoreFaults skipped_rows;    // those rows by their titles, with why
  std::size_t unreadable = 0;  // rows left out for values the format does not allow
  std::vector<std::string> selected_preparation_ids;
  std::string selected_nest_id;
  std::string selected_nest_file_id;
  std::string edit_single_copy_file_id;
};

// A row the restore left out, as the list showed it: its title, else its id, else where it
// stands in the file.
std::string skipped_row_name(const qtui::PreparationRow& row, const std::string& otherwise) {
  if (!row.title.empty()) return row.title;
  return row.id.empty() ? otherwise : row.id;
}

// Reads, parses and checks the file and makes its rows. Runs on the restore's worker: of the
// service it only appends log lines (the state's log takes them from any thread), the rest it
// returns.
RestoredList read_workspace_rows(ProductQtRuntimeService& service, const std::string& file,
                                 const RowRestoreDefaults& defaults, std::uint64_t next_id) {
  RestoredList list;
  list.next_id = next_id;
  json root;
  std::vector<JsonTextRepair> repairs;
  const JsonReadResult read = read_json_file_repairing(file, workspace_cap(), root, repairs);
  if (read.status == JsonReadStatus::not_found) return list;
  if (read.status != JsonReadStatus::ok) {
    list.refusal = read.message;
    list.set_aside = read.status == JsonReadStatus::too_large || read.status == JsonReadStatus::parse_error;
    return list;
  }
  StoredRepairs repaired = group_stored_repairs(std::move(repairs), "rows");
  // Rows whose values are of other kinds than the format gives, or that hold a number out of
  // range, are left out one by one; so is a key of the file's own with such a number.
  list.whole = !root.is_object() || apply_document_repairs(service, root, repaired.outside, "Workspace session");
  if (const std::string fault = type_fault(root, root_types()); !fault.empty()) {
    list.refusal = "Workspace session file " + file + ": " + fault;
    list.set_aside = true;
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
  StoreFaults left_out;
  StoreFaults read_as_bytes;
  for (const json& object : rows_it == root.end() ? empty_rows : *rows_it) {
    ++position;
    const std::string name = stored_item_name(object, "row", position);
    std::string fault = take_item_repairs(repaired, position, name, read_as_bytes);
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
      left_out.add(name + ": " + fault);
      list.whole = false;
      ++list.unreadable;
      continue;
    }
    RuntimeFilePreviewMeta meta;
    std::string why_not;
    if (!restore_preparation_row(defaults, object, item.row, meta, item.size_override, &why_not)) {
      ++list.skipped;
      list.skipped_rows.add(skipped_row_name(item.row, name) + ": " + why_not);
      continue;
    }
    list.next_id = next_id_after(item.row.id, list.next_id);
    if (item.row.kind == "nest") nest_ids.insert(item.row.id);
    if (item.row.kind == "nest_file" && !item.row.parent_id.empty()) referenced_nests.insert(item.row.parent_id);
    if (meta.has_identity && meta.identity.source_backed) item.meta = std::move(meta);
    restored.push_back(std::move(item));
  }

  say_store_faults(service, "Workspace session", left_out,
                   "[WARN] Workspace session: " + std::to_string(left_out.count()) + " row(s) were not restored",
                   read_as_bytes);

  // Second pass: nests without members and members without their nest go too.
  std::set<std::string> kept;
  for (RestoredRow& item : restored) {
    const qtui::PreparationRow& row = item.row;
    if ((row.kind == "nest" && referenced_nests.count(row.id) == 0) ||
        (row.kind == "nest_file" && nest_ids.count(row.parent_id) == 0)) {
      ++list.skipped;
      list.skipped_rows.add(skipped_row_name(row, row.id) + ": " +
                            (row.kind == "nest" ? "none of its files is left" : "its nest is not in the file"));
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

// `lead`, then the rows the restore left out, each by its title with why: "<lead>: photo.psd: its
// file /hot/photo.psd is gone; ...". The line names the first few, the log file the rest.
void say_skipped_rows(ProductQtRuntimeService& service, const RestoredList& list, const std::string& lead) {
  if (list.skipped_rows.empty()) return;
  service.runtime_state.append_log_line(list.skipped_rows.line(lead));
  list.skipped_rows.log_the_rest("Workspace session skipped ");
}

// A file the restore left something of out is kept; one it took no row of is set aside.
void keep_if_not_whole(ProductQtRuntimeService& service, const WorkspaceRestore& restore) {
  if (restore.list->whole) return;
  const std::string reason = "The workspace session file was not restored whole";
  if (restore.list->rows.empty()) {
    set_aside_unrestored_file(service, restore.file, kWorkspaceStoreName, reason);
  } else {
    keep_stored_file(service, restore.file, kWorkspaceStoreName, reason);
  }
}

// The worker's list taken on the window thread: what is said of the file, and the id counter.
// False when no row is to be restored.
bool take_restored_list(ProductQtRuntimeService& service, WorkspaceRestore& restore) {
  restore.list = restore.made.get();
  RestoredList& list = *restore.list;
  if (!list.refusal.empty()) {
    refuse_workspace_file(service, restore.file, list.refusal, list.set_aside);
    return false;
  }
  service.next_id = std::max(service.next_id, list.next_id);
  if (list.rows.empty()) {
    // Nothing at all could be restored: say so, as when every row was unusable.
    say_skipped_rows(service, list, "[WARN] Workspace session skipped missing source file(s)");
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
  if (list.skipped == 0) {
    state.append_log_line(line + ").");
  } else {
    say_skipped_rows(service, list, line + ")");
  }
  keep_if_not_whole(service, restore);
}

// Ends the restore: the save's copy is set and what waited for the whole list runs.
void end_workspace_restore(ProductQtRuntimeService& service, bool restored) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  const std::shared_ptr<WorkspaceRestore> restore = std::move(saves.restore);
  // What was restored is what the file holds: the list is saved again once it differs.
  saves.saved = restored ? std::shared_ptr<const StoredWorkspace>(std::move(restore->saved))
                         : std::make_shared<const StoredWorkspace>(stored_workspace(service));
  saves.stale.clear();
  saves.looked = 0;
  saves.round_left = 0;
  // A file the restore left something of out was kept beside itself: the list as restored is
  // saved at once, so that no later start reads those faults again.
  if (restored && !restore->list->whole) saves.changed_seen = true;
  if (restored && restore->sliced) {
    set_runtime_status_text(service.runtime_state,
                            "Workspace restored: " + std::to_string(restore->list->rows.size()) + " item(s).");
  }
  for (const std::function<void()>& step : restore->after) step();
  // What waited (the hot folder's inbox, a save) is taken at the next poll.
  request_main_window_refresh();
}

}  // namespace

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
    mention_saves_beside(service, restore->file, kWorkspaceStoreName);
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
