/*
 * Compares each pass of queue rows with the state and progress remembered from the pass before and
 * turns the differences into spoken text. The first pass after a start, a reset or a spell without
 * an assistive client only records, so rows already present are not read out. A later pass
 * announces at most one thing per row and then replaces the remembered map as a whole, which drops
 * rows that have gone.
 */
#include "ui/mainwindow/announcer.h"

#include <QAccessible>
#include <QLabel>
#include <QWidget>
#include <QtGlobal>

#include <algorithm>

namespace ryn::qtui {

// Full progress falls back to 0 so that reaching it is not a crossed quarter: 80 to 100 compares 0
// with 75 and stays silent, while 74 to 75 compares 75 with 50 and is announced.
int progress_bucket(int percent) {
  const int p = std::clamp(percent, 0, 100);
  if (p == 100) return 0;
  if (p >= 75) return 75;
  if (p >= 50) return 50;
  if (p >= 25) return 25;
  return 0;
}

QString RipOutputAnnouncer::announcement_text(const QueueRow& row, bool progress, const QString& status_text) {
  QString name = QString::fromStdString(row.title).trimmed();
  if (name.isEmpty()) name = QString::fromStdString(row.detail).trimmed();
  const QString status = progress ? QString("%1%").arg(std::clamp(row.percent, 0, 100)) : status_text;
  if (name.isEmpty()) return status;
  if (status.isEmpty()) return name;
  // The two-argument arg fills both markers in one pass, so a title that itself contains %2 is
  // left as it is.
  return QString("%1. %2").arg(name, status);
}

void RipOutputAnnouncer::announce_rip_output_changes(const std::vector<QueueRow>& rows, QWidget* window,
                                                     const std::function<QString(const QueueRow&)>& status_text) {
  if (!QAccessible::isActive() && !force_announcements) {
    baseline_taken_ = false;
    announced_rows_.clear();
    return;
  }
  std::unordered_map<std::string, std::pair<std::uint8_t, int>> seen;
  seen.max_load_factor(1.0f);
  seen.reserve(std::max(rows.size(), announced_rows_.size()));
  for (const QueueRow& row : rows) {
    if (row.id.empty() || row.kind == "rip_output_child") continue;
    const auto state = static_cast<std::uint8_t>(row.state);
    const int progress = std::clamp(row.percent, 0, 100);
    const auto old = announced_rows_.find(row.id);
    const bool had = old != announced_rows_.end();
    if (baseline_taken_) {
      const bool final_state = state == 4 || state == 6 || state == 7 || state == 8 || state == 10 || state == 11;
      // A final state is announced when the row has just entered it or is itself new; staying in
      // it is silent. States 7 and 8 are spoken assertively.
      if (final_state && (!had || old->second.first != state)) {
        announce(announcement_text(row, false, status_text(row)), state == 7 || state == 8, window);
      } else if (had && (state == 3 || state == 5) && progress_bucket(progress) > progress_bucket(old->second.second)) {
        announce(announcement_text(row, true, QString()), false, window);
      }
    }
    // Stored after the comparison, for running and silent rows too; of two rows with the same id
    // the last one is remembered.
    seen[row.id] = {state, progress};
  }
  announced_rows_ = std::move(seen);
  baseline_taken_ = true;
}

void RipOutputAnnouncer::announce(const QString& text, bool assertive, QWidget* window) {
  if (text.trimmed().isEmpty()) return;
  // The count and the last text are recorded even when no client or window can receive the
  // announcement.
  ++announcement_count;
  last_announcement_text = text;
  last_announcement_politeness = assertive ? "assertive" : "polite";
  if (!QAccessible::isActive() || window == nullptr) return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  QAccessibleAnnouncementEvent event(window, text);
  event.setPoliteness(assertive ? QAccessible::AnnouncementPoliteness::Assertive
                                : QAccessible::AnnouncementPoliteness::Polite);
  QAccessible::updateAccessibility(&event);
#else
  // No announcement event before Qt 6.8: a zero-size alert label of the window carries the text
  // as its accessible name, and its name change is what assistive technology hears.
  auto* alert = window->findChild<QLabel*>("qelvoAnnouncement", Qt::FindDirectChildrenOnly);
  // Made once per window and found again by its object name, so repeated announcements reuse one
  // label.
  if (alert == nullptr) {
    alert = new QLabel(window);
    alert->setObjectName("qelvoAnnouncement");
    alert->setFixedSize(0, 0);
    alert->show();
  }
  alert->setAccessibleName(text);
  if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(alert)) {
    (void)face;
    QAccessibleEvent event(alert, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
#endif
}

}  // namespace ryn::qtui
