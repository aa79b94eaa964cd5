/*
 * Drives the runtime service's execute_side_effect_plan with hand-built plans and checks what
 * comes back and what is left behind: status, code and message, the rows and selection, saved
 * settings, and the calls and dialogs the fixture's fakes record. Hook calls pile up in one list
 * in call order, so a test compares the list from a fresh fixture or clears it before the step it
 * looks at. The last test leaves plans aside and calls mark_preview_raster_available directly to
 * check crop fractions.
 */
#include "runtime/core/side_effect_executor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime_command_fakes.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"
#include "support/file_bytes.h"

namespace {

using namespace ryn::gui::runtime;
using qelvo_test::CommandFixture;
using qelvo_test::Strings;
using ryn::qtui::CommandResult;
using Action = ProductGuiSideEffectAction;

// Sets just the action and target and leaves the other plan fields at their defaults. Tests add a
// quantity, ids or a colour afterwards, so a default that changes can affect many of them.
ProductGuiSideEffectPlan plan_for(Action action, const std::string& target = "") {
  ProductGuiSideEffectPlan plan;
  plan.action = action;
  plan.target_id = target;
  return plan;
}

// The selection the commands leave: the selected ids, then the selected nest and nest file.
std::string selection(const ProductQtRuntimeService& s) {
  // Gives one string to compare, such as "nestfile:1:2 nest=nest:1 file=nestfile:1:2". The nest
  // and file parts bring their own leading space, so a selection with no ids but a nest would
  // start with a space.
  std::string text;
  for (const std::string& id : s.runtime_state.selected_preparation_ids) {
    text += (text.empty() ? "" : " ") + id;
  }
  if (!s.runtime_state.selected_nest_id.empty()) text += " nest=" + s.runtime_state.selected_nest_id;
  if (!s.runtime_state.selected_nest_file_id.empty()) {
    text += " file=" + s.runtime_state.selected_nest_file_id;
  }
  return text;
}

// Uses EXPECT throughout, so one wrong field does not hide the others. Refusals share status 3,
// and a failure is reported at a line in this helper, so the code is streamed along with the
// status to show which result was meant.
void expect_result(const CommandResult& result, int status, const std::string& code,
                   const std::string& message) {
  EXPECT_EQ(result.status, status) << code;
  EXPECT_EQ(result.code, code);
  EXPECT_EQ(result.message, message);
}

TEST(SideEffectExecutor, QuantityStoresAtLeastOneAndSelectsTheOwner) {
  // Both values lie below the minimum and must end as 1. The fixture is built anew on each pass,
  // which is why the call list holds a single rebuild both times.
  for (const int quantity : {0, -3}) {
    CommandFixture f;
    f.add_row("nest:1", "nest", 0);
    f.add_row("file:2", "file", 3);
    // The row is marked for single-copy editing beforehand, so the empty mark checked below is the
    // work of the drop to one copy.
    f.service->runtime_state.single_copy_edit_row_id = "file:2";
    ProductGuiSideEffectPlan plan = plan_for(Action::set_quantity, "file:2");
    plan.quantity = quantity;
    // The owner exists, so the selection goes to the nest and not to the file whose quantity
    // changed.
    plan.owner_id = "nest:1";
    expect_result(f.service->execute_side_effect_plan(plan, {}), 0, "product_gui_runtime.quantity",
                  "Quantity updated: T-file:2 x1");
    const ryn::qtui::PreparationRow& row = *f.service->find_row("file:2");
    EXPECT_EQ(row.quantity, 1);
    EXPECT_EQ(row.copies_text, "1 copy");
    EXPECT_TRUE(f.service->runtime_state.single_copy_edit_row_id.empty());
    EXPECT_EQ(selection(*f.service), "nest:1 nest=nest:1");
    EXPECT_EQ(f.hooks->calls, Strings{"rebuild"});
  }
  CommandFixture f;
  f.add_row("file:9", "file", 1);
  ProductGuiSideEffectPlan plan = plan_for(Action::set_quantity, "file:9");
  plan.quantity = 4;
  plan.owner_id = "nest:404";  // no such row: the target is selected
  // With the owner not found, the message names the row by its id, "file:9 x4", where the case
  // above used the title, "T-file:2 x1".
  EXPECT_EQ(f.service->execute_side_effect_plan(plan, {}).message, "Quantity updated: file:9 x4");
  EXPECT_EQ(selection(*f.service), "file:9");
  EXPECT_EQ(f.hooks->calls, Strings{"rebuild"});
  // Having more than one copy does not by itself switch single-copy editing on; that takes the
  // toggle action.
  EXPECT_FALSE(f.service->find_row("file:9")->edit_single_copy_active);
  // Nothing of the quantity actions writes the workspace.
  EXPECT_FALSE(std::filesystem::exists(f.config_file("workspace_session.json")));
}

TEST(SideEffectExecutor, SingleCopyEditTogglesMovesAndClears) {
  CommandFixture f;
  f.add_row("file:1", "file", 3);
  f.add_row("file:2", "file", 2);
  f.add_row("file:3", "file", 1);
  ProductQtRuntimeService& s = *f.service;
  // The mark is held twice, as one row id in runtime_state and as a flag on the row. The checks
  // below look at both, because the two must agree after a toggle.
  const auto toggle = [&](const std::string& id) {
    return s.execute_side_effect_plan(plan_for(Action::toggle_single_copy_edit, id), {});
  };
  expect_result(toggle("file:1"), 0, "product_gui_runtime.line_toggle",
                "Single-copy edit enabled: T-file:1");
  EXPECT_TRUE(s.find_row("file:1")->edit_single_copy_active);
  expect_result(toggle("file:1"), 0, "product_gui_runtime.line_toggle",
                "Single-copy edit disabled: T-file:1");
  EXPECT_FALSE(s.find_row("file:1")->edit_single_copy_active);
  EXPECT_TRUE(s.runtime_state.single_copy_edit_row_id.empty());

  // Marking a second row moves the mark: file:1 loses its flag as file:2 gains it, so the two are
  // not active together.
  toggle("file:1");
  toggle("file:2");
  EXPECT_EQ(s.runtime_state.single_copy_edit_row_id, "file:2");
  EXPECT_FALSE(s.find_row("file:1")->edit_single_copy_active);
  EXPECT_TRUE(s.find_row("file:2")->edit_single_copy_active);

  // This row has one copy, so the toggle is refused. The refusal must leave the mark on file:2
  // alone.
  expect_result(toggle("file:3"), 3, "product_gui_runtime.single_copy_unavailable",
                "Toggle single-copy edit requires more than one copy.");
  EXPECT_EQ(s.runtime_state.single_copy_edit_row_id, "file:2");

  // Reducing the marked row to one copy clears the mark.
  ProductGuiSideEffectPlan quantity = plan_for(Action::set_quantity, "file:2");
  quantity.quantity = 1;
  s.execute_side_effect_plan(quantity, {});
  EXPECT_TRUE(s.runtime_state.single_copy_edit_row_id.empty());
  EXPECT_FALSE(s.find_row("file:2")->edit_single_copy_active);
}

TEST(SideEffectExecutor, RenameNest) {
  CommandFixture f;
  f.add_row("nest:1", "nest", 0);
  f.add_row("file:2", "file");
  ProductQtRuntimeService& s = *f.service;
  ProductGuiSideEffectPlan plan = plan_for(Action::rename_nest, "nest:1");
  // The "rename_nest:" prefix is cut off, the tab becomes a space and the outer whitespace goes,
  // which leaves "A B".
  plan.command_text = "rename_nest:  A\tB \n";
  expect_result(s.execute_side_effect_plan(plan, {}), 0, "product_gui_runtime.nest_rename",
                "Nest renamed to: A B");
  EXPECT_EQ(s.find_row("nest:1")->title, "A B");
  EXPECT_EQ(selection(s), "nest:1 nest=nest:1");
  EXPECT_EQ(f.hooks->calls, Strings{"rebuild"});

  // After the prefix only whitespace remains, which counts as an empty name. The rename is refused
  // and the earlier title stays.
  plan.command_text = "rename_nest: \t \r";
  expect_result(s.execute_side_effect_plan(plan, {}), 3, "product_gui_runtime.nest_rename_empty",
                "Nest name cannot be empty.");
  EXPECT_EQ(s.find_row("nest:1")->title, "A B");

  // Text without the prefix is taken as the name itself.
  plan.command_text = "Plain";
  EXPECT_EQ(s.execute_side_effect_plan(plan, {}).message, "Nest renamed to: Plain");

  // The row exists but is a file, not a nest, so it is answered like a missing target and keeps
  // its title.
  plan.target_id = "file:2";
  expect_result(s.execute_side_effect_plan(plan, {}), 3,
                "product_gui_runtime.side_effect_target_missing",
                "Runtime side-effect target is missing.");
  EXPECT_EQ(s.find_row("file:2")->title, "T-file:2");
  EXPECT_TRUE(s.runtime_state.notice_pending);
}

TEST(SideEffectExecutor, NestExpansionModeAndRemoval) {
  CommandFixture f;
  f.add_row("nest:1", "nest", 0);
  f.add_row("nestfile:1:2", "nest_file", 1, "nest:1");
  ProductQtRuntimeService& s = *f.service;
  // Starts with the nest file selected, so that toggling the nest has a file selection to drop.
  s.runtime_state.set_selection({"nestfile:1:2"}, "nest:1", "nestfile:1:2", false);
  expect_result(s.execute_side_effect_plan(plan_for(Action::toggle_nest, "nest:1"), {}), 0,
                "product_gui_runtime.nest_toggle", "");
  EXPECT_TRUE(s.find_row("nest:1")->expanded);
  EXPECT_EQ(selection(s), "nest:1 nest=nest:1");  // the nest alone, its file no longer
  // The order matters: the last pair leaves the mode that is checked after the loop,
  // "vector_grouped".
  const std::vector<std::pair<Action, std::string>> modes = {
      {Action::set_nest_mode_box, " -> Box."},
      {Action::set_nest_mode_vector, " -> Vector."},
      {Action::set_nest_mode_vector_grouped, " -> Grouped vector."}};
  for (const auto& [action, suffix] : modes) {
    EXPECT_EQ(s.execute_side_effect_plan(plan_for(action, "nest:1"), {}).message,
              "Nest mode updated: T-nest:1" + suffix);
  }
  EXPECT_EQ(s.find_row("nest:1")->nest_mode, "vector_grouped");
  // A nest file as the target selects it with its nest.
  s.find_row("nestfile:1:2")->quantity = 2;
  // The plan names no owner, so the selection falls to the target. Because that is a nest file,
  // its parent nest is selected with it.
  ProductGuiSideEffectPlan quantity = plan_for(Action::set_quantity, "nestfile:1:2");
  quantity.quantity = 3;
  s.execute_side_effect_plan(quantity, {});
  EXPECT_EQ(selection(s), "nestfile:1:2 nest=nest:1 file=nestfile:1:2");

  // Earlier steps have already recorded calls, and the next check compares the whole list.
  f.hooks->calls.clear();
  expect_result(s.execute_side_effect_plan(plan_for(Action::remove_preparation_row, "nest:1"), {}),
                0, "product_gui_runtime.remove", "Removed from list: nest:1");
  // The extra parentheses around the list are needed: the preprocessor does not treat braces as
  // grouping, so the comma inside would split the macro's arguments.
  EXPECT_EQ(f.hooks->calls, (Strings{"remove:nest:1:manual remove:1", "rebuild"}));
  // Removal has a code and message of its own for a missing row, unlike the actions in the loop
  // below, which share one code.
  expect_result(s.execute_side_effect_plan(plan_for(Action::remove_preparation_row, "gone"), {}),
                3, "product_gui_runtime.remove_target_missing",
                "Selected item is already removed.");
  for (const Action action : {Action::toggle_nest, Action::set_nest_mode_box,
                              Action::set_quantity, Action::edit_size,
                              Action::toggle_single_copy_edit}) {
    EXPECT_EQ(s.execute_side_effect_plan(plan_for(action, "gone"), {}).code,
              "product_gui_runtime.side_effect_target_missing");
  }
}

// Saves known settings before each test. Members are constructed before SetUp runs, so the command
// fixture is already in place when the file is written.
class PreviewBackgroundTest : public ::testing::Test {
 protected:
  CommandFixture f;
  ryn::RipSettings stored;

