#include "runtime/core/app_menu_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/diagnostics_common.h"
#include "core/diagnostics_queue.h"
#include "core/platform_features.h"
#include "core/ui_text.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/runtime_results.h"
#include "runtime_command_fakes.h"
#include "support/prepared_import.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using qelvo_test::CommandFixture;
using qelvo_test::Strings;
using ryn::qtui::CommandResult;
using ryn::qtui::MainWindowCommand;
using ryn::qtui::MainWindowCommandRequest;

MainWindowCommandRequest request_of(MainWindowCommand command, std::int32_t seconds = 60) {
  MainWindowCommandRequest request;
  request.command = command;
  request.active_seconds = seconds;
  return request;
}

void expect_result(const CommandResult& result, int status, const std::string& code,
                   const std::string& message) {
  EXPECT_EQ(result.status, status) << code;
  EXPECT_EQ(result.code, code);
  EXPECT_EQ(result.message, message);
}

// Records the breadcrumbs of one test.
struct Breadcrumbs {
  Strings names;
  Breadcrumbs() {
    install_diagnostics_breadcrumb_hook(
        [this](const std::string& name, const DiagnosticsBreadcrumbFields&) {
          names.push_back(name);
        });
  }
  ~Breadcrumbs() { install_diagnostics_breadcrumb_hook({}); }
};

TEST(AppMenuCommands, SendDiagnosticsAsksFirstAndQueuesAReport) {
  CommandFixture f;
  Breadcrumbs crumbs;
  const MainWindowCommandRequest request = request_of(MainWindowCommand::send_diagnostics);
  expect_result(handle_app_menu_command(*f.service, request, {4, "qt"}), 5,
                "product_gui_runtime.diagnostics_cancelled", "Diagnostic report was not sent.");
  EXPECT_TRUE(crumbs.names.empty());
  ASSERT_EQ(f.desktop->asked.size(), 1u);
  EXPECT_EQ(f.desktop->asked[0], "ok_cancel|Send Diagnostic Report|" +
                                     ryn::english_ui_texts(51) + "|3|cancel");

  qelvo_test::TempDir crash("qelvo_rt_diag");
  ryn::DiagnosticsFolders folders;
  folders.crash_dir = crash.path().string();
  ryn::store_diagnostics_folders(folders);
  f.desktop->ok_cancel = true;
  f.desktop->asked.clear();
  expect_result(handle_app_menu_command(*f.service, request, {4, "qt"}), 0,
                "product_gui_runtime.diagnostics_queued", "");
  ryn::drain_diagnostics_uploader(15000);
  EXPECT_EQ(crumbs.names, Strings{"manual_diagnostics_requested"});
  ASSERT_EQ(f.desktop->asked.size(), 2u);
  const std::string shown = f.desktop->asked[1];
  const std::string prefix =
      "message|Send Diagnostic Report|" + ryn::english_ui_texts(52) + "\n\nmanual_support_";
  EXPECT_EQ(shown.rfind(prefix, 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 2), "|0");
  EXPECT_TRUE(std::filesystem::exists(crash.path() / "pending_reports"));

  // A report that cannot be queued shows the error and fails.
  ryn::store_diagnostics_folders({});
  f.desktop->asked.clear();
  expect_result(handle_app_menu_command(*f.service, request, {4, "qt"}), 3,
                "product_gui_runtime.diagnostics_failed", "Diagnostic report could not be queued.");
  EXPECT_EQ(f.desktop->asked.back(), "message|Send Diagnostic Report|" +
                                         ryn::english_ui_texts(53) +
                                         "\n\nDiagnostics directory is unavailable|2");
}

TEST(AppMenuCommands, AboutAndOtherCommands) {
  CommandFixture f;
  expect_result(handle_app_menu_command(*f.service, request_of(MainWindowCommand::about), {}), 0,
                "product_gui_runtime.about", "About dialog completed.");
  ASSERT_EQ(f.desktop->about.size(), 1u);
  EXPECT_EQ(f.desktop->about[0].caption, "About QELVO");
  EXPECT_EQ(handle_app_menu_command(*f.service, request_of(MainWindowCommand::whats_new), {}).code,
            "forwarded.whats_new");
  expect_result(handle_app_menu_command(*f.service, request_of(MainWindowCommand::add_files), {}),
                1, "product_gui_runtime.app_menu_unsupported",
                "Unsupported application menu command.");
}

