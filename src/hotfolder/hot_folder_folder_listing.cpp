#include "hotfolder/hot_folder_folder_listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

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
  std::uint64_t size = 0;       // of a regular file
  std::int64_t seconds = 0;     // last write in whole seconds, as a source's identity records it
  std::int64_t rounded_up = 0;  // for the settle test
  long nanoseconds = 0;         // within the second: a rewrite within one second still shows
};

// The settle test takes the last write rounded up and compares it with the pass's clock reading
// rounded down, so a folder counts as settled only once the whole settle time has really passed
// since its last change (files are put into a folder one after another within a second as
// often as not).
EntryStat entry_stat(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  EntryStat out;
  out.ok = true;
  out.folder = S_ISDIR(st.st_mode);
  out.regular = S_ISREG(st.st_mode);
  out.size = out.regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (st.st_mtim.tv_sec >= 0) {
    out.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out.rounded_up = out.seconds + (st.st_mtim.tv_nsec > 0 ? 1 : 0);
    out.nanoseconds = st.st_mtim.tv_nsec;
  }
  return out;
}

}  // namespace

HotFolderFolderListing list_hot_folder_folder(const std::string& folder) {
  HotFolderFolderListing out;
  const fs::path root = utf8_path(folder);
  out.newest_write_unix_seconds = entry_stat(root).rounded_up;
  // Every entry's kind, place, size and time go into the hash, in the walk's order made stable
  // by sorting the lines first.
  std::vector<std::string> lines;
  std::uint64_t total_bytes = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) out.error = system_error_text(ec.value());
  const fs::recursive_directory_iterator end;
  while (!ec && it != end) {
    const fs::path& path = it->path();
    const std::string place = path_utf8(path.lexically_relative(root));
    const EntryStat entry = entry_stat(path);
    if (entry.ok) {
      const std::int64_t written = entry.seconds;
      const std::uint64_t size = entry.size;
      const std::string stamp = std::to_string(written) + "." + std::to_string(entry.nanoseconds);
      out.newest_write_unix_seconds = std::max(out.newest_write_unix_seconds, entry.rounded_up);
      if (entry.folder) {
        lines.push_back("d:" + place + "|" + stamp);
      } else {
        lines.push_back("f:" + place + "|" + std::to_string(size) + "|" + stamp);
        const std::string utf8 = path_utf8(path);
        if (!entry.regular) {
          ++out.other_entries;
        } else if (is_partial_download_name(utf8)) {
          ++out.partial_names;
        } else if (is_supported_image_extension(utf8) && !is_zip_path(utf8)) {
          total_bytes += size;
          out.files.push_back({utf8, hot_folder_path_key(utf8), size, written});
        } else {
          ++out.other_entries;
        }
      }
    }
    it.increment(ec);
    if (ec) out.error = system_error_text(ec.value());
  }
  std::sort(out.files.begin(), out.files.end(),
            [](const HotFolderFolderFile& a, const HotFolderFolderFile& b) { return a.path < b.path; });
  std::sort(lines.begin(), lines.end());
  std::uint64_t hash = kFnv1a64SystemBasis;
  for (const std::string& line : lines) hash = fnv1a64_update(hash, line.data(), line.size() + 1);
  out.fingerprint = "folder|" + std::to_string(out.files.size()) + "|" +
                    std::to_string(total_bytes) + "|" +
                    std::to_string(out.newest_write_unix_seconds) + "|" + hash_hex16(hash);
  return out;
}

}  // namespace ryn
