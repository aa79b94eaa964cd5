#include "rip/engine/choke_context.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/vector_clones.h"
#include "rip/engine/resampling.h"
#include "rip/engine/rip_engine.h"
#include "rip/engine/row_loops.h"

namespace ryn {
namespace {

std::uint32_t axis_radius(float r) {
  if (r < 1.0f) return 0;
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(r + 1e-6)));
}

// The production rule's device coverage mask, row by row for one row thread: 255 where the area
// average of the coverage over the device pixel's footprint (horizontal, then vertical, in 8.8
// fixed point) is not 0, else 0. The rows the ring reads around the row being spread are held in
// 2 margin + 1 slots (row y in slot y mod slots), and the source rows they average in a window of
// horizontally sampled rows; both live in the thread's band storage of the context.
class CoverageMaskRows {
 public:
  CoverageMaskRows(const std::uint8_t* coverage, std::uint32_t source_width, std::uint32_t width,
                   const std::vector<FixedSpan>& columns, const std::vector<FixedSpan>& rows,
                   std::uint32_t margin, ChokeContext::BuildWork::Band& band)
      : coverage_(coverage), source_width_(source_width), width_(width), columns_(columns),
        rows_(rows), slots_(2 * margin + 1), horizontal_(band.horizontal), mask_(band.mask) {
    mask_.resize(std::size_t{slots_} * width_);
  }

  // Makes device rows [lo, hi) readable through row(); hi - lo is at most the slot count, and
  // neither bound goes below the previous call's.
  void hold(std::uint32_t lo, std::uint32_t hi) {
    for (std::uint32_t y = std::max(lo, held_end_); y < hi; ++y) compute(y, slot(y));
    held_end_ = std::max(held_end_, hi);
  }
  const std::uint8_t* row(std::uint32_t y) const { return mask_.data() + std::size_t{y % slots_} * width_; }

 private:
  std::uint8_t* slot(std::uint32_t y) { return mask_.data() + std::size_t{y % slots_} * width_; }

  void compute(std::uint32_t y, std::uint8_t* out) {
    const FixedSpan& sp = rows_[y];
    if (sp.length == 0) {
      std::memset(out, 0, width_);
      return;
    }
    hold_source_rows(sp.first, sp.last + 1);
    if (sp.first == sp.last) {
      const std::uint16_t* h = source_row(sp.first);
      for (std::uint32_t x = 0; x < width_; ++x) out[x] = h[x] != 0 ? 255 : 0;
      return;
    }
    // fixed_span_average rounds (sum + length / 2) / length, which is not 0 exactly when
    // sum + length / 2 >= length: the same test without a division per pixel.
    const std::uint64_t half = sp.length / 2;
    if (sp.last == sp.first + 1) {
      const std::uint64_t split = std::uint64_t{sp.last} * kFixedOne;
      const std::uint64_t wa = split - sp.start, wb = sp.end - split;
      const std::uint16_t* a = source_row(sp.first);
      const std::uint16_t* b = source_row(sp.last);
      for (std::uint32_t x = 0; x < width_; ++x)
        out[x] = wa * a[x] + wb * b[x] + half >= sp.length ? 255 : 0;
      return;
    }
    const std::uint16_t* base = source_row(sp.first);
    for (std::uint32_t x = 0; x < width_; ++x) {
      std::uint64_t sum = 0;
      for (std::uint32_t k = sp.first; k <= sp.last; ++k) {
        const std::uint64_t lo = std::max<std::uint64_t>(sp.start, std::uint64_t{k} * kFixedOne);
        const std::uint64_t hi = std::min<std::uint64_t>(sp.end, std::uint64_t{k + 1} * kFixedOne);
        if (hi > lo) sum += std::uint64_t{base[std::size_t{k - sp.first} * width_ + x]} * (hi - lo);
      }
      out[x] = sum + half >= sp.length ? 255 : 0;
    }
  }

