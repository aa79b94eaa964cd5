/*
 * Runs dialogs under fixed, synthetic settings and returns what they show as JSON text. The
 * autotune probe starts a real dialog with a fake runner: the runner leaves its traces in a shared
 * block of atomics, timers on the GUI thread fill a record, and the record is judged once the
 * dialog has ended. The accessibility probes only build a dialog, take its report and destroy it.
 * The composite runs a list of such functions in turn, parses each returned text again and nests
 * it under its key, so one broken sub-probe cannot spoil the reports of the others.
 */
#include "ui/probes/ui_responsiveness_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "settings/filename_copies.h"
#include "settings/job_settings.h"
#include "settings/rip_performance.h"
#include "settings/sheet_annotation.h"
#include "runtime/core/runtime_desktop.h"
#include "ui/dialogs/dialog_builders.h"
#include "ui/dialogs/filename_copies_dialog.h"
#include "ui/dialogs/hot_folder_dialog.h"
#include "ui/dialogs/job_settings_dialog.h"
#include "ui/dialogs/output_settings_dialog.h"
#include "ui/dialogs/performance_dialog.h"
#include "ui/dialogs/printer_settings_dialog.h"
#include "ui/dialogs/sheet_annotations_dialog.h"
#include "ui/probes/probe_report.h"
#include "ui/theme/qt_application.h"

