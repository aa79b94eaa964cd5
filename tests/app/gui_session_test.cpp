#include "app/gui_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/logger.h"
#include "runtime/core/not_built.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn;
using gui::runtime::ProductQtRuntimeService;
using qtui::MainWindowCommand;

// The seed's import (the session's import step) and the runtime's nest operation, as far as the
// seed steps use them.
class SeedRuntimeHooks : public gui::runtime::ProductQtRuntimeHooks {
 public:
  // The paths are recorded before the error check, so a refused import still shows that it was
  // tried. Ids come from the service's own counter: with rows_per_import 2, a new service gets
  // file:1 and file:2. With 0 the call succeeds but adds no row, which is a different failure for
  // the session than an import error.
  qtui::CommandResult import(ProductQtRuntimeService& service, std::vector<std::string> paths) {
    imported = paths;
    qtui::CommandResult result;
    if (!import_error.empty()) {
      // The session does not pass this status on: SeedFailures expects exit code 19 and finds only
      // the message in the error text.
      result.status = 3;
      result.message = import_error;
      return result;
    }
    for (int copy = 0; copy < rows_per_import; ++copy) {
      qtui::PreparationRow row;
      row.id = "file:" + std::to_string(service.next_id++);
      row.kind = "file";
      row.thumbnail_path = paths.front();
      service.preparation_rows.push_back(row);
    }
    return result;
  }
  std::vector<std::string> move_files_to_nest(ProductQtRuntimeService& service,
                                              const std::vector<std::string>& ids,
                                              const std::string& name, bool expanded,
                                              bool refresh) override {
    // Name and flags are stored before make_nest is looked at, so a test can tell a nest that was
    // asked for and not made from one never asked for.
    nest_name = name;
    // One flag for two arguments: it is true only when both expanded and refresh were passed as
    // true.
    nest_flags = expanded && refresh;
    moved = ids;
    if (!make_nest) return {};
    qtui::PreparationRow nest;
    nest.id = "nest:90";
    nest.kind = "nest";
    nest.title = name;
    qtui::PreparationRow member;
    // For the seed file:2 this gives nestfile:90:file:2. Only this member id is returned, and
    // parent_id is its link to nest:90, the row the session is expected to select and send.
    member.id = "nestfile:90:" + ids.front();
    member.parent_id = nest.id;
    member.kind = "nest_file";
    // The nest goes in front of the file rows, which stay in the list, so neither the first nor
    // the last position can be taken for granted when looking for it.
    service.preparation_rows.insert(service.preparation_rows.begin(), {nest, member});
    return {member.id};
  }
  // The first three fields are set by a test to steer the outcome; the other four record what the
  // session passed in.
  std::string import_error;
  int rows_per_import = 1;
  bool make_nest = true;
  std::vector<std::string> imported;
  std::string nest_name;
  bool nest_flags = false;
  std::vector<std::string> moved;
};

// What the window hook received in the latest run. calls adds up over runs unless the test assigns
// an empty record, so a count of 0 after several runs means that none of them reached the window.
struct ShellRecord {
  int calls = 0;
  qtui::MainWindowSnapshot snapshot;
  qtui::MainWindowCallbacks callbacks;
  std::shared_ptr<ProductQtRuntimeService> service;  // kept to look at after the session
  bool snapshot_callback = false;
};

