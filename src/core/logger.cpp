/*
 * Carries a finished line to the in-memory ring, the daily file and the sinks or standard output.
 * Lines for the file first queue in per-day chunks under file_mutex_; a flush swaps the queue out
 * and writes it under io_mutex_, so slow disk work does not hold up other loggers. Opening a file
 * can leave a notice, which is logged only after io_mutex_ is released, because logging it may
 * flush and take that lock again. Where both locks are needed, io_mutex_ comes first.
 */
#include "core/logger.h"
#include "core/log_text.h"

#include "core/ascii.h"
#include "core/build_identity.h"
#include "core/termination_cleanup.h"
#include "core/json_file_io.h"
#include "core/utf8.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <locale>

namespace ryn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTruncatedSuffix = "... [truncated]";

std::tm local_tm(std::int64_t seconds) {
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(seconds);
  ::localtime_r(&t, &tm);
  return tm;
}

std::string format_tm(std::int64_t seconds, const char* pattern) {
  const std::tm tm = local_tm(seconds);
  char buffer[64];
  // strftime returns 0 when the result does not fit the buffer, which gives an empty string here.
  const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, n);
}

std::int64_t system_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string sanitize_base_name(const std::string& base_name) {
  std::string out = base_name.empty() ? std::string("qelvo") : base_name;
  for (char& c : out) {
    // Path separators become '_', so the base name cannot lead out of the log folder: "a/b 1"
    // turns into "a_b_1".
    const bool keep = is_ascii_alnum(c) || c == '_' || c == '-' || c == '.';
    if (!keep) c = '_';
  }
  return out;
}

// Rotation runs only when a file is opened; every step's failure is ignored on purpose so a
// locked or vanished copy never stops logging. Only the log's own file is rotated: whatever
// else stands at its name (a link, a FIFO) its open sets aside.
void rotate_log_file_if_large(const fs::path& path) {
  std::error_code ec;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) < Logger::kRotateThresholdBytes) {
    return;
  }
  const std::string base = path.string();
  fs::remove(base + "." + std::to_string(Logger::kRotatedCopies), ec);
  // Works from the oldest copy down so that each target name is already free: .5 is removed, .4
  // becomes .5, and so on to .1 becoming .2. Going upwards would overwrite copies not yet moved.
  for (int n = Logger::kRotatedCopies - 1; n >= 1; --n) {
    const fs::path from = base + "." + std::to_string(n);
    if (fs::exists(from, ec)) fs::rename(from, base + "." + std::to_string(n + 1), ec);
  }
  fs::rename(path, base + ".1", ec);
}

}  // namespace

const char* log_category_name(LogCategory category) {
  switch (static_cast<std::uint64_t>(category)) {
    case 1: return "diagnostics";
    case 3: return "updater";
    // Value 2 also reads "general" here, although its threshold is looked up in slot 2, not in
    // slot 0.
    default: return "general";
  }
}

const char* log_level_text(LogLevel level) {
  switch (static_cast<std::int32_t>(level)) {
    case 0: return "DEBUG";
    case 1: return "INFO ";
    case 2: return "WARN ";
    case 3: return "ERROR";
    default: return "?????";
  }
}

std::string format_log_time() { return format_tm(system_seconds(), "%H:%M:%S"); }
std::string format_log_date() { return format_tm(system_seconds(), "%Y%m%d"); }

Logger& Logger::instance() {
  static Logger logger;
  return logger;
}

Logger::Logger() {
  // With DEBUG in every slot, min_level alone decides until a filter is set.
  for (auto& t : category_thresholds_) t.store(LogLevel::DEBUG, std::memory_order_relaxed);
}

Logger::~Logger() {
  std::lock_guard<std::mutex> lock(io_mutex_);
  write_pending_lines();
  close_log_file();
}

std::string Logger::now_time_text() const {
  return format_tm(time_source_ ? time_source_() : system_seconds(), "%H:%M:%S");
}

std::string Logger::now_date_text() const {
  return format_tm(time_source_ ? time_source_() : system_seconds(), "%Y%m%d");
}

void Logger::set_time_source_for_testing(std::function<std::int64_t()> unix_seconds) {
  time_source_ = std::move(unix_seconds);
}

void Logger::begin_line(std::ostringstream& out, LogLevel level, const char* category_name) const {
  // The caller streams its message parts into this same stream, so the classic locale also keeps
  // their numbers free of grouping and local decimal signs.
  out.imbue(std::locale::classic());
  out << now_time_text() << " [" << log_level_text(level);
  if (category_name != nullptr) {
    out << "] [" << category_name << "] ";
  } else {
    out << "] ";
  }
}

