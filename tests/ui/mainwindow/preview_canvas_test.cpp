// The preview canvas: tile layout and painting, pixmaps and caches, content signatures and
// set_preview, checked on offscreen grabs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "preview_canvas_test_support.h"
#include "support/paint_counter.h"
#include "support/paint_work.h"
#include "support/wait_until.h"

namespace {

using qelvo_test::blend;
using qelvo_test::count_colour;
using qelvo_test::grab_canvas;
using qelvo_test::make_item;
using qelvo_test::make_sheet;
using qelvo_test::near_colour;
using qelvo_test::PaintCounter;
using qelvo_test::PreviewCanvasTest;
using qelvo_test::solid_image;
using ryn::qtui::PreviewCanvas;
using ryn::qtui::PreviewImage;
using ryn::qtui::PreviewSheet;
using ryn::qtui::PreviewSheetItem;
using ryn::qtui::PreviewSheetLabel;

const QColor kWindow(0x14, 0x17, 0x1C);
const QColor kFrame(0x53, 0x95, 0xDE);
const QColor kLight(224, 229, 233);
const QColor kDark(198, 205, 211);

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int count_lines_with(const std::string& text, const std::string& needle) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) ++n;
  }
  return n;
}

TEST_F(PreviewCanvasTest, OneEmptySheetIsCentredAndFramedOnTheCheckerboard) {
  canvas->set_preview("", {make_sheet("s1", 13, 20)}, "k");
  QImage image = grab_canvas(*canvas);
  ASSERT_EQ(canvas->sheet_screen_rects().size(), 1u);
  EXPECT_EQ(canvas->sheet_screen_rects()[0], QRectF(170, 0, 260, 400));
  for (const QPoint p : {QPoint(170, 200), QPoint(429, 200), QPoint(300, 0), QPoint(300, 399)}) {
    EXPECT_EQ(QColor(image.pixel(p)), kFrame) << p.x() << "," << p.y();
  }
  EXPECT_EQ(QColor(image.pixel(175, 5)), kLight);
  EXPECT_EQ(QColor(image.pixel(187, 5)), kDark);
  EXPECT_EQ(QColor(image.pixel(187, 17)), kLight);
  EXPECT_EQ(QColor(image.pixel(100, 200)), kWindow);
  EXPECT_EQ(QColor(image.pixel(169, 200)), kWindow);
  EXPECT_EQ(QColor(image.pixel(431, 200)), kWindow);

  canvas->set_background_mode("solid", 0xFF111820u);
  EXPECT_EQ(canvas->preview_background_mode(), "solid");
  EXPECT_EQ(canvas->preview_background_rgb(), 0x111820u);
  image = grab_canvas(*canvas);
  EXPECT_EQ(QColor(image.pixel(175, 5)), QColor(17, 24, 32));
  EXPECT_EQ(QColor(image.pixel(187, 5)), QColor(17, 24, 32));

  canvas->set_background_mode("Solid", 0x111820);
  EXPECT_EQ(canvas->preview_background_mode(), "checkerboard");
  image = grab_canvas(*canvas);
  EXPECT_EQ(QColor(image.pixel(187, 5)), kDark);
}

TEST_F(PreviewCanvasTest, FiveSheetsInTwoColumnsLieInThreeRows) {
  canvas->setMinimumSize(0, 0);
  canvas->resize(700, 700);
  // Pixels per inch min(700 / 23, 700 / 20) = 30.4: tiles 700 wide, one column. A lower canvas
  // limits the scale by height instead: 700 x 200 gives 10 px per inch and tiles of 230.
  canvas->resize(700, 200);
  std::vector<PreviewSheet> sheets;
  const double heights[] = {20, 10, 15, 5, 8};
  for (int i = 0; i < 5; ++i) sheets.push_back(make_sheet("s" + std::to_string(i), 10, heights[i]));
  canvas->set_preview("", sheets, "k");
  grab_canvas(*canvas);
  const auto& rects = canvas->sheet_screen_rects();
  ASSERT_EQ(rects.size(), 5u);
  // Left margin (700 - 2 x 244 + 14) / 2 = 113; the 100 px sheets sit centred in 230 px tiles.
  EXPECT_EQ(rects[0].x(), 113 + 65);
  EXPECT_EQ(rects[1].x(), 113 + 244 + 65);
  EXPECT_EQ(rects[1].y(), rects[0].y());
  EXPECT_EQ(rects[2].y(), rects[0].y() + 200 + 14);  // row 1 as tall as its tallest sheet + 14
  EXPECT_EQ(rects[3].y(), rects[2].y());
  EXPECT_EQ(rects[4].y(), rects[2].y() + 150 + 14);
  EXPECT_EQ(rects[4].x(), rects[0].x());  // the third row holds one sheet, in the left column
  EXPECT_EQ(rects[2].size(), QSizeF(100, 150));
}

TEST_F(PreviewCanvasTest, MessageTinyCanvasAndBusyBox) {
  canvas->set_preview("Nothing to preview yet", {}, "");
  QImage image = grab_canvas(*canvas);
  EXPECT_GT(count_colour(image, image.rect(), QColor(0x8E, 0xA4, 0xB8), 0), 0);
  EXPECT_EQ(count_colour(image, QRect(0, 0, 600, 150), kWindow), 600 * 150);

  canvas->set_busy(true, "");
  EXPECT_EQ(view_changes, 2);  // the content change and the busy change
  image = grab_canvas(*canvas);
  // 260 x 54 centred on the widget centre (299, 199).
  const QColor box_fill = blend(QColor(13, 18, 24), 218, kWindow);
  EXPECT_TRUE(near_colour(image.pixel(175, 180), box_fill))
      << QColor(image.pixel(175, 180)).name().toStdString();
  EXPECT_TRUE(near_colour(image.pixel(420, 220), box_fill));
  EXPECT_EQ(QColor(image.pixel(165, 199)), kWindow);
  EXPECT_EQ(QColor(image.pixel(299, 232)), kWindow);
  EXPECT_GT(count_colour(image, QRect(169, 172, 260, 54), QColor(166, 205, 255), 0),
            0);  // the default text

  canvas->setMinimumSize(0, 0);
  canvas->resize(600, 20);
  canvas->set_preview("message", {make_sheet("s1", 13, 20)}, "k2");
  image = grab_canvas(*canvas);
  EXPECT_EQ(count_colour(image, image.rect(), kWindow), 600 * 20);
  EXPECT_TRUE(canvas->sheet_screen_rects().empty());
}

