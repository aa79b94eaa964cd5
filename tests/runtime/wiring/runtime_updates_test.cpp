#include "runtime/wiring/runtime_updates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/build_identity.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::MainWindowCommand;

ryn::UpdateCheckResult offered(bool mandatory) {
  ryn::UpdateCheckResult r;
  r.response_received = r.manifest_verified = r.ok = true;
  r.http_status = 200;
  r.update_available = true;
  r.mandatory = mandatory;
  r.latest_version = "2.0.0";
  r.latest_build_id = "b7";
  r.download_url = "https://downloads.example/qelvo-2.0.0.pkg";
  r.sha256 = std::string(64, 'a');
  r.release_notes =
      R"({"schema_version":1,"version":"2.0.0","build_id":"b7","title":{"default":"Faster RIP"},"body":{"default":"Sheets ripen sooner."}})";
  return r;
}

struct ScopedDesktop {
  explicit ScopedDesktop(ProductGuiRuntimeDesktop desktop) {
    install_product_gui_runtime_desktop(std::move(desktop));
  }
  ~ScopedDesktop() { install_product_gui_runtime_desktop({}); }
};

// The program's hooks and service; the update check answers from `answer`, the release notes
// come from a private folder, and the update and What's New dialogs are faked.
class ProgramUpdates : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_updates"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  ryn::UpdateCheckResult answer;
  int checks = 0;
  std::vector<ryn::UpdateDialogViewModel> update_views;
  std::vector<ryn::WhatsNewViewModel> whats_new;
  bool dialog_checks = false;  // the fake update dialog presses "Check now" first
  std::unique_ptr<ScopedDesktop> desktop;
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;

  void SetUp() override {
    set_update_check_function_for_testing([this](const ryn::UpdateCheckRequest&) {
      ++checks;
      return answer;
    });
    set_release_notes_directory_for_testing(home.path().string());
    ProductGuiRuntimeDesktop table;
    table.show_update_dialog = [this](const ryn::UpdateDialogOps& ops) {
      if (dialog_checks) {
        std::string message;
        EXPECT_TRUE(ops.check_now(&message)) << message;
      }
      update_views.push_back(ops.view_model());
      return false;
    };
    table.show_whats_new_dialog = [this](const ryn::WhatsNewViewModel& content) {
      whats_new.push_back(content);
      return true;
    };
    desktop = std::make_unique<ScopedDesktop>(std::move(table));
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    callbacks = make_product_qt_callbacks({}, {}, false, &service, options);
  }
  void TearDown() override {
    callbacks = {};
    service.reset();
    desktop.reset();
    set_update_check_function_for_testing({});
    set_release_notes_directory_for_testing({});
  }
  bool has_log(const std::string& line) const {
    for (const std::string& l : service->runtime_state.log_lines()) {
      if (l == line) return true;
    }
    return false;
  }
};

// Help > Update opens the dialog on the service's state: nothing checked at first, then, after
// the dialog's own check, the offered update with its notes and an enabled install; the
// mandatory offer latches and the main window's indicator shows it.
TEST_F(ProgramUpdates, UpdateCommandShowsTheDialogBeforeAndAfterACheck) {
  answer = offered(true);
  callbacks.run_command(MainWindowCommand::updates, 7);
  ASSERT_EQ(update_views.size(), 1u);
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(update_views[0].latest_version, "<not checked>");
  EXPECT_EQ(update_views[0].latest_build_id, "<not checked>");
  EXPECT_EQ(update_views[0].status_label, "Not checked");
  EXPECT_FALSE(update_views[0].can_install);
  EXPECT_TRUE(update_views[0].release_notes.empty());
  EXPECT_EQ(callbacks.snapshot().update_visible, false);

  dialog_checks = true;
  callbacks.run_command(MainWindowCommand::updates, 7);
  ASSERT_EQ(update_views.size(), 2u);
  EXPECT_EQ(checks, 1);
  const ryn::UpdateDialogViewModel& view = update_views[1];
  EXPECT_EQ(view.latest_version, "2.0.0");
  EXPECT_EQ(view.latest_build_id, "b7");
  EXPECT_TRUE(view.update_available);
  EXPECT_TRUE(view.can_install);
  EXPECT_EQ(view.release_notes, "Faster RIP\r\n\r\nSheets ripen sooner.");
  EXPECT_TRUE(has_log("Update dialog completed."));

  const ryn::qtui::MainWindowSnapshot snapshot = callbacks.snapshot();
  EXPECT_TRUE(snapshot.update_visible);
  EXPECT_TRUE(snapshot.update_enabled);
  EXPECT_EQ(snapshot.update_phase, "blue");
  EXPECT_EQ(snapshot.update_button_text, "Update · 24h 00m");
  EXPECT_EQ(snapshot.update_details,
            "Latest mandatory update: 2.0.0 (b7). Active app time remaining: 24h 00m.");
}

