// Cost of the settings.json round: the strict reader on a whole document and the document the
// checked writer builds (the writer parses it back once more before writing). Sizes: the
// default record, and one with every channel holding a full 256-entry table.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench_util.h"
#include "settings/settings_file.h"

namespace {

ryn::RipSettings record(int with_luts) {
  ryn::RipSettings s;
  if (with_luts != 0) {
    for (auto& channel : s.channels) {
      channel.lut.resize(256);
      for (std::size_t i = 0; i < 256; ++i) channel.lut[i] = static_cast<float>(i) * 0.97f;
    }
  }
  return s;
}

void BM_ParseSettingsDocument(benchmark::State& state) {
  const nlohmann::json document =
      ryn::rip_settings_to_json(record(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    ryn::RipSettings out;
    std::string error;
    benchmark::DoNotOptimize(ryn::parse_rip_settings_json(document, out, &error, nullptr));
  }
}

void BM_BuildAndSerialiseSettings(benchmark::State& state) {
  const ryn::RipSettings s = record(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = ryn::rip_settings_to_json(s).dump(2);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(0);
  if (!qelvo_bench::smoke()) b->Arg(1);
}

BENCHMARK(BM_ParseSettingsDocument)->Apply(sizes);
BENCHMARK(BM_BuildAndSerialiseSettings)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
