/*
 * The tests call free functions on a ProductQtRuntimeService and check the texts, row lists and
 * ids they give. A test fills the service's preparation_rows by hand, where a nest is followed by
 * its member rows and a member names its nest in parent_id, then runs one function and reads the
 * result from the return value or from the rows changed in place. Print sizes and resolutions come
 * from stub hooks that the fixture shares with the service, so a test can set them after the
 * service is built. Expected values lean on row positions, so the order of the rows matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/preparation_display.h"
#include "runtime/core/preparation_selection.h"
#include "runtime/core/product_qt_runtime_service.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;
using Strings = std::vector<std::string>;

// Metadata counts as loaded exactly when the test has put a size in the map, so leaving a row out
// of sizes is how a test plays a file still loading. A row without an entry gets 0 x 0 or 0 dpi,
// the values for "not known".
struct DisplayHooks : ProductQtRuntimeHooks {
  std::map<std::string, std::pair<double, double>> sizes;
  std::map<std::string, double> dpi;
  bool file_preview_meta_loaded(ProductQtRuntimeService&, const std::string& id) override {
    return sizes.count(id) != 0;
  }
  std::pair<double, double> print_size_in_for_row(ProductQtRuntimeService&,
                                                  const PreparationRow& row) override {
    const auto it = sizes.find(row.id);
    return it == sizes.end() ? std::pair<double, double>{0, 0} : it->second;
  }
  double effective_dpi_for_row(ProductQtRuntimeService&, const PreparationRow& row) override {
    const auto it = dpi.find(row.id);
    return it == dpi.end() ? 0.0 : it->second;
  }
};

// An empty parent makes a top-level row. Fields not set here keep their defaults, so a test states
// the ones it depends on.
PreparationRow row(std::string id, std::string kind, std::string parent = {}) {
  PreparationRow r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.parent_id = std::move(parent);
  return r;
}

class ServiceFixture : public ::testing::Test {
 protected:
  // The test keeps its own reference to the hooks it hands to the service, so entries added to the
  // maps later are seen by the service's calls.
  std::shared_ptr<DisplayHooks> hooks = std::make_shared<DisplayHooks>();
  std::unique_ptr<ProductQtRuntimeService> service;
  void SetUp() override {
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    service = std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{},
                                                        options);
    // The sheet width test measures against these 23 inches; its limits change with this value.
    service->job_settings.sheet_width_in = 23.0f;
  }
};

// The label rounds to a whole number but picks its form from the unrounded value: 299.6 reads "300
// dpi", while 300 reads "300+". A positive value never shows as zero here, so 0.4 reads "1 dpi".
// The band key moves 299.6 to 300 and 149.6 to 150, the limits they round to, but leaves 149.4 as
// it is. Zero, infinity and NaN give empty texts in both.
TEST(PreparationDisplay, ResolutionLabelsAndBands) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double dpi;
    const char* label;
    const char* band;
  } cases[] = {{299.6, "300 dpi", "dpi:300.000000"}, {300, "300+", "dpi:300.000000"},
               {0.4, "1 dpi", "dpi:0.400000"},        {0, "", ""},
               {inf, "", ""},                         {149.6, "150 dpi", "dpi:150.000000"},
               {149.4, "149 dpi", "dpi:149.400000"}, {std::nan(""), "", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(resolution_label_text(c.dpi), c.label) << c.dpi;
    EXPECT_EQ(dpi_band_key(c.dpi), c.band) << c.dpi;
  }
}

// A row is too wide only if neither side fits across the 23 inch sheet: 24 x 10 fits when turned,
// 24 x 24 does not. 23.005 still passes, so the comparison has a small tolerance. A size with a
// NaN side is not reported, even though its other side, 30, is over the width.
TEST_F(ServiceFixture, SheetWidthTestAllowsRotation) {
  const PreparationRow file = row("file:1", "file");
  EXPECT_FALSE(row_exceeds_sheet_width(*service, file, 24, 10));
  EXPECT_TRUE(row_exceeds_sheet_width(*service, file, 24, 24));
  EXPECT_FALSE(row_exceeds_sheet_width(*service, file, 23.005, 23.005));
  EXPECT_FALSE(row_exceeds_sheet_width(*service, file, std::nan(""), 30));
}

// A nest of a PDF's pages counts its pages, not files (it read "60 files" for 60 pages); a
// single-page PDF or a picture is a file.
TEST_F(ServiceFixture, ANestCountsItsPdfPagesAsPages) {
  // page_count is the length of the whole source document, not the number of pages this row stands
  // for: one row is one page of it.
  const auto member = [&](const std::string& id, const std::string& nest, std::int32_t pages) {
    PreparationRow r = row(id, "nest_file", nest);
    r.page_count = pages;
    return r;
  };
  // The nests sit at positions 0, 3 and 7. Two rows with a page_count of 60 count as 2 pages, not
  // 120. In nest:2 the counts 1 and 0 make two files and the count 3 makes one page, which gives
  // the mixed label.
  service->preparation_rows = {row("nest:1", "nest"), member("m:1", "nest:1", 60), member("m:2", "nest:1", 60),
                               row("nest:2", "nest"), member("m:3", "nest:2", 1), member("m:4", "nest:2", 0),
                               member("m:5", "nest:2", 3), row("nest:3", "nest"), member("m:6", "nest:3", 2)};
  update_nest_file_count_labels(*service);
  EXPECT_EQ(service->preparation_rows[0].copies_text, "2 pages");
  EXPECT_EQ(service->preparation_rows[3].copies_text, "2 files, 1 page");
  EXPECT_EQ(service->preparation_rows[7].copies_text, "1 page");
  // The sheet size goes after the count text, so the count passed in has to be that of the same
  // nest.
  set_nest_sheet_summary(*service, service->preparation_rows[0], nest_member_count(*service, "nest:1"),
                         "23.000 x 4.500 in");
  EXPECT_EQ(service->preparation_rows[0].copies_text, "2 pages | 23.000 x 4.500 in");
}

TEST_F(ServiceFixture, NestCountLabelsAndModes) {
  // With neither a mode on the nest nor a default, the subtitle falls back to "box".
  service->runtime_state.default_nest_mode = "";
  service->preparation_rows = {row("nest:1", "nest"), row("nestfile:1:file:2", "nest_file", "nest:1"),
                               row("nest:3", "nest")};
  // A stale quantity on a nest row is reset to 0 by the label update.
  service->preparation_rows[0].quantity = 5;
  service->preparation_rows[2].nest_mode = "vector";
  update_nest_file_count_labels(*service);
  const PreparationRow& one = service->preparation_rows[0];
  const PreparationRow& none = service->preparation_rows[2];
  EXPECT_EQ(one.copies_text, "1 file");
  EXPECT_EQ(one.subtitle, "box");
  EXPECT_EQ(one.quantity, 0);
  EXPECT_EQ(none.copies_text, "0 files");
  EXPECT_EQ(none.subtitle, "vector");
  // Without a mode of its own the nest follows the default, so a changed default shows at the next
  // update. The "vector" set on nest:3 above won over the default.
  service->preparation_rows[0].nest_mode.clear();
  service->runtime_state.default_nest_mode = "vector_grouped";
  update_nest_file_count_labels(*service);
  EXPECT_EQ(service->preparation_rows[0].subtitle, "vector_grouped");
}

// A nest card keeps its sheet size through list changes that leave the nest as it was laid out
// (another row added, its label refreshed); a change of what the nest is made of (a member's
// quantity or size, a member more, its mode) drops the size until the nest is laid out again.
TEST_F(ServiceFixture, NestCardsKeepTheirSheetSizeWhileTheNestIsUnchanged) {
  // The cases change the shared list, so it is built anew before each one. The labels are updated
  // before the sheet size is set, which gives the size a known state of the nest to belong to.
  const auto fresh = [&] {
    service->preparation_rows = {row("nest:1", "nest"), row("nestfile:1:file:2", "nest_file", "nest:1"),
                                 row("nestfile:1:file:3", "nest_file", "nest:1"), row("nest:5", "nest"),
                                 row("nestfile:5:file:6", "nest_file", "nest:5")};
    for (PreparationRow& r : service->preparation_rows) {
      // Members start with a quantity and a size that differ from the values the cases set, so
      // each edit is a real change.
      r.quantity = r.kind == "nest" ? 0 : 2;
      r.size_text = r.kind == "nest" ? "" : "2.000 x 1.000 in";
    }
    update_nest_file_count_labels(*service);
    set_nest_sheet_summary(*service, service->preparation_rows[0], NestMemberCount{2, 0}, "23.000 x 4.500 in");
  };
  const struct {
    const char* change;
    // The edits use fixed positions: 0 is nest:1, 1 and 2 are its members, 3 is nest:5 and 4 is
    // that nest's member, the one pop_back removes.
    std::function<void()> apply;
    std::string label;
  } cases[] = {
      {"a file added to the list", [&] { service->preparation_rows.push_back(row("file:9", "file")); },
       "2 files | 23.000 x 4.500 in"},
      {"another nest's member removed", [&] { service->preparation_rows.pop_back(); },
       "2 files | 23.000 x 4.500 in"},
      {"a member's quantity", [&] { service->preparation_rows[1].quantity = 3; }, "2 files"},
      {"a member's print size", [&] { service->preparation_rows[2].size_text = "3.000 x 1.000 in"; }, "2 files"},
      {"a member more",
       [&] {
         // Position 3 lies right behind the two members of nest:1 and before nest:5, so the new
         // row joins its nest's block.
         service->preparation_rows.insert(service->preparation_rows.begin() + 3,
                                          row("nestfile:1:file:7", "nest_file", "nest:1"));
       },
       "3 files"},
      {"the nest's mode", [&] { service->preparation_rows[0].nest_mode = "vector_grouped"; }, "2 files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    fresh();
    EXPECT_EQ(service->preparation_rows[0].copies_text, "2 files | 23.000 x 4.500 in");
    c.apply();
    update_nest_file_count_labels(*service);
    EXPECT_EQ(service->preparation_rows[0].copies_text, c.label);
    // Once dropped, the size stays away after the change is undone: that layout is gone.
    update_nest_file_count_labels(*service);
    // Updating again over the same rows must give the same label, whether the size was kept or
    // dropped.
    EXPECT_EQ(service->preparation_rows[0].copies_text, c.label);
  }
}

TEST_F(ServiceFixture, RefreshDisplayTextsFollowsTheUnits) {
  service->preparation_rows = {row("nest:1", "nest"), row("nestfile:1:file:2", "nest_file", "nest:1"),
                               row("nestfile:1:file:3", "nest_file", "nest:1"), row("file:4", "file")};
  // The two entries cover separate rows: one has a size and no resolution, the other a resolution
  // and no size. That shows the size text waits for loaded metadata while the dpi text does not.
  hooks->sizes["nestfile:1:file:2"] = {2.0, 1.0};
  hooks->dpi["file:4"] = 150.0;
  service->preparation_rows[3].size_text = "kept";
  RipOutputRecord record;
  ryn::qtui::PreviewSheet sheet;
  sheet.width_in = 10.0;
  sheet.height_in = 20.0;
  record.preview_sheets = {sheet};
  // The record and the queue row below share the id "ripout:5", which ties the row's detail text
  // to the record's sheets.
  service->rip_outputs.records["ripout:5"] = record;
  RuntimeQueueRowState output;
  output.id = "ripout:5";
  service->rip_outputs.rows = {output};
  service->preview_sheets = {sheet, sheet};
  service->preview_title = "Gang";
  // This names the nest the preview sheets belong to, so its label gets their total: two sheets of
  // 20 inches are 40 inches, or 1016.0 mm, at a width of 254.0 mm.
  service->preview_row_id = "nest:1";
  service->rip_settings.display_units = "mm";

  refresh_display_texts(*service);
  EXPECT_EQ(service->preparation_rows[1].size_text, "50.8 x 25.4 mm");
  EXPECT_EQ(service->preparation_rows[3].size_text, "kept");  // metadata not loaded
  EXPECT_EQ(service->preparation_rows[3].dpi_text, "150 dpi");
  EXPECT_EQ(service->rip_outputs.rows[0].detail, "254.0 x 508.0 mm");
  EXPECT_EQ(service->preview_sheets[1].title, "Gang #2  254.0 x 508.0 mm");
  EXPECT_EQ(service->preparation_rows[0].copies_text, "2 files | 2 sheets | 254.0 x 1016.0 mm");
}

TEST_F(ServiceFixture, SnapshotRowsAndEffectiveSelection) {
  PreparationRow collapsed = row("nest:2", "nest");
  PreparationRow open = row("nest:5", "nest");
  open.expanded = true;
  service->preparation_rows = {collapsed,
                               row("nestfile:2:file:3", "nest_file", "nest:2"),
                               row("nestfile:2:file:4", "nest_file", "nest:2"),
                               open,
                               row("nestfile:5:file:6", "nest_file", "nest:5"),
                               row("file:10", "file"),
                               row("file:11", "file")};
  // A locked row is left out of the shown rows and, below, out of the selection.
  service->rip_locked_row_ids = {"file:11"};
  Strings shown;
  for (const PreparationRow& r : snapshot_preparation_rows(*service)) shown.push_back(r.id);
  EXPECT_EQ(shown, (Strings{"nest:2", "nest:5", "nestfile:5:file:6", "file:10"}));

  // Both files of the collapsed nest turn into one nest:2. The locked file:11 and the id without a
  // row give nothing.
  service->runtime_state.selected_preparation_ids = {"nestfile:2:file:3", "nestfile:2:file:4",
                                                     "file:11", "file:10", "gone"};
  EXPECT_EQ(effective_preparation_selection(*service), (Strings{"file:10", "nest:2"}));

  // The open nest stands for itself. The result follows the byte order of the ids, so file:10
  // comes first although its row is further down the list.
  service->runtime_state.selected_preparation_ids = {"nest:5", "file:10"};
  EXPECT_EQ(effective_preparation_selection(*service), (Strings{"file:10", "nest:5"}));
}

// The steps add one source of selection at a time, from weakest to strongest: the selected ids, a
// nest among them, and then the nest file named on its own. With nothing selected the result is
// null, so a caller has to check it.
TEST_F(ServiceFixture, SelectedNestRowOrder) {
  service->preparation_rows = {row("nest:2", "nest"), row("nestfile:2:file:3", "nest_file", "nest:2"),
                               row("file:7", "file"), row("file:10", "file")};
  ProductGuiRuntimeState& state = service->runtime_state;
  EXPECT_EQ(selected_nest_row(*service), nullptr);
  state.selected_preparation_ids = {"file:7", "file:10"};
  EXPECT_EQ(selected_nest_row(*service)->id, "file:10");  // byte order
  // A selected nest goes before plain files, even though "file:10" sorts ahead of "nest:2".
  state.selected_preparation_ids.insert("nest:2");
  EXPECT_EQ(selected_nest_row(*service)->id, "nest:2");
  state.selected_nest_id = "nest:2";
  state.selected_nest_file_id = "nestfile:2:file:3";
  EXPECT_EQ(selected_nest_row(*service)->id, "nestfile:2:file:3");
  state.selected_nest_file_id = "file:7";  // not a nest file
  EXPECT_EQ(selected_nest_row(*service)->id, "nest:2");
}

TEST_F(ServiceFixture, RowsMatchingIds) {
  service->preparation_rows = {row("nest:2", "nest"), row("nestfile:2:file:3", "nest_file", "nest:2"),
                               row("nestfile:2:file:4", "nest_file", "nest:2"), row("file:7", "file")};
  // Two files of one nest give that nest once.
  EXPECT_EQ(preparation_rows_matching(*service, {"nestfile:2:file:4", "nestfile:2:file:3"}),
            Strings{"nest:2"});
  // Next to a top-level row that matches directly, the nest file does not bring in its nest.
  EXPECT_EQ(preparation_rows_matching(*service, {"nestfile:2:file:3", "file:7"}),
            Strings{"file:7"});
  EXPECT_TRUE(preparation_rows_matching(*service, {"file:99"}).empty());
}

// The key is stored with the nest in the workspace file: its form may not change, or every saved
// nest would be laid out again after an update.
TEST_F(ServiceFixture, NestLayoutKeyKeepsItsStoredForm) {
  PreparationRow nest = row("nest:2", "nest");
  nest.nest_mode = "box";
  PreparationRow a = row("nestfile:2:file:3", "nest_file", "nest:2");
  a.quantity = 2;
  a.size_text = "10.00 x 8.00 in";
  PreparationRow b = row("nestfile:2:file:4", "nest_file", "nest:2");
  b.quantity = 1;
  b.page_index = 3;
  b.size_text = "4.00 x 4.00 in";
  service->preparation_rows = {nest, a, b, row("file:7", "file")};
  // The whole key is compared as text, so a change in what goes into it, or in its order, shows up
  // here.
  EXPECT_EQ(nest_layout_key(*service, "nest:2"), "e4275c77fa6da78ff7346aa64c5e44d2");
  // A nest that is not in the list gives an empty key.
  EXPECT_EQ(nest_layout_key(*service, "nest:9"), "");
}

TEST(PreparationSelectionText, NestSheetSummaryAndFileName) {
  ryn::Sheet one;
  one.length_in = 100.0f;
  EXPECT_EQ(nest_sheet_summary_text({one}, 23.0, "in"), "23.000 x 100.000 in");
  ryn::Sheet a, b, c;
  a.length_in = 40.0f;
  b.length_in = 50.0f;
  c.length_in = 0.0f;
  // The lengths add up, 40 + 50 + 0 = 90, and the sheet of length 0 still counts as one of the 3.
  // The count appears for more than one sheet; no sheets or a width of 0 give an empty text.
  EXPECT_EQ(nest_sheet_summary_text({a, b, c}, 23.0, "in"), "23.000 x 90.000 in | 3 sheets");
  EXPECT_EQ(nest_sheet_summary_text({a, b, c}, 0.0, "in"), "");
  EXPECT_EQ(nest_sheet_summary_text({}, 23.0, "in"), "");
  EXPECT_EQ(file_name_utf8("/tmp/art/logo.png"), "logo.png");
  // A path that ends in a slash has no file name, and the directory's name is not used in its
  // place.
  EXPECT_EQ(file_name_utf8("/tmp/art/"), "");
}

}  // namespace
