// The settings panels of the preview effects (Remove Background, Halftoning, Knockout) and the
// shared pieces they are made of: the menu frame, the form rows, the combo items, the decimal
// spin boxes and the colour choices. Each panel is built from the effect state when it opens and
// sends every change at once.

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

#include "core/ui_text_ids.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preview_canvas.h"
#include "ui/mainwindow/vector_icons.h"
#include "ui/mainwindow/window_style.h"

namespace ryn::qtui {

namespace id = ui_text_id;

// Builds the drop-down panels for three preview effects and turns edits in them into commands. A
// build method checks that the effect has a target, makes a self-deleting menu, fills a panel from
// effect_ and pops it up under its arrow button. Widgets get their values before their signals are
// connected, so opening a panel sends nothing; after that a handler writes effect_ first and then
// sends or applies the change. Pointers to widgets that must be updated later are kept in preview_
// and are of use only while the menu is open.
QString effect_menu_style() {
  return "QMenu#previewEffectMenu {  background: #202326;  border: 1px solid #3a4149;  color: #d9e1ea;}"
         "QWidget#previewEffectMenuPanel {  background: #202326;  color: #d9e1ea;}"
         "QLabel {  color: #d9e1ea;}"
         "QLabel#previewEffectSubtle {  color: #858f9a;}"
         "QToolButton#previewPatternButton {  background: transparent;  border: none;  padding: 0;  margin: 0;}"
         "QToolButton#previewPatternButton:hover {  background: transparent;}"
         "QToolButton#previewPatternButton:checked {  background: transparent;}";
}

void add_combo_choice(QComboBox* combo, const QString& label, const QString& data, const QString& current) {
  combo->addItem(label, data);
  // The new entry is the last one, so its index is count() - 1. If no entry matches, the box stays
  // on its first one, which Qt selects when an empty box gets an item. Callers connect their
  // signals after filling, so the selection made here triggers no command.
  if (data == current) combo->setCurrentIndex(combo->count() - 1);
}

void add_form_row(QFormLayout* form, const QString& label, QWidget* field) {
  // The label needs no parent here: it gets one when the form is added to the panel's layout.
  auto* text = new QLabel(label);
  text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->addRow(text, field);
}

QDoubleSpinBox* create_effect_double_spin(QWidget* parent, double min, double max, double value, double step,
                                          const QString& suffix, int decimals) {
  auto* spin = new QDoubleSpinBox(parent);
  // Range and decimals come before the value, because setValue limits and rounds to whatever is
  // set at that moment; with the defaults, a value above 99.99 would be cut.
  spin->setRange(min, max);
  spin->setDecimals(decimals);
  spin->setSingleStep(step);
  spin->setSuffix(suffix);
  // Only the display is clamped and rounded. A stored 6.4 shown without decimals reads 6, while
  // effect_ keeps 6.4 until the user changes the box.
  spin->setValue(std::clamp(value, min, max));
  spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  spin->setFixedWidth(98);
  return spin;
}

namespace {

QLabel* effect_title(const QString& text, QWidget* parent) {
  auto* title = new QLabel(text, parent);
  QFont font = title->font();
  // A font set in pixels has a point size of -1, which would give 0 here; the lower bound of 9
  // keeps the title readable.
  font.setPointSize(std::max(9, font.pointSize() + 1));
  title->setFont(font);
  return title;
}

QLabel* subtle_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // The name selects the grey QLabel rule in effect_menu_style(); without it the label has the
  // normal text colour.
  label->setObjectName("previewEffectSubtle");
  return label;
}

QFormLayout* effect_form() {
  // Made without a parent. The caller must add it to the panel's layout, which then takes it over
  // along with the widgets in its rows.
  auto* form = new QFormLayout;
  form->setHorizontalSpacing(10);
  form->setVerticalSpacing(8);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return form;
}

QWidget* effect_panel(QMenu* menu, int l, int t, int r, int b, int spacing, QVBoxLayout*& layout) {
  // Hands back two things: the panel as the result and its layout through the reference parameter.
  // The panel owns the layout, and its object name ties it to the background rule of the style
  // sheet.
  auto* panel = new QWidget(menu);
  panel->setObjectName("previewEffectMenuPanel");
  layout = new QVBoxLayout(panel);
  layout->setContentsMargins(l, t, r, b);
  layout->setSpacing(spacing);
  return panel;
}

// A choice box of the Remove Background form.
QComboBox* effect_combo(QWidget* panel) {
  auto* combo = new QComboBox(panel);
  // Sizing by a minimum length and not by contents, together with the fixed width, keeps a long
  // graphics adapter name from widening the form.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(18);
  combo->setFixedWidth(190);
  return combo;
}

}  // namespace

QMenu* QtMainWindowPreview::create_effect_menu_frame(QWidget* anchor) {
  auto* menu = new QMenu(anchor);
  menu->setObjectName("previewEffectMenu");
  // Closing the menu deletes it together with the panel and its widgets. Code that may run after
  // the close must therefore hold them through a QPointer or test the saved pointer first.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setStyleSheet(effect_menu_style());
  // Remembered so that the open panel can be reached from outside the build method.
  preview_.open_menu = menu;
  return menu;
}

