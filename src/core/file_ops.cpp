/*
 * Saves files on Linux by writing a temporary in the target's folder, syncing it and then renaming
 * it over the target or publishing it only if the name is free, so the target name never shows a
 * half-written file on those routes. Exclusive writes instead go straight to a final name that
 * must not exist yet, and a failed one is unlinked. Temporaries carry the writer's process id in
 * their name, which lets a later save delete those whose process has ended. Errno values are
 * sorted into FileOpError kinds, and guards unlink temporaries until the rename has succeeded.
 * Replaces are serialised by one lock, while a sequence counter and an optional hook are the other
 * state shared between threads.
 */
#include "core/file_ops.h"

#include "core/logger.h"
#include "core/platform_paths.h"

#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace ryn {
namespace {

namespace fs = std::filesystem;

// Every replace in the process runs under this lock, retries included, so two threads
// publishing the same target never interleave their renames.
std::mutex& replace_mutex() {
  static std::mutex m;
  return m;
}

// Shared by all threads, so two tokens made in the same clock tick still differ. Relaxed ordering
// is enough because only the uniqueness of the number counts, not its order against other memory.
std::atomic<std::uint64_t> g_temp_sequence{0};

// Guards the hook slot returned by temp_hook(). Both live in function-local statics, so they are
// built on first use and do not depend on the initialisation order of other globals.
std::mutex& temp_hook_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& temp_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Copies the hook under the lock and calls it after the lock is released. A hook that itself calls
// set_atomic_write_temp_hook would otherwise deadlock on the non-recursive mutex, and a slow hook
// would block other writers.
void run_temp_created_hook(const std::string& temp) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(temp_hook_mutex());
    hook = temp_hook();
  }
  if (hook) hook(temp);
}

// Twenty digits is the length of the largest unsigned 64-bit value, 18446744073709551615, so every
// counter in a token fits. Empty text is refused, which rejects names with two dots in a row.
bool all_digits(std::string_view text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The process id of "<name>.tmp.P.T.C.S.A" (the atomic writer's temporary of `name`); 0 otherwise.
long atomic_temp_owner(std::string_view entry, std::string_view name) {
  const std::string_view marker = ".tmp.";
  // The length test comes first and demands at least one character after the marker, so the substr
  // calls stay in range and a bare "a.txt.tmp." is no match.
  if (entry.size() <= name.size() + marker.size() || entry.substr(0, name.size()) != name ||
      entry.substr(name.size(), marker.size()) != marker) {
    return 0;
  }
  std::string_view rest = entry.substr(name.size() + marker.size());
  long pid = 0;
  // For the name "a.txt", the entry "a.txt.tmp.4120.88.99.0.3" yields 4120. The first four fields
  // must end in a dot, and the last one takes all that is left, so a sixth field puts a dot into
  // it and fails the digit test. A strict match matters because a nonzero result can lead to the
  // entry being deleted.
  for (int field = 0; field < 5; ++field) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = field < 4 ? rest.substr(0, dot) : rest;
    if ((field < 4 && dot == std::string_view::npos) || !all_digits(part)) return 0;
    if (field == 0) {
      // Nine digits keep std::stol within range and the value below INT_MAX, so the conversion
      // cannot throw.
      if (part.size() > 9) return 0;
      pid = std::stol(std::string(part));
    }
    if (field < 4) rest.remove_prefix(dot + 1);
  }
  return pid;
}

// A result about the file behind a link reports the path the caller asked for.
FileOpResult named_for(FileOpResult result, const std::string& target) {
  // Callers working on a resolved link use this before returning a failure; only path changes, and
  // temp_path and the message still describe the real file.
  result.path = target;
  return result;
}

// The file a save should replace: a symbolic link is followed (relative links from their own
// folder) so the save lands in the file it points to and the link stays a link.
std::string resolve_link_target(const std::string& target) {
  std::string path = target;
  // The limit of 40 steps ends a loop of links; the path reached by then is returned and the later
  // file operations decide what happens. A link to a missing file resolves to that missing path,
  // so a save creates it there. For example "/a/conf" pointing to "../b/conf" becomes
  // "/a/../b/conf", which is left unnormalised.
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    // readlink cuts a long link off without an error and adds no terminator. A completely filled
    // buffer may therefore hold a truncated path, so the link itself is returned instead.
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return path;
    link.resize(static_cast<std::size_t>(n));
    const fs::path next(link);
    path = next.is_absolute() ? link : (fs::path(path).parent_path() / next).string();
  }
  return path;
}

