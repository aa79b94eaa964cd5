// The row kernels of the screening loops against the per-pixel rules they replace (the vector
// screening rule, the tiled mask rows, the fused device-domain choke over whole rows), and the
// choke context built in bands against the context built in one pass, and the adaptive spread in
// row bands against a shortest-path spread over the whole plane.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "rip/engine/choke_rules.h"
#include "rip/engine/rip_engine.h"
#include "rip/engine/screening.h"
#include "rip/engine/test_masks.h"

namespace ryn {
namespace {

// Every 8.8 value (and values past the top) against every threshold, in rows of odd lengths so
// the vector loops' remainders are covered too.
TEST(ScreeningRows, RowRuleEqualsTablesForEveryValueAndThreshold) {
  std::vector<std::uint32_t> values(256 + 7);
  std::vector<std::uint8_t> thresholds(values.size()), out(values.size());
  for (std::uint32_t v = 0; v <= 65280 + 300; ++v) {
    const std::uint32_t value = v <= 65280 ? v : (v - 65280) * 14000000u;  // up to 4.2e9
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = value;
      thresholds[i] = static_cast<std::uint8_t>(i);
    }
    const std::size_t n = values.size() - v % 8;
    screen_row_fixed(values.data(), thresholds.data(), out.data(), n);
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(out[i], screen_code_fixed(value, thresholds[i])) << value << " " << i;
  }
}

TEST(ScreeningRows, TiledMaskRowsWrapAtTheTileWidth) {
  std::vector<std::uint8_t> mask(64);
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(3 * i + 1);
  for (const std::uint32_t start : {0u, 1u, 63u, 64u, 200u})
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64},
                                std::size_t{65}, std::size_t{300}}) {
      std::vector<std::uint8_t> out(n, 0xee);
      tile_mask_row(mask.data(), 64, start, out.data(), n);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], mask[(start + i) % 64]) << start << " " << n << " " << i;
      tile_mask_row(nullptr, 64, start, out.data(), n);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], 0) << start << " " << n << " " << i;
    }
}

// Random colour, white and protected planes for a strip of `w` x `rows` source pixels: blobs with
// soft edges, so rows hold reach bands, partial weights, protected pixels and empty runs.
struct Sources {
  std::vector<std::uint8_t> coverage, white, protect;
};
Sources random_sources(std::uint32_t w, std::uint32_t rows, std::mt19937& rng) {
  Sources s;
  const std::size_t n = std::size_t{w} * rows;
  s.coverage.assign(n, 0);
  s.white.assign(n, 0);
  s.protect.assign(n, 0);
  std::uniform_int_distribution<int> coord(0, static_cast<int>(std::max(w, rows)));
  std::uniform_int_distribution<int> size(1, 9), byte(0, 255), pick(0, 9);
  for (int blob = 0; blob < 14; ++blob) {
    const int cx = coord(rng) % static_cast<int>(w), cy = coord(rng) % static_cast<int>(rows);
    const int rx = size(rng), ry = size(rng);
    const int kind = pick(rng);
    for (int y = std::max(0, cy - ry); y < std::min<int>(rows, cy + ry); ++y)
      for (int x = std::max(0, cx - rx); x < std::min<int>(w, cx + rx); ++x) {
        const std::size_t i = std::size_t(y) * w + x;
        const bool rim = y == cy - ry || x == cx - rx;
        if (kind == 0) s.protect[i] = 255;
        else if (kind < 3) s.white[i] = static_cast<std::uint8_t>(rim ? byte(rng) : 255);
        else s.coverage[i] = static_cast<std::uint8_t>(rim ? byte(rng) % 8 : 255);
      }
  }
  return s;
}

