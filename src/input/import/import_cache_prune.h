#pragma once

// Pruning of the managed import cache: removes the "zip_" folders of sources the hot folders no
// longer need, extractions that never became ready, "_tmp" folders past a minimum age, and
// staging folders left by an extraction that was killed more than 24 hours ago. Sources are
// named by their hot-folder keys and mapped to folder names with the rule the extraction uses.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace ryn {

struct ManagedImportPruneRequest {
  std::set<std::string> keep_keys;        // sources still in use: their folders stay
  std::set<std::string> processed_keys;   // sources recorded as processed
  std::set<std::string> removed_keys;     // sources that were removed
  std::int32_t min_tmp_age_seconds = 60;  // negative counts as 0
};

struct ManagedImportPruneResult {
  std::int32_t removed_tmp_dirs = 0;
  std::int32_t removed_archive_dirs = 0;
  std::int32_t kept_active_dirs = 0;
  std::vector<std::string> removed_paths;  // UTF-8, in order of removal
};

// The fields of a processed-source record of the hot-folder state journal that make its key.
struct ManagedImportSourceRecord {
  std::string path;
  std::int64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string content_signature;
};

// Staging folders whose last write is older than this are left over from a killed extraction.
inline constexpr std::int64_t kStaleStagingAgeSeconds = 24 * 60 * 60;

// Walks the root's immediate folders once. Errors of the walk throw
// std::filesystem::filesystem_error.
ManagedImportPruneResult prune_managed_imports(const std::string& root,
                                               const ManagedImportPruneRequest& request);

std::set<std::string> processed_source_keys(const std::vector<ManagedImportSourceRecord>& records);
std::set<std::string> managed_folder_names_for_keys(const std::set<std::string>& keys);
// For keys without "|sig:": the folder name of key + "|sig:" (covers every content signature).
std::set<std::string> managed_signature_prefixes(const std::set<std::string>& keys);
bool managed_folder_matches(const std::string& name, const std::set<std::string>& names,
                            const std::set<std::string>& prefixes);
bool remove_managed_directory(const std::filesystem::path& path, ManagedImportPruneResult& result);

}  // namespace ryn
