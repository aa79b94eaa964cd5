/*
 * Turns a finished job's printer files into rows and records of the service's output store.
 * register_rip_job_outputs picks a free title, then calls add_rip_output once for a single file,
 * or once for a group and again for each child. For a group or single output, add_rip_output takes
 * an id whose folder is free, moves or copies the files there, starts the background writes of
 * note and previews, and only then appends the row. Those writes work on copies and are held in
 * one task list of the service. The send flags are derived again from each record after every
 * addition, and the state is saved last.
 */
#include "runtime/jobs/rip_output_registration.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <system_error>

#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "runtime/core/preview_sheet_summary.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_job_note.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/core/rip_output_preview_images.h"
#include "runtime/core/rip_output_store.h"
#include "runtime/core/runtime_perf_telemetry.h"
#include "runtime/jobs/rip_output_preview_store.h"
#include "runtime/jobs/rip_output_state.h"

namespace fs = std::filesystem;

namespace ryn::gui::runtime {
namespace {

// Renames the folder without ever replacing what is at `to`. Where the file system cannot do
// that in one call, an empty folder is created exclusively at `to` and then replaced: only a
// folder this call made can be overwritten. Returns 0 or the errno value.
int rename_folder_no_replace(const fs::path& from, const fs::path& to) {
  // An existing target fails here with EEXIST, which goes back to the caller unchanged. Only
  // EINVAL and ENOSYS, the answers of a file system or kernel without this flag, lead on to the
  // two-step way.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  if (::mkdir(to.c_str(), 0700) != 0) return errno;
  // A plain rename replaces a folder only while it is empty, so files that reached the new folder
  // since the mkdir make this fail instead of being lost.
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  // Kept before the rmdir, which may set errno itself and hide why the rename failed.
  const int rename_error = errno;
  ::rmdir(to.c_str());
  return rename_error;
}

// The single pending work folder that holds every path, when there is one.
bool single_pending_folder(const std::vector<std::string>& paths, const fs::path& ready,
                           fs::path& folder) {
  // Compares normalised parents as text without touching the disk, so `ready` must come in
  // normalised too. `folder` may already be set when the answer is false; callers use it only
  // after true.
  if (paths.empty()) return false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].empty()) return false;
    const fs::path parent = utf8_path(paths[i]).parent_path().lexically_normal();
    if (i == 0) {
      folder = parent;
    } else if (parent != folder) {
      return false;
    }
  }
  // The folder must lie directly in the ready folder: a file two levels down, as in
  // ready/pending_job_1/sub/a.prt, gives the parent "sub" and is refused, since renaming "sub"
  // would move only part of the job.
  if (folder.parent_path().lexically_normal() != ready) return false;
  const std::string name = path_utf8(folder.filename());
  // 12 is the length of "pending_job_", so a folder with just that name passes as well.
  return name.size() >= 12 && name.compare(0, kPendingJobFolderPrefix.size(), kPendingJobFolderPrefix) == 0;
}

// The output's title in the note of the folder its files were renamed into (its own), written
// apart from the window thread: a start that cannot read the RIP output state names the output
// by it (runtime/core/rip_job_note.h). Where they were copied there instead, the job's folder
// keeps the originals, which the next start removes: its note goes, for that folder is no RIP a
// kill cut off.
void note_output_title(ProductQtRuntimeService& service, const std::string& id, const std::vector<std::string>& made,
                       const std::vector<std::string>& paths, const std::string& title) {
  fs::path own;
  try {
    // The files' parents are compared with this normalised path; without a ready-outputs folder
    // there is no folder to hold a note, and none is written.
    own = rip_output_preview_store_path(id).lexically_normal();
  } catch (const std::exception&) {
    return;
  }
  for (const std::string& path : paths) {
    // One file outside the output's folder is enough to write no note. That covers a rename that
    // failed, where the files are still in the job's folder, and a copy that failed, whose path
    // still names its source.
    if (utf8_path(path).parent_path().lexically_normal() != own) return;
  }
  // `made` holds the paths as the job wrote them, `paths` where they are now. After a rename the
  // job's folder is gone and its note came along into `own`; after a copy the two folders differ
  // and the note must be fetched from here.
  const fs::path job = made.empty() ? fs::path() : utf8_path(made.front()).parent_path().lexically_normal();
  prune_rip_output_preview_store_tasks(service);
  // The future is kept in the service because the destructor of a std::async future waits for its
  // task: dropped here, it would hold up the window thread until the note is written. The captures
  // are copies, as the task may outlive this call.
  service.rip_output_preview_store_tasks.push_back(std::async(std::launch::async, [own, job, title] {
    std::optional<RipJobNote> note = read_rip_job_note(own);
    if (!note && !job.empty() && job != own) {
      note = read_rip_job_note(job);
      std::error_code ec;
      if (note) fs::remove(job / kRipJobNoteName, ec);
    }
    // Without a note in either folder a fresh one is written that carries the title alone;
    // otherwise the other fields of the note are kept.
    RipJobNote noted = note.value_or(RipJobNote{});
    noted.output_title = title;
    (void)write_rip_job_note(own, noted);
  }));
}

