/*
 * Checks how a store of rip outputs is reshaped: groups with several files get a child row per
 * file, selections are narrowed to parents or widened to whole groups, erased outputs take their
 * rows and records along, and a selection becomes a list of files to send. The store keeps an
 * ordered list of rows and a map of records by id; add() writes both, and an operation has to keep
 * them in step. Tests about sheet children first run group_rip_outputs_by_sheet, which derives the
 * children from the group's paths and preview sheets. The last two tests stand apart and cover the
 * output mode name and the removal of direct-print items.
 */
#include "runtime/core/rip_output_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "settings/rip_settings.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::QueueItemState;
using Ids = std::vector<std::string>;

// The width is fixed and only the height varies, so a summed height tells which sheets were
// counted.
ryn::qtui::PreviewSheet sheet(double height) {
  ryn::qtui::PreviewSheet s;
  s.width_in = 22;
  s.height_in = height;
  return s;
}

// Adds a row and its record the way registration does.
void add(RipOutputStore& store, const std::string& id, const std::string& kind, const Ids& paths,
         std::uint64_t order = 1, const std::string& parent = "") {
  RuntimeQueueRowState row;
  row.id = id;
  row.title = "Job " + id;
  row.state_text = "Ready";
  row.state = QueueItemState::ready;
  row.kind = kind;
  row.parent_id = parent;
  row.order_index = order;
  row.percent = 100;
  row.sendable = true;
  row.verified = true;
  RipOutputRecord record;
  record.output_paths = paths;
  record.preview_title = row.title;
  record.record_kind = kind;
  record.record_parent_id = parent;
  record.order_index = order;
  record.prepared_for_tcp = true;
  // The row is appended whatever is there already, while the record is stored by id, so ids must
  // be unique for the two to match. The record has no preview sheets until a test adds them.
  store.rows.push_back(row);
  store.records[id] = record;
}

Ids row_ids(const RipOutputStore& store) {
  Ids ids;
  for (const auto& row : store.rows) ids.push_back(row.id);
  return ids;
}

// A group "g" with three files, regrouped into three sheet children.
RipOutputStore grouped_store(std::size_t sheets = 3) {
  RipOutputStore store;
  add(store, "g", kRipOutputGroupKind, {"/o/a.prt", "/o/b.prt", "/o/c.prt"});
  // Heights run 10, 11, 12. The number of files stays three, so another sheet count makes files
  // and sheets disagree.
  for (std::size_t i = 0; i < sheets; ++i)
    store.records["g"].preview_sheets.push_back(sheet(10.0 + i));
  EXPECT_TRUE(group_rip_outputs_by_sheet(store, kRipOutputGroupKind, kRipOutputChildKind, "in"));
  return store;
}

TEST(RipOutputGrouping, GroupWithThreeFilesGetsSheetChildren) {
  RipOutputStore store = grouped_store();
  EXPECT_EQ(row_ids(store), (Ids{"g", "g:sheet:1", "g:sheet:2", "g:sheet:3"}));
  EXPECT_EQ(store.records["g"].child_ids, (Ids{"g:sheet:1", "g:sheet:2", "g:sheet:3"}));
  EXPECT_EQ(store.rows[0].child_count, 3);
  // Sheets are taken as lying one after the other: the width stays 22 and the heights add up, 10 +
  // 11 + 12 = 33.
  EXPECT_EQ(store.rows[0].detail, "3 sheets | 22.000 x 33.000 in");
  for (int i = 1; i <= 3; ++i) {
    // Row 0 is the group and its children follow directly, so the child with sheet index i is row
    // i.
    const RuntimeQueueRowState& child = store.rows[static_cast<std::size_t>(i)];
    EXPECT_EQ(child.title, "Job g sheet " + std::to_string(i));
    EXPECT_EQ(child.sheet_index, i);
    EXPECT_EQ(child.parent_id, "g");
    EXPECT_EQ(child.state, QueueItemState::ready);
    EXPECT_TRUE(child.verified);
    EXPECT_TRUE(child.sendable);
    EXPECT_EQ(child.percent, 100);
    const RipOutputRecord& record = store.records[child.id];
    // The group's paths and sheets are dealt out by position, one of each to a child.
    EXPECT_EQ(record.output_paths.size(), 1u);
    EXPECT_EQ(record.preview_sheets.size(), 1u);
    EXPECT_EQ(record.preview_title, child.title);
    EXPECT_EQ(record.record_parent_id, "g");
    EXPECT_TRUE(record.prepared_for_tcp);
  }
  EXPECT_EQ(store.rows[2].detail, "22.000 x 11.000 in");
  EXPECT_FALSE(group_rip_outputs_by_sheet(store, kRipOutputGroupKind, kRipOutputChildKind, "in"))
      << "a second regrouping of an unchanged store changes nothing";
}

