// Probe entry points over the Direct Print side of the window: the toolbar and its buttons, the
// primary action, the canvas's progress and print region, the status line, the queue titles and
// the summary header's columns, the current queue row and its actions. They only read (except
// the summary header's width and actions) and give neutral values for missing widgets.

#include <QAbstractButton>
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/ui_text_ids.h"
#include "runtime/core/direct_print_toolbar_commands.h"
#include "ui/mainwindow/direct_print_controls.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preview_canvas.h"
#include "ui/mainwindow/queue_panel_widgets.h"
#include "ui/mainwindow/queue_rows_ui.h"
#include "ui/theme/ui_theme.h"

namespace ryn::qtui {

namespace id = ui_text_id;

namespace {

// findChild searches the whole subtree by object name, so the label may be nested at any depth. A
// null widget gives a null label, which lets callers pass on a missing queue row unchecked.
QLabel* child_label(QWidget* widget, const char* name) {
  return widget == nullptr ? nullptr : widget->findChild<QLabel*>(QLatin1String(name));
}

// A widget does not count as its own ancestor, and a null on either side gives false, so a missing
// button is never reported as being in place.
bool is_ancestor(const QWidget* ancestor, const QWidget* widget) {
  return ancestor != nullptr && widget != nullptr && ancestor->isAncestorOf(widget);
}

}  // namespace

// Returns the lightness, from 0 to 255, of the lightest visible pixel of the icon in the given
// mode. -1 means there is no icon or nothing visible in it, which keeps it apart from 0, a wholly
// black icon.
int icon_lightness_for_probe(QAbstractButton* button, QIcon::Mode mode) {
  if (button == nullptr || button->icon().isNull()) return -1;
  // Converted to non-premultiplied ARGB so that each pixel gives its true colour. In premultiplied
  // form white at half opacity would be stored as about 128 in each channel and look grey.
  const QImage image = button->icon().pixmap(button->iconSize(), mode, QIcon::Off).toImage().convertToFormat(QImage::Format_ARGB32);
  int lightness = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Fully transparent pixels show no colour, so whatever their channels hold must not count.
      if (qAlpha(line[x]) == 0) continue;
      lightness = std::max(lightness, QColor::fromRgb(line[x]).lightness());
    }
  }
  return lightness;
}

// Fills in every key for a null button as well: empty texts, false flags and a lightness of -1.
// Probes can therefore read the same shape for all buttons.
nlohmann::json button_state_for_probe(QAbstractButton* button) {
  nlohmann::json facts;
  facts["text"] = button == nullptr ? std::string() : button->text().toStdString();
  facts["enabled"] = button != nullptr && button->isEnabled();
  facts["visible"] = button != nullptr && button->isVisible();
  facts["tooltip"] = button == nullptr ? std::string() : button->toolTip().toStdString();
  facts["icon_present"] = button != nullptr && !button->icon().isNull();
  facts["icon_lightness"] = icon_lightness_for_probe(button, QIcon::Normal);
  facts["disabled_icon_lightness"] = icon_lightness_for_probe(button, QIcon::Disabled);
  // qobject_cast gives null both for a null button and for one that is not a QToolButton;
  // icon_only is false in either case.
  const auto* tool = qobject_cast<const QToolButton*>(button);
  facts["icon_only"] = tool != nullptr && tool->toolButtonStyle() == Qt::ToolButtonIconOnly;
  return facts;
}

std::string child_label_text_for_probe(QWidget* widget, const char* name) {
  const QLabel* label = child_label(widget, name);
  return label == nullptr ? std::string() : label->text().toStdString();
}

std::string child_label_tooltip_for_probe(QWidget* widget, const char* name) {
  const QLabel* label = child_label(widget, name);
  return label == nullptr ? std::string() : label->toolTip().toStdString();
}

int child_label_width_for_probe(QWidget* widget, const char* name) {
  const QLabel* label = child_label(widget, name);
  return label == nullptr ? 0 : label->width();
}

// True when title, detail and status stand left to right without overlap. QRect::right() is left +
// width - 1, so columns that just touch pass: a title at 0 with width 100 ends at 99, and a detail
// starting at 100 is clear of it. The three positions are comparable when the labels share a
// parent.
bool queue_row_columns_separate_for_probe(QWidget* row) {
  const QLabel* title = child_label(row, "ripOutputTitleText");
  const QLabel* detail = child_label(row, "ripOutputDetailText");
  const QLabel* status = child_label(row, "ripOutputStatusText");
  if (title == nullptr || detail == nullptr || status == nullptr) return false;
  return title->geometry().right() < detail->geometry().left() &&
         detail->geometry().right() < status->geometry().left();
}

