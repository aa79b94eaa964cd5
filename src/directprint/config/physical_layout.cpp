#include "directprint/config/physical_layout.h"

#include <algorithm>
#include <set>
#include <utility>

namespace ryn::direct_print {

namespace {

constexpr std::int64_t kInt32Max = 2147483647;

const DataMgrSignature kMarker = {{0, 3}, {1, 3}, {2, 3}, {3, 1}};
const DataMgrSignature kHeadLong = {{0, 4}, {1, 4}, {2, 4}, {3, 128}, {4, 1}};
const DataMgrSignature kHeadShort = {{0, 4}, {1, 4}, {2, 4}};

DataMgrSignature channel_form(std::size_t fields) {
  DataMgrSignature s = {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3},  {5, 3},  {6, 4},
                        {7, 4}, {8, 4}, {9, 4}, {10, 1}, {11, 1}, {12, 1}, {13, 4}};
  if (fields >= 15) s.push_back({14, 1});
  if (fields >= 16) s.push_back({15, 1});
  return s;
}

// Field lists of several exact forms in a window, merged by start offset.
std::vector<DataMgrFieldList> scan_forms(DataMgrBytes b, std::uint64_t from, std::uint64_t to,
                                         const std::vector<DataMgrSignature>& forms) {
  std::vector<DataMgrFieldList> all;
  for (const DataMgrSignature& form : forms) {
    std::vector<DataMgrFieldList> found = scan_field_lists(b, from, to, form, false, true);
    all.insert(all.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const DataMgrFieldList& x, const DataMgrFieldList& y) { return x.start_offset < y.start_offset; });
  return all;
}

PhysicalLayoutResult fail(std::string text) { return PhysicalLayoutResult{std::nullopt, std::move(text)}; }

bool in_range(const std::optional<std::int64_t>& v, std::int64_t low, std::int64_t high) {
  return v && *v >= low && *v <= high;
}

}  // namespace

std::vector<PhysicalLayoutHeaderCandidate> scan_physical_layout_headers(DataMgrBytes b, std::uint64_t from,
                                                                        std::uint64_t to, bool first,
                                                                        std::uint32_t marker_count) {
  std::vector<PhysicalLayoutHeaderCandidate> out;
  const std::uint64_t end = std::min<std::uint64_t>(to, b.size());
  for (std::uint64_t x = from; x < end; ++x) {
    if (end - x < 27) break;
    if (read_u32_le(&b[x]) != (first ? marker_count : 0u)) continue;
    const std::uint64_t length = b[x + 6];
    if (length < 1) continue;
    const std::uint64_t name_end = x + 7 + length;
    if (name_end > end || end - name_end < 19) continue;
    if (!is_printable_range(b, x + 7, name_end)) continue;
    if (read_u32_le(&b[name_end]) != 2) continue;
    bool zero = true;
    for (std::uint64_t i = 0; i < 11 && zero; ++i) zero = b[name_end + 4 + i] == 0;
    if (!zero) continue;
    const std::uint32_t declared = read_u32_le(&b[name_end + 15]);
    if (declared == 0) continue;
    out.push_back(PhysicalLayoutHeaderCandidate{static_cast<std::uint32_t>(b[x + 4] | (b[x + 5] << 8)),
                                                std::string(reinterpret_cast<const char*>(&b[x + 7]), length), x,
                                                x + 26 + length, declared});
  }
  return out;
}

