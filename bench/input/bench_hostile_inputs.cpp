// Small files that claim huge images (the fuzz corpus's hostile_* files): the time and the peak
// resident memory of everything a file goes through when it is added and printed (the probe, the
// full and the scaled decode, the row-wise raster source) until it is refused. Each should be
// refused in well under half a second and 100 MB.

#include <benchmark/benchmark.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "bench_util.h"
#include "input/codecs/tiff_reader.h"
#include "input/codecs/wic_codec.h"
#include "input/sources/raster_source.h"

namespace {

const char* const kFiles[] = {
    "input_raster/hostile_rle8_60000.bmp", "input_raster/hostile_lossless_16384.webp",
    "input_raster/hostile_arithmetic_16000.jpg", "input_tiff/hostile_tile_8000x60000.tif",
    "input_tiff/hostile_tile_bytecount_past_end.tif"};

// Runs `step` and counts whether it was refused (threw, or a read returned false).
template <typename Step>
void attempt(Step step, int& refused) {
  try {
    if (!step()) ++refused;
  } catch (const std::exception&) {
    ++refused;
  }
}

void BM_HostileFile(benchmark::State& state, std::string path) {
  const bool tiff = path.size() > 4 && path.compare(path.size() - 4, 4, ".tif") == 0;
  int refused = 0;
  double peak = 0;
  for (auto _ : state) {
    qelvo_bench::reset_peak_rss();
    refused = 0;
    if (tiff) {
      attempt(
          [&] {
            ryn::TiffReader reader;
            reader.open(path);
            return !reader.read_rows(0, 1).empty();
          },
          refused);
    } else {
      attempt([&] { return !ryn::wic_decode_full(path).pixels.empty(); }, refused);
      attempt([&] { return !ryn::wic_decode_scaled(path, 256, nullptr, 0).pixels.empty(); },
              refused);
    }
    attempt(
        [&] {
          const auto source = ryn::open_raster_source({path, 0});
          std::vector<std::uint8_t> rows;
          return source->read_rows(0, 1, rows, nullptr);
        },
        refused);
    peak = std::max(peak, qelvo_bench::peak_rss_mib());
  }
  state.counters["refused_steps"] = refused;
  state.counters["peak_rss_mib"] = peak;
}

void register_benchmarks() {
  for (const char* file : kFiles) {
    const std::string path = std::string(QELVO_FUZZ_CORPUS_DIR) + "/" + file;
    benchmark::RegisterBenchmark(
        ("BM_HostileFile/" + std::filesystem::path(file).filename().string()).c_str(),
        BM_HostileFile, path)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(qelvo_bench::smoke() ? 1 : 3);
  }
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_benchmarks)
