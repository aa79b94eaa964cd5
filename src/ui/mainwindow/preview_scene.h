#pragma once

// The preview's picture of its sheets, made away from the window thread. A sheet's picture
// costs in proportion to what it holds: every item's picture converted and scaled to its place,
// clipped to its outline, labels set, rasters scanned for transparency. The canvas therefore
// asks a worker thread for the whole sheet layer at the size it has on screen (backgrounds,
// rasters, items, hint masks, debug outlines and labels), once per change of the content, the
// view or the widget's size, and its paint only places that ready picture and draws the few
// marks that depend on the pointer (progress, print region, frames, brush, busy box).
//
// The worker keeps the canvas's picture caches (costs in KiB, least recently used first out):
// file pictures, item pictures (whole or reduced by halving steps), sheet rasters, hint masks,
// and one opacity flag per raster. Only the worker touches them while it draws; the window reads
// their figures under the renderer's lock.

#include <QCache>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nesting/preview_sheet.h"

class QPainter;

namespace ryn::qtui {

// The view transform: a layout point p is drawn at (p - centre) x zoom + centre + pan. A fitted
// view has zoom 1 and no pan.
struct PreviewView {
  QPointF centre;
  double zoom = 1.0;
  QPointF pan;

  QPointF map_point(QPointF p) const { return (p - centre) * zoom + centre + pan; }
  QRectF map_rect(const QRectF& r) const { return QRectF(map_point(r.topLeft()), r.size() * zoom); }
  friend bool operator==(const PreviewView&, const PreviewView&) = default;
};

// One sheet of the placement walk, in layout pixels (before the view transform).
struct PreviewSheetPlacement {
  double scale = 1.0;     // pixels per inch of this sheet
  double width_in = 0.0;  // drawn width and height in inches
  double height_in = 0.0;
  QRectF rect;  // x, y, pixel width, pixel height
};

// What one picture of the sheet layer is made from. Two requests with equal keys give the same
// picture (file pictures that arrive later make the renderer draw the same key again).
struct PreviewSceneKey {
  std::uint64_t generation = 0;  // the canvas's content generation
  QSize size;                    // widget pixels
  qreal device_pixel_ratio = 1.0;
  PreviewView view;
  int top_inset = 0;
  bool solid_background = false;
  std::uint32_t background_rgb = 0;
  bool hint_overlays_visible = true;
  friend bool operator==(const PreviewSceneKey&, const PreviewSceneKey&) = default;
};

struct PreviewSceneRequest {
  PreviewSceneKey key;
  std::shared_ptr<const std::vector<PreviewSheet>> sheets;
  std::vector<PreviewSheetPlacement> placements;
  QFont font;
};

// The sheet layer at the widget's size: transparent outside the sheets.
struct PreviewScene {
  PreviewSceneKey key;
  QImage image;
};

// Cache figures: entries, total cost and maximum cost (KiB; 1 per entry for the opacity flags).
struct PreviewCacheFigures {
  int entries = 0;
  qsizetype total_cost = 0;
  qsizetype max_cost = 0;
};

// Positive size, enough pixels for every row at its stride, stride of at least 4 x width.
bool preview_image_complete(const PreviewImage& image);
// Cost of a picture in a cache, in KiB: max(1, ceil(width x max(depth, 1) x height / 8 / 1024)),
// 1 for an empty one, capped at the largest int.
int picture_cache_cost(int width, int height, int depth);
// A 24-bit RGB value as a colour with the given alpha.
QColor preview_colour(std::uint32_t rgb, int alpha = 255);
// The checkerboard's two squares.
inline const QColor kPreviewCheckLight{224, 229, 233};
inline const QColor kPreviewCheckDark{198, 205, 211};
// 0 for a value that is not finite; else in [0, 360), values within 1e-6 of 360 being 0.
double normalized_angle(double degrees);
// The item's angle: its rotation normalised, or 90 for an item marked as turned at 0.
double item_rotation_degrees(const PreviewSheetItem& item);
// The item's outline as a path centred on its rectangle `rect`, turned back by `angle`; empty
// without outline polygons.
QPainterPath item_contour_path(const PreviewSheetItem& item, const QRectF& rect, double angle);
// The unrotated size of the item's content inside `rect` turned by `angle`.
QSizeF rotated_content_size(const PreviewSheetItem& item, const QRectF& rect, const QRectF& crop,
                            double angle);
// The item's crop within a picture of `size`: the whole picture without a usable crop.
QRectF thumbnail_crop_rect(const QSizeF& size, const PreviewSheetItem& item);
// The number of halving steps from `source` down to the smallest size still at least `target`
// in both directions (0 when the source is less than twice the target), at most 12.
inline constexpr int kMaxReductionLevel = 12;
int reduction_level(const QSizeF& source, const QSizeF& target);
// A picture of this many pixels or more is drawn from a copy reduced towards its size on
// screen, made once and kept; a smaller one is kept whole.
inline constexpr double kReducedPictureMinPixels = 1024.0 * 1024.0;
// Pixel size of a label's text: lround(k x max(font height, 0.01)), at least 1.
int label_pixel_size(double k, double font_height_in);
// The item's picture in its record (thumbnail image when complete, else its raw pixels), seen
// in place; null without one. `key` names its buffer ("thumbsurface:" or "thumb:").
QImage item_picture_view(const PreviewSheetItem& item, QString* key = nullptr);
// The sheet's own raster as drawn: its raster image when complete, else its raw pixels; seen in
// place, null without one. `key` names it ("id|signature|WxH|words").
QImage sheet_raster_view(const PreviewSheet& sheet, QString* key = nullptr);
// The checkerboard of 12 px squares from the aligned rectangle's corner, or the solid colour.
void paint_sheet_background(QPainter& painter, const QRectF& sheet_rect, bool solid,
                            std::uint32_t rgb);

// Makes the pictures of the sheet layer on its own thread, one request at a time: a newer
// request replaces one that waits, and a request for other content stops the picture being
// made. Finished pictures are handed to `deliver` on the thread of `receiver` (the window's).
class PreviewSceneRenderer {
 public:
  PreviewSceneRenderer(QObject* receiver, std::function<void()> delivered);
  ~PreviewSceneRenderer();
  PreviewSceneRenderer(const PreviewSceneRenderer&) = delete;
  PreviewSceneRenderer& operator=(const PreviewSceneRenderer&) = delete;

