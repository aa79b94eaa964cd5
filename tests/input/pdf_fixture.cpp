/*
 * Assembles PDF files as byte strings whose contents a test can predict. Object bodies are
 * numbered by their position: build_pdf turns a list of them into a file with a cross-reference
 * table, and one_page_pdf fixes objects 1 to 4 and appends the caller's extras from 5, the numbers
 * that references such as "5 0 R" rely on. many_page_pdf writes its own cross-reference stream
 * instead, and write_raw_picture_pdf splices a large picture into a small finished file. Both
 * striped picture writers take their samples from striped_picture_colour, so a test can compute
 * the colour to expect at a pixel. No state is kept between calls.
 */
#include "pdf_fixture.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace qelvo_test {

// Offsets are recorded as the objects are appended, so nothing may be inserted ahead of them
// later. Object 1 starts at byte 15, after the 9-byte version line and the 6-byte comment line,
// and its entry reads "0000000015 00000 n ".
std::string build_pdf(const std::vector<std::string>& bodies, int root) {
  // The comment line's four bytes above 127 tell tools that transfer files to treat this one as
  // binary.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The count is one more than the bodies because object 0, the head of the free list, has an
  // entry too.
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[32];
    // A classic entry is exactly 20 bytes, the space before the newline included; readers reach
    // entry n by multiplication, so the width must not change.
    std::snprintf(line, sizeof(line), "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root " +
         std::to_string(root) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// /Length counts the data alone: the newline before "endstream" is outside it. The data goes in as
// given, so a caller that names a filter in entries must have encoded it already.
std::string pdf_stream(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

std::string flate(const std::string& data) {
  // compressBound gives the largest size the result can have; compress then overwrites size with
  // the bytes used, and the string is cut to that.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &size,
               reinterpret_cast<const Bytef*>(data.data()),
               static_cast<uLong>(data.size())) != Z_OK) {
    throw std::runtime_error("flate: compress failed");
  }
  out.resize(size);
  return out;
}

// extra[i] becomes object 5 + i, so a caller's references depend on the order of its list.
// page_extra goes inside the page dictionary as it stands.
std::string one_page_pdf(const std::string& media_box, const std::string& resources,
                         const std::string& content, const std::vector<std::string>& extra,
                         const std::string& page_extra) {
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox " + media_box + " /Resources " + resources +
          " /Contents 4 0 R " + page_extra + " >>",
      pdf_stream("", content)};
  bodies.insert(bodies.end(), extra.begin(), extra.end());
  return build_pdf(bodies);
}

std::string spot_badge_pdf(const std::string& colorant) {
  constexpr int kSide = 24;
  std::string rgb;
  std::string alpha;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      rgb += static_cast<char>(40 + 8 * x);
      rgb += static_cast<char>(200 - 6 * y);
      rgb += static_cast<char>(90);
      // The alpha runs from 28 (11 % of 255) in column 0 to 222 (87 %) in column 23. It is the
      // same in every row, so a column of the render has one expected coverage.
      alpha += static_cast<char>(28 + (222 - 28) * x / (kSide - 1));
    }
  }
  const std::string photo = pdf_stream(
      "/Type /XObject /Subtype /Image /Width 24 /Height 24 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /SMask 6 0 R /Filter /FlateDecode",
      flate(rgb));
  const std::string mask = pdf_stream(
      "/Type /XObject /Subtype /Image /Width 24 /Height 24 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Filter /FlateDecode",
      flate(alpha));
  // The tint transform blends linearly from C0 to C1: tint 1 gives CMYK 0 0.5 1 0, the very orange
  // that the flat variant paints directly, and tint 0 gives no ink.
  const std::string tint =
      "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.5 1 0] /N 1 >>";
  const std::string badge = "43.2 7.2 21.6 21.6 re f";
  // At 300 dpi one point is 300 / 72 pixels, so 7.2 points are 30 pixels, the photo's 28.8 points
  // are 120 and the badge's 21.6 are 90.
  const std::string content = "q 28.8 0 0 21.6 7.2 7.2 cm /Photo Do Q " +
                              (colorant.empty() ? "0 0.5 1 0 k " + badge
                                                : "/CS0 cs 1 scn " + badge);
  const std::string spaces =
      colorant.empty() ? ""
                       : " /ColorSpace << /CS0 [/Separation " + colorant + " /DeviceCMYK 7 0 R] >>";
  // This order makes the photo object 5, the mask 6 and the tint transform 7, as /SMask 6 0 R and
  // the separation's 7 0 R expect.
  return one_page_pdf("[0 0 72 36]", "<< /XObject << /Photo 5 0 R >>" + spaces + " >>", content,
                      {photo, mask, tint});
}

