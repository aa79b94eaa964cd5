// Box nesting on the perfect-packing strip instances of the shared reference data: every copy
// placed once, no overlap, the gap kept, and the strip no shorter than the known optimum.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nesting/hopper_instances.h"
#include "nesting/layout_check.h"
#include "nesting/nesting_layout.h"

namespace ryn {
namespace {

using test::read_hopper_instance;
using test::StripInstance;

// The gap is in the instance's own units, like the strip width.
struct HopperCase {
  const char* name;
  float gap;
};

class HopperInstances : public ::testing::TestWithParam<HopperCase> {};

TEST_P(HopperInstances, LayoutIsCompleteAndSound) {
  const HopperCase& c = GetParam();
  const StripInstance instance = read_hopper_instance(c.name);
  NestingLayout layout;
  layout.usable_width = instance.width;
  layout.max_length = 10000;  // one strip
  layout.gap = c.gap;
  layout.max_sheets = 40;
  std::vector<std::string> ids;
  // The expected ids come from the same expansion of quantities into copies, so a missing or
  // repeated copy can be told by its id.
  for (const auto& copy : expand_nest_items(instance.items)) ids.push_back(copy.id);

  // A fixed seed keeps the layout repeatable between runs.
  std::mt19937 rng(42);
  const NestLayoutResult result = layout.compute_nesting_layout(instance.items, rng);
  // Stops the test here on failure, because the first sheet is read below.
  ASSERT_EQ(result.sheets.size(), 1u);
  EXPECT_TRUE(result.unplaced.empty());
  const auto problems = qelvo_test::check_box_layout(result, ids, {instance.width, 10000, c.gap});
  for (const auto& p : problems) ADD_FAILURE() << p;
  // Area over width is a lower bound for any layout: 40000 on a strip of 200 needs at least 200.
  // Gaps can only add length, so it also holds for the cases with a gap.
  const double optimum = instance.total_area / instance.width;
  EXPECT_GE(result.sheets[0].length_in, optimum - 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Table, HopperInstances,
                         ::testing::Values(HopperCase{"n1a", 0}, HopperCase{"n2c", 0},
                                           HopperCase{"t1b", 0}, HopperCase{"t3e", 0},
                                           HopperCase{"n3d", 0.5f}, HopperCase{"t2a", 1.25f}),
                         [](const auto& info) {
                           // Test names must be unique, so one instance can appear with only one
                           // positive gap.
                           return std::string(info.param.name) + (info.param.gap > 0 ? "_gap" : "");
                         });

}  // namespace
}  // namespace ryn
