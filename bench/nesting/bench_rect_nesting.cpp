// Box nesting on the perfect-packing strip instances (Hopper's sets N and T): the optimum strip
// length is the total item area over the strip width. Each benchmark reports the layout length
// over that optimum, minimum and median over fixed seeds of the random item orders.
//
// Box nesting by number of copies (100, 1,000, 10,000) on the default film (23 x 120 in, gap
// 0.5 in): one 0.5-inch item, and a mix of sizes. Each reports the time per run and, as its label,
// the content signature of the layout's sheets (with a fixed seed, equal labels mean equal
// layouts).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "nesting/box_nest.h"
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
      std::filesystem::path(QELVO_TEST_DATA_DIR) / "nesting/hopper" / (name + ".json");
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

// Every sheet's content signature folded into one value, with the unplaced count.
std::uint64_t layout_signature(const ryn::NestLayoutResult& result) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001B3ull; };
  for (const auto& sheet : result.sheets) mix(ryn::sheet_content_signature(sheet));
  mix(result.unplaced.size());
  return h;
}

std::vector<ryn::NestItem> copies_of_one(int copies) {
  ryn::NestItem item;
  item.source_id = "dot";
  item.image_path = "/art/dot.png";
  item.width_in = 0.5f;
  item.height_in = 0.5f;
  item.quantity = copies;
  item.display_name = "dot";
  return {item};
}

// Ten sources from 0.4 to 4 inches; the copies are shared out in turn.
std::vector<ryn::NestItem> copies_of_mix(int copies) {
  std::vector<ryn::NestItem> items;
  for (int i = 0; i < 10; ++i) {
    ryn::NestItem item;
    item.source_id = "mix" + std::to_string(i);
    item.image_path = "/art/" + item.source_id + ".png";
    item.width_in = 0.4f + 0.4f * static_cast<float>(i);
    item.height_in = 0.4f + 0.4f * static_cast<float>((i * 7) % 10);
    item.quantity = copies / 10 + (i < copies % 10 ? 1 : 0);
    item.display_name = item.source_id;
    items.push_back(std::move(item));
  }
  return items;
}

void BM_RectNestingCopies(benchmark::State& state, bool mixed) {
  const int copies = static_cast<int>(state.range(0));
  const std::vector<ryn::NestItem> items = mixed ? copies_of_mix(copies) : copies_of_one(copies);
  ryn::NestingLayout layout;
  layout.usable_width = 23.0f;
  layout.max_length = 120.0f;
  layout.gap = 0.5f;
  layout.max_sheets = 40;

  ryn::NestLayoutResult result;
  for (auto _ : state) {
    std::mt19937 rng(1);
    result = layout.compute_nesting_layout(items, rng);
    benchmark::DoNotOptimize(result.sheets.data());
  }
  char label[96];
  std::snprintf(label, sizeof label, "signature=%016" PRIx64 " sheets=%zu unplaced=%zu",
                layout_signature(result), result.sheets.size(), result.unplaced.size());
  state.SetLabel(label);
  state.counters["copies"] = copies;
}

int register_instances() {
  for (const bool mixed : {false, true}) {
    auto* bench = benchmark::RegisterBenchmark(
        mixed ? "BM_RectNestingCopies/mixed" : "BM_RectNestingCopies/half_inch",
        BM_RectNestingCopies, mixed);
    bench->Unit(benchmark::kMillisecond)->Arg(100);
    if (!qelvo_bench::smoke()) bench->Arg(1000)->Arg(10000)->Arg(100000);
  }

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
