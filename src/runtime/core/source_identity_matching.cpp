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
  RuntimeRowSourceIndex index;
  for (const RuntimeRowSourceEntry& entry : entries) index.set(entry);
  return index.match(ready);
}

void RuntimeRowSourceIndex::set(RuntimeRowSourceEntry entry) {
  Row row;
  if (entry.managed && entry.identity.source_backed) row.identity.emplace(entry.identity);
  if (entry.kind == "file" || entry.kind == "nest_file") {
    row.path_key = normalize_for_match(entry.source_path);
  }
  row.entry = std::move(entry);
  ++prepared_;
  const auto [it, added] = by_id_.try_emplace(row.entry.row_id, rows_.size());
  if (added) {
    rows_.push_back(std::move(row));
  } else {
    rows_[it->second] = std::move(row);
  }
}

void RuntimeRowSourceIndex::forget_looks() {
  for (Row& row : rows_) {
    if (row.identity) row.identity->forget_look();
  }
}

RuntimeRowSourceMatch RuntimeRowSourceIndex::match(const HotFolderReadyFile& ready) const {
  RuntimeRowSourceMatch match;
  const PreparedSource source(source_identity_from_entry(ready));
  if (source.identity().normalized_path.empty() && source.identity().fingerprint.empty()) {
    return match;
  }
  const std::string& key = source.key();
  for (const Row& row : rows_) {
    bool holds_other_source = false;
    if (row.identity) {
      std::string reason = sources_equal_reason(*row.identity, source);
      if (!reason.empty()) {
        if (!match.any_match) match.reason = std::move(reason);
        match.any_match = true;
        continue;
      }
      holds_other_source = true;
    }
    if (key.empty() || row.path_key.empty() || row.path_key != key) continue;
    if (!match.any_match) match.reason = "already in the list as " + row.entry.source_path;
    match.any_match = true;
    if (!holds_other_source) match.row_ids.push_back(row.entry.row_id);
  }
  return match;
}

}  // namespace ryn::gui::runtime
