#include "input/pdf/pdf_render_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/logger.h"
#include "input/decode/image_decode_service.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

using qelvo_test::error_of;
using qelvo_test::one_page_pdf;
using qelvo_test::write_text_file;

const std::string kTintFn = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>";

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

Pixel pixel_at(const ryn::PdfRenderResult& r, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p =
      r.pixels.data() + (static_cast<std::size_t>(y) * r.page.pixel_width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The spot-white plane is 255 exactly where the rendered page is opaque, 0 elsewhere, and the
// opaque area is the rectangle [x0, x1) x [y0, y1).
void expect_white_matches_render(const ryn::PdfRenderResult& r, std::uint32_t x0, std::uint32_t y0,
                                 std::uint32_t x1, std::uint32_t y1) {
  const std::uint32_t w = r.page.pixel_width;
  const std::uint32_t h = r.page.pixel_height;
  ASSERT_EQ(r.spot_white_coverage.size(), static_cast<std::size_t>(w) * h) << r.extraction_status;
  std::size_t mismatches = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
      const int white = r.spot_white_coverage[static_cast<std::size_t>(y) * w + x];
      const int alpha = pixel_at(r, x, y).a;
      if (white != (inside ? 255 : 0) || alpha != (inside ? 255 : 0)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

class PdfRenderServiceTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.file(name);
    write_text_file(path, bytes);
    return path;
  }
  ryn::PdfRenderService& service() { return ryn::pdf_render_service(); }
  qelvo_test::TempDir dir_;
};

// A 200 x 100 point page with a red rectangle at x 20..70, y 10..50 (top-left origin in pixels at
// 72 dpi: x 20..70, y 50..90).
std::string red_rect_pdf(const std::string& page_extra = "") {
  return one_page_pdf("[0 0 200 100]", "<< >>", "1 0 0 rg 20 10 50 40 re f", {}, page_extra);
}

std::string white_sep_pdf(const std::string& page_extra = "") {
  return one_page_pdf("[0 0 200 100]",
                      "<< /ColorSpace << /CS0 [/Separation /White /DeviceCMYK 5 0 R] >> >>",
                      "/CS0 cs 1 scn 20 10 50 40 re f", {kTintFn}, page_extra);
}

TEST_F(PdfRenderServiceTest, RequestChecksComeFirstAndAreNotRemembered) {
  const std::string good = write("good.pdf", red_rect_pdf());
  const std::string caps = write("CAPS.PDF", red_rect_pdf());
  const std::string offset100 = write("late.pdf", std::string(100, ' ') + red_rect_pdf());
  const std::string offset2000 = write("later.pdf", std::string(2000, ' ') + red_rect_pdf());
  const std::string text = write("text.pdf", "hello");
  const std::string bak = write("doc.pdf.bak", red_rect_pdf());
  const std::string huge = write("huge.pdf", "%PDF-1.4\n");
  std::filesystem::resize_file(huge, 536870913);  // sparse

  struct Case {
    std::string path;
    float dpi;
    std::string message;
  } cases[] = {
      {bak, 72, "PdfRenderer: expected a .pdf file: " + bak},
      {dir_.file("pdf"), 72, "PdfRenderer: expected a .pdf file: " + dir_.file("pdf")},
      {dir_.file("name."), 72, "PdfRenderer: expected a .pdf file: " + dir_.file("name.")},
      {good, 0, "PdfRenderer: dpi must be a positive finite value"},
      {good, -5, "PdfRenderer: dpi must be a positive finite value"},
      {good, std::numeric_limits<float>::quiet_NaN(),
       "PdfRenderer: dpi must be a positive finite value"},
      {good, std::numeric_limits<float>::infinity(),
       "PdfRenderer: dpi must be a positive finite value"},
      {huge, 72, "PdfRenderer: PDF file exceeds 512 MiB safety cap: " + huge},
      {text, 72,
       "PdfRenderer: file is not a valid PDF or is corrupted (missing %PDF header): " + text},
      {offset2000, 72,
       "PdfRenderer: file is not a valid PDF or is corrupted (missing %PDF header): " + offset2000},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {  // the same answer again: nothing remembered
      EXPECT_EQ(error_of([&] { service().probe(c.path, 0, c.dpi); }, ""), c.message);
      EXPECT_EQ(error_of([&] { service().render(c.path, 0, c.dpi); }, ""), c.message);
    }
  }
  EXPECT_EQ(error_of([&] { service().probe(caps, 0, 72); }, ""), "");
  EXPECT_EQ(error_of([&] { service().probe(offset100, 0, 72); }, ""), "");
}

TEST_F(PdfRenderServiceTest, StatusIsAvailable) {
  const ryn::PdfRenderStatus status = service().status();
  EXPECT_TRUE(status.available);
  EXPECT_TRUE(status.renderer_available);
  EXPECT_EQ(status.backend, "pdfium");
  EXPECT_EQ(status.backend_kind, 2);
  EXPECT_EQ(status.message, "PDF renderer: Poppler is available.");
}

TEST_F(PdfRenderServiceTest, SizesFollowTheRoundingRule) {
  struct Case {
    const char* media_box;
    const char* page_extra;
    float dpi;
    std::uint32_t width, height;
  } cases[] = {
      {"[0 0 200 100]", "", 72, 200, 100},
      {"[0 0 200 100]", "", 150, 417, 208},  // 416.67 and 208.33
      {"[0 0 0.4 100]", "", 72, 1, 100},     // rounds to 0, raised to 1
      {"[0 0 200 100]", "/Rotate 90", 72, 100, 200},
      {"[0 0 200 100]", "/CropBox [10 10 110 60]", 72, 100, 50},
      {"[0 0 200 100]", "/CropBox [150 50 300 120]", 72, 50, 50},  // within the media box
      // A crop box larger than the media box along an axis takes the media box's extent there.
      {"[0 0 200 100]", "/CropBox [150 50 400 400]", 72, 200, 100},
      {"[0 0 200 100]", "/CropBox [150 50 175 400]", 72, 25, 100},
      {"[0 0 612 792]", "", 300, 2550, 3300},
  };
  for (const auto& c : cases) {
    const std::string path =
        write("size.pdf", one_page_pdf(c.media_box, "<< >>", "", {}, c.page_extra));
    const ryn::PdfPageInfo info = service().probe(path, 0, c.dpi);
    EXPECT_EQ(info.pixel_width, c.width) << c.media_box << c.page_extra;
    EXPECT_EQ(info.pixel_height, c.height) << c.media_box << c.page_extra;
    EXPECT_EQ(info.page_count, 1);
    EXPECT_FLOAT_EQ(info.dpi_x, c.dpi);
    const ryn::PdfRenderResult r = service().render(path, 0, c.dpi);
    EXPECT_EQ(r.page.pixel_width, c.width);
    EXPECT_EQ(r.pixels.size(), static_cast<std::size_t>(c.width) * c.height * 4);
    EXPECT_TRUE(r.has_transparency);  // nothing painted
    EXPECT_EQ(pixel_at(r, 0, 0), (Pixel{0, 0, 0, 0}));
  }
}

TEST_F(PdfRenderServiceTest, StraightRgbaOnATransparentBackground) {
  const std::string path = write("red.pdf", red_rect_pdf());
  const ryn::PdfRenderResult r = service().render(path, 0, 72);
  EXPECT_EQ(pixel_at(r, 45, 70), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(r, 5, 5), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(pixel_at(r, 20, 50), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(r, 19, 50), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(pixel_at(r, 69, 89), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(r, 70, 89), (Pixel{0, 0, 0, 0}));
  EXPECT_TRUE(r.has_transparency);
  EXPECT_FALSE(r.spot_white_present);
  EXPECT_TRUE(r.extraction_attempted);
  EXPECT_EQ(r.extraction_status,
            "no spot-white candidate heuristic detected; extraction not needed");

  // Half-transparent green: the colour stays full strength (not premultiplied).
  const std::string half =
      write("half.pdf", one_page_pdf("[0 0 20 20]", "<< /ExtGState << /G0 << /ca 0.5 >> >> >>",
                                     "/G0 gs 0 1 0 rg 0 0 10 20 re f"));
  const ryn::PdfRenderResult h = service().render(half, 0, 72);
  const Pixel p = pixel_at(h, 5, 5);
  EXPECT_EQ(p.g, 255);
  EXPECT_EQ(p.r, 0);
  EXPECT_NEAR(p.a, 128, 1);
  EXPECT_EQ(pixel_at(h, 15, 5), (Pixel{0, 0, 0, 0}));

  // A page covered opaquely has no transparency.
  const std::string full =
      write("full.pdf", one_page_pdf("[0 0 20 20]", "<< >>", "0 0 1 rg 0 0 20 20 re f"));
  const ryn::PdfRenderResult f = service().render(full, 0, 72);
  EXPECT_FALSE(f.has_transparency);
  EXPECT_EQ(pixel_at(f, 19, 19), (Pixel{0, 0, 255, 255}));
}

std::string red_pixels(int count) {
  std::string rgb;
  for (int i = 0; i < count; ++i) rgb += std::string("\xFF\0\0", 3);
  return rgb;
}

TEST_F(PdfRenderServiceTest, SoftMaskedImageGivesAlphaAndProcessAlpha) {
  // A 4 x 2 red image whose soft mask is opaque on the left half and clear on the right.
  const std::string path =
      write("smask.pdf",
            one_page_pdf(
                "[0 0 40 20]", "<< /XObject << /Im0 5 0 R >> >>", "q 40 0 0 20 0 0 cm /Im0 Do Q",
                {qelvo_test::pdf_stream("/Type /XObject /Subtype /Image /Width 4 /Height 2 "
                                        "/BitsPerComponent 8 /ColorSpace /DeviceRGB /SMask 6 0 R",
                                        red_pixels(8)),
                 qelvo_test::pdf_stream("/Type /XObject /Subtype /Image /Width 4 /Height 2 "
                                        "/BitsPerComponent 8 /ColorSpace /DeviceGray",
                                        std::string("\xFF\xFF\0\0\xFF\xFF\0\0", 8))}));
  const ryn::PdfRenderResult r = service().render(path, 0, 72);
  EXPECT_EQ(pixel_at(r, 5, 10), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(r, 35, 10), (Pixel{0, 0, 0, 0}));
  ASSERT_EQ(r.process_alpha.size(), 800u);
  EXPECT_EQ(r.process_alpha[10 * 40 + 5], 255);
  EXPECT_EQ(r.process_alpha[10 * 40 + 35], 0);
  EXPECT_EQ(r.process_alpha_mask, std::vector<std::uint8_t>(800, 255));
}

// A page prints the annotations whose Print flag (4) is set, and no others, as a PDF viewer
// prints them (Ghostscript draws the page so too): a reviewer's stamp with no flags, a sticky
// note that may not zoom or turn (24) and a hidden one (2) stay off the film; one set to print
// but not to show (36) and one set to print (4) print. The preview shows the film. (The page
// was drawn by the screen's rules: flags 0 and 24 printed, 36 did not.)
TEST_F(PdfRenderServiceTest, APagePrintsTheAnnotationsWhosePrintFlagIsSet) {
  struct Annotation {
    const char* subtype;
    int flags;
    bool printed;
  };
  const Annotation annotations[] = {
      {"/Stamp", 0, false}, {"/Text", 24, false},  {"/Stamp", 36, true},
      {"/Square", 4, true}, {"/Square", 6, false},
  };
  // Each annotation's appearance fills its rectangle (points x 5 + 20 i .. 20 + 20 i, y 5 .. 35)
  // in red; the page's content a black bar at x 105 .. 115.
  std::vector<std::string> objects;
  std::string annots;
  const int count = static_cast<int>(std::size(annotations));
  for (int i = 0; i < count; ++i) {
    const int left = 5 + 20 * i;
    annots += std::to_string(5 + i) + " 0 R ";
    objects.push_back("<< /Type /Annot /Subtype " + std::string(annotations[i].subtype) + " /F " +
                      std::to_string(annotations[i].flags) + " /Rect [" + std::to_string(left) +
                      " 5 " + std::to_string(left + 15) + " 35] /AP << /N " +
                      std::to_string(5 + count + i) + " 0 R >> >>");
  }
  for (int i = 0; i < count; ++i) {
    objects.push_back(qelvo_test::pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 15 30]",
                                             "1 0 0 rg 0 0 15 30 re f"));
  }
  const std::string path =
      write("annots.pdf", one_page_pdf("[0 0 120 40]", "<< >>", "0 0 0 rg 105 5 10 30 re f",
                                       objects, "/Annots [" + annots + "]"));
  const auto expect_printed = [&](const ryn::PdfRenderResult& r, const std::string& use) {
    SCOPED_TRACE(use);
    ASSERT_EQ(r.page.pixel_width, 120u);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE("/F " + std::to_string(annotations[i].flags));
      EXPECT_EQ(pixel_at(r, 12 + 20 * i, 20),
                (annotations[i].printed ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 0, 0}));
    }
    EXPECT_EQ(pixel_at(r, 110, 20), (Pixel{0, 0, 0, 255}));
  };
  expect_printed(service().render(path, 0, 72), "print");
  ryn::PdfRenderRequest preview;
  preview.path = path;
  preview.dpi = 72;
  preview.use = ryn::PdfRenderUse::preview;
  expect_printed(service().render_page(preview), "preview");
  if (!qelvo_test::have_tool("gs")) return;
  const std::string png = dir_.file("annots.png");
  ASSERT_TRUE(qelvo_test::run_tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                    "-sDEVICE=pngalpha", "-r72", "-sOutputFile=" + png, path}));
  const ryn::RgbaImage peer = ryn::default_image_decode_service().decode(png);
  ASSERT_EQ(peer.width, 120u);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE("Ghostscript, /F " + std::to_string(annotations[i].flags));
    EXPECT_EQ(peer.pixels[(std::size_t{20} * 120 + 12 + 20 * i) * 4 + 3],
              annotations[i].printed ? 255 : 0);
  }
}

