/*
 * Runs the context menus of the preparation list and carries out what is chosen there, including
 * moving files out of a nest. show_preparation_row_menu settles the selection, copies the clicked
 * row and picks the menu by the row's kind; the menu function works out which entries are blocked,
 * shows the menu and acts on the returned code. A file that leaves its nest gets a new row id, so
 * the state kept by id is moved along with it through rekey_row_states. The list, the selection
 * and that state are shared through the service, and the actions change all three, so rows are
 * copied or looked up by id, not held across an action.
 */
#include "runtime/jobs/nest_editing.h"

#include <algorithm>
#include <set>

#include "rip/pipeline/item_naming.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/jobs/nest_moves.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/remove_preparation_row.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/row_state_rekey.h"

namespace ryn::gui::runtime {

namespace {

constexpr const char* kManualRemove = "manual remove";

// The copy of a nest file that stands at the top level under its source id.
qtui::PreparationRow top_level_copy(const qtui::PreparationRow& member) {
  // Fields that are not set below carry over from the nest file. The id does change, so whoever
  // puts this copy in the list must also move the state kept under the old id.
  qtui::PreparationRow row = member;
  row.id = source_id_of_nest_file(member.id, member.parent_id);
  row.parent_id.clear();
  row.kind = "file";
  refresh_row_copies_text(row);
  return row;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void run_edit_size(ProductQtRuntimeService& service, std::string target,
                   std::vector<std::string> ids, const qtui::UiWindowContext& window) {
  ProductGuiSideEffectPlan plan;
  plan.route = ProductGuiSideEffectRoute::quantity_size;
  plan.action = ProductGuiSideEffectAction::edit_size;
  plan.target_id = std::move(target);
  plan.ids = std::move(ids);
  (void)service.execute_side_effect_plan(plan, window);
}

// The preview is rebuilt once after the last removal, not per row: five ids cost five removals and
// one rebuild.
void remove_rows(ProductQtRuntimeService& service, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) remove_preparation_row(service, id, kManualRemove, true);
  service.hooks().rebuild_preview(service);
}

ProductGuiRowMenuRequest menu_request(const ProductQtRuntimeService& service, int x, int y) {
  ProductGuiRowMenuRequest request;
  request.x = x;
  request.y = y;
  request.language = service.ui_language();
  return request;
}

// The first of `ids` whose file cannot be read, and how many cannot.
struct UnreadableRows {
  // Borrowed from find_row, not owned: turn it into text before anything changes the list.
  const qtui::PreparationRow* first = nullptr;
  std::size_t count = 0;
};
// An id without a row is skipped and not counted, so count can stay below ids.size() even when the
// remaining files are unreadable. A nest's own id adds nothing either, since unreadable_row_text
// answers for files alone; pass the ids of its members to test a nest.
UnreadableRows unreadable_rows(const ProductQtRuntimeService& service,
                               const std::vector<std::string>& ids) {
  UnreadableRows found;
  for (const std::string& id : ids) {
    const qtui::PreparationRow* row = service.find_row(id);
    if (row == nullptr || unreadable_row_text(*row).empty()) continue;
    if (found.first == nullptr) found.first = row;
    ++found.count;
  }
  return found;
}

// Whether a RIP was refused for the row because its file changed (a nest: one of its files).
bool source_changed(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  // The mark can stand under the row's own id or, for a nest, under the id of one of its files;
  // either is enough.
  const std::set<std::string>& changed = rip_job_state(service).changed_source_rows;
  if (changed.count(row.id) != 0) return true;
  if (row.kind != "nest") return false;
  for (const qtui::PreparationRow& member : service.preparation_rows) {
    if (member.kind == "nest_file" && member.parent_id == row.id && changed.count(member.id) != 0) return true;
  }
  return false;
}

// The row takes its file as it is now (a nest: every one of its files), as its menu offers when a
// RIP was refused for a file that changed since it was read.
void use_files_as_they_are_now(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  // The ids are gathered first, so the hook is not called in the middle of a walk over
  // preparation_rows.
  std::vector<std::string> files;
  if (row.kind == "nest") {
    for (const qtui::PreparationRow& member : service.preparation_rows) {
      if (member.kind == "nest_file" && member.parent_id == row.id) files.push_back(member.id);
    }
  } else {
    files.push_back(row.id);
  }
  std::set<std::string>& changed = rip_job_state(service).changed_source_rows;
  // The row's own mark goes as well as those of its files. source_changed looks at both, so a mark
  // left on the nest would keep the menu offering this entry.
  changed.erase(row.id);
  std::size_t asked = 0;
  for (const std::string& id : files) {
    changed.erase(id);
    // The mark is dropped whatever the hook answers; the count takes in just the files it
    // accepted. With three files and two accepted, asked is 2 and the text says the files are
    // being read; just 0 gives the "no file" text.
    if (service.hooks().take_row_source_as_it_is_now(service, id)) ++asked;
  }
  const std::string name = row_display_name(row);
  set_runtime_status_text(service.runtime_state,
                          asked == 0 ? "Nothing of " + name + " is read again: it has no file."
                          : row.kind == "nest"
                              ? "Reading the files of " + name + " again: its RIP takes them as they are now."
                              : "Reading " + name + " again: its RIP takes the file as it is now.");
}

// Why Edit Size cannot start for `ids` (it needs every file's own size); empty when it can.
std::string size_blocked_text(const ProductQtRuntimeService& service,
                              const std::vector<std::string>& ids) {
  // One unreadable file blocks the whole set, and the text names the first one found in the order
  // of ids.
  const UnreadableRows unreadable = unreadable_rows(service, ids);
  if (unreadable.first == nullptr) return {};
  return unreadable_row_text(*unreadable.first) + ". Its print size is not known.";
}

void run_file_row_menu(ProductQtRuntimeService& service, const qtui::PreparationRow& target,
                       const std::vector<std::string>& selected, int x, int y,
                       const qtui::UiWindowContext& window) {
  // "NEW NEST", then the existing nests by number; the menu shows kind 1 as "Add to new nest" and
  // kind 0 in the "Add to nest" submenu.
  const NestMoveChoices choices = build_nest_move_choices(nest_menu_targets(service));
  std::vector<ProductGuiNestMenuEntry> entries;
  // Entries are filled one for one from the choices and in the same order, because the index the
  // menu gives back is used on choices.choices further down.
  entries.reserve(choices.choices.size());
  for (const NestMoveChoice& choice : choices.choices)
    entries.push_back({choice.kind, choice.label});
  // One past the last entry means that no nest was chosen. With three entries 0 to 2 are choices,
  // and a value left at 3 becomes nullopt before the choice is resolved.
  std::size_t chosen = entries.size();
  ProductGuiRowMenuRequest request = menu_request(service, x, y);
  // A file that cannot be read has no size: the entries that would nest or size only it are
  // greyed and say why (a nest move of readable files with it takes the readable ones).
  std::vector<std::string> nest_files = selected_file_row_ids(service, selected);
  // The move below builds its list by the same rule, the selected top-level files or else the
  // clicked row. Keep the two alike, or the entry is greyed for other files than those it would
  // move.
  if (nest_files.empty()) nest_files.push_back(target.id);
  // Blocked when none of the files can be read. Two unreadable out of three leave the entry open;
  // three out of three grey it with "None of the 3 selected files"; a single unreadable file gives
  // its own reason.
  if (const UnreadableRows unreadable = unreadable_rows(service, nest_files);
      unreadable.first != nullptr && unreadable.count == nest_files.size()) {
    request.nest_blocked =
        unreadable.count == 1
            ? unreadable_row_text(*unreadable.first) + ". It cannot be nested."
            : "None of the " + std::to_string(unreadable.count) +
                  " selected files can be read: they cannot be nested.";
  }
  // Edit Size gets the target and the selection separately, so the check has to cover both.
  std::vector<std::string> sized = selected;
  if (!contains(sized, target.id)) sized.push_back(target.id);
  request.size_blocked = size_blocked_text(service, sized);
  request.source_changed = source_changed(service, target);
  const std::int32_t code =
      product_gui_platform_services().show_file_row_menu(request, entries, chosen);
  const std::string target_id = target.id;  // the row may go below
  // The codes belong to this menu: the nest file menu uses 1 to 4 and the nest menu 11 to 16 for
  // actions of their own. A code without a case changes nothing.
  switch (code) {
    case 1001:
      use_files_as_they_are_now(service, target);
      break;
    case 997:
      (void)service.show_job_settings_for_row(target_id, window);
      break;
    case 998:
      run_edit_size(service, target_id, selected, window);
      break;
    // Nests and nest files in the selection are left alone. With two files and a nest selected the
    // two files go and the nest stays; without any file selected the clicked row goes.
    case 999: {
      std::vector<std::string> files;
      for (const std::string& id : selected) {
        const qtui::PreparationRow* row = service.find_row(id);
        if (row != nullptr && row->kind == "file" && !contains(files, id)) files.push_back(id);
      }
      if (files.empty()) files.push_back(target_id);
      remove_rows(service, files);
      break;
    }
    case 1000: {
      std::vector<std::string> files = selected_file_row_ids(service, selected);
      if (files.empty()) files.push_back(target_id);
      // The resolved kind is numbered differently from the kind of the menu entries: here 2 asks
      // for a new nest and 1 for the existing nest whose id it carries. Any other kind moves
      // nothing.
      const NestMoveTarget move = resolve_nest_move_choice(
          choices,
          chosen < choices.choices.size() ? std::optional<std::size_t>(chosen) : std::nullopt);
      if (move.kind == 2) {
        (void)move_files_to_nest(service, files, "", true, true);
      } else if (move.kind == 1) {
        (void)move_preparation_items(service, files, make_nest_row_id(move.nest_id));
      }
      break;
    }
    default:
      break;
  }
}

// Edit Size takes in the whole selection, while moving out of the nest and removing act on the
// clicked file alone, even when several are selected.
void run_nest_file_row_menu(ProductQtRuntimeService& service, const qtui::PreparationRow& target,
                            const std::vector<std::string>& selected, int x, int y,
                            const qtui::UiWindowContext& window) {
  ProductGuiRowMenuRequest request = menu_request(service, x, y);
  std::vector<std::string> sized = selected;
  if (!contains(sized, target.id)) sized.push_back(target.id);
  request.size_blocked = size_blocked_text(service, sized);
  request.source_changed = source_changed(service, target);
  const std::int32_t code = product_gui_platform_services().show_nest_file_row_menu(request);
  const std::string target_id = target.id;
  switch (code) {
    case 4:
      use_files_as_they_are_now(service, target);
      break;
    case 3:
      run_edit_size(service, target_id, selected, window);
      break;
    case 1:
      (void)remove_from_nest(service, target_id);
      // remove_from_nest does not rebuild the preview, so it is done here. ungroup_nest does it
      // itself.
      service.hooks().rebuild_preview(service);
      break;
    case 2:
      remove_rows(service, {target_id});
      break;
    default:
      break;
  }
}

void run_nest_row_menu(ProductQtRuntimeService& service, const qtui::PreparationRow& target, int x,
                       int y, const qtui::UiWindowContext& window) {
  ProductGuiRowMenuRequest request = menu_request(service, x, y);
  std::vector<std::string> members;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind == "nest_file" && row.parent_id == target.id) members.push_back(row.id);
  }
  if (const UnreadableRows unreadable = unreadable_rows(service, members); unreadable.first) {
    // Neither laid out nor sized while it holds a file without a size.
    request.size_blocked = unreadable_row_text(*unreadable.first) +
                           ". Remove it from the nest to size or RIP the nest.";
  }
  request.source_changed = source_changed(service, target);
  const std::int32_t code = product_gui_platform_services().show_nest_row_menu(request);
  const std::string nest_id = target.id;
  switch (code) {
    case 16:
      use_files_as_they_are_now(service, target);
      break;
    // The clicked nest alone is sent to the RIP, whatever else is selected.
    case 15:
      (void)service.hooks().start_rip_from_selection(service, {nest_id}, window);
      break;
    case 11:
      (void)service.show_job_settings_for_row(nest_id, window);
      break;
    case 14: {
      // Gathered again and not taken from members, so that the sizes are edited for the files the
      // nest holds once the menu has closed.
      std::vector<std::string> files;
      for (const qtui::PreparationRow& row : service.preparation_rows) {
        if (row.kind == "nest_file" && row.parent_id == nest_id) files.push_back(row.id);
      }
      if (files.empty()) {
        (void)report_command_failure(service.runtime_state,
                                     "Edit Sizes requires at least one file in the nest.",
                                     "product_gui_runtime.nest_edit_sizes_empty");
        break;
      }
      // Copied out before the call: the order in which arguments are initialised is not fixed, so
      // files.front() written beside std::move(files) could read a vector that was already
      // emptied.
      std::string first = files.front();
      run_edit_size(service, std::move(first), std::move(files), window);
      break;
    }
    case 12:
      (void)ungroup_nest(service, nest_id);
      break;
    case 13:
      remove_rows(service, {nest_id});
      break;
    default:
      break;
  }
}

}  // namespace

