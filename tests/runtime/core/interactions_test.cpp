#include "runtime/core/interactions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::CommandResult;
using ryn::qtui::UiWindowContext;
using K = ProductGuiInteractionKind;

TEST(TextCommandGrammar, ChoosesTheHandler) {
  struct Case {
    const char* target;
    const char* text;
    K kind;
  };
  const Case cases[] = {
      {"nest:1", "delete", K::queue_remove},
      {"file:1", "delete", K::queue_remove},
      {"file:1", "qty_minus", K::quantity_size_line},
      {"file:1", "qty_plus", K::quantity_size_line},
      {"file:1", "qty_set:", K::quantity_size_line},
      {"file:1", "qty_set:12", K::quantity_size_line},
      {"file:1", "edit_size", K::quantity_size_line},
      {"nestfile:1:2", "toggle_single_copy_edit", K::quantity_size_line},
      {"file:1", "set_knockout_color_rgb:", K::color_config},
      {"file:1", "set_knockout_color_rgb:255", K::color_config},
      {"file:1", "set_background_manual_rgb:1", K::color_config},
      {"file:1", "set_knockout_tolerance_pct:5", K::preview_navigation},
      {"file:1", "set_halftone_cell_px:8", K::preview_navigation},
      {"file:1", "set_background_device:gpu0", K::preview_navigation},
      {"file:1", "add_background_hint:1", K::preview_navigation},
      {"file:1", "add_background_hint_batch:1", K::preview_navigation},
      {"file:1", "clear_background_hints", K::preview_navigation},
      {"file:1", "refresh_background_hints", K::preview_navigation},
      {"file:1", "refresh_background_hints:1", K::legacy_deferred},
      {"file:1", "add_background_hint", K::legacy_deferred},
      {"file:1", "toggle_halftone_preview", K::preview_navigation},
      {"file:1", "export_processed_preview_png", K::preview_navigation},
      {"nest:3", "toggle", K::preparation_setup},
      {"file:3", "toggle", K::legacy_deferred},
      {"nestfile:3:1", "toggle", K::legacy_deferred},
      {"nest:3", "ungroup", K::preparation_setup},
      {"nest:3", "set_nest_mode:vector_grouped", K::preparation_setup},
      {"nest:3", "set_nest_mode:grid", K::legacy_deferred},
      {"nest:3", "rename_nest:", K::preparation_setup},
      {"nest:3", "rename_nest:Shirts", K::preparation_setup},
      {"", "delete", K::legacy_deferred},
      {"", "qty_plus", K::legacy_deferred},
      {"file:1", "", K::legacy_deferred},
      {"file:1", "Delete", K::legacy_deferred},
      {"file:1", "unknown_word", K::legacy_deferred},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_preparation_command(c.target, c.text), c.kind) << c.target << " / " << c.text;
  }
  EXPECT_TRUE(is_nest_setup_command("nest:1", "rename_nest:"));
  EXPECT_FALSE(is_nest_setup_command("file:1", "rename_nest:x"));
}

TEST(TextCommandGrammar, QtySetNumbers) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t quantity;
  };
  const Case cases[] = {
      {"qty_set:12", true, 12},
      {"qty_set: 12", true, 12},
      {"qty_set:\t+7", true, 7},
      {"qty_set:12a", false, 0},
      {"qty_set:", false, 0},
      {"qty_set: ", false, 0},
      {"qty_set:-", false, 0},
      {"qty_set:12 ", false, 0},
      {"qty_set:0", true, 1},
      {"qty_set:-5", true, 1},
      {"qty_set:1", true, 1},
      {"qty_set:999", true, 999},
      {"qty_set:5000", true, 999},
      {"qty_set:4294967297", true, 999},
      {"qty_set:99999999999999999999", true, 999},
      {"qty_set:-99999999999999999999", true, 1},
      {"qty_plus", false, 0},
      {"QTY_SET:3", false, 0},
  };
  for (const Case& c : cases) {
    std::int32_t quantity = 0;
    EXPECT_EQ(parse_qty_set_command(c.text, quantity), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(quantity, c.quantity) << c.text;
    }
  }
}