PhysicalLayoutResult read_physical_head_layout(DataMgrBytes b, std::int32_t selector) {
  const std::string absent = "The live physical-layout selector is absent from the BSFX DataMgr graph.";
  std::vector<DataMgrFieldList> markers;
  for (DataMgrFieldList& m : scan_field_lists(b, 0, b.size(), kMarker, false, true))
    if (in_range(find_integer_field(m, 2), 1, kInt32Max) && in_range(find_integer_field(m, 3), INT64_MIN, 255))
      markers.push_back(std::move(m));
  if (selector < 0 || markers.empty()) return fail(absent);

  std::set<std::uint32_t> accepted_ids;
  std::string available;
  std::string rejected;
  std::optional<std::size_t> selected_marker;
  std::vector<DataMgrFieldList> selected_heads;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const std::uint64_t from = i == 0 ? 0 : markers[i - 1].end_offset;
    const std::uint64_t marker_start = markers[i].start_offset;
    std::vector<std::pair<PhysicalLayoutHeaderCandidate, std::vector<DataMgrFieldList>>> accepted;
    for (const PhysicalLayoutHeaderCandidate& c :
         scan_physical_layout_headers(b, from, marker_start, i == 0, static_cast<std::uint32_t>(markers.size()))) {
      std::vector<DataMgrFieldList> heads = scan_forms(b, c.heads_offset, marker_start, {kHeadLong, kHeadShort});
      bool ok = !heads.empty() && c.heads_offset + 7 <= b.size();
      if (ok) {
        const std::uint64_t name_length = b[c.heads_offset + 2];
        const std::uint64_t kind_at = c.heads_offset + 3 + name_length;
        ok = kind_at + 4 <= b.size() && kind_at + 4 == heads.front().start_offset && read_u32_le(&b[kind_at]) == 0 &&
             (name_length == 0 || is_printable_range(b, c.heads_offset + 3, kind_at));
      }
      ok = ok && c.declared_heads == heads.size();
      if (ok) {
        accepted.emplace_back(c, std::move(heads));
        continue;
      }
      if (!rejected.empty()) rejected += ";";
      rejected += "id=" + std::to_string(c.object_id) + ",name=" + c.name + ",metadata_end=" + std::to_string(c.heads_offset) +
                  ",first_head=" + (heads.empty() ? std::string("none") : std::to_string(heads.front().start_offset)) +
                  ",serialized_heads=" + std::to_string(heads.size()) + ",declared_heads=" + std::to_string(c.declared_heads);
    }
    if (accepted.size() > 1) return fail("A BSFX physical-layout segment has ambiguous DataMgr metadata.");
    if (accepted.empty()) continue;
    const PhysicalLayoutHeaderCandidate& c = accepted.front().first;
    if (!accepted_ids.insert(c.object_id).second) return fail("The BSFX physical-layout graph repeats a DataMgr layout ID.");
    if (!available.empty()) available += ",";
    available += std::to_string(c.object_id) + ":" + c.name;
    if (c.object_id == static_cast<std::uint32_t>(selector)) {
      selected_marker = i;
      selected_heads = std::move(accepted.front().second);
    }
  }
  if (!selected_marker)
    return fail("The live physical-layout selector ID " + std::to_string(selector) +
                " is absent from the BSFX DataMgr graph (available=" + available +
                (rejected.empty() ? std::string() : ", rejected=" + rejected) + ").");

  const DataMgrFieldList& marker = markers[*selected_marker];
  if (selected_heads.empty() || selected_heads.size() > static_cast<std::size_t>(kInt32Max))
    return fail("The selected BSFX physical layout has an incomplete head graph.");
  PhysicalHeadLayout layout;
  std::set<std::pair<std::int64_t, std::int64_t>> positions;
  std::set<std::pair<std::int32_t, std::int32_t>> head_channels;
  std::int64_t max_x = -1;
  std::int64_t max_y = -1;
  const std::vector<DataMgrSignature> channel_forms = {channel_form(14), channel_form(15), channel_form(16)};
  for (std::size_t hi = 0; hi < selected_heads.size(); ++hi) {
    const DataMgrFieldList& head = selected_heads[hi];
    const auto algorithm = find_integer_field(head, 0);
    const auto gx = find_integer_field(head, 1);
    const auto gy = find_integer_field(head, 2);
    if (!in_range(algorithm, 0, kInt32Max) || !in_range(gx, 0, kInt32Max) || !in_range(gy, 0, kInt32Max) ||
        head.end_offset + 4 > b.size())
      return fail("The selected BSFX physical head has invalid HardDataFill grid coordinates.");
    if (!positions.insert({*gx, *gy}).second) return fail("The selected BSFX physical layout repeats a HardDataFill head position.");
    if (hi == 0) layout.harddata_fill_algorithm = static_cast<std::int32_t>(*algorithm);
    max_x = std::max(max_x, *gx);
    max_y = std::max(max_y, *gy);
    const std::uint32_t k = read_u32_le(&b[head.end_offset]);
    const std::uint64_t window_end = hi + 1 < selected_heads.size() ? selected_heads[hi + 1].start_offset : marker.start_offset;
    const std::vector<DataMgrFieldList> channels = scan_forms(b, head.end_offset + 4, window_end, channel_forms);
    if (channels.size() != k) return fail("The selected BSFX physical head channel graph is incomplete.");
    for (const DataMgrFieldList& ch : channels) {
      const auto f0 = find_integer_field(ch, 0);
      const auto f1 = find_integer_field(ch, 1);
      const auto f2 = find_integer_field(ch, 2);
      const auto f3 = find_integer_field(ch, 3);
      const auto f12 = find_integer_field(ch, 12);
      const auto f13 = find_integer_field(ch, 13);
      const auto f15 = find_integer_field(ch, 15);
      if (!in_range(f0, 0, kInt32Max) || !in_range(f1, 0, kInt32Max) || !in_range(f2, 0, kInt32Max) ||
          !in_range(f13, 0, kInt32Max) || !in_range(f3, 1, kInt32Max) || !in_range(f12, 0, 63) ||
          (f15 && !in_range(f15, 0, kInt32Max)))
        return fail("The selected BSFX physical channel has invalid geometry.");
      PhysicalChannel pc;
      pc.head_index = static_cast<std::int32_t>(hi);
      pc.grid_x = static_cast<std::int32_t>(*gx);
      pc.grid_y = static_cast<std::int32_t>(*gy);
      pc.channel_number = static_cast<std::int32_t>(*f1);
      pc.bank_column = static_cast<std::int32_t>(*f2);
      pc.bank_row = static_cast<std::int32_t>(*f13);
      pc.source_color = static_cast<std::int32_t>(*f0);
      pc.field_3_value = static_cast<std::int32_t>(*f3);
      pc.field_12_value = static_cast<std::int32_t>(*f12);
      pc.adjust_data_row_offset = f15 ? static_cast<std::int32_t>(*f15) : 0;
      pc.odd_grid_row = (*gy % 2) != 0;
      if (!head_channels.insert({pc.head_index, pc.channel_number}).second)
        return fail("The selected BSFX physical layout repeats head " + std::to_string(pc.head_index) + " channel " +
                    std::to_string(pc.channel_number) + ".");
      layout.channels.push_back(std::move(pc));
    }
  }

  const auto stride = find_integer_field(marker, 2);
  if (!in_range(stride, 1, kInt32Max)) return fail("The selected BSFX physical layout has an invalid channel-bank stride.");
  if (layout.channels.empty()) return fail("The selected BSFX physical layout channel count is inconsistent.");
  std::set<std::int64_t> flats;
  std::int64_t max_row = -1;
  for (PhysicalChannel& pc : layout.channels) {
    if (pc.bank_column < 0 || pc.bank_column >= *stride || pc.bank_row < 0)
      return fail("A selected BSFX physical channel is outside its channel-bank grid.");
    const std::int64_t flat = static_cast<std::int64_t>(pc.bank_row) * *stride + pc.bank_column;
    if (flat > kInt32Max) return fail("A selected BSFX physical channel exceeds the flat-channel domain.");
    if (!flats.insert(flat).second)
      return fail("The selected BSFX physical layout repeats flat channel " + std::to_string(flat) + " at head " +
                  std::to_string(pc.head_index) + " channel " + std::to_string(pc.channel_number) + ".");
    pc.flat_channel = static_cast<std::int32_t>(flat);
    max_row = std::max<std::int64_t>(max_row, pc.bank_row);
  }
  const std::int64_t bank_channels = (max_row + 1) * *stride;  // both at most 2^31: no overflow in 64 bits
  if (bank_channels < 1 || bank_channels > kInt32Max)
    return fail("The selected BSFX physical layout channel count is inconsistent.");

  if (max_x >= kInt32Max || max_y >= kInt32Max)
    return fail("The selected BSFX physical layout exceeds the HardDataFill grid domain.");
  const std::int64_t columns = max_x + 1;
  const std::int64_t rows = max_y + 1;
  if (columns < 1 || rows < 1 || columns * rows > kInt32Max)
    return fail("The selected BSFX physical layout has an invalid HardDataFill grid shape.");
  layout.grid_columns = static_cast<std::int32_t>(columns);
  layout.grid_rows = static_cast<std::int32_t>(rows);
  layout.grid_cell_count = static_cast<std::int32_t>(columns * rows);
  for (PhysicalChannel& pc : layout.channels)
    pc.grid_cell = static_cast<std::int32_t>(static_cast<std::int64_t>(pc.grid_y) * columns + pc.grid_x);
  return PhysicalLayoutResult{std::move(layout), {}};
}

}  // namespace ryn::direct_print