// Builds the hooks and runs the session on them. The lambdas capture the fixture by pointer, so
// the session works directly on the flags and counters below.
class GuiSession : public ::testing::Test {
 protected:
  app::GuiSessionHooks hooks() {
    app::GuiSessionHooks h;
    h.resolve_startup_settings = [this] {
      ++resolves;
      gui::runtime::ProductGuiStartupSettings s;
      s.ok = settings_ok;
      // The settings start with a TCP target and automatic sending, so the output folder test can
      // see both of them change.
      s.rip_settings.output_target = "tcp";
      s.rip_settings.output_tcp_auto_send = true;
      return s;
    };
    h.should_offer_bundled_color_config = [this](const RipSettings&) { return offer; };
    // The same hooks object is returned for each service, which lets a test steer and inspect it
    // from outside. The call count stands for the number of services the session set out to build.
    h.runtime_hooks = [this]() -> std::shared_ptr<gui::runtime::ProductQtRuntimeHooks> {
      ++services_made;
      return runtime_hooks;
    };
    h.import_seed = [this](ProductQtRuntimeService& service, std::vector<std::string> paths) {
      return runtime_hooks->import(service, std::move(paths));
    };
    h.save_workspace = [this](ProductQtRuntimeService&) { ++workspace_saves; };
    h.run_main_window_shell = [this](qtui::MainWindowSnapshot snapshot,
                                     qtui::MainWindowCallbacks callbacks) {
      ++shell.calls;
      shell.snapshot = std::move(snapshot);
      // The snapshot flag and the service are read from callbacks before the move below empties
      // it. The cast gives null when the session passes no runtime service, as in sample mode.
      shell.snapshot_callback = static_cast<bool>(callbacks.snapshot);
      shell.service = std::dynamic_pointer_cast<ProductQtRuntimeService>(callbacks.runtime_service);
      shell.callbacks = std::move(callbacks);
      // A value the session does not use for its own failures in these tests (2, 19 and 20), so 7
      // proves that the window was reached and its result was returned.
      return 7;
    };
    h.make_sample_main_window_snapshot = [] {
      qtui::MainWindowSnapshot sample;
      sample.update_phase = "sample";
      return sample;
    };
    return h;
  }
  int run(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"qelvo_gui"};
    full.insert(full.end(), args.begin(), args.end());
    // The error text is emptied first, so a test with several runs compares only the text of the
    // latest one.
    err.str("");
    return app::run_product_gui_session(app::parse_product_controller_options(full), err, hooks());
  }
  // Reduces the queued requests to command and ids, in queue order, for comparison in one step,
  // and checks on the way that each has 60 active seconds.
  std::vector<std::pair<MainWindowCommand, std::vector<std::string>>> requests() const {
    std::vector<std::pair<MainWindowCommand, std::vector<std::string>>> out;
    for (const qtui::MainWindowCommandRequest& r : shell.callbacks.startup_requests) {
      EXPECT_EQ(r.active_seconds, 60);
      out.emplace_back(r.command, r.ids);
    }
    return out;
  }

  // The folder is declared first because the two environment values are made from it. Destruction
  // runs in reverse, so the references held by shell are dropped while the folder is still there.
  qelvo_test::TempDir dir;
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", dir.file("cfg")};
  qelvo_test::ScopedEnv cache{"QELVO_CACHE_HOME", dir.file("cache")};
  std::shared_ptr<SeedRuntimeHooks> runtime_hooks = std::make_shared<SeedRuntimeHooks>();
  bool settings_ok = true;
  bool offer = false;
  int resolves = 0;
  int services_made = 0;
  int workspace_saves = 0;
  ShellRecord shell;
  std::ostringstream err;
};

using Requests = std::vector<std::pair<MainWindowCommand, std::vector<std::string>>>;

// The offer comes first, then the seed's job, the update check and the update dialog, although the
// arguments name only the last three concerns in part and the offer comes from a hook.
TEST_F(GuiSession, StartupRequestsInTheirOrder) {
  offer = true;
  const std::string seed = dir.file("seed.png");
  EXPECT_EQ(run({"--seed-raster", seed, "--run-seed-rip-on-start", "--show-update-status"}), 7);
  EXPECT_EQ(shell.calls, 1);
  EXPECT_EQ(requests(), (Requests{{MainWindowCommand::offer_bundled_color_config, {}},
                                  {MainWindowCommand::send_to_rip, {"file:1"}},
                                  {MainWindowCommand::startup_update_check, {}},
                                  {MainWindowCommand::updates, {}}}));
  EXPECT_EQ(runtime_hooks->imported, std::vector<std::string>{seed});
  ASSERT_NE(shell.service, nullptr);
  EXPECT_EQ(shell.service->runtime_state.selected_preparation_ids, std::set<std::string>{"file:1"});
  EXPECT_EQ(workspace_saves, 0);  // a plain seed row is not saved
  EXPECT_TRUE(shell.snapshot_callback);
  EXPECT_EQ(shell.snapshot.update_phase, "none");
  EXPECT_EQ(err.str(), "");

  // Without the offer and the update dialog only the update check is queued.
  offer = false;
  // Drops the requests and the service of the first run, so the next comparison can only see what
  // the second run queued.
  shell = {};
  EXPECT_EQ(run({}), 7);
  EXPECT_EQ(requests(), (Requests{{MainWindowCommand::startup_update_check, {}}}));
}

