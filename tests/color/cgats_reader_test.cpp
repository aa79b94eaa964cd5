/*
 * Exercises the CGATS reader from single cells up to whole files. Text cases are framed by cgats()
 * and sent through parse(), while the file cases go through read_cgats_file. A row can act as
 * paper, as a patch of one ink or as a mixture, and the cases check which of the 20 channel ramps,
 * the CMYK ramps and the patch sets it then feeds. Ramps 0 to 3 are C, M, Y and K, and higher
 * indices are further inks. A parse succeeds only if some ramp has at least three tones, so the
 * small tables here carry enough patches to get past that rule.
 */
#include "color/cgats_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "color_test_util.h"

namespace ryn {
namespace {

using color_test::TempDir;

// `rows` must end in a line break, since END_DATA is appended straight after it, while `format`
// gets its own. The frame uses CRLF and most rows use LF, so these cases also cover mixed line
// endings. `header` lands before the format block, where the ink name keywords are expected.
std::string cgats(const std::string& format, const std::string& rows,
                  const std::string& header = "") {
  return "CGATS.17\r\nORIGINATOR \"test\"\r\n" + header + "BEGIN_DATA_FORMAT\r\n" + format +
         "\r\nEND_DATA_FORMAT\r\nBEGIN_DATA\r\n" + rows + "END_DATA\r\n";
}

// Eight columns, so each row starts with an id that must not be taken for a device value.
const std::string kCmykLab = "SAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A LAB_B";

// Paper plus cyan at 50 and 100 %.
const std::string kCyanRows = "1 0 0 0 0 95 0 -2\n2 50 0 0 0 70 -20 -30\n3 100 0 0 0 55 -37 -50\n";

CgatsParseResult parse(const std::string& text) { return parse_cgats_measurements(text); }

// The whole cell has to be one number: blanks around it and hexadecimal are fine, but leftover
// characters refuse it. "0,85" therefore fails instead of quietly becoming 0. strtod itself
// accepts "nan" and "inf", so they need a separate finiteness check, as does "1e300", which fits a
// double but not a float.
TEST(CgatsNumber, ClassicStrtodOfTheWholeCell) {
  struct Case {
    const char* text;
    bool ok;
    float value;
  };
  const Case cases[] = {
      {"0.85", true, 0.85f},   {"  +1.5", true, 1.5f},
      {"-2e1 ", true, -20.0f}, {"0x10", true, 16.0f},
      {"0,85", false, 0},      {"", false, 0},
      {"abc", false, 0},       {"1.5x", false, 0},
      {"nan", false, 0},       {"inf", false, 0},
      {"1e999", false, 0},     {"1e300", false, 0},  // beyond float: not finite
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_cgats_number(c.text);
    // Stops here on a mismatch, because the dereference below needs a value to be present.
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*v, c.value);
    }
  }
}

// The Debian FOGRA and TR characterisation sets: columns by role, single-ink rows as ramps.
class DebianTi3 : public ::testing::TestWithParam<const char*> {};

// Runs once per file name in the list below. It checks properties that every such set must have,
// not exact values.
TEST_P(DebianTi3, ParsesCmykRamps) {
  const std::string path = std::string(color_test::kIccDir) + "/" + GetParam();
  // The profile sets belong to the system and may be absent, so the test is skipped then instead
  // of failing.
  if (!color_test::file_exists(path)) GTEST_SKIP() << "missing " << path;
  const CgatsParseResult r = read_cgats_file(path);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.error.empty());
  EXPECT_TRUE(r.result.ok);
  EXPECT_TRUE(r.result.message.empty());
  EXPECT_TRUE(r.result.patch_sets.empty());  // SAMPLE_ID and XYZ columns are no inks
  for (int ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    const MeasurementRamp& ramp = r.result.cmyk_ramps[ch];
    // Three tones is the least the reader accepts as a usable ramp.
    ASSERT_GE(ramp.tone.size(), 3u);
    // The L* and a* lists run parallel to the tones, so index i means the same patch in each of
    // them.
    EXPECT_EQ(ramp.l.size(), ramp.tone.size());
    EXPECT_EQ(ramp.a.size(), ramp.tone.size());
    EXPECT_TRUE(ramp.density.empty());
    // Both ends are compared exactly: paper must be 0 and the solid 100, without drift from
    // averaging.
    EXPECT_EQ(ramp.tone.front(), 0.0f);
    EXPECT_EQ(ramp.tone.back(), 100.0f);
    // Tones must rise by more than the merge distance. Two patches closer than that should have
    // been averaged into one.
    for (std::size_t i = 1; i < ramp.tone.size(); ++i)
      EXPECT_GT(ramp.tone[i], ramp.tone[i - 1] + 0.05f);
    EXPECT_GT(ramp.l.front(), ramp.l.back() + 3.0f);  // ink darkens the paper (yellow least)
    // For the four process inks the general ramp and the CMYK ramp must hold the same tones.
    EXPECT_EQ(r.result.channel_ramps[ch].tone, ramp.tone);
  }
  for (int ch = 4; ch < 20; ++ch) {
    EXPECT_EQ(r.result.channel_ramps[ch].tone, std::vector<float>{0.0f}) << ch;  // paper only
  }
}

