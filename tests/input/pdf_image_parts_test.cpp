// Images on a PDF page as the renderer reads them: the part a raster shows, in blocks of about a
// device pixel, and only as far as the image's data goes. Rows an image's data does not give
// are never drawn (no ink where the page shows none, in the whole page, its bands and its
// preview alike); a picture much larger than its preview is read reduced; a progressive JPEG's
// decoder is given the memory it holds for the whole read.

#include "input/pdf/pdf_image_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "input/decode/image_decode_service.h"
#include "input/pdf/pdf_poppler_renderer.h"
#include "pdf_fixture.h"
#include "raster_fixture.h"
#include "test_util.h"

namespace {

namespace pd = ryn::pdf_detail;
using qelvo_test::checker_samples;
using qelvo_test::error_of;
using qelvo_test::pdf_stream;
using qelvo_test::red_blue_palette;

// The picture row a device row's middle shows, on a page of page_rows device rows covered by a
// picture of picture_rows rows.
double picture_row_of(std::uint32_t device_row, std::uint32_t page_rows, int picture_rows) {
  return (device_row + 0.5) * picture_rows / page_rows;
}

struct Render {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA
  std::vector<ryn::PdfShortPicture> short_pictures;  // of every band, each once
};

// The page rendered whole, or in bands of band_rows stacked.
Render render(const std::string& bytes, float dpi, std::uint32_t band_rows = 0) {
  Render out;
  if (band_rows == 0) {
    ryn::PdfRenderResult r = pd::poppler_render_page("damaged.pdf", bytes, 0, dpi);
    out.width = r.page.pixel_width;
    out.height = r.page.pixel_height;
    out.pixels = std::move(r.pixels);
    out.short_pictures = std::move(r.short_pictures);
    return out;
  }
  auto doc = pd::PopplerDocument::open("damaged.pdf", bytes);
  const ryn::PdfPageInfo page = pd::poppler_page_geometry(*doc, 0, dpi);
  out.width = page.pixel_width;
  out.height = page.pixel_height;
  for (std::uint32_t first = 0; first < page.pixel_height; first += band_rows) {
    const ryn::PdfRenderResult band =
        pd::poppler_render_page(*doc, 0, dpi, pd::PdfRenderBudget{}, nullptr, {first, band_rows});
    out.pixels.insert(out.pixels.end(), band.pixels.begin(), band.pixels.end());
    for (const ryn::PdfShortPicture& picture : band.short_pictures) {
      if (std::none_of(
              out.short_pictures.begin(), out.short_pictures.end(),
              [&](const ryn::PdfShortPicture& p) { return p.picture == picture.picture; })) {
        out.short_pictures.push_back(picture);
      }
    }
  }
  return out;
}

// The render found the page's first picture, of width x height pixels, short after rows_given.
void expect_short(const Render& r, int width, int height, int rows_given) {
  ASSERT_EQ(r.short_pictures.size(), 1u);
  const ryn::PdfShortPicture& picture = r.short_pictures[0];
  EXPECT_EQ(picture.picture, 1u);
  EXPECT_EQ(picture.width, static_cast<std::uint32_t>(width));
  EXPECT_EQ(picture.height, static_cast<std::uint32_t>(height));
  EXPECT_EQ(picture.rows_given, static_cast<std::uint32_t>(rows_given));
}

// Rows the picture gives are opaque where they are more than a device row from the end of its
// data; rows past it are (0, 0, 0, 0) everywhere: no colour, no coverage.
void expect_drawn_as_far_as_given(const Render& r, int picture_rows, int rows_given) {
  ASSERT_EQ(r.pixels.size(), std::size_t{r.width} * r.height * 4);
  const double rows_per_device_row = static_cast<double>(picture_rows) / r.height;
  for (std::uint32_t y = 0; y < r.height; ++y) {
    const double at = picture_row_of(y, r.height, picture_rows);
    const bool given = at + rows_per_device_row < rows_given;
    const bool missing = at - rows_per_device_row > rows_given;
    if (!given && !missing) continue;  // the device row where the data ends
    for (std::uint32_t x = 2; x + 2 < r.width; x += 7) {
      const std::uint8_t* p = r.pixels.data() + (std::size_t{y} * r.width + x) * 4;
      if (given) {
        ASSERT_EQ(p[3], 255) << "row " << y << " (picture row " << at << "), column " << x;
      } else {
        ASSERT_EQ(p[0] | p[1] | p[2] | p[3], 0)
            << "row " << y << " (picture row " << at << ") is drawn at column " << x;
      }
    }
  }
}

// A page of 2.2 x 3 inches covered by a picture of 660 x 900 pixels whose data ends early,
// read the ways the program reads a page: whole at 300 dpi (a page of one band), in bands at
// 300 dpi (the RIP of a long page) and whole at 40 dpi (a preview, the picture read in blocks of
// 7 x 7). Splash would draw the rows the data lacks as samples of all ones: white in RGB,
// black in CMYK (the worst case, added here, and as an inline picture). Each render tells of the
// picture, and from which row it is blank.
TEST(PdfImageParts, RowsAPictureDoesNotGiveAreNotDrawn) {
  constexpr int kWidth = 660;
  constexpr int kHeight = 900;
  std::vector<qelvo_test::DamagedPicturePdf> cases =
      qelvo_test::damaged_picture_pdfs(2.2, 3, kWidth, kHeight);
  {
    const int given = 300;
    std::string cmyk(std::size_t{kWidth} * given * 4, '\0');
    for (std::size_t i = 0; i < cmyk.size(); i += 4) cmyk[i] = '\xC0';  // cyan
    cases.push_back(
        {"short_cmyk",
         qelvo_test::one_page_pdf(
             "[0 0 158 216]", "<< /XObject << /Im 5 0 R >> >>", "q 158 0 0 216 0 0 cm /Im Do Q",
             {pdf_stream("/Type /XObject /Subtype /Image /Width 660 /Height 900 /ColorSpace "
                         "/DeviceCMYK /BitsPerComponent 8 /Filter /FlateDecode",
                         qelvo_test::flate(cmyk))}),
         given});
    cases.push_back({"short_inline_cmyk",
                     qelvo_test::one_page_pdf("[0 0 158 216]", "<< >>",
                                              "q 158 0 0 216 0 0 cm BI /W 660 /H 900 /CS /CMYK "
                                              "/BPC 8 /F /Fl ID " +
                                                  qelvo_test::flate(cmyk) + " EI Q"),
                     given});
  }
  ASSERT_GT(cases[1].rows_given, 100);
  ASSERT_LT(cases[1].rows_given, 800);
  for (const qelvo_test::DamagedPicturePdf& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.rows_given) + " rows given");
    struct Read {
      const char* what;
      float dpi;
      std::uint32_t band_rows;
    };
    for (const Read read : {Read{"whole at 300 dpi", 300, 0}, Read{"bands at 300 dpi", 300, 128},
                            Read{"whole at 40 dpi", 40, 0}}) {
      SCOPED_TRACE(read.what);
      const Render r = render(c.pdf, read.dpi, read.band_rows);
      expect_drawn_as_far_as_given(r, kHeight, c.rows_given);
      expect_short(r, kWidth, kHeight, c.rows_given);
    }
  }
  EXPECT_EQ(ryn::pdf_short_picture_text(0, {2, 660, 900, 400}),
            "picture 2 on page 1 (660 x 900 pixels) ends early: its data gives rows 1 to 400, "
            "and rows 401 to 900 print blank");
  EXPECT_EQ(ryn::pdf_short_picture_text(2, {1, 660, 900, 0}),
            "picture 1 on page 3 (660 x 900 pixels) ends early: its data gives none of its rows, "
            "and it prints blank");
  // A whole picture tells of nothing.
  EXPECT_TRUE(
      render(qelvo_test::one_picture_pdf(2.2, 3, kWidth, kHeight, "/FlateDecode",
                                         qelvo_test::flate_striped_picture(kWidth, kHeight)),
             300, 128)
          .short_pictures.empty());
}

// A whole picture is drawn to its edges, its last row as much as its first: the rows the
// renderer reads end with the picture's last, on the whole page, in bands whose last holds only
// the picture's bottom rows, and in blocks (the preview) whose last block row is short.
TEST(PdfImageParts, AWholePictureIsDrawnToItsBottomEdge) {
  constexpr int kWidth = 660;
  constexpr int kHeight = 900;
  const std::string pdf = qelvo_test::one_picture_pdf(2.2, 3, kWidth, kHeight, "/FlateDecode",
                                                      qelvo_test::flate_striped_picture(kWidth, kHeight));
  const auto expect_edge_rows = [&](const Render& r) {
    ASSERT_EQ(r.pixels.size(), std::size_t{r.width} * r.height * 4);
    for (const std::uint32_t y : {std::uint32_t{0}, r.height - 1}) {
      const int picture_y = static_cast<int>(picture_row_of(y, r.height, kHeight));
      for (std::uint32_t x = 2; x + 2 < r.width; x += 7) {
        // The two colours meet in the middle: a block there is their mean.
        if (x + 2 >= r.width / 2 && x <= r.width / 2 + 2) continue;
        const std::uint8_t* p = r.pixels.data() + (std::size_t{y} * r.width + x) * 4;
        const int picture_x = static_cast<int>((x + 0.5) * kWidth / r.width);
        const std::array<std::uint8_t, 3> want =
            qelvo_test::striped_picture_colour(picture_x, picture_y, kWidth, kHeight);
        ASSERT_EQ(p[3], 255) << "row " << y << " of " << r.height << ", column " << x;
        for (int c = 0; c < 3; ++c) {
          ASSERT_NEAR(p[c], want[static_cast<std::size_t>(c)], 8)
              << "row " << y << " of " << r.height << ", column " << x << ", channel " << c;
        }
      }
    }
  };
  {
    SCOPED_TRACE("whole at 300 dpi");
    expect_edge_rows(render(pdf, 300));
  }
  {
    SCOPED_TRACE("bands of 128 rows at 300 dpi");
    expect_edge_rows(render(pdf, 300, 128));
  }
  {
    SCOPED_TRACE("whole at 40 dpi");
    expect_edge_rows(render(pdf, 40));
  }
}

