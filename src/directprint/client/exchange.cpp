// The exchange layer of the Direct Print client: the waits that read the retained socket, the
// outer frames and their acceptance, and the handling of every frame received during a run.

#include <algorithm>
#include <thread>

#include "core/text_tokens.h"
#include "directprint/client/client_impl.h"
#include "directprint/client/run_control.h"
#include "directprint/protocol/hoson_codec.h"
#include "directprint/protocol/printer_diagnostics.h"

namespace ryn::direct_print {

namespace {

// Shared failure text for the forced disconnect latch. The waits and sends in this file pass it on
// through fail_for_forced_disconnect, so the operator reads the same wording wherever the stop was
// noticed.
constexpr const char* kForcedDisconnect =
    "Direct Print was stopped by the operator's forced disconnect request. The retained socket is being closed without "
    "claiming that the printer reached Ready; reconnect explicitly before any further printer operation.";

// Multiplier for acceptance_bound_ms: with an outer_accept watchdog of 5000 ms, a frame may stay
// unaccepted for 15000 ms while other frames keep arriving.
constexpr std::uint64_t kAcceptanceWindows = 3;

}  // namespace

std::string direct_print_frame_kind_name(DirectPrintFrameKind kind) {
  // Indexed by the numeric value of the enum, so the order must match the enumerators and a new
  // kind needs its name at the same position. With 14 names, index 14 or above gives "unknown".
  static const char* const names[] = {"startup", "prestart",    "job_start", "raster", "pass_info",
                                      "pass_end", "pause",      "resume",    "cancel", "maintenance",
                                      "jog",      "jog_release", "live_calibration", "disconnect"};
  const auto index = static_cast<std::uint32_t>(kind);
  return index < std::size(names) ? names[index] : "unknown";
}

// A name the profile lacks yields 0 instead of an error, so watchdog_deadline then returns a
// moment that has already arrived.
std::uint32_t DirectPrintClient::Impl::watchdog_ms(const std::string& name) const {
  const auto& w = active_profile().protocol.watchdogs_ms;
  const auto it = w.find(name);
  return it == w.end() ? 0 : it->second;
}

SteadyTime DirectPrintClient::Impl::watchdog_deadline(const std::string& name) const {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(watchdog_ms(name));
}

// Either source is enough. The hook is optional, so it is tested for being set before it is
// called.
bool DirectPrintClient::Impl::is_forced_disconnect_latched() const {
  if (run_control && run_control->forced_disconnect_latched()) return true;
  return hooks.forced_disconnect_latched && hooks.forced_disconnect_latched();
}

// The flag is set before fail_run, so code running inside fail_run can already tell this stop from
// an ordinary failure.
bool DirectPrintClient::Impl::fail_for_forced_disconnect() {
  forced_disconnect = true;
  return fail_run(kForcedDisconnect, true);
}

// Reports whether a pause, a panel cancel or an operator request is outstanding. A request that
// was taken stays in held_request, so further calls return true without taking another one until
// that slot is cleared.
bool DirectPrintClient::Impl::check_interruption() {
  if (printer_paused || panel_cancel_requested || held_request) return true;
  if (run_control) {
    // Requests from run_control come first; the hook is asked only while nothing is held. Both
    // sources share one integer slot, hence the cast.
    if (const std::optional<DirectPrintControlRequest> r = run_control->take_request())
      held_request = static_cast<std::int32_t>(*r);
  }
  if (!held_request && hooks.take_request) held_request = hooks.take_request();
  return held_request.has_value();
}

// Both receive loops call this before parser->append, so the trace holds the bytes even when the
// parser then rejects them. A trace that cannot be written ends the run.
bool DirectPrintClient::Impl::trace_received_bytes(const std::vector<std::uint8_t>& bytes, const std::string& action) {
  std::string error;
  // The three nullopt arguments stand where send_outer_frame passes the sequence, outer type and
  // inner id. A received chunk may hold part of a frame or several frames, so it has no single
  // value for them.
  if (!trace.record_wire(true, bytes, action, std::nullopt, std::nullopt, std::nullopt, {{"lifecycle", lifecycle()}}, {},
                         &error))
    return fail_run("Direct Print stopped because RX protocol diagnostics failed: " + error, true);
  return true;
}

// Asks for no more than the parser has room for, but for at least one byte. With a chunk size of
// 4096 and room for 100 the result is 100; with no room it is 1.
std::uint32_t DirectPrintClient::Impl::receive_budget() const {
  const std::size_t room = parser->receive_room();
  const std::size_t chunk = profile->protocol.receive_chunk_bytes;
  return static_cast<std::uint32_t>(std::max<std::size_t>(1, std::min(chunk, room)));
}

std::string DirectPrintClient::Impl::watchdog_expiry_text(const std::string& awaiting,
                                                          std::uint64_t oversized_before) const {
  std::string text = "Direct Print protocol watchdog expired in state " + lifecycle() + ".";
  if (!awaiting.empty()) text += " " + awaiting;
  // The count is compared with the one taken at the send, so an oversized frame from an earlier
  // exchange is not offered as the explanation for this timeout.
  if (oversized_frame_count != oversized_before && last_oversized_frame) {
    const HosonOversizedFrame& f = *last_oversized_frame;
    text += " The printer sent a frame declaring " + std::to_string(f.declared_bytes) + " payload bytes (outer sequence " +
            std::to_string(f.sequence) + ", type " + std::to_string(f.outer_type) + "), more than the profile's limit of " +
            std::to_string(f.limit_bytes) + " bytes; it was skipped.";
  }
  return text;
}

bool DirectPrintClient::Impl::fail_for_watchdog(const std::string& awaiting, std::uint64_t oversized_before) {
  const DirectPrintSessionState state = session->state();
  // In these three states fail_run gets false as its second argument, the value also used for
  // local errors such as a missing profile command. In the other states it gets true, as after a
  // lost connection.
  const bool quiet = state == DirectPrintSessionState::STARTING || state == DirectPrintSessionState::READY ||
                     state == DirectPrintSessionState::PROTECTIVE_ALARM;
  return fail_run(watchdog_expiry_text(awaiting, oversized_before), !quiet);
}

// Puts the note about the unanswered startup probe in front of the caller's text, with a space
// only when both are present.
std::string DirectPrintClient::Impl::startup_awaiting(const std::string& awaiting) const {
  if (startup_probe_unanswered.empty()) return awaiting;
  return awaiting.empty() ? startup_probe_unanswered : startup_probe_unanswered + " " + awaiting;
}

// Records the same last_control fields as send_command, for a control frame that is sent by
// another route. It sends nothing itself.
void DirectPrintClient::Impl::note_control_frame(const std::string& name, const std::string& profile_command,
                                                 std::uint32_t command_id) {
  last_control_command = name;
  const auto it = active_profile().protocol.commands.find(profile_command);
  if (it != active_profile().protocol.commands.end()) {
    last_control_tuple = it->second.tuple;
  } else {
    // Without this reset, a command missing from the profile would be reported together with the
    // previous command's tuple.
    last_control_tuple.reset();
  }
  last_control_outer_sequence = outer_sequence;
  last_control_inner_id = command_id;
}

// Reads and handles frames until the condition holds. With fail_on_expiry false, an expired
// deadline also returns true, so such a caller must test the condition again itself. False means
// the wait ended in a failure.
bool DirectPrintClient::Impl::await_control_reply(SteadyTime& deadline, const std::function<bool()>& condition,
                                                  bool slice_by_control_poll, bool fail_on_expiry,
                                                  const std::string& awaiting) {
  // The baseline dates from the last send, not from the start of this wait, so an oversized reply
  // skipped during the acceptance wait is still mentioned if the watchdog expires.
  const std::uint64_t oversized_before = oversized_count_at_send;
  for (;;) {
    if (condition()) return true;
    if (is_forced_disconnect_latched()) return fail_for_forced_disconnect();
    // Frames already buffered are handled before the deadline is looked at. A reply that has been
    // received therefore counts even when the time has just run out.
    if (!handle_protocol_frame()) return false;
    if (condition()) return true;
    if (is_forced_disconnect_latched()) return fail_for_forced_disconnect();
    const std::uint32_t remaining = ryn::remaining_ms_until(deadline);
    if (remaining == 0) {
      if (!fail_on_expiry) return true;
      return fail_for_watchdog(awaiting, oversized_before);
    }
    std::uint32_t timeout = remaining;
    // Short slices bring the loop back to the latch check. With 5000 ms remaining and a
    // control_poll of 50 ms, each receive waits at most 50 ms; without slicing one receive may
    // take all the remaining time.
    if (slice_by_control_poll || run_control || hooks.take_request) timeout = std::min(remaining, watchdog_ms("control_poll"));
    ryn::DirectPrintSocketRead read = socket->receive(receive_budget(), timeout);
    switch (read.status) {
      case ryn::DirectPrintSocketRead::timeout:
        // A receive timeout may only mean that one slice has ended, so the deadline itself
        // decides. A wait that must fail on expiry goes round again and does so above.
        if (!fail_on_expiry && std::chrono::steady_clock::now() >= deadline) return true;
        continue;
      case ryn::DirectPrintSocketRead::closed:
        // The session must be told first, because the failure text is read back from its snapshot.
        session->connection_lost("Direct Print connection closed with unknown remote state.");
        return fail_run(session->snapshot().reason, true);
      case ryn::DirectPrintSocketRead::data: {
        if (!trace_received_bytes(read.bytes, "socket_receive")) return false;
        std::string error;
        if (!parser->append(read.bytes.data(), read.bytes.size(), &error)) return fail_run(error, true);
        continue;
      }
      default:
        session->connection_lost(read.error_text);
        return fail_run(read.error_text, true);
    }
  }
}

// Only looks: the reply stays in the list and its tuple type is not compared. await_semantic_reply
// does compare the type and removes what it finds.
bool DirectPrintClient::Impl::semantic_reply_arrived(std::uint32_t command_id, std::uint8_t group,
                                                     std::uint16_t value) const {
  for (const DirectPrintSemanticReply& r : semantic_replies)
    if (r.command_id == command_id && r.tuple_group == group && r.tuple_value == value) return true;
  return false;
}

// Waits for the reply with this command id and full tuple and consumes it. The payload handed out
// is the whole outer payload as stored by handle_protocol_frame, inner header included, not just
// the records.
bool DirectPrintClient::Impl::await_semantic_reply(std::uint32_t command_id, const DirectPrintSemanticTuple& tuple,
                                                   SteadyTime& deadline, std::vector<std::uint8_t>* payload_out,
                                                   const std::string& awaiting) {
  // The search is repeated after the wait instead of keeping an iterator, since handling frames
  // appends to semantic_replies and could leave an old iterator invalid.
  auto find = [&] {
    for (auto it = semantic_replies.begin(); it != semantic_replies.end(); ++it)
      if (it->command_id == command_id && it->tuple_type == tuple.type && it->tuple_group == tuple.group &&
          it->tuple_value == tuple.value)
        return it;
    return semantic_replies.end();
  };
  if (!await_control_reply(deadline, [&] { return find() != semantic_replies.end(); }, false, true, awaiting)) return false;
  const auto it = find();
  if (it == semantic_replies.end()) return fail_run("Direct Print semantic reply disappeared from its generation.", true);
  if (payload_out != nullptr) *payload_out = it->payload;
  // Removing the reply keeps a later wait for the same id and tuple from being satisfied by this
  // old answer.
  semantic_replies.erase(it);
  return true;
}

// Returns the first stored status that is newer than the baseline and matches. With baseline 7,
// record 7 is passed over and record 8 may match. An unknown predicate looks the same as no match.
std::optional<std::uint64_t> DirectPrintClient::Impl::find_status_since(const std::string& predicate,
                                                                        std::uint64_t baseline) const {
  const auto& predicates = active_profile().protocol.status_predicates;
  const auto it = predicates.find(predicate);
  if (it == predicates.end()) return std::nullopt;
  for (const DirectPrintStatusRecord& r : status_records)
    if (r.status_ordinal > baseline && status_matches_tuple(r.status, it->second.integer_records)) return r.status_ordinal;
  return std::nullopt;
}

// The baseline separates old evidence from new: a caller that notes the status count before
// sending a command can be satisfied only by a status applied after that point.
bool DirectPrintClient::Impl::await_status_predicate(const std::string& predicate, std::uint64_t baseline,
                                                     SteadyTime& deadline, std::uint64_t* ordinal_out) {
  // Checked up front because find_status_since would return nothing for a missing name, and the
  // wait would run to its watchdog and look like a silent printer.
  if (active_profile().protocol.status_predicates.count(predicate) == 0)
    return fail_run("Direct Print profile references missing status predicate '" + predicate + "'.", false);
  if (!await_control_reply(deadline, [&] { return find_status_since(predicate, baseline).has_value(); }, true, true))
    return false;
  const std::optional<std::uint64_t> ordinal = find_status_since(predicate, baseline);
  if (!ordinal) return fail_run("Direct Print status evidence disappeared.", true);
  if (ordinal_out != nullptr) *ordinal_out = *ordinal;
  return true;
}

// Sleeps in slices so that a forced disconnect can end the delay early. With 120 ms and a
// control_poll of 50 ms it sleeps about 50, 50 and 20 ms. The socket is not read meanwhile.
bool DirectPrintClient::Impl::wait_ms_in_poll_slices(std::uint32_t ms) {
  const SteadyTime deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return true;
    if (is_forced_disconnect_latched()) return fail_for_forced_disconnect();
    const std::uint32_t slice = std::min(watchdog_ms("control_poll"), ryn::remaining_ms_until(deadline));
    // The deadline can pass between the two clock reads, leaving a slice of 0. Returning here
    // avoids a loop that spins without sleeping.
    if (slice == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
  }
}

// Sends one frame and returns true only after its acceptance, or after a terminal reply that
// stands in for it on a Cancel. The send_deadline limits the write alone; the wait for acceptance
// runs on its own deadline and overall bound.
bool DirectPrintClient::Impl::send_outer_frame(std::vector<std::uint8_t> payload, std::uint8_t outer_type,
                                               DirectPrintFrameKind kind, std::uint64_t job_generation,
                                               bool recovery_eligible, std::uint32_t pass_index,
                                               SteadyTime& send_deadline) {
  if (is_forced_disconnect_latched()) return fail_for_forced_disconnect();
  const std::uint32_t sequence = next_outer_sequence();
  const DirectPrintProtocol& protocol = active_profile().protocol;
  std::vector<std::uint8_t> frame = encode_hoson_outer_frame(protocol, sequence, outer_type, payload);
  if (frame.empty()) return fail_run("Cannot build Direct Print outer frame.", false);
  DirectPrintPendingFrame pending;
  pending.connection_generation = session->snapshot().connection_generation;
  pending.job_generation = job_generation;
  pending.sequence = sequence;
  pending.role = kind;
  // The pass index has meaning only for frames that may be recovered, so the same flag marks it as
  // present.
  pending.has_pass_index = recovery_eligible;
  pending.pass_index = pass_index;
  pending.frame = frame;
  std::string error;
  // Registration comes before the write, so the session already knows the frame when the printer
  // answers. The session gets a copy, because the bytes are still needed for the trace, the send
  // and recovery.
  if (!session->register_pending_frame(std::move(pending), &error)) return fail_run(error, false);
  oversized_count_at_send = oversized_frame_count;
  std::optional<std::uint32_t> inner_id;
  // Type 1 payloads are parsed back to obtain the inner command id for the trace. A payload that
  // cannot be parsed stops here, before any byte is written.
  if (outer_type == 1) {
    const std::optional<HosonInnerCommand> command = parse_hoson_inner_command(protocol, payload, &error);
    if (!command) return fail_run("Cannot trace Direct Print semantic payload: " + error, false);
    inner_id = command->command_id;
  }
  last_frame_kind = direct_print_frame_kind_name(kind);
  last_frame_outer_sequence = sequence;
  last_frame_inner_id = inner_id;
  // Recorded before the write, so a frame that fails halfway through sending still appears in the
  // trace.
  if (!trace.record_wire(false, frame, last_frame_kind, sequence, outer_type, inner_id, {{"lifecycle", lifecycle()}},
                         {{"job_generation", static_cast<std::int64_t>(job_generation)},
                          {"pass_index", static_cast<std::int64_t>(pass_index)}},
                         &error))
    return fail_run(error, false);
  // If the deadline has already passed, nothing is written and send_error stays empty, which
  // selects the timeout text below.
  const std::uint32_t remaining = ryn::remaining_ms_until(send_deadline);
  std::string send_error;
  bool sent = false;
  if (remaining > 0)
    sent = socket->send_all(frame.data(), frame.size(), remaining, send_error,
                            [this] { return is_forced_disconnect_latched(); }, watchdog_ms("control_poll"));
  // Recovery needs three things at once: an eligible frame, a recovery section in the profile and
  // a hook to carry it out.
  const bool recovery = recovery_eligible && protocol.raster_ack_recovery.has_value() &&
                        static_cast<bool>(hooks.await_job_acceptance);
  if (!sent) {
    if (is_forced_disconnect_latched()) return fail_for_forced_disconnect();
    // Only frames without recovery fail here. For the others a failed write falls through to the
    // loop below, where the hook can take over.
    if (!recovery) {
      session->connection_lost(send_error);
      return fail_run(send_error.empty() ? "Direct Print outer acceptance timed out while sending." : send_error, true);
    }
  }
  // Acceptance. A stale entry (the sequence wrapped) never accepts the new frame.
  accepted_outer_sequences.erase(sequence);
  // A replay mark left from an earlier use of this number would renew the deadline for nothing. No
  // frame has been parsed since the write, so an answer to the new frame cannot be lost here.
  replayed_outer_sequences.erase(sequence);
  // Comparing this count later shows whether the printer sent complete frames during the window or
  // stayed silent.
  std::uint64_t frames_seen = received_frame_count;
  std::uint32_t attempts = 0;
  SteadyTime deadline = watchdog_deadline("outer_accept");
  // Frames that keep arriving restart the acceptance deadline, but a printer that talks without
  // ever accepting must not hold the frame forever: the whole wait has a bound of its own.
  const std::uint32_t bound_ms = acceptance_bound_ms();
  const SteadyTime bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  bool told_waiting = false;
  for (;;) {
    if (accepted_outer_sequences.count(sequence) != 0) break;
    const DirectPrintAcceptanceResult r = await_outer_acceptance(sequence, kind, job_generation, recovery_eligible, deadline);
    using O = DirectPrintAcceptanceOutcome;
    if (r.outcome == O::accepted) break;
    if (r.outcome == O::replayed) {
      // The frame has just gone out again, so it gets a fresh window. This does not count as a
      // recovery attempt.
      deadline = watchdog_deadline("outer_accept");
      frames_seen = received_frame_count;
      continue;
    }
    if (r.outcome == O::cancel_superseded) {
      if (!trace.record_event("cancel_terminal_superseded_outer_acceptance",
                              "The exact current-job Cancel terminal reply completed the pending Cancel frame without a "
                              "separate outer type-3 acknowledgement.",
                              {{"frame_kind", direct_print_frame_kind_name(kind)}, {"lifecycle", lifecycle()}},
                              {{"outer_sequence", sequence}, {"job_generation", static_cast<std::int64_t>(job_generation)}},
                              &error))
        return fail_run(error, true);
      break;
    }
    if (r.outcome == O::interrupted) {
      // On success the wait goes on with the deadline unchanged. When the hook returns false the
      // send ends without another fail_run, which is called here only if no hook is set.
      if (!hooks.service_run_control || !hooks.service_run_control()) {
        if (!hooks.service_run_control)
          return fail_run("Direct Print cannot service the operator's request during this frame's acceptance.", true);
        return false;
      }
      continue;
    }
    if (r.outcome == O::run_failed) return false;
    // Timed out or transport failed.
    if (!recovery && received_frame_count != frames_seen) {
      // Reached when a frame without recovery saw other traffic during its window. Acceptance is
      // looked up once more before the wait is extended or given up.
      if (accepted_outer_sequences.count(sequence) != 0) break;
      // The command is named only when the last recorded control command carries this very
      // sequence. Otherwise the text falls back to the frame kind, for example "the raster frame".
      const std::string what = last_control_outer_sequence == sequence && !last_control_command.empty()
                                   ? "the command '" + last_control_command + "'"
                                   : "the " + direct_print_frame_kind_name(kind) + " frame";
      // Rounded up to whole seconds: 15000 ms reads as 15, and 1500 ms as 2.
      const std::string seconds = std::to_string((bound_ms + 999) / 1000);
      if (std::chrono::steady_clock::now() >= bound) {
        const std::string text = "The printer never accepted " + what + " (outer sequence " + std::to_string(sequence) +
                                 "): it kept sending status reports for " + seconds +
                                 " s without accepting it, so Direct Print stopped waiting.";
        session->connection_lost(text);
        return fail_run(text, true);
      }
      frames_seen = received_frame_count;
      // The renewed window is cut at the bound. With outer_accept at 5000 ms, steady traffic gives
      // deadlines near 5, 10 and 15 s, and the expiry at 15 s ends the wait.
      deadline = std::min(watchdog_deadline("outer_accept"), bound);
      // The waiting notice is shown once per frame, however many windows follow.
      if (!told_waiting) {
        told_waiting = true;
        report_progress_with_passes("awaiting_acceptance", "Waiting for the printer to accept " + what +
                                                               "; it keeps sending status reports without accepting "
                                                               "it. Direct Print gives up after " +
                                                               seconds + " s.");
      }
      continue;
    }
    if (accepted_outer_sequences.count(sequence) != 0) break;
    // A maximum of 0 means no limit on attempts. With 3, the hook runs for attempts 1 to 3 and the
    // next failure closes the connection state below.
    const std::uint32_t maximum = recovery ? protocol.raster_ack_recovery->maximum_attempts : 0;
    if (recovery && (maximum == 0 || attempts < maximum)) {
      ++attempts;
      // The hook receives the encoded frame and its original sequence together with the reason and
      // attempt number. If it returns false, the send stops without a further fail_run here.
      if (!hooks.await_job_acceptance(frame, sequence, kind, job_generation, pass_index,
                                      r.message.empty() ? send_error : r.message, attempts))
        return false;
      // The hook may already have seen the acceptance, in which case no new window is opened.
      if (accepted_outer_sequences.count(sequence) != 0) break;
      deadline = watchdog_deadline("outer_accept");
      frames_seen = received_frame_count;
      continue;
    }
    const std::string text = r.message.empty() ? "Direct Print outer acceptance failed." : r.message;
    session->connection_lost(text);
    return fail_run(text, true);
  }
  // Both marks are dropped so that they cannot be taken for an answer when the sequence number
  // comes round again.
  accepted_outer_sequences.erase(sequence);
  replayed_outer_sequences.erase(sequence);
  return true;
}

// Three full acceptance windows: a printer that is busy but healthy accepts within one, and a
// frame that went unanswered through three while the printer kept reporting was lost by it.
std::uint32_t DirectPrintClient::Impl::acceptance_bound_ms() const {
  // Multiplied in 64 bits and then capped: 2000000000 ms would give 6000000000, which becomes
  // 4294967295 instead of wrapping to a short bound.
  const std::uint64_t bound = static_cast<std::uint64_t>(watchdog_ms("outer_accept")) * kAcceptanceWindows;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, 0xFFFFFFFFu));
}

