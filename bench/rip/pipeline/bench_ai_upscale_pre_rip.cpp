// The AI upscale pass before a sheet RIP when every upscale is already cached: a sheet of 40
// copies of 4 designs whose x4 PNGs lie in the cache. Every one of the 40 cache hits validates its
// PNG (header, then a decode reduced to a 512-pixel short side); the metadata probe runs once per
// design. Reports the time per pass, per cache hit and the peak memory.
// QELVO_BENCH_SMOKE=1 runs the smallest size only.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "bench_util.h"
#include "input/codecs/png_codec.h"
#include "rip/pipeline/ai_upscale_pre_rip.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct CachedSheet {
  std::unique_ptr<qelvo_test::TempDir> scratch;  // the sheet's files, removed with it
  fs::path dir;
  std::vector<ryn::SheetItem> items;
  ryn::RipSettings settings;
};

std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(x * 3 + seed * 50);
      p[1] = std::uint8_t(y * 5);
      p[2] = std::uint8_t((x ^ y) + seed);
      p[3] = ((x / 16 + y / 16) % 5 == 0) ? 0 : 255;
    }
  }
  return px;
}

// Sources of `side` pixels printed at 10 in (below the 120 dpi threshold while side < 1200), and
// a first pass whose "upscaler" writes the x4 PNGs, so that later passes only hit the cache.
CachedSheet make_cached_sheet(std::uint32_t side) {
  CachedSheet sheet;
  sheet.scratch = std::make_unique<qelvo_test::TempDir>("qelvo_bench_pre_rip_" + std::to_string(side));
  sheet.dir = sheet.scratch->path();
  ::setenv("QELVO_CONFIG_HOME", (sheet.dir / "config").c_str(), 1);
  sheet.settings.image_processing.ai_upscale_enabled = true;
  for (std::uint32_t design = 0; design < 4; ++design) {
    const std::string path = (sheet.dir / ("design" + std::to_string(design) + ".png")).string();
    ryn::write_png_file(path, side, side, 100.0f, pattern(side, side, design));
    for (int copy = 0; copy < 10; ++copy) {
      ryn::SheetItem item;
      item.image_path = path;
      item.width_in = item.content_width_in = 10.0f;
      item.height_in = item.content_height_in = 10.0f;
      item.page_count = 1;
      sheet.items.push_back(item);
    }
  }
  ryn::AiUpscalePreRipServices fill;
  fill.run = [](const ryn::AiUpscaleRequest& request) {
    const std::uint32_t w = request.source_width_px * 4;
    const std::uint32_t h = request.source_height_px * 4;
    ryn::AiUpscaleResult result;
    result.ok = ryn::write_png_file(request.output_path, w, h, 400.0f, pattern(w, h, 7));
    return result;
  };
  std::vector<ryn::SheetItem> items = sheet.items;
  ryn::run_ai_upscale_pre_rip(items, sheet.settings, {}, fill);
  return sheet;
}

void BM_PreRipAllCached(benchmark::State& state) {
  const CachedSheet sheet = make_cached_sheet(static_cast<std::uint32_t>(state.range(0)));
  ryn::AiUpscalePreRipServices no_upscaler;
  no_upscaler.run = [](const ryn::AiUpscaleRequest&) {
    ryn::AiUpscaleResult result;
    result.error = "the benchmark expects every upscale cached";
    return result;
  };
  qelvo_bench::reset_peak_rss();
  std::uint64_t hits = 0;
  double pass_ms = 0.0;
  for (auto _ : state) {
    std::vector<ryn::SheetItem> items = sheet.items;
    const auto start = std::chrono::steady_clock::now();
    const ryn::AiUpscalePreRipSummary summary =
        ryn::run_ai_upscale_pre_rip(items, sheet.settings, {}, no_upscaler);
    pass_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    hits += summary.cache_hits;
    benchmark::DoNotOptimize(items.data());
  }
  state.counters["cache_hits_per_pass"] = double(hits) / double(state.iterations());
  state.counters["per_hit_ms"] = hits == 0 ? 0.0 : pass_ms / double(hits);
  state.counters["peak_rss_mib"] = qelvo_bench::peak_rss_mib();
  fs::remove_all(sheet.dir);
}

void register_benchmarks() {
  auto* b = benchmark::RegisterBenchmark("PreRipAllCached", BM_PreRipAllCached)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
  if (qelvo_bench::smoke()) {
    b->Arg(50)->Iterations(1);
  } else {
    b->Arg(1000);
  }
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_benchmarks)
