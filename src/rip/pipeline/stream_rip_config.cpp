#include "rip/pipeline/stream_rip_config.h"

#include <algorithm>
#include <cmath>

namespace ryn {

StreamRipConfig make_stream_rip_config(const JobSettings& job) {
  StreamRipConfig config;
  config.src_dpi = 300;
  config.strip_h_px = 1024;
  config.job = job;
  config.icc = job.icc;
  config.x_dpi = static_cast<std::uint32_t>(std::max(job.print_mode.x_dpi, 0));
  config.y_dpi = static_cast<std::uint32_t>(std::max(job.print_mode.y_dpi, 0));
  config.passes = static_cast<std::uint32_t>(std::max(job.print_mode.passes, 0));
  switch (job.white_choke_algorithm) {
    case WhiteChokeAlgorithm::adaptive:
      config.white_choke_mode = WhiteChokeMode::adaptive;
      break;
    case WhiteChokeAlgorithm::hybrid:
      config.white_choke_mode = WhiteChokeMode::hybrid;
      break;
    default:
      config.white_choke_mode = WhiteChokeMode::production;
      break;
  }
  config.white_choke_min_width_dots =
      static_cast<std::uint32_t>(std::clamp(job.white_choke_adaptive_min_width_dots, 1, 16));
  config.white_choke_protect_light = job.white_choke_adaptive_protect_light_enabled;
  const float t = job.white_choke_adaptive_lightness_threshold;
  config.white_choke_lightness_threshold = std::isfinite(t) ? std::clamp(t, 0.0f, 100.0f) : 85.0f;
  return config;
}

}  // namespace ryn
