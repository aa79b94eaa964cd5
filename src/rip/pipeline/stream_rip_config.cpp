#include "rip/pipeline/stream_rip_config.h"

namespace ryn {

StreamRipConfig make_stream_rip_config(const JobSettings& job) {
  StreamRipConfig config;
  config.src_dpi = 300;
  config.strip_h_px = 1024;
  config.job = job;
  return config;
}

}  // namespace ryn
