#include "input/zip/zip_extract.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "input/zip/zip_entry_names.h"

namespace ryn {
namespace {

constexpr std::size_t kReadBufferSize = 1048576;

std::atomic<bool> g_written_hook_set{false};
std::mutex g_written_hook_mutex;
std::function<void(const std::string&)> g_written_hook;

void pass_entry_written_hook(const std::string& name) {
  if (!g_written_hook_set.load()) return;
  std::function<void(const std::string&)> hook;
  {
    const std::lock_guard<std::mutex> lock(g_written_hook_mutex);
    hook = g_written_hook;
  }
  if (hook) hook(name);
}

bool fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool identity_of(int fd, ZipCreatedDirectories::Identity& identity) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool same(const ZipCreatedDirectories::Identity& a, const ZipCreatedDirectories::Identity& b) {
  return a.device == b.device && a.inode == b.inode;
}

int open_directory_at(int dir_fd, const char* name) {
  return ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// `name` in the directory `dir_fd` is, without a link followed, a directory of this identity.
bool names_directory(int dir_fd, const char* name,
                     const ZipCreatedDirectories::Identity& identity) {
  struct stat st {};
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_dev) == identity.device &&
         static_cast<std::uint64_t>(st.st_ino) == identity.inode;
}

// The file being written, created in its directory's descriptor (held by the extraction, not
// this object). Unless kept, it is removed from that directory when this object goes, provided
// the name still names the file created.
class ExtractedFile {
 public:
  ExtractedFile(int directory, std::string leaf) : directory_(directory), leaf_(std::move(leaf)) {}
  ~ExtractedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !kept_ && still_named()) ::unlinkat(directory_, leaf_.c_str(), 0);
  }
  ExtractedFile(const ExtractedFile&) = delete;
  ExtractedFile& operator=(const ExtractedFile&) = delete;

  // 0 created, 1 the name exists, 2 another error (message set).
  int create(std::string& message) {
    fd_ = ::openat(directory_, leaf_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0666);
    if (fd_ < 0) {
      if (errno == EEXIST) return 1;
      message = system_error_text(errno);
      return 2;
    }
    created_ = true;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      message = system_error_text(errno);
      return 2;
    }
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    return 0;
  }

  bool write(const std::uint8_t* data, std::size_t count, std::string& message) {
    while (count > 0) {
      const ssize_t n = ::write(fd_, data, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        message = system_error_text(errno);
        return false;
      }
      if (n == 0) {
        message = "exclusive file write made no progress";
        return false;
      }
      data += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool close(std::string& message) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0) return true;
    message = system_error_text(errno);
    return false;
  }

  void keep() { kept_ = true; }
  // Starts writing the file's data back without waiting; the sync at the end of the
  // extraction then finds little left to do.
  void start_write_back() { ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }
  ZipCreatedDirectories::Identity identity() const { return {device_, inode_}; }
  // The leaf's name in its directory still names the file created (no link, not replaced).
  bool still_named() const {
    struct stat st {};
    return ::fstatat(directory_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           static_cast<std::uint64_t>(st.st_dev) == device_ &&
           static_cast<std::uint64_t>(st.st_ino) == inode_;
  }

 private:
  int directory_;
  std::string leaf_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

bool same_record(const ZipEntryRecord& a, const ZipEntryRecord& b) {
  return a.raw_name == b.raw_name && a.flags == b.flags && a.method == b.method &&
         a.crc32 == b.crc32 && a.disk_number == b.disk_number &&
         a.compressed_size == b.compressed_size && a.uncompressed_size == b.uncompressed_size &&
         a.local_header_offset == b.local_header_offset && a.is_directory == b.is_directory;
}

// The extraction folder, resolved and opened at the first entry; at every later one its path
// must still name the directory opened then.
bool hold_root(const std::filesystem::path& destination, ZipCreatedDirectories& created,
               std::string& error) {
  static const char kChanged[] = "ZIP extraction directory identity changed";
  if (created.root_known && destination == created.destination) {
    if (names_directory(AT_FDCWD, created.root_path.c_str(), created.root)) return true;
    return fail(error, kChanged);
  }
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::weakly_canonical(destination, ec);
  if (ec || root.empty()) return fail(error, "cannot resolve extraction root");
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  ZipCreatedDirectories::Identity identity;
  if (fd.get() < 0 || !identity_of(fd.get(), identity)) return fail(error, kChanged);
  if (created.root_known) {
    // Another name given for the folder: it must be the same folder.
    if (!same(created.root, identity)) return fail(error, kChanged);
    return true;
  }
  created.root_known = true;
  created.root = identity;
  created.destination = destination;
  created.root_path = root;
  created.root_utf8 = path_utf8(root);
  created.root_fd = fd.release();
  return true;
}

// A name the catalog accepts: relative, of components none of which is empty, "." or "..". It
// leads into the folder as it is spelled.
bool is_plain_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (std::size_t at = 0; at <= name.size();) {
    const std::size_t cut = std::min(name.find('/', at), name.size());
    const std::string_view part = name.substr(at, cut - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = cut + 1;
  }
  return true;
}

// The components of an entry's name as a path iterates them ('/' apart, empty ones skipped).
std::vector<std::string_view> name_components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= name.size()) {
    const std::size_t cut = std::min(name.find('/', at), name.size());
    if (cut > at) parts.push_back(name.substr(at, cut - at));
    at = cut + 1;
  }
  return parts;
}

