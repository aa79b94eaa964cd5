// The window's entry points for the self-test probes: they read private widget state and return
// plain values or JSON; a missing widget gives a neutral value. Product code never calls them.

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preview_cache_stats.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/mainwindow/preview_canvas.h"

namespace ryn::qtui {

// Helper for preview_canvas_cache_stats, which calls it once for each cache the canvas reports.
// The two costs are cast to a signed 64-bit integer, so the JSON number has the same type whatever
// integer type CacheFigures uses.
nlohmann::json preview_cache_stats(const PreviewCanvas::CacheFigures& cache) {
  nlohmann::json stats;
  stats["entries"] = cache.entries;
  stats["total_cost"] = static_cast<std::int64_t>(cache.total_cost);
  stats["max_cost"] = static_cast<std::int64_t>(cache.max_cost);
  return stats;
}

nlohmann::json preview_canvas_cache_stats(const PreviewCanvas& canvas) {
  nlohmann::json stats;
  stats["source"] = preview_cache_stats(canvas.cache_figures(PreviewCanvas::Cache::source));
  stats["thumbnail"] = preview_cache_stats(canvas.cache_figures(PreviewCanvas::Cache::thumbnail));
  stats["sheet_raster"] =
      preview_cache_stats(canvas.cache_figures(PreviewCanvas::Cache::sheet_raster));
  stats["sheet_alpha"] =
      preview_cache_stats(canvas.cache_figures(PreviewCanvas::Cache::sheet_alpha));
  // The generation counter belongs to the canvas as a whole, so it sits beside the per-cache
  // objects and not inside one of them.
  stats["content_invalidation_generation"] = canvas.content_invalidation_generation();
  return stats;
}

// Works out the free space above the grid of sheets by laying the grid out again from the canvas's
// own metrics. With an 800x600 rect, four sheets and 200x100 tiles, (800 + 14) / (200 + 14) gives
// 3 columns, so 2 rows, and the padding is (600 - 14 - 200) / 2 = 193. The 14 pixel gap and the
// 140 pixel minimum tile width are repeated here as literals, so the figure only matches the
// canvas while both use the same values.
int preview_vertical_padding(const PreviewCanvas& canvas) {
  const QRect rect = canvas.rect();
  const auto& sheets = canvas.sheets();
  // An empty canvas, or one of 20 pixels or less either way, has no grid to measure and reports 0;
  // this also guarantees a count of at least one below.
  if (sheets.empty() || rect.width() <= 20 || rect.height() <= 20) return 0;
  const PreviewLayoutMetrics m = canvas.layout_metrics(rect, sheets);
  const int tile_width = static_cast<int>(std::ceil(m.reference_width_in * m.pixels_per_inch));
  const int tile_height = static_cast<int>(std::lround(m.tallest_height_in * m.pixels_per_inch));
  // A row of n tiles has n - 1 gaps, so one gap is added to the width before dividing by tile plus
  // gap. The outer max keeps one column when a tile is wider than the canvas, which also keeps the
  // division for rows from dividing by zero.
  const int columns = std::max(1, (std::max(rect.width(), 1) + 14) / (std::max(tile_width, 140) + 14));
  const int count = static_cast<int>(sheets.size());
  // Integer division rounded up, so a partly filled last row counts as a row.
  const int rows = (count + columns - 1) / columns;
  // A grid taller than the canvas would give a negative remainder; it is reported as no padding.
  return std::max(0, (rect.height() - (rows - 1) * 14 - rows * std::max(tile_height, 1)) / 2);
}

// Tests whether sheet content stops at the sheet's right edge. It computes where the sheet lies on
// the canvas, renders the canvas to an image and counts strong red pixels in a band on each side
// of that edge. The result only means something when the sheet's content is red and reaches the
// right edge in the middle half of its height.
nlohmann::json probe_preview_sheet_content_clip(PreviewCanvas& canvas) {
  nlohmann::json report;
  // The report is filled in first, so an early return still carries all three keys and reads as
  // not clipped.
  report["inside_probe_pixels"] = 0;
  report["outside_probe_pixels"] = 0;
  report["clipped"] = false;
  const QRect rect = canvas.rect();
  if (canvas.sheets().size() != 1 || rect.width() <= 20 || rect.height() <= 20) return report;
  const PreviewSheet& sheet = canvas.sheets().front();
  const PreviewLayoutMetrics m = canvas.layout_metrics(rect, canvas.sheets());
  const double W = m.reference_width_in;
  const double s = m.pixels_per_inch;
  // A zero, negative or non-finite sheet size would spoil the divisions and rounding below, so the
  // width falls back to the reference width and the height to one inch.
  const double g = sheet.width_in > 0.0 && std::isfinite(sheet.width_in) ? sheet.width_in : W;
  const double l = sheet.height_in > 0.0 && std::isfinite(sheet.height_in) ? sheet.height_in : 1.0;
  const int t = std::max(140, static_cast<int>(std::ceil(s * W)));
  // The smaller scale wins: a sheet wider than its tile is shrunk to fit, while a tile widened to
  // the 140 minimum does not enlarge its sheet. With W = g = 4 and s = 20 the tile is 140, t / g
  // is 35 and s is 20, so the sheet is drawn 80 pixels wide.
  const double o = std::min(t / g, s);
  const int u = std::max(1, static_cast<int>(std::round(o * g)));
  const int v = std::max(1, static_cast<int>(std::round(o * l)));
  // Two centrings are added: the tile within the canvas, then the sheet within its tile. An 80
  // pixel sheet in a 140 pixel tile starts 30 pixels into the tile.
  const int x = rect.left() + (rect.width() - t) / 2 + (t - u) / 2;
  const int half = (rect.height() - v) / 2;
  // A sheet as tall as the canvas or taller is aligned to the top instead of being centred with a
  // negative offset.
  const int y = half >= 1 ? rect.top() + half : rect.top();
  double z = 1.0;
  QPointF pan(0.0, 0.0);
  // Zoom and pan count only outside fit mode; in fit mode the identity values above leave the
  // rectangle where the layout put it.
  if (!canvas.fit_to_window()) {
    z = canvas.zoom();
    pan = canvas.pan();
  }
  const QPointF c = QRectF(rect).center();
  // Scales about the canvas centre, then pans. With the centre at 400, x = 300, zoom 2 and a pan
  // of 10, the left edge lands at (300 - 400) * 2 + 400 + 10 = 210.
  const QRectF view((x - c.x()) * z + c.x() + pan.x(), (y - c.y()) * z + c.y() + pan.y(), u * z, v * z);
  const QRect r = view.toAlignedRect();

  // The wait comes before the render to give the sheet layer time to be ready; pixels counted
  // without it could come from a canvas whose sheet is not drawn yet.
  canvas.wait_for_sheet_layer(10000);
  QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined contents. Clearing it to transparent makes sure that pixels the
  // render leaves alone fail the alpha test below.
  image.fill(Qt::transparent);
  canvas.render(&image, QPoint(0, 0), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);

  // The band is a third of the sheet's width, held between 4 and 64 pixels: 80 gives 26, 300 gives
  // 64.
  const int m_cols = std::clamp(r.width() / 3, 4, 64);
  // Only the middle half of the sheet's height is scanned, which keeps the corners and the top and
  // bottom edges out of the count. A sheet with top 100 and height 200 is read from row 150 to row
  // 249. Both limits are also held inside the image, because a zoomed or panned sheet can extend
  // past it.
  const int row_first = std::max(0, r.top() + r.height() / 4);
  const int row_last = std::min(r.bottom() - r.height() / 4, image.height() - 1);
  // Both ends are inclusive, and a range whose first column lies past its last counts nothing.
  // Callers must keep the columns within the image, since the scan line is read without a further
  // check.
  const auto count_band = [&](int first, int last) {
    int count = 0;
    for (int yy = row_first; yy <= row_last; ++yy) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(yy));
      for (int xx = first; xx <= last; ++xx) {
        const QRgb p = line[xx];
        // Counts a pixel only when it is nearly opaque and strongly red; faint or blended pixels
        // are ignored.
        if (qAlpha(p) >= 0xF1 && qRed(p) >= 0xDD && qGreen(p) <= 0x27 && qBlue(p) <= 0x27) ++count;
      }
    }
    return count;
  };
  // Both bands keep clear of the edge itself, where rounding and smoothing mix sheet and
  // background. With r.right() at 299 and a 64 pixel band, inside covers columns 235 to 297 and
  // outside covers 301 to 363.
  const int inside = count_band(std::max(0, r.right() - m_cols), std::min(r.right() - 2, image.width() - 1));
  const int outside = count_band(std::max(0, r.right() + 2), std::min(r.right() + m_cols, image.width() - 1));
  report["inside_probe_pixels"] = inside;
  report["outside_probe_pixels"] = outside;
  // Red must also be found inside; otherwise a blank render, with nothing outside either, would
  // pass as clipped.
  report["clipped"] = outside == 0 && inside > 0;
  return report;
}

