/*
 * Drives the preview panel's free functions against a test service and checks the state they
 * leave: sheets, titles, signatures, caches and log lines. Each test fills preparation rows,
 * selection and file metadata by hand, replaces slow work (detail renders, nest layouts, raster
 * reads) with lambdas where it needs to, and then calls the rebuild, put or poll step itself. Time
 * comes from a clock that moves when a test advances it, so spacings and logged durations are
 * exact numbers. The later tests depend on the number and order of polls, because every call of
 * apply_file_preview_completions is one step of work that may be spread over several.
 */
#include "runtime/previews/preview_panel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/hash.h"
#include "preview_test_support.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_steps.h"
#include "runtime/previews/processed_effects_state.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;
using ryn::qtui::PreviewImage;
using ryn::qtui::PreviewSheet;
using ryn::qtui::PreviewSheetItem;
using ryn::qtui::MainWindowSnapshot;

using qelvo_test::file_row;
using qelvo_test::loaded_meta;
using qelvo_test::solid_image;

// A service whose rebuild hook runs the real rebuild.
struct PanelService : qelvo_test::PreviewService<> {
  // The state's clock is replaced as well, so a rebuild measures 0 ms unless something advances
  // the test clock while it runs.
  PanelService() {
    hooks->rebuild = [](ProductQtRuntimeService& s) { rebuild_preview(s); };
    preview_state(*service).steady_now_ns = clock.function();
  }
  RuntimePreviewState& state() { return preview_state(*service); }
  // The nest selection has to be cleared too: with selected_nest_id set, a rebuild shows the nest
  // even while a file row is still selected.
  void select(const std::string& id) {
    service->runtime_state.selected_preparation_ids = {id};
    service->runtime_state.selected_nest_id.clear();
  }
};

TEST(PreviewHelpers, PicturesItemsAndStores) {
  // Two RGBA pixels become premultiplied BGRA. The half-transparent red turns into 0, 0, 255 * 128
  // / 255 = 128, with alpha 128; the fully transparent pixel loses its colour, so 9, 9, 9, 0
  // becomes four zeros.
  const PreviewImage image =
      make_preview_image_from_rgba({255, 0, 0, 128, 9, 9, 9, 0}, 2, 1, PreviewImage{});
  ASSERT_TRUE(image.is_valid());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.pixel_words().data());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 8),
            (std::vector<std::uint8_t>{0, 0, 128, 128, 0, 0, 0, 0}));
  EXPECT_EQ(image.stride, 8);
  // One pixel needs four bytes, so three bytes give an invalid image rather than a read past the
  // end of the buffer.
  EXPECT_FALSE(make_preview_image_from_rgba({1, 2, 3}, 1, 1, PreviewImage{}).is_valid());
  EXPECT_EQ(make_preview_image_from_rgba({}, 0, 0, PreviewImage{}).pixel_format, "ui-preview-bgra");

  PreviewSheetItem item;
  // The part before the '#' has to equal the row's id as a whole; a plain prefix test would also
  // give r7's item to row r70.
  item.source_id = "r7#2";
  EXPECT_TRUE(preview_item_matches_row(item, file_row("r7", "")));
  EXPECT_FALSE(preview_item_matches_row(item, file_row("r70", "")));
  // With no source id, the item's own id decides.
  item = {};
  item.id = "r7";
  EXPECT_TRUE(preview_item_matches_row(item, file_row("r7", "")));
  // With neither id set, the path decides. The empty path of a row must not count as a match.
  item = {};
  item.image_path = "/in/a.png";
  item.page_index = 0;
  EXPECT_TRUE(preview_item_matches_row(item, file_row("x", "/in/a.png")));
  EXPECT_FALSE(preview_item_matches_row(item, file_row("x", "")));

  PanelService s;
  // Fills the failure store with 64 different keys, the number after which the next new key starts
  // it afresh.
  for (int i = 0; i < 64; ++i)
    remember_processed_preview_failure(*s, "k" + std::to_string(i), "r", "bad");
  auto& failures = s->processed_source_failures;
  // Writing a key that is already there does not grow the store, so nothing is dropped at 64
  // entries. An empty message is replaced by a general one, so a failure has a text to show.
  remember_processed_preview_failure(*s, "k5", "r", "");
  EXPECT_EQ(failures.size(), 64u);
  EXPECT_EQ(failures["k5"].message, "Processed preview failed.");
  // The 65th key empties the store first and is then its single entry; the older failures are
  // forgotten together, not one by one.
  remember_processed_preview_failure(*s, "k64", "r", "new");
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures.begin()->first, "k64");

  PreviewSheet sheet;
  // A sheet is kept when it has exactly one item and that item has a picture. The three calls go
  // through no picture, two pictured items, and finally one pictured item.
  sheet.items.resize(1);
  store_single_file_preview_sheet(*s, "file:1", sheet);
  EXPECT_TRUE(s.state().single_file_preview_sheets.empty());
  sheet.items[0].thumbnail_image = solid_image(4, 4);
  sheet.items.push_back(sheet.items[0]);
  store_single_file_preview_sheet(*s, "file:1", sheet);
  EXPECT_TRUE(s.state().single_file_preview_sheets.empty());
  sheet.items.pop_back();
  store_single_file_preview_sheet(*s, "file:1", sheet);
  EXPECT_EQ(s.state().single_file_preview_sheets.count("file:1"), 1u);

  // Both axes grow by 2.5 (200 to 500 and 100 to 250), so 10, 10, 100, 50 becomes 25, 25, 250,
  // 125. A crop without a width has nothing to scale and comes back empty.
  EXPECT_EQ(rescale_crop_rect({10, 10, 100, 50}, 200, 100, 500, 250), (CropRect{25, 25, 250, 125}));
  EXPECT_EQ(rescale_crop_rect({10, 10, 0, 50}, 200, 100, 500, 250), CropRect{});
  // A crop with no area, or one that starts past the right edge (60 in a width of 50), becomes the
  // whole image. One that merely sticks out is cut: from x 40 there are 10 pixels left of 50, and
  // from y 30 there are 10 left of 40.
  EXPECT_EQ(clamp_crop_rect({5, 5, 0, 5}, 50, 40), (CropRect{0, 0, 50, 40}));
  EXPECT_EQ(clamp_crop_rect({60, 0, 5, 5}, 50, 40), (CropRect{0, 0, 50, 40}));
  EXPECT_EQ(clamp_crop_rect({40, 30, 50, 50}, 50, 40), (CropRect{40, 30, 10, 10}));
}

