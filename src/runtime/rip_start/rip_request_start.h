#pragma once

// What every RIP request starts with, from Send to RIP and from the wizard's chart print alike:
// where its printer file goes (a file, the TCP/IP printer or Direct Print), its job number and
// name, and the File Output extension of a request that writes a file.

#include <string>

#include "directprint/protocol/tcp_output_endpoint.h"
#include "runtime/jobs/rip_job_runtime.h"
#include "settings/rip_settings.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

struct RipOutputTarget {
  bool tcp = false;      // sent to the TCP/IP printer after the RIP
  bool printer = false;  // TCP/IP or Direct Print: no file of the operator's naming
  TcpOutputEndpoint endpoint;  // set for TCP/IP only
};

RipOutputTarget rip_output_target(const RipSettings& settings);

// Takes the next job number from the service (two numbers: the request's and its job row's),
// names the job `job_prefix` + the second, and sets the output flags and the TCP/IP endpoint.
void begin_rip_request(ProductQtRuntimeService& service, const std::string& job_prefix,
                       const RipOutputTarget& target, RuntimeRipJobRequest& request);

// A request that writes a file gets the File Output extension for the device; false with the
// reason (possibly empty) when the settings give none. A printer's request needs none.
bool set_output_extension(const RipSettings& settings, const RipOutputTarget& target,
                          const DeviceSelection& device, RuntimeRipJobRequest& request,
                          std::string& reason);

}  // namespace ryn::gui::runtime
