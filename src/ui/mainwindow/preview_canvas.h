#pragma once

// The preview canvas: the sheets of the selected nest, RIP output or Direct Print job drawn as
// tiles at one physical scale, with zoom, pan, the print-region handles, the eyedropper and the
// background-hint brush. It never sends commands: it reports gestures through seven callbacks.

#include <QCache>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/display_units.h"
#include "nesting/preview_sheet.h"
#include "ui/mainwindow/preview_effect_state.h"

class QPainter;
class QElapsedTimer;

namespace ryn::qtui {

// The tile layout's common scale: every sheet is drawn at `pixels_per_inch` unless its tile is
// too narrow for it.
struct PreviewLayoutMetrics {
  double reference_width_in = 23.0;
  double tallest_height_in = 1.0;
  double pixels_per_inch = 1.0;
};

// One sheet of the placement walk, in layout pixels (before the view transform).
struct PreviewSheetPlacement {
  double scale = 1.0;     // pixels per inch of this sheet
  double width_in = 0.0;  // drawn width and height in inches
  double height_in = 0.0;
  QRectF rect;  // x, y, pixel width, pixel height
};

struct PreviewViewAnchor {
  bool found = false;
  double x = 0.0;
  double y = 0.0;
  double scale = 1.0;
  std::string key;
  double u = 0.5;
  double v = 0.5;
};

struct PreviewImagePoint {
  bool found = false;
  double x = 0.0;
  double y = 0.0;
  double scale = 1.0;
};

struct PreviewItemHit {
  bool found = false;
  QPointF center;
  QRectF local_rect;
  QRectF crop_rect;
  double angle = 0.0;
  QPainterPath outline;
  QPixmap source_image;
  QPixmap processed_image;
};

struct PreviewPickedColor {
  bool found = false;
  int rgb = 0;
};

struct PreviewRegionHandle {
  int handle = 0;  // 0 none, 1 top of the band, 2 bottom
  QRectF sheet_rect;
};

// Content signatures: one running 64-bit hash over what the preview shows.
std::uint64_t preview_content_signature(const std::string& message,
                                        const std::vector<PreviewSheet>& sheets);
std::uint64_t preview_identity_signature(const std::vector<PreviewSheet>& sheets);
std::uint64_t preview_placement_signature(const std::vector<PreviewSheet>& sheets);
// The sheet id with the three file-preview id forms folded to "file:<row id>".
std::string sheet_identity_key(const PreviewSheet& sheet);

// Positive size, enough pixels for every row at its stride, stride of at least 4 x width.
bool preview_image_complete(const PreviewImage& image);
// 0 for a value that is not finite; else in [0, 360), values within 1e-6 of 360 being 0.
double normalized_angle(double degrees);
// Cost of a pixmap in a cache, in KiB: max(1, ceil(width x depth x height / 8 / 1024)).
int pixmap_cache_cost(const QPixmap& pixmap);

class PreviewCanvas : public QWidget {
 public:
  using HintStrokePoint = PreviewCanvasHintPoint;

  explicit PreviewCanvas(QWidget* parent = nullptr);
  ~PreviewCanvas() override;

  // The seven callbacks; an empty one is skipped.
  std::function<void(int rgb)> on_color_picked;
  std::function<void(double x, double y, bool final)> on_fill_hint;
  std::function<void(const std::string& mode, int size, const std::vector<HintStrokePoint>& points,
                     bool final)>
      on_hint_stroke;
  std::function<void(int size)> on_brush_size_changed;
  std::function<void(const QPoint& global_pos)> on_context_menu;
  std::function<void(double top, double bottom)> on_print_region_changed;
  std::function<void()> on_view_changed;

