/*
 * Works in two halves that share one RipWorkSweep. The GUI thread fills it from the service's
 * restored records and a listing of the ready-outputs folder, and the removal then works from it
 * without looking at the service again. Both halves ask the same question of a folder,
 * removed_whole, so the jobs named to the operator come from the folders chosen for removal. The
 * two functions that drop unused pending-job folders stand apart: they use no plan and look at the
 * disc as it is when called.
 */
#include "runtime/jobs/rip_work_sweep.h"

#include <algorithm>
#include <future>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "rip/pipeline/print_file_temp_journal.h"
#include "rip/pipeline/print_file_temp_name.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_exit_words.h"
#include "runtime/core/rip_job_note.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/core/runtime_records.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/jobs/rip_exit_notes.h"
#include "runtime/jobs/rip_job_output_journal.h"
#include "runtime/jobs/rip_output_preview_store.h"
#include "runtime/jobs/rip_output_state.h"

namespace fs = std::filesystem;

namespace ryn::gui::runtime {
namespace {

constexpr std::string_view kJournalName = "unfinished_print_files.txt";

// The form in which paths are compared here: the owned sets and every lookup in them must both go
// through it, or an owned file looks unowned. It works on the text alone, so "/r/ready/x/../a.prt"
// becomes "/r/ready/a.prt" but links are not resolved. When no absolute path can be made, the path
// is normalized as given.
fs::path normal_absolute(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

bool is_pending_job_folder(const fs::path& folder) {
  return path_utf8(folder.filename()).rfind(kPendingJobFolderPrefix, 0) == 0;
}

// What a file, or a folder that is itself no link, holds: the bytes of its regular files and how
// many of them are temporary printer files.
struct Contents {
  std::uint64_t bytes = 0;
  std::size_t temporaries = 0;
};

// Taken before a removal, as nothing can be measured after it. The totals are for the log line
// only, so an error just makes them smaller: a size that cannot be read adds no bytes, and a
// failed step of the walk ends it with the sum so far. A link counts as nothing, since
// symlink_status does not follow it.
Contents contents_of(const fs::path& path) {
  Contents contents;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return contents;
  if (fs::is_regular_file(status)) {
    const std::uintmax_t size = fs::file_size(path, ec);
    contents.bytes = ec ? 0 : size;
    contents.temporaries = is_print_file_temp_name(path_utf8(path.filename())) ? 1 : 0;
    return contents;
  }
  if (!fs::is_directory(status)) return contents;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || !it->is_regular_file(entry_ec)) continue;
    const std::uintmax_t size = it->file_size(entry_ec);
    if (!entry_ec) contents.bytes += size;
    if (is_print_file_temp_name(path_utf8(it->path().filename()))) ++contents.temporaries;
  }
  return contents;
}

// Whether the sweep removes `folder` (normal, absolute) with everything in it: no store names
// it, and every store was read whole.
bool removed_whole(const RipWorkSweep& sweep, const fs::path& folder) {
  // The first two conditions hold for both kinds of folder; left_outputs_kept spares only the
  // output folders. With it set and neither folder owned, "ripout_3" stays while a folder with the
  // pending-job prefix goes.
  return sweep.pending_folders_known && sweep.owned_folders.count(folder) == 0 &&
         (is_pending_job_folder(folder) || !sweep.left_outputs_kept);
}

// The temporary printer files directly in `folder` that nothing owns.
void remove_temporaries_in(const fs::path& folder, const RipWorkSweep& sweep,
                           RipWorkSweepResult& result) {
  std::error_code ec;
  // Collected first and removed after the listing, because whether an iterator shows entries
  // removed during its walk is unspecified.
  std::vector<fs::path> temporaries;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (!is_print_file_temp_name(path_utf8(it->path().filename()))) continue;
    if (sweep.owned_files.count(normal_absolute(it->path())) != 0) continue;
    temporaries.push_back(it->path());
  }
  for (const fs::path& temporary : temporaries) {
    const Contents contents = contents_of(temporary);
    std::error_code remove_ec;
    // False without an error when the file is already gone, so only what this call removed is
    // counted.
    if (fs::remove(temporary, remove_ec)) {
      ++result.temporaries;
      result.bytes += contents.bytes;
    }
  }
}

}  // namespace

