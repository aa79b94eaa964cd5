// Drives the Photoshop reader from memory: the metadata entry, then the whole image.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "input/base/byte_source.h"
#include "input/codecs/psd_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ryn::MemoryByteSource source(data, size);
  try {
    const ryn::RasterMeta meta = ryn::load_psd_metadata(source, "fuzz.psd");
    // Bound the work per input; the caps themselves are tested elsewhere.
    if (static_cast<std::uint64_t>(meta.width) * meta.height * meta.samples_per_pixel > 16000000)
      return 0;
    const ryn::PsdImage image = ryn::load_psd_image(source, "fuzz.psd");
    if (image.pixels.size() !=
        static_cast<std::size_t>(meta.width) * meta.height * meta.samples_per_pixel) {
      __builtin_trap();
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
