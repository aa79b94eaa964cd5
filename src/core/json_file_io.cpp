/*
 * Gives the program bounded reads and atomic writes of text and JSON files, and keeps damaged
 * stored files from being lost. Reads go down through layers: the JSON readers call the capped
 * text reader, which opens, checks and reads one descriptor, and failures come back as a
 * JsonReadResult. Files written in place are opened by open_stored_file, which first gives the
 * name a regular file of its own. The keeping functions move, link or copy a file to a stamped
 * name beside it, trying numbered names until one is free. Whole-file writes share one
 * mutex-guarded table of failures, so that a repeating failure is logged once until a write of
 * that path succeeds.
 */
#include "core/json_file_io.h"

#include "core/fd_closer.h"
#include "core/json_text.h"
#include "core/file_ops.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace ryn {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kGrowChunk = 65536;
// Most bytes asked of one read call; a larger file takes several turns of the loop in
// read_regular_file_capped.
constexpr std::size_t kMaxReadChunk = 0x7ffff000;

JsonReadResult result(JsonReadStatus status, std::string message = {}) { return {status, std::move(message), {}}; }

// What explain_open_failure meets at each step up a path. A dangling link is kept apart from a
// missing entry because it is a fault to report, while a missing entry may simply be a file not
// yet written.
enum class ProbeKind { missing, exists_dir, exists_other, dangling_link, failed };

// stat follows links; when it reports "missing", lstat tells a dangling link from a missing entry.
ProbeKind probe_path_entry(const std::string& path, int& code) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ProbeKind::exists_dir : ProbeKind::exists_other;
  code = errno;
  // ENOTDIR goes on with ENOENT here: it says that some parent is no folder, and the walk in
  // explain_open_failure finds which one.
  if (code != ENOENT && code != ENOTDIR) return ProbeKind::failed;
  if (::lstat(path.c_str(), &st) == 0) return ProbeKind::dangling_link;
  code = errno;
  if (code == ENOENT || code == ENOTDIR) return ProbeKind::missing;
  return ProbeKind::failed;
}

fs::path parent_of(const fs::path& p) {
  // Without this, "/a/b/" would give "/a/b" as its parent, the same entry again. The size check
  // keeps "/" itself, whose parent is "/", which is how the caller notices the root.
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s).parent_path();
}

// Tells a file that is merely absent from a path that is broken, by walking up from the path to
// the nearest entry that exists. For "/a/b/c.json" with only the folder "/a" present, c.json and b
// are missing and "/a" is a folder, so the result is not_found. Were "/a/b" a plain file, the walk
// would stop there and the result would be failed.
JsonReadResult explain_open_failure(const std::string& path, int code) {
  if (code != ENOENT && code != ENOTDIR) {
    return result(JsonReadStatus::failed, "Cannot open file: " + path + ": " + system_error_text(code));
  }
  fs::path current(path);
  for (;;) {
    int probe_code = 0;
    const ProbeKind kind = probe_path_entry(current.string(), probe_code);
    switch (kind) {
      case ProbeKind::dangling_link:
        return result(JsonReadStatus::failed, "Path contains an unresolved reparse point: " + path);
      case ProbeKind::failed:
        return result(JsonReadStatus::failed, "Cannot inspect file path: " + path + ": " + system_error_text(probe_code));
      case ProbeKind::exists_dir:
      case ProbeKind::exists_other:
        // Only the first turn can match the full path: the open found nothing, yet the entry is
        // there now. Reporting failed instead of not_found keeps a caller from taking an existing
        // file for an absent one.
        if (current.string() == path) {
          return result(JsonReadStatus::failed, "File entry appeared while opening: " + path);
        }
        if (kind == ProbeKind::exists_other) {
          return result(JsonReadStatus::failed, "Path component is not a directory: " + current.string());
        }
        return result(JsonReadStatus::not_found);
      case ProbeKind::missing: {
        const fs::path parent = parent_of(current);
        if (parent == current) return result(JsonReadStatus::failed, "Cannot resolve file path root: " + path);
        // A relative path such as "c.json" runs out of parents without reaching "/", so the
        // current directory stands in for its folder.
        if (parent.empty()) {
          int dot_code = 0;
          if (probe_path_entry(".", dot_code) == ProbeKind::exists_dir) return result(JsonReadStatus::not_found);
          return result(JsonReadStatus::failed, "Cannot resolve current directory for file path: " + path);
        }
        current = parent;
        break;
      }
    }
  }
}

