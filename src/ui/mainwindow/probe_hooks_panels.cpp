// Probe entry points over the preparation panel, the RIP output list with its column header, the
// preview panel and the splitters. Each gives a neutral value for a missing widget; product code
// never calls them.

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointingDevice>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "ui/mainwindow/accessibility.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/mainwindow/preview_canvas.h"
#include "ui/mainwindow/queue_panel_widgets.h"
#include "ui/theme/ui_theme.h"

namespace ryn::qtui {

namespace {

// Turns the live state of the window's widgets into plain values, rectangles and JSON, and drives
// the window's own key, gesture and menu handlers to report whether they reacted. The small
// helpers first in the file do the shared conversions, so the probes built on them measure alike;
// the overlay count, rectangles and single-row check, for instance, start from one filtered button
// list. The preview panel itself is reached as the parent of preview_.stack. Several probes are
// not read-only: they leave selection, keyboard focus, zoom or header width changed, so the order
// in which probes run matters.
QRect global_rect(const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

// -1 cannot be mistaken for a shape, since Qt's cursor shapes count up from 0 (the arrow). A
// widget without a cursor of its own reports the one it inherits from its parent.
int cursor_shape(const QWidget* widget) { return widget == nullptr ? -1 : static_cast<int>(widget->cursor().shape()); }

// Focus policies are bit sets: StrongFocus contains the TabFocus bit and passes, ClickFocus does
// not and fails.
bool tab_focusable(const QWidget* widget) {
  return widget != nullptr && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// isVisible() is also false when an ancestor is hidden, so a hidden panel yields an empty list
// however its buttons are set. The order of overlay_buttons is kept.
std::vector<const QToolButton*> visible_overlay_buttons(const PreviewPanelWidgets& preview) {
  std::vector<const QToolButton*> buttons;
  for (const QToolButton* button : preview.overlay_buttons) {
    if (button != nullptr && button->isVisible()) buttons.push_back(button);
  }
  return buttons;
}

// -1 stands for a missing row as well as a missing label; 0 remains a real width.
int label_width(const QWidget* row, const char* name) {
  const QLabel* label = row == nullptr ? nullptr : row->findChild<QLabel*>(QString::fromLatin1(name));
  return label == nullptr ? -1 : label->width();
}

// Rows without an id are passed over because the gesture probes store this id as the pressed row
// and later take an empty id as proof that the press was reset. The item still belongs to the
// list.
QListWidgetItem* first_selectable_preparation_item(QListWidget* list) {
  if (list == nullptr) return nullptr;
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    if ((item->flags() & Qt::ItemIsSelectable) && !item->data(kPrepRoleId).toString().isEmpty()) return item;
  }
  return nullptr;
}

}  // namespace

nlohmann::json point_json(const QPoint& point) { return nlohmann::json::array({point.x(), point.y()}); }

// The order is x, y, width, height, not two corners.
nlohmann::json rect_json(const QRect& rect) {
  return nlohmann::json::array({rect.x(), rect.y(), rect.width(), rect.height()});
}

// Gives the class name, then "#" and the object name when there is one, as in
// "QListWidget#queueList". A class without its own meta-object shows the name of its nearest base
// that has one. A null object gives an empty string.
std::string widget_descriptor(const QObject* object) {
  if (object == nullptr) return {};
  const QMetaObject* meta = object->metaObject();
  std::string text = meta != nullptr ? QString::fromLatin1(meta->className()).toStdString() : "<unknown>";
  if (!object->objectName().isEmpty()) text += "#" + object->objectName().toStdString();
  return text;
}

// Looks the bar up instead of calling QMainWindow::statusBar(), which would create one when none
// exists. isHidden() asks about the bar alone, so the answer can be true before the window itself
// is shown.
bool status_bar_visible_for_probe(const QMainWindow* window) {
  if (window == nullptr) return false;
  const QStatusBar* bar = window->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
  return bar != nullptr && !bar->isHidden();
}

// True when the rectangles share one centre line and none overlaps another horizontally. Input
// order does not matter, an empty list fails, and one ordinary rectangle alone passes.
bool rects_form_single_row_for_probe(const std::vector<QRect>& rects) {
  if (rects.empty()) return false;
  // Dividing by 2.0 keeps half pixels: top 10 with height 25 has its centre at 22.5, which is
  // within the 1.0 tolerance of a neighbour at top 10 with height 24, centre 22.
  const double line = rects.front().top() + rects.front().height() / 2.0;
  for (const QRect& rect : rects) {
    if (std::abs(rect.top() + rect.height() / 2.0 - line) > 1.0) return false;
  }
  std::vector<QRect> sorted = rects;
  std::sort(sorted.begin(), sorted.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
  int previous_right = std::numeric_limits<int>::min();
  for (const QRect& rect : sorted) {
    // QRect::right() is the last pixel inside, left + width - 1. A rectangle at 0 of width 24 ends
    // at 23, so a neighbour starting at 24 just touches and passes, while one starting at 23
    // overlaps and fails.
    if (rect.left() <= previous_right) return false;
    previous_right = rect.right();
  }
  return true;
}

// Preparation panel.

bool QtMainWindowPreview::preparation_list_keyboard_focusable_for_probe() const { return tab_focusable(preparation_list_); }

bool QtMainWindowPreview::preparation_selection_rect_visible_for_probe() const {
  return preparation_list_ != nullptr && preparation_list_->isSelectionRectVisible();
}

// Qt keeps the current item apart from the selection, so clearing the selection alone would leave
// the keyboard position on a row. Signals are not blocked here, so whatever listens to the list's
// selection runs as usual.
void QtMainWindowPreview::clear_preparation_current_for_probe() {
  if (preparation_list_ == nullptr) return;
  preparation_list_->clearSelection();
  preparation_list_->setCurrentRow(-1, QItemSelectionModel::Clear);
  preparation_list_->setCurrentItem(nullptr);
}

// The accessibility adapter lives only for this call, and its names keep the order in which it
// offers them.
std::vector<std::string> QtMainWindowPreview::preparation_accessible_action_names_for_probe() const {
  std::vector<std::string> names;
  if (preparation_list_ == nullptr) return names;
  PreparationListAccessible accessible(preparation_list_);
  for (const QString& name : accessible.actionNames()) names.push_back(name.toStdString());
  return names;
}

// True means that the press action was offered and invoked; it says nothing about what the press
// changed. The action list is checked first, so a list that does not offer the press is left
// alone.
bool QtMainWindowPreview::trigger_preparation_accessible_press_for_probe() {
  if (preparation_list_ == nullptr) return false;
  PreparationListAccessible accessible(preparation_list_);
  const QString press = QAccessibleActionInterface::pressAction();
  if (!accessible.actionNames().contains(press, Qt::CaseSensitive)) return false;
  accessible.doAction(press);
  return true;
}

// Calls the key handler directly, so the list needs no focus and no event filter takes part. The
// result is the handler's own answer for a single press that is not an auto-repeat and carries no
// text.
bool QtMainWindowPreview::send_preparation_key_for_probe(int key, Qt::KeyboardModifiers modifiers) {
  if (preparation_list_ == nullptr) return false;
  QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), false, 1);
  return handle_preparation_list_key(&event);
}

// Follows a whole edit: focus, value, closing key, commit. True needs the key both delivered to
// the spin box and accepted there.
bool QtMainWindowPreview::commit_preparation_quantity_key_for_probe(int value, int key) {
  if (preparation_list_ == nullptr) return false;
  QSpinBox* spin = preparation_list_->findChild<QSpinBox*>(QStringLiteral("prepQtySpin"));
  if (spin == nullptr) return false;
  spin->setFocus(Qt::OtherFocusReason);
  // The value is held to the spin box's own range: with a range of 1 to 999, asking for 5000
  // enters 999.
  spin->setValue(std::clamp(value, spin->minimum(), spin->maximum()));
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), false, 1);
  const bool delivered = QCoreApplication::sendEvent(spin, &event);
  // sendEvent() has returned by now, so a commit that the key left pending is carried out here and
  // the caller sees its effect without waiting for the event loop.
  flush_pending_quantity_commits();
  return delivered && event.isAccepted();
}

