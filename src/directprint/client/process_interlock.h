#pragma once

// The process interlock: the printer controller's own program and its relatives drive the board
// over the same protocol, so Direct Print refuses a fresh connection while one of the profile's
// listed programs runs (it never terminates it). The process list is read from /proc.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ryn::direct_print {

struct DirectPrintProfile;

struct ProcessInterlockCheck {
  bool completed = false;                   // the process list was read completely
  std::vector<std::string> running_images;  // normalised names found running, ascending, distinct
  std::string error;                        // why the check did not complete
};

// The part after the last "/" or "\", with ASCII A to Z lowered (other bytes unchanged).
std::string normalize_process_image_name(std::string_view name);

// The profile's process_interlock.image_names against the running processes; a process's image
// name is its first command-line argument, or its comm when the command line is empty, so a
// Windows program under Wine is found by its file name. skip_own_process leaves out getpid().
ProcessInterlockCheck check_process_interlock(const DirectPrintProfile& profile, bool skip_own_process);
// The same over another process folder laid out like /proc.
ProcessInterlockCheck check_process_interlock_in(const std::filesystem::path& proc_root,
                                                 const std::vector<std::string>& image_names, bool skip_own_process);

// A retained connection never blocks; otherwise only a completed check without error and without
// a running listed process lets a connection start.
bool process_interlock_blocks(const ProcessInterlockCheck& check, bool retained);

}  // namespace ryn::direct_print
