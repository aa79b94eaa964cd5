#pragma once

// The pairs of the UI state report (build_runtime_ui_state_json) and the three ways a pair is
// written: a text as it is, a number in decimal, a flag as "true" or "false".

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ryn::gui::runtime {

using RuntimeUiStatePairs = std::vector<std::pair<std::string, std::string>>;

void add_ui_state_field(RuntimeUiStatePairs& pairs, std::string key, std::string value);
void add_ui_state_number_field(RuntimeUiStatePairs& pairs, std::string key, std::uint64_t value);
void add_ui_state_bool_field(RuntimeUiStatePairs& pairs, std::string key, bool value);

}  // namespace ryn::gui::runtime
