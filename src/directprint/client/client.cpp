/*
 * Keeps the books of a Direct Print run, from clearing the state to handing out the result.
 * begin_run resets the per-run fields, the report functions combine them with a session snapshot
 * for the progress callback, and fail_run records why a run broke off. finish_run comes last: it
 * turns the collected flags into the result and decides whether the connection may stay open for
 * another run. The socket, session, parser and trace belong to the Impl and outlast a single run,
 * so what a run leaves in them matters to the next.
 */
#include "directprint/client/client.h"

#include <random>

#include "core/build_identity.h"
#include "directprint/client/client_impl.h"
#include "directprint/client/run_control.h"

namespace ryn::direct_print {

DirectPrintClient::Impl::Impl(std::shared_ptr<const DirectPrintProfile> selected, ryn::DirectPrintEndpoint where,
                              std::map<std::string, std::string> options, std::filesystem::path root)
    : profile(std::move(selected)),
      endpoint(std::move(where)),
      option_values(std::move(options)),
      trace_root(std::move(root)) {
  // Without a profile every run refuses before sending; the session and the parser still need one.
  static const auto no_profile = std::make_shared<const DirectPrintProfile>();
  const std::shared_ptr<const DirectPrintProfile>& own = profile ? profile : no_profile;
  socket = ryn::DirectPrintSocket::create();
  session = std::make_unique<DirectPrintSession>(own);
  // The parser receives a bare address inside the profile, so the profile has to outlive it. The
  // profile member or the static fallback holds it; replacing the member alone would take that
  // hold away.
  parser = std::make_unique<HosonStreamParser>(&own->protocol);
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device(), device(), device()};
  std::mt19937 twister(seed);
  // Starts at a random id, so that a new client does not begin with the same ids as the last one.
  // The range leaves out 0, as the wrap in next_command_id does.
  command_id_counter = std::uniform_int_distribution<std::uint32_t>(1, 0xFFFFFFFFu)(twister);
}

// Returns the current id and then advances: after 0xFFFFFFFF comes 1, so wrapping does not produce
// 0.
std::uint32_t DirectPrintClient::Impl::next_command_id() {
  const std::uint32_t id = command_id_counter;
  command_id_counter = command_id_counter == 0xFFFFFFFFu ? 1 : command_id_counter + 1;
  return id;
}

// begin_run does not reset this counter, so a new run on the same client continues the numbering.
std::uint32_t DirectPrintClient::Impl::next_outer_sequence() { return outer_sequence++; }

// Clears what the previous run recorded. A new per-run field has to be reset here too, or
// finish_run will report an old value for the next run. The trace, the last configuration read and
// the command and sequence counters are left as they are.
void DirectPrintClient::Impl::begin_run(std::shared_ptr<DirectPrintRunControl> control,
                                        DirectPrintProgressCallback callback) {
  run_control = std::move(control);
  progress_callback = std::move(callback);
  passes_total = 0;
  // Zero means that this run has not begun a job yet; make_run_progress and
  // publish_if_job_progressed both test for it.
  run_job_generation = 0;
  run_job_started = false;
  published_passes_accepted = 0;
  published_job_end = false;
  job_frame_reconnects = 0;
  total_length_mm = 0.0;
  print_width_mm = 0.0;
  physical_progress_percent.reset();
  physical_progress_seen = cancelled = reconnect_required = forced_disconnect = end_unconfirmed = false;
  connection_not_made = false;
  feed_paused = feed_stop_sent = printer_paused = panel_cancel_requested = protective_alarm_tolerated = false;
  held_request.reset();
  retained_pause_display_code.reset();
  semantic_replies.clear();
  phase.clear();
  action.clear();
  failure_message.clear();
  failure_stage.clear();
  failure_lifecycle.clear();
  startup_probe_unanswered.clear();
  rejection_stage.clear();
  captured_settings.clear();
  panel_actions.clear();
  printer_notices.clear();
  run_notes.clear();
  initial_backup_result.reset();
  rejected_config_capture.reset();
  rejected_config_split.reset();
  suspended_setting_id.reset();
  initial_config_split.reset();
  feed_active = false;
}