// The view model's release notes: parsed notes, plain text as it is, and the fallback text for
// empty or unparsable JSON-looking text; install needs a URL and a SHA-256.
TEST_F(ProgramUpdates, ReleaseNotesAndInstallabilityOfTheOfferedUpdate) {
  struct Case {
    std::string notes;
    std::string sha256;
    std::string shown;
    bool can_install;
  };
  const std::string fallback = "Release notes are not available for this build.";
  const Case cases[] = {
      {"Plain words.", std::string(64, 'a'), "Plain words.", true},
      {"", std::string(64, 'a'), fallback, true},
      {"{broken", std::string(64, 'a'), fallback, true},
      {"Plain words.", "", "Plain words.", false},
  };
  for (const Case& c : cases) {
    answer = offered(false);
    answer.release_notes = c.notes;
    answer.sha256 = c.sha256;
    update_state(*service).manager.locked_run_update_check();
    const ryn::UpdateDialogViewModel view = build_update_dialog_view_model(*service);
    EXPECT_EQ(view.release_notes, c.shown) << c.notes;
    EXPECT_EQ(view.can_install, c.can_install) << c.sha256;
  }
}

// A mandatory update whose grace period is used up blocks the guarded action, explains why and
// opens the update dialog once; after an accepted launch the guard keeps quiet.
TEST_F(ProgramUpdates, GuardBlocksAnOverdueMandatoryUpdateAndOpensTheDialogOnce) {
  answer = offered(true);
  RuntimeUpdateManager& manager = update_state(*service).manager;
  manager.locked_run_update_check();
  manager.locked_record_update_activity(86400, false);
  manager.locked_run_update_check();
  ASSERT_EQ(manager.locked_mandatory_grace_state().level, 4);

  const ryn::qtui::CommandResult blocked =
      mandatory_update_block_result(*service, 7, "AI pack install");
  EXPECT_EQ(blocked.status, 3);
  EXPECT_EQ(blocked.code, "product_gui_runtime.mandatory_update_required");
  EXPECT_EQ(update_views.size(), 1u);
  EXPECT_TRUE(has_log("[WARN] AI pack install blocked by mandatory update: " + blocked.message));
  EXPECT_EQ(service->runtime_state.notice.title, "Update required");
  EXPECT_EQ(service->runtime_state.notice.message,
            blocked.message + " Install the update before continuing.");
  EXPECT_TRUE(service->runtime_state.notice.blocking && service->runtime_state.notice.warning);
  EXPECT_EQ(callbacks.snapshot().update_phase, "expired");

  service->updater_launching = true;
  const ryn::qtui::CommandResult closing = mandatory_update_block_result(*service, 7, "");
  EXPECT_EQ(closing.code, "product_gui_runtime.updater_already_closing");
  EXPECT_EQ(closing.message, "Updater helper is already running. QELVO is closing for the update.");
  EXPECT_EQ(update_views.size(), 1u);
  service->updater_launching = false;

  answer = offered(false);
  manager.locked_run_update_check();
  EXPECT_EQ(mandatory_update_block_result(*service, 7, "RIP").status, 0);
}

// The launch refusals in order, each leaving the flag clear and starting nothing.
TEST_F(ProgramUpdates, LaunchRefusalsLeaveTheFlagClear) {
  struct Case {
    bool ok;
    bool available;
    std::string sha256;
    std::string error;
  };
  const Case cases[] = {
      {false, true, "x", "Update metadata is not ready. Run update check first."},
      {true, false, "x", "No update is currently available."},
      {true, true, "", "Update payload is incomplete."},
  };
  for (const Case& c : cases) {
    RuntimeUpdateCheckOutcome outcome;
    outcome.check = offered(false);
    outcome.check.ok = c.ok;
    outcome.check.update_available = c.available;
    outcome.check.sha256 = c.sha256;
    std::string error;
    EXPECT_FALSE(launch_updater_helper(*service, 7, outcome, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(service->updater_launching.load());
  }
  service->updater_launching = true;
  RuntimeUpdateCheckOutcome outcome;
  outcome.check = offered(false);
  std::string error;
  EXPECT_FALSE(launch_updater_helper(*service, 7, outcome, &error));
  EXPECT_EQ(error, "Update launch is already in progress. QELVO is closing for the updater.");
  EXPECT_TRUE(service->updater_launching.load());
}

// Help > What's New: notes of the running build, notes of another build, no notes at all.
TEST_F(ProgramUpdates, WhatsNewShowsTheRunningBuildsNotesOrWhyNot) {
  const ryn::BuildIdentity id = ryn::build_identity();
  const fs::path file = home.path() / "release_notes.json";
  auto write = [&](const std::string& version) {
    std::ofstream(file) << R"({"schema_version":1,"version":")" << version
                        << R"(","build_id":")" << id.build_id
                        << R"(","title":{"default":"New here"},"body":{"default":"Better nests."}})";
  };
  write(id.version);
  callbacks.run_command(MainWindowCommand::whats_new, 7);
  write("0.0.0-other");
  callbacks.run_command(MainWindowCommand::whats_new, 7);
  fs::remove(file);
  callbacks.run_command(MainWindowCommand::whats_new, 7);
  ASSERT_EQ(whats_new.size(), 3u);
  EXPECT_EQ(whats_new[0].title, "New here");
  EXPECT_EQ(whats_new[0].body, "Better nests.");
  EXPECT_EQ(whats_new[1].body, "Release notes do not match current app build.");
  EXPECT_EQ(whats_new[2].body.rfind("Cannot open release notes file: ", 0), 0u) << whats_new[2].body;
  EXPECT_TRUE(has_log("What's New dialog completed."));
}

}  // namespace
