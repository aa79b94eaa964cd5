#pragma once

// The print order of the Direct Print queue: the queue panel's up and down commands move one
// waiting item past the next waiting item. Items that print, have finished or belong to a stopped
// run waiting to be resumed keep their places. GUI thread.

#include <cstdint>
#include <optional>
#include <string>

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// While a queue run goes on, the order index it resumes from: the items below it belong to the
// run. None when no run goes on.
std::optional<std::uint64_t> active_run_resume_order(const ProductQtRuntimeService& service);

// Negative `direction` moves toward the top, positive toward the bottom (one place whatever its
// size), 0 does nothing. Renumbers the order and saves the queue after a move; unknown ids,
// unmovable items and moves past either end change and save nothing.
void move_direct_print_queue_item(ProductQtRuntimeService& service, const std::string& item_id,
                                  std::int32_t direction);

}  // namespace ryn::gui::runtime