std::string cap_error(std::uint64_t size, std::uint64_t cap, const std::string& path) {
  return "File exceeds size cap (" + std::to_string(size) + " bytes > " + std::to_string(cap) + " bytes): " + path;
}

// Checks and reads through a single descriptor, so that every check holds for the very file being
// read even if the name is replaced meanwhile. The reported size is used to refuse early and to
// allocate once, but it is not relied on: the file may shrink or grow during the read, and both
// cases are handled. On each failure `text` is left empty.
JsonReadResult read_regular_file_capped(const std::string& path, std::uint64_t cap, std::string& text,
                                        FileNames names) {
  text.clear();
  // O_NONBLOCK: opening a FIFO without a writer must not hang; such files are refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                                          (names == FileNames::at_its_name ? O_NOFOLLOW : 0));
  if (fd < 0 && errno == ELOOP && names == FileNames::at_its_name) {
    // ELOOP can also come from links among the parent folders, so lstat confirms that the last
    // name itself is a link before the message says so.
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return result(JsonReadStatus::failed, "Path is a symbolic link: " + path);
    }
  }
  if (fd < 0) return explain_open_failure(path, errno);
  FdCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return result(JsonReadStatus::failed, "Cannot inspect opened file: " + path + ": " + system_error_text(errno));
  }
  if (S_ISDIR(st.st_mode)) return result(JsonReadStatus::failed, "Path is not a regular file: " + path);
  if (!S_ISREG(st.st_mode)) return result(JsonReadStatus::failed, "Path is not a regular disk file: " + path);
  if (names != FileNames::any) {
    if (std::string refused = stored_file_refusal(path, st); !refused.empty()) {
      return result(JsonReadStatus::failed, refused + ": " + path);
    }
  }
  if (st.st_size < 0) {
    return result(JsonReadStatus::failed, "Cannot determine opened file size: " + path + ": " + system_error_text(EINVAL));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Refuses before memory is set aside for the contents. With a cap of 100, a size of 100 passes
  // and 101 is too_large; a cap of 0 turns the check off.
  if (cap != 0 && size > cap) return result(JsonReadStatus::too_large, cap_error(size, cap, path));
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // Drops what was read so far, so that a failed read never hands over part of a file.
  auto read_failed = [&](int code) {
    text.clear();
    return result(JsonReadStatus::failed, "Cannot read file contents: " + path + ": " + system_error_text(code));
  };
  text.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < text.size()) {
    const std::size_t want = std::min(text.size() - got, kMaxReadChunk);
    const ssize_t n = ::read(fd, text.data() + got, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failed(errno);
    }
    if (n == 0) {
      text.resize(got);  // the file shrank meanwhile
      return result(JsonReadStatus::ok);
    }
    got += static_cast<std::size_t>(n);
  }
  // Reads whatever lies beyond the size fstat gave: bytes appended meanwhile, or a file that
  // reports size 0 but has contents, as many under /proc do. The loop ends only at a read of 0
  // bytes.
  char chunk[kGrowChunk];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failed(errno);
    }
    if (n == 0) break;
    const auto count = static_cast<std::uint64_t>(n);
    // Compares with the room left instead of adding, so the sum cannot overflow; the first test
    // keeps the subtraction from wrapping. With a cap of 100 and 90 bytes held, 10 more are
    // accepted and 11 give too_large.
    if (cap != 0 && (text.size() > cap || count > cap - text.size())) {
      text.clear();
      return result(JsonReadStatus::too_large, "File exceeds size cap (> " + std::to_string(cap) + " bytes): " + path);
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return result(JsonReadStatus::ok);
}

}  // namespace

std::string stored_file_refusal(const std::string&, const struct stat& opened) {
  if (!S_ISREG(opened.st_mode)) return "Path is not a regular disk file";
  // Extra names are refused only when the file belongs to a user other than the effective one; a
  // hard-linked backup of the user's own files still reads.
  if (opened.st_nlink > 1 && opened.st_uid != ::geteuid()) {
    return "Path is one of " + std::to_string(opened.st_nlink) +
           " names of one file (hard links) of another user, so it may be any file and is not the program's own";
  }
  return {};
}