// Looks up a profile command, builds its payload and sends it as an outer type 1 frame. An unknown
// name or an empty payload fails before a sequence number is taken.
bool DirectPrintClient::Impl::send_command(const std::string& name, std::uint32_t command_id, DirectPrintFrameKind kind,
                                           std::uint64_t job_generation, bool recovery_eligible,
                                           std::uint32_t pass_index) {
  const DirectPrintProtocol& protocol = active_profile().protocol;
  const auto it = protocol.commands.find(name);
  if (it == protocol.commands.end())
    return fail_run("Direct Print profile references missing command '" + name + "'.", false);
  std::string error;
  std::vector<std::uint8_t> payload = build_control_command_payload(
      protocol, it->second, command_id, &error, resolved_settings ? &*resolved_settings : nullptr);
  if (payload.empty()) return fail_run(error, false);
  last_control_command = name;
  last_control_tuple = it->second.tuple;
  // Noted before send_outer_frame takes its number. That method later compares this value with its
  // own sequence to decide whether it can name the command in its messages.
  last_control_outer_sequence = outer_sequence;
  last_control_inner_id = command_id;
  SteadyTime deadline = watchdog_deadline("outer_accept");
  return send_outer_frame(std::move(payload), 1, kind, job_generation, recovery_eligible, pass_index, deadline);
}

