#pragma once

// The processed-sources journal, hotfolder_state.json beside settings.json: sources kept after a
// successful RIP, recorded by normalised path, size, last write time and content signature, so
// that the scan pass does not import them again. A source's key text is source_fingerprint_text
// (input/base/source_identity.h).

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "hotfolder/hot_folder_store_report.h"

namespace ryn {

struct HotFolderProcessedSource {
  std::string source_path_norm;
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string content_signature;  // empty when none was computed

  friend bool operator==(const HotFolderProcessedSource&,
                         const HotFolderProcessedSource&) = default;
};

// Entries in insertion order; duplicates are possible and the operations act on the first.
struct HotFolderState {
  std::vector<HotFolderProcessedSource> processed_sources;
};

inline constexpr std::uint64_t kHotFolderStateReadCap = 4194304;  // 4 MiB

std::string hotfolder_state_path();

// Never fail: a missing file gives the empty journal silently, an unreadable one the empty
// journal and one ERROR line; bad entries are skipped or zeroed. `report` (when given) gets why a
// file that is there could not be read and what became of it.
HotFolderState load_hotfolder_state(const std::string& path, HotFolderStoreReport* report = nullptr);
HotFolderState load_hotfolder_state();

// False with one ERROR line when the file could not be written.
bool save_hotfolder_state(const std::string& path, const HotFolderState& state);
bool save_hotfolder_state(const HotFolderState& state);

// True at the first entry whose four fields all equal the arguments (an empty signature equals
// only an empty signature).
bool hotfolder_state_contains(const HotFolderState& state, const std::string& source_path_norm,
                              std::uint64_t size_bytes, std::int64_t last_write_unix_seconds,
                              const std::string& content_signature);

// Overwrites the first entry with the same path, else appends one. Does not save.
void hotfolder_state_mark_processed(HotFolderState& state, const std::string& source_path_norm,
                                    std::uint64_t size_bytes, std::int64_t last_write_unix_seconds,
                                    const std::string& content_signature);

// The journal's entries as the managed-import prune's processed keys.
std::set<std::string> hotfolder_state_processed_keys(const HotFolderState& state);

}  // namespace ryn
