// The repeatable synthetic PNG set the autotune benchmarks when the operator names no folder of
// their own: every pixel is a pure function of the image's size, seed and opacity, so runs on
// different days and machines measure the same work.

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "input/codecs/png_codec.h"
#include "ui/dialogs/rip_autotune.h"

namespace ryn {
namespace {

// Every image gets 300 dpi, so pixel sizes stand for physical ones: 840 pixels are 2.8 inches. The
// progress line in generate_synthetic_workload spells out 300dpi as fixed text and has to change
// with this value.
void add_synthetic_image(std::vector<SyntheticImageSpec>& specs, const char* name, std::uint32_t width,
                         std::uint32_t height, std::uint32_t seed, bool opaque) {
  specs.push_back(SyntheticImageSpec{name, width, height, 300.0, seed, opaque});
}

// Dropping the low three bits of x and y gives each 8 by 8 pixel block one hash: (0, 0) and (7, 7)
// share a value. The arithmetic is unsigned 32-bit, where overflow wraps in a defined way, so
// results match across platforms.
std::uint32_t block_hash(std::uint32_t seed, std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = seed ^ 0x9E3779B9u;
  h ^= (x >> 3) + 0x7F4A7C15u + (h << 6) + (h >> 2);
  h ^= (y >> 3) + 0x94D049BBu + (h << 6) + (h >> 2);
  // lowbias32 finaliser
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// Clamping comes before narrowing; a plain cast would wrap, turning a blue of 260 into 4.
std::uint8_t clamp_byte(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }

}  // namespace

// "synthetic_small" yields thirteen small images and "synthetic_large" three panels. Any other
// name, even an empty one, gets ten small images and the shortest panel, so the list is never
// empty.
std::vector<SyntheticImageSpec> synthetic_workload_images(const std::string& workload) {
  std::vector<SyntheticImageSpec> specs;
  const bool small = workload == "synthetic_small";
  const bool large = workload == "synthetic_large";
  if (!large) {
    add_synthetic_image(specs, "small_alpha_edges_01.png", 840, 1180, 1, false);
    add_synthetic_image(specs, "small_alpha_edges_02.png", 960, 1320, 2, false);
    add_synthetic_image(specs, "small_dense_cmyk_03.png", 1180, 840, 3, true);
    add_synthetic_image(specs, "small_soft_white_04.png", 1020, 1020, 4, false);
    add_synthetic_image(specs, "small_thin_lines_05.png", 720, 1260, 5, false);
    add_synthetic_image(specs, "small_dense_cmyk_06.png", 1260, 900, 6, true);
    add_synthetic_image(specs, "small_alpha_edges_07.png", 900, 1200, 7, false);
    add_synthetic_image(specs, "small_soft_white_08.png", 1080, 780, 8, false);
    add_synthetic_image(specs, "small_thin_lines_09.png", 780, 1080, 9, false);
    add_synthetic_image(specs, "small_dense_cmyk_10.png", 1320, 960, 10, true);
  }
  if (small) {
    add_synthetic_image(specs, "small_alpha_edges_11.png", 900, 1350, 11, false);
    add_synthetic_image(specs, "small_dense_cmyk_12.png", 1440, 840, 12, true);
    add_synthetic_image(specs, "small_soft_white_13.png", 840, 1440, 13, false);
    return specs;
  }
  // The panels are 23 inches wide and 18, 30 and 40 inches long at 300 dpi.
  add_synthetic_image(specs, "panel_23x18_dense.png", 6900, 5400, 101, true);
  if (large) {
    add_synthetic_image(specs, "panel_23x30_alpha.png", 6900, 9000, 102, false);
    add_synthetic_image(specs, "panel_23x40_dense.png", 6900, 12000, 103, true);
  }
  return specs;
}

void render_synthetic_image(const SyntheticImageSpec& spec, std::vector<std::uint8_t>& pixels) {
  const std::uint32_t w = spec.width;
  const std::uint32_t hgt = spec.height;
  const std::uint32_t s = spec.seed;
  pixels.assign(static_cast<std::size_t>(w) * hgt * 4, 0);
  const std::uint32_t hw = w / 2;
  const std::uint32_t hh = hgt / 2;
  // The floor of 1 here and on the ramps below keeps the divisions defined for images one pixel
  // wide or high.
  const std::int64_t rx = std::max<std::int64_t>(1, static_cast<std::int64_t>(w / 2.15));
  const std::int64_t ry = std::max<std::int64_t>(1, static_cast<std::int64_t>(hgt / 2.25));
  const std::uint64_t ramp_x = std::max<std::uint32_t>(1, w - 1);
  const std::uint64_t ramp_y = std::max<std::uint32_t>(1, hgt - 1);
  const std::uint64_t ramp_d = std::max<std::uint32_t>(1, w + hgt - 2);
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < hgt; ++y) {
    const std::int64_t dy = static_cast<std::int64_t>(y) - hh;
    const std::int64_t term_y = dy * dy * 1024 / (ry * ry);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t h = block_hash(s, x, y);
      const std::int64_t dx = static_cast<std::int64_t>(x) - hw;
      // Squared distance from the centre, scaled so that 1024 is the ellipse's edge. At width 840
      // rx is 390, so 390 columns out on the middle row gives 1024. The products need 64 bits:
      // 3450 * 3450 * 1024 on a panel is about 12.2 billion.
      const std::int64_t d = static_cast<std::int32_t>(dx * dx * 1024 / (rx * rx) + term_y);
      // Lines are two pixels thick; seed 1 puts them at columns 80 and 81, then every 97, and at
      // rows 66 and 67, then every 89.
      const bool line = (x + 17 * s) % 97 < 2 || (y + 23 * s) % 89 < 2;
      const std::uint32_t band = (y / 53 + x / 37 + s) % 5;
      const bool checker = (((x >> 6) ^ (y >> 6) ^ s) & 1u) != 0;

      std::int64_t a = 0;
      if (spec.opaque) {
        // An opaque image still has some partial alpha: lines drop to 210, and the cells picked by
        // the last test go to 120, lines included.
        a = 255;
        if (line) a = 210;
        if ((s + x / 171 + y / 113) % 11 == 0) a = 120;
      } else {
        a = d < 1024 ? 230 : 0;
        if (band == 0) a = std::max<std::int64_t>(a, 190);
        if (line) a = 255;
        if ((h & 63u) == 0) a = 140;
        // Outside the edge alpha fades instead of cutting off: d = 1100 gives e = 76 and at least
        // 84, while e of 80 or more adds nothing.
        const std::int64_t e = d > 1024 ? d - 1024 : 1024 - d;
        if (e < 80) a = std::max<std::int64_t>(a, 160 - e);  // the soft rim of the ellipse
      }

      std::int64_t r = static_cast<std::int64_t>(std::uint64_t{x} * 255 / ramp_x);
      std::int64_t g = static_cast<std::int64_t>(std::uint64_t{y} * 255 / ramp_y);
      const std::uint32_t diagonal = 41 * s + x + y;
      // The seed term can push blue past 255: the last pixel of the 840 by 1180 image with seed 1
      // gives 2059 * 255 / 2018 = 260.
      std::int64_t b = static_cast<std::int64_t>(std::uint64_t{diagonal} * 255 / ramp_d);
      if (checker) {
        r = 255 - r / 2;
        g = g / 2 + (h & 63u);
        b = 255 - b / 3;
      }
      // From here later rules overwrite earlier ones: bands beat the checker, lines beat bands and
      // the near-white patches beat them all.
      if (band == 0) {
        r = 255;
        g = (h >> 8) & 127u;
      }
      if (line) {
        r = 20;
        g = ((h >> 12) & 63u) + 20;
        b = 20;
      }
      if ((s + x / 210) % 7 == 0 && (s + y / 180) % 5 == 0) {  // near-white patches
        r = g = b = 245;
        a = std::max<std::int64_t>(a, 235);
      }
      pixels[at++] = clamp_byte(r);
      pixels[at++] = clamp_byte(g);
      pixels[at++] = clamp_byte(b);
      pixels[at++] = clamp_byte(a);
    }
  }
}

