/*
 * Turns values the runtime already holds into short texts, normalised mode names and row flags.
 * The functions share no state and call none of each other. Most build a new string from their
 * arguments, while the row refresh edits the row it is given and must run again after each
 * quantity change.
 */
#include "runtime/core/runtime_text_rules.h"

#include <charconv>
#include <filesystem>
#include <utility>

#include "core/ascii.h"
#include "core/text_tokens.h"

namespace ryn::gui::runtime {

// Example: 1572864 bytes / 1048576 = 1.5, giving "1.5 MB". The largest 64-bit count gives 14
// digits before the point, so 64 characters are enough.
std::string format_megabytes_text(std::uint64_t bytes) {
  const double megabytes = static_cast<double>(bytes) / 1048576.0;
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), megabytes, std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr) + " MB";
}

void refresh_row_copies_text(qtui::PreparationRow& row) {
  const bool top_level_file = row.kind == "file" && row.parent_id.empty();
  if (top_level_file) {
    row.unplaced_count = 0;
    row.unplaced_text.clear();
  }
  // A quantity of zero or less leaves the previous copies_text standing.
  if (row.quantity > 0) {
    row.copies_text = std::to_string(row.quantity) + (row.quantity == 1 ? " copy" : " copies");
  }
  if (top_level_file && row.quantity >= 2) {
    row.multi_copy = true;
  } else {
    row.multi_copy = false;
    row.edit_single_copy_active = false;
  }
}

std::string normalize_nest_mode(std::string text) {
  ascii_lower_in_place(text);
  if (text == "vector" || text == "contour" || text == "experimental_contour") return "vector";
  if (text == "vector_grouped" || text == "grouped_vector" || text == "group" ||
      text == "grouped" || text == "group_nest") {
    return "vector_grouped";
  }
  // Any other text, the empty one included, falls back to "box".
  return "box";
}

RuntimeNotice make_runtime_notice(std::string code, std::string title, std::string message) {
  RuntimeNotice notice;
  notice.code = std::move(code);
  notice.title = std::move(title);
  notice.message = std::move(message);
  return notice;
}

std::string strip_item_copy_number(const std::string& name) {
  // The first underscore decides: "logo_a_12" stays whole because "a" is no digit, and so does
  // "logo_".
  const std::size_t underscore = name.find('_');
  if (underscore == std::string::npos || underscore + 1 == name.size()) return name;
  for (std::size_t i = underscore + 1; i < name.size(); ++i) {
    if (!is_ascii_digit(name[i])) return name;
  }
  return name.substr(0, underscore);
}

std::string direct_print_process_interlock_text(const direct_print::ProcessInterlockCheck& check) {
  // An unfinished check returns its error even when that is empty.
  if (!check.completed || !check.error.empty()) return check.error;
  if (check.running_images.empty()) return {};
  return "Direct Print is disabled while " + join_comma_separated(check.running_images) +
         " is running. QELVO will not close it.";
}

std::string import_display_title(const std::string& path) {
  const std::filesystem::path p(path);
  std::string stem = p.stem().string();
  if (!stem.empty()) return stem;
  const std::string name = p.filename().string();
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 ? name.substr(0, dot) : name;
}

}  // namespace ryn::gui::runtime
