// The settings, linearisation and colour-config commands of the menus and the side-effect plans.

#include "runtime/core/command_families.h"
#include "runtime/core/product_qt_runtime_service.h"

namespace ryn::gui::runtime {

qtui::CommandResult ProductQtRuntimeService::execute_settings_plan(
    ProductGuiSideEffectAction, const qtui::UiWindowContext&) {
  return make_unavailable_result("product_gui_runtime.side_effect_deferred_route_unsupported",
                                 "Runtime side-effect route is not implemented.");
}

qtui::CommandResult ProductQtRuntimeService::show_language_settings_with_result(
    const qtui::UiWindowContext&) {
  return make_unavailable_result("product_gui_runtime.side_effect_deferred_route_unsupported",
                                 "Runtime side-effect route is not implemented.");
}

}  // namespace ryn::gui::runtime
