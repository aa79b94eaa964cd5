/*
 * The tests check the steps from source pixels to a shown preview: finding the visible part of an
 * RGBA image, limiting the preview's size, turning a source pixel into RGBA by its channel
 * metadata, and passing finished sheets with their summary to the window snapshot. Images and
 * metadata are built in memory by small helpers, so no files are read. For pixel conversion the
 * metadata decides how samples are read: a channel's index says where its sample lies, while a
 * spot's place among the spots decides its fallback colour and whether it is printed.
 */
#include "runtime/core/preview_pixels.h"

#include <gtest/gtest.h>

#include <vector>

#include "input/sources/raster_source.h"
#include "runtime/core/preview_sheet_summary.h"
#include "runtime/core/runtime_view_state.h"

namespace {

using namespace ryn::gui::runtime;
namespace role = ryn::channel_role;

// The colour bytes are a constant 200, so results can depend on nothing but alpha, the fourth byte
// of each pixel.
std::vector<std::uint8_t> rgba_image(int width, int height, std::uint8_t alpha) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 200);
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = alpha;
  return pixels;
}

// Rows are packed without padding. For width 10, x 2 and y 3 the pixel is number 32 and its alpha
// is byte 131. The cast comes first so the product is worked out in size_t.
void set_alpha(std::vector<std::uint8_t>& pixels, int width, int x, int y, std::uint8_t alpha) {
  pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3] = alpha;
}

TEST(AlphaCoverage, OpaqueImageHasNothingToCrop) {
  const auto pixels = rgba_image(8, 6, 255);
  const AlphaCoverage c = analyze_alpha_coverage(pixels.data(), pixels.size(), 8, 6);
  EXPECT_FALSE(c.has_transparency);
  EXPECT_FALSE(c.has_soft_alpha);
  EXPECT_TRUE(c.has_visible_pixels);
  EXPECT_EQ(c.soft_alpha_percent, 0.0f);
  // A box of zeros means there is no crop to make, not that the image is empty; has_visible_pixels
  // tells the two apart.
  EXPECT_EQ(c.x + c.y + c.width + c.height, 0);
}

TEST(AlphaCoverage, VisibleBoxGivesBounds) {
  auto pixels = rgba_image(10, 10, 0);
  // Both ends are painted, so columns 2 to 5 give a width of 4 and the single row a height of 1.
  for (int x = 2; x <= 5; ++x) set_alpha(pixels, 10, x, 3, 255);
  const AlphaCoverage c = analyze_alpha_coverage(pixels.data(), pixels.size(), 10, 10);
  EXPECT_TRUE(c.has_transparency);
  EXPECT_TRUE(c.has_visible_pixels);
  EXPECT_EQ(c.x, 2);
  EXPECT_EQ(c.y, 3);
  EXPECT_EQ(c.width, 4);
  EXPECT_EQ(c.height, 1);
}

TEST(AlphaCoverage, SoftAlphaLimitsAndPercent) {
  struct Case {
    std::uint8_t alpha;
    bool soft;
  };
  // Alpha counts as soft from 15 to 240, both included. 14 and 241 fall outside, yet both still
  // count as transparency because they are below 255. One soft pixel out of four gives 25 percent.
  for (const Case c : {Case{14, false}, Case{15, true}, Case{240, true}, Case{241, false}}) {
    auto pixels = rgba_image(4, 1, 255);
    set_alpha(pixels, 4, 1, 0, c.alpha);
    const AlphaCoverage r = analyze_alpha_coverage(pixels.data(), pixels.size(), 4, 1);
    EXPECT_TRUE(r.has_transparency) << int(c.alpha);
    EXPECT_EQ(r.has_soft_alpha, c.soft) << int(c.alpha);
    EXPECT_FLOAT_EQ(r.soft_alpha_percent, c.soft ? 25.0f : 0.0f) << int(c.alpha);
    // The changed pixel is an inner one and both end pixels stay opaque, so the visible box would
    // be the whole image and is reported as zeros.
    EXPECT_EQ(r.width, 0) << "visible from edge to edge";
  }
}

