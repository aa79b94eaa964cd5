// The Draft Linearization dialog and panel: seeding, the channel rows, Apply, Reset and Cancel,
// the owner window, and measurement loading with the channel mapping (offscreen Qt; every
// modal window is answered through the event loop).

#include "ui/linearization/draft_linearization_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "color/measurement.h"
#include "linearization_test_support.h"
#include "qt_test_app.h"
#include "settings/output_channel.h"
#include "support/argyll_wedges.h"
#include "support/file_dialog_answer.h"
#include "support/wait_until.h"
#include "ui/linearization/measurement_mapping.h"
#include "ui/linearization/tone_graph.h"

namespace ryn {
namespace {

using lin_test::child;

// Settings whose 20 channels all differ from what the dialog writes, each with a LUT.
RipSettings marked_settings() {
  RipSettings s;
  for (std::size_t c = 0; c < kLinearizationChannelCount; ++c) {
    // Limits are stored on a 0..255 scale and shown in percent, so 200 appears as about 78.4 %.
    // That differs from both the 85 % row default and the 100 % that Reset sets.
    s.channels[c].limit = 200.0f;
    s.channels[c].gamma = 1.2f;
    // A filled LUT makes it visible which channels Apply touched: it empties the LUT of a listed
    // row and leaves the others as they were.
    s.channels[c].lut.assign(256, 7.0f);
  }
  return s;
}

JobSettings job_with_orange_and_fl_cyan() {
  JobSettings job;
  job.extra_output_channels_enabled = true;
  // The map order differs from the channel numbers: K comes first here but is channel 3. Spot1
  // gives row 5 and FL_Cyan row 16.
  job.output_channel_map = {OutputChannel::K, OutputChannel::C,      OutputChannel::M,     OutputChannel::Y,
                            OutputChannel::W, OutputChannel::Spot1, OutputChannel::FL_Cyan};
  return job;
}

// Returns null when the dialog has no button box or the box lacks that button. The callers use the
// result at once, so they must ask only for buttons the dialog has.
QPushButton* dialog_button(QDialog* dialog, QDialogButtonBox::StandardButton which) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  return box != nullptr ? box->button(which) : nullptr;
}

// Detects rows by probing for each limit spin box with findChild, since an absent one is an
// ordinary result here. The scan runs upwards, so expected lists must be in ascending channel
// order.
std::vector<int> row_channels(QWidget* panel) {
  std::vector<int> rows;
  for (int c = 0; c < 20; ++c) {
    if (panel->findChild<QDoubleSpinBox*>(QStringLiteral("draftLimit_%1").arg(c)) != nullptr) rows.push_back(c);
  }
  return rows;
}

// The suffix in these object names is the channel number, not the position in the table: FL Cyan
// is draftLimit_16 even when it is the seventh row.
QDoubleSpinBox* limit_spin(QWidget* w, int c) { return child<QDoubleSpinBox>(w, QStringLiteral("draftLimit_%1").arg(c)); }
QDoubleSpinBox* gamma_spin(QWidget* w, int c) { return child<QDoubleSpinBox>(w, QStringLiteral("draftGamma_%1").arg(c)); }
QString notes(QWidget* w, int c) { return child<QLabel>(w, QStringLiteral("draftNotes_%1").arg(c))->text(); }
QString status(QWidget* w) { return child<QLabel>(w, QStringLiteral("draftStatus"))->text(); }

TEST(DraftLinearizationDialog, WindowRowsAndSeededValues) {
  RipSettings settings = marked_settings();
  // Three values outside what the spin boxes accept: a limit below 0.1 %, a gamma above 5.00 and a
  // gamma below 0.10.
  settings.channels[0].limit = 0.0f;
  settings.channels[1].gamma = 7.0f;
  settings.channels[2].gamma = 0.05f;
  DraftLinearizationDialog dialog(settings, UiLanguage::English, std::nullopt);
  EXPECT_EQ(dialog.windowTitle(), "Draft Linearization");
  EXPECT_EQ(child<QLabel>(&dialog, "draftHeading")->text(), "Draft Measurement Linearization");
  EXPECT_EQ(dialog.minimumWidth(), 1020);
  EXPECT_EQ(dialog_button(&dialog, QDialogButtonBox::Ok)->text(), "Apply");
  EXPECT_EQ(dialog_button(&dialog, QDialogButtonBox::Cancel)->text(), "Cancel");
  EXPECT_EQ(dialog_button(&dialog, QDialogButtonBox::Reset)->text(), "Reset");
  EXPECT_EQ(row_channels(&dialog), (std::vector<int>{0, 1, 2, 3, 4}));

  // Seeding clamps for display; a limit of 0 stays 0 in the model until edited.
  EXPECT_DOUBLE_EQ(limit_spin(&dialog, 0)->value(), 0.1);
  EXPECT_EQ(dialog.panel()->data().rows[0].limit_percent, 0.0f);
  EXPECT_EQ(gamma_spin(&dialog, 1)->text(), "5.00");
  EXPECT_EQ(gamma_spin(&dialog, 2)->text(), "0.10");
  EXPECT_EQ(notes(&dialog, 3), "No measurement data loaded; edit manually if this channel is used.");
  // Before any load the Measurement combos offer only Auto and Ignore and are disabled.
  auto* combo = child<QComboBox>(&dialog, "draftMeasurement_0");
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0), "Auto");
  EXPECT_EQ(combo->itemText(1), "Ignore");
  EXPECT_FALSE(combo->isEnabled());

  // Apply writes the model, not the displayed minimum.
  ASSERT_TRUE(dialog.panel()->apply_to_settings());
  // The untouched model value 0 % is written back as 0. Writing the displayed 0.1 % instead would
  // have stored 0.255.
  EXPECT_EQ(settings.channels[0].limit, 0.0f);

  // The settings are the same object as before; only the job adds rows 5 and 16, so the row list
  // follows the output channel map and not the stored values.
  DraftLinearizationDialog extra(settings, UiLanguage::English, job_with_orange_and_fl_cyan());
  EXPECT_EQ(row_channels(&extra), (std::vector<int>{0, 1, 2, 3, 4, 5, 16}));
}

