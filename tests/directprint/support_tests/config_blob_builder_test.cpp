#include "directprint/support/config_blob_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "directprint/profile/profile_loader.h"
#include "directprint/support/synthetic_printer.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace qelvo_test::dpcfg;
using nlohmann::json;

Bytes hex(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

TEST(ConfigBlobBuilder, BuildingBlocksEqualTheirDocumentedBytes) {
  struct Case {
    const char* what;
    Bytes built;
    Bytes golden;
  };
  const std::vector<Case> cases = {
      {"scalars of every type code",
       field_list({i8_field(0, -2), u8_field(1, 0xAB), i16_field(2, -3), u16_field(3, 0x1234), i32_field(4, -1),
                   i32_field(5, 0x01020304, 5), i32_field(6, 7, 6), f32_field(7, 1.0f), f64_field(8, 2.0)}),
       hex({9, 0, 0, 0,                                   // field count
            0, 0, 0xFE, 1, 1, 0xAB, 2, 2, 0xFD, 0xFF, 3, 3, 0x34, 0x12,  //
            4, 4, 0xFF, 0xFF, 0xFF, 0xFF, 5, 5, 4, 3, 2, 1, 6, 6, 7, 0, 0, 0,  //
            7, 7, 0, 0, 0x80, 0x3F, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0x40})},
      {"arrays, type 6 one byte per element",
       field_list({u8_array_field(9, {1, 2, 3}, 6), i16_array_field(10, {-1}), u8_array_field(11, {}),
                   f32_array_field(12, {0.5f})}),
       hex({4, 0, 0, 0,                                          //
            9, 0x86, 3, 0, 0, 0, 1, 2, 3,                          //
            10, 0x82, 1, 0, 0, 0, 0xFF, 0xFF,                      //
            11, 0x81, 0, 0, 0, 0,                                  //
            12, 0x87, 1, 0, 0, 0, 0, 0, 0, 0x3F})},
      {"object header as first list element", object_header(3, 0x0102, "AB", 1),
       hex({3, 0, 0, 0, 2, 1, 2, 'A', 'B', 1, 0, 0, 0})},
      {"object header as later list element", object_header(0, 7, "", 2), hex({0, 0, 0, 0, 7, 0, 0, 2, 0, 0, 0})},
      {"bound CKLogicalChannel envelope", bound_channel_envelope({5, 0x01000000}),
       hex({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 1,  //
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"physical-layout header", physical_layout_header(1, 9, "L", 2),
       hex({1, 0, 0, 0, 9, 0, 1, 'L', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0})},
      {"layout marker", layout_marker(1, 2, 8, 5),
       hex({4, 0, 0, 0, 0, 3, 1, 0, 1, 3, 2, 0, 2, 3, 8, 0, 3, 1, 5})},
      {"XPV scalar node", xpv_node_bytes(xpv_i32("Ab", 0x0203, -2)),
       hex({3, 2, 2, 'A', 'b', 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0xFE, 0xFF, 0xFF, 0xFF})},
      {"XPV array node", xpv_node_bytes(xpv_u8_array("N", 4, {7, 8})),
       hex({4, 0, 1, 'N', 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0x81, 2, 0, 0, 0, 7, 8})},
      {"XTFX tree root", xtfx_tree_root("a", "bc", "d"),
       hex({0, 0, 0, 2, 0, 1, 'a', 3, 0, 0, 0, 0, 0, 2, 'b', 'c', 2, 0, 0, 0, 0, 0, 1, 'd'})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.golden) << c.what;
  EXPECT_EQ(field_list({u8_field(1, 1)}, 0).front(), 0) << "declared count override";
}

TEST(ConfigBlobBuilder, ReproducesTheSmallHeaderExampleWithItsRootAtOffsetHundred) {
  BlobWriter w;
  w.add("header", hex({0x10, 0x11, 0x12, 0x13}));
  w.add("bsfx", Bytes(96, 0xEE));
  w.add("xtfx_root", xtfx_tree_root("R", "S", "T"));
  w.add("xpv:F", xpv_node_bytes(xpv_u8("F", 1, 5)));
  ASSERT_EQ(w.spans().at("xtfx_root").offset, 100u);
  const Bytes& blob = w.bytes();
  // What the split of such a blob must give, written out by hand: the patched header {0, 0x7F},
  // then the blob from the root on; the BSFX object is the unpatched first 100 bytes.
  Bytes xtfx_object = hex({0x7F, 0x11, 0x12, 0x13});
  xtfx_object.insert(xtfx_object.end(), blob.begin() + 100, blob.end());
  EXPECT_EQ(xtfx_object.size(), 4 + blob.size() - 100);
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 4), hex({0x10, 0x11, 0x12, 0x13}));
  EXPECT_EQ(Bytes(xtfx_object.begin() + 4, xtfx_object.begin() + 8), hex({0, 0, 0, 2}));
}

TEST(ConfigBlobBuilder, ReplyCarriesHeaderRecordsAndTrailer) {
  PrinterDescription d = standard_synthetic_printer();
  const Bytes blob = {9, 8, 7};
  std::uint64_t blob_at = 0;
  const Bytes payload = build_reply_payload(d, blob, &blob_at);
  ASSERT_EQ(payload.size(), 16u + 2 * 16 + 8 + 3 + 58);
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 16),
            hex({2, 0, 0, 0x04, 0x03, 0x02, 0x01, 11, 2, 0, 1, 0, 3, 0, 0, 0}));
  EXPECT_EQ(Bytes(payload.begin() + 16, payload.begin() + 24), hex({0x90, 1, 1, 0, 1, 0, 0, 0}));  // VID 400
  EXPECT_EQ(Bytes(payload.begin() + 48, payload.begin() + 56), hex({0x92, 1, 5, 0, 3, 0, 0, 0}));  // VID 402
  EXPECT_EQ(Bytes(payload.begin() + blob_at, payload.begin() + blob_at + 3), blob);
  const std::size_t trailer = payload.size() - 58;
  EXPECT_EQ(Bytes(payload.begin() + trailer, payload.begin() + trailer + 5), hex({0x48, 0x53, 0x50, 0x50, 1}));
  EXPECT_EQ(Bytes(payload.begin() + trailer + 14, payload.begin() + trailer + 18), hex({0xAD, 0x55, 0x0A, 0x19}));
  // The documented folded-checksum example: magic 11 22 33 44 gives 0xFFFF6554.
  const Bytes example = hex({0x11, 0x22, 0x33, 0x44, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9});
  EXPECT_EQ(hspp_folded_checksum(example.data(), example.size()), 0xFFFF6554u);
}

