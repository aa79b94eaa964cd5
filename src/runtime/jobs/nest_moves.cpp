#include "runtime/jobs/nest_moves.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>

#include "core/utf8.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/jobs/row_state_rekey.h"
#include "runtime/jobs/gang_sheet_names.h"
#include "runtime/jobs/nest_editing.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/workspace_session.h"

namespace ryn::gui::runtime {

namespace {

qtui::CommandResult move_out_of_nests(ProductQtRuntimeService& service,
                                      const std::vector<std::string>& ids) {
  std::size_t moved = 0;
  for (const std::string& id : ids) {
    const qtui::PreparationRow* row = service.find_row(id);
    if (row == nullptr || row->kind != "nest_file") continue;
    if (remove_from_nest(service, id).status == 0) ++moved;
  }
  if (moved > 0) service.hooks().rebuild_preview(service);
  if (moved >= 2) {
    return report_command_success(service.runtime_state,
                                  "Moved " + std::to_string(moved) + " file(s) out of nest.",
                                  "product_gui_runtime.move_out_of_nest");
  }
  return make_success_result(moved == 1 ? "product_gui_runtime.move_out_of_nest"
                                        : "product_gui_runtime.move_no_target");
}

// The requested rows with everything their move touches: a member's nest, a nest's members.
// Members already in the target stay where they are and touch nothing.
std::set<std::string> affected_row_ids(const ProductQtRuntimeService& service,
                                       const std::vector<std::string>& ids,
                                       const std::string& target) {
  std::set<std::string> requested;
  for (const std::string& id : ids) {
    if (id != target) requested.insert(id);
  }
  std::set<std::string> affected;
  std::set<std::string> requested_nests;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (requested.count(row.id) == 0) continue;
    if (row.kind == "nest_file" && row.parent_id == target) continue;
    affected.insert(row.id);
    if (row.kind == "nest_file" && !row.parent_id.empty()) affected.insert(row.parent_id);
    if (row.kind == "nest") requested_nests.insert(row.id);
  }
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind == "nest_file" && requested_nests.count(row.parent_id) != 0)
      affected.insert(row.id);
  }
  return affected;
}

// Every per-row state of a nest that the move dissolved.
void forget_removed_nest(ProductQtRuntimeService& service, const std::string& id) {
  ProductQtRuntimeHooks& hooks = service.hooks();
  service.size_overrides.erase(id);
  service.job_settings_overrides.erase(id);
  service.file_preview_meta.erase(id);
  for (std::set<std::string>& rows : service.preview_effect_rows) rows.erase(id);
  service.preview_effect_settings.erase(id);
  service.auto_crop_toggled_rows.erase(id);
  hooks.clear_auto_crop_state_for_row(service, id);
  hooks.unqueue_auto_crop_analysis(service, id);
  service.ai_upscale_results.erase(id);
  hooks.forget_row_preview_state(service, id);
}

// `ids` without the files that cannot be read: such a file has no size to lay out, so it stays
// where it is, and the log says so for each.
std::vector<std::string> without_unreadable_files(ProductQtRuntimeService& service,
                                                  const std::vector<std::string>& ids) {
  std::unordered_map<std::string, std::string> unreadable;  // one pass: the lists may be long
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (std::string text = unreadable_row_text(row); !text.empty()) {
      unreadable.emplace(row.id, std::move(text));
    }
  }
  if (unreadable.empty()) return ids;
  std::vector<std::string> kept;
  kept.reserve(ids.size());
  for (const std::string& id : ids) {
    const auto found = unreadable.find(id);
    if (found == unreadable.end()) {
      kept.push_back(id);
    } else if (!found->second.empty()) {
      service.runtime_state.append_log_line("[WARN] " + found->second + ". It is not nested.");
      found->second.clear();  // said once, however often it is listed
    }
  }
  return kept;
}

void select_nest(ProductQtRuntimeService& service, const std::string& nest_id) {
  service.runtime_state.set_selection({nest_id}, nest_id, "", false);
  service.runtime_state.clear_selection_request();
}

}  // namespace

