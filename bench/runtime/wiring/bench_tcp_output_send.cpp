// Throughput of the RIP output send task: one printer file sent over loopback to a sink that reads
// and discards, through the task (progress state on every write, telemetry lines per tenth, the
// cancel check before every block) beside a bare send of the same file through the TCP file
// output. Both unpaced; reports MB/s. QELVO_BENCH_SMOKE=1 sends 1 MiB instead of 384 MiB.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

#include "bench_util.h"
#include "directprint/protocol/tcp_file_output.h"
#include "directprint/support/loopback_sink.h"
#include "runtime/wiring/tcp_output_send.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

std::uint64_t file_size() { return static_cast<std::uint64_t>(qelvo_bench::smoke() ? 1 : 384) << 20; }

// The printer file, written once per run of the program.
const std::string& printer_file() {
  static qelvo_test::TempDir dir("bench_tcp_send");
  static const std::string path = [] {
    const std::string p = dir.file("job.prn");
    std::ofstream out(p, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 13 + (i >> 9));
    for (std::uint64_t written = 0; written < file_size(); written += block.size()) out << block;
    return p;
  }();
  return path;
}

void report(benchmark::State& state, std::size_t sends) {
  const std::uint64_t bytes = file_size() * sends;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_SendTask(benchmark::State& state) {
  // The telemetry lines go to a private configuration folder.
  qelvo_test::TempDir home("bench_tcp_send_home");
  qelvo_test::ScopedEnv env("QELVO_CONFIG_HOME", home.path().string());
  qelvo_test::LoopbackSinkScript script;
  script.record = false;
  qelvo_test::LoopbackSink sink(script);
  ryn::gui::runtime::TcpOutputSendTask task;
  task.endpoint = ryn::TcpOutputEndpoint{"127.0.0.1", sink.port(), false, 0};
  task.endpoint_text = "127.0.0.1:" + std::to_string(sink.port());
  ryn::gui::runtime::RuntimeTcpOutputSendItem item;
  item.id = "ripout:1";
  item.row_ids = {item.id};
  item.title = "bench";
  item.files = {printer_file()};
  item.file_row_ids = {{item.id}};
  item.total_bytes = file_size();
  task.items = {item};
  std::size_t sends = 0;
  for (auto _ : state) {
    task.cancel_state = std::make_shared<ryn::gui::runtime::RuntimeTcpOutputSendCancelState>();
    task.progress_state = std::make_shared<ryn::gui::runtime::RuntimeTcpOutputSendProgressState>();
    const auto completion = ryn::gui::runtime::run_tcp_output_send_task(task);
    ++sends;
    qelvo_test::wait_until([&] { return sink.finished_connections() == sends; });
    if (!completion.ok || sink.received_count() != file_size()) {
      state.SkipWithError("the send failed or the sink received a different byte count");
    }
  }
  report(state, sends);
}

void BM_BareSend(benchmark::State& state) {
  qelvo_test::LoopbackSinkScript script;
  script.record = false;
  qelvo_test::LoopbackSink sink(script);
  std::size_t sends = 0;
  for (auto _ : state) {
    ryn::send_file_over_tcp(printer_file(), ryn::TcpOutputEndpoint{"127.0.0.1", sink.port(), false, 0},
                            {}, {}, {});
    ++sends;
    qelvo_test::wait_until([&] { return sink.finished_connections() == sends; });
    if (sink.received_count() != file_size())
      state.SkipWithError("the sink received a different byte count");
  }
  report(state, sends);
}

void register_benchmarks() {
  const int iterations = qelvo_bench::smoke() ? 1 : 3;
  benchmark::RegisterBenchmark("BM_TcpOutputSend/task", BM_SendTask)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(iterations);
  benchmark::RegisterBenchmark("BM_TcpOutputSend/bare", BM_BareSend)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(iterations);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_benchmarks)
