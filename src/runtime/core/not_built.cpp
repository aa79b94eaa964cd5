#include "runtime/core/not_built.h"

#include <algorithm>
#include <array>

#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_state.h"

namespace ryn::gui::runtime {

namespace {

// Empty: every hook and desktop slot of the program is filled. An area left unbuilt adds its
// entries here as {kind, name, area, text}, grouped by area.
constexpr std::array<NotBuiltEntry, 0> kEntries{};

}  // namespace

std::span<const NotBuiltEntry> not_built_entries() { return kEntries; }

const NotBuiltEntry* find_not_built(std::string_view name) {
  const auto* it = std::find_if(std::begin(kEntries), std::end(kEntries),
                                [name](const NotBuiltEntry& e) { return e.name == name; });
  return it == std::end(kEntries) ? nullptr : it;
}

std::string not_available_text(std::string_view name) {
  const NotBuiltEntry* entry = find_not_built(name);
  return entry != nullptr ? std::string(entry->text)
                          : std::string("This command is not available in this version.");
}

std::vector<std::string> not_built_areas() {
  std::vector<std::string> areas;
  for (const NotBuiltEntry& entry : kEntries) {
    if (std::find(areas.begin(), areas.end(), entry.area) == areas.end()) {
      areas.emplace_back(entry.area);
    }
  }
  return areas;
}

std::string not_built_areas_line() {
  std::string line = "Not built in this version: ";
  if (kEntries.empty()) return line + "none.";
  const std::vector<std::string> areas = not_built_areas();
  for (std::size_t i = 0; i < areas.size(); ++i) {
    if (i > 0) line += ", ";
    line += areas[i];
  }
  return line + ".";
}

qtui::CommandResult report_not_available(ProductGuiRuntimeState& state, std::string_view name) {
  std::string text = not_available_text(name);
  state.append_log_line(text);
  return report_command_failure(state, std::move(text), "product_gui_runtime.not_available");
}

}  // namespace ryn::gui::runtime
