// The print run and the operator's controls during a job: the control sequences around a job,
// the live setting check before it, the pass loop, the servicing of run-control requests between
// frames (pause, resume, cancel, Step/BiDir), and the cancel sequence in its two forms.

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string_view>

#include "directprint/client/client_impl.h"
#include "directprint/client/job_controls.h"
#include "directprint/client/live_adjustment.h"
#include "directprint/client/live_comparison.h"
#include "directprint/client/process_interlock.h"
#include "directprint/client/run_control.h"
#include "directprint/config/job_commands.h"
#include "directprint/config/job_pass_encoder.h"
#include "directprint/config/job_plan.h"
#include "directprint/protocol/hoson_codec.h"

namespace ryn::direct_print {

namespace {

using State = DirectPrintSessionState;
using Kind = DirectPrintFrameKind;
using Request = DirectPrintControlRequest;

// Deadlines here are measured on the steady clock, so a change of the system's wall clock during a
// job neither shortens nor stretches a wait.
SteadyTime after_ms(std::uint64_t ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

std::string two_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

// Builds a random (version 4) UUID in upper case. Sixteen bytes come from the random device, one
// call per byte with only the low eight bits kept, and hyphens before bytes 4, 6, 8 and 10 give
// the usual 8-4-4-4-12 grouping, 36 characters in all.
std::string make_job_uuid() {
  std::random_device device;
  std::uint8_t bytes[16];
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(device() & 0xFFu);
  // These two lines overwrite the fixed bits of the UUID format: the high nibble of byte 6 becomes
  // 4 and the top two bits of byte 8 become binary 10. For example 0xAB in byte 6 turns into 0x4B,
  // and 0xFF in byte 8 turns into 0xBF. The other 122 bits stay random.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static const char* const hex = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 0x0F];
  }
  return text;
}

// Takes at most one request and consumes it. A held request goes first because it was already
// pulled from its source while resume_after_printer_pause was waiting, so it is older than
// anything still queued. After it come the run control and then the hook, and an empty result
// means that nothing is pending.
std::optional<std::int32_t> DirectPrintClient::Impl::take_held_or_new_request() {
  if (held_request) {
    const std::int32_t r = *held_request;
    held_request.reset();
    return r;
  }
  if (run_control) {
    if (const auto r = run_control->take_request()) return static_cast<std::int32_t>(*r);
  }
  if (hooks.take_request) return hooks.take_request();
  return std::nullopt;
}

// Sends the commands strictly one after the other: each must get its semantic reply, and its own
// delay must pass, before the next goes out. The first failure ends the sequence with false and
// leaves the remaining commands unsent. An empty sequence succeeds without sending.
bool DirectPrintClient::Impl::run_control_sequence(const std::vector<DirectPrintTimedCommand>& sequence,
                                                   const std::string& phase_name, const std::string& label) {
  for (const DirectPrintTimedCommand& step : sequence) {
    const auto command = active_profile().protocol.commands.find(step.command);
    // The reply tuple is dereferenced unconditionally after the send, so a command without one is
    // rejected here, before anything of that step reaches the printer.
    if (command == active_profile().protocol.commands.end() || !command->second.reply_tuple)
      return fail_run("Direct Print control sequence command '" + step.command + "' has no exact reply tuple.", false);
    const std::uint32_t id = next_command_id();
    if (!send_command(step.command, id, Kind::prestart, 0, false, 0)) return false;
    // The reply deadline starts only after send_command has returned, so the time spent sending is
    // not taken from the time allowed for the reply.
    SteadyTime deadline = watchdog_deadline("semantic_reply");
    if (!await_semantic_reply(id, *command->second.reply_tuple, deadline)) return false;
    report_progress_with_passes(phase_name, label + " command '" + step.command +
                                                "' was accepted; no separate Flash, Wet, or Clean command was inserted.");
    if (!wait_ms_in_poll_slices(step.post_reply_delay_ms)) return false;
  }
  return true;
}

// Collects the ids of the settings whose metadata carries the given flag set to true, then has
// those compared with the values read live from the printer. A setting without the flag, or with
// the flag set to false, is left out of the comparison. A mismatch ends the run instead of writing
// to the printer.
bool DirectPrintClient::Impl::require_live_setting_match(const std::string& flag) {
  std::vector<std::string> ids;
  for (const auto& [id, setting] : profile->settings) {
    const auto it = setting.metadata.flags.find(flag);
    if (it != setting.metadata.flags.end() && it->second) ids.push_back(id);
  }
  std::string error;
  if (verify_live_settings(*profile, resolved_settings ? &*resolved_settings : nullptr, live_setting_fields, ids, error))
    return true;
  return fail_run(error +
                      " Reconnect to hydrate from the printer or change the value manually; QELVO will not overwrite it "
                      "from local defaults.",
                  false);
}

// ---------------------------------------------------------------------------------------------
// Run-control servicing.

bool DirectPrintClient::Impl::service_run_control() {
  // Handles requests until none is left, so several that piled up during a wait are worked off in
  // one call. True means the job may go on; false means the run has ended, through a failure or a
  // cancel, and the caller must send nothing more of the job.
  for (;;) {
    // The order of these tests is a priority: a forced disconnect beats a cancel at the printer's
    // panel, which beats a pause at the panel, and only then are operator requests read. All of it
    // is tested again after each request, since handling one can take long enough for the others
    // to change.
    if (is_forced_disconnect_latched()) return fail_for_forced_disconnect();
    if (panel_cancel_requested) return cancel_run(true);
    if (printer_paused && !resume_after_printer_pause()) return false;
    const std::optional<std::int32_t> request = take_held_or_new_request();
    if (!request) return true;
    switch (static_cast<Request>(*request)) {
      case Request::force_disconnect:
        return fail_for_forced_disconnect();
      case Request::stop:
        // A refused cancel leaves only the switch, so the loop goes on with the next request and
        // the job continues. An accepted one returns from cancel_run with false, which ends the
        // run.
        if (refuse_job_control("cancel")) break;
        return cancel_run(false);
      case Request::step_decrease:
      case Request::step_increase:
      case Request::bidir_decrease:
      case Request::bidir_increase:
        if (!live_adjust_step_bidir(*request)) return false;
        break;
      case Request::pause: {
        // A pause is taken only while the printer is printing or after the last frame was
        // accepted. In any other state, such as before printing has started, the request is
        // consumed and dropped without a message.
        const State s = session->state();
        if (s != State::PRINTING && s != State::TX_COMPLETE) break;
        if (refuse_job_control("pause")) break;
        bool stopped = false;
        if (!pause_sequence(stopped)) return false;
        break;
      }
      default:
        break;  // resume, release_motion and anything else are dropped
    }
  }
}

// A pause, resume or cancel that the profile does not declare is refused in words and the job
// goes on: dropping the connection here would abandon the job on the printer without its cancel.
bool DirectPrintClient::Impl::refuse_job_control(const std::string& control) {
  // An empty refusal text means that the profile allows the control, and nothing is reported.
  // Callers read true as "drop this request and carry on", so the result must not be mistaken for
  // success of the control itself.
  const std::string refusal = job_control_refusal(*profile, active_profile().protocol.job_flow, control);
  if (refusal.empty()) return false;
  const bool paused = session->state() == State::PAUSED;
  report_progress_with_passes("control_refused", refusal + (paused ? " The request was ignored; the job stays paused."
                                                                    : " The request was ignored; the job goes on."));
  return true;
}

// Asks the session for the resume first and sends the command only if the session agrees. With
// confirm set it then waits until the printer is seen working again. Without it the method returns
// right after the send, which suits resume_after_printer_pause because that loop watches the state
// itself.
bool DirectPrintClient::Impl::resume_sequence(bool confirm) {
  if (const std::string refusal = job_control_refusal(*profile, active_profile().protocol.job_flow, "resume");
      !refusal.empty())
    return fail_run(refusal, false);
  std::string text;
  if (!session->request_resume(&text)) return fail_run(text, false);
  if (!send_command(active_profile().protocol.job_flow.resume_command, next_command_id(), Kind::resume,
                    session->snapshot().job_generation, false, 0))
    return false;
  if (!confirm) return true;
  SteadyTime deadline = watchdog_deadline("status_transition");
  if (!await_control_reply(
          deadline,
          [this] {
            const State s = session->state();
            // Both states count as resumed because service_run_control accepts a pause in both: a
            // job paused after its last frame was accepted can return to TX_COMPLETE without
            // passing through PRINTING.
            return s == State::PRINTING || s == State::TX_COMPLETE;
          },
          true, true))
    return false;
  report_progress_with_passes("resumed", "Printer resume confirmed by a full status snapshot.");
  return true;
}

// Returns false when the run has ended; `stopped` is unused by callers beyond that.
bool DirectPrintClient::Impl::pause_sequence(bool& stopped) {
  // Stays true on every path that returns false, including a cancel made during the pause, and is
  // cleared only when the pause has ended and the job goes on.
  stopped = true;
  if (const std::string refusal = job_control_refusal(*profile, active_profile().protocol.job_flow, "pause");
      !refusal.empty())
    return fail_run(refusal, false);
  std::string text;
  if (!session->request_pause(&text)) return fail_run(text, false);
  if (!send_command(active_profile().protocol.job_flow.pause_command, next_command_id(), Kind::pause,
                    session->snapshot().job_generation, false, 0))
    return false;
  // The state is looked at before waiting, because the printer may already have reported the pause
  // by the time send_command returns. Otherwise the pause must show up within the status watchdog,
  // or the run ends.
  if (session->state() != State::PAUSED) {
    SteadyTime deadline = watchdog_deadline("status_transition");
    if (!await_control_reply(deadline, [this] { return session->state() == State::PAUSED; }, false, true)) return false;
  }
  report_progress_with_passes("paused", "Printer pause confirmed by a full status snapshot.");
  // Holds the run here for as long as the session says PAUSED, with no overall time limit. The
  // loop ends through a cancel, through a confirmed resume, or when the state leaves PAUSED for
  // another reason, such as a resume at the printer.
  while (session->state() == State::PAUSED) {
    if (panel_cancel_requested) return cancel_run(true);
    const std::optional<std::int32_t> request = take_held_or_new_request();
    // One request is consumed per round. A stop or resume that the profile refuses, and any other
    // kind of request, is dropped, and the loop goes back to polling with the job still paused.
    if (request && *request == static_cast<std::int32_t>(Request::stop) && !refuse_job_control("cancel"))
      return cancel_run(false);
    if (request && *request == static_cast<std::int32_t>(Request::resume) && !refuse_job_control("resume")) {
      if (!resume_sequence(true)) return false;
      break;
    }
    // The condition is never true, so this wait simply lasts one polling interval. The last
    // argument is false, which makes the end of the interval a normal return and not a watchdog
    // failure; the loop then looks at the requests again.
    SteadyTime deadline = watchdog_deadline("control_poll");
    if (!await_control_reply(deadline, [] { return false; }, true, false)) return false;
  }
  stopped = false;
  return true;
}

bool DirectPrintClient::Impl::resume_after_printer_pause() {
  // Deals with a pause that began at the printer, where no pause command was sent from here.
  // Returns true at once when there is none, so it can be called freely; otherwise it stays until
  // the pause ends or the run does.
  if (!printer_paused) return true;
  for (;;) {
    if (panel_cancel_requested) return cancel_run(true);
    const State s = session->state();
    // The pause counts as over as soon as the state is none of the three pause states. The flag is
    // cleared here because service_run_control would otherwise enter this method again on its next
    // round, and the display code kept for the pause is dropped with it.
    if (s != State::PAUSING && s != State::PAUSED && s != State::RESUMING) {
      printer_paused = false;
      retained_pause_display_code.reset();
      report_progress_with_passes("panel_resumed", "Printer-panel pause ended and the board confirmed resumed printing.");
      return true;
    }
    const std::optional<std::int32_t> request = take_held_or_new_request();
    if (request && *request == static_cast<std::int32_t>(Request::stop) && !refuse_job_control("cancel"))
      return cancel_run(false);
    // Resume is accepted only once the printer is fully paused. A resume that arrives while it is
    // still pausing or already resuming is consumed and has no effect, so the operator has to ask
    // again.
    if (request && *request == static_cast<std::int32_t>(Request::resume) && s == State::PAUSED &&
        !refuse_job_control("resume")) {
      if (!resume_sequence(false)) return false;
      report_progress_with_passes("resuming", "QELVO resume was sent for a printer-panel pause.");
    }
    // Pausing and resuming are short phases that must finish within the status watchdog, so their
    // expiry is a failure. PAUSED may last as long as the operator likes, so there the deadline is
    // just one polling interval and its expiry only turns the loop.
    const bool transitional = s == State::PAUSING || s == State::RESUMING;
    SteadyTime deadline = watchdog_deadline(transitional ? "status_transition" : "control_poll");
    // Ends the wait on a panel cancel, on any change from the state seen at the top of the round,
    // or on a new request. It has a side effect: a request it finds is moved into held_request,
    // where the next round picks it up. Testing held_request first keeps a second request from
    // overwriting one that is still unhandled.
    auto ended = [this, s] {
      if (panel_cancel_requested || session->state() != s || held_request) return true;
      if (run_control) {
        if (const auto r = run_control->take_request()) held_request = static_cast<std::int32_t>(*r);
      }
      if (!held_request && hooks.take_request) held_request = hooks.take_request();
      return held_request.has_value();
    };
    if (!await_control_reply(deadline, ended, true, transitional)) return false;
    if (panel_cancel_requested) return cancel_run(true);
  }
}

bool DirectPrintClient::Impl::await_session_state(State target, SteadyTime& deadline, bool service,
                                                  const std::string& awaiting) {
  // Returns true only when the session is in the target state. With service set, requests and
  // printer-side pauses are handled while waiting; without it they are left alone. A false result
  // means that the wait or the servicing has ended the run.
  if (session->state() == target) return true;
  for (;;) {
    // Pending interruptions are handled before the wait. The wait below also ends on an
    // interruption, so without this step it would return at once, again and again, with the
    // request never consumed.
    if (service && (printer_paused || panel_cancel_requested || check_interruption())) {
      if (!service_run_control()) return false;
      // Servicing can include a whole pause and resume, during which the target may already have
      // been reached, so the state is tested again before another wait is started.
      if (session->state() == target) return true;
    }
    if (!await_control_reply(
            deadline, [&] { return session->state() == target || (service && check_interruption()); }, service, true,
            awaiting))
      return false;
    if (session->state() == target) return true;
  }
}

// ---------------------------------------------------------------------------------------------
// Cancel.

bool DirectPrintClient::Impl::end_cancel_reconnect_required(const std::string& origin) {
  // The job counts as cancelled even though the printer never confirmed that it came to rest;
  // reconnect_required carries that remaining doubt to the next operation. The flags and the
  // message are set before the report, so the progress callback already sees the final outcome.
  cancelled = true;
  panel_cancel_requested = false;
  failure_message = origin +
                    " cancellation sequence ended, but the printer did not return the fresh drained Ready status "
                    "required by the selected PrintExp wire dialect. The retained socket was closed; reconnect before "
                    "the next operation.";
  reconnect_required = true;
  report_progress_with_passes("cancelled_reconnect_required", failure_message);
  session->connection_lost(failure_message);
  return false;
}

// Builds, records and sends one control command without waiting for its acceptance or its reply,
// so the steps of a cancel schedule can keep their times. True therefore means only that the bytes
// were handed to the socket, not that the printer acted on them.
bool DirectPrintClient::Impl::send_one_shot_command(const DirectPrintCancelStep& step, DirectPrintFrameKind kind,
                                                    std::uint64_t job_generation, std::uint32_t scheduled_offset_ms) {
  const DirectPrintProtocol& protocol = active_profile().protocol;
  const auto command = protocol.commands.find(step.command);
  if (command == protocol.commands.end())
    return fail_run("Direct Print profile references missing one-shot command '" + step.command + "'.", false);
  const std::uint32_t id = next_command_id();
  std::string error;
  const std::vector<std::uint8_t> payload = build_control_command_payload(
      protocol, command->second, id, &error, resolved_settings ? &*resolved_settings : nullptr);
  // An empty payload means that the command could not be built. The outer sequence number is drawn
  // only after this test, so a command that fails here leaves no gap in the outer numbering.
  if (payload.empty()) return fail_run(error, false);
  const std::uint32_t sequence = next_outer_sequence();
  const std::vector<std::uint8_t> frame = encode_hoson_outer_frame(protocol, sequence, 1, payload);
  if (frame.empty()) return fail_run("Cannot build Direct Print one-shot outer frame.", false);
  // The details of the last frame are noted before the trace entry and the send, so if either
  // fails, the state left behind already describes this command and not the one before it.
  last_control_command = step.command;
  last_control_tuple = command->second.tuple;
  last_control_outer_sequence = sequence;
  last_control_inner_id = id;
  last_frame_kind = direct_print_frame_kind_name(kind);
  last_frame_outer_sequence = sequence;
  last_frame_inner_id = id;
  // The frame is recorded before it is sent, and a failed record stops the send. The trace
  // therefore never lacks a one-shot command that went out, though it may hold one whose send then
  // failed.
  if (!trace.record_wire(false, frame, direct_print_frame_kind_name(kind), sequence, std::uint8_t{1}, id,
                         {{"command", step.command}, {"send_mode", "untracked_one_shot"}, {"lifecycle", lifecycle()}},
                         {{"job_generation", static_cast<std::int64_t>(job_generation)},
                          {"scheduled_offset_ms", static_cast<std::int64_t>(scheduled_offset_ms)}},
                         &error))
    return fail_run(error, true);
  std::string send_error;
  if (!socket->send_all(frame.data(), frame.size(), watchdog_ms("outer_accept"), send_error,
                        [this] { return is_forced_disconnect_latched(); }, watchdog_ms("control_poll"))) {
    // A forced disconnect also makes the send return false, so it is tested first; otherwise the
    // operator's own disconnect would be reported as a lost connection.
    if (is_forced_disconnect_latched()) return fail_for_forced_disconnect();
    session->connection_lost(send_error);
    return fail_run(send_error.empty() ? "Direct Print one-shot control send failed." : send_error, true);
  }
  return true;
}

// Drives a cancel to its end in one of two forms: a fixed schedule of steps if the profile lists
// any, otherwise one command repeated until the printer confirms. It returns false even when the
// cancel succeeds, because callers read false as "the run is over"; the cancelled flag is what
// separates success from failure.
bool DirectPrintClient::Impl::cancel_run(bool from_panel) {
  const std::string origin = from_panel ? "Printer-panel" : "QELVO";
  std::string text;
  if (from_panel) {
    // A cancel at the panel must already be known to the session, so it is only checked here. A
    // cancel from this side has to be requested from the session first, which may refuse it.
    if (!session->snapshot().cancel_requested)
      return fail_run("Printer-panel Cancel was received without an active cancellation state.", true);
  } else if (!session->request_cancel(&text)) {
    return fail_run(text, false);
  }
  // Ends a cancel during which the printer went into its protective alarm. The job still counts as
  // cancelled, but the report tells the operator that a release is needed first.
  auto protected_end = [this] {
    cancelled = true;
    panel_cancel_requested = false;
    report_progress_with_passes("cancelled_with_protection",
                                "Job cancellation stopped transmission, then printer protection activated. The "
                                "cancelled job will not resume; Release is required before another operation.");
    return false;
  };
  const DirectPrintJobFlow& flow = active_profile().protocol.job_flow;
  if (!flow.cancel_steps.empty()) {
    report_progress_with_passes("cancelling", from_panel ? "Printer-panel Cancel received; driving the exact selected "
                                                           "PrintExp cancel schedule and waiting for fresh drained idle."
                                                         : "Driving the exact selected PrintExp cancel schedule and "
                                                           "waiting for fresh drained idle.");
    const SteadyTime start = std::chrono::steady_clock::now();
    for (const DirectPrintCancelStep& step : flow.cancel_steps) {
      // Every step is timed from the one start point, not from the step before it, so sending
      // delays do not add up. With offsets of 0, 100 and 300 ms, the third step is due 300 ms
      // after the start even if the second went out only at 140 ms.
      SteadyTime at = start + std::chrono::milliseconds(step.offset_ms);
      if (!await_control_reply(at, [] { return false; }, true, false)) return false;
      // An alarm that came up while waiting for this step's time ends the schedule at once, and
      // the remaining steps are not sent.
      if (session->state() == State::PROTECTIVE_ALARM) {
        cancelled = true;
        panel_cancel_requested = false;
        return false;
      }
      if (!send_one_shot_command(step, Kind::cancel, session->snapshot().job_generation, step.offset_ms)) return false;
    }
    // Completion is armed only after the last step has gone out, and before the wait that depends
    // on it. The time limit for completion likewise starts here and not at the beginning of the
    // schedule.
    if (!session->arm_cancel_completion(&text)) return fail_run(text, true);
    SteadyTime deadline = after_ms(flow.cancel_completion_timeout_ms);
    // Expiry of this deadline is not a failure of the wait itself, as the last argument is false.
    // The code falls through to the state tests below: alarm, confirmed cancel, or neither, which
    // ends with the request to reconnect.
    if (!await_control_reply(
            deadline,
            [this] { return session->state() == State::CANCELLED || session->state() == State::PROTECTIVE_ALARM; }, true,
            false))
      return false;
    if (session->state() == State::PROTECTIVE_ALARM) return protected_end();
    if (session->state() == State::CANCELLED) {
      cancelled = true;
      panel_cancel_requested = false;
      report_progress_with_passes("cancelled", "Exact PrintExp cancellation schedule and fresh drained idle were confirmed.");
      return false;
    }
    return end_cancel_reconnect_required(origin);
  }

  // The repeated-command form.
  if (const std::string refusal = job_control_refusal(*profile, flow, "cancel"); !refusal.empty())
    return fail_run(refusal, true);
  // The refusal check above has to come before these two lines: at() throws on a missing key, and
  // neither the command name nor the repeat time is tested again before it is dereferenced.
  const std::string& command = *profile->operations.at("cancel").command;
  const std::uint32_t repeat = *profile->protocol.commands.at(command).repeat_ms;
  report_progress_with_passes("cancelling", from_panel ? "Printer-panel Cancel received; driving the confirmed PrintExp "
                                                         "cancel sequence until terminal completion and drained idle."
                                                       : "Cancelling the current job and waiting for terminal completion "
                                                         "and drained idle.");
  auto success = [this] {
    cancelled = true;
    panel_cancel_requested = false;
    report_progress_with_passes("cancelled", "Job cancellation and printer drain confirmed.");
    return false;
  };
  auto settled = [this] {
    const State s = session->state();
    return s == State::CANCELLED || s == State::PROTECTIVE_ALARM;
  };
  // The overall limit is fixed once, before the first command, so repeating the command does not
  // extend it. The drain limit stays empty until the job's terminal reply has been seen.
  const SteadyTime overall = watchdog_deadline("cancel");
  std::optional<SteadyTime> drain;
  if (session->state() == State::CANCELLED) return success();
  for (;;) {
    const DirectPrintSessionSnapshot s = session->snapshot();
    if (s.state == State::PROTECTIVE_ALARM) return protected_end();
    const auto now = std::chrono::steady_clock::now();
    // Once the terminal reply is in, the job has ended on the printer and the cancel command is no
    // longer repeated; only the idle status is still awaited.
    if (s.terminal_reply_seen) {
      // The drain limit is set on the first round after the reply and kept, so later rounds cannot
      // push it back. It never passes the overall limit: with 2 s left overall and a status
      // watchdog of 5 s, the drain gets 2 s.
      if (!drain) drain = std::min(watchdog_deadline("status_transition"), overall);
      if (now >= *drain) return end_cancel_reconnect_required(origin);
      SteadyTime until = *drain;
      if (!await_control_reply(until, settled, true, false)) return false;
    } else {
      if (now >= overall) {
        // The snapshot is taken afresh because the terminal reply may have arrived since the one
        // at the top of the round. With the reply the printer has closed the job and a reconnect
        // is enough; without it the cancel itself failed.
        if (session->snapshot().terminal_reply_seen) return end_cancel_reconnect_required(origin);
        return fail_run("Direct Print cancel watchdog expired before drained idle.", true);
      }
      if (!session->is_cancel_pending())
        return fail_run("Direct Print cancel left the profile-declared cancelling lifecycle before completion.", true);
      // A cancel step that could not be sent or settled: an alarm ends it as cancelled, a printer
      // that already closed the job asks for a reconnect.
      auto end_interrupted_cancel = [&] {
        if (session->state() == State::PROTECTIVE_ALARM) {
          cancelled = true;
          panel_cancel_requested = false;
          return false;
        }
        if (session->snapshot().terminal_reply_seen) return end_cancel_reconnect_required(origin);
        return false;
      };
      // Each repetition carries a new command id but the job generation from this round's
      // snapshot.
      if (!send_command(command, next_command_id(), Kind::cancel, s.job_generation, false, 0)) {
        return end_interrupted_cancel();
      }
      if (session->state() == State::CANCELLED) return success();
      // Waits one repeat interval, cut off at the overall limit. With a repeat of 500 ms and 200
      // ms left overall, the wait is 200 ms and the next round finds the limit reached. A
      // confirmed cancel or an alarm ends the wait early.
      SteadyTime until = std::min(after_ms(repeat), overall);
      if (drain) until = std::min(until, *drain);
      if (!await_control_reply(until, settled, true, false)) {
        return end_interrupted_cancel();
      }
      if (session->state() == State::PROTECTIVE_ALARM) return protected_end();
    }
    // Tested after both branches, so a cancel confirmed during either wait ends as a success
    // before the next round can look at the time limits.
    if (session->state() == State::CANCELLED) return success();
  }
}

// ---------------------------------------------------------------------------------------------
// Step/BiDir during a print.

bool DirectPrintClient::Impl::live_adjust_step_bidir(std::int32_t request) {
  // Changes Step or BiDir by one request while the job runs. True means the job goes on, also when
  // nothing was sent because no print is active, the limit is reached or the request came too
  // soon. False means the run has ended.
  const State state = session->state();
  if (state != State::PRINTING && state != State::TX_COMPLETE) {
    report_progress_with_passes("live_adjustment_unavailable", "Step/BiDir adjustment is available only during an active print.");
    return true;
  }
  if (!live_adjustment_known || !resolved_settings)
    return fail_run("Direct Print live calibration was not validated before connection.", false);
  bool is_bidir = false;
  int direction = 0;
  switch (static_cast<Request>(request)) {
    case Request::step_decrease:
      direction = -1;
      break;
    case Request::step_increase:
      direction = 1;
      break;
    case Request::bidir_decrease:
      is_bidir = true;
      direction = -1;
      break;
    case Request::bidir_increase:
      is_bidir = true;
      direction = 1;
      break;
    default:
      return fail_run("Unsupported Direct Print live calibration request.", false);
  }
  const std::uint32_t id = next_command_id();
  const DirectPrintLiveAdjustmentPacket packet =
      apply_live_adjustment(*profile, *resolved_settings, {live_step, live_bidir}, is_bidir, direction, id);
  // Three outcomes are told apart: a packet to send, no packet because the limit is reached and no
  // error was given, and no packet for any other reason. Only the last ends the run; reaching the
  // limit is just reported.
  if (!packet.packet && (!packet.limit_reached || !packet.error.empty())) return fail_run(packet.error, false);
  if (!packet.packet) {
    report_progress_with_passes("live_adjustment_limit", "Step/BiDir reached the selected profile limit.");
    return true;
  }
  const DirectPrintLiveAdjustmentMessage& m = *packet.packet;
  // Turns the request into an index for the times of the last sends, with step_decrease as 0. This
  // needs the four adjustment requests to have consecutive values starting at step_decrease. Each
  // has its own entry, so an increase right after a decrease is not held back.
  const std::size_t kind = static_cast<std::size_t>(request - static_cast<std::int32_t>(Request::step_decrease));
  const SteadyTime now = std::chrono::steady_clock::now();
  // A request of the same kind that comes within the throttle time is dropped without a message
  // and not queued. The time is noted before the send, so the interval runs from the start of the
  // previous adjustment and not from its reply.
  if (live_adjustment_last_send[kind] && now - *live_adjustment_last_send[kind] < std::chrono::milliseconds(m.throttle_ms))
    return true;
  live_adjustment_last_send[kind] = now;
  // One deadline covers both steps, acceptance of the frame and the semantic reply, so a slow
  // acceptance leaves less time for the reply.
  SteadyTime deadline = after_ms(m.reply_timeout_ms);
  if (!send_outer_frame(m.message, 1, Kind::live_calibration, session->snapshot().job_generation, false, 0, deadline))
    return false;
  if (!await_semantic_reply(id, m.reply_tuple, deadline)) return false;
  // The current values change only after the printer has replied. The next adjustment is computed
  // from them, so they must hold what the printer accepted and not what was merely sent.
  live_step = m.new_step;
  live_bidir = m.new_bidir;
  report_progress_with_passes("live_adjustment", "Live calibration accepted: Step=" + std::to_string(live_step) +
                                                     ", BiDir=" + two_decimals(live_bidir) + ".");
  return true;
}

// ---------------------------------------------------------------------------------------------
// Job-frame acceptance: the same-sequence reconnect recovery.

namespace {

// "1st", "2nd", "3rd", "4th", ... "11th", "12th", "13th", "21st".
std::string ordinal(std::uint32_t n) {
  // The last two digits decide first, because 11 to 13 take "th" whatever their last digit. For
  // 112 the remainder is 12 and "th" stays; for 121 it is 21, so the last digit gives "st".
  const std::uint32_t tens = n % 100;
  const char* suffix = "th";
  if (tens < 11 || tens > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// A job frame as the operator's log names it.
std::string job_frame_words(DirectPrintFrameKind kind, std::uint32_t pass_index) {
  // Pass indexes count from 0 but the log counts from 1, so index 0 reads as "pass 1". PassEnd is
  // named without a pass because print_ready_file sends it with the total as its index, which
  // would read as one pass too many.
  const std::string pass = " of pass " + std::to_string(pass_index + 1);
  switch (kind) {
    case DirectPrintFrameKind::job_start:
      return "the JobStart";
    case DirectPrintFrameKind::raster:
      return "the raster" + pass;
    case DirectPrintFrameKind::pass_info:
      return "the PassInfo" + pass;
    case DirectPrintFrameKind::pass_end:
      return "the PassEnd";
    default:
      return "the " + direct_print_frame_kind_name(kind) + " frame";
  }
}

// "an idle status", "a rest status": a profile's status name with its article.
std::string with_article(const std::string& text) {
  // The test for empty text must come first, since front() needs at least one character.
  const bool vowel = !text.empty() && std::string_view("aeiou").find(text.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + text;
}

}  // namespace

// Closes the connection, opens a new one and sends the same bytes again under the same outer
// sequence number. True means that the frame went out once more, not that the printer accepted it.
// False means that the run has ended.
bool DirectPrintClient::Impl::await_job_acceptance(const std::vector<std::uint8_t>& frame, std::uint32_t sequence,
                                                   DirectPrintFrameKind kind, std::uint64_t job_generation,
                                                   std::uint32_t pass_index, const std::string& reason,
                                                   std::uint32_t frame_recovery) {
  // The recovery policy is dereferenced without a test, so this method may be called only with a
  // profile that declares one.
  const DirectPrintReconnectPolicy& policy = *active_profile().protocol.raster_ack_recovery;
  const std::string kind_name = direct_print_frame_kind_name(kind);
  std::string error;
  const std::string frame_words = job_frame_words(kind, pass_index);
  run_notes.push_back({true, "Direct Print reconnects to the printer to send " + frame_words + " (outer sequence " +
                                 std::to_string(sequence) + ") again." + (reason.empty() ? "" : " Cause: " + reason)});
  report_progress_with_passes("raster_ack_recovery",
                              "Print-job frame acceptance was not received; applying the profile-declared PrintExp "
                              "same-sequence reconnect recovery.");
  if (!trace.record_event("raster_ack_recovery_begin", reason,
                          {{"algorithm", policy.algorithm}, {"frame_kind", kind_name}, {"lifecycle", lifecycle()}},
                          {{"outer_sequence", sequence},
                           {"job_generation", static_cast<std::int64_t>(job_generation)},
                           {"pass_index", pass_index}},
                          &error))
    return fail_run(error, true);
  // Bytes of a half-received frame belong to the old connection; left in the parser, they would be
  // joined to the first bytes of the new one and spoil the framing.
  socket->close();
  parser->clear();
  // The sequence number is used again, so old entries under it are removed. An entry left from
  // before the reconnect could otherwise be taken for the acceptance of the frame sent again.
  accepted_outer_sequences.erase(sequence);
  replayed_outer_sequences.erase(sequence);
  if (!wait_ms_in_poll_slices(policy.disconnect_wait_ms)) return false;
  // No number of attempts ends this loop. It goes on until the frame is sent or something ends the
  // run, such as a forced disconnect, a cancel, another controller program or a trace that cannot
  // be written.
  for (std::int64_t attempt = 1;; ++attempt) {
    // Checked anew on each attempt, because another controller program may have started while the
    // connection was down, and the job must not compete with it for the printer.
    const ProcessInterlockCheck check = check_process_interlock(*profile, true);
    if (process_interlock_blocks(check, false)) {
      std::string names;
      for (const std::string& name : check.running_images) names += (names.empty() ? "" : ", ") + name;
      const std::string text = !check.error.empty()
                                   ? check.error
                                   : "External printer controller started during print-frame ACK recovery: " + names + ".";
      session->connection_lost(text);
      return fail_run(text, true);
    }
    std::string connect_error;
    // The connect can be broken off by a forced disconnect. The polling interval is raised to at
    // least 1 ms, so a configured 0 is never passed on.
    if (!socket->connect(endpoint, policy.connect_timeout_ms, connect_error, [this] { return is_forced_disconnect_latched(); },
                         std::max<std::uint32_t>(1, watchdog_ms("control_poll")))) {
      if (is_forced_disconnect_latched()) return fail_for_forced_disconnect();
      if (!trace.record_event("raster_ack_recovery_connect_retry", connect_error,
                              {{"algorithm", policy.algorithm}, {"frame_kind", kind_name}, {"lifecycle", lifecycle()}},
                              {{"outer_sequence", sequence}, {"reconnect_attempt", attempt}}, &error))
        return fail_run(error, true);
    } else {
      // The count is taken before the settle wait, so a status handled during that wait already
      // counts as one from the new connection.
      const std::uint64_t statuses_before = session->snapshot().status_count;
      if (!trace.record_event("raster_ack_recovery_connected", "", {{"frame_kind", kind_name}, {"lifecycle", lifecycle()}},
                              {{"outer_sequence", sequence}, {"reconnect_attempt", attempt}}, &error))
        return fail_run(error, true);
      if (!wait_ms_in_poll_slices(policy.settle_ms)) return false;
      // A JobStart may go to a printer that holds no job; every later frame of the job only to
      // the printer that holds it.
      if (kind != DirectPrintFrameKind::job_start &&
          !reconnected_printer_holds_job(statuses_before, frame_words, sequence, attempt))
        return false;
      // Requests that came in during the reconnect are handled before the frame goes out, so a
      // cancel ends the run here and the frame is not sent again.
      if (check_interruption() && !service_run_control()) return false;
      if (!trace.record_replay(sequence,
                               {{"algorithm", policy.algorithm},
                                {"frame_kind", kind_name},
                                {"replay_reason", "reconnect_after_missing_acceptance"},
                                {"lifecycle", lifecycle()}},
                               {{"job_generation", static_cast<std::int64_t>(job_generation)},
                                {"pass_index", pass_index},
                                {"reconnect_attempt", attempt}},
                               &error))
        return fail_run(error, true);
      std::string send_error;
      if (socket->send_all(frame.data(), frame.size(), watchdog_ms("outer_accept"), send_error,
                           [this] { return is_forced_disconnect_latched(); }, watchdog_ms("control_poll"))) {
        // The counts go up from reconnect to reconnect: the job's, and this frame's when it needed
        // more than one; a connection that took several tries says so.
        ++job_frame_reconnects;
        // Builds the wording from up to three counts. For the job's third reconnect, the second
        // for this frame, reached on the fourth try, it reads "reconnect 3 of this job, the 2nd
        // for this frame, after 4 connection attempts"; counts of 1 for the frame or the tries are
        // left out.
        std::string counted = "reconnect " + std::to_string(job_frame_reconnects) + " of this job";
        if (frame_recovery > 1) counted += ", the " + ordinal(frame_recovery) + " for this frame";
        if (attempt > 1) counted += ", after " + std::to_string(attempt) + " connection attempts";
        run_notes.push_back({false, "Direct Print reconnected (" + counted + ") and sent " + frame_words +
                                        " again; the job goes on."});
        report_progress_with_passes("raster_ack_replayed",
                                    "The exact print-job frame was replayed with its original outer sequence after the "
                                    "dedicated reconnect.");
        return true;
      }
      if (is_forced_disconnect_latched()) return fail_for_forced_disconnect();
      if (!trace.record_event("raster_ack_recovery_replay_retry", send_error,
                              {{"algorithm", policy.algorithm}, {"frame_kind", kind_name}, {"lifecycle", lifecycle()}},
                              {{"outer_sequence", sequence}, {"reconnect_attempt", attempt}}, &error))
        return fail_run(error, true);
      // The new connection failed during the send, so it is given up and its partial input
      // dropped. A failed connect and a failed send both reach the wait below and then start the
      // next attempt.
      socket->close();
      parser->clear();
    }
    if (!wait_ms_in_poll_slices(policy.disconnect_wait_ms)) return false;
  }
}

// The connection dropped in the middle of a job, and either the same controller took the new one
// (it still prints the job and says so in its status) or a controller that restarted did: that
// one is at rest and knows nothing of the job, so the rest of the job must not go to it (it takes
// the frames as frames of no job, and the job could only end unconfirmed). Every controller sends
// its board's status when a connection opens (the start-up waits for it under the same watchdog),
// so a printer that sends none cannot show that it holds the job either.
bool DirectPrintClient::Impl::reconnected_printer_holds_job(std::uint64_t statuses_before,
                                                            const std::string& frame_words, std::uint32_t sequence,
                                                            std::int64_t attempt) {
  // Waits for a status that is newer than the reconnect and judges the printer by it. The time
  // limit is the one the profile names for the first status at start-up.
  const std::string& watchdog = profile->protocol.startup.probe.initial_status_watchdog;
  SteadyTime deadline = watchdog_deadline(watchdog);
  const auto status_arrived = [&] { return session->snapshot().status_count > statuses_before; };
  // The deadline passing is not an error of this wait, since a missing status gets its own message
  // below. False here means that something else has ended the run.
  if (!await_control_reply(deadline, status_arrived, true, false)) return false;
  const std::string& rest = active_profile().protocol.job_flow.completion_status_predicate;
  const bool arrived = status_arrived();
  // A new status that does not satisfy the profile's rest condition shows a printer still busy,
  // which is taken as proof that it holds the job. With 41 statuses before and 42 now, one has
  // arrived, and only the rest condition is left to decide.
  if (arrived && !status_predicate_holds(rest)) return true;
  const std::string reconnected = "Direct Print reconnected to send " + frame_words + " again";
  const std::string text =
      arrived ? "The printer restarted in the middle of the job: when " + reconnected + ", the printer reported " +
                    with_article(rest + " status") + " and no longer held the job."
              : "When " + reconnected + ", the printer sent no status within " + std::to_string(watchdog_ms(watchdog)) +
                    " ms, so it did not show that it still held the job (it may have restarted).";
  const std::string ended = text + " Nothing more of the job was sent; print it again.";
  std::string error;
  if (!trace.record_event("raster_ack_recovery_job_not_held", ended, {{"lifecycle", lifecycle()}},
                          {{"outer_sequence", sequence}, {"reconnect_attempt", attempt}}, &error))
    return fail_run(error, true);
  session->connection_lost(ended);
  return fail_run(ended, true);
}

// ---------------------------------------------------------------------------------------------
// The print run.

DirectPrintRunResult& DirectPrintClient::Impl::print_ready_file(DirectPrintRunResult& result, const std::string& path,
                                                                std::optional<DirectPrintRegion> region) {
  // The checks run from general to specific, and nothing of the job is sent until all have passed.
  // The settings must be resolved before the live match, which compares against them, and before
  // the plan. Failures leave through finish_run or fail_and_finish, which hand back the same
  // result object.
  if (!check_transmission_preconditions()) return finish_run(result, false, false);
  if (!resolve_settings_for_run({})) return finish_run(result, false, false);
  if (!require_live_setting_match("require_live_match_before_print")) return finish_run(result, false, false);
  report_progress("validating_file", "Validating the ready file and building its pass plan from the current live PrintExp layout.");
  ConfigResult<std::unique_ptr<DirectPrintJobPlan>> planned = plan_direct_print_job(
      profile, std::filesystem::path(path), option_values, nullptr, region,
      std::span<const std::uint8_t>(live_config_read.data(), live_config_read.size()));
  if (!planned.ok()) {
    // The layout bytes read from the printer are kept together with the error, so a plan that was
    // rejected because of them can be examined later.
    capture_rejected_configuration(live_config_read, "job_mode_geometry", planned.error);
    return fail_and_finish(result, planned.error, false);
  }
  const DirectPrintJobPlan& plan = **planned.value;
  passes_total = static_cast<std::uint32_t>(plan.passes.size());
  const ReadyFileHeader& header = plan.ready_file->header;
  // Rows divided by dots per inch give inches, and 25.4 turns them into millimetres: 7200 rows at
  // 600 dpi are 304.8 mm. A resolution of 0 gives a length of 0 and avoids the division.
  total_length_mm = header.y_dpi ? plan.row_count * 25.4 / header.y_dpi : 0.0;
  print_width_mm = header.x_dpi ? header.width * 25.4 / header.x_dpi : 0.0;
  report_progress("ready", "Live fingerprint matched; the printer is idle. Starting the job.");
  const DirectPrintJobFlow& flow = active_profile().protocol.job_flow;
  if (!run_control_sequence(flow.preamble, "print_before", "PrintExp Print_Before")) return finish_run(result, false, false);

  std::string text;
  const std::uint32_t job_id = next_command_id();
  // The session must know the job before its first frame goes out. The id given here is also the
  // one built into the JobStart command, and the generation read below goes with every later frame
  // of the job.
  if (!session->begin_job(job_id, passes_total, &text, false)) return fail_and_finish(result, text, false);
  note_job_begun();
  const std::uint64_t generation = session->snapshot().job_generation;
  std::vector<std::uint8_t> job_start = build_job_start_command(plan, job_id, make_job_uuid(), text);
  if (job_start.empty()) return fail_and_finish(result, text, false);
  SteadyTime deadline = watchdog_deadline("outer_accept");
  note_control_frame("job_start", "job_start", job_id);
  if (!send_outer_frame(std::move(job_start), 1, Kind::job_start, generation, true, 0, deadline))
    return finish_run(result, false, false);
  // Published before any pass goes out: the progress callback may keep the run here until the
  // job's start is on record (a program killed after it then knows the sheet may be partly printed).
  run_job_started = true;
  report_progress_with_passes("waiting_board_start", "JobStart accepted; waiting for the configured print-start boundary.");
  // A timeout of 0 in the profile means "not set" and selects the general status watchdog. The
  // value is kept in a variable because the failure message quotes it too.
  const std::uint32_t start_ms = flow.start_status_timeout_ms ? flow.start_status_timeout_ms : watchdog_ms("status_transition");
  deadline = after_ms(start_ms);
  if (!await_session_state(State::PRINTING, deadline, true,
                           "The printer accepted JobStart but did not report that printing started within " +
                               std::to_string(start_ms) + " ms."))
    return finish_run(result, false, false);
  if (!wait_ms_in_poll_slices(flow.start_post_status_delay_ms)) return finish_run(result, false, false);

  for (std::uint32_t i = 0; i < passes_total; ++i) {
    // Requests are handled before a pass is encoded and once more after it, since encoding can
    // take a while. A cancel that arrives in between is acted on before the raster is sent.
    if (!service_run_control()) return finish_run(result, false, false);
    observe_process_interlock("print_job");
    std::string error;
    if (!trace.record_event("pass_encoding_started", "", {{"lifecycle", lifecycle()}}, {{"pass_index", i}}, &error))
      return fail_and_finish(result, error, true);
    std::vector<std::uint8_t> raster =
        encode_direct_print_pass(plan, i, [this] { return is_forced_disconnect_latched(); }, error);
    // Tested before the empty raster, because a forced disconnect can break off the encoding; it
    // should end as a disconnect and not as an encoding error.
    if (is_forced_disconnect_latched()) {
      fail_for_forced_disconnect();
      return finish_run(result, false, false);
    }
    if (raster.empty()) return fail_and_finish(result, error, false);
    if (!service_run_control()) return finish_run(result, false, false);
    deadline = watchdog_deadline("outer_accept");
    // The raster goes first and its PassInfo second, and each send must succeed before the loop
    // moves on. Raster frames are sent with type 2, the command frames of the job with type 1.
    if (!send_outer_frame(std::move(raster), 2, Kind::raster, generation, true, i, deadline))
      return finish_run(result, false, false);
    const std::uint32_t info_id = next_command_id();
    std::vector<std::uint8_t> info = build_pass_info_command(plan, i, info_id, error);
    if (info.empty()) return fail_and_finish(result, error, false);
    deadline = watchdog_deadline("outer_accept");
    note_control_frame("pass_info", "pass_info", info_id);
    if (!send_outer_frame(std::move(info), 1, Kind::pass_info, generation, true, i, deadline))
      return finish_run(result, false, false);
    report_progress_with_passes("printing", "Printing.");
  }
  // The last chance to pause or cancel before the PassEnd is built. It is also reached when the
  // plan has no passes.
  if (!service_run_control()) return finish_run(result, false, false);
  if (!wait_ms_in_poll_slices(flow.pass_end_pre_delay_ms)) return finish_run(result, false, false);
  const std::uint32_t end_id = next_command_id();
  std::vector<std::uint8_t> pass_end = build_pass_end_command(plan, end_id, text);
  if (pass_end.empty()) return fail_and_finish(result, text, false);
  deadline = watchdog_deadline("outer_accept");
  note_control_frame("pass_end", "pass_info", end_id);
  if (!send_outer_frame(std::move(pass_end), 1, Kind::pass_end, generation, true, passes_total, deadline))
    return finish_run(result, false, false);
  report_progress_with_passes("tx_complete",
                              "All passes were accepted; waiting for exact job completion and a fresh drained-idle status.");
  // Remembered once the PassEnd is accepted, so that a rest status reported before that point
  // cannot later pass for the printer having finished.
  const std::uint64_t statuses_at_end = session->snapshot().status_count;
  const std::uint32_t end_ms = flow.completion_status_timeout_ms ? flow.completion_status_timeout_ms : watchdog_ms("drain");
  deadline = after_ms(end_ms);
  // Waits for the session to become READY and keeps servicing requests, so pause and cancel still
  // work while the printer finishes passes it has already accepted.
  for (;;) {
    if (session->state() == State::READY) {
      // Progress is set to 100 only if the printer reported physical progress during the job;
      // otherwise the value stays as it is and no measurement is made up.
      if (physical_progress_seen) physical_progress_percent = 100.0;
      report_progress_with_passes("drained", "Job complete; printer is fully idle.");
      // The job itself is done, but the result also depends on putting back the setting that was
      // suspended from idle; if that fails, the run is not reported as a success.
      return finish_run(result, restore_idle_suspended_setting(), false);
    }
    const std::uint64_t oversized_before = oversized_count_at_send;
    if (!service_run_control() ||
        !await_control_reply(
            deadline, [this] { return session->state() == State::READY || check_interruption(); }, true, false)) {
      report_unconfirmed_end();
      return finish_run(result, false, false);
    }
    // This test stands before the one for the deadline, so a job that finishes, or a request that
    // arrives, at the last moment is still handled and not counted as a timeout.
    if (session->state() == State::READY || check_interruption()) continue;
    if (ryn::remaining_ms_until(deadline) == 0) {
      // What never came: the job's terminal reply (where the profile asks for one), the status
      // that shows the printer back at rest, or both. A printer at rest since the PassEnd that
      // never sent the reply is told apart: the rest came, the reply did not.
      const std::string rest = flow.completion_status_predicate + " status";
      const std::string a_rest = with_article(rest);
      const std::string within = " within " + std::to_string(end_ms) + " ms of the PassEnd's acceptance.";
      const DirectPrintSessionSnapshot at_deadline = session->snapshot();
      // Being at rest needs both a status received since the PassEnd was accepted and a current
      // status that meets the rest condition. An old idle status alone does not count.
      const bool at_rest = at_deadline.status_count > statuses_at_end &&
                           status_predicate_holds(flow.completion_status_predicate);
      std::string awaiting;
      if (flow.terminal_reply_required && !at_deadline.terminal_reply_seen) {
        awaiting = at_rest ? "The printer sent " + a_rest + " but not the job's terminal reply" + within
                           : "The printer sent neither the job's terminal reply nor " + a_rest + within;
      } else if (flow.terminal_reply_required) {
        awaiting = "The printer sent the job's terminal reply but no " + rest + within;
      } else {
        awaiting = "The printer sent no " + rest + within;
      }
      // The watchdog failure has to come first, because report_unconfirmed_end takes up the
      // failure message it finds as the cause and then writes its own text around it.
      fail_for_watchdog(awaiting, oversized_before);
      report_unconfirmed_end();
      return finish_run(result, false, false);
    }
  }
}

void DirectPrintClient::Impl::report_unconfirmed_end() {
  // A cancelled job or a forced disconnect already has its own outcome, which must not be replaced
  // by the warning about an unconfirmed end. This also lets the completion loop call the method
  // after any failed wait.
  if (cancelled || forced_disconnect) return;
  end_unconfirmed = true;
  // Copied before the message is overwritten, since it goes back in as the second sentence. A full
  // stop is added only if the cause lacks one, so that the closing advice starts a new sentence.
  const std::string cause = failure_message;
  failure_message = "All " + std::to_string(passes_total) + (passes_total == 1 ? " pass was" : " passes were") +
                    " sent to the printer and accepted, but the printer did not confirm the end of the job.";
  if (!cause.empty()) {
    failure_message += " " + cause;
    if (failure_message.back() != '.') failure_message += '.';
  }
  failure_message += " Check the printed sheet before printing it again.";
  report_progress_with_passes("end_unconfirmed", failure_message);
}

// Runs one job from start to end on the calling thread and returns the outcome in the result.
// begin_run comes first, and the hooks are set after it and before any frame can need them.
DirectPrintRunResult DirectPrintClient::print(const std::string& path, std::shared_ptr<DirectPrintRunControl> control,
                                              DirectPrintProgressCallback callback, std::optional<DirectPrintRegion> region) {
  DirectPrintRunResult result;
  impl_->begin_run(std::move(control), std::move(callback));
  // The hooks let the shared sending and waiting code call back into this run. They capture the
  // client itself and are not cleared here, so the client must stay alive at the same address for
  // as long as they can be called.
  impl_->hooks.service_run_control = [this] { return impl_->service_run_control(); };
  impl_->hooks.await_job_acceptance = [this](const std::vector<std::uint8_t>& frame, std::uint32_t sequence,
                                             DirectPrintFrameKind kind, std::uint64_t job_generation,
                                             std::uint32_t pass_index, const std::string& failure,
                                             std::uint32_t frame_recovery) {
    return impl_->await_job_acceptance(frame, sequence, kind, job_generation, pass_index, failure, frame_recovery);
  };
  impl_->print_ready_file(result, path, region);
  return result;
}

}  // namespace ryn::direct_print
