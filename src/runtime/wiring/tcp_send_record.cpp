/*
 * Keeps a JSON record with one fact per printer file, plus two side files: a single fixed-place
 * note of bytes and an appended list of cancelled paths. At a start, read() loads the record and
 * the cancels into memory, lays the byte note and the cancels over the facts, and returns those
 * whose file is unchanged; keep_only() then prunes. While sending, a file goes through begin(),
 * progress() and end(), tied together by the number begin() hands out, with settle() after a sent
 * one. Each change of a fact rewrites the whole JSON from `facts_`, so the old record has to be
 * loaded first. `mutex_` guards that state; `cancels_mutex_` guards only the descriptor cancels
 * are appended through.
 */
#include "runtime/wiring/tcp_send_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/file_ops.h"
#include "core/file_time.h"
#include "core/json_file_io.h"
#include "core/json_text.h"
#include "core/logger.h"
#include "runtime/core/rip_output_paths.h"

namespace ryn::gui::runtime {
namespace {

using nlohmann::json;

constexpr const char* kFileName = "tcp_sends.json";
constexpr std::uint64_t kReadCap = 64ull * 1024 * 1024;
// "<number> <bytes>\n", each number in 20 digits: every note has the same length and place.
constexpr std::size_t kProgressLength = 42;

// Any word not listed reads as sending, so an entry with an unknown state counts as one whose end
// was not noted.
TcpSendFileState state_of(const std::string& name) {
  if (name == "sent") return TcpSendFileState::sent;
  if (name == "unconfirmed") return TcpSendFileState::unconfirmed;
  if (name == "cut") return TcpSendFileState::cut;
  if (name == "unsent") return TcpSendFileState::unsent;
  return TcpSendFileState::sending;
}

std::string progress_path(const std::string& path) { return path + ".progress"; }
std::string cancels_path(const std::string& path) { return path + ".cancels"; }
// Tested before each read, so the text may pass it by less than one buffer. Notes beyond that
// point are not loaded.
constexpr std::size_t kCancelsReadCap = 16ull * 1024 * 1024;

// A cancel note's line: "<request> <path>\n", the path's backslashes and line ends escaped.
std::string cancel_line(std::uint64_t request, const std::string& path) {
  std::string line = std::to_string(request) + " ";
  for (const char c : path) {
    if (c == '\\') {
      // The backslash needs its own escape: without it, a path holding a real backslash followed
      // by "n" would come back with a line end in it.
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  return line + "\n";
}

// The path of a note's line (without its line end); false for a line of another form.
bool cancel_of_line(const std::string& line, std::uint64_t& request, std::string& path) {
  const std::size_t blank = line.find(' ');
  // The first blank ends the number, so a path may hold blanks itself. Twenty digits are as many
  // as the largest 64-bit number has.
  if (blank == 0 || blank == std::string::npos || blank > 20) return false;
  request = 0;
  for (std::size_t i = 0; i < blank; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    request = request * 10 + static_cast<std::uint64_t>(line[i] - '0');
  }
  path.clear();
  for (std::size_t i = blank + 1; i < line.size(); ++i) {
    if (line[i] != '\\') {
      path += line[i];
    } else if (i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == 'n')) {
      // The increment consumes both characters of the pair. So `a\\n` in the file gives a, one
      // backslash and n, since the second backslash is already used up when the n is reached.
      path += line[++i] == 'n' ? '\n' : '\\';
    } else {
      // A backslash at the end, or before any other character, cannot come from cancel_line, so
      // the whole line is refused rather than half decoded.
      return false;
    }
  }
  return !path.empty();
}

// The number and bytes of the last note; false when there is none (or the file at its name is
// not one the record may read).
bool read_progress(const std::string& path, std::uint64_t& number, std::uint64_t& bytes) {
  std::string refused;
  const int fd = open_stored_file(progress_path(path), StoredFileAccess::read, refused);
  if (fd < 0) {
    if (!refused.empty()) {
      Logger::warn("The TCP/IP send record's progress file ", progress_path(path), " is not read: ", refused, ".");
    }
    return false;
  }
  // One byte more than is read, so the text stays zero-terminated for sscanf.
  char text[kProgressLength + 1] = {};
  const ssize_t n = ::pread(fd, text, kProgressLength, 0);
  ::close(fd);
  // Fewer than 42 bytes is no whole note and counts as none. The conversions are decimal, so the
  // leading zeros do not make the numbers octal. The caller may use the two values only when this
  // is true.
  return n == static_cast<ssize_t>(kProgressLength) &&
         std::sscanf(text, "%20" SCNu64 " %20" SCNu64, &number, &bytes) == 2;
}

// The file as lstat sees it now is the one the fact was written for.
bool is_file_of(const TcpSendFileFact& fact) {
  // lstat does not follow a link, so a link at the path fails the regular-file test even if it
  // leads to the same file. A file renamed into place differs by inode, one rewritten in place by
  // size or modification time.
  struct stat st {};
  return ::lstat(fact.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_dev) == fact.device && static_cast<std::uint64_t>(st.st_ino) == fact.inode &&
         static_cast<std::uint64_t>(st.st_size) == fact.size && unix_ns(st.st_mtim) == fact.modified_ns;
}

}  // namespace

// These words are stored in the record and read back by state_of; the two must change together, or
// entries already on disk turn into sending.
const char* tcp_send_file_state_name(TcpSendFileState state) {
  switch (state) {
    case TcpSendFileState::sent:
      return "sent";
    case TcpSendFileState::unconfirmed:
      return "unconfirmed";
    case TcpSendFileState::cut:
      return "cut";
    case TcpSendFileState::unsent:
      return "unsent";
    case TcpSendFileState::sending:
      break;
  }
  return "sending";
}

// Touches no file: the record is read at first need, and each side file is opened for writing at
// its first use.
TcpSendRecord::TcpSendRecord(std::string path) : path_(std::move(path)) {}

TcpSendRecord::~TcpSendRecord() {
  if (progress_fd_ >= 0) ::close(progress_fd_);
  if (cancels_fd_ >= 0) ::close(cancels_fd_);
}

// An empty result turns the record off: begin() then returns 0 with no failure, and sends go on
// without notes.
std::string TcpSendRecord::default_path() {
  try {
    return (ready_rip_outputs_dir() / kFileName).string();
  } catch (const std::exception&) {
    return {};
  }
}

// The caller holds `mutex_`. One flag serves begin() and end() alike, so only the first failure of
// either is logged; later ones still reach the caller through `failure`.
void TcpSendRecord::warn_locked(const std::string& reason) {
  if (warned_) return;
  warned_ = true;
  Logger::warn("The TCP/IP sends cannot be recorded in ", path_, " (", reason,
               "): a sheet whose send cannot be noted is not sent.");
}

void TcpSendRecord::load_locked() {
  if (loaded_ || path_.empty()) return;
  // Set before the read, so a record that cannot be read is tried, and warned of, once. `facts_`
  // then stays empty.
  loaded_ = true;
  json root;
  const JsonReadResult read = read_json_file(path_, kReadCap, root);
  if (read.status == JsonReadStatus::not_found) return;
  if (read.status != JsonReadStatus::ok || !root.is_object() || !root.contains("files") ||
      !root["files"].is_array()) {
    Logger::warn("The TCP/IP send record ", path_, " is not read (",
                 read.message.empty() ? std::string("it is not a record of sends") : read.message,
                 "): what it noted of earlier sends is not used, and the next note replaces it.");
    return;
  }
  for (const json& entry : root["files"]) {
    // The try stands inside the loop, so a missing key or a string where a number belongs costs
    // that one entry and the rest still load.
    try {
      TcpSendFileFact fact;
      fact.number = entry.at("number").get<std::uint64_t>();
      fact.request = entry.at("request").get<std::uint64_t>();
      fact.output_id = entry.at("output").get<std::string>();
      fact.path = entry.at("path").get<std::string>();
      fact.size = entry.at("size").get<std::uint64_t>();
      fact.device = entry.at("device").get<std::uint64_t>();
      fact.inode = entry.at("inode").get<std::uint64_t>();
      fact.modified_ns = entry.at("modified_ns").get<std::int64_t>();
      fact.auto_send = entry.at("auto_send").get<bool>();
      fact.state = state_of(entry.at("state").get<std::string>());
      fact.bytes = entry.at("bytes").get<std::uint64_t>();
      fact.why = entry.at("why").get<std::string>();
      if (fact.path.empty()) continue;
      // Numbering goes on above the highest one loaded: after entries 3 and 8 the next begin()
      // gets 9, so an old progress note cannot match a new file.
      last_number_ = std::max(last_number_, fact.number);
      // Of two entries for one path the later wins.
      facts_[fact.path] = std::move(fact);
    } catch (const std::exception&) {
      // An entry of another form (one that names no file identity among them) says nothing of
      // its file: it counts as never begun.
    }
  }
}

// The caller holds `mutex_` and has loaded the record; otherwise the facts on disk would be
// replaced by the few in memory.
std::string TcpSendRecord::write_locked(bool force_folder) {
  json files = json::array();
  for (const auto& [path, fact] : facts_) {
    files.push_back({{"number", fact.number},
                     {"request", fact.request},
                     {"output", fact.output_id},
                     {"path", fact.path},
                     {"size", fact.size},
                     {"device", fact.device},
                     {"inode", fact.inode},
                     {"modified_ns", fact.modified_ns},
                     {"auto_send", fact.auto_send},
                     {"state", tcp_send_file_state_name(fact.state)},
                     {"bytes", fact.bytes},
                     {"why", fact.why}});
  }
  FileWriteOptions options;
  options.create_parent_directories = true;
  options.flush_parent_directory = force_folder;
  const FileOpResult written =
      atomic_write_file(path_, json_file_text(json{{"version", 2}, {"files", std::move(files)}}, 1), options);
  if (!written.ok) {
    warn_locked(written.message);
    // An empty string means success to the callers, so a failure without a message is given words
    // here.
    return written.message.empty() ? std::string("it cannot be written") : written.message;
  }
  // A forced write also clears what an earlier unforced one left open, since both notes lie in the
  // same folder; settle() then has nothing to do.
  folder_unsettled_ = !force_folder;
  return {};
}

void TcpSendRecord::settle() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!folder_unsettled_) return;
  // Cleared before the attempt: each unforced note gets one try, and a folder that cannot be
  // opened is passed over silently.
  folder_unsettled_ = false;
  const std::string folder = std::filesystem::path(path_).parent_path().string();
  // A file's new name lives in its folder, so it is the folder's own descriptor that has to be
  // flushed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// A line cut by the end of a write is left out.
void TcpSendRecord::load_cancels_locked() {
  // Fills `cancels_` once. What note_cancels() appends later goes to the file only, so this set
  // shows the notes as they stood at loading.
  if (cancels_loaded_ || path_.empty()) return;
  cancels_loaded_ = true;
  std::string refused;
  const int fd = open_stored_file(cancels_path(path_), StoredFileAccess::read, refused);
  if (fd < 0) {
    if (!refused.empty()) Logger::warn("The TCP/IP send record's cancel notes ", cancels_path(path_), " are not read: ", refused, ".");
    return;
  }
  std::string text;
  char buffer[65536];
  for (ssize_t n; text.size() < kCancelsReadCap && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Only text ended by a line end is taken: "7 /a\n8 /b" yields the note of request 7 and drops
  // the tail.
  for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    std::uint64_t request = 0;
    std::string path;
    // Lines of another form are skipped one by one, and a cancel noted twice is held once.
    if (cancel_of_line(text.substr(begin, end - begin), request, path)) cancels_.emplace(request, std::move(path));
  }
}

void TcpSendRecord::note_cancels(std::uint64_t request, const std::vector<std::string>& paths) {
  if (path_.empty() || paths.empty()) return;
  std::string lines;
  for (const std::string& path : paths) lines += cancel_line(request, path);
  std::lock_guard<std::mutex> lock(cancels_mutex_);
  std::string failure;
  // A failed open leaves -1, so the next cancel tries again.
  if (cancels_fd_ < 0) {
    std::string refused;
    cancels_fd_ = open_stored_file(cancels_path(path_), StoredFileAccess::append, refused);
    if (!refused.empty()) Logger::warn("The TCP/IP send record's cancel notes ", cancels_path(path_), ": ", refused, ".");
    if (cancels_fd_ < 0) failure = refused.empty() ? std::string("it cannot be opened") : refused;
  }
  if (cancels_fd_ >= 0) {
    const off_t end = ::lseek(cancels_fd_, 0, SEEK_END);
    // All the paths go out in one write at the current end, which cannot fall between two calls
    // because the lock is held.
    const ssize_t written = end < 0 ? -1 : ::pwrite(cancels_fd_, lines.data(), lines.size(), end);
    if (written != static_cast<ssize_t>(lines.size())) failure = std::strerror(errno);
  }
  // The exchange runs only when there is a failure, so a good write does not use up the one
  // warning.
  if (!failure.empty() && !std::exchange(cancels_warned_, true)) {
    Logger::warn("The cancel of a TCP/IP send cannot be noted in ", cancels_path(path_), " (", failure,
                 "): a start after QELVO closed before the send stopped may send the file again.");
  }
}

bool TcpSendRecord::cancelled(std::uint64_t request, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Loads nothing itself: false until read() or keep_only() has run. Both parts must match, so a
  // cancel of the same path in another request does not count.
  return cancels_.count({request, path}) != 0;
}

std::map<std::string, TcpSendFileFact> TcpSendRecord::read() {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    load_locked();
    load_cancels_locked();
    std::uint64_t number = 0;
    std::uint64_t bytes = 0;
    // The progress file holds one note for the whole record, so it applies only to the fact with
    // its number. With "5 4096" on disk, fact 5 gets 4096 bytes, while fact 6, begun but without
    // progress yet, keeps 0.
    if (read_progress(path_, number, bytes)) {
      for (auto& [path, fact] : facts_) {
        // begin() stored 0 bytes, so the note simply replaces them. A cut fact has a count of its
        // own and takes the larger: 1000 in the record and 1500 in the note give 1500.
        if (fact.number == number && fact.state == TcpSendFileState::sending) fact.bytes = bytes;
        // A cancel noted before the send stopped: the bytes went on until it did.
        if (fact.number == number && fact.state == TcpSendFileState::cut) fact.bytes = std::max(fact.bytes, bytes);
      }
    }
    // A file the operator cancelled is cancelled whatever came after the note (the send stopped
    // by it, or the program's end before it): never sent again by itself.
    for (auto& [path, fact] : facts_) {
      const bool noted = cancels_.count({fact.request, path}) != 0;
      // Sent and unconfirmed are left alone: every byte had gone, so a cancel no longer changes
      // what the printer may hold.
      const bool unfinished = fact.state == TcpSendFileState::sending || fact.state == TcpSendFileState::cut ||
                              fact.state == TcpSendFileState::unsent;
      if (!noted || !unfinished) continue;
      // Relies on the bytes laid over above: a sending fact with 4096 noted becomes cut, one with
      // 0 becomes unsent.
      fact.state = fact.bytes > 0 ? TcpSendFileState::cut : TcpSendFileState::unsent;
      fact.why = "cancelled";
    }
    // Facts not believed are left out of the result but stay in `facts_` until keep_only() drops
    // them. The changes made above reach the disk with the next write of the record.
    std::map<std::string, TcpSendFileFact> believed;
    for (const auto& [path, fact] : facts_) {
      if (is_file_of(fact)) {
        believed.emplace(path, fact);
      } else {
        Logger::info("The TCP/IP send record's note of ", path,
                     " was written for another file than the one there now (or none): it is not believed.");
      }
    }
    return believed;
  } catch (const std::exception&) {
    return {};
  }
}