TEST(AlphaCoverage, NothingVisibleAndShortBuffer) {
  const auto clear = rgba_image(5, 5, 0);
  const AlphaCoverage none = analyze_alpha_coverage(clear.data(), clear.size(), 5, 5);
  EXPECT_TRUE(none.has_transparency);
  EXPECT_FALSE(none.has_visible_pixels);
  EXPECT_EQ(none.soft_alpha_percent, 0.0f);
  EXPECT_EQ(none.x + none.y + none.width + none.height, 0);

  auto pixels = rgba_image(5, 5, 100);
  // The buffer is one byte short of the 100 that 5 x 5 pixels need, so nothing is analysed: an
  // alpha of 100 would otherwise report transparency. A width of 0 is turned away in the same
  // manner.
  const AlphaCoverage short_buffer = analyze_alpha_coverage(pixels.data(), pixels.size() - 1, 5, 5);
  EXPECT_FALSE(short_buffer.has_transparency);
  EXPECT_FALSE(short_buffer.has_visible_pixels);
  EXPECT_FALSE(analyze_alpha_coverage(pixels.data(), pixels.size(), 0, 5).has_transparency);
}

TEST(PreviewSize, BoundedSizes) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  // The cases agree with a limit of 4096 for the shorter side and 16384 for the longer one, with
  // one scale for both. 20000 x 4000 is scaled by 0.8192, and 3276.8 rounds to 3277. The 1 x
  // 100000 strip keeps a width of 1 instead of rounding to 0, and a zero side makes both sides 0.
  const Case cases[] = {{4096, 4096, 4096, 4096},
                        {10000, 10000, 4096, 4096},
                        {5000, 3000, 5000, 3000},
                        {20000, 4000, 16384, 3277},
                        {1, 100000, 1, 16384},
                        {0, 500, 0, 0},
                        {500, 0, 0, 0}};
  for (const Case& c : cases) {
    const std::uint64_t packed = bounded_preview_size(c.w, c.h);
    EXPECT_EQ(packed_preview_width(packed), c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(packed_preview_height(packed), c.out_h) << c.w << "x" << c.h;
  }
  // Width is in the low 32 bits and height in the high ones. The 7 has to be 64 bits wide before
  // the shift, as shifting a 32-bit value by 32 is undefined.
  EXPECT_EQ(pack_preview_size(3, 7), (std::uint64_t{7} << 32) | 3u);
}

TEST(InkColours, NamesAndFallbacks) {
  struct Case {
    const char* name;
    std::int32_t spot;
    InkPreviewColor color;
  };
  // A known colour name wins over the spot index: "Red" at index 0 is red, not that index's
  // orange. "White" names no preview colour here, so it falls back to the index: 2 gives blue,
  // while 12 and -1 are outside the fallback colours and give grey.
  const Case cases[] = {
      {"LC", 0, {115, 230, 255}},
      {"lt. magenta", 0, {255, 120, 220}},
      {"Spot Orange", 3, {255, 128, 0}},
      {"FL Green", 0, {0, 225, 35}},
      {"White", 12, {128, 128, 128}},
      {"Red", 0, {255, 35, 35}},
      {"Light Cyan", 0, {115, 230, 255}},
      {"White", 2, {25, 60, 255}},
      {"K", 0, {0, 0, 0}},
      {"", -1, {128, 128, 128}},
  };
  for (const Case& c : cases) {
    ryn::ImageChannel channel;
    channel.role = role::kSpot;
    channel.name = c.name;
    EXPECT_EQ(ink_channel_preview_color(channel, c.spot), c.color) << c.name;
  }
  // Case, spaces and punctuation go and digits stay, so spellings such as "Lt. Magenta" and "lt
  // magenta" share one key.
  EXPECT_EQ(ink_name_key("Lt. Magenta #2"), "ltmagenta2");
}

ryn::RasterSourceMetadata cmyk_metadata(bool white) {
  ryn::RasterSourceMetadata m;
  m.is_cmyk = 1;
  const std::uint8_t roles[] = {role::kCyan, role::kMagenta, role::kYellow, role::kBlack};
  // The last value is the position of the channel's sample in the pixel. Samples are ink amounts,
  // from 0 for none to 255 for full.
  for (std::uint8_t i = 0; i < 4; ++i) m.channels.push_back({roles[i], "", i});
  if (white) m.channels.push_back({role::kWhite, "White", 4});
  m.channel_count = white ? 5 : 4;
  return m;
}

