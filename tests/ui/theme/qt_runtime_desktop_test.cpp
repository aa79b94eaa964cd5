/*
 * Checks the desktop functions that the runtime receives from Qt: window operations addressed by
 * numeric id, and message boxes. Owner windows cross this boundary as ids, so the first test
 * follows an id from a live widget through disabling and re-enabling to the widget's destruction.
 * The second test queues an answer with answer_modal before it makes a blocking call, then
 * compares what the box showed with what the call returned. Both tests skip themselves in a run
 * without a Qt application, since widgets cannot exist there.
 */
#include "ui/theme/qt_runtime_desktop.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "qt_test_app.h"
#include "runtime/core/modal_launch.h"

namespace {

using ryn::qtui::QtModalOwnerWindowOps;

TEST(QtRuntimeDesktop, OwnerWindowOperationsFollowTheWidget) {
  if (qelvo_test::without_qt_application()) GTEST_SKIP();
  QtModalOwnerWindowOps ops;
  auto window = std::make_unique<QWidget>();
  auto* child = new QWidget(window.get());
  // winId() forces a native window into existence. Calling it on the child as well gives an id
  // that is real, so its rejection below is due to not being top-level.
  const std::uint64_t id = window->winId();
  const std::uint64_t child_id = child->winId();
  EXPECT_TRUE(ops.is_window(id));
  EXPECT_FALSE(ops.is_window(child_id));  // not a top-level window
  EXPECT_FALSE(ops.is_window(0));
  EXPECT_TRUE(ops.is_enabled(id));

  // Starts as true, so the check also fails if the callback never runs.
  bool enabled_during = true;
  EXPECT_TRUE(ryn::gui::runtime::run_modal_with_owner_disabled(&ops, id, [&] {
    enabled_during = window->isEnabled();
    return true;
  }));
  EXPECT_FALSE(enabled_during);
  EXPECT_TRUE(window->isEnabled());

  // Destroyed while the dialog ran: nothing is touched afterwards.
  EXPECT_FALSE(ryn::gui::runtime::run_modal_with_owner_disabled(&ops, id, [&] {
    // The id outlives the widget as a mere number; re-enabling the owner has to notice that no
    // window belongs to it any more.
    window.reset();
    return false;
  }));
  EXPECT_FALSE(ops.is_window(id));
  EXPECT_FALSE(ops.is_enabled(id));
}

TEST(QtRuntimeDesktop, MessageBoxesGoThroughTheStyledHelpers) {
  if (qelvo_test::without_qt_application()) GTEST_SKIP();
  const ryn::gui::runtime::ProductGuiRuntimeDesktop desktop = ryn::qtui::make_qt_runtime_desktop();
  ASSERT_TRUE(desktop.ask_ok_cancel && desktop.show_message_box && desktop.choose_open_files &&
              desktop.choose_open_file && desktop.choose_existing_directory &&
              desktop.choose_save_file && desktop.windows);
  QString title;
  QString text;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    // A fatal assertion in a lambda leaves just the lambda, not the test around it.
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  // Owner id 0 means no owner window. The umlauts check that the text is decoded as UTF-8.
  EXPECT_TRUE(desktop.ask_ok_cancel(0, "Send Diagnostic Report", "Größe?", 3, false));
  EXPECT_EQ(title, "Send Diagnostic Report");
  EXPECT_EQ(text, QString::fromUtf8("Größe?"));

  // The choice box: the styled box over the given window, the clicked button's key.
  QWidget owner;
  owner.show();
  QWidget* parent = nullptr;
  QString default_label;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    parent = box->parentWidget();
    default_label = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == "Zwei") button->click();
    }
  });
  ASSERT_TRUE(desktop.choose_option);
  // "Eins" is the default but "Zwei" is clicked, so the returned key must be "two", the key and
  // not the label.
  EXPECT_EQ(desktop.choose_option(owner.winId(), "T", "X", 3,
                                  {{"one", "Eins", true}, {"two", "Zwei", false}}, "one"),
            "two");
  EXPECT_EQ(parent, &owner);
  EXPECT_EQ(default_label, "Eins");
}

}  // namespace
