/*
 * Feeds arbitrary text to the lowercase token compaction and traps if the result is longer than
 * its input.
 */
#include "core/text_tokens.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto out = ryn::compact_lowercase_token(text);
  if (out.size() > text.size()) __builtin_trap();
  return 0;
}
