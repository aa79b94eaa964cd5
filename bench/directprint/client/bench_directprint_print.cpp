// The print run end to end: a ready file of many passes streamed by the client over loopback to
// the printer-controller double, which accepts every frame as it arrives (each frame is accepted
// before the next goes out, so the figure is bounded by pass encoding plus one round trip per
// frame). Reports passes per second and raster megabytes per second (the raster frames' bytes).
// QELVO_BENCH_SMOKE=1 prints a 120-row file only.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>

#include "bench_util.h"
#include "directprint/client/client.h"
#include "directprint/client/run_control.h"
#include "directprint/config/job_test_support.h"
#include "directprint/support/controller_double.h"
#include "directprint/support/controller_profile.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace dp = ryn::direct_print;
namespace dw = qelvo_test::dpwire;
using Fields = std::vector<std::pair<std::uint16_t, std::int64_t>>;

dw::Tuple tuple_of(const dp::DirectPrintSemanticTuple& t) { return dw::Tuple{t.type, t.group, t.value}; }

void BM_PrintReadyFileThroughTheControllerDouble(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const auto width = static_cast<std::uint32_t>(state.range(1));
  qelvo_test::TempDir dir("bench_dp_print");
  const std::string path = dir.file("sheet.prt");
  qelvo_test::job::write_ready_file(path, width, rows,
                                    [](std::uint32_t s, std::uint32_t r, std::uint32_t x) { return (s * 7 + r * 3 + x) % 4; });

  auto profile = std::make_shared<const dp::DirectPrintProfile>(dw::load_synthetic_profile());
  const auto& commands = profile->protocol.commands;
  auto command = [&](const char* name) { return tuple_of(commands.at(name).tuple); };
  auto reply = [&](const char* name) { return tuple_of(*commands.at(name).reply_tuple); };
  std::unique_ptr<dw::ControllerDouble> controller = dw::ControllerDouble::standard();
  const dw::ControllerWire& wire = controller->wire();
  auto status_step = [&](const Fields& f) { return dw::Step::reply(wire.status_tuple, dw::status_message(wire, 0, f).records, 0); };
  const Fields idle = {{100, 0}, {101, 0}, {102, 0}};

  // Connect: the probe answered, the configuration read with its terminal reply, an idle status.
  controller->add_rule({{.tuple = command("probe")}, {dw::Step::standard(), dw::Step::reply(reply("probe"))}, -1});
  controller->add_rule({{.tuple = command("read_config")}, {dw::Step::standard(), dw::Step::reply(dw::Tuple{11, 3, 1})}, -1});
  for (const char* name : {"prepare_job", "hello"})
    controller->add_rule({{.tuple = command(name)}, {dw::Step::standard(), dw::Step::reply(reply(name))}, -1});
  controller->add_rule({{.tuple = command("job_start")}, {dw::Step::standard(), status_step({{100, 1}, {101, 0}, {102, 0}})}, -1});
  dp::DirectPrintClient client(profile, ryn::DirectPrintEndpoint{"127.0.0.1", controller->port(), ""},
                               qelvo_test::job::plain_settings(), dir.path() / "trace");
  auto connecting = std::async(std::launch::async, [&] { return client.connect(nullptr, {}, std::nullopt); });
  if (qelvo_test::wait_until([&] { return controller->connected(); })) controller->send_status(idle);
  const dp::DirectPrintRunResult connected = connecting.get();
  if (!connected.success) {
    state.SkipWithError(("connect failed: " + connected.message).c_str());
    return;
  }

  const dw::Tuple job_start = command("job_start");
  std::uint64_t passes = 0;
  std::uint64_t raster_bytes = 0;
  for (auto _ : state) {
    const std::size_t frames_before = controller->frames().size();
    std::uint32_t planned = 0;
    std::uint64_t bytes = 0;
    const dp::DirectPrintRunResult r = client.print(path, nullptr, [&](const dp::DirectPrintRunProgress& p) {
      planned = p.passes_total;
      if (p.phase != "tx_complete") return;
      // Every frame is accepted: the job's terminal reply and a drained idle status.
      const std::vector<dw::ReceivedFrame> frames = controller->frames();
      dw::Message terminal;
      terminal.prefix = wire.inner_prefix;
      for (std::size_t i = frames_before; i < frames.size(); ++i) {
        if (frames[i].outer_type == 2) bytes += frames[i].bytes.size();
        if (frames[i].message && frames[i].message->tuple == job_start) terminal.command_id = frames[i].message->command_id;
      }
      terminal.tuple = tuple_of(profile->protocol.job_terminal_reply_tuple);
      terminal.records = {dw::int_record(1, 0)};
      controller->send_message(terminal);
      controller->send_status(idle);
    });
    if (!r.success) {
      state.SkipWithError(("print failed: " + r.message).c_str());
      return;
    }
    passes += planned;
    raster_bytes += bytes;
  }
  state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(state.iterations());
  state.counters["passes/s"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kIsRate);
  state.counters["raster_MB/s"] = benchmark::Counter(static_cast<double>(raster_bytes) / 1e6, benchmark::Counter::kIsRate);
}

void register_benchmarks() {
  // Rows x width in pixels at 720 x 1800 dpi: the double's printer takes files 40 pixels wide;
  // the full size is 36000 rows (20 inches).
  const std::int64_t rows = qelvo_bench::smoke() ? 120 : 36000;
  const std::int64_t width = 40;
  benchmark::RegisterBenchmark("BM_PrintReadyFileThroughTheControllerDouble", BM_PrintReadyFileThroughTheControllerDouble)
      ->Args({rows, width})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(qelvo_bench::smoke() ? 1 : 3);
}

}  // namespace

int main(int argc, char** argv) {
  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