bool generate_synthetic_workload(const RipPerformanceAutotuneRequest& request,
                                 const std::filesystem::path& source,
                                 const RipPerformanceAutotuneCallbacks& callbacks, std::string& error) {
  const std::vector<SyntheticImageSpec> specs = synthetic_workload_images(request.workload);
  if (specs.empty()) return false;
  std::error_code ec;
  // The return value is false for a folder that already exists, so the error code and is_directory
  // decide instead.
  std::filesystem::create_directories(source, ec);
  if (ec || !std::filesystem::is_directory(source, ec)) {
    error = "Cannot create synthetic workload folder.";
    return false;
  }
  const auto log = [&](const std::string& line) {
    if (callbacks.log) callbacks.log(line);
  };
  const auto cancelled = [&] { return callbacks.is_cancelled && callbacks.is_cancelled(); };
  log("Generating repeatable synthetic PNG workload...");
  // One buffer for the whole set: the largest panel alone needs 331,200,000 bytes.
  std::vector<std::uint8_t> pixels;
  const std::size_t n = specs.size();
  for (std::size_t i = 0; i < n; ++i) {
    const SyntheticImageSpec& spec = specs[i];
    // Cancelling is polled before rendering and again before writing, not inside either; images
    // already written stay in the folder.
    if (cancelled()) {
      error = "Autotune cancelled.";
      return false;
    }
    log("source " + std::to_string(i + 1) + "/" + std::to_string(n) + ": " + spec.file_name + " " +
        std::to_string(spec.width) + "x" + std::to_string(spec.height) + " @300dpi");
    render_synthetic_image(spec, pixels);
    if (cancelled()) {
      error = "Autotune cancelled.";
      return false;
    }
    std::string write_error;
    if (!write_png_rgba((source / spec.file_name).string(), spec.width, spec.height,
                        static_cast<float>(spec.dpi), pixels, &write_error)) {
      error = "Synthetic PNG generation failed: " + write_error;
      return false;
    }
  }
  log("Synthetic workload is ready.");
  return true;
}

}  // namespace ryn
