#include "updater/update_run.h"

#include "updater/failure_reporting.h"

namespace ryn::updater {

// The apply, the self-replacement and the restart are not built yet: a valid request is
// refused as a failed run (report, box, exit 2), never taken as done.
int run_update(const UpdaterLaunchRequest& request, UpdaterUi& ui) {
  return report_run_failure(request, ui, "Installing updates is not available in this version.");
}

}  // namespace ryn::updater
