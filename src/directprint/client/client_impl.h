#pragma once

// The client's state record and the run frame that every operation runs inside. Touched only by
// the thread of the running operation.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "directprint/client/client.h"
#include "directprint/client/named_operations.h"
#include "directprint/client/process_interlock.h"
#include "directprint/client/setting_apply_plan.h"
#include "directprint/config/fingerprint.h"
#include "directprint/config/live_graph.h"
#include "directprint/config/config_read.h"
#include "directprint/config/job_plan.h"
#include "directprint/config/reusable_nozzle_diagnostic.h"
#include "directprint/profile/setting_values.h"
#include "directprint/protocol/direct_print_session.h"
#include "directprint/protocol/direct_print_socket.h"
#include "directprint/protocol/hoson_stream.h"
#include "directprint/protocol/protocol_trace.h"

namespace ryn::direct_print {

// What a host frame carries; the session's frame roles, numbered alike.
using DirectPrintFrameKind = DirectPrintFrameRole;
std::string direct_print_frame_kind_name(DirectPrintFrameKind kind);

struct DirectPrintSemanticReply {
  std::uint32_t command_id = 0;
  std::uint8_t tuple_type = 0;
  std::uint8_t tuple_group = 0;
  std::uint16_t tuple_value = 0;
  std::vector<std::uint8_t> payload;
};

struct DirectPrintStatusRecord {
  std::uint64_t status_ordinal = 0;
  PrintExpStatusSnapshot status;
};

enum class DirectPrintAcceptanceOutcome : std::int32_t {
  accepted = 0,
  replayed = 1,
  cancel_superseded = 2,
  interrupted = 3,
  timed_out = 4,
  transport_failed = 5,
  run_failed = 6,
};

struct DirectPrintAcceptanceResult {
  DirectPrintAcceptanceOutcome outcome = DirectPrintAcceptanceOutcome::run_failed;
  std::string message;
};

using SteadyTime = std::chrono::steady_clock::time_point;

// Stand-ins that tests set beside the run control, and the points where the job-frame servicing
// and recovery join the exchange. Each is optional: the run control (when the run has one) is
// asked first; job frames without the last two get neither servicing nor recovery.
struct DirectPrintExchangeHooks {
  std::function<bool()> forced_disconnect_latched;
  std::function<std::optional<std::int32_t>()> take_request;  // the oldest operator request
  std::function<bool()> service_run_control;
  // `frame_recovery` counts this frame's recoveries, from 1.
  std::function<bool(const std::vector<std::uint8_t>& frame, std::uint32_t sequence, DirectPrintFrameKind kind,
                     std::uint64_t job_generation, std::uint32_t pass_index, const std::string& failure,
                     std::uint32_t frame_recovery)>
      await_job_acceptance;
};

// Stand-ins for the nozzle-check runs of the named operation "nozzle_check" (tests of the mode
// choice); without one the client's own run is used.
struct DirectPrintNozzleCheckHooks {
  std::function<DirectPrintRunResult&(DirectPrintRunResult&)> native;
  std::function<DirectPrintRunResult&(DirectPrintRunResult&, const std::string& label, const ReusableNozzleDiagnosticRequest&)>
      reusable;
};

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
  std::string wire_dialect_evidence;
  std::string startup_variant_id;
  std::string startup_variant_reason;
  // Set when the start-up probe went unanswered: a later start-up wait that runs out says so too.
  std::string startup_probe_unanswered;
  std::vector<std::vector<std::uint8_t>> probe_reply_payloads;
  std::vector<std::uint8_t> live_config_read;
  std::map<std::string, DirectPrintLiveValue> live_setting_fields;
  bool native_nozzle_supported = false;
  std::set<std::string> traced_process_observations;
  // The last frame received and the last control command sent.
  std::string last_frame_kind;
  std::optional<std::uint32_t> last_frame_outer_sequence;
  std::optional<std::uint32_t> last_frame_inner_id;
  std::string last_control_command;
  std::optional<DirectPrintSemanticTuple> last_control_tuple;
  std::optional<std::uint32_t> last_control_outer_sequence;
  std::optional<std::uint32_t> last_control_inner_id;
  bool live_adjustment_known = false;
  // The last send of Step -, Step +, BiDir -, BiDir + (the throttle); kept from run to run.
  std::array<std::optional<SteadyTime>, 4> live_adjustment_last_send;
  std::int64_t live_step = 0;
  double live_bidir = 0.0;
  std::set<std::uint32_t> accepted_outer_sequences;
  std::set<std::uint32_t> replayed_outer_sequences;
  std::uint64_t received_frame_count = 0;
  // Frames the stream parser skipped for an oversized payload, and the last one's header. The
  // count at the last frame sent lets a reply wait name a skipped frame that arrived while the
  // acceptance of its command was awaited.
  std::uint64_t oversized_frame_count = 0;
  std::uint64_t oversized_count_at_send = 0;
  std::optional<HosonOversizedFrame> last_oversized_frame;
  std::vector<DirectPrintStatusRecord> status_records;
  std::uint64_t reported_alarm_generation = 0;
  std::uint64_t reported_alarm_revision = 0;
  std::optional<DirectPrintSettingValues> resolved_settings;
  DirectPrintExchangeHooks hooks;
  DirectPrintNozzleCheckHooks nozzle_hooks;

