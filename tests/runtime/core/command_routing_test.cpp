/*
 * Checks how a main window command finds its handler and what comes back when there is none. A
 * command number maps to a family, the family selects an entry in the handler table, and that
 * entry's two optional functions answer availability and execution separately. The dispatcher
 * tests cover the layer that takes provider functions and a runtime state, with fallbacks for
 * absent providers. The last test fixes the status numbers of the result helpers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/core/command_families.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::CommandAvailability;
using ryn::qtui::CommandResult;
using ryn::qtui::MainWindowCommand;
using ryn::qtui::MainWindowCommandRequest;
using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::UiWindowContext;
using F = ProductGuiCommandFamily;

// Casts a plain number, so tests can also send values that belong to no command, such as -1.
MainWindowCommandRequest request_for(int value) {
  MainWindowCommandRequest request;
  request.command = static_cast<MainWindowCommand>(value);
  return request;
}

TEST(CommandRouting, EveryCommandValueGoesToItsFamily) {
  // The index is the command's number, so the order of the rows is part of the check. Families are
  // not single ranges: rip_output has 3 and 32, and app_menu has 28 to 30 and 34. A new command in
  // the middle would shift the rows after it.
  const F expected[35] = {F::file_import,
                          F::file_import,
                          F::file_import,
                          F::rip_output,
                          F::preview_navigation,
                          F::preview_navigation,
                          F::preview_navigation,
                          F::preparation_setup,
                          F::preparation_setup,
                          F::preparation_setup,
                          F::color_config,
                          F::color_config,
                          F::color_config,
                          F::color_config,
                          F::color_config,
                          F::settings,
                          F::settings,
                          F::settings,
                          F::settings,
                          F::settings,
                          F::settings,
                          F::settings,
                          F::settings,
                          F::settings,
                          F::update,
                          F::update,
                          F::update,
                          F::update,
                          F::app_menu,
                          F::app_menu,
                          F::app_menu,
                          F::legacy_deferred,
                          F::rip_output,
                          F::close_quit,
                          F::app_menu};
  for (int value = 0; value < 35; ++value) {
    EXPECT_EQ(command_family_of(static_cast<MainWindowCommand>(value)), expected[value]) << value;
  }
  // Numbers just past the table, far past it and below zero fall back to the deferred family
  // instead of failing.
  for (int value : {35, 36, 1000, -1}) {
    EXPECT_EQ(command_family_of(static_cast<MainWindowCommand>(value)), F::legacy_deferred)
        << value;
  }
}

TEST(CommandRouting, AvailabilityAndDispatchFollowTheEntries) {
  ProductGuiCommandHandlers handlers;
  std::vector<std::string> calls;
  // close_quit: both functions; rip_output: execute only; settings: availability only.
  handlers.entry(F::close_quit).execute = [&](const MainWindowCommandRequest& r,
                                              const UiWindowContext& w) {
    // Records the toolkit and the number of ids, which shows that the window context and the
    // request both reach the handler.
    calls.push_back("quit " + w.toolkit + " " + std::to_string(r.ids.size()));
    return CommandResult{0, "quit.ok", ""};
  };
  handlers.entry(F::close_quit).availability = [](const MainWindowCommandRequest&) {
    return CommandAvailability{true, false, "busy"};
  };
  handlers.entry(F::rip_output).execute = [&](const MainWindowCommandRequest& r,
                                              const UiWindowContext&) {
    calls.push_back("rip " + std::to_string(static_cast<int>(r.command)));
    return CommandResult{0, "rip.ok", ""};
  };
  handlers.entry(F::settings).availability = [](const MainWindowCommandRequest&) {
    return CommandAvailability{true, true, ""};
  };
  // An out-of-range family reaches the deferred entry.
  EXPECT_EQ(&handlers.entry(static_cast<F>(42)), &handlers.entry(F::legacy_deferred));

  // Command 33 belongs to close_quit, whose own availability function answers: visible but
  // disabled.
  const CommandAvailability quit = command_family_availability(handlers, request_for(33));
  EXPECT_TRUE(quit.visible);
  EXPECT_FALSE(quit.enabled);
  EXPECT_EQ(quit.reason, "busy");
  // Command 32 belongs to rip_output, which can execute but has no availability function. Such an
  // entry counts as visible and enabled.
  const CommandAvailability cancel = command_family_availability(handlers, request_for(32));
  EXPECT_TRUE(cancel.visible && cancel.enabled && cancel.reason.empty());
  // Command 34 belongs to app_menu, whose entry is empty. With neither function set the command is
  // hidden and disabled, with a general reason that names no family.
  const CommandAvailability about = command_family_availability(handlers, request_for(34));
  EXPECT_FALSE(about.visible || about.enabled);
  EXPECT_EQ(about.reason, "No runtime command handler is installed for this command family.");

  MainWindowCommandRequest quit_request = request_for(33);
  quit_request.ids = {"a", "b"};
  EXPECT_EQ(dispatch_command_family(handlers, quit_request, {7, "qt"}).code, "quit.ok");
  EXPECT_EQ(dispatch_command_family(handlers, request_for(32), {}).code, "rip.ok");
  // The order and the content show that each request reached its own family's handler once.
  EXPECT_EQ(calls, (std::vector<std::string>{"quit qt 2", "rip 32"}));

  // The settings entry has no execute function.
  const CommandResult output = dispatch_command_family(handlers, request_for(23), {});
  // Settings reports itself as enabled above, yet execution is refused: an availability function
  // does not stand in for an execute function.
  EXPECT_EQ(output.status, 1);
  EXPECT_EQ(output.message, "No runtime command handler is installed for settings.");
}

// The refusal names the family, not the command: 5 gives preview_navigation, 27 gives update, and
// the invalid -1 gives legacy_deferred.
TEST(CommandRouting, EmptyTableRefusesWithTheFamilyName) {
  const ProductGuiCommandHandlers handlers;
  const CommandResult zoom = dispatch_command_family(handlers, request_for(5), {});
  EXPECT_EQ(zoom.status, 1);
  EXPECT_EQ(zoom.code, "product_gui_runtime.family_handler_missing");
  EXPECT_EQ(zoom.message, "No runtime command handler is installed for preview_navigation.");
  EXPECT_EQ(dispatch_command_family(handlers, request_for(-1), {}).message,
            "No runtime command handler is installed for legacy_deferred.");
  EXPECT_EQ(dispatch_command_family(handlers, request_for(27), {}).message,
            "No runtime command handler is installed for update.");
}

TEST(RuntimeDispatcher, WithoutProvidersGivesTheFallbacks) {
  ProductGuiRuntimeState state;
  state.append_log_line("started");
  ProductGuiRuntimeDispatcher dispatcher({}, &state);
  const MainWindowSnapshot snapshot = dispatcher.snapshot();
  EXPECT_EQ(snapshot.log_text, "started");
  EXPECT_EQ(snapshot.update_phase, "none");
  // Taking a snapshot is counted in the state that was handed over, even without a snapshot
  // provider.
  EXPECT_EQ(state.snapshot_count, 1u);
  EXPECT_EQ(dispatcher.language(), ryn::UiLanguage::English);
  // Without providers a command still counts as available; only executing it reports that no
  // dispatcher is installed.
  const CommandAvailability available = dispatcher.availability(request_for(3));
  EXPECT_TRUE(available.visible && available.enabled && available.reason.empty());
  const CommandResult result = dispatcher.execute(request_for(3), {});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.code, "product_gui_runtime.dispatcher_missing");
  EXPECT_EQ(result.message, "No product GUI command dispatcher is installed.");

  // Without a state handed over the dispatcher works on its own.
  ProductGuiRuntimeDispatcher alone({}, nullptr);
  alone.snapshot();
  EXPECT_EQ(alone.state().snapshot_count, 1u);
  // Still 1 after the second dispatcher's snapshot, so that one counted in a state of its own.
  EXPECT_EQ(state.snapshot_count, 1u);
}

// The provider marks the first row as selected while the state names the second. The snapshot must
// follow the state, and the mirrored rows must keep what the provider delivered.
TEST(RuntimeDispatcher, MirrorsTheProvidersRowsThenFillsFromTheState) {
  ProductGuiRuntimeState state;
  state.selected_rip_output_ids = {"ripout:2"};
  ProductGuiRuntimeProviders providers;
  providers.snapshot = [] {
    MainWindowSnapshot s;
    s.rip_output_rows.resize(2);
    s.rip_output_rows[0].id = "ripout:1";
    s.rip_output_rows[0].selected = true;
    s.rip_output_rows[1].id = "ripout:2";
    return s;
  };
  providers.language = [] { return ryn::UiLanguage::Russian; };
  providers.command = [](const MainWindowCommandRequest& r, const UiWindowContext& w) {
    return CommandResult{0, main_window_command_token(r.command), w.toolkit};
  };
  providers.availability = [](const MainWindowCommandRequest&) {
    return CommandAvailability{true, false, "later"};
  };
  ProductGuiRuntimeDispatcher dispatcher(std::move(providers), &state);

  const MainWindowSnapshot snapshot = dispatcher.snapshot();
  EXPECT_FALSE(snapshot.rip_output_rows[0].selected);
  EXPECT_TRUE(snapshot.rip_output_rows[1].selected);
  ASSERT_EQ(state.mirrored_rip_output_rows.size(), 2u);
  // The mirror holds the provider's flags, so it has to be taken before the selection is filled in
  // from the state. In the other order these two checks would be reversed.
  EXPECT_TRUE(state.mirrored_rip_output_rows[0].selected);
  EXPECT_FALSE(state.mirrored_rip_output_rows[1].selected);

  EXPECT_EQ(dispatcher.language(), ryn::UiLanguage::Russian);
  EXPECT_EQ(dispatcher.availability(request_for(1)).reason, "later");
  const CommandResult result = dispatcher.execute(request_for(34), {1, "qt"});
  // The provider returns the token of command 34 as the code and the toolkit as the message, so
  // both arguments passed through unchanged.
  EXPECT_EQ(result.code, "about");
  EXPECT_EQ(result.message, "qt");
}

TEST(CommandResults, UnavailableAndFailedCarryTheirStatus) {
  const CommandResult unavailable = make_unavailable_result("a.b", "Not here.");
  EXPECT_EQ(unavailable.status, 1);
  EXPECT_EQ(unavailable.code, "a.b");
  EXPECT_EQ(unavailable.message, "Not here.");
  // Failures carry 3 and unavailable commands 1, so a caller can tell them apart without reading
  // the code text.
  EXPECT_EQ(make_failed_result("c.d", "Failed.").status, 3);
}

}  // namespace
