/*
 * Builds variations of one synthetic printer configuration in memory, parses the reply payload,
 * and compares the resulting graph, positions or media-feed values with numbers worked out by
 * hand. Failing cases compare the whole error text, which shows which check stopped the parser.
 * Edits of the printer description are applied before the payload is built, and edits of the
 * profile go to a copy, so each parse starts from the same baseline. Many cases change two things
 * at once, so that an earlier consistency check still passes and the intended one is reached.
 */
#include "directprint/config/live_graph.h"

#include <functional>

#include <gtest/gtest.h>

#include "directprint/config/xpv_lookup.h"
#include "directprint/profile/profile_loader.h"
#include "directprint/support/synthetic_printer.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;

// The profile is loaded once, on first use, and handed out as a const reference. Tests that need a
// different profile edit a copy, so no change carries over to the next test.
const DirectPrintProfile& synthetic_profile() {
  static const DirectPrintProfile profile = *load_direct_print_profile(qelvo_test::synthetic_profile_path()).profile;
  return profile;
}

using Edit = std::function<void(cfg::PrinterDescription&)>;
using ProfileEdit = std::function<void(DirectPrintProfile&)>;

// Returns a reference into d.xpv_nodes, so assigning to it replaces the stored node. The first
// match wins. An unknown name throws, because a misspelled edit would otherwise leave the
// configuration unchanged without notice. The reference must not be kept across a change in the
// vector's size.
cfg::XpvNode& node(cfg::PrinterDescription& d, const std::string& name) {
  for (cfg::XpvNode& n : d.xpv_nodes)
    if (n.name == name) return n;
  throw std::runtime_error("no XPV node " + name);
}

// Unlike node(), this does nothing when the name is absent, and it removes all nodes of that name
// when there are several.
void drop_node(cfg::PrinterDescription& d, const std::string& name) {
  std::erase_if(d.xpv_nodes, [&](const cfg::XpvNode& n) { return n.name == name; });
}

// Runs one case from a fresh standard printer. The edit has to come before build_configuration,
// which turns the description into payload bytes. An empty std::function means no edit and is
// tested first, since calling it would throw.
ConfigResult<LivePrintExpGraph> parse(const Edit& edit = {}, const ProfileEdit& profile_edit = {}, std::int32_t x = 720,
                                      std::int32_t y = 1800) {
  cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  if (edit) edit(d);
  DirectPrintProfile profile = synthetic_profile();
  if (profile_edit) profile_edit(profile);
  return parse_live_printexp_graph(profile, cfg::build_configuration(d).reply_payload, x, y);
}

