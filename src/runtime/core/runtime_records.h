#pragma once

// Plain records the runtime passes between the GUI thread, its RIP workers and its stores: a RIP
// job's request and outcome, a ready RIP output, a Direct Print queue entry and the state a RIP
// worker shares with the GUI thread. Behaviour lives with the code that fills and reads them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nesting/preview_sheet.h"
#include "nesting/sheet_layout.h"
#include "runtime/core/queue_item_state.h"
#include "settings/job_settings.h"
#include "settings/output_naming.h"
#include "settings/rip_performance_parallelism.h"
#include "settings/rip_settings.h"

namespace ryn::gui::runtime {

// One RIP job as Send to RIP builds it and the job coordinator queues it.
struct RuntimeRipJobRequest {
  std::uint64_t sequence = 0;  // job number; the RIP outputs' order key
  std::string job_id;          // "queue:N"; also the RIP queue row id
  std::string row_id;          // preparation row the job was made from
  std::string title;
  bool single_file = false;  // one source printed as is; false: a sheet layout
  std::string source_path;
  std::string output_path;
  std::vector<Sheet> sheets;
  std::string output_base_path;  // base of a sheet job's per-sheet files
  std::string output_extension;  // empty: the job settings' default
  float print_width_in = 0.0f;
  float print_height_in = 0.0f;
  RipSettings rip_settings;
  JobSettings job_settings;
  bool tcp_output = false;    // output mode "tcp": the files are sent after the RIP
  bool hoson_direct = false;  // output mode "hoson_direct" (Direct Print)
  bool output_path_deconflicted = false;
  // The names of its printer files, held from the plan until the worker has ended (no other RIP
  // of the process takes them meanwhile); null for a request not planned.
  std::shared_ptr<OutputNameHold> output_names;
  // A hot-folder auto-RIP job to Folder: its printer files are journalled before they are
  // written (runtime/jobs/rip_job_output_journal.h).
  bool journal_outputs = false;
  std::string tcp_host = "127.0.0.1";
  std::uint16_t tcp_port = 9100;
  bool tcp_safe_transfer_speed = true;
  std::uint64_t tcp_endpoint_value = 0;  // the endpoint's timeout_ms, copied unchanged
  std::vector<qtui::PreviewSheet> preview_sheets;
  RipJobWeightEstimate weight;  // single file, 1 sheet, 0 pixels, weight 1.0
};

// The value of a RIP worker's future.
struct RuntimeRipJobCompletion {
  std::uint64_t sequence = 0;
  std::string job_id;
  std::string row_id;
  std::string title;
  bool ok = false;
  bool cancelled = false;
  std::string error;
  std::string message;
  qtui::QueueItemState output_state = qtui::QueueItemState::ready;
  bool sendable = true;
  bool save_to_folder = false;
  bool output_path_deconflicted = false;
  bool auto_send = false;
  std::vector<std::string> output_paths;
  std::vector<qtui::PreviewSheet> preview_sheets;
};

// One ready RIP output (or output group) in the runtime's RIP output store.
struct RipOutputRecord {
  std::vector<std::string> output_paths;
  std::vector<qtui::PreviewSheet> preview_sheets;
  std::vector<std::string> child_ids;
  std::string preview_title;
  std::string record_kind;
  std::string record_parent_id;
  std::uint64_t order_index = 0;
  bool prepared_for_tcp = false;
  bool sendable = true;
  bool save_to_folder = false;
  // The hot-folder auto-RIP job the output was made for (hotfolder_intent_output_mark), saved
  // with it in one write; empty for the operator's RIPs.
  std::string made_for;
};

enum class DirectPrintQueueItemKind : std::uint8_t { print = 0, media_feed = 1 };

// One Direct Print queue entry; the field names are the keys of direct_print_queue.json.
struct DirectPrintQueueItem {
  DirectPrintQueueItemKind kind = DirectPrintQueueItemKind::print;
  std::string id;
  std::string source_output_id;
  std::string title;
  std::string output_path;
  std::vector<ryn::qtui::PreviewSheet> preview_sheets;  // shown when selected; not stored
  ryn::qtui::QueueItemState state_code = ryn::qtui::QueueItemState::queued;
  std::string state_text = "Waiting";  // the row's own state label ("state" in the file)
  std::string detail;
  // The job was about to go to the printer (noted before any of its frames): from then on the
  // printer may have begun it.
  bool job_start_sent = false;
  // The printer accepted the job's JobStart: from then on its sheet may be partly printed, also
  // while none of its passes is known to have been accepted.
  bool job_started = false;
  std::uint32_t passes_accepted = 0;
  std::uint32_t passes_total = 0;
  double completed_length_mm = 0.0;
  double total_length_mm = 0.0;
  double print_width_mm = 0.0;
  double feed_distance_m = 0.0;
  double feed_speed_m_per_hour = 0.0;
  bool physical_progress_valid = false;
  bool region_enabled = false;
  double region_top_fraction = 0.0;
  double region_bottom_fraction = 1.0;
  std::uint64_t order_index = 0;
  // The run's progress times, not stored. A zero time point means "not yet" (for finished_at:
  // still running; for paused_at: not paused).
  bool in_run = false;  // taken by the running Direct Print queue run
  std::chrono::steady_clock::time_point started_at{};
  std::chrono::steady_clock::time_point printing_started_at{};  // physical printing or feeding
  std::chrono::steady_clock::time_point finished_at{};
  std::chrono::steady_clock::time_point paused_at{};  // start of the current pause
  std::chrono::nanoseconds paused_total{0};           // sum of finished pauses
};

// The share of a print item's passes that had reached the printer, in whole percent. While some
// but not all had, it stays within 1..99, so a row never reads as untouched or as complete.
std::int32_t direct_print_pass_percent(std::uint32_t accepted, std::uint32_t total);

// What one running RIP job shares with the GUI thread: four separately shared objects, so a
// worker can keep any of them alive without the others. The worker writes the percentage and
// the text (under text_mutex) and reads the cancel flag; the GUI thread does the reverse.
struct RipJobWorkerState {
  std::shared_ptr<std::atomic<bool>> cancel_requested;
  std::shared_ptr<std::atomic<int>> percent;
  std::shared_ptr<std::mutex> text_mutex;
  std::shared_ptr<std::string> operation_text;
};

// The coordinator passes "Starting RIP..." as the initial text.
RipJobWorkerState make_worker_state(std::string initial_text);

}  // namespace ryn::gui::runtime
