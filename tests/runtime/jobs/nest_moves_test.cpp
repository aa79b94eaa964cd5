/*
 * Moves preparation rows into, between and out of nests on a seeded list, and checks everything
 * that has to change with them. A row's id holds the number of its nest, so a move renames the
 * row, and the tests follow the state stored under the old id: it is carried over, merged or
 * dropped. The returned status, code and message, the order of the list and the calls recorded by
 * the hooks tell the outcomes apart. The last tests cover how a new nest gets its name and what
 * happens when no name can be reserved.
 */
#include "runtime/jobs/nest_moves.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "nest_fixture.h"
#include "runtime/jobs/gang_sheet_names.h"
#include "runtime/jobs/rip_job_state.h"

namespace nest_test {
namespace {

// Nest 2 has one member and nest 3 has two, so taking one member out dissolves the first and
// leaves the second standing. Files 8 to 10 stand alone behind the nests.
class NestMovesTest : public NestTest {
 protected:
  void SetUp() override {
    NestTest::SetUp();
    s().preparation_rows = {row("nest:2", "nest", "", "Two"),
                            row("nestfile:2:file:5", "nest_file", "nest:2", "five.png"),
                            row("nest:3", "nest", "", "Three"),
                            row("nestfile:3:file:6", "nest_file", "nest:3", "six.png"),
                            row("nestfile:3:file:7", "nest_file", "nest:3", "seven.png"),
                            row("file:8", "file", "", "eight.png"),
                            row("file:9", "file", "", "nine.png"),
                            row("file:10", "file", "", "ten.png")};
    // The highest number in the seeded ids is 10, so the next nest becomes nest:11 and cannot
    // clash with a row already there.
    s().next_id = 11;
  }
  // Looked for after a move, to show that the move itself wrote no session file.
  std::filesystem::path workspace_file() const {
    return home.path() / "QELVO" / "workspace_session.json";
  }
};

TEST_F(NestMovesTest, MembersDroppedOnEmptySpaceLeaveTheirNests) {
  // The empty target is a drop on no row. file:8 is outside the nests already, so it is accepted
  // but not counted: three ids give a count of 2. Nest 3 loses both members and disappears, and
  // the whole move costs one preview rebuild.
  const auto two =
      move_preparation_items(s(), {"nestfile:3:file:6", "nestfile:3:file:7", "file:8"}, "");
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(two.code, "product_gui_runtime.move_out_of_nest");
  EXPECT_EQ(two.message, "Moved 2 file(s) out of nest.");
  EXPECT_EQ(s().find_row("nest:3"), nullptr);
  EXPECT_EQ(hooks->preview_rebuilds, 1);

  // A top-level file as the target also takes a member out of its nest. With a single file the
  // result's message stays empty and the title goes to the status text instead.
  const auto one = move_preparation_items(s(), {"nestfile:2:file:5"}, "file:8");
  EXPECT_EQ(one.code, "product_gui_runtime.move_out_of_nest");
  EXPECT_EQ(one.message, "");
  EXPECT_EQ(s().runtime_state.status_text(), "Moved out of nest: five.png");
}

// Files at the top level have no nest to leave, so dropping them on a file is no error: status 0,
// the order kept and no preview rebuild.
TEST_F(NestMovesTest, FilesDroppedOnAFileRowMoveNowhere) {
  const Strings before = ids();
  const auto result = move_preparation_items(s(), {"file:9", "file:10"}, "file:8");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.code, "product_gui_runtime.move_no_target");
  EXPECT_EQ(ids(), before);
  EXPECT_EQ(hooks->preview_rebuilds, 0);

