#include "runtime/core/platform_services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "runtime/core/updater_start.h"
#include "update/manifest_checks.h"
#include "update/updater_launch.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;

void expect_unhandled(const ProductGuiPlatformUpdateResult& r) {
  EXPECT_FALSE(r.handled || r.ok || r.ready || r.busy || r.has_result || r.update_available);
  EXPECT_EQ(r.result_serial, 0u);
  EXPECT_TRUE(r.latest_version.empty() && r.latest_build_id.empty() && r.code.empty() && r.message.empty());
}

TEST(PlatformServices, HeadlessInstanceGivesEverySafeAnswer) {
  ProductGuiPlatformServices& services = product_gui_platform_services();
  EXPECT_NE(dynamic_cast<HeadlessProductGuiPlatformServices*>(&services), nullptr);
  services.show_message({0, "Title", "Text", kProductGuiMessageCritical});

  ProductGuiArchiveCleanupPromptRequest cleanup;
  cleanup.default_choice = ProductGuiArchiveCleanupChoice::do_not_remind;
  EXPECT_EQ(services.choose_archive_cleanup(cleanup), ProductGuiArchiveCleanupChoice::do_not_remind);
  ProductGuiColorConfigChoiceRequest colour;
  colour.first_option_available = colour.second_option_available = true;
  EXPECT_EQ(services.choose_color_config(colour), kColorConfigSkip);
  ProductGuiSettingsRecoveryRequest recovery;
  recovery.repair_offered = true;
  EXPECT_EQ(services.choose_settings_recovery(recovery), ProductGuiSettingsRecoveryChoice::exit);

  qelvo_test::TempDir dir;
  std::ofstream(dir.file("file.txt")) << "x";
  struct Case {
    std::filesystem::path path;
    const char* error;
  };
  for (const Case& c : {Case{"", "Folder path is empty."}, Case{dir.file("file.txt"), "Folder path does not exist."},
                        Case{dir.file("missing"), "Folder path does not exist."},
                        Case{dir.path(), "Qt application is not available."}}) {
    const ProductGuiDesktopResult r = services.open_folder(c.path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error) << c.path;
  }
  std::string error = "stale";
  EXPECT_FALSE(services.move_to_recycle_bin("", &error));
  EXPECT_EQ(error, "Archive root path is empty.");
  EXPECT_FALSE(services.move_to_recycle_bin(dir.path(), nullptr));
  EXPECT_TRUE(std::filesystem::exists(dir.path()));

  EXPECT_FALSE(services.has_platform_app_updater());
  EXPECT_EQ(services.update_check_notice(), "Application update checks are handled by the shared updater.");
  expect_unhandled(services.start_platform_app_updater());
  expect_unhandled(services.start_platform_update_check());
  expect_unhandled(services.platform_update_status());
  expect_unhandled(services.open_platform_update_check());
}

TEST(PlatformServices, ProgramFolders) {
  ProductGuiPlatformServices& services = product_gui_platform_services();
  const auto exe_dir = services.executable_directory();
  EXPECT_EQ(exe_dir, std::filesystem::read_symlink("/proc/self/exe").parent_path());

  qelvo_test::TempDir dir;
  {
    qelvo_test::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    EXPECT_EQ(services.components_directory("background-removal.ben2"),
              dir.path() / "QELVO" / "components" / "background-removal.ben2");
  }
  qelvo_test::ScopedEnv data("XDG_DATA_HOME", std::string("relative/share"));
  qelvo_test::ScopedEnv home("HOME");
  EXPECT_EQ(services.components_directory("x"), std::filesystem::path());
}

TEST(PlatformServices, InstalledInstanceIsTheOneAskedFor) {
  struct Answering : HeadlessProductGuiPlatformServices {
    bool has_platform_app_updater() override { return true; }
  } answering;
  set_product_gui_platform_services(&answering);
  EXPECT_TRUE(product_gui_platform_services().has_platform_app_updater());
  set_product_gui_platform_services(nullptr);
  EXPECT_FALSE(product_gui_platform_services().has_platform_app_updater());
}

