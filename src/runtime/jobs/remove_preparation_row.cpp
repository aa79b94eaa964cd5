#include "runtime/jobs/remove_preparation_row.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/workspace_session.h"

namespace ryn::gui::runtime {

namespace {

// Erases the rows at the places marked in `drop` (one per row), keeping the order of the others.
void erase_rows(ProductQtRuntimeService& service, const std::vector<char>& drop) {
  std::vector<qtui::PreparationRow>& rows = service.preparation_rows;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (drop[i] != 0) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
}

void clear_if_removed(std::string& reference, const std::set<std::string>& removed) {
  if (!reference.empty() && removed.count(reference) != 0) reference.clear();
}

}  // namespace

void remove_preparation_row(ProductQtRuntimeService& service, const std::string& row_id,
                            const std::string& reason, bool finalize_sources) {
  ProductQtRuntimeHooks& hooks = service.hooks();
  // 1. The rows that go, found in one walk of the list (a nest of the pages of a large PDF has
  // tens of thousands of rows: a search of the list per row held the window for seconds).
  // Their places are marked as they are found, for the erasure.
  std::set<std::string> removed{row_id};
  std::map<std::string, const qtui::PreparationRow*> removed_rows;
  std::vector<char> drop(service.preparation_rows.size(), 0);
  std::string parent;
  if (const qtui::PreparationRow* row = service.find_row(row_id)) {
    removed_rows.emplace(row_id, row);
    drop[static_cast<std::size_t>(row - service.preparation_rows.data())] = 1;
    if (row->kind == "nest") {
      for (std::size_t i = 0; i < service.preparation_rows.size(); ++i) {
        const qtui::PreparationRow& member = service.preparation_rows[i];
        if (member.kind != "nest_file" || member.parent_id != row->id) continue;
        removed.insert(member.id);
        removed_rows.emplace(member.id, &member);
        drop[i] = 1;
      }
    } else if (row->kind == "nest_file") {
      parent = row->parent_id;
    }
  }
  // 2. Their source paths, each made absolute once (the pages of a PDF share one).
  std::map<std::string, std::string> removed_paths;
  std::unordered_set<std::string_view> removed_sources;
  const auto add_source = [&](const RuntimeFilePreviewMeta* meta) {
    if (meta != nullptr && !meta->source_path.empty() &&
        removed_sources.insert(meta->source_path).second) {
      removed_paths[absolute_normal_path_utf8(meta->source_path)] = meta->source_path;
    }
  };
  for (const auto& [id, row] : removed_rows) add_source(file_preview_meta_for_row(service, *row));
  if (removed_rows.empty()) {  // no such row: what is kept under its id
    const auto own = service.file_preview_meta.find(row_id);
    if (own != service.file_preview_meta.end()) add_source(&own->second);
  }
  // 3. Finalise while the rows are still there to be found.
  if (finalize_sources) hooks.finalize_hotfolder_sources_for_removed_rows(service, removed, reason);
  // 4, 5. Erase; an emptied nest goes too.
  const std::size_t rows_before = service.preparation_rows.size();
  if (drop.size() != rows_before) {  // a hook changed the list: the places are found again
    drop.assign(rows_before, 0);
    for (std::size_t i = 0; i < rows_before; ++i) {
      drop[i] = removed.count(service.preparation_rows[i].id) != 0 ? 1 : 0;
    }
  }
  erase_rows(service, drop);
  // An emptied nest goes too, unless it is still being filled (its members still to come).
  if (!parent.empty() && !nest_held_from_saves(service, parent) &&
      std::none_of(service.preparation_rows.begin(), service.preparation_rows.end(),
                   [&](const qtui::PreparationRow& row) {
                     return row.kind == "nest_file" && row.parent_id == parent;
                   })) {
    removed.insert(parent);
    std::vector<char> nest(service.preparation_rows.size(), 0);
    if (const qtui::PreparationRow* row = service.find_row(parent)) {
      nest[static_cast<std::size_t>(row - service.preparation_rows.data())] = 1;
    }
    erase_rows(service, nest);
  }
  // 6. The sources the remaining rows still use, each made absolute once.
  std::set<std::string> kept_paths;
  std::unordered_set<std::string_view> seen_paths;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
    if (meta != nullptr && !meta->source_path.empty() &&
        seen_paths.insert(meta->source_path).second) {
      kept_paths.insert(absolute_normal_path_utf8(meta->source_path));
    }
  }
  // 7, 8. The files go apart from the GUI thread (the program's hook hands them to the previews'
  // cache cleanup); the rows' lists of them go now, so a kill before the deletions ran leaves
  // unused files, never a row without its files.
  for (const std::string& id : removed) hooks.cancel_ai_upscale_task(service, id);
  hooks.cleanup_runtime_disk_cache(service, removed, removed_paths, kept_paths, reason);
  // 9. Every per-row state under a removed id.
  ProductGuiRuntimeState& state = service.runtime_state;
  for (const std::string& id : removed) {
    state.selected_preparation_ids.erase(id);
    service.size_overrides.erase(id);
    service.file_preview_meta.erase(id);
    for (std::set<std::string>& rows : service.preview_effect_rows) rows.erase(id);
    service.preview_effect_settings.erase(id);
    service.auto_crop_toggled_rows.erase(id);
    service.ai_upscale_results.erase(id);
    service.job_settings_overrides.erase(id);
    hooks.forget_row_preview_state(service, id);
  }
  // 10. References to removed rows.
  if (service.preparation_rows.size() != rows_before) {
    hooks.clear_preview_cache(service);
    note_workspace_rows_removed(service);
  }
  clear_if_removed(service.preview_row_id, removed);
  clear_if_removed(state.selected_nest_id, removed);
  clear_if_removed(state.selected_nest_file_id, removed);
  clear_if_removed(state.single_copy_edit_row_id, removed);
  if (service.focused_preview_row_id && removed.count(*service.focused_preview_row_id) != 0) {
    service.focused_preview_row_id.reset();
  }
  // 11.
  update_nest_file_count_labels(service);
}

}  // namespace ryn::gui::runtime
