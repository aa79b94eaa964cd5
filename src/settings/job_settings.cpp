/*
 * Builds the print mode a fresh record starts with, and load results whose lists of reported
 * values the loader fills in afterwards.
 */
#include "settings/job_settings.h"

#include <utility>

namespace ryn {

PrintMode job_settings_default_print_mode() {
  PrintMode mode = hoson_i3200_default_print_mode();
  // With no id kept, the writer can name the default mode of whatever device the record has by
  // then.
  mode.id.clear();
  mode.display_name.clear();
  return mode;
}

JobSettings::JobSettings() : print_mode(job_settings_default_print_mode()) {}

JobSettingsLoadResult make_job_settings_load_result(JobSettingsLoadStatus status, std::string path,
                                                    const JobSettings& settings,
                                                    std::string message,
                                                    JobSettingsLoadSource source) {
  JobSettingsLoadResult result;
  result.status = status;
  result.source = source;
  result.settings = settings;
  result.path = std::move(path);
  result.message = std::move(message);
  return result;
}

}  // namespace ryn
