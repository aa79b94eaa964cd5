#pragma once

// What a RIP that never ended (the program killed or crashed during it) leaves in the
// ready-outputs folder: its temporary printer file ("<name>.ryn_tmp_<pid>_<clock>_<attempt>",
// rip/pipeline/printer_file_io.h), which may be gigabytes, its "pending_job_" folder with the
// sheets it had finished, and the output folder its files had moved to when the kill came
// before the save of the outputs' state that would have held it (its job is ripped again). No
// later run would ever use or remove them, so crashes would fill the disc. At start no job runs
// and no other copy of the program uses the configuration folder, so the start removes them:
// - every temporary printer file in the folders directly inside the ready-outputs folder (a
//   temporary is never an output: outputs are published under their own names);
// - every folder directly inside the ready-outputs folder that is no restored RIP output's own
//   folder and holds no file a restored RIP output or Direct Print queue item names (an output
//   made later never takes the name of a folder that is there: rip_output_registration.h). When
//   a store could not be restored whole (or a newer save of it lies beside it) what it names is
//   not all known: the folders are then left alone, but for their temporaries. While a
//   state.json set aside so lies in the folder, the output folders stay at later starts too:
//   the outputs that left the list with it, whose printer files the start said are kept; only
//   pending-job folders go.
// - every temporary printer file that the journal of unfinished temporaries names
//   (rip/pipeline/print_file_temp_journal.h) whose process has ended: the RIPs to Folder write
//   beside the artwork or in the operator's output folder, which no listing here covers.
// Only what was there when the start looked is touched: the folders of jobs started meanwhile
// have other names, and the journal's lines of this process stay, so the removal runs apart
// from the GUI thread while the program is used.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "runtime/core/rip_job_note.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;
struct RuntimeRipJobRequest;

struct RipWorkSweep {
  std::filesystem::path ready;                   // the ready-outputs folder
  std::vector<std::filesystem::path> folders;    // its sub-folders when the start looked
  std::set<std::filesystem::path> owned_files;   // what the restored stores name (normal form)
  std::set<std::filesystem::path> owned_folders; // the folders holding them, the outputs' own
  bool pending_folders_known = false;            // every store was restored whole
  // A state.json a start could not restore whole lies set aside in the folder: the outputs that
  // left the list with it keep their folders (their printer files are the operator's).
  bool left_outputs_kept = false;
  std::filesystem::path journal;                 // the journal of unfinished temporaries
  // The notes of the folders the sweep removes whole (runtime/core/rip_job_note.h): the jobs
  // whose RIP never ended, in the folders' order; a folder without a note is not among them.
  std::vector<RipJobNote> unfinished_jobs;
};

struct RipWorkSweepResult {
  std::size_t temporaries = 0;     // temporary printer files removed (also within job folders)
  std::size_t job_folders = 0;     // pending-job and unowned output folders removed
  std::uint64_t bytes = 0;         // their size in all
  std::size_t other_folders = 0;   // folders outside the ready-outputs folder they lay in
};

// GUI thread: what the restored stores own, and one listing of the ready-outputs folder.
RipWorkSweep plan_rip_work_sweep(const ProductQtRuntimeService& service);
// Any thread; never throws (what cannot be removed stays).
RipWorkSweepResult run_rip_work_sweep(const RipWorkSweep& sweep);
// "[INFO] Removed what unfinished RIPs left in <folder>[ and in N other folder(s)] when QELVO
// was killed or crashed during them: ..., 20.4 MB[, of the RIPs of <jobs>]." for a sweep that
// removed something, `jobs` the titles of the unfinished jobs it knows; empty otherwise.
std::string rip_work_sweep_line(const RipWorkSweepResult& result, const std::filesystem::path& ready,
                                const std::vector<std::string>& jobs = {});
// The program's clean end, once no RIP runs: the empty "pending_job_" folders directly in the
// ready-outputs folder, made for jobs that never wrote a file (a batch refused after its first
// rows were made ready, jobs the end discarded), so that the next start finds nothing of this
// session's to remove. Returns how many were removed; never throws.
std::size_t remove_unused_rip_job_folders();
// The same for the jobs of a batch that was refused: the pending-job folders made ready for them
// are removed while empty (nothing else: a RIP to Folder's paths lie in the operator's folder).
void remove_unused_rip_job_folders(const std::vector<RuntimeRipJobRequest>& refused);
// Turns the journal of unfinished temporaries on (and that of the hot folder's printer files,
// runtime/jobs/rip_job_output_journal.h), plans the sweep and runs it on a thread of its
// own, held with the service's preview-store writes (awaited when the service goes); its line
// goes to the log panel. The unfinished jobs it knows are said apart, with where their rows are
// (report_rips_cut_off, runtime/jobs/rip_exit_notes.h).
void start_rip_work_sweep(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