  // A request without ids is refused with status 3 even though its target is an existing nest.
  const auto empty = move_preparation_items(s(), {}, "nest:2");
  EXPECT_EQ(empty.status, 3);
  EXPECT_EQ(empty.code, "product_gui_runtime.move_empty");
  EXPECT_EQ(empty.message, "Move preparation request has no rows.");
}

TEST_F(NestMovesTest, NothingMovesWhileARipHoldsEitherNest) {
  // The running ids go into the set of rows locked by a RIP, and the queued ids become requests
  // waiting in the coordinator. Either is enough to block a move.
  struct Case {
    const char* what;
    Strings ids;
    std::string target;
    IdSet running;
    IdSet queued;
  };
  // The block works between a nest and its members in both directions. In the third case member 6
  // is moved while its nest 3 is queued; in the fourth, nest 3 is moved while just its member 7 is
  // queued.
  const std::vector<Case> cases = {
      {"target being ripped", {"file:8"}, "nest:2", {"nest:2"}, {}},
      {"target queued", {"file:8"}, "nest:2", {}, {"nest:2"}},
      {"member of a queued nest into another", {"nestfile:3:file:6"}, "nest:2", {}, {"nest:3"}},
      {"a nest whose member is queued", {"nest:3"}, "nest:2", {}, {"nestfile:3:file:7"}},
  };
  const Strings before = ids();
  for (const Case& c : cases) {
    // The cases share one service, so locks and queue are both replaced on each pass. A lock left
    // from an earlier case would let a later one succeed for the wrong reason.
    s().rip_locked_row_ids = c.running;
    RuntimeRipJobCoordinator& coordinator = rip_job_coordinator(s());
    coordinator.queued_requests.clear();
    for (const std::string& id : c.queued) {
      RuntimeRipJobRequest request;
      request.row_id = id;
      coordinator.queued_requests.push_back(request);
    }
    const auto result = move_preparation_items(s(), c.ids, c.target);
    EXPECT_EQ(result.status, 3) << c.what;
    EXPECT_EQ(result.code, "product_gui_runtime.move_rip_active") << c.what;
    EXPECT_EQ(
        result.message,
        "Cannot move files while the source or target nest is queued for RIP or actively ripping.")
        << c.what;
    EXPECT_EQ(ids(), before) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(workspace_file()));
}

// File 5 is all that nest 2 holds, so its move to nest 3 removes nest 2, and what was stored under
// nest:2 has to be dropped or redirected.
TEST_F(NestMovesTest, MovingTheOnlyMemberDissolvesItsNestAndItsState) {
  ryn::gui::runtime::HotFolderRuntime& intents = s().hotfolder_session.runtime;
  s().size_overrides = {{"nest:2", {1, 1}}, {"nestfile:2:file:5", {4, 5}}};
  s().preview_effect_settings["nest:2"].halftone_on = true;
  s().preview_effect_rows[0] = {"nest:2"};
  s().file_preview_meta["nest:2"].source_path = "/x";
  s().ai_upscale_results["nest:2"].enabled = true;
  set_job_overrides(s(), {{"nest:2", 1}, {"nestfile:2:file:5", 2}, {"nest:3", 3}});
  // An intent starts with 1 when it names a nest and with 0 when it names a file. The key set
  // mirrors the pending list with the prefixes N: and F:, so the two have to change together.
  intents.pending_intents = {{1, "nest:2", {}, 0}, {1, "nest:3", {}, 0}, {0, "file:9", {}, 0}};
  intents.pending_intent_keys = {"N:nest:2", "N:nest:3", "F:file:9"};
  intents.unresolved_intents = {{1, "nest:2", {}, 0}, {0, "file:9", {}, 0}};
  s().runtime_state.single_copy_edit_row_id = "file:9";

  const auto result = move_preparation_items(s(), {"nestfile:2:file:5"}, "nest:3");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.code, "product_gui_runtime.move_preparation");
  EXPECT_EQ(result.message, "Moved 1 file(s) to nest: Three");
  // The moved row goes behind the target's last member, and only the nest number in its id
  // changes: nestfile:2:file:5 becomes nestfile:3:file:5.
  EXPECT_EQ(ids(), (Strings{"nest:3", "nestfile:3:file:6", "nestfile:3:file:7", "nestfile:3:file:5",
                            "file:8", "file:9", "file:10"}));
  EXPECT_EQ(at("nest:3").copies_text, "3 files");
  // The dissolved nest's state is gone; the member's size follows it, its override does not.
  EXPECT_EQ(s().size_overrides,
            (std::map<std::string, std::pair<double, double>>{{"nestfile:3:file:5", {4, 5}}}));
  EXPECT_TRUE(s().preview_effect_settings.empty());
  EXPECT_TRUE(s().preview_effect_rows[0].empty());
  EXPECT_EQ(s().file_preview_meta.count("nest:2"), 0u);
  EXPECT_TRUE(s().ai_upscale_results.empty());
  EXPECT_EQ(job_overrides(s()), (std::map<std::string, int>{{"nest:3", 3}}));
  // The hooks hear of the dissolved nest but not of the moved member, and the order of the two
  // calls is part of the check.
  EXPECT_EQ(hooks->calls, (Strings{"clear auto crop nest:2", "forget preview nest:2"}));
  // The intents: nest 2's now names nest 3 and merges with it; the second list loses nest 2's.
  EXPECT_EQ(intents.pending_intents,
            (std::deque<Intent>{{1, "nest:3", {}, 0}, {0, "file:9", {}, 0}}));
  // Renaming N:nest:2 gives a key that is already in the set, so three keys shrink to two, in step
  // with the intents.
  EXPECT_EQ(intents.pending_intent_keys, (IdSet{"N:nest:3", "F:file:9"}));
  EXPECT_EQ(intents.unresolved_intents, (std::vector<Intent>{{0, "file:9", {}, 0}}));
  EXPECT_EQ(hooks->persisted, 1);
  EXPECT_FALSE(std::filesystem::exists(workspace_file()));  // the poll saves the changed list
  // The target nest is the selection.
  EXPECT_EQ(selection(), IdSet{"nest:3"});
  EXPECT_EQ(s().runtime_state.selected_nest_id, "nest:3");
  // Single-copy editing ends even though file:9, the row being edited, took no part in the move.
  EXPECT_EQ(s().runtime_state.single_copy_edit_row_id, "");
  EXPECT_EQ(hooks->preview_rebuilds, 1);
}