// Largest count handed to one write(2); Linux transfers at most about 2 GiB per call anyway.
constexpr std::size_t kMaxWriteChunk = 0x7ffff000;

// Picks the kind a caller can act on, and falls back to own_kind, the step that failed, for other
// codes. With own_kind flush_failed, ENOSPC gives disk_full while EIO gives flush_failed. EEXIST
// is not in the list, so callers that need already_exists test for it before coming here.
FileOpError file_op_error_from_errno(int code, FileOpError own_kind) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
      return FileOpError::invalid_path;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileOpError::permission_denied;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return FileOpError::busy;
    case ENOSPC:
    case EDQUOT:
      return FileOpError::disk_full;
    default:
      return own_kind;
  }
}

// On success kind, message and code are ignored, so an ok result always has error none and
// system_error 0. A failure without an errno, such as a short write, passes code 0.
FileOpResult make_file_op_result(bool ok, FileOpError kind, std::string message, const std::string& target,
                                 const std::string& temp, std::uint32_t code) {
  FileOpResult r;
  r.ok = ok;
  if (ok) {
    r.error = FileOpError::none;
    r.system_error = 0;
  } else {
    r.error = kind;
    r.system_error = code;
    r.message = std::move(message);
  }
  r.path = target;
  r.temp_path = temp;
  return r;
}

// Takes the errno by value: callers whose cleanup runs first must save it before that cleanup,
// since close and similar calls may overwrite it.
FileOpResult fail_errno(int code, FileOpError own_kind, const std::string& prefix, const std::string& target,
                        const std::string& temp) {
  return make_file_op_result(false, file_op_error_from_errno(code, own_kind), prefix + system_error_text(code),
                             target, temp, static_cast<std::uint32_t>(code));
}

void log_file_op_failure(const char* operation, const char* what) {
  Logger::instance().log(LogCategory::diagnostics, LogLevel::WARN, "FileOps ", operation, " failed: ", what);
}

// Removes a temporary or partial file unless disarmed.
class TempFileGuard {
 public:
  // Create the guard only after this process has created the file, because the destructor unlinks
  // the path on each return or exception.
  explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (armed_ && !path_.empty()) ::unlink(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  // Call this once the file has its final name or is complete. After a rename the temporary's name
  // is free again and no longer belongs to this write.
  void disarm() { armed_ = false; }

 private:
  std::string path_;
  bool armed_ = true;
};

// Builds the first four number fields of a temporary's name: process id, steady-clock
// milliseconds, raw monotonic nanoseconds and sequence number, such as "4120.88000.88000123456.7".
// The attempt number is added by create_unique_temp_file. atomic_temp_owner parses this layout, so
// a change to the field count, order or separator must be made in both places.
std::string make_temp_file_token() {
  const auto since_boot = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  const unsigned long long perf = static_cast<unsigned long long>(ts.tv_sec) * 1000000000ULL +
                                  static_cast<unsigned long long>(ts.tv_nsec);
  const std::uint64_t seq = g_temp_sequence.fetch_add(1, std::memory_order_relaxed);
  return std::to_string(::getpid()) + "." + std::to_string(since_boot) + "." + std::to_string(perf) + "." +
         std::to_string(seq);
}

// Parent folder creation shared by the three writes that create files.
bool create_parent_folder(const std::string& target, const FileWriteOptions& options, FileOpResult& failure) {
  // Returns true when there is nothing to create, either because the option is off or because the
  // target is a bare file name. failure is written only when the result is false.
  if (!options.create_parent_directories) return true;
  const fs::path parent = fs::path(target).parent_path();
  if (parent.empty()) return true;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (!ec) return true;
  // Only causes the caller can tell apart get their own kind; the rest, for instance a plain file
  // in the place of a folder, stay parent_create_failed.
  FileOpError kind = FileOpError::parent_create_failed;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    kind = FileOpError::permission_denied;
  } else if (ec == std::errc::no_space_on_device) {
    kind = FileOpError::disk_full;
  } else if (ec == std::errc::device_or_resource_busy) {
    kind = FileOpError::busy;
  }
  failure = make_file_op_result(false, kind, "Cannot create parent directory: " + system_error_text(ec.value()),
                                target, "", static_cast<std::uint32_t>(ec.value()));
  return false;
}

