#include "directprint/config/job_live_mapping.h"

#include <functional>

#include <gtest/gtest.h>

#include "directprint/profile/profile_loader.h"
#include "directprint/support/synthetic_printer.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;

const DirectPrintProfile& synthetic_profile() {
  static const DirectPrintProfile profile = *load_direct_print_profile(qelvo_test::synthetic_profile_path()).profile;
  return profile;
}

const LivePrintExpGraph& standard_graph() {
  static const LivePrintExpGraph graph = *parse_live_printexp_graph(
      synthetic_profile(), cfg::build_configuration(cfg::standard_synthetic_printer()).reply_payload, 720, 1800).value;
  return graph;
}

// The synthetic profile qualified for another mode, so the live lattice is not compared.
DirectPrintProfile unqualified() {
  DirectPrintProfile p = synthetic_profile();
  p.ready_file.required_y_dpi = 900;
  return p;
}

// 256 nozzles, 6 passes, Y scale 1800 / 1800 and 6 phases.
TEST(ModeLattice, StandardPrinter) {
  const auto r = build_mode_lattice(unqualified(), standard_graph());
  ASSERT_TRUE(r.ok()) << r.error;
  const DirectPrintEncoderParameters& e = *r.value;
  EXPECT_EQ(std::tuple(e.nozzle_rows, e.band_rows, e.swath_rows, e.advance_rows, e.plateau_start_pass),
            std::tuple(1024, 256, 252, 42, 5));
  EXPECT_EQ(std::tuple(e.pass_source_advance, e.pass_source_adjust_every, e.pass_source_adjust_rows, e.pass_count_guard_rows,
                       e.pass_count_tail),
            std::tuple(43, 6, 6, 42, 35));
  EXPECT_EQ(std::tuple(e.base_phase_rows, e.family1_offset_rows, e.family_stride_rows, e.family_wrap_rows),
            std::tuple(316, 58, 1, 1536));
  EXPECT_EQ(e.split_segments, (std::array<std::int32_t, 4>{64, 64, 64, 60}));
  EXPECT_EQ(e.max_plane_bytes, synthetic_profile().encoder.max_plane_bytes);  // the rest is the profile's

  // The qualified mode must equal the profile's reference, which the synthetic profile holds.
  const auto qualified = build_mode_lattice(synthetic_profile(), standard_graph());
  ASSERT_TRUE(qualified.ok()) << qualified.error;
  EXPECT_EQ(qualified.value->swath_rows, 252);
  for (const auto& edit : std::vector<std::function<void(DirectPrintEncoder&)>>{
           [](DirectPrintEncoder& x) { x.base_phase_rows += 1; }, [](DirectPrintEncoder& x) { x.split_segments[3] -= 1; },
           [](DirectPrintEncoder& x) { x.pass_source_adjust_rows = 0; }}) {
    DirectPrintProfile differing = synthetic_profile();
    edit(differing.encoder);
    EXPECT_EQ(build_mode_lattice(differing, standard_graph()).error,
              "The live qualified 720x1800/6-pass lattice differs from the recovered PrintExp reference.");
  }
}

TEST(ModeLattice, Failures) {
  struct Case {
    const char* what;
    std::function<void(LivePrintExpGraph&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"five passes", [](LivePrintExpGraph& g) { g.pass_count = 5; },
       "The active PrintExp mode uses unsupported pass count 5; Direct Print supports 1/2/3/4/6/8/12 pass."},
      {"mixed nozzle counts", [](LivePrintExpGraph& g) { g.physical_channels[9].field_3_value = 128; },
       "The active PrintExp mode mixes incompatible physical nozzle counts."},
      {"CIns outside", [](LivePrintExpGraph& g) { g.physical_channels[0].c_ins = 5; },
       "The active PrintExp mode has a physical channel outside its CIns domain."},
      {"a bank unused", [](LivePrintExpGraph& g) { g.c_ins_count = 6; },
       "The active PrintExp mode does not contain every declared CIns channel bank."},
      {"fractional Y integration", [](LivePrintExpGraph& g) { g.field_1_value = 700; },
       "The active PrintExp mode has a fractional DPI integration lattice."},
      {"nozzles not in four blocks", [](LivePrintExpGraph& g) {
         for (PhysicalChannel& c : g.physical_channels) c.field_3_value = 258;
       },
       "The recovered PrintExp physical block lattice is not integral."},
  };
  for (const Case& c : cases) {
    LivePrintExpGraph g = standard_graph();
    c.edit(g);
    EXPECT_EQ(build_mode_lattice(unqualified(), g).error, c.error) << c.what;
  }
  DirectPrintProfile other = unqualified();
  other.encoder.algorithm = "printexp-live-physical-graph-v1";
  EXPECT_EQ(build_mode_lattice(other, standard_graph()).error, "The selected Direct Print encoder algorithm is not implemented.");
}

