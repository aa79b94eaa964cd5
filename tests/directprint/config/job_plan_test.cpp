#include "directprint/config/job_plan.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "directprint/config/job_nozzle_raster.h"
#include "directprint/config/job_pass_encoder.h"
#include "directprint/config/job_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::direct_print;
namespace job = qelvo_test::job;

std::uint8_t busy_pixel(std::uint32_t s, std::uint32_t r, std::uint32_t x) { return static_cast<std::uint8_t>((s + r + x) % 4); }

class JobPlanTest : public ::testing::Test {
 protected:
  // 40 pixels (10 bytes) by 100 rows, five slots.
  JobPlanTest() : path_(dir_.file("sheet.prt")) { job::write_ready_file(path_, 40, 100, busy_pixel); }

  ConfigResult<std::unique_ptr<DirectPrintJobPlan>> plan(
      std::shared_ptr<const DirectPrintProfile> profile = job::synthetic_profile(),
      std::map<std::string, std::string> settings = job::plain_settings(), const LivePrintExpGraph* graph = nullptr,
      std::optional<DirectPrintRegion> region = std::nullopt, std::optional<std::string> path = std::nullopt) {
    return plan_direct_print_job(std::move(profile), path.value_or(path_), settings, graph, region,
                                 std::span<const std::uint8_t>(job::standard_payload()));
  }

  qelvo_test::TempDir dir_;
  std::string path_;
};

TEST_F(JobPlanTest, StandardPrinter) {
  const auto r = plan();
  ASSERT_TRUE(r.ok()) << r.error;
  const DirectPrintJobPlan& p = **r.value;
  const DirectPrintRasterGeometry& g = p.geometry;
  // 10 data bytes become 5 ImgLoader bytes; the widest X offset is 265 dots, 67 bytes.
  EXPECT_EQ(std::tuple(g.file_row_bytes, g.row_units, p.data_row_bytes, p.output_row_bytes), std::tuple(10u, 10u, 5u, 72u));
  // Output window: 10 + 134 rounded up to 8; source window 10 + 150 = 160 is a multiple of the
  // lattice modulus 4 and takes the 64-byte guard.
  EXPECT_EQ(std::tuple(g.output_window, g.fire_window), std::tuple(144, 224));
  EXPECT_EQ(std::tuple(p.output_channel_count, p.channels_per_head, p.harddata_algorithm), std::tuple(16, 8, 0x11));
  EXPECT_DOUBLE_EQ(g.width_mm, 40 * 25.4 / 720);
  EXPECT_DOUBLE_EQ(g.height_mm, 100 * 25.4 / 1800);
  EXPECT_DOUBLE_EQ(g.total_feed_mm, g.height_mm + 2.5);
  EXPECT_EQ(g.fire_dpi, 720);
  EXPECT_FALSE(g.colorbar_enabled);
  // Tail 35 + ceil((100 + 42) / 43).
  ASSERT_EQ(p.passes.size(), 39u);
  for (const DirectPrintPass& pass : p.passes) {
    EXPECT_EQ(pass.fire_len, 288u);
    EXPECT_EQ(pass.payload_len, 72u * 256 * 16);
    EXPECT_EQ(pass.direction, static_cast<std::int32_t>(pass.pass_index % 2));  // both ways, first pass 0
  }
  EXPECT_EQ(std::tuple(p.print_speed_wire, p.print_direction_wire, p.first_pass_direction, p.alternating),
            std::tuple(2, 0, 0, true));
  // One provider per slot; a provider's offsets are its channel's X positions (right list for
  // direction 0), truncated.
  ASSERT_EQ(p.providers.size(), 16u);
  for (std::int32_t k = 0; k < 16; ++k) {
    const HardDataFillProvider& provider = p.providers[static_cast<std::size_t>(k)];
    EXPECT_EQ(std::tuple(provider.output_channel, provider.channel_in_head, provider.provider_index), std::tuple(k, k % 8, k));
    EXPECT_EQ(provider.x_offset[0], static_cast<std::int32_t>(job::standard_graph().channel_x_right[static_cast<std::size_t>(k)]));
    EXPECT_EQ(provider.x_offset[1], static_cast<std::int32_t>(job::standard_graph().channel_x_left[static_cast<std::size_t>(k)]));
  }
  // K, C, M, Y and W; the white cohort routes all eight channels of head 1, the lower half
  // reversed against the loop direction.
  ASSERT_EQ(p.mappers.size(), 5u);
  const DirectPrintSourceMapper& white = p.mappers[4];
  EXPECT_EQ(std::tuple(white.source_slot, white.head, white.channel), std::tuple(4, 1, 0));
  ASSERT_EQ(white.routes[1].size(), 8u);
  for (const DirectPrintRoute& route : white.routes[1]) {
    EXPECT_EQ(route.direction, route.output_channel - 8 < 4 ? 0 : 1) << route.output_channel;
    EXPECT_EQ(std::tuple(route.logical_group, route.drop_code_map), std::tuple(4, 57));
  }

  // The same plan from a graph handed in, without a configuration read.
  const auto from_graph =
      plan_direct_print_job(job::synthetic_profile(), path_, job::plain_settings(), &job::standard_graph(), std::nullopt, std::nullopt);
  ASSERT_TRUE(from_graph.ok()) << from_graph.error;
  EXPECT_EQ((*from_graph.value)->passes.size(), p.passes.size());
  EXPECT_EQ((*from_graph.value)->geometry.fire_window, g.fire_window);
}

