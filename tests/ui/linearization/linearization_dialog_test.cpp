// The Linearization Settings dialog and panel: the rows over the working copy, Apply, Cancel
// and Reset, the owner window, the response graphs, and the measurement import against the
// panel's baseline (offscreen Qt; every modal window answered through the event loop).

#include "ui/linearization/linearization_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "color/linearization_curves.h"
#include "core/logger.h"
#include "linearization_test_support.h"
#include "qt_test_app.h"
#include "settings/output_channel.h"
#include "support/argyll_wedges.h"
#include "support/wait_until.h"
#include "ui/linearization/tone_graph.h"

namespace ryn {
namespace {

using lin_test::child;
using Kind = LinearizationGraphKind;

// As in the draft dialog, the suffix is the channel number and not the table row, so the same
// helpers work for the extra channels 5 and 16.
QDoubleSpinBox* limit_spin(QWidget* w, int c) { return child<QDoubleSpinBox>(w, QStringLiteral("linearizationLimit_%1").arg(c)); }
QDoubleSpinBox* gamma_spin(QWidget* w, int c) { return child<QDoubleSpinBox>(w, QStringLiteral("linearizationGamma_%1").arg(c)); }
QString notes(QWidget* w, int c) { return child<QLabel>(w, QStringLiteral("linearizationNotes_%1").arg(c))->text(); }
QString status(QWidget* w) { return child<QLabel>(w, QStringLiteral("linearizationStatus"))->text(); }

LinearizationChannels identity_channels() {
  LinearizationChannels channels;
  // A default channel has an empty LUT and shows as 100.0 and 1.00. Tests start from it so that a
  // later difference comes from their own edits or from an import.
  for (auto& c : channels) c = LinearizationChannel{};
  return channels;
}

JobSettings job_with_orange_and_fl_cyan() {
  JobSettings job;
  job.extra_output_channels_enabled = true;
  job.output_channel_map = {OutputChannel::K, OutputChannel::C,     OutputChannel::M,      OutputChannel::Y,
                            OutputChannel::W, OutputChannel::Spot1, OutputChannel::FL_Cyan};
  return job;
}

// The event goes out synchronously, so the status text can be read straight after the call. The
// fixed y is enough because the read-outs follow x.
void move_pointer(QWidget* widget, double x) {
  QMouseEvent move(QEvent::MouseMove, QPointF(x, 100.0), widget->mapToGlobal(QPointF(x, 100.0)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

void leave(QWidget* widget) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(widget, &event);
}

// Answers the Reset question with Yes or No; remembers its title and default button.
void answer_reset(bool yes, std::string* title = nullptr, bool* default_no = nullptr) {
  // Captured by value, since the question opens only after this function has returned. The strings
  // behind title and default_no must outlive the question.
  qelvo_test::answer_modal([=](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    if (title != nullptr) *title = box->windowTitle().toStdString();
    if (default_no != nullptr) *default_no = box->defaultButton() == box->button(QMessageBox::No);
    // Clicking the button, instead of calling accept, lets the message box report which answer was
    // given.
    box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
  });
}

// Collects the log lines that contain `needle`.
class LogWatch {
 public:
  explicit LogWatch(std::string needle) : needle_(std::move(needle)) {
    // The sink holds this, so the object has to stay where it is; the mutex member already rules
    // out copying and moving. The needle is set before the sink is registered and can be read from
    // the first line on.
    id_ = Logger::instance().add_sink([this](LogLevel, const std::string& line) {
      // The sink runs on whichever thread logs, so the counter is guarded both here and in
      // count().
      std::lock_guard<std::mutex> lock(mutex_);
      if (line.find(needle_) != std::string::npos) ++count_;
    });
  }
  // The destructor body runs before the members are destroyed, so the sink is gone before the
  // mutex and the needle it uses.
  ~LogWatch() { Logger::instance().remove_sink(id_); }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::string needle_;
  std::mutex mutex_;
  int count_ = 0;
  std::uint64_t id_ = 0;
};

TEST(LinearizationDialog, WindowRowsAndDisplayedValues) {
  RipSettings settings;
  settings.channels = identity_channels();
  // 127.5 / 255 is 50 %. The next value, 300, would be 117.6 % and has to be shown as the maximum
  // of 100.0.
  settings.channels[1].limit = 127.5f;
  settings.channels[2].limit = 300.0f;
  settings.channels[3].gamma = 7.0f;
  settings.channels[0].lut.assign(256, 0.0f);
  // One value short of a full table, to check that only a LUT of 256 entries takes over from limit
  // and gamma.
  settings.channels[4].lut.assign(255, 0.0f);
  LinearizationDialog dialog(&settings, UiLanguage::English, std::nullopt);
  EXPECT_EQ(dialog.windowTitle(), "Linearization Settings");
  EXPECT_EQ(dialog.minimumWidth(), 1180);
  auto* box = dialog.findChild<QDialogButtonBox*>();
  EXPECT_EQ(box->button(QDialogButtonBox::Ok)->text(), "Apply");
  EXPECT_NE(box->button(QDialogButtonBox::Cancel), nullptr);
  for (int c = 0; c < 20; ++c) {
    // Checks both directions: the five basic channels have a row and the other fifteen have none.
    EXPECT_EQ(dialog.findChild<QDoubleSpinBox*>(QStringLiteral("linearizationLimit_%1").arg(c)) != nullptr, c < 5) << c;
  }
  EXPECT_EQ(limit_spin(&dialog, 0)->text(), "100.0");
  EXPECT_EQ(gamma_spin(&dialog, 0)->text(), "1.00");
  EXPECT_EQ(limit_spin(&dialog, 1)->text(), "50.0");
  EXPECT_EQ(limit_spin(&dialog, 2)->text(), "100.0");
  EXPECT_EQ(gamma_spin(&dialog, 3)->text(), "5.00");
  // A full LUT drives the channel; 255 values count as limit and gamma.
  EXPECT_EQ(notes(&dialog, 0), "Measurement LUT loaded.");
  EXPECT_FALSE(limit_spin(&dialog, 0)->isEnabled());
  EXPECT_FALSE(gamma_spin(&dialog, 0)->isEnabled());
  EXPECT_TRUE(limit_spin(&dialog, 4)->isEnabled());
  EXPECT_EQ(notes(&dialog, 4), "Manual limit + gamma");

  LinearizationDialog extra(&settings, UiLanguage::English, job_with_orange_and_fl_cyan());
  for (int c : {5, 16}) EXPECT_EQ(notes(&extra, c), "Extra color: manual limit + gamma") << c;
  // Channel 6 is not in the job's output channel map, so it gets no row even with extra channels
  // enabled.
  EXPECT_EQ(extra.findChild<QDoubleSpinBox*>("linearizationLimit_6"), nullptr);

  // has_data: a LUT in any of the 20 channels; never for an object that is not a panel.
  EXPECT_TRUE(linearization_panel_has_data(dialog.panel()));
  RipSettings plain;
  plain.channels = identity_channels();
  LinearizationPanel fresh(&plain, UiLanguage::English, nullptr, std::nullopt, std::nullopt);
  EXPECT_FALSE(linearization_panel_has_data(&fresh));
  // Channel 19 has no row in this panel, so the answer must come from the channel data and not
  // from the visible table.
  plain.channels[19].lut.assign(256, 1.0f);
  LinearizationPanel with_lut(&plain, UiLanguage::English, nullptr, std::nullopt, std::nullopt);
  EXPECT_TRUE(linearization_panel_has_data(&with_lut));
  QWidget other;
  EXPECT_FALSE(linearization_panel_has_data(&other));
  EXPECT_FALSE(linearization_panel_has_data(nullptr));
  // Callers hold a plain QWidget pointer, so a foreign widget or null has to be refused with
  // false.
  EXPECT_FALSE(apply_linearization_panel(&other));
  EXPECT_FALSE(apply_linearization_panel(nullptr));
}

TEST(LinearizationDialog, ApplyPrecisionCancelAndReset) {
  RipSettings original;
  original.channels = identity_channels();
  // These values do not survive the display unchanged: 200 is 78.431 %, 1.234 has a third decimal
  // and gamma 0 lies below the minimum.
  original.channels[0].limit = 200.0f;
  original.channels[1].gamma = 1.234f;
  original.channels[2].gamma = 0.0f;
  original.channels[7].limit = 33.0f;  // no row: kept
  original.channels[7].gamma = 2.5f;

  // Apply: typing 50 stores 127.5 at once, and every listed row passes through its display.
  RipSettings settings = original;
  float working_after_typing = 0.0f;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* dialog = static_cast<LinearizationDialog*>(qobject_cast<QDialog*>(w));
    limit_spin(dialog, 3)->setValue(50.0);
    // Read before Apply is pressed, to show that typing alone already updates the working copy.
    working_after_typing = dialog->panel()->working_copy().channels[3].limit;
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  EXPECT_EQ(show_linearization_dialog(0, settings, UiLanguage::English), 0);
  EXPECT_FLOAT_EQ(working_after_typing, 127.5f);
  EXPECT_FLOAT_EQ(settings.channels[3].limit, 127.5f);
  // The row shows 78.4 %, and 78.4 / 100 * 255 = 199.92 is stored instead of 200. Apply thus
  // rounds a row even when nobody touched it.
  EXPECT_NEAR(settings.channels[0].limit, 199.92f, 1e-3);
  EXPECT_NEAR(settings.channels[1].gamma, 1.23f, 1e-6);
  // A gamma of 0 is displayed as the minimum 0.10, and that displayed value is what Apply stores.
  EXPECT_NEAR(settings.channels[2].gamma, 0.1f, 1e-6);
  // Channel 7 has no spin boxes to pass through, so it is kept exactly.
  EXPECT_EQ(settings.channels[7], original.channels[7]);

  // Cancel, also after a Reset answered Yes: the caller's settings stay as they were.
  settings = original;
  std::string reset_title;
  bool default_no = false;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* dialog = static_cast<LinearizationDialog*>(qobject_cast<QDialog*>(w));
    limit_spin(dialog, 0)->setValue(10.0);
    // The answer has to be armed before reset_linearization, which blocks on its question. The
    // question opens inside the still running loop of the main dialog.
    answer_reset(false, &reset_title, &default_no);
    dialog->panel()->reset_linearization();  // No: nothing changes
    // The edit to 10 % (25.5) survives the No. A Reset that ignored the answer would have put 255
    // here.
    EXPECT_FLOAT_EQ(dialog->panel()->working_copy().channels[0].limit, 25.5f);
    answer_reset(true);
    dialog->panel()->reset_linearization();
    for (const LinearizationChannel& c : dialog->panel()->working_copy().channels) {
      // Reset covers all 20 channels of the working copy, so the values of channel 7 go too
      // although it has no row.
      EXPECT_EQ(c, LinearizationChannel{});
    }
    EXPECT_EQ(limit_spin(dialog, 0)->text(), "100.0");
    dialog->reject();
  });
  EXPECT_EQ(show_linearization_dialog(0, settings, UiLanguage::English), 1);
  EXPECT_EQ(reset_title, "Reset Linearization");
  EXPECT_TRUE(default_no);
  // The Reset touched the working copy only, and rejecting the dialog throws that copy away.
  EXPECT_EQ(settings.channels, original.channels);
}

TEST(LinearizationDialog, OwnerWindowIsDisabledWhileItRuns) {
  QWidget owner;
  owner.show();
  const auto id = static_cast<std::uint64_t>(owner.winId());
  // Run with the owner enabled and disabled at the start, since the dialog must restore the
  // earlier state and not simply enable the window.
  for (const bool initially_enabled : {true, false}) {
    SCOPED_TRACE(initially_enabled);
    owner.setEnabled(initially_enabled);
    // The initial true makes the check fail if the handler was never called.
    bool enabled_while_open = true;
    qelvo_test::answer_modal([&](QWidget* w) {
      enabled_while_open = owner.isEnabled();
      qobject_cast<QDialog*>(w)->reject();
    });
    RipSettings settings;
    EXPECT_EQ(show_linearization_dialog(id, settings, UiLanguage::English), 1);
    EXPECT_FALSE(enabled_while_open);
    EXPECT_EQ(owner.isEnabled(), initially_enabled);
  }
}

class LinearizationImport : public ::testing::Test {
 protected:
  lin_test::ScopedSettingsStore store;
  qelvo_test::TempDir dir{"qelvo_lin_import"};
  RipSettings settings;
  // A known starting state lets the tests compare the captured baseline with identity_channels()
  // directly.
  void SetUp() override { settings.channels = identity_channels(); }
};

TEST_F(LinearizationImport, ArgyllWedgesBuildLutsGraphsAndKeepTheBaseline) {
  QELVO_REQUIRE_WEDGE_TOOLS();
  const std::string wedges = qelvo_test::make_argyll_wedges(dir.path().string());
  LinearizationPanel panel(&settings, UiLanguage::English, nullptr, std::nullopt, std::nullopt);
  panel.resize(1200, 900);
  panel.show();
  auto* left = child<LinearizationGraphWidget>(&panel, "linearizationMeasurementGraph");
  auto* right = child<LinearizationGraphWidget>(&panel, "linearizationFinalGraph");

  // Before any import: the summary, and a hover read-out with its heading only.
  EXPECT_EQ(status(&panel), "Import measurement to view imported/final channel graphs.");
  // The middle of the plot for any width: the side insets take 56 pixels and the inclusive right
  // edge one more. At a width of 440 this is 42.5 + 383 / 2 = 234, hence 50.0 %.
  move_pointer(left, 42.5 + (left->width() - 1.0 - 56.0) / 2.0);
  EXPECT_EQ(status(&panel), "Measurement under current limit/gamma device=50.0%:");
  leave(left);
  EXPECT_EQ(status(&panel), "Import measurement to view imported/final channel graphs.");

  // Created before the import, because a sink sees only lines logged after it was added.
  LogWatch captured("[Linearization] Captured measurement baseline.");
  panel.import_measurement(QString::fromStdString(wedges));
  EXPECT_EQ(captured.count(), 1);
  ASSERT_TRUE(panel.baseline().has_value());
  // The first import stores the channels as they were before any LUT was built. Later imports are
  // computed against this copy.
  EXPECT_EQ(panel.baseline()->channels, identity_channels());
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    const std::vector<float>& lut = panel.working_copy().channels[static_cast<std::size_t>(c)].lut;
    // An assertion, because front() on an empty LUT would be undefined.
    ASSERT_EQ(lut.size(), 256u);
    EXPECT_EQ(lut.front(), 0.0f);
    // A curve that falls anywhere would print a higher request with less ink than a lower one, so
    // the LUT must never decrease.
    EXPECT_TRUE(std::is_sorted(lut.begin(), lut.end()));
    EXPECT_EQ(notes(&panel, c), "Measurement LUT loaded.");
    EXPECT_FALSE(limit_spin(&panel, c)->isEnabled());
    // The corrected final response lies near the diagonal.
    for (const auto& [requested, response] : linearization_graph_series(
             panel.graph_model(), Kind::FinalCorrectedResponse, panel.working_copy().channels, c, 120)) {
      // Checked for each sampled point, with a tolerance of 5 percentage points between request
      // and response.
      EXPECT_LE(std::fabs(response - requested), 5.0f) << requested;
    }
  }
  // The wedge file has no data for W, so it gets no LUT and its limit and gamma stay editable.
  EXPECT_TRUE(panel.working_copy().channels[4].lut.empty());
  EXPECT_TRUE(limit_spin(&panel, 4)->isEnabled());
  EXPECT_TRUE(status(&panel).startsWith("Measurement: wedges.ti3 | channels loaded: 4 | "));
  EXPECT_TRUE(linearization_panel_has_data(&panel));

