#include "core/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/platform_paths.h"

namespace ryn {

namespace {

// A claim that keeps finding the file replaced under its lock gives up after this many tries.
constexpr int kClaimTries = 8;
// The holder's words: a process id and a host name are far shorter.
constexpr std::size_t kHolderTextBytes = 512;
constexpr std::size_t kHostNameBytes = 64;

bool host_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// The file is anyone's to write (a hot folder is shared with other programs): only a host name's
// bytes are taken from it for the words.
std::string host_name_of(std::string_view text) {
  if (text.size() > kHostNameBytes) return {};
  for (const char c : text) {
    if (!host_name_byte(c)) return {};
  }
  return std::string(text);
}

LockHolder read_holder(int fd) {
  LockHolder holder;
  char text[kHolderTextBytes] = {};
  const ssize_t got = ::pread(fd, text, sizeof text, 0);
  if (got <= 0) return holder;
  const std::string_view all(text, static_cast<std::size_t>(got));
  const std::size_t end = all.find('\n');
  if (end == std::string_view::npos) return holder;
  long pid = 0;
  const std::from_chars_result parsed = std::from_chars(all.data(), all.data() + end, pid);
  if (parsed.ec != std::errc() || parsed.ptr != all.data() + end || pid <= 0 || pid > INT_MAX) return holder;
  holder.pid = pid;
  const std::string_view rest = all.substr(end + 1);
  const std::size_t host_end = rest.find('\n');
  if (host_end != std::string_view::npos) holder.host = host_name_of(rest.substr(0, host_end));
  return holder;
}

// The words only: a failed write leaves the lock held all the same.
void write_holder(int fd) {
  const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n" + local_host_name() + "\n";
  if (::ftruncate(fd, 0) != 0) return;
  (void)::pwrite(fd, text.data(), text.size(), 0);
}

// True when `path` names the file open as `fd` (and not one put in its place meanwhile).
bool names_open_file(const std::string& path, int fd) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

}  // namespace

LockFile LockFile::claim(const std::string& path) {
  LockFile lock;
  lock.path_ = path;
  const auto refuse = [&lock](Fault fault, std::string error) {
    lock.fault_ = fault;
    lock.error_ = std::move(error);
    return std::move(lock);
  };
  for (int attempt = 0; attempt < kClaimTries; ++attempt) {
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    bool writable = true;
    int create_error = 0;  // why the file could not be opened for writing (or made)
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
      create_error = errno;
      fd = ::open(path.c_str(), O_RDONLY | kFlags);
      writable = false;
    }
    if (fd < 0) {
      const int error = errno;
      if (error == EISDIR) return refuse(Fault::not_a_file, path + " is a folder, not a file");
      if (error == ELOOP) return refuse(Fault::not_a_file, path + " is a symbolic link, not a file");
      // The read-only open finds no file where the first one could not make it: the cause is
      // the first open's.
      if (error == ENOENT && create_error != 0) {
        return refuse(Fault::cannot_create,
                      "this user may not create " + path + " (" + system_error_text(create_error) + ")");
      }
      if (error == EACCES) {
        return refuse(Fault::cannot_open, "this user may not open " + path + " (" + system_error_text(error) + ")");
      }
      return refuse(Fault::other, "cannot open " + path + ": " + system_error_text(error));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      const bool folder = S_ISDIR(info.st_mode);
      ::close(fd);
      return refuse(Fault::not_a_file, path + (folder ? " is a folder, not a file" : " is not a regular file"));
    }
    int locked = -1;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        lock.status_ = Status::in_use;
        lock.holder_ = read_holder(fd);
        ::close(fd);
        return lock;
      }
      ::close(fd);
      return refuse(Fault::cannot_lock, "cannot lock " + path + ": " + system_error_text(error));
    }
    // A holder that let go removed the file while this claim waited to lock it: the lock of a
    // removed file guards nothing.
    if (!names_open_file(path, fd)) {
      ::close(fd);
      continue;
    }
    // A file of more than one name is also another file of the user's (a hard link to it put at
    // the lock's name): it still takes the lock, but its bytes are left as they are.
    if (writable && ::fstat(fd, &info) == 0 && info.st_nlink == 1) write_holder(fd);
    lock.fd_ = fd;
    lock.status_ = Status::held;
    return lock;
  }
  return refuse(Fault::other, path + " was replaced at every try to lock it");
}

LockFile::LockFile(LockFile&& other) noexcept { *this = std::move(other); }

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this == &other) return *this;
  release(false);
  status_ = std::exchange(other.status_, Status::unlocked);
  path_ = std::move(other.path_);
  holder_ = std::move(other.holder_);
  error_ = std::move(other.error_);
  fault_ = std::exchange(other.fault_, Fault::none);
  fd_ = std::exchange(other.fd_, -1);
  return *this;
}

LockFile::~LockFile() { release(false); }

bool LockFile::names_locked_file() const { return fd_ >= 0 && names_open_file(path_, fd_); }

void LockFile::release(bool remove) {
  if (fd_ < 0) return;
  if (remove && names_open_file(path_, fd_)) (void)::unlink(path_.c_str());
  ::close(fd_);  // the lock goes with the last descriptor of the open file
  fd_ = -1;
  status_ = Status::unlocked;
}

std::string local_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return host_name_of(name);
}

std::string lock_holder_text(const LockHolder& holder) {
  if (holder.pid <= 0) return {};
  std::string text = "process " + std::to_string(holder.pid);
  if (!holder.host.empty()) text += " on host " + holder.host;
  return text;
}

}  // namespace ryn