  // Window thread. Asks for the picture of `request` unless it is the one shown or asked for.
  void request(PreviewSceneRequest request);
  // The last picture delivered (null image before the first).
  const PreviewScene& latest() const { return latest_; }
  // A picture is being made or waits to be made (for tests and probes).
  bool busy() const;
  // Stops the thread; no picture is delivered afterwards.
  void stop();
  // Empties the caches of pictures keyed by their buffers (item pictures, rasters, hint masks,
  // opacity flags) for new content; file pictures stay.
  void forget_pictures();

  // Cache figures and limits (any thread).
  enum class Cache { source, thumbnail, sheet_raster, hint, sheet_alpha };
  PreviewCacheFigures figures(Cache cache) const;
  void set_cache_limits(qsizetype source_kib, qsizetype thumbnail_kib, qsizetype sheet_raster_kib,
                        qsizetype sheet_alpha_entries);
  // Counts: pictures made in all, opacity scans, reduced item pictures made, picture files
  // being read (or whose read failed, which is not tried again).
  std::uint64_t scenes_made() const;
  int sheet_alpha_scans() const;
  int reduced_pictures_made() const;
  int picture_file_reads() const;

  struct State;

 private:
  void run();

  std::shared_ptr<State> state_;
  QObject* receiver_;
  std::function<void()> delivered_;
  std::thread thread_;
  PreviewScene latest_;
  std::optional<PreviewSceneKey> asked_;
};

}  // namespace ryn::qtui