TEST_F(PdfRenderServiceTest, SpotWhiteAlignsWithTheRenderThroughCropAndRotation) {
  struct Case {
    const char* page_extra;
    std::uint32_t x0, y0, x1, y1;
  } cases[] = {
      {"", 20, 50, 70, 90},
      {"/CropBox [10 0 110 100]", 10, 50, 60, 90},
      {"/Rotate 90", 10, 20, 50, 70},
      {"/Rotate 180", 130, 10, 180, 50},
      {"/Rotate 270", 50, 130, 90, 180},
      {"/Rotate 90 /CropBox [10 5 150 95]", 5, 10, 45, 60},
      {"/CropBox [10 40 300 120]", 20, 50, 70, 60},
      {"/Rotate -90 /CropBox [15 -5 65 60]", 10, 0, 50, 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page_extra);
    const std::string path = write("white.pdf", white_sep_pdf(c.page_extra));
    const ryn::PdfRenderResult r = service().render(path, 0, 72);
    EXPECT_TRUE(r.page.spot_white_candidate);
    EXPECT_TRUE(r.spot_white_present);
    EXPECT_EQ(r.extraction_status, ryn::kPdfWhitePlateStatus);
    expect_white_matches_render(r, c.x0, c.y0, c.x1, c.y1);
  }
}