std::size_t channel_index(const LivePrintExpGraph& g, std::int32_t head, std::int32_t channel) {
  for (std::size_t i = 0; i < g.physical_channels.size(); ++i)
    if (g.physical_channels[i].head_index == head && g.physical_channels[i].channel_number == channel) return i;
  throw std::runtime_error("no such channel");
}

TEST(LiveMapping, SourceCohorts) {
  const LivePrintExpGraph& g = standard_graph();
  const auto r = build_source_cohorts(g);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.value->size(), 5u);  // K, C, M, Y on head 0 and the white group on head 1
  const SourceCohort& white = r.value->back();
  EXPECT_EQ(std::tuple(white.logical_group, white.source_slot, white.lane, white.reference_head, white.reference_channel_number),
            std::tuple(4, 4, 0, 1, 0));
  ASSERT_EQ(white.entries.size(), 8u);
  // Channels 0 and 7 form a pair owned by channel 0; channel 6 pairs with 1, not with 0.
  EXPECT_TRUE(white.entries[7].symmetric);
  EXPECT_EQ(white.entries[7].owner_channel, channel_index(g, 1, 0));
  EXPECT_EQ(white.entries[0].owner_channel, channel_index(g, 1, 0));
  EXPECT_EQ(white.entries[6].owner_channel, channel_index(g, 1, 1));
  // Head 0's groups hold neighbouring channels, never partners.
  EXPECT_FALSE(r.value->front().entries[0].symmetric);
  EXPECT_EQ(r.value->front().lane, 0);
  LivePrintExpGraph conflicting = g;
  conflicting.physical_channels[channel_index(g, 1, 7)].c_ins = 3;
  EXPECT_EQ(build_source_cohorts(conflicting).error,
            "A live PrintExp symmetric source-phase cohort has conflicting source, direction, YIns, or CIns bindings.");
}

TEST(LiveMapping, YRegistrationAndProviderOffsets) {
  DirectPrintEncoderParameters e;
  e.family_stride_rows = 4;
  const LivePrintExpGraph& g = standard_graph();
  // The standard mode has one XIns bank; two banks here, head 0 channel 5 in bank 1.
  LivePrintExpGraph banks = g;
  banks.x_ins_count = banks.base_x_ins_count = 2;
  banks.physical_channels[channel_index(g, 0, 5)].x_ins = 1;
  // n = 2, X = K = 2, Y = 2: v = 4, r = 0, s = 1.
  const auto y = resolve_y_registration(e, banks, banks.physical_channels[channel_index(g, 0, 5)], 0);
  ASSERT_TRUE(y.ok()) << y.error;
  EXPECT_EQ(y.value->registration, -12);
  EXPECT_EQ(y.value->phase, 2);
  e.family_stride_rows = 3;
  EXPECT_EQ(resolve_y_registration(e, banks, banks.physical_channels[0], 0).error,
            "A live PrintExp channel has invalid selected-mode Y grouping.");

  // A provider on a reversed head takes the X offset of the mirrored slot.
  LivePrintExpGraph reversed = g;
  for (PhysicalChannel& c : reversed.physical_channels)
    if (c.head_index == 1) c.odd_grid_row = true;
  const PhysicalChannel& ch2 = reversed.physical_channels[channel_index(g, 1, 2)];
  EXPECT_EQ(find_provider_x_offset(reversed, ch2, 1), g.channel_x_left[13]);
  EXPECT_EQ(find_provider_x_offset(reversed, ch2, 0), g.channel_x_right[13]);
  EXPECT_EQ(find_provider_x_offset(g, g.physical_channels[channel_index(g, 1, 2)], 1), g.channel_x_left[10]);
  EXPECT_EQ(find_provider_x_offset(g, ch2, 2), std::nullopt);
}