// fd is -1 when no file could be created. The struct does not close or unlink anything itself, so
// the receiver takes over both duties.
struct UniqueTempFile {
  std::string path;
  int fd = -1;
};

// The temporary sits beside the target because rename cannot cross file systems. A taken name is
// retried with a fresh token, up to 128 times, while any other errno ends the loop at once since a
// new name would not cure it. If all tries collide, the result is temp_create_failed with EEXIST.
UniqueTempFile create_unique_temp_file(const std::string& target, FileOpResult* failure) {
  const fs::path target_path(target);
  const fs::path folder = target_path.parent_path();
  const std::string name = target_path.filename().string();
  int code = 0;
  for (int attempt = 0; attempt < 128; ++attempt) {
    const std::string candidate_name = name + ".tmp." + make_temp_file_token() + "." + std::to_string(attempt);
    const std::string candidate = folder.empty() ? candidate_name : (folder / candidate_name).string();
    // O_EXCL with O_NOFOLLOW guarantees a new file, never an existing one or the far end of a
    // link. Mode 0666 is reduced by the umask, as for an ordinary new file.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // The hook sees the file while it is still empty and open, before its mode or content is
      // set.
      run_temp_created_hook(candidate);
      return {candidate, fd};
    }
    code = errno;
    if (code != EEXIST) break;
  }
  if (failure != nullptr) {
    *failure = fail_errno(code, FileOpError::temp_create_failed, "Cannot create unique temp file for atomic write: ",
                          target, "");
  }
  return {};
}

FileOpResult close_temp_file(int& fd, const std::string& target, const std::string& temp) {
  const int f = fd;
  // Cleared before the close so that the caller cannot close the number a second time, when
  // another thread may already have been given it.
  fd = -1;
  // Linux releases the descriptor even if close reports EINTR, so that case counts as closed and
  // must not be retried.
  if (::close(f) != 0 && errno != EINTR) {
    return fail_errno(errno, FileOpError::close_failed, "Cannot close temp file for atomic write: ", target, temp);
  }
  return make_file_op_result(true, FileOpError::none, "", target, temp, 0);
}

// Writes all bytes, fsyncs and closes. The descriptor is closed on every path.
FileOpResult write_temp_file(int& fd, const std::string& target, const std::string& temp, const void* data,
                             std::size_t count) {
  const auto* p = static_cast<const char*>(data);
  // write may take fewer bytes than offered, so the loop advances by what was accepted. A payload
  // of 3221225472 bytes is offered as at most 2147479552 first, leaving 1073745920 if all of that
  // was taken. An empty payload skips the loop but is still synced and closed.
  std::size_t left = count;
  while (left > 0) {
    const std::size_t chunk = left < kMaxWriteChunk ? left : kMaxWriteChunk;
    const ssize_t n = ::write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because the close that follows may change errno.
      const int code = errno;
      ::close(fd);
      fd = -1;
      return fail_errno(code, FileOpError::write_failed, "Cannot write temp file for atomic write: ", target, temp);
    }
    // No progress without an error would make the loop spin forever, so it ends as a failure with
    // no system code.
    if (n == 0) {
      ::close(fd);
      fd = -1;
      return make_file_op_result(false, FileOpError::write_failed, "Short write to temp file for atomic write.",
                                 target, temp, 0);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a power loss could leave the target's
  // name pointing at an empty or partial file.
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    fd = -1;
    return fail_errno(code, FileOpError::flush_failed, "Cannot commit temp file for atomic write: ", target, temp);
  }
  return close_temp_file(fd, target, temp);
}

// Syncing the folder makes the new directory entry itself durable. This is best effort: the file
// is already in place, so a failed open or fsync is not reported to the caller. A bare file name
// has an empty parent and means the current folder.
void flush_parent_directory(const std::string& target) {
  try {
    fs::path parent = fs::path(target).parent_path();
    if (parent.empty()) parent = ".";
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  } catch (...) {
    Logger::instance().log(LogCategory::diagnostics, LogLevel::DEBUG, "FileOps parent directory flush skipped");
  }
}