TEST_F(GuiSession, StartupNamesTheAreasNotBuiltInOneInfoLine) {
  std::mutex mutex;
  std::vector<std::string> lines;
  {
    // The sink lives only inside this block, so lines is complete and can be read without the lock
    // afterwards. The lock covers calls from more than one thread.
    ScopedLogSink sink(Logger::instance(), [&](LogLevel level, const std::string& line) {
      if (level != LogLevel::INFO) return;
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    });
    EXPECT_EQ(run({}), 7);
  }
  const std::string wanted = gui::runtime::not_built_areas_line();
  int found = 0;
  // Searches within each line, because a log line may hold more than the wanted text; the sum must
  // be exactly 1, so a repeated line fails as well.
  for (const std::string& line : lines) found += line.find(wanted) != std::string::npos ? 1 : 0;
  EXPECT_EQ(found, 1);
  EXPECT_EQ(wanted.rfind("Not built in this version: ", 0), 0u) << wanted;
  for (const std::string& area : gui::runtime::not_built_areas()) {
    EXPECT_NE(wanted.find(area), std::string::npos) << area;
  }
}

TEST_F(GuiSession, SampleModeHasNoRuntimeSnapshotsAndNoUpdateRequests) {
  EXPECT_EQ(run({"--qt-main-shell-sample", "--show-update-status"}), 7);
  EXPECT_EQ(shell.snapshot.update_phase, "sample");
  EXPECT_EQ(shell.callbacks.runtime_service, nullptr);
  EXPECT_FALSE(shell.snapshot_callback);
  EXPECT_TRUE(static_cast<bool>(
      shell.callbacks.run_command));  // the other callbacks still reach the service
  EXPECT_EQ(requests(), Requests{});
}

TEST_F(GuiSession, OutputFolderOverridesTheSettingsInMemoryOnly) {
  // The name holds a space and a two-byte UTF-8 letter, so the path must reach the settings byte
  // for byte.
  const std::string folder = dir.file("out \xC3\xA4");
  EXPECT_EQ(run({"--output-dir", folder}), 7);
  ASSERT_NE(shell.service, nullptr);
  const RipSettings& s = shell.service->rip_settings;
  EXPECT_EQ(s.output_target, "file");
  EXPECT_TRUE(s.custom_output_folder_enabled);
  EXPECT_EQ(s.custom_output_folder_path, folder);
  EXPECT_FALSE(s.output_tcp_auto_send);
  // The override must not be written back, or the next ordinary start would use this folder too.
  EXPECT_FALSE(fs::exists(dir.path() / "cfg" / "QELVO" / "settings.json"));
}

// Three ways to end before the window opens: a refused import gives 19, while an import without
// rows and a nest that was not made both give 20. The error is cleared and the row count restored
// between steps, since an earlier failure would hide the later one.
TEST_F(GuiSession, SeedFailures) {
  runtime_hooks->import_error = "The file type is not supported.";
  EXPECT_EQ(run({"--seed-raster", dir.file("bad.xyz"), "--run-seed-rip-on-start"}), 19);
  EXPECT_EQ(err.str(), "installed proof seed import failed: The file type is not supported.\n");
  EXPECT_EQ(shell.calls, 0);

  runtime_hooks->import_error.clear();
  runtime_hooks->rows_per_import = 0;
  EXPECT_EQ(run({"--seed-raster", dir.file("seed.png")}), 20);
  EXPECT_EQ(err.str(), "installed proof seed target was not created\n");

  runtime_hooks->rows_per_import = 1;
  runtime_hooks->make_nest = false;
  EXPECT_EQ(run({"--seed-raster", dir.file("seed.png"), "--create-seed-nest-on-start",
                 "--seed-nest-mode", "box"}),
            20);
  EXPECT_EQ(runtime_hooks->nest_name, "Installed update proof");
  EXPECT_EQ(shell.calls, 0);
}

TEST_F(GuiSession, SeedNest) {
  const std::string seed = dir.file("seed.png");
  // The same file twice: the last row in list order is the seed.
  runtime_hooks->rows_per_import = 2;
  EXPECT_EQ(run({"--seed-raster", seed, "--create-seed-nest-on-start", "--seed-nest-mode", "vector",
                 "--run-seed-rip-on-start"}),
            7);
  EXPECT_EQ(runtime_hooks->moved, std::vector<std::string>{"file:2"});
  EXPECT_EQ(runtime_hooks->nest_name, "Installed update proof");
  EXPECT_TRUE(runtime_hooks->nest_flags);
  ASSERT_NE(shell.service, nullptr);
  const qtui::PreparationRow* nest = shell.service->find_row("nest:90");
  ASSERT_NE(nest, nullptr);
  EXPECT_EQ(nest->nest_mode, "vector");
  EXPECT_EQ(shell.service->runtime_state.selected_nest_id, "nest:90");
  EXPECT_EQ(workspace_saves, 1);
  EXPECT_EQ(requests(), (Requests{{MainWindowCommand::send_to_rip, {"nest:90"}},
                                  {MainWindowCommand::startup_update_check, {}}}));

  // Another mode text, or a mode without --create-seed-nest-on-start: the file row is the seed.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--create-seed-nest-on-start", "--seed-nest-mode", "Vector"},
        std::vector<std::string>{"--seed-nest-mode", "box"}}) {
    // The name from the first run is still stored. Emptied here, it stays empty only if no nest is
    // asked for, which shows that the mode text is matched with its case and that a mode alone
    // does nothing.
    runtime_hooks->nest_name.clear();
    std::vector<std::string> args = {"--seed-raster", seed};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(run(args), 7);
    EXPECT_EQ(runtime_hooks->nest_name, "");
    // Each run has a new service whose ids start again at 1, so the second of the two rows is
    // file:2 every time.
    EXPECT_EQ(shell.service->runtime_state.selected_preparation_ids,
              std::set<std::string>{"file:2"});
  }
}

