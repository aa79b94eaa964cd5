// The snapshot keeps each file row's display texts (size, resolution, does-not-fit, the sheet-fit
// error) until what they are made from changes: every change of an input shows at the next
// snapshot, on the rows it concerns only, and the other rows' texts are taken as they were.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "preview_test_support.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/previews/preview_rows.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;

PreparationRow file_row(std::string id, std::string title, std::string kind = "file",
                        std::string parent = {}) {
  PreparationRow row;
  row.id = std::move(id);
  row.kind = std::move(kind);
  row.parent_id = std::move(parent);
  row.title = std::move(title);
  row.subtitle = row.thumbnail_path = "/in/" + row.title;
  row.quantity = 1;
  row.copies_text = "1 copy";
  row.size_text = "Loading...";
  return row;
}

using qelvo_test::loaded_meta;

// The row as the snapshot must show it, worked out from nothing by the functions the snapshot
// used before it kept texts.
PreparationRow expected_row(ProductQtRuntimeService& service, const std::string& id) {
  PreparationRow row = *service.find_row(id);
  refresh_row_size_texts(service, row);
  if (row.kind == "file" && row.source_error.empty()) row.source_error = row_sheet_fit_error(service, row);
  return row;
}

TEST(SnapshotRowTexts, EveryInputChangeShowsAndOtherRowsAreTakenAsTheyWere) {
  qelvo_test::PreviewService<> s;
  PreparationRow nest = file_row("nest:1", "Nest", "nest");
  nest.expanded = true;
  s->preparation_rows = {file_row("file:1", "wide.png"), file_row("file:2", "small.png"),
                         file_row("file:3", "later.png"), nest,
                         file_row("nestfile:1:file:4", "member.png", "nest_file", "nest:1")};
  s->file_preview_meta["file:1"] = loaded_meta(600, 400, 300.0f);
  s->file_preview_meta["file:2"] = loaded_meta(300, 300, 150.0f);
  s->file_preview_meta["nestfile:1:file:4"] = loaded_meta(300, 200, 300.0f);
  // file:3's metadata is not read yet: it keeps "Loading...".

  struct Step {
    const char* what;
    std::function<void()> change;
    std::size_t worked_out;  // rows whose texts the snapshot must work out again
  };
  const std::vector<Step> steps = {
      {"first snapshot", [] {}, 4},
      {"nothing changed", [] {}, 0},
      {"quantity of one row",
       [&] {
         PreparationRow& row = *s->find_row("file:2");
         row.quantity = 3;
         refresh_row_copies_text(row);
       },
       0},
      {"size of one row", [&] { s->size_overrides["file:1"] = {10.0, 5.0}; }, 1},
      {"metadata of a row arrives", [&] { s->file_preview_meta["file:3"] = loaded_meta(900, 300, 300.0f); }, 1},
      {"resolution of one row at its size", [&] { s->file_preview_meta["file:2"] = loaded_meta(600, 600, 300.0f); }, 1},
      {"display units", [&] { s->rip_settings.display_units = "mm"; }, 4},
      {"sheet width of one row",
       [&] {
         ryn::JobSettingsOverride narrow;
         narrow.sheet_width_in = 1.5f;
         s->job_settings_overrides["file:2"] = narrow;
       },
       1},
      {"title of the row that does not fit", [&] { s->find_row("file:2")->title = "renamed.png"; }, 0},
      {"sheet width of a nest",
       [&] {
         ryn::JobSettingsOverride narrow;
         narrow.sheet_width_in = 0.5f;
         s->job_settings_overrides["nest:1"] = narrow;
       },
       1},
      {"display units back", [&] { s->rip_settings.display_units = "in"; }, 4},
      {"size taken back", [&] { s->size_overrides.erase("file:1"); }, 1},
  };
  std::vector<PreparationRow> last;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const ryn::qtui::MainWindowSnapshot snapshot = s->build_main_window_snapshot();
    EXPECT_EQ(snapshot_rows_worked_out(*s), step.worked_out);
    ASSERT_EQ(snapshot.preparation_rows.size(), s->preparation_rows.size());
    for (const PreparationRow& shown : snapshot.preparation_rows) {
      SCOPED_TRACE(shown.id);
      if (shown.kind == "nest") continue;
      const PreparationRow want = expected_row(*s, shown.id);
      EXPECT_EQ(shown.size_text, want.size_text);
      EXPECT_EQ(shown.dpi_text, want.dpi_text);
      EXPECT_EQ(shown.dpi_band_key, want.dpi_band_key);
      EXPECT_EQ(shown.does_not_fit_width, want.does_not_fit_width);
      EXPECT_EQ(shown.source_error, want.source_error);
      EXPECT_EQ(shown.copies_text, want.copies_text);
      EXPECT_EQ(shown.title, want.title);
    }
    last = snapshot.preparation_rows;
  }
  // Where the steps left the rows, in plain text.
  ASSERT_EQ(last.size(), 5u);
  EXPECT_EQ(last[0].size_text, "2.000 x 1.333 in");
  EXPECT_EQ(last[1].copies_text, "3 copies");
  EXPECT_EQ(last[1].size_text, "2.000 x 2.000 in");
  EXPECT_EQ(last[1].dpi_text, "300+");
  EXPECT_TRUE(last[1].does_not_fit_width);
  EXPECT_EQ(last[1].source_error, "renamed.png: 2.000 x 2.000 in does not fit the sheet at its size.");
  EXPECT_EQ(last[2].size_text, "3.000 x 1.000 in");
  EXPECT_TRUE(last[4].does_not_fit_width);
  EXPECT_TRUE(last[4].source_error.empty());  // a nest's file: its nest says why
}

// A row taken out of the list is forgotten; one put in under its id is worked out afresh.
TEST(SnapshotRowTexts, RowsTakenOutAreForgotten) {
  qelvo_test::PreviewService<> s;
  s->preparation_rows = {file_row("file:1", "a.png"), file_row("file:2", "b.png")};
  s->file_preview_meta["file:1"] = loaded_meta(300, 300, 300.0f);
  s->file_preview_meta["file:2"] = loaded_meta(600, 300, 300.0f);
  (void)s->build_main_window_snapshot();
  s->preparation_rows.pop_back();
  (void)s->build_main_window_snapshot();
  EXPECT_EQ(snapshot_rows_worked_out(*s), 0u);
  s->preparation_rows.push_back(file_row("file:2", "b.png"));
  const ryn::qtui::MainWindowSnapshot snapshot = s->build_main_window_snapshot();
  EXPECT_EQ(snapshot_rows_worked_out(*s), 1u);
  ASSERT_EQ(snapshot.preparation_rows.size(), 2u);
  EXPECT_EQ(snapshot.preparation_rows[1].size_text, "2.000 x 1.000 in");
}

}  // namespace