  void SetUp() override {
    // The display units and halftone cell size have nothing to do with the background. They are
    // set so that a command which wrote more than mode and colour would show up in the comparison.
    stored.display_units = "mm";
    stored.image_processing.halftone_cell_px = 12.0f;
    stored.image_processing.preview_background_color_rgb = 0x102030;
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // stored settings.
    ASSERT_TRUE(ryn::save_rip_settings(stored));
  }
};

TEST_F(PreviewBackgroundTest, SavesOnlyModeAndColourAndAppliesThem) {
  ProductGuiSideEffectPlan plan = plan_for(Action::apply_picked_preview_color);
  plan.preview_command = "solid";
  // Only the low 24 bits are kept as the colour: 0xAB123456 becomes 0x123456, and the top byte AB
  // is dropped.
  plan.color = 0xAB123456u;
  expect_result(f.service->execute_side_effect_plan(plan, {}), 0,
                "product_gui_runtime.preview_background", "Preview background updated.");
  // Starts from the stored settings and changes two fields, so comparing the whole struct also
  // proves that the rest came through the save.
  ryn::RipSettings expected = stored;
  expected.image_processing.preview_background_mode = ryn::PreviewBackgroundMode::Solid;
  expected.image_processing.preview_background_color_rgb = 0x123456;
  EXPECT_EQ(ryn::load_rip_settings(), expected);
  // The service runs with what was saved, and the window shows it.
  EXPECT_EQ(f.service->rip_settings, expected);
  EXPECT_EQ(f.service->preview_background_mode, "solid");
  EXPECT_EQ(f.service->preview_background_color, 0x123456u);
  EXPECT_EQ(f.service->runtime_state.display_units, "mm");

  plan.preview_command = "Solid";  // not the exact word: the checkerboard
  f.service->execute_side_effect_plan(plan, {});
  EXPECT_EQ(ryn::load_rip_settings().image_processing.preview_background_mode,
            ryn::PreviewBackgroundMode::Checkerboard);
}

TEST_F(PreviewBackgroundTest, UnloadableSettingsFileStaysByteIdentical) {
  const std::filesystem::path path = f.config_file("settings.json");
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << "{\"display_units\": "; }
  // The temporary stream above is destroyed at the end of its statement, which flushes and closes
  // the file, so the cut-off JSON is fully on disk when it is read here.
  const std::string before = qelvo_test::read_all(path);
  ProductGuiSideEffectPlan plan = plan_for(Action::apply_picked_preview_color);
  plan.preview_command = "solid";
  const ryn::qtui::CommandResult refused = f.service->execute_side_effect_plan(plan, {});
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.code, "product_gui_runtime.preview_background_load_failed");
  EXPECT_EQ(qelvo_test::read_all(path), before);
  // The refusal reaches memory as well as disk: the service holds default settings and the mode is
  // still the checkerboard, not the solid one asked for.
  EXPECT_EQ(f.service->rip_settings, ryn::RipSettings{});
  EXPECT_EQ(f.service->preview_background_mode, "checkerboard");
}