INSTANTIATE_TEST_SUITE_P(IccProfilesFree, DebianTi3,
                         ::testing::Values("FOGRA28L.ti3", "FOGRA29L.ti3", "FOGRA30L.ti3",
                                           "FOGRA39L.ti3", "FOGRA40L.ti3", "TR002.ti3", "TR003.ti3",
                                           "TR005.ti3", "TR006.ti3"));

TEST(CgatsReader, Fogra39CyanRampValues) {
  const std::string path = std::string(color_test::kIccDir) + "/FOGRA39L.ti3";
  if (!color_test::file_exists(path)) GTEST_SKIP() << "missing " << path;
  const CgatsParseResult r = read_cgats_file(path);
  ASSERT_TRUE(r.ok) << r.error;
  // Reference: the rows whose M, Y and K are 0, averaged per C value (22 levels).
  const MeasurementRamp& c = r.result.cmyk_ramps[0];
  // Must hold before the fixed index 11 below is used; that entry is the 50 % patch.
  ASSERT_EQ(c.tone.size(), 22u);
  EXPECT_FLOAT_EQ(c.l.front(), 95.0f);
  EXPECT_FLOAT_EQ(c.l.back(), 55.0f);
  EXPECT_EQ(c.tone[11], 50.0f);
  EXPECT_NEAR(c.l[11], 75.62f, 1e-4f);
}