void QtMainWindowPreview::popup_effect_menu(QMenu* menu, QWidget* panel, QWidget* anchor) {
  // The action takes ownership of the panel and the menu owns the action, so the whole panel goes
  // when the menu does.
  auto* action = new QWidgetAction(menu);
  action->setDefaultWidget(panel);
  menu->addAction(action);
  // An arrow that went into the overflow menu is hidden: its panel opens under the overflow button.
  QWidget* at = anchor;
  if (!anchor->isVisible() && preview_.more != nullptr && preview_.more->isVisible()) at = preview_.more;
  // popup() returns at once and does not wait for the menu to close, so nothing after this call
  // may assume that the user has finished. The panel opens 4 px below the button.
  menu->popup(at->mapToGlobal(QPoint(0, at->height() + 4)));
}

// ---- Remove Background ----

void QtMainWindowPreview::build_remove_background_menu() {
  // Without a target object the settings would have nothing to act on, and without the arrow there
  // is no place to open. Unlike the other two panels this one leaves the hint brush armed, since
  // its tools are in here.
  if (effect_.background_target_id.empty() || preview_.background_arrow == nullptr) return;
  QMenu* menu = create_effect_menu_frame(preview_.background_arrow);
  QVBoxLayout* layout = nullptr;
  QWidget* panel = effect_panel(menu, 14, 12, 14, 14, 10, layout);
  panel->setFixedWidth(338);
  const auto same = [this](const char* english) { return language_file_text(english); };
  layout->addWidget(effect_title(same("Remove Background"), panel));
  layout->addWidget(subtle_label(QString::fromStdString(effect_.ai_pack_status_text), panel));
  // This row and the next add nothing in some states: the install button goes away once the pack
  // is ready, and the hint tools need the effect to be enabled.
  add_ai_pack_install_button(menu, panel, layout);
  add_background_hint_tools(menu, panel, layout);
  QFormLayout* form = effect_form();
  add_background_mode_row(form, panel);
  add_background_device_row(form, panel);
  add_background_key_rows(form, panel);
  add_background_edge_rows(form, panel);
  // The form joins the panel after its rows are in place; at this point its labels get the panel
  // as their parent.
  layout->addLayout(form);
  popup_effect_menu(menu, panel, preview_.background_arrow);
}

// Without the AI pack: the button that installs it.
void QtMainWindowPreview::add_ai_pack_install_button(QMenu* menu, QWidget* panel,
                                                     QVBoxLayout* layout) {
  if (effect_.ai_pack_ready) return;
  const auto same = [this](const char* english) { return language_file_text(english); };
  // The state is recognised by English words in the status text. If that text is reworded or
  // translated, this test fails and the button offers an installation instead.
  const bool runtime_unavailable =
      QString::fromStdString(effect_.ai_pack_status_text).contains("runtime unavailable", Qt::CaseInsensitive);
  // An unavailable runtime takes precedence over a running installation. Only the third caption
  // goes with an enabled button, as setEnabled below uses the same two conditions.
  auto* install = new QPushButton(runtime_unavailable            ? same("AI runtime unavailable")
                                  : effect_.ai_pack_installing ? same("Installing AI Pack...")
                                                               : same("Install AI Pack"),
                                  panel);
  install->setObjectName("installAiPackButton");
  install->setEnabled(!effect_.ai_pack_installing && !runtime_unavailable);
  install->setToolTip("Download from primary or mirror, verify, and install the local AI pack");
  // The command or the refresh can close the menu, which deletes it. The QPointer turns null in
  // that case, so the close below does not touch a dead menu.
  QPointer<QMenu> guard = menu;
  connect(install, &QPushButton::clicked, this, [this, guard] {
    // The window is refreshed only if the command was accepted; the menu closes either way.
    if (dispatch_window_command(MainWindowCommand::install_background_ai_pack)) refresh_main_window_slot();
    if (guard != nullptr) guard->close();
  });
  layout->addWidget(install);
}