// Nest 3 still holds file 7 after the move, so its overrides stay, and the hooks that clear a
// dissolved nest's state must not be called.
TEST_F(NestMovesTest, OneOfTwoMembersLeavingKeepsItsNestAndItsState) {
  set_job_overrides(s(), {{"nest:3", 3}, {"nestfile:3:file:7", 7}});
  const auto result = move_preparation_items(s(), {"nestfile:3:file:6"}, "nest:2");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.code, "product_gui_runtime.move_preparation");
  EXPECT_EQ(result.message, "Moved 1 file(s) to nest: Two");
  EXPECT_EQ(ids(), (Strings{"nest:2", "nestfile:2:file:5", "nestfile:2:file:6", "nest:3",
                            "nestfile:3:file:7", "file:8", "file:9", "file:10"}));
  EXPECT_EQ(at("nest:2").copies_text, "2 files");
  EXPECT_EQ(job_overrides(s()),
            (std::map<std::string, int>{{"nest:3", 3}, {"nestfile:3:file:7", 7}}));
  EXPECT_TRUE(hooks->calls.empty());
}

TEST_F(NestMovesTest, TopLevelFilesThatJoinANestTakeTheirIntentsAlong) {
  ryn::gui::runtime::HotFolderRuntime& intents = s().hotfolder_session.runtime;
  intents.pending_intents = {{0, "file:9", {}, 0}, {0, "file:10", {}, 0}};
  intents.pending_intent_keys = {"F:file:9", "F:file:10"};
  intents.unresolved_intents = {{0, "file:8", {}, 0}};
  const auto result = move_preparation_items(s(), {"file:9"}, "nest:2");
  EXPECT_EQ(result.message, "Moved 1 file(s) to nest: Two");
  // The entry of file:9 turns from 0 to 1 and names nest:2, because the file now belongs to that
  // nest. The entries of file:10 and file:8 stay as they were, since those rows did not move.
  EXPECT_EQ(intents.pending_intents,
            (std::deque<Intent>{{1, "nest:2", {}, 0}, {0, "file:10", {}, 0}}));
  EXPECT_EQ(intents.unresolved_intents, (std::vector<Intent>{{0, "file:8", {}, 0}}));
}