// The fused row kernel against the per-pixel loop it replaced, over contexts the engine builds
// (production rings of several radii and the adaptive spread), plane values from 0 to past full
// ink, and column ranges that start and end anywhere; and the same row screened from a band that
// holds only the plane rows the row's choke reads (a read outside the band trips the sanitizer).
// The kernel reads the context as the screening builds it (without the planes it does not need);
// the per-pixel rule reads the context with every plane.
TEST(ScreeningRows, DeviceChokeRowsEqualThePerPixelRule) {
  std::mt19937 rng(7);
  struct Case {
    WhiteChokeMode mode;
    float amount;
    std::uint32_t x_dpi, y_dpi;
  };
  const Case cases[] = {{WhiteChokeMode::production, 0.5f, 720, 1800},
                        {WhiteChokeMode::production, 2.0f, 720, 1800},
                        {WhiteChokeMode::production, 1.5f, 600, 600},
                        {WhiteChokeMode::production, 4.0f, 360, 720},
                        {WhiteChokeMode::adaptive, 0.5f, 720, 1800},
                        {WhiteChokeMode::adaptive, 3.0f, 600, 600}};
  for (const Case& k : cases) {
    RipEngineConfig cfg = test::small_config(5);
    cfg.x_dpi = k.x_dpi;
    cfg.y_dpi = k.y_dpi;
    cfg.white_choke.device_choke = k.amount > 0.0f;
    cfg.white_choke.white_choke_amount_px_at_300dpi = k.amount;
    cfg.white_choke.mode = k.mode;
    const RipEngine engine(cfg);
    for (int trial = 0; trial < 3; ++trial) {
      const std::uint32_t w = 23 + 17 * trial, rows = 11 + 5 * trial;
      const Sources s = random_sources(w, rows, rng);
      const auto build = [&](ChokePlanes planes) {
        return engine.build_choke_context(s.coverage.data(), w, rows, 0, rows, s.protect.data(),
                                          k.mode == WhiteChokeMode::adaptive ? s.white.data() : nullptr,
                                          nullptr, 0, planes);
      };
      const ChokeContext c = build(ChokePlanes::screening);
      const ChokeContext full = build(ChokePlanes::analysis);
      ASSERT_GT(c.width, 0u);
      ASSERT_EQ(full.protected_pixels.size(), std::size_t{c.width} * c.height);
      const std::size_t n = std::size_t{c.width} * c.height;
      std::vector<std::uint32_t> plane(n);
      std::uniform_int_distribution<std::uint32_t> value(0, 70000);
      std::uniform_int_distribution<int> kind(0, 5);
      for (auto& v : plane) {
        const int k2 = kind(rng);
        v = k2 == 0 ? 0u : k2 == 1 ? 65280u : value(rng);
      }
      std::vector<std::uint8_t> own(n);
      for (auto& t : own) t = static_cast<std::uint8_t>(rng());
      auto threshold_at = [&](std::int64_t at) { return own[static_cast<std::size_t>(at)]; };
      std::vector<std::uint8_t> got(c.width), thresholds(c.width), flags(c.width);
      std::vector<std::uint32_t> values(c.width);
      std::uniform_int_distribution<std::uint32_t> col(0, c.width);
      std::size_t grown = 0;
      for (std::uint32_t y = 0; y < c.height; ++y) {
        std::uint32_t first = col(rng), end = col(rng);
        if (y % 3 == 0) first = 0, end = c.width;
        if (first > end) std::swap(first, end);
        std::fill(got.begin(), got.end(), 0xee);
        std::copy(own.begin() + std::ptrdiff_t(std::size_t{y} * c.width),
                  own.begin() + std::ptrdiff_t(std::size_t{y + 1} * c.width), thresholds.begin());
        screen_row_device_choke(c, plane.data(), 0, y, first, end, thresholds.data(), values.data(),
                                flags.data(), threshold_at, got.data());
        // The rows the choke of row y reads: its ring's rows and its pixels' spread sources.
        std::int64_t lo = y, hi = y;
        for (const auto& o : c.ring_offsets)
          lo = std::min<std::int64_t>(lo, y + o.dy), hi = std::max<std::int64_t>(hi, y + o.dy);
        for (std::uint32_t x = 0; x < c.width && !c.nearest_source.empty(); ++x) {
          const std::uint32_t src = c.nearest_source[std::size_t{y} * c.width + x];
          if (src == ChokeContext::kNoSource) continue;
          lo = std::min<std::int64_t>(lo, src / c.width),
          hi = std::max<std::int64_t>(hi, src / c.width);
        }
        const auto row0 = static_cast<std::uint32_t>(std::max<std::int64_t>(lo, 0));
        const auto row1 = static_cast<std::uint32_t>(std::min<std::int64_t>(hi + 1, c.height));
        const std::vector<std::uint32_t> band(
            plane.begin() + std::ptrdiff_t(std::size_t{row0} * c.width),
            plane.begin() + std::ptrdiff_t(std::size_t{row1} * c.width));
        std::vector<std::uint8_t> got_band(c.width, 0xee);
        std::copy(own.begin() + std::ptrdiff_t(std::size_t{y} * c.width),
                  own.begin() + std::ptrdiff_t(std::size_t{y + 1} * c.width), thresholds.begin());
        screen_row_device_choke(c, band.data(), row0, y, first, end, thresholds.data(),
                                values.data(), flags.data(), threshold_at, got_band.data());
        ASSERT_EQ(got_band, got) << white_choke_mode_name(k.mode) << " amount " << k.amount
                                 << " trial " << trial << " row " << y << " from band rows " << row0
                                 << ".." << row1;
        for (std::uint32_t x = 0; x < c.width; ++x) {
          if (x < first || x >= end) {
            ASSERT_EQ(got[x], 0xee);
            continue;
          }
          const auto r = choke_rules::device_fused(full, plane.data(), 0, x, y);
          std::uint8_t t = 0;
          if (r.at == choke_rules::kOwn) t = own[std::size_t{y} * c.width + x];
          else if (r.at >= 0) t = own[static_cast<std::size_t>(r.at)];
          grown += r.value != plane[std::size_t{y} * c.width + x];
          ASSERT_EQ(got[x], screen_code_fixed(r.value, t))
              << white_choke_mode_name(k.mode) << " amount " << k.amount << " trial " << trial << " at " << x
              << "," << y;
        }
      }
      EXPECT_GT(grown, 0u) << "the case exercises no choke";
    }
  }
}