// The whole road through the show function: the dialog answered as the operator would.
struct ShowCase {
  // The name is more than a trace label: the loop below compares it with "reset then apply" to
  // choose the expected values, so renaming that case changes what is checked.
  const char* name;
  // Runs while the dialog is open in its modal loop and must finish by pressing a button that
  // closes it, or the show function would not return.
  std::function<void(QDialog*)> operate;
  // The show function answers 0 after Apply and 1 after Cancel.
  int expected_answer;
};

TEST(DraftLinearizationDialog, ShowApplyResetCancel) {
  const RipSettings original = marked_settings();
  const auto panel_of = [](QDialog* d) { return static_cast<DraftLinearizationDialog*>(d)->panel(); };
  const auto press = [](QDialog* d, QDialogButtonBox::StandardButton b) { dialog_button(d, b)->click(); };
  const ShowCase cases[] = {
      {"apply 50 %", [&](QDialog* d) { limit_spin(d, 0)->setValue(50.0); press(d, QDialogButtonBox::Ok); }, 0},
      {"reset then apply",
       [&](QDialog* d) {
         limit_spin(d, 0)->setValue(50.0);
         // Reset leaves the dialog open and changes only its rows, so the case still has to press
         // Apply to get 100 % into the settings.
         press(d, QDialogButtonBox::Reset);
         EXPECT_EQ(limit_spin(d, 0)->value(), 100.0);
         EXPECT_TRUE(status(d).startsWith("Reset draft limit/gamma values to 100%"));
         press(d, QDialogButtonBox::Ok);
       },
       0},
      {"hidden channel still applied",
       [&](QDialog* d) {
         // The Show box governs what the graphs draw. A hidden row must still be written by Apply,
         // hence the edit to 50 % after hiding it.
         child<QCheckBox>(d, "draftShow_0")->setChecked(false);
         EXPECT_FALSE(panel_of(d)->data().show[0]);
         limit_spin(d, 0)->setValue(50.0);
         press(d, QDialogButtonBox::Ok);
       },
       0},
      {"cancel after edits",
       [&](QDialog* d) {
         limit_spin(d, 0)->setValue(10.0);
         gamma_spin(d, 1)->setValue(3.0);
         press(d, QDialogButtonBox::Cancel);
       },
       1},
  };
  for (const ShowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so values applied by one case cannot leak into the next.
    RipSettings settings = original;
    std::string seen_status;
    qelvo_test::answer_modal([&](QWidget* w) {
      auto* dialog = qobject_cast<QDialog*>(w);
      ASSERT_NE(dialog, nullptr);
      // The status is copied when the dialog finishes, because the test holds no pointer to it
      // after the show function returns. By then Apply has already written its message.
      QObject::connect(dialog, &QDialog::finished, [&, dialog] { seen_status = status(dialog).toStdString(); });
      c.operate(dialog);
    });
    EXPECT_EQ(show_draft_linearization_dialog(0, settings, UiLanguage::English, std::nullopt), c.expected_answer);
    // After Cancel all channels must equal the originals, LUTs included, even though two rows were
    // edited. The checks below concern Apply only.
    if (c.expected_answer == 1) {
      EXPECT_EQ(settings.channels, original.channels);
      continue;
    }
    EXPECT_EQ(seen_status, "Manual draft limit/gamma values applied to settings.");
    const bool reset = std::string(c.name) == "reset then apply";
    // Percent to stored scale: 50 / 100 * 255 = 127.5, and the 100 % set by Reset gives 255.
    EXPECT_FLOAT_EQ(settings.channels[0].limit, reset ? 255.0f : 127.5f);
    for (std::size_t ch = 0; ch < 5; ++ch) {
      // Apply drops the LUT of every listed row, edited or not, so that limit and gamma take
      // effect on it.
      EXPECT_TRUE(settings.channels[ch].lut.empty()) << ch;
      if (reset) {
        EXPECT_EQ(settings.channels[ch].limit, 255.0f);
        EXPECT_EQ(settings.channels[ch].gamma, 1.0f);
      }
    }
    // Only the five listed channels change.
    for (std::size_t ch = 5; ch < kLinearizationChannelCount; ++ch) {
      EXPECT_EQ(settings.channels[ch], original.channels[ch]) << ch;
    }
  }
}

