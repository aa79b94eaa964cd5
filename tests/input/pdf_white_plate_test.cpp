// What prints of a PDF's white spot wherever the page paints it, read as the RIP reads the page,
// against Ghostscript's separation of the same page (tiffsep: a plate for each process ink and
// each spot colour). The white is the /Separation a design program exports for direct-to-film
// (White, or a lone White 2 or Spot_1), its alternate a light cyan or an orange, painted as text,
// a stroke, in forms, groups, soft masks, patterns, inline pictures, shadings, optional content,
// knocking out or overprinting what is under it. For each page: the white ink is the White
// plate's (its tint where the plate has one: summed over the page within 5 % of the plate), no
// colour prints where the process plates have no ink, and colour prints where they have.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "input/sources/raster_source.h"
#include "pdf_fixture.h"
#include "test_util.h"

namespace {

using qelvo_test::build_pdf;
using qelvo_test::flate;
using qelvo_test::pdf_stream;
using qelvo_test::run_tool;

// The pages are 2 x 1 inches: 600 x 300 pixels at the 300 dpi the RIP reads them at.
constexpr std::uint32_t kWidth = 600;
constexpr std::uint32_t kHeight = 300;

struct Alternate {
  const char* name;
  const char* cmyk;  // the white's alternate at full tint
};
constexpr Alternate kCyan{"light cyan", "0.2 0 0 0"};
constexpr Alternate kOrange{"orange", "0 0.5 1 0"};

// What a page is made of: object 1 the catalog (with catalog_extra), 2 the pages, 3 the page,
// 4 its content, 5 the white's tint transform, 6 the white's colour space, 7 the tint transform of
// a DeviceN of cyan and the white (/DN), then `extra` from 8. WHITE stands for the white's
// colorant name.
struct Construct {
  const char* name;
  std::string resources;  // inside << >>, beside /ColorSpace << /W 6 0 R /DN ... >>
  std::string content;
  std::vector<std::string> extra;
  std::string catalog_extra;
};

std::string form(const std::string& dict, const std::string& content) {
  return pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 144 72] " + dict +
                        " /Resources << /ColorSpace << /W 6 0 R >> >>",
                    content);
}

// An optional-content group (object 7) on or off in the document's default view.
std::string layer(bool on) {
  return std::string("/OCProperties << /OCGs [8 0 R] /D << ") + (on ? "/ON" : "/OFF") +
         " [8 0 R] >> >>";
}

// Samples of a w x h picture whose tint rises along its rows from `low` to `high`.
std::string ramp_samples(int w, int h, int low, int high) {
  std::string samples;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) samples += static_cast<char>(low + (high - low) * x / (w - 1));
  }
  return samples;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out + ">";
}

// A free-form triangle mesh (two triangles over x 18 .. 126, y 18 .. 54) of the white, its tint
// 0 at the left and 1 at the right.
std::string mesh_shading() {
  std::string data;
  const auto vertex = [&](int x, int y, int tint) {
    data += '\0';
    data += static_cast<char>(x);
    data += static_cast<char>(y);
    data += static_cast<char>(tint);
  };
  vertex(18, 18, 0), vertex(126, 18, 255), vertex(18, 54, 0);
  vertex(126, 18, 255), vertex(126, 54, 255), vertex(18, 54, 0);
  return pdf_stream(
      "/ShadingType 4 /ColorSpace 6 0 R /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
      "/Decode [0 255 0 255 0 1]",
      data);
}

const std::string kCyanWhiteToCmyk = pdf_stream(
    "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{exch 0 0 4 -1 roll 0.5 mul}");
// Samples of a 40 x 20 DeviceN picture of cyan and white: cyan rising to the right, white down.
std::string cyan_and_white_samples() {
  std::string samples;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) {
      samples += static_cast<char>(x * 255 / 39);
      samples += static_cast<char>(64 + y * 191 / 19);
    }
  }
  return samples;
}

const char* kFont = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >> >>";
const char* kText = "BT /F1 34 Tf 10 22 Td (HELLO) Tj ET ";
const char* kPanel = "0 1 0 0 k 6 6 132 60 re f ";  // a magenta panel under the white
const char* kRect = "/W cs 1 scn 18 18 54 36 re f ";