void TcpSendRecord::keep_only(const std::set<std::string>& paths) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_.empty()) return;
  try {
    load_locked();
    const std::size_t before = facts_.size();
    std::erase_if(facts_, [&](const auto& entry) { return paths.count(entry.first) == 0 || !is_file_of(entry.second); });
    // Erasing can only shrink the map, so an equal size means nothing went and the write is
    // spared.
    if (facts_.size() != before) (void)write_locked();
    load_cancels_locked();
    const std::size_t cancels_before = cancels_.size();
    // Notes are kept by path alone, whatever request they belong to.
    std::erase_if(cancels_, [&](const auto& note) { return paths.count(note.second) == 0; });
    if (cancels_.size() != cancels_before) {
      std::string text;
      for (const auto& [request, path] : cancels_) text += cancel_line(request, path);
      // Taken while `mutex_` is held. note_cancels() takes only this second lock, so the two
      // cannot block each other for good.
      std::lock_guard<std::mutex> notes(cancels_mutex_);
      if (cancels_fd_ >= 0) {
        ::close(cancels_fd_);
        // The rewrite puts a new file at the name; a descriptor left open would append to the old
        // one, where no start would find the line. At -1, note_cancels() opens the new file.
        cancels_fd_ = -1;
      }
      FileWriteOptions options;
      options.create_parent_directories = true;
      (void)atomic_write_file(cancels_path(path_), text, options);
    }
  } catch (const std::exception&) {
    // Kept as it is: the next start prunes it.
  }
}

