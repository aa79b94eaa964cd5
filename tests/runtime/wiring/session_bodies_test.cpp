// The bodies the service hands its sessions and dialogs: the hot-folder source finalizers with
// the managed-imports prune, the window's import entry point, the UI state pairs, the source
// description of processed sources, the command fence seen from the window, and the wizard's
// file chooser and output preview.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/import/import_cache.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/hotfolder_finalizers.h"
#include "runtime/core/interactions.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_ui_state.h"
#include "runtime/core/side_effect_plans.h"
#include "runtime/core/source_description.h"
#include "runtime/core/wizard_output_preview.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "support/scoped_env.h"
#include "support/prepared_import.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::CommandResult;
using ryn::qtui::MainWindowCommand;
using ryn::qtui::MainWindowCommandRequest;
using Strings = std::vector<std::string>;
using Keys = std::set<std::string>;

// Records what the bodies reach; the prune answers with the next scripted result.
struct RecordingHooks : ProductQtRuntimeHooks {
  // One ordered log shared by the hooks, so a single comparison checks which hooks ran, with which
  // arguments, and in what order. Arguments are appended after colons.
  Strings calls;
  // Filled only by the window command hooks, one entry beside each of their calls. Imports, prunes
  // and hot-folder operations add none, so back() is meaningful only after a window command was
  // recorded.
  std::vector<ryn::qtui::UiWindowContext> contexts;
  // A queue of scripted answers, consumed from the front, one for each prune.
  std::vector<ryn::ManagedImportPruneResult> prune_results;
  // The two key sets and the age hold the arguments of the latest prune only; each call overwrites
  // them.
  Keys prune_keep;
  Keys prune_finished;
  // Starts at -1, a value the tests do not expect, so a prune that did not run cannot pass the
  // check for 60.
  int prune_age = -1;
  bool finish_ok = true;

  // The flag becomes the prefix of the recorded text: false with "/hot/a.png" and "manual remove"
  // gives "delete:/hot/a.png:manual remove". The scripted finish_ok goes back unchanged, so a test
  // can follow success and failure through the caller.
  bool finish_hotfolder_sources(ProductQtRuntimeService&, const ryn::HotFolderReadyFile& source,
                                bool mark_processed, const std::string& reason) override {
    calls.push_back(std::string(mark_processed ? "mark:" : "delete:") + source.path + ":" + reason);
    return finish_ok;
  }
  ryn::ManagedImportPruneResult prune_hot_folder_managed_imports(ProductQtRuntimeService&,
                                                                 const Keys& keep,
                                                                 const Keys& finished,
                                                                 int min_age) override {
    calls.push_back("prune");
    prune_keep = keep;
    prune_finished = finished;
    prune_age = min_age;
    // With no script left the answer is a default result. The check also has to precede front(),
    // which is undefined on an empty vector.
    if (prune_results.empty()) return {};
    ryn::ManagedImportPruneResult result = prune_results.front();
    // The result was copied out first because erase destroys the front element.
    prune_results.erase(prune_results.begin());
    return result;
  }
  // The import session hands each file it takes to the preparation list here; no row is made.
  std::optional<std::string> add_file_row(ProductQtRuntimeService&,
                                          const ryn::gui::FileImportSpec& spec) override {
    // The import counts the file as accepted even though no row comes back: the window import test
    // still reads "1 direct file(s)" in the status.
    calls.push_back("row:" + spec.path);
    return std::nullopt;
  }
  // The hot-folder session's operations.
  void queue_hotfolder_auto_rip(ProductQtRuntimeService&) override { calls.push_back("auto_rip"); }
  void apply_deferred_hotfolder_removals(ProductQtRuntimeService&) override {
    calls.push_back("deferred");
  }
  Keys hotfolder_source_keys_for_rows(ProductQtRuntimeService&) override {
    calls.push_back("source_keys");
    // Two fixed keys, which the session callback test expects to get back unaltered.
    return {"/hot/a.zip|1|2", "/hot/b.png|3|4"};
  }
  // The window commands' targets.
  CommandResult record(std::string call, const ryn::qtui::UiWindowContext& window) {
    // Logs the call and its window together, so both lists grow in step for window commands. The
    // returned code "recorded" marks a result that came from this recorder.
    calls.push_back(std::move(call));
    contexts.push_back(window);
    return {0, "recorded", ""};
  }
  CommandResult start_rip_from_selection(ProductQtRuntimeService&, Strings ids,
                                         const ryn::qtui::UiWindowContext& window) override {
    // Ids are joined with colons and contain colons themselves, so the text is meant for whole
    // comparison and not for splitting: {"file:1", "nest:2"} gives "start_rip:file:1:nest:2", and
    // no ids give plain "start_rip".
    std::string call = "start_rip";
    for (const std::string& id : ids) call += ":" + id;
    return record(call, window);
  }
  CommandResult cancel_all_rip_jobs(ProductQtRuntimeService&) override {
    // This hook receives no window, so an empty context is logged to keep the two lists in step.
    return record("cancel_all", {});
  }
  CommandResult quit_command(ProductQtRuntimeService&, const MainWindowCommandRequest&,
                             const ryn::qtui::UiWindowContext& window) override {
    return record("quit", window);
  }
  CommandResult show_whats_new_with_result(ProductQtRuntimeService&,
                                           const ryn::qtui::UiWindowContext& window) override {
    return record("whats_new", window);
  }
  CommandResult show_update_with_result(ProductQtRuntimeService&,
                                        const ryn::qtui::UiWindowContext& window) override {
    return record("updates", window);
  }
  CommandResult start_startup_update_check_task(ProductQtRuntimeService&,
                                                const ryn::qtui::UiWindowContext& window) override {
    return record("startup_check", window);
  }
  UpdateActivityState locked_update_menu_state(ProductQtRuntimeService&, std::int32_t seconds,
                                               bool) override {
    // The return type differs from CommandResult, so record() cannot serve here and both lists are
    // extended by hand, again with an empty context.
    calls.push_back("tick:" + std::to_string(seconds));
    contexts.emplace_back();
    return {};
  }
};

