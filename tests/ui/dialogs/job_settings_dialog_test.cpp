/*
 * Drives the job settings dialog through its widgets and compares what it shows, enables, warns
 * about and stores. Widgets are found by accessible name or visible text, so those strings are
 * part of what is checked. Tests either build JobSettingsQtDialog directly and call
 * accept_if_valid, or go through show_job_settings_dialog, which runs modally; there the callback
 * given to answer_dialog has to be set up before the call. Message boxes are gathered by
 * boxes_during while an action runs. Input comes from request, and ICC cases use small profiles
 * that write_multichannel_profile puts in a temporary directory.
 */
#include "ui/dialogs/job_settings_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dialog_test_support.h"
#include "settings/effective_job_settings.h"
#include "support/temp_dir.h"
#include "ui/dialogs/printer_settings_dialog.h"

namespace {

using ryn::DisplayUnits;
using ryn::JobSettings;
using ryn::JobSettingsQtDialog;
using ryn::OutputChannel;
using ryn::UiLanguage;
using ryn::gui::runtime::JobSettingsDialogRequest;
using ryn::gui::runtime::JobSettingsDialogResult;

// The one test block that reads this profile first checks that the file can be opened, so the
// suite also runs on machines without it.
const std::string kDefaultCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// An output profile of `channels` colorants with constant tables and, when `names` is not
// empty, a colorant table holding them.
std::string write_multichannel_profile(const std::string& path, int channels,
                                       const std::vector<std::string>& names) {
  // Indexed by channels - 5, so the function takes 5 to 10 channels: 6 picks cmsSigMCH6Data at
  // index 1, and 10 picks cmsSigMCHAData at index 5.
  static const cmsColorSpaceSignature kSpaces[] = {cmsSigMCH5Data, cmsSigMCH6Data, cmsSigMCH7Data,
                                                   cmsSigMCH8Data, cmsSigMCH9Data, cmsSigMCHAData};
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, kSpaces[channels - 5]);
  cmsSetPCS(p, cmsSigLabData);
  const auto n = static_cast<cmsUInt32Number>(channels);
  // Two grid points on each of three Lab inputs make 2 * 2 * 2 = 8 nodes, and each node holds one
  // value per colorant. A six-channel profile therefore needs 48 entries; a shorter table would be
  // read past its end.
  std::vector<cmsUInt16Number> table(8 * static_cast<std::size_t>(channels), 1000);
  cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, n);
  // The pipeline takes ownership of the stage, so freeing the pipeline also frees the stage.
  cmsPipelineInsertStage(b2a, cmsAT_BEGIN, cmsStageAllocCLut16bit(nullptr, 2, 3, n, table.data()));
  cmsWriteTag(p, cmsSigBToA0Tag, b2a);
  // cmsWriteTag stores its own duplicate, so the pipeline can be released before the profile is
  // saved.
  cmsPipelineFree(b2a);
  cmsPipeline* a2b = cmsPipelineAlloc(nullptr, n, 3);
  // The reverse direction has n inputs, so its node count is 2 to the power n: 1024 nodes for ten
  // channels. With a null table lcms allocates the nodes itself, and no test here depends on the
  // colours they give.
  cmsPipelineInsertStage(a2b, cmsAT_BEGIN, cmsStageAllocCLut16bit(nullptr, 2, n, 3, nullptr));
  cmsWriteTag(p, cmsSigAToB0Tag, a2b);
  cmsPipelineFree(a2b);
  // Without names the tag is left out, which is how the tests get profiles whose channels are
  // unnamed.
  if (!names.empty()) {
    cmsNAMEDCOLORLIST* list = cmsAllocNamedColorList(nullptr, static_cast<cmsUInt32Number>(names.size()), 0, "", "");
    for (const std::string& name : names) {
      cmsUInt16Number pcs[3] = {0, 0, 0};
      cmsAppendNamedColor(list, name.c_str(), pcs, nullptr);
    }
    cmsWriteTag(p, cmsSigColorantTableOutTag, list);
    cmsFreeNamedColorList(list);
  }
  // The tags live in memory until this call writes them out, so it has to follow the last
  // cmsWriteTag and come before the close.
  cmsSaveProfileToFile(p, path.c_str());
  cmsCloseProfile(p);
  return path;
}

