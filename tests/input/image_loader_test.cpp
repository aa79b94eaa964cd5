/*
 * Checks load_image and load_image_pdf through the LoadedImage they return, and
 * build_white_coverage and checked_size_multiply directly. Raster, TIFF and Photoshop cases load
 * files written into a temporary directory; PDF cases load a built document or take a fake
 * renderer whose result the test edits before the load. The expected kinds are 1 for TIFF, 2 for
 * raster, 3 for PDF and 4 for Photoshop. Failures are compared by the message error_of returns, in
 * full or by its fixed parts where the reason varies.
 */
#include "input/decode/image_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/logger.h"
#include "input/base/source_paths.h"
#include "input/codecs/png_codec.h"
#include "input/loader_test_files.h"
#include "input/pdf_fixture.h"
#include "input/png_fixture.h"
#include "input/tiff_fixture.h"

namespace ryn {
namespace {

using qelvo_test::error_of;
using qelvo_test::TempDir;

// Gives role, name and index of each entry in list order, so one string comparison covers all
// three and the order. The alpha entry of an RGBA image reads "6:Alpha@3 ", with a blank after the
// last entry as well.
std::string channels_text(const LoadedImage& image) {
  std::string out;
  for (const auto& ch : image.channels) {
    out += std::to_string(ch.role) + ":" + ch.name + "@" + std::to_string(ch.index) + " ";
  }
  return out;
}

// Picks one channel out of the interleaved pixels by stepping a whole pixel at a time. The channel
// must be below channel_count, and channel_count must not be zero or the loop would not advance.
std::vector<std::uint8_t> plane(const LoadedImage& image, std::size_t channel) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = channel; i < image.pixels.size(); i += image.channel_count) {
    out.push_back(image.pixels[i]);
  }
  return out;
}

// White is stored as ink in the opposite sense to coverage, so tests turn one into the other with
// this: 10 becomes 245.
std::vector<std::uint8_t> inverted(std::vector<std::uint8_t> v) {
  for (auto& b : v) b = static_cast<std::uint8_t>(255 - b);
  return v;
}

// Captures the lines the process logger writes while alive.
class LogCapture {
 public:
  // The level is lowered so that DEBUG lines reach the sink too. The sink holds this object's
  // address, so the object must stay where it is until it is destroyed.
  LogCapture() {
    saved_ = Logger::instance().min_level.load();
    Logger::instance().min_level = LogLevel::DEBUG;
    id_ = Logger::instance().add_sink([this](LogLevel level, const std::string& line) {
      lines.push_back({level, line});
    });
  }
  // The sink goes first, while `lines` still exists; then the level found at the start is put back
  // for the tests that follow.
  ~LogCapture() {
    Logger::instance().remove_sink(id_);
    Logger::instance().min_level = saved_;
  }
  // Matches the level exactly, so a text logged at another level does not count.
  int count_containing(LogLevel level, const std::string& text) const {
    int n = 0;
    for (const auto& l : lines) n += (l.first == level && l.second.find(text) != std::string::npos);
    return n;
  }
  std::vector<std::pair<LogLevel, std::string>> lines;

 private:
  LogLevel saved_;
  std::uint64_t id_ = 0;
};

