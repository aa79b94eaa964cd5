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

struct WriteTime {
  std::int64_t seconds = 0;     // whole seconds, as a source's identity records them
  std::int64_t rounded_up = 0;  // for the settle test
  long nanoseconds = 0;         // within the second: a rewrite within one second still shows
};

// The entry's own last write (links not followed). The settle test takes it rounded up and
// compares it with the pass's clock reading rounded down, so a folder counts as settled only
// once the whole settle time has really passed since its last change (files are put into a
// folder one after another within a second as often as not).
WriteTime write_time(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return {};
  const auto seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return {seconds, seconds + (st.st_mtim.tv_nsec > 0 ? 1 : 0), st.st_mtim.tv_nsec};
}

}  // namespace

HotFolderFolderListing list_hot_folder_folder(const std::string& folder) {
  HotFolderFolderListing out;
  const fs::path root = utf8_path(folder);
  out.newest_write_unix_seconds = write_time(root).rounded_up;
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
    std::error_code status_ec;
    const fs::file_status own = it->symlink_status(status_ec);
    if (!status_ec) {
      const WriteTime time = write_time(path);
      const std::int64_t written = time.seconds;
      const std::string stamp = std::to_string(written) + "." + std::to_string(time.nanoseconds);
      out.newest_write_unix_seconds = std::max(out.newest_write_unix_seconds, time.rounded_up);
      if (fs::is_directory(own)) {
        lines.push_back("d:" + place + "|" + stamp);
      } else {
        std::uint64_t size = 0;
        if (fs::is_regular_file(own)) {
          std::error_code size_ec;
          size = static_cast<std::uint64_t>(fs::file_size(path, size_ec));
          if (size_ec) size = 0;
        }
        lines.push_back("f:" + place + "|" + std::to_string(size) + "|" + stamp);
        const std::string utf8 = path_utf8(path);
        if (!fs::is_regular_file(own)) {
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
