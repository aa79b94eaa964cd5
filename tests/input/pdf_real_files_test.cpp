// PDF files made at test time by real producers (Ghostscript, qpdf, ImageMagick) through the
// render service, the spot-white extractor and the image loader. Each case skips when its tool
// is missing.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/loaded_image.h"
#include "input/decode/image_loader.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf/pdf_spot_white.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

using qelvo_test::have_tool;
using qelvo_test::error_of;
using qelvo_test::run_tool;

// A 200 x 100 point page with one rectangle at x 20..70, y 10..50 filled in colour_setup.
std::string postscript(const std::string& colour_setup, const char* page = "[200 100]",
                       const char* rect = "20 10 50 40") {
  // colour_setup is pasted right before the rectangle, so it may paint something of its own first;
  // whatever colour it leaves set fills rect. PostScript measures y from the bottom edge, the
  // rendered rows from the top.
  return "%!PS\n<< /PageSize " + std::string(page) + " >> setpagedevice\n" + colour_setup + "\n" +
         rect + " rectfill\nshowpage\n";
}

// The procedure ends in 0 0 0 0, so full tint shows no ink at all in the CMYK alternate: the plate
// can be told by its colorant name, not by its process colour.
const char* kWhiteSeparation =
    "[/Separation /White /DeviceCMYK {dup 0 0 0 4 -1 roll pop pop 0 0 0 0}] setcolorspace 1 "
    "setcolor";
// Two tints are set, 0 for Cyan and 1 for White. The procedure pops both and gives four zeros, so
// this case too has no visible process colour.
const char* kWhiteDeviceN =
    "[/DeviceN [/Cyan /White] /DeviceCMYK {pop pop 0 0 0 0}] setcolorspace 0 1 setcolor";

// GoogleTest builds a new fixture for each test, so file names need to differ only within one
// test. Both PDF helpers answer with a path, or "" when they made no file.
class PdfRealFiles : public ::testing::Test {
 protected:
  // Ghostscript's PDF of a PostScript program; empty when Ghostscript is missing.
  std::string ghostscript_pdf(const std::string& name, const std::string& program) {
    if (!have_tool("gs")) return "";
    const std::string ps = dir_.file(name + ".ps");
    const std::string pdf = dir_.file(name + ".pdf");
    qelvo_test::write_text_file(ps, program);
    // A failed run gives "" just as a missing tool does, so the callers' skip covers both. Without
    // -dNOPAUSE and -dBATCH the program would wait for input after the page and at the end.
    if (!run_tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                   "-sOutputFile=" + pdf, ps})) {
      return "";
    }
    return pdf;
  }
  // The options go before the two file names. The tests look for qpdf before calling this, so ""
  // there means that the run itself failed, which they assert against instead of skipping.
  std::string qpdf(const std::string& in, const std::string& name,
                   const std::vector<std::string>& options) {
    if (!have_tool("qpdf")) return "";
    const std::string out = dir_.file(name + ".pdf");
    std::vector<std::string> argv = {"qpdf"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(in);
    argv.push_back(out);
    return run_tool(argv) ? out : "";
  }
  ryn::PdfRenderService& service() { return ryn::pdf_render_service(); }
  qelvo_test::TempDir dir_;
};

// Bounds are pixels from the top left, with x1 and y1 just outside the rectangle. Every pixel is
// compared, but mismatches are only counted, so a wrong page gives two failures and not thousands.
void expect_rectangle(const ryn::PdfRenderResult& r, std::uint32_t x0, std::uint32_t y0,
                      std::uint32_t x1, std::uint32_t y1) {
  const std::uint32_t w = r.page.pixel_width;
  const std::uint32_t h = r.page.pixel_height;
  // This stops the loops from indexing a coverage plane that is empty or of another size. A failed
  // ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(r.spot_white_coverage.size(), static_cast<std::size_t>(w) * h) << r.extraction_status;
  std::size_t white_mismatch = 0;
  std::size_t alpha_mismatch = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      white_mismatch += r.spot_white_coverage[i] != (inside ? 255 : 0);
      // Alpha is the fourth byte of a pixel. It must be 255 under the white ink although that ink
      // has no process colour.
      alpha_mismatch += r.pixels[i * 4 + 3] != (inside ? 255 : 0);
    }
  }
  EXPECT_EQ(white_mismatch, 0u);
  EXPECT_EQ(alpha_mismatch, 0u);
}

TEST_F(PdfRealFiles, GhostscriptWhiteSeparationAndDeviceN) {
  for (const char* setup : {kWhiteSeparation, kWhiteDeviceN}) {
    SCOPED_TRACE(setup);
    // Both passes use the name "white", so the second replaces the file the first one rendered,
    // and the service must then give the new page at the same path.
    const std::string pdf = ghostscript_pdf("white", postscript(setup));
    if (pdf.empty()) GTEST_SKIP() << "Ghostscript is not available";
    const ryn::PdfRenderResult r = service().render(pdf, 0, 72);
    EXPECT_EQ(r.page.pixel_width, 200u);
    EXPECT_EQ(r.page.pixel_height, 100u);
    EXPECT_TRUE(r.page.spot_white_candidate);
    EXPECT_TRUE(r.spot_white_present);
    EXPECT_EQ(r.extraction_status, ryn::kPdfWhitePlateStatus);
    // At 72 dpi a point is a pixel. Points y 10..50 from the bottom of a 100-point page are rows
    // 100 - 50 = 50 to 100 - 10 = 90.
    expect_rectangle(r, 20, 50, 70, 90);
  }
}