// Recreates the state of a pressed card (row id recorded, selection rectangle off) and checks that
// reset_card_press(true) undoes it.
bool QtMainWindowPreview::preparation_card_gesture_restores_selection_rect_for_probe() {
  QListWidgetItem* item = first_selectable_preparation_item(preparation_list_);
  if (item == nullptr) return false;
  preparation_list_->setSelectionRectVisible(true);
  const bool a = preparation_list_->isSelectionRectVisible();
  card_press_row_id_ = item->data(kPrepRoleId).toString();
  card_press_dragged_ = false;
  card_press_modifiers_ = Qt::NoModifier;
  preparation_list_->setSelectionRectVisible(false);
  const bool b = preparation_list_->isSelectionRectVisible();
  reset_card_press(true);
  // a and b show that the setter took effect both ways, so the rectangle being on at the end must
  // come from the reset. Once !b has held, b is false, and the last comparison therefore requires
  // card_press_dragged_ to be false.
  return a && !b && preparation_list_->isSelectionRectVisible() && card_press_row_id_.isEmpty() &&
         card_press_dragged_ == b;
}

// Opens the context menu in the middle of a simulated card press and drag selection. It passes
// only if the view is idle again, the press is forgotten, the selection rectangle is back and
// edit_nest_sizes was called exactly once before the menu call returned.
bool QtMainWindowPreview::preparation_context_menu_cancels_view_gesture_for_probe() {
  QListWidgetItem* item = first_selectable_preparation_item(preparation_list_);
  if (item == nullptr) return false;
  const QRect rect = preparation_list_->visualItemRect(item);
  if (!rect.isValid()) return false;
  preparation_list_->setSelectionRectVisible(false);
  // The view's state setter is protected; a drag-selecting view is what a rubber band leaves.
  struct StateAccess : QListWidget {
    // Naming the member through StateAccess satisfies the protected access rule, while the
    // resulting pointer belongs to the base view class. It can thus be applied to the real list
    // without casting it to a type it is not.
    static void start_drag_selecting(QListWidget* list) { (list->*(&StateAccess::setState))(DragSelectingState); }
    static bool idle(QListWidget* list) { return (list->*(&StateAccess::state))() == NoState; }
  };
  StateAccess::start_drag_selecting(preparation_list_);
  card_press_row_id_ = item->data(kPrepRoleId).toString();
  card_press_dragged_ = false;
  int calls = 0;
  auto previous = callbacks_.edit_nest_sizes;
  callbacks_.edit_nest_sizes = [&calls](std::string, std::vector<std::string>, int, int, NativeWindowId) { ++calls; };
  // visualItemRect() is in viewport coordinates, and its centre is handed over in those
  // coordinates.
  show_preparation_context_menu(rect.center());
  // The counting lambda holds a reference to the local calls, so the previous callback must be
  // back before this function returns; a later call would write to a variable that no longer
  // exists.
  callbacks_.edit_nest_sizes = std::move(previous);
  return StateAccess::idle(preparation_list_) && card_press_row_id_.isEmpty() &&
         calls == 1 && preparation_list_->isSelectionRectVisible();
}

