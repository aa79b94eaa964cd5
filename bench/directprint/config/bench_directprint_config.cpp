// Time of each BSFX DataMgr reader over the standard synthetic printer's read blob, as built and
// between 8 MiB of zero bytes on each side. Every reader scans every byte offset, so the padded
// figure is the cost of the cheap count test that rejects almost every offset.
// QELVO_BENCH_SMOKE=1 runs the unpadded blob only.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "bench_util.h"
#include "directprint/config/calibration_group.h"
#include "directprint/config/live_graph.h"
#include "directprint/config/logical_layout.h"
#include "directprint/config/physical_layout.h"
#include "directprint/config/print_modes.h"
#include "directprint/profile/profile_loader.h"
#include "directprint/support/synthetic_printer.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;

cfg::Bytes padded_blob(std::uint64_t pad) {
  const cfg::Bytes blob = cfg::build_configuration(cfg::standard_synthetic_printer()).blob;
  cfg::Bytes out(pad, 0);
  cfg::append(out, blob);
  out.resize(out.size() + pad, 0);
  return out;
}

using Reader = std::function<bool(const cfg::Bytes&)>;

void run_reader(benchmark::State& state, const Reader& reader) {
  const cfg::Bytes blob = padded_blob(static_cast<std::uint64_t>(state.range(0)) << 20);
  for (auto _ : state)
    if (!reader(blob)) state.SkipWithError("the reader failed on the standard printer");
  state.SetBytesProcessed(static_cast<std::int64_t>(blob.size()) * state.iterations());
  state.counters["blob_bytes"] = static_cast<double>(blob.size());
}

// The whole live graph from a configuration read reply, its blob padded as above.
void BM_ParseLivePrintExpGraph(benchmark::State& state) {
  const auto loaded = load_direct_print_profile(std::string(QELVO_TEST_DATA_DIR) + "/direct_print_profiles/synthetic_dtf.json");
  if (!loaded.profile) {
    state.SkipWithError("the synthetic profile did not load");
    return;
  }
  const cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  const cfg::Bytes payload = cfg::build_reply_payload(d, padded_blob(static_cast<std::uint64_t>(state.range(0)) << 20));
  for (auto _ : state)
    if (!parse_live_printexp_graph(*loaded.profile, payload, 720, 1800).ok()) state.SkipWithError("the graph did not parse");
  state.counters["payload_bytes"] = static_cast<double>(payload.size());
}

void register_benchmarks() {
  const std::vector<std::pair<std::string, Reader>> readers = {
      {"PhysicalHeadLayout", [](const cfg::Bytes& b) { return read_physical_head_layout(b, 1).ok(); }},
      {"ProcessModeBindings", [](const cfg::Bytes& b) { return read_process_mode_bindings(b, 1, 0).ok(); }},
      {"PrintModeSelection", [](const cfg::Bytes& b) { return select_live_print_mode(b, 1, 720, 1800, {0}).ok(); }},
      {"NamedResolutionDpiList", [](const cfg::Bytes& b) { return read_named_resolution_dpi_list(b).ok(); }},
      {"SpeedModeCount", [](const cfg::Bytes& b) { return count_live_speed_modes(b).ok(); }},
      {"CalibrationGroup", [](const cfg::Bytes& b) { return read_calibration_group(b, 3).ok(); }},
  };
  std::vector<int> pads = {0};
  if (!qelvo_bench::smoke()) pads.push_back(8);
  for (const auto& [name, reader] : readers) {
    auto* b = benchmark::RegisterBenchmark(("BM_" + name).c_str(),
                                           [reader = reader](benchmark::State& s) { run_reader(s, reader); });
    for (int pad : pads) b->Arg(pad);
    b->Unit(benchmark::kMillisecond);
    if (qelvo_bench::smoke()) b->Iterations(1);
  }
  auto* graph = benchmark::RegisterBenchmark("BM_ParseLivePrintExpGraph", BM_ParseLivePrintExpGraph);
  for (int pad : pads) graph->Arg(pad);
  graph->Unit(benchmark::kMillisecond);
  if (qelvo_bench::smoke()) graph->Iterations(1);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_benchmarks)