// The output plane is aligned to 8 bytes: a row whose data and offsets fall short of it takes
// blank bytes at its end, and prints exactly as a wider file whose extra columns are blank.
TEST_F(JobPlanTest, RowsShortOfTheAlignedPlaneArePaddedWithBlankBytes) {
  struct Case {
    std::uint32_t width;  // pixels
    std::uint32_t pad;    // blank bytes after each file row
    std::uint32_t units;  // padded row bytes
    std::int32_t output_window;
  };
  // The offsets take 134 bytes of the plane: rows of 1 or 2 bytes modulo 8 fill it exactly (10
  // bytes: 144), others grow to the next such length (11 and 12 bytes to 17, 100 to 105, 256 to 257).
  for (const Case& c : {Case{40, 0, 10, 144}, Case{44, 6, 17, 152}, Case{48, 5, 17, 152}, Case{68, 0, 17, 152},
                        Case{400, 5, 105, 240}, Case{1024, 1, 257, 392}}) {
    SCOPED_TRACE(c.width);
    job::write_ready_file(path_, c.width, 60, busy_pixel);
    const auto r = plan();
    ASSERT_TRUE(r.ok()) << r.error;
    const DirectPrintJobPlan& p = **r.value;
    EXPECT_EQ(std::tuple(p.geometry.row_pad_bytes, p.geometry.row_units, p.geometry.output_window),
              std::tuple(c.pad, c.units, c.output_window));
    EXPECT_EQ(p.output_row_bytes * 2, static_cast<std::uint32_t>(p.geometry.output_window));
  }
  // 44 pixels padded to 17 bytes against 68 pixels whose last 24 columns are blank: the same rasters.
  const auto left_44 = [](std::uint32_t s, std::uint32_t r, std::uint32_t x) {
    return x < 44 ? busy_pixel(s, r, x) : std::uint8_t{0};
  };
  std::vector<std::vector<std::uint8_t>> rasters[2];
  for (int k = 0; k < 2; ++k) {
    job::write_ready_file(path_, k == 0 ? 44 : 68, 60, left_44);
    const auto r = plan();
    ASSERT_TRUE(r.ok()) << r.error;
    for (std::uint32_t i = 0; i < (*r.value)->passes.size(); ++i) {
      std::string error;
      rasters[k].push_back(encode_direct_print_pass(**r.value, i, {}, error));
      ASSERT_FALSE(rasters[k].back().empty()) << error;
    }
  }
  EXPECT_EQ(rasters[0], rasters[1]);
}