std::string QtMainWindowPreview::send_button_text_for_probe() const {
  return send_button_ == nullptr ? std::string() : send_button_->text().toStdString();
}

bool QtMainWindowPreview::send_button_enabled_for_probe() const {
  return send_button_ != nullptr && send_button_->isEnabled();
}

// RIP output list and its column header.

bool QtMainWindowPreview::rip_output_list_keyboard_focusable_for_probe() const { return tab_focusable(rip_output_list_); }

// An empty string covers both no target item and an item that carries no id.
std::string QtMainWindowPreview::rip_output_context_target_id_for_probe() const {
  const QListWidgetItem* item = find_rip_output_action_item(QPoint(), true, true);
  return item == nullptr ? std::string() : item->data(Qt::UserRole).toString().toStdString();
}

bool QtMainWindowPreview::send_rip_output_key_for_probe(int key, Qt::KeyboardModifiers modifiers) {
  if (rip_output_list_ == nullptr) return false;
  QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), false, 1);
  return handle_rip_output_list_key(&event);
}

// Counts selected list items, not jobs, whether or not they are scrolled into view.
int QtMainWindowPreview::rip_output_visible_selected_count_for_probe() const {
  return rip_output_list_ == nullptr ? 0 : static_cast<int>(rip_output_list_->selectedItems().size());
}