qtui::CommandResult move_preparation_items(ProductQtRuntimeService& service,
                                           const std::vector<std::string>& requested,
                                           const std::string& target) {
  ProductGuiRuntimeState& state = service.runtime_state;
  if (requested.empty()) {
    return report_command_failure(state, "Move preparation request has no rows.",
                                  "product_gui_runtime.move_empty");
  }
  const qtui::PreparationRow* target_row = service.find_row(target);
  if (target_row == nullptr || target_row->kind != "nest") {
    return move_out_of_nests(service, requested);
  }
  const std::string target_name = row_display_name(*target_row);
  const std::vector<std::string> ids = without_unreadable_files(service, requested);
  if (ids.empty()) {
    return report_command_failure(state, "Nothing was moved to nest " + target_name +
                                             ": the files cannot be read.",
                                  "product_gui_runtime.move_unreadable");
  }

  const std::set<std::string> affected = affected_row_ids(service, ids, target);
  if (!affected.empty()) {
    std::set<std::string> locked = service.rip_locked_row_ids;
    locked.merge(queued_rip_row_ids(service));
    const bool held = locked.count(target) != 0 ||
                      std::any_of(affected.begin(), affected.end(),
                                  [&](const std::string& id) { return locked.count(id) != 0; });
    if (held) {
      return report_command_failure(state,
                                    "Cannot move files while the source or target nest is queued "
                                    "for RIP or actively ripping.",
                                    "product_gui_runtime.move_rip_active");
    }
  }

  std::set<std::string> top_level_files;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind == "file") top_level_files.insert(row.id);
  }
  const PreparationMoveResult moved = move_preparation_rows(service.preparation_rows, ids, target);
  if (!moved.error.empty()) {
    return report_command_failure(state, "Cannot move preparation items: " + moved.error,
                                  "product_gui_runtime.move_invalid");
  }
  if (!moved.changed) return make_success_result("product_gui_runtime.move_preparation");

  ProductQtRuntimeHooks& hooks = service.hooks();
  normalize_preparation_row_order(service.preparation_rows);
  rekey_row_states(service, moved.id_changes);
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(service.preparation_rows.size());
  for (std::size_t i = 0; i < service.preparation_rows.size(); ++i) {
    index.emplace(service.preparation_rows[i].id, i);  // the first row of an id, as find_row
  }
  for (const auto& [old_id, new_id] : moved.id_changes) {
    service.job_settings_overrides.erase(old_id);  // a member takes its nest's settings
    const auto found = index.find(new_id);
    if (found != index.end()) refresh_row_copies_text(service.preparation_rows[found->second]);
  }
  for (const std::string& nest : moved.removed_nest_ids) forget_removed_nest(service, nest);

  std::set<std::string> vanished(moved.removed_nest_ids.begin(), moved.removed_nest_ids.end());
  for (const auto& change : moved.id_changes) {
    if (top_level_files.count(change.first) != 0) vanished.insert(change.first);
  }
  HotFolderRuntime& intents = service.hotfolder_session.runtime;
  retarget_auto_rip_intents(intents.pending_intents, intents.pending_intent_keys,
                            intents.unresolved_intents, vanished, target);

  update_nest_file_count_labels(service);
  state.single_copy_edit_row_id.clear();
  select_nest(service, target);
  hooks.rebuild_preview(service);
  hooks.persist_hotfolder_runtime_state(service);
  return report_command_success(
      state, "Moved " + std::to_string(moved.moved_count) + " file(s) to nest: " + target_name,
      "product_gui_runtime.move_preparation");
}

