#include "ui/dialogs/update_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog_test_support.h"

namespace {

ryn::UpdateDialogViewModel model(int generation, bool available, bool can_install) {
  ryn::UpdateDialogViewModel m;
  m.update_server = "https://updates.example";
  m.current_version = "1.0." + std::to_string(generation);
  m.current_build_id = "b1";
  m.latest_version = "1.1";
  m.latest_build_id = "b2";
  m.status_label = "Optional";
  m.summary = "Checked " + std::to_string(generation);
  m.release_notes = "Faster nesting.";
  m.update_available = available;
  m.can_install = can_install;
  return m;
}

QLineEdit* field(QWidget* d, const char* label) { return qelvo_test::widget_labelled<QLineEdit>(d, label); }

TEST(UpdateDialog, ShowsTheViewModelInEnglishWithoutALanguage) {
  ryn::UpdateDialogOps ops;
  ops.view_model = [] { return model(1, false, false); };
  ryn::UpdateQtDialog dialog(ops);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Update Status");
  EXPECT_FALSE(field(&dialog, "Update Server:")->isVisible());
  EXPECT_EQ(field(&dialog, "Current version:")->text(), "1.0.1");
  EXPECT_EQ(field(&dialog, "Latest build:")->text(), "b2");
  EXPECT_EQ(field(&dialog, "Update policy:")->text(), "Optional");
  EXPECT_TRUE(field(&dialog, "Update policy:")->isReadOnly());
  EXPECT_FALSE(qelvo_test::button_with_text(&dialog, "Update now")->isEnabled());
  bool heading_visible = true;
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (label->text() == "What's new in the new version:") heading_visible = label->isVisible();
  }
  EXPECT_FALSE(heading_visible);
  EXPECT_FALSE(dialog.findChild<QTextEdit*>()->isVisible());
  EXPECT_GE(dialog.minimumWidth(), 760);
}

TEST(UpdateDialog, CheckNowReportsAFailureWithAMessageAndRefreshes) {
  for (const char* message : {"Server unreachable.", ""}) {
    SCOPED_TRACE(message);
    int generation = 1;
    ryn::UpdateDialogOps ops;
    ops.view_model = [&] { return model(generation, true, true); };
    ops.check_now = [&](std::string* error) {
      ++generation;
      *error = message;
      return false;
    };
    std::vector<std::pair<QString, QString>> boxes;
    QString details_after;
    qelvo_test::answer_dialog([&](QDialog* d) {
      // The warning box of the check, when there is one, is answered by a timer of its own.
      QTimer box_watch;
      box_watch.setInterval(5);
      QObject::connect(&box_watch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          boxes.emplace_back(box->windowTitle(), box->text());
          box->accept();
        }
      });
      box_watch.start();
      qelvo_test::button_with_text(d, "Check now")->click();
      box_watch.stop();
      for (QLabel* label : d->findChildren<QLabel*>()) {
        if (label->text().startsWith("Checked")) details_after = label->text();
      }
      qelvo_test::button_with_text(d, "Close")->click();
    });
    EXPECT_FALSE(ryn::show_update_dialog(ops));
    if (*message == '\0') {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].first, "Update");
      EXPECT_EQ(boxes[0].second, QString::fromUtf8(message));
    }
    EXPECT_EQ(details_after, "Checked 2");
  }
}

TEST(UpdateDialog, OnlyASuccessfulUpdateNowEndsAccepted) {
  int attempts = 0;
  ryn::UpdateDialogOps ops;
  ops.view_model = [] { return model(1, true, true); };
  ops.update_now = [&](std::string*) { return ++attempts == 2; };
  bool open_after_failure = false;
  qelvo_test::answer_dialog([&](QDialog* d) {
    qelvo_test::save_grab_for_review(d->grab().toImage(), "update_dialog");
    auto* update = qelvo_test::button_with_text(d, "Update now");
    update->click();  // refused without a reason: no box, the dialog stays
    open_after_failure = d->isVisible();
    update->click();
  });
  EXPECT_TRUE(ryn::show_update_dialog(ops));
  EXPECT_TRUE(open_after_failure);
  EXPECT_EQ(attempts, 2);

  // Accepting any other way is no update.
  qelvo_test::answer_dialog([](QDialog* d) { d->accept(); });
  ops.update_now = {};
  EXPECT_FALSE(ryn::show_update_dialog(ops));
}

TEST(WhatsNewDialog, CloseButtonAcceptsAndTheWindowFrameRejects) {
  ryn::WhatsNewViewModel content{"What's New", "", "Line one.\nLine two.", "Got it"};
  int labels = -1;
  QSize minimum;
  qelvo_test::answer_dialog([&](QDialog* d) {
    labels = static_cast<int>(d->findChildren<QLabel*>().size());
    minimum = d->minimumSize();
    EXPECT_EQ(d->findChild<QTextEdit*>()->toPlainText(), "Line one.\nLine two.");
    qelvo_test::button_with_text(d, "Got it")->click();
  });
  EXPECT_TRUE(ryn::show_whats_new_dialog(content));
  EXPECT_EQ(labels, 0);  // no heading: only the notes and the button
  EXPECT_GE(minimum.width(), 680);
  EXPECT_GE(minimum.height(), 460);
  EXPECT_EQ(ryn::WhatsNewQtDialog(content).minimumSize(), QSize(680, 460));

  content.title = "Version 2";
  QString heading;
  qelvo_test::answer_dialog([&](QDialog* d) {
    heading = d->findChild<QLabel*>()->text();
    qelvo_test::save_grab_for_review(d->grab().toImage(), "whats_new_dialog");
    d->close();
  });
  EXPECT_FALSE(ryn::show_whats_new_dialog(content));
  EXPECT_EQ(heading, "Version 2");
}

}  // namespace
