/*
 * Checks the list operations on plain vectors of rows, without a service: taking row ids apart,
 * putting nests before top-level files, and moving rows into a nest. move_preparation_rows edits
 * the vector it is given and reports an error text, a changed flag, the number of files moved, the
 * pairs of old and new ids, and the nests it removed. The tests hold it to two rules: an error
 * leaves the list as it was, and a nest that loses its last member goes too.
 */
#include "runtime/jobs/preparation_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;
using Rows = std::vector<PreparationRow>;
using Strings = std::vector<std::string>;

// The title repeats the number, so a row can still be recognised after a move has changed its id.
PreparationRow file(const std::string& n) {
  PreparationRow row;
  row.id = "file:" + n;
  row.kind = "file";
  row.title = "f" + n;
  return row;
}
PreparationRow nest(const std::string& n) {
  PreparationRow row;
  row.id = "nest:" + n;
  row.kind = "nest";
  return row;
}
// The nest number stands both in the id and in parent_id, and the two have to agree. Some of the
// faulty rows further down are made by changing one of them.
PreparationRow member(const std::string& nest_n, const std::string& file_n) {
  PreparationRow row;
  row.id = "nestfile:" + nest_n + ":file:" + file_n;
  row.parent_id = "nest:" + nest_n;
  row.kind = "nest_file";
  row.title = "f" + file_n;
  return row;
}
Strings ids_of(const Rows& rows) {
  Strings ids;
  for (const PreparationRow& row : rows) ids.push_back(row.id);
  return ids;
}

TEST(PreparationRowIds, NestNumberAndSourceIds) {
  // The prefix is matched in lower case, and an id that yields no number gives an empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nest:", ""}, {"nest:12", "12"}, {"Nest:12", ""}, {"nest", ""}, {"file:3", ""}};
  for (const auto& [id, number] : cases) EXPECT_EQ(nest_number_of_id(id), number) << id;
  EXPECT_EQ(strip_nest_prefix("nest:4"), "4");
  // With nothing behind the prefix the id comes back unchanged, where nest_number_of_id gives an
  // empty string.
  EXPECT_EQ(strip_nest_prefix("nest:"), "nest:");
  EXPECT_EQ(source_id_of_nested_row(member("3", "7")), "file:7");
  PreparationRow orphan = member("3", "7");
  // The id still says nest 3 but the parent now says nest 2, so no source id is derived.
  orphan.parent_id = "nest:2";
  EXPECT_EQ(source_id_of_nested_row(orphan), "");
  EXPECT_EQ(source_id_of_nest_file("nestfile:3:file:7", "nest:3"), "file:7");
  EXPECT_EQ(source_id_of_nest_file("nestfile:3:file:7", "3"), "file:7");
  // On a mismatch this function returns the id it was given, while source_id_of_nested_row returns
  // an empty string. A caller has to test for a different result in each case.
  EXPECT_EQ(source_id_of_nest_file("nestfile:3:file:7", "nest:2"), "nestfile:3:file:7");
}

TEST(PreparationRowOrder, NormalizeMovesNestsFirst) {
  Rows rows = {nest("1"), member("1", "2"), file("3"), nest("4"), member("4", "5")};
  // Nest 4 and its member pass file:3 as a block, and the order among the nests is kept.
  EXPECT_TRUE(normalize_preparation_row_order(rows));
  EXPECT_EQ(ids_of(rows), (Strings{"nest:1", "nestfile:1:file:2", "nest:4", "nestfile:4:file:5",
                                   "file:3"}));
  // The return value tells whether the order changed, so a second pass over the sorted list gives
  // false.
  EXPECT_FALSE(normalize_preparation_row_order(rows));
  EXPECT_EQ(ids_of(rows).back(), "file:3");
}