// A long poster's picture on a preview: 6,600 x 36,000 pixels (22 x 120 inches at 300 dpi)
// drawn onto 605 x 3,301 device pixels is read in blocks of 10 x 10, about the preview's size;
// a band of the RIP at 300 dpi reads the band's rows with a margin of two device rows, whole.
// Blocks start on multiples of the step, so that the bands of a page read the same blocks.
TEST(PdfImageParts, APartIsReadInBlocksOfAboutADevicePixel) {
  struct Case {
    const char* what;
    std::array<double, 6> ctm;  // the image's unit square on the device (y down)
    pd::DeviceWindow window;
    // The rows and columns the window shows with its margin (the part holds them, and at most
    // a block and a row more each way), and the steps.
    int first_row, end_row, first_column, end_column, row_step, column_step;
  };
  const Case cases[] = {
      {"preview of the whole poster", {605, 0, 0, -3301, 0, 3301}, {0, 0, 605, 3301},
       0, 36000, 0, 6600, 10, 10},
      {"a band of the RIP", {6600, 0, 0, -36000, 0, 36000}, {0, 5084, 6600, 7626},
       5082, 7628, 0, 6600, 1, 1},
      {"a band of a preview at twice the picture's density", {3300, 0, 0, -18000, 0, 18000},
       {0, 1001, 3300, 2000}, 1998, 4004, 0, 6600, 2, 2},
      {"the left quarter shown", {6600, 0, 0, -36000, 0, 36000}, {0, 0, 1650, 100},
       0, 102, 0, 1652, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pd::ImagePart part =
        pd::visible_image_part(c.ctm.data(), c.window, 6600, 36000, 24, true);
    ASSERT_TRUE(part.readable);
    EXPECT_EQ(part.row_step, c.row_step);
    EXPECT_EQ(part.column_step, c.column_step);
    EXPECT_LE(part.first_row, c.first_row);
    EXPECT_GE(part.first_row, c.first_row - c.row_step - 1);
    EXPECT_GE(part.first_row + part.rows, c.end_row);
    EXPECT_LE(part.first_row + part.rows, c.end_row + c.row_step + 1);
    EXPECT_LE(part.first_column, c.first_column);
    EXPECT_GE(part.first_column + part.columns, c.end_column);
    EXPECT_LE(part.first_column + part.columns, c.end_column + c.column_step + 1);
    EXPECT_EQ(part.first_row % part.row_step, 0);
    EXPECT_EQ(part.first_column % part.column_step, 0);
  }
  const pd::ImagePart preview =
      pd::visible_image_part(cases[0].ctm.data(), cases[0].window, 6600, 36000, 24, true);
  EXPECT_EQ(pd::ImagePartReducer::bytes_for(preview), 3600u * 660 * 3);
  // Nothing of it shown, and what Splash draws itself (an inline image).
  EXPECT_TRUE(pd::visible_image_part(cases[1].ctm.data(), {0, 40000, 6600, 40100}, 6600, 36000,
                                     24, true)
                  .hidden);
  EXPECT_FALSE(
      pd::visible_image_part(cases[1].ctm.data(), cases[1].window, 6600, 36000, 24, false)
          .readable);
}

// Blocks are the mean of their samples where samples are values, else their first sample, and
// the mean of the colours they give where samples that are not values are made values; a block
// is kept once its last row has come, so that the end of an image's data leaves whole blocks
// only.
TEST(PdfImageParts, BlocksAreTheMeanOfTheirSamples) {
  // A 5 x 5 gray image read whole in blocks of 2 x 2: 3 x 3 blocks, the last row and column
  // of blocks one sample deep.
  pd::ImagePart part;
  part.readable = true;
  part.width = part.columns = 5;
  part.height = part.rows = 5;
  part.bits_per_pixel = 8;
  part.row_step = part.column_step = 2;
  const auto sample = [](int x, int y) { return static_cast<unsigned char>(10 * y + x); };
  const auto feed = [&](pd::ImagePartReducer& reducer, int rows) {
    for (int y = 0; y < rows; ++y) {
      std::array<unsigned char, 5> row{};
      for (int x = 0; x < 5; ++x) row[static_cast<std::size_t>(x)] = sample(x, y);
      reducer.add_row(y, row.data());
    }
  };
  pd::ImagePartReducer mean(part, {1, 8, true});
  feed(mean, 5);
  ASSERT_EQ(mean.columns(), 3);
  ASSERT_EQ(mean.rows_kept(5), 3);
  EXPECT_EQ(mean.end_row(5), 5);
  const std::vector<unsigned char> means(mean.samples().begin(), mean.samples().end());
  // (0 + 1 + 10 + 11) / 4 = 5.5, rounded half up; the last column: (4 + 14) / 2 = 9; the last
  // row: (40 + 41) / 2 = 40.5; the corner 44.
  EXPECT_EQ(means, (std::vector<unsigned char>{6, 8, 9, 26, 28, 29, 41, 43, 44}));

  pd::ImagePartReducer first(part, {1, 8, false});  // palette indices
  feed(first, 5);
  const std::vector<unsigned char> firsts(first.samples().begin(), first.samples().end());
  EXPECT_EQ(firsts, (std::vector<unsigned char>{0, 2, 4, 20, 22, 24, 40, 42, 44}));

  // The data ends after three rows: one block row is whole, the second is not kept.
  pd::ImagePartReducer cut(part, {1, 8, true});
  feed(cut, 3);
  EXPECT_EQ(cut.rows_kept(3), 1);
  EXPECT_EQ(cut.end_row(3), 2);
  EXPECT_EQ(cut.rows_kept(0), 0);

  // 16-bit samples: the mean of the values, big-endian.
  pd::ImagePart wide = part;
  wide.width = wide.columns = 2;
  wide.height = wide.rows = 2;
  wide.bits_per_pixel = 16;
  pd::ImagePartReducer sixteen(wide, {1, 16, true});
  const unsigned char top[] = {0x01, 0x00, 0x03, 0x00};
  const unsigned char bottom[] = {0xFF, 0x00, 0x00, 0x02};
  sixteen.add_row(0, top);
  sixteen.add_row(1, bottom);
  ASSERT_EQ(sixteen.rows_kept(2), 1);
  // (256 + 768 + 65280 + 2) / 4 = 16576.5: 16577 = 0x40C1.
  EXPECT_EQ(static_cast<unsigned char>(sixteen.samples()[0]), 0x40);
  EXPECT_EQ(static_cast<unsigned char>(sixteen.samples()[1]), 0xC1);

  // Samples that are not values, made values first: a 1-bit checker of a palette of red and blue
  // is purple in blocks of 2 x 2 (not the colour of one of its samples).
  pd::ImagePart bits = part;
  bits.width = bits.columns = 4;
  bits.height = bits.rows = 2;
  bits.bits_per_pixel = 1;
  pd::SampleValues palette;
  palette.components = 3;
  palette.palette = true;
  palette.table = {255, 0, 0, 0, 0, 255};
  EXPECT_EQ(pd::ImagePartReducer::bytes_for(bits, &palette), 2u * 3);
  pd::ImagePartReducer checker(bits, {1, 1, false}, &palette);
  const unsigned char even[] = {0xA0};
  const unsigned char odd[] = {0x50};
  checker.add_row(0, even);
  checker.add_row(1, odd);
  ASSERT_EQ(checker.columns(), 2);
  ASSERT_EQ(checker.rows_kept(2), 1);
  EXPECT_EQ(std::vector<unsigned char>(checker.samples().begin(), checker.samples().end()),
            (std::vector<unsigned char>{128, 0, 128, 128, 0, 128}));
  // A checker whose every other sample a colour key takes out: half covered, in the colour of
  // the samples that cover it.
  pd::ImagePart gray = part;
  gray.width = gray.columns = 4;
  gray.height = gray.rows = 2;
  pd::SampleValues keyed;
  keyed.components = 1;
  for (int v = 0; v < 256; ++v) keyed.table.push_back(static_cast<std::uint8_t>(v));
  keyed.key = {0, 0};
  pd::ImagePartReducer covered(gray, {1, 8, false}, &keyed);
  const unsigned char first_row[] = {0, 200, 0, 200};
  const unsigned char second_row[] = {200, 0, 200, 0};
  covered.add_row(0, first_row);
  covered.add_row(1, second_row);
  EXPECT_EQ(std::vector<unsigned char>(covered.samples().begin(), covered.samples().end()),
            (std::vector<unsigned char>{200, 128, 200, 128}));
}

// A picture may give its samples in any depth from 1 to 16 bits; at depths that do not divide a
// byte a sample runs across two or three bytes. Each is made the value of its own sample, from
// the column the part starts at.
TEST(PdfImageParts, SamplesOfEveryDepthAreMadeTheirOwnValues) {
  for (int bits = 1; bits <= 16; ++bits) {
    SCOPED_TRACE("samples of " + std::to_string(bits) + " bits");
    const unsigned max = (1u << bits) - 1u;
    constexpr int kWidth = 9;
    std::array<unsigned, kWidth> given{};
    for (int x = 0; x < kWidth; ++x) {
      given[static_cast<std::size_t>(x)] = (static_cast<unsigned>(x) * 0x9E37u + 5u) & max;
    }
    given[1] = max;  // all ones and all zeros, beside each other
    given[2] = 0;
    // Packed from the high bit of the first byte, as a PDF stream holds them.
    std::vector<unsigned char> row((kWidth * bits + 7) / 8, 0);
    for (int x = 0; x < kWidth; ++x) {
      for (int b = 0; b < bits; ++b) {
        const int at = x * bits + b;
        if ((given[static_cast<std::size_t>(x)] >> (bits - 1 - b) & 1u) != 0) {
          row[static_cast<std::size_t>(at / 8)] |= static_cast<unsigned char>(0x80 >> (at % 8));
        }
      }
    }
    pd::SampleValues gray;
    gray.components = 1;
    for (unsigned s = 0; s <= max; ++s) {
      gray.table.push_back(static_cast<std::uint8_t>((s * 255 + max / 2) / max));
    }
    pd::ImagePart part;
    part.readable = true;
    part.width = kWidth;
    part.height = part.rows = 1;
    part.first_column = 1;
    part.columns = kWidth - 1;
    part.bits_per_pixel = bits;
    pd::ImagePartReducer reducer(part, {1, bits, false}, &gray);
    ASSERT_EQ(reducer.image_row_bytes(), row.size());
    reducer.add_row(0, row.data());
    ASSERT_EQ(reducer.rows_kept(1), 1);
    std::vector<unsigned char> expected;
    for (int x = 1; x < kWidth; ++x) expected.push_back(gray.table[given[static_cast<std::size_t>(x)]]);
    EXPECT_EQ(std::vector<unsigned char>(reducer.samples().begin(), reducer.samples().end()),
              expected);
  }
}

// Samples of `bits` bits packed from the high bit of each row's first byte, as a PDF stream holds
// them: `rows` rows of `columns` pixels of `components` samples, sample(x, y, c) each.
std::string packed_samples(int columns, int rows, int components, int bits,
                           const std::function<unsigned(int, int, int)>& sample) {
  std::string out;
  for (int y = 0; y < rows; ++y) {
    std::string row(static_cast<std::size_t>((columns * components * bits + 7) / 8), '\0');
    for (int x = 0; x < columns; ++x) {
      for (int c = 0; c < components; ++c) {
        const unsigned v = sample(x, y, c);
        for (int b = 0; b < bits; ++b) {
          const int at = (x * components + c) * bits + b;
          if ((v >> (bits - 1 - b) & 1u) != 0) {
            row[static_cast<std::size_t>(at / 8)] |= static_cast<char>(0x80 >> (at % 8));
          }
        }
      }
    }
    out += row;
  }
  return out;
}

// All ones, all zeros or half of all ones, in a pattern no two neighbouring rows or columns
// share.
unsigned three_levels(int x, int y, int c, unsigned max) {
  const int level = (x * 3 + y * 2 + c * 4) % 5;
  return level < 2 ? max : level == 2 ? max / 2 : 0u;
}
// Palette indices 0 .. max in turn.
unsigned index_of(int x, int y, int, unsigned max) {
  return static_cast<unsigned>(x + 2 * y) % (max + 1u);
}

// A picture drawn one for one or enlarged far enough that no device pixel blends two of its
// samples is drawn from its own samples, whatever their depth: each of 1, 2, 4, 5, 12 and 16 bits
// (gray, RGB, CMYK, palettes, colour keys) drawn one for one, enlarged 10 times both ways (its
// columns scaled by Splash), down the device only (one for one across), upside down and mirrored,
// is the same picture of 8 bits drawn the same way (each sample its nearest 8-bit value), to the
// pixel, whole and in bands; turned by 30 degrees (which Splash draws), it has the 8-bit
// picture's mean colour and coverage. (Pictures of fewer than 8 bits, or of 5 or 12, were drawn
// blank there: the film showed nothing where the artwork was; CMYK pictures of 2 and 4 bits were
// read past their rows' ends; and Splash reads samples of 12 bits as their low 8 bits alone, and
// keys none of 16 bits, one for one too.)
TEST(PdfImageParts, APictureOfAnyDepthDrawnUnblendedIsItsPictureOfEightBits) {
  struct Kind {
    const char* name;
    int components;
    std::string space;
    unsigned (*sample)(int x, int y, int c, unsigned max);
    bool keyed;
  };
  // A palette of 2^bits entries (16 at most), each its own colour.
  const auto palette = [](int bits) {
    const int entries = 1 << std::min(bits, 4);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < entries; ++i) {
      for (const int v : {17 * i, 255 - 13 * i, i % 2 == 0 ? 40 : 220}) {
        hex += kDigits[v >> 4];
        hex += kDigits[v & 15];
      }
    }
    return "[/Indexed /DeviceRGB " + std::to_string(entries - 1) + " <" + hex + ">]";
  };
  struct Placement {
    const char* name;
    int columns;  // of the picture, on a page of 0.8 x 0.6 inches
    int rows;
    const char* matrix;
    bool exact = true;  // drawn to the pixel as the 8-bit picture is
  };
  const std::vector<Placement> placements = {
      {"one for one", 240, 180, "57.6 0 0 43.2 0 0"},
      {"enlarged both ways", 24, 18, "57.6 0 0 43.2 0 0"},
      {"enlarged down only", 240, 18, "57.6 0 0 43.2 0 0"},
      {"upside down", 24, 18, "57.6 0 0 -43.2 0 43.2"},
      {"mirrored", 24, 18, "-57.6 0 0 43.2 57.6 0"},
      {"turned by 30 degrees", 24, 18, "49.88 28.8 -21.6 37.41 20 0", false},
  };
  // The picture in samples of `bits` bits, sample(x, y, c) each; keyed: the samples of all
  // ones are left out.
  const auto page = [&](const Placement& at, const std::string& space, int bits, int components,
                        const std::function<unsigned(int, int, int)>& sample, bool keyed) {
    std::string entries = "/Type /XObject /Subtype /Image /Width " + std::to_string(at.columns) +
                          " /Height " + std::to_string(at.rows) + " /ColorSpace " + space +
                          " /BitsPerComponent " + std::to_string(bits);
    const std::string max = std::to_string((1u << bits) - 1u);
    if (keyed) entries += " /Mask [" + max + " " + max + "]";
    const std::string im = pdf_stream(
        entries + " /Filter /FlateDecode",
        qelvo_test::flate(packed_samples(at.columns, at.rows, components, bits, sample)));
    return qelvo_test::one_page_pdf("[0 0 57.6 43.2]", "<< /XObject << /Im 5 0 R >> >>",
                                    std::string("q ") + at.matrix + " cm /Im Do Q", {im});
  };
  for (const int bits : {1, 2, 4, 5, 12, 16}) {
    const std::vector<Kind> kinds = {
        {"gray", 1, "/DeviceGray", three_levels, false},
        {"rgb", 3, "/DeviceRGB", three_levels, false},
        {"cmyk", 4, "/DeviceCMYK", three_levels, false},
        {"colour-keyed gray", 1, "/DeviceGray", three_levels, true},
        {"palette", 1, palette(bits), index_of, false},
    };
    for (const Kind& kind : kinds) {
      const bool indices = kind.space.front() == '[';
      if (indices && bits > 8) continue;  // palettes of 8 bits at most
      for (const Placement& at : placements) {
        SCOPED_TRACE(std::string(kind.name) + " of " + std::to_string(bits) + " bits, " + at.name);
        const unsigned max = (1u << bits) - 1u;
        const auto sample = [&](int x, int y, int c) { return kind.sample(x, y, c, max); };
        // The same picture in 8 bits: indices as they are, other samples their nearest value.
        const std::string eight = page(
            at, kind.space, 8, kind.components,
            [&](int x, int y, int c) {
              return indices ? sample(x, y, c) : (sample(x, y, c) * 255u + max / 2) / max;
            },
            kind.keyed);
        const std::string given = page(at, kind.space, bits, kind.components, sample, kind.keyed);
        const Render expected = render(eight, 300);
        ASSERT_EQ(expected.pixels.size(), std::size_t{240} * 180 * 4);
        // Drawn at all: the picture covers the page where it is not keyed out.
        std::size_t covered = 0;
        for (std::size_t i = 3; i < expected.pixels.size(); i += 4) {
          covered += expected.pixels[i] != 0 ? 1 : 0;
        }
        ASSERT_GT(covered, expected.pixels.size() / 4 / 3);
        for (const std::uint32_t band_rows : {0u, 64u}) {
          const Render r = render(given, 300, band_rows);
          ASSERT_EQ(r.pixels.size(), expected.pixels.size());
          if (!at.exact) {
            // Splash turns the picture itself, and its samples' edges may fall a device pixel
            // apart from the 8-bit picture's: the mean colour and coverage are compared.
            std::array<double, 4> mean{}, mean_expected{};
            for (std::size_t i = 0; i < r.pixels.size(); ++i) {
              mean[i % 4] += r.pixels[i];
              mean_expected[i % 4] += expected.pixels[i];
            }
            for (std::size_t c = 0; c < 4; ++c) {
              EXPECT_NEAR(mean[c] * 4 / r.pixels.size(), mean_expected[c] * 4 / r.pixels.size(), 5)
                  << "channel " << c << ", bands of " << band_rows << " rows (0: whole)";
            }
            continue;
          }
          for (std::uint32_t y = 0; y < r.height; ++y) {
            const std::size_t row = std::size_t{y} * r.width * 4;
            ASSERT_TRUE(std::equal(r.pixels.begin() + row, r.pixels.begin() + row + r.width * 4,
                                   expected.pixels.begin() + row))
                << "bands of " << band_rows << " rows (0: whole): device row " << y << " differs";
          }
        }
      }
    }
  }
}
// A picture lands where its matrix puts it, the right way round: a gray picture of 40 x 30
// pixels, dark in its top left quarter, drawn upright, mirrored, upside down, turned a quarter
// each way and turned a quarter mirrored (each way), whole and in bands whose seams cross it.
// Each device pixel shows the quarter its middle falls in on the picture placed by the matrix
// (pixels within two samples of a quarter's edge, where samples blend, are not looked at). The
// device pixels of a picture turned a quarter are made from its rows and columns placed each
// from its own corner; one placed from the other corner is the picture mirrored within its box,
// which a picture the same in every row, or compared with its own drawing, does not show.
TEST(PdfImageParts, APictureLandsTheWayItsMatrixTurnsIt) {
  constexpr int kColumns = 40;
  constexpr int kRows = 30;
  constexpr std::uint8_t kDark = 0x10;
  constexpr std::uint8_t kLight = 0xC0;
  std::string samples;
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      samples += static_cast<char>(x < kColumns / 2 && y < kRows / 2 ? kDark : kLight);
    }
  }
  const std::string im =
      pdf_stream("/Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8 /Filter /FlateDecode",
                 qelvo_test::flate(samples));
  // On a page of 1 x 1 inch at 300 dpi, the box 0.6 x 0.45 inches (its picture enlarged 4.5
  // times) from (0.15, 0.25) inches, or 0.45 x 0.6 inches turned.
  struct Placement {
    const char* name;
    const char* matrix;
  };
  const std::vector<Placement> placements = {
      {"upright", "43.2 0 0 32.4 10.8 18"},
      {"mirrored", "-43.2 0 0 32.4 54 18"},
      {"upside down", "43.2 0 0 -32.4 10.8 50.4"},
      {"turned a quarter", "0 -43.2 32.4 0 10.8 61.2"},
      {"turned three quarters", "0 43.2 -32.4 0 43.2 18"},
      {"turned a quarter mirrored", "0 43.2 32.4 0 10.8 18"},
      {"turned three quarters mirrored", "0 -43.2 -32.4 0 43.2 61.2"},
  };
  for (const Placement& at : placements) {
    SCOPED_TRACE(at.name);
    std::array<double, 6> m{};
    const char* text = at.matrix;
    const char* const end = text + std::strlen(text);
    for (double& v : m) {
      while (*text == ' ') ++text;
      text = std::from_chars(text, end, v).ptr;
    }
    const std::string pdf =
        qelvo_test::one_page_pdf("[0 0 72 72]", "<< /XObject << /Im 5 0 R >> >>",
                                 std::string("q ") + at.matrix + " cm /Im Do Q", {im});
    const double det = m[0] * m[3] - m[1] * m[2];
    for (const std::uint32_t band_rows : {0u, 70u}) {
      SCOPED_TRACE("bands of " + std::to_string(band_rows) + " rows (0: whole)");
      const Render r = render(pdf, 300, band_rows);
      ASSERT_EQ(r.width, 300u);
      ASSERT_EQ(r.pixels.size(), std::size_t{300} * 300 * 4);
      std::size_t dark = 0;
      std::size_t light = 0;
      for (std::uint32_t y = 0; y < r.height; ++y) {
        for (std::uint32_t x = 0; x < r.width; ++x) {
          // The middle of the pixel in user space, then on the picture's unit square.
          const double px = (x + 0.5) * 72.0 / 300.0 - m[4];
          const double py = 72.0 - (y + 0.5) * 72.0 / 300.0 - m[5];
          const double u = (m[3] * px - m[2] * py) / det;
          const double v = (m[0] * py - m[1] * px) / det;
          const double column = u * kColumns;
          const double row = (1.0 - v) * kRows;
          const auto near = [](double at, double edge) { return std::fabs(at - edge) < 2.0; };
          if (near(column, 0) || near(column, kColumns / 2) || near(column, kColumns) ||
              near(row, 0) || near(row, kRows / 2) || near(row, kRows)) {
            continue;
          }
          const std::uint8_t* p = r.pixels.data() + (std::size_t{y} * r.width + x) * 4;
          if (column < 0 || column > kColumns || row < 0 || row > kRows) {
            ASSERT_EQ(p[3], 0) << "drawn outside its box at " << x << ", " << y;
            continue;
          }
          const bool in_dark_quarter = column < kColumns / 2 && row < kRows / 2;
          ASSERT_EQ(p[3], 255) << x << ", " << y;
          ASSERT_EQ(p[0], in_dark_quarter ? kDark : kLight)
              << "device pixel " << x << ", " << y << " shows picture column " << column
              << ", row " << row;
          (in_dark_quarter ? dark : light) += 1;
        }
      }
      // Most of the box was looked at.
      EXPECT_GT(dark, 3000u);
      EXPECT_GT(light, 3 * 3000u);
    }
  }
}

