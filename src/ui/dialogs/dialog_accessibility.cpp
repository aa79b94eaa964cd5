/*
 * Looks up the name a screen reader would announce for a control and tallies how the names compare
 * with the expected labels. Each record call updates the running flags, which start true and never
 * recover once cleared; the report then copies them out.
 */
#include "ui/dialogs/dialog_accessibility.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QWidget>

#include <algorithm>

namespace ryn {

std::string dialog_control_accessible_name(QWidget* control) {
  if (control == nullptr) return {};
  QString name = control->accessibleName();
  if (name.isEmpty()) {
    if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control)) {
      name = accessible->text(QAccessible::Name);
    }
  }
  return name.toStdString();
}

void record_dialog_field_accessibility(DialogAccessibilityTally& tally, const std::string& key, QWidget* control,
                                       const std::string& expected) {
  const std::string name = dialog_control_accessible_name(control);
  // Recording the same key twice replaces the earlier name here, while `seen` still grows by one.
  tally.fields[key] = name;
  tally.all_non_empty = tally.all_non_empty && !name.empty();
  tally.all_exact = tally.all_exact && name == expected;
  // Searched before the name is added, so it cannot match itself. Unnamed controls clear
  // all_non_empty instead of counting as duplicates.
  if (!name.empty() && std::find(tally.seen.begin(), tally.seen.end(), name) != tally.seen.end()) {
    tally.all_unique = false;
  }
  tally.seen.push_back(name);
}

void record_dialog_control_accessibility(DialogAccessibilityTally& tally, const char* key, QWidget* control,
                                         const char* expected) {
  record_dialog_field_accessibility(tally, key, control, expected);
}

nlohmann::json dialog_accessibility_report(const char* probe, const DialogAccessibilityTally& tally) {
  nlohmann::json report;
  report["schema_version"] = 1;
  report["probe"] = probe;
  report["fields"] = tally.fields;
  report["all_non_empty"] = tally.all_non_empty;
  report["all_exact"] = tally.all_exact;
  report["all_unique"] = tally.all_unique;
  report["ok"] = false;
  return report;
}

}  // namespace ryn