TEST(PreparationMove, ErrorsLeaveTheListUntouched) {
  // The id belongs to nest 3, but the parent is a nest that is not in the case's list.
  PreparationRow stray = member("3", "9");
  stray.parent_id = "nest:8";
  PreparationRow bad_id = member("3", "9");
  bad_id.id = "nestfile:3:";
  PreparationRow bad_nest = nest("3");
  bad_nest.id = "nest:";
  PreparationRow other = file("9");
  other.kind = "rip_output";
  PreparationRow no_id = file("9");
  no_id.id.clear();
  PreparationRow bad_file = file("9");
  bad_file.id = "upload:9";
  struct Case {
    Rows rows;
    Strings ids;
    std::string target;
    std::string error;
  };
  // The list is checked beyond the rows to be moved: file 7 is refused because of a bad nest or a
  // stray member elsewhere. The last two cases both end in nestfile:3:file:7 twice, once against a
  // member the target already has and once between two moved nests that each bring a file 7.
  const std::vector<Case> cases = {
      {{nest("3"), no_id}, {"file:7"}, "nest:3", "Preparation row has an empty ID."},
      {{nest("3"), file("7"), file("7")}, {"file:7"}, "nest:3",
       "Preparation rows contain duplicate ID: file:7"},
      {{file("7")}, {"file:7"}, "nest:3", "Target nest is missing: nest:3"},
      {{file("7")}, {"file:7"}, "file:7", "Target row is not a nest: file:7"},
      {{bad_nest, file("7")}, {"file:7"}, "nest:", "Target nest has an invalid ID: nest:"},
      {{nest("3"), bad_nest, file("7")}, {"file:7"}, "nest:3", "Nest row has an invalid ID: nest:"},
      {{nest("3"), stray, file("7")}, {"file:7"}, "nest:3",
       "Nested row has a missing or invalid parent: nestfile:3:file:9"},
      {{nest("3"), bad_id, file("7")}, {"file:7"}, "nest:3",
       "Nested row has an invalid ID for its parent: nestfile:3:"},
      {{nest("3"), member("3", "1"), file("7"), member("3", "2")}, {"file:7"}, "nest:3",
       "Nested rows are not contiguous for parent: nest:3"},
      {{nest("3"), file("7")}, {"file:8"}, "nest:3", "Selected preparation row is missing: file:8"},
      {{nest("3"), other}, {"file:9"}, "nest:3",
       "Selected preparation row has unsupported kind: file:9"},
      {{nest("3"), bad_file}, {"upload:9"}, "nest:3", "File row has an invalid ID: upload:9"},
      {{nest("3"), member("3", "7"), file("7")}, {"file:7"}, "nest:3",
       "Moving rows would create duplicate ID: nestfile:3:file:7"},
      {{nest("3"), nest("2"), member("2", "7"), nest("4"), member("4", "7")}, {"nest:2", "nest:4"},
       "nest:3", "Moving rows would create duplicate ID: nestfile:3:file:7"},
  };
  for (const Case& c : cases) {
    // The move works in place, so it gets a copy, and c.rows stays as the reference for the
    // comparison at the end.
    Rows rows = c.rows;
    const PreparationMoveResult result = move_preparation_rows(rows, c.ids, c.target);
    EXPECT_EQ(result.error, c.error);
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(result.moved_count, 0u);
    EXPECT_TRUE(result.id_changes.empty() && result.removed_nest_ids.empty());
    EXPECT_EQ(ids_of(rows), ids_of(c.rows)) << c.error;
  }
}

TEST(PreparationMove, FileJoinsTheTargetAfterItsLastMember) {
  PreparationRow seven = file("7");
  seven.quantity = 4;
  seven.multi_copy = true;
  seven.edit_single_copy_active = true;
  Rows rows = {nest("3"), member("3", "1"), nest("5"), member("5", "2"), seven};
  // The same id is requested twice but moved and counted once.
  const PreparationMoveResult result = move_preparation_rows(rows, {"file:7", "file:7"}, "nest:3");
  ASSERT_TRUE(result.error.empty()) << result.error;
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.moved_count, 1u);
  EXPECT_EQ(result.id_changes,
            (std::vector<std::pair<std::string, std::string>>{{"file:7", "nestfile:3:file:7"}}));
  // The new member goes behind member 1 and before nest 5, since a nest's members must stay
  // contiguous.
  EXPECT_EQ(ids_of(rows), (Strings{"nest:3", "nestfile:3:file:1", "nestfile:3:file:7", "nest:5",
                                   "nestfile:5:file:2"}));
  const PreparationRow& moved = rows[2];
  EXPECT_EQ(moved.parent_id, "nest:3");
  EXPECT_EQ(moved.kind, "nest_file");
  // Quantity and title survive the move; the two copy-editing flags do not.
  EXPECT_EQ(moved.quantity, 4);
  EXPECT_EQ(moved.title, "f7");
  EXPECT_FALSE(moved.multi_copy || moved.edit_single_copy_active);
}

