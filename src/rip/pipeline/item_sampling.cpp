#include "rip/pipeline/item_sampling.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ryn {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct LinearTable {
  std::array<std::uint32_t, 256> value{};
  LinearTable() {
    for (int v = 0; v < 256; ++v) {
      const double c = v / 255.0;
      const double f = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
      value[static_cast<std::size_t>(v)] = static_cast<std::uint32_t>(std::llround(65536.0 * f));
    }
  }
};

const LinearTable& linear_table() {
  static const LinearTable table;
  return table;
}

std::uint32_t weight_of(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 65536;
  return static_cast<std::uint32_t>(static_cast<double>(f) * 65536.0 + 0.5);
}

// One source pixel of an output pixel (an index into the view, or -1 for none) with its
// 16.16 x 16.16 weight; the weights of a pixel's taps sum to 2^32.
struct Tap {
  std::int64_t p;
  std::uint64_t w;
};

// The taps of one output pixel (four bilinear ones, or the area taps of a reduced axis times
// those of the other) and the nearest source pixel.
struct Taps {
  const Tap* t;
  std::size_t n;
  std::int64_t nearest;
};

std::uint8_t clamp255(std::uint64_t v) {
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(v, 255));
}

// sum(w * v(p)) over the taps, rounded to the nearest whole value.
template <class Value>
std::uint8_t blend(const Taps& t, Value v) {
  std::uint64_t s = 1ull << 31;
  for (std::size_t i = 0; i < t.n; ++i) s += t.t[i].w * v(t.t[i].p);
  return clamp255(s >> 32);
}

}  // namespace

double normalize_degrees(double d) {
  if (!std::isfinite(d)) return 0.0;
  double r = std::fmod(d, 360.0);
  if (r < 0.0) r += 360.0;
  if (std::abs(r - 360.0) < 1e-9) r = 0.0;
  return r;
}

double effective_item_rotation(double rotation_degrees, bool rotated_flag) {
  double r = normalize_degrees(rotation_degrees);
  if (std::abs(r) < 1e-6 && rotated_flag) r = 90.0;
  if (std::abs(r) < 1e-6) r = 0.0;
  return r;
}

CropRect effective_crop(std::uint32_t rx, std::uint32_t ry, std::uint32_t rw, std::uint32_t rh,
                        std::uint32_t w, std::uint32_t h) {
  const CropRect whole{0, 0, w, h};
  if (rw == 0 || rh == 0 || w == 0 || h == 0) return whole;
  CropRect c;
  c.x = std::min(rx, w - 1);
  c.y = std::min(ry, h - 1);
  c.width = std::min(rw, w - c.x);
  c.height = std::min(rh, h - c.y);
  if (c.width == 0 || c.height == 0) return whole;
  return c;
}

ItemRotationGeometry rotation_geometry(double rotation, std::uint32_t cw, std::uint32_t ch) {
  ItemRotationGeometry g;
  double angle = normalize_degrees(rotation);
  for (double snap : {0.0, 90.0, 180.0, 270.0})
    if (std::abs(angle - snap) < 1e-6) angle = snap;
  g.angle = angle;
  g.rotated = std::abs(angle) >= 1e-6;
  if (!g.rotated) {
    g.box_width = cw;
    g.box_height = ch;
    return g;
  }
  const double a = angle * kPi / 180.0;
  g.cos_a = std::cos(a);
  g.sin_a = std::sin(a);
  const double xs[4] = {0.0, double(cw), 0.0, double(cw)};
  const double ys[4] = {0.0, 0.0, double(ch), double(ch)};
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  for (int i = 0; i < 4; ++i) {
    const double x = xs[i] * g.cos_a - ys[i] * g.sin_a;
    const double y = xs[i] * g.sin_a + ys[i] * g.cos_a;
    if (i == 0 || x < min_x) min_x = x;
    if (i == 0 || x > max_x) max_x = x;
    if (i == 0 || y < min_y) min_y = y;
    if (i == 0 || y > max_y) max_y = y;
  }
  g.min_x = min_x;
  g.min_y = min_y;
  const double bw = std::ceil(std::max(0.0, max_x - min_x) - 1e-9);
  const double bh = std::ceil(std::max(0.0, max_y - min_y) - 1e-9);
  g.box_width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(bw));
  g.box_height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(bh));
  return g;
}

BilinearPos bilinear_source_position(std::uint32_t i, std::uint32_t n, std::uint32_t m) {
  if (m == 0 || n == 0 || m == 1) return {};
  double s = (double(m) / double(n)) * (double(i) + 0.5) - 0.5;
  s = std::clamp(s, 0.0, double(m - 1));
  BilinearPos p;
  p.i0 = static_cast<std::uint32_t>(std::floor(s));
  p.i1 = std::min(p.i0 + 1, m - 1);
  p.frac = static_cast<float>(s - double(p.i0));
  return p;
}

void axis_taps(std::uint32_t i, std::uint32_t n, std::uint32_t m, std::vector<AxisTap>& out) {
  if (n >= m || n == 0) {
    const BilinearPos b = bilinear_source_position(i, n, m);
    const std::uint32_t w = weight_of(b.frac);
    out.push_back({b.i0, 65536 - w});
    out.push_back({b.i1, w});
    return;
  }
  // In units of 1/n source pixel the footprint is [i m, (i + 1) m) and source pixel k is
  // [k n, (k + 1) n). Each weight is the rounded share of the running overlap, so that they sum
  // to 65536 exactly (a flat source stays flat).
  const std::uint64_t lo = std::uint64_t{i} * m, hi = lo + m;
  const std::uint64_t first = lo / n, last = std::min<std::uint64_t>((hi - 1) / n, m - 1);
  std::uint64_t covered = 0, given = 0;
  for (std::uint64_t k = first; k <= last; ++k) {
    covered += std::min(hi, (k + 1) * n) - std::max(lo, k * n);
    const std::uint64_t upto = (covered * 65536 + m / 2) / m;
    out.push_back({static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(upto - given)});
    given = upto;
  }
}

std::uint32_t linear_light_value(std::uint8_t code) { return linear_table().value[code]; }

std::uint8_t linear_light_code(std::uint64_t r) {
  if (r == 0) return 0;
  if (r >= 65536) return 255;
  const auto& t = linear_table().value;
  const auto it = std::lower_bound(t.begin(), t.end(), static_cast<std::uint32_t>(r));
  std::size_t c = static_cast<std::size_t>(it - t.begin());
  if (c > 255) c = 255;
  if (c > 0 && (r - t[c - 1]) < (std::uint64_t(t[c]) - r)) --c;
  return static_cast<std::uint8_t>(c);
}

