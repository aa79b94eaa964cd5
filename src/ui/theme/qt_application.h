#pragma once

// The process's one QApplication and the dark look every window shares: a Fusion-based proxy
// style, the application palette and style sheet. The program's real command line never
// reaches Qt: Qt sees only the name "qelvo_gui", so its own settings come from the environment
// alone (QT_QPA_PLATFORM and the like). GUI thread only.

#include <QString>

class QApplication;

namespace ryn::qtui {

// Owned by the program's run for its whole length; its destruction deletes the application it
// created (an adopted one stays its creator's).
struct ProductQtApplicationHolder {
  ProductQtApplicationHolder() = default;
  ~ProductQtApplicationHolder();
  ProductQtApplicationHolder(const ProductQtApplicationHolder&) = delete;
  ProductQtApplicationHolder& operator=(const ProductQtApplicationHolder&) = delete;

  int argc = 1;
  char program_name[10] = "qelvo_gui";
  char* argv[2] = {program_name, nullptr};
  QApplication* owned_application = nullptr;
  QApplication* application = nullptr;  // null when none could be had
};

// Adopts an existing QApplication or creates one, then names it "QELVO" and installs the icon,
// style, palette and style sheet. When a core application exists that is not a QApplication the
// holder stays without one; the caller reports it.
void create_qt_application(ProductQtApplicationHolder& holder);

// The process's application when it is a QApplication, else null.
QApplication* qt_application();

// The application style sheet (one line, 1605 characters) and the message-box style sheet (537).
QString application_style_sheet();
QString message_box_style_sheet();

}  // namespace ryn::qtui