// Waits through one acceptance window and reports how it ended. Timeouts and transport losses come
// back as outcomes without failing the run, because the caller may still recover; run_failed means
// that the run's failure has already been handled.
DirectPrintAcceptanceResult DirectPrintClient::Impl::await_outer_acceptance(std::uint32_t sequence,
                                                                            DirectPrintFrameKind kind,
                                                                            std::uint64_t job_generation,
                                                                            bool interruptible, SteadyTime& deadline) {
  using O = DirectPrintAcceptanceOutcome;
  for (;;) {
    if (is_forced_disconnect_latched()) {
      fail_for_forced_disconnect();
      return {O::run_failed, failure_message};
    }
    if (!handle_protocol_frame()) return {O::run_failed, failure_message};
    // Tested before the replay mark, so acceptance wins when both arrived in the same batch. The
    // entry is left in the set for send_outer_frame to erase.
    if (accepted_outer_sequences.count(sequence) != 0) return {O::accepted, {}};
    // Erasing the mark as it is read lets each replay renew the deadline only once.
    if (replayed_outer_sequences.erase(sequence) != 0) return {O::replayed, {}};
    // When the profile allows it, a Cancel may be completed by its terminal reply. The job
    // generation must match, so a terminal reply from another job does not count.
    if (kind == DirectPrintFrameKind::cancel && active_profile().protocol.job_flow.cancel_terminal_reply_supersedes_outer_acceptance) {
      const DirectPrintSessionSnapshot s = session->snapshot();
      if (s.job_generation == job_generation && s.cancel_requested && s.terminal_reply_seen) return {O::cancel_superseded, {}};
    }
    // Comes after the acceptance checks, so an operator request cannot hide an acceptance that has
    // already been handled.
    if (interruptible && check_interruption()) return {O::interrupted, {}};
    const std::uint32_t remaining = ryn::remaining_ms_until(deadline);
    if (remaining == 0) return {O::timed_out, "Direct Print outer acceptance timed out."};
    const std::uint32_t timeout = std::min(remaining, watchdog_ms("control_poll"));
    ryn::DirectPrintSocketRead read = socket->receive(receive_budget(), timeout);
    switch (read.status) {
      case ryn::DirectPrintSocketRead::timeout:
        continue;
      case ryn::DirectPrintSocketRead::closed:
        return {O::transport_failed, "Direct Print connection closed while awaiting outer acceptance."};
      case ryn::DirectPrintSocketRead::data: {
        if (!trace_received_bytes(read.bytes, "socket_receive")) return {O::run_failed, failure_message};
        std::string error;
        if (!parser->append(read.bytes.data(), read.bytes.size(), &error)) {
          fail_run(error, true);
          return {O::run_failed, failure_message};
        }
        continue;
      }
      default:
        return {O::transport_failed,
                read.error_text.empty() ? "Direct Print socket failed while awaiting outer acceptance." : read.error_text};
    }
  }
}

