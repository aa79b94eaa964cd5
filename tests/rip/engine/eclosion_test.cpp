/*
 * Checks the path from profile settings to masked print bytes. resolve_eclosion_settings turns a
 * mode, a range and the band geometry into row and pass counts, generate_mixfog_plus_mask builds a
 * mask from those counts for the several modes, and apply_eclosion_mask combines one byte of ink
 * with the mask byte for its row, column, pass, block and channel. The first two steps report a
 * refusal as a text in their result. Many tests fill in the settings by hand to reach one geometry
 * without the resolver.
 */
#include "rip/engine/eclosion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "rip/engine/table_fixture.h"
#include "support/temp_dir.h"

namespace {

using ryn::EclosionMode;

// Small round values from which the expected geometries below are worked out, so changing one
// moves those numbers. Tests that need a variation change a copy.
ryn::EclosionEngineParams engine_params() {
  ryn::EclosionEngineParams e;
  e.mask_width_pixels = 20;
  e.base_passes = 6;
  e.integration_x = 2;
  e.integration_channel = 1;
  e.adjust_every = 6;
  e.strong_ratio = {1, 2};
  e.other_ratio = {1, 2};
  e.above_100_ratio = {3, 4};
  e.range_pivot = 100;
  e.range_max = 200;
  e.phase_channels = 2;
  e.mixfog_plus.curve_nodes = {0.0, 0.25, 0.75, 1.0};
  e.mixfog_plus.unit_width = 4;
  e.mixfog_plus.unit_height = 2;
  e.mixfog_plus.transition_over_100 = 0.25;
  e.mixfog_plus.transition_under = 0.25;
  e.mixfog_plus.max_ink = 0.9;
  e.mixfog_plus.error_fix = 0.01;
  e.mixfog_plus.s_dot_cut_ratio = 1.0;
  // The range limits pick the MixFog+ branch: below 80 is branch 1, 80 to 100 is 2, between 100
  // and 150 is 3, and from 150 up is 4.
  e.mixfog_plus.regular_below = 80;
  e.mixfog_plus.transition_min = 80;
  e.mixfog_plus.transition_max = 100;
  e.mixfog_plus.above_100_min = 150;
  return e;
}

// The range argument counts for the mode "custom"; a named mode takes its range from mode_choices.
// Apart from soft, the choices are there to be refused: one has no value, one is not whole, one is
// zero and one is above range_max.
ryn::EclosionSettingInputs inputs(const std::string& mode, const std::string& type, std::int64_t range) {
  ryn::EclosionSettingInputs in;
  in.mode = mode;
  in.type = type;
  in.range_percent = range;
  in.first_pass_eclosion = false;
  in.mode_choices = {{"soft", 50.0}, {"bare", std::nullopt}, {"half", 12.5}, {"zero", 0.0}, {"wide", 201.0}};
  return in;
}

// Holds Strong A tables with zero seeds and constant high and low values. The directory lives as
// long as the fixture, so the asset path in engine_ stays usable through the test.
class Eclosion : public ::testing::Test {
 protected:
  Eclosion() {
    qelvo_test::NamedTables tables = qelvo_test::zero_tables(true);
    for (auto& v : qelvo_test::table_named(tables, "high_a")) v = 450;
    for (auto& v : qelvo_test::table_named(tables, "high_b")) v = 300;
    for (auto& v : qelvo_test::table_named(tables, "low_a")) v = 450;
    for (auto& v : qelvo_test::table_named(tables, "low_b")) v = 300;
    engine_.strong_a_tables = qelvo_test::write_table_asset(dir_.path() / "sa.bin", tables);
  }
  qelvo_test::TempDir dir_{"eclosion"};
  ryn::EclosionEngineParams engine_ = engine_params();
};

// Two cases break two things at once and so fix the order of the checks: a missing setting is
// reported before a band of 0, and an absent mode before an unknown generator.
TEST_F(Eclosion, EachSettingsFailureInStepOrder) {
  struct Case {
    const char* name;
    ryn::EclosionSettingInputs in;
    std::int32_t band, passes, stride;
    const char* text;
  };
  ryn::EclosionSettingInputs no_bool = inputs("custom", "fog", 50);
  no_bool.first_pass_eclosion.reset();
  ryn::EclosionSettingInputs no_range = inputs("custom", "fog", 50);
  no_range.range_percent.reset();
  // In the last two cases, range 1 gives 124 x 1/100 x 1/2 = 0.62, so no feather row is left, and
  // range 50 gives 15 rows a step, which times a stride of 1000000000 is far above a 32-bit
  // integer.
  const std::vector<Case> cases{
      {"incomplete_before_geometry", no_bool, 0, 6, 6,
       "The selected Direct Print profile has incomplete eclosion settings."},
      {"no_range", no_range, 124, 6, 6, "The selected Direct Print profile has incomplete eclosion settings."},
      {"geometry", inputs("custom", "fog", 50), 124, 0, 6,
       "The selected live PrintExp mode has invalid eclosion geometry."},
      {"absent_before_generator", inputs("medium", "plasma", 50), 124, 6, 6,
       "The selected fixed eclosion mode is absent from the profile."},
      {"no_effective_range", inputs("bare", "fog", 50), 124, 6, 6,
       "The selected fixed eclosion mode has no valid profile-owned effective range."},
      {"fractional_range", inputs("half", "fog", 50), 124, 6, 6,
       "The selected fixed eclosion mode has no valid profile-owned effective range."},
      {"zero_range", inputs("zero", "fog", 50), 124, 6, 6,
       "The selected fixed eclosion mode has no valid profile-owned effective range."},
      {"range_above_max", inputs("wide", "fog", 50), 124, 6, 6,
       "The selected fixed eclosion mode has no valid profile-owned effective range."},
      {"generator", inputs("soft", "plasma", 50), 124, 6, 6,
       "The selected profile names an unsupported eclosion generator."},
      {"no_feather_rows", inputs("custom", "fog", 1), 124, 6, 6,
       "The requested eclosion range produces invalid PrintExp pass geometry."},
      {"source_advance", inputs("custom", "fog", 50), 124, 6, 1000000000,
       "The requested eclosion source advance exceeds the PrintExp integer domain."},
  };
  for (const Case& c : cases) {
    const ryn::EclosionSettings s = ryn::resolve_eclosion_settings(engine_, c.in, c.band, c.passes, c.stride, 1, 1, 6);
    EXPECT_EQ(s.error, c.text) << c.name;
  }
  // Without a divisor for the interpolation the request is refused, not divided.
  ryn::EclosionEngineParams flat = engine_;
  // Range 150 is above the pivot, where the ratio is interpolated over range_max - range_pivot,
  // here 100 - 100 = 0.
  flat.range_max = flat.range_pivot;
  EXPECT_EQ(ryn::resolve_eclosion_settings(flat, inputs("custom", "fog", 150), 124, 6, 6, 1, 1, 6).error,
            "The requested eclosion range produces invalid PrintExp pass geometry.");
}

TEST_F(Eclosion, WorkedGeometries) {
  // 124 x 50/100 x 1/2 = 31, lowered to a multiple of the 6 passes, gives 30 feather rows. The
  // other 94 rows over 6 passes leave 15 a step, covering 15 x 6 + 30 = 120 rows in 120 / 15 = 8
  // passes. The source advances by 15 x 6 + 1 = 91.
  const ryn::EclosionSettings s = ryn::resolve_eclosion_settings(engine_, inputs("custom", "fog", 50), 124, 6, 6, 1, 1, 6);
  ASSERT_EQ(s.error, "");
  EXPECT_EQ(s.mode, EclosionMode::fog);
  EXPECT_EQ(s.feather_rows, 30);
  EXPECT_EQ(s.step_rows, 15);
  EXPECT_EQ(s.covered_rows, 120);
  EXPECT_EQ(s.feather_passes, 8);
  EXPECT_EQ(s.source_advance, 91);
  EXPECT_EQ(s.feather_span_rows, 30);
  EXPECT_EQ(s.planned_passes, 22);
  EXPECT_EQ(s.adjust_every, 6);
  EXPECT_EQ(s.adjust_every_again, 6);
  EXPECT_EQ(s.mask_pass_period, 1);

  // Channel integration 2: the band shrinks until step_rows is odd; band_rows keeps its value.
  const ryn::EclosionSettings lattice =
      ryn::resolve_eclosion_settings(engine_, inputs("custom", "fog", 60), 124, 4, 6, 1, 2, 6);
  // 124 x 60/100 x 1/2 = 37.2 is lowered to 36, a multiple of the 4 passes. (124 - 36) / 4 = 22 is
  // even, so the band used shrinks to 120 rows, where the step is 21.
  ASSERT_EQ(lattice.error, "");
  EXPECT_EQ(lattice.feather_rows, 36);
  EXPECT_EQ(lattice.step_rows, 21);
  EXPECT_EQ(lattice.band_rows, 124);

  // Above the pivot strong_a keeps the first formula, the others interpolate.
  EXPECT_EQ(ryn::resolve_eclosion_settings(engine_, inputs("custom", "strong_a", 150), 124, 6, 6, 1, 1, 6).feather_rows, 90);
  // Range 150 is halfway from 1/2 at 100 to 3/4 at 200, so 124 x 0.625 = 77.5 is lowered to 72, a
  // multiple of 6. The first formula gives 124 x 150/100 x 1/2 = 93, lowered to 90.
  EXPECT_EQ(ryn::resolve_eclosion_settings(engine_, inputs("custom", "fog", 150), 124, 6, 6, 1, 1, 6).feather_rows, 72);
  EXPECT_EQ(ryn::resolve_eclosion_settings(engine_, inputs("soft", "fog", 0), 124, 6, 6, 1, 1, 6).range_percent, 50);

  for (const auto& [range, branch] : std::vector<std::pair<int, int>>{{50, 1}, {100, 2}, {80, 2}, {120, 3}, {150, 4}}) {
    EXPECT_EQ(ryn::resolve_eclosion_settings(engine_, inputs("custom", "mixfog_plus", range), 124, 6, 6, 1, 1, 6)
                  .mixfog_branch,
              branch)
        << range;
  }

  // With the mode off, neither the unknown type nor the range of 0 is refused. No rows are
  // feathered, so the step is 124 / 6, cut to 20.
  const ryn::EclosionSettings off = ryn::resolve_eclosion_settings(engine_, inputs("off", "nonsense", 0), 124, 6, 6, 1, 1, 6);
  ASSERT_EQ(off.error, "");
  EXPECT_EQ(off.mode, EclosionMode::off);
  EXPECT_EQ(off.step_rows, 20);
  EXPECT_EQ(off.covered_rows, 124);
  EXPECT_EQ(off.feather_passes, 6);
  const ryn::EclosionMask none = ryn::generate_mixfog_plus_mask(engine_, off);
  EXPECT_TRUE(none.error.empty());
  EXPECT_TRUE(none.bytes.empty());
  EXPECT_EQ(ryn::apply_eclosion_mask({}, off, none, 0x5A, 0, 0, 0, 0, 0), 0x5A);
}

TEST_F(Eclosion, WideProfilesAreFormedExactly) {
  ryn::EclosionEngineParams wide = engine_;
  wide.other_ratio = {1000000, 2000000};
  wide.above_100_ratio = {1000000, 1250000};
  // The ratios are 1/2 and 4/5 in large terms. Halfway between them is 0.65, so 3000 x 0.65 = 1950
  // rows and (3000 - 1950) / 6 = 175 a step; products of these terms pass 32 bits long before they
  // are divided.
  const ryn::EclosionSettings s = ryn::resolve_eclosion_settings(wide, inputs("custom", "fog", 150), 3000, 6, 6, 1, 1, 6);
  ASSERT_EQ(s.error, "");
  EXPECT_EQ(s.feather_rows, 1950);
  EXPECT_EQ(s.step_rows, 175);

  // 536870911 x 1000000 x 1000000 is about 5.4e20, beyond a signed 64-bit integer, and has to end
  // in a refusal and not in a wrapped row count.
  wide.strong_ratio = {1000000, 1};
  wide.range_pivot = 1;
  EXPECT_EQ(ryn::resolve_eclosion_settings(wide, inputs("custom", "strong_a", 1000000), 536870911, 6, 6, 1, 1, 6).error,
            "The requested eclosion range produces invalid PrintExp pass geometry.");

  ryn::EclosionSettings huge;
  huge.mode = EclosionMode::mixfog;
  huge.feather_rows = 1 << 20;
  huge.integration_x = 1 << 12;
  EXPECT_EQ(ryn::generate_mixfog_plus_mask(engine_, huge).error, "The selected eclosion mask geometry is invalid.");
}

// A new generator has to begin with exactly these values, because the random ramp test below works
// out its expected rows from the same sequence.
TEST(EclosionRandom, SequenceStartsAtZeroState) {
  ryn::MaskRandom random;
  std::vector<int> first;
  for (int i = 0; i < 5; ++i) first.push_back(random.next());
  EXPECT_EQ(first, (std::vector<int>{38, 7719, 21238, 2437, 8855}));
}

// Shared geometry of the block tests: 4 feather rows times integration 2 make 8 generated rows.
// With 12 covered rows, rows 0 to 3 are the head, 4 to 7 let ink through and 8 to 11 are the tail.
ryn::EclosionSettings block_settings(EclosionMode mode) {
  ryn::EclosionSettings s;
  s.mode = mode;
  s.feather_rows = 4;
  s.integration_x = 2;
  s.passes = 4;
  s.phase_passes = 4;
  s.phase_channels = 2;
  s.covered_rows = 12;
  s.mask_pass_period = 1;
  return s;
}

TEST_F(Eclosion, RandomRampInterleavesRowsIntoBlocks) {
  const ryn::EclosionMask mask = ryn::generate_mixfog_plus_mask(engine_, block_settings(EclosionMode::mixfog));
  ASSERT_EQ(mask.error, "");
  EXPECT_EQ(mask.row_bytes, 8);  // 20 pixels of 2 bits: 40 bits, two 32-bit words
  EXPECT_EQ(mask.blocks, 2);
  EXPECT_EQ(mask.rows_per_block, 4);
  ASSERT_EQ(mask.bytes.size(), 64u);
  // The ramp worked out here, row by row, from the mask generator's random sequence: row i
  // prints a pixel where i / 8 of the range exceeds the next draw.
  std::vector<std::vector<std::uint8_t>> generated(8, std::vector<std::uint8_t>(8, 0));
  // One draw is taken for each of the 20 pixels of a row, row 0 included, though nothing prints
  // there. Skipping those draws would shift the rest of the sequence against the mask.
  ryn::MaskRandom random;
  for (int i = 0; i < 8; ++i) {
    const float x = static_cast<float>(i) / 8.0f * 1000.0f;
    for (int j = 0; j < 20; ++j) {
      if (x > static_cast<float>(random.next() % 1000)) generated[i][j / 4] |= static_cast<std::uint8_t>(3 << (6 - 2 * (j % 4)));
    }
  }
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < 4; ++j) {
      const std::vector<std::uint8_t> row(mask.bytes.begin() + (k * 4 + j) * 8, mask.bytes.begin() + (k * 4 + j + 1) * 8);
      // Block k takes every second generated row, starting at k: block 0 holds rows 0, 2, 4 and 6,
      // block 1 holds 1, 3, 5 and 7.
      EXPECT_EQ(row, generated[j * 2 + k]) << k << " " << j;
    }
  }
  EXPECT_EQ(std::vector<std::uint8_t>(mask.bytes.begin(), mask.bytes.begin() + 8), std::vector<std::uint8_t>(8, 0));
  for (std::size_t i = 0; i < mask.bytes.size(); ++i) {
    EXPECT_EQ(mask.complement[i], static_cast<std::uint8_t>(~mask.bytes[i]));
    if (i % 8 >= 5) { EXPECT_EQ(mask.bytes[i], 0) << i; }  // pixels 20 to 31
  }
  EXPECT_EQ(mask.bytes[4] & 0x3F, 0);  // pixels 17..19 may print, nothing after
}

