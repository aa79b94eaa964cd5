#include "directprint/config/job_pass_encoder.h"

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

#include "directprint/config/job_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::direct_print;
namespace job = qelvo_test::job;

TEST(PassEncoding, HardDataFillRowMap) {
  struct Case {
    std::int32_t algorithm, provider;
    bool reversed;
    std::int32_t row, rows, sent;
  };
  for (const Case& c : std::vector<Case>{
           {0x11, 0, false, 0, 256, 255},   {0x12, 3, true, 255, 256, 0},  {0x31, 0, false, 0, 320, 319},
           {0x31, 1, false, 0, 320, 0},     {0x60, 0, false, 0, 400, 300}, {0x60, 0, false, 150, 400, 250},
           {0x60, 0, false, 399, 400, 99},  {0x60, 4, false, 0, 400, 399}, {0x60, 0, true, 0, 400, 99},
           {0x33, 7, true, 5, 9, 5},        {0x20, 2, true, 0, 12, 11},    {0x20, 2, false, 3, 12, 3}}) {
    const auto r = map_harddata_row(c.algorithm, c.provider, c.reversed, c.row, c.rows);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(*r.value, c.sent) << c.algorithm << " provider " << c.provider << " row " << c.row;
  }
  // A live mode of 384 nozzles cannot use 0x11; the other fixed geometries likewise.
  EXPECT_EQ(map_harddata_row(0x11, 0, false, 0, 384).error, "HardDataFill algorithm 0x11/0x12 requires 256 nozzle rows.");
  EXPECT_EQ(map_harddata_row(0x31, 0, false, 0, 256).error, "HardDataFill algorithm 0x31 requires 320 nozzle rows.");
  EXPECT_EQ(map_harddata_row(0x60, 0, false, 0, 256).error, "HardDataFill algorithm 0x60 requires 400 nozzle rows.");
  for (const auto& [provider, row, rows] : {std::tuple{-1, 0, 4}, std::tuple{0, 4, 4}, std::tuple{0, -1, 4}, std::tuple{0, 0, 0}})
    EXPECT_EQ(map_harddata_row(0x20, provider, false, row, rows).error, "HardDataFill received an invalid provider row.");
}

TEST(PassEncoding, ColumnsDropCodesAndImgLoader) {
  using Traversal = DirectPrintHarddataTraversal;
  // A one-byte data column stays column 0 either way.
  EXPECT_EQ(harddata_column(Traversal::direction0_reverse_direction1_forward, 0, 1, 0), 0);
  EXPECT_EQ(harddata_column(Traversal::direction0_reverse_direction1_forward, 0, 10, 2), 7);
  EXPECT_EQ(harddata_column(Traversal::direction0_reverse_direction1_forward, 1, 10, 2), 2);
  EXPECT_EQ(harddata_column(Traversal::direction0_forward_direction1_reverse, 0, 10, 2), 2);
  EXPECT_EQ(harddata_column(Traversal::direction0_forward_direction1_reverse, 1, 10, 2), 7);

  const std::vector<std::uint8_t> row = {0b00011011, 0b11100100, 0xFF, 0x00};
  EXPECT_EQ(remap_drop_codes(row, 57), row);
  EXPECT_EQ(remap_drop_codes(row, 0), std::vector<std::uint8_t>(4, 0));
  // Map 0b01'10'11: 1 -> 3, 2 -> 2, 3 -> 1.
  EXPECT_EQ(remap_drop_codes(row, 0b011011), (std::vector<std::uint8_t>{0b00111001, 0b01101100, 0b01010101, 0x00}));

  // Pixels 0 1 2 3 3 2 1 0: direction 0 samples 4, 3, 2, 1; direction 1 samples 0..3 when the row
  // units modulo 4 are a no-guard residue (0 or 2), else 1..4.
  const DirectPrintEncoderParameters& e = job::synthetic_profile()->encoder;
  const std::vector<std::uint8_t> pixels = {0b00011011, 0b11100100};
  EXPECT_EQ(*build_imgloader_row(e, pixels, 2, 2, 0).value, std::vector<std::uint8_t>{0b11111001});
  EXPECT_EQ(*build_imgloader_row(e, pixels, 2, 2, 1).value, std::vector<std::uint8_t>{0b00011011});
  EXPECT_EQ(*build_imgloader_row(e, pixels, 2, 3, 1).value, std::vector<std::uint8_t>{0b01101111});
  // Three bytes give two; the second samples past the row's end as 0.
  EXPECT_EQ(*build_imgloader_row(e, {0xFF, 0xFF, 0xFF}, 3, 0, 1).value, (std::vector<std::uint8_t>{0xFF, 0b11111100}));
  EXPECT_EQ(build_imgloader_row(e, {}, 0, 0, 0).error, "ImgLoader logical-row input geometry is invalid.");
}

