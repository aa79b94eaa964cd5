#pragma once

// Recognising a source file again: by its normalised path, its fingerprint or its content
// signature, never by the path text alone. Used by the file-preview metadata, the preparation
// rows' identities and the hot folder's ready files. Pure functions; capture reads the file.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hotfolder/hot_folder_intent.h"
#include "hotfolder/hot_folder_ready_file.h"
#include "hotfolder/source_match.h"
#include "input/base/source_identity.h"

namespace ryn::gui::runtime {

// The runtime's identity of a source is the input layer's snapshot record.
using SourceIdentity = ryn::SourceIdentitySnapshot;

// The default identity for an empty path; otherwise a source-backed image-file identity with
// the normalised path and the size, write time, fingerprint and (when taken) content signature
// the input layer observes now.
SourceIdentity capture_source_identity(const std::string& path);

// source_identity_from_entry and hotfolder_ready_file_from_identity are the hot-folder library's
// (hotfolder/hot_folder_ready_file.h), as are the one path rule and identity rule of matching,
// normalize_for_match and sources_equal (hotfolder/hot_folder_intent.h).
using ryn::hotfolder_ready_file_from_identity;
using ryn::source_identity_from_entry;

// One preparation row as the caller hands it to the row search.
struct RuntimeRowSourceEntry {
  std::string row_id;
  std::string kind;  // "file", "nest_file", "nest"
  std::string source_path;
  SourceIdentity identity;
  bool managed = false;  // the row's metadata says the hot folder manages its source
};

struct RuntimeRowSourceMatch {
  bool any_match = false;
  std::vector<std::string> row_ids;  // rows matched by path that carry no identity yet
  // Why the first matching row counts as this source: sources_equal_reason of its identity, or
  // "already in the list as <row's source path>" for a match by path.
  std::string reason;
};

// Which rows refer to the ready file: a managed row with a source-backed identity matches by
// identity (and is not listed); a file or nest-file row also matches by path, listed for adoption
// unless it is a managed row of another source. Nest rows never match by path.
RuntimeRowSourceMatch match_rows_to_hot_folder_source(
    const std::vector<RuntimeRowSourceEntry>& entries, const HotFolderReadyFile& ready);

// The rows made ready once for many ready files (a batch of the hot folder's intake): each row's
// paths are normalised once and its file looked at at most once, and the rows are filed under
// every key that can make them match (path, fingerprint, content), so that match() compares a
// ready file only with the rows that share one of its keys, not with the whole list. match() is
// match_rows_to_hot_folder_source over the entries in the order they were set.
//
// What was seen of the rows' files outlives forget_looks() while nothing in their folders can
// have changed: every folder holding a file looked at still has the device, inode, modification
// and change times it had at the look, and those times were at least `folder_settle` before it
// (a change within the file system's time step of the look would otherwise go unseen). A file
// renamed, removed or replaced changes its folder's times, so its row is looked at again; a
// folder still being written to (a drop being copied in) is looked at again at every round.
class RuntimeRowSourceIndex {
 public:
  static constexpr std::chrono::nanoseconds kFolderSettle = std::chrono::seconds(2);
  explicit RuntimeRowSourceIndex(std::chrono::nanoseconds folder_settle = kFolderSettle)
      : folder_settle_(folder_settle) {}

  std::size_t size() const { return rows_.size(); }
  bool contains(const std::string& row_id) const { return by_id_.count(row_id) != 0; }
  // The entry set at position `i` (in the order the entries were added).
  const RuntimeRowSourceEntry& entry(std::size_t i) const { return rows_[i].entry; }
  // Adds the entry at the end, or replaces the one with its row id in place.
  void set(RuntimeRowSourceEntry entry);
  // Drops every entry (the count of entries made ready goes on).
  void clear();
  // Drops the entries from position `size` on, keeping those before it.
  void truncate(std::size_t size);
  // Forgets what was seen of every row's file, unless its folders are unchanged (above): an
  // index kept for a later batch looks again at what may have changed.
  void forget_looks();
  // How many times a row's file was looked at over the index's life.
  std::size_t files_looked() const { return files_looked_; }
  // How many entries were made ready (their paths worked out) over the index's life.
  std::size_t prepared() const { return prepared_; }
  RuntimeRowSourceMatch match(const HotFolderReadyFile& ready) const;

 private:
  struct Row {
    RuntimeRowSourceEntry entry;
    std::optional<PreparedSource> identity;  // for a managed, source-backed row
    std::string path_key;                    // for a file or nest-file row
  };
  // The keys a row is filed under; a row may be found by any of them.
  // plain_path files the rows of path_key that carry no identity: the rows a match lists.
  enum Key : std::size_t { path_key, identity_path, fingerprint, content, plain_path, key_count };
  static std::string key_of(const Row& row, Key key);
  void file_row(std::size_t position, bool add);
  // What the rows of one content key (copies of one picture) were seen to be, made once per
  // round of looks: the first row whose file is not there (or cannot be looked at), and the
  // first row of each file (device, inode). The content rule then finds the first row it holds
  // for without going through every copy.
  struct ContentLooks {
    std::uint64_t round = 0;
    std::size_t first_not_there = static_cast<std::size_t>(-1);
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> first_of_file;
    void add(std::size_t position, PreparedSource::Seen seen, const PreparedSource& looked);
  };
  // What a folder of looked-at files was when they were looked at.
  struct FolderLook {
    bool settled = false;  // there, and its times at least folder_settle_ before the look
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FolderLook&) const = default;
  };
  FolderLook look_at_folder(const std::string& folder) const;
  // The row's file looked at (once until forgotten), its folder noted.
  PreparedSource::Seen look_at_row(const PreparedSource& row) const;
  // A row looked at elsewhere (by the source rule) has its folder noted.
  void note_look(const PreparedSource& row) const;
  bool looks_still_hold() const;
  const ContentLooks& content_looks(const std::string& value) const;
  // The first row of the content key that the content rule holds for against `source`.
  std::optional<std::size_t> first_by_content(const std::string& value,
                                              const PreparedSource& source) const;
  // The reason the row at `position` is the same source as `source` ("" when it is not), its
  // file's look noted.
  std::string reason_of(std::size_t position, const PreparedSource& source) const;

  std::vector<Row> rows_;
  std::unordered_map<std::string, std::size_t> by_id_;
  // Per key: the positions of the rows filed under each value, in ascending order.
  std::unordered_map<std::string, std::vector<std::size_t>> by_key_[key_count];
  std::uint64_t looks_round_ = 1;  // raised when looks are forgotten or a row replaced
  mutable std::unordered_map<std::string, ContentLooks> content_looks_;
  std::size_t prepared_ = 0;
  std::chrono::nanoseconds folder_settle_;
  // The folders of the files looked at since the looks were last forgotten.
  mutable std::unordered_map<std::string, FolderLook> folders_;
  mutable bool looks_unsure_ = false;  // a file could not be looked at
  mutable std::size_t files_looked_ = 0;
};

}  // namespace ryn::gui::runtime
