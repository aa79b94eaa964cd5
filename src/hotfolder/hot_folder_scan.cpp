#include "hotfolder/hot_folder_scan.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "core/ascii.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "hotfolder/hot_folder_folder_listing.h"
#include "hotfolder/hot_folder_lock.h"
#include "input/base/source_identity.h"
#include "input/base/source_paths.h"
#include "input/zip/zip_entry_names.h"

namespace ryn {

namespace fs = std::filesystem;

namespace {

enum class EntryKind { file, folder, folder_link, not_regular, link_loop };

struct Candidate {
  std::string path;  // UTF-8, as listed
  std::string key;
  EntryKind kind = EntryKind::file;
};

// One pass's event writer: the pass's single clock reading and the result.
struct Reporter {
  std::int64_t now = 0;
  HotFolderScanResult& result;

  void add(HotFolderEventLevel level, HotFolderEventKind kind, std::string message,
           std::string source_path = {}, std::string archive_fingerprint = {}) {
    HotFolderEvent event;
    event.unix_seconds = now;
    event.level = level;
    event.kind = kind;
    event.source_path = std::move(source_path);
    event.archive_fingerprint = std::move(archive_fingerprint);
    event.message = std::move(message);
    result.log_lines.push_back(format_hot_folder_event_log_line(event));
    result.events.push_back(std::move(event));
  }

  // A waiting file reports a reason only when it differs from the last one it reported.
  void on_reason_change(HotFolderCandidateState& state, const char* word, HotFolderEventKind kind,
                        std::string message, const std::string& path) {
    if (state.last_reason == word) return;
    state.last_reason = word;
    add(HotFolderEventLevel::info, kind, std::move(message), path);
  }

