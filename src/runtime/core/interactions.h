#pragma once

// The five kinds of interaction the main window sends besides enumerated commands (a row
// selection, a row move, a queue action, a text command aimed at a row, a picked preview value),
// the seven handlers that receive them and the fixed grammar that sorts text commands. Text
// commands are short ASCII words, matched exactly and case-sensitively. GUI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/main_window_command.h"

namespace ryn::gui::runtime {

enum class ProductGuiInteractionKind : std::int32_t {
  selection = 0,
  queue_remove = 1,
  quantity_size_line = 2,
  preview_navigation = 3,
  preparation_setup = 4,
  color_config = 5,
  legacy_deferred = 6,
};

const char* interaction_kind_name(ProductGuiInteractionKind kind);

// Which entry point built the request.
enum class ProductGuiInteractionRequestKind : std::int32_t {
  selection = 0,
  text_command = 1,
  move_rows = 2,
  queue_action = 3,
  preview_value = 4,
};

struct ProductGuiInteractionRequest {
  ProductGuiInteractionRequestKind kind = ProductGuiInteractionRequestKind::selection;
  std::vector<std::string> ids;
  std::vector<std::string> move_ids;
  std::string target_id;
  std::string move_destination_id;
  std::string action;  // the text command or the queue action word
  std::string preview_command;
  std::uint32_t value = 0;
};

using InteractionHandler = std::function<qtui::CommandResult(const ProductGuiInteractionRequest&,
                                                             const qtui::UiWindowContext&)>;

struct ProductGuiInteractionHandlers {
  ProductGuiInteractionHandlers() = default;
  ProductGuiInteractionHandlers(ProductGuiInteractionHandlers&&) = default;
  ProductGuiInteractionHandlers& operator=(ProductGuiInteractionHandlers&&) = default;
  ProductGuiInteractionHandlers(const ProductGuiInteractionHandlers&) = delete;
  ProductGuiInteractionHandlers& operator=(const ProductGuiInteractionHandlers&) = delete;

  // A value outside selection..color_config gives the legacy_deferred slot.
  InteractionHandler& entry(ProductGuiInteractionKind kind);
  const InteractionHandler& entry(ProductGuiInteractionKind kind) const;

  std::array<InteractionHandler, 7> slots;
};

qtui::CommandResult dispatch_interaction(const ProductGuiInteractionHandlers& handlers,
                                         ProductGuiInteractionRequest request,
                                         ProductGuiInteractionKind kind,
                                         const qtui::UiWindowContext& window);

// The entry points the main window's callbacks call.
qtui::CommandResult route_selection_to_interaction(const ProductGuiInteractionHandlers& handlers,
                                                   std::vector<std::string> ids,
                                                   const qtui::UiWindowContext& window);
qtui::CommandResult route_text_command_to_interaction(const ProductGuiInteractionHandlers& handlers,
                                                      std::string target_id, std::string text,
                                                      const qtui::UiWindowContext& window);
qtui::CommandResult route_preparation_setup_interaction(
    const ProductGuiInteractionHandlers& handlers, std::vector<std::string> ids,
    std::string destination_id, const qtui::UiWindowContext& window);
// "delete", "save_to_folder", "toggle_group" and "cancel" go to queue_remove, others to
// legacy_deferred.
qtui::CommandResult route_queue_action_interaction(const ProductGuiInteractionHandlers& handlers,
                                                   std::vector<std::string> ids, std::string action,
                                                   const qtui::UiWindowContext& window);
qtui::CommandResult route_preview_interaction(const ProductGuiInteractionHandlers& handlers,
                                              std::string command, std::uint32_t value,
                                              const qtui::UiWindowContext& window);

// The grammar.
ProductGuiInteractionKind parse_preparation_command(std::string_view target_id,
                                                    std::string_view text);
bool is_pick_color_command(std::string_view text);
bool is_preview_setting_command(std::string_view text);
bool is_preview_effect_command(std::string_view text);
bool is_nest_setup_command(std::string_view target_id, std::string_view text);
// "qty_set:" then a base-10 integer (leading blanks and one sign allowed, nothing after it);
// values beyond 32 bits saturate, then the quantity is clamped to 1..999.
bool parse_qty_set_command(std::string_view text, std::int32_t& quantity);

}  // namespace ryn::gui::runtime
