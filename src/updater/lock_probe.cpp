#include "updater/lock_probe.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <locale>
#include <sstream>

#include "core/platform_paths.h"

namespace ryn::updater {

namespace {

bool parse_pid(const char* name, std::uint32_t& pid) {
  if (name == nullptr || *name == '\0') return false;
  std::uint64_t value = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  pid = static_cast<std::uint32_t>(value);
  return pid != 0;
}

std::vector<std::uint32_t> list_pids() {
  std::vector<std::uint32_t> pids;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return pids;
  while (const dirent* entry = ::readdir(dir)) {
    std::uint32_t pid = 0;
    if (parse_pid(entry->d_name, pid)) pids.push_back(pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// One "maps" line: "start-end perms offset major:minor inode path".
bool maps_hold(std::uint32_t pid, dev_t device, ino_t inode) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());
    std::string range, perms, offset, dev;
    unsigned long long ino = 0;
    if (!(fields >> range >> perms >> offset >> dev >> ino) || ino == 0) continue;
    const std::size_t colon = dev.find(':');
    if (colon == std::string::npos) continue;
    unsigned int major_no = 0, minor_no = 0;
    try {
      major_no = static_cast<unsigned int>(std::stoul(dev.substr(0, colon), nullptr, 16));
      minor_no = static_cast<unsigned int>(std::stoul(dev.substr(colon + 1), nullptr, 16));
    } catch (...) {
      continue;
    }
    if (static_cast<ino_t>(ino) == inode && ::makedev(major_no, minor_no) == device) return true;
  }
  return false;
}

std::string comm_of(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

std::map<std::uint32_t, std::uint32_t> build_parent_pid_map() {
  std::map<std::uint32_t, std::uint32_t> parents;
  for (const std::uint32_t pid : list_pids()) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses; the last ")" ends it.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    unsigned long parent = 0;
    if (rest >> state >> parent) parents[pid] = static_cast<std::uint32_t>(parent);
  }
  return parents;
}

bool in_main_tree(std::uint32_t pid, std::uint32_t main_pid,
                  const std::map<std::uint32_t, std::uint32_t>& parents) {
  if (pid == 0 || main_pid == 0) return false;
  std::uint32_t current = pid;
  for (int compared = 0; compared < 128; ++compared) {
    if (current == main_pid) return true;
    const auto it = parents.find(current);
    if (it == parents.end() || it->second == current || it->second == 0) return false;
    current = it->second;
  }
  return false;
}

bool query_lock_owners(const std::string& target, std::uint32_t main_pid, std::vector<LockOwner>& owners,
                       std::string* error) {
  owners.clear();
  struct stat wanted{};
  if (::stat(target.c_str(), &wanted) != 0) {
    if (error != nullptr) *error = system_error_text(errno);
    return false;
  }
  std::map<std::uint32_t, std::uint32_t> parents;
  bool parents_read = false;
  for (const std::uint32_t pid : list_pids()) {
    struct stat exe{};
    const std::string base = "/proc/" + std::to_string(pid);
    const bool runs = ::stat((base + "/exe").c_str(), &exe) == 0 && exe.st_dev == wanted.st_dev &&
                      exe.st_ino == wanted.st_ino;
    if (!runs && !maps_hold(pid, wanted.st_dev, wanted.st_ino)) continue;
    if (!parents_read) {
      parents = build_parent_pid_map();
      parents_read = true;
    }
    LockOwner owner;
    owner.pid = pid;
    owner.name = comm_of(pid);
    owner.main_tree = in_main_tree(pid, main_pid, parents);
    owners.push_back(std::move(owner));
  }
  return true;
}

bool probe_target_lock(const std::string& target, std::uint32_t main_pid, LockProbeResult& result,
                       std::string* error) {
  result = LockProbeResult{};
  struct stat st{};
  if (::lstat(target.c_str(), &st) != 0) {
    result.reason = "ok";
    return true;
  }
  std::vector<LockOwner> owners;
  std::string query_error;
  const bool queried = query_lock_owners(target, main_pid, owners, &query_error);
  if (!queried || owners.empty()) {
    result.reason = "ok";
    return true;
  }
  result.ok = false;
  result.error_code = EBUSY;
  result.message = system_error_text(EBUSY);
  result.owners = std::move(owners);
  result.owner_query_ok = true;
  result.reason = lock_failure_reason(result);
  if (error != nullptr) *error = "Lock probe failed for '" + target + "'";
  return false;
}

std::string lock_failure_reason(const LockProbeResult& result) {
  if (result.ok) return "ok";
  const int code = static_cast<int>(result.error_code);
  if (code == ENOENT || code == ENOTDIR) return "missing_path";
  const bool main = std::any_of(result.owners.begin(), result.owners.end(),
                                [](const LockOwner& o) { return o.main_tree; });
  if (main) return "main_process_tree_still_alive";
  if (!result.owners.empty()) return "external_process_lock";
  if (code == EACCES || code == EPERM) return "permission_issue";
  if (code == EBUSY) return "unknown_lock_owner";
  return "filesystem_error";
}

std::string describe_lock_owner(const std::vector<LockOwner>& owners) {
  if (owners.empty()) return "none";
  std::string text;
  for (std::size_t i = 0; i < owners.size(); ++i) {
    const LockOwner& o = owners[i];
    if (i > 0) text += "; ";
    text += "pid=" + std::to_string(o.pid);
    if (!o.name.empty()) text += ",name='" + o.name + "'";
    if (o.is_service && !o.service.empty()) text += ",service='" + o.service + "'";
    if (o.main_tree) text += ",main_tree=true";
  }
  return text;
}

std::string describe_lock_probe_failure(const std::string& target, const LockProbeResult& result,
                                        int attempts) {
  std::string text = "pre-apply lock probe failed: target='" + target + "', reason=" + result.reason +
                     ", code=" + std::to_string(result.error_code);
  if (!result.message.empty()) text += ", message='" + result.message + "'";
  if (attempts > 1) text += ", attempts=" + std::to_string(attempts);
  if (result.owner_query_ok) {
    text += ", owners=[" + describe_lock_owner(result.owners) + "]";
  } else if (!result.owner_query_error.empty()) {
    text += ", owner_query='" + result.owner_query_error + "'";
  }
  return text;
}

}  // namespace ryn::updater
