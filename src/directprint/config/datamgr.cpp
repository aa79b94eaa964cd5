/*
 * Decodes little-endian DataMgr structures from a byte buffer: tagged field lists, the object
 * headers before them, and logical channel objects made of both. read_datamgr_field_list is the
 * base; scan_field_lists tries it at successive offsets and keeps the lists that fit a signature,
 * while read_logical_channel_object uses it on the body that a parsed header points to. Offsets in
 * the results count from the start of the buffer, so later calls must be given that same buffer.
 * Malformed input gives an empty result or an error text.
 */
#include "directprint/config/datamgr.h"

#include <bit>
#include <cmath>

namespace ryn::direct_print {

namespace {

// n bytes lie at `at`.
bool has(DataMgrBytes b, std::uint64_t at, std::uint64_t n) { return at <= b.size() && n <= b.size() - at; }

// Type 6 is the odd one: four bytes as a scalar but one byte per element in an array. The default
// covers types 0 and 1, since the field reader rejects codes above 8 before it calls this.
std::uint64_t element_size(std::uint8_t type) {
  switch (type & 0x7F) {
    case 2:
    case 3:
      return 2;
    case 4:
    case 5:
    case 7:
      return 4;
    case 6:
      return (type & 0x80) != 0 ? 1 : 4;
    case 8:
      return 8;
    default:
      return 1;  // 0, 1
  }
}

// Pairs of field id and type. Both are matched in each_once mode below, so the order here does not
// matter and a list may contain further fields.
const DataMgrSignature kDirectChannel = {{0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 3}, {5, 3}, {6, 1}, {7, 1}};
const DataMgrSignature kBoundChannel = {{0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 3},
                                        {5, 3}, {6, 1}, {7, 1}, {8, 1}, {9, 1}};

LogicalChannelResult channel_error(std::string text) { return LogicalChannelResult{std::nullopt, std::move(text)}; }

}  // namespace

// The caller must make sure that four bytes are readable at p.
std::uint32_t read_u32_le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A list is a 32-bit field count, then for each field its id, its type, an element count for
// arrays only, and the data. For example 01 00 00 00 04 03 02 00 is one field with id 4, type 3
// and value 2, and end_offset is p + 8.
std::optional<DataMgrFieldList> read_datamgr_field_list(DataMgrBytes b, std::uint64_t p) {
  if (!has(b, p, 4)) return std::nullopt;
  const std::uint32_t n = read_u32_le(&b[p]);
  // Random bytes seldom give a count this small, and the cap also bounds the reserve below.
  if (n < 1 || n > 256) return std::nullopt;
  DataMgrFieldList list;
  list.start_offset = p;
  list.fields.reserve(n);
  std::uint64_t q = p + 4;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!has(b, q, 2)) return std::nullopt;
    DataMgrField f;
    f.id = b[q];
    f.type = b[q + 1];
    q += 2;
    std::uint64_t c = 1;
    // The high bit of the type marks an array. An array count of zero is accepted and gives a
    // field without data.
    if ((f.type & 0x80) != 0) {
      if (!has(b, q, 4)) return std::nullopt;
      f.count = read_u32_le(&b[q]);
      c = *f.count;
      q += 4;
    }
    if ((f.type & 0x7F) > 8) return std::nullopt;
    const std::uint64_t length = element_size(f.type) * c;  // at most 8 x (2^32 - 1)
    if (!has(b, q, length)) return std::nullopt;
    f.data_offset = q;
    f.data_length = length;
    // Arrays get just their offset and length; callers read the elements from the buffer
    // themselves.
    if (!f.count) {
      const std::uint8_t* d = &b[q];
      switch (f.type) {
        case 0:
          f.int_value = static_cast<std::int8_t>(d[0]);
          break;
        case 1:
          f.int_value = d[0];
          break;
        case 2:
          f.int_value = static_cast<std::int16_t>(d[0] | (d[1] << 8));
          break;
        case 3:
          f.int_value = static_cast<std::uint16_t>(d[0] | (d[1] << 8));
          break;
        case 4:
        case 5:
        case 6:
          f.int_value = static_cast<std::int32_t>(read_u32_le(d));
          break;
        case 7:
          f.float_value = std::bit_cast<float>(read_u32_le(d));
          // A NaN or infinity rejects the whole list, not just this field, which also weeds out
          // false hits during a scan.
          if (!std::isfinite(f.float_value)) return std::nullopt;
          break;
        case 8:
          f.float_value = std::bit_cast<double>(static_cast<std::uint64_t>(read_u32_le(d)) |
                                                (static_cast<std::uint64_t>(read_u32_le(d + 4)) << 32));
          if (!std::isfinite(f.float_value)) return std::nullopt;
          break;
        default:
          break;
      }
      // Integer scalars are mirrored here so that a caller can read float_value for any scalar
      // type.
      if (f.type <= 6) f.float_value = static_cast<double>(f.int_value);
    }
    q += length;
    list.fields.push_back(f);
  }
  list.end_offset = q;
  return list;
}