// The hybrid rule pixel by pixel, as it is stated: the white keep (a white pixel stays when it is
// protected or light protected, or when every ring neighbour lies inside the plane and is white)
// and the erosion of a plane with the keep mask (0 where the keep is 0; a protected or light
// protected pixel keeps its value; any other takes the least of its own and its ring neighbours'
// values, stopping at 0, and 0 once a neighbour lies outside the plane).
std::vector<std::uint8_t> hybrid_keep_by_the_rule(const ChokeContext& c) {
  const std::size_t n = std::size_t{c.width} * c.height;
  const auto exempt = [&](std::size_t i) {
    return c.protected_pixels[i] || (c.light_protected.size() == n && c.light_protected[i]);
  };
  std::vector<std::uint8_t> keep(n, 0);
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x) {
      const std::size_t i = std::size_t{y} * c.width + x;
      if (!c.white_present[i]) continue;
      bool kept = exempt(i);
      for (std::size_t k = 0; !kept && k <= c.ring_offsets.size(); ++k) {
        if (k == c.ring_offsets.size()) {
          kept = true;
          break;
        }
        const std::int64_t nx = std::int64_t{x} + c.ring_offsets[k].dx, ny = std::int64_t{y} + c.ring_offsets[k].dy;
        if (nx < 0 || ny < 0 || nx >= c.width || ny >= c.height || !c.white_present[ny * c.width + nx]) break;
      }
      keep[i] = kept ? 255 : 0;
    }
  return keep;
}
template <class T>
T hybrid_value_by_the_rule(const ChokeContext& c, const std::vector<T>& plane, std::uint32_t x, std::uint32_t y) {
  const std::size_t n = std::size_t{c.width} * c.height;
  const std::size_t i = std::size_t{y} * c.width + x;
  if (c.white_keep[i] == 0) return T(0);
  if (c.protected_pixels[i] || (c.light_protected.size() == n && c.light_protected[i])) return plane[i];
  T v = plane[i];
  for (const auto& o : c.ring_offsets) {
    if (v <= T(0)) break;
    const std::int64_t nx = std::int64_t{x} + o.dx, ny = std::int64_t{y} + o.dy;
    if (nx < 0 || ny < 0 || nx >= c.width || ny >= c.height) return T(0);
    v = std::min(v, plane[ny * c.width + nx]);
  }
  return v;
}

