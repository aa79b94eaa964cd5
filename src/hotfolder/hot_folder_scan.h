#pragma once

// One pass over the watched folder: lists it, follows every supported file until it has stopped
// changing, has settled, can be opened and, for a ZIP archive, reads as complete, and then
// emits it once as ready. A folder dropped into it is followed the same way as a whole (moved in
// at once, or made and filled there) and emitted once with its files, what in it cannot be read
// named; one that cannot be taken (empty, nothing supported or readable, a link) is said once, as
// is a link that leads back to itself. A folder taken or refused is read again only when its
// inotify watch saw a change in it (and now and then all the same). The pass reports what it
// sees as events with log lines, remembers what it emitted or dropped, and reports emitted
// sources that vanished or were replaced. Per-pass limits keep a very full folder from stalling
// the worker. No locks, no callbacks: the worker loop of the service hands the result on.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "hotfolder/hot_folder_folder_listing.h"
#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_ready_file.h"
#include "hotfolder/hot_folder_settings.h"
#include "hotfolder/hot_folder_state.h"
#include "hotfolder/hot_folder_tree_watch.h"
#include "input/import/import_cache.h"

namespace ryn {

// An emitted source that vanished or was replaced.
struct HotFolderMissingSource {
  std::int32_t kind = 0;  // 1 ZIP archive, 0 image file
  std::string normalized_path;
  std::string fingerprint;  // the one it was emitted with

  friend bool operator==(const HotFolderMissingSource&, const HotFolderMissingSource&) = default;
};

struct HotFolderCandidateState {
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::int32_t stable_probes = 0;
  std::int32_t archive_not_ready_probes = 0;
  std::string fingerprint;
  std::string last_reason;
  // That it is still being written has been said: said once while it waits, however often it
  // changes meanwhile.
  bool still_written_said = false;
};

// A file of a dropped folder as it was handed over.
struct HotFolderHandedFile {
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string fingerprint;
};

// Kept by the worker loop from pass to pass.
struct HotFolderScanTracker {
  std::unordered_map<std::string, HotFolderCandidateState> candidates;
  std::unordered_map<std::string, std::string> emitted;          // key -> fingerprint
  std::unordered_map<std::string, std::string> dropped_invalid;  // key -> fingerprint
  // Dropped folders by their key: followed until settled (`size_bytes` holds the number of
  // supported files, `last_write_unix_seconds` the newest write inside), then emitted with the
  // fingerprint of their contents. The files handed over from a folder stay known while it is
  // there: a folder that changes later hands over only what is new, and a file that leaves it or
  // changes is reported missing as a file of its own would be.
  std::unordered_map<std::string, HotFolderCandidateState> folder_candidates;
  std::unordered_map<std::string, std::string> emitted_folders;  // key -> fingerprint
  std::unordered_map<std::string, std::map<std::string, HotFolderHandedFile>> handed_folder_files;
  // A folder taken or refused rests: it is read again only when its watch saw a change in it,
  // or when its last reading (the pass's clock, by key) lies `spacing` seconds back.
  struct FolderRest {
    std::int64_t read_at = 0;
    std::int64_t spacing = 0;
  };
  HotFolderTreeWatch folder_watch;
  std::unordered_map<std::string, FolderRest> folder_rests;
  // What of a taken folder could not be read, as last said, by the folder's key.
  std::unordered_map<std::string, std::vector<HotFolderUnreadablePart>> unreadable_said;
  // Sources the list held when the worker started (hold_listed_sources), by key: each is taken
  // as handed over already at its first sighting when it is unchanged, and leaves then, or once
  // a pass no longer finds it (nor the folder it lies in) in the watched folder.
  std::unordered_map<std::string, HotFolderHandedFile> listed;
  bool path_unavailable_reported = false;
  bool batching_notice_given = false;
  std::uint64_t batching_notice_count = 0;
  std::uint64_t batch_offset = 0;
};

struct HotFolderScanResult {
  std::vector<std::string> log_lines;
  std::vector<HotFolderEvent> events;
  std::vector<HotFolderReadyFile> ready_files;
  std::vector<HotFolderReadyFolder> ready_folders;
  std::vector<HotFolderMissingSource> missing_sources;
  // Archives dropped as invalid by this pass, as they were seen (the session keeps them out of
  // the next imports until they change).
  std::vector<HotFolderReadyFile> refused_files;
  HotFolderTelemetryCounters telemetry;
  bool path_available = false;
  std::uint64_t pending_candidates_count = 0;
  std::uint64_t files_enumerated = 0;
  std::uint64_t files_processed = 0;
  std::uint64_t ready_emitted = 0;
  std::uint64_t deferred_by_limits = 0;
};

// Replaceable probes; an empty member uses its default.
struct HotFolderScanProbes {
  // Default: the system time in whole seconds since 1970.
  std::function<std::int64_t()> now_unix_seconds;
  // Default: can_open_for_reading (core/platform_paths.h).
  std::function<bool(const std::string& path)> can_open_for_read;
  // Default: probe_zip_archive (input/import/import_cache.h).
  std::function<ZipProbeResult(const std::string& path)> probe_archive;
  // The content signature of the file at the key; false leaves it empty. Default: probe_source.
  std::function<bool(const std::string& key, std::string& signature)> probe_content;
  // The reading of a dropped folder. Default: list_hot_folder_folder.
  std::function<HotFolderFolderListing(const std::string& path)> list_folder;
};

// The pass. Empties `result` first.
void scan_hot_folder(const HotFolderSettings& settings, const HotFolderState& journal,
                     HotFolderScanTracker& tracker, HotFolderScanResult& result,
                     const HotFolderScanProbes& probes);

// The sources the list holds (restored with it at a start, or listed while the hot folder was
// off), as they were handed over: a file of the watched folder, or of a folder dropped into it,
// found unchanged is handed over already, without a word, and is not offered again (nor is its
// folder, when it holds nothing new); one that changed, or a new one beside, is followed as any
// other. Sources of other folders are left out.
void hold_listed_sources(HotFolderScanTracker& tracker, const std::string& folder_path,
                         const std::vector<HotFolderReadyFile>& sources);

// Temporary and partial-download names ("~$...", ".~lock", ".tmp", ".part", ".partial",
// ".crdownload", ".download"; ASCII case ignored).
bool is_partial_download_name(const std::string& path);

// The path made absolute and lexically normal; the path as given when that fails.
std::string hot_folder_path_key(const std::string& path);

}  // namespace ryn