// Worked out from the standard printer's description: channel bases of 10 dots per calibration
// channel (f = 720 / 720), calibration slice entry i = i on the left and -i on the right, head 1
// 100 dots further in both directions, tilt 0 (c = 1), Y = y_positions[i] = min(i % 8, 7 - i % 8).
TEST(LiveGraph, StandardPrinter) {
  // A request of 0 x 0 must give the same graph as 720 x 1800. The expectations below ask for
  // requested_x_dpi 720 and field_1_value 1800 in both rounds, so a zero request is resolved from
  // the configuration and not copied into the graph.
  for (auto [x, y] : {std::pair{720, 1800}, std::pair{0, 0}}) {
    const auto r = parse({}, {}, x, y);
    ASSERT_TRUE(r.ok()) << r.error;
    const LivePrintExpGraph& g = *r.value;
    EXPECT_EQ(std::tuple(g.resolution_family_x_dpi, g.resolution_family_y_dpi, g.print_mode_index, g.pass_count),
              std::tuple(720, 1800, 0, 6));
    EXPECT_EQ(std::tuple(g.physical_layout_id, g.harddata_fill_algorithm, g.logical_layout_id, g.calibration_group_id,
                         g.print_wave, g.print_speed_index, g.material_index),
              std::tuple(1, 0x11, 1, 3, 0, 1, 3));
    EXPECT_EQ(std::tuple(g.internal_x_dpi, g.base_x_dpi, g.x_motor_index, g.raster_index, g.raster_dpi_value,
                         g.raster_logic_dpi_value),
              std::tuple(720, 720, 0, 0, 720, 720));
    EXPECT_EQ(std::tuple(g.requested_x_dpi, g.field_1_value, g.x_ins_count, g.y_ins_count, g.c_ins_count, g.base_x_ins_count),
              std::tuple(720, 1800, 1, 1, 5, 1));
    EXPECT_EQ(std::tuple(g.phase_count, g.speed_mode_count, g.wave_count, g.material_count, g.physical_layout_count,
                         g.head_distance_columns),
              std::tuple(6, 3, 1, 4, 2, 2));
    EXPECT_EQ(std::tuple(g.data_channel_count, g.wetting_group_count, g.data_from_stride, g.head_count, g.grid_columns,
                         g.grid_rows, g.grid_cell_count, g.channels_per_head),
              std::tuple(5, 5, 1, 2, 2, 1, 2, 8));
    // Largest X 265 dots at 4 pixels per byte: 67 bytes.
    EXPECT_EQ(g.x_fire_extent, 134);
    EXPECT_EQ(std::tuple(g.head_tilt_angle_deg, g.x_motor_ratio, g.x_acceleration_mm, g.x_run_length_limit_mm),
              std::tuple(0.0, 1.0, 1000.0, 1200.0));
    EXPECT_EQ(std::tuple(g.printer_origin_position, g.x_run_length_add_left_mm, g.x_run_length_add_right_mm,
                         g.origin_to_zero_mm, g.margin_set_offset_mm),
              std::tuple(0, 10.0, 10.0, 5.0, 0.0));
    EXPECT_FALSE(g.adaptive_x_supported);
    EXPECT_EQ(g.adaptive_x_count, 0);
    EXPECT_TRUE(g.adaptive_x_widths_mm.empty());
    EXPECT_EQ(g.color_process_types, std::vector<std::int32_t>(8, 0));
    EXPECT_EQ(g.colorbar_deepness_rates, std::vector<std::int32_t>(8, 100));
    EXPECT_EQ(g.head_x_left, (std::vector<double>{0, 100}));
    EXPECT_EQ(g.head_x_right, (std::vector<double>{0, 100}));
    EXPECT_EQ(g.layout_algorithm, "printexp-datamgr-layout-ins-v1");
    ASSERT_EQ(g.physical_channels.size(), 16u);
    ASSERT_EQ(g.channel_x_left.size(), 16u);
    for (int s = 0; s < 16; ++s) {
      const int head = s / 8;
      EXPECT_EQ(g.slot_base_x_left[s], 10.0 * s) << s;
      EXPECT_EQ(g.slot_base_x_right[s], 10.0 * s) << s;
      // Base 10 s plus calibration s gives 11 s, and head 1 adds 100, so slot 9 lands at 99 + 100
      // = 199. The smallest position is already 0, at slot 0.
      EXPECT_EQ(g.channel_x_left[s], 11.0 * s + 100 * head) << s;
      // The right side runs the other way: the raw positions are -(11 s + 100 head), from 0 down
      // to -265 at slot 15. Subtracting that minimum makes them start at 0, so slot 9 is at -199 +
      // 265 = 66.
      EXPECT_EQ(g.channel_x_right[s], 265.0 - 11.0 * s - 100 * head) << s;
      EXPECT_EQ(g.channel_y_left[s], std::min(s % 8, 7 - s % 8)) << s;
      const PhysicalChannel& c = g.physical_channels[s];
      EXPECT_EQ(std::tuple(c.head_index, c.channel_number, c.slot), std::tuple(head, s % 8, s));
      // Head 0 has four groups of two channels, so slots 0 to 7 give 0, 0, 1, 1, 2, 2, 3, 3. The
      // eight channels of head 1 share group 4.
      EXPECT_EQ(c.wetting_group, head == 0 ? (s % 8) / 2 : 4) << s;
      EXPECT_EQ(c.group_index, head == 0 ? (s % 8) / 2 : 4) << s;
      EXPECT_EQ(c.eclosion_ins, head) << s;
      EXPECT_EQ(c.group_binding_count, head == 0 ? 2 : 8) << s;
      // The two counts measure different things. A group of head 0 has two logical channels with
      // one physical channel each, giving 2 and 1; group 4 has one logical channel spread over
      // eight physical ones, giving 8 and 8.
      EXPECT_EQ(c.channel_binding_count, head == 0 ? 1 : 8) << s;
      EXPECT_EQ(c.x_ins, 0) << s;
      // Family f, phase p of wave 0 and speed 1: 16 f + p.
      for (int f = 0; f < 4; ++f)
        EXPECT_EQ(c.pass_data_rows[f], (std::vector<std::int32_t>{16 * f, 16 * f + 1, 16 * f + 2, 16 * f + 3, 16 * f + 4,
                                                                  16 * f + 5}))
            << s << " family " << f;
    }
    EXPECT_EQ(g.channel_y_right, g.channel_y_left);
  }
  // This entry point takes no resolution from the caller and must still arrive at the same extent.
  const auto ready = parse_live_printexp_graph_for_ready_file(
      synthetic_profile(), cfg::build_configuration(cfg::standard_synthetic_printer()).reply_payload);
  ASSERT_TRUE(ready.ok()) << ready.error;
  EXPECT_EQ(ready.value->x_fire_extent, 134);
}

