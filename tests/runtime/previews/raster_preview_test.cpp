#include "runtime/previews/raster_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai/source_resolution.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf_fixture.h"  // tests/input
#include "input/sources/raster_source.h"
#include "input/tiff_fixture.h"  // tests/input
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;

// A source that makes its rows on demand: pixel (x, y) of channel c is (x + y + c) & 255 unless
// a test gives its own pixel function; reads are counted.
class FakeSource : public ryn::RasterSource {
 public:
  FakeSource(std::uint32_t w, std::uint32_t h, std::uint16_t channels) {
    meta_.width = w;
    meta_.height = h;
    meta_.channel_count = channels;
    meta_.is_rgb = 1;
    meta_.kind = ryn::ImageSourceKind::Raster;
    for (std::uint16_t c = 0; c < channels; ++c) {
      ryn::ChannelInfo info;
      info.index = static_cast<std::uint8_t>(c);
      info.role = c == 3 ? ryn::channel_role::kAlpha : ryn::channel_role::kNone;
      meta_.channels.push_back(info);
    }
    meta_.has_alpha = channels == 4;
  }
  const ryn::RasterSourceMetadata& metadata() const override { return meta_; }
  bool is_shareable() const override { return true; }
  bool uses_native_rows() const override { return true; }
  bool has_full_image() const override { return false; }
  std::string read_mode() const override { return "fake"; }
  bool read_rows(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                 std::string* error) override {
    ++stats_.row_reads;
    if (fail) {
      if (error != nullptr) *error = fail_text;
      return false;
    }
    const std::size_t row = std::size_t{meta_.width} * meta_.channel_count;
    max_rows = std::max(max_rows, count);
    out.assign(short_read ? row * count / 2 : row * count, 0);
    if (short_read || meta_.channel_count > 4) return true;  // wide test rows stay 0
    for (std::uint32_t r = 0; r < count; ++r) {
      for (std::uint32_t x = 0; x < meta_.width; ++x) {
        for (std::uint16_t c = 0; c < meta_.channel_count; ++c) {
          out[r * row + std::size_t{x} * meta_.channel_count + c] = pixel(x, first + r, c);
        }
      }
    }
    return true;
  }
  bool read_region(const ryn::RasterRegion&, std::vector<std::uint8_t>&, std::string*) override {
    return false;
  }
  ryn::RasterSourceStats stats() const override { return stats_; }

  std::function<std::uint8_t(std::uint32_t, std::uint32_t, std::uint16_t)> pixel =
      [](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
        return static_cast<std::uint8_t>((x + y + c) & 255u);
      };
  ryn::RasterSourceMetadata meta_;
  ryn::RasterSourceStats stats_;
  bool fail = false;
  std::string fail_text;
  bool short_read = false;
  std::uint32_t max_rows = 0;
};

TEST(RasterPreview, LargeStrippedTiffIsSampledInBands) {
  qelvo_test::TempDir dir("qelvo_raster_preview");
  const std::string path = dir.file("large.tif");
  qelvo_test::TiffSpec spec;
  spec.width = 10000;
  spec.height = 8000;
  spec.samples = 1;
  spec.photometric = 1;
  spec.rows_per_strip = 64;
  spec.compression = 32773;  // PackBits: the flat rows stay small
  std::vector<std::uint8_t> pixels(std::size_t{10000} * 8000);
  for (std::size_t y = 0; y < 8000; ++y) {
    std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(y * 10000), 10000,
                static_cast<std::uint8_t>(y / 32));
  }
  qelvo_test::write_tiff(path, spec, pixels);
  pixels = {};

  RasterPreviewReadStats stats;
  std::vector<std::string> lines;
  const RuntimeFileThumbnail out = render_raster_preview(
      path, 0, kDetailShortSide, kDetailMaxPixels, kDetailLongSide, "detail preview",
      [&](const std::string& line) { lines.push_back(line); }, &stats);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.target_width, 5120u);
  EXPECT_EQ(out.target_height, 4096u);
  EXPECT_EQ(out.image.stride, 5120 * 4);
  EXPECT_LE(stats.max_band_bytes, 16777216u);
  EXPECT_GT(stats.bands, 1u);
  EXPECT_LE(stats.rows_read, 8000u);
  // Row 4095 of the target samples source row floor(4095.5 * 8000 / 4096) = 7998.
  const std::uint32_t last = out.image.pixel_words()[std::size_t{4095} * 5120];
  EXPECT_EQ(last & 0xFFu, 7998u / 32u);
  EXPECT_EQ(last >> 24, 255u);
  // The breakdown line reports the reads: row reads of the native reader, no full decode.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("event=preview_decode_breakdown label=detail preview "),
            std::string::npos);
  EXPECT_NE(lines[0].find(" bands=" + std::to_string(stats.bands) + " row_reads=" +
                          std::to_string(stats.bands) + " full_decodes=0 native_rows=1"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(" source=10000x8000 target=5120x4096 file=large.tif"), std::string::npos);
}

