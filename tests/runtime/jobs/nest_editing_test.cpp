/*
 * Runs nest edits, row-id renaming and the preparation row menu against a runtime service and
 * checks the list, selection, per-row state and status text they leave. The edit tests call the
 * functions directly on a fixed seven-row list, while the menu tests go through the window
 * callback and queue the menu's answer codes beforehand. The renaming tests need no service and
 * work on plain containers. A member's id joins its nest's number to the file's own id, so moving
 * a file in or out changes its id, and state kept under the old id has to move with it.
 */
#include "runtime/jobs/nest_editing.h"

#include "nest_fixture.h"

namespace nest_test {
namespace {

// Starts each test with a nest of two files, a nest of one file and two loose files, so both the
// "nest survives" and the "nest empties" cases are at hand.
class NestEditingTest : public NestTest {
 protected:
  void SetUp() override {
    // The base set-up creates the service that s() dereferences, so it has to run before the rows
    // are assigned.
    NestTest::SetUp();
    s().preparation_rows = {row("nest:4", "nest", "", "Four"),
                            row("nestfile:4:file:9", "nest_file", "nest:4", "nine.png"),
                            row("nestfile:4:file:10", "nest_file", "nest:4", "ten.png"),
                            row("nest:7", "nest", "", "Seven"),
                            row("nestfile:7:file:11", "nest_file", "nest:7", "eleven.png"),
                            row("file:1", "file", "", "one.png"),
                            row("file:2", "file", "", "two.png")};
  }
};

// nest:7 holds a single file. Moving it out leaves the nest empty, so the nest row goes too, and
// the file becomes the last row, with no parent and as the whole selection.
TEST_F(NestEditingTest, RemovingTheOnlyFileTakesTheNestAlong) {
  const auto result = remove_from_nest(s(), "nestfile:7:file:11");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.code, "product_gui_runtime.nest_remove");
  EXPECT_EQ(result.message, "Moved out of nest: eleven.png");
  EXPECT_EQ(s().runtime_state.status_text(), "Moved out of nest: eleven.png");
  EXPECT_EQ(ids(), (Strings{"nest:4", "nestfile:4:file:9", "nestfile:4:file:10", "file:1", "file:2",
                            "file:11"}));
  EXPECT_EQ(at("file:11").kind, "file");
  EXPECT_EQ(at("file:11").parent_id, "");
  EXPECT_EQ(selection(), IdSet{"file:11"});
  EXPECT_EQ(s().runtime_state.selected_nest_id, "");
}

TEST_F(NestEditingTest, RemovingOneOfTwoFilesKeepsTheNestWithOneFile) {
  // The numbers are tags stored as each override's ICC mode, so comparing the maps later tells
  // which override survived.
  set_job_overrides(s(), {{"nestfile:4:file:9", 1}, {"nest:4", 2}});
  s().runtime_state.selected_nest_id = "nest:4";
  s().runtime_state.selected_nest_file_id = "nestfile:4:file:9";
  EXPECT_EQ(remove_from_nest(s(), "nestfile:4:file:9").status, 0);
  EXPECT_EQ(at("nest:4").copies_text, "1 file");
  // row() sets no copies_text, so this text shows that the edit also recounts a nest it did not
  // touch.
  EXPECT_EQ(at("nest:7").copies_text, "1 file");
  EXPECT_EQ(ids().back(), "file:9");
  // The member's override goes with the member; the nest keeps its own.
  EXPECT_EQ(job_overrides(s()), (std::map<std::string, int>{{"nest:4", 2}}));
  // The id selected here no longer exists after the move, so it is cleared rather than left
  // pointing at a missing row.
  EXPECT_EQ(s().runtime_state.selected_nest_file_id, "");
}

// A file gets its own id back by dropping the prefix built from its parent: "nestfile:4:file:9"
// under nest:4 becomes "file:9". Here the parent is nest:4 but the id says 5, so nothing is cut
// and only the kind changes.
TEST_F(NestEditingTest, AFileWhoseIdLacksItsNestPrefixKeepsItsId) {
  s().preparation_rows.insert(s().preparation_rows.begin() + 3,
                              row("nestfile:5:file:12", "nest_file", "nest:4", "odd"));
  EXPECT_EQ(remove_from_nest(s(), "nestfile:5:file:12").status, 0);
  EXPECT_EQ(ids().back(), "nestfile:5:file:12");
  EXPECT_EQ(at("nestfile:5:file:12").kind, "file");
}

TEST_F(NestEditingTest, MissingTargetsChangeNothing) {
  const Strings before = ids();
  const auto missing_file = remove_from_nest(s(), "file:1");  // a row, but not a nest file
  EXPECT_EQ(missing_file.status, 3);
  EXPECT_EQ(missing_file.code, "product_gui_runtime.nest_remove_target_missing");
  EXPECT_EQ(missing_file.message, "Remove-from-nest target file is missing.");
  // The id exists but belongs to a nest file, so finding a row is not enough: ungrouping also
  // requires the row to be a nest.
  const auto missing_nest = ungroup_nest(s(), "nestfile:4:file:9");
  EXPECT_EQ(missing_nest.status, 3);
  EXPECT_EQ(missing_nest.code, "product_gui_runtime.ungroup_target_missing");
  EXPECT_EQ(missing_nest.message, "Ungroup target nest is missing.");
  EXPECT_EQ(ids(), before);
}

// The members keep their order when they move to the end: 9, 10, then the inserted 12.
TEST_F(NestEditingTest, UngroupingLeavesTheFilesSelectedAtTheEnd) {
  s().preparation_rows.insert(s().preparation_rows.begin() + 3,
                              row("nestfile:4:file:12", "nest_file", "nest:4", "twelve.png"));
  const auto result = ungroup_nest(s(), "nest:4");
  EXPECT_EQ(result.code, "product_gui_runtime.ungroup_nest");
  EXPECT_EQ(result.message, "Nest ungrouped.");
  EXPECT_EQ(ids(), (Strings{"nest:7", "nestfile:7:file:11", "file:1", "file:2", "file:9", "file:10",
                            "file:12"}));
  EXPECT_EQ(selection(), (IdSet{"file:9", "file:10", "file:12"}));
  // Three files moved, but the preview is rebuilt once for the whole ungrouping.
  EXPECT_EQ(hooks->preview_rebuilds, 1);

  // An empty nest can be ungrouped too. The row goes, and the previous selection of three files is
  // replaced by an empty one, not kept.
  s().preparation_rows.push_back(row("nest:20", "nest", "", "Empty"));
  EXPECT_EQ(ungroup_nest(s(), "nest:20").status, 0);
  EXPECT_EQ(s().find_row("nest:20"), nullptr);
  EXPECT_TRUE(selection().empty());
}

TEST_F(NestEditingTest, EveryPerRowStateFollowsTheFileOutOfItsNest) {
  const std::string old_id = "nestfile:4:file:9";
  s().size_overrides[old_id] = {2.0, 3.0};
  s().size_overrides["file:9"] = {9.0, 9.0};  // a stale entry: replaced
  s().preview_effect_settings[old_id].halftone_on = true;
  s().preview_effect_rows[1].insert(old_id);
  s().file_preview_meta[old_id].source_path = "/in/nine.png";
  s().preview_row_id = old_id;
  s().runtime_state.single_copy_edit_row_id = old_id;
  // The row sits in the middle so that the check below can tell a rename in place from a removal
  // followed by an append.
  hooks->auto_crop_queue = {"file:1", old_id, "file:2"};
  hooks->auto_crop_pending = {"file:1", old_id, "file:2"};
  // The row id is held twice, in the key before the line break and inside the value, and both have
  // to change together.
  hooks->processed_previews[old_id + "\nsig-a"] = {old_id, "a.png"};
  hooks->processed_previews["file:1\nsig-b"] = {"file:1", "b.png"};

  ASSERT_EQ(remove_from_nest(s(), old_id).status, 0);
  EXPECT_EQ(s().size_overrides,
            (std::map<std::string, std::pair<double, double>>{{"file:9", {2.0, 3.0}}}));
  EXPECT_TRUE(s().preview_effect_settings.at("file:9").halftone_on);
  EXPECT_EQ(s().preview_effect_settings.count(old_id), 0u);
  EXPECT_EQ(s().preview_effect_rows[1], IdSet{"file:9"});
  EXPECT_EQ(s().file_preview_meta.at("file:9").source_path, "/in/nine.png");
  EXPECT_EQ(s().preview_row_id, "file:9");
  EXPECT_EQ(s().runtime_state.single_copy_edit_row_id, "file:9");
  EXPECT_EQ(hooks->auto_crop_queue, (std::deque<std::string>{"file:1", "file:9", "file:2"}));
  EXPECT_EQ(hooks->auto_crop_pending, (IdSet{"file:1", "file:9", "file:2"}));
  ASSERT_EQ(hooks->processed_previews.count("file:9\nsig-a"), 1u);
  EXPECT_EQ(hooks->processed_previews.at("file:9\nsig-a").row_id, "file:9");
  EXPECT_EQ(hooks->processed_previews.at("file:1\nsig-b").png, "b.png");
  EXPECT_EQ(hooks->processed_previews.size(), 2u);
  EXPECT_EQ(hooks->cache_clears, 1);
}

TEST(RowStateRekey, PairsAndContainerShapes) {
  // Pairs with an empty side and pairs that map an id to itself are dropped, and for a repeated
  // source the later pair wins, so "c" maps to "e".
  const RowIdMap ids =
      make_row_id_map({{"a", "b"}, {"", "x"}, {"y", ""}, {"same", "same"}, {"c", "d"}, {"c", "e"}});
  EXPECT_EQ(ids, (RowIdMap{{"a", "b"}, {"c", "e"}}));

  // A chain: "a" takes "b"'s id while "b" moves on; nothing is lost or doubled.
  const RowIdMap chain{{"a", "b"}, {"b", "c"}};
  // Each entry is renamed once, from its original id: 1 goes from "a" to "b" and 2 from "b" to
  // "c". Renaming step by step in the same map could overwrite the 2 or carry the 1 on to "c".
  std::map<std::string, int> values{{"a", 1}, {"b", 2}};
  rekey_row_map(values, chain);
  EXPECT_EQ(values, (std::map<std::string, int>{{"b", 1}, {"c", 2}}));
  std::set<std::string> set{"a", "b"};
  rekey_row_id_set(set, chain);
  EXPECT_EQ(set, (std::set<std::string>{"b", "c"}));

  std::map<std::string, std::set<std::string>> texts{{"a", {"x"}}, {"b", {"y"}}, {"z", {"q"}}};
  // When the new id already has a set, the two are merged: "z" keeps "q" and gains "x". A size
  // override in the same position is replaced instead.
  rekey_row_text_sets(texts, RowIdMap{{"a", "z"}});
  EXPECT_EQ(texts, (std::map<std::string, std::set<std::string>>{{"b", {"y"}}, {"z", {"q", "x"}}}));

  // The id is the text before the first line break, or the whole key if there is none. "ab\nsig"
  // therefore stays, although it begins with "a".
  std::map<std::string, int> keyed{{"a\nsig\nmore", 1}, {"ab\nsig", 2}, {"a", 3}};
  rekey_line_keyed_map(keyed, RowIdMap{{"a", "n"}});
  EXPECT_EQ(keyed, (std::map<std::string, int>{{"n\nsig\nmore", 1}, {"ab\nsig", 2}, {"n", 3}}));
}

TEST(RowStateRekey, AutoRipIntentsFollowTheTargetNest) {
  std::vector<Intent> fifo{{1, "nest:2", {}, 0}, {0, "file:5", {}, 0}, {1, "nest:3", {}, 0}, {0, "file:6", {}, 0}};
  IdSet keys{"N:nest:2", "F:file:5", "N:nest:3", "F:file:6"};
  std::vector<Intent> pending{{1, "nest:2", {}, 0}, {0, "file:6", {}, 0}};
  // nest:2 and file:5 now stand for nest:3, which is queued already, so three intents collapse
  // into one ahead of file:6, and the keys shrink to match. In the pending list the nest:2 entry
  // is dropped, not retargeted.
  retarget_auto_rip_intents(fifo, keys, pending, IdSet{"nest:2", "file:5"}, "nest:3");
  EXPECT_EQ(fifo, (std::vector<Intent>{{1, "nest:3", {}, 0}, {0, "file:6", {}, 0}}));
  EXPECT_EQ(keys, (IdSet{"N:nest:3", "F:file:6"}));
  EXPECT_EQ(pending, (std::vector<Intent>{{0, "file:6", {}, 0}}));
}

TEST(NestTexts, DisplayNamesRemovalMessagesAndSingleLines) {
  // The name falls back from the title to the id, and then to the word "item".
  EXPECT_EQ(row_display_name(row("file:3", "file", "", "logo.png")), "logo.png");
  EXPECT_EQ(row_display_name(row("file:3", "file")), "file:3");
  EXPECT_EQ(row_display_name(row("", "file")), "item");

  const std::vector<PreparationRow> rows{row("nest:1", "nest", "", "Gang"),
                                         row("nestfile:1:file:2", "nest_file", "nest:1", "a"),
                                         row("nestfile:1:file:3", "nest_file", "nest:1", "b"),
                                         row("nestfile:5:file:6", "nest_file", "nest:5", "c")};
  // Files are counted by parent id, so the row under nest:5 is left out and the count is 2.
  EXPECT_EQ(removal_message_for_row(rows[0], rows), "Removed nest: Gang (2 file(s)).");
  EXPECT_EQ(removal_message_for_row(rows[1], rows), "Removed from nest: a");
  EXPECT_EQ(removal_message_for_row(row("file:7", "file"), rows), "Removed from list: file:7");

  // The ends are trimmed, and each tab, carriage return or line feed inside becomes one space, so
  // "\r\n" gives two. Vertical tabs and form feeds stay as they are.
  EXPECT_EQ(single_line_text("  first line\r\nsecond\tline  "), "first line  second line");
  EXPECT_EQ(single_line_text(" \t\r\n "), "");
  EXPECT_EQ(single_line_text("a\vb\fc"), "a\vb\fc");
}

// The row menu, reached through the window's row-menu callback.
class RowMenuTest : public NestEditingTest {
 protected:
  // Despite its name, the edit_nest_sizes callback opens the row menu. Each menu shown takes the
  // next code from platform.answers, so queue codes before clicking; with none queued the menu
  // answers 0, which means dismissed.
  void right_click(const std::string& target, Strings selected) {
    callbacks.edit_nest_sizes(target, std::move(selected), 10, 20, 0);
  }
};

// The clicked row is not among the selected ids, so it replaces them, even when the menu is
// dismissed. Code 999 then removes file:2 alone and spares file:1.
TEST_F(RowMenuTest, ARightClickOnAnUnselectedRowMakesItTheSelection) {
  right_click("file:2", {"file:1", "nestfile:4:file:9"});  // dismissed
  EXPECT_EQ(selection(), IdSet{"file:2"});
  platform.answers = {999};
  right_click("file:2", {"file:1", "nestfile:4:file:9"});
  EXPECT_EQ(platform.menus, (Strings{"file", "file"}));
  EXPECT_EQ(s().find_row("file:2"), nullptr);
  EXPECT_NE(s().find_row("file:1"), nullptr);
}

// Here the clicked row is part of the selection, so the action covers all of it, but removal skips
// the nest row.
TEST_F(RowMenuTest, RemoveFilesTakesTheSelectedFilesAndLeavesTheNest) {
  platform.answers = {999};
  right_click("file:1", {"file:1", "nest:7", "file:2"});
  EXPECT_EQ(ids(), (Strings{"nest:4", "nestfile:4:file:9", "nestfile:4:file:10", "nest:7",
                            "nestfile:7:file:11"}));
}

TEST_F(RowMenuTest, EveryFileRowCodeRunsItsAction) {
  platform.answers = {997, 998, 0};
  right_click("file:1", {"file:1", "file:2"});
  right_click("file:1", {"file:1", "file:2"});
  right_click("file:1", {"file:1", "file:2"});
  EXPECT_EQ(hooks->calls, (Strings{"job settings one.png", "edit size group"}));
  EXPECT_EQ(ids().size(), 7u);

  // The nest entries: the new nest first, then the nests by number and title.
  ASSERT_EQ(platform.last_nest_entries.size(), 4u);
  EXPECT_EQ(platform.last_nest_entries[0].kind, 1);
  EXPECT_EQ(platform.last_nest_entries[2].kind, 0);
  EXPECT_EQ(platform.last_nest_entries[2].name, "Four");
  EXPECT_EQ(platform.last_nest_entries[3].name, "Seven");

  platform.answers = {1000};
  // The choice is an index into the entries checked above, not a nest number. Two files join the
  // one already there, which gives "3 files".
  platform.nest_choice = 3;  // "Seven"
  right_click("file:1", {"file:1", "file:2"});
  EXPECT_EQ(at("nest:7").copies_text, "3 files");
  EXPECT_EQ(s().runtime_state.status_text(), "Moved 2 file(s) to nest: Seven");

  platform.answers = {1000};
  platform.nest_choice = 0;  // "Add to new nest"
  s().preparation_rows.push_back(row("file:30", "file", "", "thirty.png"));
  // The new nest takes its number from next_id, so this is set past the file:30 added by hand and
  // the nest becomes nest:31.
  s().next_id = 31;
  right_click("file:30", {});
  EXPECT_EQ(ids(), (Strings{"nest:4", "nestfile:4:file:9", "nestfile:4:file:10", "nest:7",
                            "nestfile:7:file:11", "nestfile:7:file:1", "nestfile:7:file:2",
                            "nest:31", "nestfile:31:file:30"}));
  // The date comes from the hooks' fixed clock, and the fixture sets the time zone to UTC, so the
  // title does not depend on the day or the machine.
  EXPECT_EQ(at("nest:31").title, "GangSheet 03.14 - 1");
  EXPECT_TRUE(at("nest:31").expanded);
}

TEST_F(RowMenuTest, EveryNestFileRowCodeRunsItsAction) {
  // Code 3 edits sizes, 1 moves the file out of its nest and 2, queued further down, deletes it
  // from the list.
  platform.answers = {3, 1};
  right_click("nestfile:4:file:9", {"nestfile:4:file:9", "nestfile:4:file:10"});
  EXPECT_EQ(hooks->calls,
            Strings{"edit size group"});
  right_click("nestfile:4:file:9", {"nestfile:4:file:9"});
  EXPECT_EQ(ids().back(), "file:9");
  platform.answers = {2};
  right_click("nestfile:4:file:10", {});
  EXPECT_EQ(s().find_row("nestfile:4:file:10"), nullptr);
  EXPECT_EQ(s().find_row("nest:4"), nullptr);  // its last file went
  EXPECT_EQ(platform.menus, (Strings{"nest_file", "nest_file", "nest_file"}));
}

TEST_F(RowMenuTest, EveryNestRowCodeRunsItsAction) {
  // 15 starts the RIP, 11 opens the job settings, 14 edits sizes and 12 ungroups. Ungrouping comes
  // last because the other three need nest:4 to be there.
  platform.answers = {15, 11, 14, 12};
  for (int i = 0; i < 4; ++i) right_click("nest:4", {"nest:4"});
  EXPECT_EQ(hooks->calls,
            (Strings{"rip nest:4", "job settings Four",
                     "edit size group"}));
  EXPECT_EQ(s().find_row("nest:4"), nullptr);
  EXPECT_EQ(selection(), (IdSet{"file:9", "file:10"}));

  // Code 13 removes the nest together with its member: unlike after ungrouping, no file:11 appears
  // in the list.
  platform.answers = {13};
  right_click("nest:7", {});
  EXPECT_EQ(ids(), (Strings{"file:1", "file:2", "file:9", "file:10"}));
  EXPECT_EQ(platform.menus, (Strings{"nest", "nest", "nest", "nest", "nest"}));
}

TEST_F(RowMenuTest, EditSizeOfAnEmptyNestReportsItsFailure) {
  s().preparation_rows.push_back(row("nest:20", "nest", "", "Empty"));
  platform.answers = {14};
  right_click("nest:20", {});
  EXPECT_TRUE(hooks->calls.empty());
  EXPECT_EQ(s().runtime_state.notice.code, "product_gui_runtime.nest_edit_sizes_empty");
  EXPECT_EQ(s().runtime_state.status_text(), "Edit Sizes requires at least one file in the nest.");
}

TEST_F(RowMenuTest, NoMenuForAMissingRowOrADismissedMenu) {
  right_click("file:99", {"file:1"});
  right_click("", {"file:1"});
  EXPECT_TRUE(platform.menus.empty());
  EXPECT_EQ(selection(), IdSet{"file:1"});  // the selection is still applied
  right_click("file:1", {});                // dismissed: code 0
  EXPECT_EQ(ids().size(), 7u);
  EXPECT_TRUE(hooks->calls.empty());
}

}  // namespace
}  // namespace nest_test
