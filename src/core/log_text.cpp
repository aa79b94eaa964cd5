/*
 * Rewrites text so that it stays on one log line, working byte by byte for ASCII and by whole code
 * points above it.
 */
#include "core/log_text.h"

#include "core/utf8.h"

namespace ryn {

std::string escape_for_log(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      std::size_t next = i;
      char32_t c = 0;
      if (!decode_utf8_code_point(text, next, c)) {
        out += text[i++];  // not UTF-8: copied as it is
        continue;
      }
      if (is_bidi_control(c)) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0x0F];
      } else {
        out.append(text, i, next - i);
      }
      i = next;
      continue;
    }
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      out += "\\x";
      // High half first, then low half: byte 0x1B becomes \x1b.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += text[i];
    }
    ++i;
  }
  return out;
}

}  // namespace ryn
