#pragma once

// The journal of the printer files the hot folder's RIP to Folder jobs are to write. A job's
// printer files are published (written whole to a temporary, forced to the disk, renamed into
// place) by its worker, while the hot folder's saved state learns of the finished job only when
// the window thread has taken the completion and a save of its own has reached the disk: a
// process killed between the two would come back with the job still to be ripped, and rip
// sheets a second time whose files lie complete on disk. So before a job's RIP writes anything,
// its worker adds one line to a small file in the configuration folder, forced to the disk: the
// job's row, its output folder and each printer file it is to write there, with the identity
// (device and inode) of what lay at that path then. Each line starts on a line of its own, also
// after a line a kill cut off.
//
// A start reads from it what each unfinished job had finished. A file of the job is complete
// only when it is the job's own whole printer file: a regular file directly inside the job's
// output folder, not the one that lay there before the job (a temporary has another name, and a
// file is renamed into place only whole), whose header is a printer file's and whose size is the
// one its header gives (the writer's own read-back, rip/pipeline/printer_file_readback.h). Any
// other file at a planned path (a text put there after a kill, a path edited to lie elsewhere) is
// refused with why in words, and the job counts as unfinished.
//
// Only the process that owns the configuration folder turns the journal on; without it nothing
// is journalled. A journal that cannot be written never fails a RIP (a warning says so once):
// such a job counts as unfinished at the next start, as before. A damaged or cut journal is read
// for its whole lines; one over kRipJobOutputJournalCap is not read but set aside (renamed beside
// itself, as every store over its cap). A mutex orders every change within the process.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ryn::gui::runtime {

// A line is a few hundred bytes (a nest of hundreds of sheets some tens of kilobytes) and the
// journal holds the lines of one run and of the jobs restored at its start: hundreds of
// thousands of jobs fit.
inline constexpr std::uint64_t kRipJobOutputJournalCap = std::uint64_t{64} << 20;

// Turns the journal on at `journal_path` (UTF-8), or off for an empty path.
void set_rip_job_output_journal(const std::string& journal_path);
std::string rip_job_output_journal();
// The journal's path in the configuration folder (empty when it cannot be resolved).
std::string default_rip_job_output_journal_path();

// Worker thread, before the job writes: adds the job's line, forced to the disk. False when the
// journal is off, `row_id` or `planned` is empty, the planned files do not share one folder, or
// it could not be written. Never throws.
bool journal_rip_job_outputs(const std::string& row_id, const std::vector<std::string>& planned);

// What the journal says of one row's latest job: the files it was to write, the complete ones,
// and the files found where it was to write that are not its printer files.
struct RipJobOutputsOnDisk {
  struct Refused {
    std::string path;
    std::string reason;  // in words: "it is not in the job's output folder, /srv/out"
  };
  std::vector<std::string> planned;
  std::vector<std::string> complete;  // in planned order
  std::vector<Refused> refused;       // in planned order; neither complete nor taken
  bool all_complete() const { return !planned.empty() && complete.size() == planned.size(); }
};

// What a start reads of the journal.
struct RipJobOutputRecord {
  std::map<std::string, RipJobOutputsOnDisk> jobs;  // by row
  // Why the journal was not read, in words ("it is larger than its limit of 64 MiB (70000000
  // bytes)"); empty
  // when it was (or there is none). Its jobs then count as unfinished.
  std::string unread;
  std::string set_aside;  // where the unread journal lies now; empty: it was left as it is
};

// Any thread: the latest job of each of `row_ids` that the journal holds, with its complete
// files as the disk has them now. Rows without a line are left out. Never throws.
RipJobOutputRecord find_rip_job_outputs(const std::string& journal_path,
                                        const std::set<std::string>& row_ids);

// Any thread: keeps the lines of `keep_rows` and those of living processes (this one
// included); every other line goes. Never throws.
void prune_rip_job_output_journal(const std::string& journal_path,
                                  const std::set<std::string>& keep_rows);

// Stands in for the flush of each journalled line to the disk (fdatasync of the journal's open
// descriptor, after the line is written); returns what fdatasync does. Empty: fdatasync again.
void set_rip_job_output_journal_sync_for_testing(std::function<int(int fd)> sync);

}  // namespace ryn::gui::runtime
