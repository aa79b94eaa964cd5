// Box nesting on the perfect-packing strip instances of the shared reference data: every copy
// placed once, no overlap, the gap kept, and the strip no shorter than the known optimum.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "nesting/layout_check.h"
#include "nesting/nesting_layout.h"

namespace ryn {
namespace {

struct StripInstance {
  float width = 0;
  double total_area = 0;
  std::vector<NestItem> items;
};

StripInstance read_instance(const std::string& name) {
  const std::filesystem::path path =
      std::filesystem::path(QELVO_TEST_DATA_DIR) / "nesting/hopper" / (name + ".json");
  std::ifstream in(path);
  if (!in) throw std::runtime_error("missing reference instance " + path.string());
  const nlohmann::json doc = nlohmann::json::parse(in);
  StripInstance instance;
  instance.width = doc.at("Objects").at(0).at("Length").get<float>();
  int n = 0;
  for (const auto& it : doc.at("Items")) {
    NestItem item;
    item.source_id = name + "_" + std::to_string(n++);
    item.width_in = it.at("Length").get<float>();
    item.height_in = it.at("Height").get<float>();
    item.quantity = it.at("Demand").get<int>();
    instance.total_area += double(item.width_in) * item.height_in * item.quantity;
    instance.items.push_back(std::move(item));
  }
  return instance;
}

struct HopperCase {
  const char* name;
  float gap;
};

class HopperInstances : public ::testing::TestWithParam<HopperCase> {};

TEST_P(HopperInstances, LayoutIsCompleteAndSound) {
  const HopperCase& c = GetParam();
  const StripInstance instance = read_instance(c.name);
  NestingLayout layout;
  layout.usable_width = instance.width;
  layout.max_length = 10000;  // one strip
  layout.gap = c.gap;
  layout.max_sheets = 40;
  std::vector<std::string> ids;
  for (const auto& copy : expand_nest_items(instance.items)) ids.push_back(copy.id);

  std::mt19937 rng(42);
  const NestLayoutResult result = layout.compute_nesting_layout(instance.items, rng);
  ASSERT_EQ(result.sheets.size(), 1u);
  EXPECT_TRUE(result.unplaced.empty());
  const auto problems = qelvo_test::check_box_layout(result, ids, {instance.width, 10000, c.gap});
  for (const auto& p : problems) ADD_FAILURE() << p;
  const double optimum = instance.total_area / instance.width;
  EXPECT_GE(result.sheets[0].length_in, optimum - 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Table, HopperInstances,
                         ::testing::Values(HopperCase{"n1a", 0}, HopperCase{"n2c", 0},
                                           HopperCase{"t1b", 0}, HopperCase{"t3e", 0},
                                           HopperCase{"n3d", 0.5f}, HopperCase{"t2a", 1.25f}),
                         [](const auto& info) {
                           return std::string(info.param.name) + (info.param.gap > 0 ? "_gap" : "");
                         });

}  // namespace
}  // namespace ryn
