#include "runtime/jobs/direct_print_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/comma_locale.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point kNow = Clock::time_point{} + 1000h;

DirectPrintQueueItem feed_job(double distance_m, double speed) {
  DirectPrintQueueItem item;
  item.kind = DirectPrintQueueItemKind::media_feed;
  item.feed_distance_m = distance_m;
  item.feed_speed_m_per_hour = speed;
  item.total_length_mm = distance_m * 1000.0;
  return item;
}

DirectPrintQueueItem print_item(double total_mm, double width_mm, double done_mm) {
  DirectPrintQueueItem item;
  item.total_length_mm = total_mm;
  item.print_width_mm = width_mm;
  item.completed_length_mm = done_mm;
  item.physical_progress_valid = true;
  return item;
}

void expect_lines() {
  DirectPrintQueueItem feeding = feed_job(1.5, 30.0);
  feeding.printing_started_at = kNow - 2min;
  EXPECT_EQ(direct_print_queue_item_summary(feeding, kNow), "0.5 m (1.0 / 1.5) \xC2\xB7 1 min (2 / 3) \xC2\xB7 30.0 m/h");

  DirectPrintQueueItem printing = print_item(1500.0, 500.0, 600.0);
  printing.printing_started_at = kNow - 2min;
  const std::string expected = "0.9 m (0.6 / 1.5) \xC2\xB7 3 min (2 / 5) \xC2\xB7 18.0 m/h \xC2\xB7 9.0 m\xC2\xB2/h";
  EXPECT_EQ(direct_print_queue_item_summary(printing, kNow), expected);

  // A finished pause and the current pause do not count as elapsed time.
  DirectPrintQueueItem paused = printing;
  paused.printing_started_at = kNow - 5min;
  paused.paused_total = 2min;
  paused.paused_at = kNow - 1min;
  EXPECT_EQ(direct_print_queue_item_summary(paused, kNow), expected);
  // A finished item measures up to its end.
  DirectPrintQueueItem finished = printing;
  finished.printing_started_at = kNow - 10min;
  finished.finished_at = kNow - 8min;
  EXPECT_EQ(direct_print_queue_item_summary(finished, kNow), expected);

  // Not moving yet: dashes for the rates and times.
  DirectPrintQueueItem still = print_item(1500.0, 500.0, 0.0);
  still.printing_started_at = kNow;
  EXPECT_EQ(direct_print_queue_item_summary(still, kNow),
            "1.5 m (0.0 / 1.5) \xC2\xB7 -- min (0 / --) \xC2\xB7 -- m/h \xC2\xB7 -- m\xC2\xB2/h");

  // Under a metre the lengths are centimetres, under a minute the times seconds.
  DirectPrintQueueItem short_sheet = print_item(300.0, 0.0, 200.0);
  short_sheet.printing_started_at = kNow - 20s;
  EXPECT_EQ(direct_print_queue_item_summary(short_sheet, kNow),
            "10.0 cm (20.0 / 30.0) \xC2\xB7 10 s (20 / 30) \xC2\xB7 36.0 m/h");
  DirectPrintQueueItem printed = print_item(30.0, 0.0, 30.0);
  printed.printing_started_at = kNow - 40s;
  printed.finished_at = kNow;
  EXPECT_EQ(direct_print_queue_item_summary(printed, kNow), "0.0 cm (3.0 / 3.0) \xC2\xB7 0 s (40 / 40) \xC2\xB7 2.7 m/h");

  EXPECT_EQ(feed_job_title(1.5, 30.0), "Feed Job 1.500 m @ 30.000 m/h");
  EXPECT_EQ(feed_job_title(2.0, 45.5), "Feed Job 2.000 m @ 45.500 m/h");
  EXPECT_EQ(format_queue_number(std::nan("")), "--");
  EXPECT_EQ(format_queue_number(std::numeric_limits<double>::infinity()), "--");
  EXPECT_EQ(format_queue_number(-1.0), "0.0");
  EXPECT_EQ(format_queue_number(0.25), "0.2");  // round half to even, as printf's %.1f
}

TEST(DirectPrintQueueFigures, ProgressLines) { expect_lines(); }

TEST(DirectPrintQueueFigures, SameUnderACommaDecimalLocale) {
  qelvo_test::CommaLocale comma;
  ASSERT_TRUE(comma.active()) << comma.missing();
  expect_lines();
}

TEST(DirectPrintQueueFigures, ValidityAndFigures) {
  // A print item without physical progress, or not yet printing, has no progress line.
  DirectPrintQueueItem item = print_item(1500.0, 500.0, 600.0);
  item.physical_progress_valid = false;
  item.printing_started_at = kNow - 2min;
  EXPECT_FALSE(direct_print_item_progress(item, kNow).valid);
  EXPECT_EQ(direct_print_queue_item_summary(item, kNow), "");
  item.physical_progress_valid = true;
  item.printing_started_at = {};
  EXPECT_FALSE(direct_print_item_progress(item, kNow).valid);
  EXPECT_FALSE(direct_print_item_progress(feed_job(0.0, 30.0), kNow).valid);
  EXPECT_FALSE(direct_print_item_progress(feed_job(1.0, 0.0), kNow).valid);

  // A Feed Job not started yet is valid at its speed; a completed one is complete.
  DirectPrintQueueItem waiting = feed_job(1.5, 30.0);
  DirectPrintItemProgress p = direct_print_item_progress(waiting, kNow);
  EXPECT_TRUE(p.valid);
  EXPECT_EQ(p.elapsed, 0);
  EXPECT_EQ(p.remaining_mm, 1500.0);
  EXPECT_EQ(p.remaining_time, std::chrono::nanoseconds(3min).count());
  waiting.state_code = ryn::qtui::QueueItemState::completed;
  EXPECT_EQ(direct_print_item_progress(waiting, kNow).completed_mm, 1500.0);

  // The printed length is clamped to the job.
  DirectPrintQueueItem over = print_item(1500.0, 0.0, 2000.0);
  over.printing_started_at = kNow - 1h;
  p = direct_print_item_progress(over, kNow);
  EXPECT_EQ(p.completed_mm, 1500.0);
  EXPECT_EQ(p.remaining_mm, 0.0);
  EXPECT_EQ(p.area_m2_per_hour, 0.0);
  EXPECT_EQ(direct_print_queue_item_summary(over, kNow), "0.0 m (1.5 / 1.5) \xC2\xB7 0 min (60 / 60) \xC2\xB7 1.5 m/h");
}

TEST(DirectPrintQueuePaths, FollowTheConfigurationHome) {
  qelvo_test::TempDir home("qelvo_dp_paths");
  {
    qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", home.path().string());
    EXPECT_EQ(direct_print_queue_path(), home.path() / "QELVO" / "ready_rip_outputs" / "direct_print_queue.json");
    EXPECT_EQ(direct_print_config_backup_root(), home.path() / "QELVO" / "direct_print_config_backups");
    EXPECT_FALSE(std::filesystem::exists(direct_print_config_backup_root()));  // named, not created
  }
  // No configuration home: the queue file follows the ready outputs to the current folder and no
  // backup root is named.
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME");
  qelvo_test::ScopedEnv xdg("XDG_CONFIG_HOME");
  qelvo_test::ScopedEnv user_home("HOME");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  EXPECT_EQ(direct_print_config_backup_root(), std::filesystem::path());
  EXPECT_EQ(direct_print_queue_path(), home.path() / "QELVO" / "ready_rip_outputs" / "direct_print_queue.json");
  std::filesystem::current_path(cwd);
}

}  // namespace