  // Run members (reset or replaced by begin_run).
  std::shared_ptr<DirectPrintRunControl> run_control;
  DirectPrintProgressCallback progress_callback;
  std::uint32_t passes_total = 0;
  // The session's job generation of the job this run began (0: none yet): the session's pass
  // count and terminal reply belong to this run only while its job is the session's.
  std::uint64_t run_job_generation = 0;
  // The printer accepted this run's JobStart: from here on passes of the job may reach it.
  bool run_job_started = false;
  // What the last published progress said of the job's accepted passes and end: a frame that
  // changes either is published at once, however it came (a late acceptance, the terminal reply).
  std::uint32_t published_passes_accepted = 0;
  bool published_job_end = false;
  // Reconnects of this run's job-frame recovery, for the operator's log.
  std::uint32_t job_frame_reconnects = 0;
  double total_length_mm = 0.0;
  double print_width_mm = 0.0;
  std::optional<double> physical_progress_percent;
  bool physical_progress_seen = false;
  bool cancelled = false;
  bool reconnect_required = false;
  bool forced_disconnect = false;
  bool end_unconfirmed = false;  // every pass and the PassEnd accepted, the end of the job not confirmed
  bool connection_not_made = false;  // the start-up's TCP connection could not be made
  bool feed_active = false;
  bool feed_paused = false;
  bool feed_stop_sent = false;
  bool printer_paused = false;
  bool panel_cancel_requested = false;
  bool protective_alarm_tolerated = false;
  std::optional<std::int32_t> held_request;
  std::optional<std::string> retained_pause_display_code;
  std::vector<DirectPrintSemanticReply> semantic_replies;
  std::string phase;
  std::string action;
  std::string failure_message;
  std::string failure_stage;
  std::string failure_lifecycle;
  std::string rejection_stage;
  std::map<std::string, std::string> captured_settings;
  std::vector<std::string> panel_actions;
  std::vector<PrinterDiagnosticDescription> printer_notices;
  std::vector<DirectPrintRunNote> run_notes;
  std::optional<std::string> suspended_setting_id;
  std::optional<ConfigReadSplit> initial_config_split;
  std::optional<DirectPrintInitialBackupOutcome> initial_backup_result;
  std::optional<DirectPrintConfigCapture> rejected_config_capture;
  std::optional<ConfigReadSplit> rejected_config_split;  // the split behind rejected_config_capture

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

  // Watchdogs and waits.
  std::uint32_t watchdog_ms(const std::string& name) const;
  SteadyTime watchdog_deadline(const std::string& name) const;
  bool is_forced_disconnect_latched() const;
  bool fail_for_forced_disconnect();
  bool check_interruption();
  bool trace_received_bytes(const std::vector<std::uint8_t>& bytes, const std::string& action);
  // The most one socket read may ask for: the profile's chunk, never more than the stream parser
  // can still take (a frame at the payload limit followed by the start of the next one must not
  // overflow it), never less than one byte.
  std::uint32_t receive_budget() const;
  // `awaiting`, when given, is the sentence that names what did not arrive; a watchdog expiry says
  // it after the expiry text, and names any frame the wait skipped for its oversized payload.
  bool await_control_reply(SteadyTime& deadline, const std::function<bool()>& condition, bool slice_by_control_poll,
                           bool fail_on_expiry, const std::string& awaiting = {});
  std::string watchdog_expiry_text(const std::string& awaiting, std::uint64_t oversized_before) const;
  // Ends the run for a passed watchdog with watchdog_expiry_text; the connection is kept only in
  // the states where nothing was left half done on the printer.
  bool fail_for_watchdog(const std::string& awaiting, std::uint64_t oversized_before);
  // A start-up wait's `awaiting` sentence, after the unanswered probe's when there was one.
  std::string startup_awaiting(const std::string& awaiting) const;
  // The control frame just about to go out under `command_id` is the last command (`name`: its
  // frame kind; the tuple is the profile command's of `profile_command`).
  void note_control_frame(const std::string& name, const std::string& profile_command, std::uint32_t command_id);
  // Member 3: a reply with the command id, group and value (the type is not compared).
  bool semantic_reply_arrived(std::uint32_t command_id, std::uint8_t group, std::uint16_t value) const;
  bool await_semantic_reply(std::uint32_t command_id, const DirectPrintSemanticTuple& reply_tuple, SteadyTime& deadline,
                            std::vector<std::uint8_t>* payload_out = nullptr, const std::string& awaiting = {});
  bool await_status_predicate(const std::string& predicate, std::uint64_t baseline_ordinal, SteadyTime& deadline,
                              std::uint64_t* ordinal_out = nullptr);
  bool wait_ms_in_poll_slices(std::uint32_t ms);

