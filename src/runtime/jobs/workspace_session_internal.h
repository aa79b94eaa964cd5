#pragma once

// What the save of the workspace file (workspace_session.cpp) and the start's restore of it
// (workspace_restore.cpp) share: the save's copy of the list, the state the saves keep between
// polls (which holds the restore while its rows enter the list) and the rules both apply. GUI
// thread, but for the values the writer's and the restore's workers are handed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "input/base/source_identity.h"
#include "runtime/core/file_preview_meta.h"
#include "runtime/core/preparation_row.h"
#include "runtime/jobs/row_effects_json.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;
struct WorkspaceRestore;

inline constexpr const char* kWorkspaceStoreName = "workspace session";

// The size the save writes at most and the restore reads at most: one value for both.
std::uint64_t workspace_cap();
// The kinds of row the file holds.
bool is_workspace_row_kind(const std::string& kind);
// A size override the file holds: both sides finite and above 0.
bool valid_size_override(double width, double height);
// The number after the id's last ":" plus one, when that is above `next_id`.
std::uint64_t next_id_after(const std::string& id, std::uint64_t next_id);

// What the save writes of one row, copied on the GUI thread so that the file can be made apart
// from it: the row's stored fields only (a whole row with its pictures' handles and display
// texts would cost the GUI thread several times as much per save of a long list).
struct StoredRow {
  std::string id;
  std::string parent_id;
  std::string kind;
  std::string title;
  std::string subtitle;
  std::string thumbnail_path;
  std::string nest_mode;
  std::int32_t page_index = 0;
  std::int32_t page_count = 0;
  std::int32_t quantity = 0;
  bool expanded = false;
  bool edit_single_copy_active = false;
  std::string sheet_summary_text;  // a nest's: the sheet size of its last layout
  std::string sheet_summary_key;   // and what that layout was made of
  std::optional<std::pair<double, double>> size_override;
  std::optional<SourceIdentitySnapshot> identity;
  bool lifecycle_managed = false;  // the hot folder's row: its source is finished after the RIP
  std::string read_refusal;        // why that file could not be read; empty when it could
  std::optional<SourceMeasures> measures;  // what was measured of that file, once it was read
  std::optional<StoredRowEffects> effects;
};

// One save's copy of the list. A row unchanged since the save before shares that save's copy:
// a save copies only the rows that changed, and the writer makes the text of those alone.
struct StoredWorkspace {
  std::uint64_t next_id = 0;
  std::vector<std::string> selected_preparation_ids;
  std::string selected_nest_id;
  std::string selected_nest_file_id;
  std::string edit_single_copy_file_id;
  std::vector<std::shared_ptr<const StoredRow>> rows;
};

// What the file is to hold of the row.
StoredRow stored_row(const ProductQtRuntimeService& service, const qtui::PreparationRow& row);
// The list as the file holds it, its rows shared with `previous` where they are unchanged
// (workspace_session.cpp).
StoredWorkspace stored_workspace(const ProductQtRuntimeService& service, const StoredWorkspace* previous = nullptr,
                                 const std::unordered_set<const StoredRow*>* stale = nullptr);

struct WorkspaceWrites;
struct RowTexts;

struct WorkspaceSaveState {
  // What the writer was last handed (or what the start restored): the list as the file holds it.
  std::shared_ptr<const StoredWorkspace> saved;
  std::optional<std::chrono::steady_clock::time_point> handed_at;
  std::uint64_t handed = 0;  // saves handed to the writer
  // The poll's look at the list (save_workspace_session_when_changed) has seen it differ from
  // `saved` since it was handed.
  bool changed_seen = false;
  // Rows left the list since the last hand-over (note_workspace_rows_removed): the next poll's
  // save is handed over at once, whatever the spacing.
  bool rows_removed = false;
  // Where the look at the rows' fields goes on at the next poll (a place in `saved`), and the
  // copies in `saved` it found to differ from their rows.
  std::size_t looked = 0;
  std::unordered_set<const StoredRow*> stale;
  // The rows of the look's current round not looked at yet; 0 once the round ended (the next
  // look begins a round).
  std::size_t round_left = 0;
  // Shared with the writer's jobs, which may outlive a poll (made with the state).
  std::shared_ptr<WorkspaceWrites> writes;
  std::shared_ptr<RowTexts> texts;
  // The start's restore while its rows still enter the list (workspace_restore.cpp).
  std::shared_ptr<WorkspaceRestore> restore;
  std::set<std::string> held_nests;  // the nests held from the saves (hold_nest_from_saves)
  // Copies of rows made ahead of the save that first holds them (premake_saved_copies), by id.
  std::unordered_map<std::string, std::shared_ptr<const StoredRow>> premade;
};

// The service's save state, made at its first use.
WorkspaceSaveState& workspace_save_state(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
