#pragma once

// The client's state record and the run frame that every operation runs inside. Touched only by
// the thread of the running operation.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "directprint/client/client.h"
#include "directprint/config/config_read.h"
#include "directprint/protocol/direct_print_session.h"
#include "directprint/protocol/direct_print_socket.h"
#include "directprint/protocol/hoson_stream.h"
#include "directprint/protocol/protocol_trace.h"

namespace ryn::direct_print {

struct DirectPrintClient::Impl {
  Impl(std::shared_ptr<const DirectPrintProfile> profile, ryn::DirectPrintEndpoint endpoint,
       std::map<std::string, std::string> option_values, std::filesystem::path trace_root);

  // Client members (kept from run to run).
  std::shared_ptr<const DirectPrintProfile> profile;
  std::shared_ptr<const DirectPrintProfile> effective_profile;
  ryn::DirectPrintEndpoint endpoint;
  std::map<std::string, std::string> option_values;
  std::filesystem::path trace_root;
  std::unique_ptr<ryn::DirectPrintSocket> socket;
  std::unique_ptr<DirectPrintSession> session;
  std::unique_ptr<HosonStreamParser> parser;
  DirectPrintProtocolTrace trace{DirectPrintProtocolTraceMode::CompactFailureContext};
  std::uint32_t outer_sequence = 0;
  std::uint32_t command_id_counter = 1;
  std::string wire_dialect_id;
  std::string startup_variant_id;
  std::string startup_variant_reason;
  std::vector<std::uint8_t> live_config_read;
  // The last frame received and the last control command sent.
  std::string last_frame_kind;
  std::optional<std::uint32_t> last_frame_outer_sequence;
  std::optional<std::uint32_t> last_frame_inner_id;
  std::string last_control_command;
  std::optional<DirectPrintSemanticTuple> last_control_tuple;
  std::optional<std::uint32_t> last_control_outer_sequence;
  std::optional<std::uint32_t> last_control_inner_id;
  bool live_adjustment_known = false;
  std::int64_t live_step = 0;
  double live_bidir = 0.0;

  // Run members (reset or replaced by begin_run).
  std::shared_ptr<DirectPrintRunControl> run_control;
  DirectPrintProgressCallback progress_callback;
  std::uint32_t passes_total = 0;
  double total_length_mm = 0.0;
  double print_width_mm = 0.0;
  std::optional<double> physical_progress_percent;
  bool physical_progress_seen = false;
  bool cancelled = false;
  bool reconnect_required = false;
  bool forced_disconnect = false;
  bool feed_paused = false;
  bool feed_stop_sent = false;
  std::string phase;
  std::string action;
  std::string failure_message;
  std::string failure_stage;
  std::string failure_lifecycle;
  std::string rejection_stage;
  std::map<std::string, std::string> captured_settings;
  std::vector<std::string> panel_actions;
  std::vector<PrinterDiagnosticDescription> printer_notices;
  std::optional<DirectPrintInitialBackupOutcome> initial_backup_result;
  std::optional<DirectPrintConfigCapture> rejected_config_capture;

  const DirectPrintProfile& active_profile() const { return effective_profile ? *effective_profile : *profile; }
  std::string lifecycle() const { return direct_print_session_state_name(session->state()); }

  // Counters: the command id skips 0 on wrap; the outer sequence wraps to 0. Neither is ever reset.
  std::uint32_t next_command_id();
  std::uint32_t next_outer_sequence();

  // Run frame.
  void begin_run(std::shared_ptr<DirectPrintRunControl> control, DirectPrintProgressCallback callback);
  void report_progress(const std::string& phase, const std::string& action);
  void report_progress_with_passes(const std::string& phase, const std::string& action);
  void publish_progress();
  DirectPrintRunProgress make_run_progress(const DirectPrintSessionSnapshot& snapshot) const;
  bool fail_run(const std::string& text, bool reconnect);
  DirectPrintRunResult& fail_and_finish(DirectPrintRunResult& result, const std::string& text, bool reconnect);
  DirectPrintRunResult& finish_run(DirectPrintRunResult& result, bool success, bool cancelled_argument);

  // Keeps the configuration the printer was refused with (stage and reason) for analysis.
  void capture_rejected_configuration(const std::vector<std::uint8_t>& reply_payload, const std::string& stage,
                                      const std::string& reason);
};

}  // namespace ryn::direct_print
