#pragma once

// Whether a file of the installation is still held by running code, and by whom. On this
// platform a rename replaces a file that is open, so only running code stands for a lock: a
// process holds a target when its executable (/proc/<pid>/exe) or one of its mappings
// (/proc/<pid>/maps) is the target's file (same device and inode). Open descriptors do not
// count. The owners come in pid order; `main_tree` follows the parent links of /proc/<pid>/stat.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ryn::updater {

struct LockOwner {
  std::uint32_t pid = 0;
  std::string name;  // /proc/<pid>/comm
  bool is_service = false;
  std::string service;
  bool main_tree = false;  // the main program's process or one of its descendants
};

struct LockProbeResult {
  bool ok = true;
  std::string reason;
  std::uint32_t error_code = 0;  // EBUSY when held
  std::string message;
  std::vector<LockOwner> owners;
  bool owner_query_ok = false;
  std::string owner_query_error;
};

// True when the target is free (or missing, or its status cannot be read). Held: false with
// "Lock probe failed for '<target>'".
bool probe_target_lock(const std::string& target, std::uint32_t main_pid, LockProbeResult& result,
                       std::string* error);
// The processes running the target's file, in pid order; entries that cannot be read are
// skipped, and a /proc that cannot be listed gives none.
bool query_lock_owners(const std::string& target, std::uint32_t main_pid, std::vector<LockOwner>& owners,
                       std::string* error);
std::map<std::uint32_t, std::uint32_t> build_parent_pid_map();
bool in_main_tree(std::uint32_t pid, std::uint32_t main_pid,
                  const std::map<std::uint32_t, std::uint32_t>& parents);

// "ok", "missing_path", "main_process_tree_still_alive", "external_process_lock",
// "permission_issue", "unknown_lock_owner" or "filesystem_error".
std::string lock_failure_reason(const LockProbeResult& result);
// "none", else "pid=<pid>[,name='<name>'][,main_tree=true]" joined by "; ".
std::string describe_lock_owner(const std::vector<LockOwner>& owners);
std::string describe_lock_probe_failure(const std::string& target, const LockProbeResult& result,
                                        int attempts);

}  // namespace ryn::updater
