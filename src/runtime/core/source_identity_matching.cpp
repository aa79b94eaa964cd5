#include "runtime/core/source_identity_matching.h"

namespace ryn::gui::runtime {

SourceIdentity capture_source_identity(const std::string& path) {
  if (path.empty()) return {};
  const std::string normalized = normalize_source_path(path);
  SourceIdentity identity =
      snapshot_from_observation(normalized, snapshot_source_identity(normalized));
  identity.kind = SourceIdentityKind::image_file;
  return identity;
}

RuntimeRowSourceMatch match_rows_to_hot_folder_source(
    const std::vector<RuntimeRowSourceEntry>& entries, const HotFolderReadyFile& ready) {
  RuntimeRowSourceMatch match;
  const SourceIdentity source = source_identity_from_entry(ready);
  if (source.normalized_path.empty() && source.fingerprint.empty()) return match;
  const std::string key = normalize_for_match(source.normalized_path);
  for (const RuntimeRowSourceEntry& entry : entries) {
    bool holds_other_source = false;
    if (entry.managed && entry.identity.source_backed) {
      std::string reason = sources_equal_reason(entry.identity, source);
      if (!reason.empty()) {
        if (!match.any_match) match.reason = std::move(reason);
        match.any_match = true;
        continue;
      }
      holds_other_source = true;
    }
    if (key.empty() || (entry.kind != "file" && entry.kind != "nest_file")) continue;
    const std::string entry_key = normalize_for_match(entry.source_path);
    if (!entry_key.empty() && entry_key == key) {
      if (!match.any_match) match.reason = "already in the list as " + entry.source_path;
      match.any_match = true;
      if (!holds_other_source) match.row_ids.push_back(entry.row_id);
    }
  }
  return match;
}

}  // namespace ryn::gui::runtime
