#include "directprint/protocol/tcp_output_endpoint.h"

#include "core/ascii.h"
#include "settings/rip_settings.h"

namespace ryn {

bool is_tcp_output(const RipSettings& settings) {
  return to_ascii_lower(settings.output_target) == "tcp";
}

bool is_hoson_direct_output(const RipSettings& settings) {
  return to_ascii_lower(settings.output_target) == "hoson_direct";
}

}  // namespace ryn
