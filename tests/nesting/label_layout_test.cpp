/*
 * Checks the text, size and position of the name labels for nested items and whole sheets. The
 * layout tests run in two steps: apply_sheet_annotation_layout moves the items and lengthens the
 * sheet to make room, then layout_file_name_labels reads the moved positions and returns the label
 * boxes. Both calls need the same settings and sheet width, or the boxes would not match the room
 * reserved. Each test starts from plain() and switches on what it needs, or calls the small text
 * and number helpers directly.
 */
#include "nesting/label_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nesting/nesting_test_items.h"

namespace ryn {
namespace {

using nesting_test::placed;

// Settings with every label off and round numbers, so expected figures stay readable.
SheetAnnotationSettings plain() {
  // With these numbers an item label takes 0.27 + 0.1 = 0.37 in on its side of the item, and a
  // sheet label band takes 0.54 + 0.5 = 1.04 in. The expected shifts below build on these two
  // sums.
  SheetAnnotationSettings s;
  s.item_labels_enabled = false;
  s.sheet_label_enabled = false;
  s.item_label_offset_in = 0.1f;
  s.item_label_font_height_in = 0.2f;  // box 0.27
  s.label_edge_margin_in = 0;
  s.sheet_label_offset_in = 0.5f;
  s.sheet_label_font_height_in = 0.4f;  // box 0.54
  s.sheet_label_logo_enabled = false;
  s.sheet_label_counter_enabled = false;
  // The set top byte makes the stored value negative; the label colour must come out as 0x0E1218,
  // without that byte.
  s.label_color_rgb = static_cast<std::int32_t>(0xFF0E1218u);
  return s;
}

// Only the last extension goes, so a.b.c gives a.b, and a dot that starts the name does not begin
// an extension. Slash, backslash and a drive colon each end the folder part; a path that ends in a
// separator leaves an empty text. Bytes that are not valid UTF-8 pass through unchanged.
TEST(FileNameLabelText, StemRules) {
  struct Case {
    const char* path;
    const char* text;
  };
  for (const Case& c :
       {Case{"D:/art/logo.final.png", "logo.final"}, Case{".hidden", ".hidden"}, Case{"a/b/", ""},
        Case{"", ""}, Case{"C:\\x\\shirt.tif", "shirt"}, Case{"C:front.png", "front"},
        Case{"plain", "plain"}, Case{"\\\\server\\share\\a.b.c", "a.b"},
        Case{"dir/\xFF\xFEname.png", "\xFF\xFEname"}}) {
    EXPECT_EQ(file_name_label_text(c.path), c.text) << c.path;
  }
}

// The display name wins over the image path, and the path over the id. Whichever is chosen loses
// its extension, even an id: "row.9" becomes "row".
TEST(SheetItemLabelText, FirstNonEmptyChoice) {
  SheetItem item = placed("id_7", 0, 0, 1, 1);
  item.image_path = "/x/photo.jpg";
  EXPECT_EQ(sheet_item_label_text(item), "photo");
  item.display_name = "Front print.png";
  EXPECT_EQ(sheet_item_label_text(item), "Front print");
  SheetItem bare = placed("row.9", 0, 0, 1, 1);
  EXPECT_EQ(sheet_item_label_text(bare), "row");
}

// The smaller of the two scales decides: 200 x 100 into 5 x 1 gives min(5/200, 1/100) = 0.01, so 2
// x 1. A zero or negative side gives 0 x 0 instead of a division by zero or a mirrored size.
TEST(FitAspectIntoBox, Table) {
  EXPECT_EQ(fit_aspect_into_box(200, 100, 5, 1), std::make_pair(2.0f, 1.0f));
  EXPECT_EQ(fit_aspect_into_box(100, 200, 5, 1), std::make_pair(0.5f, 1.0f));
  EXPECT_EQ(fit_aspect_into_box(0, 100, 5, 1), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(fit_aspect_into_box(100, 100, -5, 1), std::make_pair(0.0f, 0.0f));
}

// Values that are not finite fall back to a default, 0.25 for text and 0.35 for the logo, while a
// finite value that is too large is cut to the limit: 50 becomes 10.
TEST(LabelNumbers, ClampsAndMargins) {
  EXPECT_FLOAT_EQ(clamp_label_text_height(std::numeric_limits<float>::quiet_NaN()), 0.25f);
  EXPECT_FLOAT_EQ(clamp_label_text_height(50), 10);
  EXPECT_FLOAT_EQ(clamp_label_logo_height(std::numeric_limits<float>::infinity()), 0.35f);
  SheetAnnotationSettings s = plain();
  s.label_edge_margin_in = 10;
  EXPECT_FLOAT_EQ(label_edge_margin(s, 20), 9);  // 45 % of the width
  // A width of NaN is replaced by 23 in, whose 45 % is 10.35, so the margin of 10 stays uncut.
  EXPECT_FLOAT_EQ(label_edge_margin(s, std::numeric_limits<float>::quiet_NaN()), 10);  // 23 in
  s.sheet_label_logo_enabled = true;  // with an empty path the band comes from the text only
  EXPECT_NEAR(sheet_label_band_height(s), 0.54f, 1e-6);
  s.sheet_label_logo_path = "/logo.png";
  s.sheet_label_logo_height_in = 0.7f;
  EXPECT_FLOAT_EQ(sheet_label_band_height(s), 0.7f);
}

// Without items no band is reserved although the sheet label is on: the length stays 3. With no
// title given and no item to name the sheet after, the title becomes "Nest".
TEST(ApplySheetAnnotationLayout, EmptySheetOnlyGetsTitleIndexCount) {
  Sheet sheet;
  sheet.length_in = 3;
  SheetAnnotationSettings s = plain();
  s.sheet_label_enabled = true;
  apply_sheet_annotation_layout(sheet, s, 23, "", 2, 5, 0);
  EXPECT_EQ(sheet.title, "Nest");
  EXPECT_EQ(sheet.index, 2);
  EXPECT_EQ(sheet.count, 5);
  EXPECT_FLOAT_EQ(sheet.length_in, 3);
  EXPECT_TRUE(layout_file_name_labels(sheet, s, 23).empty());
}

TEST(ApplySheetAnnotationLayout, SheetLabelBothBands) {
  Sheet sheet;
  sheet.items = {placed("a", 1, 0, 5, 10)};
  sheet.items[0].collision_rings = {{{1, 0}, {6, 10}}};
  sheet.length_in = 10;
  SheetAnnotationSettings s = plain();
  s.sheet_label_enabled = true;
  s.sheet_label_placement = "both";
  s.sheet_label_counter_enabled = true;
  apply_sheet_annotation_layout(sheet, s, 23, "Nest", 1, 5, 0);
  // Only the top band moves the items, but both bands lengthen the sheet: 10 + 2 * 1.04 = 12.08
  // in.
  const float band = 0.54f + 0.5f;
  EXPECT_NEAR(sheet.items[0].y_in, band, 1e-6);
  // The collision ring has to move with its item's box; otherwise later collision checks would use
  // the old place.
  EXPECT_NEAR(sheet.items[0].collision_rings[0][0].y, band, 1e-6);
  EXPECT_NEAR(sheet.length_in, 10 + 2 * band, 1e-5);

  const auto labels = layout_file_name_labels(sheet, s, 23);
  ASSERT_EQ(labels.size(), 2u);
  // The index counts from 0 and the printed counter from 1, so index 1 of 5 reads "2 of 5".
  EXPECT_EQ(labels[0].text, "Nest  2 of 5");
  EXPECT_EQ(labels[0].kind, 1);
  EXPECT_FLOAT_EQ(labels[0].y_in, 0);
  // The lower label ends flush with the sheet: 12.08 - 0.54 = 11.54. Its 0.5 in offset lies
  // between the label and the items.
  EXPECT_NEAR(labels[1].y_in, sheet.length_in - 0.54f, 1e-5);
  EXPECT_FLOAT_EQ(labels[1].width_in, 23);
  EXPECT_EQ(labels[0].color_rgb, 0x0E1218u);
  EXPECT_FALSE(labels[0].has_logo);
}

// Placement names are compared exactly, case included. An unknown one reserves no room and yields
// no labels, even with both label kinds enabled, but the empty title is still filled in from the
// item's label text.
TEST(ApplySheetAnnotationLayout, PlacementTextsAreExact) {
  for (const char* placement : {"Top", "", "above"}) {
    Sheet sheet;
    sheet.items = {placed("a", 1, 0, 5, 10)};
    sheet.length_in = 10;
    SheetAnnotationSettings s = plain();
    s.sheet_label_enabled = true;
    s.item_labels_enabled = true;
    s.sheet_label_placement = placement;
    s.item_label_placement = placement;
    apply_sheet_annotation_layout(sheet, s, 23, "", 0, 1, 0);
    EXPECT_FLOAT_EQ(sheet.items[0].y_in, 0) << placement;
    EXPECT_FLOAT_EQ(sheet.length_in, 10) << placement;
    EXPECT_TRUE(layout_file_name_labels(sheet, s, 23).empty()) << placement;
    EXPECT_EQ(sheet.title, "a");
  }
}

TEST(ApplySheetAnnotationLayout, ItemLabelsPushLowerItemsDown) {
  Sheet sheet;
  // b stands right below a; with labels above and below it must move below a's lower label,
  // the gap and its own upper label. c stands beside a and keeps its place.
  sheet.items = {placed("a", 0, 0, 5, 5), placed("b", 0, 5.5f, 5, 5), placed("c", 8, 0, 5, 5)};
  sheet.length_in = 10.5f;
  SheetAnnotationSettings s = plain();
  s.item_labels_enabled = true;
  s.item_label_placement = "both";
  apply_sheet_annotation_layout(sheet, s, 23, "Gang", 0, 1, 0.5f);
  // Traced with e = 0.37: a moves to 0.37 and its box with both labels ends at 5.74, so b lands at
  // 5.74 + 0.5 + 0.37 = 6.61 and the sheet ends at 11.98.
  const float e = 0.27f + 0.1f;
  EXPECT_NEAR(sheet.items[0].y_in, e, 1e-5);  // room for its own label above
  EXPECT_NEAR(sheet.items[2].y_in, e, 1e-5);
  const float a_box_end = e + 5 + e;
  EXPECT_NEAR(sheet.items[1].y_in, a_box_end + 0.5f + e, 1e-5);
  EXPECT_NEAR(sheet.length_in, sheet.items[1].y_in + 5 + e, 1e-5);
  EXPECT_EQ(sheet.title, "Gang");

  const auto labels = layout_file_name_labels(sheet, s, 23);
  ASSERT_EQ(labels.size(), 6u);
  EXPECT_EQ(labels[0].text, "a");
  EXPECT_EQ(labels[0].kind, 0);
  EXPECT_NEAR(labels[0].y_in, 0, 1e-5);
  EXPECT_NEAR(labels[1].y_in, e + 5 + 0.1f, 1e-5);
  EXPECT_NEAR(labels[0].height_in, 0.27f, 1e-6);
  EXPECT_FLOAT_EQ(labels[0].font_height_in, 0.2f);
}

// Many items stacked on one spot: the last one has to step past every box before it, far more
// than any fixed number of tries, and still ends up clear of all of them.
TEST(ApplySheetAnnotationLayout, LongStacksResolveEveryCollision) {
  Sheet sheet;
  for (int i = 0; i < 300; ++i) sheet.items.push_back(placed("i" + std::to_string(i), 0, 0, 1, 0.1f));
  sheet.length_in = 0.1f;
  SheetAnnotationSettings s = plain();
  s.item_labels_enabled = true;
  s.item_label_placement = "top";
  apply_sheet_annotation_layout(sheet, s, 23, "Stack", 0, 1, 0.05f);
  std::vector<float> tops;
  for (const SheetItem& item : sheet.items) tops.push_back(item.y_in);
  // Sorted because the check concerns the spacing only, not which item ends up where. The smallest
  // allowed step is 0.52 in, less a little for float rounding over 300 additions.
  std::sort(tops.begin(), tops.end());
  for (std::size_t i = 1; i < tops.size(); ++i) {
    // Item, gap and the next item's own label lie between two tops.
    ASSERT_GE(tops[i] - tops[i - 1], 0.1f + 0.05f + 0.27f + 0.1f - 1e-4f) << "item " << i;
  }
}

// Margins of 1 in on a 22 in sheet leave the band from 1 to 21. The first item covers 0 to 6, so
// its label keeps 1 to 6; the second starts at 21, where the band ends, and shares no width with
// it.
TEST(LayoutFileNameLabels, LabelSpansThePrintableBand) {
  Sheet sheet;
  sheet.items = {placed("edge", 0, 2, 6, 2), placed("outside", 21, 2, 3, 2)};
  SheetAnnotationSettings s = plain();
  s.item_labels_enabled = true;
  s.item_label_placement = "top";
  s.label_edge_margin_in = 1;
  const auto labels = layout_file_name_labels(sheet, s, 22);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_FLOAT_EQ(labels[0].x_in, 1);  // cut at the edge margin
  EXPECT_FLOAT_EQ(labels[0].width_in, 5);
  EXPECT_FLOAT_EQ(labels[1].x_in, 21);  // outside the band: over its own width
  EXPECT_FLOAT_EQ(labels[1].width_in, 3);
}

// The room depends on the settings and on the sheet having items, not on the text: the item still
// moves by 1.04 in, though neither title nor item supplies anything to print.
TEST(ApplySheetAnnotationLayout, BandReservedEvenWithoutLabelText) {
  Sheet sheet;
  sheet.items = {placed("", 1, 0, 5, 10)};
  sheet.length_in = 10;
  SheetAnnotationSettings s = plain();
  s.sheet_label_enabled = true;
  s.sheet_label_placement = "top";
  apply_sheet_annotation_layout(sheet, s, 23, "", 0, 1, 0);
  EXPECT_NEAR(sheet.items[0].y_in, 1.04f, 1e-5);
  EXPECT_TRUE(layout_file_name_labels(sheet, s, 23).empty());
}

}  // namespace
}  // namespace ryn
