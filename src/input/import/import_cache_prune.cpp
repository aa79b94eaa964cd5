/*
 * Deletes folders from the managed import cache that are no longer wanted and reports what went.
 * The caller's keep, processed and removed keys are each turned into exact folder names and
 * signature prefixes, because a folder on disk carries only the sanitised form of its key. Each
 * directory directly below the root is then sorted by name alone: archive folders are decided by
 * key and marker, temporary and staging folders by age. Keep keys are tested before the other two
 * sets, so they win when a folder matches both.
 */
#include "input/import/import_cache_prune.h"

#include <chrono>
#include <system_error>

#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "input/import/import_cache.h"
#include "input/base/source_identity.h"

namespace ryn {
namespace {

struct FolderNames {
  std::set<std::string> names;
  std::set<std::string> prefixes;
  bool matches(const std::string& name) const {
    return managed_folder_matches(name, names, prefixes);
  }
};

FolderNames folder_names(const std::set<std::string>& keys) {
  return {managed_folder_names_for_keys(keys), managed_signature_prefixes(keys)};
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Age in seconds of the folder's last write; false when the time cannot be read.
bool folder_age(const std::filesystem::path& path, std::int64_t now, std::int64_t& age) {
  std::uint64_t seconds = 0;
  std::error_code ec;
  if (!last_write_time_unix_seconds(path, seconds, &ec)) return false;
  age = now - static_cast<std::int64_t>(seconds);
  return true;
}

}  // namespace

std::set<std::string> processed_source_keys(const std::vector<ManagedImportSourceRecord>& records) {
  std::set<std::string> keys;
  for (const ManagedImportSourceRecord& record : records) {
    if (record.path.empty()) continue;
    keys.insert(source_fingerprint_text(record.path, record.size_bytes,
                                        record.last_write_unix_seconds, record.content_signature));
  }
  return keys;
}

// Empty keys are skipped because the naming function would turn one into the "archive" fallback
// name and so match a folder no key asked for.
std::set<std::string> managed_folder_names_for_keys(const std::set<std::string>& keys) {
  std::set<std::string> names;
  for (const std::string& key : keys) {
    if (!key.empty()) names.insert(managed_zip_folder_name(key));
  }
  return names;
}

// Lets a key without a signature match the folders of that same key with any signature. Key "12|5"
// gives the prefix "zip_12_5_sig_", which matches "zip_12_5_sig_ab". A key that already holds
// "|sig:" names one exact folder and gets no prefix.
std::set<std::string> managed_signature_prefixes(const std::set<std::string>& keys) {
  std::set<std::string> prefixes;
  for (const std::string& key : keys) {
    if (key.empty() || key.find("|sig:") != std::string::npos) continue;
    prefixes.insert(managed_zip_folder_name(key + "|sig:"));
  }
  return prefixes;
}

bool managed_folder_matches(const std::string& name, const std::set<std::string>& names,
                            const std::set<std::string>& prefixes) {
  if (names.count(name) != 0) return true;
  for (const std::string& prefix : prefixes) {
    // The strict size test demands at least one character after the prefix.
    if (prefix.size() < name.size() && starts_with(name, prefix)) return true;
  }
  return false;
}

bool remove_managed_directory(const std::filesystem::path& path, ManagedImportPruneResult& result) {
  std::error_code ec;
  // Looks at the entry itself, not a link's target; remove_all likewise deletes a link and leaves
  // its target alone. On failure false is returned and no path is recorded, though part of the
  // content may already be gone.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status)) return false;
  std::filesystem::remove_all(path, ec);
  if (ec) return false;
  result.removed_paths.push_back(path_utf8(path));
  return true;
}

ManagedImportPruneResult prune_managed_imports(const std::string& root,
                                               const ManagedImportPruneRequest& request) {
  ManagedImportPruneResult result;
  if (root.empty()) return result;
  const std::filesystem::path root_path = utf8_path(root);
  std::error_code ec;
  // A root that is itself a symbolic link does not count as a directory here, so nothing is
  // pruned.
  const std::filesystem::file_status root_status = std::filesystem::symlink_status(root_path, ec);
  if (ec || !std::filesystem::is_directory(root_status)) return result;

  const FolderNames keep = folder_names(request.keep_keys);
  const FolderNames processed = folder_names(request.processed_keys);
  const FolderNames removed = folder_names(request.removed_keys);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // A negative minimum becomes 0, so a folder dated in the future, whose age is negative, stays.
  const std::int64_t min_tmp_age = std::max<std::int32_t>(request.min_tmp_age_seconds, 0);

  for (std::filesystem::directory_iterator it(root_path), end; it != end; ++it) {
    const std::filesystem::directory_entry& entry = *it;
    const std::filesystem::file_status status = entry.status(ec);
    if (ec) {
      // An entry that vanished since it was listed is skipped; any other status error ends the
      // pruning with an exception.
      if (ec == std::errc::no_such_file_or_directory) continue;
      throw std::filesystem::filesystem_error("directory_entry::status", entry.path(), ec);
    }
    if (!std::filesystem::is_directory(status)) continue;
    const std::string name = path_utf8(entry.path().filename());
    // A name such as "zip_12_tmp" goes to the age branch, where keys play no part.
    const bool tmp = name.size() >= 4 && name.compare(name.size() - 4, 4, "_tmp") == 0;
    const bool zip = starts_with(name, "zip_");
    std::int64_t age = 0;
    if (zip && !tmp) {
      if (keep.matches(name)) {
        ++result.kept_active_dirs;
        continue;
      }
      const std::filesystem::file_status marker =
          std::filesystem::status(entry.path() / ".ready", ec);
      const bool marker_present = !ec && std::filesystem::exists(marker);
      // A folder without a marker goes unless a keep key matched; one with a marker goes only when
      // a processed or removed key matches, so a finished folder unknown to all three sets stays.
      const bool remove =
          marker_present ? (processed.matches(name) || removed.matches(name)) : true;
      if (remove && remove_managed_directory(entry.path(), result)) ++result.removed_archive_dirs;
    } else if (tmp) {
      // The order matters: an unreadable time stops the chain before deletion, and the counter
      // rises only after a complete removal.
      if (folder_age(entry.path(), now, age) && age >= min_tmp_age &&
          remove_managed_directory(entry.path(), result)) {
        ++result.removed_tmp_dirs;
      }
    } else if (starts_with(name, kManagedZipStagePrefix)) {
      // A staging folder only lives as long as its extraction; one this old was left behind by
      // a run that was killed. Backup folders are never touched: one may hold the only copy of
      // a previous extraction after a failed rollback.
      if (folder_age(entry.path(), now, age) && age > kStaleStagingAgeSeconds &&
          remove_managed_directory(entry.path(), result)) {
        ++result.removed_tmp_dirs;
      }
    }
  }
  return result;
}

}  // namespace ryn
