// Image-effect throughput on a 22 x 24 inch artwork at 300 dpi (6600 x 7200 RGBA): knockout with
// the dot pattern, the blue-noise pattern and the alpha cleanup, each on one thread and on all
// hardware threads, with the peak heap memory of one call; and the fill-hint costs: the flood
// fill of a 4096 x 4096 region and the overlay of a 10000 x 8000 rectangle.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ai/background_hints.h"
#include "bench_util.h"
#include "heap_counter.h"
#include "rip/engine/alpha_effects.h"


namespace {

using namespace ryn;

// 22 x 24 inches at 300 dpi; a tenth of each side for the smoke run.
std::uint32_t art_width() { return qelvo_bench::smoke() ? 660 : 6600; }
std::uint32_t art_height() { return qelvo_bench::smoke() ? 720 : 7200; }

// An artwork-like image: opaque shapes, a clear background and soft edges between them.
const std::vector<std::uint8_t>& artwork() {
  static const std::vector<std::uint8_t> px = [] {
    const std::uint32_t w = art_width(), h = art_height();
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &out[(std::size_t{y} * w + x) * 4];
        const int band = static_cast<int>((x + 2 * y) % 600);
        p[0] = static_cast<std::uint8_t>(x * 255 / w);
        p[1] = static_cast<std::uint8_t>(y * 255 / h);
        p[2] = band < 300 ? 255 : 40;
        p[3] = static_cast<std::uint8_t>(band < 200 ? 255 : band < 455 ? 455 - band : 0);
      }
    }
    return out;
  }();
  return px;
}

std::uint32_t chunks_for(std::int64_t arg) {
  const std::uint32_t hw = std::max(1u, std::thread::hardware_concurrency());
  return arg == 0 ? hw : static_cast<std::uint32_t>(arg);
}

void run_effect(benchmark::State& state, const ImageProcessingSettings& settings) {
  const std::uint32_t w = art_width(), h = art_height();
  const std::uint32_t chunks = chunks_for(state.range(0));
  std::vector<std::uint8_t> img(artwork().size());
  std::int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(img.data(), artwork().data(), img.size());
    const std::int64_t base = qelvo_bench::reset_heap_peak();
    state.ResumeTiming();
    std::string error;
    if (!apply_halftone_effect_in_chunks(img, w, h, settings, chunks, nullptr, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(img.data());
    peak = std::max(peak, qelvo_bench::heap_counters().peak.load() - base);
  }
  state.counters["threads"] = chunks;
  state.counters["megapixels_per_s"] =
      benchmark::Counter(static_cast<double>(w) * h * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

void BM_KnockoutWithDots(benchmark::State& state) {
  ImageProcessingSettings s;
  s.color_knockout_enabled = true;
  s.knockout_color_rgb = 0x808028;
  s.halftone_enabled = true;
  s.halftone_pattern = kHalftonePatternGridDots;
  run_effect(state, s);
}
BENCHMARK(BM_KnockoutWithDots)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlueNoiseDots(benchmark::State& state) {
  ImageProcessingSettings s;
  s.halftone_enabled = true;
  s.halftone_pattern = kHalftonePatternNoise;
  run_effect(state, s);
}
BENCHMARK(BM_BlueNoiseDots)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AlphaCleanup(benchmark::State& state) {
  ImageProcessingSettings s;  // cleanup on by default, cutoff 80 %
  run_effect(state, s);
}
BENCHMARK(BM_AlphaCleanup)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One fill click over a uniform region: every pixel is visited once.
void BM_FloodFill(benchmark::State& state) {
  const std::uint32_t side = qelvo_bench::smoke() ? 256 : 4096;
  const std::vector<std::uint8_t> source(std::size_t{side} * side * 4, 200);
  BackgroundRemovalOptions options;
  std::uint64_t revision = 0;
  BackgroundHintCommand command;
  command.command = "add_background_hint:keep_fill:10:0.5:0.5:1";
  command.source_width = side;
  command.source_height = side;
  command.source_pixels = &source;
  for (auto _ : state) {
    std::string error;
    apply_background_hints(options, revision, command, nullptr, &error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(options.hint_mask.data());
  }
  state.counters["megapixels_per_s"] =
      benchmark::Counter(static_cast<double>(side) * side * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FloodFill)->Unit(benchmark::kMillisecond)->UseRealTime();

// The overlay of a whole 10000 x 8000 preview whose mask has the preview's size.
void BM_HintOverlay(benchmark::State& state) {
  const std::uint32_t w = qelvo_bench::smoke() ? 1000 : 10000, h = qelvo_bench::smoke() ? 800 : 8000;
  BackgroundRemovalOptions options;
  options.hint_width = w;
  options.hint_height = h;
  options.hint_mask.assign(std::size_t{w} * h, 0);
  for (std::size_t k = 0; k < options.hint_mask.size(); k += 7) options.hint_mask[k] = static_cast<std::uint8_t>(1 + k % 2);
  std::int64_t out_pixels = 0;
  for (auto _ : state) {
    const BackgroundHintOverlay overlay =
        render_background_hint_overlay(options, 1, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), {});
    out_pixels = std::int64_t{overlay.width_px} * overlay.height_px;
    benchmark::DoNotOptimize(overlay.pixels.get());
  }
  state.counters["overlay_pixels"] = static_cast<double>(out_pixels);
}
BENCHMARK(BM_HintOverlay)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