TEST(DetailPreviews, OneTaskPerRowAndResultsOfRemovedRowsAreDropped) {
  qelvo_test::TempDir dir("qelvo_detail");
  const std::string path = dir.file("a.png");
  // The file has to exist on disk, because its size goes into the detail key that is compared at
  // the end.
  std::ofstream(path) << "abc";
  PanelService s;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  int renders = 0;
  // Every render waits at the gate, so the requests below are made while none has finished and a
  // repeated one has to be recognised as already running.
  s.state().detail_preview_task = [&renders, gate](const std::string&, std::uint32_t) {
    ++renders;
    gate.wait();
    return ProductGuiDetailPreviewTaskResult{solid_image(8, 6), true};
  };
  s->preparation_rows = {file_row("file:1", path), file_row("file:2", path)};
  const RuntimeFilePreviewMeta meta = loaded_meta(800, 600, 300.0f);
  // Each call returns an invalid image at once and leaves the render to a task. Three calls for
  // two rows make two tasks, since the second call for file:1 finds its own still pending.
  EXPECT_FALSE(detail_preview_for_row(*s, s->preparation_rows[0], meta).is_valid());
  EXPECT_FALSE(detail_preview_for_row(*s, s->preparation_rows[0], meta).is_valid());
  EXPECT_FALSE(detail_preview_for_row(*s, s->preparation_rows[1], meta).is_valid());
  EXPECT_EQ(s.state().detail_previews.size(), 2u);
  s->preparation_rows.pop_back();  // file:2 goes while it renders
  release.set_value();
  // Results arrive when they are applied, not when the render ends, so the loop applies them until
  // no task is left. The finished image of file:2 is dropped there because its row no longer
  // exists, which leaves one cached image.
  ASSERT_TRUE(s.poll_until([&] {
    apply_detail_preview_results(*s);
    return s.state().detail_previews.size() == 0;
  }));
  EXPECT_EQ(renders, 2);
  EXPECT_EQ(s.state().detail_preview_cache.size(), 1u);
  // The same request that started the render now finds the image in the cache. The rebuild hook
  // has run at least once, since a new detail image changes what the preview can show.
  EXPECT_TRUE(detail_preview_for_row(*s, s->preparation_rows[0], meta).is_valid());
  EXPECT_GE(s.hooks->rebuilds, 1);

  // A touched source (new size) gives a new key, so the cached image is not reused.
  const std::string before = detail_preview_key(s->preparation_rows[0], meta);
  // Appending takes the file from 3 to 7 bytes, so the key differs even if both writes fall within
  // one tick of the file time.
  std::ofstream(path, std::ios::app) << "more";
  EXPECT_NE(detail_preview_key(s->preparation_rows[0], meta), before);
  // The row's id is the first line of the key, and the three fixed numbers are lines of it too, so
  // a change to any of them gives new keys.
  EXPECT_EQ(before.substr(0, before.find('\n')), "file:1");
  EXPECT_NE(before.find("\n4096\n64000000\n16384"), std::string::npos);
}

// Stands in for the nest layout and gives two one-item sheets whatever quantity the job has. The
// names come from the job: for row file:1 labelled poster, the first sheet is file:1#sheet0,
// titled "poster #1", and holds item file:1#1.
NestLayoutOutcome two_sheets(const NestLayoutJob& job) {
  NestLayoutOutcome outcome;
  outcome.ok = true;
  for (int i = 0; i < 2; ++i) {
    PreviewSheet sheet;
    sheet.id = job.row_id + "#sheet" + std::to_string(i);
    sheet.title = job.label + " #" + std::to_string(i + 1);
    PreviewSheetItem item;
    item.id = job.row_id + "#" + std::to_string(i + 1);
    item.source_id = job.row_id;
    sheet.items.push_back(item);
    outcome.preview_sheets.push_back(sheet);
  }
  return outcome;
}