TEST_F(PdfRealFiles, GhostscriptTwoNonWhiteSeparationsAreAmbiguous) {
  // The setup fills a 10 x 10 square in Spot_1 and then selects Gold, which the helper's own
  // rectangle is filled with, so both inks are really used on the page. Each tint becomes black: 1
  // gives 0 0 0 1.
  const std::string pdf = ghostscript_pdf(
      "spots", postscript("[/Separation /Spot_1 /DeviceCMYK {0 0 0 4 -1 roll}] setcolorspace 1 "
                          "setcolor 0 0 10 10 rectfill [/Separation /Gold /DeviceCMYK {0 0 0 4 -1 "
                          "roll}] setcolorspace 1 setcolor"));
  if (pdf.empty()) GTEST_SKIP() << "Ghostscript is not available";
  const ryn::PdfRenderResult r = service().render(pdf, 0, 72);
  EXPECT_FALSE(r.spot_white_present);
  EXPECT_EQ(r.extraction_status, "no supported spot-white content found by best-effort parser");
}

TEST_F(PdfRealFiles, QpdfVariants) {
  const std::string pdf = ghostscript_pdf("base", postscript(kWhiteSeparation));
  if (pdf.empty()) GTEST_SKIP() << "Ghostscript is not available";
  if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf is not available";
  // The pixels of this render are the reference for every readable variant below.
  const ryn::PdfRenderResult base = service().render(pdf, 0, 72);

  // The white ink is the renderer's, however the file is written: uncompressed with a classic
  // cross-reference table, in object streams with a cross-reference stream, and (below)
  // encrypted with an owner password.
  const std::string qdf = qpdf(pdf, "qdf", {"--qdf", "--object-streams=disable"});
  ASSERT_FALSE(qdf.empty());
  const ryn::PdfRenderResult plain = service().render(qdf, 0, 72);
  EXPECT_EQ(plain.pixels, base.pixels);
  expect_rectangle(plain, 20, 50, 70, 90);
  const std::string packed = qpdf(pdf, "objstm", {"--object-streams=generate"});
  ASSERT_FALSE(packed.empty());
  const ryn::PdfRenderResult streams = service().render(packed, 0, 72);
  EXPECT_EQ(streams.pixels, base.pixels);
  expect_rectangle(streams, 20, 50, 70, 90);

  // A user password: the renderer refuses with the password text.
  const std::string locked = qpdf(pdf, "locked", {"--encrypt", "user", "owner", "256", "--"});
  ASSERT_FALSE(locked.empty());
  const std::string password_text = "PdfRenderer(Poppler): failed to load PDF '" + locked +
                                    "': password required or incorrect password";
  // The render has to come before the probe: the text expected from the probe speaks of an earlier
  // failure and ends with this same message.
  EXPECT_EQ(error_of([&] { service().render(locked, 0, 72); }, ""), password_text);
  EXPECT_EQ(error_of([&] { service().probe(locked, 0, 72); }, ""),
            "PdfRenderer(Poppler): previous Poppler probe failed for '" + locked +
                "'; no other PDF renderer is used: " + password_text);

  // Only an owner password: renders, its white too.
  const std::string owner = qpdf(pdf, "owner", {"--encrypt", "", "owner", "256", "--"});
  // With an empty user password the file is encrypted but opens without being asked for one.
  ASSERT_FALSE(owner.empty());
  const ryn::PdfRenderResult open = service().render(owner, 0, 72);
  EXPECT_EQ(open.pixels, base.pixels);
  expect_rectangle(open, 20, 50, 70, 90);
}

