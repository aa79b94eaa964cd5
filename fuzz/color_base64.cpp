// Base64 decoding of arbitrary text: never crashes, and whatever decodes re-encodes to the same
// text once white space is dropped (the spare bits of a padded group aside).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string bytes;
  std::string error;
  if (!ryn::decode_base64(text, bytes, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  std::string compact;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') compact += c;
  }
  if (compact.size() / 4 * 3 < bytes.size() || compact.size() % 4 != 0) __builtin_trap();
  const std::string again = ryn::encode_base64(bytes);
  if (again.size() != compact.size()) __builtin_trap();
  std::string back;
  if (!ryn::decode_base64(again, back) || back != bytes) __builtin_trap();
  return 0;
}