// Builds the service the way the window gets it, through make_product_qt_callbacks, with recording
// hooks behind it. Tests can enter through the window's callbacks or call the service directly,
// and both paths end in the same hooks.
class FakeBodies : public ::testing::Test {
 protected:
  // Must be declared before env, which reads its path while being constructed. Destruction runs in
  // reverse, so the environment override ends before the folder object does.
  qelvo_test::TempDir home{"qelvo_wiring_bodies"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  // Shared with the service through the options, so a test can script answers and read the log
  // while the service is using the same object.
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;

  void SetUp() override {
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    // A fixed answer of 2, whatever machine the tests run on.
    options.hardware_concurrency = [] { return 2u; };
    // The service comes back through the pointer argument while the callbacks are the return
    // value; the tests dereference service without checking it.
    callbacks = make_product_qt_callbacks({}, {}, false, &service, options);
  }
  void TearDown() override {
    // Callbacks go first, then the fixture's own reference to the service. Both happen before the
    // members env and home are destroyed, so a service that ends here still has its config folder.
    callbacks = {};
    service.reset();
  }
  // Tests compare this before and after a step, so lines logged during set-up do not affect them.
  std::size_t log_size() const { return service->runtime_state.log_lines().size(); }
};

// Installs a desktop for the length of a scope, and removes it even when an ASSERT leaves the test
// early. The destructor installs an empty desktop and does not bring back an earlier one, so
// scopes must not be nested. Declare it after the locals its lambdas capture by reference, so that
// it is gone before they are.
struct ScopedDesktop {
  explicit ScopedDesktop(ProductGuiRuntimeDesktop desktop) {
    install_product_gui_runtime_desktop(std::move(desktop));
  }
  ~ScopedDesktop() { install_product_gui_runtime_desktop({}); }
};

// Sets only the two counts that the log line reports; other fields keep their defaults.
ryn::ManagedImportPruneResult pruned(int archives, int tmp) {
  ryn::ManagedImportPruneResult result;
  result.removed_archive_dirs = archives;
  result.removed_tmp_dirs = tmp;
  return result;
}

TEST_F(FakeBodies, FinalizersFinishSourcesAndLogOnlyPrunesThatRemovedSomething) {
  // The keys to keep and the reason are bound here, when the finalizers are made. The keys of
  // finished archives come later, with each archives_completed call.
  const HotFolderSourceFinalizers f =
      make_runtime_hotfolder_source_finalizers(*service, {"held.zip|1|2"}, "manual remove");
  // Stops the test if one of the functions is empty, before any of them is called.
  ASSERT_TRUE(f.delete_source && f.mark_processed && f.archives_completed);
  ryn::HotFolderReadyFile source;
  source.path = "/hot/a.png";
  std::string error;
  EXPECT_TRUE(f.delete_source(source, &error));
  // Switched between the two calls, so one true and one false result are each seen to pass through
  // the finalizer.
  hooks->finish_ok = false;
  EXPECT_FALSE(f.mark_processed(source, &error));
  EXPECT_EQ(hooks->calls,
            (Strings{"delete:/hot/a.png:manual remove", "mark:/hot/a.png:manual remove"}));

  // A line is expected as soon as either count is above zero, and it then states both counts: 0
  // archives and 2 tmp folders still log "0 archive dir(s), 2 tmp dir(s)".
  struct Case {
    int archives;
    int tmp;
    const char* line;  // null: no line
  };
  const Case cases[] = {
      {0, 0, nullptr},
      {1, 0, "[INFO] Managed imports prune (manual remove): 1 archive dir(s), 0 tmp dir(s)."},
      {0, 2, "[INFO] Managed imports prune (manual remove): 0 archive dir(s), 2 tmp dir(s)."},
      {3, 1, "[INFO] Managed imports prune (manual remove): 3 archive dir(s), 1 tmp dir(s)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.archives) + "/" + std::to_string(c.tmp));
    // Exactly one answer for each round; the single prune in the round consumes it, so nothing
    // carries over to the next case.
    hooks->prune_results = {pruned(c.archives, c.tmp)};
    const std::size_t before = log_size();
    f.archives_completed({"done.zip|5|6"}, "manual remove");
    // The set bound at creation arrives as the keep argument and the set from this call as the
    // finished argument, which shows the two are not swapped.
    EXPECT_EQ(hooks->prune_keep, Keys{"held.zip|1|2"});
    EXPECT_EQ(hooks->prune_finished, Keys{"done.zip|5|6"});
    // The test passes no age, so the 60 comes from the finalizer itself.
    EXPECT_EQ(hooks->prune_age, 60);
    if (c.line == nullptr) {
      EXPECT_EQ(log_size(), before);
    } else {
      // An ASSERT, so back() below is read only when a line was added.
      ASSERT_EQ(log_size(), before + 1);
      EXPECT_EQ(service->runtime_state.log_lines().back(), c.line);
    }
  }
}

TEST_F(FakeBodies, HotFolderCallbacksReachTheSessionOperations) {
  // These are the callbacks the service wired into its hot-folder session. Calling them directly
  // shows which hook each one ends in without running the session.
  const ProductGuiHotFolderSessionCallbacks& t = service->hotfolder_session.callbacks;
  ASSERT_TRUE(t.service_resumed && t.apply_deferred_removals && t.prune_keep_keys);
  t.service_resumed();
  t.apply_deferred_removals();
  // The keys the prune keeps are those of every row, so no extraction a row holds goes.
  EXPECT_EQ(t.prune_keep_keys(), (Keys{"/hot/a.zip|1|2", "/hot/b.png|3|4"}));
  EXPECT_EQ(hooks->calls, (Strings{"auto_rip", "deferred", "source_keys"}));
  EXPECT_FALSE(t.rip_active());  // no running job
}

TEST_F(FakeBodies, WindowImportsReachTheImportSessionAndReportTheirResult) {
  // The direct service call and the window's callback share one import path; the three recorded
  // rows below come from one call of the first kind and one of the second.
  const CommandResult result = service->add_import_paths_default_context({"/in/a.png"}, 41);
  EXPECT_EQ(result.code, "product_gui_runtime.import_paths");
  EXPECT_EQ(service->runtime_state.status_text(),
            "Import accepted: 1 direct file(s), 0 file(s) from folder(s), 0 ZIP archive(s).");
  (void)callbacks.import_paths({"/in/b.png", "/in/c.png"}, 42);
  // The log is not cleared between the two imports, so this also checks that files are handed over
  // in the order given.
  EXPECT_EQ(hooks->calls, (Strings{"row:/in/a.png", "row:/in/b.png", "row:/in/c.png"}));
  // Nothing supported: the import's own failure, and no row.
  const CommandResult none = callbacks.import_paths({"/in/notes.txt"}, 42);
  EXPECT_NE(none.status, 0);
  EXPECT_EQ(none.code, "product_gui_runtime.import_no_supported_paths");
  // Still the three rows from before, so the refused path did not reach the hook.
  EXPECT_EQ(hooks->calls.size(), 3u);
}

// Replaces one command handler with a throwing one, then sends the same command through the
// service's execute, its dispatch and the window's slot. Each entry must turn the exception into
// the same status text, notice and breadcrumb.
TEST_F(FakeBodies, AThrowingCommandStopsSafelyThroughEveryEntry) {
  std::vector<std::pair<std::string, DiagnosticsBreadcrumbFields>> breadcrumbs;
  // The hook captures a local vector by reference, so it has to be uninstalled before the test
  // returns.
  install_diagnostics_breadcrumb_hook(
      [&](const std::string& name, const DiagnosticsBreadcrumbFields& fields) {
        breadcrumbs.emplace_back(name, fields);
      });
  // Overrides the handler of the family that serves whats_new, the command used in this test; the
  // exception therefore starts inside the command and not in the hooks.
  service->command_handlers.entry(ProductGuiCommandFamily::app_menu).execute =
      [](const MainWindowCommandRequest&, const ryn::qtui::UiWindowContext&) -> CommandResult {
    throw std::runtime_error("boom");
  };
  MainWindowCommandRequest request;
  request.command = MainWindowCommand::whats_new;
  // Checks the traces of one failure and then wipes them. Without the wipe the next entry could
  // pass on what the previous one left behind.
  const auto expect_fenced = [&](const std::string& entry) {
    SCOPED_TRACE(entry);
    const ProductGuiRuntimeState& st = service->runtime_state;
    EXPECT_EQ(st.status_text(), "Operation stopped safely: boom");
    EXPECT_TRUE(st.notice_pending);
    EXPECT_EQ(st.notice.title, "Runtime command unavailable");
    EXPECT_EQ(st.notice.code, "product_gui_runtime.command_exception");
    EXPECT_EQ(st.notice.message, "Operation stopped safely: boom");
    // Exactly one breadcrumb for each failure; the ASSERT also guards the [0] reads below. Inside
    // a lambda it leaves the lambda only, not the test.
    ASSERT_EQ(breadcrumbs.size(), 1u);
    EXPECT_EQ(breadcrumbs[0].first, "runtime_command_failed");
    EXPECT_EQ(breadcrumbs[0].second,
              (DiagnosticsBreadcrumbFields{{"code", "product_gui_runtime.command_exception"}}));
    breadcrumbs.clear();
    service->runtime_state.notice = {};
    service->runtime_state.notice_pending = false;
    // Puts back a neutral status, so the "stopped safely" text must be written anew by the next
    // entry.
    set_runtime_status_text(service->runtime_state, "Ready.");
  };

  // Only here is the returned result examined as well; the other two entries are judged by the
  // state they leave.
  const CommandResult result = service->execute(request, {1, "qt"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.code, "product_gui_runtime.command_exception");
  EXPECT_EQ(result.message, "Operation stopped safely: boom");
  expect_fenced("execute");
  service->dispatch(request, 2);
  expect_fenced("dispatch");
  callbacks.run_command(MainWindowCommand::whats_new, 3);
  expect_fenced("slot 2");

  service->command_handlers.entry(ProductGuiCommandFamily::app_menu).execute =
      [](const MainWindowCommandRequest&, const ryn::qtui::UiWindowContext&) -> CommandResult {
    // An int is not a std::exception and has no what() text, so the fence must catch it separately
    // and fall back to a fixed message.
    throw 7;
  };
  EXPECT_EQ(service->execute(request, {}).message,
            "Operation stopped safely because of an unexpected runtime error.");
  // Removes the hook while the vector it refers to is still alive.
  install_diagnostics_breadcrumb_hook(nullptr);
}

// Every window command reaches its family's target with its ids and window; the six side-effect
// routes are replaced by recorders.
class CommandTables : public FakeBodies {
 protected:
  // Each plan is kept with the name of the route that received it, so a test can inspect ids and
  // targets that the recorded text leaves out.
  std::vector<std::pair<std::string, ProductGuiSideEffectPlan>> plans;

  // The base set-up must run first, because the adapters replaced here belong to the service it
  // creates.
  void SetUp() override {
    FakeBodies::SetUp();
    ProductGuiSideEffectRuntimeAdapters& a = service->side_effect_adapters;
    // Pointers to the adapters' own members, so assigning through them in the loop replaces the
    // executors the service will call.
    const std::pair<SideEffectExecutor*, const char*> routes[] = {
        {&a.quantity_size, "quantity_size"},
        {&a.queue_output, "queue_output"},
        {&a.preview, "preview"},
        {&a.settings, "settings"},
        {&a.preparation_setup, "preparation_setup"},
        {&a.color_config, "color_config"}};
    for (const auto& [executor, name] : routes) {
      *executor = [this, name = std::string(name)](const ProductGuiSideEffectPlan& plan,
                                                   const ryn::qtui::UiWindowContext& window) {
        plans.emplace_back(name, plan);
        // The action goes in as its enum number. Expected texts are built with the same cast, so
        // they follow the enum if its values change.
        return hooks->record("route:" + name + ":" + std::to_string(static_cast<int>(plan.action)),
                             window);
      };
    }
  }
};

// Sends the commands through execute one by one and compares the hook log with the expected
// target. It then covers the file imports, the window's slot without ids, and a command value that
// is refused.
TEST_F(CommandTables, EveryWindowCommandReachesItsFamilyTarget) {
  using C = MainWindowCommand;
  using A = ProductGuiSideEffectAction;
  ProductGuiRuntimeDesktop desktop;
  const fs::path folder = home.path() / "folder";
  fs::create_directories(folder);
  // The content is just the text "png"; the folder import below is still expected to hand this
  // file over. The temporary stream closes at the end of the statement, so the file is complete
  // before any import looks for it.
  std::ofstream(folder / "x.png") << "png";
  // Stands in for the file dialog and answers with an image and an archive. Adding files must
  // yield a row for the image only, while adding an archive yields no row and the zip failure
  // code.
  desktop.choose_open_files = [](std::uint64_t, const std::string&, const std::string&,
                                 Strings& paths) {
    paths = {"/in/a.png", "/in/b.zip"};
    return true;
  };
  desktop.choose_existing_directory = [folder](std::uint64_t, const std::string&,
                                               const std::string&, std::string& chosen) {
    chosen = folder.string();
    return true;
  };
  ScopedDesktop scoped(desktop);
  // Builds the same text as the recorder in SetUp, for example "route:preview:" followed by the
  // number of the action. The two formats must be changed together.
  const auto route = [](const char* name, A action) {
    return std::string("route:") + name + ":" + std::to_string(static_cast<int>(action));
  };
  struct Case {
    C command;
    std::string call;
  };
  const Case cases[] = {
      {C::send_to_rip, "start_rip:file:1:nest:2"},
      {C::zoom_out, route("preview", A::zoom_out)},
      {C::zoom_in, route("preview", A::zoom_in)},
      {C::zoom_fit, route("preview", A::zoom_fit)},
      {C::draft_linearization, route("preparation_setup", A::draft_linearization_dialog)},
      {C::linearization, route("preparation_setup", A::linearization_dialog)},
      {C::linearization_wizard, route("preparation_setup", A::linearization_wizard)},
      {C::export_linearization, route("color_config", A::export_linearization)},
      {C::import_linearization, route("color_config", A::import_linearization)},
      {C::export_color_config, route("color_config", A::export_color_config)},
      {C::import_color_config, route("color_config", A::import_color_config)},
      {C::nesting_settings, route("settings", A::nesting_settings_dialog)},
      {C::default_job_settings, route("settings", A::default_job_settings_dialog)},
      {C::printer_settings, route("settings", A::printer_settings_dialog)},
      {C::image_processing, route("settings", A::image_processing_dialog)},
      {C::filename_copies, route("settings", A::filename_copies_dialog)},
      {C::sheet_annotations, route("settings", A::sheet_annotations_dialog)},
      {C::rip_performance, route("settings", A::rip_performance_dialog)},
      {C::hot_folder, route("settings", A::hot_folder_dialog)},
      {C::output, route("settings", A::output_dialog)},
      {C::startup_update_check, "startup_check"},
      {C::update_activity_tick, "tick:60"},
      {C::updates, "updates"},
      {C::whats_new, "whats_new"},
      {C::cancel_rip, "cancel_all"},
      {C::quit, "quit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ryn::qtui::main_window_command_token(c.command));
    // Cleared for each command, so the comparison below demands exactly one call and no side
    // calls.
    hooks->calls.clear();
    hooks->contexts.clear();
    MainWindowCommandRequest request;
    request.command = c.command;
    // The same ids and seconds go with each command. Only send_to_rip shows the ids in its text,
    // and only the activity tick shows the 60.
    request.ids = {"file:1", "nest:2"};
    request.active_seconds = 60;
    (void)service->execute(request, {31, "qt"});
    // An ASSERT, since a matching call also means a context was pushed, which makes back() below
    // valid.
    ASSERT_EQ(hooks->calls, Strings{c.call});
    // The hooks of these two commands are given no window and log an empty context, so there is no
    // window id to compare.
    if (c.command != C::cancel_rip && c.command != C::update_activity_tick) {
      EXPECT_EQ(hooks->contexts.back().native_window_id, 31u);
    }
  }

  // The file commands reach the import session: the chosen image, the folder's image, and the
  // chosen archive (not on disk, so reported as not imported).
  const struct {
    C command;
    Strings calls;
    const char* code;
  } imports[] = {
      {C::add_files, {"row:/in/a.png"}, "product_gui_runtime.import_paths"},
      {C::add_folder, {"row:" + (folder / "x.png").string()}, "product_gui_runtime.import_paths"},
      {C::add_archive, {}, "product_gui_runtime.import_zip_failed"},
  };
  for (const auto& c : imports) {
    SCOPED_TRACE(ryn::qtui::main_window_command_token(c.command));
    hooks->calls.clear();
    MainWindowCommandRequest request;
    request.command = c.command;
    // The execute call is an argument and so runs first; the import session and its result then go
    // through once_prepared, whose return value supplies the code that is compared.
    EXPECT_EQ(qelvo_test::once_prepared(service->import_session,
                                        service->execute(request, {31, "qt"}))
                  .code,
              c.code);
    EXPECT_EQ(hooks->calls, c.calls);
  }

  // The window's slot 2 sends the command without ids, and 60 as its number.
  hooks->calls.clear();
  // The slot takes a command and a window but neither ids nor seconds, so "start_rip" has no
  // suffix and the 60 is the slot's own value.
  callbacks.run_command(C::send_to_rip, 8);
  callbacks.run_command(C::update_activity_tick, 8);
  EXPECT_EQ(hooks->calls, (Strings{"start_rip", "tick:60"}));

  // Commands no family serves.
  hooks->calls.clear();
  MainWindowCommandRequest legacy;
  // A number cast to the enum that no family serves. The service must answer with a refusal and
  // reach no hook.
  legacy.command = static_cast<C>(31);
  const CommandResult refused = service->execute(legacy, {});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.code, "product_gui_runtime.deferred_route_unsupported");
  EXPECT_EQ(refused.message, "Runtime command route is not implemented.");
  EXPECT_TRUE(hooks->calls.empty());
}

TEST_F(CommandTables, DeleteIsAnOutputActionFromTheQueueAndARowRemovalAsText) {
  // Gives the text command a row to act on: its target below is this id.
  ryn::qtui::PreparationRow row;
  row.id = "file:1";
  row.kind = "file";
  row.quantity = 1;
  service->preparation_rows.push_back(row);

  // The same word "delete" takes two meanings. From the queue it becomes delete_rip_outputs and
  // carries the whole list in plan.ids; as a text command it becomes remove_preparation_row and
  // carries one row in plan.target_id.
  callbacks.run_queue_action({"ripout:1", "ripout:2"}, "delete", 4);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].first, "queue_output");
  EXPECT_EQ(plans[0].second.action, ProductGuiSideEffectAction::delete_rip_outputs);
  EXPECT_EQ(plans[0].second.ids, (Strings{"ripout:1", "ripout:2"}));
  EXPECT_EQ(hooks->contexts.back().native_window_id, 4u);

  callbacks.run_text_command("file:1", "delete", 6);
  // The plans accumulate, so the second command is checked at index 1.
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[1].first, "queue_output");
  EXPECT_EQ(plans[1].second.action, ProductGuiSideEffectAction::remove_preparation_row);
  EXPECT_EQ(plans[1].second.target_id, "file:1");
  EXPECT_EQ(hooks->contexts.back().native_window_id, 6u);

