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

namespace {

// JPEG 2000 file boxes (ISO/IEC 15444-1 annex I): a length of 4 bytes (1: 8 more follow, 0: to
// the end), a type of 4, the contents.
struct Jp2Box {
  std::string_view type;
  std::string_view contents;
};

std::uint64_t big_endian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// The boxes of `bytes` in order, as far as they are whole.
std::vector<Jp2Box> jp2_boxes(std::string_view bytes) {
  std::vector<Jp2Box> boxes;
  std::size_t at = 0;
  while (bytes.size() - at >= 8) {
    std::uint64_t length = big_endian(bytes, at, 4);
    std::size_t header = 8;
    if (length == 1) {
      if (bytes.size() - at < 16) break;
      length = big_endian(bytes, at + 8, 8);
      header = 16;
    } else if (length == 0) {
      length = bytes.size() - at;
    }
    if (length < header || length > bytes.size() - at) break;
    boxes.push_back({bytes.substr(at + 4, 4), bytes.substr(at + header, length - header)});
    at += length;
  }
  return boxes;
}

}  // namespace

Jp2Colours jp2_colours(std::string_view head) {
  Jp2Colours colours;
  for (const Jp2Box& box : jp2_boxes(head)) {
    if (box.type == "jp2c") break;  // the codestream: the header is over
    if (box.type != "jp2h") continue;
    for (const Jp2Box& inner : jp2_boxes(box.contents)) {
      // Image header: height, width (4 bytes each), then the count of components.
      if (inner.type == "ihdr" && inner.contents.size() >= 10) {
        colours.components = static_cast<int>(big_endian(inner.contents, 8, 2));
      }
      // Colour box: its method (2 and 3: an ICC profile follows the precedence and
      // approximation bytes), whose header gives its colour space at bytes 16 to 19. The first
      // colour box is the one to use.
      if (inner.type == "colr" && colours.icc_colour_space.empty() && inner.contents.size() >= 3 &&
          (inner.contents[0] == 2 || inner.contents[0] == 3) && inner.contents.size() >= 3 + 20) {
        colours.icc_colour_space = std::string(inner.contents.substr(3 + 16, 4));
      }
    }
    break;
  }
  return colours;
}

bool jpx_rgb_with_alpha(Stream* str) {
  if (str == nullptr || str->getKind() != strJPX) return false;
  Dict* dict = str->getDict();
  if (dict == nullptr || !dict->lookup("ColorSpace").isNull()) return false;
  Stream* data = str->getNextStream();
  if (data == nullptr) return false;
  // The header boxes come before the codestream; an ICC profile is seldom more than a few
  // hundred kilobytes.
  constexpr int kHeadBytes = 1 << 20;
  std::string head(kHeadBytes, '\0');
  data->reset();
  const int got = data->doGetChars(kHeadBytes, reinterpret_cast<unsigned char*>(head.data()));
  data->close();
  head.resize(static_cast<std::size_t>(std::max(got, 0)));
  const Jp2Colours colours = jp2_colours(head);
  return colours.components == 4 && colours.icc_colour_space == "RGB ";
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
