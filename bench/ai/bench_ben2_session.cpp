// BEN2 background removal over the AI pack's ONNX Runtime on the CPU, with the BEN2-shaped
// stand-in model (1024 x 1024 input; each pixel's channel maximum minus minimum, so a cheap
// graph: the figures show the runtime's and our own costs around a model, not BEN2's). Cases:
// opening the session (the runtime library is loaded once, before), one model run on the
// 1024 x 1024 tensor, one global pass of a 1024 x 1024 source (tensor, run, mask), and the whole
// run of a 4000 x 3000 source (global pass and tiled edge refinement) with its peak memory.
// QELVO_BENCH_SMOKE runs the smallest sizes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "ai/ai_pack_runtime.h"
#include "ai/ben2_provider.h"
#include "ai/onnx_inference_math.h"
#include "ai/onnx_pass.h"
#include "ai/onnx_session_cache.h"
#include "bench_memory.h"
#include "bench_util.h"
#include "logo_on_page.h"
#include "core/logger.h"
#include "support/onnx_test_pack.h"

namespace {

using namespace ryn;
using qelvo_bench::logo_on_page;
namespace fs = std::filesystem;

// The test pack of this program (made once, removed at exit) and how long loading its runtime took.
struct Pack {
  fs::path dir;
  std::string model;
  double load_ms = 0;
  std::string error;

  Pack() {
    Logger::instance().min_level = LogLevel::WARN;
    std::string pattern = (fs::temp_directory_path() / "qelvo_bench_ben2_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error = "mkdtemp failed";
      return;
    }
    dir = pattern;
    try {
      qelvo_test::make_onnx_test_pack(dir, true);
    } catch (const std::exception& e) {
      error = e.what();
      return;
    }
    model = (dir / "background_removal_models" / "ben2_base_fp16.onnx").string();
    const auto start = std::chrono::steady_clock::now();
    if (!load_ai_pack_runtime(dir.string(), &error)) return;
    load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  ~Pack() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

Pack& pack() {
  static Pack p;
  return p;
}

std::shared_ptr<CachedOnnxSession> cpu_session(benchmark::State& state) {
  if (!pack().error.empty()) {
    state.SkipWithError(pack().error.c_str());
    return nullptr;
  }
  std::string e;
  auto s = get_onnx_session(ben2_model_info(pack().model), "cpu", &e);
  if (!s) state.SkipWithError(e.c_str());
  return s;
}

// Opening the stand-in session from its file (each iteration clears the cache first).
void BM_Ben2SessionOpen(benchmark::State& state) {
  if (!cpu_session(state)) return;
  for (auto _ : state) {
    state.PauseTiming();
    clear_onnx_session_cache("bench");
    state.ResumeTiming();
    std::string e;
    auto s = get_onnx_session(ben2_model_info(pack().model), "cpu", &e);
    if (!s) {
      state.SkipWithError(e.c_str());
      return;
    }
  }
  state.counters["runtime_load_ms"] = pack().load_ms;
}
BENCHMARK(BM_Ben2SessionOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// The model run alone on a 3 x 1024 x 1024 tensor.
void BM_Ben2ModelRun(benchmark::State& state) {
  const auto s = cpu_session(state);
  if (!s) return;
  const std::vector<std::uint8_t> img = logo_on_page(1024, 1024);
  const std::vector<float> tensor = build_input_tensor(img, 1024, 1024, s->input_width, s->input_height, false);
  for (auto _ : state) {
    OnnxRunOutput out;
    onnx_session_backend()->run(*s, tensor, out);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_Ben2ModelRun)->Unit(benchmark::kMillisecond)->UseRealTime();

std::uint32_t pass_side() { return qelvo_bench::smoke() ? 256 : 1024; }

// One global pass of a 1024 x 1024 source: tensor, run, output checks and the mask.
void BM_Ben2GlobalPass1024(benchmark::State& state) {
  const auto s = cpu_session(state);
  if (!s) return;
  const std::uint32_t side = pass_side();
  const std::vector<std::uint8_t> img = logo_on_page(side, side);
  const BackgroundRemovalModelInfo info = ben2_model_info(pack().model);
  BackgroundRemovalOptions o;
  for (auto _ : state) {
    std::vector<float> mask;
    std::string e;
    if (!run_onnx_pass(info, *s, img, side, side, o, "global", 1, 1, 0, 0, mask, &e)) {
      state.SkipWithError(e.c_str());
      return;
    }
    benchmark::DoNotOptimize(mask.data());
  }
}
BENCHMARK(BM_Ben2GlobalPass1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// The provider's whole run of a 4000 x 3000 source on the CPU: the global pass, then the tiles
// along the edge, with the process's peak resident memory.
void BM_Ben2Run4000x3000(benchmark::State& state) {
  if (!cpu_session(state)) return;
  const std::uint32_t w = qelvo_bench::smoke() ? 400 : 4000, h = qelvo_bench::smoke() ? 300 : 3000;
  const std::vector<std::uint8_t> img = logo_on_page(w, h);
  BackgroundRemovalOptions o;
  o.enabled = true;
  o.method = BackgroundRemovalMethod::AiBen2Base;
  o.device = "cpu";
  qelvo_bench::reset_peak_rss();
  for (auto _ : state) {
    Ben2Provider provider(pack().model);
    std::vector<float> mask;
    std::string e;
    if (!provider.run(img, w, h, o, mask, &e)) {
      state.SkipWithError(e.c_str());
      return;
    }
    benchmark::DoNotOptimize(mask.data());
  }
  state.counters["peak_rss_mib"] = qelvo_bench::peak_rss_mib();
}
BENCHMARK(BM_Ben2Run4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
