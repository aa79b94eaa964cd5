#pragma once

// Safe extraction of a ZIP catalog into an empty folder. Every entry is read again and compared
// with its catalog record before a byte is written (the archive may have been replaced since it
// was listed). The folder is resolved once; directories are created and opened relative to its
// descriptor without following links (a directory made for an earlier entry is reached again in
// one step that refuses links and mounts), files are created exclusively in their directory's
// descriptor, so nothing lands outside the folder even while someone swaps directories for links;
// entry attributes never create links or set modes. A failed entry leaves no partial file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "input/zip/zip_reader.h"

namespace ryn {

// What one extraction created: the extraction folder and every directory made for entries,
// keyed by their '/'-joined relative paths as spelled in the entries, with the identity each had
// when it was made. Later entries use only directories whose identity is unchanged. The folder
// is resolved and opened once, at the first entry, and stays open: every later entry is reached
// from its descriptor.
struct ZipCreatedDirectories {
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };

  ZipCreatedDirectories() = default;
  ~ZipCreatedDirectories();  // closes the folder's descriptor
  ZipCreatedDirectories(const ZipCreatedDirectories&) = delete;
  ZipCreatedDirectories& operator=(const ZipCreatedDirectories&) = delete;

  bool root_known = false;
  Identity root;
  std::filesystem::path destination;  // as the first entry was given it
  std::filesystem::path root_path;    // its weakly canonical form
  std::string root_utf8;
  int root_fd = -1;
  std::map<std::string, Identity> directories;
  // Every file written, by its canonical path, with the identity it had when it was written.
  std::vector<std::pair<std::string, Identity>> files;
};

// Extracts every file entry of the catalog, in central-directory order, into `destination`
// (which must exist). Empty directories of the archive are not reproduced. On success every
// extracted file and directory is durable on disk: each file's write-back starts as soon as it
// is written, and at the end each file, each directory made and the destination are synced
// (their own data only, not the rest of the volume).
bool extract_zip_catalog(const std::string& archive_path, const ZipCatalog& catalog,
                         const std::filesystem::path& destination, std::string& error);

// Extracts the reader's current entry; on success `out_path` is the file's canonical path and
// the file is listed in `created`. The file is written but not yet synced: the caller syncs
// after its last entry.
bool extract_zip_entry(ZipReader& reader, const ZipEntryRecord& record,
                       const std::filesystem::path& destination, ZipCreatedDirectories& created,
                       std::string& out_path, std::string& error);

// For tests: called with an entry's name once its file is written and closed, before the
// extraction looks where the entry's path leads (a test moves a folder there); empty for none.
void set_zip_entry_written_hook_for_testing(std::function<void(const std::string& name)> hook);

// Every element of root (root name, root directory, names) equals the element of path at the
// same position, byte for byte, and path has at least one element more.
bool is_strictly_within_root(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace ryn
