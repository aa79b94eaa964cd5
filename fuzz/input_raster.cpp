// Drives the JPEG, WebP and BMP decoders of the raster codec from memory: probe, full and scaled
// decodes (area and nearest filters) and the alpha scan. Whatever size a header claims is
// decoded: the decoders' own floors and caps must keep a small input cheap.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "input/base/byte_source.h"
#include "input/codecs/wic_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ryn::MemoryByteSource source(data, size);
  try {
    ryn::wic_probe(source, "fuzz");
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
