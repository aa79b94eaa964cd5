/*
 * Turns a queue item's raw lengths and clock readings into progress figures, and those into the
 * text of its row. The summary takes its numbers from the progress calculation and is empty when
 * that finds them not valid. Apart from the two path functions, the rest builds the sentence on
 * passes that reached the printer and looks items up by id.
 */
#include "runtime/jobs/direct_print_queue.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_paths.h"

namespace ryn::gui::runtime {

namespace {

constexpr double kNanosPerHour = 3.6e12;
constexpr const char* kMiddleDot = "\xC2\xB7";
constexpr const char* kSquared = "\xC2\xB2";

std::string fixed(double value, int decimals) {
  char buffer[64];
  // std::to_chars ignores the process locale, so the decimal separator is a point everywhere.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, r.ptr);
}

std::int64_t nanos(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// A default-constructed time point stands for "has not happened".
bool is_set(std::chrono::steady_clock::time_point t) { return t != std::chrono::steady_clock::time_point{}; }

// ceil(max(seconds, 0) / unit) as a whole number: minutes with a unit of 60, seconds with 1.
std::string whole(std::int64_t ns, double unit_seconds) {
  const double seconds = std::max(static_cast<double>(ns) / 1e9, 0.0);
  // Rounding up keeps a started unit visible: 61 s with a unit of 60 gives 2.
  return fixed(std::ceil(seconds / unit_seconds), 0);
}

constexpr std::int64_t kNanosPerMinute = 60'000'000'000;

}  // namespace

std::string format_queue_number(double value) {
  if (!std::isfinite(value)) return "--";
  return fixed(std::max(value, 0.0), 1);
}

std::string feed_job_title(double distance_m, double speed_m_per_hour) {
  return "Feed Job " + fixed(distance_m, 3) + " m @ " + fixed(speed_m_per_hour, 3) + " m/h";
}

DirectPrintItemProgress direct_print_item_progress(const DirectPrintQueueItem& item,
                                                   std::chrono::steady_clock::time_point now) {
  DirectPrintItemProgress p;
  const bool feed = item.kind == DirectPrintQueueItemKind::media_feed;
  const double total = item.total_length_mm;
  // Past this check the total is finite and above 0, which the clamps to [0, total] below rely on.
  if (!std::isfinite(total) || total <= 0.0) return p;
  if (feed) {
    // A feed needs only its set speed, so one that has not started is valid too, with no time
    // elapsed.
    if (!std::isfinite(item.feed_speed_m_per_hour) || item.feed_speed_m_per_hour <= 0.0) return p;
  } else if (!item.physical_progress_valid || !is_set(item.printing_started_at)) {
    return p;
  }
  if (is_set(item.printing_started_at)) {
    const auto end = is_set(item.finished_at) ? item.finished_at : now;
    // Pauses do not count: finished ones are in paused_total, and an open one is taken off from
    // paused_at on. Started at 0 s, with 10 s of earlier pauses and paused again at 50 s, an item
    // read at 60 s has 40 s elapsed.
    std::int64_t elapsed = std::max<std::int64_t>(0, nanos(end - item.printing_started_at)) - nanos(item.paused_total);
    if (is_set(item.paused_at)) elapsed -= std::max<std::int64_t>(0, nanos(end - item.paused_at));
    p.elapsed = std::max<std::int64_t>(elapsed, 0);
  }
  const double hours = static_cast<double>(p.elapsed) / kNanosPerHour;
  double completed = std::clamp(item.completed_length_mm, 0.0, total);
  double speed = 0.0;
  if (feed) {
    // A feed's distance is estimated from time when that is further than the recorded length: 2
    // min at 30 m/h gives 1000 mm. The clamp stops it at the total if the feed takes longer than
    // planned.
    if (is_set(item.printing_started_at))
      completed = std::clamp(std::max(completed, hours * item.feed_speed_m_per_hour * 1000.0), 0.0, total);
    if (item.state_code == qtui::QueueItemState::completed) completed = total;
    speed = item.feed_speed_m_per_hour;
  } else {
    // A print's rate is its average so far: 600 mm in 2 min is 18 m/h. With no time elapsed it
    // stays 0, which avoids the division.
    speed = hours > 0.0 ? (completed / 1000.0) / hours : 0.0;
  }
  p.completed_mm = completed;
  p.speed_m_per_hour = speed;
  p.remaining_mm = std::max(total - completed, 0.0);
  // At rate 0 both times stay 0, and the summary shows dashes for them. Otherwise 900 mm left at
  // 18 m/h takes 3 min, and with 2 min elapsed the estimated total is 5 min.
  if (speed > 0.0) {
    p.remaining_time = static_cast<std::int64_t>(p.remaining_mm / 1000.0 / speed * kNanosPerHour);
    p.estimated_total_time = p.elapsed + p.remaining_time;
  }
  // Width in mm times m/h, over 1000, gives square metres: 500 mm at 18 m/h is 9 m²/h.
  p.area_m2_per_hour = std::max(item.print_width_mm, 0.0) * speed / 1000.0;
  p.valid = true;
  return p;
}

std::string direct_print_queue_item_summary(const DirectPrintQueueItem& item,
                                            std::chrono::steady_clock::time_point now) {
  const DirectPrintItemProgress p = direct_print_item_progress(item, now);
  if (!p.valid) return {};
  const bool moving = p.speed_m_per_hour > 0.0;
  const std::string sep = std::string(" ") + kMiddleDot + " ";
  // A job shorter than a metre counts in centimetres and one shorter than a minute in seconds:
  // in metres and whole minutes a short sheet read "0.0 m (0.0 / 0.0)" and "0 min (1 / 1)".
  const bool short_length = item.total_length_mm < 1000.0;
  // The total picks the unit for all three lengths, so they stay comparable: a 500 mm job shows
  // 50.0 cm as its total even when little is left.
  const double length_unit_mm = short_length ? 10.0 : 1000.0;
  const auto length = [&](double mm) { return format_queue_number(mm / length_unit_mm); };
  std::string line = length(p.remaining_mm) + (short_length ? " cm (" : " m (") + length(p.completed_mm) + " / " +
                     length(item.total_length_mm) + ")" + sep;
  if (moving) {
    // The unit follows the estimated total, not the time left, so it does not switch merely
    // because a long job nears its end.
    const bool short_time = p.estimated_total_time < kNanosPerMinute;
    const double unit = short_time ? 1.0 : 60.0;
    line += whole(p.remaining_time, unit) + (short_time ? " s (" : " min (") + whole(p.elapsed, unit) + " / " +
            whole(p.estimated_total_time, unit) + ")" + sep + format_queue_number(p.speed_m_per_hour) + " m/h";
  } else {
    // Reached by a print with no completed length or no elapsed time yet; a valid feed has a speed
    // above 0.
    line += "-- min (" + whole(p.elapsed, 60.0) + " / --)" + sep + "-- m/h";
  }
  if (std::isfinite(item.print_width_mm) && item.print_width_mm > 0.0)
    line += sep + (moving ? format_queue_number(p.area_m2_per_hour) : std::string("--")) + " m" + kSquared + "/h";
  return line;
}

std::string direct_print_passes_reached_text(std::uint32_t accepted, std::uint32_t total, bool at_least) {
  if (total == 0) return {};
  if (accepted == 0) {
    if (at_least) return {};
    return total == 1 ? std::string("Its one pass had not reached the printer when it stopped.")
                      : "None of its " + std::to_string(total) + " passes had reached the printer when it stopped.";
  }
  // A count above the total also reads as all, so the sentence cannot claim more passes than the
  // job has.
  const bool all = accepted >= total;
  std::string count;
  if (all) {
    count = "all " + std::to_string(total) + " of its passes";
  } else {
    count = std::string(at_least ? "at least " : "") + std::to_string(accepted) + " of its " + std::to_string(total) +
            (total == 1 ? " pass" : " passes") + " (" + std::to_string(direct_print_pass_percent(accepted, total)) +
            "%)";
  }
  std::string text = at_least ? "When QELVO closed, " + count + " had reached the printer"
                              : count + " had reached the printer when it stopped";
  // Only "all ..." starts with a letter here; the other form starts with the pass count.
  if (!at_least && text[0] == 'a') text[0] = 'A';
  return text + (all ? ": the sheet may be printed in full" : ": the sheet may be partly printed") +
         ", so check it before printing it again.";
}

std::filesystem::path direct_print_queue_path() { return ready_rip_outputs_dir() / "direct_print_queue.json"; }

std::filesystem::path direct_print_config_backup_root() {
  const AppPathResult config = config_home(product_app_dir_name());
  // An empty path tells the caller there is no lasting place for the backups.
  if (!config.ok || config.used_fallback || config.path.empty()) return {};
  return utf8_path(config.path) / "direct_print_config_backups";
}

DirectPrintQueueItem* find_direct_print_queue_item(ProductQtRuntimeService& service, const std::string& id) {
  for (DirectPrintQueueItem& item : service.direct_print_queue)
    if (item.id == id) return &item;
  return nullptr;
}

}  // namespace ryn::gui::runtime
