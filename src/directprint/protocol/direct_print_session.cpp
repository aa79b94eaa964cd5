#include "directprint/protocol/direct_print_session.h"

#include <algorithm>

namespace ryn::direct_print {
namespace {

using State = DirectPrintSessionState;
using Role = DirectPrintFrameRole;

bool in(State state, std::initializer_list<State> states) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

}  // namespace

std::uint64_t next_direct_print_generation(std::uint64_t value) {
  const std::uint64_t next = value + 1;
  return next == 0 ? 1 : next;
}

std::string direct_print_session_state_name(DirectPrintSessionState state) {
  static const char* const kNames[] = {"DISCONNECTED",
                                       "TCP_CONNECTED",
                                       "STARTING",
                                       "READY",
                                       "JOB_STARTING",
                                       "WAIT_BOARD_START",
                                       "PRINTING",
                                       "PAUSING",
                                       "PAUSED",
                                       "RESUMING",
                                       "CANCELLING",
                                       "CANCEL_DRAIN",
                                       "TX_COMPLETE",
                                       "JOB_COMPLETE",
                                       "CANCELLED",
                                       "PROTECTIVE_ALARM",
                                       "UNKNOWN_REMOTE_STATE",
                                       "RECOVERY_BLOCKED"};
  const auto index = static_cast<std::uint32_t>(state);
  return index < std::size(kNames) ? kNames[index] : "FAULT";
}

DirectPrintSession::DirectPrintSession(std::shared_ptr<const DirectPrintProfile> profile)
    : profile_(std::move(profile)) {}

void DirectPrintSession::clear_connection_items() {
  pending_.clear();
  cancelled_pass_infos_.clear();
  latest_status_.reset();
  fingerprinted_ = false;
  retained_alarm_.reset();
  completion_armed_ = false;
  has_postamble_ = false;
  cancel_requested_ = false;
}

bool DirectPrintSession::fail(std::string* text, const char* message) const {
  if (text != nullptr) *text = message;
  return false;
}

bool DirectPrintSession::block_startup(std::string* text, std::string reason) {
  reason_ = std::move(reason);
  state_ = State::RECOVERY_BLOCKED;
  if (text != nullptr) *text = reason_;
  return false;
}

std::uint64_t DirectPrintSession::begin_connection(
    std::shared_ptr<const DirectPrintProfile> profile) {
  profile_ = std::move(profile);
  connection_generation_ = next_direct_print_generation(connection_generation_);
  clear_connection_items();
  status_count_ = 0;
  alarm_generation_ = 0;
  terminal_reply_seen_ = false;
  status_mark_ = 0;
  status_count_at_job_start_ = 0;
  reason_.clear();
  state_ = State::TCP_CONNECTED;
  return connection_generation_;
}

void DirectPrintSession::begin_startup() {
  if (state_ == State::TCP_CONNECTED) state_ = State::STARTING;
}

bool DirectPrintSession::select_wire_profile(std::shared_ptr<const DirectPrintProfile> profile,
                                             std::string* text) {
  // A printer that boots with a protective alarm enters PROTECTIVE_ALARM before readiness; its
  // startup is still running until complete_startup fingerprints the connection.
  const bool alarm_during_startup = state_ == State::PROTECTIVE_ALARM && !fingerprinted_;
  if (!in(state_, {State::TCP_CONNECTED, State::STARTING}) && !alarm_during_startup) {
    return fail(text, "A Direct Print wire profile can be selected only during startup.");
  }
  profile_ = std::move(profile);
  return true;
}

bool DirectPrintSession::complete_startup(bool fingerprint_matched,
                                          const PrintExpStatusSnapshot& status, std::string* text,
                                          const std::vector<std::string>& allowed_predicates) {
  if (!in(state_, {State::STARTING, State::PROTECTIVE_ALARM})) {
    return fail(text, "Direct Print startup readiness arrived in the wrong state.");
  }
  if (!fingerprint_matched)
    return block_startup(text, "Live printer fingerprint did not match the selected profile.");
  for (const std::uint16_t vid : profile_->protocol.full_status_vids) {
    if (status.count(vid) == 0)
      return block_startup(text, "Direct Print startup did not receive a full status snapshot.");
  }
  const auto alarm = find_matching_alarm(status);
  if (alarm) enter_protective_alarm(*alarm);
  const bool allowed =
      std::any_of(allowed_predicates.begin(), allowed_predicates.end(),
                  [&](const std::string& name) { return status_matches(name, status); });
  if (!alarm && !allowed) {
    std::string listed;
    for (const auto& [vid, value] : status) {
      if (!listed.empty()) listed += ", ";
      listed += "VID" + std::to_string(vid) + "=" + std::to_string(value);
    }
    return block_startup(text,
                         "Printer state after startup is not allowed for this Direct Print "
                         "operation. Last full status: " +
                             listed);
  }
  if (!pending_.empty()) {
    return block_startup(text, "Direct Print startup still has " + std::to_string(pending_.size()) +
                                   " unaccepted outer frame(s); readiness cannot be claimed.");
  }
  fingerprinted_ = true;
  latest_status_ = status;
  status_count_ += 1;
  state_ = alarm ? State::PROTECTIVE_ALARM : State::READY;
  return true;
}

bool DirectPrintSession::begin_job(std::uint32_t job_command_id, std::uint32_t planned_pass_count,
                                   std::string* text, bool has_postamble) {
  if (state_ != State::READY || !fingerprinted_ || planned_pass_count == 0) {
    return fail(text, "Direct Print can start a job only from fingerprinted READY state.");
  }
  job_generation_ = next_direct_print_generation(job_generation_);
  job_command_id_ = job_command_id;
  planned_pass_count_ = planned_pass_count;
  has_postamble_ = has_postamble;
  accepted_pass_count_ = 0;
  cancelled_pass_infos_.clear();
  terminal_reply_seen_ = false;
  completion_armed_ = false;
  cancel_requested_ = false;
  status_mark_ = 0;
  status_count_at_job_start_ = status_count_;
  resume_state_ = State::PRINTING;
  state_ = State::JOB_STARTING;
  return true;
}

bool DirectPrintSession::register_pending_frame(DirectPrintPendingFrame frame, std::string* text) {
  if (frame.connection_generation != connection_generation_) {
    return fail(text, "Cannot register a frame from an old connection generation.");
  }
  if (frame.frame.empty()) return fail(text, "Cannot register an empty immutable Hoson frame.");
  if (pending_.count(frame.sequence) != 0)
    return fail(text, "Hoson outer sequence is already pending.");
  if (frame.job_generation == job_generation_ && frame.role == Role::pass_end &&
      !cancel_requested_) {
    status_mark_ = status_count_;
  }
  const std::uint32_t sequence = frame.sequence;
  pending_.emplace(sequence, std::move(frame));
  return true;
}

DirectPrintInboundResult DirectPrintSession::dispatch_inbound(const HosonOuterFrame& frame) {
  DirectPrintInboundResult result;
  if (profile_ == nullptr || in(state_, {State::DISCONNECTED, State::UNKNOWN_REMOTE_STATE})) {
    result.retained = true;
    return result;
  }
  switch (frame.outer_type) {
    case 1:
      dispatch_semantic(frame, result);
      break;
    case 3:
      dispatch_acceptance(frame, result);
      break;
    case 6: {
      const auto it = pending_.find(frame.sequence);
      if (it == pending_.end() || it->second.connection_generation != connection_generation_) {
        result.retained = true;
      } else {
        result.replay_bytes = it->second.frame;
      }
      break;
    }
    case 5:
      break;  // read and ignored
    default:
      result.retained = true;
      result.text = "Printer sent an unrecognized Hoson outer message type " +
                    std::to_string(frame.outer_type) + "; frame retained in the wire log.";
      break;
  }
  return result;
}

void DirectPrintSession::dispatch_semantic(const HosonOuterFrame& frame,
                                           DirectPrintInboundResult& result) {
  const DirectPrintProtocol& protocol = profile_->protocol;
  std::string error;
  const auto command = parse_hoson_inner_command(protocol, frame.payload, &error);
  if (!command) {
    result.retained = true;
    result.text =
        "Printer sent an unrecognized Hoson semantic payload; frame retained in the wire log: " +
        error;
    return;
  }
  // The configuration reply is read by its own parser; its records are not the session's.
  if (const auto read = protocol.commands.find("read_config");
      read != protocol.commands.end() && read->second.reply_tuple &&
      *read->second.reply_tuple == command->tuple) {
    result.message = HosonInnerMessage{command->command_id, command->tuple, {}};
    return;
  }
  auto parsed = parse_hoson_records(protocol, frame.payload);
  if (!parsed.message) {
    result.retained = true;
    result.text =
        "Printer sent an unrecognized Hoson inner record layout; frame retained in the wire log: " +
        parsed.error;
    return;
  }
  result.message = std::move(parsed.message);
  const HosonInnerMessage& message = *result.message;
  const DirectPrintJobFlow& flow = protocol.job_flow;
  if (message.tuple == protocol.status_triplet) {
    bool complete = false;
    const auto status = decode_printexp_status_pairs(message, protocol, &complete, &error);
    if (!status) {
      result.retained = true;
      result.text =
          "Printer sent an unrecognized status-record layout; frame retained in the wire log: " +
          error;
      return;
    }
    if (complete) {
      on_status(*status);
      result.status_applied = true;
    }
    return;
  }
  if (message.command_id == job_command_id_ && message.tuple == protocol.job_terminal_reply_tuple &&
      flow.terminal_reply_required && job_generation_ != 0 &&
      !in(state_, {State::TCP_CONNECTED, State::STARTING, State::READY})) {
    if (cancel_requested_ && flow.cancel_terminal_reply_supersedes_outer_acceptance) {
      std::erase_if(pending_, [&](const auto& entry) {
        const DirectPrintPendingFrame& f = entry.second;
        return f.role == Role::cancel && f.connection_generation == connection_generation_ &&
               f.job_generation == job_generation_;
      });
    }
    terminal_reply_seen_ = true;
    completion_armed_ = true;
    status_mark_ = status_count_;
    if (in(state_, {State::TX_COMPLETE, State::CANCELLING, State::CANCEL_DRAIN}))
      state_ = State::JOB_COMPLETE;
    check_idle();
  }
}

void DirectPrintSession::dispatch_acceptance(const HosonOuterFrame& frame,
                                             DirectPrintInboundResult& result) {
  const auto it = pending_.find(frame.sequence);
  if (it == pending_.end() || it->second.connection_generation != connection_generation_) {
    count_cancelled_pass_info(frame.sequence);
    result.retained = true;
    return;
  }
  DirectPrintPendingFrame accepted = std::move(it->second);
  pending_.erase(it);
  const DirectPrintJobFlow& flow = profile_->protocol.job_flow;
  if (accepted.job_generation == job_generation_) {
    switch (accepted.role) {
      case Role::job_start:
        if (state_ == State::JOB_STARTING) {
          state_ = State::WAIT_BOARD_START;
          if (flow.start_boundary == DirectPrintStartBoundary::outer_acceptance ||
              (!flow.start_requires_fresh_status && latest_status_ &&
               status_matches(flow.start_status_predicate, *latest_status_))) {
            state_ = State::PRINTING;
          }
        }
        break;
      case Role::pass_info:
        count_accepted_pass(accepted.pass_index);
        break;
      case Role::pass_end:
        if (!cancel_requested_) {
          if (flow.terminal_reply_required || has_postamble_) {
            state_ = State::TX_COMPLETE;
          } else {
            completion_armed_ = true;
            state_ = State::JOB_COMPLETE;
          }
        }
        break;
      case Role::cancel:
        if (cancel_requested_) state_ = State::CANCEL_DRAIN;
        break;
      default:
        break;
    }
  }
  result.accepted = true;
  result.accepted_frame = std::move(accepted);
  check_idle();
}

void DirectPrintSession::on_status(const PrintExpStatusSnapshot& status) {
  latest_status_ = status;
  status_count_ += 1;
  if (const auto alarm = find_matching_alarm(status)) {
    enter_protective_alarm(*alarm);
    return;
  }
  if (state_ == State::PROTECTIVE_ALARM) return;
  const DirectPrintJobFlow& flow = profile_->protocol.job_flow;
  if (state_ == State::WAIT_BOARD_START &&
      flow.start_boundary == DirectPrintStartBoundary::status_predicate) {
    if ((!flow.start_requires_fresh_status || status_count_ > status_count_at_job_start_) &&
        status_matches(flow.start_status_predicate, status)) {
      state_ = State::PRINTING;
      check_idle();
      return;
    }
  }
  if (in(state_, {State::PRINTING, State::PAUSING, State::TX_COMPLETE}) &&
      status_matches("paused", status)) {
    if (state_ != State::PAUSING) resume_state_ = state_;
    state_ = State::PAUSED;
    check_idle();
    return;
  }
  if (state_ == State::RESUMING && status_matches("resumed", status)) state_ = resume_state_;
  check_idle();
}

std::size_t DirectPrintSession::pending_of_current_job() const {
  return static_cast<std::size_t>(
      std::count_if(pending_.begin(), pending_.end(), [&](const auto& entry) {
        return entry.second.connection_generation == connection_generation_ &&
               entry.second.job_generation == job_generation_;
      }));
}

void DirectPrintSession::check_idle() {
  if (in(state_, {State::CANCELLED, State::PROTECTIVE_ALARM})) return;
  if (!completion_armed_ || !latest_status_ || status_count_ <= status_mark_) return;
  if (!status_matches(profile_->protocol.job_flow.completion_status_predicate, *latest_status_))
    return;
  if (pending_of_current_job() != 0) return;
  state_ = cancel_requested_ ? State::CANCELLED : State::READY;
}

void DirectPrintSession::count_accepted_pass(std::uint32_t pass_index) {
  accepted_pass_count_ = std::max<std::uint32_t>(
      accepted_pass_count_, pass_index == UINT32_MAX ? UINT32_MAX : pass_index + 1);
}

void DirectPrintSession::count_cancelled_pass_info(std::uint32_t sequence) {
  const auto it = cancelled_pass_infos_.find(sequence);
  if (it == cancelled_pass_infos_.end()) return;
  if (it->second.connection_generation == connection_generation_ && it->second.job_generation == job_generation_)
    count_accepted_pass(it->second.pass_index);
  cancelled_pass_infos_.erase(it);
}

void DirectPrintSession::start_cancel() {
  std::erase_if(pending_, [&](const auto& entry) {
    const DirectPrintPendingFrame& f = entry.second;
    const bool dropped = f.has_pass_index && f.connection_generation == connection_generation_ &&
                         f.job_generation == job_generation_;
    if (dropped && f.role == Role::pass_info) cancelled_pass_infos_.emplace(entry.first, f);
    return dropped;
  });
  status_mark_ = status_count_;
  terminal_reply_seen_ = false;
  completion_armed_ = false;
  has_postamble_ = false;
  cancel_requested_ = true;
  state_ = State::CANCELLING;
}

bool DirectPrintSession::request_pause(std::string* text) {
  if (!in(state_, {State::PRINTING, State::TX_COMPLETE})) {
    return fail(text, "Pause is available only at a proven active outer-frame boundary.");
  }
  resume_state_ = state_;
  state_ = State::PAUSING;
  return true;
}

bool DirectPrintSession::on_panel_pause(std::string* text) {
  if (in(state_, {State::PAUSING, State::PAUSED})) return true;
  if (!in(state_, {State::PRINTING, State::TX_COMPLETE})) {
    return fail(text, "A physical-panel pause was reported without an active print.");
  }
  resume_state_ = state_;
  state_ = State::PAUSING;
  return true;
}

bool DirectPrintSession::request_resume(std::string* text) {
  if (state_ != State::PAUSED) return fail(text, "Resume is available only from PAUSED state.");
  state_ = State::RESUMING;
  return true;
}

bool DirectPrintSession::on_panel_resume(std::string* text) {
  if (state_ == State::RESUMING) return true;
  if (!in(state_, {State::PAUSING, State::PAUSED})) {
    return fail(text, "A physical-panel resume was reported without a panel pause.");
  }
  state_ = State::RESUMING;
  return true;
}

namespace {
bool cancellable(State state) {
  const auto v = static_cast<std::uint32_t>(state);
  return (v >= static_cast<std::uint32_t>(State::JOB_STARTING) &&
          v <= static_cast<std::uint32_t>(State::RESUMING)) ||
         state == State::TX_COMPLETE;
}
}  // namespace

bool DirectPrintSession::request_cancel(std::string* text) {
  if (!cancellable(state_)) return fail(text, "Cancel requires an active Direct Print job.");
  start_cancel();
  return true;
}

bool DirectPrintSession::on_panel_cancel(std::string* text) {
  if (in(state_, {State::CANCELLING, State::CANCEL_DRAIN, State::JOB_COMPLETE, State::CANCELLED}))
    return true;
  if (!cancellable(state_))
    return fail(text, "A physical-panel cancel was reported without an active print.");
  start_cancel();
  return true;
}

bool DirectPrintSession::is_cancel_pending() const {
  return cancel_requested_ &&
         in(state_, {State::CANCELLING, State::CANCEL_DRAIN, State::JOB_COMPLETE});
}

bool DirectPrintSession::arm_cancel_completion(std::string* text) {
  if (!is_cancel_pending())
    return fail(text, "Direct Print cancel completion can be armed only during cancellation.");
  completion_armed_ = true;
  state_ = State::JOB_COMPLETE;
  check_idle();
  return true;
}

bool DirectPrintSession::arm_postamble_completion(std::string* text) {
  if (!has_postamble_ || cancel_requested_ || state_ != State::TX_COMPLETE) {
    return fail(text,
                "Direct Print postamble completion can be armed only after the selected "
                "operation's accepted PassEnd.");
  }
  status_mark_ = status_count_;
  completion_armed_ = true;
  state_ = State::JOB_COMPLETE;
  check_idle();
  return true;
}

bool DirectPrintSession::confirm_cancelled_idle(std::string* text) {
  if (state_ != State::CANCELLED || !fingerprinted_ || !latest_status_ || !pending_.empty() ||
      !status_matches(profile_->protocol.job_flow.completion_status_predicate, *latest_status_)) {
    return fail(text, "Direct Print cancelled session has not reached proven idle READY.");
  }
  cancel_requested_ = false;
  state_ = State::READY;
  return true;
}

std::optional<std::string> DirectPrintSession::find_matching_alarm(
    const PrintExpStatusSnapshot& status) const {
  if (profile_ == nullptr) return std::nullopt;
  for (const auto& [name, alarm] : profile_->protocol.protective_alarms) {  // ascending name order
    for (const std::string& predicate : alarm.active_statuses) {
      if (status_matches(predicate, status)) return name;
    }
  }
  return std::nullopt;
}

void DirectPrintSession::enter_protective_alarm(const std::string& name) {
  if (retained_alarm_ != name) {
    retained_alarm_ = name;
    alarm_generation_ = next_direct_print_generation(alarm_generation_);
  }
  state_ = State::PROTECTIVE_ALARM;
}

bool DirectPrintSession::release_protective_alarm(const std::string& name,
                                                  const PrintExpStatusSnapshot& status,
                                                  std::string* text) {
  if (state_ != State::PROTECTIVE_ALARM || retained_alarm_ != name || !fingerprinted_ ||
      !pending_.empty()) {
    return fail(text,
                "Direct Print protective alarm cannot be released outside its retained "
                "fingerprinted alarm state.");
  }
  const auto& alarms = profile_->protocol.protective_alarms;
  const auto alarm = alarms.find(name);
  if (alarm == alarms.end() || !status_matches(alarm->second.released_status, status)) {
    return fail(text, "The printer did not confirm the profile-declared released status.");
  }
  latest_status_ = status;
  cancel_requested_ = false;
  retained_alarm_.reset();
  state_ = State::READY;
  return true;
}

bool DirectPrintSession::status_matches(const std::string& predicate,
                                        const PrintExpStatusSnapshot& status) const {
  if (profile_ == nullptr) return false;
  const auto& predicates = profile_->protocol.status_predicates;
  const auto it = predicates.find(predicate);
  return it != predicates.end() && status_matches_tuple(status, it->second.integer_records);
}

void DirectPrintSession::connection_lost(const std::string& reason) {
  clear_connection_items();
  reason_ = reason.empty() ? "Printer connection ended with unknown remote job state." : reason;
  state_ = State::UNKNOWN_REMOTE_STATE;
}

void DirectPrintSession::reset() {
  clear_connection_items();
  state_ = State::DISCONNECTED;
}

DirectPrintSessionSnapshot DirectPrintSession::snapshot() const {
  DirectPrintSessionSnapshot s;
  s.state = state_;
  s.connection_generation = connection_generation_;
  s.job_generation = job_generation_;
  s.accepted_pass_count = accepted_pass_count_;
  s.planned_pass_count = planned_pass_count_;
  s.fingerprinted = fingerprinted_;
  s.terminal_reply_seen = terminal_reply_seen_;
  s.cancel_requested = cancel_requested_;
  s.pending_frame_count = pending_.size();
  s.status_count = status_count_;
  s.latest_status = latest_status_;
  s.alarm_generation = alarm_generation_;
  s.retained_alarm = retained_alarm_;
  s.reason = reason_;
  return s;
}

}  // namespace ryn::direct_print
