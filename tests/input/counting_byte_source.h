#pragma once

// A byte source over bytes in memory that counts the bytes a reader takes from it: a refusal
// that must come before the pixels are read shows in the count.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/base/byte_source.h"

namespace qelvo_test {

class CountingByteSource final : public ryn::ByteSource {
 public:
  explicit CountingByteSource(const std::vector<std::uint8_t>& bytes)
      : inner_(bytes.data(), bytes.size()) {}
  std::size_t read(void* dst, std::size_t n) noexcept override {
    const std::size_t got = inner_.read(dst, n);
    bytes_read += got;
    return got;
  }
  bool seek(std::uint64_t offset) noexcept override { return inner_.seek(offset); }
  std::uint64_t tell() const noexcept override { return inner_.tell(); }
  std::uint64_t size() const noexcept override { return inner_.size(); }
  bool good() const noexcept override { return true; }
  std::uint64_t bytes_read = 0;

 private:
  ryn::MemoryByteSource inner_;
};

}  // namespace qelvo_test
