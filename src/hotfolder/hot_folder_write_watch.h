#pragma once

// The writer test of the worker loop's lock probe on Linux: one inotify watch on the folder of
// the current pass. A file written (IN_MODIFY) since its last IN_CLOSE_WRITE is still held by a
// writer; a move or delete forgets the name and a queue overflow forgets every name. Without a
// watch (inotify unavailable) nothing is ever reported as written, so the probe is the open
// alone. A network mount that reports no remote writes looks the same. Worker thread only.
//
// The watch knows nothing of a file whose writing began before it was armed (a copy running when
// the program started): for a file last written before then, the processes' open descriptors
// (/proc/<pid>/fd and fdinfo) tell whether someone holds it open for writing.

#include <chrono>
#include <cstdint>
#include <set>
#include <utility>
#include <string>

namespace ryn {

class HotFolderWriteWatch {
 public:
  HotFolderWriteWatch() = default;
  ~HotFolderWriteWatch();
  HotFolderWriteWatch(const HotFolderWriteWatch&) = delete;
  HotFolderWriteWatch& operator=(const HotFolderWriteWatch&) = delete;

  // Watches `folder` (UTF-8); nothing when it is already watched and the watch still holds.
  // A folder that changed, was removed or came back is watched afresh. False when no watch could
  // be set (the folder is missing, or inotify is unavailable).
  bool arm(const std::string& folder);
  // True when a watch is set.
  bool armed() const { return watch_ >= 0; }
  // Reads the queued events without blocking.
  void drain();
  // True when the file (a path in the watched folder) was written since its last close, or,
  // last written before the watch was armed (or without a watch), is open for writing in a process.
  bool being_written(const std::string& path) const;

 private:
  void disarm();
  bool open_for_writing(std::uint64_t device, std::uint64_t inode) const;

  int fd_ = -1;
  int watch_ = -1;
  std::string folder_;
  std::set<std::string> writing_;  // file names in the folder
  std::int64_t armed_at_ = 0;      // Unix seconds of the last arm
  // (device, inode) of the files open for writing, from the last look at /proc, and when that was.
  mutable std::set<std::pair<std::uint64_t, std::uint64_t>> open_for_writing_;
  mutable std::chrono::steady_clock::time_point looked_at_{};
  mutable bool looked_ = false;
};

}  // namespace ryn