// The manual hint brushes and their tools, shown only while the brush can act.
void QtMainWindowPreview::add_background_hint_tools(QMenu* menu, QWidget* panel,
                                                    QVBoxLayout* layout) {
  if (effect_.background_target_id.empty() || !effect_.background.enabled) return;
  const auto same = [this](const char* english) { return language_file_text(english); };
  layout->addWidget(subtle_label(same("Manual hints"), panel));
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(6);
  auto* group = new QButtonGroup(panel);
  // Exclusive, so checking one mode releases the one before it.
  group->setExclusive(true);
  // The first column is the stored mode and must match the strings the canvas compares, such as
  // "keep_fill" in PreviewCanvas::paint_brush_cursor; the other two are caption and tooltip. The
  // loop below counts to 6, so a new row needs a new limit too.
  static const char* const kHints[][3] = {
      {"off", "Off", "Disable hint brush"},
      {"keep", "Keep brush", "Paint approximate areas to keep"},
      {"remove", "Remove brush", "Paint approximate areas to remove"},
      {"erase", "Erase", "Erase painted hints"},
      {"keep_fill", "Keep fill", "Click a similar-color area to keep it"},
      {"remove_fill", "Remove fill", "Click a similar-color area to remove it"}};
  for (int i = 0; i < 6; ++i) {
    auto* button = new QToolButton(panel);
    button->setText(kHints[i][1]);
    button->setToolTip(kHints[i][2]);
    button->setCheckable(true);
    // A stored mode that is not in the table leaves the six buttons unchecked.
    button->setChecked(effect_.hint_mode == kHints[i][0]);
    button->setMinimumWidth(92);
    button->setStyleSheet(
        "QToolButton {  background: #252b31;  border: 1px solid #3a4149;  border-radius: 4px;  color: #d9e1ea;"
        "  padding: 4px 8px;}"
        "QToolButton:hover {  border-color: #4f8edb;}"
        "QToolButton:checked {  background: #1d7bbe;  border-color: #5ca7ff;  color: #ffffff;}");
    group->addButton(button, i);
    // Three buttons to a row: number 4 lands in row 1, column 1.
    grid->addWidget(button, i / 3, i % 3);
    const std::string key = kHints[i][0];
    QPointer<QMenu> guard = menu;
    connect(button, &QToolButton::clicked, this, [this, key, guard] {
      // The mode is stored before it is pushed. Then the menu closes, because an open popup takes
      // the mouse and the first stroke would not reach the canvas.
      effect_.hint_mode = key;
      push_hint_brush_state();
      if (guard != nullptr) guard->close();
    });
  }
  layout->addLayout(grid);
  auto* tools = new QGridLayout;
  tools->setContentsMargins(0, 0, 0, 0);
  tools->setSpacing(7);
  tools->addWidget(new QLabel("Brush:", panel), 0, 0);
  auto* brush = new QSpinBox(panel);
  brush->setRange(2, 512);
  brush->setSuffix(" px");
  // Set before the connection is made, so showing the current size does not call set_brush_size.
  brush->setValue(effect_.brush_size_px);
  brush->setFixedWidth(98);
  connect(brush, &QSpinBox::valueChanged, this, [this](int v) { set_brush_size(v); });
  tools->addWidget(brush, 0, 1);
  tools->addWidget(new QLabel("Fill tol:", panel), 0, 2);
  auto* fill = new QSpinBox(panel);
  fill->setRange(0, 255);
  fill->setValue(effect_.fill_tolerance);
  fill->setFixedWidth(98);
  // Kept in effect_ without sending a command, unlike most settings in this panel.
  connect(fill, &QSpinBox::valueChanged, this, [this](int v) { effect_.fill_tolerance = std::clamp(v, 0, 255); });
  tools->addWidget(fill, 0, 3);
  auto* clear = new QPushButton(window_ui_text(id::PreviewClearMask), panel);
  connect(clear, &QPushButton::clicked, this, [this] { send_background_command("clear_background_hints"); });
  tools->addWidget(clear, 1, 0, 1, 2);
  auto* mask = new QPushButton(same(effect_.mask_visible ? "Hide mask" : "Show mask"), panel);
  // Showing or hiding the mask is a matter of display, so it goes straight to the canvas and no
  // command is sent. The overlays appear only if the mask is visible and the effect is enabled,
  // and the caption names what the next click will do.
  connect(mask, &QPushButton::clicked, this, [this, mask, same] {
    effect_.mask_visible = !effect_.mask_visible;
    mask->setText(same(effect_.mask_visible ? "Hide mask" : "Show mask"));
    if (preview_.canvas != nullptr) {
      preview_.canvas->set_hint_overlays_visible(effect_.mask_visible && effect_.background.enabled);
    }
  });
  tools->addWidget(mask, 1, 2, 1, 2);
  auto* update = new QPushButton("Update", panel);
  QPointer<QMenu> guard = menu;
  // The menu stays open for Clear and for the mask button, but closes here once the refresh has
  // been sent.
  connect(update, &QPushButton::clicked, this, [this, guard] {
    send_background_command("refresh_background_hints");
    if (guard != nullptr) guard->close();
  });
  tools->addWidget(update, 2, 0, 1, 4);
  layout->addLayout(tools);
}

// The removal mode.
void QtMainWindowPreview::add_background_mode_row(QFormLayout* form, QWidget* panel) {
  const auto same = [this](const char* english) { return language_file_text(english); };
  // Mode: (method, model file) pairs; the AI method needs the AI pack.
  auto* mode = effect_combo(panel);
  mode->setObjectName("backgroundModeCombo");
  // Saved because choose_background_ai_model gets just an index and reads the entry's data from
  // this box.
  preview_.background_mode_combo = mode;
  // Caption, method and model file. An empty model file marks a method that is identified by its
  // name alone.
  static const char* const kModes[][3] = {{"Auto", "auto", ""},
                                          {"Logo / Flat Background", "flat_background", ""},
                                          {"Manual Background Color", "manual_color", ""},
                                          {"BEN2 Base FP16", "ai_ben2_base", "ben2_base_fp16.onnx"}};
  int selected_mode = 0;
  for (const auto& m : kModes) {
    const QString key = m[1];
    const QString model = m[2];
    // The "ai_" prefix of the method decides whether the pack is needed;
    // choose_background_ai_model tests the same prefix, so a new AI method has to carry it.
    const bool missing = key.startsWith("ai_") && !effect_.ai_pack_ready;
    // The data is a list with the method at 0 and the model at 1, an order
    // choose_background_ai_model relies on.
    mode->addItem(QString(m[0]) + (missing ? " (AI pack missing)" : ""), QStringList{key, model});
    const int index = mode->count() - 1;
    if (missing) {
      // Disabling stops the user from picking the entry, but code can still make it current. A
      // stored AI mode therefore stays visible even when the pack is missing.
      if (auto* model_items = qobject_cast<QStandardItemModel*>(mode->model())) {
        model_items->item(index)->setEnabled(false);
      }
    }
    // An entry with a model file is matched by that file, the others by method. With method
    // "flat_background" and no model, entry 1 is selected; if nothing matches, entry 0 remains.
    // The last match wins, so a model file left over next to a plain method would select the AI
    // entry.
    if ((!model.isEmpty() && model.toStdString() == effect_.background.ai_model) ||
        (model.isEmpty() && key.toStdString() == effect_.background.method)) {
      selected_mode = index;
    }
  }
  // Selected before the connection below, or opening the panel would send a mode command.
  mode->setCurrentIndex(selected_mode);
  connect(mode, &QComboBox::currentIndexChanged, this, [this](int index) { choose_background_ai_model(index); });
  add_form_row(form, same("Mode:"), mode);
}