// A JPEG 2000 file (its boxes: a length of 4 bytes, a type of 4, the contents) with the colour
// box of its header replaced by one of the contents `colr`; without its channel definitions
// (which say which component is the alpha) when `drop_cdef`.
std::string with_colour_box(const std::string& jp2, const std::string& colr, bool drop_cdef) {
  const auto box = [](const std::string& type, const std::string& contents) {
    const std::uint32_t length = static_cast<std::uint32_t>(contents.size() + 8);
    std::string out = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)};
    return out + type + contents;
  };
  const auto boxes = [](const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
      const std::uint32_t length = (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
                                   (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
                                   (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) |
                                   std::uint8_t(bytes[at + 3]);
      if (length < 8 || length > bytes.size() - at) break;
      out.emplace_back(bytes.substr(at + 4, 4), bytes.substr(at + 8, length - 8));
      at += length;
    }
    return out;
  };
  std::string out;
  for (auto [type, contents] : boxes(jp2)) {
    if (type == "jp2h") {
      std::string header;
      for (const auto& [inner, inner_contents] : boxes(contents)) {
        if (drop_cdef && inner == "cdef") continue;
        header += box(inner, inner == "colr" ? colr : inner_contents);
      }
      contents = header;
    }
    out += box(type, contents);
  }
  return out;
}