TEST_F(Eclosion, MaskedBytesFollowRowsPassesAndColumns) {
  const ryn::EclosionSettings s = block_settings(EclosionMode::fog);
  const ryn::EclosionMask mask = ryn::generate_mixfog_plus_mask(engine_, s);
  ASSERT_EQ(mask.error, "");
  ASSERT_EQ(mask.bytes.size(), 64u);
  EXPECT_EQ(mask.bytes, ryn::generate_mixfog_plus_mask(engine_, s).bytes);  // deterministic
  const ryn::EclosionPhase phase;
  for (std::int64_t pass = 0; pass < 4; ++pass) {
    for (std::int64_t block = 0; block < 2; ++block) {
      for (std::uint64_t col = 0; col < 8; ++col) {
        for (std::int64_t j = 0; j < 4; ++j) {
          // Head row j and tail row 8 + j read the same mask row, one from the mask and the other
          // from its complement, so together they give full ink.
          const std::uint8_t head = ryn::apply_eclosion_mask(phase, s, mask, 0xFF, j, col, pass, block, 0);
          const std::uint8_t tail = ryn::apply_eclosion_mask(phase, s, mask, 0xFF, 8 + j, col, pass, block, 0);
          EXPECT_EQ(head | tail, 0xFF);
          EXPECT_EQ(head, ryn::apply_eclosion_mask(phase, s, mask, 0xFF, j, col + 8 * 1000003, pass, block, 0));
        }
      }
    }
  }
  // The offset of a pass is (pass mod passes) x (row_bytes / passes); rows between head and tail pass.
  EXPECT_EQ(ryn::apply_eclosion_mask(phase, s, mask, 0xFF, 1, 0, 3, 1, 0), mask.bytes[(4 + 1) * 8 + 6]);
  // Pass 3 starts 3 x (8 / 4) = 6 bytes into the mask row. Row 5 lies after the 4 head rows and
  // before the tail at row 8, so its ink comes back unchanged.
  EXPECT_EQ(ryn::apply_eclosion_mask(phase, s, mask, 0x77, 5, 0, 3, 1, 0), 0x77);
  EXPECT_EQ(ryn::apply_eclosion_mask(phase, s, mask, 0x77, 1, 0, 3, 2, 0), 0);   // no such block
  EXPECT_EQ(ryn::apply_eclosion_mask(phase, s, mask, 0x77, 1, 0, 3, -1, 0), 0);

  ryn::EclosionSettings first = s;
  first.mask_pass_period = 4;  // "first_pass_eclosion" with 4 passes
  for (std::int64_t pass = 0; pass < 12; ++pass) {
    const std::uint8_t got = ryn::apply_eclosion_mask(phase, first, mask, 0xFF, 0, 0, pass, 0, 0);
    EXPECT_EQ(got, (pass + 1) % 4 == 0 ? mask.bytes[(pass % 4) * 2] : 0xFF) << pass;
  }
}

