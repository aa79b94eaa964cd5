// The runtime service's three handler tables and the main window's callback table.

#include "core/logger.h"
#include "core/window_activity.h"
#include "runtime/core/app_menu_commands.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/settings_commands.h"

namespace ryn::gui::runtime {

namespace {

using qtui::CommandAvailability;
using qtui::CommandResult;
using qtui::MainWindowCommand;
using qtui::MainWindowCommandRequest;
using qtui::UiWindowContext;

// Ignores the request: both flags set and no reason text. The refusals in the command table below
// keep the first flag, clear the second and fill in the text.
CommandAvailability always_available(const MainWindowCommandRequest&) {
  return CommandAvailability{true, true, std::string()};
}

// Asks the hook anew at each call and caches nothing, so an availability answer and the later run
// of the same command can see different states.
bool direct_print_task_active(ProductQtRuntimeService& service) {
  return service.hooks().direct_print_run(service).task_active;
}

}  // namespace

// Window ids are passed on as they are, 0 included; the context from here carries the constant tag
// "qt".
qtui::UiWindowContext make_ui_window_context(qtui::NativeWindowId window) {
  return UiWindowContext{window, "qt"};
}

// Fills one entry per command family with a function that runs the command and one that says
// whether it can run. The lambdas hold a bare pointer to the service and do not keep it alive, so
// the service must outlive the table and its copies.
ProductGuiCommandHandlers make_product_runtime_main_command_handlers(
    ProductQtRuntimeService& service) {
  ProductQtRuntimeService* s = &service;
  ProductGuiCommandHandlers table;
  // Captures the local table by reference, so it may only be used inside this function; the
  // functions it stores capture the service pointer by value and can run after the return.
  const auto set = [&table](ProductGuiCommandFamily family, CommandExecuteFunction execute,
                            CommandAvailabilityFunction availability) {
    table.entry(family) = {std::move(execute), std::move(availability)};
  };
  set(ProductGuiCommandFamily::app_menu,
      [s](const MainWindowCommandRequest& r, const UiWindowContext& w) {
        return handle_app_menu_command(*s, r, w);
      },
      always_available);
  set(ProductGuiCommandFamily::file_import,
      [s](const MainWindowCommandRequest& r, const UiWindowContext& w) {
        return handle_add_files_command(*s, r, w);
      },
      always_available);
  set(ProductGuiCommandFamily::rip_output,
      [s](const MainWindowCommandRequest& r, const UiWindowContext& w) -> CommandResult {
        // The ids come from the request. The result passes through report_unsaid_failure with the
        // runtime state, which the cancel branch below does without.
        if (r.command == MainWindowCommand::send_to_rip) {
          return report_unsaid_failure(s->runtime_state,
                                       s->hooks().start_rip_from_selection(*s, r.ids, w));
        }
        // Takes no ids: whatever the request lists, the hook is asked to cancel all jobs. A
        // command of this family that is neither of the two gets the coded unavailable result.
        if (r.command == MainWindowCommand::cancel_rip) return s->hooks().cancel_all_rip_jobs(*s);
        return make_unavailable_result("product_gui_runtime.rip_output_unsupported",
                                       "Unsupported RIP/output command.");
      },
      always_available);
  set(ProductGuiCommandFamily::update,
      [s](const MainWindowCommandRequest& r, const UiWindowContext& w) {
        return handle_update_menu_command(*s, r, w);
      },
      always_available);
  set(ProductGuiCommandFamily::close_quit,
      [s](const MainWindowCommandRequest& r, const UiWindowContext& w) {
        return s->hooks().quit_command(*s, r, w);
      },
      [s](const MainWindowCommandRequest& r) {
        // The printer run is read at each query, so the refusal ends by itself once the hook
        // reports no active task; nothing has to reset it.
        if (!direct_print_task_active(*s)) return always_available(r);
        return CommandAvailability{
            true, false,
            "A printer operation must reach its terminal state before QELVO can close."};
      });
  set(ProductGuiCommandFamily::preview_navigation,
      [s](const MainWindowCommandRequest& r, const UiWindowContext& w) {
        return s->side_effect_adapters.run_preview_navigation_command(r.command, w);
      },
      always_available);
  set(ProductGuiCommandFamily::preparation_setup,
      [s](const MainWindowCommandRequest& r, const UiWindowContext& w) {
        return s->side_effect_adapters.run_preparation_command(r.command, w);
      },
      always_available);
  set(ProductGuiCommandFamily::settings,
      [s](const MainWindowCommandRequest& r, const UiWindowContext& w) {
        // The run status is applied first, so that the test after it judges the state this hook
        // leaves behind. Swapping the two would decide on the state before the update.
        if (r.command == MainWindowCommand::output) s->hooks().apply_direct_print_run_status(*s);
        // Tested again on execution because the availability answer may be older than the request:
        // a printer task can have started in between. Other settings commands skip the test and
        // run during a print.
        if (r.command == MainWindowCommand::output && direct_print_task_active(*s)) {
          return refuse_output_settings_while_busy(*s, w);
        }
        return s->side_effect_adapters.run_settings_command(r.command, w);
      },
      [s](const MainWindowCommandRequest& r) {
        // The command is compared first, so only the output command asks for the printer run;
        // every other settings command is available without that query.
        if (r.command != MainWindowCommand::output || !direct_print_task_active(*s)) {
          return always_available(r);
        }
        return CommandAvailability{
            true, false,
            "Wait for the current printer operation to finish before opening Direct Print "
            "settings."};
      });
  set(ProductGuiCommandFamily::color_config,
      [s](const MainWindowCommandRequest& r, const UiWindowContext& w) {
        // This is the command make_product_qt_callbacks puts into the startup requests. It goes to
        // the service's own prompt, while the rest of the family goes through the side-effect
        // adapters.
        if (r.command == MainWindowCommand::offer_bundled_color_config) {
          return s->prompt_first_launch_color_config(w);
        }
        return s->side_effect_adapters.run_color_config_command(r.command, w);
      },
      always_available);
  set(ProductGuiCommandFamily::legacy_deferred,
      [](const MainWindowCommandRequest&, const UiWindowContext&) {
        // Needs no service and looks at neither argument: whatever is routed to this family gets
        // the same coded result.
        return make_unavailable_result("product_gui_runtime.deferred_route_unsupported",
                                       "Runtime command route is not implemented.");
      },
      always_available);
  return table;
}

// One entry per interaction kind. Three of the entries serve two kinds of request and branch on
// r.kind, which also decides which fields of the request are read. As in the command table, the
// lambdas borrow the service, which must outlive them.
ProductGuiInteractionHandlers make_product_runtime_main_interaction_handlers(
    ProductQtRuntimeService& service) {
  using Kind = ProductGuiInteractionKind;
  using RequestKind = ProductGuiInteractionRequestKind;
  ProductQtRuntimeService* s = &service;
  ProductGuiInteractionHandlers table;
  table.entry(Kind::selection) = [s](const ProductGuiInteractionRequest& r,
                                     const UiWindowContext&) {
    return s->select_preparation_rows(r.ids);
  };
  table.entry(Kind::queue_remove) = [s](const ProductGuiInteractionRequest& r,
                                        const UiWindowContext& w) {
    // A queue_action request works on the list in r.ids; any other kind names a single row in
    // r.target_id. Reading the wrong field would act on a value this kind of request is not read
    // for.
    if (r.kind == RequestKind::queue_action) {
      return s->side_effect_adapters.run_output_action_interaction(r.ids, r.action, w);
    }
    return s->side_effect_adapters.run_queue_remove_interaction(r.target_id, r.action, w);
  };
  table.entry(Kind::quantity_size_line) = [s](const ProductGuiInteractionRequest& r,
                                              const UiWindowContext& w) {
    return s->side_effect_adapters.run_quantity_size_interaction(r.target_id, r.action, w);
  };
  table.entry(Kind::preview_navigation) = [s](const ProductGuiInteractionRequest& r,
                                              const UiWindowContext& w) {
    // A preview_value request carries a command with a number; the other preview requests carry a
    // target and an action text, so the two go to different adapters.
    if (r.kind == RequestKind::preview_value) {
      return s->side_effect_adapters.run_preview_color_interaction(r.preview_command, r.value, w);
    }
    return s->side_effect_adapters.run_preview_effect_interaction(r.target_id, r.action, w);
  };
  table.entry(Kind::preparation_setup) = [s](const ProductGuiInteractionRequest& r,
                                             const UiWindowContext& w) {
    // Moves have their own fields, move_ids and move_destination_id; the ids and target_id of the
    // request are not looked at here.
    if (r.kind == RequestKind::move_rows) {
      return s->side_effect_adapters.run_move_preparation_interaction(r.move_ids,
                                                                      r.move_destination_id, w);
    }
    return s->side_effect_adapters.run_preparation_setup_interaction(r.target_id, r.action, w);
  };
  table.entry(Kind::color_config) = [s](const ProductGuiInteractionRequest& r,
                                        const UiWindowContext& w) {
    return s->side_effect_adapters.run_color_config_interaction(r.target_id, r.action, w);
  };
  table.entry(Kind::legacy_deferred) = [](const ProductGuiInteractionRequest&,
                                          const UiWindowContext&) {
    // The code differs from the one of the deferred command family, so a result shows which of the
    // two tables answered.
    return make_unavailable_result("product_gui_runtime.interaction_deferred_route_unsupported",
                                   "Runtime interaction route is not implemented.");
  };
  return table;
}

// Connects the adapters back to the service: one function that reads a row's state, one shared
// executor for six kinds of plan, and a direct route for queue selection. The service is borrowed
// here too.
ProductGuiSideEffectRuntimeAdapters make_product_runtime_main_side_effect_adapters(
    ProductQtRuntimeService& service) {
  ProductQtRuntimeService* s = &service;
  ProductGuiSideEffectRuntimeAdapters adapters;
  adapters.row_state = [s](const std::string& row_id) { return s->preparation_row_state(row_id); };
  // Each of the six slots below gets a copy of this executor. It does not pass on which slot was
  // used, so execute_side_effect_plan has only the plan and the window to tell the cases apart.
  const SideEffectExecutor executor = [s](const ProductGuiSideEffectPlan& plan,
                                          const UiWindowContext& w) {
    return s->execute_side_effect_plan(plan, w);
  };
  adapters.quantity_size = executor;
  adapters.queue_output = executor;
  adapters.preview = executor;
  adapters.settings = executor;
  adapters.preparation_setup = executor;
  adapters.color_config = executor;
  // Bypasses the executor: of the plan only the ids are used, and they go straight to the hook
  // that selects RIP outputs.
  adapters.queue_selection = [s](const ProductGuiSideEffectPlan& plan, const UiWindowContext&) {
    return s->hooks().select_rip_outputs(*s, plan.ids);
  };
  return adapters;
}

// Returns a copy of the few facts the adapters need, so the caller holds no pointer into the rows
// and may change them afterwards.
ProductGuiPreparationRowState ProductQtRuntimeService::preparation_row_state(
    const std::string& row_id) const {
  ProductGuiPreparationRowState state;
  const qtui::PreparationRow* row = find_row(row_id);
  // An unknown id is no error: the state goes back with its defaults, and found is not set.
  // Callers have to look at found before they use the other fields.
  if (row == nullptr) return state;
  state.found = true;
  // Only "nest" and "nest_file" are told apart; any other kind text, an empty one included, reads
  // as a plain file.
  state.kind = row->kind == "nest"        ? ProductGuiPreparationRowKind::nest
               : row->kind == "nest_file" ? ProductGuiPreparationRowKind::nest_file
                                          : ProductGuiPreparationRowKind::file;
  // The quantity is never below 1 here: a stored 0 or -3 reads 1, while 5 stays 5.
  state.quantity = row->quantity < 2 ? 1 : row->quantity;
  state.multi_copy = row->multi_copy;
  return state;
}

// Tells whether a running RIP holds the row, either by its own id or, for a file in a nest, by the
// id of the nest.
bool ProductQtRuntimeService::row_locked_by_rip(const qtui::PreparationRow& row) const {
  // Asked of every row at every refresh: no hashing of ids while nothing is ripped.
  if (rip_locked_row_ids.empty()) return false;
  if (rip_locked_row_ids.count(row.id) != 0) return true;
  // Locks pass downwards only. With "n1" in the set, the nest n1 and each nest_file whose
  // parent_id is "n1" are locked; with only a nest_file's id in the set, its nest and its siblings
  // stay free.
  return row.kind == "nest_file" && !row.parent_id.empty() &&
         rip_locked_row_ids.count(row.parent_id) != 0;
}

// The result is dropped because the window's callback returns nothing, so a failure the operator
// should see must be reported by the handler itself. The two route functions below work the same
// way.
void ProductQtRuntimeService::route_text_command(std::string target_id, std::string text,
                                                 qtui::NativeWindowId window) {
  (void)route_text_command_to_interaction(interaction_handlers, std::move(target_id),
                                          std::move(text), make_ui_window_context(window));
}

// Passes any action text on to the preparation setup route, not just moves; run_preparation_action
// of the callback table comes in here.
void ProductQtRuntimeService::route_move_rows_interaction(std::vector<std::string> ids,
                                                          std::string action,
                                                          qtui::NativeWindowId window) {
  (void)route_preparation_setup_interaction(interaction_handlers, std::move(ids),
                                            std::move(action), make_ui_window_context(window));
}

// Serves run_queue_action of the callback table. It takes the queue action route, which carries a
// list of ids, and not the route for a single target.
void ProductQtRuntimeService::route_queue_remove_interaction(std::vector<std::string> ids,
                                                             std::string action,
                                                             qtui::NativeWindowId window) {
  (void)route_queue_action_interaction(interaction_handlers, std::move(ids), std::move(action),
                                       make_ui_window_context(window));
}

// True only when a profile is loaded, the printer is not connected and a completed check found at
// least one running process image.
bool ProductQtRuntimeService::direct_print_interlock_active() {
  const DirectPrintRunView run = hooks_->direct_print_run(*this);
  // Returns before the process check, so that check is not run while no profile is loaded or while
  // the printer is connected.
  if (!run.profile_loaded || run.connected) return false;
  const direct_print::ProcessInterlockCheck check = hooks_->check_process_interlock(*this);
  // A check that did not complete or that reports an error counts as no interlock, even if it
  // lists images. One listed image is enough when the check completed without error.
  return check.completed && check.error.empty() && !check.running_images.empty();
}

// Two layers of try: the inner one turns an exception of the route into a log line and a reported
// failure, the outer one swallows what the reporting itself throws. An exception that left this
// noexcept function would end the program.
void run_preview_command(ProductQtRuntimeService& service, std::string command,
                         std::uint32_t value, qtui::NativeWindowId window) noexcept {
  const char* code = "product_gui_runtime.preview_background_exception";
  try {
    try {
      (void)route_preview_interaction(service.interaction_handlers, std::move(command), value,
                                      make_ui_window_context(window));
    } catch (const std::exception& error) {
      // Copying the text can itself throw when memory is short. That happens inside the outer try,
      // so the outer catch takes it.
      const std::string text = error.what();
      Logger::error("QELVO preview-background update stopped by exception: ", text);
      (void)report_command_failure(service.runtime_state,
                                   "Preview background was not changed: " + text, code);
    } catch (...) {
      Logger::error("QELVO preview-background update stopped by unknown exception.");
      (void)report_command_failure(
          service.runtime_state,
          "Preview background was not changed because of an unexpected runtime error.", code);
    }
  } catch (...) {
    // The report itself failed (out of memory): nothing may reach the event loop.
  }
}

// Creates the service and the callbacks the window calls. Nearly all the work is forwarding: to
// the dispatcher, the service's route functions or its hooks. Each lambda holds a shared pointer,
// so the service lives at least as long as the callbacks or any copy of them.
qtui::MainWindowCallbacks make_product_qt_callbacks(
    RipSettings settings, JobSettings job_settings, bool offer_first_launch_color_config,
    std::shared_ptr<ProductQtRuntimeService>* service_out,
    ProductQtRuntimeServiceOptions options) {
  using Ids = std::vector<std::string>;
  using Window = qtui::NativeWindowId;
  qtui::MainWindowCallbacks callbacks;
  auto service = std::make_shared<ProductQtRuntimeService>(std::move(settings),
                                                           std::move(job_settings),
                                                           std::move(options));
  // A null service_out means the caller does not want the service; otherwise the caller becomes a
  // further owner.
  if (service_out != nullptr) *service_out = service;
  callbacks.runtime_service = service;
  callbacks.auto_refresh = true;

  callbacks.snapshot = [service] { return service->dispatcher.snapshot(); };
  callbacks.language = [service] { return service->dispatcher.language(); };
  // Commands without row ids come in here and go through execute; the result is dropped, as the
  // window expects none.
  callbacks.run_command = [service](MainWindowCommand command, Window window) {
    MainWindowCommandRequest request;
    request.command = command;
    request.active_seconds = 60;
    (void)service->execute(request, make_ui_window_context(window));
  };
  callbacks.import_paths = [service](Ids paths, Window window) {
    // Has to be a named object: it then lasts until the lambda returns, whereas an unnamed
    // temporary would be destroyed before the import starts. The same holds in the callbacks
    // below.
    const WindowActivity activity("callback", "import_paths");
    CommandResult result = service->add_import_paths_default_context(std::move(paths), window);
    // A dropped path's failure is said as a chosen one's is: a warning in the log, once.
    if (result.status != 0) return report_import_failure(service->runtime_state, std::move(result));
    return result;
  };
  callbacks.edit_nest_sizes = [service](std::string row_id, Ids ids, int x, int y, Window window) {
    const WindowActivity activity("callback", "edit_nest_sizes");
    // Whatever the callback's name suggests, it calls the row menu hook, with the row, the ids and
    // the position x, y passed on unchanged.
    service->hooks().show_preparation_row_menu(*service, std::move(row_id), std::move(ids), x, y,
                                               make_ui_window_context(window));
  };
  callbacks.select_preparation_rows = [service](Ids ids, Window window) {
    const WindowActivity activity("callback", "select_preparation_rows");
    service->route_row_selection(std::move(ids), window);
  };
  // Reaches the same hook as the send_to_rip command, but directly and with the ids the window
  // passes, not through the command table.
  callbacks.send_to_rip = [service](Ids ids, Window window) {
    const WindowActivity activity("callback", "send_to_rip");
    (void)service->hooks().start_rip_from_selection(*service, std::move(ids),
                                                    make_ui_window_context(window));
  };
  callbacks.select_queue_rows = [service](Ids ids, Window window) {
    const WindowActivity activity("callback", "select_queue_rows");
    service->route_queue_selection(std::move(ids), window);
  };
  callbacks.run_queue_action = [service](Ids ids, std::string action, Window window) {
    const WindowActivity activity("callback", "run_queue_action");
    service->route_queue_remove_interaction(std::move(ids), std::move(action), window);
  };
  callbacks.run_preparation_action = [service](Ids ids, std::string action, Window window) {
    const WindowActivity activity("callback", "run_preparation_action");
    service->route_move_rows_interaction(std::move(ids), std::move(action), window);
  };
  callbacks.run_text_command = [service](std::string target, std::string text, Window window) {
    const WindowActivity activity("callback", "run_text_command");
    service->route_text_command(std::move(target), std::move(text), window);
  };
  callbacks.run_preview_command = [service](std::string command, std::uint32_t value,
                                            Window window) {
    const WindowActivity activity("callback", "run_preview_command");
    // Goes through the free function, so that an exception of the preview route ends there and
    // does not reach the window's event loop.
    run_preview_command(*service, std::move(command), value, window);
  };
  callbacks.print_rip_outputs = [service](Ids ids, Window window) {
    const WindowActivity activity("callback", "print_rip_outputs");
    service->hooks().enqueue_rip_output_for_print(*service, std::move(ids),
                                                  make_ui_window_context(window));
  };
  callbacks.direct_print_interlock_active = [service] {
    return service->direct_print_interlock_active();
  };
  // The window id is not used: the selection is set on the service without a window context.
  callbacks.select_direct_print_items = [service](Ids ids, Window) {
    const WindowActivity activity("callback", "select_direct_print_items");
    service->select_direct_print_items(std::move(ids));
  };
  callbacks.run_direct_print_queue_command = [service](Ids ids, std::string command,
                                                       Window window) {
    const WindowActivity activity("callback", "run_direct_print_queue_command");
    service->hooks().handle_direct_print_queue_command(*service, std::move(ids), std::move(command),
                                                       make_ui_window_context(window));
  };
  // Forwards top and bottom in this order without comparing or limiting them; range checks are up
  // to the hook.
  callbacks.set_direct_print_region = [service](Ids ids, double top, double bottom, Window window) {
    const WindowActivity activity("callback", "set_direct_print_region");
    service->hooks().set_direct_print_region(*service, std::move(ids), top, bottom,
                                             make_ui_window_context(window));
  };

  // The offer is only queued here, not run. When the request is executed, the color_config entry
  // of the command table recognises the command and calls the service's prompt. Without the flag
  // this function adds no startup request.
  if (offer_first_launch_color_config) {
    MainWindowCommandRequest request;
    request.command = MainWindowCommand::offer_bundled_color_config;
    request.active_seconds = 60;
    callbacks.startup_requests.push_back(std::move(request));
  }
  return callbacks;
}

}  // namespace ryn::gui::runtime