// Covers which ramp a row feeds and at what tone. A device value up to 0.15 counts as zero, values
// above 100 are held at 100, and nearly equal tones are averaged.
TEST(CgatsReader, RowClassification) {
  struct Case {
    const char* name;
    std::string text;
    int channel;  // channel ramp to check
    std::vector<float> tones;
  };
  // Two magenta patches, to which each case adds a third tone so that the parse can succeed. Where
  // the row with C at 0.2 is turned away, a paper row supplies that third tone, which leaves 0, 20
  // and 80 without 40.
  const std::string magenta = "4 0 20 0 0 80 20 0\n5 0 80 0 0 60 60 0\n";
  const Case cases[] = {
      {"lower-case column names",
       cgats("SAMPLE_ID cmyk_c CMYK_M cmyk_y CMYK_K Lab_L* LAB_A LAB_B", kCyanRows),
       0,
       {0, 50, 100}},
      {"C within 0.15 is a magenta patch",
       cgats(kCmykLab, magenta + "6 0.1 40 0 0 70 40 0\n"),
       1,
       {20, 40, 80}},
      {"C of 0.2 feeds no ramp",
       cgats(kCmykLab, "1 0 0 0 0 95 0 0\n" + magenta + "6 0.2 40 0 0 70 40 0\n"),
       1,
       {0, 20, 80}},
      {"device value 120 is tone 100",
       cgats(kCmykLab, "1 0 0 0 0 95 0 0\n2 40 0 0 0 70 0 0\n3 120 0 0 0 55 0 0\n"),
       0,
       {0, 40, 100}},
      {"50 and 50.04 merge",
       cgats(kCmykLab, kCyanRows + "4 50.04 0 0 0 72 0 0\n"),
       0,
       {0, 50.02f, 100}},
      {"50 and 50.1 stay apart",
       cgats(kCmykLab, kCyanRows + "4 50.1 0 0 0 72 0 0\n"),
       0,
       {0, 50, 50.1f, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CgatsParseResult r = parse(c.text);
    ASSERT_TRUE(r.ok) << r.error;
    const auto& tones = r.result.channel_ramps[c.channel].tone;
    // Guards the indexing in the loop below.
    ASSERT_EQ(tones.size(), c.tones.size());
    for (std::size_t i = 0; i < tones.size(); ++i) EXPECT_NEAR(tones[i], c.tones[i], 1e-4f);
  }
  // The merged patch takes the mean L*.
  const CgatsParseResult merged = parse(cgats(kCmykLab, kCyanRows + "4 50.04 0 0 0 72 0 0\n"));
  // Index 1 is the first patch after paper. Its L* is (70 + 72) / 2 = 71, and its tone (50 +
  // 50.04) / 2 = 50.02.
  EXPECT_FLOAT_EQ(merged.result.channel_ramps[0].l[1], 71.0f);
}

// L* can be computed from reflectance when no L* column exists. Only the 10 nm grid is used, so an
// off-grid column may hold text without spoiling the row.
TEST(CgatsReader, SpectralColumns) {
  std::string format = "CMYK_C CMYK_M CMYK_Y CMYK_K SPECTRAL_NM_385";
  // From 380 to 730 in steps of 10 makes 36 columns, the count the row builders below must match.
  for (int nm = 380; nm <= 730; nm += 10) format += " SPECTRAL_NM_" + std::to_string(nm);
  auto row = [](int c, const std::string& value) {
    std::string s = std::to_string(c) + " 0 0 0 garbage";  // the 385 nm cell is never read
    for (int i = 0; i < 36; ++i) s += " " + value;
    return s + "\n";
  };
  const CgatsParseResult r = parse(cgats(format, row(0, "0.9") + row(50, "0.5") + row(100, "20")));
  ASSERT_TRUE(r.ok) << r.error;
  const auto& l = r.result.channel_ramps[0].l;
  ASSERT_EQ(l.size(), 3u);
  // A flat spectrum has a luminance equal to its reflectance whatever the light source, so the CIE
  // formula gives the answer directly: 0.5 becomes an L* of about 76.07.
  EXPECT_NEAR(l[1], 116.0 * std::cbrt(0.5) - 16.0, 1e-3);
  EXPECT_NEAR(l[2], 116.0 * std::cbrt(0.2) - 16.0, 1e-3);  // percent reflectance

  // An L* column wins: the spectral cells are not even parsed.
  const CgatsParseResult with_l = parse(cgats(format + " LAB_L", [&] {
    // Every spectral cell here is unreadable as a number, so the parse can succeed only if those
    // cells are skipped. L* is 90 - c / 2, which gives 90, 65 and 40.
    std::string rows;
    for (int c : {0, 50, 100}) {
      std::string s = std::to_string(c) + " 0 0 0 x";
      for (int i = 0; i < 36; ++i) s += " 0,5";
      rows += s + " " + std::to_string(90 - c / 2) + "\n";
    }
    return rows;
  }()));
  ASSERT_TRUE(with_l.ok) << with_l.error;
  EXPECT_EQ(with_l.result.channel_ramps[0].l, (std::vector<float>{90, 65, 40}));

  // The same kind of decimal comma is an error once the spectrum is the only source of L*.
  const CgatsParseResult comma = parse(cgats(format, row(0, "0,85")));
  EXPECT_EQ(comma.error, "CGATS spectral data row contains invalid numeric values.");
}

// A paper row is the zero point of every ink, so it goes into all 20 ramps and into the patch set
// of each extra ink column.
TEST(CgatsReader, PaperWhiteFeedsEveryRampAndPatchSet) {
  const CgatsParseResult r =
      parse(cgats("CMYK_C CMYK_M CMYK_Y CMYK_K INK_ORANGE LAB_L LAB_A LAB_B DENSITY",
                  "0 0 0 0 0 95 0 0 0.05\n0 0 0 0 50 80 10 20 0.4\n"
                  "0 0 0 0 100 70 20 40 0.8\n"));
  ASSERT_TRUE(r.ok) << r.error;
  for (int ch = 0; ch < 20; ++ch) {
    EXPECT_EQ(r.result.channel_ramps[ch].tone.front(), 0.0f) << ch;
  }
  EXPECT_TRUE(
      r.result.channel_ramps[0].density.empty());  // paper enters channel ramps without density
  // Only the orange column gets a patch set; the four CMYK columns have none.
  ASSERT_EQ(r.result.patch_sets.size(), 1u);
  const MeasurementPatchSet& orange = r.result.patch_sets[0];
  EXPECT_EQ(orange.column_name, "INK_ORANGE");
  EXPECT_EQ(orange.channel_name, "INK_ORANGE");
  EXPECT_EQ(orange.channel, 5);
  EXPECT_TRUE(orange.channel_known);
  EXPECT_EQ(orange.ramp.tone, (std::vector<float>{0, 50, 100}));
  // The patch set keeps the paper density, so three densities match three tones. The channel ramp
  // receives just 0.4 and 0.8 for its three tones, which is why its list ends up empty below.
  EXPECT_EQ(orange.ramp.density, (std::vector<float>{0.05f, 0.4f, 0.8f}));
  EXPECT_EQ(r.result.channel_ramps[5].tone, (std::vector<float>{0, 50, 100}));
  EXPECT_TRUE(r.result.channel_ramps[5].density.empty());  // mixed lengths are dropped
}

// An extra ink patch counts only when that ink is the sole one on the row. The base rows give
// orange the tones 0, 50 and 100, so an accepted 75 makes four and a refused one leaves three.
TEST(CgatsReader, ExtraInkRows) {
  const std::string format = "CMYK_C CMYK_M CMYK_Y CMYK_K INK_ORANGE INK_GREEN LAB_L LAB_A LAB_B";
  const std::string base = "0 0 0 0 0 0 95 0 0\n0 0 0 0 50 0 80 0 0\n0 0 0 0 100 0 70 0 0\n";
  struct Case {
    const char* name;
    std::string extra_row;
    std::size_t orange_count;
    std::size_t cyan_count;
  };
  const Case cases[] = {
      {"single orange patch", "0 0 0 0 75 0 75 0 0\n", 4, 1},
      {"two inks feed nothing", "0 0 0 0 75 20 75 0 0\n", 3, 1},
      {"CMYK plus an ink feeds nothing", "30 0 0 0 75 0 75 0 0\n", 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CgatsParseResult r = parse(cgats(format, base + c.extra_row));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.result.channel_ramps[5].tone.size(), c.orange_count);
    EXPECT_EQ(r.result.patch_sets[0].ramp.tone.size(), c.orange_count);
    // A count of 1 is the paper point alone, so the row with C at 30 must not have reached cyan.
    EXPECT_EQ(r.result.channel_ramps[0].tone.size(), c.cyan_count);
    EXPECT_EQ(r.result.channel_ramps[6].tone.size(), 1u);
  }
}

// The white column still gets a patch set with channel 4, but its cells are not parsed: "x" and
// "y" do no harm.
TEST(CgatsReader, WhiteInkColumnIsNeverRead) {
  const CgatsParseResult r =
      parse(cgats("CMYK_C CMYK_M CMYK_Y CMYK_K ink_white LAB_L",
                  "0 0 0 0 0 95\n0 0 0 0 100 94\n40 0 0 0 x 70\n100 0 0 0 y 50\n"));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.result.patch_sets.size(), 1u);
  EXPECT_EQ(r.result.patch_sets[0].channel, 4);
  // The row with only white ink is paper white.
  EXPECT_EQ(r.result.channel_ramps[0].tone, (std::vector<float>{0, 40, 100}));
  // Both rows without coloured ink are averaged as paper: (95 + 94) / 2 = 94.5.
  EXPECT_FLOAT_EQ(r.result.channel_ramps[0].l[0], 94.5f);
}

// The name of an ink can come from the header instead of the column. That name decides the
// channel, and only without it does the column's position matter.
TEST(CgatsReader, HeaderInkNamesAndPositions) {
  const std::string rows = "0 0 0 0 0 95\n0 0 0 0 50 80\n0 0 0 0 100 70\n";
  // The value may be quoted or bare. In the PROCESSCOLOR_ID forms the numbers 7 and 5 match the
  // column PC7_5, and in the CHANNELINFO4 form the text after the comma is not part of the name.
  for (const std::string& header : {std::string("PROCESSCOLOR_ID \"7 5 Orange\"\r\n"),
                                   std::string("PROCESSCOLOR_ID 7 5 Orange\r\n"),
                                   std::string("CHANNELINFO4 \"Orange,Extra\"\r\n")}) {
    SCOPED_TRACE(header);
    const CgatsParseResult r =
        parse(cgats("CMYK_C CMYK_M CMYK_Y CMYK_K PC7_5 LAB_L", rows, header));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.result.patch_sets.size(), 1u);
    EXPECT_EQ(r.result.patch_sets[0].column_name, "PC7_5");
    EXPECT_EQ(r.result.patch_sets[0].channel_name, "Orange");
    EXPECT_EQ(r.result.patch_sets[0].channel, 5);
    EXPECT_TRUE(r.result.patch_sets[0].channel_known);
    EXPECT_EQ(r.result.channel_ramps[5].tone.size(), 3u);
  }
  // Without a header name, a pc column before the measurement columns is an ink by position
  // but not a known channel.
  const CgatsParseResult bare = parse(cgats("CMYK_C CMYK_M CMYK_Y CMYK_K PC7_5 LAB_L", rows));
  ASSERT_EQ(bare.result.patch_sets.size(), 1u);
  EXPECT_EQ(bare.result.patch_sets[0].channel, -1);
  EXPECT_FALSE(bare.result.patch_sets[0].channel_known);

  // Eight numbered inks without names: the first seven take channels 5 to 11 in column order, and
  // the eighth gets none. Channel 4, used for white above, is not handed out by position.
  std::string format = "CMYK_C CMYK_M CMYK_Y CMYK_K";
  for (int i = 1; i <= 8; ++i) format += " ink_" + std::to_string(i);
  format += " LAB_L";
  const CgatsParseResult unnamed = parse(cgats(
      format,
      "0 0 0 0 0 0 0 0 0 0 0 0 95\n0 0 0 0 50 0 0 0 0 0 0 0 80\n0 0 0 0 100 0 0 0 0 0 0 0 70\n"));
  ASSERT_TRUE(unnamed.ok) << unnamed.error;
  ASSERT_EQ(unnamed.result.patch_sets.size(), 8u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(unnamed.result.patch_sets[i].channel, 5 + i) << i;
  EXPECT_EQ(unnamed.result.patch_sets[7].channel, -1);
}

// Each message is compared in full. The order of the checks shows as well: a format without the
// needed columns but also without rows reports the empty block, not the missing columns.
TEST(CgatsReader, Refusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"no DATA_FORMAT", "CGATS.17\nBEGIN_DATA\nEND_DATA\n", "CGATS DATA_FORMAT not found."},
      {"data before DATA_FORMAT",
       "BEGIN_DATA\n1 2 3\nEND_DATA\nBEGIN_DATA_FORMAT\nCMYK_C\nEND_DATA_FORMAT\n",
       "CGATS data started before DATA_FORMAT."},
      {"no rows", cgats(kCmykLab, ""), "CGATS DATA block is empty."},
      {"incomplete format, no rows", cgats("CMYK_C LAB_L", ""), "CGATS DATA block is empty."},
      {"short row", cgats(kCmykLab, "1 0 0 0 0 95 0\n"),
       "CGATS data row has fewer columns than DATA_FORMAT."},
      {"missing K", cgats("CMYK_C CMYK_M CMYK_Y LAB_L", "0 0 0 95\n"),
       "CGATS DATA_FORMAT must include CMYK_C/M/Y/K plus LAB_L or SPECTRAL_NM_* columns."},
      {"no L* or spectrum", cgats("CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_Y", "0 0 0 0 95\n"),
       "CGATS DATA_FORMAT must include CMYK_C/M/Y/K plus LAB_L or SPECTRAL_NM_* columns."},
      {"bad device value", cgats(kCmykLab, "1 0 x 0 0 95 0 0\n"),
       "CGATS data row contains invalid numeric values."},
      {"bad L*", cgats(kCmykLab, "1 0 0 0 0 9,5 0 0\n"),
       "CGATS data row contains invalid numeric values."},
      {"bad b*", cgats(kCmykLab, "1 0 0 0 0 95 0 nan\n"),
       "CGATS data row contains invalid numeric values."},
      {"bad density", cgats(kCmykLab + " DENSITY", "1 0 0 0 0 95 0 0 -\n"),
       "CGATS density row contains invalid numeric values."},
      {"bad ink cell", cgats("CMYK_C CMYK_M CMYK_Y CMYK_K INK_ORANGE LAB_L", "0 0 0 0 ? 95\n"),
       "CGATS extra channel data row contains invalid numeric values."},
      {"fewer than 3 tones", cgats(kCmykLab, "1 0 0 0 0 95 0 0\n2 100 0 0 0 50 0 0\n"),
       "CGATS parsed, but no single-channel patch sets were matched."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CgatsParseResult r = parse(c.text);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.error, c.error);
    // This holds for the last case too, where the rows are readable but two tones are too few.
    for (const auto& ramp : r.result.channel_ramps)
      EXPECT_TRUE(ramp.tone.empty());  // nothing partial
  }
}

