/*
 * Drives the Qt platform services through their public calls and checks the choices, error texts
 * and files that result. The choose_* calls block in a modal dialog, so a test first queues an
 * answer with answer_modal and then makes the call; the queued lambda runs inside the dialog's
 * event loop, records what it sees and closes the dialog. Because the lambda runs before the call
 * returns, it can capture locals by reference, and the recorded values are compared afterwards.
 * The last test needs no dialog: it works in a temporary directory and expects the updater calls
 * to report nothing.
 */
#include "ui/theme/qt_platform_services.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>

#include "qt_test_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;

// findChildren() searches recursively and follows the child lists, so the result reflects creation
// order, not the position on screen.
QStringList button_texts(QWidget* w) {
  QStringList texts;
  for (auto* b : w->findChildren<QPushButton*>()) texts << b->text();
  return texts;
}

// Returns null when no button is marked as default.
QPushButton* default_button(QWidget* w) {
  for (auto* b : w->findChildren<QPushButton*>()) {
    if (b->isDefault()) return b;
  }
  return nullptr;
}

TEST(QtPlatformServices, ColourConfigChoice) {
  QtProductGuiPlatformServices services;
  ProductGuiColorConfigChoiceRequest request;
  request.title = "Colour configuration";
  request.text = "Choose a colour configuration.";
  request.first_option_label = "First config";
  request.second_option_label = "Second config";
  // The first option is left unavailable although it has a label, so its button must be missing
  // and the default must fall to the second.
  request.second_option_available = true;

  QStringList texts;
  QString default_text;
  // Has to be queued before choose_color_config(), which does not return until the dialog is
  // closed.
  qelvo_test::answer_modal([&](QWidget* w) {
    texts = button_texts(w);
    default_text = default_button(w) ? default_button(w)->text() : QString();
    qelvo_test::save_grab_for_review(w->grab().toImage(), "colour_config_choice");
    w->close();
  });
  // Closing the window without pressing a button counts as skipping.
  EXPECT_EQ(services.choose_color_config(request), kColorConfigSkip);
  // No skip_label has been set yet, so the button reads "Cancel"; further down the label "Not now"
  // replaces it.
  EXPECT_EQ(texts, (QStringList{"Second config", "Cancel"}));
  EXPECT_EQ(default_text, "Second config");

  // With both options available the default moves to the first, yet the click on the second
  // decides the result.
  request.first_option_available = true;
  request.skip_label = "Not now";
  qelvo_test::answer_modal([&](QWidget* w) {
    texts = button_texts(w);
    default_text = default_button(w)->text();
    for (auto* b : w->findChildren<QPushButton*>()) {
      if (b->text() == "Second config") b->click();
    }
  });
  EXPECT_EQ(services.choose_color_config(request), kColorConfigSecondOption);
  EXPECT_EQ(texts, (QStringList{"First config", "Second config", "Not now"}));
  EXPECT_EQ(default_text, "First config");
}

TEST(QtPlatformServices, SettingsRecoveryAndArchiveCleanup) {
  QtProductGuiPlatformServices services;
  ProductGuiSettingsRecoveryRequest recovery;
  recovery.title = "Settings";
  recovery.message = "settings.json is damaged.";
  recovery.repair_label = "Repair";
  recovery.reset_label = "Reset";
  recovery.session_defaults_label = "Defaults for this session";
  recovery.retry_label = "Retry";
  recovery.exit_label = "Exit";
  // Labels for repair and session defaults are filled in too, but just the reset is offered. A
  // label alone must not bring up a button, hence three buttons below rather than five.
  recovery.reset_offered = true;
  QStringList texts;
  QString default_text;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    texts = button_texts(w);
    default_text = box->defaultButton()->text();
    for (auto* b : box->buttons()) {
      if (b->text() == "Retry") b->click();
    }
  });
  EXPECT_EQ(services.choose_settings_recovery(recovery), ProductGuiSettingsRecoveryChoice::retry);
  // QMessageBox arranges its buttons by role and platform, so the texts are sorted to compare the
  // set and not the order.
  texts.sort();
  EXPECT_EQ(texts, (QStringList{"Exit", "Reset", "Retry"}));
  EXPECT_EQ(default_text, "Exit");

  // reject() is what Escape leads to; it must give the same answer as the default button, Exit.
  qelvo_test::answer_modal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(services.choose_settings_recovery(recovery), ProductGuiSettingsRecoveryChoice::exit);

  ProductGuiArchiveCleanupPromptRequest cleanup;
  cleanup.title = "Old folder";
  cleanup.heading = "Heading";
  cleanup.body = "Body";
  cleanup.open_label = "Open";
  cleanup.delete_label = "Delete";
  cleanup.keep_label = "Keep";
  cleanup.do_not_remind_label = "Do not remind";
  // The cast yields a value outside the handled choices; the dialog must then fall back to Keep as
  // its default button.
  cleanup.default_choice = static_cast<ProductGuiArchiveCleanupChoice>(9);  // unknown
  QString text;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    text = box->text();
    default_text = box->defaultButton() ? box->defaultButton()->text() : QString();
    box->reject();
  });
  EXPECT_EQ(services.choose_archive_cleanup(cleanup), ProductGuiArchiveCleanupChoice::keep_old_folder);
  // Heading and body are joined into a single text with one blank line between them.
  EXPECT_EQ(text, "Heading\n\nBody");
  EXPECT_EQ(default_text, "Keep");

  // The program's own labels: each button is at least as wide as its label needs, none cut.
  cleanup.open_label = "Open old folder";
  cleanup.delete_label = "Delete old folder";
  cleanup.keep_label = "Keep old folder";
  cleanup.do_not_remind_label = "Do not remind me again";
  QStringList cut_labels;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    for (auto* b : box->buttons()) {
      if (b->width() < b->sizeHint().width()) cut_labels << b->text();
    }
    box->reject();
  });
  // The return value does not matter here; the lambda has already collected the labels that did
  // not fit.
  services.choose_archive_cleanup(cleanup);
  EXPECT_TRUE(cut_labels.isEmpty()) << cut_labels.join(", ").toStdString();

  // The short label comes back because the lambda finds its button by exact text. Default and
  // clicked button differ on purpose, which shows that the result follows the click.
  cleanup.do_not_remind_label = "Do not remind";
  cleanup.default_choice = ProductGuiArchiveCleanupChoice::delete_old_folder;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    for (auto* b : box->buttons()) {
      if (b->text() == "Do not remind") b->click();
    }
  });
  EXPECT_EQ(services.choose_archive_cleanup(cleanup), ProductGuiArchiveCleanupChoice::do_not_remind);
}

