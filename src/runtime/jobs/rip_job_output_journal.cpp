#include "runtime/jobs/rip_job_output_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/file_ops.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "rip/pipeline/printer_file_format.h"
#include "rip/pipeline/printer_file_readback.h"

namespace ryn::gui::runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJournalName = "rip_job_outputs.txt";

std::mutex journal_mutex;
std::string journal_file;                // guarded by journal_mutex
std::function<int(int)> sync_for_tests;  // guarded by journal_mutex
std::atomic<bool> journal_warned{false};

void warn_once(const std::string& journal, const std::string& reason) {
  if (journal_warned.exchange(true)) return;
  Logger::instance().log(LogLevel::WARN,
                         "The printer files of hot-folder RIP jobs cannot be recorded in ", journal,
                         " (", reason,
                         "): a job whose files were written just before the program was killed is "
                         "ripped again at the next start.");
}

struct FileIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;  // 0: nothing at the path
};

FileIdentity identity_of(const std::string& path) {
  struct stat state {};
  if (::lstat(path.c_str(), &state) != 0) return {};
  return {static_cast<std::uint64_t>(state.st_dev), static_cast<std::uint64_t>(state.st_ino)};
}

std::string errno_words(int error) { return std::system_category().message(error); }

// The absolute, lexically normal form a line holds its paths in.
fs::path normal_path(const std::string& path) {
  return fs::absolute(utf8_path(path)).lexically_normal();
}

struct Line {
  long pid = 0;
  std::string row;
  fs::path folder;
  std::vector<std::pair<std::string, FileIdentity>> files;
  std::string_view text;  // as read, without its line feed
};

bool parse_line(std::string_view text, Line& line) {
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_object()) return false;
  try {
    line.pid = root.at("pid").get<long>();
    line.row = root.at("row").get<std::string>();
    line.folder = utf8_path(root.at("folder").get<std::string>());
    for (const nlohmann::json& file : root.at("files")) {
      FileIdentity before;
      before.dev = file.at("dev").get<std::uint64_t>();
      before.ino = file.at("ino").get<std::uint64_t>();
      line.files.emplace_back(file.at("path").get<std::string>(), before);
    }
  } catch (const std::exception&) {
    return false;
  }
  line.text = text;
  return !line.row.empty() && !line.files.empty();
}

// The journal's text, read whole under its cap. One over the cap is set aside (`record` says
// so), as is done with every store over its cap: no later start reads it again. A missing
// journal is empty; one that cannot be read is left as it is.
std::string read_journal(const std::string& journal, RipJobOutputRecord& record) {
  std::string text;
  const JsonReadResult read = read_text_file_capped(journal, kRipJobOutputJournalCap, text, FileNames::at_its_name);
  if (read.status == JsonReadStatus::ok) return text;
  text.clear();
  if (read.status == JsonReadStatus::not_found) return text;
  if (read.status == JsonReadStatus::too_large) {
    struct stat state {};
    record.unread =
        "it is larger than its limit of " + std::to_string(kRipJobOutputJournalCap >> 20) + " MiB";
    if (::stat(journal.c_str(), &state) == 0) {
      record.unread += " (" + std::to_string(state.st_size) + " bytes)";
    }
    const StoredFileKeeping kept = set_aside_stored_file(journal);
    if (kept.moved) record.set_aside = kept.copy;
  } else {
    record.unread = "it cannot be read: " + read.message;
  }
  Logger::warn(
      "The journal of the hot folder's printer files ", journal, " is not read (", record.unread,
      ")", record.set_aside.empty() ? std::string() : "; it was set aside as " + record.set_aside,
      ".");
  return text;
}

// The row and the process of a line as the journal writes them ({..."pid":N,"row":"R"}, keys in
// order, the row last), read without parsing the line: a journal near its cap holds hundreds of
// thousands of lines, of which a start wants a few. None for a line written otherwise (a row
// with an escape, the members elsewhere), which is then parsed.
struct LineKeys {
  long pid = 0;
  std::string_view row;
};
std::optional<LineKeys> line_keys(std::string_view text) {
  constexpr std::string_view kPid = "\"pid\":";
  constexpr std::string_view kRow = ",\"row\":\"";
  const std::size_t row = text.rfind(kRow);
  if (row == std::string_view::npos || !text.ends_with("\"}")) return std::nullopt;
  const std::string_view value =
      text.substr(row + kRow.size(), text.size() - 2 - row - kRow.size());
  if (value.find_first_of("\"\\") != std::string_view::npos) return std::nullopt;
  const std::size_t pid = text.rfind(kPid, row);
  if (pid == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(pid + kPid.size(), row - pid - kPid.size());
  LineKeys keys{0, value};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), keys.pid);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return keys;
}

