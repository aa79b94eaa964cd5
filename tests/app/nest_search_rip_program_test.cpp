// A RIP of a contour nest whose search takes long (a nest of many distinct outlines takes
// minutes), in the program's window over the real runtime service: the job's row is in the RIP
// list from the click, in the operator's words says what the search has placed of how many and
// the best length so far, and offers Use Best Layout Found besides Cancel RIP Job. Use Best
// Layout Found ends the search and the RIP goes on with the best layout (here the rectangle
// layout, the search having none of its own yet): its printer file is written. Cancel RIP Job
// ends it without a RIP. A stand-in before the real layout holds the search until the operator
// ends it and reports for it, so that nothing depends on how fast the machine is.

#include <QListWidget>
#include <QListWidgetItem>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "program_road_support.h"
#include "runtime/jobs/rip_job_state.h"

namespace {

using namespace program_road;

const char* const kRowWords = "Nesting: placed 2 of 3, best length 3.250 in (rectangles)";

class LongNest : public ProgramRoad {
 protected:
  // A nest of three round stickers in contour mode, sent to RIP with the window's button; the
  // stand-in holds its search until the operator (or the program's end) ends it. The nest's
  // row, or an empty one (with a failure) when it never came.
  PreparationRow send_a_long_nest() {
    const fs::path folder = stickers();
    fs::create_directories(folder);
    for (const char* name : {"round-a.png", "round-b.png", "round-c.png"}) {
      write_art(folder / name, {name, 60, 60, 60.0f});
    }
    service->runtime_state.default_nest_mode = "vector";
    rip_job_state(*service).before_rip_nest_layout = [this](const ryn::NestLayoutRequest& request) {
      ++layouts;
      ryn::NestProgress progress;
      progress.copies = request.sources.size();
      progress.placed = 2;
      progress.best_length_in = 3.25;
      progress.best_sheets = 1;
      progress.best_is_rectangles = true;
      request.progress(progress);
      // A bound keeps a broken test from hanging.
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
      while (!(request.stop && request.stop()) && std::chrono::steady_clock::now() < until) {
        if (request.cancel()) {
          cancelled = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    };
    window->import_dropped_paths({folder.string()});
    const bool read = wait([&] {
      const std::vector<PreparationRow> files = rows_of_kind("nest_file");
      if (files.size() != 3) return false;
      for (const PreparationRow& row : files) {
        const auto meta = service->file_preview_meta.find(row.id);
        if (meta == service->file_preview_meta.end() || !meta->second.loaded) return false;
      }
      return true;
    });
    EXPECT_TRUE(read);
    const std::vector<PreparationRow> nests = rows_of_kind("nest");
    if (!read || nests.size() != 1) return {};
    EXPECT_EQ(nests[0].nest_mode, "vector");
    window->select_preparation_row(QString::fromStdString(nests[0].id), Qt::NoModifier);
    turn();
    if (send_button() == nullptr || !send_button()->isEnabled()) {
      ADD_FAILURE() << "Send to RIP is not offered";
      return {};
    }
    send_button()->click();
    return nests[0];
  }
  fs::path stickers() const { return home.path() / "stickers"; }

  std::atomic<int> layouts{0};
  std::atomic<bool> cancelled{false};

  // The window's RIP list item of the job; null while there is none.
  QListWidgetItem* job_item(const std::string& id) const {
    QListWidget* list = window->rip_output_list();
    for (int i = 0; list != nullptr && i < list->count(); ++i) {
      if (list->item(i)->data(Qt::UserRole).toString().toStdString() == id) return list->item(i);
    }
    return nullptr;
  }
  // The job row the runtime shows; its id, or empty while there is none.
  std::string job_row_id() const {
    for (const ryn::qtui::QueueRow& row : window->fetch_main_window_snapshot().queue_rows) {
      if (row.id.rfind("queue:", 0) == 0) return row.id;
    }
    return {};
  }
};

class NestSearchRip : public LongNest, public ::testing::WithParamInterface<bool> {
 protected:
  bool stops() const { return GetParam(); }
};

class NestSearchEnd : public LongNest {};

TEST_P(NestSearchRip, TheJobRowFollowsTheSearchUntilTheOperatorEndsIt) {
  const PreparationRow nest = send_a_long_nest();
  ASSERT_FALSE(nest.id.empty());

  // The row is there while the nest is laid out and takes the search's words.
  std::string id;
  ASSERT_TRUE(wait([&] {
    id = job_row_id();
    QListWidgetItem* item = id.empty() ? nullptr : job_item(id);
    return item != nullptr && item->toolTip().contains(kRowWords);
  })) << log_text();
  EXPECT_TRUE(service->hooks().pre_rip_guard_running(*service));
  QListWidgetItem* item = job_item(id);
  // The state column: how far the layout in hand is (two of its three copies placed).
  EXPECT_TRUE(item->toolTip().endsWith("\nNesting 66%")) << item->toolTip().toStdString();
  window->rip_output_list()->clearSelection();
  item->setSelected(true);
  const QStringList entries = window->rip_output_context_menu_entries(
      window->rip_output_list()->visualItemRect(item).center(), false);
  EXPECT_EQ(entries, (QStringList{"Use Best Layout Found", "Cancel RIP Job"}));

  if (stops()) {
    EXPECT_EQ(window->stop_nest_search_rows({id}), 1);
    ASSERT_TRUE(wait([&] { return !files_with_extension(stickers(), ".prt").empty() && !service->background_work_active(); }))
        << log_text();
    EXPECT_NE(log_text().find("Nest search of " + nest.title +
                              " stopped: the RIP goes on with the best layout found."),
              std::string::npos)
        << log_text();
    EXPECT_NE(log_text().find("[INFO] RIP of " + nest.title +
                              " goes on with the best layout its stopped nest search found: 1 sheet, "),
              std::string::npos)
        << log_text();
    EXPECT_EQ(service->find_row(nest.id), nullptr) << "a ripped nest leaves the list";
  } else {
    EXPECT_EQ(window->cancel_queue_rows({id}), 1);
    ASSERT_TRUE(wait([&] { return !service->hooks().pre_rip_guard_running(*service) && job_row_id().empty(); }))
        << log_text();
    turn();
    EXPECT_EQ(job_item(id), nullptr);
    EXPECT_TRUE(files_with_extension(stickers(), ".prt").empty());
    EXPECT_NE(log_text().find("[INFO] RIP cancelled: " + nest.title), std::string::npos) << log_text();
    EXPECT_NE(service->find_row(nest.id), nullptr) << "a cancelled nest stays to be ripped again";
  }
  EXPECT_EQ(layouts.load(), 1);
}

// The program's end while the nest is laid out cancels it, instead of waiting for its search.
TEST_F(NestSearchEnd, TheEndOfTheProgramCancelsTheNest) {
  ASSERT_FALSE(send_a_long_nest().id.empty());
  ASSERT_TRUE(wait([&] { return layouts.load() == 1; }));
  window.reset();
  service.reset();  // waits for the pre-RIP check, which the cancel ends
  EXPECT_TRUE(cancelled.load());
  EXPECT_TRUE(files_with_extension(stickers(), ".prt").empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, NestSearchRip, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "UseBestLayoutFound" : "CancelRipJob";
                         });

}  // namespace