// The cases share one set of objects and differ in content, page boxes and catalog entries. The
// layer, object 6, is present throughout but is switched off only where the catalog's
// /OCProperties lists it under /OFF.
std::vector<WhiteInkPage> white_ink_pages(const std::string& white) {
  // 1 catalog, 2 pages, 3 the page, 4 its content, 5 the white's tint transform, 6 the layer.
  const auto page = [&](const std::string& content,
                        const std::string& boxes = "/MediaBox [0 0 72 36]",
                        const std::string& catalog_extra = "") {
    return build_pdf({
        "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R " + boxes + " /Resources << /ColorSpace << /W [/Separation " +
            white + " /DeviceCMYK 5 0 R] >> /Properties << /L1 6 0 R >> >> /Contents 4 0 R >>",
        pdf_stream("", "1 0 0 0 k 7.2 14.4 14.4 14.4 re f " + content),
        "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.5 1 0] /N 1 >>",
        "<< /Type /OCG /Name (White) >>",
    });
  };
  // In pixels at 300 dpi: 28.8 points is x 120, 36 points is 150 columns, and 7.2 to 28.8 points
  // up the page is rows 30 to 119.
  const std::string middle = "/W cs 1 scn 28.8 7.2 36 21.6 re f";
  return {
      {"across the middle rows", page(middle), true},
      {"in the top rows only", page("/W cs 1 scn 28.8 33.12 36 2.88 re f"), true},
      {"in a layer that is off",
       page("/OC /L1 BDC " + middle + " EMC", "/MediaBox [0 0 72 36]",
            "/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>"),
       false},
      {"under a colour that covers it", page(middle + " 0 1 0 0 k 26.4 4.8 40.8 26.4 re f"), false},
      {"outside the crop box",
       page("/W cs 1 scn 80 7.2 36 21.6 re f", "/MediaBox [0 0 144 36] /CropBox [0 0 72 36]"),
       false},
      {"at tint 0", page("/W cs 0 scn 28.8 7.2 36 21.6 re f"), false},
  };
}

// Different texts can give the same name: "a b" and "a-b" both become "a_b". The cast matters
// because isalnum is undefined for a negative char.
std::string test_name_of(std::string text) {
  for (char& ch : text) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return text;
}