  // Outer frames and acceptance.
  bool send_outer_frame(std::vector<std::uint8_t> payload, std::uint8_t outer_type, DirectPrintFrameKind kind,
                        std::uint64_t job_generation, bool recovery_eligible, std::uint32_t pass_index,
                        SteadyTime& send_deadline);
  // The longest one frame waits for its acceptance while other frames keep arriving.
  std::uint32_t acceptance_bound_ms() const;
  bool send_command(const std::string& name, std::uint32_t command_id, DirectPrintFrameKind kind,
                    std::uint64_t job_generation, bool recovery_eligible, std::uint32_t pass_index);
  DirectPrintAcceptanceResult await_outer_acceptance(std::uint32_t sequence, DirectPrintFrameKind kind,
                                                     std::uint64_t job_generation, bool interruptible,
                                                     SteadyTime& deadline);

  // Inbound frames.
  bool handle_protocol_frame();
  bool record_printer_message(const HosonInnerMessage& message, std::uint32_t outer_sequence);
  bool report_protective_alarm();
  std::optional<std::uint64_t> find_status_since(const std::string& predicate, std::uint64_t baseline_ordinal) const;

  // Printer-panel actions.
  bool handle_panel_tuple(const HosonInnerMessage& message);

  // Preconditions and the process interlock.
  bool check_transmission_preconditions();
  bool run_process_preflight();
  bool connection_retained() const;
  void observe_competing_process(const ProcessInterlockCheck& check, const std::string& context);
  void observe_process_interlock(const std::string& context);

  // Connect, probe and fingerprint; the status evaluations.
  bool connect_and_fingerprint(const std::vector<std::string>& allowed_statuses);
  bool open_startup_connection();
  bool run_startup_probe(std::map<std::string, std::uint32_t>& correlations, bool& observed);
  bool run_startup_steps(const DirectPrintStartupVariant& variant, std::map<std::string, std::uint32_t>& correlations,
                         std::optional<LivePrintExpGraph>& graph);
  bool select_startup_wire_dialect(const LivePrintExpGraph& graph);
  bool await_printer_ready(const std::vector<std::string>& allowed_statuses);
  bool status_predicate_holds(const std::string& predicate) const;
  bool any_allowed_status_holds(const std::vector<std::string>& allowed_statuses) const;
  bool protective_alarm_retained() const;
  ConfigResult<LivePrintExpGraph> resolve_live_print_graph(const std::vector<std::uint8_t>& payload) const;

  // Start-up on the retained connection.
  DirectPrintRunResult& startup_on_retained_connection(DirectPrintRunResult& result,
                                                       const std::optional<DirectPrintConnectionContext>& destination);
  bool run_initial_backup_step(const std::optional<DirectPrintConnectionContext>& destination);

  // Run settings and idle-only suspension.
  bool resolve_settings_for_run(const std::vector<std::string>& operation_statuses);
  bool restore_idle_suspended_setting();
  bool apply_command_setting_step(const DirectPrintCommandSettingStep& step);
  bool read_fresh_configuration(std::vector<std::uint8_t>& payload, PrinterFingerprintResult& fingerprint,
                                bool reconnect);

  // Disconnect and the idle poll.
  DirectPrintRunResult& disconnect_run(DirectPrintRunResult& result);
  DirectPrintRunResult& idle_poll_run(DirectPrintRunResult& result, std::uint32_t timeout_ms);

  // Named operations and direct motion.
  DirectPrintRunResult& run_named_operation(DirectPrintRunResult& result, const std::string& name);
  DirectPrintRunResult& direct_motion(DirectPrintRunResult& result, const DirectPrintOperation& operation);
  DirectPrintRunResult& run_nozzle_check_mode(DirectPrintRunResult& result);

