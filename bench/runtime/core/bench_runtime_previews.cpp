// Preview pixel rules of the runtime: megapixels per second of the alpha statistics over an
// 8000 x 8000 RGBA buffer, and of the per-pixel preview conversion for an RGBA source and for a
// CMYK source with two spot channels and white. "allocs" counts heap allocations made inside the
// timed loops (both rules must make none).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench_util.h"
#include "heap_counter.h"
#include "input/sources/raster_source.h"
#include "runtime/core/preview_pixels.h"


namespace {

using namespace ryn::gui::runtime;
namespace role = ryn::channel_role;

std::uint32_t side() { return qelvo_bench::smoke() ? 800 : 8000; }

void report(benchmark::State& state, std::uint64_t pixels, std::int64_t allocations) {
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
  state.counters["allocs"] = static_cast<double>(allocations);
}

void BM_AnalyzeAlphaCoverage(benchmark::State& state) {
  const std::uint32_t w = side(), h = side();
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4, 0);
  // A soft-edged disc on a clear background.
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double dx = x - w / 2.0, dy = y - h / 2.0;
      const double r = (dx * dx + dy * dy) / (w * w / 9.0);
      pixels[(std::size_t{y} * w + x) * 4 + 3] = r < 0.8 ? 255
                                                 : r < 1.0
                                                     ? static_cast<std::uint8_t>((1.0 - r) * 1275)
                                                     : 0;
    }
  }
  std::uint64_t done = 0;
  const std::int64_t before = qelvo_bench::heap_counters().allocations.load();
  for (auto _ : state) {
    AlphaCoverage c = analyze_alpha_coverage(
        pixels.data(), pixels.size(), static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
    benchmark::DoNotOptimize(c);
    done += std::uint64_t{w} * h;
  }
  report(state, done, qelvo_bench::heap_counters().allocations.load() - before);
}
BENCHMARK(BM_AnalyzeAlphaCoverage)->Unit(benchmark::kMillisecond);

ryn::RasterSourceMetadata rgba_source() {
  ryn::RasterSourceMetadata m;
  m.channel_count = 4;
  m.has_alpha = 1;
  m.channels = {
      {role::kNone, "R", 0}, {role::kNone, "G", 1}, {role::kNone, "B", 2}, {role::kAlpha, "A", 3}};
  return m;
}

ryn::RasterSourceMetadata cmyk_spot_white_source() {
  ryn::RasterSourceMetadata m;
  m.channel_count = 7;
  m.is_cmyk = 1;
  m.channels = {{role::kCyan, "Cyan", 0},        {role::kMagenta, "Magenta", 1},
                {role::kYellow, "Yellow", 2},    {role::kBlack, "Black", 3},
                {role::kSpot, "Spot Orange", 4}, {role::kSpot, "Fluorescent Green Ink", 5},
                {role::kWhite, "White", 6}};
  return m;
}

void run_conversion(benchmark::State& state, const ryn::RasterSourceMetadata& metadata) {
  const std::size_t n = metadata.channel_count;
  const std::size_t count = std::size_t{side()} * 64;  // a band of rows, as the renderer reads
  std::vector<std::uint8_t> source(count * n);
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 7));
  std::vector<std::uint8_t> out(count * 4);
  std::uint64_t done = 0;
  const std::int64_t before = qelvo_bench::heap_counters().allocations.load();
  for (auto _ : state) {
    for (std::size_t p = 0; p < count; ++p) {
      // Every spot channel drawn in its colour: the most work a pixel takes.
      convert_source_pixel_to_preview(metadata, source.data() + p * n, out.data() + p * 4,
                                      metadata.channels.size());
    }
    benchmark::DoNotOptimize(out.data());
    done += count;
  }
  report(state, done, qelvo_bench::heap_counters().allocations.load() - before);
}

void BM_ConvertPixelRgba(benchmark::State& state) { run_conversion(state, rgba_source()); }
BENCHMARK(BM_ConvertPixelRgba)->Unit(benchmark::kMillisecond);

void BM_ConvertPixelCmykSpotsWhite(benchmark::State& state) {
  run_conversion(state, cmyk_spot_white_source());
}
BENCHMARK(BM_ConvertPixelCmykSpotsWhite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
