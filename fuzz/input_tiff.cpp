// Drives the TIFF reader from memory: metadata, whole image, row bands and the layer restore.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "input/base/byte_source.h"
#include "input/codecs/tiff_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    ryn::TiffReader reader;
    reader.open(std::make_unique<ryn::MemoryByteSource>(data, size), "fuzz.tif");
    const ryn::RasterMeta meta = reader.meta();
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(meta.width) * meta.height * meta.samples_per_pixel;
    // Bound the work per input; the caps themselves are tested elsewhere.
    if (bytes > 16000000) {
      reader.read_rows(meta.height / 2, 1);
      return 0;
    }
    const auto whole = reader.read_image();
    if (whole.size() != bytes) __builtin_trap();
    if (meta.height > 2) reader.read_rows(1, meta.height - 2);
    std::vector<std::uint8_t> rgba;
    reader.restore_photoshop_layer(meta, rgba);
  } catch (const std::exception&) {
  }
  return 0;
}
