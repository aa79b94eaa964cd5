/*
 * Passes each line unchanged to the Logger call of the same level.
 */
#include "settings/job_settings_log.h"

#include "core/logger.h"

namespace ryn::job_settings_log {

void warn(const std::string& line) { Logger::warn(line); }
void error(const std::string& line) { Logger::error(line); }

}  // namespace ryn::job_settings_log
