/*
 * Picks one of two questions by looking for a program file at the per-user installed path, acts on
 * a Yes, and gives the same exit code on both branches. The overload without arguments sets up Qt
 * when a display seems reachable, then hands the default operations to the other overload, which
 * makes the decision. That one asks, starts programs and opens pages through the operations it is
 * given, while the look at the disk is made directly.
 */
#include "app/archive_guard.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#include <filesystem>
#include <iostream>
#include <memory>

#include "core/detached_start.h"
#include "core/platform_paths.h"
#include "update/installation_kind.h"

#ifndef QELVO_DOWNLOAD_PAGE_URL
#define QELVO_DOWNLOAD_PAGE_URL "https://qelvo.example/download"
#endif

namespace ryn::app {

namespace {

// One non-empty variable is enough; no connection is tried. QT_QPA_PLATFORM counts too, because it
// can choose a Qt platform that needs no display.
bool display_reachable() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!get_environment_variable_utf8(name).empty()) return true;
  }
  return false;
}

// Qt ends the process when it cannot reach a display; without one (or without an application)
// the question goes to standard error and counts as No.
bool ask_with_message_box(const std::string& title, const std::string& text) {
  // The cast also fails for a plain QCoreApplication, which cannot show widgets, so that case
  // takes the text path too.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    std::cerr << title << "\n\n" << text << "\n";
    return false;
  }
  QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                  QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

// lstat looks at the name itself, so a symbolic link is refused even when it leads to a real
// program; a missing path gives false as well.
bool is_regular_file_not_link(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Trailing separators are dropped first: "/a/b/" becomes "/a/b" and gives "/a". The
// has_relative_path test ends the loop at a bare root, whose parent is itself.
std::string folder_of(const std::string& program) {
  std::filesystem::path path(program);
  while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  return path.parent_path().string();
}

}  // namespace

std::string installed_app_path() {
  const std::string data = local_data_home();
  // Without this the path would be relative and be looked up under the current directory.
  if (data.empty()) return {};
  return (std::filesystem::path(data) / "Programs" / "QELVO" / "qelvo_gui").string();
}

std::string archive_guard_download_url() { return QELVO_DOWNLOAD_PAGE_URL; }

ArchiveGuardOperations default_archive_guard_operations() {
  ArchiveGuardOperations operations;
  operations.ask_yes_no = ask_with_message_box;
  operations.start_program = [](const std::string& program, const std::string& folder) {
    DetachedStartRequest request;
    request.executable = program;
    request.working_directory = folder;
    return start_detached_process(request, nullptr);
  };
  operations.open_url = [](const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  };
  return operations;
}

int run_archive_copy_migration_guard() {
  // A short-lived application of its own for the question and the desktop call.
  static int argc = 1;
  // QApplication keeps referring to argc and argv for its whole life, hence static storage and a
  // writable array.
  static char name[] = "qelvo_gui";
  static char* argv[] = {name, nullptr};
  std::unique_ptr<QApplication> owned;
  // Qt allows one application object at a time, so an existing one is used as it is. The owned one
  // is destroyed on return, after the guard has finished with it, which leaves room for the
  // program to make its own.
  if (display_reachable() && QCoreApplication::instance() == nullptr) {
    owned = std::make_unique<QApplication>(argc, argv);
  }
  return run_archive_copy_migration_guard(default_archive_guard_operations());
}

int run_archive_copy_migration_guard(const ArchiveGuardOperations& operations) {
  const std::string installed = installed_app_path();
  if (!installed.empty() && is_regular_file_not_link(installed)) {
    const bool yes = operations.ask_yes_no(
        "QELVO archive migration complete",
        "QELVO is already installed in the standard Windows location.\n\nOpen installed QELVO "
        "now?\n\nThis archive "
        "copy will not continue normal portable operation or download normal updates.");
    if (yes) operations.start_program(installed, folder_of(installed));
    return 18;
  }
  const std::string text =
      archive_migration_message() +
      "\n\nInstall and migrate now: download and run the current QELVO installer from:\n" +
      archive_guard_download_url() +
      "\n\nOpen the download page now?\n\nMore details: old archive folders are kept until you "
      "explicitly choose "
      "Open old folder, Delete old folder, Keep old folder, or Do not remind me again after "
      "successful migration.";
  if (operations.ask_yes_no("QELVO installer migration required", text)) {
    operations.open_url(archive_guard_download_url());
  }
  return 18;
}

}  // namespace ryn::app