TEST(LiveMapping, FourLaneLayoutAndAnchors) {
  // Process colours on symmetric pairs of head 0: K on 0 and 7, C on 1 and 6, M on 2 and 5, Y on 3 and 4.
  LivePrintExpGraph g = standard_graph();
  for (PhysicalChannel& c : g.physical_channels)
    if (c.head_index == 0) c.source_color = std::min(c.channel_number, 7 - c.channel_number);
  const FourLaneLayout layout = build_four_lane_layout(g, false);
  ASSERT_TRUE(layout.valid) << layout.error;
  // Lane 0 is cyan (channels 1 and 6): reference channel 1, distance 1.
  EXPECT_EQ(g.physical_channels[*layout.direction_reference[0]].channel_number, 1);
  EXPECT_EQ(g.physical_channels[*layout.source_phase_reference[0]].channel_number, 1);
  EXPECT_EQ(layout.distance, (std::array<std::int32_t, 4>{1, 2, 3, 0}));
  // Only colours 1 and 2: lanes 2 and 3 are empty.
  LivePrintExpGraph two = g;
  for (PhysicalChannel& c : two.physical_channels)
    if (c.head_index == 0) c.source_color = c.channel_number < 4 ? 1 : 2;
  EXPECT_EQ(build_four_lane_layout(two, false).error, "A live PrintExp mapper does not resolve to one physical channel pair.");
  EXPECT_EQ(build_four_lane_layout(g, true).error, "The live PrintExp white layout does not contain four logical channel pairs.");

  // Window 100 and anchor 3: q = 24. Direction 1 stays on plane 0 up to x = 2q and moves to the
  // second plane at 2q + 2.
  std::array<std::array<std::array<std::int32_t, 2>, 4>, 2> anchors{};
  anchors[1][0] = {3, 5};
  anchors[0][0] = {3, 5};
  const std::array<std::array<std::int32_t, 2>, 2> second = {{{7, 9}, {11, 13}}};
  const auto at_2q = map_fixed_anchor(anchors, second, 0, 1, 0, 48, 200, 100);
  ASSERT_TRUE(at_2q);
  EXPECT_EQ(std::pair(at_2q->plane, at_2q->position), std::pair(0, std::int64_t{99}));
  const auto after = map_fixed_anchor(anchors, second, 0, 1, 0, 50, 200, 100);
  ASSERT_TRUE(after);
  EXPECT_EQ(std::pair(after->plane, after->position), std::pair(1, std::int64_t{11}));
  // Direction 0 mirrors it from the last even byte (198): k = 150.
  const auto mirrored = map_fixed_anchor(anchors, second, 0, 0, 0, 150, 200, 100);
  EXPECT_EQ(std::pair(mirrored->plane, mirrored->position), std::pair(0, std::int64_t{99}));
  const auto before = map_fixed_anchor(anchors, second, 0, 0, 0, 148, 200, 100);
  EXPECT_EQ(std::pair(before->plane, before->position), std::pair(1, std::int64_t{7}));
  EXPECT_EQ(map_fixed_anchor(anchors, second, 0, 1, 0, 51, 200, 100), std::nullopt);
}

TEST(LiveMapping, XMappers) {
  LivePrintExpGraph g = standard_graph();
  for (PhysicalChannel& c : g.physical_channels)
    if (c.head_index == 0) c.source_color = std::min(c.channel_number, 7 - c.channel_number);
  const FourLaneLayout layout = build_four_lane_layout(g, false);
  ASSERT_TRUE(layout.valid) << layout.error;
  DirectPrintEncoderParameters e = synthetic_profile().encoder;
  e.nozzle_rows = 4;
  // Lane 0 is channel 1: X 11 and 254, source/output gap 32 - 16 = 16. Direction 1, member 0
  // starts at 8 + 2 x 16 = 40; direction 0, member 1 at 252, counted from the last even byte.
  const auto table = build_live_x_mapper(e, g, layout, 8, 1000, 900);
  ASSERT_TRUE(table.ok()) << table.error;
  const auto& d1 = (*table.value)[1][0][0][0];
  ASSERT_EQ(d1.size(), 4u);
  EXPECT_EQ(std::pair(d1[1].x, d1[1].offset), std::pair(std::int64_t{2}, std::int64_t{44 * 4}));
  const auto& d0 = (*table.value)[0][0][1][0];
  ASSERT_EQ(d0.size(), 4u);
  EXPECT_EQ(std::pair(d0[0].x, d0[0].offset), std::pair(std::int64_t{0}, std::int64_t{264 * 4}));
  EXPECT_EQ(build_live_x_mapper(e, g, layout, 8, 100, 80).error, "A live PrintExp X mapping falls outside its source plane.");
  EXPECT_EQ(build_live_x_mapper(e, g, layout, 8, 1000, 1001).error,
            "The live PrintExp X mapper has invalid source/output geometry.");
  FourLaneLayout missing = layout;
  missing.direction_reference[2].reset();
  EXPECT_EQ(build_live_x_mapper(e, g, missing, 8, 1000, 900).error, "The live PrintExp X mapper is missing a reference channel.");

  // The profile's own anchors map; a negative direction-0 anchor falls outside any plane.
  const auto fixed = build_fixed_x_mapper(e, false, 8, 1000000);
  ASSERT_TRUE(fixed.ok()) << fixed.error;
  EXPECT_EQ((*fixed.value)[1][3][1][0].size() + (*fixed.value)[1][3][1][1].size(), 4u);
  EXPECT_EQ(build_fixed_x_mapper(e, false, 8, 1).error, "Direct-print X mapping falls outside the selected profile plane.");
  e.process.dir0_high_anchors[2] = {-5, -6};
  EXPECT_EQ(build_fixed_x_mapper(e, false, 8, 1000000).error, "Direct-print X mapping falls outside the selected profile plane.");
}

}  // namespace
