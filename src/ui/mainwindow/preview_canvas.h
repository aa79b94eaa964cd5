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
#include "ui/mainwindow/preview_scene.h"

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

// Content signatures: one running 64-bit hash over what the preview shows, each item entering
// it through hashes of its own.
struct PreviewItemSignatures {
  std::uint64_t identity = 0;
  std::uint64_t placement = 0;
  std::uint64_t appearance = 0;
};
PreviewItemSignatures preview_item_signatures(const PreviewSheetItem& item);
struct PreviewSignatures {
  std::uint64_t content = 0;
  std::uint64_t identity = 0;
  std::uint64_t placement = 0;
};
// The items' signatures of a list of sheets: one row a sheet, one entry an item.
using PreviewItemSignatureTable = std::vector<std::vector<PreviewItemSignatures>>;
// The three signatures of `sheets` (the content one with `message`), the items' own left in
// `table`. An item that `previous` holds at the same place (the same shared item, so unchanged)
// takes its signatures from `previous_table`, the items' signatures of `previous`; the others
// are hashed (and counted in `hashed`). The figures are those of hashing every item.
PreviewSignatures preview_signatures(const std::string& message,
                                     const std::vector<PreviewSheet>& sheets,
                                     PreviewItemSignatureTable& table,
                                     const std::vector<PreviewSheet>* previous = nullptr,
                                     const PreviewItemSignatureTable* previous_table = nullptr,
                                     std::uint64_t* hashed = nullptr);
std::uint64_t preview_content_signature(const std::string& message,
                                        const std::vector<PreviewSheet>& sheets);
std::uint64_t preview_identity_signature(const std::vector<PreviewSheet>& sheets);
std::uint64_t preview_placement_signature(const std::vector<PreviewSheet>& sheets);
// The sheet id with the three file-preview id forms folded to "file:<row id>".
std::string sheet_identity_key(const PreviewSheet& sheet);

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
  // The list is kept shared, not copied; the same list again (its generation), with the same
  // message and key, costs nothing, and an edit of the shown list the items it changed.
  void set_preview(std::string message_text, PreviewSheetList sheets, std::string preview_key);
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
  const std::vector<PreviewSheet>& sheets() const { return *content_; }
  // Sheet items hashed to take previews in (their signatures), over the canvas's life: an item
  // the shown list shares with the new one is not hashed again.
  std::uint64_t preview_items_walked() const { return preview_items_walked_; }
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
  // The sheet layer's pictures and the caches they are made through, on the renderer's thread.
  using CacheFigures = PreviewCacheFigures;
  // Entries, total cost and maximum cost of one of the renderer's caches.
  using Cache = PreviewSceneRenderer::Cache;
  CacheFigures cache_figures(Cache cache) const { return renderer_->figures(cache); }
  // Picture files being read (or whose read failed) away from the paint.
  int picture_file_read_count() const { return renderer_->picture_file_reads(); }
  int sheet_alpha_scan_count() const { return renderer_->sheet_alpha_scans(); }
  // Reduced item pictures made so far (a cached one drawn again does not count).
  int reduced_pictures_made() const { return renderer_->reduced_pictures_made(); }
  // New maximum costs; each cache trims itself to its new limit at once.
  void set_cache_limits(qsizetype source_kib, qsizetype thumbnail_kib, qsizetype sheet_raster_kib,
                        qsizetype sheet_alpha_entries) {
    renderer_->set_cache_limits(source_kib, thumbnail_kib, sheet_raster_kib, sheet_alpha_entries);
  }
  // A picture of the sheet layer is being made or waits to be made; the paint shows the last
  // one meanwhile (tests and probes wait for it).
  bool scene_pending() const { return renderer_->busy(); }
  // Pictures of the sheet layer made so far.
  std::uint64_t scenes_made() const { return renderer_->scenes_made(); }
  // The picture the paint would place now is the one for the current content and view.
  bool scene_current() const;
  // For tests and the self-test probes: asks for the sheet layer of the current content and
  // view and turns the event loop until it is there, at most `limit_ms`; true when it is (or
  // when there is nothing to draw).
  bool wait_for_sheet_layer(int limit_ms);

  // Layout, shared by painting, hit tests and the view anchor.
  PreviewLayoutMetrics layout_metrics(const QRect& widget_rect,
                                      const std::vector<PreviewSheet>& sheets) const;
  std::vector<PreviewSheetPlacement> sheet_placements(
      const QRect& widget_rect, const std::vector<PreviewSheet>& sheets) const;
  PreviewView view() const;  // the view transform
  QPointF map_point(QPointF layout_point) const { return view().map_point(layout_point); }
  QRectF map_rect(const QRectF& layout_rect) const { return view().map_rect(layout_rect); }
  PreviewViewAnchor find_view_anchor(const std::vector<PreviewSheet>& sheets,
                                     const std::string& key, double u, double v) const;
  PreviewViewAnchor default_view_anchor(const std::vector<PreviewSheet>& sheets) const;

  // Pictures for the hit tests (one item at a press), kept in their own small cache.
  QPixmap cache_pixmap(QCache<QString, QPixmap>& cache, const QString& key, const QPixmap& pixmap);
  QPixmap thumbnail_pixmap(const PreviewSheetItem& item);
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
  // The colour of `image` at `p` (a point inside `rect`, in the image's pixels); not found where
  // the pixel is clear.
  static PreviewPickedColor image_color_at(const QImage& image, const QRectF& rect, QPointF p);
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
  // The sheet layer: its picture when made for this content and view; meanwhile the sheets'
  // backgrounds and the last picture of the same items moved to the current view.
  void paint_sheet_layer(QPainter& painter, const std::vector<PreviewSheetPlacement>& placements);
  void request_sheet_layer(const std::vector<PreviewSheetPlacement>& placements);
  PreviewSceneKey scene_key() const;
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
  // Shared with the renderer's thread while it draws them; replaced whole, never changed.
  std::shared_ptr<const std::vector<PreviewSheet>> content_ =
      std::make_shared<const std::vector<PreviewSheet>>();
  std::uint64_t content_generation_ = 0;  // of the list content_ came from
  PreviewItemSignatureTable item_signatures_;  // of content_'s items
  std::uint64_t preview_items_walked_ = 0;
  bool busy_ = false;
  std::string busy_text_;
  std::uint64_t content_invalidation_generation_ = 0;
  // The generation from which the same sheets and items are shown (the preview key and the
  // identity signature unchanged since): a picture of an earlier one shows other things.
  std::uint64_t identity_generation_ = 0;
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
  // Item pictures of the hit tests (cost in KiB).
  QCache<QString, QPixmap> hit_picture_cache_{32768};
  // Last: stopped (its thread joined) before the state it draws from goes.
  std::unique_ptr<PreviewSceneRenderer> renderer_;
};

}  // namespace ryn::qtui