TEST(StandardSyntheticPrinter, SpansTileTheBlobAndMatchTheirBlocks) {
  const PrinterDescription d = standard_synthetic_printer();
  const BuiltConfiguration built = build_configuration(d);
  // Every byte of the blob belongs to exactly one reported structure.
  std::vector<Span> spans;
  for (const auto& [label, span] : built.spans) spans.push_back(span);
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });
  std::uint64_t cursor = 0;
  for (const Span& s : spans) {
    EXPECT_EQ(s.offset, cursor);
    cursor = s.offset + s.length;
  }
  EXPECT_EQ(cursor, built.blob.size());
  auto bytes_at = [&](const std::string& label) {
    const Span s = built.spans.at(label);
    return Bytes(built.blob.begin() + s.offset, built.blob.begin() + s.offset + s.length);
  };
  EXPECT_EQ(bytes_at("serializer_header").size(), standard::kHeaderBytes);
  EXPECT_EQ(bytes_at("physical_layout[0].marker"), layout_marker(0, 0, 8, 0));
  EXPECT_EQ(bytes_at("physical_layout[0].header"), physical_layout_header(1, standard::kPhysicalLayoutId, "TwoHeads", 2));
  EXPECT_EQ(bytes_at("logical_layout[0].mode[0].group[4].channel[0].envelope"),
            bound_channel_envelope({0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(bytes_at("xpv:NozzleMask"), xpv_node_bytes(xpv_u8_array("NozzleMask", 4, Bytes(16, 255))));
  EXPECT_EQ(built.xtfx_offset, built.spans.at("xtfx_root").offset);
  // No earlier offset after the header forms a tree root (00000002, string, 03 00000000, string,
  // 02 00000000, string; big-endian lengths 1..255).
  const Bytes& b = built.blob;
  auto root_at = [&](std::size_t p) {
    auto zero4 = [&](std::size_t q) { return q + 4 <= b.size() && b[q] == 0 && b[q + 1] == 0 && b[q + 2] == 0 && b[q + 3] == 0; };
    auto string_at = [&](std::size_t& q) {
      if (q + 2 > b.size()) return false;
      const std::size_t n = (std::size_t{b[q]} << 8) | b[q + 1];
      if (n < 1 || n > 255 || q + 2 + n > b.size()) return false;
      q += 2 + n;
      return true;
    };
    if (!(p + 4 <= b.size() && b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 0 && b[p + 3] == 2)) return false;
    std::size_t q = p + 4;
    if (!string_at(q) || q + 5 > b.size() || b[q] != 3 || !zero4(q + 1)) return false;
    q += 5;
    if (!string_at(q) || q + 5 > b.size() || b[q] != 2 || !zero4(q + 1)) return false;
    q += 5;
    return string_at(q);
  };
  std::size_t first_root = standard::kHeaderBytes;
  while (first_root + 4 <= b.size() && !root_at(first_root)) ++first_root;
  EXPECT_EQ(first_root, built.xtfx_offset);
  // The second head's first channel has the 16-field form; the first head's the 14-field form.
  EXPECT_EQ(bytes_at("physical_layout[0].head[0].channel[0].fields")[0], 14);
  EXPECT_EQ(bytes_at("physical_layout[0].head[1].channel[0].fields")[0], 16);
  // Reply: the blob record carries the whole blob.
  ASSERT_GE(built.reply_payload.size(), built.blob_offset_in_reply + built.blob.size());
  EXPECT_TRUE(std::equal(built.blob.begin(), built.blob.end(), built.reply_payload.begin() + built.blob_offset_in_reply));
}

// A fault written through the description changes the bytes of its own structure and nothing in
// front of it; what follows only moves by the length difference.
TEST(StandardSyntheticPrinter, FaultsChangeOnlyTheirStructure) {
  const BuiltConfiguration good = build_configuration(standard_synthetic_printer());
  struct Fault {
    const char* label;
    void (*apply)(PrinterDescription&);
  };
  const std::vector<Fault> faults = {
      {"physical_layout[0].header", [](PrinterDescription& d) { d.physical_layouts[0].declared_heads = 3; }},
      {"physical_layout[0].head[0].channel_count",
       [](PrinterDescription& d) { d.physical_layouts[0].heads[0].declared_channels = 9; }},
      {"physical_layout[0].head[1].channel[2].fields",  // field 12 out of range
       [](PrinterDescription& d) { d.physical_layouts[0].heads[1].channels[2].drop_code_map = 64; }},
      {"logical_layout[0].mode[0].group[0].channel[1].fields",  // a channel repeated in a group
       [](PrinterDescription& d) { d.logical_catalog[0].modes[0].groups[0].channels[1].channels = {0}; }},
      {"logical_layout[0].mode[0].fields", [](PrinterDescription& d) { d.logical_catalog[0].modes[0].y_ins_count = 0; }},
      {"resolution[0].mode[0].fields", [](PrinterDescription& d) { d.resolutions[0].modes[0].layout_map = std::vector<std::uint8_t>{255}; }},
      {"named_dpi[0].header", [](PrinterDescription& d) { d.named_dpis[0].name = "0720DPI"; }},
      {"speed_mode[1].fields", [](PrinterDescription& d) { d.speed_modes[1] = 1.0; }},
      {"calibration_hierarchy[0].member[1].fields", [](PrinterDescription& d) { d.calibration_groups[1].pass_data->at(3).clear(); }},
      {"xpv:PrintSpeed", [](PrinterDescription& d) { d.xpv_nodes[9].wire_type = 7; }},  // mis-typed field
  };
  for (const Fault& f : faults) {
    PrinterDescription d = standard_synthetic_printer();
    f.apply(d);
    const BuiltConfiguration bad = build_configuration(d);
    const Span at = good.spans.at(f.label);
    const Span now = bad.spans.at(f.label);
    ASSERT_EQ(now.offset, at.offset) << f.label;
    EXPECT_TRUE(std::equal(good.blob.begin(), good.blob.begin() + at.offset, bad.blob.begin())) << f.label;
    EXPECT_NE(Bytes(good.blob.begin() + at.offset, good.blob.begin() + at.offset + at.length),
              Bytes(bad.blob.begin() + now.offset, bad.blob.begin() + now.offset + now.length))
        << f.label;
    const std::uint64_t good_tail = good.blob.size() - at.offset - at.length;
    ASSERT_EQ(bad.blob.size() - now.offset - now.length, good_tail) << f.label;
    EXPECT_TRUE(std::equal(good.blob.end() - good_tail, good.blob.end(), bad.blob.end() - good_tail)) << f.label;
  }
}

TEST(StandardSyntheticPrinter, RepeatedAndSecondSelectorStructuresCanBeWritten) {
  PrinterDescription d = standard_synthetic_printer();
  d.xpv_nodes.push_back(d.xpv_nodes[4]);                      // a repeated field
  d.physical_layouts.push_back(d.physical_layouts[0]);        // a second layout with the selector
  d.calibration_hierarchies.push_back({{1, 1}});              // a broken hierarchy (repeated id)
  d.raw_bsfx_sections.push_back({"nozzle_check_graph", Bytes{1, 2, 3}, ""});
  const BuiltConfiguration built = build_configuration(d);
  EXPECT_EQ(built.spans.count("xpv:PhysicalLayoutIndex#2"), 1u);
  EXPECT_EQ(built.spans.count("physical_layout[1].marker"), 1u);
  EXPECT_EQ(built.spans.count("calibration_hierarchy[1].member[1].fields"), 1u);
  const Span raw = built.spans.at("nozzle_check_graph");
  EXPECT_EQ(Bytes(built.blob.begin() + raw.offset, built.blob.begin() + raw.offset + 3), (Bytes{1, 2, 3}));
  EXPECT_LT(raw.offset, built.xtfx_offset);
  // The second layout's header is a later list element (prefix 0).
  const Span second = built.spans.at("physical_layout[1].header");
  EXPECT_EQ(Bytes(built.blob.begin() + second.offset, built.blob.begin() + second.offset + 4), (Bytes{0, 0, 0, 0}));
}

// Every field that the synthetic profile reads from the printer is in the standard printer's
// description with the profile's envelope (checked on the description, not with a reader).
TEST(StandardSyntheticPrinter, DescriptionCarriesEveryFieldTheProfileBinds) {
  const auto loaded = ryn::direct_print::load_direct_print_profile(qelvo_test::synthetic_profile_path());
  ASSERT_TRUE(loaded.profile.has_value()) << loaded.error;

  const PrinterDescription d = standard_synthetic_printer();
  auto node = [&](const std::string& name) -> const XpvNode* {
    const XpvNode* found = nullptr;
    for (const XpvNode& n : d.xpv_nodes)
      if (n.name == name) {
        if (found != nullptr) return nullptr;
        found = &n;
      }
    return found;
  };
  const json profile = qelvo_test::synthetic_profile_json();
  auto check = [&](const std::string& where, const json& b) {
    const std::string name = b.at("name");
    const XpvNode* n = node(name);
    ASSERT_NE(n, nullptr) << where << ": " << name;
    EXPECT_EQ(n->record_id, b.at("record_id").get<int>()) << name;
    EXPECT_EQ(n->wire_type, b.at("wire_type").get<int>()) << name;
    if (b.contains("count")) {
      EXPECT_EQ(n->count, std::optional<std::uint32_t>(b.at("count").get<std::uint32_t>())) << name;
    } else if ((n->wire_type & 0x80) != 0) {
      ASSERT_TRUE(n->count.has_value()) << name;
      if (b.contains("minimum_count")) { EXPECT_GE(*n->count, b.at("minimum_count").get<std::uint32_t>()) << name; }
      if (b.contains("maximum_count")) { EXPECT_LE(*n->count, b.at("maximum_count").get<std::uint32_t>()) << name; }
    } else {
      EXPECT_FALSE(n->count.has_value()) << name;
    }
    EXPECT_EQ(n->data.size(), xpv_element_size(n->wire_type) * n->count.value_or(1)) << name;
  };
  for (const json& f : profile.at("fingerprint").at("required_xpv_fields")) check("fingerprint", f);
  for (const auto& [key, b] : profile.at("live_print_geometry").items())
    if (b.is_object()) check("live_print_geometry." + key, b);
  for (const auto& [key, b] : profile.at("media_feed").items())
    if (b.is_object() && b.contains("record_id")) check("media_feed." + key, b);
  for (const auto& [key, s] : profile.at("settings").items()) {
    const json& m = s.value("metadata", json::object());
    if (!m.contains("live_xpv_name")) continue;
    check("settings." + key, json{{"name", m.at("live_xpv_name")},
                                  {"record_id", m.at("live_xpv_id")},
                                  {"wire_type", m.at("live_xpv_wire_type")}});
  }
  // Exactly one dialect matches on its startup variant "direct", the HardDataFill code and its
  // required and forbidden fields.
  int matching = 0;
  for (const json& dialect : profile.at("wire_protocol_dialects")) {
    const json& match = dialect.at("match");
    bool ok = false;
    for (const json& v : match.at("startup_variant_ids")) ok = ok || v == "direct";
    bool fill = false;
    for (const json& a : match.at("harddata_fill_algorithms")) fill = fill || a == standard::kHardDataFill;
    ok = ok && fill;
    for (const json& r : match.value("required_config_fields", json::array())) {
      const XpvNode* n = node(r.at("name"));
      ok = ok && n != nullptr && n->record_id == r.at("record_id") && n->wire_type == r.at("wire_type");
    }
    for (const json& name : match.value("forbidden_config_field_names", json::array()))
      for (const XpvNode& n : d.xpv_nodes) ok = ok && n.name.find(name.get<std::string>()) == std::string::npos;
    if (ok) {
      ++matching;
      for (const json& r : match.value("required_config_fields", json::array())) check("dialect", r);
    }
  }
  EXPECT_EQ(matching, 1);
  // The configuration contract and read-reply tuple are the ones the reply is built with.
  const json& contract = profile.at("protocol").at("config_write");
  EXPECT_EQ(contract.at("read_signature_vids")[0], d.signature_vids[0]);
  EXPECT_EQ(contract.at("read_signature_vids")[1], d.signature_vids[1]);
  EXPECT_EQ(contract.at("read_blob_vid"), d.blob_vid);
  EXPECT_EQ(contract.at("scalar_value_type"), d.scalar_value_type);
  EXPECT_EQ(contract.at("blob_value_type"), d.blob_value_type);
  EXPECT_EQ(contract.at("write_blob_header_bytes"), d.serializer_header.size());
  const json& tuple = profile.at("protocol").at("commands").at(contract.at("read_command").get<std::string>()).at("reply_tuple");
  EXPECT_EQ(tuple, json({d.envelope.tuple_type, d.envelope.tuple_group, d.envelope.tuple_value}));
}

}  // namespace

namespace {

using namespace qelvo_test::dpcfg;

TEST(StandardSyntheticPrinter, OverriddenFieldListsAndPlacedSectionsLandWhereAsked) {
  PrinterDescription d = standard_synthetic_printer();
  const std::string mode = "logical_layout[0].mode[0].fields";
  std::vector<Field> fields = process_mode_fields(d.logical_catalog[0].modes[0]);
  fields.erase(fields.begin() + 4);           // field 4 (YIns count) missing
  fields.push_back(u16_field(3, 5));          // field 3 repeated with another type
  d.field_list_overrides[mode] = fields;
  d.raw_bsfx_sections.push_back({"graph", Bytes{0xAA, 0xBB}, "speed_mode[2].fields"});
  const BuiltConfiguration built = build_configuration(d);
  const Span at = built.spans.at(mode);
  EXPECT_EQ(Bytes(built.blob.begin() + at.offset, built.blob.begin() + at.offset + at.length), field_list(fields));
  const Span speed = built.spans.at("speed_mode[2].fields");
  EXPECT_EQ(built.spans.at("graph").offset, speed.offset + speed.length);
}

}  // namespace
