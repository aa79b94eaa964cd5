// The nozzle-check runs on the retained connection: the printer's own native pattern rebuilt from
// the live nozzle graph, and the system's reusable diagnostic printed with zero media feed. Both
// are fail-closed: every check runs before the first frame of the check is sent.

#include <limits>

#include "directprint/client/client_impl.h"
#include "directprint/config/native_nozzle_check.h"
#include "directprint/config/nozzle_recipes.h"
#include "directprint/config/reusable_nozzle_diagnostic.h"

namespace ryn::direct_print {

namespace {

using State = DirectPrintSessionState;
using Kind = DirectPrintFrameKind;

SteadyTime after_ms(std::uint64_t ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

}  // namespace

// A profile without a nozzle flow falls back to the preamble of an ordinary print job, so the
// check is prepared in either case.
bool DirectPrintClient::Impl::run_nozzle_preamble() {
  const DirectPrintProtocol& protocol = active_profile().protocol;
  if (protocol.nozzle_flow) return run_control_sequence(protocol.nozzle_flow->preamble, "nozzle_before", "PrintExp Check preamble");
  return run_control_sequence(protocol.job_flow.preamble, "print_before", "PrintExp Print_Before");
}

// Unlike the preamble, this has no fallback: without a nozzle flow nothing is sent and the step
// counts as done.
bool DirectPrintClient::Impl::run_nozzle_postamble() {
  const DirectPrintProtocol& protocol = active_profile().protocol;
  if (!protocol.nozzle_flow) return true;
  // Armed before the sequence goes out, so a completion reported while the postamble is still
  // running finds the session expecting it. The same flag was given to begin_job, and the two have
  // to agree.
  if (protocol.nozzle_flow->completion_after_postamble) {
    std::string text;
    if (!session->arm_postamble_completion(&text)) return fail_run(text, false);
  }
  return run_control_sequence(protocol.nozzle_flow->postamble, "nozzle_after", "PrintExp Check postamble");
}

// Both print methods call this first, before any frame of theirs is sent. The hooks capture this,
// so they must not outlive the client implementation.
void DirectPrintClient::Impl::install_job_frame_hooks() {
  hooks.service_run_control = [this] { return service_run_control(); };
  hooks.await_job_acceptance = [this](const std::vector<std::uint8_t>& frame, std::uint32_t sequence, DirectPrintFrameKind kind,
                                      std::uint64_t job_generation, std::uint32_t pass_index, const std::string& failure,
                                      std::uint32_t frame_recovery) {
    return await_job_acceptance(frame, sequence, kind, job_generation, pass_index, failure, frame_recovery);
  };
}

// Opens the job in the session and hands back the two values that mark its frames: job_id goes
// into the JobStart payload, generation accompanies the sends. pass_count must equal the number of
// passes sent later.
bool DirectPrintClient::Impl::begin_nozzle_job(std::uint32_t pass_count, std::uint32_t& job_id, std::uint64_t& generation) {
  const std::optional<DirectPrintNozzleFlow>& flow = active_profile().protocol.nozzle_flow;
  std::string text;
  job_id = next_command_id();
  // The last argument is false for a profile without a nozzle flow; the test of flow guards the
  // access to its field.
  if (!session->begin_job(job_id, pass_count, &text, flow && flow->completion_after_postamble)) return fail_run(text, false);
  note_job_begun();
  // Read after begin_job, so it is the generation of the job just opened and not of the one
  // before.
  generation = session->snapshot().job_generation;
  return true;
}

bool DirectPrintClient::Impl::await_nozzle_print_start() {
  const DirectPrintJobFlow& flow = active_profile().protocol.job_flow;
  // Zero in the profile means that no limit is set: 8000 waits 8 seconds, 0 takes the general
  // status_transition watchdog. The value used is also the one quoted in the failure text.
  const std::uint32_t start_ms = flow.start_status_timeout_ms ? flow.start_status_timeout_ms : watchdog_ms("status_transition");
  SteadyTime deadline = after_ms(start_ms);
  if (!await_session_state(State::PRINTING, deadline, true,
                           "The printer accepted the nozzle check's JobStart but did not report that printing started "
                           "within " + std::to_string(start_ms) + " ms."))
    return false;
  // The configured pause between the reported start and the first raster; it is waited in slices
  // rather than in one sleep.
  return wait_ms_in_poll_slices(flow.start_post_status_delay_ms);
}

// Waits for the session to return to READY, which is what turns a fully sent check into a
// successful one. A zero timeout in the profile selects the drain watchdog.
DirectPrintRunResult& DirectPrintClient::Impl::await_nozzle_drain(DirectPrintRunResult& result, const std::string& drained_text) {
  const DirectPrintJobFlow& flow = active_profile().protocol.job_flow;
  SteadyTime deadline = after_ms(flow.completion_status_timeout_ms ? flow.completion_status_timeout_ms : watchdog_ms("drain"));
  for (;;) {
    // Tested before operator requests, so a check that has already drained ends as complete even
    // if a stop arrives at the same moment.
    if (session->state() == State::READY) {
      report_progress_with_passes("drained", drained_text);
      // Success hangs on the suspended setting being restored: if that fails, the run is reported
      // as failed although the pattern was printed.
      return finish_run(result, restore_idle_suspended_setting(), false);
    }
    if (!service_run_control()) return finish_run(result, false, false);
    // The wait also ends on an interruption, which the service_run_control call of the next pass
    // then handles.
    if (!await_control_reply(
            deadline, [this] { return session->state() == State::READY || check_interruption(); }, true, true))
      return finish_run(result, false, false);
  }
}

// Goes from live settings to a finished raster in memory and only then to the printer: preamble,
// JobStart, start status, a raster and PassInfo per pass, PassEnd, postamble, drain. Where a
// called step reports false the run ends through finish_run; where an error text is at hand here,
// through fail_and_finish.
DirectPrintRunResult& DirectPrintClient::Impl::print_native_nozzle_pattern(DirectPrintRunResult& result) {
  install_job_frame_hooks();
  if (!resolve_settings_for_run({})) return finish_run(result, false, false);
  if (!effective_profile || !native_nozzle_supported)
    return fail_and_finish(result,
                           "The selected PrintExp/board wire dialect has no proven native nozzle-check serializer. Use the "
                           "reusable QELVO nozzle check; no native JobStart was sent.",
                           false);
  // Two separate rules of the profile apply, the general one for prints and one for the native
  // check. If the first fails, the second is not evaluated.
  if (!require_live_setting_match("require_live_match_before_print") ||
      !require_live_setting_match("require_live_match_for_native_nozzle"))
    return finish_run(result, false, false);
  if (!resolved_settings) return fail_and_finish(result, "Native nozzle settings were not resolved from the live configuration.", false);
  const std::string timestamp = native_nozzle_timestamp();
  if (timestamp.empty()) return fail_and_finish(result, "Native nozzle header timestamp could not be generated.", false);
  const ConfigResult<LivePrintExpGraph> graph = resolve_live_print_graph(live_config_read);
  if (!graph.ok())
    return fail_and_finish(result, "Native nozzle motion cannot be derived from the live PrintExp configuration: " + graph.error, false);
  std::string error;
  // Yields the complete set of pass rasters in memory; sending starts further down, so a rendering
  // error costs no ink or motion.
  const std::optional<NativeNozzleRaster> rendered =
      print_native_nozzle_check(*profile, *resolved_settings, *graph.value, live_config_read, timestamp, error);
  if (!rendered) return fail_and_finish(result, error, false);
  const NativeNozzleRaster raster = *rendered;
  // The session and the frames count passes in 32 bits, so this bound keeps the cast below from
  // cutting the number. An empty set is refused because a job without passes has nothing to
  // complete.
  if (raster.pass_rasters.empty() || raster.pass_rasters.size() > std::numeric_limits<std::uint32_t>::max())
    return fail_and_finish(result, "Native nozzle renderer produced no complete pass sequence.", false);
  const std::uint32_t passes = static_cast<std::uint32_t>(raster.pass_rasters.size());
  // Set before the first progress report that includes pass numbers.
  passes_total = passes;
  report_progress("diagnostic_validated", "Live BSFX graph '" + raster.graph_title + "' rendered to " + std::to_string(passes) +
                                              " exact type-2 raster passes.");
  report_progress("ready", "Live fingerprint, current settings, and native BSFX nozzle graph matched; printer is fully idle.");
  if (!run_nozzle_preamble()) return finish_run(result, false, false);

  std::uint32_t job_id = 0;
  std::uint64_t generation = 0;
  if (!begin_nozzle_job(passes, job_id, generation)) return finish_run(result, false, false);
  // Built after begin_nozzle_job because the payload has to carry the id under which the session
  // opened the job.
  std::vector<std::uint8_t> job_start = build_native_nozzle_job_start(active_profile(), raster, job_id, make_job_uuid(), error);
  if (job_start.empty()) return fail_and_finish(result, error, false);
  SteadyTime deadline = watchdog_deadline("outer_accept");
  // Noted ahead of the send, with the same job_id the payload was built with.
  note_control_frame(active_profile().nozzle_check.commands.job_start, active_profile().nozzle_check.commands.job_start,
                     job_id);
  if (!send_outer_frame(std::move(job_start), 1, Kind::job_start, generation, true, 0, deadline))
    return finish_run(result, false, false);
  report_progress_with_passes("waiting_board_start", "Nozzle JobStart accepted; waiting for the configured print-start boundary.");
  // No raster goes out before this boundary: an accepted JobStart does not yet mean that the
  // printer has started printing.
  if (!await_nozzle_print_start()) return finish_run(result, false, false);

  // The raster precedes its PassInfo, and both carry the same index i and generation. The raster
  // is sent as type 2, the PassInfo as type 1.
  for (std::uint32_t i = 0; i < passes; ++i) {
    if (!service_run_control()) return finish_run(result, false, false);
    observe_process_interlock("native_nozzle_check");
    // A copy, because the send consumes its vector while raster stays whole. The size is compared
    // with the payload_bytes of the same raster set, so a pass of another length is not sent.
    std::vector<std::uint8_t> pass = raster.pass_rasters[i];
    if (pass.size() != raster.payload_bytes) return fail_and_finish(result, "Native nozzle raster changed after validation.", false);
    // Taken anew for each frame, so a slow raster does not shorten the time its PassInfo has for
    // acceptance.
    deadline = watchdog_deadline("outer_accept");
    if (!send_outer_frame(std::move(pass), 2, Kind::raster, generation, true, i, deadline)) return finish_run(result, false, false);
    std::vector<std::uint8_t> info = build_native_nozzle_pass_info(active_profile(), raster, i, next_command_id(), error);
    if (info.empty()) return fail_and_finish(result, error, false);
    deadline = watchdog_deadline("outer_accept");
    if (!send_outer_frame(std::move(info), 1, Kind::pass_info, generation, true, i, deadline))
      return finish_run(result, false, false);
    report_progress_with_passes("printing", "Native nozzle type-2 raster and PassInfo were accepted by the printer board.");
  }
  // Once more after the loop, so that a request made during the last pass is handled before
  // PassEnd closes the sequence.
  if (!service_run_control()) return finish_run(result, false, false);
  if (!wait_ms_in_poll_slices(active_profile().protocol.job_flow.pass_end_pre_delay_ms)) return finish_run(result, false, false);
  std::vector<std::uint8_t> pass_end = build_native_nozzle_pass_end(active_profile(), next_command_id(), error);
  if (pass_end.empty()) return fail_and_finish(result, error, false);
  deadline = watchdog_deadline("outer_accept");
  // The index is one past the last pass: with 3 passes the rasters use 0 to 2 and PassEnd uses 3.
  if (!send_outer_frame(std::move(pass_end), 1, Kind::pass_end, generation, true, passes, deadline))
    return finish_run(result, false, false);
  if (!run_nozzle_postamble()) return finish_run(result, false, false);
  // At this point the data has been handed over, not necessarily printed; the outcome is decided
  // by the drain wait that follows.
  report_progress_with_passes("tx_complete", "Nozzle recipe accepted; waiting for exact completion and fresh drained idle.");
  return await_nozzle_drain(result, "Nozzle check complete; printer is fully idle.");
}

// Follows the same frame order as the native check, but takes its pattern from the request and
// repeats it without moving the media. resolved_settings must already be set on entry; the
// settings are then resolved again for this run.
DirectPrintRunResult& DirectPrintClient::Impl::print_reusable_nozzle_pattern(DirectPrintRunResult& result, const std::string& label,
                                                                             const ReusableNozzleDiagnosticRequest& request) {
  install_job_frame_hooks();
  if (!resolved_settings) return fail_and_finish(result, "Reusable nozzle diagnostic settings were not resolved.", false);
  if (!resolve_settings_for_run({})) return finish_run(result, false, false);
  // Only the general print rule applies here; the additional rule for the native pattern is not
  // asked for.
  if (!require_live_setting_match("require_live_match_before_print")) return finish_run(result, false, false);
  const ConfigResult<LivePrintExpGraph> graph = resolve_live_print_graph(live_config_read);
  if (!graph.ok())
    return fail_and_finish(result, "Reusable nozzle diagnostic cannot derive live PrintExp motion geometry: " + graph.error, false);
  // Checks the request against the live settings and motion geometry. A refusal ends the run
  // before the preamble, so the printer has not been touched by this check.
  const ReusableNozzleDiagnosticResult built =
      build_reusable_nozzle_diagnostic(active_profile(), *resolved_settings, *graph.value, request);
  if (!built.diagnostic) return fail_and_finish(result, built.error, false);
  // Refers into built, which therefore has to stay alive until the last repeat has been sent.
  const ReusableNozzleDiagnostic& d = *built.diagnostic;
  // Each repeat is one pass for the session: a repeat_count of 3 opens a job of 3 passes, sends
  // indices 0 to 2 and ends with PassEnd at index 3.
  const std::uint32_t repeats = static_cast<std::uint32_t>(d.repeat_count);
  passes_total = repeats;
  report_progress("diagnostic_validated", label + " template " + d.template_sha256 + " validated for " +
                                              std::to_string(d.channels.size()) + " physical channel(s), " +
                                              std::to_string(repeats) + " exact zero-feed pass(es).");
  report_progress("ready",
                  "Live fingerprint, head/channel X registration, channel enables, waveform identity, and nozzle safety masks "
                  "matched; printer is fully idle.");
  if (!run_nozzle_preamble()) return finish_run(result, false, false);

  std::uint32_t job_id = 0;
  std::uint64_t generation = 0;
  // finish_run suffices on failure, as begin_nozzle_job has already passed the session's error
  // text to fail_run.
  if (!begin_nozzle_job(repeats, job_id, generation)) return finish_run(result, false, false);
  std::string error;
  std::vector<std::uint8_t> job_start = build_reusable_nozzle_job_start(active_profile(), d, job_id, make_job_uuid(), error);
  if (job_start.empty()) return fail_and_finish(result, error, false);
  SteadyTime deadline = watchdog_deadline("outer_accept");
  note_control_frame(active_profile().nozzle_check.commands.job_start, active_profile().nozzle_check.commands.job_start,
                     job_id);
  if (!send_outer_frame(std::move(job_start), 1, Kind::job_start, generation, true, 0, deadline))
    return finish_run(result, false, false);
  report_progress_with_passes("waiting_board_start", label + " JobStart accepted; waiting for the configured print-start boundary.");
  if (!await_nozzle_print_start()) return finish_run(result, false, false);

  for (std::uint32_t i = 0; i < repeats; ++i) {
    if (!service_run_control()) return finish_run(result, false, false);
    observe_process_interlock("reusable_nozzle_check");
    // Produced per repeat instead of up front as in the native check, so an error can still arise
    // in the middle of the job. An empty vector signals it, with the reason in error.
    std::vector<std::uint8_t> raster = reusable_repeat_raster(d, static_cast<std::int32_t>(i), error);
    if (raster.empty()) return fail_and_finish(result, error, false);
    deadline = watchdog_deadline("outer_accept");
    if (!send_outer_frame(std::move(raster), 2, Kind::raster, generation, true, i, deadline))
      return finish_run(result, false, false);
    // Each PassInfo gets a command id of its own; the job id belongs to JobStart alone.
    std::vector<std::uint8_t> info =
        build_reusable_nozzle_pass_info(active_profile(), d, static_cast<std::int32_t>(i), next_command_id(), error);
    if (info.empty()) return fail_and_finish(result, error, false);
    deadline = watchdog_deadline("outer_accept");
    if (!send_outer_frame(std::move(info), 1, Kind::pass_info, generation, true, i, deadline))
      return finish_run(result, false, false);
    report_progress_with_passes("printing", label + " raster and zero-step PassInfo were accepted by the board.");
  }
  // Same order as in the native check: pending requests first, then the configured delay, then
  // PassEnd.
  if (!service_run_control()) return finish_run(result, false, false);
  if (!wait_ms_in_poll_slices(active_profile().protocol.job_flow.pass_end_pre_delay_ms)) return finish_run(result, false, false);
  std::vector<std::uint8_t> pass_end = build_reusable_nozzle_pass_end(active_profile(), next_command_id(), error);
  if (pass_end.empty()) return fail_and_finish(result, error, false);
  deadline = watchdog_deadline("outer_accept");
  if (!send_outer_frame(std::move(pass_end), 1, Kind::pass_end, generation, true, repeats, deadline))
    return finish_run(result, false, false);
  // Must follow the accepted PassEnd and precede the drain wait, since the completion the session
  // waits for may be tied to this sequence.
  if (!run_nozzle_postamble()) return finish_run(result, false, false);
  report_progress_with_passes("tx_complete",
                              label + " accepted; waiting for exact completion and fresh drained idle without media feed.");
  return await_nozzle_drain(result, label + " completed with zero planned media motion and drained to idle.");
}

}  // namespace ryn::direct_print
