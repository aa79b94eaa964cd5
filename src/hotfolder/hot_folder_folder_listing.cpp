#include "hotfolder/hot_folder_folder_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/hash.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "hotfolder/hot_folder_scan.h"
#include "input/base/source_paths.h"
#include "input/zip/zip_entry_names.h"

namespace ryn {

namespace fs = std::filesystem;

namespace {

// One entry as one lstat sees it (links not followed).
struct EntryStat {
  bool ok = false;
  bool folder = false;
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;       // of a regular file
  std::int64_t seconds = 0;     // last write in whole seconds, as a source's identity records it
  std::int64_t rounded_up = 0;  // for the settle test
  long nanoseconds = 0;         // within the second: a rewrite within one second still shows
  int error = 0;                // errno when the lstat failed
};

// The settle test takes the last write rounded up and compares it with the pass's clock reading
// rounded down, so a folder counts as settled only once the whole settle time has really passed
// since its last change (files are put into a folder one after another within a second as
// often as not).
EntryStat entry_stat(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    EntryStat failed;
    failed.error = errno;
    return failed;
  }
  EntryStat out;
  out.ok = true;
  out.folder = S_ISDIR(st.st_mode);
  out.regular = S_ISREG(st.st_mode);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = out.regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (st.st_mtim.tv_sec >= 0) {
    out.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out.rounded_up = out.seconds + (st.st_mtim.tv_nsec > 0 ? 1 : 0);
    out.nanoseconds = st.st_mtim.tv_nsec;
  }
  return out;
}

// Read permission for this process's user; a lock or a share-mode refusal is not this question.
bool readable_by_us(const fs::path& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 || errno != EACCES;
}

// Every entry's kind, place, size and time go into the hash as one line; the lines are sorted
// first, so the walk's order does not matter.
struct Walk {
  HotFolderFolderListing& out;
  std::vector<std::string> lines;
  std::uint64_t total_bytes = 0;

  void unreadable(const fs::path& path, const std::string& place, int error) {
    const std::string text = system_error_text(error);
    lines.push_back("u:" + place + "|" + text);
    out.unreadable.push_back({path_utf8(path), text});
  }

  // One entry of a folder being read; a subfolder goes on `pending` to be read in its turn.
  void entry(const fs::path& path, const std::string& place,
             std::vector<std::pair<fs::path, std::string>>& pending) {
    const EntryStat entry = entry_stat(path);
    if (!entry.ok) return;  // gone since the folder was read: the next walk does not see it
    const std::string stamp =
        std::to_string(entry.seconds) + "." + std::to_string(entry.nanoseconds);
    out.newest_write_unix_seconds = std::max(out.newest_write_unix_seconds, entry.rounded_up);
    if (entry.folder) {
      lines.push_back("d:" + place + "|" + stamp);
      pending.emplace_back(path, place);
      return;
    }
    lines.push_back("f:" + place + "|" + std::to_string(entry.size) + "|" + stamp);
    const std::string utf8 = path_utf8(path);
    if (!entry.regular) {
      ++out.other_entries;
    } else if (is_partial_download_name(utf8)) {
      ++out.partial_names;
    } else if (!is_supported_image_extension(utf8) || is_zip_path(utf8)) {
      ++out.other_entries;
    } else if (!readable_by_us(path)) {
      unreadable(path, place, EACCES);
    } else {
      total_bytes += entry.size;
      out.files.push_back({utf8, hot_folder_path_key(utf8), entry.size, entry.seconds});
    }
  }

  // The entries of one folder; false when the folder itself could not be read (`error` set).
  bool read_folder(const fs::path& folder, const std::string& place,
                   std::vector<std::pair<fs::path, std::string>>& pending, std::error_code& error) {
    fs::directory_iterator it(folder, error);
    if (error) return false;
    out.folders.push_back(path_utf8(folder));
    const fs::directory_iterator end;
    while (it != end) {
      const fs::path& path = it->path();
      const std::string name = path_utf8(path.filename());
      entry(path, place.empty() ? name : place + "/" + name, pending);
      it.increment(error);
      if (error) return false;
    }
    return true;
  }
};

}  // namespace

HotFolderFolderListing list_hot_folder_folder(const std::string& folder) {
  HotFolderFolderListing out;
  const fs::path root = utf8_path(folder);
  const EntryStat before = entry_stat(root);
  if (!before.ok) {
    out.error = system_error_text(before.error);
  } else if (!before.folder) {
    out.replaced_by_file = true;
  }
  out.newest_write_unix_seconds = before.rounded_up;
  Walk walk{out, {}, 0};
  // Folders are read one after another from a list, never by recursion: a deep tree costs no
  // stack. A subfolder that cannot be read is named and the walk goes on with the rest.
  std::vector<std::pair<fs::path, std::string>> pending;
  if (out.error.empty() && !out.replaced_by_file) {
    std::error_code ec;
    if (!walk.read_folder(root, {}, pending, ec)) out.error = system_error_text(ec.value());
  }
  while (out.error.empty() && !pending.empty()) {
    const auto [path, place] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    if (!walk.read_folder(path, place, pending, ec)) walk.unreadable(path, place, ec.value());
  }
  // The folder may have been replaced while it was read: what was read then belongs to a folder
  // that is no longer there under this name.
  if (out.error.empty() && !out.replaced_by_file) {
    const EntryStat after = entry_stat(root);
    if (after.ok && !after.folder) {
      out.replaced_by_file = true;
    } else if (!after.ok) {
      out.error = system_error_text(after.error);
    } else if (after.device != before.device || after.inode != before.inode) {
      out.error = "another folder was put in its place while it was read";
    }
  }
  std::sort(out.files.begin(), out.files.end(),
            [](const HotFolderFolderFile& a, const HotFolderFolderFile& b) { return a.path < b.path; });
  std::sort(out.unreadable.begin(), out.unreadable.end(),
            [](const HotFolderUnreadablePart& a, const HotFolderUnreadablePart& b) {
              return a.path < b.path;
            });
  std::sort(walk.lines.begin(), walk.lines.end());
  std::uint64_t hash = kFnv1a64SystemBasis;
  for (const std::string& line : walk.lines) {
    hash = fnv1a64_update(hash, line.data(), line.size() + 1);
  }
  out.fingerprint = "folder|" + std::to_string(out.files.size()) + "|" +
                    std::to_string(walk.total_bytes) + "|" +
                    std::to_string(out.newest_write_unix_seconds) + "|" + hash_hex16(hash);
  return out;
}

}  // namespace ryn
