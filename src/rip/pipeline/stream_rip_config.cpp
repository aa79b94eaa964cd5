/*
 * Turns a job into the configuration its sheet RIPs share and estimates the memory held by strips
 * in flight.
 */
#include "rip/pipeline/stream_rip_config.h"

#include <algorithm>

namespace ryn {

StreamRipConfig make_stream_rip_config(const JobSettings& job) {
  StreamRipConfig config;
  config.src_dpi = 300;
  config.strip_h_px = 1024;
  config.job = job;
  return config;
}

std::uint64_t strip_working_set_bytes(std::uint64_t device_width_px,
                                      std::uint64_t strip_device_rows,
                                      std::uint64_t choke_bytes_per_device_pixel) {
  constexpr std::uint64_t kStripBytesPerDevicePixel = 10;
  constexpr std::uint64_t kLeastChokeBytesPerDevicePixel = 2;
  // A choke cost of 0 or 1 is raised to 2, giving 12 bytes per device pixel; a cost of 5 gives 15.
  return device_width_px * strip_device_rows *
         (kStripBytesPerDevicePixel +
          std::max(kLeastChokeBytesPerDevicePixel, choke_bytes_per_device_pixel));
}

}  // namespace ryn
