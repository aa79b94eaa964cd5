#include "runtime/previews/preview_rasters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../input/pdf_fixture.h"
#include "input/codecs/png_codec.h"
#include "preview_test_support.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_steps.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;
using ryn::qtui::PreviewImage;
using ryn::qtui::PreviewSheet;
using ryn::qtui::PreviewSheetItem;

using qelvo_test::file_row;
using qelvo_test::solid_image;

std::string write_picture(const qelvo_test::TempDir& dir, const std::string& name, std::uint32_t w,
                          std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 % 251);
  const std::string path = dir.file(name);
  EXPECT_TRUE(ryn::write_png_rgba(path, w, h, 300.0f, px));
  return path;
}

// Reading a list of pictures leaves each row a thumbnail of at most kRowThumbnailSide on its
// longer side, and nothing in the previews' image pool: what the list keeps per item is its
// thumbnail, whatever size the picture had.
TEST(RowThumbnails, ReadingPicturesKeepsEachRowAtTheSizeTheListShows) {
  qelvo_test::TempDir dir("qelvo_row_thumbs");
  qelvo_test::write_text_file(
      dir.file("page.pdf"),
      qelvo_test::one_picture_pdf(8.5, 11.0, 850, 1100, "/FlateDecode",
                                  qelvo_test::flate_striped_picture(850, 1100)));
  struct Case {
    std::string path;
    std::int32_t width;  // of the thumbnail
    std::int32_t height;
  };
  const std::vector<Case> cases = {
      {write_picture(dir, "square.png", 833, 833), 108, 108},
      {write_picture(dir, "banner.png", 2400, 300), 108, 14},
      {write_picture(dir, "small.png", 40, 30), 40, 30},  // smaller than shown: kept as it is
      {dir.file("page.pdf"), 84, 108},
  };
  qelvo_test::PreviewService<> s;
  for (const Case& c : cases) {
    s->preparation_rows.push_back(make_file_preparation_row(*s, {c.path, 0, 1, ""}));
  }
  const std::vector<PreparationRow> rows = s->preparation_rows;
  for (const PreparationRow& row : rows) ensure_row_metadata_requested(*s, row);
  ASSERT_TRUE(s.poll_until([&] {
    return std::all_of(s->preparation_rows.begin(), s->preparation_rows.end(),
                       [](const PreparationRow& row) { return row.thumbnail.is_valid(); });
  }));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PreparationRow& row = s->preparation_rows[i];
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(row.thumbnail.width, cases[i].width);
    EXPECT_EQ(row.thumbnail.height, cases[i].height);
    EXPECT_EQ(row.thumbnail_width_px, cases[i].width);
    EXPECT_EQ(row.thumbnail.pixel_words().size(),
              static_cast<std::size_t>(cases[i].width) * static_cast<std::size_t>(cases[i].height));
  }
  EXPECT_EQ(preview_state(*s).image_pool->bytes(), 0u);
}

// The reduction averages what it leaves out: a fine checker of black and white becomes grey,
// where a sample of one pixel in each cell would keep black or white.
TEST(RowThumbnails, TheReductionAveragesThePixelsItCovers) {
  const std::int32_t w = 432;
  const std::int32_t h = 216;
  auto words = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(w) * h);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      (*words)[static_cast<std::size_t>(y) * w + x] = (x + y) % 2 == 0 ? 0xFF000000u : 0xFFFFFFFFu;
    }
  }
  PreviewImage picture = make_preview_image(w, h, words);
  picture.source_path = "/in/checker.png";
  picture.page_index = 3;
  const PreviewImage reduced = reduce_preview_image(picture, kRowThumbnailSide);
  ASSERT_EQ(reduced.width, 108);
  ASSERT_EQ(reduced.height, 54);
  EXPECT_EQ(reduced.source_path, "/in/checker.png");
  EXPECT_EQ(reduced.page_index, 3u);
  std::set<std::uint32_t> values(reduced.pixel_words().begin(), reduced.pixel_words().end());
  EXPECT_EQ(values, (std::set<std::uint32_t>{0xFF808080u}));
  // A picture that fits is the same picture; nothing to reduce gives nothing.
  const PreviewImage fits = solid_image(108, 10);
  EXPECT_EQ(reduce_preview_image(fits, 108).shared_pixels, fits.shared_pixels);
  EXPECT_FALSE(reduce_preview_image(PreviewImage{}, 108).is_valid());
  EXPECT_FALSE(reduce_preview_image(picture, 0).is_valid());
}

