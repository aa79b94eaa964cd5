#pragma once

// The layout self-check of a resizable dialog: its size hint is usable, its minimum covers the
// hint, its maximum leaves room to grow (more than 64 pixels beyond the minimum both ways and
// beyond the current size), and its size grip is on. The self-test probes run it on the
// linearisation dialogs and their zoom dialogs. GUI thread only.

#include <nlohmann/json.hpp>

#include <string>

class QDialog;

namespace ryn {

// {"name", "layout_size_hint_valid", "minimum_size_valid", "maximum_not_locked_to_current_size",
//  "size_grip_enabled", "size_hint", "minimum_size", "maximum_size", "current_size", "ok"}.
nlohmann::json dialog_layout_report(QDialog* dialog, const std::string& name);

// Runs the dialog modally, takes the report from inside its event loop and closes it; a dialog
// that has not reported after 3000 ms is closed with "timed_out" true. "ok" also needs no
// time-out.
void run_dialog_layout_probe(nlohmann::json& out, QDialog* dialog, const std::string& name);

}  // namespace ryn
