// A batch RIP over a list with rows that cannot be ripped, in the program itself (the real
// window over the runtime service with the program's hooks): one refusal names every row that
// stops the batch, with its reason, and selects those rows, so that the operator can set them
// right or leave them out in one step; the refusal stands once in the log panel and the log
// file, as a warning. The RIP button counts, before the press, the rows that refusal names.

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPlainTextEdit>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/logger.h"
#include "program_road_support.h"
#include "runtime/jobs/rip_job_state.h"
#include "support/file_bytes.h"
#include "ui/mainwindow/preparation_widgets.h"

namespace {

using namespace program_road;

constexpr float kRollWidthIn = 5.0f;
// 1.00 x 1.00 in at 100 dpi: fits.
constexpr Art kBadge{"badge.png", 100, 100, 100.0f};
constexpr Art kLabel{"label.png", 200, 100, 100.0f};
// 6.00 x 6.00 in at 100 dpi: wider than the roll however it is turned.
constexpr Art kPoster{"poster.png", 600, 600, 100.0f};

class RipBatchRefusal : public ProgramRoad {
 protected:
  void SetUp() override {
    ProgramRoad::SetUp();
    if (HasFatalFailure()) return;
    service->job_settings.sheet_width_in = kRollWidthIn;
    failures_expected = true;  // the unreadable rows are said as they come in
  }

  const PreparationRow* row_titled(const std::string& title) const {
    for (const PreparationRow& row : service->preparation_rows) {
      if (row.title == title) return &row;
    }
    return nullptr;
  }
  // Every row read or refused, and nothing running.
  bool settled(std::size_t rows) const {
    if (service->preparation_rows.size() != rows || service->background_work_active()) return false;
    return std::all_of(service->preparation_rows.begin(), service->preparation_rows.end(),
                       [&](const PreparationRow& row) {
                         const auto meta = service->file_preview_meta.find(row.id);
                         return !row.source_error.empty() ||
                                (meta != service->file_preview_meta.end() && meta->second.loaded);
                       });
  }
  std::vector<std::string> window_selection() const {
    std::vector<std::string> ids = window->selected_preparation_ids();
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(RipBatchRefusal, SelectAllNamesAndSelectsEveryRowThatStopsTheBatchInOneRefusal) {
  ASSERT_TRUE(ryn::Logger::instance().set_log_file((home.path() / "logs").string(), "batch"));
  const std::string log_file = ryn::Logger::instance().current_log_path();
  const fs::path art = home.path() / "art";
  fs::create_directories(art);
  write_art(art / kBadge.name, kBadge);
  write_art(art / kPoster.name, kPoster);
  write_cut_sprite(art / "sprite.png");
  write_rgb_psd(art / "photo.psd");
  write_art(art / kLabel.name, kLabel);
  window->import_dropped_paths({(art / kBadge.name).string(), (art / kPoster.name).string(),
                                (art / "sprite.png").string(), (art / "photo.psd").string(),
                                (art / kLabel.name).string()});
  ASSERT_TRUE(wait([&] { return settled(5); })) << log_text();
  const PreparationRow* poster = row_titled(kPoster.name);
  const PreparationRow* sprite = row_titled("sprite.png");
  const PreparationRow* photo = row_titled("photo.psd");
  ASSERT_TRUE(poster != nullptr && sprite != nullptr && photo != nullptr) << log_text();
  ASSERT_TRUE(poster->source_error.empty());
  ASSERT_FALSE(sprite->source_error.empty());
  ASSERT_FALSE(photo->source_error.empty());
  std::vector<std::string> refused = {poster->id, sprite->id, photo->id};
  std::sort(refused.begin(), refused.end());

  // Select all, then the main action.
  window->preparation_list()->selectAll();
  turn();
  ASSERT_EQ(window->selected_preparation_ids().size(), 5u);
  ASSERT_NE(send_button(), nullptr);
  EXPECT_EQ(send_button()->text().toStdString(), "3 of 5 cannot be ripped");
  ASSERT_TRUE(send_button()->isEnabled());
  send_button()->click();
  ASSERT_TRUE(wait([&] { return window_selection() == refused; })) << status_text().toStdString();
  // The rows named are the selection now: the button says none of them can be ripped.
  turn();
  EXPECT_EQ(send_button()->text().toStdString(), "3 of 3 cannot be ripped");
  EXPECT_FALSE(send_button()->isEnabled());

  // One refusal: how many, which and why, said once in the log panel.
  const std::string said = service->runtime_state.status_text();
  EXPECT_EQ(said.rfind("3 of 5 rows cannot be sent to RIP (they are selected now): ", 0), 0u) << said;
  for (const std::string& reason :
       {std::string("poster.png: 6.000 x 6.000 in does not fit the sheet at its size"),
        "sprite.png: " + sprite->source_error, "photo.psd: " + photo->source_error}) {
    EXPECT_NE(said.find(reason), std::string::npos) << reason << "\nin: " << said;
  }
  for (const char* fine : {kBadge.name, kLabel.name}) {
    EXPECT_EQ(said.find(fine), std::string::npos) << fine << " is not refused: " << said;
  }
  // Once in the panel as the operator reads it, with its level, and once in the log file at
  // that level: the window does not repeat what the runtime said.
  ASSERT_TRUE(wait([&] { return times_in(panel_view_text(*window), said) != 0; })) << log_text();
  const std::string panel = panel_view_text(*window);
  EXPECT_EQ(times_in(panel, said), 1u) << panel;
  EXPECT_EQ(times_in(panel, "[WARN] " + said), 1u) << panel;
  EXPECT_EQ(times_in(log_text(), said), 1u) << log_text();
  ryn::Logger::instance().flush_file();
  const std::string file = qelvo_test::read_all(log_file);
  EXPECT_EQ(times_in(file, said), 1u) << file;
  EXPECT_EQ(times_in(file, "[WARN ] " + said), 1u) << file;
  // Nothing of the batch is queued, nothing ripped.
  ASSERT_TRUE(wait([&] { return !service->background_work_active(); }));
  EXPECT_TRUE(rip_job_state(*service).coordinator.pending_requests.empty());
  EXPECT_TRUE(queued_rip_row_ids(*service).empty());
  EXPECT_TRUE(printer_files(home.path()).empty());
  EXPECT_EQ(window_selection(), refused);
}

}  // namespace