// Moves what is kept by row id from the old ids to the new ones, for many rows in one go. A
// container keyed by row id that is added to the service and should follow its row needs a line
// here, or its entries stay behind under an id that no row has. Each pair is the old id, then the
// new one. The rows themselves are not touched; the caller replaces them.
void rekey_row_states(ProductQtRuntimeService& service,
                      const std::vector<std::pair<std::string, std::string>>& pairs) {
  const RowIdMap ids = make_row_id_map(pairs);
  // Nothing to rename also means that the preview cache is kept.
  if (ids.empty()) return;
  rekey_row_map(service.file_preview_meta, ids);
  rekey_row_map(service.size_overrides, ids);
  for (std::set<std::string>& rows : service.preview_effect_rows) rekey_row_id_set(rows, ids);
  rekey_row_map(service.preview_effect_settings, ids);
  rekey_row_id_set(service.auto_crop_toggled_rows, ids);
  rekey_row_map(service.ai_upscale_results, ids);
  rekey_row_id(service.preview_row_id, ids);
  rekey_row_id(service.runtime_state.single_copy_edit_row_id, ids);
  if (service.focused_preview_row_id) rekey_row_id(*service.focused_preview_row_id, ids);
  // rip_jobs can be null, so it is tested before use. A wait that kept the old ids would refer to
  // rows that have left the list.
  if (service.rip_jobs) {
    for (RipListingWait& wait : service.rip_jobs->listing_waits)
      rekey_row_id_queue(wait.row_ids, ids);
  }
  ProductQtRuntimeHooks& hooks = service.hooks();
  // The hook gets the same map for the states the areas keep themselves. The preview cache is
  // emptied, not renamed.
  hooks.rekey_area_row_states(service, ids);
  hooks.clear_preview_cache(service);
}

