#pragma once

// Every line the process logs while it lives (as the log file takes them), from any thread.

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/logger.h"

namespace qelvo_test {

class LogLines {
 public:
  LogLines()
      : sink_(ryn::Logger::instance(), [this](ryn::LogLevel, const std::string& line) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(line);
        }) {}
  // The lines that hold `text`.
  std::size_t with(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(),
        [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  ryn::ScopedLogSink sink_;
};

}  // namespace qelvo_test
