#pragma once

// The runtime service's Direct Print connection and runs: the selected profile, the client of the
// retained connection, the one printer task with its run control and progress record, the
// protective alarm kept on the connection, and the operations over them (profile, client,
// connect, close, interlock, the queue run, applying progress and results, the idle control
// poll, rejection reports). The queue itself and its run flags are members of the service
// (runtime/jobs/direct_print_queue.h). Everything here runs on the GUI thread except the task
// bodies, which touch only their captured values and their shares of the client, the run control
// and the progress record.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "directprint/client/client.h"
#include "directprint/client/process_interlock.h"
#include "directprint/client/run_control.h"
#include "directprint/client/run_result.h"
#include "core/diagnostics_report.h"
#include "core/termination_cleanup.h"
#include "runtime/core/main_window_command.h"
#include "runtime/core/output_settings_request.h"
#include "runtime/wiring/direct_print_settings_flow.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// The progress of the one running printer task, shared by its worker (which writes `progress`
// and `revision`) and the GUI thread, under `mutex`.
struct RuntimeDirectPrintProgressState {
  std::mutex mutex;
  std::uint64_t revision = 0;
  std::uint64_t applied_revision = 0;
  std::uint64_t logged_event_count = 0;
  std::uint64_t logged_note_count = 0;  // of progress.run_notes
  direct_print::DirectPrintRunProgress progress;
};

// The protective alarm retained on the current connection.
struct DirectPrintProtectiveAlarmRecord {
  bool active = false;
  std::string name;
  std::string summary;  // the profile's name of the alarm ("Media empty")
  // What the profile's diagnostic catalogue says of the alarm's code: its cause and what to do
  // about it (either may be empty).
  std::string cause;
  std::string remedy;
  bool anti_collision = false;  // the controller's anti-collision protection (its error 012008)
  std::string message;
  std::uint64_t connection_generation = 0;
  std::uint64_t alarm_generation = 0;
};

// What one printer task asks of the client, on the task's own thread.
struct DirectPrintTaskCall {
  // "connect", "print", "feed", "operation" (a service operation), "settings" (the device-setting
  // write) or "protective_alarm_release"
  std::string operation;
  std::shared_ptr<direct_print::DirectPrintClient> client;
  std::shared_ptr<direct_print::DirectPrintRunControl> control;
  direct_print::DirectPrintProgressCallback progress;
  direct_print::DirectPrintConnectionContext context;  // connect
  std::string output_path;                             // print
  bool region_enabled = false;                         // print: only the band top..bottom
  double region_top_fraction = 0.0;
  double region_bottom_fraction = 1.0;
  double feed_distance_m = 0.0;  // feed
  double feed_speed_m_per_hour = 0.0;
  std::string operation_name;             // operation: the name run_operation understands
  std::vector<std::string> setting_ids;   // settings: the device-side settings to write
};
using DirectPrintTaskRunner = std::function<direct_print::DirectPrintRunResult(const DirectPrintTaskCall&)>;

// The client's own answer to a task call.
direct_print::DirectPrintRunResult run_direct_print_client_call(const DirectPrintTaskCall& call);

// Starts one printer service operation on the retained connection, and the operator's Unlock of
// the retained protective alarm (defined with the device-setting write below).
void start_direct_print_operation(ProductQtRuntimeService& service, const std::string& operation,
                                  std::uint64_t native_window);
void start_direct_print_protective_alarm_release(ProductQtRuntimeService& service, std::uint64_t native_window);

struct RuntimeDirectPrintState {
  std::shared_ptr<const direct_print::DirectPrintProfile> profile;
  std::string profile_error;
  std::shared_ptr<direct_print::DirectPrintClient> client;
  std::future<direct_print::DirectPrintRunResult> task;
  std::shared_ptr<direct_print::DirectPrintRunControl> run_control;
  std::shared_ptr<RuntimeDirectPrintProgressState> progress_state;
  // While a queue job runs: a signal after the one that ends the program waits, briefly, for the
  // job's stop to reach the printer and its count the queue file (set with the task, let go once
  // its result is saved).
  std::unique_ptr<SecondSignalHold> signal_hold;
  std::string initial_backup_path;
  // The configuration the printer reported at the last successful Connect: what a printer file
  // queued for it is planned against before it waits in the queue.
  std::vector<std::uint8_t> live_configuration;
  std::string last_event_text;
  // Why the printer is not connected: the status that the failed Connect, or the loss of the
  // retained connection, left. While no connection stands, the status line keeps it in place of
  // the bare "not connected" (a queued job or setting waits for Connect); a Connect clears it.
  std::string not_connected_reason;
  std::vector<std::string> applying_setting_ids;
  std::vector<std::string> pending_setting_ids;
  DirectPrintProtectiveAlarmRecord protective_alarm;
  std::uint64_t alarm_notice_count = 0;
  std::chrono::steady_clock::time_point last_control_poll{};
  bool live_adjustment_available = false;
  std::int64_t live_step = 0;
  double live_bidir = 0.0;

