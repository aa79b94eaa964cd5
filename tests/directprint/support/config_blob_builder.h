#pragma once

// Builder of synthetic printer-controller configuration blobs for tests: the DataMgr objects of the
// BSFX object (field lists, object headers, physical and logical layouts, print modes, speed modes,
// calibration groups), the XTFX tree root and its XPV nodes, the serializer header, and the
// configuration read reply that carries the blob with its two signature records.
//
// Written from the documented byte layouts only; it shares no code with the product's codec or
// configuration readers, so a fault in one cannot hide a fault in the other.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qelvo_test::dpcfg {

using Bytes = std::vector<std::uint8_t>;

// Little-endian (DataMgr, wire) and big-endian (XTFX structure) appenders.
void put_u8(Bytes& out, std::uint8_t v);
void put_u16le(Bytes& out, std::uint16_t v);
void put_u32le(Bytes& out, std::uint32_t v);
void put_u64le(Bytes& out, std::uint64_t v);
void put_f32le(Bytes& out, float v);
void put_f64le(Bytes& out, double v);
void put_u16be(Bytes& out, std::uint16_t v);
void put_u32be(Bytes& out, std::uint32_t v);
void append(Bytes& out, const Bytes& tail);
Bytes text_bytes(const std::string& text);

// ---------------------------------------------------------------------------------------------
// DataMgr compact field lists.

// One field entry as stored: identifier, type byte (bit 7 = array), the element count for arrays,
// and the raw data bytes. `count` is written exactly when the type byte has bit 7 set, unless
// `force_count` asks for a count that disagrees with the data (fault writing).
struct Field {
  std::uint8_t id = 0;
  std::uint8_t type = 0;
  std::uint32_t count = 0;  // arrays only
  Bytes data;
};

// Element size of a type code (0..8); type 6 takes 4 bytes as a scalar and 1 as an array element.
std::size_t element_size(std::uint8_t type_byte);

Field i8_field(std::uint8_t id, std::int8_t v);        // type 0
Field u8_field(std::uint8_t id, std::uint8_t v);       // type 1
Field i16_field(std::uint8_t id, std::int16_t v);      // type 2
Field u16_field(std::uint8_t id, std::uint16_t v);     // type 3
Field i32_field(std::uint8_t id, std::int32_t v, std::uint8_t type_code = 4);  // types 4, 5, 6
Field f32_field(std::uint8_t id, float v);             // type 7
Field f64_field(std::uint8_t id, double v);            // type 8
// Arrays: the elements are written with the element size of the type code.
Field u8_array_field(std::uint8_t id, const std::vector<std::uint8_t>& v, std::uint8_t type_code = 1);
Field i8_array_field(std::uint8_t id, const std::vector<std::int8_t>& v);  // 0x80
Field i16_array_field(std::uint8_t id, const std::vector<std::int16_t>& v);  // 0x82
Field u16_array_field(std::uint8_t id, const std::vector<std::uint16_t>& v);  // 0x83
Field i32_array_field(std::uint8_t id, const std::vector<std::int32_t>& v, std::uint8_t type_code = 4);
Field f32_array_field(std::uint8_t id, const std::vector<float>& v);   // 0x87
Field f64_array_field(std::uint8_t id, const std::vector<double>& v);  // 0x88

// A field list: u32 field count, then the entries. `declared_count` overrides the stored count.
Bytes field_list(const std::vector<Field>& fields, std::optional<std::uint32_t> declared_count = std::nullopt);
Bytes field_entry(const Field& field);

// DataMgr object header: u32 list prefix (the count for a list's first element, 0 for the later
// ones), u16 object identifier, name length and name, u32 kind.
Bytes object_header(std::uint32_t prefix, std::uint16_t object_id, const std::string& name, std::uint32_t kind);

// Bound CKLogicalChannel envelope: 11 zero bytes, u32 binding count, the bindings, 11 zero bytes.
// The CKLogicalChannel field list follows it. `declared_count` overrides the binding count and
// `trailing_zero_bytes` the length of the trailing reserved run (fault writing).
Bytes bound_channel_envelope(const std::vector<std::uint32_t>& bindings,
                             std::optional<std::uint32_t> declared_count = std::nullopt,
                             std::size_t trailing_zero_bytes = 11);

// Physical-layout header: object header of kind 2, 11 zero bytes, u32 declared head count.
Bytes physical_layout_header(std::uint32_t prefix, std::uint16_t object_id, const std::string& name,
                             std::uint32_t declared_heads);