std::int64_t ItemSamplingPlan::map_to_source_pixel(std::uint32_t x, std::uint32_t y) const {
  std::uint64_t sx, sy;
  if (!geo.rotated) {
    sx = std::uint64_t{x} + crop.x;
    sy = std::uint64_t{y} + crop.y;
  } else {
    const double px = x + 0.5 + geo.min_x;
    const double py = y + 0.5 + geo.min_y;
    const double u = geo.cos_a * px + geo.sin_a * py;
    const double v = geo.cos_a * py - geo.sin_a * px;
    if (u < 0.0 || v < 0.0 || u >= crop.width || v >= crop.height) return -1;
    sx = static_cast<std::uint64_t>(std::floor(u)) + crop.x;
    sy = static_cast<std::uint64_t>(std::floor(v)) + crop.y;
  }
  if (sx >= src.width || sy >= src.height) return -1;
  if (sy < src.row_base || sy >= std::uint64_t{src.row_base} + src.row_count) return -1;
  return static_cast<std::int64_t>((sy - src.row_base) * src.width + sx);
}

void RowSamples::reset(const ItemSamplingPlan& plan) {
  const std::size_t w = plan.out_w;
  covered.assign(w, 0);
  coverage.assign(w, 0);
  white.assign(w, 0);
  colour.assign(w * (plan.rgb_input ? 3 : 4), 0);
  if (plan.has_extra)
    extra.assign(w * plan.planes.size(), 0);
  else
    extra.clear();
}

void plan_decisions(ItemSamplingPlan& p, const ImageFacts& f) {
  const bool spot = f.spot_index >= 0;
  p.has_spot = spot;
  p.rgb_input = f.is_rgb || !f.is_cmyk;
  p.alpha_index = f.alpha_index;
  for (int i = 0; i < 4; ++i) p.colour_index[i] = f.colour_index[i];
  p.coverage_from_white = p.rgb_input && !f.has_alpha && spot;
  p.alpha_usable = !p.coverage_from_white && f.has_alpha && f.alpha_index >= 0 &&
                   f.alpha_index < f.channel_count;
  const auto m = p.white_mode;
  p.white_from_spot =
      spot && (m == WhiteGenerationMode::Auto || m == WhiteGenerationMode::SpotOnly);
  p.white_from_alpha = p.alpha_usable && (m == WhiteGenerationMode::Alpha ||
                                          (m == WhiteGenerationMode::Auto && !spot));
  p.reduce = p.out_w < p.geo.box_width || p.out_h < p.geo.box_height;
  // Hard edges of a two-level white are kept by enlarging it with the nearest pixel; a reduced
  // axis takes the mean, so an item reduced on either axis is not "upscaled".
  p.upscale = !p.reduce && (p.out_w > p.geo.box_width || p.out_h > p.geo.box_height);
  const bool smooth = p.color_mode == ResamplingMode::smooth;
  const bool weigh_reduced = p.reduce && smooth && (p.alpha_usable || p.coverage_from_white);
  p.weigh_colour = (p.rgb_input && p.alpha_usable && smooth) || weigh_reduced;
  p.weigh_extra = weigh_reduced;
  p.weigh_white = p.reduce && p.white_from_spot && p.alpha_usable;
}

std::vector<int> map_planes_to_image_channels(const ImageFacts& f,
                                              const std::vector<std::uint32_t>& planes) {
  std::vector<int> out(planes.size(), -1);
  std::size_t extra_k = 0;
  for (std::size_t i = 0; i < planes.size(); ++i) {
    const std::uint32_t id = planes[i];
    if (id <= 3) {
      out[i] = f.colour_index[id];
    } else if (id == 4) {
      out[i] = f.spot_index;
    } else if (id <= 19) {
      if (extra_k < f.spot_channels.size()) out[i] = f.spot_channels[extra_k];
      ++extra_k;
    }
  }
  return out;
}

void build_column_tables(ItemSamplingPlan& p) {
  p.col_pos.resize(p.out_w);
  p.col_tap_at.assign(std::size_t{p.out_w} + 1, 0);
  p.col_taps.clear();
  for (std::uint32_t x = 0; x < p.out_w; ++x) {
    p.col_pos[x] = bilinear_source_position(x, p.out_w, p.geo.box_width);
    axis_taps(x, p.out_w, p.geo.box_width, p.col_taps);
    p.col_tap_at[std::size_t{x} + 1] = static_cast<std::uint32_t>(p.col_taps.size());
  }
}

void item_source_rows(const ItemSamplingPlan& p, std::uint32_t y, std::uint32_t& first,
                      std::uint32_t& last) {
  std::vector<AxisTap> taps;
  axis_taps(y, p.out_h, p.geo.box_height, taps);
  first = last = taps.front().index;
  for (const AxisTap& t : taps) {
    first = std::min(first, t.index);
    last = std::max(last, t.index);
  }
}

namespace {

struct PixelSampler {
  const ItemSamplingPlan& p;
  const std::uint8_t* px;
  std::size_t pixel_count;  // pixels held by the view
  std::uint32_t ch;

