// Coverage contours of real artwork (Debian's openclipart-png) at the full 256 x 256 grid, read
// from the files through the streaming raster sources. Reports the time per set of files and what
// the reading cost: bytes read from disc (the process's read(2) total), raster reads, samples
// examined, and how many files ended in the rectangle fallback. The "typical" sets hold the first
// alpha PNGs (in path order) of at most a megapixel, read row by row in full; the "large" set
// holds alpha PNGs of 1 to 40 megapixels, which go through the sampled proxy. A last benchmark
// runs the in-memory entry on the typical set's decoded pixels (decoding not timed), for the
// cost of the geometry alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/loaded_image.h"
#include "input/decode/image_loader.h"
#include "nesting/contour_source.h"

namespace {

namespace fs = std::filesystem;

struct Artwork {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Width, height and whether the colour type carries alpha, from the PNG header.
bool png_header(const fs::path& path, Artwork& art) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[26] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
  const auto be32 = [&](int at) {
    return std::uint32_t{h[at]} << 24 | std::uint32_t{h[at + 1]} << 16 |
           std::uint32_t{h[at + 2]} << 8 | h[at + 3];
  };
  art.path = path.string();
  art.width = be32(16);
  art.height = be32(20);
  const unsigned colour_type = h[25];
  return colour_type == 6 || colour_type == 4;
}

std::vector<Artwork> select_artwork(std::uint64_t min_pixels, std::uint64_t max_pixels,
                                    std::size_t count) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/usr/share/openclipart/png", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".png") paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Artwork> out;
  for (const fs::path& p : paths) {
    Artwork art;
    if (!png_header(p, art)) continue;
    const std::uint64_t pixels = std::uint64_t{art.width} * art.height;
    if (pixels < min_pixels || pixels > max_pixels) continue;
    out.push_back(art);
    if (out.size() == count) break;
  }
  return out;
}

// Bytes this process has read through read(2) and its relatives so far.
std::uint64_t process_read_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

struct Totals {
  std::uint64_t read_calls = 0;
  std::uint64_t samples = 0;
  std::uint64_t fallbacks = 0;
  std::uint64_t proxies = 0;
  std::uint64_t points = 0;

  void add(const ryn::CoverageContour& c) {
    read_calls += c.read_calls;
    samples += c.samples_examined;
    fallbacks += c.fallback ? 1 : 0;
    proxies += c.used_sampled_proxy ? 1 : 0;
    points += c.contour_points;
  }
};

void report(benchmark::State& state, const Totals& t, std::size_t files, std::uint64_t bytes) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(files);
  state.counters["bytes_read"] = static_cast<double>(bytes) / runs;
  state.counters["read_calls"] = static_cast<double>(t.read_calls) / runs;
  state.counters["samples"] = static_cast<double>(t.samples) / runs;
  state.counters["fallbacks"] = static_cast<double>(t.fallbacks) / runs;
  state.counters["proxied"] = static_cast<double>(t.proxies) / runs;
  state.counters["points_per_file"] =
      files == 0 ? 0.0 : static_cast<double>(t.points) / runs / static_cast<double>(files);
}

void BM_ContourFromFile(benchmark::State& state, std::vector<Artwork> set) {
  if (set.empty()) {
    state.SkipWithError("openclipart-png is not installed");
    return;
  }
  const ryn::CoverageContourOptions options;  // the full 256 x 256 grid
  Totals totals;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const std::uint64_t before = process_read_bytes();
    for (const Artwork& art : set) {
      const ryn::CoverageContour c = ryn::read_contour_source_coverage(
          {art.path, 0, art.width / 96.0, art.height / 96.0, {}}, options);
      benchmark::DoNotOptimize(c.contour.data());
      totals.add(c);
    }
    bytes += process_read_bytes() - before;
  }
  report(state, totals, set.size(), bytes);
}

void BM_ContourFromMemory(benchmark::State& state, std::vector<Artwork> set) {
  if (set.empty()) {
    state.SkipWithError("openclipart-png is not installed");
    return;
  }
  std::vector<ryn::LoadedImage> images;
  for (const Artwork& art : set) images.push_back(ryn::load_image({art.path, 0}));
  const ryn::CoverageContourOptions options;
  Totals totals;
  for (auto _ : state) {
    for (const ryn::LoadedImage& image : images) {
      if (image.channel_count != 4) continue;
      const ryn::CoverageContour c = ryn::read_in_memory_contour_source(
          {image.pixels, image.width, image.height, image.width / 96.0, image.height / 96.0, {}},
          options);
      benchmark::DoNotOptimize(c.contour.data());
      totals.add(c);
    }
  }
  report(state, totals, images.size(), 0);
}

int register_benchmarks() {
  constexpr std::uint64_t kMegapixel = 1'048'576;
  const std::size_t typical = qelvo_bench::smoke() ? 2 : 64;
  const std::vector<Artwork> small = select_artwork(1, kMegapixel, typical);
  benchmark::RegisterBenchmark(("BM_ContourFromFile/typical/" + std::to_string(typical)).c_str(),
                               BM_ContourFromFile, small)
      ->Unit(benchmark::kMillisecond);
  if (qelvo_bench::smoke()) return 0;
  benchmark::RegisterBenchmark("BM_ContourFromFile/large/8", BM_ContourFromFile,
                               select_artwork(kMegapixel + 1, 40 * kMegapixel, 8))
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("BM_ContourFromMemory/typical/" + std::to_string(typical)).c_str(),
                               BM_ContourFromMemory, small)
      ->Unit(benchmark::kMillisecond);
  return 0;
}

const int registered = register_benchmarks();

}  // namespace

BENCHMARK_MAIN();
