#include "directprint/config/job_nozzle_raster.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "directprint/config/job_pass_encoder.h"
#include "directprint/config/job_test_support.h"

namespace {

using namespace ryn::direct_print;
namespace job = qelvo_test::job;

// The standard printer rebuilt for the four-lane layouts: head 0 carries the process colours in
// mirrored pairs (channels c and 7 - c), head 1 four white groups of mirrored pairs; every channel
// at X 0, and an X fire extent of 80 bytes.
LivePrintExpGraph four_lane_graph() {
  LivePrintExpGraph g = job::standard_graph();
  const std::int32_t process_source[8] = {1, 2, 3, 0, 0, 3, 2, 1};
  for (PhysicalChannel& c : g.physical_channels) {
    const std::int32_t mirror = std::min(c.channel_number, 7 - c.channel_number);
    if (c.head_index == 0) {
      c.source_color = process_source[c.channel_number];
    } else {
      c.source_color = 4;
      c.group_index = 4 + mirror;
    }
  }
  g.channel_x_left.assign(16, 0.0);
  g.channel_x_right.assign(16, 0.0);
  g.x_fire_extent = 80;
  return g;
}

// The synthetic profile with windows of 90 (output) and 100 (source) bytes for a 10-byte row:
// alignment 2, source service bytes 26 (10 beyond the output's 16), lattice 100 mod 3 = 1.
DirectPrintProfile window_profile() {
  DirectPrintProfile p = *job::synthetic_profile();
  p.encoder.plane_alignment = 2;
  p.encoder.source_service_bytes = 26;
  p.encoder.source_lattice_modulus = 3;
  p.encoder.source_lattice_residue = 1;
  return p;
}

ReusableNozzleLane lane(const std::string& name, std::uint32_t index, std::int32_t member, std::int32_t rows) {
  ReusableNozzleLane l;
  l.name = name;
  l.lane_index = index;
  l.member = {member, member};
  l.band_start = 1;
  l.rows = rows;
  l.drop_codes = {0, 1, 2, 3};
  return l;
}

// A request of `rows` template rows of 40 pixels drawn in direction 1 by the normal mapper.
ReusableNozzleRequest request(std::int32_t rows, std::vector<ReusableNozzleLane> lanes) {
  ReusableNozzleRequest q;
  q.direction = 1;
  q.output_width_px = 40;
  q.template_width_px = 40;
  q.template_rows = rows;
  q.use_normal_mapper = true;
  q.template_values.assign(40 * static_cast<std::size_t>(rows), 0);
  q.lanes = std::move(lanes);
  return q;
}

TEST(NozzleRaster, RequestAndLaneChecks) {
  const DirectPrintProfile profile = window_profile();
  const LivePrintExpGraph g = four_lane_graph();
  ReusableNozzleRequest q = request(2, {lane("process", 0, 0, 2)});
  q.template_values[5] = 4;
  EXPECT_EQ(map_reusable_nozzle_raster(profile, q, g).error, "Reusable nozzle template contains a non-semantic 2-bpp value.");
  q.template_values[5] = 1;
  ASSERT_EQ(map_reusable_nozzle_raster(profile, q, g).error, "");
  q.template_values.pop_back();
  EXPECT_EQ(map_reusable_nozzle_raster(profile, q, g).error, "Reusable nozzle raster request has invalid template geometry.");

  // One lane index and member twice is a duplicate; the other member of the pair is allowed.
  q = request(2, {lane("process", 1, 0, 2), lane("process", 1, 0, 2)});
  EXPECT_EQ(map_reusable_nozzle_raster(profile, q, g).error,
            "Reusable nozzle lane 'process' has an invalid or duplicate physical mapper.");
  q.lanes[1].member = {1, 1};
  EXPECT_EQ(map_reusable_nozzle_raster(profile, q, g).error, "");

  struct Case {
    const char* what;
    std::function<void(ReusableNozzleLane&)> edit;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"safety row past the lane", [](ReusableNozzleLane& l) { l.hard_safety_rows = {3}; },
            "Reusable nozzle lane 'white' has an invalid hard-safety mask."},
           {"safety row twice", [](ReusableNozzleLane& l) { l.hard_safety_rows = {2, 2}; },
            "Reusable nozzle lane 'white' has an invalid hard-safety mask."},
           {"shared drop code", [](ReusableNozzleLane& l) { l.drop_codes = {0, 1, 1, 3}; },
            "Reusable nozzle lane 'white' has duplicate or out-of-range live drop codes."},
           {"unknown name", [](ReusableNozzleLane& l) { l.name = "black"; },
            "Reusable nozzle lane 'black' has an invalid or duplicate physical mapper."},
           {"too many rows", [](ReusableNozzleLane& l) { l.rows = 3; },
            "Reusable nozzle lane 'white' has an invalid or duplicate physical mapper."},
       }) {
    SCOPED_TRACE(c.what);
    ReusableNozzleRequest r = request(2, {lane("white", 2, 0, 2)});
    c.edit(r.lanes[0]);
    EXPECT_EQ(map_reusable_nozzle_raster(profile, r, g).error, c.error);
  }
  // A lane taller than the band of 256 rows.
  ReusableNozzleRequest tall = request(257, {lane("white", 0, 0, 257)});
  EXPECT_EQ(map_reusable_nozzle_raster(profile, tall, g).error, "Reusable nozzle lane exceeds the profile nozzle band.");
}

