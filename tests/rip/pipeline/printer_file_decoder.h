#pragma once

// Test-side decoder of printer files: parses either header layout and unpacks the bottom-to-top
// row cycles into one top-to-bottom plane of drop codes per slot. Independent of the writer's
// packer so that tests of the sheet RIP can check printed pixels by coordinate.

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "support/file_bytes.h"

namespace qelvo_test {

struct DecodedPrintFile {
  std::vector<std::uint32_t> header_words;  // the whole header, little-endian words
  bool byhx = false;
  std::uint32_t header_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::uint32_t slots = 0;
  std::uint32_t x_dpi = 0;
  std::uint32_t y_dpi = 0;
  // planes[slot][y * width + x]: drop code 0..3, image row 0 at the top.
  std::vector<std::vector<std::uint8_t>> planes;
  // True when every bit pair after the last pixel and every stride padding byte is zero.
  bool padding_zero = true;

  std::uint8_t at(std::uint32_t slot, std::uint32_t x, std::uint32_t y) const {
    return planes.at(slot).at(static_cast<std::size_t>(y) * width + x);
  }
  // True when the slot holds no ink at all.
  bool slot_empty(std::uint32_t slot) const {
    const std::vector<std::uint8_t>& plane = planes.at(slot);
    const std::uint8_t* v = plane.data();
    for (std::size_t i = 0; i < plane.size(); ++i) {
      if (v[i] != 0) return false;
    }
    return true;
  }
};

inline std::uint32_t decoder_le32(const std::vector<std::uint8_t>& b, std::size_t offset) {
  return ryn::read_le32(b.data() + offset);
}

// Throws std::runtime_error when the bytes are not a complete printer file.
inline DecodedPrintFile decode_print_file_bytes(const std::vector<std::uint8_t>& bytes) {
  DecodedPrintFile d;
  if (bytes.size() < 48) throw std::runtime_error("decoder: shorter than a header");
  d.byhx = decoder_le32(bytes, 0) == 0x58485942u;
  d.header_bytes = d.byhx ? 84 : 48;
  if (bytes.size() < d.header_bytes) throw std::runtime_error("decoder: shorter than a header");
  for (std::size_t i = 0; i < d.header_bytes; i += 4)
    d.header_words.push_back(decoder_le32(bytes, i));
  const auto& w = d.header_words;
  if (d.byhx) {
    d.width = w[2];
    d.height = w[3];
    d.slots = w[4];
    d.x_dpi = w[6];
    d.y_dpi = w[7];
    d.stride = w[9];
  } else {
    d.x_dpi = w[1];
    d.y_dpi = w[2];
    d.stride = w[3];
    d.height = w[4];
    d.width = w[5];
    d.slots = w[7];
  }
  const std::uint64_t cycle = static_cast<std::uint64_t>(d.stride) * d.slots;
  if (bytes.size() != d.header_bytes + cycle * d.height) {
    throw std::runtime_error("decoder: body size does not match the header");
  }
  if (d.stride < (static_cast<std::uint64_t>(d.width) + 3) / 4) {
    throw std::runtime_error("decoder: stride too small for the width");
  }
  d.planes.assign(d.slots, std::vector<std::uint8_t>(static_cast<std::size_t>(d.width) * d.height));
  // Through plain pointers: the test sources compile unoptimised, where every vector index is a
  // call, and a sheet has millions of pixels.
  for (std::uint32_t k = 0; k < d.height; ++k) {
    const std::uint32_t y = d.height - 1 - k;  // row cycles run bottom to top
    for (std::uint32_t s = 0; s < d.slots; ++s) {
      const std::uint8_t* row = bytes.data() + d.header_bytes + k * cycle + static_cast<std::size_t>(s) * d.stride;
      std::uint8_t* out = d.planes[s].data() + static_cast<std::size_t>(y) * d.width;
      for (std::uint32_t x = 0; x < d.width; ++x) {
        out[x] = static_cast<std::uint8_t>((row[x / 4] >> (6 - 2 * (x % 4))) & 3);
      }
      const std::uint32_t used_pairs = d.width % 4;
      if (used_pairs != 0) {
        const std::uint8_t last = row[d.width / 4];
        if ((last & (0xFFu >> (2 * used_pairs))) != 0) d.padding_zero = false;
      }
      for (std::uint32_t b = (d.width + 3) / 4; b < d.stride; ++b) {
        if (row[b] != 0) d.padding_zero = false;
      }
    }
  }
  return d;
}

inline std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("decoder: cannot open " + path);
  return read_all_bytes(path);
}

inline DecodedPrintFile decode_print_file(const std::string& path) {
  return decode_print_file_bytes(read_file_bytes(path));
}

}  // namespace qelvo_test
