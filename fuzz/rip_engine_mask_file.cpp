// Fuzzes the blue-noise mask file reader: the input is written as the mask file that the cache
// looks for, with the request taken from the input's own header where it is small enough, so the
// payload and checksum paths are reached as well as the header checks.

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/logger.h"
#include "rip/engine/mask_cache.h"
#include "stored_file_fuzz.h"

namespace {

std::uint32_t u32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = qelvo_fuzz::scratch_folder("masks");
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::uint64_t quiet = ryn::Logger::instance().add_sink([](ryn::LogLevel, const std::string&) {});
  (void)quiet;
  ryn::MaskCacheParams p{4, 4, 2, 1.5f, 5};
  if (size >= 28) {
    const std::uint64_t w = u32(data + 8), h = u32(data + 12), n = u32(data + 16);
    if (w > 0 && h > 0 && n > 0 && w * h >= 2 && w * h * n <= 65536) {
      p.tile_w = static_cast<std::uint32_t>(w);
      p.tile_h = static_cast<std::uint32_t>(h);
      p.n_masks = static_cast<std::uint32_t>(n);
    }
    const float sigma = std::bit_cast<float>(u32(data + 20));
    if (std::isfinite(sigma) && sigma > 0.0f && sigma <= 64.0f) p.sigma = sigma;
    p.version = u32(data + 24);
  }
  const auto path = folder() / ryn::mask_file_name(p);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const ryn::MaskCache cache(p, folder().string());
    unsigned sum = cache.threshold(-1, -7, 3) + cache.threshold_with_phase(1, 5, 9, {-3, 11});
    if (const std::uint8_t* row = cache.mask_row_with_phase(0, 2, {0, -5})) sum += row[0];
    (void)sum;
  } catch (const std::exception&) {
  }
  std::filesystem::remove(path);
  return 0;
}