  const std::uint16_t* source_row(std::uint32_t k) const {
    return horizontal_.data() + std::size_t{k - src_lo_} * width_;
  }

  // The window holds source rows [first, end) afterwards, keeping those it already held.
  void hold_source_rows(std::uint32_t first, std::uint32_t end) {
    std::uint32_t from = first;
    if (first >= src_lo_ && first < src_end_) {
      if (first > src_lo_)
        std::memmove(horizontal_.data(), horizontal_.data() + std::size_t{first - src_lo_} * width_,
                     std::size_t{src_end_ - first} * width_ * sizeof(std::uint16_t));
      from = std::min(src_end_, end);
    }
    const std::size_t need = std::size_t{end - first} * width_;
    if (horizontal_.size() < need) horizontal_.resize(need);
    src_lo_ = first;
    src_end_ = std::max(from, end);
    for (std::uint32_t k = from; k < end; ++k) {
      const std::uint8_t* in = coverage_ + std::size_t{k} * source_width_;
      std::uint16_t* o = horizontal_.data() + std::size_t{k - first} * width_;
      for (std::uint32_t x = 0; x < width_; ++x)
        o[x] = static_cast<std::uint16_t>(
            fixed_span_average(columns_[x], [&](std::uint32_t j) { return 256u * in[j]; }));
    }
  }

  const std::uint8_t* coverage_;
  const std::uint32_t source_width_;
  const std::uint32_t width_;
  const std::vector<FixedSpan>& columns_;
  const std::vector<FixedSpan>& rows_;
  const std::uint32_t slots_;
  std::vector<std::uint16_t>& horizontal_;
  std::vector<std::uint8_t>& mask_;
  std::uint32_t held_end_ = 0;                 // rows below it have been computed
  std::uint32_t src_lo_ = 0, src_end_ = 0;     // source rows in the window
};

}  // namespace

std::uint32_t ChokeContext::max_radius_px() const {
  const std::uint32_t fx = axis_radius(radius_px_x);
  const std::uint32_t fy = axis_radius(radius_px_y);
  return fx != 0 && fy != 0 ? std::max(fx, fy) : 0;
}

std::uint32_t white_choke_halo_source_rows(WhiteChokeMode mode,
                                           float white_choke_amount_px_at_300dpi,
                                           std::int32_t min_width_dots, std::uint32_t src_dpi,
                                           std::uint32_t y_dpi) {
  if (src_dpi == 0 || y_dpi == 0 || !(white_choke_amount_px_at_300dpi > 0.0f)) return 0;
  const double y = static_cast<double>(y_dpi);
  // The context's radius in single precision, as build_choke_context takes it; the disc holds
  // every vertical offset up to (radius + 1e-6) x y_dpi and the ring up to floor(radius x y_dpi).
  const float radius_in = white_choke_amount_px_at_300dpi / 300.0f;
  if (!std::isfinite(radius_in)) return std::numeric_limits<std::uint32_t>::max();
  const double r = std::floor((static_cast<double>(radius_in) + 1e-6) * y);
  double dev = r + 1.0;
  if (mode == WhiteChokeMode::hybrid) {
    dev = 2.0 * (r + 1.0);
  } else if (mode == WhiteChokeMode::adaptive) {
    const double width = std::max(1, min_width_dots);
    const double s = min_width_dots >= 2 ? std::floor(min_width_dots / 2.0) : 0.0;
    const double my = std::max(1.0, std::ceil(width * std::max(1.0, y) / 300.0));
    dev = std::max({3.0 * r + 2.0 * s, my + r, r + 1.0});
  }
  // Device rows to source rows (each side rounds to the nearest row), then the vertical area
  // average and the 3 x 3 edge test, each one source row.
  const double rows = std::ceil(dev * static_cast<double>(src_dpi) / y) + 1.0 + 2.0;
  if (!(rows < static_cast<double>(std::numeric_limits<std::uint32_t>::max())))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rows);
}