namespace ryn {
namespace {

using nlohmann::json;

// The values depend on each other. A delay of 350 ms leaves room for about 14 heartbeats of 25 ms
// and 17 samples of 20 ms, so the minimum of 3 ticks tolerates a slow machine. The gap limit of
// 500 ms is longer than the delay: an event loop blocked just for the worker's run shows up as a
// missing sample, not as too long a gap. The timeout must stay well above the delay.
constexpr int kFakeDelayMs = 350;
constexpr int kHeartbeatIntervalMs = 25;
constexpr int kSamplerIntervalMs = 20;
constexpr int kTimeoutMs = 5000;
constexpr int kMinHeartbeatTicks = 3;
constexpr int kMaxHeartbeatGapMs = 500;

const char* const kNoApplication = "Qt application could not be created.";

// Holds neither the time nor the platform, unlike envelope(). The report stays at ok = false, so a
// composite that nests it fails as well.
json short_report(const char* probe) {
  json report;
  report["schema_version"] = 1;
  report["probe"] = probe;
  report["ok"] = false;
  report["details"] = kNoApplication;
  return report;
}

// Builds the dialog, reads its report and destroys it; the short report without an application.
template <typename MakeDialog>
std::string accessibility_sub_probe(const char* probe, MakeDialog make_dialog) {
  // Checked before make_dialog runs, because Qt widgets cannot be constructed without a
  // QApplication.
  if (qtui::qt_application() == nullptr) return qtui::dump_probe_json(short_report(probe));
  auto dialog = make_dialog();
  // The report is a value of its own, so the dialog can be destroyed before the text is made.
  const json report = dialog->accessibility_probe_json();
  dialog.reset();
  return qtui::dump_probe_json(report);
}

// Only three autotune inputs differ from the defaults. Nothing is read from saved settings here,
// so the probe starts from the same input on each run.
RipPerformanceSettings probe_performance_settings() {
  RipPerformanceSettings settings;
  settings.autotune_inputs.workload = "synthetic_mix";
  settings.autotune_inputs.preset = "smoke";
  settings.autotune_inputs.qty = 1;
  return normalize_rip_performance_settings(settings, 0);
}

PerformanceSettingsDialogRequest probe_performance_request() {
  PerformanceSettingsDialogRequest request;
  request.rip_performance = probe_performance_settings();
  request.job_settings = JobSettings{};
  request.language = UiLanguage::English;
  return request;
}

// The state the fake backend shares with the GUI thread.
struct AutotuneProbeShared {
  // Atomic because the worker writes these while the sampler on the GUI thread reads them. The two
  // flags bracket the worker's run: started and not yet finished is the window in which the
  // sampler looks at the buttons.
  std::atomic<int> runner_calls{0};
  std::atomic<int> status_callbacks{0};
  std::atomic<int> log_callbacks{0};
  std::atomic<int> cancel_queries{0};
  std::atomic<bool> runner_started{false};
  std::atomic<bool> runner_finished{false};
};

// Runs on the dialog's worker thread: reports through every callback it is given, waits the
// full delay whatever the cancellation query answers, and returns a canned recommendation.
RipPerformanceAutotuneRunner fake_delayed_autotune_backend(std::shared_ptr<AutotuneProbeShared> shared) {
  // The shared block is captured by value as a shared_ptr, so the counters stay alive for as long
  // as a copy of the runner exists, whatever happens to the probe's own pointer.
  return [shared](const RipPerformanceAutotuneRequest& request, const RipPerformanceAutotuneCallbacks& callbacks) {
    shared->runner_calls.fetch_add(1);
    shared->runner_started.store(true);
    // Each callback is tested before its call, and its counter rises only when it was there to be
    // called. A dialog that passes no status callback therefore ends with a count of 0 and fails
    // the pass rule.
    if (callbacks.status) {
      shared->status_callbacks.fetch_add(1);
      callbacks.status("Fake delayed autotune backend started.", false);
    }
    if (callbacks.log) {
      shared->log_callbacks.fetch_add(1);
      callbacks.log("Fake delayed autotune backend running.");
    }
    // The steady clock keeps the delay right when the system time is changed. With sleeps of at
    // least 10 ms the loop makes about 35 rounds at most, which also bounds the number of cancel
    // queries.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kFakeDelayMs)) {
      if (callbacks.is_cancelled) {
        (void)callbacks.is_cancelled();
        shared->cancel_queries.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RipPerformanceAutotuneResult result;
    result.success = true;
    result.message = "Fake delayed autotune backend completed.";
    // Starts from the requested settings, so that only the autotune fields set below differ from
    // what the dialog sent.
    result.settings = request.settings;
    result.settings.autotune.generated_at = "probe";
    result.settings.autotune.machine = "probe";
    result.settings.autotune.workload = request.workload;
    result.settings.autotune.case_name = "fake_delayed_autotune";
    // Set before the result is returned, so the dialog may still be in its running state when the
    // flag is seen. The sampler therefore checks running() as well.
    shared->runner_finished.store(true);
    return result;
  };
}

// Leaves "ok" and "details" out; the caller has to add both.
json envelope(const char* probe) {
  json report;
  report["schema_version"] = 1;
  report["probe"] = probe;
  report["generated_at_utc"] = qtui::probe_generated_at_utc();
  report["policy"] = "measurement_only_no_optimization";
  report["qpa_platform"] = qtui::probe_qpa_platform_environment();
  return report;
}

}  // namespace

// A value of -1 means that no tick has come yet, so the first tick sets the times but makes no
// gap. Ticks at 30, 55 and 130 ms give a first heartbeat of 30, a largest gap of 75 and a count of
// 3. The wait before the first tick is not counted as a gap.
void record_autotune_heartbeat(AutotuneProbeRecord& record, std::int64_t t_ms) {
  if (record.first_heartbeat_ms < 0) record.first_heartbeat_ms = t_ms;
  if (record.last_heartbeat_ms >= 0) {
    record.max_heartbeat_gap_ms = std::max(record.max_heartbeat_gap_ms, t_ms - record.last_heartbeat_ms);
  }
  record.last_heartbeat_ms = t_ms;
  ++record.heartbeat_count;
}

// Both limits are inclusive: 3 ticks and a gap of 500 ms pass, 2 ticks or 501 ms fail. The runner
// count must be exactly 1, so a click that starts the worker twice fails too. Cancel queries are
// reported but do not count here.
bool autotune_probe_passes(const AutotuneProbeRecord& r) {
  return r.accepted && r.completed && !r.timed_out && r.runner_calls == 1 && r.status_callbacks > 0 &&
         r.log_callbacks > 0 && r.controls_sampled_during_worker && r.run_button_disabled && r.ok_button_disabled &&
         r.cancel_button_enabled && r.heartbeat_count >= kMinHeartbeatTicks &&
         r.max_heartbeat_gap_ms <= kMaxHeartbeatGapMs;
}

// The timer callbacks refer to the clock and the record on this stack frame. They fire only while
// an event loop runs, so they must be connected before the dialog is run and be gone before this
// function returns.
std::string ProbePerformanceAutotuneResponsivenessJson() {
  json report = envelope("performance_autotune_responsiveness");
  report["ok"] = false;
  if (qtui::qt_application() == nullptr) {
    report["details"] = kNoApplication;
    return qtui::dump_probe_json(report);
  }
  report["thresholds"] = {{"fake_delay_ms", kFakeDelayMs},
                          {"heartbeat_interval_ms", kHeartbeatIntervalMs},
                          {"timeout_ms", kTimeoutMs},
                          {"min_heartbeat_ticks", kMinHeartbeatTicks},
                          {"max_heartbeat_gap_ms", kMaxHeartbeatGapMs}};
  auto shared = std::make_shared<AutotuneProbeShared>();
  auto dialog = std::make_unique<PerformanceQtDialog>(probe_performance_request(), fake_delayed_autotune_backend(shared));
  PerformanceQtDialog* d = dialog.get();
  QElapsedTimer clock;
  clock.start();
  AutotuneProbeRecord record;

  auto* heartbeat = new QTimer(d);
  heartbeat->setInterval(kHeartbeatIntervalMs);
  // The dialog is the context object: the callback runs on its thread, and the connection ends
  // with it.
  QObject::connect(heartbeat, &QTimer::timeout, d, [&] { record_autotune_heartbeat(record, clock.elapsed()); });
  auto* sampler = new QTimer(d);
  sampler->setInterval(kSamplerIntervalMs);
  QObject::connect(sampler, &QTimer::timeout, d, [&] {
    // Only the first tick inside the worker's run takes the sample; later ticks leave it as it is.
    if (shared->runner_started.load() && !shared->runner_finished.load() && !record.controls_sampled_during_worker) {
      record.controls_sampled_during_worker = true;
      QPushButton* run = d->run_button();
      QPushButton* ok = d->ok_button();
      QPushButton* cancel = d->cancel_button();
      // A missing Run or OK button counts as disabled, since it cannot be pressed, while a missing
      // Cancel button counts as a failure because the operator would have no way out.
      record.run_button_disabled = run == nullptr || !run->isEnabled();
      record.ok_button_disabled = ok == nullptr || !ok->isEnabled();
      record.cancel_button_enabled = cancel != nullptr && cancel->isEnabled();
    }
    // Waits for the dialog to leave its running state too, since accepting it on the runner's flag
    // alone could close it before the result has been taken over.
    if (shared->runner_finished.load() && !d->running()) {
      record.completed = true;
      record.completed_ms = clock.elapsed();
      heartbeat->stop();
      sampler->stop();
      d->accept();
    }
  });
  // Delayed until the event loop turns, so the click reaches a dialog that is already being run.
  // Without a Run button no worker starts, and the timeout below ends the probe.
  QTimer::singleShot(0, d, [d] {
    if (QPushButton* run = d->run_button()) run->click();
  });
  // Ends a run that would otherwise block forever. A run already completed is left alone, so a
  // late timeout cannot turn a success into a rejection.
  QTimer::singleShot(kTimeoutMs, d, [&] {
    if (record.completed) return;
    record.timed_out = true;
    heartbeat->stop();
    sampler->stop();
    d->reject();
  });
  heartbeat->start();
  sampler->start();
  // Blocks until the sampler accepts the dialog, the timeout rejects it or the operator closes it.
  // Only the accepted outcome sets the flag.
  record.accepted = run_fixed_size_dialog(*d) == QDialog::Accepted;
  const std::int64_t elapsed = clock.elapsed();
  // The counters are copied after the dialog has ended, so the record holds their final values
  // when it is judged.
  record.runner_calls = shared->runner_calls.load();
  record.status_callbacks = shared->status_callbacks.load();
  record.log_callbacks = shared->log_callbacks.load();

  report["accepted"] = record.accepted;
  report["completed"] = record.completed;
  report["timed_out"] = record.timed_out;
  report["elapsed_ms"] = elapsed;
  report["completed_ms"] = record.completed_ms;
  report["fake_delay_ms"] = kFakeDelayMs;
  report["heartbeat_interval_ms"] = kHeartbeatIntervalMs;
  report["heartbeat_count"] = record.heartbeat_count;
  // The same count as "heartbeat_count", given under a second key.
  report["heartbeat_ticks"] = record.heartbeat_count;
  report["first_heartbeat_ms"] = record.first_heartbeat_ms;
  report["max_heartbeat_gap_ms"] = record.max_heartbeat_gap_ms;
  report["runner_calls"] = record.runner_calls;
  report["status_callbacks"] = record.status_callbacks;
  report["log_callbacks"] = record.log_callbacks;
  report["cancel_queries"] = shared->cancel_queries.load();
  report["controls_sampled_during_worker"] = record.controls_sampled_during_worker;
  report["run_button_disabled"] = record.run_button_disabled;
  report["ok_button_disabled"] = record.ok_button_disabled;
  report["cancel_button_enabled"] = record.cancel_button_enabled;
  report["details"] = "Performance autotune responsiveness probe used a fake delayed autotune backend.";
  report["ok"] = autotune_probe_passes(record);
  std::string text = qtui::dump_probe_json(report);
  // Deleting a child object takes it off its parent's list, so the dialog does not delete the
  // timers again.
  delete heartbeat;
  delete sampler;
  // The dialog was declared before the clock and the record and would outlive them on return.
  // Destroying it here ends the remaining single-shot callbacks while the objects they refer to
  // still exist.
  dialog.reset();
  return text;
}

std::string ProbePerformanceDialogAccessibilityJson() {
  return accessibility_sub_probe("performance_dialog_accessibility", [] {
    // No runner is started: the dialog is neither shown nor run.
    return std::make_unique<PerformanceQtDialog>(probe_performance_request(), RipPerformanceAutotuneRunner{});
  });
}

std::string ProbeJobSettingsDialogAccessibilityJson() {
  return accessibility_sub_probe("job_settings_dialog_accessibility", [] {
    gui::runtime::JobSettingsDialogRequest request;
    request.settings = JobSettings{};
    request.display_units = DisplayUnits::in;
    request.language = UiLanguage::English;
    return std::make_unique<JobSettingsQtDialog>(request);
  });
}

std::string ProbePrinterSettingsDialogAccessibilityJson() {
  return accessibility_sub_probe("printer_settings_dialog_accessibility", [] {
    return std::make_unique<PrinterSettingsQtDialog>(JobSettings{}, UiLanguage::English);
  });
}

std::string ProbeOutputSettingsDialogAccessibilityJson() {
  return accessibility_sub_probe("output_settings_dialog_accessibility", [] {
    return std::make_unique<OutputQtDialog>(OutputSettingsDialogRequest{}, UiLanguage::English);
  });
}

std::string ProbeHotFolderSettingsDialogAccessibilityJson() {
  return accessibility_sub_probe("hot_folder_settings_dialog_accessibility", [] {
    HotFolderSettings settings;
    settings.enabled = true;
    settings.folder_path = "/QELVO/hot-folder-probe";  // never looked at: the dialog is not run
    settings.incoming_file_mode = HotFolderIncomingFileMode::add_to_rip;
    settings.archive_import_mode = HotFolderImportMode::import_to_new_nest;
    settings.folder_import_mode = HotFolderImportMode::import_to_new_nest;
    settings.pdf_auto_nest_pages = true;
    settings.archive_auto_rip = false;
    settings.success_source_handling = HotFolderSuccessSourceHandling::keep_and_mark_processed;
    settings.scan_interval_seconds = 2;
    settings.settle_seconds = 3;
    settings.ready_checks_enabled = true;
    settings.max_files_per_scan = 256;
    settings.max_ready_per_scan = 64;
    settings.max_pending_auto_rip_intents = 1024;
    settings.stale_intent_ttl_seconds = 86400;
    return std::make_unique<HotFolderQtDialog>(settings, UiLanguage::English, nullptr);
  });
}

std::string ProbeFilenameCopiesDialogAccessibilityJson() {
  return accessibility_sub_probe("filename_copies_dialog_accessibility", [] {
    FilenameCopiesSettings settings;
    settings.enabled = false;
    settings.markers = {"copies", "\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xB8", "\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xB9"};
    settings.position = FilenameCopiesPosition::MarkerBeforeNumber;
    return std::make_unique<FilenameCopiesQtDialog>(settings, UiLanguage::English);
  });
}

std::string ProbeSheetAnnotationsDialogAccessibilityJson() {
  return accessibility_sub_probe("sheet_annotations_dialog_accessibility", [] {
    // The record's defaults are the probe's record (colour 0x0E1218, "Arial", logo on, ...).
    return std::make_unique<SheetAnnotationsQtDialog>(SheetAnnotationSettings{}, UiLanguage::English,
                                                      DisplayUnits::in);
  });
}

// The list order is the order of execution. Keys must be unique and differ from the envelope's own
// keys, as each report is assigned by key and would overwrite an equal one.
std::vector<UiResponsivenessSubProbe> ui_responsiveness_sub_probes() {
  return {
      {"autotune", &ProbePerformanceAutotuneResponsivenessJson, "Autotune responsiveness probe JSON parse failed."},
      {"performance_accessibility", &ProbePerformanceDialogAccessibilityJson,
       "Performance dialog accessibility probe JSON parse failed."},
      {"job_settings_accessibility", &ProbeJobSettingsDialogAccessibilityJson,
       "Job settings dialog accessibility probe JSON parse failed."},
      {"printer_settings_accessibility", &ProbePrinterSettingsDialogAccessibilityJson,
       "Printer settings dialog accessibility probe JSON parse failed."},
      {"output_settings_accessibility", &ProbeOutputSettingsDialogAccessibilityJson,
       "Output settings dialog accessibility probe JSON parse failed."},
      {"hot_folder_settings_accessibility", &ProbeHotFolderSettingsDialogAccessibilityJson,
       "Hot Folder settings dialog accessibility probe JSON parse failed."},
      {"filename_copies_accessibility", &ProbeFilenameCopiesDialogAccessibilityJson,
       "Filename Copies dialog accessibility probe JSON parse failed."},
      {"sheet_annotations_accessibility", &ProbeSheetAnnotationsDialogAccessibilityJson,
       "Sheet Labels dialog accessibility probe JSON parse failed."},
  };
}

// Each sub-probe runs even after an earlier one has failed, and the result is ok only if all of
// them are. An empty list counts as ok.
std::string ProbeQtUiResponsivenessJson(const std::vector<UiResponsivenessSubProbe>& sub_probes) {
  json report = envelope("qt_ui_responsiveness");
  bool all_ok = true;
  for (const UiResponsivenessSubProbe& sub : sub_probes) {
    bool ok = false;
    try {
      // Text that does not parse and an exception from the sub-probe itself both end in the
      // handler below.
      report[sub.key] = json::parse(sub.run());
      const json& value = report[sub.key];
      if (!value.is_object()) throw std::runtime_error("not an object");
      const auto it = value.find("ok");
      // A report without "ok" is kept as it stands but counts as failed; an "ok" of another type
      // makes the whole report unreadable.
      if (it != value.end()) {
        if (!it->is_boolean()) throw std::runtime_error("ok is not a boolean");
        ok = it->get<bool>();
      }
    } catch (const std::exception&) {
      // Replaces whatever was stored under the key, so a half-accepted report never stays in the
      // result.
      report[sub.key] = {{"ok", false}, {"details", sub.failure_text}};
      ok = false;
    }
    all_ok = all_ok && ok;
  }
  report["ok"] = all_ok;
  report["details"] = all_ok ? "Qt UI responsiveness probes completed." : "One or more Qt UI responsiveness probes failed.";
  return qtui::dump_probe_json(report);
}

std::string ProbeQtUiResponsivenessJson() { return ProbeQtUiResponsivenessJson(ui_responsiveness_sub_probes()); }

}  // namespace ryn
