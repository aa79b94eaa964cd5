#include "pdf_bombs.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "pdf_fixture.h"

namespace qelvo_test {
namespace {

// Raw deflate blocks of data that end on a byte boundary and refer to nothing before their
// start (a full flush), so that copies of them decode one after the other.
std::string deflate_alone(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("flate_repeated: deflateInit2 failed");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int ret = deflate(&zs, Z_FULL_FLUSH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  if (ret != Z_OK || zs.avail_in != 0) throw std::runtime_error("flate_repeated: deflate failed");
  return out;
}

std::string letter_page(const std::string& content, const std::string& resources = "<< >>",
                        const std::vector<std::string>& extra = {}) {
  return one_page_pdf("[0 0 612 792]", resources, content, extra);
}

// The page draws image object 5 over the whole page.
std::string letter_page_with_image(const std::string& image_entries, const std::string& data) {
  return letter_page("q 612 0 0 792 0 0 cm /Im0 Do Q", "<< /XObject << /Im0 5 0 R >> >>",
                     {pdf_stream("/Type /XObject /Subtype /Image " + image_entries +
                                     " /BitsPerComponent 8 /Filter /FlateDecode",
                                 data)});
}

}  // namespace

std::string flate_repeated(char byte, std::uint64_t count) {
  constexpr std::uint64_t kChunk = 1 << 20;
  const std::string chunk(kChunk, byte);
  const std::string whole = deflate_alone(chunk);
  const std::uint64_t rest = count % kChunk;
  std::string out = "\x78\x9c";  // zlib header: deflate, 32 KiB window
  out.reserve(2 + (count / kChunk + 1) * whole.size() + 8);
  uLong adler = adler32(0, nullptr, 0);
  const uLong chunk_adler = adler32(1, reinterpret_cast<const Bytef*>(chunk.data()), kChunk);
  for (std::uint64_t i = 0; i < count / kChunk; ++i) {
    out += whole;
    adler = adler32_combine64(adler, chunk_adler, static_cast<z_off64_t>(kChunk));
  }
  if (rest != 0) {
    out += deflate_alone(std::string_view(chunk).substr(0, rest));
    adler = adler32_combine64(
        adler, adler32(1, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(rest)),
        static_cast<z_off64_t>(rest));
  }
  out += std::string("\x03\x00", 2);  // the last block: empty, fixed codes
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(adler >> shift));
  return out;
}

std::string pdf_bomb_huge_image() {
  return letter_page_with_image("/Width 100000 /Height 100000 /ColorSpace /DeviceGray",
                                flate(std::string(65536, '\x80')));
}

std::string pdf_bomb_saved_states() {
  std::string content;
  for (int i = 0; i < 200000; ++i) content += "q\n";
  return letter_page(content);
}

std::string pdf_bomb_flate_image() {
  return letter_page_with_image("/Width 30000 /Height 30000 /ColorSpace /DeviceRGB",
                                flate_repeated('\0', 30000ull * 30000 * 3));
}

std::string pdf_bomb_flate_content() {
  return build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> "
                    "/Contents 4 0 R >>",
                    pdf_stream("/Filter /FlateDecode", flate_repeated(' ', 1ull << 30))});
}

std::string pdf_bomb_nested_groups(double inches, int groups) {
  const std::string side = std::to_string(static_cast<int>(inches * 72));
  const std::string box = "[0 0 " + side + " " + side + "]";
  std::vector<std::string> forms;
  for (int i = 0; i < groups; ++i) {
    const bool last = i + 1 == groups;
    forms.push_back(
        pdf_stream("/Type /XObject /Subtype /Form /BBox " + box +
                       " /Group << /S /Transparency /I true /K true >> /Resources " +
                       (last ? std::string("<< >>")
                             : "<< /XObject << /F " + std::to_string(6 + i) + " 0 R >> >>"),
                   last ? "1 0 0 rg 0 0 " + side + " " + side + " re f" : "/F Do"));
  }
  return one_page_pdf(box, "<< /XObject << /F 5 0 R >> >>", "/F Do", forms);
}

std::string pdf_bomb_tiny_tiling() {
  return letter_page("/Pattern cs /P scn 0 0 612 792 re f", "<< /Pattern << /P 5 0 R >> >>",
                     {pdf_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 0.001 "
                                 "0.001] /XStep 0.001 /YStep 0.001 /Resources << >>",
                                 "0 0 0.001 0.001 re f")});
}

