/*
 * Forwards engine log lines and level checks to the shared logger by numeric level, so both
 * enumerations must agree.
 */
#include "rip/engine/engine_log.h"

#include "core/logger.h"

namespace ryn::rip_log {

void write(Level level, const std::string& message) {
  Logger::instance().log(static_cast<LogLevel>(static_cast<int>(level)), message);
}

bool enabled(Level level) {
  return Logger::instance().enabled(LogCategory::general, static_cast<LogLevel>(static_cast<int>(level)));
}

}  // namespace ryn::rip_log