  // The client call of every task; replaceable so that tests reach outcomes a real printer
  // cannot produce (a task that throws, a connect without a committed backup).
  DirectPrintTaskRunner task_runner = run_direct_print_client_call;
  // The idle control poll's client call (GUI thread); replaceable like the task runner.
  std::function<direct_print::DirectPrintRunResult(direct_print::DirectPrintClient&)> idle_poll =
      [](direct_print::DirectPrintClient& client) { return client.poll_idle(1); };
  // How the idle poll starts the service operation a printer-panel action asks for; replaceable so
  // that tests see the request without running it.
  std::function<void(ProductQtRuntimeService&, const std::string& /*operation*/, std::uint64_t /*window*/)>
      start_operation = start_direct_print_operation;
  // The Direct Print settings command for the window of that native id; empty, it is refused with
  // a status text.
  std::function<void(ProductQtRuntimeService&, std::uint64_t /*window*/)> show_settings = show_direct_print_settings;
  // Queues the diagnostics report of a failed operation; empty: DiagnosticsReportRequest::queue.
  std::function<bool(const DiagnosticsReportRequest&)> queue_report;
};

// The service's Direct Print state, made on first use.
RuntimeDirectPrintState& direct_print_state(ProductQtRuntimeService& service);

// -- Profile, client and connection --
void reload_direct_print_profile(ProductQtRuntimeService& service);
bool ensure_direct_print_client(ProductQtRuntimeService& service, std::string& error);
// ensure_direct_print_client; when it fails the error stop is set and the status line shows why.
bool ensure_direct_print_client_or_stop(ProductQtRuntimeService& service);
// The profile (loaded now when none is) and the process interlock allow printer work; when they
// do not the status line shows why.
bool direct_print_profile_and_interlock_clear(ProductQtRuntimeService& service);
void start_direct_print_connection(ProductQtRuntimeService& service, std::uint64_t native_window);
bool close_retained_direct_print_connection(ProductQtRuntimeService& service, std::string& error);
void close_retained_direct_print_connection_at_exit(ProductQtRuntimeService& service);
// A task exists whose result has not been applied yet.
bool direct_print_operation_active(ProductQtRuntimeService& service);
std::string direct_print_interlock_block_text(ProductQtRuntimeService& service);
// Callback slot 11: a completed check found a listed program while the connection is not Ready.
bool direct_print_interlock_active(ProductQtRuntimeService& service);
// The close_quit family.
qtui::CommandResult close_main_window_command(ProductQtRuntimeService& service,
                                              const qtui::MainWindowCommandRequest& request,
                                              const qtui::UiWindowContext& window);

// -- Runs and run status --
direct_print::DirectPrintProgressCallback make_direct_print_progress_callback(
    std::shared_ptr<RuntimeDirectPrintProgressState> state);
void start_next_direct_print_task(ProductQtRuntimeService& service);
void apply_direct_print_run_status(ProductQtRuntimeService& service);
// The service ends: waits for the printer task (stopped by then, or ending by itself) and drops
// it. A queue job the task was printing stays in the run, with the count it ended with, so that
// the queue's last save keeps it as a job the program closed on; its count reaches the queue file
// before this returns.
void end_direct_print_task_at_exit(ProductQtRuntimeService& service);
void poll_direct_print_control(ProductQtRuntimeService& service);
void report_direct_print_rejection(ProductQtRuntimeService& service, const direct_print::DirectPrintRunResult& result,
                                   const std::string& operation);
bool retain_direct_print_protective_alarm(ProductQtRuntimeService& service,
                                          const direct_print::DirectPrintSessionSnapshot& session,
                                          const std::string& trace_directory);
void clear_protective_alarm_state(ProductQtRuntimeService& service);
// Stops the queue run: not active, the preview no longer follows it, resume order 0.
void stop_direct_print_queue_run(ProductQtRuntimeService& service);

// -- Service operations, device-setting writes and the protective-alarm release --
// Each occupies the one printer task slot; apply_direct_print_run_status applies its result.
// The device-side settings (flag "apply_on_change") that a settings change from `old_request` to
// `new_request` must write to the printer; false with `error` when the new values cannot be used.
// Another printer (profile, host, port, local bind address) or an earlier output target other than
// Direct Print gives no ids.
bool collect_changed_direct_print_device_settings(ProductQtRuntimeService& service,
                                                  const OutputSettings& old_request,
                                                  const OutputSettings& new_request,
                                                  std::vector<std::string>& changed_ids,
                                                  std::string& error);
// Starts writing the pending device settings on a Ready connection with no printer task.
void begin_direct_print_setting_apply(ProductQtRuntimeService& service);
// Every listed setting has an exact value under the current settings.
bool check_pending_direct_print_setting_values(ProductQtRuntimeService& service, const std::vector<std::string>& ids,
                                               std::string& error);

}  // namespace ryn::gui::runtime