TEST(RipOutputGrouping, FewerSheetsThanFilesAndSinglePathGroups) {
  RipOutputStore store = grouped_store(2);
  // Two sheets cannot be matched to three files by position, so no child gets a preview, not even
  // the first two, and their detail text stays empty.
  for (const char* id : {"g:sheet:1", "g:sheet:2", "g:sheet:3"}) {
    EXPECT_TRUE(store.records[id].preview_sheets.empty()) << id;
  }
  EXPECT_EQ(store.rows[1].detail, "");

  RipOutputStore single;
  // A group with one path gets no child, since its own row already stands for that file.
  add(single, "s", kRipOutputGroupKind, {"/o/a.prt"});
  group_rip_outputs_by_sheet(single, kRipOutputGroupKind, kRipOutputChildKind, "in");
  EXPECT_EQ(row_ids(single), (Ids{"s"}));
}

TEST(RipOutputGrouping, OrphanChildrenAreDroppedAndSheetsRenumbered) {
  RipOutputStore store = grouped_store();
  store.rows.erase(store.rows.begin() + 1);  // sheet 1 row gone: the others renumber
  // The parent "nogroup" has neither row nor record, which makes this child an orphan.
  add(store, "lost", kRipOutputChildKind, {"/o/z.prt"}, 1, "nogroup");
  EXPECT_TRUE(group_rip_outputs_by_sheet(store, kRipOutputGroupKind, kRipOutputChildKind, "in"));
  // The missing sheet row is not made again. Ids keep the number they were created with while
  // sheet_index counts anew, so g:sheet:2 now has index 1; a position must not be read from an id.
  EXPECT_EQ(row_ids(store), (Ids{"g", "g:sheet:2", "g:sheet:3"}));
  EXPECT_EQ(store.rows[1].sheet_index, 1);
  EXPECT_EQ(store.rows[0].child_count, 2);
}

TEST(RipOutputSelection, TopLevelAndExpandedSelections) {
  RipOutputStore store;
  add(store, "g", kRipOutputGroupKind, {"/o/a.prt", "/o/b.prt"});
  group_rip_outputs_by_sheet(store, kRipOutputGroupKind, kRipOutputChildKind, "in");
  add(store, "x", "", {"/o/x.prt"});
  // The child is dropped because its group is selected too; the unknown id and the repeated one go
  // as well.
  EXPECT_EQ(store.top_level_selection({"g", "g:sheet:1", "unknown", "g"}, kRipOutputGroupKind),
            (Ids{"g"}));
  EXPECT_EQ(store.top_level_selection({"", "g:sheet:2", "x"}, kRipOutputGroupKind),
            (Ids{"g:sheet:2", "x"}));
  // With both children selected the group counts as selected and is added at the end; one child of
  // two, as in the last check below, does not bring it in.
  EXPECT_EQ(store.expanded_selection({"g:sheet:1", "g:sheet:2"}, kRipOutputGroupKind),
            (Ids{"g:sheet:1", "g:sheet:2", "g"}));
  // Unknown ids pass through here, unlike in top_level_selection.
  EXPECT_EQ(store.expanded_selection({"g", "unknown"}, kRipOutputGroupKind),
            (Ids{"g", "g:sheet:1", "g:sheet:2", "unknown"}));
  EXPECT_EQ(store.expanded_selection({"g:sheet:1"}, kRipOutputGroupKind), (Ids{"g:sheet:1"}));
}

