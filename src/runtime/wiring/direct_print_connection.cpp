// The Direct Print profile, the client of the retained connection, Connect, closing the
// connection, the process interlock and the close guard.

#include <exception>
#include <optional>

#include "core/build_identity.h"
#include "directprint/profile/profile_loader.h"
#include "directprint/protocol/tcp_output_endpoint.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/wiring/direct_print_state.h"

namespace ryn::gui::runtime {

namespace dp = ryn::direct_print;

namespace {

// The stored Direct Print port; 0 (the profile's suggestion) for anything outside 1..65535.
std::uint16_t stored_port(const RipSettings& settings) {
  const std::int32_t port = settings.output_direct_port;
  // The range is tested before the cast, because narrowing would turn 70000 into 4464, a port that
  // looks valid.
  return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

// The printer's endpoint: the stored host and port, each falling back to the profile's suggestion
// when empty or 0.
ryn::DirectPrintEndpoint connection_endpoint(const RipSettings& settings, const dp::DirectPrintProfile& profile) {
  ryn::DirectPrintEndpoint endpoint;
  endpoint.host = settings.output_direct_host.empty() ? profile.endpoint_suggestion.host : settings.output_direct_host;
  endpoint.port = stored_port(settings) != 0 ? stored_port(settings) : profile.endpoint_suggestion.port;
  // Unlike host and port, the local bind address has no fallback in the profile; an empty setting
  // is passed on empty.
  endpoint.local_bind_address = settings.output_direct_local_bind_address;
  return endpoint;
}

}  // namespace

// Maps the operation name to one client call and returns that call's result. It works from the
// call record alone and reads no service state, so it can run on the task's thread. The connection
// context is used by "connect" only.
direct_print::DirectPrintRunResult run_direct_print_client_call(const DirectPrintTaskCall& call) {
  if (call.operation == "connect") return call.client->connect(call.control, call.progress, call.context);
  if (call.operation == "print") {
    // Without an enabled region the optional stays empty, which print receives as no region
    // instead of one with fractions of 0.
    std::optional<dp::DirectPrintRegion> region;
    if (call.region_enabled) region = dp::DirectPrintRegion{call.region_top_fraction, call.region_bottom_fraction};
    return call.client->print(call.output_path, call.control, call.progress, region);
  }
  if (call.operation == "feed")
    return call.client->feed(call.feed_distance_m, call.feed_speed_m_per_hour, call.control, call.progress);
  if (call.operation == "operation") return call.client->run_operation(call.operation_name, call.control, call.progress);
  if (call.operation == "settings") return call.client->apply_settings(call.setting_ids, call.control, call.progress);
  if (call.operation == "protective_alarm_release")
    return call.client->release_protective_alarm(call.control, call.progress);
  // This client has no entry for the operation: nothing is sent, so the connection stays as it was.
  dp::DirectPrintRunResult refused;
  refused.message = "Direct Print cannot run '" + call.operation + "' in this version.";
  refused.failure_stage = "protocol";
  // The result reports READY for a client that still is, so that a refused operation does not read
  // as a lost connection.
  if (call.client->is_ready()) refused.session_status.state = dp::DirectPrintSessionState::READY;
  return refused;
}

// Creates the state on first use, so callers can take the reference without a null test. Code that
// must not create it has to test service.direct_print itself, as the close at exit does.
RuntimeDirectPrintState& direct_print_state(ProductQtRuntimeService& service) {
  if (!service.direct_print) service.direct_print = std::make_shared<RuntimeDirectPrintState>();
  return *service.direct_print;
}

// Looks the selected profile id up among the installed ones and leaves either a profile or an
// error text, not both. An existing client is not touched.
void reload_direct_print_profile(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  dps.profile.reset();
  dps.profile_error.clear();
  std::vector<std::string> errors;
  std::vector<dp::DirectPrintProfile> profiles;
  try {
    profiles = dp::enumerate_direct_print_profiles(dp::direct_print_profile_folder(), &errors);
  } catch (const std::exception& e) {
    // A failed enumeration becomes one more load error; the search below then finds nothing and
    // reports the profile as not installed.
    errors.emplace_back(e.what());
  }
  const std::string& selected = service.rip_settings.output_direct_profile_id;
  for (dp::DirectPrintProfile& profile : profiles) {
    // The first profile with the selected id decides. One that cannot transmit ends the search
    // too, so a later duplicate of the id is not tried.
    if (profile.profile_id != selected) continue;
    if (profile.support.transmission_enabled) {
      dps.profile = std::make_shared<const dp::DirectPrintProfile>(std::move(profile));
    } else {
      dps.profile_error = "The selected Direct Print profile is evidence-only and cannot transmit.";
    }
    return;
  }
  dps.profile_error = selected.empty() ? std::string("No Direct Print profile is selected.")
                                       : "The selected Direct Print profile is not installed: " + selected;
  // Reached only when no profile matched: load errors of other profiles are not mentioned once the
  // selected one is found. Just the first error is added.
  if (!errors.empty()) dps.profile_error += " Profile load error: " + errors.front();
}

// Makes sure a client exists and holds the current options; it does not connect. Needs a loaded
// profile and otherwise hands back the reason recorded by reload_direct_print_profile.
bool ensure_direct_print_client(ProductQtRuntimeService& service, std::string& error) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  error.clear();
  if (!dps.profile) {
    error = dps.profile_error.empty() ? std::string("The selected Direct Print profile is unavailable.")
                                      : dps.profile_error;
    return false;
  }
  const RipSettings& settings = service.rip_settings;
  // The endpoint is fixed when the client is built. A client already held keeps its host and port,
  // and a changed address reaches a new client once forget_connection has dropped the old one.
  if (!dps.client) {
    dps.client = std::make_shared<dp::DirectPrintClient>(dps.profile, connection_endpoint(settings, *dps.profile),
                                                         settings.output_direct_options,
                                                         std::filesystem::path());
  }
  std::string validation;
  // Runs for a newly built client as well, so both cases pass the same validation. When the
  // options are rejected, the client stays held and the validation text becomes the error.
  if (!dps.client->replace_settings(settings.output_direct_options, &validation)) {
    error = validation;
    return false;
  }
  return true;
}

bool ensure_direct_print_client_or_stop(ProductQtRuntimeService& service) {
  std::string error;
  if (ensure_direct_print_client(service, error)) return true;
  service.direct_print_error_stop = true;
  service.direct_print_status_text = error;
  return false;
}

// Loads the profile if none is held, then asks for the interlock. On false the reason is already
// in the status text, so callers just return.
bool direct_print_profile_and_interlock_clear(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (!dps.profile) reload_direct_print_profile(service);
  if (!dps.profile) {
    service.direct_print_status_text = dps.profile_error;
    return false;
  }
  const std::string blocked = direct_print_interlock_block_text(service);
  if (!blocked.empty()) {
    service.direct_print_status_text = blocked;
    return false;
  }
  return true;
}

bool direct_print_operation_active(ProductQtRuntimeService& service) {
  // A future stays valid until its result is fetched, so a task that has finished but was not
  // collected still counts as active.
  return direct_print_state(service).task.valid();
}

// An empty text means nothing blocks, which is why direct_print_profile_and_interlock_clear loads
// the profile before asking.
std::string direct_print_interlock_block_text(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (!dps.profile) return dps.profile_error;
  // With the service's own connection Ready, the process check is skipped and nothing blocks.
  if (dps.client && service.direct_print_ready) return {};
  return direct_print_process_interlock_text(dp::check_process_interlock(*dps.profile, true));
}

// True only for a completed check without error that found running processes. False therefore
// means no proven conflict, not a proven absence of one.
bool direct_print_interlock_active(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (!dps.profile || (dps.client && service.direct_print_ready)) return false;
  const dp::ProcessInterlockCheck check = dp::check_process_interlock(*dps.profile, true);
  return check.completed && check.error.empty() && !check.running_images.empty();
}

void start_direct_print_connection(ProductQtRuntimeService& service, std::uint64_t /*native_window*/) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  // The run status is applied before the activity test, since a finished task still counts as
  // active until its result is taken.
  apply_direct_print_run_status(service);
  if (direct_print_operation_active(service)) return;
  if (!is_hoson_direct_output(service.rip_settings)) {
    service.direct_print_status_text = "Direct Print connection is available only in Direct Print output mode.";
    return;
  }
  if (!direct_print_profile_and_interlock_clear(service)) return;
  // Comes before the Ready test, so changed options reach a client that is already connected, and
  // rejected ones are reported for it too.
  if (!ensure_direct_print_client_or_stop(service)) return;
  if (service.direct_print_ready) {
    service.direct_print_status_text = "Direct Print is already connected and Ready.";
    return;
  }
  service.direct_print_queue_run_active = false;
  service.direct_print_resume_order = 0;
  dps.initial_backup_path.clear();
  // New control and progress objects for this run, so a cancel request or progress left from an
  // earlier operation cannot show up in it.
  dps.run_control = std::make_shared<dp::DirectPrintRunControl>();
  dps.progress_state = std::make_shared<RuntimeDirectPrintProgressState>();
  service.direct_print_running_operation = "connect";
  dps.not_connected_reason.clear();

