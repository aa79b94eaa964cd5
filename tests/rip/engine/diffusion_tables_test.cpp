/*
 * Checks the C2Bit3StageNew, Strong A and XMASTE table generators from asset loading to packed
 * output bytes. The fixture writes named int32 tables to a temporary asset, the loaders read them
 * into a set by name, and the generators turn tones into rows of 2-bit codes, four pixels to a
 * byte. Tests start from zero tables and fill in the entries whose effect they follow, so that
 * expected bytes can be worked out by hand. Refusals are compared by their exact text.
 */
#include "rip/engine/diffusion_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "rip/engine/table_fixture.h"
#include "support/temp_dir.h"

namespace {

using qelvo_test::NamedTables;
using qelvo_test::table_named;
using qelvo_test::write_table_asset;
using qelvo_test::zero_tables;

// Reads one 2-bit code out of a packed row. The first pixel of a byte sits in its two highest
// bits: pixel 5 is in byte 1 and is shifted down by 6 - 2 x 1 = 4. Row and pixel must lie inside
// the buffer.
std::uint8_t code_at(const std::vector<std::uint8_t>& bytes, std::size_t stride, std::size_t row, std::size_t pixel) {
  return static_cast<std::uint8_t>((bytes[row * stride + pixel / 4] >> (6 - 2 * (pixel % 4))) & 3);
}

// GoogleTest builds a new fixture for each test, so assets are not shared between tests. Inside
// one test each helper writes to a single file name, so a spec describes the file only until the
// same helper is called again with other tables.
class DiffusionTables : public ::testing::Test {
 protected:
  ryn::ServiceStripParams strip(const NamedTables& tables, const std::string& extra = {}) {
    ryn::ServiceStripParams p;
    p.c2bit3stage_tables = write_table_asset(dir_.path() / "c2.bin", tables, extra);
    for (int i = 0; i <= 100; ++i) p.tone_q_by_percent[static_cast<std::size_t>(i)] = i * 25;
    p.stage_selector_thresholds = {600, 1800};
    return p;
  }
  ryn::TableAssetSpec strong(const NamedTables& tables, const std::string& extra = {}) {
    return write_table_asset(dir_.path() / "sa.bin", tables, extra);
  }
  qelvo_test::TempDir dir_{"diffusion"};
};

TEST_F(DiffusionTables, LoaderRefusesBrokenAssetsWithTheirTexts) {
  std::string error;
  ryn::ProfileTableSet set;

  ryn::TableAssetSpec missing = strong(zero_tables(true));
  missing.path = dir_.path() / "absent.bin";
  EXPECT_FALSE(ryn::load_strong_a_table_asset(missing, set, error));
  EXPECT_EQ(error, "Cannot open the profile-owned Strong A table asset: " + missing.path.string());

  ryn::TableAssetSpec folder = missing;
  folder.path = dir_.path();
  EXPECT_FALSE(ryn::load_strong_a_table_asset(folder, set, error));
  EXPECT_EQ(error, "Cannot open the profile-owned Strong A table asset: " + dir_.path().string());

  ryn::TableAssetSpec longer = strong(zero_tables(true));
  // The spec now asks for one int32 more than was written, so reading the last table runs out of
  // bytes.
  longer.tables.back().int32_count += 1;
  EXPECT_FALSE(ryn::load_strong_a_table_asset(longer, set, error));
  EXPECT_EQ(error, "The profile-owned Strong A table asset is truncated.");

  set.clear();
  EXPECT_FALSE(ryn::load_c2bit3stage_table_asset(strip(zero_tables(false), "x"), set, error));
  EXPECT_EQ(error, "The profile-owned C2Bit3StageNew table asset has trailing bytes.");

  // The first missing name in the table's order is named, not the first in the file.
  NamedTables gaps = zero_tables(false);
  // Index 7 goes first so that index 5 still points at high_side; erasing 5 first would move
  // low_vertical down to 6.
  gaps.erase(gaps.begin() + 7);  // low_vertical
  gaps.erase(gaps.begin() + 5);  // high_side
  set.clear();
  EXPECT_FALSE(ryn::load_c2bit3stage_table_asset(strip(gaps), set, error));
  EXPECT_EQ(error, "The C2Bit3StageNew table asset is missing 'high_side'.");
}

TEST_F(DiffusionTables, RepeatedNameKeepsTheFirstAndExtraTablesAreIgnored) {
  NamedTables tables = zero_tables(true);
  table_named(tables, "split_100")[0] = 7;
  tables.emplace_back("split_100", std::vector<std::int32_t>(100, 9));
  tables.emplace_back("vendor_notes", std::vector<std::int32_t>{1, 2, 3});
  ryn::ProfileTableSet set;
  std::string error;
  ASSERT_TRUE(ryn::load_strong_a_table_asset(strong(tables), set, error)) << error;
  EXPECT_EQ(ryn::find_table(set, "split_100")->at(0), 7);
  EXPECT_EQ(ryn::find_table(set, "vendor_notes")->size(), 3u);
  EXPECT_EQ(ryn::find_table(set, "absent"), nullptr);
  std::vector<std::uint8_t> tones{128};
  EXPECT_EQ(ryn::generate_strong_a_table(strong(tables), tones, 8, 2, 10, error).size(), 2u);
  EXPECT_TRUE(error.empty()) << error;
}

TEST_F(DiffusionTables, DimensionGeometryAndGuardRefusals) {
  NamedTables c2_short = zero_tables(false);
  table_named(c2_short, "low_side").push_back(0);  // C2Bit3StageNew sizes are exact
  NamedTables sa_short = zero_tables(true);
  table_named(sa_short, "high_b").pop_back();
  NamedTables sa_long_low = zero_tables(true);
  table_named(sa_long_low, "low_a").resize(400, 0);  // Strong A's low tables need only 151
  const std::vector<std::uint8_t> tones{100, 200};
  std::string error;

  EXPECT_TRUE(ryn::generate_c2bit3stage_table(strip(c2_short), 4, 1, 1, 100, 0, error).empty());
  EXPECT_EQ(error, "C2Bit3StageNew table dimensions do not match Halftoning.dll.");
  error.clear();
  EXPECT_TRUE(ryn::generate_strong_a_table(strong(sa_short), tones, 4, 1, 10, error).empty());
  EXPECT_EQ(error, "Strong A table dimensions do not match the extracted algorithm.");
  error.clear();
  EXPECT_EQ(ryn::generate_strong_a_table(strong(sa_long_low), tones, 4, 1, 10, error).size(), 2u);
  EXPECT_TRUE(error.empty()) << error;

  // Made after the refused C2Bit3StageNew asset, because both use the same path and the cases
  // below need well-formed tables.
  const ryn::ServiceStripParams good = strip(zero_tables(false));
  struct Case {
    std::int64_t w, s, r;
    std::int32_t t, v;
  };
  // Each case breaks one value: a width, stride or row count of 0, five pixels in one byte that
  // holds four, and a tone or selector one step outside 0 to 2550.
  for (const Case c : {Case{0, 1, 1, 0, 0}, Case{4, 0, 1, 0, 0}, Case{4, 1, 0, 0, 0}, Case{5, 1, 1, 0, 0},
                       Case{4, 1, 1, -1, 0}, Case{4, 1, 1, 2551, 0}, Case{4, 1, 1, 0, -1}, Case{4, 1, 1, 0, 2551}}) {
    // The cases all expect the same text, so a message left over from the case before would hide a
    // missing one.
    error.clear();
    EXPECT_TRUE(ryn::generate_c2bit3stage_table(good, c.w, c.s, c.r, c.t, c.v, error).empty());
    EXPECT_EQ(error, "The recovered C2Bit3StageNew geometry or tone is invalid.") << c.w << " " << c.s;
  }
  const ryn::TableAssetSpec sa = strong(zero_tables(true));
  for (const auto& [w, s] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {4, 0}, {5, 1}}) {
    error.clear();
    EXPECT_TRUE(ryn::generate_strong_a_table(sa, tones, w, s, 10, error).empty());
    EXPECT_EQ(error, "The recovered C2Bit3StageNew output geometry is invalid.");
  }
  // A negative guard is refused, and so is a very large one: width 4 plus twice 1073741822 is
  // 2147483648, one more than a signed 32-bit integer holds.
  for (const std::int64_t guard : {std::int64_t{-1}, std::int64_t{1073741822}}) {
    error.clear();
    EXPECT_TRUE(ryn::generate_strong_a_table(sa, tones, 4, 1, guard, error).empty());
    EXPECT_EQ(error, "The recovered C2Bit3StageNew guard geometry is invalid.");
  }