TEST(QtPlatformServices, FoldersTrashAndUpdaterSlots) {
  QtProductGuiPlatformServices services;
  qelvo_test::TempDir dir;
  // The temporary stream is closed at the end of the statement, so the file is on disk before the
  // calls below.
  std::ofstream(dir.file("file.txt")) << "x";
  EXPECT_EQ(services.open_folder("").error, "Folder path is empty.");
  // A regular file exists at this path, but it gives the same message as a missing folder.
  EXPECT_EQ(services.open_folder(dir.file("file.txt")).error, "Folder path does not exist.");

  const std::filesystem::path data_home = dir.path() / "data";
  std::filesystem::create_directories(data_home);
  // On Linux the home trash lies in $XDG_DATA_HOME/Trash. It must be redirected before the move,
  // so that the folder lands in the temporary directory and not in the user's own trash.
  // components_directory() is expected under the same root.
  qelvo_test::ScopedEnv data("XDG_DATA_HOME", data_home.string());
  const std::filesystem::path old_root = dir.path() / "old_archive";
  std::filesystem::create_directories(old_root / "lang");
  std::ofstream(old_root / "lang" / "en.json") << "{}";
  // A leftover text from an earlier call must be cleared on success, so the string starts out
  // non-empty.
  std::string error = "stale";
  EXPECT_TRUE(services.move_to_recycle_bin(old_root, &error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_FALSE(std::filesystem::exists(old_root));
  EXPECT_TRUE(std::filesystem::exists(data_home / "Trash" / "files" / "old_archive" / "lang" / "en.json"));
  EXPECT_TRUE(std::filesystem::exists(data_home / "Trash" / "info" / "old_archive.trashinfo"));

  EXPECT_FALSE(services.move_to_recycle_bin(dir.path() / "missing", &error));
  // rfind() with position 0 can match only at the start, which makes this a prefix test; the code
  // that follows the prefix is left open.
  EXPECT_EQ(error.rfind("QFile::moveToTrash recycle-bin delete failed. code=", 0), 0u) << error;
  // The error pointer is optional: with null the failure is still reported through the return
  // value.
  EXPECT_FALSE(services.move_to_recycle_bin(dir.path() / "missing", nullptr));
  EXPECT_FALSE(services.move_to_recycle_bin("", &error));
  EXPECT_EQ(error, "Archive root path is empty.");

  EXPECT_EQ(services.components_directory("background-removal.ben2"),
            data_home / "QELVO" / "components" / "background-removal.ben2");
  // /proc/self/exe is the kernel's link to the running binary, which gives an answer independent
  // of Qt.
  EXPECT_EQ(services.executable_directory(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
  EXPECT_FALSE(services.has_platform_app_updater());
  EXPECT_EQ(services.update_check_notice(), "Application update checks are handled by the shared updater.");
  // The four updater calls must each return an inert result: nothing handled, no serial and no
  // text.
  for (const auto& r : {services.start_platform_app_updater(), services.start_platform_update_check(),
                        services.platform_update_status(), services.open_platform_update_check()}) {
    EXPECT_FALSE(r.handled || r.ok || r.ready || r.busy || r.has_result || r.update_available);
    EXPECT_EQ(r.result_serial, 0u);
    EXPECT_TRUE(r.code.empty() && r.message.empty());
  }
}

}  // namespace
