// The preview's sheet layer made on a worker thread: the geometry rules every drawing and hit
// test shares, the picture caches, the drawing of one sheet layer, and the renderer's thread.

#include "ui/mainwindow/preview_scene.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "nesting/label_layout.h"
#include "ui/mainwindow/log_panel.h"

namespace ryn::qtui {

namespace {

// Width x height premultiplied ARGB words with rows of 4 x width bytes, seen in place (never
// copied); null when the sizes are not positive or the buffer is too small.
QImage pixel_words_view(const std::vector<std::uint32_t>& words, int width, int height) {
  // Both sizes are tested before the casts below, because a negative size cast to unsigned would
  // become a huge word count.
  if (width <= 0 || height <= 0) return {};
  if (words.size() < static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height))
    return {};
  // QImage takes the bytes per row as an int, so width * 4 must fit one: 536870911 still passes,
  // 536870912 is refused.
  if (static_cast<std::int64_t>(width) * 4 > std::numeric_limits<int>::max()) return {};
  // The view borrows the buffer, so the vector must neither be freed nor resized while the view,
  // or a QImage sharing its data, is in use.
  return QImage(reinterpret_cast<const uchar*>(words.data()), width, height, width * 4,
                QImage::Format_ARGB32_Premultiplied);
}

QImage preview_image_view(const PreviewImage& image) {
  // The completeness test has to come first: it is what proves that the last row at this stride
  // ends inside the buffer. Rows may be wider than 4 x width here, unlike in pixel_words_view.
  if (!preview_image_complete(image)) return {};
  const auto& words = image.pixel_words();
  return QImage(reinterpret_cast<const uchar*>(words.data()), image.width, image.height,
                image.stride, QImage::Format_ARGB32_Premultiplied);
}

// Picks one buffer in a fixed order: the complete image, then the shared pixels, then the sheet's
// own vector. The result is never null, so callers dereference it at once, but it can be an empty
// vector. sheet_raster_view and needs_background both go through here, so they look at the same
// pixels.
const std::vector<std::uint32_t>* sheet_pixel_source(const PreviewSheet& sheet) {
  if (preview_image_complete(sheet.raster_image)) return &sheet.raster_image.pixel_words();
  if (sheet.raster_shared_pixels) return sheet.raster_shared_pixels.get();
  return &sheet.raster_pixels;
}

int image_cache_cost(const QImage& image) {
  return picture_cache_cost(image.width(), image.height(), image.depth());
}

}  // namespace

// ---- Geometry and pictures in the records ----

int picture_cache_cost(int width, int height, int depth) {
  // Even an empty picture costs 1, so that no cache entry is free and the budget still limits how
  // many there are.
  if (width <= 0 || height <= 0) return 1;
  // Worked out in double, where the product of large sizes cannot overflow. A 1000 x 1000 picture
  // of 32 bits is 32,000,000 bits, or 3906.25 KiB, which is rounded up to 3907.
  const double bits = static_cast<double>(width) * std::max(depth, 1) * height;
  const double kib = std::ceil(bits / 8.0 / 1024.0);
  // Clamped before the cast, since converting a double outside int's range is undefined.
  if (kib >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  return std::max(1, static_cast<int>(kib));
}

// Reads the word as 0xRRGGBB. Its top byte is ignored, and opacity comes from `alpha` alone.
QColor preview_colour(std::uint32_t rgb, int alpha) {
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>(rgb & 0xFF), alpha);
}

bool preview_image_complete(const PreviewImage& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  const std::uint64_t w = static_cast<std::uint64_t>(image.width);
  const std::uint64_t h = static_cast<std::uint64_t>(image.height);
  // The sign is tested before the cast for the same reason as the sizes. A stride below 4 x width
  // would make rows overlap.
  if (image.stride < 0 || static_cast<std::uint64_t>(image.stride) < 4 * w) return false;
  // Every row must lie inside the buffer at the image's own stride.
  const std::uint64_t needed_bytes = static_cast<std::uint64_t>(image.stride) * (h - 1) + 4 * w;
  const std::uint64_t have = image.pixel_words().size();
  // The last row needs only its pixels, not its padding. With width 10, height 3 and stride 48 the
  // need is 48 * 2 + 40 = 136 bytes, or 34 words, so a buffer of just w * h = 30 words is refused.
  return have >= w * h && have * 4 >= needed_bytes;
}

// Folds an angle into 0 up to but not including 360: -90 gives 270, 450 gives 90. NaN and infinity
// give 0.
double normalized_angle(double degrees) {
  if (!std::isfinite(degrees)) return 0.0;
  double a = std::fmod(degrees, 360.0);
  if (a < 0.0) a += 360.0;
  // A tiny negative angle such as -1e-9 lands just below 360 after the addition. It is snapped to
  // 0 so that the tests for "not rotated" elsewhere recognise it.
  if (std::fabs(a - 360.0) <= 1e-6) a = 0.0;
  return a;
}

// An explicit angle wins. The `rotated` flag counts only when the angle is about 0, or a full
// turn, and then means a quarter turn.
double item_rotation_degrees(const PreviewSheetItem& item) {
  const double a = normalized_angle(item.rotation_degrees);
  if (std::fabs(a) <= 1e-6 && item.rotated) return 90.0;
  return a;
}