  DirectPrintTaskCall call;
  call.operation = "connect";
  // The call shares ownership of the client, so the object lives until the task is done with it,
  // even if the state lets go of it.
  call.client = dps.client;
  call.control = dps.run_control;
  call.progress = make_direct_print_progress_callback(dps.progress_state);
  const RipSettings& settings = service.rip_settings;
  const BuildIdentity identity = build_identity();
  // The backup identity names the printer the client connects to: with the stored host or port
  // empty, the profile's suggestion (an identity without host or port is refused by the backup).
  const ryn::DirectPrintEndpoint endpoint = connection_endpoint(settings, *dps.profile);
  call.context = {direct_print_config_backup_root(),
                  dps.profile->profile_id,
                  endpoint.host,
                  endpoint.port,
                  settings.output_direct_local_bind_address,
                  identity.version,
                  identity.build_id};
  // The task gets its own copy of the runner and the moved call, and touches neither service nor
  // state; its result returns through the future. Assigning over a future whose task is still
  // running would block this thread, which the activity test above rules out.
  dps.task = std::async(std::launch::async, [runner = dps.task_runner, call = std::move(call)] {
    dp::DirectPrintRunResult result = runner(call);
    (void)schedule_main_window_refresh(1);
    return result;
  });
  service.direct_print_status_text = "Connecting and running the exact PrintExp startup cycle to Ready.";
  service.runtime_state.append_log_line("[INFO] Direct Print manual connection started.");
  ++service.runtime_state.revision;
}