  // The nozzle checks (the printer's native pattern and the reusable diagnostic) and their steps.
  DirectPrintRunResult& print_native_nozzle_pattern(DirectPrintRunResult& result);
  DirectPrintRunResult& print_reusable_nozzle_pattern(DirectPrintRunResult& result, const std::string& label,
                                                      const ReusableNozzleDiagnosticRequest& request);
  bool run_nozzle_preamble();
  bool run_nozzle_postamble();
  void install_job_frame_hooks();
  bool begin_nozzle_job(std::uint32_t pass_count, std::uint32_t& job_id, std::uint64_t& generation);
  bool await_nozzle_print_start();
  DirectPrintRunResult& await_nozzle_drain(DirectPrintRunResult& result, const std::string& drained_text);
  // Takes every pending request; true when one of them was stop or release_motion.
  bool take_motion_release_request();
  // Reads the connection until the deadline or until an operator request is pending (held).
  bool wait_for_control_request(SteadyTime deadline);

  // The print run and the operator's controls during a job.
  DirectPrintRunResult& print_ready_file(DirectPrintRunResult& result, const std::string& path,
                                         std::optional<DirectPrintRegion> region);
  bool run_control_sequence(const std::vector<DirectPrintTimedCommand>& sequence, const std::string& phase,
                            const std::string& label);
  bool require_live_setting_match(const std::string& flag);
  std::optional<std::int32_t> take_held_or_new_request();
  bool service_run_control();
  // True when the profile does not let the operator use `control` ("pause", "resume", "cancel")
  // now: the refusal was reported and the request dropped.
  bool refuse_job_control(const std::string& control);
  // The run failed after every pass and the PassEnd were accepted: says so in the failure text.
  void report_unconfirmed_end();
  bool pause_sequence(bool& stopped);
  bool resume_sequence(bool confirm);
  bool resume_after_printer_pause();
  // `awaiting` as for await_control_reply: what never came when the deadline passes.
  bool await_session_state(DirectPrintSessionState target, SteadyTime& deadline, bool service,
                           const std::string& awaiting = {});
  bool cancel_run(bool from_panel);
  bool end_cancel_reconnect_required(const std::string& origin);
  bool send_one_shot_command(const DirectPrintCancelStep& step, DirectPrintFrameKind kind, std::uint64_t job_generation,
                             std::uint32_t scheduled_offset_ms);
  bool live_adjust_step_bidir(std::int32_t request);
  bool await_job_acceptance(const std::vector<std::uint8_t>& frame, std::uint32_t sequence, DirectPrintFrameKind kind,
                            std::uint64_t job_generation, std::uint32_t pass_index, const std::string& reason,
                            std::uint32_t frame_recovery);
  // After a reconnect in the middle of a job: true when the printer's first status on the new
  // connection shows that it still holds the job; otherwise the run has been failed (a printer
  // that restarted comes back at rest and knows nothing of the job) and nothing is to be sent.
  bool reconnected_printer_holds_job(std::uint64_t statuses_before, const std::string& frame_words,
                                     std::uint32_t sequence, std::int64_t attempt);
  // The session began this run's job: its generation is the run's from now on.
  void note_job_begun();
  // Publishes the progress when a frame changed this job's accepted passes or confirmed its end.
  void publish_if_job_progressed();

  // The media feed (the MotorRun command and its stop/pause/resume controls).
  DirectPrintRunResult& run_feed(DirectPrintRunResult& result, double distance_m, double speed_m_per_hour);
  bool send_media_feed_control(const DirectPrintSemanticTuple& tuple, DirectPrintFrameKind kind);
  bool set_media_feed_paused(bool target, bool send_command, SteadyTime& completion_deadline,
                             std::optional<SteadyTime>& paused_at);

  // Protective-alarm release.
  DirectPrintRunResult& release_protective_alarm_run(DirectPrintRunResult& result);

  // Device-side setting writes.
  DirectPrintRunResult& apply_settings_run(DirectPrintRunResult& result, const std::vector<std::string>& setting_ids);
  bool config_read_modify_write(const std::vector<std::string>& setting_ids);
  bool command_backed_readback(const std::vector<std::string>& setting_ids);

  // Keeps the configuration the printer was refused with (stage and reason) for analysis.
  void capture_rejected_configuration(const std::vector<std::uint8_t>& reply_payload, const std::string& stage,
                                      const std::string& reason);
};

// A version-4 job UUID in upper-case 8-4-4-4-12 form, fresh for every JobStart.
std::string make_job_uuid();

}  // namespace ryn::direct_print