TEST(ImageLoader, RasterBranch) {
  TempDir dir;
  const std::string png = dir.file("alpha.png");
  qelvo_test::write_pattern_png(png, 9, 7, true);
  // The 5 has no effect on a format with a single page: the result is still page 0 of 1.
  const LoadedImage img = load_image({png, 5});
  EXPECT_EQ(img.kind, 2);
  EXPECT_EQ(img.page_index, 0);
  EXPECT_EQ(img.page_count, 1);
  EXPECT_EQ(img.width, 9u);
  EXPECT_EQ(img.height, 7u);
  EXPECT_EQ(img.x_dpi, 96.0f);
  EXPECT_EQ(img.y_dpi, 96.0f);
  EXPECT_EQ(img.channel_count, 4);
  EXPECT_TRUE(img.is_rgb);
  EXPECT_FALSE(img.is_cmyk || img.is_grayscale);
  EXPECT_TRUE(img.has_alpha);
  EXPECT_EQ(channels_text(img), "255:Red@0 255:Green@1 255:Blue@2 6:Alpha@3 ");
  EXPECT_EQ(img.pixels, qelvo_test::pattern_rgba(9, 7, true));
  // With no White channel, the alpha plane serves as the coverage.
  EXPECT_EQ(img.white_coverage, plane(img, 3));
  EXPECT_EQ(img.path, png);
  EXPECT_EQ(img.absolute_path, absolute_source_path(png));
  EXPECT_EQ(img.file_name, "alpha.png");
  EXPECT_EQ(img.safe_name, "alpha.png");
  EXPECT_TRUE(img.warnings.empty());

  // Resolution from pHYs (both axes take the decoder's one value).
  qelvo_test::PngSpec spec;
  spec.width = 2;
  spec.height = 1;
  spec.rows = {{1, 2, 3, 4, 5, 6, 7, 8}};
  spec.before_idat = {qelvo_test::phys_chunk(11811, 5906, 1)};  // 300 x 150 dpi
  qelvo_test::write_file_bytes(dir.file("dpi.png"), qelvo_test::build_png(spec));
  const LoadedImage dpi = load_image({dir.file("dpi.png"), 0});
  // Pixels per metre are whole numbers, so 11811 x 0.0254 gives 299.9994 and not exactly 300.
  EXPECT_NEAR(dpi.x_dpi, 300.0f, 0.01f);
  EXPECT_EQ(dpi.y_dpi, dpi.x_dpi);

  // Placed here so that the checks above run even without the tool.
  if (!qelvo_test::have_tool("convert")) GTEST_SKIP() << "ImageMagick missing";
  const std::string jpg = dir.file("opaque.jpg");
  qelvo_test::write_pattern_png(dir.file("o.png"), 9, 7, false);
  ASSERT_TRUE(qelvo_test::magick({dir.file("o.png"), jpg}));
  const LoadedImage j = load_image({jpg, 0});
  EXPECT_EQ(j.channel_count, 4);
  // An opaque image keeps four bytes per pixel but lists only three channels, so channel_count and
  // channels.size() differ on purpose. Its coverage is full for all 9 x 7 = 63 pixels.
  EXPECT_EQ(j.channels.size(), 3u);
  EXPECT_FALSE(j.has_alpha);
  EXPECT_EQ(j.x_dpi, 96.0f);
  EXPECT_EQ(j.white_coverage, std::vector<std::uint8_t>(63, 255));
}

