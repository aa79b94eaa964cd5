// Moving rows into a nest in a long preparation list, and the workspace file's save, restore and
// change test.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_util.h"
#include "core/json_file_io.h"
#include "core/json_text.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;

// A list of `rows` rows: one nest with one member first, then top-level files; the request
// names `moved` of those files.
void BM_MoveIntoNest(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const auto moved = static_cast<std::size_t>(state.range(1));
  std::vector<PreparationRow> list(rows);
  list[0].id = "nest:1";
  list[0].kind = "nest";
  list[1].id = "nestfile:1:file:2";
  list[1].kind = "nest_file";
  list[1].parent_id = "nest:1";
  std::vector<std::string> ids;
  for (std::size_t i = 2; i < rows; ++i) {
    list[i].id = "file:" + std::to_string(i + 1);
    list[i].kind = "file";
    if (ids.size() < moved && i % 3 == 0) ids.push_back(list[i].id);
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<PreparationRow> work = list;
    state.ResumeTiming();
    PreparationMoveResult result = move_preparation_rows(work, ids, "nest:1");
    benchmark::DoNotOptimize(result.moved_count);
  }
}

struct SessionHooks : ProductQtRuntimeHooks {
  void restore_workspace_session(ProductQtRuntimeService& s) override {
    ryn::gui::runtime::restore_workspace_session(s);
  }
};

void BM_WorkspaceSaveRestore(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  qelvo_test::TempDir home("qelvo_bench_workspace");
  qelvo_test::ScopedEnv env("QELVO_CONFIG_HOME", home.path().string());
  const std::string source = home.file("art.png");
  std::ofstream(source) << "x";
  ProductQtRuntimeServiceOptions options;
  options.hooks = std::make_shared<SessionHooks>();
  auto writer = std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{},
                                                          options);
  for (std::size_t i = 0; i < rows; ++i) {
    PreparationRow row;
    row.id = "file:" + std::to_string(i + 1);
    row.kind = "file";
    row.title = "artwork " + std::to_string(i + 1) + ".png";
    row.thumbnail_path = source;
    row.quantity = 1;
    writer->preparation_rows.push_back(row);
    RuntimeFilePreviewMeta& meta = writer->file_preview_meta[row.id];
    meta.has_identity = true;
    meta.identity.source_backed = true;
    meta.identity.normalized_path = source;
    meta.identity.fingerprint = "fingerprint-" + std::to_string(i);
  }
  for (auto _ : state) {
    save_workspace_session(*writer);
    auto reader = std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{},
                                                            ryn::JobSettings{}, options);
    benchmark::DoNotOptimize(reader->preparation_rows.size());
  }
  state.counters["file_bytes"] =
      static_cast<double>(std::filesystem::file_size(workspace_session_path()));
}

// `rows` file rows of a hot folder's pictures, each with its source identity, as the list holds
// them once their metadata came.
void add_identified_files(ProductQtRuntimeService& service, const qelvo_test::TempDir& home, std::size_t rows) {
  for (std::size_t i = 0; i < rows; ++i) {
    PreparationRow row;
    row.id = "file:" + std::to_string(i + 1);
    row.kind = "file";
    row.title = "artwork " + std::to_string(i + 1) + ".png";
    row.thumbnail_path = row.subtitle = home.file("hot/artwork " + std::to_string(i + 1) + ".png");
    row.quantity = 1;
    service.preparation_rows.push_back(row);
    RuntimeFilePreviewMeta& meta = service.file_preview_meta[row.id];
    meta.has_identity = true;
    meta.identity.source_backed = true;
    meta.identity.normalized_path = row.thumbnail_path;
    meta.identity.size_bytes = 1782;
    meta.identity.last_write_unix_seconds = 1700000000;
    meta.identity.fingerprint = row.thumbnail_path + "|1782|1700000000|sig:07eb6707dc2861d0";
    meta.identity.content_signature = "07eb6707dc2861d0";
  }
}

