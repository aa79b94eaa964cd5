/*
 * Checks the fixed sample record that demo_main_window_snapshot() builds: its rows, its single
 * painted sheet and its log text. The in-process tests build fresh snapshots and compare them with
 * literals or with each other, so a change to the sample content has to be repeated here. The last
 * test runs its check in a child process, because the language folder must be set before that
 * process reads its language file.
 */
#include "ui/probes/demo_snapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/ui_text.h"
#include "support/temp_dir.h"

namespace {

using ryn::qtui::demo_main_window_snapshot;
using ryn::qtui::MainWindowSnapshot;

// The part of the log that no language file replaces in these tests: 37 characters for the first
// line and 58 for the second, line ends counted, which gives the 95 checked below.
const char* const kLogStart =
    "QELVO Qt main shell preview started.\nBottom log height is controlled by the vertical splitter.\n";

std::uint32_t pixel(const MainWindowSnapshot& s, int x, int y) {
  // Pixels are stored row by row, 920 to a row, so (919, 279) is entry 279 * 920 + 919 = 257599,
  // the last of 920 * 280. The at() calls turn a wrong size into an exception instead of a stray
  // read.
  return s.preview_sheets.sheets().at(0).raster_pixels.at(static_cast<std::size_t>(y) * 920 + x);
}

TEST(DemoSnapshot, RowsQueueAndSheetAreTheSampleContent) {
  const MainWindowSnapshot s = demo_main_window_snapshot();
  // An ASSERT and not an EXPECT, since the lines below index rows 0 to 3 directly; the later size
  // checks guard their indexing in the same way.
  ASSERT_EQ(s.preparation_rows.size(), 4u);
  const std::vector<std::string> ids = {"nests", "nestfile:nests:nested-file", "files", "handoff"};
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(s.preparation_rows[i].id, ids[i]);
  EXPECT_EQ(s.preparation_rows[1].parent_id, s.preparation_rows[0].id);
  EXPECT_EQ(s.preparation_rows[1].kind, "nest_file");
  EXPECT_TRUE(s.preparation_rows[0].does_not_fit_width);
  EXPECT_TRUE(s.preparation_rows[2].crop_active);
  EXPECT_TRUE(s.preparation_rows[3].has_alpha && s.preparation_rows[3].warning);
  EXPECT_EQ(s.preparation_rows[3].dpi_band_key, "yellow");
  EXPECT_EQ(s.preparation_rows[0].copies_text, "12 files / 2 sheets");
  EXPECT_EQ(s.selected_preparation_ids, std::vector<std::string>{"nests"});
  ASSERT_EQ(s.queue_rows.size(), 1u);
  EXPECT_EQ(s.queue_rows[0].id, "preview");
  EXPECT_EQ(s.queue_rows[0].state, ryn::qtui::QueueItemState::waiting);
  EXPECT_TRUE(s.rip_output_rows.empty());
  EXPECT_TRUE(s.direct_print_rows.empty());
  ASSERT_EQ(s.preview_sheets.size(), 1u);
  const auto& sheet = s.preview_sheets[0];
  ASSERT_EQ(sheet.items.size(), 1u);
  EXPECT_EQ(sheet.items[0].image_path, ":/qelvo/QV-small.png");
  EXPECT_EQ(sheet.raster_pixels.size(), 920u * 280u);
  // The raster image holds its own copy, readable without the sheet's list.
  EXPECT_FALSE(sheet.raster_image.shared_pixels);
  EXPECT_TRUE(sheet.raster_image.is_valid());
  EXPECT_EQ(sheet.raster_image.pixel_words(), sheet.raster_pixels);
  EXPECT_EQ(s.preview_title, "");
}

TEST(DemoSnapshot, RasterPixelsFollowTheCheckerboardAndTheFourRectangles) {
  const MainWindowSnapshot s = demo_main_window_snapshot();
  struct Case {
    int x, y;
    std::uint32_t expected;
  };
  // The background cases fit squares of 14 pixels: x / 14 + y / 14 is even for 0xFFD6DEE6 and odd
  // for 0xFFEDF2F6, as (69, 44) gives 4 + 3 = 7. Others sit on rectangle edges: x = 69 and 280 are
  // background while 70 and 279 are painted, and x = 820 is just past the bar that ends at 819.
  const Case cases[] = {
      {0, 0, 0xFFD6DEE6u},   {919, 279, 0xFFD6DEE6u}, {14, 14, 0xFFD6DEE6u}, {14, 0, 0xFFEDF2F6u},
      {69, 44, 0xFFEDF2F6u}, {280, 44, 0xFFEDF2F6u},  {820, 217, 0xFFEDF2F6u}, {500, 205, 0xFFEDF2F6u},
      {70, 44, 0xFF0A7FD7u}, {279, 193, 0xFF0A7FD7u}, {70, 210, 0xFF6EB7FFu}, {819, 217, 0xFF6EB7FFu},
      {330, 52, 0xFFD64238u}, {819, 199, 0xFF1F3448u},
  };
  for (const Case& c : cases) EXPECT_EQ(pixel(s, c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(DemoSnapshot, TwoCallsGiveEqualRecords) {
  const MainWindowSnapshot a = demo_main_window_snapshot();
  const MainWindowSnapshot b = demo_main_window_snapshot();
  ASSERT_EQ(a.preparation_rows.size(), b.preparation_rows.size());
  for (std::size_t i = 0; i < a.preparation_rows.size(); ++i) {
    const auto& x = a.preparation_rows[i];
    const auto& y = b.preparation_rows[i];
    EXPECT_EQ(std::tie(x.id, x.parent_id, x.kind, x.title, x.subtitle, x.copies_text, x.size_text, x.dpi_text,
                       x.dpi_band_key, x.quantity),
              std::tie(y.id, y.parent_id, y.kind, y.title, y.subtitle, y.copies_text, y.size_text, y.dpi_text,
                       y.dpi_band_key, y.quantity));
  }
  EXPECT_EQ(a.preview_sheets[0].raster_pixels, b.preview_sheets[0].raster_pixels);
  EXPECT_EQ(a.log_text, b.log_text);
  EXPECT_EQ(a.queue_rows[0].detail, b.queue_rows[0].detail);
}

TEST(DemoSnapshot, LogIsTheStartTextAndTheReservedPaneLine) {
  const std::string log = demo_main_window_snapshot().log_text;
  EXPECT_EQ(std::string(kLogStart).size(), 95u);
  EXPECT_EQ(log, std::string(kLogStart) + "The right pane is reserved for RIP output progress.");
}

// The language catalogue reads a file once per process, so the replacement runs in a fresh one.
TEST(DemoSnapshotDeathTest, LanguageFileReplacesOnlyTheLastLogLine) {
  // In this style the child process runs the test again from its start up to the EXPECT_EXIT, so
  // it makes a folder and a language file of its own. It leaves through _exit, which skips
  // destructors, hence the explicit remove_all.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qelvo_test::TempDir folder{"demo_lang"};
  const std::string key = ryn::ui_text_key(430);
  ASSERT_FALSE(key.empty());
  std::ofstream(folder.file("en.json")) << "{\"" << key << "\": \"Outputs appear on the right.\"}";
  EXPECT_EXIT(
      {
        ::setenv("RYN_UI_LANG_DIR", folder.path().c_str(), 1);
        const bool replaced =
            demo_main_window_snapshot().log_text == std::string(kLogStart) + "Outputs appear on the right.";
        std::filesystem::remove_all(folder.path());
        ::_exit(replaced ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
