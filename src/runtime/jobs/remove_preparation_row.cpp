#include "runtime/jobs/remove_preparation_row.h"

#include <algorithm>
#include <map>
#include <set>

#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/workspace_session.h"

namespace ryn::gui::runtime {

namespace {

void erase_rows(ProductQtRuntimeService& service, const std::set<std::string>& ids) {
  std::vector<qtui::PreparationRow>& rows = service.preparation_rows;
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const qtui::PreparationRow& row) { return ids.count(row.id) != 0; }),
             rows.end());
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
  std::set<std::string> removed{row_id};
  std::map<std::string, const qtui::PreparationRow*> removed_rows;
  std::string parent;
  if (const qtui::PreparationRow* row = service.find_row(row_id)) {
    removed_rows.emplace(row_id, row);
    if (row->kind == "nest") {
      for (const qtui::PreparationRow& member : service.preparation_rows) {
        if (member.kind != "nest_file" || member.parent_id != row->id) continue;
        removed.insert(member.id);
        removed_rows.emplace(member.id, &member);
      }
    } else if (row->kind == "nest_file") {
      parent = row->parent_id;
    }
  }
  // 2. Their source paths, each made absolute once (the pages of a PDF share one).
  std::map<std::string, std::string> removed_paths;
  std::set<std::string> removed_sources;
  for (const std::string& id : removed) {
    const auto found = removed_rows.find(id);
    const qtui::PreparationRow* row = found != removed_rows.end() ? found->second : nullptr;
    const RuntimeFilePreviewMeta* meta =
        row != nullptr ? file_preview_meta_for_row(service, *row) : nullptr;
    if (row == nullptr) {
      const auto own = service.file_preview_meta.find(id);
      if (own != service.file_preview_meta.end()) meta = &own->second;
    }
    if (meta != nullptr && !meta->source_path.empty() &&
        removed_sources.insert(meta->source_path).second) {
      removed_paths[absolute_normal_path_utf8(meta->source_path)] = meta->source_path;
    }
  }
  // 3. Finalise while the rows are still there to be found.
  if (finalize_sources) hooks.finalize_hotfolder_sources_for_removed_rows(service, removed, reason);
  // 4, 5. Erase; an emptied nest goes too.
  const std::size_t rows_before = service.preparation_rows.size();
  erase_rows(service, removed);
  if (!parent.empty() &&
      std::none_of(service.preparation_rows.begin(), service.preparation_rows.end(),
                   [&](const qtui::PreparationRow& row) {
                     return row.kind == "nest_file" && row.parent_id == parent;
                   })) {
    removed.insert(parent);
    erase_rows(service, {parent});
  }
  // 6. The sources the remaining rows still use, each made absolute once.
  std::set<std::string> kept_paths;
  std::set<std::string> seen_paths;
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
  if (service.preparation_rows.size() != rows_before) hooks.clear_preview_cache(service);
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
