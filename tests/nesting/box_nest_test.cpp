/*
 * Checks the box packer from request to preview, then the helpers behind that preview one at a
 * time. The builders make small sources and requests; nest() runs the packer on them, and the
 * tests compare two results of one run: the layout, which keeps the packer's raw positions, and
 * the preview sheets, which are aligned, labelled and limited in number. Later tests call the
 * title, alignment, signature and preview builders directly on sheets filled in by hand. Many
 * expected numbers rest on the 23 x 120 inch sheet set in request(), so changing that sheet
 * changes them too.
 */
#include "nesting/box_nest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nesting/label_layout.h"

namespace ryn {
namespace {

using gui::runtime::ProductGuiNestingPreviewCompletion;

// The id is moved into the item first, so source_id has to be copied from the item and not from
// the emptied parameter. Tests that need the two to differ overwrite source_id afterwards.
SheetItem placed(std::string id, float x, float y, float w, float h) {
  SheetItem it;
  it.id = std::move(id);
  it.source_id = it.id;
  it.x_in = x;
  it.y_in = y;
  it.width_in = w;
  it.height_in = h;
  return it;
}

// A one-colour image with 32-bit pixels, hence a stride of four bytes per pixel. The width is
// widened before the multiplication so that the pixel count is not computed in int.
qtui::PreviewImage thumbnail(int w, int h) {
  qtui::PreviewImage image;
  image.width = w;
  image.height = h;
  image.stride = w * 4;
  image.shared_pixels =
      std::make_shared<const std::vector<std::uint32_t>>(std::size_t(w) * h, 0xFF112233u);
  return image;
}

// Title and path are built from the stored source_id because the parameter has already been moved
// from. Source "b" therefore appears as "b.png" in error texts and item titles.
NestSource source(std::string id, float w, float h, int quantity = 1) {
  NestSource s;
  s.source_id = std::move(id);
  s.title = s.source_id + ".png";
  s.image_path = "/art/" + s.source_id + ".png";
  s.width_in = w;
  s.height_in = h;
  s.quantity = quantity;
  return s;
}

NestLayoutRequest request(std::vector<NestSource> sources) {
  NestLayoutRequest r;
  r.nest_id = "7";
  r.title = "Shirts";
  r.sources = std::move(sources);
  r.job_settings.sheet_width_in = 23;
  r.job_settings.max_length_in = 120;
  r.job_settings.nesting_gap_in = 0.25f;
  return r;
}

// A new generator with a fixed seed for each call keeps a run repeatable and independent of the
// order in which tests run.
ProductGuiNestingPreviewCompletion nest(const NestLayoutRequest& r) {
  std::mt19937 rng(11);
  return nest_raster_sheets(r, rng);
}

TEST(BoxNest, RefusalsCarryTheirText) {
  struct Case {
    const char* name;
    NestLayoutRequest req;
    const char* error;
    std::size_t unplaced;
  };
  NestLayoutRequest margins = request({source("a", 2, 2)});
  // 12 + 11 inches use up the 23 inch sheet exactly, so this is the boundary case of zero
  // printable width, not a negative one.
  margins.job_settings.sheet_margin_left_in = 12;
  margins.job_settings.sheet_margin_right_in = 11;
  // Both b (zero width) and c (negative width) are invalid, but the expected error names only b,
  // the first in request order.
  NestLayoutRequest bad_size = request({source("a", 2, 2), source("b", 0, 2), source("c", -1, 1)});
  NestLayoutRequest nan_size = request({source("n", std::numeric_limits<float>::quiet_NaN(), 2)});
  // Both sides exceed the 23 inch width, so turning does not help. Each of the two copies is
  // listed as unplaced, even though the run as a whole is refused.
  NestLayoutRequest nothing_fits = request({source("huge", 50, 500, 2)});
  const Case cases[] = {
      {"no sources", request({}), "Nest has no source files.", 0},
      {"margins", margins, "Sheet margins leave no printable width.", 0},
      {"bad size", bad_size, "Nest source has invalid print size: b.png", 0},
      {"nan size", nan_size, "Nest source has invalid print size: n.png", 0},
      {"nothing fits", nothing_fits, "Nest has no placed items.", 2},
  };
  for (const Case& c : cases) {
    const auto completion = nest(c.req);
    EXPECT_FALSE(completion.ok) << c.name;
    EXPECT_EQ(completion.error, c.error) << c.name;
    EXPECT_TRUE(completion.preview_sheets.empty()) << c.name;
    EXPECT_TRUE(completion.layout.sheets.empty()) << c.name;
    EXPECT_EQ(completion.layout.unplaced.size(), c.unplaced) << c.name;
  }
}

TEST(BoxNest, PreviewSheetsIdsTitlesAndLayout) {
  // Three 20 x 100 copies need three sheets of 23 x 120.
  NestLayoutRequest r = request({source("tee", 20, 100, 3), source("dot", 1, 1, 0)});
  r.display_units = 1;  // millimetres
  // The limit cuts only the preview: the layout must still hold three sheets while two are
  // previewed.
  r.max_preview_sheets = 2;
  // A page count of 0 must come out as 1, in the preview item as well as in the layout item.
  r.sources[0].page_count = 0;
  const auto completion = nest(r);
  ASSERT_TRUE(completion.ok) << completion.error;
  EXPECT_TRUE(completion.error.empty());
  ASSERT_EQ(completion.layout.sheets.size(), 3u);
  ASSERT_EQ(completion.preview_sheets.size(), 2u);
  EXPECT_FALSE(completion.report.present);
  for (std::uint64_t c : completion.report.counters) EXPECT_EQ(c, 0u);

  const qtui::PreviewSheet& second = completion.preview_sheets[1];
  EXPECT_EQ(second.id, "nest:7:sheet:1");
  // The numbers are the sheet width and used length in millimetres: 23 x 25.4 = 584.2 and 100 x
  // 25.4 = 2540.0. Sheet index 1 is shown as #2.
  EXPECT_EQ(second.title, "Shirts #2  584.2 x 2540.0 mm");
  EXPECT_DOUBLE_EQ(second.width_in, 23.0);
  EXPECT_TRUE(second.draw_item_frames);
  ASSERT_EQ(second.items.size(), 1u);
  const qtui::PreviewSheetItem& item = second.items[0];
  EXPECT_EQ(item.source_id, "tee");
  EXPECT_EQ(item.title, "tee.png");
  EXPECT_EQ(item.page_count, 1);
  EXPECT_DOUBLE_EQ(item.content_width_in, 20.0);
  // Centred between the (zero) margins for the preview; the layout keeps packer coordinates.
  EXPECT_NEAR(item.x_in, 1.5, 1e-5);
  const Sheet& raw = completion.layout.sheets[1];
  // An empty title and index 0 on the second sheet show that annotation worked on a copy and left
  // the layout alone.
  EXPECT_TRUE(raw.title.empty());
  EXPECT_EQ(raw.index, 0);
  EXPECT_EQ(raw.items[0].page_count, 1);
  // The signature covers the sheet as previewed, so it is rebuilt here in the same order: align
  // first, then annotate. The sheet count passed is 3, the number of layout sheets, not the 2 that
  // were previewed.
  EXPECT_EQ(second.content_signature, [&] {
    Sheet s = align_sheet_items(raw, r.job_settings, 23);
    apply_sheet_annotation_layout(s, r.sheet_annotations, 23, "Shirts", 1, 3, 0.25f);
    return sheet_content_signature(s);
  }());
}

TEST(BoxNest, ZeroPreviewSheetsMeansOne) {
  NestLayoutRequest r = request({source("tee", 20, 100, 3)});
  r.max_preview_sheets = 0;
  const auto completion = nest(r);
  ASSERT_TRUE(completion.ok);
  EXPECT_EQ(completion.layout.sheets.size(), 3u);
  EXPECT_EQ(completion.preview_sheets.size(), 1u);
}

// One placed copy is enough for success. The 30 x 130 item is then reported with its reason,
// whereas a run that places nothing is an error.
TEST(BoxNest, UnplacedCopiesAreNoError) {
  const auto completion = nest(request({source("ok", 5, 5), source("huge", 30, 130)}));
  ASSERT_TRUE(completion.ok);
  ASSERT_EQ(completion.layout.unplaced.size(), 1u);
  EXPECT_EQ(completion.layout.unplaced[0].reason,
            "too wide for sheet width in both orientations "
            "(item 30.00x130.00 in, sheet 23.00x120.00 in)");
}

TEST(BoxNest, PreviewCarriesLabelsTheLayoutDoesNot) {
  NestLayoutRequest r = request({source("tee", 5, 5)});
  r.sheet_annotations.item_labels_enabled = true;
  r.sheet_annotations.item_label_placement = "bottom";
  r.sheet_annotations.sheet_label_enabled = true;
  r.sheet_annotations.sheet_label_placement = "top";
  r.sheet_annotations.sheet_label_logo_enabled = false;
  r.sheet_annotations.sheet_label_counter_enabled = true;
  const auto completion = nest(r);
  ASSERT_TRUE(completion.ok);
  const Sheet& raw = completion.layout.sheets[0];
  EXPECT_FLOAT_EQ(raw.items[0].y_in, 0);
  EXPECT_FLOAT_EQ(raw.length_in, 5);
  const qtui::PreviewSheet& preview = completion.preview_sheets[0];
  ASSERT_EQ(preview.labels.size(), 2u);
  EXPECT_EQ(preview.labels[0].text, "tee");     // item label below the item
  EXPECT_EQ(preview.labels[1].text, "Shirts");  // one sheet: no counter
  EXPECT_GT(preview.items[0].y_in, 0.0);
  // The strict comparison leaves room for the sheet label above the item as well as the item label
  // below it.
  EXPECT_GT(preview.height_in, 5.0 + preview.labels[0].height_in);
  // Only the start of the title is compared, because the size after it depends on the label
  // heights.
  EXPECT_EQ(preview.title.rfind("Shirts #1  ", 0), 0u);
}

// An empty name becomes "Nest". The size is left out altogether when the width is zero or the
// length is infinite or NaN, so no such number reaches the title.
TEST(FormatSheetTitle, DisplayUnits) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(format_sheet_title("", 0, 23, 10, DisplayUnits::mm), "Nest #1  584.2 x 254.0 mm");
  EXPECT_EQ(format_sheet_title("Shirts", 1, 23, 41.25, DisplayUnits::in),
            "Shirts #2  23.000 x 41.250 in");
  EXPECT_EQ(format_sheet_title("Shirts", 1, 0, 41.25, DisplayUnits::in), "Shirts #2");
  EXPECT_EQ(format_sheet_title("Shirts", 1, 23, inf, DisplayUnits::cm), "Shirts #2");
  EXPECT_EQ(format_sheet_title("Shirts", 1, 23, std::nan(""), DisplayUnits::in), "Shirts #2");
}

// In these coordinates AlignLeft gives the largest x. With margins 0.5 and 0.25, 22.25 inches are
// usable: a 10 inch item lands at 23 - 0.5 - 10 = 12.5 for left, 0.25 for right and 0.25 + 12.25 /
// 2 = 6.375 for centre. Content of 22.3 inches is wider than that, and every mode then puts it at
// 0.5.
TEST(AlignSheetItems, PlacementModesAndMargins) {
  struct Case {
    SheetPlacementMode mode;
    float content_width;
    float expected_x;
  };
  const Case cases[] = {
      {SheetPlacementMode::AlignLeft, 10, 12.5f},     {SheetPlacementMode::AlignCenter, 10, 6.375f},
      {SheetPlacementMode::AlignRight, 10, 0.25f},    {SheetPlacementMode::AlignLeft, 22.3f, 0.5f},
      {SheetPlacementMode::AlignCenter, 22.3f, 0.5f}, {SheetPlacementMode::AlignRight, 22.3f, 0.5f},
  };
  for (const Case& c : cases) {
    JobSettings job;
    job.sheet_margin_left_in = 0.5f;
    job.sheet_margin_right_in = 0.25f;
    job.sheet_placement_mode = c.mode;
    Sheet sheet;
    sheet.items = {placed("a", 0, 0, c.content_width, 5)};
    sheet.length_in = 5;
    const Sheet aligned = align_sheet_items(sheet, job, 23);
    EXPECT_NEAR(aligned.items[0].x_in, c.expected_x, 1e-5)
        << static_cast<int>(c.mode) << " " << c.content_width;
    EXPECT_FLOAT_EQ(sheet.items[0].x_in, 0);  // input unchanged
  }
}

TEST(AlignSheetItems, TopAndBottomMarginsMoveContentAndRings) {
  JobSettings job;
  job.sheet_margin_top_in = 0.3f;
  job.sheet_margin_bottom_in = 0.2f;
  job.sheet_placement_mode = SheetPlacementMode::AlignRight;
  Sheet sheet;
  sheet.items = {placed("a", 0, 0, 4, 40)};
  sheet.items[0].preview_rings = {{{0, 0}, {4, 40}}};
  sheet.length_in = 40;
  const Sheet aligned = align_sheet_items(sheet, job, 23);
  EXPECT_FLOAT_EQ(aligned.items[0].y_in, 0.3f);
  // Both margins add to the length, 40 + 0.3 + 0.2, while items and their rings move by the top
  // margin only.
  EXPECT_FLOAT_EQ(aligned.length_in, 40.5f);
  EXPECT_FLOAT_EQ(aligned.items[0].preview_rings[0][1].y, 40.3f);

  // A sheet without items gets no margins and keeps its length.
  Sheet empty;
  empty.length_in = 3;
  EXPECT_FLOAT_EQ(align_sheet_items(empty, job, 23).length_in, 3);
  EXPECT_FLOAT_EQ(align_sheet_items(sheet, job, 0).items[0].y_in, 0);  // width 0: unchanged
}

// The exact value is pinned, so a change to how the signature is computed shows up here. The items
// mix negative positions, a rotated item, non-ASCII bytes and out-of-range page numbers to cover
// unusual field values.
TEST(SheetContentSignature, IsPinned) {
  Sheet s;
  s.title = "Shirts #1";
  s.index = 1;
  s.count = 3;
  s.length_in = 41.25f;
  SheetItem a = placed("a_0", 0.5f, 1.25f, 10, 4.5f);
  a.source_id = "a";
  a.image_path = "/art/a.png";
  a.display_name = "Alpha";
  a.page_count = 1;
  SheetItem b = placed("b", 11, 1.25f, 3.3333f, 7);
  b.image_path = "C:/x/b.tif";
  b.rotated = true;
  b.page_index = 2;
  b.page_count = 5;
  SheetItem c = placed("c", -0.25f, 12.5f, 1, 1);
  c.display_name = "\xC3\x84";
  c.page_index = -1;
  c.page_count = 0;
  s.items = {a, b, c};
  // Computed independently from the stored-format definition.
  EXPECT_EQ(sheet_content_signature(s), 0xc770896d5e5ddbb8ull);
  EXPECT_EQ(sheet_content_signature(Sheet{}), 0u);

  Sheet moved = s;
  // A shift of a ten-thousandth of an inch must already change the signature.
  moved.items[1].x_in += 0.0001f;
  EXPECT_NE(sheet_content_signature(moved), sheet_content_signature(s));
}

TEST(BuildSheetLayoutResult, ItemsFromSourcesAndFallbacks) {
  NestSource src = source("logo", 3, 2);
  // The thumbnail is a fifth of the 1000 x 500 source, so the crop 10, 20, 100, 50 is expected as
  // 2, 4, 20, 10 in thumbnail pixels.
  src.thumbnail = thumbnail(200, 100);
  src.source_width_px = 1000;
  src.source_height_px = 500;
  src.crop = PixelCrop{10, 20, 100, 50};
  Sheet sheet;
  sheet.length_in = 0;
  SheetItem by_id = placed("logo", 1, 1, 2, 3);  // source id unknown, id matches a source
  by_id.source_id = "elsewhere";
  by_id.rotated = true;
  // With no id and no matching source, the item takes both its id and its title from source_id,
  // and its crop stays zero.
  SheetItem orphan = placed("", 5, 1, 2, 3);
  orphan.source_id = "ghost";
  orphan.rotated = true;
  SheetItem flat = placed("flat", 9, 1, 0, 3);
  sheet.items = {by_id, orphan, flat};

  const qtui::PreviewSheet p =
      build_sheet_layout_result(sheet, "nest:1:sheet:0", "T", 0, {src}, {}, false);
  EXPECT_DOUBLE_EQ(p.width_in, 23.0);
  // The sheet length of 0 is raised to one inch in the preview.
  EXPECT_DOUBLE_EQ(p.height_in, 1.0);
  EXPECT_TRUE(p.draw_item_frames);
  ASSERT_EQ(p.items.size(), 2u);  // the zero-width item stays out of the preview
  const auto& first = p.items[0];
  EXPECT_EQ(first.title, "logo.png");
  EXPECT_EQ(first.image_path, "/art/logo.png");
  EXPECT_TRUE(first.thumbnail_image.is_valid());
  EXPECT_EQ(first.thumbnail_width_px, 200);
  EXPECT_EQ(first.thumbnail_crop_x_px, 2);
  EXPECT_EQ(first.thumbnail_crop_y_px, 4);
  EXPECT_EQ(first.thumbnail_crop_w_px, 20);
  EXPECT_EQ(first.thumbnail_crop_h_px, 10);
  EXPECT_DOUBLE_EQ(first.content_width_in, 3.0);
  const auto& second = p.items[1];
  EXPECT_EQ(second.id, "ghost");
  EXPECT_EQ(second.title, "ghost");
  EXPECT_DOUBLE_EQ(second.content_width_in, 3.0);  // turned: the box's height
  EXPECT_DOUBLE_EQ(second.content_height_in, 2.0);
  EXPECT_EQ(second.thumbnail_crop_w_px, 0);
}

TEST(ThumbnailCrop, FallsBackToTheSourceCrop) {
  qtui::PreviewSheetItem item;
  NestSource src;
  src.crop = PixelCrop{10, 20, 100, 50};
  thumbnail_crop_for_source(item, src);  // no thumbnail: the crop unchanged
  EXPECT_EQ(item.thumbnail_crop_x_px, 10);
  EXPECT_EQ(item.thumbnail_crop_h_px, 50);
  qtui::PreviewSheetItem untouched;
  // A crop without width counts as no crop, so the item's fields keep their initial values.
  src.crop.width = 0;
  thumbnail_crop_for_source(untouched, src);
  EXPECT_EQ(untouched.thumbnail_crop_x_px, 0);
}

// Unlike the raster path, this one writes title, index and count into the layout sheets
// themselves. The completion is filled by hand, so no solver runs.
TEST(BuildVectorPreviewSheets, AnnotatesTheLayoutAndCountsSheets) {
  NestLayoutRequest r = request({source("a", 2, 2)});
  r.max_preview_sheets = 5;
  r.sheet_annotations.item_labels_enabled = true;  // dropped for vector nests
  ProductGuiNestingPreviewCompletion completion;
  completion.layout.sheets.resize(2);
  for (auto& s : completion.layout.sheets) {
    s.items = {placed("a", 0, 0, 2, 2)};
    // The second ring is empty and must be dropped, which leaves one ring in the preview.
    s.items[0].preview_rings = {{{0, 0}, {2, 0}, {2, 2}}, {}};
    s.length_in = 2;
  }
  build_vector_preview_sheets(completion, r, 23);
  ASSERT_EQ(completion.preview_sheets.size(), 2u);
  EXPECT_EQ(completion.preview_sheets[1].id, "nest:7:vector-sheet:1");
  EXPECT_FALSE(completion.preview_sheets[1].draw_item_frames);
  EXPECT_TRUE(completion.preview_sheets[1].labels.empty());
  EXPECT_EQ(completion.preview_sheets[1].items[0].preview_rings.size(), 1u);
  EXPECT_EQ(completion.layout.sheets[1].title, "Shirts");
  EXPECT_EQ(completion.layout.sheets[1].index, 1);
  EXPECT_EQ(completion.layout.sheets[1].count, 2);
  EXPECT_EQ(completion.report.counters[kReportCounterPreviewSheets], 2u);
}

}  // namespace
}  // namespace ryn