// The kind selects the role of the dialog: 0 edits the default settings, 1 a file override and 2 a
// nest override. The title feeds the "Editing ..." header and stays empty for kind 0. The base
// settings pass through normalize_job_settings_for_device, so a test that wants the dialog itself
// to meet an out-of-range value must set it on the returned request.
JobSettingsDialogRequest request(int kind, const JobSettings& base = JobSettings{},
                                 DisplayUnits units = DisplayUnits::in) {
  JobSettingsDialogRequest r;
  r.target_kind = kind;
  r.target_title = kind == 2 ? "Nest 3" : (kind == 1 ? "logo.png" : "");
  r.settings = ryn::normalize_job_settings_for_device(base);
  r.display_units = units;
  return r;
}

// Returns the first descendant of type W whose accessible name equals the given one in full,
// including a trailing colon where there is one ("Sheet width:" but "Left margin"). No match gives
// null.
template <class W>
W* named(QWidget* root, const QString& name) {
  for (W* widget : root->findChildren<W*>()) {
    if (widget->accessibleName() == name) return widget;
  }
  return nullptr;
}

// Gives null when no such button is found and also when the button is not a check box, which lets
// a test assert that the custom switch is absent.
QCheckBox* box(QWidget* root, const char* text) {
  return qobject_cast<QCheckBox*>(qelvo_test::button_with_text(root, text));
}

// Matches on the prefix because these labels carry a value after it, as in "Board: BYHX"; the
// caller then compares the full text.
QLabel* label_starting(QWidget* root, const QString& prefix) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->text().startsWith(prefix)) return label;
  }
  return nullptr;
}

// Runs the action and returns title and text of the message boxes that came up meanwhile, in
// order. A modal box blocks the action but spins its own event loop, so the timer still fires,
// records the box and accepts it, which lets the action go on. Other modal dialogs fail the cast
// and are left for answer_dialog.
std::vector<std::pair<QString, QString>> boxes_during(const std::function<void()>& action) {
  std::vector<std::pair<QString, QString>> boxes;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes.emplace_back(b->windowTitle(), b->text());
      b->accept();
    }
  });
  // The timer must be running before the action starts, since nothing after a blocking call would
  // get a chance to close the box.
  watch.start();
  action();
  return boxes;
}

