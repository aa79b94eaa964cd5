#pragma once

// What the update and What's New dialogs are shown with: the update status as the runtime builds
// it, the four operations the update dialog calls back, and the four texts of What's New. Texts
// are UTF-8. Plain records; the callables run on the GUI thread.

#include <functional>
#include <string>

#include "core/ui_language.h"

namespace ryn {

// The update status, shown as it is.
struct UpdateDialogViewModel {
  std::string update_server;
  std::string current_version;
  std::string current_build_id;
  std::string latest_version;
  std::string latest_build_id;
  std::string status_label;   // the "Update policy:" field
  std::string summary;        // the last check's details
  std::string release_notes;
  bool update_available = false;  // the release notes and their heading are shown
  bool can_install = false;       // "Update now" is enabled
};

// Any of them may be empty.
struct UpdateDialogOps {
  std::function<UpdateDialogViewModel()> view_model;
  std::function<UiLanguage()> language;  // English when empty
  // Runs a check; false with a non-empty error text is a failure to report.
  std::function<bool(std::string* error)> check_now;
  // Starts the update; true: the updater is starting and the dialog closes.
  std::function<bool(std::string* error)> update_now;
};

struct WhatsNewViewModel {
  std::string window_title;
  std::string title;  // the heading; none when empty
  std::string body;
  std::string close_text;
};

}  // namespace ryn