// Provides two output rows, a group with two files and a single output with one, because the
// number of files decides which dialog is shown. A row and its record are tied together by the id
// alone, so the two must match.
class SaveOutputsTest : public ::testing::Test {
 protected:
  CommandFixture f;

  void SetUp() override {
    RipOutputStore& store = f.service->rip_outputs;
    RuntimeQueueRowState group;
    group.id = "ripout:1";
    group.kind = "rip_output_group";
    store.rows.push_back(group);
    RuntimeQueueRowState single;
    single.id = "ripout:2";
    single.kind = "rip_output";
    store.rows.push_back(single);
    store.records["ripout:1"].output_paths = {"/out/a_1.prt", "/out/a_2.prt"};
    store.records["ripout:2"].output_paths = {"/out/b.prn"};
  }
  CommandResult save(Strings ids) {
    ProductGuiSideEffectPlan plan = plan_for(Action::save_rip_outputs);
    plan.ids = std::move(ids);
    return f.service->execute_side_effect_plan(plan, {7, "qt"});
  }
};

TEST_F(SaveOutputsTest, AGroupOfTwoFilesAsksForAFolder) {
  // The fake desktop has no directory set yet, which stands for a cancelled dialog and gives
  // status 5 rather than the 3 of a failure.
  expect_result(save({"ripout:1"}), 5, "product_gui_runtime.output_save_cancelled",
                "No output folder selected.");
  EXPECT_EQ(f.desktop->asked, (Strings{"directory|Save RIP Outputs|"}));
  // The ".." shows which form of the path goes where: the message has it resolved to /tmp/chosen,
  // while the copy hook receives the path as it was picked.
  f.desktop->directory = "/tmp/target/../chosen";
  expect_result(save({"ripout:1"}), 0, "product_gui_runtime.output_save",
                "RIP outputs saved: /tmp/chosen");
  EXPECT_EQ(f.hooks->calls.back(), "copy:1:/tmp/target/../chosen");
  f.hooks->save_ok = false;
  expect_result(save({"ripout:1"}), 3, "product_gui_runtime.output_save_failed",
                "Cannot save RIP outputs.");
}