  std::uint8_t byte(std::int64_t idx, int k) const {
    if (idx < 0 || static_cast<std::size_t>(idx) >= pixel_count) return 0;
    return px[static_cast<std::size_t>(idx) * ch + static_cast<std::size_t>(k)];
  }
  std::uint8_t white_cov(std::int64_t idx) const {
    if (idx < 0 || !p.src.white_cov || static_cast<std::size_t>(idx) >= pixel_count) return 0;
    return p.src.white_cov[idx];
  }
  std::uint8_t alpha(std::int64_t idx) const {
    if (!p.alpha_usable || idx < 0) return 255;
    if (static_cast<std::size_t>(idx) >= pixel_count) return 255;
    return px[static_cast<std::size_t>(idx) * ch + static_cast<std::size_t>(p.alpha_index)];
  }
  std::uint8_t sample_white(std::int64_t idx) const {
    const std::uint8_t s = white_cov(idx);
    switch (p.white_mode) {
      case WhiteGenerationMode::SpotOnly:
        return p.has_spot ? s : 0;
      case WhiteGenerationMode::Alpha:
        return p.alpha_usable ? alpha(idx) : 255;
      case WhiteGenerationMode::None:
        return 0;
      default:
        if (p.has_spot) return s;
        return p.alpha_usable ? alpha(idx) : 255;
    }
  }
  // The weight a pixel's colour has in a weighted average: its coverage.
  std::uint64_t coverage_weight(std::int64_t idx) const {
    if (idx < 0) return 0;
    if (p.alpha_usable) return alpha(idx);
    return p.coverage_from_white ? white_cov(idx) : 255;
  }
  // sum(w e v) / sum(w e) over the taps with e the pixel's coverage (or `e` given), rounded to
  // nearest; 0 when nothing covers. `linear`: averaged in linear light and coded back.
  template <class Value, class Weight>
  std::uint8_t weighted(const Taps& t, Value v, Weight e, bool linear) const {
    std::uint64_t S = 0, num = 0;
    for (std::size_t i = 0; i < t.n; ++i) {
      const std::uint64_t wa = t.t[i].w * e(t.t[i].p);
      S += wa;
      const std::uint64_t value = t.t[i].p < 0 ? 0 : v(t.t[i].p);
      num += (linear ? linear_light_value(static_cast<std::uint8_t>(value)) : value) * wa;
    }
    if (S == 0) return 0;
    const std::uint64_t r = (num + S / 2) / S;
    return linear ? linear_light_code(r) : clamp255(r);
  }
  // Byte k of the taps: the nearest pixel's in hard mode; else their blend, or their average
  // weighted by coverage.
  std::uint8_t channel(const Taps& t, int k, ResamplingMode mode, bool weigh,
                       bool linear) const {
    if (k < 0 || k >= static_cast<int>(ch)) return 0;
    if (mode == ResamplingMode::hard) return byte(t.nearest, k);
    const auto value = [&](std::int64_t idx) -> std::uint64_t { return idx < 0 ? 0 : byte(idx, k); };
    if (weigh) {
      return weighted(t, value, [&](std::int64_t idx) { return coverage_weight(idx); }, linear);
    }
    if (linear) {
      return linear_light_code(
          (blend_sum(t, [&](std::int64_t idx) -> std::uint64_t {
             return idx < 0 ? 0 : linear_light_value(byte(idx, k));
           }) + (1ull << 31)) >> 32);
    }
    return blend(t, value);
  }
  template <class Value>
  static std::uint64_t blend_sum(const Taps& t, Value v) {
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < t.n; ++i) s += t.t[i].w * v(t.t[i].p);
    return s;
  }
};

}  // namespace

void sample_item_row(const ItemSamplingPlan& p, std::uint32_t y, std::uint32_t x_begin,
                     std::uint32_t x_end, RowSamples& row, std::uint32_t& first,
                     std::uint32_t& last) {
  first = p.out_w;
  last = 0;
  const PixelSampler s{p, p.src.pixels, std::size_t{p.src.width} * p.src.row_count,
                       std::max<std::uint32_t>(1, p.src.channel_count)};
  const BilinearPos rp = bilinear_source_position(y, p.out_h, p.geo.box_height);
  std::vector<AxisTap> row_taps;
  axis_taps(y, p.out_h, p.geo.box_height, row_taps);
  std::vector<Tap> taps;
  const std::size_t ncol = p.rgb_input ? 3 : 4;
  const std::size_t nplanes = p.planes.size();
  for (std::uint32_t x = x_begin; x < x_end && x < p.out_w; ++x) {
    const BilinearPos& cp = p.col_pos[x];
    taps.clear();
    for (const AxisTap& r : row_taps)
      for (std::uint32_t k = p.col_tap_at[x]; k < p.col_tap_at[std::size_t{x} + 1]; ++k) {
        const AxisTap& c = p.col_taps[k];
        taps.push_back({p.map_to_source_pixel(c.index, r.index), std::uint64_t{c.weight} * r.weight});
      }
    const Taps t{taps.data(), taps.size(),
                 p.map_to_source_pixel(cp.frac < 0.5f ? cp.i0 : cp.i1,
                                       rp.frac < 0.5f ? rp.i0 : rp.i1)};

    std::uint8_t g = 255;
    if (p.geo.rotated) {
      g = blend(t, [](std::int64_t idx) -> std::uint64_t { return idx < 0 ? 0 : 255; });
      if (g == 0) continue;
    }
    std::uint8_t W;
    if (p.nearest_white) {
      W = s.sample_white(t.nearest);
    } else if (p.weigh_white) {
      W = s.weighted(
          t, [&](std::int64_t idx) -> std::uint64_t { return s.sample_white(idx); },
          [&](std::int64_t idx) -> std::uint64_t { return idx < 0 ? 0 : s.alpha(idx); }, false);
    } else {
      W = blend(t, [&](std::int64_t idx) -> std::uint64_t { return s.sample_white(idx); });
    }
    std::uint8_t c0 = 255;
    if (p.coverage_from_white) {
      c0 = p.nearest_coverage
               ? s.white_cov(t.nearest)
               : blend(t, [&](std::int64_t idx) -> std::uint64_t { return s.white_cov(idx); });
    }
    std::uint32_t a = c0;
    if (p.alpha_usable) {
      a = (p.white_from_alpha && p.nearest_white)
              ? W
              : s.channel(t, p.alpha_index, ResamplingMode::smooth, false, false);
    }
    if (p.geo.rotated && g < 255) {
      a = (p.alpha_usable || p.coverage_from_white) ? (a * g + 127) / 255 : g;
    }
    if (a == 0 && W == 0) continue;
    row.covered[x] = 1;
    row.coverage[x] = static_cast<std::uint8_t>(a);
    row.white[x] = W;
    first = std::min(first, x);
    last = std::max(last, x + 1);
    if (p.has_extra) {
      std::uint8_t* e = &row.extra[std::size_t{x} * nplanes];
      for (std::size_t i = 0; i < nplanes; ++i) {
        const std::uint32_t id = p.planes[i];
        if (id < 5 || id > 19) continue;
        std::uint32_t v = s.channel(t, p.plane_source[i], p.color_mode, p.weigh_extra, false);
        if (a < 255) v = (v * a + 127) / 255;
        e[i] = static_cast<std::uint8_t>(v);
      }
    }
    std::uint8_t* c = &row.colour[std::size_t{x} * ncol];
    if (p.rgb_input) {
      for (int k = 0; k < 3; ++k)
        c[k] = s.channel(t, k, p.color_mode, p.weigh_colour, p.linear_light);
    } else {
      for (int k = 0; k < 4; ++k)
        c[k] = s.channel(t, p.colour_index[k], p.color_mode, p.weigh_colour, false);
    }
  }
  if (first > last) first = last = 0;
}

