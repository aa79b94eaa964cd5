#pragma once

// The members of the dialog-geometry probe: each builds one dialog (or message box) without a
// parent from fixed inputs, measures it and returns its report as compact JSON text. None of them
// creates a Qt application; without one each says so with "ok" false. GUI thread only.

#include <string>

namespace ryn {

// The Draft Linearization dialog and its graph zoom dialog, each measured inside its own modal
// loop: "dialogs" holds the two geometry objects.
std::string ProbeDraftLinearizationDialogGeometryJson();
// The Image Processing dialog shown, then enlarged: its sizes use "w" and "h"; no "probe" key.
std::string ProbeImageProcessingDialogGeometryJson();
// The About dialog's notices box: names, read-only, focus, keyboard selection, heights, cursor.
std::string ProbeAboutDialogAccessibilityJson();

namespace qtui {

// The settings-recovery choice box keeps its full labels; a box with the natural policy is left
// as it is.
std::string ProbeQtChoiceButtonSizingJson();

}  // namespace qtui

}  // namespace ryn