TEST_F(SaveOutputsTest, OneFileAsksForAFileNamedAfterTheOutput) {
  expect_result(save({"ripout:2"}), 5, "product_gui_runtime.output_save_cancelled",
                "No output file selected.");
  // The filter contains null characters, so its length must be given; without it the string would
  // end at the first one. The 39 is 25 for the label, 1 null, 11 for the patterns and 2 closing
  // nulls.
  const std::string filter("Print files (*.prt;*.prn)\0*.prt;*.prn\0\0", 39);
  EXPECT_EQ(f.desktop->asked, (Strings{"save|Save RIP Output|" + filter + "|prn|sheet_1.prn"}));
  // The guard is asked before the suggested file name is worked out, so a blocked command does not
  // get that far.
  EXPECT_EQ(f.hooks->calls, (Strings{"guard:Save RIP output", "save_name:ripout:2"}));
  f.desktop->save_file = "/tmp/x.prn";
  expect_result(save({"ripout:2"}), 0, "product_gui_runtime.output_save",
                "RIP output saved: /tmp/x.prn");
  f.hooks->save_ok = false;
  // When the hook supplies an error text, that text becomes the result's message.
  f.hooks->save_error = "disk full";
  expect_result(save({"ripout:2"}), 3, "product_gui_runtime.output_save_failed", "disk full");

  // An id with no matching output leaves nothing to save, so the answer is the same as for an
  // empty selection.
  expect_result(save({"ripout:404"}), 3, "product_gui_runtime.output_save_requires_selection",
                "Select at least one RIP output file to save.");
  // The guard's result is returned as it is. Saving is still set to fail here, so getting
  // "blocked" also shows that the guard answers before any save is tried.
  f.hooks->block = CommandResult{3, "blocked", "update first"};
  EXPECT_EQ(save({"ripout:2"}).code, "blocked");
}

