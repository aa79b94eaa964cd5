#pragma once

// Which folders dropped into the watched folder may have changed since the scan pass last read
// them, so that a folder already taken (or refused) is read again only when something in it
// moved: inotify watches on the folder and every subfolder in it, one inotify instance for all
// of them. A folder counts as quiet only while every one of its folders is watched and no event
// came for any of them since its last reading began; a folder that could not be watched whole
// (the user's watch limit reached, inotify unavailable) is never quiet, so it is read at every
// pass as before. A network mount that reports no remote changes looks quiet: the scan pass
// reads every quiet folder again now and then all the same. Worker thread only.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ryn {

class HotFolderTreeWatch {
 public:
  HotFolderTreeWatch() = default;
  ~HotFolderTreeWatch();
  HotFolderTreeWatch(const HotFolderTreeWatch&) = delete;
  HotFolderTreeWatch& operator=(const HotFolderTreeWatch&) = delete;
  HotFolderTreeWatch(HotFolderTreeWatch&& other) noexcept;
  HotFolderTreeWatch& operator=(HotFolderTreeWatch&& other) noexcept;

  // A reading of the dropped folder `key` begins: events queued so far are taken, and from now
  // on only later events make it changed.
  void begin_reading(const std::string& key);
  // The reading of `key` found these folders (UTF-8 paths; the dropped folder itself among
  // them): each is watched. Watches of folders no longer found go. A folder newly watched may
  // have changed between its reading and its watch, so `key` stays changed until the next reading.
  void watch(const std::string& key, const std::vector<std::string>& folders);
  // True while every folder of `key` is watched and nothing in them changed since the last
  // begin_reading.
  bool quiet(const std::string& key);
  // `key` is no longer followed (gone from the watched folder, or taken in again).
  void forget(const std::string& key);

 private:
  struct Tree {
    std::map<std::string, int> folders;  // path -> watch descriptor
    bool complete = false;
    bool changed = true;
  };
  void drain();
  void drop_watch(int wd);

  int fd_ = -1;
  bool unavailable_ = false;
  std::map<std::string, Tree> trees_;
  std::map<int, std::string> key_of_watch_;
};

}  // namespace ryn
