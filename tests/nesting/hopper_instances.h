#pragma once

// The rectangle strip-packing reference instances of Hopper (sets N and T, classes 1 to 3) as box
// nest items, in the instance's own units (the strip is 200 wide). Shared by the nesting tests
// and benchmarks.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "nesting/nesting_layout.h"

namespace ryn::test {

struct StripInstance {
  float width = 0;
  double total_area = 0;  // over all copies
  std::vector<NestItem> items;
};

// The 30 instances, in file order: n1a .. n3e, t1a .. t3e.
inline std::vector<std::string> hopper_instance_names() {
  std::vector<std::string> names;
  for (const char set : {'n', 't'})
    for (const char cls : {'1', '2', '3'})
      for (const char letter : {'a', 'b', 'c', 'd', 'e'}) names.push_back({set, cls, letter});
  return names;
}

// Throws std::runtime_error when the file is missing.
inline StripInstance read_hopper_instance(const std::string& name) {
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

}  // namespace ryn::test
