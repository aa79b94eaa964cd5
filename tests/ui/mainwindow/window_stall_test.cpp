// The window thread's stall line: a beat that comes 200 ms or more late writes one line to the
// performance telemetry naming what held the thread (the deepest window activity that took
// long, or the activity a nested event loop runs in), and no more than a dozen a minute.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/window_activity.h"
#include "main_window_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/mainwindow/window_stall_monitor.h"

namespace {

using ryn::WindowActivity;
using ryn::qtui::WindowStallMonitor;

// Holds the window thread longer than the limit, as a slow handler does.
void hold_the_thread() { std::this_thread::sleep_for(std::chrono::milliseconds(260)); }

class WindowStallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qelvo_test::without_qt_application()) GTEST_SKIP() << "parent run only";
  }
  // Turns the event loop until the monitor has beaten after the stall: the first beat after a
  // stall is the one that sees it, so a stall it let pass shows at once, not after a wait.
  void beat_after(WindowStallMonitor& monitor) {
    const std::uint64_t beats = monitor.beats();
    ASSERT_TRUE(qelvo_test::wait_until([&] {
      QCoreApplication::processEvents();
      return monitor.beats() > beats;
    }));
  }
  std::string telemetry() const {
    std::ifstream in(dir.file("config") + "/QELVO/runtime_perf_telemetry.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  qelvo_test::TempDir dir{"qelvo_window_stall"};
  qelvo_test::ScopedEnv config_home{"QELVO_CONFIG_HOME", dir.file("config")};
};

TEST_F(WindowStallTest, AStallIsNamedByWhatHeldTheThread) {
  WindowStallMonitor monitor;
  const struct {
    const char* what;
    void (*stall)();
    const char* doing;
  } cases[] = {
      {"one activity",
       [] {
         const WindowActivity apply("snapshot_apply");
         hold_the_thread();
       },
       " doing=snapshot_apply doing_ms="},
      {"the deepest slow activity",
       [] {
         const WindowActivity command("command", "send_to_rip");
         { const WindowActivity quick("snapshot"); }
         const WindowActivity paint("preview_paint");
         hold_the_thread();
       },
       " doing=command:send_to_rip>preview_paint doing_ms="},
      {"nothing named", [] { hold_the_thread(); }, " doing=unnamed"},
      {"inside a nested event loop",
       [] {
         const WindowActivity dialog("command", "settings");
         QEventLoop loop;
         QTimer::singleShot(0, &loop, [] { hold_the_thread(); });
         QTimer::singleShot(400, &loop, [&loop] { loop.quit(); });
         loop.exec();
       },
       " doing=command:settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QCoreApplication::processEvents();
    const std::uint64_t before = monitor.stalls_seen();
    c.stall();
    beat_after(monitor);
    ASSERT_EQ(monitor.stalls_seen(), before + 1) << "a hold of 260 ms went unseen";
    EXPECT_NE(monitor.last_line().find(c.doing), std::string::npos) << monitor.last_line();
    EXPECT_NE(monitor.last_line().find("event=window_stall late_ms="), std::string::npos);
    EXPECT_NE(telemetry().find(monitor.last_line()), std::string::npos);
  }
}

// A thread stalled again and again writes at most a dozen lines a minute; the next line says how
// many were left out.
TEST_F(WindowStallTest, RepeatedStallsDoNotFloodTheTelemetry) {
  WindowStallMonitor monitor;
  for (int i = 0; i < WindowStallMonitor::kLinesPerMinute + 3; ++i) {
    const std::uint64_t before = monitor.stalls_seen();
    hold_the_thread();
    beat_after(monitor);
    ASSERT_EQ(monitor.stalls_seen(), before + 1) << "a hold of 260 ms went unseen";
  }
  EXPECT_EQ(monitor.stalls_seen(), WindowStallMonitor::kLinesPerMinute + 3u);
  EXPECT_EQ(monitor.lines_written(),
            static_cast<std::uint64_t>(WindowStallMonitor::kLinesPerMinute));
}

}  // namespace