TEST(ImageLoader, TiffBranch) {
  TempDir dir;
  // CMYK + White + alpha: coverage is 255 - White; the alpha channel is ignored for it.
  qelvo_test::TiffSpec cmykw;
  // Photometric 5 takes four of the six samples for the process inks. The two extra samples
  // follow: 0 is of unspecified meaning and becomes White through its ink name, 2 is unassociated
  // alpha.
  cmykw.width = 5;
  cmykw.height = 3;
  cmykw.photometric = 5;
  cmykw.samples = 6;
  cmykw.extra_samples = {0, 2};
  // The length is given because the names are separated by zero bytes, at which a plain string
  // literal would end: 5 + 8 + 7 + 6 + 6 = 32.
  cmykw.ink_names = std::string("Cyan\0Magenta\0Yellow\0Black\0White\0", 32);
  // Five and not six, since alpha is no ink.
  cmykw.number_of_inks = 5;
  cmykw.x_resolution = 200;
  cmykw.resolution_unit = 2;
  qelvo_test::write_tiff(dir.file("cmykw.tif"), cmykw);
  const LoadedImage c = load_image({dir.file("cmykw.tif"), 0});
  EXPECT_EQ(c.kind, 1);
  EXPECT_EQ(c.channel_count, 6);
  EXPECT_TRUE(c.is_cmyk);
  EXPECT_FALSE(c.is_rgb);
  EXPECT_TRUE(c.has_alpha) << channels_text(c);
  EXPECT_EQ(c.x_dpi, 200.0f);
  EXPECT_EQ(c.y_dpi, 200.0f);  // only x stated
  // The White channel is looked up by its role, first match only, so the test does not fix its
  // position. The ASSERT below stops the test before -1 could be cast to a huge index.
  int white = -1;
  for (const auto& ch : c.channels) {
    if (ch.role == channel_role::kWhite && white < 0) white = ch.index;
  }
  ASSERT_GE(white, 0) << channels_text(c);
  EXPECT_EQ(c.pixels, qelvo_test::pattern_pixels(cmykw));
  EXPECT_EQ(c.white_coverage, inverted(plane(c, static_cast<std::size_t>(white))));

  // Grayscale with alpha widens to RGBA.
  qelvo_test::TiffSpec gray;
  // Photometric 1 is gray with black at zero; the second sample is alpha.
  gray.width = 4;
  gray.height = 3;
  gray.photometric = 1;
  gray.samples = 2;
  gray.extra_samples = {2};
  qelvo_test::write_tiff(dir.file("gray.tif"), gray);
  const LoadedImage g = load_image({dir.file("gray.tif"), 0});
  const auto raw = qelvo_test::pattern_pixels(gray);
  // Both flags are set: one tells what the file held, the other how the pixels are laid out now.
  EXPECT_TRUE(g.is_grayscale);
  EXPECT_TRUE(g.is_rgb);
  EXPECT_EQ(g.channel_count, 4);
  EXPECT_EQ(channels_text(g), "255:Red@0 255:Green@1 255:Blue@2 6:Alpha@3 ");
  // This spec leaves the resolution fields at their defaults, and 300 is expected here, not the 96
  // of the raster branch.
  EXPECT_EQ(g.x_dpi, 300.0f);
  EXPECT_EQ(g.y_dpi, 300.0f);
  // Twelve pixels of two stored bytes become four each: the gray value is repeated in red, green
  // and blue, and the stored alpha moves to the fourth byte.
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(g.pixels[i * 4], raw[i * 2]);
    EXPECT_EQ(g.pixels[i * 4 + 1], raw[i * 2]);
    EXPECT_EQ(g.pixels[i * 4 + 2], raw[i * 2]);
    EXPECT_EQ(g.pixels[i * 4 + 3], raw[i * 2 + 1]);
  }
  EXPECT_EQ(g.white_coverage, plane(g, 3));

  // Spot channels stored inverted are flipped; other channels stay as stored.
  qelvo_test::TiffSpec spot;
  // Four process inks and five extra samples make nine bytes per pixel. No ink names are given, so
  // the loader has to settle the roles without them.
  spot.width = 4;
  spot.height = 2;
  spot.photometric = 5;
  spot.samples = 9;
  spot.extra_samples = {0, 0, 0, 0, 0};
  qelvo_test::write_tiff(dir.file("spot.tif"), spot);
  const LoadedImage s = load_image({dir.file("spot.tif"), 0});
  const auto stored = qelvo_test::pattern_pixels(spot);
  // Must hold before the loop indexes both buffers with the same offsets.
  ASSERT_EQ(s.pixels.size(), stored.size());
  for (const auto& ch : s.channels) {
    for (std::size_t i = 0; i < 8; ++i) {
      // The role the loader reports decides the expectation: a stored 10 must come back as 245 in
      // a spot channel and as 10 in another.
      const std::uint8_t want = stored[i * 9 + ch.index];
      EXPECT_EQ(s.pixels[i * 9 + ch.index], ch.role == channel_role::kSpot ? 255 - want : want)
          << ch.name;
    }
  }
}

TEST(ImageLoader, TiffPhotoshopLayerBecomesRgba) {
  TempDir dir;
  qelvo_test::TiffSpec spec;
  spec.width = 6;
  spec.height = 4;
  // The tag carries a layer of its own, and the loaded pixels must be that layer's canvas, not the
  // samples stored in the TIFF's strips.
  spec.image_source_data = qelvo_test::photoshop_layer_tag();
  qelvo_test::write_tiff(dir.file("layer.tif"), spec);
  const LoadedImage img = load_image({dir.file("layer.tif"), 0});
  EXPECT_EQ(img.kind, 1);
  EXPECT_EQ(img.channel_count, 4);
  EXPECT_TRUE(img.is_rgb);
  EXPECT_FALSE(img.is_cmyk || img.is_grayscale);
  EXPECT_TRUE(img.has_alpha);
  EXPECT_EQ(channels_text(img), "255:Red@0 255:Green@1 255:Blue@2 6:Alpha@3 ");
  EXPECT_EQ(img.pixels, qelvo_test::photoshop_layer_canvas());
  EXPECT_EQ(img.white_coverage, plane(img, 3));
}