// The device the AI method runs on.
void QtMainWindowPreview::add_background_device_row(QFormLayout* form, QWidget* panel) {
  const auto same = [this](const char* english) { return language_file_text(english); };
  // Device: an unusable stored device shows as "Auto" without changing the stored value.
  std::string device = effect_.background.device;
  // Either plain "gpu" for the high performance choice or "gpu" with an adapter number. Other
  // values, such as "cpu", pass through unchanged.
  if (device.rfind("gpu", 0) == 0) {
    if (device == "gpu") {
      if (!effect_.gpu_high_performance_available) device = "auto";
    } else {
      const QString rest = QString::fromStdString(device.substr(3));
      bool ok = !rest.isEmpty();
      // isDigit() accepts digits of other scripts as well, so the limit of 128 narrows it to 0 to
      // 9.
      for (QChar c : rest) ok = ok && c.isDigit() && c.unicode() < 128;
      // toInt() clears ok if the number is too large for an int. So "gpu1" gives 1, while "gpux"
      // and an overlong number end up as "auto".
      const int id = ok ? rest.toInt(&ok) : 0;
      const auto it = std::find_if(effect_.gpu_adapters.begin(), effect_.gpu_adapters.end(),
                                   [id](const PreviewGpuAdapter& a) { return a.id == id; });
      // A well-formed number is not enough: the adapter must still be in the list and be
      // compatible.
      if (!ok || it == effect_.gpu_adapters.end() || !it->compatible) device = "auto";
    }
  }
  auto* devices = effect_combo(panel);
  devices->setObjectName("backgroundDeviceCombo");
  const QString current_device = QString::fromStdString(device);
  add_combo_choice(devices, "Auto", "auto", current_device);
  add_combo_choice(devices, "CPU", "cpu", current_device);
  add_combo_choice(devices,
                   effect_.gpu_high_performance_available ? "GPU high performance"
                                                          : "GPU high performance (unavailable)",
                   "gpu", current_device);
  // Null if the box had another kind of model. The entries would then be listed but not greyed
  // out, hence the tests below.
  auto* device_model = qobject_cast<QStandardItemModel*>(devices->model());
  for (const PreviewGpuAdapter& adapter : effect_.gpu_adapters) {
    // The key has the same form that the check above takes apart, for example "gpu1" for adapter
    // 1; the two must change together.
    add_combo_choice(devices, QString::fromStdString(adapter.name), QString("gpu%1").arg(adapter.id),
                     current_device);
    if (!adapter.compatible && device_model != nullptr) {
      // The adapter was added just now, so it is the last entry. It stays in the list, greyed out,
      // with the reason as its tooltip.
      QStandardItem* item = device_model->item(devices->count() - 1);
      item->setEnabled(false);
      item->setToolTip(adapter.reason.empty()
                           ? QStringLiteral("This GPU is not compatible with BEN2 Base FP16 background removal.")
                           : QString::fromStdString(adapter.reason));
    }
  }
  if (!effect_.gpu_high_performance_available && device_model != nullptr) {
    for (int i = 0; i < devices->count(); ++i) {
      // Compares the whole key, so that entries such as "gpu0" are left alone and keep their own
      // state.
      if (devices->itemData(i).toString() != "gpu") continue;
      device_model->item(i)->setEnabled(false);
      device_model->item(i)->setToolTip(window_ui_text(id::PreviewTooltipInstallAiPackForGpu));
    }
  }
  // Connected after the list is filled, so that selecting the shown device does not overwrite the
  // stored one. If "Auto" stands in for an unusable device, the stored value changes only when
  // another entry becomes current.
  connect(devices, &QComboBox::currentIndexChanged, this, [this, devices](int index) {
    const QString key = devices->itemData(index).toString();
    effect_.background.device = key.toStdString();
    send_background_command("set_background_device:" + key);
  });
  add_form_row(form, same("Device:"), devices);
}