TEST_F(PdfRealFiles, TruncatedAndDamagedFilesNeverCrash) {
  const std::string pdf = ghostscript_pdf("whole", postscript(kWhiteSeparation));
  if (pdf.empty()) GTEST_SKIP() << "Ghostscript is not available";
  const auto bytes = qelvo_test::read_file_bytes(pdf);
  const std::string text(bytes.begin(), bytes.end());
  int index = 0;
  // Each size is used twice: as the length kept, and, halved, as the offset of the damage. For 20
  // that is a 20-byte file, then a full-length one with bytes 10 to 73 changed.
  for (const std::size_t keep :
       {text.size() * 3 / 4, text.size() / 2, text.size() / 4, std::size_t{400}, std::size_t{20}}) {
    for (const bool flip : {false, true}) {
      std::string cut = text.substr(0, keep);
      if (flip) {  // damage the middle instead of cutting
        cut = text;
        // XOR with a nonzero value changes every byte it touches, and the file keeps its length.
        for (std::size_t i = keep / 2; i < keep / 2 + 64 && i < cut.size(); ++i) cut[i] ^= 0x5A;
      }
      // The running index gives each of the ten cases its own path, so none meets a file that
      // another case has rendered.
      const std::string path = dir_.file("cut" + std::to_string(index++) + ".pdf");
      qelvo_test::write_text_file(path, cut);
      // Either outcome passes: a page whose buffer fits its stated size and which has a status
      // text, or an error that begins with the renderer's name.
      const std::string message = error_of([&] {
        const ryn::PdfRenderResult r = service().render(path, 0, 72);
        EXPECT_EQ(r.pixels.size(),
                  static_cast<std::size_t>(r.page.pixel_width) * r.page.pixel_height * 4);
        EXPECT_FALSE(r.extraction_status.empty());
      }, "");
      if (!message.empty()) {
        EXPECT_EQ(message.rfind("PdfRenderer", 0), 0u) << message;
      }
    }
  }
}

TEST_F(PdfRealFiles, ImageMagickPages) {
  if (!have_tool("convert")) GTEST_SKIP() << "ImageMagick is not available";
  const std::string opaque = dir_.file("opaque.pdf");
  if (!run_tool({"convert", "-size", "50x30", "xc:red", opaque})) {
    GTEST_SKIP() << "ImageMagick may not write PDF here (its security policy)";
  }
  const ryn::PdfRenderResult r = service().render(opaque, 0, 72);
  EXPECT_EQ(r.page.pixel_width, 50u);
  EXPECT_EQ(r.page.pixel_height, 30u);
  EXPECT_FALSE(r.has_transparency);
  EXPECT_EQ(r.pixels[0], 255);
  EXPECT_EQ(r.pixels[1], 0);
  EXPECT_EQ(r.extraction_status,
            "no spot-white candidate heuristic detected; extraction not needed");

  // A transparent image with an opaque square: the soft mask gives the page its alpha.
  const std::string masked = dir_.file("masked.pdf");
  // Asserted, not skipped: the opaque file above has shown that ImageMagick may write PDF here.
  ASSERT_TRUE(run_tool({"convert", "-size", "40x20", "xc:none", "-fill", "blue", "-draw",
                        "rectangle 10,5 19,14", masked}));
  const ryn::PdfRenderResult m = service().render(masked, 0, 72);
  // The offsets below take a row to be 40 pixels wide.
  ASSERT_EQ(m.page.pixel_width, 40u);
  EXPECT_TRUE(m.has_transparency);
  // Pixel (15, 10) lies in the square, which covers x 10..19 and y 5..14; pixel (1, 1) lies
  // outside it. Offset 2 is blue, offset 3 alpha.
  EXPECT_EQ(m.pixels[(10 * 40 + 15) * 4 + 3], 255);
  EXPECT_EQ(m.pixels[(10 * 40 + 15) * 4 + 2], 255);
  EXPECT_EQ(m.pixels[(1 * 40 + 1) * 4 + 3], 0);
}

TEST_F(PdfRealFiles, LoaderGivesTheWhiteChannel) {
  // A 2 x 1 inch page; the rectangle x 36..108, y 18..54 points is x 150..450, y 75..225 at 300
  // dpi.
  const std::string pdf =
      ghostscript_pdf("loader", postscript(kWhiteSeparation, "[144 72]", "36 18 72 36"));
  if (pdf.empty()) GTEST_SKIP() << "Ghostscript is not available";
  // The rectangle leaves 18 points free both above and below, so counting y from the top or from
  // the bottom gives the same rows.
  const ryn::LoadedImage image = ryn::load_image_pdf(pdf, 0);
  ASSERT_EQ(image.width, 600u);
  ASSERT_EQ(image.height, 300u);
  // The loop steps five bytes a pixel and reads channel 4, so a different layout has to end the
  // test here.
  ASSERT_EQ(image.channel_count, 5);
  ASSERT_EQ(image.channels.size(), 5u);
  EXPECT_EQ(image.channels[4].name, "White");
  std::size_t mismatches = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const bool inside = x >= 150 && x < 450 && y >= 75 && y < 225;
      const std::size_t i = static_cast<std::size_t>(y) * image.width + x;
      const bool bad = image.white_coverage[i] != (inside ? 255 : 0) ||
                       image.pixels[i * 5 + 4] != (inside ? 0 : 255) ||  // 255 minus the ink
                       image.pixels[i * 5 + 3] != (inside ? 255 : 0);
      // Only the first bad pixel is described, out of up to 180,000; the count must therefore be
      // raised after this check.
      if (bad && mismatches == 0) {
        ADD_FAILURE() << "first mismatch at " << x << "," << y << ": coverage "
                      << int(image.white_coverage[i]) << " alpha " << int(image.pixels[i * 5 + 3]);
      }
      mismatches += bad;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(image.warnings.empty());
}

}  // namespace