// /UserUnit gives the size of a unit of the page's space in 1/72 inch: a page whose box is 158.4
// x 216 units of 10 is 22 x 30 inches, measured and rendered at that size, its content (and its
// white spot plane) where its units put it. A page of 4,000 inches (28,800 units of 10: past the
// 200 inches of the largest box in points) is measured, read in bands and previewed as any long
// page is.
TEST_F(PdfRenderServiceTest, APageInUnitsOfItsOwnIsMeasuredAndRenderedAtItsSize) {
  const std::string poster = write(
      "units.pdf", one_page_pdf("[0 0 158.4 216]",
                                "<< /ColorSpace << /CS0 [/Separation /White /DeviceCMYK 5 0 R] >> >>",
                                "/CS0 cs 1 scn 0 0 79.2 108 re f", {kTintFn}, "/UserUnit 10"));
  const ryn::PdfPageInfo info = service().probe(poster, 0, 300);
  EXPECT_FLOAT_EQ(info.width_inches, 22.0f);
  EXPECT_FLOAT_EQ(info.height_inches, 30.0f);
  EXPECT_EQ(info.pixel_width, 6600u);
  EXPECT_EQ(info.pixel_height, 9000u);
  // At 10 dpi, 220 x 300 pixels: the square is the lower left quarter.
  const ryn::PdfRenderResult r = service().render(poster, 0, 10);
  ASSERT_EQ(r.page.pixel_width, 220u);
  ASSERT_EQ(r.page.pixel_height, 300u);
  expect_white_matches_render(r, 0, 150, 110, 300);

  // 22 x 4,000 inches, its last 10 inches blue.
  const std::string roll = write(
      "long.pdf", one_page_pdf("[0 0 158.4 28800]", "<< >>", "0 0 1 rg 0 0 158.4 72 re f", {},
                               "/UserUnit 10"));
  const ryn::PdfPageInfo long_info = service().probe(roll, 0, 300);
  EXPECT_FLOAT_EQ(long_info.width_inches, 22.0f);
  EXPECT_FLOAT_EQ(long_info.height_inches, 4000.0f);
  ASSERT_EQ(long_info.pixel_height, 1200000u);
  ryn::PdfRenderRequest band;
  band.path = roll;
  band.rows = 100;
  for (const std::uint32_t first : {0u, 1200000u - 3000 - 50, 1200000u - 100}) {
    band.first_row = first;
    const ryn::PdfRenderResult rows = service().render_page(band);
    ASSERT_EQ(rows.pixels.size(), 6600u * 100 * 4);
    const Pixel top = {rows.pixels[0], rows.pixels[1], rows.pixels[2], rows.pixels[3]};
    const std::size_t last = rows.pixels.size() - 4;
    const Pixel bottom = {rows.pixels[last], rows.pixels[last + 1], rows.pixels[last + 2],
                               rows.pixels[last + 3]};
    SCOPED_TRACE("rows from " + std::to_string(first));
    EXPECT_EQ(bottom, (first == 0 ? Pixel{0, 0, 0, 0} : Pixel{0, 0, 255, 255}));
    EXPECT_EQ(top, (first == 1200000u - 100 ? Pixel{0, 0, 255, 255} : Pixel{0, 0, 0, 0}));
  }
  ryn::PdfRenderRequest preview;
  preview.path = roll;
  preview.use = ryn::PdfRenderUse::preview;
  preview.dpi = ryn::pdf_preview_dpi(long_info, 300);
  const ryn::PdfRenderResult shown = service().render_page(preview);
  const std::uint32_t w = shown.page.pixel_width;
  const std::uint32_t h = shown.page.pixel_height;
  EXPECT_LE(std::uint64_t{w} * h, ryn::kPdfPreviewMaxPixels);
  EXPECT_NEAR(static_cast<double>(h) / w, 4000.0 / 22, 1.0);
  EXPECT_EQ(pixel_at(shown, w / 2, h - 1), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(pixel_at(shown, w / 2, h / 2), (Pixel{0, 0, 0, 0}));
}

// The page's inherited attributes are those of the page tree the renderer walks down, not of the
// object its /Parent names: a /Parent that points outside the tree, or round in a loop, must
// not move or stretch the white plane.
TEST_F(PdfRenderServiceTest, SpotWhiteFollowsThePageTreeNotTheParentEntry) {
  const std::string resources =
      "/Resources << /ColorSpace << /CS0 [/Separation /White /DeviceCMYK 5 0 R] >> >>";
  auto pdf = [&](const std::string& tree_attributes, const std::string& page_parent,
                 const std::string& decoy) {
    return qelvo_test::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 " + tree_attributes + " " + resources + " >>",
        "<< /Type /Page /Parent " + page_parent + " /Contents 4 0 R >>",
        qelvo_test::pdf_stream("", "/CS0 cs 1 scn 20 10 50 40 re f"),
        kTintFn,
        decoy,
    });
  };
  const std::string elsewhere = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 400 300] " +
                                resources + " >>";
  const std::string loop_back = "<< /Type /Pages /Parent 3 0 R /Kids [3 0 R] /Count 1 " +
                                std::string("/MediaBox [0 0 50 60] /CropBox [0 0 30 30] >>");
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t x0, y0, x1, y1;
  } cases[] = {
      {"parent outside the tree", pdf("/MediaBox [0 0 200 100]", "6 0 R", elsewhere), 20, 50,
       70, 90},
      {"parent outside the tree, crop and rotation",
       pdf("/MediaBox [0 0 200 100] /Rotate 90 /CropBox [10 5 150 95]", "6 0 R", elsewhere), 5,
       10, 45, 60},
      {"parent is the page itself", pdf("/MediaBox [0 0 200 100] /Rotate 180", "3 0 R", "<< >>"),
       130, 10, 180, 50},
      {"parent loop", pdf("/MediaBox [0 0 200 100] /Rotate 270", "6 0 R", loop_back), 50, 130, 90,
       180},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("tree" + std::to_string(index++) + ".pdf", c.bytes);
    const ryn::PdfRenderResult r = service().render(path, 0, 72);
    EXPECT_EQ(r.extraction_status, ryn::kPdfWhitePlateStatus);
    expect_white_matches_render(r, c.x0, c.y0, c.x1, c.y1);
  }
}