TEST_F(NestMovesTest, NewNestTakesMembersInTheGivenOrder) {
  // The fourth argument sets whether the nest is expanded, the fifth whether the preview is
  // refreshed. Members are laid out in the order of the request, 10, 8, 9, and not in list order.
  const Strings members =
      move_files_to_nest(s(), {"file:10", "file:8", "file:9"}, "Mine", false, false);
  EXPECT_EQ(members, (Strings{"nestfile:11:file:10", "nestfile:11:file:8", "nestfile:11:file:9"}));
  EXPECT_EQ(ids(), (Strings{"nest:2", "nestfile:2:file:5", "nest:3", "nestfile:3:file:6",
                            "nestfile:3:file:7", "nest:11", "nestfile:11:file:10",
                            "nestfile:11:file:8", "nestfile:11:file:9"}));
  // Three files use up one number, the nest's own 11; the members keep their file numbers.
  EXPECT_EQ(s().next_id, 12u);
  const PreparationRow& nest = at("nest:11");
  EXPECT_EQ(nest.title, "Mine");
  EXPECT_EQ(nest.nest_mode, "box");
  EXPECT_EQ(nest.subtitle, "box");
  EXPECT_EQ(nest.copies_text, "3 files");
  EXPECT_FALSE(nest.expanded);
  EXPECT_EQ(at("nestfile:11:file:8").parent_id, "nest:11");
  EXPECT_EQ(at("nestfile:11:file:8").kind, "nest_file");
  EXPECT_EQ(selection(), IdSet{"nest:11"});
  EXPECT_EQ(hooks->preview_rebuilds, 0);
  // Three ids write no performance line unless the move was slow (a busy machine can make it so).
  for (const std::string& line : hooks->perf_lines) {
    const std::string head = "event=move_files_to_nest ms=";
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    // stoll reads the digits behind the prefix and stops at the next other character. A line for
    // so few ids is accepted from 25 ms upwards.
    EXPECT_GE(std::stoll(line.substr(head.size())), 25) << line;
  }
  EXPECT_FALSE(std::filesystem::exists(workspace_file()));
}

TEST_F(NestMovesTest, NewNestStandsBeforeTheFilesLeftAtTheTop) {
  s().file_preview_meta["file:9"].source_path = "/in/nine.png";
  s().runtime_state.default_nest_mode = "vector";
  // Index 6 is file:9. The reference is used before the move and not after it, because the move
  // rearranges the vector it points into.
  auto& nine = s().preparation_rows[6];
  nine.multi_copy = true;
  nine.busy_text = "busy";
  const Strings members = move_files_to_nest(s(), {"file:9"}, "One", true, true);
  // The nest goes in at index 5, behind the last member of nest 3. file:9 leaves its place between
  // 8 and 10, and those two keep their order.
  EXPECT_EQ(ids(),
            (Strings{"nest:2", "nestfile:2:file:5", "nest:3", "nestfile:3:file:6",
                     "nestfile:3:file:7", "nest:11", "nestfile:11:file:9", "file:8", "file:10"}));
  EXPECT_EQ(at("nest:11").nest_mode, "vector");
  // The copy and busy states are cleared when the file becomes a member, while its preview data is
  // carried over to the new id.
  EXPECT_FALSE(at("nestfile:11:file:9").multi_copy);
  EXPECT_EQ(at("nestfile:11:file:9").busy_text, "");
  EXPECT_EQ(s().file_preview_meta.at("nestfile:11:file:9").source_path, "/in/nine.png");
  EXPECT_EQ(hooks->preview_rebuilds, 1);
}

TEST_F(NestMovesTest, OnlyNestsOrMembersMakeNoNest) {
  const Strings before = ids();
  // Nests and members are passed over. The empty name would call for a reservation, but with no
  // file to move none is made: next_id stays 11 and the sequence folder is not created.
  EXPECT_TRUE(move_files_to_nest(s(), {"nest:2", "nestfile:3:file:6"}, "", true, true).empty());
  EXPECT_TRUE(move_files_to_nest(s(), {}, "x", true, true).empty());
  EXPECT_EQ(ids(), before);
  EXPECT_EQ(s().next_id, 11u);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "QELVO" / "gangsheet_sequence"));
}

