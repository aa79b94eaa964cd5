#include "hotfolder/hot_folder_tree_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <utility>

#include "hotfolder/inotify_events.h"

namespace ryn {

namespace {

// Everything that changes what a listing sees: entries made, removed, renamed, written, their
// size or time or mode changed (a picture rewritten and its time put back still shows as
// written; a subfolder made readable shows as a change of its mode), and the folder itself gone.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_DONT_FOLLOW;

}  // namespace

HotFolderTreeWatch::~HotFolderTreeWatch() {
  if (fd_ >= 0) ::close(fd_);
}

HotFolderTreeWatch::HotFolderTreeWatch(HotFolderTreeWatch&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      unavailable_(other.unavailable_),
      trees_(std::move(other.trees_)),
      key_of_watch_(std::move(other.key_of_watch_)) {}

HotFolderTreeWatch& HotFolderTreeWatch::operator=(HotFolderTreeWatch&& other) noexcept {
  if (this == &other) return *this;
  if (fd_ >= 0) ::close(fd_);
  fd_ = std::exchange(other.fd_, -1);
  unavailable_ = other.unavailable_;
  trees_ = std::move(other.trees_);
  key_of_watch_ = std::move(other.key_of_watch_);
  return *this;
}

void HotFolderTreeWatch::drain() {
  for_each_queued_inotify_event(fd_, [this](const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      for (auto& [key, tree] : trees_) tree.changed = true;
      return;
    }
    const auto owner = key_of_watch_.find(event.wd);
    if (owner == key_of_watch_.end()) return;
    const auto tree = trees_.find(owner->second);
    if (tree != trees_.end()) tree->second.changed = true;
    if ((event.mask & IN_IGNORED) != 0) {
      // The folder went (or was moved away): its watch is gone; the tree is no longer whole.
      if (tree != trees_.end()) {
        std::erase_if(tree->second.folders,
                      [&](const auto& entry) { return entry.second == event.wd; });
        tree->second.complete = false;
      }
      key_of_watch_.erase(owner);
    }
  });
}

void HotFolderTreeWatch::drop_watch(int wd) {
  if (fd_ >= 0) ::inotify_rm_watch(fd_, wd);
  key_of_watch_.erase(wd);
}

void HotFolderTreeWatch::begin_reading(const std::string& key) {
  drain();
  const auto tree = trees_.find(key);
  if (tree != trees_.end()) tree->second.changed = false;
}

void HotFolderTreeWatch::watch(const std::string& key, const std::vector<std::string>& folders) {
  if (fd_ < 0 && !unavailable_) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    unavailable_ = fd_ < 0;
  }
  Tree& tree = trees_[key];
  if (fd_ < 0) {
    tree.complete = false;
    return;
  }
  drain();
  const std::set<std::string> found(folders.begin(), folders.end());
  for (auto it = tree.folders.begin(); it != tree.folders.end();) {
    if (found.count(it->first) != 0) {
      ++it;
      continue;
    }
    drop_watch(it->second);
    it = tree.folders.erase(it);
  }
  bool complete = true;
  for (const std::string& folder : found) {
    if (tree.folders.count(folder) != 0) continue;
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
    if (wd < 0) {
      complete = false;  // the watch limit, or the folder went since its reading
      continue;
    }
    tree.folders.emplace(folder, wd);
    key_of_watch_[wd] = key;
    tree.changed = true;
  }
  tree.complete = complete;
}

bool HotFolderTreeWatch::quiet(const std::string& key) {
  drain();
  const auto tree = trees_.find(key);
  return tree != trees_.end() && tree->second.complete && !tree->second.changed;
}

void HotFolderTreeWatch::forget(const std::string& key) {
  const auto tree = trees_.find(key);
  if (tree == trees_.end()) return;
  for (const auto& [folder, wd] : tree->second.folders) drop_watch(wd);
  trees_.erase(tree);
}

}  // namespace ryn