TEST(RasterPreview, SizesBandsAndPixels) {
  // A thin strip: the long side is capped at 16384, the short side rounds to 0 and becomes 1.
  auto strip = std::make_shared<FakeSource>(3, 100000, 3);
  const RuntimeFileThumbnail thin = render_raster_preview_from_source(
      strip, "/in/strip.png", kDetailShortSide, kDetailMaxPixels, kDetailLongSide);
  ASSERT_TRUE(thin.ok) << thin.error;
  EXPECT_EQ(thin.target_width, 1u);
  EXPECT_EQ(thin.target_height, 16384u);

  // Wide rows: a band never holds more than 16 MiB, and only sampled rows are read.
  // 512 pixels of 8192 one-byte channels: 4 MiB per row, so a band holds 4 rows.
  auto wide = std::make_shared<FakeSource>(512, 12, 8192);
  RasterPreviewReadStats stats;
  const RuntimeFileThumbnail banded =
      render_raster_preview_from_source(wide, "/in/wide.tif", kPreviewRasterShortSide,
                                        kPreviewRasterMaxPixels, kPreviewRasterLongSide, "", {}, &stats);
  ASSERT_TRUE(banded.ok) << banded.error;
  EXPECT_EQ(banded.target_width, 512u);
  EXPECT_EQ(banded.target_height, 12u);
  EXPECT_EQ(wide->max_rows, 4u);
  EXPECT_EQ(stats.bands, 3u);
  EXPECT_EQ(wide->stats_.row_reads, 3u);
  EXPECT_EQ(stats.max_band_bytes, 16777216u);

  // Premultiplied words by hand: RGBA (200, 100, 50, 128) -> a=128, r=(200*128+127)/255=100 ...
  auto one = std::make_shared<FakeSource>(2, 1, 4);
  one->pixel = [](std::uint32_t x, std::uint32_t, std::uint16_t c) -> std::uint8_t {
    const std::uint8_t px[2][4] = {{200, 100, 50, 128}, {10, 20, 30, 255}};
    return px[x][c];
  };
  const RuntimeFileThumbnail small =
      render_raster_preview_from_source(one, "/in/one.png", 512, 2000000, 2048);
  ASSERT_TRUE(small.ok);
  const std::vector<std::uint32_t>& words = small.image.pixel_words();
  EXPECT_EQ(words[0], (128u << 24) | (100u << 16) | (50u << 8) | 25u);
  EXPECT_EQ(words[1], (255u << 24) | (10u << 16) | (20u << 8) | 30u);
  EXPECT_TRUE(small.has_alpha);
  EXPECT_TRUE(small.has_partial_alpha);
  EXPECT_FLOAT_EQ(small.partial_alpha_percent, 50.0f);
}