void row_span(const std::uint8_t* row, std::uint32_t width, std::uint32_t& first, std::uint32_t& end) {
  first = width;
  end = 0;
  std::uint32_t a = 0;
  while (a < width && row[a] == 0) ++a;
  if (a == width) return;
  std::uint32_t b = width;
  while (b > a && row[b - 1] == 0) --b;
  first = a;
  end = b;
}

void plane_row_spans(const std::vector<std::uint8_t>& plane, std::uint32_t width,
                     std::uint32_t height, std::vector<std::uint32_t>& first,
                     std::vector<std::uint32_t>& end, std::uint32_t threads) {
  first.assign(height, width);
  end.assign(height, 0);
  if (plane.size() < std::size_t{width} * height) return;
  parallel_for_rows(height, std::max(1u, threads), [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) row_span(plane.data() + std::size_t{y} * width, width, first[y], end[y]);
  });
}

ChokeContext RipEngine::build_choke_context(const std::uint8_t* coverage, std::uint32_t source_width,
                                            std::uint32_t strip_rows, std::uint32_t strip_y0,
                                            std::uint32_t source_height,
                                            const std::uint8_t* protected_mask,
                                            const std::uint8_t* white,
                                            const std::uint8_t* light,
                                            std::uint32_t thread_count, ChokePlanes planes) const {
  ChokeContext c;
  rebuild_choke_context(c, coverage, source_width, strip_rows, strip_y0, source_height,
                        protected_mask, white, light, thread_count, planes);
  return c;
}

