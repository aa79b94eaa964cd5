/*
 * Tells whether a file in the current folder is still being written, from two sources. arm() sets
 * one inotify watch and notes the time, drain() turns the queued events into the set of names in
 * writing_, and being_written() looks there first. For a file the watch cannot answer for, it
 * searches the open descriptors under /proc, a search kept for one second. being_written() does
 * not read events itself, so drain() has to run before it for a current answer.
 */
#include "hotfolder/hot_folder_write_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "hotfolder/inotify_events.h"

namespace ryn {

namespace {

// IN_IGNORED and IN_Q_OVERFLOW come without being asked for. IN_CREATE is left out: a new file
// counts as written from its first IN_MODIFY.
constexpr std::uint32_t kMask = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// Events carry the bare name, so "/in/a.tif" has to become "a.tif" to be found in writing_.
std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// "/in//" becomes "/in" while "/" stays, so that folders can be compared as plain text.
std::string without_trailing_slashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Picks process and descriptor numbers out of a /proc listing; ".", ".." and "self" fail, and so
// does an empty name.
bool all_digits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// The access mode of descriptor `fd` of process `pid` from its fdinfo "flags:" line (octal).
bool opened_for_writing(const std::string& pid, const char* fd) {
  std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
  std::string key;
  while (info >> key) {
    if (key != "flags:") {
      info.ignore(4096, '\n');
      continue;
    }
    std::string octal;
    info >> octal;
    // The low bits hold the access mode: "0100002" read as octal and masked with O_ACCMODE gives
    // 2, which is O_RDWR. No digits leave 0, read only.
    unsigned long flags = 0;
    for (const char c : octal) {
      if (c < '0' || c > '7') return false;
      flags = flags * 8 + static_cast<unsigned long>(c - '0');
    }
    const unsigned long mode = flags & O_ACCMODE;
    return mode == O_WRONLY || mode == O_RDWR;
  }
  return false;
}

// Every regular file some process (that we may look at) holds open for writing.
std::set<std::pair<std::uint64_t, std::uint64_t>> files_open_for_writing() {
  // Files are keyed by device and inode, so one opened under another name or renamed since is
  // still found. Processes whose descriptors cannot be listed add nothing.
  std::set<std::pair<std::uint64_t, std::uint64_t>> files;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return files;
  while (const dirent* process = ::readdir(proc)) {
    if (!all_digits(process->d_name)) continue;
    const std::string pid = process->d_name;
    const std::string fd_folder = "/proc/" + pid + "/fd";
    DIR* fds = ::opendir(fd_folder.c_str());
    if (fds == nullptr) continue;  // ended, or another user's
    while (const dirent* fd = ::readdir(fds)) {
      if (!all_digits(fd->d_name)) continue;
      struct stat st {};
      // stat follows the /proc link to the open file itself; pipes, sockets and devices are
      // dropped here.
      if (::stat((fd_folder + "/" + fd->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::pair<std::uint64_t, std::uint64_t> key{st.st_dev, st.st_ino};
      // fdinfo is read only for files not yet in the set, which spares a file read per descriptor.
      if (files.count(key) == 0 && opened_for_writing(pid, fd->d_name)) files.insert(key);
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return files;
}

}  // namespace

HotFolderWriteWatch::~HotFolderWriteWatch() {
  if (fd_ >= 0) ::close(fd_);
}

// The inotify instance stays open for the next arm(). Events still queued for the old watch carry
// its descriptor, and drain() skips them by that.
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
  // Taken after the watch is set, so that a write later than this time cannot have come before the
  // watch.
  armed_at_ = static_cast<std::int64_t>(std::time(nullptr));
  return true;
}

void HotFolderWriteWatch::drain() {
  for_each_queued_inotify_event(fd_, [this](const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      // A lost IN_CLOSE_WRITE would otherwise leave its name here; a file still being written
      // returns with its next IN_MODIFY.
      writing_.clear();
      return;
    }
    if (event.wd != watch_) return;
    // A watch follows a folder that is moved, so it is removed by hand; after IN_IGNORED the
    // kernel has already dropped it.
    if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
      // The folder went away or moved: the next arm watches it afresh.
      if ((event.mask & IN_IGNORED) == 0 && fd_ >= 0) ::inotify_rm_watch(fd_, watch_);
      watch_ = -1;
      folder_.clear();
      writing_.clear();
      return;
    }
    // An event without a name concerns the folder itself, not a file in it.
    if (event.len == 0) return;
    const std::string name(event.name);
    if ((event.mask & IN_MODIFY) != 0) writing_.insert(name);
    if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE)) != 0) {
      writing_.erase(name);
    }
  });
}

bool HotFolderWriteWatch::being_written(const std::string& path) const {
  const bool watched = watch_ >= 0 && without_trailing_slashes(folder_of(path)) == folder_;
  if (watched && writing_.count(name_of(path)) != 0) return true;
  struct stat st {};
  // A file that cannot be looked at counts as not written. Otherwise, with armed_at_ 1000, a
  // watched file last written at 1002 is answered by the watch alone, while one at 1001 still goes
  // to the /proc search.
  if (::stat(path.c_str(), &st) != 0) return false;
  // Every write since the arm (one second of clock grain aside) reached the watch.
  if (watched && static_cast<std::int64_t>(st.st_mtime) > armed_at_ + 1) return false;
  return open_for_writing(st.st_dev, st.st_ino);
}

bool HotFolderWriteWatch::open_for_writing(std::uint64_t device, std::uint64_t inode) const {
  // One look at /proc serves the checks of a second (a pass checks many files).
  const auto now = std::chrono::steady_clock::now();
  // looked_ forces the first search, as the initial looked_at_ is no real time. An answer can be
  // up to a second old.
  if (!looked_ || now - looked_at_ >= std::chrono::seconds(1)) {
    open_for_writing_ = files_open_for_writing();
    looked_at_ = now;
    looked_ = true;
  }
  return open_for_writing_.count({device, inode}) != 0;
}

}  // namespace ryn
