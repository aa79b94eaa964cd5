#pragma once

// Shared pieces of the AI upscale tests: a private configuration folder (so the upscale cache
// lies in the test's folder), a log capture at DEBUG and small PNG fixtures.

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/logger.h"
#include "input/codecs/png_codec.h"

namespace qelvo_test {

class UpscaleLogCapture {
 public:
  UpscaleLogCapture() : old_level_(ryn::Logger::instance().min_level.load()) {
    ryn::Logger::instance().min_level = ryn::LogLevel::DEBUG;
    id_ = ryn::Logger::instance().add_sink([this](ryn::LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~UpscaleLogCapture() {
    ryn::Logger::instance().remove_sink(id_);
    ryn::Logger::instance().min_level = old_level_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lines that contain `text`.
  std::vector<std::string> with(const std::string& text) const {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  std::size_t count(const std::string& text) const { return with(text).size(); }

 private:
  ryn::LogLevel old_level_;
  std::uint64_t id_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A w x h RGBA PNG whose pixels come from `pixel(x, y)` as {r, g, b, a}.
template <class Pixel>
void write_test_png(const std::string& path, std::uint32_t w, std::uint32_t h, Pixel pixel,
                    float dpi = 96.0f) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::array<std::uint8_t, 4> p = pixel(x, y);
      std::copy(p.begin(), p.end(), rgba.begin() + (std::size_t(y) * w + x) * 4);
    }
  }
  std::string error;
  if (!ryn::write_png_file(path, w, h, dpi, rgba, &error)) throw std::runtime_error(error);
}

inline std::array<std::uint8_t, 4> opaque_gradient(std::uint32_t x, std::uint32_t y) {
  return {std::uint8_t(x * 13), std::uint8_t(y * 7), std::uint8_t(90), 255};
}

}  // namespace qelvo_test
