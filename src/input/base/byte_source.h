#pragma once

// Where a reader takes its bytes from: a file or a block of memory. Every reader of outside
// input works on a ByteSource, so that tests and fuzzers drive exactly the code that reads
// files. Calls never throw: a C library callback (libpng, libtiff, libjpeg) may call them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ryn {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes at the cursor and advances it; fewer only at the end or on an error.
  virtual std::size_t read(void* dst, std::size_t n) noexcept = 0;
  // Moves the cursor; false (cursor unchanged) beyond the end.
  virtual bool seek(std::uint64_t offset) noexcept = 0;
  virtual std::uint64_t tell() const noexcept = 0;
  virtual std::uint64_t size() const noexcept = 0;
  // False once a read has failed for another reason than the end.
  virtual bool good() const noexcept = 0;
  // The errno of the failure that made good() false; 0 when there is none.
  virtual int error_number() const noexcept { return 0; }
};

// A view of caller-owned memory; the memory must outlive the source.
class MemoryByteSource final : public ByteSource {
 public:
  MemoryByteSource(const void* data, std::size_t size) noexcept
      : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  std::size_t read(void* dst, std::size_t n) noexcept override;
  bool seek(std::uint64_t offset) noexcept override;
  std::uint64_t tell() const noexcept override { return pos_; }
  std::uint64_t size() const noexcept override { return size_; }
  bool good() const noexcept override { return true; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The reason given for a path that names something other than a regular file (a folder, a
// named pipe, a device).
inline constexpr const char* kNotARegularFile = "not a regular file";

// A regular file opened read-only with a small read buffer (libpng and libtiff ask for many
// small pieces).
class FileByteSource final : public ByteSource {
 public:
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  // Opens a regular file by its UTF-8 path; null when it cannot be opened or is not a regular
  // file, with *error set to the reason (the system's text, or "not a regular file").
  static std::unique_ptr<FileByteSource> open(const std::string& path,
                                              std::string* error = nullptr);

  std::size_t read(void* dst, std::size_t n) noexcept override;
  bool seek(std::uint64_t offset) noexcept override;
  std::uint64_t tell() const noexcept override { return pos_; }
  std::uint64_t size() const noexcept override { return size_; }
  bool good() const noexcept override { return good_; }
  int error_number() const noexcept override { return read_errno_; }
  // Whether `path` still names the file this source holds open, unchanged: the same file (not
  // one put in its place) with the same size and time of last change.
  bool still_names(const std::string& path) const noexcept;

 private:
  FileByteSource(int fd, std::uint64_t size);
  bool fill(std::uint64_t at) noexcept;

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  bool good_ = true;
  int read_errno_ = 0;  // errno of the read that failed
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  std::size_t buffer_len_ = 0;
  std::size_t fill_bytes_ = 0;  // bytes the last fill asked for
};

// "<what><path>: <reason>": the message of a file that could not be opened.
std::string open_failure_message(const std::string& what, const std::string& path,
                                 const std::string& reason);

// Reads the whole rest of a source (from offset 0) into memory; false on a short read.
bool read_all_bytes(ByteSource& source, std::vector<std::uint8_t>& out);

}  // namespace ryn