std::vector<Construct> constructs() {
  const std::string picture = pdf_stream(
      "/Type /XObject /Subtype /Image /Width 40 /Height 20 /ColorSpace 6 0 R /BitsPerComponent 8 "
      "/Filter /FlateDecode",
      flate(ramp_samples(40, 20, 64, 255)));
  const std::string half_picture = pdf_stream(
      "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace 6 0 R /BitsPerComponent 8",
      std::string(64, static_cast<char>(128)));
  const std::string grey_mask = pdf_stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 144 72] /Group << /S /Transparency /CS "
      "/DeviceGray >>",
      "1 g 0 0 45 72 re f");  // the mask lets through the left of the white
  return {
      {"a plain fill", "", kRect, {}, ""},
      {"filled text", kFont, std::string("/W cs 1 scn ") + kText, {}, ""},
      {"stroked text", kFont, std::string("/W CS 1 SCN 1.5 w 1 Tr ") + kText, {}, ""},
      {"a rectangle stroked with re S", "", "/W CS 1 SCN 8 w 18 18 90 36 re S", {}, ""},
      {"a form", "/XObject << /Fm 8 0 R >>", "/Fm Do", {form("", kRect)}, ""},
      {"a transparency group", "/XObject << /Fm 8 0 R >>", "/Fm Do",
       {form("/Group << /S /Transparency >>", kRect)}, ""},
      {"a soft mask", "/ExtGState << /G1 << /SMask << /S /Luminosity /G 8 0 R >> >> >>",
       std::string("/G1 gs ") + kRect, {grey_mask}, ""},
      {"a tiling pattern", "/Pattern << /P1 8 0 R >>", "/Pattern cs /P1 scn 20 20 104 32 re f",
       {pdf_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 12 12] /XStep 12 "
                   "/YStep 12 /Resources << /ColorSpace << /W 6 0 R >> >>",
                   "/W cs 1 scn 0 0 6 6 re f")},
       ""},
      {"an inline picture", "",
       "q 108 0 0 36 18 18 cm BI /W 40 /H 20 /CS /W /BPC 8 /F /AHx ID " +
           hex(ramp_samples(40, 20, 64, 255)) + " EI Q",
       {}, ""},
      {"an axial shading", "/Shading << /Sh 8 0 R >>", "q 18 18 108 36 re W n /Sh sh Q",
       {"<< /ShadingType 2 /ColorSpace 6 0 R /Coords [18 0 126 0] /Function << /FunctionType 2 "
        "/Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>"},
       ""},
      {"a mesh shading", "/Shading << /Sh 8 0 R >>", "/Sh sh", {mesh_shading()}, ""},
      {"a form in a layer that is on", "/XObject << /Fm 9 0 R >>", "/Fm Do",
       {"<< /Type /OCG /Name (White) >>", form("/OC 8 0 R", kRect)}, layer(true)},
      {"marked content of a layer that is off", "/Properties << /L1 8 0 R >>",
       std::string("0 0 1 0 k 90 18 36 36 re f /OC /L1 BDC ") + kRect + "EMC",
       {"<< /Type /OCG /Name (White) >>"}, layer(false)},
      {"a picture of half tint", "/XObject << /Im 8 0 R >>", "q 54 0 0 36 18 18 cm /Im Do Q",
       {half_picture}, ""},
      {"a fill, a stroke, text and a picture",
       std::string(kFont) + " /XObject << /Im 8 0 R >>",
       std::string("0 0.6 0 0 k 100 40 30 20 re f ") + "/W cs 1 scn 6 6 30 20 re f " +
           "/W CS 0.5 SCN 3 w 44 10 40 12 re S " + "/W cs 0.4 scn BT /F1 20 Tf 8 46 Td (AB) Tj ET " +
           "q 40 0 0 20 96 6 cm /Im Do Q",
       {picture}, ""},
      {"white lettering knocking out a panel", kFont, std::string(kPanel) + "/W cs 1 scn " + kText,
       {}, ""},
      // A DeviceN of cyan and the white, whose alternate shows the white as black.
      {"a DeviceN fill of cyan and the white", "", "/DN cs 0.6 1 scn 18 18 54 36 re f", {}, ""},
      {"a DeviceN picture of cyan and the white", "/XObject << /Im 8 0 R >>",
       "q 108 0 0 36 18 18 cm /Im Do Q",
       {pdf_stream("/Type /XObject /Subtype /Image /Width 40 /Height 20 /ColorSpace [/DeviceN "
                   "[/Cyan WHITE] /DeviceCMYK 7 0 R] /BitsPerComponent 8 /Filter /FlateDecode",
                   flate(cyan_and_white_samples()))},
       ""},
      {"white lettering overprinting a panel",
       std::string(kFont) + " /ExtGState << /Op << /OP true /op true /OPM 1 >> >>",
       std::string(kPanel) + "/Op gs /W cs 1 scn " + kText, {}, ""},
  };
}