TEST(RasterPreview, ContentRectangleAndPdfPages) {
  // Transparent except a block at (20..39, 10..29) of a 100 x 50 image, soft at its edge.
  const auto block = [](std::uint32_t x, std::uint32_t y, std::uint16_t c) -> std::uint8_t {
    const bool inside = x >= 20 && x < 40 && y >= 10 && y < 30;
    if (c < 3) return 90;
    if (!inside) return 0;
    return x == 20 ? 100 : 255;
  };
  auto png = std::make_shared<FakeSource>(100, 50, 4);
  png->pixel = block;
  const RuntimeFileThumbnail rect =
      render_raster_preview_from_source(png, "/in/a.png", 512, 2000000, 2048);
  ASSERT_TRUE(rect.ok);
  EXPECT_TRUE(rect.has_partial_alpha);
  EXPECT_EQ(rect.content_rect.x, 20u);
  EXPECT_EQ(rect.content_rect.y, 10u);
  EXPECT_EQ(rect.content_rect.width, 20u);
  EXPECT_EQ(rect.content_rect.height, 20u);

  auto pdf = std::make_shared<FakeSource>(100, 50, 4);
  pdf->pixel = block;
  pdf->meta_.kind = ryn::ImageSourceKind::Pdf;
  const RuntimeFileThumbnail page =
      render_raster_preview_from_source(pdf, "/in/a.pdf", 512, 2000000, 2048);
  ASSERT_TRUE(page.ok);
  EXPECT_TRUE(page.has_alpha);
  EXPECT_FALSE(page.has_partial_alpha);
  EXPECT_EQ(page.partial_alpha_percent, 0.0f);
  EXPECT_EQ(page.content_rect.width, 0u);
}

// A PDF row's three previews, its thumbnail, its detail preview and its content box, come at
// once from different threads: each samples what it shows from the page at the one preview
// resolution, which the render service renders once for all three.
TEST(RasterPreview, APdfPageRendersOnceForItsThreePreviews) {
  qelvo_test::TempDir dir("qelvo_pdf_previews");
  const std::string path = dir.file("sheet.pdf");
  // 22 x 40 inches (79 megapixels at 300 dpi), a block 2 inches in from every edge.
  qelvo_test::write_text_file(path, qelvo_test::one_page_pdf("[0 0 1584 2880]", "<< >>",
                                                             "0 0 1 rg 144 144 1296 2592 re f"));
  const std::uint64_t renders_before = ryn::pdf_renders_run();
  RuntimeFileThumbnail thumbnail;
  RuntimeFileThumbnail detail;
  ryn::ai::ContentBounds box;
  {
    std::jthread a([&] {
      thumbnail = render_raster_preview(path, 0, kPreviewRasterShortSide, kPreviewRasterMaxPixels,
                                        kPreviewRasterLongSide, "thumbnail");
    });
    std::jthread b([&] {
      detail = render_raster_preview(path, 0, kDetailShortSide, kDetailMaxPixels, kDetailLongSide,
                                     "detail preview");
    });
    std::jthread c([&] { box = ryn::ai::compute_source_content_bounds({path, 0}); });
  }
  EXPECT_EQ(ryn::pdf_renders_run() - renders_before, 1u);
  ASSERT_TRUE(thumbnail.ok) << thumbnail.error;
  ASSERT_TRUE(detail.ok) << detail.error;
  EXPECT_EQ(thumbnail.target_width, 512u);
  EXPECT_EQ(thumbnail.target_height, 931u);
  EXPECT_LE(std::uint64_t{detail.target_width} * detail.target_height, ryn::kPdfPreviewMaxPixels);
  EXPECT_GT(detail.target_width, thumbnail.target_width);
  // In print pixels: the block (600 .. 6000 across, 600 .. 11400 down) whole, and at most two
  // preview pixels (6.6 print pixels each) more on a side.
  EXPECT_LE(box.x, 600u);
  EXPECT_GE(box.x, 600u - 14);
  EXPECT_LE(box.y, 600u);
  EXPECT_GE(box.y, 600u - 14);
  EXPECT_GE(box.x + box.width, 6000u);
  EXPECT_LE(box.x + box.width, 6000u + 14);
  EXPECT_GE(box.y + box.height, 11400u);
  EXPECT_LE(box.y + box.height, 11400u + 14);
}