// The same three codes that file_op_error_from_errno reports as busy, so a caller sees busy from a
// replace only after the retries are used up.
bool is_retryable_replace_errno(int code) { return code == EBUSY || code == ETXTBSY || code == EAGAIN; }

// Leaves temp in place on failure and names it in the result; the caller decides whether to remove
// it. On success temp_path is empty because that name no longer exists.
FileOpResult replace_file_atomically_impl(const std::string& temp, const std::string& target,
                                          const FileWriteOptions& options) {
  std::lock_guard<std::mutex> lock(replace_mutex());
  int failures = 0;
  for (;;) {
    if (::rename(temp.c_str(), target.c_str()) == 0) break;
    const int code = errno;
    // Allows 40 waits of 50 ms, about two seconds and at most 41 rename calls. The lock is held
    // during the waits, so other replaces in this process wait too, whatever their target.
    if (is_retryable_replace_errno(code) && failures < 40) {
      ++failures;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    return fail_errno(code, FileOpError::replace_failed, "Cannot atomically replace file: ", target, temp);
  }
  if (options.flush_parent_directory) flush_parent_directory(target);
  return make_file_op_result(true, FileOpError::none, "", target, "", 0);
}

// Moves temp to target only when target does not exist. renameat2(RENAME_NOREPLACE) is atomic;
// file systems without it get link(2), which also fails with EEXIST rather than replacing.
int publish_no_replace(const std::string& temp, const std::string& target) {
  // Returns 0 or an errno value instead of a FileOpResult, so callers can single out EEXIST. The
  // three codes tested next mean the call or flag is not supported; any other code is the final
  // answer.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int code = errno;
  if (code != EINVAL && code != ENOSYS && code != ENOTSUP) return code;
  // Between link and unlink the same file has both names, so the target appears complete at once
  // and temp is dropped afterwards.
  if (::link(temp.c_str(), target.c_str()) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
}

// Keeps the permission bits of a file being replaced, as an in-place save would; a link being
// replaced gives none (the bits of what it points to are not the store's).
void copy_existing_mode(int fd, const std::string& target) {
  // If the target does not exist, the file keeps the mode it was created with. fchmod is not
  // subject to the umask, so the old bits carry over exactly, and a failure here does not stop the
  // save.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
}

// Runs an operation and turns exceptions, such as a failed allocation or a path conversion error,
// into a failed result. Objects inside body are destroyed during unwinding, so a TempFileGuard
// there has already unlinked its file when the result is built. The log gets only a fixed text;
// the exception's own message goes into the result.
template <class Body>
FileOpResult guarded(const char* operation, const char* unknown_message, const std::string& target, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    log_file_op_failure(operation, "std::exception");
    return make_file_op_result(false, FileOpError::exception, e.what(), target, "", 0);
  } catch (...) {
    log_file_op_failure(operation, "non-standard exception");
    return make_file_op_result(false, FileOpError::unknown, unknown_message, target, "", 0);
  }
}

}  // namespace

// The strings are literals and stay valid for the life of the process. FileOpError::unknown and
// values outside the enum share the default.
const char* file_op_error_name(FileOpError error) {
  switch (error) {
    case FileOpError::none: return "none";
    case FileOpError::invalid_path: return "invalid_path";
    case FileOpError::parent_create_failed: return "parent_create_failed";
    case FileOpError::temp_create_failed: return "temp_create_failed";
    case FileOpError::write_failed: return "write_failed";
    case FileOpError::flush_failed: return "flush_failed";
    case FileOpError::close_failed: return "close_failed";
    case FileOpError::replace_failed: return "replace_failed";
    case FileOpError::already_exists: return "already_exists";
    case FileOpError::permission_denied: return "permission_denied";
    case FileOpError::disk_full: return "disk_full";
    case FileOpError::busy: return "busy";
    case FileOpError::exception: return "exception";
    default: return "unknown";
  }
}

// For callers that wrote their own temporary. It stays on disk if the replace fails, and it must
// be on the target's file system or rename fails with EXDEV.
FileOpResult replace_file_atomically(const std::string& temp_path, const std::string& target,
                                     const FileWriteOptions& options) {
  return guarded("atomic replace", "Unknown atomic replace error.", target,
                 [&] { return replace_file_atomically_impl(temp_path, target, options); });
}