TEST(CgatsReader, FileRefusals) {
  TempDir dir;
  const std::string missing = dir.file("none.ti3");
  EXPECT_EQ(read_cgats_file(missing).error, "Cannot open CGATS file: " + missing);
  const std::string empty = dir.write("empty.ti3", "");
  EXPECT_EQ(read_cgats_file(empty).error, "Empty CGATS file: " + empty);
  // A folder given as the path is refused as well, with the size message and not the one for a
  // failed open.
  EXPECT_EQ(read_cgats_file(dir.path().string()).error,
            "Measurement file exceeds 64 MiB size cap: " + dir.path().string());
}

// A recognised name beats the position: "Orange" at position 3 is still 5. With the fallback on,
// an unnamed ink gets 5 plus its position, so position 2 gives 7, but position 7 is past the last
// one allowed. "FL Orange" is matched as a whole and does not become plain orange.
TEST(MeasurementChannelNames, Rules) {
  struct Case {
    const char* name;
    int position;
    bool fallback;
    int channel;
  };
  const Case cases[] = {
      {"ink_orange", 0, true, 5}, {"rgb_r", 0, false, 8},          {"rgb_g", 0, false, 6},
      {"o", 0, false, 5},         {"Orange", 3, false, 5},         {"FL Orange", 0, false, 12},
      {"ink_lc", 0, false, 9},    {"devclr_violet", 0, false, 18}, {"cmyk_c", 0, false, 0},
      {"ink_1", 2, true, 7},      {"ink_1", 7, true, -1},          {"ink_1", 2, false, -1},
      {"ink_", 0, false, -1},  // a prefix alone is not cut
  };
  for (const auto& c : cases) {
    EXPECT_EQ(measurement_channel_for_name(c.name, c.position, c.fallback), c.channel) << c.name;
  }
  // The cmyk_ prefix does not settle the matter: the "o" after it marks an extra ink, while
  // "black" is the ordinary K.
  EXPECT_TRUE(is_extra_ink_column("cmyk_o"));
  EXPECT_FALSE(is_extra_ink_column("cmyk_black"));
  EXPECT_FALSE(is_extra_ink_column("density_c"));
  EXPECT_TRUE(is_extra_ink_column("device"));
  EXPECT_TRUE(is_extra_ink_column("grey"));
  EXPECT_FALSE(is_extra_ink_column("spot"));
}

