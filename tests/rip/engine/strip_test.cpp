/*
 * Screens test scenes in horizontal strips and checks that the drop codes equal those of one call
 * over the whole sheet, across choke modes and strip heights; thread counts get a similar
 * comparison. choke_config turns a ChokeCase into an engine configuration, rip_whole makes the
 * reference maps, and rip_in_strips adds halo rows around each strip and joins the rows the strips
 * own. Both first build a ChokeContext over the rows at hand and then share it between the
 * channels. The remaining tests call the engine directly for argument errors, empty results,
 * progress logging, mask phase and the stage report.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/logger.h"
#include "rip/engine/rip_engine.h"
#include "rip/engine/scene.h"
#include "rip/engine/test_masks.h"

namespace ryn {
namespace {

// One choke set-up to test. The name goes into the gtest name or failure messages, and the amount
// is in pixels at 300 dpi, where zero or less leaves device_choke off.
struct ChokeCase {
  const char* name;
  WhiteChokeMode mode;
  float amount;
  ResamplingMode white_sampling;
  ResamplingMode colour_sampling;
};

RipEngineConfig choke_config(const ChokeCase& c) {
  RipEngineConfig cfg = test::small_config(5);
  cfg.white_choke.device_choke = c.amount > 0.0f;
  cfg.white_choke.white_choke_amount_px_at_300dpi = c.amount;
  cfg.white_choke.mode = c.mode;
  cfg.white_resampling_mode = c.white_sampling;
  cfg.color_resampling_mode = c.colour_sampling;
  // Channel 1 gets a curved table while the others keep the identity table of small_config, so the
  // comparison also runs through a non-linear LUT. The ends stay at 0 and 255, and input 128
  // becomes about 97. Index 1 exists because the configuration asks for five channels.
  for (int i = 0; i < 256; ++i) cfg.linear_lut[1][i] = 255.0f * std::pow(i / 255.0f, 1.4f);
  return cfg;
}

// The halo the sheet pipeline adds above and below each strip.
std::uint32_t choke_halo(const RipEngineConfig& cfg) {
  // The result is in source rows. It depends on the choke amount, the minimum width and both
  // resolutions, so a halo taken from one configuration must not be reused for an engine built
  // with another.
  return white_choke_halo_source_rows(
      cfg.white_choke.mode, cfg.white_choke.white_choke_amount_px_at_300dpi,
      static_cast<std::int32_t>(cfg.white_choke.min_width_dots), cfg.src_dpi, cfg.y_dpi);
}

std::vector<DropMap> rip_whole(const RipEngine& e, const test::Scene& s,
                               const std::vector<int>& channels = {0, 1, 2, 3, 4}) {
  // The context covers the full height from row 0 and reads the coverage, protect, white (plane 4)
  // and light planes. The maps come back in the order of the channels argument.
  const ChokeContext ctx = e.build_choke_context(s.coverage.data(), s.width, s.height, 0, s.height,
                                                 s.protect.data(), s.planes[4].data(), s.light.data());
  std::vector<DropMap> out;
  for (int ch : channels)
    out.push_back(e.process_strip(s.planes[ch].data(), s.width, s.height, 0, s.height, ch,
                                  s.coverage.data(), nullptr, &ctx));
  return out;
}

// kept_rows: each strip screens only its own device rows (process_strip_rows) into storage that
// still holds the previous strip's codes and a filler, instead of cropping a whole-strip map.
std::vector<DropMap> rip_in_strips(const RipEngine& e, const test::Scene& s, std::uint32_t strip,
                                   std::uint32_t halo,
                                   const std::vector<int>& channels = {0, 1, 2, 3, 4},
                                   bool kept_rows = false) {
  std::vector<DropMap> out(channels.size());
  std::vector<DropMap> reused(channels.size());
  // Seven device rows per source row is one more than the six of the 300 to 1800 dpi set-up, so
  // the storage starts out larger than a strip's result. A wrong size or a stale 0xab code left in
  // it would make the joined map differ from the whole one.
  for (DropMap& m : reused) m.data.assign(std::size_t{e.device_width(s.width)} * 7 * strip, 0xab);
  for (auto& m : out) m.width = e.device_width(s.width);
  for (std::uint32_t a = 0; a < s.height; a += strip) {
    const std::uint32_t b = std::min(s.height, a + strip);
    // The test a > halo keeps the unsigned subtraction from wrapping at the top of the sheet, and
    // the min clips the lower halo at the bottom. With strips of 13 rows and a halo of 4, the
    // second strip owns source rows 13 to 25 and reads 9 to 29.
    const std::uint32_t h0 = a > halo ? a - halo : 0, h1 = std::min(s.height, b + halo);
    const std::uint32_t rows = h1 - h0;
    // The planes are passed from row h0 on, together with h0 and the full sheet height. The
    // context spans the halo too, because its row count must match the one given to the process
    // calls below.
    const ChokeContext ctx = e.build_choke_context(s.row(s.coverage, h0), s.width, rows, h0, s.height,
                                                   s.row(s.protect, h0), s.row(s.planes[4], h0),
                                                   s.row(s.light, h0));
    std::uint32_t c0, c1, k0, k1;
    // c0 to c1 are the device rows this strip owns, k0 to k1 those of the strip with its halo. For
    // strip 13 and halo 4, at six device rows per source row, the second strip gets 78 to 156 and
    // 54 to 180, so its own part starts 24 rows in and is 78 rows long.
    e.strip_device_rows(b - a, a, s.height, c0, c1);
    e.strip_device_rows(rows, h0, s.height, k0, k1);
    for (std::size_t k = 0; k < channels.size(); ++k) {
      const int ch = channels[k];
      auto& o = out[k];
      if (kept_rows) {
        RipEngine::ProcessScratch scratch;
        StripOutput kept;
        // Counted from the top of the halo strip, not of the sheet, hence the subtraction of k0.
        kept.first_row = c0 - k0;
        kept.rows = c1 - c0;
        kept.reuse = &reused[k];
        // The call gets reused[k] as storage through kept.reuse and its result is assigned back to
        // the same map, so the next strip starts with this strip's codes in it.
        reused[k] = e.process_strip_rows(s.row(s.planes[ch], h0), s.width, rows, h0, s.height, ch, kept,
                                         s.row(s.coverage, h0), &ctx, &scratch);
        EXPECT_EQ(reused[k].height, c1 - c0);
        o.data.insert(o.data.end(), reused[k].data.begin(), reused[k].data.end());
        o.height += c1 - c0;
        continue;
      }
      const DropMap m = e.process_strip(s.row(s.planes[ch], h0), s.width, rows, h0, s.height, ch,
                                        s.row(s.coverage, h0), nullptr, &ctx);
      EXPECT_EQ(m.height, k1 - k0);
      // The full halo strip was screened, so the owned rows are cut out by offsets relative to k0.
      // Widening to ptrdiff_t first keeps the multiplication by the width out of 32-bit
      // arithmetic.
      o.data.insert(o.data.end(), m.data.begin() + std::ptrdiff_t{c0 - k0} * m.width,
                    m.data.begin() + std::ptrdiff_t{c1 - k0} * m.width);
      o.height += c1 - c0;
    }
  }
  return out;
}

// The instantiated cases run under the prefix Modes/, apart from the plain TEST further down that
// uses the same suite name.
class StripEquivalence : public ::testing::TestWithParam<ChokeCase> {};

// Streaming a sheet strip by strip, with halo rows dropped, gives exactly the drop codes of one call
// over all rows.
TEST_P(StripEquivalence, HaloStripsEqualOneCall) {
  const RipEngine e(choke_config(GetParam()));
  const test::Scene s = test::make_scene();
  const auto whole = rip_whole(e, s);
  std::uint64_t drops = 0;
  for (const auto& m : whole) for (auto c : m.data) drops += c != 0;
  // Two blank maps would compare equal, so the scene has to produce real drops before the
  // comparison means something.
  ASSERT_GT(drops, 1000u);
  const std::uint32_t halo = choke_halo(e.config());
  for (const bool kept_rows : {false, true}) {
    // The three heights share no common factor, so they cut the scene at different rows.
    for (std::uint32_t strip : {5u, 13u, 32u}) {
      const auto parts = rip_in_strips(e, s, strip, halo, {0, 1, 2, 3, 4}, kept_rows);
      for (int ch = 0; ch < 5; ++ch) {
        ASSERT_EQ(parts[ch].height, whole[ch].height) << strip;
        EXPECT_TRUE(parts[ch].data == whole[ch].data)
            << GetParam().name << " strip " << strip << " ch " << ch << " kept rows " << kept_rows;
      }
    }
  }
}

// The lambda turns each case name into the test name suffix, so names must be unique and use
// letters, digits and underscores. Each choke mode appears with a smaller and a larger amount, and
// hard sampling is put on white alone or on white and colour.
INSTANTIATE_TEST_SUITE_P(
    Modes, StripEquivalence,
    ::testing::Values(
        ChokeCase{"production", WhiteChokeMode::production, 0.5f, ResamplingMode::smooth, ResamplingMode::smooth},
        ChokeCase{"production_wide", WhiteChokeMode::production, 2.0f, ResamplingMode::smooth, ResamplingMode::smooth},
        ChokeCase{"adaptive", WhiteChokeMode::adaptive, 0.5f, ResamplingMode::smooth, ResamplingMode::smooth},
        ChokeCase{"adaptive_wide", WhiteChokeMode::adaptive, 1.5f, ResamplingMode::smooth, ResamplingMode::smooth},
        ChokeCase{"hybrid", WhiteChokeMode::hybrid, 0.5f, ResamplingMode::smooth, ResamplingMode::smooth},
        ChokeCase{"hybrid_hard_white", WhiteChokeMode::hybrid, 1.0f, ResamplingMode::hard, ResamplingMode::smooth},
        ChokeCase{"adaptive_hard", WhiteChokeMode::adaptive, 0.5f, ResamplingMode::hard, ResamplingMode::hard}),
    [](const auto& info) { return std::string(info.param.name); });

// A narrow, tall scene whose strip boundaries cut through every kind of white the adaptive rule
// reads: vertical white runs of 1 to 20 rows (thin or not, depending on the minimum width) beside
// colour columns, horizontal stripes of 1 to 6 rows, a white block, light colour and a protected
// patch.
test::Scene make_banded_scene(std::uint32_t w, std::uint32_t h) {
  test::Scene s;
  s.width = w;
  s.height = h;
  const std::size_t n = std::size_t{w} * h;
  // Planes 0 to 3 are colour and plane 4 is white. Plane 1 is not written below and stays zero.
  s.planes.assign(5, std::vector<std::uint8_t>(n, 0));
  s.coverage.assign(n, 0);
  s.protect.assign(n, 0);
  s.light.assign(n, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      // The run length lies between 1 and 20, differs between neighbouring bars and grows by one
      // every 50 rows, wrapping from 20 to 1. At x = 3, y = 100 it is 1 + (7 + 2) % 20 = 10.
      const std::uint32_t run = 1 + ((x / 3) * 7 + y / 50) % 20;
      // Bars stand on each third column with gaps of three rows, and 11 * x shifts them against
      // each other. At x = 3, y = 100 the position is 133 % 13 = 3, below the run of 10, so the
      // pixel is white.
      const bool bar = x % 3 == 0 && (y + 11 * x) % (run + 3) < run;
      // One band per 37 rows, growing from 1 to 6 rows and then starting over: row 0, rows 37 and
      // 38, rows 74 to 76. The outer columns stay free of stripes.
      const bool stripe = x >= 1 && x + 1 < w && y % 37 < 1 + (y / 37) % 6;
      // Covers the last five columns for 35 of each 61 rows. Writing x + 5 >= w instead of x >= w
      // - 5 avoids an unsigned wrap for scenes narrower than five pixels.
      const bool block = x + 5 >= w && y % 61 >= 10 && y % 61 < 45;
      if (bar || stripe || block) s.planes[4][i] = block ? 255 : 210;
      // Values run from 60 to 249, so the cast to a byte loses nothing.
      if (x % 3 == 1 && y % 23 < 17) s.planes[0][i] = static_cast<std::uint8_t>(60 + (x * 11 + y * 5) % 190);
      if (x >= w / 2 && y % 29 > 9 && y % 29 < 26) s.planes[3][i] = static_cast<std::uint8_t>(90 + (y % 7) * 20);
      if (x % 3 == 2 && y % 41 < 6) s.planes[2][i] = 25;  // light colour
      // Three columns by four rows, once per 97 rows: rows 40 to 43, 137 to 140 and 234 to 237 of
      // a 280-row scene.
      if (x >= 6 && x < 9 && y % 97 >= 40 && y % 97 < 44) s.protect[i] = 255;
      std::uint8_t cov = 0;
      for (int c = 0; c < 4; ++c) cov = std::max(cov, s.planes[c][i]);
      s.coverage[i] = cov;
      // A flag of 0 or 255 derived from the colour planes, so it has to be computed after they are
      // filled for this pixel.
      s.light[i] = cmyk_lightness_lstar(s.planes[0][i], s.planes[1][i], s.planes[2][i], s.planes[3][i]) >= 85.0f ? 255 : 0;
    }
  return s;
}

// The derived halo is enough for every minimum width and choke amount: adaptive and hybrid chokes
// of a sheet ripped in strips of 8, 97 or 256 rows equal the sheet ripped whole.
TEST(StripEquivalence, DerivedHaloCoversEveryWidthAndAmount) {
  // 360 x 900 dpi keeps the planes small: 19 x 840 device pixels for 16 x 280 source pixels.
  const test::Scene s = make_banded_scene(16, 280);
  const std::vector<int> channels = {0, 4};
  for (WhiteChokeMode mode : {WhiteChokeMode::adaptive, WhiteChokeMode::hybrid}) {
    for (float amount : {0.5f, 1.0f, 2.0f, 4.0f}) {
      for (int width = 1; width <= 16; ++width) {
        if (mode == WhiteChokeMode::hybrid && width > 1) break;  // hybrid has no minimum width
        ChokeCase c{"table", mode, amount, ResamplingMode::smooth, ResamplingMode::smooth};
        RipEngineConfig cfg = choke_config(c);
        // The resolutions must change before the engine and the halo are made from cfg, since the
        // halo depends on y_dpi.
        cfg.x_dpi = 360;
        cfg.y_dpi = 900;
        cfg.white_choke.min_width_dots = width;
        const RipEngine e(cfg);
        const auto whole = rip_whole(e, s, channels);
        const std::uint32_t halo = choke_halo(cfg);
        // 280 rows split into 35 strips of 8, into 97, 97 and 86, or into 256 and a short rest of
        // 24.
        for (std::uint32_t strip : {8u, 97u, 256u}) {
          const auto parts = rip_in_strips(e, s, strip, halo, channels);
          for (std::size_t k = 0; k < channels.size(); ++k) {
            // The loop below indexes both maps by the size of the whole one, so a height mismatch
            // has to stop the test first.
            ASSERT_EQ(parts[k].height, whole[k].height);
            std::size_t differ = 0;
            for (std::size_t p = 0; p < whole[k].data.size(); ++p) differ += parts[k].data[p] != whole[k].data[p];
            EXPECT_EQ(differ, 0u) << white_choke_mode_name(mode) << " amount " << amount << " min width " << width
                                  << " strip " << strip << " channel " << channels[k] << " halo " << halo;
          }
        }
      }
    }
  }
}

// Rows split over any number of threads give byte-identical drop maps.
TEST(StripThreads, OutputIndependentOfThreadCount) {
  const test::Scene s = test::make_scene(160, 120);
  for (const ChokeCase& c : {ChokeCase{"p", WhiteChokeMode::production, 0.5f, ResamplingMode::smooth, ResamplingMode::smooth},
                             ChokeCase{"a", WhiteChokeMode::adaptive, 1.0f, ResamplingMode::smooth, ResamplingMode::hard},
                             ChokeCase{"h", WhiteChokeMode::hybrid, 0.5f, ResamplingMode::hard, ResamplingMode::smooth}}) {
    std::vector<std::vector<DropMap>> runs;
    // Neither the 120 source rows nor the 720 device rows divide by seven, so the last run has
    // shares of unequal size.
    for (const std::uint64_t t : {1u, 2u, 7u}) {
      RipEngineConfig cfg = choke_config(c);
      cfg.row_threads.env_parallel_rows = true;
      cfg.row_threads.env_row_threads = t;
      const RipEngine e(cfg);
      // Without this check an engine that fell back to one thread would make the comparison pass
      // for nothing.
      ASSERT_EQ(e.row_threads(120, 160), t);
      runs.push_back(rip_whole(e, s));
      RipStageReport report;
      // A sixth map joins the five channel maps: channel 0 again, with a report and without a
      // prepared context, so this path is compared across thread counts as well.
      runs.back().push_back(e.process_strip(s.planes[0].data(), s.width, s.height, 0, s.height, 0,
                                            s.coverage.data(), &report, nullptr));
    }
    for (std::size_t r = 1; r < runs.size(); ++r)
      for (std::size_t ch = 0; ch < runs[0].size(); ++ch)
        EXPECT_TRUE(runs[r][ch].data == runs[0][ch].data) << c.name << " run " << r << " ch " << ch;
  }
}

TEST(StripCalls, ArgumentErrorsAndEmptyStrips) {
  const RipEngine e(test::small_config(5));
  const std::vector<std::uint8_t> src(10 * 10, 100);
  // Fails when the call returns without throwing or the text differs. An exception of another type
  // is not caught here and fails the test through gtest.
  auto expect_text = [](auto&& call, const char* text) {
    try {
      call();
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& ex) {
      EXPECT_STREQ(ex.what(), text);
    }
  };
  expect_text([&] { e.process_strip(src.data(), 10, 0, 0, 10, 0); }, "RipEngine::process_strip: invalid source strip");
  expect_text([&] { e.process_strip(nullptr, 10, 1, 0, 10, 0); }, "RipEngine::process_strip: invalid source strip");
  expect_text([&] { e.process_strip(src.data(), 10, 1, 0, 10, 5); }, "RipEngine::process_strip: channel out of range");
  expect_text([&] { e.process_strip(src.data(), 10, 1, 10, 10, 0); }, "RipEngine::process_strip: strip source bounds are invalid");
  // The start is valid, but 8 + 3 = 11 runs past the ten rows.
  expect_text([&] { e.process_strip(src.data(), 10, 3, 8, 10, 0); }, "RipEngine::process_strip: strip source bounds are invalid");
  expect_text([&] { e.process(src.data(), 0, 10, 0); }, "RipEngine::process: invalid source buffer");
  // 300 -> 1800 dpi: ten source rows are 60 device rows.
  for (const StripOutput& kept : {StripOutput{61, 0, nullptr}, StripOutput{0, 61, nullptr}, StripOutput{30, 31, nullptr}})
    expect_text([&] { e.process_strip_rows(src.data(), 10, 10, 0, 10, 0, kept); },
                "RipEngine::process_strip_rows: kept rows leave the strip");
  // Starting exactly at the end with nothing to keep is allowed and gives an empty map, whereas a
  // start of 61 is refused above although it keeps no rows either.
  const DropMap last = e.process_strip_rows(src.data(), 10, 10, 0, 10, 0, StripOutput{60, 0, nullptr});
  EXPECT_EQ(last.height, 0u);
  expect_text([&] { e.process(src.data(), 10, 10, -1); }, "RipEngine::process: channel out of range");

  // 300 -> 100 dpi: a one-row strip can own no device row.
  RipEngineConfig low = test::small_config(1);
  low.y_dpi = 100;
  const RipEngine coarse(low);
  const DropMap empty = coarse.process_strip(src.data(), 10, 1, 3, 10, 0);
  EXPECT_EQ(empty.height, 0u);
  // The width is filled in even though the map holds no rows.
  EXPECT_EQ(empty.width, coarse.device_width(10));
  EXPECT_TRUE(empty.data.empty());
}

TEST(PlaneCalls, LogsProgressEvery2000DeviceRows) {
  RipEngineConfig cfg = test::small_config(1);
  cfg.y_dpi = 1200;  // four device rows per source row
  const RipEngine e(cfg);
  auto& logger = Logger::instance();
  const LogLevel old = logger.min_level.load();
  // The logger is shared by the whole process, so its level is saved above and put back at the
  // end.
  logger.min_level = LogLevel::DEBUG;
  // 1000 source rows make 4000 device rows and two progress lines; 499 make 1996, just short of
  // the first.
  for (const auto& [rows, expected] : {std::pair{1000u, std::vector<std::string>{"row 2000/4000", "row 4000/4000"}},
                                       std::pair{499u, std::vector<std::string>{}}}) {
    std::vector<std::string> progress;
    bool done = false;
    {
      const ScopedLogSink sink(logger, [&](LogLevel, const std::string& line) {
        if (line.find("  ch=0 row ") != std::string::npos) progress.push_back(line.substr(line.find("row ")));
        done |= line.find("RipEngine ch=0 done.") != std::string::npos;
      });
      const std::vector<std::uint8_t> src(4 * rows, 50);
      const DropMap m = e.process(src.data(), 4, rows, 0);
      EXPECT_EQ(m.height, rows * 4);
    }
    EXPECT_EQ(progress, expected);
    EXPECT_TRUE(done);
  }
  // Reached after failed checks too, since those above are EXPECT and do not leave the test.
  logger.min_level = old;
}

TEST(StripCalls, PhaseShiftsTheMask) {
  const RipEngine e(test::small_config(1));
  // With a flat source the drops vary with the mask position, so a shift of the mask shows up as a
  // shift of the output.
  const std::vector<std::uint8_t> src(40 * 20, 120);
  const DropMap base = e.process_strip(src.data(), 40, 20, 0, 20, 0);
  const DropMap shifted = e.process_strip(src.data(), 40, 20, 0, 20, MaskPhase{3, 5}, 0);
  // The bounds leave out the last five rows and three columns, whose partner in base would lie
  // outside the map.
  for (std::uint32_t y = 0; y + 5 < base.height; ++y)
    for (std::uint32_t x = 0; x + 3 < base.width; ++x)
      ASSERT_EQ(shifted.data[y * base.width + x], base.data[(y + 5) * base.width + x + 3]) << x << "," << y;
}

TEST(StripCalls, ReportIsResetAndDescribesTheChoke) {
  ChokeCase c{"p", WhiteChokeMode::production, 0.5f, ResamplingMode::smooth, ResamplingMode::smooth};
  const RipEngine e(choke_config(c));
  const test::Scene s = test::make_scene(40, 30);
  RipStageReport report;
  // Leftovers as from an earlier call, which the next call has to clear.
  report.kind = "stale";
  report.applied = true;
  report.white_keep.assign(3, 1);
  const RipEngine plain(test::small_config(5));
  plain.process_strip(s.planes[0].data(), s.width, s.height, 0, s.height, 0, nullptr, &report);
  EXPECT_EQ(report.kind, "rip_pre_threshold_standard");
  EXPECT_FALSE(report.applied);
  EXPECT_TRUE(report.white_keep.empty());
  EXPECT_EQ(report.pre_threshold.size(), std::size_t{report.width} * report.height);

  // A context of the wrong size takes no part but its fields are reported.
  const ChokeContext wrong = e.build_choke_context(s.coverage.data(), s.width, 10, 0, s.height, nullptr, nullptr, nullptr);
  // The context covers 10 source rows, not s.height, so the choke is not applied although this
  // engine has it turned on.
  e.process_strip(s.planes[0].data(), s.width, s.height, 0, s.height, 0, s.coverage.data(), &report, &wrong);
  EXPECT_EQ(report.kind, "rip_pre_threshold_standard");
  EXPECT_FALSE(report.applied);
  // 0.5 px at 300 dpi is 3 device rows at 1800 dpi: 0.5 * 1800 / 300.
  EXPECT_FLOAT_EQ(report.radius_px_y, 3.0f);
  EXPECT_EQ(report.colour_present.size(), wrong.colour_present.size());

  // No context is passed, yet the choke is applied: given the coverage, process_strip works it out
  // itself.
  const DropMap choked = e.process_strip(s.planes[0].data(), s.width, s.height, 0, s.height, 0, s.coverage.data(), &report);
  EXPECT_EQ(report.kind, "rip_pre_threshold_device_domain");
  EXPECT_TRUE(report.applied);
  // The spread grows colour into empty pixels next to colour: more ink than the unchoked plane.
  std::uint64_t unchoked = 0, grown = 0;
  const DropMap raw = plain.process_strip(s.planes[0].data(), s.width, s.height, 0, s.height, 0, s.coverage.data());
  // The sums add the codes, so a higher code weighs more than a lower one.
  for (auto v : raw.data) unchoked += v;
  for (auto v : choked.data) grown += v;
  EXPECT_GT(grown, unchoked);
}

}  // namespace
}  // namespace ryn
