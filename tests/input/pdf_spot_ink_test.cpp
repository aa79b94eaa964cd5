// What prints of a PDF page's spot colours, read as the RIP reads the page: its white ink
// against Ghostscript's separation of that spot (tiffsep: a plate for each process ink and each
// spot colour), its colour against Poppler's own drawing (pdftocairo, transparent paper) of the
// same page with its white ink taken out. A spot taken as the white ink prints no colour of its
// own (its alternate is the colour a device without the ink would show), and a colorant named
// None marks nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "input/decode/image_decode_service.h"
#include "input/sources/raster_source.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

using qelvo_test::flate;
using qelvo_test::one_page_pdf;
using qelvo_test::pdf_stream;
using qelvo_test::run_tool;

// The pages are 1 x 0.5 inch, 300 x 150 pixels at 300 dpi (0.24 points a pixel).
constexpr std::uint32_t kWidth = 300;
constexpr std::uint32_t kHeight = 150;
constexpr const char* kMediaBox = "[0 0 72 36]";

// The picture: 45 x 30 samples drawn 4 times enlarged on pixels x 60 .. 239, y 15 .. 134, its
// cyan rising to the right, its white downwards (none in its first column and its top row).
// Splash also takes the pixels past its far edges (x 240, y 135), where they fall on pixel
// edges, and cairo does not: those are not compared.
constexpr int kPictureWidth = 45;
constexpr int kPictureHeight = 30;
constexpr const char* kPicturePlace = "q 43.2 0 0 28.8 14.4 3.6 cm /Im Do Q ";
int picture_cyan(int column) { return column * 255 / (kPictureWidth - 1); }
int picture_white(int row) { return row * 255 / (kPictureHeight - 1); }

// Samples of the picture, `per_pixel(column, row)` for each pixel, rows top to bottom.
template <typename PerPixel>
std::string picture_samples(const PerPixel& per_pixel) {
  std::string samples;
  for (int row = 0; row < kPictureHeight; ++row) {
    for (int column = 0; column < kPictureWidth; ++column) samples += per_pixel(column, row);
  }
  return samples;
}

std::string picture(const std::string& colour_space, const std::string& samples) {
  return pdf_stream("/Type /XObject /Subtype /Image /Width 45 /Height 30 /ColorSpace " +
                        colour_space + " /BitsPerComponent 8 /Filter /FlateDecode",
                    flate(samples));
}

// A tint of a spot whose alternate is the DeviceCMYK colour `full` at tint 1.
std::string tint_to(const std::string& full) {
  return "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [" + full + "] /N 1 >>";
}

struct SpotPage {
  const char* name;
  std::string pdf;
  // The same page drawn without its white ink: what its colour is to be (a DeviceN picture's
  // other colorants in their process colours).
  std::string without_white;
  const char* white_plate;  // Ghostscript's plate of the spot taken as the white ink, or none
};

std::vector<SpotPage> spot_pages() {
  // A process magenta on pixels x 255 .. 284, beside what the spots paint.
  const std::string magenta = "0 0.7 0 0 k 61.2 3.6 7.2 28.8 re f ";
  // A white spot whose alternate is a light cyan, filling pixels x 15 .. 44; beside it a DeviceN
  // picture of cyan and white (its alternate shows the white as black), whose white is the same
  // white ink.
  const std::string white_rect = "/CS0 cs 1 scn 3.6 3.6 7.2 28.8 re f ";
  const std::string device_n = picture("[/DeviceN [/Cyan /White] /DeviceCMYK 7 0 R]",
                                       picture_samples([](int column, int row) {
                                         return std::string{static_cast<char>(picture_cyan(column)),
                                                            static_cast<char>(picture_white(row))};
                                       }));
  const std::string cyan_only =
      picture("/DeviceCMYK", picture_samples([](int column, int) {
                return std::string{static_cast<char>(picture_cyan(column)), 0, 0, 0};
              }));
  const std::string c_w_to_cmyk = pdf_stream(
      "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{exch 0 0 4 -1 roll 0.5 mul}");
  const std::string white_resources =
      "<< /ColorSpace << /CS0 [/Separation /White /DeviceCMYK 6 0 R] >> /XObject << /Im 5 0 R >> "
      ">>";
  // A lone spot named as white spots are, whose alternate is a PANTONE orange.
  const std::string orange_resources =
      "<< /ColorSpace << /CS0 [/Separation /Spot_1 /DeviceCMYK 5 0 R] >> >>";
  // A picture and a fill in None, whose alternate is a grey.
  const std::string none_picture =
      picture("[/Separation /None /DeviceCMYK 6 0 R]",
              picture_samples([](int column, int) { return std::string(1, char(column * 5)); }));
  const std::string none_resources =
      "<< /ColorSpace << /CS0 [/Separation /None /DeviceCMYK 6 0 R] >> /XObject << /Im 5 0 R >> >>";
  // A fill and a stroke in a DeviceN of cyan and white: the cyan prints, the white goes to the
  // white ink (its alternate, the black above, prints nowhere).
  const std::string device_n_paths =
      "/CS1 cs 0.6 1 scn 3.6 3.6 19.2 28.8 re f /CS1 CS 0.4 1 SCN 2.4 w 30 6 24 24 re S ";
  const std::string cyan_paths = "0.6 0 0 0 k 3.6 3.6 19.2 28.8 re f 0.4 0 0 0 K 2.4 w 30 6 24 24 re S ";
  return {
      {"a fill and a stroke in a DeviceN of cyan and white",
       one_page_pdf(kMediaBox,
                    "<< /ColorSpace << /CS1 [/DeviceN [/Cyan /White] /DeviceCMYK 5 0 R] >> >>",
                    device_n_paths + magenta, {c_w_to_cmyk}),
       one_page_pdf(kMediaBox, "<< >>", cyan_paths + magenta), "White"},
      {"a white spot with a coloured alternate, and a DeviceN picture of cyan and white",
       one_page_pdf(kMediaBox, white_resources, white_rect + kPicturePlace + magenta,
                    {device_n, tint_to("0.2 0 0 0"), c_w_to_cmyk}),
       one_page_pdf(kMediaBox, "<< /XObject << /Im 5 0 R >> >>", kPicturePlace + magenta,
                    {cyan_only}),
       "White"},
      {"a lone Spot_1 with an orange alternate",
       one_page_pdf(kMediaBox, orange_resources, white_rect + magenta, {tint_to("0 0.5 1 0")}),
       one_page_pdf(kMediaBox, "<< >>", magenta), "Spot_1"},
      {"None, in a picture and a fill",
       one_page_pdf(kMediaBox, none_resources, kPicturePlace + white_rect + magenta,
                    {none_picture, tint_to("0 0 0 0.32")}),
       one_page_pdf(kMediaBox, "<< >>", magenta), nullptr},
  };
}