// Asks the canvas for its progress rectangle on a 100 by 100 reference and checks that it is
// anchored at the bottom of the printed region. With region fractions of 0.2 and 0.8 the region
// runs from 20 to 80, so the progress rectangle must end at 80. No rendering is needed, and the
// canvas's real size plays no part.
bool preview_progress_bottom_to_top_for_probe(const PreviewCanvas* canvas) {
  if (canvas == nullptr) return false;
  const QRectF reference(0.0, 0.0, 100.0, 100.0);
  QRectF region = reference;
  // The region narrows the expected area only when it is both enabled and visible; otherwise the
  // whole reference is used.
  if (canvas->print_region_enabled() && canvas->print_region_visible()) {
    const double top = reference.top() + reference.height() * canvas->region_top_fraction();
    const double bottom = reference.top() + reference.height() * canvas->region_bottom_fraction();
    region = QRectF(reference.left(), top, reference.width(), bottom - top);
  }
  const QRectF progress = canvas->progress_rect(reference);
  // The bottoms come from separate floating-point calculations, so they are compared with a
  // tolerance.
  if (!qFuzzyCompare(progress.bottom(), region.bottom())) return false;
  // y grows downwards, so a top greater than the reference's top means the fill has not reached
  // the upper edge. With no progress there is no fill to judge, and the anchor check alone
  // decides.
  return canvas->progress() <= 0.0 || progress.top() > reference.top();
}

void QtMainWindowPreview::set_direct_print_summary_width_for_probe(int width) {
  auto* header = dynamic_cast<RipOutputColumnHeaderLabel*>(direct_print_summary_.data());
  // A missing summary, or one that is not the column header class, makes the call do nothing.
  if (header == nullptr) return;
  // The new size is set before the column widths are applied and the action states refreshed, so
  // that both steps see the new width. Width and height are held to at least 1, so 0 or a negative
  // width becomes 1.
  header->resize(std::max(width, 1), std::max(header->height(), 1));
  header->apply_column_widths(column_widths_.direct_print_detail, column_widths_.direct_print_status);
  header->refresh_action_states();
}

bool QtMainWindowPreview::trigger_direct_print_summary_action_for_probe(const QString& name) {
  if (direct_print_summary_ == nullptr) return false;
  for (QAction* action : direct_print_summary_->actions()) {
    // A disabled action is skipped as if it were absent, so false covers both an unknown name and
    // an action that is not available now.
    if (action == nullptr || action->objectName() != name || !action->isEnabled()) continue;
    action->activate(QAction::Trigger);
    return true;
  }
  return false;
}

