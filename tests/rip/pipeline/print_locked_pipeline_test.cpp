// The print-locked final drop-map pipeline: placement geometry and blocks, the overlap sweep, and
// print-locked sheets end to end (reuse on and off, strip heights, overlapping items falling back
// to the sheet-wide composition).

#include "rip/pipeline/print_locked_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

#include "input/codecs/png_codec.h"
#include "rip/pipeline/sheet_rip.h"
#include "rip/pipeline/stream_rip.h"
#include "rip/pipeline/strip_compositor.h"
#include "compositor_test_support.h"
#include "sheet_rip_support.h"
#include "support/error_of.h"
#include "support/scoped_env.h"

namespace {

using namespace ryn;
using namespace ryn::sheet_test;
using qelvo_test::error_of;
using qelvo_test::ScopedEnv;
using Pipeline = PrintLockedDropMapPipeline;

constexpr DeviceSelection kHosonI3200{DeviceBoard::Hoson, PrintHead::i3200};

SheetItem sized_item(float x, float y, float w, float h) {
  SheetItem item;
  item.image_path = "/nonexistent/art.png";
  item.x_in = x;
  item.y_in = y;
  item.width_in = item.content_width_in = w;
  item.height_in = item.content_height_in = h;
  return item;
}

FinalDropMapPlan one_group_per_item(std::size_t n) {
  FinalDropMapPlan plan;
  for (std::size_t i = 0; i < n; ++i)
    plan.placements.push_back({i, i, 1, "key" + std::to_string(i)});
  return plan;
}

Pipeline::RuntimeConfig runtime_config(std::uint32_t x_dpi, std::uint32_t y_dpi,
                                       std::uint32_t padding) {
  Pipeline::RuntimeConfig rc;
  rc.source_dpi = 300;
  rc.device_x_dpi = x_dpi;
  rc.device_y_dpi = y_dpi;
  rc.block_rows = 1024;
  rc.source_padding_px = padding;
  rc.sheet_width = 100000;
  rc.sheet_height = 100000;
  rc.channels = {0, 1, 2, 3, 4};
  return rc;
}

TEST(PrintLockedGeometry, BlocksAndDevicePositionOfAPlacement) {
  StripCompositorConfig cc;
  cc.src_dpi = 300;
  StripCompositor compositor(cc);
  // 2,500 local rows at 300 dpi onto 1800 dpi in blocks of 1,024 source rows.
  const std::vector<SheetItem> items = {sized_item(2.0f, 1.0f, 1.0f, 2500.0f / 300.0f)};
  const auto runtimes = Pipeline::build_placement_runtimes(runtime_config(720, 1800, 0), items,
                                                           one_group_per_item(1), compositor);
  ASSERT_EQ(runtimes.size(), 1u);
  const Pipeline::PlacementRuntime& rt = runtimes[0];
  EXPECT_EQ(rt.local_height, 2500u);
  EXPECT_EQ(rt.device_height, 15000u);
  ASSERT_EQ(rt.blocks.size(), 3u);
  const std::uint32_t expected[3][4] = {
      {0, 1024, 0, 6144}, {1024, 1024, 6144, 6144}, {2048, 452, 12288, 2712}};
  for (std::size_t b = 0; b < 3; ++b) {
    EXPECT_EQ(rt.blocks[b].source_row0, expected[b][0]) << b;
    EXPECT_EQ(rt.blocks[b].source_rows, expected[b][1]) << b;
    EXPECT_EQ(rt.blocks[b].device_row0, expected[b][2]) << b;
    EXPECT_EQ(rt.blocks[b].device_rows, expected[b][3]) << b;
  }
  // The padding moves the local origin up and left: (600 - 30) x 720 / 300.
  const auto padded = Pipeline::build_placement_runtimes(runtime_config(720, 1800, 30), items,
                                                         one_group_per_item(1), compositor);
  EXPECT_EQ(padded[0].device_x, 1368);
  EXPECT_EQ(padded[0].local_width, 300u + 60u);

  // Every block maps to device rows, or the sheet is refused.
  Pipeline::RuntimeConfig coarse = runtime_config(720, 1, 0);
  coarse.block_rows = 10;
  EXPECT_EQ(error_of([&] {
              Pipeline::build_placement_runtimes(coarse, items, one_group_per_item(1), compositor);
            }),
            "PrintLockedDropMapPipeline: source block maps to zero device rows");
  // Members of a group must share their reference's geometry.
  const std::vector<SheetItem> two = {sized_item(0, 0, 1, 1), sized_item(2, 0, 1, 1.5f)};
  FinalDropMapPlan grouped;
  grouped.placements = {{0, 0, 2, "same"}, {1, 0, 2, "same"}};
  EXPECT_EQ(error_of([&] {
              Pipeline::build_placement_runtimes(runtime_config(720, 1800, 0), two, grouped,
                                                 compositor);
            }),
            "PrintLockedDropMapPipeline: reuse group geometry mismatch");
}

Pipeline::PlacementRuntime rect(std::uint64_t index, std::int64_t x, std::int64_t y,
                                std::uint32_t w, std::uint32_t h) {
  Pipeline::PlacementRuntime rt;
  rt.item_index = index;
  rt.device_x = x;
  rt.device_y = y;
  rt.device_width = w;
  rt.device_height = h;
  return rt;
}

TEST(PrintLockedGeometry, OverlapSweepAgreesWithPairwiseTest) {
  struct Case {
    const char* name;
    std::vector<Pipeline::PlacementRuntime> rects;
    bool overlap;
  };
  const std::vector<Case> cases = {
      {"touching columns", {rect(0, 0, 0, 10, 10), rect(1, 10, 0, 10, 10)}, false},
      {"touching rows", {rect(0, 0, 0, 10, 10), rect(1, 0, 10, 10, 10)}, false},
      {"one shared pixel", {rect(0, 0, 0, 10, 10), rect(1, 9, 9, 10, 10)}, true},
      {"same top", {rect(0, 0, 5, 10, 10), rect(1, 3, 5, 2, 2)}, true},
      {"contained", {rect(0, 0, 0, 10, 10), rect(1, 2, 2, 2, 2)}, true},
      {"above, reaching in", {rect(0, 0, 5, 10, 10), rect(1, 5, 0, 10, 6)}, true},
      {"retired before",
       {rect(0, 0, 0, 5, 30), rect(1, 5, 10, 5, 5), rect(2, 10, 0, 3, 30)},
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(Pipeline::rects_overlap(c.rects), c.overlap) << c.name;

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pos(0, 60);
  std::uniform_int_distribution<int> size(1, 12);
  for (int round = 0; round < 400; ++round) {
    std::vector<Pipeline::PlacementRuntime> rects;
    const int n = 2 + round % 7;
    for (int i = 0; i < n; ++i) {
      // Drawn one after the other: the order of a call's arguments is not fixed, and the same
      // seed must give the same placements with every compiler.
      const int x = pos(rng);
      const int y = pos(rng);
      const int w = size(rng);
      const int h = size(rng);
      rects.push_back(rect(i, x, y, w, h));
    }
    bool pairwise = false;
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) {
        const auto& a = rects[i];
        const auto& b = rects[j];
        pairwise = pairwise || (a.device_x < b.device_x + b.device_width &&
                                b.device_x < a.device_x + a.device_width &&
                                a.device_y < b.device_y + b.device_height &&
                                b.device_y < a.device_y + a.device_height);
      }
    }
    ASSERT_EQ(Pipeline::rects_overlap(rects), pairwise) << "round " << round;
  }
  EXPECT_EQ(error_of([] { Pipeline::validate_placement_rects({rect(0, 0, 0, 11, 5)}, 10, 10); }),
            "PrintLockedDropMapPipeline: placement is clipped by sheet bounds");
}

TEST(PrintLockedStrips, StripsAreRequestedInOrderAndAnEmptySheetIsBlank) {
  StripCompositorConfig cc;
  cc.src_dpi = 300;
  StripCompositor compositor(cc);
  RipEngineConfig ec;
  ec.src_dpi = 300;
  ec.x_dpi = 360;
  ec.y_dpi = 600;
  ec.n_channels = 5;
  ec.channel_roles = {0, 1, 2, 3, 4};
  ec.mask_dir = QELVO_MASK_CACHE_DIR;
  const RipEngine engine(ec);
  Pipeline::RuntimeConfig rc = runtime_config(360, 600, 0);
  rc.sheet_width = 40;
  rc.sheet_height = 30;
  const std::vector<SheetItem> items;
  const FinalDropMapPlan plan;
  Pipeline pipeline(rc, items, plan, compositor, engine);
  EXPECT_EQ(error_of([&] { pipeline.render_sheet_strip(0, 10); }),
            "PrintLockedDropMapPipeline: render requested before prepare");
  pipeline.prepare();
  EXPECT_EQ(error_of([&] { pipeline.prepare(); }),
            "PrintLockedDropMapPipeline: prepare called more than once");
  const std::vector<DropMap> first = pipeline.render_sheet_strip(0, 10);
  ASSERT_EQ(first.size(), 5u);
  for (const DropMap& m : first) {
    EXPECT_EQ(m.width, 40u);
    EXPECT_EQ(m.height, 10u);
    EXPECT_EQ(std::count(m.data.begin(), m.data.end(), 0), 400);
  }
  EXPECT_EQ(error_of([&] { pipeline.render_sheet_strip(0, 10); }),
            "PrintLockedDropMapPipeline: output strips must be contiguous and ordered");
  EXPECT_EQ(error_of([&] { pipeline.render_sheet_strip(10, 21); }),
            "PrintLockedDropMapPipeline: invalid output strip geometry");
  EXPECT_EQ(pipeline.render_sheet_strip(10, 20).front().height, 20u);

  // A plan that does not list the sheet's items is refused before anything is composed.
  const std::vector<SheetItem> one = {sized_item(0, 0, 0.01f, 0.01f)};
  Pipeline mismatched(rc, one, plan, compositor, engine);
  EXPECT_EQ(error_of([&] { mismatched.prepare(); }),
            "PrintLockedDropMapPipeline: planner/item count mismatch");
}

// Print-locked strips compose item by item: a source is held from the first block of its item to
// the last and opened once, then released while the strips go on.
TEST(PrintLockedStrips, ASourceIsHeldFromItsItemsFirstBlockToItsLast) {
  test::FakeSources src("print_locked_lifetime");
  const auto page = [](std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{30} * h * 4, 200);
    return test::make_image(30, h, true, {0, 1, 2, 6}, std::move(px), image_kind::kPdf);
  };
  // At 300 dpi: A covers sheet rows 0..29, B rows 90..119 (1:2 onto 600 dpi device rows).
  const std::string a = src.add("a.pdf", page(30), true);
  const std::string b = src.add("b.pdf", page(30), true);
  std::vector<SheetItem> items = {sized_item(0, 0, 0.1f, 0.1f), sized_item(0, 0.3f, 0.1f, 0.1f)};
  items[0].image_path = a;
  items[1].image_path = b;
  Sheet sheet;
  sheet.items = items;
  StripCompositorConfig cc;
  cc.src_dpi = 300;
  cc.sheet_width_in = 0.2f;
  cc.width_px = 60;
  StripCompositor compositor(cc);
  compositor.set_source_access(src.access());
  compositor.set_sheet_items(sheet);
  RipEngineConfig ec;
  ec.src_dpi = 300;
  ec.x_dpi = 360;
  ec.y_dpi = 600;
  ec.n_channels = 5;
  ec.channel_roles = {0, 1, 2, 3, 4};
  ec.mask_dir = QELVO_MASK_CACHE_DIR;
  const RipEngine engine(ec);
  Pipeline::RuntimeConfig rc = runtime_config(360, 600, 0);
  rc.block_rows = 10;  // three blocks of 20 device rows an item
  rc.sheet_width = 72;
  rc.sheet_height = 300;
  const FinalDropMapPlan plan = one_group_per_item(2);
  Pipeline pipeline(rc, items, plan, compositor, engine);
  pipeline.prepare();
  const struct {
    std::uint32_t y0, rows;
    std::size_t held_after;
  } strips[] = {{0, 20, 1}, {20, 20, 1}, {40, 20, 0}, {60, 120, 0}, {180, 20, 1}, {200, 100, 0}};
  for (const auto& strip : strips) {
    pipeline.render_sheet_strip(strip.y0, strip.rows);
    EXPECT_EQ(compositor.cached_source_count(), strip.held_after) << strip.y0;
  }
  EXPECT_EQ(src.opens[a], 1);
  EXPECT_EQ(src.opens[b], 1);
}