  // Content.
  void set_preview(std::string message_text, std::vector<PreviewSheet> sheets,
                   std::string preview_key);
  void set_background_mode(const std::string& mode, std::uint32_t rgb);
  // On a change: repaint and on_view_changed.
  void set_busy(bool busy, const std::string& busy_text);
  // Progress fraction clamped to 0..1; repaints when the flag changes or the fraction moves.
  void set_progress(bool visible, double progress);
  void set_display_units(DisplayUnits units);
  void set_hint_overlays_visible(bool visible);
  void set_hint_brush(const std::string& mode, int size, bool enabled);
  void set_print_region(bool enabled, bool editable, bool visible, double top, double bottom);
  // Arms or disarms the eyedropper (arming clears a pan and takes the focus).
  void set_eyedropper_armed(bool armed);

  // View.
  void zoom_by(double factor, QPointF anchor);
  void zoom_by(double factor);  // about the widget centre
  void fit_view();
  // Rows at the top that a floating row of buttons covers: a fitted preview lays its sheets out
  // below them (when the canvas has room), so that the whole picture shows.
  void set_top_inset(int pixels);
  int top_inset() const { return top_inset_; }
  // Where the sheets are laid out: the widget without the covered top rows.
  QRect layout_rect() const;

  // State, read by the window and the tests.
  const std::vector<PreviewSheet>& sheets() const { return sheets_; }
  const std::string& message_text() const { return message_text_; }
  const std::string& preview_key() const { return preview_key_; }
  bool busy() const { return busy_; }
  const std::string& busy_text() const { return busy_text_; }
  bool fit_to_window() const { return fit_to_window_; }
  double zoom() const { return zoom_; }
  QPointF pan() const { return {pan_x_, pan_y_}; }
  std::uint64_t content_invalidation_generation() const { return content_invalidation_generation_; }
  std::uint64_t content_signature() const { return content_signature_; }
  std::uint64_t identity_signature() const { return identity_signature_; }
  std::uint64_t placement_signature() const { return placement_signature_; }
  const std::string& preview_background_mode() const { return preview_background_mode_; }
  std::uint32_t preview_background_rgb() const { return preview_background_rgb_; }
  const std::vector<QRectF>& sheet_screen_rects() const { return sheet_screen_rects_; }
  bool eyedropper_armed() const { return eyedropper_armed_; }
  const std::string& hint_mode() const { return hint_mode_; }
  int brush_size_px() const { return brush_size_px_; }
  bool hint_brush_enabled() const { return hint_brush_enabled_; }
  bool hint_overlays_visible() const { return hint_overlays_visible_; }
  double image_scale() const { return image_scale_; }
  bool stroke_active() const { return stroke_active_; }
  bool panning() const { return panning_; }
  const std::vector<HintStrokePoint>& pending_points() const { return pending_points_; }
  bool print_region_enabled() const { return print_region_enabled_; }
  bool print_region_editable() const { return print_region_editable_; }
  bool print_region_visible() const { return print_region_visible_; }
  double region_top_fraction() const { return region_top_fraction_; }
  bool progress_visible() const { return progress_visible_; }
  double progress() const { return progress_; }
  double region_bottom_fraction() const { return region_bottom_fraction_; }
  bool region_drag_active() const { return region_drag_active_; }
  int region_hover_handle() const { return region_hover_handle_; }
  const QImage& brush_overlay_a() const { return brush_overlay_a_; }  // the stroke overlay
  const QImage& brush_overlay_b() const { return brush_overlay_b_; }  // the fill overlay
  int thumbnail_cache_count() const { return thumbnail_cache_.count(); }
  int sheet_raster_cache_count() const { return sheet_raster_cache_.count(); }
  int hint_cache_count() const { return hint_cache_.count(); }
  int sheet_alpha_cache_count() const { return sheet_alpha_cache_.count(); }
  int source_cache_count() const { return source_cache_.count(); }
  // Picture files being read (or whose read failed) away from the paint.
  int picture_file_read_count() const { return static_cast<int>(picture_file_reads_.size()); }
  int sheet_alpha_scan_count() const { return sheet_alpha_scans_; }
  // Entries, total cost and maximum cost of one cache (KiB for the pixmap caches, 1 per entry
  // of the sheet-alpha cache).
  struct CacheFigures {
    int entries = 0;
    qsizetype total_cost = 0;
    qsizetype max_cost = 0;
  };
  CacheFigures source_cache_figures() const { return figures_of(source_cache_); }
  CacheFigures thumbnail_cache_figures() const { return figures_of(thumbnail_cache_); }
  CacheFigures sheet_raster_cache_figures() const { return figures_of(sheet_raster_cache_); }
  CacheFigures sheet_alpha_cache_figures() const { return figures_of(sheet_alpha_cache_); }
  // New maximum costs; each cache trims itself to its new limit at once.
  void set_cache_limits(qsizetype source_kib, qsizetype thumbnail_kib, qsizetype sheet_raster_kib,
                        qsizetype sheet_alpha_entries) {
    source_cache_.setMaxCost(source_kib);
    thumbnail_cache_.setMaxCost(thumbnail_kib);
    sheet_raster_cache_.setMaxCost(sheet_raster_kib);
    sheet_alpha_cache_.setMaxCost(sheet_alpha_entries);
  }

