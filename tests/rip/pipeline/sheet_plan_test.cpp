// The plan of one sheet: (job, settings, environment, hardware count) in, geometry, channels,
// white choke and every thread decision out, before any pixel work.

#include "rip/pipeline/sheet_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sheet_rip_support.h"
#include "support/error_of.h"
#include "support/scoped_env.h"

namespace {

using namespace ryn;
using namespace ryn::sheet_test;
using qelvo_test::error_of;
using qelvo_test::ScopedEnv;

constexpr DeviceSelection kI3200{DeviceBoard::Hoson, PrintHead::i3200};
constexpr DeviceSelection kI1600{DeviceBoard::Hoson, PrintHead::i1600};

// Every variable the run reads, unset for the test's lifetime.
class CleanRipEnvironment {
 public:
  CleanRipEnvironment() {
    for (const char* name :
         {"RYN_RIP_PARALLEL_SHEETS", "RYN_RIP_SHEET_THREADS", "RYN_RIP_PARALLEL_CHANNELS",
          "RYN_RIP_PARALLEL_ROWS", "RYN_RIP_ROW_THREADS", "RYN_RIP_MAX_CONCURRENT_JOBS",
          "RYN_RIP_PARALLEL_COMPOSE_ITEMS", "RYN_RIP_COMPOSE_THREADS",
          "RYN_RIP_PARALLEL_WRITER_ROWS", "RYN_RIP_WRITER_THREADS", "RYN_WHITE_CHOKE_STRATEGY",
          "RYN_RIP_PROFILE", "RYN_RIP_PROFILE_JSONL", "RYN_RIP_STAGE_HASH_JSON",
          "RYN_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE", "RYN_RIP_FORCE_LEGACY_SHEET_PIPELINE",
          "RYN_RIP_FORCE_FULL_LOAD_IMAGES", "RYN_RIP_FORCE_LOW_MEMORY_IMAGES"}) {
      unset_.emplace_back(name);
    }
  }

