#include "directprint/config/print_modes.h"

#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace ryn::direct_print {

namespace {

constexpr std::int64_t kInt32Max = 2147483647;

const DataMgrSignature kResolution = {{0, 3}, {1, 3}, {2, 1}, {3, 1}, {4, 1}};
const DataMgrSignature kNamedDpi = {{0, 3}, {1, 3}};
const DataMgrSignature kSpeed = {{0, 8}};

template <typename T>
LayoutResult<T> fail(std::string text) {
  return LayoutResult<T>{std::nullopt, std::move(text)};
}

struct AnchoredList {
  std::uint64_t list_offset = 0;
  std::vector<DataMgrObjectHeader> headers;
  std::vector<const DataMgrFieldList*> bodies;
};

// Reads the list whose first header lies `name_length` + 11 bytes before `candidate`; element j > 0
// must have a header at the previous element's end whose body is a candidate. `element_end` gives
// where an element ends (its field list's end, or more for resolutions); `element_ok` may reject
// an element. Returns nothing when no header anchors there; `complete` tells whether every element
// read.
std::optional<AnchoredList> read_anchored(DataMgrBytes b, const DataMgrFieldList& candidate, std::uint64_t name_length,
                                          const std::map<std::uint64_t, const DataMgrFieldList*>& by_start,
                                          std::uint64_t max_count,
                                          const std::function<std::optional<std::uint64_t>(std::size_t, const DataMgrObjectHeader&,
                                                                                           const DataMgrFieldList&)>& element,
                                          bool& complete) {
  complete = false;
  if (candidate.start_offset < 11 + name_length) return std::nullopt;
  const std::uint64_t h = candidate.start_offset - 11 - name_length;
  const std::uint32_t count = read_u32_le(&b[h]);
  if (count == 0 || count > max_count) return std::nullopt;
  const auto first = read_datamgr_object_header(b, h, true, count, 0);
  if (!first || first->body_offset != candidate.start_offset) return std::nullopt;
  AnchoredList list;
  list.list_offset = h;
  std::optional<DataMgrObjectHeader> header = first;
  std::uint64_t cursor = h;
  for (std::uint32_t j = 0; j < count; ++j) {
    if (j > 0) {
      header = read_datamgr_object_header(b, cursor, false, count, 0);
      if (!header) return list;
    }
    const auto it = by_start.find(header->body_offset);
    if (it == by_start.end()) return list;
    list.headers.push_back(*header);
    list.bodies.push_back(it->second);
    const std::optional<std::uint64_t> end = element(j, *header, *it->second);
    if (!end) return list;
    cursor = *end;
  }
  complete = true;
  return list;
}

std::map<std::uint64_t, const DataMgrFieldList*> index_by_start(const std::vector<DataMgrFieldList>& lists) {
  std::map<std::uint64_t, const DataMgrFieldList*> out;
  for (const DataMgrFieldList& l : lists) out.emplace(l.start_offset, &l);
  return out;
}

}  // namespace

LayoutResult<PrintModeResolution> read_print_mode_resolution(DataMgrBytes b, const DataMgrFieldList& r) {
  const auto x = find_integer_field(r, 0);
  const auto y = find_integer_field(r, 1);
  const std::uint64_t end = r.end_offset;
  if (!x || !y || *x <= 0 || *y <= 0 || *x > kInt32Max || *y > kInt32Max || end > b.size() || b.size() - end < 4)
    return fail<PrintModeResolution>("A PrintExp print-mode resolution has invalid DPI geometry.");
  const std::uint32_t c = read_u32_le(&b[end]);
  if (c == 0 || c > (b.size() - end) / 11) return fail<PrintModeResolution>("A PrintExp print-mode resolution has an invalid mode count.");
  if (!read_datamgr_object_header(b, end, true, c, 0))
    return fail<PrintModeResolution>("A PrintExp print-mode resolution has no exact mode list.");
  PrintModeResolution out;
  out.x_dpi = static_cast<std::int32_t>(*x);
  out.y_dpi = static_cast<std::int32_t>(*y);
  std::uint64_t g = end;
  for (std::uint32_t i = 0; i < c; ++i) {
    const auto header = read_datamgr_object_header(b, g, i == 0, c, 0);
    if (!header) return fail<PrintModeResolution>("A PrintExp print-mode list has invalid group metadata.");
    const auto fields = read_datamgr_field_list(b, header->body_offset);
    if (!fields) return fail<PrintModeResolution>("A PrintExp print-mode object has an invalid compact envelope.");
    int maps = 0;
    for (const DataMgrField& f : fields->fields) maps += f.id == 9;
    if (maps > 1) return fail<PrintModeResolution>("A PrintExp print-mode object has an ambiguous logical-layout map.");
    const auto passes = find_integer_field(*fields, 0);
    if (!passes || *passes < 1 || *passes > 256)
      return fail<PrintModeResolution>("A PrintExp print-mode object has an invalid pass count.");
    out.modes.push_back(PrintModeEntry{static_cast<std::int32_t>(*passes), read_uint8_array_field(b, *fields, 9)});
    g = fields->end_offset;
  }
  out.end_offset = g;
  return LayoutResult<PrintModeResolution>{std::move(out), {}};
}

