#include <gtest/gtest.h>

#include <cmath>

#include "rip/engine/adaptive_choke.h"
#include "rip/engine/choke_rules.h"
#include "rip/engine/resampling.h"
#include "rip/engine/rip_engine.h"
#include "rip/engine/test_masks.h"

namespace ryn {
namespace {

RipEngineConfig choke_config(WhiteChokeMode mode, float amount) {
  RipEngineConfig cfg = test::small_config(5);
  cfg.white_choke.device_choke = amount > 0.0f;
  cfg.white_choke.white_choke_amount_px_at_300dpi = amount;
  cfg.white_choke.mode = mode;
  return cfg;
}

std::size_t at(const ChokeContext& c, std::uint32_t x, std::uint32_t y) { return std::size_t{y} * c.width + x; }

TEST(ChokeContext, HalfPixelAt720x1800GivesTwelveRingOffsets) {
  const RipEngine e(choke_config(WhiteChokeMode::production, 0.5f));
  const std::vector<std::uint8_t> cov(20 * 10, 0);
  const ChokeContext c = e.build_choke_context(cov.data(), 20, 10, 0, 10, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.width, 48u);
  EXPECT_EQ(c.height, 60u);
  EXPECT_FLOAT_EQ(c.radius_in, 0.5f / 300.0f);
  EXPECT_NEAR(c.radius_px_x, 1.2f, 1e-5);
  EXPECT_NEAR(c.radius_px_y, 3.0f, 1e-5);
  EXPECT_EQ(c.max_radius_px(), 3u);
  const std::vector<std::pair<int, int>> expected = {
      {-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {-1, -2}, {1, -2}, {-1, 2}, {1, 2}, {-1, -3}, {1, -3}, {-1, 3}, {1, 3}};
  ASSERT_EQ(c.ring_offsets.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.ring_offsets[i].dx, expected[i].first);
    EXPECT_EQ(c.ring_offsets[i].dy, expected[i].second);
    EXPECT_EQ(c.ring_offsets[i].linear, std::int64_t{expected[i].second} * 48 + expected[i].first);
  }
  EXPECT_EQ(c.interior_x_begin, 1);
  EXPECT_EQ(c.interior_x_end, 47);
  EXPECT_EQ(c.interior_y_begin, 3);
  EXPECT_EQ(c.interior_y_end, 57);
  // Nothing is covered, so nothing is reached.
  EXPECT_EQ(c.colour_reach_first[0], 48u);
  EXPECT_EQ(c.colour_reach_end[0], 0u);

  // Below one device pixel on an axis: no ring at all.
  RipEngineConfig small = choke_config(WhiteChokeMode::production, 0.3f);
  const ChokeContext none = RipEngine(small).build_choke_context(cov.data(), 20, 10, 0, 10, nullptr, nullptr, nullptr);
  EXPECT_TRUE(none.ring_offsets.empty());
  EXPECT_TRUE(none.colour_reach.empty());
  // Adaptive without a white plane behaves as production.
  const ChokeContext a = RipEngine(choke_config(WhiteChokeMode::adaptive, 0.5f))
                             .build_choke_context(cov.data(), 20, 10, 0, 10, nullptr, nullptr, nullptr);
  EXPECT_FALSE(a.adaptive);
  EXPECT_EQ(a.ring_offsets.size(), 12u);
}

TEST(ChokeRules, ProductionSpreadExamples) {
  ChokeContext c;
  c.width = c.height = 3;
  c.ring_offsets = {{1, 1, 4}, {-1, -1, -4}};
  c.colour_present.assign(9, 0);
  c.protected_pixels.assign(9, 0);
  c.choke_weight.assign(9, 0);
  c.choke_weight[4] = 128;
  std::vector<float> plane(9, 0.0f);
  plane[4] = 10.0f;
  plane[8] = 200.0f;
  std::vector<float> bulk = plane;
  choke_rules::device_bulk(c, bulk);
  EXPECT_FLOAT_EQ(bulk[4], 10.0f + 200.0f * 127.0f / 255.0f);
  // An empty pixel with no weight takes the full neighbour value and the neighbour's threshold.
  plane[4] = 0.0f;
  c.choke_weight[4] = 0;
  const auto f = choke_rules::device_fused(c, plane.data(), 0, 1, 1);
  EXPECT_FLOAT_EQ(f.value, 200.0f);
  EXPECT_EQ(f.at, 8);
  const std::vector<std::uint32_t> fixed = {0, 0, 0, 0, 0, 0, 0, 0, 65280};
  const auto g = choke_rules::device_fused(c, fixed.data(), 0, 1, 1);
  EXPECT_EQ(g.value, 65280u);
  EXPECT_EQ(g.at, 8);
  // Full weight and protected pixels never change.
  c.choke_weight[4] = 255;
  EXPECT_FLOAT_EQ(choke_rules::device_fused(c, plane.data(), 0, 1, 1).value, 0.0f);
  c.choke_weight[4] = 0;
  c.protected_pixels[4] = 255;
  EXPECT_FLOAT_EQ(choke_rules::device_fused(c, plane.data(), 0, 1, 1).value, 0.0f);
}

// A white area loses a band along its edge; a one-dot white line stays and is listed, so colour
// beside it is spread over its surroundings.
TEST(AdaptiveChoke, ThinWhiteLineIsKeptAndWideAreaChoked) {
  RipEngineConfig cfg = choke_config(WhiteChokeMode::adaptive, 0.5f);
  cfg.white_choke.min_width_dots = 3;
  // White without colour under it would otherwise stay whole.
  cfg.white_choke.light_protection = false;
  const RipEngine e(cfg);
  const std::uint32_t w = 40, h = 30;
  std::vector<std::uint8_t> white(w * h, 0), cov(w * h, 0);
  for (std::uint32_t y = 5; y < 25; ++y) {
    for (std::uint32_t x = 3; x < 20; ++x) white[y * w + x] = 255;  // wide area
    white[y * w + 30] = 255;                                        // one-dot line
    cov[y * w + 31] = 200;                                          // colour beside the line
    for (std::uint32_t x = 5; x < 18; ++x) cov[y * w + x] = 120;    // colour inside the area
  }
  const ChokeContext c = e.build_choke_context(cov.data(), w, h, 0, h, nullptr, white.data(), nullptr);
  ASSERT_TRUE(c.adaptive);
  EXPECT_EQ(c.min_width_dots, 3u);
  // The line (device columns of source column 30) keeps its white away from its ends.
  for (std::uint32_t y = 60; y < 120; ++y) {
    const std::uint32_t x = e.device_width(30) + 1;
    EXPECT_EQ(c.white_keep[at(c, x, y)], 255) << y;
  }
  // The area keeps its middle and loses its edge band.
  EXPECT_EQ(c.white_keep[at(c, 27, 90)], 255);
  EXPECT_EQ(c.white_keep[at(c, e.device_width(3), 90)], 0);
  EXPECT_EQ(c.white_keep[at(c, 27, 30)], 0);
  // Colour next to the line is spread over it, taking its value from a colour pixel.
  std::uint32_t line_right = 0;
  for (std::uint32_t x = 0; x < c.width; ++x)
    if (nearest_source_index(x, c.width, w) == 30) line_right = x;
  const std::size_t band = at(c, line_right, 90);
  EXPECT_EQ(c.colour_present[band], 0);
  EXPECT_EQ(c.colour_keep[band], 255);
  ASSERT_NE(c.nearest_source[band], ChokeContext::kNoSource);
  EXPECT_EQ(c.colour_present[c.nearest_source[band]], 255);
  // No spread into the wide area's lost band (no thin white there).
  EXPECT_EQ(c.colour_keep[at(c, e.device_width(3), 90)], 0);
}

TEST(AdaptiveChoke, MaskOperations) {
  const std::uint32_t w = 7, h = 5;
  std::vector<std::uint8_t> m(w * h, 0);
  for (std::uint32_t y = 1; y < 4; ++y)
    for (std::uint32_t x = 1; x < 6; ++x) m[y * w + x] = 255;
  const std::vector<MaskOffset> cross = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
  const auto er = erode_mask(m, w, h, cross, 1);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      EXPECT_EQ(er[y * w + x] != 0, y == 2 && x >= 2 && x <= 4) << x << "," << y;
  const auto di = dilate_mask(er, w, h, cross, 1);
  EXPECT_TRUE(di[2 * w + 1] && di[1 * w + 2] && !di[1 * w + 1]);
  // An offset set with a gap takes the pixel-by-pixel path and gives the same kind of result.
  const std::vector<MaskOffset> gap = {{-2, 0, 0}, {2, 0, 0}};
  const auto eg = erode_mask(m, w, h, gap, 1);
  EXPECT_TRUE(eg[2 * w + 3]);
  EXPECT_FALSE(eg[2 * w + 1]);
  EXPECT_EQ(mask_run_length(m, w, h, 3, 2, 1, 0, 10), 5u);
  EXPECT_EQ(mask_run_length(m, w, h, 3, 2, 1, 0, 3), 4u);
  EXPECT_EQ(mask_run_length(m, w, h, 3, 2, 0, 1, 10), 3u);
  const MaskBox box = mask_bounding_box(m, w, h, true);
  EXPECT_TRUE(box.any);
  EXPECT_EQ(box.x0, 1u);
  EXPECT_EQ(box.x1, 6u);
  EXPECT_EQ(box.y0, 1u);
  EXPECT_EQ(box.y1, 4u);
  EXPECT_EQ(box.row_first[0], w);
  EXPECT_EQ(box.row_end[0], 0u);
}

// Hybrid erosion clears white within the ring's reach of the plane border, so the white channel
// prints no drop there, while the middle keeps its white.
TEST(HybridChoke, ErosionClearsThePlaneBorder) {
  RipEngineConfig cfg = choke_config(WhiteChokeMode::hybrid, 0.5f);
  cfg.white_choke.light_protection = false;
  const RipEngine e(cfg);
  const std::uint32_t w = 20, h = 12;
  const std::vector<std::uint8_t> white(w * h, 255), cov(w * h, 0);
  const ChokeContext c = e.build_choke_context(cov.data(), w, h, 0, h, nullptr, white.data(), nullptr);
  ASSERT_TRUE(c.hybrid);
  EXPECT_EQ(c.min_width_dots, 0u);
  RipStageReport report;
  const DropMap m = e.process_strip(white.data(), w, h, 0, h, 4, cov.data(), &report, &c);
  EXPECT_EQ(report.kind, "rip_pre_threshold_device_domain_hybrid_white");
  EXPECT_TRUE(report.applied);
  // The fast path (no report) erodes the 8.8 plane the same way.
  const DropMap fast = e.process_strip(white.data(), w, h, 0, h, 4, cov.data(), nullptr, &c);
  for (std::uint32_t y = 0; y < m.height; ++y)
    for (std::uint32_t x = 0; x < m.width; ++x) {
      const bool border = x < 1 || x >= m.width - 1 || y < 3 || y >= m.height - 3;
      const std::size_t i = std::size_t{y} * m.width + x;
      if (border) {
        ASSERT_EQ(m.data[i], 0) << x << "," << y;
        ASSERT_EQ(fast.data[i], 0) << x << "," << y;
        ASSERT_EQ(report.pre_threshold[i], 0);
      } else {
        ASSERT_EQ(fast.data[i], 3) << x << "," << y;
        ASSERT_GE(m.data[i], 2) << x << "," << y;  // float area weights may sum just below 1
        ASSERT_EQ(report.pre_threshold[i], 255);
      }
    }
}

// A strip's hybrid white choke is worked in bands of rows: screening the white channel stores no
// plane of the whole strip (the 8.8 plane, a copy of it for the erosion, the strip's rows sampled
// across), only each row thread's band with the rows the ring reaches around it; and the drops
// are those of the strip screened whole with a stage report.
TEST(HybridChoke, StripScreeningHoldsBandsNotTheStripsPlane) {
  RipEngineConfig cfg = choke_config(WhiteChokeMode::hybrid, 1.0f);
  cfg.white_choke.light_protection = false;
  cfg.row_threads.env_parallel_rows = true;
  cfg.row_threads.env_row_threads = 3;
  const RipEngine e(cfg);
  const std::uint32_t w = 60, h = 120, y0 = 40, rows = 40;
  std::vector<std::uint8_t> white(w * h, 255), cov(w * h, 0);
  for (std::uint32_t y = 0; y < h; ++y)  // white of many shades with holes
    for (std::uint32_t x = 0; x < w; ++x)
      white[y * w + x] = (x / 9 + y / 7) % 4 == 0 ? 0 : static_cast<std::uint8_t>((x * 7 + y * 3) % 200 + 55);
  const ChokeContext c = e.build_choke_context(cov.data() + y0 * w, w, rows, y0, h, nullptr,
                                               white.data() + y0 * w, nullptr);
  ASSERT_TRUE(c.hybrid);
  RipEngine::ProcessScratch scratch;
  const DropMap m = e.process_strip(white.data() + y0 * w, w, rows, y0, h, 4, cov.data(), nullptr, &c, &scratch);
  ASSERT_EQ(m.height, c.height);
  ASSERT_EQ(e.row_threads(c.height, c.width), 3u);
  EXPECT_EQ(scratch.plane_fixed.capacity(), 0u);
  EXPECT_EQ(scratch.rows_fixed.capacity(), 0u);
  ASSERT_FALSE(scratch.bands.empty());
  const std::size_t band_rows = 32 + 2 * choke_rules::ring_reach_rows(c);
  for (const auto& band : scratch.bands) EXPECT_LE(band.size(), band_rows * c.width);
  RipStageReport report;
  const DropMap whole = e.process_strip(white.data() + y0 * w, w, rows, y0, h, 4, cov.data(), &report, &c);
  EXPECT_TRUE(whole.data == m.data);
  std::size_t cleared = 0, printed = 0;
  for (std::size_t i = 0; i < m.data.size(); ++i) {
    cleared += c.white_keep[i] == 0;
    printed += m.data[i] != 0;
  }
  EXPECT_GT(cleared, 0u);
  EXPECT_GT(printed, 0u);
}

// What a choke context declares it holds for each device pixel is what its build fills, under
// every rule, with and without light protection, a white plane and a ring, for screening and for
// a report, built afresh or into a context that held another rule's planes.
TEST(ChokeContext, DeclaredBytesAreThePlanesItHolds) {
  struct Case {
    const char* name;
    WhiteChokeMode mode;
    float amount;
    bool light;
    bool white;
    std::uint32_t screening_bytes;  // per device pixel
  };
  const Case cases[] = {
      {"production", WhiteChokeMode::production, 0.5f, false, true, 2},  // weight, reach
      {"production, no ring", WhiteChokeMode::production, 0.3f, false, true, 3},
      {"adaptive", WhiteChokeMode::adaptive, 1.0f, true, true, 11},
      {"adaptive, no light", WhiteChokeMode::adaptive, 1.0f, false, true, 10},
      {"adaptive, no white", WhiteChokeMode::adaptive, 1.0f, true, false, 2},
      {"hybrid", WhiteChokeMode::hybrid, 0.5f, true, true, 4},  // protected, white, light, keep
      {"hybrid, no light", WhiteChokeMode::hybrid, 0.5f, false, true, 3},
      {"hybrid, no white", WhiteChokeMode::hybrid, 0.5f, true, false, 2},
  };
  const std::uint32_t w = 30, h = 20;
  std::vector<std::uint8_t> cov(w * h, 0), white(w * h, 0), light(w * h, 0);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    cov[i] = i % 5 == 0 ? 200 : 0;
    white[i] = i % 3 == 0 ? 0 : 255;
    light[i] = i % 7 == 0 ? 255 : 0;
  }
  ChokeContext reused;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RipEngineConfig cfg = choke_config(k.mode, k.amount);
    cfg.white_choke.light_protection = k.light;
    const RipEngine e(cfg);
    EXPECT_EQ(choke_context_pixel_bytes(cfg.white_choke, cfg.x_dpi, cfg.y_dpi, k.white), k.screening_bytes);
    for (const ChokePlanes planes : {ChokePlanes::screening, ChokePlanes::analysis}) {
      e.rebuild_choke_context(reused, cov.data(), w, h, 0, h, nullptr, k.white ? white.data() : nullptr,
                              light.data(), 0, planes);
      ASSERT_GT(std::uint64_t{reused.width} * reused.height, 0u);
      EXPECT_EQ(reused.plane_bytes(), std::uint64_t{reused.width} * reused.height *
                                          choke_context_pixel_bytes(cfg.white_choke, cfg.x_dpi, cfg.y_dpi,
                                                                    k.white, planes));
    }
  }
}