TEST_F(SaveOutputsTest, GroupToggleFlipsExpandedAndSavesTheState) {
  ProductGuiSideEffectPlan plan = plan_for(Action::toggle_rip_output_group, "ripout:1");
  // Taken before the command, since the toggle must raise the revision by exactly one and the
  // refused toggle further down must not raise it again.
  const std::uint64_t revision = f.service->runtime_state.revision;
  expect_result(f.service->execute_side_effect_plan(plan, {}), 0,
                "product_gui_runtime.output_group_toggle", "");
  EXPECT_TRUE(f.service->rip_outputs.rows[0].expanded);
  EXPECT_EQ(f.service->runtime_state.revision, revision + 1);
  // Regrouping comes before saving the state.
  EXPECT_EQ(f.hooks->calls, (Strings{"regroup", "save_state"}));
  plan.ids = {"ripout:2"};  // the list wins over the target; not a group
  expect_result(f.service->execute_side_effect_plan(plan, {}), 3,
                "product_gui_runtime.output_group_missing",
                "Selected RIP output group is no longer available.");
  EXPECT_EQ(f.service->runtime_state.revision, revision + 1);
}

TEST(SideEffectExecutor, HalftoneToggleRefusedOnSpotChannelRow) {
  CommandFixture f;
  f.add_row("file:1", "file");
  ProductQtRuntimeService& s = *f.service;
  // The row is not yet among the hook's usable rows, so the effect is refused. Even so, its
  // preview is invalidated and the view rebuilt.
  expect_result(s.execute_side_effect_plan(plan_for(Action::toggle_halftone_preview, "file:1"), {}),
                3, "product_gui_runtime.preview_halftone_multichannel_unsupported",
                "Halftone preview is disabled for spot or extra-channel files.");
  EXPECT_EQ(f.hooks->calls, (Strings{"invalidate:file:1", "rebuild"}));
  // Rows with an active effect are kept in one set per effect: index 2 is checked for halftone
  // here and index 3 for knockout below.
  EXPECT_TRUE(s.preview_effect_rows[2].empty());
  // Uses count because operator[] would insert the very entry whose absence is being checked.
  EXPECT_EQ(s.preview_effect_settings.count("file:1"), 0u);

  f.hooks->usable_rows.insert("file:1");
  f.hooks->calls.clear();
  expect_result(s.execute_side_effect_plan(plan_for(Action::toggle_knockout_preview, "file:1"), {}),
                0, "product_gui_runtime.preview_knockout", "Knockout preview state updated.");
  // Switching knockout on shows in three places that must agree: the set of rows, the knockout_on
  // flag and the settings kept for the row.
  EXPECT_EQ(s.preview_effect_rows[3].count("file:1"), 1u);
  EXPECT_TRUE(s.preview_effect_settings["file:1"].knockout_on);
  EXPECT_TRUE(s.preview_effect_settings["file:1"].settings.color_knockout_enabled);
  EXPECT_EQ(f.hooks->calls,
            (Strings{"clear_cache", "refresh_processed:file:1", "rebuild"}));
  // Another effect is switched on in between, to show that the second knockout toggle still finds
  // its own state and turns it off.
  s.execute_side_effect_plan(plan_for(Action::toggle_background_removal_preview, "file:1"), {});
  EXPECT_TRUE(s.preview_effect_settings["file:1"].background.enabled);
  s.execute_side_effect_plan(plan_for(Action::toggle_knockout_preview, "file:1"), {});
  EXPECT_TRUE(s.preview_effect_rows[3].empty());
  EXPECT_FALSE(s.preview_effect_settings["file:1"].knockout_on);
}