TEST(RebuildPreview, ChoosesThePreviewByRow) {
  PanelService s;
  s.state().nest_layout = two_sheets;
  PreparationRow row = file_row("file:1", "/in/a.png", "poster");
  row.quantity = 3;
  s->preparation_rows = {row};

  s->runtime_state.selected_preparation_ids.clear();
  // Leftover sheets are put in first, so the check proves that a rebuild without a selection
  // clears them and does not just find an empty list.
  s->preview_sheets = std::vector<PreviewSheet>(2);
  rebuild_preview(*s);
  EXPECT_TRUE(s->preview_sheets.empty());
  EXPECT_TRUE(s->preview_row_id.empty());

  s.select("file:1");
  rebuild_preview(*s);  // box: the file copies, at once
  ASSERT_EQ(s->preview_sheets.size(), 2u);
  EXPECT_EQ(s->preview_title, "poster #1");
  // The layout above leaves this key unset; the rebuild fills it in, here with the id of the
  // sheet's item.
  EXPECT_EQ(s->preview_sheets[0].source_anchor_key, "file:1#1");
  EXPECT_FALSE(s->nesting_preview_pending);
  EXPECT_EQ(s->runtime_state.first_preview_sheet_id, "file:1#sheet0");

  // This mode is not laid out within the call. The rebuild leaves a request in nesting_rebuild and
  // marks the preview pending until that request has been run.
  s->preparation_rows[0].nest_mode = "vector";
  rebuild_preview(*s);  // vector: a scheduled nesting preview
  EXPECT_TRUE(s->nesting_preview_pending);
  ASSERT_TRUE(s.state().nesting_rebuild.has_value());
  EXPECT_EQ(s.state().nesting_rebuild->row_id, "file:1");
  EXPECT_EQ(s.state().nesting_rebuild->max_sheets, 8u);

  // The row still has three copies and the vector mode, yet the edit takes precedence over both.
  // It also has to withdraw the request scheduled just before, or that layout would later replace
  // the single sheet.
  s->runtime_state.single_copy_edit_row_id = "file:1";
  // The override gives the row a size; without one or loaded metadata there would be no sheet to
  // draw.
  s->size_overrides["file:1"] = {4.0, 2.0};
  rebuild_preview(*s);  // single-copy edit: its single-file sheet
  ASSERT_EQ(s->preview_sheets.size(), 1u);
  EXPECT_EQ(s->preview_sheets[0].id, "file:1:single");
  EXPECT_FALSE(s->nesting_preview_pending);
  EXPECT_FALSE(s.state().nesting_rebuild.has_value());

  // A kind the rebuild does not know gives a title with the row's name and no sheets, so the sheet
  // of the row shown before does not stay under the wrong selection.
  PreparationRow odd = row;
  odd.id = "odd:1";
  odd.kind = "other";
  s->preparation_rows.push_back(odd);
  s.select("odd:1");
  rebuild_preview(*s);
  EXPECT_EQ(s->preview_title, "poster preview unavailable");
  EXPECT_TRUE(s->preview_sheets.empty());

  // A failed copy layout without an error text.
  s->runtime_state.single_copy_edit_row_id.clear();
  // Leaving the edit and going back to box makes the rebuild call the layout directly again, which
  // now reports failure with an empty error, so the general text is used.
  s->preparation_rows[0].nest_mode = "box";
  s.state().nest_layout = [](const NestLayoutJob&) { return NestLayoutOutcome{}; };
  s.select("file:1");
  rebuild_preview(*s);
  EXPECT_EQ(s->preview_title, "Could not build file copy preview.");

  // Timing lines: only rebuilds of 25 ms or more (and every nest).
  EXPECT_TRUE(s.hooks->lines_with("event=rebuild_preview").empty());
  // The clock moves inside the layout, between the start and the end of the rebuild, so exactly 30
  // ms are measured.
  s.state().nest_layout = [&s](const NestLayoutJob& job) {
    s.clock.advance_ms(30);
    return two_sheets(job);
  };
  rebuild_preview(*s);
  EXPECT_EQ(s.hooks->lines_with("event=rebuild_preview"),
            std::vector<std::string>{"event=rebuild_preview ms=30 result=sync row_kind=file "
                                     "selected=file:1 sheets=2"});
  PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  nest.title = "Nest";
  s->preparation_rows.push_back(nest);
  // The file row is still among the selected preparation rows, but the line names the nest. It
  // reads 0 ms and no sheets because the nest's layout is scheduled and does not run inside the
  // rebuild.
  s->runtime_state.selected_nest_id = "nest:1";
  rebuild_preview(*s);
  EXPECT_EQ(
      s.hooks->lines_with("event=rebuild_preview").back(),
      "event=rebuild_preview ms=0 result=async_scheduled row_kind=nest selected=nest:1 sheets=0");
}