// Handles the complete frames held by the parser and returns true once none is left; it does not
// read the socket. False means the run has failed or the operator forced a disconnect.
bool DirectPrintClient::Impl::handle_protocol_frame() {
  const DirectPrintProtocol& protocol = active_profile().protocol;
  for (;;) {
    std::string warning;
    std::optional<HosonOuterFrame> frame = parser->next_frame(&warning);
    std::string error;
    TraceIntegerFields skipped;
    // The parser can report a skipped frame or a warning without returning a frame, so both are
    // dealt with before the empty result ends the loop.
    if (const std::optional<HosonOversizedFrame> oversized = parser->take_oversized()) {
      ++oversized_frame_count;
      last_oversized_frame = oversized;
      skipped = {{"outer_sequence", oversized->sequence},
                 {"outer_type", oversized->outer_type},
                 {"declared_payload_bytes", oversized->declared_bytes},
                 {"payload_limit_bytes", oversized->limit_bytes}};
    }
    if (!warning.empty()) {
      if (!trace.record_event("protocol_frame_ignored", warning, {{"lifecycle", lifecycle()}}, skipped, &error))
        return fail_run(error, true);
      report_progress("protocol_warning", warning);
    }
    if (!frame) return true;
    // Only complete frames are counted. A skipped oversized frame therefore does not by itself
    // extend an acceptance wait.
    ++received_frame_count;
    if (!trace.record_event("outer_frame_parsed", "", {{"lifecycle", lifecycle()}},
                            {{"outer_sequence", frame->sequence},
                             {"outer_type", frame->outer_type},
                             {"payload_size", static_cast<std::int64_t>(frame->payload.size())}},
                            &error))
      return fail_run(error, true);
    // The state is taken on both sides of the dispatch because the pause and progress rules below
    // depend on the transition, not just on the new state.
    const DirectPrintSessionState before = session->state();
    DirectPrintInboundResult r = session->dispatch_inbound(*frame);
    const DirectPrintSessionState after = session->state();
    if (r.status_applied && after == DirectPrintSessionState::PROTECTIVE_ALARM) {
      if (!report_protective_alarm()) return false;
      // When the alarm is tolerated it is still reported, and handling of the frame continues.
      // Otherwise the run ends here, before the frame's other effects are processed.
      if (!protective_alarm_tolerated) {
        const DirectPrintSessionSnapshot s = session->snapshot();
        // A run that was already being cancelled is marked as cancelled even though the alarm is
        // what ends it.
        if (s.cancel_requested) cancelled = true;
        std::string summary;
        if (s.retained_alarm) {
          const auto alarm = protocol.protective_alarms.find(*s.retained_alarm);
          if (alarm != protocol.protective_alarms.end()) summary = alarm->second.summary;
        }
        return fail_run((summary.empty() ? std::string() : as_sentence(summary) + " ") +
                            "Transmission stopped and will not resume automatically.",
                        false);
      }
    }
    bool progress_changed = false;
    auto active = [](DirectPrintSessionState s) {
      return s == DirectPrintSessionState::PRINTING || s == DirectPrintSessionState::PAUSING ||
             s == DirectPrintSessionState::PAUSED || s == DirectPrintSessionState::RESUMING ||
             s == DirectPrintSessionState::TX_COMPLETE;
    };
    const bool is_status = r.message && r.message->tuple == protocol.status_triplet;
    // Either side being active is enough, so the status that takes the printer out of a print
    // still updates the progress.
    if (r.status_applied && is_status && (active(before) || active(after))) {
      std::string text;
      const std::optional<double> percent = decode_physical_print_progress(*r.message, protocol, &text);
      if (percent && passes_total != 0 && total_length_mm > 0.0) {
        // Progress never moves backwards once seen: after 42.0 a report of 41.5 keeps 42.0, and
        // progress_changed stays false.
        const double next = physical_progress_seen && physical_progress_percent
                                ? std::max(*physical_progress_percent, *percent)
                                : *percent;
        progress_changed = !physical_progress_seen || !physical_progress_percent || next != *physical_progress_percent;
        physical_progress_percent = next;
        physical_progress_seen = true;
      } else if (!percent && !text.empty()) {
        if (!trace.record_event("physical_progress_ignored", text, {{"lifecycle", lifecycle()}},
                                {{"outer_sequence", frame->sequence}}, &error))
          return fail_run(error, true);
      }
    }
    // Only a jump straight from PRINTING or TX_COMPLETE sets the flag; arriving from PAUSING does
    // not. check_interruption then reports the flag to a send that can be interrupted.
    if (r.status_applied && after == DirectPrintSessionState::PAUSED &&
        (before == DirectPrintSessionState::PRINTING || before == DirectPrintSessionState::TX_COMPLETE)) {
      printer_paused = true;
      report_progress_with_passes("printer_status_pause",
                                  "Printer reported a paused print state; raster transmission is suspended until Resume "
                                  "or Cancel.");
    }
    if (r.retained && !r.text.empty()) {
      if (!trace.record_event("protocol_semantic_ignored", r.text, {{"lifecycle", lifecycle()}},
                              {{"outer_sequence", frame->sequence}, {"outer_type", frame->outer_type}}, &error))
        return fail_run(error, true);
      report_progress("protocol_warning", r.text);
    }
    if (!r.replay_bytes.empty()) {
      const auto& recovery = protocol.raster_ack_recovery;
      // The profile may ask for a pause before the replay. It is slept in slices, so a forced
      // disconnect still ends it.
      if (recovery && recovery->type6_replay_delay_ms != 0 && !wait_ms_in_poll_slices(recovery->type6_replay_delay_ms))
        return false;
      if (!trace.record_replay(frame->sequence, {{"lifecycle", lifecycle()}}, {}, &error)) return fail_run(error, true);
      std::string send_error;
      const bool sent = socket->send_all(r.replay_bytes.data(), r.replay_bytes.size(), watchdog_ms("outer_accept"),
                                         send_error, [this] { return is_forced_disconnect_latched(); },
                                         watchdog_ms("control_poll"));
      if (!sent) {
        if (is_forced_disconnect_latched()) return fail_for_forced_disconnect();
        const std::string text = send_error.empty() ? "Direct Print exact replay timed out." : send_error;
        if (!trace.record_event("outer_replay_transport_lost", text, {{"lifecycle", lifecycle()}},
                                {{"outer_sequence", frame->sequence}}, &error))
          return fail_run(error, true);
        // A lost replay is not a run failure at this point. The parser is cleared because leftover
        // bytes belong to the closed stream, and the sequence is still marked as replayed so that
        // the acceptance wait returns to its caller.
        socket->close();
        parser->clear();
        replayed_outer_sequences.insert(frame->sequence);
        return true;
      }
      replayed_outer_sequences.insert(frame->sequence);
    }
    // The number comes from the frame the session matched, not from the received frame, whose own
    // sequence is not what send_outer_frame looks up.
    if (r.accepted && r.accepted_frame) accepted_outer_sequences.insert(r.accepted_frame->sequence);
    if (r.message || (frame->outer_type == 1 && r.text.empty() && !r.retained)) {
      std::optional<HosonInnerMessage> message = r.message;
      if (!message) {
        // The configuration read reply comes back without its records.
        const std::optional<HosonInnerCommand> header = parse_hoson_inner_command(protocol, frame->payload, &error);
        if (header) message = HosonInnerMessage{header->command_id, header->tuple, {}};
      }
      if (message) {
        // Diagnostics and panel actions run before the reply is stored, so a blocking printer
        // error ends the run before a waiting command can see its answer.
        if (!record_printer_message(*message, frame->sequence)) return false;
        if (!handle_panel_tuple(*message)) return false;
        if (!trace.record_event("semantic_frame_parsed", "", {{"lifecycle", lifecycle()}},
                                {{"inner_id", message->command_id},
                                 {"tuple_type", message->tuple.type},
                                 {"tuple_group", message->tuple.group},
                                 {"tuple_value", message->tuple.value}},
                                &error))
          return fail_run(error, true);
        // Status messages go to status_records and the rest to semantic_replies. This split
        // decides which of the two waits can find a message.
        if (!(message->tuple == protocol.status_triplet)) {
          semantic_replies.push_back(DirectPrintSemanticReply{message->command_id, message->tuple.type, message->tuple.group,
                                                              message->tuple.value, frame->payload});
        } else if (r.status_applied) {
          const DirectPrintSessionSnapshot s = session->snapshot();
          // The session's status count serves as the ordinal that find_status_since compares with
          // its baseline. Statuses that were not applied are not stored.
          if (s.latest_status) status_records.push_back(DirectPrintStatusRecord{s.status_count, *s.latest_status});
        }
      }
    }
    if (progress_changed) {
      publish_progress();
    } else {
      publish_if_job_progressed();
    }
  }
}