 private:
  std::list<ScopedEnv> unset_;
};

StreamRipConfig plan_config(const JobSettings& job, float sheet_width_in) {
  StreamRipConfig config = make_stream_rip_config(job);
  config.job.sheet_width_in = sheet_width_in;
  return config;
}

Sheet one_item_sheet(float w, float h) {
  Sheet sheet;
  sheet.items = {item_at("art.png", 0.0f, 0.0f, w, h)};
  sheet.length_in = h;
  return sheet;
}

JobSettings plain_job(DeviceSelection device, const std::string& mode) {
  JobSettings job = test_job(device, mode);
  job.white_choke_enabled = false;
  return job;
}

TEST(SheetPlan, ParallelismFromSettingsEnvironmentAndHardware) {
  const CleanRipEnvironment clean;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    RipPerformanceSettings settings;
    std::uint32_t hardware;
    std::uint32_t reservations;
    bool parallel_channels;
    std::uint32_t channel_threads;
    std::uint32_t rows_1000x1000;  // threads of a loop over 1000 rows of 1000 pixels
    ComposeParallelism compose;
    WriterParallelism writer;
    std::uint32_t sheets_of_6;
  };
  RipPerformanceSettings manual;
  manual.mode = RipPerformanceMode::Manual;
  manual.parallel_channels = RipTriState::Enabled;
  manual.channel_threads = 3;
  manual.row_threads = 6;
  manual.parallel_sheets = RipTriState::Enabled;
  manual.sheet_threads = 3;
  RipPerformanceSettings off;
  off.mode = RipPerformanceMode::Manual;
  off.parallel_channels = RipTriState::Disabled;
  off.parallel_rows = RipTriState::Disabled;
  off.parallel_sheets = RipTriState::Disabled;
  using W = ParallelWriterRowsMode;
  using C = ComposeParallelMode;
  const Case cases[] = {
      {"auto, 8 threads", {}, {}, 8, 0, true, 5, 8, {C::automatic, 8, 4}, {W::automatic, 8}, 1},
      {"auto, 32 threads", {}, {}, 32, 0, true, 5, 8, {C::automatic, 12, 8}, {W::automatic, 12}, 4},
      {"auto, 1 thread", {}, {}, 1, 0, true, 2, 2, {C::automatic, 2, 2}, {W::automatic, 2}, 1},
      {"auto, unknown count", {}, {}, 0, 0, true, 2, 2, {C::automatic, 2, 2}, {W::automatic, 2}, 1},
      // A Direct Print run keeps cores free: one channel worker, one sheet at a time.
      {"Direct Print, 16 threads",
       {},
       {},
       16,
       1,
       false,
       1,
       8,
       {C::automatic, 12, 8},
       {W::automatic, 12},
       1},
      {"variables",
       {{"RYN_RIP_PARALLEL_CHANNELS", "off"},
        {"RYN_RIP_PARALLEL_ROWS", "1"},
        {"RYN_RIP_ROW_THREADS", "3"},
        {"RYN_RIP_PARALLEL_COMPOSE_ITEMS", "off"},
        {"RYN_RIP_COMPOSE_THREADS", "5"},
        {"RYN_RIP_PARALLEL_WRITER_ROWS", "Force"},
        {"RYN_RIP_WRITER_THREADS", "40"},
        {"RYN_RIP_SHEET_THREADS", "2"}},
       {},
       8,
       0,
       false,
       1,
       3,
       {C::off, 5, 5},
       {W::forced, 32},
       2},
      {"variables over manual settings",
       {{"RYN_RIP_PARALLEL_CHANNELS", "0"}, {"RYN_RIP_PARALLEL_SHEETS", "no"}},
       manual,
       8,
       0,
       false,
       1,
       6,
       {C::automatic, 8, 4},
       {W::automatic, 8},
       1},
      {"manual counts", {}, manual, 8, 0, true, 3, 6, {C::automatic, 8, 4}, {W::automatic, 8}, 3},
      {"manual off", {}, off, 8, 0, false, 1, 1, {C::automatic, 8, 4}, {W::automatic, 8}, 1},
  };
  const JobSettings job = plain_job(kI3200, "360x600_1pass");
  const Sheet sheet = one_item_sheet(2.0f, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::list<ScopedEnv> set;
    for (const auto& [name, value] : c.env) set.emplace_back(name, value);
    RipRunEnvironment env = read_rip_run_environment();
    env.hardware_threads = c.hardware;
    env.output_send_reservations = c.reservations;
    StreamRipConfig config = plan_config(job, 10.0f);
    config.rip_performance = c.settings;
    const SheetPlan plan = plan_sheet(sheet, "sheet.prt", config, RipSettings{}, env);
    const SheetParallelism& p = plan.parallelism;
    EXPECT_EQ(p.parallel_channels, c.parallel_channels);
    EXPECT_EQ(p.channel_threads, c.channel_threads);
    EXPECT_EQ(row_thread_count(p.rows, 1000, 1000), c.rows_1000x1000);
    EXPECT_EQ(p.compose, c.compose);
    EXPECT_EQ(p.writer, c.writer);
    EXPECT_EQ(plan_sheet_threads(6, c.settings, env), c.sheets_of_6);
    EXPECT_EQ(plan_sheet_threads(1, c.settings, env), 1u);
  }
}

