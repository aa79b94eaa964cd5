#include "ui/theme/file_dialogs.h"

#include <QApplication>
#include <QFileDialog>

#include <gtest/gtest.h>

#include <string>

#include "qt_test_app.h"
#include "support/temp_dir.h"

namespace {

TEST(FileDialogFilter, PairsBecomeQtFilters) {
  struct Case {
    std::string list;  // pair-and-NUL form, the final NUL included
    const char* expected;
  };
  using namespace std::string_literals;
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
    EXPECT_EQ(ryn::qtui::convert_file_dialog_filter(c.list.c_str()).toStdString(), c.expected) << c.expected;
  }
  EXPECT_EQ(ryn::qtui::convert_file_dialog_filter(nullptr), "All Files (*.*)");
}

TEST(FileDialogFilter, SuffixAndSavePathCompletion) {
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
    dialog->selectFile(QString::fromStdString(dir.file("sheet")));
    static_cast<QDialog*>(dialog)->accept();  // as the Save button does
  });
  std::string path = "stale";
  EXPECT_TRUE(ryn::qtui::choose_save_file(0, "Save", "Printer files\0*.prn\0\0", ".prn", "job", path));
  EXPECT_EQ(default_suffix, "prn");
  EXPECT_EQ(path, dir.file("sheet.prn"));

  qelvo_test::answer_modal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  path = "stale";
  EXPECT_FALSE(ryn::qtui::choose_save_file(0, nullptr, nullptr, nullptr, nullptr, path));
  EXPECT_EQ(path, "");
}

}  // namespace
