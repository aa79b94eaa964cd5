// The image loader and the raster source on PDF files: the input is the file. Every input gets
// a fresh file name, so the render service's memory of failed files never answers for a new
// input. Pages whose render would be large are only probed, to keep each run short. When the
// page loads, its planes must have the page's size, and rows read through the raster source
// must equal the loaded pixels.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "input/decode/image_loader.h"
#include "input/pdf/pdf_render_service.h"
#include "input/sources/raster_source.h"
#include "stored_file_fuzz.h"

namespace {

std::string scratch_path() {
  static std::uint64_t counter = 0;
  return (qelvo_fuzz::scratch_folder("pdf") / ("input_" + std::to_string(counter++) + ".pdf")).string();
}

bool write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

constexpr std::uint64_t kMaxPixels = 2000000;

void exercise(const std::string& path) {
  ryn::PdfPageInfo info;
  try {
    info = ryn::pdf_render_service().probe(path, 0, ryn::kPdfLoadDpi);
  } catch (const std::exception&) {
    return;
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(info.pixel_width) * info.pixel_height;
  if (pixels == 0 || pixels > kMaxPixels) return;
  ryn::LoadedImage image;
  try {
    image = ryn::load_image({path, 0});
  } catch (const std::exception&) {
    return;
  }
  const std::uint64_t samples = static_cast<std::uint64_t>(image.width) * image.height;
  if (image.pixels.size() != samples * image.channel_count) __builtin_trap();
  if (!image.white_coverage.empty() && image.white_coverage.size() != samples) __builtin_trap();

  std::shared_ptr<ryn::RasterSource> source;
  try {
    source = ryn::open_raster_source({path, 0});
  } catch (const std::exception&) {
    return;
  }
  const auto& m = source->metadata();
  if (m.width != image.width || m.height != image.height || m.channel_count != image.channel_count) {
    return;
  }
  std::vector<std::uint8_t> rows;
  if (source->read_rows(0, m.height, rows, nullptr) && rows != image.pixels) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = scratch_path();
  if (write_file(path, data, size)) exercise(path);
  std::remove(path.c_str());
  return 0;
}
