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

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    // The tests point QSettings at folders of their own, gone by now, and Qt writes its own
    // settings once more as the application ends: into a folder that goes with the program.
    const QString last = QString::fromStdString(qelvo_test::fresh_scratch_folder("qt_settings").string());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, last);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, last);
    application_.reset();
  }

 private:
  int argc_ = 1;
  char name_[12] = "qelvo_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