namespace {

// The planes the build writes in full.
std::array<std::vector<std::uint8_t>*, 7> written_planes(ChokeContext& c) {
  return {&c.colour_present, &c.protected_pixels, &c.choke_weight, &c.colour_keep,
          &c.colour_reach,   &c.white_present,    &c.light_protected};
}

// Every field back to its default. The vectors keep their storage; the planes the build writes
// in full also keep their size, so that storage of the right size is not cleared first.
void reset_keeping_storage(ChokeContext& c) {
  ChokeContext fresh;
  const auto written = written_planes(c);
  const auto fresh_written = written_planes(fresh);
  for (std::size_t k = 0; k < written.size(); ++k) fresh_written[k]->swap(*written[k]);
  const auto keep = [](auto& from, auto& to) {
    from.clear();
    to.swap(from);
  };
  keep(c.white_keep, fresh.white_keep);
  keep(c.nearest_source, fresh.nearest_source);
  keep(c.ring_offsets, fresh.ring_offsets);
  keep(c.colour_reach_first, fresh.colour_reach_first);
  keep(c.colour_reach_end, fresh.colour_reach_end);
  keep(c.white_keep_first, fresh.white_keep_first);
  keep(c.white_keep_end, fresh.white_keep_end);
  fresh.work = std::move(c.work);
  c = std::move(fresh);
}

// The strip's place in the device grid: its width, the rows of the whole source, its first row
// and its rows (0 or less when the strip maps to no device row).
struct DeviceStrip {
  long width = 0;
  long all_rows = 0;
  long first_row = 0;
  long rows = 0;
};

DeviceStrip device_strip(const RipEngineConfig& cfg, std::uint32_t source_width, std::uint32_t strip_rows,
                         std::uint32_t strip_y0, std::uint32_t source_height) {
  const float s = static_cast<float>(cfg.src_dpi);
  const float rx = s / static_cast<float>(cfg.x_dpi);
  const float ry = s / static_cast<float>(cfg.y_dpi);
  DeviceStrip d;
  d.width = std::max(1L, std::lroundf(static_cast<float>(source_width) / rx));
  d.all_rows = std::max(1L, std::lroundf(static_cast<float>(source_height) / ry));
  d.first_row = std::min(d.all_rows, std::lroundf(static_cast<float>(strip_y0) / ry));
  const long end = std::lroundf(static_cast<float>(strip_y0 + strip_rows) / ry);
  d.rows = std::min(d.all_rows, std::max(end, d.first_row)) - d.first_row;
  return d;
}

// The choke radius of `amount` (pixels at 300 dpi) in inches and device pixels, and its ring:
// the diagonal corners (+-g, +-h) of n nested rectangles, nothing on the axes, with the interior
// where every ring offset stays inside the plane.
void set_choke_ring(ChokeContext& c, float amount, std::uint32_t x_dpi, std::uint32_t y_dpi) {
  c.radius_in = amount > 0.0f ? amount / 300.0f : 0.0f;
  c.radius_px_x = c.radius_in * static_cast<float>(x_dpi);
  c.radius_px_y = c.radius_in * static_cast<float>(y_dpi);
  const std::uint32_t W = c.width, H = c.height;
  const std::uint32_t fx = axis_radius(c.radius_px_x), fy = axis_radius(c.radius_px_y);
  const std::uint32_t n = c.max_radius_px();
  for (std::uint32_t i = 1; i <= n; ++i) {
    const auto scaled = [&](std::uint32_t f) -> std::int32_t {
      if (f == 0) return 0;
      return static_cast<std::int32_t>(std::max(1L, std::lround(static_cast<double>(f) * i / n)));
    };
    const std::int32_t g = scaled(fx), h = scaled(fy);
    if (g == 0 || h == 0) continue;
    const std::int32_t corners[4][2] = {{-g, -h}, {g, -h}, {-g, h}, {g, h}};
    for (const auto& k : corners) {
      const bool seen = std::any_of(c.ring_offsets.begin(), c.ring_offsets.end(),
                                    [&](const ChokeRingOffset& o) { return o.dx == k[0] && o.dy == k[1]; });
      if (!seen) c.ring_offsets.push_back({k[0], k[1], std::int64_t{k[1]} * W + k[0]});
    }
  }
  if (c.ring_offsets.empty()) {
    c.interior_x_begin = 0;
    c.interior_x_end = static_cast<std::int32_t>(W);
    c.interior_y_begin = 0;
    c.interior_y_end = static_cast<std::int32_t>(H);
  } else {
    std::int32_t lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
    for (const auto& o : c.ring_offsets) {
      lo_x = std::min(lo_x, o.dx), hi_x = std::max(hi_x, o.dx);
      lo_y = std::min(lo_y, o.dy), hi_y = std::max(hi_y, o.dy);
    }
    const auto w32 = static_cast<std::int32_t>(W), h32 = static_cast<std::int32_t>(H);
    c.interior_x_begin = std::min(w32, std::max(0, -lo_x));
    c.interior_x_end = std::max(c.interior_x_begin, std::min(w32, w32 - hi_x));
    c.interior_y_begin = std::min(h32, std::max(0, -lo_y));
    c.interior_y_end = std::max(c.interior_y_begin, std::min(h32, h32 - hi_y));
  }
}

// The white rule of the decision (adaptive and hybrid need the white plane) and its parameters.
void set_white_rule(ChokeContext& c, const WhiteChokeDecision& decision, bool has_white) {
  c.adaptive = decision.mode == WhiteChokeMode::adaptive && has_white;
  c.hybrid = decision.mode == WhiteChokeMode::hybrid && has_white;
  const bool white_rule = c.adaptive || c.hybrid;
  c.min_width_dots = c.adaptive ? std::max(1u, decision.min_width_dots) : 0;
  c.light_protection = white_rule && decision.light_protection;
  c.lightness_threshold = c.light_protection ? decision.lightness_threshold : 0.0f;
}

// Which planes the build writes.
struct ChokePlaneChoice {
  bool weight = false;    // the choke weight
  bool colour = false;    // colour present
  bool protect = false;   // protected pixels
  bool keep = false;      // the colour keep
  bool white = false;     // white present
  bool light = false;     // light protected
  bool reach = false;     // the production rule's colour reach
};

ChokePlaneChoice choose_planes(const ChokeContext& c, ChokePlanes which) {
  const bool white_rule = c.adaptive || c.hybrid;
  const bool production = !white_rule && c.radius_in > 0.0f && !c.ring_offsets.empty();
  const bool analysis = which == ChokePlanes::analysis;
  ChokePlaneChoice p;
  // Production screening reads the reach and the weight only; the colour keep is the adaptive
  // rule's (all 0 under the others). The hybrid rule chokes the white channel alone: its screening
  // reads the white keep (built from the white present) and the protected and light pixels.
  p.weight = analysis || !c.hybrid;
  p.colour = analysis || (!production && !c.hybrid);
  p.protect = analysis || !production;
  p.keep = analysis || c.adaptive;
  p.white = white_rule;
  p.light = c.light_protection;
  p.reach = production;
  return p;
}

// The planes sampled from the source.
std::vector<std::vector<std::uint8_t>*> sampled_planes(ChokeContext& c, const ChokePlaneChoice& p) {
  std::vector<std::vector<std::uint8_t>*> planes;
  if (p.weight) planes.push_back(&c.choke_weight);
  if (p.colour) planes.push_back(&c.colour_present);
  if (p.protect) planes.push_back(&c.protected_pixels);
  if (p.keep) planes.push_back(&c.colour_keep);
  if (p.white) planes.push_back(&c.white_present);
  if (p.light) planes.push_back(&c.light_protected);
  return planes;
}

// The planes this build writes take their size side by side, one per thread, so that the first
// touch of storage that had to grow does not run on one thread; the others are emptied.
void size_planes(ChokeContext& c, const ChokePlaneChoice& p, std::uint32_t threads) {
  const std::size_t N = std::size_t{c.width} * c.height;
  std::vector<std::vector<std::uint8_t>*> planes = sampled_planes(c, p);
  if (p.reach) planes.push_back(&c.colour_reach);
  if (!p.weight) c.choke_weight.clear();
  if (!p.colour) c.colour_present.clear();
  if (!p.protect) c.protected_pixels.clear();
  if (!p.keep) c.colour_keep.clear();
  if (!p.white) c.white_present.clear();
  if (!p.light) c.light_protected.clear();
  if (!p.reach) c.colour_reach.clear();
  const auto jobs = static_cast<std::uint32_t>(planes.size()) + (c.adaptive ? 1u : 0u);
  parallel_for_rows(jobs, std::min(threads, jobs), [&](std::uint32_t a, std::uint32_t b) {
    for (std::uint32_t k = a; k < b; ++k) {
      if (k < planes.size()) resize_working(*planes[k], N);
      else assign_large(c.nearest_source, N, ChokeContext::kNoSource);
    }
  });
}

// Nearest source pixel of every device column, and of every device row within the strip.
void map_nearest_source(ChokeContext::BuildWork& work, std::uint32_t W, std::uint32_t H,
                        std::uint32_t source_width, std::uint32_t strip_y0, std::uint32_t strip_rows,
                        const DeviceStrip& strip, std::uint32_t source_height) {
  std::vector<std::uint32_t>& sx = work.source_x;
  std::vector<std::uint32_t>& sy = work.source_y;
  sx.resize(W);
  sy.resize(H);
  for (std::uint32_t j = 0; j < W; ++j) sx[j] = nearest_source_index(j, W, source_width);
  for (std::uint32_t i = 0; i < H; ++i) {
    const std::uint32_t r = nearest_source_index(static_cast<std::uint32_t>(strip.first_row) + i,
                                                 static_cast<std::uint32_t>(strip.all_rows), source_height);
    sy[i] = std::clamp(r, strip_y0, strip_y0 + strip_rows - 1) - strip_y0;
  }
}

// Sampled planes, every byte written. Device rows that sample the same source row as the row
// above them in the band copy that row. Returns the colour pixels that are not protected.
std::uint64_t sample_planes(ChokeContext& c, const ChokePlaneChoice& p, const std::uint8_t* coverage,
                            const std::uint8_t* protected_mask, const std::uint8_t* white,
                            const std::uint8_t* light, std::uint32_t source_width, std::uint32_t threads) {
  const std::uint32_t W = c.width, H = c.height;
  ChokeContext::BuildWork& work = c.work;
  const std::vector<std::uint32_t>& sx = work.source_x;
  const std::vector<std::uint32_t>& sy = work.source_y;
  const std::vector<std::vector<std::uint8_t>*> sampled = sampled_planes(c, p);
  work.counts.assign(std::max<std::uint32_t>(1, std::min(threads, H)), 0);
  parallel_for_rows(H, threads, [&](std::uint32_t y0, std::uint32_t y1, std::uint32_t chunk) {
    std::uint64_t count = 0, row_count = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t row = std::size_t{y} * W;
      if (y > y0 && sy[y] == sy[y - 1]) {
        for (auto* plane : sampled)
          std::memcpy(plane->data() + row, plane->data() + row - W, W);
        count += row_count;
        continue;
      }
      const std::size_t srow = std::size_t{sy[y]} * source_width;
      std::uint8_t* weight = p.weight ? c.choke_weight.data() + row : nullptr;
      std::uint8_t* present = p.colour ? c.colour_present.data() + row : nullptr;
      std::uint8_t* prot_out = p.protect ? c.protected_pixels.data() + row : nullptr;
      std::uint8_t* keep = p.keep ? c.colour_keep.data() + row : nullptr;
      std::uint8_t* white_out = p.white ? c.white_present.data() + row : nullptr;
      std::uint8_t* light_out = p.light ? c.light_protected.data() + row : nullptr;
      row_count = 0;
      for (std::uint32_t x = 0; x < W; ++x) {
        const std::size_t si = srow + sx[x];
        const std::uint8_t cov = coverage[si];
        const std::uint8_t wht = white ? white[si] : 0;
        const bool prot = protected_mask && protected_mask[si] != 0;
        if (weight) weight[x] = prot ? 255 : std::max(cov, wht);
        if (present) present[x] = cov > 2 ? 255 : 0;
        if (prot_out) prot_out[x] = prot ? 255 : 0;
        if (keep) keep[x] = c.adaptive && cov > 2 ? 255 : 0;
        if (white_out) white_out[x] = prot || wht != 0 ? 255 : 0;
        if (light_out) light_out[x] = (light ? light[si] != 0 : (wht != 0 && cov <= 2)) ? 255 : 0;
        if (cov > 2 && !prot) ++row_count;
      }
      count += row_count;
    }
    work.counts[chunk] = count;
  });
  std::uint64_t colour_count = 0;
  for (auto v : work.counts) colour_count += v;
  return colour_count;
}