// The row passed in must already carry its new id; passing the row as it was would map the id to
// itself.
void rekey_row_state(ProductQtRuntimeService& service, const std::string& old_id,
                     const qtui::PreparationRow& row) {
  rekey_row_states(service, {{old_id, row.id}});
}

// Takes one file out of its nest and puts it at the end of the list as a top-level row, selected.
// The nest goes too when this was its last file. Rebuilding the preview is left to the caller.
qtui::CommandResult remove_from_nest(ProductQtRuntimeService& service, const std::string& row_id) {
  std::vector<qtui::PreparationRow>& rows = service.preparation_rows;
  const auto member = std::find_if(rows.begin(), rows.end(), [&](const qtui::PreparationRow& row) {
    return row.id == row_id && row.kind == "nest_file";
  });
  // An unknown id and a row that is not a nest file fail alike, before anything has changed.
  if (member == rows.end()) {
    return make_failed_result("product_gui_runtime.nest_remove_target_missing",
                              "Remove-from-nest target file is missing.");
  }
  // What is needed later is copied now, because erasing the row and appending to the vector leave
  // the iterator unusable.
  const std::string old_id = member->id;
  const std::string nest_id = member->parent_id;
  const std::string name = row_display_name(*member);
  qtui::PreparationRow replacement = top_level_copy(*member);

  rekey_row_state(service, old_id, replacement);
  // Job settings do not follow the file out of the nest: rekey_row_states leaves this map alone,
  // and the entry under the old id is dropped.
  service.job_settings_overrides.erase(old_id);
  const std::string new_id = replacement.id;
  rows.erase(member);
  rows.push_back(std::move(replacement));

  // Checked after the file has left. In a nest of two, moving the first file out leaves one and
  // the nest stays; moving the second leaves none, and the nest row goes with its job settings.
  const bool nest_emptied =
      std::none_of(rows.begin(), rows.end(), [&](const qtui::PreparationRow& row) {
        return row.kind == "nest_file" && row.parent_id == nest_id;
      });
  if (nest_emptied) {
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const qtui::PreparationRow& row) { return row.id == nest_id; }),
               rows.end());
    service.job_settings_overrides.erase(nest_id);
  }

  ProductGuiRuntimeState& state = service.runtime_state;
  // The old id is gone from the list, so the selection is set to the new one and both nest
  // selections are cleared.
  state.selected_preparation_ids = {new_id};
  state.selected_nest_id.clear();
  state.selected_nest_file_id.clear();
  update_nest_file_count_labels(service);
  return report_command_success(state, "Moved out of nest: " + name,
                                "product_gui_runtime.nest_remove");
}