// All object numbers are settled before anything is written, since the page tree and the entries
// refer ahead. For 100,000 pages, 100,001 bodies are packed into 21 object streams, numbered
// 100,004 to 100,024, and the cross-reference stream is object 100,025.
std::string many_page_pdf(int pages) {
  // 1 catalog, 2 page tree, 3 the content stream, the pages from 4; then the object streams and
  // last the cross-reference stream.
  constexpr int kPerStream = 5000;
  std::vector<std::pair<int, std::string>> packed;  // object number, body
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + i) + " 0 R ";
  // The /MediaBox sits on the page tree and is inherited, which keeps the page bodies short.
  packed.emplace_back(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                             " /MediaBox [0 0 72 72] >>");
  for (int i = 0; i < pages; ++i) {
    packed.emplace_back(4 + i, "<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
  }
  const int first_stream = 4 + pages;
  const int streams = (static_cast<int>(packed.size()) + kPerStream - 1) / kPerStream;
  const int xref_object = first_stream + streams;
  // Per object: 1 offset in the file, or 2 the object stream and the place in it.
  std::vector<std::pair<int, std::pair<std::size_t, int>>> entries(
      static_cast<std::size_t>(xref_object) + 1, {0, {0, 0}});
  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  const auto object = [&](int number, const std::string& body) {
    entries[static_cast<std::size_t>(number)] = {1, {out.size(), 0}};
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The content is written as a plain object because a stream may not be stored inside an object
  // stream.
  object(3, pdf_stream("", "0 0 1 rg 0 0 72 72 re f"));
  for (int s = 0; s < streams; ++s) {
    std::string header;
    std::string bodies;
    const std::size_t begin = static_cast<std::size_t>(s) * kPerStream;
    const std::size_t end = std::min(packed.size(), begin + kPerStream);
    for (std::size_t i = begin; i < end; ++i) {
      // The header pairs an object's number with its offset in bodies, so the size is read before
      // the body is appended. /First, the header's length, is where those offsets count from.
      header += std::to_string(packed[i].first) + " " + std::to_string(bodies.size()) + " ";
      entries[static_cast<std::size_t>(packed[i].first)] = {
          2, {static_cast<std::size_t>(first_stream + s), static_cast<int>(i - begin)}};
      bodies += packed[i].second + "\n";
    }
    object(first_stream + s,
           pdf_stream("/Type /ObjStm /N " + std::to_string(end - begin) + " /First " +
                          std::to_string(header.size()) + " /Filter /FlateDecode",
                      flate(header + bodies)));
  }
  const std::size_t xref_at = out.size();
  // The stream lists its own position, so this entry must be set before the table is built; the
  // object helper would record it too late.
  entries[static_cast<std::size_t>(xref_object)] = {1, {xref_at, 0}};
  std::string table;  // /W [1 4 2]
  for (const auto& [type, where] : entries) {
    const std::uint64_t field = type == 0 ? 0 : where.first;
    const int second = type == 0 ? 0xFFFF : where.second;
    // A row is 7 bytes: the type, then 4 and 2 bytes with the high byte first. For packed objects
    // the last field is the place in the stream, at most 4,999, which fits 2 bytes.
    table += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8)
      table += static_cast<char>((field >> shift) & 0xFF);
    table += static_cast<char>((second >> 8) & 0xFF);
    table += static_cast<char>(second & 0xFF);
  }
  out += std::to_string(xref_object) + " 0 obj\n" +
         pdf_stream("/Type /XRef /Size " + std::to_string(xref_object + 1) +
                        " /W [1 4 2] /Root 1 0 R /Filter /FlateDecode",
                    flate(table)) +
         "\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return out;
}

void write_text_file(const std::string& path, const std::string& bytes) {
  // Binary mode keeps newlines as they are; translating them would shift the offsets stored in a
  // PDF.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write_text_file: cannot write " + path);
}

