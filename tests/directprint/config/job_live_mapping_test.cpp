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

  // The qualified mode must equal the profile's reference.
  EXPECT_EQ(build_mode_lattice(synthetic_profile(), standard_graph()).error,
            "The live qualified 720x1800/6-pass lattice differs from the recovered PrintExp reference.");
  DirectPrintProfile matching = synthetic_profile();
  matching.encoder = e;
  EXPECT_TRUE(build_mode_lattice(matching, standard_graph()).ok());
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

}  // namespace