// The hybrid white choke's row kernels against the rule pixel by pixel, over contexts the engine
// builds (rings of 4 to 48 offsets reaching past the plane's edges, protected and light protected
// pixels, white with soft rims), 8.8 and float planes from 0 to full ink, column ranges that start
// and end anywhere, and rows screened from a band that holds only the plane rows their ring
// reaches (a read outside the band trips the sanitizer).
TEST(ScreeningRows, HybridWhiteRowsEqualThePerPixelRule) {
  std::mt19937 rng(5);
  struct Case {
    float amount;
    std::uint32_t x_dpi, y_dpi;
    bool light;
  };
  const Case cases[] = {{0.5f, 720, 1800, true}, {2.0f, 720, 1800, true}, {1.0f, 360, 720, false}, {3.0f, 600, 600, true}};
  for (const Case& k : cases) {
    RipEngineConfig cfg = test::small_config(5);
    cfg.x_dpi = k.x_dpi;
    cfg.y_dpi = k.y_dpi;
    cfg.white_choke.device_choke = true;
    cfg.white_choke.white_choke_amount_px_at_300dpi = k.amount;
    cfg.white_choke.mode = WhiteChokeMode::hybrid;
    cfg.white_choke.light_protection = k.light;
    const RipEngine engine(cfg);
    std::size_t eroded = 0;
    for (int trial = 0; trial < 3; ++trial) {
      const std::uint32_t w = 19 + 13 * trial, rows = 9 + 4 * trial;
      Sources s = random_sources(w, rows, rng);
      for (int blob = 0; blob < 3; ++blob) {  // wide white, so the erosion has inner pixels
        const std::uint32_t x0 = rng() % w, y0 = rng() % rows;
        for (std::uint32_t y = y0; y < std::min(rows, y0 + rows / 2); ++y)
          for (std::uint32_t x = x0; x < std::min(w, x0 + w / 2); ++x) s.white[std::size_t{y} * w + x] = 255;
      }
      std::vector<std::uint8_t> light(s.white.size());
      for (auto& v : light) v = rng() % 9 == 0 ? 255 : 0;
      const ChokeContext c = engine.build_choke_context(s.coverage.data(), w, rows, 0, rows, s.protect.data(),
                                                        s.white.data(), light.data());
      ASSERT_TRUE(c.hybrid);
      ASSERT_GE(c.ring_offsets.size(), 4u);
      const std::string what = "amount " + std::to_string(k.amount) + " trial " + std::to_string(trial);
      const std::vector<std::uint8_t> keep = hybrid_keep_by_the_rule(c);
      ASSERT_EQ(c.white_keep, keep) << what;
      std::size_t kept = 0;
      for (auto v : keep) kept += v != 0;
      ASSERT_GT(kept, 0u) << what;

      const std::size_t n = std::size_t{c.width} * c.height;
      std::vector<std::uint32_t> fixed(n);
      std::vector<float> floats(n);
      std::uniform_int_distribution<std::uint32_t> value(1, 65280);
      for (std::size_t i = 0; i < n; ++i) {
        const int kind = static_cast<int>(rng() % 6);
        fixed[i] = kind == 0 ? 0u : kind == 1 ? 65280u : value(rng);
        floats[i] = static_cast<float>(fixed[i]) / 256.0f;
      }
      const std::uint32_t reach = choke_rules::ring_reach_rows(c);
      std::uniform_int_distribution<std::uint32_t> col(0, c.width);
      for (std::uint32_t y = 0; y < c.height; ++y) {
        std::uint32_t first = col(rng), end = col(rng);
        if (y % 3 == 0) first = 0, end = c.width;
        if (first > end) std::swap(first, end);
        const std::uint32_t row0 = y > reach ? y - reach : 0, row1 = std::min(c.height, y + reach + 1);
        const std::vector<std::uint32_t> fixed_band(fixed.begin() + std::ptrdiff_t(std::size_t{row0} * c.width),
                                                    fixed.begin() + std::ptrdiff_t(std::size_t{row1} * c.width));
        const std::vector<float> float_band(floats.begin() + std::ptrdiff_t(std::size_t{row0} * c.width),
                                            floats.begin() + std::ptrdiff_t(std::size_t{row1} * c.width));
        std::vector<std::uint32_t> got_fixed(end - first);
        std::vector<float> got_float(end - first);
        choke_rules::hybrid_white_row(c, fixed_band.data(), row0, y, first, end, got_fixed.data());
        choke_rules::hybrid_white_row(c, float_band.data(), row0, y, first, end, got_float.data());
        for (std::uint32_t x = first; x < end; ++x) {
          const std::uint32_t want = hybrid_value_by_the_rule(c, fixed, x, y);
          eroded += c.white_keep[std::size_t{y} * c.width + x] && want != fixed[std::size_t{y} * c.width + x];
          ASSERT_EQ(got_fixed[x - first], want) << what << " at " << x << "," << y;
          ASSERT_EQ(got_float[x - first], hybrid_value_by_the_rule(c, floats, x, y)) << what << " at " << x << "," << y;
        }
      }
      // The whole-plane erosion is the same rule.
      std::vector<std::uint32_t> whole = fixed;
      choke_rules::hybrid_erosion(c, whole.data(), 3);
      for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint32_t x = 0; x < c.width; ++x)
          ASSERT_EQ(whole[std::size_t{y} * c.width + x], hybrid_value_by_the_rule(c, fixed, x, y)) << what;
    }
    EXPECT_GT(eroded, 0u) << "amount " << k.amount << ": the case lowers no white";
  }
}

