#pragma once

// The modal About window: the logo, the product heading, four lines of build details and a
// scrollable notices box, with the texts the runtime prepares (AboutDialogContent).

#include <QDialog>

#include "runtime/core/runtime_desktop.h"

namespace ryn {

class AboutQtDialog : public QDialog {
 public:
  explicit AboutQtDialog(const gui::runtime::AboutDialogContent& content);
};

// Runs the About dialog modally (size fixed at its size hint). False without a Qt application:
// nothing was shown.
bool show_about_dialog(const gui::runtime::AboutDialogContent& content);

}  // namespace ryn