// Plans of a 40 x 100 file whose pixels are all 3, for the standard printer.
class PassRasterTest : public ::testing::Test {
 protected:
  PassRasterTest() : path_(dir_.file("solid.prt")) {
    job::write_ready_file(path_, 40, 100, [](std::uint32_t, std::uint32_t, std::uint32_t) { return 3; });
  }

  std::unique_ptr<DirectPrintJobPlan> plan(std::map<std::string, std::string> settings = job::plain_settings()) {
    auto r = plan_direct_print_job(job::synthetic_profile(), path_, settings, &job::standard_graph(), std::nullopt, std::nullopt);
    EXPECT_TRUE(r.ok()) << r.error;
    return r.ok() ? std::move(*r.value) : nullptr;
  }

  static std::map<std::string, std::string> colorbar_settings() {
    auto s = job::plain_settings();
    // 0.5 mm at 720 dpi is 3.5 bytes, raised to 4; 0.2 mm is 5 pixels, 2 bytes.
    s["service_strip_enabled"] = "true";
    s["service_strip_width_mm"] = "0.5";
    s["service_strip_distance_mm"] = "0.2";
    s["service_strip_position"] = "3";
    return s;
  }

  // Byte [x, o, r] of a pass raster.
  static std::uint8_t at(const DirectPrintJobPlan& p, const std::vector<std::uint8_t>& raster, std::uint64_t x, std::int32_t o,
                         std::int32_t r) {
    return raster[(x * static_cast<std::uint64_t>(p.output_channel_count) + static_cast<std::uint64_t>(o)) *
                      static_cast<std::uint64_t>(p.encoder.band_rows) +
                  static_cast<std::uint64_t>(r)];
  }

  // Whether pass `p` prints any file row through any route.
  static bool prints_file_rows(const DirectPrintJobPlan& plan, std::uint32_t p) {
    const std::int32_t d = plan.passes[p].direction;
    for (const DirectPrintSourceMapper& m : plan.mappers)
      for (const DirectPrintRoute& route : m.routes[static_cast<std::size_t>(d)])
        for (const RowSegment& seg : pass_row_segments(plan.encoder, plan.schedule, static_cast<std::int32_t>(p), d, route.direction))
          for (std::int32_t u = seg.start; u < seg.end; ++u) {
            const std::int32_t s = source_row_of(plan.encoder, plan.schedule, static_cast<std::int32_t>(p), d, route.direction,
                                                 route.y_registration, route.phase, u, seg.base + (u - seg.start) * seg.stride);
            if (s != kNoSourceRow && s - plan.geometry.source_row_origin >= 0 && s - plan.geometry.source_row_origin < 100)
              return true;
          }
    return false;
  }

  qelvo_test::TempDir dir_;
  std::string path_;
};

