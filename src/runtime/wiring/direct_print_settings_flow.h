#pragma once

// The Direct Print settings command (the queue's "settings" token): the profile's operator
// settings edited in their dialog, device-backed changes queued for the printer, and the live
// Step and BiDir calibration the open dialog reaches while a print runs. GUI thread only.

#include <cstdint>

#include "runtime/core/direct_print_dialog_records.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Opens the dialog over the window with that native id. Reports only through the Direct Print
// status line and the log.
void show_direct_print_settings(ProductQtRuntimeService& service, std::uint64_t native_window);

// What the open dialog shows: the live Step and BiDir values of the running print, adjustable
// while a print runs whose live adjustment is known and that is not paused.
DirectPrintLiveCalibrationDialogState direct_print_live_calibration(ProductQtRuntimeService& service);

// The dialog's five callbacks over the service: the live state and the four Step and BiDir
// presses, which post to the running task's control and do nothing without one.
DirectPrintLiveCalibrationCallbacks make_direct_print_live_calibration_callbacks(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
