/*
 * Carries out the RIP output list's actions against service.rip_outputs, whose records hold each
 * output's file paths and preview sheets and whose rows hold its display state. Deleting and
 * cancelling queued sends change the store, then raise the revision and save the state. Selecting
 * updates the marks, the selection and the preview without saving. The save and copy functions
 * leave the service as it is and report a failure through an error text, using the std::error_code
 * forms of the file-system calls.
 */
#include "runtime/jobs/rip_output_actions.h"

#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/core/rip_output_preview_images.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/selection_summary.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/jobs/rip_output_state.h"
#include "settings/device_catalog.h"

namespace fs = std::filesystem;

namespace ryn::gui::runtime {
namespace {

// What an output had on disk before it was erased.
struct ErasedFiles {
  // With the ready folder /out, the file /out/job1/a.prn gives /out/job1. A file in /out/job1/sub
  // or outside /out gives no folder.
  std::set<fs::path> owned_folders;  // job folders directly inside the ready-outputs folder
  std::vector<fs::path> files;
};

// The folders inside the ready-outputs folder that outputs still in the store need: those
// holding their files and their preview stores.
std::set<fs::path> folders_in_use(const RipOutputStore& store, const fs::path& ready) {
  // Paths are normalized lexically, the same way as the folders later looked up here, because the
  // set compares spelling and not what is on disk. A file's folder goes in wherever it lies.
  std::set<fs::path> folders;
  for (const auto& [id, record] : store.records) {
    folders.insert((ready / sanitize_output_name_component(id)).lexically_normal());
    for (const std::string& path : record.output_paths) {
      if (!path.empty()) folders.insert(utf8_path(path).parent_path().lexically_normal());
    }
  }
  return folders;
}

// Removes the folder with everything in it, or, when an output left in the store needs it,
// only the erased output's own files in it.
void remove_folder_of_erased(const fs::path& folder, const std::vector<fs::path>& own_files,
                             const std::set<fs::path>& in_use) {
  std::error_code ec;
  // Errors are left in ec and not reported, so one file that cannot be removed does not stop the
  // rest of the deletion. A folder still in use stays even when the files removed from it were its
  // last.
  if (in_use.count(folder) == 0) {
    fs::remove_all(folder, ec);
    return;
  }
  for (const fs::path& file : own_files) {
    if (file.parent_path().lexically_normal() == folder) fs::remove(file, ec);
  }
}

std::string system_message(const std::error_code& ec) { return system_error_text(ec.value()); }

}  // namespace

void delete_rip_outputs(ProductQtRuntimeService& service, const std::vector<std::string>& ids) {
  regroup_rip_outputs(service);
  RipOutputStore& store = service.rip_outputs;
  fs::path ready;
  try {
    ready = ready_rip_outputs_dir().lexically_normal();
  } catch (const std::exception&) {
    ready.clear();  // no folder is owned then
  }

  // Paths are collected before the erase because the records that hold them disappear with it. All
  // records are covered, not just `ids`, since erasing a group also erases children that the
  // caller did not name.
  std::map<std::string, ErasedFiles> before;
  for (const auto& [id, record] : store.records) {
    ErasedFiles& entry = before[id];
    for (const std::string& path : record.output_paths) {
      if (path.empty()) continue;
      const fs::path file = utf8_path(path);
      entry.files.push_back(file);
      const fs::path parent = file.parent_path().lexically_normal();
      // The test looks at the grandparent of the file, so only a folder directly inside the ready
      // folder counts as owned and can later be removed whole.
      if (!ready.empty() && !parent.empty() && parent.parent_path().lexically_normal() == ready) {
        entry.owned_folders.insert(parent);
      }
    }
  }

  const std::set<std::string> erased =
      store.erase_outputs(ids, kRipOutputGroupKind, service.rip_settings.display_units);
  if (!ready.empty()) {
    // Worked out after the erase, so only the remaining outputs hold on to a folder. If a and b
    // both have files in job1 and only a is deleted, just a's files leave job1; when b is deleted
    // later, the whole folder goes.
    const std::set<fs::path> in_use = folders_in_use(store, ready);
    for (const std::string& id : erased) {
      const ErasedFiles& files = before[id];
      const fs::path preview_store =
          (ready / sanitize_output_name_component(id)).lexically_normal();
      remove_folder_of_erased(preview_store, files.files, in_use);
      for (const fs::path& folder : files.owned_folders) {
        remove_folder_of_erased(folder, files.files, in_use);
      }
    }
  }

  ProductGuiRuntimeState& state = service.runtime_state;
  std::set<std::string>& selected = state.selected_rip_output_ids;
  // Selected ids that have no record are dropped too, not only those erased just now. The iterator
  // comes from erase in one branch and is advanced in the other, since erasing invalidates the old
  // one.
  for (auto it = selected.begin(); it != selected.end();) {
    if (erased.count(*it) != 0 || store.records.count(*it) == 0) {
      it = selected.erase(it);
    } else {
      ++it;
    }
  }
  if (!selected.empty()) {
    // The set is sorted, so the current output becomes the remaining id that sorts first, whatever
    // order the outputs were selected in.
    state.current_rip_output_id = *selected.begin();
    const auto it = store.records.find(state.current_rip_output_id);
    if (it != store.records.end()) {
      service.preview_sheets = it->second.preview_sheets;
      service.preview_title = it->second.preview_title;
      refresh_runtime_preview_summary(service);
    }
  } else {
    state.current_rip_output_id.clear();
    service.preview_sheets.clear();
    service.preview_title.clear();
    refresh_runtime_preview_summary(service);
  }
  service.any_rip_output_sendable = !store.rows.empty();
  ++service.runtime_state.revision;
  save_rip_output_state(service);
}

qtui::CommandResult select_rip_outputs(ProductQtRuntimeService& service,
                                       const std::vector<std::string>& ids) {
  // Taken from the list before the ids become a set, which sorts them and loses which one the
  // caller put first.
  const std::string primary = ids.empty() ? std::string() : ids.front();
  std::set<std::string> chosen(ids.begin(), ids.end());
  service.rip_outputs.mark_selected_rows(chosen);
  ProductGuiRuntimeState& state = service.runtime_state;
  // Runs before the new ids are stored, so nothing it clears can wipe them. With no ids it is
  // skipped, and the preparation selection stays as it was.
  if (!chosen.empty()) state.clear_selection();
  state.current_rip_output_id = primary;
  state.selected_rip_output_ids = std::move(chosen);
  service.focused_preview_row_id.reset();

  const auto it = service.rip_outputs.records.find(primary);
  // An empty selection, an unknown id or a record without sheets clears the preview, so the sheets
  // of the output shown before do not linger.
  if (it != service.rip_outputs.records.end() && !it->second.preview_sheets.empty()) {
    service.preview_sheets = it->second.preview_sheets;
    service.preview_title = it->second.preview_title;
  } else {
    service.preview_sheets.clear();
    service.preview_title.clear();
  }
  refresh_runtime_preview_summary(service);
  ++service.runtime_state.revision;
  return make_success_result("product_gui_runtime.output_selection");
}

std::string default_rip_output_save_name(const ProductQtRuntimeService& service,
                                         const std::string& output_id) {
  // Stays empty when the output is unknown or has no files, which sends both the name and the
  // folder to their fallbacks below.
  fs::path first;
  const auto it = service.rip_outputs.records.find(output_id);
  if (it != service.rip_outputs.records.end() && !it->second.output_paths.empty()) {
    first = utf8_path(it->second.output_paths.front());
  }
  fs::path name = first.filename();
  if (name.empty()) {
    name = utf8_path("rip_output" + default_output_extension(service.job_settings.device));
  }

  fs::path folder;
  const RipSettings& settings = service.rip_settings;
  if (settings.custom_output_folder_enabled && !settings.custom_output_folder_path.empty()) {
    folder = utf8_path(settings.custom_output_folder_path);
  } else {
    folder = first.parent_path();
  }
  if (folder.empty()) {
    std::error_code ec;
    folder = fs::current_path(ec);
    // Without a usable working folder the bare file name is offered.
    if (ec || folder.empty()) return path_utf8(name);
  }
  return path_utf8(folder / name);
}

std::vector<std::string> selected_rip_output_paths(const ProductQtRuntimeService& service,
                                                   const std::vector<std::string>& ids) {
  const RipOutputStore& store = service.rip_outputs;
  return collect_output_paths_of(store.top_level_selection(ids, kRipOutputGroupKind),
                                 store.records);
}

std::vector<std::string> unique_parent_folders(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    fs::path folder = utf8_path(path).parent_path();
    if (folder.empty()) continue;
    // Two spellings of one folder, such as /out/a and /out/b/../a with b a plain folder, resolve
    // to the same text and are listed once. If resolving fails, the folder is kept as it was
    // written.
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(folder, ec);
    if (!ec) folder = resolved;
    std::string text = path_utf8(folder);
    if (seen.insert(text).second) folders.push_back(std::move(text));
  }
  return folders;
}