TEST(MeasurementRampHelpers, ClassifyAddAndFinalize) {
  // The pair is channel and tone, with -2 for paper and -1 for a row that belongs to no single
  // ink.
  EXPECT_EQ(classify_cmyk_patch(0, 0, 0, 0, true), std::make_pair(-2, 0.0f));
  EXPECT_EQ(classify_cmyk_patch(0.1f, 40, 0, 0, true), std::make_pair(1, 40.0f));
  EXPECT_EQ(classify_cmyk_patch(0.2f, 40, 0, 0, true).first, -1);
  // With the last argument false even a pure magenta patch is turned away.
  EXPECT_EQ(classify_cmyk_patch(0, 40, 0, 0, false).first, -1);

  MeasurementRamp ramp;
  // A sample without a finite tone is dropped whole, so nothing from this call shows up below.
  add_measurement_sample(ramp, NAN, 50, 0, 0, 1);
  // L* is held at 100 and the NaN density is left out, but the patch itself stays. In the next
  // call the tone -5 becomes 0 and the NaN a* is left out.
  add_measurement_sample(ramp, 50, 120, 1, 2, NAN);
  add_measurement_sample(ramp, -5, 60, NAN, 2, 0.5f);
  // Samples stay in the order they were added; sorting is left to the finalize step.
  EXPECT_EQ(ramp.tone, (std::vector<float>{50, 0}));
  EXPECT_EQ(ramp.l, (std::vector<float>{100, 60}));
  EXPECT_EQ(ramp.a, std::vector<float>{1});
  EXPECT_EQ(ramp.density, std::vector<float>{0.5f});
  finalize_measurement_ramp(ramp);  // a/b and density no longer match the tones: dropped
  EXPECT_EQ(ramp.tone, (std::vector<float>{0, 50}));
  // L* moves together with its tone when the ramp is sorted, so 60 stays with tone 0.
  EXPECT_EQ(ramp.l, (std::vector<float>{60, 100}));
  EXPECT_TRUE(ramp.a.empty());
  EXPECT_TRUE(ramp.density.empty());
}

}  // namespace
}  // namespace ryn