// With hard white sampling the white-special path takes a context that covers the device rows of the
// call, so the white choke also applies on strips.
TEST(WhiteSpecialPath, ChokesStripsWhoseContextCoversTheirDeviceRows) {
  RipEngineConfig cfg = choke_config(WhiteChokeMode::hybrid, 0.5f);
  cfg.white_resampling_mode = ResamplingMode::hard;
  cfg.white_choke.light_protection = false;
  const RipEngine e(cfg);
  const std::uint32_t w = 20, h = 30;
  const std::vector<std::uint8_t> white(w * h, 255), cov(w * h, 0);
  const std::uint32_t y0 = 10, rows = 10;
  const ChokeContext c = e.build_choke_context(cov.data() + y0 * w, w, rows, y0, h, nullptr,
                                               white.data() + y0 * w, nullptr);
  RipStageReport report;
  const DropMap m = e.process_strip(white.data() + y0 * w, w, rows, y0, h, 4, cov.data(), &report, &c);
  EXPECT_EQ(m.height, 60u);
  EXPECT_TRUE(report.applied);
  EXPECT_EQ(report.kind, "rip_pre_threshold_device_domain_hybrid_white");
  EXPECT_EQ(m.data[0], 0);                    // the strip's own border is eroded
  EXPECT_EQ(m.data[30 * m.width + 24], 3);   // its middle is not

  // A context of another size: no choke, standard kind, context fields still reported.
  const ChokeContext other = e.build_choke_context(cov.data(), w, h, 0, h, nullptr, white.data(), nullptr);
  e.process_strip(white.data() + y0 * w, w, rows, y0, h, 4, cov.data(), &report, &other);
  EXPECT_FALSE(report.applied);
  EXPECT_EQ(report.kind, "rip_pre_threshold_standard");
  EXPECT_TRUE(report.hybrid);
  EXPECT_EQ(report.white_keep.size(), other.white_keep.size());
}

}  // namespace
}  // namespace ryn

