/*
 * Turns commands and row interactions of the user interface into side-effect plans and hands them
 * to the adapter installed for their route. Each builder checks its request first, such as an
 * empty target, an unknown row or an unsupported text, and returns a refusal without calling an
 * adapter. An accepted request becomes a plan with an action and a route, and
 * apply_side_effect_plan picks the callback by that route. Queue selection is the exception, as it
 * has a callback of its own. Nothing here changes rows or settings directly; the builders read row
 * state through a lookup callback and leave the change to the adapter.
 */
#include "runtime/core/side_effect_plans.h"

#include <string_view>
#include <utility>

#include "runtime/core/command_families.h"
#include "runtime/core/interactions.h"

namespace ryn::gui::runtime {
namespace {

using Action = ProductGuiSideEffectAction;
using Route = ProductGuiSideEffectRoute;
using qtui::CommandResult;

// Put in front of each refusal name below, so "adapter_missing" becomes
// "product_gui_runtime.side_effect.adapter_missing".
constexpr const char* kPrefix = "product_gui_runtime.side_effect.";

// For requests that have no handler: an unsupported command or text, or an adapter that is not
// installed.
CommandResult refuse_unavailable(const char* name, const char* message) {
  return make_unavailable_result(std::string(kPrefix) + name, message);
}

// For requests of a known kind whose content is wrong, such as a missing row or an empty list.
CommandResult refuse_failed(const char* name, const char* message) {
  return make_failed_result(std::string(kPrefix) + name, message);
}

// rfind with position 0 can match only at the start, so the rest of a long text is not searched.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A family builder's table: command value -> action, one route for all.
struct CommandAction {
  // Commands must be unique within a table, because the search stops at the first match.
  qtui::MainWindowCommand command;
  Action action;
};

// Shared by the four menu command builders. The table's length is deduced from the array, so an
// entry can be added without changing a count. A command that is not in the table ends in the
// caller's refusal.
template <std::size_t N>
CommandResult build_from_command(const ProductGuiSideEffectRuntimeAdapters& adapters,
                                 const CommandAction (&table)[N], Route route,
                                 qtui::MainWindowCommand command,
                                 const qtui::UiWindowContext& window, const char* refusal_name,
                                 const char* refusal_message) {
  for (const CommandAction& entry : table) {
    if (entry.command != command) continue;
    // Only route and action are filled in. Menu commands have no target row, so the other fields
    // keep their defaults.
    ProductGuiSideEffectPlan plan;
    plan.route = route;
    plan.action = entry.action;
    return adapters.apply_side_effect_plan(plan, window);
  }
  return refuse_unavailable(refusal_name, refusal_message);
}

}  // namespace

// Fills in the fields common to plans with a target row. The owner is normally the target itself;
// for a quantity change on a file inside a nest it becomes the nest, which the executor then
// selects. The route is left for the caller to set.
ProductGuiSideEffectPlan parse_nest_reference(const std::string& target_id,
                                              const std::string& command_text,
                                              ProductGuiSideEffectAction action) {
  ProductGuiSideEffectPlan plan;
  plan.target_id = target_id;
  plan.owner_id = target_id;
  plan.command_text = command_text;
  plan.action = action;
  constexpr std::string_view kNestFile = "nestfile:";
  // Other actions on a nest file keep the file as their owner.
  if (action == Action::set_quantity && starts_with(target_id, "nestfile:")) {
    const std::string rest = target_id.substr(kNestFile.size());
    const std::size_t colon = rest.find(':');
    // "nestfile:7:2" leaves "7:2", the colon is at 1 and the owner becomes "nest:7". Without a
    // second colon, or with nothing before it as in "nestfile::2", the owner stays the target.
    if (colon != std::string::npos && colon != 0) plan.owner_id = "nest:" + rest.substr(0, colon);
  }
  return plan;
}

ProductGuiPreparationRowState ProductGuiSideEffectRuntimeAdapters::look_up(
    const std::string& row_id) const {
  // Without a lookup callback a default row state is returned instead of calling an empty
  // function. Callers test its found flag before they use the rest.
  return row_state ? row_state(row_id) : ProductGuiPreparationRowState();
}

// The one way from a finished plan to its adapter for the builders below, apart from queue
// selection. The adapter's result is returned unchanged.
CommandResult ProductGuiSideEffectRuntimeAdapters::apply_side_effect_plan(
    const ProductGuiSideEffectPlan& plan, const qtui::UiWindowContext& window) const {
  // Points at the member callback, so the std::function is not copied for each call.
  const SideEffectExecutor* executor = nullptr;
  switch (plan.route) {
    case Route::quantity_size:
      executor = &quantity_size;
      break;
    case Route::queue_output:
      executor = &queue_output;
      break;
    case Route::preview:
      executor = &preview;
      break;
    case Route::settings:
      executor = &settings;
      break;
    case Route::preparation_setup:
      executor = &preparation_setup;
      break;
    case Route::color_config:
      executor = &color_config;
      break;
    default:
      break;
  }
  // Covers both a route without a case and a route whose callback was never set. The null test
  // comes first, because the second test dereferences the pointer.
  if (executor == nullptr || !*executor) {
    return refuse_unavailable("adapter_missing", "No runtime side-effect adapter is installed.");
  }
  return (*executor)(plan, window);
}

CommandResult ProductGuiSideEffectRuntimeAdapters::run_preview_navigation_command(
    qtui::MainWindowCommand command, const qtui::UiWindowContext& window) const {
  using C = qtui::MainWindowCommand;
  // The plans are built like the others, although the executor answers zoom actions as unavailable
  // because the canvas handles them.
  static constexpr CommandAction kTable[] = {{C::zoom_out, Action::zoom_out},
                                             {C::zoom_in, Action::zoom_in},
                                             {C::zoom_fit, Action::zoom_fit}};
  return build_from_command(*this, kTable, Route::preview, command, window,
                            "preview_command_unsupported",
                            "Unsupported preview navigation command.");
}

CommandResult ProductGuiSideEffectRuntimeAdapters::run_preparation_command(
    qtui::MainWindowCommand command, const qtui::UiWindowContext& window) const {
  using C = qtui::MainWindowCommand;
  // These open dialogs or the wizard and need no row, unlike the nest actions that share the same
  // route.
  static constexpr CommandAction kTable[] = {
      {C::draft_linearization, Action::draft_linearization_dialog},
      {C::linearization, Action::linearization_dialog},
      {C::linearization_wizard, Action::linearization_wizard}};
  return build_from_command(*this, kTable, Route::preparation_setup, command, window,
                            "preparation_command_unsupported",
                            "Unsupported preparation/setup command.");
}

CommandResult ProductGuiSideEffectRuntimeAdapters::run_settings_command(
    qtui::MainWindowCommand command, const qtui::UiWindowContext& window) const {
  using C = qtui::MainWindowCommand;
  // The output command belongs to this table too, but the executor opens it through a different
  // call than the other dialogs.
  static constexpr CommandAction kTable[] = {
      {C::nesting_settings, Action::nesting_settings_dialog},
      {C::default_job_settings, Action::default_job_settings_dialog},
      {C::printer_settings, Action::printer_settings_dialog},
      {C::image_processing, Action::image_processing_dialog},
      {C::filename_copies, Action::filename_copies_dialog},
      {C::sheet_annotations, Action::sheet_annotations_dialog},
      {C::rip_performance, Action::rip_performance_dialog},
      {C::hot_folder, Action::hot_folder_dialog},
      {C::output, Action::output_dialog}};
  return build_from_command(*this, kTable, Route::settings, command, window,
                            "settings_command_unsupported", "Unsupported settings command.");
}

CommandResult ProductGuiSideEffectRuntimeAdapters::run_color_config_command(
    qtui::MainWindowCommand command, const qtui::UiWindowContext& window) const {
  using C = qtui::MainWindowCommand;
  // Import and export share the route with the pick-color interaction, but these plans carry no
  // target row.
  static constexpr CommandAction kTable[] = {
      {C::export_linearization, Action::export_linearization},
      {C::import_linearization, Action::import_linearization},
      {C::export_color_config, Action::export_color_config},
      {C::import_color_config, Action::import_color_config}};
  return build_from_command(*this, kTable, Route::color_config, command, window,
                            "color_command_unsupported", "Unsupported color config command.");
}

// Handles the copies, size and single-copy commands of a row. The checks run from general to
// specific: an empty request, an unknown row, then the text. The new quantity is worked out here
// from the looked-up row, so the plan carries a final number and not a step.
CommandResult ProductGuiSideEffectRuntimeAdapters::run_quantity_size_interaction(
    const std::string& target_id, const std::string& text,
    const qtui::UiWindowContext& window) const {
  if (target_id.empty() || text.empty()) {
    return refuse_failed("quantity_request_empty",
                         "Quantity/size request is missing a target row or action.");
  }
  const ProductGuiPreparationRowState row = look_up(target_id);
  if (!row.found) {
    return refuse_failed("quantity_target_missing", "Quantity/size request target does not exist.");
  }
  ProductGuiSideEffectPlan plan;
  std::int32_t parsed = 0;
  if (text == "qty_minus") {
    plan = parse_nest_reference(target_id, text, Action::set_quantity);
    // One less, but at least 1: a row with 1 copy would get 0 and stays at 1.
    plan.quantity = row.quantity - 1 < 1 ? 1 : row.quantity - 1;
  } else if (text == "qty_plus") {
    plan = parse_nest_reference(target_id, text, Action::set_quantity);
    // One more, but at most 999: a row with 999 copies would get 1000 and stays at 999.
    plan.quantity = row.quantity + 1 > 999 ? 999 : row.quantity + 1;
  } else if (parse_qty_set_command(text, parsed)) {
    plan = parse_nest_reference(target_id, text, Action::set_quantity);
    plan.quantity = parsed;
  } else if (text == "edit_size") {
    // The plan carries no size; the executor gets the window along with it for the size edit.
    plan = parse_nest_reference(target_id, text, Action::edit_size);
  } else if (text == "toggle_single_copy_edit") {
    // Files inside a nest and nests themselves are refused here, before a plan exists.
    if (row.kind != ProductGuiPreparationRowKind::file) {
      return refuse_failed("single_copy_target_invalid",
                           "Single-copy edit can only target a top-level file row.");
    }
    plan = parse_nest_reference(target_id, text, Action::toggle_single_copy_edit);
  } else {
    return refuse_unavailable("quantity_action_unsupported", "Unsupported quantity/size action.");
  }
  // Set after the branches, because each of them replaces the whole plan; a route set earlier
  // would be lost.
  plan.route = Route::quantity_size;
  return apply_side_effect_plan(plan, window);
}

CommandResult ProductGuiSideEffectRuntimeAdapters::run_queue_remove_interaction(
    const std::string& target_id, const std::string& text,
    const qtui::UiWindowContext& window) const {
  // An empty target is answered as an unsupported action here, not as an empty request as in the
  // other row interactions.
  if (target_id.empty() || text != "delete") {
    return refuse_unavailable("queue_remove_action_unsupported",
                              "Unsupported queue/remove preparation action.");
  }
  if (!look_up(target_id).found) {
    return refuse_failed("queue_remove_target_missing",
                         "Queue/remove request target does not exist.");
  }
  // The same removal action is built for "delete" on a nest row by
  // run_preparation_setup_interaction, only with a different route.
  ProductGuiSideEffectPlan plan =
      parse_nest_reference(target_id, text, Action::remove_preparation_row);
  plan.route = Route::queue_output;
  return apply_side_effect_plan(plan, window);
}

// Builds plans for a list of RIP output ids. The text must match exactly, and the ids are not
// looked up, since they name outputs and not preparation rows.
CommandResult ProductGuiSideEffectRuntimeAdapters::run_output_action_interaction(
    std::vector<std::string> ids, const std::string& action,
    const qtui::UiWindowContext& window) const {
  // Stays none only on the path that returns the refusal, so a plan with the action none is not
  // built here.
  Action code = Action::none;
  if (action == "delete") {
    code = Action::delete_rip_outputs;
  } else if (action == "cancel") {
    code = Action::cancel_rip_outputs;
  } else if (action == "stop_nest_search") {
    code = Action::stop_rip_nest_search;
  } else if (action == "save_to_folder") {
    code = Action::save_rip_outputs;
  } else if (action == "toggle_group") {
    code = Action::toggle_rip_output_group;
  } else {
    return refuse_unavailable("output_action_unsupported", "Unsupported runtime output action.");
  }
  ProductGuiSideEffectPlan plan;
  plan.route = Route::queue_output;
  plan.action = code;
  plan.command_text = action;
  plan.ids = std::move(ids);  // an empty list is the executor's to judge
  return apply_side_effect_plan(plan, window);
}

// Handles effect toggles, the processed crop, the PNG export and effect settings of one row. Fixed
// texts are compared with a table first; setting commands, which carry their values in the text,
// are recognized by a parser afterwards.
CommandResult ProductGuiSideEffectRuntimeAdapters::run_preview_effect_interaction(
    const std::string& target_id, const std::string& text,
    const qtui::UiWindowContext& window) const {
  if (target_id.empty() || text.empty()) {
    return refuse_failed("preview_request_empty",
                         "Preview side-effect request is missing a target row or action.");
  }
  if (!look_up(target_id).found) {
    return refuse_failed("preview_target_missing",
                         "Preview side-effect request target does not exist.");
  }
  struct Toggle {
    const char* text;
    Action action;
  };
  // The texts must match exactly and be unique, because the loop below runs through the whole
  // table and a later match would replace an earlier one.
  static constexpr Toggle kToggles[] = {
      {"toggle_ai_upscale_preview", Action::toggle_ai_upscale_preview},
      {"toggle_halftone_preview", Action::toggle_halftone_preview},
      {"toggle_knockout_preview", Action::toggle_knockout_preview},
      {"toggle_background_removal_preview", Action::toggle_background_removal_preview},
      {"toggle_processed_preview_crop", Action::toggle_processed_preview_crop},
      {"export_processed_preview_png", Action::export_processed_preview_png}};
  Action action = Action::none;
  for (const Toggle& toggle : kToggles) {
    if (text == toggle.text) action = toggle.action;
  }
  // Pick-color commands are left out here even when they count as setting commands. They belong to
  // run_color_config_interaction, which sends them over the color route.
  if (action == Action::none && is_preview_setting_command(text) && !is_pick_color_command(text)) {
    action = Action::apply_preview_setting;
  }
  if (action == Action::none) {
    return refuse_unavailable("preview_action_unsupported",
                              "Unsupported preview side-effect action.");
  }
  // The full text goes into the plan, so the executor's side can still read the values of a
  // setting command from it.
  ProductGuiSideEffectPlan plan = parse_nest_reference(target_id, text, action);
  plan.route = Route::preview;
  return apply_side_effect_plan(plan, window);
}

// Carries a picked color and the background command, without a row: the preview background belongs
// to the settings and applies to no single row.
CommandResult ProductGuiSideEffectRuntimeAdapters::run_preview_color_interaction(
    std::string preview_command, std::uint32_t value, const qtui::UiWindowContext& window) const {
  ProductGuiSideEffectPlan plan;
  plan.route = Route::preview;
  plan.action = Action::apply_picked_preview_color;
  plan.preview_command = std::move(preview_command);
  // Keeps the low 24 bits, so 0x80FF0000 becomes 0xFF0000 and a high byte does not travel with the
  // plan.
  plan.color = value & 0xFFFFFFu;
  return apply_side_effect_plan(plan, window);
}

// Handles actions on a nest row: expanding, mode, name, ungrouping and removal. Only nests pass
// the check, and the executor relies on it for toggling and mode changes, where it looks only for
// the row's existence.
CommandResult ProductGuiSideEffectRuntimeAdapters::run_preparation_setup_interaction(
    const std::string& target_id, const std::string& text,
    const qtui::UiWindowContext& window) const {
  if (target_id.empty() || text.empty()) {
    return refuse_failed("preparation_request_empty",
                         "Preparation/setup request is missing a target row or action.");
  }
  const ProductGuiPreparationRowState row = look_up(target_id);
  // An unknown row and a row of another kind get the same refusal.
  if (!row.found || row.kind != ProductGuiPreparationRowKind::nest) {
    return refuse_failed("preparation_target_invalid",
                         "Preparation/setup request target is not a nest group.");
  }
  Action action = Action::none;
  if (text == "toggle") {
    action = Action::toggle_nest;
  } else if (text == "set_nest_mode:box") {
    action = Action::set_nest_mode_box;
  } else if (text == "set_nest_mode:vector") {
    action = Action::set_nest_mode_vector;
  } else if (text == "set_nest_mode:vector_grouped") {
    action = Action::set_nest_mode_vector_grouped;
  } else if (starts_with(text, "rename_nest:")) {
    action = Action::rename_nest;
  } else if (text == "ungroup") {
    action = Action::ungroup_nest;
  } else if (text == "delete") {
    action = Action::remove_preparation_row;
  } else {
    return refuse_unavailable("preparation_action_unsupported",
                              "Unsupported preparation/setup action.");
  }
  ProductGuiSideEffectPlan plan = parse_nest_reference(target_id, text, action);
  plan.route = Route::preparation_setup;
  return apply_side_effect_plan(plan, window);
}

// Only an empty source list is refused here. Neither the source ids nor the destination are looked
// up, and an empty destination is passed on as it is.
CommandResult ProductGuiSideEffectRuntimeAdapters::run_move_preparation_interaction(
    std::vector<std::string> move_ids, std::string destination_id,
    const qtui::UiWindowContext& window) const {
  if (move_ids.empty()) {
    return refuse_failed("move_preparation_empty", "Move preparation request has no source rows.");
  }
  ProductGuiSideEffectPlan plan;
  plan.route = Route::preparation_setup;
  plan.action = Action::move_preparation_rows;
  // The list and the destination were taken by value, so they are moved into the plan instead of
  // being copied a second time.
  plan.move_ids = std::move(move_ids);
  plan.move_destination_id = std::move(destination_id);
  return apply_side_effect_plan(plan, window);
}

// Accepts only pick-color commands for an existing row. The refusals come in the same order as for
// preview effects: empty request, unknown row, unsupported text.
CommandResult ProductGuiSideEffectRuntimeAdapters::run_color_config_interaction(
    const std::string& target_id, const std::string& text,
    const qtui::UiWindowContext& window) const {
  if (target_id.empty() || text.empty()) {
    return refuse_failed("color_request_empty",
                         "Color config request is missing a target row or action.");
  }
  if (!look_up(target_id).found) {
    return refuse_failed("color_target_missing", "Color config request target does not exist.");
  }
  if (!is_pick_color_command(text)) {
    return refuse_unavailable("color_action_unsupported",
                              "Unsupported color config preparation action.");
  }
  // Uses the same action as other effect settings; the route is what separates a pick-color
  // command from them.
  ProductGuiSideEffectPlan plan =
      parse_nest_reference(target_id, text, Action::apply_preview_setting);
  plan.route = Route::color_config;
  return apply_side_effect_plan(plan, window);
}

// Uses the queue_selection callback directly instead of the route's adapter, so selection can be
// installed separately from the other output actions. It therefore tests that callback itself, as
// apply_side_effect_plan is not involved.
CommandResult ProductGuiSideEffectRuntimeAdapters::run_queue_selection_interaction(
    std::vector<std::string> ids, const qtui::UiWindowContext& window) const {
  if (!queue_selection) {
    return refuse_unavailable("queue_selection_adapter_missing",
                              "No runtime queue selection adapter is installed.");
  }
  ProductGuiSideEffectPlan plan;
  plan.route = Route::queue_output;
  plan.action = Action::select_rip_outputs;
  // An empty list is passed on too and is not refused here.
  plan.ids = std::move(ids);
  return queue_selection(plan, window);
}

}  // namespace ryn::gui::runtime