TEST(FileImportCommands, ChoosersFiltersAndHandOff) {
  CommandFixture f;
  ProductQtRuntimeService& s = *f.service;
  const auto run = [&](MainWindowCommand command) {
    return qelvo_test::once_prepared(
        s.import_session, handle_add_files_command(s, request_of(command), {11, "qt"}));
  };
  expect_result(run(MainWindowCommand::add_files), 5, "product_gui_runtime.add_files_cancelled",
                "No files selected.");
  const std::string images = "*.tif;*.tiff;*.psd;*.psb;*.png;*.jpg;*.jpeg;*.bmp;*.webp;*.pdf";
  const std::string filter = "Image/Archive Files (" + images + ";*.zip)" + '\0' + images +
                             ";*.zip" + '\0' + "Image Files (" + images + ")" + '\0' + images +
                             '\0' + "Photoshop Files (*.psd;*.psb)" + '\0' + "*.psd;*.psb" +
                             '\0' + "PDF Files (*.pdf)" + '\0' + "*.pdf" + '\0' +
                             "ZIP Archives (*.zip)" + '\0' + "*.zip" + '\0' + "All files" + '\0' +
                             "*.*" + '\0' + '\0';
  EXPECT_EQ(f.desktop->asked.back(), "open_files|11|Add image or archive files|" + filter);
  // What was chosen goes to the import: the image to the list, the archive (not on disk) is
  // reported as not imported.
  const std::filesystem::path in = f.home.path() / "in";
  std::filesystem::create_directories(in / "folder");
  std::ofstream(in / "folder" / "c.png") << "png";
  const std::string zip_failed = "[WARN] ZIP import failed: " + (in / "b.zip").string();
  const auto logged = [&](const std::string& start) {
    for (const std::string& line : s.runtime_state.log_lines()) {
      if (line.rfind(start, 0) == 0) return true;
    }
    return false;
  };
  f.desktop->open_files = Strings{(in / "a.png").string(), (in / "b.zip").string()};
  expect_result(run(MainWindowCommand::add_files), 0, "product_gui_runtime.import_paths",
                "Import accepted: 1 direct file(s), 0 file(s) from folder(s), 0 ZIP archive(s). "
                "1 ZIP archive(s) not imported.");
  EXPECT_EQ(f.hooks->calls, (Strings{"row:" + (in / "a.png").string(), "rebuild"}));
  EXPECT_TRUE(logged(zip_failed));

  expect_result(run(MainWindowCommand::add_folder), 5, "product_gui_runtime.add_folder_cancelled",
                "No folder selected.");
  f.hooks->calls.clear();
  f.desktop->directory = (in / "folder").string();
  run(MainWindowCommand::add_folder);
  ASSERT_FALSE(f.hooks->calls.empty());
  EXPECT_EQ(f.hooks->calls[0], "row:" + (in / "folder" / "c.png").string());

  f.desktop->open_files.reset();
  expect_result(run(MainWindowCommand::add_archive), 5, "product_gui_runtime.add_archive_cancelled",
                "No archive selected.");
  EXPECT_EQ(f.desktop->asked.back(), std::string("open_files|11|Add archive|ZIP Archives (*.zip)") +
                                         '\0' + "*.zip" + '\0' + "All files" + '\0' + "*.*" +
                                         '\0' + '\0');
  // Only the archives of the choice are imported.
  f.hooks->calls.clear();
  f.desktop->open_files = Strings{(in / "a.ZIP").string(), (in / "a.png").string()};
  run(MainWindowCommand::add_archive);
  EXPECT_TRUE(logged("[WARN] ZIP import failed: " + (in / "a.ZIP").string()));
  EXPECT_EQ(f.hooks->calls, Strings{"rebuild"});  // no row for the image
  f.hooks->calls.clear();
  f.desktop->open_files = Strings{(in / "a.png").string()};
  expect_result(run(MainWindowCommand::add_archive), 5, "product_gui_runtime.add_archive_no_zip",
                "No ZIP archive selected.");
  EXPECT_EQ(f.hooks->calls, Strings{});  // nothing imported

  expect_result(run(MainWindowCommand::about), 3, "product_gui_runtime.import_unavailable",
                "Import command requires Qt UI support.");
}

// A platform service that reports its own app updater.
struct PlatformWithUpdater : HeadlessProductGuiPlatformServices {
  bool has_platform_app_updater() override { return true; }
};

