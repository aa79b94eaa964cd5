// The layout self-check over plain dialogs whose sizes the test fixes, and over the
// linearisation dialogs as the self-test probes run it.

#include "ui/linearization/dialog_layout_probe.h"

#include <QDialog>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

#include "qt_test_app.h"
#include "ui/linearization/draft_linearization_dialog.h"

namespace ryn {
namespace {

// A dialog whose size hint is 200 x 100 (one fixed-size child), minimum at the hint.
struct PlainDialog {
  QDialog dialog;
  PlainDialog() {
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget(&dialog);
    body->setFixedSize(200, 100);
    layout->addWidget(body);
    dialog.setMinimumSize(dialog.sizeHint());
    dialog.resize(dialog.sizeHint());
  }
};

TEST(DialogLayoutReport, FlagsFollowTheSizes) {
  struct Case {
    const char* name;
    std::function<void(QDialog&)> set;
    const char* flag;
    bool expected;
  };
  const Case cases[] = {
      {"maximum 64 above the minimum in width", [](QDialog& d) { d.setMaximumSize(d.minimumWidth() + 64, 5000); },
       "maximum_not_locked_to_current_size", false},
      {"maximum 65 above the minimum in width", [](QDialog& d) { d.setMaximumSize(d.minimumWidth() + 65, 5000); },
       "maximum_not_locked_to_current_size", true},
      {"maximum 64 above the minimum in height",
       [](QDialog& d) { d.setMaximumSize(5000, d.minimumHeight() + 64); }, "maximum_not_locked_to_current_size", false},
      {"maximum equal to the current size",
       [](QDialog& d) {
         d.setMaximumSize(900, 700);
         d.resize(900, 700);
       },
       "maximum_not_locked_to_current_size", false},
      {"minimum below the size hint", [](QDialog& d) { d.setMinimumSize(150, 100); }, "minimum_size_valid", false},
      {"size grip off", [](QDialog& d) { d.setSizeGripEnabled(false); }, "size_grip_enabled", false},
      {"size grip on", [](QDialog& d) { d.setSizeGripEnabled(true); }, "size_grip_enabled", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlainDialog plain;
    plain.dialog.setSizeGripEnabled(true);
    c.set(plain.dialog);
    const nlohmann::json report = dialog_layout_report(&plain.dialog, "plain");
    EXPECT_EQ(report["name"], "plain");
    EXPECT_EQ(report[c.flag], c.expected);
    EXPECT_TRUE(report["layout_size_hint_valid"].get<bool>());
    EXPECT_EQ(report["ok"], report["layout_size_hint_valid"].get<bool>() && report["minimum_size_valid"].get<bool>() &&
                                report["maximum_not_locked_to_current_size"].get<bool>() &&
                                report["size_grip_enabled"].get<bool>());
    EXPECT_EQ(report["size_hint"], (nlohmann::json{{"width", 200}, {"height", 100}}));
  }
  PlainDialog good;
  good.dialog.setSizeGripEnabled(true);
  EXPECT_TRUE(dialog_layout_report(&good.dialog, "good")["ok"].get<bool>());
}

TEST(DialogLayoutProbe, RunsTheDialogAndCarriesTheReport) {
  PlainDialog plain;  // no size grip: the report is not ok, the run is not timed out
  nlohmann::json out;
  run_dialog_layout_probe(out, &plain.dialog, "plain");
  EXPECT_FALSE(out["timed_out"].get<bool>());
  EXPECT_FALSE(out["ok"].get<bool>());
  EXPECT_FALSE(out["size_grip_enabled"].get<bool>());
  EXPECT_FALSE(plain.dialog.isVisible());

  RipSettings settings;
  DraftLinearizationDialog draft(settings, UiLanguage::English, std::nullopt);
  DraftGraphZoomDialog zoom(nullptr, DraftLinearizationGraphKind::MeasurementFileResponse, UiLanguage::English);
  for (QDialog* dialog : {static_cast<QDialog*>(&draft), static_cast<QDialog*>(&zoom)}) {
    run_dialog_layout_probe(out, dialog, "linearization");
    SCOPED_TRACE(out.dump());
    for (const char* key : {"layout_size_hint_valid", "minimum_size_valid", "maximum_not_locked_to_current_size",
                            "size_grip_enabled", "ok"}) {
      EXPECT_TRUE(out.at(key).get<bool>()) << key;
    }
    EXPECT_FALSE(out.at("timed_out").get<bool>());
    for (const char* key : {"size_hint", "minimum_size", "maximum_size", "current_size"}) {
      EXPECT_TRUE(out.at(key).contains("width")) << key;
    }
  }
}

}  // namespace
}  // namespace ryn