void expect_same_context(const ChokeContext& a, const ChokeContext& b, const std::string& what) {
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.height, b.height) << what;
  EXPECT_EQ(a.ring_offsets.size(), b.ring_offsets.size()) << what;
  EXPECT_EQ(a.colour_present, b.colour_present) << what;
  EXPECT_EQ(a.protected_pixels, b.protected_pixels) << what;
  EXPECT_EQ(a.choke_weight, b.choke_weight) << what;
  EXPECT_EQ(a.colour_keep, b.colour_keep) << what;
  EXPECT_EQ(a.colour_reach, b.colour_reach) << what;
  EXPECT_EQ(a.white_present, b.white_present) << what;
  EXPECT_EQ(a.white_keep, b.white_keep) << what;
  EXPECT_EQ(a.light_protected, b.light_protected) << what;
  EXPECT_EQ(a.colour_reach_first, b.colour_reach_first) << what;
  EXPECT_EQ(a.colour_reach_end, b.colour_reach_end) << what;
  EXPECT_EQ(a.white_keep_first, b.white_keep_first) << what;
  EXPECT_EQ(a.white_keep_end, b.white_keep_end) << what;
  EXPECT_EQ(a.nearest_source, b.nearest_source) << what;
}

// The production spread by its definition, over whole planes: the coverage mask (the 8.8 area
// average of the coverage over a device pixel's footprint, horizontal then vertical, is not 0),
// then every pixel that a ring offset connects to a masked pixel.
std::vector<std::uint8_t> production_reach(const RipEngine& engine, const ChokeContext& c,
                                           const std::uint8_t* coverage, std::uint32_t w,
                                           std::uint32_t rows, std::uint32_t y0, std::uint32_t height) {
  const RipEngineConfig& cfg = engine.config();
  std::uint32_t d0 = 0, d1 = 0;
  engine.strip_device_rows(rows, y0, height, d0, d1);
  const auto cols = build_fixed_column_spans(w, c.width, cfg.src_dpi, cfg.x_dpi);
  const auto spans = build_fixed_row_spans(rows, y0, d0, c.height, cfg.src_dpi, cfg.y_dpi);
  std::vector<std::uint32_t> horiz(std::size_t{rows} * c.width);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t x = 0; x < c.width; ++x)
      horiz[std::size_t{r} * c.width + x] =
          fixed_span_average(cols[x], [&](std::uint32_t k) { return 256u * coverage[std::size_t{r} * w + k]; });
  std::vector<std::uint8_t> mask(std::size_t{c.width} * c.height);
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x)
      mask[std::size_t{y} * c.width + x] =
          fixed_span_average(spans[y], [&](std::uint32_t k) { return horiz[std::size_t{k} * c.width + x]; }) != 0;
  std::vector<std::uint8_t> reach(mask.size());
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x) {
      bool set = mask[std::size_t{y} * c.width + x];
      for (const auto& o : c.ring_offsets) {
        const std::int64_t nx = std::int64_t{x} + o.dx, ny = std::int64_t{y} + o.dy;
        if (nx >= 0 && ny >= 0 && nx < c.width && ny < c.height) set |= mask[ny * c.width + nx] != 0;
      }
      reach[std::size_t{y} * c.width + x] = set ? 255 : 0;
    }
  return reach;
}