struct Case {
  Construct construct;
  Alternate alternate;
  std::string white;  // the white's colorant name, as a PDF name
  std::string plate;  // Ghostscript's name for its plate
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Construct& c : constructs()) {
    for (const Alternate& a : {kCyan, kOrange}) all.push_back({c, a, "/White", "White"});
  }
  // A lone spot named as white spots are, as the white ink.
  for (const Construct& c : constructs()) {
    const std::string name = c.name;
    if (name == "a plain fill" || name == "filled text" ||
        name == "a fill, a stroke, text and a picture" || name.rfind("a DeviceN", 0) == 0) {
      all.push_back({c, kOrange, "/Spot_1", "Spot_1"});
      all.push_back({c, kCyan, "/White#202", "White 2"});
    }
  }
  return all;
}

std::string case_pdf(const Case& c) {
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R " + c.construct.catalog_extra + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 72] /Resources << /ColorSpace << /W 6 0 R "
      "/DN [/DeviceN [/Cyan WHITE] /DeviceCMYK 7 0 R] >> " +
          c.construct.resources + " >> /Contents 4 0 R >>",
      pdf_stream("", c.construct.content),
      "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [" + std::string(c.alternate.cmyk) +
          "] /N 1 >>",
      "[/Separation WHITE /DeviceCMYK 5 0 R]",
      pdf_stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]",
                 "{exch 0 0 4 -1 roll 0.5 mul}")};
  bodies.insert(bodies.end(), c.construct.extra.begin(), c.construct.extra.end());
  for (std::string& body : bodies) {
    for (std::size_t at = body.find("WHITE"); at != std::string::npos; at = body.find("WHITE")) {
      body.replace(at, 5, c.white);
    }
  }
  return build_pdf(bodies);
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.construct.name << ", " << c.plate << " with a " << c.alternate.name << " alternate";
}

class PdfWhitePlate : public ::testing::TestWithParam<Case> {};

