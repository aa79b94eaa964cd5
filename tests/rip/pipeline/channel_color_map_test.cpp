/*
 * Checks the chart that prints one numbered square per ink slot, from the conversion of lengths to
 * dots up to the finished printer file. The charts are built in memory first and tested for size,
 * for the position of each square and for the mirrored number knocked out of it. Refused input is
 * matched by its message, which also fixes the order of the checks. The last test writes a file
 * for each listed device, decodes it and compares every slot with the plane of the same index.
 */
#include "rip/pipeline/channel_color_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "printer_file_decoder.h"
#include "rip/pipeline/hoson_writer.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

using qelvo_test::error_of;

// The two resolutions differ, so code that swaps the axes gives wrong sizes here.
PrintMode mode_720x1800() {
  PrintMode mode;
  mode.id = "test_720x1800";
  mode.x_dpi = 720;
  mode.y_dpi = 1800;
  mode.passes = 6;
  return mode;
}

constexpr DeviceSelection kHosonI3200{DeviceBoard::Hoson, PrintHead::i3200};
constexpr DeviceSelection kHosonXp600{DeviceBoard::Hoson, PrintHead::xp600};

// Each length is rounded to whole dots before the sum is taken. Across twelve squares that is 2 *
// 142 + 12 * 567 + 11 * 113 = 8331, across seven 4931; the height is 2 * 354 + 1417 = 2125.
TEST(ChannelColorMap, GeometryAtTheRuntimeSizes) {
  const ChartSizes sizes;
  EXPECT_EQ(chart_length_to_dots(sizes.square, 720, "square width"), 567u);
  EXPECT_EQ(chart_length_to_dots(sizes.square, 1800, "square height"), 1417u);
  EXPECT_EQ(chart_length_to_dots(sizes.gap, 720, "horizontal gap"), 113u);
  EXPECT_EQ(chart_length_to_dots(sizes.margin, 720, "horizontal margin"), 142u);
  EXPECT_EQ(chart_length_to_dots(sizes.margin, 1800, "vertical margin"), 354u);

  const ChannelColorMapChart wide =
      build_channel_color_map_chart(kHosonI3200, mode_720x1800(), sizes);
  ASSERT_EQ(wide.planes.size(), 12u);
  EXPECT_EQ(wide.planes[0].width, 8331u);
  EXPECT_EQ(wide.planes[0].height, 2125u);
  EXPECT_EQ(wide.slots, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

  const ChannelColorMapChart narrow =
      build_channel_color_map_chart(kHosonXp600, mode_720x1800(), sizes);
  ASSERT_EQ(narrow.planes.size(), 7u);
  EXPECT_EQ(narrow.planes[6].width, 4931u);
  EXPECT_EQ(narrow.planes[6].height, 2125u);
}

// Every plane is solid (code 3) only inside its own square, except for the label's dots (0),
// and 0 everywhere else.
TEST(ChannelColorMap, EachPlaneHoldsOnlyItsOwnLabelledSquare) {
  const ChartSizes sizes;
  const ChannelColorMapChart chart =
      build_channel_color_map_chart(kHosonXp600, mode_720x1800(), sizes);
  const std::uint32_t sw = 567, sh = 1417, gap = 113, mx = 142, my = 354;
  for (std::uint32_t i = 0; i < chart.planes.size(); ++i) {
    SCOPED_TRACE(i);
    const DropMap& plane = chart.planes[i];
    // Squares repeat every 567 + 113 = 680 dots. The seventh starts at 142 + 6 * 680 = 4222 and
    // ends 142 dots before the plane's right edge at 4931.
    const std::uint32_t left = mx + i * (sw + gap);
    std::uint64_t solid = 0, knocked_out = 0, outside = 0, other_codes = 0;
    for (std::uint32_t y = 0; y < plane.height; ++y) {
      for (std::uint32_t x = 0; x < plane.width; ++x) {
        const std::uint8_t v = plane.data[static_cast<std::size_t>(y) * plane.width + x];
        const bool inside = x >= left && x < left + sw && y >= my && y < my + sh;
        if (!inside) {
          outside += v != 0;
        } else if (v == 3) {
          ++solid;
        } else if (v == 0) {
          ++knocked_out;
        } else {
          ++other_codes;
        }
      }
    }
    // The dots are counted first and checked once per plane, as a plane has over ten million of
    // them and a misplaced square would otherwise report a failure for each dot.
    EXPECT_EQ(outside, 0u);
    EXPECT_EQ(other_codes, 0u);
    EXPECT_GT(knocked_out, 1000u);  // the label
    // Three quarters of the 803,439 dots in a square, so the label may take less than a quarter of
    // it.
    EXPECT_GT(solid, std::uint64_t{sw} * sh * 3 / 4);
  }
}

// Column centres of the runs of knocked-out dots in one row of a square.
std::vector<double> zero_runs(const DropMap& plane, std::uint32_t row, std::uint32_t left,
                              std::uint32_t width) {
  std::vector<double> centres;
  std::uint32_t start = 0;
  bool in_run = false;
  // Runs one step past the square. There the bounds test makes zero false before the plane is
  // read, which closes a run that touches the right edge.
  for (std::uint32_t x = left; x <= left + width; ++x) {
    const bool zero =
        x < left + width && plane.data[static_cast<std::size_t>(row) * plane.width + x] == 0;
    if (zero && !in_run) start = x;
    // x is already the first dot after the run: dots 10 to 13 are closed at x = 14 and give (10 +
    // 13) / 2 = 11.5.
    if (!zero && in_run) centres.push_back((start + x - 1) / 2.0);
    in_run = zero;
  }
  return centres;
}

TEST(ChannelColorMap, TwoDigitLabelIsMirrored) {
  const ChartSizes sizes;
  const ChannelColorMapChart chart =
      build_channel_color_map_chart(kHosonI3200, mode_720x1800(), sizes);
  // Slot 10 carries "10": the text is 1.78 glyph units wide; mirrored, the "0" ring crosses the
  // middle row at 0.13 and 0.69 units and the stem of the "1" at 1.30 (unmirrored the 1 would
  // be at 0.48 and the ring at 1.09 and 1.65).
  const std::uint32_t sw = 567, sh = 1417, left = 142 + 9 * (567 + 113), top = 354;
  const double m = 1.78;
  // The smaller factor that fits the label into the 2 cm square, by width or by height. Here it is
  // the width, 1.64 / 1.78 = 0.921 against 1.103, which makes sx about 261 dots and sy about 653
  // dots per glyph unit.
  const double t = std::min(2.0 * 0.82 / m, 2.0 * 0.8 / 1.45);
  const double sx = 720 * t / 2.54, sy = 1800 * t / 2.54;
  const double ox = (sw - sx * m) * 0.5 + left;
  const double oy = (sh - sy * 1.45) * 0.5 + top;
  const auto row = static_cast<std::uint32_t>(oy + 0.73 * sy);
  const std::vector<double> runs = zero_runs(chart.planes[9], row, left, sw);
  ASSERT_EQ(runs.size(), 3u);
  const double expected[] = {0.13, 0.69, 1.30};
  for (std::size_t k = 0; k < 3; ++k) {
    // Adding 0.5 turns a dot index into the middle of that dot. The tolerance of 0.03 units is
    // about 8 dots, far less than the distance between the mirrored and the unmirrored positions.
    EXPECT_NEAR((runs[k] + 0.5 - ox) / sx, expected[k], 0.03) << k;
  }
}

// A character that is not a digit yields an empty list, not an error, as the last two pairs show.
TEST(ChannelColorMap, DigitStrokeCounts) {
  const std::pair<char, std::size_t> counts[] = {{'0', 36}, {'1', 3},  {'2', 31}, {'3', 37},
                                                 {'4', 3},  {'5', 27}, {'6', 42}, {'7', 2},
                                                 {'8', 58}, {'9', 42}, {'a', 0},  {' ', 0}};
  for (const auto& [c, n] : counts) EXPECT_EQ(digit_glyph_strokes(c).size(), n) << c;
  // An arc's strokes join end to end and close a full turn.
  const StrokeList zero = digit_glyph_strokes('0');
  for (std::size_t i = 1; i < zero.size(); ++i) {
    EXPECT_DOUBLE_EQ(zero[i].x0, zero[i - 1].x1);
    EXPECT_DOUBLE_EQ(zero[i].y0, zero[i - 1].y1);
  }
  // The end of the ring is compared with a tolerance because the full turn returns to its start
  // only up to rounding. The 0.69 is the ring's right side, the same position the label test looks
  // for.
  EXPECT_NEAR(zero.back().x1, zero.front().x0, 1e-12);
  EXPECT_NEAR(zero.front().x0, 0.69, 1e-12);
}

TEST(ChannelColorMap, RefusalsInOrder) {
  PrintMode flat = mode_720x1800();
  flat.y_dpi = 0;
  // The resolution is checked before the slots: Senyang with an i3200 head would fail there.
  EXPECT_EQ(error_of([&] {
              build_channel_color_map_chart({DeviceBoard::Senyang, PrintHead::i3200}, flat, {});
            }),
            "Channel color map: print mode DPI must be > 0");
  EXPECT_THROW(build_channel_color_map_chart(kHosonI3200, flat, {}), std::invalid_argument);

  JobSettings senyang;
  senyang.device = {DeviceBoard::Senyang, PrintHead::i3200};
  EXPECT_EQ(error_of([&] { build_channel_color_map_chart(senyang, ChartSizes{}); }),
            "Channel color map: Senyang XP600 protocol requires exactly 8 physical slots");

  // The first width comes to 0.03 dots and rounds to none, which is reported as an overflow too.
  // In the last row a single square of about 567 million dots still fits 32 bits, but twelve of
  // them make 6.8 billion, so only the total is refused.
  const std::pair<ChartSizes, const char*> sizes[] = {
      {{0.0001, 0.4, 0.5}, "Channel color map: square width overflow"},
      {{2.0, -0.4, 0.5}, "Channel color map: invalid horizontal gap"},
      {{2.0, 0.4, NAN}, "Channel color map: invalid horizontal margin"},
      {{2e6, 0.4, 0.5}, "Channel color map: output dimensions overflow"},
  };
  for (const auto& row : sizes) {
    const ChartSizes& s = row.first;
    EXPECT_EQ(error_of([&] { build_channel_color_map_chart(kHosonI3200, mode_720x1800(), s); }),
              row.second);
  }
  EXPECT_THROW(chart_length_to_dots(0.0001, 720, "square width"), std::overflow_error);
  EXPECT_THROW(chart_length_to_dots(-1, 720, "horizontal gap"), std::invalid_argument);
  EXPECT_THROW(chart_length_to_dots(1e9, 720, "x"), std::overflow_error);

  // Nothing is written when building fails.
  qelvo_test::TempDir dir;
  EXPECT_THROW(write_channel_color_map_chart(senyang, dir.file("chart.prt"), ChartSizes{}),
               std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir.file("chart.prt")));
}

