// render_raster_preview at the thumbnail and detail limits over large stripped and tiled TIFF,
// PNG and JPEG sources (megapixels of source per second, "MP/s"), the time until every
// row of an import of 200 files has its metadata and thumbnail with task limits 2, 3 and 4, and
// the reading of a nest of 3,000 files with the window's polls four times a second.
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

#include <time.h>

#include <algorithm>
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
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/metadata_probe.h"
#include "runtime/previews/preview_hooks.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/raster_preview.h"
#include "support/program_scratch.h"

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
  static const qelvo_test::ProgramScratch scratch("qelvo_bench_previews");
  return scratch.path();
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
               : render_raster_preview(path, 0, kPreviewRasterShortSide, kPreviewRasterMaxPixels,
                                       kPreviewRasterLongSide, "thumbnail");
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

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A nest of `files` members (PNG files of 240 x 180 with transparent margins, each its own file),
// selected, as the workspace brings it back: every member's metadata is asked for, and the
// window's poll (apply_file_preview_completions) comes every `poll_ms`, as a batch's refreshes
// do. Reports the files read a second (metadata and thumbnail), the polls and the GUI thread's
// time per poll. range(0): files; range(1): poll_ms; limit 3 (8 hardware threads).
void BM_ReadNest(benchmark::State& state) {
  const auto files = static_cast<int>(state.range(0));
  const auto poll = std::chrono::milliseconds(state.range(1));
  std::vector<std::string> paths;
  const auto rgba = make_rgba(240, 180);
  for (int i = 0; i < files; ++i) {
    const std::string path = fixture_dir() + "/nest_" + std::to_string(i) + ".png";
    if (!std::filesystem::exists(path)) ryn::write_png_rgba(path, 240, 180, 300, rgba);
    paths.push_back(path);
  }
  double seconds = 0, polls = 0, poll_cpu = 0, worst_poll = 0;
  for (auto _ : state) {
    ProductQtRuntimeServiceOptions options;
    options.hooks = std::make_shared<RuntimePreviewHooks>();
    ProductQtRuntimeService service(ryn::RipSettings{}, ryn::JobSettings{}, options);
    preview_state(service).hardware_threads = [] { return 8u; };
    ryn::qtui::PreparationRow nest;
    nest.id = "nest:1";
    nest.kind = "nest";
    nest.title = "Nest";
    nest.nest_mode = "box";
    service.preparation_rows.push_back(nest);
    for (int i = 0; i < files; ++i) {
      ryn::qtui::PreparationRow row = make_file_preparation_row(service, {paths[i], 0, 1, ""});
      row.id = "nestfile:1:file:" + std::to_string(i + 2);
      row.kind = "nest_file";
      row.parent_id = "nest:1";
      service.preparation_rows.push_back(std::move(row));
    }
    service.runtime_state.selected_preparation_ids = {"nest:1"};
    service.runtime_state.selected_nest_id = "nest:1";
    const auto start = std::chrono::steady_clock::now();
    const std::vector<ryn::qtui::PreparationRow> rows = service.preparation_rows;
    for (const ryn::qtui::PreparationRow& row : rows) ensure_row_metadata_requested(service, row);
    service.hooks().rebuild_preview(service);
    for (bool done = false; !done;) {
      std::this_thread::sleep_for(poll);
      const double cpu = thread_cpu_ms();
      service.hooks().apply_file_preview_completions(service);
      const double spent = thread_cpu_ms() - cpu;
      poll_cpu += spent;
      worst_poll = std::max(worst_poll, spent);
      ++polls;
      done = preview_state(service).file_previews.pending_count() == 0 &&
             preview_state(service).file_previews.active_count() == 0;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["files_per_s"] = static_cast<double>(files) * static_cast<double>(state.iterations()) / seconds;
  state.counters["polls"] = polls / static_cast<double>(state.iterations());
  state.counters["poll_cpu_ms_mean"] = poll_cpu / polls;
  state.counters["poll_cpu_ms_worst"] = worst_poll;
}
BENCHMARK(BM_ReadNest)
    ->Args({qelvo_bench::smoke() ? 30 : 3000, 250})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A change of the settings the metadata is read with, over `files` loaded file rows (PNG files of
// 240 x 180): range(1) 0 asks the file preview queue's workers for every probe
// (reprobe_all_row_metadata), reporting the calling (GUI) thread's CPU for the request and the
// wall time until every result is applied by polls every 250 ms; 1 probes every file on the
// calling thread one after another, as the settings change did before (its CPU is the GUI
// thread's). Limit 3 (8 hardware threads).
void BM_ReprobeAllRows(benchmark::State& state) {
  const auto files = static_cast<int>(state.range(0));
  const bool on_calling_thread = state.range(1) != 0;
  const auto rgba = make_rgba(240, 180);
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) {
    const std::string path = fixture_dir() + "/nest_" + std::to_string(i) + ".png";
    if (!std::filesystem::exists(path)) ryn::write_png_rgba(path, 240, 180, 300, rgba);
    paths.push_back(path);
  }
  double gui_cpu = 0, seconds = 0, worst_poll = 0;
  for (auto _ : state) {
    ProductQtRuntimeServiceOptions options;
    options.hooks = std::make_shared<RuntimePreviewHooks>();
    ProductQtRuntimeService service(ryn::RipSettings{}, ryn::JobSettings{}, options);
    preview_state(service).hardware_threads = [] { return 8u; };
    const RuntimeFilePreviewMeta meta = probe_file_preview_meta(paths[0], 0, service.image_processing);
    for (int i = 0; i < files; ++i) {
      ryn::qtui::PreparationRow row = make_file_preparation_row(service, {paths[i], 0, 1, ""});
      row.thumbnail = make_preview_image_from_rgba(rgba, 240, 180, {});
      service.file_preview_meta[row.id] = meta;
      service.preparation_rows.push_back(std::move(row));
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpu = thread_cpu_ms();
    if (on_calling_thread) {
      for (const ryn::qtui::PreparationRow& row : service.preparation_rows) {
        benchmark::DoNotOptimize(probe_file_preview_meta(row.subtitle, row.page_index, service.image_processing));
      }
      gui_cpu += thread_cpu_ms() - cpu;
    } else {
      reprobe_all_row_metadata(service);
      gui_cpu += thread_cpu_ms() - cpu;
      for (bool done = false; !done;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const double before = thread_cpu_ms();
        service.hooks().apply_file_preview_completions(service);
        worst_poll = std::max(worst_poll, thread_cpu_ms() - before);
        done = preview_state(service).file_previews.pending_count() == 0 &&
               preview_state(service).file_previews.active_count() == 0;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["gui_cpu_ms"] = gui_cpu / n;
  state.counters["wall_s"] = seconds / n;
  state.counters["poll_cpu_ms_worst"] = worst_poll;
}
BENCHMARK(BM_ReprobeAllRows)
    ->Args({qelvo_bench::smoke() ? 30 : 3000, 0})
    ->Args({qelvo_bench::smoke() ? 30 : 3000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
