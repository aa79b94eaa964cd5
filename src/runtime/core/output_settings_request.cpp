#include "runtime/core/output_settings_request.h"

#include "settings/device_catalog.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace ryn {

OutputSettingsDialogRequest make_output_settings_dialog_request(const RipSettings& settings,
                                                                const JobSettings& job) {
  OutputSettingsDialogRequest request;
  request.output_settings() = settings.output_settings();
  std::string extension = default_output_extension(job.device);
  const std::size_t first = extension.find_first_not_of('.');
  extension = first == std::string::npos ? std::string() : extension.substr(first);
  request.extension = extension.empty() ? "prt" : extension;
  request.display_units = settings.display_units;
  return request;
}

}  // namespace ryn