  // A text no interaction serves.
  const CommandResult refused =
      route_text_command_to_interaction(service->interaction_handlers, "file:1", "toggle", {});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.code, "product_gui_runtime.interaction_deferred_route_unsupported");
  EXPECT_EQ(refused.message, "Runtime interaction route is not implemented.");
  // The count is unchanged, so the refused text did not reach an executor.
  EXPECT_EQ(plans.size(), 2u);
}

TEST(UiStateFields, TextsNumbersAndFlags) {
  RuntimeUiStatePairs pairs;
  add_ui_state_field(pairs, "ui.output.target", "tcp");
  add_ui_state_field(pairs, "ui.empty", "");
  add_ui_state_number_field(pairs, "ui.zero", 0);
  add_ui_state_number_field(pairs, "ui.rows", 1234567);
  // The largest 64-bit value, 2^64 - 1, has 20 digits. Passing it through a signed integer or a
  // double would change the text.
  add_ui_state_number_field(pairs, "ui.max", std::numeric_limits<std::uint64_t>::max());
  add_ui_state_bool_field(pairs, "ui.on", true);
  add_ui_state_bool_field(pairs, "ui.off", false);
  const RuntimeUiStatePairs expected = {{"ui.output.target", "tcp"},
                                        {"ui.empty", ""},
                                        {"ui.zero", "0"},
                                        {"ui.rows", "1234567"},
                                        {"ui.max", "18446744073709551615"},
                                        {"ui.on", "true"},
                                        {"ui.off", "false"}};
  EXPECT_EQ(pairs, expected);
}