  // A file still being written (open for writing, or locked by its writer) is said once while it
  // waits: a slow copy goes from changing to still written many times.
  void on_still_written(HotFolderCandidateState& state, std::string message,
                        const std::string& path) {
    state.last_reason = "locked";
    if (state.still_written_said) return;
    state.still_written_said = true;
    add(HotFolderEventLevel::info, HotFolderEventKind::locked_not_ready, std::move(message), path);
  }
};

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void clear_tracker(HotFolderScanTracker& tracker) { tracker = HotFolderScanTracker{}; }

// Regular files (links followed) and folders directly in the folder; a link to a folder, a
// named pipe, socket or device, and a link that leads back to itself, are listed to be refused.
// Any other entry whose status cannot be read (gone, a dangling link, no permission) is skipped;
// a listing that cannot advance ends early with what it found, so the pass goes on with the
// entries seen so far.
std::vector<Candidate> list_candidates(const std::string& folder) {
  std::vector<Candidate> out;
  std::error_code ec;
  fs::directory_iterator it(utf8_path(folder), ec);
  if (ec) return out;
  const fs::directory_iterator end;
  while (it != end) {
    const fs::path name = it->path().filename();
    if (name == kHotFolderLockName) {  // the watching copy's own (hot_folder_lock.h)
      it.increment(ec);
      if (ec) break;
      continue;
    }
    std::error_code status_ec;
    const fs::file_status status = fs::status(it->path(), status_ec);
    std::error_code own_ec;
    const fs::file_status own = it->symlink_status(own_ec);
    std::optional<EntryKind> kind;
    if (!status_ec && fs::is_regular_file(status)) {
      kind = EntryKind::file;
    } else if (!status_ec && !own_ec && fs::is_directory(status)) {
      kind = fs::is_symlink(own) ? EntryKind::folder_link : EntryKind::folder;
    } else if (!status_ec && fs::exists(status)) {
      kind = EntryKind::not_regular;  // a named pipe, socket or device: never opened
    } else if (status_ec == std::errc::too_many_symbolic_link_levels) {
      kind = EntryKind::link_loop;
    }
    if (kind) {
      Candidate c;
      c.path = path_utf8(utf8_path(folder) / name);
      c.key = hot_folder_path_key(c.path);
      c.kind = *kind;
      out.push_back(std::move(c));
    }
    it.increment(ec);
    if (ec) break;
  }
  return out;
}

// The archive is said once and handed over as refused: the session keeps it out of the next
// passes' imports, after a start too, until it changes.
void drop_invalid_archive(Reporter& report, HotFolderScanTracker& tracker, const HotFolderReadyFile& archive,
                          const std::string& reason) {
  std::string message = "Hot Folder cannot take " + archive.path;
  if (!reason.empty()) message += ": " + reason;
  report.add(HotFolderEventLevel::warning, HotFolderEventKind::dropped_invalid, std::move(message),
             archive.path, archive.fingerprint);
  report.result.telemetry.dropped_invalid += 1;
  tracker.dropped_invalid[archive.normalized_path] = archive.fingerprint;
  tracker.candidates.erase(archive.normalized_path);
  report.result.refused_files.push_back(archive);
}

// The folder's presence: an unavailable folder is reported once, and its return once.
bool folder_available(const std::string& folder, HotFolderScanTracker& tracker, Reporter& report) {
  HotFolderScanResult& result = report.result;
  std::error_code folder_ec;
  if (!fs::is_directory(fs::status(utf8_path(folder), folder_ec)) || folder_ec) {
    tracker.batching_notice_given = false;
    tracker.batching_notice_count = 0;
    if (!tracker.path_unavailable_reported) {
      report.add(HotFolderEventLevel::warning, HotFolderEventKind::path_unavailable,
                 "Hot Folder path is not available: " + folder, folder);
      tracker.path_unavailable_reported = true;
      result.telemetry.path_unavailable_events += 1;
    }
    result.pending_candidates_count = tracker.candidates.size() + tracker.folder_candidates.size();
    return false;
  }
  result.path_available = true;
  if (tracker.path_unavailable_reported) {
    report.add(HotFolderEventLevel::info, HotFolderEventKind::path_recovered,
               "Hot Folder path is available again: " + folder, folder);
    tracker.path_unavailable_reported = false;
  }
  return true;
}

struct ScanWindow {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
};

// The files this pass looks at: all of them, or the next `max_files_per_scan` after where the
// last pass stopped, with one notice while batching lasts.
ScanWindow plan_scan_window(const HotFolderSettings& settings, std::uint64_t count,
                            HotFolderScanTracker& tracker, Reporter& report) {
  HotFolderScanResult& result = report.result;
  const auto max_files = static_cast<std::uint64_t>(std::max(settings.max_files_per_scan, 1));
  ScanWindow window{0, std::min(max_files, count)};
  result.files_enumerated = count;
  result.files_processed = window.size;
  if (max_files < count) {
    window.start = tracker.batch_offset % count;
    tracker.batch_offset = (window.start + window.size) % count;
    result.deferred_by_limits += count - window.size;
    if (!tracker.batching_notice_given || count != tracker.batching_notice_count) {
      report.add(HotFolderEventLevel::info, HotFolderEventKind::other,
                 "Hot Folder scan batching active: processing " + std::to_string(window.size) +
                     " of " + std::to_string(count) + " files per pass.",
                 settings.folder_path);
      tracker.batching_notice_given = true;
      tracker.batching_notice_count = count;
    }
  } else {
    tracker.batch_offset = 0;
    tracker.batching_notice_given = false;
    tracker.batching_notice_count = count;
  }
  return window;
}

// Why an archive that has stayed unchanged still does not open, in the operator's words, with
// what to do. A file that does not begin as a ZIP archive (empty, a text, a picture) is none,
// whatever its name says (not_an_archive_words).
std::string unopened_archive_words(const std::string& path, const std::string& reason) {
  if (reason == "ZIP source changed during extraction") {
    return "it kept changing while it was read; copy the whole archive into the hot folder again "
           "once it is complete";
  }
  constexpr std::string_view kCannotOpen = "cannot open ZIP: ";
  if (reason.rfind(kCannotOpen, 0) == 0) {
    return "it cannot be opened (" + reason.substr(kCannotOpen.size()) + ")";
  }
  if (std::string none = not_an_archive_words(path, ArchiveMetIn::hot_folder); !none.empty()) return none;
  return "it is not a complete ZIP archive (a copy or download that did not finish?); copy the "
         "whole archive into the hot folder again";
}

// A stable archive is ready when it opens as a ZIP; one that keeps failing to open, or that is
// no ZIP at all, is dropped as invalid.
bool archive_ready(const Candidate& c, const HotFolderReadyFile& archive,
                   HotFolderCandidateState& state, HotFolderScanTracker& tracker,
                   Reporter& report, const HotFolderScanProbes& probes) {
  const ZipProbeResult probe =
      probes.probe_archive ? probes.probe_archive(c.path) : probe_zip_archive(c.path);
  if (probe.status == kZipProbeRejected) {
    drop_invalid_archive(report, tracker, archive,
                         "the ZIP archive is refused: " + probe.message +
                             archive_refusal_what_to_do(probe.message, ArchiveMetIn::hot_folder));
    return false;
  }
  if (probe.status == kZipProbeNotReady) {
    state.archive_not_ready_probes += 1;
    if (state.archive_not_ready_probes < 5) {
      report.on_reason_change(state, "archive_not_ready", HotFolderEventKind::locked_not_ready,
                              "Hot Folder archive not ready yet: " + c.path, c.path);
      report.result.telemetry.zip_not_ready_yet += 1;
      return false;
    }
    drop_invalid_archive(report, tracker, archive, unopened_archive_words(c.path, probe.message));
    return false;
  }
  state.archive_not_ready_probes = 0;
  return true;
}

// A named pipe, socket or device under a picture's or archive's name: opening it could wait
// for a writer that never comes, so it is refused in words, once while it stays.
void refuse_not_regular(const Candidate& c, HotFolderScanTracker& tracker, Reporter& report) {
  if (!is_zip_path(c.path) && !is_supported_image_extension(c.path)) return;
  if (const auto dropped = tracker.dropped_invalid.find(c.key);
      dropped != tracker.dropped_invalid.end() && dropped->second == "not_regular") {
    return;
  }
  report.add(HotFolderEventLevel::warning, HotFolderEventKind::dropped_invalid,
             "Hot Folder cannot take " + c.path + ": not a regular file", c.path);
  report.result.telemetry.dropped_invalid += 1;
  tracker.dropped_invalid[c.key] = "not_regular";
}

// A link that leads back to itself (directly or through other links) names nothing: said once
// while it stays, whatever its name.
void refuse_link_loop(const Candidate& c, HotFolderScanTracker& tracker, Reporter& report) {
  if (const auto dropped = tracker.dropped_invalid.find(c.key);
      dropped != tracker.dropped_invalid.end() && dropped->second == "link_loop") {
    return;
  }
  report.add(HotFolderEventLevel::warning, HotFolderEventKind::dropped_invalid,
             "Hot Folder cannot take " + c.path + ": a link that leads back to itself (" +
                 system_error_text(ELOOP) + ")",
             c.path);
  report.result.telemetry.dropped_invalid += 1;
  tracker.dropped_invalid[c.key] = "link_loop";
}

// One listed file through the pass: skipped (not ours, known, unchanged), detected, still
// settling or locked, or handed on as ready.
void consider_candidate(const Candidate& c, const HotFolderSettings& settings,
                        const HotFolderState& journal, HotFolderScanTracker& tracker,
                        Reporter& report, const HotFolderScanProbes& probes) {
  HotFolderScanResult& result = report.result;
  const bool zip = is_zip_path(c.path);
  if (!zip && !is_supported_image_extension(c.path)) return;
  if (is_partial_download_name(c.path)) return;

  std::error_code ec;
  const std::uintmax_t size = fs::file_size(utf8_path(c.path), ec);
  if (ec) return;
  std::uint64_t seconds = 0;
  if (!last_write_time_unix_seconds(utf8_path(c.path), seconds)) return;
  const auto last_write = static_cast<std::int64_t>(seconds);

  std::string signature;
  const bool probed = probes.probe_content ? probes.probe_content(c.key, signature)
                                           : probe_source(c.key, signature);
  if (!probed) signature.clear();

  if (hotfolder_state_contains(journal, c.key, size, last_write, signature)) return;
  const std::string fingerprint =
      source_fingerprint_text(c.key, static_cast<std::int64_t>(size), last_write, signature);
  if (const auto listed = tracker.listed.find(c.key); listed != tracker.listed.end()) {
    const bool unchanged = listed->second.fingerprint == fingerprint;
    tracker.listed.erase(listed);
    if (unchanged) {
      tracker.emitted[c.key] = fingerprint;
      return;
    }
  }

  if (auto emitted = tracker.emitted.find(c.key); emitted != tracker.emitted.end()) {
    if (emitted->second == fingerprint) return;
    result.missing_sources.push_back({zip ? 1 : 0, c.key, emitted->second});
    const std::string old = emitted->second;
    tracker.emitted.erase(emitted);
    report.add(HotFolderEventLevel::info, HotFolderEventKind::dropped_invalid,
               "Hot Folder source replaced/updated; old version invalidated: " + c.path, c.path,
               old);
  }
  if (auto dropped = tracker.dropped_invalid.find(c.key); dropped != tracker.dropped_invalid.end()) {
    if (dropped->second == fingerprint) return;
    tracker.dropped_invalid.erase(dropped);
  }

  auto [entry, inserted] = tracker.candidates.try_emplace(c.key);
  HotFolderCandidateState& state = entry->second;
  if (inserted || state.fingerprint.empty()) {
    state = HotFolderCandidateState{size, last_write, 1, 0, fingerprint, {}};
    report.on_reason_change(state, "detected", HotFolderEventKind::detected,
                            "Hot Folder detected new file: " + c.path, c.path);
    result.telemetry.detected += 1;
    return;
  }
  if (state.size_bytes != size || state.last_write_unix_seconds != last_write ||
      state.fingerprint != fingerprint) {
    const bool still_written_said = state.still_written_said;
    state = HotFolderCandidateState{size, last_write, 1, 0, fingerprint, {}};
    state.still_written_said = still_written_said;
    report.on_reason_change(state, "changing", HotFolderEventKind::settling,
                            "Hot Folder file still changing: " + c.path, c.path);
    return;
  }
  state.stable_probes += 1;
  if (report.now - last_write < settings.settle_seconds) {
    report.on_reason_change(state, "settle", HotFolderEventKind::settling,
                            "Hot Folder waiting until the file has been unchanged for " +
                                std::to_string(settings.settle_seconds) + " s: " + c.path,
                            c.path);
    return;
  }
  if (settings.ready_checks_enabled) {
    const bool can_open = probes.can_open_for_read ? probes.can_open_for_read(c.path)
                                                   : can_open_for_reading(c.path);
    if (!can_open) {
      report.on_still_written(state,
                              "Hot Folder: " + c.path +
                                  " is still being written; it is taken once the writing ends",
                              c.path);
      return;
    }
  }
  HotFolderReadyFile ready;
  ready.kind = zip ? 1 : 0;
  ready.path = c.path;
  ready.normalized_path = c.key;
  ready.size_bytes = size;
  ready.last_write_unix_seconds = last_write;
  ready.fingerprint = fingerprint;
  ready.content_signature = signature;
  if (zip && !archive_ready(c, ready, state, tracker, report, probes)) return;
  tracker.emitted[c.key] = fingerprint;
  tracker.candidates.erase(c.key);
  result.ready_files.push_back(std::move(ready));
}

// A folder taken or refused is read again now and then whatever its watch says, so that a change
// no watch reports (a network mount, a watch limit reached later) is seen: 30 s after its last
// reading, or, for a folder whose reading takes long (100,000 files take about half a second),
// once 500 times that reading's time has passed, so that these readings take at most about a
// five-hundredth of the worker's time.
constexpr std::int64_t kRestingFolderCheckSeconds = 30;
constexpr double kRestingFolderReadShare = 500.0;

// The unreadable parts named in a line: the first three, then how many more.
std::string unreadable_names(const std::vector<HotFolderUnreadablePart>& parts) {
  std::string out;
  const std::size_t named = std::min<std::size_t>(parts.size(), 3);
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) out += ", ";
    out += parts[i].path + " (" + parts[i].error + ")";
  }
  if (parts.size() > named) out += " and " + std::to_string(parts.size() - named) + " more";
  return out;
}