  for (const auto& [w, r, pct] : std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>>{
           {0, 1, 50}, {4, 0, 50}, {4, 1, 101}}) {
    EXPECT_EQ(ryn::generate_c2bit3stage_constant_tone(good, w, r, pct).error,
              "The C2Bit3StageNew constant-tone request is outside the recovered domain.");
  }
  EXPECT_EQ(ryn::generate_c2bit3stage_constant_tone(good, 4, 2147483648u, 50).error,
            "The C2Bit3StageNew constant-tone raster exceeds the host domain.");
  EXPECT_EQ(ryn::generate_c2bit3stage_constant_tone(good, std::uint64_t{1} << 63, 1, 50).error,
            "The C2Bit3StageNew constant-tone raster exceeds the host domain.");  // 2 x width wraps to 0
  // 2147483647 by itself still fits a signed 32-bit integer; the padding added to the width takes
  // it out of range.
  EXPECT_EQ(ryn::generate_c2bit3stage_constant_tone(good, 2147483647, 1, 50).error,
            "The C2Bit3StageNew padded width exceeds the recovered domain.");
}

// The percent decides the selector V, V picks a pair of codes, and diffusion chooses within the
// pair. The full and empty tones are therefore checked for their pair, pixel by pixel, and not for
// exact bytes, which depend on the noise of -300 to 300.
TEST_F(DiffusionTables, TonesAndStagesChooseTheCodes) {
  NamedTables tables = zero_tables(false);
  // Some threshold noise so that a mid tone mixes both codes of its pair.
  for (std::size_t i = 0; i < 44544; ++i) table_named(tables, "init_b")[i] = static_cast<std::int32_t>(i * 37 % 601) - 300;
  for (auto& v : table_named(tables, "high_side")) v = 440;
  for (auto& v : table_named(tables, "high_vertical")) v = 300;
  const ryn::ServiceStripParams p = strip(tables);

  const ryn::ConstantToneRaster full = ryn::generate_c2bit3stage_constant_tone(p, 64, 6, 100);
  ASSERT_TRUE(full.error.empty()) << full.error;
  const ryn::ConstantToneRaster none = ryn::generate_c2bit3stage_constant_tone(p, 64, 6, 0);
  ASSERT_TRUE(none.error.empty()) << none.error;
  for (std::size_t row = 0; row < 6; ++row) {
    for (std::size_t px = 0; px < 64; ++px) {
      EXPECT_GE(code_at(full.bytes, full.stride, row, px), 2);  // V = 0 < t1: 3 or 2
      EXPECT_LE(code_at(none.bytes, none.stride, row, px), 1);  // V = 2550 > t2: 1 or 0
    }
  }

  // Width 5: stride 2 and all 8 pixels of both bytes diffused.
  const ryn::ConstantToneRaster narrow = ryn::generate_c2bit3stage_constant_tone(p, 5, 3, 100);
  ASSERT_TRUE(narrow.error.empty()) << narrow.error;
  EXPECT_EQ(narrow.stride, 2u);
  ASSERT_EQ(narrow.bytes.size(), 6u);
  for (std::size_t row = 0; row < 3; ++row) {
    // Pixels 5 to 7 lie past the width yet still carry code 2 or 3, unlike the zero padding of
    // Strong A below.
    for (std::size_t px = 5; px < 8; ++px) EXPECT_GE(code_at(narrow.bytes, 2, row, px), 2);
  }

  // Strong A fills 5 pixels of the two bytes and leaves the rest 0; tone byte 0 fires everywhere
  // (the second row continuing on the vertical term), tone byte 255 in the first row nowhere.
  std::string error;
  const std::vector<std::uint8_t> strong_a =
      ryn::generate_strong_a_table(strong(zero_tables(true)), {0, 0}, 5, 2, 10, error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(strong_a, (std::vector<std::uint8_t>{0xFF, 0xC0, 0xFF, 0xC0}));
  const std::vector<std::uint8_t> blank =
      ryn::generate_strong_a_table(strong(zero_tables(true)), {255, 255}, 40, 10, 10, error);
  EXPECT_EQ(blank, std::vector<std::uint8_t>(20, 0));
}

TEST_F(DiffusionTables, HandWorkedRowsPassEveryBranch) {
  // Tone 20 (bucket 20): the first pixel restarts from a seed that fires, the rest of the first
  // row restart from zero seeds; the second row (right to left) continues and fires on the
  // vertical term; short runs of 2 pull the error to 9/10 of short_adjust twice.
  NamedTables tables = zero_tables(false);
  // Seeds are laid out 128 to a tone bucket, so those of bucket 20 start at 20 x 128 = 2560.
  table_named(tables, "init_a")[20 * 128] = 1900;
  table_named(tables, "init_b")[20 * 128] = 10;
  table_named(tables, "split_100")[0] = -700;
  table_named(tables, "low_vertical")[20] = 512;
  table_named(tables, "low_side")[20] = 256;
  table_named(tables, "short_run")[20] = 2;
  table_named(tables, "short_adjust")[20] = 1000;
  std::string error;
  const std::vector<std::uint8_t> bytes = ryn::generate_c2bit3stage_table(strip(tables), 4, 1, 3, 20, 0, error);
  ASSERT_TRUE(error.empty()) << error;
  // 0xEA is the codes 3, 2, 2, 2 and 0xAA is four times 2. In the second row, which runs right to
  // left, the pixel that fires is the last one handled. With the other pair 3 becomes 1 and 2
  // becomes 0, which turns 0xEA into 0x40.
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xEA, 0xEA, 0xAA}));
  // The same rows with a stage selector above t2 use codes 1 and 0.
  EXPECT_EQ(ryn::generate_c2bit3stage_table(strip(tables), 4, 1, 3, 20, 2000, error),
            (std::vector<std::uint8_t>{0x40, 0x40, 0x00}));
}