// The same with a colour box that gives the ICC profile `icc` (method 2).
std::string with_icc_colour_box(const std::string& jp2, const std::string& icc) {
  return with_colour_box(jp2, std::string("\x02\x00\x00", 3) + icc, false);
}

// A JPEG 2000 picture with its own transparency (/SMaskInData 1: an alpha channel in its data,
// or 2: its colours premultiplied by it) prints as the PDF says, as Ghostscript draws it: its
// alpha from the JPEG 2000 data's own alpha channel, its colours where they are (read as they
// stood, each pixel's alpha was taken for the next one's colour: a grey checker, the white 100 %
// where the alpha rises from 11 to 87 %). The same data with /SMaskInData 0, and a picture
// without an alpha channel, print opaque; whole and in bands alike. A picture whose colour box
// gives an ICC profile of RGB colours (not sRGB by its number) and names no colour space in the
// PDF is RGB and alpha, with /SMaskInData 1 and without it (it was read as CMYK: its colours
// inverted, black following its alpha). Data of another size than the picture says is refused
// in words, whichever of the two says the picture has alpha. The pictures (60 x 40 pixels,
// drawn 4 times enlarged, where neither renderer blends samples) are written by ImageMagick
// (OpenJPEG), lossless.
TEST(PdfImageParts, AJpeg2000PictureWithItsOwnAlphaPrintsIt) {
  if (!qelvo_test::have_tool("convert") || !qelvo_test::have_tool("gs")) {
    GTEST_SKIP() << "ImageMagick or Ghostscript missing";
  }
  qelvo_test::TempDir dir("qelvo_jpx_alpha");
  // A picture: red rising to the right, blue down, as a PNG (its colours, to compare with) and
  // as JPEG 2000 data.
  struct Picture {
    std::string png;
    std::string jp2;
  };
  const auto picture = [&](const std::string& name, const std::vector<std::string>& look,
                           const std::vector<std::string>& premultiply = {}) {
    Picture out;
    out.png = dir.file(name + ".png");
    const std::string jp2 = dir.file(name + ".jp2");
    std::vector<std::string> argv = {"convert", "-size", "60x40", "xc:rgb(0,160,220)",
                                     "-channel", "R", "-fx", "i/w", "-channel", "B", "-fx", "j/h",
                                     "+channel"};
    argv.insert(argv.end(), look.begin(), look.end());
    std::vector<std::string> to_jp2 = {"convert", out.png};
    to_jp2.insert(to_jp2.end(), premultiply.begin(), premultiply.end());
    to_jp2.insert(to_jp2.end(), {"-quality", "100", jp2});
    argv.push_back(out.png);
    if (!qelvo_test::run_tool(argv) || !qelvo_test::run_tool(to_jp2)) return Picture{};
    const std::vector<std::uint8_t> bytes = qelvo_test::read_file_bytes(jp2);
    out.jp2.assign(bytes.begin(), bytes.end());
    return out;
  };
  // The alpha rising from 11 % at the left to 87 %.
  const std::vector<std::string> ramp = {"-alpha", "set", "-channel", "A", "-fx",
                                         "0.11+0.76*i/(w-1)", "+channel"};
  std::vector<std::string> premultiplied;
  for (const char* channel : {"R", "G", "B"}) {
    premultiplied.insert(premultiplied.end(), {"-channel", channel, "-fx", "u*u.a", "+channel"});
  }
  std::vector<std::string> gray_ramp = {"-colorspace", "Gray"};
  gray_ramp.insert(gray_ramp.end(), ramp.begin(), ramp.end());
  const Picture rgba = picture("rgba", ramp);
  const Picture premultiplied_rgba = picture("premultiplied", ramp, premultiplied);
  const Picture rgb = picture("rgb", {"-alpha", "off"});
  const Picture gray_alpha = picture("gray", gray_ramp);
  for (const Picture* p : {&rgba, &premultiplied_rgba, &rgb, &gray_alpha}) {
    if (p->jp2.empty()) GTEST_SKIP() << "ImageMagick could not write JPEG 2000";
  }
  // The RGBA picture with the colour box of its header (which names sRGB by its number) in the
  // form that gives an ICC profile (method 2), colord's sRGB profile.
  const std::vector<std::uint8_t> srgb =
      qelvo_test::read_file_bytes("/usr/share/color/icc/colord/sRGB.icc");
  ASSERT_FALSE(srgb.empty());
  Picture rgba_icc = rgba;
  rgba_icc.jp2 = with_icc_colour_box(rgba.jp2, std::string(srgb.begin(), srgb.end()));
  ASSERT_NE(rgba_icc.jp2, rgba.jp2);
  // Object 6: an opaque soft mask of the picture's size, for a picture that names one.
  const std::string opaque_mask = pdf_stream(
      "/Type /XObject /Subtype /Image /Width 60 /Height 40 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8",
      std::string(60 * 40, '\xFF'));
  const auto page = [&](const std::string& data, const std::string& entries,
                        const std::string& size = "/Width 60 /Height 40") {
    const std::string im = pdf_stream(
        "/Type /XObject /Subtype /Image " + size + " /Filter /JPXDecode " + entries, data);
    return qelvo_test::one_page_pdf("[0 0 57.6 38.4]", "<< /XObject << /Im 5 0 R >> >>",
                                    "q 57.6 0 0 38.4 0 0 cm /Im Do Q", {im, opaque_mask});
  };
  struct Case {
    const char* name;
    std::string pdf;
    const Picture& picture;  // its colours: the PNG's, each sample on 4 x 4 device pixels
    bool alpha;              // prints the PNG's alpha; else opaque
    int colour_tolerance;    // premultiplied colours divided out are rounded at low alpha
    bool peer_colours;       // Ghostscript draws the same colours (it takes gray for gamma 2.2)
    bool peer = true;        // compared with Ghostscript's drawing at all
  };
  const std::vector<Case> cases = {
      {"its own alpha", page(rgba.jp2, "/SMaskInData 1"), rgba, true, 3, true},
      {"its own alpha, gray", page(gray_alpha.jp2, "/SMaskInData 1"), gray_alpha, true, 3, false},
      {"its own alpha, premultiplied", page(premultiplied_rgba.jp2, "/SMaskInData 2"),
       premultiplied_rgba, true, 10, false},
      {"a colour space of its own",
       page(rgba.jp2, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /SMaskInData 1"), rgba, true, 3,
       true},
      {"its alpha ignored", page(rgba.jp2, "/SMaskInData 0"), rgba, false, 3, true},
      {"an ICC colour box", page(rgba_icc.jp2, "/SMaskInData 1"), rgba_icc, true, 3, true},
      {"an ICC colour box, its alpha ignored", page(rgba_icc.jp2, ""), rgba_icc, false, 3, true},
      {"no alpha channel", page(rgb.jp2, "/SMaskInData 1"), rgb, false, 3, true},
      // A soft mask of its own besides, which the PDF says it may not have: the mask's.
      {"a soft mask besides", page(rgba.jp2, "/SMaskInData 1 /SMask 6 0 R"), rgba, false, 3, false,
       false},
      {"an ICC colour box, a soft mask besides", page(rgba_icc.jp2, "/SMask 6 0 R"), rgba_icc,
       false, 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Render whole = render(c.pdf, 300);
    ASSERT_EQ(whole.width, 240u);
    ASSERT_EQ(whole.height, 160u);
    EXPECT_EQ(render(c.pdf, 300, 64).pixels, whole.pixels) << "in bands";
    EXPECT_TRUE(whole.short_pictures.empty());
    const ryn::RgbaImage source = ryn::default_image_decode_service().decode(c.picture.png);
    ASSERT_EQ(source.width, 60u);
    ASSERT_EQ(source.height, 40u);
    // Ghostscript's drawing of the page, its transparency kept.
    const std::string pdf_path = dir.file("page.pdf");
    const std::string png_path = dir.file("page.png");
    qelvo_test::write_text_file(pdf_path, c.pdf);
    ASSERT_TRUE(qelvo_test::run_tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                      "-sDEVICE=pngalpha", "-r300", "-sOutputFile=" + png_path,
                                      pdf_path}));
    const ryn::RgbaImage peer = ryn::default_image_decode_service().decode(png_path);
    ASSERT_EQ(peer.width, 240u);
    ASSERT_EQ(peer.height, 160u);
    std::size_t off = 0;
    for (std::uint32_t y = 0; y < 160; ++y) {
      for (std::uint32_t x = 0; x < 240; ++x) {
        const std::size_t at = std::size_t{y} * 240 + x;
        const std::uint8_t* p = whole.pixels.data() + at * 4;
        const std::uint8_t* q = peer.pixels.data() + at * 4;
        const std::uint8_t* s = source.pixels.data() + (std::size_t{y / 4} * 60 + x / 4) * 4;
        bool bad = std::abs(p[3] - (c.alpha ? s[3] : 255)) > 2 ||
                   (c.peer && std::abs(p[3] - q[3]) > 2);
        for (int k = 0; k < 3; ++k) {
          bad = bad || std::abs(p[k] - s[k]) > c.colour_tolerance ||
                (c.peer_colours && std::abs(p[k] - q[k]) > 3);
        }
        if (bad && off == 0) {
          ADD_FAILURE() << "device pixel " << x << ", " << y << ": " << int(p[0]) << " "
                        << int(p[1]) << " " << int(p[2]) << " alpha " << int(p[3])
                        << "; the picture " << int(s[0]) << " " << int(s[1]) << " " << int(s[2])
                        << " alpha " << int(s[3]) << "; Ghostscript " << int(q[0]) << " "
                        << int(q[1]) << " " << int(q[2]) << " alpha " << int(q[3]);
        }
        off += bad ? 1 : 0;
      }
    }
    EXPECT_EQ(off, 0u);
  }
  // Data of another size than the picture's: refused in words, not drawn as a pattern.
  EXPECT_EQ(error_of([&] { render(page(rgba.jp2, "/SMaskInData 1", "/Width 30 /Height 40"), 300); }),
            "PdfRenderer(Poppler): PDF page 1 is refused: its JPEG 2000 picture of 30 x 40 pixels "
            "says it carries its own transparency (SMaskInData), but its data gives neither 3 nor "
            "4 samples a pixel");
  EXPECT_EQ(error_of([&] { render(page(rgba_icc.jp2, "", "/Width 30 /Height 40"), 300); }),
            "PdfRenderer(Poppler): PDF page 1 is refused: its JPEG 2000 picture of 30 x 40 pixels "
            "says by its colour box that it holds an alpha channel, but its data gives neither 3 "
            "nor 4 samples a pixel");
}