TEST_F(PdfRenderServiceTest, PageAndDocumentFailures) {
  const std::string two = write(
      "two.pdf", qelvo_test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] >>"}));
  EXPECT_EQ(service().probe(two, 1, 72).pixel_width, 20u);
  EXPECT_EQ(service().probe(two, 0, 72).page_count, 2);
  EXPECT_EQ(error_of([&] { service().render(two, 2, 72); }, ""),
            "PdfRenderer(Poppler): page index 2 is out of range for 2 page PDF: " + two);

  const std::string damaged = write("damaged.pdf", "%PDF-1.4\n" + std::string(3000, '#') + "\n%%EOF\n");
  const std::string message = error_of([&] { service().render(damaged, 0, 72); }, "");
  EXPECT_TRUE(starts_with(message, "PdfRenderer(Poppler): failed to load PDF '" + damaged + "': ") ||
              message == "PdfRenderer(Poppler): PDF has no pages: " + damaged)
      << message;
  // A file that ends before its end-of-file marker (a copy that did not finish) is said to be
  // cut short, whatever Poppler made of what it holds; the same PDF whole is read.
  const std::string whole = qelvo_test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"});
  const std::string cut = write("cut.pdf", whole.substr(0, whole.size() / 2));
  EXPECT_EQ(error_of([&] { service().probe(cut, 0, 72); }, ""),
            "PdfRenderer(Poppler): PDF file is cut short: it ends before its end-of-file marker "
            "(%%EOF): " + cut);
  EXPECT_EQ(service().probe(write("whole.pdf", whole), 0, 72).page_count, 1);

  const std::string empty = write("empty.pdf", "");
  EXPECT_EQ(error_of([&] { service().render(empty, 0, 72); }, ""),
            "PdfRenderer: file is not a valid PDF or is corrupted (missing %PDF header): " + empty);

  const std::string wide = write("wide.pdf", one_page_pdf("[0 0 1000000000 10]", "<< >>", ""));
  EXPECT_EQ(error_of([&] { service().probe(wide, 0, 1000); }, ""),
            "PdfRenderer(Poppler): requested PDF render width is too large; lower DPI or use a "
            "smaller page");
}

