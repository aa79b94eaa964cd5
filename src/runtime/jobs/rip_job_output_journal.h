#pragma once

// The journal of the printer files the hot folder's RIP to Folder jobs are to write. A job's
// printer files are published (written whole to a temporary, forced to the disk, renamed into
// place) by its worker, while the hot folder's saved state learns of the finished job only when
// the window thread has taken the completion and a save of its own has reached the disk: a
// process killed between the two would come back with the job still to be ripped, and rip
// sheets a second time whose files lie complete on disk. So before a job's RIP writes anything,
// its worker adds one line to a small file in the configuration folder, forced to the disk: the
// job's row and each printer file it is to write, with the identity (device and inode) of what
// lay at that path then. A start reads from it what each unfinished job had finished: a file of
// the job is complete when a regular file lies at its path that is not the one that lay there
// before the job (a temporary has another name, and a file is renamed into place only whole).
//
// Only the process that owns the configuration folder turns the journal on; without it nothing
// is journalled. A journal that cannot be written never fails a RIP (a warning says so once):
// such a job counts as unfinished at the next start, as before. A damaged or cut journal is read
// for its whole lines. A mutex orders every change within the process.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ryn::gui::runtime {

// Turns the journal on at `journal_path` (UTF-8), or off for an empty path.
void set_rip_job_output_journal(const std::string& journal_path);
std::string rip_job_output_journal();
// The journal's path in the configuration folder (empty when it cannot be resolved).
std::string default_rip_job_output_journal_path();

// Worker thread, before the job writes: adds the job's line, forced to the disk. False when the
// journal is off, `row_id` or `planned` is empty, or it could not be written. Never throws.
bool journal_rip_job_outputs(const std::string& row_id, const std::vector<std::string>& planned);

// What the journal says of one row's latest job: the files it was to write, the complete ones.
struct RipJobOutputsOnDisk {
  std::vector<std::string> planned;
  std::vector<std::string> complete;  // in planned order
  bool all_complete() const { return !planned.empty() && complete.size() == planned.size(); }
};

// Any thread: the latest job of each of `row_ids` that the journal holds, with its complete
// files as the disk has them now. Rows without a line are left out. Never throws.
std::map<std::string, RipJobOutputsOnDisk> find_rip_job_outputs(
    const std::string& journal_path, const std::set<std::string>& row_ids);

// Any thread: keeps the lines of `keep_rows` and those of living processes (this one
// included); every other line goes. Never throws.
void prune_rip_job_output_journal(const std::string& journal_path,
                                  const std::set<std::string>& keep_rows);

}  // namespace ryn::gui::runtime