TEST(LiveGraph, LookupsAndDecoder) {
  // The payload is empty, yet the error names the decoder: an unsupported algorithm is reported
  // before any problem with the payload.
  EXPECT_EQ(parse_live_printexp_graph(
                [] {
                  DirectPrintProfile p = synthetic_profile();
                  p.live_print_geometry.algorithm = "printexp-datamgr-layout-ins-v2";
                  return p;
                }(),
                {}, 720, 1800)
                .error,
            "The selected Direct Print profile has no supported live PrintExp layout decoder.");
  // Both missing: the text is the one of the later lookup.
  cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  drop_node(d, "PhysicalLayoutIndex");
  drop_node(d, "PrintSpeed");
  const cfg::BuiltConfiguration built = cfg::build_configuration(d);
  // The expected text is taken from the lookup itself, so the test fixes which of the two missing
  // fields is reported and not how the message is worded.
  const std::string speed_absent = require_xpv_field(built.blob, synthetic_profile().live_print_geometry.print_speed).error;
  // An empty text would mean that the lookup had succeeded, and the comparison below could then
  // pass on a parse that reported no error.
  ASSERT_FALSE(speed_absent.empty());
  EXPECT_EQ(parse_live_printexp_graph(synthetic_profile(), built.reply_payload, 720, 1800).error, speed_absent);
}

// An omitted channel-base array with a zero registration shape becomes omitted_count zeros.
TEST(LiveGraph, OmittedChannelBase) {
  struct Case {
    std::optional<std::uint32_t> omitted_count;
    std::string error;  // empty: parses
  };
  // The layout has 2 heads x 8 channels = 16 slots. A count of 16 covers them and 12 leaves slots
  // 12 to 15 without a base. With no count the length of the missing array is unknown, so the
  // default value 0.0 alone is not enough.
  const std::vector<Case> cases = {
      {16, ""},
      {12, "The live PrintExp horizontal channel-base arrays do not cover the selected layout."},
      {std::nullopt, "The live PrintExp left channel-base array is absent and the profile has no proven zero registration shape."},
  };
  for (const Case& c : cases) {
    const auto r = parse([](cfg::PrinterDescription& d) { drop_node(d, "ChannelBaseLeft"); },
                         [&](DirectPrintProfile& p) {
                           p.live_print_geometry.channel_base_left.omitted_default = 0.0;
                           p.live_print_geometry.channel_base_left.omitted_count = c.omitted_count;
                         });
    // A successful parse leaves the error empty, so one comparison serves both outcomes.
    EXPECT_EQ(r.error, c.error) << c.omitted_count.value_or(0);
    if (r.ok()) {
      EXPECT_EQ(r.value->slot_base_x_left, std::vector<double>(16, 0.0));
      // The right array is still in the configuration and keeps its own values, here 10 x 3 = 30.
      EXPECT_EQ(r.value->slot_base_x_right[3], 30.0);
    }
  }
}