TEST(PreparationMove, EmptiedAndMovedNestsAreRemoved) {
  {  // The only member of nest 2 leaves it.
    Rows rows = {nest("2"), member("2", "7"), nest("3"), file("8")};
    const PreparationMoveResult result =
        move_preparation_rows(rows, {"nestfile:2:file:7"}, "nest:3");
    EXPECT_TRUE(result.changed);
    // File 7 was all that nest 2 held, so the nest is removed although only its member was
    // requested.
    EXPECT_EQ(result.removed_nest_ids, Strings{"nest:2"});
    EXPECT_EQ(ids_of(rows), (Strings{"nest:3", "nestfile:3:file:7", "file:8"}));
  }
  {  // One of two members leaves nest 2: the nest stays with the other.
    Rows rows = {nest("2"), member("2", "7"), member("2", "9"), nest("3"), file("8")};
    const PreparationMoveResult result =
        move_preparation_rows(rows, {"nestfile:2:file:7"}, "nest:3");
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.moved_count, 1u);
    EXPECT_TRUE(result.removed_nest_ids.empty());
    EXPECT_EQ(ids_of(rows), (Strings{"nest:2", "nestfile:2:file:9", "nest:3", "nestfile:3:file:7",
                                     "file:8"}));
  }
  {  // A whole nest moves.
    Rows rows = {nest("2"), member("2", "7"), member("2", "9"), nest("3"), member("3", "1")};
    const PreparationMoveResult result = move_preparation_rows(rows, {"nest:2"}, "nest:3");
    // The count is of files, so a nest moved with two members gives 2 and not 3.
    EXPECT_EQ(result.moved_count, 2u);
    EXPECT_EQ(result.removed_nest_ids, Strings{"nest:2"});
    EXPECT_EQ(ids_of(rows), (Strings{"nest:3", "nestfile:3:file:1", "nestfile:3:file:7",
                                     "nestfile:3:file:9"}));
    // The pairs name the members, in list order; the removed nest is reported separately.
    EXPECT_EQ(result.id_changes.front(),
              (std::pair<std::string, std::string>{"nestfile:2:file:7", "nestfile:3:file:7"}));
  }
  {  // An empty nest that is moved is removed and nothing else changes.
    Rows rows = {nest("2"), nest("3"), file("1")};
    const PreparationMoveResult result = move_preparation_rows(rows, {"nest:2"}, "nest:3");
    // changed is true with a count of 0, because removing the empty nest altered the list. The
    // count alone therefore cannot tell whether anything happened.
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.moved_count, 0u);
    EXPECT_EQ(ids_of(rows), (Strings{"nest:3", "file:1"}));
  }
}

TEST(PreparationMove, TargetOrItsOwnMembersChangeNothing) {
  const Rows original = {nest("3"), member("3", "1"), file("2")};
  // The target itself, a member it already has, and an empty request all ask for nothing new, so
  // they give neither an error nor a change.
  for (const Strings& ids : {Strings{"nest:3"}, Strings{"nestfile:3:file:1"}, Strings{}}) {
    Rows rows = original;
    const PreparationMoveResult result = move_preparation_rows(rows, ids, "nest:3");
    EXPECT_TRUE(result.error.empty());
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(ids_of(rows), ids_of(original));
  }
}

}  // namespace
