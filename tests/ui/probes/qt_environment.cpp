// The program's styled application for this test program on the offscreen platform. The
// lifecycle probe's own road (a process without an application) runs through qelvo_gui.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ui/theme/qt_application.h"

namespace {

class ProbeTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