  // Layout, shared by painting, hit tests and the view anchor.
  PreviewLayoutMetrics layout_metrics(const QRect& widget_rect,
                                      const std::vector<PreviewSheet>& sheets) const;
  std::vector<PreviewSheetPlacement> sheet_placements(
      const QRect& widget_rect, const std::vector<PreviewSheet>& sheets) const;
  QPointF map_point(QPointF layout_point) const;  // the view transform
  QRectF map_rect(const QRectF& layout_rect) const;
  PreviewViewAnchor find_view_anchor(const std::vector<PreviewSheet>& sheets,
                                     const std::string& key, double u, double v) const;
  PreviewViewAnchor default_view_anchor(const std::vector<PreviewSheet>& sheets) const;

  // Pixmaps and caches.
  QPixmap cache_pixmap(QCache<QString, QPixmap>& cache, const QString& key, const QPixmap& pixmap);
  QString sheet_raster_key(const PreviewSheet& sheet) const;
  QPixmap sheet_raster_pixmap(const PreviewSheet& sheet);
  QPixmap thumbnail_pixmap(const PreviewSheetItem& item, bool no_file_fallback);
  // The size of the item's picture in its record (thumbnail image or raw pixels), read without
  // making a pixmap; empty when the record holds none.
  static QSize thumbnail_size(const PreviewSheetItem& item);
  // The item's picture for drawing at `target_px` device pixels (its crop's size on screen): a
  // large picture (kReducedPictureMinPixels or more) at least twice that size is drawn from a copy
  // reduced by halving steps to the smallest one still at least the target's size, made once and
  // kept in the thumbnail cache, so that it is neither converted nor scaled whole at every paint
  // (it may not even fit the cache whole). `crop` gets the item's crop rectangle within the
  // returned pixmap. Null without a picture in the record.
  static constexpr double kReducedPictureMinPixels = 1024.0 * 1024.0;
  QPixmap item_display_pixmap(const PreviewSheetItem& item, const QSizeF& target_px, QRectF& crop);
  // The number of halving steps from `source` down to the smallest size still at least `target`
  // in both directions (0 when the source is less than twice the target), at most 12.
  static constexpr int kMaxReductionLevel = 12;
  static int reduction_level(const QSizeF& source, const QSizeF& target);
  // Reduced pictures made so far (a cached one drawn again does not count).
  int reduced_pictures_made() const { return reduced_pictures_made_; }
  QRectF thumbnail_crop_rect(const QPixmap& pixmap, const PreviewSheetItem& item) const;
  QRectF thumbnail_crop_rect(const QSizeF& size, const PreviewSheetItem& item) const;
  static QSizeF rotated_content_size(const PreviewSheetItem& item, const QRectF& rect,
                                     const QRectF& crop, double angle);
  QPixmap image_file_pixmap(const std::string& path);
  // Reads a large picture file at preview size on a worker thread; the canvas repaints when it
  // is there. A path is read once at a time, and a failed read is not tried again.
  void read_picture_file_in_background(const std::string& path);
  QPixmap hint_mask_pixmap(const std::shared_ptr<const std::vector<std::uint32_t>>& pixels,
                           int width, int height, std::uint64_t signature);
  static double item_rotation_degrees(const PreviewSheetItem& item);
  static QPainterPath item_contour_path(const PreviewSheetItem& item, const QRectF& rect,
                                        double angle);
  std::string format_region_length(double fraction, double sheet_length_in) const;
  // The printing progress inside `rect`: the print region's band of it (when the region and its
  // overlay are on, else all of it) from its bottom up to the progress fraction.
  QRectF progress_rect(const QRectF& rect) const;
  // Region shown, handles interactive and at least one sheet; two handles per sheet then.
  bool print_region_handles_visible() const;
  int print_region_handle_count() const;
  // Region shown with its overlay, not the whole sheet, and at least one sheet.
  bool print_region_measurements_visible() const;
  // The first sheet's length times the fraction (0..1) in the display unit; "" without a sheet
  // of finite positive length.
  std::string print_region_length_text(double fraction) const;
  std::string print_region_top_trim_text() const;
  std::string print_region_remaining_text() const;
  std::string print_region_bottom_trim_text() const;