// A folder taken or refused rests: it is watched from now on, and read again only when the watch
// saw a change in it or its last reading (which took `reading` seconds) lies long enough back.
void rest_folder(const std::string& key, const HotFolderFolderListing& listing,
                 HotFolderScanTracker& tracker, std::int64_t now, double reading) {
  tracker.folder_watch.watch(key, listing.folders);
  const auto share = static_cast<std::int64_t>(std::ceil(reading * kRestingFolderReadShare));
  tracker.folder_rests[key] = {now, std::max(kRestingFolderCheckSeconds, share)};
}

bool folder_at_rest(const HotFolderScanTracker& tracker, const std::string& key) {
  return tracker.folder_candidates.count(key) == 0 &&
         (tracker.emitted_folders.count(key) != 0 || tracker.dropped_invalid.count(key) != 0);
}

bool rest_undisturbed(HotFolderScanTracker& tracker, const std::string& key, std::int64_t now) {
  if (!folder_at_rest(tracker, key)) return false;
  const auto rest = tracker.folder_rests.find(key);
  return rest != tracker.folder_rests.end() && now >= rest->second.read_at &&
         now - rest->second.read_at < rest->second.spacing && tracker.folder_watch.quiet(key);
}

// A dropped folder that cannot be taken is said once (a warning), until its contents change or
// it leaves.
void drop_folder(Reporter& report, HotFolderScanTracker& tracker, const Candidate& c,
                 const std::string& fingerprint, const std::string& reason) {
  report.add(HotFolderEventLevel::warning, HotFolderEventKind::dropped_invalid,
             "Hot Folder cannot take folder: " + c.path + " (" + reason + ")", c.path);
  report.result.telemetry.dropped_invalid += 1;
  tracker.dropped_invalid[c.key] = fingerprint;
  tracker.folder_candidates.erase(c.key);
}