// The page count is the page tree's, not a linearization dictionary's /N (a 549-byte file
// claiming 19,999 pages holds one).
TEST_F(PdfRenderServiceTest, ThePageCountComesFromThePageTree) {
  const std::string page = "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 30 10] /Contents 5 0 R >>";
  const std::string content = qelvo_test::pdf_stream("", "0 0 30 10 re f");
  // Poppler reads the linearization dictionary only when its /L is the file's length: the
  // zero-padded number is written again with the length once it is known.
  std::string linearized =
      qelvo_test::build_pdf({"<< /Linearized 1 /L 0000000000 /H [0 0] /O 4 /E 0 /N 19999 /T 0 >>",
                             "<< /Type /Catalog /Pages 3 0 R >>",
                             "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", page, content},
                            2);
  const std::string length = std::to_string(linearized.size());
  linearized.replace(linearized.find("0000000000"), 10,
                     std::string(10 - length.size(), '0') + length);
  const std::string path = write("linearized.pdf", linearized);
  const ryn::PdfPageInfo info = service().probe(path, 0, 72);
  EXPECT_EQ(info.page_count, 1);
  EXPECT_EQ(info.pixel_width, 30u);
  EXPECT_EQ(service().render(path, 0, 72).pixels.size(), 30u * 10u * 4u);
  EXPECT_EQ(error_of([&] { service().probe(path, 1, 72); }, ""),
            "PdfRenderer(Poppler): page index 1 is out of range for 1 page PDF: " + path);
}

