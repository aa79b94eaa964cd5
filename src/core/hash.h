#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ryn {

// 64-bit FNV-1a. The system's stored signatures, fingerprints and cache keys use the offset
// basis 1469598103934665603 (0x14650FB0739D0383); the customary FNV basis is kept for formats
// that were defined with it (the blue-noise mask files).
inline constexpr std::uint64_t kFnv1a64SystemBasis = 1469598103934665603ULL;
inline constexpr std::uint64_t kFnv1a64StandardBasis = 14695981039346656037ULL;
inline constexpr std::uint64_t kFnv1a64Prime = 1099511628211ULL;

// Continues a running hash over `size` bytes.
inline std::uint64_t fnv1a64_update(std::uint64_t hash, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= kFnv1a64Prime;
  }
  return hash;
}

// Named apart from the text overload so that fnv1a64("text", basis) can never bind here.
inline std::uint64_t fnv1a64_bytes(const void* data, std::size_t size,
                                   std::uint64_t basis = kFnv1a64SystemBasis) {
  return fnv1a64_update(basis, data, size);
}

inline std::uint64_t fnv1a64(std::string_view text, std::uint64_t basis = kFnv1a64SystemBasis) {
  return fnv1a64_update(basis, text.data(), text.size());
}

// A 64-bit hash as stored in signatures and reports: 16 lower-case hex digits, zero-padded.
inline std::string hash_hex16(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}

}  // namespace ryn