TEST(EclosionPhase, MixFogPlusReadsTheSlotOfPassAndChannel) {
  ryn::EclosionSettings s;
  s.mode = EclosionMode::mixfog_plus;
  s.covered_rows = 2;
  s.phase_passes = 4;
  s.phase_channels = 2;
  s.mask_pass_period = 1;
  ryn::EclosionMask mask;
  mask.mode = EclosionMode::mixfog_plus;
  mask.single_block = true;
  mask.row_bytes = 16;
  mask.blocks = 1;
  mask.rows_per_block = mask.total_rows = 2;
  // Each byte is its index plus 100, so a result tells which byte was read.
  for (int i = 0; i < 32; ++i) mask.bytes.push_back(static_cast<std::uint8_t>(i + 100));
  const ryn::EclosionPhase both{true, true};
  // Four passes by two channels make 8 slots of 16 / 8 = 2 bytes. Pass 5 counts as 1 and channel 1
  // stays 1, so the slot is 1 x 2 + 1 = 3. Channel 9 in the next check wraps to 1 and reaches the
  // same slot.
  EXPECT_EQ(ryn::apply_eclosion_mask(both, s, mask, 0xFF, 0, 0, 5, 0, 1), mask.bytes[3 * (16 / 8)]);
  EXPECT_EQ(ryn::apply_eclosion_mask(both, s, mask, 0xFF, 1, 15, 5, 0, 9), mask.bytes[16 + (15 + 6) % 16]);
  // With both phase flags off the column is used as it is, and a single-block mask accepts block 7
  // although blocks is 1.
  EXPECT_EQ(ryn::apply_eclosion_mask({}, s, mask, 0xFF, 1, 3, 5, 7, 1), mask.bytes[16 + 3]);
  EXPECT_EQ(ryn::apply_eclosion_mask(both, s, mask, 0x42, 2, 0, 5, 0, 1), 0x42);  // outside the band
  // No channels means no slots to divide the row into; the result is then 0 and not the ink.
  s.phase_channels = 0;
  EXPECT_EQ(ryn::apply_eclosion_mask(both, s, mask, 0x42, 0, 0, 5, 0, 1), 0);
}