RipWorkSweep plan_rip_work_sweep(const ProductQtRuntimeService& service) {
  RipWorkSweep sweep;
  const AppPathResult journal = config_file_path(product_app_dir_name(), kJournalName);
  if (journal.ok) sweep.journal = utf8_path(journal.path);
  try {
    sweep.ready = normal_absolute(ready_rip_outputs_dir());
  } catch (const std::exception&) {
    // Here `folders` is still empty and pending_folders_known false, so the journal is all that is
    // left for the removal to work on.
    return sweep;  // no ready-outputs folder: nothing to look at
  }
  // Naming one file protects its whole folder: "ripout_3/a.prt" puts both the file and "ripout_3"
  // in the owned sets, and removed_whole then refuses the folder whatever else lies in it.
  const auto own = [&sweep](const std::string& path) {
    if (path.empty()) return;
    const fs::path file = normal_absolute(utf8_path(path));
    sweep.owned_files.insert(file);
    sweep.owned_folders.insert(file.parent_path());
  };
  for (const auto& [id, record] : service.rip_outputs.records) {
    for (const std::string& path : record.output_paths) own(path);
    // Its own folder, which holds its preview store even where its files lie elsewhere.
    sweep.owned_folders.insert(sweep.ready / utf8_path(sanitize_output_name_component(id)));
  }
  for (const DirectPrintQueueItem& item : service.direct_print_queue) own(item.output_path);
  for (const std::string& path : service.rip_outputs.refused_files) own(path);
  const std::string stores[] = {path_utf8(rip_output_state_path()),
                                path_utf8(direct_print_queue_path())};
  // One store not read whole is enough to keep every folder, pending-job folders included, since
  // any of them might be named in the part that was lost.
  sweep.pending_folders_known = true;
  for (const std::string& store : stores) {
    if (service.stored_files_not_whole.count(store) != 0) sweep.pending_folders_known = false;
  }
  const std::string set_aside = std::string(kRipOutputStateFileName) + ".unreadable-";
  std::error_code ec;
  for (fs::directory_iterator it(sweep.ready, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) sweep.folders.push_back(it->path());
    if (path_utf8(it->path().filename()).rfind(set_aside, 0) == 0) sweep.left_outputs_kept = true;
  }
  // A directory listing comes in no defined order.
  std::sort(sweep.folders.begin(), sweep.folders.end());  // the jobs named in the folders' order
  // Only the folders a kill left are read: a few at most, each note a few hundred bytes.
  for (const fs::path& folder : sweep.folders) {
    // The notes are read now because the removal deletes them along with their folders.
    if (!removed_whole(sweep, normal_absolute(folder))) continue;
    if (std::optional<RipJobNote> note = read_rip_job_note(folder)) sweep.unfinished_jobs.push_back(std::move(*note));
  }
  return sweep;
}

RipWorkSweepResult run_rip_work_sweep(const RipWorkSweep& sweep) {
  RipWorkSweepResult result;
  // The journal first: a journalled temporary in a pending-job folder that goes below would
  // otherwise look like one on a drive that is away, and its line would stay.
  if (!sweep.journal.empty()) {
    const ryn::PrintFileTempJournalSweep journalled =
        ryn::sweep_print_file_temp_journal(path_utf8(sweep.journal));
    result.temporaries += journalled.removed;
    result.bytes += journalled.bytes;
    for (const fs::path& folder : journalled.folders) {
      // With "/r/ready" as the ready folder, "/r/ready/ripout_3" gives "ripout_3" and is inside,
      // while "/home/art" gives "../../home/art" and counts as another folder. So does a path that
      // has no relative form at all.
      const fs::path inside = normal_absolute(folder).lexically_relative(sweep.ready);
      if (sweep.ready.empty() || inside.empty() || *inside.begin() == "..") ++result.other_folders;
    }
  }
  for (const fs::path& listed : sweep.folders) {
    // Inside the loop, so that an exception over one folder does not keep the later ones from
    // being handled.
    try {
      const fs::path folder = normal_absolute(listed);
      const bool pending = is_pending_job_folder(folder);
      if (removed_whole(sweep, folder)) {
        const Contents contents = contents_of(folder);
        std::error_code ec;
        // remove_all can fail part way; the folder and its contents are then left out of the
        // totals, even if some files have gone.
        if (fs::remove_all(folder, ec) != static_cast<std::uintmax_t>(-1) && !ec) {
          ++result.job_folders;
          result.temporaries += contents.temporaries;
          result.bytes += contents.bytes;
        }
        continue;
      }
      // Before the check for an unused folder: a pending-job folder that held only temporaries can
      // be empty after this and go too.
      remove_temporaries_in(folder, sweep, result);
      if (pending && remove_job_folder_if_unused(folder)) ++result.job_folders;
    } catch (const std::exception&) {
      // What cannot be looked at or removed stays; the next start tries again.
    }
  }
  return result;
}

