// Printer-file writer throughput: 2-bit row packing alone, and whole strips (packing plus the
// file write) by packing-thread count. Rates are drop-map input bytes per second, in GB/s.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "rip/pipeline/hoson_writer.h"
#include "rip/pipeline/printer_file_format.h"

namespace {

// A linear congruential generator with a fixed seed, so every call returns the same sequence and
// runs can be compared. Keeping the top three of the 32 state bits gives codes 0 to 7; the low
// bits of such a generator repeat after short periods and would make a regular pattern.
std::vector<std::uint8_t> drop_codes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  std::uint32_t state = 12345;
  for (auto& v : out) {
    state = state * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(state >> 29);
  }
  return out;
}

// The counter kind multiplies by the iteration count and divides by the elapsed time itself, so
// callers pass the bytes of a single iteration. A width of 1024 gives 1024 x 64 = 65536 bytes,
// which at 65.536 us an iteration reads as 1 GB/s.
void set_gbps(benchmark::State& state, std::uint64_t bytes_per_iteration) {
  state.counters["GB"] = benchmark::Counter(static_cast<double>(bytes_per_iteration) / 1e9,
                                            benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Pack2BitRow(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const std::uint32_t rows = 64;
  const std::vector<std::uint8_t> plane = drop_codes(static_cast<std::size_t>(width) * rows);
  const std::uint32_t stride = ryn::print_file_stride(width, 8);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * rows);
  for (auto _ : state) {
    for (std::uint32_t y = 0; y < rows; ++y) {
      ryn::pack_2bit_row(plane.data() + static_cast<std::size_t>(y) * width,
                         out.data() + static_cast<std::size_t>(y) * stride, width, stride);
    }
    // Nothing reads the packed bytes, so these two calls make the buffer's address escape and its
    // writes count as observed; otherwise the compiler could drop the packing loop.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_gbps(state, static_cast<std::uint64_t>(width) * rows);
}

// One strip of five slots written into a fresh temporary printer file per iteration; the
// stream is aborted afterwards, so the figure is packing plus the write into the page cache.
void BM_WriteStrip(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto rows = static_cast<std::uint32_t>(state.range(1));
  // The thread count reaches the writer through the process environment, so both variables must be
  // set before read_rip_run_environment() is called below.
  const std::string threads = std::to_string(state.range(2));
  ::setenv("RYN_RIP_PARALLEL_WRITER_ROWS", "force", 1);
  ::setenv("RYN_RIP_WRITER_THREADS", threads.c_str(), 1);

  std::string folder =
      (std::filesystem::temp_directory_path() / "qelvo_bench_writer_XXXXXX").string();
  // mkdtemp() replaces the six X characters in place, so the target path can be built from folder
  // only after it succeeds.
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string target = folder + "/sheet.prt";
  std::vector<std::vector<std::uint8_t>> planes;
  std::vector<ryn::DropMapView> views;
  for (int s = 0; s < 5; ++s) planes.push_back(drop_codes(static_cast<std::size_t>(width) * rows));
  // The views borrow the plane bytes, so planes has to outlive the loop.
  for (const auto& p : planes) views.push_back({width, rows, std::span<const std::uint8_t>(p)});

  ryn::HosonWriter writer;
  const ryn::DeviceSelection device{ryn::DeviceBoard::Hoson, ryn::PrintHead::i3200};
  writer.configure(device, ryn::default_print_mode(device),
                   ryn::default_output_channel_map(device));
  writer.parallelism = ryn::writer_parallelism_for(ryn::read_rip_run_environment());
  for (auto _ : state) {
    writer.begin_stream_write(target, width, rows, 1);
    writer.write_dropmaps_strip(views, 0);
    writer.abort_stream();
  }
  // The factor 5 must match the number of planes: at 16384 x 1024 a strip is 83,886,080 input
  // bytes.
  set_gbps(state, static_cast<std::uint64_t>(width) * rows * 5);
  std::filesystem::remove_all(folder);
  ::unsetenv("RYN_RIP_PARALLEL_WRITER_ROWS");
  ::unsetenv("RYN_RIP_WRITER_THREADS");
}

void register_benchmarks() {
  if (qelvo_bench::smoke()) {
    benchmark::RegisterBenchmark("BM_Pack2BitRow", BM_Pack2BitRow)->Arg(256);
    benchmark::RegisterBenchmark("BM_WriteStrip", BM_WriteStrip)->Args({256, 16, 1});
    return;
  }
  benchmark::RegisterBenchmark("BM_Pack2BitRow", BM_Pack2BitRow)->Arg(1024)->Arg(16384)->Arg(65536);
  // Wall time is used because the main thread's CPU time would leave out the packing threads and
  // overstate the rate.
  auto* strip = benchmark::RegisterBenchmark("BM_WriteStrip", BM_WriteStrip)->UseRealTime();
  for (const int threads : {1, 2, 4, 8, 12}) strip->Args({16384, 1024, threads});
}

}  // namespace

int main(int argc, char** argv) {
  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
