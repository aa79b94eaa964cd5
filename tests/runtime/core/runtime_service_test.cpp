/*
 * Drives a whole ProductQtRuntimeService with its neighbours replaced by one fake. A Fixture
 * builds the service around a FakeHooks; the service calls out through the hooks, and the fake
 * notes the name of many of these calls in one list and gives the answers the test has set. Tests
 * then compare that list for order, and read results, rows, runtime state and snapshots for
 * content. Taking a snapshot polls first, then works out whether the service is busy, then fills
 * the view. The diagnostics' runtime state is shared by the process: a snapshot replaces it and
 * the service's destructor clears it.
 */
#include "runtime/core/product_qt_runtime_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/diagnostics_session.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::JobSettings;
using ryn::RipSettings;
using ryn::qtui::CommandResult;
using ryn::qtui::MainWindowCommand;
using ryn::qtui::MainWindowCommandRequest;
using ryn::qtui::PreparationRow;
using ryn::qtui::UiWindowContext;
using Strings = std::vector<std::string>;

// A fake of every other area: records the lifecycle, poll and busy calls in order and answers
// what the test sets.
struct FakeHooks : ProductQtRuntimeHooks {
  // Names are grouped by their first letters so that a test can pick out one kind: p01 to p18 are
  // the poll steps in their expected order and b_ marks a busy question. A new poll or busy hook
  // whose name breaks this pattern would upset the tests that filter by prefix.
  Strings calls;
  std::string throw_in;  // a lifecycle step that throws
  // The one busy question that answers yes; empty means that none does. It is compared with the
  // names passed to count, so a misspelt source makes nothing busy and its test fails.
  std::string busy_source;
  // Read afresh at every call, so a test can change one field between two snapshots and see just
  // that effect.
  DirectPrintRunView run;
  ryn::direct_print::ProcessInterlockCheck interlock;
  // Length done in millimetres for a Direct Print item; without a value the row gets no live
  // progress.
  std::optional<double> item_progress;
  bool regroup_changes = false;
  std::vector<RipJobWorkerState> running;
  // The current cache key of each row. A row without an entry has no key, so any failure recorded
  // for it counts as out of date.
  std::map<std::string, std::string> cache_keys;
  std::set<std::string> pending_previews;
  bool meta_loaded = true;
  std::pair<double, double> print_size{2.0, 3.0};
  // Row id and message of each refused crop, in the order of arrival.
  std::vector<std::pair<std::string, std::string>> crop_failures;
  Strings crop_results;
  int dp_saves = 0;
  std::vector<UiWindowContext> contexts;
  // The picture offered for any row; without a value the row's own thumbnail is used.
  std::optional<ryn::qtui::PreviewImage> effect_image;
  std::function<CommandResult()> app_menu;
  // Runs inside the last poll step, which lets a test change the service after the other steps and
  // before busy is worked out and the snapshot filled.
  std::function<void(ProductQtRuntimeService&)> last_poll;

  // The name is noted before the throw, so a failing step still appears in the list and the tests
  // can count it like the others.
  void step(const std::string& name) {
    calls.push_back(name);
    if (name == throw_in) throw std::runtime_error("step failed");
  }
  // Notes the question and answers 1 or 0, which serves both the counting hooks and, through yes,
  // the true or false ones.
  std::size_t count(const std::string& name) {
    calls.push_back(name);
    return busy_source == name ? 1 : 0;
  }
  bool yes(const std::string& name) { return count(name) != 0; }

  void configure_rip_job_coordinator_callbacks(ProductQtRuntimeService&) override {
    step("coordinator_callbacks");
  }
  // These values differ from one another on purpose of the tests that read them: they come back in
  // the first snapshot and in the import settings, which shows that both take them from the
  // hot-folder session and not from RipSettings.
  void load_hotfolder_settings(ProductQtRuntimeService& s) override {
    step("load_hotfolder_settings");
    s.hotfolder_session.settings.pdf_auto_nest_pages = false;
    s.hotfolder_session.settings.archive_auto_rip = true;
    s.hotfolder_session.settings.folder_import_mode = ryn::HotFolderImportMode::import_to_list;
  }
  void reload_direct_print_profile(ProductQtRuntimeService&) override { step("reload_profile"); }
  void load_hotfolder_history(ProductQtRuntimeService&) override { step("load_history"); }
  void restore_hotfolder_runtime_state(ProductQtRuntimeService&) override {
    step("restore_hotfolder");
  }
  void restore_workspace_session(ProductQtRuntimeService&) override { step("restore_workspace"); }
  void restore_rip_output_state(ProductQtRuntimeService&) override { step("restore_outputs"); }
  void restore_direct_print_queue(ProductQtRuntimeService&) override { step("restore_dp_queue"); }
  void start_platform_app_updater(ProductQtRuntimeService&) override { step("start_updater"); }
  void reconcile_hotfolder_sources_at_startup(ProductQtRuntimeService&) override {
    step("reconcile_hotfolder");
  }
  void stop_held_motion_at_exit(ProductQtRuntimeService&) override { step("stop_motion"); }
  void close_retained_direct_print_connection_at_exit(ProductQtRuntimeService&) override {
    step("close_dp");
  }
  void save_direct_print_queue(ProductQtRuntimeService&) override {
    ++dp_saves;
    step("save_dp_queue");
  }
  void shutdown_hotfolder_session(ProductQtRuntimeService&) override { step("hotfolder_shutdown"); }
  void persist_hotfolder_runtime_state(ProductQtRuntimeService&) override {
    step("persist_hotfolder_state");
  }
  void persist_hotfolder_history(ProductQtRuntimeService&) override { step("persist_history"); }
  void save_workspace_session(ProductQtRuntimeService&) override { step("save_workspace"); }
  void wait_pre_rip_guard(ProductQtRuntimeService&) override { step("wait_guard"); }
  void discard_pending_rip_requests(ProductQtRuntimeService&) override { step("discard_pending"); }
  void discard_queued_rip_jobs(ProductQtRuntimeService&) override { step("discard_queued"); }
  void cancel_running_rip_jobs(ProductQtRuntimeService&) override { step("cancel_running"); }
  void wait_running_rip_jobs(ProductQtRuntimeService&) override { step("wait_running"); }
  void shutdown_ai_pack_install(ProductQtRuntimeService&) override { step("ai_pack_shutdown"); }
  void clear_preview_state(ProductQtRuntimeService& s) override {
    // The pools are already down here.
    bool stopped = false;
    // Submitting a task is the probe: a pool that has been shut down refuses it by throwing. If
    // the pool still took tasks, another step name would be noted and the comparison of the exit
    // order would fail.
    try {
      (void)s.detail_preview_pool.submit([] {});
    } catch (const std::runtime_error&) {
      stopped = true;
    }
    // When this step is told to throw, control leaves here and the diagnostics check below never
    // runs. The marker is therefore absent in that one case, which the throwing-exit test allows
    // for.
    step(stopped ? "clear_preview_state" : "clear_preview_state_pools_running");
    // The diagnostics' runtime state goes after this step.
    if (!ryn::copy_diagnostics_runtime_state().empty()) calls.push_back("diagnostics_still_set");
  }

  void drain_hotfolder_events(ProductQtRuntimeService&) override { step("p01"); }
  void apply_platform_update_check_completion(ProductQtRuntimeService&) override { step("p02"); }
  void apply_ai_upscale_completions(ProductQtRuntimeService&) override { step("p03"); }
  void apply_startup_update_check_result(ProductQtRuntimeService&) override { step("p04"); }
  void poll_pre_rip_guard(ProductQtRuntimeService&) override { step("p05"); }
  void poll_rip_jobs(ProductQtRuntimeService&) override { step("p06"); }
  void apply_deferred_hotfolder_removals(ProductQtRuntimeService&) override { step("p07"); }
  void apply_tcp_output_send_completion(ProductQtRuntimeService&) override { step("p08"); }
  void apply_direct_print_run_status(ProductQtRuntimeService&) override { step("p09"); }
  void poll_direct_print_control(ProductQtRuntimeService&) override { step("p10"); }
  void apply_background_ai_pack_install_completion(ProductQtRuntimeService&) override {
    step("p11");
  }
  void apply_file_preview_completions(ProductQtRuntimeService&) override { step("p12"); }
  void apply_detail_preview_results(ProductQtRuntimeService&) override { step("p13"); }
  void apply_processed_preview_completions(ProductQtRuntimeService&) override { step("p14"); }
  // Asked during the poll for the row of a recorded source failure. The order tests put one
  // failure in the service so that p15 shows up between its neighbours.
  std::optional<std::string> processed_cache_key_for_row(ProductQtRuntimeService&,
                                                         const std::string& row) override {
    step("p15");
    const auto it = cache_keys.find(row);
    if (it == cache_keys.end()) return std::nullopt;
    return it->second;
  }
  void apply_processed_source_completions(ProductQtRuntimeService&) override { step("p16"); }
  void drain_auto_crop_queue(ProductQtRuntimeService&) override { step("p17"); }
  // The last of the eighteen steps. Anything last_poll does here must still be visible in the
  // snapshot being taken.
  void poll_nesting_preview_task(ProductQtRuntimeService& s) override {
    step("p18");
    if (last_poll) last_poll(s);
  }