// acc[k] &= from[k] over a row of 0 / 255 bytes; the AVX2 copy takes 32 columns a step.
QELVO_AVX2_CLONE void and_into(std::uint8_t* acc, const std::uint8_t* from, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) acc[k] &= from[k];
}

// The hybrid rule's white keep: white pixels that are protected, or light protected, or whose
// every ring neighbour is white inside the plane. A row is worked offset by offset (the and of
// its neighbours' white, 0 where a neighbour lies outside the plane), which gives the pixels'
// own test as vector code.
void keep_hybrid_white(ChokeContext& c, std::uint32_t threads) {
  const std::uint32_t W = c.width, H = c.height;
  const std::size_t N = std::size_t{W} * H;
  resize_working(c.white_keep, N);
  const bool has_lp = c.light_protected.size() == N;
  parallel_for_rows(H, threads, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t row = std::size_t{y} * W;
      const std::uint8_t* present = c.white_present.data() + row;
      std::uint8_t* keep = c.white_keep.data() + row;
      std::fill(keep, keep + W, std::uint8_t{255});
      for (const auto& o : c.ring_offsets) {
        const std::int64_t ny = std::int64_t{y} + o.dy;
        if (ny < 0 || ny >= H) {
          std::fill(keep, keep + W, std::uint8_t{0});
          break;
        }
        const std::int64_t lo = std::clamp<std::int64_t>(-std::int64_t{o.dx}, 0, W);
        const std::int64_t hi = std::clamp<std::int64_t>(std::int64_t{W} - o.dx, lo, W);
        std::fill(keep, keep + lo, std::uint8_t{0});
        std::fill(keep + hi, keep + W, std::uint8_t{0});
        and_into(keep + lo, c.white_present.data() + static_cast<std::size_t>(ny) * W + lo + o.dx,
                 static_cast<std::size_t>(hi - lo));
      }
      for (std::uint32_t x = 0; x < W; ++x) {
        const std::size_t i = row + x;
        if (!present[x]) {
          keep[x] = 0;
        } else if (c.protected_pixels[i] || (has_lp && c.light_protected[i])) {
          keep[x] = 255;
        }
      }
    }
  });
  plane_row_spans(c.white_keep, W, H, c.white_keep_first, c.white_keep_end, threads);
}

