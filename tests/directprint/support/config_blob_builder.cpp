/*
 * Builds the bytes of test configuration blobs from the bottom up. The put functions append single
 * values to a caller's buffer, the field and node makers pair encoded data with an id and a type,
 * and the list, header and node functions turn those into stored bytes. BlobWriter then joins
 * finished pieces and keeps the offset and length of the labelled ones, while inner_message puts
 * records into a reply with a checksum trailer. Data is encoded when a field, node or record is
 * made; later steps copy it unchanged and do not check it against the count or type.
 */
#include "directprint/support/config_blob_builder.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

namespace qelvo_test::dpcfg {

void put_u8(Bytes& out, std::uint8_t v) { out.push_back(v); }
// The casts keep the low 8 bits, so 0x1234 is stored as 34 12 whatever the host's byte order.
void put_u16le(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32le(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64le(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// bit_cast takes the float's bit pattern, not its rounded value: 1.0f is 0x3F800000 and is stored
// as 00 00 80 3F.
void put_f32le(Bytes& out, float v) { put_u32le(out, std::bit_cast<std::uint32_t>(v)); }
void put_f64le(Bytes& out, double v) { put_u64le(out, std::bit_cast<std::uint64_t>(v)); }
void put_u16be(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put_u32be(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// out and tail must be different vectors, because insert may not read from the vector it is
// growing.
void append(Bytes& out, const Bytes& tail) { out.insert(out.end(), tail.begin(), tail.end()); }
Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::size_t element_size(std::uint8_t type_byte) {
  // Bit 7 is read before the switch masks it off, since type 6 depends on it: 0x06 gives 4 and
  // 0x86 gives 1. Codes above 8 throw.
  const bool array = (type_byte & 0x80) != 0;
  switch (type_byte & 0x7F) {
    case 0:
    case 1:
      return 1;
    case 2:
    case 3:
      return 2;
    case 4:
    case 5:
    case 7:
      return 4;
    case 6:
      return array ? 1 : 4;
    case 8:
      return 8;
    default:
      throw std::invalid_argument("no element size for this type code");
  }
}

namespace {

// The count stays 0 and is not stored, because field_entry writes it only for types with bit 7
// set.
Field scalar(std::uint8_t id, std::uint8_t type, Bytes data) { return Field{id, type, 0, std::move(data)}; }

// The count is in elements and put decides the bytes of each: three u16 values give count 3 and 6
// data bytes. An empty vector gives count 0 and no data.
template <typename T, typename Put>
Field array_of(std::uint8_t id, std::uint8_t type, const std::vector<T>& values, Put put) {
  Field f{id, type, static_cast<std::uint32_t>(values.size()), {}};
  for (const T& v : values) put(f.data, v);
  return f;
}

}  // namespace

Field i8_field(std::uint8_t id, std::int8_t v) { return scalar(id, 0, {static_cast<std::uint8_t>(v)}); }
Field u8_field(std::uint8_t id, std::uint8_t v) { return scalar(id, 1, {v}); }
// The unsigned cast keeps the two's complement bits, so -2 is stored as FE FF.
Field i16_field(std::uint8_t id, std::int16_t v) {
  Bytes d;
  put_u16le(d, static_cast<std::uint16_t>(v));
  return scalar(id, 2, d);
}
Field u16_field(std::uint8_t id, std::uint16_t v) {
  Bytes d;
  put_u16le(d, v);
  return scalar(id, 3, d);
}
// Four bytes are written for any type_code, which matches element_size for the scalar codes 4, 5
// and 6.
Field i32_field(std::uint8_t id, std::int32_t v, std::uint8_t type_code) {
  Bytes d;
  put_u32le(d, static_cast<std::uint32_t>(v));
  return scalar(id, type_code, d);
}
Field f32_field(std::uint8_t id, float v) {
  Bytes d;
  put_f32le(d, v);
  return scalar(id, 7, d);
}
Field f64_field(std::uint8_t id, double v) {
  Bytes d;
  put_f64le(d, v);
  return scalar(id, 8, d);
}
// type_code comes without the array bit, which is added here: 6 becomes 0x86, whose elements take
// one byte each.
Field u8_array_field(std::uint8_t id, const std::vector<std::uint8_t>& v, std::uint8_t type_code) {
  return array_of(id, static_cast<std::uint8_t>(0x80 | type_code), v, [](Bytes& o, std::uint8_t x) { o.push_back(x); });
}
Field i8_array_field(std::uint8_t id, const std::vector<std::int8_t>& v) {
  return array_of(id, 0x80, v, [](Bytes& o, std::int8_t x) { o.push_back(static_cast<std::uint8_t>(x)); });
}
Field i16_array_field(std::uint8_t id, const std::vector<std::int16_t>& v) {
  return array_of(id, 0x82, v, [](Bytes& o, std::int16_t x) { put_u16le(o, static_cast<std::uint16_t>(x)); });
}
Field u16_array_field(std::uint8_t id, const std::vector<std::uint16_t>& v) {
  return array_of(id, 0x83, v, [](Bytes& o, std::uint16_t x) { put_u16le(o, x); });
}
// Writes four bytes an element, which matches element_size for codes 4 and 5; an array of type 6
// has one-byte elements and belongs in u8_array_field.
Field i32_array_field(std::uint8_t id, const std::vector<std::int32_t>& v, std::uint8_t type_code) {
  return array_of(id, static_cast<std::uint8_t>(0x80 | type_code), v,
                  [](Bytes& o, std::int32_t x) { put_u32le(o, static_cast<std::uint32_t>(x)); });
}
Field f32_array_field(std::uint8_t id, const std::vector<float>& v) {
  return array_of(id, 0x87, v, [](Bytes& o, float x) { put_f32le(o, x); });
}
Field f64_array_field(std::uint8_t id, const std::vector<double>& v) {
  return array_of(id, 0x88, v, [](Bytes& o, double x) { put_f64le(o, x); });
}

// u16_field(2, 300) becomes 02 03 2C 01. An array puts its four count bytes between type and data,
// so u16_array_field(2, {300}) becomes 02 83 01 00 00 00 2C 01.
Bytes field_entry(const Field& field) {
  Bytes out{field.id, field.type};
  if ((field.type & 0x80) != 0) put_u32le(out, field.count);
  append(out, field.data);
  return out;
}

Bytes field_list(const std::vector<Field>& fields, std::optional<std::uint32_t> declared_count) {
  Bytes out;
  // Only the stored number changes with declared_count; every entry is still written, so a test
  // can make a list whose count disagrees with its content. An empty list is four zero bytes.
  put_u32le(out, declared_count.value_or(static_cast<std::uint32_t>(fields.size())));
  for (const Field& f : fields) append(out, field_entry(f));
  return out;
}

Bytes object_header(std::uint32_t prefix, std::uint16_t object_id, const std::string& name, std::uint32_t kind) {
  // The length is stored in one byte, so a name of 256 bytes would be written with length 0. An
  // empty name is allowed here.
  if (name.size() > 255) throw std::invalid_argument("DataMgr names hold at most 255 bytes");
  Bytes out;
  put_u32le(out, prefix);
  put_u16le(out, object_id);
  put_u8(out, static_cast<std::uint8_t>(name.size()));
  append(out, text_bytes(name));
  put_u32le(out, kind);
  return out;
}

Bytes bound_channel_envelope(const std::vector<std::uint32_t>& bindings, std::optional<std::uint32_t> declared_count,
                             std::size_t trailing_zero_bytes) {
  // Two bindings with the default tail give 11 + 4 + 8 + 11 = 34 bytes.
  Bytes out(11, 0);
  put_u32le(out, declared_count.value_or(static_cast<std::uint32_t>(bindings.size())));
  for (std::uint32_t b : bindings) put_u32le(out, b);
  out.insert(out.end(), trailing_zero_bytes, 0);
  return out;
}

Bytes physical_layout_header(std::uint32_t prefix, std::uint16_t object_id, const std::string& name,
                             std::uint32_t declared_heads) {
  // The result is 26 bytes plus the name: 11 from the object header, then 11 zeros and the
  // four-byte head count. No heads are written, so the caller appends them.
  Bytes out = object_header(prefix, object_id, name, 2);
  out.insert(out.end(), 11, 0);
  put_u32le(out, declared_heads);
  return out;
}

// Has a fixed length of 19 bytes: the count takes 4, the three u16 entries 4 each and the u8 entry
// 3.
Bytes layout_marker(std::uint16_t field_0, std::uint16_t field_1, std::uint16_t stride, std::uint8_t field_3) {
  return field_list({u16_field(0, field_0), u16_field(1, field_1), u16_field(2, stride), u8_field(3, field_3)});
}

// ---------------------------------------------------------------------------------------------

namespace {

// The empty count tells xpv_node_bytes to write none.
XpvNode xpv_scalar(const std::string& name, std::uint16_t id, std::uint8_t type, Bytes data) {
  return XpvNode{name, id, type, std::nullopt, std::move(data)};
}

}  // namespace

XpvNode xpv_u8(const std::string& name, std::uint16_t id, std::uint8_t v) { return xpv_scalar(name, id, 1, {v}); }
// XPV type codes are not the DataMgr ones: 3 is a four-byte value here, but a two-byte one in
// u16_field.
XpvNode xpv_u32(const std::string& name, std::uint16_t id, std::uint32_t v) {
  Bytes d;
  put_u32le(d, v);
  return xpv_scalar(name, id, 3, d);
}
XpvNode xpv_i32(const std::string& name, std::uint16_t id, std::int32_t v) {
  Bytes d;
  put_u32le(d, static_cast<std::uint32_t>(v));
  return xpv_scalar(name, id, 4, d);
}
XpvNode xpv_f32(const std::string& name, std::uint16_t id, float v) {
  Bytes d;
  put_f32le(d, v);
  return xpv_scalar(name, id, 7, d);
}
XpvNode xpv_f64(const std::string& name, std::uint16_t id, double v) {
  Bytes d;
  put_f64le(d, v);
  return xpv_scalar(name, id, 8, d);
}
// wire_type is written as given, so it must already hold the array bit, unlike type_code in
// u8_array_field.
XpvNode xpv_u8_array(const std::string& name, std::uint16_t id, const std::vector<std::uint8_t>& v,
                     std::uint8_t wire_type) {
  return XpvNode{name, id, wire_type, static_cast<std::uint32_t>(v.size()), Bytes(v.begin(), v.end())};
}
XpvNode xpv_i32_array(const std::string& name, std::uint16_t id, const std::vector<std::int32_t>& v) {
  // The count is in elements, so two values give count 2 and 8 data bytes.
  XpvNode n{name, id, 0x84, static_cast<std::uint32_t>(v.size()), {}};
  for (std::int32_t x : v) put_u32le(n.data, static_cast<std::uint32_t>(x));
  return n;
}
XpvNode xpv_f32_array(const std::string& name, std::uint16_t id, const std::vector<float>& v) {
  XpvNode n{name, id, 0x87, static_cast<std::uint32_t>(v.size()), {}};
  for (float x : v) put_f32le(n.data, x);
  return n;
}
XpvNode xpv_f64_array(const std::string& name, std::uint16_t id, const std::vector<double>& v) {
  XpvNode n{name, id, 0x88, static_cast<std::uint32_t>(v.size()), {}};
  for (double x : v) put_f64le(n.data, x);
  return n;
}

std::size_t xpv_element_size(std::uint8_t wire_type) {
  // The array bit makes no difference here: 0x06 and 0x86 both give 1, where element_size gives 4
  // and 1.
  switch (wire_type & 0x7F) {
    case 0:
    case 1:
    case 5:
    case 6:
      return 1;
    case 2:
      return 2;
    case 3:
    case 4:
    case 7:
      return 4;
    case 8:
      return 8;
    default:
      throw std::invalid_argument("no XPV element size for this wire type");
  }
}

Bytes xpv_node_bytes(const XpvNode& node) {
  // An empty name throws here, though object_header accepts one.
  if (node.name.empty() || node.name.size() > 255) throw std::invalid_argument("XPV names hold 1 to 255 bytes");
  Bytes out;
  put_u16le(out, node.record_id);
  put_u8(out, static_cast<std::uint8_t>(node.name.size()));
  append(out, text_bytes(node.name));
  // Thirteen fixed bytes separate the name from the wire type. With a three-byte name the type
  // byte sits at offset 19 and a scalar's data starts at 20.
  out.insert(out.end(), 4, 0);
  put_u8(out, 0x02);
  out.insert(out.end(), 4, 0);
  put_u8(out, 0x03);
  out.insert(out.end(), 3, 0);
  put_u8(out, node.wire_type);
  // The presence of a count decides this, not bit 7 of wire_type, so a node made by hand must keep
  // the two in step.
  if (node.count) put_u32le(out, *node.count);
  append(out, node.data);
  return out;
}

Bytes xtfx_tree_root(const std::string& first, const std::string& second, const std::string& third) {
  // The lengths and numbers of the root are big-endian, unlike those of the nodes. An empty string
  // leaves just its two zero length bytes, so the shortest root has 20 bytes.
  Bytes out;
  put_u32be(out, 2);
  put_u16be(out, static_cast<std::uint16_t>(first.size()));
  append(out, text_bytes(first));
  put_u8(out, 0x03);
  put_u32be(out, 0);
  put_u16be(out, static_cast<std::uint16_t>(second.size()));
  append(out, text_bytes(second));
  put_u8(out, 0x02);
  put_u32be(out, 0);
  put_u16be(out, static_cast<std::uint16_t>(third.size()));
  append(out, text_bytes(third));
  return out;
}

// ---------------------------------------------------------------------------------------------

std::uint64_t BlobWriter::add(const std::string& label, const Bytes& bytes) {
  const std::uint64_t at = add(bytes);
  std::string key = label;
  // Tries numbers until a key is free, so no earlier span is overwritten, even when a caller has
  // used a label such as "x#2" itself.
  for (int n = 2; spans_.count(key) != 0; ++n) key = label + "#" + std::to_string(n);
  spans_[key] = Span{at, bytes.size()};
  return at;
}

std::uint64_t BlobWriter::add(const Bytes& bytes) {
  // Read before the append, because the old size is the offset of the first new byte. Empty input
  // returns the current end and adds nothing.
  const std::uint64_t at = bytes_.size();
  append(bytes_, bytes);
  return at;
}

// ---------------------------------------------------------------------------------------------

std::uint32_t hspp_folded_checksum(const std::uint8_t* bytes, std::size_t n) {
  std::uint32_t sum = 0;
  std::size_t index = 0;
  std::size_t remaining = n;
  while (remaining >= 2) {
    sum += bytes[index] + 256u * bytes[index + 1];
    ++index;
    remaining -= 2;
  }
  if (remaining == 1 && index < n) sum += bytes[index];
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  // The complement covers all 32 bits, so the upper half is ones: a folded sum of 0x2346 returns
  // 0xFFFFDCB9, and empty input returns 0xFFFFFFFF.
  return ~sum;
}

Bytes inner_message(const ReplyEnvelope& envelope, const std::vector<ReplyRecord>& records) {
  // The body starts with 16 bytes up to and including the record count, and each record adds 8
  // bytes plus its data. One record with 3 data bytes gives 27, or 85 with the 58-byte trailer.
  Bytes body;
  put_u8(body, envelope.prefix);
  put_u8(body, 0);
  put_u8(body, 0);
  put_u32le(body, envelope.command_id);
  put_u8(body, envelope.tuple_type);
  put_u8(body, envelope.tuple_group);
  put_u8(body, 0);
  put_u16le(body, envelope.tuple_value);
  put_u32le(body, static_cast<std::uint32_t>(records.size()));
  for (const ReplyRecord& r : records) {
    put_u16le(body, r.vid);
    put_u16le(body, r.value_type);
    // Written as the caller set it and not worked out from data, so the two can disagree.
    put_u32le(body, r.count);
    append(body, r.data);
  }
  Bytes trailer;
  put_u32be(trailer, envelope.hspp_magic);
  put_u8(trailer, 1);
  trailer.insert(trailer.end(), 9, 0);
  // Used twice: its CRC goes into the trailer, and the same 32 bytes close the message after the
  // checksum.
  const Bytes zeros(32, 0);
  put_u32le(trailer, static_cast<std::uint32_t>(crc32(0L, zeros.data(), static_cast<uInt>(zeros.size()))));
  // Covers the body alone, so it must be taken before the trailer is appended to it.
  put_u32le(trailer, static_cast<std::uint32_t>(crc32(0L, body.data(), static_cast<uInt>(body.size()))));
  // 22 is the trailer's length so far: 4 for the magic, 1 + 9 fixed bytes and two CRCs of 4. The
  // sum is worked out before its own four bytes are added, so it does not cover itself.
  put_u32le(trailer, hspp_folded_checksum(trailer.data(), 22));
  append(trailer, zeros);
  append(body, trailer);
  return body;
}

namespace {

Bytes property_list(const std::vector<std::pair<std::uint8_t, Bytes>>& typed_values, const std::vector<std::uint8_t>& keys) {
  Bytes out;
  put_u32le(out, static_cast<std::uint32_t>(keys.size()));
  // Keys and values are matched by position, so typed_values needs at least as many entries as
  // keys. No value length is stored, so each value must already have the size of its type.
  for (std::size_t k = 0; k < keys.size(); ++k) {
    put_u8(out, keys[k]);
    put_u8(out, typed_values[k].first);
    append(out, typed_values[k].second);
  }
  return out;
}

// Stores the low n bytes, low byte first: le_value(300, 2) gives 2C 01. n must not exceed 8, the
// width of v.
Bytes le_value(std::uint64_t v, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

Bytes f32_value(float v) { return le_value(std::bit_cast<std::uint32_t>(v), 4); }

// The channel goes under key 0 and the head under key 1, the reverse of the argument order.
Bytes graph_channel_object(std::uint16_t head, std::uint16_t channel) {
  return property_list({{3, le_value(channel, 2)}, {3, le_value(head, 2)}, {2, le_value(0, 2)}, {1, {0}}, {1, {0}},
                        {6, le_value(0, 4)}, {6, le_value(0, 4)}, {1, {0}}},
                       {0, 1, 2, 3, 4, 5, 6, 7});
}

// x is stored under key 1 and the selector under key 4; the other values are fixed at zero.
Bytes graph_placement_object(float x, std::uint16_t selector) {
  return property_list({{1, {0}}, {7, f32_value(x)}, {7, f32_value(0.0f)}, {3, le_value(0, 2)}, {3, le_value(selector, 2)},
                        {1, {0}}, {4, le_value(0, 4)}, {1, {0}}, {7, f32_value(0.0f)}},
                       {0, 1, 2, 3, 4, 5, 6, 7, 8});
}

}  // namespace

Bytes native_nozzle_graph(const NozzleGraphDesc& graph) {
  // The text value carries its own length, as property_list adds none: "ab" becomes 02 00 00 00 61
  // 62.
  Bytes title = le_value(graph.title.size(), 4);
  append(title, text_bytes(graph.title));
  Bytes out = property_list({{3, le_value(graph.top_selectors[0], 2)},
                             {3, le_value(graph.top_selectors[1], 2)},
                             {0x80, title},
                             {8, le_value(std::bit_cast<std::uint64_t>(1.0), 8)},
                             {6, le_value(static_cast<std::uint32_t>(graph.width_units), 4)},
                             {6, le_value(static_cast<std::uint32_t>(graph.height_rows), 4)}},
                            {0, 1, 2, 6, 9, 11});
  // Counts pairs, not objects, and includes the two label pairs: 8 channels give 10, followed by
  // 20 objects.
  put_u32le(out, static_cast<std::uint32_t>(graph.channels.size() + 2));
  for (const NozzleGraphChannel& c : graph.channels) {
    append(out, graph_channel_object(c.head, c.channel));
    append(out, graph_placement_object(c.x, 0));
  }
  // The label pairs must come last. They use head 9 with channels 9 and 8, sit at x 0 and take
  // their selectors from label_selectors, where the pairs above have selector 0.
  for (std::size_t k = 0; k < 2; ++k) {
    append(out, graph_channel_object(9, static_cast<std::uint16_t>(9 - k)));
    append(out, graph_placement_object(0.0f, graph.label_selectors[k]));
  }
  return out;
}

}  // namespace qelvo_test::dpcfg
