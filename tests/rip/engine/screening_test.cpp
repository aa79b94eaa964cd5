/*
 * Tests the step that turns ink values into drop codes 0 to 3, then the engine and the row loops
 * around it. The screening tests check the float and fixed-point rules against each other and
 * against worked values, and then compare whole engine calls on a composed scene. The later tests
 * cover DropMap storage, lightness, table and mask setup, constructor errors, white channel rules
 * and how rows are split over threads. Engines are built from small_config, and a test changes its
 * config before construction.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/logger.h"
#include "rip/engine/resampling.h"
#include "rip/engine/rip_engine.h"
#include "rip/engine/scene.h"
#include "rip/engine/row_loops.h"
#include "rip/engine/test_masks.h"

namespace ryn {
namespace {

// The fixed-point tables against the exact rational rule, for every 8.8 value and threshold.
TEST(Screening, FixedPointEqualsRationalRuleExhaustively) {
  for (std::uint32_t v = 0; v <= 65535; ++v) {
    for (std::uint32_t t = 0; t < 256; ++t) {
      // The code is the whole number of 85-steps, 21760 being 85 in 8.8, plus one when the
      // remainder exceeds threshold/255 of a step. Cross-multiplying avoids division, and 21759 *
      // 255 still fits in 32 bits. For v = 10880 (42.5) the left side is 2774400, above 127 *
      // 21760 = 2763520 but below 128 * 21760 = 2785280, so thresholds up to 127 give 1.
      std::uint32_t k = v / 21760 + ((v % 21760) * 255 > t * 21760 ? 1 : 0);
      // Needed above 65280: v = 65535 has quotient 3 and remainder 255, so threshold 0 would
      // otherwise give 4.
      if (k > 3) k = 3;
      ASSERT_EQ(screen_code_fixed(v, static_cast<std::uint8_t>(t)), k) << v << " " << t;
    }
  }
}

TEST(Screening, FloatRuleExamples) {
  for (int t = 0; t < 256; ++t) {
    const auto th = static_cast<std::uint8_t>(t);
    // The comparison is strict, so an exact multiple of 85 has no fraction left and even threshold
    // 0 adds nothing.
    EXPECT_EQ(screen_code(85.0f, th), 1);
    EXPECT_EQ(screen_code(0.0f, th), 0);
    EXPECT_EQ(screen_code(255.0f, th), 3);
    // Half a step is 127.5 on the threshold scale, which splits the thresholds between 127 and
    // 128.
    EXPECT_EQ(screen_code(42.5f, th), t <= 127 ? 1 : 0);
    EXPECT_EQ(screen_code_fixed(21760, th), 1);
    EXPECT_EQ(screen_code_fixed(65280, th), 3);
    EXPECT_EQ(screen_code_fixed(65535, th), 3);
  }
}

// The float path and the fixed-point path give the same code for every input byte and threshold,
// through the identity table and the default curves, whose values fall between 8.8 steps and on
// exact ties of the rule.
TEST(Screening, FloatAndFixedPathsAgreeForEveryValueAndThreshold) {
  RipEngineConfig cfg = test::small_config(4);
  cfg.linear_lut.clear();  // the four default curves
  const RipEngine curves(cfg);
  std::vector<std::vector<float>> luts = curves.luts();
  // Built from small_config, not from the cleared config above, so this is the table given
  // explicitly there.
  luts.push_back(test::small_config(1).linear_lut[0]);  // identity
  std::vector<float> scaled(256);
  // A tie falls on every fourth byte: input 4 gives 3.0, which is 768 in 8.8, and 768 * 255 equals
  // 9 * 21760. At threshold 9 both paths must therefore leave the extra drop out.
  for (int i = 0; i < 256; ++i) scaled[i] = i * 0.75f;  // 75% tint scale, many exact ties
  luts.push_back(scaled);
  for (std::size_t c = 0; c < luts.size(); ++c) {
    std::uint32_t fixed[256];
    build_fixed_lut(luts[c], fixed);
    // Mismatches are counted and checked once per table, so a broken rule gives one failure line
    // with a total rather than thousands.
    std::size_t differ = 0;
    for (int b = 0; b < 256; ++b)
      for (int t = 0; t < 256; ++t) {
        const auto th = static_cast<std::uint8_t>(t);
        differ += screen_code(luts[c][b], th) != screen_code_fixed(fixed[b], th);
      }
    EXPECT_EQ(differ, 0u) << "table " << c;
  }
}

// Whole-plane and strip calls, with or without a stage report, print the same dots.
TEST(Screening, ReportAndEntryPointNeverChangeDots) {
  const test::Scene scene = test::make_scene(50, 40);
  // 191 is 2 * 85 + 21, so through an identity table the result still depends on the threshold:
  // 21/85 of a step equals 63/255, giving 3 below threshold 63 and 2 from there up.
  const std::vector<std::uint8_t> tint(scene.planes[0].size(), 191);  // flat 75% tint
  for (WhiteChokeMode mode : {WhiteChokeMode::production, WhiteChokeMode::adaptive, WhiteChokeMode::hybrid}) {
    for (ResamplingMode sampling : {ResamplingMode::smooth, ResamplingMode::hard}) {
      RipEngineConfig cfg = test::small_config(5);
      cfg.linear_lut.clear();  // curves for 0..3, identity for white
      cfg.white_choke.device_choke = true;
      cfg.white_choke.white_choke_amount_px_at_300dpi = 1.0f;
      cfg.white_choke.mode = mode;
      cfg.color_resampling_mode = sampling;
      cfg.white_resampling_mode = sampling;
      const RipEngine e(cfg);
      // Built once per engine over the full height and passed by pointer to every call below, so
      // all of them choke from the same data and any difference comes from the entry point or the
      // report.
      const ChokeContext ctx = e.build_choke_context(scene.coverage.data(), scene.width, scene.height, 0, scene.height,
                                                     scene.protect.data(), scene.planes[4].data(), scene.light.data());
      for (int ch = 0; ch < 5; ++ch) {
        for (const std::vector<std::uint8_t>* plane : {&scene.planes[ch], &tint}) {
          SCOPED_TRACE(std::string(white_choke_mode_name(mode)) + (sampling == ResamplingMode::hard ? " hard" : " smooth") +
                       " ch " + std::to_string(ch) + (plane == &tint ? " tint" : " scene"));
          const std::uint8_t* src = plane->data();
          // The strip runs from row 0 to the full height, so it must match the whole-plane call.
          // This result, made without a report, is the reference for the other three.
          const DropMap strip =
              e.process_strip(src, scene.width, scene.height, 0, scene.height, ch, scene.coverage.data(), nullptr, &ctx);
          RipStageReport report;
          const DropMap strip_report =
              e.process_strip(src, scene.width, scene.height, 0, scene.height, ch, scene.coverage.data(), &report, &ctx);
          const DropMap whole = e.process(src, scene.width, scene.height, ch, scene.coverage.data(), nullptr, &ctx);
          RipStageReport whole_report_data;
          const DropMap whole_report =
              e.process(src, scene.width, scene.height, ch, scene.coverage.data(), &whole_report_data, &ctx);
          EXPECT_TRUE(strip_report.data == strip.data);
          EXPECT_TRUE(whole.data == strip.data);
          EXPECT_TRUE(whole_report.data == strip.data);
          EXPECT_TRUE(whole_report_data.pre_threshold == report.pre_threshold);
          // The report holds one pre-threshold value for each drop in the map.
          EXPECT_EQ(report.pre_threshold.size(), strip.data.size());
        }
      }
    }
  }
}

TEST(Screening, DropMapAllocationCap) {
  // Exactly 2^31 bytes is allowed; one more row is not (the allowed size is not allocated here to
  // keep the suite light).
  DropMap big{65536, 32769, {}};
  // 65536 * 32769 is 2^31 + 65536 bytes, one row over the cap. FAIL returns from the test, so it
  // is reached only if allocate does not throw, and any other exception type also fails the test.
  try {
    big.allocate();
    FAIL();
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "DropMap: allocation exceeds 2 GiB cap");
  }
  // Starts with two stale bytes, so the check shows that a zero width clears old contents instead
  // of leaving them.
  DropMap empty{0, 5, {1, 2}};
  empty.allocate();
  EXPECT_TRUE(empty.data.empty());
  // A map holds no spare storage: the drop-map cache counts maps by their storage. Large enough
  // for the huge-page path (above 4 MiB).
  DropMap map{3000, 2000, {}};
  map.allocate();
  EXPECT_EQ(map.data.size(), 6'000'000u);
  EXPECT_EQ(map.data.capacity(), map.data.size());
}

TEST(Screening, CmykLightness) {
  // Bare white goes through float arithmetic and gets a tolerance, while full black must be
  // exactly zero.
  EXPECT_NEAR(cmyk_lightness_lstar(0, 0, 0, 0), 100.0f, 1e-3);
  EXPECT_EQ(cmyk_lightness_lstar(0, 0, 0, 255), 0.0f);
  EXPECT_LT(cmyk_lightness_lstar(0, 255, 0, 0), cmyk_lightness_lstar(0, 0, 255, 0));
}

// A flat tint screened against a tile-aligned plane gives exactly the dot counts its thresholds promise.
TEST(Screening, ConstantPlaneCoverage) {
  RipEngineConfig cfg = test::small_config(1);
  cfg.x_dpi = cfg.y_dpi = cfg.src_dpi;  // one device pixel per source pixel
  const RipEngine engine(cfg);
  // Two tiles each way means every mask cell is used equally often, so no part of the threshold
  // spread is over-weighted in the mean.
  const std::uint32_t side = 2 * test::kSmallTile;
  for (int value : {0, 32, 85, 100, 170, 200, 255}) {
    const std::vector<std::uint8_t> src(side * side, static_cast<std::uint8_t>(value));
    const DropMap map = engine.process(src.data(), side, side, 0);
    ASSERT_EQ(map.width, side);
    std::uint64_t ink = 0;
    // Adds the drop codes, so a code 3 pixel counts three times as much as a code 1 pixel.
    for (auto c : map.data) ink += c;
    // Per mask cell: floor(value / 85) plus one for every threshold below the fraction.
    std::uint64_t expected = 0;
    for (std::uint32_t y = 0; y < side; ++y)
      for (std::uint32_t x = 0; x < side; ++x)
        expected += screen_code(float(value), engine.masks().threshold(0, x, y));
    EXPECT_EQ(ink, expected);
    // For 100 this is 15/85, about 0.176, so the expected mean is about 1.176 drops per pixel.
    const double frac = value / 85.0 - std::floor(value / 85.0);
    const double mean = std::min(3.0, std::floor(value / 85.0) + (value == 255 ? 0 : frac));
    // Thresholds are whole numbers, so the share lying below the fraction moves in steps; the
    // tolerance allows for one such step.
    EXPECT_NEAR(double(ink) / (side * side), mean, 1.0 / 255 + 1e-9) << value;
  }
}

TEST(EngineConfig, LinearisationTablesAndMaskCounts) {
  RipEngineConfig cfg = test::small_config(4);
  cfg.linear_lut.clear();
  const RipEngine four(cfg);
  ASSERT_EQ(four.luts().size(), 4u);
  EXPECT_FLOAT_EQ(four.luts()[0][255], 220.0f);
  EXPECT_FLOAT_EQ(four.luts()[2][255], 190.0f);
  EXPECT_FLOAT_EQ(four.luts()[3][255], 150.0f);
  // The curve is a 1.2 power scaled to its top value: input 128 comes out near 96 instead of 110.
  EXPECT_FLOAT_EQ(four.luts()[1][128], std::pow(128.0f / 255.0f, 1.2f) * 220.0f);
  cfg.n_channels = 6;
  const RipEngine six(cfg);
  ASSERT_EQ(six.luts().size(), 6u);
  // Channels past the first four get the identity table when none are supplied.
  EXPECT_FLOAT_EQ(six.luts()[5][77], 77.0f);

  RipEngineConfig bad = test::small_config(3);
  // Two kinds of bad table: a wrong length replaces the whole table with identity, while bad
  // entries in a full-length table are fixed one by one, 300 to 255 and both -1 and NaN to 0.
  bad.linear_lut[2].resize(255);
  bad.linear_lut[1][0] = 300.0f;
  bad.linear_lut[1][1] = -1.0f;
  bad.linear_lut[1][2] = std::nanf("");
  std::vector<std::string> lines;
  // The sink must be in place before the engine is built, because the warning comes from the
  // constructor. It is declared after lines, so it is destroyed first and never writes to a dead
  // vector.
  const ScopedLogSink sink(Logger::instance(), [&](LogLevel, const std::string& l) { lines.push_back(l); });
  const RipEngine fixed(bad);
  EXPECT_FLOAT_EQ(fixed.luts()[2][100], 100.0f);
  EXPECT_EQ(fixed.luts()[1][0], 255.0f);
  EXPECT_EQ(fixed.luts()[1][1], 0.0f);
  EXPECT_EQ(fixed.luts()[1][2], 0.0f);
  bool warned = false;
  for (const auto& l : lines)
    warned |= l.find("RipEngine: linear_lut channel 2 has 255 values; replacing with identity 256-entry LUT") !=
              std::string::npos;
  EXPECT_TRUE(warned);

  // Pairs of channel count and expected mask count. Small engines hold more masks than channels,
  // for example 9 for 7 channels, and from 12 on the two are equal.
  const std::pair<std::uint32_t, std::uint32_t> counts[] = {{1, 6}, {7, 9}, {12, 12}, {13, 13}};
  for (auto [channels, masks] : counts) {
    RipEngineConfig c = test::small_config(channels);
    EXPECT_EQ(RipEngine(c).mask_count(), masks) << channels;
  }
}

TEST(EngineConfig, ConstructionErrorsAndChannelPredicates) {
  RipEngineConfig cfg = test::small_config(0);
  // Both the resolution and the channel count are invalid here, which pins the order of the
  // checks: resolution is reported first, and the channel error shows only once x_dpi is valid.
  cfg.x_dpi = 0;
  try {
    RipEngine e(cfg);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "RipEngine: src_dpi/x_dpi/y_dpi must be > 0");
  }
  cfg.x_dpi = 720;
  try {
    RipEngine e(cfg);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "RipEngine: n_channels must be > 0");
  }
  cfg = test::small_config(6);
  cfg.mask_dir = (test::small_mask_folder() / "missing").string();
  EXPECT_THROW(RipEngine{cfg}, std::runtime_error);

  const RipEngine six(test::small_config(6));
  EXPECT_FALSE(six.is_white_channel(3));
  EXPECT_TRUE(six.is_white_channel(4));
  EXPECT_TRUE(six.is_white_channel(5));
  // Indexes outside the engine's channels, negative ones included, answer false rather than
  // throwing.
  EXPECT_FALSE(six.is_white_channel(6));
  EXPECT_FALSE(six.is_white_channel(-1));
  EXPECT_FALSE(RipEngine(test::small_config(4)).is_white_channel(4));
  RipEngineConfig roles = test::small_config(3);
  // Roles override position: channel 0 takes role 4 and becomes white, channel 1 takes role 0, and
  // channel 2 has no entry and stays non-white.
  roles.channel_roles = {4, 0};
  const RipEngine r(roles);
  EXPECT_TRUE(r.is_white_channel(0));
  EXPECT_FALSE(r.is_white_channel(1));
  EXPECT_FALSE(r.is_white_channel(2));
}

TEST(RowLoops, ChunkBoundsAndFailures) {
  auto chunks = [](std::uint32_t n, std::uint32_t t) {
    // Slots start at 9, so one that still holds 9 afterwards shows that its chunk never ran. The
    // extra slot keeps the vector non-empty.
    std::vector<std::array<std::uint32_t, 3>> seen(t + 1, {9, 9, 9});
    std::mutex mu;
    parallel_for_rows(n, t, [&](std::uint32_t a, std::uint32_t b, std::uint32_t k) {
      std::lock_guard lock(mu);
      seen[k] = {a, b, k};
    });
    return seen;
  };
  // Chunk k starts at floor(k * n / t): for 10 rows in 4 chunks the bounds are 0, 2, 5, 7, 10,
  // with no gap or overlap.
  auto s = chunks(10, 4);
  EXPECT_EQ(s[0], (std::array<std::uint32_t, 3>{0, 2, 0}));
  EXPECT_EQ(s[1], (std::array<std::uint32_t, 3>{2, 5, 1}));
  EXPECT_EQ(s[2], (std::array<std::uint32_t, 3>{5, 7, 2}));
  EXPECT_EQ(s[3], (std::array<std::uint32_t, 3>{7, 10, 3}));
  // More chunks than rows is cut to one chunk per row, so slot 3 is left untouched.
  s = chunks(3, 8);
  EXPECT_EQ(s[2], (std::array<std::uint32_t, 3>{2, 3, 2}));
  EXPECT_EQ(s[3][0], 9u);
  for (std::uint32_t t : {0u, 1u}) {
    int calls = 0;
    parallel_for_rows(5, t, [&](std::uint32_t a, std::uint32_t b) { ++calls; EXPECT_EQ(a, 0u); EXPECT_EQ(b, 5u); });
    EXPECT_EQ(calls, 1);
  }
  int empty_calls = 0;
  // Zero rows still call the body once with an empty range, so bodies must accept a == b.
  parallel_for_rows(0, 4, [&](std::uint32_t a, std::uint32_t b) { ++empty_calls; EXPECT_EQ(a, b); });
  EXPECT_EQ(empty_calls, 1);

  std::atomic<int> ran{0};
  try {
    parallel_for_rows(8, 4, [&](std::uint32_t, std::uint32_t, std::uint32_t k) {
      ++ran;
      // Chunks 2 and 3 both throw. The caller gets the lowest-numbered failure whatever the
      // timing, and the count of 4 shows that a failure does not cancel other chunks.
      if (k >= 2) throw std::runtime_error("chunk " + std::to_string(k));
    });
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "chunk 2");
  }
  EXPECT_EQ(ran.load(), 4);
}

// Loops from several threads at once, each chunk running a loop of its own, on the row workers
// the loops share: every chunk of every loop runs exactly once over its own rows, whichever
// thread takes it, and a failing inner loop reaches its own caller only.
TEST(RowLoops, ConcurrentAndNestedLoopsRunEveryChunkOnce) {
  constexpr std::uint32_t kCallers = 5, kOuter = 8, kInner = 7, kRows = 100;
  std::vector<std::atomic<int>> hits(kCallers * kOuter * kRows);
  std::vector<std::atomic<int>> failures(kCallers);
  std::vector<std::thread> callers;
  for (std::uint32_t c = 0; c < kCallers; ++c) {
    // c is captured by value because the loop variable changes while earlier threads are still
    // running.
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        // As many chunks as rows gives each chunk exactly one row, hence a == k.
        parallel_for_rows(kOuter, kOuter, [&](std::uint32_t a, std::uint32_t b, std::uint32_t k) {
          EXPECT_EQ(a, k);
          EXPECT_EQ(b, k + 1);
          parallel_for_rows(kRows, kInner, [&](std::uint32_t r0, std::uint32_t r1) {
            // Each caller, outer chunk and row has its own counter, so a chunk run twice, skipped
            // or given another loop's rows shows up as a count other than 20.
            for (std::uint32_t r = r0; r < r1; ++r) ++hits[(std::size_t{c} * kOuter + k) * kRows + r];
          });
          // Caught inside the outer chunk, so the outer loop itself completes normally; an
          // exception delivered to the wrong loop would upset the failure count or escape the
          // thread.
          try {
            parallel_for_rows(4, 4, [&](std::uint32_t, std::uint32_t, std::uint32_t j) {
              if (j == 3) throw std::runtime_error("inner");
            });
          } catch (const std::runtime_error&) {
            ++failures[c];
          }
        });
      }
    });
  }
  for (auto& t : callers) t.join();
  for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 20) << "row " << i;
  // 20 rounds of 8 outer chunks, each with one failing inner loop, make 160 per caller.
  for (std::uint32_t c = 0; c < kCallers; ++c) EXPECT_EQ(failures[c].load(), 20 * int{kOuter});
}

}  // namespace
}  // namespace ryn