// Ids come in display order, one for each item. An item without an id adds an empty string, so
// positions in the result match row numbers.
std::vector<std::string> QtMainWindowPreview::rip_output_row_ids_for_probe() const {
  std::vector<std::string> ids;
  if (rip_output_list_ == nullptr) return ids;
  for (int i = 0; i < rip_output_list_->count(); ++i) {
    ids.push_back(rip_output_list_->item(i)->data(Qt::UserRole).toString().toStdString());
  }
  return ids;
}

std::vector<std::string> QtMainWindowPreview::sendable_selected_rip_output_ids_for_probe() const {
  return rip_output_list_ == nullptr ? std::vector<std::string>() : selected_rip_output_ids(true, true);
}

// The action states are refreshed after the resize because
// trigger_rip_output_header_action_for_probe passes over disabled actions. Width and height are
// kept at 1 or more.
void QtMainWindowPreview::set_rip_output_header_width_for_probe(int width) {
  auto* header = dynamic_cast<RipOutputColumnHeaderLabel*>(queue_summary_.data());
  if (header == nullptr) return;
  header->resize(std::max(1, width), std::max(1, header->height()));
  header->refresh_action_states();
}

// Runs the first enabled action with this object name. False covers a missing header, an unknown
// name and a disabled action alike.
bool QtMainWindowPreview::trigger_rip_output_header_action_for_probe(const std::string& object_name) {
  auto* header = dynamic_cast<RipOutputColumnHeaderLabel*>(queue_summary_.data());
  if (header == nullptr) return false;
  const QString name = QString::fromStdString(object_name);
  for (QAction* action : header->actions()) {
    if (action == nullptr || action->objectName() != name || !action->isEnabled()) continue;
    action->activate(QAction::Trigger);
    return true;
  }
  return false;
}