std::string pdf_bomb_mutual_patterns() {
  // Tiles of 1 x 1 points stepped 2 points apart: Splash leaves them to be drawn one by one.
  const auto pattern = [](int other) {
    return pdf_stream(
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 2 "
        "/YStep 2 /Resources << /Pattern << /Q " +
            std::to_string(other) + " 0 R >> >>",
        "/Pattern cs /Q scn 0 0 612 792 re f");
  };
  return letter_page("/Pattern cs /P scn 0 0 612 792 re f", "<< /Pattern << /P 5 0 R >> >>",
                     {pattern(6), pattern(5)});
}

std::string pdf_bomb_mesh_triangles() {
  // Flag, x and y of 16 bits, one gray component: 6 bytes a vertex, all zero.
  return letter_page("/Sh sh", "<< /Shading << /Sh 5 0 R >> >>",
                     {pdf_stream("/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 16 "
                                 "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 612 0 792 0 1] "
                                 "/Filter /FlateDecode",
                                 flate_repeated('\0', 6000000ull * 6))});
}

std::string pdf_bomb_type3_fanout() {
  // Font object 5 + 2i shows glyph "a", whose procedure (object 6 + 2i) shows 1,000 glyphs of
  // the next font; the last draws a square.
  std::vector<std::string> objects;
  for (int i = 0; i < 3; ++i) {
    const bool last = i == 2;
    objects.push_back(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 "
        "0.001 0 0] /CharProcs << /a " +
        std::to_string(6 + 2 * i) +
        " 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
        "/Widths [1000] /Resources << /Font << /F " +
        std::to_string(7 + 2 * i) + " 0 R >> >> >>");
    objects.push_back(
        pdf_stream("", last ? "1000 0 d0 0 0 1000 1000 re f"
                            : "1000 0 d0 BT /F 1 Tf (" + std::string(1000, 'a') + ") Tj ET"));
  }
  return letter_page("BT /F 12 Tf 10 10 Td (" + std::string(100, 'a') + ") Tj ET",
                     "<< /Font << /F 5 0 R >> >>", objects);
}

std::string pdf_bomb_image_drawn_often() {
  std::string content;
  content.reserve(30000000);
  for (int i = 0; i < 1000000; ++i) {
    content += "q 9 0 0 9 " + std::to_string(i % 600) + " 9 cm /I Do Q\n";
  }
  return build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /I 5 0 "
       "R >> >> /Contents 4 0 R >>",
       pdf_stream("/Filter /FlateDecode", flate(content)),
       pdf_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                  "/BitsPerComponent 8",
                  std::string(64, '\x80'))});
}

std::string pdf_large_vector_sheet(int rows, int columns) {
  // 22 x 40 inches: 1584 x 2880 points; each shape sits in a cell of the grid.
  const double cell_w = 1584.0 / columns;
  const double cell_h = 2880.0 / rows;
  const auto number = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return std::string(text);
  };
  std::string shapes;
  shapes.reserve(static_cast<std::size_t>(rows) * columns * 120);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const double x = c * cell_w + 1;
      const double y = r * cell_h + 1;
      const double w = cell_w - 2;
      const double h = cell_h - 2;
      const int shade = (r * 7 + c * 13) % 100;
      if ((r + c) % 4 == 0) shapes += "q /Half gs ";
      shapes += number(shade / 100.0) + " " + number(1 - shade / 100.0) + " 0.5 rg ";
      shapes += number(x) + " " + number(y) + " m " + number(x + w) + " " + number(y) + " " +
                number(x + w) + " " + number(y + h) + " " + number(x + w / 2) + " " +
                number(y + h) + " c " + number(x) + " " + number(y + h) + " l h B\n";
      if ((r + c) % 4 == 0) shapes += "Q\n";
    }
  }
  // The shapes drawn once plain, then twice more through an isolated transparency group, once
  // under a soft mask.
  const std::string group_entries =
      "/Type /XObject /Subtype /Form /BBox [0 0 1584 2880] /Group << /S /Transparency /I true "
      ">> /Resources << /ExtGState << /Half << /ca 0.5 /CA 0.5 >> >> >>";
  return one_page_pdf(
      "[0 0 1584 2880]",
      "<< /ExtGState << /Half << /ca 0.5 /CA 0.5 >> /Masked << /SMask << /S /Luminosity /G 6 "
      "0 R >> >> >> /XObject << /G 5 0 R >> >>",
      "0.2 w " + shapes + "q /Half gs 0 0 1584 1440 re W n /G Do Q q /Masked gs /G Do Q",
      {pdf_stream(group_entries + " /Filter /FlateDecode", flate("0.2 w " + shapes)),
       pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 1584 2880] /Group << /S "
                  "/Transparency /CS /DeviceGray >>",
                  "0.6 g 0 0 1584 2880 re f")});
}

}  // namespace qelvo_test

