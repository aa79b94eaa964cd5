#pragma once

// The update run for a validated request: the archive and relaunch guards, the workspace, the
// download (primary, then the mirror where it can help) with its checksum, the extraction and
// the payload layout, the staged copy of the updater's own new file, the wait for the main
// program, the apply with verified rollback, the updater's own replacement and the restart of
// the main program. Every step shows in the window and is traced; returns the exit code (0 done
// or handed over to a relaunched copy, 2 any failure, 18 an archive installation).

#include <cstdint>
#include <string>

#include "update/updater_launch.h"
#include "updater/updater_ui.h"

namespace ryn::updater {

int run_update(const UpdaterLaunchRequest& request, UpdaterUi& ui);

// The staged copy of the updater beside its installed file: the name's stem + ".next" + its
// extension ("qelvo_updater" -> "qelvo_updater.next").
std::string staged_updater_copy_name(const std::string& name);

// Moves the staged copy over the updater's installed file with rename(2), which replaces the
// file even while it runs (the running process keeps the old one). "Deferred updater source
// file is missing." (checked first), "Deferred updater target path is empty.", else the rename's
// "Cannot replace updater file immediately: source='...', target='...', code=..., message='...'.".
bool schedule_deferred_self_replace(const std::string& source, const std::string& target,
                                    std::string* error);

// Test seam: the wait for the main program's process (0 restores 180000 ms).
void set_main_program_wait_limit_for_testing(std::uint64_t milliseconds);

}  // namespace ryn::updater