TEST_F(PreviewCanvasTest, OpaqueRasterHidesTheCheckerboardAndOneClearPixelBringsItBack) {
  PreviewSheet sheet = make_sheet("raster", 13, 20);
  sheet.raster_authoritative = true;
  sheet.raster_width_px = 26;
  sheet.raster_height_px = 40;
  sheet.raster_pixels.assign(26 * 40, 0xFF2060A0u);
  canvas->set_preview("", {sheet}, "k");
  QImage image = grab_canvas(*canvas);
  // Drawn again at other views: the raster is scanned once per raster key.
  canvas->zoom_by(1.5);
  grab_canvas(*canvas);
  canvas->fit_view();
  grab_canvas(*canvas);
  EXPECT_EQ(canvas->sheet_alpha_scan_count(), 1);
  EXPECT_EQ(QColor(image.pixel(175, 5)), QColor(0x20, 0x60, 0xA0));

  sheet.raster_pixels[0] = 0x00000000u;  // raster pixel (0, 0) covers screen (170..179, 0..9)
  sheet.content_signature = 2;
  canvas->set_preview("", {sheet}, "k");
  image = grab_canvas(*canvas);
  EXPECT_EQ(canvas->sheet_alpha_scan_count(), 2);
  EXPECT_EQ(QColor(image.pixel(175, 5)), kLight);
  EXPECT_EQ(QColor(image.pixel(185, 5)), QColor(0x20, 0x60, 0xA0));

  PreviewSheet preparing = make_sheet("preparing", 13, 20);
  preparing.raster_authoritative = true;
  preparing.raster_width_px = 26;
  preparing.raster_height_px = 40;  // no pixels yet
  canvas->set_preview("", {preparing}, "k");
  image = grab_canvas(*canvas);
  EXPECT_GT(count_colour(image, QRect(170, 0, 260, 400), QColor(0x77, 0xAC, 0xE0), 0), 0);
}

TEST_F(PreviewCanvasTest, ItemsFromRealArtworkAreTurnedClippedAndPlaceheld) {
  if (!qelvo_test::canvas_artwork_available()) GTEST_SKIP() << "openclipart-png is not installed";
  canvas->set_background_mode("solid", 0x000000);
  // A picture whose left half is red and right half blue, drawn turned by 90 degrees: the red
  // half lands at the top of the tall box.
  QImage halves(40, 20, QImage::Format_ARGB32_Premultiplied);
  halves.fill(Qt::blue);
  QPainter(&halves).fillRect(0, 0, 20, 20, Qt::red);
  PreviewSheetItem turned =
      make_item("turned", 0.5, 0.5, 4, 8, qelvo_test::preview_image_from(halves));
  turned.rotated = true;
  turned.content_width_in = 8;
  turned.content_height_in = 4;
  // A real alpha PNG clipped to an octagon: the box's corners show the sheet background.
  PreviewSheetItem art =
      make_item("art", 6, 0.5, 6, 6, qelvo_test::artwork_thumbnail(qelvo_test::kCanvasArtwork[0]));
  art.contour_polygons = {qelvo_test::octagon_contour(art)};
  // No thumbnail and no file: the placeholder with its title.
  PreviewSheetItem missing = make_item("missing", 6, 10, 6, 4);
  missing.title = "Lost artwork";
  missing.image_path = "/nonexistent/lost.png";
  PreviewSheet sheet = make_sheet("s1", 13, 20);
  sheet.draw_item_frames = false;
  sheet.items = {turned, art, missing};
  canvas->set_preview("", {sheet}, "k");
  const QImage image = grab_canvas(*canvas);
  // The turned item: box (180, 10, 80, 160) at 20 px per inch.
  EXPECT_EQ(QColor(image.pixel(220, 40)), QColor(Qt::red));
  EXPECT_EQ(QColor(image.pixel(220, 140)), QColor(Qt::blue));
  EXPECT_EQ(ryn::qtui::item_rotation_degrees(turned), 90.0);
  // The octagon item: box (290, 10, 120, 120); its top-left corner lies outside the outline.
  EXPECT_EQ(QColor(image.pixel(293, 13)), QColor(0, 0, 0));
  // The placeholder: box (290, 200, 120, 80).
  EXPECT_EQ(QColor(image.pixel(293, 203)), QColor(33, 40, 47));
  EXPECT_GT(count_colour(image, QRect(290, 200, 120, 80), QColor(115, 130, 145), 0), 0);
}