// Sets three sources side by side: the header's own widths, the stored column_widths_ and the
// labels of the first row, so a width that failed to reach one of them shows up as a difference.
// Without a header, its widths read -1.
nlohmann::json QtMainWindowPreview::rip_output_header_facts_for_probe() const {
  const auto* header = dynamic_cast<const RipOutputColumnHeaderLabel*>(queue_summary_.data());
  nlohmann::json facts;
  facts["keyboard_focusable"] = tab_focusable(header);
  facts["actions_context_menu"] = header != nullptr && header->contextMenuPolicy() == Qt::ActionsContextMenu;
  facts["accessible_name"] = header == nullptr ? std::string() : header->accessibleName().toStdString();
  facts["accessible_description"] = header == nullptr ? std::string() : header->accessibleDescription().toStdString();
  const int detail = header == nullptr ? -1 : header->detail_width();
  const int status = header == nullptr ? -1 : header->status_width();
  const int effective = header == nullptr ? -1 : header->text_width();
  facts["header_detail_width"] = detail;
  facts["header_status_width"] = status;
  facts["title_minimum_width"] = header == nullptr ? -1 : header->title_minimum_width();
  facts["effective_title_minimum_width"] = effective;
  facts["header_width"] = header == nullptr ? -1 : header->width();
  // With status 96, title 96 and detail 120 the sum is 96 + 96 + 120 + 52 = 364, so a header 364
  // wide counts as non-overlapping and one of 363 does not.
  const int required = header == nullptr ? -1 : status + effective + detail + 52;
  facts["minimum_required_width"] = required;
  // Comes from the theme colour, not from what the header has painted; the header only decides
  // between that value and -1.
  facts["drag_marker_lightness"] = header == nullptr ? -1 : ui_theme_color(7).lightness();
  facts["header_columns_non_overlapping"] = header != nullptr && header->width() >= required;
  facts["model_detail_width"] = column_widths_.rip_output_detail;
  facts["model_status_width"] = column_widths_.rip_output_status;
  // Only the first row is measured. Row widgets are built for items near the view, so the first
  // item can be without one, and then the label widths are -1.
  QListWidgetItem* item = rip_output_list_ != nullptr && rip_output_list_->count() > 0 ? rip_output_list_->item(0) : nullptr;
  const QWidget* row = item == nullptr ? nullptr : rip_output_list_->itemWidget(item);
  facts["row_title_width"] = label_width(row, "ripOutputTitleText");
  facts["row_detail_width"] = label_width(row, "ripOutputDetailText");
  facts["row_status_width"] = label_width(row, "ripOutputStatusText");
  bool separate = false;
  if (row != nullptr) {
    const QLabel* title = row->findChild<QLabel*>(QStringLiteral("ripOutputTitleText"));
    const QLabel* detail_label = row->findChild<QLabel*>(QStringLiteral("ripOutputDetailText"));
    const QLabel* status_label = row->findChild<QLabel*>(QStringLiteral("ripOutputStatusText"));
    if (title != nullptr && detail_label != nullptr && status_label != nullptr) {
      // All three labels are mapped into the row's coordinates so that their edges compare
      // whatever their direct parents are. The columns must run title, detail, status from left to
      // right: a title ending at pixel 199 needs a detail starting at 200 or later.
      const QRect t(title->mapTo(row, QPoint(0, 0)), title->size());
      const QRect d(detail_label->mapTo(row, QPoint(0, 0)), detail_label->size());
      const QRect s(status_label->mapTo(row, QPoint(0, 0)), status_label->size());
      separate = t.right() < d.left() && d.right() < s.left();
    }
  }
  facts["row_columns_non_overlapping"] = separate;
  int count = 0;
  // Both flags start true and stay so when there are no actions, and the uniqueness test then
  // compares 0 with 0. Read them together with action_count.
  bool named = true, texts = true;
  QSet<QString> names;
  if (header != nullptr) {
    for (const QAction* action : header->actions()) {
      if (action == nullptr) continue;
      ++count;
      named = named && !action->objectName().isEmpty();
      texts = texts && !action->text().isEmpty();
      names.insert(action->objectName());
    }
  }
  facts["action_count"] = count;
  facts["all_actions_named"] = named;
  facts["all_action_texts_nonempty"] = texts;
  // The set folds equal names: five actions of which two share a name give 4 against 5, hence
  // false. Two unnamed actions count as a clash too.
  facts["all_action_names_unique"] = static_cast<int>(names.size()) == count;
  return facts;
}

// Preview panel.

double QtMainWindowPreview::preview_zoom_for_probe() const {
  if (preview_.canvas == nullptr) return 0.0;
  return preview_.canvas->fit_to_window() ? 1.0 : preview_.canvas->zoom();
}

