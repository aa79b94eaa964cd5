#pragma once

// The archive-copy guard: an archive (portable) copy may not run the GUI. It tells the operator
// so, offers to start the installed program (when the per-user installation exists) or to open
// the download page, and ends the run with 18 whatever the answer. It runs before the program's
// own Qt application exists, so it asks under a short-lived application of its own.

#include <functional>
#include <string>

namespace ryn::app {

// The operator's question and the two actions; tests answer them in process.
struct ArchiveGuardOperations {
  // Yes/No question with an information icon and no owner; true for Yes.
  std::function<bool(const std::string& title, const std::string& text)> ask_yes_no;
  // Starts the installed program in its own folder, detached; true when started.
  std::function<bool(const std::string& program, const std::string& working_folder)> start_program;
  std::function<bool(const std::string& url)> open_url;
};

ArchiveGuardOperations default_archive_guard_operations();

// The per-user data folder + "/Programs/QELVO/qelvo_gui"; empty when that folder is unknown.
std::string installed_app_path();

// The publisher's download page (a build setting).
std::string archive_guard_download_url();

int run_archive_copy_migration_guard();
int run_archive_copy_migration_guard(const ArchiveGuardOperations& operations);

}  // namespace ryn::app
