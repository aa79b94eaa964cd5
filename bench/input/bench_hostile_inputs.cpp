// Small files that claim huge images (the fuzz corpus's hostile_* files): the time and the peak
// resident memory of everything a file goes through when it is added and printed (the probe, the
// full and the scaled decode, the row-wise raster source) until it is refused. Each should be
// refused in well under half a second and 100 MB. Then one large valid RLE bitmap read in bands.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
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
    "input_tiff/hostile_tile_bytecount_past_end.tif", "input_tiff/hostile_lzma_tile_8000x60000.tif",
    "input_tiff/hostile_webp_tile_16384.tif", "input_tiff/hostile_ojpeg_strip_60000x20000.tif",
    "input_tiff/hostile_lerc_tile_8000x60000.tif"};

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

// A valid RLE8 bitmap of `size` x `size` whose every row is runs of 255 pixels and an end of
// line: as little data as such an image can have.
std::string write_large_rle8_bmp(std::uint32_t size) {
  std::vector<std::uint8_t> b(54 + 1024, 0);
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(10, 54 + 1024);
  put32(14, 40);
  put32(18, size);
  put32(22, size);
  b[26] = 1;
  b[28] = 8;
  put32(30, 1);  // BI_RLE8
  put32(38, 11811);
  put32(42, 11811);
  b[54 + 4 + 2] = 255;  // entry 1 red
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; x += 255) {
      b.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(255, size - x)));
      b.push_back(static_cast<std::uint8_t>(1 + y % 2));
    }
    b.push_back(0);
    b.push_back(0);
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                           "/qelvo_bench_rle8_" + std::to_string(size) + ".bmp";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                               static_cast<std::streamsize>(b.size()));
  return path;
}

// A large valid RLE bitmap read a row band at a time through the raster source: the peak memory
// is its data and a band, not one palette index per pixel of the image.
void BM_LargeRleBmpBands(benchmark::State& state) {
  const std::uint32_t size = static_cast<std::uint32_t>(state.range(0));
  const std::string path = write_large_rle8_bmp(size);
  double peak = 0;
  for (auto _ : state) {
    qelvo_bench::reset_peak_rss();
    const auto source = ryn::open_raster_source({path, 0});
    std::vector<std::uint8_t> rows;
    for (std::uint32_t y = 0; y < size; y += 256) {
      if (!source->read_rows(y, std::min<std::uint32_t>(256, size - y), rows, nullptr)) {
        state.SkipWithError("read failed");
        break;
      }
    }
    peak = std::max(peak, qelvo_bench::peak_rss_mib());
  }
  std::remove(path.c_str());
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
  // Last: the memory it frees stays with the process and would raise the peaks measured after it.
  benchmark::RegisterBenchmark("BM_LargeRleBmpBands", BM_LargeRleBmpBands)
      ->Arg(qelvo_bench::smoke() ? 512 : 16384)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_benchmarks)
