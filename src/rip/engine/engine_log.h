#pragma once

// Log lines of the RIP engine and the mask cache. Every line is built from values streamed in order
// without separators and handed to the process-wide log through one function, so the engine's sources
// never depend on the logger's interface directly.

#include <sstream>
#include <string>

namespace ryn::rip_log {

enum class Level { debug = 0, info = 1, warn = 2, error = 3 };

void write(Level level, const std::string& message);
// False when a line of this level would be dropped (skips the formatting).
bool enabled(Level level);

template <class... Values>
void log(Level level, const Values&... values) {
  if (!enabled(level)) return;
  std::ostringstream out;
  out.imbue(std::locale::classic());
  (out << ... << values);
  write(level, out.str());
}

}  // namespace ryn::rip_log
