#include "app/config_folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <utility>

#include "core/platform_paths.h"
#include "core/utf8_path.h"

namespace ryn::app {

namespace {

// The process id the owner wrote into the lock file; 0 when there is none.
long read_owner_pid(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  long pid = 0;
  const std::from_chars_result parsed = std::from_chars(text, text + got, pid);
  return parsed.ec == std::errc() && pid > 0 ? pid : 0;
}

void write_own_pid(int fd) {
  const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
  if (::ftruncate(fd, 0) != 0) return;  // the pid only serves the words of a refusal
  (void)::pwrite(fd, text.data(), text.size(), 0);
}

}  // namespace

ConfigFolderLock ConfigFolderLock::claim(const std::filesystem::path& folder) {
  ConfigFolderLock lock;
  lock.folder_ = path_utf8(folder);
  std::string reason;
  if (!ensure_directory_exists(folder, &reason)) {
    lock.error_ = reason;
    return lock;
  }
  const std::string path = path_utf8(folder / kConfigFolderLockName);
  // Never through a link; a lock file another user left readable only still takes a lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    lock.error_ = "cannot open " + path + ": " + system_error_text(errno);
    return lock;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    lock.error_ = path + " is not a regular file";
    ::close(fd);
    return lock;
  }
  int locked = -1;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      lock.status_ = Status::in_use;
      lock.owner_pid_ = read_owner_pid(fd);
    } else {
      lock.error_ = "cannot lock " + path + ": " + system_error_text(error);
    }
    ::close(fd);
    return lock;
  }
  write_own_pid(fd);
  lock.fd_ = fd;
  lock.status_ = Status::held;
  return lock;
}

ConfigFolderLock::ConfigFolderLock(ConfigFolderLock&& other) noexcept { *this = std::move(other); }

ConfigFolderLock& ConfigFolderLock::operator=(ConfigFolderLock&& other) noexcept {
  if (this == &other) return *this;
  if (fd_ >= 0) ::close(fd_);
  status_ = other.status_;
  folder_ = std::move(other.folder_);
  owner_pid_ = other.owner_pid_;
  error_ = std::move(other.error_);
  fd_ = std::exchange(other.fd_, -1);
  other.status_ = Status::unlocked;
  return *this;
}

ConfigFolderLock::~ConfigFolderLock() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the last descriptor of the open file
}

ConfigFolderLock claim_program_config_folder() {
  const AppPathResult home = config_home(product_app_dir_name());
  if (home.path.empty()) {
    ConfigFolderLock none;
    return none;  // unlocked: nowhere to save either, and the saves say so
  }
  return ConfigFolderLock::claim(utf8_path(home.path));
}

std::string config_folder_in_use_title() { return "QELVO is already running"; }

std::string config_folder_in_use_text(const ConfigFolderLock& lock) {
  const std::string owner =
      lock.owner_pid() > 0 ? " (process " + std::to_string(lock.owner_pid()) + ")" : std::string();
  return "Another copy of QELVO" + owner + " is using the configuration folder\n\n" + lock.folder() +
         "\n\nTwo copies on one folder would save over each other's work, so this copy closes without "
         "changing anything. Use the copy that is running, or close it and start QELVO again.";
}

std::string config_folder_in_use_line(const ConfigFolderLock& lock) {
  const std::string owner =
      lock.owner_pid() > 0 ? " (process " + std::to_string(lock.owner_pid()) + ")" : std::string();
  return "qelvo_gui: another copy of QELVO" + owner + " is using the configuration folder " + lock.folder() +
         "; this copy ends without changing anything in it";
}

std::string config_folder_unlocked_line(const ConfigFolderLock& lock) {
  return "qelvo_gui: the configuration folder " + lock.folder() +
         " could not be locked (" + (lock.error().empty() ? std::string("no folder") : lock.error()) +
         "); a second copy started on it will not be refused";
}

}  // namespace ryn::app
