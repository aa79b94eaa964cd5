// render_raster_preview at the thumbnail and detail limits over large stripped and tiled TIFF,
// PNG and JPEG sources (megapixels of source per second, "MP/s"), and the time until every
// row of an import of 200 files has its metadata and thumbnail with task limits 2, 3 and 4.
// QELVO_BENCH_SMOKE=1 runs the smallest size only.

// jpeglib.h needs size_t and FILE declared first.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_image_files.h"
#include "bench_util.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/previews/preview_hooks.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/raster_preview.h"

namespace {

using namespace ryn::gui::runtime;

std::vector<std::uint8_t> make_rgba(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      noise = noise * 1103515245u + 12345u;
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / w + (noise >> 28));
      p[1] = static_cast<std::uint8_t>(y * 255 / h + (noise >> 29));
      p[2] = static_cast<std::uint8_t>((x + y) * 127 / (w + h));
      // Transparent margins with a soft edge, as artwork for film has.
      const bool inside = x > w / 10 && x < w - w / 10 && y > h / 10 && y < h - h / 10;
      p[3] = inside ? 255 : (x % 7 == 0 ? 128 : 0);
    }
  }
  return px;
}

std::string fixture_dir() {
  static const std::string dir = [] {
    const auto path = std::filesystem::temp_directory_path() /
                      ("qelvo_bench_previews_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return dir;
}

enum Format { kTiffStrips, kTiffTiles, kPng, kJpeg };
const char* const kExtension[] = {"strips.tif", "tiles.tif", "png", "jpg"};

std::string fixture(Format format, std::uint32_t size) {
  static std::map<std::pair<int, std::uint32_t>, std::string> made;
  const auto key = std::make_pair(static_cast<int>(format), size);
  if (const auto it = made.find(key); it != made.end()) return it->second;
  const std::string path = fixture_dir() + "/" + std::to_string(size) + "." + kExtension[format];
  const auto rgba = make_rgba(size, size);
  switch (format) {
    case kTiffStrips:
      qelvo_bench::write_tiff(path, size, rgba, false);
      break;
    case kTiffTiles:
      qelvo_bench::write_tiff(path, size, rgba, true);
      break;
    case kPng:
      ryn::write_png_rgba(path, size, size, 300, rgba);
      break;
    case kJpeg:
      qelvo_bench::write_jpeg(path, size, rgba);
      break;
  }
  made[key] = path;
  return path;
}

// range(0): format; range(1): 0 thumbnail limits, 1 detail limits; range(2): side in pixels.
void BM_RenderRasterPreview(benchmark::State& state) {
  const auto format = static_cast<Format>(state.range(0));
  const bool detail = state.range(1) != 0;
  const auto size = static_cast<std::uint32_t>(state.range(2));
  const std::string path = fixture(format, size);
  for (auto _ : state) {
    const RuntimeFileThumbnail out =
        detail ? render_raster_preview(path, 0, kDetailShortSide, kDetailMaxPixels, kDetailLongSide,
                                       "detail preview")
               : render_raster_preview(path, 0, kThumbnailShortSide, kThumbnailMaxPixels,
                                       kThumbnailLongSide, "thumbnail");
    if (!out.ok) state.SkipWithError(out.error.c_str());
    benchmark::DoNotOptimize(out.image.pixel_words().data());
  }
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(size) * size / 1e6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.SetLabel(std::string(kExtension[format]) + (detail ? " detail" : " thumbnail"));
}

void render_args(benchmark::internal::Benchmark* b) {
  const std::vector<std::int64_t> sizes =
      qelvo_bench::smoke() ? std::vector<std::int64_t>{1000} : std::vector<std::int64_t>{8000};
  for (const std::int64_t size : sizes) {
    for (int format = 0; format < 4; ++format) {
      for (int detail = 0; detail < 2; ++detail) b->Args({format, detail, size});
    }
  }
}
BENCHMARK(BM_RenderRasterPreview)->Apply(render_args)->Unit(benchmark::kMillisecond);

// An import of `files` PNG files (1200 x 900, each its own file) through the file preview
// queue: metadata, then thumbnails, collected by snapshot polls every millisecond.
// range(0): hardware threads reported (1, 6, 12 give the limits 2, 3, 4); range(1): files.
void BM_ImportPreviews(benchmark::State& state) {
  const auto hardware = static_cast<unsigned>(state.range(0));
  const auto files = static_cast<int>(state.range(1));
  std::vector<std::string> paths;
  const auto rgba = make_rgba(1200, 900);
  for (int i = 0; i < files; ++i) {
    const std::string path = fixture_dir() + "/import_" + std::to_string(i) + ".png";
    if (!std::filesystem::exists(path)) ryn::write_png_rgba(path, 1200, 900, 300, rgba);
    paths.push_back(path);
  }
  for (auto _ : state) {
    ProductQtRuntimeServiceOptions options;
    options.hooks = std::make_shared<RuntimePreviewHooks>();
    ProductQtRuntimeService service(ryn::RipSettings{}, ryn::JobSettings{}, options);
    preview_state(service).hardware_threads = [hardware] { return hardware; };
    for (const std::string& path : paths)
      (void)service.hooks().add_file_row(service, {path, 0, 1, ""});
    bool done = false;
    while (!done) {
      service.hooks().apply_file_preview_completions(service);
      done = true;
      for (const auto& row : service.preparation_rows) {
        if (!row.thumbnail.is_valid() || row.size_text == "Loading...") done = false;
      }
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  state.counters["limit"] = static_cast<double>(hardware >= 12 ? 4 : hardware >= 6 ? 3 : 2);
}

void import_args(benchmark::internal::Benchmark* b) {
  const int files = qelvo_bench::smoke() ? 8 : 200;
  for (const int hardware : {1, 6, 12}) b->Args({hardware, files});
}
BENCHMARK(BM_ImportPreviews)->Apply(import_args)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
