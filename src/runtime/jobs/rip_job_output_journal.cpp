#include "runtime/jobs/rip_job_output_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "core/file_ops.h"
#include "core/logger.h"
#include "core/platform_paths.h"

namespace ryn::gui::runtime {
namespace {

constexpr const char* kJournalName = "rip_job_outputs.txt";

std::mutex journal_mutex;
std::string journal_file;  // guarded by journal_mutex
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

// A regular file at the path that is not what lay there before the job: the job's own, renamed
// into place whole.
bool complete_file(const std::string& path, const FileIdentity& before) {
  struct stat state {};
  if (::lstat(path.c_str(), &state) != 0 || !S_ISREG(state.st_mode)) return false;
  return before.ino == 0 || static_cast<std::uint64_t>(state.st_dev) != before.dev ||
         static_cast<std::uint64_t>(state.st_ino) != before.ino;
}

struct Line {
  long pid = 0;
  std::string row;
  std::vector<std::pair<std::string, FileIdentity>> files;
  std::string text;  // as read, without its line feed
};

bool parse_line(const std::string& text, Line& line) {
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_object()) return false;
  try {
    line.pid = root.at("pid").get<long>();
    line.row = root.at("row").get<std::string>();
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

// The whole lines of the journal, oldest first; a missing file has none, a cut last line and a
// damaged one are left out.
std::vector<Line> read_lines(const std::string& journal) {
  std::vector<Line> lines;
  std::ifstream in(journal, std::ios::binary);
  if (!in) return lines;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    Line line;
    if (parse_line(text.substr(start, end - start), line)) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string errno_words(int error) { return std::system_category().message(error); }

// Appends `text` and forces it (and a journal just created, its folder entry) to the disk. The
// reason of a failure; empty on success.
std::string append_durably(const std::string& journal, const std::string& text) {
  struct stat state {};
  const bool created = ::stat(journal.c_str(), &state) != 0;
  const int fd =
      ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "cannot open it: " + errno_words(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      return "cannot write it: " + errno_words(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return "cannot force it to the disk: " + errno_words(error);
  }
  ::close(fd);
  if (created) {
    const std::string folder = std::filesystem::path(journal).parent_path().string();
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

bool journal_rip_job_outputs(const std::string& row_id, const std::vector<std::string>& planned) {
  if (row_id.empty() || planned.empty()) return false;
  try {
    std::lock_guard<std::mutex> lock(journal_mutex);
    if (journal_file.empty()) return false;
    nlohmann::json files = nlohmann::json::array();
    for (const std::string& path : planned) {
      const FileIdentity before = identity_of(path);
      files.push_back({{"path", path}, {"dev", before.dev}, {"ino", before.ino}});
    }
    const nlohmann::json line = {
        {"pid", static_cast<long>(::getpid())}, {"row", row_id}, {"files", files}};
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

std::map<std::string, RipJobOutputsOnDisk> find_rip_job_outputs(
    const std::string& journal_path, const std::set<std::string>& row_ids) {
  std::map<std::string, RipJobOutputsOnDisk> found;
  if (journal_path.empty() || row_ids.empty()) return found;
  try {
    std::vector<Line> lines;
    {
      std::lock_guard<std::mutex> lock(journal_mutex);
      lines = read_lines(journal_path);
    }
    // The latest line of a row names its latest job.
    std::map<std::string, const Line*> latest;
    for (const Line& line : lines) {
      if (row_ids.count(line.row) != 0) latest[line.row] = &line;
    }
    for (const auto& [row, line] : latest) {
      RipJobOutputsOnDisk& job = found[row];
      for (const auto& [path, before] : line->files) {
        job.planned.push_back(path);
        if (complete_file(path, before)) job.complete.push_back(path);
      }
    }
  } catch (const std::exception&) {
    found.clear();  // what cannot be read says nothing: the jobs count as unfinished
  }
  return found;
}

void prune_rip_job_output_journal(const std::string& journal_path,
                                  const std::set<std::string>& keep_rows) {
  if (journal_path.empty()) return;
  try {
    std::lock_guard<std::mutex> lock(journal_mutex);
    const std::vector<Line> lines = read_lines(journal_path);
    std::string kept;
    std::size_t dropped = 0;
    for (const Line& line : lines) {
      if (keep_rows.count(line.row) != 0 || line.pid == static_cast<long>(::getpid()) ||
          ryn::process_is_alive(line.pid)) {
        kept += line.text + "\n";
      } else {
        ++dropped;
      }
    }
    if (dropped == 0) return;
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