// Calls `take` with each whole line of `text` that reads as a line of the journal and that
// `wanted` (called with the line's keys, when they are read without parsing it) does not pass
// over, oldest first; a cut last line and a damaged one are passed over.
template <class Wanted, class Take>
void for_each_line(std::string_view text, Wanted wanted, Take take) {
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos;
       end = text.find('\n', start)) {
    const std::string_view part = text.substr(start, end - start);
    start = end + 1;
    if (const std::optional<LineKeys> keys = line_keys(part); keys && !wanted(*keys)) continue;
    Line line;
    if (parse_line(part, line)) take(std::move(line));
  }
}

// One file of a job's line as the disk has it now: complete (the job's whole printer file),
// missing or not yet replaced (neither), or refused with why.
void look_at_file(const Line& line, const std::string& path, const FileIdentity& before,
                  RipJobOutputsOnDisk& job) {
  const fs::path place = utf8_path(path);
  const fs::path name = place.filename();
  if (!place.is_absolute() || place.lexically_normal() != place ||
      place.parent_path() != line.folder || name.empty() || name == "." || name == "..") {
    job.refused.push_back(
        {path, "it is not in the job's output folder, " + path_utf8(line.folder)});
    return;
  }
  struct stat state {};
  if (::lstat(path.c_str(), &state) != 0) return;  // not written
  if (!S_ISREG(state.st_mode)) {
    job.refused.push_back({path, "it is not a regular file"});
    return;
  }
  if (before.ino != 0 && static_cast<std::uint64_t>(state.st_dev) == before.dev &&
      static_cast<std::uint64_t>(state.st_ino) == before.ino) {
    return;  // what lay there before the job: not replaced yet
  }
  const std::string fault = printer_file_fault(verify_printer_file_header(path));
  if (fault.empty()) {
    job.complete.push_back(path);
  } else {
    job.refused.push_back({path, fault});
  }
}

// Writes all of `text` at the descriptor's end: the reason of a failure, empty on success.
std::string write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "cannot write it: " + errno_words(errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Appends `line` on a line of its own (after the line feed a cut last line lacks) and forces it
// (and a journal just created, its folder entry) to the disk. Called under journal_mutex. The
// reason of a failure; empty on success.
std::string append_durably(const std::string& journal, const std::string& line) {
  struct stat state {};
  const bool created = ::lstat(journal.c_str(), &state) != 0 || !S_ISREG(state.st_mode);
  std::string refused;
  const int fd = open_stored_file(journal, StoredFileAccess::append, refused);
  if (fd < 0) return "cannot open it: " + refused;
  if (!refused.empty()) Logger::warn("The journal of the hot folder's printer files ", journal, ": ", refused, ".");
  std::string reason;
  char last = '\n';
  if (::fstat(fd, &state) == 0 && state.st_size > 0 &&
      ::pread(fd, &last, 1, state.st_size - 1) != 1) {
    reason = "cannot read its end: " + errno_words(errno);
  }
  if (reason.empty()) reason = write_all(fd, last == '\n' ? line : "\n" + line);
  if (reason.empty()) {
    const int synced = sync_for_tests ? sync_for_tests(fd) : ::fdatasync(fd);
    if (synced != 0) reason = "cannot force it to the disk: " + errno_words(errno);
  }
  ::close(fd);
  if (!reason.empty()) return reason;
  if (created) {
    const std::string folder = path_utf8(utf8_path(journal).parent_path());
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
  }
  return {};
}

}  // namespace

void set_rip_job_output_journal(const std::string& journal_path) {
  std::lock_guard<std::mutex> lock(journal_mutex);
  journal_file = journal_path;
}

std::string rip_job_output_journal() {
  std::lock_guard<std::mutex> lock(journal_mutex);
  return journal_file;
}