// Turns all files of a nest into top-level rows at the end of the list, in the order they had, and
// selects them. The nest row itself goes. An id that is not a nest fails with nothing changed.
qtui::CommandResult ungroup_nest(ProductQtRuntimeService& service, const std::string& nest_id) {
  std::vector<qtui::PreparationRow>& rows = service.preparation_rows;
  const auto nest = std::find_if(rows.begin(), rows.end(), [&](const qtui::PreparationRow& row) {
    return row.id == nest_id && row.kind == "nest";
  });
  if (nest == rows.end()) {
    return make_failed_result("product_gui_runtime.ungroup_target_missing",
                              "Ungroup target nest is missing.");
  }
  const auto is_member = [&](const qtui::PreparationRow& row) {
    return row.kind == "nest_file" && row.parent_id == nest_id;
  };
  std::vector<qtui::PreparationRow> files;
  std::vector<std::pair<std::string, std::string>> changes;
  // The copies and the id pairs are made while the members are still in the list; the list is
  // changed only after this walk, since erasing inside it would break the iteration.
  for (const qtui::PreparationRow& row : rows) {
    if (!is_member(row)) continue;
    files.push_back(top_level_copy(row));
    changes.emplace_back(row.id, files.back().id);
  }
  // One pass over the whole list: the pairs are independent, so moving them together equals
  // moving them one by one.
  rekey_row_states(service, changes);
  // The members and their nest row leave in one pass, so no file is left pointing at a missing
  // parent.
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const qtui::PreparationRow& row) {
                              return is_member(row) || (row.id == nest_id && row.kind == "nest");
                            }),
             rows.end());
  std::set<std::string> selected;
  for (qtui::PreparationRow& file : files) {
    // The id is read before the row is moved into the list, as a moved-from string no longer has a
    // dependable value.
    selected.insert(file.id);
    rows.push_back(std::move(file));
  }
  ProductGuiRuntimeState& state = service.runtime_state;
  state.selected_preparation_ids = std::move(selected);
  state.selected_nest_id.clear();
  state.selected_nest_file_id.clear();
  service.hooks().rebuild_preview(service);
  return report_command_success(state, "Nest ungrouped.", "product_gui_runtime.ungroup_nest");
}

