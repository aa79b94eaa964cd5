// Resolutions no artwork has (broken or placeholder fields: 2147483647 pixels per metre, a TIFF
// rational of 1/2147483647, or a field of 0: TIFF 0/0 and 1/0, pHYs 0, JFIF density 0) are taken
// as none stated, on every reader and every road that reads a file's size (the metadata probe,
// the whole decode, the streaming source), and said; so is a stated resolution that prints the
// picture under a tenth of an inch (JFIF 65535 dpi). Pixels per centimetre are a whole dpi only
// where that moves the size by less than half a percent (118 per cm is 300 dpi), else the value as
// it stands: 1 per cm is 2.54 dpi, 10 per cm 25.4, low but honest and kept.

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

// A TIFF whose XResolution and YResolution rationals are numerator / denominator.
std::string tiff_with_rational(const TempDir& dir, std::uint32_t numerator,
                               std::uint32_t denominator) {
  qelvo_test::TiffSpec spec;
  spec.width = kW;
  spec.height = kH;
  const std::string path = dir.file("art.tif");
  qelvo_test::write_tiff_with_resolution_rationals(path, spec, numerator, denominator);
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
  const char* said;    // the note, empty for none
};

class ArtworkResolution : public ::testing::TestWithParam<Case> {};

TEST_P(ArtworkResolution, EveryReaderSizesTheFileAlikeAndSaysWhatItDidNotUse) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string path = c.write(dir);
  const ImageMetadata meta = probe_image_metadata_for_path(path);
  EXPECT_NEAR(meta.dpi_x, c.dpi_x, 1e-3);
  EXPECT_NEAR(meta.dpi_y, c.dpi_y, 1e-3);
  EXPECT_EQ(meta.resolution_note, c.said);
  const LoadedImage image = load_image({path, 0});
  EXPECT_NEAR(image.x_dpi, c.dpi_x, 1e-3);
  EXPECT_NEAR(image.y_dpi, c.dpi_y, 1e-3);
  const std::shared_ptr<RasterSource> source = open_raster_source({path, 0});
  const RasterSourceMetadata& streamed = source->metadata();
  EXPECT_NEAR(streamed.dpi_x, c.dpi_x, 1e-3);
  EXPECT_NEAR(streamed.dpi_y, c.dpi_y, 1e-3);
}

const std::string kTinyJpeg =
    "The resolution the file states, 65535 dpi, prints its 60 x 40 pixels 0.001 x 0.001 in, "
    "under a tenth of an inch; set its size if that is not meant.";