TEST(SourceDescription, FiveLinesOfTheOriginalSource) {
  qelvo_test::TempDir dir{"qelvo_source_description"};
  const std::string path = (dir.path() / "art.png").string();
  // The temporary stream is closed at the end of this statement, so the six bytes are on disk
  // before the signature is taken.
  std::ofstream(path) << "pixels";
  RuntimeFilePreviewMeta meta;
  meta.page_index = 2;
  meta.pixel_width = 1200;
  meta.pixel_height = 345;
  std::ostringstream out;
  write_source_description(out, path, meta);
  // Taken from the library function and not written out, so the test fixes where the signature
  // stands but not its format. The lines are the word "original", the path, the page index, the
  // signature and the size in pixels.
  const std::string signature = ryn::file_identity_signature(path);
  EXPECT_EQ(out.str(), "original\n" + path + "\n2\n" + signature + "\n1200x345\n");

  // Another size of the same file describes another source.
  std::ofstream(path, std::ios::app) << "more";
  std::ostringstream changed;
  write_source_description(changed, path, meta);
  // Path, page and pixel size are the same as before, so only the signature line can differ, after
  // the file grew from 6 to 10 bytes.
  EXPECT_NE(changed.str(), out.str());
}

// The wizard's chooser and output previews.

TEST_F(FakeBodies, TheWizardChoosesFilesUnderItsTitleOrSelectFiles) {
  // Receives a copy of the callbacks the service gives the wizard, so the test can act as the
  // wizard after the show call has returned.
  LinearizationWizardCallbacks wizard;
  Strings titles;
  std::vector<std::uint64_t> owners;
  bool answer = false;
  ProductGuiRuntimeDesktop desktop;
  desktop.show_linearization_wizard =
      [&](std::uint64_t, const ryn::RipSettings&, const ryn::JobSettings&,
          const LinearizationWizardCallbacks& given, ryn::UiLanguage) { wizard = given; };
  desktop.choose_open_files = [&](std::uint64_t owner, const std::string& title, const std::string&,
                                  Strings& paths) {
    owners.push_back(owner);
    titles.push_back(title);
    // Paths are written only when the dialog is accepted, so the cancelled round must leave the
    // caller's list empty.
    if (answer) paths = {"/charts/draft.png"};
    return answer;
  };
  ScopedDesktop scoped(desktop);
  (void)service->show_linearization_wizard_with_result({9, "qt"});
  // Confirms that the show call delivered usable callbacks before one is invoked.
  ASSERT_TRUE(wizard.choose_files);

  Strings paths;
  EXPECT_FALSE(wizard.choose_files("", paths));  // cancelled
  EXPECT_TRUE(paths.empty());
  answer = true;
  EXPECT_TRUE(wizard.choose_files("Open measurement", paths));
  EXPECT_EQ(paths, Strings{"/charts/draft.png"});
  // An empty title is replaced by "Select files", and a given one passes through as it is.
  EXPECT_EQ(titles, (Strings{"Select files", "Open measurement"}));
  // choose_files takes no window, so the 9 must have been kept from the context the wizard was
  // opened with.
  EXPECT_EQ(owners, (std::vector<std::uint64_t>{9, 9}));
}

