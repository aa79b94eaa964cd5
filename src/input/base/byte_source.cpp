/*
 * Serves bytes to readers from a block of memory or an open file through one cursor interface. For
 * a file, `read` copies from a buffered window of the file, has `fill` move that window when the
 * cursor lies outside it, and goes straight to the descriptor for large requests. `seek` only
 * moves the cursor. File reads use `pread` with an explicit offset, so the descriptor's own
 * position plays no part. A failed read clears `good_`, which nothing here sets again.
 */
#include "input/base/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/platform_paths.h"

namespace ryn {
namespace {

constexpr std::size_t kFileBufferBytes = 256 * 1024;
// Read-ahead starts at this and doubles while reads follow on from each other, up to the whole
// buffer; a jump elsewhere starts it small again. A reader that hops between far places (a ZIP
// archive's central directory and its local headers, a TIFF's directory and its strips) then
// copies a few kilobytes a hop rather than a quarter of a megabyte.
constexpr std::size_t kFirstFillBytes = 16 * 1024;

}  // namespace

std::size_t MemoryByteSource::read(void* dst, std::size_t n) noexcept {
  // `pos_` never passes `size_`, as `seek` refuses more and `read` takes no more than is left, so
  // the subtraction cannot wrap.
  const std::size_t take = std::min(n, size_ - pos_);
  if (take > 0) std::memcpy(dst, data_ + pos_, take);
  pos_ += take;
  return take;
}

bool MemoryByteSource::seek(std::uint64_t offset) noexcept {
  if (offset > size_) return false;
  pos_ = static_cast<std::size_t>(offset);
  return true;
}

FileByteSource::FileByteSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

FileByteSource::~FileByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<FileByteSource> FileByteSource::open(const std::string& path, std::string* error) {
  // O_NONBLOCK keeps a FIFO from blocking the open; such a file is refused below anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = system_error_text(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because `close` may overwrite `errno`.
    const int saved = errno;
    ::close(fd);
    if (error) *error = system_error_text(saved);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = kNotARegularFile;
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::unique_ptr<FileByteSource>(
      new FileByteSource(fd, static_cast<std::uint64_t>(st.st_size)));
}

bool FileByteSource::still_names(const std::string& path) const noexcept {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
         held.st_size == named.st_size && held.st_mtim.tv_sec == named.st_mtim.tv_sec &&
         held.st_mtim.tv_nsec == named.st_mtim.tv_nsec &&
         static_cast<std::uint64_t>(held.st_size) == size_;
}

bool FileByteSource::fill(std::uint64_t at) noexcept {
  // Allocated at the first fill, so a source read only in large pieces never needs it. An
  // exception must not leave this noexcept function, as it would end the process.
  if (buffer_.empty()) {
    try {
      buffer_.resize(kFileBufferBytes);
    } catch (...) {
      good_ = false;
      return false;
    }
  }
  // Fills from offset 0 that follow on ask for 16, 32, 64, 128 and then 256 KiB, where the
  // buffer's size caps them. The second starts at 16384, just where the first window ended.
  const bool follows_on = buffer_len_ > 0 && at == buffer_start_ + buffer_len_;
  fill_bytes_ = follows_on ? std::min(buffer_.size(), 2 * fill_bytes_) : kFirstFillBytes;
  buffer_start_ = at;
  // Emptied before reading, so that a failed fill leaves no old bytes passing for those at the new
  // offset.
  buffer_len_ = 0;
  while (buffer_len_ < fill_bytes_) {
    const ssize_t got = ::pread(fd_, buffer_.data() + buffer_len_, fill_bytes_ - buffer_len_,
                                static_cast<off_t>(at + buffer_len_));
    if (got < 0) {
      if (errno == EINTR) continue;
      good_ = false;
      read_errno_ = errno;
      // Bytes that arrived before the error are still handed out, though `good_` is already false.
      return buffer_len_ > 0;
    }
    if (got == 0) break;
    buffer_len_ += static_cast<std::size_t>(got);
  }
  return buffer_len_ > 0;
}

std::size_t FileByteSource::read(void* dst, std::size_t n) noexcept {
  auto* out = static_cast<std::uint8_t*>(dst);
  std::size_t done = 0;
  while (done < n) {
    if (pos_ >= buffer_start_ && pos_ < buffer_start_ + buffer_len_) {
      const std::size_t off = static_cast<std::size_t>(pos_ - buffer_start_);
      const std::size_t take = std::min(n - done, buffer_len_ - off);
      std::memcpy(out + done, buffer_.data() + off, take);
      done += take;
      pos_ += take;
      continue;
    }
    // Large requests bypass the buffer.
    if (n - done >= kFileBufferBytes) {
      // May return less than asked: if 100 KiB of 300 arrive, the remaining 200 KiB are below the
      // limit and go through the buffer.
      const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(pos_));
      if (got < 0) {
        if (errno == EINTR) continue;
        good_ = false;
        read_errno_ = errno;
        break;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
      pos_ += static_cast<std::uint64_t>(got);
      continue;
    }
    if (!fill(pos_)) break;
  }
  return done;
}

bool FileByteSource::seek(std::uint64_t offset) noexcept {
  // The end itself is allowed; a read there returns 0.
  if (offset > size_) return false;
  pos_ = offset;
  return true;
}

std::string open_failure_message(const std::string& what, const std::string& path,
                                 const std::string& reason) {
  return what + path + (reason.empty() ? std::string() : ": " + reason);
}

bool read_all_bytes(ByteSource& source, std::vector<std::uint8_t>& out) {
  if (!source.seek(0)) return false;
  const std::uint64_t size = source.size();
  // Checked before the cast to `size_t`, which could cut a larger size short.
  if (size > out.max_size()) return false;
  out.resize(static_cast<std::size_t>(size));
  return source.read(out.data(), out.size()) == out.size();
}

}  // namespace ryn