// Opens `relative` below the directory `dir_fd` in one resolution by the kernel, refusing any
// link, any mount crossed and anything outside that directory; -1 when it cannot (errno set, and
// ENOSYS on a system without openat2).
int open_beneath(int dir_fd, const char* relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  return static_cast<int>(::syscall(SYS_openat2, dir_fd, relative, &how, sizeof how));
}

// Opens (creating where this extraction has not yet) the directories above the entry, one level
// at a time from the folder's descriptor; `out` is the entry's own directory (not set for an
// entry in the folder itself). A directory this extraction made is first reached in one step:
// when its path still leads to it with no link and no mount on the way, nothing more is looked
// at; else the levels are looked at one by one, which says what changed.
bool open_entry_directory(const std::vector<std::string_view>& parents,
                          ZipCreatedDirectories& created, UniqueFd& out, std::string& error) {
  static const char kChanged[] = "ZIP extraction directory identity changed";
  if (parents.empty()) return true;
  std::string key;
  for (const std::string_view part : parents) {
    if (!key.empty()) key.push_back('/');
    key.append(part);
  }
  ZipCreatedDirectories::Identity identity;
  if (const auto known = created.directories.find(key); known != created.directories.end()) {
    UniqueFd direct(open_beneath(created.root_fd, key.c_str(), O_RDONLY | O_DIRECTORY));
    if (direct.get() >= 0 && identity_of(direct.get(), identity) && same(identity, known->second)) {
      out = std::move(direct);
      return true;
    }
  }
  key.clear();
  UniqueFd current;
  for (const std::string_view part : parents) {
    const std::string component(part);
    if (!key.empty()) key.push_back('/');
    key += component;
    const int at = current.get() >= 0 ? current.get() : created.root_fd;
    const auto known = created.directories.find(key);
    if (known != created.directories.end()) {
      UniqueFd next(open_directory_at(at, component.c_str()));
      if (next.get() < 0 || !identity_of(next.get(), identity) || !same(identity, known->second)) {
        return fail(error, kChanged);
      }
      current = std::move(next);
      continue;
    }
    if (::mkdirat(at, component.c_str(), 0777) != 0) {
      if (errno == EEXIST) return fail(error, "ZIP directory path collision on target filesystem");
      return fail(error, "cannot create extraction directory: " + system_error_text(errno));
    }
    UniqueFd next(open_directory_at(at, component.c_str()));
    if (next.get() < 0 || !identity_of(next.get(), identity)) return fail(error, kChanged);
    created.directories.emplace(key, identity);
    current = std::move(next);
  }
  out = std::move(current);
  return true;
}

// The path of a file just written leads, without a link and beneath the folder still at its own
// path, to that file: its weakly canonical form is its path as spelled. False when that cannot be
// told in one step (a system without openat2, or something moved meanwhile): the caller then
// resolves the path.
bool resolves_in_place(const ZipCreatedDirectories& created, const std::string& name,
                       const ZipCreatedDirectories::Identity& file) {
  if (!names_directory(AT_FDCWD, created.root_path.c_str(), created.root)) return false;
  const UniqueFd fd(open_beneath(created.root_fd, name.c_str(), O_PATH | O_NOFOLLOW));
  struct stat st {};
  return fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_dev) == file.device &&
         static_cast<std::uint64_t>(st.st_ino) == file.inode;
}

