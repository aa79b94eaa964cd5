// The client's connection: printer-panel actions, the transmission preconditions and the process
// interlock, connect with probe and fingerprint, the start-up run, the run settings with the
// idle-only suspension, and the disconnect, idle poll and destruction.

#include <algorithm>
#include <span>

#include "core/text_tokens.h"
#include "directprint/client/client_impl.h"
#include "directprint/client/live_adjustment.h"
#include "directprint/client/run_control.h"
#include "directprint/config/config_read.h"
#include "directprint/config/initial_backup.h"
#include "directprint/config/wire_dialect.h"

namespace ryn::direct_print {

namespace {

using State = DirectPrintSessionState;
using Kind = DirectPrintFrameKind;

// What a wait for the reply to `command` says when its watchdog of `ms` expires.
std::string no_reply_within(const std::string& command, std::uint32_t ms) {
  return "The printer did not answer '" + command + "' within " + std::to_string(ms) + " ms.";
}

// An action matches when the tuple is equal and its declared records agree as well. An action that
// declares neither integer records nor a bytes record matches on the tuple alone.
bool panel_tuple_matches(const HosonInnerMessage& message, const DirectPrintPanelAction& action) {
  if (!(message.tuple == action.tuple)) return false;
  // Looks at the first record with the given vid. If a message carries the same vid twice, the
  // later one has no say in the match.
  auto first_record = [&](std::uint16_t vid) -> const HosonRecord* {
    for (const HosonRecord& r : message.records)
      if (r.vid == vid) return &r;
    return nullptr;
  };
  for (const auto& [vid, expected] : action.integer_records) {
    const HosonRecord* r = first_record(vid);
    if (r == nullptr) return false;
    // A record that cannot be read as an integer gives no value and counts as a mismatch, not as
    // zero.
    const std::optional<std::int64_t> value = r->as_int64();
    if (!value || *value != expected) return false;
  }
  if (action.bytes_record_vid) {
    const HosonRecord* r = first_record(*action.bytes_record_vid);
    // The empty pattern is refused explicitly because std::search finds an empty sequence at the
    // start of any data, so an action without bytes to look for would match every message carrying
    // that vid. The size test rejects a pattern longer than the data: 6 bytes wanted in a 4-byte
    // record is no match.
    if (r == nullptr || action.contains_hex.empty() || r->data.size() < action.contains_hex.size()) return false;
    if (std::search(r->data.begin(), r->data.end(), action.contains_hex.begin(), action.contains_hex.end()) ==
        r->data.end())
      return false;
  }
  return true;
}

// Formats a snapshot for failure messages: entries {3: 1, 7: 0} become "VID3=1, VID7=0". An empty
// snapshot gives an empty string.
std::string full_status_text(const PrintExpStatusSnapshot& status) {
  std::string text;
  for (const auto& [vid, value] : status) {
    if (!text.empty()) text += ", ";
    text += "VID" + std::to_string(vid) + "=" + std::to_string(value);
  }
  return text;
}

// A setting that does not declare the flag counts the same as one that declares it false.
bool has_suspension_flag(const DirectPrintSetting& setting) {
  const auto it = setting.metadata.flags.find("suspend_for_idle_operations");
  return it != setting.metadata.flags.end() && it->second;
}

// Keeps the order of first insertion, so a list started with "idle" still has it in front after
// further statuses are added.
void append_unique_text(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

PrinterBackupIdentity backup_identity(const DirectPrintConnectionContext& c) {
  // The initialiser is positional, so these values must stay in the order in which
  // PrinterBackupIdentity declares its members.
  return PrinterBackupIdentity{c.profile_id, c.printer_host, c.printer_port, c.local_bind_address, c.app_version,
                               c.build_id};
}

// Flattens the backup result for the caller: the status becomes its numeric enum value, and the
// SHA-256 key travels in `text`. A failed backup is converted too, with its reason in `detail`.
DirectPrintInitialBackupOutcome backup_outcome(const InitialBackupResult& r) {
  DirectPrintInitialBackupOutcome o;
  o.code = static_cast<std::int32_t>(r.status);
  o.path = r.destination;
  o.text = r.key_sha256;
  o.detail = r.error;
  return o;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Printer-panel actions.

bool DirectPrintClient::Impl::handle_panel_tuple(const HosonInnerMessage& message) {
  // The return value says whether the run may go on, not whether an action was recognised. A
  // message that matches nothing therefore returns true, as does a missing profile.
  if (!profile) return true;
  const std::map<std::string, DirectPrintPanelAction>& actions = profile->protocol.panel_actions;
  // The map is walked in key order, so if a message satisfies two declared actions, the one whose
  // name sorts first is taken, for example "cancel" before "pause".
  auto match = std::find_if(actions.begin(), actions.end(),
                            [&](const auto& entry) { return panel_tuple_matches(message, entry.second); });
  if (match == actions.end()) return true;
  const std::string& name = match->first;
  // Recorded before the state is looked at, so the list also holds actions that are ignored
  // further down, such as a pause while the session is READY.
  panel_actions.push_back(name);
  std::string error;
  // The trace entry comes before any pause or cancel flag changes. If it cannot be written, the
  // run fails with those flags untouched.
  if (!trace.record_event("physical_panel_action", "Matched profile-declared physical-panel action.",
                          {{"action", name}, {"lifecycle", lifecycle()}},
                          {{"inner_id", message.command_id},
                           {"tuple_type", message.tuple.type},
                           {"tuple_group", message.tuple.group},
                           {"tuple_value", message.tuple.value}},
                          &error))
    return fail_run(error, true);
  // A media feed has no print session state to move, so the panel action changes just the flags
  // and returns before the session is consulted. A cancel also lifts the pause, so the feed is not
  // left both paused and cancelled.
  if (feed_active) {
    if (name == "pause") {
      printer_paused = true;
      report_progress("panel_feed_pause", "Printer-panel pause received for the active media feed.");
    } else if (name == "resume") {
      printer_paused = false;
      report_progress("panel_feed_resume", "Printer-panel resume received for the active media feed.");
    } else if (name == "cancel") {
      printer_paused = false;
      panel_cancel_requested = true;
      report_progress("panel_feed_cancel", "Printer-panel cancel received for the active media feed.");
    }
    return true;
  }
  const State s = session->state();
  // With no print under way in these states, pause and cancel are recorded but change nothing and
  // do not fail the run.
  const bool not_printing = s == State::TCP_CONNECTED || s == State::STARTING || s == State::READY;
  std::string text;
  if (name == "pause") {
    if (not_printing) return true;
    // The session has to accept the pause before the flag is set; if it refuses, its text becomes
    // the failure reason and printer_paused keeps its old value.
    if (!session->on_panel_pause(&text)) return fail_run(text, true);
    printer_paused = true;
    report_progress_with_passes("panel_pause",
                                "Printer-panel pause received; waiting for the board's confirmed paused state.");
  } else if (name == "resume") {
    // A resume has meaning just for a print that is pausing, paused or already resuming. In other
    // states it is dropped without an error.
    if (s != State::PAUSING && s != State::PAUSED && s != State::RESUMING) return true;
    // Unlike the feed branch, printer_paused is not cleared here: the button press is not yet the
    // board's confirmation that printing has resumed.
    if (!session->on_panel_resume(&text)) return fail_run(text, true);
    report_progress_with_passes("panel_resume",
                                "Printer-panel resume received; waiting for the board's confirmed resumed state.");
  } else if (name == "cancel") {
    if (not_printing) return true;
    if (!session->on_panel_cancel(&text)) return fail_run(text, true);
    // Clears the pause along with requesting the cancel. Both happen after the session has
    // accepted the cancel, so a refused cancel leaves the flags as they were.
    printer_paused = false;
    panel_cancel_requested = true;
    report_progress_with_passes("panel_cancel",
                                "Printer-panel cancel received; stopping transmission and waiting for the board's "
                                "terminal reply and drained idle.");
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Transmission preconditions and the process interlock.

bool DirectPrintClient::Impl::check_transmission_preconditions() {
  // These checks run from cheap to costly and send nothing to the printer. The process interlock
  // comes last, once the profile, the endpoint, the watchdogs and the settings have all passed.
  if (!profile) return fail_run("No Direct Print profile was supplied.", false);
  if (!profile->support.transmission_enabled)
    return fail_run("The selected Direct Print profile is evidence-only and cannot transmit.", false);
  if (endpoint.host.empty() || endpoint.port == 0) return fail_run("Direct Print endpoint is incomplete.", false);
  // Each of these watchdogs must be present and nonzero. Checking them up front means a gap in the
  // profile shows before a connection is opened, rather than as a wait that has no usable time
  // limit halfway through an exchange.
  for (const char* name : {"outer_accept", "semantic_reply", "status_transition", "drain", "cancel", "control_poll"}) {
    const auto it = profile->protocol.watchdogs_ms.find(name);
    if (it == profile->protocol.watchdogs_ms.end() || it->second == 0)
      return fail_run(std::string("Direct Print profile is missing watchdog '") + name + "'.", false);
  }
  // Works on a local resolution, so resolved_settings keeps its earlier values if either the
  // resolution or the live adjustment check fails.
  DirectPrintSettingResolution resolution = resolve_setting_value(*profile, option_values);
  if (!resolution.values) return fail_run(resolution.error, false);
  const DirectPrintLiveAdjustmentValues live = validate_live_adjustment_values(*profile, *resolution.values);
  if (!live.values) return fail_run(live.error, false);
  // The move must follow validate_live_adjustment_values, which still reads resolution.values.
  // From here on the resolved settings and the live step and bidir values belong to the same set
  // of options.
  resolved_settings = std::move(resolution.values);
  live_step = live.values->step;
  live_bidir = live.values->bidir;
  live_adjustment_known = true;
  return run_process_preflight();
}

// An open socket is not enough: the session must also have a fingerprint and a nonzero connection
// generation. The state test relies on the order of the enumerators, so a new state placed between
// READY and PROTECTIVE_ALARM counts as retained without any change here.
bool DirectPrintClient::Impl::connection_retained() const {
  if (!socket->is_connected()) return false;
  const DirectPrintSessionSnapshot s = session->snapshot();
  if (!s.fingerprinted || s.connection_generation == 0) return false;
  // READY through PROTECTIVE_ALARM; every other value (FAULT included) is not retained.
  return s.state >= State::READY && s.state <= State::PROTECTIVE_ALARM;
}

bool DirectPrintClient::Impl::run_process_preflight() {
  const ProcessInterlockCheck check = check_process_interlock(*profile, true);
  const bool retained = connection_retained();
  // The verdict depends on whether a fingerprinted connection is already held. That is why the
  // retained flag is worked out before the check is judged and reused below.
  if (process_interlock_blocks(check, retained)) {
    // A check that could not finish reports its own error, since its process list cannot be relied
    // on to name the cause.
    if (!check.completed || !check.error.empty()) return fail_run(check.error, false);
    return fail_run("Direct Print is blocked while this external process is running: " +
                        join_comma_separated(check.running_images) + ". Close it explicitly; QELVO will not terminate it.",
                    false);
  }
  // Reached when nothing blocks. On a retained connection a competing process is written to the
  // trace instead of failing the run, so a connection in use is not torn down because another
  // program started.
  if (retained) observe_competing_process(check, "retained_preflight");
  return true;
}

// Sorts a check into failed, nothing running, or processes found, and traces the first and last of
// these. Nothing here can fail the run: there is no return value, and the result of the trace call
// is ignored.
void DirectPrintClient::Impl::observe_competing_process(const ProcessInterlockCheck& check, const std::string& context) {
  std::string event;
  std::string detail;
  std::string key;
  // Tested first, so a check that ended in an error is traced as failed even if it also lists
  // processes.
  if (!check.completed || !check.error.empty()) {
    event = "retained_process_interlock_check_failed";
    detail = check.error;
    key = "check_failed:" + check.error;
  } else if (check.running_images.empty()) {
    return;
  } else {
    const std::string names = join_comma_separated(check.running_images);
    event = "retained_process_interlock_observed";
    detail = "A competing controller process appeared while QELVO retained the fingerprinted printer connection: " +
             names + ". The retained connection was not cancelled or closed.";
    // The names are part of the key, so the same set is traced once while a changed set is traced
    // again. Seeing process A, then A again, then A and B gives two entries.
    key = "observed:" + names;
  }
  // Keeps repeated checks, such as those made by each idle poll, from filling the trace. The set
  // is emptied in open_startup_connection, so a new connection reports its observations afresh.
  if (!traced_process_observations.insert(key).second) return;
  if (trace.is_open())
    trace.record_event(event, detail,
                       {{"context", context.empty() ? "retained_session" : context},
                        {"policy", "observe_without_cancel_or_disconnect"},
                        {"lifecycle", lifecycle()}},
                       {{"connection_generation", static_cast<std::int64_t>(session->snapshot().connection_generation)}},
                       nullptr);
}

void DirectPrintClient::Impl::observe_process_interlock(const std::string& context) {
  if (profile) observe_competing_process(check_process_interlock(*profile, true), context);
}

// Stores a new set of options after checking that it resolves; nothing is sent to the printer. On
// failure the former options and resolved values both stay in place, and the reason is written if
// `error` is not null.
bool DirectPrintClient::replace_settings(const std::map<std::string, std::string>& values, std::string* error) {
  if (!impl_->profile) {
    if (error != nullptr) *error = "No Direct Print profile was supplied.";
    return false;
  }
  DirectPrintSettingResolution resolution = resolve_setting_value(*impl_->profile, values);
  if (!resolution.values) {
    if (error != nullptr) *error = resolution.error;
    return false;
  }
  // Options and resolved values are replaced together. Storing one without the other would let
  // hydration, which starts from option_values, disagree with a plan made from resolved_settings.
  impl_->option_values = values;
  impl_->resolved_settings = std::move(resolution.values);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Status evaluations.

bool DirectPrintClient::Impl::status_predicate_holds(const std::string& predicate) const {
  // A predicate that the profile does not declare is false, and so is any predicate while no
  // complete status has arrived. Callers can therefore wait on it without first testing for a
  // status.
  const auto& predicates = active_profile().protocol.status_predicates;
  const auto it = predicates.find(predicate);
  if (it == predicates.end()) return false;
  const DirectPrintSessionSnapshot s = session->snapshot();
  return s.latest_status && status_matches_tuple(*s.latest_status, it->second.integer_records);
}

bool DirectPrintClient::Impl::any_allowed_status_holds(const std::vector<std::string>& allowed) const {
  // An empty list gives false, so a caller that names no allowed status does not get every status
  // accepted.
  return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& p) { return status_predicate_holds(p); });
}

bool DirectPrintClient::Impl::protective_alarm_retained() const {
  const DirectPrintSessionSnapshot s = session->snapshot();
  // Two sources count: an alarm the session has already retained, or a latest status that itself
  // matches a declared alarm. The second covers an alarm visible in the status that the session
  // has not retained.
  if (s.retained_alarm) return true;
  return s.latest_status && session->find_matching_alarm(*s.latest_status).has_value();
}

ConfigResult<LivePrintExpGraph> DirectPrintClient::Impl::resolve_live_print_graph(
    const std::vector<std::uint8_t>& payload) const {
  // Clamps before narrowing, because a larger unsigned value would turn negative as a 32-bit
  // signed one. For example, 4294967295 becomes 2147483647, while 600 passes through unchanged.
  const auto dpi = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 0x7FFFFFFF)); };
  // Tries the resolution the profile's ready file requires, and falls back to 0 by 0 for the
  // configuration's active mode. A printer set to another mode can therefore still supply a graph.
  ConfigResult<LivePrintExpGraph> preferred = parse_live_printexp_graph(
      *profile, payload, dpi(profile->ready_file.required_x_dpi), dpi(profile->ready_file.required_y_dpi));
  if (preferred.ok()) return preferred;
  ConfigResult<LivePrintExpGraph> active = parse_live_printexp_graph(*profile, payload, 0, 0);
  if (active.ok()) return active;
  ConfigResult<LivePrintExpGraph> none;
  // When both attempts fail, the message keeps both reasons, because the fallback's error alone
  // would hide why the preferred mode was refused.
  none.error = preferred.error.empty()
                   ? active.error
                   : "Preferred profile mode: " + preferred.error + " Active configuration fallback: " + active.error;
  return none;
}

// ---------------------------------------------------------------------------------------------
// Connect, probe and fingerprint.

// The traced TCP connection to the endpoint, and the session's startup state from nothing.
bool DirectPrintClient::Impl::open_startup_connection() {
  // The trace opens before the socket, so no connection is made without a record of it. Everything
  // left from an earlier connection is cleared once the new socket is up, and before the first
  // wait reads any frame.
  report_progress("connecting", "Connecting to the selected Direct Print endpoint.");
  std::string error;
  // A trace that is already open is kept and continued.
  if (!trace.is_open() && !trace.open(profile->profile_id, endpoint.host, endpoint.port, endpoint.local_bind_address,
                                      trace_root, &error))
    return fail_run("Direct Print transmission is blocked because protocol diagnostics could not start: " + error, false);
  if (!trace.record_event("tcp_connect_begin", "", {}, {}, &error)) return fail_run(error, false);
  std::string connect_error;
  // The callback lets a forced disconnect interrupt a connection attempt that is still waiting.
  // The poll interval is raised to at least 1 ms so that it is never zero.
  if (!socket->connect(endpoint, watchdog_ms("outer_accept"), connect_error,
                       [this] { return is_forced_disconnect_latched(); }, std::max<std::uint32_t>(1, watchdog_ms("control_poll")))) {
    trace.record_event("tcp_connect_failed", connect_error, {}, {}, nullptr);
    trace.close("connect_failed", connect_error, nullptr);
    // A forced disconnect can be the very reason the attempt ended, so it is reported as such.
    // connection_not_made is set just for a plain connection failure.
    if (is_forced_disconnect_latched()) return fail_for_forced_disconnect();
    connection_not_made = true;
    return fail_run(connect_error, false);
  }
  if (!trace.record_event("tcp_connected", "", {}, {}, &error)) {
    // The connection exists at this point but could not be traced, so it is closed again before
    // the failure is reported.
    socket->close();
    return fail_run(error, false);
  }
  // The session starts with the supplied profile, and effective_profile is emptied below. The wire
  // dialect is chosen anew for each connection, so one found on an earlier connection must not
  // carry over.
  session->begin_connection(profile);
  parser->clear();
  session->begin_startup();
  last_frame_kind.clear();
  last_frame_outer_sequence.reset();
  last_frame_inner_id.reset();
  last_control_command.clear();
  last_control_tuple.reset();
  last_control_outer_sequence.reset();
  last_control_inner_id.reset();
  traced_process_observations.clear();
  startup_variant_id.clear();
  startup_variant_reason.clear();
  startup_probe_unanswered.clear();
  probe_reply_payloads.clear();
  effective_profile.reset();
  wire_dialect_id.clear();
  wire_dialect_evidence.clear();
  native_nozzle_supported = false;
  return true;
}

// The board's first full status, then the startup probe: `observed` when it gave its exact
// reply in time.
bool DirectPrintClient::Impl::run_startup_probe(std::map<std::string, std::uint32_t>& correlations, bool& observed) {
  // First board status.
  const DirectPrintProtocol& declared = profile->protocol;
  SteadyTime deadline = watchdog_deadline(declared.startup.probe.initial_status_watchdog);
  // No command goes out until the board has sent a complete status by itself. If none comes within
  // the probe's own initial-status watchdog, the start-up fails here.
  if (!await_control_reply(deadline, [this] { return session->snapshot().latest_status.has_value(); }, false, true,
                           "The printer sent no complete status within " +
                               std::to_string(watchdog_ms(declared.startup.probe.initial_status_watchdog)) +
                               " ms of the connection."))
    return false;
  report_progress("startup_board_status_observed",
                  "The board supplied a complete status frame; startup protocol probing may begin.");

  // Probe.
  const DirectPrintStartupProbe& probe = declared.startup.probe;
  const auto probe_command = declared.commands.find(probe.command);
  // Without a declared reply tuple, an answer to the probe could not be told from any other
  // message, and the choice of variant rests on exactly that difference.
  if (probe_command == declared.commands.end() || !probe_command->second.reply_tuple)
    return fail_run("Direct Print startup probe has no exact reply tuple.", false);
  const DirectPrintSemanticTuple probe_reply = *probe_command->second.reply_tuple;
  const std::uint32_t probe_id = next_command_id();
  // The id is filed under the probe's correlation name, so a later step can reuse it and the
  // terminal reply can be tied to it. A name that is already taken would make that lookup
  // ambiguous and fails the start-up.
  if (!correlations.emplace(probe.correlation, probe_id).second)
    return fail_run("Direct Print startup probe repeats correlation '" + probe.correlation + "'.", false);
  if (!send_command(probe.command, probe_id, Kind::startup, 0, false, 0)) return false;
  // Searches again on each call, since the list of replies can change during the wait and an
  // iterator kept from earlier would no longer be valid. Both the command id and all three tuple
  // parts must agree.
  auto find_probe_reply = [&] {
    return std::find_if(semantic_replies.begin(), semantic_replies.end(), [&](const DirectPrintSemanticReply& r) {
      return r.command_id == probe_id && r.tuple_type == probe_reply.type && r.tuple_group == probe_reply.group &&
             r.tuple_value == probe_reply.value;
    });
  };
  deadline = watchdog_deadline(probe.reply_watchdog);
  // This wait also returns true when its time runs out, because silence is a valid outcome that
  // selects another variant. A false result means the run itself has failed.
  if (!await_control_reply(deadline, [&] { return find_probe_reply() != semantic_replies.end(); }, false, false))
    return false;
  observed = false;
  if (const auto it = find_probe_reply(); it != semantic_replies.end()) {
    // The payload is copied out before the erase destroys the reply. Removing the reply consumes
    // it, so a later wait on the same id and tuple cannot be satisfied by this old answer.
    std::vector<std::uint8_t> payload = it->payload;
    semantic_replies.erase(it);
    if (!payload.empty()) probe_reply_payloads.push_back(std::move(payload));
    observed = true;
  }
  return true;
}

// The chosen variant's startup commands in order, waiting for the replies it names; the
// fingerprinted live configuration gives `graph`.
bool DirectPrintClient::Impl::run_startup_steps(const DirectPrintStartupVariant& variant,
                                                std::map<std::string, std::uint32_t>& correlations,
                                                std::optional<LivePrintExpGraph>& graph) {
  const DirectPrintProtocol& declared = profile->protocol;
  const DirectPrintStartupProbe& probe = declared.startup.probe;
  for (const DirectPrintStartupStep& step : variant.steps) {
    std::uint32_t id = 0;
    // A step gets its command id in one of three ways: a new id stored under a name, the id stored
    // earlier under a name, or a new unnamed id. If one step stores id 7 as "a", a later step that
    // reuses "a" is also sent with id 7.
    if (step.correlation) {
      id = next_command_id();
      if (!correlations.emplace(*step.correlation, id).second)
        return fail_run("Direct Print startup profile repeats correlation '" + *step.correlation + "'.", false);
    } else if (step.reuse_correlation) {
      const auto it = correlations.find(*step.reuse_correlation);
      if (it == correlations.end())
        return fail_run("Direct Print startup profile reuses an unknown correlation '" + *step.reuse_correlation + "'.",
                        false);
      id = it->second;
    } else {
      id = next_command_id();
    }
    if (!send_command(step.command, id, Kind::startup, 0, false, 0)) return false;
    // Steps that do not wait need no reply tuple and go straight on to the next command. The
    // fingerprint flag is read after this line, so it takes effect just on steps that do wait.
    if (!step.wait_reply) continue;
    const auto command = declared.commands.find(step.command);
    if (command == declared.commands.end() || !command->second.reply_tuple)
      return fail_run("Direct Print startup wait has no reply tuple for command '" + step.command + "'.", false);
    std::vector<std::uint8_t> payload;
    SteadyTime deadline = watchdog_deadline("semantic_reply");
    if (!await_semantic_reply(id, *command->second.reply_tuple, deadline, &payload,
                              startup_awaiting(no_reply_within(step.command, watchdog_ms("semantic_reply")))))
      return false;
    // A variant may send the probe command again. Its reply joins the evidence for the wire
    // dialect, copied rather than moved because the payload may still be needed as the fingerprint
    // source below.
    if (step.command == probe.command && !payload.empty()) probe_reply_payloads.push_back(payload);
    if (!step.fingerprint_source) continue;
    const PrinterFingerprintResult fingerprint = check_live_printer_fingerprint(*profile, payload);
    if (!fingerprint.matched) {
      // Captured before the run fails, because startup_on_retained_connection can still save a
      // rejected configuration once this method has returned false.
      capture_rejected_configuration(payload, "fingerprint", fingerprint.error);
      return fail_run(fingerprint.error, false);
    }
    // Guards against accepting a configuration that answers a different request: the id inside the
    // payload must equal the one this step was sent with.
    if (fingerprint.reply_inner_id != id)
      return fail_run("Direct Print fingerprint reply correlation changed unexpectedly.", false);
    ConfigResult<LivePrintExpGraph> live = resolve_live_print_graph(payload);
    if (!live.ok()) {
      const std::string text =
          "Direct Print startup configuration cannot supply the required live print geometry: " + live.error;
      capture_rejected_configuration(payload, "live_print_geometry", text);
      return fail_run(text, false);
    }
    // Stored after the fingerprint, the correlation and the geometry have all passed, so these
    // fields do not receive a refused configuration. The payload is moved last, when nothing below
    // reads it any more.
    live_setting_fields = fingerprint.live_setting_values;
    live_config_read = std::move(payload);
    graph = std::move(live.value);
  }
  return true;
}

// The wire dialect for the fingerprinted printer and its live graph; the session speaks it from
// now on.
bool DirectPrintClient::Impl::select_startup_wire_dialect(const LivePrintExpGraph& graph) {
  // Needs the live configuration, the probe replies and the variant id, so it can run once the
  // start-up steps have filled them in and not before.
  WireDialectSelection dialect =
      select_direct_print_wire_dialect(*profile, live_config_read, probe_reply_payloads, startup_variant_id, graph);
  if (!dialect.profile) {
    capture_rejected_configuration(live_config_read, "wire_dialect", dialect.error);
    return fail_run(dialect.error, false);
  }
  auto wire_profile = std::make_shared<const DirectPrintProfile>(std::move(*dialect.profile));
  std::string text;
  // The session must accept the dialect before the client adopts it. If it refuses, the dialect
  // fields stay as open_startup_connection left them, empty and with native nozzle support off.
  if (!session->select_wire_profile(wire_profile, &text)) return fail_run(text, false);
  wire_dialect_id = dialect.dialect_id;
  wire_dialect_evidence = dialect.dialect_evidence;
  native_nozzle_supported = dialect.native_nozzle_supported;
  effective_profile = std::move(wire_profile);
  report_progress("wire_dialect_selected",
                  "Selected PrintExp/board wire dialect '" + wire_dialect_id + "'. " + dialect.identity_text);
  return true;
}

// The printer's status after startup: waits while each new status shows it still initialising,
// then completes the startup in an allowed status (or a retained protective alarm).
bool DirectPrintClient::Impl::await_printer_ready(const std::vector<std::string>& allowed) {
  // Printer readiness: every new status restarts the watchdog.
  SteadyTime deadline = watchdog_deadline("status_transition");
  // Makes sure there is a status to judge. Without one, every status predicate would be false and
  // the printer would look as if it were still initialising.
  if (!await_control_reply(deadline, [this] { return session->snapshot().latest_status.has_value(); }, false, true,
                           "The printer sent no complete status within " + std::to_string(watchdog_ms("status_transition")) +
                               " ms after the start-up exchange."))
    return false;
  // A printer that is already in an allowed status, or that holds a protective alarm, skips the
  // wait. The alarm counts as an end point because initialisation will not necessarily reach Ready
  // while it is active.
  if (!any_allowed_status_holds(allowed) && !protective_alarm_retained()) {
    report_progress("waiting_printer_initialization",
                    "Printer startup exchange completed; waiting for the printer to finish initialization and reach an "
                    "allowed Ready state.");
    for (;;) {
      // The baseline is taken again on each pass. With a count of 4, status number 5 ends the
      // wait; if it is still not an allowed one, the next pass starts from 5 with a fresh
      // deadline. A slow printer may thus take longer than one watchdog in total, as long as it
      // keeps sending statuses.
      const std::uint64_t baseline = session->snapshot().status_count;
      deadline = watchdog_deadline("status_transition");
      if (!await_control_reply(
              deadline,
              [&] {
                return any_allowed_status_holds(allowed) || protective_alarm_retained() ||
                       session->snapshot().status_count > baseline;
              },
              true, false))
        return false;
      if (any_allowed_status_holds(allowed) || protective_alarm_retained()) break;
      // No allowed status and no new one means the watchdog ran out. The loop ends without an
      // error here, so that the check below can fail with the last full status in its message.
      if (session->snapshot().status_count <= baseline) break;
    }
  }

  // Completion.
  const DirectPrintSessionSnapshot s = session->snapshot();
  if (!s.latest_status) return fail_run("Direct Print startup has no full status snapshot.", false);
  // Tested again because the loop above also ends on an expired watchdog, not just on success.
  if (!any_allowed_status_holds(allowed) && !protective_alarm_retained())
    return fail_run(
        "Printer did not finish initialization before the profile status-transition watchdog expired. Last full status: " +
            full_status_text(*s.latest_status),
        false);
  std::string text;
  // The session gets the same list of allowed statuses that the wait used, so both judge readiness
  // by the same rule.
  if (!session->complete_startup(true, *s.latest_status, &text, allowed)) return fail_run(text, false);
  if (!report_protective_alarm()) return false;
  std::string error;
  if (!trace.record_event("startup_complete", "", {{"lifecycle", lifecycle()}},
                          {{"connection_generation", static_cast<std::int64_t>(session->snapshot().connection_generation)}},
                          &error))
    return fail_run(error, true);
  return true;
}

// Either confirms that the open connection can be used for this operation, or runs the whole
// start-up: connect, probe, choice of variant, its steps, the wire dialect, the terminal reply and
// the wait for readiness. Each stage uses what the one before it stored, so the order is fixed.
bool DirectPrintClient::Impl::connect_and_fingerprint(const std::vector<std::string>& allowed) {
  if (socket->is_connected()) {
    const DirectPrintSessionSnapshot s = session->snapshot();
    // A retained connection must be exactly READY here. A protective alarm, which
    // connection_retained would accept, is refused, as is any print in progress.
    if (s.state != State::READY || !s.fingerprinted)
      return fail_run("Direct Print retained socket is not at a fingerprinted READY boundary.", true);
    // No command is sent on this path; the latest status decides by itself whether the operation
    // may use the connection.
    if (any_allowed_status_holds(allowed)) return true;
    return fail_run("Direct Print retained connection is not in a status allowed for this operation.", false);
  }
  const DirectPrintProtocol& declared = profile->protocol;
  if (!open_startup_connection()) return false;
  std::map<std::string, std::uint32_t> correlations;

  bool observed = false;
  if (!run_startup_probe(correlations, observed)) return false;
  const DirectPrintStartupProbe& probe = declared.startup.probe;

  // Variant.
  const DirectPrintStartupVariant* variant = find_startup_variant(
      declared, observed ? DirectPrintProbeOutcome::reply_observed : DirectPrintProbeOutcome::reply_deferred);
  // An unanswered probe is not an error in itself. The start-up stops here if the profile declares
  // no variant for the outcome that was seen.
  if (variant == nullptr)
    return fail_run("Direct Print startup negotiation has no branch for the observed board reply pattern.", false);
  startup_variant_id = variant->id;
  startup_variant_reason = observed ? "the first startup probe returned its exact semantic reply"
                                    : "the first startup probe produced no exact semantic reply within " +
                                          std::to_string(watchdog_ms(probe.reply_watchdog)) +
                                          " ms; the deferred branch must confirm itself with the next exact reply";
  report_progress("startup_protocol_selected", "Selected startup protocol variant '" + variant->id + "' because " +
                                                   startup_variant_reason + ".");
  // Stays set while the deferred variant runs and is cleared after its terminal reply. If the
  // start-up breaks off in between, the unanswered probe is still on record as part of the
  // explanation.
  if (!observed) {
    startup_probe_unanswered = "The printer did not answer the start-up probe '" + probe.command + "' within " +
                               std::to_string(watchdog_ms(probe.reply_watchdog)) + " ms.";
  }

  std::optional<LivePrintExpGraph> graph;
  if (!run_startup_steps(*variant, correlations, graph)) return false;
  // The graph is filled by a step that both waits for its reply and is marked as the fingerprint
  // source. A variant that lacks such a step finishes its commands and ends here.
  if (!graph)
    return fail_run(
        "Direct Print startup did not retain the live configuration and topology required for wire-dialect selection.",
        false);
  if (!select_startup_wire_dialect(*graph)) return false;

  // Terminal reply.
  const auto terminal = correlations.find(variant->terminal_reply_correlation);
  // The map holds the probe's correlation as well as those of the steps, so the terminal reply may
  // belong to either.
  if (terminal == correlations.end()) return fail_run("Direct Print startup terminal correlation is absent.", false);
  SteadyTime deadline = watchdog_deadline("semantic_reply");
  if (!await_semantic_reply(terminal->second, variant->terminal_reply_tuple, deadline, nullptr,
                            startup_awaiting("The printer did not end the start-up variant '" + variant->id +
                                             "' with its terminal reply within " +
                                             std::to_string(watchdog_ms("semantic_reply")) + " ms.")))
    return false;
  report_progress("startup_protocol_confirmed", "Startup protocol variant '" + variant->id +
                                                    "' supplied the required configuration and terminal reply.");
  startup_probe_unanswered.clear();  // the deferred branch confirmed itself

  return await_printer_ready(allowed);
}

// ---------------------------------------------------------------------------------------------
// Start-up on the retained connection.

bool DirectPrintClient::Impl::run_initial_backup_step(const std::optional<DirectPrintConnectionContext>& destination) {
  // The split is made and kept even when no backup destination was given. A reply that cannot be
  // split without loss ends the start-up, because the original configuration could then not be
  // preserved before later writes.
  ConfigResult<ConfigReadSplit> split = split_config_read_reply(*profile, live_config_read);
  if (!split.ok())
    return fail_run(
        "Direct Print startup could not preserve the lossless initial printer configuration before later writes: " +
            split.error,
        false);
  initial_config_split = std::move(split.value);
  if (!destination) return true;
  const InitialBackupResult backup =
      ensure_direct_print_initial_backup(destination->backup_root, backup_identity(*destination), *initial_config_split);
  // Stored before the status is examined, so a failed backup also reaches the result. It also
  // marks that a backup was attempted, which startup_on_retained_connection checks before it tries
  // to save a rejected configuration.
  initial_backup_result = backup_outcome(backup);
  if (backup.status == InitialBackupStatus::failed)
    return fail_run(
        "The first unchanged printer configuration could not be saved; no Direct Print device write was sent: " +
            backup.error,
        false);
  return true;
}

DirectPrintRunResult& DirectPrintClient::Impl::startup_on_retained_connection(
    DirectPrintRunResult& result, const std::optional<DirectPrintConnectionContext>& destination) {
  // Set after begin_run, which the public connect calls first. Start-up may end with the printer
  // in a protective alarm, and that must still give a usable connection from which the alarm can
  // be released.
  protective_alarm_tolerated = true;
  if (!check_transmission_preconditions()) return finish_run(result, false, false);
  // Besides idle, the printer may be resting in the status of a service setting that can be
  // suspended. Those statuses are accepted too, or a printer left with such a setting running
  // could never be connected.
  std::vector<std::string> allowed = {"idle"};
  for (const auto& [id, setting] : profile->settings) {
    if (!has_suspension_flag(setting)) continue;
    const auto it = setting.metadata.texts.find("true_terminal_status");
    if (it != setting.metadata.texts.end() && !it->second.empty()) append_unique_text(allowed, it->second);
  }
  // The order matters: the backup splits live_config_read, which connect_and_fingerprint fills. If
  // either one fails, control goes to the rejected-configuration branch below.
  if (connect_and_fingerprint(allowed) && run_initial_backup_step(destination)) {
    // Binds the supplied options to the values read from the printer. The printer's fields come
    // from the fingerprint step, so this cannot run before the connection is complete.
    DirectPrintHydrationResult hydration = hydrate_settings_from_live(*profile, option_values, live_setting_fields);
    if (!hydration.values) {
      capture_rejected_configuration(live_config_read, "live_settings", hydration.error);
      return fail_and_finish(result, "Direct Print startup could not bind live printer settings: " + hydration.error,
                             false);
    }
    // Options, resolved values and the captured printer values are taken over together after
    // hydration has succeeded. They replace the ones that check_transmission_preconditions
    // resolved before anything was known about the printer.
    option_values = std::move(hydration.options);
    resolved_settings = std::move(hydration.values);
    captured_settings = std::move(hydration.hydrated);
    if (!captured_settings.empty())
      report_progress("live_settings_hydrated",
                      "Live printer settings were read from the startup configuration and bound to this retained "
                      "connection.");
    // An active alarm changes just the message; the result is a success in both cases, because the
    // connection itself is established and kept.
    if (session->state() == State::PROTECTIVE_ALARM)
      report_progress_with_passes("protective_alarm_connected",
                                  "Direct Print startup completed on the retained connection, but printer protection is "
                                  "active; no print or motion command is allowed before Release.");
    else
      report_progress_with_passes("ready", "Direct Print startup completed; the connection is retained.");
    return finish_run(result, true, false);
  }
  // Saves a configuration that was read but refused, so there is a local copy even though the
  // start-up failed. The test on initial_backup_result prevents a second attempt when the normal
  // backup step already ran, including when it failed.
  if (destination && !initial_backup_result && rejected_config_capture && rejected_config_split) {
    const InitialBackupResult backup = ensure_direct_print_initial_backup(
        destination->backup_root, backup_identity(*destination), *rejected_config_split);
    initial_backup_result = backup_outcome(backup);
    // The new message begins with the existing failure_message, so the original cause is not lost
    // behind the backup error.
    if (backup.status == InitialBackupStatus::failed)
      fail_run(failure_message + " The rejected live configuration also could not be saved locally: " + backup.error,
               false);
  }
  return finish_run(result, false, false);
}

// ---------------------------------------------------------------------------------------------
// Run settings and idle-only suspension.

bool DirectPrintClient::Impl::resolve_settings_for_run(const std::vector<std::string>& operation_statuses) {
  if (!resolved_settings) return fail_run("Direct Print settings were not resolved.", false);
  const DirectPrintSetting* owner = nullptr;
  for (const auto& [id, setting] : profile->settings) {
    if (!has_suspension_flag(setting)) continue;
    // A setting counts as the owner just when it is enabled. Two enabled owners are refused,
    // because it would then be unclear which of them to stop and later restore.
    const std::optional<bool> value = resolved_settings->get_bool(id);
    if (!value) return fail_run("Idle-operation suspension setting '" + id + "' has no resolved boolean value.", false);
    if (!*value) continue;
    if (owner != nullptr) return fail_run("More than one enabled Direct Print setting owns idle-operation suspension.", false);
    owner = &setting;
  }
  std::vector<std::string> required = {"idle"};
  if (owner != nullptr) {
    const DirectPrintSettingApplyPlan plan = plan_setting_apply(*profile, *resolved_settings, {owner->id});
    // The plan must hold exactly one command with a terminal status. That status is what the
    // printer reports while the setting is active, so it has to be acceptable when connecting,
    // before the setting can be stopped.
    if (!plan.command_steps || plan.command_steps->size() != 1 || !plan.command_steps->front().terminal_status)
      return fail_run(plan.error.empty() ? "Idle-operation suspension setting has no exact active status." : plan.error,
                      false);
    append_unique_text(required, *plan.command_steps->front().terminal_status);
  }
  for (const std::string& status : operation_statuses)
    if (!status.empty()) append_unique_text(required, status);
  if (!connect_and_fingerprint(required)) return false;
  // A status the operation itself accepts is enough, so nothing is suspended in that case. Idle is
  // tested next, and the service setting is stopped when neither holds.
  for (const std::string& status : operation_statuses)
    if (!status.empty() && status_predicate_holds(status)) return true;
  if (status_predicate_holds("idle")) return true;
  if (owner == nullptr)
    return fail_run("Direct Print operation requires idle and no profile setting owns the live non-idle state.", false);
  // The setting is switched off in a copy. option_values and resolved_settings keep it enabled,
  // and restore_idle_suspended_setting later plans its command from exactly those values.
  std::map<std::string, std::string> suspended = option_values;
  suspended[owner->id] = "false";
  const DirectPrintSettingResolution resolution = resolve_setting_value(*profile, suspended);
  if (!resolution.values) return fail_run(resolution.error, false);
  const DirectPrintSettingApplyPlan plan = plan_setting_apply(*profile, *resolution.values, {owner->id});
  if (!plan.command_steps || plan.command_steps->size() != 1)
    return fail_run(plan.error.empty() ? "Idle-operation suspension has no exact stop command." : plan.error, false);
  if (!apply_command_setting_step(plan.command_steps->front())) return false;
  // Checked separately, because the applied step waits for the statuses its own plan names, and
  // these need not prove that the printer is idle.
  if (!status_predicate_holds("idle"))
    return fail_run("Direct Print operation requires idle, but the printer did not report idle after the "
                    "profile-declared service setting '" +
                        owner->id + "' was suspended.",
                    false);
  // Recorded once the printer is idle. This id is what tells restore_idle_suspended_setting that
  // there is something to switch back on.
  suspended_setting_id = owner->id;
  report_progress_with_passes("idle_setting_suspended",
                              "A profile-declared service setting was suspended for the idle-only operation.");
  return true;
}

bool DirectPrintClient::Impl::restore_idle_suspended_setting() {
  // Nothing suspended counts as success, so this can be called after an operation that found the
  // printer idle from the start.
  if (!suspended_setting_id) return true;
  const DirectPrintSettingApplyPlan plan = plan_setting_apply(*profile, *resolved_settings, {*suspended_setting_id});
  if (!plan.command_steps || plan.command_steps->size() != 1)
    return fail_run(plan.error.empty() ? "Suspended Direct Print setting has no exact restore command." : plan.error,
                    false);
  if (!apply_command_setting_step(plan.command_steps->front())) return false;
  report_progress_with_passes("idle_setting_restored",
                              "The profile-declared service setting was restored after the idle-only operation.");
  // Cleared after the command has gone through. If the restore fails, the id remains and still
  // names the setting that is switched off.
  suspended_setting_id.reset();
  return true;
}

bool DirectPrintClient::Impl::apply_command_setting_step(const DirectPrintCommandSettingStep& step) {
  // The printer already shows the wanted status, so no command is sent. The completion status
  // further down is not awaited in this case either.
  if (step.terminal_status && status_predicate_holds(*step.terminal_status)) return true;
  if (!status_predicate_holds(step.required_status))
    return fail_run("Direct Print device setting '" + step.setting_id + "' requires printer status '" +
                        step.required_status + "'.",
                    false);
  // Counted before the command goes out, so a status that arrives while the reply is still awaited
  // lies beyond the baseline. With a count of 12 here, status 13 is newer even if it comes in
  // before the reply.
  std::uint64_t baseline = session->snapshot().status_count;
  const std::uint32_t id = next_command_id();
  if (!send_command(step.command, id, Kind::maintenance, 0, false, 0)) return false;
  const auto command = profile->protocol.commands.find(step.command);
  if (command == profile->protocol.commands.end() || !command->second.reply_tuple)
    return fail_run("Direct Print setting command '" + step.command + "' has no exact reply tuple.", false);
  // Uses the time limit declared for this step instead of the general semantic-reply watchdog, so
  // a slow command can have a longer limit of its own.
  SteadyTime deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.reply_timeout_ms);
  if (!await_semantic_reply(id, *command->second.reply_tuple, deadline)) return false;
  if (step.terminal_status) {
    deadline = watchdog_deadline("status_transition");
    if (!await_status_predicate(*step.terminal_status, baseline, deadline)) return false;
  }
  if (!step.completion_status || !step.completion_watchdog) return true;
  // The count is taken again, so the wait for completion starts from what has been seen since the
  // terminal status and not from before the command.
  baseline = session->snapshot().status_count;
  deadline = watchdog_deadline(*step.completion_watchdog);
  return await_status_predicate(*step.completion_status, baseline, deadline);
}

bool DirectPrintClient::Impl::read_fresh_configuration(std::vector<std::uint8_t>& payload,
                                                       PrinterFingerprintResult& fingerprint, bool reconnect) {
  // `reconnect` tells whether a failure here should also require a new connection. It is passed to
  // each failure path, so the caller decides how serious an unreadable configuration is.
  if (!profile->protocol.config_write)
    return fail_run("The selected profile has no fresh configuration readback contract.", reconnect);
  const DirectPrintConfigWrite& contract = *profile->protocol.config_write;
  const auto command = profile->protocol.commands.find(contract.read_command);
  if (command == profile->protocol.commands.end() || !command->second.reply_tuple)
    return fail_run("The selected profile has no exact fresh configuration read command.", reconnect);
  const std::uint32_t id = next_command_id();
  if (!send_command(contract.read_command, id, Kind::maintenance, 0, false, 0)) {
    // A failed send or wait has already ended the run, so just the flag is updated. The OR keeps a
    // reconnect that was demanded earlier, even when this call passes false.
    reconnect_required = reconnect_required || reconnect;
    return false;
  }
  SteadyTime deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(contract.reply_timeout_ms);
  if (!await_semantic_reply(id, *command->second.reply_tuple, deadline, &payload)) {
    reconnect_required = reconnect_required || reconnect;
    return false;
  }
  fingerprint = check_live_printer_fingerprint(*profile, payload);
  if (fingerprint.matched && fingerprint.reply_inner_id == id) {
    // The graph is built purely as a check and then dropped. The payload and the fingerprint go
    // back to the caller, while live_config_read keeps the configuration from start-up.
    const ConfigResult<LivePrintExpGraph> graph = resolve_live_print_graph(payload);
    if (graph.ok()) return true;
    return fail_run("Fresh Direct Print configuration cannot supply the required live print geometry: " + graph.error,
                    reconnect);
  }
  // Two cases share this exit. A failed fingerprint usually brings its own text; a matching one
  // with the wrong id has none, so the correlation message is used instead.
  return fail_run(fingerprint.error.empty() ? "Fresh Direct Print configuration reply correlation changed unexpectedly."
                                            : fingerprint.error,
                  reconnect);
}

// ---------------------------------------------------------------------------------------------
// Disconnect, idle poll and destruction.

DirectPrintRunResult& DirectPrintClient::Impl::disconnect_run(DirectPrintRunResult& result) {
  begin_run(nullptr, {});
  result = DirectPrintRunResult{};
  // Disconnecting without a connection is a success, so the call can be repeated. The result still
  // carries the session snapshot and the trace directory.
  if (!socket->is_connected()) {
    result.success = true;
    result.session_status = session->snapshot();
    result.trace_directory = trace.directory_utf8();
    return result;
  }
  std::string text;
  // A cancelled session must first be confirmed idle. The state is then read again for the READY
  // test below, so a cancelled print can go on to a normal disconnect.
  if (session->state() == State::CANCELLED && !session->confirm_cancelled_idle(&text))
    return fail_and_finish(result, text, true);
  if (session->state() == State::READY) {
    const bool soft_exit = profile->protocol.disconnect_command.has_value();
    if (soft_exit) {
      // Sent while the trace is still open, so the command is part of the record. No reply is
      // awaited after it: acceptance by the transport is enough to go on and close.
      if (!send_command(*profile->protocol.disconnect_command, next_command_id(), Kind::disconnect, 0, false, 0))
        return finish_run(result, false, false);
      report_progress_with_passes("soft_exit", "PrintExp SoftExit was transport-accepted at the proven READY boundary.");
    }
    std::string error;
    bool closed = true;
    // The trace is closed before the socket. If its end cannot be written, the disconnect is
    // reported as failed, although the connection is closed in either case.
    if (trace.is_open())
      closed = trace.close("clean_disconnect",
                           soft_exit ? "PrintExp SoftExit transport acceptance and proven READY boundary."
                                     : "Proven READY boundary.",
                           &error);
    result.trace_directory = trace.directory_utf8();
    if (!closed) {
      // Marks the session as lost instead of resetting it, so the snapshot taken below still shows
      // the reason.
      session->connection_lost(error);
      socket->close();
      result.success = false;
      result.connection_closed = true;
      result.message = error;
      result.session_status = session->snapshot();
      return result;
    }
    socket->close();
    session->reset();
    result.success = true;
    result.session_status = session->snapshot();
    return result;
  }
  // The connection is kept during an alarm, because the unlock command has to travel over it.
  // Closing it here would leave no way to release the printer through this session.
  if (session->state() == State::PROTECTIVE_ALARM)
    return fail_and_finish(result,
                           "Direct Print cannot close the retained connection while printer protection is active. Remove "
                           "the cause and use Unlock first.",
                           false);
  return fail_and_finish(result, "Direct Print cannot close a retained connection outside proven READY.", true);
}

DirectPrintRunResult& DirectPrintClient::Impl::idle_poll_run(DirectPrintRunResult& result, std::uint32_t timeout_ms) {
  begin_run(nullptr, {});
  // Must follow begin_run. A poll on a connection that is in a protective alarm is normal, and is
  // how the client learns about changes while the alarm lasts.
  protective_alarm_tolerated = true;
  const State state = session->state();
  if (!socket->is_connected() || (state != State::READY && state != State::PROTECTIVE_ALARM))
    return fail_and_finish(result, "Direct Print idle polling requires a retained READY or protective-alarm connection.",
                           false);
  // Frames are handled once before the read, so data the parser already holds is dealt with before
  // the call waits on the socket for up to timeout_ms.
  if (!run_process_preflight() || !handle_protocol_frame()) return finish_run(result, false, false);
  ryn::DirectPrintSocketRead read = socket->receive(receive_budget(), timeout_ms);
  switch (read.status) {
    // A quiet printer is the normal case for an idle poll, so running out of time is a success.
    case ryn::DirectPrintSocketRead::timeout:
      return finish_run(result, true, false);
    case ryn::DirectPrintSocketRead::closed:
      // The session is told first, because the failure text on the next line is read back from its
      // snapshot.
      session->connection_lost("Direct Print retained connection was closed by the printer.");
      return fail_and_finish(result, session->snapshot().reason, true);
    case ryn::DirectPrintSocketRead::data: {
      // The raw bytes are traced before the parser sees them, so bytes that turn out to be
      // malformed are still on record.
      if (!trace_received_bytes(read.bytes, "idle_poll")) return finish_run(result, false, false);
      std::string error;
      if (!parser->append(read.bytes.data(), read.bytes.size(), &error)) return fail_and_finish(result, error, true);
      if (!handle_protocol_frame()) return finish_run(result, false, false);
      // Read again because the frame just handled may have moved the session. A change from READY
      // to PROTECTIVE_ALARM, or back, is accepted; any other state ends the poll as a failure that
      // requires a new connection.
      const State after = session->state();
      if (after == State::READY || after == State::PROTECTIVE_ALARM) return finish_run(result, true, false);
      return fail_and_finish(
          result, "Direct Print idle polling observed an unexpected state outside Ready or a recognized protective alarm.",
          true);
    }
    default:
      session->connection_lost(read.error_text);
      return fail_and_finish(result, read.error_text, true);
  }
}

// Runs the start-up without printing anything. With no `destination`, the configuration is still
// read and split, but no backup file is written. Success leaves the connection open for later
// operations.
DirectPrintRunResult DirectPrintClient::connect(std::shared_ptr<DirectPrintRunControl> control,
                                                DirectPrintProgressCallback callback,
                                                std::optional<DirectPrintConnectionContext> destination) {
  DirectPrintRunResult result;
  impl_->begin_run(std::move(control), std::move(callback));
  impl_->startup_on_retained_connection(result, destination);
  return result;
}

DirectPrintRunResult DirectPrintClient::disconnect() {
  DirectPrintRunResult result;
  impl_->disconnect_run(result);
  return result;
}

// Does one read at most, so a caller that wants to keep watching a retained connection has to call
// it repeatedly.
DirectPrintRunResult DirectPrintClient::poll_idle(std::uint32_t timeout_ms) {
  DirectPrintRunResult result;
  impl_->idle_poll_run(result, timeout_ms);
  return result;
}

}  // namespace ryn::direct_print
