#include "directprint/config/calibration_group.h"

#include <bit>
#include <cmath>
#include <map>
#include <set>

namespace ryn::direct_print {

namespace {

const DataMgrSignature kMetric = {{0, 0x08}, {4, 0x02}, {5, 0x02}, {6, 0x87}, {7, 0x87}, {8, 0x02}, {9, 0x02}};
const DataMgrSignature kLegacy = {{0, 0x08}, {3, 0x82}, {6, 0x82}, {7, 0x82}};

bool has(DataMgrBytes b, std::uint64_t at, std::uint64_t n) { return at <= b.size() && n <= b.size() - at; }

const DataMgrField* field_of(const DataMgrFieldList& list, std::uint8_t id, std::uint8_t type) {
  for (const DataMgrField& f : list.fields)
    if (f.id == id && f.type == type) return &f;
  return nullptr;
}

std::optional<std::vector<double>> number_array(DataMgrBytes b, const DataMgrFieldList& list, std::uint8_t id) {
  if (const DataMgrField* f = field_of(list, id, 0x87);
      f && f->count && f->data_length == 4ull * *f->count && has(b, f->data_offset, f->data_length)) {
    std::vector<double> out;
    bool finite = true;
    for (std::uint64_t i = 0; i < *f->count && finite; ++i) {
      const double v = std::bit_cast<float>(read_u32_le(&b[f->data_offset + 4 * i]));
      finite = std::isfinite(v);
      out.push_back(v);
    }
    if (finite) return out;
  }
  if (const DataMgrField* f = field_of(list, id, 0x82);
      f && f->count && f->data_length == 2ull * *f->count && has(b, f->data_offset, f->data_length)) {
    std::vector<double> out;
    for (std::uint64_t i = 0; i < *f->count; ++i)
      out.push_back(static_cast<std::int16_t>(b[f->data_offset + 2 * i] | (b[f->data_offset + 2 * i + 1] << 8)));
    return out;
  }
  return std::nullopt;
}

// nullopt: absent; a vector inside an optional: read; `bad` set when present but unreadable.
std::optional<std::vector<std::int32_t>> int8_array(DataMgrBytes b, const DataMgrFieldList& list, std::uint8_t id, bool& bad) {
  const DataMgrField* f = field_of(list, id, 0x80);
  if (f == nullptr) return std::nullopt;
  if (!f->count || f->data_length != *f->count || !has(b, f->data_offset, f->data_length)) {
    bad = true;
    return std::nullopt;
  }
  std::vector<std::int32_t> out;
  for (std::uint64_t i = 0; i < f->data_length; ++i) out.push_back(static_cast<std::int8_t>(b[f->data_offset + i]));
  return out;
}

std::optional<CalibrationGroup> build_group(DataMgrBytes b, const DataMgrObjectHeader& header, const DataMgrFieldList& list) {
  CalibrationGroup g;
  auto y = number_array(b, list, 3);
  auto left = number_array(b, list, 6);
  auto right = number_array(b, list, 7);
  if (!y || !left || !right) return std::nullopt;
  bool bad = false;
  auto f16 = int8_array(b, list, 16, bad);
  int families = 0;
  for (std::uint8_t k = 0; k < 4; ++k) {
    g.pass_data[k] = int8_array(b, list, static_cast<std::uint8_t>(12 + k), bad);
    families += g.pass_data[k].has_value();
  }
  const DataMgrField* reference = field_of(list, 0, 0x08);
  if (bad || (families != 0 && families != 4) || reference == nullptr) return std::nullopt;
  g.group_id = static_cast<std::int32_t>(header.object_id);
  g.name = header.name;
  g.object_offset = list.start_offset;
  g.reference_value = reference->float_value;
  g.field_4 = static_cast<std::int32_t>(find_integer_field(list, 4).value_or(0));
  g.field_5 = static_cast<std::int32_t>(find_integer_field(list, 5).value_or(0));
  g.field_8 = static_cast<std::int32_t>(find_integer_field(list, 8).value_or(0));
  g.field_9 = static_cast<std::int32_t>(find_integer_field(list, 9).value_or(0));
  g.y_positions = std::move(*y);
  g.x_offsets_left = std::move(*left);
  g.x_offsets_right = std::move(*right);
  g.has_pass_data = families == 4;
  if (f16) g.compact_field_16 = std::move(*f16);
  return g;
}

}  // namespace

std::optional<std::uint64_t> header_payload_offset(DataMgrBytes b, const DataMgrObjectHeader& header) {
  if (header.kind == 0) return header.body_offset;
  if (header.kind != 1) return std::nullopt;
  std::uint64_t p = header.body_offset;
  if (!has(b, p, 7)) return std::nullopt;
  const std::uint64_t length = b[p + 2];
  p += 3 + length;
  if (!has(b, p, 4) || read_u32_le(&b[p]) != 0) return std::nullopt;
  p += 4;
  if (!has(b, p, 8) || read_u32_le(&b[p]) != 0) return std::nullopt;
  const std::uint32_t n = read_u32_le(&b[p + 4]);
  if (n < 1 || n > 256) return std::nullopt;
  p += 4;  // the first child's prefix is the count itself
  std::set<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto child = read_datamgr_object_header(b, p, i == 0, n, 0);
    if (!child || !ids.insert(child->object_id).second) return std::nullopt;
    p = child->body_offset;
    if (!has(b, p, 4) || read_u32_le(&b[p]) != 0) return std::nullopt;
    p += 4;
  }
  if (!has(b, p, 4) || read_u32_le(&b[p]) != 0) return std::nullopt;
  return p + 4;
}