// Builds the contour around the item's centre and turned back by `angle`, because draw_item uses
// it on a painter already moved to that centre and rotated by `angle`. The two turns cancel, and
// the contour ends up where the sheet coordinates put it. An empty path means there is no contour
// to clip to.
QPainterPath item_contour_path(const PreviewSheetItem& item, const QRectF& r, double angle) {
  QPainterPath path;
  // With winding fill, overlapping polygons that run the same way stay filled. The default
  // odd-even rule would cut a hole where they overlap.
  path.setFillRule(Qt::WindingFill);
  if (item.contour_polygons.empty() || r.width() <= 0.5 || r.height() <= 0.5) return path;
  // Written as a negated comparison so that NaN is refused as well, since both values are divisors
  // below.
  if (!(item.width_in > 0.0) || !(item.height_in > 0.0)) return path;
  const double theta = -angle * M_PI / 180.0;
  const double cs = std::cos(theta);
  const double sn = std::sin(theta);
  for (const PreviewPolygon& polygon : item.contour_polygons) {
    if (polygon.size() < 3) continue;
    QPolygonF points;
    points.reserve(static_cast<int>(polygon.size()));
    for (const PreviewPoint& point : polygon) {
      // Inches become an offset from the centre of `r`. With x_in 2, width_in 4 and r 200 wide, a
      // point at x 5 gives 3 * 200 / 4 - 100 = 50.
      const double dx = (point.x - item.x_in) * r.width() / item.width_in - r.width() / 2;
      const double dy = (point.y - item.y_in) * r.height() / item.height_in - r.height() / 2;
      // For an angle of 90, cs is 0 and sn is -1, so (dx, dy) becomes (dy, -dx), and the painter's
      // own 90 degree turn maps that back to (dx, dy).
      points.append(QPointF(dx * cs - dy * sn, dy * cs + dx * sn));
    }
    path.addPolygon(points);
    path.closeSubpath();
  }
  return path;
}

// Finds the largest unrotated size, t x aspect wide and t high, whose bounding box still fits `r`
// after the turn by `angle`. The angle is expected in normalized_angle's range, as the special
// cases compare it with 0, 90, 180 and 270.
QSizeF rotated_content_size(const PreviewSheetItem& item, const QRectF& r, const QRectF& crop,
                            double angle) {
  if (r.width() <= 0.5 || r.height() <= 0.5) return {};
  const auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-6; };
  // Upright and upside down the bounding box is the size itself, so the content fills `r` even
  // where its own aspect differs.
  if (near(angle, 0.0) || near(angle, 180.0)) return r.size();
  // The aspect comes from the content's size in inches if known, then from the crop, then from `r`
  // itself. At a quarter turn the sides of `r` are swapped, because `r` is the box after the turn.
  double aspect = 0.0;
  if (item.content_width_in > 0.0 && item.content_height_in > 0.0) {
    aspect = item.content_width_in / item.content_height_in;
  } else if (crop.width() > 0.5 && crop.height() > 0.5) {
    aspect = crop.width() / crop.height();
  } else if (near(angle, 90.0) || near(angle, 270.0)) {
    aspect = r.height() / r.width();
  } else {
    aspect = r.width() / r.height();
  }
  // A NaN, infinite or non-positive aspect would spoil both results, so such content is treated as
  // square.
  if (!(aspect > 0.0) || !std::isfinite(aspect)) aspect = 1.0;
  const double radians = angle * M_PI / 180.0;
  const double c = std::fabs(std::cos(radians));
  const double s = std::fabs(std::sin(radians));
  // The turned box is t * (c * aspect + s) wide and t * (s * aspect + c) high, and each side gives
  // one limit for t. For r 100 x 200, angle 90 and aspect 2 the limits are 100 / 1 and 200 / 2, so
  // t is 100. The content is 200 x 100 and turns into exactly 100 x 200.
  const double t =
      std::max(0.5, std::min(r.width() / (c * aspect + s), r.height() / (s * aspect + c)));
  return {std::max(0.5, t * aspect), t};
}

QRectF thumbnail_crop_rect(const QSizeF& size, const PreviewSheetItem& item) {
  const QRectF whole(QPointF(0, 0), size);
  if (size.isEmpty() || item.thumbnail_crop_w_px <= 0 || item.thumbnail_crop_h_px <= 0)
    return whole;
  // The crop is in picture pixels and may reach outside the picture. It is cut to the picture, and
  // if no more than half a pixel is left on a side the whole picture is used instead.
  const QRectF crop = QRectF(item.thumbnail_crop_x_px, item.thumbnail_crop_y_px,
                             item.thumbnail_crop_w_px, item.thumbnail_crop_h_px)
                          .intersected(whole);
  if (crop.width() > 0.5 && crop.height() > 0.5) return crop;
  return whole;
}

// Gives how many times the source can be halved while both sides stay at least as large as the
// target. Zero means to draw from full size.
int reduction_level(const QSizeF& source, const QSizeF& target) {
  if (!(target.width() > 0.0) || !(target.height() > 0.0)) return 0;
  // The side with less room decides. A source of 1000 x 800 for a target of 200 x 200 has 5 and 4,
  // so room is 4 and the level 2, which leaves 250 x 200.
  const double room = std::min(source.width() / target.width(), source.height() / target.height());
  if (!(room >= 2.0) || !std::isfinite(room)) return 0;
  return std::min(kMaxReductionLevel, static_cast<int>(std::floor(std::log2(room))));
}

// `k` is pixels per inch, so 96 and a font height of 0.125 give 12. The result is at least 1,
// because a font's pixel size must be positive.
int label_pixel_size(double k, double font_height_in) {
  const double font = std::isfinite(font_height_in) ? std::max(font_height_in, 0.01) : 0.01;
  const double size = k * font;
  if (!std::isfinite(size)) return 1;
  // The cap keeps an extreme zoom within what lround and the cast to int can hold.
  return static_cast<int>(std::max(1L, std::lround(std::min(size, 1.0e6))));
}

