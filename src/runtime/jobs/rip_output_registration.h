#pragma once

// Registration of a finished RIP job's printer files in the runtime service's RIP output store:
// one output for one file, a group ("rip_output_group") with one child per sheet file for
// several; the move of the job's pending work folder into the output's own folder; and the
// store-wide regrouping and send-flag rules the registration relies on. GUI thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nesting/preview_sheet.h"
#include "runtime/core/queue_item_state.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;
struct RipOutputStore;

struct RipOutputSendFlags {
  bool sendable = false;
  bool save_to_folder = false;
};

// sendable = prepared and has paths; save_to_folder = sendable and not printer mode.
RipOutputSendFlags rip_output_send_flags(bool prepared_for_tcp, bool has_output_paths,
                                         bool printer_mode);
// Recomputes the flags of every row that has a record (row and record), and the service's
// any-sendable flag, for the current output mode. On a change: revision + 1 and, with `save`,
// state.json. Returns whether anything changed.
bool refresh_rip_output_send_flags(ProductQtRuntimeService& service, bool save);
// group_rip_outputs_by_sheet over the service's store in its display units.
bool regroup_rip_outputs(ProductQtRuntimeService& service);

// Gives the output its own folder (ready-outputs folder / sanitised id) and returns where its
// files now are. Files that all lie in one "pending_job_" folder directly inside the
// ready-outputs folder move with one rename of that folder, which never replaces an existing
// target; when it fails they stay where they are ("persistent_pending"). Other files are copied
// (name clashes get "_<position>"; sources stay). Never throws; each way logs one telemetry line.
std::vector<std::string> materialize_ready_outputs(const std::string& id,
                                                   const std::vector<std::string>& output_paths);

// The name a copied file takes in the output folder: the input's file name, or
// "output_<index + 1>.prt" for a path without one (a path ending in a separator).
std::string ready_output_copy_name(const std::string& input, std::size_t index);

// Adds one output row and record and returns its id ("ripout:" + next_id; a group or single
// output skips the numbers whose folder lies in the ready-outputs folder already), or an empty id
// (and no change) for no paths. See the steps in the source for the order of effects.
std::string add_rip_output(ProductQtRuntimeService& service, const std::string& title,
                           const std::vector<std::string>& output_paths,
                           const std::vector<qtui::PreviewSheet>& preview_sheets,
                           qtui::QueueItemState state, bool sendable, bool save_to_folder,
                           const std::string& kind, const std::string& parent_id,
                           std::int32_t child_count, std::uint64_t order_index, bool save_state,
                           bool materialize);
// The title a new output of a job titled `title` takes: the title itself ("RIP output" when it is
// empty), or, where an output of the list bears it already (a hot-folder file written again and
// ripped again, the same artwork ripped twice), the first of "<title> (2)", "<title> (3)", ...
// free: the rows tell apart, the newer by its number.
std::string distinct_rip_output_title(const RipOutputStore& store, const std::string& title);
// A job's printer files: one output, or a group titled like the job followed by one child per
// file titled "<title> sheet <n>" (each with its own preview sheet when the job delivered one
// per file), with `made_for` on the output (or group), saved once (without `save_state`, the
// caller's next save holds it); the title as distinct_rip_output_title gives it. Returns the id
// of the output or of the group; empty for no files.
std::string register_rip_job_outputs(ProductQtRuntimeService& service, const std::string& title,
                                     const std::vector<std::string>& output_paths,
                                     const std::vector<qtui::PreviewSheet>& preview_sheets,
                                     qtui::QueueItemState state, bool sendable, bool save_to_folder,
                                     std::uint64_t order_index, const std::string& made_for = {},
                                     bool save_state = true);

}  // namespace ryn::gui::runtime