TEST(DraftLinearizationDialog, OwnerWindowIsDisabledWhileItRuns) {
  QWidget owner;
  owner.show();
  // The show function takes its owner as a native window id in an integer. winId also creates the
  // native window if there is none yet. The other tests pass 0 and have no owner.
  const auto id = static_cast<std::uint64_t>(owner.winId());
  // The disabled start matters as well: the earlier state has to come back, so an owner that was
  // disabled must not end up enabled.
  for (const bool initially_enabled : {true, false}) {
    SCOPED_TRACE(initially_enabled);
    owner.setEnabled(initially_enabled);
    // Starts as true so that a handler that never ran would fail the check below instead of
    // passing unnoticed.
    bool enabled_while_open = true;
    qelvo_test::answer_modal([&](QWidget* w) {
      enabled_while_open = owner.isEnabled();
      qobject_cast<QDialog*>(w)->reject();
    });
    RipSettings settings;
    EXPECT_EQ(show_draft_linearization_dialog(id, settings, UiLanguage::English, std::nullopt), 1);
    EXPECT_FALSE(enabled_while_open);
    EXPECT_EQ(owner.isEnabled(), initially_enabled);
    if (initially_enabled) {
      // Window activation arrives through the event loop after the dialog has closed, so the test
      // pumps events until the owner is active instead of checking once.
      EXPECT_TRUE(qelvo_test::wait_until([&] {
        QApplication::processEvents();
        return owner.isActiveWindow();
      }));
    }
  }
}

class DraftMeasurement : public ::testing::Test {
 protected:
  lin_test::ScopedSettingsStore store;
  qelvo_test::TempDir dir{"qelvo_draft_measurement"};
  RipSettings settings = marked_settings();
};

