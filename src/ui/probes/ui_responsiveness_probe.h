#pragma once

// The UI responsiveness probe: the RIP Performance dialog's autotune run against a fake delayed
// backend (does the dialog's event loop keep turning, are its buttons in the running state) and
// the accessible names of the settings dialogs' labelled controls. It only measures: no
// settings are saved and nothing is tuned.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ryn {

// One sub-probe of the composite: the key its report is nested under, the function and the
// text that replaces a report that cannot be read.
struct UiResponsivenessSubProbe {
  const char* key;
  std::function<std::string()> run;
  const char* failure_text;
};

// The eight sub-probes in their order.
std::vector<UiResponsivenessSubProbe> ui_responsiveness_sub_probes();

std::string ProbeQtUiResponsivenessJson();
// With the sub-probe list replaced (tests).
std::string ProbeQtUiResponsivenessJson(const std::vector<UiResponsivenessSubProbe>& sub_probes);

std::string ProbePerformanceAutotuneResponsivenessJson();
std::string ProbePerformanceDialogAccessibilityJson();
std::string ProbeJobSettingsDialogAccessibilityJson();
std::string ProbePrinterSettingsDialogAccessibilityJson();
std::string ProbeOutputSettingsDialogAccessibilityJson();
std::string ProbeHotFolderSettingsDialogAccessibilityJson();
std::string ProbeFilenameCopiesDialogAccessibilityJson();
std::string ProbeSheetAnnotationsDialogAccessibilityJson();

// What the autotune sub-probe's heartbeat and sampler record on the GUI thread.
struct AutotuneProbeRecord {
  std::int64_t heartbeat_count = 0;
  std::int64_t first_heartbeat_ms = -1;
  std::int64_t last_heartbeat_ms = -1;
  std::int64_t max_heartbeat_gap_ms = 0;
  std::int64_t completed_ms = -1;
  bool accepted = false;
  bool completed = false;
  bool timed_out = false;
  bool controls_sampled_during_worker = false;
  bool run_button_disabled = false;
  bool ok_button_disabled = false;
  bool cancel_button_enabled = false;
  int runner_calls = 0;
  int status_callbacks = 0;
  int log_callbacks = 0;
};

// One heartbeat tick at elapsed time t.
void record_autotune_heartbeat(AutotuneProbeRecord& record, std::int64_t t_ms);

// The pass rule: accepted, completed, not timed out, one runner call, status and log callbacks,
// the buttons in their running state while the worker ran, at least 3 heartbeats and no gap
// above 500 ms.
bool autotune_probe_passes(const AutotuneProbeRecord& record);

}  // namespace ryn