// Starts from the fitted view, so the zoom before is 1.0 and the wheel step must both end fitting
// and give a zoom above 1.0. The new zoom is left in place.
bool QtMainWindowPreview::preview_wheel_over_details_zooms_for_probe() {
  if (preview_.canvas == nullptr || preview_details_ == nullptr) return false;
  preview_.canvas->fit_view();
  const double before = preview_zoom_for_probe();
  const QPointF local(preview_details_->width() / 2, std::max(1, preview_details_->height() / 2));
  const QPointF global = preview_details_->mapToGlobal(local);
  // An angle delta of 120 is one notch of an ordinary wheel, turned away from the user.
  QWheelEvent event(local, global, QPoint(0, 0), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false,
                    Qt::MouseEventNotSynthesized, QPointingDevice::primaryPointingDevice());
  // A new QEvent counts as accepted. Without clearing the flag, the check below could read
  // acceptance where no handler took the event.
  event.setAccepted(false);
  QCoreApplication::sendEvent(preview_details_, &event);
  return event.isAccepted() && !preview_.canvas->fit_to_window() && preview_zoom_for_probe() > before;
}

std::string QtMainWindowPreview::preview_details_text_for_probe() const {
  return preview_details_ == nullptr ? std::string() : preview_details_->text().toStdString();
}

int QtMainWindowPreview::preview_panel_cursor_for_probe() const {
  return cursor_shape(preview_.stack == nullptr ? nullptr : preview_.stack->parentWidget());
}

int QtMainWindowPreview::preview_canvas_cursor_for_probe() const { return cursor_shape(preview_.canvas); }

int QtMainWindowPreview::preview_details_cursor_for_probe() const { return cursor_shape(preview_details_); }

// Describes whatever lies topmost at the centre of the canvas, which need not be the canvas
// itself. Without a canvas the result is JSON null.
nlohmann::json QtMainWindowPreview::preview_canvas_center_widget_for_probe() const {
  if (preview_.canvas == nullptr) return nullptr;
  const QWidget* w = preview_.canvas;
  return widget_under_point_facts_for_probe(w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2)));
}

nlohmann::json QtMainWindowPreview::preview_panel_center_widget_for_probe() const {
  const QWidget* w = preview_.stack == nullptr ? nullptr : preview_.stack->parentWidget();
  if (w == nullptr) return nullptr;
  return widget_under_point_facts_for_probe(w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2)));
}

nlohmann::json QtMainWindowPreview::preview_splitter_handles_for_probe() const {
  nlohmann::json handles = nlohmann::json::array();
  if (horizontal_splitter_ == nullptr) return handles;
  const QWidget* panel = preview_.stack == nullptr ? nullptr : preview_.stack->parentWidget();
  // Qt keeps handle 0 hidden, as it lies before the first pane. Three panes therefore give the
  // handles 1 and 2.
  for (int i = 1; i < horizontal_splitter_->count(); ++i) {
    const QSplitterHandle* handle = horizontal_splitter_->handle(i);
    if (handle == nullptr) continue;
    const QRect global = global_rect(handle);
    nlohmann::json facts;
    facts["index"] = i;
    facts["enabled"] = handle->isEnabled();
    facts["visible"] = handle->isVisible();
    facts["cursor"] = cursor_shape(handle);
    facts["geometry"] = rect_json(handle->geometry());
    facts["global_rect"] = rect_json(global);
    // Both rectangles are in screen coordinates, since handle and panel have different parents.
    facts["intersects_preview"] = panel != nullptr && global_rect(panel).intersects(global);
    handles.push_back(std::move(facts));
  }
  return handles;
}

int QtMainWindowPreview::preview_overlay_visible_count_for_probe() const {
  return static_cast<int>(visible_overlay_buttons(preview_).size());
}

nlohmann::json QtMainWindowPreview::preview_overlay_button_rects_for_probe() const {
  nlohmann::json rects = nlohmann::json::array();
  for (const QToolButton* button : visible_overlay_buttons(preview_)) {
    rects.push_back({{"tooltip", button->toolTip().toStdString()},
                     {"accessible_name", button->accessibleName().toStdString()},
                     {"global_rect", rect_json(global_rect(button))}});
  }
  return rects;
}

