/*
 * Checks how file dialog arguments are turned into Qt terms and how save dialogs choose a start
 * folder and complete a name. Filters, suffixes and paths are tested as plain string functions,
 * then real QFileDialogs are driven through answer_modal, which must be set up before each
 * blocking call. The folder test moves the home, configuration and settings locations into a
 * temporary folder. Its steps form one sequence in which later steps rely on what earlier ones
 * saved.
 */
#include "ui/theme/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qt_test_app.h"
#include "support/file_dialog_answer.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

TEST(FileDialogFilter, PairsBecomeQtFilters) {
  struct Case {
    // A std::string made with the s suffix keeps the embedded NULs; a plain const char* would be
    // cut at the first one when converted.
    std::string list;  // pair-and-NUL form, the final NUL included
    const char* expected;
  };
  using namespace std::string_literals;
  // Semicolons between patterns become spaces, and pairs are joined with ";;". A description that
  // already ends with its patterns in brackets does not get them twice. With no usable pair left,
  // the result is the All Files filter.
  const Case cases[] = {
      {"Images\0*.png;*.jpg\0\0"s, "Images (*.png *.jpg)"},
      {"PNG image (*.png)\0*.png\0\0"s, "PNG image (*.png)"},
      {"A\0*.a\0B\0*.b\0\0"s, "A (*.a);;B (*.b)"},
      {"A\0*.a\0B\0\0"s, "A (*.a)"},                          // an empty pattern ends the list
      {"   \0*.x\0\0"s, "All Files (*.*)"},                    // a blank description is skipped
      {"  \0*.x\0C\0 *.c \0\0"s, "C (*.c)"},
      {"Image Files (*.tif;*.png)\0*.tif;*.png\0\0"s, "Image Files (*.tif *.png)"},
      {"A;B\0*.a\0\0"s, "A B (*.a)"},
      {"\0"s, "All Files (*.*)"},
  };
  for (const auto& c : cases) {
    // c_str() passes the embedded NULs on, and the converter finds the end by itself: in the
    // two-pair list it reads A, *.a, B, *.b and stops at the empty string after them.
    EXPECT_EQ(ryn::qtui::convert_file_dialog_filter(c.list.c_str()).toStdString(), c.expected) << c.expected;
  }
  EXPECT_EQ(ryn::qtui::convert_file_dialog_filter(nullptr), "All Files (*.*)");
}

TEST(FileDialogFilter, SuffixAndSavePathCompletion) {
  // Surrounding blanks and all leading dots go, so "..png " gives "png"; null and empty input both
  // give an empty suffix.
  EXPECT_EQ(ryn::qtui::normalize_default_suffix("..png "), "png");
  EXPECT_EQ(ryn::qtui::normalize_default_suffix(" prn"), "prn");
  EXPECT_EQ(ryn::qtui::normalize_default_suffix(""), "");
  EXPECT_EQ(ryn::qtui::normalize_default_suffix(nullptr), "");

  struct Case {
    const char* path;
    const char* suffix;
    const char* suggested;
    const char* expected;
  };
  // A path ending in a slash takes the trimmed suggested name, or "untitled" if that is blank. An
  // existing extension is kept, so job.prt does not become job.prt.prn. An empty path stays empty,
  // even with a suggestion.
  const Case cases[] = {
      {"/srv/out/", "prn", "  ", "/srv/out/untitled.prn"},
      {"/srv/out/", "prn", " sheet ", "/srv/out/sheet.prn"},
      {"/srv/out/job.prt", "prn", "", "/srv/out/job.prt"},
      {"/srv/out/job", "prn", "", "/srv/out/job.prn"},
      {"/srv/out/job", "", "", "/srv/out/job"},
      {"", "prn", "x", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ryn::qtui::complete_save_path(c.path, c.suffix, c.suggested).toStdString(), c.expected) << c.path;
  }
}