// An item without a thumbnail yet whose file is large artwork: the file is read at preview size
// away from the paint (a whole read of such a file takes seconds), so the first paint shows the
// item's title box at once and the picture follows when the read is done. A small file is read
// at once. While the runtime itself reads the picture, the canvas reads nothing (one read of a
// huge file is enough) and says the picture is being read; when that read ends without a
// picture, the canvas reads the file after all.
TEST_F(PreviewCanvasTest, LargePictureFilesAreReadOutsideThePaint) {
  struct Case {
    const char* what;
    int width_px, height_px;
    bool runtime_reading;
    bool at_once;
  };
  const Case cases[] = {
      {"large", 4000, 800, false, false},
      {"small", 400, 80, false, true},
      {"read-by-runtime", 4000, 800, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir.path() / (std::string(c.what) + ".png")).string();
    QImage red(c.width_px, c.height_px, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(path)));
    PreviewSheetItem item = make_item(c.what, 0.5, 0.5, 10, 2);
    item.title = c.what;
    item.image_path = path;
    item.picture_reading = c.runtime_reading;
    PreviewSheet sheet = make_sheet(std::string("s-") + c.what, 13, 20);
    sheet.draw_item_frames = false;
    sheet.items = {item};
    const int reads_before = canvas->picture_file_read_count();
    canvas->set_preview("", {sheet}, c.what);
    // The item's box is (180, 10, 200, 40); a point near its corner, clear of the title text.
    const QPoint corner(184, 14);
    const QImage first = grab_canvas(*canvas);
    if (c.at_once) {
      EXPECT_EQ(QColor(first.pixel(corner)), QColor(Qt::red));
      continue;
    }
    EXPECT_EQ(QColor(first.pixel(corner)), QColor(33, 40, 47)) << "the paint read the large file";
    if (c.runtime_reading) {
      EXPECT_EQ(canvas->picture_file_read_count(), reads_before) << "a second read of the file";
      // The box says more than the title: the text reaches below the title's one line.
      const QImage alone = [&] {
        PreviewSheet quiet = sheet;
        quiet.items[0].picture_reading = false;
        quiet.items[0].image_path.clear();
        canvas->set_preview("", {quiet}, c.what);
        return grab_canvas(*canvas);
      }();
      EXPECT_GT(count_colour(first, QRect(180, 10, 200, 40), QColor(115, 130, 145), 0),
                count_colour(alone, QRect(180, 10, 200, 40), QColor(115, 130, 145), 0));
      // The runtime's read ended without a picture: the canvas reads the file itself.
      sheet.items[0].picture_reading = false;
      canvas->set_preview("", {sheet}, c.what);
      (void)grab_canvas(*canvas);
    }
    EXPECT_TRUE(qelvo_test::wait_until([&] {
      QCoreApplication::processEvents();
      return QColor(grab_canvas(*canvas).pixel(corner)) == QColor(Qt::red);
    })) << "the picture never arrived";
  }
}

TEST_F(PreviewCanvasTest, MagnifiedThumbnailsAreNotSmoothedAndFramesFollowTheSheet) {
  QImage four(2, 2, QImage::Format_ARGB32_Premultiplied);
  four.setPixel(0, 0, qRgb(255, 0, 0));
  four.setPixel(1, 0, qRgb(0, 255, 0));
  four.setPixel(0, 1, qRgb(0, 0, 255));
  four.setPixel(1, 1, qRgb(255, 255, 255));
  PreviewSheet sheet = make_sheet("s1", 13, 20);
  sheet.items = {make_item("big", 1, 1, 5, 5, qelvo_test::preview_image_from(four))};
  canvas->set_preview("", {sheet}, "k");
  QImage image = grab_canvas(*canvas);
  // The item covers (190, 20, 100, 100); every pixel inside but the frame is one of the four.
  const QColor allowed[] = {Qt::red, Qt::green, Qt::blue, Qt::white};
  int others = 0;
  for (int y = 22; y < 118; ++y) {
    for (int x = 192; x < 288; ++x) {
      bool ok = false;
      for (const QColor& c : allowed) ok = ok || QColor(image.pixel(x, y)) == c;
      if (!ok) ++others;
    }
  }
  EXPECT_EQ(others, 0);
  // Frames on: the outline in (81, 151, 224, 170) over the item's edge pixels.
  EXPECT_TRUE(near_colour(image.pixel(190, 30), blend(QColor(81, 151, 224), 170, Qt::red), 3))
      << QColor(image.pixel(190, 30)).name().toStdString();
  sheet.draw_item_frames = false;
  canvas->set_preview("", {sheet}, "k");
  image = grab_canvas(*canvas);
  EXPECT_EQ(QColor(image.pixel(190, 30)), QColor(Qt::red));
}

TEST_F(PreviewCanvasTest, LabelsTooSmallAreSkippedAndFontSizesStayPositive) {
  canvas->set_background_mode("solid", 0xFFFFFF);
  PreviewSheet sheet = make_sheet("s1", 13, 20);
  PreviewSheetLabel thin;
  thin.text = "MMMMMMMMMM";
  thin.x_in = 1;
  thin.y_in = 2;
  thin.width_in = 10;
  thin.height_in = 0.05;  // 1 px on screen
  thin.font_height_in = 1;
  thin.color_rgb = 0x000000;
  PreviewSheetLabel name = thin;
  name.y_in = 10;
  name.height_in = 1.5;
  name.font_height_in = 1;
  name.bold = true;
  sheet.labels = {thin, name};
  canvas->set_preview("", {sheet}, "k");
  const QImage image = grab_canvas(*canvas);
  EXPECT_EQ(count_colour(image, QRect(171, 38, 258, 5), QColor(Qt::white)), 258 * 5);
  EXPECT_GT(count_colour(image, QRect(190, 200, 200, 30), QColor(Qt::black), 60), 20);
  EXPECT_EQ(ryn::qtui::label_pixel_size(20, 0), 1);
  EXPECT_EQ(ryn::qtui::label_pixel_size(20, 1), 20);
  EXPECT_EQ(ryn::qtui::label_pixel_size(20, std::nan("")), 1);
}

