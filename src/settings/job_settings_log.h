#pragma once

// One place where the job settings code hands finished lines to the process logger, so the
// stores and token readers stay free of logger templates in their headers.

#include <string>

namespace ryn::job_settings_log {

void warn(const std::string& line);
void error(const std::string& line);

}  // namespace ryn::job_settings_log
