// The preview panel: the canvas with its overlay row of effect buttons and the details line, the
// effect state mirrored from the snapshot, the effect command senders and the hint brush.

#include <QAbstractButton>
#include <QColorDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QPointer>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/display_units.h"
#include "core/ui_inline_texts.h"
#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/mainwindow/preview_canvas.h"
#include "ui/mainwindow/queue_signatures.h"
#include "ui/mainwindow/vector_icons.h"
#include "ui/mainwindow/window_style.h"
#include "ui/theme/ui_theme.h"

namespace ryn::qtui {

namespace id = ui_text_id;

namespace {

// The checked look is bound to two object names, previewOverlayButton and
// previewOverlayMainButton, so an arrow button or the overflow button never takes it. Renaming a
// button in `make_preview_overlay_button` therefore changes how it is drawn.
const char* const kOverlayStyle =
    "QToolButton {  background: rgba(32, 39, 45, 215);  border: 1px solid #3a4149;  border-radius: 6px;"
    "  color: #eef4fb;  padding: 3px 8px;}"
    "QToolButton:hover {  background: rgba(47, 128, 237, 225);  border-color: #3f7fd6;}"
    "QToolButton:pressed {  background: rgba(35, 111, 210, 235);}"
    "QToolButton#previewOverlayButton:checked, QToolButton#previewOverlayMainButton:checked {"
    "  background: rgba(29, 123, 190, 235);  border-color: #3f7fd6;}"
    "QToolButton:disabled {  background: rgba(25, 30, 35, 165);  border-color: #2b323a;  color: #8f99a3;}";

// Trims both ends and turns each run of blanks, tabs or line breaks into one space, so "Sheet 1\n
// ready " becomes "Sheet 1 ready". Text of several lines can then stand inside one accessible
// sentence.
QString collapse_whitespace(const std::string& text) { return QString::fromStdString(text).simplified(); }

// Taking the style off and putting it on again makes Qt match the style sheet rules anew. This
// costs a redraw, so callers first check that the state really changed.
void repolish(QWidget* widget) {
  if (widget == nullptr) return;
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

// Whether the snapshot wants an overlay button shown. The row may still hide it for want of room
// (`fit_preview_toolbar`), so its own visibility does not say.
const char* const kOverlayWanted = "qelvoOverlayWanted";
// The icon an effect toggle shows (its kind and whether it is on), plus one; 0 before the first.
const char* const kOverlayIcon = "qelvoOverlayIcon";

// Free rows between the floating button row and a fitted preview below it.
constexpr int kOverlayRowGap = 4;

}  // namespace

// With `shown` true this leaves only a mark, and the button's visibility stays as it was. A caller
// must run `fit_preview_toolbar` once its marks are set, or a newly wanted button does not appear.
void set_overlay_button_shown(QWidget* button, bool shown) {
  if (button == nullptr) return;
  button->setProperty(kOverlayWanted, shown);
  // A wanted button is shown by the row's fit (`fit_preview_toolbar`), which keeps what does not
  // fit in its overflow menu: showing it here first would resize the row back and forth at every
  // refresh, and redraw the preview under it each time.
  if (!shown) button->setVisible(false);
}

namespace {

// A widget that never got the mark has an invalid property, which reads as false and so counts as
// unwanted.
bool overlay_button_wanted(const QWidget* button) {
  return button != nullptr && button->property(kOverlayWanted).toBool();
}

// Arrows are known by the object name that `make_preview_overlay_button` gives them. The fit
// relies on it to keep an effect's arrow and toggle together.
bool is_overlay_arrow(const QWidget* button) {
  return button != nullptr && button->objectName() == QLatin1String("previewOverlayArrowButton");
}

// Computed from hints and the minimum rather than from the current width, which may be out of date
// for a hidden button. A text button whose hint is 70 but whose minimum is 116 counts as 116.
int overlay_button_width(const QToolButton* button) {
  return std::max({button->sizeHint().width(), button->minimumSizeHint().width(), button->minimumWidth()});
}

// One effect toggle and its arrow from the snapshot's record of that effect.
void apply_preview_effect_toggle(QToolButton* toggle, QToolButton* arrow, std::string& target,
                                 const std::string& target_id, const std::string& tooltip, bool available,
                                 bool checked, bool busy, int icon_kind, const QString& default_tooltip) {
  // The target is stored before the null check, so the command senders get the row to act on even
  // when the toggle does not exist.
  target = target_id;
  if (toggle == nullptr) return;
  // An effect reported as available but without a target id stays hidden, since its commands would
  // have no row to go to.
  const bool shown = available && !target_id.empty();
  set_overlay_button_shown(toggle, shown);
  {
    // setChecked emits `toggled`; the blocker keeps a refresh from looking like an operator's
    // action to whatever listens to that signal.
    const QSignalBlocker block(toggle);
    // A busy effect is drawn as checked but disabled, with icon kind 20 in place of its own. With
    // busy true and checked false the toggle thus still looks switched on, and it takes no second
    // click until the work ends.
    set_overlay_toggle_state(toggle, shown && !busy, checked || busy, busy ? 20 : icon_kind);
  }
  // The snapshot's caption replaces the default tooltip as long as it has text; an empty one
  // brings the default back.
  toggle->setToolTip(tooltip.empty() ? default_tooltip : QString::fromStdString(tooltip));
  if (arrow != nullptr) {
    set_overlay_button_shown(arrow, shown);
    // The arrow depends on `shown` alone, so the settings stay reachable while the toggle is
    // disabled for a busy effect. Restyling happens only when the enabled state flips.
    if (arrow->isEnabled() != shown) {
      arrow->setEnabled(shown);
      repolish(arrow);
    }
  }
}

}  // namespace

void set_overlay_toggle_state(QAbstractButton* toggle, bool enabled, bool checked, int icon_kind) {
  if (toggle == nullptr) return;
  // Compared before the setters below run; afterwards the old and new state would be equal and no
  // change could be seen. A button that is not yet checkable counts as changed.
  const bool restyle =
      toggle->isEnabled() != enabled || !toggle->isCheckable() || toggle->isChecked() != checked;
  toggle->setEnabled(enabled);
  // Must come before setChecked, which a button that is not checkable ignores.
  toggle->setCheckable(true);
  toggle->setChecked(checked);
  // Packs the kind and the on state into one number: kind 16 gives 33 when off and 34 when on. The
  // extra one keeps kind 0 in the off state at 1, apart from the 0 that a missing property reads
  // as.
  const int icon = icon_kind * 2 + (checked ? 1 : 0) + 1;
  // The icon is built again only when its number differs from the stored one, so repeated
  // refreshes in the same state leave the button alone.
  if (toggle->property(kOverlayIcon).toInt() != icon) {
    toggle->setProperty(kOverlayIcon, icon);
    toggle->setIcon(tool_icon(icon_kind, ui_theme_color(checked ? 17 : 16)));
  }
  if (restyle) repolish(toggle);
}

// Alpha is dropped. The channels 47, 128 and 237 give 0x2F80ED.
std::uint32_t color_to_rgb24(const QColor& color) {
  const auto channel = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
  return (channel(color.red()) << 16) | (channel(color.green()) << 8) | channel(color.blue());
}

// Pads with zeros to six digits, so 0x001118 becomes "#001118". Callers that need bare digits for
// a command cut the first character off.
QString rgb24_hex_text(std::uint32_t rgb) {
  return QString("#%1").arg(rgb & 0xFFFFFFu, 6, 16, QChar('0')).toUpper();
}

// QString::number does not follow the user's locale. The hint commands depend on this: they
// separate coordinates with commas, so a decimal comma would split one number into two.
QString command_decimal(double value, int decimals) { return QString::number(value, 'f', decimals); }

// The weights add up to 1000, which puts the threshold at a brightness of 140 out of 255. For
// 0x2F80ED the sum is 75136 + 14053 + 27018 = 116207, below 140000, so the text is white. The
// largest sum is 255000, well within 32 bits.
QString knockout_text_color(std::uint32_t rgb) {
  const std::uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return 587 * g + 299 * r + 114 * b >= 140000 ? QStringLiteral("#111820") : QStringLiteral("#ffffff");
}

// The English text itself is the lookup key, so changing the wording at a call site changes which
// entry is looked up.
QString QtMainWindowPreview::localized_text(const QString& english) {
  return QString::fromStdString(ui_inline_text(english.toStdString(), window_language()));
}

// Unlike `localized_text`, this resolves the window language first and falls back to the English
// key when nothing is found, so a missing entry still shows readable text.
QString QtMainWindowPreview::language_file_text(const QString& english) {
  const UiLanguage language = resolve_ui_language(window_language());
  const QString found = QString::fromStdString(ui_text_by_key(english.toStdString(), language));
  return found.isEmpty() ? english : found;
}

// Puts the same text into the tooltip and the accessible name; the overflow menu takes its labels
// from the latter. Each call appends to the registry, so registering a widget twice leaves two
// entries for it.
void QtMainWindowPreview::register_tool_tip(QWidget* widget, UiTextId id) {
  if (widget == nullptr) return;
  widget_registry_.emplace_back(widget, id);
  const QString text = window_ui_text(id);
  widget->setToolTip(text);
  widget->setAccessibleName(text);
}

// Needs `preview_.overlay_row` to be set, since that is the new button's parent. It makes one of
// three shapes: an arrow 34 px wide, an icon button 38 px wide, or a button with icon and text at
// least 116 px wide. Adding it to the row's layout is left to the caller.
QToolButton* QtMainWindowPreview::make_preview_overlay_button(int icon_kind, const QString& tooltip,
                                                              const QString& text, bool arrow) {
  auto* button = new QToolButton(preview_.overlay_row);
  // The name selects the style sheet rules and marks arrows for `is_overlay_arrow`, so it takes
  // part in the behaviour and is more than a label.
  button->setObjectName(arrow ? "previewOverlayArrowButton"
                              : (text.isEmpty() ? "previewOverlayButton" : "previewOverlayMainButton"));
  if (arrow) {
    button->setArrowType(Qt::DownArrow);
  } else {
    button->setIcon(tool_icon(icon_kind, QColor(0xb8, 0xc7, 0xd6)));
    button->setIconSize(QSize(18, 18));
  }
  if (!text.isEmpty()) {
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setFixedHeight(34);
  if (arrow) {
    button->setFixedWidth(34);
  } else if (text.isEmpty()) {
    button->setFixedWidth(38);
  } else {
    button->setMinimumWidth(116);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  button->setFocusPolicy(Qt::StrongFocus);
  button->setCursor(Qt::ArrowCursor);
  button->setStyleSheet(kOverlayStyle);
  // A new button starts out wanted; those that depend on sheets or on a snapshot are marked
  // unwanted while the row is arranged.
  button->setProperty(kOverlayWanted, true);
  // Every button made here is recorded, the overflow button included.
  preview_.overlay_buttons.push_back(button);
  return button;
}

// The order of the steps matters. `preview_.stack` and the canvas must exist before the row is
// fitted, because the fit reads the stack's width and gives the canvas its top inset; the buttons
// must exist before they are connected and arranged.
QWidget* QtMainWindowPreview::build_preview_panel(const std::string& message, const std::vector<PreviewSheet>& sheets,
                                                  const std::string& units_text, const std::string& background_mode,
                                                  std::uint32_t background_rgb) {
  QFrame* panel = main_panel_frame();
  panel->setProperty("qelvoPanelName", QStringLiteral("previewPanel"));
  panel->setCursor(Qt::ArrowCursor);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* stack = new QWidget;
  stack->setObjectName("previewStack");
  auto* grid = new QGridLayout(stack);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  // Stored before the fit further down, which takes the available width from it.
  preview_.stack = stack;
  grid->addWidget(build_preview_canvas(message, sheets, units_text, background_mode, background_rgb), 0, 0);

  QHBoxLayout* row_layout = build_preview_overlay_buttons(stack);
  connect_preview_overlay_buttons();
  arrange_preview_overlay_buttons(row_layout, !sheets.empty());
  // The row floats over the canvas, outside the stack's layout: its width never sets the
  // preview's minimum (and so the window's); `fit_preview_toolbar` places it.
  fit_preview_toolbar();
  // Canvas and row are siblings in the stack and overlap, so the row has to lie on top to be seen
  // and to receive clicks.
  preview_.overlay_row->raise();
  // The stretch of 1 against 0 for the details line gives spare height to the preview.
  layout->addWidget(stack, 1);

  layout->addWidget(build_preview_details(message, sheets), 0);
  // Reads the message, sheets and zoom back from the canvas, so it has to follow the canvas's
  // set-up.
  update_preview_accessibility();
  return panel;
}

// The canvas only reports what the operator does on it; the callbacks set here turn that into
// commands and state changes in the window. It is created without a parent and gets one when the
// caller adds it to the stack's grid.
PreviewCanvas* QtMainWindowPreview::build_preview_canvas(const std::string& message,
                                                         const std::vector<PreviewSheet>& sheets,
                                                         const std::string& units_text,
                                                         const std::string& background_mode,
                                                         std::uint32_t background_rgb) {
  auto* canvas = new PreviewCanvas;
  preview_.canvas = canvas;
  canvas->on_color_picked = [this](int rgb) { pick_preview_color(static_cast<std::uint32_t>(rgb)); };
  // A fill hint brings just a point, and its mode and amount come from `effect_`. A brush stroke,
  // below, brings its own mode and size along with all its points.
  canvas->on_fill_hint = [this](double x, double y, bool final) { send_background_hint_stroke(x, y, final); };
  canvas->on_hint_stroke = [this](const std::string& mode, int size,
                                  const std::vector<PreviewCanvasHintPoint>& points,
                                  bool final) { send_background_hint_batch(mode, size, points, final); };
  canvas->on_brush_size_changed = [this](int size) { set_brush_size(size); };
  canvas->on_context_menu = [this](const QPoint& global) { build_preview_effect_menu(global); };
  canvas->on_print_region_changed = [this](double top, double bottom) { apply_direct_print_region(top, bottom); };
  canvas->on_view_changed = [this] { update_preview_accessibility(); };
  canvas->setStyleSheet("QWidget#previewCanvas {  border: none;  background: #14171c;}");

  // Any text other than "solid" is taken as the checkerboard, so an unknown mode cannot reach the
  // canvas. The colour is cut to its low 24 bits for the same reason.
  effect_.preview_background_mode = background_mode == "solid" ? "solid" : "checkerboard";
  effect_.preview_background_rgb = background_rgb & 0xFFFFFFu;
  canvas->set_background_mode(effect_.preview_background_mode, effect_.preview_background_rgb);
  canvas->set_display_units(parse_display_units(units_text));
  canvas->set_hint_overlays_visible(effect_.mask_visible && effect_.background.enabled);
  canvas->set_preview(message, sheets, std::string());
  // Works through `preview_.canvas`, which is why that pointer is stored at the top of this
  // method.
  push_hint_brush_state();
  return canvas;
}

QHBoxLayout* QtMainWindowPreview::build_preview_overlay_buttons(QWidget* stack) {
  // Emptied first, so that building the panel again does not leave buttons of the former row in
  // the lists.
  preview_.overlay_buttons.clear();
  preview_.sheet_only_buttons.clear();
  auto* row = new QWidget(stack);
  row->setObjectName("previewOverlayRow");
  row->setAttribute(Qt::WA_TranslucentBackground);
  auto* row_layout = new QHBoxLayout(row);
  row_layout->setContentsMargins(0, 6, 0, 0);
  row_layout->setSpacing(5);
  // Ties the row's size to its layout's hint: as buttons are hidden or shown the row shrinks or
  // grows with them, and the fit can centre it by its width.
  row_layout->setSizeConstraint(QLayout::SetFixedSize);
  // Has to be set before the first `make` call, because the buttons take it as their parent.
  preview_.overlay_row = row;

  // Creation order is also the row's first order, left to right; `arrange_preview_overlay_buttons`
  // later changes it for the knockout pair. An arrow's icon kind is passed but not used, since it
  // draws Qt's down arrow.
  const auto make = [&](int kind, UiTextId id, const QString& text, bool arrow) {
    QToolButton* button = make_preview_overlay_button(kind, window_ui_text(id), text, arrow);
    row_layout->addWidget(button);
    register_tool_tip(button, id);
    return button;
  };
  preview_.fit = make(4, id::PreviewTooltipFit, QString(), false);
  preview_.ai_upscale = make(15, id::PreviewTooltipAiUpscale, "AI", false);
  preview_.background = make(16, id::PreviewTooltipBackgroundRemoval, "BG", false);
  preview_.background_arrow =
      make(16, id::PreviewTooltipBackgroundRemovalSettings, QString(), true);
  preview_.halftone = make(17, id::PreviewTooltipHalftone, localized_text("Halftone"), false);
  preview_.halftone_arrow = make(17, id::PreviewTooltipHalftoneSettings, QString(), true);
  preview_.knockout = make(18, id::PreviewTooltipKnockout, localized_text("Knockout"), false);
  preview_.knockout_arrow = make(18, id::PreviewTooltipKnockoutSettings, QString(), true);
  preview_.checkerboard = make(5, id::PreviewTooltipCheckerboardBackground, QString(), false);
  preview_.solid = make(6, id::PreviewTooltipSolidBackground, QString(), false);
  preview_.color = make(7, id::PreviewTooltipChooseSolidBackgroundColor, QString(), false);
  preview_.crop = make(3, id::PreviewTooltipCropProcessedPreview, QString(), false);
  preview_.save_png = make(19, id::PreviewTooltipSaveProcessedPng, QString(), false);
  // Made outside `make` because its label is an inline text with no text id, so it does not enter
  // the tooltip registry.
  preview_.more =
      make_preview_overlay_button(0, localized_text("More preview tools"), QString(), false);
  preview_.more->setObjectName("previewOverlayMoreButton");
  // With the icon removed, Qt draws the text instead, even though the button's style is icon only.
  preview_.more->setIcon(QIcon());
  preview_.more->setText(QStringLiteral("\u00BB"));
  preview_.more->setPopupMode(QToolButton::InstantPopup);
  // A button with an instant popup gets a menu indicator from Qt; the added rule removes it, so
  // that the sign alone fills the button.
  preview_.more->setStyleSheet(QString(kOverlayStyle) + "QToolButton::menu-indicator { image: none; width: 0; }");
  auto* more_menu = new QMenu(preview_.more);
  more_menu->setObjectName("previewOverlayMoreMenu");
  more_menu->setStyleSheet(effect_menu_style());
  preview_.more->setMenu(more_menu);
  // Filled each time it opens, so the entries show the checked and enabled states of that moment
  // rather than those of the last fit.
  connect(more_menu, &QMenu::aboutToShow, this, [this, more_menu] { fill_overflow_menu(more_menu); });
  row_layout->addWidget(preview_.more);
  // The fit skips this button when it collects the wanted ones and sets its visibility itself, so
  // the mark stays false for good here.
  set_overlay_button_shown(preview_.more, false);
  ai_upscale_button_ = preview_.ai_upscale;
  // Makes `clicked` carry the new state from the first click on, even before a snapshot has passed
  // through `set_overlay_toggle_state`.
  for (QToolButton* b : {preview_.background, preview_.halftone, preview_.knockout}) b->setCheckable(true);
  return row_layout;
}

// Everything hangs on `clicked`, which setChecked does not emit, so a snapshot that updates the
// toggles sends no commands back. Entries of the overflow menu call click() and therefore end up
// in these same handlers.
void QtMainWindowPreview::connect_preview_overlay_buttons() {
  connect(preview_.fit, &QToolButton::clicked, this, [this](bool) {
    if (preview_.canvas != nullptr) preview_.canvas->fit_view();
  });
  connect(preview_.ai_upscale, &QToolButton::clicked, this, [this](bool) {
    if (ai_upscale_target_.empty()) return;
    // The brush goes off before the upscale toggle is sent, as it does before halftone and
    // knockout commands.
    disarm_hint_brush();
    dispatch_preparation_action(QString::fromStdString(ai_upscale_target_), "toggle_ai_upscale_preview", true);
  });
  // `on` is the state after the click, so it is the state to request and needs no inversion.
  connect(preview_.background, &QToolButton::clicked, this, [this](bool on) { toggle_background_effect(on); });
  connect(preview_.background_arrow, &QToolButton::clicked, this, [this](bool) { build_remove_background_menu(); });
  connect(preview_.halftone, &QToolButton::clicked, this, [this](bool on) { toggle_halftone_effect(on); });
  connect(preview_.halftone_arrow, &QToolButton::clicked, this, [this](bool) { build_halftone_menu(); });
  connect(preview_.knockout, &QToolButton::clicked, this, [this](bool on) { toggle_knockout_effect(on); });
  connect(preview_.knockout_arrow, &QToolButton::clicked, this, [this](bool) { build_knockout_menu(); });
  // Hands the current colour along unchanged; `apply_preview_background` keeps it for the next
  // switch to solid.
  connect(preview_.checkerboard, &QToolButton::clicked, this,
          [this](bool) { apply_preview_background("checkerboard", effect_.preview_background_rgb); });
  connect(preview_.solid, &QToolButton::clicked, this,
          [this](bool) { apply_preview_background("solid", effect_.preview_background_rgb); });
  connect(preview_.color, &QToolButton::clicked, this, [this](bool) { choose_preview_background_color(); });
  // `apply_preview_effect_toggles` enables this button only when the snapshot names a target,
  // which is why the handler does not test the id. The same goes for the PNG button below.
  connect(preview_.crop, &QToolButton::clicked, this, [this](bool) {
    dispatch_preparation_action(QString::fromStdString(effect_.crop_target_id), "toggle_processed_preview_crop", true);
  });
  connect(preview_.save_png, &QToolButton::clicked, this, [this](bool) {
    dispatch_preparation_action(QString::fromStdString(effect_.export_target_id), "export_processed_preview_png",
                                true);
  });
}

void QtMainWindowPreview::arrange_preview_overlay_buttons(QHBoxLayout* row_layout, bool has_sheets) {
  // The knockout pair sits before the halftone pair.
  row_layout->removeWidget(preview_.knockout);
  row_layout->removeWidget(preview_.knockout_arrow);
  // Looked up after the knockout pair has left the row, since removals shift positions. With
  // halftone at 4, the arrow goes in at 4 first and then the toggle at 4, pushing the arrow to 5
  // and halftone to 6. Inserting them the other way round would put the arrow before its toggle.
  const int halftone_index = row_layout->indexOf(preview_.halftone);
  row_layout->insertWidget(halftone_index, preview_.knockout_arrow);
  row_layout->insertWidget(halftone_index, preview_.knockout);

  // Both stay out of the row until a snapshot offers a target for them.
  for (QToolButton* b : {preview_.crop, preview_.save_png}) {
    set_overlay_button_shown(b, false);
    b->setEnabled(false);
  }
  // Lists the buttons as they stand in the row after the move above; creation order would send the
  // Tab key to halftone before knockout.
  const std::vector<QToolButton*> tab_order = {
      preview_.fit,      preview_.ai_upscale,     preview_.background,   preview_.background_arrow, preview_.knockout,
      preview_.knockout_arrow, preview_.halftone, preview_.halftone_arrow, preview_.checkerboard,   preview_.solid,
      preview_.color,    preview_.crop,           preview_.save_png,     preview_.more};
  for (std::size_t i = 1; i < tab_order.size(); ++i) QWidget::setTabOrder(tab_order[i - 1], tab_order[i]);

  // These act on the view of a sheet and have nothing to work on without one.
  // `update_preview_only_controls` goes through this same list at later refreshes.
  preview_.sheet_only_buttons = {preview_.fit, preview_.checkerboard, preview_.solid, preview_.color};
  for (QToolButton* b : preview_.sheet_only_buttons) {
    set_overlay_button_shown(b, has_sheets);
    b->setEnabled(has_sheets);
  }
}

QLabel* QtMainWindowPreview::build_preview_details(const std::string& message, const std::vector<PreviewSheet>& sheets) {
  preview_details_ = new QLabel;
  preview_details_->setObjectName("previewDetails");
  preview_details_->setCursor(Qt::ArrowCursor);
  // A file name that happens to contain markup is shown as it is written instead of being
  // interpreted.
  preview_details_->setTextFormat(Qt::PlainText);
  preview_details_->setAlignment(Qt::AlignCenter);
  // A note longer than the column (a file's colour profile) wraps at its blanks.
  preview_details_->setWordWrap(true);
  preview_details_->setMinimumHeight(24);
  // A long file name in the line below the preview never widens the column (clipped instead).
  preview_details_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  preview_details_->setMinimumWidth(0);
  preview_details_->setStyleSheet(
      "QLabel#previewDetails {  border: none;  background: transparent;  color: #8f99a3;  padding: 3px 8px;}");
  preview_details_->setText(preview_details_text(message, sheets, std::string()));
  return preview_details_;
}

// Works from the wanted marks, not from what is visible now, so a button that overflowed earlier
// returns once there is room. It has to run after a change of the marks or of the stack's width,
// and it does nothing before the row exists.
void QtMainWindowPreview::fit_preview_toolbar() {
  QWidget* row = preview_.overlay_row;
  if (row == nullptr || row->layout() == nullptr) return;
  QLayout* layout = row->layout();
  // A layout reports -1 when no spacing is defined; counted as it is, that would make the row seem
  // narrower than it is.
  const int spacing = std::max(0, layout->spacing());
  const QMargins margins = layout->contentsMargins();
  // Collected in layout order, which gives the overflow menu the same order as the row. The
  // overflow button is left out, because its width counts only when something does not fit.
  std::vector<QToolButton*> wanted;
  for (int i = 0; i < layout->count(); ++i) {
    auto* button = qobject_cast<QToolButton*>(layout->itemAt(i)->widget());
    if (button != nullptr && button != preview_.more && overlay_button_wanted(button)) wanted.push_back(button);
  }
  int width = margins.left() + margins.right();
  // Spacing lies between buttons, so the first one adds none.
  for (std::size_t i = 0; i < wanted.size(); ++i) width += overlay_button_width(wanted[i]) + (i > 0 ? spacing : 0);
  // The row never widens the preview (the side columns would give way to it): the buttons that
  // do not fit leave the row from its end, an effect's arrow together with its toggle, and their
  // commands move to the menu of the button that then ends the row.
  const int available = preview_.stack != nullptr ? preview_.stack->width() : 0;
  // Stays at the full count when everything fits or when the available width is 0, so without a
  // measured stack all wanted buttons are shown.
  std::size_t kept = wanted.size();
  // Take widths 38, 116, 34, 116, 34 with spacing 5 and no side margins: 358 in all. With 300
  // available and an overflow button of 30, the sum rises to 393. Dropping the last arrow leaves
  // 354, and its toggle goes with it, leaving 233. Three buttons stay, although 354 was reached in
  // between.
  if (preview_.more != nullptr && available > 0 && width > available) {
    width += spacing + overlay_button_width(preview_.more);
    while (kept > 0 && width > available) {
      --kept;
      width -= overlay_button_width(wanted[kept]) + spacing;
      // Counting back from the end meets an arrow before its toggle. Without this step a toggle
      // could stay in the row while its settings arrow is in the menu.
      if (kept > 0 && is_overlay_arrow(wanted[kept])) {
        --kept;
        width -= overlay_button_width(wanted[kept]) + spacing;
      }
    }
  }
  // Rebuilt on every fit, so it matches exactly the wanted buttons hidden below.
  preview_.overflowed.clear();
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    wanted[i]->setVisible(i < kept);
    if (i >= kept) preview_.overflowed.emplace_back(wanted[i]);
  }
  if (preview_.more != nullptr) preview_.more->setVisible(kept < wanted.size());
  // Hiding and showing buttons only schedules a new layout; forcing it now makes the row's width
  // right for the centring that follows.
  layout->invalidate();
  layout->activate();
  row->adjustSize();
  // A row of 500 in a stack of 800 starts at 150. When the row is wider than the stack, the lower
  // bound of 0 keeps its left end in view.
  row->move(std::max(0, (available - row->width()) / 2), 0);
  // The row covers the canvas's top rows: a fitted preview starts below it.
  if (preview_.canvas != nullptr) {
    // QRect::bottom() is the last row inside the rectangle, hence the added one. A row 40 high at
    // the top of a canvas that starts at 0 covers 40 rows, and the inset becomes 44; with no
    // wanted buttons it is 0.
    const int covered = row->geometry().bottom() + 1 - preview_.canvas->geometry().top();
    preview_.canvas->set_top_inset(wanted.empty() ? 0 : covered + kOverlayRowGap);
  }
}

// Entries are thrown away and made anew at each opening, so nothing has to keep them in step with
// their buttons in the meantime.
void QtMainWindowPreview::fill_overflow_menu(QMenu* menu) {
  menu->clear();
  for (QToolButton* button : preview_.overflowed) {
    if (button == nullptr) continue;
    // A menu styled by a style sheet draws the tick of a checkable entry only where the entry has
    // no icon (an icon takes the tick's place): the toggles show their state by the tick alone.
    QAction* action = button->isCheckable() ? menu->addAction(button->accessibleName())
                                            : menu->addAction(button->icon(), button->accessibleName());
    // Checkable comes first, because an action that is not checkable ignores the checked state.
    action->setCheckable(button->isCheckable());
    action->setChecked(button->isChecked());
    // click() does nothing on a disabled button, so the entry is greyed out to match.
    action->setEnabled(button->isEnabled());
    action->setToolTip(button->toolTip());
    // The hidden button does the work, so a command from the menu is the button's own click.
    QPointer<QToolButton> target(button);
    connect(action, &QAction::triggered, this, [target] {
      if (target != nullptr) target->click();
    });
  }
}

// Marks all the buttons first and fits once at the end, so the row is laid out for the final set
// and not for each step on the way.
void QtMainWindowPreview::update_preview_only_controls(const MainWindowSnapshot& snapshot) {
  const bool shown = !snapshot.preview_sheets.empty();
  for (QToolButton* b : preview_.sheet_only_buttons) {
    set_overlay_button_shown(b, shown);
    b->setEnabled(shown);
  }
  fit_preview_toolbar();
}

// Describes the canvas to assistive tools from what it holds at present. It runs when the panel is
// built and again whenever the canvas reports a changed view, so the zoom it states stays current.
void QtMainWindowPreview::update_preview_accessibility() {
  PreviewCanvas* canvas = preview_.canvas;
  if (canvas == nullptr) return;
  const QString name = window_ui_text(id::PreviewCanvasAccessibleName);
  // The caption is the canvas message, else the first sheet title with text, else the canvas's own
  // name. A default snapshot passed to `preview_canvas_message` yields the empty window's hint,
  // which is how that hint is recognised here.
  QString caption = collapse_whitespace(canvas->message_text());
  // The empty window's hint is no preview caption: the canvas then reads as having no preview.
  if (canvas->sheets().empty() && canvas->message_text() == preview_canvas_message(MainWindowSnapshot{})) {
    caption.clear();
  }
  if (caption.isEmpty()) {
    for (const PreviewSheet& sheet : canvas->sheets()) {
      if (!sheet.title.empty()) {
        caption = collapse_whitespace(sheet.title);
        break;
      }
    }
  }
  // Summed in 64 bits and limited to INT_MAX when written into the text.
  std::uint64_t items = 0;
  for (const PreviewSheet& sheet : canvas->sheets()) items += sheet.items.size();
  QString description;
  if (!canvas->sheets().empty() || items > 0 || !caption.isEmpty()) {
    if (caption.isEmpty()) caption = name;
    // A fitted view is named as such, without a number; otherwise the zoom is rounded to whole
    // percent, so 1.254 reads as 125%.
    QString view = canvas->fit_to_window()
                       ? window_ui_text(id::PreviewFitStatus)
                       : window_ui_text(id::PreviewZoomStatusPrefix) + " " +
                             QString::number(std::lround(canvas->zoom() * 100.0)) + "%";
    if (canvas->busy()) {
      const QString busy = collapse_whitespace(canvas->busy_text());
      view += " " + (busy.isEmpty() ? window_ui_text(id::PreviewUpdating) : busy);
    }
    description = window_ui_text(id::PreviewCanvasAccessibleDescription)
                      .replace("{caption}", caption)
                      .replace("{sheets}", QString::number(canvas->sheets().size()))
                      .replace("{items}", QString::number(std::min<std::uint64_t>(items, INT_MAX)))
                      .replace("{view}", view);
  } else {
    description = window_ui_text(id::EmptyStateNoPreviewTitle) + ". " +
                  window_ui_text(id::EmptyStateNoPreviewHint);
  }
  // Setting either text notifies assistive tools, so both are written only when they differ;
  // otherwise every view change could announce the same words again.
  if (canvas->accessibleName() != name) canvas->setAccessibleName(name);
  if (canvas->accessibleDescription() != description) canvas->setAccessibleDescription(description);
}

// One sheet, one preparation row or a title is enough for the window not to count as empty. The
// title is then returned even when it is blank, and the hint stays away.
std::string QtMainWindowPreview::preview_canvas_message(const MainWindowSnapshot& s) {
  if (!s.preview_title.empty() || !s.preview_sheets.empty() || !s.preparation_rows.empty()) return s.preview_title;
  // Nothing to show yet: the empty window says how artwork comes in (files dropped anywhere on
  // the window are taken too).
  return (window_ui_text(id::EmptyStateNoJobsTitle) + "\n" +
          window_ui_text(id::EmptyStateNoJobsHint))
      .toStdString();
}

void QtMainWindowPreview::apply_preview_snapshot(const MainWindowSnapshot& s) {
  // The units and the background are set before the sheets, the same order as when the canvas is
  // built.
  if (PreviewCanvas* canvas = preview_.canvas) {
    canvas->set_display_units(parse_display_units(s.display_units));
    canvas->set_background_mode(s.preview_background == "solid" ? "solid" : "checkerboard",
                                s.preview_background_rgb & 0xFFFFFFu);
    canvas->set_preview(preview_canvas_message(s), s.preview_sheets, preview_context_key(s));
    canvas->set_busy(s.nesting_recalculating, s.nesting_progress_text);
  }
  if (preview_details_ != nullptr) {
    // The job being printed and what the previewed file's colour profile comes to, one line each.
    std::string notice = s.active_job_title;
    // The line break goes in only when a job title comes first, so a colour note alone starts on
    // the first line.
    if (!s.preview_colour_note.empty()) notice += (notice.empty() ? "" : "\n") + s.preview_colour_note;
    // 24 px without a notice, 44 with a notice of one line, 60 when it contains a line break. A
    // title "Job A" with a colour note therefore reserves 60.
    preview_details_->setMinimumHeight(notice.empty() ? 24 : notice.find('\n') == std::string::npos ? 44 : 60);
    // Without sheets the canvas shows the message in its middle: the line below does not repeat it.
    const QString text = preview_details_text(s.preview_sheets.empty() ? std::string() : s.preview_title,
                                              s.preview_sheets, notice);
    // Setting the same text again would bring needless layout work at each refresh, so the label
    // and its tooltip are left alone unless the text changed.
    if (preview_details_->text() != text) {
      preview_details_->setText(text);
      preview_details_->setToolTip(text);
    }
  }
}

// Copies the snapshot's values into `effect_`, where the menus and senders read them. A change the
// operator made through a control lasts until this runs, when the snapshot's value takes its
// place.
void QtMainWindowPreview::apply_preview_effect_state(const MainWindowSnapshot& s) {
  // An empty text stands for "not given" and becomes a named choice, so later comparisons have a
  // definite value to match.
  const auto or_default = [](const std::string& v, const char* d) { return v.empty() ? std::string(d) : v; };
  PreviewEffectViewState& e = effect_;
  // The whole record is copied first and single fields are then replaced by their defaulted forms;
  // the other way round the copy would undo the defaults.
  e.background = s.background;
  e.background.method = or_default(s.background.method, "auto");
  e.background.device = or_default(s.background.device, "auto");
  e.background.sample_mode = or_default(s.background.sample_mode, "auto_edges");
  e.background.alpha_mode = or_default(s.background.alpha_mode, "ryn_safe_soft_edge");
  e.background.manual_rgb = s.background.manual_rgb & 0xFFFFFFu;
  e.gpu_high_performance_available = s.background_gpu_available;
  // Without this, each refresh would append the same adapters again.
  e.gpu_adapters.clear();
  for (const BackgroundGpuDevice& d : s.background_gpu_devices) {
    e.gpu_adapters.push_back(PreviewGpuAdapter{d.index, d.label, d.available, std::string()});
  }
  e.ai_pack_ready = s.ai_pack_ready;
  e.ai_pack_installing = s.ai_pack_install_active;
  e.ai_pack_status_text = or_default(s.ai_pack_status_text, "AI pack missing - not installed");
  e.halftone_enabled = s.halftone_enabled;
  e.halftone_pattern = or_default(s.halftone_pattern, "grid");
  e.halftone_cell_px = s.halftone_cell_px;
  e.halftone_angle_degrees = s.halftone_angle_degrees;
  e.halftone_from_center = s.halftone_from_center;
  e.halftone_wave_amplitude_px = s.halftone_wave_amplitude_px;
  e.halftone_wave_length_px = s.halftone_wave_length_px;
  e.knockout_enabled = s.knockout_enabled;
  e.knockout_color_rgb = s.knockout_color_rgb & 0xFFFFFFu;
  e.knockout_tolerance_pct = s.knockout_tolerance_pct;
  e.knockout_softness_pct = s.knockout_softness_pct;
}

// Goes in a fixed order: targets and toggles, then the mirrored settings, then the canvas's brush,
// and last the fit of the row. Each later step reads what an earlier one wrote.
void QtMainWindowPreview::apply_preview_effect_toggles(const MainWindowSnapshot& s) {
  // Kept before the calls below, since `apply_preview_effect_toggle` overwrites the target through
  // its reference.
  const std::string previous_background = effect_.background_target_id;
  apply_preview_effect_toggle(preview_.halftone, preview_.halftone_arrow,
                              effect_.halftone_target_id, s.halftone_target_id, s.halftone_caption,
                              s.halftone_available, s.halftone_on, s.halftone_busy, 17,
                              window_ui_text(id::PreviewTooltipHalftone));
  apply_preview_effect_toggle(preview_.knockout, preview_.knockout_arrow,
                              effect_.knockout_target_id, s.knockout_target_id, s.knockout_caption,
                              s.knockout_available, s.knockout_on, s.knockout_busy, 18,
                              window_ui_text(id::PreviewTooltipKnockout));
  apply_preview_effect_toggle(preview_.background, preview_.background_arrow,
                              effect_.background_target_id, s.background_removal_target_id,
                              s.background_removal_caption, s.background_removal_available,
                              s.background_removal_on, s.background_removal_busy, 16,
                              window_ui_text(id::PreviewTooltipBackgroundRemoval));
  // When the removal moves to another row, an armed brush would otherwise put its next stroke on
  // that new row without the operator having chosen it.
  if (effect_.background_target_id != previous_background) disarm_hint_brush();
  // Crop has no settings, so there is no arrow to update.
  apply_preview_effect_toggle(preview_.crop, nullptr, effect_.crop_target_id, s.crop_target_id,
                              s.crop_caption, s.crop_available, s.crop_on, s.crop_busy, 3,
                              window_ui_text(id::PreviewTooltipCropProcessedPreview));
  effect_.export_target_id = s.save_png_target_id;
  // The export is a plain command without an on or busy state, so it is handled here and not as a
  // toggle.
  if (preview_.save_png != nullptr) {
    const bool shown = s.save_png_available && !s.save_png_target_id.empty();
    set_overlay_button_shown(preview_.save_png, shown);
    preview_.save_png->setEnabled(shown);
    preview_.save_png->setToolTip(s.save_png_caption.empty()
                                      ? window_ui_text(id::PreviewTooltipSaveProcessedPng)
                                      : QString::fromStdString(s.save_png_caption));
  }
  apply_preview_effect_state(s);
  // The canvas follows the mirrored removal state (its brush and the mask overlay).
  push_hint_brush_state();
  // Comes last, when every wanted mark of this refresh is in place.
  fit_preview_toolbar();
}

// Passes the mirrored brush to the canvas. Without a target or with removal off the canvas is told
// "off", while `hint_mode` keeps its value, so the brush can return when a later snapshot has
// removal on again.
void QtMainWindowPreview::push_hint_brush_state() {
  PreviewCanvas* canvas = preview_.canvas;
  if (canvas == nullptr) return;
  const bool active = !effect_.background_target_id.empty() && effect_.background.enabled;
  canvas->set_hint_brush(active ? effect_.hint_mode : "off", effect_.brush_size_px, active);
  canvas->set_hint_overlays_visible(effect_.mask_visible && effect_.background.enabled);
}

// Returns early when the brush is already off, so callers cannot count on it to push other changes
// to the canvas.
void QtMainWindowPreview::disarm_hint_brush() {
  if (effect_.hint_mode == "off") return;
  effect_.hint_mode = "off";
  push_hint_brush_state();
}

// Serves both the canvas's own size changes and the menu's spin box. The limited value goes back
// to the canvas and into the status line, so a request for 600 shows and uses 512.
void QtMainWindowPreview::set_brush_size(int size) {
  effect_.brush_size_px = std::clamp(size, 2, 512);
  push_hint_brush_state();
  statusBar()->showMessage(
      language_file_text("Brush size: ") + QString::number(effect_.brush_size_px) + " px", 1200);
}

// Leaves the brush armed, unlike the halftone and knockout senders, since these commands belong to
// the same effect as the hints.
void QtMainWindowPreview::send_background_command(const QString& text) {
  if (effect_.background_target_id.empty()) return;
  dispatch_preparation_action(QString::fromStdString(effect_.background_target_id), text, true);
}

// With no target the call ends before the brush is touched. Otherwise the brush goes off first,
// because the operator has turned to another effect.
void QtMainWindowPreview::send_halftone_command(const QString& text) {
  if (effect_.halftone_target_id.empty()) return;
  disarm_hint_brush();
  dispatch_preparation_action(QString::fromStdString(effect_.halftone_target_id), text, true);
}

void QtMainWindowPreview::send_knockout_command(const QString& text) {
  if (effect_.knockout_target_id.empty()) return;
  disarm_hint_brush();
  dispatch_preparation_action(QString::fromStdString(effect_.knockout_target_id), text, true);
}

// Sends one stroke as a single command. Keep at size 36 with the points (0.5, 0.25) and (1.2, 0),
// final, becomes "add_background_hint_batch:keep:36:0.500000,0.250000;1.000000,0.000000:1".
void QtMainWindowPreview::send_background_hint_batch(const std::string& mode, int size,
                                                     const std::vector<PreviewCanvasHintPoint>& points, bool final) {
  if (effect_.background_target_id.empty() || !effect_.background.enabled || points.empty()) return;
  // Fill modes are refused here: a fill starts from one point and goes through
  // `send_background_hint_stroke`.
  if (mode != "keep" && mode != "remove" && mode != "erase") return;
  const int clamped = std::clamp(size, 2, 512);
  QString list;
  // "0.500000,0.250000" has 17 characters and its semicolon makes 18, so a long stroke is built
  // without growing the string again and again.
  list.reserve(static_cast<qsizetype>(points.size()) * 18);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) list += ';';
    list += command_decimal(std::clamp(points[i].x, 0.0, 1.0), 6) + ',' +
            command_decimal(std::clamp(points[i].y, 0.0, 1.0), 6);
  }
  // Passing all four texts in one call replaces the markers together, so a percent sign inside one
  // of them would not be taken for another marker.
  const QString text = QString("add_background_hint_batch:%1:%2:%3:%4")
                           .arg(QString::fromStdString(mode), QString::number(clamped), list, final ? "1" : "0");
  dispatch_preparation_action(QString::fromStdString(effect_.background_target_id), text, final);
}

// Sends a single point in the mode held in `effect_`. A remove fill with tolerance 24 at (0.5,
// 0.25), final, gives "add_background_hint:remove_fill:24:0.500000:0.250000:1".
void QtMainWindowPreview::send_background_hint_stroke(double x, double y, bool final) {
  if (effect_.background_target_id.empty() || !effect_.background.enabled) return;
  const std::string& mode = effect_.hint_mode;
  // One field of the command carries two meanings: the colour tolerance, 0 to 255, for the fills
  // and the brush size, 2 to 512, for the brushes.
  int amount = 0;
  if (mode == "keep_fill" || mode == "remove_fill") {
    amount = std::clamp(effect_.fill_tolerance, 0, 255);
  } else if (mode == "keep" || mode == "remove" || mode == "erase") {
    amount = std::clamp(effect_.brush_size_px, 2, 512);
  } else {
    // "off" or an unknown mode sends nothing.
    return;
  }
  const QString text = QString("add_background_hint:%1:%2:%3:%4:%5")
                           .arg(QString::fromStdString(mode), QString::number(amount),
                                command_decimal(std::clamp(x, 0.0, 1.0), 6),
                                command_decimal(std::clamp(y, 0.0, 1.0), 6), final ? "1" : "0");
  dispatch_preparation_action(QString::fromStdString(effect_.background_target_id), text, final);
}

// Changes the mirrored state at once, so the brush and the mask react before the next snapshot
// confirms the change.
void QtMainWindowPreview::toggle_background_effect(bool checked) {
  if (effect_.background_target_id.empty()) return;
  // Set before the push below, which reads it to decide whether the brush is active.
  effect_.background.enabled = checked;
  if (checked) {
    push_hint_brush_state();
  } else {
    disarm_hint_brush();
  }
  // Needed when switching off with the brush already off: `disarm_hint_brush` then returns without
  // a push, and the mask would stay on the canvas.
  if (preview_.canvas != nullptr) preview_.canvas->set_hint_overlays_visible(effect_.mask_visible && checked);
  send_background_command(QString("set_background_enabled:%1").arg(checked ? 1 : 0));
}

// The mirrored flag follows the click right away; the sender then also turns the hint brush off.
void QtMainWindowPreview::toggle_halftone_effect(bool checked) {
  if (effect_.halftone_target_id.empty()) return;
  effect_.halftone_enabled = checked;
  send_halftone_command(QString("set_halftone_enabled:%1").arg(checked ? 1 : 0));
}

void QtMainWindowPreview::toggle_knockout_effect(bool checked) {
  if (effect_.knockout_target_id.empty()) return;
  effect_.knockout_enabled = checked;
  send_knockout_command(QString("set_knockout_enabled:%1").arg(checked ? 1 : 0));
}

// Switching to the checkerboard keeps the last solid colour, so going back to solid brings it up
// again. The canvas changes at once, and the callback reports the choice if one is set.
void QtMainWindowPreview::apply_preview_background(const QString& mode, std::uint32_t rgb) {
  const bool solid = mode == "solid";
  effect_.preview_background_mode = solid ? "solid" : "checkerboard";
  if (solid) effect_.preview_background_rgb = rgb & 0xFFFFFFu;
  if (preview_.canvas != nullptr) {
    preview_.canvas->set_background_mode(effect_.preview_background_mode, effect_.preview_background_rgb);
  }
  if (callbacks_.run_preview_command) {
    callbacks_.run_preview_command(effect_.preview_background_mode, effect_.preview_background_rgb,
                                   native_window_id());
  }
}

void QtMainWindowPreview::choose_preview_background_color() {
  const QColor chosen = QColorDialog::getColor(
      QColor::fromRgb(effect_.preview_background_rgb), this,
      window_ui_text(id::PreviewBackgroundColorDialogTitle), QColorDialog::DontUseNativeDialog);
  // A cancelled dialog returns an invalid colour, and then neither the mode nor the colour
  // changes. Picking a colour also switches the background to solid.
  if (!chosen.isValid()) return;
  apply_preview_background("solid", color_to_rgb24(chosen));
}

// The purpose is remembered in `pick_color_target` until the canvas reports a click: 1 for the
// background colour, 2 for the knockout colour.
void QtMainWindowPreview::arm_preview_eyedropper(int purpose) {
  // An open effect panel would lie over the preview and take the click meant for the pick.
  if (preview_.open_menu != nullptr) preview_.open_menu->close();
  PreviewCanvas* canvas = preview_.canvas;
  if (canvas == nullptr) return;
  effect_.pick_color_target = purpose;
  if (!canvas->eyedropper_armed()) canvas->set_eyedropper_armed(true);
  canvas->setFocus(Qt::MouseFocusReason);
  statusBar()->showMessage(localized_text("Click the preview to pick a color."), 5000);
}

void QtMainWindowPreview::pick_preview_color(std::uint32_t rgb) {
  const int purpose = effect_.pick_color_target;
  // Cleared before anything is sent, so one arming allows one pick; a further colour report finds
  // 0 and changes nothing.
  effect_.pick_color_target = 0;
  if (preview_.canvas != nullptr && preview_.canvas->eyedropper_armed()) preview_.canvas->set_eyedropper_armed(false);
  const std::uint32_t color = rgb & 0xFFFFFFu;
  const QString hex = rgb24_hex_text(color);
  if (purpose == 1) {
    // A picked colour also changes the method and the sample mode, so the open controls and later
    // reads agree that the colour was chosen by hand.
    effect_.background.manual_rgb = color;
    effect_.background.method = "manual_color";
    effect_.background.sample_mode = "eyedropper";
    // The command takes the digits without the "#": 0x2F80ED is sent as
    // "set_background_manual_rgb:2F80ED".
    send_background_command("set_background_manual_rgb:" + hex.mid(1));
    statusBar()->showMessage(localized_text("Background color picked ") + hex, 3000);
  } else if (purpose == 2) {
    effect_.knockout_color_rgb = color;
    send_knockout_command("set_knockout_color_rgb:" + hex.mid(1));
    statusBar()->showMessage(localized_text("Knockout color picked ") + hex, 3000);
  }
}

// Acts on the jobs selected at this moment and does nothing without a callback or a selection. The
// refresh afterwards brings the window in line with the new region.
void QtMainWindowPreview::apply_direct_print_region(double top, double bottom) {
  if (!callbacks_.set_direct_print_region) return;
  const std::vector<std::string> ids = selected_direct_print_ids();
  if (ids.empty()) return;
  callbacks_.set_direct_print_region(ids, top, bottom, native_window_id());
  refresh_main_window_slot();
}

// Opens at the pointer only while background removal has a target and is on, since every entry
// concerns its hints.
void QtMainWindowPreview::build_preview_effect_menu(const QPoint& global_pos) {
  if (effect_.background_target_id.empty() || !effect_.background.enabled || preview_.canvas == nullptr) return;
  QMenu menu(preview_.canvas);
  menu.setObjectName("previewEffectMenu");
  menu.setStyleSheet(effect_menu_style());
  // The first text of each pair is the mode that goes into `hint_mode` and the commands; the
  // second is what the menu shows.
  static const char* const kModes[][2] = {{"off", "Off"},         {"keep", "Keep brush"},      {"remove", "Remove brush"},
                                          {"erase", "Erase"},     {"keep_fill", "Keep fill"}, {"remove_fill", "Remove fill"}};
  for (const auto& mode : kModes) {
    QAction* action = menu.addAction(QString::fromUtf8(mode[1]));
    action->setCheckable(true);
    action->setChecked(effect_.hint_mode == mode[0]);
    const std::string key = mode[0];
    connect(action, &QAction::triggered, this, [this, key] {
      // Arming changes `effect_` alone, so the push has to follow for the canvas to take up the
      // new mode.
      effect_.hint_mode = key;
      push_hint_brush_state();
    });
  }
  menu.addSeparator();
  // The row belongs to the menu and goes away with it. The range is set before the value, because
  // a spin box starts with 0 to 99 and would cut a brush size of 512.
  const auto add_spin_row = [&](const QString& label, int min, int max, int value, int step, const QString& suffix,
                                const std::function<void(int)>& changed) {
    auto* row = new QWidget(&menu);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(8, 3, 8, 3);
    row_layout->addWidget(new QLabel(label, row));
    auto* spin = new QSpinBox(row);
    spin->setRange(min, max);
    spin->setSuffix(suffix);
    spin->setValue(value);
    spin->setSingleStep(step);
    row_layout->addWidget(spin);
    // Connected after the value is set, so opening the menu does not report the starting value as
    // a change.
    connect(spin, &QSpinBox::valueChanged, this, changed);
    auto* action = new QWidgetAction(&menu);
    action->setDefaultWidget(row);
    menu.addAction(action);
    return spin;
  };
  QSpinBox* brush = add_spin_row("Brush:", 2, 512, effect_.brush_size_px, 4, " px", [this](int v) {
    set_brush_size(v);
  });
  brush->setToolTip("[ / ]");
  // The tolerance stays in `effect_` and is read at the next fill; the canvas needs no push for
  // it.
  add_spin_row("Fill tol:", 0, 255, effect_.fill_tolerance, 1, QString(),
               [this](int v) { effect_.fill_tolerance = std::clamp(v, 0, 255); });
  menu.addSeparator();
  connect(menu.addAction(window_ui_text(id::PreviewClearMask)), &QAction::triggered, this,
          [this] { send_background_command("clear_background_hints"); });
  // The label is chosen when the menu is built and names what a click will do. The switch affects
  // only the display of the mask and sends no command.
  connect(menu.addAction(language_file_text(effect_.mask_visible ? "Hide mask" : "Show mask")),
          &QAction::triggered, this, [this] {
            effect_.mask_visible = !effect_.mask_visible;
            if (preview_.canvas != nullptr) {
              preview_.canvas->set_hint_overlays_visible(effect_.mask_visible && effect_.background.enabled);
            }
          });
  connect(menu.addAction("Update"), &QAction::triggered, this,
          [this] { send_background_command("refresh_background_hints"); });
  // Blocks until the menu closes, which keeps the local menu and the rows inside it alive while
  // the operator uses them.
  menu.exec(global_pos);
}

}  // namespace ryn::qtui