TEST_F(PreviewCanvasTest, ProgressFillTintsTheBottomOfTheSheet) {
  canvas->set_background_mode("solid", 0x111820);
  canvas->set_preview("", {make_sheet("s1", 13, 20)}, "k");
  const QColor sheet_colour(0x11, 0x18, 0x20);
  const QColor tint = blend(QColor(0x3F, 0x7F, 0xD6), 96, sheet_colour);
  struct Case {
    double progress;
    bool fill;
    bool line;
  };
  for (const Case c : {Case{0.4, true, true}, Case{1.0, true, false}, Case{0.0, false, false}}) {
    canvas->set_progress(true, c.progress);
    const QImage image = grab_canvas(*canvas);
    EXPECT_EQ(near_colour(image.pixel(300, 390), tint), c.fill) << c.progress;
    EXPECT_TRUE(near_colour(image.pixel(300, 200), c.progress >= 1.0 ? tint : sheet_colour))
        << c.progress;
    if (c.progress == 0.4) {
      // The fill starts at y 240 under a 2 px line of #5CA7FF at alpha 210.
      EXPECT_TRUE(near_colour(image.pixel(300, 250), tint));
      EXPECT_EQ(QColor(image.pixel(300, 236)), sheet_colour);
      const QRgb line = image.pixel(300, 240);
      EXPECT_GT(qBlue(line), 200) << QColor(line).name().toStdString();
      EXPECT_GT(qGreen(line), 120);
    }
    if (c.progress == 1.0) {
      EXPECT_TRUE(near_colour(image.pixel(300, 1), tint));
    }
  }
}

TEST(PreviewCanvasPixmaps, CostsAnglesAndRotatedSizes) {
  EXPECT_EQ(
      ryn::qtui::pixmap_cache_cost(QPixmap::fromImage(QImage(1000, 1000, QImage::Format_ARGB32))),
      3907);
  EXPECT_EQ(ryn::qtui::pixmap_cache_cost(QPixmap::fromImage(QImage(1, 1, QImage::Format_ARGB32))),
            1);
  EXPECT_EQ(ryn::qtui::pixmap_cache_cost(QPixmap()), 1);
  const struct {
    double in;
    double out;
  } angles[] = {{-90, 270},
                {720, 0},
                {359.9999999, 0},
                {std::nan(""), 0},
                {std::numeric_limits<double>::infinity(), 0},
                {450, 90},
                {-360, 0},
                {12.5, 12.5}};
  for (const auto& a : angles) EXPECT_DOUBLE_EQ(ryn::qtui::normalized_angle(a.in), a.out) << a.in;

  PreviewSheetItem item = make_item("i", 0, 0, 5, 10);
  item.content_width_in = 2;
  item.content_height_in = 1;
  const QSizeF turned = ryn::qtui::rotated_content_size(item, QRectF(0, 0, 100, 200), QRectF(), 90);
  EXPECT_NEAR(turned.width(), 200, 1e-9);
  EXPECT_NEAR(turned.height(), 100, 1e-9);
  EXPECT_EQ(ryn::qtui::rotated_content_size(item, QRectF(0, 0, 100, 200), QRectF(), 180),
            QSizeF(100, 200));
  EXPECT_TRUE(
      ryn::qtui::rotated_content_size(item, QRectF(0, 0, 0.5, 200), QRectF(), 90).isEmpty());
  item.rotated = true;
  EXPECT_EQ(ryn::qtui::item_rotation_degrees(item), 90.0);
  item.rotation_degrees = 360;
  EXPECT_EQ(ryn::qtui::item_rotation_degrees(item), 90.0);
  item.rotated = false;
  item.rotation_degrees = -360;
  EXPECT_EQ(ryn::qtui::item_rotation_degrees(item), 0.0);
}

TEST_F(PreviewCanvasTest, ThumbnailCacheKeysFollowTheBuffers) {
  const PreviewImage red = solid_image(8, 8, Qt::red);
  const PreviewImage other = solid_image(8, 8, Qt::green);  // same size and count, other buffer
  PreviewSheet sheet = make_sheet("s1", 13, 20);
  sheet.items = {make_item("a", 1, 1, 2, 2, red), make_item("b", 4, 1, 2, 2, red),
                 make_item("c", 7, 1, 2, 2, other)};
  canvas->set_preview("", {sheet}, "k");
  grab_canvas(*canvas);
  EXPECT_EQ(canvas->cache_figures(PreviewCanvas::Cache::thumbnail).entries, 2);

  // An incomplete picture (no pixels) with a complete raw buffer: drawn from the raw buffer.
  PreviewSheetItem raw = make_item("raw", 1, 5, 2, 2);
  raw.thumbnail_image.width = 8;
  raw.thumbnail_image.height = 8;
  raw.thumbnail_image.stride = 32;
  raw.thumbnail_width_px = 8;
  raw.thumbnail_height_px = 8;
  raw.thumbnail_shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(64, 0xFF00FF00u);
  // A crop entirely outside the picture: the whole picture is drawn.
  PreviewSheetItem cropped = make_item("crop", 5, 5, 2, 2, solid_image(8, 8, Qt::blue));
  cropped.thumbnail_crop_x_px = 50;
  cropped.thumbnail_crop_y_px = 50;
  cropped.thumbnail_crop_w_px = 4;
  cropped.thumbnail_crop_h_px = 4;
  sheet.items = {raw, cropped};
  sheet.draw_item_frames = false;
  canvas->set_preview("", {sheet}, "k");
  const QImage image = grab_canvas(*canvas);
  EXPECT_EQ(QColor(image.pixel(210, 130)), QColor(0, 255, 0));  // (190 + 20, 100 + 30)
  EXPECT_EQ(QColor(image.pixel(290, 130)), QColor(0, 0, 255));
  const QPixmap from_raw = canvas->thumbnail_pixmap(canvas->sheets()[0].items[0]);
  EXPECT_EQ(from_raw.size(), QSize(8, 8));
  EXPECT_EQ(ryn::qtui::thumbnail_crop_rect(QSizeF(8, 8), canvas->sheets()[0].items[1]),
            QRectF(0, 0, 8, 8));
  PreviewSheetItem inside = cropped;
  inside.thumbnail_crop_x_px = 6;
  inside.thumbnail_crop_y_px = 2;
  EXPECT_EQ(ryn::qtui::thumbnail_crop_rect(QSizeF(8, 8), inside), QRectF(6, 2, 2, 4));
}

