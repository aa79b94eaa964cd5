#pragma once

// Closing the main program before its files are replaced: waiting for its process to end, and,
// while a running main program of this installation still runs a file about to be replaced,
// asking it to close (SIGTERM), offering Force close in the progress window and ending it
// (SIGKILL) when the user asks. Any other holder is probed briefly and then reported.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "updater/lock_probe.h"

namespace ryn::updater {

class UpdaterUi;

// True when the process is gone (pid 0, or a process that cannot be opened); fails with "Timed
// out waiting for main process to exit." after `timeout_ms`. With a window its events are
// handled between short waits.
bool wait_for_process_exit(std::uint32_t pid, std::uint64_t timeout_ms, std::string* error, UpdaterUi* ui);

// True once `target` is free. See the rules in the implementation.
bool close_running_app(const std::string& target, const std::string& target_dir, std::uint32_t main_pid,
                       UpdaterUi* ui, std::string* error);

std::vector<std::uint32_t> main_program_owner_pids(const LockProbeResult& probe, const std::string& target_dir);
bool is_main_program_process(const LockOwner& owner, const std::string& target_dir);
bool is_main_program_executable_name(const std::string& name);
// readlink of /proc/<pid>/exe; empty when it cannot be read.
std::string query_process_image_path(std::uint32_t pid);

// SIGKILL through a pidfd, then up to 5000 ms for the end. Refuses 0 and the updater's own pid;
// a process that is gone counts as closed.
bool force_close_process(std::uint32_t pid, std::string* error);

// Test seam: the pauses between rounds (milliseconds); empty restores real sleeping.
void set_closing_sleep_for_testing(std::function<void(int milliseconds)> sleep);

}  // namespace ryn::updater