TEST(SideEffectExecutor, FixedAnswersAndForwardedActions) {
  CommandFixture f;
  ProductQtRuntimeService& s = *f.service;
  // These plans have no target, yet they get the fixed zoom answer with status 1 and not the
  // missing-target refusal.
  for (const Action action : {Action::zoom_out, Action::zoom_in, Action::zoom_fit}) {
    expect_result(s.execute_side_effect_plan(plan_for(action), {}), 1,
                  "product_gui_runtime.preview_navigation_canvas_owned",
                  "Preview zoom is handled by the Qt preview canvas.");
  }
  expect_result(s.execute_side_effect_plan(plan_for(Action::none), {}), 1,
                "product_gui_runtime.side_effect_deferred_route_unsupported",
                "Runtime side-effect route is not implemented.");
  // With an empty target, this converted value is refused as a missing target, unlike none above,
  // which gets the not-implemented answer.
  expect_result(s.execute_side_effect_plan(plan_for(static_cast<Action>(45)), {}), 3,
                "product_gui_runtime.side_effect_target_missing",
                "Runtime side-effect target is missing.");

  // One plan serves all the forwarded actions, and each picks out the fields it needs. Two ids
  // give "select_outputs:2", while one move id and the destination give "move:1:nest:4".
  ProductGuiSideEffectPlan plan = plan_for(Action::select_rip_outputs, "row:1");
  plan.ids = {"a", "b"};
  plan.move_ids = {"m"};
  plan.move_destination_id = "nest:4";
  const std::vector<std::pair<Action, std::string>> forwards = {
      {Action::select_rip_outputs, "select_outputs:2"},
      {Action::cancel_rip_outputs, "cancel_jobs"},
      {Action::stop_rip_nest_search, "stop_nest_searches"},
      {Action::apply_preview_setting, "preview_effect"},
      {Action::toggle_ai_upscale_preview, "ai_upscale:row:1"},
      {Action::toggle_processed_preview_crop, "crop:row:1"},
      {Action::export_processed_preview_png, "export_png:row:1"},
      {Action::move_preparation_rows, "move:1:nest:4"},
      {Action::ungroup_nest, "ungroup:row:1"},
      {Action::output_dialog, "output_dialog"}};
  for (const auto& [action, name] : forwards) {
    plan.action = action;
    EXPECT_EQ(s.execute_side_effect_plan(plan, {}).code, "forwarded." + name);
  }
  f.hooks->calls.clear();
  // Deleting is not simply forwarded: two hooks run, the deletion first and then the removal of
  // the finished entries, and the result carries a code of its own.
  plan.action = Action::delete_rip_outputs;
  expect_result(s.execute_side_effect_plan(plan, {}), 0, "product_gui_runtime.output_delete", "");
  EXPECT_EQ(f.hooks->calls, (Strings{"delete:2", "remove_finished:2"}));
}

