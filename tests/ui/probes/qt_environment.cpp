// The program's styled application for this test program on the offscreen platform. The
// lifecycle probe's own road (a process without an application) runs through qelvo_gui.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ui/theme/qt_application.h"

namespace {

class ProbeTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The entry that checks the probes' answers without an application makes none.
    const char* without = std::getenv("QELVO_TEST_WITHOUT_QT_APPLICATION");
    if (without != nullptr && std::string(without) == "1") return;
    holder_ = std::make_unique<ryn::qtui::ProductQtApplicationHolder>();
    ryn::qtui::create_qt_application(*holder_);
  }
  void TearDown() override { holder_.reset(); }

 private:
  std::unique_ptr<ryn::qtui::ProductQtApplicationHolder> holder_;
};

::testing::Environment* const probe_environment =
    ::testing::AddGlobalTestEnvironment(new ProbeTestEnvironment);

}  // namespace