LayoutResult<PrintModeSelection> pick_print_mode_in_family(const std::vector<int>& array, std::uint64_t layout_index,
                                                           const PrintModeCandidate& c) {
  if (c.index_in_list >= array.size())
    return fail<PrintModeSelection>("The live PrintExp print-mode selector array does not cover the required DPI family.");
  const int p = array[c.index_in_list];
  if (p < 0 || static_cast<std::size_t>(p) >= c.resolution.modes.size())
    return fail<PrintModeSelection>("The live PrintExp print-mode selector is outside the required DPI family.");
  const PrintModeEntry& mode = c.resolution.modes[static_cast<std::size_t>(p)];
  if (!mode.logical_layout_map)
    return fail<PrintModeSelection>("The selected live PrintExp print mode has no exact logical-layout map.");
  if (layout_index >= mode.logical_layout_map->size())
    return fail<PrintModeSelection>("The selected logical layout is outside the live PrintExp print-mode map.");
  const int v = (*mode.logical_layout_map)[layout_index];
  if (v == 255) return fail<PrintModeSelection>("The selected live PrintExp print mode does not support the active logical layout.");
  return LayoutResult<PrintModeSelection>{PrintModeSelection{v, p, mode.pass_count, c.resolution.x_dpi, c.resolution.y_dpi}, {}};
}

LayoutResult<PrintModeSelection> select_live_print_mode(DataMgrBytes b, std::int32_t layout_selector, std::int32_t rx,
                                                        std::int32_t ry, const std::vector<int>& array) {
  const bool required = !(rx == 0 && ry == 0);
  if (required && (rx < 1 || ry < 1))
    return fail<PrintModeSelection>("The requested PrintExp resolution must provide both positive DPI axes.");
  const LayoutResult<LogicalLayoutSelection> layout = select_logical_layout(b, layout_selector);
  if (!layout.ok()) return fail<PrintModeSelection>(layout.error);
  const std::uint64_t layout_index = layout.value->selected_index;

  const std::vector<DataMgrFieldList> lists = scan_field_lists(b, 0, b.size(), kResolution, false, false);
  const auto by_start = index_by_start(lists);
  std::set<std::uint64_t> tried;
  std::vector<PrintModeCandidate> candidates;
  for (const DataMgrFieldList& candidate : lists) {
    for (std::uint64_t length = 0; length <= 255; ++length) {
      if (candidate.start_offset < 11 + length) break;
      const std::uint64_t h = candidate.start_offset - 11 - length;
      if (!tried.insert(h).second) continue;
      std::vector<PrintModeCandidate> found;
      bool failed = false;
      bool complete = false;
      const auto list = read_anchored(
          b, candidate, length, by_start, lists.size(),
          [&](std::size_t j, const DataMgrObjectHeader&, const DataMgrFieldList& body) -> std::optional<std::uint64_t> {
            const LayoutResult<PrintModeResolution> r = read_print_mode_resolution(b, body);
            if (!r.ok()) {
              failed = true;
              return std::nullopt;
            }
            const std::uint64_t end = r.value->end_offset;
            if ((!required || (r.value->x_dpi == rx && r.value->y_dpi == ry)))
              found.push_back(PrintModeCandidate{h, j, *r.value});
            return end;
          },
          complete);
      if (!list) continue;
      if (!failed) candidates.insert(candidates.end(), found.begin(), found.end());
      break;  // a header was found: this candidate is done
    }
  }
  if (required) {
    if (candidates.empty()) return fail<PrintModeSelection>("The live PrintExp print-mode graph has no exact required DPI family.");
    if (candidates.size() > 1)
      return fail<PrintModeSelection>("The live PrintExp print-mode graph has more than one required DPI family.");
    return pick_print_mode_in_family(array, layout_index, candidates.front());
  }
  std::optional<PrintModeSelection> held;
  std::uint64_t held_list = 0;
  std::string last_error;
  for (const PrintModeCandidate& c : candidates) {
    const LayoutResult<PrintModeSelection> pick = pick_print_mode_in_family(array, layout_index, c);
    if (!pick.ok()) {
      last_error = pick.error;
      continue;
    }
    if (!held) {
      held = pick.value;
      held_list = c.list_offset;
    } else if (c.list_offset != held_list) {
      return fail<PrintModeSelection>("The live PrintExp print-mode graph has more than one usable resolution list.");
    }
  }
  if (held) return LayoutResult<PrintModeSelection>{*held, {}};
  if (!last_error.empty()) return fail<PrintModeSelection>(last_error);
  return fail<PrintModeSelection>("The live PrintExp print-mode graph has no usable resolution family.");
}