TEST_F(JobPlanTest, DirectionsAndFeathering) {
  // Left to right only: every pass runs in direction 0.
  auto settings = job::plain_settings();
  settings["print_direction"] = "right_to_left";
  auto one_way = plan(job::synthetic_profile(), settings);
  ASSERT_TRUE(one_way.ok()) << one_way.error;
  for (const DirectPrintPass& pass : (*one_way.value)->passes) EXPECT_EQ(pass.direction, 1);
  EXPECT_FALSE((*one_way.value)->alternating);

  // The profile's default feathering ("soft", fog, 50 %): band 256, 6 passes, stride 1, 5 CIns
  // banks give 84 feathered rows, 28-row steps and 252 covered rows; its schedule replaces the
  // lattice's, and the tail passes saturate it.
  auto feathered = plan(job::synthetic_profile(), {});
  ASSERT_TRUE(feathered.ok()) << feathered.error;
  const DirectPrintJobPlan& f = **feathered.value;
  EXPECT_EQ(std::tuple(f.eclosion.feather_rows, f.eclosion.step_rows, f.eclosion.covered_rows), std::tuple(84, 28, 252));
  EXPECT_TRUE(f.schedule.eclosion);
  EXPECT_EQ(std::tuple(f.schedule.advance_rows, f.schedule.swath_rows, f.schedule.source_advance), std::tuple(28, 252, 29));
  EXPECT_FALSE(f.eclosion_mask.bytes.empty());
  const std::int32_t planned = *planned_pass_count(f.schedule, 100);
  EXPECT_GE(static_cast<std::int32_t>(f.passes.size()), planned);
}

// Every selected row is printed by every route of its cohort in some pass, with feathering off
// (the lattice's tail) and on (the feathering schedule's tail passes); the last planned pass of the
// feathered plan is needed by some row.
TEST_F(JobPlanTest, EveryRowIsReachedByTheSchedule) {
  for (const auto& settings : {job::plain_settings(), std::map<std::string, std::string>{}}) {
    const auto r = plan(job::synthetic_profile(), settings);
    ASSERT_TRUE(r.ok()) << r.error;
    const DirectPrintJobPlan& p = **r.value;
    SCOPED_TRACE(p.schedule.eclosion ? "feathered" : "plain");
    std::map<std::pair<std::size_t, std::int32_t>, std::vector<bool>> reached;  // (mapper, route output channel)
    std::uint32_t last_needed = 0;
    for (std::uint32_t i = 0; i < p.passes.size(); ++i) {
      const std::int32_t d = p.passes[i].direction;
      for (std::size_t m = 0; m < p.mappers.size(); ++m)
        for (const DirectPrintRoute& route : p.mappers[m].routes[static_cast<std::size_t>(d)]) {
          auto& rows = reached[{m, route.output_channel}];
          rows.resize(p.row_count, false);
          for (const RowSegment& seg : pass_row_segments(p.encoder, p.schedule, static_cast<std::int32_t>(i), d, route.direction))
            for (std::int32_t u = seg.start; u < seg.end; ++u) {
              const std::int32_t s = source_row_of(p.encoder, p.schedule, static_cast<std::int32_t>(i), d, route.direction,
                                                   route.y_registration, route.phase, u, seg.base + (u - seg.start) * seg.stride);
              const std::int64_t row = static_cast<std::int64_t>(s) + p.encoder.source_y_start - p.geometry.source_row_origin;
              if (s == kNoSourceRow || row < 0 || row >= p.row_count) continue;
              rows[static_cast<std::size_t>(row)] = true;
              last_needed = std::max(last_needed, i);
            }
        }
    }
    EXPECT_EQ(reached.size(), 16u);
    for (const auto& [key, rows] : reached)
      EXPECT_EQ(std::count(rows.begin(), rows.end(), false), 0) << "mapper " << key.first << " channel " << key.second;
    if (p.schedule.eclosion) { EXPECT_EQ(last_needed + 1, p.passes.size()); }
  }
}