// Views the item's picture without copying, preferring the complete image over the shared pixels.
// The key holds the buffer's address, so items sharing one buffer share one cache entry. `key` is
// left untouched when there is no picture.
QImage item_picture_view(const PreviewSheetItem& item, QString* key) {
  if (QImage view = preview_image_view(item.thumbnail_image); !view.isNull()) {
    if (key != nullptr) {
      const auto& words = item.thumbnail_image.pixel_words();
      *key = QStringLiteral("thumbsurface:%1:%2x%3:%4")
                 .arg(reinterpret_cast<quintptr>(words.data()))
                 .arg(view.width())
                 .arg(view.height())
                 .arg(static_cast<qulonglong>(words.size()));
    }
    return view;
  }
  if (!item.thumbnail_shared_pixels) return {};
  const auto& words = *item.thumbnail_shared_pixels;
  QImage view = pixel_words_view(words, item.thumbnail_width_px, item.thumbnail_height_px);
  if (!view.isNull() && key != nullptr) {
    *key = QStringLiteral("thumb:%1:%2x%3:%4")
               .arg(reinterpret_cast<quintptr>(words.data()))
               .arg(item.thumbnail_width_px)
               .arg(item.thumbnail_height_px)
               .arg(static_cast<qulonglong>(words.size()));
  }
  return view;
}

// This key is built from the sheet's id and content signature, not from an address, so changed
// pixels need a changed signature to be seen. It is written even when the returned view is null.
QImage sheet_raster_view(const PreviewSheet& sheet, QString* key) {
  const bool complete = preview_image_complete(sheet.raster_image);
  const std::vector<std::uint32_t>* source = sheet_pixel_source(sheet);
  if (key != nullptr) {
    const int w = complete ? sheet.raster_image.width : sheet.raster_width_px;
    const int h = complete ? sheet.raster_image.height : sheet.raster_height_px;
    *key = QStringLiteral("%1|%2|%3x%4|%5")
               .arg(QString::fromStdString(sheet.id))
               .arg(static_cast<qulonglong>(sheet.content_signature))
               .arg(w)
               .arg(h)
               .arg(static_cast<qulonglong>(source->size()));
  }
  if (complete) return preview_image_view(sheet.raster_image);
  return pixel_words_view(*source, sheet.raster_width_px, sheet.raster_height_px);
}

void paint_sheet_background(QPainter& painter, const QRectF& sheet_rect, bool solid,
                            std::uint32_t rgb) {
  // Rounded outwards to whole pixels, so that a fractional sheet edge does not leave an uncovered
  // strip.
  const QRect aligned = sheet_rect.toAlignedRect();
  if (solid) {
    painter.fillRect(aligned, preview_colour(rgb));
    return;
  }
  painter.save();
  painter.setClipRect(aligned, Qt::IntersectClip);
  // Only the squares inside the clip are filled: a zoomed sheet reaches far beyond the widget.
  const QRect visible = painter.clipBoundingRect().toAlignedRect().intersected(aligned);
  // Squares are counted from the sheet's corner, not from the visible part, so the pattern moves
  // with the sheet when it is panned. If the visible part starts 100 pixels down, the first row is
  // 100 / 12 = 8, drawn from 96.
  const int first_i = std::max(0, (visible.top() - aligned.top()) / 12);
  const int first_j = std::max(0, (visible.left() - aligned.left()) / 12);
  for (int i = first_i, y = aligned.top() + first_i * 12; y <= visible.bottom(); ++i, y += 12) {
    for (int j = first_j, x = aligned.left() + first_j * 12; x <= visible.right(); ++j, x += 12) {
      painter.fillRect(QRect(x, y, 12, 12),
                       ((i ^ j) & 1) != 0 ? kPreviewCheckDark : kPreviewCheckLight);
    }
  }
  painter.restore();
}

// ---- The renderer's state and caches ----

struct PreviewSceneRenderer::State {
  // Guards the other members, which the worker, the pool tasks and the renderer's callers share.
  // Only `cancel` is read without it.
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  // A single slot, not a queue: a newer request replaces one that has not been started.
  std::optional<PreviewSceneRequest> pending;
  // The last request drawn: drawn again when a picture file it waited for arrives.
  std::optional<PreviewSceneRequest> last;
  bool working = false;
  // Layers finished by the worker but not yet received on the receiver's thread. They keep busy()
  // true.
  int undelivered = 0;
  std::uint64_t drawn_generation = 0;
  std::uint64_t working_generation = 0;
  // Atomic because the drawing polls it before each sheet and item without taking the lock.
  std::atomic<bool> cancel{false};

  // The picture caches are budgeted in KiB, as picture_cache_cost counts them: 65536 here is 64
  // MiB. `sheet_alpha` stores its entries at cost 1, so its limit is a number of entries.
  QCache<QString, QImage> source{65536};
  QCache<QString, QImage> thumbnail{32768};
  QCache<QString, QImage> sheet_raster{131072};
  QCache<QString, QImage> hint{32768};
  QCache<QString, bool> sheet_alpha{2048};
  std::uint64_t scenes = 0;
  int alpha_scans = 0;
  int reduced_made = 0;
  QSet<QString> file_reads;  // being read, or failed (not read again)
  // Filled while a layer is drawn and taken by run() when the drawing ends, so that no file read
  // is started in the middle of a layer.
  std::vector<std::string> reads_to_start;

