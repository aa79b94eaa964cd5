/*
 * Works out from the settings where a job's printer data goes, and fills the parts of a request
 * that follow from it. The target comes first; begin_rip_request copies it into the request
 * together with the job number, and set_output_extension resolves an extension when the target is
 * not a printer.
 */
#include "runtime/rip_start/rip_request_start.h"

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_paths.h"

namespace ryn::gui::runtime {

RipOutputTarget rip_output_target(const RipSettings& settings) {
  RipOutputTarget target;
  target.tcp = is_tcp_output(settings);
  target.printer = target.tcp || is_hoson_direct_output(settings);
  if (target.tcp) target.endpoint = tcp_output_endpoint_from_settings(settings);
  return target;
}

void begin_rip_request(ProductQtRuntimeService& service, const std::string& job_prefix,
                       const RipOutputTarget& target, RuntimeRipJobRequest& request) {
  // With next_id at 7 the request gets sequence 7 and the job id ends in 8; the next request
  // starts at 9.
  request.sequence = service.next_id;
  service.next_id += 2;
  request.job_id = job_prefix + std::to_string(request.sequence + 1);
  request.tcp_output = target.tcp;
  // True for a TCP/IP target as well, because `printer` covers both.
  request.hoson_direct = target.printer;
  if (target.tcp) {
    request.tcp_host = target.endpoint.host;
    request.tcp_port = target.endpoint.port;
    request.tcp_safe_transfer_speed = target.endpoint.safe_transfer_speed;
    request.tcp_endpoint_value = target.endpoint.timeout_ms;
  }
}

bool set_output_extension(const RipSettings& settings, const RipOutputTarget& target,
                          const DeviceSelection& device, RuntimeRipJobRequest& request,
                          std::string& reason) {
  if (target.printer) return true;
  std::string extension;
  // Resolved into a local, so a failure leaves the request's extension untouched.
  if (!settings.effective_output_extension(device, extension, &reason)) return false;
  request.output_extension = extension;
  return true;
}

}  // namespace ryn::gui::runtime