FileOpResult atomic_write_file(const std::string& target, std::string_view bytes, const FileWriteOptions& options) {
  return guarded("atomic write", "Unknown atomic write error.", target, [&] {
    FileOpResult failure;
    if (!create_parent_folder(target, options, failure)) return failure;
    // From here on the work uses the resolved file, so the temporary lands in the folder of the
    // real file and the rename replaces that, not the link. With the option off, a link at target
    // is itself replaced by a regular file.
    const std::string file = options.follow_symbolic_link ? resolve_link_target(target) : target;
    // Runs before the new temporary is made. Those of other threads in this process survive
    // because their process id is alive.
    remove_orphaned_atomic_temp_files(file);
    UniqueTempFile temp = create_unique_temp_file(file, &failure);
    if (temp.fd < 0) return named_for(std::move(failure), target);
    TempFileGuard guard(temp.path);
    // Set before the rename, so the target never appears under the new content with different
    // permission bits.
    copy_existing_mode(temp.fd, file);
    FileOpResult written = write_temp_file(temp.fd, file, temp.path, bytes.data(), bytes.size());
    if (!written.ok) return named_for(std::move(written), target);
    FileOpResult replaced = replace_file_atomically_impl(temp.path, file, options);
    if (!replaced.ok) return named_for(std::move(replaced), target);
    // Reached only after the rename; every earlier return leaves the guard armed and removes the
    // temporary.
    guard.disarm();
    return make_file_op_result(true, FileOpError::none, "", target, "", 0);
  });
}

// Like atomic_write_file, but an existing target makes it fail with already_exists and stays
// untouched. The kernel makes that decision at publish time, so there is no gap between a check
// and the move. Links are not followed, no mode is copied, and the replace lock is not needed
// because nothing is replaced.
FileOpResult publish_new_file(const std::string& target, std::string_view bytes, const FileWriteOptions& options) {
  return guarded("atomic publish-if-absent", "Unknown atomic publish-if-absent error.", target, [&] {
    FileOpResult failure;
    if (!create_parent_folder(target, options, failure)) return failure;
    remove_orphaned_atomic_temp_files(target);
    UniqueTempFile temp = create_unique_temp_file(target, &failure);
    if (temp.fd < 0) return failure;
    TempFileGuard guard(temp.path);
    FileOpResult written = write_temp_file(temp.fd, target, temp.path, bytes.data(), bytes.size());
    if (!written.ok) return written;
    const int code = publish_no_replace(temp.path, target);
    if (code != 0) {
      const FileOpError kind =
          code == EEXIST ? FileOpError::already_exists : file_op_error_from_errno(code, FileOpError::replace_failed);
      return make_file_op_result(false, kind, "Cannot atomically publish new file: " + system_error_text(code), target,
                                 temp.path, static_cast<std::uint32_t>(code));
    }
    guard.disarm();
    if (options.flush_parent_directory) flush_parent_directory(target);
    return make_file_op_result(true, FileOpError::none, "", target, "", 0);
  });
}

// The publish step alone, for a temporary the caller has already written and synced. No guard is
// used: on failure the file at temp_path remains the caller's to remove.
FileOpResult publish_temp_file_no_replace(const std::string& temp_path, const std::string& target,
                                          const FileWriteOptions& options) {
  const int code = publish_no_replace(temp_path, target);
  if (code == 0) {
    if (options.flush_parent_directory) flush_parent_directory(target);
    return make_file_op_result(true, FileOpError::none, "", target, "", 0);
  }
  const FileOpError kind =
      code == EEXIST ? FileOpError::already_exists : file_op_error_from_errno(code, FileOpError::replace_failed);
  return make_file_op_result(false, kind, "Cannot atomically publish new file: " + system_error_text(code), target,
                             temp_path, static_cast<std::uint32_t>(code));
}

