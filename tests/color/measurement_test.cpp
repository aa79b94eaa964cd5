/*
 * Exercises the common entry point for measurement files together with the byte reader and number
 * parsers beneath it. A file that one parser accepts fills the result; when neither does, the
 * message joins the X-Rite reason and the CGATS reason, in that order. Several outputs start with
 * stale values, so a call that forgets to reset them fails the test. The size limit is probed one
 * byte over and exactly at the cap.
 */
#include "color/measurement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "color/cgats_reader.h"
#include "color/xrite_reader.h"
#include "color_test_util.h"
#include "support/comma_locale.h"
#include "support/require_tool.h"

namespace ryn {
namespace {

using color_test::TempDir;

// Only the fourth ink varies, so the three rows become one ramp at index 3: tones 0, 50.5, 100
// with L 95.5, 60.25, 20.75. The explicit plus sign must be accepted. These values are exact in a
// float, so they can be compared without a tolerance.
const std::string kCgats =
    "CGATS.17\nBEGIN_DATA_FORMAT\nCMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n"
    "BEGIN_DATA\n0 0 0 0 95.5 0.25 -2.5\n0 0 0 +50.5 60.25 0 0\n0 0 0 100 20.75 0 0\nEND_DATA\n";

TEST(ParseMeasurementFile, CgatsThroughTheEntryPoint) {
  TempDir dir;
  RxfParseResult r;
  r.message = "stale";
  ASSERT_TRUE(parse_measurement_file(dir.write("m.txt", kCgats), r)) << r.message;
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.message.empty());
  EXPECT_EQ(r.cmyk_ramps[3].tone, (std::vector<float>{0, 50.5f, 100}));
  EXPECT_EQ(r.cmyk_ramps[3].l, (std::vector<float>{95.5f, 60.25f, 20.75f}));
}

TEST(ParseMeasurementFile, UnsupportedFileCombinesBothReasons) {
  TempDir dir;
  const std::string path = dir.write("notes.txt", "just some text\n");
  RxfParseResult r;
  r.ok = true;
  EXPECT_FALSE(parse_measurement_file(path, r));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message,
            "Unsupported measurement file. X-Rite parser: Cannot open/parse X-Rite "
            "measurement XML: " +
                path + " CGATS/ColorAnt parser: CGATS DATA_FORMAT not found.");
  const std::string missing = dir.file("missing.rxf");
  EXPECT_FALSE(parse_measurement_file(missing, r));
  EXPECT_EQ(r.message,
            "Unsupported measurement file. X-Rite parser: Cannot open/parse X-Rite "
            "measurement XML: " +
                missing + " CGATS/ColorAnt parser: Cannot open CGATS file: " + missing);
}

TEST(ParseMeasurementFile, SizeCapAndNonRegularFiles) {
  TempDir dir;
  const std::string over = dir.write("big.txt", "");
  // truncate stretches the empty file to 64 * 1024 * 1024 + 1 = 67108865 bytes, one past the cap,
  // without the test writing that much data.
  ASSERT_EQ(truncate(over.c_str(), 67108865), 0);
  const std::string cap = "Measurement file exceeds 64 MiB size cap: ";
  RxfParseResult r;
  EXPECT_FALSE(parse_measurement_file(over, r));
  EXPECT_EQ(r.message, "Unsupported measurement file. X-Rite parser: " + cap + over +
                           " CGATS/ColorAnt parser: " + cap + over);
  // A folder is refused with the same size-cap text, so that message also stands for paths that
  // are not regular files.
  const std::string folder = dir.path().string();
  EXPECT_FALSE(parse_measurement_file(folder, r));
  EXPECT_EQ(r.message, "Unsupported measurement file. X-Rite parser: " + cap + folder +
                           " CGATS/ColorAnt parser: " + cap + folder);
  // A FIFO is refused without blocking on the open.
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_cgats_file(fifo).error, cap + fifo);

  // Exactly at the cap the file is read.
  const std::string at_cap = dir.write("cap.txt", "");
  ASSERT_EQ(truncate(at_cap.c_str(), 67108864), 0);
  std::string bytes;
  bool cannot_open = true;
  std::string error;
  // cannot_open goes in as true, so a successful read has to clear it.
  EXPECT_TRUE(read_measurement_file_bytes(at_cap, bytes, cannot_open, error)) << error;
  EXPECT_EQ(bytes.size(), 67108864u);
  EXPECT_FALSE(cannot_open);
}

TEST(MeasurementNumbers, IgnoreTheProcessLocale) {
  TempDir dir;
  qelvo_test::CommaLocale comma_locale;
  QELVO_REQUIRE_SETUP(comma_locale.active(), comma_locale.missing());
  ASSERT_EQ(std::string(localeconv()->decimal_point), ",");  // strtod alone would misread "0.85"
  const auto dot = parse_cgats_number("0.85");
  const auto comma = parse_cgats_number("0,85");
  float stof_value = 0.0f;
  // Where parse_cgats_number turns down "0,85" as a whole, parse_stof skips the leading blank and
  // stops at the first letter, giving 12.5.
  const bool stof_ok = measurement_numbers::parse_stof(" 12.5abc", stof_value);
  RxfParseResult r;
  const bool parsed = parse_measurement_file(dir.write("m.txt", kCgats), r);
  ASSERT_TRUE(dot.has_value());
  EXPECT_EQ(*dot, 0.85f);
  EXPECT_FALSE(comma.has_value());
  EXPECT_TRUE(stof_ok);
  EXPECT_EQ(stof_value, 12.5f);
  ASSERT_TRUE(parsed) << r.message;
  EXPECT_EQ(r.cmyk_ramps[3].tone, (std::vector<float>{0, 50.5f, 100}));
}

}  // namespace
}  // namespace ryn