// A 0 has two meanings, told apart by `failure`: empty when the record is off or the file is
// missing, filled when the note could not be made.
std::uint64_t TcpSendRecord::begin(TcpSendFileFact fact, std::string& failure) {
  failure.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  if (path_.empty() || fact.path.empty()) return 0;
  try {
    load_locked();
    struct stat st {};
    if (::lstat(fact.path.c_str(), &st) != 0) {
      // Nothing to tie a note to: the send itself fails on the missing file.
      return 0;
    }
    fact.device = static_cast<std::uint64_t>(st.st_dev);
    fact.inode = static_cast<std::uint64_t>(st.st_ino);
    fact.size = static_cast<std::uint64_t>(st.st_size);
    fact.modified_ns = unix_ns(st.st_mtim);
    // Not taken back if the write fails; a gap in the numbers does no harm, while a number used
    // twice would.
    fact.number = ++last_number_;
    fact.state = TcpSendFileState::sending;
    fact.bytes = 0;
    fact.why.clear();
    // Copied out first, because the fact is moved into the map on the way.
    const std::uint64_t number = fact.number;
    const std::string path = fact.path;
    facts_[path] = std::move(fact);
    failure = write_locked();
    if (!failure.empty()) {
      // Removed again, so that a later write does not put on record a file that was never sent.
      facts_.erase(path);
      return 0;
    }
    // Opened once and kept for all later files. If it cannot be opened the send still goes on:
    // progress() does nothing, and only the byte count is lost.
    if (progress_fd_ < 0) {
      std::string refused;
      progress_fd_ = open_stored_file(progress_path(path_), StoredFileAccess::write, refused);
      if (!refused.empty()) {
        Logger::warn("The TCP/IP send record's progress file ", progress_path(path_), ": ", refused, ".");
      }
    }
    return number;
  } catch (const std::exception& error) {
    warn_locked(error.what());
    failure = error.what();
    return 0;
  }
}