TEST(MixFogCurve, ResamplingEdges) {
  EXPECT_TRUE(ryn::resample_mixfog_curve({0.0, 1.0}, 5).empty());
  EXPECT_TRUE(ryn::resample_mixfog_curve({0.0, 0.5, 1.0}, 0).empty());
  EXPECT_EQ(ryn::resample_mixfog_curve({0.3, 0.6, 0.9}, 1), std::vector<double>{0.3});
  const std::vector<double> line = ryn::resample_mixfog_curve({0.0, 0.25, 0.5, 0.75, 1.0}, 9);
  ASSERT_EQ(line.size(), 9u);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(line[static_cast<std::size_t>(k)], k / 8.0, 1e-12) << k;
  // A smooth curve through nodes that swing between 0 and 1 can overshoot between them, but levels
  // outside that range would be refused when they are dithered.
  for (const double v : ryn::resample_mixfog_curve({0.0, 1.0, 0.0, 1.0}, 50)) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
}

// The parameters m and o are the M and O of the comments below: feather rows and covered rows.
ryn::EclosionSettings mixfog_settings(int branch, std::int32_t m, std::int32_t o) {
  ryn::EclosionSettings s;
  s.mode = EclosionMode::mixfog_plus;
  s.mixfog_branch = branch;
  s.feather_rows = m;
  s.covered_rows = o;
  s.integration_x = 1;
  s.mask_pass_period = 1;
  return s;
}

