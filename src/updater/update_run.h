#pragma once

// The update run for a validated request: its exit code.

#include "update/updater_launch.h"
#include "updater/updater_ui.h"

namespace ryn::updater {

int run_update(const UpdaterLaunchRequest& request, UpdaterUi& ui);

}  // namespace ryn::updater