int QtMainWindowPreview::preview_vertical_padding_for_probe() const {
  // Returns -1 for a missing canvas, which keeps it apart from 0, a real result for an empty, tiny
  // or full canvas.
  return preview_.canvas == nullptr ? -1 : preview_vertical_padding(*preview_.canvas);
}

bool QtMainWindowPreview::preview_fit_mode_for_probe() const {
  return preview_.canvas != nullptr && preview_.canvas->fit_to_window();
}

nlohmann::json QtMainWindowPreview::preview_sheet_content_clip_for_probe() {
  // Gives JSON null for a missing canvas, unlike the zeroed report that a canvas without exactly
  // one sheet gives.
  if (preview_.canvas == nullptr) return nullptr;
  return probe_preview_sheet_content_clip(*preview_.canvas);
}

std::string QtMainWindowPreview::preparation_title_for_probe() const {
  return preparation_header_ == nullptr ? std::string() : preparation_header_->text().toStdString();
}

int QtMainWindowPreview::rip_output_row_count_for_probe() const {
  return rip_output_list_ == nullptr ? 0 : rip_output_list_->count();
}

bool QtMainWindowPreview::update_indicator_visible_for_probe() const {
  return update_button_ != nullptr && update_button_->isVisible();
}

std::string QtMainWindowPreview::update_indicator_text_for_probe() const {
  return update_button_ == nullptr ? std::string() : update_button_->text().toStdString();
}

