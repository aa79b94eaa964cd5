// Drives the image loader and the raster sources over one file: the first input byte picks the
// extension (and so the loader branch and the source class), the rest is the file. When both the
// whole-image load and the row-wise reads succeed, rows read in bands (forwards and backwards)
// and rectangles must equal the whole image byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "input/decode/image_loader.h"
#include "input/sources/raster_source.h"
#include "lossless_webp.h"
#include "stored_file_fuzz.h"

namespace {

const char* const kExtensions[] = {"png", "jpg", "bmp", "webp", "tif", "psd", "psb"};

std::string scratch_path(const char* extension) {
  return (qelvo_fuzz::scratch_folder("loader") / (std::string("input.") + extension)).string();
}

bool write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Rows in bands of `band`, starting from the bottom band when `backwards`; false when a read
// fails.
bool read_bands(ryn::RasterSource& src, std::uint32_t band, bool backwards,
                std::vector<std::uint8_t>& image) {
  const auto& m = src.metadata();
  const std::size_t stride = static_cast<std::size_t>(m.width) * m.channel_count;
  image.assign(stride * m.height, 0);
  const std::uint32_t bands = (m.height + band - 1) / band;
  for (std::uint32_t k = 0; k < bands; ++k) {
    const std::uint32_t y = (backwards ? bands - 1 - k : k) * band;
    const std::uint32_t n = m.height - y < band ? m.height - y : band;
    std::vector<std::uint8_t> rows;
    if (!src.read_rows(y, n, rows, nullptr)) return false;
    if (rows.size() != stride * n) __builtin_trap();
    std::copy(rows.begin(), rows.end(), image.begin() + static_cast<std::ptrdiff_t>(y * stride));
  }
  return true;
}

void exercise(const std::string& path, bool lossless_webp) {
  std::shared_ptr<ryn::RasterSource> src;
  try {
    src = ryn::open_raster_source({path, 0});
  } catch (const std::exception&) {
    return;
  }
  const auto& m = src->metadata();
  const std::uint64_t bytes = static_cast<std::uint64_t>(m.width) * m.height * m.channel_count;
  std::vector<std::uint8_t> out;
  // Bound the work per input; the decoders' caps are tested elsewhere. A row of a lossless WebP
  // costs the decode of every pixel it claims (lossless_webp.h).
  if (lossless_webp && std::uint64_t{m.width} * m.height > qelvo_fuzz::kLosslessWebpFuzzPixels) {
    return;
  }
  if (bytes == 0 || bytes > 8000000) {
    src->read_rows(m.height / 2, m.height > 0 ? 1 : 0, out, nullptr);
    src->read_region({m.width / 2, m.height / 2, 1, 1}, out, nullptr);
    return;
  }
  ryn::LoadedImage full;
  bool loaded = false;
  try {
    full = ryn::load_image({path, 0});
    loaded = true;
  } catch (const std::exception&) {
  }
  if (loaded &&
      (full.width != m.width || full.height != m.height || full.channel_count != m.channel_count)) {
    __builtin_trap();
  }
  std::vector<std::uint8_t> image;
  if (read_bands(*src, 7, false, image) && loaded && image != full.pixels) __builtin_trap();
  if (read_bands(*src, 5, true, image) && loaded && image != full.pixels) __builtin_trap();
  const ryn::RasterRegion region{m.width / 3, m.height / 4, m.width - m.width / 3,
                                 m.height - m.height / 4};
  if (src->read_region(region, out, nullptr) && loaded) {
    const std::size_t cc = m.channel_count;
    for (std::uint32_t r = 0; r < region.height; ++r) {
      for (std::size_t i = 0; i < region.width * cc; ++i) {
        if (out[r * region.width * cc + i] !=
            full.pixels[((region.y + r) * static_cast<std::size_t>(m.width) + region.x) * cc + i]) {
          __builtin_trap();
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const char* extension = kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])];
  const std::string path = scratch_path(extension);
  if (write_file(path, data + 1, size - 1)) {
    exercise(path, qelvo_fuzz::is_lossless_webp(data + 1, size - 1));
  }
  std::remove(path.c_str());
  return 0;
}
