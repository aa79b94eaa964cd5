#pragma once

// A lock that one process at a time holds on a file for as long as it runs: the file's open
// description is locked with flock(2), which the kernel drops when the process ends in any way (a
// kill -9 included), so a file that a killed holder left behind holds nothing, and no process id
// is ever taken for a holder by itself. The holder writes its process id and its host's name into
// the file, for the words of those it turns away. On NFS the lock is the server's and holds
// across hosts.
//
// The file is opened with O_CREAT|O_NOFOLLOW|O_CLOEXEC: never through a symbolic link, and no
// program this process starts inherits the lock. A holder that removes the file when it lets go
// does so while it still holds it, and a claim checks, once locked, that the name still names the
// file it locked: a claim that took the lock of a file just removed tries again.

#include <string>

namespace ryn {

// Who holds a lock, as the holder wrote it into the file.
struct LockHolder {
  long pid = 0;      // 0: not written yet, or not readable
  std::string host;  // empty: unknown
};

class LockFile {
 public:
  enum class Status {
    held,      // this object holds the lock until it lets go or goes
    in_use,    // another open of the file holds it (holder() says who, as far as it is written)
    unlocked,  // no lock could be taken (error() says why, fault() what kind of cause it is)
  };
  // Why no lock could be taken.
  enum class Fault {
    none,
    not_a_file,     // a folder, a symbolic link or another kind of file stands at the path
    cannot_create,  // no file there, and this user may not make one (a folder it may not write to)
    cannot_open,    // the file is there and this user may not open it
    cannot_lock,    // the file opened and the lock failed (a file system that keeps no locks)
    other,
  };

  // Takes the lock of `path` (UTF-8) without waiting; the file is created (0644) when missing. A
  // file this user may only read, or a file of more than one name (a hard link to a file
  // elsewhere), still takes the lock (flock needs no write access) and names no holder: nothing
  // is written into it.
  static LockFile claim(const std::string& path);

  LockFile() = default;
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();  // lets go, leaving the file

  Status status() const { return status_; }
  const std::string& path() const { return path_; }
  const LockHolder& holder() const { return holder_; }
  const std::string& error() const { return error_; }
  Fault fault() const { return fault_; }

  // While held: true when the path still names the locked file (not removed, nor replaced by
  // another one on which another process may take a lock of its own).
  bool names_locked_file() const;
  // Lets go; with `remove`, the file goes first (only while this object holds it).
  void release(bool remove);

 private:
  Status status_ = Status::unlocked;
  std::string path_;
  LockHolder holder_;
  std::string error_;
  Fault fault_ = Fault::none;
  int fd_ = -1;
};

// This machine's name (gethostname); empty when it cannot be read.
std::string local_host_name();

// How the words name a holder: "process 1234 on host shop-pc", "process 1234", or "" when the
// holder wrote nothing readable.
std::string lock_holder_text(const LockHolder& holder);

}  // namespace ryn
