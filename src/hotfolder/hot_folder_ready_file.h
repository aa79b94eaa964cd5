#pragma once

// A file the hot folder's scan pass found ready to import, and its conversions to and from the
// source identity that rows and intents record.

#include <cstdint>
#include <string>
#include <vector>

#include "input/base/source_identity.h"

namespace ryn {

struct HotFolderReadyFile {
  std::int32_t kind = 0;        // 0 image file, 1 ZIP archive
  std::string path;             // as listed in the folder (UTF-8)
  std::string normalized_path;  // absolute, lexically normal; may be empty
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string fingerprint;
  std::string content_signature;  // may be empty

  friend bool operator==(const HotFolderReadyFile&, const HotFolderReadyFile&) = default;
};

// A folder dropped into the watched folder whose contents have settled: imported as one folder
// (a new nest or rows of the list, as the settings say). Each file is a source of its own (kind 0)
// with its own lifecycle; the folder only groups them.
struct HotFolderReadyFolder {
  std::string path;             // as listed in the watched folder (UTF-8)
  std::string normalized_path;  // absolute, lexically normal
  std::string fingerprint;      // of the folder's contents when they settled
  std::vector<HotFolderReadyFile> files;  // the supported files not handed over or processed yet

  friend bool operator==(const HotFolderReadyFolder&, const HotFolderReadyFolder&) = default;
};

// A source-backed identity of the ready file (its normalised path, or the listed path made
// normal when it has none).
SourceIdentitySnapshot source_identity_from_entry(const HotFolderReadyFile& ready);
// The ready file an identity names (its path is the normalised path).
HotFolderReadyFile hotfolder_ready_file_from_identity(const SourceIdentitySnapshot& identity);

}  // namespace ryn
