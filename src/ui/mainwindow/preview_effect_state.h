#pragma once

// What the main window mirrors of the preview effects (background removal, halftone, knockout,
// crop, processed PNG export) and the widgets of its preview panel. The snapshot overwrites the
// mirrored fields; the operator's controls change them until the next snapshot.

#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/main_window_snapshot.h"

class QAbstractButton;
class QColor;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QMenu;
class QPushButton;
class QToolButton;
class QWidget;
class QLabel;
class QString;

#include "ui/mainwindow/guarded_widget.h"

namespace ryn::qtui {

class PreviewCanvas;

// One point of a hint stroke, in the item image's 0..1 coordinates.
struct PreviewCanvasHintPoint {
  double x = 0.0;
  double y = 0.0;
};

struct PreviewGpuAdapter {
  std::int32_t id = 0;
  std::string name;
  bool compatible = false;
  std::string reason;
};

struct PreviewEffectViewState {
  // Targets: the row each effect acts on; empty = not offered.
  std::string background_target_id;
  std::string halftone_target_id;
  std::string knockout_target_id;
  std::string crop_target_id;
  std::string export_target_id;

  BackgroundRemovalView background;
  bool gpu_high_performance_available = false;
  std::vector<PreviewGpuAdapter> gpu_adapters;
  bool ai_pack_ready = false;
  bool ai_pack_installing = false;
  std::string ai_pack_status_text = "AI pack missing - not installed";

  // Operator-only fields, never overwritten by a snapshot.
  std::string hint_mode = "off";
  std::int32_t brush_size_px = 36;
  std::int32_t fill_tolerance = 24;
  bool mask_visible = true;

  bool halftone_enabled = false;
  std::string halftone_pattern = "grid";
  float halftone_cell_px = 8.0f;
  float halftone_angle_degrees = 45.0f;
  bool halftone_from_center = false;
  float halftone_wave_amplitude_px = 6.0f;
  float halftone_wave_length_px = 200.0f;

  bool knockout_enabled = false;
  std::uint32_t knockout_color_rgb = 0x000000;
  float knockout_tolerance_pct = 8.0f;
  float knockout_softness_pct = 18.0f;

  std::int32_t pick_color_target = 0;  // 0 nothing, 1 background colour, 2 knockout colour
  std::string preview_background_mode = "checkerboard";
  std::uint32_t preview_background_rgb = 0x111820;
};

// The preview panel's widgets; null until the panel is built.
struct PreviewPanelWidgets {
  GuardedWidget<PreviewCanvas> canvas;
  GuardedWidget<QWidget> stack;
  GuardedWidget<QWidget> overlay_row;
  GuardedWidget<QToolButton> fit;
  GuardedWidget<QToolButton> ai_upscale;
  GuardedWidget<QToolButton> background;
  GuardedWidget<QToolButton> background_arrow;
  GuardedWidget<QToolButton> halftone;
  GuardedWidget<QToolButton> halftone_arrow;
  GuardedWidget<QToolButton> knockout;
  GuardedWidget<QToolButton> knockout_arrow;
  GuardedWidget<QToolButton> checkerboard;
  GuardedWidget<QToolButton> solid;
  GuardedWidget<QToolButton> color;
  GuardedWidget<QToolButton> crop;
  GuardedWidget<QToolButton> save_png;
  // Last in the row, shown only while the preview is too narrow for every button: its menu holds
  // the commands of the buttons that did not fit (`overflowed`, in row order).
  GuardedWidget<QToolButton> more;
  std::vector<GuardedWidget<QToolButton>> overflowed;
  std::vector<GuardedWidget<QToolButton>> overlay_buttons;  // creation order
  std::vector<GuardedWidget<QToolButton>> sheet_only_buttons;
  // The effect panel that is open, if any, and its colour controls.
  QPointer<QMenu> open_menu;
  QPointer<QPushButton> background_color_button;
  QPointer<QComboBox> background_mode_combo;
  QPointer<QPushButton> knockout_color_button;
  std::vector<QPointer<QToolButton>> knockout_swatches;
  std::vector<QPointer<QToolButton>> pattern_buttons;
};

// Marks an overlay button wanted or not as the snapshot asks and hides an unwanted one; the row's
// fit then shows the wanted ones that fit and moves the others into its overflow menu.
void set_overlay_button_shown(QWidget* button, bool shown);
// The state of an overlay toggle: enabled, checked and its icon (`icon_kind` in the on or off
// colour). The window passes every refresh through here; the button is restyled, and so redrawn
// with the preview under it, only when its state changed.
void set_overlay_toggle_state(QAbstractButton* toggle, bool enabled, bool checked, int icon_kind);
// (red << 16) | (green << 8) | blue, each channel clamped to 0..255.
std::uint32_t color_to_rgb24(const QColor& color);
// "#RRGGBB" of the low 24 bits, upper case.
QString rgb24_hex_text(std::uint32_t rgb);
// The command form of a decimal: fixed notation with a point whatever the locale.
QString command_decimal(double value, int decimals);
// "#111820" for a light colour (587 G + 299 R + 114 B of at least 140000), else "#ffffff".
QString knockout_text_color(std::uint32_t rgb);
// The style sheet of the effect menus and panels.
QString effect_menu_style();
// Appends (label, data) and selects it when data equals current.
void add_combo_choice(QComboBox* combo, const QString& label, const QString& data, const QString& current);
// A row whose label is aligned right and vertically centred.
void add_form_row(QFormLayout* form, const QString& label, QWidget* field);
// Range, decimals, step, suffix, the value clamped into the range, arrows, 98 px wide.
QDoubleSpinBox* create_effect_double_spin(QWidget* parent, double min, double max, double value, double step,
                                          const QString& suffix, int decimals);

}  // namespace ryn::qtui