TEST_P(PdfWhitePlate, TheWhiteInkIsThePlatesAndNoColourPrintsUnderIt) {
  for (const char* tool : {"gs", "convert"}) {
    if (!qelvo_test::have_tool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  const Case& c = GetParam();
  qelvo_test::TempDir dir("qelvo_white_plate");
  const std::string pdf = dir.file("page.pdf");
  qelvo_test::write_text_file(pdf, case_pdf(c));

  ASSERT_TRUE(run_tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffsep",
                        "-dGraphicsAlphaBits=4", "-dTextAlphaBits=4", "-r300",
                        "-sOutputFile=" + dir.file("sep.tif"), pdf}));
  const std::size_t n = std::size_t{kWidth} * kHeight;
  // Each plate holds 255 where it has no ink, 0 for full ink.
  std::vector<std::vector<std::uint8_t>> process;
  for (const char* ink : {"Cyan", "Magenta", "Yellow", "Black"}) {
    process.push_back(qelvo_test::grey_tiff_samples(dir.file("sep(" + std::string(ink) + ").tif"),
                                   dir.file(std::string(ink) + ".gray")));
    ASSERT_EQ(process.back().size(), n) << ink;
  }
  std::vector<std::uint8_t> white_plate =
      qelvo_test::grey_tiff_samples(dir.file("sep(" + c.plate + ").tif"), dir.file("white.gray"));
  // A page whose white prints nowhere has no plate of it.
  if (white_plate.empty()) white_plate.assign(n, 255);
  ASSERT_EQ(white_plate.size(), n);

  const auto source = ryn::open_raster_source({pdf, 0});
  const ryn::RasterSourceMetadata& meta = source->metadata();
  ASSERT_EQ(meta.width, kWidth);
  ASSERT_EQ(meta.height, kHeight);
  std::vector<std::uint8_t> rows;
  std::string error;
  ASSERT_TRUE(source->read_rows(0, kHeight, rows, &error)) << error;
  const std::size_t stride = meta.channel_count;

  // The white ink the film gets: the white channel under the pixel's coverage (its alpha).
  const auto white_of = [&](const std::uint8_t* p) {
    return stride == 5 ? (255 - p[4]) * p[3] / 255 : 0;
  };
  // The white ink's area (its tints summed) within 5 % of the plate's; on a page whose plate
  // has none, less than 5 % of a small fill's.
  double ours_total = 0;
  double plate_total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ours_total += white_of(rows.data() + i * stride);
    plate_total += 255 - white_plate[i];
  }
  EXPECT_LE(std::abs(ours_total - plate_total), 0.05 * std::max(plate_total, 255.0 * 1000))
      << "white ink " << ours_total / 255 << " pixels, the plate's " << plate_total / 255;

  // White ink, and colour, where and only where the plates have them: at pixels whose
  // neighbours within two pixels all agree, so that edges drawn a pixel or two apart (glyphs,
  // anti-aliasing) do not count.
  const auto process_ink = [&](std::size_t i) {
    int most = 0;
    for (const auto& plate : process) most = std::max(most, 255 - plate[i]);
    return most;
  };
  const auto white_ink = [&](std::size_t i) { return 255 - white_plate[i]; };
  std::size_t misses = 0;
  std::string first;
  for (std::uint32_t y = 2; y + 2 < kHeight; ++y) {
    for (std::uint32_t x = 2; x + 2 < kWidth; ++x) {
      int ink_least = 255, ink_most = 0, white_least = 255, white_most = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          const std::size_t i = std::size_t{y + dy} * kWidth + x + dx;
          ink_least = std::min(ink_least, process_ink(i));
          ink_most = std::max(ink_most, process_ink(i));
          white_least = std::min(white_least, white_ink(i));
          white_most = std::max(white_most, white_ink(i));
        }
      }
      const std::uint8_t* p = rows.data() + (std::size_t{y} * kWidth + x) * stride;
      const int white = white_of(p);
      const bool coloured = p[3] != 0 && std::min({p[0], p[1], p[2]}) < 245;
      const bool paper = p[3] == 0 || std::min({p[0], p[1], p[2]}) >= 250;
      const char* wrong = ink_most == 0 && !paper        ? "colour where the plates have no ink"
                          : ink_least >= 26 && !coloured ? "no colour where the plates have ink"
                          : white_most == 0 && white > 12 ? "white where its plate has none"
                          : white_least >= 26 && white == 0 ? "no white where its plate has it"
                                                            : nullptr;
      if (wrong == nullptr) continue;
      if (misses++ == 0) {
        first = std::string(wrong) + " at pixel " + std::to_string(x) + ", " + std::to_string(y) +
                ": " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
                std::to_string(p[2]) + " alpha " + std::to_string(p[3]) + " white " +
                std::to_string(white);
      }
    }
  }
  EXPECT_EQ(misses, 0u) << first;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return qelvo_test::test_name_of(std::string(info.param.construct.name) + " " + info.param.plate +
                                  " " + info.param.alternate.name);
}

INSTANTIATE_TEST_SUITE_P(Pages, PdfWhitePlate, ::testing::ValuesIn(cases()), case_name);

// A form whose optional-content group is off in the default view is hidden, its white too (as
// Poppler's own drawing hides it; Ghostscript's separations print it, so it is not in the table).
TEST(PdfWhitePlateHidden, AFormInALayerThatIsOffPrintsNoWhite) {
  qelvo_test::TempDir dir("qelvo_white_plate");
  const std::string pdf = dir.file("page.pdf");
  qelvo_test::write_text_file(
      pdf, case_pdf({{"a form in a layer that is off", "/XObject << /Fm 9 0 R >>",
                      "0 0 1 0 k 90 18 36 36 re f /Fm Do",
                      {"<< /Type /OCG /Name (White) >>", form("/OC 8 0 R", kRect)}, layer(false)},
                     kCyan, "/White", "White"}));
  const auto source = ryn::open_raster_source({pdf, 0});
  const ryn::RasterSourceMetadata& meta = source->metadata();
  std::vector<std::uint8_t> rows;
  std::string error;
  ASSERT_TRUE(source->read_rows(0, kHeight, rows, &error)) << error;
  std::size_t marked = 0;
  for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
    const std::uint8_t* p = rows.data() + i * meta.channel_count;
    // Only the yellow square is drawn: nothing left of it (x below 90 points), no white.
    const bool left = i % kWidth < 90 * 300 / 72 - 2;
    marked += (left && p[3] != 0) || (meta.channel_count == 5 && p[4] != 255);
  }
  EXPECT_EQ(marked, 0u);
}

}  // namespace