TEST_F(DraftMeasurement, ArgyllWedgesLoadThroughTheFileDialogAndFolderIsRemembered) {
  QELVO_REQUIRE_WEDGE_TOOLS();
  const std::string wedges = qelvo_test::make_argyll_wedges(dir.path().string());
  DraftLinearizationPanel panel(settings, UiLanguage::English, std::nullopt);
  panel.resize(1100, 800);

  // Opens the file dialog, notes the folder it starts in, then either cancels (empty argument) or
  // types the given path. The handler may write to the local start because browse_measurement does
  // not return before the dialog is closed.
  const auto browse = [&](const QString& choose) {
    QString start;
    qelvo_test::answer_modal([&](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(dialog, nullptr);
      // The folder is read before anything is typed, since choosing a file could move the dialog
      // elsewhere.
      start = dialog->directory().absolutePath();
      if (choose.isEmpty()) {
        dialog->reject();
        return;
      }
      qelvo_test::type_into_file_dialog(dialog, choose);
    });
    panel.browse_measurement();
    return start;
  };
  // Nothing remembered and nothing in the path field: the home folder.
  EXPECT_EQ(browse(QString()), QDir::homePath());
  // A cancelled dialog must not store a folder, otherwise the next start folder would depend on a
  // choice nobody made.
  EXPECT_TRUE(store.value("draftLinearization/lastMeasurementDir").isEmpty());
  browse(QString::fromStdString(wedges));
  EXPECT_EQ(store.value("draftLinearization/lastMeasurementDir"), QString::fromStdString(dir.path().string()));
  EXPECT_EQ(status(&panel), "Loaded wedges.ti3. Draft recommendations computed for 4 active channel(s).");
  for (int c = 0; c < 4; ++c) EXPECT_EQ(notes(&panel, c), "Measurement data loaded.") << c;
  // The wedge file covers C, M, Y and K. W therefore keeps the manual note and does not count
  // among the 4 active channels.
  EXPECT_EQ(notes(&panel, 4), "No measurement data loaded; edit manually if this channel is used.");
  EXPECT_TRUE(panel.data().recommendations_available);
  ASSERT_TRUE(panel.apply_to_settings());
  EXPECT_EQ(status(&panel), "Draft measurement recommendations applied to settings.");
  // The recommendation is a percentage while the setting is on the 0..255 scale: a recommended 80
  // % would be stored as 204.
  EXPECT_FLOAT_EQ(settings.channels[1].limit, panel.data().rows[1].limit_percent / 100.0f * 255.0f);
  // The next browse starts in the folder of the file in the path field ...
  EXPECT_EQ(browse(QString()), QString::fromStdString(dir.path().string()));
  // ... and, once that file is gone, in the remembered folder, else at home.
  qelvo_test::TempDir other{"qelvo_draft_other"};
  const std::string moved = lin_test::write_file(other.file("m.txt"), lin_test::unknown_inks_cgats());
  // Takes the path of a file and keeps its folder. This gives a remembered folder that differs
  // from the one in the path field, so the two sources can be told apart.
  remember_draft_measurement_dir(QString::fromStdString(moved));
  // The path field still names this file. Deleting it makes that entry unusable and lets the
  // remembered folder decide.
  std::filesystem::remove(wedges);
  EXPECT_EQ(browse(QString()), QString::fromStdString(other.path().string()));
  // With the remembered folder gone too, neither source names an existing place and the home
  // folder is the last resort.
  std::filesystem::remove_all(other.path());
  EXPECT_EQ(browse(QString()), QDir::homePath());
}

TEST_F(DraftMeasurement, UnreadableFileShowsTheParserMessageAndLeavesRowDefaults) {
  const std::string bad = lin_test::write_file(dir.file("bad.txt"), "not a measurement\n");
  DraftLinearizationPanel panel(settings, UiLanguage::English, std::nullopt);
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    box->accept();
  });
  panel.load_measurement(QString::fromStdString(bad));
  // The parser is run directly on the same file to obtain the expected message, so the test does
  // not depend on its wording.
  RxfParseResult expected;
  ASSERT_FALSE(parse_measurement_file(bad, expected));
  EXPECT_EQ(title, "Draft Linearization");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(text.toStdString(), expected.message);
  EXPECT_EQ(status(&panel).toStdString(), expected.message);
  // The path field keeps the name of the file that failed.
  EXPECT_EQ(child<QLineEdit>(&panel, "draftMeasurementPath")->text().toStdString(), bad);
  for (int c = 0; c < 5; ++c) {
    // The rows leave their seeded values, 78.4 % and 1.20 from the marked settings, and take the
    // defaults 85.0 % and 1.50.
    EXPECT_EQ(limit_spin(&panel, c)->text(), "85.0 %");
    EXPECT_EQ(gamma_spin(&panel, c)->text(), "1.50");
    EXPECT_EQ(notes(&panel, c), "No measurement data loaded; edit manually if this channel is used.");
  }
}