TEST(ChannelColorMap, EverySupportedDeviceWritesPlaneIToSlotI) {
  const DeviceSelection devices[] = {
      {DeviceBoard::Hoson, PrintHead::i3200},   {DeviceBoard::Hoson, PrintHead::i1600},
      {DeviceBoard::Hoson, PrintHead::xp600},   {DeviceBoard::BYHX, PrintHead::i3200},
      {DeviceBoard::Senyang, PrintHead::xp600},
  };
  const ChartSizes sizes{0.5, 0.1, 0.1};
  qelvo_test::TempDir dir;
  for (const DeviceSelection device : devices) {
    SCOPED_TRACE(std::string(device_board_name(device.board)) + " " + print_head_name(device.head));
    JobSettings job;
    job.device = device;
    job.print_mode = default_print_mode(device);
    // The path is the same for every device, so each write has to replace the file the previous
    // one left.
    const std::string path = dir.file("chart.prt");
    write_channel_color_map_chart(job, path, sizes);  // includes the writer's read-back check
    // Built a second time from the same job and sizes, so the comparison relies on the chart
    // depending on nothing else.
    const ChannelColorMapChart chart = build_channel_color_map_chart(job, sizes);
    const qelvo_test::DecodedPrintFile decoded = qelvo_test::decode_print_file(path);
    ASSERT_EQ(decoded.slots, chart.planes.size());
    ASSERT_EQ(decoded.width, chart.planes[0].width);
    ASSERT_EQ(decoded.height, chart.planes[0].height);
    EXPECT_EQ(decoded.x_dpi, static_cast<std::uint32_t>(job.print_mode.x_dpi));
    for (std::size_t i = 0; i < chart.planes.size(); ++i) {
      // Written as EXPECT_TRUE with == so that a mismatch does not print whole planes.
      EXPECT_TRUE(decoded.planes[i] == chart.planes[i].data) << "slot " << i;
      // Two blank planes would also compare equal; this makes sure that the slot really carries
      // ink.
      EXPECT_FALSE(decoded.slot_empty(static_cast<std::uint32_t>(i)));
    }
  }
}

}  // namespace
}  // namespace ryn