bool Logger::enabled(LogCategory category, LogLevel level) const {
  const auto value = static_cast<std::uint64_t>(category);
  // Must choose the slot as the category overload of log() does, or the answer would differ from
  // what is really logged.
  return passes(value < 4 ? static_cast<std::size_t>(value) : 0, level);
}

void Logger::write(LogCategory category, LogLevel level, const std::string& raw_line) {
  // A name with a line break in it stays inside its own line.
  const std::string line = escape_for_log(raw_line);
  const bool flush = static_cast<std::int32_t>(level) >= static_cast<std::int32_t>(LogLevel::WARN) ||
                     category == LogCategory::diagnostics;
  std::vector<LogSink> sinks;
  {
    std::lock_guard<std::mutex> lock(sinks_mutex_);
    sinks.reserve(sinks_.size());
    // The sinks are copied and later called without the lock, so a sink may add or remove sinks
    // without a deadlock. In return, a sink removed meanwhile can still receive this one line.
    for (const auto& entry : sinks_) sinks.push_back(entry.second);
  }
  write_to_file(line, flush);
  if (!sinks.empty()) {
    for (const auto& sink : sinks) sink(level, line);
    return;
  }
  std::lock_guard<std::mutex> lock(console_mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  if (flush) std::fflush(stdout);
}

std::uint64_t Logger::add_sink(LogSink sink) {
  if (!sink) return 0;
  std::lock_guard<std::mutex> lock(sinks_mutex_);
  const std::uint64_t id = next_sink_id_++;
  sinks_.emplace_back(id, std::move(sink));
  return id;
}

void Logger::remove_sink(std::uint64_t id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> lock(sinks_mutex_);
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first == id) {
      sinks_.erase(it);
      return;
    }
  }
}

bool Logger::set_log_file(const std::string& folder, const std::string& base_name) {
  if (folder.empty()) return false;
  flush_file();  // the lines logged so far go to the file they were logged for
  bool opened = false;
  std::string notice;
  {
    std::lock_guard<std::mutex> io(io_mutex_);
    close_log_file();
    open_file_date_.clear();
    // Forgetting the last refusal lets the same problem be reported again for the newly chosen
    // file.
    last_refusal_.clear();
    const std::string base = sanitize_base_name(base_name);
    {
      std::lock_guard<std::mutex> lock(file_mutex_);
      current_path_.clear();
      // The folder is kept even if the open below fails, so later flushes try again.
      log_folder_ = folder;
      base_name_ = base;
    }
    opened = open_log_file(folder, base, now_date_text());
    notice.swap(open_notice_);
  }
  if (!notice.empty()) log(LogCategory::diagnostics, LogLevel::WARN, notice);
  return opened;
}

void Logger::close_log_file() {
  if (log_fd_ >= 0) ::close(log_fd_);
  log_fd_ = -1;
}