// Every page of a PDF has its own preview: the renders kept for the previews of a page are
// never handed to another page of the same file.
TEST_F(PdfRenderServiceTest, EachPageHasItsOwnPreview) {
  const std::string path = write(
      "pages.pdf",
      qelvo_test::build_pdf(
          {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 40 40] /Contents 5 0 R >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 40 40] /Contents 6 0 R >>",
           qelvo_test::pdf_stream("", "1 0 0 rg 0 0 40 40 re f"),
           qelvo_test::pdf_stream("", "0 0 1 rg 0 0 40 40 re f")}));
  const Pixel red{255, 0, 0, 255};
  const Pixel blue{0, 0, 255, 255};
  for (int round = 0; round < 2; ++round) {  // the second round is answered from the kept renders
    SCOPED_TRACE(round);
    for (const auto& [page, colour] : {std::pair{0u, red}, std::pair{1u, blue}}) {
      ryn::PdfRenderRequest request;
      request.path = path;
      request.page_index = page;
      request.dpi = 72;
      request.use = ryn::PdfRenderUse::preview;
      const ryn::PdfRenderResult preview = service().render_page(request);
      EXPECT_EQ(preview.page.page_index, page);
      EXPECT_EQ(pixel_at(preview, 20, 20), colour) << "page " << page + 1;
    }
  }
}