// Sample and alpha modes, then the manual colour.
void QtMainWindowPreview::add_background_key_rows(QFormLayout* form, QWidget* panel) {
  const auto same = [this](const char* english) { return language_file_text(english); };
  // Builds a box whose handler writes to member and sends command plus key, for example
  // "set_background_sample_mode:corners". The handler holds member by reference and runs after
  // this method has returned, so it must be a field of effect_ and not a local variable. The
  // command text is copied into the handler for the same reason.
  const auto key_combo = [&](const char* name, const std::vector<std::pair<QString, QString>>& items,
                             const std::string& current, std::string& member, const QString& command) {
    auto* combo = effect_combo(panel);
    combo->setObjectName(name);
    for (const auto& [label, key] : items) add_combo_choice(combo, label, key, QString::fromStdString(current));
    connect(combo, &QComboBox::currentIndexChanged, this, [this, combo, &member, command](int index) {
      const QString key = combo->itemData(index).toString();
      member = key.toStdString();
      send_background_command(command + key);
    });
    return combo;
  };
  add_form_row(form, same("Sample:"),
               key_combo("backgroundSampleCombo",
                         {{"Auto edges", "auto_edges"}, {"Corners", "corners"}, {"Border ring", "border_ring"},
                          {"Eyedropper", "eyedropper"}},
                         effect_.background.sample_mode, effect_.background.sample_mode,
                         "set_background_sample_mode:"));
  add_form_row(form, same("Alpha:"),
               key_combo("backgroundAlphaCombo",
                         {{"RYN Safe Soft Edge", "ryn_safe_soft_edge"}, {"Hard Binary", "hard_binary"}},
                         effect_.background.alpha_mode, effect_.background.alpha_mode, "set_background_alpha_mode:"));

  auto* color_row = new QWidget(panel);
  auto* color_layout = new QHBoxLayout(color_row);
  color_layout->setContentsMargins(0, 0, 0, 0);
  color_layout->setSpacing(7);
  // The button shows the colour as text. It is saved in preview_ so that choose_background_color
  // can change that text while the panel is open.
  auto* color_button = new QPushButton(rgb24_hex_text(effect_.background.manual_rgb), color_row);
  color_button->setMinimumWidth(92);
  preview_.background_color_button = color_button;
  connect(color_button, &QPushButton::clicked, this, [this] { choose_background_color(); });
  color_layout->addWidget(color_button);
  auto* pick = new QToolButton(color_row);
  pick->setObjectName("backgroundPickButton");
  pick->setIcon(tool_icon(7, QColor(0xb8, 0xc7, 0xd6)));
  pick->setIconSize(QSize(16, 16));
  pick->setFixedSize(32, 28);
  // The button has an icon and no caption, so the text serves as tooltip and as the name for
  // screen readers.
  const QString pick_text = localized_text("Pick color from preview");
  pick->setToolTip(pick_text);
  pick->setAccessibleName(pick_text);
  // The argument tells which panel asked for the colour: 1 here, 2 in the knockout panel.
  connect(pick, &QToolButton::clicked, this, [this] { arm_preview_eyedropper(1); });
  color_layout->addWidget(pick);
  color_layout->addStretch(1);
  add_form_row(form, same("Color:"), color_row);
}

// Tolerance, AI threshold, choke, minimum edge opacity and the clean-up switches.
void QtMainWindowPreview::add_background_edge_rows(QFormLayout* form, QWidget* panel) {
  const auto same = [this](const char* english) { return language_file_text(english); };
  QDoubleSpinBox* tolerance =
      create_effect_double_spin(panel, 1, 120, effect_.background.tolerance, 1, QString(), 1);
  tolerance->setObjectName("backgroundToleranceSpin");
  // valueChanged also fires while the user types, so entering 25 can send 2 and then 25. The state
  // keeps a float, but the command is made from the box's own double, with as many decimals as the
  // box shows.
  connect(tolerance, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    effect_.background.tolerance = static_cast<float>(v);
    send_background_command("set_background_tolerance:" + command_decimal(v, 1));
  });
  add_form_row(form, same("Tolerance:"), tolerance);
  QDoubleSpinBox* threshold =
      create_effect_double_spin(panel, 0.01, 0.99, effect_.background.ai_threshold, 0.05, QString(), 2);
  // The range stops short of 0 and 1, so the threshold cannot be set to either extreme.
  threshold->setObjectName("backgroundThresholdSpin");
  connect(threshold, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    effect_.background.ai_threshold = static_cast<float>(v);
    send_background_command("set_background_ai_threshold:" + command_decimal(v, 2));
  });
  add_form_row(form, same("AI threshold:"), threshold);
  auto* choke = new QSpinBox(panel);
  choke->setObjectName("backgroundChokeSpin");
  choke->setRange(0, 8);
  choke->setSuffix(" px");
  // QSpinBox limits the value to its range by itself, so no clamp is needed as in
  // create_effect_double_spin.
  choke->setValue(effect_.background.edge_choke);
  choke->setFixedWidth(98);
  connect(choke, &QSpinBox::valueChanged, this, [this](int v) {
    effect_.background.edge_choke = v;
    send_background_command(QString("set_background_edge_choke:%1").arg(v));
  });
  add_form_row(form, same("Choke:"), choke);
  // The state holds a fraction, the box shows percent. A float 0.9 times 100 is slightly below 90,
  // and rounding to no decimals shows it as 90. A stored 0.5 is shown as 75 but stays 0.5 until
  // the box is changed.
  QDoubleSpinBox* min_edge =
      create_effect_double_spin(panel, 75, 100, effect_.background.min_opacity * 100.0, 1, " %", 0);
  min_edge->setObjectName("backgroundMinEdgeSpin");
  connect(min_edge, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    effect_.background.min_opacity = static_cast<float>(v / 100.0);  // shown and sent in percent
    send_background_command("set_background_min_opacity:" + command_decimal(v, 0));
  });
  add_form_row(form, same("Min edge:"), min_edge);
  // As in the boxes above, member is held by reference and must be a field of effect_. The command
  // ends in 1 or 0.
  const auto check = [&](const char* label, bool& member, const char* command) {
    auto* box = new QCheckBox(same(label), panel);
    box->setChecked(member);
    const QString prefix = command;
    connect(box, &QCheckBox::toggled, this, [this, &member, prefix](bool on) {
      member = on;
      send_background_command(prefix + (on ? "1" : "0"));
    });
    // The empty label puts the check box in the field column, in line with the boxes above it.
    form->addRow(QString(), box);
  };
  check("Auto tolerance", effect_.background.auto_tolerance, "set_background_auto_tolerance:");
  check("Remove interior holes", effect_.background.remove_holes, "set_background_remove_holes:");
  check("Remove tiny specks", effect_.background.remove_specks, "set_background_remove_specks:");
  check("Fill tiny holes", effect_.background.fill_holes, "set_background_fill_holes:");
  check("Keep largest object only", effect_.background.keep_largest, "set_background_keep_largest:");
}

