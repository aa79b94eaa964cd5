#include "runtime/jobs/workspace_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_file_io.h"
#include "core/json_text.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/row_effects_json.h"
#include "runtime/jobs/stored_files.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session_internal.h"
#include "settings/settings_paths.h"

namespace ryn::gui::runtime {

namespace {

using nlohmann::json;

constexpr const char* kFileName = "workspace_session.json";
constexpr const char* kPersistWarning = "[WARN] Cannot persist workspace session state.";
std::atomic<std::uint64_t> cap_for_testing{0};
std::atomic<std::int64_t> look_ms_for_testing{-1};

std::chrono::milliseconds look_slice_time() {
  const std::int64_t set = look_ms_for_testing.load();
  return set >= 0 ? std::chrono::milliseconds(set) : kWorkspaceLookSliceTime;
}

}  // namespace

std::uint64_t workspace_cap() {
  const std::uint64_t set = cap_for_testing.load();
  return set != 0 ? set : kWorkspaceSessionReadCap;
}

bool is_workspace_row_kind(const std::string& kind) {
  return kind == "file" || kind == "nest" || kind == "nest_file";
}

bool valid_size_override(double width, double height) {
  return std::isfinite(width) && std::isfinite(height) && width > 0.0 && height > 0.0;
}

std::filesystem::path workspace_session_path() {
  const AppPathResult config = config_file_path(product_app_dir_name(), kFileName);
  if (config.ok && !config.path.empty()) return utf8_path(config.path);
  const std::string settings = rip_settings_path();
  if (settings.empty()) return {};
  return utf8_path(settings).parent_path() / kFileName;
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
  service.next_id = next_id_after(row.id, service.next_id);
}

// The texts of the rows of the writer's last file, by the row copy each was made from: a row
// that a save shares with the one before is not formatted again. The writer's thread alone uses
// it; holding the last save keeps its copies, and so the addresses used as keys, alive.
struct RowTexts {
  std::shared_ptr<const StoredWorkspace> made_from;
  std::unordered_map<const StoredRow*, std::string> texts;
};

// What the writer's thread tells the poll of its writes: a save that failed is tried again until
// one is written. Each cause is said once, and so is the end of the failures.
struct WorkspaceWrites {
  std::mutex mutex;
  bool failing = false;
  std::uint64_t failed_save = 0;  // the number of the save that failed last
  std::chrono::steady_clock::time_point failed_at;
  std::string said;  // the cause the log and the status line last gave
  std::uint64_t written = 0;  // the number of the latest save on disk
};

namespace {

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
      !valid_size_override(size->second.first, size->second.second)) {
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

// Whether the file's keys beside its rows (the id counter, the selection) are those of `saved`.
bool keys_unchanged(const ProductQtRuntimeService& service, const StoredWorkspace& saved) {
  const ProductGuiRuntimeState& state = service.runtime_state;
  return saved.next_id == service.next_id && saved.selected_nest_id == state.selected_nest_id &&
         saved.selected_nest_file_id == state.selected_nest_file_id &&
         saved.edit_single_copy_file_id == state.single_copy_edit_row_id &&
         std::equal(saved.selected_preparation_ids.begin(), saved.selected_preparation_ids.end(),
                    state.selected_preparation_ids.begin(), state.selected_preparation_ids.end());
}

// Whether stored_workspace would give `saved`: a walk of the whole list that copies nothing.
bool workspace_unchanged(const ProductQtRuntimeService& service, const StoredWorkspace& saved) {
  if (!keys_unchanged(service, saved)) return false;
  std::size_t next = 0;
  const std::set<std::string>* held = held_nests(service);
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (!is_workspace_row_kind(row.kind) || held_from_saves(held, row)) continue;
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
              {"auto_crop", m.auto_crop},
              {"cmyk", m.cmyk},
              {"embedded_profile", m.embedded_profile.present},
              {"embedded_profile_description", m.embedded_profile.description}};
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



void report_workspace_write(ProductGuiRuntimeState& state, WorkspaceWrites& writes, const std::string& file,
                            std::uint64_t save, const std::string& reason) {
  const std::lock_guard<std::mutex> lock(writes.mutex);
  if (reason.empty()) {
    writes.written = std::max(writes.written, save);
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

// A row whose stored fields equal those of its copy in `previous` (found at its own place, else
// by its id, else among the copies made ahead) shares that copy; only the others are copied.
// Without `stale` each copy is compared with its row; with it (the poll's save) a copy is taken as
// it is unless it is among `stale`, the copies the poll's look found to differ: a row changed where
// the look has not been yet is copied by a later save, once the look comes to it.
StoredWorkspace stored_workspace(const ProductQtRuntimeService& service, const StoredWorkspace* previous,
                                 const std::unordered_set<const StoredRow*>* stale) {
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
    if (!is_workspace_row_kind(row.kind) || held_from_saves(held, row)) continue;
    const std::shared_ptr<const StoredRow>* copy = earlier_copy(row);
    const bool holds = copy != nullptr && (stale != nullptr ? stale->count(copy->get()) == 0
                                                             : row_unchanged(service, row, **copy));
    if (holds) {
      stored.rows.push_back(*copy);
    } else {
      stored.rows.push_back(std::make_shared<const StoredRow>(stored_row(service, row)));
    }
  }
  return stored;
}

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

void hand_to_writer(ProductQtRuntimeService& service, std::shared_ptr<const StoredWorkspace> stored) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  saves.saved = stored;
  saves.handed_at = std::chrono::steady_clock::now();
  saves.changed_seen = false;
  saves.rows_removed = false;
  saves.stale.clear();
  const std::uint64_t save = ++saves.handed;
  const std::filesystem::path own = workspace_session_path();
  if (own.empty()) return;
  const std::string target = stored_file_save_path(service, path_utf8(own));
  if (target.empty()) return;
  // The outputs' state and the hot folder's files (its journal above all) handed over before
  // this list are written first: a row a RIP's completion removed is never gone from the list
  // before its output is in the outputs' file and its source is marked done in the journal (else
  // a start after a kill would import the source again).
  service.workspace_writer.submit([&state = service.runtime_state, &outputs = service.rip_output_writer,
                                   &hot_folder = service.hotfolder_session, target, save, stored = std::move(stored),
                                   writes = saves.writes, texts = saves.texts] {
    outputs.wait();
    hot_folder.flush_stores();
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

// The poll's look at the list against the copy the writer was last handed: the keys beside the
// rows and the ids of the rows in their order (a compare of one text a row), and every other field
// the file holds of the rows from where the last look stopped, on round the list, until
// kWorkspaceLookSliceRows rows are looked at and kWorkspaceLookSliceTime is spent, idle or busy: a
// poll made for a click costs the same slice of a list of 40,000 rows as of one of 7,000. A round
// not ended asks for the next poll; a round that ended asks for none (the next poll, whatever
// makes it, begins the next round), so an idle window does not poll for the look alone. What it
// finds differ is noted in `saves` (changed_seen, stale); rows that came, went or moved are found
// by the save, which takes every row by its id.
void look_at_list(const ProductQtRuntimeService& service, WorkspaceSaveState& saves) {
  const StoredWorkspace& saved = *saves.saved;
  if (!keys_unchanged(service, saved)) saves.changed_seen = true;
  const std::size_t total = saved.rows.size();
  const std::size_t from = saves.looked < total ? saves.looked : 0;
  if (saves.round_left == 0 || saves.round_left > total) saves.round_left = total;  // a new round
  const auto began = std::chrono::steady_clock::now();
  const std::chrono::milliseconds slice_time = look_slice_time();
  std::size_t looked = 0;
  bool spent = total == 0;
  const auto look = [&](const qtui::PreparationRow& row, std::size_t place) {
    const StoredRow& copy = *saved.rows[place];
    if (!row_unchanged(service, row, copy)) {
      saves.stale.insert(&copy);
      saves.changed_seen = true;
    }
    saves.looked = place + 1;
    ++looked;
    spent = looked >= total || (looked >= kWorkspaceLookSliceRows && looked % 64 == 0 &&
                                std::chrono::steady_clock::now() - began >= slice_time);
  };
  const std::set<std::string>* held = held_nests(service);
  std::size_t place = 0;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (!is_workspace_row_kind(row.kind) || held_from_saves(held, row)) continue;
    if (place >= total || row.id != saved.rows[place]->id) {
      saves.changed_seen = true;
      return;
    }
    if (place >= from && !spent) look(row, place);
    ++place;
  }
  if (place != total) {
    saves.changed_seen = true;
    return;
  }
  // On from the list's head to where this look began.
  place = 0;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (spent || place >= from) break;
    if (!is_workspace_row_kind(row.kind) || held_from_saves(held, row)) continue;
    look(row, place);
    ++place;
  }
  saves.round_left -= std::min(saves.round_left, looked);
  if (saves.round_left != 0) (void)schedule_main_window_refresh(static_cast<int>(kWorkspaceSaveSpacing.count()));
}

}  // namespace

WorkspaceSaveState& workspace_save_state(ProductQtRuntimeService& service) {
  if (!service.workspace_save) {
    auto saves = std::make_shared<WorkspaceSaveState>();
    saves->writes = std::make_shared<WorkspaceWrites>();
    saves->texts = std::make_shared<RowTexts>();
    service.workspace_save = std::move(saves);
  }
  return *service.workspace_save;
}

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

bool nest_held_from_saves(const ProductQtRuntimeService& service, const std::string& nest_id) {
  return service.workspace_save != nullptr && service.workspace_save->held_nests.count(nest_id) != 0;
}

void premake_saved_copies(ProductQtRuntimeService& service, std::size_t first, std::size_t end) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  for (std::size_t i = first; i < end && i < service.preparation_rows.size(); ++i) {
    const qtui::PreparationRow& row = service.preparation_rows[i];
    if (is_workspace_row_kind(row.kind)) saves.premade[row.id] = std::make_shared<const StoredRow>(stored_row(service, row));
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

std::uint64_t workspace_saves_handed(ProductQtRuntimeService& service) { return workspace_save_state(service).handed; }

std::uint64_t workspace_save_written(ProductQtRuntimeService& service) {
  const WorkspaceSaveState& saves = workspace_save_state(service);
  const std::lock_guard<std::mutex> lock(saves.writes->mutex);
  return saves.writes->written;
}

bool workspace_session_failing(ProductQtRuntimeService& service) {
  return retry_due(workspace_save_state(service)).has_value();
}

void save_workspace_session_when_changed(ProductQtRuntimeService& service) {
  WorkspaceSaveState& saves = workspace_save_state(service);
  // Nothing is saved while the start's rows still enter the list; its end asks for a poll.
  if (saves.restore) return;
  if (saves.saved) {
    look_at_list(service, saves);
  } else {
    saves.changed_seen = true;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!saves.changed_seen) {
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
  if (saves.handed_at && now - *saves.handed_at < kWorkspaceSaveSpacing && !saves.rows_removed) {
    // Changes close together are saved together, at most a spacing after the last save: a poll
    // is asked for then, in case nothing else asks for one.
    poll_at(*saves.handed_at + kWorkspaceSaveSpacing);
    return;
  }
  // The rows the look has not found changed are taken as they were saved: no walk compares
  // every row's fields.
  hand_to_writer(service, std::make_shared<const StoredWorkspace>(
                              stored_workspace(service, saves.saved.get(), saves.saved ? &saves.stale : nullptr)));
  if (saves.held_nests.empty()) saves.premade.clear();
}

void note_workspace_rows_removed(ProductQtRuntimeService& service) { workspace_save_state(service).rows_removed = true; }

void wait_for_workspace_session_save(ProductQtRuntimeService& service) { service.workspace_writer.wait(); }

void save_workspace_session(ProductQtRuntimeService& service) {
  save_workspace_session_in_background(service);
  wait_for_workspace_session_save(service);
}

void set_workspace_session_cap_for_testing(std::uint64_t bytes) { cap_for_testing = bytes; }

void set_workspace_look_slice_time_for_testing(std::chrono::milliseconds time) {
  look_ms_for_testing = time.count() < 0 ? -1 : time.count();
}

}  // namespace ryn::gui::runtime