void TcpSendRecord::progress(std::uint64_t number, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (number == 0 || progress_fd_ < 0) return;
  char text[kProgressLength + 1];
  // Number 7 with 4096 bytes becomes 20 digits, a blank, 20 digits and a line end, 42 in all. The
  // fixed length lets each note cover the last one fully; the terminating zero has its own place
  // in the buffer and is not written.
  std::snprintf(text, sizeof text, "%020" PRIu64 " %020" PRIu64 "\n", number, bytes);
  (void)!::pwrite(progress_fd_, text, kProgressLength, 0);
}

bool TcpSendRecord::end(std::uint64_t number, TcpSendFileState state, std::uint64_t bytes, const std::string& why,
                        std::string* failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  // 0 is what begin() gives when it noted nothing, so there is no note to end and no failure to
  // report.
  if (number == 0) return true;
  try {
    for (auto& [path, fact] : facts_) {
      if (fact.number != number) continue;
      // Changed in memory before the write: if that fails, the next write that succeeds carries
      // this end too.
      fact.state = state;
      fact.bytes = bytes;
      fact.why = state == TcpSendFileState::cut || state == TcpSendFileState::unsent ? why : std::string();
      // A sent note is followed at once by the connection's normal end: its folder is forced
      // after it (settle), so that nothing slow stands between the two.
      const std::string unwritten = write_locked(state != TcpSendFileState::sent);
      // Emptied on success. It is left untouched when the number is 0 or no fact has it, both of
      // which count as success.
      if (failure != nullptr) *failure = unwritten;
      return unwritten.empty();
    }
    return true;
  } catch (const std::exception& error) {
    warn_locked(error.what());
    if (failure != nullptr) *failure = error.what();
    return false;
  }
}

}  // namespace ryn::gui::runtime