// Builds metadata with just size and resolution; the cases use a resolution of 0 for one that is
// not stated.
ryn::ImageMetadata image(std::uint32_t width, std::uint32_t height, float dpi_x, float dpi_y) {
  ryn::ImageMetadata meta;
  meta.width = width;
  meta.height = height;
  meta.dpi_x = dpi_x;
  meta.dpi_y = dpi_y;
  return meta;
}

// The rules the table fixes: a horizontal resolution that is not positive becomes 96, and a
// vertical one that is not positive takes the horizontal value already settled. Inches are pixels
// divided by resolution, so 600 by 300 pixels with only x = 150 give 150 on both axes and 4 by 2
// inches. With only y = 200, x becomes 96 and 960 by 400 pixels give 10 by 2 inches.
TEST(WizardOutputPreview, ResolutionRules) {
  struct Case {
    const char* name;
    ryn::ImageMetadata meta;
    float dpi_x;
    float dpi_y;
    float width_in;
    float height_in;
  };
  // NaN fails every ordered comparison, so it has to end up on the fallback path just like a
  // negative value.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"none stated", image(960, 480, 0.0f, 0.0f), 96.0f, 96.0f, 10.0f, 5.0f},
      {"x only", image(600, 300, 150.0f, 0.0f), 150.0f, 150.0f, 4.0f, 2.0f},
      {"both", image(600, 400, 300.0f, 200.0f), 300.0f, 200.0f, 2.0f, 2.0f},
      {"y only", image(960, 400, 0.0f, 200.0f), 96.0f, 200.0f, 10.0f, 2.0f},
      {"negative and NaN", image(192, 96, -72.0f, nan), 96.0f, 96.0f, 2.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WizardOutputMeasure m = measure_wizard_output_image(c.meta);
    EXPECT_FLOAT_EQ(m.dpi_x, c.dpi_x);
    EXPECT_FLOAT_EQ(m.dpi_y, c.dpi_y);
    EXPECT_FLOAT_EQ(m.print_width_in, c.width_in);
    EXPECT_FLOAT_EQ(m.print_height_in, c.height_in);
  }
}

