// Resolutions no artwork has (broken or placeholder fields: 2147483647 pixels per metre, a TIFF
// rational of 1/2147483647) are taken as none stated, on every reader and every road that reads
// a file's size (the metadata probe, the whole decode, the streaming source), and said; a low
// but honest one (1 pixel per centimetre, 2.54 dpi) is kept as the file states it.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "input/base/resolution_units.h"
#include "input/decode/image_loader.h"
#include "input/decode/image_metadata_probe.h"
#include "input/png_fixture.h"
#include "input/raster_fixture.h"
#include "input/sources/raster_source.h"
#include "input/test_util.h"
#include "input/tiff_fixture.h"

namespace ryn {
namespace {

using qelvo_test::TempDir;

constexpr std::uint32_t kW = 60, kH = 40;

std::string png_with_phys(const TempDir& dir, std::uint32_t x, std::uint32_t y) {
  qelvo_test::PngSpec spec;
  spec.width = kW;
  spec.height = kH;
  spec.rows.assign(kH, std::vector<std::uint8_t>(kW * 4, 180));
  spec.before_idat = {qelvo_test::phys_chunk(x, y, 1)};
  const std::string path = dir.file("art.png");
  qelvo_test::write_file_bytes(path, qelvo_test::build_png(spec));
  return path;
}

std::string tiff_with(const TempDir& dir, float x, std::uint16_t unit) {
  qelvo_test::TiffSpec spec;
  spec.width = kW;
  spec.height = kH;
  spec.x_resolution = spec.y_resolution = x;
  spec.resolution_unit = unit;
  const std::string path = dir.file("art.tif");
  qelvo_test::write_tiff(path, spec);
  return path;
}

std::string jpeg_with(const TempDir& dir, std::uint8_t unit, std::uint16_t density) {
  qelvo_test::JpegSpec spec;
  spec.width = kW;
  spec.height = kH;
  spec.density_unit = unit;
  spec.x_density = spec.y_density = density;
  const std::string path = dir.file("art.jpg");
  qelvo_test::write_file_bytes(
      path, qelvo_test::encode_jpeg(spec, qelvo_test::uniform(kW, kH, {90, 120, 150})));
  return path;
}

std::string bmp_with(const TempDir& dir, std::uint32_t ppm) {
  std::vector<std::uint8_t> bytes = qelvo_test::bmp_header(kW, kH, 24, ppm);
  bytes.resize(bytes.size() + std::size_t{kW} * 3 * kH, 77);  // rows of 180 bytes, no padding
  const std::string path = dir.file("art.bmp");
  qelvo_test::write_file_bytes(path, bytes);
  return path;
}

struct Case {
  const char* name;
  std::function<std::string(const TempDir&)> write;
  float dpi_x, dpi_y;  // what the file is sized by
  bool said;           // the stated resolution is one no artwork has
};

class ArtworkResolution : public ::testing::TestWithParam<Case> {};

TEST_P(ArtworkResolution, EveryReaderSizesTheFileAlikeAndSaysWhatItDidNotUse) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string path = c.write(dir);
  const ImageMetadata meta = probe_image_metadata_for_path(path);
  EXPECT_NEAR(meta.dpi_x, c.dpi_x, 1e-3);
  EXPECT_NEAR(meta.dpi_y, c.dpi_y, 1e-3);
  EXPECT_EQ(!meta.resolution_note.empty(), c.said) << meta.resolution_note;
  const LoadedImage image = load_image({path, 0});
  EXPECT_NEAR(image.x_dpi, c.dpi_x, 1e-3);
  EXPECT_NEAR(image.y_dpi, c.dpi_y, 1e-3);
  const std::shared_ptr<RasterSource> source = open_raster_source({path, 0});
  const RasterSourceMetadata& streamed = source->metadata();
  EXPECT_NEAR(streamed.dpi_x, c.dpi_x, 1e-3);
  EXPECT_NEAR(streamed.dpi_y, c.dpi_y, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ArtworkResolution,
    ::testing::Values(
        Case{"png_2147483647_per_metre",
             [](const TempDir& d) { return png_with_phys(d, 2147483647u, 2147483647u); }, 96, 96,
             true},
        Case{"png_0xFFFFFFFF_per_metre",
             [](const TempDir& d) { return png_with_phys(d, 0xFFFFFFFFu, 0xFFFFFFFFu); }, 96, 96,
             true},
        Case{"png_0x80000000_per_metre",
             [](const TempDir& d) { return png_with_phys(d, 0x80000000u, 0x80000000u); }, 96, 96,
             true},
        // Only the vertical value is broken: it takes the horizontal one, as a vertical 0 does.
        Case{"png_vertical_only",
             [](const TempDir& d) { return png_with_phys(d, 11811, 2147483647u); }, 300, 300, true},
        Case{"png_1_per_cm", [](const TempDir& d) { return png_with_phys(d, 100, 100); }, 2.54f,
             2.54f, false},
        Case{"png_1_per_metre", [](const TempDir& d) { return png_with_phys(d, 1, 1); }, 96, 96,
             true},
        Case{"tiff_2147483647_per_inch",
             [](const TempDir& d) { return tiff_with(d, 2147483647.0f, 2); }, 300, 300, true},
        Case{"tiff_1_in_2147483647_per_inch",
             [](const TempDir& d) { return tiff_with(d, 1.0f / 2147483647.0f, 2); }, 300, 300,
             true},
        // A whole centimetre step cannot tell 2.54 from 3 dpi: the whole number is taken.
        Case{"tiff_1_per_cm", [](const TempDir& d) { return tiff_with(d, 1.0f, 3); }, 3, 3, false},
        Case{"jpeg_65535_per_cm", [](const TempDir& d) { return jpeg_with(d, 2, 65535); }, 96, 96,
             true},
        Case{"jpeg_1_per_cm", [](const TempDir& d) { return jpeg_with(d, 2, 1); }, 3, 3, false},
        Case{"bmp_2147483647_per_metre", [](const TempDir& d) { return bmp_with(d, 2147483647u); },
             96, 96, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArtworkResolution, BoundsAndWords) {
  EXPECT_TRUE(is_artwork_resolution(1.0));
  EXPECT_TRUE(is_artwork_resolution(100000.0));
  EXPECT_FALSE(is_artwork_resolution(0.999));
  EXPECT_FALSE(is_artwork_resolution(100000.5));
  EXPECT_FALSE(is_artwork_resolution(0.0));
  EXPECT_FALSE(is_artwork_resolution(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(is_artwork_resolution(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(
      unused_resolution_note(2147483647.0 * kMetresPerInch, 2147483647.0 * kMetresPerInch, 96, 96),
      "The resolution the file states, 54546085 dpi, is one no artwork has; it is sized at 96 "
      "dpi instead.");
  EXPECT_EQ(
      unused_resolution_note(1.0 / 2147483647.0, 150, 150, 150),
      "The resolution the file states, 4.66e-10 dpi, is one no artwork has; it is sized at 150 "
      "dpi instead.");
  EXPECT_EQ(unused_resolution_note(300, 1e9, 300, 300).find("1000000000 dpi,"), 32u);
  EXPECT_EQ(unused_resolution_note(300, 200, 300, 200), "");
  // A value not above 0 states nothing, as it always has.
  EXPECT_EQ(unused_resolution_note(0, -5, 96, 96), "");
}

}  // namespace
}  // namespace ryn
