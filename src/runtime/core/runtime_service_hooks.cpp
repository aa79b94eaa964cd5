/*
 * Answers four commands with a "not available" result by handing the service's runtime state and
 * the command's own name to one shared reporter; a derived hooks class that overrides a command
 * replaces that answer.
 */
#include "runtime/core/runtime_service_hooks.h"

#include "runtime/core/not_built.h"
#include "runtime/core/product_qt_runtime_service.h"

namespace ryn::gui::runtime {

// Defined out of line because reading runtime_state needs the complete service type, which the
// hooks header only forward-declares.
qtui::CommandResult ProductQtRuntimeHooks::show_output_settings_with_result(
    ProductQtRuntimeService& service, const qtui::UiWindowContext&) {
  return report_not_available(service.runtime_state, "show_output_settings_with_result");
}

qtui::CommandResult ProductQtRuntimeHooks::show_whats_new_with_result(
    ProductQtRuntimeService& service, const qtui::UiWindowContext&) {
  return report_not_available(service.runtime_state, "show_whats_new_with_result");
}

// The window context stays unnamed: the answer is the same whichever window asked.
qtui::CommandResult ProductQtRuntimeHooks::show_update_with_result(ProductQtRuntimeService& service,
                                                                   const qtui::UiWindowContext&) {
  return report_not_available(service.runtime_state, "show_update_with_result");
}

qtui::CommandResult ProductQtRuntimeHooks::start_background_ai_pack_install_with_result(
    ProductQtRuntimeService& service, const qtui::UiWindowContext&) {
  // The literal repeats the method's name by hand, so renaming the method leaves it unchanged.
  return report_not_available(service.runtime_state,
                              "start_background_ai_pack_install_with_result");
}

}  // namespace ryn::gui::runtime