namespace {

// Pages of 300 pixels a row are drawn in bands of 16 rows while it lives.
struct SmallPdfBands {
  SmallPdfBands() { ryn::set_pdf_band_bytes(300 * 4 * 16); }
  ~SmallPdfBands() { ryn::set_pdf_band_bytes(0); }
};

struct BandCase {
  qelvo_test::WhiteInkPage page;
  std::string white;
};

std::vector<BandCase> band_cases() {
  std::vector<BandCase> all;
  for (const char* white : {"/White", "/Spot_1"}) {
    for (const qelvo_test::WhiteInkPage& page : qelvo_test::white_ink_pages(white)) {
      all.push_back({page, white});
    }
  }
  return all;
}

std::string band_case_name(const ::testing::TestParamInfo<BandCase>& info) {
  return qelvo_test::test_name_of(info.param.white.substr(1) + " " + info.param.page.name);
}

void PrintTo(const BandCase& c, std::ostream* out) {
  *out << c.white.substr(1) << " " << c.page.name;
}

class PdfWhiteInkInBands : public ::testing::TestWithParam<BandCase> {};

// The page drawn in bands (as the RIP draws a large page) has the channels, the bytes and the
// notes of the page drawn whole: a White channel when its white prints somewhere, whichever band
// that is, and none when it prints nowhere, though every band draws the white's plate.
TEST_P(PdfWhiteInkInBands, APageHasTheChannelsAndBytesOfItsWholeDrawing) {
  const BandCase& c = GetParam();
  qelvo_test::TempDir dir("qelvo_white_bands");
  const std::string pdf = dir.file("page.pdf");
  qelvo_test::write_text_file(pdf, c.page.pdf);
  const ryn::LoadedImage whole = ryn::load_image_pdf(pdf, 0);
  std::shared_ptr<ryn::RasterSource> banded;
  {
    SmallPdfBands small;
    banded = ryn::open_pdf_raster_source(pdf, 0, ryn::pdf_render_service());
  }
  const auto one_band = ryn::open_pdf_raster_source(pdf, 0, ryn::pdf_render_service());
  EXPECT_EQ(banded->read_mode(), "PDF raster rows rendered in bands");
  EXPECT_EQ(one_band->read_mode(), "cached PDF raster row reads");
  ASSERT_EQ(whole.width, 300u);
  ASSERT_EQ(whole.height, 150u);
  EXPECT_EQ(whole.channel_count == 5, c.page.prints_white);
  const std::string note = c.white == "/Spot_1" && c.page.prints_white
                               ? ryn::pdf_white_ink_spot_text("Spot_1")
                               : std::string();
  const auto channels = [](const std::vector<ryn::ChannelInfo>& list) {
    std::string text;
    for (const ryn::ChannelInfo& ch : list) {
      text += std::to_string(ch.role) + ":" + ch.name + "@" + std::to_string(ch.index) + " ";
    }
    return text;
  };
  for (ryn::RasterSource* source : {banded.get(), one_band.get()}) {
    SCOPED_TRACE(source->read_mode());
    const ryn::RasterSourceMetadata& meta = source->metadata();
    ASSERT_EQ(meta.width, whole.width);
    ASSERT_EQ(meta.height, whole.height);
    EXPECT_EQ(meta.channel_count, whole.channel_count);
    EXPECT_EQ(channels(meta.channels), channels(whole.channels));
    EXPECT_EQ(meta.has_alpha, whole.has_alpha);
    EXPECT_EQ(meta.notes,
              (note.empty() ? std::vector<std::string>{} : std::vector<std::string>{note}));
    std::vector<std::uint8_t> rows;
    std::string error;
    ASSERT_TRUE(source->read_rows(0, meta.height, rows, &error)) << error;
    ASSERT_EQ(rows.size(), whole.pixels.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) differ += rows[i] != whole.pixels[i];
    EXPECT_EQ(differ, 0u) << "bytes of " << rows.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, PdfWhiteInkInBands, ::testing::ValuesIn(band_cases()),
                         band_case_name);

}  // namespace
