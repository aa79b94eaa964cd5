#pragma once

// A full disk, as root meets it too: while a FileSizeLimit lives, a write that would make a file
// larger than the limit fails (EFBIG) instead of raising SIGXFSZ. Reading is not limited. The
// limit is the whole process's: hold it only while nothing else writes. Header only.

#include <signal.h>
#include <sys/resource.h>

namespace qelvo_test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : handler_(::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    const rlimit limited{bytes, before_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  void (*handler_)(int);
  rlimit before_{};
};

}  // namespace qelvo_test