TEST(LiveGraph, LatticeBindingsAndGrid) {
  // A second group binding head 0 channels 0 and 1 again: equal but for the group index.
  auto repeat = [](std::int32_t c_ins) {
    // c_ins is captured by value because the returned lambda runs after repeat() has ended. Group
    // 0 is copied whole, so head, channel, XIns and YIns stay equal and c_ins alone decides
    // whether the repeat agrees with the first binding.
    return [c_ins](cfg::PrinterDescription& d) {
      cfg::ProcessModeDesc& mode = d.logical_catalog[0].modes[0];
      cfg::LogicalGroupDesc again = mode.groups[0];
      again.object_id = 5;
      again.name = "K2";
      again.channels[0].c_ins = c_ins;
      mode.groups.push_back(again);
    };
  };
  const auto accepted = parse(repeat(0));
  ASSERT_TRUE(accepted.ok()) << accepted.error;
  // The first binding is kept: the index stays 0 and does not become 5, that of the added group.
  EXPECT_EQ(accepted.value->physical_channels[0].group_index, 0);
  EXPECT_EQ(parse(repeat(1)).error,
            "The selected BSFX logical graph has an invalid or repeated lattice binding (head=0, channel=0, XIns=0/1, "
            "YIns=0/1, CIns=1/5, group=5, group_bindings=1, previous_group=0, previous_XIns=0, previous_YIns=0, "
            "previous_CIns=0, equivalent=0, repeated=1).");
  // Heads 0 and 2 bound, head 1 not.
  EXPECT_EQ(parse([](cfg::PrinterDescription& d) {
              // Group 4 moves from head 1 to the new head 2, which leaves a gap in the bound head
              // numbers. The new head has its own name and grid column, so it does not share a
              // grid position with head 1.
              cfg::PhysicalHeadDesc third = d.physical_layouts[0].heads[1];
              third.name = "Head2";
              third.grid_x = 2;
              for (auto& c : third.channels) c.bank_row = 2;
              d.physical_layouts[0].heads.push_back(third);
              d.logical_catalog[0].modes[0].groups[4].channels[0].physical_head = 2;
            }).error,
            "The selected physical layout has a sparse head/channel geometry.");
  // The X-DPI text names every named resolution.
  EXPECT_EQ(parse([](cfg::PrinterDescription& d) {
              // The selected integration needs a 720 entry, and neither 1800 nor 360 supplies one.
              d.named_dpis = {cfg::NamedDpiDesc{0, 1800, std::nullopt}, cfg::NamedDpiDesc{1, 360, std::nullopt}};
            }).error,
            "The live PrintExp graph has no unique internal X-DPI mode for the selected X integration (base=720, XIns=1, "
            "requested=720, available=1800,360).");
}