// A picture far larger than its place on screen (3000 x 3000 x 4 bytes = 35157 KiB, above the
// 32768 KiB thumbnail budget, drawn 200 px wide) is drawn from a copy reduced by halving steps to
// at least its drawn size, made once and kept; zoomed in, a larger copy is made once more. The
// whole picture is never converted to a pixmap.
TEST_F(PreviewCanvasTest, LargePicturesAreDrawnFromAReducedCopyMadeOnce) {
  PreviewSheet sheet = make_sheet("s1", 13, 20);
  sheet.draw_item_frames = false;
  QImage picture(3000, 3000, QImage::Format_ARGB32_Premultiplied);
  picture.fill(QColor(200, 40, 10));
  QPainter(&picture).fillRect(1500, 0, 1500, 3000, QColor(10, 40, 200));  // the right half blue
  sheet.items = {make_item("huge", 1, 1, 10, 10, qelvo_test::preview_image_from(picture))};
  canvas->set_preview("", {sheet}, "k");
  QImage image = grab_canvas(*canvas);
  // The item covers (190, 20, 200, 200).
  EXPECT_EQ(QColor(image.pixel(240, 100)), QColor(200, 40, 10));
  EXPECT_EQ(QColor(image.pixel(340, 100)), QColor(10, 40, 200));
  EXPECT_EQ(canvas->reduced_pictures_made(), 1);
  const auto figures = canvas->cache_figures(PreviewCanvas::Cache::thumbnail);
  EXPECT_EQ(figures.entries, 1);
  EXPECT_EQ(figures.total_cost, 550);  // 375 x 375 x 4 bytes: three halvings
  grab_canvas(*canvas);
  grab_canvas(*canvas);
  EXPECT_EQ(canvas->reduced_pictures_made(), 1) << "the reduced copy is made again at a paint";

  canvas->zoom_by(4.0);
  image = grab_canvas(*canvas);
  EXPECT_EQ(QColor(image.pixel(300, 200)), QColor(10, 40, 200));  // the centre, right of the middle
  EXPECT_EQ(canvas->reduced_pictures_made(), 2);
  EXPECT_LE(canvas->cache_figures(PreviewCanvas::Cache::thumbnail).total_cost,
            35157 / 3);  // and 1500 x 1500
  EXPECT_EQ(ryn::qtui::reduction_level(QSizeF(3000, 3000), QSizeF(200, 200)), 3);
  EXPECT_EQ(ryn::qtui::reduction_level(QSizeF(3000, 3000), QSizeF(1600, 1600)), 0);
  EXPECT_EQ(ryn::qtui::reduction_level(QSizeF(3000, 1000), QSizeF(100, 400)), 1);

  QCache<QString, QPixmap> small(1);
  const QPixmap pixmap = QPixmap::fromImage(QImage(100, 100, QImage::Format_ARGB32));
  EXPECT_FALSE(canvas->cache_pixmap(small, "k", pixmap).isNull());
  EXPECT_EQ(small.count(), 0);
}

// A repaint places the sheet layer made on the renderer's thread: it reads about the canvas's
// own pixels, for a nest of one item as for a 22 x 88 in nest of 50 items with pictures of their
// own, and makes no picture. Zoomed in, the layer is made again once, off the paint; until it
// is there the paint shows the last one moved to the new view.
TEST_F(PreviewCanvasTest, ARepaintReadsTheCanvasPixelsWhateverTheNest) {
  const std::int64_t canvas_pixels = 600 * 400;
  for (const int count : {1, 50}) {
    SCOPED_TRACE(count);
    PreviewSheet sheet = make_sheet("tall", 22, 88);
    for (int i = 0; i < count; ++i) {
      sheet.items.push_back(make_item("i" + std::to_string(i), 0.2 + (i % 5) * 4.35,
                                      0.2 + (i / 5) * 8.75, 4, 8,
                                      solid_image(256, 512, QColor(40 + i * 4, 90, 160))));
    }
    canvas->set_preview("", {sheet}, "nest:" + std::to_string(count));
    grab_canvas(*canvas);
    const std::uint64_t layers = canvas->scenes_made();
    for (int repaint = 0; repaint < 3; ++repaint) {
      qelvo_test::PaintWorkDevice device(canvas->size());
      canvas->render(&device);
      EXPECT_LE(device.work().source_pixels, 2 * canvas_pixels);
      EXPECT_LE(device.work().pictures, 2);
    }
    EXPECT_EQ(canvas->scenes_made(), layers);

    canvas->zoom_by(2.0);
    qelvo_test::PaintWorkDevice zoomed(canvas->size());
    canvas->render(&zoomed);  // the last layer, moved
    EXPECT_LE(zoomed.work().source_pixels, 2 * canvas_pixels);
    grab_canvas(*canvas);
    EXPECT_EQ(canvas->scenes_made(), layers + 1);
    canvas->fit_view();
  }
}