// Copies an open descriptor's content and permission bits over target. Source may be the very file
// target names, since the copy is a separate file and the rename leaves open descriptors valid.
// Source stays open, but its offset is moved. Unlike atomic_write_file, this neither creates
// parent folders nor follows a link at target.
FileOpResult replace_with_copy(const std::string& target, int source) {
  try {
    struct stat st {};
    if (::fstat(source, &st) != 0) {
      return fail_errno(errno, FileOpError::invalid_path, "Cannot inspect the file to copy: ", target, "");
    }
    FileOpResult failure;
    UniqueTempFile temp = create_unique_temp_file(target, &failure);
    if (temp.fd < 0) return failure;
    TempFileGuard guard(temp.path);
    (void)::fchmod(temp.fd, st.st_mode & 07777);
    // Starts from the beginning whatever offset the caller left. From here the first error is kept
    // in code.
    int code = ::lseek(source, 0, SEEK_SET) == 0 ? copy_descriptor_bytes(source, temp.fd) : errno;
    if (code == 0 && ::fsync(temp.fd) != 0) code = errno;
    // close is on the left of the test so that it runs even after an earlier error, and its own
    // error counts only if there was none.
    if (::close(temp.fd) != 0 && code == 0) code = errno;
    if (code != 0) return fail_errno(code, FileOpError::write_failed, "Cannot copy the file: ", target, temp.path);
    FileWriteOptions options;
    options.flush_parent_directory = true;
    FileOpResult replaced = replace_file_atomically_impl(temp.path, target, options);
    if (!replaced.ok) return replaced;
    guard.disarm();
    return replaced;
  } catch (...) {
    return make_file_op_result(false, FileOpError::exception, "Cannot copy the file.", target, "", 0);
  }
}

// Writes directly under the final name, so other processes can see the file while it is still
// growing. Null data is accepted only with a count of 0, which creates an empty file. An existing
// target fails with kind temp_create_failed and EEXIST in system_error.
FileOpResult write_exclusive_file(const std::string& target, const void* data, std::size_t count,
                                  const FileWriteOptions& options) {
  return guarded("exclusive write", "Unknown exclusive write error.", target, [&] {
    if (count != 0 && data == nullptr) {
      return make_file_op_result(false, FileOpError::invalid_path, "Exclusive output payload is null.", target, "", 0);
    }
    FileOpResult failure;
    if (!create_parent_folder(target, options, failure)) return failure;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      return fail_errno(errno, FileOpError::temp_create_failed, "Cannot create exclusive output file: ", target, "");
    }
    // Armed only after the open has succeeded, so a file that was there before is never unlinked.
    TempFileGuard guard(target);
    FileOpResult written = write_temp_file(fd, target, target, data, count);
    if (!written.ok) return written;
    guard.disarm();
    if (options.flush_parent_directory) flush_parent_directory(target);
    return make_file_op_result(true, FileOpError::none, "", target, "", 0);
  });
}

// Only stores the path; nothing happens on disk until exclusive_file_create.
ExclusiveFilePtr make_exclusive_file(std::string path) {
  ExclusiveFilePtr file(new ExclusiveFile);
  file->path = std::move(path);
  return file;
}

// Allows one attempt for each object. exists is a normal answer that leaves error empty and
// owns_file unset, so destroying the object does not delete the other party's file. On created,
// the object owns the file until exclusive_file_keep is called.
ExclusiveCreateStatus exclusive_file_create(ExclusiveFile* file, std::string* error) {
  if (error != nullptr) error->clear();
  if (file == nullptr) {
    if (error != nullptr) *error = "exclusive file state is unavailable";
    return ExclusiveCreateStatus::failed;
  }
  if (file->creation_attempted) {
    if (error != nullptr) *error = "exclusive file creation was already attempted";
    return ExclusiveCreateStatus::failed;
  }
  // Set before the open, so a failed attempt also uses up the object and a retry needs a new one.
  file->creation_attempted = true;
  const int fd = ::open(file->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int code = errno;
    if (code == EEXIST) return ExclusiveCreateStatus::exists;
    if (error != nullptr) *error = system_error_text(code);
    return ExclusiveCreateStatus::failed;
  }
  file->fd = fd;
  file->owns_file = true;
  return ExclusiveCreateStatus::created;
}