TEST_F(PdfRenderServiceTest, BufferCapAllowsExactlyOneGiBOfAWholePage) {
  // 16384 x 16384 RGBA pixels are exactly 1 GiB: one more row is refused for a whole-page render
  // (no render of the exact one: too heavy for a unit test). A count or measure of the page
  // (the probe) has no such cap: the RIP draws a page that large in bands.
  const std::string over = write("over.pdf", one_page_pdf("[0 0 16384 16385]", "<< >>", ""));
  const std::string cap =
      "PdfRenderer: requested PDF render exceeds 1 GiB RGBA buffer; lower DPI or render a smaller "
      "page";
  EXPECT_EQ(error_of([&] { service().render(over, 0, 72); }, ""), cap);
  EXPECT_EQ(error_of([&] { service().probe(over, 0, 72); }, ""), "");
  EXPECT_EQ(service().probe(over, 0, 300).pixel_height, 68271u);
  // The refusal is the resolution's, not the file's: the page renders at a lower one.
  const ryn::PdfRenderResult small = service().render(over, 0, 1);
  EXPECT_EQ(small.page.pixel_width, 228u);
  EXPECT_EQ(error_of([&] { service().render(over, 0, 72); }, ""), cap);
}

TEST_F(PdfRenderServiceTest, FailureMemoryAndLogging) {
  ryn::Logger& logger = ryn::Logger::instance();
  const ryn::LogLevel old_level = logger.min_level.load();
  logger.min_level = ryn::LogLevel::DEBUG;
  std::mutex lines_mutex;
  std::vector<std::string> lines;
  {
    ryn::ScopedLogSink sink(logger, [&](ryn::LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(lines_mutex);
      lines.push_back(line);
    });
    // A damaged file: remembered, refused for both operations, logged once.
    const std::string bad = write("bad.pdf", "%PDF-1.4\nthis is not a PDF body at all\n");
    const std::string first = error_of([&] { service().probe(bad, 0, 72); }, "");
    EXPECT_TRUE(starts_with(first, "PdfRenderer(Poppler): ")) << first;
    // Refused again with the first failure's reason, so every caller can say why.
    EXPECT_EQ(error_of([&] { service().probe(bad, 0, 72); }, ""),
              "PdfRenderer(Poppler): previous Poppler probe failed for '" + bad +
                  "'; no other PDF renderer is used: " + first);
    EXPECT_EQ(error_of([&] { service().render(bad, 0, 72); }, ""),
              "PdfRenderer(Poppler): previous Poppler render failed for '" + bad +
                  "'; no other PDF renderer is used: " + first);
    // Rewritten (new size): tried again, and now it renders.
    write("bad.pdf", red_rect_pdf());
    EXPECT_EQ(error_of([&] { service().render(bad, 0, 72); }, ""), "");

    // A missing file is not remembered: the next request reads again.
    const std::string missing = dir_.file("missing.pdf");
    const std::string read_error =
        "PdfRenderer(Poppler): failed to read PDF bytes or file exceeds 512 MiB cap: " + missing +
        ": No such file or directory";
    EXPECT_EQ(error_of([&] { service().render(missing, 0, 72); }, ""), read_error);
    EXPECT_EQ(error_of([&] { service().probe(missing, 0, 72); }, ""), read_error);

    const std::string good = write("logged.pdf", red_rect_pdf());
    service().render(good, 0, 72);
    service().render(good, 0, 72);
    service().probe(good, 0, 72);
  }
  logger.min_level = old_level;
  const auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (const auto& line : lines) n += line.find(needle) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("PdfRenderer: Poppler probe failed for '" + dir_.file("bad.pdf") +
                  "'; no other PDF renderer is used: "),
            1u);
  EXPECT_EQ(count("PdfRenderer: selected Poppler for render '" + dir_.file("logged.pdf")),
            1u);
  EXPECT_EQ(count("PdfRenderer: selected Poppler for probe '" + dir_.file("logged.pdf")),
            1u);
  EXPECT_EQ(count("failed for '" + dir_.file("missing.pdf")), 0u);
}

