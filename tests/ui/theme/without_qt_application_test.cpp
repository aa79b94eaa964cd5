// What the dialogs, menus and platform services answer when the process has no Qt application.
// The test program runs itself again with QELVO_TEST_WITHOUT_QT_APPLICATION=1, so that these
// checks run in a process that never created one.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "core/process_runner.h"
#include "qt_test_app.h"
#include "support/scoped_env.h"
#include "ui/theme/about_dialog.h"
#include "ui/theme/file_dialogs.h"
#include "ui/theme/qt_application.h"
#include "ui/theme/qt_platform_services.h"
#include "ui/theme/qt_runtime_desktop.h"
#include "support/temp_dir.h"
#include "ui/theme/row_context_menus.h"

namespace {

#define REQUIRE_NO_QT_APPLICATION()                                              \
  do {                                                                           \
    if (!qelvo_test::without_qt_application()) GTEST_SKIP() << "child run only"; \
    ASSERT_EQ(QCoreApplication::instance(), nullptr);                            \
  } while (false)

TEST(WithoutQtApplication, ChoosersClearTheirOutValueAndMenusGiveZero) {
  REQUIRE_NO_QT_APPLICATION();
  EXPECT_EQ(ryn::qtui::qt_application(), nullptr);
  std::string text = "stale";
  EXPECT_FALSE(ryn::qtui::choose_existing_directory(0, "T", "/", text));
  EXPECT_EQ(text, "");
  text = "stale";
  EXPECT_FALSE(ryn::qtui::choose_open_file(0, "T", nullptr, text));
  EXPECT_EQ(text, "");
  text = "stale";
  EXPECT_FALSE(ryn::qtui::choose_save_file(0, "T", nullptr, "prn", "a", text));
  EXPECT_EQ(text, "");
  std::vector<std::string> paths = {"stale"};
  EXPECT_FALSE(ryn::qtui::choose_open_files(0, "T", nullptr, paths));
  EXPECT_TRUE(paths.empty());
  // The desktop table's choice box answers as a closed box.
  EXPECT_EQ(ryn::qtui::make_qt_runtime_desktop().choose_option(0, "T", "X", 3, {{"a", "A", true}},
                                                              "cancel"),
            "cancel");

  ryn::qtui::NestMenuSelection selection{3, true};
  EXPECT_EQ(ryn::qtui::show_file_row_context_menu(0, 0, true, {{1, "", ""}}, selection, ryn::UiLanguage::English), 0);
  EXPECT_FALSE(selection.selected);
  EXPECT_EQ(ryn::qtui::show_nest_file_context_menu(0, 0, ryn::UiLanguage::English), 0);
  EXPECT_EQ(ryn::qtui::show_nest_row_context_menu(0, 0, ryn::UiLanguage::English), 0);
  EXPECT_EQ(ryn::qtui::physical_to_logical_screen_point(300, 150), QPoint(300, 150));
  // The About window shows nothing and says so.
  EXPECT_FALSE(ryn::show_about_dialog({"About", "", "", "", "", "", "", "", "Close"}));
}

TEST(WithoutQtApplication, PlatformServicesGiveTheirSafeAnswers) {
  REQUIRE_NO_QT_APPLICATION();
  using namespace ryn::gui::runtime;
  QtProductGuiPlatformServices services;
  services.show_message({0, "T", "X", kProductGuiMessageCritical});
  ProductGuiArchiveCleanupPromptRequest cleanup;
  cleanup.default_choice = ProductGuiArchiveCleanupChoice::do_not_remind;
  EXPECT_EQ(services.choose_archive_cleanup(cleanup), ProductGuiArchiveCleanupChoice::do_not_remind);
  ProductGuiColorConfigChoiceRequest colour;
  colour.first_option_available = true;
  EXPECT_EQ(services.choose_color_config(colour), kColorConfigSkip);
  EXPECT_EQ(services.choose_settings_recovery({}), ProductGuiSettingsRecoveryChoice::exit);
  qelvo_test::TempDir dir;
  EXPECT_EQ(services.open_folder(dir.path()).error, "Qt application is not available.");
  EXPECT_EQ(services.open_folder("").error, "Folder path is empty.");
}

TEST(WithoutQtApplication, ChildRunPasses) {
  if (qelvo_test::without_qt_application()) GTEST_SKIP() << "parent run only";
  qelvo_test::ScopedEnv flag("QELVO_TEST_WITHOUT_QT_APPLICATION", std::string("1"));
  ryn::ProcessRequest request;
  request.executable = "/proc/self/exe";
  request.arguments = {"--gtest_filter=WithoutQtApplication.*:-WithoutQtApplication.ChildRunPasses"};
  request.capture_output = true;
  request.max_output_bytes = 1 << 20;
  request.timeout_seconds = 300;
  const ryn::ProcessResult result = ryn::ProcessRunner::run(request);
  EXPECT_TRUE(result.ok) << result.error << "\n" << result.output;
  EXPECT_EQ(result.output.find("[  SKIPPED ]"), std::string::npos) << result.output;
}

}  // namespace
