#pragma once

// What a RIP's contour nest, laid out on the pre-RIP check's thread, shares with the GUI thread:
// where it stands (for the job's row) and the operator's two ways to end it early: stop (the
// search ends and the RIP goes on with the best layout found) and cancel (no RIP). The nest
// writes from its solver threads; the GUI thread reads at each poll.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "core/display_units.h"
#include "nesting/nest_request.h"

namespace ryn::gui::runtime {

class NestLayoutWatch {
 public:
  // `stoppable`: the nest's search can end early with its best layout (a mixed contour nest).
  explicit NestLayoutWatch(bool stoppable) : stoppable_(stoppable) {}

  // The request's progress, stop and cancel go through this watch; it must outlive the layout.
  void attach(NestLayoutRequest& request);

  bool stoppable() const { return stoppable_; }
  void stop() { stop_.store(true, std::memory_order_release); }
  bool stop_requested() const { return stop_.load(std::memory_order_acquire); }
  void cancel() { cancel_.store(true, std::memory_order_release); }
  bool cancel_requested() const { return cancel_.load(std::memory_order_acquire); }

  void report(const NestProgress& progress);
  // The last report; nothing before the first.
  std::optional<NestProgress> last() const;

 private:
  const bool stoppable_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cancel_{false};
  mutable std::mutex mutex_;
  std::optional<NestProgress> last_;
};

// The row's words for a report: "Nesting: placed 87 of 150, best length 21.234 in", with
// "(rectangles)" while the rectangle layout of the copies is the best and, last, the outline
// pairs while the layout in hand still makes its no-fit polygons.
std::string nest_progress_text(const NestProgress& progress, DisplayUnits units);
// How far the layout in hand is, 0 to 99: its outline pairs while it makes them (for many
// distinct outlines nearly all of its time), then its copies placed. Each layout the search
// makes starts again from 0.
int nest_progress_percent(const NestProgress& progress);

}  // namespace ryn::gui::runtime