// The layout is a 32-bit prefix, a 16-bit id, a name length byte, the name and a 32-bit kind, so
// 11 bytes plus the name. With a five-byte name the kind is at h + 12 and the body starts at h +
// 16.
std::optional<DataMgrObjectHeader> read_datamgr_object_header(DataMgrBytes b, std::uint64_t h, bool first,
                                                              std::uint32_t count, std::uint32_t kind) {
  if (!has(b, h, 11)) return std::nullopt;
  const std::uint32_t prefix = read_u32_le(&b[h]);
  // The first object of a sequence carries the object count in its prefix; the ones after it must
  // have zero there.
  if (first ? prefix != count : prefix != 0) return std::nullopt;
  const std::uint64_t length = b[h + 6];
  if (!has(b, h, 11 + length)) return std::nullopt;
  if (read_u32_le(&b[h + 7 + length]) != kind) return std::nullopt;
  DataMgrObjectHeader header;
  header.object_id = static_cast<std::uint32_t>(b[h + 4] | (b[h + 5] << 8));
  header.name.assign(reinterpret_cast<const char*>(&b[h + 7]), length);
  header.body_offset = h + 11 + length;
  header.kind = kind;
  return header;
}

std::optional<DataMgrObjectHeader> read_channel_object_header(DataMgrBytes b, std::uint64_t offset, bool first,
                                                              std::uint32_t count) {
  auto direct = read_datamgr_object_header(b, offset, first, count, 0);
  auto bound = read_datamgr_object_header(b, offset, first, count, 1);
  // The kind is read from the same place both times, so at most one attempt can succeed. Equal
  // outcomes therefore mean that neither did.
  if (direct.has_value() == bound.has_value()) return std::nullopt;
  return direct ? direct : bound;
}

std::optional<DataMgrObjectHeader> read_catalog_object_header(DataMgrBytes b, std::uint64_t offset, bool first,
                                                              std::uint32_t count) {
  auto header = read_channel_object_header(b, offset, first, count);
  if (!header) return std::nullopt;
  // Control characters suggest that the offset is not a real header. The unsigned cast lets bytes
  // from 0x80 up pass where char is signed; an empty name passes too.
  for (char c : header->name)
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  return header;
}

// Takes the first integer scalar with this id. Floats and arrays with the same id are passed over.
std::optional<std::int64_t> find_integer_field(const DataMgrFieldList& list, std::uint8_t id) {
  for (const DataMgrField& f : list.fields)
    if (f.id == id && (f.type & 0x80) == 0 && f.type <= 6) return f.int_value;
  return std::nullopt;
}

std::optional<std::vector<int>> read_uint8_array_field(DataMgrBytes b, const DataMgrFieldList& list, std::uint8_t id) {
  for (const DataMgrField& f : list.fields) {
    // 129 is 0x80 plus 1, an array of unsigned bytes. The first such field decides the result,
    // even if its bounds check fails.
    if (f.id != id || f.type != 129) continue;
    if (!f.count || *f.count != f.data_length || !has(b, f.data_offset, f.data_length)) return std::nullopt;
    std::vector<int> out(b.begin() + static_cast<std::ptrdiff_t>(f.data_offset),
                         b.begin() + static_cast<std::ptrdiff_t>(f.data_offset + f.data_length));
    return out;
  }
  return std::nullopt;
}

// An empty or reversed range counts as not printable. Bytes from 0x7F up are accepted.
bool is_printable_range(DataMgrBytes b, std::uint64_t from, std::uint64_t to) {
  if (!(from < to && to <= b.size())) return false;
  for (std::uint64_t i = from; i < to; ++i)
    if (b[i] < 0x20) return false;
  return true;
}

// Exact mode wants the same fields in the same order with nothing extra. The other mode wants each
// pair exactly once, in any place, and ignores the rest.
bool matches_signature(const DataMgrFieldList& list, const DataMgrSignature& signature, SignatureMode mode) {
  if (mode == SignatureMode::exact) {
    if (list.fields.size() != signature.size()) return false;
    for (std::size_t i = 0; i < signature.size(); ++i)
      if (list.fields[i].id != signature[i].first || list.fields[i].type != signature[i].second) return false;
    return true;
  }
  for (const auto& [id, type] : signature) {
    int seen = 0;
    for (const DataMgrField& f : list.fields) seen += f.id == id && f.type == type;
    if (seen != 1) return false;
  }
  return true;
}