// Every rule and choke amount, built in 2 to 40 bands (down to one device row per band, so band
// edges fall inside the choke radius) of a strip inside a taller plane, equals the one-band build,
// with every plane and with the screening's planes; the screening's planes are those of the
// build with every plane, the production rule's leave out the colour presence, protection and
// keep, the hybrid rule's the colour presence, keep and choke weight. The production spread equals its whole-plane definition. A context rebuilt into storage
// that held another rule's or a taller strip's context, built with the other set of planes
// (every case in turn, then in reverse order), equals a fresh one.
TEST(ChokeContextBands, BandedBuildEqualsOnePass) {
  std::mt19937 rng(11);
  struct Case {
    WhiteChokeMode mode;
    float amount;
    std::uint32_t x_dpi, y_dpi;
    bool light;
  };
  const Case cases[] = {{WhiteChokeMode::production, 0.5f, 720, 1800, false},
                        {WhiteChokeMode::production, 2.5f, 720, 1800, false},
                        {WhiteChokeMode::production, 1.0f, 600, 600, false},
                        {WhiteChokeMode::production, 0.0f, 720, 1800, false},
                        // device rows that straddle two source rows, and up to three
                        {WhiteChokeMode::production, 1.0f, 720, 720, false},
                        {WhiteChokeMode::production, 3.0f, 220, 220, false},
                        {WhiteChokeMode::adaptive, 0.5f, 720, 1800, true},
                        {WhiteChokeMode::adaptive, 2.0f, 600, 600, false},
                        {WhiteChokeMode::hybrid, 1.0f, 720, 1800, true},
                        {WhiteChokeMode::hybrid, 0.5f, 360, 720, false}};
  ChokeContext reused;
  std::uint32_t turn = 0;
  for (std::size_t index = 0; index < 2 * std::size(cases); ++index) {
    const std::size_t at = index < std::size(cases) ? index : 2 * std::size(cases) - 1 - index;
    const Case& k = cases[at];
    RipEngineConfig cfg = test::small_config(5);
    cfg.x_dpi = k.x_dpi;
    cfg.y_dpi = k.y_dpi;
    cfg.white_choke.device_choke = k.amount > 0.0f;
    cfg.white_choke.white_choke_amount_px_at_300dpi = k.amount;
    cfg.white_choke.mode = k.mode;
    cfg.white_choke.light_protection = k.light;
    cfg.white_choke.min_width_dots = 3;
    const RipEngine engine(cfg);
    // Strips of two heights in turn, so that a rebuild also meets storage of a taller strip.
    const std::uint32_t w = 37, rows = ++turn % 2 == 0 ? 13 : 17, y0 = 4, height = 24;
    Sources s = random_sources(w, height, rng);
    for (int dot = 0; dot < 24; ++dot) s.coverage[rng() % s.coverage.size()] = static_cast<std::uint8_t>(1 + rng() % 4);
    const bool white_rule = k.mode != WhiteChokeMode::production;
    const std::size_t first = std::size_t{y0} * w;
    auto build = [&](std::uint32_t threads, ChokePlanes planes) {
      return engine.build_choke_context(s.coverage.data() + first, w, rows, y0, height, s.protect.data() + first,
                                        white_rule ? s.white.data() + first : nullptr, nullptr, threads, planes);
    };
    const ChokeContext one = build(1, ChokePlanes::analysis);
    const ChokeContext lean = build(1, ChokePlanes::screening);
    ASSERT_GE(one.height, 8u);
    const std::string rule = std::string(white_choke_mode_name(k.mode)) + " amount " + std::to_string(k.amount);
    if (k.amount > 0.0f && !white_rule) {
      ASSERT_NE(one.colour_reach, one.colour_present) << "the case exercises no spread";
      EXPECT_EQ(one.colour_reach, production_reach(engine, one, s.coverage.data() + first, w, rows, y0, height))
          << rule;
    }
    ChokeContext expected_lean = one;
    const bool production = k.amount > 0.0f && !white_rule;
    if (production) {
      expected_lean.colour_present.clear();
      expected_lean.protected_pixels.clear();
    }
    if (k.mode != WhiteChokeMode::adaptive) expected_lean.colour_keep.clear();
    if (k.mode == WhiteChokeMode::hybrid) {  // it chokes the white channel alone
      expected_lean.colour_present.clear();
      expected_lean.choke_weight.clear();
    }
    expect_same_context(lean, expected_lean, rule + " screening planes");
    for (const std::uint32_t threads : {2u, 3u, 5u, 8u, 17u, 40u, 0u}) {
      expect_same_context(build(threads, ChokePlanes::analysis), one, rule + " threads " + std::to_string(threads));
      expect_same_context(build(threads, ChokePlanes::screening), lean,
                          rule + " screening planes, threads " + std::to_string(threads));
    }
    const ChokePlanes planes = index % 2 == 0 ? ChokePlanes::screening : ChokePlanes::analysis;
    engine.rebuild_choke_context(reused, s.coverage.data() + first, w, rows, y0, height, s.protect.data() + first,
                                 white_rule ? s.white.data() + first : nullptr, nullptr, 3, planes);
    expect_same_context(reused, planes == ChokePlanes::analysis ? one : lean,
                        rule + " rebuilt after case " + std::to_string(index));
  }
}

