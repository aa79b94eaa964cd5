#pragma once

// What a screen reader announces for a dialog's labelled controls, gathered for the self-test
// probes: each dialog's accessibility_probe_json() records its controls into one tally and
// returns the report. GUI thread only.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

class QWidget;

namespace ryn {

struct DialogAccessibilityTally {
  nlohmann::json fields = nlohmann::json::object();  // key -> the recorded name
  bool all_non_empty = true;
  bool all_exact = true;
  bool all_unique = true;              // no two equal non-empty names
  std::vector<std::string> seen;       // recorded names in order, empty ones included
};

// The name assistive technology reads for the control (its accessible name, else what its
// accessible interface derives, such as a buddy label's text); "" for a null control.
std::string dialog_control_accessible_name(QWidget* control);

// Records one field: the control's name (or "" when it is missing) under `key`, compared with
// `expected` byte for byte.
void record_dialog_field_accessibility(DialogAccessibilityTally& tally, const std::string& key, QWidget* control,
                                       const std::string& expected);
void record_dialog_control_accessibility(DialogAccessibilityTally& tally, const char* key, QWidget* control,
                                         const char* expected);

// {"all_exact","all_non_empty","all_unique","fields","ok"(false),"probe","schema_version":1}; the
// caller adds "field_count" where its report has one and sets "ok" by its pass rule.
nlohmann::json dialog_accessibility_report(const char* probe, const DialogAccessibilityTally& tally);

}  // namespace ryn