// An empty result means that nothing is reported against the row, and callers test for just that.
// The text has no full stop added because callers append their own sentence, such as ". It cannot
// be nested."
std::string unreadable_row_text(const qtui::PreparationRow& row) {
  if (row.source_error.empty() || (row.kind != "file" && row.kind != "nest_file")) return {};
  return row_display_name(row) + " cannot be read: " + row.source_error;
}

// Keeps the order of ids, drops ids without a row and takes a repeated id once: file A, nest N, A
// again and file B give A and B. Files inside a nest are left out by both their kind and their
// parent.
std::vector<std::string> selected_file_row_ids(const ProductQtRuntimeService& service,
                                               const std::vector<std::string>& ids) {
  std::vector<std::string> files;
  for (const std::string& id : ids) {
    const qtui::PreparationRow* row = service.find_row(id);
    if (row != nullptr && row->kind == "file" && row->parent_id.empty() && !contains(files, id)) {
      files.push_back(id);
    }
  }
  return files;
}

std::vector<std::pair<std::string, std::string>> nest_menu_targets(
    const ProductQtRuntimeService& service) {
  std::vector<std::pair<std::string, std::string>> targets;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    // The id goes out without its nest prefix; when an existing nest is chosen, make_nest_row_id
    // turns the bare id into a row id again.
    if (row.kind == "nest") targets.emplace_back(strip_nest_prefix(row.id), row.title);
  }
  return targets;
}