TEST_F(PassRasterTest, RowsLandInTheirProviderColumns) {
  const auto p = plan();
  ASSERT_TRUE(p);
  std::uint32_t printing = 0;
  while (printing < p->passes.size() && !prints_file_rows(*p, printing)) ++printing;
  ASSERT_LT(printing, p->passes.size());
  std::string error;
  // Passes before the first printed row are all zero.
  if (printing > 0) {
    const auto empty = encode_direct_print_pass(*p, 0, {}, error);
    ASSERT_EQ(empty.size(), p->passes[0].payload_len) << error;
    EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](std::uint8_t b) { return b == 0; }));
  }
  const auto raster = encode_direct_print_pass(*p, printing, {}, error);
  ASSERT_EQ(raster.size(), p->passes[printing].payload_len) << error;
  // Every row a route prints carries the solid ImgLoader row (5 bytes of 0xFF) at its provider's
  // X offset, in the row HardDataFill 0x11 sends it (255 - provider row); the rest stays zero.
  const std::int32_t d = p->passes[printing].direction;
  const std::int32_t band = p->encoder.band_rows, q4 = band / 4;
  std::uint64_t expected_bytes = 0;
  for (const DirectPrintSourceMapper& m : p->mappers)
    for (const DirectPrintRoute& route : m.routes[static_cast<std::size_t>(d)]) {
      const HardDataFillProvider& provider = p->providers[static_cast<std::size_t>(route.output_channel)];
      const std::uint64_t xb = static_cast<std::uint64_t>(provider.x_offset[static_cast<std::size_t>(d)]) / 4;
      for (const RowSegment& seg : pass_row_segments(p->encoder, p->schedule, static_cast<std::int32_t>(printing), d, route.direction))
        for (std::int32_t u = seg.start; u < seg.end; ++u) {
          const std::int32_t s = source_row_of(p->encoder, p->schedule, static_cast<std::int32_t>(printing), d, route.direction,
                                               route.y_registration, route.phase, u, seg.base + (u - seg.start) * seg.stride);
          if (s == kNoSourceRow || s - p->geometry.source_row_origin < 0 || s - p->geometry.source_row_origin >= 100) continue;
          std::int32_t provider_row = band - 1 - u;
          if (route.direction != d) provider_row = (3 - u / q4) * q4 + u % q4 + (u / q4 == 3 ? band - p->encoder.swath_rows : 0);
          for (std::uint64_t c = 0; c < p->data_row_bytes; ++c)
            EXPECT_EQ(at(*p, raster, xb + c, route.output_channel, 255 - provider_row), 0xFF)
                << "channel " << route.output_channel << " row " << provider_row << " column " << c;
          expected_bytes += p->data_row_bytes;
        }
    }
  EXPECT_GT(expected_bytes, 0u);
  EXPECT_EQ(static_cast<std::uint64_t>(std::count(raster.begin(), raster.end(), 0xFF)), expected_bytes);
}

