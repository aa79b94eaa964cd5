// Run configuration, sheet geometry, row mapping, halos, the white-choke plane helpers and the
// full-buffer memory estimate of the sheet RIP.

#include "rip/pipeline/stream_rip_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "rip/pipeline/full_buffer_rip.h"
#include "rip/pipeline/sheet_plan.h"
#include "rip/pipeline/stream_rip_config.h"
#include "rip/pipeline/streaming_strips.h"
#include "support/error_of.h"

namespace {

using namespace ryn;
using qelvo_test::error_of;

// Defaults come first, then one job is pushed through plan_white_choke with out-of-range adaptive
// values, and last the source job is changed to show that the configuration does not follow it.
TEST(StreamRipConfig, MakeCopiesJobAndClampsAdaptiveFieldsInThePlan) {
  JobSettings job;
  const StreamRipConfig made = make_stream_rip_config(job);
  EXPECT_EQ(made.src_dpi, 300u);
  EXPECT_EQ(made.strip_h_px, 1024u);
  EXPECT_EQ(made.stream_pipeline_depth, 3u);
  EXPECT_EQ(made.job, job);
  EXPECT_EQ(made.sheet_width_in(), job.sheet_width_in);

  // The adaptive fields are decided by the plan from the job, clamped there once.
  struct Case {
    // The first three fields are written into the job; the want_ fields and mode are what the plan
    // must return for them.
    WhiteChokeAlgorithm alg;
    std::int32_t min_width;
    float threshold;
    WhiteChokeMode mode;
    std::uint32_t want_width;
    float want_threshold;
  };
  // The minimum width is held to 1..16 in adaptive mode, so 0 becomes 1 and 40 becomes 16, while
  // the other modes report 1 whatever the job says. The threshold is held to 0..100. NaN compares
  // false against both bounds, so a plain clamp would let it through; here it must become 0 in
  // adaptive mode and 85 in production mode. The baseline and legacy algorithms both plan as
  // production.
  const Case cases[] = {
      {WhiteChokeAlgorithm::adaptive, 0, -5.0f, WhiteChokeMode::adaptive, 1, 0.0f},
      {WhiteChokeAlgorithm::adaptive, 40, std::nanf(""), WhiteChokeMode::adaptive, 16, 0.0f},
      {WhiteChokeAlgorithm::hybrid, 40, 120.0f, WhiteChokeMode::hybrid, 1, 100.0f},
      {WhiteChokeAlgorithm::production, 3, std::nanf(""), WhiteChokeMode::production, 1, 85.0f},
      {WhiteChokeAlgorithm::baseline, 3, 50.0f, WhiteChokeMode::production, 1, 50.0f},
      {WhiteChokeAlgorithm::legacy_same_grid_distance_mask, 3, 50.0f, WhiteChokeMode::production, 1,
       50.0f},
  };
  const RipRunEnvironment environment;
  // The job is shared by all cases, so each pass has to set all three fields or values from the
  // previous case would leak in.
  for (const Case& c : cases) {
    job.white_choke_algorithm = c.alg;
    job.white_choke_adaptive_min_width_dots = c.min_width;
    job.white_choke_adaptive_lightness_threshold = c.threshold;
    const WhiteChokePlan choke = plan_white_choke(make_stream_rip_config(job), environment);
    EXPECT_EQ(choke.mode, c.mode);
    EXPECT_EQ(choke.min_width_dots, c.want_width);
    EXPECT_FLOAT_EQ(choke.lightness_threshold, c.want_threshold);
  }
  // The configuration holds copies.
  JobSettings changed = job;
  StreamRipConfig cfg = make_stream_rip_config(changed);
  // The change comes after cfg was built, so a configuration that referred to the job would now
  // report 5.0. The check relies on the default sheet width not being 5.0.
  changed.sheet_width_in = 5.0f;
  EXPECT_NE(cfg.sheet_width_in(), 5.0f);
}

TEST(StreamRipGeometry, AlignItemsByPlacementMode) {
  struct Case {
    SheetPlacementMode mode;
    float content_w;
    float want_x0;
  };
  // With a 23 in sheet and a 0.5 in left margin, AlignLeft puts 10 in of content at 23 - 0.5 - 10
  // = 12.5, AlignRight puts it at 0, and AlignCenter takes half of 12.5. Content 23 in wide would
  // start at -0.5, so it falls back to 0.5.
  const Case cases[] = {
      {SheetPlacementMode::AlignLeft, 10.0f, 12.5f},
      {SheetPlacementMode::AlignLeft, 23.0f, 0.5f},  // wider than usable: the left margin
      {SheetPlacementMode::AlignRight, 10.0f, 0.0f},
      {SheetPlacementMode::AlignCenter, 10.0f, 6.25f},
  };
  for (const Case& c : cases) {
    StreamRipConfig cfg;
    cfg.job.sheet_width_in = 23.0f;
    cfg.job.sheet_margin_left_in = 0.5f;
    cfg.job.sheet_margin_top_in = 1.0f;
    cfg.job.sheet_margin_bottom_in = 2.0f;
    cfg.job.sheet_placement_mode = c.mode;
    Sheet sheet;
    sheet.length_in = 4.0f;
    SheetItem item;
    // The starting x of 2 appears in no expected value: alignment replaces it. The y of 0.5 moves
    // down by 0.5 to meet the 1.0 top margin, and that same shift is the leading 0.5 in both terms
    // of the length formula below.
    item.x_in = 2.0f;
    item.y_in = 0.5f;
    item.width_in = c.content_w;
    item.height_in = 3.0f;
    sheet.items.push_back(item);
    const PlacedExtent placed = align_rip_sheet_items(sheet, cfg);
    EXPECT_FLOAT_EQ(sheet.items[0].x_in, c.want_x0);
    EXPECT_FLOAT_EQ(sheet.items[0].y_in, 1.0f);
    EXPECT_FLOAT_EQ(placed.width_in, c.want_x0 + c.content_w);
    EXPECT_FLOAT_EQ(placed.height_in, 4.0f);
    EXPECT_FLOAT_EQ(sheet.length_in, 6.0f);  // max(0.5 + 3.5 + 2, 0.5 + 4)
  }
}

TEST(StreamRipGeometry, ChokePadAndHalos) {
  StreamRipConfig cfg = make_stream_rip_config(JobSettings{});
  const RipRunEnvironment environment;
  // Captures by reference and plans again on each call, so every check sees the cfg edits made
  // just before it. The edits accumulate, which makes the order of the steps below matter.
  const auto pad = [&] { return plan_white_choke(cfg, environment).canvas_pad_in; };
  EXPECT_FLOAT_EQ(pad(), 1.0f / 300.0f);  // 0.5 px -> radius 1
  cfg.src_dpi = 600;
  EXPECT_FLOAT_EQ(pad(), 1.0f / 600.0f);  // 1 px at 600 dpi
  cfg.src_dpi = 300;
  cfg.job.white_choke_amount_px_at_300dpi = 1.5f;
  EXPECT_FLOAT_EQ(pad(), 2.0f / 300.0f);  // the radius in whole source pixels
  cfg.job.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
  EXPECT_FLOAT_EQ(pad(), 2.0f / 300.0f);
  cfg.job.white_choke_algorithm = WhiteChokeAlgorithm::hybrid;
  // Hybrid asks for no canvas pad even with the amount still at 1.5 px.
  EXPECT_EQ(pad(), 0.0f);
  cfg.job.white_choke_algorithm = WhiteChokeAlgorithm::production;
  cfg.job.white_choke_enabled = false;
  EXPECT_EQ(pad(), 0.0f);
  // Choking is switched back on first, so that the zero below can only come from the SpotOnly
  // mode.
  cfg.job.white_choke_enabled = true;
  cfg.job.white_generation_mode = WhiteGenerationMode::SpotOnly;
  EXPECT_EQ(pad(), 0.0f);

  PrintMode mode;
  mode.y_dpi = 1800;
  // 1800 is exactly 6 times 300 and needs no halo, whereas 1000 / 300 is fractional and does. When
  // the two resampling modes differ, the larger halo wins: 3 for smooth against 1 for hard.
  EXPECT_EQ(resampling_halo_rows(300, mode, ResamplingMode::smooth, ResamplingMode::smooth), 0u);
  mode.y_dpi = 1000;
  EXPECT_EQ(resampling_halo_rows(300, mode, ResamplingMode::smooth, ResamplingMode::smooth), 3u);
  EXPECT_EQ(resampling_halo_rows(300, mode, ResamplingMode::hard, ResamplingMode::smooth), 3u);
  EXPECT_EQ(resampling_halo_rows(300, mode, ResamplingMode::hard, ResamplingMode::hard), 1u);
  mode.y_dpi = 1800;
  // A false last argument or a zero choke amount is each enough to remove the halo.
  EXPECT_EQ(adaptive_choke_halo_rows(300, mode, WhiteChokeMode::adaptive, 0.5f, 1, false), 0u);
  EXPECT_EQ(adaptive_choke_halo_rows(300, mode, WhiteChokeMode::adaptive, 0.0f, 1, true), 0u);
  // 0.5 px at 300 dpi is a disc of r = 3 device rows at 1800 dpi. Device reach: production
  // r + 1 = 4, hybrid 2 (r + 1) = 8, adaptive with min width 1 max(3 r, 6 + r, r + 1) = 9 and
  // with min width 12 max(3 r + 12, 72 + r) = 75; in source rows ceil(reach / 6) + 3.
  EXPECT_EQ(adaptive_choke_halo_rows(300, mode, WhiteChokeMode::production, 0.5f, 1, true), 4u);
  EXPECT_EQ(adaptive_choke_halo_rows(300, mode, WhiteChokeMode::hybrid, 0.5f, 1, true), 5u);
  EXPECT_EQ(adaptive_choke_halo_rows(300, mode, WhiteChokeMode::adaptive, 0.5f, 1, true), 5u);
  EXPECT_EQ(adaptive_choke_halo_rows(300, mode, WhiteChokeMode::adaptive, 0.5f, 12, true), 16u);
}

TEST(StreamRipGeometry, RowMappingAndSizes) {
  EXPECT_EQ(map_source_row_to_device_row(0, 100, 300, 1800), 0u);
  EXPECT_EQ(map_source_row_to_device_row(100, 100, 300, 1800), 600u);
  EXPECT_EQ(map_source_row_to_device_row(101, 100, 300, 1800), 600u);  // clamped to the height
  EXPECT_EQ(map_source_row_to_device_row(5, 100, 300, 540), 9u);       // 9.0
  // A source height of zero has no valid mapping and must throw instead of dividing by it.
  EXPECT_EQ(error_of([] { map_source_row_to_device_row(0, 0, 300, 600); }),
            "StreamRip: invalid source/device Y mapping");

  EXPECT_EQ(source_pixels_from_inches(1.0, 300, "sheet width"), 300u);
  // 300.03 pixels round up, so a sheet never loses a partly covered last pixel.
  EXPECT_EQ(source_pixels_from_inches(1.0001, 300, "sheet width"), 301u);
  EXPECT_EQ(source_pixels_from_inches(0.0, 300, "sheet width"), 0u);
  // 2e7 in at 300 dpi is 6e9 pixels, above the uint32 maximum of about 4.29e9.
  EXPECT_EQ(error_of([] { source_pixels_from_inches(2e7, 300, "sheet height"); }),
            "StreamRip: sheet height source pixels exceed uint32 limit");
  EXPECT_EQ(error_of([] { source_pixels_from_inches(-1.0, 300, "sheet height"); }),
            "StreamRip: invalid sheet height dimension");
  EXPECT_EQ(device_pixels_from_source(301, 300, 360, "width"), 361u);  // 361.2
  // Even an empty source yields one device pixel, so the result cannot be zero here.
  EXPECT_EQ(device_pixels_from_source(0, 300, 360, "width"), 1u);
  // The product would be 2 to the power 80, which wraps to 0 in 64 bits if it is not checked
  // beforehand.
  EXPECT_EQ(error_of([] { checked_size_mul(1ull << 40, 1ull << 40, "x"); }),
            "StreamRip: x size overflow");
  EXPECT_EQ(error_of([] { require_finite_coordinate(INFINITY, "item x"); }),
            "StreamRip: invalid item x coordinate");
}

TEST(StreamRipGeometry, ChannelPlaneHelpers) {
  const std::uint32_t w = 2;
  const std::uint32_t h = 1;
  // C M Y K W Spot1 Off
  BytePlanes planes = {{10, 0}, {0, 200}, {0, 0}, {0, 0}, {255, 255}, {30, 40}, {99, 99}};
  const std::vector<std::uint32_t> ids = {0, 1, 2, 3, 4, 5, 20};
  // The arguments after the ids are the wanted id, a fallback index and the smallest accepted
  // plane size. The index counts only when the id list is empty: id 6 is absent below and gives
  // null despite the valid index 4.
  EXPECT_EQ(find_channel_plane(planes, ids, 4, 0, 2), planes[4].data());
  EXPECT_EQ(find_channel_plane(planes, ids, 6, 4, 2), nullptr);  // absent id
  EXPECT_EQ(find_channel_plane(planes, {}, 0, 4, 2), planes[4].data());
  EXPECT_EQ(find_channel_plane(planes, {}, 0, 9, 2), nullptr);
  EXPECT_EQ(find_channel_plane(planes, ids, 0, 0, 3), nullptr);  // too small

  // White and Off never count as ink; Spot1 does.
  EXPECT_EQ(build_color_occupancy_plane(planes, ids, w, h), (std::vector<std::uint8_t>{30, 200}));
  // Without ids only the first four planes count.
  EXPECT_EQ(build_color_occupancy_plane(planes, {}, w, h), (std::vector<std::uint8_t>{10, 200}));

  // Paper white is light, full black is not; a threshold of 0 with alpha marks everything.
  BytePlanes cmyk = {{0, 0}, {0, 0}, {0, 0}, {0, 255}};
  EXPECT_EQ(build_light_protection_mask(cmyk, {}, w, h, 85.0f, nullptr),
            (std::vector<std::uint8_t>{255, 0}));
  const std::uint8_t alpha[2] = {0, 255};
  EXPECT_EQ(build_light_protection_mask(cmyk, {}, w, h, 0.0f, alpha),
            (std::vector<std::uint8_t>{255, 255}));
  // Without C, M, Y and K the mask stays empty.
  EXPECT_EQ(build_light_protection_mask(cmyk, {4, 4, 4, 4}, w, h, 0.0f, nullptr),
            (std::vector<std::uint8_t>{0, 0}));
}

TEST(FullBufferRip, MemoryEstimateAndCapEdge) {
  FullBufferEstimateInput in;
  in.src_width = 100;
  in.src_height = 50;
  in.dev_width = 120;
  in.dev_height = 50;
  in.channel_count = 5;
  in.color_resampling = ResamplingMode::hard;
  in.white_resampling = ResamplingMode::hard;
  // Both modes hard, no occupancy: 5000*6 + 6000*5 + 120*1*4.
  EXPECT_EQ(estimate_full_buffer_bytes(in), 30000u + 30000u + 480u);
  in.needs_occupancy = true;
  in.light_protection = true;
  in.parallel_channels = true;
  in.color_resampling = ResamplingMode::smooth;
  // planes 8; scratch = 50*120*5 + 6000*5 + 120*5.
  EXPECT_EQ(estimate_full_buffer_bytes(in), 5000u * 8 + 6000u * 5 + (30000u + 30000u + 600u) * 4);

  // Exactly 2 GiB passes, one byte more fails (one source row of 1 x 1, 5 channels hard).
  FullBufferEstimateInput edge;
  edge.channel_count = 1;
  edge.color_resampling = ResamplingMode::hard;
  edge.white_resampling = ResamplingMode::hard;
  edge.src_width = 1;
  edge.dev_width = 1;
  edge.dev_height = 1;
  // estimate = 2 * src_height + 1 + 4
  edge.src_height =
      static_cast<std::uint32_t>((kFullBufferMemoryCapBytes - 5) / 2);  // odd remainder
  const std::uint64_t base = estimate_full_buffer_bytes(edge);
  // The subtraction on the next line is unsigned and would wrap to a huge height if base were
  // above the cap.
  ASSERT_LE(base, kFullBufferMemoryCapBytes);
  // With one channel and a width of 1, each device row adds one byte, so dev_height fills the gap
  // exactly. The cap is 2147483648 and base is 2147483647, which gives a height of 2.
  edge.dev_height = static_cast<std::uint32_t>(1 + (kFullBufferMemoryCapBytes - base));
  EXPECT_EQ(estimate_full_buffer_bytes(edge), kFullBufferMemoryCapBytes);
  EXPECT_NO_THROW(check_full_buffer_memory_cap(edge));
  edge.dev_height += 1;
  // The single excess byte vanishes when shown in MiB, so the message prints 2048 on both sides
  // although the comparison itself is made in bytes.
  EXPECT_EQ(error_of([&] { check_full_buffer_memory_cap(edge); }),
            "StreamRip full-buffer memory cap exceeded: estimate 2048 MiB > cap 2048 MiB");
  EXPECT_EQ(format_mib(1572864), "1.5 MiB");
}

}  // namespace
