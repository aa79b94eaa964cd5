#pragma once

// One horizontal band of a sheet at the composition resolution: 8-bit ink planes (0 no ink,
// 255 full ink) tagged with their output channel ids, the spot-white marker and, after item
// white generation, the white plane as composed. The compositor produces it; every screening
// path reads it.

#include <cstdint>
#include <vector>

namespace ryn {

struct ComposedStrip {
  std::uint32_t width = 0;        // pixels per row (sheet width, or the local canvas width)
  std::uint32_t rows = 0;         // rows in this strip
  std::int32_t y0 = 0;            // first sheet row (local placement: first canvas row)
  std::uint32_t plane_count = 0;  // == channels.size()
  std::vector<std::vector<std::uint8_t>> planes;  // width * rows bytes each, row-major
  std::vector<std::uint32_t> channels;            // OutputChannel id of each plane
  // width * rows; 255 where the White value came from the artwork's own white channel.
  std::vector<std::uint8_t> spot_white_marker;
  // Empty after composition; item white generation stores the White plane as composed here.
  std::vector<std::uint8_t> base_white;
  // While the white ink limit needs it (else empty): width * rows, 255 where the item that drew
  // the pixel has a white plane that is 255 at every one of its pixels. Item white generation
  // reads it and empties it.
  std::vector<std::uint8_t> item_white_uniform;
  // Local placements only (0 for sheet strips): full canvas size and the margin on each side.
  std::uint32_t local_width = 0;
  std::uint32_t local_height = 0;
  std::uint32_t local_margin = 0;

  // Raises the C, M, Y, K planes to (ink * g + 127) / 255 and the W plane to g at sheet pixel
  // (x, y) where they are lower; other planes and the marker stay. Pixels outside the strip and
  // g == 0 are ignored.
  void stamp_max(std::int64_t x, std::int64_t y, std::uint8_t c, std::uint8_t m, std::uint8_t yel,
                 std::uint8_t k, std::uint8_t g);
};

// Row pointers of one strip row: one per plane (null when the plane is too short) and one into
// the spot-white marker (null likewise). `valid` is false for a row outside the strip.
struct StripRowView {
  bool valid = false;
  std::vector<std::uint8_t*> planes;
  std::uint8_t* marker = nullptr;
  std::uint8_t* item_white_uniform = nullptr;  // null while the strip keeps none
};

StripRowView strip_row_view(ComposedStrip& strip, std::uint32_t row);

}  // namespace ryn