namespace {

// Resets the connection's flags, queue position, client and alarm but keeps the loaded profile. It
// does not disconnect; close_retained_direct_print_connection does that first for a Ready client.
void forget_connection(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  service.direct_print_ready = false;
  service.direct_print_queue_run_active = false;
  service.direct_print_resume_order = 0;
  dps.client.reset();
  dps.initial_backup_path.clear();
  dps.protective_alarm = {};
}

}  // namespace

bool close_retained_direct_print_connection(ProductQtRuntimeService& service, std::string& error) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  error.clear();
  // A running task uses this same client from its own thread, so it must not be disconnected or
  // dropped now.
  if (direct_print_operation_active(service)) {
    error = "The retained Direct Print connection cannot change while a printer operation is active.";
    return false;
  }
  // A client that is not Ready is dropped below without a disconnect call.
  if (dps.client && dps.client->is_ready()) {
    const dp::DirectPrintRunResult closed = dps.client->disconnect();
    if (!closed.success) {
      error = closed.message.empty()
                  ? std::string("The retained Direct Print connection did not close from a proven READY state.")
                  : closed.message;
      // Returns before forget_connection, so after a failed close the client and its flags stay
      // and the close can be tried again.
      return false;
    }
    service.runtime_state.append_log_line("[INFO] Direct Print connection closed at a proven READY boundary. Trace: " +
                                          closed.trace_directory);
  }
  // Also reached without a client; the flags are then simply reset and the call succeeds.
  forget_connection(service);
  return true;
}

void close_retained_direct_print_connection_at_exit(ProductQtRuntimeService& service) {
  // Tests the pointer directly, because direct_print_state would create a state just to find
  // nothing to close.
  if (!service.direct_print || !service.direct_print->client) return;
  std::string error;
  // Exit cannot be refused here, so a failure, including an operation still active, is logged and
  // nothing more.
  if (!close_retained_direct_print_connection(service, error)) {
    service.runtime_state.append_log_line("[ERROR] Direct Print retained connection shutdown failed: " + error);
  }
}

qtui::CommandResult close_main_window_command(ProductQtRuntimeService& service, const qtui::MainWindowCommandRequest&,
                                              const qtui::UiWindowContext&) {
  // Lets a finished operation be accounted for first; otherwise its uncollected result could still
  // block closing.
  apply_direct_print_run_status(service);
  if (direct_print_operation_active(service)) {
    return make_failed_result("product_gui_runtime.direct_print_close_blocked",
                              "QELVO cannot close until the current printer operation reaches a confirmed terminal "
                              "state. Cancel an active print explicitly and wait for it to drain first.");
  }
  // Only asks the window to close. The printer connection is not closed by this command, and
  // success means that the request was made, not that the window is gone.
  if (!request_main_window_close()) {
    return make_failed_result("product_gui_runtime.close_window_missing",
                              "No active Qt main window is available to close.");
  }
  return report_command_success(service.runtime_state, "Close requested.", "product_gui_runtime.close_requested");
}

}  // namespace ryn::gui::runtime