// With four visible buttons, three of them named and two sharing a name, named_count is 3,
// unique_count 2, and both all_named and all_unique are false. Unlike the header facts, the all_
// values are false when there is nothing to check.
nlohmann::json QtMainWindowPreview::preview_overlay_accessibility_for_probe() const {
  int visible = 0, named = 0, focusable = 0;
  QSet<QString> names;
  for (const QToolButton* button : visible_overlay_buttons(preview_)) {
    ++visible;
    // A name of blanks only counts as no name.
    const QString name = button->accessibleName().trimmed();
    if (!name.isEmpty()) {
      ++named;
      names.insert(name);
    }
    // An exact match: WheelFocus, though it includes tab focus, is not counted.
    if (button->focusPolicy() == Qt::StrongFocus) ++focusable;
  }
  const int unique = static_cast<int>(names.size());
  return {{"visible_count", visible},
          {"named_count", named},
          {"unique_count", unique},
          {"keyboard_focusable_count", focusable},
          {"all_named", visible > 0 && named == visible},
          {"all_unique", named > 0 && unique == named},
          {"all_keyboard_focusable", visible > 0 && focusable == visible}};
}

// Walks the real focus chain over the overlay buttons and compares it with their order on screen
// from left to right. Focus stays where the walk ends.
nlohmann::json QtMainWindowPreview::preview_overlay_tab_order_for_probe() {
  std::vector<QToolButton*> buttons;
  for (QToolButton* button : preview_.overlay_buttons) {
    if (button != nullptr && button->isVisible() && button->isEnabled() && button->focusPolicy() == Qt::StrongFocus) {
      buttons.push_back(button);
    }
  }
  std::stable_sort(buttons.begin(), buttons.end(), [](const QToolButton* a, const QToolButton* b) {
    return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
  });
  nlohmann::json expected = nlohmann::json::array();
  nlohmann::json actual = nlohmann::json::array();
  for (const QToolButton* button : buttons) expected.push_back(button->accessibleName().toStdString());
  bool matches = !buttons.empty();
  if (!buttons.empty()) buttons.front()->setFocus(Qt::TabFocusReason);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // Qt reports no focus widget while the application has no active window; the actual names are
    // then empty and the result is a mismatch.
    QWidget* focus = QApplication::focusWidget();
    matches = matches && focus == buttons[i];
    std::string name;
    if (focus != nullptr) {
      name = focus->accessibleName().trimmed().toStdString();
      // A widget without an accessible name appears by class and object name, so a stray stop in
      // the chain can be identified.
      if (name.empty()) name = widget_descriptor(focus);
    }
    actual.push_back(name);
    // focusNextChild() stands first so that an earlier mismatch does not short-circuit it: the
    // walk goes on and the remaining names are still collected. With three buttons it steps twice,
    // never past the last one.
    if (i + 1 < buttons.size()) matches = focusNextChild() && matches;
  }
  return {{"expected_names", expected},
          {"actual_names", actual},
          {"expected_count", static_cast<int>(buttons.size())},
          {"matches_visual", matches}};
}

bool QtMainWindowPreview::preview_overlay_single_row_for_probe() const {
  std::vector<QRect> rects;
  for (const QToolButton* button : visible_overlay_buttons(preview_)) rects.push_back(global_rect(button));
  return rects_form_single_row_for_probe(rects);
}

int QtMainWindowPreview::preview_stack_min_width_for_probe() const {
  return preview_.stack == nullptr ? -1 : preview_.stack->minimumWidth();
}

int QtMainWindowPreview::preview_overlay_shell_width_for_probe() const {
  return preview_.overlay_row == nullptr ? -1 : preview_.overlay_row->width();
}

// Splitters, cursors and the widget under a point.

