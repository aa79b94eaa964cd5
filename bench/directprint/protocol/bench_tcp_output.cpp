// Throughput of the plain TCP output: a printer file sent over loopback to a sink that reads and
// discards, with pacing off (bounded by the socket and the file reads) and on (bounded by the
// 60 MiB/s safe rate). Reports MB/s and the process's peak resident memory, which the one
// reused 256 KiB buffer keeps independent of the file size.
// QELVO_BENCH_SMOKE=1 sends 1 MiB instead of 256 MiB.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "bench_memory.h"
#include "bench_util.h"
#include "directprint/protocol/tcp_file_output.h"
#include "directprint/support/loopback_sink.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

void BM_SendFileOverTcp(benchmark::State& state) {
  const bool paced = state.range(0) != 0;
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(1)) << 20;
  qelvo_test::TempDir dir("bench_tcp");
  const std::string path = dir.file("job.prn");
  {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 13 + (i >> 9));
    for (std::uint64_t written = 0; written < size; written += block.size()) out << block;
  }
  qelvo_test::LoopbackSinkScript script;
  script.record = false;
  qelvo_test::LoopbackSink sink(script);
  qelvo_bench::reset_peak_rss();
  std::size_t sends = 0;
  for (auto _ : state) {
    ryn::send_file_over_tcp(path, ryn::TcpOutputEndpoint{"127.0.0.1", sink.port(), paced, 0}, {},
                            {}, {});
    ++sends;
    qelvo_test::wait_until([&] { return sink.finished_connections() == sends; });
    if (sink.received_count() != size)
      state.SkipWithError("the sink received a different byte count");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(size * sends));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(size * sends) / 1e6, benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = qelvo_bench::peak_rss_mib();
}

void register_benchmarks() {
  const int mib = qelvo_bench::smoke() ? 1 : 256;
  for (int paced : {0, 1}) {
    benchmark::RegisterBenchmark(
        paced != 0 ? "BM_SendFileOverTcp/paced" : "BM_SendFileOverTcp/unpaced", BM_SendFileOverTcp)
        ->Args({paced, mib})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(qelvo_bench::smoke() ? 1 : 3);
  }
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_benchmarks)