// Each attempt opens the name, inspects the descriptor, and either returns it or removes the
// obstacle and tries again. With a symbolic link at the name and append access, the first open
// fails with ELOOP, the link is moved aside, and the second open creates a new file. The
// descriptor then comes back with `refused` filled in, so a caller must judge success by the
// descriptor and not by an empty `refused`.
int open_stored_file(const std::string& path, StoredFileAccess access, std::string& refused, mode_t mode) {
  refused.clear();
  const bool write = access != StoredFileAccess::read;
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  // The conditional binds more loosely than "|", so O_CREAT and O_APPEND belong to the writing
  // branch alone and a read never creates a file.
  flags |= !write ? O_RDONLY : O_RDWR | O_CREAT | (access == StoredFileAccess::append ? O_APPEND : 0);
  // One try more than the causes that change the name: a copy of its own, then a name set aside.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), flags, mode);
    std::string fault;
    if (fd < 0) {
      const int error = errno;
      // Leaves `refused` empty on purpose: that is how a reader tells a missing file from one that
      // was turned down.
      if (!write && error == ENOENT) return -1;
      // ELOOP: a symbolic link at the name; ENXIO: a FIFO or socket that no one holds open.
      if (error != ELOOP && error != ENXIO) {
        // Ends the attempts for faults that moving the name aside is not meant to cure, such as a
        // full disk, missing permission or a folder at the name.
        refused = error == EISDIR ? std::string("Path is a folder") : "Cannot open file: " + system_error_text(error);
        return -1;
      }
      fault = error == ELOOP ? "Path is a symbolic link" : "Path is not a regular disk file";
    } else {
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        fault = "Cannot inspect opened file: " + system_error_text(errno);
      } else if (write && S_ISREG(st.st_mode) && st.st_nlink > 1) {
        // Another name of the file (a backup of hard links) keeps what it holds.
        const std::string names = "Path is one of " + std::to_string(st.st_nlink) + " names of one file (hard links)";
        // The cap is 64 << 20 = 67108864 bytes. A file of exactly that size is still copied; one
        // byte more makes it a fault, and the file is set aside whole. The shift by 20 in the
        // message turns the cap back into 64 MiB.
        if (static_cast<std::uint64_t>(st.st_size) > kStoredFileCopyCap) {
          fault = names + " larger than " + std::to_string(kStoredFileCopyCap >> 20) + " MiB";
        } else if (const FileOpResult copied = replace_with_copy(path, fd); !copied.ok) {
          fault = names + " and no copy of its own could be made (" + copied.message + ")";
        } else {
          ::close(fd);
          // The closed descriptor still referred to the file shared with the other names, so
          // writing through it would have changed them; only a new open reaches the copy.
          continue;  // the name holds its own copy now
        }
      } else {
        fault = stored_file_refusal(path, st);
      }
      if (fault.empty()) return fd;
      ::close(fd);
    }
    // A read changes nothing on disk: it reports the fault and leaves the entry where it is.
    if (!write) {
      refused = fault;
      return -1;
    }
    const StoredFileKeeping aside = set_aside_stored_file(path);
    if (!aside.moved) {
      refused = fault + "; it could not be set aside (" + aside.not_moved + ")";
      return -1;
    }
    refused = fault + "; it was set aside as " + aside.copy;
  }
  return -1;
}

void log_json_file_io_failure(std::string_view operation, std::string_view detail) {
  Logger::instance().log(LogCategory::diagnostics, LogLevel::WARN, "JsonFileIo ", operation, " failed: ", detail);
}

// Turns exceptions, such as a failed allocation for a large file, into a failed result with `text`
// emptied, so callers have only the status to check.
JsonReadResult read_text_file_capped(const std::string& path, std::uint64_t size_cap, std::string& text,
                                     FileNames names) {
  try {
    return read_regular_file_capped(path, size_cap, text, names);
  } catch (const std::exception& e) {
    text.clear();
    log_json_file_io_failure("bounded file read", "std::exception");
    return result(JsonReadStatus::failed, e.what());
  } catch (...) {
    text.clear();
    log_json_file_io_failure("bounded file read", "non-standard exception");
    return result(JsonReadStatus::failed, "Unknown bounded file read error.");
  }
}

