#include "runtime/wiring/runtime_updates.h"

#include <utility>

#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "runtime/core/modal_launch.h"
#include "runtime/core/not_built.h"
#include "runtime/core/runtime_state.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_service_hooks.h"
#include "runtime/jobs/rip_job_state.h"
#include "update/release_notes.h"
#include "update/update_trace.h"
#include "update/web_service.h"

namespace ryn::gui::runtime {

namespace {

UpdateCheckFunction& test_check_function() {
  static UpdateCheckFunction check;
  return check;
}

std::string& test_release_notes_directory() {
  static std::string folder;
  return folder;
}

qtui::CommandResult failed(std::string code, std::string message) {
  qtui::CommandResult result;
  result.status = 3;
  result.code = std::move(code);
  result.message = std::move(message);
  return result;
}

void log_updater(LogLevel level, const std::string& line, bool flush) {
  Logger::instance().log(LogCategory::updater, level, line);
  if (flush) Logger::instance().flush();
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Each dialog runs with its owner window disabled; a missing slot is reported, never skipped.
bool run_owned(std::uint64_t window_id, const std::function<bool()>& body) {
  return run_modal_with_owner_disabled(product_gui_runtime_desktop().windows.get(), window_id,
                                       body);
}

std::string release_notes_text(const std::string& notes, UiLanguage language) {
  const std::string fallback = ui_text(502, language);
  if (notes.empty()) return fallback;
  ReleaseNotes parsed;
  if (parse_release_notes_text(notes, parsed)) {
    const std::string title = select_localized_text(parsed.title, language);
    const std::string body = select_localized_text(parsed.body, language);
    return title.empty() ? body : title + "\r\n\r\n" + body;
  }
  const std::string plain = trimmed(notes);
  if (plain.empty() || plain.front() == '{' || plain.front() == '[' || plain.front() == '"') {
    return fallback;
  }
  return notes;
}

std::string update_server_text() {
  const std::vector<std::string> origins = api_origins();
  if (origins.empty()) return default_service_base_url();
  std::string text = origins[0];
  if (origins.size() >= 2) text += " (fallback: " + origins[1] + ")";
  return text;
}

}  // namespace

// ---- The locked manager ----

RuntimeUpdateManager::RuntimeUpdateManager(UpdateCheckFunction check)
    : manager_(std::move(check)) {}

UpdateActivityTickResult RuntimeUpdateManager::locked_record_update_activity(
    std::uint64_t seconds, bool expiry_handled) {
  std::lock_guard lock(state_mutex_);
  UpdateActivityTickResult tick;
  const MandatoryUpdateGraceState grace = manager_.mandatory_grace_state();
  if (!grace.mandatory) return tick;
  if (grace.level == 4 && expiry_handled) {
    tick.outcome = 1;
    return tick;
  }
  manager_.add_active_usage(seconds);
  tick.outcome = 2;
  tick.guard = manager_.current_guard_result();
  return tick;
}

std::string RuntimeUpdateManager::locked_update_status_text() {
  std::lock_guard lock(state_mutex_);
  return manager_.status_text();
}

MandatoryUpdateGraceState RuntimeUpdateManager::locked_mandatory_grace_state() {
  std::lock_guard lock(state_mutex_);
  return manager_.mandatory_grace_state();
}

UpdateGuardResult RuntimeUpdateManager::locked_current_update_guard_result() {
  std::lock_guard lock(state_mutex_);
  return manager_.current_guard_result();
}

UpdateGuardResult RuntimeUpdateManager::locked_record_update_check_result(
    const UpdateCheckResult& check) {
  std::lock_guard lock(state_mutex_);
  return manager_.record_check_result(check);
}

RuntimeUpdateCheckOutcome RuntimeUpdateManager::locked_run_update_check_with_result() {
  std::lock_guard check_lock(check_mutex_);
  // check_for_update reads only the identity and the check function, which never change.
  UpdateCheckResult check = manager_.check_for_update();
  std::lock_guard state_lock(state_mutex_);
  RuntimeUpdateCheckOutcome outcome;
  outcome.check = std::move(check);
  outcome.guard = manager_.record_check_result(outcome.check);
  return outcome;
}

UpdateGuardResult RuntimeUpdateManager::locked_run_update_check() {
  return locked_run_update_check_with_result().guard;
}

RuntimeUpdateStateSnapshot RuntimeUpdateManager::locked_update_state_snapshot() {
  std::lock_guard lock(state_mutex_);
  RuntimeUpdateStateSnapshot snapshot;
  const UpdateCheckRequest request = manager_.make_request();
  snapshot.identity.version = request.current_version;
  snapshot.identity.build_id = request.build_id;
  snapshot.identity.channel = request.channel;
  snapshot.identity.platform = request.platform;
  snapshot.identity.arch = request.arch;
  if (manager_.has_result()) snapshot.last_check = manager_.last_result();
  snapshot.guard = manager_.current_guard_result();
  snapshot.status_text = manager_.status_text();
  return snapshot;
}

RuntimeUpdateState& update_state(ProductQtRuntimeService& service) {
  if (!service.updates) service.updates = std::make_shared<RuntimeUpdateState>(test_check_function());
  return *service.updates;
}

void set_update_check_function_for_testing(UpdateCheckFunction check) {
  test_check_function() = std::move(check);
}

void set_release_notes_directory_for_testing(std::string folder) {
  test_release_notes_directory() = std::move(folder);
}

PreRipUpdateGuard pre_rip_update_guard(const UpdateGuardResult& guard) {
  PreRipUpdateGuard out;
  out.allowed = guard.allowed;
  out.kind = static_cast<std::int32_t>(guard.kind);
  out.grace_level = guard.grace.level;
  if (!guard.result.error.empty()) out.error = guard.result.error;
  out.message = guard.message;
  return out;
}

PreRipUpdateStage make_pre_rip_update_stage(ProductQtRuntimeService& service) {
  update_state(service);
  std::shared_ptr<RuntimeUpdateState> state = service.updates;
  return [state] { return pre_rip_update_guard(state->manager.locked_run_update_check()); };
}

// ---- The platform app updater ----
// The platform record keeps its own names: `busy` is "in flight", `has_result` "result
// available", `result_serial` the result sequence and `code` the status word.

void start_platform_app_updater(ProductQtRuntimeService& service) {
  const ProductGuiPlatformUpdateResult r = product_gui_platform_services().start_platform_app_updater();
  if (!r.handled) return;
  const std::string status = !r.code.empty() ? r.code : (r.ok ? "ready" : "check_unavailable");
  const std::string message =
      !r.message.empty() ? r.message
                         : (r.ok ? "Platform app updater is ready."
                                 : "Platform app updater failed to start.");
  service.runtime_state.set_update_state(status, message, !r.ok);
  if (r.ok) {
    log_updater(LogLevel::INFO, "Platform app updater started: " + message, false);
  } else {
    log_updater(LogLevel::WARN, "Platform app updater failed to start: " + message, false);
  }
}

qtui::CommandResult start_platform_update_probe_with_result(ProductQtRuntimeService& service,
                                                            std::uint64_t window_id) {
  RuntimeUpdateState& updates = update_state(service);
  ProductGuiRuntimeState& state = service.runtime_state;
  ProductGuiPlatformServices& platform = product_gui_platform_services();
  updates.platform_update_window_id = window_id;
  const ProductGuiPlatformUpdateResult status = platform.platform_update_status();
  if (!status.handled) {
    state.set_update_state("check_unavailable", "Platform update status is unavailable.", false);
    return report_command_failure(state, "Platform update status is unavailable.",
                                  "product_gui_runtime.platform_update_probe_unavailable");
  }
  if (status.busy) {
    updates.platform_update_probe_queued = false;
    return report_command_success(state, "Platform update check is already running.",
                                  "product_gui_runtime.platform_update_probe_inflight");
  }
  if (status.ready) {
    const ProductGuiPlatformUpdateResult started = platform.start_platform_update_check();
    if (started.handled && started.ok) {
      updates.platform_update_probe_queued = false;
      state.set_update_state("checking",
                             started.message.empty() ? "Checking for updates..." : started.message,
                             true);
      return report_command_success(state, "Platform background update check started.",
                                    "product_gui_runtime.platform_update_probe_started");
    }
    const std::string message = started.message.empty()
                                    ? "Platform background update check failed to start."
                                    : started.message;
    state.set_update_state("check_unavailable", message, false);
    return report_command_failure(state, message, "product_gui_runtime.platform_update_probe_failed");
  }
  updates.platform_update_probe_queued = true;
  state.set_update_state("checking", "Waiting for the platform updater to become ready.", true);
  return report_command_success(state, "Platform update check queued until the updater is ready.",
                                "product_gui_runtime.platform_update_probe_queued");
}

bool open_platform_update_check(ProductQtRuntimeService& service, std::string* error) {
  const ProductGuiPlatformUpdateResult r = product_gui_platform_services().open_platform_update_check();
  ProductGuiRuntimeState& state = service.runtime_state;
  if (!r.handled) {
    if (error != nullptr) *error = "Platform app updater is not available.";
    state.set_update_state("check_unavailable", "Platform app updater is not available.", false);
    return false;
  }
  const std::string status = !r.code.empty() ? r.code : (r.ok ? "ready" : "check_unavailable");
  const std::string message =
      !r.message.empty() ? r.message
                         : (r.ok ? "Platform update check opened." : "Platform update check failed.");
  if (!r.ok && error != nullptr) *error = message;
  state.set_update_state(status, message, !r.ok);
  return r.ok;
}

void apply_platform_update_check_completion(ProductQtRuntimeService& service) {
  ProductGuiPlatformServices& platform = product_gui_platform_services();
  if (!platform.has_platform_app_updater()) return;
  RuntimeUpdateState& updates = update_state(service);
  ProductGuiPlatformUpdateResult status = platform.platform_update_status();
  if (!status.handled) return;
  if (updates.platform_update_probe_queued && status.ready && !status.busy) {
    (void)start_platform_update_probe_with_result(service, updates.platform_update_window_id);
    status = platform.platform_update_status();
  }
  if (!status.has_result || status.result_serial == 0 ||
      status.result_serial == updates.platform_update_last_sequence) {
    return;
  }
  updates.platform_update_last_sequence = status.result_serial;
  UpdateCheckResult check;
  if (status.ok) {
    check.response_received = check.manifest_verified = check.ok = true;
    check.http_status = 200;
    // A platform offer is always taken as mandatory: it latches like one.
    check.update_available = check.mandatory = status.update_available;
    if (status.update_available) {
      check.latest_version = status.latest_version;
      check.latest_build_id = status.latest_build_id;
    } else {
      const BuildIdentity identity = build_identity();
      check.latest_version = identity.version;
      check.latest_build_id = identity.build_id;
    }
  } else {
    check.error = status.message.empty() ? "Platform update check failed." : status.message;
  }
  const UpdateGuardResult guard = updates.manager.locked_record_update_check_result(check);
  service.runtime_state.set_update_state(
      update_guard_status_name(static_cast<std::int32_t>(guard.kind)),
      status.message.empty() ? guard.message : status.message, false);
  if (guard.grace.level != 4) service.expired_update_check_requested = false;
  if (guard.kind == UpdateGuardKind::mandatory_blocked && !guard.allowed) {
    guard_mandatory_update(service, updates.platform_update_window_id, guard, "Update deadline");
  }
}

qtui::CommandResult start_startup_update_check(ProductQtRuntimeService& service,
                                               std::uint64_t window_id) {
  if (product_gui_platform_services().has_platform_app_updater()) {
    return start_platform_update_probe_with_result(service, window_id);
  }
  return start_startup_update_check_task(service, rip_job_state(service).startup_update_check,
                                         window_id, make_pre_rip_update_stage(service));
}

// ---- The guard ----

qtui::CommandResult guard_mandatory_update(ProductQtRuntimeService& service,
                                           std::uint64_t window_id, const UpdateGuardResult& guard,
                                           const std::string& action) {
  const std::string name = action.empty() ? std::string("Action") : action;
  if (service.updater_launching.load()) {
    log_updater(LogLevel::INFO,
                "Mandatory-update guard observed while updater shutdown is already in progress; "
                "duplicate dialog suppressed. action=" + name,
                true);
    return failed("product_gui_runtime.updater_already_closing",
                  "Updater helper is already running. QELVO is closing for the update.");
  }
  std::string message = update_check_status_message(guard, service.ui_language());
  if (message.empty()) message = guard.message;
  if (message.empty()) message = "A mandatory QELVO update is required.";
  ProductGuiRuntimeState& state = service.runtime_state;
  state.set_update_state("mandatory_update_required", message, false);
  state.append_log_line("[WARN] " + name + " blocked by mandatory update: " + message);
  RuntimeNotice notice;
  notice.code = "product_gui_runtime.mandatory_update_required";
  notice.title = "Update required";
  notice.message = message + " Install the update before continuing.";
  notice.blocking = true;
  notice.warning = true;
  state.set_notice(std::move(notice));
  state.notice_pending = false;  // the line above and the Update dialog below show it
  set_runtime_status_text(state, message);
  request_main_window_refresh();
  show_update_with_result(service, window_id);
  return failed("product_gui_runtime.mandatory_update_required", message);
}

qtui::CommandResult mandatory_update_block_result(ProductQtRuntimeService& service,
                                                  std::uint64_t window_id,
                                                  const std::string& action) {
  const UpdateGuardResult guard = update_state(service).manager.locked_current_update_guard_result();
  if (guard.kind == UpdateGuardKind::mandatory_blocked && !guard.allowed) {
    return guard_mandatory_update(service, window_id, guard, action);
  }
  return {};
}

// ---- The indicator ----

void build_update_indicator(ProductQtRuntimeService& service, qtui::MainWindowSnapshot& snapshot) {
  const MandatoryUpdateGraceState grace =
      update_state(service).manager.locked_mandatory_grace_state();
  if (!grace.update_available) return;
  // The indicator speaks Russian or English.
  const UiLanguage language =
      service.ui_language() == UiLanguage::Russian ? UiLanguage::Russian : UiLanguage::English;
  const auto text = [language](UiTextId id) { return ui_text(id, language); };
  snapshot.update_visible = true;
  snapshot.update_enabled = true;
  switch (grace.level) {
    case 1: snapshot.update_phase = "blue"; break;
    case 2: snapshot.update_phase = "orange"; break;
    case 3: snapshot.update_phase = "red"; break;
    case 4: snapshot.update_phase = "expired"; break;
    default: snapshot.update_phase = "none"; break;
  }
  snapshot.update_remaining_seconds = grace.remaining_seconds;
  const std::string remaining = format_remaining_active_seconds(grace.remaining_seconds, language);
  const auto with_time = [&](UiTextId id) {
    std::string line = text(id);
    const std::size_t at = line.find("{time}");
    if (at != std::string::npos) line.replace(at, 6, remaining);
    return line;
  };
  if (!grace.mandatory) {
    snapshot.update_button_text = text(ui_text_id::UpdateIndicatorAvailable);
  } else if (grace.level != 4) {
    snapshot.update_button_text = with_time(ui_text_id::UpdateIndicatorMandatory);
  } else {
    snapshot.update_button_text = text(ui_text_id::UpdateButtonUpdateNow);
  }
  std::string tip = text(grace.mandatory ? ui_text_id::UpdateIndicatorLatestMandatory
                                         : ui_text_id::UpdateIndicatorLatestAvailable);
  if (!grace.latest_version.empty()) tip += ": " + grace.latest_version;
  if (!grace.latest_build_id.empty()) tip += " (" + grace.latest_build_id + ")";
  if (grace.mandatory) {
    tip += ". ";
    tip += grace.level == 4 ? text(ui_text_id::UpdateIndicatorGraceExpired)
                            : with_time(ui_text_id::UpdateIndicatorTimeRemaining);
  }
  snapshot.update_details = std::move(tip);
}

// ---- The update dialog ----

UpdateDialogViewModel build_update_dialog_view_model(ProductQtRuntimeService& service) {
  const UiLanguage language = service.ui_language();
  const RuntimeUpdateStateSnapshot s = update_state(service).manager.locked_update_state_snapshot();
  UpdateDialogViewModel model;
  model.update_server = update_server_text();
  model.current_version = s.identity.version;
  model.current_build_id = s.identity.build_id;
  if (!s.last_check) {
    model.latest_version = ui_text(5, language);
    model.latest_build_id = ui_text(5, language);
    model.status_label = ui_text(459, language);
    model.summary = build_release_notice_text(s.identity, std::nullopt, language);
    return model;
  }
  const UpdateCheckResult& c = *s.last_check;
  model.latest_version = c.latest_version.empty() ? ui_text(3, language) : c.latest_version;
  model.latest_build_id = c.latest_build_id.empty() ? ui_text(4, language) : c.latest_build_id;
  model.status_label = update_policy_text(s.guard, language);
  model.summary = build_release_notice_text(s.identity, s.guard, language);
  model.update_available = c.update_available;
  if (c.update_available) model.release_notes = release_notes_text(c.release_notes, language);
  model.can_install =
      c.ok && c.update_available && !c.download_url.empty() && !c.sha256.empty();
  return model;
}

bool launch_updater_helper(ProductQtRuntimeService& service, std::uint64_t window_id,
                           const RuntimeUpdateCheckOutcome& outcome, std::string* error) {
  std::string local;
  std::string& out = error != nullptr ? *error : local;
  out.clear();
  const UiLanguage language = service.ui_language();
  const UpdateCheckResult& c = outcome.check;
  if (!c.ok) {
    out = ui_text(492, language);
    return false;
  }
  if (!c.update_available) {
    out = ui_text(493, language);
    return false;
  }
  service.hooks().apply_direct_print_run_status(service);
  if (service.hooks().direct_print_run(service).task_active) {
    out = "The update cannot start while a printer operation is active. Wait for its confirmed "
          "terminal state, then retry.";
    return false;
  }
  if (c.download_url.empty() || c.sha256.empty()) {
    out = ui_text(494, language);
    return false;
  }
  bool expected = false;
  if (!service.updater_launching.compare_exchange_strong(expected, true)) {
    out = "Update launch is already in progress. QELVO is closing for the updater.";
    return false;
  }
  log_updater(LogLevel::INFO, "Update launch accepted; persisting runtime state before helper start.",
              false);
  service.hooks().save_workspace_session(service);
  ProductGuiUpdaterStartRequest request;
  request.parent_window_id = window_id;
  request.download_url = c.download_url;
  request.fallback_download_url = c.fallback_download_url;
  request.sha256 = c.sha256;
  request.required_payload_files = c.required_files;
  ProductGuiRuntimeState& state = service.runtime_state;
  state.append_log_line("[INFO] Update helper diagnostics log: " + update_trace_log_path());
  const ProductGuiPlatformUpdateResult started =
      product_gui_platform_services().start_updater_process(request);
  if (started.handled && started.ok) {
    state.append_log_line(started.message.empty()
                              ? "[INFO] Updater helper launched. Closing application for update."
                              : "[INFO] " + started.message);
    const std::string closing = ui_text(498, language);
    state.set_update_state("updater_started_closing", closing, true);
    set_runtime_status_text(state, closing);
    log_updater(LogLevel::INFO,
                "Updater helper launched successfully; main-process shutdown handoff started.",
                true);
    request_main_window_refresh();
    return true;
  }
  log_updater(LogLevel::ERROR,
              "Updater helper launch failed: " +
                  (started.message.empty() ? std::string("platform service returned no detail")
                                           : started.message),
              true);
  out = started.message.empty() ? ui_text(496, language) : started.message;
  service.updater_launching.store(false, std::memory_order_release);
  return false;
}

qtui::CommandResult show_update_with_result(ProductQtRuntimeService& service,
                                            std::uint64_t window_id) {
  ProductGuiRuntimeState& state = service.runtime_state;
  if (product_gui_platform_services().has_platform_app_updater()) {
    std::string error;
    if (open_platform_update_check(service, &error)) {
      return report_command_success(state, "Platform update check opened.",
                                    "product_gui_runtime.platform_update_check");
    }
    return report_command_failure(state, error.empty() ? "Platform update check failed." : error,
                                  "product_gui_runtime.platform_update_check_failed");
  }
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  if (!desktop.show_update_dialog) return report_not_available(state, "show_update_dialog");
  RuntimeUpdateManager& manager = update_state(service).manager;
  ProductQtRuntimeService* s = &service;
  UpdateDialogOps ops;
  ops.view_model = [s] { return build_update_dialog_view_model(*s); };
  ops.language = [s] { return s->ui_language(); };
  ops.check_now = [s, &manager](std::string* message) {
    const UpdateGuardResult guard = manager.locked_run_update_check();
    if (guard.kind == UpdateGuardKind::check_unavailable) {
      if (message != nullptr) *message = update_check_status_message(guard, s->ui_language());
      return false;
    }
    return true;
  };
  ops.update_now = [s, &manager, window_id](std::string* error) {
    return launch_updater_helper(*s, window_id, manager.locked_run_update_check_with_result(),
                                 error);
  };
  const bool launched = run_owned(window_id, [&] { return desktop.show_update_dialog(ops); });
  if (!launched) {
    state.set_update_state("ready", manager.locked_update_status_text(), false);
    return report_command_success(state, "Update dialog completed.",
                                  "product_gui_runtime.updates_dialog");
  }
  const bool accepted = request_main_window_close();
  log_updater(LogLevel::INFO,
              std::string("Update dialog returned after helper launch; main-window close result=") +
                  (accepted ? "accepted" : "rejected_or_unavailable") +
                  ". Queuing unconditional Qt event-loop exit.",
              true);
  queue_application_exit([] {
    log_updater(LogLevel::INFO, "Executing updater shutdown handoff via QCoreApplication::exit(0).",
                true);
  });
  if (!accepted) {
    state.append_log_line(
        "[WARN] Updater started, but the main-window close request could not be delivered; "
        "application quit remains queued.");
  }
  qtui::CommandResult result;
  result.code = "product_gui_runtime.updater_started_closing";
  result.message = "Updater helper started. Application shutdown requested.";
  return result;
}

// ---- What's New ----

namespace {

bool load_running_build_release_notes(ReleaseNotes& notes, std::string& error) {
  std::string folder = test_release_notes_directory();
  if (folder.empty()) {
    const AppPathResult dir = executable_directory();
    if (!dir.ok || dir.path.empty()) {
      error = dir.error.empty() ? "Cannot resolve executable directory for release notes."
                                : dir.error;
      return false;
    }
    folder = dir.path;
  }
  if (!load_release_notes(folder + "/release_notes.json", notes, &error)) return false;
  const BuildIdentity identity = build_identity();
  if (notes.version.empty() || notes.build_id.empty() || notes.version != identity.version ||
      notes.build_id != identity.build_id) {
    error = "Release notes do not match current app build.";
    return false;
  }
  return true;
}

}  // namespace

qtui::CommandResult show_whats_new_with_result(ProductQtRuntimeService& service,
                                               std::uint64_t window_id) {
  ProductGuiRuntimeState& state = service.runtime_state;
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  if (!desktop.show_whats_new_dialog) return report_not_available(state, "show_whats_new_dialog");
  const UiLanguage language = service.ui_language();
  WhatsNewViewModel content;
  content.window_title = ui_text(499, language);
  content.close_text = ui_text(2, language);
  ReleaseNotes notes;
  std::string error;
  if (load_running_build_release_notes(notes, error)) {
    content.title = select_localized_text(notes.title, language);
    if (content.title.empty()) content.title = ui_text(500, language);
    content.body = select_localized_text(notes.body, language);
  } else {
    content.title = ui_text(501, language);
    content.body = error.empty() ? ui_text(502, language) : error;
  }
  run_owned(window_id, [&] {
    desktop.show_whats_new_dialog(content);
    return true;
  });
  return report_command_success(state, "What's New dialog completed.",
                                "product_gui_runtime.whats_new_dialog");
}

}  // namespace ryn::gui::runtime