std::string QtMainWindowPreview::update_indicator_phase_for_probe() const {
  // The phase is a dynamic property of the button; when it is not set the QVariant converts to an
  // empty string, the same answer as for a missing button.
  return update_button_ == nullptr ? std::string() : update_button_->property("updatePhase").toString().toStdString();
}

bool QtMainWindowPreview::update_indicator_left_of_primary_action_for_probe() const {
  // geometry() is relative to the parent widget, so the comparison reflects the order on screen
  // when both buttons share a parent.
  return update_button_ != nullptr && send_button_ != nullptr &&
         update_button_->geometry().left() < send_button_->geometry().left();
}

bool QtMainWindowPreview::click_update_indicator_for_probe() {
  // QAbstractButton::click() does nothing on a disabled button, so the check lets the return value
  // tell whether a click took place.
  if (update_button_ == nullptr || !update_button_->isEnabled()) return false;
  update_button_->click();
  return true;
}

nlohmann::json widget_accessibility_for_probe(QWidget* widget) {
  if (widget == nullptr) return nlohmann::json::object();
  nlohmann::json facts;
  facts["accessible_name"] = widget->accessibleName().toStdString();
  facts["accessible_description"] = widget->accessibleDescription().toStdString();
  // Tests the Tab bit alone, so policies that combine it with click or wheel focus count as
  // focusable too.
  facts["keyboard_focusable"] = (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
  return facts;
}

// Checks that the keyboard can leave the log: it focuses the log, sends Tab or Shift+Tab and looks
// at where focus went. This matters because a plain text edit can be set to take Tab as text
// input.
bool log_focus_moves_for_probe(QtMainWindowPreview* window, bool backtab) {
  QPlainTextEdit* log = window != nullptr ? window->log_view() : nullptr;
  if (log == nullptr) return false;
  log->setFocus(Qt::OtherFocusReason);
  QCoreApplication::processEvents();
  // Focus may be refused, for instance when the window is not active. Stopping here keeps that
  // case from being taken for a successful move.
  if (QApplication::focusWidget() != log) return false;
  const int key = backtab ? Qt::Key_Backtab : Qt::Key_Tab;
  const Qt::KeyboardModifiers modifiers = backtab ? Qt::ShiftModifier : Qt::NoModifier;
  QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), false, 1);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), false, 1);
  // sendEvent delivers at once and does not take ownership, which is why the events can live on
  // the stack.
  QCoreApplication::sendEvent(log, &press);
  QCoreApplication::sendEvent(log, &release);
  QCoreApplication::processEvents();
  QWidget* focus = QApplication::focusWidget();
  // Focus that ends up on no widget counts as a failure, not as a move.
  return focus != nullptr && focus != log;
}

nlohmann::json QtMainWindowPreview::preview_canvas_accessibility_for_probe() const {
  PreviewCanvas* canvas = preview_.canvas;
  if (canvas == nullptr) return nlohmann::json::object();
  std::int64_t items = 0;
  for (const PreviewSheet& sheet : canvas->sheets()) items += static_cast<std::int64_t>(sheet.items.size());
  nlohmann::json facts;
  facts["accessible_name"] = canvas->accessibleName().toStdString();
  facts["accessible_description"] = canvas->accessibleDescription().toStdString();
  // An exact comparison, stricter than the Tab bit test in widget_accessibility_for_probe: a
  // canvas with WheelFocus would report false here.
  facts["keyboard_focusable"] = canvas->focusPolicy() == Qt::StrongFocus;
  facts["sheet_count"] = canvas->sheets().size();
  // The sum is kept in 64 bits and capped at the largest 32-bit signed value, so a reader that
  // stores it in an int cannot overflow.
  facts["item_count"] = std::min<std::int64_t>(items, 2147483647);
  facts["fit_mode"] = canvas->fit_to_window();
  return facts;
}