TEST_F(JobPlanTest, Regions) {
  // 101 rows: (0, 1) selects all; (0.5, 1) the file rows 0 .. ceil(101 / 2) - 1, the lower half.
  job::write_ready_file(path_, 40, 101, busy_pixel);
  const auto all = plan(job::synthetic_profile(), job::plain_settings(), nullptr, DirectPrintRegion{0.0, 1.0});
  ASSERT_TRUE(all.ok()) << all.error;
  EXPECT_EQ(std::tuple((*all.value)->first_row, (*all.value)->row_count), std::tuple(0u, 101u));
  const auto lower = plan(job::synthetic_profile(), job::plain_settings(), nullptr, DirectPrintRegion{0.5, 1.0});
  ASSERT_TRUE(lower.ok()) << lower.error;
  EXPECT_EQ(std::tuple((*lower.value)->first_row, (*lower.value)->row_count), std::tuple(0u, 51u));
  EXPECT_DOUBLE_EQ((*lower.value)->geometry.height_mm, 51 * 25.4 / 1800);
  const auto upper = plan(job::synthetic_profile(), job::plain_settings(), nullptr, DirectPrintRegion{0.0, 0.5});
  ASSERT_TRUE(upper.ok()) << upper.error;
  EXPECT_EQ(std::tuple((*upper.value)->first_row, (*upper.value)->row_count), std::tuple(50u, 51u));
  // A band thinner than a row at the top of the image rounds to nothing.
  EXPECT_EQ(plan(job::synthetic_profile(), job::plain_settings(), nullptr, DirectPrintRegion{0.0, 1e-300}).error,
            "The selected Direct Print region contains no ready-file rows.");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const DirectPrintRegion bad : {DirectPrintRegion{0.5, 0.5}, DirectPrintRegion{-0.1, 1.0}, DirectPrintRegion{0.0, 1.1},
                                      DirectPrintRegion{nan, 1.0}, DirectPrintRegion{0.7, 0.2}})
    EXPECT_EQ(plan(job::synthetic_profile(), job::plain_settings(), nullptr, bad).error,
              "The selected Direct Print region has invalid vertical bounds.");
}

TEST_F(JobPlanTest, PayloadLimit) {
  const std::uint32_t payload = 72u * 256 * 16;
  for (const auto& [bound, ok] : {std::pair{payload - 1, false}, std::pair{payload, true}, std::pair{payload + 1, true}}) {
    const std::uint32_t limit = bound;
    const auto r = plan(job::edited_profile([&](DirectPrintProfile& p) { p.protocol.max_payload_bytes = limit; }));
    EXPECT_EQ(r.ok(), ok) << limit;
    if (!ok) {
      EXPECT_EQ(r.error, "Direct-print pass payload of " + std::to_string(payload) +
                             " bytes exceeds the profile protocol limit of " + std::to_string(limit) + " bytes.");
    }
  }
}