TEST(PreviewSignatures, TitlesBuffersAndFileIdsAreLeftOut) {
  PreviewSheet sheet = make_sheet("s1", 13, 20);
  sheet.items = {make_item("a", 1, 1, 2, 2, solid_image(4, 4, Qt::red))};
  const auto base = ryn::qtui::preview_content_signature("m", {sheet});
  PreviewSheet renamed = sheet;
  renamed.items[0].title = "another title";
  renamed.items[0].thumbnail_image = solid_image(4, 4, Qt::blue);  // other buffer, same shape
  renamed.items[0].thumbnail_image.dpi_x = 300;
  renamed.items[0].thumbnail_image.pixel_format = "other";
  EXPECT_EQ(ryn::qtui::preview_content_signature("m", {renamed}), base);
  PreviewSheet moved = sheet;
  moved.items[0].x_in += 0.001;
  EXPECT_NE(ryn::qtui::preview_content_signature("m", {moved}), base);
  EXPECT_NE(ryn::qtui::preview_placement_signature({moved}),
            ryn::qtui::preview_placement_signature({sheet}));
  EXPECT_EQ(ryn::qtui::preview_identity_signature({moved}),
            ryn::qtui::preview_identity_signature({sheet}));
  EXPECT_NE(ryn::qtui::preview_content_signature("n", {sheet}), base);

  PreviewSheet detail = make_sheet("file-detail:row7:2", 13, 20);
  PreviewSheet plain = make_sheet("file:row7", 13, 20);
  EXPECT_EQ(ryn::qtui::sheet_identity_key(detail), "file:row7");
  EXPECT_EQ(ryn::qtui::sheet_identity_key(plain), "file:row7");
  EXPECT_EQ(ryn::qtui::sheet_identity_key(make_sheet("file-light:row7", 1, 1)), "file:row7");
  EXPECT_EQ(ryn::qtui::sheet_identity_key(make_sheet("nest:row7:1", 1, 1)), "nest:row7:1");
  EXPECT_EQ(ryn::qtui::preview_identity_signature({detail}),
            ryn::qtui::preview_identity_signature({plain}));
  // The mixing of an empty list: basis, then the count 0.
  EXPECT_EQ(ryn::qtui::preview_identity_signature({}),
            (0x14650FB0739D0383ULL ^ 0) * 0x100000001B3ULL);
}

// Every label field changes the content signature; only the fields that move or size what is
// drawn change the placement signature too.
TEST(PreviewSignatures, LabelFieldsReachTheSignaturesThatNeedThem) {
  PreviewSheet sheet = make_sheet("s1", 13, 20);
  PreviewSheetLabel label;
  label.text = "Sheet 1";
  label.x_in = 1;
  label.y_in = 19;
  label.width_in = 4;
  label.height_in = 0.3;
  label.font_height_in = 0.2;
  sheet.labels = {label};
  struct Case {
    const char* what;
    void (*change)(PreviewSheetLabel&);
    bool moves;
  };
  const Case cases[] = {
      {"text", [](PreviewSheetLabel& l) { l.text = "Sheet 2"; }, true},
      {"x", [](PreviewSheetLabel& l) { l.x_in += 0.01; }, true},
      {"font height", [](PreviewSheetLabel& l) { l.font_height_in = 0.3; }, true},
      {"logo", [](PreviewSheetLabel& l) { l.has_logo = true; }, true},
      {"colour", [](PreviewSheetLabel& l) { l.color_rgb = 0xFF0000; }, false},
      {"font", [](PreviewSheetLabel& l) { l.font_family = "Serif"; }, false},
      {"bold", [](PreviewSheetLabel& l) { l.bold = true; }, false},
      {"underline", [](PreviewSheetLabel& l) { l.underline = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreviewSheet changed = sheet;
    c.change(changed.labels[0]);
    EXPECT_NE(ryn::qtui::preview_content_signature("m", {changed}),
              ryn::qtui::preview_content_signature("m", {sheet}));
    EXPECT_EQ(ryn::qtui::preview_placement_signature({changed}) !=
                  ryn::qtui::preview_placement_signature({sheet}),
              c.moves);
  }
}

class SetPreviewTest : public PreviewCanvasTest {
 protected:
  static std::vector<PreviewSheet> nest(int sheets, int items_per_sheet, double height_in = 20) {
    std::vector<PreviewSheet> out;
    for (int s = 0; s < sheets; ++s) {
      PreviewSheet sheet = make_sheet("nest:n1:" + std::to_string(s), 13, height_in);
      for (int i = 0; i < items_per_sheet; ++i) {
        sheet.items.push_back(make_item("item" + std::to_string(s) + "_" + std::to_string(i),
                                        1 + (i % 4) * 3, 1 + (i / 4) * 2.5, 2, 2,
                                        solid_image(16, 16, QColor(40 * i % 255, 90, 160))));
      }
      out.push_back(sheet);
    }
    return out;
  }
};

// The window hands the canvas its whole state at every refresh: what did not change repaints
// nothing (a RIP refreshes the window several times a second).
TEST_F(SetPreviewTest, UnchangedContentChangesNothing) {
  canvas->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
  auto sheets = nest(1, 3);
  const auto refresh_the_rest = [this] {
    canvas->set_print_region(true, false, true, 0.2, 0.9);
    canvas->set_background_mode("checkerboard", 0x111820);
    canvas->set_busy(false, "");
    canvas->set_progress(false, 0.0);
    canvas->set_display_units(ryn::DisplayUnits::in);
    canvas->set_hint_overlays_visible(true);
    canvas->set_hint_brush("off", 36, false);
  };
  canvas->set_preview("", sheets, "nest:n1");
  refresh_the_rest();
  grab_canvas(*canvas);
  QApplication::processEvents();
  ASSERT_GT(canvas->cache_figures(PreviewCanvas::Cache::thumbnail).entries, 0);
  const auto generation = canvas->content_invalidation_generation();
  PaintCounter counter;
  canvas->installEventFilter(&counter);
  const int views = view_changes;
  sheets[0].items[1].title = "renamed";
  canvas->set_preview("", sheets, "nest:n1");
  refresh_the_rest();
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, 0);
  EXPECT_EQ(view_changes, views);
  EXPECT_EQ(canvas->content_invalidation_generation(), generation);
  EXPECT_GT(canvas->cache_figures(PreviewCanvas::Cache::thumbnail).entries, 0);
  EXPECT_EQ(canvas->sheets()[0].items[1].title, "item0_1");  // the shown sheets stay
  canvas->set_print_region(true, false, true, 0.25, 0.9);  // a changed region is drawn
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, 1);
  canvas->removeEventFilter(&counter);
}

