/*
 * Builds and reads small test pictures as tightly packed, row-major RGBA, where pixel (x, y)
 * starts at byte (y * w + x) * 4. The pixel helpers take the width from the caller, because a
 * Pixels buffer doesn't know its own shape. LogCapture hooks the shared logger for its own
 * lifetime, so it must be created before the code whose lines a test wants to count.
 */
#pragma once

// Small helpers of the background-removal tests: RGBA canvases, masks drawn from text, a log
// capture, and pictures drawn by ImageMagick.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/logger.h"
#include "input/decode/image_decode_service.h"
#include "support/require_tool.h"
#include "support/run_quiet.h"
#include "support/temp_dir.h"

namespace ryn::bgtest {

using Pixels = std::vector<std::uint8_t>;

inline Pixels canvas(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                     std::uint8_t a = 255) {
  Pixels p(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < p.size(); i += 4) {
    p[i] = r;
    p[i + 1] = g;
    p[i + 2] = b;
    p[i + 3] = a;
  }
  return p;
}

// x1 and y1 are exclusive: 10 to 30 paints 20 pixels. Nothing is clipped, so the rectangle has to
// lie inside the canvas.
inline void paint(Pixels& p, std::uint32_t w, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                  std::uint32_t y1, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      std::uint8_t* q = p.data() + (std::size_t{y} * w + x) * 4;
      q[0] = r;
      q[1] = g;
      q[2] = b;
      q[3] = a;
    }
  }
}

inline std::uint8_t alpha_at(const Pixels& p, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  return p[(std::size_t{y} * w + x) * 4 + 3];
}

// A mask from rows of text: '#' set (255), anything else clear.
inline std::vector<std::uint8_t> mask_of(const std::vector<std::string>& rows) {
  std::vector<std::uint8_t> m;
  for (const std::string& row : rows) {
    for (const char c : row) m.push_back(c == '#' ? 255 : 0);
  }
  return m;
}

// Any non-zero value prints as '#', so masks holding 1 and 255 look alike. w must be above 0 and
// divide the mask size, or the last row reads past the end.
inline std::vector<std::string> rows_of(const std::vector<std::uint8_t>& m, std::uint32_t w) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < m.size(); i += w) {
    std::string row;
    for (std::size_t x = 0; x < w; ++x) row += m[i + x] != 0 ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// Collects the process logger's lines while alive (DEBUG included).
class LogCapture {
 public:
  // The old level is saved before it is lowered to DEBUG, so the destructor can put it back.
  LogCapture() : old_level_(Logger::instance().min_level.load()) {
    Logger::instance().min_level = LogLevel::DEBUG;
    id_ = Logger::instance().add_sink([this](LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() {
    // The sink goes first, since it writes to lines_ through this object. The same captured
    // pointer is why copying is deleted.
    Logger::instance().remove_sink(id_);
    Logger::instance().min_level = old_level_;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    // Returns a copy made under the lock, so with() can search it while other threads go on
    // logging.
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lines containing `text`.
  std::vector<std::string> with(const std::string& text) const {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      if (l.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::uint64_t id_ = 0;
  LogLevel old_level_;
};

// Draws a PNG with ImageMagick's `convert` (arguments after the output size) and decodes it.
inline RgbaImage magick_image(const qelvo_test::TempDir& dir, const std::string& name, const std::string& size,
                              const std::vector<std::string>& draw) {
  std::vector<std::string> args = {"convert", "-size", size};
  args.insert(args.end(), draw.begin(), draw.end());
  const std::string out = dir.file(name);
  // The PNG32 prefix makes ImageMagick write 8-bit RGBA even when the picture is opaque or grey.
  args.push_back("PNG32:" + out);
  EXPECT_EQ(qelvo_test::run_quiet(args), 0) << name;
  return decode_raster_file(out);
}

}  // namespace ryn::bgtest