bool cancel_queued_output_sends(ProductQtRuntimeService& service,
                                const std::vector<std::string>& ids, int& count) {
  // Set before the first return, so a call that cancels nothing reports 0.
  count = 0;
  RipOutputStore& store = service.rip_outputs;
  if (ids.empty() || store.send_queue.empty()) return false;
  const std::vector<std::string> removed = store.remove_from_tcp_send_queue(
      std::set<std::string>(ids.begin(), ids.end()), kRipOutputGroupKind);
  count = static_cast<int>(removed.size());
  if (removed.empty()) return false;
  // Rows are matched by the ids the store really took out, since a group id passed in can stand
  // for its children. An id that was not queued keeps its row unchanged.
  for (const std::string& id : removed) {
    for (RuntimeQueueRowState& row : store.rows) {
      if (row.id != id) continue;
      row.state_text = "Ready";
      row.state = qtui::QueueItemState::ready;
      row.percent = 0;
      row.verified = false;
      row.busy = false;
      row.sendable = true;
      break;
    }
    // The record has its own sendable flag, brought in step with the row before the state is
    // saved.
    if (const auto it = store.records.find(id); it != store.records.end()) {
      it->second.sendable = true;
    }
  }
  set_runtime_status_text(service.runtime_state, "Queued RIP output send cancelled.");
  service.runtime_state.append_log_line("[INFO] Queued RIP output send cancelled.");
  ++service.runtime_state.revision;
  save_rip_output_state(service);
  schedule_main_window_refresh(1);
  return true;
}

