#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ryn {

// Kind of a failure; names from file_op_error_name appear in logs.
enum class FileOpError : std::int32_t {
  none = 0,
  invalid_path = 1,
  parent_create_failed = 2,
  temp_create_failed = 3,
  write_failed = 4,
  flush_failed = 5,
  close_failed = 6,
  replace_failed = 7,
  already_exists = 8,
  permission_denied = 9,
  disk_full = 10,
  busy = 11,
  exception = 12,
  unknown = 13,
};

// "unknown" for 13 and for any value outside the table.
const char* file_op_error_name(FileOpError error);

struct FileOpResult {
  bool ok = false;
  FileOpError error = FileOpError::none;
  std::uint32_t system_error = 0;  // errno of the failing call; 0 when ok or no call failed
  std::string message;             // empty when ok
  std::string path;                // the target (UTF-8)
  std::string temp_path;           // temporary file involved in a failure; empty otherwise
};

struct FileWriteOptions {
  bool create_parent_directories = false;  // create the target's folder chain first
  bool flush_parent_directory = false;     // fsync the target's folder after publishing
  // A target that is a symbolic link: followed, the file it points to is replaced in its own
  // folder and the link stays (the operator's settings, which may be links into a synced folder,
  // and files the operator chose to write). Not followed, the new file takes the link's place and
  // nothing the link points to is ever written (the program's own stores, which a link could
  // otherwise lead to overwrite any file of the user's).
  bool follow_symbolic_link = false;
};

// Writes bytes to a unique temporary file beside the target (fsync, close), then renames it over
// the target. Readers see the old or the new complete file, never a partial one. A target that
// is a symbolic link is replaced, or written through with follow_symbolic_link.
FileOpResult atomic_write_file(const std::string& target, std::string_view bytes,
                               const FileWriteOptions& options = {});

// Like atomic_write_file, but never replaces an existing target, even when several processes
// race for the same name: the loser gets FileOpError::already_exists and the target is untouched.
FileOpResult publish_new_file(const std::string& target, std::string_view bytes,
                              const FileWriteOptions& options = {});

// The publishing step alone for callers that wrote (and synced) their own temporary file in the
// target's folder. On failure the temporary file is left in place for the caller to remove.
FileOpResult replace_file_atomically(const std::string& temp_path, const std::string& target,
                                     const FileWriteOptions& options = {});

// The no-replace publishing step alone, for a caller's own temporary file in the target's folder:
// renameat2(RENAME_NOREPLACE), else link + unlink. An existing target gives already_exists and
// stays untouched; on any failure the temporary file is left for the caller to remove. Of the
// options only flush_parent_directory applies (after a publish).
FileOpResult publish_temp_file_no_replace(const std::string& temp_path, const std::string& target,
                                          const FileWriteOptions& options = {});

// Replaces `target` by a file of its own that holds the bytes of the open regular file `source`
// (read from its start) and its permission bits: written as atomic_write_file writes its
// temporary, then renamed over the name. A file of several names (hard links) so leaves the
// others as they were, and the name holds a copy that may be written in place. Logs nothing: the
// log file's own open uses it.
FileOpResult replace_with_copy(const std::string& target, int source);

// Creates the target itself (O_EXCL|O_NOFOLLOW) and writes the bytes into it; a failure removes
// the partial file. An existing target fails with temp_create_failed.
FileOpResult write_exclusive_file(const std::string& target, const void* data, std::size_t count,
                                  const FileWriteOptions& options = {});

// Streaming exclusive creation (ZIP extraction): create-new, write, flush, close, keep.
// Destroying an object that created its file and was not kept removes the file.
struct ExclusiveFile {
  std::string path;
  int fd = -1;
  bool creation_attempted = false;
  bool owns_file = false;
};

void destroy_exclusive_file(ExclusiveFile* file);

struct ExclusiveFileDeleter {
  void operator()(ExclusiveFile* file) const { destroy_exclusive_file(file); }
};
using ExclusiveFilePtr = std::unique_ptr<ExclusiveFile, ExclusiveFileDeleter>;

enum class ExclusiveCreateStatus : std::int32_t { created = 0, exists = 1, failed = 2 };

ExclusiveFilePtr make_exclusive_file(std::string path);
ExclusiveCreateStatus exclusive_file_create(ExclusiveFile* file, std::string* error);
bool exclusive_file_write(ExclusiveFile* file, const void* data, std::size_t count, std::string* error);
bool exclusive_file_flush(ExclusiveFile* file, std::string* error);
bool exclusive_file_close(ExclusiveFile* file, std::string* error);
void exclusive_file_keep(ExclusiveFile* file);

// Copies everything readable from `in` to `out` (both open descriptors, left open): 0, or the
// errno value of the read or write that failed (EIO when a write makes no progress).
int copy_descriptor_bytes(int in, int out);

// True when a process with this id runs on this machine (kill(pid, 0), EPERM counting as there),
// unless /proc shows each of its threads a zombie or ending: one that ended and is not reaped yet,
// or one killed while its last threads still tear it down, runs no more. A reused id makes an ended
// writer look alive, which only delays the clean-up.
bool process_is_alive(long pid);
// Whether a thread still runs, by its line of /proc/<pid>/task/<tid>/stat: false for a zombie
// ('Z'), a dead thread ('X') and one that is ending (the kernel's PF_EXITING, 0x4, in its flags,
// the ninth field: set from the start of its exit, while it still tears its memory down, well
// before it turns zombie); true for a line it cannot read (nothing is taken from a thread that may
// still run).
bool thread_stat_line_runs(std::string_view stat_line);

// Writers name their temporary files after their process id, so a temporary whose writer was
// killed stays behind. This removes the entries of `folder` for which `owner_of` gives a process
// id (> 0) that is no longer alive, and never one of a live process; returns how many went.
std::size_t remove_orphaned_temp_files(const std::string& folder,
                                       const std::function<long(std::string_view name)>& owner_of);
// The same for the temporaries that atomic_write_file and publish_new_file make for `target`
// (<name>.tmp.<pid>.<ticks>.<counter>.<sequence>.<attempt>); both call it before they write.
std::size_t remove_orphaned_atomic_temp_files(const std::string& target);
// The same for every such temporary directly in `folder`, whatever file it was written for (the
// start-up sweep of the folders that hold the program's stored files).
std::size_t remove_orphaned_atomic_temp_files_in(const std::string& folder);

// Test seam: called with each temporary file of atomic_write_file and publish_new_file right after
// it is created, before anything is written into it. An empty function removes the hook.
void set_atomic_write_temp_hook(std::function<void(const std::string& temp_path)> hook);

}  // namespace ryn