nlohmann::json QtMainWindowPreview::primary_workflow_accessibility_for_probe() const {
  nlohmann::json facts;
  facts["preparation"] = widget_accessibility_for_probe(preparation_list_);
  facts["rip_output"] = widget_accessibility_for_probe(rip_output_list_);
  facts["log"] = widget_accessibility_for_probe(log_view_);
  return facts;
}

nlohmann::json QtMainWindowPreview::log_toggle_accessibility_for_probe() const {
  if (log_toggle_button_ == nullptr) return nullptr;
  nlohmann::json facts;
  facts["accessible_name"] = log_toggle_button_->accessibleName().toStdString();
  facts["tooltip"] = log_toggle_button_->toolTip().toStdString();
  facts["text"] = log_toggle_button_->text().toStdString();
  facts["checkable"] = log_toggle_button_->isCheckable();
  facts["checked"] = log_toggle_button_->isChecked();
  // Read from a dynamic property and reported separately from the checked state, so a probe can
  // notice when the two disagree; an unset property reads as false.
  facts["expanded"] = log_toggle_button_->property("expanded").toBool();
  return facts;
}

void QtMainWindowPreview::reset_preview_view_for_probe() {
  if (preview_.canvas != nullptr) preview_.canvas->fit_view();
}

void QtMainWindowPreview::zoom_preview_in_for_probe() {
  if (preview_.canvas != nullptr) preview_.canvas->zoom_by(1.2);
}

namespace {

// Ids of the preparation list's selectable items with an id, in list order.
std::vector<QString> selectable_preparation_ids(const QListWidget* list) {
  std::vector<QString> ids;
  if (list == nullptr) return ids;
  for (int i = 0; i < list->count(); ++i) {
    const QListWidgetItem* item = list->item(i);
    const QString id = item->data(Qt::UserRole).toString();
    // Rows that cannot be selected or have no id are left out, so the result can be shorter than
    // the list. Callers check its size again after checking count().
    if ((item->flags() & Qt::ItemIsSelectable) && !id.isEmpty()) ids.push_back(id);
  }
  return ids;
}

}  // namespace

// Replays a plain click and then a Ctrl-click on the first two usable rows, and returns the size
// of the selection. Two means Ctrl added to the selection, one means it replaced it, and 0 is also
// the answer when there are fewer than two usable rows.
int QtMainWindowPreview::preparation_ctrl_add_selected_count_for_probe() {
  if (preparation_list_ == nullptr || preparation_list_->count() < 2) return 0;
  const std::vector<QString> ids = selectable_preparation_ids(preparation_list_);
  if (ids.size() < 2) return 0;
  select_preparation_row(ids[0], Qt::NoModifier);
  select_preparation_row(ids[1], Qt::ControlModifier);
  return static_cast<int>(selected_preparation_ids().size());
}

// Selects the first row, then simulates a press on the second, unselected one. It passes only if
// the drag would carry just the pressed row while the selection still holds just the first.
bool QtMainWindowPreview::preparation_drag_unselected_source_keeps_selection_for_probe() {
  if (preparation_list_ == nullptr || preparation_list_->count() < 2) return false;
  const std::vector<QString> ids = selectable_preparation_ids(preparation_list_);
  if (ids.size() < 2) return false;
  select_preparation_row(ids[0], Qt::NoModifier);
  // Stands in for the mouse press and must be set before drag_source_ids() is asked.
  card_press_row_id_ = ids[1];
  const std::vector<std::string> dragged = drag_source_ids();
  const std::vector<std::string> selected = selected_preparation_ids();
  // Cleared once both results are taken, so that the simulated press does not linger into later
  // mouse handling.
  card_press_row_id_.clear();
  return dragged == std::vector<std::string>{ids[1].toStdString()} &&
         selected == std::vector<std::string>{ids[0].toStdString()};
}

nlohmann::json QtMainWindowPreview::preview_cache_stats_for_probe() const {
  if (preview_.canvas == nullptr) return nullptr;
  return preview_canvas_cache_stats(*preview_.canvas);
}

}  // namespace ryn::qtui
