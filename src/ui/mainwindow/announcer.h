#pragma once

// Live announcements of RIP output changes for screen readers: a job that became ready, was
// sent, failed or finished, and a running job crossing a quarter of its progress.

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/core/queue_rows.h"

class QWidget;

namespace ryn::qtui {

// 100 gives 0; 75..99 give 75, 50..74 50, 25..49 25, below 25 0.
int progress_bucket(int percent);

class RipOutputAnnouncer {
 public:
  // `status_text` gives a row's shown state text; `window` carries the announcements.
  void announce_rip_output_changes(const std::vector<QueueRow>& rows, QWidget* window,
                                   const std::function<QString(const QueueRow&)>& status_text);
  void announce(const QString& text, bool assertive, QWidget* window);
  static QString announcement_text(const QueueRow& row, bool progress, const QString& status);
  // Forgets every tracked row and the last announcement; the next pass only records, and
  // announcements are made even without an active assistive client.
  void reset_for_probe() {
    announced_rows_.clear();
    baseline_taken_ = false;
    announcement_count = 0;
    last_announcement_text.clear();
    last_announcement_politeness.clear();
    force_announcements = true;
  }
  int tracked_row_count() const { return static_cast<int>(announced_rows_.size()); }

  bool force_announcements = false;
  int announcement_count = 0;
  QString last_announcement_text;
  QString last_announcement_politeness;

 private:
  std::unordered_map<std::string, std::pair<std::uint8_t, int>> announced_rows_;
  bool baseline_taken_ = false;
};

}  // namespace ryn::qtui
