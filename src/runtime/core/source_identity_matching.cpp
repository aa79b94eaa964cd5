#include "runtime/core/source_identity_matching.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string_view>
#include <unordered_set>

#include "core/file_time.h"

namespace ryn::gui::runtime {

namespace {

// The content rule's fields: a row can be the same source by content only when all agree (and
// the kinds, which every rule asks for).
std::string content_key(const SourceIdentity& identity) {
  return identity.content_signature + '\n' + std::to_string(identity.size_bytes) + '\n' +
         std::to_string(identity.last_write_unix_seconds) + '\n' +
         std::to_string(static_cast<int>(identity.kind));
}

}  // namespace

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

std::string RuntimeRowSourceIndex::key_of(const Row& row, Key key) {
  switch (key) {
    case path_key:
      return row.path_key;
    case identity_path:
      return row.identity ? row.identity->key() : std::string();
    case fingerprint:
      return row.identity ? row.identity->identity().fingerprint : std::string();
    case content: {
      if (!row.identity || row.identity->identity().content_signature.empty()) return {};
      const SourceIdentity& identity = row.identity->identity();
      return content_key(identity);
    }
    case plain_path:
      return row.identity ? std::string() : row.path_key;
    case key_count:
      break;
  }
  return {};
}

void RuntimeRowSourceIndex::file_row(std::size_t position, bool add) {
  for (std::size_t k = 0; k < key_count; ++k) {
    const std::string value = key_of(rows_[position], static_cast<Key>(k));
    if (value.empty()) continue;
    std::vector<std::size_t>& positions = by_key_[k][value];
    const auto at = std::lower_bound(positions.begin(), positions.end(), position);
    if (add && (at == positions.end() || *at != position)) positions.insert(at, position);
    if (!add && at != positions.end() && *at == position) positions.erase(at);
    if (positions.empty()) by_key_[k].erase(value);
  }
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
    file_row(it->second, false);
    rows_[it->second] = std::move(row);
    ++looks_round_;  // a row's place in its content key's looks may have changed
  }
  file_row(it->second, true);
  // A row added at the end joins the looks of its copies when they are made this round.
  const Row& filed = rows_[it->second];
  if (added && filed.identity) {
    const auto looks = content_looks_.find(key_of(filed, content));
    if (looks != content_looks_.end() && looks->second.round == looks_round_) {
      looks->second.add(it->second, look_at_row(*filed.identity), *filed.identity);
    }
  }
}

void RuntimeRowSourceIndex::clear() {
  rows_.clear();
  by_id_.clear();
  for (auto& keyed : by_key_) keyed.clear();
  content_looks_.clear();
  folders_.clear();
  looks_unsure_ = false;
  ++looks_round_;
}

void RuntimeRowSourceIndex::truncate(std::size_t size) {
  if (size == 0) {
    clear();
    return;
  }
  if (size >= rows_.size()) return;
  // From the last: each row's position is the last of its keys'.
  while (rows_.size() > size) {
    file_row(rows_.size() - 1, false);
    by_id_.erase(rows_.back().entry.row_id);
    rows_.pop_back();
  }
  ++looks_round_;  // a content key's looks may name a row dropped
}

void RuntimeRowSourceIndex::forget_looks() {
  if (looks_still_hold()) return;
  for (Row& row : rows_) {
    if (row.identity) row.identity->forget_look();
  }
  folders_.clear();
  looks_unsure_ = false;
  ++looks_round_;
}

RuntimeRowSourceIndex::FolderLook RuntimeRowSourceIndex::look_at_folder(
    const std::string& folder) const {
  FolderLook look;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return look;  // not settled: looked at again
  look.device = static_cast<std::uint64_t>(st.st_dev);
  look.inode = static_cast<std::uint64_t>(st.st_ino);
  look.modified_ns = unix_ns(st.st_mtim);
  look.changed_ns = unix_ns(st.st_ctim);
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  look.settled =
      std::max(look.modified_ns, look.changed_ns) <= unix_ns(now) - folder_settle_.count();
  return look;
}

void RuntimeRowSourceIndex::note_look(const PreparedSource& row) const {
  ++files_looked_;
  if (row.seen() == PreparedSource::Seen::unknown) looks_unsure_ = true;
  const std::string& path = row.identity().normalized_path;
  const std::size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string(".")
                       : slash == 0               ? std::string("/")
                                                  : path.substr(0, slash);
  if (folders_.count(folder) == 0) {
    FolderLook look = look_at_folder(folder);
    folders_.emplace(std::move(folder), look);
  }
}

PreparedSource::Seen RuntimeRowSourceIndex::look_at_row(const PreparedSource& row) const {
  if (row.looked()) return row.seen();
  const PreparedSource::Seen seen = row.seen();
  note_look(row);
  return seen;
}

bool RuntimeRowSourceIndex::looks_still_hold() const {
  if (looks_unsure_) return false;
  for (const auto& [folder, seen] : folders_) {
    if (!seen.settled) return false;
    FolderLook now = look_at_folder(folder);
    now.settled = true;
    if (!(now == seen)) return false;
  }
  return true;
}