// The checks in the planner's order: each case changes one input of a plan that succeeds, and
// the earliest failing check answers.
TEST_F(JobPlanTest, FailuresInOrder) {
  using ProfileEdit = std::function<void(DirectPrintProfile&)>;
  using GraphEdit = std::function<void(LivePrintExpGraph&)>;
  struct Case {
    const char* what;
    ProfileEdit profile;
    GraphEdit graph;
    std::map<std::string, std::string> settings;
    std::string error;
  };
  const auto graph_index = [](std::int32_t head, std::int32_t channel) {
    const auto& channels = job::standard_graph().physical_channels;
    for (std::size_t k = 0; k < channels.size(); ++k)
      if (channels[k].head_index == head && channels[k].channel_number == channel) return k;
    return channels.size();
  };
  const std::vector<Case> cases = {
      {"evidence only", [](DirectPrintProfile& p) { p.support.transmission_enabled = false; }, nullptr, {},
       "The selected Direct Print profile is evidence-only and cannot transmit."},
      {"encoder algorithm", [](DirectPrintProfile& p) { p.encoder.algorithm = "other"; }, nullptr, {},
       "The selected Direct Print encoder algorithm is not implemented."},
      // Another live resolution fails before the (unknown) setting is read.
      {"resolution", nullptr, [](LivePrintExpGraph& g) { g.resolution_family_y_dpi = 900; }, {{"no_such_setting", "1"}},
       "Ready-file resolution does not match the exact selected live PrintExp mode."},
      {"five passes", nullptr, [](LivePrintExpGraph& g) { g.pass_count = 5; }, {{"no_such_setting", "1"}},
       "The active PrintExp mode uses unsupported pass count 5; Direct Print supports 1/2/3/4/6/8/12 pass."},
      {"unknown setting", nullptr, nullptr, {{"no_such_setting", "1"}}, "Unknown Direct Print setting 'no_such_setting'."},
      {"speed metadata",
       [](DirectPrintProfile& p) {
         for (auto& c : p.settings.at("print_speed").choices) c.metadata.numbers["wire_value"] = 2.5;
       },
       nullptr, {}, "Direct Print setting 'print_speed' is missing integral profile metadata 'wire_value'."},
      {"first pass direction",
       [](DirectPrintProfile& p) {
         for (auto& c : p.settings.at("print_direction").choices) c.metadata.numbers["first_pass_direction"] = 2;
       },
       nullptr, {}, "Direct Print setting 'print_direction' is missing integral profile metadata 'first_pass_direction'."},
      {"alternating",
       [](DirectPrintProfile& p) {
         for (auto& c : p.settings.at("print_direction").choices) c.metadata.flags.erase("alternating");
       },
       nullptr, {}, "Direct Print setting 'print_direction' is missing profile metadata 'alternating'."},
      {"JobStart geometry", nullptr, [](LivePrintExpGraph& g) { g.origin_to_zero_mm = -1; }, {},
       "The live PrintExp JobStart X-motion geometry is invalid."},
      {"ColorBar algorithm", [](DirectPrintProfile& p) { p.service_strip.algorithm = "other"; }, nullptr, {},
       "The selected profile names an unsupported ColorBar service-strip algorithm."},
      {"X geometry", nullptr, [](LivePrintExpGraph& g) { g.x_fire_extent = -1; }, {},
       "Direct Print requires the current live PrintExp X geometry."},
      {"source window guard", [](DirectPrintProfile& p) { p.encoder.source_service_bytes = 15; }, nullptr, {},
       "The recovered PrintExp source-window guard is inconsistent."},
      {"plane domain", [](DirectPrintProfile& p) { p.encoder.max_plane_bytes = 140; }, nullptr, {},
       "Direct-print plane geometry exceeds the selected profile domain."},
      {"plane alignment",
       [](DirectPrintProfile& p) {
         p.encoder.max_plane_bytes = 150;
         p.encoder.plane_alignment = 100;
       },
       nullptr, {}, "Direct-print plane alignment exceeds the selected profile limit."},
      {"lattice guard", [](DirectPrintProfile& p) { p.encoder.max_plane_bytes = 170; }, nullptr, {},
       "Direct-print source lattice guard exceeds the selected profile limit."},
      {"lattice residue", [](DirectPrintProfile& p) { p.encoder.source_lattice_residue = 1; }, nullptr, {},
       "Direct-print source plane does not satisfy the profile lattice residue."},
      {"eclosion",
       [](DirectPrintProfile& p) {
         for (auto& c : p.settings.at("eclosion_mode").choices) c.metadata.numbers.erase("effective_range");
       },
       nullptr, {{"eclosion_mode", "soft"}}, "The selected fixed eclosion mode has no valid profile-owned effective range."},
      {"channel map", nullptr, [](LivePrintExpGraph& g) { g.data_channel_count = 0; }, {},
       "Direct Print requires the current live PrintExp physical/logical channel map."},
      // Two channels with one (head, channel) fail in the source cohorts, before the provider order.
      {"duplicate channel", nullptr,
       [&](LivePrintExpGraph& g) {
         g.physical_channels[graph_index(1, 7)].channel_number = 6;
         g.physical_channels[graph_index(1, 7)].slot = g.physical_channels[graph_index(1, 6)].slot;
       },
       {}, "The live PrintExp physical mapper graph contains a duplicate or out-of-range channel."},
      {"family stride", nullptr, [](LivePrintExpGraph& g) { g.x_ins_count = 2; }, {},
       "The recovered PrintExp family stride cannot resolve the selected live mode."},
      {"provider order", nullptr, [&](LivePrintExpGraph& g) { g.physical_channels[graph_index(1, 7)].slot = 14; }, {},
       "The live PrintExp HardDataFill provider order is invalid."},
      {"X offset", nullptr, [](LivePrintExpGraph& g) { g.channel_x_right.resize(15); }, {},
       "A live PrintExp HardDataFill provider has no live X offset."},
      {"negative X offset", nullptr, [](LivePrintExpGraph& g) { g.channel_x_left[3] = -1.0; }, {},
       "A live PrintExp HardDataFill provider has an invalid X offset."},
      {"drop-code map", nullptr, [](LivePrintExpGraph& g) { g.physical_channels[2].field_12_value = 64; }, {},
       "A physical print channel has no complete live PrintExp group, XIns, wetting, and drop-map binding."},
      // White channels 0 and 7 are one symmetric pair; different Y positions part them.
      {"symmetric pair", nullptr, [](LivePrintExpGraph& g) { g.channel_y_left[15] = 1.0; }, {},
       "One live PrintExp symmetric source-phase cohort resolves to conflicting Y registrations."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LivePrintExpGraph graph = job::standard_graph();
    if (c.graph) c.graph(graph);
    auto settings = job::plain_settings();
    for (const auto& [k, v] : c.settings) settings[k] = v;
    const auto r = plan(c.profile ? job::edited_profile(c.profile) : job::synthetic_profile(), settings, &graph);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.ok());
  }

  // Inputs before the graph.
  EXPECT_EQ(plan(nullptr).error, "No Direct Print profile is selected.");
  const std::string missing = dir_.file("missing.prt");
  EXPECT_EQ(plan(job::synthetic_profile(), job::plain_settings(), nullptr, std::nullopt, missing).error,
            validate_direct_print_ready_file(missing, ready_file_rules(job::synthetic_profile()->ready_file)).error);
  EXPECT_EQ(plan_direct_print_job(job::synthetic_profile(), path_, job::plain_settings(), nullptr, std::nullopt, std::nullopt).error,
            "Direct Print requires the current live PrintExp motion geometry.");
  const std::vector<std::uint8_t> garbage(40, 0x5A);
  const auto unparsable = plan_direct_print_job(job::synthetic_profile(), path_, job::plain_settings(), nullptr, std::nullopt,
                                                std::span<const std::uint8_t>(garbage));
  EXPECT_EQ(unparsable.error.rfind("Direct Print could not select the ready file's exact live PrintExp mode: ", 0), 0u)
      << unparsable.error;
  // An X fire extent far below the widest offset: no blank padding makes the row fill its plane.
  {
    LivePrintExpGraph graph = job::standard_graph();
    graph.x_fire_extent = 100;
    EXPECT_EQ(plan(job::synthetic_profile(), job::plain_settings(), &graph).error,
              "The live PrintExp HardDataFill output width disagrees with its transmitted fire window.");
  }
  // Four slots: the white cohort has no ready-file slot.
  job::write_ready_file(path_, 40, 100, busy_pixel, 4);
  EXPECT_EQ(plan().error, "A live PrintExp physical mapper has no valid source, lane, or XIns binding.");
}

