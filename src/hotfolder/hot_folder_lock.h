#pragma once

// Two copies of the program (each with its own configuration folder) watching one folder would
// both take every file in it. The copy that watches a folder keeps a lock in it
// (kHotFolderLockName; core/lock_file.h: a kernel lock that goes with the process however it
// ends, the file naming the process and its host), and a copy that finds the lock taken takes
// nothing from the folder and says at once which copy holds it; a pass after that copy let go
// takes it over. A folder in which this copy cannot keep the lock (something else than a file at
// its name, a folder or a file this user may not write or read, a file system without locks) is
// not taken from either: another copy could be taking its files unseen. The cause is said once
// with what to do, and each pass tries again. The lock is the very file this copy locked (its
// device and inode): when a clean-up tool removes or replaces it, another copy could lock a new
// file of that name, so the holder says so and takes nothing until it holds the lock again. The
// service's worker thread owns one.

#include <string>
#include <vector>

#include "core/lock_file.h"
#include "hotfolder/hot_folder_history.h"

namespace ryn {

inline constexpr const char* kHotFolderLockName = ".qelvo_hot_folder.lock";

class HotFolderLock {
 public:
  HotFolderLock() = default;
  HotFolderLock(const HotFolderLock&) = delete;
  HotFolderLock& operator=(const HotFolderLock&) = delete;
  ~HotFolderLock() { release(); }

  // Before a pass over `folder` (empty: none is watched, and a lock held goes): true when the pass
  // may take its files. A change (taken by another copy, by another one than before, free again,
  // no lock possible or for another cause, the lock file gone) adds one event to `events` (its
  // time left to the history's owner) and its line to `log_lines`.
  bool hold(const std::string& folder, std::vector<HotFolderEvent>& events, std::vector<std::string>& log_lines);
  // The other copy that holds the folder, as the words name it ("process 1234 on host shop-pc");
  // empty while this copy may take its files.
  const std::string& held_by() const { return held_by_; }
  // Why this copy cannot keep the folder's lock, as the words say it; empty while it can.
  const std::string& refusal() const { return refusal_; }
  // Lets go of the folder; the lock file goes with it.
  void release();

 private:
  std::string folder_;
  LockFile lock_;
  std::string held_by_;
  std::string refusal_;
  // The pass after a lost lock is left to the other copies: one that watched the folder takes it.
  bool lost_ = false;
  bool unnamed_once_ = false;  // the last pass found the lock taken by a copy not named yet
};

}  // namespace ryn