// The system's 64-bit FNV-1a over the bytes of a render key, written out here so that the mask
// phase has a reference of its own.
std::uint64_t fnv1a_of(const std::string& key) {
  std::uint64_t h = 1469598103934665603ull;
  for (const unsigned char ch : key) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  return h;
}

// The legacy streaming path screens the composed sheet unphased: sheet device pixel (X, Y) meets
// mask texel (X mod 1024, Y mod 1024). A print-locked placement meets texel (phase_x + c,
// phase_y + r) at its local device pixel (c, r) and is composed alone with transparent padding.
// So where the placement's device origin is congruent to its phase, and the source and device
// grids line up (300 dpi onto 360 x 540: origins on multiples of 5 source pixels), the two paths
// agree byte for byte. A wrong phase shows everywhere; a block composed without its halo rows
// shows along the block edges, where smooth 1.8x row resampling reads rows of the neighbouring
// block (blocks of 8 rows put edges at rows 8, 16, ..., 48, inside and outside the artwork).
TEST(PrintLockedStrips, AgreeWithTheLegacyStreamWhereTheOriginMeetsThePhase) {
  constexpr std::uint32_t kTile = 1024, kPad = 5, kSheetSrc = 400;
  // A key whose phase falls on a small, grid-aligned device origin: x = 6i, y = 9j.
  std::string key;
  std::uint32_t device_x = 0, device_y = 0;
  for (int n = 0; key.empty(); ++n) {
    const std::string candidate = "art-" + std::to_string(n);
    const std::uint64_t h = fnv1a_of(candidate);
    const std::uint32_t px = static_cast<std::uint32_t>(h & 0xffffffffu) % kTile;
    const std::uint32_t py = static_cast<std::uint32_t>(h >> 32) % kTile;
    if (px % 6 == 0 && px < 300 && py % 9 == 0 && py < 300) {
      key = candidate;
      device_x = px;
      device_y = py;
    }
  }
  const std::uint32_t x_src = device_x / 6 * 5 + kPad, y_src = device_y / 9 * 5 + kPad;

  // 50 x 40 pixels whose colour changes along both axes and from each row to the next, so that
  // every resampled device row depends on its neighbours; opaque inside a transparent border.
  const fs::path dir = fresh_dir("print_locked_legacy");
  constexpr std::uint32_t kW = 50, kH = 40;
  std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4, 0);
  for (std::uint32_t y = 2; y + 2 < kH; ++y) {
    for (std::uint32_t x = 2; x + 2 < kW; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * kW + x) * 4];
      p[0] = static_cast<std::uint8_t>(40 + 4 * x);
      p[1] = static_cast<std::uint8_t>(y % 2 == 0 ? 40 : 220);
      p[2] = static_cast<std::uint8_t>(y % 3 == 0 ? 210 - 3 * x : 60);
      p[3] = static_cast<std::uint8_t>(255 - 2 * y);
    }
  }
  const std::string art = (dir / "art.png").string();
  std::string error;
  ASSERT_TRUE(write_png_rgba(art, kW, kH, 300.0f, px, &error)) << error;

  Sheet sheet;
  sheet.length_in = kSheetSrc / 300.0f;
  sheet.items = {item_at(art, x_src / 300.0f, y_src / 300.0f, kW / 300.0f, kH / 300.0f)};
  StripCompositorConfig cc;
  cc.sheet_width_in = cc.sheet_height_in = kSheetSrc / 300.0f;
  cc.width_px = kSheetSrc;
  cc.src_dpi = 300;
  cc.strip_h_px = kSheetSrc;
  StripCompositor compositor(cc);
  compositor.set_sheet_items(sheet);
  RipEngineConfig ec;
  ec.src_dpi = 300;
  ec.x_dpi = 360;
  ec.y_dpi = 540;
  ec.n_channels = 5;
  ec.channel_roles = {0, 1, 2, 3, 4};
  ec.mask_dir = QELVO_MASK_CACHE_DIR;
  RipEngine engine(ec);

  // The legacy stream: the whole sheet composed as one strip and screened unphased.
  const std::uint32_t sheet_w = kSheetSrc * 6 / 5, sheet_h = kSheetSrc * 9 / 5;
  const ComposedStrip composed = compositor.compose_strip(0, kSheetSrc);
  std::vector<DropMap> legacy;
  RipEngine::ProcessScratch scratch;
  for (std::uint32_t channel = 0; channel < 5; ++channel) {
    const auto at = std::find(composed.channels.begin(), composed.channels.end(), channel);
    ASSERT_NE(at, composed.channels.end()) << channel;
    const std::vector<std::uint8_t>& plane = composed.planes[at - composed.channels.begin()];
    legacy.push_back(engine.process_strip(plane.data(), kSheetSrc, kSheetSrc, 0, kSheetSrc,
                                          static_cast<int>(channel), nullptr, nullptr, nullptr,
                                          &scratch));
    ASSERT_EQ(legacy.back().width, sheet_w);
    ASSERT_EQ(legacy.back().height, sheet_h);
  }
  const auto inked = [](const DropMap& m) {
    return std::count_if(m.data.begin(), m.data.end(), [](std::uint8_t v) { return v != 0; });
  };
  ASSERT_GT(inked(legacy[0]), 1000);

  FinalDropMapPlan plan;
  plan.placements.push_back({0, 0, 1, key});
  for (const std::uint32_t block_rows : {1024u, 8u}) {
    SCOPED_TRACE("blocks of " + std::to_string(block_rows) + " rows, key " + key);
    Pipeline::RuntimeConfig rc = runtime_config(360, 540, kPad);
    rc.block_rows = block_rows;
    rc.halo_rows = 3;  // smooth resampling onto a fractional row scale: ceil(300 / 540) + 2
    rc.sheet_width = sheet_w;
    rc.sheet_height = sheet_h;
    Pipeline pipeline(rc, sheet.items, plan, compositor, engine);
    pipeline.prepare();
    std::vector<std::vector<std::uint8_t>> locked(5);
    for (std::uint32_t y0 = 0; y0 < sheet_h; y0 += 120) {
      const std::vector<DropMap> strip = pipeline.render_sheet_strip(y0, 120);
      ASSERT_EQ(strip.size(), 5u);
      for (std::size_t c = 0; c < 5; ++c)
        locked[c].insert(locked[c].end(), strip[c].data.begin(), strip[c].data.end());
    }
    EXPECT_EQ(pipeline.stats().reference_blocks, block_rows == 8u ? 7u : 1u);
    for (std::size_t c = 0; c < 5; ++c) {
      SCOPED_TRACE("channel " + std::to_string(c));
      ASSERT_EQ(locked[c].size(), legacy[c].data.size());
      std::size_t differing = 0, first = locked[c].size();
      for (std::size_t i = 0; i < locked[c].size(); ++i) {
        if (locked[c][i] == legacy[c].data[i]) continue;
        if (differing++ == 0) first = i;
      }
      EXPECT_EQ(differing, 0u) << "first at column " << first % sheet_w << ", row "
                               << first / sheet_w << "; origin " << device_x << ", " << device_y;
    }
  }
}

