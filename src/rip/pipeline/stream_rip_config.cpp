#include "rip/pipeline/stream_rip_config.h"

namespace ryn {

StreamRipConfig make_stream_rip_config(const JobSettings& job) {
  StreamRipConfig config;
  config.src_dpi = 300;
  config.strip_h_px = 1024;
  config.job = job;
  return config;
}

std::uint64_t strip_working_set_bytes(std::uint64_t device_width_px,
                                      std::uint64_t strip_device_rows) {
  constexpr std::uint64_t kBytesPerStripDevicePixel = 12;
  return device_width_px * strip_device_rows * kBytesPerStripDevicePixel;
}

}  // namespace ryn
