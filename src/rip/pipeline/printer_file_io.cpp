/*
 * Puts the temporary printer file beside its target, keeps track of it until it is published or
 * removed, and turns failed file operations into one logged and thrown line.
 * create_print_file_temp sweeps leftovers of ended processes, journals each candidate name through
 * a PrintFileTempHold and then creates the file exclusively; preflight_print_file_target runs that
 * same path as a trial. Name building and name parsing must stay in step, because the sweep
 * recognises leftovers by the suffix that make_print_file_temp_name appends. Failures are gathered
 * in a HosonIoFailure and leave through raise_hoson_io_failure, which adds the state of the
 * volume.
 */
#include "rip/pipeline/printer_file_io.h"

#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <stdexcept>

#include "core/c_locale.h"
#include "core/file_ops.h"
#include "core/logger.h"
#include "core/utf8.h"
#include "rip/pipeline/print_file_temp_journal.h"

namespace ryn {

namespace {

constexpr unsigned kMaxTempAttempts = 100;
// Counted in bytes, not characters, so a name in a non-Latin script reaches the limit with fewer
// letters.
constexpr std::size_t kFileNameLimit = NAME_MAX;

// A bare file name has an empty parent, which statvfs would refuse, so it becomes the current
// folder.
std::string folder_of(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// A failed ftello passes through as -1, which the failure text prints as the offset and
// start_print_file_writeback ignores.
std::int64_t current_offset(std::FILE* file) {
  const off_t pos = ftello(file);
  return static_cast<std::int64_t>(pos);
}

}  // namespace

// "<name, cut to fit>.ryn_tmp_<pid>_<ns>_<attempt>".
long print_file_temp_owner(std::string_view entry) {
  const std::string_view marker = ".ryn_tmp_";
  // The last marker counts, since the target's own name may contain one:
  // "a.ryn_tmp_b.ryn_tmp_812_55_0" belongs to process 812. A marker at the very start has no
  // target name before it and is not accepted.
  const std::size_t at = entry.rfind(marker);
  if (at == std::string_view::npos || at == 0) return 0;
  std::string_view rest = entry.substr(at + marker.size());
  long pid = 0;
  // The pid and the nanoseconds must each end in an underscore, while the attempt takes all that
  // remains, so any text after the attempt fails the digit test. Twenty digits are enough for any
  // unsigned 64-bit number.
  for (int field = 0; field < 3; ++field) {
    const std::size_t cut = field < 2 ? rest.find('_') : rest.size();
    if (cut == std::string_view::npos || cut == 0 || cut > 20) return 0;
    for (char c : rest.substr(0, cut))
      if (c < '0' || c > '9') return 0;
    if (field == 0) {
      // Nine digits keep std::stol in range even for a 32-bit long. A pid field of 0 yields 0, the
      // same answer as for a name that is no temporary.
      if (cut > 9) return 0;
      pid = std::stol(std::string(rest.substr(0, cut)));
    }
    rest.remove_prefix(field < 2 ? cut + 1 : cut);
  }
  return pid;
}

std::string errno_text(int error_number) {
  const locale_t c = c_locale();
  // Without a C locale the bare number is still reported, so building a failure text does not
  // depend on the locale.
  if (c == static_cast<locale_t>(0)) return "errno " + std::to_string(error_number);
  return strerror_l(error_number, c);
}

bool is_print_file_temp_name(std::string_view file_name) {
  return print_file_temp_owner(file_name) != 0;
}

// Joins the target's name, cut if need be, to a suffix of pid, clock and attempt. The suffix is
// never cut, as print_file_temp_owner must read the pid from it: ".ryn_tmp_812_55_0" takes 17
// bytes and leaves 238 of 255 for the name. The result stays in the target's folder, hence on the
// same volume, which the final rename needs.
std::string make_print_file_temp_name(const std::string& target_path, unsigned attempt) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const std::string suffix =
      ".ryn_tmp_" + std::to_string(static_cast<long long>(::getpid())) + "_" +
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "_" +
      std::to_string(attempt);
  const std::filesystem::path target(target_path);
  const std::string name = target.filename().string();
  const std::size_t budget = kFileNameLimit > suffix.size() ? kFileNameLimit - suffix.size() : 0;
  const std::string temp_name = utf8_truncate(name, budget) + suffix;
  return (target.parent_path() / temp_name).string();
}

std::size_t remove_orphaned_print_file_temps(const std::string& target_path) {
  // Clean-up is best effort: an exception counts as nothing removed, so that it cannot stop
  // create_print_file_temp from going on.
  try {
    const std::filesystem::path target(target_path);
    const std::string name = target.filename().string();
    if (name.empty()) return 0;
    return remove_orphaned_temp_files(target.parent_path().string(), print_file_temp_owner);
  } catch (...) {
    return 0;
  }
}

void check_print_file_target_name(const std::string& target_path) {
  // Tested before any system call, since a path with an embedded NUL would end there in c_str()
  // and name a different file.
  if (!is_complete_utf8(target_path) || target_path.find('\0') != std::string::npos) {
    const std::string text =
        "HosonWriter: output path is not valid UTF-8: " + repair_utf8(target_path);
    Logger::error(text);
    throw std::invalid_argument(text);
  }
  // The temporary's name is shortened to fit, so a target name of 300 bytes would still get its
  // temporary and fail only when the file takes its real name. The offset of -1 says that no file
  // was open.
  const std::string name = std::filesystem::path(target_path).filename().string();
  if (name.size() > kFileNameLimit) {
    HosonIoFailure failure;
    failure.operation = "name_check";
    failure.stage = "output file name";
    failure.target_path = target_path;
    failure.requested_bytes = name.size();
    failure.file_offset = -1;
    failure.error_number = ENAMETOOLONG;
    failure.os_error = ENAMETOOLONG;
    raise_hoson_io_failure(failure);
  }
}

// The message is built from the parameter, not from target_path_, because the base class is
// initialised before that member exists.
PrintFileTakenError::PrintFileTakenError(const std::string& target_path)
    : std::runtime_error([&] {
        const std::filesystem::path target(target_path);
        const std::string folder = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
        return "The printer file " + target.filename().string() + " in " + folder +
               " was already there when this RIP came to write it: it is left as it is, and this RIP keeps "
               "nothing under that name. Send it to RIP again: its printer file then gets a free name.";
      }()),
      target_path_(target_path) {}

void preflight_print_file_target(const std::string& target_path, bool keep_existing) {
  check_print_file_target_name(target_path);
  // A folder at the target's name would fail only at the final rename, after the whole RIP; so
  // would anything else where the writer keeps what is there.
  struct stat target_state {};
  // Comes before the keep_existing test, so a folder is reported as EISDIR in either mode. lstat
  // looks at a link itself, so a link to a folder does not count as a folder here.
  if (::lstat(target_path.c_str(), &target_state) == 0 && S_ISDIR(target_state.st_mode)) {
    HosonIoFailure failure;
    failure.operation = "open";
    failure.stage = "output target preflight";
    failure.target_path = target_path;
    failure.file_offset = -1;
    failure.error_number = EISDIR;
    failure.os_error = EISDIR;
    raise_hoson_io_failure(failure);
  }
  // As lstat does not follow links, a link whose destination is missing also counts as taken.
  if (keep_existing && ::lstat(target_path.c_str(), &target_state) == 0) {
    Logger::error("HosonWriter: output target already exists: ", target_path);
    throw PrintFileTakenError(target_path);
  }
  PrintFileTemp temp = create_print_file_temp(target_path);
  if (!temp.file) {
    HosonIoFailure failure;
    failure.operation = "open";
    failure.stage = "output target preflight";
    failure.target_path = target_path;
    failure.temp_path = temp.temp_path;
    failure.file_offset = -1;
    failure.error_number = temp.error_number;
    failure.os_error = temp.os_error;
    raise_hoson_io_failure(failure);
  }
  // Closes the file before it is unlinked. temp.cleanup is still held at that point and lets go
  // when the function returns, so the journal knows the path for as long as the file exists.
  temp.file.reset();
  ::unlink(temp.temp_path.c_str());
}

PrintFileTempHold::PrintFileTempHold(const std::string& temp_path)
    : temp_path_(temp_path), journalled_(journal_print_file_temp(temp_path)) {}

// Kept apart from the constructor because, until the exclusive open succeeds, a file at this path
// may be somebody else's, and a signal must not delete it.
void PrintFileTempHold::created() { cleanup_ = TerminationCleanupGuard(temp_path_); }

PrintFileTempHold::PrintFileTempHold(PrintFileTempHold&& other) noexcept
    : temp_path_(std::move(other.temp_path_)),
      cleanup_(std::move(other.cleanup_)),
      journalled_(std::move(other.journalled_)) {
  // A moved-from string has an unspecified value; cleared, it keeps the destructor of `other` from
  // taking the journal line away from the new holder.
  other.journalled_.clear();
}

PrintFileTempHold& PrintFileTempHold::operator=(PrintFileTempHold&& other) noexcept {
  if (this != &other) {
    // Lets go of the file held so far, which would otherwise keep its journal line with no holder
    // to remove it.
    release();
    temp_path_ = std::move(other.temp_path_);
    cleanup_ = std::move(other.cleanup_);
    journalled_ = std::move(other.journalled_);
    other.journalled_.clear();
  }
  return *this;
}

// Leaves the file itself on disk; publishing or unlinking it is the caller's part. The destructor
// calls this again after an explicit release, so the line is cleared to make the second call find
// nothing to forget.
void PrintFileTempHold::release() noexcept {
  cleanup_.release();
  forget_print_file_temp(journalled_);
  journalled_.clear();
}

PrintFileTemp create_print_file_temp(const std::string& target_path,
                                     const PrintFileTempNamer& namer) {
  PrintFileTemp result;
  remove_orphaned_print_file_temps(target_path);
  for (unsigned attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
    result.temp_path =
        namer ? namer(target_path, attempt) : make_print_file_temp_name(target_path, attempt);
    // Paths are UTF-8 throughout; a name that is not is refused like an unconvertible one.
    if (result.temp_path.empty() || !is_complete_utf8(result.temp_path) ||
        result.temp_path.find('\0') != std::string::npos) {
      // No system call has failed here, so the caller gets a null file with errno 0 and the
      // refused name in temp_path.
      result.error_number = 0;
      result.os_error = 0;
      return result;
    }
    // In the journal before it exists, so that no kill leaves a file the next start does not
    // know of; an attempt that creates nothing takes its line out again.
    PrintFileTempHold hold(result.temp_path);
    // O_EXCL makes an existing name, even a dangling link, fail with EEXIST instead of being
    // opened. O_CLOEXEC keeps the descriptor out of programs this process starts.
    const int fd = ::open(result.temp_path.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // From here until it is published or removed, the file goes with the process when an
      // operator or a time-out ends it.
      hold.created();
      result.cleanup = std::move(hold);
      std::FILE* file = ::fdopen(fd, "wb");
      if (file == nullptr) {
        // Saved first, since close and unlink may overwrite errno.
        const int err = errno;
        ::close(fd);
        ::unlink(result.temp_path.c_str());
        result.cleanup.release();
        result.error_number = err;
        result.os_error = static_cast<unsigned>(err);
        return result;
      }
      // Unbuffered: each write reaches the kernel at once, so a failure (a full volume) is
      // reported by the write that caused it, with the bytes it wrote and its errno.
      std::setvbuf(file, nullptr, _IONBF, 0);
      result.file.reset(file);
      result.error_number = 0;
      result.os_error = 0;
      return result;
    }
    // Read before `hold` is destroyed at the end of this pass, as taking the line out of the
    // journal may change errno.
    result.error_number = errno;
    result.os_error = static_cast<unsigned>(result.error_number);
    if (result.error_number != EEXIST) return result;
  }
  // Reached when all 100 names existed, for instance with a namer that ignores `attempt`. The
  // result carries EEXIST, and temp_path names a file this call did not create, so the caller must
  // not delete it.
  return result;
}

// Asks about the folder, because the file itself may not exist yet or any more.
PrintFileVolumeSpace query_volume_space_for(const std::string& path) {
  PrintFileVolumeSpace space;
  struct statvfs info {};
  if (::statvfs(folder_of(path).c_str(), &info) != 0) {
    space.error_number = errno;
    return space;
  }
  // statvfs counts blocks in units of f_frsize; f_bsize stands in only where that is zero. With
  // 4096-byte units, an f_bavail of 1000 gives 4096000 bytes.
  const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  space.ok = true;
  space.available = static_cast<std::uint64_t>(info.f_bavail) * unit;
  space.free = static_cast<std::uint64_t>(info.f_bfree) * unit;
  space.capacity = static_cast<std::uint64_t>(info.f_blocks) * unit;
  return space;
}

std::string format_hoson_io_failure(const HosonIoFailure& f) {
  std::string text = "HosonWriter I/O failure";
  text += ": operation=";
  text += f.operation.empty() ? std::string_view("unknown") : f.operation;
  text += " stage=";
  text += f.stage.empty() ? std::string_view("unknown") : f.stage;
  text += " requested_bytes=" + std::to_string(f.requested_bytes);
  text += " written_bytes=" + std::to_string(f.written_bytes);
  text += " file_offset=" + std::to_string(f.file_offset);
  text += " ferror=" + std::to_string(f.ferror_value);
  text += " errno=" + std::to_string(f.error_number);
  if (f.error_number != 0) text += " (" + errno_text(f.error_number) + ")";
  text += " os_error=" + std::to_string(f.os_error);
  if (f.os_error != 0) text += " (" + errno_text(static_cast<int>(f.os_error)) + ")";
  text += " target=" + (f.target_path.empty() ? std::string("<unknown>") : f.target_path);
  text += " temp=" + (f.temp_path.empty() ? std::string("<unknown>") : f.temp_path);
  // The temporary is the file being written, so its volume is preferred. The space is measured
  // while the text is built, not at the moment of the failure, and an error in measuring is added
  // to the text without hiding the original failure.
  const std::string& volume_path = f.temp_path.empty() ? f.target_path : f.temp_path;
  if (!volume_path.empty()) {
    const PrintFileVolumeSpace space = query_volume_space_for(volume_path);
    if (!space.ok) {
      text += " volume_space_error=" + std::to_string(space.error_number) + " (" +
              errno_text(space.error_number) + ")";
    } else {
      text += " volume_available=" + std::to_string(space.available);
      text += " volume_free=" + std::to_string(space.free);
      text += " volume_capacity=" + std::to_string(space.capacity);
    }
  }
  return text;
}

void raise_hoson_io_failure(const HosonIoFailure& failure) {
  const std::string text = format_hoson_io_failure(failure);
  Logger::error(text);
  throw std::runtime_error(text);
}

void write_print_file_bytes(std::FILE* file, const void* bytes, std::size_t size,
                            std::string_view stage, const std::string& target_path,
                            const std::string& temp_path) {
  // Comes before the size test, so a null pointer is refused even for a write of zero bytes.
  if (file == nullptr || bytes == nullptr) {
    throw std::runtime_error("write_dropmaps: invalid write for " + std::string(stage));
  }
  if (size == 0) return;
  // Taken before the write, so it marks where the block starts: offset 48 with 400 bytes written
  // means the data ends at 448.
  const std::int64_t offset = current_offset(file);
  // A short fwrite need not set errno; zeroed, it cannot report a value left by some earlier call.
  errno = 0;
  const std::size_t written = std::fwrite(bytes, 1, size, file);
  if (written == size) return;
  const int err = errno;
  HosonIoFailure failure;
  failure.operation = "write";
  failure.stage = stage;
  failure.target_path = target_path;
  failure.temp_path = temp_path;
  failure.requested_bytes = size;
  failure.written_bytes = written;
  failure.file_offset = offset;
  failure.ferror_value = std::ferror(file);
  failure.error_number = err;
  failure.os_error = static_cast<unsigned>(err);
  raise_hoson_io_failure(failure);
}

void start_print_file_writeback(std::FILE* file, std::int64_t offset, std::size_t size) {
  // A negative offset covers the -1 of a failed ftello, so callers may pass it on unchecked.
  if (file == nullptr || offset < 0 || size == 0) return;
  // Works on the descriptor, beneath the stream, so it reaches only bytes the kernel already has.
  // The streams of create_print_file_temp are unbuffered for that to hold right after a write.
  const int fd = ::fileno(file);
  if (fd < 0) return;
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size),
                          SYNC_FILE_RANGE_WRITE);
}

}  // namespace ryn