// Answers the mapping dialog: each combo set to the item with the given data (-1 Ignore).
void answer_mapping(std::vector<int> choices, bool accept, QStringList* labels = nullptr,
                    std::vector<QStringList>* items = nullptr) {
  // The handler runs later, when the mapping dialog appears, so it captures by value: the
  // parameters are gone by then. The objects behind labels and items must live until the dialog
  // has been answered.
  qelvo_test::answer_modal([=](QWidget* w) {
    auto* dialog = qobject_cast<QDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Map Measurement Channels");
    for (std::size_t i = 0;; ++i) {
      auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("measurementChannelMap_%1").arg(i));
      // The combos are numbered without gaps from 0, so the first index not found ends the list.
      if (combo == nullptr) break;
      if (items != nullptr) {
        QStringList texts;
        for (int k = 0; k < combo->count(); ++k) texts << combo->itemText(k);
        items->push_back(texts);
      }
      // Entry i of choices belongs to combo i and is looked up by item data, not by position.
      // Combos beyond the end of choices keep their preset.
      if (i < choices.size()) combo->setCurrentIndex(combo->findData(choices[i]));
    }
    if (labels != nullptr) {
      // This collects all label texts of the dialog, headings included, so callers test with
      // contains instead of comparing the whole list.
      for (QLabel* label : dialog->findChildren<QLabel*>()) labels->push_back(label->text());
    }
    if (accept) dialog->accept(); else dialog->reject();
  });
}

