#include "app/config_folder_lock.h"

#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "core/file_ops.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"

namespace ryn::app {

namespace {

// A holder that is ending (killed, its last threads still tearing it down, or ended and not
// reaped yet) lets go when its last thread has gone: waited for this long, looked at again at
// each step. Tearing down a process of many gigabytes takes a second or two.
constexpr std::chrono::seconds kEndingHolderWait{30};
constexpr std::chrono::milliseconds kEndingHolderStep{20};

}  // namespace

ConfigFolderLock ConfigFolderLock::claim(const std::filesystem::path& folder) { return claim(folder, {}); }

ConfigFolderLock ConfigFolderLock::claim(const std::filesystem::path& folder, const std::function<void()>& wait_step) {
  ConfigFolderLock lock;
  lock.folder_ = path_utf8(folder);
  std::string reason;
  if (!ensure_directory_exists(folder, &reason)) {
    lock.error_ = reason;
    return lock;
  }
  const std::string path = path_utf8(folder / kConfigFolderLockName);
  LockFile file = LockFile::claim(path);
  // The process the file names holds the lock only while it runs: one that is ending holds it
  // until the kernel has closed its files, which it does by itself.
  const auto deadline = std::chrono::steady_clock::now() + kEndingHolderWait;
  // A holder of another host (a folder shared over the network) cannot be looked at from here.
  const auto ending = [](const LockHolder& holder) {
    return holder.pid > 0 && holder.pid != static_cast<long>(::getpid()) &&
           (holder.host.empty() || holder.host == local_host_name()) && !process_is_alive(holder.pid);
  };
  while (file.status() == LockFile::Status::in_use && ending(file.holder()) &&
         std::chrono::steady_clock::now() < deadline) {
    if (wait_step) {
      wait_step();
    } else {
      std::this_thread::sleep_for(kEndingHolderStep);
    }
    file = LockFile::claim(path);
  }
  switch (file.status()) {
    case LockFile::Status::held:
      lock.status_ = Status::held;
      break;
    case LockFile::Status::in_use:
      lock.status_ = Status::in_use;
      lock.owner_ = file.holder();
      break;
    case LockFile::Status::unlocked:
      lock.error_ = file.error();
      lock.fault_ = file.fault();
      break;
  }
  lock.file_ = std::move(file);
  return lock;
}

bool ConfigFolderLock::fails_closed() const {
  return status_ == Status::unlocked && fault_ != LockFile::Fault::none && fault_ != LockFile::Fault::cannot_create;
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

namespace {

// " (process 1234 on host shop-pc)", or nothing when the file names no one.
std::string owner_words(const ConfigFolderLock& lock) {
  const std::string holder = lock_holder_text(lock.owner());
  return holder.empty() ? std::string() : " (" + holder + ")";
}

}  // namespace

std::string config_folder_in_use_text(const ConfigFolderLock& lock) {
  const std::string owner = owner_words(lock);
  return "Another copy of QELVO" + owner + " is using the configuration folder\n\n" + lock.folder() +
         "\n\nTwo copies on one folder would save over each other's work, so this copy closes without "
         "changing anything. Use the copy that is running, or close it and start QELVO again.";
}

std::string config_folder_in_use_line(const ConfigFolderLock& lock) {
  const std::string owner = owner_words(lock);
  return "qelvo_gui: another copy of QELVO" + owner + " is using the configuration folder " + lock.folder() +
         "; this copy ends without changing anything in it";
}

std::string config_folder_unlocked_line(const ConfigFolderLock& lock) {
  return "The configuration folder " + lock.folder() + " could not be locked (" +
         (lock.error().empty() ? std::string("no folder") : lock.error()) +
         "); a second copy started on it will not be refused";
}

std::string config_folder_unlocked_title() { return "QELVO cannot lock its configuration folder"; }

namespace {

// What the operator does about each cause, after the cause.
std::string lock_remedy(LockFile::Fault fault) {
  switch (fault) {
    case LockFile::Fault::not_a_file:
      return std::string("Remove what stands at that name (") + kConfigFolderLockName +
             "), so that QELVO can make its lock file there, then start QELVO again.";
    case LockFile::Fault::cannot_open:
      return "Let this user read that file, or remove it, then start QELVO again.";
    case LockFile::Fault::cannot_lock:
      return "Keep the configuration folder on a file system that keeps file locks, then start QELVO again.";
    case LockFile::Fault::none:
    case LockFile::Fault::cannot_create:
    case LockFile::Fault::other:
      break;
  }
  return "Start QELVO again once that is mended.";
}

}  // namespace

std::string config_folder_unlocked_text(const ConfigFolderLock& lock) {
  return "QELVO keeps a lock in its configuration folder\n\n" + lock.folder() +
         "\n\nso that a second copy started on it cannot save over this copy's work, but it cannot keep "
         "the lock there: " +
         lock.error() + ". So this copy closes without changing anything.\n\n" + lock_remedy(lock.fault());
}

std::string config_folder_refused_line(const ConfigFolderLock& lock) {
  return "qelvo_gui: the configuration folder " + lock.folder() + " cannot be locked (" + lock.error() +
         "), so a second copy would not be kept out; this copy ends without changing anything in it. " +
         lock_remedy(lock.fault());
}

}  // namespace ryn::app
