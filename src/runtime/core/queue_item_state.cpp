/*
 * Translates a queue item state to its stored token or its display label, and a token back to the
 * state. Both directions use one table indexed by the state's number, so they cannot disagree.
 */
#include "runtime/core/queue_item_state.h"

#include <array>

namespace ryn::qtui {
namespace {

struct StateText {
  const char* name;
  const char* label;
};

// Entry i belongs to the state numbered i. A state added or moved in the enumeration needs the
// same change here, or later rows show the wrong words.
constexpr std::array<StateText, 12> kStates = {{
    {"unknown", "Unknown"},
    {"waiting", "Waiting"},
    {"queued", "Queued"},
    {"running", "Running"},
    {"ready", "Ready"},
    {"sending", "Sending"},
    {"sent", "Sent"},
    {"partially_sent", "Partially sent"},
    {"failed", "Failed"},
    {"cancelling", "Cancelling"},
    {"cancelled", "Cancelled"},
    {"completed", "Completed"},
}};

const StateText& state_text(QueueItemState state) {
  const auto index = static_cast<std::size_t>(state);
  return index < kStates.size() ? kStates[index] : kStates[0];
}

}  // namespace

const char* queue_item_state_name(QueueItemState state) { return state_text(state).name; }

const char* queue_item_state_label(QueueItemState state) { return state_text(state).label; }

QueueItemState parse_queue_item_state(std::string_view token) {
  // Starts at 1 because "unknown" and an unmatched token give the same result below.
  for (std::size_t i = 1; i < kStates.size(); ++i) {
    if (token == kStates[i].name) return static_cast<QueueItemState>(i);
  }
  return QueueItemState::unknown;
}

bool sheet_skipped_by_resend(QueueItemState nest, QueueItemState sheet) {
  return nest == QueueItemState::partially_sent && sheet == QueueItemState::sent;
}

}  // namespace ryn::qtui