void show_preparation_row_menu(ProductQtRuntimeService& service, const std::string& target_id,
                               std::vector<std::string> selected_ids, int x, int y,
                               const qtui::UiWindowContext& window) {
  // Clicking outside the selection replaces it, clicking inside keeps it. With A and B selected, a
  // click on C leaves just C, while a click on B keeps both. An empty target leaves the selection
  // as it came.
  if (!target_id.empty() && !contains(selected_ids, target_id)) selected_ids = {target_id};
  (void)service.select_preparation_rows(selected_ids);
  const qtui::PreparationRow* found = target_id.empty() ? nullptr : service.find_row(target_id);
  // A click on no row, or on one that is gone, still applies the selection above but shows no menu
  // and asks for no refresh.
  if (found == nullptr) return;
  const qtui::PreparationRow target = *found;  // the actions change the list
  if (target.kind == "nest") {
    run_nest_row_menu(service, target, x, y, window);
  } else if (target.kind == "nest_file") {
    run_nest_file_row_menu(service, target, selected_ids, x, y, window);
  } else {
    run_file_row_menu(service, target, selected_ids, x, y, window);
  }
  request_main_window_refresh();
}

// Build the text while the rows are still in the list: a nest's files are counted from rows, so
// after their removal the count would read 0. A nest with three files gives "(3 file(s))".
std::string removal_message_for_row(const qtui::PreparationRow& row,
                                    const std::vector<qtui::PreparationRow>& rows) {
  if (row.kind == "nest") {
    const auto files = std::count_if(rows.begin(), rows.end(), [&](const qtui::PreparationRow& r) {
      return r.kind == "nest_file" && r.parent_id == row.id;
    });
    return "Removed nest: " + row_display_name(row) + " (" + std::to_string(files) + " file(s)).";
  }
  if (row.kind == "nest_file") return "Removed from nest: " + row_display_name(row);
  return "Removed from list: " + row_display_name(row);
}

std::string row_display_name(const qtui::PreparationRow& row) {
  return row_display_name_of(row.title, row.id);
}

}  // namespace ryn::gui::runtime