TEST(WizardOutputPreview, SheetsOfTheMeasuredImageAndFailuresInTheLog) {
  // One state serves all four parts, so the log counts below are cumulative: 0 after the success,
  // 1 after the failing builder, 2 after the missing file, and still 2 after the real PNG.
  ProductGuiRuntimeState state;
  RuntimeRipJobRequest request;
  request.title = "draft_chart (draft)";
  request.preview_sheets.resize(3);  // replaced
  std::string built;
  WizardOutputPreviewServices services;
  services.probe = [](const std::string&, std::uint32_t page) {
    EXPECT_EQ(page, 0u);
    ryn::ImageMetadata meta = image(960, 480, 0.0f, 0.0f);
    // A page count of 0 must reach the sheet builder as 1, which is the fourth part of the
    // expected text below.
    meta.page_count = 0;
    return meta;
  };
  services.build_sheets = [&](const std::string& path, const std::string& title, std::uint32_t page,
                              std::uint32_t count, float w, float h) {
    std::ostringstream text;
    // Flattens the arguments into one string. Stream output drops trailing zeros, so 10.0f and
    // 5.0f appear as "10" and "5".
    text << path << '|' << title << '|' << page << '|' << count << '|' << w << '|' << h;
    built = text.str();
    return std::vector<ryn::qtui::PreviewSheet>(1);
  };
  fill_wizard_rip_output_preview(state, "/out/draft.prt.png", request, services);
  EXPECT_FLOAT_EQ(request.print_width_in, 10.0f);
  EXPECT_FLOAT_EQ(request.print_height_in, 5.0f);
  EXPECT_EQ(built, "/out/draft.prt.png|draft_chart (draft)|0|1|10|5");
  // One sheet from the builder takes the place of the three the request started with; they are not
  // appended.
  EXPECT_EQ(request.preview_sheets.size(), 1u);
  EXPECT_TRUE(state.log_lines().empty());

  // A failing sheet builder keeps the measured size.
  services.build_sheets = [](const std::string&, const std::string&, std::uint32_t, std::uint32_t,
                             float, float) -> std::vector<ryn::qtui::PreviewSheet> {
    // Thrown after the image was measured, so the size must already be in the request by then,
    // while the sheets stay empty and the reason goes to the log.
    throw std::runtime_error("no room");
  };
  RuntimeRipJobRequest second;
  fill_wizard_rip_output_preview(state, "/out/b.png", second, services);
  EXPECT_FLOAT_EQ(second.print_width_in, 10.0f);
  EXPECT_TRUE(second.preview_sheets.empty());
  ASSERT_EQ(state.log_lines().size(), 1u);
  EXPECT_EQ(state.log_lines().back(),
            "[WARN] Linearization wizard preview metadata unavailable for '/out/b.png': no room");

  // The real probe of a file that is not there.
  qelvo_test::TempDir dir{"qelvo_wizard_preview"};
  const std::string missing = (dir.path() / "gone.png").string();
  RuntimeRipJobRequest third;
  // No services are passed, so the defaults with the real probe are used.
  fill_wizard_rip_output_preview(state, missing, third);
  EXPECT_FLOAT_EQ(third.print_width_in, 0.0f);
  ASSERT_EQ(state.log_lines().size(), 2u);
  // The reason after the prefix comes from the real probe, so its wording is left open: the line
  // must start with the prefix (rfind at position 0) and be longer than it.
  const std::string prefix =
      "[WARN] Linearization wizard preview metadata unavailable for '" + missing + "': ";
  EXPECT_EQ(state.log_lines().back().rfind(prefix, 0), 0u) << state.log_lines().back();
  EXPECT_GT(state.log_lines().back().size(), prefix.size());

  // The real probe of a PNG with its resolution.
  const std::string png = (dir.path() / "chart.png").string();
  // Four bytes for each pixel, 45,000 in all, each 255: opaque white. The first factor is a
  // size_t, so the product is computed in that type.
  std::vector<std::uint8_t> rgba(std::size_t{150} * 75 * 4, 255);
  std::string error;
  ASSERT_TRUE(ryn::write_png_file(png, 150, 75, 150.0f, rgba, &error)) << error;
  RuntimeRipJobRequest fourth;
  fill_wizard_rip_output_preview(state, png, fourth);
  // 150 pixels at 150 dpi are 1 inch and 75 are half an inch. PNG states density in whole pixels
  // per metre, and 150 dpi is about 5905.5 of those, so the value read back is slightly off and
  // needs a tolerance.
  EXPECT_NEAR(fourth.print_width_in, 1.0f, 0.01f);
  EXPECT_NEAR(fourth.print_height_in, 0.5f, 0.01f);
  EXPECT_EQ(state.log_lines().size(), 2u);
}