// Production: the device coverage mask (any coverage inside a pixel's footprint), then every
// pixel that some ring offset connects to it. Each row thread keeps the mask rows its ring reads
// in a window of its own (CoverageMaskRows), so the mask is never stored as a plane.
void spread_colour_reach(ChokeContext& c, const RipEngineConfig& cfg, const std::uint8_t* coverage,
                         std::uint32_t source_width, std::uint32_t strip_rows, std::uint32_t strip_y0,
                         const DeviceStrip& strip, std::uint32_t threads) {
  const std::uint32_t W = c.width, H = c.height;
  ChokeContext::BuildWork& work = c.work;
  build_fixed_column_spans(source_width, W, cfg.src_dpi, cfg.x_dpi, work.columns);
  build_fixed_row_spans(strip_rows, strip_y0, static_cast<std::uint32_t>(strip.first_row), H, cfg.src_dpi,
                        cfg.y_dpi, work.rows);
  std::uint32_t margin = 0;
  for (const auto& o : c.ring_offsets) margin = std::max(margin, static_cast<std::uint32_t>(std::abs(o.dy)));
  const std::uint32_t chunks = std::min(threads, H);
  if (work.bands.size() < chunks) work.bands.resize(chunks);
  c.colour_reach_first.resize(H);
  c.colour_reach_end.resize(H);
  parallel_for_rows(H, threads, [&](std::uint32_t y0, std::uint32_t y1, std::uint32_t chunk) {
    CoverageMaskRows mask(coverage, source_width, W, work.columns, work.rows, margin, work.bands[chunk]);
    for (std::uint32_t y = y0; y < y1; ++y) {
      mask.hold(y > margin ? y - margin : 0, std::min(H, y + margin + 1));
      std::uint8_t* out = c.colour_reach.data() + std::size_t{y} * W;
      std::memcpy(out, mask.row(y), W);
      for (const auto& o : c.ring_offsets) {
        const std::int64_t ny = std::int64_t{y} + o.dy;
        if (ny < 0 || ny >= H) continue;
        const std::int64_t x0 = std::max<std::int64_t>(0, -o.dx);
        const std::int64_t x1 = std::min<std::int64_t>(W, std::int64_t{W} - o.dx);
        if (x1 <= x0) continue;
        const std::uint8_t* in = mask.row(static_cast<std::uint32_t>(ny)) + x0 + o.dx;
        std::uint8_t* to = out + x0;
        const auto count = static_cast<std::size_t>(x1 - x0);
        for (std::size_t k = 0; k < count; ++k) to[k] |= in[k];
      }
      row_span(out, W, c.colour_reach_first[y], c.colour_reach_end[y]);
    }
  });
}

}  // namespace