// A JPEG 2000 picture of four components whose colour box says CMYK (by its number), in a PDF
// that names no colour space, prints as CMYK: exactly as the same picture with /ColorSpace
// /DeviceCMYK, opaque. Only an RGB colour box makes four components RGB and alpha; taken so, its
// black would be read as its transparency. The picture is ImageMagick's four components of an
// RGBA picture (OpenJPEG, lossless), its header's colour box and channel definitions replaced.
TEST(PdfImageParts, AFourComponentJpeg2000WhoseColourBoxSaysCmykPrintsAsCmyk) {
  if (!qelvo_test::have_tool("convert")) GTEST_SKIP() << "ImageMagick missing";
  qelvo_test::TempDir dir("qelvo_jpx_cmyk");
  const std::string jp2_path = dir.file("four.jp2");
  // The fourth component (black, once CMYK) rises from 11 % at the left to 87 %.
  ASSERT_TRUE(qelvo_test::run_tool({"convert", "-size", "60x40", "xc:rgb(0,160,220)", "-channel",
                                    "R", "-fx", "i/w", "+channel", "-alpha", "set", "-channel",
                                    "A", "-fx", "0.11+0.76*i/(w-1)", "+channel", "-depth", "8",
                                    "-quality", "100", jp2_path}));
  const std::vector<std::uint8_t> bytes = qelvo_test::read_file_bytes(jp2_path);
  ASSERT_FALSE(bytes.empty());
  // Method 1 (an enumerated colour space), precedence and approximation 0, space 12: CMYK.
  const std::string cmyk = with_colour_box(std::string(bytes.begin(), bytes.end()),
                                           std::string("\x01\x00\x00\x00\x00\x00\x0c", 7), true);
  const auto page = [](const std::string& data, const std::string& entries) {
    const std::string im = pdf_stream(
        "/Type /XObject /Subtype /Image /Width 60 /Height 40 /Filter /JPXDecode " + entries, data);
    return qelvo_test::one_page_pdf("[0 0 57.6 38.4]", "<< /XObject << /Im 5 0 R >> >>",
                                    "q 57.6 0 0 38.4 0 0 cm /Im Do Q", {im});
  };
  const Render named = render(page(cmyk, "/ColorSpace /DeviceCMYK /BitsPerComponent 8"), 300);
  ASSERT_EQ(named.width, 240u);
  ASSERT_EQ(named.height, 160u);
  for (const char* entries : {"", "/SMaskInData 0"}) {
    SCOPED_TRACE(std::string("entries: ") + entries);
    const Render unnamed = render(page(cmyk, entries), 300);
    ASSERT_EQ(unnamed.pixels.size(), named.pixels.size());
    std::size_t see_through = 0, other = 0;
    for (std::size_t i = 0; i < unnamed.pixels.size(); i += 4) {
      see_through += unnamed.pixels[i + 3] != 255 ? 1 : 0;
      other += std::equal(unnamed.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                          unnamed.pixels.begin() + static_cast<std::ptrdiff_t>(i + 4),
                          named.pixels.begin() + static_cast<std::ptrdiff_t>(i))
                   ? 0
                   : 1;
    }
    EXPECT_EQ(see_through, 0u);
    EXPECT_EQ(other, 0u);
  }
  // The black is in the picture: its left edge is lighter than its right.
  const std::uint8_t* left = named.pixels.data() + (80 * 240 + 2) * 4;
  const std::uint8_t* right = named.pixels.data() + (80 * 240 + 237) * 4;
  EXPECT_GT(left[0] + left[1] + left[2], right[0] + right[1] + right[2] + 150)
      << int(left[0]) << " " << int(left[1]) << " " << int(left[2]) << "; " << int(right[0]) << " "
      << int(right[1]) << " " << int(right[2]);
}

