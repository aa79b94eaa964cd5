// Drives the JPEG, WebP and BMP decoders of the raster codec from memory: probe, full and scaled
// decodes (area and nearest filters) and the alpha scan. Whatever size a header claims is
// decoded: the decoders' own floors and caps must keep a small input cheap; a lossless WebP,
// which has no floor, is probed only above kLosslessWebpFuzzPixels (lossless_webp.h).
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "input/base/byte_source.h"
#include "input/codecs/wic_codec.h"
#include "lossless_webp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ryn::MemoryByteSource source(data, size);
  try {
    const ryn::RasterProbeInfo probe = ryn::wic_probe(source, "fuzz");
    if (qelvo_fuzz::is_lossless_webp(data, size) &&
        std::uint64_t{probe.width} * probe.height > qelvo_fuzz::kLosslessWebpFuzzPixels) {
      return 0;
    }
    const ryn::RgbaImage image = ryn::wic_decode_full(source, "fuzz");
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
      __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  for (int mode : {0, 2}) {
    try {
      ryn::wic_decode_scaled(source, "fuzz", 8, nullptr, mode);
    } catch (const std::runtime_error&) {
    }
  }
  try {
    ryn::wic_scan_alpha_crop(source, "fuzz");
  } catch (const std::runtime_error&) {
  }
  return 0;
}