std::string no_files_reason(const HotFolderFolderListing& listing) {
  if (!listing.unreadable.empty()) {
    return "nothing in it can be read: " + unreadable_names(listing.unreadable);
  }
  if (listing.other_entries == 0) return "it is empty";
  return "no supported image or PDF files in it, " + std::to_string(listing.other_entries) +
         " other file(s)";
}

// Everything followed of the folder `key` is forgotten; the files it handed over become missing
// sources (in key order).
void forget_folder(const std::string& key, HotFolderScanTracker& tracker,
                   HotFolderScanResult& result) {
  tracker.folder_candidates.erase(key);
  tracker.emitted_folders.erase(key);
  tracker.folder_rests.erase(key);
  tracker.unreadable_said.erase(key);
  tracker.folder_watch.forget(key);
  const auto handed = tracker.handed_folder_files.find(key);
  if (handed == tracker.handed_folder_files.end()) return;
  for (const auto& [file_key, file] : handed->second) {
    result.missing_sources.push_back({0, file_key, file.fingerprint});
  }
  tracker.handed_folder_files.erase(handed);
}

bool folder_followed(const HotFolderScanTracker& tracker, const std::string& key) {
  return tracker.folder_candidates.count(key) != 0 || tracker.emitted_folders.count(key) != 0 ||
         tracker.handed_folder_files.count(key) != 0;
}

// A followed folder whose name now holds a file: said once, and the folder forgotten with the
// files it handed over. The file is a new entry of its own from the next pass on.
void folder_replaced_by_file(const std::string& key, const std::string& path,
                             HotFolderScanTracker& tracker, Reporter& report) {
  if (!folder_followed(tracker, key)) return;
  report.add(HotFolderEventLevel::info, HotFolderEventKind::source_removed_externally,
             "Hot Folder folder replaced by a file of the same name: " + path, path);
  forget_folder(key, tracker, report.result);
}

// The handed-over files of an emitted folder that left it or changed become missing sources and
// are forgotten; the rest stay handed over.
void report_changed_folder_files(const std::string& folder_key,
                                 const HotFolderFolderListing& listing,
                                 HotFolderScanTracker& tracker, HotFolderScanResult& result) {
  const auto handed = tracker.handed_folder_files.find(folder_key);
  if (handed == tracker.handed_folder_files.end()) return;
  std::map<std::string, const HotFolderFolderFile*> now;
  for (const HotFolderFolderFile& file : listing.files) now.emplace(file.key, &file);
  for (auto it = handed->second.begin(); it != handed->second.end();) {
    const auto present = now.find(it->first);
    if (present != now.end() && present->second->size_bytes == it->second.size_bytes &&
        present->second->last_write_unix_seconds == it->second.last_write_unix_seconds) {
      ++it;
      continue;
    }
    result.missing_sources.push_back({0, it->first, it->second.fingerprint});
    it = handed->second.erase(it);
  }
}