TEST(PdfSpotInk, TheWhiteInkPrintsNoColourOfItsOwnAndNoneMarksNothing) {
  for (const char* tool : {"gs", "pdftocairo", "convert"}) {
    if (!qelvo_test::have_tool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  qelvo_test::TempDir dir("qelvo_spot_ink");
  for (const SpotPage& page : spot_pages()) {
    SCOPED_TRACE(page.name);
    const std::string pdf = dir.file("page.pdf");
    qelvo_test::write_text_file(pdf, page.pdf);
    const auto source = ryn::open_raster_source({pdf, 0});
    const ryn::RasterSourceMetadata& meta = source->metadata();
    ASSERT_EQ(meta.width, kWidth);
    ASSERT_EQ(meta.height, kHeight);
    ASSERT_EQ(meta.channel_count, page.white_plate != nullptr ? 5 : 4);
    std::vector<std::uint8_t> rows;
    std::string error;
    ASSERT_TRUE(source->read_rows(0, kHeight, rows, &error)) << error;

    // The white ink Ghostscript separates (its plates hold 0 for full ink).
    std::vector<std::uint8_t> white_plate(std::size_t{kWidth} * kHeight, 255);
    if (page.white_plate != nullptr) {
      ASSERT_TRUE(run_tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffsep",
                            "-r300", "-sOutputFile=" + dir.file("sep.tif"), pdf}));
      white_plate = qelvo_test::grey_tiff_samples(dir.file("sep(" + std::string(page.white_plate) + ").tif"),
                                 dir.file("white.gray"));
      ASSERT_EQ(white_plate.size(), std::size_t{kWidth} * kHeight);
    }
    // The colour: Poppler's drawing of the page without its white.
    const std::string bare = dir.file("bare.pdf");
    qelvo_test::write_text_file(bare, page.without_white);
    ASSERT_TRUE(run_tool(
        {"pdftocairo", "-png", "-transp", "-r", "300", "-singlefile", bare, dir.file("bare")}));
    const ryn::RgbaImage colour = ryn::default_image_decode_service().decode(dir.file("bare.png"));
    ASSERT_EQ(colour.width, kWidth);
    ASSERT_EQ(colour.height, kHeight);

    const std::size_t stride = meta.channel_count;
    std::size_t off = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        if ((x == 240 && y >= 15 && y <= 135) || (y == 135 && x >= 60 && x <= 240)) continue;
        const std::size_t i = std::size_t{y} * kWidth + x;
        const std::uint8_t* ours = rows.data() + i * stride;
        const std::uint8_t* peer = colour.pixels.data() + i * 4;
        const int white = stride == 5 ? 255 - ours[4] : 0;
        const int peer_white = 255 - white_plate[i];
        bool bad = std::abs(white - peer_white) > 1;
        if (white > 0 && peer[3] == 0) {
          // White ink alone: covered, in no colour (paper white).
          bad = bad || ours[0] != 255 || ours[1] != 255 || ours[2] != 255 || ours[3] != white;
        } else {
          bad = bad || std::abs(ours[3] - peer[3]) > 1;
          for (int k = 0; k < 3 && peer[3] != 0; ++k) bad = bad || std::abs(ours[k] - peer[k]) > 2;
        }
        if (bad && off == 0) {
          ADD_FAILURE() << "pixel " << x << ", " << y << ": " << int(ours[0]) << " " << int(ours[1])
                        << " " << int(ours[2]) << " alpha " << int(ours[3]) << " white " << white
                        << "; without its white " << int(peer[0]) << " " << int(peer[1]) << " "
                        << int(peer[2]) << " alpha " << int(peer[3]) << ", Ghostscript's white "
                        << peer_white;
        }
        off += bad ? 1 : 0;
      }
    }
    EXPECT_EQ(off, 0u);
  }
}

}  // namespace
