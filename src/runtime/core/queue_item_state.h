#pragma once

// The state of a row in the RIP queue, RIP output and Direct Print queue lists, with its token
// (stored in files) and its display label.

#include <cstdint>
#include <string_view>

namespace ryn::qtui {

enum class QueueItemState : std::uint8_t {
  unknown = 0,
  waiting = 1,
  queued = 2,
  running = 3,
  ready = 4,
  sending = 5,
  sent = 6,
  partially_sent = 7,
  failed = 8,
  cancelling = 9,
  cancelled = 10,
  completed = 11,
};

// "waiting" ... "completed"; "unknown" for 0 and for any value outside the enumeration.
const char* queue_item_state_name(QueueItemState state);
// "Waiting" ... "Completed"; "Unknown" for 0 and for any value outside the enumeration.
const char* queue_item_state_label(QueueItemState state);
// The state whose queue_item_state_name is `token` (exact, case-sensitive); unknown otherwise.
QueueItemState parse_queue_item_state(std::string_view token);

// Whether sending a nest again leaves out one of its sheets: the nest is partly sent and the
// printer has that sheet (the send to printer of the RIP outputs, and so the count on its button).
bool sheet_skipped_by_resend(QueueItemState nest, QueueItemState sheet);

}  // namespace ryn::qtui