TEST_F(PassRasterTest, ColorBar) {
  const auto p = plan(colorbar_settings());
  ASSERT_TRUE(p);
  const DirectPrintRasterGeometry& g = p->geometry;
  EXPECT_EQ(std::tuple(g.colorbar_strip_bytes, g.colorbar_gap_bytes, g.colorbar_width_px, g.colorbar_position),
            std::tuple(4, 2, 16, 3));
  // 10 bytes + 4 x (4 + 2): the data part of 5 bytes sits between 6 bytes on each side.
  EXPECT_EQ(std::tuple(g.row_units, p->data_row_bytes), std::tuple(34u, 17u));
  const auto parts = build_colorbar_parts(*job::synthetic_profile(), g, p->colorbar_halftone, 7, 4);
  ASSERT_TRUE(parts.ok()) << parts.error;
  EXPECT_EQ(std::tuple(parts.value->left.size(), parts.value->right.size()), std::tuple(6u, 6u));
  EXPECT_EQ(std::vector<std::uint8_t>(parts.value->left.begin() + 4, parts.value->left.end()), std::vector<std::uint8_t>(2, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(parts.value->right.begin(), parts.value->right.begin() + 2), std::vector<std::uint8_t>(2, 0));
  // Wetting group 4 of 5 keeps bits 24..29 of the strip (16 pixels / 5 groups x 2 bits).
  const std::vector<std::uint8_t> piece(parts.value->left.begin(), parts.value->left.begin() + 4);
  EXPECT_EQ(piece[0] | piece[1] | piece[2], 0);
  EXPECT_EQ(piece[3] & 0b00000011, 0);
  EXPECT_NE(piece[3], 0);  // the 100 % tone fires
  EXPECT_EQ(build_colorbar_parts(*job::synthetic_profile(), g, p->colorbar_halftone, 7, 5).error,
            "A physical route has no valid live ColorBar data group.");
  EXPECT_EQ(build_colorbar_parts(*job::synthetic_profile(), g, p->colorbar_halftone, 256, 0).error,
            "The recovered ColorBar halftone row exceeds its job raster.");

  // A pass that prints no file row: every provider row of every routed channel is ColorBar only,
  // so the five data columns between the strips stay zero and the strips do not.
  std::string error;
  ASSERT_FALSE(prints_file_rows(*p, 0));
  const auto raster = encode_direct_print_pass(*p, 0, {}, error);
  ASSERT_EQ(raster.size(), p->passes[0].payload_len) << error;
  std::uint64_t strip_bytes = 0;
  for (const HardDataFillProvider& provider : p->providers) {
    const std::uint64_t xb = static_cast<std::uint64_t>(provider.x_offset[0]) / 4;
    for (std::int32_t r = 0; r < p->encoder.band_rows; ++r)
      for (std::uint64_t c = 0; c < p->data_row_bytes; ++c) {
        const std::uint8_t byte = at(*p, raster, xb + c, provider.output_channel, r);
        // Direction 0 reverses the columns: source columns 6..10 are the data part.
        const std::uint64_t source = p->data_row_bytes - 1 - c;
        if (source >= 6 && source < 11) { EXPECT_EQ(byte, 0) << provider.output_channel << " " << r << " " << c; }
        if (byte != 0) ++strip_bytes;
      }
  }
  EXPECT_GT(strip_bytes, 0u);
  // Without the ColorBar the same pass is all zero.
  const auto plain = plan();
  const auto zero = encode_direct_print_pass(*plain, 0, {}, error);
  ASSERT_FALSE(zero.empty()) << error;
  EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](std::uint8_t b) { return b == 0; }));
}