void assemble_pixel(const ItemSamplingPlan& p, const std::uint8_t* cmyk, const std::uint8_t* conv,
                    std::uint32_t n, const std::vector<int>& extra_map, std::uint8_t a,
                    std::uint8_t white, const std::uint8_t* extra, std::uint8_t* out) {
  std::uint32_t v[4];
  for (int k = 0; k < 4; ++k) {
    v[k] = cmyk[k];
    if (a < 255) v[k] = (v[k] * a + 127) / 255;
  }
  std::uint32_t w = white;
  if (p.white_from_spot && p.alpha_usable && a < 255) w = (std::uint32_t{a} * white + 127) / 255;
  const std::size_t np = p.planes.size();
  if (p.plane_layout == 1 && np >= 5) {
    out[0] = std::uint8_t(v[3]), out[1] = std::uint8_t(v[0]), out[2] = std::uint8_t(v[1]);
    out[3] = std::uint8_t(v[2]), out[4] = std::uint8_t(w);
    return;
  }
  if (p.plane_layout == 2 && np >= 5) {
    for (int k = 0; k < 4; ++k) out[k] = std::uint8_t(v[k]);
    out[4] = std::uint8_t(w);
    return;
  }
  for (std::size_t i = 0; i < np; ++i) {
    const std::uint32_t id = p.planes[i];
    if (id <= 3)
      out[i] = std::uint8_t(v[id]);
    else if (id == 4)
      out[i] = std::uint8_t(w);
    else if (id <= 19)
      out[i] = extra ? extra[i] : 0;
    else
      out[i] = 0;
  }
  if (conv && p.has_extra) {
    for (std::uint32_t j = 4; j < n && j < extra_map.size(); ++j) {
      const int k = extra_map[j];
      if (k < 0 || static_cast<std::size_t>(k) >= np) continue;
      std::uint32_t e = conv[j];
      if (a < 255) e = (e * a + 127) / 255;
      out[static_cast<std::size_t>(k)] = std::uint8_t(e);
    }
  }
}

}  // namespace ryn

