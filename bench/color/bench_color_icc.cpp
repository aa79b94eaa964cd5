// ICC conversion throughput, 8-bit RGB (and RGBA with the alpha dropped per strip) into the
// 4-channel Ghostscript CMYK output profile, in megapixels per second. The same conversion by
// Little CMS's own tificc on the same image is reported beside it (process start and TIFF I/O
// included, so it is an upper bound on what the library alone costs there).

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "color/icc_converter.h"
#include "support/run_quiet.h"

namespace {

// Used by the in-process converter and by the tificc command line alike, so both convert into the
// same profile.
const char* kOutputProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// The seed is fixed, so every run converts the same bytes. The state wraps modulo 2^32, and only
// its top byte is used because the low bits of such a generator repeat quickly: the lowest simply
// alternates. Neighbouring pixels therefore rarely match, unlike in a flat picture.
std::vector<std::uint8_t> make_image(std::size_t pixels, int channels) {
  std::vector<std::uint8_t> image(pixels * static_cast<std::size_t>(channels));
  std::uint32_t state = 12345;
  for (auto& v : image) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

// On failure the case is already marked as skipped with the converter's message; the caller only
// has to return before its timing loop.
bool make_converter(ryn::IccConverter& converter, benchmark::State& state) {
  ryn::IccSettings settings;
  settings.output_profile = kOutputProfile;
  std::string error;
  if (!converter.create_rgb_to_output_transform(settings, &error)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  return true;
}

void set_rate(benchmark::State& state, std::size_t pixels) {
  // kIsRate divides by the elapsed time of the whole run, so the value has to be the total over
  // all iterations. Call this after the loop: 10 iterations of 1024 x 1024 pixels in 0.1 s give
  // 10.49 / 0.1, about 105 MPix/s.
  state.counters["MPix/s"] = benchmark::Counter(
      static_cast<double>(pixels) * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
}

void BM_IccRgbToCmyk(benchmark::State& state) {
  const std::size_t pixels =
      static_cast<std::size_t>(state.range(0)) * static_cast<std::size_t>(state.range(0));
  ryn::IccConverter converter;
  if (!make_converter(converter, state)) return;
  const auto rgb = make_image(pixels, 3);
  std::vector<std::uint8_t> cmyk(pixels * 4);
  for (auto _ : state) {
    converter.transform(rgb.data(), cmyk.data(), pixels);
    benchmark::DoNotOptimize(cmyk.data());
  }
  set_rate(state, pixels);
}

// RGBA sources: alpha is dropped into a small RGB strip buffer, then the strip is converted.
void BM_IccRgbaToCmyk(benchmark::State& state) {
  const std::size_t side = static_cast<std::size_t>(state.range(0));
  const std::size_t pixels = side * side;
  ryn::IccConverter converter;
  if (!make_converter(converter, state)) return;
  const auto rgba = make_image(pixels, 4);
  std::vector<std::uint8_t> cmyk(pixels * 4);
  // A strip is 64 full rows. At side 1024 that is 65536 pixels, a 196608-byte RGB buffer and 16
  // strips; at the smoke side of 64 the whole image is one strip.
  const std::size_t strip = side * 64;
  std::vector<std::uint8_t> rgb(strip * 3);
  for (auto _ : state) {
    for (std::size_t start = 0; start < pixels; start += strip) {
      // Guards sides that are not a multiple of 64: side 100 would give 10000 pixels, one strip of
      // 6400 and a last one of 3600.
      const std::size_t n = std::min(strip, pixels - start);
      const std::uint8_t* src = rgba.data() + start * 4;
      for (std::size_t i = 0; i < n; ++i) {
        rgb[3 * i] = src[4 * i];
        rgb[3 * i + 1] = src[4 * i + 1];
        rgb[3 * i + 2] = src[4 * i + 2];
      }
      converter.transform(rgb.data(), cmyk.data() + start * 4, n);
    }
    benchmark::DoNotOptimize(cmyk.data());
  }
  set_rate(state, pixels);
}

bool write_rgb_tiff(const std::string& path, const std::vector<std::uint8_t>& rgb,
                    std::uint32_t side) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
  bool ok = true;
  // Stops at the first row that fails; the file is closed on both outcomes.
  for (std::uint32_t y = 0; y < side && ok; ++y) {
    ok = TIFFWriteScanline(
             tif, const_cast<std::uint8_t*>(rgb.data()) + static_cast<std::size_t>(y) * side * 3, y,
             0) == 1;
  }
  TIFFClose(tif);
  return ok;
}

void BM_TificcRgbToCmyk(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const std::size_t pixels = static_cast<std::size_t>(side) * side;
  std::string folder = (std::filesystem::temp_directory_path() / "bench_color_XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("cannot create a scratch folder");
    return;
  }
  const std::string in = folder + "/in.tif", out = folder + "/out.tif";
  // The untimed first tificc run in this chain decides whether the case can be measured at all.
  // Failures fall through to the clean-up at the end, so no branch may return once the folder
  // exists.
  if (!write_rgb_tiff(in, make_image(pixels, 3), side)) {
    state.SkipWithError("cannot write the input TIFF");
  } else if (qelvo_test::run_quiet({"tificc", std::string("-o") + kOutputProfile, "-t1", "-b", in, out}) != 0) {
    state.SkipWithError("tificc not available (liblcms2-utils)");
  } else {
    for (auto _ : state) {
      // The work happens in a child process, so its wall time is taken here and handed over.
      // UseManualTime in the registration needs SetIterationTime in every iteration.
      const auto start = std::chrono::steady_clock::now();
      qelvo_test::run_quiet({"tificc", std::string("-o") + kOutputProfile, "-t1", "-b", in, out});
      state.SetIterationTime(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    set_rate(state, pixels);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// Apply calls this while the benchmarks are being registered, before main() runs, so the smoke
// variable must already be in the environment when the program starts.
void sizes(benchmark::internal::Benchmark* b) {
  if (qelvo_bench::smoke()) {
    b->Arg(64);
  } else {
    b->Arg(1024)->Arg(2048)->Arg(4096);  // 1, 4 and 16 megapixels
  }
}

// Without UseRealTime the two in-process cases base their rate on CPU time, whereas the tificc
// case uses the manually measured wall time.
BENCHMARK(BM_IccRgbToCmyk)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IccRgbaToCmyk)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TificcRgbToCmyk)->Apply(sizes)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