LayoutResult<std::vector<NamedResolutionDpi>> read_named_resolution_dpi_list(DataMgrBytes b) {
  const std::vector<DataMgrFieldList> lists = scan_field_lists(b, 0, b.size(), kNamedDpi, false, false);
  const auto by_start = index_by_start(lists);
  std::uint64_t metadata = 0;
  std::vector<std::vector<NamedResolutionDpi>> complete_lists;
  for (const DataMgrFieldList& candidate : lists) {
    for (std::uint64_t length = 1; length <= 255; ++length) {
      if (candidate.start_offset < 11 + length) break;
      std::vector<NamedResolutionDpi> entries;
      std::set<std::int64_t> modes;
      bool complete = false;
      const auto list = read_anchored(
          b, candidate, length, by_start, std::min<std::uint64_t>(lists.size(), kInt32Max),
          [&](std::size_t, const DataMgrObjectHeader& header, const DataMgrFieldList& body) -> std::optional<std::uint64_t> {
            const auto mode = find_integer_field(body, 0);
            const auto dpi = find_integer_field(body, 1);
            if (!mode || *mode < 0 || *mode > kInt32Max || !dpi || *dpi < 1 || *dpi > kInt32Max) return std::nullopt;
            if (header.name != std::to_string(*dpi) + "DPI" || !modes.insert(*mode).second) return std::nullopt;
            entries.push_back(NamedResolutionDpi{static_cast<std::int32_t>(*mode), static_cast<std::int32_t>(*dpi), header.name});
            return body.end_offset;
          },
          complete);
      if (!list) continue;
      ++metadata;
      if (complete) {
        complete_lists.push_back(std::move(entries));
        break;
      }
    }
  }
  if (complete_lists.size() == 1) return LayoutResult<std::vector<NamedResolutionDpi>>{std::move(complete_lists.front()), {}};
  if (complete_lists.size() > 1)
    return fail<std::vector<NamedResolutionDpi>>("The live PrintExp graph has more than one named resolution-DPI list.");
  return fail<std::vector<NamedResolutionDpi>>("The live PrintExp graph has no exact named resolution-DPI list (objects=" +
                                               std::to_string(lists.size()) + ", metadata=" + std::to_string(metadata) + ").");
}

LayoutResult<std::int32_t> count_live_speed_modes(DataMgrBytes b) {
  const std::vector<DataMgrFieldList> lists = scan_field_lists(b, 0, b.size(), kSpeed, false, false);
  const auto by_start = index_by_start(lists);
  std::set<std::size_t> sizes;
  for (const DataMgrFieldList& candidate : lists) {
    for (std::uint64_t length = 1; length <= 255; ++length) {
      if (candidate.start_offset < 11 + length) break;
      double previous = 0.0;
      bool complete = false;
      const auto list = read_anchored(
          b, candidate, length, by_start, lists.size(),
          [&](std::size_t j, const DataMgrObjectHeader& header, const DataMgrFieldList& body) -> std::optional<std::uint64_t> {
            const double speed = body.fields[0].float_value;
            if (!std::isfinite(speed) || speed <= 0.0 || (j > 0 && speed <= previous) || header.object_id != j)
              return std::nullopt;
            previous = speed;
            return body.end_offset;
          },
          complete);
      if (!list) continue;
      if (complete) sizes.insert(list->headers.size());
      break;
    }
  }
  if (sizes.empty()) return fail<std::int32_t>("The live PrintExp graph has no complete speed-mode list.");
  if (sizes.size() > 1) return fail<std::int32_t>("The live PrintExp graph has ambiguous speed-mode cardinalities.");
  return LayoutResult<std::int32_t>{static_cast<std::int32_t>(*sizes.begin()), {}};
}

}  // namespace ryn::direct_print
