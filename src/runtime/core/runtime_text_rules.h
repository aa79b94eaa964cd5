#pragma once

// Small text and value rules the runtime's commands share.

#include <cstdint>
#include <string>

#include "directprint/client/process_interlock.h"
#include "runtime/core/preparation_row.h"
#include "runtime/core/runtime_state.h"

namespace ryn::gui::runtime {

// bytes / 2^20 with one decimal and " MB", in the classic "C" form whatever the process locale.
std::string format_megabytes_text(std::uint64_t bytes);
// The copies text ("1 copy" / "N copies") and copy flags of a row after its quantity changed.
void refresh_row_copies_text(qtui::PreparationRow& row);
// "box", "vector" or "vector_grouped" for a nest mode text of any ASCII case.
std::string normalize_nest_mode(std::string text);
// The three texts moved in, an empty detail, both flags clear.
RuntimeNotice make_runtime_notice(std::string code, std::string title, std::string message);
// Why Direct Print is disabled by the process interlock: the check's error when it did not
// complete, else the running programs by name; empty when nothing blocks.
std::string direct_print_process_interlock_text(const direct_print::ProcessInterlockCheck& check);
// The title a nest made by an import takes from the imported path: the file name without its
// last extension.
std::string import_display_title(const std::string& path);
// "logo_12" -> "logo": the text before the first "_" when all after it is decimal digits.
std::string strip_item_copy_number(const std::string& name);

}  // namespace ryn::gui::runtime
