// Copies of runtime records and of whole snapshots share their pictures' pixel buffers: a snapshot
// is built on every poll, so copying pixels there would cost a full picture per row each time.

#include <gtest/gtest.h>

#include <chrono>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_records.h"
#include "runtime_service_fill.h"

namespace {

using namespace ryn::gui::runtime;

TEST(RuntimeCopies, DirectPrintItemRunMembersStartEmptyAndCopiesSharePreviewPixels) {
  DirectPrintQueueItem item;
  EXPECT_TRUE(item.preview_sheets.empty());
  EXPECT_FALSE(item.in_run);
  EXPECT_EQ(item.started_at.time_since_epoch().count(), 0);
  EXPECT_EQ(item.printing_started_at.time_since_epoch().count(), 0);
  EXPECT_EQ(item.finished_at.time_since_epoch().count(), 0);
  EXPECT_EQ(item.paused_at.time_since_epoch().count(), 0);
  EXPECT_EQ(item.paused_total.count(), 0);

  ryn::qtui::PreviewSheet sheet;
  sheet.raster_image = qelvo_test::shared_picture(4, 0xFF112233u);
  item.preview_sheets.push_back(sheet);
  const DirectPrintQueueItem copy = item;
  ASSERT_EQ(copy.preview_sheets.size(), 1u);
  EXPECT_EQ(copy.preview_sheets[0].raster_image.shared_pixels.get(),
            sheet.raster_image.shared_pixels.get());
  EXPECT_TRUE(copy.preview_sheets[0].raster_image.pixels.empty());
}

}  // namespace