struct Recorder {
  std::vector<std::string> calls;
  ProductGuiInteractionRequest last;

  ProductGuiInteractionHandlers handlers() {
    ProductGuiInteractionHandlers table;
    for (int kind = 0; kind < 7; ++kind) {
      table.slots[static_cast<std::size_t>(kind)] =
          [this, kind](const ProductGuiInteractionRequest& request, const UiWindowContext&) {
            calls.push_back(interaction_kind_name(static_cast<K>(kind)));
            last = request;
            return CommandResult{0, "ok", ""};
          };
    }
    return table;
  }
};

TEST(InteractionRouting, EntryPointsFillTheirFields) {
  Recorder recorder;
  const ProductGuiInteractionHandlers handlers = recorder.handlers();
  const UiWindowContext window{5, "qt"};

  route_selection_to_interaction(handlers, {"file:1", "file:2"}, window);
  EXPECT_EQ(recorder.last.kind, ProductGuiInteractionRequestKind::selection);
  EXPECT_EQ(recorder.last.ids.size(), 2u);

  route_text_command_to_interaction(handlers, "nest:4", "set_nest_mode:box", window);
  EXPECT_EQ(recorder.last.kind, ProductGuiInteractionRequestKind::text_command);
  EXPECT_EQ(recorder.last.target_id, "nest:4");
  EXPECT_EQ(recorder.last.action, "set_nest_mode:box");

  route_preparation_setup_interaction(handlers, {"file:1"}, "nest:4", window);
  EXPECT_EQ(recorder.last.kind, ProductGuiInteractionRequestKind::move_rows);
  EXPECT_EQ(recorder.last.move_ids, std::vector<std::string>{"file:1"});
  EXPECT_EQ(recorder.last.move_destination_id, "nest:4");
  EXPECT_TRUE(recorder.last.ids.empty());

  route_text_command_to_interaction(handlers, "file:1", "refresh_background_hints", window);
  EXPECT_EQ(recorder.last.kind, ProductGuiInteractionRequestKind::text_command);
  EXPECT_EQ(recorder.last.action, "refresh_background_hints");

  route_preview_interaction(handlers, "pick", 0x123456u, window);
  EXPECT_EQ(recorder.last.kind, ProductGuiInteractionRequestKind::preview_value);
  EXPECT_EQ(recorder.last.preview_command, "pick");
  EXPECT_EQ(recorder.last.value, 0x123456u);

  for (const char* word :
       {"delete", "save_to_folder", "toggle_group", "cancel", "Delete", "CANCEL", "remove"}) {
    route_queue_action_interaction(handlers, {"ripout:1"}, word, window);
  }
  EXPECT_EQ(recorder.last.kind, ProductGuiInteractionRequestKind::queue_action);
  const std::vector<std::string> expected = {
      "selection",          "preparation_setup", "preparation_setup", "preview_navigation",
      "preview_navigation", "queue_remove",      "queue_remove",      "queue_remove",
      "queue_remove",       "legacy_deferred",   "legacy_deferred",   "legacy_deferred"};
  EXPECT_EQ(recorder.calls, expected);
}

TEST(InteractionRouting, MissingHandlerNamesIt) {
  const ProductGuiInteractionHandlers empty;
  const CommandResult result = route_text_command_to_interaction(empty, "file:1", "qty_plus", {});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.code, "product_gui_runtime.interaction_handler_missing");
  EXPECT_EQ(result.message, "No runtime interaction handler is installed for quantity_size_line.");
  EXPECT_EQ(dispatch_interaction(empty, {}, static_cast<K>(99), {}).message,
            "No runtime interaction handler is installed for legacy_deferred.");
}

}  // namespace
