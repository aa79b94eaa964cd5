// Redaction runs on every report text (up to 128 KiB) and on every breadcrumb field; its passes
// must stay linear in the text length.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_util.h"
#include "core/diagnostics_redaction.h"

namespace {

std::string log_like_text(std::size_t bytes) {
  static const std::string kLine =
      "10:15:00 [INFO ] [diagnostics] RIP sheet 3 of job_name=Summer Shirts, file "
      "/home/jane/art/shirt.png "
      "token=abc123 sent to https://host.example/v1?x=1 by jane@example.com (C:\\jobs\\a.tiff)\n";
  std::string text;
  while (text.size() < bytes) text += kLine;
  text.resize(bytes);
  return text;
}

void BM_RedactDiagnosticText(benchmark::State& state) {
  const std::string text = log_like_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ryn::redact_diagnostic_text(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One long undelimited run with many file names: the worst case for the name pass's walk back.
void BM_RedactJoinedFileNames(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "a.txt)";
  for (auto _ : state) benchmark::DoNotOptimize(ryn::redact_diagnostic_text(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
  auto* plain = benchmark::RegisterBenchmark("BM_RedactDiagnosticText", BM_RedactDiagnosticText);
  auto* joined = benchmark::RegisterBenchmark("BM_RedactJoinedFileNames", BM_RedactJoinedFileNames);
  plain->Arg(4 << 10)->Unit(benchmark::kMicrosecond);
  joined->Arg(4 << 10)->Unit(benchmark::kMicrosecond);
  if (!qelvo_bench::smoke()) {
    plain->Arg(128 << 10);
    joined->Arg(128 << 10);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