TEST_F(SetPreviewTest, ChangedContentKeepsOrResetsTheView) {
  auto sheets = nest(1, 3);
  canvas->set_preview("", sheets, "nest:n1");
  grab_canvas(*canvas);
  ASSERT_GT(canvas->cache_figures(PreviewCanvas::Cache::thumbnail).entries, 0);
  const auto generation = canvas->content_invalidation_generation();
  // Same ids and places, new sheet content: fit mode stays, caches go, generation + 1.
  sheets[0].content_signature = 99;
  canvas->set_preview("", sheets, "nest:n1");
  EXPECT_TRUE(canvas->fit_to_window());
  EXPECT_EQ(canvas->cache_figures(PreviewCanvas::Cache::thumbnail).entries, 0);
  EXPECT_EQ(canvas->content_invalidation_generation(), generation + 1);

  // Zoomed in, the same content under another key resets to fit.
  canvas->zoom_by(1.5);
  ASSERT_FALSE(canvas->fit_to_window());
  canvas->set_preview("", sheets, "rip:out1");
  EXPECT_TRUE(canvas->fit_to_window());
  EXPECT_EQ(canvas->zoom(), 1.0);

  // A second sheet joins the same nest: identity differs, back to fit.
  canvas->zoom_by(1.5);
  canvas->set_preview("", nest(2, 3), "rip:out1");
  EXPECT_TRUE(canvas->fit_to_window());
  EXPECT_EQ(canvas->pan(), QPointF(0, 0));
}

// One item of a big list edited while the canvas shows the list: the canvas hashes that item
// alone, and its three signatures are those of the same list built from scratch. A picture
// keeps a zoomed view; an item of another identity puts the view back to fit.
TEST_F(SetPreviewTest, AnEditOfOneItemIsHashedAloneAndSignedAsTheWholeList) {
  struct Case {
    const char* what;
    std::function<void(PreviewSheetItem&)> edit;
    bool placement_changes;
    bool identity_changes;
  };
  const Case cases[] = {
      {"picture",
       [](PreviewSheetItem& item) { item.thumbnail_image = solid_image(24, 16, Qt::blue); }, false,
       false},
      {"reading", [](PreviewSheetItem& item) { item.picture_reading = true; }, false, false},
      {"place", [](PreviewSheetItem& item) { item.y_in += 0.5; }, true, false},
      {"identity", [](PreviewSheetItem& item) { item.source_id = "another row"; }, true, true},
  };
  // A copy of every sheet and item of its own, shared with no other list.
  const auto from_scratch = [](const ryn::qtui::PreviewSheetList& list) {
    std::vector<PreviewSheet> sheets = list;
    for (PreviewSheet& sheet : sheets) {
      sheet.items = std::vector<PreviewSheetItem>(sheet.items.cbegin(), sheet.items.cend());
    }
    return sheets;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ryn::qtui::PreviewSheetList list = nest(3, 6);
    canvas->set_preview("", list, "nest:n1");
    canvas->zoom_by(1.5);
    ASSERT_FALSE(canvas->fit_to_window());
    const std::uint64_t placement = canvas->placement_signature();
    const std::uint64_t identity = canvas->identity_signature();
    const std::uint64_t content = canvas->content_signature();
    const std::uint64_t hashed = canvas->preview_items_walked();
    c.edit(list.edit()[1].items[4]);
    canvas->set_preview("", list, "nest:n1");
    EXPECT_EQ(canvas->preview_items_walked(), hashed + 1);
    const std::vector<PreviewSheet> fresh = from_scratch(list);
    EXPECT_EQ(canvas->content_signature(), ryn::qtui::preview_content_signature("", fresh));
    EXPECT_EQ(canvas->identity_signature(), ryn::qtui::preview_identity_signature(fresh));
    EXPECT_EQ(canvas->placement_signature(), ryn::qtui::preview_placement_signature(fresh));
    EXPECT_NE(canvas->content_signature(), content);
    EXPECT_EQ(canvas->placement_signature() != placement, c.placement_changes);
    EXPECT_EQ(canvas->identity_signature() != identity, c.identity_changes);
    EXPECT_EQ(canvas->fit_to_window(), c.identity_changes);
  }
}

TEST_F(SetPreviewTest, MovedItemsInFitModeKeepTheFirstItemUnderTheSameScreenPoint) {
  auto sheets = nest(1, 3);
  canvas->set_preview("", sheets, "nest:n1");
  // Old layout: 20 px per inch, sheet at (170, 0); first item centre at (170 + 40, 40).
  const QPointF old_screen(170 + 2 * 20, 2 * 20);
  auto moved = nest(1, 3, 25);  // a longer sheet: 16 px per inch
  moved[0].items[0].x_in = 3;
  moved[0].items[0].y_in = 6;
  canvas->set_preview("", moved, "nest:n1");
  EXPECT_FALSE(canvas->fit_to_window());
  EXPECT_DOUBLE_EQ(canvas->zoom(), 20.0 / 16.0);
  const auto placements = canvas->sheet_placements(canvas->rect(), canvas->sheets());
  const QPointF layout_centre(placements[0].rect.x() + 16 * 4, placements[0].rect.y() + 16 * 7);
  const QPointF screen = canvas->map_point(layout_centre);
  EXPECT_NEAR(screen.x(), old_screen.x(), 1e-9);
  EXPECT_NEAR(screen.y(), old_screen.y(), 1e-9);
}

