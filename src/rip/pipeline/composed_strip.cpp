/*
 * Raises ink values of a composed strip pixel by pixel and hands out pointers into one of its
 * rows; buffer sizes are tested first, so a short plane is skipped or becomes null.
 */
#include "rip/pipeline/composed_strip.h"

#include <algorithm>

namespace ryn {

void ComposedStrip::stamp_max(std::int64_t x, std::int64_t y, std::uint8_t c, std::uint8_t m,
                              std::uint8_t yel, std::uint8_t k, std::uint8_t g) {
  if (g == 0 || x < 0 || x >= width || y < y0 || y - y0 >= rows) return;
  const std::size_t at = static_cast<std::size_t>(y - y0) * width + static_cast<std::size_t>(x);
  const std::uint32_t ink[4] = {c, m, yel, k};
  for (std::size_t i = 0; i < planes.size() && i < channels.size(); ++i) {
    const std::uint32_t id = channels[i];
    if (id > 4 || at >= planes[i].size()) continue;
    // Ink 200 under coverage 128 gives (25600 + 127) / 255 = 100. Channel id 4 takes the coverage
    // itself.
    const std::uint32_t v = id == 4 ? g : (ink[id] * g + 127) / 255;
    planes[i][at] = std::max(planes[i][at], static_cast<std::uint8_t>(v));
  }
}

StripRowView strip_row_view(ComposedStrip& strip, std::uint32_t row) {
  StripRowView v;
  if (row >= strip.rows) return v;
  v.valid = true;
  // Bytes a buffer must hold for this row to be complete; an empty optional buffer fails the test
  // and gives null.
  const std::size_t need = (std::size_t{row} + 1) * strip.width;
  const std::size_t at = std::size_t{row} * strip.width;
  v.planes.reserve(strip.planes.size());
  for (auto& plane : strip.planes)
    v.planes.push_back(plane.size() >= need ? plane.data() + at : nullptr);
  v.marker = strip.spot_white_marker.size() >= need ? strip.spot_white_marker.data() + at : nullptr;
  v.item_white_uniform =
      strip.item_white_uniform.size() >= need ? strip.item_white_uniform.data() + at : nullptr;
  return v;
}

}  // namespace ryn