// A square picture of side x side pixels whose samples are not values, with the colour it shows
// on average: a fine checker (1-pixel squares) of two colours.
struct FinePicture {
  const char* name;
  std::string entries;  // colour space and bits of the image dictionary
  std::string (*samples)(int side);
  std::array<double, 4> mean;  // R, G, B of what it covers, and its coverage (0 .. 255)
  bool inline_image = false;
  std::string smask;  // a soft mask's samples as a function of side, when set
};

FinePicture fine(const char* name, std::string entries, std::string (*samples)(int),
                 std::array<double, 4> mean, bool inline_image = false, std::string smask = "") {
  return {name, std::move(entries), samples, mean, inline_image, std::move(smask)};
}

// Pictures reduced as they are read stand for the mean of the colours their samples give:
// palettes of 1, 2, 4 and 8 bits, a colour key, gray of 1 and 2 bits, a soft mask and an inline
// picture, each a fine checker of two colours, drawn one for one and reduced 10 and 100 times
// (a 1 inch page at 300 and 30 dpi): every pixel of the page is the checker's mean colour, its
// coverage the checker's (where one sample of each block stood for it, the page was one of the
// two colours, or a grid of them).
TEST(PdfImageParts, APictureReducedAsItIsReadIsTheMeanOfItsColours) {
  const std::vector<FinePicture> pictures = {
      fine("palette of 1 bit", red_blue_palette(1),
           [](int n) { return checker_samples(n, 1, 0, 1); }, {127.5, 0, 127.5, 255}),
      fine("palette of 2 bits", red_blue_palette(2),
           [](int n) { return checker_samples(n, 2, 0, 3); }, {127.5, 0, 127.5, 255}),
      fine("palette of 4 bits", red_blue_palette(4),
           [](int n) { return checker_samples(n, 4, 0, 15); }, {127.5, 0, 127.5, 255}),
      fine("palette of 8 bits", red_blue_palette(8),
           [](int n) { return checker_samples(n, 8, 0, 255); }, {127.5, 0, 127.5, 255}),
      fine("colour-keyed", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0 0]",
           [](int n) { return checker_samples(n, 8, 0, 200); }, {200, 200, 200, 127.5}),
      fine("gray of 1 bit", "/ColorSpace /DeviceGray /BitsPerComponent 1",
           [](int n) { return checker_samples(n, 1, 0, 1); }, {127.5, 127.5, 127.5, 255}),
      fine("gray of 2 bits", "/ColorSpace /DeviceGray /BitsPerComponent 2",
           [](int n) { return checker_samples(n, 2, 1, 3); }, {170, 170, 170, 255}),
      fine(
          "soft-masked", "/ColorSpace /DeviceGray /BitsPerComponent 8",
          [](int n) { return std::string(static_cast<std::size_t>(n) * n, '\x50'); },
          {80, 80, 80, 127.5}, false, "checker"),
      fine(
          "inline palette of 1 bit", "/CS [/I /RGB 1 <FF00000000FF>] /BPC 1",
          [](int n) { return checker_samples(n, 1, 0, 1); }, {127.5, 0, 127.5, 255}, true),
  };
  for (const FinePicture& picture : pictures) {
    for (const int side : {300, 3000}) {
      const std::string size =
          " /Width " + std::to_string(side) + " /Height " + std::to_string(side);
      const std::string data = picture.samples(side);
      std::string pdf;
      if (picture.inline_image) {
        pdf = qelvo_test::one_page_pdf("[0 0 72 72]", "<< >>",
                                       "q 72 0 0 72 0 0 cm BI /W " + std::to_string(side) + " /H " +
                                           std::to_string(side) + " " + picture.entries +
                                           " /F /Fl ID " + qelvo_test::flate(data) + " EI Q");
      } else {
        std::vector<std::string> objects = {
            pdf_stream("/Type /XObject /Subtype /Image" + size + " " + picture.entries +
                           (picture.smask.empty() ? "" : " /SMask 6 0 R") + " /Filter /FlateDecode",
                       qelvo_test::flate(data))};
        if (!picture.smask.empty()) {
          objects.push_back(pdf_stream("/Type /XObject /Subtype /Image" + size +
                                           " /ColorSpace /DeviceGray /BitsPerComponent 8 "
                                           "/Filter /FlateDecode",
                                       qelvo_test::flate(checker_samples(side, 8, 0, 255))));
        }
        pdf = qelvo_test::one_page_pdf("[0 0 72 72]", "<< /XObject << /Im 5 0 R >> >>",
                                       "q 72 0 0 72 0 0 cm /Im Do Q", objects);
      }
      const std::vector<float> dpis =
          side == 300 ? std::vector<float>{300} : std::vector<float>{300, 30};
      for (const float dpi : dpis) {
        SCOPED_TRACE(std::string(picture.name) + ", " + std::to_string(side) + " pixels at " +
                     std::to_string(static_cast<int>(dpi)) + " dpi");
        const Render r = render(pdf, dpi);
        ASSERT_EQ(r.pixels.size(), std::size_t{r.width} * r.height * 4);
        // Pixels a pixel in from the page's edges, each the checker's mean (a sample's colour
        // is 127 away from it).
        std::array<double, 4> sum{};
        std::size_t pixels = 0;
        for (std::uint32_t y = 1; y + 1 < r.height; ++y) {
          for (std::uint32_t x = 1; x + 1 < r.width; ++x) {
            const std::uint8_t* p = r.pixels.data() + (std::size_t{y} * r.width + x) * 4;
            for (int c = 0; c < 4; ++c) sum[static_cast<std::size_t>(c)] += p[c];
            ++pixels;
            if (side == 300) continue;  // one for one: the checker itself
            for (int c = 0; c < 4; ++c) {
              ASSERT_NEAR(p[c], picture.mean[static_cast<std::size_t>(c)], 3)
                  << "channel " << c << " of pixel " << x << ", " << y;
            }
          }
        }
        for (int c = 0; c < 4; ++c) {
          const auto i = static_cast<std::size_t>(c);
          // One for one, a sample keyed or masked out has no colour.
          const double expected =
              side == 300 && c < 3 && picture.mean[3] < 255 ? picture.mean[i] / 2 : picture.mean[i];
          EXPECT_NEAR(sum[i] / pixels, expected, 2) << "channel " << c;
        }
      }
    }
  }
}

