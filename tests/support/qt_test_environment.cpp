// One QApplication for the whole test program, made before any test runs: the code under test
// adopts it, and its timers and message boxes have an application. Offscreen unless the run
// names a platform (xcb under Xvfb, to look at the window). Linked into the test programs that
// need one (see their CMakeLists.txt).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QSettings>
#include <memory>

#include "support/program_scratch.h"

namespace {

// Tests point QSettings at folders of their own, removed when they end, and Qt writes its own
// settings there again later (a file dialog's history, the application's end): between tests and
// at the end QSettings points at a folder that goes with the program.
void point_settings_at_the_programs_folder() {
  static const QString folder = QString::fromStdString(qelvo_test::fresh_scratch_folder("qt_settings").string());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    point_settings_at_the_programs_folder();
    application_.reset();
  }

 private:
  int argc_ = 1;
  char name_[12] = "qelvo_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

class SettingsAfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { point_settings_at_the_programs_folder(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);
[[maybe_unused]] const bool kSettingsListener =
    (::testing::UnitTest::GetInstance()->listeners().Append(new SettingsAfterEachTest), true);

}  // namespace