// A settled folder's files that are neither handed over already nor in the journal, made ready.
std::vector<HotFolderReadyFile> folder_ready_files(const HotFolderFolderListing& listing,
                                                   const std::string& folder_key,
                                                   const HotFolderState& journal,
                                                   HotFolderScanTracker& tracker,
                                                   const HotFolderScanProbes& probes) {
  std::map<std::string, HotFolderHandedFile>& handed = tracker.handed_folder_files[folder_key];
  std::vector<HotFolderReadyFile> out;
  for (const HotFolderFolderFile& file : listing.files) {
    if (handed.count(file.key) != 0) continue;
    std::string signature;
    const bool probed = probes.probe_content ? probes.probe_content(file.key, signature)
                                             : probe_source(file.key, signature);
    if (!probed) signature.clear();
    if (hotfolder_state_contains(journal, file.key, file.size_bytes,
                                 file.last_write_unix_seconds, signature)) {
      continue;
    }
    HotFolderReadyFile ready;
    ready.kind = 0;
    ready.path = file.path;
    ready.normalized_path = file.key;
    ready.size_bytes = file.size_bytes;
    ready.last_write_unix_seconds = file.last_write_unix_seconds;
    ready.fingerprint = source_fingerprint_text(
        file.key, static_cast<std::int64_t>(file.size_bytes), file.last_write_unix_seconds,
        signature);
    ready.content_signature = signature;
    handed[file.key] = {file.size_bytes, file.last_write_unix_seconds, ready.fingerprint};
    out.push_back(std::move(ready));
  }
  return out;
}

// What of a folder being taken cannot be read is named once while it stays unreadable (a line
// when something new cannot be read); the rest of the folder is taken.
void say_unreadable_parts(const Candidate& c, const HotFolderFolderListing& listing,
                          HotFolderScanTracker& tracker, Reporter& report) {
  if (listing.unreadable.empty()) {
    tracker.unreadable_said.erase(c.key);
    return;
  }
  std::vector<HotFolderUnreadablePart>& said = tracker.unreadable_said[c.key];
  const bool news = std::any_of(listing.unreadable.begin(), listing.unreadable.end(),
                                [&](const HotFolderUnreadablePart& part) {
                                  return std::find(said.begin(), said.end(), part) == said.end();
                                });
  said = listing.unreadable;
  if (!news) return;
  report.add(HotFolderEventLevel::warning, HotFolderEventKind::dropped_invalid,
             "Hot Folder cannot read part of folder " + c.path + ": " +
                 unreadable_names(listing.unreadable) + "; the rest of it is taken.",
             c.path);
  report.result.telemetry.dropped_invalid += 1;
}

// Every file of the folder is in the processed-sources journal as it is now (by name, size and
// time: its content is compared when the folder is taken).
bool processed_before(const HotFolderFolderListing& listing, const HotFolderState& journal) {
  if (listing.files.empty() || journal.processed_sources.empty()) return false;
  std::unordered_map<std::string_view, const HotFolderProcessedSource*> done;
  done.reserve(journal.processed_sources.size());
  for (const HotFolderProcessedSource& entry : journal.processed_sources) {
    done.emplace(entry.source_path_norm, &entry);  // the first entry of a path counts
  }
  return std::all_of(listing.files.begin(), listing.files.end(),
                     [&](const HotFolderFolderFile& file) {
                       const auto found = done.find(file.key);
                       return found != done.end() &&
                              found->second->size_bytes == file.size_bytes &&
                              found->second->last_write_unix_seconds ==
                                  file.last_write_unix_seconds;
                     });
}

// A followed folder whose contents changed starts over as waiting, keeping the reason it last
// gave (and whether it was said to be still written): a folder written to for minutes says that
// it is still changing once, not at every pass.
void restart_waiting(HotFolderCandidateState& state, std::uint64_t files, std::int64_t newest,
                     const std::string& fingerprint) {
  std::string reason = std::move(state.last_reason);
  const bool still_written_said = state.still_written_said;
  state = HotFolderCandidateState{files, newest, 1, 0, fingerprint, std::move(reason)};
  state.still_written_said = still_written_said;
}