TEST(RasterPreview, FailuresGiveTheirTexts) {
  qelvo_test::TempDir dir("qelvo_raster_fail");
  // The reader's reason follows, so that the row and the log line say why.
  const std::string missing =
      render_raster_preview(dir.file("missing.png"), 0, 512, 2000000, 2048).error;
  EXPECT_EQ(missing.rfind("cannot open raster source: ", 0), 0u) << missing;
  EXPECT_NE(missing.find("missing.png"), std::string::npos) << missing;
  EXPECT_EQ(render_raster_preview_from_source(nullptr, "x.png", 512, 2000000, 2048).error,
            "cannot open raster source");
  EXPECT_EQ(render_raster_preview_from_source(std::make_shared<FakeSource>(0, 10, 3), "x.png", 512,
                                              2000000, 2048)
                .error,
            "invalid raster source metadata");
  EXPECT_EQ(render_raster_preview_from_source(std::make_shared<FakeSource>(10, 10, 0), "x.png", 512,
                                              2000000, 2048)
                .error,
            "invalid raster source metadata");

  auto failing = std::make_shared<FakeSource>(10, 10, 3);
  failing->fail = true;
  EXPECT_EQ(render_raster_preview_from_source(failing, "x.png", 512, 2000000, 2048).error,
            "raster row read failed");
  failing->fail_text = "TIFF strip 3 is damaged";
  EXPECT_EQ(render_raster_preview_from_source(failing, "x.png", 512, 2000000, 2048).error,
            "TIFF strip 3 is damaged");

  auto truncated = std::make_shared<FakeSource>(10, 10, 3);
  truncated->short_read = true;
  const RuntimeFileThumbnail out =
      render_raster_preview_from_source(truncated, "x.png", 512, 2000000, 2048);
  EXPECT_EQ(out.error, "raster row payload is truncated");
  EXPECT_FALSE(out.ok);
  EXPECT_FALSE(out.image.is_valid());
}

TEST(SourceContentBounds, TiffWhiteOrAlphaChannel) {
  qelvo_test::TempDir dir("qelvo_bounds");
  // CMYK + one extra sample: with the extra sample a White channel (via ink names) or alpha.
  qelvo_test::TiffSpec spec;
  spec.width = 80;
  spec.height = 60;
  spec.samples = 5;
  spec.photometric = 5;
  spec.extra_samples = {2};  // unassociated alpha
  std::vector<std::uint8_t> px(std::size_t{80} * 60 * 5, 0);
  for (std::uint32_t y = 30; y < 40; ++y) {
    for (std::uint32_t x = 40; x < 50; ++x) px[(std::size_t{y} * 80 + x) * 5 + 4] = 255;
  }
  const std::string path = dir.file("alpha.tif");
  qelvo_test::write_tiff(path, spec, px);
  const ryn::ai::ContentBounds bounds = ryn::ai::compute_source_content_bounds({path, 0});
  EXPECT_EQ(bounds.x, 40u);
  EXPECT_EQ(bounds.y, 30u);
  EXPECT_EQ(bounds.width, 10u);
  EXPECT_EQ(bounds.height, 10u);

  std::fill(px.begin(), px.end(), 255);  // content in every corner: none
  qelvo_test::write_tiff(path, spec, px);
  EXPECT_EQ(ryn::ai::compute_source_content_bounds({path, 0}).width, 0u);

  EXPECT_EQ(ryn::ai::reference_dpi_for(350.0f), 300);
  EXPECT_EQ(ryn::ai::reference_dpi_for(350.5f), 600);
  EXPECT_FLOAT_EQ(ryn::ai::normalize_effective_dpi(150.004f, 300.0f), 150.0f);
  EXPECT_FLOAT_EQ(ryn::ai::normalize_effective_dpi(150.3f, 300.0f), 150.3f);
  EXPECT_FLOAT_EQ(ryn::ai::normalize_effective_dpi(299.6f, 0.0f), 300.0f);
}

}  // namespace