void DirectPrintClient::Impl::report_progress(const std::string& new_phase, const std::string& new_action) {
  if (trace.is_open()) trace.record_event("action", new_action, {{"phase", new_phase}, {"lifecycle", lifecycle()}}, {}, nullptr);
  // Set before publishing, because make_run_progress reads phase and action from the members.
  phase = new_phase;
  action = new_action;
  publish_progress();
}

// Works like report_progress but also traces the pass counts. These come straight from the
// session, without the own-job check of make_run_progress, so before this run's job begins the
// trace may show an earlier job's counts while the callback gets 0.
void DirectPrintClient::Impl::report_progress_with_passes(const std::string& new_phase, const std::string& new_action) {
  const DirectPrintSessionSnapshot s = session->snapshot();
  if (trace.is_open())
    trace.record_event("action", new_action, {{"phase", new_phase}, {"lifecycle", direct_print_session_state_name(s.state)}},
                       {{"passes_accepted", s.accepted_pass_count}, {"passes_total", s.planned_pass_count}}, nullptr);
  phase = new_phase;
  action = new_action;
  publish_progress();
}

void DirectPrintClient::Impl::publish_progress() {
  const DirectPrintRunProgress progress = make_run_progress(session->snapshot());
  // Remembered even when there is no callback, so publish_if_job_progressed compares against the
  // latest state published by any route.
  published_passes_accepted = progress.passes_accepted;
  published_job_end = progress.job_end_confirmed;
  if (progress_callback) progress_callback(progress);
}

// Call this after the session has begun the new job. Taken earlier, the generation would be the
// previous job's, and that job's passes would count as this run's.
void DirectPrintClient::Impl::note_job_begun() {
  run_job_generation = session->snapshot().job_generation;
  run_job_started = false;
}

// Publishes only when the accepted passes or the confirmed end differ from the last publication.
// Going from 3 to 4 passes calls the callback; another reply that leaves 4 does not.
void DirectPrintClient::Impl::publish_if_job_progressed() {
  if (run_job_generation == 0) return;
  const DirectPrintRunProgress progress = make_run_progress(session->snapshot());
  if (progress.passes_accepted != published_passes_accepted || progress.job_end_confirmed != published_job_end)
    publish_progress();
}

DirectPrintRunProgress DirectPrintClient::Impl::make_run_progress(const DirectPrintSessionSnapshot& s) const {
  DirectPrintRunProgress p;
  p.phase = phase;
  p.action = action;
  p.passes_total = passes_total;
  // The session's counts are of its current job: before this run began its own (a run that ended
  // before its JobStart) they are the last job's, which this run never sent.
  const bool own_job = run_job_generation != 0 && s.job_generation == run_job_generation;
  p.passes_accepted = passes_total != 0 && own_job ? s.accepted_pass_count : 0;
  p.job_started = own_job && run_job_started;
  // A cancel request rules out a confirmed end. Otherwise a terminal reply is enough, or the
  // session being READY again while the phase is exactly "drained", so renaming that phase would
  // break the second route.
  p.job_end_confirmed =
      own_job && !s.cancel_requested && (s.terminal_reply_seen || (phase == "drained" && s.state == DirectPrintSessionState::READY));
  p.total_length_mm = total_length_mm;
  p.print_width_mm = print_width_mm;
  p.physical_progress_known = physical_progress_seen && physical_progress_percent.has_value();
  p.physical_progress_percent = physical_progress_percent.value_or(0.0);
  // With 25 percent of 8000 mm reported, the completed length is 2000 mm. It stays at its default
  // while the percentage or the total is unknown.
  if (p.physical_progress_known && total_length_mm > 0.0)
    p.completed_length_mm = *physical_progress_percent / 100.0 * total_length_mm;
  // The session's PAUSING already counts as paused, so the state shows before the pause is
  // complete.
  p.paused = feed_paused || s.state == DirectPrintSessionState::PAUSING || s.state == DirectPrintSessionState::PAUSED;
  p.cancelling = feed_stop_sent || s.cancel_requested;
  p.live_adjustment_known = live_adjustment_known;
  p.live_step = live_step;
  p.live_bidir = live_bidir;
  p.printer_notices = printer_notices;
  p.run_notes = run_notes;
  return p;
}

