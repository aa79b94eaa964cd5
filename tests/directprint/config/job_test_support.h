#pragma once

// Shared fixtures of the job-encoding tests: the synthetic profile, the standard synthetic
// printer's configuration and live graph, and ready files written by the test.

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "directprint/config/job_plan.h"
#include "directprint/profile/profile_loader.h"
#include "directprint/support/synthetic_printer.h"
#include "support/direct_print_fixture.h"

namespace qelvo_test::job {

inline const std::shared_ptr<const ryn::direct_print::DirectPrintProfile>& synthetic_profile() {
  static const std::shared_ptr<const ryn::direct_print::DirectPrintProfile> profile =
      std::make_shared<const ryn::direct_print::DirectPrintProfile>(
          *ryn::direct_print::load_direct_print_profile(synthetic_profile_path()).profile);
  return profile;
}

inline std::shared_ptr<const ryn::direct_print::DirectPrintProfile> edited_profile(
    const std::function<void(ryn::direct_print::DirectPrintProfile&)>& edit) {
  auto copy = std::make_shared<ryn::direct_print::DirectPrintProfile>(*synthetic_profile());
  edit(*copy);
  return copy;
}

// The configuration read reply payload of the standard synthetic printer.
inline const std::vector<std::uint8_t>& standard_payload() {
  static const std::vector<std::uint8_t> payload =
      dpcfg::build_configuration(dpcfg::standard_synthetic_printer()).reply_payload;
  return payload;
}

inline const ryn::direct_print::LivePrintExpGraph& standard_graph() {
  static const ryn::direct_print::LivePrintExpGraph graph =
      *ryn::direct_print::parse_live_printexp_graph(*synthetic_profile(), standard_payload(), 720, 1800).value;
  return graph;
}

// Pixel value (0..3) of (slot, row, x); rows count from the bottom of the image.
using PixelFn = std::function<std::uint8_t(std::uint32_t slot, std::uint32_t row, std::uint32_t x)>;

// A ready file of the synthetic profile's reader (48-byte header, 2 bits per pixel, slots
// interleaved row by row) at `path`.
inline void write_ready_file(const std::string& path, std::uint32_t width, std::uint32_t height, const PixelFn& pixel,
                             std::uint32_t slots = 5, std::uint32_t x_dpi = 720, std::uint32_t y_dpi = 1800) {
  const std::uint32_t stride = (width * 2 + 7) / 8;
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : {0x5555u, x_dpi, y_dpi, stride, height, width, 0u, slots, 2u, 6u, 0u, 0u})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  for (std::uint32_t r = 0; r < height; ++r)
    for (std::uint32_t s = 0; s < slots; ++s) {
      std::vector<std::uint8_t> row(stride, 0);
      for (std::uint32_t x = 0; x < width; ++x)
        row[x / 4] = static_cast<std::uint8_t>(row[x / 4] | (pixel(s, r, x) & 3) << (6 - 2 * (x % 4)));
      out.insert(out.end(), row.begin(), row.end());
    }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

// Setting values with feathering off, so the encoder's own lattice schedules the passes.
inline std::map<std::string, std::string> plain_settings() { return {{"eclosion_mode", "off"}}; }

}  // namespace qelvo_test::job