LayoutResult<CalibrationGroup> read_calibration_group(DataMgrBytes b, std::int32_t group_id) {
  std::map<std::uint64_t, DataMgrFieldList> candidates;
  for (DataMgrFieldList& l : scan_field_lists(b, 0, b.size(), kMetric, true, true)) candidates.emplace(l.start_offset, std::move(l));
  for (DataMgrFieldList& l : scan_field_lists(b, 0, b.size(), kLegacy, true, false)) candidates.emplace(l.start_offset, std::move(l));
  if (candidates.empty()) return LayoutResult<CalibrationGroup>{std::nullopt, "The live PrintExp XTFX has no calibration-group graph."};

  std::uint64_t metadata = 0, hierarchies = 0, payloads = 0, last_payload = 0, complete = 0;
  std::map<std::uint64_t, CalibrationGroup> kept;
  const std::uint64_t n_candidates = candidates.size();
  auto decode = [&](std::uint64_t at, bool first, std::uint32_t count) -> std::optional<DataMgrObjectHeader> {
    return read_channel_object_header(b, at, first, count);
  };
  for (std::uint64_t s = 0; s + 11 <= b.size(); ++s) {
    const std::uint32_t v = read_u32_le(&b[s]);
    if (v == 0 || v > n_candidates) continue;
    auto header = decode(s, true, v);
    if (!header) continue;
    ++metadata;
    auto payload = header_payload_offset(b, *header);
    if (!payload) continue;
    ++hierarchies;
    last_payload = *payload;
    auto it = candidates.find(*payload);
    if (it == candidates.end()) continue;
    ++payloads;
    std::set<std::uint32_t> seen;
    std::optional<CalibrationGroup> group;
    bool abandoned = false;
    for (std::uint32_t m = 0; m < v; ++m) {
      if (m > 0) {
        header = decode(it->second.end_offset, false, v);
        payload = header ? header_payload_offset(b, *header) : std::nullopt;
        it = payload ? candidates.find(*payload) : candidates.end();
        if (it == candidates.end()) {
          abandoned = true;
          break;
        }
      }
      if (!seen.insert(header->object_id).second) {
        abandoned = true;
        break;
      }
      if (header->object_id == static_cast<std::uint32_t>(group_id)) {
        group = build_group(b, *header, it->second);
        if (!group) {
          abandoned = true;
          break;
        }
      }
    }
    if (abandoned) continue;
    ++complete;
    if (group) kept.emplace(group->object_offset, std::move(*group));
  }
  if (kept.size() == 1) return LayoutResult<CalibrationGroup>{std::move(kept.begin()->second), {}};
  if (kept.size() > 1) return LayoutResult<CalibrationGroup>{std::nullopt, "The selected live PrintExp calibration group is ambiguous."};
  return LayoutResult<CalibrationGroup>{
      std::nullopt, "The selected live PrintExp calibration group is absent (objects=" + std::to_string(n_candidates) +
                        ", first_object=" + std::to_string(candidates.begin()->first) + ", metadata=" + std::to_string(metadata) +
                        ", hierarchies=" + std::to_string(hierarchies) + ", payloads=" + std::to_string(payloads) +
                        ", last_payload=" + std::to_string(last_payload) + ", complete=" + std::to_string(complete) + ")."};
}

}  // namespace ryn::direct_print