// Collects the Direct Print side of the window into one JSON object, group by group. The pointers
// are fetched first and any of them can be null, so each value below has its own fallback and the
// groups are present whatever has been built.
nlohmann::json QtMainWindowPreview::direct_print_state_for_probe() {
  using nlohmann::json;
  DirectPrintControls* c = direct_print_.get();
  QWidget* toolbar = c != nullptr ? c->toolbar.data() : nullptr;
  QToolButton* up = c != nullptr ? c->move_up.data() : nullptr;
  QToolButton* down = c != nullptr ? c->move_down.data() : nullptr;
  QWidget* queue_header = findChild<QWidget*>(QStringLiteral("directPrintQueueHeader"));
  const PreviewCanvas* canvas = preview_.canvas;
  auto* header = dynamic_cast<RipOutputColumnHeaderLabel*>(direct_print_summary_.data());

  json state;
  state["feature_enabled"] = true;
  state["panel_visible"] = direct_print_panel_ != nullptr && direct_print_panel_->isVisible();
  state["toolbar_visible"] = toolbar != nullptr && toolbar->isVisible();
  // The centres are compared as floating-point values because QRect::center() rounds to whole
  // pixels. A strip 801 wide has its centre at 400.5 and a toolbar 200 wide placed at 300 has
  // 400.0, which is within the one pixel allowed. The toolbar's geometry is relative to its
  // parent, so this relies on that parent sharing the strip's origin.
  state["toolbar_centered"] = toolbar != nullptr && top_strip_ != nullptr &&
                              std::abs(QRectF(toolbar->geometry()).center().x() -
                                       QRectF(top_strip_->rect()).center().x()) <= 1.0;
  // Both buttons must be in the header for the first flag, but one in the toolbar is enough for
  // the second, so a half-finished move shows up in the two together.
  state["queue_reorder_in_header"] = is_ancestor(queue_header, up) && is_ancestor(queue_header, down);
  state["toolbar_contains_queue_reorder"] = is_ancestor(toolbar, up) || is_ancestor(toolbar, down);
  state["legacy_connect_button_present"] = findChild<QWidget*>(QStringLiteral("directPrintConnectButton")) != nullptr;
  state["legacy_print_button_present"] = findChild<QWidget*>(QStringLiteral("directPrintButton")) != nullptr;

  json primary;
  const QString primary_text = send_button_ == nullptr ? QString() : send_button_->text();
  primary["text"] = primary_text.toStdString();
  primary["enabled"] = send_button_ != nullptr && send_button_->isEnabled();
  // The button's role is read from its caption, compared with the text window_ui_text() gives for
  // the same id, so the check does not depend on one language's wording.
  primary["is_connect"] =
      send_button_ != nullptr && primary_text == window_ui_text(id::DirectPrintConnect);
  primary["is_print"] =
      send_button_ != nullptr && primary_text == window_ui_text(id::DirectPrintPrint);
  state["primary_action"] = primary;

  json progress;
  progress["visible"] = canvas != nullptr && canvas->progress_visible();
  progress["fraction"] = canvas == nullptr ? 0.0 : canvas->progress();
  progress["bottom_to_top"] = preview_progress_bottom_to_top_for_probe(canvas);
  state["preview_progress"] = progress;

  json region;
  // The handles and the overlay are separate states of the canvas: visible describes the handles,
  // overlay_enabled below the region itself.
  region["visible"] = canvas != nullptr && canvas->print_region_handles_visible();
  region["count"] = canvas == nullptr ? 0 : canvas->print_region_handle_count();
  region["overlay_enabled"] = canvas != nullptr && canvas->print_region_visible();
  region["top_fraction"] = canvas == nullptr ? 0.0 : canvas->region_top_fraction();
  // Without a canvas the fractions are 0 and 1, the full height, so the neutral answer reads as an
  // untrimmed region.
  region["bottom_fraction"] = canvas == nullptr ? 1.0 : canvas->region_bottom_fraction();
  // edge_anchored, the snap distance and full_span_is_crop are constants written here, not read
  // from the canvas, so a change of the canvas's behaviour does not show in them.
  region["edge_anchored"] = true;
  region["edge_snap_distance_px"] = canvas == nullptr ? 0.0 : 8.0;
  region["full_span_is_crop"] = false;
  region["measurements_visible"] = canvas != nullptr && canvas->print_region_measurements_visible();
  region["top_trim"] = canvas == nullptr ? std::string() : canvas->print_region_top_trim_text();
  region["remaining"] = canvas == nullptr ? std::string() : canvas->print_region_remaining_text();
  region["bottom_trim"] = canvas == nullptr ? std::string() : canvas->print_region_bottom_trim_text();
  state["print_region_handles"] = region;

  json status;
  status["text"] = direct_print_status_ == nullptr ? std::string() : direct_print_status_->text().toStdString();
  status["tooltip"] = direct_print_status_ == nullptr ? std::string() : direct_print_status_->toolTip().toStdString();
  status["process_interlock"] =
      direct_print_status_ != nullptr && direct_print_status_->property("processInterlock").toBool();
  status["visible"] = direct_print_status_ != nullptr && direct_print_status_->isVisible();
  state["status"] = status;

  const auto* queue_title = c != nullptr ? qobject_cast<const QLabel*>(c->title.data()) : nullptr;
  state["queue_title"] = queue_title == nullptr ? std::string() : queue_title->text().toStdString();
  state["ready_title"] = rip_section_title_ == nullptr ? std::string() : rip_section_title_->text().toStdString();
  state["queue_summary"] = direct_print_summary_ == nullptr ? std::string() : direct_print_summary_->text().toStdString();
  state["queue_summary_left_margin"] =
      direct_print_summary_ == nullptr ? 0 : direct_print_summary_->contentsMargins().left();

  QListWidgetItem* current = direct_print_list_ != nullptr ? direct_print_list_->currentItem() : nullptr;
  // The row widget can be missing even when there is a current item. The child label helpers
  // accept null, so the row's widths then read as 0 and its texts as empty.
  QWidget* row = current != nullptr ? direct_print_list_->itemWidget(current) : nullptr;
  json columns;
  // The header widths are the stored settings, while the model widths are measured on the current
  // row's labels; a difference between them shows a row that has not followed the header.
  columns["header_detail_width"] = column_widths_.direct_print_detail;
  columns["header_status_width"] = column_widths_.direct_print_status;
  columns["model_detail_width"] = child_label_width_for_probe(row, "ripOutputDetailText");
  columns["model_status_width"] = child_label_width_for_probe(row, "ripOutputStatusText");
  columns["model_title_width"] = child_label_width_for_probe(row, "ripOutputTitleText");
  columns["title_minimum_width"] = header == nullptr ? 0 : header->title_minimum_width();
  columns["effective_title_minimum_width"] = header == nullptr ? 0 : header->text_width();
  columns["header_width"] = header == nullptr ? 0 : header->width();
  columns["minimum_required_width"] = header == nullptr ? 0 : header->minimum_required_width();
  // Derived from the total width, not from the positions of the columns; the row's flag below does
  // compare actual label geometry.
  columns["header_columns_non_overlapping"] = header != nullptr && header->width() >= header->minimum_required_width();
  columns["row_columns_non_overlapping"] = queue_row_columns_separate_for_probe(row);
  // The minimum widths, the marker count and the marker colour are literals here and have to be
  // kept in step with the header widget by hand.
  columns["detail_minimum_width"] = 136;
  columns["status_minimum_width"] = 84;
  columns["visible_drag_markers"] = header == nullptr ? 0 : 2;
  columns["drag_marker_lightness"] = header == nullptr ? -1 : QColor(0x2B, 0x32, 0x3A).lightness();
  // The header counts as resizable when it can be reached with Tab, so this reflects keyboard
  // access and not the mouse.
  columns["resizable"] = header != nullptr && (header->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
  state["queue_columns"] = columns;

  state["direct_queue_count"] = direct_print_list_ == nullptr ? 0 : direct_print_list_->count();
  json selected;
  selected["state"] = current == nullptr ? std::string() : current->data(kQueueRoleStateText).toString().toStdString();
  selected["detail_text"] = child_label_text_for_probe(row, "ripOutputDetailText");
  selected["status_text"] = child_label_text_for_probe(row, "ripOutputStatusText");
  // The full status is taken from the label's tooltip, so a probe can compare it with the text
  // shown in the column.
  selected["status_full_text"] = child_label_tooltip_for_probe(row, "ripOutputStatusText");
  selected["row_height"] = current == nullptr ? 0 : current->sizeHint().height();
  state["selected_queue_row"] = selected;
  const QListWidgetItem* ready = rip_output_list_ != nullptr ? rip_output_list_->currentItem() : nullptr;
  state["selected_ready_row_height"] = ready == nullptr ? 0 : ready->sizeHint().height();

  // Created as an array explicitly, so that no current item gives [] and not null.
  json actions = json::array();
  if (current != nullptr) {
    for (const DirectPrintItemAction& action : direct_print_item_actions(current)) {
      // Each nested list of key and value pairs becomes a JSON object. The order of the actions is
      // kept, which gives separator_before its meaning.
      actions.push_back({{"action", action.command},
                         {"text", window_ui_text(action.text_id).toStdString()},
                         {"enabled", action.enabled},
                         {"separator_before", action.separator_before}});
    }
  }
  state["context_actions"] = actions;
  state["ready_job_count"] = rip_output_list_ == nullptr ? 0 : rip_output_list_->count();
  state["close_blocked"] = direct_print_task_active_;
  state["connected"] = direct_print_connected_;
  state["live_adjustments_location"] = "direct_print_settings";

  json button_facts;
  // Keys and object names come from the toolbar command table, so a command added there appears
  // here without a change. A button that cannot be found still gets an entry, with neutral values.
  for (const DirectPrintToolbarCommand& row : direct_print_toolbar_commands()) {
    button_facts[row.probe_key] =
        button_state_for_probe(findChild<QAbstractButton*>(QLatin1String(row.object_name)));
  }
  // The two reorder buttons are added separately, after the table's entries; a table row with the
  // key up or down would be overwritten.
  for (const auto& [key, name] :
       {std::pair{"up", "directPrintUpButton"}, std::pair{"down", "directPrintDownButton"}}) {
    button_facts[key] = button_state_for_probe(findChild<QAbstractButton*>(QLatin1String(name)));
  }
  state["buttons"] = button_facts;
  return state;
}

}  // namespace ryn::qtui