TEST(ImageLoader, PhotoshopBranch) {
  if (!qelvo_test::have_tool("convert")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  qelvo_test::write_pattern_png(dir.file("o.png"), 6, 4, false);
  const std::string psd = dir.file("a.psd");
  // ImageMagick decides how many channels the file gets, so the checks below tie the sizes to
  // channel_count instead of naming a number; only the 6 x 4 = 24 pixels are fixed.
  ASSERT_TRUE(qelvo_test::magick({dir.file("o.png"), "-colorspace", "CMYK", "-depth", "8", psd}));
  const LoadedImage p = load_image({psd, 0});
  EXPECT_EQ(p.kind, 4);
  EXPECT_TRUE(p.is_cmyk);
  EXPECT_FALSE(p.is_rgb);
  EXPECT_EQ(p.channel_count, p.channels.size());
  EXPECT_EQ(p.pixels.size(), 24u * p.channel_count);
  EXPECT_EQ(p.white_coverage.size(), 24u);
  EXPECT_GT(p.x_dpi, 0.0f);
}

// A PDF of several pages, the first painting a White spot: the page whose white is read from
// the spot, and a page that paints no spot colour at all, read without a word of a white that
// fell back to the page's coverage (the file's White spot made every page of it warn); a page
// that paints the White in a form has its white as well; a page of two spots either of which
// may be the white (Spot_1, Spot_2) takes neither and warns.
TEST(ImageLoader, APdfPageWarnsOfItsWhiteOnlyWhereItPaintsOne) {
  TempDir dir;
  // Object 8 is the tint function that turns the spot into process colours for display; it maps
  // full tint to solid black. Nothing but the name of the separation says that the ink is white.
  const std::string white = "/ColorSpace << /CS0 [/Separation /White /DeviceCMYK 8 0 R] >>";
  const std::string path = dir.file("pages.pdf");
  // The references count the strings of this list from 1: the fourth page is object 11 and its
  // content 12. An object put in the middle would shift the numbers after it, so new ones go at
  // the end.
  qelvo_test::write_text_file(
      path,
      qelvo_test::build_pdf(
          {"<< /Type /Catalog /Pages 2 0 R >>",
           "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 11 0 R] /Count 4 /MediaBox [0 0 20 10] >>",
           "<< /Type /Page /Parent 2 0 R /Resources << " + white + " >> /Contents 6 0 R >>",
           "<< /Type /Page /Parent 2 0 R /Resources << >> /Contents 7 0 R >>",
           "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Fm 9 0 R >> >> "
           "/Contents 10 0 R >>",
           qelvo_test::pdf_stream("", "/CS0 cs 1 scn 2 2 6 6 re f"),
           qelvo_test::pdf_stream("", "0 0 0 1 k 2 2 6 6 re f"),
           "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>",
           qelvo_test::pdf_stream(
               "/Type /XObject /Subtype /Form /BBox [0 0 20 10] /Resources << " + white + " >>",
               "/CS0 cs 1 scn 2 2 6 6 re f"),
           qelvo_test::pdf_stream("", "/Fm Do"),
           "<< /Type /Page /Parent 2 0 R /Resources << /ColorSpace << /S1 [/Separation /Spot_1 "
           "/DeviceCMYK 8 0 R] /S2 [/Separation /Spot_2 /DeviceCMYK 8 0 R] >> >> /Contents 12 0 R "
           ">>",
           qelvo_test::pdf_stream("", "/S1 cs 1 scn 2 2 6 6 re f /S2 cs 1 scn 12 2 6 6 re f")}));
  const std::string degraded = "PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA in '" + path + "'";
  // Indexes are zero-based, as load_image_pdf takes them. The second page has neither a spot white
  // nor a warning, which sets it apart from the fourth, where the choice between two spots fails.
  struct Page {
    std::uint32_t index;
    bool spot_white;
    bool warns;
  } pages[] = {{0, true, false}, {1, false, false}, {2, true, false}, {3, false, true}};
  for (const Page& page : pages) {
    SCOPED_TRACE("page " + std::to_string(page.index + 1));
    // A new capture for each page keeps one page's warning out of the next page's count.
    LogCapture log;
    const LoadedImage image = load_image_pdf(path, page.index);
    // A spot white adds a fifth byte to each RGBA pixel; without one the page stays at four.
    EXPECT_EQ(image.channel_count, page.spot_white ? 5 : 4);
    EXPECT_EQ(image.warnings.size(), page.warns ? 1u : 0u);
    EXPECT_EQ(log.count_containing(LogLevel::WARN, degraded), page.warns ? 1 : 0);
  }
}

TEST(ImageLoader, PdfBranch) {
  // The fake stands in for the renderer, so each part below sets `result` first and then loads.
  // The paths name no real file.
  qelvo_test::FakePdfRenderService pdf;
  const std::uint32_t w = 6, h = 4;
  const std::size_t n = w * h;

  // Spot white extracted: five bytes per pixel, coverage moved in, one DEBUG line.
  pdf.result = qelvo_test::pattern_pdf_page(w, h);
  pdf.result.page.spot_white_candidate = true;
  pdf.result.extraction_status = "";
  // The values run from 0 to 230 over the 24 pixels, so they fit a byte and each is different; a
  // shifted or swapped pixel would show.
  for (std::size_t i = 0; i < n; ++i) pdf.result.spot_white_coverage.push_back(i * 10);
  {
    LogCapture log;
    const LoadedImage img = load_image_pdf("/d/a.pdf", 1, pdf);
    EXPECT_EQ(img.kind, 3);
    EXPECT_EQ(img.page_index, 1);
    EXPECT_EQ(img.page_count, 3);
    EXPECT_EQ(img.channel_count, 5);
    EXPECT_TRUE(img.has_alpha);
    EXPECT_EQ(channels_text(img), "255:Red@0 255:Green@1 255:Blue@2 6:Alpha@3 4:White@4 ");
    // The coverage is taken over as it is, while the White channel in the pixels holds its
    // inverse: 10 in the one is 245 in the other. The alpha byte before it still comes from the
    // rendered page.
    EXPECT_EQ(img.white_coverage, pdf.result.spot_white_coverage);
    EXPECT_EQ(plane(img, 4), inverted(pdf.result.spot_white_coverage));
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(img.pixels[i * 5 + 3], pdf.result.pixels[i * 4 + 3]);
    }
    EXPECT_TRUE(img.warnings.empty());
    // The status was left empty above, so the text after "Status:" is the loader's own wording for
    // a successful extraction.
    EXPECT_EQ(log.count_containing(LogLevel::DEBUG,
                                   "ImageLoader(PDF): extracted spot-white mask from '/d/a.pdf' "
                                   "and mapped it to explicit white coverage. Status: extracted "
                                   "spot-white mask."),
              1);
  }

  // Candidate without extraction and without status: one warning and one WARN line.
  pdf.result = qelvo_test::pattern_pdf_page(w, h);
  // The page is flagged as a candidate but has no coverage buffer, which is the case that falls
  // back to the rendered alpha.
  pdf.result.page.spot_white_candidate = true;
  {
    LogCapture log;
    const LoadedImage img = load_image_pdf("/d/a.pdf", 0, pdf);
    EXPECT_EQ(img.channel_count, 4);
    ASSERT_EQ(img.warnings.size(), 1u);
    EXPECT_EQ(img.warnings[0], pdf_spot_white_degraded_warning(""));
    // An empty status is reported as "unknown", both in the warning kept with the image and in the
    // log line.
    EXPECT_NE(img.warnings[0].find("Status: unknown"), std::string::npos);
    EXPECT_EQ(log.count_containing(
                  LogLevel::WARN,
                  "ImageLoader(PDF): possible spot-white separation detected; "
                  "PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA in '/d/a.pdf'. Best-effort PDF spot "
                  "parser did not extract a supported spot mask; status: unknown. Processing as "
                  "flat raster PDF using rendered alpha; this is not PDF separation extraction."),
              1);
    EXPECT_EQ(img.white_coverage, plane(img, 3));
  }
  // The candidate flag is still set here; a status saying that the scan found no candidate is
  // enough to suppress the warning.
  pdf.result.extraction_status = "scan: no spot-white candidate in page";
  EXPECT_TRUE(load_image_pdf("/d/a.pdf", 0, pdf).warnings.empty());

  // Opaque page whose process alpha mask selects nothing keeps the rendered alpha.
  pdf.result = qelvo_test::pattern_pdf_page(w, h);
  // Zero stands for a value the renderer did not give: the loader must then report one page and
  // 300 dpi.
  pdf.result.page.page_count = 0;
  pdf.result.page.dpi_x = 0;
  pdf.result.page.dpi_y = 0;
  for (std::size_t i = 0; i < n; ++i) pdf.result.pixels[i * 4 + 3] = 255;
  pdf.result.has_transparency = false;
  // The process alpha differs from the rendered 255 at every pixel, but the mask is zero
  // throughout, so none of it may reach the image.
  pdf.result.process_alpha.assign(n, 7);
  pdf.result.process_alpha_mask.assign(n, 0);
  LoadedImage opaque = load_image_pdf("/d/a.pdf", 0, pdf);
  EXPECT_FALSE(opaque.has_alpha);
  EXPECT_EQ(opaque.page_count, 1);
  EXPECT_EQ(opaque.x_dpi, 300.0f);
  EXPECT_EQ(channels_text(opaque), "255:Red@0 255:Green@1 255:Blue@2 ");
  EXPECT_EQ(opaque.white_coverage, std::vector<std::uint8_t>(n, 255));
  // ... and where the mask selects a pixel, the process alpha replaces the rendered one.
  pdf.result.process_alpha_mask[5] = 1;
  // The renderer still claims no transparency, yet has_alpha must be true, because the replaced
  // pixel is no longer opaque. Pixel 4, which the mask leaves out, keeps its 255.
  LoadedImage masked = load_image_pdf("/d/a.pdf", 0, pdf);
  EXPECT_TRUE(masked.has_alpha);
  EXPECT_EQ(masked.pixels[5 * 4 + 3], 7);
  EXPECT_EQ(masked.white_coverage[5], 7);
  EXPECT_EQ(masked.white_coverage[4], 255);
}

