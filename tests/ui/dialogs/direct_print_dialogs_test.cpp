#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "dialog_test_support.h"
#include "directprint/profile/profile_loader.h"
#include "directprint/profile/setting_values.h"
#include "runtime/core/runtime_desktop.h"
#include "support/comma_locale.h"
#include "support/direct_print_fixture.h"
#include "support/wait_until.h"
#include "ui/dialogs/dialog_runners.h"
#include "ui/dialogs/direct_print_feed_job_dialog.h"
#include "ui/dialogs/direct_print_settings_dialog.h"

namespace {

using ryn::DirectPrintFeedJobQtDialog;
using ryn::DirectPrintLiveCalibrationCallbacks;
using ryn::DirectPrintLiveCalibrationDialogState;
using ryn::DirectPrintSettingsQtDialog;
using ryn::UiLanguage;
using ryn::direct_print::DirectPrintProfile;
using ryn::direct_print::DirectPrintSetting;
using ryn::direct_print::DirectPrintSettingKind;
using Options = std::map<std::string, std::string>;

// The synthetic profile, read once; tests edit their own copy's declarations.
DirectPrintProfile synthetic_profile() {
  static const DirectPrintProfile profile = [] {
    auto loaded = ryn::direct_print::load_direct_print_profile(qelvo_test::synthetic_profile_path());
    if (!loaded.profile) throw std::runtime_error(loaded.error);
    return *loaded.profile;
  }();
  return profile;
}

// Shows the setting in the dialog, in `group`, with an optional `ui_order`.
void show_setting(DirectPrintProfile& profile, const std::string& id, const std::string& group,
                  std::optional<double> order = std::nullopt) {
  DirectPrintSetting& setting = profile.settings.at(id);
  setting.group = group;
  setting.metadata.flags["ui_visible"] = true;
  if (order) setting.metadata.numbers["ui_order"] = *order;
}

std::string text_of(const QWidget* widget) {
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText().toStdString();
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return spin->text().toStdString();
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text().toStdString();
  return {};
}

QPushButton* ok_button(QDialogButtonBox* box) { return box->button(QDialogButtonBox::Ok); }

// The group box titles in grid order (row, then column) with their cells.
std::vector<std::tuple<std::string, int, int>> grid_boxes(const DirectPrintSettingsQtDialog& dialog) {
  std::vector<std::tuple<int, int, std::string>> cells;
  for (int i = 0; i < dialog.grid()->count(); ++i) {
    auto* box = qobject_cast<QGroupBox*>(dialog.grid()->itemAt(i)->widget());
    if (box == nullptr) continue;
    int row = 0, column = 0, rows = 0, columns = 0;
    dialog.grid()->getItemPosition(i, &row, &column, &rows, &columns);
    cells.emplace_back(row, column, box->title().toStdString());
  }
  std::sort(cells.begin(), cells.end());
  std::vector<std::tuple<std::string, int, int>> out;
  for (const auto& [row, column, title] : cells) out.emplace_back(title, row, column);
  return out;
}

TEST(DirectPrintSettingsDialog, StoredOptionTheProfileDoesNotKnowBlocksTheDialog) {
  const DirectPrintProfile profile = synthetic_profile();
  const DirectPrintSettingsQtDialog dialog(profile, {{"no_such_setting", "1"}}, true, UiLanguage::English);
  EXPECT_EQ(dialog.startup_error(), "Unknown Direct Print setting 'no_such_setting'.");
  EXPECT_EQ(dialog.error_label()->text().toStdString(), dialog.startup_error());
  EXPECT_FALSE(dialog.error_label()->isHidden());
  EXPECT_FALSE(ok_button(dialog.button_box())->isEnabled());
  EXPECT_EQ(dialog.group_count(), 0);
  EXPECT_EQ(dialog.grid()->count(), 0);
  EXPECT_EQ(dialog.live_refresh_timer(), nullptr);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Direct Print Settings");
}

TEST(DirectPrintSettingsDialog, GroupsFillTheGridThreePerRowWithTheLiveGroupLast) {
  DirectPrintProfile profile = synthetic_profile();
  // The first id carries the unknown key, so id order alone would place it first.
  show_setting(profile, "alarm_reset_mode", "maintenance_extra");
  show_setting(profile, "bidir_adjustment", "live");
  show_setting(profile, "cleaning_mode", "service");
  show_setting(profile, "dryer_delay_s", "eclosion");
  show_setting(profile, "feed_step_um", "colorbar");
  show_setting(profile, "heater_level", "feed");
  show_setting(profile, "ink_pressure_kpa", "common");
  // Two rows of one group: the one with ui_order comes first although its id sorts last.
  show_setting(profile, "job_start_x_margin_mm", "margin");
  show_setting(profile, "service_strip_width_mm", "margin", 2);

  const DirectPrintSettingsQtDialog dialog(profile, {}, true, UiLanguage::English);
  ASSERT_EQ(dialog.startup_error(), "");
  const std::vector<std::tuple<std::string, int, int>> want = {
      {"Margin Setting", 0, 0},   {"Common Setting", 0, 1},    {"Feed Job", 0, 2},
      {"ColorBar Setting", 1, 0}, {"Eclosion Setting", 1, 1},  {"Service Setting", 1, 2},
      {"Live Calibration", 2, 0}, {"maintenance_extra", 2, 1}, {"Live Calibration", 2, 2}};
  EXPECT_EQ(grid_boxes(dialog), want);
  EXPECT_EQ(dialog.group_count(), 9);
  // The calibration buttons live in the last cell.
  EXPECT_EQ(dialog.step_increase_button()->parentWidget(), dialog.grid()->itemAtPosition(2, 2)->widget());

  auto* margin = qobject_cast<QGroupBox*>(dialog.grid()->itemAtPosition(0, 0)->widget());
  auto* form = qobject_cast<QFormLayout*>(margin->layout());
  ASSERT_EQ(form->rowCount(), 2);
  EXPECT_EQ(form->itemAt(0, QFormLayout::FieldRole)->widget(), dialog.setting_widget("service_strip_width_mm"));
  EXPECT_EQ(form->itemAt(1, QFormLayout::FieldRole)->widget(), dialog.setting_widget("job_start_x_margin_mm"));
  EXPECT_EQ(dialog.setting_label("service_strip_width_mm")->text().toStdString(), "Width:");
  EXPECT_EQ(dialog.setting_widget("service_strip_width_mm")->accessibleName().toStdString(),
            "Direct Print: Width");
}

TEST(DirectPrintSettingsDialog, EditorsShowAndReadBackCanonicalTexts) {
  DirectPrintProfile profile = synthetic_profile();
  show_setting(profile, "first_pass_eclosion", "common");
  show_setting(profile, "head_voltage_offset", "common");
  show_setting(profile, "ink_pressure_kpa", "common");
  show_setting(profile, "job_start_x_margin_mm", "margin");
  show_setting(profile, "print_direction", "common");
  show_setting(profile, "step_adjustment", "common");
  profile.settings.at("print_direction").choices[0].metadata.flags["ui_visible"] = false;  // the default
  profile.settings.at("print_direction").choices[2].metadata.texts["label_ru"] = "Справа налево";
  profile.settings.at("step_adjustment").metadata.texts["label_ru"] = "";  // falls back to the label

  struct Case {
    UiLanguage language;
    const char* off;
    const char* on;
    const char* right_to_left;
  };
  for (const Case& c : {Case{UiLanguage::English, "Off", "On", "Right to left"},
                        Case{UiLanguage::Russian, "Выкл.", "Вкл.", "Справа налево"}}) {
    SCOPED_TRACE(c.off);
    const qelvo_test::CommaLocale comma;  // numbers never follow the process locale
    ASSERT_TRUE(comma.active()) << comma.missing();
    DirectPrintSettingsQtDialog dialog(profile, {{"ink_pressure_kpa", "25"}, {"job_start_x_margin_mm", "1.23456"}},
                                       true, c.language);
    ASSERT_EQ(dialog.startup_error(), "");
    auto* boolean = qobject_cast<QComboBox*>(dialog.setting_widget("first_pass_eclosion"));
    ASSERT_NE(boolean, nullptr);
    EXPECT_EQ(boolean->itemText(0).toStdString(), c.off);
    EXPECT_EQ(boolean->itemText(1).toStdString(), c.on);
    EXPECT_EQ(boolean->currentIndex(), 1);
    auto* choice = qobject_cast<QComboBox*>(dialog.setting_widget("print_direction"));
    ASSERT_NE(choice, nullptr);
    ASSERT_EQ(choice->count(), 2);  // the hidden choice is left out
    EXPECT_EQ(choice->currentIndex(), 0);
    EXPECT_EQ(choice->itemText(1).toStdString(), c.right_to_left);
    EXPECT_EQ(dialog.setting_label("step_adjustment")->text().toStdString(), "Step:");

    Options values = dialog.read_setting_values();
    EXPECT_EQ(values.at("first_pass_eclosion"), "true");
    EXPECT_EQ(values.at("head_voltage_offset"), "0.10000000000000001");
    EXPECT_EQ(values.at("ink_pressure_kpa"), "25");
    EXPECT_EQ(values.at("job_start_x_margin_mm"), ryn::direct_print::format_setting_number(1.2346));  // untouched
    EXPECT_EQ(values.at("print_direction"), "left_to_right");
    EXPECT_EQ(values.at("step_adjustment"), "100");
    EXPECT_EQ(values.at("eclosion_mode"), "soft");  // no row: its resolved text
    EXPECT_EQ(values.size(), profile.settings.size());

    boolean->setCurrentIndex(0);
    qobject_cast<QSpinBox*>(dialog.setting_widget("step_adjustment"))->setValue(-30);  // below the minimum
    values = dialog.read_setting_values();
    EXPECT_EQ(values.at("first_pass_eclosion"), "false");
    EXPECT_EQ(values.at("step_adjustment"), "0");
  }
}

TEST(DirectPrintSettingsDialog, RowsFollowTheirControllingCombo) {
  DirectPrintProfile profile = synthetic_profile();
  show_setting(profile, "eclosion_mode", "eclosion");
  show_setting(profile, "eclosion_range_percent", "eclosion");  // shown when eclosion_mode is "custom"
  show_setting(profile, "dryer_delay_s", "eclosion");
  profile.settings.at("dryer_delay_s").metadata.texts["visible_when_value"] = "custom";  // no controlling id
  show_setting(profile, "service_strip_width_mm", "service");
  profile.settings.at("service_strip_width_mm").metadata.texts["visible_when_setting"] = "service_strip_enabled";
  profile.settings.at("service_strip_width_mm").metadata.texts["visible_when_value"] = "true";  // no row of its own

  DirectPrintSettingsQtDialog dialog(profile, {{"service_strip_enabled", "true"}}, true, UiLanguage::English);
  const auto shown = [&](const char* id) {
    const bool widget = !dialog.setting_widget(id)->isHidden();
    EXPECT_EQ(widget, !dialog.setting_label(id)->isHidden()) << id;
    return widget;
  };
  EXPECT_FALSE(shown("eclosion_range_percent"));
  EXPECT_FALSE(shown("dryer_delay_s"));
  EXPECT_TRUE(shown("service_strip_width_mm"));
  auto* mode = qobject_cast<QComboBox*>(dialog.setting_widget("eclosion_mode"));
  mode->setCurrentIndex(mode->findData("custom"));
  EXPECT_TRUE(shown("eclosion_range_percent"));
  EXPECT_FALSE(shown("dryer_delay_s"));
  mode->setCurrentIndex(mode->findData("strong"));
  EXPECT_FALSE(shown("eclosion_range_percent"));
}

TEST(DirectPrintSettingsDialog, PrinterBackedRowsAreReadOnlyWithoutTheLiveConfiguration) {
  DirectPrintProfile profile = synthetic_profile();
  show_setting(profile, "dryer_delay_s", "common");  // apply_on_change
  show_setting(profile, "job_start_x_margin_mm", "margin");
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded);
    const DirectPrintSettingsQtDialog dialog(profile, {{"dryer_delay_s", "7"}}, loaded, UiLanguage::English);
    EXPECT_EQ(dialog.note_label()->text().startsWith("Printer-backed settings are read-only"), !loaded);
    EXPECT_EQ(dialog.note_label()->text().startsWith("Printer configuration is loaded."), loaded);
    EXPECT_EQ(dialog.setting_widget("dryer_delay_s")->isEnabled(), loaded);
    EXPECT_EQ(dialog.setting_label("dryer_delay_s")->isEnabled(), loaded);
    EXPECT_TRUE(dialog.setting_widget("job_start_x_margin_mm")->isEnabled());
    EXPECT_EQ(dialog.read_setting_values().at("dryer_delay_s"), "7");
  }
}

