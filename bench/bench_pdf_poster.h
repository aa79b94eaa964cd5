// The picture posters the PDF benchmarks make for themselves: a page of inches_wide x
// inches_high covered by one RGB photograph of the same size at 300 dpi, stored with FlateDecode
// or as a JPEG, as a gang sheet exported to PDF brings it. The photograph's samples vary in every
// pixel (two gradients and an xor pattern), so that it compresses about as poorly as a photograph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "input/pdf_fixture.h"

namespace qelvo_bench {

// Row y of the w x h photograph: w pixels of R, G, B.
inline void poster_row(int w, int h, int y, std::uint8_t* row) {
  for (int x = 0; x < w; ++x) {
    row[3 * x] = static_cast<std::uint8_t>(x * 255 / w);
    row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / h);
    row[3 * x + 2] = static_cast<std::uint8_t>((x ^ y) & 0xff);
  }
}

// The page around the photograph's image stream, with the filter named and its data.
inline std::string poster_page(double inches_wide, double inches_high, const std::string& filter,
                               const std::string& data) {
  const int w = static_cast<int>(inches_wide * 300);
  const int h = static_cast<int>(inches_high * 300);
  const std::string points =
      std::to_string(inches_wide * 72) + " " + std::to_string(inches_high * 72);
  return qelvo_test::one_page_pdf(
      "[0 0 " + points + "]", "<< /XObject << /Im0 5 0 R >> >>",
      "q " + std::to_string(inches_wide * 72) + " 0 0 " + std::to_string(inches_high * 72) +
          " 0 0 cm /Im0 Do Q",
      {qelvo_test::pdf_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) +
                                  " /Height " + std::to_string(h) +
                                  " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter " + filter,
                              data)});
}

inline std::string poster_pdf(double inches_wide, double inches_high) {
  const int w = static_cast<int>(inches_wide * 300);
  const int h = static_cast<int>(inches_high * 300);
  std::string samples(static_cast<std::size_t>(w) * h * 3, '\0');
  for (int y = 0; y < h; ++y) {
    poster_row(
        w, h, y,
        reinterpret_cast<std::uint8_t*>(samples.data()) + static_cast<std::size_t>(y) * w * 3);
  }
  return poster_page(inches_wide, inches_high, "/FlateDecode", qelvo_test::flate(samples));
}

}  // namespace qelvo_bench