TEST(PreviewPixel, CmykInks) {
  // The output starts with other values, so a byte that was not written would show.
  std::uint8_t out[4] = {1, 2, 3, 4};
  const std::uint8_t cyan[] = {255, 0, 0, 0};
  convert_source_pixel_to_preview(cmyk_metadata(false), cyan, out, 0);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 255, 255, 255}));

  // Five samples let the same pixel serve both layouts. Without a white channel no ink is opaque
  // white paper; with one, white decides the alpha.
  const std::uint8_t none[] = {0, 0, 0, 0, 0};
  convert_source_pixel_to_preview(cmyk_metadata(false), none, out, 0);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{255, 255, 255, 255}));
  convert_source_pixel_to_preview(cmyk_metadata(true), none, out, 0);
  EXPECT_EQ(out[3], 0) << "no ink and a white channel of 0 is transparent";
}

// A spot channel is drawn in its colour where the printer prints it (one of the first
// `printed_spots`); one it has no ink for is drawn as the film has it: white ink alone where no
// other ink is, the other inks' colour where they are.
TEST(PreviewPixel, SpotChannelsAreDrawnAsTheyPrint) {
  ryn::RasterSourceMetadata spot = cmyk_metadata(false);
  spot.channels.push_back({role::kSpot, "Orange", 4});
  spot.channels.push_back({role::kSpot, "Green", 5});
  spot.channel_count = 6;
  // Sample 4 is orange and sample 5 green. Orange at 128 is mixed with white: green is 255 - 127 *
  // 128 / 255, about 191, and blue is 255 - 128 = 127. With one printed spot, green at index 1 is
  // not printed and shows as white ink.
  const struct {
    const char* name;
    std::vector<std::uint8_t> pixel;
    std::size_t printed_spots;
    std::vector<int> shown;
  } cases[] = {
      {"orange at half strength, printed", {0, 0, 0, 0, 128, 0}, 1, {255, 191, 127, 255}},
      {"orange, not printed: white ink alone", {0, 0, 0, 0, 128, 0}, 0, {255, 255, 255, 255}},
      {"orange over cyan, not printed: the cyan", {255, 0, 0, 0, 255, 0}, 0, {0, 255, 255, 255}},
      {"green, the second spot, with one printed", {0, 0, 0, 0, 0, 255}, 1, {255, 255, 255, 255}},
      {"green with both printed", {0, 0, 0, 0, 0, 255}, 2, {0, 225, 35, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t out[4] = {};
    convert_source_pixel_to_preview(spot, c.pixel.data(), out, c.printed_spots);
    EXPECT_EQ(std::vector<int>(out, out + 4), c.shown);
  }
}

// The transparency of a CMYK picture (a Photoshop document's merged alpha) is the preview's: what
// it hides prints nothing.
TEST(PreviewPixel, ACmykPicturesAlphaIsItsPreviewsAlpha) {
  ryn::RasterSourceMetadata m = cmyk_metadata(false);
  m.channels.push_back({role::kAlpha, "Alpha", 4});
  m.channel_count = 5;
  m.has_alpha = 1;
  std::uint8_t out[4] = {};
  const std::uint8_t hidden[] = {255, 0, 0, 0, 0};
  convert_source_pixel_to_preview(m, hidden, out, 0);
  EXPECT_EQ(out[3], 0);
  // Alpha is passed on as it is and the colour is not multiplied by it: cyan stays 0, 255, 255 at
  // alpha 128.
  const std::uint8_t half[] = {255, 0, 0, 0, 128};
  convert_source_pixel_to_preview(m, half, out, 0);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 255, 255, 128}));
}