void QtMainWindowPreview::choose_background_ai_model(int index) {
  QComboBox* combo = preview_.background_mode_combo;
  // A combo box reports index -1 when it has no current entry, and the saved box may be gone with
  // its menu.
  if (combo == nullptr || index < 0 || index >= combo->count()) return;
  const QStringList pair = combo->itemData(index).toStringList();
  // value() returns an empty string for a missing position, so an entry without a model needs no
  // test of its own.
  const QString method = pair.value(0);
  const QString model = pair.value(1);
  // Checked again although the entry is greyed out, so that no other way of changing the index can
  // select an AI method without the pack. The state is left as it was.
  if (method.startsWith("ai_") && !effect_.ai_pack_ready) return;
  effect_.background.method = method.toStdString();
  // Method and model are always written here as a pair. A plain method thereby clears the model
  // file, which add_background_mode_row needs to find the right entry when the panel opens again.
  effect_.background.ai_model = model.toStdString();
  // Both parts are sent, divided by a bar: "auto" without a model gives
  // "set_background_ai_model:auto|".
  send_background_command("set_background_ai_model:" + method + "|" + model);
}

void QtMainWindowPreview::choose_background_color() {
  // The dialog blocks this method but runs its own event loop, so the panel can close in the
  // meantime. That is why the button is tested after the dialog and not before.
  const QColor chosen = QColorDialog::getColor(QColor::fromRgb(effect_.background.manual_rgb), this,
                                               "Background color", QColorDialog::DontUseNativeDialog);
  // Cancelling returns an invalid colour; nothing is stored or sent.
  if (!chosen.isValid()) return;
  effect_.background.manual_rgb = color_to_rgb24(chosen);
  const QString hex = rgb24_hex_text(effect_.background.manual_rgb);
  if (preview_.background_color_button != nullptr) preview_.background_color_button->setText(hex);
  // mid(1) drops the leading "#", so "#112233" is sent as "112233".
  send_background_command("set_background_manual_rgb:" + hex.mid(1));
}

// ---- Halftoning ----

