/*
 * Builds the About dialog from fixed texts and checks the title, notices box, logo and close
 * button. Widgets are looked up by type or object name, so renaming "aboutNotices" breaks the
 * lookup.
 */
#include "ui/theme/about_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "qt_test_app.h"

namespace {

// The values are positional, so their order must follow the members of AboutDialogContent. The
// texts are distinct, which makes a swapped field visible.
ryn::gui::runtime::AboutDialogContent content() {
  return {"About QELVO", "QELVO", "Version 1", "Build 2", "Channel 3", "Vendor 4",
          "Open-source notices", "Notice text", "Done"};
}

TEST(AboutDialog, NoticesBoxLogoAndCloseButton) {
  ryn::AboutQtDialog dialog(content());
  EXPECT_EQ(dialog.windowTitle(), "About QELVO");
  EXPECT_EQ(dialog.minimumWidth(), 680);

  auto* notices = dialog.findChild<QPlainTextEdit*>("aboutNotices");
  ASSERT_NE(notices, nullptr);
  EXPECT_TRUE(notices->isReadOnly());
  EXPECT_EQ(notices->toPlainText(), "Notice text");
  EXPECT_EQ(notices->accessibleName(), "Open-source notices");
  EXPECT_EQ(notices->minimumHeight(), 96);
  EXPECT_EQ(notices->maximumHeight(), 132);
  // Compared character by character, including the double spaces inside the braces.
  EXPECT_EQ(notices->styleSheet(),
            "QPlainTextEdit {  color: #8f99a3;  background: #171b20;  border: none;  padding: 8px;}"
            "QPlainTextEdit:focus {  border: none;}");

  // No logo resource is bundled: the built-in picture is shown, scaled to 210 pixels.
  ASSERT_TRUE(QPixmap(":/qelvo/QELVO-LOGO.png").isNull());
  QPixmap logo;
  // Labels without a picture are skipped; if several had one, the last would be measured.
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (!label->pixmap().isNull()) logo = label->pixmap();
  }
  ASSERT_FALSE(logo.isNull());
  EXPECT_EQ(logo.width(), 210);
  // The expected height keeps a 173 by 150 ratio: 150 * 210 / 173 is about 182.08, and the
  // tolerance of 1 allows for rounding to whole pixels.
  EXPECT_NEAR(logo.height(), 150.0 * 210 / 173, 1.0);

  auto* buttons = dialog.findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  ASSERT_EQ(buttons->buttons().size(), 1);
  EXPECT_EQ(buttons->buttons()[0]->text(), "Done");
}

}  // namespace