  // Grabs: every shown channel's colour (the corrected curves lie on one another near the
  // diagonal, so the right graph is checked for any of them); Show off removes C.
  const QColor cmyk[] = {QColor("#00BEFF"), QColor("#FF3CA0"), QColor("#D2B40A"), QColor("#BEBEBE")};
  const QImage left_image = left->grab().toImage();
  const QImage right_image = right->grab().toImage();
  qelvo_test::save_grab_for_review(right_image, "linearization_final");
  int right_colored = 0;
  for (const QColor& color : cmyk) {
    EXPECT_GT(lin_test::count_color(left_image, color), 20) << color.name().toStdString();
    // Overlapping curves can cover one another on the right, so the counts are added up instead of
    // being required per colour.
    right_colored += lin_test::count_color(right_image, color);
  }
  EXPECT_GT(right_colored, 100);
  child<QCheckBox>(&panel, "linearizationShow_0")->setChecked(false);
  EXPECT_EQ(lin_test::count_color(left->grab().toImage(), cmyk[0]), 0);
  EXPECT_EQ(lin_test::count_color(right->grab().toImage(), cmyk[0]), 0);
  // With every channel hidden the two graphs differ only by the right one's diagonal.
  for (int c = 1; c < 5; ++c) child<QCheckBox>(&panel, QStringLiteral("linearizationShow_%1").arg(c))->setChecked(false);
  // Both images are brought to one pixel format, otherwise equal colours could compare as
  // different values.
  const QImage bare_left = left->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage bare_right = right->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int differing = 0;
  for (int y = 0; y < std::min(bare_left.height(), bare_right.height()); ++y) {
    // The graphs may differ slightly in size. Only the common area is compared, without its last
    // 20 columns, where a different width would move the right edge of the frame.
    for (int x = 0; x < std::min(bare_left.width(), bare_right.width()) - 20; ++x) {
      differing += bare_left.pixel(x, y) != bare_right.pixel(x, y) ? 1 : 0;
    }
  }
  EXPECT_GT(differing, 100);
  // C is left hidden on purpose: the hover and zoom checks below expect read-outs without it.
  for (int c = 1; c < 5; ++c) child<QCheckBox>(&panel, QStringLiteral("linearizationShow_%1").arg(c))->setChecked(true);