// The job plan and the HardDataFill nozzle raster take their fire windows and bind their
// providers from one profile and live graph with the same rules, each refusing a fault in its own
// words; where the plan has refused the graph before (two channels on one head channel), its
// earlier sentence answers.
TEST_F(JobPlanTest, PlanAndNozzleRasterRefuseInTheirOwnWords) {
  using ProfileEdit = std::function<void(DirectPrintProfile&)>;
  using GraphEdit = std::function<void(std::vector<PhysicalChannel>&, LivePrintExpGraph&)>;
  struct Case {
    const char* what;
    ProfileEdit profile;
    GraphEdit graph;
    const char* plan_error;
    const char* nozzle_error;
  };
  const auto at = [](std::vector<PhysicalChannel>& channels, std::int32_t head, std::int32_t channel) -> PhysicalChannel& {
    return *std::find_if(channels.begin(), channels.end(),
                         [&](const PhysicalChannel& c) { return c.head_index == head && c.channel_number == channel; });
  };
  const std::vector<Case> cases = {
      {"no lattice", [](DirectPrintProfile& p) { p.encoder.source_lattice_modulus = 0; }, nullptr,
       "Direct-print source plane does not satisfy the profile lattice residue.",
       "Reusable nozzle source plane does not satisfy the profile lattice."},
      {"lattice guard beyond the plane", [](DirectPrintProfile& p) { p.encoder.max_plane_bytes = 170; }, nullptr,
       "Direct-print source lattice guard exceeds the selected profile limit.",
       "Reusable nozzle source lattice guard exceeds the profile limit."},
      {"lattice residue", [](DirectPrintProfile& p) { p.encoder.source_lattice_residue = 1; }, nullptr,
       "Direct-print source plane does not satisfy the profile lattice residue.",
       "Reusable nozzle source plane does not satisfy the profile lattice."},
      {"slot beyond the output grid", nullptr, [&](auto& c, auto&) { at(c, 1, 7).slot = 16; },
       "The live PrintExp HardDataFill provider graph is invalid.", "Reusable nozzle HardDataFill provider graph is invalid."},
      {"grid cell beyond the grid", nullptr, [&](auto& c, auto& g) { at(c, 0, 2).grid_cell = g.grid_cell_count; },
       "The live PrintExp HardDataFill provider graph is invalid.", "Reusable nozzle HardDataFill provider graph is invalid."},
      {"two channels on one slot", nullptr, [&](auto& c, auto&) { at(c, 1, 7).slot = 14; },
       "The live PrintExp HardDataFill provider order is invalid.", "Reusable nozzle HardDataFill provider order is invalid."},
      {"two channels on one head channel", nullptr, [&](auto& c, auto&) { at(c, 1, 7).channel_number = 6; },
       "The live PrintExp physical mapper graph contains a duplicate or out-of-range channel.",
       "Reusable nozzle HardDataFill output-channel graph is invalid."},
      {"no X offset", nullptr, [](auto&, auto& g) { g.channel_x_right.resize(15); },
       "A live PrintExp HardDataFill provider has no live X offset.", "A reusable nozzle provider has no live X offset."},
      {"negative X offset", nullptr, [](auto&, auto& g) { g.channel_x_left[3] = -1.0; },
       "A live PrintExp HardDataFill provider has an invalid X offset.",
       "A reusable nozzle provider has an invalid live X offset."},
      {"X offset beyond 32 bits", nullptr, [](auto&, auto& g) { g.channel_x_right[3] = 3e9; },
       "A live PrintExp HardDataFill provider has an invalid X offset.",
       "A reusable nozzle provider has an invalid live X offset."},
      {"X offset not a number", nullptr, [](auto&, auto& g) { g.channel_x_left[3] = std::nan(""); },
       "A live PrintExp HardDataFill provider has an invalid X offset.",
       "A reusable nozzle provider has an invalid live X offset."},
  };
  // One HardDataFill lane on channel 5 of head 0: three template rows of 40 pixels, the width of
  // the plan's ready file.
  ReusableNozzleRequest q;
  q.direction = 1;
  q.output_width_px = 40;
  q.template_width_px = 40;
  q.template_rows = 3;
  q.template_values.assign(120, 0);
  ReusableNozzleLane lane;
  lane.name = "process";
  lane.channel = 5;
  lane.band_start = 11;
  lane.rows = 3;
  lane.drop_codes = {0, 1, 2, 3};
  q.lanes = {lane};
  {
    const LivePrintExpGraph& graph = job::standard_graph();
    ASSERT_TRUE(plan(job::synthetic_profile(), job::plain_settings(), &graph).ok());
    ASSERT_EQ(map_reusable_nozzle_raster(*job::synthetic_profile(), q, graph).error, "");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto profile = c.profile ? job::edited_profile(c.profile) : job::synthetic_profile();
    LivePrintExpGraph graph = job::standard_graph();
    if (c.graph) c.graph(graph.physical_channels, graph);
    EXPECT_EQ(plan(profile, job::plain_settings(), &graph).error, c.plan_error);
    EXPECT_EQ(map_reusable_nozzle_raster(*profile, q, graph).error, c.nozzle_error);
  }
}

}  // namespace
