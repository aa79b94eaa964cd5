#pragma once

// A hot-folder source identity as a scan records it, with what the source-matching tests vary.

#include <cstdint>
#include <string>

#include "input/base/source_identity.h"

namespace qelvo_test {

inline ryn::SourceIdentitySnapshot source_identity(
    const std::string& path, const std::string& fingerprint = "", const std::string& signature = "",
    std::int64_t size = 10, std::int64_t seconds = 100,
    ryn::SourceIdentityKind kind = ryn::SourceIdentityKind::image_file) {
  ryn::SourceIdentitySnapshot id;
  id.source_backed = true;
  id.kind = kind;
  id.normalized_path = path;
  id.fingerprint = fingerprint;
  id.content_signature = signature;
  id.size_bytes = size;
  id.last_write_unix_seconds = seconds;
  return id;
}

}  // namespace qelvo_test
