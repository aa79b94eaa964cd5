/*
 * Finds a logical layout by object id in raw BSFX DataMgr bytes and turns one of its process modes
 * into a flat list of channel bindings. read_process_mode_bindings drives the work:
 * select_logical_layout tries byte offsets as catalog starts, and read_logical_layout parses each
 * entry through its root, its modes and walk_logical_groups. The chosen mode's groups are then
 * walked a second time to collect bindings, and check_process_mode_end compares where that walk
 * stopped with the first one. The parsers share no state beyond the byte span; each hands the next
 * an end offset, so they must run in serialized order.
 */
#include "directprint/config/logical_layout.h"

#include <limits>
#include <set>

namespace ryn::direct_print {

namespace {

constexpr std::int64_t kInt32Max = 2147483647;

// These signatures are what tells a real layout from bytes that merely resemble one while
// select_logical_layout tries offsets. Loosening one lets more false candidates parse, which can
// end in an ambiguous selection; tightening one can make a real layout disappear.
const DataMgrSignature kRoot = {{0, 3}, {1, 3}};
const DataMgrSignature kSubObject = {{0, 3}, {1, 3}, {2, 2}, {3, 1}, {4, 1}, {5, 6}, {6, 6}, {7, 1}};
const DataMgrSignature kProcessMode = {{0, 3}, {1, 3}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 3}};

// Tests the offset before subtracting, so neither side can wrap. With 10 bytes, at=8 and n=4 fails
// because only 2 remain; at=12 fails on the first test, before 10 - 12 could become a huge
// unsigned number. Call it before indexing b directly.
bool has(DataMgrBytes b, std::uint64_t at, std::uint64_t n) { return at <= b.size() && n <= b.size() - at; }

template <typename T>
LayoutResult<T> fail(std::string text) {
  return LayoutResult<T>{std::nullopt, std::move(text)};
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Returns the offset just past the root's field list, which is where read_logical_layout expects
// the process-mode count. root_fields is written only on success. Kind 0 has its field list
// directly at the body offset, kind 1 puts a named preamble and an optional object list before it,
// and other kinds are rejected.
std::optional<std::uint64_t> read_logical_layout_root(DataMgrBytes b, const DataMgrObjectHeader& header,
                                                      DataMgrFieldList& root_fields) {
  std::uint64_t at = header.body_offset;
  if (header.kind == 1) {
    // The preamble is a zero word, two bytes that are passed over, a name length byte, the name,
    // another zero word and an object count. With h=100 and a 5-byte name, the name fills 107 to
    // 111, k is 112, the count sits at 116, and with a count of zero the root fields start at 120.
    const std::uint64_t h = at;
    if (!has(b, h, 7) || read_u32_le(&b[h]) != 0) return std::nullopt;
    const std::uint64_t length = b[h + 6];
    const std::uint64_t k = h + 7 + length;
    if (!has(b, h + 7, length) || (length > 0 && !is_printable_range(b, h + 7, k))) return std::nullopt;
    if (!has(b, k, 8) || read_u32_le(&b[k]) != 0) return std::nullopt;
    const std::uint32_t s = read_u32_le(&b[k + 4]);
    if (s > 256) return std::nullopt;
    if (s == 0) {
      at = k + 8;
    } else {
      // The cursor goes back onto the count itself, not past it, because the header reader is told
      // through its `first` argument that the list starts here. The other object lists in these
      // parsers are entered the same way.
      std::uint64_t cursor = k + 4;
      std::set<std::uint32_t> ids;
      for (std::uint32_t i = 0; i < s; ++i) {
        const auto sub = read_datamgr_object_header(b, cursor, i == 0, s, 0);
        if (!sub) return std::nullopt;
        const auto list = read_datamgr_field_list(b, sub->body_offset);
        if (!list || !matches_signature(*list, kSubObject, SignatureMode::each_once)) return std::nullopt;
        cursor = list->end_offset;
      }
      // A non-empty object list must be followed by a zero word, which is stepped over to reach
      // the root fields.
      if (!has(b, cursor, 4) || read_u32_le(&b[cursor]) != 0) return std::nullopt;
      at = cursor + 4;
    }
  } else if (header.kind != 0) {
    return std::nullopt;
  }
  const auto list = read_datamgr_field_list(b, at);
  if (!list || !matches_signature(*list, kRoot, SignatureMode::each_once)) return std::nullopt;
  // A matching signature is not enough: field 1 must also be a positive value that fits a signed
  // 32-bit integer.
  const auto field_1 = find_integer_field(*list, 1);
  if (!field_1 || *field_1 < 1 || *field_1 > kInt32Max) return std::nullopt;
  root_fields = *list;
  return list->end_offset;
}

// Checks every group and channel of a mode without keeping them, and returns the offset after the
// last channel object. That offset is the only way to find the next mode, as no stored length is
// used. Group ids must be unique within the mode.
LayoutResult<std::uint64_t> walk_logical_groups(DataMgrBytes b, const DataMgrFieldList& mode) {
  std::uint64_t c = mode.end_offset;
  if (!has(b, c, 4)) return fail<std::uint64_t>("A BSFX logical process mode is truncated before its group list.");
  const std::uint32_t g = read_u32_le(&b[c]);
  if (g == 0) return fail<std::uint64_t>("A BSFX logical process mode has no serialized logical groups.");
  std::set<std::uint32_t> group_ids;
  for (std::uint32_t i = 0; i < g; ++i) {
    const auto group = read_datamgr_object_header(b, c, i == 0, g, 0);
    if (!group || !group_ids.insert(group->object_id).second || !has(b, group->body_offset, 8) ||
        read_u32_le(&b[group->body_offset]) != 0)
      return fail<std::uint64_t>("A BSFX logical process mode has invalid logical-group metadata.");
    // A group body is a zero word followed by the channel count. As with the outer list, c is then
    // set to the count's own offset, body_offset + 4, for the first channel header.
    const std::uint32_t n = read_u32_le(&b[group->body_offset + 4]);
    if (n == 0) return fail<std::uint64_t>("A BSFX logical group has no serialized channels.");
    c = group->body_offset + 4;
    // Created anew for each group, so a channel id may recur in another group but not within the
    // same one.
    std::set<std::uint32_t> channel_ids;
    for (std::uint32_t j = 0; j < n; ++j) {
      const auto channel = read_channel_object_header(b, c, j == 0, n);
      if (!channel || !channel_ids.insert(channel->object_id).second) {
        std::string text = "A BSFX logical group has invalid channel metadata (mode_offset=" +
                           std::to_string(mode.start_offset) + ", group=" + std::to_string(i) +
                           ", channel=" + std::to_string(j) + ", metadata_offset=" + std::to_string(c) +
                           ", declared_channels=" + std::to_string(n);
        // The header bytes are decoded by hand for the error text, since the header reader gave no
        // usable result. 11 bytes cover the fixed parts with an empty name: a 4-byte prefix, a
        // 2-byte id, a name length and a 4-byte kind. The kind comes after the name, so it needs a
        // second bounds test. Id bytes 2C 01 print as 300.
        if (has(b, c, 11)) {
          const std::uint64_t name_size = b[c + 6];
          text += ", list_prefix=" + std::to_string(read_u32_le(&b[c])) +
                  ", object_id=" + std::to_string(b[c + 4] | (b[c + 5] << 8)) + ", name_size=" + std::to_string(name_size);
          if (has(b, c, name_size + 11)) text += ", object_kind=" + std::to_string(read_u32_le(&b[c + 7 + name_size]));
        }
        return fail<std::uint64_t>(text + ").");
      }
      const LogicalChannelResult object = read_logical_channel_object(b, *channel);
      if (!object.ok()) return fail<std::uint64_t>(object.error);
      c = object.value->end_offset;
    }
  }
  return LayoutResult<std::uint64_t>{c, {}};
}

// Parses one catalog entry from its already decoded header up to the end of its last mode. For
// each mode only the field list is stored; its groups are validated and skipped, so code that
// needs the channels has to walk them again from the mode's end_offset.
LayoutResult<LogicalLayout> read_logical_layout(DataMgrBytes b, const DataMgrObjectHeader& header) {
  LogicalLayout layout;
  layout.object_id = header.object_id;
  layout.name = header.name;
  layout.body_offset = header.body_offset;
  layout.kind = header.kind;
  const std::optional<std::uint64_t> root_end = read_logical_layout_root(b, header, layout.root_fields);
  if (!root_end)
    return fail<LogicalLayout>("The BSFX logical layout has an invalid serializer root (id=" + std::to_string(header.object_id) +
                               ", metadata_start=" + std::to_string(header.body_offset) +
                               ", kind=" + std::to_string(header.kind) + ").");
  if (!has(b, *root_end, 4)) return fail<LogicalLayout>("The BSFX logical layout has an invalid process-mode count.");
  const std::uint32_t m = read_u32_le(&b[*root_end]);
  if (m < 1 || m > 256) return fail<LogicalLayout>("The BSFX logical layout has an invalid process-mode count.");
  layout.mode_list_offset = *root_end;
  layout.mode_count = m;
  // Starts on the mode count, then moves to the end of each mode's groups, where the next mode
  // header begins. After the last mode it is the end of the layout, and so the start of the next
  // catalog entry.
  std::uint64_t cursor = *root_end;
  std::set<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < m; ++i) {
    const auto mode_header = read_datamgr_object_header(b, cursor, i == 0, m, 0);
    if (!mode_header || !ids.insert(mode_header->object_id).second)
      return fail<LogicalLayout>("The BSFX logical layout has invalid process-mode metadata.");
    const auto fields = read_datamgr_field_list(b, mode_header->body_offset);
    if (!fields || !matches_signature(*fields, kProcessMode, SignatureMode::each_once))
      return fail<LogicalLayout>("The BSFX logical layout has an invalid process-mode object.");
    const LayoutResult<std::uint64_t> end = walk_logical_groups(b, *fields);
    if (!end.ok()) return fail<LogicalLayout>(end.error);
    layout.modes.push_back(*fields);
    cursor = *end.value;
  }
  layout.end_offset = cursor;
  return LayoutResult<LogicalLayout>{std::move(layout), {}};
}

// The catalog's position is not known in advance, so each byte offset is tried as a possible
// start. A candidate counts only if all its declared layouts parse back to back with distinct ids,
// and exactly one such catalog may contain the selector. An input under 11 bytes yields no
// candidates and ends in the "absent" error.
LayoutResult<LogicalLayoutSelection> select_logical_layout(DataMgrBytes b, std::int32_t selector) {
  if (selector < 0)
    return fail<LogicalLayoutSelection>("The live logical-layout selector is absent from the BSFX DataMgr graph.");
  std::vector<LogicalLayoutSelection> matches;
  std::set<std::uint32_t> available;
  std::uint64_t candidates = 0;
  std::uint64_t deepest = 0;
  std::string last_error;
  std::vector<std::string> diagnostics;
  for (std::uint64_t i = 0; i + 11 <= b.size(); ++i) {
    const std::uint32_t n = read_u32_le(&b[i]);
    if (n < 1 || n > 256) continue;
    const auto first = read_catalog_object_header(b, i, true, n);
    if (!first) continue;
    ++candidates;
    LogicalLayoutSelection catalog;
    std::optional<std::uint64_t> match;
    std::set<std::uint32_t> ids;
    std::uint64_t cursor = i;
    bool complete = true;
    for (std::uint32_t j = 0; j < n; ++j) {
      // The first header was already decoded to qualify the candidate and is reused; later ones
      // are read where the previous layout ended.
      const auto header = j == 0 ? first : read_catalog_object_header(b, cursor, false, n);
      if (!header || !ids.insert(header->object_id).second) {
        complete = false;
        break;
      }
      LayoutResult<LogicalLayout> layout = read_logical_layout(b, *header);
      if (!layout.ok()) {
        // Keeps the error of the attempt that got furthest, as the likeliest to concern the real
        // catalog. j equals the number of layouts read before the failure: a catalog of 5 failing
        // on its fourth entry reports parsed_layouts=3. On a tie the later candidate's error wins.
        // A bad header or a duplicate id leaves both values unchanged.
        if (j >= deepest) {
          deepest = j;
          last_error = layout.error;
        }
        // Extra detail for one narrow shape of catalog: 20 entries, first object id 0 and at least
        // one letter in the first name. It affects only the error text, never the selection.
        if (n == 20 && first->object_id == 0 && diagnostics.size() < 16) {
          bool letter = false;
          for (char c : first->name) letter = letter || ascii_letter(c);
          if (letter)
            diagnostics.push_back("start=" + std::to_string(i) + ", count=" + std::to_string(n) + ", name=" + first->name +
                                  ", index=" + std::to_string(j) + ", cursor=" + std::to_string(cursor) +
                                  ", error=" + layout.error);
        }
        complete = false;
        break;
      }
      // Remembers the position in the catalog, not the id, because selected_index is used to index
      // `layouts`. The match counts only if the rest of the catalog also parses.
      if (layout.value->object_id == static_cast<std::uint32_t>(selector)) match = j;
      cursor = layout.value->end_offset;
      catalog.layouts.push_back(std::move(*layout.value));
    }
    // One bad entry discards the whole candidate, including ids already read, so the "available"
    // list in the error names only layouts from complete catalogs.
    if (!complete) continue;
    for (const LogicalLayout& l : catalog.layouts) available.insert(l.object_id);
    if (match) {
      catalog.selected_index = *match;
      matches.push_back(std::move(catalog));
    }
  }
  // Two complete catalogs with the same id are an error rather than a first-wins choice, since
  // nothing here could tell which one is live.
  if (matches.size() == 1) return LayoutResult<LogicalLayoutSelection>{std::move(matches.front()), {}};
  if (matches.size() > 1) return fail<LogicalLayoutSelection>("The selected BSFX logical-layout catalog is ambiguous.");
  std::string text = "The live logical-layout selector ID " + std::to_string(selector) +
                     " is absent from the BSFX DataMgr graph (available=";
  bool comma = false;
  for (std::uint32_t id : available) {
    text += (comma ? "," : "") + std::to_string(id);
    comma = true;
  }
  text += ", catalog_candidates=" + std::to_string(candidates) + ", parsed_layouts=" + std::to_string(deepest);
  if (!last_error.empty()) text += ", last_error=" + last_error;
  if (!diagnostics.empty()) text += ", large_catalog_error=" + diagnostics.front();
  return fail<LogicalLayoutSelection>(text + ").");
}

// Compares the end of the second group walk with the boundary found by the first. Before another
// mode, the header read at group_end must lead to that mode's recorded field-list start; for the
// last mode, group_end must equal the layout's end. Returns the error text, or nothing when they
// agree.
std::optional<std::string> check_process_mode_end(DataMgrBytes b, const LogicalLayout& L, std::size_t mode_index,
                                                  std::uint64_t group_end) {
  if (mode_index + 1 < L.modes.size()) {
    const std::uint64_t expected = L.modes[mode_index + 1].start_offset;
    const auto next = read_datamgr_object_header(b, group_end, false, L.mode_count, 0);
    if (!next || next->body_offset != expected)
      return "The selected BSFX logical process mode does not end at the next serialized mode boundary (group_end=" +
             std::to_string(group_end) + ", expected_next_mode=" + std::to_string(expected) +
             ", metadata_next_mode=" + (next ? std::to_string(next->body_offset) : std::string("absent")) + ").";
  } else if (group_end != L.end_offset) {
    return std::string("The selected BSFX logical process mode does not end at its declared graph boundary.");
  }
  return std::nullopt;
}

// selector_id is an object id looked up in the catalog, while data_proc_mode_selector is a
// zero-based position in the layout's mode list. With 3 modes, 0 to 2 are accepted and 3 fails.
LayoutResult<ProcessModeBindings> read_process_mode_bindings(DataMgrBytes b, std::int32_t selector_id,
                                                             std::int32_t data_proc_mode_selector) {
  LayoutResult<LogicalLayoutSelection> selection = select_logical_layout(b, selector_id);
  if (!selection.ok()) return fail<ProcessModeBindings>(selection.error);
  // L, M and M0 refer into `selection`, which must stay alive and unmodified until the function
  // returns.
  const LogicalLayout& L = selection.value->layouts[selection.value->selected_index];
  if (data_proc_mode_selector < 0 || static_cast<std::size_t>(data_proc_mode_selector) >= L.modes.size())
    return fail<ProcessModeBindings>("The live PrintExp DataProcMode selector is outside the active logical layout.");
  const std::size_t mode_index = static_cast<std::size_t>(data_proc_mode_selector);
  const DataMgrFieldList& M = L.modes[mode_index];
  const DataMgrFieldList& M0 = L.modes.front();
  // The base count comes from the layout's first mode whichever mode is selected; the other values
  // come from the selected mode. When mode 0 is selected, base_x and f5 are the same field.
  const auto base_x = find_integer_field(M0, 5);
  const auto f0 = find_integer_field(M, 0);
  const auto f1 = find_integer_field(M, 1);
  const auto f3 = find_integer_field(M, 3);
  const auto f4 = find_integer_field(M, 4);
  const auto f5 = find_integer_field(M, 5);
  for (const auto& v : {base_x, f0, f1, f3, f4, f5})
    if (!v || *v <= 0)
      return fail<ProcessModeBindings>("The selected BSFX logical process mode has invalid live integration geometry.");

  // Repeats the cursor steps of walk_logical_groups, this time keeping the channels. The two walks
  // must advance alike: a change to the group or channel format made in only one of them shows up
  // as a boundary error below.
  std::uint64_t c = M.end_offset;
  if (!has(b, c, 4)) return fail<ProcessModeBindings>("The selected BSFX logical process mode is truncated.");
  const std::uint32_t g = read_u32_le(&b[c]);
  if (g == 0)
    return fail<ProcessModeBindings>("The selected BSFX logical process mode has invalid serialized group geometry (serialized_offset=" +
                                     std::to_string(c) + ", logical_group_count=0).");
  std::vector<std::vector<LogicalBinding>> groups;
  std::set<std::uint32_t> group_ids;
  for (std::uint32_t i = 0; i < g; ++i) {
    const auto group = read_datamgr_object_header(b, c, i == 0, g, 0);
    if (!group || !group_ids.insert(group->object_id).second || !has(b, group->body_offset, 8) ||
        read_u32_le(&b[group->body_offset]) != 0)
      return fail<ProcessModeBindings>("The selected BSFX logical process mode has invalid logical-group metadata.");
    const std::uint32_t n = read_u32_le(&b[group->body_offset + 4]);
    if (n == 0) return fail<ProcessModeBindings>("A selected BSFX logical group has no serialized channels.");
    c = group->body_offset + 4;
    std::set<std::uint32_t> channel_ids;
    std::vector<LogicalBinding> bindings;
    for (std::uint32_t j = 0; j < n; ++j) {
      const auto channel = read_channel_object_header(b, c, j == 0, n);
      if (!channel || !channel_ids.insert(channel->object_id).second)
        return fail<ProcessModeBindings>("A selected BSFX logical group has invalid channel metadata (group=" + std::to_string(i) +
                                         ", channel=" + std::to_string(j) + ", metadata_offset=" + std::to_string(c) +
                                         ", serialized_channel_count=" + std::to_string(n) + ").");
      const LogicalChannelResult object = read_logical_channel_object(b, *channel);
      if (!object.ok()) return fail<ProcessModeBindings>(object.error);
      const LogicalChannelObject& o = *object.value;
      // Wraps the channel object's fields in a list so that find_integer_field can search them.
      // Fields 0, 1 and 3 are required; field 10 may be absent and then counts as 0.
      DataMgrFieldList list{o.start_offset, o.end_offset, o.fields};
      const auto x_ins = find_integer_field(list, 0);
      const auto y_ins = find_integer_field(list, 1);
      const auto c_ins = find_integer_field(list, 3);
      const std::int64_t eclosion = find_integer_field(list, 10).value_or(0);
      std::set<std::uint32_t> seen;
      bool ok = x_ins && y_ins && c_ins && !o.channels.empty() && o.channels.size() <= static_cast<std::size_t>(kInt32Max) &&
                o.physical_head <= kInt32Max && *c_ins <= kInt32Max && eclosion <= kInt32Max;
      // A physical channel may appear once per channel object. The set is local to the object, so
      // the same number in another object is accepted here.
      for (std::uint32_t ch : o.channels) ok = ok && ch <= kInt32Max && seen.insert(ch).second;
      if (!ok) return fail<ProcessModeBindings>("A selected BSFX logical channel has invalid DataMgr binding geometry.");
      // One channel object becomes one binding per listed channel, all sharing its head and field
      // values. An object for head 2 listing channels 4 and 5 gives two bindings, each carrying
      // the object's channel count of 2.
      for (std::uint32_t ch : o.channels)
        bindings.push_back(LogicalBinding{static_cast<std::int32_t>(o.physical_head), static_cast<std::int32_t>(ch),
                                          static_cast<std::int32_t>(*x_ins), static_cast<std::int32_t>(*y_ins),
                                          static_cast<std::int32_t>(*c_ins), static_cast<std::int32_t>(eclosion),
                                          static_cast<std::int32_t>(i), 0, static_cast<std::int32_t>(o.channels.size())});
      c = o.end_offset;
    }
    groups.push_back(std::move(bindings));
  }
  if (std::optional<std::string> boundary = check_process_mode_end(b, L, mode_index, c))
    return fail<ProcessModeBindings>(std::move(*boundary));
  std::uint64_t total = 0;
  for (const auto& group : groups) {
    if (total > std::numeric_limits<std::uint64_t>::max() - group.size())
      return fail<ProcessModeBindings>("The selected BSFX logical binding graph exceeds the host size domain.");
    total += group.size();
  }
  ProcessModeBindings result;
  result.bindings.reserve(total);
  for (auto& group : groups) {
    if (group.empty() || group.size() > static_cast<std::size_t>(kInt32Max))
      return fail<ProcessModeBindings>("A selected BSFX logical group has no usable channel cardinality.");
    for (LogicalBinding& binding : group) {
      // The group total is known only once all its channel objects are read, so it is filled in
      // here. Objects with 3 and 5 channels give all 8 bindings a group count of 8. Bindings keep
      // their serialized order, group after group.
      binding.group_binding_count = static_cast<std::int32_t>(group.size());
      result.bindings.push_back(binding);
    }
  }
  // The field ids are not in the order of the members: x, y and c counts come from fields 5, 4 and
  // 3 of the mode. They are separate from the per-binding values, which come from fields 0, 1 and
  // 3 of each channel object.
  result.requested_x_dpi = static_cast<std::int32_t>(*f0);
  result.field_1_value = static_cast<std::int32_t>(*f1);
  result.x_ins_count = static_cast<std::int32_t>(*f5);
  result.y_ins_count = static_cast<std::int32_t>(*f4);
  result.c_ins_count = static_cast<std::int32_t>(*f3);
  result.base_x_ins_count = static_cast<std::int32_t>(*base_x);
  return LayoutResult<ProcessModeBindings>{std::move(result), {}};
}

}  // namespace ryn::direct_print