// Records the failure and publishes it, but does not end the run; finish_run must still follow. It
// returns false in every case, so a failing step can return its result directly.
bool DirectPrintClient::Impl::fail_run(const std::string& text, bool reconnect) {
  std::string message = text.empty() ? "Direct Print failed without a diagnostic." : text;
  // A start-up that ends after its probe went unanswered says so too (a wait's own text may
  // already have).
  if (!startup_probe_unanswered.empty() && message.find(startup_probe_unanswered) == std::string::npos) {
    // The fallback text above keeps the message from being empty, so back() is valid.
    if (message.back() != '.') message += '.';
    message += " " + startup_probe_unanswered;
  }
  // Keeps the first stage recorded. This has to precede the report below, which changes phase to
  // "failed" and would hide where the run really stopped.
  if (failure_stage.empty()) failure_stage = phase.empty() ? "protocol" : phase;
  failure_lifecycle = lifecycle();
  failure_message = message;
  // Once a failure has asked for a reconnect, a later one without that request does not withdraw
  // it.
  reconnect_required = reconnect_required || reconnect;
  if (trace.is_open()) trace.record_event("operation_failed", message, {{"lifecycle", failure_lifecycle}}, {}, nullptr);
  report_progress_with_passes("failed", message);
  return false;
}

// Passes no cancellation itself, yet finish_run also looks at the cancelled member, so a run
// already marked as cancelled can still come out as cancelled.
DirectPrintRunResult& DirectPrintClient::Impl::fail_and_finish(DirectPrintRunResult& result, const std::string& text,
                                                               bool reconnect) {
  fail_run(text, reconnect);
  return finish_run(result, false, false);
}

void DirectPrintClient::Impl::capture_rejected_configuration(const std::vector<std::uint8_t>& payload,
                                                             const std::string& stage, const std::string& reason) {
  // The first capture of a run wins, so the general attempt in finish_run cannot replace a more
  // specific one made at the point of rejection. Beyond this line a profile must be present, as it
  // is dereferenced.
  if (payload.empty() || rejected_config_capture) return;
  const ConfigResult<ConfigReadSplit> split = split_config_read_reply(*profile, payload);
  // A reply that cannot be split is only noted in the trace; rejection_stage stays unset and the
  // run's own failure is not affected.
  if (!split.ok()) {
    if (trace.is_open())
      trace.record_event("rejected_operation_config_capture_unavailable", split.error,
                         {{"rejection_stage", stage}, {"rejection_reason", reason}}, {}, nullptr);
    return;
  }
  const ConfigReadSplit& s = *split.value;
  const BuildIdentity identity = build_identity();
  DirectPrintConfigCapture capture;
  capture.platform = identity.platform;
  capture.app_version = app_version_string();
  capture.build_id = app_build_id();
  capture.profile_id = profile->profile_id;
  capture.printer_host = endpoint.host;
  capture.printer_port = endpoint.port;
  capture.local_bind_address = endpoint.local_bind_address;
  capture.rejection_stage = stage;
  capture.rejection_reason = reason;
  capture.reply_inner_id = static_cast<std::int32_t>(s.reply_inner_id);
  capture.xtfx_offset = s.xtfx_offset;
  capture.read_blob = s.read_blob;
  capture.xtfx_header = s.xtfx_header;
  rejected_config_capture = std::move(capture);
  rejected_config_split = s;
  rejection_stage = stage;
  if (trace.is_open())
    trace.record_event("rejected_operation_config_captured", reason, {{"rejection_stage", stage}},
                       {{"read_blob_bytes", static_cast<std::int64_t>(s.read_blob.size())},
                        {"bsfx_object_bytes", static_cast<std::int64_t>(s.bsfx_object.size())},
                        {"xtfx_object_bytes", static_cast<std::int64_t>(s.xtfx_object.size())}},
                       nullptr);
}