namespace {

// A splitter with fewer than two panes has nothing to resize, so it gives -1 like a missing one.
int handle_cursor(const QSplitter* splitter) {
  if (splitter == nullptr || splitter->count() < 2 || splitter->handle(1) == nullptr) return -1;
  return cursor_shape(splitter->handle(1));
}

}  // namespace

int QtMainWindowPreview::horizontal_splitter_cursor_for_probe() const { return handle_cursor(horizontal_splitter_); }

int QtMainWindowPreview::vertical_splitter_cursor_for_probe() const { return handle_cursor(vertical_splitter_); }

int QtMainWindowPreview::horizontal_splitter_handle_width_for_probe() const {
  return horizontal_splitter_ == nullptr ? -1 : horizontal_splitter_->handleWidth();
}

int QtMainWindowPreview::vertical_splitter_handle_width_for_probe() const {
  return vertical_splitter_ == nullptr ? -1 : vertical_splitter_->handleWidth();
}

bool QtMainWindowPreview::vertical_splitter_handle_enabled_for_probe() const {
  return vertical_splitter_ != nullptr && vertical_splitter_->count() >= 2 && vertical_splitter_->handle(1) != nullptr &&
         vertical_splitter_->handle(1)->isEnabled();
}

// Works out the resize cursor from geometry and orientation instead of reading the cursor set on
// the handle. -1 means that dragging at the first handle's centre would not count as a resize.
int QtMainWindowPreview::splitter_resize_zone_cursor_for_probe(QSplitter* splitter) const {
  if (splitter == nullptr || splitter->count() < 2 || splitter->handle(1) == nullptr) return -1;
  const QSplitterHandle* first = splitter->handle(1);
  const QPoint global = first->mapToGlobal(QPoint(first->width() / 2, first->height() / 2));
  // While the log is collapsed, the vertical splitter has no resize zone, whatever its handle
  // reports.
  if (splitter == vertical_splitter_ && !log_expanded_) return -1;
  // Handle geometries are relative to the splitter, so the point is brought into the same
  // coordinates: a handle at x 300 and 6 wide gives x 303.
  const QPoint point = splitter->mapFromGlobal(global);
  if (!splitter->rect().contains(point)) return -1;
  for (int i = 1; i < splitter->count(); ++i) {
    const QSplitterHandle* handle = splitter->handle(i);
    if (handle == nullptr || !handle->isEnabled() || !handle->geometry().contains(point)) continue;
    return splitter->orientation() == Qt::Horizontal ? static_cast<int>(Qt::SizeHorCursor)
                                                     : static_cast<int>(Qt::SizeVerCursor);
  }
  return -1;
}

// Over a point where the application has no widget, the descriptor is empty, the cursor is -1 and
// the flags are false, while widget_rect_global is left out altogether. Readers must test for that
// key.
nlohmann::json QtMainWindowPreview::widget_under_point_facts_for_probe(const QPoint& global_point) const {
  QWidget* w = QApplication::widgetAt(global_point);
  const QWidget* panel = preview_.stack == nullptr ? nullptr : preview_.stack->parentWidget();
  nlohmann::json facts;
  facts["global"] = point_json(global_point);
  facts["widget"] = widget_descriptor(w);
  facts["cursor"] = cursor_shape(w);
  facts["is_splitter_handle"] = qobject_cast<QSplitterHandle*>(w) != nullptr;
  facts["is_preview_panel"] = w != nullptr && w == panel;
  facts["is_preview_canvas"] = w != nullptr && w == preview_.canvas;
  facts["is_preview_details"] = w != nullptr && w == preview_details_;
  // isAncestorOf() does not count a widget as its own ancestor, so the panel is compared
  // separately. An overlay button inside the panel sets this flag but none of the three
  // exact-match preview flags above.
  facts["is_preview_descendant"] = w != nullptr && panel != nullptr && (w == panel || panel->isAncestorOf(w));
  if (w != nullptr) facts["widget_rect_global"] = rect_json(global_rect(w));
  return facts;
}

}  // namespace ryn::qtui
