#pragma once

// Lossless WebP has no floor of data: a picture of any size its header claims, up to what one
// picture may take, decodes however few bytes it has, at a cost that follows its pixels (its
// bound is tested by the input tests). The harnesses decode such a picture only up to
// kLosslessWebpFuzzPixels, so that each input stays cheap.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qelvo_fuzz {

inline constexpr std::uint64_t kLosslessWebpFuzzPixels = 16777216;

// The bytes are a WebP file with a lossless image chunk.
inline bool is_lossless_webp(const std::uint8_t* data, std::size_t size) {
  if (size < 16 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0) {
    return false;
  }
  for (std::size_t at = 12; at + 4 <= size; ++at) {
    if (std::memcmp(data + at, "VP8L", 4) == 0) return true;
  }
  return false;
}

}  // namespace qelvo_fuzz