// Continues at the descriptor's current offset, so repeated calls append one after another. On
// failure the descriptor stays open and bytes already written remain; the caller must drop the
// object to discard them. A count of 0 succeeds on an open file.
bool exclusive_file_write(ExclusiveFile* file, const void* data, std::size_t count, std::string* error) {
  if (error != nullptr) error->clear();
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  if (file == nullptr) return fail("exclusive file state is unavailable");
  if (count != 0 && data == nullptr) return fail("exclusive file write buffer is null");
  if (file->fd < 0) return fail("exclusive file is not open");
  const auto* p = static_cast<const char*>(data);
  std::size_t left = count;
  while (left > 0) {
    const std::size_t chunk = left < kMaxWriteChunk ? left : kMaxWriteChunk;
    const ssize_t n = ::write(file->fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) return fail("exclusive file write made no progress");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies from the current offset of in to that of out until end of file, returning 0 or an errno
// value. It closes and syncs neither descriptor.
int copy_descriptor_bytes(int in, int out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    // Handles short writes: if 65536 bytes were read and write takes 40000, the next call offers
    // the remaining 25536 from offset 40000. A write of 0 bytes sets no errno, so EIO stands in
    // for it.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (w == 0) return EIO;
      done += w;
    }
  }
}

// Syncs the file's content, not the entry in its folder. Call it before exclusive_file_close,
// because a closed file is an error here.
bool exclusive_file_flush(ExclusiveFile* file, std::string* error) {
  if (error != nullptr) error->clear();
  if (file == nullptr) {
    if (error != nullptr) *error = "exclusive file state is unavailable";
    return false;
  }
  if (file->fd < 0) {
    if (error != nullptr) *error = "exclusive file is not open";
    return false;
  }
  if (::fsync(file->fd) != 0) {
    if (error != nullptr) *error = system_error_text(errno);
    return false;
  }
  return true;
}

// A null or already closed file counts as success, so repeated calls do no harm. Ownership is
// unchanged: a closed file is still deleted on destruction unless it is kept.
bool exclusive_file_close(ExclusiveFile* file, std::string* error) {
  if (error != nullptr) error->clear();
  if (file == nullptr || file->fd < 0) return true;
  const int fd = file->fd;
  file->fd = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    if (error != nullptr) *error = system_error_text(errno);
    return false;
  }
  return true;
}

// Call this last, after write, flush and close have succeeded. It turns the file from provisional
// into permanent.
void exclusive_file_keep(ExclusiveFile* file) {
  if (file != nullptr) file->owns_file = false;
}

// Closes the descriptor if it is still open and unlinks the file unless it was kept, so abandoning
// an object halfway leaves no partial output.
void destroy_exclusive_file(ExclusiveFile* file) {
  if (file == nullptr) return;
  if (file->fd >= 0) ::close(file->fd);
  if (file->owns_file && !file->path.empty()) ::unlink(file->path.c_str());
  delete file;
}

namespace {

// The kernel's PF_EXITING in the flags of /proc/<pid>/task/<tid>/stat: the thread is ending.
constexpr unsigned long kThreadExiting = 0x4;

// False when every thread of the process is a zombie or ending: a process killed with SIGKILL
// while its last threads still tear down its memory, or one that ended and is not reaped yet.
// True when /proc cannot tell (nothing is taken from a process that may still run).
bool some_thread_runs(long pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  // ENOENT means the process has gone, while other failures such as too many open files prove
  // nothing and count as running.
  if (folder == nullptr) return errno != ENOENT;
  bool runs = false;
  bool seen = false;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    // The state and flags stand near the start of the line, well within 512 bytes, so a cut-off
    // tail does no harm.
    std::string line(512, '\0');
    const int fd = ::open((tasks + "/" + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // a thread that ended meanwhile
    const ssize_t got = ::read(fd, line.data(), line.size());
    ::close(fd);
    if (got <= 0) continue;
    line.resize(static_cast<std::size_t>(got));
    seen = true;
    if (thread_stat_line_runs(line)) {
      runs = true;
      break;
    }
  }
  ::closedir(folder);
  // If no thread's line could be read, seen is false and the process counts as running.
  return runs || !seen;
}

}  // namespace

// Returns true for anything it cannot parse, because a false answer may lead to files being
// deleted. In "4121 (a) b) S 1 4121 4121 0 -1 4194304" the last ')' ends the name and the state is
// S. The size check also keeps front() off an empty view.
bool thread_stat_line_runs(std::string_view stat_line) {
  const std::size_t name_end = stat_line.rfind(')');  // the name may hold blanks and ')'
  if (name_end == std::string_view::npos || name_end + 2 >= stat_line.size()) return true;
  std::string_view rest = stat_line.substr(name_end + 2);
  const char state = rest.front();
  if (state == 'Z' || state == 'X' || state == 'x') return false;
  // Fields after the state: ppid, pgrp, session, tty_nr, tpgid, flags.
  for (int field = 0; field < 6; ++field) {
    // The first pass drops the state and the next five drop ppid to tpgid, leaving rest at the
    // flags. 4194304 has bit 0x4 clear, so the thread runs; 4194308 has it set, so the thread is
    // ending.
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return true;
    rest.remove_prefix(blank + 1);
  }
  unsigned long flags = 0;
  const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), flags);
  return parsed.ec != std::errc() || (flags & kThreadExiting) == 0;
}

