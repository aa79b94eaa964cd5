/*
 * Exercises the dialog helpers with real modal boxes and windows: choice boxes, yes/no and
 * OK/Cancel questions, window preparation, button fitting, window ids and text lookup. A modal
 * call returns only once its box has ended, so each test first hands answer_modal a callback,
 * which then inspects the open box and ends it. Values seen inside the callback are copied into
 * locals and checked after the call, when the box itself may no longer exist.
 */
#include "ui/theme/dialog_helpers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "qt_test_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using ryn::qtui::StyledMessageBoxChoice;

// Finds a button by its exact visible text and gives null if there is none. Callers use it for
// choices, whose labels they set themselves.
QPushButton* button_labelled(QWidget* box, const QString& label) {
  for (auto* b : box->findChildren<QPushButton*>()) {
    if (b->text() == label) return b;
  }
  return nullptr;
}

// Two choices are marked as default, and "Third" must win over "First". The click on "Second" then
// shows that the returned key follows the pressed button and not the default one.
TEST(StyledMessageBox, ClickedChoiceGivesItsKeyAndTheLaterDefaultWins) {
  const std::vector<StyledMessageBoxChoice> choices = {
      {"first", "First", true}, {"second", "Second", false}, {"third", "Third", true}};
  QString default_label;
  QString style_sheet;
  bool plain_text = false;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    // A failed ASSERT in here leaves the callback, not the test.
    ASSERT_NE(box, nullptr);
    default_label = box->defaultButton() ? box->defaultButton()->text() : QString();
    style_sheet = box->styleSheet();
    plain_text = box->textFormat() == Qt::PlainText;
    // The picture has to be taken before the click, because the click ends the box.
    qelvo_test::save_grab_for_review(box->grab().toImage(), "styled_message_box");
    button_labelled(box, "Second")->click();
  });
  EXPECT_EQ(ryn::qtui::styled_message_box(nullptr, "Title", "Text", ryn::qtui::kMessageKindCritical, choices,
                                          "none", ryn::qtui::kSizingModeFitButtons),
            "second");
  EXPECT_EQ(default_label, "Third");
  EXPECT_EQ(style_sheet, ryn::qtui::message_box_style_sheet());
  EXPECT_TRUE(plain_text);
}

TEST(StyledMessageBox, EndedWithoutAChoiceGivesTheDefaultKey) {
  // Neither choice is marked as default, so a default button can come only from the default key
  // "exit".
  const std::vector<StyledMessageBoxChoice> choices = {{"retry", "Retry", false}, {"exit", "Exit", false}};
  QString default_label;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    default_label = box->defaultButton() ? box->defaultButton()->text() : QString();
    box->reject();  // the window ends with no button pressed
  });
  EXPECT_EQ(ryn::qtui::styled_message_box(nullptr, "T", "X", 0, choices, "exit", 0), "exit");
  EXPECT_EQ(default_label, "Exit");  // the default key marks its button

  // No choices: the default key without showing anything.
  EXPECT_EQ(ryn::qtui::styled_message_box(nullptr, "T", "X", 0, {}, "keep", 0), "keep");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The title bar's close button and Escape end a box of action buttons too, with the default key;
// a box that ignored them would keep the operator in a modal window with no way out but a choice.
TEST(StyledMessageBox, CloseButtonAndEscapeGiveTheDefaultKey) {
  const std::vector<StyledMessageBoxChoice> choices = {
      {"save", "Save", true}, {"send", "Send", false}, {"cancel", "Cancel", false}};
  struct Case {
    const char* how;
    std::string default_key;
  };
  // "cancel" is the key of one of the buttons, while "later" belongs to none. Getting "later" back
  // shows that the default key is returned as given and need not match a choice.
  const Case cases[] = {{"close", "cancel"}, {"escape", "cancel"}, {"close", "later"},
                        {"escape", "later"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.default_key);
    bool still_open = false;
    qelvo_test::answer_modal([&](QWidget* w) {
      if (std::string(c.how) == "close") {
        w->close();
      } else {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
      }
      still_open = w->isVisible();
      // If the box ignored the close or the key, it is ended here, so that the test reports
      // still_open instead of hanging in the modal call.
      if (still_open) qobject_cast<QMessageBox*>(w)->reject();
    });
    EXPECT_EQ(ryn::qtui::styled_message_box(nullptr, "T", "X", ryn::qtui::kMessageKindQuestion,
                                            choices, c.default_key,
                                            ryn::qtui::kSizingModeFitButtons),
              c.default_key);
    EXPECT_FALSE(still_open);
  }
}