// Print-locked sheets end to end, decoded from the printer files and the run profile.
class PrintLockedSheet : public ::testing::Test {
 protected:
  ScopedEnv no_parallel_channels_{"RYN_RIP_PARALLEL_CHANNELS"};
  ScopedEnv no_stage_hash_{"RYN_RIP_STAGE_HASH_JSON"};
  ScopedEnv profile_{"RYN_RIP_PROFILE", "1"};

  void SetUp() override {
    dir_ = fresh_dir("print_locked");
    jsonl_ = dir_ / "profile.jsonl";
    profile_file_.emplace("RYN_RIP_PROFILE_JSONL", jsonl_.string());
    const std::string red =
        write_png(dir_, "red.png", 60, 90, 300.0f, {220, 30, 20, 255}, 5, 5, 55, 85);
    const std::string green = write_png(dir_, "green.png", 45, 45, 300.0f, {30, 200, 60, 180});
    // Three copies of one design and two of another, at positions that are no multiple of
    // anything, one of them across several strips.
    sheet_.length_in = 2.6f;
    sheet_.items = {item_at(red, 0.03f, 0.02f, 0.2f, 0.3f),
                    item_at(green, 0.31f, 0.07f, 0.15f, 0.15f),
                    item_at(red, 0.52f, 0.41f, 0.2f, 0.3f), item_at(red, 0.11f, 1.37f, 0.2f, 0.3f),
                    item_at(green, 0.6f, 2.2f, 0.15f, 0.15f)};
    job_ = test_job(kHosonI3200, "360x600_1pass");
    job_.screening_phase_policy = ScreeningPhasePolicy::PrintLocked;
    job_.white_choke_amount_px_at_300dpi = 1.5f;
  }