void RuntimeRowSourceIndex::ContentLooks::add(std::size_t position, PreparedSource::Seen seen,
                                              const PreparedSource& looked) {
  if (seen != PreparedSource::Seen::exists) {
    first_not_there = std::min(first_not_there, position);
  } else {
    first_of_file.try_emplace({looked.device(), looked.inode()}, position);
  }
}

const RuntimeRowSourceIndex::ContentLooks& RuntimeRowSourceIndex::content_looks(
    const std::string& value) const {
  ContentLooks& looks = content_looks_[value];
  if (looks.round == looks_round_) return looks;
  looks = ContentLooks{};
  looks.round = looks_round_;
  const auto found = by_key_[content].find(value);
  if (found == by_key_[content].end()) return looks;
  // Rows of one file (the pages of a PDF) are one look: the first of them stands for the rest.
  std::unordered_set<std::string_view> looked_paths;
  for (const std::size_t position : found->second) {
    const PreparedSource& row = *rows_[position].identity;
    if (!looked_paths.insert(row.identity().normalized_path).second) continue;
    looks.add(position, look_at_row(row), row);
  }
  return looks;
}

// The content rule holds for a row of the same content, size, second and kind when either file
// is gone (renamed) or cannot be looked at, else when both are one file (device and inode).
std::optional<std::size_t> RuntimeRowSourceIndex::first_by_content(
    const std::string& value, const PreparedSource& source) const {
  const auto found = by_key_[content].find(value);
  if (found == by_key_[content].end() || found->second.empty()) return std::nullopt;
  if (source.seen() != PreparedSource::Seen::exists) return found->second.front();
  const ContentLooks& looks = content_looks(value);
  std::size_t first = looks.first_not_there;
  const auto same = looks.first_of_file.find({source.device(), source.inode()});
  if (same != looks.first_of_file.end()) first = std::min(first, same->second);
  if (first == static_cast<std::size_t>(-1)) return std::nullopt;
  return first;
}

std::string RuntimeRowSourceIndex::reason_of(std::size_t position, const PreparedSource& source) const {
  const PreparedSource& row = *rows_[position].identity;
  const bool unseen = !row.looked();
  std::string reason = sources_equal_reason(row, source);
  if (unseen && row.looked()) note_look(row);
  return reason;
}

// As a search of the whole list in its order would answer, without going through every row of
// the source: every row filed under the file's path key matches (by identity, or by path while
// it holds another source), a row found by its identity's path, fingerprint or content only when
// its identity holds for the file. The first matching row gives the reason; the rows listed for
// adoption are those of the path key without an identity.
RuntimeRowSourceMatch RuntimeRowSourceIndex::match(const HotFolderReadyFile& ready) const {
  RuntimeRowSourceMatch match;
  const PreparedSource source(source_identity_from_entry(ready));
  if (source.identity().normalized_path.empty() && source.identity().fingerprint.empty()) {
    return match;
  }
  const std::string& key = source.key();
  const SourceIdentity& identity = source.identity();
  const auto filed = [&](Key k, const std::string& value) -> const std::vector<std::size_t>* {
    if (value.empty()) return nullptr;
    const auto found = by_key_[k].find(value);
    return found == by_key_[k].end() ? nullptr : &found->second;
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t first = kNone;
  if (const std::vector<std::size_t>* by_path = filed(path_key, key)) first = by_path->front();
  // The first row of a list whose identity holds, before `first`: rows after it cannot change
  // the answer.
  const auto first_holding = [&](const std::vector<std::size_t>* positions) {
    if (positions == nullptr) return;
    for (const std::size_t position : *positions) {
      if (position >= first) return;
      if (!reason_of(position, source).empty()) {
        first = position;
        return;
      }
    }
  };
  first_holding(filed(identity_path, key));
  first_holding(filed(fingerprint, identity.fingerprint));
  // Of the rows found by content alone only the first the content rule holds for can match, and
  // only when the content's rows begin before the first match found.
  if (!identity.content_signature.empty()) {
    const std::string value = content_key(identity);
    const std::vector<std::size_t>* by_value = filed(content, value);
    if (by_value != nullptr && by_value->front() < first) {
      if (const std::optional<std::size_t> by_content = first_by_content(value, source)) {
        if (*by_content < first && !reason_of(*by_content, source).empty()) first = *by_content;
      }
    }
  }
  if (first == kNone) return match;
  match.any_match = true;
  const Row& row = rows_[first];
  if (row.identity) match.reason = reason_of(first, source);
  if (match.reason.empty()) match.reason = "already in the list as " + row.entry.source_path;
  if (const std::vector<std::size_t>* plain = filed(plain_path, key)) {
    for (const std::size_t position : *plain) match.row_ids.push_back(rows_[position].entry.row_id);
  }
  return match;
}

}  // namespace ryn::gui::runtime
