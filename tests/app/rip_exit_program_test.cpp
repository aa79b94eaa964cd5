// File > Exit while a RIP runs, in the real main window over the runtime service with the
// program's hooks: the window says that the exit cancels it before it closes, and the next start
// says which RIPs the last exit cancelled. The RIP's pixels are not what this is about: a stand-in
// for the pipeline runs until it is cancelled; the road from the click to the worker, the exit's
// steps and the next start are the program's own.

#include <gtest/gtest.h>

#include <QAction>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "program_road_support.h"
#include "runtime/jobs/rip_exit_notes.h"
#include "runtime/jobs/rip_job_state.h"

namespace {

using namespace program_road;

// The log panel as the operator reads it.
std::string panel_text(const QtMainWindowPreview& window) { return window.log_view()->toPlainText().toStdString(); }

class RipExit : public ProgramRoad {
 protected:
  std::string panel_text() const { return ::panel_text(*window); }
};

TEST_F(RipExit, ExitDuringARipSaysItCancelsItAndTheNextStartSaysSoAgain) {
  write_art(home.path() / "badge.png", {"badge.png", 90, 45, 100.0f});
  const std::string id = import_one_file(home.path() / "badge.png");
  ASSERT_FALSE(id.empty());
  hold_rips_until_cancelled(*service);
  window->select_preparation_row(QString::fromStdString(id), Qt::NoModifier);
  turn();
  ASSERT_TRUE(send_button()->isEnabled());
  send_button()->click();
  ASSERT_TRUE(wait([&] { return !rip_job_coordinator(*service).running_sessions.empty(); }))
      << status_text().toStdString();
  const std::string title = rip_job_coordinator(*service).running_sessions.begin()->second.title;

  // File > Exit: the window says what the exit does to the RIP as it closes.
  QAction* exit = nullptr;
  for (QAction* action : window->findChildren<QAction*>())
    if (action->text().remove('&') == "Exit") exit = action;
  ASSERT_NE(exit, nullptr);
  exit->trigger();
  const std::string words =
      "Exiting: the RIP of " + title + " is cancelled, so no printer file of it is written; its row stays in the list.";
  EXPECT_EQ(status_text().toStdString(), words);
  EXPECT_NE(panel_text().find("[WARN] " + words), std::string::npos) << panel_text();
  EXPECT_FALSE(window->isVisible());
  window.reset();
  service.reset();  // the exit's steps: the RIP is cancelled

  // The next start says which RIP the last exit cancelled; its row is in the list.
  ryn::qtui::MainWindowCallbacks callbacks;
  window = show_program_window(service, callbacks);
  turn();
  const std::string again =
      "The last exit cancelled the RIP of " + title + ", so no printer file of it was written; its row is in the list.";
  EXPECT_NE(panel_text().find("[WARN] " + again), std::string::npos) << panel_text();
  EXPECT_EQ(rows_of_kind("file").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(rips_stopped_at_exit_path()));
  window.reset();
  callbacks = {};
  service.reset();

  // Said once: the start after that has nothing to say of it.
  window = show_program_window(service, callbacks);
  turn();
  EXPECT_EQ(panel_text().find("The last exit cancelled"), std::string::npos) << panel_text();
  window.reset();
  callbacks = {};
  service.reset();
}

}  // namespace