TEST(DirectPrintSettingsDialog, OkShowsTheFirstFailureAndStaysOpen) {
  DirectPrintProfile profile = synthetic_profile();
  show_setting(profile, "step_adjustment", "common");  // step 10
  {
    DirectPrintSettingsQtDialog dialog(profile, {}, true, UiLanguage::English);
    qobject_cast<QSpinBox*>(dialog.setting_widget("step_adjustment"))->setValue(105);
    dialog.accept_direct_print_settings();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.error_label()->isHidden());
    const Options values = dialog.read_setting_values();
    EXPECT_EQ(dialog.error_label()->text().toStdString(),
              ryn::direct_print::resolve_setting_value(profile, values).error);
    EXPECT_NE(dialog.error_label()->text().toStdString(), "");
    qobject_cast<QSpinBox*>(dialog.setting_widget("step_adjustment"))->setValue(110);
    dialog.accept_direct_print_settings();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  profile.settings.erase("first_pass_eclosion");
  DirectPrintSettingsQtDialog dialog(profile, {}, true, UiLanguage::English);
  dialog.accept_direct_print_settings();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(dialog.error_label()->text().toStdString(),
            "The selected Direct Print profile has incomplete eclosion settings.");
}

TEST(DirectPrintSettingsDialog, IntegerBeyondTheSpinBoxRangeIsKeptAsItIs) {
  DirectPrintProfile profile = synthetic_profile();
  DirectPrintSetting& wide = profile.settings.at("alarm_reset_mode");
  wide.minimum.reset();
  wide.maximum.reset();
  wide.step.reset();
  show_setting(profile, "alarm_reset_mode", "service");
  for (const char* value : {"5000000000", "-5000000000"}) {
    SCOPED_TRACE(value);
    DirectPrintSettingsQtDialog dialog(profile, {{"alarm_reset_mode", value}}, true, UiLanguage::English);
    ASSERT_EQ(dialog.startup_error(), "");
    EXPECT_EQ(text_of(dialog.setting_widget("alarm_reset_mode")), value);
    EXPECT_EQ(dialog.read_setting_values().at("alarm_reset_mode"), value);
    dialog.accept_direct_print_settings();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
}

TEST(DirectPrintSettingsDialog, ShowFunctionReturnsTheRawTextsOnlyOnOk) {
  DirectPrintProfile profile = synthetic_profile();
  show_setting(profile, "first_pass_eclosion", "common");
  show_setting(profile, "eclosion_mode", "eclosion");
  show_setting(profile, "eclosion_range_percent", "eclosion");
  show_setting(profile, "dryer_delay_s", "common");
  show_setting(profile, "job_start_x_margin_mm", "margin");
  show_setting(profile, "service_strip_width_mm", "service");
  // Through the runner the program puts into its desktop table.
  ryn::gui::runtime::ProductGuiRuntimeDesktop desktop;
  ryn::add_settings_dialog_runners(desktop);
  ASSERT_TRUE(desktop.show_direct_print_settings_dialog);

  Options result = {{"kept", "yes"}};
  qelvo_test::answer_dialog([](QDialog* d) {
    auto* dialog = dynamic_cast<DirectPrintSettingsQtDialog*>(d);
    ASSERT_NE(dialog, nullptr);
    qobject_cast<QComboBox*>(dialog->setting_widget("first_pass_eclosion"))->setCurrentIndex(0);
    qelvo_test::save_grab_for_review(dialog->grab().toImage(), "direct_print_settings_dialog");
    ok_button(dialog->button_box())->click();
  });
  ASSERT_TRUE(desktop.show_direct_print_settings_dialog(profile, {{"head_voltage_offset", "0.1"}}, true,
                                                        UiLanguage::English, result, nullptr));
  EXPECT_EQ(result.at("first_pass_eclosion"), "false");
  EXPECT_EQ(result.at("head_voltage_offset"), "0.10000000000000001");
  EXPECT_EQ(result.count("kept"), 0u);

  result = {{"kept", "yes"}};
  qelvo_test::answer_dialog([](QDialog* d) { d->reject(); });
  EXPECT_FALSE(ryn::show_direct_print_settings_dialog(profile, {}, true, UiLanguage::English, result, nullptr));
  EXPECT_EQ(result, (Options{{"kept", "yes"}}));
}

// The runtime's side of the live group, driven by the test.
struct LiveRuntime {
  DirectPrintLiveCalibrationDialogState state;
  std::map<std::string, int> presses;

  DirectPrintLiveCalibrationCallbacks callbacks(bool step_decrease = true) {
    DirectPrintLiveCalibrationCallbacks c;
    c.query_state = [this] { return state; };
    if (step_decrease) c.step_decrease = [this] { ++presses["step-"]; };
    c.step_increase = [this] { ++presses["step+"]; };
    c.bidir_decrease = [this] { ++presses["bidir-"]; };
    c.bidir_increase = [this] { ++presses["bidir+"]; };
    return c;
  }
};

std::vector<bool> enabled(const DirectPrintSettingsQtDialog& d) {
  return {d.step_decrease_button()->isEnabled(), d.step_increase_button()->isEnabled(),
          d.bidir_decrease_button()->isEnabled(), d.bidir_increase_button()->isEnabled()};
}

TEST(LiveCalibrationGroup, WithoutCallbacksShowsZeroesAndDisabledButtons) {
  const DirectPrintSettingsQtDialog dialog(synthetic_profile(), {}, true, UiLanguage::English);
  EXPECT_EQ(dialog.step_value_label()->text().toStdString(), "0");
  EXPECT_EQ(dialog.bidir_value_label()->text().toStdString(), "0.00");
  EXPECT_EQ(enabled(dialog), std::vector<bool>(4, false));
  EXPECT_EQ(dialog.step_decrease_button()->text().toStdString(), "\u2212");
  EXPECT_EQ(dialog.bidir_decrease_button()->text().toStdString(), "\u2212");
  EXPECT_EQ(dialog.step_increase_button()->text().toStdString(), "+");
  for (QPushButton* button : {dialog.step_decrease_button(), dialog.step_increase_button(),
                              dialog.bidir_decrease_button(), dialog.bidir_increase_button()}) {
    EXPECT_EQ(button->accessibleName().toStdString(), "Apply live print calibration");
  }
  EXPECT_EQ(dialog.live_refresh_timer()->interval(), 100);
  EXPECT_TRUE(dialog.live_refresh_timer()->isActive());
  // Only the live group: the synthetic profile shows no setting.
  EXPECT_EQ(dialog.group_count(), 1);
}

TEST(LiveCalibrationGroup, ButtonsFollowTheRuntimeStateAndPressOnce) {
  LiveRuntime runtime;
  const DirectPrintLiveCalibrationCallbacks callbacks = runtime.callbacks();
  DirectPrintSettingsQtDialog dialog(synthetic_profile(), {}, true, UiLanguage::English, &callbacks);
  EXPECT_EQ(enabled(dialog), std::vector<bool>(4, false));

  runtime.state = {true, -3, 1.5};
  EXPECT_EQ(enabled(dialog), std::vector<bool>(4, false));  // not before the next refresh
  // The timer brings the refresh.
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    QCoreApplication::processEvents();
    return dialog.step_increase_button()->isEnabled();
  }));
  EXPECT_EQ(enabled(dialog), std::vector<bool>(4, true));
  EXPECT_EQ(dialog.step_value_label()->text().toStdString(), "-3");
  EXPECT_EQ(dialog.bidir_value_label()->text().toStdString(), "1.50");
  runtime.state.bidir = -2;
  dialog.refresh_live_calibration();
  EXPECT_EQ(dialog.bidir_value_label()->text().toStdString(), "-2.00");

  dialog.step_increase_button()->click();
  dialog.step_increase_button()->click();
  dialog.bidir_decrease_button()->click();
  EXPECT_EQ(runtime.presses, (std::map<std::string, int>{{"step+", 2}, {"bidir-", 1}}));
  EXPECT_EQ(dialog.step_value_label()->text().toStdString(), "-3");  // until the runtime reports

  runtime.state.available = false;
  dialog.refresh_live_calibration();
  EXPECT_EQ(enabled(dialog), std::vector<bool>(4, false));
}

