#include "ui/probes/linearization_wizard_rebuild_probe.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <memory>

#include "runtime/core/linearization_wizard_session.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"
#include "ui/linearization/linearization_wizard.h"
#include "ui/probes/probe_report.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace {

using nlohmann::json;

constexpr int kCompactWidth = 1040;
constexpr int kCompactHeight = 420;
constexpr int kExpandedWidth = 1160;
constexpr int kExpandedHeight = 740;
constexpr int kReturnHeightDrop = 200;

bool compact(const WizardWindowSize& size) {
  return size.width <= kCompactWidth && size.height <= kCompactHeight;
}

bool expanded(const WizardWindowSize& size) {
  return size.width >= kExpandedWidth && size.height >= kExpandedHeight;
}

struct Visit {
  int state;
  const char* name;
};

}  // namespace

WizardSizeVerdicts judge_wizard_rebuild_sizes(const WizardRebuildSizes& sizes) {
  WizardSizeVerdicts verdicts;
  verdicts.draft_print_initial_compact = compact(sizes.draft_print);
  verdicts.analyze_step_expanded = expanded(sizes.draft_analyze) && expanded(sizes.final_analyze);
  verdicts.return_print_step_compact =
      compact(sizes.final_print) && compact(sizes.return_draft_print) &&
      sizes.return_draft_print.height + kReturnHeightDrop < sizes.draft_analyze.height;
  return verdicts;
}

std::string ProbeLinearizationWizardRebuildJson() {
  json report;
  report["ok"] = false;
  report["probe"] = "linearization_wizard_rebuild";
  if (qtui::qt_application() == nullptr) {
    report["details"] = "QApplication is unavailable.";
    return qtui::dump_probe_json(report);
  }
  auto session = std::make_unique<LinearizationWizardSession>(RipSettings(), JobSettings());
  session->draft_input_files = {"draft_input_probe.png"};
  session->final_input_files = {"final_input_probe.png"};
  session->draft_output_files = {"draft_print_probe.prt"};
  session->final_output_files = {"final_print_probe.prt"};
  auto callbacks = std::make_unique<LinearizationWizardCallbacks>();
  auto wizard = std::make_unique<LinearizationWizardQtDialog>(*session, *callbacks, UiLanguage::English, nullptr);
  report["created"] = true;
  wizard->show();

  json steps = json::array();
  // Rebuilds the wizard on the step; the item count of its content layout, or -1 without one.
  const auto visit = [&](const Visit& v, WizardWindowSize& size) {
    LinearizationWizardProbeAccess::rebuild_at_step(*wizard, v.state);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
    size = {wizard->width(), wizard->height()};
    steps.push_back(v.name);
    const QVBoxLayout* layout = LinearizationWizardProbeAccess::content_layout(*wizard);
    return layout != nullptr ? layout->count() : -1;
  };

  WizardRebuildSizes sizes;
  const int draft_print_count = visit({0, "draft_print"}, sizes.draft_print);
  const QPointer<QWidget> draft_print_widget = wizard->first_content_widget();

  const int draft_analyze_count = visit({1, "draft_analyze"}, sizes.draft_analyze);
  const bool draft_print_cleared = draft_print_widget.isNull();
  const QPointer<QWidget> draft_analyze_widget = wizard->first_content_widget();

  const int final_analyze_count = visit({3, "final_analyze"}, sizes.final_analyze);
  const bool draft_analyze_cleared = draft_analyze_widget.isNull();
  const QPointer<QTimer> timer = wizard->apply_timer();
  const bool timer_started = !timer.isNull();
  const QPointer<QWidget> final_analyze_widget = wizard->first_content_widget();

  const int final_print_count = visit({2, "final_print"}, sizes.final_print);
  const bool final_analyze_cleared = final_analyze_widget.isNull();
  const bool timer_deleted = timer.isNull() && wizard->apply_timer().isNull();

  const int return_draft_print_count = visit({0, "draft_print"}, sizes.return_draft_print);
  const WizardSizeVerdicts verdicts = judge_wizard_rebuild_sizes(sizes);

  const bool guards_cleared = draft_print_cleared && draft_analyze_cleared && final_analyze_cleared && timer_deleted;
  const bool counts_positive = draft_print_count > 0 && draft_analyze_count > 0 && final_analyze_count > 0 &&
                               final_print_count > 0 && return_draft_print_count > 0;

  report["sequence_completed"] = true;
  report["rebuild_count"] = static_cast<int>(steps.size());
  report["steps_visited"] = steps;
  report["draft_print_count"] = draft_print_count;
  report["draft_analyze_count"] = draft_analyze_count;
  report["final_analyze_count"] = final_analyze_count;
  report["final_print_count"] = final_print_count;
  report["final_draft_print_count"] = return_draft_print_count;
  report["initial_draft_print_width"] = sizes.draft_print.width;
  report["initial_draft_print_height"] = sizes.draft_print.height;
  report["draft_analyze_width"] = sizes.draft_analyze.width;
  report["draft_analyze_height"] = sizes.draft_analyze.height;
  report["final_analyze_width"] = sizes.final_analyze.width;
  report["final_analyze_height"] = sizes.final_analyze.height;
  report["final_print_width"] = sizes.final_print.width;
  report["final_print_height"] = sizes.final_print.height;
  report["return_draft_print_width"] = sizes.return_draft_print.width;
  report["return_draft_print_height"] = sizes.return_draft_print.height;
  report["draft_print_initial_compact"] = verdicts.draft_print_initial_compact;
  report["analyze_step_expanded"] = verdicts.analyze_step_expanded;
  report["return_print_step_compact"] = verdicts.return_print_step_compact;
  report["stale_draft_print_widget_cleared"] = draft_print_cleared;
  report["stale_draft_analyze_widget_cleared"] = draft_analyze_cleared;
  report["stale_final_analyze_widget_cleared"] = final_analyze_cleared;
  report["stale_files_list_after_analyze"] = !draft_print_cleared;
  report["stale_analyze_panel_after_print"] = !(draft_analyze_cleared && final_analyze_cleared);
  report["final_apply_timer_started"] = timer_started;
  report["final_apply_timer_deleted_on_rebuild"] = timer_deleted;
  report["apply_timer_started"] = timer_started;
  report["apply_timer_stopped_after_rebuild"] = timer_deleted;
  report["qpointer_guards_cleared"] = guards_cleared;
  report["details"] = "Linearization wizard rebuild deletes removed content and timers deterministically.";
  report["ok"] = counts_positive && guards_cleared && timer_started && verdicts.draft_print_initial_compact &&
                 verdicts.analyze_step_expanded && verdicts.return_print_step_compact;
  const std::string text = qtui::dump_probe_json(report);
  wizard.reset();
  callbacks.reset();
  session.reset();
  return text;
}

}  // namespace ryn