TEST(UpdaterStart, LaunchRequestAndResults) {
  UpdaterLaunchRequest seen;
  std::string launch_error;
  bool launch_ok = true;
  set_updater_launch_function([&](const UpdaterLaunchRequest& r, std::string* error) {
    seen = r;
    *error = launch_error;
    return launch_ok;
  });
  ProductGuiUpdaterStartRequest request;
  request.download_url = "https://updates.example/p.zip";
  request.fallback_download_url = "https://mirror.example/p.zip";
  request.sha256 = std::string(64, 'a');
  request.required_payload_files = {"qelvo_gui", "qelvo_updater"};

  ProductGuiPlatformUpdateResult r = product_gui_platform_services().start_updater_process(request);
  EXPECT_TRUE(r.handled);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.code, "updater_started_closing");
  EXPECT_EQ(r.message, "Updater helper launched. Closing application for update.");
  EXPECT_FALSE(r.ready || r.busy || r.has_result || r.update_available);
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(seen.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(seen.restart_exe, exe.string());
  EXPECT_EQ(seen.target_dir, exe.parent_path().string());
  EXPECT_EQ(seen.restart_args, "");
  EXPECT_TRUE(seen.require_signed_payload_binaries);
  EXPECT_EQ(seen.download_url, request.download_url);
  EXPECT_EQ(seen.fallback_download_url, request.fallback_download_url);
  EXPECT_EQ(seen.sha256, request.sha256);
  EXPECT_EQ(seen.required_payload_files, request.required_payload_files);

  launch_ok = false;
  r = start_updater_helper(request);
  EXPECT_TRUE(r.handled);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, "launch_failed");
  EXPECT_EQ(r.message, "Cannot launch updater helper.");
  launch_error = "Updater helper is missing.";
  EXPECT_EQ(start_updater_helper(request).message, "Updater helper is missing.");

  set_updater_launch_function(nullptr);
  EXPECT_EQ(start_updater_helper(request).message, "Cannot launch updater helper.");
}

TEST(UpdaterStart, ReachesTheUpdateLibrarysLaunchFromATestInstallation) {
  qelvo_test::TempDir root("qelvo_updater_start");
  qelvo_test::ScopedEnv tmpdir("TMPDIR", root.file("tmp"));
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", root.file("config"));
  std::filesystem::create_directories(root.file("tmp"));
  const std::filesystem::path install = root.path() / "install";
  std::filesystem::create_directories(install);
  std::ofstream(install / "qelvo_gui") << "stand-in";
  std::ofstream(install / "qelvo_updater") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(install / "qelvo_updater", std::filesystem::perms::owner_all);
  ryn::UpdateServiceTestConfig trust;
  trust.download_hosts = {"dl.example.test"};
  ryn::set_update_service_for_testing(trust);
  set_current_executable_for_testing((install / "qelvo_gui").string());

  ProductGuiUpdaterStartRequest request;
  request.download_url = "https://dl.example.test/p.tar.gz";
  request.sha256 = std::string(64, 'c');
  set_updater_launch_function(nullptr);
  EXPECT_EQ(product_gui_platform_services().start_updater_process(request).message,
            "Cannot launch updater helper.");
  set_updater_launch_function(&ryn::launch_updater);
  const ProductGuiPlatformUpdateResult r = product_gui_platform_services().start_updater_process(request);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.code, "updater_started_closing");
  bool staged = false;
  for (const auto& entry : std::filesystem::directory_iterator(
           root.path() / "tmp" / ("QELVO-" + std::to_string(::geteuid())))) {
    staged = staged || std::filesystem::exists(entry.path() / "ryn_updater");
  }
  EXPECT_TRUE(staged);

  set_updater_launch_function(nullptr);
  set_current_executable_for_testing("");
  ryn::reset_update_service_for_testing();
}

}  // namespace
