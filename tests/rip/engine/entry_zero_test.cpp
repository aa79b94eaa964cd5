// Linearisation tables whose entry 0 is above 0 under the white choke: the choke spreads colour
// over the white's edge, and nothing else. Every opaque pixel the art asks no ink of keeps the
// table's entry 0 (with the choke on as with it off), and only where alpha is 0 (the film plane
// is 0) is a channel left without ink.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "rip/engine/choke_context.h"
#include "rip/engine/rip_engine.h"
#include "rip/engine/test_masks.h"

namespace ryn {
namespace {

// Source pixel regions, end exclusive.
struct Box {
  double x0, y0, x1, y1;
  // Whether the footprint centre (x, y) lies at least `inset` source pixels inside.
  bool holds(double x, double y, double inset) const {
    return x >= x0 + inset && x < x1 - inset && y >= y0 + inset && y < y1 - inset;
  }
};

constexpr std::uint32_t kW = 48, kH = 40;
constexpr Box kFilm{6, 4, 42, 36};      // alpha above 0 inside, 0 around it
constexpr Box kColour{22, 16, 30, 24};  // cyan and magenta
constexpr float kFloor = 40.0f;         // entry 0 of every colour table

// The composed planes of a picture: an opaque white margin (its left columns at alpha 128)
// around a square of colour, on empty film.
struct Art {
  std::vector<std::vector<std::uint8_t>> planes;  // C, M, Y, K, W
  std::vector<std::uint8_t> coverage, film;
};

Art make_art() {
  Art a;
  const std::size_t n = std::size_t{kW} * kH;
  a.planes.assign(5, std::vector<std::uint8_t>(n, 0));
  a.coverage.assign(n, 0);
  a.film.assign(n, 0);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      const std::size_t i = std::size_t{y} * kW + x;
      if (!kFilm.holds(x + 0.5, y + 0.5, 0)) continue;
      a.planes[4][i] = x < 10 ? 128 : 255;
      if (kColour.holds(x + 0.5, y + 0.5, 0)) {
        a.planes[0][i] = 200;
        a.planes[1][i] = 150;
      }
      a.coverage[i] = std::max(a.planes[0][i], a.planes[1][i]);
      a.film[i] = 255;
    }
  return a;
}

struct Road {
  const char* name;
  WhiteChokeMode mode;
  float amount;  // 0: choke off
  ResamplingMode sampling;
};

RipEngineConfig road_config(const Road& r) {
  RipEngineConfig cfg = test::small_config(5);
  cfg.white_choke.device_choke = r.amount > 0.0f;
  cfg.white_choke.white_choke_amount_px_at_300dpi = r.amount;
  cfg.white_choke.mode = r.mode;
  cfg.color_resampling_mode = r.sampling;
  for (std::uint32_t c = 0; c < 4; ++c)
    for (int i = 0; i < 256; ++i) cfg.linear_lut[c][i] = std::max(kFloor, static_cast<float>(i));
  return cfg;
}

// The colour channels of the art screened as one plane (`process`).
std::vector<DropMap> rip_whole(const RipEngine& e, const Art& a) {
  const ChokeContext ctx =
      e.build_choke_context(a.coverage.data(), kW, kH, 0, kH, nullptr, a.planes[4].data(), nullptr);
  std::vector<DropMap> out;
  for (int ch = 0; ch < 4; ++ch)
    out.push_back(e.process(a.planes[ch].data(), kW, kH, ch, a.coverage.data(), nullptr, &ctx,
                            nullptr, a.film.data()));
  return out;
}

// The same in strips of `strip` rows with the pipeline's halo, each strip screened on its own
// (`process_strip`) and its halo rows dropped.
std::vector<DropMap> rip_strips(const RipEngine& e, const Art& a, std::uint32_t strip) {
  const RipEngineConfig& cfg = e.config();
  const std::uint32_t halo = white_choke_halo_source_rows(
      cfg.white_choke.mode, cfg.white_choke.white_choke_amount_px_at_300dpi,
      static_cast<std::int32_t>(cfg.white_choke.min_width_dots), cfg.src_dpi, cfg.y_dpi);
  std::vector<DropMap> out(4);
  for (DropMap& m : out) m.width = e.device_width(kW);
  const auto row = [](const std::vector<std::uint8_t>& p, std::uint32_t y) {
    return p.data() + std::size_t{y} * kW;
  };
  for (std::uint32_t a0 = 0; a0 < kH; a0 += strip) {
    const std::uint32_t b0 = std::min(kH, a0 + strip);
    const std::uint32_t h0 = a0 > halo ? a0 - halo : 0, h1 = std::min(kH, b0 + halo);
    const ChokeContext ctx = e.build_choke_context(row(a.coverage, h0), kW, h1 - h0, h0, kH,
                                                   nullptr, row(a.planes[4], h0), nullptr);
    std::uint32_t c0, c1, k0, k1;
    e.strip_device_rows(b0 - a0, a0, kH, c0, c1);
    e.strip_device_rows(h1 - h0, h0, kH, k0, k1);
    for (int ch = 0; ch < 4; ++ch) {
      const DropMap m =
          e.process_strip(row(a.planes[ch], h0), kW, h1 - h0, h0, kH, MaskPhase{}, ch,
                          row(a.coverage, h0), nullptr, &ctx, nullptr, row(a.film, h0));
      out[ch].data.insert(out[ch].data.end(), m.data.begin() + std::ptrdiff_t{c0 - k0} * m.width,
                          m.data.begin() + std::ptrdiff_t{c1 - k0} * m.width);
      out[ch].height += c1 - c0;
    }
  }
  return out;
}

class EntryZero : public ::testing::TestWithParam<Road> {};

TEST_P(EntryZero, OpaquePixelsKeepTheTableFloorAndEmptyFilmGetsNone) {
  const Road road = GetParam();
  const Art art = make_art();
  const RipEngine choked(road_config(road));
  const RipEngine plain(road_config({"off", WhiteChokeMode::production, 0.0f, road.sampling}));
  const std::vector<DropMap> reference = rip_whole(plain, art);
  const std::vector<DropMap> whole = rip_whole(choked, art);
  const double rx = 300.0 / choked.config().x_dpi, ry = 300.0 / choked.config().y_dpi;
  // Beyond the colour by more than the choke reaches (1.5 source pixels at most here).
  const Box near_colour{kColour.x0 - 6, kColour.y0 - 6, kColour.x1 + 6, kColour.y1 + 6};
  for (int ch = 0; ch < 4; ++ch) {
    const DropMap& m = whole[ch];
    ASSERT_EQ(m.data.size(), reference[ch].data.size());
    std::uint64_t margin = 0, margin_inked = 0, differ = 0, off_film = 0;
    for (std::uint32_t y = 0; y < m.height; ++y)
      for (std::uint32_t x = 0; x < m.width; ++x) {
        const double sx = (x + 0.5) * rx, sy = (y + 0.5) * ry;
        const std::size_t p = std::size_t{y} * m.width + x;
        if (!Box{kFilm.x0 - 1, kFilm.y0 - 1, kFilm.x1 + 1, kFilm.y1 + 1}.holds(sx, sy, 0)) {
          off_film += m.data[p] != 0;
        } else if (kFilm.holds(sx, sy, 1) && !near_colour.holds(sx, sy, 0)) {
          ++margin;
          margin_inked += m.data[p] != 0;
          differ += m.data[p] != reference[ch].data[p];
        }
      }
    EXPECT_EQ(off_film, 0u) << "ink where alpha is 0, channel " << ch;
    EXPECT_EQ(differ, 0u) << "the opaque margin differs from the choke off, channel " << ch << " ("
                          << margin_inked << " of " << margin << " inked)";
    // 40 of 85 in the mask's steps: about half of the margin has a small drop.
    EXPECT_NEAR(static_cast<double>(margin_inked) / margin, kFloor / 85.0, 0.08) << ch;
  }
  for (const std::uint32_t strip : {5u, 13u}) {
    const std::vector<DropMap> strips = rip_strips(choked, art, strip);
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_TRUE(strips[ch].data == whole[ch].data) << "strips of " << strip << ", channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chokes, EntryZero,
    ::testing::Values(
        Road{"production", WhiteChokeMode::production, 0.5f, ResamplingMode::smooth},
        Road{"production_wide", WhiteChokeMode::production, 1.5f, ResamplingMode::smooth},
        Road{"production_hard", WhiteChokeMode::production, 0.5f, ResamplingMode::hard},
        Road{"adaptive", WhiteChokeMode::adaptive, 0.5f, ResamplingMode::smooth},
        Road{"adaptive_hard", WhiteChokeMode::adaptive, 1.5f, ResamplingMode::hard},
        Road{"hybrid", WhiteChokeMode::hybrid, 0.5f, ResamplingMode::smooth}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ryn