// Each table-shape check, on a configuration built to break it.
TEST(LiveGraph, TableShapes) {
  // Puts n zeros under the same name and record id, so the length is what a case breaks. The cases
  // below hold this helper by reference, so it has to outlive them.
  auto f64s = [](cfg::PrinterDescription& d, const std::string& name, std::size_t n) {
    node(d, name) = cfg::xpv_f64_array(name, node(d, name).record_id, std::vector<double>(n, 0.0));
  };
  struct Case {
    const char* what;
    Edit edit;
    ProfileEdit profile_edit;
    std::string error;
  };
  // In the first case the array and the profile's count both become 3, so they agree with each
  // other and the parser gets as far as the base table, whose 4 entries do not divide by 3
  // layouts.
  const std::vector<Case> cases = {
      {"three layouts over a 4-entry base table",
       [](cfg::PrinterDescription& d) { node(d, "CalibGroupByLayout") = cfg::xpv_u8_array("CalibGroupByLayout", 104, {2, 3, 3}); },
       [](DirectPrintProfile& p) { p.live_print_geometry.calibration_group_by_physical_layout.count = 3; },
       "The live PrintExp head-distance base table has no exact physical-layout shape."},
      {"10 material entries over a 4-entry base",
       [&](cfg::PrinterDescription& d) {
         // The standard tables hold 16 entries, which is 4 materials over a base of 4, whereas 10
         // / 4 is not whole. Both sides are resized so that they still match each other.
         f64s(d, "HeadDistanceLeft", 10);
         f64s(d, "HeadDistanceRight", 10);
       },
       {}, "The live PrintExp material head-distance tables have no exact base-table multiple."},
      {"three materials for material 3",
       [&](cfg::PrinterDescription& d) {
         // 12 / 4 gives three materials, indices 0 to 2, while the printer selects material 3. The
         // offsets shrink along with them to 3 materials x 3 speeds x 16 slots for the single
         // wave, so their shape is not what fails.
         f64s(d, "HeadDistanceLeft", 12);
         f64s(d, "HeadDistanceRight", 12);
         d.calibration_groups[1].x_offsets_left.resize(3 * 3 * 16);
         d.calibration_groups[1].x_offsets_right.resize(3 * 3 * 16);
       },
       {}, "The live PrintExp material or default wave is outside the selected calibration group."},
      {"offsets one short",
       [](cfg::PrinterDescription& d) {
         // The full shape is 4 materials x 1 wave x 3 speeds x 16 slots = 192 entries, and 191
         // fits no such product. Both sides lose an entry so that their lengths stay equal.
         d.calibration_groups[1].x_offsets_left.pop_back();
         d.calibration_groups[1].x_offsets_right.pop_back();
       },
       {}, "The selected PrintExp calibration group has an invalid material/wave/speed shape."},
      {"wave 1 of one", [](cfg::PrinterDescription& d) { node(d, "DefaultPrintWave") = cfg::xpv_i32("DefaultPrintWave", 105, 1); },
       {}, "The live PrintExp wave selector is outside the calibration-derived manager domain."},
      {"speed 3 of three", [](cfg::PrinterDescription& d) { node(d, "PrintSpeed") = cfg::xpv_i32("PrintSpeed", 106, 3); }, {},
       "The live PrintExp print-speed selector is outside its serialized manager domain."},
      {"PassData not a whole number of phases",
       [](cfg::PrinterDescription& d) {
         // Each family loses an entry, so the division into phases is what fails and not the
         // agreement between families. The next case shortens family 2 alone and gets the other
         // message.
         for (auto& family : *d.calibration_groups[1].pass_data) family.pop_back();
       },
       {}, "The selected PrintExp PassData calibration has no exact wave/speed/channel phase shape."},
      {"one PassData family shorter",
       [](cfg::PrinterDescription& d) { (*d.calibration_groups[1].pass_data)[2].resize(48); }, {},
       "The selected PrintExp XTFX PassData families do not match the live wave/speed/Y-integration/channel shape."},
      {"raster selector past the raster tables",
       [](cfg::PrinterDescription& d) { node(d, "RasterSelector") = cfg::xpv_i32_array("RasterSelector", 127, {4, 0, 0, 0}); }, {},
       "The live PrintExp X-motion selectors are outside their tables."},
      {"negative origin-to-zero distance",
       [](cfg::PrinterDescription& d) { node(d, "OriginToZero") = cfg::xpv_f64("OriginToZero", 133, -1.0); }, {},
       "The live PrintExp X-motion calibration contains invalid values."},
      {"ColorBar deepness above 100",
       [](cfg::PrinterDescription& d) {
         // 100 is still accepted, as the standard printer shows, and 101 is the first value
         // refused. One bad entry among eight rejects the whole array.
         node(d, "ColorBarDeepness") = cfg::xpv_i32_array("ColorBarDeepness", 117, {100, 100, 101, 100, 100, 100, 100, 100});
       },
       {}, "The live PrintExp ColorBar deepness-rate array is invalid."},
      {"right channel bases shorter",
       [&](cfg::PrinterDescription& d) { f64s(d, "ChannelBaseRight", 15); },
       [](DirectPrintProfile& p) { p.live_print_geometry.channel_base_right.count = 15; },
       "The live PrintExp horizontal channel-base arrays do not cover the selected layout."},
  };
  // The texts are compared whole, so a case stopped by a different check than the intended one
  // does not pass.
  for (const Case& c : cases) EXPECT_EQ(parse(c.edit, c.profile_edit).error, c.error) << c.what;
}