std::string default_rip_job_output_journal_path() {
  const AppPathResult path = config_file_path(product_app_dir_name(), kJournalName);
  return path.ok ? path.path : std::string();
}

void set_rip_job_output_journal_sync_for_testing(std::function<int(int fd)> sync) {
  std::lock_guard<std::mutex> lock(journal_mutex);
  sync_for_tests = std::move(sync);
}

bool journal_rip_job_outputs(const std::string& row_id, const std::vector<std::string>& planned) {
  if (row_id.empty() || planned.empty()) return false;
  try {
    std::lock_guard<std::mutex> lock(journal_mutex);
    if (journal_file.empty()) return false;
    const fs::path folder = normal_path(planned.front()).parent_path();
    nlohmann::json files = nlohmann::json::array();
    for (const std::string& planned_path : planned) {
      const fs::path place = normal_path(planned_path);
      if (place.parent_path() != folder) {
        warn_once(journal_file, "the printer files of one job lie in more than one folder");
        return false;
      }
      const std::string path = path_utf8(place);
      const FileIdentity before = identity_of(path);
      files.push_back({{"path", path}, {"dev", before.dev}, {"ino", before.ino}});
    }
    const nlohmann::json line = {{"pid", static_cast<long>(::getpid())},
                                 {"row", row_id},
                                 {"folder", path_utf8(folder)},
                                 {"files", files}};
    // Invalid UTF-8 in a path is replaced in the line: such a path is then never found complete.
    const std::string reason = append_durably(
        journal_file, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    if (reason.empty()) return true;
    warn_once(journal_file, reason);
  } catch (const std::exception& error) {
    warn_once(rip_job_output_journal(), error.what());
  }
  return false;
}

RipJobOutputRecord find_rip_job_outputs(const std::string& journal_path,
                                        const std::set<std::string>& row_ids) {
  RipJobOutputRecord record;
  if (journal_path.empty() || row_ids.empty()) return record;
  try {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(journal_mutex);
      text = read_journal(journal_path, record);
    }
    // The latest line of a row names its latest job.
    std::map<std::string, Line> latest;
    for_each_line(
        text, [&](const LineKeys& keys) { return row_ids.count(std::string(keys.row)) != 0; },
        [&](Line line) {
          if (row_ids.count(line.row) != 0) latest.insert_or_assign(line.row, std::move(line));
        });
    for (const auto& [row, line] : latest) {
      RipJobOutputsOnDisk& job = record.jobs[row];
      for (const auto& [path, before] : line.files) {
        job.planned.push_back(path);
        look_at_file(line, path, before, job);
      }
    }
  } catch (const std::exception&) {
    record.jobs.clear();  // what cannot be read says nothing: the jobs count as unfinished
  }
  return record;
}

void prune_rip_job_output_journal(const std::string& journal_path,
                                  const std::set<std::string>& keep_rows) {
  if (journal_path.empty()) return;
  try {
    std::lock_guard<std::mutex> lock(journal_mutex);
    RipJobOutputRecord unread;
    const std::string text = read_journal(journal_path, unread);
    if (!unread.unread.empty()) return;
    std::map<long, bool> alive;  // by process, looked at once
    const auto kept_line = [&](const std::string& row, long pid) {
      if (keep_rows.count(row) != 0 || pid == static_cast<long>(::getpid())) return true;
      const auto [known, added] = alive.try_emplace(pid, false);
      if (added) known->second = ryn::process_is_alive(pid);
      return known->second;
    };
    std::string kept;
    for_each_line(
        text, [&](const LineKeys& keys) { return kept_line(std::string(keys.row), keys.pid); },
        [&](Line line) {
          if (kept_line(line.row, line.pid)) kept.append(line.text).push_back('\n');
        });
    // Every line kept as it was: nothing to write. Damaged lines and a cut last one go with the
    // lines dropped.
    if (kept.size() == text.size()) return;
    if (kept.empty()) {
      ::unlink(journal_path.c_str());
      return;
    }
    FileWriteOptions options;
    options.flush_parent_directory = true;
    (void)atomic_write_file(journal_path, kept, options);
  } catch (const std::exception&) {
    // Kept as it is: the next start prunes it.
  }
}

}  // namespace ryn::gui::runtime
