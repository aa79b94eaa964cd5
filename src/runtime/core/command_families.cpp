#include "runtime/core/command_families.h"

#include <utility>

namespace ryn::gui::runtime {
namespace {

using qtui::MainWindowCommand;

constexpr const char* kFamilyNames[10] = {
    "app_menu",           "file_import",       "rip_output", "update",       "close_quit",
    "preview_navigation", "preparation_setup", "settings",   "color_config", "legacy_deferred",
};

std::size_t family_index(ProductGuiCommandFamily family) {
  const auto value = static_cast<std::int32_t>(family);
  return value >= 0 && value <= 8 ? static_cast<std::size_t>(value) : 9;
}

}  // namespace

const char* command_family_name(ProductGuiCommandFamily family) {
  return kFamilyNames[family_index(family)];
}

ProductGuiCommandFamily command_family_of(MainWindowCommand command) {
  using F = ProductGuiCommandFamily;
  const auto value = static_cast<std::int32_t>(command);
  if (value >= 0 && value <= 2) return F::file_import;
  if (value == 3 || value == 32) return F::rip_output;
  if (value >= 4 && value <= 6) return F::preview_navigation;
  if (value >= 7 && value <= 9) return F::preparation_setup;
  if (value >= 10 && value <= 14) return F::color_config;
  if (value >= 15 && value <= 23) return F::settings;
  if (value >= 24 && value <= 27) return F::update;
  if ((value >= 28 && value <= 30) || value == 34) return F::app_menu;
  if (value == 33) return F::close_quit;
  return F::legacy_deferred;  // 31, 35 and above, negative values
}

qtui::CommandResult make_unavailable_result(std::string code, std::string message) {
  qtui::CommandResult result;
  result.status = 1;
  result.code = std::move(code);
  result.message = std::move(message);
  return result;
}

ProductGuiCommandHandlers::Entry& ProductGuiCommandHandlers::entry(ProductGuiCommandFamily family) {
  return entries[family_index(family)];
}

const ProductGuiCommandHandlers::Entry& ProductGuiCommandHandlers::entry(
    ProductGuiCommandFamily family) const {
  return entries[family_index(family)];
}

qtui::CommandAvailability command_family_availability(
    const ProductGuiCommandHandlers& handlers, const qtui::MainWindowCommandRequest& request) {
  const auto& entry = handlers.entry(command_family_of(request.command));
  if (entry.availability) return entry.availability(request);
  if (entry.execute) return {};
  return {false, false, "No runtime command handler is installed for this command family."};
}

qtui::CommandResult dispatch_command_family(const ProductGuiCommandHandlers& handlers,
                                            const qtui::MainWindowCommandRequest& request,
                                            const qtui::UiWindowContext& window) {
  const ProductGuiCommandFamily family = command_family_of(request.command);
  const auto& entry = handlers.entry(family);
  if (entry.execute) return entry.execute(request, window);
  return make_unavailable_result("product_gui_runtime.family_handler_missing",
                                 std::string("No runtime command handler is installed for ") +
                                     command_family_name(family) + ".");
}

ProductGuiRuntimeDispatcher::ProductGuiRuntimeDispatcher(ProductGuiRuntimeProviders providers,
                                                         ProductGuiRuntimeState* state)
    : providers_(std::move(providers)), state_(state != nullptr ? state : &own_state_) {}

qtui::MainWindowSnapshot ProductGuiRuntimeDispatcher::snapshot() {
  qtui::MainWindowSnapshot snapshot =
      providers_.snapshot ? providers_.snapshot() : qtui::MainWindowSnapshot();
  state_->mirror_rows(snapshot);
  state_->fill_snapshot(snapshot);
  return snapshot;
}

UiLanguage ProductGuiRuntimeDispatcher::language() {
  return providers_.language ? providers_.language() : UiLanguage::English;
}

qtui::CommandAvailability ProductGuiRuntimeDispatcher::availability(
    const qtui::MainWindowCommandRequest& request) {
  return providers_.availability ? providers_.availability(request) : qtui::CommandAvailability();
}

qtui::CommandResult ProductGuiRuntimeDispatcher::execute(
    const qtui::MainWindowCommandRequest& request, const qtui::UiWindowContext& window) {
  if (providers_.command) return providers_.command(request, window);
  return make_unavailable_result("product_gui_runtime.dispatcher_missing",
                                 "No product GUI command dispatcher is installed.");
}

}  // namespace ryn::gui::runtime
