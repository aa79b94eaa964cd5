#pragma once

// A file the hot folder's scan pass found ready to import. Plain record of the hot-folder side,
// kept here until the hot-folder library holds it.

#include <cstdint>
#include <string>

namespace ryn {

struct HotFolderReadyFile {
  std::int32_t kind = 0;        // 0 image file, 1 ZIP archive
  std::string path;             // as listed in the folder (UTF-8)
  std::string normalized_path;  // absolute, lexically normal; may be empty
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string fingerprint;
  std::string content_signature;  // may be empty
};

}  // namespace ryn