// Turns a printer diagnostic into a trace event, an operator notice and, where needed, a pause or
// a failed run. Messages that are not diagnostics return true at once.
bool DirectPrintClient::Impl::record_printer_message(const HosonInnerMessage& message, std::uint32_t outer_sequence) {
  const PrinterDiagnostic d = describe_printer_diagnostic(active_profile(), message);
  if (!d.is_diagnostic) return true;
  TraceStringFields texts = {{"lifecycle", lifecycle()}, {"raw_message_hex", d.message_hex}};
  TraceIntegerFields numbers = {{"outer_sequence", outer_sequence}, {"inner_id", message.command_id}};
  // Raw values are written only when present, so a missing level, code or parameter is not shown
  // as 0.
  if (d.level) numbers["raw_level"] = *d.level;
  if (d.code) numbers["raw_code"] = *d.code;
  if (d.parameter) numbers["raw_parameter"] = *d.parameter;
  const PrinterDiagnosticDescription& desc = d.description;
  if (d.decoded) {
    texts["log_level"] = desc.severity;
    texts["display_code"] = desc.code_text;
    texts["module"] = desc.module;
    texts["type"] = desc.type;
    texts["summary"] = desc.summary;
    texts["reason"] = desc.reason;
    texts["solution"] = desc.solution;
    if (!d.action.empty()) {
      texts["handling_action"] = d.action;
      texts["operator_message_key"] = desc.operator_message_key;
    }
  }
  std::string error;
  if (!trace.record_event(d.decoded ? "printer_operator_message" : "printer_diagnostic_log", d.text, texts, numbers, &error))
    return fail_run(error, true);
  const bool pause = d.action == "pause_active_print";
  if (pause) {
    std::string text;
    // The session must agree to the pause. If it refuses, the run fails with its explanation
    // instead of marking a pause that the session does not hold.
    if (!session->on_panel_pause(&text))
      return fail_run("Printer reported a recoverable media pause outside an active print: " + text, true);
    printer_paused = true;
  }
  // The same pause code arriving again is traced but adds no second notice. A different code
  // replaces the remembered one and is shown.
  const bool repeat = pause && retained_pause_display_code == desc.code_text;
  if (d.decoded && !repeat) {
    printer_notices.push_back(desc);
    phase = d.action.empty() ? "printer_message" : d.action;
    action = desc.text;
    publish_progress();
  }
  if (pause) retained_pause_display_code = desc.code_text;
  // Comes last, so the trace event and the notice already exist when the run fails. The stage is
  // set first because the configuration capture receives it too.
  if (is_blocking_printer_error(d)) {
    failure_stage = "printer_error_" + desc.code_text;
    capture_rejected_configuration(live_config_read, failure_stage, desc.text);
    return fail_run(desc.text, true);
  }
  return true;
}

