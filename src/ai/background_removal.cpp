#include "ai/background_removal.h"

#include <utility>

namespace ryn {

BackgroundRemovalResult remove_background(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, BackgroundRemovalOptions options) {
  const BackgroundRemovalOptions o = sanitize_background_removal_options(std::move(options));
  BackgroundRemovalResult r;
  r.method = static_cast<std::int32_t>(o.method);
  r.edge_choke = o.edge_choke;
  r.min_edge_alpha = o.min_edge_alpha;
  if (width == 0 || height == 0 || rgba.size() != std::uint64_t{width} * height * 4) {
    r.error = "RGBA buffer size does not match image dimensions.";
    return r;
  }
  // A failed result carries no pixels, so no caller can mistake the input for a removal.
  r.error = kBackgroundRemovalUnavailable;
  r.warnings.push_back(r.error);
  return r;
}

}  // namespace ryn
