// RIP engine throughput: device pixels screened per second per channel (and per row thread) at the
// default print mode (300 dpi source to 720 x 1800), next to this machine's memory-bandwidth
// ceiling, the production path under a prebuilt choke context, the white choke cases, and the
// peak heap memory of one strip.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/heap_policy.h"
#include "heap_counter.h"
#include "rip/engine/rip_engine.h"
#include "rip/engine/row_loops.h"
#include "settings/rip_performance_environment.h"


namespace {

using namespace ryn;

std::size_t bandwidth_bytes() {
  return qelvo_bench::smoke() ? (std::size_t{64} << 20) : (std::size_t{2} << 30);
}

// Bytes per second of one large copy and one large fill (the best of three), measured once.
struct Ceiling {
  double copy = 0, fill = 0;
};
const Ceiling& ceiling() {
  static const Ceiling c = [] {
    Ceiling r;
    const std::size_t n = bandwidth_bytes();
    struct Free {
      void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> a(static_cast<char*>(std::malloc(n))), b(static_cast<char*>(std::malloc(n)));
    if (!a || !b) return r;
    std::memset(a.get(), 1, n);
    std::memset(b.get(), 2, n);
    for (int rep = 0; rep < 3; ++rep) {
      auto t0 = std::chrono::steady_clock::now();
      std::memcpy(b.get(), a.get(), n);
      benchmark::DoNotOptimize(b.get());
      auto t1 = std::chrono::steady_clock::now();
      std::memset(a.get(), rep, n);
      benchmark::DoNotOptimize(a.get());
      auto t2 = std::chrono::steady_clock::now();
      r.copy = std::max(r.copy, n / std::chrono::duration<double>(t1 - t0).count());
      r.fill = std::max(r.fill, n / std::chrono::duration<double>(t2 - t1).count());
    }
    return r;
  }();
  return c;
}

void BM_MemoryCopy(benchmark::State& state) {
  const std::size_t n = bandwidth_bytes();
  std::vector<char> a(n, 1), b(n, 0);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
void BM_MemoryFill(benchmark::State& state) {
  const std::size_t n = bandwidth_bytes();
  std::vector<char> a(n, 1);
  int v = 0;
  for (auto _ : state) {
    std::memset(a.data(), ++v, n);
    benchmark::DoNotOptimize(a.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

struct Strip {
  std::uint32_t width, rows;
  std::vector<std::vector<std::uint8_t>> planes;  // C, M, Y, K, W
  std::vector<std::uint8_t> coverage;
};

Strip make_strip(std::uint32_t width, std::uint32_t rows) {
  Strip s{width, rows, {}, {}};
  const std::size_t n = std::size_t{width} * rows;
  s.planes.assign(5, std::vector<std::uint8_t>(n, 0));
  s.coverage.assign(n, 0);
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = std::size_t{y} * width + x;
      const bool art = ((x / 97) + (y / 53)) % 3 != 0;  // blocks of artwork with gaps between
      state = state * 1664525u + 1013904223u;
      for (int c = 0; c < 4; ++c)
        s.planes[c][i] = art ? static_cast<std::uint8_t>((x * (c + 1) + y * 3 + (state >> (8 * c))) % 256) : 0;
      s.planes[4][i] = art ? 255 : 0;
      s.coverage[i] = art ? 255 : 0;
    }
  return s;
}

RipEngineConfig bench_config(WhiteChokeMode mode, bool choke) {
  RipEngineConfig cfg;
  const RipRunEnvironment env = read_rip_run_environment();
  cfg.row_threads = make_row_thread_policy(env.budget(), env.parallelism, RipPerformanceSettings{});
  cfg.n_channels = 5;
  cfg.mask_dir = QELVO_MASK_CACHE_DIR;
  cfg.white_choke.device_choke = choke;
  cfg.white_choke.white_choke_amount_px_at_300dpi = choke ? 0.5f : 0.0f;
  cfg.white_choke.mode = mode;
  cfg.white_choke.light_protection = false;
  return cfg;
}

// Strip width in source pixels (300 dpi) and rows; the smoke run uses the smallest.
std::uint32_t strip_width(const benchmark::State& state) { return static_cast<std::uint32_t>(state.range(0)); }
constexpr std::uint32_t kRows = 256;

class ThreadsEnv {
 public:
  explicit ThreadsEnv(bool single) {
    if (single) ::setenv("RYN_RIP_ROW_THREADS", "1", 1);
    else ::unsetenv("RYN_RIP_ROW_THREADS");
  }
  ~ThreadsEnv() { ::unsetenv("RYN_RIP_ROW_THREADS"); }
};

void report_screening(benchmark::State& state, const RipEngine& e, std::uint32_t width, std::uint32_t rows,
                      std::int64_t peak_bytes, bool single = false) {
  const double px = double(e.device_width(width)) * e.device_height(rows) * state.iterations();
  state.counters["dev_px_per_s"] = benchmark::Counter(px, benchmark::Counter::kIsRate);
  // The row threads the engine gives a strip of this size (the loops run on that many threads).
  const std::uint32_t threads = single ? 1 : e.row_threads(e.device_height(rows), e.device_width(width));
  state.counters["threads"] = threads;
  state.counters["dev_px_per_s_per_thread"] = benchmark::Counter(px / threads, benchmark::Counter::kIsRate);
  // One drop-code byte is written per device pixel, so the fill bandwidth bounds the rate.
  state.counters["ceiling_px_per_s"] = ceiling().fill;
  state.counters["copy_bytes_per_s"] = ceiling().copy;
  state.counters["fraction_of_ceiling"] = benchmark::Counter(px / ceiling().fill, benchmark::Counter::kIsRate);
  state.counters["peak_strip_bytes"] = static_cast<double>(peak_bytes);
}

// Plain screening of one colour channel (fast fixed-point strip path).
void BM_Screen(benchmark::State& state) {
  const bool single = state.range(1) == 1;
  const ThreadsEnv env(single);
  const RipEngine e(bench_config(WhiteChokeMode::production, false));
  const Strip s = make_strip(strip_width(state), kRows);
  RipEngine::ProcessScratch scratch;
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t base = qelvo_bench::reset_heap_peak();
    DropMap m = e.process_strip(s.planes[0].data(), s.width, s.rows, 0, s.rows, 0, nullptr, nullptr, nullptr, &scratch);
    peak = std::max(peak, qelvo_bench::heap_counters().peak.load() - base);
    benchmark::DoNotOptimize(m.data.data());
  }
  report_screening(state, e, s.width, s.rows, peak, single);
  state.SetLabel(single ? "1 thread" : "all threads");
}

// The production screening path: a colour channel screened under a device-domain choke context
// built once outside the timing (production ring spread, or adaptive band spread).
void BM_ScreenChoke(benchmark::State& state) {
  const bool single = state.range(1) == 1;
  const bool adaptive = state.range(2) == 1;
  const ThreadsEnv env(single);
  const RipEngine e(bench_config(adaptive ? WhiteChokeMode::adaptive : WhiteChokeMode::production, true));
  const Strip s = make_strip(strip_width(state), kRows);
  const ChokeContext ctx = e.build_choke_context(s.coverage.data(), s.width, s.rows, 0, s.rows, nullptr,
                                                 s.planes[4].data(), nullptr);
  RipEngine::ProcessScratch scratch;
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t base = qelvo_bench::reset_heap_peak();
    DropMap m = e.process_strip(s.planes[0].data(), s.width, s.rows, 0, s.rows, 0, s.coverage.data(), nullptr,
                                &ctx, &scratch);
    peak = std::max(peak, qelvo_bench::heap_counters().peak.load() - base);
    benchmark::DoNotOptimize(m.data.data());
  }
  report_screening(state, e, s.width, s.rows, peak, single);
  state.SetLabel(std::string(adaptive ? "adaptive" : "production") + (single ? ", 1 thread" : ", all threads"));
}

// White choke cases: context built per strip, then the channel screened with it.
//   0 production (colour channel, ring spread), 1 adaptive (colour channel, band spread),
//   2 hybrid (white channel, erosion), 3 adaptive white (white channel fast path, keep mask).
void BM_WhiteChoke(benchmark::State& state) {
  const int which = static_cast<int>(state.range(1));
  const WhiteChokeMode mode = which == 0 ? WhiteChokeMode::production
                            : which == 2 ? WhiteChokeMode::hybrid
                                         : WhiteChokeMode::adaptive;
  const int channel = which >= 2 ? 4 : 0;
  const ThreadsEnv env(false);
  const RipEngine e(bench_config(mode, true));
  const Strip s = make_strip(strip_width(state), kRows);
  RipEngine::ProcessScratch scratch;
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t base = qelvo_bench::reset_heap_peak();
    const ChokeContext ctx = e.build_choke_context(s.coverage.data(), s.width, s.rows, 0, s.rows, nullptr,
                                                   s.planes[4].data(), nullptr);
    DropMap m = e.process_strip(s.planes[channel].data(), s.width, s.rows, 0, s.rows, channel,
                                s.coverage.data(), nullptr, &ctx, &scratch);
    peak = std::max(peak, qelvo_bench::heap_counters().peak.load() - base);
    benchmark::DoNotOptimize(m.data.data());
  }
  report_screening(state, e, s.width, s.rows, peak);
  static const char* names[] = {"production", "adaptive", "hybrid", "adaptive_white_fast_path"};
  state.SetLabel(names[which]);
}

// The choke context of one strip alone (production ring or adaptive), on one thread or on the
// engine's row threads.
void BM_ChokeContext(benchmark::State& state) {
  const bool single = state.range(1) == 1;
  const bool adaptive = state.range(2) == 1;
  const ThreadsEnv env(single);
  const RipEngine e(bench_config(adaptive ? WhiteChokeMode::adaptive : WhiteChokeMode::production, true));
  const Strip s = make_strip(strip_width(state), kRows);
  const std::uint32_t threads = single ? 1 : e.row_threads(e.device_height(kRows), e.device_width(s.width));
  for (auto _ : state) {
    const ChokeContext ctx = e.build_choke_context(s.coverage.data(), s.width, s.rows, 0, s.rows, nullptr,
                                                   s.planes[4].data(), nullptr, threads);
    benchmark::DoNotOptimize(ctx.colour_reach.data());
  }
  report_screening(state, e, s.width, s.rows, 0, single);
  state.SetLabel(std::string(adaptive ? "adaptive" : "production") + (single ? ", 1 thread" : ", all threads"));
}

// A sheet streamed as the sheet RIP streams it: four strips of 256 source rows, each with the
// choke's halo rows around it, the choke context rebuilt into the previous strip's and every
// channel screened (its own rows only) into the previous strip's map with its own scratch. Each
// iteration is a whole sheet; the first, run before the timing, sizes the storage. Reports the
// minor page faults per strip of the timed iterations: storage kept between strips faults in
// nothing new.
void BM_StripSequence(benchmark::State& state) {
  // As the sheet RIP's large-block pool serves them (this program counts its allocations with an
  // operator new of its own, which the pool does not serve): large blocks come from the kernel
  // and go back to it.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
  const ThreadsEnv env(false);
  const RipEngineConfig cfg = bench_config(WhiteChokeMode::production, true);
  const RipEngine e(cfg);
  constexpr std::uint32_t kStrips = 4;
  const Strip s = make_strip(strip_width(state), kRows * kStrips);
  const std::uint32_t total = s.rows;
  const std::uint32_t halo = white_choke_halo_source_rows(
      cfg.white_choke.mode, cfg.white_choke.white_choke_amount_px_at_300dpi,
      static_cast<std::int32_t>(cfg.white_choke.min_width_dots), cfg.src_dpi, cfg.y_dpi);
  ChokeContext ctx;
  std::vector<RipEngine::ProcessScratch> scratch(s.planes.size());
  std::vector<DropMap> maps(s.planes.size());
  auto sheet = [&] {
    for (std::uint32_t y0 = 0; y0 < total; y0 += kRows) {
      const std::uint32_t py0 = y0 > halo ? y0 - halo : 0;
      const std::uint32_t rows = std::min(total, y0 + kRows + halo) - py0;
      const std::size_t at = std::size_t{py0} * s.width;
      e.rebuild_choke_context(ctx, s.coverage.data() + at, s.width, rows, py0, total, nullptr,
                              s.planes[4].data() + at, nullptr);
      std::uint32_t own0 = 0, own1 = 0, first = 0, end = 0;
      e.strip_device_rows(kRows, y0, total, own0, own1);
      e.strip_device_rows(rows, py0, total, first, end);
      for (std::size_t ch = 0; ch < s.planes.size(); ++ch) {
        const StripOutput out{own0 - first, own1 - own0, &maps[ch]};
        maps[ch] = e.process_strip_rows(s.planes[ch].data() + at, s.width, rows, py0, total, static_cast<int>(ch),
                                        out, s.coverage.data() + at, &ctx, &scratch[ch]);
      }
    }
  };
  sheet();
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    sheet();
    benchmark::DoNotOptimize(maps[0].data.data());
  }
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const double strips = static_cast<double>(state.iterations()) * kStrips;
  state.counters["minor_faults_per_strip"] = static_cast<double>(after.ru_minflt - before.ru_minflt) / strips;
  const double px = double(e.device_width(s.width)) * e.device_height(total) * s.planes.size() * state.iterations();
  state.counters["dev_px_per_s"] = benchmark::Counter(px, benchmark::Counter::kIsRate);
  state.SetLabel("5 channels, production choke, all threads");
}

// One row loop with nearly no work per chunk: what a loop costs to hand its chunks to the row
// workers and wait for them.
void BM_RowLoop(benchmark::State& state) {
  const auto chunks = static_cast<std::uint32_t>(state.range(0));
  std::atomic<std::uint32_t> rows{0};
  for (auto _ : state) {
    parallel_for_rows(1000, chunks, [&](std::uint32_t a, std::uint32_t b) { rows += b - a; });
  }
  benchmark::DoNotOptimize(rows.load());
}

void screen_args(benchmark::internal::Benchmark* b) {
  for (std::int64_t w : {256, 2048}) {
    for (std::int64_t single : {1, 0}) b->Args({w, single});
    if (qelvo_bench::smoke()) break;
  }
}
void screen_choke_args(benchmark::internal::Benchmark* b) {
  for (std::int64_t w : {256, 2048}) {
    for (std::int64_t adaptive : {0, 1})
      for (std::int64_t single : {1, 0}) b->Args({w, single, adaptive});
    if (qelvo_bench::smoke()) break;
  }
}
void context_args(benchmark::internal::Benchmark* b) {
  for (std::int64_t w : {256, 6600}) {
    for (std::int64_t adaptive : {0, 1})
      for (std::int64_t single : {1, 0}) b->Args({w, single, adaptive});
    if (qelvo_bench::smoke()) break;
  }
}
void choke_args(benchmark::internal::Benchmark* b) {
  for (std::int64_t w : {256, 2048}) {
    for (std::int64_t which = 0; which < 4; ++which) b->Args({w, which});
    if (qelvo_bench::smoke()) break;
  }
}

BENCHMARK(BM_MemoryCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoryFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Screen)->Apply(screen_args)->ArgNames({"src_w", "one_thread"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenChoke)->Apply(screen_choke_args)->ArgNames({"src_w", "one_thread", "adaptive"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChokeContext)->Apply(context_args)->ArgNames({"src_w", "one_thread", "adaptive"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowLoop)->Arg(2)->Arg(8)->ArgNames({"chunks"})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WhiteChoke)->Apply(choke_args)->ArgNames({"src_w", "case"})->Unit(benchmark::kMillisecond)->UseRealTime();
// Last: it sets the allocator's threshold for the rest of the process.
BENCHMARK(BM_StripSequence)->Arg(256)->Apply([](benchmark::internal::Benchmark* b) {
  if (!qelvo_bench::smoke()) b->Arg(6600);
})->ArgNames({"src_w"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Ceiling& c = ceiling();
  std::printf("memory ceiling: copy %.2f GB/s, fill %.2f GB/s (%zu MiB)\n", c.copy / 1e9, c.fill / 1e9,
              bandwidth_bytes() >> 20);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