  std::vector<std::uint8_t> rip(const std::string& name, RipTriState reuse,
                                std::uint32_t strip_h = 256, bool pool = false,
                                std::uint32_t depth = 3, const RipSettings& settings = {}) {
    StreamRipConfig config = make_stream_rip_config(job_);
    config.mask_dir = QELVO_MASK_CACHE_DIR;
    config.strip_h_px = strip_h;
    config.stream_pipeline_depth = depth;
    config.parallel_channels_min_pixels = 0;
    config.rip_performance.mode = RipPerformanceMode::Manual;
    config.rip_performance.final_dropmap_reuse = reuse;
    config.rip_performance.final_dropmap_cache_mib = cache_mib_;
    config.rip_performance.parallel_channels = pool ? RipTriState::Enabled : RipTriState::Disabled;
    config.rip_performance.channel_threads = 3;
    StreamRip rip(config);
    const fs::path out = dir_ / (name + ".prt");
    rip.rip_nesting(sheet_, out.string(), config, settings);
    return read_bytes(out);
  }

  // The profile record of the last sheet ripped.
  nlohmann::json last_profile() const {
    std::ifstream in(jsonl_);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return nlohmann::json::parse(last);
  }

  fs::path dir_;
  fs::path jsonl_;
  std::optional<ScopedEnv> profile_file_;
  std::uint32_t cache_mib_ = 0;
  Sheet sheet_;
  JobSettings job_;
};