TEST(ImageLoader, PdfRendererOutputMismatches) {
  qelvo_test::FakePdfRenderService pdf;
  // Each case damages one field of a sound page and names the exact message expected. For 6 x 4
  // pixels the right sizes are 96 bytes of RGBA and 24 for each coverage buffer, so 95, 5, 25 and
  // 23 are wrong, on either side.
  struct Case {
    const char* what;
    std::function<void(PdfRenderResult&)> damage;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty", [](PdfRenderResult& r) { r.page.pixel_height = 0; },
       "ImageLoader(PDF): renderer produced empty raster geometry"},
      {"rgba", [](PdfRenderResult& r) { r.pixels.pop_back(); },
       "ImageLoader(PDF): renderer RGBA buffer size mismatch"},
      {"alpha", [](PdfRenderResult& r) { r.process_alpha.assign(5, 0); },
       "ImageLoader(PDF): renderer process alpha coverage size mismatch"},
      {"mask", [](PdfRenderResult& r) { r.process_alpha_mask.assign(25, 0); },
       "ImageLoader(PDF): renderer process alpha coverage mask size mismatch"},
      {"spot", [](PdfRenderResult& r) { r.spot_white_coverage.assign(23, 0); },
       "ImageLoader(PDF): renderer spot white coverage size mismatch"},
      {"huge", [](PdfRenderResult& r) { r.page.pixel_width = r.page.pixel_height = 0xFFFFFFFFu; },
       "ImageLoader: PDF RGBA buffer size overflow"},
  };
  // The page is built anew for every case, or the damage of an earlier one would be reported
  // first. In the last case the two sides still multiply within 64 bits; the factor of four bytes
  // per pixel overflows, and that must be found before any buffer is compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pdf.result = qelvo_test::pattern_pdf_page(6, 4);
    c.damage(pdf.result);
    EXPECT_EQ(error_of([&] { load_image_pdf("/d/a.pdf", 0, pdf); }), c.message);
  }
  // Render failures are wrapped with the path; without a renderer the same prefix applies.
  const std::string message = error_of([] { load_image({"/none/x.pdf", 2}); });
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  // What follows it depends on the renderer and the system and is left open.
  EXPECT_EQ(message.rfind("ImageLoader: failed to rasterize PDF '/none/x.pdf': ", 0), 0u)
      << message;
}

