#pragma once

// The fake runtime and the per-test fixture of the main window tests: every test gets its own
// settings and configuration folder, and the program's one styled application runs on an
// offscreen 1280 x 720 screen.

#include <QApplication>
#include <QSettings>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/core/main_window_service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/mainwindow/main_window.h"
#include "ui/theme/qt_application.h"

namespace qelvo_test {

inline bool without_qt_application() {
  const char* value = std::getenv("QELVO_TEST_WITHOUT_QT_APPLICATION");
  return value != nullptr && *value == '1';
}

class FakeRuntime : public ryn::qtui::MainWindowRuntimeService {
 public:
  ryn::qtui::CommandAvailability availability(const ryn::qtui::MainWindowCommandRequest&) override { return {}; }
  ryn::qtui::CommandResult execute(const ryn::qtui::MainWindowCommandRequest& request,
                                   const ryn::qtui::UiWindowContext&) override {
    executed.push_back(request);
    return {};
  }
  ryn::qtui::MainWindowSnapshot snapshot() override {
    ++snapshot_count;
    return next;
  }
  bool poll_background_work() override {
    ++poll_count;
    return next.background_work_active;
  }
  ryn::UiLanguage language() override { return language_value; }
  void dispatch(const ryn::qtui::MainWindowCommandRequest& request, ryn::qtui::NativeWindowId window) override {
    dispatched.emplace_back(request, window);
  }

  ryn::qtui::MainWindowSnapshot next;
  ryn::UiLanguage language_value = ryn::UiLanguage::English;
  std::atomic<int> snapshot_count{0};
  int poll_count = 0;  // polls of the background work alone
  std::vector<std::pair<ryn::qtui::MainWindowCommandRequest, ryn::qtui::NativeWindowId>> dispatched;
  std::vector<ryn::qtui::MainWindowCommandRequest> executed;
};

// A window over a fake runtime, with its own settings and configuration folders.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (without_qt_application()) GTEST_SKIP() << "parent run only";
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.path().string()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir.path().string()));
    runtime = std::make_shared<FakeRuntime>();
  }

  ryn::qtui::MainWindowCallbacks callbacks_with_runtime() {
    ryn::qtui::MainWindowCallbacks callbacks;
    callbacks.runtime_service = runtime;
    return callbacks;
  }

  std::string settings_file() const { return (dir.path() / "QELVO" / "QELVO.conf").string(); }
  std::string telemetry_file() const { return (dir.path() / "config" / "QELVO" / "runtime_perf_telemetry.log").string(); }

  TempDir dir{"qelvo_main_window"};
  ScopedEnv config_home{"QELVO_CONFIG_HOME", (dir.path() / "config").string()};
  std::shared_ptr<FakeRuntime> runtime;
};

}  // namespace qelvo_test

namespace qelvo_test {

// Writes a grabbed picture into $QELVO_TEST_GRAB_DIR for a person to look at; nothing otherwise.
inline void save_grab_for_review(const QImage& image, const char* name) {
  const char* dir = std::getenv("QELVO_TEST_GRAB_DIR");
  if (dir == nullptr || *dir == '\0') return;
  image.save(QString::fromUtf8(dir) + "/" + QString::fromUtf8(name) + ".png");
}

}  // namespace qelvo_test

#include <QTimer>
#include <functional>

namespace qelvo_test {

// Runs `answer` on the modal window once one is shown (polled through the event loop).
inline void answer_modal(std::function<void(QWidget*)> answer, int tries = 200) {
  QTimer::singleShot(5, [answer = std::move(answer), tries]() mutable {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->isVisible()) {
      answer(modal);
    } else if (tries > 0) {
      answer_modal(std::move(answer), tries - 1);
    }
  });
}

}  // namespace qelvo_test
