/*
 * Checks how window commands and row interactions become side-effect plans, and which executor
 * each plan reaches. A harness supplies fake rows and one recording executor per adapter slot, so
 * a test can compare the plan with the slot that ran it. The main test runs a table of builder
 * calls: a refused call must return its code and a message and run nothing, an accepted one must
 * run exactly one plan. The other tests cover message wording, plan fields the table leaves out,
 * emptied slots, a missing row lookup and the owner derived from a row id.
 */
#include "runtime/core/side_effect_plans.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::CommandResult;
using ryn::qtui::MainWindowCommand;
using ryn::qtui::UiWindowContext;
using Route = ProductGuiSideEffectRoute;
using Action = ProductGuiSideEffectAction;
using RowKind = ProductGuiPreparationRowKind;

// Fake rows and executors: every executed plan is recorded with the route slot that ran it.
struct Harness {
  // The third value is the quantity that the builders start from: qty_minus on file:5 plans 4, and
  // qty_plus on nestfile:4:17 plans 4 from its 3. file:1 and file:999 sit at the ends of the
  // range, where a further step must change nothing. An id that is not in this map, such as
  // file:77, plays the missing row.
  std::map<std::string, ProductGuiPreparationRowState> rows = {
      {"file:1", {RowKind::file, true, 1, false}},
      {"file:5", {RowKind::file, true, 5, true}},
      {"file:999", {RowKind::file, true, 999, true}},
      {"nest:4", {RowKind::nest, true, 1, false}},
      {"nestfile:4:17", {RowKind::nest_file, true, 3, false}},
  };
  // Entries are in order of execution. The route is the slot the executor was installed in, kept
  // apart from plan.route, so that a plan handed to the wrong slot shows up as a difference.
  std::vector<std::pair<Route, ProductGuiSideEffectPlan>> executed;

  // The returned function points back to this harness, which must therefore stay in place and
  // outlive the adapters made from it.
  SideEffectExecutor executor(Route slot) {
    return [this, slot](const ProductGuiSideEffectPlan& plan, const UiWindowContext&) {
      executed.emplace_back(slot, plan);
      return CommandResult{0, "executed", ""};
    };
  }

  // With false only the row lookup is left unset; the executors are still installed, so a refusal
  // then comes from the lookup and not from an empty slot.
  ProductGuiSideEffectRuntimeAdapters adapters(bool with_lookup = true) {
    ProductGuiSideEffectRuntimeAdapters a;
    if (with_lookup) {
      a.row_state = [this](const std::string& id) {
        const auto it = rows.find(id);
        // An unknown id gives a default-made state, which the builders are expected to read as a
        // missing row.
        return it == rows.end() ? ProductGuiPreparationRowState{} : it->second;
      };
    }
    a.quantity_size = executor(Route::quantity_size);
    a.queue_output = executor(Route::queue_output);
    a.preview = executor(Route::preview);
    a.settings = executor(Route::settings);
    a.preparation_setup = executor(Route::preparation_setup);
    a.color_config = executor(Route::color_config);
    a.queue_selection = executor(Route::none);  // marks the queue-selection adapter
    return a;
  }
};

using Call = std::function<CommandResult(const ProductGuiSideEffectRuntimeAdapters&)>;

// Binds a builder that takes a window command. The command is passed as its number, so the table
// also pins the values of MainWindowCommand: reordering the enum would send these numbers to other
// commands.
Call command(CommandResult (ProductGuiSideEffectRuntimeAdapters::*builder)(MainWindowCommand,
                                                                           const UiWindowContext&)
                 const,
             int value) {
  return [=](const ProductGuiSideEffectRuntimeAdapters& a) {
    return (a.*builder)(static_cast<MainWindowCommand>(value), {});
  };
}

// Binds a builder that takes a row id and an action word. The strings are copied into the
// function, because it runs long after the table row that named them was built.
Call text(CommandResult (ProductGuiSideEffectRuntimeAdapters::*builder)(
              const std::string&, const std::string&, const UiWindowContext&) const,
          std::string target, std::string word) {
  return
      [=](const ProductGuiSideEffectRuntimeAdapters& a) { return (a.*builder)(target, word, {}); };
}

