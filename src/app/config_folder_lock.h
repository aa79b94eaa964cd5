#pragma once

// One running copy of the program owns its configuration folder: two copies on one folder would
// each save their own workspace, queue and outputs over the other's, and the work of one would be
// lost without a word. The copy that starts the program's services takes an exclusive flock(2) on
// "qelvo_gui.lock" in the folder and holds it until it ends; the kernel drops the lock when the
// process ends in any way, so a copy that crashed or was killed leaves nothing stuck. The file
// holds the owner's process id for the refusal's words. A second copy finds the lock taken, says
// so in a message box and on standard error, and ends with kExitConfigFolderInUse before it
// touches anything in the folder. The modes that never write the configuration (the nesting
// benchmark, help, version and the self-test probes) take no lock.
//
// A folder where no lock can be taken at all (read-only, no such folder) does not stop the
// program: it runs unlocked and says why, as its saves will.

#include <filesystem>
#include <string>

namespace ryn::app {

// The exit code of a copy refused because another copy owns the configuration folder.
inline constexpr int kExitConfigFolderInUse = 21;

class ConfigFolderLock {
 public:
  enum class Status {
    held,      // this process owns the folder until the object goes
    in_use,    // another process holds the lock
    unlocked,  // no lock could be taken (error() says why); the folder is not guarded
  };

  // Takes the lock of `folder` (created when missing) without waiting.
  static ConfigFolderLock claim(const std::filesystem::path& folder);

  ConfigFolderLock() = default;
  ConfigFolderLock(ConfigFolderLock&& other) noexcept;
  ConfigFolderLock& operator=(ConfigFolderLock&& other) noexcept;
  ConfigFolderLock(const ConfigFolderLock&) = delete;
  ConfigFolderLock& operator=(const ConfigFolderLock&) = delete;
  ~ConfigFolderLock();

  Status status() const { return status_; }
  const std::string& folder() const { return folder_; }  // UTF-8
  // in_use: the owner's process id as its lock file gives it, 0 when it cannot be read.
  long owner_pid() const { return owner_pid_; }
  const std::string& error() const { return error_; }

 private:
  Status status_ = Status::unlocked;
  std::string folder_;
  long owner_pid_ = 0;
  std::string error_;
  int fd_ = -1;
};

inline constexpr const char* kConfigFolderLockName = "qelvo_gui.lock";

// Claims the program's own configuration folder (config_home of product_app_dir_name()).
ConfigFolderLock claim_program_config_folder();

// The refusal's title and words, and the line for standard error and the log.
std::string config_folder_in_use_title();
std::string config_folder_in_use_text(const ConfigFolderLock& lock);
std::string config_folder_in_use_line(const ConfigFolderLock& lock);
// The warning of a folder that could not be locked.
std::string config_folder_unlocked_line(const ConfigFolderLock& lock);

}  // namespace ryn::app