bool save_rip_output_file_as(const ProductQtRuntimeService& service, const std::string& output_id,
                             const std::string& target_path, std::string& error) {
  error.clear();
  if (output_id.empty()) {
    error = "No RIP output selected.";
    return false;
  }
  if (target_path.empty()) {
    error = "No output file selected.";
    return false;
  }
  const auto it = service.rip_outputs.records.find(output_id);
  if (it == service.rip_outputs.records.end()) {
    error = "Selected RIP output is no longer available.";
    return false;
  }
  // target_path names a single file, so an output with no files or several is refused. Several
  // files go through copy_rip_output_files_to_folder instead.
  if (it->second.output_paths.size() != 1) {
    error = "Select one RIP output file to save.";
    return false;
  }
  const std::string& source_text = it->second.output_paths.front();
  const fs::path source = utf8_path(source_text);
  const fs::path target = utf8_path(target_path);
  std::error_code ec;
  const fs::file_status status = fs::status(source, ec);
  // A missing file, a folder and a status that cannot be read all give the same message.
  if (ec || !fs::exists(status) || fs::is_directory(status)) {
    error = "Source output is missing: " + source_text;
    return false;
  }
  // The comparison is by the file on disk, so another spelling or a link to the source also counts
  // as the same file. It must come before the copy, because copy_file reports an error when both
  // paths are one file.
  if (fs::exists(target, ec) && fs::equivalent(source, target, ec)) return true;
  // A comparison that failed is no reason to give up: its error is dropped and the copy is tried.
  ec.clear();
  // A bare file name has no parent folder to create.
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      error = "Cannot create output folder: " + system_message(ec);
      return false;
    }
  }
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    error = "Cannot copy RIP output: " + system_message(ec);
    return false;
  }
  return true;
}

bool copy_rip_output_files_to_folder(const ProductQtRuntimeService& service,
                                     const std::vector<std::string>& output_ids,
                                     const std::string& folder, std::string& error) {
  error.clear();
  if (folder.empty()) {
    error = "No output folder selected.";
    return false;
  }
  const fs::path target = utf8_path(folder);
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) {
    error = "Cannot create output folder: " + system_message(ec);
    return false;
  }
  for (const std::string& file : selected_rip_output_paths(service, output_ids)) {
    const fs::path source = utf8_path(file);
    // Only the file name is kept, so /a/x.prn and /b/x.prn both become x.prn in the folder and the
    // second replaces the first. Overwriting is asked for explicitly, as copy_file otherwise fails
    // on an existing target.
    fs::copy_file(source, target / source.filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) {
      error = "Cannot copy RIP output: " + system_message(ec);
      return false;
    }
  }
  return true;
}

}  // namespace ryn::gui::runtime