// A missing file gives false with an empty `*error`, since not_found carries no message; a caller
// that must tell absence from failure needs to pass `not_found`.
bool try_read_text_file(const std::string& path, std::uint64_t size_cap, std::string& text, std::string* error,
                        bool* not_found, FileNames names) {
  if (error != nullptr) error->clear();
  if (not_found != nullptr) *not_found = false;
  const JsonReadResult r = read_text_file_capped(path, size_cap, text, names);
  if (error != nullptr) *error = r.message;
  if (not_found != nullptr) *not_found = r.status == JsonReadStatus::not_found;
  return r.status == JsonReadStatus::ok;
}

namespace {

// Shared by the strict and the repairing reader, which differ in `options` and in whether
// `repairs` is given. `value` and `repairs` are reset first and filled only after a successful
// parse, so a caller never sees leftovers of an earlier read.
JsonReadResult read_json_document(const std::string& path, std::uint64_t size_cap, nlohmann::json& value,
                                  const JsonTextOptions& options, std::vector<JsonTextRepair>* repairs,
                                  FileNames names = FileNames::only_this_one) {
  value = nullptr;
  if (repairs != nullptr) repairs->clear();
  std::string text;
  JsonReadResult r = read_text_file_capped(path, size_cap, text, names);
  if (r.status != JsonReadStatus::ok) return r;
  try {
    // Parsed into a local, so that a refused or interrupted parse leaves nothing half-built in
    // `value`.
    nlohmann::json parsed;
    JsonTextParse parse = parse_json_file_text(text, parsed, options);
    if (!parse.ok) {
      JsonReadResult refused = result(JsonReadStatus::parse_error,
                                      "Cannot parse JSON: " + path + " at " + json_text_place_text(parse.error_place));
      refused.error_place = parse.error_place;
      return refused;
    }
    value = std::move(parsed);
    if (repairs != nullptr) *repairs = std::move(parse.repairs);
    return result(JsonReadStatus::ok);
  } catch (const std::exception& e) {
    value = nullptr;
    log_json_file_io_failure("bounded JSON parse", "std::exception");
    return result(JsonReadStatus::failed, std::string("Cannot parse JSON file safely: ") + e.what());
  } catch (...) {
    value = nullptr;
    log_json_file_io_failure("bounded JSON parse", "non-standard exception");
    return result(JsonReadStatus::failed, "Unknown bounded JSON parse error.");
  }
}

}  // namespace

JsonReadResult read_json_file(const std::string& path, std::uint64_t size_cap, nlohmann::json& value,
                              FileNames names) {
  return read_json_document(path, size_cap, value, JsonTextOptions{}, nullptr, names);
}

JsonReadResult read_json_file_repairing(const std::string& path, std::uint64_t size_cap, nlohmann::json& value,
                                        std::vector<JsonTextRepair>& repairs) {
  JsonTextOptions options;
  options.repair_damage = true;
  return read_json_document(path, size_cap, value, options, &repairs);
}

bool try_read_json_file(const std::string& path, std::uint64_t size_cap, nlohmann::json& value, std::string* error,
                        bool* not_found, FileNames names) {
  if (error != nullptr) error->clear();
  if (not_found != nullptr) *not_found = false;
  const JsonReadResult r = read_json_file(path, size_cap, value, names);
  if (error != nullptr) *error = r.message;
  if (not_found != nullptr) *not_found = r.status == JsonReadStatus::not_found;
  return r.status == JsonReadStatus::ok;
}

namespace {

// "yyyymmdd-hhmmss" in UTC; empty when the clock cannot be read.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc {};
  char stamp[32] = {};
  if (::gmtime_r(&now, &utc) == nullptr || std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc) == 0) return {};
  return stamp;
}

constexpr int kBesideNameTries = 100;

// The first try has no number: "x", then "x-2", "x-3", up to "x-100".
std::string beside_name(const std::string& base, int n) { return n == 1 ? base : base + "-" + std::to_string(n); }

// The new name beside a stored file lasts through a crash of the machine too.
void sync_folder_of(const std::string& name) {
  // Syncing a file does not by itself make its directory entry durable, so the folder is synced
  // too. It is best effort: a failure is ignored, as the new name already exists.
  const FdCloser folder(::open(utf8_path(name).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) (void)::fsync(folder.get());
}

// The file systems that refuse a second link to a file, so that only a copy keeps it.
bool links_refused(int code) { return code == EPERM || code == EXDEV || code == ENOTSUP || code == EMLINK; }

}  // namespace