TEST(UpdateCommands, ActiveTimeTicks) {
  CommandFixture f;
  ProductQtRuntimeService& s = *f.service;
  const auto tick = [&](std::int32_t seconds) {
    return handle_update_menu_command(s, request_of(MainWindowCommand::update_activity_tick, seconds),
                                      {});
  };
  int refreshes = 0;
  install_main_window_refresh_hook([&refreshes] { ++refreshes; });
  expect_result(tick(0), 0, "product_gui_runtime.update_activity_tick_inactive", "");
  EXPECT_EQ(f.hooks->calls, Strings{"tick:60:0"});

  f.hooks->activity = {2, "mandatory_update_required", "Update now.", 4};
  f.hooks->calls.clear();
  const std::string status_before = s.runtime_state.status_text();
  expect_result(tick(30), 0, "product_gui_runtime.update_activity_tick", "");
  expect_result(tick(30), 0, "product_gui_runtime.update_activity_tick_expired", "");
  EXPECT_EQ(f.hooks->calls, (Strings{"tick:30:0", "update_check", "tick:30:1"}));
  EXPECT_TRUE(s.expired_update_check_requested);
  EXPECT_EQ(s.runtime_state.update_message, "Update now.");
  EXPECT_EQ(s.runtime_state.status_text(), status_before);
  EXPECT_EQ(refreshes, 0);
  install_main_window_refresh_hook({});

  f.hooks->activity.grace_level = 2;
  tick(60);
  EXPECT_FALSE(s.expired_update_check_requested);

  PlatformWithUpdater platform;
  set_product_gui_platform_services(&platform);
  f.hooks->activity.grace_level = 4;
  f.hooks->calls.clear();
  tick(60);
  set_product_gui_platform_services(nullptr);
  EXPECT_EQ(f.hooks->calls, (Strings{"tick:60:0", "probe_wanted"}));
}

TEST(UpdateCommands, ForwardsAndTheAiPack) {
  CommandFixture f;
  ProductQtRuntimeService& s = *f.service;
  EXPECT_EQ(handle_update_menu_command(s, request_of(MainWindowCommand::startup_update_check), {})
                .code,
            "forwarded.update_check");
  EXPECT_EQ(handle_update_menu_command(s, request_of(MainWindowCommand::updates), {}).code,
            "forwarded.update_dialog");
  // The install is forwarded while the registry reports the AI runtime, refused otherwise.
  EXPECT_EQ(handle_update_menu_command(s, request_of(MainWindowCommand::install_background_ai_pack), {})
                .code,
            "forwarded.ai_pack");
  using ryn::PlatformFeature;
  ryn::set_platform_feature_available_for_testing(PlatformFeature::windows_ben2_winml_runtime, 0);
  const CommandResult disabled =
      handle_update_menu_command(s, request_of(MainWindowCommand::install_background_ai_pack), {});
  ryn::set_platform_feature_available_for_testing(PlatformFeature::windows_ben2_winml_runtime, -1);
  expect_result(disabled, 1, "product_gui_runtime.background_ai_pack_disabled",
                "AI background removal is not part of this Linux build.");
  EXPECT_EQ(handle_update_menu_command(s, request_of(MainWindowCommand::about), {}).status, 1);
}

TEST(AboutContent, NineFieldsFromTheBuildIdentity) {
  ryn::BuildIdentity identity;
  identity.version = "1.2.3";
  identity.build_id = "b42";
  const AboutDialogContent content = make_about_dialog_content(identity);
  EXPECT_EQ(content.caption, "About QELVO");
  EXPECT_EQ(content.title, "QELVO");
  EXPECT_EQ(content.version_line, "Version: 1.2.3");
  EXPECT_EQ(content.build_line, "Build ID: b42");
  EXPECT_EQ(content.channel_line, "Channel:  | Language: English");
  EXPECT_EQ(content.vendor_line, "QELVO for serious RYN print work.");
  EXPECT_EQ(content.notices_accessible_name, "About notices");
  EXPECT_EQ(content.notices.size(), 997u);
  EXPECT_EQ(content.notices.rfind(ryn::english_ui_texts(512), 0), 0u);
  EXPECT_EQ(content.close_text, "Close");
  identity.channel = "stable";
  EXPECT_EQ(make_about_dialog_content(identity).channel_line, "Channel: stable | Language: English");

  // Without a dialog runner nothing is shown, which is no success.
  install_product_gui_runtime_desktop({});
  EXPECT_EQ(show_about_dialog_with_result(), 1);
}

}  // namespace