TEST_F(PrintLockedSheet, ReuseAndStripHeightLeaveTheFileUnchanged) {
  const std::vector<std::uint8_t> reference = rip("reference", RipTriState::Disabled);
  ASSERT_GT(reference.size(), 1000u);
  nlohmann::json p = last_profile();
  EXPECT_EQ(p["rip_pipeline"], "PrintLockedReferenceNoReuse");
  EXPECT_EQ(p["final_dropmap_decision_reason"], "reuse_disabled");
  EXPECT_EQ(p["final_dropmap_unique_render_keys"], 2);
  EXPECT_EQ(p["final_dropmap_reusable_placements"], 3);
  EXPECT_EQ(p["final_dropmap_canonical_group_builds"], 0);
  EXPECT_GT(p["final_dropmap_reference_block_builds"].get<std::uint64_t>(), 0u);

  EXPECT_EQ(rip("reuse", RipTriState::Enabled), reference);
  p = last_profile();
  EXPECT_EQ(p["rip_pipeline"], "PrintLockedHybridReuse");
  EXPECT_EQ(p["final_dropmap_decision_reason"], "reuse_enabled_structural_candidate");
  EXPECT_EQ(p["final_dropmap_canonical_group_builds"], 2);
  EXPECT_EQ(p["final_dropmap_reused_placements"], 3);
  EXPECT_EQ(p["final_dropmap_reference_block_builds"], 0);
  EXPECT_EQ(p["final_dropmap_cache_builds"], 2);

  EXPECT_EQ(rip("auto", RipTriState::Auto), reference);
  EXPECT_EQ(last_profile()["final_dropmap_decision_reason"], "auto_structural_candidate");
  // Output strips of other heights, the overlapped and sequential schedules and the channel
  // pool change nothing.
  EXPECT_EQ(rip("strip97", RipTriState::Disabled, 97, true, 1), reference);
  EXPECT_EQ(rip("strip1024", RipTriState::Enabled, 1024, true, 2), reference);

  // Every copy's ink stays inside its own rectangle.
  const qelvo_test::DecodedPrintFile f =
      qelvo_test::decode_print_file((dir_ / "reuse.prt").string());
  std::vector<DeviceRect> rects;
  const float pad = 2.0f / 300.0f;  // the choke canvas pad moves every item
  for (const SheetItem& item : sheet_.items)
    rects.push_back(
        device_rect(item.x_in + pad, item.y_in + pad, item.width_in, item.height_in, 360, 600));
  EXPECT_EQ(ink_outside(f, rects, 3), 0u);
  for (const DeviceRect& r : rects) EXPECT_GT(ink_share(f, 4, r), 0.3);
}