  // Hover: the cursor dot sits on the plot's bottom edge; left then right switches the read-out.
  move_pointer(left, 200.0);
  const std::string left_text = status(&panel).toStdString();
  // rfind with position 0 can match only at the start of the text, so this is a prefix test.
  EXPECT_EQ(left_text.rfind("Measurement under current limit/gamma device=", 0), 0u);
  EXPECT_EQ(left_text.find(" C L*"), std::string::npos);
  EXPECT_NE(left_text.find(" M L*"), std::string::npos);
  const QImage hovered = left->grab().toImage();
  const ToneGraphGeometry g = tone_graph_geometry(left->rect());
  // The position is computed from the percentage the graph reports, with the same geometry
  // function, so the check holds for any layout width. A QColor built from an RGB number is
  // opaque.
  EXPECT_EQ(hovered.pixelColor(static_cast<int>(tone_graph_x(g.plot, left->hover_percent())),
                               static_cast<int>(g.plot.bottom())),
            QColor(0xDCDCDC));
  // The left hover is ended before the right one begins, since both graphs write to the same
  // status line.
  leave(left);
  move_pointer(right, 200.0);
  EXPECT_EQ(status(&panel).toStdString().rfind("After final curves request=", 0), 0u);
  leave(right);

  // A zoom window opened now: its size, title and a read-out without C.
  std::string zoom_title, zoom_text;
  QSize zoom_size;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* zoom = qobject_cast<QDialog*>(w);
    zoom_title = zoom->windowTitle().toStdString();
    zoom_size = zoom->size();
    auto* graph = child<LinearizationGraphWidget>(zoom, "linearizationZoomGraph");
    move_pointer(graph, 300.0);
    zoom_text = child<QLabel>(zoom, "linearizationZoomReadout")->text().toStdString();
    zoom->reject();
  });
  panel.open_zoom(Kind::FinalCorrectedResponse);
  EXPECT_EQ(zoom_title, "Final Corrected Response");
  // The size is read inside the handler, while the window is still open.
  EXPECT_EQ(zoom_size, QSize(920, 560));
  EXPECT_EQ(zoom_text.rfind("After final curves request=", 0), 0u);
  EXPECT_EQ(zoom_text.find(" C L*"), std::string::npos);

  // A second import after a limit edit logs nothing more and builds against the same baseline.
  const std::vector<float> first_k = panel.working_copy().channels[3].lut;
  // The edit changes W in the working copy. If the import took a new baseline from it, the log
  // count and the baseline check below would both fail.
  limit_spin(&panel, 4)->setValue(40.0);
  panel.import_measurement(QString::fromStdString(wedges));
  EXPECT_EQ(captured.count(), 1);
  EXPECT_EQ(panel.baseline()->channels, identity_channels());
  EXPECT_EQ(panel.working_copy().channels[3].lut, first_k);

  // Ignore for K: no LUT, and K's data leaves both K ramps the graphs use.
  auto* k_combo = child<QComboBox>(&panel, "linearizationMeasurement_3");
  // In this dialog the item data of Ignore is -1001, unlike the -1 of the draft dialog.
  k_combo->setCurrentIndex(k_combo->findData(-1001));
  EXPECT_TRUE(panel.working_copy().channels[3].lut.empty());
  // The data sits in two ramp sets, by channel and by CMYK. Clearing just one would leave a curve
  // for K in a graph that reads the other.
  EXPECT_TRUE(panel.graph_model().measurement.channel_ramps[3].tone.empty());
  EXPECT_TRUE(panel.graph_model().measurement.cmyk_ramps[3].tone.empty());

  // Reset, then an import captures a new baseline from the reset copy.
  answer_reset(true);
  panel.reset_linearization();
  // Dropping the baseline is what lets the following import capture a new one and raise the log
  // count to 2.
  EXPECT_FALSE(panel.baseline().has_value());
  EXPECT_TRUE(child<QLineEdit>(&panel, "linearizationMeasurementPath")->text().isEmpty());
  // C had been hidden since the grab checks, so this shows that Reset also turns the Show boxes
  // back on.
  EXPECT_TRUE(child<QCheckBox>(&panel, "linearizationShow_0")->isChecked());
  EXPECT_FALSE(linearization_panel_has_data(&panel));
  panel.import_measurement(QString::fromStdString(wedges));
  EXPECT_EQ(captured.count(), 2);
}

