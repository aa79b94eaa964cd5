/*
 * Converts between the runtime's own queue row and the row of the queue lists, field by field
 * through one shared template.
 */
#include "runtime/core/queue_rows.h"

namespace ryn::gui::runtime {
namespace {

// Both directions copy the same field list; keeping it in one place keeps them in step.
template <typename To, typename From>
void copy_common_fields(To& to, const From& from) {
  // A field added to both structures must be added here too; otherwise it compiles and silently
  // keeps its default after a copy.
  to.id = from.id;
  to.title = from.title;
  to.state_text = from.state_text;
  to.detail = from.detail;
  to.kind = from.kind;
  to.parent_id = from.parent_id;
  to.state = from.state;
  to.order_index = from.order_index;
  to.percent = from.percent;
  to.child_count = from.child_count;
  to.sheet_index = from.sheet_index;
  to.busy = from.busy;
  to.selected = from.selected;
  to.sendable = from.sendable;
  to.save_to_folder = from.save_to_folder;
  to.expanded = from.expanded;
  to.verified = from.verified;
  to.region_enabled = from.region_enabled;
}

}  // namespace

qtui::QueueRow queue_row_from_state(const RuntimeQueueRowState& state) {
  // sheets_to_send is not among the copied fields either, so it starts at 0 here and a round trip
  // loses it.
  qtui::QueueRow row;
  copy_common_fields(row, state);
  return row;
}

RuntimeQueueRowState queue_row_state_from_row(const qtui::QueueRow& row) {
  RuntimeQueueRowState state;
  copy_common_fields(state, row);
  return state;
}

}  // namespace ryn::gui::runtime
