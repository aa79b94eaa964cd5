#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "rip/pipeline/hoson_writer.h"
#include "support/temp_dir.h"

namespace qelvo_test {

// File names in the test folder, sorted.
inline std::vector<std::string> file_names(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Owning drop maps for one strip: plane s is filled by value(s, x, image_y) where image_y is the
// row in the whole image (y0 + strip row). Empty planes (no pixel data) are listed in `empty`.
struct StripMaps {
  std::vector<std::vector<std::uint8_t>> planes;
  std::vector<ryn::DropMapView> views;

  StripMaps(std::uint32_t count, std::uint32_t width, std::uint32_t rows, std::uint32_t y0,
            const std::function<std::uint8_t(std::uint32_t, std::uint32_t, std::uint32_t)>& value,
            const std::vector<std::uint32_t>& empty = {}) {
    planes.resize(count);
    for (std::uint32_t s = 0; s < count; ++s) {
      if (std::find(empty.begin(), empty.end(), s) != empty.end()) continue;
      planes[s].resize(static_cast<std::size_t>(width) * rows);
      for (std::uint32_t y = 0; y < rows; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          planes[s][static_cast<std::size_t>(y) * width + x] = value(s, x, y0 + y);
        }
      }
    }
    for (std::uint32_t s = 0; s < count; ++s) {
      if (planes[s].empty()) {
        views.push_back({0, 0, {}});
      } else {
        views.push_back({width, rows, std::span<const std::uint8_t>(planes[s])});
      }
    }
  }
};

// The pattern of the golden examples: drop code (slot + x + 2y) mod 4, with noise in the high
// bits that must not reach the file.
inline std::uint8_t golden_value(std::uint32_t s, std::uint32_t x, std::uint32_t y) {
  return static_cast<std::uint8_t>(((s + x + 2 * y) & 3) | ((x * 7 + s) & 0x3C) << 2);
}

inline void configure_default(ryn::HosonWriter& writer, ryn::DeviceSelection device) {
  writer.configure(device, ryn::default_print_mode(device),
                   ryn::default_output_channel_map(device));
}

}  // namespace qelvo_test