// The program's prune of the managed import cache.

class ProgramPrune : public ::testing::Test {
 protected:
  // The members depend on this order: env needs the path of home, and the service, declared last,
  // is destroyed first, while its config folder and environment still exist.
  qelvo_test::TempDir home{"qelvo_wiring_prune"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  std::unique_ptr<ProductQtRuntimeService> service;

  void SetUp() override {
    ProductQtRuntimeServiceOptions options;
    // The program's own hooks and not the recorder, so these tests remove real folders below the
    // temporary home.
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    service =
        std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{}, options);
  }
  // A ready extraction of the archive with this key.
  fs::path extraction(const std::string& key) {
    // The folder name is derived from the key with the library's function, so the prune can match
    // the folder to the same key.
    const fs::path folder =
        fs::path(ryn::managed_import_cache_root()) / ryn::managed_zip_folder_name(key);
    fs::create_directories(folder);
    // Written in binary so that the marker's bytes reach the disk without newline translation.
    std::ofstream(folder / ".ready", std::ios::binary) << ryn::kManagedZipReadyMarker;
    std::ofstream(folder / "a.png", std::ios::binary) << "png";
    return folder;
  }
};

TEST_F(ProgramPrune, ACompletedArchiveLeavesTheCacheAndTheLogSaysSo) {
  // With an empty root the folders would be made relative to the current directory, so the test
  // stops before creating any.
  ASSERT_FALSE(ryn::managed_import_cache_root().empty());
  const fs::path done = extraction("/hot/done.zip|10|20");
  const fs::path held = extraction("/hot/held.zip|30|40");
  const fs::path other = extraction("/hot/other.zip|50|60");
  // Only the held key is bound as one to keep; the finished keys are given with the calls below.
  const HotFolderSourceFinalizers f =
      make_runtime_hotfolder_source_finalizers(*service, {"/hot/held.zip|30|40"}, "manual remove");
  const std::size_t before = service->runtime_state.log_lines().size();

  // The held archive stays even when named as completed; one no set names stays too.
  f.archives_completed({"/hot/done.zip|10|20", "/hot/held.zip|30|40"}, "manual remove");
  // The folder was made moments ago and still goes at once, although the finalizer passes an age
  // limit of 60: being named as finished is enough, provided the key is not also held.
  EXPECT_FALSE(fs::exists(done));
  EXPECT_TRUE(fs::exists(held / "a.png"));
  EXPECT_TRUE(fs::exists(other / "a.png"));
  ASSERT_EQ(service->runtime_state.log_lines().size(), before + 1);
  EXPECT_EQ(service->runtime_state.log_lines().back(),
            "[INFO] Managed imports prune (manual remove): 1 archive dir(s), 0 tmp dir(s).");

  // Nothing left to remove: no line.
  f.archives_completed({"/hot/done.zip|10|20"}, "manual remove");
  // The folder is already gone, so both counts are zero and the rule of logging only real removals
  // applies to the program's hooks too.
  EXPECT_EQ(service->runtime_state.log_lines().size(), before + 1);
}

}  // namespace
