#pragma once

// The command families of the application menu (What's New, diagnostics, language, About),
// file import (files, folder, archive) and updates (start-up check, active-time tick, update
// dialog, AI pack), and the About dialog's content. GUI thread; the dialogs are modal.

#include "core/build_identity.h"
#include "runtime/core/main_window_command.h"
#include "runtime/core/runtime_desktop.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

qtui::CommandResult handle_app_menu_command(ProductQtRuntimeService& service,
                                            const qtui::MainWindowCommandRequest& request,
                                            const qtui::UiWindowContext& window);
qtui::CommandResult handle_add_files_command(ProductQtRuntimeService& service,
                                             const qtui::MainWindowCommandRequest& request,
                                             const qtui::UiWindowContext& window);
qtui::CommandResult handle_update_menu_command(ProductQtRuntimeService& service,
                                               const qtui::MainWindowCommandRequest& request,
                                               const qtui::UiWindowContext& window);

// The About content of a build: fixed English texts, the build's version, id and channel.
AboutDialogContent make_about_dialog_content(const BuildIdentity& identity);
// Shows the About dialog of the running build through the installed desktop: 0 once it was shown
// and closed, 1 when nothing could be shown (no dialog runner, no Qt application).
int show_about_dialog_with_result();

}  // namespace ryn::gui::runtime