// The text of `key` before its last '/': the folder it lies in.
std::string_view parent_key(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

// A folder seen for the first time whose files the list holds: those unchanged count as handed
// over from it already (it was imported before), so it is followed without a word and hands
// over only what is new in it; its other listed files leave (changed ones are new).
void take_listed_folder_files(const std::string& folder_key, const HotFolderFolderListing& listing,
                              HotFolderScanTracker& tracker) {
  for (const HotFolderFolderFile& file : listing.files) {
    const auto listed = tracker.listed.find(file.key);
    if (listed == tracker.listed.end()) continue;
    if (listed->second.size_bytes == file.size_bytes &&
        listed->second.last_write_unix_seconds == file.last_write_unix_seconds) {
      tracker.handed_folder_files[folder_key][file.key] = listed->second;
    }
    tracker.listed.erase(listed);
  }
  for (auto it = tracker.listed.begin(); it != tracker.listed.end();) {
    it = parent_key(it->first) == folder_key ? tracker.listed.erase(it) : std::next(it);
  }
}

// One dropped folder through the pass. It is followed as a whole: every file written into it,
// and every file or folder added, removed or renamed, changes its fingerprint, so it becomes
// ready only once nothing in it has changed for two passes and its newest write lies
// `settle_seconds` back; a copy still running (a partial-download name) or a file that cannot
// be opened yet holds it back. It is then handed over once with the files not handed over
// before (what cannot be read in it is named); later changes hand over only new files. A folder
// taken or refused is read again only when something in it changed.
void consider_folder(const Candidate& c, const HotFolderSettings& settings,
                     const HotFolderState& journal, HotFolderScanTracker& tracker,
                     Reporter& report, const HotFolderScanProbes& probes) {
  HotFolderScanResult& result = report.result;
  if (c.kind == EntryKind::folder_link) {
    if (const auto dropped = tracker.dropped_invalid.find(c.key);
        dropped == tracker.dropped_invalid.end() || dropped->second != "link") {
      drop_folder(report, tracker, c, "link", "a symbolic link; links are not followed");
    }
    return;
  }
  if (rest_undisturbed(tracker, c.key, report.now)) return;
  tracker.folder_watch.begin_reading(c.key);
  const auto reading_began = std::chrono::steady_clock::now();
  const HotFolderFolderListing listing =
      probes.list_folder ? probes.list_folder(c.path) : list_hot_folder_folder(c.path);
  const double reading =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - reading_began).count();
  if (listing.replaced_by_file) {
    folder_replaced_by_file(c.key, c.path, tracker, report);
    return;
  }
  if (!tracker.listed.empty() && !folder_followed(tracker, c.key)) {
    take_listed_folder_files(c.key, listing, tracker);
  }
  const std::string fingerprint =
      listing.error.empty() ? listing.fingerprint : "unreadable|" + listing.error;
  if (auto emitted = tracker.emitted_folders.find(c.key); emitted != tracker.emitted_folders.end()) {
    if (emitted->second == fingerprint) {
      rest_folder(c.key, listing, tracker, report.now, reading);
      return;
    }
    report_changed_folder_files(c.key, listing, tracker, result);
    tracker.emitted_folders.erase(emitted);
  }
  if (auto dropped = tracker.dropped_invalid.find(c.key); dropped != tracker.dropped_invalid.end()) {
    if (dropped->second == fingerprint) {
      rest_folder(c.key, listing, tracker, report.now, reading);
      return;
    }
    tracker.dropped_invalid.erase(dropped);
  }
  const auto files = static_cast<std::uint64_t>(listing.files.size());
  const std::int64_t newest = listing.newest_write_unix_seconds;
  // Files taken from this folder before: it has been imported, and its changes (its files
  // deleted one by one after their RIP, say) are followed without a word until something new
  // in it has to wait.
  const bool taken_before = tracker.handed_folder_files.count(c.key) != 0;
  auto [entry, inserted] = tracker.folder_candidates.try_emplace(c.key);
  HotFolderCandidateState& state = entry->second;
  if (inserted || state.fingerprint.empty()) {
    state = HotFolderCandidateState{files, newest, 1, 0, fingerprint, {}};
    // A folder whose files are all done (a start finds the folders processed before) is no news.
    if (!taken_before && !processed_before(listing, journal)) {
      report.on_reason_change(state, "detected", HotFolderEventKind::detected,
                              "Hot Folder detected new folder: " + c.path, c.path);
      result.telemetry.detected += 1;
    }
    return;
  }
  if (state.fingerprint != fingerprint) {
    restart_waiting(state, files, newest, fingerprint);
    if (!taken_before) {
      report.on_reason_change(state, "changing", HotFolderEventKind::settling,
                              "Hot Folder folder still changing: " + c.path, c.path);
    }
    return;
  }
  state.stable_probes += 1;
  if (report.now - newest < settings.settle_seconds) {
    if (!taken_before) {
      report.on_reason_change(state, "settle", HotFolderEventKind::settling,
                              "Hot Folder waiting until the folder has been unchanged for " +
                                  std::to_string(settings.settle_seconds) + " s: " + c.path,
                              c.path);
    }
    return;
  }
  if (!listing.error.empty()) {
    drop_folder(report, tracker, c, fingerprint, "it cannot be read: " + listing.error);
    rest_folder(c.key, listing, tracker, report.now, reading);
    return;
  }
  if (listing.partial_names > 0) {
    report.on_reason_change(state, "locked", HotFolderEventKind::locked_not_ready,
                            "Hot Folder folder still being copied (a partial download in it): " +
                                c.path,
                            c.path);
    return;
  }
  if (listing.files.empty() && !taken_before) {
    drop_folder(report, tracker, c, fingerprint, no_files_reason(listing));
    tracker.unreadable_said[c.key] = listing.unreadable;
    rest_folder(c.key, listing, tracker, report.now, reading);
    return;
  }
  if (settings.ready_checks_enabled) {
    for (const HotFolderFolderFile& file : listing.files) {
      const bool can_open = probes.can_open_for_read ? probes.can_open_for_read(file.path)
                                                     : can_open_for_reading(file.path);
      if (!can_open) {
        report.on_still_written(state,
                                "Hot Folder: " + file.path +
                                    " is still being written; its folder is taken once the "
                                    "writing ends",
                                c.path);
        return;
      }
    }
  }
  say_unreadable_parts(c, listing, tracker, report);
  HotFolderReadyFolder ready;
  ready.path = c.path;
  ready.normalized_path = c.key;
  ready.fingerprint = fingerprint;
  ready.files = folder_ready_files(listing, c.key, journal, tracker, probes);
  tracker.emitted_folders[c.key] = fingerprint;
  tracker.folder_candidates.erase(c.key);
  rest_folder(c.key, listing, tracker, report.now, reading);
  // Nothing new (every file handed over before, or processed): nothing to hand over.
  if (!ready.files.empty()) result.ready_folders.push_back(std::move(ready));
}