bool extract_open_entry(ZipReader& reader, const ZipEntryRecord& catalog_record,
                        const std::filesystem::path& destination, ZipCreatedDirectories& created,
                        std::vector<std::uint8_t>& buffer, std::string& out_path,
                        std::string& error, bool& entry_closed) {
  ZipArchive& zip = *reader.archive;
  ZipEntryRecord record = catalog_record;
  if (!check_local_header(reader, record, error)) return false;

  if (!hold_root(destination, created, error)) return false;
  const std::filesystem::path& root = created.root_path;
  // Any other name is judged as its path resolves lexically under the folder.
  const bool plain = is_plain_entry_name(record.name);
  if (!plain &&
      !is_strictly_within_root(root, (root / utf8_path(record.name)).lexically_normal())) {
    return fail(error, "ZIP entry escapes extraction root");
  }
  std::vector<std::string_view> parts = name_components(record.name);
  const std::string leaf = parts.empty() ? std::string() : std::string(parts.back());
  if (!parts.empty()) parts.pop_back();

  UniqueFd entry_directory;
  if (!open_entry_directory(parts, created, entry_directory, error)) return false;
  const int directory = entry_directory.get() >= 0 ? entry_directory.get() : created.root_fd;
  // Where the path leads when it is resolved. Asked only when the file cannot be made, or is
  // not found in one step where it was made: every directory above it was just reached from the
  // folder without a link, so the path otherwise leads to its own name.
  const auto resolved_within = [&](std::filesystem::path* resolved) -> const char* {
    std::error_code ec;
    const std::filesystem::path target = (root / utf8_path(record.name)).lexically_normal();
    const std::filesystem::path final_path = std::filesystem::weakly_canonical(target, ec);
    if (ec) return "cannot resolve extracted file path";
    if (!is_strictly_within_root(root, final_path)) return "ZIP entry escapes extraction root";
    if (resolved != nullptr) *resolved = final_path;
    return nullptr;
  };

  ExtractedFile file(directory, leaf);
  std::string message;
  const int created_status = file.create(message);
  if (created_status != 0) {
    if (const char* refusal = resolved_within(nullptr)) return fail(error, refusal);
    if (created_status == 1) {
      return fail(error, "cannot create extracted file exclusively: path already exists");
    }
    return fail(error, "cannot create extracted file exclusively: " + message);
  }

  const std::int64_t declared = record.uncompressed_size;
  std::int64_t written = 0;
  while (true) {
    const std::int32_t n = zip.entry_read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    if (n < 0) {
      return fail(error, std::string(record.method == 8 ? "ZIP inflate failed: "
                                                        : "ZIP entry read failed: ") +
                             zip_error_text(n));
    }
    if (n == 0) break;
    if (written > declared || declared - written < n) {
      return fail(error, "ZIP entry output exceeds declared uncompressed size: " +
                             zip_entry_display_name(record.name) + " (declared " +
                             std::to_string(declared) + " bytes)");
    }
    if (!file.write(buffer.data(), static_cast<std::size_t>(n), message)) {
      return fail(error, "cannot write extracted file: " + message);
    }
    written += n;
  }
  if (written != declared) {
    return fail(error, "ZIP entry output size mismatch: " + zip_entry_display_name(record.name) +
                           " (" + std::to_string(written) + " bytes, declared " +
                           std::to_string(declared) + ")");
  }
  entry_closed = true;
  const std::int32_t c = zip.entry_close();
  if (c == kZipCrcError) return fail(error, "ZIP entry CRC mismatch");
  if (c != kZipOk) return fail(error, "ZIP entry close failed: " + zip_error_text(c));
  // Not synced here (a sync per file waits for the journal each time): extract_zip_catalog
  // syncs every file once the last one is written.
  file.start_write_back();
  if (!file.close(message)) return fail(error, "cannot close extracted file: " + message);
  pass_entry_written_hook(record.name);
  // Written through descriptors, the file is where its path leads only while every directory
  // above it is still in place; one moved or swapped for a link meanwhile is judged by where the
  // path now resolves.
  if (plain && resolves_in_place(created, record.name, file.identity())) {
    out_path = created.root_utf8;
    out_path.push_back('/');
    out_path += record.name;
  } else {
    std::filesystem::path resolved;
    if (resolved_within(&resolved) != nullptr) {
      return fail(error, "extracted file resolved outside extraction root");
    }
    out_path = path_utf8(resolved);
  }
  file.keep();
  created.files.emplace_back(out_path, file.identity());
  return true;
}

// Syncs what this extraction wrote, and nothing else of the volume: each file (its write-back
// began when it was written), then each directory made, deepest first, then the destination.
// Everything is opened again without following links and must still be what was made.
bool sync_one(int fd, const ZipCreatedDirectories::Identity& expected, std::string& error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return fail(error, "cannot flush extracted file: " + system_error_text(errno));
  }
  if (static_cast<std::uint64_t>(st.st_dev) != expected.device ||
      static_cast<std::uint64_t>(st.st_ino) != expected.inode) {
    return fail(error, "ZIP extraction directory identity changed");
  }
  if (::fsync(fd) != 0) {
    return fail(error, "cannot flush extracted file: " + system_error_text(errno));
  }
  return true;
}