// What an accepted call must produce. The owner differs from the target only where a quantity
// change on a nest file belongs to its nest: nestfile:4:17 is owned by nest:4. The quantity is 0
// for actions that set none.
struct Expect {
  Route slot;
  Action action;
  std::string target;
  std::string owner;
  std::int32_t quantity;
};

// One row of the table. An empty plan means that a refusal is expected; for an accepted call the
// code field stays empty and is not read.
struct PlanCase {
  const char* name;
  Call call;
  // 0 when an executor ran, 1 for a command or word the builder does not take, 3 for an empty
  // request or a target that is missing or of the wrong kind. Queue removal is the exception: an
  // empty target gives 1 there.
  int status;
  std::string code;  // refusals: the code after the side-effect prefix
  std::optional<Expect> plan;
};

const std::string kUnsupportedPreview = "preview_command_unsupported";
using A = ProductGuiSideEffectRuntimeAdapters;

// Several cases mark a border between builders or inputs. set_background_manual_rgb:255 is refused
// by the preview builder and accepted by the colour one. Words are case-sensitive, so delete works
// on outputs and Delete does not. A move needs a source row but may have an empty destination, and
// rename_nest: is accepted with nothing after the colon.
std::vector<PlanCase> plan_cases() {
  // Quantities are worked out before the executor sees them: qty_minus takes 5 to 4 but leaves 1
  // at 1, qty_plus leaves 999 at 999, and qty_set:40 gives 40. The number must be readable as a
  // whole, so qty_set:4x is refused and not taken as 4.
  std::vector<PlanCase> cases = {
      // Family builders.
      {"zoom_out", command(&A::run_preview_navigation_command, 4), 0, "",
       Expect{Route::preview, Action::zoom_out, "", "", 0}},
      {"zoom_fit", command(&A::run_preview_navigation_command, 6), 0, "",
       Expect{Route::preview, Action::zoom_fit, "", "", 0}},
      {"preview add_files",
       command(&A::run_preview_navigation_command, 0),
       1,
       kUnsupportedPreview,
       {}},
      {"draft linearization", command(&A::run_preparation_command, 7), 0, "",
       Expect{Route::preparation_setup, Action::draft_linearization_dialog, "", "", 0}},
      {"wizard", command(&A::run_preparation_command, 9), 0, "",
       Expect{Route::preparation_setup, Action::linearization_wizard, "", "", 0}},
      {"preparation zoom_in",
       command(&A::run_preparation_command, 5),
       1,
       "preparation_command_unsupported",
       {}},
      {"nesting settings", command(&A::run_settings_command, 15), 0, "",
       Expect{Route::settings, Action::nesting_settings_dialog, "", "", 0}},
      {"output settings", command(&A::run_settings_command, 23), 0, "",
       Expect{Route::settings, Action::output_dialog, "", "", 0}},
      {"settings zoom_in",
       command(&A::run_settings_command, 5),
       1,
       "settings_command_unsupported",
       {}},
      {"export linearization", command(&A::run_color_config_command, 10), 0, "",
       Expect{Route::color_config, Action::export_linearization, "", "", 0}},
      {"import color config", command(&A::run_color_config_command, 13), 0, "",
       Expect{Route::color_config, Action::import_color_config, "", "", 0}},
      {"offer bundled",
       command(&A::run_color_config_command, 14),
       1,
       "color_command_unsupported",
       {}},

      // Quantity and size.
      {"qty_minus at 1", text(&A::run_quantity_size_interaction, "file:1", "qty_minus"), 0, "",
       Expect{Route::quantity_size, Action::set_quantity, "file:1", "file:1", 1}},
      {"qty_minus at 5", text(&A::run_quantity_size_interaction, "file:5", "qty_minus"), 0, "",
       Expect{Route::quantity_size, Action::set_quantity, "file:5", "file:5", 4}},
      {"qty_plus at 999", text(&A::run_quantity_size_interaction, "file:999", "qty_plus"), 0, "",
       Expect{Route::quantity_size, Action::set_quantity, "file:999", "file:999", 999}},
      {"qty_plus on a nest file",
       text(&A::run_quantity_size_interaction, "nestfile:4:17", "qty_plus"), 0, "",
       Expect{Route::quantity_size, Action::set_quantity, "nestfile:4:17", "nest:4", 4}},
      {"edit_size on a nest file",
       text(&A::run_quantity_size_interaction, "nestfile:4:17", "edit_size"), 0, "",
       Expect{Route::quantity_size, Action::edit_size, "nestfile:4:17", "nestfile:4:17", 0}},
      {"qty_set", text(&A::run_quantity_size_interaction, "file:1", "qty_set:40"), 0, "",
       Expect{Route::quantity_size, Action::set_quantity, "file:1", "file:1", 40}},
      {"qty_set unreadable",
       text(&A::run_quantity_size_interaction, "file:1", "qty_set:4x"),
       1,
       "quantity_action_unsupported",
       {}},
      {"single copy on a file",
       text(&A::run_quantity_size_interaction, "file:5", "toggle_single_copy_edit"), 0, "",
       Expect{Route::quantity_size, Action::toggle_single_copy_edit, "file:5", "file:5", 0}},
      {"single copy on a nest",
       text(&A::run_quantity_size_interaction, "nest:4", "toggle_single_copy_edit"),
       3,
       "single_copy_target_invalid",
       {}},
      {"single copy on a nest file",
       text(&A::run_quantity_size_interaction, "nestfile:4:17", "toggle_single_copy_edit"),
       3,
       "single_copy_target_invalid",
       {}},
      {"quantity empty",
       text(&A::run_quantity_size_interaction, "", "qty_plus"),
       3,
       "quantity_request_empty",
       {}},
      {"quantity missing row",
       text(&A::run_quantity_size_interaction, "file:77", "qty_plus"),
       3,
       "quantity_target_missing",
       {}},

      // Queue removal and output actions.
      {"delete row", text(&A::run_queue_remove_interaction, "file:1", "delete"), 0, "",
       Expect{Route::queue_output, Action::remove_preparation_row, "file:1", "file:1", 0}},
      {"remove other word",
       text(&A::run_queue_remove_interaction, "file:1", "cancel"),
       1,
       "queue_remove_action_unsupported",
       {}},
      {"remove without target",
       text(&A::run_queue_remove_interaction, "", "delete"),
       1,
       "queue_remove_action_unsupported",
       {}},
      {"remove missing row",
       text(&A::run_queue_remove_interaction, "file:77", "delete"),
       3,
       "queue_remove_target_missing",
       {}},

      // Preview effects and colours.
      {"toggle halftone",
       text(&A::run_preview_effect_interaction, "file:1", "toggle_halftone_preview"), 0, "",
       Expect{Route::preview, Action::toggle_halftone_preview, "file:1", "file:1", 0}},
      {"export png",
       text(&A::run_preview_effect_interaction, "file:1", "export_processed_preview_png"), 0, "",
       Expect{Route::preview, Action::export_processed_preview_png, "file:1", "file:1", 0}},
      {"preview setting",
       text(&A::run_preview_effect_interaction, "file:1", "set_knockout_tolerance_pct:5"), 0, "",
       Expect{Route::preview, Action::apply_preview_setting, "file:1", "file:1", 0}},
      {"refresh background hints",
       text(&A::run_preview_effect_interaction, "file:1", "refresh_background_hints"), 0, "",
       Expect{Route::preview, Action::apply_preview_setting, "file:1", "file:1", 0}},
      {"colour pick on preview route",
       text(&A::run_preview_effect_interaction, "file:1", "set_background_manual_rgb:255"),
       1,
       "preview_action_unsupported",
       {}},
      {"preview empty",
       text(&A::run_preview_effect_interaction, "file:1", ""),
       3,
       "preview_request_empty",
       {}},
      {"preview missing row",
       text(&A::run_preview_effect_interaction, "file:77", "toggle_halftone_preview"),
       3,
       "preview_target_missing",
       {}},
      {"colour pick",
       text(&A::run_color_config_interaction, "file:1", "set_background_manual_rgb:255"), 0, "",
       Expect{Route::color_config, Action::apply_preview_setting, "file:1", "file:1", 0}},
      {"colour other word",
       text(&A::run_color_config_interaction, "file:1", "toggle"),
       1,
       "color_action_unsupported",
       {}},
      {"colour empty",
       text(&A::run_color_config_interaction, "", "set_knockout_color_rgb:1"),
       3,
       "color_request_empty",
       {}},
      {"colour missing row",
       text(&A::run_color_config_interaction, "file:77", "set_knockout_color_rgb:1"),
       3,
       "color_target_missing",
       {}},

      // Nest setup.
      {"toggle nest", text(&A::run_preparation_setup_interaction, "nest:4", "toggle"), 0, "",
       Expect{Route::preparation_setup, Action::toggle_nest, "nest:4", "nest:4", 0}},
      {"vector grouped",
       text(&A::run_preparation_setup_interaction, "nest:4", "set_nest_mode:vector_grouped"), 0, "",
       Expect{Route::preparation_setup, Action::set_nest_mode_vector_grouped, "nest:4", "nest:4",
              0}},
      {"rename bare", text(&A::run_preparation_setup_interaction, "nest:4", "rename_nest:"), 0, "",
       Expect{Route::preparation_setup, Action::rename_nest, "nest:4", "nest:4", 0}},
      {"delete nest", text(&A::run_preparation_setup_interaction, "nest:4", "delete"), 0, "",
       Expect{Route::preparation_setup, Action::remove_preparation_row, "nest:4", "nest:4", 0}},
      {"nest mode on a file",
       text(&A::run_preparation_setup_interaction, "file:1", "set_nest_mode:box"),
       3,
       "preparation_target_invalid",
       {}},
      {"nest unknown word",
       text(&A::run_preparation_setup_interaction, "nest:4", "explode"),
       1,
       "preparation_action_unsupported",
       {}},
      {"nest empty",
       text(&A::run_preparation_setup_interaction, "nest:4", ""),
       3,
       "preparation_request_empty",
       {}},

      // Builders without a row lookup.
      {"output delete",
       [](const A& a) { return a.run_output_action_interaction({"ripout:1"}, "delete", {}); }, 0,
       "", Expect{Route::queue_output, Action::delete_rip_outputs, "", "", 0}},
      {"output toggle_group",
       [](const A& a) { return a.run_output_action_interaction({}, "toggle_group", {}); }, 0, "",
       Expect{Route::queue_output, Action::toggle_rip_output_group, "", "", 0}},
      {"output unknown",
       [](const A& a) { return a.run_output_action_interaction({}, "Delete", {}); },
       1,
       "output_action_unsupported",
       {}},
      {"move rows",
       [](const A& a) { return a.run_move_preparation_interaction({"file:1"}, "", {}); }, 0, "",
       Expect{Route::preparation_setup, Action::move_preparation_rows, "", "", 0}},
      {"move nothing",
       [](const A& a) { return a.run_move_preparation_interaction({}, "nest:4", {}); },
       3,
       "move_preparation_empty",
       {}},
      {"queue selection",
       [](const A& a) { return a.run_queue_selection_interaction({"ripout:2"}, {}); }, 0, "",
       Expect{Route::none, Action::select_rip_outputs, "", "", 0}},
  };
  return cases;
}