// An item that changes its own size (Edit Size, or the real size of a source read after its
// placeholder) is no new layout of the same items: a fitted view stays fitted, whatever the size.
TEST_F(SetPreviewTest, ResizedItemsInFitModeStayFitted) {
  for (const double factor : {4.0, 0.25}) {
    SCOPED_TRACE(factor);
    auto sheets = nest(1, 1);
    canvas->set_preview("", sheets, "file:1");
    ASSERT_TRUE(canvas->fit_to_window());
    auto resized = sheets;
    resized[0].width_in *= factor;
    resized[0].height_in *= factor;
    resized[0].items[0].width_in *= factor;
    resized[0].items[0].height_in *= factor;
    canvas->set_preview("", resized, "file:1");
    EXPECT_TRUE(canvas->fit_to_window());
    EXPECT_DOUBLE_EQ(canvas->zoom(), 1.0);
    EXPECT_EQ(canvas->pan(), QPointF(0, 0));
    canvas->set_preview("", {}, "");  // the next round starts afresh
  }
}

TEST_F(SetPreviewTest, TimingLinesForLargeChangedPreviews) {
  canvas->set_preview("", nest(4, 2), "nest:n1");
  std::string log = read_file(telemetry_file());
  EXPECT_EQ(count_lines_with(log, "event=preview_canvas_set_preview ms="), 1) << log;
  EXPECT_EQ(count_lines_with(log, " result=changed sheets=4 items=8 preserve_view=0"), 1) << log;
  EXPECT_EQ(count_lines_with(log, " source=qt event=preview_canvas_set_preview"), 1) << log;
  canvas->set_preview("", nest(4, 2), "nest:n1");   // unchanged and quick: no line
  canvas->set_preview("", nest(3, 13), "nest:n2");  // 39 items, quick: no line
  // A busy machine can make either of them slow (40 ms or more), and a slow one is timed: any
  // line after the first must name a slow call.
  log = read_file(telemetry_file());
  const std::string event = "event=preview_canvas_set_preview ms=";
  std::istringstream lines(log);
  int timed = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(event);
    if (at == std::string::npos) continue;
    if (++timed > 1) { EXPECT_GE(std::stoi(line.substr(at + event.size())), 40) << log; }
  }
  EXPECT_GE(timed, 1) << log;
}

// A realistic nest for review: real artwork with outlines, labels, a raster sheet, progress
// and a print region; written to a PNG for a person to look at.
TEST_F(PreviewCanvasTest, ReviewGrabOfARealisticNest) {
  if (!qelvo_test::canvas_artwork_available()) GTEST_SKIP() << "openclipart-png is not installed";
  canvas->resize(1100, 700);
  std::vector<PreviewSheet> sheets;
  PreviewSheet first = make_sheet("nest:n1:1", 22, 30);
  first.title = "Sheet 1";
  int n = 0;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 3; ++col) {
      const char* path = qelvo_test::kCanvasArtwork[(row * 3 + col) % 5];
      PreviewImage thumb = qelvo_test::artwork_thumbnail(path);
      const double aspect = static_cast<double>(thumb.width) / std::max(1, thumb.height);
      const double w = aspect >= 1 ? 6.0 : 6.0 * aspect;
      const double h = aspect >= 1 ? 6.0 / aspect : 6.0;
      PreviewSheetItem item =
          make_item("it" + std::to_string(n++), 0.5 + col * 7.2, 0.8 + row * 7, w, h, thumb);
      item.image_path = path;
      if (row == 1 && col == 1) {
        item.rotated = true;
        std::swap(item.width_in, item.height_in);
        item.content_width_in = w;
        item.content_height_in = h;
      }
      if (row == 2) {
        item.contour_polygons = {qelvo_test::octagon_contour(item)};
        item.show_debug_contours = true;
      }
      first.items.push_back(item);
    }
  }
  PreviewSheetLabel label;
  label.text = "Sheet 1 of 2  -  order 4711";
  label.x_in = 0.5;
  label.y_in = 28.9;
  label.width_in = 20;
  label.height_in = 0.7;
  label.font_height_in = 0.45;
  label.color_rgb = 0x0E1218;
  label.font_family = "Liberation Sans";
  label.bold = true;
  first.labels = {label};
  PreviewSheetItem lost = make_item("lost", 14.9, 21.8, 6, 3);
  lost.title = "Missing file";
  first.items.push_back(lost);
  sheets.push_back(first);

  PreviewSheet raster = make_sheet("rip:out:2", 22, 30);
  raster.raster_authoritative = true;
  QImage picture(220, 300, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(220, 60, 40));
    painter.drawEllipse(QRectF(20, 20, 180, 120));
    painter.setBrush(QColor(30, 120, 220));
    painter.drawRect(QRectF(40, 170, 140, 100));
  }
  raster.raster_image = qelvo_test::preview_image_from(picture);
  raster.raster_width_px = 220;
  raster.raster_height_px = 300;
  sheets.push_back(raster);
  canvas->set_preview("", sheets, "nest:n1");
  canvas->set_progress(true, 0.35);
  canvas->set_print_region(true, true, true, 0.1, 0.85);
  const QImage image = grab_canvas(*canvas);
  ASSERT_TRUE(image.save(
      QString::fromStdString(qelvo_test::review_png_path("qelvo_preview_canvas_review.png"))));
  EXPECT_EQ(canvas->sheet_screen_rects().size(), 2u);
}

}  // namespace