namespace {

bool write_whole(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // A signal may interrupt the call before a byte is written; that is retried, and a short write
    // goes on with the rest. On false, the start of the data may already be in the file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool Logger::open_log_file(const std::string& log_folder, const std::string& base_name,
                           const std::string& date) {
  if (log_folder.empty()) return false;
  const auto set_path = [this](std::string path) {
    // The program's own log is where a signal that ends it at once says so.
    if (this == &instance()) {
      const std::int64_t now = time_source_ ? time_source_() : system_seconds();
      set_termination_log_file(path, path.empty() ? 0L : static_cast<long>(local_tm(now).tm_gmtoff));
    }
    std::lock_guard<std::mutex> lock(file_mutex_);
    current_path_ = std::move(path);
  };
  const auto failed = [&] {
    close_log_file();
    set_path({});
    open_file_date_.clear();
    return false;
  };
  try {
    const fs::path folder(log_folder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return false;
    const fs::path path = folder / (base_name + "_" + date + ".log");
    rotate_log_file_if_large(path);
    close_log_file();
    std::string refused;
    log_fd_ = open_stored_file(path.string(), StoredFileAccess::append, refused, 0644);
    // A notice is a WARN line, and logging it flushes and may try the open again. Staying silent
    // on an unchanged refusal is what ends that cycle when the file stays unwritable; an open
    // without a refusal resets the memory.
    if (!refused.empty() && refused != last_refusal_) {
      open_notice_ = "The log file " + path.string() + ": " + refused +
                     (log_fd_ >= 0 ? "; the log goes on in a file of its own there." : "; no log file is written.");
    }
    last_refusal_ = refused;
    if (log_fd_ < 0) return failed();
    open_file_date_ = date;
    set_path(path.string());
    const std::int64_t now = time_source_ ? time_source_() : system_seconds();
    // Written straight to the descriptor, so the banner is not in the ring. Its leading line break
    // separates it from an unfinished last line left by an earlier write.
    const std::string banner = "\n" + format_tm(now, "%Y-%m-%d %H:%M:%S") +
                               " [INFO ] ===== logging started: " + path.string() + " =====\n";
    if (!write_whole(log_fd_, banner.data(), banner.size())) return failed();
    return true;
  } catch (...) {
    return failed();
  }
}

void Logger::remember_recent_line(const std::string& line) {
  // Reports serialise the ring into JSON: invalid bytes become U+FFFD and a long line is cut on
  // a character boundary, so one bad byte can never make a report unwritable.
  std::string copy = is_complete_utf8(line) ? line : repair_utf8(line);
  // The cut comes after the repair, since replacing invalid bytes can lengthen the text. The
  // suffix adds 15 bytes on top of the limit.
  if (copy.size() > kMaxRecentLineBytes) {
    copy.resize(utf8_prefix_length(copy, kMaxRecentLineBytes));
    copy += kTruncatedSuffix;
  }
  recent_bytes_ += copy.size() + 1;
  recent_ring_.push_back(std::move(copy));
  // Each line counts one byte more than its text, and the same amount must be taken off on
  // removal. Lines cut at exactly 65536 bytes cost 65552 each, so 63 of them fit in 4194304. The
  // newest line alone always fits, so the ring is never emptied here.
  while (recent_ring_.size() > kMaxRecentLines || recent_bytes_ > kMaxRecentBytes) {
    recent_bytes_ -= recent_ring_.front().size() + 1;
    recent_ring_.pop_front();
  }
}

void Logger::write_to_file(const std::string& line, bool flush) {
  if (line.empty()) return;
  bool write_now = flush;
  {
    std::lock_guard<std::mutex> lock(file_mutex_);
    remember_recent_line(line);
    // Without a folder, lines live in the ring only; they are not queued for a file chosen later.
    if (log_folder_.empty()) return;
    const std::string today = now_date_text();
    if (pending_.empty() || pending_.back().date != today) pending_.push_back({today, {}});
    pending_.back().text.append(line).push_back('\n');
    pending_bytes_ += line.size() + 1;
    write_now = write_now || pending_bytes_ > kMaxPendingFileBytes;
  }
  // Called after file_mutex_ is released, because the flush locks io_mutex_ and then file_mutex_
  // itself.
  if (write_now) flush_file();
}

void Logger::write_pending_lines() {
  std::vector<PendingLines> lines;
  std::string folder;
  std::string base;
  {
    std::lock_guard<std::mutex> lock(file_mutex_);
    // Swapping keeps the lock short. As io_mutex_ is held from the swap to the last write, batches
    // from two threads reach the file in queue order.
    lines.swap(pending_);
    pending_bytes_ = 0;
    folder = log_folder_;
    base = base_name_;
  }
  for (const PendingLines& chunk : lines) {
    // A chunk from another day switches files here, so lines queued before midnight still go to
    // the old day's file.
    if (log_fd_ < 0 || chunk.date != open_file_date_) open_log_file(folder, base, chunk.date);
    if (log_fd_ < 0) continue;
    // A write that fails (a full disk) closes the file: the next lines open it again.
    if (!write_whole(log_fd_, chunk.text.data(), chunk.text.size())) close_log_file();
  }
}

std::string Logger::write_out() {
  std::lock_guard<std::mutex> io(io_mutex_);
  write_pending_lines();
  std::string notice;
  notice.swap(open_notice_);
  return notice;
}

std::vector<std::string> Logger::recent_lines(std::size_t max_lines) const {
  std::lock_guard<std::mutex> lock(file_mutex_);
  std::size_t n = recent_ring_.size();
  if (max_lines != 0 && max_lines <= n) n = max_lines;
  // With 10 lines remembered and 3 asked for, the copy starts at index 7.
  return std::vector<std::string>(recent_ring_.end() - static_cast<std::ptrdiff_t>(n), recent_ring_.end());
}

std::string Logger::current_log_path() const {
  std::lock_guard<std::mutex> lock(file_mutex_);
  return current_path_;
}

void Logger::flush_file() {
  const std::string notice = write_out();
  if (!notice.empty()) log(LogCategory::diagnostics, LogLevel::WARN, notice);
}

void Logger::flush() {
  flush_file();
  std::lock_guard<std::mutex> lock(console_mutex_);
  std::fflush(stdout);
}

std::array<LogLevel, 4> Logger::category_thresholds() const {
  std::array<LogLevel, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) out[i] = category_thresholds_[i].load(std::memory_order_relaxed);
  return out;
}

void Logger::set_category_thresholds(const std::array<LogLevel, 4>& thresholds) {
  // Each slot is stored on its own, so a thread logging meanwhile may see new values in some slots
  // and old ones in others.
  for (std::size_t i = 0; i < 4; ++i) category_thresholds_[i].store(thresholds[i], std::memory_order_relaxed);
}

}  // namespace ryn
