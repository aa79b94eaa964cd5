// Background removal costs: the classical flat-background removal of a 22 x 24 inch artwork at
// 300 dpi (6600 x 7200 RGBA) with default options, with its peak heap; and, on a 4096 x 4096
// image, the AI matte clean-up and the disc choke of radius 8.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "ai/background_flat.h"
#include "ai/background_mask.h"
#include "ai/ai_pack_location.h"
#include "ai/background_removal.h"
#include "ai/onnx_inference_math.h"
#include "ai/onnx_tiles.h"
#include "bench_util.h"
#include "logo_on_page.h"
#include "heap_counter.h"

namespace {

using namespace ryn;
using qelvo_bench::logo_on_page;

// The picture is built once, before the loop, so the timings cover the removal call and the small
// heap bookkeeping around it, not the drawing of up to 47.5 million pixels.
void BM_ClassicalRemoval(benchmark::State& state) {
  const std::uint32_t w = qelvo_bench::smoke() ? 660 : 6600, h = qelvo_bench::smoke() ? 720 : 7200;
  const std::vector<std::uint8_t> img = logo_on_page(w, h);
  BackgroundRemovalOptions o;
  o.enabled = true;
  o.method = BackgroundRemovalMethod::FlatBackground;
  std::int64_t peak = 0;
  for (auto _ : state) {
    // The heap mark is reset before each call and its base subtracted afterwards, so the source
    // image and anything else already allocated stay out of the figure. The largest growth over
    // the iterations is reported.
    const std::int64_t base = qelvo_bench::reset_heap_peak();
    BackgroundRemovalResult r = remove_background(img, w, h, o);
    if (!r.success) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(r.rgba.data());
    peak = std::max(peak, qelvo_bench::heap_counters().peak.load() - base);
  }
  // This is a plain figure, not a rate: 6600 x 7200 gives 47.52, whatever the timing.
  state.counters["megapixels"] = static_cast<double>(w) * h * 1e-6;
  state.counters["peak_heap_mib"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ClassicalRemoval)->Unit(benchmark::kMillisecond)->UseRealTime();

std::uint32_t square_side() { return qelvo_bench::smoke() ? 256 : 4096; }

// A mask set inside the disc and ring of logo_on_page, with a probability of 0.6 on the ring.
void BM_AiMatteCleanup(benchmark::State& state) {
  const std::uint32_t s = square_side();
  const std::vector<std::uint8_t> img = logo_on_page(s, s);
  std::vector<std::uint8_t> base_mask(std::size_t{s} * s, 0);
  std::vector<float> base_p(base_mask.size(), 0.0f);
  // Pure white marks the page. The test cannot catch artwork, because the disc's green is 40 and
  // the ring's grey runs from 120 to below 240.
  for (std::size_t i = 0; i < base_mask.size(); ++i) {
    const std::uint8_t* p = &img[i * 4];
    if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
    base_mask[i] = 255;
    // Equal red and green identify the ring. Inside the disc green is 40, while red starts at 51
    // at the left edge (x = 820 of 4096: 820 * 255 / 4096 = 51), so no disc pixel gets the ring's
    // 0.6.
    base_p[i] = p[0] == p[1] ? 0.6f : 0.99f;
  }
  BackgroundRemovalOptions o;
  for (auto _ : state) {
    // Each iteration starts from the same untouched mask and probabilities; making the copies is
    // kept off the clock.
    state.PauseTiming();
    std::vector<std::uint8_t> mask = base_mask;
    std::vector<float> p = base_p;
    state.ResumeTiming();
    benchmark::DoNotOptimize(clean_ai_matte(img, s, s, o, mask, p));
  }
  state.counters["megapixels"] = static_cast<double>(s) * s * 1e-6;
}
BENCHMARK(BM_AiMatteCleanup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ErodeMaskDisc8(benchmark::State& state) {
  const std::uint32_t s = square_side();
  const std::vector<std::uint8_t> img = logo_on_page(s, s);
  std::vector<std::uint8_t> base_mask(std::size_t{s} * s, 0);
  // Green alone separates page from artwork here, since only the white page has 255 in that
  // channel.
  for (std::size_t i = 0; i < base_mask.size(); ++i) base_mask[i] = img[i * 4 + 1] == 255 ? 0 : 255;
  for (auto _ : state) {
    // The choke changes the mask in place. Without a fresh copy the second iteration would work on
    // an already shrunken shape, and the cost would drift with the iteration count.
    state.PauseTiming();
    std::vector<std::uint8_t> mask = base_mask;
    state.ResumeTiming();
    erode_mask_disc(mask, s, s, 8);
    benchmark::DoNotOptimize(mask.data());
  }
  state.counters["megapixels"] = static_cast<double>(s) * s * 1e-6;
}
BENCHMARK(BM_ErodeMaskDisc8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The BEN2 run's own arithmetic around the model on a 4000 x 3000 source with a 1024 x 1024
// model input (the model run itself is in bench_ben2_session).
std::uint32_t ben2_w() { return qelvo_bench::smoke() ? 400 : 4000; }
std::uint32_t ben2_h() { return qelvo_bench::smoke() ? 300 : 3000; }

// The tensor size stays at 1024 x 1024 in the smoke run, so there the 400 x 300 source is smaller
// than the tensor, while the full 4000 x 3000 source is larger.
void BM_Ben2InputTensor(benchmark::State& state) {
  const std::vector<std::uint8_t> img = logo_on_page(ben2_w(), ben2_h());
  for (auto _ : state) {
    std::vector<float> t = build_input_tensor(img, ben2_w(), ben2_h(), 1024, 1024, false);
    benchmark::DoNotOptimize(t.data());
  }
}
BENCHMARK(BM_Ben2InputTensor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ben2MaskResize(benchmark::State& state) {
  std::vector<float> out(1024 * 1024);
  // Every row is the same ramp: column 0 gives -5, column 500 gives 0 and column 1023 gives 5.23,
  // so the resize gets varied values on both sides of zero.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(i % 1024) / 100.0f - 5.0f;
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t base = qelvo_bench::reset_heap_peak();
    std::vector<float> m = mask_from_model_output(out.data(), out.size(), 1024, 1024, ben2_w(), ben2_h(), true);
    benchmark::DoNotOptimize(m.data());
    peak = std::max(peak, qelvo_bench::heap_counters().peak.load() - base);
  }
  state.counters["peak_heap_mib"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Ben2MaskResize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ben2RefinementZone(benchmark::State& state) {
  const std::uint32_t w = ben2_w(), h = ben2_h();
  const std::vector<std::uint8_t> img = logo_on_page(w, h);
  std::vector<float> mask(std::size_t{w} * h);
  // A hard mask without intermediate values: 0 on the page and 1 on disc and ring, so its only
  // transitions lie along the ring's outer edge.
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = img[i * 4 + 1] == 255 ? 0.0f : 1.0f;
  BackgroundRemovalOptions o;
  for (auto _ : state) {
    // The radius is worked out from the source size inside the loop, so that small cost is part of
    // the measured time.
    std::vector<std::uint8_t> zone = build_refinement_zone(mask, w, h, o, refinement_radius(w, h));
    benchmark::DoNotOptimize(zone.data());
  }
}
BENCHMARK(BM_Ben2RefinementZone)->Unit(benchmark::kMillisecond)->UseRealTime();

// One locate_ai_pack call (every main-window snapshot makes one): 0 no pack anywhere, 1 a pack
// named by QELVO_BG_AI_PACK_DIR, 2 a legacy model in the working folder only.
void BM_LocateAiPack(benchmark::State& state) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "qelvo_bench_pack_XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the string holds the real folder name only
  // after this call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path dir = pattern;
  // Kept for the restore below. The benchmark library may enter this function several times per
  // case, and each entry must find a working folder that still exists.
  const fs::path before = fs::current_path();
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::unsetenv("QELVO_BG_AI_PACK_DIR");
  // Creates the parent folders and a one-byte file. The search gets paths that exist, but nothing
  // that could be loaded as a model or library.
  const auto touch = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  };
  if (state.range(0) == 1) {
    touch(ai_pack_model_path(dir / "pack"));
    touch(ai_pack_runtime_library_path(dir / "pack"));
    ::setenv("QELVO_BG_AI_PACK_DIR", (dir / "pack").c_str(), 1);
  } else if (state.range(0) == 2) {
    touch(dir / "work" / kAiPackModelsFolder / kBen2ModelFileName);
  }
  // Only case 2 has made this folder through touch; in cases 0 and 1 changing into it would throw
  // without this line.
  fs::create_directories(dir / "work");
  fs::current_path(dir / "work");
  for (auto _ : state) {
    AiPackLocation l = locate_ai_pack();
    benchmark::DoNotOptimize(l.installed);
  }
  // Leave the scratch folder before it is deleted, otherwise the process would stand in a removed
  // folder and the next current_path() would throw.
  fs::current_path(before);
  ::unsetenv("QELVO_BG_AI_PACK_DIR");
  // With an error code, a failed removal does not throw and end the whole benchmark run.
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_LocateAiPack)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