// What left the folder, or is no longer of the kind it was followed as: waiting files are
// forgotten, handed-on files become missing sources (in key order, so one pass's missing sources
// come in a stable order), dropped entries forgotten, and a folder goes with the files it handed
// over.
void forget_vanished(const std::unordered_map<std::string, EntryKind>& seen,
                     HotFolderScanTracker& tracker, HotFolderScanResult& result) {
  const auto seen_as = [&](const std::string& key, EntryKind kind) {
    const auto found = seen.find(key);
    return found != seen.end() && found->second == kind;
  };
  for (auto it = tracker.candidates.begin(); it != tracker.candidates.end();) {
    it = seen_as(it->first, EntryKind::file) ? std::next(it) : tracker.candidates.erase(it);
  }
  std::vector<std::string> vanished;
  for (const auto& [key, fingerprint] : tracker.emitted) {
    if (!seen_as(key, EntryKind::file)) vanished.push_back(key);
  }
  std::sort(vanished.begin(), vanished.end());
  for (const std::string& key : vanished) {
    result.missing_sources.push_back({is_zip_path(key) ? 1 : 0, key, tracker.emitted[key]});
    tracker.emitted.erase(key);
  }
  // A refusal of an entry's kind (a link to a folder, a pipe, a link loop) lasts while the entry
  // is of that kind: mended and broken again, it is said again.
  const auto refused_kind = [](const std::string& marker) -> std::optional<EntryKind> {
    if (marker == "link") return EntryKind::folder_link;
    if (marker == "not_regular") return EntryKind::not_regular;
    if (marker == "link_loop") return EntryKind::link_loop;
    return std::nullopt;
  };
  for (auto it = tracker.dropped_invalid.begin(); it != tracker.dropped_invalid.end();) {
    const std::optional<EntryKind> kind = refused_kind(it->second);
    const bool stays = kind ? seen_as(it->first, *kind) : seen.count(it->first) != 0;
    it = stays ? std::next(it) : tracker.dropped_invalid.erase(it);
  }
  // A listed source gone from the folder (or with the folder it lay in) is new if it comes back.
  for (auto it = tracker.listed.begin(); it != tracker.listed.end();) {
    const bool here = seen_as(it->first, EntryKind::file) ||
                      seen_as(std::string(parent_key(it->first)), EntryKind::folder);
    it = here ? std::next(it) : tracker.listed.erase(it);
  }
  std::vector<std::string> gone_folders;
  for (const auto& [key, state] : tracker.folder_candidates) gone_folders.push_back(key);
  for (const auto& [key, fingerprint] : tracker.emitted_folders) gone_folders.push_back(key);
  for (const auto& [key, files] : tracker.handed_folder_files) gone_folders.push_back(key);
  for (const auto& [key, rest] : tracker.folder_rests) gone_folders.push_back(key);
  std::sort(gone_folders.begin(), gone_folders.end());
  gone_folders.erase(std::unique(gone_folders.begin(), gone_folders.end()), gone_folders.end());
  for (const std::string& key : gone_folders) {
    if (!seen_as(key, EntryKind::folder)) forget_folder(key, tracker, result);
  }
}

// More new files or folders than this in one pass are said in one line (each keeps its event).
constexpr std::size_t kDetectedSaidApart = 3;

