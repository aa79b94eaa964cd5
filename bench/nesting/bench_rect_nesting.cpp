// Box nesting on the perfect-packing strip instances (Hopper's sets N and T): the optimum strip
// length is the total item area over the strip width. Each benchmark reports the layout length
// over that optimum, minimum and median over fixed seeds of the random item orders.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "nesting/nesting_layout.h"

namespace {

constexpr unsigned kSeeds[] = {1, 2, 3, 5, 8, 13, 21, 34, 55};

struct StripInstance {
  float width = 0;
  double optimum = 0;
  std::vector<ryn::NestItem> items;
};

bool read_instance(const std::string& name, StripInstance& instance) {
  const auto path =
      std::filesystem::path(QELVO_SHARED_DIR) / "data/nesting/hopper" / (name + ".json");
  std::ifstream in(path);
  if (!in) return false;
  const nlohmann::json doc = nlohmann::json::parse(in);
  instance.width = doc.at("Objects").at(0).at("Length").get<float>();
  double area = 0;
  int n = 0;
  for (const auto& it : doc.at("Items")) {
    ryn::NestItem item;
    item.source_id = "i" + std::to_string(n++);
    item.width_in = it.at("Length").get<float>();
    item.height_in = it.at("Height").get<float>();
    item.quantity = it.at("Demand").get<int>();
    area += double(item.width_in) * item.height_in * item.quantity;
    instance.items.push_back(std::move(item));
  }
  instance.optimum = area / instance.width;
  return true;
}

void BM_RectNesting(benchmark::State& state, const std::string& name) {
  StripInstance instance;
  if (!read_instance(name, instance)) {
    state.SkipWithError("reference instance missing");
    return;
  }
  ryn::NestingLayout layout;
  layout.usable_width = instance.width;
  layout.max_length = 100000;  // one strip
  layout.gap = 0;
  layout.max_sheets = 40;

  std::vector<double> ratios;
  for (auto _ : state) {
    ratios.clear();
    for (unsigned seed : kSeeds) {
      std::mt19937 rng(seed);
      const ryn::NestLayoutResult result = layout.compute_nesting_layout(instance.items, rng);
      double length = 0;
      for (const auto& sheet : result.sheets) length += sheet.length_in;
      // A copy left unplaced would make the length meaningless: count it as a failed layout.
      ratios.push_back(result.unplaced.empty() ? length / instance.optimum : 99.0);
    }
    benchmark::DoNotOptimize(ratios.data());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["len_over_opt_min"] = ratios.front();
  state.counters["len_over_opt_median"] = ratios[ratios.size() / 2];
  state.counters["seeds"] = static_cast<double>(ratios.size());
}

int register_instances() {
  std::vector<std::string> names;
  if (qelvo_bench::smoke()) {
    names = {"n1a"};
  } else {
    for (const char* set : {"n", "t"}) {
      for (int cls = 1; cls <= 3; ++cls) {
        for (char v = 'a'; v <= 'e'; ++v) {
          names.push_back(std::string(set) + std::to_string(cls) + v);
        }
      }
    }
  }
  for (const auto& name : names) {
    benchmark::RegisterBenchmark(("BM_RectNesting/" + name).c_str(), BM_RectNesting, name)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}

const int registered = register_instances();

}  // namespace

BENCHMARK_MAIN();