namespace ryn {
namespace {

using TapSource = ItemRowSampler::TapSource;
using Column = ItemRowSampler::Column;

// linear_light_code of linear_light_value: the value a single whole-pixel tap gives in linear
// light.
struct LinearRoundTrip {
  std::array<std::uint8_t, 256> code{};
  LinearRoundTrip() {
    for (int v = 0; v < 256; ++v)
      code[static_cast<std::size_t>(v)] =
          linear_light_code(linear_light_value(static_cast<std::uint8_t>(v)));
  }
};

const LinearRoundTrip& linear_round_trip() {
  static const LinearRoundTrip table;
  return table;
}

// What the row kernel reads of one output row: the source rows of its two tap rows (and which
// of them is the nearest), their white coverage rows (null without coverage) and the row weight.
struct TapRows {
  const std::uint8_t* px[2];
  const std::uint8_t* cov[2];
  int nearest;
  std::uint32_t wy;
};

// Plan facts the row kernel reads per pixel.
struct KernelFacts {
  std::size_t ch;
  std::size_t alpha;     // alpha byte, when alpha is usable
  int colour[4];         // CMYK colour bytes, -1 for a missing channel
  TapSource white;
  TapSource coverage;
  bool nearest_white;
  bool nearest_coverage;
  bool coverage_from_white;
  bool alpha_is_white;   // the coverage equals the white (white sampled from alpha)
  const std::uint32_t* lin;
};

inline std::uint8_t tap(const KernelFacts& k, TapSource s, const TapRows& r, int row,
                        std::uint32_t col) {
  switch (s) {
    case TapSource::zero:
      return 0;
    case TapSource::full:
      return 255;
    case TapSource::cov:
      return r.cov[row][col];
    default:
      return r.px[row][col * k.ch + k.alpha];
  }
}

// sum(w_i * v_i) of the four taps with the 16.16 x 16.16 weights of sample_item_row, factored
// by rows (the same integer).
inline std::uint64_t weigh(std::uint32_t wx, std::uint32_t wy, std::uint64_t v00,
                           std::uint64_t v10, std::uint64_t v01, std::uint64_t v11) {
  const std::uint64_t h0 = (65536 - wx) * v00 + wx * v10;
  const std::uint64_t h1 = (65536 - wx) * v01 + wx * v11;
  return (65536 - wy) * h0 + wy * h1;
}

// blend() of sample_item_row: the weights sum to 2^32, so the result never exceeds 255.
inline std::uint8_t blend4(std::uint32_t wx, std::uint32_t wy, std::uint32_t v00,
                           std::uint32_t v10, std::uint32_t v01, std::uint32_t v11) {
  return static_cast<std::uint8_t>((weigh(wx, wy, v00, v10, v01, v11) + (1ull << 31)) >> 32);
}

inline std::uint8_t sample_tap_source(const KernelFacts& k, TapSource s, bool nearest,
                                      const TapRows& r, const Column& c, bool whole) {
  if (s == TapSource::zero || s == TapSource::full) return s == TapSource::zero ? 0 : 255;
  if (nearest) return tap(k, s, r, r.nearest, c.pn);
  if (whole) return tap(k, s, r, 0, c.p0);
  return blend4(c.wx, r.wy, tap(k, s, r, 0, c.p0), tap(k, s, r, 0, c.p1), tap(k, s, r, 1, c.p0),
                tap(k, s, r, 1, c.p1));
}

// The RGB colour of one pixel (rgb() of sample_item_row for the three bytes).
template <bool kAlpha, bool kLinear>
inline void rgb_pixel(const KernelFacts& k, const std::uint8_t* q00, const std::uint8_t* q10,
                      const std::uint8_t* q01, const std::uint8_t* q11, std::uint32_t wx,
                      std::uint32_t wy, bool whole, std::uint8_t* out) {
  if (whole) {
    // One tap with weight 2^32: the alpha-weighted average is the tap itself unless its alpha
    // is 0, and linear light goes there and back.
    if (kAlpha && q00[k.alpha] == 0) {
      out[0] = out[1] = out[2] = 0;
      return;
    }
    for (int j = 0; j < 3; ++j)
      out[j] = kLinear ? linear_round_trip().code[q00[j]] : q00[j];
    return;
  }
  if (kAlpha) {
    const std::uint32_t a00 = q00[k.alpha], a10 = q10[k.alpha], a01 = q01[k.alpha],
                        a11 = q11[k.alpha];
    if (a00 != a10 || a00 != a01 || a00 != a11) {
      const std::uint64_t w00 = std::uint64_t(65536 - wx) * (65536 - wy);
      const std::uint64_t w10 = std::uint64_t(wx) * (65536 - wy);
      const std::uint64_t w01 = std::uint64_t(65536 - wx) * wy;
      const std::uint64_t w11 = std::uint64_t(wx) * wy;
      const std::uint64_t wa00 = w00 * a00, wa10 = w10 * a10, wa01 = w01 * a01, wa11 = w11 * a11;
      const std::uint64_t S = wa00 + wa10 + wa01 + wa11;
      if (S == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
      }
      for (int j = 0; j < 3; ++j) {
        std::uint64_t num;
        if (kLinear)
          num = k.lin[q00[j]] * wa00 + k.lin[q10[j]] * wa10 + k.lin[q01[j]] * wa01 +
                k.lin[q11[j]] * wa11;
        else
          num = q00[j] * wa00 + q10[j] * wa10 + q01[j] * wa01 + q11[j] * wa11;
        const std::uint64_t r = (num + S / 2) / S;
        out[j] = kLinear ? linear_light_code(r) : clamp255(r);
      }
      return;
    }
    // Four equal alphas: the average of a * v over a * weights is the plain weighted average
    // (a cancels exactly in the integer division); all four 0 give 0.
    if (a00 == 0) {
      out[0] = out[1] = out[2] = 0;
      return;
    }
  }
  for (int j = 0; j < 3; ++j) {
    if (kLinear)
      out[j] = linear_light_code(
          (weigh(wx, wy, k.lin[q00[j]], k.lin[q10[j]], k.lin[q01[j]], k.lin[q11[j]]) +
           (1ull << 31)) >>
          32);
    else
      out[j] = blend4(wx, wy, q00[j], q10[j], q01[j], q11[j]);
  }
}

// kWhole: every tap of the row has weight 0 or 2^32 on the first pixel (a 1:1 row), which is
// also the nearest one.
template <bool kRgb, bool kAlpha, bool kLinear, bool kWhole>
void kernel_row(const KernelFacts& facts, const TapRows& rows, const Column* cols,
                std::uint32_t x_begin, std::uint32_t x_end, RowSamples& row,
                std::uint32_t& first_out, std::uint32_t& last_out) {
  // Local copies: byte stores may alias anything, so fields read through references would be
  // reloaded for every pixel.
  const KernelFacts k = facts;
  const TapRows r = rows;
  std::uint32_t first = first_out, last = last_out;
  std::uint8_t* covered = row.covered.data();
  std::uint8_t* coverage = row.coverage.data();
  std::uint8_t* white = row.white.data();
  std::uint8_t* colour = row.colour.data();
  constexpr std::size_t ncol = kRgb ? 3 : 4;
  for (std::uint32_t x = x_begin; x < x_end; ++x) {
    const Column c = cols[x - x_begin];
    const bool whole = kWhole || (c.wx | r.wy) == 0;
    const std::uint8_t W =
        sample_tap_source(k, k.white, !kWhole && k.nearest_white, r, c, whole);
    std::uint32_t a = 255;
    if (k.coverage_from_white)
      a = sample_tap_source(k, k.coverage, !kWhole && k.nearest_coverage, r, c, whole);
    const std::size_t o0 = c.p0 * k.ch, o1 = c.p1 * k.ch;
    const std::uint8_t* q00 = r.px[0] + o0;
    const std::uint8_t* q10 = r.px[0] + o1;
    const std::uint8_t* q01 = r.px[1] + o0;
    const std::uint8_t* q11 = r.px[1] + o1;
    if (kAlpha) {
      if (k.alpha_is_white)
        a = W;
      else
        a = whole ? q00[k.alpha]
                  : blend4(c.wx, r.wy, q00[k.alpha], q10[k.alpha], q01[k.alpha], q11[k.alpha]);
    }
    if (a == 0 && W == 0) {
      // Zeros as a freshly reset row holds them: the colour stage converts the whole covered
      // span, and zero colour is its cheap case.
      covered[x] = coverage[x] = white[x] = 0;
      std::fill_n(colour + std::size_t{x} * ncol, ncol, std::uint8_t{0});
      continue;
    }
    covered[x] = 1;
    coverage[x] = static_cast<std::uint8_t>(a);
    white[x] = W;
    first = std::min(first, x);
    last = x + 1;
    std::uint8_t* out = colour + std::size_t{x} * ncol;
    if (kRgb) {
      rgb_pixel<kAlpha, kLinear>(k, q00, q10, q01, q11, c.wx, r.wy, whole, out);
    } else {
      for (int j = 0; j < 4; ++j) {
        const int b = k.colour[j];
        out[j] = b < 0     ? 0
                 : whole ? q00[b]
                         : blend4(c.wx, r.wy, q00[b], q10[b], q01[b], q11[b]);
      }
    }
  }
  first_out = first;
  last_out = last;
}

using KernelRow = void (*)(const KernelFacts&, const TapRows&, const Column*, std::uint32_t,
                           std::uint32_t, RowSamples&, std::uint32_t&, std::uint32_t&);

template <bool kWhole>
KernelRow kernel_for(bool rgb, bool alpha, bool linear) {
  if (!rgb)
    return alpha ? &kernel_row<false, true, false, kWhole> : &kernel_row<false, false, false, kWhole>;
  if (alpha)
    return linear ? &kernel_row<true, true, true, kWhole> : &kernel_row<true, true, false, kWhole>;
  return linear ? &kernel_row<true, false, true, kWhole> : &kernel_row<true, false, false, kWhole>;
}

TapSource white_tap_source(const ItemSamplingPlan& p) {
  const TapSource spot = p.src.white_cov ? TapSource::cov : TapSource::zero;
  const TapSource alpha = p.alpha_usable ? TapSource::alpha : TapSource::full;
  switch (p.white_mode) {
    case WhiteGenerationMode::SpotOnly:
      return p.has_spot ? spot : TapSource::zero;
    case WhiteGenerationMode::Alpha:
      return alpha;
    case WhiteGenerationMode::None:
      return TapSource::zero;
    default:
      return p.has_spot ? spot : alpha;
  }
}

// The row kernels read taps through row pointers and per-column offsets without the bounds
// checks of map_to_source_pixel, so they only take plans whose columns all lie in the source.
bool row_kernel_fits(const ItemSamplingPlan& p) {
  if (p.geo.rotated || p.has_extra || p.color_mode != ResamplingMode::smooth) return false;
  // The shape from a white coverage the view does not hold: every pixel uncovered (generic).
  if (p.reduce && p.coverage_from_white && !p.src.white_cov) return false;
  if (!p.src.pixels || p.src.channel_count == 0 || (p.rgb_input && p.src.channel_count < 3))
    return false;
  if (p.alpha_usable && (p.alpha_index < 0 || p.alpha_index >= p.src.channel_count))
    return false;
  if (p.geo.box_width == 0 || p.geo.box_height == 0 || p.col_pos.size() < p.out_w ||
      p.col_tap_at.size() <= p.out_w)
    return false;
  return std::uint64_t{p.crop.x} + p.geo.box_width <= p.src.width;
}

// Source rows summed down a column at a time (an output row of a larger reduction takes them in
// groups of this many).
constexpr std::size_t kMostAreaRows = 16;
// The sums of a column, in fixed slots: the colour bytes (3 or 4), the coverage weights', the
// white's.
constexpr std::size_t kAreaSlots = 6;
constexpr std::size_t kAreaWeightSlot = 4;
constexpr std::size_t kAreaWhiteSlot = 5;

// Where the area kernel's coverage weights (and the item's coverage) come from.
enum class AreaWeight : std::uint8_t { none, alpha, cov };

// Plan facts the area kernel reads.
struct AreaFacts {
  std::size_t ch;
  std::size_t alpha;
  int colour[4];        // colour bytes (RGB: 0, 1, 2), -1 for a missing channel
  TapSource white;
  bool weigh_white;     // white = sum(w alpha cov) / sum(w alpha)
  bool white_sum;       // the white has a sum of its own (else it is the coverage's)
  const std::uint32_t* lin;
};

// One source row of an output row: its pixels, its white coverage (or null) and its weight.
struct AreaRow {
  const std::uint8_t* px;
  const std::uint8_t* cov;
  std::uint64_t w;
};

// The sums of one output row over columns [x_begin, x_end), kAreaSlots a column: for each colour
// byte sum(w v), or sum(w e v) with e the coverage weight (kWeighted), sum(w e) (kE not none)
// and the white's sum; w the column tap's weight times the row's. Exactly the integers of
// sample_item_row, made in two passes: down the rows for every source column the row's taps
// read (source columns from `first`, `count` of them, into `down`), then across each output
// column's taps (the integers do not depend on the order of the sums).
template <bool kRgb, AreaWeight kE, bool kLinear, bool kWeighted>
void area_sums(const AreaFacts& f, const AreaRow* rows, std::size_t row_count,
               const AxisTap* taps, const std::uint32_t* tap_at, std::uint32_t columns,
               std::uint32_t first, std::uint32_t count, std::uint64_t* down,
               std::uint64_t* sums) {
  constexpr std::size_t ncol = kRgb ? 3 : 4;
  constexpr bool weighted = kWeighted && kE != AreaWeight::none;
  const AreaFacts k = f;  // local copy: byte loads may alias the facts
  constexpr std::size_t nq = kAreaSlots;
  // Down each source column with the sums in registers, the rows' pointers moving along.
  const std::uint8_t* px[kMostAreaRows];
  const std::uint8_t* cov[kMostAreaRows];
  for (std::size_t j0 = 0; j0 < row_count; j0 += kMostAreaRows) {
    const std::size_t n = std::min(kMostAreaRows, row_count - j0);
    for (std::size_t j = 0; j < n; ++j) {
      px[j] = rows[j0 + j].px + std::size_t{first} * k.ch;
      cov[j] = rows[j0 + j].cov ? rows[j0 + j].cov + first : nullptr;
    }
    std::uint64_t* out = down;
    for (std::uint32_t c = 0; c < count; ++c, out += nq) {
      std::uint64_t h[6] = {0, 0, 0, 0, 0, 0};
      for (std::size_t j = 0; j < n; ++j) {
        const std::uint8_t* q = px[j] + std::size_t{c} * k.ch;
        const std::uint64_t wy = rows[j0 + j].w;
        std::uint64_t e = 1;
        if (kE == AreaWeight::alpha) e = q[k.alpha];
        if (kE == AreaWeight::cov) e = cov[j][c];
        const std::uint64_t we = wy * e;
        for (std::size_t i = 0; i < ncol; ++i) {
          std::uint64_t v;
          if (kRgb) {
            v = q[i];
          } else {
            v = k.colour[i] < 0 ? 0 : q[k.colour[i]];
          }
          if (kLinear) v = k.lin[v];
          h[i] += (weighted ? we : wy) * v;
        }
        if (kE != AreaWeight::none) h[kAreaWeightSlot] += we;
        if (k.white_sum) h[kAreaWhiteSlot] += (k.weigh_white ? we : wy) * cov[j][c];
      }
      for (std::size_t i = 0; i < nq; ++i) out[i] = j0 == 0 ? h[i] : out[i] + h[i];
    }
  }
  for (std::uint32_t x = 0; x < columns; ++x) {
    std::uint64_t h[6] = {0, 0, 0, 0, 0, 0};
    for (std::uint32_t t = tap_at[x]; t < tap_at[x + 1]; ++t) {
      const std::uint64_t w = taps[t].weight;
      const std::uint64_t* in = down + std::size_t{taps[t].index - first} * nq;
      for (std::size_t q = 0; q < nq; ++q) h[q] += w * in[q];
    }
    std::uint64_t* out = sums + std::size_t{x} * nq;
    for (std::size_t q = 0; q < nq; ++q) out[q] = h[q];
  }
}

using AreaSums = void (*)(const AreaFacts&, const AreaRow*, std::size_t, const AxisTap*,
                          const std::uint32_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint64_t*, std::uint64_t*);

template <AreaWeight kE, bool kWeighted>
AreaSums area_sums_for(bool rgb, bool linear) {
  if (!rgb) return &area_sums<false, kE, false, kWeighted>;
  return linear ? &area_sums<true, kE, true, kWeighted> : &area_sums<true, kE, false, kWeighted>;
}

AreaSums area_sums_for(AreaWeight e, bool weighted, bool rgb, bool linear) {
  switch (e) {
    case AreaWeight::alpha:
      return weighted ? area_sums_for<AreaWeight::alpha, true>(rgb, linear)
                      : area_sums_for<AreaWeight::alpha, false>(rgb, linear);
    case AreaWeight::cov:
      return weighted ? area_sums_for<AreaWeight::cov, true>(rgb, linear)
                      : area_sums_for<AreaWeight::cov, false>(rgb, linear);
    default:
      return area_sums_for<AreaWeight::none, false>(rgb, linear);
  }
}

}  // namespace

ItemRowSampler::ItemRowSampler(const ItemSamplingPlan& plan, std::uint32_t x_begin,
                               std::uint32_t x_end, bool allow_fast)
    : p_(plan), x_begin_(x_begin), x_end_(std::min(x_end, plan.out_w)) {
  fast_ = allow_fast && row_kernel_fits(plan);
  if (!fast_ || x_begin_ >= x_end_) return;
  white_ = white_tap_source(plan);
  coverage_ = plan.src.white_cov ? TapSource::cov : TapSource::zero;
  if (plan.reduce) {
    area_ = true;
    // The column taps of [x_begin, x_end) in source columns, and the columns they read.
    const std::uint32_t tap0 = plan.col_tap_at[x_begin_];
    area_taps_.assign(plan.col_taps.begin() + tap0, plan.col_taps.begin() + plan.col_tap_at[x_end_]);
    area_tap_at_.resize(std::size_t{x_end_ - x_begin_} + 1);
    for (std::uint32_t x = x_begin_; x <= x_end_; ++x)
      area_tap_at_[x - x_begin_] = plan.col_tap_at[x] - tap0;
    area_first_ = UINT32_MAX;
    for (AxisTap& t : area_taps_) {
      t.index += plan.crop.x;
      area_first_ = std::min(area_first_, t.index);
      area_end_ = std::max(area_end_, t.index + 1);
    }
    return;
  }
  cols_.resize(x_end_ - x_begin_);
  for (std::uint32_t x = x_begin_; x < x_end_; ++x) {
    const BilinearPos& cp = plan.col_pos[x];
    Column& c = cols_[x - x_begin_];
    c.p0 = plan.crop.x + cp.i0;
    c.p1 = plan.crop.x + cp.i1;
    c.pn = cp.frac < 0.5f ? c.p0 : c.p1;
    c.wx = weight_of(cp.frac);
    whole_columns_ = whole_columns_ && c.wx == 0 && c.pn == c.p0;
  }
}

void ItemRowSampler::sample(std::uint32_t y, RowSamples& row, std::uint32_t& first,
                            std::uint32_t& last) const {
  if (fast_ && (area_ ? sample_area(y, row, first, last) : sample_fast(y, row, first, last)))
    return;
  row.reset(p_);
  sample_item_row(p_, y, x_begin_, x_end_, row, first, last);
}

bool ItemRowSampler::sample_fast(std::uint32_t y, RowSamples& row, std::uint32_t& first,
                                 std::uint32_t& last) const {
  const BilinearPos rp = bilinear_source_position(y, p_.out_h, p_.geo.box_height);
  const SourceView& s = p_.src;
  const std::uint64_t held_end = std::min<std::uint64_t>(
      s.height, std::uint64_t{s.row_base} + s.row_count);
  const std::uint64_t rows[2] = {std::uint64_t{p_.crop.y} + rp.i0,
                                 std::uint64_t{p_.crop.y} + rp.i1};
  TapRows r;
  for (int j = 0; j < 2; ++j) {
    // A tap row the view does not hold reads as "no pixel" in the generic procedure.
    if (rows[j] < s.row_base || rows[j] >= held_end) return false;
    const std::size_t at = static_cast<std::size_t>(rows[j] - s.row_base) * s.width;
    r.px[j] = s.pixels + at * s.channel_count;
    r.cov[j] = s.white_cov ? s.white_cov + at : nullptr;
  }
  r.nearest = rp.frac < 0.5f ? 0 : 1;
  r.wy = weight_of(rp.frac);
  if (row.covered.size() < p_.out_w) row.reset(p_);
  first = p_.out_w;
  last = 0;
  KernelFacts k;
  k.ch = s.channel_count;
  k.alpha = p_.alpha_usable ? static_cast<std::size_t>(p_.alpha_index) : 0;
  for (int j = 0; j < 4; ++j) {
    const int b = p_.colour_index[j];
    k.colour[j] = b >= 0 && b < static_cast<int>(k.ch) ? b : -1;
  }
  k.white = white_;
  k.coverage = coverage_;
  k.nearest_white = p_.nearest_white;
  k.nearest_coverage = p_.nearest_coverage;
  k.coverage_from_white = p_.coverage_from_white;
  // The generic coverage is the white itself when that is the nearest alpha tap, and the same
  // four-tap blend of the alpha bytes when the white is sampled smoothly from alpha.
  k.alpha_is_white = white_ == TapSource::alpha;
  k.lin = &linear_table().value[0];
  const bool whole = whole_columns_ && r.wy == 0 && r.nearest == 0;
  const KernelRow kernel = whole ? kernel_for<true>(p_.rgb_input, p_.alpha_usable, p_.linear_light)
                                 : kernel_for<false>(p_.rgb_input, p_.alpha_usable, p_.linear_light);
  kernel(k, r, cols_.data(), x_begin_, x_end_, row, first, last);
  if (first > last) first = last = 0;
  return true;
}

bool ItemRowSampler::sample_area(std::uint32_t y, RowSamples& row, std::uint32_t& first,
                                 std::uint32_t& last) const {
  const SourceView& s = p_.src;
  const std::uint64_t held_end = std::min<std::uint64_t>(
      s.height, std::uint64_t{s.row_base} + s.row_count);
  std::vector<AxisTap> row_taps;
  axis_taps(y, p_.out_h, p_.geo.box_height, row_taps);
  std::vector<AreaRow> rows;
  rows.reserve(row_taps.size());
  for (const AxisTap& t : row_taps) {
    const std::uint64_t sy = std::uint64_t{p_.crop.y} + t.index;
    // A tap row the view does not hold reads as "no pixel" in the generic procedure.
    if (sy < s.row_base || sy >= held_end) return false;
    const std::size_t at = static_cast<std::size_t>(sy - s.row_base) * s.width;
    rows.push_back({s.pixels + at * s.channel_count, s.white_cov ? s.white_cov + at : nullptr,
                    t.weight});
  }
  if (row.covered.size() < p_.out_w) row.reset(p_);

  AreaFacts f;
  f.ch = s.channel_count;
  f.alpha = p_.alpha_usable ? static_cast<std::size_t>(p_.alpha_index) : 0;
  for (int j = 0; j < 4; ++j) {
    const int b = p_.rgb_input ? j : p_.colour_index[j];
    f.colour[j] = b >= 0 && b < static_cast<int>(f.ch) ? b : -1;
  }
  const AreaWeight e = p_.alpha_usable          ? AreaWeight::alpha
                       : p_.coverage_from_white ? AreaWeight::cov
                                                : AreaWeight::none;
  f.white = white_;
  f.weigh_white = p_.weigh_white && white_ == TapSource::cov;
  f.white_sum = white_ == TapSource::cov && (f.weigh_white || e != AreaWeight::cov);
  const std::size_t ncol = p_.rgb_input ? 3 : 4;
  f.lin = &linear_table().value[0];

  const std::uint32_t columns = x_end_ - x_begin_;
  const std::uint32_t source_columns = area_end_ - area_first_;
  row.sums.resize((std::size_t{columns} + source_columns) * kAreaSlots);
  const bool linear = p_.linear_light && p_.rgb_input;
  const bool weighted = p_.weigh_colour && e != AreaWeight::none;
  const AreaSums sums = area_sums_for(e, weighted, p_.rgb_input, linear);
  std::uint64_t* down = row.sums.data() + std::size_t{columns} * kAreaSlots;
  sums(f, rows.data(), rows.size(), area_taps_.data(), area_tap_at_.data(), columns, area_first_,
       source_columns, down, row.sums.data());

  constexpr std::uint64_t kHalf = 1ull << 31;
  const auto round = [](std::uint64_t sum) { return clamp255((sum + kHalf) >> 32); };
  first = p_.out_w;
  last = 0;
  for (std::uint32_t i = 0; i < columns; ++i) {
    const std::uint32_t x = x_begin_ + i;
    const std::uint64_t* q = &row.sums[std::size_t{i} * kAreaSlots];
    const std::uint64_t S = e != AreaWeight::none ? q[kAreaWeightSlot] : 0;
    const std::uint8_t a = e == AreaWeight::none ? 255 : round(S);
    std::uint8_t W = 0;
    switch (white_) {
      case TapSource::zero:
        break;
      case TapSource::full:
        W = 255;
        break;
      case TapSource::alpha:
        W = a;
        break;
      case TapSource::cov:
        if (f.weigh_white)
          W = S == 0 ? 0 : clamp255((q[kAreaWhiteSlot] + S / 2) / S);
        else
          W = f.white_sum ? round(q[kAreaWhiteSlot]) : a;
        break;
    }
    std::uint8_t* colour = &row.colour[std::size_t{x} * ncol];
    if (a == 0 && W == 0) {
      row.covered[x] = row.coverage[x] = row.white[x] = 0;
      std::fill_n(colour, ncol, std::uint8_t{0});
      continue;
    }
    row.covered[x] = 1;
    row.coverage[x] = a;
    row.white[x] = W;
    first = std::min(first, x);
    last = x + 1;
    for (std::size_t c = 0; c < ncol; ++c) {
      std::uint64_t r;
      if (weighted) {
        if (S == 0) {
          colour[c] = 0;
          continue;
        }
        r = (q[c] + S / 2) / S;
      } else {
        r = (q[c] + kHalf) >> 32;
      }
      colour[c] = linear ? linear_light_code(r) : clamp255(r);
    }
  }
  if (first > last) first = last = 0;
  return true;
}

std::uint64_t assemble_row(const ItemSamplingPlan& p, const RowSamples& row,
                           const std::uint8_t* converted, std::uint32_t n, std::uint32_t first,
                           std::uint32_t last, std::uint8_t* const* planes,
                           std::size_t plane_count, std::uint8_t* marker, std::int64_t dx) {
  // What each plane takes: 0..3 an ink (C, M, Y, K), 4 the white, 5 nothing. Without extra
  // planes every id above 4 reads 0, and the two five-plane layouts are the same mapping.
  const std::size_t np = std::min(plane_count, p.planes.size());
  std::vector<std::uint8_t> sel(np);
  // The plane of each of C, M, Y, K, W when each goes to exactly one plane of five.
  std::uint8_t* dst[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  bool direct = np == 5;
  for (std::size_t i = 0; i < np; ++i) {
    const std::uint32_t id = p.planes[i];
    sel[i] = static_cast<std::uint8_t>(id <= 4 ? id : 5);
    if (id > 4 || dst[id] || !planes[i])
      direct = false;
    else
      dst[id] = planes[i];
  }
  const std::uint8_t mark = p.white_from_spot ? 255 : 0;
  const bool white_scaled = p.white_from_spot && p.alpha_usable;
  // Local copies: byte stores may alias anything, so fields read through references would be
  // reloaded for every pixel.
  const std::uint8_t* const covered = row.covered.data();
  const std::uint8_t* const coverage = row.coverage.data();
  const std::uint8_t* const white = row.white.data();
  std::uint64_t written = 0;
  if (direct) {
    std::uint8_t* const pc = dst[0];
    std::uint8_t* const pm = dst[1];
    std::uint8_t* const py = dst[2];
    std::uint8_t* const pk = dst[3];
    std::uint8_t* const pw = dst[4];
    for (std::uint32_t x = first; x < last; ++x) {
      if (!covered[x]) continue;
      const std::uint32_t a = coverage[x];
      const std::uint8_t* cmyk = converted + std::size_t{x} * n;
      const auto col = static_cast<std::size_t>(dx + x);
      if (a == 255) {
        pc[col] = cmyk[0];
        pm[col] = cmyk[1];
        py[col] = cmyk[2];
        pk[col] = cmyk[3];
        pw[col] = white[x];
      } else {
        pc[col] = static_cast<std::uint8_t>((cmyk[0] * a + 127) / 255);
        pm[col] = static_cast<std::uint8_t>((cmyk[1] * a + 127) / 255);
        py[col] = static_cast<std::uint8_t>((cmyk[2] * a + 127) / 255);
        pk[col] = static_cast<std::uint8_t>((cmyk[3] * a + 127) / 255);
        pw[col] = static_cast<std::uint8_t>(white_scaled ? (a * white[x] + 127) / 255 : white[x]);
      }
      if (marker) marker[col] = mark;
      ++written;
    }
    return written;
  }
  for (std::uint32_t x = first; x < last; ++x) {
    if (!covered[x]) continue;
    const std::uint32_t a = coverage[x];
    const std::uint8_t* cmyk = converted + std::size_t{x} * n;
    std::uint8_t v[6];
    for (int j = 0; j < 4; ++j)
      v[j] = static_cast<std::uint8_t>(a < 255 ? (cmyk[j] * a + 127) / 255 : cmyk[j]);
    v[4] = static_cast<std::uint8_t>(white_scaled && a < 255 ? (a * white[x] + 127) / 255
                                                             : white[x]);
    v[5] = 0;
    const auto col = static_cast<std::size_t>(dx + x);
    for (std::size_t i = 0; i < np; ++i)
      if (planes[i]) planes[i][col] = v[sel[i]];
    if (marker) marker[col] = mark;
    ++written;
  }
  return written;
}

}  // namespace ryn