// The end is clamped to the buffer, and an empty signature finds nothing.
std::vector<DataMgrFieldList> scan_field_lists(DataMgrBytes b, std::uint64_t from, std::uint64_t to,
                                               const DataMgrSignature& signature, bool each_once, bool skip_matched) {
  std::vector<DataMgrFieldList> found;
  const std::uint64_t end = std::min<std::uint64_t>(to, b.size());
  if (from >= end || signature.empty()) return found;
  const SignatureMode mode = each_once ? SignatureMode::each_once : SignatureMode::exact;
  std::uint64_t p = from;
  while (p + 4 <= end) {
    const std::uint32_t n = read_u32_le(&b[p]);
    // The cheap test first: the count against the signature's length.
    const bool plausible = each_once ? n >= signature.size() && n <= 256 : n == signature.size();
    if (plausible) {
      std::optional<DataMgrFieldList> list = read_datamgr_field_list(b, p);
      // The reader is bounded by the buffer and not by this range, so a list that starts inside
      // but runs past the end has to be dropped here.
      if (list && list->end_offset <= end && matches_signature(*list, signature, mode)) {
        const std::uint64_t list_end = list->end_offset;
        found.push_back(std::move(*list));
        // Without skip_matched the scan resumes one byte on, so lists that overlap or lie inside a
        // match are found as well.
        p = skip_matched ? list_end : p + 1;
        continue;
      }
    }
    ++p;
  }
  return found;
}

// A direct object is just a field list whose field 5 gives its single channel. A bound object puts
// a table of channels before the list, and the channels come from that table.
LogicalChannelResult read_logical_channel_object(DataMgrBytes b, const DataMgrObjectHeader& header) {
  const std::uint64_t o = header.body_offset;
  if (header.kind == 0) {
    const std::optional<DataMgrFieldList> list = read_datamgr_field_list(b, o);
    if (!list || !matches_signature(*list, kDirectChannel, SignatureMode::each_once)) {
      std::string text = "A selected BSFX direct logical channel has no complete CKLogicalChannel object (object_offset=" +
                         std::to_string(o);
      if (list) {
        text += ", fields=";
        for (const DataMgrField& f : list->fields) text += std::to_string(f.id) + "/" + std::to_string(f.type) + ",";
      }
      return channel_error(text + ").");
    }
    const std::optional<std::int64_t> head = find_integer_field(*list, 4);
    const std::optional<std::int64_t> channel = find_integer_field(*list, 5);
    if (!head || *head > 2147483647 || !channel || *channel > 4294967295LL)
      return channel_error("A selected BSFX direct logical channel has invalid physical head/channel fields.");
    return LogicalChannelResult{LogicalChannelObject{list->start_offset, list->end_offset, list->fields, *head,
                                                     {static_cast<std::uint32_t>(*channel)}},
                                {}};
  }
  if (header.kind != 1) return channel_error("A selected BSFX logical channel has an unknown object kind.");
  if (!has(b, o, 15)) return channel_error("A selected BSFX logical-channel envelope is truncated.");
  for (std::uint64_t i = 0; i < 11; ++i)
    if (b[o + i] != 0) return channel_error("A selected BSFX logical-channel envelope has invalid leading reserved bytes.");
  const std::uint32_t count = read_u32_le(&b[o + 11]);
  // Dividing the remaining bytes by four avoids overflow and keeps a bad count from causing a huge
  // reserve. With 20 bytes left, at most 5 bindings are accepted.
  if (count == 0 || count > (b.size() - o - 15) / 4)
    return channel_error("A selected BSFX logical channel has invalid DataMgr binding cardinality (envelope_offset=" +
                         std::to_string(o) + ", binding_count_offset=" + std::to_string(o + 11) +
                         ", binding_count=" + std::to_string(count) + ").");
  // After 11 zero bytes, the count and the bindings come 11 more zero bytes, then the list. With
  // two bindings, trailing is o + 23 and the list starts at o + 34.
  const std::uint64_t trailing = o + 15 + 4ull * count;
  if (!has(b, trailing, 11)) return channel_error("A selected BSFX logical-channel envelope has invalid trailing reserved bytes.");
  for (std::uint64_t i = 0; i < 11; ++i)
    if (b[trailing + i] != 0)
      return channel_error("A selected BSFX logical-channel envelope has invalid trailing reserved bytes.");
  const std::optional<DataMgrFieldList> list = read_datamgr_field_list(b, trailing + 11);
  if (!list || !matches_signature(*list, kBoundChannel, SignatureMode::each_once))
    return channel_error("A selected BSFX logical channel has no complete CKLogicalChannel object.");
  // Field 10 is optional and not part of the signature, so the match above ignores it and a repeat
  // has to be caught separately.
  int eclosion = 0;
  for (const DataMgrField& f : list->fields) eclosion += f.id == 10 && f.type == 1;
  if (eclosion > 1) return channel_error("A selected BSFX logical channel repeats its EclosionIns field.");
  const std::optional<std::int64_t> head = find_integer_field(*list, 4);
  if (!head || *head > 2147483647)
    return channel_error("A selected BSFX bound logical channel has an invalid physical-head field.");
  LogicalChannelObject object{list->start_offset, list->end_offset, list->fields, *head, {}};
  object.channels.reserve(count);
  // Channels keep the order of the binding table, and duplicates are not removed.
  for (std::uint32_t i = 0; i < count; ++i) object.channels.push_back(read_u32_le(&b[o + 15 + 4ull * i]));
  return LogicalChannelResult{std::move(object), {}};
}

}  // namespace ryn::direct_print