INSTANTIATE_TEST_SUITE_P(
    Files, ArtworkResolution,
    ::testing::Values(
        Case{"png_2147483647_per_metre",
             [](const TempDir& d) { return png_with_phys(d, 2147483647u, 2147483647u); }, 96, 96,
             "The resolution the file states, 54546084.63 dpi, is one no artwork has; it is sized "
             "at 96 dpi instead."},
        Case{"png_0xFFFFFFFF_per_metre",
             [](const TempDir& d) { return png_with_phys(d, 0xFFFFFFFFu, 0xFFFFFFFFu); }, 96, 96,
             "The resolution the file states, 109092169.29 dpi, is one no artwork has; it is sized "
             "at 96 dpi instead."},
        Case{"png_0x80000000_per_metre",
             [](const TempDir& d) { return png_with_phys(d, 0x80000000u, 0x80000000u); }, 96, 96,
             "The resolution the file states, 54546084.66 dpi, is one no artwork has; it is sized "
             "at 96 dpi instead."},
        // Only the vertical value is broken: it takes the horizontal one, as a vertical 0 does.
        Case{"png_vertical_only",
             [](const TempDir& d) { return png_with_phys(d, 11811, 2147483647u); }, 300, 300,
             "The resolution the file states, 54546084.63 dpi, is one no artwork has; it is sized "
             "at 300 dpi instead."},
        Case{"png_0_per_metre", [](const TempDir& d) { return png_with_phys(d, 0, 0); }, 96, 96,
             "The resolution the file states, 0 dpi, is none; it is sized at 96 dpi instead."},
        Case{"png_vertical_0", [](const TempDir& d) { return png_with_phys(d, 11811, 0); }, 300,
             300, "The resolution the file states, 0 dpi, is none; it is sized at 300 dpi instead."},
        Case{"png_1_per_cm", [](const TempDir& d) { return png_with_phys(d, 100, 100); }, 2.54f,
             2.54f, ""},
        Case{"png_10_per_cm", [](const TempDir& d) { return png_with_phys(d, 1000, 1000); }, 25.4f,
             25.4f, ""},
        // 118 per cm is 11800 per metre: 299.72 dpi, further than the metre's rounding from 300.
        Case{"png_118_per_cm", [](const TempDir& d) { return png_with_phys(d, 11800, 11800); },
             299.72f, 299.72f, ""},
        Case{"png_300_dpi", [](const TempDir& d) { return png_with_phys(d, 11811, 11811); }, 300,
             300, ""},
        Case{"png_1_per_metre", [](const TempDir& d) { return png_with_phys(d, 1, 1); }, 96, 96,
             "The resolution the file states, 0.0254 dpi, is one no artwork has; it is sized at 96 "
             "dpi instead."},
        Case{"tiff_2147483647_per_inch",
             [](const TempDir& d) { return tiff_with(d, 2147483647.0f, 2); }, 300, 300,
             "The resolution the file states, 2147483648 dpi, is one no artwork has; it is sized at "
             "300 dpi instead."},
        Case{"tiff_1_in_2147483647_per_inch",
             [](const TempDir& d) { return tiff_with(d, 1.0f / 2147483647.0f, 2); }, 300, 300,
             "The resolution the file states, 4.66e-10 dpi, is one no artwork has; it is sized at "
             "300 dpi instead."},
        // Just past the finest: said as it stands, not as the bound.
        Case{"tiff_100000_03_per_inch",
             [](const TempDir& d) { return tiff_with(d, 100000.03f, 2); }, 300, 300,
             "The resolution the file states, 100000.03 dpi, is one no artwork has; it is sized at "
             "300 dpi instead."},
        Case{"tiff_0_over_0", [](const TempDir& d) { return tiff_with_rational(d, 0, 0); }, 300,
             300, "The resolution the file states, 0 dpi, is none; it is sized at 300 dpi instead."},
        Case{"tiff_1_over_0", [](const TempDir& d) { return tiff_with_rational(d, 1, 0); }, 300,
             300, "The resolution the file states, 0 dpi, is none; it is sized at 300 dpi instead."},
        Case{"tiff_1_per_cm", [](const TempDir& d) { return tiff_with(d, 1.0f, 3); }, 2.54f, 2.54f,
             ""},
        Case{"tiff_10_per_cm", [](const TempDir& d) { return tiff_with(d, 10.0f, 3); }, 25.4f,
             25.4f, ""},
        Case{"tiff_118_per_cm", [](const TempDir& d) { return tiff_with(d, 118.0f, 3); }, 300, 300,
             ""},
        Case{"jpeg_65535_per_cm", [](const TempDir& d) { return jpeg_with(d, 2, 65535); }, 96, 96,
             "The resolution the file states, 166459 dpi, is one no artwork has; it is sized at "
             "96 dpi instead."},
        Case{"jpeg_65535_dpi", [](const TempDir& d) { return jpeg_with(d, 1, 65535); }, 65535,
             65535, kTinyJpeg.c_str()},
        Case{"jpeg_0_dpi", [](const TempDir& d) { return jpeg_with(d, 1, 0); }, 96, 96,
             "The resolution the file states, 0 dpi, is none; it is sized at 96 dpi instead."},
        // Unit 0 is an aspect ratio: no resolution, nothing to say.
        Case{"jpeg_aspect_only", [](const TempDir& d) { return jpeg_with(d, 0, 1); }, 96, 96, ""},
        Case{"jpeg_1_per_cm", [](const TempDir& d) { return jpeg_with(d, 2, 1); }, 2.54f, 2.54f,
             ""},
        Case{"jpeg_10_per_cm", [](const TempDir& d) { return jpeg_with(d, 2, 10); }, 25.4f, 25.4f,
             ""},
        Case{"jpeg_118_per_cm", [](const TempDir& d) { return jpeg_with(d, 2, 118); }, 300, 300,
             ""},
        Case{"bmp_2147483647_per_metre", [](const TempDir& d) { return bmp_with(d, 2147483647u); },
             96, 96,
             "The resolution the file states, 54546084.63 dpi, is one no artwork has; it is sized "
             "at 96 dpi instead."},
        // A BMP's 0 is the usual "none".
        Case{"bmp_0_per_metre", [](const TempDir& d) { return bmp_with(d, 0); }, 96, 96, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArtworkResolution, BoundsAndWords) {
  EXPECT_TRUE(is_artwork_resolution(1.0));
  EXPECT_TRUE(is_artwork_resolution(100000.0));
  EXPECT_FALSE(is_artwork_resolution(0.999));
  EXPECT_FALSE(is_artwork_resolution(100000.5));
  EXPECT_FALSE(is_artwork_resolution(0.0));
  EXPECT_FALSE(is_artwork_resolution(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(is_artwork_resolution(std::numeric_limits<double>::quiet_NaN()));
  const auto note = [](double x, double y, double used_x, double used_y) {
    return resolution_note({x != 0, x}, {y != 0, y}, used_x, used_y, 600, 600);
  };
  // Values as they stand: outside the bounds never shown as the bound itself.
  EXPECT_EQ(note(100000.001, 0, 300, 300),
            "The resolution the file states, 100000.001 dpi, is one no artwork has; it is sized "
            "at 300 dpi instead.");
  EXPECT_EQ(note(0.99999, 0, 300, 300).find("0.99999 dpi,"), 32u);
  EXPECT_EQ(note(300, 1e9, 300, 300).find("1000000000 dpi,"), 32u);
  EXPECT_EQ(note(std::numeric_limits<double>::infinity(), 0, 300, 300),
            "The resolution the file states is no number; it is sized at 300 dpi instead.");
  EXPECT_EQ(note(300, 200, 300, 200), "");
  EXPECT_EQ(note(2.54, 0, 2.54, 2.54), "");
  // A stated resolution that prints 600 pixels under a tenth of an inch; at 6000 dpi exactly a
  // tenth, not said. The axes apart when they differ.
  EXPECT_EQ(note(6001, 300, 6001, 300),
            "The resolution the file states, 6001 x 300 dpi, prints its 600 x 600 pixels 0.09998 x "
            "2.000 in, under a tenth of an inch; set its size if that is not meant.");
  // The sizes as the window shows them in inches, three decimals: a side of a tenth or more is
  // never given more.
  EXPECT_EQ(resolution_note({true, 300}, {true, 300}, 300, 300, 313, 29),
            "The resolution the file states, 300 dpi, prints its 313 x 29 pixels 1.043 x 0.097 in, "
            "under a tenth of an inch; set its size if that is not meant.");
  EXPECT_EQ(note(6000, 0, 6000, 6000), "");
  // No field: nothing said, however small the picture prints.
  EXPECT_EQ(resolution_note({}, {}, 96, 96, 5, 5), "");
}

}  // namespace
}  // namespace ryn