TEST(LiveCalibrationGroup, OneMissingActionKeepsItsPairDisabled) {
  LiveRuntime runtime;
  runtime.state.available = true;
  const DirectPrintLiveCalibrationCallbacks callbacks = runtime.callbacks(/*step_decrease=*/false);
  const DirectPrintSettingsQtDialog dialog(synthetic_profile(), {}, true, UiLanguage::English, &callbacks);
  EXPECT_EQ(enabled(dialog), (std::vector<bool>{false, false, true, true}));
}

TEST(LiveCalibrationGroup, PressesStayMadeAfterCancel) {
  LiveRuntime runtime;
  runtime.state.available = true;
  const DirectPrintLiveCalibrationCallbacks callbacks = runtime.callbacks();
  Options result = {{"kept", "yes"}};
  qelvo_test::answer_dialog([](QDialog* d) {
    auto* dialog = dynamic_cast<DirectPrintSettingsQtDialog*>(d);
    ASSERT_NE(dialog, nullptr);
    dialog->step_increase_button()->click();
    d->reject();
  });
  EXPECT_FALSE(
      ryn::show_direct_print_settings_dialog(synthetic_profile(), {}, true, UiLanguage::English, result, &callbacks));
  EXPECT_EQ(runtime.presses, (std::map<std::string, int>{{"step+", 1}}));
  EXPECT_EQ(result, (Options{{"kept", "yes"}}));
}