// A sheet of 725 pixels has 182-byte file rows; the standard printer's plane makes the planner pad
// them with blank bytes. Whatever the padding, direction 1 samples the file row on the dot lattice
// its own row units give: 182 (ColorBar off) and 182 + 4 x (4 + 2) = 206 (ColorBar on both sides)
// are 2 modulo the live mode's lattice modulus 4, a no-guard residue, so the tuple is 0..3 and
// pixel 0 of every 8 goes out. The payload is read back here from the wire layout alone: byte
// [x, channel, row] of the column-major raster, each provider's row starting at its X offset.
TEST_F(PassRasterTest, DirectionOneSamplesTheFileRowsOwnLattice) {
  // Pixel 0 of every 8 at 3, pixel 4 at 1, the rest blank.
  job::write_ready_file(path_, 725, 60, [](std::uint32_t, std::uint32_t, std::uint32_t x) {
    return static_cast<std::uint8_t>(x % 8 == 0 ? 3 : x % 8 == 4 ? 1 : 0);
  });
  struct Case {
    bool colorbar;
    std::uint32_t lattice_units;  // the row units the dot lattice is taken of
    std::uint32_t data_offset;    // bytes of ColorBar and gap before the data part
  };
  for (const Case& c : {Case{false, 182, 0}, Case{true, 206, 6}}) {
    SCOPED_TRACE(c.colorbar ? "ColorBar on" : "ColorBar off");
    const auto p = plan(c.colorbar ? colorbar_settings() : job::plain_settings());
    ASSERT_TRUE(p);
    // The plane pads the row by 3 blank bytes, to 185 and 210 row units.
    EXPECT_EQ(std::tuple(p->geometry.file_row_bytes, p->geometry.row_pad_bytes, p->geometry.file_row_units),
              std::tuple(182u, 3u, c.lattice_units));
    EXPECT_EQ(p->encoder.source_lattice_modulus, 4);
    const auto residues = p->encoder.dot_tuple_offsets.dir1_no_guard_residues;
    const std::int32_t residue = static_cast<std::int32_t>(p->geometry.file_row_units % 4);
    EXPECT_TRUE(residue == residues.first || residue == residues.second);
    ASSERT_EQ(p->encoder.dot_tuple_offsets.dir1_no_guard, (std::array<std::int32_t, 4>{0, 1, 2, 3}));

    // The peer's view: in direction 1 the data part's ImgLoader byte i holds pixels 8i .. 8i + 3
    // from its top bits down, so a lit byte is 0b11'00'00'00 and bytes 0 .. 90 are all lit once
    // the passes have covered the sheet (pixel 720 is the last of the row's 725).
    const bool forward = p->profile->harddata_x_traversal == DirectPrintHarddataTraversal::direction0_reverse_direction1_forward;
    const std::uint64_t width = p->data_row_bytes;
    const std::uint64_t data_bytes = (182 + 1) / 2;
    std::vector<bool> lit(data_bytes, false);
    std::uint64_t stray = 0;
    for (std::uint32_t i = 0; i < p->passes.size(); ++i) {
      if (p->passes[i].direction != 1) continue;
      std::string error;
      const auto raster = encode_direct_print_pass(*p, i, {}, error);
      ASSERT_EQ(raster.size(), p->passes[i].payload_len) << error;
      for (const HardDataFillProvider& provider : p->providers) {
        const std::uint64_t xb = static_cast<std::uint64_t>(provider.x_offset[1]) / 4;
        for (std::uint64_t x = 0; x < width; ++x) {
          const std::uint64_t column = forward ? x : width - 1 - x;
          if (column < c.data_offset || column >= c.data_offset + data_bytes) continue;
          for (std::int32_t r = 0; r < p->encoder.band_rows; ++r) {
            const std::uint8_t byte = at(*p, raster, xb + x, provider.output_channel, r);
            if (byte == 0b11000000) lit[column - c.data_offset] = true;
            else if (byte != 0) ++stray;
          }
        }
      }
    }
    EXPECT_EQ(stray, 0u) << "bytes sampling pixels other than 0 of every 8";
    EXPECT_EQ(std::count(lit.begin(), lit.end(), true), 91);
  }
}

TEST_F(PassRasterTest, StopAndRange) {
  const auto p = plan();
  ASSERT_TRUE(p);
  std::string error;
  // The stop request arrives while rows are being encoded.
  int polls = 0;
  EXPECT_TRUE(encode_direct_print_pass(*p, 10, [&] { return ++polls > 50; }, error).empty());
  EXPECT_EQ(error, "Direct-print pass encoding was stopped by the operator's forced disconnect request.");
  EXPECT_GT(polls, 50);
  EXPECT_TRUE(encode_direct_print_pass(*p, static_cast<std::uint32_t>(p->passes.size()), {}, error).empty());
  EXPECT_EQ(error, "Direct-print pass index is out of range.");
  // A payload length that disagrees with the raster.
  DirectPrintJobPlan& edited = *p;
  edited.passes[3].payload_len += 1;
  EXPECT_TRUE(encode_direct_print_pass(edited, 3, {}, error).empty());
  EXPECT_EQ(error, "Direct-print HardDataFill output size disagrees with PassInfo.");
}

}  // namespace
