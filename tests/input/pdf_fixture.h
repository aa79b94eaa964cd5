#pragma once

// Small PDF files written by the tests themselves: object bodies numbered from 1, a classic
// cross-reference table and a trailer, so that every byte of a case is visible in the test.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qelvo_test {

// A PDF whose object i + 1 has bodies[i]; the catalog is object root.
std::string build_pdf(const std::vector<std::string>& bodies, int root = 1);
// A stream object body: "<< entries /Length n >>" and the data.
std::string pdf_stream(const std::string& entries, const std::string& data);
// zlib-compressed data for FlateDecode.
std::string flate(const std::string& data);
// A one-page document: 1 catalog, 2 pages, 3 page (media box, resources text), 4 content
// stream, then the extra objects from 5 on.
std::string one_page_pdf(const std::string& media_box, const std::string& resources,
                         const std::string& content, const std::vector<std::string>& extra = {},
                         const std::string& page_extra = "");
// A document of `pages` pages sharing one content stream, the pages and the page tree packed into
// compressed object streams with a cross-reference stream: 100,000 pages take about a megabyte.
std::string many_page_pdf(int pages);
void write_text_file(const std::string& path, const std::string& bytes);

// A page of 1 x 0.5 inches, 300 x 150 pixels at 300 dpi: a photo on pixels x 30 .. 149, y 30 ..
// 119 (an RGB picture whose soft mask rises from 11 % at its left to 87 % at its right) and a
// badge on pixels x 180 .. 269, y 30 .. 119 filled with full tint of a separation of `colorant`
// (a PDF name such as "/PANTONE#20021#20C"), an orange (CMYK 0 0.5 1 0) as its alternate; with
// no colorant, the same badge filled with that orange in DeviceCMYK (the page drawn flat).
std::string spot_badge_pdf(const std::string& colorant);

// Pages of 1 x 0.5 inches (300 x 150 pixels at 300 dpi, drawn whole or in bands of a few rows)
// with a cyan square on pixels x 30 .. 89, y 30 .. 89, that paint in a separation of `white` (a
// colorant taken as the white ink; an orange alternate) where it prints or where it does not:
// across the page's middle rows (x 120 .. 269, y 30 .. 119), in its top 12 rows only, in an
// optional-content layer that is off, under a colour that covers it, outside the crop box, at
// tint 0.
struct WhiteInkPage {
  std::string name;
  std::string pdf;
  bool prints_white = false;  // its white ink prints somewhere on the page
};
std::vector<WhiteInkPage> white_ink_pages(const std::string& white = "/White");
inline void PrintTo(const WhiteInkPage& page, std::ostream* out) { *out << "white " << page.name; }
// The text as a test's name: letters and digits kept, every other character '_'.
std::string test_name_of(std::string text);

// Samples of a fine checker for an image: side rows of side samples of `bits` bits (a row padded
// to whole bytes), sample (x, y) `low` where x + y is even, else `high`.
std::string checker_samples(int side, int bits, unsigned low, unsigned high);
// An image dictionary's colour space and bits of a palette of 2^bits RGB entries: the first red,
// the last blue, the others green.
std::string red_blue_palette(int bits);

// The test picture of width x height pixels: six bands from top to bottom, each of two colours
// side by side (left half, right half), so that a row and a column found in a render show
// where they came from.
inline std::array<std::uint8_t, 3> striped_picture_colour(int x, int y, int width, int height) {
  static constexpr std::uint8_t kColours[12][3] = {
      {200, 30, 30},  {30, 200, 30},  {30, 30, 200},  {200, 200, 30}, {200, 30, 200},
      {30, 200, 200}, {120, 60, 20},  {20, 120, 60},  {60, 20, 120},  {230, 230, 230},
      {40, 40, 40},   {160, 160, 90}};
  const int band = static_cast<int>(static_cast<std::int64_t>(y) * 6 / height);
  const int half = static_cast<int>(static_cast<std::int64_t>(x) * 2 / width);
  const std::uint8_t* c = kColours[band * 2 + half];
  return {c[0], c[1], c[2]};
}
// The test picture's RGB samples, compressed with zlib for FlateDecode row after row: its first
// `rows` rows (all when negative).
std::string flate_striped_picture(int width, int height, int rows = -1);
// A page of width_in x height_in inches covered by one RGB picture of width x height pixels,
// whose image stream has the filter named (e.g. "/FlateDecode", "/DCTDecode") and the data.
std::string one_picture_pdf(double width_in, double height_in, int width, int height,
                            const std::string& filter, const std::string& data);
// The same page with the test picture stored uncompressed (3 bytes a pixel), written to path row
// after row: a 10,000 x 10,000 picture makes a file of 300 MB without holding it in memory.
void write_raw_picture_pdf(const std::string& path, double width_in, double height_in, int width,
                           int height);

}  // namespace qelvo_test
