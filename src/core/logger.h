#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ryn {

enum class LogLevel : std::int32_t { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3 };

enum class LogCategory : std::uint64_t { general = 0, diagnostics = 1, updater = 3 };

// 1 "diagnostics", 3 "updater", anything else "general".
const char* log_category_name(LogCategory category);
// Five characters: "DEBUG", "INFO ", "WARN ", "ERROR", otherwise "?????".
const char* log_level_text(LogLevel level);

using LogSink = std::function<void(LogLevel, const std::string&)>;

// Local time of the current second, "%H:%M:%S".
std::string format_log_time();
// Local date of the current second, "%Y%m%d".
std::string format_log_date();

// The process-wide logger. Lines: "HH:MM:SS [LEVEL] message" or, with a category,
// "HH:MM:SS [LEVEL] [category] message". Lines go to the in-memory ring, to the daily log file
// (once set_log_file succeeded) and to the registered sinks or, when none is registered, to
// standard output.
class Logger {
 public:
  static constexpr std::size_t kMaxRecentLineBytes = 65536;
  static constexpr std::size_t kMaxRecentLines = 5000;
  static constexpr std::uint64_t kMaxRecentBytes = 4194304;
  static constexpr std::uint64_t kRotateThresholdBytes = 52428800;
  static constexpr int kRotatedCopies = 5;

  static Logger& instance();

  // Tests may make their own loggers; the program uses instance().
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Lines below this level are dropped before anything is formatted. Default INFO.
  std::atomic<LogLevel> min_level{LogLevel::INFO};

  template <class... Parts>
  void log(LogLevel level, const Parts&... parts) {
    if (!passes(0, level)) return;
    std::ostringstream out;
    begin_line(out, level, nullptr);
    ((out << parts), ...);
    write(LogCategory::general, level, out.str());
  }

  template <class... Parts>
  void log(LogCategory category, LogLevel level, const Parts&... parts) {
    const auto value = static_cast<std::uint64_t>(category);
    if (!passes(value < 4 ? static_cast<std::size_t>(value) : 0, level)) return;
    std::ostringstream out;
    begin_line(out, level, log_category_name(category));
    ((out << parts), ...);
    write(category, level, out.str());
  }

  template <class... Parts> static void error(const Parts&... parts) { instance().log(LogLevel::ERROR, parts...); }
  template <class... Parts> static void warn(const Parts&... parts) { instance().log(LogLevel::WARN, parts...); }
  template <class... Parts> static void info(const Parts&... parts) { instance().log(LogLevel::INFO, parts...); }
  template <class... Parts> static void debug(const Parts&... parts) { instance().log(LogLevel::DEBUG, parts...); }

  // True when a line of this level and category would be written (to skip costly arguments).
  bool enabled(LogCategory category, LogLevel level) const;

  // Delivers one finished line: ring and file, then sinks or standard output.
  void write(LogCategory category, LogLevel level, const std::string& line);

  // Registers a sink; returns its id (from 1, never reused), 0 for an empty callable.
  std::uint64_t add_sink(LogSink sink);
  // Removes the sink with that id; 0 or an unknown id changes nothing.
  void remove_sink(std::uint64_t id);

  // File sink. Opens <folder>/<base>_YYYYMMDD.log (base sanitised, "qelvo" when empty),
  // rotating a file of 50 MiB or more to .1 ... .5 first. True when a file is open afterwards.
  bool set_log_file(const std::string& folder, const std::string& base_name);
  // Remembers the line and queues it for the file. A line with flush (WARN, ERROR, the
  // diagnostics category) is written at once with every line before it; the others wait for
  // flush_file (the program's heartbeat hands it to a writer thread), or for more than
  // kMaxPendingFileBytes to wait. The file is written under a lock of its own: a line logged
  // while another thread writes the file never waits for that write.
  void write_to_file(const std::string& line, bool flush);
  static constexpr std::size_t kMaxPendingFileBytes = 1048576;
  // Last max_lines remembered lines, oldest first; all of them for 0 or a larger count.
  std::vector<std::string> recent_lines(std::size_t max_lines) const;
  std::string current_log_path() const;
  void flush_file();
  void flush();

  std::array<LogLevel, 4> category_thresholds() const;
  void set_category_thresholds(const std::array<LogLevel, 4>& thresholds);

  // Replaces the clock used for line times and file dates (tests of the day switch).
  // Must be set before other threads log; an empty function restores the system clock.
  void set_time_source_for_testing(std::function<std::int64_t()> unix_seconds);

 private:
  bool passes(std::size_t threshold_index, LogLevel level) const {
    const auto v = static_cast<std::int32_t>(level);
    return v >= static_cast<std::int32_t>(min_level.load(std::memory_order_relaxed)) &&
           v >= static_cast<std::int32_t>(
                    category_thresholds_[threshold_index].load(std::memory_order_relaxed));
  }
  void begin_line(std::ostringstream& out, LogLevel level, const char* category_name) const;
  // These three with io_mutex_ held.
  bool open_log_file(const std::string& folder, const std::string& base, const std::string& date);
  void write_pending_lines();
  void close_log_file();
  // write_pending_lines under io_mutex_; returns what the opens had to say (open_notice_).
  std::string write_out();
  void remember_recent_line(const std::string& line);
  std::string now_time_text() const;
  std::string now_date_text() const;

  std::array<std::atomic<LogLevel>, 4> category_thresholds_{};
  mutable std::mutex sinks_mutex_;
  std::mutex console_mutex_;
  // file_mutex_: the ring, the lines waiting for the file, the folder, the base and the path.
  // io_mutex_ (taken before file_mutex_, never while holding it): the stream and its date.
  mutable std::mutex file_mutex_;
  std::mutex io_mutex_;
  struct PendingLines {
    std::string date;  // the day the lines were logged: the file they go to
    std::string text;
  };
  std::vector<PendingLines> pending_;
  std::size_t pending_bytes_ = 0;
  std::uint64_t next_sink_id_ = 1;
  std::vector<std::pair<std::uint64_t, LogSink>> sinks_;
  // The day's file (core/json_file_io.h's open_stored_file: never through a link at its name,
  // never a FIFO, another name of it never written); -1 while none is open.
  int log_fd_ = -1;
  // What the last open had to say (a name set aside, a file that cannot be written), said once
  // as a line of the log when the lock is let go; the last refusal, not said again.
  std::string open_notice_;
  std::string last_refusal_;
  std::string log_folder_;
  std::string base_name_;
  std::string open_file_date_;
  std::string current_path_;
  std::deque<std::string> recent_ring_;
  std::uint64_t recent_bytes_ = 0;
  std::function<std::int64_t()> time_source_;
};

// Sets the category thresholds from QELVO_LOG_FILTER or else QELVO_LOG_CATEGORIES.
// True when a filter was applied; a bad entry discards the whole filter (all DEBUG).
bool configure_log_filter(Logger& logger);
// Entries "category=level" or "category:level" ("*" for all), separated by ',' or ';'.
bool apply_log_filter_spec(Logger& logger, std::string_view spec);
bool parse_log_level(std::string_view token, LogLevel& level);
bool parse_log_category(std::string_view token, LogCategory& category);

// Removes a sink when it goes out of scope (also on an exception).
class ScopedLogSink {
 public:
  ScopedLogSink(Logger& logger, LogSink sink) : logger_(&logger), id_(logger.add_sink(std::move(sink))) {}
  ~ScopedLogSink() { logger_->remove_sink(id_); }
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;
  std::uint64_t id() const { return id_; }

 private:
  Logger* logger_;
  std::uint64_t id_;
};

}  // namespace ryn