namespace qelvo_test {

namespace {

// A type 4 (PostScript calculator) function of one input and three outputs whose code opens
// `depth` procedures inside each other before it does anything.
std::string nested_calculator_function(int depth) {
  std::string code;
  code.reserve(static_cast<std::size_t>(depth) * 2 + 64);
  for (int i = 0; i < depth; ++i) code += "{ ";
  code += "dup dup";
  for (int i = 0; i < depth; ++i) code += " }";
  return pdf_stream("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] /Filter /FlateDecode",
                    flate(code));
}

}  // namespace

std::string pdf_three_pages_second_crashing(int depth) {
  return build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>",
       "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 72 72] >>",
       "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
       "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Resources << /Shading << /Sh 9 0 R >> >> >>",
       "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>",
       pdf_stream("", "1 0 0 rg 0 0 72 72 re f"),
       pdf_stream("", "/Sh sh"),
       pdf_stream("", "0 0 1 rg 0 0 72 72 re f"),
       "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 72 0] /Function 10 0 R "
       "/Extend [true true] >>",
       nested_calculator_function(depth)});
}

std::string pdf_bomb_nested_calculator(int depth) {
  const std::string function = nested_calculator_function(depth);
  return one_page_pdf("[0 0 612 792]", "<< /Shading << /Sh 6 0 R >> >>", "/Sh sh",
                      {function, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 0] "
                                 "/Function 5 0 R /Extend [true true] >>"});
}

std::string pdf_one_rectangle_page(double inches) {
  const std::string side = std::to_string(static_cast<int>(inches * 72));
  return one_page_pdf("[0 0 " + side + " " + side + "]", "<< >>",
                      "0.2 0.4 0.6 rg 72 72 " + side + " " + side + " re f");
}

std::string pdf_fine_dash_page(double inches) {
  const std::string side = std::to_string(static_cast<int>(inches * 72));
  return one_page_pdf("[0 0 " + side + " " + side + "]", "<< >>",
                      "[0.0001 0.0001] 0 d 1 w 0 0 m " + side + " " + side + " l S");
}

std::string pdf_bomb_stitching_function(int functions) {
  // Every piece is the same one-line function (object 6); bounds rise evenly over [0 1].
  std::string pieces;
  std::string bounds;
  std::string encode;
  pieces.reserve(static_cast<std::size_t>(functions) * 6);
  bounds.reserve(static_cast<std::size_t>(functions) * 9);
  encode.reserve(static_cast<std::size_t>(functions) * 4);
  char number[32];
  for (int i = 0; i < functions; ++i) {
    pieces += "6 0 R ";
    encode += "0 1 ";
    if (i == 0) continue;
    std::snprintf(number, sizeof number, "%.6f ", static_cast<double>(i) / functions);
    bounds += number;
  }
  return one_page_pdf("[0 0 612 792]", "<< /Shading << /Sh 5 0 R >> >>", "/Sh sh",
                      {"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 612 0] /Function << "
                       "/FunctionType 3 /Domain [0 1] /Functions [" +
                           pieces + "] /Bounds [" + bounds + "] /Encode [" + encode + "] >> >>",
                       "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"});
}

std::string pdf_bomb_inflating_font(std::uint64_t bytes) {
  return one_page_pdf(
      "[0 0 612 792]", "<< /Font << /F 5 0 R >> >>", "BT /F 24 Tf 72 700 Td (A) Tj ET",
      {"<< /Type /Font /Subtype /TrueType /BaseFont /Inflating /FirstChar 65 /LastChar 65 "
       "/Widths [600] /FontDescriptor 6 0 R >>",
       "<< /Type /FontDescriptor /FontName /Inflating /Flags 32 /FontBBox [0 0 1000 1000] "
       "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>",
       pdf_stream("/Filter /FlateDecode", flate_repeated('\0', bytes))});
}

