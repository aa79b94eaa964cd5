/*
 * Converts between a ready file and the source identity snapshot, copying kind, path, size, write
 * time, fingerprint and signature in both directions.
 */
#include "hotfolder/hot_folder_ready_file.h"

namespace ryn {

SourceIdentitySnapshot source_identity_from_entry(const HotFolderReadyFile& ready) {
  SourceIdentitySnapshot identity;
  identity.source_backed = true;
  // The cast keeps the number as it is, so the enum's numbering has to agree with the 0 and 1 of
  // HotFolderReadyFile::kind.
  identity.kind = static_cast<SourceIdentityKind>(ready.kind);
  identity.normalized_path =
      ready.normalized_path.empty() ? normalize_source_path(ready.path) : ready.normalized_path;
  identity.size_bytes = static_cast<std::int64_t>(ready.size_bytes);
  identity.last_write_unix_seconds = ready.last_write_unix_seconds;
  identity.fingerprint = ready.fingerprint;
  identity.content_signature = ready.content_signature;
  return identity;
}

HotFolderReadyFile hotfolder_ready_file_from_identity(const SourceIdentitySnapshot& identity) {
  HotFolderReadyFile ready;
  ready.kind = static_cast<std::int32_t>(identity.kind);
  // One path fills both fields, so a file that goes through both conversions loses the spelling it
  // was listed under.
  ready.path = identity.normalized_path;
  ready.normalized_path = identity.normalized_path;
  ready.size_bytes = static_cast<std::uint64_t>(identity.size_bytes);
  ready.last_write_unix_seconds = identity.last_write_unix_seconds;
  ready.fingerprint = identity.fingerprint;
  ready.content_signature = identity.content_signature;
  return ready;
}

}  // namespace ryn
