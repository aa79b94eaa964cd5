/*
 * Writes BSFX blobs byte by byte and checks how they are decoded, first as single property lists
 * and then as a whole nozzle graph with its child objects. The helpers build on each other: values
 * become properties, properties become lists, and lists become the channel and placement objects
 * that make up a graph blob. Tests spoil one part of a valid blob and expect a refusal, for graphs
 * with the exact error text. The last test takes the blob out of a controller's configuration
 * reply.
 */
#include "directprint/config/native_nozzle_graph.h"

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "directprint/config/job_test_support.h"
#include "directprint/support/controller_double.h"

namespace {

using namespace ryn::direct_print;
using Bytes = std::vector<std::uint8_t>;

// One BSFX property written by the test: key, type and the value's little-endian bytes.
struct Prop {
  // The value holds everything after the key and type bytes, which for text includes its length
  // prefix.
  std::uint8_t key, type;
  Bytes value;
};

// Lowest byte first: le(258, 2) gives 2, 1. Bytes above n are dropped, and n must not exceed 8,
// since a shift by 64 bits is undefined.
Bytes le(std::uint64_t v, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
Prop u8(std::uint8_t key, std::uint8_t v) { return {key, 1, {v}}; }
// Negative values are stored in two's complement, so -3 becomes the bytes FD FF.
Prop i16(std::uint8_t key, std::int16_t v) { return {key, 2, le(static_cast<std::uint16_t>(v), 2)}; }
Prop u16(std::uint8_t key, std::uint16_t v) { return {key, 3, le(v, 2)}; }
// Types 4, 5 and 6 share this four-byte integer form, so the type can be chosen; 6 is the default.
Prop i32(std::uint8_t key, std::int32_t v, std::uint8_t type = 6) { return {key, type, le(static_cast<std::uint32_t>(v), 4)}; }
Prop f32(std::uint8_t key, float v) {
  std::uint32_t bits = 0;
  // Copies the bit pattern. A cast would convert the value instead and turn 0.5 into 0.
  std::memcpy(&bits, &v, 4);
  return {key, 7, le(bits, 4)};
}
Prop f64(std::uint8_t key, double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  return {key, 8, le(bits, 8)};
}
// The length counts the padding as well: "abc" with padding 3 is written with length 6, then the
// three letters and three zero bytes.
Prop text(std::uint8_t key, const std::string& s, std::size_t padding = 0) {
  Bytes v = le(s.size() + padding, 4);
  v.insert(v.end(), s.begin(), s.end());
  v.resize(v.size() + padding, 0);
  return {key, 0x80, v};
}

Bytes list(const std::vector<Prop>& props) {
  // A four-byte count comes first, then the entries without separators or sizes. A reader has to
  // know the width of each type to find the next entry.
  Bytes out = le(props.size(), 4);
  for (const Prop& p : props) {
    out.push_back(p.key);
    out.push_back(p.type);
    out.insert(out.end(), p.value.begin(), p.value.end());
  }
  return out;
}

void append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// The parameters are head, then channel, but the channel is written first, under key 0, and the
// head under key 1.
Bytes channel_object(std::int32_t head, std::int32_t channel) {
  return list({u16(0, static_cast<std::uint16_t>(channel)), u16(1, static_cast<std::uint16_t>(head)), i16(2, 0), u8(3, 0), u8(4, 0),
               i32(5, 0), i32(6, 0), u8(7, 0)});
}
// The selector under key 4 stays 0 for ordinary channels; only the two label children set it.
Bytes placement_object(float x, float y, std::uint16_t selector = 0) {
  return list({u8(0, 0), f32(1, x), f32(2, y), u16(3, 0), u16(4, selector), u8(5, 0), i32(6, 0, 4), u8(7, 0), f32(8, 0.0f)});
}

// A blob holding the profile's graph: the graph object with its children, between filler bytes.
struct GraphSpec {
  // The defaults describe a graph that the search accepts once the channel list matches the
  // profile, so a test edits just the field it is about.
  std::string title = "Nozzle check";
  std::int32_t width = 850, height = 1280;
  std::vector<std::tuple<std::int32_t, std::int32_t, float>> channels;  // head, channel, X
  // Selectors of the two label children in the order they are written. Swapping them is an error.
  std::array<std::uint16_t, 2> labels{2, 3};
  bool placement_first = false;
  // When false, the blob ends right after the graph object, so there are no bytes that could be
  // read as a count.
  bool with_count = true;
};

Bytes graph_blob(const GraphSpec& g) {
  // The graph starts at offset 37, so the search can rely neither on offset 0 nor on alignment to
  // four bytes.
  Bytes blob(37, 0xEE);
  append(blob, list({u16(0, 0), u16(1, 1), text(2, g.title), f64(6, 1.5), i32(9, g.width), i32(11, g.height)}));
  if (!g.with_count) return blob;
  // Counts pairs, not objects, and includes the two label pairs. Three channels give a count of 5,
  // followed by ten objects.
  append(blob, le(g.channels.size() + 2, 4));
  auto pair = [&](const Bytes& channel, const Bytes& placement) {
    append(blob, g.placement_first ? placement : channel);
    append(blob, g.placement_first ? channel : placement);
  };
  for (const auto& [head, channel, x] : g.channels) pair(channel_object(head, channel), placement_object(x, 0.0f));
  // The label children come after all channels. They use the channel layout as well, yet are not
  // reported among the graph's channels.
  pair(channel_object(9, 9), placement_object(0, 0, g.labels[0]));
  pair(channel_object(9, 8), placement_object(0, 0, g.labels[1]));
  // Trailing filler, so that the parser has to stop after the last child and not at the end of the
  // blob.
  blob.resize(blob.size() + 11, 0xEE);
  return blob;
}

DirectPrintNativeNozzleRaster native(std::size_t channels) {
  DirectPrintNativeNozzleRaster n = qelvo_test::job::synthetic_profile()->nozzle_check.native_raster;
  // Keeps the first channels of a copy of the profile's raster settings. The graph must hold this
  // number of channel pairs plus two label pairs.
  n.channels.resize(channels);
  return n;
}

TEST(BsfxPropertyList, ValueTypes) {
  // The values show mix-ups of signed and unsigned: 200 and 65000 would turn negative if read as
  // signed, and -3 would become 65533 if read as unsigned.
  const Bytes blob = list({u8(1, 200), i16(2, -3), u16(3, 65000), i32(4, -5, 4), i32(5, 6, 5), i32(6, 7, 6), f32(7, 0.5f),
                           f64(8, -2.25), text(9, "abc", 3)});
  const auto l = decode_bsfx_property_list(blob, 0);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->properties.size(), 9u);
  // The end is the offset just past the last value, here the blob size.
  EXPECT_EQ(std::tuple(l->start, l->end), std::tuple(0u, blob.size()));
  const std::vector<std::int64_t> integers = {200, -3, 65000, -5, 6, 7};
  for (std::size_t k = 0; k < integers.size(); ++k) {
    EXPECT_TRUE(l->properties[k].is_integer());
    EXPECT_EQ(l->properties[k].integer, integers[k]) << k;
    EXPECT_EQ(l->properties[k].number, static_cast<double>(integers[k])) << k;
  }
  EXPECT_FALSE(l->properties[6].is_integer());
  EXPECT_EQ(l->properties[6].number, 0.5);
  EXPECT_EQ(l->properties[7].number, -2.25);
  // Trailing zero bytes are cut; the value offset is the first text byte.
  EXPECT_EQ(l->properties[8].text, "abc");
  EXPECT_FALSE(l->properties[8].is_number());
  // The text is the last value, and its six bytes, three letters and three zeros, end the blob.
  EXPECT_EQ(l->properties[8].value_offset, blob.size() - 6);
  // Looks up by key, not by position; key 7 stands at index 6.
  EXPECT_EQ(l->find(7)->type, 7);

  struct Case {
    const char* what;
    Bytes blob;
  };
  // All 257 entries are really there, so only the count can be the cause of the refusal. The list
  // of 256 below is accepted and marks the limit.
  Bytes many = le(257, 4);
  for (int k = 0; k < 257; ++k) append(many, {0, 1, 0});
  Bytes max = le(256, 4);
  for (int k = 0; k < 256; ++k) append(max, {0, 1, 0});
  EXPECT_TRUE(decode_bsfx_property_list(max, 0));
  Bytes long_text = list({text(1, std::string(100001, 'x'))});
  // The longest text accepted, one byte shorter than the one refused.
  EXPECT_TRUE(decode_bsfx_property_list(list({text(1, std::string(100000, 'x'))}), 0));
  Bytes cut = list({f64(1, 1.0)});
  // Leaves seven of the eight bytes of the double.
  cut.pop_back();
  for (const Case& c : std::vector<Case>{{"count 0", le(0, 4)},
                                         {"count 257", many},
                                         {"text of 100001 bytes", long_text},
                                         {"value past the blob", cut},
                                         {"unknown type", list({Prop{1, 9, {0}}})},
                                         {"no count", {1, 0}}})
    EXPECT_FALSE(decode_bsfx_property_list(c.blob, 0)) << c.what;
  // Starting at the end leaves no room for the count.
  EXPECT_FALSE(decode_bsfx_property_list(blob, blob.size()));
  // The second type list differs only in its last entry, so matching keys alone must not be
  // enough.
  const std::uint8_t keys[] = {1, 2}, types[] = {1, 2}, other[] = {1, 3};
  const auto two = decode_bsfx_property_list(list({u8(1, 0), i16(2, 0)}), 0);
  EXPECT_TRUE(bsfx_property_list_matches(*two, keys, types));
  EXPECT_FALSE(bsfx_property_list_matches(*two, keys, other));
}

TEST(NativeNozzleGraph, FindsTheProfileGraph) {
  GraphSpec spec;
  // These X values are exact in float, so they compare equal after the change to double.
  spec.channels = {{0, 0, 1.0f}, {0, 1, 2.5f}, {1, 0, 10.0f}};
  std::string error;
  const NativeNozzleGraph g = find_native_nozzle_graph(native(3), graph_blob(spec), error);
  ASSERT_TRUE(g.ok) << error;
  EXPECT_EQ(std::tuple(g.width_units, g.height_rows), std::tuple(850.0, 1280u));
  ASSERT_EQ(g.channels.size(), 3u);
  EXPECT_EQ(std::tuple(g.channels[2].physical_head, g.channels[2].physical_channel, g.channels[2].x_units),
            std::tuple(1, 0, 10.0));

  // The title twice in one object is one graph; two objects with it are ambiguous.
  Bytes twice(5, 0);
  // The second title sits under key 3 of the same object, so a search for the text hits twice but
  // must report one graph.
  append(twice, list({u16(0, 0), u16(1, 1), text(2, "Nozzle check"), text(3, "Nozzle check"), f64(6, 1.5), i32(9, 850),
                      i32(11, 1280)}));
  // Two channel pairs plus two label pairs.
  append(twice, le(4, 4));
  for (int k = 0; k < 2; ++k) append(twice, channel_object(0, k)), append(twice, placement_object(1.0f, 0.0f));
  append(twice, channel_object(9, 9));
  append(twice, placement_object(0, 0, 2));
  append(twice, channel_object(9, 8));
  append(twice, placement_object(0, 0, 3));
  EXPECT_TRUE(find_native_nozzle_graph(native(2), twice, error).ok) << error;
  // Each half is a valid graph on its own, so the refusal comes from the second match alone.
  Bytes two_objects = graph_blob(spec);
  append(two_objects, graph_blob(spec));
  EXPECT_FALSE(find_native_nozzle_graph(native(3), two_objects, error).ok);
  EXPECT_EQ(error, "The live BSFX contains more than one selected native nozzle graph.");
}

TEST(NativeNozzleGraph, Failures) {
  struct Case {
    const char* what;
    std::function<void(GraphSpec&)> edit;
    std::size_t profile_channels;
    std::string error;
  };
  // "Another child count" leaves the graph alone and asks for three profile channels: 3 + 2 = 5 is
  // expected while the blob says 4. "Repeated channel" gives the second entry the head and channel
  // of the first but another X, so the position does not make it a different channel.
  const std::vector<Case> cases = {
      {"another title", [](GraphSpec& g) { g.title = "Nozzle chek"; }, 2,
       "The selected native nozzle graph was not found in the live BSFX configuration."},
      {"zero height", [](GraphSpec& g) { g.height = 0; }, 2, "The selected native nozzle BSFX graph has invalid live dimensions."},
      {"no child count", [](GraphSpec& g) { g.with_count = false; }, 2,
       "The selected native nozzle BSFX graph has no child-count record."},
      {"another child count", nullptr, 3, "The selected native nozzle BSFX graph child count differs from the profile."},
      {"placement before channel", [](GraphSpec& g) { g.placement_first = true; }, 2,
       "The selected native nozzle BSFX graph child ordering is invalid."},
      {"repeated channel", [](GraphSpec& g) { g.channels[1] = {0, 4, 2.0f}; }, 2,
       "The selected native nozzle BSFX graph repeats a physical channel."},
      {"label selectors", [](GraphSpec& g) { g.labels = {3, 2}; }, 2,
       "The selected native nozzle BSFX graph label children differ from the profile."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GraphSpec spec;
    // Valid for two profile channels; each edit breaks it in one place.
    spec.channels = {{0, 4, 1.0f}, {1, 5, 2.0f}};
    if (c.edit) c.edit(spec);
    std::string error;
    EXPECT_FALSE(find_native_nozzle_graph(native(c.profile_channels), graph_blob(spec), error).ok);
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  DirectPrintNativeNozzleRaster untitled = native(2);
  untitled.graph_title.clear();
  // Ten zero bytes hold no graph either, yet the message names the title, so the title is checked
  // before the search can report a missing graph.
  EXPECT_FALSE(find_native_nozzle_graph(untitled, Bytes(10, 0), error).ok);
  EXPECT_EQ(error, "The native nozzle BSFX graph title is empty.");
}

TEST(NativeNozzleGraph, BlobOfTheRetainedReply) {
  const DirectPrintProfile& profile = *qelvo_test::job::synthetic_profile();
  const auto controller = qelvo_test::dpwire::ControllerDouble::standard();
  std::string error;
  const auto blob = extract_live_configuration_blob(profile, controller->read_config_reply(5), error);
  ASSERT_TRUE(blob) << error;
  EXPECT_EQ(*blob, controller->config().read_blob);
  // Works on a copy, because the intact profile is needed again below.
  DirectPrintProfile without = profile;
  without.protocol.config_write.reset();
  EXPECT_FALSE(extract_live_configuration_blob(without, controller->read_config_reply(5), error));
  EXPECT_EQ(error, "The current Direct Print profile has no live configuration contract.");
  EXPECT_FALSE(extract_live_configuration_blob(profile, Bytes{1, 2, 3}, error));
  // Compares only the start of the message, as rfind from position 0 finds nothing but a prefix.
  // The rest gives the detail of the parse error.
  EXPECT_EQ(error.rfind("The live configuration reply is invalid: ", 0), 0u) << error;
}

}  // namespace
