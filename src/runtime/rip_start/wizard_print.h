#pragma once

// The linearisation wizard's Print step: one single-file RIP job per chart file, ripped one
// after the other with the ordinary RIP worker on the caller's thread (the wizard waits), the
// results registered as RIP outputs, and the message that tells the operator where the printer
// files went and which wizard step comes next. GUI thread; each chart's worker runs on a thread
// of its own.

#include <functional>
#include <string>
#include <vector>

#include "runtime/core/runtime_records.h"
#include "runtime/jobs/rip_worker.h"
#include "runtime/rip_start/send_to_rip.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// "final" when the name has at least 5 characters and contains "final" (case-sensitive), else
// "draft".
std::string linearization_chart_kind(const std::string& chart_name);
// The wizard's settings with the output section (but for the File Output extension, which stays
// as the wizard gave it), the RIP performance, the UI language and the display units of the
// service's current settings.
RipSettings wizard_rip_settings(const ProductQtRuntimeService& service, const RipSettings& settings);

// The chart's print size and its one-sheet preview into the request (none when the chart
// cannot be probed).
void build_wizard_rip_output_preview(ProductQtRuntimeService& service,
                                     const std::string& chart_path, RuntimeRipJobRequest& request);

// One request per non-empty chart path; false with the first failure's text (no requests).
bool build_wizard_rip_requests(ProductQtRuntimeService& service,
                               const std::vector<std::string>& chart_paths,
                               const RipSettings& settings, const JobSettings& job_settings,
                               const std::string& step_suffix,
                               std::vector<RuntimeRipJobRequest>& out, std::string& error);

// Where the printer files went and the wizard step that comes next.
std::string format_rip_completion_message(const std::string& step_suffix,
                                          const RipSettings& settings,
                                          const std::vector<std::string>& output_paths);

// Rips the charts in order and registers each result; false with the error at the first
// failure (earlier outputs stay registered, later charts are not ripped).
bool run_linearization_wizard_rip(ProductQtRuntimeService& service,
                                  const std::vector<std::string>& chart_paths,
                                  const RipSettings& settings, const JobSettings& job_settings,
                                  const std::string& chart_name,
                                  const std::function<void(const std::string&)>& progress,
                                  std::vector<std::string>& outputs, std::string& message,
                                  std::string& error, const PreRipUpdateStage& update_stage = {},
                                  const RipWorkerPipeline& pipeline = default_rip_worker_pipeline());

}  // namespace ryn::gui::runtime
