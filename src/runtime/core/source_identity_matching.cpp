#include "runtime/core/source_identity_matching.h"

#include <algorithm>

namespace ryn::gui::runtime {

std::string source_path_key(const std::string& path) {
  if (path.empty()) return {};
  std::string key = normalize_source_path(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

SourceIdentity capture_source_identity(const std::string& path) {
  if (path.empty()) return {};
  const std::string normalized = normalize_source_path(path);
  SourceIdentity identity =
      snapshot_from_observation(normalized, snapshot_source_identity(normalized));
  identity.kind = SourceIdentityKind::image_file;
  return identity;
}

bool same_source_identity(const SourceIdentity& a, const SourceIdentity& b) {
  if (!a.source_backed || !b.source_backed || a.kind != b.kind) return false;
  const std::string key = source_path_key(a.normalized_path);
  if (!key.empty() && key == source_path_key(b.normalized_path)) return true;
  if (!a.fingerprint.empty() && a.fingerprint == b.fingerprint) return true;
  return !a.content_signature.empty() && a.content_signature == b.content_signature &&
         a.size_bytes == b.size_bytes && a.last_write_unix_seconds == b.last_write_unix_seconds;
}

RuntimeRowSourceMatch match_rows_to_hot_folder_source(
    const std::vector<RuntimeRowSourceEntry>& entries, const HotFolderReadyFile& ready) {
  RuntimeRowSourceMatch match;
  const SourceIdentity source = source_identity_from_entry(ready);
  if (source.normalized_path.empty() && source.fingerprint.empty()) return match;
  const std::string key = source_path_key(source.normalized_path);
  for (const RuntimeRowSourceEntry& entry : entries) {
    bool had_identity = false;
    if (entry.has_identity && entry.identity.source_backed) {
      if (same_source_identity(entry.identity, source)) {
        match.any_match = true;
        continue;
      }
      had_identity = true;
    }
    if (!key.empty() && (entry.kind == "file" || entry.kind == "nest_file") &&
        source_path_key(entry.source_path) == key) {
      match.any_match = true;
      if (!had_identity) match.row_ids.push_back(entry.row_id);
    }
  }
  return match;
}

}  // namespace ryn::gui::runtime