std::uint64_t ChokeContext::plane_bytes() const {
  std::uint64_t bytes = 4 * std::uint64_t{nearest_source.size()};
  for (const std::vector<std::uint8_t>* plane :
       {&colour_present, &protected_pixels, &choke_weight, &colour_keep, &colour_reach, &white_present,
        &white_keep, &light_protected})
    bytes += plane->size();
  return bytes;
}

std::uint32_t choke_context_pixel_bytes(const WhiteChokeDecision& decision, std::uint32_t x_dpi,
                                        std::uint32_t y_dpi, bool white_plane, ChokePlanes planes) {
  ChokeContext c;
  c.width = c.height = 1;
  set_choke_ring(c, decision.white_choke_amount_px_at_300dpi, x_dpi, y_dpi);
  set_white_rule(c, decision, white_plane);
  const ChokePlaneChoice choice = choose_planes(c, planes);
  std::uint32_t bytes = static_cast<std::uint32_t>(sampled_planes(c, choice).size());
  if (choice.reach) ++bytes;
  if (c.adaptive || c.hybrid) ++bytes;  // the white keep
  if (c.adaptive) bytes += 4;           // the nearest source
  return bytes;
}

void RipEngine::rebuild_choke_context(ChokeContext& c, const std::uint8_t* coverage,
                                      std::uint32_t source_width, std::uint32_t strip_rows,
                                      std::uint32_t strip_y0, std::uint32_t source_height,
                                      const std::uint8_t* protected_mask,
                                      const std::uint8_t* white, const std::uint8_t* light,
                                      std::uint32_t thread_count, ChokePlanes which) const {
  reset_keeping_storage(c);
  const DeviceStrip strip =
      coverage == nullptr || source_width == 0 || strip_rows == 0 || source_height == 0
          ? DeviceStrip{}
          : device_strip(cfg_, source_width, strip_rows, strip_y0, source_height);
  if (strip.rows <= 0) {
    for (auto* plane : written_planes(c)) plane->clear();
    return;
  }
  c.width = static_cast<std::uint32_t>(strip.width);
  c.height = static_cast<std::uint32_t>(strip.rows);
  const std::uint32_t W = c.width, H = c.height;
  const WhiteChokeDecision& decision = cfg_.white_choke;
  set_choke_ring(c, decision.white_choke_amount_px_at_300dpi, cfg_.x_dpi, cfg_.y_dpi);
  set_white_rule(c, decision, white != nullptr);

  // The analysis runs in bands of rows, one per thread; every row's result is the same for any
  // band split.
  const std::uint32_t threads = thread_count != 0 ? std::min(thread_count, 64u) : row_threads(H, W);
  const ChokePlaneChoice choice = choose_planes(c, which);
  size_planes(c, choice, threads);
  map_nearest_source(c.work, W, H, source_width, strip_y0, strip_rows, strip, source_height);
  const std::uint64_t colour_count =
      sample_planes(c, choice, coverage, protected_mask, white, light, source_width, threads);

  const bool white_rule = c.adaptive || c.hybrid;
  if (c.radius_in <= 0.0f) {
    if (white_rule) {
      c.white_keep = c.white_present;
      plane_row_spans(c.white_keep, W, H, c.white_keep_first, c.white_keep_end);
    }
    return;
  }
  if (c.hybrid) {
    keep_hybrid_white(c, threads);
    return;
  }
  if (c.adaptive) {
    adaptive_analysis(c, colour_count, threads);
    return;
  }
  if (c.ring_offsets.empty()) return;
  spread_colour_reach(c, cfg_, coverage, source_width, strip_rows, strip_y0, strip, threads);
}

}  // namespace ryn