// The nearest colour source of every pixel by one shortest-path spread over the whole plane
// (8 neighbours, Euclidean steps in inches, up to the reach; ties to the smaller source).
std::vector<std::uint32_t> spread_whole_plane(const ChokeContext& c, float x_dpi, float y_dpi) {
  const std::uint32_t W = c.width, H = c.height;
  const std::size_t N = std::size_t{W} * H;
  static constexpr int kSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  float step_len[8];
  float longest = 0.0f;
  for (int k = 0; k < 8; ++k) {
    const float a = std::abs(kSteps[k][0]) / x_dpi, b = std::abs(kSteps[k][1]) / y_dpi;
    step_len[k] = std::sqrt(a * a + b * b);
    longest = std::max(longest, step_len[k]);
  }
  const double reach = double(c.radius_in) + longest + 1e-6;
  auto blocked = [&](std::size_t i) { return c.colour_present[i] || c.protected_pixels[i]; };
  std::vector<std::uint32_t> source(N, ChokeContext::kNoSource);
  std::vector<double> dist(N, std::numeric_limits<double>::infinity());
  using Entry = std::tuple<double, std::uint32_t, std::uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::size_t i = std::size_t{y} * W + x;
      if (!c.colour_present[i] || c.protected_pixels[i]) continue;
      for (const auto& st : kSteps) {
        const std::int64_t nx = std::int64_t{x} + st[0], ny = std::int64_t{y} + st[1];
        if (nx < 0 || ny < 0 || nx >= W || ny >= H || blocked(static_cast<std::size_t>(ny * W + nx))) continue;
        source[i] = static_cast<std::uint32_t>(i);
        dist[i] = 0.0;
        queue.emplace(0.0, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i));
        break;
      }
    }
  while (!queue.empty()) {
    const auto [d, src, p] = queue.top();
    queue.pop();
    if (dist[p] + 1e-7 < d || d > reach) continue;
    const std::uint32_t px = p % W, py = p / W;
    for (int k = 0; k < 8; ++k) {
      const std::int64_t nx = std::int64_t{px} + kSteps[k][0], ny = std::int64_t{py} + kSteps[k][1];
      if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
      const auto q = static_cast<std::uint32_t>(ny * W + nx);
      if (blocked(q)) continue;
      const double nd = d + step_len[k];
      if (dist[q] > nd + 1e-7 || (std::abs(dist[q] - nd) <= 1e-7 && src < source[q])) {
        dist[q] = nd;
        source[q] = src;
        queue.emplace(nd, src, q);
      }
    }
  }
  return source;
}