// Answers the mapping dialog: combo i set to the item with data choices[i]; remembers the items.
void answer_mapping(std::vector<int> choices, bool accept, std::vector<QStringList>* items = nullptr) {
  // Captured by value because the dialog appears after this function has returned. The vector
  // behind items must live until then.
  qelvo_test::answer_modal([=](QWidget* w) {
    auto* dialog = qobject_cast<QDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    for (std::size_t i = 0;; ++i) {
      auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("measurementChannelMap_%1").arg(i));
      if (combo == nullptr) break;
      if (items != nullptr) {
        QStringList texts;
        for (int k = 0; k < combo->count(); ++k) texts << combo->itemText(k);
        items->push_back(texts);
      }
      // A choice is matched to the item data, so -1 selects Ignore and 5 selects Orange. Combos
      // without a choice keep their preset.
      if (i < choices.size()) combo->setCurrentIndex(combo->findData(choices[i]));
    }
    if (accept) dialog->accept(); else dialog->reject();
  });
}

TEST_F(LinearizationImport, UnknownInksFailuresAndTheFolder) {
  const std::string unknown = lin_test::write_file(dir.file("unknown.txt"), lin_test::unknown_inks_cgats());
  const std::string bad = lin_test::write_file(dir.file("bad.txt"), "not a measurement\n");
  LinearizationPanel panel(&settings, UiLanguage::English, nullptr, std::nullopt, job_with_orange_and_fl_cyan());

  // Cancelling the file dialog changes nothing and remembers no folder.
  qelvo_test::answer_modal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  panel.browse_measurement();
  EXPECT_TRUE(store.value("linearization/lastMeasurementDir").isEmpty());

  // Nothing maps to a listed channel: every listed LUT empty, the status says so.
  answer_mapping({-1, -1}, true);
  panel.import_measurement(QString::fromStdString(unknown));
  EXPECT_EQ(status(&panel), "Measurement parsed. Choose measurement channels in the table below.");
  for (int c : {0, 1, 2, 3, 4, 5, 16}) EXPECT_TRUE(panel.working_copy().channels[static_cast<std::size_t>(c)].lut.empty());

  // Two unknown inks offer exactly the listed channels; PC7_5 to Orange gives Orange a LUT.
  std::vector<QStringList> items;
  answer_mapping({5, -1}, true, &items);
  panel.import_measurement(QString::fromStdString(unknown));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (QStringList{"Ignore", "C", "M", "Y", "K", "W", "Orange", "FL Cyan"}));
  // One assigned ink is enough to build a full table for its channel, extra colours included.
  EXPECT_EQ(panel.working_copy().channels[5].lut.size(), 256u);
  EXPECT_EQ(store.value("linearization/lastMeasurementDir"), QString::fromStdString(dir.path().string()));
  const std::vector<float> orange = panel.working_copy().channels[5].lut;

  // A cancelled mapping and an unreadable file keep the previous measurement and LUTs.
  answer_mapping({16, 16}, false);
  panel.import_measurement(QString::fromStdString(unknown));
  EXPECT_EQ(panel.working_copy().channels[5].lut, orange);
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    icon = box->icon();
    box->accept();
  });
  panel.import_measurement(QString::fromStdString(bad));
  EXPECT_EQ(title, "Linearization");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(panel.working_copy().channels[5].lut, orange);
  // The path field still names the last file that loaded, in step with the LUTs that were kept.
  // The draft panel instead shows the path that failed.
  EXPECT_EQ(child<QLineEdit>(&panel, "linearizationMeasurementPath")->text().toStdString(), unknown);
}

