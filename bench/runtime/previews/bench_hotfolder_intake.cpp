// Hot-folder intake on the GUI thread: one drain of an inbox holding 200 ready PNG files into a
// preparation list that already holds 2,000 rows. Each ready file is matched against every row,
// imported through the import session, and the runtime state is written after each import.
// QELVO_BENCH_SMOKE=1 drains 5 files into 50 rows.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "hotfolder/hot_folder_session.h"
#include "input/base/source_identity.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/previews/hotfolder_intake.h"
#include "runtime/previews/preview_hooks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

std::string write_png(const fs::path& path) {
  std::vector<std::uint8_t> px(16 * 16 * 4, 200);
  ryn::write_png_rgba(path.string(), 16, 16, 300, px);
  return path.string();
}

ryn::HotFolderReadyFile ready_file(const std::string& path) {
  const ryn::SourceObservation seen = ryn::snapshot_source_identity(path);
  ryn::HotFolderReadyFile ready;
  ready.path = ready.normalized_path = path;
  ready.size_bytes = static_cast<std::uint64_t>(seen.size_bytes);
  ready.last_write_unix_seconds = seen.last_write_unix_seconds;
  ready.fingerprint = seen.fingerprint;
  ready.content_signature = seen.content_signature;
  return ready;
}

void BM_DrainReadyFiles(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const int rows = static_cast<int>(state.range(1));
  qelvo_test::TempDir dir("bench_hot_intake");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  fs::create_directories(dir.path() / "hot");
  const std::string listed = write_png(dir.path() / "listed.png");
  std::vector<ryn::HotFolderReadyFile> ready;
  for (int i = 0; i < files; ++i) {
    ready.push_back(ready_file(write_png(dir.path() / "hot" / ("drop " + std::to_string(i) + ".png"))));
  }
  for (auto _ : state) {
    state.PauseTiming();
    ProductQtRuntimeServiceOptions options;
    options.hooks = std::make_shared<RuntimePreviewHooks>();
    auto service =
        std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{}, options);
    for (int i = 0; i < rows; ++i) {
      ryn::qtui::PreparationRow row;
      row.id = "file:" + std::to_string(100000 + i);
      row.kind = "file";
      row.title = "listed " + std::to_string(i);
      row.subtitle = row.thumbnail_path = listed;
      row.quantity = 1;
      service->preparation_rows.push_back(row);
    }
    ryn::HotFolderServiceCallbacks inbox = service->hotfolder_session.inbox_callbacks();
    for (const ryn::HotFolderReadyFile& r : ready) inbox.on_ready_file(r);
    state.ResumeTiming();
    drain_hotfolder_events(*service);
    state.PauseTiming();
    benchmark::DoNotOptimize(service->preparation_rows.size());
    service.reset();
    state.ResumeTiming();
  }
  // Time per imported file: the iteration time divided by this.
  state.counters["files"] = files;
}

void register_all() {
  benchmark::RegisterBenchmark("BM_DrainReadyFiles", BM_DrainReadyFiles)
      ->Args(qelvo_bench::smoke() ? std::vector<std::int64_t>{5, 50}
                                  : std::vector<std::int64_t>{200, 2000})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(qelvo_bench::smoke() ? 1 : 3);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_all)
