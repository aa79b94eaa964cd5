// Decode speed of the source readers at direct-to-film sizes (4000 and 8000 pixels a side):
// whole images and row bands, PNG, TIFF (16-row strips, one strip for the whole image, and
// tiles), JPEG and WebP. Reported as
// megapixels per second ("MP/s"). QELVO_BENCH_SMOKE=1 runs one small size.

// jpeglib.h needs size_t and FILE declared first.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_image_files.h"
#include "bench_util.h"
#include "input/base/byte_source.h"
#include "input/codecs/png_codec.h"
#include "input/base/raster_frame.h"
#include "input/codecs/tiff_reader.h"
#include "input/codecs/wic_codec.h"
#include "support/program_scratch.h"

namespace {

// Measures how fast each source reader turns an image file into pixels, as a whole image and in
// bands of rows. Static registration pairs both benchmarks with each format and size before main
// runs. A benchmark gets its file path from a per-process cache, which synthesises and encodes the
// picture on first use, outside the timed loop. Opening the file and decoding it are both timed,
// then the pixel count becomes a rate. main removes the folder of test files once the run is over.
constexpr std::uint32_t kBand = 256;

// A photographic-looking test image: smooth gradients with some texture, opaque.
std::vector<std::uint8_t> make_rgba(std::uint32_t size) {
  // Widened to size_t before multiplying: in 32 bits the byte count would wrap to 0 at a size of
  // 32768.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4);
  // The fixed seed gives the same picture on every run, so timings of separate runs decode the
  // same content.
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      noise = noise * 1103515245u + 12345u;
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * size + x) * 4];
      // The top four bits of the noise add 0 to 15 to red; green takes three bits, 0 to 7. At size
      // 4000 and x 2000 the red ramp alone gives 127.
      p[0] = static_cast<std::uint8_t>(x * 255 / size + (noise >> 28));
      p[1] = static_cast<std::uint8_t>(y * 255 / size + (noise >> 29));
      p[2] = static_cast<std::uint8_t>((x + y) * 127 / size);
      p[3] = 255;
    }
  }
  return px;
}

std::string fixture_dir() {
  // Created on the first call and shared by later ones, so the fixtures and the cleanup in main
  // use one folder.
  static const qelvo_test::ProgramScratch scratch("qelvo_bench_input");
  return scratch.path();
}

void write_webp(const std::string& path, std::uint32_t size,
                const std::vector<std::uint8_t>& rgba) {
  std::uint8_t* out = nullptr;
  // The encoder allocates out and returns its length in bytes. The stride is four bytes per pixel,
  // and 90 is the lossy quality. The buffer belongs to the caller and goes back through WebPFree.
  const std::size_t n = WebPEncodeRGBA(rgba.data(), static_cast<int>(size), static_cast<int>(size),
                                       static_cast<int>(size * 4), 90, &out);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(out, 1, n, f);
  std::fclose(f);
  WebPFree(out);
}

// The values index kExtension and travel as benchmark arguments, so both lists must keep the same
// order. sizes() walks from kPng to kTiffOneStrip, so a format added outside that range would not
// run.
enum Format { kPng, kTiffStrips, kTiffTiles, kJpeg, kWebp, kTiffOneStrip };
const char* const kExtension[] = {"png", "strips.tif", "tiles.tif", "jpg", "webp", "onestrip.tif"};

bool is_tiff(Format format) {
  return format == kTiffStrips || format == kTiffTiles || format == kTiffOneStrip;
}

// Each fixture is written once per process, on first use.
std::string fixture(Format format, std::uint32_t size) {
  static std::map<std::pair<int, std::uint32_t>, std::string> made;
  // The size is part of both the key and the file name, so 4000.png and 8000.png exist side by
  // side.
  auto key = std::make_pair(static_cast<int>(format), size);
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  const std::string path = fixture_dir() + "/" + std::to_string(size) + "." + kExtension[format];
  const auto rgba = make_rgba(size);
  switch (format) {
    case kPng:
      ryn::write_png_rgba(path, size, size, 300, rgba);
      break;
    case kTiffStrips:
      qelvo_bench::write_tiff(path, size, rgba, false);
      break;
    case kTiffTiles:
      qelvo_bench::write_tiff(path, size, rgba, true);
      break;
    case kJpeg:
      qelvo_bench::write_jpeg(path, size, rgba);
      break;
    case kWebp:
      write_webp(path, size, rgba);
      break;
    case kTiffOneStrip:
      qelvo_bench::write_tiff(path, size, rgba, false, 0);
      break;
  }
  made[key] = path;
  return path;
}

