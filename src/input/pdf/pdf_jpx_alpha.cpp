#include "input/pdf/pdf_jpx_alpha.h"

#include <Object.h>
#include <Stream.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace ryn::pdf_detail {

int jpx_alpha_in_data(Stream* str) {
  if (str == nullptr || str->getKind() != strJPX) return 0;
  Dict* dict = str->getDict();
  if (dict == nullptr) return 0;
  const Object entry = dict->lookup("SMaskInData");
  // Poppler's decoder gives the alpha for any value but 0.
  if (!entry.isInt() || entry.getInt() == 0) return 0;
  return entry.getInt() == 2 ? 2 : 1;
}

JpxAlphaRead read_jpx_alpha_picture(Stream* str, int width, int height, int components,
                                    bool premultiplied, const std::function<bool()>& stop,
                                    JpxAlphaPicture& out) {
  out = JpxAlphaPicture{};
  if (width <= 0 || height <= 0 || components <= 0) return JpxAlphaRead::unreadable;
  const auto columns = static_cast<std::size_t>(width);
  const auto colour_bytes = static_cast<std::size_t>(components);
  const std::size_t pixel_bytes = colour_bytes + 1;
  if (columns > static_cast<std::size_t>(INT_MAX) / pixel_bytes) return JpxAlphaRead::unreadable;
  const std::size_t pixels = columns * static_cast<std::size_t>(height);
  out.colours.resize(pixels * colour_bytes);
  out.alpha.resize(pixels);
  std::vector<unsigned char> row(columns * pixel_bytes);
  std::size_t given = 0;  // bytes the data gave
  str->reset();
  for (int y = 0; y < height; ++y) {
    const int got = str->doGetChars(static_cast<int>(row.size()), row.data());
    given += static_cast<std::size_t>(std::max(got, 0));
    if (got != static_cast<int>(row.size())) break;
    char* colours = out.colours.data() + static_cast<std::size_t>(y) * columns * colour_bytes;
    char* alpha = out.alpha.data() + static_cast<std::size_t>(y) * columns;
    const unsigned char* src = row.data();
    for (std::size_t x = 0; x < columns; ++x, src += pixel_bytes) {
      const unsigned a = src[colour_bytes];
      alpha[x] = static_cast<char>(a);
      for (std::size_t c = 0; c < colour_bytes; ++c) {
        unsigned v = src[c];
        // Premultiplied colours are the colours times the alpha: divided back out (a pixel of no
        // alpha shows nothing, its colour is any).
        if (premultiplied) v = a == 0 ? 0 : std::min(255u, (v * 255 + a / 2) / a);
        colours[x * colour_bytes + c] = static_cast<char>(v);
      }
    }
    if (stop()) {
      str->close();
      out = JpxAlphaPicture{};
      return JpxAlphaRead::stopped;
    }
  }
  const bool ended = str->lookChar() == EOF;
  if (given == pixels * pixel_bytes && ended) {
    str->close();  // the decoder's picture is let go
    return JpxAlphaRead::split;
  }
  out = JpxAlphaPicture{};
  // Data of as many samples as the colours, or none at all (a picture that did not decode),
  // reads as any picture does, from the decoder's picture as it stands (closing the stream
  // would let it go).
  if (given == 0 || (given == pixels * colour_bytes && ended)) {
    str->reset();
    return JpxAlphaRead::no_alpha;
  }
  str->close();
  return JpxAlphaRead::unreadable;
}

}  // namespace ryn::pdf_detail
