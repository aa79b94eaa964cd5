#pragma once

// The device-grid analysis of one composed strip that the white choke rules read.

#include <cstdint>
#include <limits>
#include <vector>

#include "rip/engine/resampling.h"

namespace ryn {

// Device-domain white choke rule: production spreads colour over a ring, adaptive chokes the white
// and spreads colour only around thin white details, hybrid erodes the white plane.
enum class WhiteChokeMode : std::uint8_t { production = 0, adaptive = 1, hybrid = 2 };

// "production", "adaptive", "hybrid"; any other value is named "production".
const char* white_choke_mode_name(WhiteChokeMode mode);

// The white choke of a RIP run as the sheet plan decided it. The engine and its choke context
// apply it as given and decide nothing about it themselves.
struct WhiteChokeDecision {
  bool device_choke = false;  // applied in the device grid before thresholding, amount > 0
  WhiteChokeMode mode = WhiteChokeMode::production;
  float white_choke_amount_px_at_300dpi = 0.0f;
  std::uint32_t min_width_dots = 3;  // the adaptive rule's minimum white width, 1..16
  bool light_protection = true;      // light colours keep their white (adaptive, hybrid)
  float lightness_threshold = 85.0f;  // 0..100

  // The colour channels spread over the ring (production and adaptive).
  bool colour_rule() const { return device_choke && mode != WhiteChokeMode::hybrid; }
  // The white channel is choked (adaptive and hybrid).
  bool white_rule() const { return device_choke && mode != WhiteChokeMode::production; }

  bool operator==(const WhiteChokeDecision&) const = default;
};

struct ChokeRingOffset {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int64_t linear = 0;  // dy x context width + dx
};

// The parameters a choke context was built with; the stage report carries the same record.
struct ChokeParameters {
  float radius_in = 0.0f;
  float radius_px_x = 0.0f;
  float radius_px_y = 0.0f;
  bool adaptive = false;
  bool hybrid = false;
  std::uint32_t min_width_dots = 0;
  bool light_protection = false;
  float lightness_threshold = 0.0f;
};

// Which planes a choke context build fills. Screening a channel under the production rule reads
// only the colour reach and the choke weight (a protected pixel has full weight), and only the
// adaptive rule reads the colour keep; the other planes describe the analysis (stage reports).
enum class ChokePlanes : std::uint8_t {
  screening,  // the planes the context's rule reads when a channel is screened
  analysis,   // every plane of the rule
};

struct ChokeContext : ChokeParameters {
  static constexpr std::uint32_t kNoSource = std::numeric_limits<std::uint32_t>::max();

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<ChokeRingOffset> ring_offsets;
  std::int32_t interior_x_begin = 0, interior_x_end = 0;
  std::int32_t interior_y_begin = 0, interior_y_end = 0;

  // Device planes, width x height, or empty where the build left them out (ChokePlanes).
  std::vector<std::uint8_t> colour_present;    // not under the production rule's screening planes
  std::vector<std::uint8_t> protected_pixels;  // not under the production rule's screening planes
  std::vector<std::uint8_t> choke_weight;
  std::vector<std::uint8_t> colour_keep;       // the adaptive rule's (all 0 in the others' analysis)
  std::vector<std::uint8_t> colour_reach;
  std::vector<std::uint8_t> white_present;
  std::vector<std::uint8_t> white_keep;
  std::vector<std::uint8_t> light_protected;
  std::vector<std::uint32_t> colour_reach_first, colour_reach_end;
  std::vector<std::uint32_t> white_keep_first, white_keep_end;
  std::vector<std::uint32_t> nearest_source;

