#include "hotfolder/hot_folder_write_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ryn {

namespace {

constexpr std::uint32_t kMask = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string without_trailing_slashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

HotFolderWriteWatch::~HotFolderWriteWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void HotFolderWriteWatch::disarm() {
  if (fd_ >= 0 && watch_ >= 0) ::inotify_rm_watch(fd_, watch_);
  watch_ = -1;
  folder_.clear();
  writing_.clear();
}

bool HotFolderWriteWatch::arm(const std::string& folder_in) {
  const std::string folder = without_trailing_slashes(folder_in);
  drain();  // notices a watched folder that went away
  if (watch_ >= 0 && folder == folder_) return true;
  disarm();
  if (fd_ < 0) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
  }
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask | IN_ONLYDIR);
  if (wd < 0) return false;
  watch_ = wd;
  folder_ = folder;
  return true;
}

void HotFolderWriteWatch::drain() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN: nothing queued
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        writing_.clear();
        continue;
      }
      if (event->wd != watch_) continue;
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        // The folder went away or moved: the next arm watches it afresh.
        if ((event->mask & IN_IGNORED) == 0 && fd_ >= 0) ::inotify_rm_watch(fd_, watch_);
        watch_ = -1;
        folder_.clear();
        writing_.clear();
        continue;
      }
      if (event->len == 0) continue;
      const std::string name(event->name);
      if ((event->mask & IN_MODIFY) != 0) writing_.insert(name);
      if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE)) != 0) {
        writing_.erase(name);
      }
    }
  }
}

bool HotFolderWriteWatch::being_written(const std::string& path) const {
  if (watch_ < 0) return false;
  if (without_trailing_slashes(folder_of(path)) != folder_) return false;
  return writing_.count(name_of(path)) != 0;
}

}  // namespace ryn
