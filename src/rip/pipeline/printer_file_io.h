#pragma once

// File plumbing of the printer-file writer: the temporary file beside the target, checked
// writes, and the one-line I/O failure text that names the operation, the stage, the errno and
// the free space of the volume.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/termination_cleanup.h"
#include "rip/pipeline/print_file_temp_name.h"

namespace ryn {

struct PrintFileCloser {
  void operator()(std::FILE* file) const noexcept {
    if (file != nullptr) std::fclose(file);
  }
};
using PrintFileHandle = std::unique_ptr<std::FILE, PrintFileCloser>;

// Removes every printer-file temporary (named as above, for any target) in the folder of
// `target_path` whose process has ended; the temporaries of live processes stay.
// create_print_file_temp calls it first.
std::size_t remove_orphaned_print_file_temps(const std::string& target_path);

// Refuses a target path that is not UTF-8 (std::invalid_argument "HosonWriter: output path is not
// valid UTF-8: ...") or whose file name exceeds the 255-byte limit (I/O failure "name_check",
// ENAMETOOLONG).
void check_print_file_target_name(const std::string& target_path);
// check_print_file_target_name, then proves that a temporary can be created beside the target
// (created and removed again); a failure raises the I/O failure "open" with its errno. With
// `keep_existing`, a target a file or link already stands at is refused too (PrintFileTakenError):
// the writer would not write over it. Runs before a sheet is ripped so an unusable target costs no
// RIP work.
void preflight_print_file_target(const std::string& target_path, bool keep_existing = false);

// A printer file's name that something else (a file, a folder, a link) took before the writer
// could publish there: that is left as it is, and nothing of this RIP's is at the name.
class PrintFileTakenError : public std::runtime_error {
 public:
  explicit PrintFileTakenError(const std::string& target_path);
  const std::string& target_path() const { return target_path_; }

 private:
  std::string target_path_;
};

// Held while a temporary printer file exists: the file is removed if SIGTERM, SIGINT or SIGHUP
// ends the process, and its path is in the journal of unfinished temporaries
// (print_file_temp_journal.h) so that the next start removes it after a kill -9, a crash or a
// power cut. Release it once the file is published or removed.
class PrintFileTempHold {
 public:
  PrintFileTempHold() = default;
  // Journals `temp_path`, before the file is created.
  explicit PrintFileTempHold(const std::string& temp_path);
  // Once the file exists: the signal clean-up removes it from now on.
  void created();
  ~PrintFileTempHold() { release(); }
  PrintFileTempHold(PrintFileTempHold&& other) noexcept;
  PrintFileTempHold& operator=(PrintFileTempHold&& other) noexcept;
  PrintFileTempHold(const PrintFileTempHold&) = delete;
  PrintFileTempHold& operator=(const PrintFileTempHold&) = delete;

  // Forgets the file: out of the journal and of the signal clean-up.
  void release() noexcept;

 private:
  std::string temp_path_;
  TerminationCleanupGuard cleanup_;
  std::string journalled_;  // the journal's line; empty when not journalled
};

struct PrintFileTemp {
  PrintFileHandle file;   // null on failure
  std::string temp_path;  // name of the latest attempt
  int error_number = 0;   // errno of the last attempt
  unsigned os_error = 0;  // OS error of the last attempt (errno on this platform)
  PrintFileTempHold cleanup;  // set while the file exists
};

// Names are tried for attempts 0..99; an attempt that fails because the name exists moves on,
// any other failure ends at once. The file is created exclusively, never through a symlink.
using PrintFileTempNamer = std::function<std::string(const std::string& target, unsigned attempt)>;
PrintFileTemp create_print_file_temp(const std::string& target_path,
                                     const PrintFileTempNamer& namer = {});

struct HosonIoFailure {
  std::string_view operation;
  std::string_view stage;
  std::string target_path;
  std::string temp_path;
  std::uint64_t requested_bytes = 0;
  std::uint64_t written_bytes = 0;
  std::int64_t file_offset = 0;
  int ferror_value = 0;
  int error_number = 0;
  unsigned os_error = 0;
};

// "HosonWriter I/O failure: operation=... stage=... requested_bytes=... written_bytes=...
// file_offset=... ferror=... errno=N (text) os_error=N (text) target=... temp=... volume_..."
std::string format_hoson_io_failure(const HosonIoFailure& failure);
// Logs the text at ERROR and throws it as std::runtime_error.
[[noreturn]] void raise_hoson_io_failure(const HosonIoFailure& failure);

// One write of `size` bytes at the file's current position; a short write raises the I/O
// failure "write" with `stage`. No file or no data: runtime error
// "write_dropmaps: invalid write for <stage>".
void write_print_file_bytes(std::FILE* file, const void* bytes, std::size_t size,
                            std::string_view stage, const std::string& target_path,
                            const std::string& temp_path);

// Asks the kernel to start writing the `size` bytes written at `offset` to disk now, without
// waiting, so the flush to disk when the file is finished waits only for the last strips. A hint:
// it reports nothing, and that final flush still reports every write error.
void start_print_file_writeback(std::FILE* file, std::int64_t offset, std::size_t size);

// Named apart from the import cache's VolumeSpace (input/import/import_cache.h): one program
// holds both.
struct PrintFileVolumeSpace {
  bool ok = false;
  int error_number = 0;
  std::uint64_t available = 0;  // bytes available to the caller
  std::uint64_t free = 0;
  std::uint64_t capacity = 0;
};
// Free space of the folder holding `path` (the current folder when it has none).
PrintFileVolumeSpace query_volume_space_for(const std::string& path);

// The C-locale text of an errno value (never the user's language).
std::string errno_text(int error_number);

}  // namespace ryn