TEST_F(LinearizationImport, WizardPanelBuildsAgainstItsBaselineUntilReset) {
  QELVO_REQUIRE_WEDGE_TOOLS();
  const std::string wedges = qelvo_test::make_argyll_wedges(dir.path().string());
  RipSettings baseline;
  baseline.channels = identity_channels();
  // Only this channel separates the given baseline from the identity target, so a different cyan
  // LUT below can come from nothing else.
  baseline.channels[0].limit = 180.0f;  // the chart was printed with less cyan
  RipSettings target;
  target.channels = identity_channels();
  LogWatch captured("[Linearization] Captured measurement baseline.");
  QWidget* widget = create_linearization_panel(&target, baseline, nullptr, UiLanguage::English);
  auto* panel = dynamic_cast<LinearizationPanel*>(widget);
  ASSERT_NE(panel, nullptr);
  panel->import_measurement(QString::fromStdString(wedges));
  // A baseline was handed in, so the import must not capture one. This is checked before the
  // second panel imports, because that panel does capture and would raise the count.
  EXPECT_EQ(captured.count(), 0);
  EXPECT_EQ(panel->baseline()->channels, baseline.channels);
  RipSettings identity_printed = target;
  // The comparison panel has the same target values and reads the same file, but gets no baseline
  // and takes its own from the identity channels.
  LinearizationPanel own(&identity_printed, UiLanguage::English, nullptr, std::nullopt, std::nullopt);
  own.import_measurement(QString::fromStdString(wedges));
  // The same readings mean different things for a chart printed with a cyan limit of 180 and one
  // printed at 255, so the two corrections must differ.
  EXPECT_NE(panel->working_copy().channels[0].lut, own.working_copy().channels[0].lut);

  // Apply assigns the whole working copy, spin values committed.
  limit_spin(panel, 4)->setValue(50.0);
  ASSERT_TRUE(apply_linearization_panel(panel));
  // The LUTs built by the import reach the target here together with the limit of W, where 50 %
  // becomes 127.5.
  EXPECT_EQ(target.channels, panel->working_copy().channels);
  EXPECT_FLOAT_EQ(target.channels[4].limit, 127.5f);
  // The panel was created without a parent in this test, so the test deletes it, after the last
  // use of the panel pointer to the same object.
  delete widget;
}

}  // namespace
}  // namespace ryn