TEST(ImageLoader, WhiteCoverageRules) {
  // An image with nothing set is not an error and yields an empty coverage.
  LoadedImage empty;
  EXPECT_TRUE(build_white_coverage(empty).empty());
  const std::string geometry = "ImageLoader: inconsistent LoadedImage geometry for white coverage";
  // A width without a height, and below it pixels without any dimensions, are neither empty nor
  // complete, so both are refused.
  LoadedImage wide;
  wide.width = 10;
  wide.channel_count = 4;
  EXPECT_EQ(error_of([&] { build_white_coverage(wide); }), geometry);
  LoadedImage stray;
  stray.pixels = {1};
  EXPECT_EQ(error_of([&] { build_white_coverage(stray); }), geometry);

  LoadedImage img;
  img.width = 2;
  img.height = 1;
  img.channel_count = 3;
  img.pixels = {1, 2, 3, 4, 5, 6};
  // With neither White nor alpha listed, every pixel counts as fully covered.
  EXPECT_EQ(build_white_coverage(img), (std::vector<std::uint8_t>{255, 255}));
  // Alpha comes first in the list, yet White wins. Channel 2 holds 3 and 6, which give 252 and
  // 249; the second White, at index 0, would have given 254 and 251.
  img.channels = {{channel_role::kAlpha, "A", 1},
                  {channel_role::kWhite, "W", 2},
                  {channel_role::kWhite, "W2", 0}};
  EXPECT_EQ(build_white_coverage(img), (std::vector<std::uint8_t>{252, 249}));  // first White
  // Alpha is used without inversion: channel 1 holds 2 and 5.
  img.channels = {{channel_role::kAlpha, "A", 1}};
  EXPECT_EQ(build_white_coverage(img), (std::vector<std::uint8_t>{2, 5}));
  // Three channels allow the indexes 0 to 2, so 3 would read into the next pixel.
  img.channels = {{channel_role::kAlpha, "A", 3}};
  EXPECT_EQ(error_of([&] { build_white_coverage(img); }),
            "ImageLoader: channel map index out of range for white coverage");
  // Clearing the list removes the bad index, so that the missing byte, 5 where 2 x 1 x 3 = 6 are
  // needed, is what gets reported.
  img.channels.clear();
  img.pixels.pop_back();
  EXPECT_EQ(error_of([&] { build_white_coverage(img); }),
            "ImageLoader: interleaved pixel buffer size mismatch for white coverage");
  // The product of these three passes 64 bits. The buffer has the wrong size as well, so the
  // message also shows that the overflow is checked first.
  img.width = 0xFFFFFFFFu;
  img.height = 0xFFFFFFFFu;
  img.channel_count = 0xFFFF;
  EXPECT_EQ(error_of([&] { build_white_coverage(img); }),
            "ImageLoader: white coverage pixel buffer size overflow");
  // 2^40 times 2^30 is 2^70 and does not fit; 2^62 below does and must come back exact.
  EXPECT_EQ(error_of([] { checked_size_multiply(1ull << 40, 1ull << 30, "test"); }),
            "ImageLoader: test size overflow");
  EXPECT_EQ(checked_size_multiply(1ull << 31, 1ull << 31, "test"), 1ull << 62);
}