  // Hit tests.
  PreviewImagePoint map_to_image(QPointF p);
  PreviewImagePoint map_to_item_image(const PreviewSheetItem& item, const QRectF& rect, QPointF p);
  PreviewItemHit item_at(QPointF p);
  static QPainterPath item_outline_on_screen(const PreviewItemHit& hit);
  PreviewPickedColor pick_color_at(QPointF p);
  PreviewPickedColor item_color_at(const PreviewSheetItem& item, const QRectF& rect, QPointF p);
  static PreviewPickedColor pixmap_color_at(const QPixmap& pixmap, const QRectF& rect, QPointF p);
  PreviewRegionHandle region_handle_at(QPointF p) const;

  // Brush pieces.
  bool brush_active() const;
  bool is_fill_brush() const;
  double brush_radius_px(double scale) const;
  QColor brush_color() const;
  QRect brush_cursor_rect() const;
  static QPainterPath stroke_segment_path(QPointF from, QPointF to, double width);
  void add_stroke_point(double x, double y);
  void append_stroke_segment(QPointF from, QPointF to, double from_x, double from_y, double to_x,
                             double to_y);
  void flush_hint_batch(bool final, bool force);
  void ensure_brush_overlays();
  void clear_brush_overlays();
  QRect draw_stroke_segment(QPointF from, QPointF to, double scale);
  QRect draw_fill_marker(QPointF p);

  // Whether a sheet's background is drawn behind its raster: false only for a raster whose
  // scanned pixels are all opaque (one scan per raster key, kept in the sheet_alpha cache).
  bool sheet_needs_background(const PreviewSheet& sheet, const QPixmap& raster);
  // Pixel size of a label's text: lround(k x max(font height, 0.01)), at least 1.
  static int label_pixel_size(double k, double font_height_in);

  // The preview background (solid or the checkerboard anchored at the widget's origin).
  void paint_preview_background(QPainter& painter, const QRectF& rect) const;
  void paint_checkerboard(QPainter& painter, const QRectF& rect) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void paint_sheet_background(QPainter& painter, const QRectF& sheet_rect) const;
  void paint_sheet_item(QPainter& painter, const PreviewSheetItem& item, const QRectF& rect,
                        bool highlighted);
  void paint_item_outlines(QPainter& painter, QPointF origin, double pixels_per_inch,
                           const std::vector<PreviewPolygon>& polygons, const QPen& pen) const;
  void paint_sheet_labels(QPainter& painter, const PreviewSheet& sheet, double x0, double y0,
                          double pixels_per_inch);
  void paint_region_handle(QPainter& painter, const QRectF& rect, bool active) const;
  void paint_region_dimensions(QPainter& painter, const QRectF& sheet_rect, double sheet_length_in,
                               double top_y, double bottom_y) const;
  void paint_busy_box(QPainter& painter, const QRectF& rect) const;
  static void draw_overlay_image(QPainter& painter, const QRect& clip, const QImage& image);
  void paint_brush_cursor(QPainter& painter, const QRect& exposed) const;
  void log_paint_time(const QElapsedTimer& clock, std::size_t sheet_count,
                      std::size_t item_count) const;

