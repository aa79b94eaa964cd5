#include "rip/pipeline/print_file_temp_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/file_ops.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "rip/pipeline/print_file_temp_name.h"

namespace fs = std::filesystem;

namespace ryn {
namespace {

std::mutex journal_mutex;
std::string journal_file;  // guarded by journal_mutex
std::atomic<bool> journal_warned{false};

void warn_journal_once(const std::string& journal, const std::string& reason) {
  if (journal_warned.exchange(true)) return;
  Logger::instance().log(LogLevel::WARN, "Temporary printer files cannot be recorded in ", journal,
                         " (", reason,
                         "): one that a killed RIP leaves outside the ready-outputs folder is "
                         "removed only by the next RIP into its folder.");
}

// Every change of a journal: the process's mutex, then the flock of "<journal>.lock" for another
// process on the same folder. Without a lock file the mutex alone orders this process's changes.
class JournalLock {
 public:
  explicit JournalLock(const std::string& journal) : hold_(journal_mutex) {
    std::string refused;
    fd_ = open_stored_file(journal + ".lock", StoredFileAccess::write, refused);
    if (!refused.empty()) warn_journal_once(journal, "its lock file " + journal + ".lock: " + refused);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~JournalLock() {
    if (fd_ >= 0) ::close(fd_);  // drops the flock
  }
  JournalLock(const JournalLock&) = delete;
  JournalLock& operator=(const JournalLock&) = delete;

 private:
  std::unique_lock<std::mutex> hold_;
  int fd_ = -1;
};

// A line the writer could have made: an absolute path to a temporary-name file.
bool is_journal_line(const std::string& line) {
  if (line.empty() || line.front() != '/' || line.find('\0') != std::string::npos) return false;
  return print_file_temp_owner(fs::path(line).filename().string()) != 0;
}

// A journal holds a line for each temporary being written; far more than a machine writes at once.
constexpr std::uint64_t kJournalCap = 16ull << 20;

// The whole lines of the journal; a missing file has none, a cut last line is left out. What
// cannot be read as the journal (a FIFO, a folder, a file past its cap) is set aside, said once,
// and the journal starts anew: its temporaries are then removed only as before.
std::vector<std::string> read_journal_lines(const std::string& journal) {
  std::vector<std::string> lines;
  std::string text;
  const JsonReadResult read = read_text_file_capped(journal, kJournalCap, text, FileNames::at_its_name);
  if (read.status == JsonReadStatus::not_found) return lines;
  if (read.status != JsonReadStatus::ok) {
    const StoredFileKeeping aside = set_aside_stored_file(journal);
    if (aside.moved) {
      Logger::instance().log(LogLevel::WARN, "The journal of unfinished temporary printer files could not be read (",
                             read.message, "); it was set aside as ", aside.copy, " and the journal starts anew.");
    } else {
      warn_journal_once(journal, read.message);
    }
    return lines;
  }
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    std::string line = text.substr(start, end - start);
    if (is_journal_line(line)) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The journal holding `lines` (none: no file). The reason of a failure; empty on success.
std::string write_journal_lines(const std::string& journal, const std::vector<std::string>& lines,
                        bool durable) {
  if (lines.empty()) {
    if (::unlink(journal.c_str()) == 0 || errno == ENOENT) return {};
    return "cannot remove it: " + std::system_category().message(errno);
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  FileWriteOptions options;  // the configuration folder is there, or nothing is journalled
  options.flush_parent_directory = durable;
  const FileOpResult written = atomic_write_file(journal, text, options);
  return written.ok ? std::string() : written.message;
}

std::string current_journal() {
  std::lock_guard<std::mutex> lock(journal_mutex);
  return journal_file;
}

enum class JournalVerdict { keep, drop };

// What a sweep does with one line of an ended process (or what it finds is not one).
JournalVerdict sweep_journal_line(const std::string& line, PrintFileTempJournalSweep& result) {
  const fs::path path(line);
  const long owner = print_file_temp_owner(path.filename().string());
  if (owner == 0) return JournalVerdict::drop;
  if (owner == static_cast<long>(::getpid()) || process_is_alive(owner)) return JournalVerdict::keep;
  struct stat state {};
  if (::lstat(line.c_str(), &state) != 0) {
    const int err = errno;
    if (err != ENOENT && err != ENOTDIR) return JournalVerdict::keep;  // cannot be looked at now
    // Gone from a folder that is there; a folder that is not (a drive or share that is away)
    // may come back with the file.
    struct stat folder {};
    const std::string parent = path.parent_path().string();
    return ::stat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) ? JournalVerdict::drop
                                                                          : JournalVerdict::keep;
  }
  if (!S_ISREG(state.st_mode)) return JournalVerdict::drop;  // a link or a folder now: not ours to touch
  if (::unlink(line.c_str()) != 0) return errno == ENOENT ? JournalVerdict::drop : JournalVerdict::keep;
  ++result.removed;
  result.bytes += static_cast<std::uint64_t>(state.st_size);
  result.folders.insert(path.parent_path());
  Logger::instance().log(LogCategory::diagnostics, LogLevel::INFO,
                         "Removed the temporary printer file of an unfinished RIP: ", line);
  return JournalVerdict::drop;
}

}  // namespace

void set_print_file_temp_journal(const std::string& journal_path) {
  std::lock_guard<std::mutex> lock(journal_mutex);
  journal_file = journal_path;
  journal_warned = false;
}

std::string print_file_temp_journal() { return current_journal(); }

std::string journal_print_file_temp(const std::string& temp_path) {
  const std::string journal = current_journal();
  if (journal.empty() || temp_path.empty()) return {};
  try {
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(temp_path), ec);
    if (ec) {
      warn_journal_once(journal, "the temporary's full path is not known: " + ec.message());
      return {};
    }
    const std::string line = absolute.lexically_normal().string();
    if (line.find('\n') != std::string::npos || !is_journal_line(line)) {
      warn_journal_once(journal, "a path holds a line feed: " + line);
      return {};
    }
    const JournalLock lock(journal);
    std::vector<std::string> lines = read_journal_lines(journal);
    lines.push_back(line);
    const std::string failure = write_journal_lines(journal, lines, true);
    if (!failure.empty()) {
      warn_journal_once(journal, failure);
      return {};
    }
    return line;
  } catch (const std::exception& error) {
    warn_journal_once(journal, error.what());
    return {};
  }
}

void forget_print_file_temp(const std::string& journalled) {
  if (journalled.empty()) return;
  const std::string journal = current_journal();
  if (journal.empty()) return;
  try {
    const JournalLock lock(journal);
    std::vector<std::string> lines = read_journal_lines(journal);
    const std::size_t before = lines.size();
    std::erase(lines, journalled);
    if (lines.size() == before) return;
    // Not flushed: a line that comes back after a power cut names a file that is gone.
    const std::string failure = write_journal_lines(journal, lines, false);
    if (!failure.empty()) warn_journal_once(journal, failure);
  } catch (const std::exception& error) {
    warn_journal_once(journal, error.what());
  }
}

PrintFileTempJournalSweep sweep_print_file_temp_journal(const std::string& journal_path) {
  PrintFileTempJournalSweep result;
  if (journal_path.empty()) return result;
  try {
    std::vector<std::string> seen;
    {
      const JournalLock lock(journal_path);
      seen = read_journal_lines(journal_path);
    }
    // The files are looked at without the lock: a folder on a slow or lost share must not hold
    // up a RIP that journals its temporary meanwhile.
    std::vector<std::string> dealt_with;
    for (const std::string& line : seen) {
      if (sweep_journal_line(line, result) == JournalVerdict::drop) dealt_with.push_back(line);
    }
    if (dealt_with.empty()) return result;
    const JournalLock lock(journal_path);
    std::vector<std::string> lines = read_journal_lines(journal_path);
    std::erase_if(lines, [&dealt_with](const std::string& line) {
      return std::find(dealt_with.begin(), dealt_with.end(), line) != dealt_with.end();
    });
    (void)write_journal_lines(journal_path, lines, true);  // lines left in are dealt with next time
  } catch (const std::exception&) {
    // What cannot be looked at or removed stays for the next start.
  }
  return result;
}

}  // namespace ryn