// Tries a hard link first, which costs no space, and changes to a byte copy once the file system
// refuses links. Opening the file beforehand proves that it can be read, since a link could be
// made even to a file the program cannot open.
std::string keep_unreadable_file(const std::string& path) {
  const FdCloser in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const std::string stamp = utc_stamp();
  if (stamp.empty()) return {};
  const std::string base = path + ".unreadable-" + stamp;
  bool copying = false;
  for (int n = 1; n <= kBesideNameTries; ++n) {
    const std::string name = beside_name(base, n);
    if (!copying) {
      // AT_SYMLINK_FOLLOW links the file a symbolic link leads to; without it, Linux would link
      // the symbolic link itself. linkat fails with EEXIST on a taken name, so nothing is
      // replaced.
      if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        sync_folder_of(name);
        return name;
      }
      if (errno == EEXIST) continue;
      if (!links_refused(errno)) return {};
      // Falls through to the copy under the same name in the same turn, and later turns skip the
      // link attempt.
      copying = true;
    }
    ExclusiveFilePtr copy = make_exclusive_file(name);
    const ExclusiveCreateStatus created = exclusive_file_create(copy.get(), nullptr);
    if (created == ExclusiveCreateStatus::exists) continue;
    if (created != ExclusiveCreateStatus::created) return {};
    // The order matters: rewind, copy, flush and close must all succeed before exclusive_file_keep
    // below, because until then the copy is removed when `copy` goes.
    if (::lseek(in.get(), 0, SEEK_SET) != 0 || copy_descriptor_bytes(in.get(), copy->fd) != 0 ||
        !exclusive_file_flush(copy.get(), nullptr) || !exclusive_file_close(copy.get(), nullptr)) {
      return {};  // the partial copy goes with `copy`
    }
    exclusive_file_keep(copy.get());
    return copy->path;
  }
  return {};
}

std::string free_name_beside(const std::string& path, std::string_view tag) {
  const std::string stamp = utc_stamp();
  if (stamp.empty()) return {};
  const std::string base = path + "." + std::string(tag) + "-" + stamp;
  for (int n = 1; n <= kBesideNameTries; ++n) {
    const std::string name = beside_name(base, n);
    struct stat st {};
    // lstat makes a dangling link count as taken, and an error other than ENOENT does not count as
    // free. The name is only looked up, not reserved, so whoever creates it must still expect to
    // find it taken.
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
  }
  return {};
}

