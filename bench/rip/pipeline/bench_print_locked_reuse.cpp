// Print-locked sheet RIP of a gang sheet of 40 placements made of 4 designs (10 copies each),
// with drop-map reuse off (every placement composed and screened) and on (each design screened
// once and copied). Reports wall time per run, placements per second, the process's peak RSS of
// each run, and in the paired case the speed-up of reuse over no reuse.

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "bench_sources.h"
#include "bench_util.h"
#include "input/codecs/png_codec.h"
#include "rip/pipeline/stream_rip.h"
#include "settings/device_catalog.h"

namespace {

namespace fs = std::filesystem;

fs::path work_dir() { return qelvo_bench::bench_work_dir("print_locked_reuse"); }

std::string make_design(int index, std::uint32_t size) {
  return qelvo_bench::soft_disc_png(work_dir(), "design", index, size, 300.0f);
}
using namespace ryn;

constexpr int kDesigns = 4;
constexpr int kCopies = 10;
constexpr int kColumns = 8;

struct ReuseCase {
  Sheet sheet;
  StreamRipConfig config;
};

// Full size: 2 x 2 inch designs at 720 x 1800 dpi on a 22 inch sheet; smoke size: 0.25 inch
// designs at 360 x 600 dpi.
ReuseCase make_case(bool small, bool reuse) {
  ReuseCase c;
  const float size_in = small ? 0.25f : 2.0f;
  const float pitch_in = size_in + (small ? 0.05f : 0.5f);
  const std::uint32_t source_px = small ? 48 : 600;
  for (int i = 0; i < kDesigns * kCopies; ++i) {
    SheetItem item;
    item.id = item.source_id = "design" + std::to_string(i % kDesigns);
    item.image_path = make_design(i % kDesigns, source_px);
    item.x_in = static_cast<float>(i % kColumns) * pitch_in + 0.1f;
    item.y_in = static_cast<float>(i / kColumns) * pitch_in + 0.1f;
    item.width_in = item.content_width_in = size_in;
    item.height_in = item.content_height_in = size_in;
    item.page_count = 1;
    c.sheet.items.push_back(item);
  }
  c.sheet.length_in = static_cast<float>(kDesigns * kCopies / kColumns) * pitch_in + 0.2f;
  JobSettings job;
  job.device = {DeviceBoard::Hoson, PrintHead::i3200};
  job.print_mode = *find_print_mode(job.device, small ? "360x600_1pass" : "720x1800_6pass");
  job.screening_phase_policy = ScreeningPhasePolicy::PrintLocked;
  c.config = make_stream_rip_config(job);
  c.config.mask_dir = QELVO_MASK_CACHE_DIR;
  c.config.job.sheet_width_in = static_cast<float>(kColumns) * pitch_in + 0.2f;
  c.config.rip_performance.mode = RipPerformanceMode::Manual;
  c.config.rip_performance.final_dropmap_reuse =
      reuse ? RipTriState::Enabled : RipTriState::Disabled;
  return c;
}

double rip_once(const ReuseCase& c, const fs::path& out) {
  const auto start = std::chrono::steady_clock::now();
  StreamRip rip(c.config);
  rip.rip_nesting(c.sheet, out.string(), c.config, RipSettings{});
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One mode per case: wall time, placements per second and peak RSS.
void BM_PrintLockedReuse(benchmark::State& state) {
  const bool small = state.range(0) == 0;
  const bool reuse = state.range(1) != 0;
  const ReuseCase c = make_case(small, reuse);
  const fs::path out = work_dir() / "sheet.prt";
  qelvo_bench::reset_peak_rss();
  for (auto _ : state) rip_once(c, out);
  state.counters["placements_per_s"] = benchmark::Counter(
      static_cast<double>(c.sheet.items.size() * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = qelvo_bench::peak_rss_mib();
  fs::remove(out);
}

// Both modes back to back on the same sheet: the speed-up of reuse and each mode's peak RSS.
void BM_PrintLockedReuseSpeedup(benchmark::State& state) {
  const bool small = state.range(0) == 0;
  const ReuseCase off = make_case(small, false);
  const ReuseCase on = make_case(small, true);
  const fs::path out = work_dir() / "pair.prt";
  double off_s = 0.0, on_s = 0.0, off_peak = 0.0, on_peak = 0.0;
  for (auto _ : state) {
    qelvo_bench::reset_peak_rss();
    off_s += rip_once(off, out);
    off_peak = std::max(off_peak, qelvo_bench::peak_rss_mib());
    qelvo_bench::reset_peak_rss();
    on_s += rip_once(on, out);
    on_peak = std::max(on_peak, qelvo_bench::peak_rss_mib());
  }
  state.counters["reuse_off_s"] = off_s / static_cast<double>(state.iterations());
  state.counters["reuse_on_s"] = on_s / static_cast<double>(state.iterations());
  state.counters["speedup"] = on_s > 0.0 ? off_s / on_s : 0.0;
  state.counters["peak_rss_off_MiB"] = off_peak;
  state.counters["peak_rss_on_MiB"] = on_peak;
  fs::remove(out);
}

void mode_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"full", "reuse"});
  const int full = qelvo_bench::smoke() ? 0 : 1;
  for (const int reuse : {0, 1}) b->Args({full, reuse});
}

void size_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"full"});
  b->Args({qelvo_bench::smoke() ? 0 : 1});
}

BENCHMARK(BM_PrintLockedReuse)
    ->Apply(mode_args)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintLockedReuseSpeedup)
    ->Apply(size_args)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