// Physical-layout marker: the field list (0,3) (1,3) (2,3) stride (3,1).
Bytes layout_marker(std::uint16_t field_0, std::uint16_t field_1, std::uint16_t stride, std::uint8_t field_3);

// ---------------------------------------------------------------------------------------------
// XTFX tree.

// An XPV node: u16le record id, name length, name, 4 zero bytes, 0x02, 4 bytes, 0x03, 3 bytes, the
// wire type byte, for arrays a u32le count, then the data.
struct XpvNode {
  std::string name;
  std::uint16_t record_id = 0;
  std::uint8_t wire_type = 0;
  std::optional<std::uint32_t> count;  // arrays: present
  Bytes data;
};

XpvNode xpv_u8(const std::string& name, std::uint16_t id, std::uint8_t v);
XpvNode xpv_u32(const std::string& name, std::uint16_t id, std::uint32_t v);
XpvNode xpv_i32(const std::string& name, std::uint16_t id, std::int32_t v);
XpvNode xpv_f32(const std::string& name, std::uint16_t id, float v);
XpvNode xpv_f64(const std::string& name, std::uint16_t id, double v);
XpvNode xpv_u8_array(const std::string& name, std::uint16_t id, const std::vector<std::uint8_t>& v,
                     std::uint8_t wire_type = 0x81);
XpvNode xpv_i32_array(const std::string& name, std::uint16_t id, const std::vector<std::int32_t>& v);
XpvNode xpv_f32_array(const std::string& name, std::uint16_t id, const std::vector<float>& v);
XpvNode xpv_f64_array(const std::string& name, std::uint16_t id, const std::vector<double>& v);

// Element size of an XPV wire type: kinds 0, 1, 5 and 6 take 1 byte, 2 takes 2, 3, 4 and 7 take 4,
// 8 takes 8 (the XTFX sizes, which differ from the DataMgr ones).
std::size_t xpv_element_size(std::uint8_t wire_type);

Bytes xpv_node_bytes(const XpvNode& node);
// Offset of the name's first byte inside xpv_node_bytes (the record id and length come first).
constexpr std::size_t kXpvNameOffset = 3;

// XTFX tree root: 00 00 00 02, three big-endian length-prefixed strings with 03 00000000 and
// 02 00000000 between them.
Bytes xtfx_tree_root(const std::string& first, const std::string& second, const std::string& third);

// ---------------------------------------------------------------------------------------------
// Assembling a blob with the offset of every piece.

struct Span {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

class BlobWriter {
 public:
  // Appends `bytes` and records them under `label` (a label written twice keeps the first span
  // and the later ones as label#2, label#3, ...).
  std::uint64_t add(const std::string& label, const Bytes& bytes);
  // Appends without a label.
  std::uint64_t add(const Bytes& bytes);
  std::uint64_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }
  const std::map<std::string, Span>& spans() const { return spans_; }

 private:
  Bytes bytes_;
  std::map<std::string, Span> spans_;
};

// ---------------------------------------------------------------------------------------------
// The configuration read reply (inner message with HSPP trailer).

struct ReplyRecord {
  std::uint16_t vid = 0;
  std::uint16_t value_type = 0;
  std::uint32_t count = 0;
  Bytes data;
};

struct ReplyEnvelope {
  std::uint8_t prefix = 2;
  std::uint32_t command_id = 1;
  std::uint8_t tuple_type = 0;
  std::uint8_t tuple_group = 0;
  std::uint16_t tuple_value = 0;
  std::uint32_t hspp_magic = 0;  // the four bytes in wire order, first byte most significant
};

Bytes inner_message(const ReplyEnvelope& envelope, const std::vector<ReplyRecord>& records);

// ---------------------------------------------------------------------------------------------
// The controller's native nozzle graph: a BSFX property list (u32 count, then key, type and
// little-endian value; type 0x80 a u32 length and the text) for the graph object, a u32 child
// count, then channel and placement objects in pairs, the last two pairs the label children.
struct NozzleGraphChannel {
  std::uint16_t head = 0, channel = 0;
  float x = 0.0f;
};
struct NozzleGraphDesc {
  std::string title = "Nozzle check";
  std::array<std::uint16_t, 2> top_selectors{0, 1};
  std::int32_t width_units = 150;
  std::int32_t height_rows = 120;
  std::vector<NozzleGraphChannel> channels;
  std::array<std::uint16_t, 2> label_selectors{2, 3};
};
Bytes native_nozzle_graph(const NozzleGraphDesc& graph);
std::uint32_t hspp_folded_checksum(const std::uint8_t* bytes, std::size_t n);

}  // namespace qelvo_test::dpcfg