std::string telemetry_line(const char* mode, std::chrono::steady_clock::time_point start,
                           std::size_t outputs) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  return std::string("event=ready_output_materialize mode=") + mode + " ms=" + std::to_string(ms) +
         " outputs=" + std::to_string(outputs);
}

}  // namespace

RipOutputSendFlags rip_output_send_flags(bool prepared_for_tcp, bool has_output_paths,
                                         bool printer_mode) {
  RipOutputSendFlags flags;
  flags.sendable = prepared_for_tcp && has_output_paths;
  // save_to_folder implies sendable. A prepared output with paths gives sendable alone in printer
  // mode and both flags outside it; an unprepared one gives neither.
  flags.save_to_folder = flags.sendable && !printer_mode;
  return flags;
}

bool refresh_rip_output_send_flags(ProductQtRuntimeService& service, bool save) {
  const std::string mode = rip_output_mode_name(service.rip_settings);
  const bool printer_mode = mode == "tcp" || mode == "hoson_direct";
  bool changed = false;
  bool any = false;
  for (RuntimeQueueRowState& row : service.rip_outputs.rows) {
    const auto it = service.rip_outputs.records.find(row.id);
    // A row without a record keeps its flags as they are and does not count towards the
    // any-sendable flag.
    if (it == service.rip_outputs.records.end()) continue;
    RipOutputRecord& record = it->second;
    const RipOutputSendFlags flags =
        rip_output_send_flags(record.prepared_for_tcp, !record.output_paths.empty(), printer_mode);
    // Row and record each hold a copy of both flags, and all four are compared, so a pair that has
    // drifted apart counts as a change even when one side is already right.
    if (row.sendable != flags.sendable || row.save_to_folder != flags.save_to_folder ||
        record.sendable != flags.sendable || record.save_to_folder != flags.save_to_folder) {
      changed = true;
    }
    row.sendable = record.sendable = flags.sendable;
    row.save_to_folder = record.save_to_folder = flags.save_to_folder;
    any = any || flags.sendable;
  }
  if (any != service.any_rip_output_sendable) {
    service.any_rip_output_sendable = any;
    changed = true;
  }
  if (changed) {
    ++service.runtime_state.revision;
    // Comes after the revision is raised. Callers with more changes to make pass false and save
    // once themselves.
    if (save) save_rip_output_state(service);
  }
  return changed;
}

bool regroup_rip_outputs(ProductQtRuntimeService& service) {
  return group_rip_outputs_by_sheet(service.rip_outputs, kRipOutputGroupKind, kRipOutputChildKind,
                                    service.rip_settings.display_units);
}

std::string ready_output_copy_name(const std::string& input, std::size_t index) {
  const std::string name = path_utf8(utf8_path(input).filename());
  return name.empty() ? "output_" + std::to_string(index + 1) + ".prt" : name;
}

