#include "directprint/client/process_interlock.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "core/ascii.h"
#include "directprint/profile/direct_print_profile.h"
#include "directprint/protocol/tcp_endpoint_connect.h"

namespace ryn::direct_print {

namespace {

constexpr std::size_t kMaxNameBytes = 8192;

// A process folder name: decimal digits only.
bool parse_pid(const char* name, long long* pid) {
  if (*name == '\0') return false;
  long long value = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (!is_ascii_digit(*p)) return false;
    if (value > (1LL << 40)) return false;
    value = value * 10 + (*p - '0');
  }
  *pid = value;
  return true;
}

// Up to kMaxNameBytes of <pid>/<file>; false when the file cannot be opened or read (the process
// has ended, or its entries are not readable).
bool read_process_file(int proc_fd, const std::string& relative, std::string* out) {
  const int fd = ::openat(proc_fd, relative.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  out->clear();
  char buffer[1024];
  bool ok = true;
  while (out->size() < kMaxNameBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<std::size_t>(n));
    if (out->find('\0') != std::string::npos) break;  // the first argument is complete
  }
  ::close(fd);
  return ok;
}

// The first command-line argument, else the comm; nothing when the process is gone.
bool process_image_name(int proc_fd, const char* pid_name, std::string* name) {
  std::string cmdline;
  if (read_process_file(proc_fd, std::string(pid_name) + "/cmdline", &cmdline)) {
    const std::size_t nul = cmdline.find('\0');
    if (nul != std::string::npos) cmdline.resize(nul);
    if (!cmdline.empty()) {
      *name = std::move(cmdline);
      return true;
    }
  }
  std::string comm;
  if (!read_process_file(proc_fd, std::string(pid_name) + "/comm", &comm)) return false;
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  *name = std::move(comm);
  return true;
}

}  // namespace

std::string normalize_process_image_name(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out(name);
  ascii_lower_in_place(out);
  return out;
}

ProcessInterlockCheck check_process_interlock_in(const std::filesystem::path& proc_root,
                                                 const std::vector<std::string>& image_names, bool skip_own_process) {
  ProcessInterlockCheck check;
  std::set<std::string> wanted;
  for (const std::string& name : image_names) {
    std::string normalized = normalize_process_image_name(name);
    if (!normalized.empty()) wanted.insert(std::move(normalized));
  }
  if (wanted.empty()) {
    check.error = "The selected Direct Print profile has no process-interlock image names.";
    return check;
  }
  DIR* dir = ::opendir(proc_root.c_str());
  if (dir == nullptr) {
    check.error = errno_text("Cannot enumerate processes for the Direct Print interlock", errno) + ".";
    return check;
  }
  const int proc_fd = ::dirfd(dir);
  const long long own_pid = static_cast<long long>(::getpid());
  std::set<std::string> found;
  bool first = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int error = errno;
      if (error != 0) {
        ::closedir(dir);
        check.error = errno_text(first ? "Cannot read the process list for the Direct Print interlock"
                                       : "Cannot complete the process list for the Direct Print interlock",
                                 error) +
                      ".";
        return check;
      }
      break;
    }
    first = false;
    long long pid = 0;
    if (!parse_pid(entry->d_name, &pid)) continue;
    if (skip_own_process && pid == own_pid) continue;
    std::string name;
    if (!process_image_name(proc_fd, entry->d_name, &name)) continue;  // ended during the scan
    std::string normalized = normalize_process_image_name(name);
    if (wanted.count(normalized) != 0) found.insert(std::move(normalized));
  }
  ::closedir(dir);
  check.completed = true;
  check.running_images.assign(found.begin(), found.end());
  return check;
}

ProcessInterlockCheck check_process_interlock(const DirectPrintProfile& profile, bool skip_own_process) {
  return check_process_interlock_in("/proc", profile.process_interlock.image_names, skip_own_process);
}

bool process_interlock_blocks(const ProcessInterlockCheck& check, bool retained) {
  if (retained) return false;
  return !(check.completed && check.error.empty() && check.running_images.empty());
}

}  // namespace ryn::direct_print