  // Under the lock.
  void forget_pictures() {
    // `source` is not emptied here: its keys are file paths, which do not depend on the sheets'
    // content or on buffer addresses.
    thumbnail.clear();
    sheet_raster.clear();
    hint.clear();
    sheet_alpha.clear();
  }

  // Returns a QImage by value, which shares the pixels and stays valid if the entry is evicted
  // later. The pointer from the cache may be used only under the lock. A null image means a miss.
  QImage cached(QCache<QString, QImage>& cache, const QString& key) {
    std::lock_guard lock(mutex);
    const QImage* hit = cache.object(key);
    return hit != nullptr ? *hit : QImage();
  }
  // Keeps a copy under `key` unless it is dearer than the cache's whole budget.
  void store(QCache<QString, QImage>& cache, const QString& key, const QImage& image) {
    const int cost = image_cache_cost(image);
    std::lock_guard lock(mutex);
    // The cache takes ownership of the new QImage. An object dearer than the budget would be
    // deleted again on insertion, so it is not made at all.
    if (cost <= cache.maxCost()) cache.insert(key, new QImage(image), cost);
  }
};

namespace {

// The caller must hold the state's lock.
template <class Value>
PreviewCacheFigures figures_of(const QCache<QString, Value>& cache) {
  return {static_cast<int>(cache.count()), cache.totalCost(), cache.maxCost()};
}

// Draws one sheet layer for the worker; every picture comes through the state's caches.
class SceneDrawer {
 public:
  // State and request are kept by reference and must outlive the drawer.
  SceneDrawer(PreviewSceneRenderer::State& state, const PreviewSceneRequest& request)
      : state_(state), request_(request), view_(request.key.view) {}

  // False when stopped for a newer request.
  bool draw(QPainter& painter) {
    const std::vector<PreviewSheet>& sheets = *request_.sheets;
    const QRect widget(QPoint(0, 0), request_.key.size);
    painter.setFont(request_.font);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setClipRect(widget);
    // Sheets and placements are matched by index, and a sheet without a placement is not drawn.
    for (std::size_t i = 0; i < sheets.size() && i < request_.placements.size(); ++i) {
      if (state_.cancel.load()) return false;
      const PreviewSheetPlacement& place = request_.placements[i];
      const QRectF sheet_rect = view_.map_rect(place.rect);
      // Debug outlines are not clipped to the sheet, so a sheet outside the widget is still drawn
      // when one of its items shows them.
      if (!sheet_rect.intersects(QRectF(widget)) && !sheet_outlines_reach(sheets[i])) continue;
      if (!draw_sheet(painter, sheets[i], place, sheet_rect)) return false;
    }
    return true;
  }

 private:
  static bool sheet_outlines_reach(const PreviewSheet& sheet) {
    return std::any_of(sheet.items.begin(), sheet.items.end(),
                       [](const PreviewSheetItem& item) { return item.show_debug_contours; });
  }

  // Draws from back to front: background, then the raster or the items, then debug outlines, then
  // labels. The outlines come between two save and restore pairs so that they alone escape the
  // clip to the sheet. Returns false only when cancelled among the items.
  bool draw_sheet(QPainter& painter, const PreviewSheet& sheet, const PreviewSheetPlacement& place,
                  const QRectF& sheet_rect) {
    const double s = place.scale;
    const QImage raster = sheet_raster(sheet);
    painter.save();
    painter.setClipRect(sheet_rect, Qt::IntersectClip);
    if (needs_background(sheet, raster)) {
      paint_sheet_background(painter, sheet_rect, request_.key.solid_background,
                             request_.key.background_rgb);
    }
    if (!raster.isNull()) {
      const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
      // The raster is scaled without smoothing, and the hint is put back because the items of
      // later sheets rely on it.
      painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
      painter.drawImage(sheet_rect, raster, QRectF(raster.rect()));
      painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    } else if (sheet.raster_authoritative) {
      // An authoritative raster that is not there yet is not replaced by drawing the items. The
      // sheet shows a message until then.
      painter.setPen(preview_colour(0x77ACE0));
      painter.drawText(sheet_rect.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                       QStringLiteral("Preview is preparing..."));
    } else {
      const QRectF shown = painter.clipBoundingRect();
      for (const PreviewSheetItem& item : sheet.items) {
        if (state_.cancel.load()) {
          // Undoes the save at the top of the method before leaving early, so that saves and
          // restores stay paired.
          painter.restore();
          return false;
        }
        // Goes from inches to layout units, then through the view to the widget. At scale 10 on a
        // sheet placed at x 20, an item at 3 inches lies at 50. The lower limit of 0.5 keeps a
        // tiny item's rectangle from being empty.
        const QRectF layout(s * item.x_in + place.rect.x(), s * item.y_in + place.rect.y(),
                            std::max(0.5, s * item.width_in), std::max(0.5, s * item.height_in));
        const QRectF r = view_.map_rect(layout);
        if (!r.intersects(shown)) continue;  // off screen: its picture is not needed
        draw_item(painter, item, r, sheet.draw_item_frames);
      }
    }
    painter.restore();
    if (s > 0.0) {
      const QPen outline_pen(QColor(81, 151, 224, 190), 0.65, Qt::SolidLine, Qt::RoundCap,
                             Qt::RoundJoin);
      for (const PreviewSheetItem& item : sheet.items) {
        if (!item.show_debug_contours) continue;
        // An item without debug polygons of its own shows the contour it is clipped with.
        const auto& polygons = item.debug_contour_polygons.empty() ? item.contour_polygons
                                                                   : item.debug_contour_polygons;
        draw_outlines(painter, place.rect.topLeft(), s, polygons, outline_pen);
      }
    }
    painter.save();
    painter.setClipRect(sheet_rect, Qt::IntersectClip);
    draw_labels(painter, sheet, place.rect.x(), place.rect.y(), s);
    painter.restore();
    return true;
  }

