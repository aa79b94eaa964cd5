/*
 * Keeps the list of finished outputs in two parallel forms, display rows and records joined by id,
 * and derives selections, groups and send items from them. A group's record names its children and
 * repeats their files and preview sheets, so erasing or regrouping has to bring both forms into
 * line. Selections are either reduced to top-level outputs or expanded to every row they touch;
 * sending uses the first to choose items and the second to know which rows to mark. Sorting relies
 * on the children already standing behind their group.
 */
#include "runtime/core/rip_output_store.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "directprint/protocol/tcp_output_endpoint.h"
#include "runtime/core/preview_sheet_summary.h"
#include "runtime/core/runtime_results.h"

namespace ryn::gui::runtime {
namespace {

// Order index 0 means "none" and sorts after every real index.
bool order_before(const RuntimeQueueRowState& a, const RuntimeQueueRowState& b) {
  // Equal indices, two zeros included, must compare as false in both directions, or the sort would
  // have no valid ordering. Indices 0, 3, 1 come out as 1, 3, 0.
  if (a.order_index == b.order_index) return false;
  if (a.order_index == 0) return false;
  if (b.order_index == 0) return true;
  return a.order_index < b.order_index;
}

}  // namespace

void sort_rip_output_rows(std::vector<RuntimeQueueRowState>& rows) {
  // The sort has to be stable: sheets made from a group take over its order index, and only their
  // existing position keeps them behind the group.
  std::stable_sort(rows.begin(), rows.end(), order_before);
}

void RipOutputStore::append_rip_output_row(RuntimeQueueRowState row, RipOutputRecord record) {
  // The record goes in first because its key is read from the row, which is moved away on the next
  // line. The id needs to be new, as emplace leaves an existing record unchanged.
  records.emplace(row.id, std::move(record));
  rows.push_back(std::move(row));
}

// Replaces the selection as a whole: rows not named lose their mark, and an empty set clears them
// all.
void RipOutputStore::mark_selected_rows(const std::set<std::string>& ids) {
  for (RuntimeQueueRowState& row : rows) row.selected = ids.count(row.id) != 0;
}

std::vector<std::string> RipOutputStore::top_level_selection(const std::vector<std::string>& ids,
                                                             const std::string& group_kind) const {
  // The selected groups are collected in a pass of their own so that the order of the ids does not
  // matter: a sheet listed before its group is still dropped in favour of the group. A sheet whose
  // group is not selected stays as an item of its own, and ids without a record are left out.
  std::set<std::string> groups;
  for (const std::string& id : ids) {
    if (id.empty()) continue;
    const auto it = records.find(id);
    if (it != records.end() && it->second.record_kind == group_kind) groups.insert(id);
  }
  std::vector<std::string> result;
  std::set<std::string> taken;
  for (const std::string& id : ids) {
    if (id.empty() || taken.count(id) != 0) continue;
    const auto it = records.find(id);
    if (it == records.end()) continue;
    const std::string& parent = it->second.record_parent_id;
    if (!parent.empty() && groups.count(parent) != 0) continue;
    taken.insert(id);
    result.push_back(id);
  }
  return result;
}

std::vector<std::string> RipOutputStore::expanded_selection(const std::vector<std::string>& ids,
                                                            const std::string& group_kind) const {
  std::vector<std::string> result;
  std::set<std::string> seen;
  // First step: each id is followed by its children if it is a group. Ids without a record are
  // kept, unlike in top_level_selection.
  for (const std::string& id : ids) {
    if (id.empty() || !seen.insert(id).second) continue;
    result.push_back(id);
    const auto it = records.find(id);
    if (it == records.end() || it->second.record_kind != group_kind) continue;
    for (const std::string& child : it->second.child_ids) {
      if (!child.empty() && seen.insert(child).second) result.push_back(child);
    }
  }
  // Second step, the other way round: a group joins when all of its children are in the result.
  // With sheets A and B, choosing both adds the group and choosing A alone does not; in a group of
  // one sheet, that sheet is enough. The result holds no duplicates, so comparing counts is
  // sufficient.
  std::map<std::string, std::size_t> selected_children;
  for (const std::string& id : result) {
    const auto it = records.find(id);
    if (it != records.end() && !it->second.record_parent_id.empty()) {
      ++selected_children[it->second.record_parent_id];
    }
  }
  for (const auto& [parent, count] : selected_children) {
    const auto it = records.find(parent);
    if (it == records.end() || it->second.record_kind != group_kind) continue;
    const std::vector<std::string>& children = it->second.child_ids;
    if (children.empty() || count < children.size()) continue;
    if (seen.insert(parent).second) result.push_back(parent);
  }
  return result;
}

// Erases the outputs, the children of erased groups and any group left without children, and
// returns all the ids involved so that the caller can clean up after them. Ids that were never in
// the store are returned too.
std::set<std::string> RipOutputStore::erase_outputs(const std::vector<std::string>& ids,
                                                    const std::string& group_kind,
                                                    const std::string& display_units) {
  std::set<std::string> erased(ids.begin(), ids.end());
  for (const std::string& id : ids) {
    const auto it = records.find(id);
    if (it == records.end() || it->second.record_kind != group_kind) continue;
    erased.insert(it->second.child_ids.begin(), it->second.child_ids.end());
  }
  // Children are also found through their rows, which covers a child that the group's record does
  // not list.
  for (const RuntimeQueueRowState& row : rows) {
    if (erased.count(row.parent_id) != 0) erased.insert(row.id);
  }

  // Only the groups that lose a child are rebuilt: a group whose child rows are not made yet
  // (before its first regrouping) holds its files itself and must stay as it is.
  std::set<std::string> losing_groups;
  for (const std::string& id : erased) {
    const auto it = records.find(id);
    if (it != records.end() && !it->second.record_parent_id.empty()) {
      losing_groups.insert(it->second.record_parent_id);
    }
  }
  for (const RuntimeQueueRowState& row : rows) {
    if (erased.count(row.id) != 0 && !row.parent_id.empty()) losing_groups.insert(row.parent_id);
  }

  // Records and rows are always dropped together, so neither is left behind without the other for
  // an erased id.
  auto drop = [this](const std::set<std::string>& gone) {
    for (const std::string& id : gone) records.erase(id);
    rows.erase(std::remove_if(
                   rows.begin(), rows.end(),
                   [&gone](const RuntimeQueueRowState& row) { return gone.count(row.id) != 0; }),
               rows.end());
  };
  drop(erased);

  // Emptied groups are only noted during the loop and dropped after it, because erasing rows
  // inside would invalidate the references and iterators in use.
  std::set<std::string> empty_groups;
  for (RuntimeQueueRowState& group : rows) {
    if (group.kind != group_kind || losing_groups.count(group.id) == 0) continue;
    const auto it = records.find(group.id);
    if (it == records.end()) {
      empty_groups.insert(group.id);
      continue;
    }
    RipOutputRecord& record = it->second;
    // The group's contents are rebuilt from the surviving rows, in row order. If sheet 2 of three
    // is erased, the lists hold the files and previews of sheets 1 and 3, and child_count becomes
    // 2.
    record.child_ids.clear();
    record.output_paths.clear();
    record.preview_sheets.clear();
    for (const RuntimeQueueRowState& child : rows) {
      if (child.parent_id != group.id) continue;
      const auto child_record = records.find(child.id);
      if (child_record == records.end()) continue;
      record.child_ids.push_back(child.id);
      const RipOutputRecord& c = child_record->second;
      record.output_paths.insert(record.output_paths.end(), c.output_paths.begin(),
                                 c.output_paths.end());
      record.preview_sheets.insert(record.preview_sheets.end(), c.preview_sheets.begin(),
                                   c.preview_sheets.end());
    }
    group.child_count = static_cast<std::int32_t>(record.child_ids.size());
    group.detail = preview_sheets_summary_text(record.preview_sheets, display_units);
    if (record.child_ids.empty()) empty_groups.insert(group.id);
  }
  if (!empty_groups.empty()) {
    erased.insert(empty_groups.begin(), empty_groups.end());
    drop(empty_groups);
  }
  sort_rip_output_rows(rows);
  return erased;
}

// The pointer leads into the rows vector, so it holds only until rows are added, erased, sorted or
// regrouped.
const RuntimeQueueRowState* RipOutputStore::row(const std::string& id) const {
  for (const RuntimeQueueRowState& r : rows) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

RuntimeQueueRowState* RipOutputStore::row(const std::string& id) {
  // Casting const away is allowed here because this overload runs on a store that is not const;
  // the search itself is written once.
  return const_cast<RuntimeQueueRowState*>(std::as_const(*this).row(id));
}

std::vector<const RuntimeQueueRowState*> RipOutputStore::sheets_at_printer(const RuntimeQueueRowState& top,
                                                                           const std::string& group_kind) const {
  // Every list refresh asks this of every nest: anything but a partly sent one is answered
  // before its sheets are looked at.
  if (top.state != qtui::QueueItemState::partially_sent) return {};
  const auto it = records.find(top.id);
  if (it == records.end() || it->second.record_kind != group_kind) return {};
  // One pass over the rows fills in the row of each child, instead of a search through all rows
  // for every sheet. A child without a row keeps its null and is passed over below.
  std::map<std::string, const RuntimeQueueRowState*> sheet_rows;
  for (const std::string& child : it->second.child_ids) sheet_rows.emplace(child, nullptr);
  for (const RuntimeQueueRowState& r : rows) {
    if (const auto sheet = sheet_rows.find(r.id); sheet != sheet_rows.end()) sheet->second = &r;
  }
  std::vector<const RuntimeQueueRowState*> at_printer;
  // Walking child_ids instead of the map gives the sheets in the group's order, not in the order
  // of their id strings.
  for (const std::string& child : it->second.child_ids) {
    const RuntimeQueueRowState* sheet = sheet_rows[child];
    const auto record = records.find(child);
    if (sheet != nullptr && record != records.end() && !record->second.output_paths.empty() &&
        qtui::sheet_skipped_by_resend(top.state, sheet->state)) {
      at_printer.push_back(sheet);
    }
  }
  return at_printer;
}

// Gives the output's files without those of the sheets that a resend skips. If a partly sent group
// holds a, b and c and the sheet of a is skipped, the result is b and c; an output in another
// state gives all of its files.
std::vector<std::string> RipOutputStore::files_to_send(const RuntimeQueueRowState& top,
                                                       const std::string& group_kind) const {
  const auto it = records.find(top.id);
  if (it == records.end()) return {};
  std::set<std::string> skipped;
  for (const RuntimeQueueRowState* sheet : sheets_at_printer(top, group_kind)) {
    // at() finds its record here, as sheets_at_printer returns only sheets that have one.
    const std::vector<std::string>& paths = records.at(sheet->id).output_paths;
    skipped.insert(paths.begin(), paths.end());
  }
  std::vector<std::string> files;
  for (const std::string& path : it->second.output_paths) {
    if (skipped.count(path) == 0) files.push_back(path);
  }
  return files;
}

// Turns a selection into send items, one for each top-level output that has something to send. A
// path goes out once in the whole send, with the first item that has it. An entry in `only` limits
// its output to the listed files, and an empty list there leaves the output out altogether.
std::vector<RuntimeTcpOutputSendItem> RipOutputStore::build_tcp_send_items(
    const std::vector<std::string>& selection, const std::string& group_kind,
    const std::map<std::string, std::vector<std::string>>& only) const {
  std::vector<RuntimeTcpOutputSendItem> items;
  std::set<std::string> taken;
  for (const std::string& id : top_level_selection(selection, group_kind)) {
    const auto it = records.find(id);
    if (it == records.end()) continue;
    const RipOutputRecord& record = it->second;
    const auto listed = only.find(id);
    RuntimeTcpOutputSendItem item;
    item.id = id;
    item.row_ids = expanded_selection({id}, group_kind);
    if (item.row_ids.empty()) item.row_ids.push_back(id);
    item.title = record.preview_title.empty() ? id : record.preview_title;
    const bool group = record.record_kind == group_kind && !record.child_ids.empty();
    for (const std::string& path : record.output_paths) {
      // This filter comes before the path is marked as taken, so a file left out here can still go
      // with a later item.
      if (listed != only.end() &&
          std::find(listed->second.begin(), listed->second.end(), path) == listed->second.end()) {
        continue;
      }
      if (path.empty() || !taken.insert(path).second) continue;
      // The owners are the sheets whose records hold this path; cancelling a sheet later finds its
      // files through them. A file that no sheet claims, or one of an ungrouped output, belongs to
      // the item's own row.
      std::vector<std::string> owners;
      if (group) {
        for (const std::string& child : record.child_ids) {
          const auto c = records.find(child);
          if (c == records.end()) continue;
          const auto& paths = c->second.output_paths;
          if (std::find(paths.begin(), paths.end(), path) != paths.end()) owners.push_back(child);
        }
      }
      if (owners.empty()) owners.push_back(id);
      item.files.push_back(path);
      item.file_row_ids.push_back(std::move(owners));
      item.total_bytes += file_size_or_zero(path);
    }
    // The expanded rows would also mark sheets that are not being sent. If only file c of a group
    // with sheets A, B and C is listed, the rows become the group and C.
    if (listed != only.end()) {
      // A part of the output: its own row and the rows of the files it sends.
      item.row_ids = {id};
      for (const std::vector<std::string>& owners : item.file_row_ids) {
        for (const std::string& owner : owners) {
          if (std::find(item.row_ids.begin(), item.row_ids.end(), owner) == item.row_ids.end()) {
            item.row_ids.push_back(owner);
          }
        }
      }
    }
    if (!item.files.empty()) items.push_back(std::move(item));
  }
  return items;
}

// Gives each group one child row and record per file and places the children directly behind it.
// Work is done on a copy of the rows that replaces the store's only if something changed, so a
// repeated call on a settled list returns false and leaves rows and pointers alone.
bool group_rip_outputs_by_sheet(RipOutputStore& store, const std::string& group_kind,
                                const std::string& child_kind, const std::string& display_units) {
  // Only children that have a record are gathered, in their present row order, which then becomes
  // the order of the sheets.
  std::map<std::string, std::vector<RuntimeQueueRowState>> children;
  for (const RuntimeQueueRowState& row : store.rows) {
    if (row.kind == child_kind && !row.parent_id.empty() && store.records.count(row.id) != 0) {
      children[row.parent_id].push_back(row);
    }
  }

  bool changed = false;
  std::vector<RuntimeQueueRowState> regrouped;
  regrouped.reserve(store.rows.size());
  for (const RuntimeQueueRowState& row : store.rows) {
    if (row.kind == child_kind) continue;  // re-added behind their group
    if (row.kind != group_kind) {
      regrouped.push_back(row);
      continue;
    }
    const auto found = store.records.find(row.id);
    if (found == store.records.end()) {
      regrouped.push_back(row);
      continue;
    }
    // Inserting child records below may move nodes around but never invalidates `found`.
    RipOutputRecord& record = found->second;
    RuntimeQueueRowState group = row;
    const std::vector<std::string> old_child_ids = record.child_ids;
    const std::int32_t old_child_count = group.child_count;
    // A group without children gets an empty list here, which is what marks it as not yet split.
    std::vector<RuntimeQueueRowState>& list = children[group.id];

    const std::size_t paths = record.output_paths.size();
    // Only a group without child rows is split, and a single file needs no sheets. Group ripout:12
    // with three files gets ripout:12:sheet:1 to ripout:12:sheet:3. On later calls the list is no
    // longer empty, so nothing is made twice.
    if (list.empty() && paths >= 2) {
      // Previews are matched to files by position, which makes sense only when there are equally
      // many; otherwise the sheets stay without a preview.
      const bool sheet_per_path = record.preview_sheets.size() == paths;
      for (std::size_t i = 0; i < paths; ++i) {
        const std::string number = std::to_string(i + 1);
        RuntimeQueueRowState child;
        child.id = group.id + ":sheet:" + number;
        child.title = group.title + " sheet " + number;
        child.state_text = group.state_text;
        child.state = group.state;
        child.verified = group.verified;
        child.kind = child_kind;
        child.parent_id = group.id;
        child.sheet_index = static_cast<std::int32_t>(i + 1);
        // Sharing the group's order index keeps the sheets next to it in the stable sort.
        child.order_index = group.order_index;
        child.percent = 100;
        child.busy = false;
        child.selected = false;
        child.sendable = group.sendable;
        child.save_to_folder = group.save_to_folder;
        child.child_count = 0;
        child.expanded = false;

        RipOutputRecord child_record;
        child_record.output_paths = {record.output_paths[i]};
        if (sheet_per_path) child_record.preview_sheets = {record.preview_sheets[i]};
        child.detail = preview_sheets_summary_text(child_record.preview_sheets, display_units);
        child_record.preview_title = child.title;
        child_record.record_kind = child_kind;
        child_record.record_parent_id = group.id;
        child_record.order_index = record.order_index;
        child_record.prepared_for_tcp = record.prepared_for_tcp;
        child_record.sendable = record.sendable;
        child_record.save_to_folder = record.save_to_folder;
        // Assignment replaces a record left under the same id, where emplace would have kept the
        // old one.
        store.records[child.id] = std::move(child_record);
        list.push_back(std::move(child));
      }
      changed = true;
    }

    record.child_ids.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto position = static_cast<std::int32_t>(i + 1);
      // Numbers the sheets without gaps. After sheet 2 of three was erased, the former third sheet
      // gets index 2, while its id and title keep the 3.
      if (list[i].sheet_index != position) {
        list[i].sheet_index = position;
        changed = true;
      }
      record.child_ids.push_back(list[i].id);
    }
    group.child_count = static_cast<std::int32_t>(list.size());
    if (record.child_ids != old_child_ids || group.child_count != old_child_count) changed = true;
    group.detail = preview_sheets_summary_text(record.preview_sheets, display_units);
    regrouped.push_back(std::move(group));
    for (RuntimeQueueRowState& child : list) regrouped.push_back(std::move(child));
    list.clear();
  }
  if (changed) store.rows = std::move(regrouped);
  return changed;
}

// TCP is tested first, so it wins if the settings satisfy both tests.
std::string rip_output_mode_name(const RipSettings& settings) {
  if (is_tcp_output(settings)) return "tcp";
  if (is_hoson_direct_output(settings)) return "hoson_direct";
  return "file";
}

// Moves the items to keep to the front in their old order and returns the new end. The vector is
// not shortened: the caller has to erase from the returned position to end(), and the items there
// have unspecified contents.
std::vector<DirectPrintQueueItem>::iterator remove_selected_direct_print_items(
    std::vector<DirectPrintQueueItem>& items, const std::set<std::string>& selected_ids) {
  using qtui::QueueItemState;
  auto removable_state = [](QueueItemState code) {
    switch (code) {
      case QueueItemState::queued:
      case QueueItemState::sent:
      case QueueItemState::failed:
      case QueueItemState::cancelled:
      case QueueItemState::completed:
        return true;
      // A state not listed above is kept, so a newly added state stays in the list until it is
      // named here.
      default:
        return false;
    }
  };
  return std::remove_if(items.begin(), items.end(), [&](const DirectPrintQueueItem& item) {
    // An item that belongs to a run stays even when its own state would let it go, for instance
    // one still queued.
    return selected_ids.count(item.id) != 0 && !item.in_run && removable_state(item.state_code);
  });
}

}  // namespace ryn::gui::runtime