TEST(JobSettingsDialog, RolesAndTheCustomSwitch) {
  JobSettingsDialogResult result;
  // Starts as true so that EXPECT_FALSE also fails if the callback did not run.
  bool has_switch = true;
  qelvo_test::answer_dialog([&](QDialog* d) {
    has_switch = box(d, "Use custom settings") != nullptr || label_starting(d, "Editing") != nullptr;
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  ASSERT_TRUE(ryn::show_job_settings_dialog(request(0), result));
  // The defaults dialog offers neither the switch nor the header, yet its result reports
  // has_override as true.
  EXPECT_FALSE(has_switch);
  EXPECT_TRUE(result.has_override);

  // A file row without an override: unchecked, everything below disabled and showing the defaults.
  JobSettingsQtDialog file(request(1));
  EXPECT_FALSE(box(&file, "Use custom settings")->isChecked());
  EXPECT_FALSE(label_starting(&file, "Board: ")->isEnabled());
  EXPECT_FALSE(qelvo_test::button_with_text(&file, "Printer Settings...")->isEnabled());
  EXPECT_FALSE(named<QDoubleSpinBox>(&file, "Sheet width:")->isEnabled());
  // 23 inches is the default width, shown even though the box is disabled.
  EXPECT_DOUBLE_EQ(named<QDoubleSpinBox>(&file, "Sheet width:")->value(), 23.0);
  EXPECT_EQ(label_starting(&file, "Editing")->text(), "Editing file override: logo.png");
  // Turning it on re-applies the ICC rule (ICC off: its paths stay disabled).
  box(&file, "Use custom settings")->setChecked(true);
  EXPECT_TRUE(named<QDoubleSpinBox>(&file, "Sheet width:")->isEnabled());
  EXPECT_FALSE(named<QLineEdit>(&file, "Output profile:")->isEnabled());
  EXPECT_TRUE(box(&file, "Enable ICC conversion")->isEnabled());

  // OK with the switch left off: the dialog is accepted, but the result holds no override.
  qelvo_test::answer_dialog([](QDialog* d) { static_cast<JobSettingsQtDialog*>(d)->accept_if_valid(); });
  ASSERT_TRUE(ryn::show_job_settings_dialog(request(1), result));
  EXPECT_FALSE(result.has_override);

  // A nest with an override opens checked with it applied; unchecking removes it.
  JobSettingsDialogRequest nest = request(2);
  ryn::JobSettingsOverride o;
  // Differs from the default of 23, so the value shown tells whether the override was applied.
  o.sheet_width_in = 30.0f;
  nest.current_override = o;
  double shown = 0;
  QString header;
  qelvo_test::answer_dialog([&](QDialog* d) {
    shown = named<QDoubleSpinBox>(d, "Sheet width:")->value();
    header = label_starting(d, "Editing")->text();
    box(d, "Use custom settings")->setChecked(false);
    static_cast<JobSettingsQtDialog*>(d)->accept_if_valid();
  });
  ASSERT_TRUE(ryn::show_job_settings_dialog(nest, result));
  EXPECT_DOUBLE_EQ(shown, 30.0);
  EXPECT_EQ(header, "Editing nest override: Nest 3");
  EXPECT_FALSE(result.has_override);
  EXPECT_FALSE(result.override_enabled);

  // Checked with a real change keeps an override; checked with nothing changed drops it.
  qelvo_test::answer_dialog([](QDialog* d) { static_cast<JobSettingsQtDialog*>(d)->accept_if_valid(); });
  ASSERT_TRUE(ryn::show_job_settings_dialog(nest, result));
  EXPECT_TRUE(result.has_override);
  EXPECT_EQ(result.override_value.sheet_width_in, std::optional<float>(30.0f));
  // An override with no field set still opens the dialog checked, but on OK there is no difference
  // from the defaults to keep.
  nest.current_override = ryn::JobSettingsOverride{};
  qelvo_test::answer_dialog([](QDialog* d) { static_cast<JobSettingsQtDialog*>(d)->accept_if_valid(); });
  ASSERT_TRUE(ryn::show_job_settings_dialog(nest, result));
  EXPECT_FALSE(result.has_override);
}

TEST(JobSettingsDialog, SheetChecksAndTheSummary) {
  // The margin limit is strict: 11.5 + 11.5 = 23 equals the sheet width and is refused, while 11.4
  // + 11.4 = 22.8 is accepted. A zero width or length gives the size warning.
  const struct {
    double width;
    double length;
    double left;
    double right;
    const char* warning;  // null: accepted
  } cases[] = {
      {0, 120, 0, 0, "Sheet size must be positive."},
      {23, 0, 0, 0, "Sheet size must be positive."},
      {23, 120, 11.5, 11.5, "Left + right margins must be less than sheet width."},
      {23, 120, 11.4, 11.4, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    JobSettingsQtDialog dialog(request(0));
    // The dialog has to be visible beforehand, because a refused OK is recognised by it still
    // being visible afterwards.
    dialog.show();
    named<QDoubleSpinBox>(&dialog, "Sheet width:")->setValue(c.width);
    named<QDoubleSpinBox>(&dialog, "Max length:")->setValue(c.length);
    named<QDoubleSpinBox>(&dialog, "Left margin")->setValue(c.left);
    named<QDoubleSpinBox>(&dialog, "Right margin")->setValue(c.right);
    named<QDoubleSpinBox>(&dialog, "Top margin")->setValue(500);  // above the length: fine
    const auto boxes = boxes_during([&] { dialog.accept_if_valid(); });
    if (c.warning == nullptr) {
      EXPECT_TRUE(boxes.empty());
      // No exec is involved here; accept_if_valid sets the result code itself when the checks
      // pass.
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_FLOAT_EQ(dialog.edited_settings().sheet_margin_top_in, 500.0f);
    } else {
      // Exactly one warning per refused OK, so a failed check does not run on into a second box.
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].first, "Default Job Settings");
      EXPECT_EQ(boxes[0].second, c.warning);
      EXPECT_TRUE(dialog.isVisible());
    }
  }

  JobSettingsQtDialog dialog(request(0));
  EXPECT_EQ(label_starting(&dialog, "Channels: ")->text(), "Channels: K / C / M / Y / W / Off");
  // The Printer Settings dialog switches to BYHX: the summary follows, the groups keep their values.
  named<QDoubleSpinBox>(&dialog, "Sheet width:")->setValue(17);
  // Set up before the click further down, because that click does not return until the printer
  // dialog has been closed.
  qelvo_test::answer_dialog([](QDialog* d) {
    for (QComboBox* combo : d->findChildren<QComboBox*>()) {
      if (combo->accessibleName() == "Board:") combo->setCurrentIndex(combo->findText("BYHX"));
    }
    qelvo_test::button_with_text(d, "OK")->click();
  });
  qelvo_test::button_with_text(&dialog, "Printer Settings...")->click();
  EXPECT_EQ(label_starting(&dialog, "Board: ")->text(), "Board: BYHX");
  // The 17 was typed but not yet accepted, so a refill of the groups from the stored settings
  // would bring back 23.
  EXPECT_DOUBLE_EQ(named<QDoubleSpinBox>(&dialog, "Sheet width:")->value(), 17.0);
  EXPECT_EQ(dialog.edited_settings().device.board, ryn::DeviceBoard::BYHX);

  JobSettings empty_map;
  JobSettingsDialogRequest r = request(0, empty_map);
  JobSettingsQtDialog plain(r);
  EXPECT_TRUE(label_starting(&plain, "Channels: ") != nullptr);
}

TEST(JobSettingsDialog, LayoutGroupInDisplayUnits) {
  // In millimetres 23 in is 584.2 and 0.1 in is 2.54, which the box shows as 2.5. Reading back
  // gives 2.5 / 25.4, about 0.0984 in, so the stored margin follows the displayed number and not
  // the original 0.1. The negative margin ends up as 0.
  JobSettings s;
  s.sheet_margin_left_in = 0.1f;
  s.sheet_margin_right_in = -1.0f;
  s.sheet_placement_mode = static_cast<ryn::SheetPlacementMode>(5);
  JobSettingsQtDialog mm(request(0, s, DisplayUnits::mm));
  QDoubleSpinBox* width = named<QDoubleSpinBox>(&mm, "Sheet width:");
  EXPECT_DOUBLE_EQ(width->value(), 584.2);
  EXPECT_DOUBLE_EQ(width->singleStep(), 0.1);
  EXPECT_DOUBLE_EQ(named<QDoubleSpinBox>(&mm, "Left margin")->value(), 2.5);
  EXPECT_DOUBLE_EQ(named<QDoubleSpinBox>(&mm, "Right margin")->value(), 0.0);
  mm.accept_if_valid();
  EXPECT_FLOAT_EQ(mm.edited_settings().sheet_width_in, 23.0f);
  // Compared with a tolerance because the value went through a conversion from millimetres to a
  // float in inches.
  EXPECT_NEAR(mm.edited_settings().sheet_margin_left_in, 2.5 / 25.4, 1e-6);
  EXPECT_EQ(mm.edited_settings().sheet_margin_right_in, 0.0f);

  JobSettingsQtDialog m(request(0, s, DisplayUnits::m));
  // 23 in is 0.5842 m, so metres need at least four decimals; fewer would change the width on a
  // plain OK.
  EXPECT_DOUBLE_EQ(named<QDoubleSpinBox>(&m, "Sheet width:")->value(), 0.5842);

  JobSettings huge;
  // Above the largest length the field holds: 150000 is shown as 100000, and OK stores the shown
  // value.
  huge.max_length_in = 150000;
  JobSettingsQtDialog in(request(0, huge));
  EXPECT_DOUBLE_EQ(named<QDoubleSpinBox>(&in, "Max length:")->value(), 100000.0);
  in.accept_if_valid();
  EXPECT_FLOAT_EQ(in.edited_settings().max_length_in, 100000.0f);

  JobSettingsDialogRequest odd = request(0);
  // Set after request has normalised the settings, so the combo box itself receives a mode it has
  // no item for. It falls back to "Left", and OK then stores AlignLeft instead of the unknown
  // value.
  odd.settings.sheet_placement_mode = static_cast<ryn::SheetPlacementMode>(5);
  JobSettingsQtDialog align(odd);
  EXPECT_EQ(named<QComboBox>(&align, "Align:")->currentText(), "Left");
  align.accept_if_valid();
  EXPECT_EQ(align.edited_settings().sheet_placement_mode, ryn::SheetPlacementMode::AlignLeft);
}

TEST(JobSettingsDialog, WhiteGroupRulesAndReadBack) {
  // Values that lie between what the widgets can show: 0.7 px appears as level 1 and is read back
  // as 0.5, and 85.4 appears as "85 %" and is read back as 85.
  JobSettings s;
  s.white_choke_enabled = true;
  s.white_choke_amount_px_at_300dpi = 0.7f;
  s.white_choke_adaptive_lightness_threshold = 85.4f;
  s.white_choke_algorithm = ryn::WhiteChokeAlgorithm::baseline;
  JobSettingsQtDialog dialog(request(0, s));
  auto* level = named<QSpinBox>(&dialog, "Choke level (0-5):");
  auto* mode = named<QComboBox>(&dialog, "Choke mode:");
  auto* min_width = named<QSpinBox>(&dialog, "Min width (dots):");
  auto* lightness = named<QDoubleSpinBox>(&dialog, "Lightness threshold:");
  auto* exclude = box(&dialog, "Exclude light colors");
  EXPECT_EQ(level->value(), 1);
  EXPECT_EQ(mode->currentText(), "Production");
  EXPECT_EQ(lightness->text(), "85 %");

  // Columns give the expected enabled state per mode. One dialog goes through all rows, so each
  // row also checks that the state left by the previous mode is undone.
  const struct {
    const char* mode;
    bool exclude;
    bool min_width;
  } rules[] = {{"Hybrid", true, false}, {"Adaptive", true, true}, {"Production", false, false}};
  // Ticked first so that the lightness field is tested with its option on; its enabled state then
  // matches that of the check box in each mode.
  exclude->setChecked(true);
  for (const auto& r : rules) {
    mode->setCurrentIndex(mode->findText(r.mode));
    EXPECT_EQ(exclude->isEnabled(), r.exclude) << r.mode;
    EXPECT_EQ(min_width->isEnabled(), r.min_width) << r.mode;
    EXPECT_EQ(lightness->isEnabled(), r.exclude) << r.mode;
  }

  auto* generation = named<QComboBox>(&dialog, "White generation:");
  // "Spot only" disables the choke switch, and the level with it even though the switch is still
  // ticked.
  generation->setCurrentIndex(generation->findText("Spot only"));
  EXPECT_FALSE(box(&dialog, "White choke")->isEnabled());
  EXPECT_FALSE(box(&dialog, "Limit white by ink")->isEnabled());
  EXPECT_FALSE(level->isEnabled());
  EXPECT_FALSE(named<QDoubleSpinBox>(&dialog, "Max white:")->isEnabled());

  // The field is disabled at this point, but setValue works on disabled widgets. The 25 comes back
  // as 16, the largest value stored here.
  min_width->setValue(25);
  auto* resampling = named<QComboBox>(&dialog, "Color resampling:");
  auto* linear = box(&dialog, "Linear-light RGB");
  // Ticked before "Hard" is chosen, to show that the tick survives while the box is disabled.
  linear->setChecked(true);
  resampling->setCurrentIndex(resampling->findText("Hard"));
  EXPECT_FALSE(linear->isEnabled());
  EXPECT_TRUE(linear->isChecked());
  dialog.accept_if_valid();
  const JobSettings& read = dialog.edited_settings();
  EXPECT_EQ(read.white_generation_mode, ryn::WhiteGenerationMode::SpotOnly);
  EXPECT_TRUE(read.white_choke_enabled);  // disabled widgets are still read back
  EXPECT_FLOAT_EQ(read.white_choke_amount_px_at_300dpi, 0.5f);
  EXPECT_EQ(read.white_choke_adaptive_min_width_dots, 16);
  EXPECT_FLOAT_EQ(read.white_choke_adaptive_lightness_threshold, 85.0f);
  // The exception to reading back disabled widgets: with "Hard" resampling the stored flag is
  // false although the box is still ticked.
  EXPECT_FALSE(read.color_resampling_linear_light);

  // With the choke off the level shows 0 and the amount 0 is stored.
  JobSettings off;
  // The amount of 2.0 is kept in the input to show that the switch decides: level 0 is shown and
  // the old amount is not restored on OK.
  off.white_choke_enabled = false;
  off.white_choke_amount_px_at_300dpi = 2.0f;
  JobSettingsQtDialog choke_off(request(0, off));
  EXPECT_EQ(named<QSpinBox>(&choke_off, "Choke level (0-5):")->value(), 0);
  choke_off.accept_if_valid();
  EXPECT_EQ(choke_off.edited_settings().white_choke_amount_px_at_300dpi, 0.0f);
}

TEST(JobSettingsDialog, IccGroupCoverageAndTheExtraChannelMap) {
  qelvo_test::TempDir dir;
  JobSettings s;  // K, C, M, Y, W, Off
  JobSettingsQtDialog off(request(0, s));
  EXPECT_FALSE(named<QLineEdit>(&off, "Input RGB ICC:")->isEnabled());
  EXPECT_FALSE(qelvo_test::button_with_text(&off, "Map extra profile channels...")->isEnabled());
  EXPECT_FALSE(named<QComboBox>(&off, "Rendering intent:")->isEnabled());
  // With ICC off the sum comes from the channel map: K, C, M and Y at 100 each make 400, while W
  // and Off add nothing.
  EXPECT_EQ(label_starting(&off, "Color 100%")->text(), "Color 100%: channels 400 %");

  if (std::ifstream(kDefaultCmyk).good()) {
    JobSettings cmyk = s;
    cmyk.icc.enabled = true;
    cmyk.icc.output_profile = kDefaultCmyk;
    JobSettingsQtDialog on(request(0, cmyk));
    double tac = 0;
    // The expected figure is computed from the same profile, so the test does not depend on which
    // version of the file is installed.
    ASSERT_TRUE(ryn::output_profile_tac(kDefaultCmyk, tac, nullptr));
    EXPECT_EQ(label_starting(&on, "Color 100%")->text(),
              QString("Color 100%: profile %1 %").arg(std::lround(tac)));
    // A four-channel profile: the map is cleared with a note.
    const auto boxes = boxes_during([&] { on.map_extra_channels(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, "Selected output profile has only CMYK output channels.");
  }

  // A six-channel profile on a printer map with Spot1 in slot 6 and Spot2 in slot 7.
  const std::string six = write_multichannel_profile(dir.file("six.icc"), 6,
                                                     {"Cyan", "Magenta", "Yellow", "Black", "Orange", "Green"});
  // Slots count from 1 over the whole map, Off and white included, so Spot1 at index 5 is slot 6
  // and Spot2 is slot 7. Those are the numbers shown in the item texts.
  JobSettings spot;
  spot.output_channel_map = {OutputChannel::K, OutputChannel::C, OutputChannel::M, OutputChannel::Y,
                             OutputChannel::W, OutputChannel::Spot1, OutputChannel::Spot2};
  spot.icc.enabled = true;
  spot.icc.output_profile = six;
  JobSettingsQtDialog dialog(request(0, spot));
  EXPECT_TRUE(qelvo_test::button_with_text(&dialog, "Map extra profile channels...")->isEnabled());
  QStringList items;
  int rows = 0;
  qelvo_test::answer_dialog([&](QDialog* d) {
    auto* map = static_cast<ryn::ProfileExtraChannelMapQtDialog*>(d);
    rows = static_cast<int>(map->combos().size());
    QComboBox* first = map->combos()[0];
    for (int i = 0; i < first->count(); ++i) items << first->itemText(i);
    d->accept();
  });
  dialog.map_extra_channels();
  // Six profile channels less the four process colours leave two to map, one row each.
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(items, QStringList({"Off", "Orange (channel 6)", "Green (channel 7)"}));
  // The map dialog was accepted untouched, so these entries are its preselection, in the order of
  // the profile's extra channels.
  EXPECT_EQ(dialog.edited_settings().icc.output_profile_extra_channel_map,
            (std::vector<std::string>{"Spot1", "Spot2"}));

  // Stored "Off" stays Off though the name matches; a missing entry named like a channel takes it.
  ryn::ProfileChannelInfo info;
  ASSERT_TRUE(ryn::output_profile_channel_info(six, info, nullptr));
  // One stored entry for two rows: the first row uses the stored "Off", the second has no entry
  // and is preselected.
  ryn::ProfileExtraChannelMapQtDialog preset(UiLanguage::English, info, spot.output_channel_map, {"Off"}, nullptr);
  EXPECT_EQ(preset.selected_map(), (std::vector<std::string>{"Off", "Spot2"}));

  // Ten channels give four rows; unnamed channels show "Profile channel N".
  ryn::ProfileChannelInfo ten;
  ASSERT_TRUE(ryn::output_profile_channel_info(write_multichannel_profile(dir.file("ten.icc"), 10, {}), ten, nullptr));
  ryn::ProfileExtraChannelMapQtDialog four(UiLanguage::English, ten, spot.output_channel_map, {}, nullptr);
  // Ten channels leave six beyond the first four, but the dialog stops at four rows.
  EXPECT_EQ(four.combos().size(), 4u);
  // Numbering continues after the four process colours, so the first row is channel 5.
  EXPECT_NE(label_starting(&four, "Profile channel 5"), nullptr);

  // Repeated channels keep their first slot.
  const auto slots = ryn::device_extra_channel_slots({OutputChannel::C, OutputChannel::M, OutputChannel::Y,
                                                      OutputChannel::K, OutputChannel::W, OutputChannel::Spot1,
                                                      OutputChannel::Spot1, OutputChannel::Spot2});
  ASSERT_EQ(slots.size(), 2u);
  // The second Spot1 at position 7 is skipped but still counts as a position, which is why Spot2
  // gets slot 8 and not 7.
  EXPECT_EQ(slots[0].slot, 6);
  EXPECT_EQ(slots[1].slot, 8);

  // A stored two-entry map for a seven-channel profile opens the map dialog on OK; Cancel there
  // keeps the job settings dialog open and its settings unchanged.
  const std::string seven = write_multichannel_profile(dir.file("seven.icc"), 7, {});
  JobSettings stale = spot;
  stale.icc.output_profile = seven;
  // Seven channels leave three to map, so two entries cannot be complete.
  stale.icc.output_profile_extra_channel_map = {"Spot1", "Spot2"};
  JobSettingsQtDialog stale_dialog(request(0, stale));
  stale_dialog.show();
  // Copied before OK, so the comparison at the end is against the state from before the attempt.
  const JobSettings before = stale_dialog.edited_settings();
  bool map_opened = false;
  qelvo_test::answer_dialog([&](QDialog* d) {
    map_opened = dynamic_cast<ryn::ProfileExtraChannelMapQtDialog*>(d) != nullptr;
    d->reject();
  });
  // Two watchers work together: answer_dialog cancels the map dialog, and boxes_during would
  // record a warning that followed the cancel.
  const auto boxes = boxes_during([&] { stale_dialog.accept_if_valid(); });
  EXPECT_TRUE(map_opened);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(stale_dialog.isVisible());
  EXPECT_EQ(stale_dialog.edited_settings(), before);

  // Another output profile typed in: OK clears the map.
  JobSettings with_map = spot;
  with_map.icc.output_profile_extra_channel_map = {"Spot1", "Spot2"};
  JobSettingsQtDialog typed(request(0, with_map));
  // setText replaces the whole text, so at OK the field holds the second path, to which no profile
  // was written.
  named<QLineEdit>(&typed, "Output profile:")->setText(QString::fromStdString(seven + " "));
  named<QLineEdit>(&typed, "Output profile:")->setText(QString::fromStdString(dir.file("none.icc")));
  // No callback is set up for this OK, so it has to complete without opening the map dialog.
  typed.accept_if_valid();
  EXPECT_TRUE(typed.edited_settings().icc.output_profile_extra_channel_map.empty());

  JobSettings no_profile = spot;
  // ICC stays enabled with an empty path, so the message comes from the missing profile and not
  // from a disabled group.
  no_profile.icc.output_profile.clear();
  JobSettingsQtDialog empty(request(0, no_profile));
  const auto first = boxes_during([&] { empty.map_extra_channels(); });
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].second, "Select an output profile first.");
}

// The test screen is shorter than one and a half times the dialog: a size fixed at what
// adjustSize gives (at most two thirds of the screen) would squeeze its rows.
TEST(JobSettingsDialog, IsNeverFixedBelowItsSizeHint) {
  QSize fixed;
  QSize hint;
  // Both sizes are taken inside the callback, while the dialog is on screen, because it no longer
  // exists once show_job_settings_dialog returns.
  qelvo_test::answer_dialog([&](QDialog* d) {
    fixed = d->size();
    hint = d->sizeHint();
    d->reject();
  });
  JobSettingsDialogResult result;
  // A rejected dialog makes the call return false.
  EXPECT_FALSE(ryn::show_job_settings_dialog(request(1), result));
  EXPECT_GE(fixed.height(), hint.height());
  EXPECT_GE(fixed.width(), hint.width());
}

// named returns the first match, so two widgets sharing a name would let a test act on the wrong
// one. The search covers all QWidget descendants, so a label with the same accessible name counts
// too.
TEST(JobSettingsDialog, AccessibleNamesAreUnique) {
  JobSettingsQtDialog dialog(request(1));
  for (const char* name :
       {"Input RGB ICC:", "Input CMYK ICC:", "Output profile:", "Top margin", "Left margin", "Right margin",
        "Bottom margin", "Choke mode:", "Choke level (0-5):", "Min width (dots):", "Lightness threshold:",
        "Start reducing:", "Max white:", "Min white:"}) {
    int found = 0;
    // The comparison adds 0 or 1, giving the number of matches.
    for (QWidget* widget : dialog.findChildren<QWidget*>()) found += widget->accessibleName() == name;
    EXPECT_EQ(found, 1) << name;
  }
  EXPECT_EQ(dialog.objectName(), "JobSettingsDialog");
  EXPECT_EQ(dialog.minimumSize(), QSize(900, 500));
}

}  // namespace
