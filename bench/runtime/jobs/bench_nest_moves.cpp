// Moving top-level files into a nest of a long preparation list whose rows all carry per-row
// state: into an existing nest (move_preparation_items, which also saves the workspace file) and
// into a new one (move_files_to_nest). Both rename every moved row in every store.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/nest_moves.h"
#include "runtime/jobs/row_state_rekey.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;

// The previews' processed-preview map, keyed by row id, a line feed and a signature.
struct BenchHooks : ProductQtRuntimeHooks {
  std::map<std::string, std::string> processed_previews;
  void rekey_area_row_states(ProductQtRuntimeService&, const RowIdMap& ids) override {
    rekey_line_keyed_map(processed_previews, ids);
  }
};

struct NestList {
  std::vector<PreparationRow> rows;
  std::map<std::string, std::pair<double, double>> sizes;
  std::unordered_map<std::string, RuntimeFilePreviewMeta> meta;
  std::map<std::string, RuntimePreviewEffectSettings> effects;
  std::map<std::string, std::string> previews;
  std::vector<std::string> moved;
};

// One nest with ten members, then top-level files; every row has metadata, a size override,
// effect settings and a processed preview. `moved` names every third file.
NestList make_list(std::size_t rows, std::size_t moved) {
  NestList list;
  const auto add = [&](std::string id, std::string kind, std::string parent) {
    PreparationRow row;
    row.id = std::move(id);
    row.kind = std::move(kind);
    row.parent_id = std::move(parent);
    row.title = row.id + ".png";
    row.quantity = row.kind == "nest" ? 0 : 1;
    list.sizes[row.id] = {4.0, 5.0};
    list.meta[row.id].source_path = "/in/" + row.title;
    list.effects[row.id].halftone_on = true;
    list.previews[row.id + "\nsignature"] = "/cache/" + row.title;
    list.rows.push_back(std::move(row));
  };
  add("nest:1", "nest", "");
  for (std::size_t i = 0; i < 10; ++i) {
    add("nestfile:1:file:" + std::to_string(i + 2), "nest_file", "nest:1");
  }
  for (std::size_t i = list.rows.size(); i < rows; ++i) {
    add("file:" + std::to_string(i + 2), "file", "");
    if (list.moved.size() < moved && i % 3 == 0) list.moved.push_back(list.rows.back().id);
  }
  return list;
}

class Fixture {
 public:
  explicit Fixture(benchmark::State& state)
      : list_(make_list(static_cast<std::size_t>(state.range(0)),
                        static_cast<std::size_t>(state.range(1)))) {
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks_;
    service_ =
        std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{}, options);
  }
  // Puts the whole list and its state back (outside the timed part).
  ProductQtRuntimeService& reset() {
    service_->preparation_rows = list_.rows;
    service_->size_overrides = list_.sizes;
    service_->file_preview_meta = list_.meta;
    service_->preview_effect_settings = list_.effects;
    hooks_->processed_previews = list_.previews;
    service_->next_id = list_.rows.size() + 2;
    return *service_;
  }
  const std::vector<std::string>& moved() const { return list_.moved; }

 private:
  qelvo_test::TempDir home_{"qelvo_bench_nest_moves"};
  qelvo_test::ScopedEnv env_{"QELVO_CONFIG_HOME", home_.path().string()};
  NestList list_;
  std::shared_ptr<BenchHooks> hooks_ = std::make_shared<BenchHooks>();
  std::unique_ptr<ProductQtRuntimeService> service_;
};

void BM_MovePreparationItems(benchmark::State& state) {
  Fixture fixture(state);
  for (auto _ : state) {
    state.PauseTiming();
    ProductQtRuntimeService& service = fixture.reset();
    state.ResumeTiming();
    const auto result = move_preparation_items(service, fixture.moved(), "nest:1");
    benchmark::DoNotOptimize(result.status);
  }
}

void BM_MoveFilesToNest(benchmark::State& state) {
  Fixture fixture(state);
  for (auto _ : state) {
    state.PauseTiming();
    ProductQtRuntimeService& service = fixture.reset();
    state.ResumeTiming();
    const auto members = move_files_to_nest(service, fixture.moved(), "Bench", true, false);
    benchmark::DoNotOptimize(members.size());
  }
}

void register_benchmarks() {
  for (auto* bench :
       {benchmark::RegisterBenchmark("BM_MovePreparationItems", BM_MovePreparationItems),
        benchmark::RegisterBenchmark("BM_MoveFilesToNest", BM_MoveFilesToNest)}) {
    bench->Unit(benchmark::kMillisecond)->ArgNames({"rows", "moved"});
    bench->Args({100, 10});
    if (!qelvo_bench::smoke()) bench->Args({10000, 1000});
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