// A picture on a page of 66 x 1,200 device rows at 300 dpi, for renders of the page whole and in
// bands: the samples, their image dictionary's entries, and where the page draws it.
struct SeamPicture {
  const char* name;
  std::string entries;  // of the image dictionary, Width and Height included
  std::string samples;  // its data, uncompressed
  std::string matrix;   // "a b c d e f" of its cm
  // For a picture drawn one device row for each of its rows: the picture's row that device row
  // y shows (-1 where its rows are not crisp on the device: only whole and bands are compared).
  int (*row_of)(int y);
  std::string filter = "/FlateDecode";  // of its data: samples compressed, or a JPEG as it stands
  std::string smask;                    // the entries and samples of a soft mask, when not empty
  std::string smask_samples;
  bool inline_image = false;
};

SeamPicture seam(const char* name, std::string entries, std::string samples, std::string matrix,
                 int (*row_of)(int), std::string filter = "/FlateDecode", std::string smask = "",
                 std::string smask_samples = "", bool inline_image = false) {
  return {name,   std::move(entries), std::move(samples),       std::move(matrix), row_of,
          filter, std::move(smask),   std::move(smask_samples), inline_image};
}

constexpr int kSeamRows = 1200;
constexpr int kSeamColumns = 33;  // the left half of the page

// Hairlines on every third row, so that the seams of bands of any height fall on each side of
// one.
bool hairline(int row) { return row % 3 == 0; }

// 8-bit samples of `rows` rows of kSeamColumns pixels of `components` components: `dark` on
// the hairlines, `light` elsewhere.
std::string seam_samples(int rows, int components, unsigned char dark, unsigned char light) {
  std::string out;
  for (int y = 0; y < rows; ++y) {
    out += std::string(static_cast<std::size_t>(kSeamColumns * components),
                       static_cast<char>(hairline(y) ? dark : light));
  }
  return out;
}

// 8-bit gray samples of `rows` rows of `columns` pixels: a ramp across, the hairlines down.
std::string seam_samples_wide(int rows, int columns) {
  std::string out;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      out += static_cast<char>(hairline(y) ? 0 : 100 + 5 * x);
    }
  }
  return out;
}

// 1-bit samples, a row padded to whole bytes: 0 on the hairlines, 1 elsewhere.
std::string seam_bits(int rows) {
  std::string out;
  for (int y = 0; y < rows; ++y) {
    out += std::string((kSeamColumns + 7) / 8, hairline(y) ? '\0' : '\xFF');
  }
  return out;
}

// The picture turned a quarter: kSeamColumns rows of kSeamRows columns, the hairlines on every
// third column; 8-bit samples, or 1-bit ones (0 on the hairlines) where `bits` is 1.
std::string seam_columns(int bits) {
  std::string out;
  for (int y = 0; y < kSeamColumns; ++y) {
    std::string row(bits == 1 ? (kSeamRows + 7) / 8 : kSeamRows, '\0');
    for (int x = 0; x < kSeamRows; ++x) {
      if (bits != 1) {
        row[static_cast<std::size_t>(x)] = hairline(x) ? '\0' : '\xC0';
      } else if (!hairline(x)) {
        row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
      }
    }
    out += row;
  }
  return out;
}

// 16-bit samples.
std::string seam_samples16(int rows) {
  std::string out;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < kSeamColumns; ++x) out += hairline(y) ? std::string(2, '\0') : "\xC0\x40";
  }
  return out;
}

// The page: the picture on its left half and, on its right half, a black picture whose top and
// bottom edges fall exactly on the seams of the bands compared (rows 256 and 500).
std::string seam_page(const SeamPicture& p) {
  const std::string edge = pdf_stream(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8",
      std::string(1, '\0'));
  std::string content = "q 7.92 0 0 58.56 7.92 168 cm /Edge Do Q q " + p.matrix + " cm ";
  std::vector<std::string> objects = {edge};
  if (p.inline_image) {
    content += "BI " + p.entries + " /F /Fl ID " + qelvo_test::flate(p.samples) + " EI Q";
  } else {
    content += "/Im Do Q";
    std::string entries = "/Type /XObject /Subtype /Image " + p.entries;
    if (!p.smask.empty()) entries += " /SMask 7 0 R";
    const bool flate = p.filter == "/FlateDecode";
    objects.push_back(pdf_stream(entries + " /Filter " + p.filter,
                                 flate ? qelvo_test::flate(p.samples) : p.samples));
    if (!p.smask.empty()) {
      objects.push_back(
          pdf_stream("/Type /XObject /Subtype /Image " + p.smask + " /Filter /FlateDecode",
                     qelvo_test::flate(p.smask_samples)));
    }
  }
  return qelvo_test::one_page_pdf("[0 0 15.84 288]", "<< /XObject << /Edge 5 0 R /Im 6 0 R >> >>",
                                  content, objects);
}

// The gray picture as a JPEG of quality 100.
std::string seam_jpeg() {
  qelvo_test::JpegSpec spec;
  spec.width = kSeamColumns;
  spec.height = kSeamRows;
  spec.components = 1;
  spec.quality = 100;
  const std::string gray = seam_samples(kSeamRows, 1, 0, 0xC0);
  const std::vector<std::uint8_t> jpeg =
      qelvo_test::encode_jpeg(spec, std::vector<std::uint8_t>(gray.begin(), gray.end()));
  return std::string(jpeg.begin(), jpeg.end());
}

int same_row(int y) { return y; }
int upside_down_row(int y) { return kSeamRows - 1 - y; }
int not_crisp(int) { return -1; }

const std::string kGray = "/Width 33 /Height 1200 /ColorSpace /DeviceGray /BitsPerComponent 8";
const std::string kUpright = "7.92 0 0 288 0 0";