namespace ryn {
namespace {

// Whole-plane calls take the same rules: the kinds of the report and a spread that adds ink.
TEST(PlaneChoke, ReportKindsAndSpread) {
  struct Case {
    WhiteChokeMode mode;
    int channel;
    const char* kind;
  };
  const Case cases[] = {
      {WhiteChokeMode::production, 0, "rip_pre_threshold_device_domain"},
      {WhiteChokeMode::adaptive, 0, "rip_pre_threshold_device_domain"},
      {WhiteChokeMode::adaptive, 4, "rip_pre_threshold_device_domain_adaptive_white"},
      {WhiteChokeMode::hybrid, 4, "rip_pre_threshold_device_domain_hybrid_white"},
      {WhiteChokeMode::hybrid, 0, "rip_pre_threshold_standard"},
  };
  const std::uint32_t w = 30, h = 20;
  std::vector<std::uint8_t> cyan(w * h, 0), white(w * h, 0);
  for (std::uint32_t y = 4; y < 16; ++y)
    for (std::uint32_t x = 4; x < 26; ++x) {
      white[y * w + x] = 255;
      if (x >= 10 && x < 20) cyan[y * w + x] = 200;
    }
  for (const auto& c : cases) {
    RipEngineConfig cfg = test::small_config(5);
    cfg.white_choke.device_choke = true;
    cfg.white_choke.white_choke_amount_px_at_300dpi = 1.0f;
    cfg.white_choke.mode = c.mode;
    const RipEngine e(cfg);
    const ChokeContext ctx = e.build_choke_context(cyan.data(), w, h, 0, h, nullptr, white.data(), nullptr);
    const std::uint8_t* plane = c.channel == 4 ? white.data() : cyan.data();
    RipStageReport report;
    const DropMap with_report = e.process(plane, w, h, c.channel, cyan.data(), &report, &ctx);
    EXPECT_EQ(report.kind, c.kind) << int(c.mode) << " ch " << c.channel;
    EXPECT_EQ(report.applied, std::string(c.kind) != "rip_pre_threshold_standard");
    EXPECT_EQ(report.pre_threshold.size(), with_report.data.size());
    const DropMap fused = e.process(plane, w, h, c.channel, cyan.data(), nullptr, &ctx);
    const DropMap none = RipEngine(test::small_config(5)).process(plane, w, h, c.channel, cyan.data());
    std::uint64_t ink_fused = 0, ink_none = 0;
    for (auto v : fused.data) ink_fused += v;
    for (auto v : none.data) ink_none += v;
    if (c.channel == 0 && c.mode == WhiteChokeMode::production) {
      EXPECT_GT(ink_fused, ink_none);
    }
    if (c.channel == 4) {
      EXPECT_LT(ink_fused, ink_none);
    }
  }
}

}  // namespace
}  // namespace ryn
