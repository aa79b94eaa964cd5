#pragma once

// One running copy of the program owns its configuration folder: two copies on one folder would
// each save their own workspace, queue and outputs over the other's, and the work of one would be
// lost without a word. The copy that starts the program's services takes the lock of
// "qelvo_gui.lock" in the folder (core/lock_file.h: a kernel lock that goes with the process,
// however it ends) and holds it until it ends. The file names the owner's process and host for
// the refusal's words. A second copy finds the lock taken, says so in a message box and on
// standard error, and ends with kExitConfigFolderInUse before it touches anything in the folder.
// A copy killed a moment before (a restart script that starts the program again at once) holds
// the lock while the kernel tears it down, and shows as a zombie until its starter reaps it: a
// holder of this host that runs no more is waited for, never refused. The modes that never write
// the configuration (the nesting benchmark, help, version and the self-test probes) take no lock.
//
// A folder in which the lock cannot be kept fails closed, as the hot folder's lock does: with
// something else than a file at the lock's name (a symbolic link, a FIFO, a folder), a lock file
// this user may not open, or a file system that keeps no locks, a second copy would not be kept
// out, so this copy says why and what to do in a box and on standard error and ends with
// kExitConfigFolderUnlocked before it touches anything in the folder. Only a folder where this
// copy can save nothing either (a read-only folder, no folder at all) does not stop the program:
// it runs unlocked and says so in the window's log and on standard error, as its saves will.

#include <filesystem>
#include <functional>
#include <string>

#include "core/lock_file.h"

namespace ryn::app {

// The exit code of a copy refused because another copy owns the configuration folder.
inline constexpr int kExitConfigFolderInUse = 21;
// The exit code of a copy that cannot keep the configuration folder's lock.
inline constexpr int kExitConfigFolderUnlocked = 22;

class ConfigFolderLock {
 public:
  enum class Status {
    held,      // this process owns the folder until the object goes
    in_use,    // another process holds the lock
    unlocked,  // no lock could be taken (error() says why); the folder is not guarded
  };

  // Takes the lock of `folder` (created when missing), waiting only for a holder that is ending.
  static ConfigFolderLock claim(const std::filesystem::path& folder);
  // The same; `wait_step` stands for each pause while an ending holder lets go (tests).
  static ConfigFolderLock claim(const std::filesystem::path& folder, const std::function<void()>& wait_step);

  Status status() const { return status_; }
  const std::string& folder() const { return folder_; }  // UTF-8
  // in_use: the owner as its lock file names it (a process id of 0 when it cannot be read).
  const LockHolder& owner() const { return owner_; }
  long owner_pid() const { return owner_.pid; }
  const std::string& error() const { return error_; }
  // unlocked: why no lock could be taken (none: no folder, or one that could not be made).
  LockFile::Fault fault() const { return fault_; }
  // unlocked, and this copy could save its work there: a second copy would save over it, so the
  // start is refused (a folder where this user may create no file is the one exception).
  bool fails_closed() const;

 private:
  Status status_ = Status::unlocked;
  std::string folder_;
  LockHolder owner_;
  std::string error_;
  LockFile::Fault fault_ = LockFile::Fault::none;
  LockFile file_;  // the lock goes with the object
};

inline constexpr const char* kConfigFolderLockName = "qelvo_gui.lock";

// Claims the program's own configuration folder (config_home of product_app_dir_name()).
ConfigFolderLock claim_program_config_folder();

// The refusal's title and words, and the line for standard error and the log.
std::string config_folder_in_use_title();
std::string config_folder_in_use_text(const ConfigFolderLock& lock);
std::string config_folder_in_use_line(const ConfigFolderLock& lock);
// The warning of a folder that could not be locked, where the program runs on (for standard
// error after "qelvo_gui: ", for the window's log after "[WARN] ").
std::string config_folder_unlocked_line(const ConfigFolderLock& lock);
// The refusal of a folder whose lock cannot be kept (fails_closed): its title and words, with
// what to do, and the line for standard error and the log.
std::string config_folder_unlocked_title();
std::string config_folder_unlocked_text(const ConfigFolderLock& lock);
std::string config_folder_refused_line(const ConfigFolderLock& lock);

}  // namespace ryn::app
