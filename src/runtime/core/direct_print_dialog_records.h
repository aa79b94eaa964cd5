#pragma once

// What the Direct Print settings dialog reaches of a running print while it is open: the live
// Step and BiDir values and the four adjustment presses. The runtime fills the callbacks; the
// dialog only polls and presses.

#include <cstdint>
#include <functional>

namespace ryn {

// The live state the dialog shows: `available` while an adjustment can be sent now.
struct DirectPrintLiveCalibrationDialogState {
  bool available = false;
  std::int64_t step = 0;
  double bidir = 0.0;
};

// Any member may be empty (its buttons then stay disabled).
struct DirectPrintLiveCalibrationCallbacks {
  std::function<DirectPrintLiveCalibrationDialogState()> query_state;
  std::function<void()> step_decrease;
  std::function<void()> step_increase;
  std::function<void()> bidir_decrease;
  std::function<void()> bidir_increase;
};

}  // namespace ryn
