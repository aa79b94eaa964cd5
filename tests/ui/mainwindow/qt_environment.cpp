// The styled application of this test program, on an offscreen screen of 1280 x 720 pixels
// (device pixel ratio 1; the scaled-screen test entry sets QT_SCALE_FACTOR for its run).

#include <QApplication>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "main_window_test_support.h"

namespace {

class MainWindowEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qelvo_test::without_qt_application()) return;
    const std::filesystem::path config = screen_dir_.path() / "screens.json";
    std::ofstream(config) << R"({"screens":[{"name":"QelvoTestScreen","x":0,"y":0,"width":1280,"height":720,)"
                             R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    // Ratio 1 unless the scaled-screen test entry asks for its factor; never the caller's.
    const char* scaled = std::getenv("QELVO_TEST_SCALED_SCREEN");
    if (scaled == nullptr || std::string(scaled) != "1") {
      ::unsetenv("QT_SCALE_FACTOR");
      ::unsetenv("QT_SCREEN_SCALE_FACTORS");
    }
    const std::string platform = "offscreen:configfile=" + config.string();
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    holder_ = std::make_unique<ryn::qtui::ProductQtApplicationHolder>();
    ryn::qtui::create_qt_application(*holder_);
  }
  void TearDown() override { holder_.reset(); }

 private:
  qelvo_test::TempDir screen_dir_{"qelvo_screen"};
  std::unique_ptr<ryn::qtui::ProductQtApplicationHolder> holder_;
};

::testing::Environment* const main_window_environment =
    ::testing::AddGlobalTestEnvironment(new MainWindowEnvironment);

// QTest keeps the buttons of its synthetic mouse in the application's button state, and a
// double click (press, release, double-click press) or a press a test never released leaves a
// button held there. Code that waits while the operator holds the left button would then wait
// in every later test; each test therefore ends with the mouse released, whatever order the
// tests run in.
class ReleaseHeldMouseButtons : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (qelvo_test::without_qt_application() || QApplication::instance() == nullptr) return;
    const Qt::MouseButtons held = QApplication::mouseButtons();
    if (held == Qt::NoButton) return;
    QWidget sink;
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
      if (held & button) QTest::mouseRelease(&sink, button);
    }
  }
};

const bool release_listener_added = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ReleaseHeldMouseButtons);
  return true;
}();

}  // namespace