// A fractional Y scale composes halo rows around every block; blocks of other heights and
// shared bundles still give the same file.
TEST_F(PrintLockedSheet, FractionalYScaleWithReuseAndOtherBlockHeights) {
  job_ = test_job({DeviceBoard::Hoson, PrintHead::xp600}, "xp600_360x540");
  job_.screening_phase_policy = ScreeningPhasePolicy::PrintLocked;
  job_.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
  job_.white_choke_amount_px_at_300dpi = 1.5f;
  const std::vector<std::uint8_t> reference = rip("xp_reference", RipTriState::Disabled);
  ASSERT_GT(reference.size(), 1000u);
  EXPECT_EQ(last_profile()["rip_pipeline"], "PrintLockedReferenceNoReuse");
  EXPECT_EQ(rip("xp_reuse", RipTriState::Enabled, 97, true), reference);
  EXPECT_EQ(last_profile()["final_dropmap_canonical_group_builds"], 2);
  EXPECT_EQ(rip("xp_strip1024", RipTriState::Disabled, 1024, false, 1), reference);
}

// A group whose bundle does not fit the cache budget is screened block by block instead.
TEST_F(PrintLockedSheet, GroupsBeyondTheCacheBudgetAreScreenedPerPlacement) {
  const std::string blue = write_png(dir_, "blue.png", 300, 300, 300.0f, {20, 40, 220, 255});
  sheet_.items = {item_at(blue, 0.1f, 0.1f, 1.0f, 1.0f), item_at(blue, 0.1f, 1.3f, 1.0f, 1.0f)};
  const std::vector<std::uint8_t> reference = rip("budget_off", RipTriState::Disabled);
  cache_mib_ = 1;  // one 1 x 1 inch bundle at 360 x 600 dpi needs more than 1 MiB
  EXPECT_EQ(rip("budget_small", RipTriState::Enabled), reference);
  const nlohmann::json p = last_profile();
  EXPECT_EQ(p["rip_pipeline"], "PrintLockedHybridReuse");
  EXPECT_EQ(p["final_dropmap_canonical_group_builds"], 0);
  EXPECT_EQ(p["final_dropmap_reused_placements"], 0);
  EXPECT_EQ(p["final_dropmap_cache_budget_bytes"], 1048576);
  EXPECT_GT(p["final_dropmap_reference_block_builds"].get<std::uint64_t>(), 0u);
}