TEST(MarkPreviewRasterAvailable, ClampsTheCropAndSetsTheFractions) {
  CommandFixture f;
  ryn::qtui::PreparationRow row;
  row.id = "file:3";
  struct Case {
    std::uint32_t width, height;
    PreviewRasterCrop crop;
    double x, y, w, h;
  };
  // Fractions are crop values over raster size: 50/200 is 0.25 and 100/200 is 0.5. In the last
  // case a crop from 150 has 50 of 200 columns left and one from 80 has 20 of 100 rows left,
  // giving 0.25 and 0.2.
  const std::vector<Case> cases = {
      {200, 100, {50, 25, 100, 50}, 0.25, 0.25, 0.5, 0.5},
      {200, 100, {0, 0, 0, 0}, 0.0, 0.0, 1.0, 1.0},         // empty: whole raster
      {200, 100, {10, 10, 0, 5}, 0.0, 0.0, 1.0, 1.0},       // zero width
      {200, 100, {200, 10, 5, 5}, 0.0, 0.0, 1.0, 1.0},      // starts outside
      {200, 100, {150, 80, 500, 500}, 0.75, 0.8, 0.25, 0.2},  // cut at the edges
  };
  for (const Case& c : cases) {
    // A new sheet for each case keeps the fractions of one from passing for those of the next.
    ryn::qtui::PreviewSheet sheet;
    f.service->mark_preview_raster_available(sheet, row, c.width, c.height, c.crop);
    EXPECT_EQ(sheet.source_anchor_key, "file:3");
    EXPECT_TRUE(sheet.source_anchor_mapping);
    EXPECT_DOUBLE_EQ(sheet.source_crop_x_norm, c.x);
    EXPECT_DOUBLE_EQ(sheet.source_crop_y_norm, c.y);
    EXPECT_DOUBLE_EQ(sheet.source_crop_w_norm, c.w);
    EXPECT_DOUBLE_EQ(sheet.source_crop_h_norm, c.h);
  }
  // No fraction can be taken of a raster with zero width or height, so the sheet gets no anchor
  // and its crop width stays at the full 1.0.
  for (const auto& [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 10}, {10, 0}}) {
    ryn::qtui::PreviewSheet sheet;
    f.service->mark_preview_raster_available(sheet, row, w, h, {1, 1, 2, 2});
    EXPECT_TRUE(sheet.source_anchor_key.empty());
    EXPECT_FALSE(sheet.source_anchor_mapping);
    EXPECT_DOUBLE_EQ(sheet.source_crop_w_norm, 1.0);
  }
}

}  // namespace
