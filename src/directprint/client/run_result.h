#pragma once

// What a Direct Print run hands back: its progress record, the rejection details of a failed run
// and the run result. Plain value records; the run frame fills them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/direct_print_config_capture.h"
#include "directprint/profile/profile_readers.h"
#include "directprint/protocol/direct_print_session.h"
#include "directprint/protocol/printer_diagnostics.h"

namespace ryn::direct_print {

// A line for the operator's log about something the run did on its own while it ran (a
// reconnect and replay in the middle of a job), which would otherwise stand only in the trace.
struct DirectPrintRunNote {
  bool warning = false;
  std::string text;
};

struct DirectPrintRunProgress {
  std::string phase;
  std::string action;
  // Passes of this run's own job that the printer accepted (never an earlier job's).
  std::uint32_t passes_accepted = 0;
  std::uint32_t passes_total = 0;
  // The printer accepted this run's JobStart: it holds the job, and passes of it may reach it
  // from here on. The first progress that says so comes before any pass is sent.
  bool job_started = false;
  // The printer has confirmed the end of this run's job (its terminal reply, or the drained end
  // of a flow without one): the sheet is printed, whatever becomes of the wait for idle after it.
  bool job_end_confirmed = false;
  double completed_length_mm = 0.0;
  double total_length_mm = 0.0;
  double print_width_mm = 0.0;
  double physical_progress_percent = 0.0;
  bool physical_progress_known = false;
  bool paused = false;
  bool cancelling = false;
  bool live_adjustment_known = false;
  std::int64_t live_step = 0;
  double live_bidir = 0.0;
  std::vector<PrinterDiagnosticDescription> printer_notices;
  std::vector<DirectPrintRunNote> run_notes;  // grows over the run, like printer_notices
};

struct DirectPrintFailureDetail {
  std::string stage;
  std::string lifecycle;
  std::string wire_dialect_id;
  std::string startup_protocol_variant;
  std::string startup_probe_observation;
  std::string last_frame_kind;
  std::optional<std::uint32_t> last_frame_outer_sequence;
  std::optional<std::uint32_t> last_frame_inner_id;
  std::string last_control_command;
  std::optional<DirectPrintSemanticTuple> last_control_tuple;
  std::optional<std::uint32_t> last_control_outer_sequence;
  std::optional<std::uint32_t> last_control_inner_id;
  std::uint64_t connection_generation = 0;
};

// Outcome of the first configuration backup: code 0 saved now, 1 an existing unchanged backup
// was validated.
struct DirectPrintInitialBackupOutcome {
  std::int32_t code = 0;
  std::filesystem::path path;
  std::string text;
  std::string detail;
};

struct DirectPrintRunResult {
  bool success = false;
  bool cancelled = false;
  bool forced_disconnect = false;
  bool connection_closed = false;  // the retained connection was closed; reconnect before further traffic
  std::string message;
  std::string trace_directory;       // UTF-8
  std::string failure_context_path;  // the compact failure context; failed runs only
  DirectPrintSessionSnapshot session_status;
  std::map<std::string, std::string> captured_settings;
  std::vector<std::string> panel_actions;
  std::vector<PrinterDiagnosticDescription> diagnostic_records;
  std::optional<DirectPrintFailureDetail> rejection;
  std::optional<DirectPrintRunProgress> final_progress;
  std::optional<DirectPrintInitialBackupOutcome> initial_backup;
  std::optional<DirectPrintConfigCapture> rejected_config_capture;
  std::string failure_stage;
  // A print whose every pass was sent and accepted, but whose end the printer never confirmed:
  // the sheet may well be printed, so it must not be sent again without the operator looking.
  bool end_unconfirmed = false;
  // The TCP connection to the printer could not be made (refused, unreachable, timed out): no
  // connection existed, and nothing was sent.
  bool connection_not_made = false;
  // The job was refused before any frame of it went to the printer (its caller could not record
  // its start): the printer and the connection are as they were.
  bool not_started = false;
};

}  // namespace ryn::direct_print