// Those rows in a service of its own over a temporary configuration folder, saved once.
struct IdentifiedList {
  qelvo_test::TempDir home{"qelvo_bench_workspace"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  std::unique_ptr<ProductQtRuntimeService> service;

  explicit IdentifiedList(std::size_t rows) {
    ProductQtRuntimeServiceOptions options;
    options.hooks = std::make_shared<SessionHooks>();
    service = std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{}, options);
    add_identified_files(*service, home, rows);
    save_workspace_session(*service);
  }
};

// The snapshot poll's test whether the list changed since its last save, on an unchanged list of
// `rows` files with source identities (its cost at every poll), and the copy a save then makes on
// the GUI thread for its writer.
void BM_WorkspaceChangeTest(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  IdentifiedList list(rows);
  ProductQtRuntimeService* service = list.service.get();
  for (auto _ : state) benchmark::DoNotOptimize(workspace_session_saved(*service));
  state.counters["copy_for_save_ms"] = [&] {
    const auto start = std::chrono::steady_clock::now();
    save_workspace_session_in_background(*service);
    const auto copied = std::chrono::steady_clock::now();
    wait_for_workspace_session_save(*service);
    return std::chrono::duration<double, std::milli>(copied - start).count();
  }();
}

// A save of a list of `rows` files with source identities after one row's quantity changed, as
// while a batch changes the list: the GUI thread's part (the walk that shares the unchanged rows'
// copies with the last save) and the writer's (the file's text from the rows' kept texts, and the
// atomic write). Mode 1 makes the same file from nothing, as every save did before: the copy of
// every row, its JSON and text, and the write.
void BM_WorkspaceSave(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const bool whole = state.range(1) != 0;
  IdentifiedList list(rows);
  ProductQtRuntimeService* service = list.service.get();
  const std::string path = workspace_session_path().string();
  double gui_ms = 0, write_ms = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    service->preparation_rows[next++ % rows].quantity += 1;
    const auto start = std::chrono::steady_clock::now();
    if (whole) {
      const std::string text = ryn::json_file_text(workspace_session_json(*service), 2);
      const auto made = std::chrono::steady_clock::now();
      ryn::write_file_atomically(path, text);
      gui_ms += std::chrono::duration<double, std::milli>(made - start).count();
      write_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - made).count();
    } else {
      save_workspace_session_in_background(*service);
      const auto handed = std::chrono::steady_clock::now();
      wait_for_workspace_session_save(*service);
      gui_ms += std::chrono::duration<double, std::milli>(handed - start).count();
      write_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - handed).count();
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["gui_ms"] = gui_ms / n;
  state.counters["writer_ms"] = write_ms / n;
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void register_benchmarks() {
  auto* move = benchmark::RegisterBenchmark("BM_MoveIntoNest", BM_MoveIntoNest)
                   ->Unit(benchmark::kMicrosecond);
  move->Args({100, 10});
  if (!qelvo_bench::smoke()) move->Args({10000, 1000});
  auto* session = benchmark::RegisterBenchmark("BM_WorkspaceSaveRestore", BM_WorkspaceSaveRestore)
                      ->Unit(benchmark::kMillisecond);
  session->Arg(20);
  if (!qelvo_bench::smoke()) session->Arg(2000);
  auto* change = benchmark::RegisterBenchmark("BM_WorkspaceChangeTest", BM_WorkspaceChangeTest)
                     ->Unit(benchmark::kMillisecond);
  change->Arg(20);
  if (!qelvo_bench::smoke()) change->Arg(20000);
  auto* save = benchmark::RegisterBenchmark("BM_WorkspaceSave", BM_WorkspaceSave)
                   ->Unit(benchmark::kMillisecond)
                   ->UseRealTime();
  for (const std::int64_t rows : qelvo_bench::smoke() ? std::vector<std::int64_t>{20}
                                                      : std::vector<std::int64_t>{3000, 20000}) {
    save->Args({rows, 0});
    save->Args({rows, 1});
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
