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
#include <vector>

#include "nesting/preview_sheet.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

inline constexpr const char* kPreviewSheetStoreFileName = "preview_sheets.json";
// The most of an output's preview_sheets.json a restore reads: an item takes about 400 bytes of
// it, so a group of 40 sheets of 300 items each about 5 MB. A larger index restores no preview,
// as an unusable one does.
inline constexpr std::uint64_t kPreviewSheetStoreReadCap = 64ull * 1024 * 1024;

// All fourteen keys. The reader starts from the defaults (colour 922136) and throws
// nlohmann::json::exception for a value that is not an object or a key of the wrong type.
nlohmann::json write_preview_sheet_label(const qtui::PreviewSheetLabel& label);
qtui::PreviewSheetLabel read_preview_sheet_label(const nlohmann::json& value);

// Writes the pictures with pixels, then the index naming exactly those. Nothing for an empty
// id or no sheets.
void write_preview_sheet_store(const std::string& output_id,
                               std::vector<qtui::PreviewSheet> sheets);
// The sheets of the output's store, pictures loaded; empty for a missing or unusable store.
std::vector<qtui::PreviewSheet> read_preview_sheet_store(const std::string& output_id);

// Drops finished writes from the service's list and starts the write of this output's store on
// its own thread with copies of the id and the sheets. GUI thread.
void schedule_runtime_rip_output_preview_store_materialize(
    ProductQtRuntimeService& service, const std::string& output_id,
    const std::vector<qtui::PreviewSheet>& sheets);
// Drops the futures that are empty or ready (a deferred one is never ready). GUI thread.
void prune_rip_output_preview_store_tasks(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