bool DirectPrintClient::Impl::report_protective_alarm() {
  const DirectPrintSessionSnapshot s = session->snapshot();
  // The connection and alarm generations together identify one occurrence. Repeated statuses for
  // the same alarm are silent, while a new alarm or a new connection is reported again.
  if (!s.retained_alarm ||
      (s.connection_generation == reported_alarm_generation && s.alarm_generation == reported_alarm_revision))
    return true;
  const auto& alarms = active_profile().protocol.protective_alarms;
  const auto alarm = alarms.find(*s.retained_alarm);
  // An alarm the profile does not describe is passed over, and the generations are not marked as
  // reported.
  if (alarm == alarms.end()) return true;
  PrinterDiagnosticDescription desc = describe_printer_diagnostic_code(active_profile(), alarm->second.diagnostic_code);
  // The profile's alarm summary fills in when the diagnostic code has no summary of its own.
  if (desc.summary.empty()) desc.summary = alarm->second.summary;
  printer_notices.push_back(desc);
  reported_alarm_generation = s.connection_generation;
  reported_alarm_revision = s.alarm_generation;
  TraceIntegerFields numbers = {{"diagnostic_code", alarm->second.diagnostic_code},
                                {"connection_generation", static_cast<std::int64_t>(s.connection_generation)},
                                {"alarm_revision", static_cast<std::int64_t>(s.alarm_generation)}};
  // The status values behind the alarm are stored by id, so id 12 becomes the field
  // "status_vid_12".
  if (s.latest_status)
    for (const auto& [vid, value] : *s.latest_status) numbers["status_vid_" + std::to_string(vid)] = value;
  std::string error;
  if (!trace.record_event("protective_alarm_active", alarm->second.summary,
                          {{"alarm_id", *s.retained_alarm}, {"summary", alarm->second.summary},
                           {"operator_message", desc.text}, {"lifecycle", lifecycle()}},
                          numbers, &error))
    return fail_run(error, true);
  phase = "protective_alarm";
  action = desc.text;
  publish_progress();
  return true;
}

}  // namespace ryn::direct_print