// The start-up road with a settings.json holding a value that cannot be read: the real start-up
// check runs, the session starts without a dialog on every other setting of the file, and the
// window's log says which value took its default, where it was and where the file was kept.
TEST_F(GuiSession, DamagedSettingsValueStartsWithItsDefaultAndSaysSoInTheLog) {
  const fs::path file = dir.path() / "cfg" / "QELVO" / "settings.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "{\"ui_language\": \"de\", \"output_tcp_port\": 9101,\n"
                                           " \"channels\": {\"C\": {\"gamma\": 1e999999}}}";
  gui::runtime::HeadlessProductGuiPlatformServices services;
  app::GuiSessionHooks h = hooks();
  // Replaces the fixture's fixed settings with the real check, which finds the file through
  // QELVO_CONFIG_HOME. The other hooks stay, so the window is still only recorded.
  h.resolve_startup_settings = [&] {
    ++resolves;
    return gui::runtime::resolve_product_gui_startup_settings(services);
  };
  ASSERT_EQ(app::run_product_gui_session(app::parse_product_controller_options({"qelvo_gui"}), err, h), 7);
  ASSERT_NE(shell.service, nullptr);
  EXPECT_EQ(shell.service->rip_settings.ui_language, "de");
  EXPECT_EQ(shell.service->rip_settings.output_tcp_port, 9101u);
  EXPECT_FLOAT_EQ(shell.service->rip_settings.channels[0].gamma, RipSettings{}.channels[0].gamma);
  std::string copy;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    // The end of the copy's name is not known beforehand, so it is found by its prefix and then
    // used in the expected log line.
    if (entry.path().filename().string().rfind("settings.json.unreadable-", 0) == 0) copy = entry.path().string();
  }
  ASSERT_FALSE(copy.empty());
  const std::vector<std::string> lines = shell.service->runtime_state.log_lines();
  // Compares whole lines, so level, wording and paths must all match exactly.
  const auto has = [&](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  // The first line is 46 bytes and a newline, so the second starts at offset 47. The number
  // follows 29 more bytes, which gives offset 76 counted from 0 and column 30 counted from 1.
  EXPECT_TRUE(has("[WARN] Settings file '" + file.string() +
                  "': channels.C.gamma holds a number out of range (1e999999) at line 2, column 30, byte offset "
                  "76; it has its default now."));
  EXPECT_TRUE(has("[WARN] Settings file '" + file.string() +
                  "': every other setting was kept; the file as it was is kept as '" + copy + "'."));
}

// A seed is given on purpose: the empty import record shows that the session stops before touching
// it.
TEST_F(GuiSession, UnresolvedSettingsEndBeforeAnyService) {
  settings_ok = false;
  EXPECT_EQ(run({"--seed-raster", dir.file("seed.png")}), 2);
  EXPECT_EQ(resolves, 1);
  EXPECT_EQ(services_made, 0);
  EXPECT_EQ(shell.calls, 0);
  EXPECT_TRUE(runtime_hooks->imported.empty());
}

TEST_F(GuiSession, WithoutAMainWindowTheSessionSaysSoAndEndsWith2) {
  app::GuiSessionHooks h = hooks();
  h.run_main_window_shell = nullptr;
  const int code =
      app::run_product_gui_session(app::parse_product_controller_options({"qelvo_gui"}), err, h);
  EXPECT_EQ(code, 2);
  // Exit code 2 is also what unresolved settings give; here the service count and the message tell
  // the two apart.
  EXPECT_EQ(services_made, 1);  // the runtime service was built
  EXPECT_EQ(err.str(), "qelvo_gui: the main window is not part of this build\n");
}

}  // namespace