TEST_F(DraftMeasurement, MappingDialogAssignsUnknownColumns) {
  RxfParseResult parsed;
  const std::string file = lin_test::write_file(dir.file("unknown.txt"), lin_test::unknown_inks_cgats());
  ASSERT_TRUE(parse_measurement_file(file, parsed)) << parsed.message;
  ASSERT_EQ(parsed.patch_sets.size(), 3u);

  // The offer: one row per usable unknown column ("name (column)"), Ignore plus the channels;
  // the 2-value column is not offered.
  {
    // The mapping writes into the result it is given, so each part works on a copy and keeps
    // parsed as the reference.
    RxfParseResult m = parsed;
    QStringList labels;
    std::vector<QStringList> items;
    answer_mapping({}, true, &labels, &items);
    ASSERT_TRUE(map_measurement_channels(nullptr, UiLanguage::English, {0, 1, 2, 3, 4}, m));
    EXPECT_TRUE(labels.contains("PC7_5 (PC7_5)"));
    EXPECT_TRUE(labels.contains("PC7_6 (PC7_6)"));
    EXPECT_FALSE(labels.contains("PC7_7 (PC7_7)"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (QStringList{"Ignore", "C", "M", "Y", "K", "W"}));
    EXPECT_EQ(m.channel_ramps[0].tone, parsed.channel_ramps[0].tone);  // Ignore changes nothing
  }
  struct Case {
    const char* name;
    // One entry per offered column, PC7_5 first and PC7_6 second. The numbers are channels: 1 is
    // M, 3 is K and 4 is W.
    std::vector<int> choices;
  };
  for (const Case& c : {Case{"both to K: the later wins", {3, 3}}, Case{"one to W, one to M", {4, 1}}}) {
    SCOPED_TRACE(c.name);
    RxfParseResult m = parsed;
    answer_mapping(c.choices, true);
    ASSERT_TRUE(map_measurement_channels(nullptr, UiLanguage::English, {0, 1, 2, 3, 4}, m));
    const MeasurementRamp& later = parsed.patch_sets[1].ramp;
    const MeasurementRamp& first = parsed.patch_sets[0].ramp;
    if (c.choices[0] == 3) {
      // With {3, 3} the columns are applied in order: PC7_5 fills K first and PC7_6 then
      // overwrites it, so K ends with the ramp of patch set 1.
      EXPECT_EQ(m.channel_ramps[3].tone, later.tone);
      EXPECT_EQ(m.cmyk_ramps[3].l, later.l);  // K's CMYK ramp is replaced too
      EXPECT_EQ(m.patch_sets[1].channel, 3);
    } else {
      // With {4, 1} PC7_5 goes to W, which exists only among the channel ramps, and PC7_6 goes to
      // M, which is also a CMYK ramp.
      EXPECT_EQ(m.channel_ramps[4].l, first.l);
      EXPECT_EQ(m.cmyk_ramps[1].l, later.l);
      // W has no CMYK ramp: the four stay as they were, apart from M.
      for (int k : {0, 2, 3}) EXPECT_EQ(m.cmyk_ramps[k].l, parsed.cmyk_ramps[k].l) << k;
    }
  }
  RxfParseResult cancelled = parsed;
  answer_mapping({3, 3}, false);
  EXPECT_FALSE(map_measurement_channels(nullptr, UiLanguage::English, {0, 1, 2, 3, 4}, cancelled));
  // Both combos were set to K before the dialog was rejected. The choices must be written only on
  // accept, so the patch set still has no channel.
  EXPECT_EQ(cancelled.patch_sets[0].channel, -1);
  EXPECT_EQ(cancelled.channel_ramps[3].l, parsed.channel_ramps[3].l);
}

TEST_F(DraftMeasurement, PanelMeasurementChoicesAndCancelledMapping) {
  const std::string file = lin_test::write_file(dir.file("unknown.txt"), lin_test::unknown_inks_cgats());
  DraftLinearizationPanel panel(settings, UiLanguage::English, std::nullopt);
  // A rejected mapping abandons the load: the Measurement combos stay disabled and the rows show
  // the 85.0 % default.
  answer_mapping({-1, -1}, false);
  panel.load_measurement(QString::fromStdString(file));
  EXPECT_FALSE(child<QComboBox>(&panel, "draftMeasurement_0")->isEnabled());
  EXPECT_EQ(limit_spin(&panel, 0)->text(), "85.0 %");

  answer_mapping({0, 3}, true);  // PC7_5 to C, PC7_6 to K
  panel.load_measurement(QString::fromStdString(file));
  ASSERT_TRUE(panel.data().rows[0].measured);
  ASSERT_TRUE(panel.data().rows[3].measured);
  auto* combo = child<QComboBox>(&panel, "draftMeasurement_0");
  EXPECT_TRUE(combo->isEnabled());
  QStringList texts;
  for (int k = 0; k < combo->count(); ++k) texts << combo->itemText(k);
  // Only the two columns offered for mapping appear as choices; the 2-value column PC7_7 is left
  // out here as well.
  EXPECT_EQ(texts, (QStringList{"Auto", "Ignore", "PC7_5", "PC7_6"}));
  EXPECT_EQ(combo->currentData().toInt(), 0);  // the mapped patch set feeds C

  // A manual edit is dropped when a Measurement choice changes; Ignore removes the data.
  limit_spin(&panel, 1)->setValue(33.0);
  // Here the item data of Ignore is -1. Setting the index signals the change synchronously, so the
  // model is already recomputed on the next line.
  combo->setCurrentIndex(combo->findData(-1));
  EXPECT_FALSE(panel.data().rows[0].measured);
  // The recomputation takes a row without measurement back to its stored setting: 200 / 255 * 100
  // is about 78.4 %, not the 33 % typed before.
  EXPECT_FLOAT_EQ(panel.data().rows[1].limit_percent, 200.0f / 255.0f * 100.0f);
  EXPECT_FLOAT_EQ(panel.data().rows[0].limit_percent, 200.0f / 255.0f * 100.0f);
  // Ignoring C must leave the data of K alone.
  EXPECT_TRUE(panel.data().rows[3].measured);
}

TEST_F(DraftMeasurement, IgnoreRemovesReaderFilledCmykRamp) {
  QELVO_REQUIRE_WEDGE_TOOLS();
  const std::string wedges = qelvo_test::make_argyll_wedges(dir.path().string());
  DraftLinearizationPanel panel(settings, UiLanguage::English, std::nullopt);
  // Unlike the unknown inks, these columns are recognised by the reader, so no mapping dialog
  // appears and the ramp of Y is filled without a patch set being assigned by hand.
  panel.load_measurement(QString::fromStdString(wedges));
  ASSERT_TRUE(panel.data().rows[2].measured);
  auto* combo = child<QComboBox>(&panel, "draftMeasurement_2");
  combo->setCurrentIndex(combo->findData(-1));
  EXPECT_FALSE(panel.data().rows[2].measured);
  // The status is counted again after the choice: 4 measured channels less Y leaves 3.
  EXPECT_EQ(status(&panel), "Loaded wedges.ti3. Draft recommendations computed for 3 active channel(s).");
  EXPECT_EQ(notes(&panel, 2), "No measurement data loaded; edit manually if this channel is used.");
}

}  // namespace
}  // namespace ryn
