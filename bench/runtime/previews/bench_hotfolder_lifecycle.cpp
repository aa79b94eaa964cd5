// Hot-folder source lifecycle on the GUI thread, with a preparation list of 2,000 managed rows
// (each with its own source): 500 of them removed one by one as after a successful RIP (each
// removal plans the finalization over the whole list and deletes its source file), and one poll
// that applies 200 deferred removals whose sources are gone (each checked on disk, then its row
// removed). A nest of the pages of one large PDF (19,000 page rows, all managed for that PDF)
// removed by the operator at once. QELVO_BENCH_SMOKE=1 removes 5 rows of 50, applies 5 deferred
// removals and removes a nest of 50 pages.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_util.h"
#include "hotfolder/hot_folder_session.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/remove_preparation_row.h"
#include "runtime/hotfolder/hotfolder_lifecycle.h"
#include "runtime/previews/preview_hooks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

// The preview hooks with the program's source finalization.
struct LifecycleHooks : RuntimePreviewHooks {
  void finalize_hotfolder_sources_for_removed_rows(ProductQtRuntimeService& s,
                                                   const std::set<std::string>& removed,
                                                   const std::string& reason) override {
    ryn::gui::runtime::finalize_runtime_hotfolder_sources_for_removed_rows(s, removed, reason);
  }
  bool finish_hotfolder_sources(ProductQtRuntimeService& s, const ryn::HotFolderReadyFile& source,
                                bool mark_processed, const std::string& reason) override {
    return ryn::gui::runtime::finish_hotfolder_sources(s, source, mark_processed, reason);
  }
};

std::string row_id(int i) { return "file:" + std::to_string(100000 + i); }

// `rows` managed rows; row i's source is `folder`/src i.png (not created here).
std::unique_ptr<ProductQtRuntimeService> managed_list(const fs::path& folder, int rows) {
  ProductQtRuntimeServiceOptions options;
  options.hooks = std::make_shared<LifecycleHooks>();
  auto service =
      std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{}, options);
  service->hotfolder_session.settings.success_source_handling =
      ryn::HotFolderSuccessSourceHandling::delete_source;
  for (int i = 0; i < rows; ++i) {
    const std::string path = (folder / ("src " + std::to_string(i) + ".png")).string();
    ryn::qtui::PreparationRow row;
    row.id = row_id(i);
    row.kind = "file";
    row.title = "src " + std::to_string(i);
    row.subtitle = row.thumbnail_path = path;
    row.quantity = 1;
    service->preparation_rows.push_back(row);
    RuntimeFilePreviewMeta& meta = service->file_preview_meta[row.id];
    meta.source_path = path;
    meta.source_lifecycle_managed = true;
    meta.has_identity = true;
    meta.identity.source_backed = true;
    meta.identity.normalized_path = path;
    meta.identity.fingerprint = "fp" + std::to_string(i);
  }
  return service;
}

void BM_RemoveManagedRows(benchmark::State& state) {
  const int removals = static_cast<int>(state.range(0));
  const int rows = static_cast<int>(state.range(1));
  qelvo_test::TempDir dir("bench_hot_lifecycle");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  for (auto _ : state) {
    state.PauseTiming();
    auto service = managed_list(dir.path(), rows);
    for (int i = 0; i < removals; ++i) {
      std::ofstream(dir.path() / ("src " + std::to_string(i) + ".png")) << "x";
    }
    state.ResumeTiming();
    for (int i = 0; i < removals; ++i) {
      remove_preparation_row(*service, row_id(i), "successful RIP cleanup", true);
    }
    state.PauseTiming();
    benchmark::DoNotOptimize(service->preparation_rows.size());
    service.reset();
    state.ResumeTiming();
  }
  // Time per removal: the iteration time divided by this.
  state.counters["removals"] = removals;
}

