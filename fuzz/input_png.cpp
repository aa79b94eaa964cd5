// Drives every PNG reader from memory: probe, full decode, scaled decodes and the alpha scan.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "input/base/byte_source.h"
#include "input/codecs/png_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ryn::MemoryByteSource source(data, size);
  try {
    const ryn::RasterProbeInfo probe = ryn::probe_png_metadata(source, "fuzz.png");
    // Bound the work per input; the caps themselves are tested elsewhere.
    if (static_cast<std::uint64_t>(probe.width) * probe.height > 1000000) return 0;
    const ryn::RgbaImage image = ryn::decode_png_rgba(source, "fuzz.png");
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
      __builtin_trap();
    ryn::decode_png_scaled(source, "fuzz.png", 16, nullptr, 0);
    ryn::decode_png_scaled_streaming(source, "fuzz.png", probe, {7, 5, 100});
    ryn::scan_png_alpha_crop(source, "fuzz.png");
  } catch (const std::runtime_error&) {
  }
  return 0;
}
