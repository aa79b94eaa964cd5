/*
 * Moves one waiting item past the nearest item that may also move, then renumbers the queue,
 * raises the revision and saves. Vector position is the print order shown by the swap, and
 * order_index has to follow it afterwards. Nothing is changed until a partner for the swap is
 * found, so an early return leaves the queue untouched.
 */
#include "runtime/jobs/direct_print_order.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"

namespace ryn::gui::runtime {

namespace {

constexpr qtui::QueueItemState kWaitingState = qtui::QueueItemState::queued;

}  // namespace

std::optional<std::uint64_t> active_run_resume_order(const ProductQtRuntimeService& service) {
  if (!service.direct_print_queue_run_active) return std::nullopt;
  return service.direct_print_resume_order;
}

void move_direct_print_queue_item(ProductQtRuntimeService& service, const std::string& item_id,
                                  std::int32_t direction) {
  if (direction == 0) return;
  ProductQtRuntimeHooks& hooks = service.hooks();
  std::vector<DirectPrintQueueItem>& queue = service.direct_print_queue;
  const std::optional<std::uint64_t> resume = active_run_resume_order(service);
  // With a resume point of 3, a waiting item of index 2 stays put while one of index 3 or above
  // may move.
  const auto movable = [&](const DirectPrintQueueItem& item) {
    return item.state_code == kWaitingState && !item.in_run &&
           !(resume && item.order_index < *resume);
  };

  const auto found =
      std::find_if(queue.begin(), queue.end(),
                   [&](const DirectPrintQueueItem& item) { return item.id == item_id; });
  if (found == queue.end() || !movable(*found)) return;
  const std::ptrdiff_t step = direction < 0 ? -1 : 1;
  // Signed, so that stepping up from the first item gives -1 and ends the search instead of
  // wrapping.
  std::ptrdiff_t other = found - queue.begin();
  do {
    other += step;
    if (other < 0 || other >= static_cast<std::ptrdiff_t>(queue.size())) return;
  } while (!movable(queue[static_cast<std::size_t>(other)]));
  std::swap(*found, queue[static_cast<std::size_t>(other)]);

  if (resume) {
    // The stopped run's items and its resume point keep their indexes: the movable items share
    // out their own set of indexes in their new order.
    std::vector<std::uint64_t> indexes;
    for (const DirectPrintQueueItem& item : queue) {
      if (movable(item)) indexes.push_back(item.order_index);
    }
    std::sort(indexes.begin(), indexes.end());
    std::size_t next = 0;
    for (DirectPrintQueueItem& item : queue) {
      // Indexes 3, 5, 4 after the swap become 3, 4, 5. Each reused index is at or above the resume
      // point, so the same items stay movable.
      if (movable(item)) item.order_index = indexes[next++];
    }
  } else {
    std::uint64_t order = 1;
    for (DirectPrintQueueItem& item : queue) item.order_index = order++;
    // Three items get 1 to 3 and the next one added gets 4.
    service.next_direct_print_order = order;
  }
  ++service.runtime_state.revision;
  hooks.save_direct_print_queue(service);
}

}  // namespace ryn::gui::runtime
