#pragma once

// The updater's own Qt window behind a run in a test: boxes are recorded instead of shown, the
// test acts after each phase, and on a real display the screen can be saved to be looked at.

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/wait_until.h"
#include "updater/progress_window.h"
#include "updater/updater_ui.h"

namespace updater_test {

using ryn::updater::UpdaterBoxAnswer;
using ryn::updater::UpdaterBoxIcon;
using ryn::updater::UpdaterProgressWindow;

// The program's Qt window behind the run; boxes are recorded instead of shown, and the test
// acts after each phase.
struct WindowUi : ryn::updater::UpdaterUi {
  std::unique_ptr<UpdaterUi> qt = ryn::updater::make_qt_updater_ui();
  std::function<void(const std::string&)> on_phase;
  std::function<void(std::uint64_t done, std::uint64_t total)> on_progress;
  std::vector<std::string> boxes;

  void set_phase(const std::string& s, const std::string& d, int p) override {
    qt->set_phase(s, d, p);
    if (on_phase) on_phase(s);
  }
  void report_download_progress(const std::string& role, std::uint64_t done, std::uint64_t total,
                                std::uint64_t rate) override {
    qt->report_download_progress(role, done, total, rate);
    if (on_progress) on_progress(done, total);
  }
  bool window_shown() const override { return qt->window_shown(); }
  void destroy_window() override { qt->destroy_window(); }
  void set_force_close_available(bool a) override { qt->set_force_close_available(a); }
  bool force_close_requested() const override { return qt->force_close_requested(); }
  void drain_events() override { qt->drain_events(); }
  void show_box(const std::string& text, UpdaterBoxIcon) override { boxes.push_back(text); }
  UpdaterBoxAnswer ask_yes_no_cancel(const std::string& text, UpdaterBoxIcon) override {
    boxes.push_back(text);
    return UpdaterBoxAnswer::cancel;
  }
  bool open_in_browser(const std::string&) override { return false; }
  bool copy_text_to_clipboard(const std::string&) override { return false; }
};

inline UpdaterProgressWindow* progress_window() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = dynamic_cast<UpdaterProgressWindow*>(w)) return window;
  }
  return nullptr;
}

// With QELVO_TEST_SCREENSHOT_DIR set (a run on a real display), the whole screen is saved there
// as <name>.png, to be looked at.
inline bool screenshots_wanted() { return std::getenv("QELVO_TEST_SCREENSHOT_DIR") != nullptr; }
inline void save_screen(const std::string& name) {
  const char* dir = std::getenv("QELVO_TEST_SCREENSHOT_DIR");
  if (dir == nullptr) return;
  QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

// The screen once `window` is exposed and painted.
inline void screenshot_of(QWidget* window, const std::string& name) {
  if (!screenshots_wanted() || window == nullptr) return;
  qelvo_test::wait_until([&] {
    QCoreApplication::processEvents();
    return window->windowHandle() != nullptr && window->windowHandle()->isExposed();
  });
  window->repaint();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  save_screen(name);
}

// The screen once the updater's window is exposed.
inline void screenshot(const std::string& name) { screenshot_of(progress_window(), name); }

}  // namespace updater_test
