#pragma once

// The side-effect plan executor's small shared pieces: the cancelled result of the dialog
// commands, the RIP-output row lookup and the crop record of a preview raster. The executor
// itself is ProductQtRuntimeService::execute_side_effect_plan.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/import/import_session.h"
#include "runtime/core/queue_rows.h"

namespace ryn::gui::runtime {

// Status 5 with the code and message; no status text, no refresh.
qtui::CommandResult cancelled_command_result(std::string message, std::string code);

// A filter list of the file choosers from a literal of pairs, each part ended by "\0"; the
// closing NUL of the literal ends the list.
template <std::size_t N>
std::string filter_list(const char (&pairs)[N]) {
  return std::string(pairs, N);
}
// One pair of a filter list made at run time: the description and its patterns, each ended by
// a NUL (a filter_list literal after it closes the list).
std::string filter_entry(const std::string& description, const std::string& patterns);

// The first row whose id equals `id` byte for byte; null when none does.
RuntimeQueueRowState* find_queue_row_by_id(std::vector<RuntimeQueueRowState>& rows,
                                           const std::string& id);

// A crop of a preview raster in pixels.
struct PreviewRasterCrop {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The crop cut to a raster of that size: an empty crop, or one whose origin lies outside,
// becomes the whole raster; a crop reaching past an edge is cut there.
PreviewRasterCrop clamp_preview_raster_crop(PreviewRasterCrop crop, std::uint32_t width,
                                            std::uint32_t height);

// The quantity action's text rules and the nest name rule.
std::string row_display_name_of(const std::string& title, const std::string& id);
// Tabs, line feeds and carriage returns become blanks; outer blanks go.
std::string single_line_text(std::string text);

}  // namespace ryn::gui::runtime
