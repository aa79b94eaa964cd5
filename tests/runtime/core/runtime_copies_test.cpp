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

TEST(RuntimeCopies, SnapshotSharesEveryRowThumbnailAndPreviewSheet) {
  ProductQtRuntimeServiceOptions options;  // every hook empty
  options.hardware_concurrency = [] { return 4u; };
  ProductQtRuntimeService service(ryn::RipSettings{}, ryn::JobSettings{}, options);
  qelvo_test::fill_runtime_service(service, 12, 6, 16);

  const ryn::qtui::MainWindowSnapshot snapshot = service.snapshot();
  ASSERT_EQ(snapshot.preparation_rows.size(), 12u);
  ASSERT_EQ(snapshot.rip_output_rows.size(), 6u);
  ASSERT_EQ(snapshot.preview_sheets.size(), 1u);
  EXPECT_EQ(qelvo_test::copied_pictures(service, snapshot), 0u);
  for (std::size_t i = 0; i < snapshot.preparation_rows.size(); ++i) {
    const ryn::qtui::PreviewImage& own = service.preparation_rows[i].thumbnail;
    EXPECT_TRUE(snapshot.preparation_rows[i].thumbnail.is_valid()) << i;
    EXPECT_EQ(own.shared_pixels.use_count(), 2) << i;  // the service's row and the snapshot's
  }

  // A second snapshot and a copy of it add owners, never buffers.
  const ryn::qtui::MainWindowSnapshot again = service.snapshot();
  const ryn::qtui::MainWindowSnapshot copy = again;
  EXPECT_EQ(qelvo_test::copied_pictures(service, again), 0u);
  EXPECT_EQ(qelvo_test::copied_pictures(service, copy), 0u);
  EXPECT_EQ(service.preparation_rows[0].thumbnail.shared_pixels.use_count(), 4);
  // The output record and the service's preview, whose list the three snapshots share.
  EXPECT_EQ(service.preview_sheets[0].raster_image.shared_pixels.use_count(), 2);
  EXPECT_EQ(&copy.preview_sheets.sheets(), &service.preview_sheets.sheets());
  EXPECT_EQ(&snapshot.preview_sheets.sheets(), &service.preview_sheets.sheets());
}

}  // namespace