namespace {

// The link at `path` kept beside it as a new link to the same place (relative links stay right:
// the kept name lies in the same folder); empty when that failed.
std::string keep_link_beside(const std::string& path) {
  std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
  // incomplete and is refused instead of making a link to the wrong place.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  const std::string stamp = utc_stamp();
  if (stamp.empty()) return {};
  const std::string base = path + ".unreadable-" + stamp;
  for (int n_try = 1; n_try <= kBesideNameTries; ++n_try) {
    const std::string name = beside_name(base, n_try);
    if (::symlink(target.c_str(), name.c_str()) == 0) {
      sync_folder_of(name);
      return name;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

// The link case is decided by lstat, because keep_unreadable_file would follow the link and keep
// its target instead.
StoredFileKeeping keep_stored_file_whole(const std::string& path) {
  StoredFileKeeping kept;
  struct stat st {};
  const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  kept.copy = link ? keep_link_beside(path) : keep_unreadable_file(path);
  if (!kept.copy.empty()) return kept;
  // Keeping also fails when there is no file. Looking again separates that case, which returns an
  // empty result, from a file that is there but could not be kept.
  if (::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return kept;  // nothing there
  kept.left_as_it_is = true;
  kept.saves_to = free_name_beside(path, "saved");
  return kept;
}

StoredFileKeeping set_aside_stored_file(const std::string& path) {
  StoredFileKeeping kept;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return kept;  // nothing there
  const std::string stamp = utc_stamp();
  const std::string base = path + ".unreadable-" + stamp;
  // Stands as the reason when all 100 names are taken or the clock gives no stamp; a failed rename
  // replaces it below.
  kept.not_moved = "no name beside it was free";
  for (int n = 1; !stamp.empty() && n <= kBesideNameTries; ++n) {
    const std::string name = beside_name(base, n);
    const FileOpResult moved = publish_temp_file_no_replace(path, name);
    if (moved.ok) {
      sync_folder_of(name);
      kept.copy = name;
      kept.moved = true;
      kept.not_moved.clear();
      return kept;
    }
    // Only a taken name is worth another number; other failures would meet the next name as well,
    // so they end the loop.
    if (moved.error == FileOpError::already_exists) continue;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {};  // moved by another reader meanwhile
    kept.not_moved = "renaming it to '" + name + "' failed: " + system_error_text(static_cast<int>(moved.system_error));
    break;
  }
  kept.left_as_it_is = true;
  kept.saves_to = free_name_beside(path, "saved");
  return kept;
}

// Picks the newest by modification time, not by the stamp in the name. A file whose time cannot be
// read is passed over, and a folder that cannot be opened gives no entries and so an empty result.
std::string newer_save_beside(const std::string& path) {
  const fs::path file = utf8_path(path);
  const std::string prefix = file.filename().string() + ".saved-";
  std::error_code error;
  fs::path newest;
  fs::file_time_type newest_time;
  for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path(), error)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code time_error;
    const fs::file_time_type time = entry.last_write_time(time_error);
    if (!time_error && (newest.empty() || time > newest_time)) {
      newest = entry.path();
      newest_time = time;
    }
  }
  if (newest.empty()) return {};
  std::error_code time_error;
  const fs::file_time_type own = fs::last_write_time(file, time_error);
  // On equal times `path` counts as up to date, so only a strictly newer save is reported.
  if (!time_error && own >= newest_time) return {};
  return path_utf8(newest);
}

namespace {

// The failing writes said so far: scope and path -> the cause said. A program writes a few dozen
// files at most; should the table grow past this anyway, it starts again (a line said twice).
constexpr std::size_t kFailingWritesKept = 256;

struct FailingWrites {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::string> said;
};

FailingWrites& failing_writes() {
  static FailingWrites writes;
  return writes;
}

}  // namespace

// Keeps just the last cause for each scope and path. Causes A, A, B, A in a row give true, false,
// true, true: a return to an earlier cause is said again.
bool write_failure_is_new(std::string_view scope, const std::string& path, const std::string& cause) {
  FailingWrites& writes = failing_writes();
  const std::lock_guard<std::mutex> lock(writes.mutex);
  if (writes.said.size() >= kFailingWritesKept) writes.said.clear();
  auto [it, added] = writes.said.try_emplace({std::string(scope), path}, cause);
  if (added) return true;
  if (it->second == cause) return false;
  it->second = cause;
  return true;
}

void write_failure_ended(const std::string& path) {
  FailingWrites& writes = failing_writes();
  const std::lock_guard<std::mutex> lock(writes.mutex);
  // The key is (scope, path), and only the path is compared, so one success clears the file's
  // entries under every scope.
  std::erase_if(writes.said, [&path](const auto& entry) { return entry.first.second == path; });
}

// Success ends the failure streak, so a later failure of the same file is logged anew even with
// the same cause.
bool write_file_atomically(const std::string& path, std::string_view text, std::string* error, LinkAtName link) {
  if (error != nullptr) error->clear();
  FileWriteOptions options;
  options.create_parent_directories = true;
  options.flush_parent_directory = true;
  options.follow_symbolic_link = link == LinkAtName::written_through;
  const FileOpResult r = atomic_write_file(path, text, options);
  if (r.ok) {
    write_failure_ended(path);
    return true;
  }
  if (error != nullptr) *error = r.message;
  // The kind of error serves as the cause, so wording that varies between tries does not count as
  // a new failure. The log line carries this kind alone; the full message goes to the caller
  // through `*error`.
  const std::string kind = file_op_error_name(r.error);
  if (write_failure_is_new("JsonFileIo", path, kind)) log_json_file_io_failure("atomic write", kind);
  return false;
}

bool write_json_file_atomically(const std::string& path, const nlohmann::json& value, int indent, std::string* error,
                                LinkAtName link) {
  // The whole text is built in memory before the write begins, so the file at `path` is untouched
  // while the value is being serialised.
  return write_file_atomically(path, json_file_text(value, indent), error, link);
}

}  // namespace ryn