  // Working storage of the build, kept with the context so that a context rebuilt into the same
  // object (the next strip's) allocates nothing new. Its contents mean nothing after the build.
  struct BuildWork {
    std::vector<FixedSpan> columns, rows;            // area spans of device columns and rows
    std::vector<std::uint32_t> source_x, source_y;   // nearest source column and row
    std::vector<std::uint64_t> counts;               // colour pixels per band
    struct Band {                                    // one row thread's coverage rows
      std::vector<std::uint16_t> horizontal;         // source rows sampled to device columns
      std::vector<std::uint8_t> mask;                // device rows of the coverage mask
    };
    std::vector<Band> bands;
  };
  BuildWork work;

  // The ring radius in whole device pixels: 0 when either axis is below one pixel.
  std::uint32_t max_radius_px() const;
  // The bytes of the device planes the context holds (their sizes; the storage kept for a rebuild
  // and the row spans are not counted).
  std::uint64_t plane_bytes() const;

  // The largest value of `plane` (width x height, row-major) at (x + dx, y + dy) over the ring
  // offsets inside the plane, starting from `start`; the first strict maximum in ring order wins
  // and its position is returned through `at` (unchanged when nothing exceeds `start`). `plane` may
  // hold only the rows from `row0` on (its first element is pixel (0, row0)), as long as it holds
  // every row the ring reads; `at` is a position in the whole plane.
  template <class T>
  T ring_max(std::int32_t x, std::int32_t y, const T* plane, T start, std::int64_t* at,
             std::uint32_t row0 = 0) const {
    T best = start;
    const std::int64_t origin = std::int64_t{row0} * width;
    for (const auto& o : ring_offsets) {
      const std::int64_t nx = std::int64_t{x} + o.dx;
      const std::int64_t ny = std::int64_t{y} + o.dy;
      if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
      const std::int64_t i = ny * width + nx;
      const T s = plane[i - origin];
      if (s > best) {
        best = s;
        if (at) *at = i;
      }
    }
    return best;
  }
};

// Source rows a strip needs above and below it so that its device-domain choke (context and
// the rule applied to the channel planes) sees everything the choke of the whole sheet would:
// strips processed with this halo, halo rows dropped, equal the whole sheet. 0 without a choke.
// Device rows of reach, with r the choke disc's vertical radius (floor(radius_in x y_dpi)):
//   production  r + 1: the ring of the colour reach and of the growth;
//   hybrid      2 (r + 1): the white keep's ring, then the erosion's ring over the plane;
//   adaptive    max(3 r + 2 s, my + r, r + 1): erosion by the disc (r), opening by the square
//               (2 s, s = min width / 2), dilation by the disc (r) give the keep rule, the thin-run
//               test reads my = ceil(min width x y_dpi / 300) rows, the spread band dilates the
//               listed pixels by the disc (r), and the spread's sources lie within r + 1 rows;
// then converted to source rows, plus the vertical sampling and edge test of the planes.
std::uint32_t white_choke_halo_source_rows(WhiteChokeMode mode,
                                           float white_choke_amount_px_at_300dpi,
                                           std::int32_t min_width_dots, std::uint32_t src_dpi,
                                           std::uint32_t y_dpi);

// The bytes a choke context holds for each device pixel of its strip (ChokeContext::plane_bytes
// over width x height) when it is built for `planes` under `decision` at x_dpi x y_dpi, with a
// white plane given or not.
std::uint32_t choke_context_pixel_bytes(const WhiteChokeDecision& decision, std::uint32_t x_dpi,
                                        std::uint32_t y_dpi, bool white_plane,
                                        ChokePlanes planes = ChokePlanes::screening);

// Per row the first set column and one past the last (first = width, end = 0 for an empty row),
// rows split over `threads` threads.
void plane_row_spans(const std::vector<std::uint8_t>& plane, std::uint32_t width,
                     std::uint32_t height, std::vector<std::uint32_t>& first,
                     std::vector<std::uint32_t>& end, std::uint32_t threads = 1);
// The same for one row.
void row_span(const std::uint8_t* row, std::uint32_t width, std::uint32_t& first, std::uint32_t& end);

}  // namespace ryn
