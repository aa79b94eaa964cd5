#pragma once

// What a folder dropped into the watched folder holds, read in one walk: its supported image
// files (the ones a folder import takes), what else is in it, what in it cannot be read, and a
// fingerprint that changes whenever anything in it is added, removed, renamed, resized or
// rewritten. The scan pass follows a dropped folder by that fingerprint until it has settled, as
// it follows a file.

#include <cstdint>
#include <string>
#include <vector>

namespace ryn {

struct HotFolderFolderFile {
  std::string path;  // UTF-8, the folder's path joined with the file's place in it
  std::string key;   // hot_folder_path_key of the path
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
};

// A subfolder or a picture inside the folder that this user may not read, with the system's text.
struct HotFolderUnreadablePart {
  std::string path;  // UTF-8, as `HotFolderFolderFile::path`
  std::string error;

  friend bool operator==(const HotFolderUnreadablePart&, const HotFolderUnreadablePart&) = default;
};

struct HotFolderFolderListing {
  // Supported image files at any depth (links are not followed; ZIP archives are not taken, as
  // in a folder import), sorted by path byte by byte. Pictures that cannot be read are not here.
  std::vector<HotFolderFolderFile> files;
  // Entries that are neither a supported image nor a folder (other files, ZIPs, links).
  std::uint64_t other_entries = 0;
  // Files with a temporary or partial-download name: a copy into the folder is still running.
  std::uint64_t partial_names = 0;
  // The newest last-write time of the folder itself, its subfolders and its files, in whole
  // seconds rounded up.
  std::int64_t newest_write_unix_seconds = 0;
  std::string fingerprint;
  // Why the walk could not read the folder itself (the system's text); empty when it could.
  std::string error;
  // Subfolders and pictures inside that cannot be read, sorted by path; the rest is listed.
  std::vector<HotFolderUnreadablePart> unreadable;
  // The folder and every subfolder that was read: what a watch of the folder has to cover.
  std::vector<std::string> folders;
  // By the end of the walk the path named no folder any more but a file (or a pipe, a link...)
  // of the same name: the folder was replaced while it was read.
  bool replaced_by_file = false;
};

HotFolderFolderListing list_hot_folder_folder(const std::string& folder);

}  // namespace ryn