TEST_F(PrintLockedSheet, OverlappingItemsKeepTheSheetComposition) {
  sheet_.items[1].x_in = 0.15f;  // overlaps the first red copy
  const std::vector<std::uint8_t> locked = rip("overlap", RipTriState::Enabled);
  const nlohmann::json p = last_profile();
  EXPECT_EQ(p["rip_pipeline"], "LegacyFullSheet");
  EXPECT_EQ(p["final_dropmap_resolved_pipeline"], "PrintLockedHybridReuse");
  EXPECT_EQ(p["final_dropmap_decision_reason"], "overlapping_placements_use_legacy");
  EXPECT_EQ(p["final_dropmap_planner_ran"], true);
  job_.screening_phase_policy = ScreeningPhasePolicy::SheetLockedLegacy;
  EXPECT_EQ(rip("legacy", RipTriState::Enabled), locked);
  EXPECT_EQ(last_profile()["final_dropmap_decision_reason"], "screening_phase_legacy");

  // Annotations are named first, whatever else keeps the sheet on the sheet composition.
  job_.screening_phase_policy = ScreeningPhasePolicy::PrintLocked;
  RipSettings labelled;
  labelled.sheet_annotations.item_labels_enabled = true;
  rip("labelled", RipTriState::Enabled, 256, false, 3, labelled);
  EXPECT_EQ(last_profile()["final_dropmap_decision_reason"], "annotations_use_legacy");
  EXPECT_EQ(last_profile()["rip_pipeline"], "LegacyFullSheet");
}

TEST_F(PrintLockedSheet, CancelDuringPrintLockedStripsLeavesNoFile) {
  StreamRipConfig config = make_stream_rip_config(job_);
  config.mask_dir = QELVO_MASK_CACHE_DIR;
  config.strip_h_px = 128;
  StreamRip rip(config);
  int reports = 0;
  rip.progress_callback = [&reports](const ProgressInfo& info) {
    if (info.text.rfind("Streaming print-locked strip ", 0) == 0) ++reports;
  };
  rip.cancel_callback = [&reports] { return reports >= 3; };
  const fs::path out = dir_ / "cancelled.prt";
  EXPECT_THROW(rip.rip_nesting(sheet_, out.string(), config, RipSettings{}), RipCancelledError);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(has_temp_files(dir_));
}

}  // namespace