// The sheets ripped side by side fit in the memory they may hold together, each its strips in
// flight: 23 in sheets at 720 x 1800 dpi (about 1.2 GB each) go one at a time whatever count the
// thread rule gives, narrower, coarser or shorter sheets as many as fit.
TEST(SheetPlan, SheetsSideBySideFitTheirMemoryTogether) {
  const CleanRipEnvironment clean;
  RipRunEnvironment env = read_rip_run_environment();
  env.hardware_threads = 32;  // the thread rule alone: 4 sheets at once
  struct Case {
    const char* name;
    DeviceSelection device;
    const char* mode;
    float width_in;
    float length_in;
    std::uint64_t strip_pixels;  // device pixels of a strip: width x rows
    std::uint32_t sheets;
  };
  const Case cases[] = {
      {"23 in at 720 x 1800 dpi", kI3200, "720x1800_6pass", 23.0f, 120.0f, 16560ull * 6144, 1},
      {"12 in at 720 x 1800 dpi", kI3200, "720x1800_6pass", 12.0f, 120.0f, 8640ull * 6144, 2},
      {"10 in at 720 x 1800 dpi", kI3200, "720x1800_6pass", 10.0f, 120.0f, 7200ull * 6144, 3},
      {"23 in at 360 x 300 dpi", kI1600, "i1600_360x300_1pass", 23.0f, 120.0f, 8280ull * 1024, 4},
      // 300 composition rows, less than a strip: its own rows only.
      {"23 x 1 in at 720 x 1800 dpi", kI3200, "720x1800_6pass", 23.0f, 1.0f, 16560ull * 1800, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRipConfig config = plan_config(plain_job(c.device, c.mode), c.width_in);
    config.environment = env;
    const std::vector<Sheet> sheets(4, one_item_sheet(2.0f, c.length_in));
    const std::vector<std::string> paths = {"s1.prt", "s2.prt", "s3.prt", "s4.prt"};
    const SheetPlan plan = plan_sheet(sheets[0], paths[0], config, RipSettings{}, env);
    EXPECT_EQ(estimate_sheet_rip_bytes(plan, config.job), c.strip_pixels * 12);
    EXPECT_EQ(plan_layout_sheet_threads(sheets, paths, config, RipSettings{}), c.sheets);
  }
  // The performance settings' own count is held to the memory too.
  RipSettings three;
  three.rip_performance.mode = RipPerformanceMode::Manual;
  three.rip_performance.parallel_sheets = RipTriState::Enabled;
  three.rip_performance.sheet_threads = 3;
  StreamRipConfig config = plan_config(plain_job(kI3200, "720x1800_6pass"), 23.0f);
  config.environment = env;
  const std::vector<Sheet> sheets(3, one_item_sheet(2.0f, 120.0f));
  EXPECT_EQ(plan_layout_sheet_threads(sheets, {"a.prt", "b.prt", "c.prt"}, config, three), 1u);
  config.job.sheet_width_in = 4.0f;
  EXPECT_EQ(plan_layout_sheet_threads(sheets, {"a.prt", "b.prt", "c.prt"}, config, three), 3u);
}

// Each sheet's white choke counts with its own working set when the sheets side by side are held
// to their memory: the production choke's two planes, the hybrid choke's four (its erosion runs
// in bands of rows and stores no plane of its own), the adaptive choke's context and the whole
// planes its spread screens the colour channels from. Eight 10 in sheets at 720 x 1800 dpi with
// the sheet threads set to 8: about 7,200 x 6,144 device pixels a strip, 531 MB of strips under the
// production choke (3 fit in the 1.5 GiB), 619 MB under the hybrid choke (2 fit), over 1.5 GiB
// under the adaptive choke (alone).
TEST(SheetPlan, SheetsSideBySideCountTheirChokesOwnWorkingSet) {
  const CleanRipEnvironment clean;
  RipRunEnvironment env = read_rip_run_environment();
  env.hardware_threads = 32;
  RipSettings eight;
  eight.rip_performance.mode = RipPerformanceMode::Manual;
  eight.rip_performance.parallel_sheets = RipTriState::Enabled;
  eight.rip_performance.sheet_threads = 8;
  struct Case {
    WhiteChokeAlgorithm algorithm;
    WhiteChokeMode mode;
    std::uint64_t choke_bytes;  // a device pixel of a strip
    std::uint32_t sheets;
  };
  const Case cases[] = {{WhiteChokeAlgorithm::production, WhiteChokeMode::production, 2, 3},
                        {WhiteChokeAlgorithm::hybrid, WhiteChokeMode::hybrid, 4, 2},
                        {WhiteChokeAlgorithm::adaptive, WhiteChokeMode::adaptive, 0, 1}};
  const std::vector<Sheet> sheets(8, one_item_sheet(2.0f, 120.0f));
  std::vector<std::string> paths;
  for (int i = 1; i <= 8; ++i) paths.push_back("s" + std::to_string(i) + ".prt");
  for (const Case& c : cases) {
    SCOPED_TRACE(white_choke_mode_name(c.mode));
    JobSettings job = test_job(kI3200, "720x1800_6pass");
    job.white_choke_enabled = true;
    job.white_choke_algorithm = c.algorithm;
    StreamRipConfig config = plan_config(job, 10.0f);
    config.environment = env;
    const SheetPlan plan = plan_sheet(sheets[0], paths[0], config, eight, env);
    ASSERT_TRUE(plan.choke.device_choke);
    ASSERT_EQ(plan.choke.mode, c.mode);
    const std::uint64_t strip_pixels = std::uint64_t{plan.geometry.dev_width} * 6144;  // 7,200 and a pad
    if (c.choke_bytes != 0) {
      EXPECT_EQ(choke_strip_bytes_per_device_pixel(plan), c.choke_bytes);
      EXPECT_EQ(estimate_sheet_rip_bytes(plan, config.job), strip_pixels * (10 + c.choke_bytes));
    } else {
      EXPECT_GT(estimate_sheet_rip_bytes(plan, config.job), kSheetsAtOnceMemoryBytes);
    }
    EXPECT_EQ(plan_layout_sheet_threads(sheets, paths, config, eight), c.sheets);
  }
}

TEST(SheetPlan, GeometryChannelsAndChoke) {
  const CleanRipEnvironment clean;
  const RipRunEnvironment env = read_rip_run_environment();

  // 10 in at 300 dpi is the canvas width; the device grid is 360 x 600 dpi.
  StreamRipConfig config = plan_config(plain_job(kI3200, "360x600_1pass"), 10.0f);
  config.strip_h_px = 128;
  SheetPlan plan = plan_sheet(one_item_sheet(2.0f, 1.0f), "out/sheet", config, RipSettings{}, env);
  const SheetGeometry& g = plan.geometry;
  EXPECT_EQ(g.src_width, 3000u);
  EXPECT_EQ(g.src_height, 300u);
  EXPECT_EQ(g.dev_width, 3600u);
  EXPECT_EQ(g.dev_height, 600u);
  EXPECT_EQ(g.strip_count, 3u);  // 300 rows in strips of 128
  EXPECT_TRUE(g.streaming);
  EXPECT_EQ(plan.parallelism.strip_h_px, 128u);
  EXPECT_EQ(plan.output.mode.x_dpi, 360);
  EXPECT_EQ(plan.output.device_mode.id, "360x600_1pass");
  EXPECT_EQ(plan.output.extension, ".prt");  // the device's, the path has none
  EXPECT_EQ(plan.output.channels.size(), 5u);
  EXPECT_FALSE(plan.choke.enabled);
  EXPECT_EQ(plan.choke.canvas_pad_in, 0.0f);

  // The white choke on a white generated from alpha: one record, decided once.
  JobSettings choked = plain_job(kI3200, "360x600_1pass");
  choked.white_choke_enabled = true;
  choked.white_choke_amount_px_at_300dpi = 3.0f;
  config = plan_config(choked, 10.0f);
  plan = plan_sheet(one_item_sheet(2.0f, 1.0f), "sheet.prt", config, RipSettings{}, env);
  EXPECT_TRUE(plan.choke.enabled);
  EXPECT_TRUE(plan.choke.device_choke);
  EXPECT_FALSE(plan.choke.source_choke);
  EXPECT_TRUE(plan.choke.needs_occupancy);
  EXPECT_GT(plan.choke.canvas_pad_in, 0.0f);
  // Centred on the 10 in sheet, then moved by the pad.
  EXPECT_FLOAT_EQ(plan.geometry.sheet.items[0].x_in, 4.0f + plan.choke.canvas_pad_in);
  EXPECT_GT(plan.geometry.src_width, 3000u);  // the pad widens the canvas on both sides
  EXPECT_GT(plan.choke.halo_rows, 0u);
  choked.white_generation_mode = WhiteGenerationMode::SpotOnly;  // no alpha white: no choke
  plan = plan_sheet(one_item_sheet(2.0f, 1.0f), "sheet.prt", plan_config(choked, 10.0f),
                    RipSettings{}, env);
  EXPECT_FALSE(plan.choke.enabled);
  EXPECT_FALSE(plan.choke.device_choke);
  EXPECT_EQ(plan.choke.canvas_pad_in, 0.0f);
  choked.white_generation_mode = WhiteGenerationMode::Auto;
  choked.white_choke_algorithm = WhiteChokeAlgorithm::hybrid;  // the hybrid choke has no pad
  plan = plan_sheet(one_item_sheet(2.0f, 1.0f), "sheet.prt", plan_config(choked, 10.0f),
                    RipSettings{}, env);
  EXPECT_TRUE(plan.choke.hybrid);
  EXPECT_EQ(plan.choke.mode, WhiteChokeMode::hybrid);
  EXPECT_EQ(plan.choke.canvas_pad_in, 0.0f);

  // Fewer device rows than composition rows: the full-buffer path.
  config = plan_config(plain_job(kI1600, "i1600_360x300_1pass"), 0.0f);
  config.src_dpi = 600;
  plan = plan_sheet(one_item_sheet(0.5f, 0.5f), "sheet.prn", config, RipSettings{}, env);
  EXPECT_FALSE(plan.geometry.streaming);
  EXPECT_EQ(plan.geometry.src_width, 300u);
  EXPECT_EQ(plan.geometry.dev_height, 150u);
}

// The engine applies the plan's decision as given: which channels a job's choke reaches is
// decided by the plan alone.
TEST(SheetPlan, ChokeDecisionReachesTheRulesOfEachAlgorithm) {
  const CleanRipEnvironment clean;
  const RipRunEnvironment env = read_rip_run_environment();
  struct Case {
    const char* name;
    WhiteChokeAlgorithm alg;
    bool enabled;
    float amount;
    WhiteGenerationMode white;
    bool colour;
    bool white_rule;
    bool pad;
  };
  const Case cases[] = {
      {"production", WhiteChokeAlgorithm::production, true, 1.0f, WhiteGenerationMode::Auto, true,
       false, true},
      {"adaptive", WhiteChokeAlgorithm::adaptive, true, 1.0f, WhiteGenerationMode::Alpha, true,
       true, true},
      {"hybrid", WhiteChokeAlgorithm::hybrid, true, 1.0f, WhiteGenerationMode::Auto, false, true,
       false},
      {"off", WhiteChokeAlgorithm::adaptive, false, 1.0f, WhiteGenerationMode::Auto, false, false,
       false},
      {"no amount", WhiteChokeAlgorithm::production, true, 0.0f, WhiteGenerationMode::Auto, false,
       false, false},
      {"spot white", WhiteChokeAlgorithm::adaptive, true, 1.0f, WhiteGenerationMode::SpotOnly,
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobSettings job = plain_job(kI3200, "360x600_1pass");
    job.white_choke_algorithm = c.alg;
    job.white_choke_enabled = c.enabled;
    job.white_choke_amount_px_at_300dpi = c.amount;
    job.white_generation_mode = c.white;
    const SheetPlan plan = plan_sheet(one_item_sheet(2.0f, 1.0f), "sheet.prt",
                                      plan_config(job, 10.0f), RipSettings{}, env);
    const WhiteChokeDecision& decision = plan.choke;
    EXPECT_EQ(decision.colour_rule(), c.colour);
    EXPECT_EQ(decision.white_rule(), c.white_rule);
    EXPECT_EQ(plan.choke.canvas_pad_in > 0.0f, c.pad);
    EXPECT_EQ(decision.white_choke_amount_px_at_300dpi, c.amount);
  }
}

// The mode the sheet is ripped at and the mode its file records come from one mapping of the
// job's mode to its device's table; a mode without id that states a resolution is ripped at
// that resolution and recorded as the device's row of it (the default row without one).
TEST(SheetPlan, PrintModesOfTheRipAndOfTheFile) {
  const CleanRipEnvironment clean;
  const RipRunEnvironment env = read_rip_run_environment();
  const auto mode = [](const char* id, std::int32_t x, std::int32_t y, std::int32_t passes) {
    PrintMode m;
    m.id = id;
    m.x_dpi = x;
    m.y_dpi = y;
    m.passes = passes;
    return m;
  };
  struct Case {
    const char* name;
    DeviceSelection device;
    PrintMode asked;
    PrintMode ripped;  // bits per pixel 2
    const char* file_mode_id;
    const char* ripped_name;  // a mode of the file's row: nullptr
  };
  const Case cases[] = {
      {"a row of the device", kI3200, mode("360x600_1pass", 360, 600, 1),
       mode("360x600_1pass", 360, 600, 1), "360x600_1pass", nullptr},
      {"another table's row: its resolution", kI1600, mode("360x600_1pass", 360, 600, 1),
       mode("i1600_360x600_2pass", 360, 600, 2), "i1600_360x600_2pass", nullptr},
      {"a resolution the device lacks: its default",
       {DeviceBoard::Hoson, PrintHead::xp600},
       mode("720x1800_6pass", 720, 1800, 6),
       mode("xp600_720x720", 720, 720, 8),
       "xp600_720x720",
       nullptr},
      {"no id: the stated resolution",
       {DeviceBoard::BYHX, PrintHead::i3200},
       mode("", 720, 1800, 6),
       mode("legacy_explicit_xy", 720, 1800, 6),
       "byhx_i3200_720x1800_6pass",
       "720x1800 6PASS"},
      {"no id nor passes: the default's passes", kI3200, mode("", 360, 500, 0),
       mode("legacy_explicit_xy", 360, 500, 6), "720x1800_6pass", "360x500 6PASS"},
      {"no id and no full resolution: the default", kI3200, mode("", 0, 600, 1),
       mode("720x1800_6pass", 720, 1800, 6), "720x1800_6pass", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobSettings job = plain_job(kI3200, "360x600_1pass");
    job.device = c.device;
    job.print_mode = c.asked;
    const SheetOutputLayout out = plan_sheet(one_item_sheet(0.5f, 0.5f), "sheet.prt",
                                             plan_config(job, 0.0f), RipSettings{}, env)
                                      .output;
    EXPECT_EQ(out.mode.id, c.ripped.id);
    EXPECT_EQ(out.mode.x_dpi, c.ripped.x_dpi);
    EXPECT_EQ(out.mode.y_dpi, c.ripped.y_dpi);
    EXPECT_EQ(out.mode.passes, c.ripped.passes);
    EXPECT_EQ(out.mode.bits_per_pixel, 2);
    EXPECT_EQ(out.device_mode, *find_print_mode(c.device, c.file_mode_id));
    if (c.ripped_name != nullptr) {
      EXPECT_EQ(out.mode.display_name, c.ripped_name);
    } else {
      EXPECT_EQ(out.mode, out.device_mode);
    }
  }
}

// The canvas is as wide as the job's sheet; a width that is not above 0 configures none, and
// the content decides the canvas width.
TEST(SheetPlan, CanvasWidthIsTheJobsSheetWidthOrTheContent) {
  const CleanRipEnvironment clean;
  const RipRunEnvironment env = read_rip_run_environment();
  struct Case {
    float job_width;
    std::uint32_t src_width;
    float labels_width;  // the width the labels are laid out in
  };
  const Case cases[] = {
      {10.0f, 3000u, 10.0f}, {0.0f, 600u, 0.0f}, {-2.0f, 600u, 0.0f}, {std::nanf(""), 600u, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job_width);
    const SheetPlan plan = plan_sheet(one_item_sheet(2.0f, 1.0f), "sheet.prt",
                                      plan_config(plain_job(kI3200, "360x600_1pass"), c.job_width),
                                      RipSettings{}, env);
    EXPECT_EQ(plan.geometry.src_width, c.src_width);
    EXPECT_EQ(plan.geometry.sheet_width_in, c.labels_width);
  }
  const StreamRipConfig endless =
      plan_config(plain_job(kI3200, "360x600_1pass"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(error_of([&] {
              plan_sheet(one_item_sheet(2.0f, 1.0f), "sheet.prt", endless, RipSettings{}, env);
            }),
            "StreamRip: invalid configured sheet width dimension");
}

TEST(SheetPlan, RefusedConfigurationsAndDiagnostics) {
  const CleanRipEnvironment clean;
  RipRunEnvironment env = read_rip_run_environment();
  StreamRipConfig config = plan_config(plain_job(kI3200, "360x600_1pass"), 0.0f);
  config.strip_h_px = 0;
  EXPECT_EQ(error_of([&] {
              plan_sheet(one_item_sheet(1.0f, 1.0f), "s.prt", config, RipSettings{}, env);
            }),
            "StreamRip: strip_h_px must be > 0");
  config.strip_h_px = 1024;
  EXPECT_EQ(error_of([&] { plan_sheet(Sheet{}, "s.prt", config, RipSettings{}, env); }),
            "StreamRip: sheet has no printable width; output generation was stopped");

  const ScopedEnv profile("RYN_RIP_PROFILE", "on");
  const ScopedEnv stage("RYN_RIP_STAGE_HASH_JSON", "stage.json");
  const ScopedEnv legacy("RYN_RIP_FORCE_LEGACY_SHEET_PIPELINE", "1");
  env = read_rip_run_environment();
  const SheetPlan plan =
      plan_sheet(one_item_sheet(1.0f, 1.0f), "s.prt", config, RipSettings{}, env);
  EXPECT_TRUE(plan.diagnostics.profile);
  EXPECT_EQ(plan.diagnostics.stage_hash_json, std::optional<std::string>("stage.json"));
  EXPECT_TRUE(plan.diagnostics.refused.force_legacy_sheet_pipeline);
  EXPECT_FALSE(plan.diagnostics.refused.force_full_load_images);
}

}  // namespace