// A page drawn in bands is the page drawn whole, to the pixel, at two band heights (the RIP's
// bands are the page's rows of 64 MiB: every 2,542 rows on a page 22 inches wide): hairlines on
// the rows around each seam, a picture whose edges fall exactly on seams, pictures of every kind
// the renderer reads (and one turned over, which Splash draws itself), drawn one for one, moved
// by a fraction of a row, enlarged and reduced. Drawn one for one, each hairline is on its own
// device row, and the picture on the right covers exactly its rows 256 to 499.
TEST(PdfImageParts, APageInBandsIsTheWholePage) {
  const std::string palette =
      "/ColorSpace [/Indexed /DeviceRGB 1 <102030C0B0A0>] /Width 33 /Height 1200";
  const std::vector<SeamPicture> pictures = {
      seam("gray", kGray, seam_samples(kSeamRows, 1, 0, 0xC0), kUpright, same_row),
      seam("rgb", "/Width 33 /Height 1200 /ColorSpace /DeviceRGB /BitsPerComponent 8",
           seam_samples(kSeamRows, 3, 0, 0xC0), kUpright, same_row),
      seam("palette of 8 bits", palette + " /BitsPerComponent 8", seam_samples(kSeamRows, 1, 0, 1),
           kUpright, same_row),
      seam("palette of 1 bit", palette + " /BitsPerComponent 1", seam_bits(kSeamRows), kUpright,
           same_row),
      seam("gray of 16 bits", "/Width 33 /Height 1200 /ColorSpace /DeviceGray /BitsPerComponent 16",
           seam_samples16(kSeamRows), kUpright, same_row),
      seam("gray of 1 bit", "/Width 33 /Height 1200 /ColorSpace /DeviceGray /BitsPerComponent 1",
           seam_bits(kSeamRows), kUpright, same_row),
      seam("colour-keyed", kGray + " /Mask [192 192]", seam_samples(kSeamRows, 1, 0, 0xC0),
           kUpright, same_row),
      seam("jpeg", kGray, seam_jpeg(), kUpright, same_row, "/DCTDecode"),
      seam("soft-masked", kGray, seam_samples(kSeamRows, 1, 0, 0xC0), kUpright, same_row,
           "/FlateDecode", kGray, seam_samples(kSeamRows, 1, 0xFF, 0x80)),
      seam("inline", "/W 33 /H 1200 /CS /G /BPC 8", seam_samples(kSeamRows, 1, 0, 0xC0), kUpright,
           same_row, "/FlateDecode", "", "", true),
      seam("upside down", kGray, seam_samples(kSeamRows, 1, 0, 0xC0), "7.92 0 0 -288 0 288",
           upside_down_row),
      seam("turned over", kGray, seam_samples(kSeamRows, 1, 0, 0xC0), "-7.92 0 0 -288 7.92 288",
           upside_down_row),
      seam("turned a quarter", "/Width 1200 /Height 33 /ColorSpace /DeviceGray /BitsPerComponent 8",
           seam_columns(8), "0 -288 7.92 0 0 288", same_row),
      seam("turned three quarters",
           "/Width 1200 /Height 33 /ColorSpace /DeviceGray /BitsPerComponent 8", seam_columns(8),
           "0 288 -7.92 0 7.92 0", upside_down_row),
      seam("palette of 1 bit turned a quarter",
           "/ColorSpace [/Indexed /DeviceRGB 1 <102030C0B0A0>] /Width 1200 /Height 33 "
           "/BitsPerComponent 1",
           seam_columns(1), "0 -288 7.92 0 0 288", same_row),
      seam("a fraction of a row lower", kGray, seam_samples(kSeamRows, 1, 0, 0xC0),
           "7.92 0 0 288 0 -0.1", not_crisp),
      seam("enlarged", "/Width 33 /Height 800 /ColorSpace /DeviceGray /BitsPerComponent 8",
           seam_samples(800, 1, 0, 0xC0), kUpright, not_crisp),
      seam("enlarged both ways",
           "/Width 22 /Height 800 /ColorSpace /DeviceGray /BitsPerComponent 8",
           seam_samples_wide(800, 22), kUpright, not_crisp),
      seam("reduced 2.5 times",
           "/Width 33 /Height 3000 /ColorSpace /DeviceGray /BitsPerComponent 8",
           seam_samples(3000, 1, 0, 0xC0), kUpright, not_crisp),
      seam("palette of 1 bit reduced 1.5 times",
           "/ColorSpace [/Indexed /DeviceRGB 1 <102030C0B0A0>] /Width 33 /Height 1800 "
           "/BitsPerComponent 1",
           seam_bits(1800), kUpright, not_crisp),
      seam("colour-keyed reduced 2.5 times",
           "/Width 33 /Height 3000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [192 192]",
           seam_samples(3000, 1, 0, 0xC0), kUpright, not_crisp),
  };
  for (const SeamPicture& picture : pictures) {
    SCOPED_TRACE(picture.name);
    const std::string pdf = seam_page(picture);
    const Render whole = render(pdf, 300);
    ASSERT_EQ(whole.height, static_cast<std::uint32_t>(kSeamRows));
    ASSERT_EQ(whole.width, 66u);
    for (const std::uint32_t band_rows : {128u, 250u}) {
      const Render bands = render(pdf, 300, band_rows);
      ASSERT_EQ(bands.pixels.size(), whole.pixels.size());
      for (std::uint32_t y = 0; y < whole.height; ++y) {
        const std::size_t row = std::size_t{y} * whole.width * 4;
        ASSERT_TRUE(std::equal(whole.pixels.begin() + row,
                               whole.pixels.begin() + row + whole.width * 4,
                               bands.pixels.begin() + row))
            << "bands of " << band_rows << " rows: device row " << y << " differs";
      }
    }
    // The right half: the black picture on rows 256 to 499 and nothing beside.
    for (const int y : {255, 256, 499, 500}) {
      const std::uint8_t* p =
          whole.pixels.data() + (std::size_t{static_cast<unsigned>(y)} * 66 + 50) * 4;
      EXPECT_EQ(p[3], y >= 256 && y < 500 ? 255 : 0) << "right half, device row " << y;
    }
    if (picture.row_of(0) < 0) continue;
    const bool keyed = picture.entries.find("/Mask") != std::string::npos;
    const bool masked = !picture.smask.empty();
    const bool jpeg = picture.filter == "/DCTDecode";
    for (int y = 0; y < kSeamRows; ++y) {
      const std::uint8_t* p =
          whole.pixels.data() + (std::size_t{static_cast<unsigned>(y)} * 66 + 16) * 4;
      const bool dark = hairline(picture.row_of(y));
      if (keyed) {
        // The hairlines alone are drawn.
        ASSERT_EQ(p[3], dark ? 255 : 0) << "device row " << y;
        continue;
      }
      if (masked && !dark) {
        ASSERT_NEAR(p[3], 128, 8) << "device row " << y;
      } else {
        ASSERT_EQ(p[3], 255) << "device row " << y;
      }
      if (dark) {
        ASSERT_LT(p[0], jpeg ? 90 : 40) << "device row " << y << " is a hairline's";
      } else {
        ASSERT_GT(p[0], jpeg ? 110 : 150) << "device row " << y << " is no hairline's";
      }
    }
  }
}

// The memory a JPEG decoder holds for a whole read: a progressive picture's coefficients, as
// libjpeg keeps them (whole sampling units of 8 x 8 blocks of 128 bytes); nothing for a
// sequential one or a header it cannot find.
TEST(PdfImageParts, AProgressiveJpegsDecoderHoldsItsCoefficients) {
  qelvo_test::JpegSpec spec;
  spec.width = 1000;
  spec.height = 600;
  spec.progressive = true;  // 1 x 1 sampling
  const std::vector<std::uint8_t> progressive =
      qelvo_test::encode_jpeg(spec, qelvo_test::uniform(1000, 600, {10, 200, 30}));
  const std::string bytes(progressive.begin(), progressive.end());
  // 125 x 75 blocks of each of 3 components.
  EXPECT_EQ(pd::jpeg_decoder_bytes(bytes), 3u * 125 * 75 * 128);
  EXPECT_EQ(pd::jpeg_decoder_bytes(qelvo_test::jpeg_striped_picture(1000, 600)), 0u);
  EXPECT_EQ(pd::jpeg_decoder_bytes(bytes.substr(0, 20)), 0u);
  // A frame of 4:2:0 sampling (luma 2 x 2, chroma 1 x 1) of 1,001 x 601 pixels: luma 126 x 76
  // blocks rounded up to 126 x 76, chroma 63 x 38.
  const std::string frame = std::string("\xFF\xD8\xFF\xC2\x00\x11\x08\x02\x59\x03\xE9\x03"
                                        "\x01\x22\x00\x02\x11\x01\x03\x11\x01",
                                        21);
  EXPECT_EQ(pd::jpeg_decoder_bytes(frame), (126u * 76 + 2 * 63 * 38) * 128);
  EXPECT_EQ(pd::jpeg_decoder_bytes(qelvo_test::jpeg_with_frame_height_zero(bytes)), 0u);
}

// A progressive 3,000 x 3,000 JPEG (its decoder holds 51 MiB of coefficients from the first row
// to the last) on a 10 inch page, rendered as a preview is, under a 16 MiB allowance: the
// decoder is given its memory beside the allowance, the worker is told, and the picture is
// drawn. Where the decoder needs more than a render may hold in all, the page is refused in
// words rather than drawn blank.
TEST(PdfImageParts, AProgressivePictureIsGivenTheMemoryItsDecoderHolds) {
  constexpr int kSide = 3000;
  qelvo_test::JpegSpec spec;
  spec.width = spec.height = kSide;
  spec.progressive = true;
  spec.quality = 80;
  const std::vector<std::uint8_t> jpeg =
      qelvo_test::encode_jpeg(spec, qelvo_test::uniform(kSide, kSide, {30, 60, 200}));
  const std::string bytes = qelvo_test::one_picture_pdf(
      10, 10, kSide, kSide, "/DCTDecode", std::string(jpeg.begin(), jpeg.end()));
  const std::uint64_t coefficients = 3ull * 375 * 375 * 128;

  pd::PdfRenderBudget budget;
  budget.memory_bytes = 16ull << 20;
  budget.decoder_memory_bytes = 1ull << 30;
  std::uint64_t granted = 0;
  double seconds = 0;
  budget.on_grant = [&](double cpu, std::uint64_t memory) {
    seconds = cpu;
    granted = std::max(granted, memory);
  };
  ryn::PdfRenderResult shown;
  ASSERT_EQ(error_of([&] { shown = pd::poppler_render_page("progressive.pdf", bytes, 0, 40,
                                                            budget); }, ""),
            "");
  EXPECT_EQ(granted, budget.memory_bytes + coefficients);
  // And the picture's time: 9 megapixels at 0.05 s each, beside the page's own.
  EXPECT_NEAR(seconds, budget.cpu_seconds + budget.cpu_seconds_per_megapixel * 0.16 + 0.45, 0.01);
  ASSERT_EQ(shown.pixels.size(), 400u * 400 * 4);
  const std::uint8_t* middle = shown.pixels.data() + (200u * 400 + 200) * 4;
  EXPECT_NEAR(middle[0], 30, 8);
  EXPECT_NEAR(middle[1], 60, 8);
  EXPECT_NEAR(middle[2], 200, 8);
  EXPECT_EQ(middle[3], 255);

  budget.decoder_memory_bytes = 32ull << 20;
  EXPECT_EQ(error_of([&] { pd::poppler_render_page("progressive.pdf", bytes, 0, 40, budget); }, ""),
            "PdfRenderer(Poppler): PDF page 1 is refused: its progressive JPEG picture of 3000 x "
            "3000 pixels needs 51 MiB of memory to be decoded, more than the 32 MiB a render may "
            "hold");
}

}  // namespace