std::vector<std::string> materialize_ready_outputs(const std::string& id,
                                                   const std::vector<std::string>& output_paths) {
  const auto start = std::chrono::steady_clock::now();
  fs::path ready;
  fs::path target;
  try {
    ready = ready_rip_outputs_dir().lexically_normal();
    target = rip_output_preview_store_path(id);
  } catch (const std::exception&) {
    return output_paths;  // no ready-outputs folder: the files stay where they are
  }

  fs::path pending;
  // One rename moves the whole folder, whatever the files' size, and takes along everything else
  // in it, such as the job's note.
  if (single_pending_folder(output_paths, ready, pending)) {
    const int error = rename_folder_no_replace(pending, target);
    if (error == 0) {
      std::vector<std::string> moved;
      moved.reserve(output_paths.size());
      for (const std::string& path : output_paths) {
        // Only the folder changed its name, so each file is found under its old file name, in the
        // same order as the input.
        moved.push_back(path_utf8(target / utf8_path(path).filename()));
      }
      write_runtime_perf_telemetry(telemetry_line("rename", start, moved.size()));
      return moved;
    }
    write_runtime_perf_telemetry(telemetry_line("persistent_pending", start, output_paths.size()) +
                                 " rename_error=" + system_error_text(error));
    // No copy is tried after a failed rename: the returned paths still point into the pending
    // folder, which stays the files' home.
    return output_paths;
  }

  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return output_paths;
  std::vector<std::string> result;
  for (std::size_t i = 0; i < output_paths.size(); ++i) {
    const std::string& input = output_paths[i];
    // An empty path is dropped, so the result can be shorter than the input;
    // register_rip_job_outputs compares the sizes before it pairs files with sheets by index.
    if (input.empty()) continue;
    const std::string position = std::to_string(i + 1);
    const fs::path name = utf8_path(ready_output_copy_name(input, i));
    fs::path destination = target / name;
    // symlink_status does not follow links, so a dangling link also counts as a taken name. With
    // a/x.prt and b/x.prt as input, the first becomes x.prt and the second, at position 2,
    // x_2.prt.
    if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found) {
      destination =
          target / (path_utf8(name.stem()) + "_" + position + path_utf8(name.extension()));
    }
    ec.clear();
    fs::copy_file(utf8_path(input), destination, fs::copy_options::overwrite_existing, ec);
    // A file that could not be copied stays listed under its source path, so one result may mix
    // both folders and no file is lost from the list.
    result.push_back(ec ? input : path_utf8(destination));
  }
  write_runtime_perf_telemetry(telemetry_line("copy_fallback", start, result.size()));
  return result.empty() ? output_paths : result;
}

std::string add_rip_output(ProductQtRuntimeService& service, const std::string& title,
                           const std::vector<std::string>& output_paths,
                           const std::vector<qtui::PreviewSheet>& preview_sheets,
                           qtui::QueueItemState state, bool sendable, bool save_to_folder,
                           const std::string& kind, const std::string& parent_id,
                           std::int32_t child_count, std::uint64_t order_index, bool save_state,
                           bool materialize) {
  if (output_paths.empty()) return {};
  // An output's own folder is named by its id, and the folder of an output a kill kept from the
  // saved state may lie there with a number the restored state gives again: it is skipped (the
  // start's sweep removes it), never taken over. Children have no folder of their own.
  std::string id;
  // Each try uses up its number. With next_id 7 and a folder already there for 7, the output
  // becomes "ripout:8" and next_id ends at 9.
  for (;;) {
    id = "ripout:" + std::to_string(service.next_id);
    ++service.next_id;
    if (kind == kRipOutputChildKind) break;
    std::error_code ec;
    fs::path folder;
    try {
      folder = rip_output_preview_store_path(id);
    } catch (const std::exception&) {
      break;  // no ready-outputs folder
    }
    const fs::file_type type = fs::symlink_status(folder, ec).type();
    // A lookup error ends the search too; otherwise a folder that cannot be examined would keep
    // the loop running through number after number.
    if (ec || type == fs::file_type::not_found) break;
  }

  RuntimeQueueRowState row;
  row.id = id;
  row.title = title.empty() ? std::string("RIP output") : title;
  row.state = state;
  row.state_text = qtui::queue_item_state_label(state);
  row.kind = kind;
  row.parent_id = parent_id;
  row.order_index = order_index;
  row.percent = 100;
  row.child_count = child_count;
  row.sendable = sendable;
  row.save_to_folder = save_to_folder;
  row.detail = preview_sheets_summary_text(preview_sheets, service.rip_settings.display_units);

  // Outputs that belong in the operator's output folder stay where the job wrote them.
  std::vector<std::string> paths = output_paths;
  // The flag as passed in decides this, before the refresh below derives it again. Children come
  // with `materialize` false because their files already moved with the group's.
  if (materialize && !save_to_folder) {
    paths = materialize_ready_outputs(id, paths);
    note_output_title(service, id, output_paths, paths, row.title);
  }

  RipOutputRecord record;
  record.output_paths = std::move(paths);
  record.preview_sheets = preview_sheets;
  record.preview_title = row.title;
  record.record_kind = kind;
  record.record_parent_id = parent_id;
  record.order_index = order_index;
  // Either flag marks the output as prepared. The refresh below works from this field, the paths
  // and the current output mode, so the two flags set next are only starting values.
  record.prepared_for_tcp = sendable || save_to_folder;
  record.sendable = sendable;
  record.save_to_folder = save_to_folder;

  // Children share their group's preview store.
  if (kind != kRipOutputChildKind && !preview_sheets.empty()) {
    // Must follow the move of the files: the previews go into the same folder, and if the writer
    // had created it first, the rename that never replaces a target would fail.
    schedule_runtime_rip_output_preview_store_materialize(service, id, preview_sheets);
  }
  service.rip_outputs.append_rip_output_row(std::move(row), std::move(record));
  sort_rip_output_rows(service.rip_outputs.rows);
  // Does not save, because the save that may follow covers its changes as well.
  refresh_rip_output_send_flags(service, false);
  if (save_state) save_rip_output_state(service);
  return id;
}