TEST(FileDialogs, SaveDialogCompletesTheChosenName) {
  qelvo_test::TempDir dir;
  QString selected_before;
  QString default_suffix;
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    default_suffix = dialog->defaultSuffix();
    dialog->setDirectory(QString::fromStdString(dir.path().string()));
    // The name is typed without an extension, so the ".prn" in the returned path must come from
    // the default suffix.
    qelvo_test::type_into_file_dialog(dialog, dir.file("sheet"));  // and the Save button
  });
  // A non-empty start value proves that the function writes the output: the full path on success
  // and an empty string on cancel.
  std::string path = "stale";
  EXPECT_TRUE(ryn::qtui::choose_save_file(0, "Save", "Printer files\0*.prn\0\0", ".prn", "job", path));
  EXPECT_EQ(default_suffix, "prn");
  EXPECT_EQ(path, dir.file("sheet.prn"));

  qelvo_test::answer_modal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  path = "stale";
  // Null title, filter, suffix and suggestion are all accepted, and cancelling gives false.
  EXPECT_FALSE(ryn::qtui::choose_save_file(0, nullptr, nullptr, nullptr, nullptr, path));
  EXPECT_EQ(path, "");
}

// A save dialog for a bare file name never opens in the process's working folder: it opens where
// that kind of file was last saved, else in the documents folder, else in the home folder.
TEST(FileDialogs, SaveDialogsOpenInTheLastFolderUsedElseTheDocumentsFolder) {
  qelvo_test::TempDir home;
  const qelvo_test::ScopedEnv home_env("HOME", home.path().string());
  const qelvo_test::ScopedEnv config_env("XDG_CONFIG_HOME", home.file("config"));  // no user-dirs.dirs
  const qelvo_test::ScopedEnv documents_env("XDG_DOCUMENTS_DIR");
  const QString settings_dir = QString::fromStdString(home.file("qsettings"));
  // Sends user-scope native settings into the temporary folder as well.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir);
  const QString documents = QString::fromStdString(home.file("Documents"));
  const QString packages = QString::fromStdString(home.file("packages"));
  const QString working = QString::fromStdString(home.file("working"));
  // The working folder must really exist; otherwise a dialog avoiding it would prove nothing.
  QDir().mkpath(working);
  const QString before = QDir::currentPath();
  QDir::setCurrent(working);

  // Each step opens a save dialog, notes where it opened and saves into `save_into`.
  struct Step {
    const char* what;
    std::function<void()> before;
    const char* suffix;
    QString expected_folder;
    QString save_into;
  };
  const QString exports = QString::fromStdString(home.file("exports"));
  // The order matters. The first step saves "ryncolor" into packages, so the second opens there;
  // the third creates Documents and saves "rynlin" into exports; the fourth deletes packages,
  // which sends "ryncolor" to Documents; the fifth finds "rynlin" still at exports.
  const std::vector<Step> steps = {
      {"nothing remembered, no documents folder: home", [] {}, "ryncolor",
       QString::fromStdString(home.path().string()), packages},
      {"the folder this kind was last saved into", [] {}, "ryncolor", packages, packages},
      {"another kind, nothing remembered: documents", [&] { QDir().mkpath(documents); }, "rynlin", documents,
       exports},
      {"the folder last saved into is gone: documents", [&] { QDir(packages).removeRecursively(); }, "ryncolor",
       documents, exports},
      {"the other kind keeps its own", [] {}, "rynlin", exports, exports},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    // Created after `before` has run, so a folder removed by the step is not brought back unless
    // the step saves into it.
    QDir().mkpath(step.save_into);
    QString opened_in;
    qelvo_test::answer_modal([&](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(dialog, nullptr);
      // Read before setDirectory below changes it, as this is the folder the dialog picked by
      // itself.
      opened_in = dialog->directory().absolutePath();
      dialog->setDirectory(step.save_into);
      qelvo_test::type_into_file_dialog(dialog, step.save_into + "/chosen");
    });
    std::string path;
    const std::string suffix = step.suffix;
    // The suggestion, such as package.rynlin, is a bare name with no folder, so the start folder
    // has to come from memory or the fallbacks.
    EXPECT_TRUE(ryn::qtui::choose_save_file(0, "Export", "Packages\0*.pkg\0\0", suffix.c_str(),
                                            ("package." + suffix).c_str(), path));
    EXPECT_EQ(opened_in, QDir(step.expected_folder).absolutePath());
    EXPECT_NE(opened_in, QDir(working).absolutePath());
    EXPECT_EQ(path, (step.save_into + "/chosen." + QString::fromStdString(suffix)).toStdString());
  }
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  QDir::setCurrent(before);
}

}  // namespace
