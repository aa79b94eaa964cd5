// The Direct Print job encoder over a whole job: plan_direct_print_job and encode_direct_print_pass
// for every pass of a synthetic 22 x 24 inch ready file at 720 x 1800 dpi (2 bits, five slots) for
// the standard synthetic printer, with feathering and the ColorBar off and on. Reports passes per
// second, MB/s of pass raster and the peak resident memory. The ready file is sparse: every 64th row
// of every slot carries a pattern, the rest reads as zero bytes from the page cache.
// QELVO_BENCH_SMOKE=1 runs a 712 x 180 pixel file only.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "bench_util.h"
#include "directprint/config/job_pass_encoder.h"
#include "directprint/config/job_plan.h"
#include "directprint/profile/profile_loader.h"
#include "directprint/support/synthetic_printer.h"
#include "support/program_scratch.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;

struct JobSize {
  std::uint32_t width_px;
  std::uint32_t height_rows;
};

// 22 x 24 inches, the width trimmed to a row of 3962 bytes (the plane alignment of the synthetic
// profile wants row bytes of 2 modulo 8); the smoke size keeps the same residue (178 bytes).
constexpr JobSize kSizes[] = {{712, 180}, {15848, 43200}};

std::string write_sparse_ready_file(const JobSize& size) {
  static const qelvo_test::ProgramScratch scratch("qelvo_bench_job");
  const std::string path = (std::filesystem::path(scratch.path()) / "job.prt").string();
  const std::uint32_t stride = (size.width_px * 2 + 7) / 8, slots = 5;
  std::vector<std::uint8_t> header;
  for (std::uint32_t w : {0x5555u, 720u, 1800u, stride, size.height_rows, size.width_px, 0u, slots, 2u, 6u, 0u, 0u})
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) return {};
  bool ok = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
  const off_t body = static_cast<off_t>(stride) * size.height_rows * slots;
  ok = ok && ::ftruncate(fd, static_cast<off_t>(header.size()) + body) == 0;
  std::vector<std::uint8_t> row(stride);
  for (std::uint32_t r = 0; ok && r < size.height_rows; r += 64)
    for (std::uint32_t s = 0; ok && s < slots; ++s) {
      for (std::uint32_t x = 0; x < stride; ++x) row[x] = static_cast<std::uint8_t>((x * 37 + r + s * 11) | 0x11);
      const off_t at = static_cast<off_t>(header.size()) + static_cast<off_t>(stride) * (static_cast<off_t>(r) * slots + s);
      ok = ::pwrite(fd, row.data(), row.size(), at) == static_cast<ssize_t>(row.size());
    }
  ok = ::close(fd) == 0 && ok;
  return ok ? path : std::string();
}

void BM_PlanAndEncodeJob(benchmark::State& state) {
  const JobSize size = kSizes[state.range(0)];
  const bool feathering = state.range(1) != 0, colorbar = state.range(2) != 0;
  const auto loaded = load_direct_print_profile(std::string(QELVO_TEST_DATA_DIR) + "/direct_print_profiles/synthetic_dtf.json");
  if (!loaded.profile) {
    state.SkipWithError("the synthetic profile did not load");
    return;
  }
  // A pass of the full job carries 8 MiB of raster: the synthetic profile's 1 MiB limit is raised.
  auto profile = std::make_shared<DirectPrintProfile>(*loaded.profile);
  profile->protocol.max_payload_bytes = 64u << 20;
  // The standard printer's run-length limit (1200 mm) holds no 22-inch carriage stroke with its
  // 1000 mm acceleration extent: the benchmark's graph allows 5 m.
  LivePrintExpGraph graph =
      *parse_live_printexp_graph(*profile, cfg::build_configuration(cfg::standard_synthetic_printer()).reply_payload, 720, 1800)
           .value;
  graph.x_run_length_limit_mm = 5000.0;
  std::map<std::string, std::string> settings;
  if (!feathering) settings["eclosion_mode"] = "off";
  if (colorbar) {
    // 21 strip bytes and 13 gap bytes on both sides keep the row width at 2 modulo 8.
    settings["service_strip_enabled"] = "true";
    settings["service_strip_width_mm"] = "3";
    settings["service_strip_distance_mm"] = "1.8";
    settings["service_strip_position"] = "3";
  }
  const std::string path = write_sparse_ready_file(size);
  if (path.empty()) {
    state.SkipWithError("cannot write the ready file");
    return;
  }
  qelvo_bench::reset_peak_rss();
  std::uint64_t passes = 0, raster_bytes = 0;
  for (auto _ : state) {
    auto plan = plan_direct_print_job(profile, path, settings, &graph, std::nullopt, std::nullopt);
    if (!plan.ok()) {
      state.SkipWithError(plan.error.c_str());
      break;
    }
    const DirectPrintJobPlan& p = **plan.value;
    std::string error;
    for (std::uint32_t i = 0; i < p.passes.size(); ++i) {
      const std::vector<std::uint8_t> raster = encode_direct_print_pass(p, i, {}, error);
      if (raster.empty()) {
        state.SkipWithError(error.c_str());
        break;
      }
      benchmark::DoNotOptimize(raster.data());
      raster_bytes += raster.size();
      ++passes;
    }
  }
  std::filesystem::remove(path);
  state.counters["passes_per_s"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kIsRate);
  state.counters["raster_MB_per_s"] = benchmark::Counter(static_cast<double>(raster_bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["peak_rss_MiB"] = qelvo_bench::peak_rss_mib();
}

void register_benchmarks() {
  const int largest = qelvo_bench::smoke() ? 0 : 1;
  for (int feathering = 0; feathering < 2; ++feathering)
    for (int colorbar = 0; colorbar < 2; ++colorbar)
      benchmark::RegisterBenchmark("BM_PlanAndEncodeJob", BM_PlanAndEncodeJob)
          ->Args({largest, feathering, colorbar})
          ->ArgNames({"full", "feathering", "colorbar"})
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_benchmarks)