bool sync_extracted_files(const std::filesystem::path& destination,
                          const ZipCreatedDirectories& created, std::string& error) {
  for (const auto& [path, identity] : created.files) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      return fail(error, "cannot flush extracted file: " + system_error_text(errno));
    }
    if (!sync_one(fd.get(), identity, error)) return false;
  }
  for (auto it = created.directories.rbegin(); it != created.directories.rend(); ++it) {
    const std::filesystem::path directory = destination / utf8_path(it->first);
    const UniqueFd fd(
        ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      return fail(error, "cannot flush extracted file: " + system_error_text(errno));
    }
    if (!sync_one(fd.get(), it->second, error)) return false;
  }
  const UniqueFd root(
      ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) {
    return fail(error, "cannot flush extracted file: " + system_error_text(errno));
  }
  if (created.root_known) return sync_one(root.get(), created.root, error);
  if (::fsync(root.get()) != 0) {
    return fail(error, "cannot flush extracted file: " + system_error_text(errno));
  }
  return true;
}

// `buffer` is the read buffer (kReadBufferSize bytes), made once per extraction: a fresh
// megabyte per entry (mapped, zero-filled and unmapped again) cost more than the small entries
// of a large archive themselves.
bool extract_entry_with(ZipReader& reader, const ZipEntryRecord& record,
                        const std::filesystem::path& destination, ZipCreatedDirectories& created,
                        std::vector<std::uint8_t>& buffer, std::string& out_path,
                        std::string& error) {
  if (!reader.archive || !reader.archive->is_open()) {
    return fail(error, "cannot open ZIP entry: " + zip_error_text(kZipParamError));
  }
  const std::int32_t e = reader.archive->entry_open();
  if (e != kZipOk) return fail(error, "cannot open ZIP entry: " + zip_error_text(e));
  bool entry_closed = false;
  const bool ok = extract_open_entry(reader, record, destination, created, buffer, out_path, error,
                                     entry_closed);
  if (!entry_closed) reader.archive->entry_close();
  return ok;
}

}  // namespace

ZipCreatedDirectories::~ZipCreatedDirectories() {
  if (root_fd >= 0) ::close(root_fd);
}

void set_zip_entry_written_hook_for_testing(std::function<void(const std::string& name)> hook) {
  const std::lock_guard<std::mutex> lock(g_written_hook_mutex);
  g_written_hook_set.store(static_cast<bool>(hook));
  g_written_hook = std::move(hook);
}

bool is_strictly_within_root(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || r->native() != p->native()) return false;
  }
  return p != path.end();
}

bool extract_zip_entry(ZipReader& reader, const ZipEntryRecord& record,
                       const std::filesystem::path& destination, ZipCreatedDirectories& created,
                       std::string& out_path, std::string& error) {
  std::vector<std::uint8_t> buffer(kReadBufferSize, 0);
  return extract_entry_with(reader, record, destination, created, buffer, out_path, error);
}


bool extract_zip_catalog(const std::string& archive_path, const ZipCatalog& catalog,
                         const std::filesystem::path& destination, std::string& error) {
  static const char kChanged[] = "ZIP source changed during extraction";
  ZipReader reader;
  if (!open_zip_reader(archive_path, reader, error)) return false;
  ZipArchive& zip = *reader.archive;
  if (zip.number_entry() != catalog.entry_count) return fail(error, kChanged);
  ZipCreatedDirectories created;
  std::vector<std::uint8_t> buffer(kReadBufferSize, 0);
  std::size_t i = 0;
  std::int32_t r = zip.goto_first_entry();
  for (std::uint64_t j = 0; j < catalog.entry_count; ++j) {
    if (r != kZipOk) return fail(error, kChanged);
    if (i < catalog.entries.size() && catalog.entries[i].index == j) {
      ZipEntryRecord fresh;
      if (!read_zip_entry_record(reader, j, fresh, error)) return false;
      if (!same_record(fresh, catalog.entries[i])) return fail(error, kChanged);
      std::string out_path;
      if (!extract_entry_with(reader, catalog.entries[i], destination, created, buffer, out_path,
                              error)) {
        return false;
      }
      ++i;
    }
    r = zip.goto_next_entry();
  }
  if (i != catalog.entries.size() || r != kZipEndOfList) return fail(error, kChanged);
  return sync_extracted_files(destination, created, error);
}

}  // namespace ryn