TEST(RipOutputErase, ChildrenGroupsAndOrder) {
  RipOutputStore store = grouped_store();
  const auto erased_child = store.erase_outputs({"g:sheet:2"}, kRipOutputGroupKind, "in");
  EXPECT_EQ(erased_child, (std::set<std::string>{"g:sheet:2"}));
  EXPECT_EQ(row_ids(store), (Ids{"g", "g:sheet:1", "g:sheet:3"}));
  // The group loses the path and the sheet at the erased child's position, b.prt and height 11, so
  // 10 + 12 = 22 is left in the detail text.
  EXPECT_EQ(store.records["g"].output_paths, (Ids{"/o/a.prt", "/o/c.prt"}));
  EXPECT_EQ(store.records["g"].preview_sheets.size(), 2u);
  EXPECT_EQ(store.rows[0].child_count, 2);
  EXPECT_EQ(store.rows[0].detail, "2 sheets | 22.000 x 22.000 in");

  // One child is left after this, and the group still stays: it is reported as erased only
  // together with its last child.
  store.erase_outputs({"g:sheet:1"}, kRipOutputGroupKind, "in");
  const auto last = store.erase_outputs({"g:sheet:3"}, kRipOutputGroupKind, "in");
  EXPECT_EQ(last, (std::set<std::string>{"g", "g:sheet:3"})) << "the emptied group goes too";
  EXPECT_TRUE(store.rows.empty());
  EXPECT_TRUE(store.records.empty());

  RipOutputStore whole = grouped_store();
  whole.records["g"].child_ids = {"g:sheet:1"};  // a child missing from the list still goes
  add(whole, "late", "", {"/o/l.prt"}, 0);
  add(whole, "early", "", {"/o/e.prt"}, 0);
  add(whole, "first", "", {"/o/f.prt"}, 1);
  std::swap(whole.rows[0], whole.rows[4]);  // "late"/"early" unordered before the ordered rows
  const auto erased = whole.erase_outputs({"g"}, kRipOutputGroupKind, "in");
  EXPECT_EQ(erased, (std::set<std::string>{"g", "g:sheet:1", "g:sheet:2", "g:sheet:3"}));
  // After the swap the rows left by the erase are late, early, first. Order index 0 counts as no
  // order and sorts behind 1, and rows with equal index keep their sequence, so the sort has to be
  // stable.
  EXPECT_EQ(row_ids(whole), (Ids{"first", "late", "early"}));
}

// Another output is deleted (after its send) while a new group's child rows are not made yet:
// the group keeps its files and its row.
TEST(RipOutputErase, AGroupWithoutChildRowsYetStays) {
  RipOutputStore store;
  add(store, "sent", "", {"/o/s.prt"}, 1);
  // Has files but an empty child list, which must not be mistaken for a group whose children were
  // all erased.
  add(store, "fresh", kRipOutputGroupKind, {"/o/a.prt", "/o/b.prt"}, 2);
  EXPECT_EQ(store.erase_outputs({"sent"}, kRipOutputGroupKind, "in"),
            (std::set<std::string>{"sent"}));
  EXPECT_EQ(row_ids(store), (Ids{"fresh"}));
  EXPECT_EQ(store.records["fresh"].output_paths, (Ids{"/o/a.prt", "/o/b.prt"}));
  EXPECT_TRUE(group_rip_outputs_by_sheet(store, kRipOutputGroupKind, kRipOutputChildKind, "in"));
  EXPECT_EQ(row_ids(store), (Ids{"fresh", "fresh:sheet:1", "fresh:sheet:2"}));
}

