#pragma once

// Send to RIP: the operator's selection in the preparation list becomes a batch of RIP job
// requests (one per file or nest row) that waits in the coordinator for the pre-RIP policy
// check. The batch is all or nothing: a row that fails a check stops it and no request is
// submitted, but every row is looked at, and one refusal names all the rows that stop the batch
// (rip_batch_refusal.h); those its admission refuses likewise. Also the checks and resolvers the RIP path shares: the nest layout of a
// row, the processed sources of a layout's items, the row's crop at a given pixel size and the
// source identity check. GUI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "input/base/source_identity.h"
#include "nesting/nest_request.h"
#include "runtime/core/runtime_service_hooks.h"
#include "runtime/jobs/rip_job_runtime.h"
#include "runtime/previews/preview_panel.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// The pre-RIP check's update stage; empty: no update verdict (RIP allowed).
using PreRipUpdateStage = std::function<PreRipUpdateGuard()>;

// Turns the rows `ids` (empty: the selected rows) into one request each and hands the batch to
// the coordinator behind the pre-RIP check. When the rows are the operator's selection, the rows
// a refusal names become the selection. No file is read here: a batch some of whose files are
// still being read (and that no row stops) waits for them (rip_listing_wait_send.h).
qtui::CommandResult start_rip_from_selection(ProductQtRuntimeService& service,
                                             RuntimeRipJobCoordinator& coordinator,
                                             std::vector<std::string> ids,
                                             const qtui::UiWindowContext& window,
                                             PreRipUpdateStage update_stage = {});

// Starts the check over the batch: "product_gui_runtime.pre_rip_guard_started", or a plain
// failure (empty batch, a check already running, no check).
qtui::CommandResult start_runtime_pre_rip_guard_task(ProductQtRuntimeService& service,
                                                     RuntimeRipJobCoordinator& coordinator,
                                                     std::vector<RuntimeRipJobRequest> requests,
                                                     const qtui::UiWindowContext& window,
                                                     PreRipUpdateStage update_stage);

// The file a single-file job rips: the metadata's source, the processed source, or the AI
// upscale output with the crop scaled to it; `error` when it cannot be ripped now.
RipSourceResolution resolve_rip_job_source(ProductQtRuntimeService& service,
                                           const qtui::PreparationRow& row,
                                           const RuntimeFilePreviewMeta& meta);

struct UnplacedItemsSummary {
  std::size_t count = 0;  // unplaced entries; each copy counts once
  std::map<std::string, std::size_t> copies_by_name;
  std::map<std::string, std::string> text_by_name;  // only entries with a text
};
// The text after the first "_" of an id without a name; the id when it has none.
std::string strip_item_name_prefix(const std::string& id);
UnplacedItemsSummary summarize_unplaced_items(const ProductGuiNestingPreviewCompletion& layout);
// False with "Nest '<title>' cannot be sent to RIP because N item(s) ..." when items are left.
bool check_nest_fits_sheet_settings(const ProductGuiNestingPreviewCompletion& layout,
                                    const std::string& nest_title, std::string& message);

// Per-row checks; a nest is checked through its members in list order.
bool check_row_auto_crop_ready_for_rip(ProductQtRuntimeService& service,
                                       const qtui::PreparationRow& row, std::string& message);
bool check_rip_auto_crop_ready(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                               std::string& message);
// Source identity check result: 0 may be ripped, 1 no metadata, 2 source missing, 3 changed.
using RowSourceCheck = std::int32_t;
RowSourceCheck check_row_source_unchanged(ProductQtRuntimeService& service,
                                          const qtui::PreparationRow& row, std::string* label);
// The same check in two halves: what the row recorded of its source, taken on the GUI thread,
// and the look at the file (any thread). The label is the row's title, else its id.
struct RowSourceProbe {
  std::string row_id;
  std::string label;
  bool has_meta = false;
  bool has_identity = false;
  SourceIdentitySnapshot identity;
};
RowSourceProbe row_source_probe(ProductQtRuntimeService& service, const qtui::PreparationRow& row);
RowSourceCheck check_row_source_probe(const RowSourceProbe& probe, std::string* label);
// What the operator does about a RIP refused for a file that changed since its row read it (a
// file row, or a member of a nest): said after the refusal's own words, from a blank on.
std::string source_changed_advice(bool nest);
struct RipSourceGuardFailure {
  std::string code;
  std::string message;
};
// The code and text of a failed identity check (status 2, 3 or other), with ": " + detail.
RipSourceGuardFailure rip_source_guard_failure_result(RowSourceCheck status,
                                                      const std::string& detail);
bool check_rip_source_guard(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                            std::string& message, std::string& code);

// The nest's (or multi-copy file's) layout once its members' processed sources are ready.
ProductGuiNestingPreviewCompletion build_nest_layout_request(ProductQtRuntimeService& service,
                                                             const qtui::PreparationRow& row,
                                                             bool with_pixels,
                                                             std::uint64_t max_preview_sheets);
// Points every item whose row uses a processed source at that file; false with the text.
bool apply_processed_sources_to_layout(ProductQtRuntimeService& service,
                                       std::vector<Sheet>& sheets, std::string& error);
// The same in two halves: the processed source of each row an item may name (by row id; empty:
// the row has none), taken on the GUI thread, and its application to a layout (any thread).
using RowProcessedSources = std::unordered_map<std::string, std::optional<RipSourceResolution>>;
void add_row_processed_source(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                              RowProcessedSources& sources);
bool apply_row_processed_sources(const RowProcessedSources& sources, std::vector<Sheet>& sheets,
                                 std::string& error);

}  // namespace ryn::gui::runtime