// The default argument decides only which button is preselected. Escape answers false even when
// the default is yes, and a click on Yes answers true even when the default is no.
TEST(QuestionBoxes, EscapeMeansNoAndTheButtonsAnswer) {
  const auto press = [](QWidget* w, int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    // Sent directly to the box, so the result does not depend on which window has the keyboard
    // focus.
    QApplication::sendEvent(w, &event);
  };
  qelvo_test::answer_modal([&](QWidget* w) { press(w, Qt::Key_Escape); });
  EXPECT_FALSE(ryn::qtui::ask_yes_no(nullptr, "T", "Sure?", true));

  QString default_label;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    default_label = box->defaultButton()->text();
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_TRUE(ryn::qtui::ask_yes_no(nullptr, "T", "Sure?", false));
  // The label is compared with the No button of a throwaway box, which avoids fixing a text that
  // can vary with platform or translation.
  EXPECT_EQ(default_label, QMessageBox().addButton(QMessageBox::No)->text());

  qelvo_test::answer_modal([&](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click(); });
  EXPECT_TRUE(ryn::qtui::ask_ok_cancel(nullptr, "T", "Go?", ryn::qtui::kMessageKindWarning, false));
  qelvo_test::answer_modal([&](QWidget* w) { press(w, Qt::Key_Escape); });
  EXPECT_FALSE(ryn::qtui::ask_ok_cancel(nullptr, "T", "Go?", ryn::qtui::kMessageKindWarning, true));

  int buttons = 0;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    // Counted inside the callback, as the box is about to be ended by the click.
    buttons = static_cast<int>(box->buttons().size());
    box->button(QMessageBox::Ok)->click();
  });
  ryn::qtui::show_message_box(nullptr, "T", "Done.", 0);
  EXPECT_EQ(buttons, 1);
}

TEST(DialogWindows, AParentlessDialogJoinsTheActiveMainWindow) {
  QMainWindow main_window;
  main_window.show();
  main_window.activateWindow();
  // Made active explicitly, because showing a window does not guarantee activation on each
  // platform. The ASSERT below confirms it, since the choice of parent depends on it.
  QApplication::setActiveWindow(&main_window);
  QApplication::processEvents();
  ASSERT_EQ(QApplication::activeWindow(), &main_window);

  // Created on the heap without a parent. Preparing it makes the main window its parent, and the
  // main window then deletes it, so no delete is needed here.
  auto* dialog = new QDialog;
  ryn::qtui::prepare_fixed_dialog_window(dialog);
  EXPECT_EQ(dialog->parentWidget(), &main_window);
  const Qt::WindowFlags flags = dialog->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(dialog->windowIcon().isNull());

  // Has its parent from the start, which must be kept. It is declared after the main window and
  // therefore destroyed first, so the parent does not try to delete a stack object.
  QDialog resizable(&main_window);
  ryn::qtui::prepare_resizable_dialog_window(&resizable);
  EXPECT_TRUE(resizable.isSizeGripEnabled());
  EXPECT_FALSE(resizable.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
  EXPECT_EQ(resizable.parentWidget(), &main_window);
}

TEST(DialogWindows, FittingGrowsToTheSizeHintAndWidgetIdsResolve) {
  QDialog dialog;
  auto* button = new QPushButton("A rather long button label that must not be cut", &dialog);
  // Far below what the label needs, so the two modes can be told apart: kSizingModeNone leaves 10,
  // and kSizingModeFitButtons raises it to the width of the size hint.
  button->setMinimumWidth(10);
  dialog.resize(20, 20);
  ryn::qtui::fit_dialog_buttons_to_size_hints(&dialog, {button}, ryn::qtui::kSizingModeNone);
  EXPECT_EQ(button->minimumWidth(), 10);
  // The null entry must be skipped. The dialog starts at 20 by 20 and has to grow, and its minimum
  // width rises too, so it cannot be narrowed again below its hint.
  ryn::qtui::fit_dialog_buttons_to_size_hints(&dialog, {button, nullptr}, ryn::qtui::kSizingModeFitButtons);
  EXPECT_EQ(button->minimumWidth(), button->sizeHint().width());
  EXPECT_GE(dialog.width(), dialog.sizeHint().width());
  EXPECT_GE(dialog.minimumWidth(), dialog.sizeHint().width());

  EXPECT_EQ(ryn::qtui::widget_for_window_id(0), nullptr);
  QWidget window;
  // winId() creates the native window if there is none yet, which gives the lookup something to
  // find.
  const auto id = static_cast<std::uint64_t>(window.winId());
  EXPECT_EQ(ryn::qtui::widget_for_window_id(id), &window);
  ryn::qtui::set_widget_disabled(&window, true);
  EXPECT_FALSE(window.isEnabled());
  // A null widget must be accepted without effect.
  ryn::qtui::set_widget_disabled(nullptr, true);
}

// The inline Russian text is used only for Russian and only if it is not empty; the other cases
// fall back to English. With both texts null the result is an empty string.
TEST(UiTextQString, InlineRussianForUntranslatedTextsAndEnglishOtherwise) {
  qelvo_test::TempDir lang_dir;  // no language files: only the built-in tables answer
  // Declared after the folder it points to, so the variable is restored before the folder is
  // removed.
  qelvo_test::ScopedEnv env("RYN_UI_LANG_DIR", lang_dir.path().string());
  const char* english = "A sentence the catalogue does not translate";
  const char* russian = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
  EXPECT_EQ(ryn::qtui::ui_text_qstring(ryn::UiLanguage::Russian, english, russian), QString::fromUtf8(russian));
  EXPECT_EQ(ryn::qtui::ui_text_qstring(ryn::UiLanguage::French, english, russian), QString::fromUtf8(english));
  EXPECT_EQ(ryn::qtui::ui_text_qstring(ryn::UiLanguage::English, english, russian), QString::fromUtf8(english));
  EXPECT_EQ(ryn::qtui::ui_text_qstring(ryn::UiLanguage::Russian, english, ""), QString::fromUtf8(english));
  EXPECT_EQ(ryn::qtui::ui_text_qstring(ryn::UiLanguage::Russian, nullptr, nullptr), QString());
}

}  // namespace