TEST(RipOutputSend, ItemsTakeEachFileOnce) {
  qelvo_test::TempDir dir{"qelvo_send"};
  const std::string a = dir.file("a.prt"), b = dir.file("b.prt"), gone = dir.file("gone.prt");
  // The temporary stream closes at the end of the statement, so the full size is on disk before it
  // is measured.
  std::ofstream(a) << std::string(100, 'a');
  std::ofstream(b) << std::string(250, 'b');
  RipOutputStore store;
  add(store, "g", kRipOutputGroupKind, {a, b, gone});
  group_rip_outputs_by_sheet(store, kRipOutputGroupKind, kRipOutputChildKind, "in");
  add(store, "dup", "", {a, ""});
  add(store, "other", "", {b});
  store.records["other"].preview_title.clear();

  // The order of the selection decides who gets a shared file. "dup" comes first and takes a.prt,
  // so the group keeps b.prt and gone.prt; g:sheet:1 is covered by its group, and "other" finds
  // b.prt taken.
  const auto items =
      store.build_tcp_send_items({"dup", "g", "g:sheet:1", "other"}, kRipOutputGroupKind);
  ASSERT_EQ(items.size(), 2u) << "'other' has only a taken file";
  EXPECT_EQ(items[0].id, "dup");
  EXPECT_EQ(items[0].files, (Ids{a}));
  EXPECT_EQ(items[0].file_row_ids, (std::vector<Ids>{{"dup"}}));
  EXPECT_EQ(items[0].row_ids, (Ids{"dup"}));
  EXPECT_EQ(items[0].total_bytes, 100u);
  EXPECT_EQ(items[1].id, "g");
  EXPECT_EQ(items[1].title, "Job g");
  EXPECT_EQ(items[1].files, (Ids{b, gone}));
  // Runs parallel to files. Sheet 1 has no entry because its file goes out with "dup", yet it
  // still appears in row_ids.
  EXPECT_EQ(items[1].file_row_ids, (std::vector<Ids>{{"g:sheet:2"}, {"g:sheet:3"}}));
  EXPECT_EQ(items[1].row_ids, (Ids{"g", "g:sheet:1", "g:sheet:2", "g:sheet:3"}));
  EXPECT_EQ(items[1].total_bytes, 250u) << "a missing file counts 0";

  // Files count as taken within one call only, so "other" gets b.prt now. Its cleared title is
  // replaced by the id.
  const auto untitled = store.build_tcp_send_items({"other"}, kRipOutputGroupKind);
  ASSERT_EQ(untitled.size(), 1u);
  EXPECT_EQ(untitled[0].title, "other");
}

TEST(RipOutputMode, NameFromSettings) {
  ryn::RipSettings settings;
  EXPECT_EQ(rip_output_mode_name(settings), "file");
  settings.output_target = "TCP";
  // The mode name is lower case however the setting is written.
  EXPECT_EQ(rip_output_mode_name(settings), "tcp");
  settings.output_target = "hoson_direct";
  EXPECT_EQ(rip_output_mode_name(settings), "hoson_direct");
}

TEST(DirectPrintQueueRemoval, StatesSelectionAndActiveFlag) {
  struct Case {
    QueueItemState state;
    bool selected;
    bool in_run;
    bool removed;
  };
  // An item goes only if it is selected, is not part of the current run and has one of five
  // states: queued, sent, failed, cancelled or completed. The failed item with in_run set shows
  // that the run flag outweighs a removable state.
  const Case cases[] = {
      {QueueItemState::queued, true, false, true},
      {QueueItemState::sent, true, false, true},
      {QueueItemState::failed, true, false, true},
      {QueueItemState::cancelled, true, false, true},
      {QueueItemState::completed, true, false, true},
      {QueueItemState::completed, false, false, false},
      {QueueItemState::failed, true, true, false},
      {QueueItemState::waiting, true, false, false},
      {QueueItemState::running, true, false, false},
      {QueueItemState::ready, true, false, false},
      {QueueItemState::sending, true, false, false},
      {QueueItemState::partially_sent, true, false, false},
      {QueueItemState::cancelling, true, false, false},
      {QueueItemState::unknown, true, false, false},
  };
  std::vector<DirectPrintQueueItem> items;
  std::set<std::string> selected;
  Ids kept;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    DirectPrintQueueItem item;
    item.id = "direct:" + std::to_string(i);
    item.state_code = cases[i].state;
    item.in_run = cases[i].in_run;
    if (cases[i].selected) selected.insert(item.id);
    // Collected in table order, so the final comparison also checks that the remaining items keep
    // their sequence.
    if (!cases[i].removed) kept.push_back(item.id);
    items.push_back(item);
  }

  // Works like std::remove_if: the call moves the remaining items forward and returns the new end,
  // and the vector shrinks only through erase.
  items.erase(remove_selected_direct_print_items(items, selected), items.end());
  Ids left;
  for (const auto& item : items) left.push_back(item.id);
  EXPECT_EQ(left, kept);
}

}  // namespace