TEST(LiveGraph, ChannelGeometry) {
  // Colour-split capability 0: calibration 3.7 / -3.7 truncated to 3 / -3, material head distance
  // 10.9 adds 10; with bit 0 set the distance is added as it is.
  for (std::uint8_t caps : {0, 1}) {
    const auto r = parse([caps](cfg::PrinterDescription& d) {
      node(d, "ColorSplitCaps") = cfg::xpv_u8("ColorSplitCaps", 107, caps);
      // Entry 160 = (3 x 3 + 1) x 16 + 0: with three speeds per material and 16 slots per speed,
      // this is material 3, speed 1, slot 0. These are the selected indices, so the edit moves
      // slot 0 alone.
      d.calibration_groups[1].x_offsets_left[160] = 3.7f;
      d.calibration_groups[1].x_offsets_right[160] = -3.7f;
      std::vector<double> distance(16, 0.0);
      // Entry 15 = 3 x 4 + 1 x 2 + 1: with four entries per material and two columns per layout,
      // this is material 3, layout 1, head 1.
      distance[15] = 10.9;
      node(d, "HeadDistanceLeft") = cfg::xpv_f64_array("HeadDistanceLeft", 113, distance);
      node(d, "HeadDistanceRight") = cfg::xpv_f64_array("HeadDistanceRight", 114, distance);
    });
    ASSERT_TRUE(r.ok()) << r.error;
    const LivePrintExpGraph& g = *r.value;
    EXPECT_EQ(g.head_x_left[1], caps == 0 ? 10.0 : 10.9);
    if (caps == 0) {
      // Left: slot 0 at 3, slot 1 at 11; right: slot 0 at -3, slot 15 at -165 - 10.
      EXPECT_EQ(g.channel_x_left[1], 8.0);
      // On the left, slot 1 at 11 less the smallest position 3 gives 8. On the right, -3 less the
      // smallest position -175 gives 172. Rounding -3.7 down to -4 instead of truncating it would
      // give 171.
      EXPECT_EQ(g.channel_x_right[0], 172.0);
    }
  }
  // Bit depth 2 with a largest X of 1001.6: 251 bytes; bit depth 3 has no byte lattice.
  const Edit far = [](cfg::PrinterDescription& d) {
    std::vector<double> distance(16, 0.0);
    distance[15] = 836.6;  // 165 + 836.6
    node(d, "HeadDistanceLeft") = cfg::xpv_f64_array("HeadDistanceLeft", 113, distance);
    node(d, "HeadDistanceRight") = cfg::xpv_f64_array("HeadDistanceRight", 114, distance);
  };
  const auto wide = parse(far);
  ASSERT_TRUE(wide.ok()) << wide.error;
  // Comparing in single precision absorbs a last-digit difference in the double sum 165 + 836.6.
  EXPECT_FLOAT_EQ(static_cast<float>(wide.value->channel_x_left[15]), 1001.6f);
  // 1001.6 / 4 = 250.4 is rounded up to 251 and then doubled, just as 265 / 4 = 66.25 becomes 67
  // and then 134 for the standard printer.
  EXPECT_EQ(wide.value->x_fire_extent, 502);
  EXPECT_EQ(parse(far, [](DirectPrintProfile& p) { p.ready_file.required_bit_depth = 3; }).error,
            "The selected ready-file bit depth has no PrintExp X-byte lattice.");
  // A head distance beyond single precision has no byte extent.
  EXPECT_EQ(parse([](cfg::PrinterDescription& d) {
              std::vector<double> distance(16, 0.0);
              // The largest float is about 3.4e38. The right table is left as it was, so one side
              // out of range is enough to fail.
              distance[15] = 1e300;
              node(d, "HeadDistanceLeft") = cfg::xpv_f64_array("HeadDistanceLeft", 113, distance);
            }).error,
            "The live PrintExp X extent exceeds the fire-lattice domain.");
  // Head 1 on an odd grid row: its slot bases 80 .. 150 are reversed over its slots.
  const auto odd = parse([](cfg::PrinterDescription& d) { d.physical_layouts[0].heads[1].grid_y = 1; });
  ASSERT_TRUE(odd.ok()) << odd.error;
  // Slot 8 takes 150 and slot 15 takes 80. The reversal stays inside head 1: slot 7 of head 0, on
  // an even row, keeps its 70 below.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(odd.value->slot_base_x_left[8 + k], 150.0 - 10 * k) << k;
  EXPECT_EQ(odd.value->slot_base_x_left[7], 70.0);
  // (source colour, group) = (0, 0), (1, 0) and (1, 1): one wetting group.
  const auto wet = parse([](cfg::PrinterDescription& d) { d.physical_layouts[0].heads[0].channels[1].source_color = 1; });
  ASSERT_TRUE(wet.ok()) << wet.error;
  // Sharing either the colour or the group joins two channels, and the joins chain: channel 1 has
  // the group of channel 0 and the colour of channels 2 and 3. Slots 0 to 3 therefore count once,
  // which with slots 4 and 5, slots 6 and 7, and head 1 makes four.
  EXPECT_EQ(wet.value->wetting_group_count, 4);
  for (int s = 0; s < 4; ++s) EXPECT_EQ(wet.value->physical_channels[s].wetting_group, 0) << s;
  // The numbers close up after the merge: slot 4 was in group 2 and is now in group 1.
  EXPECT_EQ(wet.value->physical_channels[4].wetting_group, 1);
  // An AdjustData row offset equal to the group's binding count.
  EXPECT_EQ(parse([](cfg::PrinterDescription& d) { d.physical_layouts[0].heads[1].channels[3].adjust_row_offset = 8; }).error,
            "A selected physical channel has an invalid live AdjustData row offset.");
}