void BM_ApplyDeferredRemovals(benchmark::State& state) {
  const int deferred = static_cast<int>(state.range(0));
  const int rows = static_cast<int>(state.range(1));
  qelvo_test::TempDir dir("bench_hot_deferred");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  for (auto _ : state) {
    state.PauseTiming();
    auto service = managed_list(dir.path(), rows);
    HotFolderRuntime& runtime = service->hotfolder_session.runtime;
    for (int i = 0; i < deferred; ++i) {
      ryn::SourceIdentitySnapshot gone;
      gone.source_backed = true;
      gone.normalized_path = (dir.path() / ("gone " + std::to_string(i) + ".png")).string();
      gone.fingerprint = "fp" + std::to_string(i);
      runtime.deferred_file_removals[row_id(i)] = gone;
    }
    state.ResumeTiming();
    apply_deferred_hotfolder_removals(*service);
    state.PauseTiming();
    benchmark::DoNotOptimize(service->preparation_rows.size());
    service.reset();
    state.ResumeTiming();
  }
  state.counters["deferred"] = deferred;
}

// A nest of `pages` page rows of one PDF, every row managed for that PDF, and two other rows.
std::unique_ptr<ProductQtRuntimeService> pdf_nest(const fs::path& folder, int pages) {
  auto service = managed_list(folder, 2);
  const std::string pdf = (folder / "book.pdf").string();
  ryn::qtui::PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  nest.title = "book";
  service->preparation_rows.push_back(nest);
  for (int i = 0; i < pages; ++i) {
    ryn::qtui::PreparationRow row;
    row.id = "nestfile:1:" + std::to_string(i);
    row.kind = "nest_file";
    row.parent_id = nest.id;
    row.title = "book.pdf p. " + std::to_string(i + 1);
    row.subtitle = row.thumbnail_path = pdf;
    row.page_index = i;
    row.page_count = pages;
    row.quantity = 1;
    service->preparation_rows.push_back(row);
    RuntimeFilePreviewMeta& meta = service->file_preview_meta[row.id];
    meta.source_path = pdf;
    meta.page_index = i;
    meta.page_count = pages;
    meta.source_lifecycle_managed = true;
    meta.has_identity = true;
    meta.identity.source_backed = true;
    meta.identity.normalized_path = pdf;
    meta.identity.fingerprint = "fp-book";
  }
  return service;
}

void BM_RemoveLargeNest(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  qelvo_test::TempDir dir("bench_hot_nest");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  for (auto _ : state) {
    state.PauseTiming();
    auto service = pdf_nest(dir.path(), pages);
    std::ofstream(dir.path() / "book.pdf") << "x";
    state.ResumeTiming();
    remove_preparation_row(*service, "nest:1", "manual remove", true);
    state.PauseTiming();
    if (service->preparation_rows.size() != 2) state.SkipWithError("the nest was not removed");
    service.reset();
    state.ResumeTiming();
  }
}

// One picture's row removed after its RIP beside a nest of `pages` PDF page rows.
void BM_RemoveRowBesideLargeNest(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  qelvo_test::TempDir dir("bench_hot_beside");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  for (auto _ : state) {
    state.PauseTiming();
    auto service = pdf_nest(dir.path(), pages);
    std::ofstream(dir.path() / "src 0.png") << "x";
    state.ResumeTiming();
    remove_preparation_row(*service, row_id(0), "successful RIP cleanup", true);
    state.PauseTiming();
    if (service->preparation_rows.size() != static_cast<std::size_t>(pages) + 2) {
      state.SkipWithError("the row was not removed");
    }
    service.reset();
    state.ResumeTiming();
  }
}

void register_all() {
  const bool smoke = qelvo_bench::smoke();
  benchmark::RegisterBenchmark("BM_RemoveManagedRows", BM_RemoveManagedRows)
      ->Args(smoke ? std::vector<std::int64_t>{5, 50} : std::vector<std::int64_t>{500, 2000})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(smoke ? 1 : 3);
  benchmark::RegisterBenchmark("BM_RemoveLargeNest", BM_RemoveLargeNest)
      ->Arg(smoke ? 50 : 19000)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(smoke ? 1 : 3);
  benchmark::RegisterBenchmark("BM_RemoveRowBesideLargeNest", BM_RemoveRowBesideLargeNest)
      ->Arg(smoke ? 50 : 19000)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(smoke ? 1 : 3);
  benchmark::RegisterBenchmark("BM_ApplyDeferredRemovals", BM_ApplyDeferredRemovals)
      ->Args(smoke ? std::vector<std::int64_t>{5, 50} : std::vector<std::int64_t>{200, 2000})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(smoke ? 1 : 3);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_all)