void report(benchmark::State& state, std::uint32_t size) {
  // One pass at 4000 pixels a side is 16 megapixels, so 10 iterations count 160. kIsRate then
  // divides that total by the measured time.
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(size) * size / 1e6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_DecodeWhole(benchmark::State& state) {
  const auto format = static_cast<Format>(state.range(0));
  const auto size = static_cast<std::uint32_t>(state.range(1));
  const std::string path = fixture(format, size);
  for (auto _ : state) {
    if (is_tiff(format)) {
      // A new reader each time, so that every iteration pays for opening the file as well as
      // decoding it.
      ryn::TiffReader reader;
      reader.open(path);
      benchmark::DoNotOptimize(reader.read_image().data());
    } else if (format == kPng) {
      benchmark::DoNotOptimize(ryn::decode_png_rgba(path).pixels.data());
    } else {
      benchmark::DoNotOptimize(ryn::wic_decode_full(path).pixels.data());
    }
  }
  report(state, size);
  state.SetLabel(kExtension[format]);
}

// Row bands of 256 rows, one band in memory at a time (a one-strip TIFF holds its strip).
void BM_DecodeBands(benchmark::State& state) {
  const auto format = static_cast<Format>(state.range(0));
  const auto size = static_cast<std::uint32_t>(state.range(1));
  const std::string path = fixture(format, size);
  // Allocated once outside the timed loop, at four bytes per pixel: 4,096,000 bytes for a width of
  // 4000. The TIFF branch uses the reader's own rows instead.
  std::vector<std::uint8_t> band(static_cast<std::size_t>(size) * kBand * 4);
  for (auto _ : state) {
    // Declared ahead of the PNG reader and the frame that are built on it, so it is destroyed
    // after them.
    auto file = ryn::FileByteSource::open(path);
    if (is_tiff(format)) {
      ryn::TiffReader reader;
      reader.open(path);
      for (std::uint32_t y = 0; y < size; y += kBand) {
        // The last band may be short: 4000 rows make 15 bands of 256 and one of 160.
        benchmark::DoNotOptimize(reader.read_rows(y, std::min(kBand, size - y)).data());
      }
    } else if (format == kPng) {
      // No row number is passed here, so the bands must be read in order from the top.
      ryn::PngRowReader reader(*file, path);
      for (std::uint32_t y = 0; y < size; y += kBand)
        reader.read_rows(band.data(), std::min(kBand, size - y));
    } else {
      auto frame = format == kJpeg ? ryn::open_jpeg_frame(*file) : ryn::open_webp_frame(*file);
      std::uint32_t w = 0, h = 0;
      // Asks for the full size, so that the loop below covers as many rows as for the other
      // formats.
      frame->begin(size, size, w, h);
      for (std::uint32_t y = 0; y < size; y += kBand)
        frame->read_rows(band.data(), std::min(kBand, size - y));
    }
    benchmark::DoNotOptimize(band.data());
  }
  report(state, size);
  state.SetLabel(kExtension[format]);
}

void sizes(benchmark::internal::Benchmark* b) {
  const std::vector<std::int64_t> list =
      qelvo_bench::smoke() ? std::vector<std::int64_t>{256} : std::vector<std::int64_t>{4000, 8000};
  for (int format = kPng; format <= kTiffOneStrip; ++format) {
    // The order matters: range(0) is read back as the format and range(1) as the size. A full run
    // gives 12 cases per benchmark, a smoke run 6.
    for (std::int64_t size : list) b->Args({format, size});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DecodeWhole)->Apply(sizes);
BENCHMARK(BM_DecodeBands)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing, so cleanup
  // cannot change the exit status.
  std::filesystem::remove_all(fixture_dir(), ec);
  return 0;
}