TEST(LiveGraph, PositionLookups) {
  const auto r = parse();
  ASSERT_TRUE(r.ok()) << r.error;
  LivePrintExpGraph g = *r.value;
  // Head 1, channel 2 is slot 10: 110 + 100 = 210 on the left, and 265 - 210 = 55 on the right.
  EXPECT_EQ(channel_x_position(g, false, 1, 2), 11.0 * 10 + 100);
  EXPECT_EQ(channel_x_position(g, true, 1, 2), 265.0 - 110 - 100);
  EXPECT_EQ(channel_y_position(g, true, 0, 5), 2.0);
  // The heads are 0 and 1. An unknown head gives no value instead of 0, which is a real position.
  EXPECT_EQ(channel_x_position(g, false, 2, 0), std::nullopt);
  // Of two equal channels the first in list order answers.
  PhysicalChannel copy = g.physical_channels[3];
  // The copy still names head 0, channel 3 but points to slot 0. The answer 0.0 in place of 33.0
  // shows that the position is fetched through the slot field of the first match.
  copy.slot = 0;
  g.physical_channels.insert(g.physical_channels.begin(), copy);
  EXPECT_EQ(channel_x_position(g, false, 0, 3), 0.0);
  // head_x_offset stops at head_count even when the list is longer.
  g.head_x_left.push_back(7.0);
  EXPECT_EQ(head_x_offset(g, false, 1), 100.0);
  // Element 2 of the left list now exists and holds 7.0, but head_count is 2, so the valid heads
  // end at 1.
  EXPECT_EQ(head_x_offset(g, false, 2), std::nullopt);
  EXPECT_EQ(head_x_offset(g, true, -1), std::nullopt);
}