std::string pdf_bomb_soft_mask_groups(double inches, int fan_out) {
  // Forms 5, 6 and 7 each draw the next fan_out times; form 8 paints fan_out rectangles, each
  // under the soft mask of ExtGState /S, whose group is object 9.
  const std::string side = std::to_string(static_cast<int>(inches * 72));
  const std::string box = "[0 0 " + side + " " + side + "]";
  const auto form = [&](const std::string& resources, const std::string& content) {
    return pdf_stream("/Type /XObject /Subtype /Form /BBox " + box + " /Resources " + resources,
                      content);
  };
  std::vector<std::string> objects;
  for (int level = 0; level < 3; ++level) {
    std::string content;
    for (int i = 0; i < fan_out; ++i) content += "/X Do ";
    objects.push_back(
        form("<< /XObject << /X " + std::to_string(6 + level) + " 0 R >> >>", content));
  }
  std::string masked;
  for (int i = 0; i < fan_out; ++i) masked += "q /S gs 0 0 " + side + " " + side + " re f Q ";
  objects.push_back(
      form("<< /ExtGState << /S << /SMask << /S /Luminosity /G 9 0 R >> >> >> >>", masked));
  objects.push_back(pdf_stream("/Type /XObject /Subtype /Form /BBox " + box +
                                   " /Group << /S /Transparency /CS /DeviceGray >>",
                               "0.5 g 0 0 " + side + " " + side + " re f"));
  return one_page_pdf(box, "<< /XObject << /X 5 0 R >> >>", "/X Do", objects);
}

std::string pdf_bomb_picture_of_int_max_side() {
  return letter_page_with_image("/Width 2147483647 /Height 2147483647 /ColorSpace /DeviceRGB",
                                flate(std::string(65536, '\x40')));
}

std::string pdf_bomb_matrix_1e400() {
  const std::string huge = "1" + std::string(400, '0');
  return letter_page("q " + huge + " 0 0 " + huge + " 0 0 cm /Im0 Do Q",
                     "<< /XObject << /Im0 5 0 R >> >>",
                     {pdf_stream("/Type /XObject /Subtype /Image /Width 10 /Height 10 "
                                 "/ColorSpace /DeviceRGB /BitsPerComponent 8",
                                 std::string(300, '\x40'))});
}

std::string pdf_picture_drawn_often(int width, int height, int draws, double points) {
  const auto number = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return std::string(text);
  };
  const int across = std::max(1, static_cast<int>(612 / points));
  const int down = std::max(1, static_cast<int>(792 / points));
  const std::string side = number(points);
  std::string content;
  content.reserve(static_cast<std::size_t>(draws) * 40);
  for (int i = 0; i < draws; ++i) {
    const int cell = i % (across * down);
    content += "q " + side + " 0 0 " + side + " " + number(cell % across * points) + " " +
               number(cell / across * points) + " cm /Im0 Do Q\n";
  }
  return build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 "
       "R >> >> /Contents 4 0 R >>",
       pdf_stream("/Filter /FlateDecode", flate(content)),
       pdf_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                      " /Height " + std::to_string(height) +
                      " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                  flate_repeated('\x60', 3ull * static_cast<std::uint64_t>(width) *
                                              static_cast<std::uint64_t>(height)))});
}

std::string pdf_logo_pages(int pages) {
  // 1 catalog, 2 page tree, 3 the logo's content, 4 its picture, 5 its font, pages from 6.
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(6 + i) + " 0 R ";
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
          " /MediaBox [0 0 216 144] /Resources << /XObject << /Im0 4 0 R >> /Font << /F 5 0 R "
          ">> >> >>",
      pdf_stream("", "q 96 0 0 64 12 64 cm /Im0 Do Q\n"
                     "0.8 0.1 0.1 rg 0 0 0.4 RG 3 w 120 70 m 200 70 l 200 130 l 160 140 l 120 "
                     "130 l h B\n"
                     "BT /F 14 Tf 0 0 0 rg 12 20 Td (QELVO LOGO) Tj ET"),
      pdf_stream("/Type /XObject /Subtype /Image /Width 600 /Height 400 /ColorSpace /DeviceRGB "
                 "/BitsPerComponent 8 /Filter /FlateDecode",
                 flate_striped_picture(600, 400)),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  for (int i = 0; i < pages; ++i) bodies.push_back("<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
  return build_pdf(bodies);
}

}  // namespace qelvo_test