TEST(NozzleRaster, NormalMapperPlacesAndMerges) {
  const DirectPrintProfile profile = window_profile();
  const LivePrintExpGraph g = four_lane_graph();
  // Process lane 0 draws pixel 1 of row 0: with every X position 0 its direction-1 anchor is the
  // source-service gap twice (20), and direction 1 drops the first 2 x (100 - 90) source columns,
  // so the byte lands in output column 0. A 10-byte row is residue 1 of the lattice modulus 3, so
  // ImgLoader byte 0 samples pixels 1..4 in direction 1.
  ReusableNozzleRequest q = request(1, {lane("process", 0, 0, 1)});
  q.template_values[1] = 3;
  const ReusableNozzleRaster one = map_reusable_nozzle_raster(profile, q, g);
  ASSERT_EQ(one.error, "");
  EXPECT_EQ(std::tuple(one.width_bytes, one.columns, one.payload_len), std::tuple(10, 180, 180u * 1024));
  EXPECT_EQ(one.lane_row_offsets, std::vector<std::int32_t>{0});
  EXPECT_EQ(one.payload[0], 0b11000000);
  EXPECT_EQ(std::count_if(one.payload.begin(), one.payload.end(), [](std::uint8_t b) { return b != 0; }), 1);
  // Direction 0 keeps the source columns from 0: the direction-0 anchor of member 0 is 1.
  q.direction = 0;
  const ReusableNozzleRaster back = map_reusable_nozzle_raster(profile, q, g);
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(std::count_if(back.payload.begin(), back.payload.end(), [](std::uint8_t b) { return b != 0; }), 1);

  // White lane 0 shares lane 0's rows (offset 0) and columns: pixel 2 merges into the same byte,
  // pixel 1 again collides in the same 2-bit position.
  ReusableNozzleRequest both = request(1, {lane("process", 0, 0, 1), lane("white", 0, 0, 1)});
  both.template_values[1] = 3;
  both.lanes[1].x_offset = 1;  // the white lane draws template pixel 1 at pixel 2
  const ReusableNozzleRaster merged = map_reusable_nozzle_raster(profile, both, g);
  ASSERT_EQ(merged.error, "");
  EXPECT_EQ(merged.payload[0], 0b11110000);
  both.lanes[1].x_offset = 0;
  EXPECT_EQ(map_reusable_nozzle_raster(profile, both, g).error,
            "Reusable nozzle lane 'white' overlaps a previously placed physical lane.");

  // Service verification: an all-zero template row fails unless its nozzle is a safety row.
  ReusableNozzleRequest service = request(2, {lane("process", 1, 0, 2)});
  service.verify_service_nozzles = true;
  service.template_values[1] = 1;  // row 0 fires, row 1 (nozzle 2) is empty
  EXPECT_EQ(map_reusable_nozzle_raster(profile, service, g).error,
            "Reusable nozzle lane 'process' lost a service-testable nozzle in the normal mapper.");
  service.lanes[0].hard_safety_rows = {2};
  const ReusableNozzleRaster guarded = map_reusable_nozzle_raster(profile, service, g);
  ASSERT_EQ(guarded.error, "");
  EXPECT_EQ(guarded.lane_row_offsets, std::vector<std::int32_t>{256});  // process lane 1 sits one band in
}

TEST(NozzleRaster, HardDataFillMapper) {
  const DirectPrintProfile& profile = *job::synthetic_profile();
  const LivePrintExpGraph& g = job::standard_graph();
  ReusableNozzleRequest q = request(3, {lane("process", 0, 0, 3)});
  q.use_normal_mapper = false;
  q.lanes[0].head = 0;
  q.lanes[0].channel = 5;
  q.lanes[0].band_start = 11;
  for (std::size_t x = 0; x < 40; ++x) q.template_values[40 + x] = 3;  // row 1 solid
  const ReusableNozzleRaster r = map_reusable_nozzle_raster(profile, q, g);
  ASSERT_EQ(r.error, "");
  // 5 data bytes + 67 offset bytes per row, 16 channels of 256 rows; fire length 4 x 72.
  EXPECT_EQ(std::tuple(r.payload_len, r.columns), std::tuple(72u * 16 * 256, 288));
  // Channel 5 lies 2 channels from the head's edge: 2 x 256 + band start 11 - 1.
  EXPECT_EQ(r.lane_row_offsets, std::vector<std::int32_t>{522});
  // Lane row 1 is nozzle 12 (row 11 of the band); 0x11 maps it twice, storing and sending, so the
  // solid row is transmitted as row 11 of output channel 5 at the provider's direction-1 offset.
  const std::uint64_t xb = static_cast<std::uint64_t>(g.channel_x_left[5]) / 4;
  std::size_t nonzero = 0;
  for (std::size_t i = 0; i < r.payload.size(); ++i)
    if (r.payload[i] != 0) {
      ++nonzero;
      EXPECT_EQ(i % 256, 11u);
      EXPECT_EQ((i / 256) % 16, 5u);
      EXPECT_GE(i / 256 / 16, xb);
    }
  EXPECT_EQ(nonzero, 5u);
  // A lane on an unknown channel, or the same channel twice.
  q.lanes[0].channel = 8;
  EXPECT_EQ(map_reusable_nozzle_raster(profile, q, g).error, "Reusable nozzle lane 'process' has an invalid live physical binding.");
  q.lanes[0].channel = 5;
  q.lanes.push_back(q.lanes[0]);
  EXPECT_EQ(map_reusable_nozzle_raster(profile, q, g).error, "Reusable nozzle lane 'process' has an invalid live physical binding.");
  // Verification: row 0 and 2 of the template are empty.
  q.lanes.pop_back();
  q.verify_service_nozzles = true;
  EXPECT_EQ(map_reusable_nozzle_raster(profile, q, g).error,
            "Reusable nozzle lane 'process' lost a service-testable nozzle in HardDataFill.");
  q.lanes[0].hard_safety_rows = {11, 13};
  EXPECT_EQ(map_reusable_nozzle_raster(profile, q, g).error, "");
}

}  // namespace
