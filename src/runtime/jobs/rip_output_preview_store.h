#pragma once

// The preview store of a RIP output: "preview_sheets.json" and the PNG pictures of its sheets
// and items, in the output's own folder beside its printer files. Written once on a background
// task right after the output is registered, read back when the RIP output state is restored.
//
// The writer touches only the files of its one folder and owns copies of everything it writes;
// failures are silent (a missing or partial store only means fewer preview sheets after a
// restart). The reader never fails: anything unusable in the index gives no sheets at all.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "nesting/preview_sheet.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

inline constexpr const char* kPreviewSheetStoreFileName = "preview_sheets.json";
// The most of an output's preview_sheets.json a restore reads: an item takes about 400 bytes of
// it, so a group of 40 sheets of 300 items each about 5 MB. A larger index restores no preview
// and is set aside (a store nothing can be restored from, runtime/jobs/stored_files.h).
inline constexpr std::uint64_t kPreviewSheetStoreReadCap = 64ull * 1024 * 1024;
// The most a start reads of every output's store together, which it restores all at once before
// the window shows: the indexes' text, and the pictures' pixels (4 bytes each, as they are held).
// An index takes about ten times its size in memory while it is parsed and three times once read,
// so 15 indexes of 60 MB each (each under the cap) took past 2.9 GB. Within these, a start holds
// some 200 MB of sheets and 256 MiB of pictures (about 5,000 item pictures of 108 px, the
// thumbnails' size), and one index's parse at most 650 MB on top: the program stays within its
// 2 GiB. Ordinary stores are far smaller (an output of one sheet takes 1 to 2 KB of index and one
// picture): thousands of outputs come back whole.
inline constexpr std::uint64_t kPreviewStoresIndexReadCap = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kPreviewStoresPictureReadCap = 256ull * 1024 * 1024;

// The three caps above, as they hold now.
struct PreviewStoreCaps {
  std::uint64_t store = kPreviewSheetStoreReadCap;
  std::uint64_t indexes = kPreviewStoresIndexReadCap;
  std::uint64_t pictures = kPreviewStoresPictureReadCap;
};
PreviewStoreCaps preview_store_caps();
// Tests: caps small enough for fixtures of a few kilobytes; the defaults restores them.
void set_preview_store_caps_for_testing(const PreviewStoreCaps& caps);

// What a start has read of the stores so far, and what it left: read_preview_sheet_store takes an
// index only while it fits in what is left of the indexes' budget, and a picture only while its
// pixels fit in the pictures'. The start says what was left, once (the restore of state.json).
struct PreviewStoreReading {
  PreviewStoreCaps caps = preview_store_caps();
  std::uint64_t index_bytes_left = caps.indexes;
  std::uint64_t picture_bytes_left = caps.pictures;
  // Stores under their own cap left unread because the budget was spent: their index's path and
  // size in bytes. They stay as they are: a start with fewer outputs reads them.
  std::vector<std::pair<std::string, std::uint64_t>> unread;
  // Stores over their own cap, of which nothing is read: their index's path and size. The caller
  // sets them aside.
  std::vector<std::pair<std::string, std::uint64_t>> over_cap;
  std::uint64_t pictures_left_out = 0;
};

// All fourteen keys. The reader starts from the defaults (colour 922136) and throws
// nlohmann::json::exception for a value that is not an object or a key of the wrong type.
nlohmann::json write_preview_sheet_label(const qtui::PreviewSheetLabel& label);
qtui::PreviewSheetLabel read_preview_sheet_label(const nlohmann::json& value);

// Writes the pictures with pixels, then the index naming exactly those. Nothing for an empty
// id or no sheets.
void write_preview_sheet_store(const std::string& output_id,
                               std::vector<qtui::PreviewSheet> sheets);
// The sheets of the output's store, pictures loaded; empty for a missing or unusable store, or
// one `reading` has no room for (noted in it).
std::vector<qtui::PreviewSheet> read_preview_sheet_store(const std::string& output_id, PreviewStoreReading& reading);
// The same with a budget of its own.
std::vector<qtui::PreviewSheet> read_preview_sheet_store(const std::string& output_id);
// Says in the service's log, once for each kind, what the start left of the stores: those over
// their own cap (set aside, so that no later start reads them again), those the budget left
// unread, and the pictures it left out. GUI thread.
void say_preview_store_reading(ProductQtRuntimeService& service, const PreviewStoreReading& reading);

// Drops finished writes from the service's list and starts the write of this output's store on
// its own thread with copies of the id and the sheets. GUI thread.
void schedule_runtime_rip_output_preview_store_materialize(
    ProductQtRuntimeService& service, const std::string& output_id,
    const std::vector<qtui::PreviewSheet>& sheets);
// Drops the futures that are empty or ready (a deferred one is never ready). GUI thread.
void prune_rip_output_preview_store_tasks(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
