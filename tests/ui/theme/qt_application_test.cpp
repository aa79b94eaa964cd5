/*
 * Checks the themed Qt application at three levels: its identity, its palette and style sheets,
 * and the pixels that widgets finally show. The tests share the one QApplication that the test
 * environment builds through create_qt_application, so they read global state and have to leave it
 * as they found it. The palette and sheet tests compare exact values, while the last test grabs
 * real widgets and samples single pixels, which catches a setting that is stored correctly but
 * never reaches the painting. A theme colour such as #3f7fd6 appears at all three places, so
 * changing it means updating the palette table, the sheet text and the sampled pixels together.
 */
#include "ui/theme/qt_application.h"

#include <QApplication>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <memory>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "qt_test_app.h"

namespace {

using ryn::qtui::ProductQtApplicationHolder;

// HexRgb gives lower-case "#rrggbb" and drops alpha, so expected colours must be written in lower
// case, and a translucent colour compares equal to an opaque one.
std::string hex(const QColor& c) { return c.name(QColor::HexRgb).toStdString(); }

TEST(QtApplication, OneApplicationNamedQelvoThatSeesOnlyItsProgramName) {
  QApplication* app = ryn::qtui::qt_application();
  ASSERT_NE(app, nullptr);
  // Both pointers match because this holder made the application; the adopting holder further down
  // has only the first one set.
  EXPECT_EQ(qelvo_test::qt_test_holder()->application, app);
  EXPECT_EQ(qelvo_test::qt_test_holder()->owned_application, app);
  // The whole list is compared, so one extra argument, such as a test filter given on the command
  // line, would fail here.
  EXPECT_EQ(QCoreApplication::arguments(), QStringList{"qelvo_gui"});
  EXPECT_EQ(QCoreApplication::applicationName(), "QELVO");
  EXPECT_FALSE(QGuiApplication::windowIcon().isNull());

  // A second holder adopts the running application and never makes another.
  {
    ProductQtApplicationHolder second;
    ryn::qtui::create_qt_application(second);
    EXPECT_EQ(second.application, app);
    EXPECT_EQ(second.owned_application, nullptr);
  }
  // Checked after the second holder is gone: a holder that merely adopted the application must not
  // destroy or rename it when it goes out of scope.
  EXPECT_EQ(ryn::qtui::qt_application(), app);
  EXPECT_EQ(QCoreApplication::applicationName(), "QELVO");
}

TEST(QtApplication, StyleIsFusionBasedWithTheDarkPalette) {
  // The style sheet style wraps the installed one and owns it.
  const auto proxies = QApplication::style()->findChildren<QProxyStyle*>();
  // Fatal on purpose, because front() on an empty list is undefined.
  ASSERT_EQ(proxies.size(), 1);
  ASSERT_NE(proxies.front()->baseStyle(), nullptr);
  // Lower-cased so that the check does not depend on how the style capitalises its own name.
  EXPECT_EQ(proxies.front()->baseStyle()->name().toLower().toStdString(), "fusion");

  const QPalette p = QApplication::palette();
  struct Entry {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    const char* colour;
  };
  // Disabled is not just a copy of Active: Base goes from #14171c to #0d1115 and Button from
  // #171b20 to #11151a, while Highlight stays #3f7fd6 in both groups.
  const Entry entries[] = {
      {QPalette::Active, QPalette::Window, "#14171c"},        {QPalette::Inactive, QPalette::WindowText, "#c8d0d8"},
      {QPalette::Active, QPalette::Base, "#14171c"},          {QPalette::Active, QPalette::AlternateBase, "#171b20"},
      {QPalette::Active, QPalette::Text, "#c8d0d8"},          {QPalette::Active, QPalette::Button, "#171b20"},
      {QPalette::Active, QPalette::ButtonText, "#c8d0d8"},    {QPalette::Active, QPalette::Light, "#2b323a"},
      {QPalette::Active, QPalette::Midlight, "#242a31"},      {QPalette::Active, QPalette::Mid, "#2b323a"},
      {QPalette::Active, QPalette::Dark, "#14171c"},          {QPalette::Active, QPalette::Shadow, "#080a0d"},
      {QPalette::Active, QPalette::Highlight, "#3f7fd6"},     {QPalette::Inactive, QPalette::HighlightedText, "#ffffff"},
      {QPalette::Disabled, QPalette::Window, "#14171c"},      {QPalette::Disabled, QPalette::WindowText, "#65717e"},
      {QPalette::Disabled, QPalette::Text, "#65717e"},        {QPalette::Disabled, QPalette::ButtonText, "#65717e"},
      {QPalette::Disabled, QPalette::PlaceholderText, "#65717e"}, {QPalette::Disabled, QPalette::Base, "#0d1115"},
      {QPalette::Disabled, QPalette::Button, "#11151a"},      {QPalette::Disabled, QPalette::Highlight, "#3f7fd6"},
  };
  for (const auto& e : entries) {
    EXPECT_EQ(hex(p.color(e.group, e.role)), e.colour) << int(e.group) << "/" << int(e.role);
    // A colour can match while the brush carries a pattern or paints nothing, so the brush style
    // is checked separately.
    EXPECT_EQ(p.brush(e.group, e.role).style(), Qt::SolidPattern);
  }
}

TEST(QtApplication, StyleSheetsAreByteExact) {
  // Adjacent literals join into one string without separators, so the double spaces inside the
  // braces are part of the expected text. Splitting a literal elsewhere is harmless; adding or
  // losing a space is not.
  const QString app_sheet =
      "QGroupBox {  border: 1px solid #2b323a;  border-radius: 4px;  margin-top: 10px;  padding-top: 10px;}"
      "QGroupBox::title {  subcontrol-origin: margin;  left: 12px;  padding: 0 6px;}"
      "QToolTip {  background: #171b20;  color: #c8d0d8;  border: 1px solid #2b323a;  border-radius: 8px;"
      "  padding: 6px 9px;}"
      "QMenu::separator {  height: 1px;  background: #2b323a;  margin: 2px 8px;}"
      "QCheckBox, QRadioButton {  spacing: 8px;}"
      "QCheckBox:disabled, QRadioButton:disabled {  color: #65717e;}"
      "QPushButton[primaryAction=\"true\"] {  background: #3f7fd6;  border: 1px solid #3f7fd6;  color: #ffffff;"
      "  font-weight: 600;}"
      "QPushButton[primaryAction=\"true\"]:hover {  background: #356fbd;}"
      "QPushButton[primaryAction=\"true\"]:pressed {  background: #356fbd;}"
      "QPushButton[primaryAction=\"true\"]:disabled {  background: #171b20;  border: 1px solid #2b323a;"
      "  color: #65717e;  font-weight: 600;}"
      "QPushButton#sendToRipButton {  background: #171b20;  border: 1px solid #2b323a;  border-radius: 4px;"
      "  color: #c8d0d8;  font-weight: 600;  padding: 4px 16px;}"
      "QPushButton#sendToRipButton:enabled {  border: 1px solid #3f7fd6;}"
      "QPushButton#sendToRipButton:hover:enabled {  background: #242a31;  border: 1px solid #3f7fd6;}"
      "QPushButton#sendToRipButton:pressed:enabled {  background: #171b20;}"
      "QPushButton#sendToRipButton:disabled {  background: #171b20;  border: 1px solid #2b323a;  color: #65717e;}"
      "QPushButton#wizardStepButton:checked {  background: #3f7fd6;  border: 1px solid #3f7fd6;  color: #ffffff;"
      "  font-weight: 600;}"
      "QPushButton#wizardStepButton:checked:hover {  background: #356fbd;}"
      "QPushButton#wizardStepButton:checked:pressed {  background: #356fbd;}";
  // Guards the expected text itself: an accidental edit to the literal shows up here, apart from a
  // mismatch with the product's sheet. The text is plain ASCII, so the QString length equals the
  // byte count.
  EXPECT_EQ(app_sheet.size(), 1605);
  EXPECT_EQ(ryn::qtui::application_style_sheet(), app_sheet);
  // The function above returns the text; this shows that the same text was really installed on the
  // application.
  EXPECT_EQ(qApp->styleSheet(), app_sheet);

  const QString box_sheet =
      "QMessageBox {  background: #14171c;  color: #c8d0d8;  border: 1px solid #2b323a;  border-radius: 8px;}"
      "QMessageBox QLabel {  color: #c8d0d8;  background: transparent;  padding: 2px 4px;}"
      "QMessageBox QPushButton {  background: #171b20;  border: 1px solid #2b323a;  border-radius: 4px;"
      "  color: #c8d0d8;  padding: 6px 18px;  min-width: 72px;}"
      "QMessageBox QPushButton:hover {  background: #242a31;  border: 1px solid #3f7fd6;}"
      "QMessageBox QPushButton:pressed {  background: #171b20;}"
      "QMessageBox QPushButton:default {  border: 1px solid #3f7fd6;}";
  EXPECT_EQ(box_sheet.size(), 537);
  EXPECT_EQ(ryn::qtui::message_box_style_sheet(), box_sheet);
}

// The primary-action property turns a button blue; disabled it is grey on dark. Line edits get
// the lighter field colour from the style.
TEST(QtApplication, GrabbedWidgetsShowTheThemeColours) {
  // The window lives on the stack and owns the widgets made with new below, so they are deleted
  // with it at the end of the test.
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* primary = new QPushButton("Send to RIP", &window);
  // The sheet's [primaryAction="true"] selector is evaluated when the widget is polished. Setting
  // the property before show() means the rule applies at once; a later change would need a
  // repolish.
  primary->setProperty("primaryAction", true);
  auto* disabled = new QPushButton("Send to RIP", &window);
  disabled->setProperty("primaryAction", true);
  disabled->setEnabled(false);
  auto* edit = new QLineEdit(&window);
  layout->addWidget(primary);
  layout->addWidget(disabled);
  layout->addWidget(edit);
  window.resize(240, 160);
  window.show();
  // Lets the pending show and layout events run, so that the widgets have their final size and
  // style before they are grabbed.
  QApplication::processEvents();

  const QImage on = primary->grab().toImage();
  const QImage off = disabled->grab().toImage();
  qelvo_test::save_grab_for_review(on, "primary_button");
  qelvo_test::save_grab_for_review(off, "primary_button_disabled");
  ASSERT_FALSE(on.isNull());
  // Four pixels in from the left at half height lies inside the 1 px border but left of the
  // centred label, so the sample hits pure background.
  EXPECT_EQ(hex(on.pixelColor(4, on.height() / 2)), "#3f7fd6");
  // The primaryAction rule sets no border-radius, so even the corner pixel belongs to the border.
  EXPECT_EQ(hex(on.pixelColor(0, 0)), "#3f7fd6");  // the border too
  EXPECT_EQ(hex(off.pixelColor(4, off.height() / 2)), "#171b20");
  // At x = 0 the sample hits the border, which for a disabled button differs from the fill sampled
  // at x = 4.
  EXPECT_EQ(hex(off.pixelColor(0, off.height() / 2)), "#2b323a");
  // The sheet's font-weight of 600 is the numeric value of DemiBold in Qt 6.
  EXPECT_EQ(primary->font().weight(), QFont::DemiBold);

  const QImage field = edit->grab().toImage();
  qelvo_test::save_grab_for_review(field, "line_edit");
  // Fusion draws the frame in the window colour darkened by 140 %: the style hands it #3a4149.
  EXPECT_EQ(hex(field.pixelColor(0, field.height() / 2)), hex(QColor(0x3a, 0x41, 0x49).darker(140)));
  // setStyle() does not take ownership. Declaring the style before plain_edit makes it outlive the
  // widget, since locals are destroyed in reverse order; plain_edit likewise leaves its parent
  // window before that is destroyed.
  std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  QLineEdit plain_edit(&window);
  plain_edit.setStyle(fusion.get());
  // The same size keeps the sampled pixel at the same spot in both pictures.
  plain_edit.resize(edit->size());
  const QImage plain = plain_edit.grab().toImage();
  // Counter-check: with plain Fusion the frame derives from the palette's #14171c, so the lighter
  // frame above must come from the installed style.
  EXPECT_EQ(hex(plain.pixelColor(0, plain.height() / 2)), hex(QColor(0x14, 0x17, 0x1c).darker(140)));
}

}  // namespace