TEST_F(NestMovesTest, ManyIdsWriteThePerformanceLine) {
  Strings many;
  // Ids that match no row are skipped, so 25 requested ids move 2 files. The list grows from 8 to
  // 9 rows because the files stay in it as members and only the nest is added. The insert index 5
  // is the number of rows taken up by the two nests.
  for (int i = 0; i < 23; ++i) many.push_back("file:missing" + std::to_string(i));
  many.push_back("file:9");
  many.push_back("file:8");
  ASSERT_EQ(move_files_to_nest(s(), many, "Big", true, false).size(), 2u);
  ASSERT_EQ(hooks->perf_lines.size(), 1u);
  const std::string& line = hooks->perf_lines[0];
  EXPECT_EQ(line.rfind("event=move_files_to_nest ms=", 0), 0u) << line;
  EXPECT_NE(line.find(" requested=25 moved=2 before_rows=8 after_rows=9 insert_index=5 "
                      "expanded=1 refresh_preview=0"),
            std::string::npos)
      << line;
}

// GangSheet names, with the clock on 14 March.
TEST_F(NestMovesTest, GangSheetNamesStartAboveEveryNameInSight) {
  // The new number is one above the highest found for the same day: 2 among the preparation rows
  // and 5 among the outputs give 6. The child row's 8 is left out, or the result would be 9.
  s().preparation_rows[0].title = "GangSheet 03.14 - 2";
  s().preparation_rows[2].title = "GangSheet 03.13 - 9";  // another day
  RuntimeQueueRowState output;
  output.title = "GangSheet 03.14 - 5";
  s().rip_outputs.rows.push_back(output);
  RuntimeQueueRowState child;
  child.kind = "rip_output_child";
  child.title = "GangSheet 03.14 - 8";  // its group carries the name
  s().rip_outputs.rows.push_back(child);
  EXPECT_EQ(reserve_new_gangsheet_name(s()), "GangSheet 03.14 - 6");
  // The reservation is a file on disk, so number 6 stays taken although no row carries it, and the
  // next unnamed nest gets 7.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "QELVO" / "gangsheet_sequence" / "2026-03-14" /
                                      "6.reservation"));

  // An empty name takes the next reservation.
  ASSERT_EQ(move_files_to_nest(s(), {"file:8"}, "", true, false).size(), 1u);
  EXPECT_EQ(at("nest:11").title, "GangSheet 03.14 - 7");
  EXPECT_TRUE(platform.messages.empty());
}

TEST_F(NestMovesTest, NoNestWithoutAConfigurationFolder) {
  const std::filesystem::path blocker = home.path() / "not_a_folder";
  // An ordinary file stands where the configuration folder is expected, so no folder can be
  // created below it and the reservation has to fail.
  std::ofstream(blocker) << "x";
  qelvo_test::ScopedEnv unusable("QELVO_CONFIG_HOME", blocker.string());
  const Strings before = ids();
  // A failed reservation must stop the move before the list or next_id is touched.
  EXPECT_TRUE(move_files_to_nest(s(), {"file:8"}, "", true, true).empty());
  EXPECT_EQ(ids(), before);
  EXPECT_EQ(s().next_id, 11u);
  ASSERT_EQ(platform.messages.size(), 1u);
  const ProductGuiMessageRequest& box = platform.messages[0];
  EXPECT_EQ(box.kind, kProductGuiMessageCritical);
  EXPECT_EQ(box.parent_window_id, 0u);
  EXPECT_EQ(box.title, "Cannot create GangSheet");
  const std::string head =
      "QELVO could not reserve a unique GangSheet number for today.\n\n"
      "QELVO user configuration directory is unavailable: ";
  EXPECT_EQ(box.text.rfind(head, 0), 0u) << box.text;
  // The text has to be longer than its fixed beginning and end together, which shows that a cause
  // is given between them.
  EXPECT_GT(box.text.size(), head.size() + std::string("\n\nNo files were moved.").size());
  EXPECT_TRUE(box.text.ends_with("\n\nNo files were moved.")) << box.text;
  const Strings logs = s().runtime_state.log_lines();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().rfind("GangSheet creation failed: QELVO user configuration directory is "
                              "unavailable: ",
                              0),
            0u)
      << logs.back();
}

}  // namespace
}  // namespace nest_test
