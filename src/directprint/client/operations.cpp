// The client's service runs on the retained connection: the profile's named operations and
// hold-to-move motion, device-side setting writes with their proofs, and the release of a
// protective alarm.

#include <cmath>
#include <set>

#include "directprint/client/client_impl.h"
#include "directprint/client/live_comparison.h"
#include "directprint/client/named_operations.h"
#include "directprint/client/run_control.h"
#include "directprint/config/config_write.h"
#include "directprint/protocol/hoson_codec.h"

namespace ryn::direct_print {

namespace {

using State = DirectPrintSessionState;
using Kind = DirectPrintFrameKind;

// The one capture algorithm implemented here. capture_operation_result compares the profile's
// algorithm name with it exactly, so a profile that names another is refused before its reply is
// parsed.
constexpr const char* kXMarginAlgorithm = "printexp-device-fun-180032ec0-x-margin-v1";

// Both stop and release_motion end a hold-to-move run. Other request values return false, and
// take_motion_release_request then drops them.
bool is_motion_release(std::int32_t request) {
  return request == static_cast<std::int32_t>(DirectPrintControlRequest::stop) ||
         request == static_cast<std::int32_t>(DirectPrintControlRequest::release_motion);
}

// The linear search keeps first-seen order, so a list of allowed statuses stays in profile or step
// order with repeats dropped.
void append_unique(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

// Deadlines use the steady clock, so a change of the wall clock can neither cut a wait short nor
// stretch it.
SteadyTime after_ms(std::uint64_t ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

}  // namespace

// Turns the raw reply of a finished command into one setting value without touching the connection
// or the client's state. The checks run from contract to tuple, record shape, number range,
// geometry and target bounds, and the first that fails ends the capture. Callers tell success by
// an empty error, in which case captured_settings holds exactly one entry.
OperationResultCapture capture_operation_result(const DirectPrintProfile& profile, const DirectPrintOperation& operation,
                                                const LivePrintExpGraph& graph, std::span<const std::uint8_t> reply) {
  OperationResultCapture out;
  // Clearing the map along with setting the error means a failed capture cannot hand back a value,
  // whichever check rejected it.
  auto fail = [&](std::string text) {
    out.captured_settings.clear();
    out.error = std::move(text);
    return out;
  };
  if (!operation.result_capture) return fail("Direct Print operation has no declared result capture contract.");
  const DirectPrintOperationResultCapture& capture = *operation.result_capture;
  if (!operation.command) return fail("Direct Print result capture has no command binding.");
  // The declared reply tuple is required, not optional, because the parsed message is compared
  // with it below. This also covers a command without a tuple, for which run_named_operation waits
  // for no reply and passes empty bytes.
  const auto command = profile.protocol.commands.find(*operation.command);
  if (command == profile.protocol.commands.end() || !command->second.reply_tuple)
    return fail("Direct Print result capture has no exact semantic reply tuple.");
  if (capture.algorithm != kXMarginAlgorithm) return fail("Direct Print operation result capture algorithm is unsupported.");
  const HosonRecordsParseResult parsed = parse_hoson_records(profile.protocol, reply);
  if (!parsed.message) return fail("Direct Print current-X reply is invalid: " + parsed.error);
  const HosonInnerMessage& message = *parsed.message;
  const DirectPrintSemanticTuple& expected = *command->second.reply_tuple;
  if (message.tuple.type != expected.type || message.tuple.group != expected.group || message.tuple.value != expected.value)
    return fail("Direct Print current-X reply does not match its declared tuple.");
  // Exactly one record is accepted so there is no question which number is the position; an extra
  // record is an error, not something to skip.
  if (message.records.size() != 1) return fail("Direct Print current-X reply must contain exactly one scalar record.");
  const HosonRecord& record = message.records.front();
  if (record.vid != capture.record_vid || record.value_type != capture.record_value_type || record.count != 1)
    return fail("Direct Print current-X reply record does not match the profile contract.");
  // The decoded value is 64 bits wide, so the signed 32-bit limits are tested by hand: 2147483647
  // passes and 2147483648 is refused.
  const std::optional<std::int64_t> value = record.as_int64();
  if (!value || *value < INT32_MIN || *value > INT32_MAX)
    return fail("Direct Print current-X reply is outside the recovered signed-32 domain.");
  // The resolution is the divisor below, so zero must be stopped here. The two offsets are
  // subtracted from the result, and a NaN in either would carry through to the margin.
  if (graph.raster_dpi_value < 1 || !std::isfinite(graph.margin_set_offset_mm) || !std::isfinite(graph.origin_to_zero_mm))
    return fail("Direct Print current-X live conversion values are invalid.");
  // Converts dots to millimetres, then moves from the machine's origin to the margin's. With a
  // value of 7200, 720 dpi, a set offset of 4 mm and an origin distance of 50 mm: 7200 / 720 *
  // 25.4 = 254, less 4 is 250, less 50 gives a margin of 200 mm.
  double margin = static_cast<double>(*value) / static_cast<double>(graph.raster_dpi_value) * 25.4;
  margin = margin - graph.margin_set_offset_mm;
  margin = margin - graph.origin_to_zero_mm;
  // This has to come before the range check: every comparison with NaN is false, so NaN would pass
  // both the minimum and the maximum test.
  if (!std::isfinite(margin)) return fail("Direct Print current-X conversion produced a non-finite margin.");
  // With the flag set, a small negative such as -0.3 becomes 0. Without it the value stays
  // negative and the setting's own minimum decides whether it is accepted.
  if (margin < 0.0 && capture.clamp_negative_to_zero) margin = 0.0;
  // Negative zero compares equal to 0.0, so the assignment replaces it and the sign cannot reach
  // the formatted text.
  if (margin == 0.0) margin = 0.0;  // also -0
  const auto setting = profile.settings.find(capture.setting_id);
  // Both bounds must be declared, because the next check dereferences them; a numeric setting that
  // is open at either end cannot be a capture target.
  if (setting == profile.settings.end() || setting->second.kind != DirectPrintSettingKind::number ||
      !setting->second.minimum || !setting->second.maximum)
    return fail("Direct Print current-X capture target is not a bounded numeric setting.");
  // The bounds are inclusive. An out-of-range margin is refused, not pulled back to the nearest
  // limit.
  if (margin < *setting->second.minimum || margin > *setting->second.maximum)
    return fail("Direct Print current-X result is outside the selected profile's margin range.");
  out.captured_settings[capture.setting_id] = format_setting_number(margin);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Named operations and direct motion.

bool DirectPrintClient::Impl::take_motion_release_request() {
  // Drains the pending requests instead of peeking at one: the held request first, then
  // run_control, then the hook whenever run_control has nothing, until both come up empty. One
  // release anywhere in the queue is enough, so a different request followed by stop returns true.
  // Requests that are not releases are consumed and lost.
  bool release = false;
  // wait_for_control_request has already taken this request out of its source, so it exists only
  // here. Skipping it would lose the release that ended the wait.
  if (held_request) {
    release = is_motion_release(*held_request);
    held_request.reset();
  }
  for (;;) {
    std::optional<std::int32_t> request;
    if (run_control) {
      if (const auto r = run_control->take_request()) request = static_cast<std::int32_t>(*r);
    }
    if (!request && hooks.take_request) request = hooks.take_request();
    if (!request) return release;
    release = release || is_motion_release(*request);
  }
}

// Waits until a request turns up or the deadline passes, leaving the request in held_request for
// take_motion_release_request to classify. A true result alone does not say that a request
// arrived, so callers look at the request and the clock again.
bool DirectPrintClient::Impl::wait_for_control_request(SteadyTime deadline) {
  auto pending = [this] {
    // Taking a request removes it from its source, so the predicate must not take a second one
    // while the first is unread; that would overwrite it.
    if (held_request) return true;
    if (run_control) {
      if (const auto r = run_control->take_request()) held_request = static_cast<std::int32_t>(*r);
    }
    if (!held_request && hooks.take_request) held_request = hooks.take_request();
    return held_request.has_value();
  };
  return await_control_reply(deadline, pending, true, false);
}

// Runs one profile operation from start to finish. Nozzle checks and hold-to-move operations
// branch off to their own methods; the rest send one command and then pass through the stages the
// profile declares: reply, captured result, active status, terminal status. A stage that is not
// declared is skipped, and the first failure ends the run.
DirectPrintRunResult& DirectPrintClient::Impl::run_named_operation(DirectPrintRunResult& result, const std::string& name) {
  if (!check_transmission_preconditions()) return finish_run(result, false, false);
  const auto found = profile->operations.find(name);
  if (found == profile->operations.end())
    return fail_and_finish(result, "The selected profile does not define operation '" + name + "'.", false);
  const DirectPrintOperation& operation = found->second;
  if (!operation.available) return fail_and_finish(result, "Direct Print operation is disabled: " + operation.reason, false);
  // Dispatched before the command test because the nozzle check chooses its work from a mode
  // setting and needs no command of its own.
  if (name == "nozzle_check") return run_nozzle_check_mode(result);
  if (!operation.command)
    return fail_and_finish(result, "The selected profile does not define a command for operation '" + name + "'.", false);
  if (operation.hold_command) return direct_motion(result, operation);
  if (!resolve_settings_for_run({})) return finish_run(result, false, false);
  // The count is taken before sending. Taken afterwards, a printer that changed status at once
  // could have its report counted as old, and the wait below would run into its deadline.
  std::uint64_t baseline = session->snapshot().status_count;
  const std::uint32_t id = next_command_id();
  if (!send_command(*operation.command, id, Kind::maintenance, 0, false, 0)) return finish_run(result, false, false);
  const DirectPrintCommand& command = profile->protocol.commands.at(*operation.command);
  std::vector<std::uint8_t> reply;
  if (command.reply_tuple) {
    // An operation may name its own watchdog for the reply; otherwise the profile's general one
    // for semantic replies applies.
    SteadyTime deadline = watchdog_deadline(operation.reply_watchdog.value_or("semantic_reply"));
    if (!await_semantic_reply(id, *command.reply_tuple, deadline, &reply)) return finish_run(result, false, false);
  }
  if (operation.result_capture) {
    // The geometry is worked out from the configuration bytes kept in live_config_read; no new
    // read is made here. Those bytes must belong to the printer that sent the reply, or the margin
    // would mix two geometries.
    const ConfigResult<LivePrintExpGraph> graph = resolve_live_print_graph(live_config_read);
    if (!graph.ok())
      return fail_and_finish(result, "Direct Print operation result cannot use the live printer geometry: " + graph.error,
                             false);
    OperationResultCapture capture = capture_operation_result(*profile, operation, *graph.value, reply);
    if (!capture.error.empty()) return fail_and_finish(result, capture.error, false);
    // Replaced only after the capture succeeded, so a failed one leaves the previously captured
    // settings as they were.
    captured_settings = std::move(capture.captured_settings);
  }
  if (operation.active_status) {
    SteadyTime deadline = watchdog_deadline("status_transition");
    std::uint64_t matched = 0;
    if (!await_status_predicate(*operation.active_status, baseline, deadline, &matched))
      return finish_run(result, false, false);
    // The search for the terminal status starts from the report that proved the active one. If the
    // command went out at count 40 and the active status matched at 43, an idle report at 41, from
    // before the motion began, cannot pass for completion. With no active status declared, the
    // count from before the send is used.
    baseline = matched;
  }
  report_progress_with_passes("operation_active", operation.reason);
  if (operation.terminal_status) {
    SteadyTime deadline = watchdog_deadline(operation.terminal_watchdog.value_or("status_transition"));
    if (!await_status_predicate(*operation.terminal_status, baseline, deadline)) return finish_run(result, false, false);
  }
  report_progress_with_passes("operation_complete", "Direct Print operation completed.");
  // Success depends on the restore as well: an operation that completed still ends as a failed run
  // if the suspended setting cannot be put back.
  return finish_run(result, restore_idle_suspended_setting(), false);
}

// Drives a motion that lasts as long as the user holds on: the start command is sent one or more
// times, the hold command is repeated at the profile's interval until a release is requested, then
// the release command is sent. Releases are looked for before and after settings are resolved,
// between starts and throughout the hold.
DirectPrintRunResult& DirectPrintClient::Impl::direct_motion(DirectPrintRunResult& result,
                                                             const DirectPrintOperation& operation) {
  const auto& commands = profile->protocol.commands;
  if (!operation.command || !operation.hold_command || !operation.release_command ||
      !commands.contains(*operation.command) || !commands.contains(*operation.hold_command) ||
      !commands.contains(*operation.release_command))
    return fail_and_finish(result, "Profile momentary operation is missing its start, hold, or release command.", false);
  // A missing interval and a zero one are refused alike, since zero would make the hold loop send
  // commands back to back with no wait in which to notice a release.
  const std::uint32_t repeat_ms = commands.at(*operation.hold_command).repeat_ms.value_or(0);
  if (repeat_ms == 0) return fail_and_finish(result, "Profile momentary hold command has no repeat interval.", false);
  // A short tap may already be over by now. That counts as success, since there is no motion to
  // stop, and nothing has been suspended yet that would need restoring.
  if (take_motion_release_request()) {
    report_progress("operation_complete", "Direct motion was released before any command was transmitted.");
    return finish_run(result, true, false);
  }
  // Collects the active statuses of every available hold operation, not just this one, so that
  // resolving the settings can allow for a printer that still reports another motion.
  std::vector<std::string> allowed;
  for (const auto& [other_name, other] : profile->operations)
    if (other.available && other.hold_command && other.active_status) append_unique(allowed, *other.active_status);
  if (!resolve_settings_for_run(allowed)) return finish_run(result, false, false);
  // Resolving the settings may take a while, so the release is looked for again just before the
  // first start. Unlike the earlier check, this exit must restore a suspended setting first.
  if (take_motion_release_request()) {
    if (!restore_idle_suspended_setting()) return finish_run(result, false, false);
    report_progress("operation_complete", "Direct motion was released before the start command was transmitted.");
    return finish_run(result, true, false);
  }

  // Every repeat of the start command carries this one id, so their replies can be removed
  // together at the end. Each hold and the release get a fresh id.
  const std::uint32_t start_id = next_command_id();
  // A count of zero or less still sends one start.
  const std::int32_t sends = std::max(1, operation.start_send_count);
  bool released = false;
  for (std::int32_t i = 0; i < sends; ++i) {
    if (!send_command(*operation.command, start_id, Kind::jog, 0, false, 0)) return finish_run(result, false, false);
    // The delay lies between starts, not after the last one: three sends have two waits.
    if (i + 1 == sends) break;
    const SteadyTime deadline = after_ms(static_cast<std::uint64_t>(operation.start_repeat_delay_ms));
    // A release seen here is only noted; the remaining starts are still sent, so the sequence
    // always runs at its full length unless a send or wait fails. Requests are drained before the
    // wait for those already queued and after it for the one that ended it.
    while (std::chrono::steady_clock::now() < deadline) {
      if (take_motion_release_request()) released = true;
      if (!wait_for_control_request(deadline)) return finish_run(result, false, false);
      if (take_motion_release_request()) released = true;
    }
  }
  // With the release already noted, the hold phase is skipped and the release command follows the
  // last start directly.
  if (released) {
    report_progress_with_passes("operation_releasing",
                                "Direct motion release was requested during the captured repeated-start sequence.");
  } else {
    report_progress_with_passes("operation_active", operation.reason);
    // Each pass waits one interval and then sends one hold, so the first hold goes out an interval
    // after the last start: at 100 ms, around 100, 200 and 300 ms, plus sending time. A release
    // breaks the wait at once and no further hold is sent. Any other request is dropped and the
    // wait goes on to the same deadline.
    for (bool releasing = false; !releasing;) {
      const SteadyTime deadline = after_ms(repeat_ms);
      while (!releasing && std::chrono::steady_clock::now() < deadline) {
        if (take_motion_release_request()) {
          releasing = true;
          break;
        }
        if (!wait_for_control_request(deadline)) return finish_run(result, false, false);
      }
      if (releasing) break;
      observe_process_interlock("momentary_motion");
      if (!send_command(*operation.hold_command, next_command_id(), Kind::jog, 0, false, 0))
        return finish_run(result, false, false);
    }
  }
  if (!send_command(*operation.release_command, next_command_id(), Kind::jog_release, 0, false, 0))
    return finish_run(result, false, false);
  if (const auto& reply = commands.at(*operation.command).reply_tuple) {
    // Nobody waits for the start command's reply during a motion, so replies that did arrive are
    // still queued. They are matched by id and tuple, which leaves replies to other commands in
    // place for their own waits.
    std::erase_if(semantic_replies, [&](const DirectPrintSemanticReply& r) {
      return r.command_id == start_id && r.tuple_type == reply->type && r.tuple_group == reply->group &&
             r.tuple_value == reply->value;
    });
  }
  report_progress_with_passes("operation_complete",
                              "Direct motion release was accepted; retained status monitoring continues asynchronously.");
  return finish_run(result, restore_idle_suspended_setting(), false);
}

// Chooses the nozzle test from the mode setting as it was last resolved, and fails if nothing has
// been resolved or the mode matches no declared value. A hook, where one is installed, takes the
// place of the built-in pattern and then owns the result.
DirectPrintRunResult& DirectPrintClient::Impl::run_nozzle_check_mode(DirectPrintRunResult& result) {
  const DirectPrintNozzleCheck& nozzle = profile->nozzle_check;
  const DirectPrintSettingChoice* choice =
      resolved_settings ? resolved_settings->get_choice(nozzle.mode_setting_id) : nullptr;
  if (choice == nullptr) return fail_and_finish(result, "The nozzle-check mode setting has no selected profile choice.", false);
  const std::string& mode = choice->value;
  if (mode == nozzle.native_mode_value)
    return nozzle_hooks.native ? nozzle_hooks.native(result) : print_native_nozzle_pattern(result);
  if (mode == nozzle.custom_diagnostic.mode_value || mode == nozzle.reusable_diagnostic.mode_value) {
    std::string label = "Reusable all-channel nozzle diagnostic";
    // The reusable diagnostic goes out with the request's default fields. Only the custom mode
    // narrows it to a physical channel and sets a repeat count.
    ReusableNozzleDiagnosticRequest request;
    if (mode == nozzle.custom_diagnostic.mode_value) {
      label = "Nozzle x2 qualification";
      request.physical_channel_id = nozzle.custom_diagnostic.physical_channel_id;
      request.repeat_count = nozzle.custom_diagnostic.repeat_count;
    }
    return nozzle_hooks.reusable ? nozzle_hooks.reusable(result, label, request)
                                 : print_reusable_nozzle_pattern(result, label, request);
  }
  return fail_and_finish(result, "The selected profile does not bind the requested nozzle-check mode.", false);
}

// ---------------------------------------------------------------------------------------------
// Protective-alarm release.

DirectPrintRunResult& DirectPrintClient::Impl::release_protective_alarm_run(DirectPrintRunResult& result) {
  // Set before the precondition check because this run, unlike the others, needs the printer to be
  // in the alarm. The release then has to be shown three ways: the reply to the reset command, a
  // newer released status, and the session's own agreement.
  protective_alarm_tolerated = true;
  if (!check_transmission_preconditions()) return finish_run(result, false, false);
  if (!socket->is_connected() || session->state() != State::PROTECTIVE_ALARM)
    return fail_and_finish(
        result, "Direct Print protective release requires the retained connection to be in a recognized protective-alarm state.",
        false);
  // The alarm and the status count come from a single snapshot, so the baseline belongs to the
  // alarm that is about to be released.
  const DirectPrintSessionSnapshot before = session->snapshot();
  if (!before.retained_alarm || !before.latest_status)
    return fail_and_finish(result, "Direct Print protective alarm has no retained status evidence.", false);
  const std::uint64_t baseline = before.status_count;
  const auto& alarms = profile->protocol.protective_alarms;
  const auto alarm = alarms.find(*before.retained_alarm);
  if (alarm == alarms.end())
    return fail_and_finish(result, "Direct Print protective alarm is not declared by the selected profile.", false);
  // Which reset command applies depends on a value in the printer's own configuration. If it is
  // absent or not an integer the run stops before sending, because a default could pick the wrong
  // command for this machine.
  const auto selector = live_setting_fields.find(alarm->second.reset_selector_setting);
  if (selector == live_setting_fields.end() || !std::holds_alternative<std::int64_t>(selector->second))
    return fail_and_finish(result,
                           "The live printer configuration does not contain the profile-declared protective-release "
                           "selector; no reset command was sent.",
                           false);
  const std::int64_t selector_value = std::get<std::int64_t>(selector->second);
  const DirectPrintAlarmResetVariant* variant = nullptr;
  // The first variant with a matching selector value wins, so a later duplicate in the profile has
  // no effect.
  for (const DirectPrintAlarmResetVariant& v : alarm->second.reset_variants)
    if (v.selector_value == selector_value) {
      variant = &v;
      break;
    }
  if (variant == nullptr)
    return fail_and_finish(result,
                           "The live printer protective-release selector has no proven PrintExp command variant; no "
                           "reset command was sent.",
                           false);
  const std::uint32_t id = next_command_id();
  if (!send_command(variant->command, id, Kind::maintenance, 0, false, 0)) return finish_run(result, false, false);
  const auto command = profile->protocol.commands.find(variant->command);
  if (command == profile->protocol.commands.end() || !command->second.reply_tuple) return finish_run(result, false, false);
  const DirectPrintSemanticTuple reply_tuple = *command->second.reply_tuple;
  std::vector<std::uint8_t> reply;
  SteadyTime deadline = watchdog_deadline(alarm->second.reply_watchdog);
  if (!await_semantic_reply(id, reply_tuple, deadline, &reply)) return finish_run(result, false, false);
  // Only variants that name a result record have the reply's contents examined; for the others the
  // matching tuple is the whole proof.
  if (variant->result_record_vid) {
    const HosonRecordsParseResult parsed = parse_hoson_records(profile->protocol, reply);
    if (!parsed.message) return fail_and_finish(result, "The protective-release reply is invalid: " + parsed.error, false);
    const HosonTuple& t = parsed.message->tuple;
    if (t.type != reply_tuple.type || t.group != reply_tuple.group || t.value != reply_tuple.value)
      return fail_and_finish(result, "The protective-release reply tuple changed unexpectedly.", false);
    const auto& records = parsed.message->records;
    const auto record = std::find_if(records.begin(), records.end(),
                                     [&](const HosonRecord& r) { return r.vid == *variant->result_record_vid; });
    // The end iterator is tested before the record is read, here and in the condition below. That
    // order must stay, since a reply without the record would otherwise be dereferenced past its
    // end.
    const std::optional<std::int64_t> value = record == records.end() ? std::nullopt : record->as_int64();
    if (record == records.end() || record->value_type != variant->result_value_type.value_or(0) || record->count != 1 ||
        !value)
      return fail_and_finish(result, "The protective-release result record does not match the recovered PrintExp contract.",
                             false);
    // Zero is a refusal only for variants that ask for a nonzero result; for the rest a
    // well-formed zero is accepted.
    if (variant->require_nonzero_result && *value == 0)
      return fail_and_finish(result, "The printer rejected the protective-release command.", false);
  }
  const std::string& released = alarm->second.released_status;
  deadline = watchdog_deadline(alarm->second.status_watchdog);
  // Only statuses newer than the baseline count, so a released status reported before the reset
  // command cannot satisfy the wait.
  if (!await_control_reply(deadline, [&] { return find_status_since(released, baseline).has_value(); }, true, false))
    return finish_run(result, false, false);
  // Looked up once more so that success rests on the status itself and not on the wait having
  // returned true.
  if (!find_status_since(released, baseline))
    return fail_and_finish(result,
                           "The protective-release command completed, but the printer did not confirm a fresh released "
                           "status.",
                           false);
  const DirectPrintSessionSnapshot after = session->snapshot();
  if (!after.latest_status)
    return fail_and_finish(result, "The released printer status disappeared before confirmation.", true);
  std::string text;
  // The session has the last word: it gets the alarm from before the command and the newest
  // status, and can still refuse, in which case it supplies the message.
  if (!session->release_protective_alarm(*before.retained_alarm, *after.latest_status, &text))
    return fail_and_finish(result, text, false);
  report_progress_with_passes("protective_alarm_released",
                              "Printer protection was released by the exact PrintExp command and a fresh Ready status. "
                              "Printing remains stopped until an explicit Print action.");
  return finish_run(result, true, false);
}

// ---------------------------------------------------------------------------------------------
// Device-side setting writes.

bool DirectPrintClient::Impl::config_read_modify_write(const std::vector<std::string>& ids) {
  // Changes the named settings inside the printer's full configuration: read it fresh, patch a
  // copy, send it, check the acknowledgement, then read everything back and compare. An empty list
  // is success without any traffic.
  if (ids.empty()) return true;
  if (!resolved_settings || !profile->protocol.config_write)
    return fail_run("Direct Print configuration RMW has no resolved settings or profile transaction.", false);
  const DirectPrintConfigWrite& contract = *profile->protocol.config_write;
  // Tested before the read, so a printer in the wrong state is turned away without any transfer.
  if (!status_predicate_holds(contract.required_status))
    return fail_run("Direct Print configuration RMW requires printer status '" + contract.required_status + "'.", false);
  std::vector<std::uint8_t> current;
  PrinterFingerprintResult fingerprint;
  // The patch is built on bytes read just now, not on the cached copy. The whole block is written
  // back, so stale bytes would undo changes made on the printer since the last read.
  if (!read_fresh_configuration(current, fingerprint, false)) return false;
  live_setting_fields = fingerprint.live_setting_values;
  live_config_read = current;
  // The id is drawn before the plan because it goes into the packet; the reply wait and the
  // acknowledgement check below look for the same one.
  const std::uint32_t id = next_command_id();
  const ConfigWritePlan plan = apply_direct_print_config_rmw(*profile, *resolved_settings, ids, current, id);
  if (!plan.error.empty() || plan.packet.empty()) return fail_run(plan.error, false);
  std::string error;
  // Identical bytes are not taken as proof on their own. The requested values are also compared
  // with the live ones, and a disagreement is an error, so a serializer that missed a setting
  // cannot pass as already applied.
  if (!plan.changed) {
    if (verify_live_settings(*profile, &*resolved_settings, fingerprint.live_setting_values, ids, error)) {
      report_progress_with_passes(
          "setting_already_applied",
          "Fresh printer configuration already contains the manually selected values; no write was sent.");
      return true;
    }
    return fail_run("Direct Print configuration serializer reported no byte change, but live values differ: " + error,
                    false);
  }
  const auto write = profile->protocol.commands.find(contract.write_command);
  if (write == profile->protocol.commands.end() || !write->second.reply_tuple)
    return fail_run("Direct Print configuration write command has no exact reply contract.", false);
  SteadyTime deadline = watchdog_deadline("outer_accept");
  // From this send onward the printer may hold the new configuration even if the step fails. A
  // failed send or missing reply therefore marks the connection for reconnecting, and the later
  // checks pass true to fail_run where the earlier ones passed false.
  if (!send_outer_frame(plan.packet, 1, Kind::maintenance, 0, false, 0, deadline)) {
    reconnect_required = true;
    return false;
  }
  std::vector<std::uint8_t> ack;
  deadline = after_ms(contract.reply_timeout_ms);
  if (!await_semantic_reply(id, *write->second.reply_tuple, deadline, &ack)) {
    reconnect_required = true;
    return false;
  }
  // The wait matched only the id and tuple; this checks the contents of the acknowledgement.
  if (!verify_config_write_ack(*profile, ack, id, &error)) return fail_run(error, true);
  std::vector<std::uint8_t> readback;
  PrinterFingerprintResult after;
  if (!read_fresh_configuration(readback, after, true)) return false;
  // Two comparisons with different reach: the first sets the readback against the complete target,
  // the second checks the requested settings by value as the client decodes them.
  const ReadbackCheck check = verify_config_readback(*profile, plan.target_xtfx, readback);
  if (!check.ok) return fail_run(check.error, true);
  if (!verify_live_settings(*profile, &*resolved_settings, after.live_setting_values, ids, error))
    return fail_run("Direct Print configuration readback did not preserve the manually selected values: " + error, true);
  // The cached values move to the new configuration only after both comparisons pass; until then
  // they describe the state read before the write.
  live_setting_fields = after.live_setting_values;
  live_config_read = std::move(readback);
  report_progress_with_passes("setting_applied", "Fresh-config RMW, exact 7/4/1 ACK, and complete XTFX readback all matched.");
  return true;
}

// Confirms a setting that was changed by its own command, by reading the whole configuration again
// and comparing the given ids. The command has already been acknowledged, so a mismatch passes
// true to fail_run, and the cached configuration is replaced only on a match.
bool DirectPrintClient::Impl::command_backed_readback(const std::vector<std::string>& ids) {
  std::vector<std::uint8_t> payload;
  PrinterFingerprintResult fingerprint;
  if (!read_fresh_configuration(payload, fingerprint, true)) return false;
  std::string error;
  if (!verify_live_settings(*profile, resolved_settings ? &*resolved_settings : nullptr, fingerprint.live_setting_values,
                            ids, error))
    return fail_run("Direct Print command ACK was received, but configuration readback failed: " + error, true);
  live_setting_fields = fingerprint.live_setting_values;
  live_config_read = std::move(payload);
  report_progress_with_passes("setting_readback", "Command-backed Direct Print setting was re-read from the printer and matched.");
  return true;
}

// Splits the requested settings into those with a command of their own and those written through
// the configuration block, then orders them by the printer statuses they need. The block is
// written first if the printer is idle, otherwise after the commands.
DirectPrintRunResult& DirectPrintClient::Impl::apply_settings_run(DirectPrintRunResult& result,
                                                                  const std::vector<std::string>& ids) {
  if (!check_transmission_preconditions()) return finish_run(result, false, false);
  if (!resolved_settings) return fail_and_finish(result, "Direct Print settings were not resolved.", false);
  const DirectPrintSettingApplyPlan plan = plan_setting_apply(*profile, *resolved_settings, ids);
  if (!plan.command_steps) return fail_and_finish(result, plan.error, false);
  const std::vector<DirectPrintCommandSettingStep>& steps = *plan.command_steps;
  if (steps.empty() && plan.rmw_setting_ids.empty()) {
    report_progress("settings_complete", "No device-side setting change is required.");
    return finish_run(result, true, false);
  }
  // Checked before any command goes out, so a run cannot apply half its settings and only then
  // find that the rest have no way to be written.
  if (!plan.rmw_setting_ids.empty() && !profile->protocol.config_write)
    return fail_and_finish(result, "Direct Print configuration settings have no profile transaction.", false);
  // A step that ends in idle starts from some other status, so that status must be allowed when
  // the settings are resolved; otherwise the step could never begin.
  std::vector<std::string> allowed;
  for (const DirectPrintCommandSettingStep& step : steps)
    if (step.terminal_status && *step.terminal_status == "idle") append_unique(allowed, step.required_status);
  if (!resolve_settings_for_run(allowed)) return finish_run(result, false, false);
  bool rmw_done = plan.rmw_setting_ids.empty();
  // Done now, while the printer is idle, because a command step below may take it out of idle.
  if (!rmw_done && status_predicate_holds("idle")) {
    if (!config_read_modify_write(plan.rmw_setting_ids)) return finish_run(result, false, false);
    rmw_done = true;
  }

  std::vector<bool> pending(steps.size(), true);
  auto any_pending = [&] { return std::find(pending.begin(), pending.end(), true) != pending.end(); };
  // Goes over the steps repeatedly, since one may bring about the status another needs. Say A
  // requires status S, and B requires idle and ends in S: the first pass skips A and runs B, the
  // second runs A. Every pass must finish at least one step or the run fails, so the loop ends.
  while (any_pending()) {
    bool progressed = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (!pending[i]) continue;
      const DirectPrintCommandSettingStep& step = steps[i];
      const std::string& id = step.setting_id;
      // The wanted end state already holds, so the step is finished without a command. This comes
      // before the required-status test, which such a printer may well not meet.
      if (step.terminal_status && status_predicate_holds(*step.terminal_status)) {
        report_progress_with_passes("setting_already_applied",
                                    "Direct Print setting '" + id + "' already matches the live printer state.");
        pending[i] = false;
        progressed = true;
        continue;
      }
      if (!status_predicate_holds(step.required_status)) continue;
      // A step that would leave idle is put off while the configuration write or another pending
      // step still needs idle. If A leaves idle and B needs idle but stays there, A is passed
      // over, B runs, and A follows in the next pass.
      if (status_predicate_holds("idle") && step.terminal_status && *step.terminal_status != "idle") {
        bool other_needs_idle = false;
        for (std::size_t j = 0; j < steps.size(); ++j)
          if (j != i && pending[j] && steps[j].required_status == "idle") other_needs_idle = true;
        if (!rmw_done || other_needs_idle) continue;
      }
      const DirectPrintSetting& setting = profile->settings.at(id);
      const bool live_bound = setting.metadata.texts.contains("live_xpv_name");
      // Without a terminal status, no status report can show that the setting is already in place,
      // so the live configuration is read and compared instead. A value that cannot be compared
      // stops the run; it is not treated as a difference to be overwritten.
      if (!step.terminal_status && live_bound) {
        std::vector<std::uint8_t> payload;
        PrinterFingerprintResult fingerprint;
        if (!read_fresh_configuration(payload, fingerprint, false)) return finish_run(result, false, false);
        std::string error;
        const DirectPrintLiveComparison comparison =
            compare_live_setting(*profile, &*resolved_settings, fingerprint.live_setting_values, id, error);
        if (!comparison.comparable)
          return fail_and_finish(result, "Fresh Direct Print setting readback failed: " + error, false);
        live_setting_fields = fingerprint.live_setting_values;
        live_config_read = std::move(payload);
        if (comparison.matches) {
          report_progress_with_passes("setting_already_applied", "Fresh printer configuration already contains Direct Print setting '" +
                                                                     id + "'; no command was sent.");
          pending[i] = false;
          progressed = true;
          continue;
        }
      }
      std::uint64_t baseline = session->snapshot().status_count;
      const std::uint32_t command_id = next_command_id();
      if (!send_command(step.command, command_id, Kind::maintenance, 0, false, 0)) return finish_run(result, false, false);
      SteadyTime deadline = after_ms(step.reply_timeout_ms);
      if (!await_semantic_reply(command_id, *profile->protocol.commands.at(step.command).reply_tuple, deadline))
        return finish_run(result, false, false);
      // The reply shows only that the command was accepted. The proofs follow in order: the
      // terminal status, then the configuration readback, then the completion status, each only
      // where the step or setting declares it.
      if (step.terminal_status) {
        deadline = watchdog_deadline("status_transition");
        if (!await_status_predicate(*step.terminal_status, baseline, deadline)) return finish_run(result, false, false);
      }
      if (live_bound && !command_backed_readback({id})) return finish_run(result, false, false);
      if (step.completion_status && step.completion_watchdog) {
        // Counted anew after the readback, so a completion status reported earlier in the
        // transition does not count and the wait asks for a later one.
        baseline = session->snapshot().status_count;
        report_progress_with_passes("setting_completion_wait", "Waiting for a fresh '" + *step.completion_status +
                                                                   "' status after the printer-side setting transition.");
        deadline = watchdog_deadline(*step.completion_watchdog);
        if (!await_status_predicate(*step.completion_status, baseline, deadline)) return finish_run(result, false, false);
      }
      report_progress_with_passes("setting_applied", "Direct Print setting '" + id + "' was accepted by the printer.");
      pending[i] = false;
      progressed = true;
    }
    // A pass without progress means that no remaining step can run in the present status and none
    // will change it. All of them are listed with the status they need, so the message shows the
    // whole conflict.
    if (!progressed) {
      std::string text = "Device-side Direct Print settings cannot be applied from the current printer state:";
      for (std::size_t i = 0; i < steps.size(); ++i)
        if (pending[i]) text += " " + steps[i].setting_id + " requires " + steps[i].required_status + ";";
      return fail_and_finish(result, text, false);
    }
  }
  // Reached with the write still open when the printer was not idle at the start.
  // config_read_modify_write checks the required status itself, so it refuses if the steps did not
  // bring the printer there.
  if (!rmw_done && !config_read_modify_write(plan.rmw_setting_ids)) return finish_run(result, false, false);
  // If a step applied the very setting that was suspended and its end state holds, the new value
  // stands and there is nothing to restore. In any other case the earlier setting is put back, and
  // failing to do so fails the run.
  if (suspended_setting_id) {
    const auto step = std::find_if(steps.begin(), steps.end(), [&](const DirectPrintCommandSettingStep& s) {
      return s.setting_id == *suspended_setting_id;
    });
    if (step != steps.end() && step->terminal_status && status_predicate_holds(*step->terminal_status))
      suspended_setting_id.reset();
    else if (!restore_idle_suspended_setting())
      return finish_run(result, false, false);
  }
  report_progress_with_passes("settings_complete", "All requested device-side Direct Print settings were proven.");
  return finish_run(result, true, false);
}

// ---------------------------------------------------------------------------------------------
// The client's entries.

DirectPrintRunResult DirectPrintClient::run_operation(const std::string& name, std::shared_ptr<DirectPrintRunControl> control,
                                                      DirectPrintProgressCallback callback) {
  DirectPrintRunResult result;
  // begin_run must come first: the run polls the control and reports through the callback it is
  // given here. The run method fills the local result by reference, so its return value can be
  // ignored.
  impl_->begin_run(std::move(control), std::move(callback));
  impl_->run_named_operation(result, name);
  return result;
}

// The settings must have been resolved before this call, or the run ends in failure. The order of
// the ids does not fix the order of application, which follows the printer statuses each setting
// needs.
DirectPrintRunResult DirectPrintClient::apply_settings(const std::vector<std::string>& setting_ids,
                                                       std::shared_ptr<DirectPrintRunControl> control,
                                                       DirectPrintProgressCallback callback) {
  DirectPrintRunResult result;
  impl_->begin_run(std::move(control), std::move(callback));
  impl_->apply_settings_run(result, setting_ids);
  return result;
}

// Takes no alarm argument, since it acts on the alarm the session has retained. It fails without
// sending a reset when the connection is closed or the session is not in the protective-alarm
// state.
DirectPrintRunResult DirectPrintClient::release_protective_alarm(std::shared_ptr<DirectPrintRunControl> control,
                                                                 DirectPrintProgressCallback callback) {
  DirectPrintRunResult result;
  impl_->begin_run(std::move(control), std::move(callback));
  impl_->release_protective_alarm_run(result);
  return result;
}

}  // namespace ryn::direct_print
