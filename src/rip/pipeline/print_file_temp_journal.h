#pragma once

// The journal of unfinished temporary printer files. A RIP to Folder writes its temporary
// beside the artwork or in the operator's output folder, where no later run looks for it: when
// the process is killed (kill -9, a crash, a power cut) during the write, a temporary of
// gigabytes would stay there for ever. So while a temporary exists its full path is one line of
// a small file in the configuration folder, written durably before the file is created and
// taken out once the file is published or removed. The next start removes each journalled file
// that is still there, still has the temporary-name form and whose process has ended, and
// forgets the lines it has dealt with.
//
// Only the process that owns the configuration folder turns the journal on; without it nothing
// is journalled (the nesting benchmark, tests). A journal that cannot be written never fails or
// slows a RIP: the temporary is then only removed as before, and a warning says so once.
// Lines are whole paths ending in a line feed; a damaged or cut journal is read for its whole
// lines. One lock (a mutex and an flock(2) of "<journal>.lock") orders every change.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace ryn {

// Turns the journal on at `journal_path` (UTF-8), or off for an empty path. A journal that
// cannot be written is warned of once for each path set here.
void set_print_file_temp_journal(const std::string& journal_path);
std::string print_file_temp_journal();

// Adds the temporary's absolute path and returns it as journalled; empty when the journal is off
// or could not be written (the path is then not journalled). Never throws.
std::string journal_print_file_temp(const std::string& temp_path);
// Takes a line that journal_print_file_temp returned out again (the file was published or
// removed). Never throws.
void forget_print_file_temp(const std::string& journalled);

struct PrintFileTempJournalSweep {
  std::size_t removed = 0;                    // leftover temporaries removed
  std::uint64_t bytes = 0;                    // their size in all
  std::set<std::filesystem::path> folders;    // the folders they lay in
};

// Removes what the journal at `journal_path` names of ended processes: a regular file (never a
// link or a folder) with the temporary-name form whose process is gone. The lines of live
// processes (this one included) stay, as does a line whose folder cannot be reached now (a
// drive or share that is gone may come back); every other line dealt with is dropped, and lines
// added while the sweep ran stay. Any thread; never throws.
PrintFileTempJournalSweep sweep_print_file_temp_journal(const std::string& journal_path);

}  // namespace ryn
