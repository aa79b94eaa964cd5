/*
 * Packs each interaction from the window into a request and passes it to one of seven handler
 * slots. Every route function fills just the fields its request kind uses, settles the interaction
 * kind and ends in dispatch_interaction, which answers with an unavailable result when the slot is
 * empty. Row moves, selections and preview values have a fixed kind; queue actions are sorted by a
 * word list and text commands by the grammar in the second half. The grammar functions keep no
 * state and only look at the text they are given.
 */
#include "runtime/core/interactions.h"

#include <limits>
#include <utility>

#include "core/ascii.h"
#include "runtime/core/command_families.h"

namespace ryn::gui::runtime {
namespace {

// The order must follow the enum's values, because kind_index supplies the subscript here as well
// as for the handler slots.
constexpr const char* kKindNames[7] = {
    "selection",         "queue_remove", "quantity_size_line", "preview_navigation",
    "preparation_setup", "color_config", "legacy_deferred"};

// Values 0 to 5 map to themselves; 6, negative and larger values share index 6, so a kind cast
// from 42 cannot index past either seven-entry array.
std::size_t kind_index(ProductGuiInteractionKind kind) {
  const auto value = static_cast<std::int32_t>(kind);
  return value >= 0 && value <= 5 ? static_cast<std::size_t>(value) : 6;
}

// substr cuts the count to the text's length, so a text shorter than the prefix compares unequal:
// "qty" does not start with "qty_set:".
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

const char* interaction_kind_name(ProductGuiInteractionKind kind) {
  return kKindNames[kind_index(kind)];
}

InteractionHandler& ProductGuiInteractionHandlers::entry(ProductGuiInteractionKind kind) {
  return slots[kind_index(kind)];
}

const InteractionHandler& ProductGuiInteractionHandlers::entry(
    ProductGuiInteractionKind kind) const {
  return slots[kind_index(kind)];
}

qtui::CommandResult dispatch_interaction(const ProductGuiInteractionHandlers& handlers,
                                         ProductGuiInteractionRequest request,
                                         ProductGuiInteractionKind kind,
                                         const qtui::UiWindowContext& window) {
  // The emptiness test matters because calling an empty std::function throws. The request lives
  // only until this function returns, so a handler must copy whatever it needs for later.
  const InteractionHandler& handler = handlers.entry(kind);
  if (handler) return handler(request, window);
  return make_unavailable_result("product_gui_runtime.interaction_handler_missing",
                                 std::string("No runtime interaction handler is installed for ") +
                                     interaction_kind_name(kind) + ".");
}

qtui::CommandResult route_selection_to_interaction(const ProductGuiInteractionHandlers& handlers,
                                                   std::vector<std::string> ids,
                                                   const qtui::UiWindowContext& window) {
  // An empty id list is not filtered out; it reaches the handler as an empty `ids`.
  ProductGuiInteractionRequest request;
  request.kind = ProductGuiInteractionRequestKind::selection;
  request.ids = std::move(ids);
  return dispatch_interaction(handlers, std::move(request), ProductGuiInteractionKind::selection,
                              window);
}

qtui::CommandResult route_text_command_to_interaction(const ProductGuiInteractionHandlers& handlers,
                                                      std::string target_id, std::string text,
                                                      const qtui::UiWindowContext& window) {
  // Classify before the moves below: the parser reads both strings through views, and a moved-from
  // string no longer has dependable content.
  const ProductGuiInteractionKind kind = parse_preparation_command(target_id, text);
  ProductGuiInteractionRequest request;
  request.kind = ProductGuiInteractionRequestKind::text_command;
  request.target_id = std::move(target_id);
  request.action = std::move(text);
  return dispatch_interaction(handlers, std::move(request), kind, window);
}

qtui::CommandResult route_preparation_setup_interaction(
    const ProductGuiInteractionHandlers& handlers, std::vector<std::string> ids,
    std::string destination_id, const qtui::UiWindowContext& window) {
  // The rows travel in `move_ids`; `ids` stays empty for this request kind.
  ProductGuiInteractionRequest request;
  request.kind = ProductGuiInteractionRequestKind::move_rows;
  request.move_ids = std::move(ids);
  request.move_destination_id = std::move(destination_id);
  return dispatch_interaction(handlers, std::move(request),
                              ProductGuiInteractionKind::preparation_setup, window);
}

qtui::CommandResult route_queue_action_interaction(const ProductGuiInteractionHandlers& handlers,
                                                   std::vector<std::string> ids, std::string action,
                                                   const qtui::UiWindowContext& window) {
  // Decided while `action` still holds its word, since it is moved into the request below.
  // "stop_nest_search" counts as known too. An unknown word is not refused: it goes with its ids
  // to the legacy_deferred handler.
  const bool known = action == "delete" || action == "save_to_folder" || action == "toggle_group" ||
                     action == "cancel" || action == "stop_nest_search";
  ProductGuiInteractionRequest request;
  request.kind = ProductGuiInteractionRequestKind::queue_action;
  request.ids = std::move(ids);
  request.action = std::move(action);
  return dispatch_interaction(
      handlers, std::move(request),
      known ? ProductGuiInteractionKind::queue_remove : ProductGuiInteractionKind::legacy_deferred,
      window);
}

qtui::CommandResult route_preview_interaction(const ProductGuiInteractionHandlers& handlers,
                                              std::string command, std::uint32_t value,
                                              const qtui::UiWindowContext& window) {
  // The command goes into `preview_command`, not `action`, and is not checked against the text
  // grammar.
  ProductGuiInteractionRequest request;
  request.kind = ProductGuiInteractionRequestKind::preview_value;
  request.preview_command = std::move(command);
  request.value = value;
  return dispatch_interaction(handlers, std::move(request),
                              ProductGuiInteractionKind::preview_navigation, window);
}

// The colon is part of the prefix: "set_knockout_color_rgb" without it is no colour pick and sorts
// as a preview setting instead. What follows the colon is not checked here.
bool is_pick_color_command(std::string_view text) {
  return starts_with(text, "set_knockout_color_rgb:") ||
         starts_with(text, "set_background_manual_rgb:");
}

// The "set_..._" prefixes are open families that accept any ending, colour picks included, so a
// true result here does not rule out a colour pick.
bool is_preview_setting_command(std::string_view text) {
  return text == "clear_background_hints" || text == "refresh_background_hints" ||
         starts_with(text, "set_halftone_") || starts_with(text, "set_knockout_") ||
         starts_with(text, "set_background_") || starts_with(text, "add_background_hint:") ||
         starts_with(text, "add_background_hint_batch:");
}

bool is_preview_effect_command(std::string_view text) {
  return text == "toggle_ai_upscale_preview" || text == "toggle_halftone_preview" ||
         text == "toggle_knockout_preview" || text == "toggle_background_removal_preview" ||
         text == "toggle_processed_preview_crop" || text == "export_processed_preview_png" ||
         is_preview_setting_command(text);
}

// The target decides as well as the text: "toggle" aimed at "nest:4" matches, while aimed at an id
// without that prefix it ends as legacy_deferred. Nest modes are matched as whole words, so an
// unknown mode fails, but any new name passes, even an empty one.
bool is_nest_setup_command(std::string_view target_id, std::string_view text) {
  if (!starts_with(target_id, "nest:")) return false;
  return text == "toggle" || text == "ungroup" || text == "set_nest_mode:box" ||
         text == "set_nest_mode:vector" || text == "set_nest_mode:vector_grouped" ||
         starts_with(text, "rename_nest:");
}

// The first match wins, so the order of the tests is part of the grammar. Apart from the emptiness
// test, the target matters only for nest setup: "delete" aimed at "nest:4" still gives
// queue_remove.
ProductGuiInteractionKind parse_preparation_command(std::string_view target_id,
                                                    std::string_view text) {
  using K = ProductGuiInteractionKind;
  if (target_id.empty() || text.empty()) return K::legacy_deferred;
  if (text == "delete") return K::queue_remove;
  // Only the prefix of "qty_set:" is tested, so "qty_set:abc" is sorted here too;
  // parse_qty_set_command is what rejects its number.
  if (text == "qty_minus" || text == "qty_plus" || starts_with(text, "qty_set:") ||
      text == "edit_size" || text == "toggle_single_copy_edit") {
    return K::quantity_size_line;
  }
  // Colour picks first: they also begin with "set_knockout_" / "set_background_".
  if (is_pick_color_command(text)) return K::color_config;
  if (is_preview_effect_command(text)) return K::preview_navigation;
  if (is_nest_setup_command(target_id, text)) return K::preparation_setup;
  return K::legacy_deferred;
}

// `quantity` is written only on success. "qty_set: +12" gives 12, "qty_set:-5" gives 1 and
// "qty_set:5000" gives 999, while "qty_set:12x" returns false.
bool parse_qty_set_command(std::string_view text, std::int32_t& quantity) {
  constexpr std::string_view kPrefix = "qty_set:";
  if (!starts_with(text, kPrefix)) return false;
  std::string_view rest = text.substr(kPrefix.size());
  std::size_t i = 0;
  while (i < rest.size() && is_ascii_space(rest[i])) ++i;
  bool negative = false;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
    negative = rest[i] == '-';
    ++i;
  }
  // Catches a missing number, blanks alone or a lone sign; without it "qty_set:-" would skip the
  // loop and be accepted as quantity 1.
  if (i == rest.size()) return false;
  // Accumulate with saturation: a number beyond 32 bits reads as the nearest 32-bit limit.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < rest.size(); ++i) {
    // The loop keeps running after saturation, so a stray character behind a very long number
    // still fails the whole command.
    if (!is_ascii_digit(rest[i])) return false;
    magnitude = magnitude * 10 + (rest[i] - '0');
    // The cap is 2147483648, the magnitude of the lowest 32-bit value. Applying it after every
    // digit keeps the next step near 21474836489, far inside 64 bits however long the input is.
    if (magnitude > kLimit) magnitude = kLimit;
  }
  std::int64_t value = negative ? -magnitude : magnitude;
  // Only a positive number can be one too high here: 2147483648 becomes 2147483647.
  if (value > std::numeric_limits<std::int32_t>::max())
    value = std::numeric_limits<std::int32_t>::max();
  quantity = value < 2 ? 1 : (value > 999 ? 999 : static_cast<std::int32_t>(value));
  return true;
}

}  // namespace ryn::gui::runtime
