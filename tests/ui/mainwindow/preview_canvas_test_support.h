#pragma once

// Sheets, items and pictures for the preview canvas tests: real alpha PNGs from Debian's
// openclipart-png turned into preview pictures, synthetic pictures of known colours, and a
// fixture with its own configuration folder (for the telemetry file).

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "main_window_test_support.h"
#include "nesting/preview_sheet.h"
#include "support/review_picture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/mainwindow/preview_canvas.h"

namespace qelvo_test {

inline const char* const kCanvasArtwork[] = {
    "/usr/share/openclipart/png/shapes/jigsaw/jigsaw_blue_12.png",
    "/usr/share/openclipart/png/shapes/jigsaw/jigsaw_red_02.png",
    "/usr/share/openclipart/png/animals/bat_orlando_karam_.png",
    "/usr/share/openclipart/png/animals/bison_leif_lodahl_01.png",
    "/usr/share/openclipart/png/animals/baby-tux_alex_kuehne_01.png",
};

inline bool canvas_artwork_available() {
  for (const char* path : kCanvasArtwork) {
    if (!std::filesystem::exists(path)) return false;
  }
  return true;
}

// A preview picture over its own shared buffer, from a QImage.
inline ryn::qtui::PreviewImage preview_image_from(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  auto words = std::make_shared<std::vector<std::uint32_t>>(
      static_cast<std::size_t>(image.width()) * image.height());
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    std::copy(row, row + image.width(),
              words->begin() + static_cast<std::ptrdiff_t>(y) * image.width());
  }
  ryn::qtui::PreviewImage out;
  out.width = image.width();
  out.height = image.height();
  out.stride = image.width() * 4;
  out.shared_pixels = std::move(words);
  return out;
}

// A real PNG scaled to at most max_side pixels, as a thumbnail picture.
inline ryn::qtui::PreviewImage artwork_thumbnail(const char* path, int max_side = 160) {
  QImage image(QString::fromUtf8(path));
  if (image.isNull()) return {};
  image = image.scaled(max_side, max_side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  ryn::qtui::PreviewImage out = preview_image_from(image);
  out.source_path = path;
  return out;
}

// A picture of one colour per pixel row block: the whole picture in one colour.
inline ryn::qtui::PreviewImage solid_image(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(colour);
  return preview_image_from(image);
}

inline ryn::qtui::PreviewSheet make_sheet(const std::string& id, double width_in,
                                          double height_in) {
  ryn::qtui::PreviewSheet sheet;
  sheet.id = id;
  sheet.title = id;
  sheet.width_in = width_in;
  sheet.height_in = height_in;
  return sheet;
}

inline ryn::qtui::PreviewSheetItem make_item(const std::string& id, double x, double y, double w,
                                             double h, ryn::qtui::PreviewImage thumbnail = {}) {
  ryn::qtui::PreviewSheetItem item;
  item.id = id;
  item.source_id = "src-" + id;
  item.title = id;
  item.x_in = x;
  item.y_in = y;
  item.width_in = w;
  item.height_in = h;
  item.content_width_in = w;
  item.content_height_in = h;
  item.thumbnail_width_px = thumbnail.width;
  item.thumbnail_height_px = thumbnail.height;
  item.thumbnail_image = std::move(thumbnail);
  return item;
}

// A die-cut outline: the octagon inscribed in the item's box, in sheet inches.
inline ryn::qtui::PreviewPolygon octagon_contour(const ryn::qtui::PreviewSheetItem& item) {
  const double x = item.x_in;
  const double y = item.y_in;
  const double w = item.width_in;
  const double h = item.height_in;
  return {{x + w * 0.3, y},     {x + w * 0.7, y},     {x + w, y + h * 0.3}, {x + w, y + h * 0.7},
          {x + w * 0.7, y + h}, {x + w * 0.3, y + h}, {x, y + h * 0.7},     {x, y + h * 0.3}};
}

// The canvas's picture once its sheet layer is there (a paint shows the sheets' backgrounds
// until the renderer has made it).
inline QImage grab_canvas(ryn::qtui::PreviewCanvas& canvas) {
  EXPECT_TRUE(canvas.wait_for_sheet_layer(static_cast<int>(kWaitLimit.count() * 1000)))
      << "the sheet layer never arrived";
  return canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline bool near_colour(QRgb pixel, QColor expected, int tolerance = 2) {
  return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
         std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
         std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

inline int count_colour(const QImage& image, const QRect& area, QColor colour, int tolerance = 0) {
  int n = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      if (near_colour(image.pixel(x, y), colour, tolerance)) ++n;
    }
  }
  return n;
}

// src over dst with alpha a (0..255), per channel.
inline QColor blend(QColor src, int alpha, QColor dst) {
  const auto mix = [alpha](int s, int d) { return (s * alpha + d * (255 - alpha) + 127) / 255; };
  return QColor(mix(src.red(), dst.red()), mix(src.green(), dst.green()),
                mix(src.blue(), dst.blue()));
}

// A canvas of 600 x 400 pixels with its own configuration folder.
class PreviewCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (without_qt_application()) GTEST_SKIP() << "parent run only";
    canvas = std::make_unique<ryn::qtui::PreviewCanvas>();
    canvas->resize(600, 400);
    canvas->on_view_changed = [this] { ++view_changes; };
  }

  std::string telemetry_file() const {
    return (dir.path() / "config" / "QELVO" / "runtime_perf_telemetry.log").string();
  }

  TempDir dir{"qelvo_preview_canvas"};
  ScopedEnv config_home{"QELVO_CONFIG_HOME", (dir.path() / "config").string()};
  std::unique_ptr<ryn::qtui::PreviewCanvas> canvas;
  int view_changes = 0;
};

}  // namespace qelvo_test
