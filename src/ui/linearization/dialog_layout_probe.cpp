/*
 * Checks whether a dialog can be resized freely and returns the findings as JSON.
 * dialog_layout_report takes one snapshot of the sizes, and run_dialog_layout_probe calls it from
 * a zero-delay timer while the dialog runs modally, then adds the time-out result. A null JSON
 * value in the output means that no report has been taken yet.
 */
#include "ui/linearization/dialog_layout_probe.h"

#include <QDialog>
#include <QPointer>
#include <QSize>
#include <QTimer>

namespace ryn {

namespace {

nlohmann::json size_json(const QSize& size) {
  return nlohmann::json{{"width", size.width()}, {"height", size.height()}};
}

}  // namespace

// A null dialog gives default QSize values of -1 by -1, so each check comes out false and the
// caller still gets a complete report.
nlohmann::json dialog_layout_report(QDialog* dialog, const std::string& name) {
  nlohmann::json report;
  report["name"] = name;
  const QSize hint = dialog != nullptr ? dialog->sizeHint() : QSize();
  const QSize minimum = dialog != nullptr ? dialog->minimumSize() : QSize();
  const QSize maximum = dialog != nullptr ? dialog->maximumSize() : QSize();
  const QSize current = dialog != nullptr ? dialog->size() : QSize();
  const bool hint_valid = hint.isValid() && hint.width() > 0 && hint.height() > 0;
  const bool minimum_valid =
      hint.isValid() && minimum.width() >= hint.width() && minimum.height() >= hint.height();
  // A maximum within 64 pixels of the minimum (or at the current size) leaves the operator no
  // real room to enlarge the graphs.
  const bool maximum_free = minimum.width() + 64 < maximum.width() &&
                            minimum.height() + 64 < maximum.height() &&
                            current.width() < maximum.width() && current.height() < maximum.height();
  const bool grip = dialog != nullptr && dialog->isSizeGripEnabled();
  report["layout_size_hint_valid"] = hint_valid;
  report["minimum_size_valid"] = minimum_valid;
  // With a minimum width of 400, a maximum of 464 fails because 464 < 464 is false, while 465
  // passes.
  report["maximum_not_locked_to_current_size"] = maximum_free;
  report["size_grip_enabled"] = grip;
  report["size_hint"] = size_json(hint);
  report["minimum_size"] = size_json(minimum);
  report["maximum_size"] = size_json(maximum);
  report["current_size"] = size_json(current);
  report["ok"] = hint_valid && minimum_valid && maximum_free && grip;
  return report;
}

void run_dialog_layout_probe(nlohmann::json& out, QDialog* dialog, const std::string& name) {
  out = nlohmann::json();
  bool timed_out = false;
  if (dialog != nullptr) {
    QPointer<QDialog> guard(dialog);
    // exec shows the dialog before its event loop delivers this timer, so the sizes read here are
    // those of a shown dialog.
    QTimer::singleShot(0, dialog, [&out, guard, name] {
      if (guard.isNull()) return;
      out = dialog_layout_report(guard.data(), name);
      guard->reject();
    });
    QTimer::singleShot(3000, dialog, [&out, &timed_out, guard] {
      if (!out.is_null() || guard.isNull()) return;
      timed_out = true;
      guard->reject();
    });
    dialog->exec();
  }
  // Still null for a null dialog or when the loop ended before a report; the caller then gets a
  // named object with ok false.
  if (out.is_null()) out = nlohmann::json{{"name", name}, {"ok", false}};
  out["timed_out"] = timed_out;
  out["ok"] = out.value("ok", false) && !timed_out;
}

}  // namespace ryn