// Tall strips (several spread bands of rows) with dense colour next to white: the banded spread
// gives every pixel the source of the whole-plane spread, for any thread count; a context rebuilt
// into storage that held another strip's context equals a fresh one.
TEST(ChokeContextBands, AdaptiveSpreadInRowBandsEqualsWholePlane) {
  std::mt19937 rng(5);
  for (const float amount : {0.5f, 2.0f, 4.0f}) {
    RipEngineConfig cfg = test::small_config(5);
    cfg.white_choke.device_choke = amount > 0.0f;
    cfg.white_choke.white_choke_amount_px_at_300dpi = amount;
    cfg.white_choke.mode = WhiteChokeMode::adaptive;
    cfg.white_choke.min_width_dots = 3;
    const RipEngine engine(cfg);
    const std::uint32_t w = 23, rows = 190;  // 1,140 device rows at 1800 dpi
    Sources s = random_sources(w, rows, rng);
    for (int k = 0; k < 12; ++k) {
      Sources more = random_sources(w, rows, rng);
      for (std::size_t i = 0; i < s.coverage.size(); ++i) {
        s.coverage[i] = std::max(s.coverage[i], more.coverage[i]);
        s.white[i] = std::max(s.white[i], more.white[i]);
      }
    }
    for (std::size_t i = 0; i < s.white.size(); ++i) s.white[i] = s.coverage[i] > 2 ? s.white[i] : 255;
    const ChokeContext one = engine.build_choke_context(s.coverage.data(), w, rows, 0, rows, s.protect.data(),
                                                        s.white.data(), nullptr, 1);
    ASSERT_GT(one.height, 1000u);
    const std::vector<std::uint32_t> expected = spread_whole_plane(one, 720.0f, 1800.0f);
    std::size_t spread = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) spread += expected[i] != ChokeContext::kNoSource && expected[i] != i;
    ASSERT_GT(spread, 500u) << "the case exercises no spread";
    EXPECT_TRUE(one.nearest_source == expected) << "amount " << amount;
    ChokeContext reused = engine.build_choke_context(s.white.data(), w, rows / 2, 0, rows, nullptr, s.coverage.data(),
                                                     nullptr, 1);
    for (const std::uint32_t threads : {3u, 8u}) {
      engine.rebuild_choke_context(reused, s.coverage.data(), w, rows, 0, rows, s.protect.data(), s.white.data(),
                                   nullptr, threads);
      expect_same_context(reused, one, "amount " + std::to_string(amount) + " threads " + std::to_string(threads));
      EXPECT_TRUE(reused.nearest_source == expected) << "amount " << amount << " threads " << threads;
    }
  }
}

}  // namespace
}  // namespace ryn