void QtMainWindowPreview::build_halftone_menu() {
  if (effect_.halftone_target_id.empty() || preview_.halftone_arrow == nullptr) return;
  // Disarmed before the menu opens, so that a click on the preview is not taken as a brush stroke
  // while another effect is being set.
  disarm_hint_brush();
  QMenu* menu = create_effect_menu_frame(preview_.halftone_arrow);
  QVBoxLayout* layout = nullptr;
  QWidget* panel = effect_panel(menu, 10, 8, 10, 10, 8, layout);
  layout->addWidget(effect_title(localized_text("Halftoning"), panel));
  layout->addWidget(subtle_label(localized_text("Algorithm"), panel));
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(6);
  auto* group = new QButtonGroup(panel);
  group->setExclusive(true);
  static const char* const kPatterns[][2] = {{"grid", "Grid"},
                                             {"grid_dots", "Grid dots"},
                                             {"lines", "Lines"},
                                             {"mesh_wave", "Mesh Wave"},
                                             {"dot_mesh_wave", "Dot Mesh"},
                                             {"dot_wave", "Dot Wave"},
                                             {"line_wave", "LineWave"},
                                             {"noise", "Noise"}};
  // The list still holds entries for the buttons of the last menu, which were deleted with it.
  preview_.pattern_buttons.clear();
  // Eight patterns, four to a row: number 5 lands in row 1, column 1. The limit must follow the
  // length of the table.
  for (int i = 0; i < 8; ++i) {
    const QString key = kPatterns[i][0];
    const bool selected = key.toStdString() == effect_.halftone_pattern;
    auto* button = new QToolButton(panel);
    button->setObjectName("previewPatternButton");
    button->setCheckable(true);
    button->setChecked(selected);
    // The selection is drawn into the icon, because the style sheet keeps the background of a
    // checked button transparent. Checking a button alone would therefore show no difference.
    button->setIcon(build_halftone_pattern_icon(key, selected));
    button->setIconSize(QSize(44, 44));
    button->setFixedSize(44, 44);
    const QString label = localized_text(QString::fromUtf8(kPatterns[i][1]));
    button->setToolTip(label);
    button->setAccessibleName(label);
    // choose_halftone_pattern reads this key back to redraw the icon; a button without it is
    // skipped there.
    button->setProperty("patternKey", key);
    group->addButton(button, i);
    grid->addWidget(button, i / 4, i % 4);
    // Kept as a guarded pointer that turns null when the menu deletes the button.
    preview_.pattern_buttons.emplace_back(button);
    connect(button, &QToolButton::clicked, this, [this, key] { choose_halftone_pattern(key); });
  }
  layout->addLayout(grid);

  QFormLayout* form = effect_form();
  // The box shows whole pixels, so a stored fraction is rounded on screen and is lost once the
  // user steps the value.
  QDoubleSpinBox* cell = create_effect_double_spin(panel, 2, 128, effect_.halftone_cell_px, 1, " px", 0);
  cell->setObjectName("halftoneCellSpin");
  connect(cell, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    effect_.halftone_cell_px = static_cast<float>(v);
    send_halftone_command("set_halftone_cell_px:" + command_decimal(v, 1));
  });
  add_form_row(form, localized_text("Cell:"), cell);
  // The box does not wrap around, so stepping stops at -180 and at 180.
  QDoubleSpinBox* angle =
      create_effect_double_spin(panel, -180, 180, effect_.halftone_angle_degrees, 5, QString::fromUtf8("°"), 0);
  angle->setObjectName("halftoneAngleSpin");
  connect(angle, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    effect_.halftone_angle_degrees = static_cast<float>(v);
    send_halftone_command("set_halftone_angle_degrees:" + command_decimal(v, 1));
  });
  add_form_row(form, localized_text("Angle:"), angle);
  auto* from_center = new QCheckBox(localized_text("From center"), panel);
  from_center->setChecked(effect_.halftone_from_center);
  connect(from_center, &QCheckBox::toggled, this, [this](bool on) {
    effect_.halftone_from_center = on;
    send_halftone_command(QString("set_halftone_from_center:%1").arg(on ? 1 : 0));
  });
  form->addRow(QString(), from_center);
  // Amplitude and length share one form row. The prefixes "A " and "L " tell them apart, as the
  // row has a single label.
  auto* wave = new QWidget(panel);
  auto* wave_layout = new QHBoxLayout(wave);
  wave_layout->setContentsMargins(0, 0, 0, 0);
  wave_layout->setSpacing(6);
  QDoubleSpinBox* amplitude =
      create_effect_double_spin(wave, 0, 128, effect_.halftone_wave_amplitude_px, 1, " px", 0);
  amplitude->setPrefix("A ");
  connect(amplitude, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    effect_.halftone_wave_amplitude_px = static_cast<float>(v);
    send_halftone_command("set_halftone_wave_amplitude_px:" + command_decimal(v, 1));
  });
  // The shortest length offered is 200 px. A shorter stored one is shown as 200 but is not changed
  // until the user edits the box.
  QDoubleSpinBox* length =
      create_effect_double_spin(wave, 200, 2000, effect_.halftone_wave_length_px, 10, " px", 0);
  length->setPrefix("L ");
  connect(length, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    effect_.halftone_wave_length_px = static_cast<float>(v);
    send_halftone_command("set_halftone_wave_length_px:" + command_decimal(effect_.halftone_wave_length_px, 1));
  });
  wave_layout->addWidget(amplitude);
  wave_layout->addWidget(length);
  add_form_row(form, localized_text("Wave:"), wave);
  layout->addLayout(form);
  popup_effect_menu(menu, panel, preview_.halftone_arrow);
}

void QtMainWindowPreview::choose_halftone_pattern(const QString& key) {
  // Stored first, then shown, then sent. The menu stays open, so several patterns can be tried one
  // after another.
  effect_.halftone_pattern = key.toStdString();
  for (const QPointer<QToolButton>& button : preview_.pattern_buttons) {
    // A null entry belongs to a menu that has been closed. The pattern is still stored and sent in
    // that case.
    if (button == nullptr || !button->property("patternKey").isValid()) continue;
    const QString own = button->property("patternKey").toString();
    // The icons are redrawn for the other buttons as well, since the one selected before has to
    // lose its mark.
    button->setIcon(build_halftone_pattern_icon(own, own == key));
  }
  send_halftone_command("set_halftone_pattern:" + key);
}

// ---- Knockout ----