bool process_is_alive(long pid) {
  // kill treats 0 and negative ids as process groups, so they must not reach it, and a larger
  // value would not survive the cast to pid_t.
  if (pid <= 0 || pid > INT_MAX) return false;
  // Signal 0 only checks for existence. It also succeeds for a zombie, hence the look at the
  // threads afterwards. An id that a new process has taken over counts as alive, so the old file
  // simply stays.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;  // EPERM: someone else's
  return some_thread_runs(pid);
}

// owner_of returns the writer's process id for a temporary and 0 for other entries, which are left
// alone. Returns the number of files actually removed; a folder that cannot be opened gives 0.
std::size_t remove_orphaned_temp_files(const std::string& folder,
                                       const std::function<long(std::string_view)>& owner_of) {
  const std::string dir = folder.empty() ? std::string(".") : folder;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  // Names are copied and deleted only after the listing ends, since readdir may reuse its entry
  // and the folder should not change while it is being read.
  std::vector<std::string> orphans;
  while (const dirent* e = ::readdir(d)) {
    const long pid = owner_of(e->d_name);
    if (pid > 0 && !process_is_alive(pid)) orphans.emplace_back(e->d_name);
  }
  std::size_t removed = 0;
  // This descriptor belongs to d, so closedir must come after the last unlinkat. Working relative
  // to it keeps the deletions in the folder that was listed, even if its path is renamed
  // meanwhile.
  const int dfd = ::dirfd(d);
  for (const std::string& name : orphans) {
    struct stat st {};
    // Only files: never a folder, and a link is removed as a link, never followed.
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    if (::unlinkat(dfd, name.c_str(), 0) == 0) {
      ++removed;
      Logger::instance().log(LogCategory::diagnostics, LogLevel::INFO,
                             "FileOps removed the temporary file of an ended writer: ", dir, "/", name);
    }
  }
  ::closedir(d);
  return removed;
}

// Removes leftovers of this one target only, as the entry must begin with its exact file name.
// Exceptions become 0 so that a failed cleanup does not stop the save that called it.
std::size_t remove_orphaned_atomic_temp_files(const std::string& target) {
  try {
    const fs::path path(target);
    const std::string name = path.filename().string();
    if (name.empty()) return 0;
    return remove_orphaned_temp_files(path.parent_path().string(),
                                      [&](std::string_view entry) { return atomic_temp_owner(entry, name); });
  } catch (...) {
    return 0;
  }
}

std::size_t remove_orphaned_atomic_temp_files_in(const std::string& folder) {
  return remove_orphaned_temp_files(folder, [](std::string_view entry) {
    // Searches from the end because the file name may itself contain the marker:
    // "a.tmp.b.tmp.4120.1.2.3.0" splits at index 7 into the name "a.tmp.b" and owner 4120. A
    // marker at index 0 would mean an empty name and is skipped.
    const std::size_t marker = entry.rfind(".tmp.");
    return marker == std::string_view::npos || marker == 0 ? 0 : atomic_temp_owner(entry, entry.substr(0, marker));
  });
}

// An empty function switches the hook off. A thread that copied the previous hook just before the
// change may still call it after this returns, so whatever that hook captured must outlive such a
// call.
void set_atomic_write_temp_hook(std::function<void(const std::string& temp_path)> hook) {
  std::lock_guard<std::mutex> lock(temp_hook_mutex());
  temp_hook() = std::move(hook);
}

}  // namespace ryn