std::vector<std::string> move_files_to_nest(ProductQtRuntimeService& service,
                                            const std::vector<std::string>& requested,
                                            const std::string& name, bool expanded,
                                            bool refresh_preview) {
  const std::vector<std::string> ids = without_unreadable_files(service, requested);
  if (ids.empty()) {
    if (!requested.empty()) {
      set_runtime_status_text(service.runtime_state,
                              "No nest was made: the files cannot be read.");
    }
    return {};
  }
  const auto started = std::chrono::steady_clock::now();
  const std::size_t rows_before = service.preparation_rows.size();
  const std::string mode = new_nest_mode(service);

  std::unordered_map<std::string, std::size_t> position;
  position.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) position.emplace(ids[i], i);
  const auto is_moved_file = [&](const qtui::PreparationRow& row) {
    return row.kind == "file" && position.count(row.id) != 0;
  };
  if (std::none_of(service.preparation_rows.begin(), service.preparation_rows.end(),
                   [&](const qtui::PreparationRow& row) {
                     return is_moved_file(row) && row.parent_id.empty();
                   })) {
    return {};
  }

  std::string nest_name = name;
  if (nest_name.empty()) {
    std::optional<std::string> reserved = reserve_new_gangsheet_name(service);
    if (!reserved) return {};
    nest_name = std::move(*reserved);
  }
  const std::string number = std::to_string(service.next_id++);
  const std::string nest_id = make_nest_row_id(number);

  std::vector<qtui::PreparationRow> kept;
  kept.reserve(service.preparation_rows.size() + 1);
  std::vector<std::pair<std::size_t, qtui::PreparationRow>> members;
  std::vector<std::pair<std::string, std::string>> changes;
  for (qtui::PreparationRow& row : service.preparation_rows) {
    if (!is_moved_file(row)) {
      kept.push_back(std::move(row));
      continue;
    }
    qtui::PreparationRow member = std::move(row);
    const std::size_t at = position.at(member.id);
    std::string old_id = std::move(member.id);
    member.id = make_nest_file_row_id(number, old_id);
    make_nest_member(member, nest_id, mode);
    changes.emplace_back(std::move(old_id), member.id);
    members.emplace_back(at, std::move(member));
  }
  // The new ids are unused ("nestfile:" + a fresh number), so one pass over every store equals
  // one pass per member.
  rekey_row_states(service, changes);
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  service.preparation_rows = std::move(kept);
  std::vector<qtui::PreparationRow>& rows = service.preparation_rows;
  const std::size_t insert_index = new_nest_place(rows);
  std::vector<qtui::PreparationRow> block;
  block.reserve(members.size() + 1);
  block.push_back(new_nest_row(nest_id, nest_name, mode, expanded));
  std::vector<std::string> member_ids;
  member_ids.reserve(members.size());
  for (auto& [at, member] : members) {
    member_ids.push_back(member.id);
    block.push_back(std::move(member));
  }
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(insert_index),
              std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));

  update_nest_file_count_labels(service);
  select_nest(service, nest_id);
  if (refresh_preview) service.hooks().rebuild_preview(service);

  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count();
  if (elapsed_ms >= 25 || ids.size() >= 25) {
    service.hooks().write_runtime_perf_telemetry(
        service, "event=move_files_to_nest ms=" + std::to_string(elapsed_ms) + " requested=" +
                     std::to_string(ids.size()) + " moved=" + std::to_string(member_ids.size()) +
                     " before_rows=" + std::to_string(rows_before) + " after_rows=" +
                     std::to_string(rows.size()) + " insert_index=" + std::to_string(insert_index) +
                     " expanded=" + (expanded ? "1" : "0") +
                     " refresh_preview=" + (refresh_preview ? "1" : "0"));
  }
  return member_ids;
}

std::string new_nest_mode(const ProductQtRuntimeService& service) {
  const std::string& mode = service.runtime_state.default_nest_mode;
  return mode.empty() ? std::string("box") : mode;
}

qtui::PreparationRow new_nest_row(const std::string& id, const std::string& name, const std::string& mode,
                                  bool expanded) {
  qtui::PreparationRow nest;
  nest.id = id;
  nest.kind = "nest";
  nest.title = without_bidi_controls(name);  // a folder's or archive's name, as file names are shown
  nest.subtitle = mode;
  nest.nest_mode = mode;
  nest.expanded = expanded;
  return nest;
}

std::size_t new_nest_place(std::vector<qtui::PreparationRow>& rows) {
  normalize_preparation_row_order(rows);
  const auto first_file =
      std::find_if(rows.begin(), rows.end(), [](const qtui::PreparationRow& row) { return row.kind == "file"; });
  return static_cast<std::size_t>(first_file - rows.begin());
}

void make_nest_member(qtui::PreparationRow& row, const std::string& nest_id, const std::string& mode) {
  row.parent_id = nest_id;
  row.kind = "nest_file";
  row.nest_mode = mode;
  row.multi_copy = false;
  row.edit_single_copy_active = false;
  row.busy_text.clear();
}

}  // namespace ryn::gui::runtime
