/*
 * Checks the updater's progress display at three levels: the functions that turn byte counts into
 * text, the Qt window that shows them, and the variant that writes the same statuses to standard
 * error. The window tests rely on the QApplication that the test program's global environment
 * creates before they run. Time comes from a clock the test moves by hand, so the repaint throttle
 * is tested without waiting, and the repaint counts add up from one step to the next.
 */
#include "updater/progress_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace {

using namespace ryn::updater;
using Clock = std::chrono::steady_clock;

TEST(UpdaterProgressTexts, ByteSizesAndProgressLines) {
  // The values sit on the unit boundaries: 1023 stays in bytes while 1024 becomes 1.0 KB.
  // 1288490189 / 1073741824 is 1.2, shown with one decimal.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 B"},           {1023, "1023 B"},       {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {1048576, "1.0 MB"},    {1073741824, "1.0 GB"},
      {1288490189, "1.2 GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(format_byte_size(bytes), text) << bytes;

  // 1258291 / 1048576 gives 1.2 MB, 50331648 gives 48.0 MB and 3565158 gives 3.4 MB/s; the share
  // is just under 2.5 percent and is reported as 2.
  const DownloadProgressTexts known = download_progress_texts("primary", 1258291, 50331648, 3565158);
  EXPECT_EQ(known.status, "Downloading update...");
  EXPECT_EQ(known.detail, "Please wait while the update package is downloaded.");
  EXPECT_EQ(known.bytes_line, "1.2 MB of 48.0 MB  (3.4 MB/s)");
  EXPECT_EQ(known.percent, 2);
  // A total of 0 means the size is unknown: the line drops its "of" part and the percentage
  // becomes -1. A speed of 0 drops the rate.
  const DownloadProgressTexts mirror = download_progress_texts("rf_fallback", 2048, 0, 0);
  EXPECT_EQ(mirror.status, "Downloading update from RF mirror...");
  EXPECT_EQ(mirror.detail, "Primary server was unavailable. Using RF fallback.");
  EXPECT_EQ(mirror.bytes_line, "2.0 KB downloaded");
  EXPECT_EQ(mirror.percent, -1);
  // 70 of 50 bytes would be 140 percent, so the result is capped at 100.
  EXPECT_EQ(download_progress_texts("primary", 70, 50, 0).percent, 100);
}

TEST(UpdaterProgressWindowTest, PhasesProgressAndItsRepaintThrottle) {
  UpdaterProgressWindow window;
  Clock::time_point now = Clock::time_point(std::chrono::hours(1));
  // The lambda captures now by reference, so adding to now moves the window's clock.
  window.set_clock_for_testing([&] { return now; });
  EXPECT_EQ(window.windowTitle(), "QELVO Updater");
  EXPECT_EQ(window.size(), QSize(600, 236));
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);

  window.set_phase("Preparing update...", "Creating workspace.", -1);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.percent(), -1);
  window.report_download_progress("primary", 100, 1000, 0);  // first after a phase: repainted
  EXPECT_EQ(window.progress_repaints(), 1);
  window.report_download_progress("primary", 200, 1000, 0);  // too soon
  EXPECT_EQ(window.progress_repaints(), 1);
  EXPECT_EQ(window.progress_text(), "200 B of 1000 B");  // the text is current all the same
  // The 200 bytes were already reported but not painted, so the window must compare with what it
  // last painted, not with the last report.
  now += std::chrono::milliseconds(250);
  window.report_download_progress("primary", 200, 1000, 0);  // due, and changed since then
  EXPECT_EQ(window.progress_repaints(), 2);
  now += std::chrono::milliseconds(300);
  window.report_download_progress("primary", 200, 1000, 0);  // due, but nothing changed
  EXPECT_EQ(window.progress_repaints(), 2);
  window.report_download_progress("primary", 1000, 1000, 0);  // completion: at once
  EXPECT_EQ(window.progress_repaints(), 3);
  EXPECT_EQ(window.percent(), 100);
  window.set_phase("Verifying update package...", "Checking downloaded package SHA-256.", 100);
  EXPECT_EQ(window.progress_text(), "");
  window.report_download_progress("rf_fallback", 10, 0, 0);  // a phase change: repainted
  EXPECT_EQ(window.progress_repaints(), 4);
  EXPECT_EQ(window.status_text(), "Downloading update from RF mirror...");
}

TEST(UpdaterProgressWindowTest, ForceCloseButtonStatesAndTheCloseBox) {
  UpdaterProgressWindow window;
  // The phase shows the window first; a child button counts as invisible while its window is
  // hidden, which would make the next check meaningless.
  window.set_phase("Waiting for QELVO to close...", "", -1);
  QPushButton* button = window.force_close_button();
  EXPECT_FALSE(button->isVisible());
  window.set_force_close_available(true);
  EXPECT_TRUE(button->isVisible());
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text(), "Force close QELVO");
  button->click();
  EXPECT_TRUE(window.force_close_requested());
  EXPECT_EQ(button->text(), "Closing...");
  EXPECT_FALSE(button->isEnabled());
  // Withdrawing the offer also clears the request, so an old click cannot count for a later offer.
  window.set_force_close_available(false);
  EXPECT_FALSE(window.force_close_requested());
  EXPECT_FALSE(button->isVisible());

  // A QCloseEvent starts out accepted, so a false result shows that the window refused it; it
  // minimizes instead of closing.
  QCloseEvent close;
  QApplication::sendEvent(&window, &close);
  EXPECT_FALSE(close.isAccepted());
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.isMinimized() || window.windowState().testFlag(Qt::WindowMinimized));
}

// Without a display the same statuses go to standard error, boxes answer Cancel and Force close
// is never offered.
TEST(UpdaterProgressWindowTest, WithoutADisplayStatusesGoToStandardError) {
  qelvo_test::TempDir dir{"qelvo_updater_stderr"};
  const std::string path = dir.file("err.txt");
  std::fflush(stderr);
  // Replacing descriptor 2 itself catches the output whichever stream writes it; the duplicate is
  // needed to put the real one back.
  const int saved = ::dup(2);
  FILE* file = std::fopen(path.c_str(), "w");
  ::dup2(::fileno(file), 2);
  {
    const std::unique_ptr<UpdaterUi> ui = make_stderr_updater_ui();
    ui->set_phase("Verifying update package...", "Checking downloaded package SHA-256.", 100);
    ui->report_download_progress("primary", 1024, 2048, 0);
    // The offer and the browser request add no line to the expected text below.
    ui->set_force_close_available(true);
    EXPECT_FALSE(ui->force_close_requested());
    EXPECT_EQ(ui->ask_yes_no_cancel("Choose.", UpdaterBoxIcon::error), UpdaterBoxAnswer::cancel);
    EXPECT_FALSE(ui->open_in_browser("https://x.example"));
  }
  // Flushed while descriptor 2 still leads to the file, or buffered text would end up on the real
  // standard error.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(file);
  std::FILE* in = std::fopen(path.c_str(), "r");
  std::string text;
  for (int c; (c = std::fgetc(in)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(in);
  EXPECT_EQ(text,
            "[QELVO Updater] Verifying update package... Checking downloaded package SHA-256. (100%)\n"
            "[QELVO Updater] Downloading update... Please wait while the update package is downloaded.\n"
            "[QELVO Updater] 1.0 KB of 2.0 KB\n"
            "QELVO Updater: Choose.\n");
}

}  // namespace
