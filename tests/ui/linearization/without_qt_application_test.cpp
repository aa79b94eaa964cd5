// What the linearisation dialogs answer when the process has no Qt application. The test
// program runs itself again with QELVO_TEST_WITHOUT_QT_APPLICATION=1, so that these checks run
// in a process that never created one.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "core/process_runner.h"
#include "qt_test_app.h"
#include "support/scoped_env.h"
#include "ui/linearization/draft_linearization_dialog.h"
#include "ui/linearization/linearization_dialog.h"
#include "ui/linearization/linearization_wizard.h"

namespace {

TEST(WithoutQtApplication, DialogsAnswerUnavailable) {
  if (!qelvo_test::without_qt_application()) GTEST_SKIP() << "child run only";
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  ryn::RipSettings settings;
  settings.channels[0].limit = 12.0f;
  const ryn::RipSettings before = settings;
  // A window id that would name no window anyway: nothing may be looked up without Qt.
  EXPECT_EQ(ryn::show_draft_linearization_dialog(42, settings, ryn::UiLanguage::English, std::nullopt), 2);
  EXPECT_EQ(ryn::show_linearization_dialog(42, settings, ryn::UiLanguage::English), 2);
  EXPECT_EQ(ryn::show_linearization_dialog(42, settings, ryn::JobSettings{}, ryn::UiLanguage::English), 2);
  EXPECT_EQ(settings.channels, before.channels);
  // The wizard shows nothing and calls no handler.
  int calls = 0;
  ryn::LinearizationWizardCallbacks callbacks;
  callbacks.report_status = [&](const std::string&) { ++calls; };
  callbacks.apply_session = [&](ryn::LinearizationWizardSession&, std::string&) { return ++calls > 0; };
  EXPECT_FALSE(ryn::show_linearization_wizard(ryn::LinearizationWizardSession(settings, ryn::JobSettings{}),
                                              callbacks, ryn::UiLanguage::English));
  EXPECT_EQ(calls, 0);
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
