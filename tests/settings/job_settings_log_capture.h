#pragma once

// Collects the lines the process logger writes while an instance lives.

#include <mutex>
#include <string>
#include <vector>

#include "core/logger.h"

namespace ryn {

class LogCapture {
 public:
  LogCapture()
      : sink_(Logger::instance(), [this](LogLevel level, const std::string& line) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(line);
          levels_.push_back(level);
        }) {}

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // True when a line ends with `text` (lines start with a time and a level tag).
  bool contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_) {
      if (line.size() >= text.size() &&
          line.compare(line.size() - text.size(), text.size(), text) == 0)
        return true;
    }
    return false;
  }

  std::size_t count(LogLevel level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (LogLevel l : levels_) n += l == level ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<LogLevel> levels_;
  ScopedLogSink sink_;
};

}  // namespace ryn