// The synthetic profile's two Feed Job declarations made usable (they declare no step).
DirectPrintProfile feed_profile() {
  DirectPrintProfile profile = synthetic_profile();
  profile.settings.at("feed_job_distance_m").step = 0.01;
  profile.settings.at("feed_job_speed_m_per_hour").step = 1;
  return profile;
}

constexpr const char* kInvalidContract = "The selected Direct Print profile has an invalid Feed Job value contract.";

TEST(FeedJobDialog, RefusesDeclarationsThatCannotBoundTheValues) {
  struct Case {
    const char* name;
    std::function<void(DirectPrintProfile&)> edit;
    double distance;
    std::string error;
    bool distance_row;
    bool speed_row;
  };
  const auto distance = [](DirectPrintProfile& p) -> DirectPrintSetting& { return p.settings.at("feed_job_distance_m"); };
  const auto speed = [](DirectPrintProfile& p) -> DirectPrintSetting& {
    return p.settings.at("feed_job_speed_m_per_hour");
  };
  const std::vector<Case> cases = {
      {"usable", [](DirectPrintProfile&) {}, 2, "", true, true},
      {"queued distance beyond the range", [](DirectPrintProfile&) {}, 150, kInvalidContract, false, true},
      {"minimum 0", [&](DirectPrintProfile& p) { distance(p).minimum = 0.0; }, 2, kInvalidContract, false, true},
      {"no step", [&](DirectPrintProfile& p) { distance(p).step.reset(); }, 2, kInvalidContract, false, true},
      {"step 0", [&](DirectPrintProfile& p) { distance(p).step = 0.0; }, 2, kInvalidContract, false, true},
      {"unusable speed", [&](DirectPrintProfile& p) { speed(p).kind = DirectPrintSettingKind::integer; }, 2,
       kInvalidContract, true, false},
      {"no speed declaration", [](DirectPrintProfile& p) { p.settings.erase("feed_job_speed_m_per_hour"); }, 2,
       "The selected Direct Print profile does not define both Feed Job parameters.", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectPrintProfile profile = feed_profile();
    c.edit(profile);
    const DirectPrintFeedJobQtDialog dialog(profile, c.distance, 60, UiLanguage::English);
    EXPECT_EQ(dialog.error_text(), c.error);
    EXPECT_EQ(dialog.error_label()->text().toStdString(), c.error);
    EXPECT_EQ(dialog.error_label()->isHidden(), c.error.empty());
    EXPECT_EQ(dialog.distance_spin_box() != nullptr, c.distance_row);
    EXPECT_EQ(dialog.speed_spin_box() != nullptr, c.speed_row);
    EXPECT_EQ(ok_button(dialog.button_box())->isEnabled(), c.error.empty());
  }
}

TEST(FeedJobDialog, ReturnsBothValuesRoundedWithUnitsAndLabels) {
  DirectPrintProfile profile = feed_profile();
  profile.settings.at("feed_job_speed_m_per_hour").unit.clear();
  profile.settings.at("feed_job_distance_m").metadata.texts["label_ru"] = "Длина подачи";
  ryn::gui::runtime::ProductGuiRuntimeDesktop desktop;
  ryn::add_settings_dialog_runners(desktop);
  ASSERT_TRUE(desktop.show_direct_print_feed_job_dialog);

  double result[2] = {-1, -1};
  qelvo_test::answer_dialog([](QDialog* d) {
    auto* dialog = dynamic_cast<DirectPrintFeedJobQtDialog*>(d);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Edit Feed Job...");
    EXPECT_EQ(dialog->distance_spin_box()->suffix().toStdString(), " m");
    EXPECT_EQ(dialog->speed_spin_box()->suffix().toStdString(), "");
    EXPECT_EQ(dialog->distance_spin_box()->accessibleName().toStdString(), "Feed Job: Длина подачи");
    EXPECT_NE(qelvo_test::widget_labelled<QDoubleSpinBox>(dialog, "Длина подачи:"), nullptr);
    qelvo_test::save_grab_for_review(dialog->grab().toImage(), "feed_job_dialog");
    ok_button(dialog->button_box())->click();
  });
  ASSERT_TRUE(desktop.show_direct_print_feed_job_dialog(profile, 1.23456, 59.99999, UiLanguage::Russian, result));
  EXPECT_DOUBLE_EQ(result[0], 1.2346);
  EXPECT_DOUBLE_EQ(result[1], 60.0);

  result[0] = result[1] = -1;
  qelvo_test::answer_dialog([](QDialog* d) { d->reject(); });
  EXPECT_FALSE(ryn::show_direct_print_feed_job_dialog(profile, 2, 60, UiLanguage::English, result));
  EXPECT_EQ(result[0], -1);
  EXPECT_EQ(result[1], -1);
}

}  // namespace