TEST_F(PdfRenderServiceTest, ConcurrentRequestsGiveTheSameResult) {
  const std::string path = write("shared.pdf", white_sep_pdf("/Rotate 90"));
  const ryn::PdfRenderResult expected = service().render(path, 0, 72);
  std::vector<std::thread> threads;
  std::atomic<int> differences{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        if (t % 2 == 0) {
          const ryn::PdfRenderResult r = service().render(path, 0, 72);
          differences +=
              r.pixels != expected.pixels || r.spot_white_coverage != expected.spot_white_coverage;
        } else {
          differences += service().probe(path, 0, 72).pixel_height != 200u;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(differences.load(), 0);
}

TEST(PdfRenderServiceUnavailable, ReportsAndRefuses) {
  ryn::UnavailablePdfRenderService unavailable("pdfium.dll was not found next to the executable");
  const auto status = unavailable.status();
  EXPECT_FALSE(status.available);
  EXPECT_EQ(status.message,
            "PDF renderer: Poppler is unavailable: pdfium.dll was not "
            "found next to the executable");
  qelvo_test::TempDir dir;
  const std::string path = dir.file("a.pdf");
  write_text_file(path, red_rect_pdf());
  EXPECT_EQ(error_of([&] { unavailable.render(path, 0, 72); }, ""),
            "PdfRenderer(Poppler): Poppler is required but unavailable for render '" + path +
                "': pdfium.dll was not found next to the executable");
  EXPECT_EQ(error_of([&] { unavailable.probe(path, 0, 72); }, ""),
            "PdfRenderer(Poppler): Poppler is required but unavailable for probe '" + path +
                "': pdfium.dll was not found next to the executable");
  EXPECT_EQ(error_of([&] { unavailable.probe(path, 0, 0); }, ""),
            "PdfRenderer: dpi must be a positive finite value");
}

TEST(PdfRenderServiceText, ErrorTextsAndWarning) {
  const char* texts[] = {"success",
                         "unknown error",
                         "file access error",
                         "file format error",
                         "password required or incorrect password",
                         "security error",
                         "page error"};
  for (long code = 0; code < 7; ++code) EXPECT_EQ(ryn::pdfium_error_text(code), texts[code]);
  EXPECT_EQ(ryn::pdfium_error_text(7), "error 7");
  EXPECT_EQ(ryn::pdf_spot_white_degraded_warning(""),
            "PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA: PDF spot-white/prepress extraction is "
            "unsupported or ambiguous for this file. Processing as flat raster PDF using rendered "
            "alpha. This is not PDF separation extraction. Status: unknown");
  // A lone spot taken as the white ink: why, and that it prints no colour of its own, in words
  // true of every name so taken (it said of "White 2" that its name did not say white).
  EXPECT_EQ(ryn::pdf_white_ink_spot_text("White 2"),
            "the spot colour \"White 2\" prints as the white ink, not in a colour of its own: it "
            "is the only spot colour of its page, and its name is one a white spot is given");
  EXPECT_EQ(ryn::pdf_pixels_for_points(0.4, 72, "width"), 1u);
  EXPECT_EQ(ryn::pdf_pixels_for_points(1.5, 72, "width"), 2u);  // half away from zero
  EXPECT_EQ(error_of([] { ryn::pdf_pixels_for_points(0, 72, "height"); }, ""),
            "PdfRenderer(Poppler): invalid PDF page height in points");
}

TEST(PdfFileKey, ChangesWithTheFileState) {
  qelvo_test::TempDir dir;
  const std::string path = dir.file("k.pdf");
  EXPECT_EQ(ryn::pdf_file_key(path), std::filesystem::weakly_canonical(path).string() + "|0|0");
  write_text_file(path, "abc");
  const std::string key = ryn::pdf_file_key(path);
  EXPECT_TRUE(starts_with(key, std::filesystem::weakly_canonical(path).string() + "|3|")) << key;
  write_text_file(path, "abcd");
  EXPECT_NE(ryn::pdf_file_key(path), key);
}

}  // namespace