  // Answers one made-up worker when this source is the busy one and the test has set none, because
  // the service asks for a list here and not for a count.
  std::vector<RipJobWorkerState> running_rip_jobs(ProductQtRuntimeService&) override {
    calls.push_back("b_running");
    if (busy_source == "b_running" && running.empty()) return {make_worker_state("x")};
    return running;
  }
  std::size_t queued_rip_jobs(ProductQtRuntimeService&) override { return count("b_queued"); }
  std::size_t file_previews_queued(ProductQtRuntimeService&) override {
    return count("b_file_queued");
  }
  std::size_t file_previews_running(ProductQtRuntimeService&) override {
    return count("b_file_running");
  }
  std::size_t detail_preview_tasks(ProductQtRuntimeService&) override { return count("b_detail"); }
  std::size_t processed_preview_tasks(ProductQtRuntimeService&) override {
    return count("b_processed");
  }
  std::size_t crop_analysis_tasks(ProductQtRuntimeService&) override { return count("b_crop"); }
  std::size_t auto_crop_fifo_size(ProductQtRuntimeService&) override { return count("b_fifo"); }
  std::size_t auto_crop_queued_size(ProductQtRuntimeService&) override {
    return count("b_crop_set");
  }
  std::size_t ai_upscale_tasks(ProductQtRuntimeService&) override { return count("b_upscale"); }
  bool ai_pack_install_running(ProductQtRuntimeService&) override { return yes("b_ai_pack"); }
  bool tcp_send_active(ProductQtRuntimeService&) override { return yes("b_tcp_active"); }
  std::size_t tcp_sends_queued(ProductQtRuntimeService&) override { return count("b_tcp_queued"); }
  // Works on a copy, so that making the run look busy for one source does not leave a flag behind
  // in run for the next. The task and the connection are separate sources, as each has to keep the
  // service busy alone.
  DirectPrintRunView direct_print_run(ProductQtRuntimeService&) override {
    calls.push_back("b_dp");
    DirectPrintRunView view = run;
    if (busy_source == "b_dp_task") view.task_active = true;
    if (busy_source == "b_dp_connected") view.connected = true;
    return view;
  }
  bool nesting_preview_session_running(ProductQtRuntimeService&) override {
    return yes("b_nesting_session");
  }
  bool nesting_preview_queued(ProductQtRuntimeService&) override { return yes("b_nesting_queued"); }
  bool startup_update_check_running(ProductQtRuntimeService&) override {
    return yes("b_update_check");
  }
  bool pre_rip_guard_running(ProductQtRuntimeService&) override { return yes("b_guard"); }

  // Not noted in calls, like the other plain answers below, so tests that compare the list are not
  // disturbed by how often these are asked.
  ryn::direct_print::ProcessInterlockCheck check_process_interlock(ProductQtRuntimeService&) override {
    return interlock;
  }
  std::optional<double> direct_print_item_progress(ProductQtRuntimeService&,
                                                   const DirectPrintQueueItem&) override {
    return item_progress;
  }
  bool regroup_rip_outputs(ProductQtRuntimeService&) override { return regroup_changes; }
  // Saved with the first row named: the order the rows are saved in.
  void save_rip_output_state(ProductQtRuntimeService& s) override {
    calls.push_back("save_outputs:" + (s.rip_outputs.rows.empty() ? "" : s.rip_outputs.rows.front().id));
  }
  // One set answers for the preview and for the metadata below, so a row named there is still
  // being read in both respects.
  bool file_preview_pending_for_row(ProductQtRuntimeService&, const std::string& id) override {
    return pending_previews.count(id) != 0;
  }
  bool file_metadata_pending_for_row(ProductQtRuntimeService&, const std::string& id) override {
    return pending_previews.count(id) != 0;
  }
  std::optional<ryn::qtui::PreviewImage> row_preview_image(ProductQtRuntimeService&,
                                                           const PreparationRow&) override {
    return effect_image;
  }
  bool file_preview_meta_loaded(ProductQtRuntimeService&, const std::string&) override {
    return meta_loaded;
  }
  void record_auto_crop_failure(ProductQtRuntimeService&, const std::string& row,
                                const std::string& message) override {
    crop_failures.emplace_back(row, message);
  }
  // Only the row is kept; the box itself is judged through the row's crop flag.
  void record_auto_crop_result(ProductQtRuntimeService&, const std::string& row, std::int32_t,
                               std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                               std::int32_t) override {
    crop_results.push_back(row);
  }
  // Goes into the same list as the results, so a test can see that a row leaves the queue after
  // its result is recorded.
  void unqueue_auto_crop_analysis(ProductQtRuntimeService&, const std::string& row) override {
    crop_results.push_back("unqueue " + row);
  }
  std::pair<double, double> print_size_in_for_row(ProductQtRuntimeService&,
                                                  const PreparationRow&) override {
    return print_size;
  }
  // The window is noted before app_menu runs, and app_menu may throw. This makes the command the
  // tests' way to push an exception through execute.
  CommandResult show_whats_new_with_result(ProductQtRuntimeService&,
                                           const UiWindowContext& window) override {
    contexts.push_back(window);
    return app_menu ? app_menu() : CommandResult{0, "app_menu", ""};
  }
  CommandResult start_rip_from_selection(ProductQtRuntimeService&, Strings ids,
                                         const UiWindowContext&) override {
    calls.push_back("start_rip:" + std::to_string(ids.size()));
    return {0, "rip", ""};
  }
  CommandResult cancel_all_rip_jobs(ProductQtRuntimeService&) override {
    calls.push_back("cancel_rip");
    return {0, "cancel", ""};
  }
  CommandResult show_output_settings_with_result(ProductQtRuntimeService&,
                                                 const UiWindowContext&) override {
    calls.push_back("output_dialog");
    return {0, "plan", ""};
  }
  CommandResult select_rip_outputs(ProductQtRuntimeService&, Strings ids) override {
    calls.push_back("select_outputs:" + std::to_string(ids.size()));
    return {0, "product_gui_runtime.output_selection", ""};
  }
  // Packs the arguments into one text, such as "row_menu:nest:1:1:30:40" for row nest:1 with one
  // id at 30, 40, so one comparison covers them all.
  void show_preparation_row_menu(ProductQtRuntimeService&, std::string row, Strings ids, int x,
                                 int y, const UiWindowContext& window) override {
    calls.push_back("row_menu:" + row + ":" + std::to_string(ids.size()) + ":" +
                    std::to_string(x) + ":" + std::to_string(y));
    contexts.push_back(window);
  }
  void rebuild_preview(ProductQtRuntimeService&) override { calls.push_back("rebuild_preview"); }
  void handle_direct_print_queue_command(ProductQtRuntimeService&, Strings ids, std::string command,
                                         const UiWindowContext& window) override {
    calls.push_back("dp_command:" + command + ":" + std::to_string(ids.size()));
    contexts.push_back(window);
  }
  void set_direct_print_region(ProductQtRuntimeService&, Strings ids, double top, double bottom,
                               const UiWindowContext&) override {
    // std::to_string writes six decimals, hence "0.250000" in the expected text.
    calls.push_back("dp_region:" + std::to_string(ids.size()) + ":" + std::to_string(top) + ":" +
                    std::to_string(bottom));
  }
  std::size_t file_previews_queued_answer = 0;
};

// One service with its fake. The members' order matters: the service is declared last and so
// destroyed first, while the hooks its destructor calls still exist.
struct Fixture {
  std::shared_ptr<FakeHooks> hooks = std::make_shared<FakeHooks>();
  std::unique_ptr<ProductQtRuntimeService> service;

