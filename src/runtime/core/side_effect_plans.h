#pragma once

// Commands and interactions that change the runtime's state are first written down as a plan
// (route, action code and the texts, ids and numbers the action needs) and then handed to the
// executor of the plan's route. The builders here check the request, look the target row up and
// refuse what cannot be done before anything reaches an executor. GUI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/main_window_command.h"

namespace ryn::gui::runtime {

enum class ProductGuiSideEffectRoute : std::int32_t {
  quantity_size = 0,
  queue_output = 1,
  preview = 2,
  settings = 3,
  preparation_setup = 4,
  color_config = 5,
  none = 6,
};

// Action codes 0..44; what each does is the executor's business.
enum class ProductGuiSideEffectAction : std::int32_t {
  set_quantity = 0,
  edit_size = 1,
  toggle_single_copy_edit = 2,
  remove_preparation_row = 3,
  select_rip_outputs = 4,
  delete_rip_outputs = 5,
  cancel_rip_outputs = 6,
  save_rip_outputs = 7,
  toggle_rip_output_group = 8,
  zoom_out = 9,
  zoom_in = 10,
  zoom_fit = 11,
  apply_picked_preview_color = 12,
  apply_preview_setting = 13,
  toggle_ai_upscale_preview = 14,
  toggle_halftone_preview = 15,
  toggle_knockout_preview = 16,
  toggle_background_removal_preview = 17,
  toggle_processed_preview_crop = 18,
  export_processed_preview_png = 19,
  move_preparation_rows = 20,
  toggle_nest = 21,
  set_nest_mode_box = 22,
  set_nest_mode_vector = 23,
  set_nest_mode_vector_grouped = 24,
  rename_nest = 25,
  ungroup_nest = 26,
  draft_linearization_dialog = 27,
  linearization_dialog = 28,
  linearization_wizard = 29,
  nesting_settings_dialog = 30,
  default_job_settings_dialog = 31,
  printer_settings_dialog = 32,
  image_processing_dialog = 33,
  filename_copies_dialog = 34,
  sheet_annotations_dialog = 35,
  rip_performance_dialog = 36,
  hot_folder_dialog = 37,
  output_dialog = 38,
  export_linearization = 39,
  import_linearization = 40,
  export_color_config = 41,
  import_color_config = 42,
  none = 43,
  // Ends the listed RIP jobs' contour nest searches with their best layouts.
  stop_rip_nest_search = 44,
};

struct ProductGuiSideEffectPlan {
  ProductGuiSideEffectRoute route = ProductGuiSideEffectRoute::none;
  ProductGuiSideEffectAction action = ProductGuiSideEffectAction::none;
  std::string target_id;
  std::string command_text;
  std::string owner_id;  // the row selected after a quantity change
  std::vector<std::string> ids;
  std::vector<std::string> move_ids;
  std::string move_destination_id;
  std::string preview_command;
  std::uint32_t color = 0;  // 24-bit RGB
  std::int32_t quantity = 0;
};

enum class ProductGuiPreparationRowKind : std::int32_t {
  none = 0,
  file = 1,
  nest_file = 2,
  nest = 3,
};

struct ProductGuiPreparationRowState {
  ProductGuiPreparationRowKind kind = ProductGuiPreparationRowKind::none;
  bool found = false;
  std::int32_t quantity = 1;  // at least 1
  bool multi_copy = false;
};

using SideEffectExecutor = std::function<qtui::CommandResult(const ProductGuiSideEffectPlan&,
                                                             const qtui::UiWindowContext&)>;

struct ProductGuiSideEffectRuntimeAdapters {
  std::function<ProductGuiPreparationRowState(const std::string&)> row_state;
  SideEffectExecutor quantity_size;      // route 0
  SideEffectExecutor queue_output;       // route 1
  SideEffectExecutor preview;            // route 2
  SideEffectExecutor settings;           // route 3
  SideEffectExecutor preparation_setup;  // route 4
  SideEffectExecutor color_config;       // route 5
  SideEffectExecutor queue_selection;

  // Route 0..5 to its executor; a missing one or another route gives the adapter-missing result.
  qtui::CommandResult apply_side_effect_plan(const ProductGuiSideEffectPlan& plan,
                                             const qtui::UiWindowContext& window) const;

  // Family builders: a command value in, no row lookup.
  qtui::CommandResult run_preview_navigation_command(qtui::MainWindowCommand command,
                                                     const qtui::UiWindowContext& window) const;
  qtui::CommandResult run_preparation_command(qtui::MainWindowCommand command,
                                              const qtui::UiWindowContext& window) const;
  qtui::CommandResult run_settings_command(qtui::MainWindowCommand command,
                                           const qtui::UiWindowContext& window) const;
  qtui::CommandResult run_color_config_command(qtui::MainWindowCommand command,
                                               const qtui::UiWindowContext& window) const;

  // Interaction builders.
  qtui::CommandResult run_quantity_size_interaction(const std::string& target_id,
                                                    const std::string& text,
                                                    const qtui::UiWindowContext& window) const;
  qtui::CommandResult run_queue_remove_interaction(const std::string& target_id,
                                                   const std::string& text,
                                                   const qtui::UiWindowContext& window) const;
  qtui::CommandResult run_output_action_interaction(std::vector<std::string> ids,
                                                    const std::string& action,
                                                    const qtui::UiWindowContext& window) const;
  qtui::CommandResult run_preview_effect_interaction(const std::string& target_id,
                                                     const std::string& text,
                                                     const qtui::UiWindowContext& window) const;
  qtui::CommandResult run_preview_color_interaction(std::string preview_command,
                                                    std::uint32_t value,
                                                    const qtui::UiWindowContext& window) const;
  qtui::CommandResult run_preparation_setup_interaction(const std::string& target_id,
                                                        const std::string& text,
                                                        const qtui::UiWindowContext& window) const;
  qtui::CommandResult run_move_preparation_interaction(std::vector<std::string> move_ids,
                                                       std::string destination_id,
                                                       const qtui::UiWindowContext& window) const;
  qtui::CommandResult run_color_config_interaction(const std::string& target_id,
                                                   const std::string& text,
                                                   const qtui::UiWindowContext& window) const;
  // Goes to the queue-selection adapter, not through apply_side_effect_plan.
  qtui::CommandResult run_queue_selection_interaction(std::vector<std::string> ids,
                                                      const qtui::UiWindowContext& window) const;

 private:
  // Without a lookup every row counts as missing.
  ProductGuiPreparationRowState look_up(const std::string& row_id) const;
};

// A plan for the target with target and owner equal; a quantity action on "nestfile:N:M" names
// the nest "nest:N" as owner. The route stays none.
ProductGuiSideEffectPlan parse_nest_reference(const std::string& target_id,
                                              const std::string& command_text,
                                              ProductGuiSideEffectAction action);

}  // namespace ryn::gui::runtime