TEST(PreviewPixel, UnnamedSpotsTakeTheirFallbackByPosition) {
  // The same channel name as first and as second spot: the colour follows the spot index.
  std::uint8_t out[4] = {};
  for (const bool second : {false, true}) {
    ryn::RasterSourceMetadata m = cmyk_metadata(false);
    // Varnish is listed ahead of Ink A although its sample lies behind it, so the order of the
    // list, not the sample position, makes Ink A the second spot. Its own sample is 0 and adds no
    // colour.
    if (second) m.channels.push_back({role::kSpot, "Varnish", 5});
    m.channels.push_back({role::kSpot, "Ink A", 4});
    m.channel_count = 6;
    const std::uint8_t pixel[] = {0, 0, 0, 0, 255, 0};
    convert_source_pixel_to_preview(m, pixel, out, 2);
    const std::vector<int> expected =
        second ? std::vector<int>{0, 225, 35, 255} : std::vector<int>{255, 128, 0, 255};
    EXPECT_EQ(std::vector<int>(out, out + 4), expected) << "second spot: " << second;
  }
}

TEST(PreviewPixel, ColourSources) {
  ryn::RasterSourceMetadata two;
  two.channel_count = 2;
  two.channels = {{role::kNone, "", 0}, {role::kNone, "", 1}};
  // With two channels, the first fills red and blue and the second green. Without an alpha channel
  // the pixel is opaque.
  const std::uint8_t pixel[] = {40, 90};
  std::uint8_t out[4] = {};
  convert_source_pixel_to_preview(two, pixel, out, 0);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{40, 90, 40, 255}));

  ryn::RasterSourceMetadata rgba;
  rgba.channel_count = 4;
  rgba.has_alpha = 1;
  rgba.channels = {
      {role::kNone, "", 0}, {role::kNone, "", 1}, {role::kNone, "", 2}, {role::kAlpha, "", 3}};
  const std::uint8_t px[] = {1, 2, 3, 77};
  convert_source_pixel_to_preview(rgba, px, out, 0);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{1, 2, 3, 77}));

  // Metadata without channels leaves the output alone, so a caller has to give it a starting
  // value.
  std::uint8_t untouched[4] = {9, 9, 9, 9};
  convert_source_pixel_to_preview(ryn::RasterSourceMetadata{}, px, untouched, 0);
  EXPECT_EQ(untouched[0], 9);
}

ryn::qtui::PreviewSheet sheet(double width, double height) {
  ryn::qtui::PreviewSheet s;
  s.width_in = width;
  s.height_in = height;
  return s;
}

// Title and row id can be set before there are sheets. Until then publishing returns false and
// leaves the snapshot's title and shown flag as they were.
TEST(PreviewSheets, PublishOnlyWithSheets) {
  RuntimeViewState view;
  set_preview_title(view, "Nest 1");
  set_preview_row_id(view, "nest:4");
  EXPECT_EQ(view.preview_row_id, "nest:4");
  ryn::qtui::MainWindowSnapshot snapshot;
  snapshot.preview_title = "kept";
  EXPECT_FALSE(publish_preview_sheets(view, snapshot));
  EXPECT_EQ(snapshot.preview_title, "kept");
  EXPECT_FALSE(snapshot.preview_sheets_shown);

  view.preview_sheets = {sheet(22, 10), sheet(22, 12)};
  EXPECT_TRUE(publish_preview_sheets(view, snapshot));
  EXPECT_EQ(snapshot.preview_sheets.size(), 2u);
  EXPECT_EQ(snapshot.preview_title, "Nest 1");
  EXPECT_TRUE(snapshot.preview_sheets_shown);
}

TEST(PreviewSheets, SummaryText) {
  EXPECT_EQ(preview_sheets_summary_text({}, "in"), "");
  EXPECT_EQ(preview_sheets_summary_text({sheet(0, 10)}, "in"), "");
  EXPECT_EQ(preview_sheets_summary_text({sheet(22, 120.5)}, "in"), "22.000 x 120.500 in");
  // The summary takes the widest sheet, 22, and the sum of the heights, 40 + 40.25 + 40.25 =
  // 120.5. The count stands in front and is left out for a single sheet.
  EXPECT_EQ(preview_sheets_summary_text({sheet(22, 40), sheet(20, 40.25), sheet(22, 40.25)}, "in"),
            "3 sheets | 22.000 x 120.500 in");
  EXPECT_EQ(preview_sheets_summary_text({sheet(10, 20)}, "mm"), "254.0 x 508.0 mm");
}

}  // namespace
