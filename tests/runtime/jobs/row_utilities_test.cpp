/*
 * Tests four helpers without a runtime service: finding the visible area in RGBA pixels, signing a
 * file's identity, naming a sheet label and building a one-item sheet for a single source. Each
 * test stands alone. Only the signature test writes to disk, through a temporary folder, because
 * it depends on a real file's modification time.
 */
#include "runtime/jobs/row_utilities.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/hash.h"
#include "input/import/import_cache.h"
#include "nesting/label_layout.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;

TEST(AutoCropFromProcessedPixels, BoundsAndErrors) {
  // 20000 bytes, four per pixel and all zero. A length of 19999 is one byte short and is refused
  // like a zero width.
  std::vector<std::uint8_t> pixels(100 * 50 * 4, 0);
  auto result = auto_crop_from_processed_pixels(pixels.data(), 19999, 100, 50);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Auto Crop processed pixels are not available.");
  EXPECT_EQ(auto_crop_from_processed_pixels(pixels.data(), pixels.size(), 0, 50).error,
            "Auto Crop processed pixels are not available.");
  result = auto_crop_from_processed_pixels(pixels.data(), pixels.size(), 100, 50);
  EXPECT_EQ(result.error, "Auto Crop found no visible pixels after processing.");

  // Offset 3 in a pixel is its alpha, and a value of 1 already counts as visible. Both edges are
  // included: the width is 70 - 20 + 1 = 51 and the height 30 - 10 + 1 = 21.
  pixels[(10 * 100 + 20) * 4 + 3] = 1;  // (20, 10)
  pixels[(30 * 100 + 70) * 4 + 3] = 255;  // (70, 30)
  result = auto_crop_from_processed_pixels(pixels.data(), pixels.size(), 100, 50);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.crop.x, 20u);
  EXPECT_EQ(result.crop.y, 10u);
  EXPECT_EQ(result.crop.width, 51u);
  EXPECT_EQ(result.crop.height, 21u);
  EXPECT_EQ(result.canvas_width, 100u);
  EXPECT_EQ(result.canvas_height, 50u);
}

TEST(FileIdentitySignature, PathAloneOrPathSizeAndTime) {
  qelvo_test::TempDir dir("qelvo_signature");
  const std::string missing = dir.file("missing.png");
  EXPECT_EQ(ryn::file_identity_signature(missing), std::to_string(ryn::fnv1a64(missing)));
  const std::string path = dir.file("art.png");
  // The temporary stream closes at the end of this statement, so the content is written before the
  // signature is taken.
  std::ofstream(path) << "pixels";
  const std::string before = ryn::file_identity_signature(path);
  EXPECT_NE(before, std::to_string(ryn::fnv1a64(path)));
  // Moves only the time, with path and size unchanged, and by whole seconds so that a coarse file
  // clock still shows it.
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  EXPECT_NE(ryn::file_identity_signature(path), before);
}

TEST(SheetLabelName, TitleThenSourcePath) {
  ryn::qtui::PreparationRow row;
  row.thumbnail_path = "/in/logo.png";
  // The title is empty, so the name comes from the path; without this check two empty names would
  // pass the comparison below.
  EXPECT_FALSE(sheet_label_name_for_row(row).empty());
  EXPECT_EQ(sheet_label_name_for_row(row), ryn::file_name_label_text("/in/logo.png"));
}

TEST(SingleSourceSheet, OneItemAtItsPrintSize) {
  ryn::qtui::PreparationRow row;
  row.id = "file:7";
  row.title = "Logo front";
  RowRipSource source;
  source.path = "/in/art.pdf";
  source.page_index = 2;
  source.page_count = 0;  // read as one page

  // The print size serves as the item's size and its content size, and the height also becomes the
  // sheet length, so no margin is added.
  const ryn::Sheet sheet = make_single_source_sheet(row, source, 8.5, 11.25, "Order 12");
  EXPECT_EQ(sheet.title, "Order 12");
  EXPECT_FLOAT_EQ(sheet.length_in, 11.25f);
  EXPECT_EQ(sheet.index, 0);
  EXPECT_EQ(sheet.count, 1);
  ASSERT_EQ(sheet.items.size(), 1u);
  const ryn::SheetItem& item = sheet.items[0];
  EXPECT_EQ(item.id, "file:7");
  EXPECT_EQ(item.source_id, "file:7");
  EXPECT_EQ(item.image_path, "/in/art.pdf");
  EXPECT_EQ(item.page_index, 2);
  EXPECT_EQ(item.page_count, 1);
  EXPECT_EQ(item.display_name, "Logo front");
  EXPECT_FLOAT_EQ(item.x_in, 0.0f);
  EXPECT_FLOAT_EQ(item.y_in, 0.0f);
  EXPECT_FLOAT_EQ(item.width_in, 8.5f);
  EXPECT_FLOAT_EQ(item.height_in, 11.25f);
  EXPECT_FLOAT_EQ(item.content_width_in, 8.5f);
  EXPECT_FLOAT_EQ(item.content_height_in, 11.25f);
  EXPECT_FALSE(item.rotated);

  // Without a label the sheet takes the row's label name; a real page count is kept.
  source.page_count = 5;
  const ryn::Sheet unlabeled = make_single_source_sheet(row, source, 8.5, 11.25, "");
  EXPECT_EQ(unlabeled.title, sheet_label_name_for_row(row));
  EXPECT_EQ(unlabeled.items[0].page_count, 5);
}

}  // namespace