TEST(ImageLoader, HostileAndUnsupportedFiles) {
  TempDir dir;
  // Neither file is ever created, so the message shows that the extension is judged before
  // anything is opened.
  EXPECT_EQ(error_of([&] {
              load_image({dir.file("a.gif"), 0});
            }),
            "ImageLoader: unsupported image extension: " + dir.file("a.gif"));
  EXPECT_EQ(error_of([&] {
              load_image({dir.file("noext"), 0});
            }),
            "ImageLoader: unsupported image extension: " + dir.file("noext"));

  // Twelve bytes that match none of the formats' signatures, written under each extension in turn.
  // The extension picks the loader, and its wrapper must put the path into the message.
  const std::vector<std::uint8_t> junk = {'j', 'u', 'n', 'k', 0, 1, 2, 3, 4, 5, 6, 7};
  struct Case {
    const char* name;
    const char* prefix;
  };
  const Case cases[] = {
      {"x.png", "ImageLoader: failed to load raster image '"},
      {"x.jpg", "ImageLoader: failed to load raster image '"},
      {"x.webp", "ImageLoader: failed to load raster image '"},
      {"x.bmp", "ImageLoader: failed to load raster image '"},
      {"x.tif", "ImageLoader: failed to load TIFF '"},
      {"x.psd", "ImageLoader: failed to load Photoshop file '"},
      {"x.psb", "ImageLoader: failed to load Photoshop file '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    qelvo_test::write_file_bytes(path, junk);
    const std::string message = error_of([&] { load_image({path, 0}); });
    // Only the wrapper's part is compared; the decoder's own reason comes after it.
    EXPECT_EQ(message.rfind(std::string(c.prefix) + path + "': ", 0), 0u) << message;
  }

  // A PNG cut inside its image data.
  qelvo_test::write_pattern_png(dir.file("cut.png"), 40, 40, true);
  auto bytes = qelvo_test::read_file_bytes(dir.file("cut.png"));
  // Half the file keeps the signature and the header intact, so decoding starts and then runs out
  // of data.
  bytes.resize(bytes.size() / 2);
  qelvo_test::write_file_bytes(dir.file("cut.png"), bytes);
  const std::string cut = error_of([&] { load_image({dir.file("cut.png"), 0}); });
  EXPECT_EQ(
      cut.rfind("ImageLoader: failed to load raster image '" + dir.file("cut.png") + "': ", 0), 0u)
      << cut;
}

// A file that cannot be opened or read is reported with the system's reason, whatever the format.
TEST(ImageLoader, OpenAndReadFailuresNameTheSystemsReason) {
  TempDir dir;
  for (const char* name : {"a.png", "a.jpg", "a.webp", "a.bmp", "a.tif", "a.psd", "a.psb",
                           "a.pdf"}) {
    SCOPED_TRACE(name);
    const std::string missing = dir.file(std::string("missing-") + name);
    const std::string loop = dir.file(std::string("loop-") + name);
    // A link that points to itself cannot be resolved, which gives an open failure other than a
    // missing file, without needing special permissions.
    std::filesystem::create_symlink(loop, loop);
    const std::string gone = error_of([&] { load_image({missing, 0}); });
    EXPECT_EQ(gone.rfind("ImageLoader: failed to ", 0), 0u) << gone;
    EXPECT_NE(gone.find(missing), std::string::npos) << gone;
    // 27 is the length of the expected ending, colon and blank included, so the system's reason
    // must be the last thing in the message. The 35 further down is counted the same way.
    EXPECT_EQ(gone.substr(gone.size() - 27), ": No such file or directory") << gone;
    const std::string looped = error_of([&] { load_image({loop, 0}); });
    EXPECT_NE(looped.find(loop), std::string::npos) << looped;
    EXPECT_EQ(looped.substr(looped.size() - 35), ": Too many levels of symbolic links") << looped;
  }
  // A read that fails after the open: /proc/self/mem opens as a regular file, and reading its
  // first page fails with EIO.
  EXPECT_EQ(error_of([] { decode_png_rgba("/proc/self/mem"); }),
            "libpng decode failed: libpng reported an error (PNG stream read failed: "
            "Input/output error): /proc/self/mem");
}

}  // namespace
}  // namespace ryn
