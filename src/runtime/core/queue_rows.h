#pragma once

// Rows of the three queue lists of the main window (RIP queue, RIP outputs, Direct Print queue)
// and the runtime's own copy of a row, which lacks the Direct Print region numbers.

#include <cstdint>
#include <string>

#include "runtime/core/queue_item_state.h"

namespace ryn::qtui {

struct QueueRow {
  std::string id;
  std::string title;
  std::string state_text;  // display label of the state ("Ready", "Waiting", ...)
  std::string detail;      // second line
  // "", "rip_output_group", "rip_output_child", "direct_print_job", "direct_print_feed_job"
  std::string kind;
  std::string parent_id;
  QueueItemState state = QueueItemState::unknown;
  std::uint64_t order_index = 0;
  std::int32_t percent = 0;
  std::int32_t child_count = 0;
  std::int32_t sheet_index = 0;
  bool busy = false;
  bool selected = false;
  bool sendable = false;
  bool save_to_folder = false;
  bool expanded = false;
  bool verified = false;
  bool region_enabled = false;
  double region_top_fraction = 0.0;     // Direct Print rows only
  double region_bottom_fraction = 1.0;  // Direct Print rows only
  // Of a nest in the RIP outputs: how many sheets a send to the printer sends (a partly sent
  // nest's sheets the printer lacks); 0 for other rows.
  std::int32_t sheets_to_send = 0;
};

}  // namespace ryn::qtui

namespace ryn::gui::runtime {

// A QueueRow without its two trailing region numbers: the form in which the runtime keeps its
// queue and RIP output rows.
struct RuntimeQueueRowState {
  std::string id;
  std::string title;
  std::string state_text;
  std::string detail;
  std::string kind;
  std::string parent_id;
  qtui::QueueItemState state = qtui::QueueItemState::unknown;
  std::uint64_t order_index = 0;
  std::int32_t percent = 0;
  std::int32_t child_count = 0;
  std::int32_t sheet_index = 0;
  bool busy = false;
  bool selected = false;
  bool sendable = false;
  bool save_to_folder = false;
  bool expanded = false;
  bool verified = false;
  bool region_enabled = false;
};

// Copies every common field; the region numbers take their defaults (0.0 to 1.0).
qtui::QueueRow queue_row_from_state(const RuntimeQueueRowState& state);
// The reverse copy (the region numbers are dropped).
RuntimeQueueRowState queue_row_state_from_row(const qtui::QueueRow& row);

}  // namespace ryn::gui::runtime