// A file without a known size (still being read, or unreadable) is never drawn or laid out at a
// made-up one: an unreadable file's preview says why, alone or as a nest's member.
TEST(RebuildPreview, AFileWithoutASizeIsNeverShownAtOne) {
  PanelService s;
  int layouts = 0;
  // Counts the layouts that are started; the count has to stay 0 through all the cases and the
  // nest after them.
  s.state().nest_layout = [&layouts](const NestLayoutJob& job) {
    ++layouts;
    return two_sheets(job);
  };
  const std::string reason = "RasterSource(PNG): libpng row read failed.";
  struct Case {
    const char* what;
    int quantity;
    const char* mode;
    bool unreadable;
    std::string title;
  };
  // A single file without a size is unavailable as long as no error is known. Once there is an
  // error its text is shown, and three copies, which would otherwise go to the layout, show it as
  // well.
  const std::vector<Case> cases = {
      {"being read", 1, "box", false, "sprite preview unavailable"},
      {"unreadable", 1, "box", true, "sprite: " + reason},
      {"unreadable copies", 3, "box", true, "sprite: " + reason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreparationRow row = file_row("file:1", "/in/sprite.png", "sprite");
    // The thumbnail does have a size, but its pixels say nothing about the file's real one, so
    // these 64 x 64 must not be taken as a substitute.
    row.thumbnail_width_px = row.thumbnail_height_px = 64;
    row.quantity = c.quantity;
    row.nest_mode = c.mode;
    if (c.unreadable) row.source_error = reason;
    s->preparation_rows = {row};
    s.select("file:1");
    rebuild_preview(*s);
    EXPECT_TRUE(s->preview_sheets.empty());
    EXPECT_EQ(s->preview_title, c.title);
  }
  EXPECT_EQ(layouts, 0);

  // A nest with an unreadable member: its preview names the member; no layout runs.
  PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  nest.title = "Nest";
  nest.nest_mode = "box";
  PreparationRow good = file_row("nestfile:1:file:2", "/in/logo.png", "logo");
  PreparationRow bad = file_row("nestfile:1:file:3", "/in/sprite.png", "sprite");
  // Members are ordinary rows tied to their nest by kind and parent id. The file number in their
  // own id is not what connects them.
  for (PreparationRow* member : {&good, &bad}) {
    member->kind = "nest_file";
    member->parent_id = "nest:1";
  }
  // The good member gets a known size, so the unreadable one is the reason why the nest has no
  // layout.
  s->file_preview_meta[good.id] = loaded_meta(600, 300, 300.0f);
  bad.source_error = reason;
  s->preparation_rows = {nest, good, bad};
  s->runtime_state.selected_nest_id = "nest:1";
  rebuild_preview(*s);
  // Time moves on so that a scheduled layout would have had its chance to run. There is none: the
  // pending step reports that it did nothing, and the title with the reason stays.
  s.clock.advance_ms(5);
  EXPECT_FALSE(run_pending_nesting_preview_rebuild(*s));
  EXPECT_FALSE(s.state().nesting_preview.running());
  EXPECT_TRUE(s->preview_sheets.empty());
  EXPECT_EQ(s->preview_title, "sprite: " + reason);
  EXPECT_EQ(layouts, 0);
}

TEST(SingleFileSheets, SheetTitleSignatureAndThumbnails) {
  PanelService s;
  PreparationRow row = file_row("file:1", "/in/a.png", "logo");
  row.thumbnail = solid_image(200, 100);
  row.thumbnail_width_px = 200;
  row.thumbnail_height_px = 100;
  s->preparation_rows = {row};
  // The override is the size that the title shows, with three decimals.
  s->size_overrides["file:1"] = {4.0, 2.0};
  s.select("file:1");
  rebuild_preview(*s);
  ASSERT_EQ(s->preview_sheets.size(), 1u);
  const PreviewSheet& sheet = s->preview_sheets[0];
  EXPECT_EQ(sheet.id, "file:1:single");
  EXPECT_EQ(sheet.title, "logo  4.000 x 2.000 in");
  EXPECT_EQ(s->preview_title, sheet.title);
  // The signature mixes the row's id into the signature of its effects with one xor and multiply
  // step, so two files with the same effects still get different sheet signatures.
  EXPECT_EQ(sheet.content_signature,
            (processed_effects_signature(*s, "file:1", true) ^ ryn::fnv1a64("file:1")) *
                ryn::kFnv1a64Prime);
  ASSERT_EQ(sheet.items.size(), 1u);
  EXPECT_TRUE(sheet.items[0].thumbnail_image.is_valid());
  // No content crop is known for this row yet, so the item shows the full 200 pixels of the
  // thumbnail.
  EXPECT_EQ(sheet.items[0].thumbnail_crop_w_px, 200);
  EXPECT_FALSE(sheet.draw_item_frames);

  // A thumbnail for a row shown on two sheets: both items, both signatures, one line.
  std::vector<PreviewSheet> nest_sheets;
  for (int i = 0; i < 2; ++i) {
    PreviewSheet nest_sheet;
    // Both sheets start from the same arbitrary signature, so a put that misses one of them leaves
    // a 77 behind.
    nest_sheet.content_signature = 77;
    PreviewSheetItem item;
    item.id = "file:1#" + std::to_string(i + 1);
    item.source_id = "file:1";
    item.thumbnail_width_px = 200;
    item.thumbnail_height_px = 100;
    item.thumbnail_crop_x_px = 10;
    item.thumbnail_crop_y_px = 10;
    item.thumbnail_crop_w_px = i == 0 ? 100 : 0;  // the second: no crop of its own
    item.thumbnail_crop_h_px = 50;
    nest_sheet.items.push_back(item);
    nest_sheets.push_back(nest_sheet);
  }
  s->preview_sheets = nest_sheets;
  s->file_preview_meta["file:1"] = loaded_meta(1000, 500, 100.0f);
  // The content crop is in pixels of the 1000 x 500 source. The new thumbnail is half as large in
  // each direction, so 20, 10, 100, 50 becomes 10, 5, 50, 25 for the item that has no crop width
  // of its own.
  s->file_preview_meta["file:1"].crop = {20, 10, 100, 50};
  PreparationRow& live = s->preparation_rows[0];
  live.thumbnail = solid_image(500, 250);
  ASSERT_TRUE(apply_preview_thumbnail(*s, live, true));
  // This item has its own crop, made for a 200 x 100 thumbnail. It is kept and scaled by 2.5, so
  // that it still covers the same part of the picture in the larger one.
  const PreviewSheetItem& a = s->preview_sheets[0].items[0];
  EXPECT_EQ(a.thumbnail_width_px, 500);
  EXPECT_EQ(std::vector<int>({a.thumbnail_crop_x_px, a.thumbnail_crop_y_px, a.thumbnail_crop_w_px,
                              a.thumbnail_crop_h_px}),
            std::vector<int>({25, 25, 250, 125}));
  const PreviewSheetItem& b = s->preview_sheets[1].items[0];  // the row's content crop, scaled
  EXPECT_EQ(std::vector<int>({b.thumbnail_crop_x_px, b.thumbnail_crop_y_px, b.thumbnail_crop_w_px,
                              b.thumbnail_crop_h_px}),
            std::vector<int>({10, 5, 50, 25}));
  EXPECT_NE(s->preview_sheets[0].content_signature, 77u);
  EXPECT_NE(s->preview_sheets[1].content_signature, 77u);
  // The line is written once per put and counts the items it changed, not once per item or sheet.
  EXPECT_EQ(s.hooks->lines_with("event=preview_thumbnail_applied"),
            std::vector<std::string>{
                "event=preview_thumbnail_applied row=file:1 updated_items=2 sheets=2"});
  const std::uint64_t signature = s->preview_sheets[0].content_signature;
  // The items already hold this picture, so the second put reports no change. The signature has to
  // stay as it is, because a new one would announce a change that did not happen.
  EXPECT_FALSE(apply_preview_thumbnail(*s, live, true));
  EXPECT_EQ(s->preview_sheets[0].content_signature, signature);
  EXPECT_EQ(s.hooks->lines_with("event=preview_thumbnail_applied").size(), 1u);

  // A crop outside the new thumbnail becomes the whole thumbnail.
  s->file_preview_meta.erase("file:1");
  // Without metadata there is no content crop to fall back on. The item's picture is removed so
  // that the same thumbnail counts as a change again, and x 600 lies outside its 500 pixels.
  PreviewSheetItem& c = s->preview_sheets.edit()[0].items[0];
  c.thumbnail_image = {};
  c.thumbnail_crop_x_px = 600;
  c.thumbnail_crop_w_px = 50;
  ASSERT_TRUE(apply_preview_thumbnail(*s, live, false));
  EXPECT_EQ(std::vector<int>({c.thumbnail_crop_x_px, c.thumbnail_crop_y_px, c.thumbnail_crop_w_px,
                              c.thumbnail_crop_h_px}),
            std::vector<int>({0, 0, 500, 250}));
}

// A put finds the items its rows name wherever the list has put them since the last put: after a
// new list, an edit that removed an item before them, or one that renamed an item.
TEST(SharedPreviewSheets, APutFindsItsItemsWhereTheListHasThemNow) {
  const auto item = [](const std::string& row, int copy) {
    PreviewSheetItem out;
    out.id = row + "#" + std::to_string(copy);
    out.source_id = row;
    return out;
  };
  struct Case {
    const char* what;
    std::function<void(ryn::qtui::PreviewSheetList&)> change;
    std::vector<std::string> expected;  // the ids of the items that show file:2's picture
  };
  const Case cases[] = {
      {"new list",
       [&](ryn::qtui::PreviewSheetList& list) {
         // The whole list is replaced, and file:2 now has the first and third item of a single
         // sheet. Positions kept from the old list would point at other items or at a sheet that
         // is gone.
         list = std::vector<PreviewSheet>{PreviewSheet{}};
         list.edit()[0].items = {item("file:2", 7), item("file:1", 1), item("file:2", 8)};
       },
       {"file:2#7", "file:2#8"}},
      {"item removed before",
       [](ryn::qtui::PreviewSheetList& list) {
         std::vector<PreviewSheet>& sheets = list.edit();
         // Removing file:1#1 moves file:2#1 from index 1 to index 0, while the item on the second
         // sheet keeps its place.
         sheets[0].items.erase(sheets[0].items.begin());
       },
       {"file:2#1", "file:2#2"}},
      {"item renamed",
       [](ryn::qtui::PreviewSheetList& list) {
         // The item keeps its place but now belongs to file:1, so file:2's picture must not land
         // in it.
         PreviewSheetItem& renamed = list.edit()[1].items[0];
         renamed.id = "file:1#9";
         renamed.source_id = "file:1";
       },
       {"file:2#1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanelService s;
    s->preparation_rows = {file_row("file:1", "/in/a.png", "a"),
                           file_row("file:2", "/in/b.png", "b")};
    std::vector<PreviewSheet> sheets(2);
    sheets[0].items = {item("file:1", 1), item("file:2", 1)};
    sheets[1].items = {item("file:2", 2)};
    s->preview_sheets = sheets;
    s->preparation_rows[0].thumbnail = solid_image(20, 10);
    // This first put comes before the change on purpose: whatever the service remembers about
    // where items are then describes the old list, and the second put has to notice that.
    ASSERT_TRUE(apply_preview_thumbnail(*s, s->preparation_rows[0], false));
    c.change(s->preview_sheets);
    s->preparation_rows[1].thumbnail = solid_image(30, 10);
    ASSERT_TRUE(apply_preview_thumbnail(*s, s->preparation_rows[1], false));
    std::vector<std::string> shown;
    for (const PreviewSheet& sheet : s->preview_sheets) {
      for (const PreviewSheetItem& it : sheet.items) {
        // The widths tell the pictures apart, 20 for file:1 and 30 for file:2. Validity alone
        // would also count the items that the first put filled.
        if (it.thumbnail_image.is_valid() && it.thumbnail_image.width == 30) shown.push_back(it.id);
      }
    }
    EXPECT_EQ(shown, c.expected);
  }
}

// The snapshot takes the preview's sheets without copying them: every snapshot of an unchanged
// preview holds the same list (one generation, one storage), and a change gives a new list while
// a snapshot already taken keeps what it showed.
TEST(SharedPreviewSheets, AnUnchangedPreviewIsSharedAndAChangeIsANewList) {
  PanelService s;
  PreparationRow row = file_row("file:1", "/in/a.png", "logo");
  s->preparation_rows = {row};
  std::vector<PreviewSheet> sheets(2);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    sheets[i].id = "sheet" + std::to_string(i);
    for (int k = 0; k < 300; ++k) {
      PreviewSheetItem item;
      // Numbers run on across the sheets: the last item of the second one is 1 * 300 + 299 + 1 =
      // 600.
      item.id = "file:1#" + std::to_string(i * 300 + k + 1);
      item.source_id = "file:1";
      // The items already state the 20 x 10 of the thumbnail that comes later, so the picture
      // itself is what changes.
      item.thumbnail_width_px = 20;
      item.thumbnail_height_px = 10;
      sheets[i].items.push_back(item);
    }
  }
  s->preview_sheets = sheets;
  s->preview_title = "nest";

  const MainWindowSnapshot first = s->build_main_window_snapshot();
  const MainWindowSnapshot second = s->build_main_window_snapshot();
  ASSERT_EQ(first.preview_sheets.size(), 2u);
  EXPECT_NE(first.preview_sheets.generation(), 0u);
  EXPECT_EQ(second.preview_sheets.generation(), first.preview_sheets.generation());
  // Compares addresses, not contents: equal copies would pass a comparison of values but would
  // mean that 600 items were copied for a snapshot.
  EXPECT_EQ(&second.preview_sheets.sheets(), &first.preview_sheets.sheets());

  // A thumbnail is a change; the same thumbnail again is none.
  PreparationRow& live = s->preparation_rows[0];
  live.thumbnail = solid_image(20, 10);
  ASSERT_TRUE(apply_preview_thumbnail(*s, live, true));
  const MainWindowSnapshot third = s->build_main_window_snapshot();
  EXPECT_NE(third.preview_sheets.generation(), first.preview_sheets.generation());
  // The very last item is checked, so the put has to have reached both sheets to their ends. The
  // first snapshot must not see the picture, since the put went into a new list.
  EXPECT_TRUE(third.preview_sheets[1].items[299].thumbnail_image.is_valid());
  EXPECT_FALSE(first.preview_sheets[1].items[299].thumbnail_image.is_valid());  // as it was shown
  EXPECT_FALSE(apply_preview_thumbnail(*s, live, true));
  // Asking to change a list must not by itself give it a new generation; calls that find nothing
  // to do leave the shared storage alone.
  stop_waiting_for_picture(*s, live);  // no item waits: nothing to change
  const MainWindowSnapshot fourth = s->build_main_window_snapshot();
  EXPECT_EQ(fourth.preview_sheets.generation(), third.preview_sheets.generation());
  EXPECT_EQ(&fourth.preview_sheets.sheets(), &third.preview_sheets.sheets());
}

}  // namespace

// A put that brought read thumbnails asks for the rasters the pictures want: a small preview in
// the same poll, a big one from the start of the next on, a slice of its items a poll (the walk
// goes through every item), those polls putting nothing of their own. A big nest's new layout
// asks the same way.
TEST(PolledThumbnails, ABigPreviewsRastersAreAskedForInThePollAfterThePut) {
  // One size just below the spacing limit and one for a big preview, so both sides of the choice
  // run through the same steps.
  for (const std::size_t items : {kThumbnailPutSpacingItems - 1, std::size_t{3000}}) {
    SCOPED_TRACE(items);
    PanelService s;
    // Each read succeeds at once with a small picture, so the number of requests is not held down
    // by failed reads.
    s.state().preview_raster_task = [](const std::string& path, std::uint32_t) {
      RuntimeFileThumbnail raster;
      raster.image = solid_image(16, 16);
      raster.image.source_path = path;
      raster.ok = true;
      return raster;
    };
    s.state().preview_raster_room = std::uint64_t{1} << 40;  // room for every item's raster
    PreviewSheet sheet;
    for (std::size_t i = 1; i <= items; ++i) {
      const std::string id = "file:" + std::to_string(i);
      PreviewSheetItem item;
      item.id = id + "#1";
      item.source_id = id;
      sheet.items.push_back(item);
      s->preparation_rows.push_back(file_row(id, "/in/" + std::to_string(i) + ".png"));
      s->preparation_rows.back().thumbnail = solid_image(8, 8);
      s->file_preview_meta[id] = qelvo_test::loaded_meta(400, 400, 300.0f);
    }
    s->preview_sheets = std::vector<PreviewSheet>{sheet};
    const auto asked = [&] { return s.state().preview_raster_reads.size(); };
    const auto shown = [&](std::size_t i) { return s->preview_sheets[0].items[i - 1].thumbnail_image.is_valid(); };
    // These two fields are set as a poll that has just read file:1's thumbnail leaves them. The
    // next call then puts it, and the flag is what makes that put ask for rasters.
    s.state().poll_thumbnail_rows = {"file:1"};
    s.state().poll_thumbnails_read = true;
    s->hooks().apply_file_preview_completions(*s);
    ASSERT_TRUE(shown(1));
    const bool big = items >= kThumbnailPutSpacingItems;
    EXPECT_EQ(asked() == 0, big);
    s.state().poll_thumbnail_rows = {"file:2"};
    // The spacing has passed, so it is not what holds back file:2. If its picture is missing after
    // this poll, the walk is the reason.
    s.clock.advance_ms(thumbnail_put_spacing(items).count());
    s->hooks().apply_file_preview_completions(*s);
    EXPECT_GT(asked(), 0u);
    EXPECT_EQ(shown(2), !big) << "the walk's poll put a picture too";
    if (!big) continue;
    // Starts at 1 because the poll above was already the walk's first.
    std::size_t walk_polls = 1;
    while (s.state().preview_raster_walk.active) {
      s->hooks().apply_file_preview_completions(*s);
      ++walk_polls;
      EXPECT_FALSE(shown(2)) << "the walk's poll put a picture too";
    }
    // The division rounds up, so a last slice that is not full still counts as a poll.
    EXPECT_EQ(walk_polls, (items + kRasterWalkSliceItems - 1) / kRasterWalkSliceItems);
    EXPECT_EQ(asked(), items) << "each item's row asked for once, over the slices";
    // The first poll after the walk puts file:2's picture, which shows that the waiting row was
    // kept and not dropped.
    s->hooks().apply_file_preview_completions(*s);
    EXPECT_TRUE(shown(2));
  }
}

// A nest's new layout gets its members' pictures: a small one at once; a big one a slice of
// members a poll from the next poll on, in the order of the list (not of the sheets), each slice
// shown (the first sheet's signature), and the rasters asked for after the last. A slice that
// finds another preview on show ends the slices.
TEST(PolledThumbnails, ABigNestsNewLayoutTakesItsPicturesASliceAPoll) {
  struct Case {
    std::size_t members;
    bool other_preview_after_first;
  };
  // The larger count is two full slices and a rest of 500, so the pictures take three polls. The
  // last case changes the preview after the first of them.
  for (const Case c : {Case{kThumbnailPutSpacingItems - 1, false}, Case{2 * kLayoutPictureSliceRows + 500, false},
                       Case{2 * kLayoutPictureSliceRows + 500, true}}) {
    SCOPED_TRACE(std::to_string(c.members) + (c.other_preview_after_first ? " other preview" : ""));
    PanelService s;
    // The result is empty on purpose: what matters here is when rasters are asked for, not what
    // comes back.
    s.state().preview_raster_task = [](const std::string&, std::uint32_t) { return RuntimeFileThumbnail{}; };
    PreparationRow nest;
    nest.id = "nest:1";
    nest.kind = "nest";
    nest.title = "Nest";
    nest.nest_mode = "box";
    s->preparation_rows.push_back(nest);
    // Two sheets, their items in the reverse order of the members.
    ProductGuiNestingPreviewTaskCompletion completion;
    completion.row_id = "nest:1";
    completion.label = "Nest";
    completion.outcome.ok = true;
    completion.outcome.preview_sheets.resize(2);
    for (std::size_t i = 1; i <= c.members; ++i) {
      PreparationRow member = file_row("nestfile:1:file:" + std::to_string(i), "/in/" + std::to_string(i) + ".png");
      member.kind = "nest_file";
      member.parent_id = "nest:1";
      member.thumbnail = solid_image(8, 8);
      s->file_preview_meta[member.id] = loaded_meta(400, 400, 300.0f);
      s->preparation_rows.push_back(member);
    }
    // Counting down reverses the items, and i % 2 puts even members on the first sheet and odd
    // ones on the second. Slices taken in sheet order would therefore bring other members first.
    for (std::size_t i = c.members; i >= 1; --i) {
      PreviewSheetItem item;
      item.id = "nestfile:1:file:" + std::to_string(i) + "#1";
      item.source_id = "nestfile:1:file:" + std::to_string(i);
      completion.outcome.preview_sheets[i % 2].items.push_back(item);
    }
    s->runtime_state.selected_nest_id = "nest:1";
    s->preview_row_id = "nest:1";  // as the layout's request left it
    // The members whose items hold their picture, as a count and as the highest member number.
    const auto pictured = [&] {
      std::size_t count = 0;
      std::size_t highest = 0;
      for (const PreviewSheet& sheet : s->preview_sheets) {
        for (const PreviewSheetItem& item : sheet.items) {
          if (!item.thumbnail_image.is_valid()) continue;
          ++count;
          // The member's number follows the last colon: nestfile:1:file:12 gives 12.
          highest = std::max<std::size_t>(highest, std::stoul(item.source_id.substr(item.source_id.rfind(':') + 1)));
        }
      }
      return std::make_pair(count, highest);
    };
    const auto asked = [&] { return s.state().preview_raster_reads.size(); };
    apply_nest_preview_completion(*s, completion);
    ASSERT_EQ(s->preview_sheets.size(), 2u);
    if (c.members < kThumbnailPutSpacingItems) {
      EXPECT_EQ(pictured(), std::make_pair(c.members, c.members));
      EXPECT_GT(asked(), 0u) << "a small preview's rasters are asked for at once";
      continue;
    }
    EXPECT_EQ(pictured().first, 0u) << "the layout's own step put pictures";
    s->hooks().apply_file_preview_completions(*s);
    EXPECT_EQ(pictured(), std::make_pair(kLayoutPictureSliceRows, kLayoutPictureSliceRows));
    // The runtime state repeats the first sheet's signature. It has to follow every slice, or the
    // window would not learn that the sheet has changed.
    EXPECT_EQ(s->runtime_state.first_preview_sheet_signature, s->preview_sheets[0].content_signature);
    if (c.other_preview_after_first) {
      // The remaining rows belong to a layout that is no longer on show, so the next poll drops
      // them. It puts no picture and asks for no raster.
      s->preview_row_id = "file:9";
      s->hooks().apply_file_preview_completions(*s);
      EXPECT_EQ(pictured().first, kLayoutPictureSliceRows);
      EXPECT_TRUE(s.state().layout_picture_rows.empty());
      EXPECT_EQ(asked(), 0u);
      continue;
    }
    const std::uint64_t first_signature = s->runtime_state.first_preview_sheet_signature;
    s->hooks().apply_file_preview_completions(*s);
    EXPECT_EQ(pictured(), std::make_pair(2 * kLayoutPictureSliceRows, 2 * kLayoutPictureSliceRows));
    // Neighbouring members alternate between the sheets, so the second slice changes the first
    // sheet again and its signature has to move on.
    EXPECT_NE(s->runtime_state.first_preview_sheet_signature, first_signature) << "the slice is not shown";
    EXPECT_EQ(s->runtime_state.first_preview_sheet_signature, s->preview_sheets[0].content_signature);
    EXPECT_EQ(asked(), 0u) << "the rasters are asked for once every picture is put";
    // The third poll puts the rest and only arms the walk; the first rasters are asked for in the
    // poll after it.
    s->hooks().apply_file_preview_completions(*s);
    EXPECT_EQ(pictured(), std::make_pair(c.members, c.members));
    EXPECT_TRUE(s.state().preview_raster_walk.active);
    EXPECT_EQ(asked(), 0u);
    s->hooks().apply_file_preview_completions(*s);
    EXPECT_GT(asked(), 0u);
  }
}

// Thumbnails the polls bring go into a small preview at once; into a big one (a nest of
// thousands being read) together, once a spacing after the last put, and never lost meanwhile.
TEST(PolledThumbnails, ABigPreviewTakesThemTogetherAtASpacing) {
  EXPECT_EQ(thumbnail_put_spacing(kThumbnailPutSpacingItems - 1).count(), 0);
  // The spacing grows with the preview but not in proportion: twenty times the items wait just
  // twice as long, so a huge nest still gets its pictures every few seconds.
  EXPECT_EQ(thumbnail_put_spacing(10000).count(), 1000);
  EXPECT_EQ(thumbnail_put_spacing(200000).count(), 2000);

  for (const std::size_t items : {kThumbnailPutSpacingItems - 1, std::size_t{3000}}) {
    SCOPED_TRACE(items);
    PanelService s;
    PreviewSheet sheet;
    for (std::size_t i = 1; i <= items; ++i) {
      PreviewSheetItem item;
      item.id = "file:" + std::to_string(i) + "#1";
      item.source_id = "file:" + std::to_string(i);
      sheet.items.push_back(item);
      s->preparation_rows.push_back(file_row("file:" + std::to_string(i), "/in/" + std::to_string(i) + ".png"));
      s->preparation_rows.back().thumbnail = solid_image(8, 8);
    }
    s->preview_sheets = std::vector<PreviewSheet>{sheet};
    const auto shown = [&](std::size_t i) { return s->preview_sheets[0].items[i - 1].thumbnail_image.is_valid(); };
    // A thumbnail comes, and the polls of the rasters' walk a put asked for follow.
    const auto brought = [&](std::size_t i) {
      s.state().poll_thumbnail_rows.push_back("file:" + std::to_string(i));
      s->hooks().apply_file_preview_completions(*s);
      while (s.state().preview_raster_walk.active) s->hooks().apply_file_preview_completions(*s);
    };
    brought(1);
    EXPECT_TRUE(shown(1)) << "the first put waits for nothing";
    // The clock has not moved since the first put, so in the big preview both thumbnails have to
    // wait, while the small one has a spacing of 0 and takes them at once.
    brought(2);
    brought(3);
    const bool spaced = items >= kThumbnailPutSpacingItems;
    EXPECT_EQ(shown(2), !spaced);
    EXPECT_EQ(shown(3), !spaced);
    // Passing the spacing does not put anything by itself; the next poll does, and it takes the
    // waiting rows along with the new one.
    s.clock.advance_ms(thumbnail_put_spacing(items).count());
    brought(4);
    EXPECT_TRUE(shown(2) && shown(3) && shown(4)) << "the thumbnails that waited are put with the next";
    if (!spaced) continue;
    // A put that took the window long (its cores busy) spaces the next by eight times that.
    s.state().thumbnails_put_cost_ns = 500'000'000;
    // The cost is set to 500 ms, and eight times that is 4000 ms. The usual spacing is therefore
    // no longer enough, and the fifth thumbnail still waits.
    s.clock.advance_ms(thumbnail_put_spacing(items).count());
    brought(5);
    EXPECT_FALSE(shown(5));
    // Advances by what is left of the 4000 ms, counted from the put that brought the fourth
    // thumbnail and not from the poll that had to wait.
    s.clock.advance_ms(4000 - thumbnail_put_spacing(items).count());
    brought(6);
    EXPECT_TRUE(shown(5) && shown(6));
  }
}
