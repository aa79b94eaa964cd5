#pragma once

// Fixtures of the sheet RIP tests: PNG sources written by the test, small jobs on low-resolution
// print modes, sheet builders, the blue-noise masks beside the test program, and checks of
// decoded printer files against the items' device rectangles.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/logger.h"
#include "input/codecs/png_codec.h"
#include "nesting/sheet_layout.h"
#include "printer_file_decoder.h"
#include "settings/device_catalog.h"
#include "settings/job_settings.h"
#include "support/program_scratch.h"

namespace ryn::sheet_test {

namespace fs = std::filesystem;

inline fs::path fresh_dir(const std::string& name) { return qelvo_test::fresh_scratch_folder("sheet_rip_" + name); }

// An RGBA PNG: `fill` inside [x0, x1) x [y0, y1), transparent elsewhere.
inline std::string write_png(const fs::path& dir, const std::string& name, std::uint32_t w,
                             std::uint32_t h, float dpi, std::array<std::uint8_t, 4> fill,
                             std::uint32_t x0 = 0, std::uint32_t y0 = 0,
                             std::uint32_t x1 = 0xffffffff, std::uint32_t y1 = 0xffffffff) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (x < x0 || x >= x1 || y < y0 || y >= y1) continue;
      for (int c = 0; c < 4; ++c) px[(std::size_t{y} * w + x) * 4 + c] = fill[c];
    }
  }
  const std::string path = (dir / name).string();
  std::string error;
  EXPECT_TRUE(write_png_rgba(path, w, h, dpi, px, &error)) << error;
  return path;
}

// A job without a configured sheet width (the content decides the sheet's width); a test that
// wants one sets the job's sheet_width_in.
inline JobSettings test_job(DeviceSelection device, const std::string& mode_id) {
  JobSettings job;
  job.sheet_width_in = 0.0f;
  job.device = device;
  const PrintMode* mode = find_print_mode(device, mode_id);
  EXPECT_NE(mode, nullptr) << mode_id;
  if (mode != nullptr) job.print_mode = *mode;
  return job;
}

inline SheetItem item_at(const std::string& path, float x, float y, float w, float h) {
  SheetItem item;
  item.id = item.source_id = fs::path(path).stem().string();
  item.image_path = path;
  item.x_in = x;
  item.y_in = y;
  item.width_in = item.content_width_in = w;
  item.height_in = item.content_height_in = h;
  item.page_count = 1;
  return item;
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  return qelvo_test::read_all_bytes(path);
}

inline bool has_temp_files(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".ryn_tmp_") != std::string::npos) return true;
  }
  return false;
}

struct DeviceRect {
  std::int64_t x0, y0, x1, y1;  // device pixels, end exclusive
  bool contains(std::int64_t x, std::int64_t y, std::int64_t margin) const {
    return x >= x0 - margin && x < x1 + margin && y >= y0 - margin && y < y1 + margin;
  }
};

inline DeviceRect device_rect(float x, float y, float w, float h, double x_dpi, double y_dpi) {
  return {static_cast<std::int64_t>(x * x_dpi + 0.5), static_cast<std::int64_t>(y * y_dpi + 0.5),
          static_cast<std::int64_t>((x + w) * x_dpi + 0.5),
          static_cast<std::int64_t>((y + h) * y_dpi + 0.5)};
}

// Ink outside every rectangle (by more than `margin` device pixels), over all slots.
inline std::uint64_t ink_outside(const qelvo_test::DecodedPrintFile& f,
                                 const std::vector<DeviceRect>& rects, std::int64_t margin) {
  std::uint64_t n = 0;
  for (std::uint32_t s = 0; s < f.slots; ++s) {
    for (std::uint32_t y = 0; y < f.height; ++y) {
      for (std::uint32_t x = 0; x < f.width; ++x) {
        if (f.at(s, x, y) == 0) continue;
        bool inside = false;
        for (const DeviceRect& r : rects) inside = inside || r.contains(x, y, margin);
        n += inside ? 0 : 1;
      }
    }
  }
  return n;
}

// Share of the rectangle's inner pixels (one device pixel in from every edge) with ink in `slot`.
inline double ink_share(const qelvo_test::DecodedPrintFile& f, std::uint32_t slot,
                        const DeviceRect& r) {
  std::uint64_t inked = 0;
  std::uint64_t total = 0;
  for (std::int64_t y = r.y0 + 1; y < r.y1 - 1; ++y) {
    for (std::int64_t x = r.x0 + 1; x < r.x1 - 1; ++x) {
      ++total;
      inked +=
          f.at(slot, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) != 0 ? 1 : 0;
    }
  }
  return total == 0 ? 0.0 : static_cast<double>(inked) / static_cast<double>(total);
}

// Collects process log lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    Logger::instance().min_level = LogLevel::DEBUG;
    id_ = Logger::instance().add_sink([this](LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() {
    Logger::instance().remove_sink(id_);
    Logger::instance().min_level = LogLevel::INFO;
  }
  std::size_t count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::uint64_t id_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace ryn::sheet_test