std::string rip_work_sweep_line(const RipWorkSweepResult& result, const fs::path& ready,
                                const std::vector<std::string>& jobs) {
  // Folders counted in other_folders do not by themselves make a line; something must have been
  // removed.
  if (result.temporaries == 0 && result.job_folders == 0) return {};
  const std::string others =
      result.other_folders == 0
          ? std::string()
          : " and in " + std::to_string(result.other_folders) + " other folder(s)";
  // A clean end leaves none of it (remove_unused_rip_job_folders): what is here, an end that
  // never came left.
  return "[INFO] Removed what unfinished RIPs left in " + path_utf8(ready) + others +
         " when QELVO was killed or crashed during them: " +
         std::to_string(result.temporaries) + " temporary printer file(s) and " +
         std::to_string(result.job_folders) + " unfinished job folder(s), " +
         format_megabytes_text(result.bytes) +
         (jobs.empty() ? std::string() : (jobs.size() == 1 ? ", of the RIP of " : ", of the RIPs of ") +
                                             listed_titles(jobs)) +
         ".";
}

std::size_t remove_unused_rip_job_folders() {
  fs::path ready;
  try {
    ready = ready_rip_outputs_dir();
  } catch (const std::exception&) {
    return 0;
  }
  std::size_t removed = 0;
  std::error_code ec;
  std::vector<fs::path> empty;
  for (fs::directory_iterator it(ready, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec) || !is_pending_job_folder(it->path())) continue;
    if (job_folder_unused(it->path())) empty.push_back(it->path());
  }
  for (const fs::path& folder : empty) {
    // Looked at again at the moment of removal, and counted only if it went.
    if (remove_job_folder_if_unused(folder)) ++removed;
  }
  return removed;
}

void remove_unused_rip_job_folders(const std::vector<RuntimeRipJobRequest>& refused) {
  fs::path ready;
  try {
    ready = normal_absolute(ready_rip_outputs_dir());
  } catch (const std::exception&) {
    return;
  }
  for (const RuntimeRipJobRequest& request : refused) {
    // Only a job's own folder, and only while empty: a RIP to Folder names the operator's folder,
    // whose files (an earlier RIP's printer file of the same name) are never touched.
    for (const std::string* path : {&request.output_path, &request.output_base_path}) {
      if (path->empty()) continue;
      // A single-file job writes to output_path and a sheet job builds its names from
      // output_base_path, so both are tried. For "<ready>/<folder>/shirts.prt" this is
      // "<ready>/<folder>", whose parent must be exactly the ready folder.
      const fs::path folder = normal_absolute(utf8_path(*path)).parent_path();
      if (folder.parent_path() != ready || !is_pending_job_folder(folder)) continue;
      (void)remove_job_folder_if_unused(folder);
    }
  }
}

void start_rip_work_sweep(ProductQtRuntimeService& service) {
  RipWorkSweep sweep = plan_rip_work_sweep(service);
  // Both journals are set before the early return below, so this session's RIPs have them even
  // when there is nothing to sweep. The plan comes first, so it lists the folder as it was at the
  // start.
  ryn::set_print_file_temp_journal(path_utf8(sweep.journal));
  set_rip_job_output_journal(default_rip_job_output_journal_path());
  std::error_code ec;
  const bool journalled = !sweep.journal.empty() && fs::exists(sweep.journal, ec);
  if (sweep.folders.empty() && !journalled) return;
  report_rips_cut_off(service, sweep.unfinished_jobs);
  std::vector<std::string> jobs;
  // Copied out here because the sweep is moved into the task below.
  for (const RipJobNote& note : sweep.unfinished_jobs) jobs.push_back(note.title.empty() ? note.row_id : note.title);
  prune_rip_output_preview_store_tasks(service);
  // The future has to be kept: one from std::async waits in its destructor, so dropping it would
  // hold the GUI thread until the removal ended. The task owns its sweep and job names but refers
  // to the service's runtime_state, which must therefore outlive it.
  service.rip_output_preview_store_tasks.push_back(std::async(
      std::launch::async, [&state = service.runtime_state, sweep = std::move(sweep), jobs = std::move(jobs)] {
        const std::string line = rip_work_sweep_line(run_rip_work_sweep(sweep), sweep.ready, jobs);
        if (!line.empty()) state.append_log_line(line);
      }));
}

}  // namespace ryn::gui::runtime