  // Draws one item in a frame centred on `r` and turned by the item's angle. Picture, clip, hint
  // mask and frame share that frame, so they turn together. Without a picture a titled box is
  // drawn in its place.
  void draw_item(QPainter& painter, const PreviewSheetItem& item, const QRectF& r,
                 bool highlighted) {
    if (r.width() <= 0.5 || r.height() <= 0.5) return;
    const double angle = item_rotation_degrees(item);
    const auto drawn_size = [&](const QRectF& crop) {
      return std::fabs(angle) <= 1e-6 ? r.size() : rotated_content_size(item, r, crop, angle);
    };
    QImage picture;
    QRectF crop;
    QSizeF size;
    QString key;
    if (const QImage view = item_picture_view(item, &key); !view.isNull()) {
      // The picture in the record: drawn from a copy near its size on screen.
      size = drawn_size(thumbnail_crop_rect(QSizeF(view.size()), item));
      // The size is multiplied by the device pixel ratio because the reduction is chosen in device
      // pixels: 100 x 50 at ratio 2 needs 200 x 100. `crop` is set by this call, in pixels of the
      // returned picture, which may be a reduced copy.
      picture = display_picture(item, view, key, size * request_.key.device_pixel_ratio, crop);
    } else if (!item.picture_reading && !highlighted) {
      // Framed items show only pictures they carry; while the runtime reads the picture itself
      // the file is not read twice (a large one takes seconds).
      picture = file_picture(item.image_path);
      // The picture may be null here, when the file is missing or still being read. The crop is
      // then empty and the size comes from the item's own measures.
      crop = thumbnail_crop_rect(QSizeF(picture.size()), item);
      size = drawn_size(crop);
    } else {
      size = drawn_size(QRectF());
    }
    if (size.width() <= 0.0 || size.height() <= 0.0) return;
    // Centred on the origin, so that the translation and rotation below turn the content about the
    // middle of `r`.
    const QRectF local(-size.width() / 2, -size.height() / 2, size.width(), size.height());
    painter.save();
    painter.translate(r.center());
    if (std::fabs(angle) > 1e-6) painter.rotate(angle);
    const QPainterPath outline = item_contour_path(item, r, angle);
    // An empty path must not become the clip, as it would hide the whole item.
    if (!outline.isEmpty()) painter.setClipPath(outline, Qt::IntersectClip);
    if (picture.isNull()) {
      painter.fillRect(local, QColor(33, 40, 47));
      painter.setPen(QColor(115, 130, 145));
      QString text = QString::fromStdString(item.title);
      if (item.picture_reading) text += QStringLiteral("\nReading\u2026");
      painter.drawText(local.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, text);
    } else {
      // A picture drawn larger than its crop, say 50 pixels across 80, keeps hard pixel edges. One
      // drawn smaller is smoothed.
      const bool magnified = local.width() > crop.width() || local.height() > crop.height();
      const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
      if (magnified) painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
      painter.drawImage(local, picture, crop);
      if (magnified) painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    }
    if (request_.key.hint_overlays_visible) {
      const auto& pixels = item.hint_overlay_shared_pixels
                               ? item.hint_overlay_shared_pixels
                               : item.background_hint_overlay_image.shared_pixels;
      // Whichever buffer is used, its size and signature come from the item. hint_mask gives a
      // null image when they do not fit the buffer.
      const QImage mask = hint_mask(pixels, static_cast<int>(item.hint_overlay_width_px),
                                    static_cast<int>(item.hint_overlay_height_px),
                                    item.background_hint_overlay_signature);
      if (!mask.isNull()) painter.drawImage(local, mask, QRectF(mask.rect()));
    }
    if (highlighted) {
      painter.setPen(QPen(QColor(81, 151, 224, 170), 1));
      painter.setBrush(Qt::NoBrush);
      // The half-unit inset keeps the one-unit pen inside the item's rectangle.
      painter.drawRect(local.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    painter.restore();
  }

  // Points are mapped one by one rather than by scaling the painter, so the pen keeps its width at
  // every zoom.
  void draw_outlines(QPainter& painter, QPointF origin, double pixels_per_inch,
                     const std::vector<PreviewPolygon>& polygons, const QPen& pen) const {
    if (polygons.empty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    for (const PreviewPolygon& polygon : polygons) {
      // Two points are enough for a line, whereas a contour used as a clip needs three.
      if (polygon.size() < 2) continue;
      QPolygonF points;
      points.reserve(static_cast<int>(polygon.size()));
      for (const PreviewPoint& point : polygon) {
        points.append(view_.map_point(origin + QPointF(point.x, point.y) * pixels_per_inch));
      }
      painter.drawPolygon(points, Qt::OddEvenFill);
    }
    painter.restore();
  }

  void draw_labels(QPainter& painter, const PreviewSheet& sheet, double x0, double y0, double s) {
    if (sheet.labels.empty() || !(s > 0.0)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const PreviewSheetLabel& label : sheet.labels) {
      const QRectF layout(x0 + s * label.x_in, y0 + s * label.y_in,
                          std::max(s * label.width_in, 0.5), std::max(s * label.height_in, 0.5));
      const QRectF r = view_.map_rect(layout);
      if (r.width() <= 1.0 || r.height() <= 1.0) continue;
      // Pixels per inch as they appear on screen, so logo and text follow the zoom: a label of 0.5
      // inch mapped to 48 pixels gives 96. A label without a height falls back to the layout
      // scale.
      const double k = label.height_in > 0.0 ? std::max(r.height() / label.height_in, 0.01) : s;
      double text_left = r.left();
      if (label.has_logo && !label.logo_path.empty()) {
        // Null while a large logo file is being read. The text then starts at the label's left
        // edge until the layer is drawn again.
        const QImage logo = file_picture(label.logo_path);
        if (!logo.isNull()) {
          const double logo_h = std::min(std::max(k * label.logo_height_in, 1.0), r.height());
          const auto fitted = fit_aspect_into_box(
              static_cast<float>(logo.width()), static_cast<float>(logo.height()),
              static_cast<float>(r.width()), static_cast<float>(logo_h));
          // A very thin or flat logo still gets one pixel on each side.
          const double lw = std::max(1.0, static_cast<double>(fitted.first));
          const double lh = std::max(1.0, static_cast<double>(fitted.second));
          painter.drawImage(QRectF(r.left(), r.center().y() - lh / 2, lw, lh), logo,
                            QRectF(logo.rect()));
          // The gap after the logo is half the font height, but at least 2: at 96 pixels per inch
          // a font height of 0.25 gives 12.
          text_left = r.left() + lw + std::max(k * label.font_height_in * 0.5, 2.0);
        }
      }
      const QRectF text_rect(text_left, r.top(), r.right() - text_left, r.height());
      if (label.text.empty() || text_rect.width() <= 1.0) continue;
      QFont font = painter.font();
      if (!label.font_family.empty()) font.setFamily(QString::fromStdString(label.font_family));
      font.setWeight(label.bold ? QFont::Bold : QFont::Normal);
      font.setItalic(label.italic);
      font.setUnderline(label.underline);
      font.setPixelSize(label_pixel_size(k, label.font_height_in));
      painter.setFont(font);
      painter.setPen(preview_colour(label.color_rgb));
      // Clips can only be narrowed, so this one is undone after each label. Otherwise the next
      // label would be cut to this one's rectangle.
      painter.save();
      painter.setClipRect(text_rect, Qt::IntersectClip);
      painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       QString::fromStdString(label.text));
      painter.restore();
    }
    painter.restore();
  }

  // ---- Pictures through the caches ----

  QImage sheet_raster(const PreviewSheet& sheet) {
    QString key;
    const QImage view = sheet_raster_view(sheet, &key);
    if (view.isNull()) return {};
    if (QImage hit = state_.cached(state_.sheet_raster, key); !hit.isNull()) return hit;
    // A deep copy, so that neither the cache nor the drawing depends on the record's buffer. It is
    // returned even when it is too dear to be stored, and is then made again for the next layer.
    QImage copy = view.copy();
    state_.store(state_.sheet_raster, key, copy);
    return copy;
  }

  // Whether the sheet's background shows behind its raster: false only for a raster whose
  // pixels are all opaque (scanned once per raster key).
  bool needs_background(const PreviewSheet& sheet, const QImage& raster) {
    if (raster.isNull()) return true;
    QString key;
    (void)sheet_raster_view(sheet, &key);
    {
      // The lock is held for the lookup and the count but not for the scan, so a large raster does
      // not block the other threads.
      std::lock_guard lock(state_.mutex);
      if (const bool* known = state_.sheet_alpha.object(key)) return *known;
      ++state_.alpha_scans;
    }
    // Starts as true, so a raster that cannot be scanned keeps its background. That costs only an
    // extra fill, while a wrong false would leave transparent pixels with nothing behind them.
    bool needs = true;
    const std::vector<std::uint32_t>* source = sheet_pixel_source(sheet);
    const std::int64_t w = sheet.raster_width_px;
    const std::int64_t h = sheet.raster_height_px;
    if (w > 0 && h > 0 && source->size() >= static_cast<std::uint64_t>(w * h)) {
      // Alpha is the top byte, so one comparison finds a word that is not opaque: 0xFEFFFFFF is
      // below the limit, 0xFF000000 is not.
      needs = std::any_of(source->begin(), source->begin() + w * h,
                          [](std::uint32_t word) { return word < 0xFF000000u; });
    }
    std::lock_guard lock(state_.mutex);
    state_.sheet_alpha.insert(key, new bool(needs), 1);
    return needs;
  }

  // The item's picture for drawing at `target_px` device pixels: a large picture at least
  // twice that size is drawn from a copy reduced by halving steps to the smallest one still at
  // least the target's size; a smaller one from a whole copy. Both are kept in the cache.
  QImage display_picture(const PreviewSheetItem& item, const QImage& view, const QString& key,
                         const QSizeF& target_px, QRectF& crop) {
    const QSizeF whole(view.size());
    const QRectF whole_crop = thumbnail_crop_rect(whole, item);
    const bool large = whole.width() * whole.height() >= kReducedPictureMinPixels;
    // The room is measured on the crop, since only that part is stretched over the target. A small
    // crop of a huge picture may therefore need full size.
    const int level = large ? reduction_level(whole_crop.size(), target_px) : 0;
    if (level == 0) {
      crop = whole_crop;
      if (QImage hit = state_.cached(state_.thumbnail, key); !hit.isNull()) return hit;
      QImage copy = view.copy();
      state_.store(state_.thumbnail, key, copy);
      return copy;
    }
    // Rounded up so that the copy does not fall below the size the level promised: 1001 at level 2
    // is 250.25 and becomes 251.
    const int w = std::max(1, static_cast<int>(std::ceil(whole.width() / (1 << level))));
    const int h = std::max(1, static_cast<int>(std::ceil(whole.height() / (1 << level))));
    // The true factors after rounding, 251 / 1001 and not 1 / 4, so that the scaled crop covers
    // the same part of the picture.
    const double sx = w / whole.width();
    const double sy = h / whole.height();
    crop = QRectF(whole_crop.x() * sx, whole_crop.y() * sy, whole_crop.width() * sx,
                  whole_crop.height() * sy);
    // The level is part of the key, so zooming within one level reuses the same copy, and
    // full-size and reduced copies live side by side.
    const QString reduced_key = key + QStringLiteral(":level%1").arg(level);
    if (QImage hit = state_.cached(state_.thumbnail, reduced_key); !hit.isNull()) return hit;
    {
      std::lock_guard lock(state_.mutex);
      ++state_.reduced_made;
    }
    QImage reduced = view.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    state_.store(state_.thumbnail, reduced_key, reduced);
    return reduced;
  }

  // A picture file (an item's file without a picture in its record, or a label's logo). A small
  // file is read at once; a large one (seconds) is read after this layer is delivered, and the
  // layer is drawn again when it is there. A failed read is not tried again.
  QImage file_picture(const std::string& path) {
    if (path.empty()) return {};
    const QString key = QString::fromStdString(path);
    if (QImage hit = state_.cached(state_.source, key); !hit.isNull()) return hit;
    {
      std::lock_guard lock(state_.mutex);
      if (state_.file_reads.contains(key)) return {};
    }
    if (picture_file_is_large(path)) {
      // The read is only noted here, and run() starts it after the layer. Listing the path at once
      // stops another item with the same file from asking for it again in this layer.
      std::lock_guard lock(state_.mutex);
      state_.file_reads.insert(key);
      state_.reads_to_start.push_back(path);
      return {};
    }
    QImage image = load_image_file(path);
    if (image.isNull()) return {};
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    state_.store(state_.source, key, image);
    return image;
  }

  QImage hint_mask(const std::shared_ptr<const std::vector<std::uint32_t>>& pixels, int width,
                   int height, std::uint64_t signature) {
    // The key rests on the signature and the size alone, so a mask with signature 0 is not drawn:
    // different masks without one would share an entry.
    if (!pixels || width <= 0 || height <= 0 || signature == 0) return {};
    const QString key = QStringLiteral("hint:%1:%2x%3")
                            .arg(static_cast<qulonglong>(signature))
                            .arg(width)
                            .arg(height);
    if (QImage hit = state_.cached(state_.hint, key); !hit.isNull()) return hit;
    // A buffer too small for the size gives a null view, and the copy of a null image is null too.
    QImage copy = pixel_words_view(*pixels, width, height).copy();
    if (copy.isNull()) return {};
    state_.store(state_.hint, key, copy);
    return copy;
  }

  PreviewSceneRenderer::State& state_;
  const PreviewSceneRequest& request_;
  PreviewView view_;
};

// Reads the large picture files a layer asked for, one pool task each; when one is there the
// last layer is drawn again.
void start_file_reads(const std::shared_ptr<PreviewSceneRenderer::State>& state,
                      std::vector<std::string> paths) {
  for (std::string& path : paths) {
    // The task holds the state by shared pointer, so it may finish after the renderer is gone.
    QThreadPool::globalInstance()->start([state, path = std::move(path)] {
      QImage image = load_image_file(path);
      if (!image.isNull()) image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      const QString key = QString::fromStdString(path);
      std::lock_guard lock(state->mutex);
      if (image.isNull()) return;  // stays listed: not read again at every layer
      // Taken off the list once read, so that the file can be asked for again if the cache drops
      // it later.
      state->file_reads.remove(key);
      const int cost = image_cache_cost(image);
      if (cost <= state->source.maxCost()) state->source.insert(key, new QImage(image), cost);
      // A request already waiting will find the picture by itself, so the last one is put back
      // only when the slot is empty. After stop(), `last` is empty and nothing is drawn again.
      if (!state->pending && state->last && !state->stop) {
        state->pending = state->last;
        state->wake.notify_one();
      }
    });
  }
}

}  // namespace

// ---- The renderer ----

PreviewSceneRenderer::PreviewSceneRenderer(QObject* receiver, std::function<void()> delivered)
    : state_(std::make_shared<State>()), receiver_(receiver), delivered_(std::move(delivered)) {
  // Started in the body, when the members that run() uses from the initialiser list are set.
  thread_ = std::thread([this] { run(); });
}

PreviewSceneRenderer::~PreviewSceneRenderer() { stop(); }

// Ends the worker and waits for it. Cancelling makes a layer in progress give up at its next sheet
// or item. A second call finds nothing to join, so the destructor may follow an explicit stop().
// It must not be called on the worker itself, which cannot join itself.
void PreviewSceneRenderer::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
    state_->pending.reset();
    state_->last.reset();
    state_->cancel = true;
  }
  state_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PreviewSceneRenderer::request(PreviewSceneRequest request) {
  // The same key as last time asks for nothing new. `asked_` is used outside the lock, so calls to
  // this method must not overlap.
  if (asked_ && *asked_ == request.key) return;
  asked_ = request.key;
  std::lock_guard lock(state_->mutex);
  if (state_->stop) return;
  // A picture of other content is of no use any more; one of the same content at another view
  // is still worth showing until the new one is there.
  if (state_->working && state_->working_generation != request.key.generation) {
    state_->cancel = true;
  }
  // Replaces a request still waiting, so fast panning or zooming draws only the newest view once
  // the worker is free.
  state_->pending = std::move(request);
  state_->wake.notify_one();
}

void PreviewSceneRenderer::forget_pictures() {
  std::lock_guard lock(state_->mutex);
  state_->forget_pictures();
}

bool PreviewSceneRenderer::busy() const {
  std::lock_guard lock(state_->mutex);
  // Covers a request from waiting through drawing to delivery, but not large files still being
  // read.
  return state_->pending.has_value() || state_->working || state_->undelivered > 0;
}

void PreviewSceneRenderer::run() {
  State& state = *state_;
  for (;;) {
    PreviewSceneRequest request;
    {
      std::unique_lock lock(state.mutex);
      // The condition is tested before sleeping as well, so a request made before the worker gets
      // here is not missed.
      state.wake.wait(lock, [&] { return state.stop || state.pending.has_value(); });
      if (state.stop) return;
      request = std::move(*state.pending);
      state.pending.reset();
      state.working = true;
      state.working_generation = request.key.generation;
      // Cleared under the lock as the request is taken, so a cancellation meant for the previous
      // layer does not stop this one.
      state.cancel = false;
      // Pictures are keyed by their buffers' addresses, which new content may use again: what
      // a layer of older content put in since the window emptied the caches goes too.
      if (request.key.generation != state.drawn_generation) {
        state.drawn_generation = request.key.generation;
        state.forget_pictures();
      }
    }
    const qreal ratio = request.key.device_pixel_ratio > 0 ? request.key.device_pixel_ratio : 1.0;
    // Made in device pixels: 800 x 600 at ratio 1.5 becomes 1200 x 900. The image is null for an
    // empty size or when memory runs out, and then no layer is delivered.
    QImage image(request.key.size * ratio, QImage::Format_ARGB32_Premultiplied);
    bool done = !image.isNull();
    if (done) {
      // Set before the painter is made, so that drawing uses widget units and the painter scales
      // them to device pixels.
      image.setDevicePixelRatio(ratio);
      image.fill(Qt::transparent);
      // The painter lives only in this block, as it must be finished before the image is moved
      // away below.
      QPainter painter(&image);
      done = SceneDrawer(state, request).draw(painter);
    }
    std::vector<std::string> reads;
    {
      std::lock_guard lock(state.mutex);
      state.working = false;
      // Taken even from a stopped layer: these paths are already listed as being read, so no later
      // layer would ask for them.
      reads.swap(state.reads_to_start);
      if (done && !state.stop) {
        ++state.scenes;
        // Raised under the same lock that clears `working`, so busy() does not turn false between
        // drawing and delivery.
        ++state.undelivered;
        state.last = request;
      }
    }
    if (done) {
      PreviewScene scene{request.key, std::move(image)};
      // The queued call runs on the receiver's thread, so `latest_` is written there and not by
      // the worker. The callback runs after the lock is released, so it may call methods that take
      // the lock, such as request() or busy().
      QMetaObject::invokeMethod(
          receiver_,
          [this, scene = std::move(scene)]() mutable {
            {
              std::lock_guard lock(state_->mutex);
              --state_->undelivered;
            }
            latest_ = std::move(scene);
            if (delivered_) delivered_();
          },
          Qt::QueuedConnection);
    }
    // Started after the layer has been queued, so a slow read does not hold it back. The finished
    // read then asks for the layer again.
    if (!reads.empty()) start_file_reads(state_, std::move(reads));
  }
}

PreviewCacheFigures PreviewSceneRenderer::figures(Cache cache) const {
  std::lock_guard lock(state_->mutex);
  switch (cache) {
    case Cache::source:
      return figures_of(state_->source);
    case Cache::thumbnail:
      return figures_of(state_->thumbnail);
    case Cache::sheet_raster:
      return figures_of(state_->sheet_raster);
    case Cache::hint:
      return figures_of(state_->hint);
    case Cache::sheet_alpha:
      return figures_of(state_->sheet_alpha);
  }
  return {};
}

// New limits take effect at once: a cache above its new limit drops entries. The hint cache is not
// among them and keeps its own.
void PreviewSceneRenderer::set_cache_limits(qsizetype source_kib, qsizetype thumbnail_kib,
                                            qsizetype sheet_raster_kib,
                                            qsizetype sheet_alpha_entries) {
  std::lock_guard lock(state_->mutex);
  state_->source.setMaxCost(source_kib);
  state_->thumbnail.setMaxCost(thumbnail_kib);
  state_->sheet_raster.setMaxCost(sheet_raster_kib);
  state_->sheet_alpha.setMaxCost(sheet_alpha_entries);
}

std::uint64_t PreviewSceneRenderer::scenes_made() const {
  std::lock_guard lock(state_->mutex);
  return state_->scenes;
}

int PreviewSceneRenderer::sheet_alpha_scans() const {
  std::lock_guard lock(state_->mutex);
  return state_->alpha_scans;
}

// Counts the copies made, not those kept, so a copy dropped from the cache and made again counts
// twice.
int PreviewSceneRenderer::reduced_pictures_made() const {
  std::lock_guard lock(state_->mutex);
  return state_->reduced_made;
}

// The number of files being read or failed. A large file read successfully leaves the list, so
// this is not a running total.
int PreviewSceneRenderer::picture_file_reads() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->file_reads.size());
}

}  // namespace ryn::qtui
