/*
 * Tests how the layout preview of a nest is scheduled, run and shown. A rebuild request is stored
 * with a due time and a generation number; the poll function starts the layout once that time is
 * reached, and a later poll puts the outcome into the preview sheets and the nest's row. Most
 * tests swap the layout for one that can be held at a gate and the clock for one moved by hand, so
 * they decide when a task starts and ends. The parameterised test at the end leaves the layout
 * function alone and runs it on image files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "preview_test_support.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_steps.h"
#include "support/require_tool.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;
using ryn::qtui::PreviewSheet;
using ryn::qtui::PreviewSheetItem;

// The numbers agree with each other: 300 x 150 pixels at 300 dpi print as 1.0 x 0.5 inches. With
// loaded set, a file does not hold its nest back.
RuntimeFilePreviewMeta loaded_meta(const std::string& path) {
  RuntimeFilePreviewMeta meta;
  meta.source_path = path;
  meta.pixel_width = 300;
  meta.pixel_height = 150;
  meta.dpi_x = meta.dpi_y = 300.0f;
  meta.print_width_in = 1.0f;
  meta.print_height_in = 0.5f;
  meta.loaded = true;
  return meta;
}

// Layouts that wait for the test, remember their jobs and answer one sheet per job.
struct HeldLayouts {
  std::mutex mutex;
  std::vector<NestLayoutJob> jobs;
  // One promise opens the gate for all jobs, since each waits on the same shared future. It can be
  // fulfilled once; a second set_value would throw.
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = release->get_future().share();
  // True means that jobs wait and the gate is still closed. Whoever opens the gate clears this
  // first, because the destructors read it to decide whether they still have to.
  bool hold = false;

  NestLayoutFunction function() {
    // The returned function keeps a pointer to this object, so the object must outlive every job
    // that runs through it.
    return [this](const NestLayoutJob& job) {
      {
        // The lock covers the push alone and is released before the wait; otherwise calls() would
        // block for as long as a job is held.
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(job);
      }
      if (hold) gate.wait();
      NestLayoutOutcome outcome;
      outcome.ok = true;
      // Cancellation is asked for after the wait, so a job cancelled while held reports it. The
      // outcome still has ok set and carries a sheet, which lets a test see whether a stale result
      // is dropped.
      outcome.report.cancelled = job.layout.cancel && job.layout.cancel();
      PreviewSheet sheet;
      // The ids are built from the row id, so a test can tell whose layout is shown: "nest:1"
      // gives the sheet "nest:1#sheet0" and the item "nest:1#1".
      sheet.id = job.row_id + "#sheet0";
      sheet.title = job.label + " #1";
      PreviewSheetItem item;
      item.id = job.row_id + "#1";
      sheet.items.push_back(item);
      outcome.preview_sheets.push_back(sheet);
      return outcome;
    };
  }
  std::size_t calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return jobs.size();
  }
  ~HeldLayouts() {
    if (hold) release->set_value();
  }
};

struct NestingTest : ::testing::Test {
  HeldLayouts layouts;  // outlives the service
  qelvo_test::PreviewService<> s;

  // The rebuild hook is tied to rebuild_preview, so a rebuild that the service asks for itself
  // takes the same path as one made by a test.
  NestingTest() {
    s.hooks->rebuild = [](ProductQtRuntimeService& service) { rebuild_preview(service); };
    state().steady_now_ns = s.clock.function();
    state().nest_layout = layouts.function();
  }
  // This body runs before the members are destroyed, and the service goes before the layouts.
  // Leaving the gate to the destructor of HeldLayouts would be too late for a service that waits
  // for its task. Clearing hold first keeps that destructor from fulfilling the promise again.
  ~NestingTest() override {
    if (layouts.hold) {
      layouts.hold = false;
      layouts.release->set_value();
    }
  }
  RuntimePreviewState& state() { return preview_state(*s); }
  // Adds the nest row and then its files, complete with thumbnail and metadata, so nothing has to
  // be loaded. For number 1 the second file is "nestfile:1:file:2" with parent "nest:1" and path
  // "/in/2.png".
  void add_nest(int number, int files, const std::string& mode = "box") {
    PreparationRow nest;
    nest.id = "nest:" + std::to_string(number);
    nest.kind = "nest";
    nest.title = "Nest " + std::to_string(number);
    nest.nest_mode = mode;
    s->preparation_rows.push_back(nest);
    for (int i = 1; i <= files; ++i) {
      PreparationRow row;
      row.id = "nestfile:" + std::to_string(number) + ":file:" + std::to_string(i);
      row.kind = "nest_file";
      row.parent_id = nest.id;
      row.title = "f" + std::to_string(i);
      row.subtitle = "/in/" + std::to_string(i) + ".png";
      row.quantity = 1;
      row.thumbnail =
          make_preview_image(4, 2, std::make_shared<std::vector<std::uint32_t>>(8, 0xFF000000u));
      row.thumbnail_width_px = 4;
      row.thumbnail_height_px = 2;
      s->preparation_rows.push_back(row);
      s->file_preview_meta[row.id] = loaded_meta(row.subtitle);
    }
  }
  void select_nest(const std::string& id) { s->runtime_state.selected_nest_id = id; }
  // Polls before it checks, so the condition sees what that poll applied. The sleep is real time,
  // at least 30 seconds in all before giving up, while the service clock stays where the test left
  // it.
  bool poll_until(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
      poll_nesting_preview_task(*s);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(NestingTest, SchedulesWithinOnePollStartOneTask) {
  add_nest(1, 3);
  select_nest("nest:1");
  const PreparationRow nest = *s->find_row("nest:1");
  for (int i = 0; i < 3; ++i) schedule_nesting_preview(*s, nest, 1, 8);
  // Read after the third request. The later comparison shows that starting and finishing the task
  // takes no further number, so the result still counts as current.
  const std::uint64_t last = state().nesting_preview_generation;
  poll_nesting_preview_task(*s);  // not due for 1 ms
  EXPECT_EQ(layouts.calls(), 0u);
  s.clock.advance_ms(1);
  ASSERT_TRUE(poll_until([&] { return !s->preview_sheets.empty(); }));
  EXPECT_EQ(layouts.calls(), 1u);
  EXPECT_EQ(state().nesting_preview_generation, last);
  EXPECT_EQ(s->preview_sheets[0].id, "nest:1#sheet0");
  // The anchor of the sheet is the id of its first item.
  EXPECT_EQ(s->preview_sheets[0].source_anchor_key, "nest:1#1");
  EXPECT_EQ(s->preview_title, "Nest 1 #1");
  EXPECT_FALSE(s->nesting_preview_pending);
  EXPECT_EQ(s->find_row("nest:1")->copies_text, "3 files");
  EXPECT_EQ(layouts.jobs[0].layout.sources.size(), 3u);
  // The layout gets the part of the row id after "nest:".
  EXPECT_EQ(layouts.jobs[0].layout.nest_id, "1");
  EXPECT_EQ(layouts.jobs[0].layout.max_preview_sheets, 8u);
}

TEST_F(NestingTest, AnotherNestCancelsTheRunningTask) {
  add_nest(1, 2);
  add_nest(2, 2);
  // Must be set before the poll that starts the task, as the layout looks at it once on its way
  // in.
  layouts.hold = true;
  select_nest("nest:1");
  rebuild_preview(*s);
  s.clock.advance_ms(1);
  poll_nesting_preview_task(*s);
  ASSERT_TRUE(state().nesting_preview.running());

  select_nest("nest:2");
  rebuild_preview(*s);
  ASSERT_TRUE(state().nesting_rebuild.has_value());
  EXPECT_EQ(state().nesting_rebuild->due_at, state().nesting_rebuild->enqueued_at);  // delay 0
  for (int i = 0; i < 3; ++i) poll_nesting_preview_task(*s);  // every poll returns while it runs
  // The worker may not have reached the layout yet, so the test waits for the job to be recorded
  // before it reads the list. A count of 1 also shows that the polls above started no second task.
  ASSERT_TRUE(poll_until([&] { return layouts.calls() == 1; }));
  EXPECT_TRUE(layouts.jobs[0].layout.cancel());  // the running layout sees the cancel

  layouts.hold = false;
  layouts.release->set_value();
  ASSERT_TRUE(poll_until([&] { return !s->preview_sheets.empty(); }));
  EXPECT_EQ(layouts.calls(), 2u);
  EXPECT_EQ(s->preview_sheets[0].id, "nest:2#sheet0");
  EXPECT_EQ(s->find_row("nest:1")->copies_text, "");  // its completion was dropped
}

TEST_F(NestingTest, DeletedNestIsDroppedAtItsDueTime) {
  add_nest(1, 2);
  select_nest("nest:1");
  rebuild_preview(*s);
  ASSERT_TRUE(s->nesting_preview_pending);
  // The request outlives its row. The poll at the due time looks the row up, finds nothing, and
  // drops the request together with the loading state, without a log line.
  s->preparation_rows.clear();
  s.clock.advance_ms(1);
  poll_nesting_preview_task(*s);
  EXPECT_FALSE(state().nesting_rebuild.has_value());
  EXPECT_FALSE(s->nesting_preview_pending);
  EXPECT_TRUE(s->runtime_state.log_lines().empty());

  // When a newer preview was asked for meanwhile, the loading state stays.
  add_nest(1, 2);
  schedule_nesting_preview(*s, *s->find_row("nest:1"), 1, 8);
  // Raising the number by hand plays the newer request. The stored one now carries an older
  // number, so dropping it must not clear a loading state that belongs to its successor.
  ++state().nesting_preview_generation;
  s->preparation_rows.clear();
  s.clock.advance_ms(1);
  poll_nesting_preview_task(*s);
  EXPECT_FALSE(state().nesting_rebuild.has_value());
  EXPECT_TRUE(s->nesting_preview_pending);
  EXPECT_EQ(layouts.calls(), 0u);
  // Taking a request when none is stored is an error of the caller and throws.
  EXPECT_THROW(take_nesting_preview_rebuild_session(*s), std::logic_error);
}

TEST_F(NestingTest, LargeNestsWriteTheirLines) {
  // The two nests sit on either side of the size from which the log lines are written: 25 files
  // get them, 24 do not.
  add_nest(1, 25);
  add_nest(2, 24);
  // One file of nest 1 still waits for its metadata.
  FilePreviewRequest waiting{"nestfile:1:file:7", "/in/7.png", 0, false, 0, false, std::nullopt};
  // The queued request makes file 7 count as pending even though add_nest already gave it
  // metadata.
  state().file_previews.push(waiting);
  select_nest("nest:1");
  rebuild_preview(*s);
  EXPECT_EQ(s.hooks->lines_with("event=nesting_preview_deferred"),
            std::vector<std::string>{"event=nesting_preview_deferred child_count=25 "
                                     "pending_children=1 worker_busy=0 row=nest:1"});
  EXPECT_TRUE(s->nesting_preview_pending);
  EXPECT_TRUE(s.hooks->lines_with("event=nesting_preview_scheduled").empty());

  // Its metadata arrives: the file-preview poll schedules the nest.
  state().file_previews.take_pending();
  // The promise is fulfilled before the task is queued, so the file-preview poll finds the result
  // ready and no thread is needed.
  std::promise<RuntimeFilePreviewCompletion> finished;
  RuntimeFilePreviewCompletion completion;
  completion.meta = loaded_meta("/in/7.png");
  finished.set_value(completion);
  RunningFilePreviewTask task;
  // The task carries the row and path of the waiting request, so its completion belongs to file 7.
  task.row_id = waiting.row_id;
  task.source_path = waiting.source_path;
  task.future = finished.get_future();
  state().file_previews.running[waiting.row_id] = std::move(task);
  state().file_preview_task = [](const std::string&, std::uint32_t, bool,
                                 const ryn::ImageProcessingSettings&) {
    return RuntimeFilePreviewCompletion{};  // the thumbnails it asks for fail at once
  };
  s->hooks().apply_file_preview_completions(*s);
  EXPECT_EQ(s.hooks->lines_with("event=nesting_preview_scheduled"),
            std::vector<std::string>{"event=nesting_preview_scheduled delay_ms=1 child_count=25 "
                                     "max_sheets=8 worker_busy=0 row=nest:1"});
  // The clock moves 3 ms for a delay of 1 ms, hence wait_ms=3. It then stands still while the
  // layout runs, which gives worker_ms=0 and total_ms=3.
  s.clock.advance_ms(3);
  ASSERT_TRUE(poll_until([&] { return !s->preview_sheets.empty(); }));
  EXPECT_EQ(s.hooks->lines_with("event=nesting_preview_task_start"),
            std::vector<std::string>{"event=nesting_preview_task_start wait_ms=3 sources=25 "
                                     "max_preview_sheets=8 vector=0 row=nest:1"});
  EXPECT_EQ(s.hooks->lines_with("event=nesting_preview_task_done"),
            std::vector<std::string>{"event=nesting_preview_task_done worker_ms=0 total_ms=3 "
                                     "requested_sources=25 requested_max_preview_sheets=8 "
                                     "result_sheets=1 ok=1 current=1 cancelled=0 row=nest:1"});

  // 24 sources: no start line.
  select_nest("nest:2");
  rebuild_preview(*s);
  s.clock.advance_ms(1);
  // The id has to be checked as well, because the sheets of nest 1 may still be shown when the
  // polling begins.
  ASSERT_TRUE(poll_until(
      [&] { return !s->preview_sheets.empty() && s->preview_sheets[0].id == "nest:2#sheet0"; }));
  EXPECT_EQ(s.hooks->lines_with("event=nesting_preview_task_start").size(), 1u);
  EXPECT_EQ(s.hooks->lines_with("event=nesting_preview_scheduled").size(), 1u);
}

TEST_F(NestingTest, TaskThatCannotStart) {
  add_nest(1, 2);
  select_nest("nest:1");
  // Makes the start of the task fail. The loading state must end with it, or the view would go on
  // waiting for a result that cannot come.
  state().nesting_task_unavailable = true;
  rebuild_preview(*s);
  s.clock.advance_ms(1);
  poll_nesting_preview_task(*s);
  EXPECT_EQ(s->runtime_state.status_text(), "Nesting preview task could not start.");
  EXPECT_EQ(s->runtime_state.log_lines().back(), "[ERROR] Nesting preview task could not start.");
  EXPECT_FALSE(s->nesting_preview_pending);
}

// Real artwork from Debian's openclipart-png laid out by the box and vector nests.
class ArtworkNests : public ::testing::TestWithParam<const char*> {};

TEST_P(ArtworkNests, SheetsReachTheView) {
  const std::vector<std::string> art = {
      "/usr/share/openclipart/png/shapes/jigsaw/jigsaw_blue_12.png",
      "/usr/share/openclipart/png/shapes/jigsaw/jigsaw_red_12.png",
      "/usr/share/openclipart/png/shapes/jigsaw/jigsaw_green_12.png"};
  for (const std::string& path : art) {
    QELVO_REQUIRE_SETUP(std::filesystem::exists(path), path << " (Debian package openclipart-png)");
  }
  qelvo_test::PreviewService<> s(8);
  // No layout function is set in this test, unlike in NestingTest. The hook lets the service ask
  // for the nest again when metadata comes in.
  s.hooks->rebuild = [](ProductQtRuntimeService& service) { rebuild_preview(service); };
  PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  nest.title = "Puzzle";
  nest.nest_mode = GetParam();
  s->preparation_rows.push_back(nest);
  for (std::size_t i = 0; i < art.size(); ++i) {
    PreparationRow row;
    row.id = "nestfile:1:file:" + std::to_string(i + 1);
    row.kind = "nest_file";
    row.parent_id = "nest:1";
    row.title = std::filesystem::path(art[i]).filename().string();
    row.subtitle = row.thumbnail_path = art[i];
    row.quantity = 2;
    s->preparation_rows.push_back(row);
    // Metadata is requested here and not filled in by hand, so the nest can be asked for while
    // some of its files still wait.
    ensure_row_metadata_requested(*s, row);
  }
  // The third file is printed far wider than the sheet: left unplaced, with a reason.
  s->size_overrides["nestfile:1:file:3"] = {200.0, 200.0};
  s->runtime_state.selected_nest_id = "nest:1";
  rebuild_preview(*s);
  ASSERT_TRUE(s.poll_until([&] {
    poll_nesting_preview_task(*s);
    // Both conditions are needed: sheets may be there while a newer layout is still pending, and
    // the checks below want the settled result.
    return !s->preview_sheets.empty() && !s->nesting_preview_pending;
  })) << s->preview_title;
  const PreparationRow& shown = *s->find_row("nest:1");
  // Searching backwards from position 0 tests for a prefix. The text after the bar depends on the
  // layout and is left open.
  EXPECT_EQ(shown.copies_text.rfind("3 files | ", 0), 0u) << shown.copies_text;
  EXPECT_GE(shown.unplaced_count, 1);
  const PreparationRow& big = *s->find_row("nestfile:1:file:3");
  // Both copies of the file are counted, since its quantity is 2.
  EXPECT_EQ(big.unplaced_count, 2);
  EXPECT_FALSE(big.unplaced_text.empty());
  EXPECT_EQ(s->find_row("nestfile:1:file:1")->unplaced_count, 0);
  // Three files with two copies each make 6 items; the 2 unplaced copies of the third leave 4 on
  // the sheets.
  std::size_t items = 0;
  for (const PreviewSheet& sheet : s->preview_sheets) items += sheet.items.size();
  EXPECT_EQ(items, 4u);  // two copies of each placed file
}

// Both modes must meet the same expectations, so the test checks what they share and not where the
// items lie.
INSTANTIATE_TEST_SUITE_P(Modes, ArtworkNests, ::testing::Values("box", "vector"));

}  // namespace