std::string distinct_rip_output_title(const RipOutputStore& store, const std::string& title) {
  const std::string base = title.empty() ? std::string("RIP output") : title;
  std::set<std::string> taken;
  for (const RuntimeQueueRowState& row : store.rows) {
    // Children are left out, so only single outputs and groups compete for a title.
    if (row.kind != kRipOutputChildKind) taken.insert(row.title);
  }
  if (taken.count(base) == 0) return base;
  // Takes the first gap: with "A" and "A (3)" in the list the next is "A (2)", then "A (4)". It
  // ends because the list is finite.
  for (std::size_t k = 2;; ++k) {
    std::string numbered = base + " (" + std::to_string(k) + ")";
    if (taken.count(numbered) == 0) return numbered;
  }
}

std::string register_rip_job_outputs(ProductQtRuntimeService& service, const std::string& job_title,
                                     const std::vector<std::string>& output_paths,
                                     const std::vector<qtui::PreviewSheet>& preview_sheets,
                                     qtui::QueueItemState state, bool sendable, bool save_to_folder,
                                     std::uint64_t order_index, const std::string& made_for,
                                     bool save_state) {
  const std::size_t n = output_paths.size();
  if (n == 0) return {};
  const std::string title = distinct_rip_output_title(service.rip_outputs, job_title);
  std::string id;
  if (n == 1) {
    // Added without saving, so that made_for is on the record before the one save below.
    id = add_rip_output(service, title, output_paths, preview_sheets, state, sendable,
                        save_to_folder, "", "", 0, order_index, false, true);
    if (const auto record = service.rip_outputs.records.find(id); record != service.rip_outputs.records.end()) {
      record->second.made_for = made_for;
    }
    if (save_state) save_rip_output_state(service);
  } else {
    // The group record holds all files and all sheets; its files are moved once here, and the
    // children then point at the moved files.
    const std::string group_id = add_rip_output(
        service, title, output_paths, preview_sheets, state, sendable, save_to_folder,
        kRipOutputGroupKind, "", static_cast<std::int32_t>(n), order_index, false, true);
    RipOutputStore& store = service.rip_outputs;
    std::vector<std::string> files = output_paths;
    // The sizes differ when empty paths were dropped on the way. The index would then no longer
    // match file to sheet, so the children fall back to the job's own paths.
    if (const auto group = store.records.find(group_id);
        group != store.records.end() && group->second.output_paths.size() == n) {
      files = group->second.output_paths;  // the materialised files
    }
    // With any other number of sheets, such as 1 sheet for 3 files, no sheet can be matched to a
    // file and the children get none; the group still holds them all.
    const bool sheet_per_file = preview_sheets.size() == n;
    std::vector<std::string> children;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<qtui::PreviewSheet> sheets;
      if (sheet_per_file) sheets.push_back(preview_sheets[i]);
      const std::string child_id = add_rip_output(
          service, title + " sheet " + std::to_string(i + 1), {files[i]}, sheets, state, sendable,
          save_to_folder, kRipOutputChildKind, group_id, 0, order_index, false, false);
      if (child_id.empty()) continue;
      // The row is looked up by id because add_rip_output sorts the rows after appending, so the
      // new one need not be last. sheet_index counts from 1, like the number in the title.
      for (RuntimeQueueRowState& row : store.rows) {
        if (row.id == child_id) row.sheet_index = static_cast<std::int32_t>(i + 1);
      }
      children.push_back(child_id);
    }
    // Looked up afresh, since adding the children has changed the store since the first lookup.
    // made_for goes on the group alone, not on its children.
    if (const auto group = store.records.find(group_id); group != store.records.end()) {
      group->second.child_ids = children;
      group->second.made_for = made_for;
    }
    for (RuntimeQueueRowState& row : store.rows) {
      if (row.id == group_id) row.child_count = static_cast<std::int32_t>(children.size());
    }
    regroup_rip_outputs(service);
    // The sorts inside add_rip_output ran before the sheet numbers, child ids and regrouping were
    // in place, so the rows are sorted once more before the save.
    sort_rip_output_rows(store.rows);
    if (save_state) save_rip_output_state(service);
    id = group_id;
  }
  service.any_rip_output_sendable = sendable || save_to_folder;
  return id;
}

}  // namespace ryn::gui::runtime
