/*
 * Turns bytes into Base64 text and back. Both directions go through a 24-bit group, which is three
 * bytes on one side and four characters of six bits on the other. The decoder first drops white
 * space, then checks and unpacks one group at a time and stops at the first error through fail,
 * which accepts a null error pointer.
 */
#include "core/base64.h"

#include <cstdint>

namespace ryn {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool is_base64_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The alphabet value of `c`, or -1 for a character outside the alphabet ("=" included).
int alphabet_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool fail(std::string* error, const char* message) {
  if (error != nullptr) *error = message;
  return false;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::size_t i = 0;
  // "Man" is 77, 97, 110: the indexes become 19, 22, 5 and 46, which gives "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint8_t b0 = byte(i), b1 = byte(i + 1), b2 = byte(i + 2);
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    out += kAlphabet[b2 & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left over fills two characters, the second with four spare zero bits: "M" gives
  // "TQ==".
  if (rest == 1) {
    const std::uint8_t b0 = byte(i);
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[(b0 & 3) << 4];
    out += "==";
  } else if (rest == 2) {
    const std::uint8_t b0 = byte(i), b1 = byte(i + 1);
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += kAlphabet[(b1 & 15) << 2];
    out += '=';
  }
  return out;
}

bool decode_base64(std::string_view text, std::string& bytes, std::string* error) {
  bytes.clear();
  std::string compact;
  compact.reserve(text.size());
  for (const char c : text) {
    if (!is_base64_space(c)) compact += c;
  }
  // Counted after the blanks are gone, so line breaks do not upset the multiple of four.
  if (compact.size() % 4 != 0) return fail(error, "Invalid base64 payload length.");
  if (compact.empty()) return true;

  bytes.reserve(compact.size() / 4 * 3);
  for (std::size_t group = 0; group < compact.size(); group += 4) {
    std::uint32_t v = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = compact[group + k];
      int value = 0;
      if (c == '=') {
        ++padding;
      } else {
        value = alphabet_value(c);
        // No data character may follow a "=" within its group, so "TQ=u" fails here.
        if (value < 0 || padding > 0) return fail(error, "Invalid base64 payload.");
      }
      // A "=" shifts in six zero bits, so v holds 24 bits in a padded group too and the bytes sit
      // at the same shifts.
      v = (v << 6) | static_cast<std::uint32_t>(value);
    }
    if (padding > 2) return fail(error, "Invalid base64 padding.");
    if (padding > 0 && group + 4 != compact.size()) {
      return fail(error, "Invalid base64 padding position.");
    }
    bytes += static_cast<char>(v >> 16);
    if (padding < 2) bytes += static_cast<char>((v >> 8) & 255);
    if (padding == 0) bytes += static_cast<char>(v & 255);
  }
  return true;
}

}  // namespace ryn