// A nest sheet on show asks for the rasters of its items in their order while they fit in the
// room the pool gives them; the items that got one draw it, the others keep the thumbnail. A
// raster the pool evicted is read again when the sheet is shown again.
TEST(PreviewRasters, TheShownSheetReadsRastersWithinItsRoomInTheItemsOrder) {
  qelvo_test::PreviewService<> s;
  RuntimePreviewState& state = preview_state(*s);
  state.preview_raster_task = [](const std::string& path, std::uint32_t) {
    RuntimeFileThumbnail raster;
    raster.image = solid_image(512, 512);
    raster.image.source_path = path;
    raster.ok = true;
    return raster;
  };
  const std::uint64_t raster_bytes = preview_raster_bytes(4000, 4000);
  ASSERT_EQ(raster_bytes, 512u * 512u * 4u);
  state.preview_raster_room = 3 * raster_bytes;
  PreviewSheet sheet;
  sheet.id = "nest:1#sheet0";
  for (int i = 1; i <= 5; ++i) {
    PreparationRow row = file_row("nestfile:1:file:" + std::to_string(i), "/in/" + std::to_string(i) + ".png");
    row.kind = "nest_file";
    row.parent_id = "nest:1";
    row.thumbnail = solid_image(108, 108);
    s->preparation_rows.push_back(row);
    s->file_preview_meta[row.id] = qelvo_test::loaded_meta(4000, 4000, 300.0f);
    PreviewSheetItem item;
    item.id = row.id + "#1";
    item.source_id = row.id;
    item.thumbnail_image = row.thumbnail;
    item.thumbnail_width_px = item.thumbnail_height_px = 108;
    sheet.items.push_back(item);
  }
  // The sheet lists the items from the last row to the first.
  const auto all = sheet.items.for_change();
  std::reverse(all.begin(), all.end());
  s->preview_sheets = {sheet};

  const auto widths = [&] {
    std::vector<std::int32_t> out;
    for (const PreviewSheetItem& item : s->preview_sheets.front().items) {
      out.push_back(item.thumbnail_image.width);
    }
    return out;
  };
  const auto read_all = [&] {
    return s.poll_until([&] {
      apply_detail_preview_results(*s);
      return state.preview_raster_reads.size() == 0;
    });
  };
  EXPECT_EQ(request_preview_rasters(*s), 3u);
  EXPECT_EQ(s->hooks().detail_preview_tasks(*s), 3u);  // the window keeps polling for them
  ASSERT_TRUE(read_all());
  EXPECT_EQ(widths(), (std::vector<std::int32_t>{512, 512, 512, 108, 108}));
  EXPECT_EQ(state.preview_rasters.bytes(), 3 * raster_bytes);
  // Asked again with all three held: nothing more fits, nothing is read again.
  EXPECT_EQ(request_preview_rasters(*s), 0u);

  // The pool let the rasters go (as it does for newer images): the sheet shown again reads them.
  state.preview_rasters.clear();
  EXPECT_EQ(request_preview_rasters(*s), 3u);
  ASSERT_TRUE(read_all());
  EXPECT_EQ(state.preview_rasters.size(), 3u);

  // A row whose thumbnail is read again drops its raster: it was of the picture before.
  const std::string key = preview_raster_key(s->preparation_rows[4]);
  ASSERT_EQ(state.preview_rasters.count(key), 1u);
  RuntimeFilePreviewCompletion done;
  done.thumbnail_task = true;
  done.thumbnail.image = solid_image(108, 108);
  done.thumbnail.target_width = done.thumbnail.target_height = 108;
  done.thumbnail.ok = true;
  apply_file_preview_completion(*s, s->preparation_rows[4].id, done);
  EXPECT_EQ(state.preview_rasters.count(key), 0u);
}

// A single picture's sheet keeps no pixels past the image cache: the record of the last sheet
// of each row holds its layout only, so a detail preview the pool evicts is freed.
TEST(PreviewRasters, TheSingleFileSheetRecordHoldsNoPixels) {
  qelvo_test::PreviewService<> s;
  PreviewSheet sheet;
  sheet.id = "file:1";
  PreviewSheetItem item;
  item.id = "file:1";
  item.thumbnail_image = solid_image(600, 400);
  item.thumbnail_shared_pixels = item.thumbnail_image.shared_pixels;
  item.thumbnail_width_px = 600;
  item.thumbnail_height_px = 400;
  sheet.items.push_back(item);
  std::weak_ptr<const std::vector<std::uint32_t>> pixels = item.thumbnail_image.shared_pixels;
  store_single_file_preview_sheet(*s, "file:1", sheet);
  sheet = {};
  item = {};
  const auto& kept = preview_state(*s).single_file_preview_sheets;
  ASSERT_EQ(kept.count("file:1"), 1u);
  EXPECT_EQ(kept.at("file:1").items.front().thumbnail_width_px, 600);
  EXPECT_TRUE(pixels.expired());
}

}  // namespace