// Builds the result in a fixed order: cancellation check, trace check, configuration capture,
// failure detail, connection, final progress. Earlier steps can change the verdict or demand a
// reconnect, and the later ones act on that.
DirectPrintRunResult& DirectPrintClient::Impl::finish_run(DirectPrintRunResult& result, bool success,
                                                          bool cancelled_argument) {
  // Starts from an empty result, so nothing the caller stored in it before survives.
  result = DirectPrintRunResult{};
  result.success = success;
  result.cancelled = cancelled_argument || cancelled;
  result.forced_disconnect = forced_disconnect;
  // A working copy that the steps below may change; it is written back to the member at the end.
  bool reconnect = reconnect_required;
  result.message = failure_message;
  result.end_unconfirmed = end_unconfirmed && !success && !result.cancelled && !forced_disconnect;
  result.connection_not_made = connection_not_made && !success && !forced_disconnect;
  result.captured_settings = captured_settings;
  result.panel_actions = panel_actions;
  result.diagnostic_records = printer_notices;
  result.initial_backup = initial_backup_result;
  result.trace_directory = trace.directory_utf8();

  // A cancelled session has to confirm that it is idle. If it refuses, the run becomes a plain
  // failure and the connection is given up, because the printer's state is no longer known.
  if (result.cancelled && session->state() == DirectPrintSessionState::CANCELLED) {
    std::string reason;
    if (!session->confirm_cancelled_idle(&reason)) {
      result.success = result.cancelled = false;
      reconnect = true;
      if (result.message.empty()) result.message = reason;
    }
  }
  auto verdict = [&] { return result.success ? "success" : result.cancelled ? "cancelled" : "failed"; };
  if (trace.is_open())
    trace.record_event("operation_finished", result.message, {{"result", verdict()}, {"lifecycle", lifecycle()}}, {}, nullptr);
  // Checked after the final record, since writing that record may itself be what fails. A broken
  // trace overrides even a successful print.
  const bool trace_failed = !trace.recorded_failure().empty();
  if (trace_failed) {
    result.success = result.cancelled = false;
    // There is only something to give up when the socket is still connected.
    reconnect = socket->is_connected();
    result.message = "Direct Print stopped because the protocol trace failed: " + trace.recorded_failure();
  }
  const bool plain_failure = !result.success && !result.cancelled && !result.forced_disconnect;
  // Falls back to the last configuration read when no rejection was captured during the run. It
  // must run before the two assignments below, because the capture sets both members they copy.
  if (plain_failure && !rejected_config_capture && !live_config_read.empty())
    capture_rejected_configuration(live_config_read, failure_stage.empty() ? "operation_failure" : failure_stage,
                                   result.message);
  result.rejected_config_capture = rejected_config_capture;
  result.failure_stage = rejection_stage;
  if (!result.success && plain_failure) {
    DirectPrintFailureDetail f;
    f.stage = failure_stage.empty() ? "protocol" : failure_stage;
    f.lifecycle = failure_lifecycle.empty() ? lifecycle() : failure_lifecycle;
    f.wire_dialect_id = wire_dialect_id;
    f.startup_protocol_variant = startup_variant_id;
    f.startup_probe_observation = startup_variant_reason;
    f.last_frame_kind = last_frame_kind;
    f.last_frame_outer_sequence = last_frame_outer_sequence;
    f.last_frame_inner_id = last_frame_inner_id;
    f.last_control_command = last_control_command;
    f.last_control_tuple = last_control_tuple;
    f.last_control_outer_sequence = last_control_outer_sequence;
    f.last_control_inner_id = last_control_inner_id;
    f.connection_generation = session->snapshot().connection_generation;
    result.rejection = f;
    std::string error;
    // Flushed before the connection is dealt with, so a write failure here can still lead to a
    // disconnect.
    if (trace.is_open() && !trace.flush(&error)) {
      result.success = result.cancelled = false;
      reconnect = socket->is_connected();
      result.message = "Direct Print stopped because the protocol failure context could not be persisted: " + error;
    }
  }
  if (socket->is_connected()) {
    const DirectPrintSessionState state = session->state();
    // Only at these two states may the connection be kept, and then only with a working trace and
    // no reconnect request.
    const bool at_boundary = state == DirectPrintSessionState::READY || state == DirectPrintSessionState::PROTECTIVE_ALARM;
    if (!at_boundary || trace_failed) {
      if (!reconnect) {
        // No one has asked for a reconnect yet, so the session learns of the loss here, and its
        // reason fills in a missing message.
        session->connection_lost("Direct Print retained socket left the proven READY boundary.");
        reconnect = true;
        if (result.message.empty()) result.message = session->snapshot().reason;
      }
      if (trace.is_open()) trace.close("unsafe_disconnect", result.message, nullptr);
      socket->close();
      result.connection_closed = true;
    } else if (reconnect) {
      // The session looks settled, but the run asked for a reconnect, so the socket is dropped all
      // the same rather than reused with an unknown remote state.
      session->connection_lost(result.message.empty() ? "Direct Print operation reported unknown remote state." : result.message);
      if (trace.is_open()) trace.close("unknown_remote_state", result.message, nullptr);
      socket->close();
      result.connection_closed = true;
    }
  }
  // The reconnect flag: the connection was closed (or was already gone) with the remote state unknown.
  result.connection_closed = result.connection_closed || reconnect;
  if (plain_failure && !result.success) result.failure_context_path = trace.build_compact_failure_context();
  // Taken after the connection has been handled, so the status and the final progress include a
  // loss declared above.
  result.session_status = session->snapshot();
  // A run that got neither a length nor a pass count has no final progress to show.
  if (total_length_mm > 0.0 || passes_total != 0) {
    result.final_progress = make_run_progress(result.session_status);
    // Success is reported as complete whatever the last reading was: a job last seen at 97 percent
    // ends at 100 with its full length.
    if (result.success && !result.cancelled && !result.forced_disconnect) {
      result.final_progress->physical_progress_known = total_length_mm > 0.0;
      result.final_progress->physical_progress_percent = 100.0;
      result.final_progress->completed_length_mm = total_length_mm;
    }
  }
  reconnect_required = reconnect;
  return result;
}

