#pragma once

// The spine every window command passes: the dispatcher sorts a command into one of ten
// families and runs the family's function from the handler table. A missing provider, family
// function or handler never throws; it becomes an "unavailable" result naming what is missing.
// GUI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/ui_language.h"
#include "runtime/core/main_window_command.h"
#include "runtime/core/main_window_snapshot.h"
#include "runtime/core/runtime_state.h"

namespace ryn::gui::runtime {

enum class ProductGuiCommandFamily : std::int32_t {
  app_menu = 0,
  file_import = 1,
  rip_output = 2,
  update = 3,
  close_quit = 4,
  preview_navigation = 5,
  preparation_setup = 6,
  settings = 7,
  color_config = 8,
  legacy_deferred = 9,
};

const char* command_family_name(ProductGuiCommandFamily family);
ProductGuiCommandFamily command_family_of(qtui::MainWindowCommand command);

qtui::CommandResult make_unavailable_result(std::string code, std::string message);
// Its twin make_failed_result (status 3) is declared with the import session
// (input/import/import_session.h, included through main_window_command.h).

using CommandExecuteFunction = std::function<qtui::CommandResult(
    const qtui::MainWindowCommandRequest&, const qtui::UiWindowContext&)>;
using CommandAvailabilityFunction =
    std::function<qtui::CommandAvailability(const qtui::MainWindowCommandRequest&)>;

// One entry per family in the order of the enumeration; filled once and moved, never copied.
struct ProductGuiCommandHandlers {
  struct Entry {
    CommandExecuteFunction execute;
    CommandAvailabilityFunction availability;
  };

  ProductGuiCommandHandlers() = default;
  ProductGuiCommandHandlers(ProductGuiCommandHandlers&&) = default;
  ProductGuiCommandHandlers& operator=(ProductGuiCommandHandlers&&) = default;
  ProductGuiCommandHandlers(const ProductGuiCommandHandlers&) = delete;
  ProductGuiCommandHandlers& operator=(const ProductGuiCommandHandlers&) = delete;

  // A value outside app_menu..color_config gives the legacy_deferred entry.
  Entry& entry(ProductGuiCommandFamily family);
  const Entry& entry(ProductGuiCommandFamily family) const;

  std::array<Entry, 10> entries;
};

qtui::CommandAvailability command_family_availability(
    const ProductGuiCommandHandlers& handlers, const qtui::MainWindowCommandRequest& request);
qtui::CommandResult dispatch_command_family(const ProductGuiCommandHandlers& handlers,
                                            const qtui::MainWindowCommandRequest& request,
                                            const qtui::UiWindowContext& window);

struct ProductGuiRuntimeProviders {
  std::function<qtui::MainWindowSnapshot()> snapshot;
  std::function<UiLanguage()> language;
  CommandAvailabilityFunction availability;
  CommandExecuteFunction command;
};

class ProductGuiRuntimeDispatcher {
 public:
  // Works on `state` when given, else on a state of its own.
  ProductGuiRuntimeDispatcher(ProductGuiRuntimeProviders providers, ProductGuiRuntimeState* state);
  ProductGuiRuntimeDispatcher(const ProductGuiRuntimeDispatcher&) = delete;
  ProductGuiRuntimeDispatcher& operator=(const ProductGuiRuntimeDispatcher&) = delete;

  // The provider's snapshot (else a default one), mirrored into the state and then filled from
  // it, in that order: the mirrored rows keep the provider's selected flags.
  qtui::MainWindowSnapshot snapshot();
  UiLanguage language();
  qtui::CommandAvailability availability(const qtui::MainWindowCommandRequest& request);
  qtui::CommandResult execute(const qtui::MainWindowCommandRequest& request,
                              const qtui::UiWindowContext& window);

  ProductGuiRuntimeState& state() { return *state_; }

 private:
  ProductGuiRuntimeProviders providers_;
  ProductGuiRuntimeState own_state_;
  ProductGuiRuntimeState* state_;
};

}  // namespace ryn::gui::runtime
