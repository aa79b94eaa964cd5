#include "runtime/core/product_qt_runtime_service.h"

#include <exception>
#include <future>
#include <thread>
#include <utility>

#include "core/diagnostics_session.h"
#include "core/logger.h"
#include "core/ui_text.h"
#include "core/window_activity.h"
#include "runtime/core/ai_pack_install_session.h"
#include "runtime/core/rip_output_store.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/core/settings_commands.h"

namespace ryn::gui::runtime {

namespace {

std::shared_ptr<ProductQtRuntimeHooks> hooks_or_empty(std::shared_ptr<ProductQtRuntimeHooks> h) {
  return h ? std::move(h) : std::make_shared<ProductQtRuntimeHooks>();
}

std::size_t detail_pool_size(const ProductQtRuntimeServiceOptions& options) {
  const unsigned threads = options.hardware_concurrency ? options.hardware_concurrency()
                                                        : std::thread::hardware_concurrency();
  return detail_preview_pool_threads(threads);
}


// Runs one shutdown step; a failure is logged and the next step runs.
template <class Step>
void run_exit_step(const char* name, Step&& step) noexcept {
  try {
    step();
  } catch (const std::exception& error) {
    try {
      Logger::warn("Runtime shutdown step ", name, " failed: ", error.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      Logger::warn("Runtime shutdown step ", name, " failed.");
    } catch (...) {
    }
  }
}

}  // namespace

std::size_t detail_preview_pool_threads(unsigned hardware_threads) {
  if (hardware_threads < 6) return 2;
  if (hardware_threads < 12) return 3;
  return 4;
}

ProductQtRuntimeService::ProductQtRuntimeService(RipSettings settings, JobSettings job_settings_in,
                                                 ProductQtRuntimeServiceOptions options)
    : hooks_(hooks_or_empty(std::move(options.hooks))),
      runtime_state(),
      command_handlers(make_product_runtime_main_command_handlers(*this)),
      interaction_handlers(make_product_runtime_main_interaction_handlers(*this)),
      side_effect_adapters(make_product_runtime_main_side_effect_adapters(*this)),
      dispatcher(
          ProductGuiRuntimeProviders{
              [this] { return build_main_window_snapshot(); },
              [this] { return ui_language(); },
              [this](const qtui::MainWindowCommandRequest& request) {
                return command_family_availability(command_handlers, request);
              },
              [this](const qtui::MainWindowCommandRequest& request,
                     const qtui::UiWindowContext& window) {
                return dispatch_command_family(command_handlers, request, window);
              }},
          &runtime_state),
      rip_settings(settings),
      job_settings(std::move(job_settings_in)),
      processed_source_pool(1, 0),
      detail_preview_pool(detail_pool_size(options), 0) {
  configure_runtime_hotfolder_session_callbacks();
  configure_runtime_import_session_callbacks();
  configure_runtime_rip_job_coordinator_callbacks();
  apply_initial_settings(std::move(settings));
  hooks_->reload_direct_print_profile(*this);
  hooks_->load_hotfolder_history(*this);
  hooks_->restore_hotfolder_runtime_state(*this);
  hooks_->restore_workspace_session(*this);
  hooks_->restore_rip_output_state(*this);
  hooks_->restore_direct_print_queue(*this);
  hooks_->sweep_unfinished_rip_work(*this);
  hotfolder_session.sync_service();
  hooks_->start_platform_app_updater(*this);
  hooks_->reconcile_hotfolder_sources_at_startup(*this);
}

void ProductQtRuntimeService::apply_initial_settings(RipSettings settings) {
  apply_settings_to_view_state(*this, settings);
  hooks_->load_hotfolder_settings(*this);
}

ProductQtRuntimeService::~ProductQtRuntimeService() noexcept {
  ProductQtRuntimeHooks& h = *hooks_;
  run_exit_step("stop_tcp_output_send_at_exit", [&] { h.stop_tcp_output_send_at_exit(*this); });
  run_exit_step("stop_held_motion_at_exit", [&] { h.stop_held_motion_at_exit(*this); });
  run_exit_step("close_retained_direct_print_connection_at_exit",
                [&] { h.close_retained_direct_print_connection_at_exit(*this); });
  run_exit_step("save_direct_print_queue", [&] { h.save_direct_print_queue(*this); });
  run_exit_step("hotfolder_shutdown", [&] { h.shutdown_hotfolder_session(*this); });
  run_exit_step("hotfolder_persist_runtime_state",
                [&] { h.persist_hotfolder_runtime_state(*this); });
  run_exit_step("hotfolder_persist_history", [&] { h.persist_hotfolder_history(*this); });
  run_exit_step("save_workspace_session", [&] { h.save_workspace_session(*this); });
  run_exit_step("wait_pre_rip_guard", [&] { h.wait_pre_rip_guard(*this); });
  run_exit_step("discard_pending_rip_requests", [&] { h.discard_pending_rip_requests(*this); });
  run_exit_step("discard_queued_rip_jobs", [&] { h.discard_queued_rip_jobs(*this); });
  run_exit_step("cancel_running_rip_jobs", [&] { h.cancel_running_rip_jobs(*this); });
  run_exit_step("wait_running_rip_jobs", [&] { h.wait_running_rip_jobs(*this); });
  run_exit_step("ai_pack_install_shutdown", [&] { h.shutdown_ai_pack_install(*this); });
  run_exit_step("processed_source_pool_shutdown", [&] { processed_source_pool.shutdown(); });
  run_exit_step("detail_preview_pool_shutdown", [&] { detail_preview_pool.shutdown(); });
  run_exit_step("clear_preview_state", [&] { h.clear_preview_state(*this); });
  // Whatever the service still writes into the configuration folder is finished when it is gone:
  // the outputs' preview stores and the start's sweep, then the last saves of the two state
  // files. A caller may remove or reuse the folder at once.
  run_exit_step("wait_rip_output_preview_stores", [&] {
    for (std::future<void>& task : rip_output_preview_store_tasks) {
      if (task.valid()) task.wait();
    }
  });
  run_exit_step("wait_state_writers", [&] {
    rip_output_writer.wait();
    workspace_writer.wait();
  });
  run_exit_step("clear_diagnostics_runtime_state", [] { ryn::clear_diagnostics_runtime_state(); });
  run_exit_step("log_flush", [] { Logger::instance().flush(); });
}

qtui::CommandAvailability ProductQtRuntimeService::availability(
    const qtui::MainWindowCommandRequest& request) {
  return dispatcher.availability(request);
}

qtui::CommandResult ProductQtRuntimeService::execute(const qtui::MainWindowCommandRequest& request,
                                                     const qtui::UiWindowContext& window) {
  const WindowActivity activity("command", qtui::main_window_command_token(request.command));
  std::string message;
  try {
    return dispatcher.execute(request, window);
  } catch (const std::exception& error) {
    const std::string text = error.what();
    message = text.empty()
                  ? std::string("Operation stopped safely because of an unexpected runtime error.")
                  : "Operation stopped safely: " + text;
  } catch (...) {
    message = "Operation stopped safely because of an unexpected runtime error.";
  }
  return report_command_failure(runtime_state, std::move(message),
                                "product_gui_runtime.command_exception");
}

qtui::MainWindowSnapshot ProductQtRuntimeService::snapshot() {
  const WindowActivity activity("snapshot");
  return dispatcher.snapshot();
}

bool ProductQtRuntimeService::poll_background_work() {
  const WindowActivity activity("poll");
  poll_background_steps();
  return background_work_active();
}

UiLanguage ProductQtRuntimeService::language() { return dispatcher.language(); }

void ProductQtRuntimeService::dispatch(const qtui::MainWindowCommandRequest& request,
                                       qtui::NativeWindowId window) {
  (void)execute(request, make_ui_window_context(window));
}

UiLanguage ProductQtRuntimeService::ui_language() const {
  return resolve_ui_language(parse_ui_language(rip_settings.ui_language));
}

// The last place each id was found is remembered and checked before it is used: rows are
// added, removed and reordered in many places, so a remembered place may be stale, and then the
// list is searched from its end, where new rows arrive. A list of thousands of rows that grows at
// its end is thus searched in constant time per row. When fewer places are remembered than half
// the rows (none at all once a list was brought back at start), every row's place is remembered
// in one walk first: looking each row of such a list up in turn costs one walk, not one per row.
const qtui::PreparationRow* ProductQtRuntimeService::find_row(const std::string& id) const {
  const auto known = row_places_.find(id);
  if (known != row_places_.end() && known->second < preparation_rows.size() &&
      preparation_rows[known->second].id == id) {
    return &preparation_rows[known->second];
  }
  // A place that no longer holds its row means the list moved (rows removed or put in before
  // it): most other places are wrong too, so all are found again at once. Left to the search
  // below, each of them would cost a walk of the list (a nest removed ahead of a 3,000-row nest
  // cost its members' lookups 9 million comparisons).
  const bool moved = known != row_places_.end();
  if (moved || row_places_.size() > 2 * preparation_rows.size() + 1024) row_places_.clear();
  if (row_places_.size() < preparation_rows.size() / 2) {
    // The last row of an id wins, as in the search from the end.
    for (std::size_t i = 0; i < preparation_rows.size(); ++i) row_places_.insert_or_assign(preparation_rows[i].id, i);
    const auto found = row_places_.find(id);
    return found == row_places_.end() ? nullptr : &preparation_rows[found->second];
  }
  for (std::size_t i = preparation_rows.size(); i-- > 0;) {
    if (preparation_rows[i].id != id) continue;
    row_places_.insert_or_assign(id, i);
    return &preparation_rows[i];
  }
  return nullptr;
}

qtui::PreparationRow* ProductQtRuntimeService::find_row(const std::string& id) {
  return const_cast<qtui::PreparationRow*>(std::as_const(*this).find_row(id));
}

}  // namespace ryn::gui::runtime