  bool paint_stroke_in_item(QPainter& painter, QPointF from, QPointF to, double width,
                            const QRect& dirty);
  void update_fill_overlay(QPointF from, QPointF to, double width, const QRect& dirty);
  void drag_region_handle(QPointF p);
  void update_region_hover(QPointF p);
  void update_cursor();
  void start_panning(QPointF position);
  void repaint_rects(const QRect& a, const QRect& b);

  // Content.
  std::string message_text_;
  std::vector<PreviewSheet> sheets_;
  bool busy_ = false;
  std::string busy_text_;
  template <typename Cache>
  static CacheFigures figures_of(const Cache& cache) {
    return {static_cast<int>(cache.count()), cache.totalCost(), cache.maxCost()};
  }
  std::uint64_t content_invalidation_generation_ = 0;
  std::uint64_t content_signature_ = 0;
  std::uint64_t identity_signature_ = 0;
  std::uint64_t placement_signature_ = 0;
  std::string preview_key_;
  // View.
  bool fit_to_window_ = true;
  int top_inset_ = 0;
  double zoom_ = 1.0;
  double pan_x_ = 0.0;
  double pan_y_ = 0.0;
  // Progress.
  bool progress_visible_ = false;
  double progress_ = 0.0;
  // Print region.
  bool print_region_enabled_ = false;
  bool print_region_editable_ = false;
  bool print_region_visible_ = false;
  double region_top_fraction_ = 0.0;
  double region_bottom_fraction_ = 1.0;
  bool region_drag_active_ = false;
  int region_drag_handle_ = 0;
  int region_hover_handle_ = 0;
  QRectF region_drag_sheet_rect_;
  bool region_saved_visible_ = false;
  double region_saved_top_ = 0.0;
  double region_saved_bottom_ = 1.0;
  // Background.
  std::string preview_background_mode_ = "checkerboard";
  std::uint32_t preview_background_rgb_ = 0x111820;
  // Hint brush and interaction.
  bool hint_brush_enabled_ = false;
  std::string hint_mode_ = "off";
  int brush_size_px_ = 36;
  bool use_raster_aspect_ = true;
  bool hint_overlays_visible_ = true;
  double image_scale_ = 1.0;
  bool panning_ = false;
  QPointF pan_anchor_;
  bool space_held_ = false;
  bool eyedropper_armed_ = false;
  bool pointer_inside_ = false;
  QPointF pointer_pos_;
  bool stroke_active_ = false;
  QPointF stroke_last_pos_;
  double stroke_last_x_ = 0.0;
  double stroke_last_y_ = 0.0;
  std::vector<HintStrokePoint> pending_points_;
  // Geometry of the last paint.
  std::vector<QRectF> sheet_screen_rects_;
  DisplayUnits display_units_ = DisplayUnits::in;
  // Brush overlays: A shows the stroke's effect, B the mode colour over stroked items.
  QImage brush_overlay_a_;
  QImage brush_overlay_b_;
  // Caches (cost in KiB; sheet_alpha in entries).
  QCache<QString, QPixmap> source_cache_{65536};
  QCache<QString, QPixmap> thumbnail_cache_{32768};
  QCache<QString, QPixmap> sheet_raster_cache_{131072};
  QCache<QString, QPixmap> hint_cache_{32768};
  QCache<QString, bool> sheet_alpha_cache_{2048};
  int sheet_alpha_scans_ = 0;
  int reduced_pictures_made_ = 0;
  // Picture files being read, or whose read failed.
  QSet<QString> picture_file_reads_;
};

}  // namespace ryn::qtui