TEST(SideEffectPlans, BuildersPlanOrRefuse) {
  for (const PlanCase& c : plan_cases()) {
    // A new harness per case keeps the record empty at the start, so the counts below concern this
    // call alone.
    Harness harness;
    const CommandResult result = c.call(harness.adapters());
    EXPECT_EQ(result.status, c.status) << c.name;
    if (!c.plan) {
      EXPECT_EQ(result.code, "product_gui_runtime.side_effect." + c.code) << c.name;
      EXPECT_FALSE(result.message.empty()) << c.name;
      // A refusal has to come before any executor is called, or the side effect would happen
      // despite the failure status.
      EXPECT_TRUE(harness.executed.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(result.code, "executed") << c.name;
    // front() below needs an entry, and a second one would mean that the side effect was done
    // twice. A failed ASSERT leaves the whole test, so the remaining cases do not run.
    ASSERT_EQ(harness.executed.size(), 1u) << c.name;
    const auto& [slot, plan] = harness.executed.front();
    EXPECT_EQ(slot, c.plan->slot) << c.name;
    // Route::none as the slot marks queue selection. Its plan carries the route queue_output
    // although another adapter ran it, so slot and route cannot be compared with each other as in
    // the other cases.
    if (c.plan->slot != Route::none) {
      EXPECT_EQ(plan.route, c.plan->slot) << c.name;
    } else {
      EXPECT_EQ(plan.route, Route::queue_output) << c.name;
    }
    EXPECT_EQ(plan.action, c.plan->action) << c.name;
    EXPECT_EQ(plan.target_id, c.plan->target) << c.name;
    EXPECT_EQ(plan.owner_id, c.plan->owner) << c.name;
    EXPECT_EQ(plan.quantity, c.plan->quantity) << c.name;
  }
}

// The table only asks that a refusal has some message; here the wording is fixed for one refusal
// from each of four builders.
TEST(SideEffectPlans, RefusalMessages) {
  Harness harness;
  const A adapters = harness.adapters();
  EXPECT_EQ(adapters.run_settings_command(MainWindowCommand::zoom_in, {}).message,
            "Unsupported settings command.");
  EXPECT_EQ(adapters.run_quantity_size_interaction("nest:4", "toggle_single_copy_edit", {}).message,
            "Single-copy edit can only target a top-level file row.");
  EXPECT_EQ(adapters.run_preparation_setup_interaction("file:1", "toggle", {}).message,
            "Preparation/setup request target is not a nest group.");
  EXPECT_EQ(adapters.run_move_preparation_interaction({}, "", {}).message,
            "Move preparation request has no source rows.");
}

// Covers plan fields that the table does not compare. The indexes 0 to 3 used below follow the
// order of the four calls, so a call put in between them shifts the indexes.
TEST(SideEffectPlans, PlanFieldsTravelToTheExecutor) {
  Harness harness;
  const A adapters = harness.adapters();
  // The colour is wider than 24 bits on purpose: 0x1FFFFFF has to arrive as 0xFFFFFF.
  adapters.run_preview_color_interaction("pick_knockout", 0x1FFFFFFu, {});
  adapters.run_output_action_interaction({"ripout:1", "ripout:2"}, "save_to_folder", {});
  adapters.run_move_preparation_interaction({"file:1", "file:5"}, "nest:4", {});
  adapters.run_preparation_setup_interaction("nest:4", "rename_nest:Shirts", {});
  ASSERT_EQ(harness.executed.size(), 4u);
  const ProductGuiSideEffectPlan& colour = harness.executed[0].second;
  EXPECT_EQ(colour.action, Action::apply_picked_preview_color);
  EXPECT_EQ(colour.preview_command, "pick_knockout");
  EXPECT_EQ(colour.color, 0xFFFFFFu);
  const ProductGuiSideEffectPlan& save = harness.executed[1].second;
  // Output ids travel in ids, while moved rows use move_ids; both keep the order in which they
  // were given.
  EXPECT_EQ(save.ids, (std::vector<std::string>{"ripout:1", "ripout:2"}));
  EXPECT_EQ(save.command_text, "save_to_folder");
  const ProductGuiSideEffectPlan& move = harness.executed[2].second;
  EXPECT_EQ(move.move_ids, (std::vector<std::string>{"file:1", "file:5"}));
  EXPECT_EQ(move.move_destination_id, "nest:4");
  // The text is passed on whole, prefix included, and not cut down to the new name.
  EXPECT_EQ(harness.executed[3].second.command_text, "rename_nest:Shirts");
}

TEST(SideEffectPlans, MissingAdaptersAndLookup) {
  Harness harness;
  ProductGuiSideEffectRuntimeAdapters adapters = harness.adapters();
  // A default-made plan has the route none, which no slot serves, so it is refused with the same
  // code as a plan whose slot is empty.
  ProductGuiSideEffectPlan none;
  const CommandResult route_none = adapters.apply_side_effect_plan(none, {});
  EXPECT_EQ(route_none.status, 1);
  EXPECT_EQ(route_none.code, "product_gui_runtime.side_effect.adapter_missing");
  EXPECT_EQ(route_none.message, "No runtime side-effect adapter is installed.");
  adapters.preview = nullptr;
  // zoom_in is a supported preview command, so the plan is built and the refusal comes from the
  // emptied slot.
  EXPECT_EQ(adapters.run_preview_navigation_command(MainWindowCommand::zoom_in, {}).code,
            "product_gui_runtime.side_effect.adapter_missing");
  // Queue selection has a slot of its own outside the routes, hence its own code and message when
  // that slot is empty.
  adapters.queue_selection = nullptr;
  const CommandResult selection = adapters.run_queue_selection_interaction({"ripout:1"}, {});
  EXPECT_EQ(selection.status, 1);
  EXPECT_EQ(selection.code, "product_gui_runtime.side_effect.queue_selection_adapter_missing");
  EXPECT_EQ(selection.message, "No runtime queue selection adapter is installed.");

  // Without a lookup every row counts as missing.
  const A blind = harness.adapters(false);
  EXPECT_EQ(blind.run_quantity_size_interaction("file:1", "qty_plus", {}).code,
            "product_gui_runtime.side_effect.quantity_target_missing");
  // The nest builder uses one code for a missing row and for a row that is no nest, so the answer
  // differs in form from the other two here.
  EXPECT_EQ(blind.run_preparation_setup_interaction("nest:4", "toggle", {}).code,
            "product_gui_runtime.side_effect.preparation_target_invalid");
  EXPECT_EQ(blind.run_color_config_interaction("file:1", "set_knockout_color_rgb:1", {}).code,
            "product_gui_runtime.side_effect.color_target_missing");
  // Both sets of adapters record into the same harness, so this covers every call of the test.
  EXPECT_TRUE(harness.executed.empty());
}

// A quantity change on nestfile:4:17 is owned by nest:4. Only the first number names the nest, so
// nestfile:12:3:9 gives nest:12. An id with an empty first number or without a second one owns
// itself, and so does a nest file when its size is edited.
TEST(SideEffectPlans, NestReferenceOwner) {
  struct Case {
    const char* target;
    Action action;
    const char* owner;
  };
  const Case cases[] = {
      {"nestfile:4:17", Action::set_quantity, "nest:4"},
      {"nestfile:12:3:9", Action::set_quantity, "nest:12"},
      {"nestfile::17", Action::set_quantity, "nestfile::17"},
      {"nestfile:4", Action::set_quantity, "nestfile:4"},
      {"nestfile:4:17", Action::edit_size, "nestfile:4:17"},
      {"file:4", Action::set_quantity, "file:4"},
  };
  for (const Case& c : cases) {
    // The word is qty_plus even in the edit_size case, so there the action argument alone decides
    // the owner.
    const ProductGuiSideEffectPlan plan = parse_nest_reference(c.target, "qty_plus", c.action);
    EXPECT_EQ(plan.owner_id, c.owner) << c.target;
    EXPECT_EQ(plan.target_id, c.target);
    // The parser leaves the route open. It has to be set before the plan is applied, because a
    // plan with the route none is refused.
    EXPECT_EQ(plan.route, Route::none);
  }
}

}  // namespace
