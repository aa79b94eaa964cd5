// The show functions in a process that never created a Qt application: false, nothing written.
// The test program runs itself again with QELVO_TEST_WITHOUT_QT_APPLICATION=1 for these checks.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "core/process_runner.h"
#include "support/scoped_env.h"
#include "ui/dialogs/direct_print_feed_job_dialog.h"
#include "ui/dialogs/direct_print_settings_dialog.h"
#include "ui/dialogs/edit_size_dialog.h"
#include "ui/dialogs/filename_copies_dialog.h"
#include "ui/dialogs/hot_folder_dialog.h"
#include "ui/dialogs/image_processing_dialog.h"
#include "ui/dialogs/job_settings_dialog.h"
#include "ui/dialogs/language_dialog.h"
#include "ui/dialogs/nesting_settings_dialog.h"
#include "ui/dialogs/output_settings_dialog.h"
#include "ui/dialogs/performance_dialog.h"
#include "ui/dialogs/printer_settings_dialog.h"
#include "ui/dialogs/sheet_annotations_dialog.h"
#include "ui/dialogs/update_dialogs.h"
#include "ui/theme/qt_test_app.h"

namespace {

TEST(DialogsWithoutQtApplication, ShowFunctionsAnswerFalseAndWriteNothing) {
  if (!qelvo_test::without_qt_application()) GTEST_SKIP() << "child run only";
  ASSERT_EQ(QCoreApplication::instance(), nullptr);

  ryn::UiLanguage chosen = ryn::UiLanguage::Spanish;
  std::string units = "kept";
  EXPECT_FALSE(ryn::show_language_dialog(ryn::UiLanguage::English, "mm", ryn::UiLanguage::English,
                                         chosen, units));
  EXPECT_EQ(chosen, ryn::UiLanguage::Spanish);
  EXPECT_EQ(units, "kept");

  ryn::gui::runtime::NestingSettingsDialogRequest request;
  request.nest_mode = "vector";
  ryn::gui::runtime::NestingSettingsDialogResult result;
  result.nest_mode = "kept";
  result.hot_folder.folder_path = "kept";
  EXPECT_FALSE(ryn::show_nesting_settings_dialog(request, result));
  EXPECT_EQ(result.nest_mode, "kept");
  EXPECT_EQ(result.hot_folder.folder_path, "kept");

  ryn::HotFolderSettings hot_in;
  hot_in.enabled = true;
  hot_in.folder_path = "/srv/hot";
  ryn::HotFolderSettings hot_out;
  hot_out.folder_path = "kept";
  EXPECT_FALSE(ryn::show_hot_folder_dialog(hot_in, hot_out, ryn::UiLanguage::English, nullptr));
  EXPECT_EQ(hot_out.folder_path, "kept");

  int calls = 0;
  ryn::UpdateDialogOps ops;
  ops.view_model = [&] {
    ++calls;
    return ryn::UpdateDialogViewModel{};
  };
  ops.language = [&] {
    ++calls;
    return ryn::UiLanguage::English;
  };
  EXPECT_FALSE(ryn::show_update_dialog(ops));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(ryn::show_whats_new_dialog({"T", "H", "B", "Close"}));

  ryn::ImageProcessingSettings processing;
  processing.auto_crop_enabled = false;
  processing.halftone_cell_px = 77;
  EXPECT_FALSE(ryn::show_image_processing_dialog({}, ryn::UiLanguage::English, processing));
  EXPECT_FALSE(processing.auto_crop_enabled);
  EXPECT_EQ(processing.halftone_cell_px, 77.0f);

  ryn::SheetAnnotationSettings labels;
  labels.sheet_label_logo_path = "kept";
  EXPECT_FALSE(ryn::show_sheet_annotations_dialog({}, ryn::UiLanguage::English, ryn::DisplayUnits::mm,
                                                  labels));
  EXPECT_EQ(labels.sheet_label_logo_path, "kept");

  ryn::gui::runtime::EditSizeDialogResult size;
  size.accepted = true;
  EXPECT_FALSE(ryn::show_edit_size_dialog({}, size));
  EXPECT_FALSE(size.accepted);

  ryn::gui::runtime::PrinterSettingsDialogResult printer;
  printer.settings.sheet_width_in = 7;
  EXPECT_FALSE(ryn::show_printer_settings_dialog({}, ryn::UiLanguage::English, printer));
  EXPECT_EQ(printer.settings.sheet_width_in, 7.0f);

  ryn::gui::runtime::JobSettingsDialogResult job;
  job.has_override = true;
  job.settings.sheet_width_in = 9;
  EXPECT_FALSE(ryn::show_job_settings_dialog({}, job));
  EXPECT_TRUE(job.has_override);
  EXPECT_EQ(job.settings.sheet_width_in, 9.0f);

  ryn::FilenameCopiesSettings copies;
  copies.markers = {"kept"};
  EXPECT_FALSE(ryn::show_filename_copies_dialog({}, ryn::UiLanguage::English, copies));
  EXPECT_EQ(copies.markers, std::vector<std::string>{"kept"});

  ryn::OutputSettingsDialogRequest output;
  output.output_target = "kept";
  EXPECT_FALSE(ryn::show_output_dialog({}, output, ryn::UiLanguage::English));
  EXPECT_EQ(output.output_target, "kept");

  ryn::RipPerformanceSettings performance;
  performance.row_threads = 5;
  EXPECT_FALSE(ryn::show_performance_dialog({}, performance));
  EXPECT_EQ(performance.row_threads, 5u);

  const ryn::direct_print::DirectPrintProfile profile;
  std::map<std::string, std::string> options = {{"kept", "yes"}};
  EXPECT_FALSE(ryn::show_direct_print_settings_dialog(profile, {}, true, ryn::UiLanguage::English, options, nullptr));
  EXPECT_EQ(options, (std::map<std::string, std::string>{{"kept", "yes"}}));
  double feed[2] = {-1, -1};
  EXPECT_FALSE(ryn::show_direct_print_feed_job_dialog(profile, 1, 60, ryn::UiLanguage::English, feed));
  EXPECT_EQ(feed[0], -1);
  EXPECT_EQ(feed[1], -1);
}

TEST(DialogsWithoutQtApplication, ChildRunPasses) {
  if (qelvo_test::without_qt_application()) GTEST_SKIP() << "parent run only";
  qelvo_test::ScopedEnv flag("QELVO_TEST_WITHOUT_QT_APPLICATION", std::string("1"));
  ryn::ProcessRequest request;
  request.executable = "/proc/self/exe";
  request.arguments = {
      "--gtest_filter=DialogsWithoutQtApplication.*:-DialogsWithoutQtApplication.ChildRunPasses"};
  request.capture_output = true;
  request.max_output_bytes = 1 << 20;
  request.timeout_seconds = 300;
  const ryn::ProcessResult result = ryn::ProcessRunner::run(request);
  EXPECT_TRUE(result.ok) << result.error << "\n" << result.output;
  EXPECT_EQ(result.output.find("[  SKIPPED ]"), std::string::npos) << result.output;
}

}  // namespace