void QtMainWindowPreview::build_knockout_menu() {
  // The same preconditions as in the other two panels: a target object and an arrow to open under.
  if (effect_.knockout_target_id.empty() || preview_.knockout_arrow == nullptr) return;
  disarm_hint_brush();
  QMenu* menu = create_effect_menu_frame(preview_.knockout_arrow);
  QVBoxLayout* layout = nullptr;
  QWidget* panel = effect_panel(menu, 14, 12, 14, 14, 10, layout);
  layout->addWidget(effect_title(localized_text("Knockout"), panel));
  layout->addWidget(subtle_label(localized_text("Color"), panel));
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(7);
  const QString color_name = localized_text("Knockout color");
  // Drops the entries of the previous menu, whose swatches no longer exist.
  preview_.knockout_swatches.clear();
  for (std::uint32_t rgb : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu}) {
    auto* swatch = new QToolButton(panel);
    // Shares the pattern buttons' name on purpose of matching: the menu's style rule removes the
    // default look, and the rule set in refresh_knockout_color_buttons selects by this same name.
    // Renaming it here alone would leave the swatches without their colour.
    swatch->setObjectName("previewPatternButton");
    swatch->setFixedSize(34, 28);
    swatch->setToolTip(rgb24_hex_text(rgb));
    swatch->setAccessibleName(color_name + " " + rgb24_hex_text(rgb));
    // The colour travels with the button, and both the click handler and
    // refresh_knockout_color_buttons read it from here.
    swatch->setProperty("knockoutColorRgb", rgb);
    row->addWidget(swatch);
    preview_.knockout_swatches.emplace_back(swatch);
    // The handler may use the plain pointer, because it runs only when this very swatch is clicked
    // and so still exists.
    connect(swatch, &QToolButton::clicked, this, [this, swatch] {
      // Limited to 24 bits so that it compares equal to a swatch colour. The state must be set
      // before the refresh, which reads it.
      effect_.knockout_color_rgb = swatch->property("knockoutColorRgb").toUInt() & 0xFFFFFFu;
      refresh_knockout_color_buttons();
      send_knockout_command("set_knockout_color_rgb:" + rgb24_hex_text(effect_.knockout_color_rgb).mid(1));
    });
  }
  auto* current = new QPushButton(rgb24_hex_text(effect_.knockout_color_rgb), panel);
  current->setObjectName("knockoutColorButton");
  current->setMinimumWidth(92);
  preview_.knockout_color_button = current;
  connect(current, &QPushButton::clicked, this, [this] { choose_knockout_color(); });
  row->addWidget(current);
  // Has to come after the swatches and the colour button are saved in preview_, as it finds them
  // there. It gives them their first colours and borders.
  refresh_knockout_color_buttons();
  auto* pick = new QToolButton(panel);
  pick->setObjectName("knockoutPickButton");
  pick->setIcon(tool_icon(7, QColor(0xb8, 0xc7, 0xd6)));
  pick->setIconSize(QSize(16, 16));
  pick->setFixedSize(32, 28);
  const QString pick_text = localized_text("Pick color from preview");
  pick->setToolTip(pick_text);
  pick->setAccessibleName(pick_text);
  // Passes 2, so the colour picked from the preview is meant for the knockout and not for the
  // background, which uses 1.
  connect(pick, &QToolButton::clicked, this, [this] { arm_preview_eyedropper(2); });
  row->addWidget(pick);
  row->addStretch(1);
  layout->addLayout(row);

  QFormLayout* form = effect_form();
  // Tolerance and softness are stored as percent from 0 to 100, so they need no conversion, unlike
  // the minimum edge opacity in the background panel.
  QDoubleSpinBox* tolerance = create_effect_double_spin(panel, 0, 100, effect_.knockout_tolerance_pct, 1, " %", 0);
  tolerance->setObjectName("knockoutToleranceSpin");
  connect(tolerance, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    effect_.knockout_tolerance_pct = static_cast<float>(v);
    send_knockout_command("set_knockout_tolerance_pct:" + command_decimal(v, 1));
  });
  add_form_row(form, localized_text("Tolerance:"), tolerance);
  QDoubleSpinBox* softness = create_effect_double_spin(panel, 0, 100, effect_.knockout_softness_pct, 1, " %", 0);
  softness->setObjectName("knockoutSoftnessSpin");
  connect(softness, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    effect_.knockout_softness_pct = static_cast<float>(v);
    send_knockout_command("set_knockout_softness_pct:" + command_decimal(v, 1));
  });
  add_form_row(form, localized_text("Softness:"), softness);
  layout->addLayout(form);
  popup_effect_menu(menu, panel, preview_.knockout_arrow);
}

void QtMainWindowPreview::choose_knockout_color() {
  const QColor chosen =
      QColorDialog::getColor(QColor::fromRgb(effect_.knockout_color_rgb), this,
                             localized_text("Knockout color"), QColorDialog::DontUseNativeDialog);
  // On cancel the colour, the buttons and the last command stay as they are.
  if (!chosen.isValid()) return;
  effect_.knockout_color_rgb = color_to_rgb24(chosen);
  // Repaints the panel through the same method the swatches use, so a colour from the dialog that
  // equals a swatch marks that swatch too.
  refresh_knockout_color_buttons();
  send_knockout_command("set_knockout_color_rgb:" + rgb24_hex_text(effect_.knockout_color_rgb).mid(1));
}

void QtMainWindowPreview::refresh_knockout_color_buttons() {
  // Changes the look of the widgets and sends no command, which is why it can also run while the
  // panel is being built.
  const QString hex = rgb24_hex_text(effect_.knockout_color_rgb);
  // The button is missing when no panel is open; the state is then still valid and is shown the
  // next time one is built.
  if (QPushButton* button = preview_.knockout_color_button) {
    button->setText(hex);
    button->setStyleSheet(QString("QPushButton {  background: %1;  color: %2;  border: 2px solid #5ca7ff;"
                                  "  border-radius: 4px;  padding: 3px 8px;  font-weight: 700;}")
                              .arg(hex, knockout_text_color(effect_.knockout_color_rgb)));
  }
  for (const QPointer<QToolButton>& swatch : preview_.knockout_swatches) {
    if (swatch == nullptr) continue;
    const std::uint32_t rgb = swatch->property("knockoutColorRgb").toUInt() & 0xFFFFFFu;
    // A colour outside the five swatches, such as 0x123456, marks none of them, and only the
    // button beside them shows it.
    const bool current = rgb == effect_.knockout_color_rgb;
    // Sets the style for both outcomes, so the swatch chosen before goes back from the 2 px blue
    // border to the 1 px grey one.
    swatch->setStyleSheet(QString("QToolButton#previewPatternButton {  background: %1;  border: %2px solid %3;"
                                  "  border-radius: 4px;}")
                              .arg(rgb24_hex_text(rgb), current ? "2" : "1", current ? "#5ca7ff" : "#3a4149"));
  }
}

}  // namespace ryn::qtui