// A pass that finds many new entries (a drop of hundreds of files, a start after files came while
// the program was closed) says them in one line, in the place of the first, naming the first few
// and counting the rest: "Hot Folder detected 40 new files and 2 new folders in /hot: a.png,
// b.png, c.png and 39 more." The history keeps an event for each.
void say_detected_together(const std::string& folder, HotFolderScanResult& result) {
  std::vector<std::size_t> detected;  // indices of the events, and of their log lines
  for (std::size_t i = 0; i < result.events.size(); ++i) {
    if (result.events[i].kind == HotFolderEventKind::detected) detected.push_back(i);
  }
  if (detected.size() <= kDetectedSaidApart || result.log_lines.size() != result.events.size()) return;
  std::size_t files = 0;
  std::string names;
  for (std::size_t n = 0; n < detected.size(); ++n) {
    const std::string& path = result.events[detected[n]].source_path;
    const bool is_folder = result.events[detected[n]].message.rfind("Hot Folder detected new folder: ", 0) == 0;
    files += is_folder ? 0 : 1;
    if (n < kDetectedSaidApart) {
      const std::size_t slash = path.find_last_of('/');
      names += (n == 0 ? "" : ", ") + (slash == std::string::npos ? path : path.substr(slash + 1)) +
               (is_folder ? "/" : "");
    }
  }
  const std::size_t folders = detected.size() - files;
  const auto count = [](std::size_t n, const char* one) {
    return std::to_string(n) + " new " + one + (n == 1 ? "" : "s");
  };
  std::string line = "[INFO] Hot Folder detected " +
                     (files == 0     ? count(folders, "folder")
                      : folders == 0 ? count(files, "file")
                                     : count(files, "file") + " and " + count(folders, "folder")) +
                     " in " + folder + ": " + names + " and " +
                     std::to_string(detected.size() - kDetectedSaidApart) + " more.";
  std::vector<std::string> lines;
  lines.reserve(result.log_lines.size() - detected.size() + 1);
  std::size_t next = 0;
  for (std::size_t i = 0; i < result.log_lines.size(); ++i) {
    if (next < detected.size() && detected[next] == i) {
      if (next++ == 0) lines.push_back(std::move(line));
      continue;
    }
    lines.push_back(std::move(result.log_lines[i]));
  }
  result.log_lines = std::move(lines);
}

}  // namespace

bool is_partial_download_name(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = to_ascii_lower(slash == std::string::npos ? path : path.substr(slash + 1));
  if (name.rfind("~$", 0) == 0) return true;
  if (name.size() > 5 && name.find(".~lock") != std::string::npos) return true;
  for (std::string_view suffix : {".tmp", ".part", ".partial", ".crdownload", ".download"}) {
    if (ends_with(name, suffix)) return true;
  }
  return false;
}

void hold_listed_sources(HotFolderScanTracker& tracker, const std::string& folder_path,
                         const std::vector<HotFolderReadyFile>& sources) {
  const std::string folder = hot_folder_path_key(folder_path);
  for (const HotFolderReadyFile& source : sources) {
    const std::string key =
        source.normalized_path.empty() ? hot_folder_path_key(source.path) : source.normalized_path;
    const std::string_view parent = parent_key(key);
    if (parent != folder && parent_key(parent) != folder) continue;
    tracker.listed[key] = {source.size_bytes, source.last_write_unix_seconds, source.fingerprint};
  }
}

std::string hot_folder_path_key(const std::string& path) {
  try {
    std::error_code ec;
    const fs::path absolute = fs::absolute(utf8_path(path), ec);
    if (ec) return path;
    return path_utf8(absolute.lexically_normal());
  } catch (...) {
    return path;
  }
}

void scan_hot_folder(const HotFolderSettings& settings, const HotFolderState& journal,
                     HotFolderScanTracker& tracker, HotFolderScanResult& result,
                     const HotFolderScanProbes& probes) {
  result = HotFolderScanResult{};
  if (!settings.enabled || settings.folder_path.empty()) {
    clear_tracker(tracker);
    return;
  }
  Reporter report{probes.now_unix_seconds ? probes.now_unix_seconds() : system_now(), result};
  if (!folder_available(settings.folder_path, tracker, report)) return;

  std::vector<Candidate> candidates = list_candidates(settings.folder_path);
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
  std::unordered_map<std::string, EntryKind> seen;
  seen.reserve(candidates.size());
  for (const Candidate& c : candidates) seen.emplace(c.key, c.kind);

  // A followed folder whose name holds a file now is said to be replaced before the file is
  // looked at as a new entry of its own.
  for (const Candidate& c : candidates) {
    if (c.kind == EntryKind::file || c.kind == EntryKind::not_regular) {
      folder_replaced_by_file(c.key, c.path, tracker, report);
    }
  }

  const std::uint64_t count = candidates.size();
  const ScanWindow window = plan_scan_window(settings, count, tracker, report);
  const auto max_ready = static_cast<std::size_t>(std::max(settings.max_ready_per_scan, 1));
  for (std::uint64_t i = 0; i < window.size; ++i) {
    if (result.ready_files.size() + result.ready_folders.size() >= max_ready) {
      result.deferred_by_limits += window.size - i;
      report.add(HotFolderEventLevel::info, HotFolderEventKind::other,
                 "Hot Folder ready batch limit reached (" + std::to_string(max_ready) +
                     "); remaining files will be queued in next pass.");
      break;
    }
    const Candidate& c = candidates[static_cast<std::size_t>((window.start + i) % count)];
    if (c.kind == EntryKind::file) {
      consider_candidate(c, settings, journal, tracker, report, probes);
    } else if (c.kind == EntryKind::not_regular) {
      refuse_not_regular(c, tracker, report);
    } else if (c.kind == EntryKind::link_loop) {
      refuse_link_loop(c, tracker, report);
    } else {
      consider_folder(c, settings, journal, tracker, report, probes);
    }
  }
  result.ready_emitted = result.ready_files.size() + result.ready_folders.size();
  say_detected_together(settings.folder_path, result);

  forget_vanished(seen, tracker, result);
  result.pending_candidates_count = tracker.candidates.size() + tracker.folder_candidates.size();
}

}  // namespace ryn