TEST(LiveGraph, MediaFeedCalibration) {
  // Works like parse(), from a fresh description and profile copy, but calls the media-feed
  // reader, which takes no resolution.
  auto read = [](const Edit& edit, const ProfileEdit& profile_edit = {}) {
    cfg::PrinterDescription d = cfg::standard_synthetic_printer();
    if (edit) edit(d);
    DirectPrintProfile profile = synthetic_profile();
    if (profile_edit) profile_edit(profile);
    return read_media_feed_calibration(profile, cfg::build_configuration(d).reply_payload);
  };
  // Axis 1 is motor 1: gear enabled with ratio 2, 200 mm/s, 400 mm/s^2.
  const auto standard = read({});
  ASSERT_TRUE(standard.ok()) << standard.error;
  EXPECT_EQ(std::tuple(standard.value->motor_index, standard.value->gear_ratio, standard.value->max_speed_mm_s,
                       standard.value->acceleration_mm_s2),
            std::tuple(1, 2.0, 200.0, 400.0));
  // The flag of motor 1 is cleared and its ratio set to 0.0. A disabled gear counts as 1.0, and
  // the stored zero is neither used nor refused.
  const auto disabled = read([](cfg::PrinterDescription& d) {
    node(d, "MotorGearRatioEnable") = cfg::xpv_u8_array("MotorGearRatioEnable", 123, {1, 0, 0, 0});
    node(d, "MotorGearRatios") = cfg::xpv_f64_array("MotorGearRatios", 124, {1.0, 0.0, 0.0, 0.0});
  });
  ASSERT_TRUE(disabled.ok()) << disabled.error;
  EXPECT_EQ(disabled.value->gear_ratio, 1.0);
  // The motor map has four entries, so axis 4 is one past the last. This is reported as a shape
  // error, while a bad motor number inside the map, as in the next case, has its own message.
  EXPECT_EQ(read({}, [](DirectPrintProfile& p) { p.media_feed->motor_map_axis_index = 4; }).error,
            "The live PrintExp media-feed motor tables have inconsistent shapes.");
  EXPECT_EQ(read([](cfg::PrinterDescription& d) { node(d, "MotorMap") = cfg::xpv_i32_array("MotorMap", 122, {0, -1, 2, 3}); }).error,
            "The live PrintExp media-feed motor selector is outside its tables.");
  EXPECT_EQ(read([](cfg::PrinterDescription& d) {
              // Motor 0 keeps a usable speed. The zero belongs to motor 1, which drives the feed,
              // and a feed without speed is refused.
              node(d, "MotorMaxSpeed") = cfg::xpv_f32_array("MotorMaxSpeed", 140, {800.0f, 0.0f, 0.0f, 0.0f});
            }).error,
            "The live PrintExp media-feed calibration contains invalid values.");
  EXPECT_EQ(read({}, [](DirectPrintProfile& p) { p.media_feed->algorithm = "other"; }).error,
            "The selected Direct Print profile has no supported exact media-feed contract.");
}

}  // namespace