DirectPrintClient::DirectPrintClient(std::shared_ptr<const DirectPrintProfile> profile, ryn::DirectPrintEndpoint endpoint,
                                     std::map<std::string, std::string> option_values, std::filesystem::path trace_root)
    : impl_(std::make_unique<Impl>(std::move(profile), std::move(endpoint), std::move(option_values),
                                   std::move(trace_root))) {}

// A destroyed client never leaves a connection open: at READY it disconnects cleanly; a socket
// that stays (a refused disconnect) is closed with the members.
DirectPrintClient::~DirectPrintClient() {
  // disconnect_run needs a result to fill, but nobody is left to read it here.
  if (impl_->socket->is_connected()) {
    DirectPrintRunResult ignored;
    impl_->disconnect_run(ignored);
  } else if (impl_->trace.is_open()) {
    impl_->trace.close("runner_destroyed", "", nullptr);
  }
}

// Socket and session must agree, since the session state alone does not show that the socket is
// still connected. The accepted states are the ones at which finish_run may keep a connection.
bool DirectPrintClient::is_ready() const {
  const DirectPrintSessionState state = impl_->session->state();
  return impl_->socket->is_connected() &&
         (state == DirectPrintSessionState::READY || state == DirectPrintSessionState::PROTECTIVE_ALARM);
}

// The reference is valid only as long as the client. begin_run does not clear the data, so it may
// come from an earlier run.
const std::vector<std::uint8_t>& DirectPrintClient::live_configuration() const { return impl_->live_config_read; }

}  // namespace ryn::direct_print
