#include "settings/job_settings_log.h"

#include <iostream>

namespace ryn::job_settings_log {

void warn(const std::string& line) { std::cerr << "[WARN ] " << line << '\n'; }
void error(const std::string& line) { std::cerr << "[ERROR] " << line << '\n'; }

}  // namespace ryn::job_settings_log
