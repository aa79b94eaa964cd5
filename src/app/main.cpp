#include <iostream>

#include "app/gui_session.h"
#include "app/product_controller.h"
#include "ui/mainwindow/main_window.h"

int main(int argc, char** argv) {
  // The desktop program runs the main window; the controller library stays free of it so its
  // tests can fake the window.
  ryn::app::gui_session_hooks().run_main_window_shell = &ryn::qtui::run_main_window_shell;
  const int code = ryn::app::qelvo_product_controller_main(argc, argv);
  std::cout.flush();
  return code;
}
