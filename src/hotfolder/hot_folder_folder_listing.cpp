#include "hotfolder/hot_folder_folder_listing.h"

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

std::int64_t write_seconds(const fs::path& path) {
  std::uint64_t seconds = 0;
  return last_write_time_unix_seconds(path, seconds) ? static_cast<std::int64_t>(seconds) : 0;
}

}  // namespace

HotFolderFolderListing list_hot_folder_folder(const std::string& folder) {
  HotFolderFolderListing out;
  const fs::path root = utf8_path(folder);
  out.newest_write_unix_seconds = write_seconds(root);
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
      const std::int64_t written = write_seconds(path);
      out.newest_write_unix_seconds = std::max(out.newest_write_unix_seconds, written);
      if (fs::is_directory(own)) {
        lines.push_back("d:" + place + "|" + std::to_string(written));
      } else {
        std::uint64_t size = 0;
        if (fs::is_regular_file(own)) {
          std::error_code size_ec;
          size = static_cast<std::uint64_t>(fs::file_size(path, size_ec));
          if (size_ec) size = 0;
        }
        lines.push_back("f:" + place + "|" + std::to_string(size) + "|" +
                        std::to_string(written));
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
