#include "runtime/jobs/nest_layout_watch.h"

#include <algorithm>
#include <cstdint>

namespace ryn::gui::runtime {

void NestLayoutWatch::attach(NestLayoutRequest& request) {
  request.cancel = [this] { return cancel_requested(); };
  request.progress = [this](const NestProgress& progress) { report(progress); };
  if (stoppable_) request.stop = [this] { return stop_requested(); };
}

void NestLayoutWatch::report(const NestProgress& progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_ = progress;
}

std::optional<NestProgress> NestLayoutWatch::last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

namespace {

bool making_outline_pairs(const NestProgress& p) {
  return p.outline_pairs > 0 && p.outline_pairs_done < p.outline_pairs;
}

}  // namespace

std::string nest_progress_text(const NestProgress& p, DisplayUnits units) {
  std::string text =
      "Nesting: placed " + std::to_string(p.placed) + " of " + std::to_string(p.copies);
  if (p.best_length_in >= 0.0) {
    text += ", best length " +
            format_length_for_display(p.best_length_in, units, default_display_decimals(units));
    if (p.best_sheets > 1) text += " on " + std::to_string(p.best_sheets) + " sheets";
    if (p.best_left_off > 0) text += ", " + std::to_string(p.best_left_off) + " left off";
    if (p.best_is_rectangles) text += " (rectangles)";
  }
  if (making_outline_pairs(p)) {
    text += ", outline pairs " + std::to_string(p.outline_pairs_done) + " of " +
            std::to_string(p.outline_pairs);
  }
  return text;
}

int nest_progress_percent(const NestProgress& p) {
  std::uint64_t done = p.placed;
  std::uint64_t of = p.copies;
  if (making_outline_pairs(p)) {
    done = p.outline_pairs_done;
    of = p.outline_pairs;
  }
  if (of == 0) return 0;
  return static_cast<int>(std::min<std::uint64_t>(done * 100 / of, 99));
}

}  // namespace ryn::gui::runtime