std::vector<std::uint8_t> rows_of(const std::vector<std::uint8_t>& mask, std::size_t first, std::size_t count,
                                  std::size_t rb) {
  return {mask.begin() + static_cast<std::ptrdiff_t>(first * rb),
          mask.begin() + static_cast<std::ptrdiff_t>((first + count) * rb)};
}

TEST_F(Eclosion, MixFogPlusRegularMask) {
  const std::size_t rb = 8;
  const ryn::EclosionMask full = ryn::generate_mixfog_plus_mask(engine_, mixfog_settings(1, 4, 10));
  ASSERT_EQ(full.error, "");
  ASSERT_EQ(full.bytes.size(), 10 * rb);
  const std::vector<double> curve = ryn::resample_mixfog_curve(engine_.mixfog_plus.curve_nodes, 4);
  const std::vector<std::uint8_t> b = ryn::dither_blocks(engine_, std::vector<float>(curve.begin(), curve.end()));
  EXPECT_EQ(rows_of(full.bytes, 0, 4, rb), b);
  const std::vector<std::uint8_t> solid{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  for (std::size_t r = 4; r < 6; ++r) EXPECT_EQ(rows_of(full.bytes, r, 1, rb), solid);
  // Tail row 6 + j is the solid row with row j of b removed, in the same order and not mirrored.
  // Combining with solid keeps the padding bytes 0, where a plain complement would set them.
  for (std::size_t j = 0; j < 4; ++j) {
    for (std::size_t c = 0; c < rb; ++c) EXPECT_EQ(full.bytes[(6 + j) * rb + c], solid[c] & ~b[j * rb + c]);
  }
  ryn::EclosionEngineParams empty = engine_;
  empty.mixfog_plus.s_dot_cut_ratio = 0.0;
  EXPECT_EQ(ryn::generate_mixfog_plus_mask(empty, mixfog_settings(3, 4, 10)).bytes, std::vector<std::uint8_t>(80, 0));
  // Two nodes are too few for the resampling, which returns an empty curve; this has to surface as
  // an error without bytes.
  ryn::EclosionEngineParams two = engine_;
  two.mixfog_plus.curve_nodes = {0.0, 1.0};
  const ryn::EclosionMask refused = ryn::generate_mixfog_plus_mask(two, mixfog_settings(1, 4, 10));
  EXPECT_EQ(refused.error, "Cannot interpolate the profile-owned MixFog+ curve.");
  EXPECT_TRUE(refused.bytes.empty());
  EXPECT_EQ(ryn::generate_mixfog_plus_mask(engine_, mixfog_settings(0, 4, 10)).error,
            "The MixFog+ range branch was not resolved.");
}

TEST_F(Eclosion, MixFogPlusAbove100Mask) {
  EXPECT_EQ(ryn::generate_mixfog_plus_mask(engine_, mixfog_settings(4, 4, 7)).error,
            "The recovered MixFog+ tail segment is too short.");
  EXPECT_EQ(ryn::generate_mixfog_plus_mask(engine_, mixfog_settings(4, 4, 9)).error,
            "The requested MixFog+ above-100 geometry is invalid.");
  // g >= 1 (2O > 3M) and g <= 0 both build a whole band; the rows k < e of the first combine
  // the template's head with its tail.
  for (const auto& [m, o] : std::vector<std::pair<int, int>>{{6, 10}, {6, 8}}) {
    // With M = 6, 3M is 18: O = 10 gives 2O = 20 and O = 8 gives 16, one on each side of the
    // condition.
    const ryn::EclosionMask mask = ryn::generate_mixfog_plus_mask(engine_, mixfog_settings(4, m, o));
    ASSERT_EQ(mask.error, "") << m << " " << o;
    EXPECT_EQ(mask.bytes.size(), static_cast<std::size_t>(o) * 8);
  }
  const ryn::EclosionMask rising = ryn::generate_mixfog_plus_mask(engine_, mixfog_settings(4, 6, 10));
  // e = 2, g = 2: the template's first level is 0, so row 0 = B0 AND B4 is empty.
  EXPECT_EQ(rows_of(rising.bytes, 0, 1, 8), std::vector<std::uint8_t>(8, 0));
}

TEST_F(Eclosion, MixFogPlusTransitionMask) {
  ryn::EclosionEngineParams dithered = engine_;
  dithered.mixfog_plus.is_rip = false;
  // O = 26 splits into 10 + 6 + 10 rows: f = 26 - 2 x 10 = 6 and i = (10 - 6) / 2 = 2.
  const ryn::EclosionMask mask = ryn::generate_mixfog_plus_mask(dithered, mixfog_settings(2, 10, 26));
  ASSERT_EQ(mask.error, "");
  ASSERT_EQ(mask.bytes.size(), 26u * 8);
  // i = 2, f = 6: the centre is rows 10 to 15, dithered at max_ink.
  EXPECT_EQ(rows_of(mask.bytes, 10, 6, 8), ryn::dither_rows(dithered, std::vector<float>(6, 0.9f)));
  // The last i rows mirror the prefix.
  for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(rows_of(mask.bytes, 25 - k, 1, 8), rows_of(mask.bytes, k, 1, 8));
  EXPECT_EQ(ryn::generate_mixfog_plus_mask(dithered, mixfog_settings(2, 10, 24)).error, "");  // i = 3, f = 4
  // O = 23 gives f = 3 and leaves 10 - 3 = 7, which cannot be halved. O = 30 below gives f = 10
  // and i = 0, so no transition rows are left.
  EXPECT_EQ(ryn::generate_mixfog_plus_mask(dithered, mixfog_settings(2, 10, 23)).error,
            "The MixFog+ transition geometry is not even.");
  EXPECT_EQ(ryn::generate_mixfog_plus_mask(dithered, mixfog_settings(2, 10, 30)).error,
            "The requested MixFog+ 70-95 transition geometry is invalid.");

  ryn::EclosionEngineParams bridge = dithered;
  bridge.mixfog_plus.error_fix = 0.5;  // the bridge starts below 0
  EXPECT_EQ(ryn::generate_mixfog_plus_mask(bridge, mixfog_settings(2, 10, 26)).error,
            "The recovered XMASTE 0x22 input is outside the byte domain.");
  ryn::EclosionEngineParams under = engine_;
  under.mixfog_plus.transition_under = 0.0;  // every S is 0: the correction levels are 0, not 0/0
  under.mixfog_plus.error_fix = -0.06;       // keeps the bridge inside 0 to 1
  const ryn::EclosionMask zero_under = ryn::generate_mixfog_plus_mask(under, mixfog_settings(2, 10, 26));
  EXPECT_EQ(zero_under.error, "");
  EXPECT_EQ(zero_under.bytes.size(), 26u * 8);
}

// The Strong A ramp's tone bytes, worked out from the rule byte i = 254 - trunc(i / R x 254): the
// tables make every pixel restart from its bucket's seed (neighbouring rows differ by more than
// 200 in tone), and a seed fires exactly in the odd buckets, so a tone one step off moves each
// row into the neighbouring bucket and flips the row.
TEST_F(Eclosion, StrongARampTonesFallFrom254) {
  qelvo_test::NamedTables tables = qelvo_test::zero_tables(true);
  std::vector<std::int32_t>& seeds = qelvo_test::table_named(tables, "init_a");
  // Seeds come 256 to a bucket here. An odd bucket starts at 3000 and fires, an even one at -3000
  // and does not, so a restarted row is either solid or blank.
  for (std::size_t i = 0; i < seeds.size(); ++i) seeds[i] = (i / 256) % 2 == 1 ? 3000 : -3000;
  ryn::EclosionEngineParams engine = engine_;
  engine.strong_a_tables = qelvo_test::write_table_asset(dir_.path() / "parity.bin", tables);

  struct Case {
    std::int32_t feather_rows;
    std::int32_t integration_x;
    std::vector<std::uint8_t> tones;  // of the generated rows, in order
  };
  // In the first case row 1 is 1/8 x 254 = 31.75, cut to 31, so its tone is 254 - 31 = 223. In the
  // second, 1/3 x 254 = 84.67 gives 170.
  const Case cases[] = {
      {4, 2, {254, 223, 191, 159, 127, 96, 64, 32}},
      {3, 1, {254, 170, 85}},
  };
  const std::vector<std::uint8_t> full{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};  // 20 pixels of 3
  const std::vector<std::uint8_t> none(8, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tones.size());
    const std::size_t rows = c.tones.size();
    ryn::EclosionSettings s = block_settings(EclosionMode::fog);
    s.feather_rows = c.feather_rows;
    s.integration_x = c.integration_x;
    // The generated rows of these tones: bucket T / 10 + 9 of T = (255 - tone) x 10.
    std::vector<std::vector<std::uint8_t>> generated;
    for (const std::uint8_t tone : c.tones) {
      // Tone 254 falls in bucket 1 + 9 = 10, which is even and blank; tone 223 falls in 32 + 9 =
      // 41, which is odd and solid.
      const int bucket = (255 - tone) * 10 / 10 + 9;
      generated.push_back(bucket % 2 == 1 ? full : none);
    }
    std::string error;
    const std::vector<std::uint8_t> direct = ryn::generate_strong_a_table(engine.strong_a_tables, c.tones, 20, 8, 10, error);
    ASSERT_EQ(error, "");
    std::vector<std::uint8_t> stepped = c.tones;
    // Raising the tones by one must change the output, which proves that the comparison notices a
    // ramp one step off. The highest tone is 254, so the increment cannot wrap to 0.
    for (std::uint8_t& t : stepped) ++t;
    ASSERT_NE(ryn::generate_strong_a_table(engine.strong_a_tables, stepped, 20, 8, 10, error), direct);
    for (const EclosionMode mode : {EclosionMode::fog, EclosionMode::strong_a, EclosionMode::fog_plus}) {
      s.mode = mode;
      const ryn::EclosionMask mask = ryn::generate_mixfog_plus_mask(engine, s);
      ASSERT_EQ(mask.error, "") << static_cast<int>(mode);
      ASSERT_EQ(mask.bytes.size(), rows * 8) << static_cast<int>(mode);
      for (std::int32_t k = 0; k < c.integration_x; ++k) {
        for (std::int32_t j = 0; j < c.feather_rows; ++j) {
          const std::size_t out = static_cast<std::size_t>(k * c.feather_rows + j);
          // Undoes the interleaving: row j of block k was generated as row j x integration_x + k.
          // In the first case, row 2 of block 1 is generated row 5.
          const std::size_t gen = static_cast<std::size_t>(j * c.integration_x + k);
          EXPECT_EQ(rows_of(mask.bytes, out, 1, 8), generated[gen]) << static_cast<int>(mode) << " row " << gen;
          EXPECT_EQ(rows_of(mask.bytes, out, 1, 8), rows_of(direct, gen, 1, 8)) << static_cast<int>(mode);
        }
      }
    }
  }
  // The ramp's own rule, in single precision, for a longer ramp where rows continue each other.
  ryn::EclosionSettings s = block_settings(EclosionMode::strong_a);
  s.feather_rows = 15;
  // Integration 1 means one block and no interleaving, so the mask can be compared whole. Tones
  // fall by about 17 a row, 170 in units of T, which is under the 200 that forces a restart.
  s.integration_x = 1;
  std::vector<std::uint8_t> tones;
  for (int i = 0; i < 15; ++i) {
    // The quotient stays in float, because double could land on the other side of a whole number
    // before trunc. The last row is 14/15 x 254 = 237.07, cut to 237.
    tones.push_back(static_cast<std::uint8_t>(254 - static_cast<int>(std::trunc(static_cast<float>(i) / 15.0f * 254.0f))));
  }
  EXPECT_EQ(tones.front(), 254);
  EXPECT_EQ(tones.back(), 254 - 237);
  std::string error;
  EXPECT_EQ(ryn::generate_mixfog_plus_mask(engine, s).bytes,
            ryn::generate_strong_a_table(engine.strong_a_tables, tones, 20, 8, 10, error));
  EXPECT_EQ(error, "");
}

}  // namespace
