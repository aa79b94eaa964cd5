#pragma once

// The updater's progress window: a fixed 600 x 236 top-level widget titled "QELVO Updater" that
// stays on top and paints itself (status line, detail paragraph, progress bar with its
// percentage or "Working...", a byte line), with a "Force close QELVO" button. It has no event
// loop of its own: the thread doing the work calls into it, and every call ends by handling the
// events that are waiting. Closing it minimises it.

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "updater/updater_ui.h"

class QPushButton;

namespace ryn::updater {

class UpdaterProgressWindow : public QWidget {
 public:
  UpdaterProgressWindow();
  ~UpdaterProgressWindow() override;

  void set_phase(const std::string& status, const std::string& detail, int percent);
  void report_download_progress(const std::string& origin_role, std::uint64_t done,
                                std::uint64_t total, std::uint64_t bytes_per_second);
  void set_force_close_available(bool available);
  bool force_close_available() const { return force_close_available_; }
  bool force_close_requested() const { return force_close_requested_; }
  // Button text, enabled state and visibility from the two flags.
  void refresh_force_close_button();
  QPushButton* force_close_button() const { return button_; }

  // What the window shows (tests).
  const QString& status_text() const { return status_; }
  const QString& detail_text() const { return detail_; }
  const QString& progress_text() const { return progress_; }
  int percent() const { return percent_; }
  // Times the window was repainted for a progress report (tests of the throttle).
  int progress_repaints() const { return progress_repaints_; }
  // The clock of the repaint throttle (tests); empty: the steady clock.
  void set_clock_for_testing(std::function<std::chrono::steady_clock::time_point()> clock);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void show_and_repaint();
  void drain();
  std::chrono::steady_clock::time_point now() const;

  QPushButton* button_ = nullptr;
  QString status_;
  QString detail_;
  QString progress_;
  int percent_ = -1;
  std::uint64_t bytes_done_ = 0;
  std::uint64_t bytes_total_ = 0;
  bool force_close_available_ = false;
  bool force_close_requested_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_repaint_time_;
  std::uint64_t last_repaint_bytes_ = 0;
  int last_repaint_percent_ = -2;
  int progress_repaints_ = 0;
  std::function<std::chrono::steady_clock::time_point()> clock_;
};

// The Qt face of UpdaterUi: the window above (made on first use) and QMessageBox boxes without
// a parent, QDesktopServices for the browser and the application clipboard. Needs a
// QApplication.
std::unique_ptr<UpdaterUi> make_qt_updater_ui();

}  // namespace ryn::updater