TEST_F(DiffusionTables, StrongAWithZeroSeedsPrintsTheToneFraction) {
  NamedTables tables = zero_tables(true);
  for (auto& v : table_named(tables, "high_a")) v = 450;
  for (auto& v : table_named(tables, "high_b")) v = 300;
  std::string error;
  const std::vector<std::uint8_t> bytes =
      ryn::generate_strong_a_table(strong(tables), std::vector<std::uint8_t>(200, 128), 1000, 250, 10, error);
  ASSERT_TRUE(error.empty()) << error;
  std::size_t fired = 0;
  for (const std::uint8_t b : bytes) {
    for (int i = 0; i < 4; ++i) fired += ((b >> (2 * i)) & 3) == 3 ? 1 : 0;
  }
  // Tone bytes count downwards: 128 leaves 255 - 128 = 127 parts of 255, about 99608 of the 200000
  // pixels. The tolerance is 1 percent of that, about 996 pixels.
  const double fraction = static_cast<double>(fired) / (200.0 * 1000.0);
  EXPECT_NEAR(fraction, 127.0 / 255.0, 0.01 * 127.0 / 255.0);
}

TEST_F(DiffusionTables, ExtremeTableValuesWrapWithoutUndefinedBehaviour) {
  NamedTables tables = zero_tables(true);
  for (auto& [name, values] : tables) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Neighbouring entries are the two ends of the int32 range, so plain signed sums and
      // products of them would overflow.
      values[i] = i % 2 ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min();
    }
  }
  table_named(tables, "short_run")[10] = 1;  // short-run adjustments with extreme products
  std::vector<std::uint8_t> tones;
  for (int t = 0; t < 256; ++t) tones.push_back(static_cast<std::uint8_t>(t));
  tones.push_back(254);
  tones.push_back(254);
  std::string error;
  // There are 258 tones at 16 bytes a row. No pixel is compared; the run itself is the check, and
  // a sanitizer build reports a signed overflow.
  EXPECT_EQ(ryn::generate_strong_a_table(strong(tables), tones, 64, 16, 10, error).size(), tones.size() * 16);
  EXPECT_TRUE(error.empty()) << error;
}

TEST_F(DiffusionTables, XmasteLevelsBecomeToneBytes) {
  const ryn::TableAssetSpec sa = strong(zero_tables(true));
  std::string error;
  // Levels 1.0 and 1.001 give tone byte 0: every pixel of a fresh row prints.
  const std::vector<std::uint8_t> full = ryn::generate_xmaste_mask(sa, 5, {1.0f, 1.001f}, error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(full, (std::vector<std::uint8_t>{0xFF, 0xC0, 0, 0, 0xFF, 0xC0, 0, 0}));  // rows of one 32-bit word
  // 1.001 x 255 is 255.255 and still passes, while 1.01 x 255 is 257.55 and does not. NaN compares
  // false with any bound, so two plain out-of-range tests would let it through. The valid 0.5 in
  // front shows that one bad level empties the whole result.
  for (const float bad : {1.01f, -0.01f, std::nanf("")}) {
    error.clear();
    EXPECT_TRUE(ryn::generate_xmaste_mask(sa, 5, {0.5f, bad}, error).empty());
    EXPECT_EQ(error, "The recovered XMASTE 0x22 input is outside the byte domain.");
  }
}

}  // namespace
