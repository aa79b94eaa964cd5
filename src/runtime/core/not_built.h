#pragma once

// The areas this version of the program does not have yet, as one list: every runtime hook
// (ProductQtRuntimeHooks) and every desktop dialog slot (ProductGuiRuntimeDesktop) that the
// program leaves empty because its area is not built, each with the sentence the operator reads
// when a command of that area is picked ("… is not available in this version."). The program's
// wiring test holds the program to this list: an empty hook or slot must be on it, a filled one
// must not. A command that reaches an entry fails with its sentence in the status line and the
// log; it never reports success. Plain data; any thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/main_window_command.h"

namespace ryn::gui::runtime {

class ProductGuiRuntimeState;

enum class NotBuiltKind { runtime_hook, dialog_slot };

struct NotBuiltEntry {
  NotBuiltKind kind;
  std::string_view name;  // the hook's or the desktop slot's member name
  std::string_view area;  // the area, as the start-up line names it
  std::string_view text;  // what the operator reads when the command is picked
};

// Every entry, grouped by area in the order of not_built_areas().
std::span<const NotBuiltEntry> not_built_entries();
// The entry of that hook or slot name; null when the name is not on the list.
const NotBuiltEntry* find_not_built(std::string_view name);
// The entry's text; a general sentence for a name that is not on the list.
std::string not_available_text(std::string_view name);
// The areas of the list, each once, in list order.
std::vector<std::string> not_built_areas();
// "Not built in this version: <area>, <area>, ... ." The start-up INFO line.
std::string not_built_areas_line();

// The command answer of a listed hook or slot: failure status 3, code
// "product_gui_runtime.not_available", its text as status text, notice and log line, one refresh
// request. GUI thread.
qtui::CommandResult report_not_available(ProductGuiRuntimeState& state, std::string_view name);

}  // namespace ryn::gui::runtime
