// The window thread's part of "RIP 1 to Folder" on a nest: the click, which makes the request and
// takes from the rows what the pre-RIP check's thread needs, and the verdict's admission, which
// takes what that thread made (every source looked at, the layout) into the request and makes
// its output paths unique. Mode 0 waits for the check's thread untimed; mode 1 times it too: what
// the window thread carried when the whole start ran there.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "input/base/source_identity.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/rip_job_completion.h"
#include "runtime/jobs/rip_job_runtime.h"
#include "runtime/previews/preview_hooks.h"
#include "runtime/rip_start/send_to_rip.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;

// A nest of `members` files, 0.5 x 0.4 in each, with their 200 KiB sources on disk and their
// metadata read, as the list holds it once the files are in.
std::unique_ptr<ProductQtRuntimeService> nest_service(const fs::path& home, std::size_t members) {
  ProductQtRuntimeServiceOptions options;
  options.hooks = std::make_shared<RuntimePreviewHooks>();
  ryn::RipSettings settings;
  settings.custom_output_folder_enabled = true;
  settings.custom_output_folder_path = (home / "out").string();
  fs::create_directories(home / "out");
  fs::create_directories(home / "in");
  auto service = std::make_unique<ProductQtRuntimeService>(settings, ryn::JobSettings{}, options);
  PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  nest.title = "Big nest";
  nest.nest_mode = "box";
  nest.quantity = 1;
  service->preparation_rows.push_back(nest);
  for (std::size_t i = 0; i < members; ++i) {
    PreparationRow member;
    member.id = "nestfile:1:file:" + std::to_string(i + 2);
    member.kind = "nest_file";
    member.parent_id = nest.id;
    member.title = "art" + std::to_string(i) + ".png";
    member.subtitle = (home / "in" / member.title).string();
    member.quantity = 1;
    std::ofstream(member.subtitle) << "pixels of " << member.title;
    // A print job's size (the look reads 64 KiB at each end), as a hole: no disk.
    fs::resize_file(member.subtitle, 200 * 1024);
    RuntimeFilePreviewMeta meta;
    meta.source_path = member.subtitle;
    meta.pixel_width = 150;
    meta.pixel_height = 120;
    meta.dpi_x = meta.dpi_y = 300.0f;
    meta.print_width_in = 0.5f;
    meta.print_height_in = 0.4f;
    meta.loaded = true;
    const std::string normal = ryn::normalize_source_path(member.subtitle);
    meta.identity = ryn::snapshot_from_observation(normal, ryn::snapshot_source_identity(normal));
    meta.has_identity = true;
    service->file_preview_meta[member.id] = meta;
    service->preparation_rows.push_back(member);
  }
  service->next_id = members + 2;
  return service;
}

void BM_NestRipStartWindowPart(benchmark::State& state) {
  const auto members = static_cast<std::size_t>(state.range(0));
  const bool with_check = state.range(1) != 0;
  qelvo_test::TempDir home("qelvo_bench_rip_start");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", home.path().string());
  std::unique_ptr<ProductQtRuntimeService> service = nest_service(home.path(), members);
  const ryn::qtui::UiWindowContext window{7, "qt"};
  for (auto _ : state) {
    state.PauseTiming();
    RuntimeRipJobCoordinator coordinator;
    service->rip_locked_row_ids.clear();
    state.ResumeTiming();
    const ryn::qtui::CommandResult started =
        start_rip_from_selection(*service, coordinator, {"nest:1"}, window);
    if (!with_check) state.PauseTiming();
    coordinator.guard_session.shutdown();  // the check's thread
    if (!with_check) state.ResumeTiming();
    const bool admitted = admit_rip_requests(*service, coordinator.pending_requests);
    state.PauseTiming();
    if (started.status != 0 || !admitted || coordinator.pending_requests.size() != 1 ||
        coordinator.pending_requests.front().sheets.empty()) {
      state.SkipWithError(("the RIP did not start: " + started.message + " / " +
                           service->runtime_state.status_text())
                              .c_str());
      break;
    }
    coordinator.pending_requests.clear();
    state.ResumeTiming();
  }
  state.counters["items"] = static_cast<double>(members);
}

void register_benchmarks() {
  auto* start = benchmark::RegisterBenchmark("BM_NestRipStartWindowPart", BM_NestRipStartWindowPart)
                    ->Unit(benchmark::kMillisecond);
  start->Args({30, 0});
  if (!qelvo_bench::smoke()) {
    start->Args({3000, 0});
    start->Args({3000, 1});
  }
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_benchmarks)