  explicit Fixture(RipSettings settings = {}, unsigned threads = 8) {
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    // The thread count is captured by value, since the parameter is gone once this constructor
    // returns and the service may hold on to the function. A fixed number also makes the pool size
    // independent of the machine.
    options.hardware_concurrency = [threads] { return threads; };
    service = std::make_unique<ProductQtRuntimeService>(settings, JobSettings{}, options);
    // Construction itself calls ten hooks; dropping them leaves each test with only the calls it
    // causes.
    hooks->calls.clear();
  }
  Strings calls_with_prefix(const std::string& prefix) const {
    Strings out;
    for (const std::string& c : hooks->calls) {
      // Searching backwards from position 0 can match at the start only, which makes this a test
      // for a prefix.
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
  // The diagnostics' runtime state, which each snapshot replaces.
  static std::string ui(const std::string& key) {
    for (const auto& [k, v] : ryn::copy_diagnostics_runtime_state()) {
      if (k == key) return v;
    }
    // The marker tells a key that was not reported from one reported with an empty value.
    return "<missing>";
  }
};

PreparationRow prep(const std::string& id, const std::string& kind,
                    const std::string& parent = "") {
  PreparationRow row;
  row.id = id;
  row.kind = kind;
  row.parent_id = parent;
  return row;
}

// Expanded matters for a group row: false hides its children from the visible list while they are
// still counted.
RuntimeQueueRowState output_row(const std::string& id, const std::string& kind,
                                const std::string& parent = "", bool expanded = true) {
  RuntimeQueueRowState row;
  row.id = id;
  row.kind = kind;
  row.parent_id = parent;
  row.expanded = expanded;
  return row;
}

// Construction and teardown.

TEST(RuntimeServiceLifecycle, ConstructorAndDestructorStepsRunInOrder) {
  // Held outside the inner block, so the calls made by the service's destructor can be read after
  // it has gone.
  auto hooks = std::make_shared<FakeHooks>();
  {
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    ProductQtRuntimeService service(RipSettings{}, JobSettings{}, options);
    // The whole list is compared, so a step that is added, dropped or moved fails here. The hot
    // folder's settings and history are loaded before its state is restored, and its sources are
    // reconciled last, after the workspace, the outputs and the print queue are back.
    EXPECT_EQ(hooks->calls,
              (Strings{"coordinator_callbacks", "load_hotfolder_settings", "reload_profile",
                       "load_history", "restore_hotfolder", "restore_workspace", "restore_outputs",
                       "restore_dp_queue", "start_updater",
                       "reconcile_hotfolder"}));
    hooks->calls.clear();
    // A step in the middle throws during destruction. An exception that got out of the destructor
    // would end the program, so each step has to be guarded by itself; the seven steps after this
    // one are still expected.
    hooks->throw_in = "save_workspace";
    // No snapshot is taken in this test, so the state is set by hand. Without it there would be
    // nothing for the destructor to clear.
    ryn::set_diagnostics_runtime_state({{"ui.status_class", "empty"}});
  }
  // Printer motion stops first. Everything that is saved is saved before RIP work is thrown away,
  // running jobs are cancelled before they are waited for, and the preview state goes last, when
  // the pools are down. The final entry shows that the diagnostics still stood at that point.
  EXPECT_EQ(hooks->calls,
            (Strings{"stop_motion", "close_dp", "save_dp_queue", "hotfolder_shutdown",
                     "persist_hotfolder_state", "persist_history", "save_workspace", "wait_guard",
                     "discard_pending", "discard_queued", "cancel_running", "wait_running",
                     "ai_pack_shutdown", "clear_preview_state", "diagnostics_still_set"}));
  // The last step cleared the diagnostics' runtime state.
  EXPECT_TRUE(ryn::copy_diagnostics_runtime_state().empty());
}

TEST(RuntimeServiceLifecycle, EveryThrowingExitStepLetsTheNextOneRun) {
  // The first, a late and the last step of the exit are tried, since a guard around the middle
  // alone would miss the ends.
  for (const std::string step : {"stop_motion", "wait_running", "clear_preview_state"}) {
    auto hooks = std::make_shared<FakeHooks>();
    {
      ProductQtRuntimeServiceOptions options;
      options.hooks = hooks;
      ProductQtRuntimeService service(RipSettings{}, JobSettings{}, options);
      hooks->calls.clear();
      hooks->throw_in = step;
      ryn::set_diagnostics_runtime_state({{"ui.status_class", "empty"}});
    }
    // The marker is noted in two of the three rounds, but not when clear_preview_state itself
    // throws before looking. Removing it lets one count fit all rounds.
    hooks->calls.erase(std::remove(hooks->calls.begin(), hooks->calls.end(), "diagnostics_still_set"),
                       hooks->calls.end());
    // Fourteen steps in all, the throwing one included, because the fake notes a name before it
    // throws.
    EXPECT_EQ(hooks->calls.size(), 14u) << step;
    EXPECT_TRUE(ryn::copy_diagnostics_runtime_state().empty()) << step;
  }
}

TEST(RuntimeServiceLifecycle, DetailPreviewPoolFollowsTheHardwareThreadCount) {
  // The pairs 5 and 6, and 11 and 12, sit on both sides of the points where the pool grows by a
  // thread. Zero is what the standard library may answer when the number is unknown, and it still
  // has to give a working pool of two.
  const std::pair<unsigned, std::size_t> cases[] = {{0, 2}, {5, 2}, {6, 3}, {11, 3}, {12, 4}};
  for (const auto& [hardware, pool] : cases) {
    Fixture f(RipSettings{}, hardware);
    EXPECT_EQ(f.service->detail_preview_pool.thread_count(), pool) << hardware;
    // This pool keeps its single thread for each of the thread counts tried.
    EXPECT_EQ(f.service->processed_source_pool.thread_count(), 1u);
  }
}

TEST(RuntimeServiceLifecycle, InitialSettingsReachStateAndFirstSnapshot) {
  RipSettings settings;
  settings.image_processing.preview_background_mode = ryn::PreviewBackgroundMode::Solid;
  // The top byte is set here and gone in the snapshot, which gives the colour as 0x123456: only
  // the lower 24 bits are passed on.
  settings.image_processing.preview_background_color_rgb = 0xFF123456u;
  // Mixed case on purpose: the state must hold the normalized mode, "vector_grouped".
  settings.default_nesting_mode = "Vector_Grouped";
  settings.output_target = "tcp";
  settings.display_units = "mm";
  // Reaches the snapshot straight from the settings, unlike the two import flags checked below.
  settings.output_tcp_auto_send = false;
  Fixture f(settings);
  const ProductGuiRuntimeState& state = f.service->runtime_state;
  EXPECT_EQ(state.default_nest_mode, "vector_grouped");
  EXPECT_EQ(state.output_target, "tcp");
  EXPECT_EQ(state.display_units, "mm");
  const auto snapshot = f.service->snapshot();
  EXPECT_FALSE(snapshot.output_tcp_auto_send);
  EXPECT_EQ(snapshot.preview_background, "solid");
  EXPECT_EQ(snapshot.preview_background_rgb, 0x123456u);
  EXPECT_EQ(snapshot.display_units, "mm");
  // Both flags come from the hot-folder settings that the fake loads during construction, so they
  // show that the hook's changes are already in the first snapshot.
  EXPECT_FALSE(snapshot.pdf_auto_nest_pages);
  EXPECT_TRUE(snapshot.archive_auto_rip);

  // A target the service does not know, here "other", falls back to "file" and is not passed
  // through to the state.
  for (const auto& [target, mode] : std::vector<std::pair<std::string, std::string>>{
           {"hoson_direct", "hoson_direct"}, {"file", "file"}, {"other", "file"}}) {
    RipSettings s;
    s.output_target = target;
    s.image_processing.preview_background_mode = ryn::PreviewBackgroundMode::Checkerboard;
    Fixture g(s);
    EXPECT_EQ(g.service->runtime_state.output_target, mode);
    EXPECT_EQ(g.service->snapshot().preview_background, "checkerboard");
  }
}

// Callbacks and the interface.

TEST(RuntimeServiceCallbacks, MakeCallbacksFillsSlotsAndOwnsTheService) {
  // A weak pointer watches the service without keeping it alive, so the test can tell when the
  // last owner is gone.
  std::weak_ptr<ProductQtRuntimeService> weak;
  auto hooks = std::make_shared<FakeHooks>();
  std::function<void(Strings, ryn::qtui::NativeWindowId)> kept;
  {
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    std::shared_ptr<ProductQtRuntimeService> out;
    // The fourth argument hands back the service that the callbacks own. It is a second owner and
    // has to be released below before the ownership check means anything.
    auto callbacks = make_product_qt_callbacks(RipSettings{}, JobSettings{}, true, &out, options);
    weak = out;
    EXPECT_EQ(callbacks.runtime_service.get(), out.get());
    EXPECT_TRUE(callbacks.auto_refresh);
    // This slot is left empty on purpose of the check: a caller has to test it before calling.
    EXPECT_FALSE(callbacks.runtime_idle);
    EXPECT_TRUE(callbacks.snapshot && callbacks.language && callbacks.run_command &&
                callbacks.import_paths && callbacks.edit_nest_sizes &&
                callbacks.select_preparation_rows && callbacks.send_to_rip &&
                callbacks.select_queue_rows && callbacks.run_queue_action &&
                callbacks.run_preparation_action && callbacks.run_text_command &&
                callbacks.run_preview_command && callbacks.print_rip_outputs &&
                callbacks.direct_print_interlock_active);
    // Slots 12 to 14: the Direct Print list's selection, its commands and its print region.
    ASSERT_TRUE(callbacks.select_direct_print_items && callbacks.run_direct_print_queue_command &&
                callbacks.set_direct_print_region);
    // The window id given as the last argument must arrive in the context the hook receives, which
    // is what 91 is traced for.
    callbacks.run_direct_print_queue_command({"direct:1", "direct:2"}, "print", 91);
    EXPECT_EQ(hooks->calls.back(), "dp_command:print:2");
    EXPECT_EQ(hooks->contexts.back().native_window_id, 91u);
    callbacks.set_direct_print_region({"direct:1"}, 0.25, 0.5, 91);
    EXPECT_EQ(hooks->calls.back(), "dp_region:1:0.250000:0.500000");
    // One request is waiting for the window to run after the start. It asserts the size first, as
    // the next lines index into the list.
    ASSERT_EQ(callbacks.startup_requests.size(), 1u);
    EXPECT_EQ(callbacks.startup_requests[0].command, MainWindowCommand::offer_bundled_color_config);
    EXPECT_TRUE(callbacks.startup_requests[0].ids.empty());
    EXPECT_EQ(callbacks.startup_requests[0].active_seconds, 60);

    // Editing the sizes of a nest goes through the preparation row menu: nest id, the chosen
    // files, the place on screen and the window are all handed over unchanged.
    callbacks.edit_nest_sizes("nest:1", {"nestfile:1:2"}, 30, 40, 77);
    EXPECT_EQ(hooks->calls.back(), "row_menu:nest:1:1:30:40");
    EXPECT_EQ(hooks->contexts.back().native_window_id, 77u);
    EXPECT_EQ(hooks->contexts.back().toolkit, "qt");
    callbacks.send_to_rip({"file:1"}, 1);
    EXPECT_EQ(hooks->calls.back(), "start_rip:1");
    callbacks.select_queue_rows({"ripout:1", "ripout:2"}, 1);
    EXPECT_EQ(hooks->calls.back(), "select_outputs:2");
    callbacks.run_command(MainWindowCommand::whats_new, 5);
    EXPECT_EQ(hooks->contexts.back().native_window_id, 5u);
    // From here the callbacks alone own the service. They go at the end of this block, so the copy
    // taken on the next line is then the only owner.
    out.reset();
    kept = callbacks.send_to_rip;
  }
  EXPECT_FALSE(weak.expired());  // one callback copy still holds it
  // Letting go of that copy destroys the service, and with it runs the whole exit. A service that
  // held its own callbacks strongly would never expire.
  kept = nullptr;
  EXPECT_TRUE(weak.expired());

  // The service pointer may be null when the caller does not want it, and the hooks may be left
  // out. Called this way, with auto refresh off, the factory adds no startup request.
  auto plain = make_product_qt_callbacks(RipSettings{}, JobSettings{}, false, nullptr);
  EXPECT_TRUE(plain.startup_requests.empty());
}

TEST(RuntimeServiceCallbacks, ExecuteTurnsExceptionsIntoCommandFailures) {
  Fixture f;
  MainWindowCommandRequest request;
  request.command = MainWindowCommand::whats_new;
  // The exception starts deep in a hook and must end in execute, since the window that calls it
  // expects a result and not a throw.
  f.hooks->app_menu = []() -> CommandResult { throw std::runtime_error("disk gone"); };
  CommandResult result = f.service->execute(request, {1, "qt"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.code, "product_gui_runtime.command_exception");
  // The exception's text is appended to a fixed opening. With an empty text, as in the next case,
  // a complete sentence is used so that the message does not end in a bare colon.
  EXPECT_EQ(result.message, "Operation stopped safely: disk gone");
  EXPECT_EQ(f.service->runtime_state.status_text(), "Operation stopped safely: disk gone");
  // The failure is reported in the usual way, so besides the result it leaves the status text and
  // a notice for the next snapshot.
  EXPECT_TRUE(f.service->runtime_state.notice_pending);

  f.hooks->app_menu = []() -> CommandResult { throw std::runtime_error(""); };
  result = f.service->execute(request, {1, "qt"});
  EXPECT_EQ(result.message, "Operation stopped safely because of an unexpected runtime error.");

  // With app_menu unset the fake gives its ordinary answer. The next call passes a bare window id,
  // and dispatch has to build the context around it, with "qt" as the toolkit.
  f.hooks->app_menu = nullptr;
  f.service->dispatch(request, 42);
  EXPECT_EQ(f.hooks->contexts.back().native_window_id, 42u);
  EXPECT_EQ(f.hooks->contexts.back().toolkit, "qt");
  EXPECT_EQ(f.service->language(), ryn::UiLanguage::English);
}

TEST(RuntimeServiceTables, RipOutputAndDirectPrintGuards) {
  Fixture f;
  MainWindowCommandRequest request;
  request.command = MainWindowCommand::add_files;
  // The family's handler is called directly, past the choice that execute makes, to hand it a
  // command that belongs to another family.
  const auto& rip = f.service->command_handlers.entry(ProductGuiCommandFamily::rip_output);
  CommandResult result = rip.execute(request, {});
  // Status 1 marks a command the handler does not know; status 3, further down, marks one it knows
  // but refuses for now.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.message, "Unsupported RIP/output command.");
  request.command = MainWindowCommand::cancel_rip;
  EXPECT_EQ(f.service->execute(request, {}).code, "cancel");

  f.hooks->run.task_active = true;
  request.command = MainWindowCommand::output;
  // Clearing here makes the p09 found below belong to this one command.
  f.hooks->calls.clear();
  result = f.service->execute(request, {});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.code, "product_gui_runtime.direct_print_settings_busy");
  // The run's status is applied exactly once before the decision, so a job that has just ended
  // does not cause a refusal from old state.
  EXPECT_EQ(f.calls_with_prefix("p09"), Strings{"p09"});
  auto availability = f.service->availability(request);
  EXPECT_FALSE(availability.enabled);
  EXPECT_EQ(availability.reason,
            "Wait for the current printer operation to finish before opening Direct Print "
            "settings.");
  // Closing is refused as well while the task runs, with a reason of its own.
  request.command = MainWindowCommand::quit;
  availability = f.service->availability(request);
  EXPECT_FALSE(availability.enabled);
  EXPECT_EQ(availability.reason,
            "A printer operation must reach its terminal state before QELVO can close.");
  // A command that does not touch the printer stays available, so the guard is not a general lock
  // on the window.
  request.command = MainWindowCommand::nesting_settings;
  EXPECT_TRUE(f.service->availability(request).enabled);
  f.hooks->run.task_active = false;
  request.command = MainWindowCommand::output;
  // The same command goes through as soon as the task has ended; the refusal leaves nothing behind
  // that would have to be reset.
  EXPECT_EQ(f.service->execute(request, {}).code, "plan");

  // Each of the six routes reaches the executor.
  const ProductGuiSideEffectRuntimeAdapters& a = f.service->side_effect_adapters;
  // The action is the same for each route, and the fake answers it with "plan". A route that was
  // left empty or bound to something else could not give that code.
  for (const SideEffectExecutor* route : {&a.quantity_size, &a.queue_output, &a.preview,
                                          &a.settings, &a.preparation_setup, &a.color_config}) {
    f.hooks->calls.clear();
    ProductGuiSideEffectPlan plan;
    plan.action = ProductGuiSideEffectAction::output_dialog;
    EXPECT_EQ((*route)(plan, {}).code, "plan");
  }
}

TEST(RuntimeServiceTables, RowLockedByRip) {
  Fixture f;
  // The set can name a whole nest or a single file. A file in a nest counts as locked if either
  // its own id or its parent's is in the set.
  f.service->rip_locked_row_ids = {"nest:1", "file:3"};
  EXPECT_TRUE(f.service->row_locked_by_rip(prep("nestfile:1:2", "nest_file", "nest:1")));
  EXPECT_FALSE(f.service->row_locked_by_rip(prep("nestfile:2:2", "nest_file", "nest:2")));
  EXPECT_FALSE(f.service->row_locked_by_rip(prep("nestfile:9:1", "nest_file", "")));
  f.service->rip_locked_row_ids.insert("nestfile:9:1");
  EXPECT_TRUE(f.service->row_locked_by_rip(prep("nestfile:9:1", "nest_file", "")));
  EXPECT_TRUE(f.service->row_locked_by_rip(prep("file:3", "file")));
  // Only rows of kind nest_file take the lock from their parent. This one names a locked nest but
  // is a plain file, so it stays free.
  EXPECT_FALSE(f.service->row_locked_by_rip(prep("file:4", "file", "nest:1")));
}

// find_row remembers where it found each id; the list is changed behind its back in every way
// the program changes it, and each id must still lead to its own row or to none.
TEST(RuntimeServiceTables, FindRowFollowsTheListThroughEveryChange) {
  Fixture f;
  std::vector<PreparationRow>& rows = f.service->preparation_rows;
  // Joins the id and the kind of the row found, so that a pointer to a neighbouring row, or to an
  // older row with the same id, shows up as a wrong text.
  const auto found = [&](const std::string& id) {
    const PreparationRow* row = f.service->find_row(id);
    return row == nullptr ? std::string("<none>") : row->id + "/" + row->kind;
  };
  // Looks every id up to fill the service's memory of places just before the next change. Without
  // this there would be no outdated place to be misled by. file:9 never exists, so a remembered
  // failure is covered too.
  const auto look_at_all = [&] {
    for (const char* id : {"file:1", "file:2", "file:3", "nest:1", "file:9"}) (void)found(id);
  };
  rows = {prep("file:1", "file"), prep("file:2", "file"), prep("file:3", "file")};
  look_at_all();
  rows.insert(rows.begin(), prep("nest:1", "nest"));  // every place moves by one
  EXPECT_EQ(found("file:3"), "file:3/file");
  EXPECT_EQ(found("nest:1"), "nest:1/nest");
  look_at_all();
  // The list is nest:1, file:1, file:2, file:3 at this point, so index 2 is file:2. Its old place
  // now holds file:3, which must not be returned for it.
  rows.erase(rows.begin() + 2);  // file:2 goes, file:3 moves up
  EXPECT_EQ(found("file:2"), "<none>");
  EXPECT_EQ(found("file:3"), "file:3/file");
  look_at_all();
  // The order goes from nest:1, file:1, file:3 to file:3, file:1, nest:1. The size does not
  // change, so a check on the size alone would not notice it.
  std::swap(rows[0], rows[2]);
  EXPECT_EQ(found("nest:1"), "nest:1/nest");
  EXPECT_EQ(found("file:3"), "file:3/file");
  look_at_all();
  // Row 1 is file:1 here. Neither the size nor the address of the row changes, only the id in it,
  // so a remembered place has to be checked against the id that stands there now.
  rows[1].id = "nestfile:1:1";  // an id rewritten in place, as when a file enters a nest
  rows[1].kind = "nest_file";
  EXPECT_EQ(found("file:1"), "<none>");
  EXPECT_EQ(found("nestfile:1:1"), "nestfile:1:1/nest_file");
  // Each remembered place now lies past the end of the list and must not be read.
  rows.clear();
  EXPECT_EQ(found("nest:1"), "<none>");
  // The kind differs from the earlier nest:1, which tells the new row from a memory of the old
  // one.
  rows.push_back(prep("nest:1", "file"));  // an id used again
  EXPECT_EQ(found("nest:1"), "nest:1/file");
}

// Session tables.

TEST(RuntimeServiceSessions, HotFolderTable) {
  // The hot-folder session reaches the service only through this table of callbacks, so each entry
  // is called directly and its effect is read from the runtime state.
  Fixture f;
  ProductQtRuntimeService& s = *f.service;
  s.preparation_rows = {prep("file:1", "file"), prep("nest:2", "nest")};
  const ProductGuiHotFolderSessionCallbacks& t = s.hotfolder_session.callbacks;
  t.log_line("[HotFolder] picked up a.png");
  EXPECT_EQ(s.runtime_state.log_lines().back(), "[HotFolder] picked up a.png");
  t.status_text("Hot folder ready");
  EXPECT_EQ(s.runtime_state.status_text(), "Hot folder ready");
  ryn::HotFolderEvent event;
  event.message = "done";
  event.source_path = "/in/a.png";
  event.archive_fingerprint = "fp";
  t.event_recorded(event);
  // The revision counts recorded events and starts at 0, so a view can tell that the history has
  // changed without comparing it.
  EXPECT_EQ(s.runtime_state.history_revision, 1u);
  EXPECT_EQ(s.runtime_state.history_source_path, "/in/a.png");
  int delay = 0;
  // The hook refers to the local delay, so it has to be taken out again before the test ends; the
  // hook is shared by the process and would otherwise write to a dead variable.
  install_main_window_scheduled_refresh_hook([&delay](int ms) {
    delay = ms;
    return true;
  });
  t.inbox_ready();
  // The callback asks for a refresh in one millisecond through the scheduling hook and does not
  // refresh on the spot.
  EXPECT_EQ(delay, 1);
  install_main_window_scheduled_refresh_hook(nullptr);
  EXPECT_EQ(t.display_path("/a/b/../c"), "/a/c");
  // The first number says whether a nest or a file is meant, and it has to agree with the kind of
  // the row. nest:2 exists, but it is no match when asked for as a file, and the same holds for
  // file:1 as a nest.
  EXPECT_TRUE(t.intent_row_exists({1, "nest:2", {}, 0}));
  EXPECT_FALSE(t.intent_row_exists({1, "file:1", {}, 0}));
  EXPECT_FALSE(t.intent_row_exists({0, "nest:2", {}, 0}));
  EXPECT_TRUE(t.intent_row_exists({0, "file:1", {}, 0}));
  EXPECT_FALSE(t.intent_row_exists({0, "file:9", {}, 0}));
  // One running worker is enough for RIP to count as active.
  f.hooks->running = {make_worker_state("Starting RIP...")};
  EXPECT_TRUE(t.rip_active());
}

TEST(RuntimeServiceSessions, ImportTable) {
  Fixture f;
  ProductQtRuntimeService& s = *f.service;
  s.preparation_rows = {prep("file:1", "file"), prep("file:2", "file")};
  // No row has this id, and still it is the focused one below: the import asks the state which row
  // is selected and does not look it up in the list.
  s.runtime_state.selected_nest_id = "nest:5";
  const ryn::gui::runtime::ProductGuiImportSessionCallbacks& t = s.import_callbacks();
  const ProductGuiImportSessionSettings options = t.import_settings();
  // The session works with numbers where the settings have flags and an enumeration: false becomes
  // 0, the archive's automatic RIP becomes mode 1, and importing a folder to the list becomes mode
  // 0.
  EXPECT_EQ(options.pdf_auto_nest_pages, 0);  // the fake's hot-folder settings
  EXPECT_EQ(options.folder_import_mode, 0);
  EXPECT_EQ(options.archive_import_mode, 1);
  // Only the queue reports work, so waiting previews count 1 and running ones 0. Mixing up the two
  // would swap these numbers.
  f.hooks->busy_source = "b_file_queued";
  const ProductGuiImportSessionMetrics metrics = t.import_metrics();
  EXPECT_EQ(metrics.prep_rows, 2u);
  EXPECT_EQ(metrics.preview_pending, 1u);
  EXPECT_EQ(metrics.preview_active, 0u);
  EXPECT_EQ(t.focused_row_id(), "nest:5");
  EXPECT_FALSE(t.select_first_only());
  t.select_rows({"file:2"}, {});
  EXPECT_EQ(s.runtime_state.selected_preparation_ids, (std::set<std::string>{"file:2"}));
  t.report_status("Imported 2 files.");
  EXPECT_EQ(s.runtime_state.log_lines().back(), "Imported 2 files.");
  // Only the file name goes into a trace; the folders in front of it are dropped.
  EXPECT_EQ(t.trace_path_text("/x/y/photo.png"), "photo.png");
}

TEST(RuntimeServiceSessions, AutoCropAnalysis) {
  Fixture f;
  ProductQtRuntimeService& s = *f.service;
  s.preparation_rows = {prep("file:1", "file")};
  // The first four numbers are the box found, as left, top, width and height, and the next two the
  // size of the picture. Here the box covers all of it.
  AutoCropAnalysis whole{0, 0, 100, 50, 100, 50, true, "", false};
  EXPECT_TRUE(s.apply_auto_crop_analysis("file:1", whole));
  // The result is recorded first, and only then does the row leave the queue.
  EXPECT_EQ(f.hooks->crop_results, (Strings{"file:1", "unqueue file:1"}));
  // A box as large as the picture is a valid result but cuts nothing, so the row is not marked as
  // cropped.
  EXPECT_FALSE(s.preparation_rows[0].crop_active);
  // The text is formed anew from the print size the hook gives, 2 by 3 inches.
  EXPECT_EQ(s.preparation_rows[0].size_text, "2.000 x 3.000 in");
  // Full width, but starting at 5 and 40 high out of 50, so 5 pixels go at the top and 5 at the
  // bottom. A cut on one axis is enough to mark the crop as active.
  AutoCropAnalysis inner{0, 5, 100, 40, 100, 50, true, "", false};
  EXPECT_TRUE(s.apply_auto_crop_analysis("file:1", inner));
  EXPECT_TRUE(s.preparation_rows[0].crop_active);

  // A box without width is refused even though the analysis calls itself finished and reports no
  // error.
  AutoCropAnalysis zero{0, 0, 0, 50, 100, 50, true, "", false};
  EXPECT_FALSE(s.apply_auto_crop_analysis("file:1", zero));
  EXPECT_EQ(f.hooks->crop_failures.back().second, "Auto Crop could not analyze processed pixels.");
  // With an error of its own the analysis is refused in those words; the general sentence above is
  // used only when there are none.
  zero.error = "decoder failed";
  zero.has_error = true;
  EXPECT_FALSE(s.apply_auto_crop_analysis("file:1", zero));
  EXPECT_EQ(f.hooks->crop_failures.back().second, "decoder failed");
  f.hooks->meta_loaded = false;
  // This is the box that was accepted at the start. Without the source's metadata it is refused
  // all the same, since there is nothing to measure it against.
  EXPECT_FALSE(s.apply_auto_crop_analysis("file:1", whole));
  EXPECT_EQ(f.hooks->crop_failures.back().second, "Auto Crop source metadata is not available.");
}

// Selection.

TEST(RuntimeServiceSelection, SummaryCases) {
  const std::vector<PreparationRow> rows = {
      prep("nest:1", "nest"), prep("nestfile:1:1", "nest_file", "nest:1"),
      prep("nestfile:1:2", "nest_file", "nest:1"), prep("file:3", "file")};
  // Choosing a nest together with its files comes down to the nest alone, whatever the order of
  // the ids. has_nest_file_rows still tells that files were among them.
  auto s = summarize_preparation_selection(rows, {"nestfile:1:1", "nest:1", "nestfile:1:2"});
  EXPECT_EQ(s.selected_ids, (std::set<std::string>{"nest:1"}));
  EXPECT_EQ(s.nest_id, "nest:1");
  EXPECT_EQ(s.nest_file_id, "");
  EXPECT_TRUE(s.has_nest_file_rows);
  // A nested file chosen alone stays chosen, and its parent is reported beside it, so commands for
  // the nest know which one is meant without the nest being selected.
  s = summarize_preparation_selection(rows, {"nestfile:1:2"});
  EXPECT_EQ(s.selected_ids, (std::set<std::string>{"nestfile:1:2"}));
  EXPECT_EQ(s.nest_id, "nest:1");
  EXPECT_EQ(s.nest_file_id, "nestfile:1:2");
  // Repeated ids count once and ids without a row are dropped.
  s = summarize_preparation_selection(rows, {"file:3", "file:3", "unknown"});
  EXPECT_EQ(s.selected_ids, (std::set<std::string>{"file:3"}));
  EXPECT_FALSE(s.has_nest_file_rows);

  std::map<std::string, RipOutputRecord> records;
  // The shared path and the empty one are the cases of interest: the first must come out once, at
  // its first place, the second not at all. The id without a record is passed over.
  records["a"].output_paths = {"/o/shared.prn", "/o/a.prn", ""};
  records["b"].output_paths = {"/o/b.prn", "/o/shared.prn"};
  EXPECT_EQ(collect_output_paths_of({"a", "b", "missing"}, records),
            (Strings{"/o/shared.prn", "/o/a.prn", "/o/b.prn"}));

  const std::pair<const char*, const char*> suffixes[] = {
      {"/o/job.prn", "prn"}, {"/o/job", "prt"}, {"/o.dir/job", "prt"},
      {"/o/job.", ""},        {"job.tar.prt", "prt"}};
  // Only a dot in the file name itself counts, so "/o.dir/job" gets the default "prt", and the
  // last dot wins in "job.tar.prt". A name that ends in a dot gives an empty suffix, not the
  // default.
  for (const auto& [path, suffix] : suffixes) {
    EXPECT_EQ(save_dialog_suffix_for_path(path), suffix) << path;
  }
  // Sizes are held in inches and converted for display: 1 inch is 25.4 mm and 2 inches are 50.8
  // mm.
  EXPECT_EQ(format_print_size_text(1.0, 2.0, "mm"), "25.4 x 50.8 mm");
}

TEST(RuntimeServiceSelection, DirectPrintSelectionClearsTheOthersAndSaves) {
  Fixture f;
  ProductQtRuntimeService& s = *f.service;
  DirectPrintQueueItem waiting;
  waiting.id = "dp:1";
  DirectPrintQueueItem active;
  active.id = "dp:active";
  active.in_run = true;  // the item the run prints
  // The rows of all three lists are set up with something selected in the other two, so that the
  // next call has a selection to clear in each.
  s.direct_print_queue = {waiting, active};
  s.rip_outputs.rows = {output_row("ripout:1", "")};
  s.rip_outputs.rows[0].selected = true;
  s.preparation_rows = {prep("file:1", "file")};
  (void)s.select_preparation_rows({"file:1"});

  s.select_direct_print_items({"dp:active", "dp:1", "dp:active", "dp:none"});
  // The order of the request is kept, the repeated id counts once and the unknown one is dropped.
  // The first id left becomes the main selection.
  EXPECT_EQ(s.direct_print_selected_ids, (Strings{"dp:active", "dp:1"}));
  EXPECT_EQ(s.direct_print_selected_id, "dp:active");
  // True because the main selection is the item being printed; choosing the waiting dp:1 below
  // turns it off again.
  EXPECT_TRUE(s.direct_print_run_follows_selection);
  EXPECT_TRUE(s.runtime_state.selected_preparation_ids.empty());
  EXPECT_FALSE(s.rip_outputs.rows[0].selected);
  // One save for the whole change, however many ids it held.
  EXPECT_EQ(f.hooks->dp_saves, 1);

  s.select_direct_print_items({"dp:1"});
  EXPECT_FALSE(s.direct_print_run_follows_selection);
  // An empty request is valid and clears the selection. It is saved too, which brings the count to
  // three.
  s.select_direct_print_items({});
  EXPECT_TRUE(s.direct_print_selected_ids.empty());
  EXPECT_TRUE(s.direct_print_selected_id.empty());
  EXPECT_EQ(f.hooks->dp_saves, 3);

  // A preparation selection clears the Direct Print selection, the output rows keep theirs.
  s.select_direct_print_items({"dp:1"});
  s.rip_outputs.rows[0].selected = true;
  // Selecting through this route adds no save to the four made so far by the calls on the print
  // queue. The old selection there is cleared in memory only.
  s.route_row_selection({"file:1"}, 3);
  EXPECT_TRUE(s.direct_print_selected_ids.empty());
  EXPECT_TRUE(s.rip_outputs.rows[0].selected);
  EXPECT_EQ(s.runtime_state.selected_preparation_ids, (std::set<std::string>{"file:1"}));
  EXPECT_EQ(f.hooks->dp_saves, 4);  // clearing from another list does not save

  // Clearing the preparation selection gives an ordinary result, not a refusal.
  const CommandResult empty = s.select_preparation_rows({});
  EXPECT_EQ(empty.code, "product_gui_runtime.selection");
  EXPECT_TRUE(s.runtime_state.selected_preparation_ids.empty());
}

// Snapshot.

TEST(RuntimeServiceSnapshot, PollRunsOnceInOrderBeforeBusyAndFill) {
  // The failure planted in this fixture belongs to an existing row and makes the poll ask for that
  // row's cache key. Without it p15 would be absent from the list.
  Fixture f;
  f.service->processed_source_failures["k"] = {false, "file:1", "x"};
  f.service->preparation_rows = {prep("file:1", "file")};
  (void)f.service->snapshot();
  Strings poll = f.calls_with_prefix("p");
  Strings expected;
  // Builds p01 to p18, with a zero in front of single digits. Comparing for equality shows that
  // each step runs exactly once and in this order.
  for (int i = 1; i <= 18; ++i) expected.push_back((i < 10 ? "p0" : "p") + std::to_string(i));
  EXPECT_EQ(poll, expected);
  // Busy is computed once, after the last poll step.
  const auto last_poll = std::find(f.hooks->calls.begin(), f.hooks->calls.end(), "p18");
  // The search gives the first busy question, so the comparison below fails if even one is asked
  // before the poll has ended. Work that finishes in the poll must not make the snapshot look
  // busy.
  const auto first_busy = std::find(f.hooks->calls.begin(), f.hooks->calls.end(), "b_running");
  EXPECT_LT(last_poll, first_busy);
  // The snapshot's UI state report is the diagnostics' runtime state.
  EXPECT_EQ(f.ui("ui.preparation.total"), "1");
}

// The poll alone (what the window runs while a modal dialog holds its view) runs the same steps in
// the same order and answers whether work goes on, without filling a snapshot.
TEST(RuntimeServiceSnapshot, ThePollAloneRunsTheStepsAndAnswersBusy) {
  Fixture f;
  f.service->processed_source_failures["k"] = {false, "file:1", "x"};
  f.service->preparation_rows = {prep("file:1", "file")};
  // The fake has no work to report, so the answer is no although eighteen steps have run.
  EXPECT_FALSE(f.service->poll_background_work());
  Strings expected;
  for (int i = 1; i <= 18; ++i) expected.push_back((i < 10 ? "p0" : "p") + std::to_string(i));
  EXPECT_EQ(f.calls_with_prefix("p"), expected);
  // This relies on the service of the test before having cleared the shared diagnostics when it
  // was destroyed, and on this fixture having taken no snapshot.
  EXPECT_EQ(f.ui("ui.preparation.total"), "<missing>");  // no snapshot was filled
  // A single queued send turns the same call to yes.
  f.hooks->busy_source = "b_tcp_queued";
  EXPECT_TRUE(f.service->poll_background_work());
}

// A reported failure, and a notice a poll step raises, reach the log text of the next snapshot,
// once.
TEST(RuntimeServiceSnapshot, APendingNoticeReachesTheLogTextOnce) {
  Fixture f;
  MainWindowCommandRequest request;
  request.command = MainWindowCommand::whats_new;
  f.hooks->app_menu = []() -> CommandResult { throw std::runtime_error("disk gone"); };
  (void)f.service->execute(request, {1, "qt"});
  EXPECT_EQ(f.service->snapshot().log_text, "[WARN] Operation stopped safely: disk gone");
  // Taking the snapshot used up the notice. The second one shows the same single line, because the
  // log keeps it while the notice is not shown again.
  EXPECT_FALSE(f.service->runtime_state.notice_pending);
  EXPECT_EQ(f.service->snapshot().log_text, "[WARN] Operation stopped safely: disk gone");

  // The notice is raised in the last poll step and has to be in the log text of that very
  // snapshot, so pending notices are written out after the poll and not before it.
  f.hooks->last_poll = [](ProductQtRuntimeService& s) {
    s.runtime_state.set_notice(make_runtime_notice("product_gui_runtime.output_send_failed",
                                                   "Cannot send RIP output", "Printer went away."));
  };
  // This notice was built without the warning flag and is logged as an error; the one from the
  // failed command carries the flag and is a warning. The older line stays in front.
  EXPECT_EQ(f.service->snapshot().log_text,
            "[WARN] Operation stopped safely: disk gone\n[ERROR] Printer went away.");
}

TEST(RuntimeServiceSnapshot, EachBusySourceAloneMakesItBusy) {
  const char* sources[] = {"b_running",        "b_queued",          "b_file_queued",
                           "b_file_running",   "b_detail",          "b_processed",
                           "b_crop",           "b_fifo",            "b_crop_set",
                           "b_upscale",        "b_ai_pack",         "b_tcp_active",
                           "b_tcp_queued",     "b_dp_task",         "b_dp_connected",
                           "b_nesting_session", "b_nesting_queued", "b_update_check",
                           "b_guard"};
  // One service serves the whole loop, so an answer that stuck from the source before would hide a
  // source that is ignored. The check before the loop shows that the service starts out idle.
  Fixture f;
  EXPECT_FALSE(f.service->background_work_active());
  for (const char* source : sources) {
    // Exactly one source is busy in each round. If the service forgot to ask about it, that round
    // fails and names it.
    f.hooks->busy_source = source;
    EXPECT_TRUE(f.service->background_work_active()) << source;
  }
  f.hooks->busy_source.clear();
  // The service's own flag, not a hook's answer: a nest that still waits to be recalculated counts
  // as work.
  f.service->nesting_preview_pending = true;
  EXPECT_TRUE(f.service->background_work_active());
}

TEST(RuntimeServiceSnapshot, OutputRowsGroupsSelectionAndUiState) {
  Fixture f;
  ProductQtRuntimeService& s = *f.service;
  // The group is collapsed, so its three children are counted in the report but left out of the
  // visible rows: 4 rows in total, 1 to be seen.
  s.rip_outputs.rows = {output_row("g", "rip_output_group", "", false),
                       output_row("g:1", "rip_output_child", "g"),
                       output_row("g:2", "rip_output_child", "g"),
                       output_row("g:3", "rip_output_child", "g")};
  auto snapshot = s.snapshot();
  ASSERT_EQ(snapshot.rip_output_rows.size(), 1u);
  EXPECT_EQ(f.ui("ui.ready_output.rows"), "4");
  EXPECT_EQ(f.ui("ui.ready_output.children"), "3");
  EXPECT_EQ(f.ui("ui.ready_output.groups"), "1");
  EXPECT_EQ(f.ui("ui.ready_output.visible_rows"), "1");
  // With no job running both ends of the range are 0, and the smallest value is not left at some
  // starting limit.
  EXPECT_EQ(f.ui("ui.rip.progress_min"), "0");
  EXPECT_EQ(f.ui("ui.rip.progress_max"), "0");
  // Nothing was regrouped, so taking a snapshot does not write the outputs to disk.
  EXPECT_TRUE(f.calls_with_prefix("save_outputs").empty());

  // Its parent is not in the list, so no group can hide it and it is shown like a row of its own.
  // The visible rows are then this one, the collapsed group and the single output.
  s.rip_outputs.rows.push_back(output_row("orphan", "rip_output_child", "gone"));
  s.rip_outputs.rows.push_back(output_row("single", ""));
  s.rip_outputs.rows.back().sendable = true;
  s.rip_outputs.rows.back().order_index = 1;  // the only row with a queue place: sorted first
  s.runtime_state.current_rip_output_id = "single";
  // Tells the service that its output rows have changed, which is what leads to the sort and the
  // save checked below.
  f.hooks->regroup_changes = true;
  snapshot = s.snapshot();
  ASSERT_EQ(snapshot.rip_output_rows.size(), 3u);
  EXPECT_EQ(snapshot.rip_output_rows.front().id, "single");
  // Regrouped rows are sorted, then saved in that order.
  EXPECT_EQ(f.calls_with_prefix("s"), (Strings{"save_outputs:single"}));
  // The current output counts as the selection here although its row was never marked as selected.
  EXPECT_EQ(snapshot.selection_ids, Strings{"single"});
  EXPECT_TRUE(snapshot.selection_sendable);

  auto a = make_worker_state("a");
  auto b = make_worker_state("b");
  // Percent and the cancel flag sit behind pointers as they are shared with a worker. Values
  // between 0 and 100 that differ let the report show a true minimum and maximum, 40 and 75.
  a.percent->store(40);
  b.percent->store(75);
  b.cancel_requested->store(true);
  f.hooks->running = {a, b};
  (void)s.snapshot();
  EXPECT_EQ(f.ui("ui.rip.active_tasks"), "2");
  // Counts jobs that were asked to stop. The job is still active until it has ended, so the number
  // of active tasks stays at 2.
  EXPECT_EQ(f.ui("ui.rip.cancel_requested"), "1");
  EXPECT_EQ(f.ui("ui.rip.progress_min"), "40");
  EXPECT_EQ(f.ui("ui.rip.progress_max"), "75");
  EXPECT_EQ(f.ui("ui.background_work_active"), "true");
}

TEST(RuntimeServiceSnapshot, UiStateHoldsTheFortyNinePairsInOrder) {
  Fixture f;
  // One nest, one file in it and one free file give three different roles, so the counts for
  // nests, nested files and the total can be told apart.
  f.service->preparation_rows = {prep("nest:1", "nest"),
                                 prep("nestfile:1:1", "nest_file", "nest:1"),
                                 prep("file:2", "file")};
  (void)f.service->select_preparation_rows({"nestfile:1:1"});
  (void)f.service->snapshot();
  const Strings keys = {
      "ui.status_class", "ui.preparation.total", "ui.preparation.files", "ui.preparation.nests",
      "ui.preparation.nest_files", "ui.selection.preparation_count", "ui.selection.has_nest",
      "ui.selection.has_nest_file", "ui.selection.ready_output_count", "ui.queue.active_rows",
      "ui.ready_output.rows", "ui.ready_output.groups", "ui.ready_output.children",
      "ui.ready_output.visible_rows", "ui.rip.active_tasks", "ui.rip.pending_requests",
      "ui.rip.cancel_requested", "ui.rip.progress_min", "ui.rip.progress_max",
      "ui.pre_rip_guard.active", "ui.preview.file_pending", "ui.preview.file_active",
      "ui.preview.detail_active", "ui.preview.processed_active",
      "ui.preview.crop_analysis_active", "ui.preview.nesting_active",
      "ui.preview.nesting_recalculating", "ui.preview.nesting_pending", "ui.preview.sheets",
      "ui.preview.snapshot_sheets", "ui.ai.preview_active", "ui.ai.preview_loading",
      "ui.ai.pack_install_active", "ui.tcp_output.active", "ui.tcp_output.pending",
      "ui.background_work_active", "ui.update.launch_in_progress", "ui.output.target",
      "ui.nesting.default_mode", "ui.hotfolder.service_present",
      "ui.hotfolder.history_revision", "ui.direct_print.rows", "ui.direct_print.available",
      "ui.direct_print.connected", "ui.direct_print.task_active", "ui.direct_print.job_active",
      "ui.direct_print.paused", "ui.direct_print.recovery_blocked",
      "ui.direct_print.protective_alarm"};
  const ryn::DiagnosticFields state = ryn::copy_diagnostics_runtime_state();
  // The size is asserted before the loop, which indexes the state by the position of each key; a
  // shorter state would be read past its end.
  ASSERT_EQ(state.size(), 49u);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(state[i].first, keys[i]);
  EXPECT_EQ(f.ui("ui.status_class"), "empty");
  EXPECT_EQ(f.ui("ui.preparation.total"), "3");
  EXPECT_EQ(f.ui("ui.preparation.nest_files"), "1");
  // Only the nested file was selected. Its parent is found through it, so the selection reports a
  // nest as well as a file in one.
  EXPECT_EQ(f.ui("ui.selection.has_nest"), "true");
  EXPECT_EQ(f.ui("ui.selection.has_nest_file"), "true");
  EXPECT_EQ(f.ui("ui.output.target"), "file");
  // Settings without a mode end up as box, and without a target as file.
  EXPECT_EQ(f.ui("ui.nesting.default_mode"), "box");
  EXPECT_EQ(f.ui("ui.background_work_active"), "false");
}

TEST(RuntimeServiceSnapshot, DirectPrintRowsFlagsAndStatusText) {
  RipSettings settings;
  settings.output_target = "hoson_direct";
  Fixture f(settings);
  ProductQtRuntimeService& s = *f.service;
  DirectPrintQueueItem item;
  item.id = "dp:1";
  // 299 of 300 mm would round to 100 percent, which makes it easy to see below whether a number
  // came from this stored length or from the live progress.
  item.total_length_mm = 300.0;
  item.completed_length_mm = 299.0;
  item.physical_progress_valid = true;
  item.region_enabled = true;
  item.state_text = "Paused";
  // The copy keeps region_enabled set, and the snapshot must still report none for it: a feed item
  // has no print region.
  DirectPrintQueueItem feed = item;
  feed.id = "dp:2";
  feed.kind = DirectPrintQueueItemKind::media_feed;
  s.direct_print_queue = {item, feed};
  s.direct_print_selected_id = "dp:1";

  // Of 300 mm, 1.5 is half a percent and rounds up to 1, 400 would be 133 and stops at 100, and -3
  // stops at 0.
  const std::pair<double, int> progress[] = {{1.5, 1}, {400.0, 100}, {-3.0, 0}};
  for (const auto& [completed, percent] : progress) {
    f.hooks->item_progress = completed;
    const auto snapshot = s.snapshot();
    EXPECT_EQ(snapshot.direct_print_rows[0].percent, percent) << completed;
  }
  // Without live progress the row shows 0, not its stored 299 mm. The overall progress does use
  // that length, since dp:1 is now named as the current job.
  f.hooks->item_progress.reset();
  f.hooks->run.current_job_id = "dp:1";
  auto snapshot = s.snapshot();
  ASSERT_EQ(snapshot.direct_print_rows.size(), 2u);
  EXPECT_EQ(snapshot.direct_print_rows[0].percent, 0);
  EXPECT_EQ(snapshot.direct_print_rows[0].kind, "direct_print_job");
  EXPECT_TRUE(snapshot.direct_print_rows[0].region_enabled);
  EXPECT_TRUE(snapshot.direct_print_rows[0].selected);
  EXPECT_EQ(snapshot.direct_print_rows[1].kind, "direct_print_feed_job");
  EXPECT_FALSE(snapshot.direct_print_rows[1].region_enabled);
  EXPECT_TRUE(snapshot.direct_print_progress_known);
  // A fraction and not a percentage, and not rounded: 299 / 300 is about 0.9967, compared with a
  // small tolerance for the division.
  EXPECT_NEAR(snapshot.direct_print_progress, 299.0 / 300.0, 1e-12);
  EXPECT_TRUE(snapshot.direct_print_paused);
  // No profile: no status text, not available.
  EXPECT_EQ(snapshot.direct_print_message, "");
  EXPECT_FALSE(snapshot.direct_print_available);

  // A loaded profile is what makes Direct Print available. The connection only changes the text.
  f.hooks->run.profile_loaded = true;
  f.hooks->run.profile_display_name = "DTF 60";
  snapshot = s.snapshot();
  EXPECT_TRUE(snapshot.direct_print_available);  // even while disconnected
  EXPECT_EQ(snapshot.direct_print_message, "Printer not connected. Please connect.");
  EXPECT_EQ(f.ui("ui.direct_print.available"), "true");
  EXPECT_EQ(f.ui("ui.direct_print.rows"), "2");

  // The three fields are whether another program blocks printing, the names of the programs found,
  // and the error if the check itself failed.
  f.hooks->interlock = {true, {"printexp.exe", "printexp_x64.exe"}, ""};
  snapshot = s.snapshot();
  EXPECT_TRUE(snapshot.direct_print_process_interlock);
  EXPECT_FALSE(snapshot.direct_print_available);
  // All the names found are listed with commas between them.
  EXPECT_EQ(snapshot.direct_print_message,
            "Direct Print is disabled while printexp.exe, printexp_x64.exe is running. QELVO will "
            "not close it.");
  // A check that could not read the process list blocks with its reason.
  f.hooks->interlock = {false, {}, "cannot read /proc"};
  snapshot = s.snapshot();
  // The flag stays off since no program was found, and printing is unavailable all the same: a
  // check that failed is not taken as an all-clear.
  EXPECT_FALSE(snapshot.direct_print_process_interlock);
  EXPECT_FALSE(snapshot.direct_print_available);
  EXPECT_EQ(snapshot.direct_print_message, "cannot read /proc");
  // A message from the run comes before the reason of the failed check, which is still in place
  // here.
  f.hooks->run.status_message = "Printing pass 3";
  EXPECT_EQ(s.snapshot().direct_print_message, "Printing pass 3");
  // Both the message and the failed check have to go before the text about the connection can
  // appear.
  f.hooks->run.status_message.clear();
  f.hooks->interlock = {};
  f.hooks->run.connected = true;
  EXPECT_EQ(s.snapshot().direct_print_message, "DTF 60 is connected and Ready.");
  f.hooks->run.connected = false;
  // Profile and process check are in order at this point, so the blocked recovery alone makes
  // printing unavailable.
  f.hooks->run.recovery_blocked = true;
  EXPECT_FALSE(s.snapshot().direct_print_available);

  // The region of a waiting print item can be changed until the run takes the item.
  s.direct_print_queue[0].state_code = ryn::qtui::QueueItemState::queued;
  EXPECT_TRUE(s.snapshot().region_editable);
  // Only this flag changes; the item is still marked as queued, so being taken by the run is
  // enough to lock its region.
  s.direct_print_queue[0].in_run = true;
  EXPECT_FALSE(s.snapshot().region_editable);
}

TEST(RuntimeServiceSnapshot, NestingTextsHalftoneNamesAndFailures) {
  Fixture f;
  ProductQtRuntimeService& s = *f.service;
  s.preparation_rows = {prep("nest:1", "nest"), prep("nest:2", "nest")};
  for (int i = 1; i <= 5; ++i) {
    s.preparation_rows.push_back(prep("nestfile:1:" + std::to_string(i), "nest_file", "nest:1"));
  }
  // Two of the five files are still being read, so three are done, which gives "Reading files 3 of
  // 5". The gaps, 2 and 4, show that files are counted and not read off the last number.
  f.hooks->pending_previews = {"nestfile:1:2", "nestfile:1:4"};
  EXPECT_EQ(s.preview_loading_text_for_row("nest:1"), "Reading files 3 of 5");
  // This nest has no files pending, so what remains to wait for is the new layout.
  EXPECT_EQ(s.preview_loading_text_for_row("nest:2"), "Recalculating nest...");
  EXPECT_TRUE(s.row_preview_pending("nest:1"));
  EXPECT_FALSE(s.row_preview_pending("nest:2"));
  // The flag and the row id go together: the snapshot takes its progress text from the row named
  // here and not from the focused one.
  s.nesting_preview_pending = true;
  s.nesting_preview_row_id = "nest:1";
  EXPECT_EQ(s.snapshot().nesting_progress_text, "Reading files 3 of 5");

  // Effect settings are kept per row and the snapshot shows those of the focused row, so the loop
  // only replaces the entry for nest:2.
  s.focused_preview_row_id = "nest:2";
  for (const auto& [pattern, name] :
       std::vector<std::pair<int, std::string>>{{7, "grid_dots"}, {14, "grid"}, {9, "mesh_wave"}}) {
    RuntimePreviewEffectSettings effect;
    effect.settings.halftone_pattern = pattern;
    s.preview_effect_settings["nest:2"] = effect;
    const auto snapshot = s.snapshot();
    EXPECT_EQ(snapshot.halftone_pattern, name) << pattern;
    EXPECT_EQ(snapshot.halftone_caption, "Halftone preview");
    EXPECT_EQ(snapshot.background.device, "auto");
  }
  RuntimePreviewEffectSettings gpu;
  gpu.background.device = "gpu1";
  s.preview_effect_settings["nest:2"] = gpu;
  EXPECT_EQ(s.snapshot().background.device, "auto");  // GPU removal unusable

  // A stale failure is dropped silently; a current one is logged and shown.
  s.processed_source_failures["old"] = {false, "nest:2", "stale failure"};
  s.processed_source_failures["cur"] = {false, "nest:2", "Processed source failed."};
  // The row's current key is "cur", so the failure recorded under "old" belongs to settings that
  // no longer apply.
  f.hooks->cache_keys["nest:2"] = "cur";
  (void)s.snapshot();
  // The outdated failure is marked as handled too, although nothing was said about it.
  EXPECT_TRUE(s.processed_source_failures["old"].handled);
  EXPECT_TRUE(s.processed_source_failures["cur"].handled);
  const Strings lines = s.runtime_state.log_lines();
  // Counted and not just looked for, so a warning written twice would fail as well.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[WARN] Processed source failed."), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[WARN] stale failure"), 0);
  EXPECT_EQ(s.runtime_state.status_text(), "Processed source failed.");
}

TEST(RuntimeServiceSnapshot, RowPicturesTakeEffectsOnlyWhileIdle) {
  Fixture f;
  ProductQtRuntimeService& s = *f.service;
  PreparationRow row = prep("file:1", "file");
  row.thumbnail.width = 2;
  row.thumbnail.height = 1;
  // Two pixels for a picture of 2 by 1. The contents differ from those of the effect, but it is
  // the shared buffer itself that is compared.
  row.thumbnail.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(2, 1u);
  s.preparation_rows = {row};
  ryn::qtui::PreviewImage effect;
  effect.width = 2;
  effect.height = 1;
  effect.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(2, 9u);
  f.hooks->effect_image = effect;
  auto snapshot = s.snapshot();
  // Equal pointers mean that the snapshot shares the buffer of the effect picture and does not
  // copy its pixels.
  EXPECT_EQ(snapshot.preparation_rows[0].thumbnail.shared_pixels, effect.shared_pixels);
  // The effect picture is still on offer, but while any work goes on the row shows its plain
  // thumbnail, again by sharing its buffer.
  f.hooks->busy_source = "b_detail";
  snapshot = s.snapshot();
  EXPECT_EQ(snapshot.preparation_rows[0].thumbnail.shared_pixels, row.thumbnail.shared_pixels);
}

}  // namespace