// Compresses row by row, so only one row of samples is held. A picture cut to fewer rows is still
// a complete zlib stream that merely inflates to too few samples; rows beyond height are clamped.
std::string flate_striped_picture(int width, int height, int rows) {
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) throw std::runtime_error("flate: deflateInit failed");
  std::string out;
  std::string row(static_cast<std::size_t>(width) * 3, '\0');
  char chunk[65536];
  const int end = rows < 0 ? height : std::min(rows, height);
  // The extra pass at y == end carries no row and only finishes the stream.
  for (int y = 0; y <= end; ++y) {
    const bool last = y == end;
    // Rows within a band are identical, so the buffer is refilled only where the colour of column
    // 0 changes: at 900 rows, every 150th. The test of y == 0 comes first so that row -1 is not
    // looked up.
    if (!last && (y == 0 || striped_picture_colour(0, y, width, height) !=
                                striped_picture_colour(0, y - 1, width, height))) {
      for (int x = 0; x < width; ++x) {
        const std::array<std::uint8_t, 3> c = striped_picture_colour(x, y, width, height);
        std::copy(c.begin(), c.end(), row.begin() + static_cast<std::ptrdiff_t>(x) * 3);
      }
    }
    z.next_in = last ? nullptr : reinterpret_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof(chunk);
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      // A chunk that comes back full may mean more output is waiting. Once one is not full the row
      // has been consumed, and its buffer may be overwritten.
      out.append(chunk, sizeof(chunk) - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

std::string one_picture_pdf(double width_in, double height_in, int width, int height,
                            const std::string& filter, const std::string& data) {
  // The page size is cut to whole points: 2.2 inches are 158.4 points and become 158. The page box
  // and the matrix use the same numbers, so the picture still covers the page.
  const std::string w = std::to_string(static_cast<int>(width_in * 72));
  const std::string h = std::to_string(static_cast<int>(height_in * 72));
  return one_page_pdf("[0 0 " + w + " " + h + "]", "<< /XObject << /Im 5 0 R >> >>",
                      "q " + w + " 0 0 " + h + " 0 0 cm /Im Do Q",
                      {pdf_stream("/Type /XObject /Subtype /Image /Width " +
                                      std::to_string(width) + " /Height " +
                                      std::to_string(height) +
                                      " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter " +
                                      filter,
                                  data)});
}

void write_raw_picture_pdf(const std::string& path, double width_in, double height_in, int width,
                           int height) {
  // The page's objects as one_picture_pdf makes them, the picture's data left out.
  const std::string w = std::to_string(static_cast<int>(width_in * 72));
  const std::string h = std::to_string(static_cast<int>(height_in * 72));
  // Computed in 64 bits, as the byte count can pass the range of int; 10,000 x 10,000 pixels make
  // 300,000,000 bytes.
  const std::uint64_t data_bytes = std::uint64_t{3} * static_cast<std::uint64_t>(width) *
                                   static_cast<std::uint64_t>(height);
  const std::string pdf = one_page_pdf(
      "[0 0 " + w + " " + h + "]", "<< /XObject << /Im 5 0 R >> >>",
      "q " + w + " 0 0 " + h + " 0 0 cm /Im Do Q",
      {"<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
       std::to_string(height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
       std::to_string(data_bytes) + " >>\nstream\n@\nendstream"});
  // "@" stands for the data. Every object starts before it: only startxref moves.
  const std::size_t mark = pdf.find("stream\n@\n") + 7;
  const std::size_t xref = pdf.find("\nxref\n") + 1;
  // The data replaces one byte, so the table moves by data_bytes - 1: from offset 700 it would go
  // to 300,000,699 with 300,000,000 bytes of data.
  const std::string tail = pdf.substr(mark + 1, pdf.find("startxref\n") + 10 - mark - 1) +
                           std::to_string(xref - 1 + data_bytes) + "\n%%EOF\n";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(pdf.data(), static_cast<std::streamsize>(mark));
  std::string row(static_cast<std::size_t>(width) * 3, '\0');
  // The loop stops at the first failed write instead of going through the remaining rows.
  for (int y = 0; y < height && out; ++y) {
    if (y == 0 || striped_picture_colour(0, y, width, height) !=
                      striped_picture_colour(0, y - 1, width, height)) {
      for (int x = 0; x < width; ++x) {
        const std::array<std::uint8_t, 3> c = striped_picture_colour(x, y, width, height);
        std::copy(c.begin(), c.end(), row.begin() + static_cast<std::ptrdiff_t>(x) * 3);
      }
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  if (!out) throw std::runtime_error("write_raw_picture_pdf: cannot write " + path);
}

// bits must divide 8, so that no sample crosses a byte, and low and high must fit in bits. With
// side 4, 2 bits and values 0 and 3, the rows are the bytes 0x33 and 0xCC in turn.
std::string checker_samples(int side, int bits, unsigned low, unsigned high) {
  std::string out;
  const std::size_t row_bytes = (static_cast<std::size_t>(side) * bits + 7) / 8;
  for (int y = 0; y < side; ++y) {
    std::string row(row_bytes, '\0');
    for (int x = 0; x < side; ++x) {
      const unsigned v = (x + y) % 2 == 0 ? low : high;
      const std::size_t bit = static_cast<std::size_t>(x) * bits;
      // Samples fill a byte from its high bit: for 2 bits, sample 1 starts at bit 2 and is shifted
      // left by 8 - 2 - 2 = 4.
      row[bit / 8] = static_cast<char>(static_cast<unsigned char>(row[bit / 8]) |
                                       (bits == 8 ? v : v << (8 - bits - bit % 8)));
    }
    out += row;
  }
  return out;
}

std::string red_blue_palette(int bits) {
  std::string hex;
  const int entries = 1 << bits;
  for (int i = 0; i < entries; ++i) {
    // Green marks the indices between the ends: averaging indices 0 and 15 instead of their
    // colours would give about 7, which shows green and not purple.
    hex += i == 0 ? "FF0000" : i == entries - 1 ? "0000FF" : "00FF00";
  }
  // An Indexed space states its highest index, not its number of entries: 1 bit gives 2 entries
  // and the number 1.
  return "/ColorSpace [/Indexed /DeviceRGB " + std::to_string(entries - 1) + " <" + hex +
         ">] /BitsPerComponent " + std::to_string(bits);
}

}  // namespace qelvo_test
