#pragma once

// Binary-mask operations of the adaptive white choke. Masks are width x height byte planes; a pixel
// is set when non-zero and positions outside the plane count as not set.

#include <cstdint>
#include <vector>

namespace ryn {

struct MaskOffset {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  double distance = 0.0;
};

struct MaskBox {
  bool any = false;
  std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
  std::vector<std::uint32_t> row_first, row_end;  // per row when requested
};

MaskBox mask_bounding_box(const std::vector<std::uint8_t>& mask, std::uint32_t width,
                          std::uint32_t height, bool with_row_spans);
// Set where the input is set at pixel + every offset.
std::vector<std::uint8_t> erode_mask(const std::vector<std::uint8_t>& input, std::uint32_t width,
                                     std::uint32_t height, const std::vector<MaskOffset>& offsets,
                                     std::uint32_t threads);
// Set where the input is set at pixel + some offset.
std::vector<std::uint8_t> dilate_mask(const std::vector<std::uint8_t>& input, std::uint32_t width,
                                      std::uint32_t height, const std::vector<MaskOffset>& offsets,
                                      std::uint32_t threads);
// 1 plus the set pixels met walking back then forth along (dx, dy); cap + 1 once above cap.
std::uint32_t mask_run_length(const std::vector<std::uint8_t>& mask, std::uint32_t width,
                              std::uint32_t height, std::uint32_t x, std::uint32_t y, int dx, int dy,
                              std::uint32_t cap);

// The choke disc of the adaptive rule: offsets by octagonal distance in inches up to `limit`,
// ordered by distance (within 1e-7 equal), then dy, then dx.
std::vector<MaskOffset> adaptive_disc(float x_dpi, float y_dpi, double reach, double limit);

}  // namespace ryn
