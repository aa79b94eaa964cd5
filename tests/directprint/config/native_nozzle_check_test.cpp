/*
 * Builds native nozzle check rasters from a synthetic profile and a controller's configuration
 * reply, then compares their size, ink and error text with fixed expectations. Profile edits and
 * graph edits both pass through small helpers into one render call, so a test changes a single
 * input and leaves the rest standard. A table of such edits pins down the exact message of each
 * refusal. The last tests skip the full render and check mirrored text, the comb plane and the
 * timestamp on their own.
 */
#include "directprint/config/native_nozzle_check.h"

#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "rip/pipeline/label_text.h"

#include "directprint/config/job_test_support.h"
#include "directprint/support/controller_double.h"

namespace {

using namespace ryn::direct_print;
namespace dpcfg = qelvo_test::dpcfg;
using Bytes = std::vector<std::uint8_t>;

// The synthetic profile with its nozzles numbered from 1 (the mapper's band rows count from 1) and
// both captured passes in one direction.
std::shared_ptr<const DirectPrintProfile> profile_with(const std::function<void(DirectPrintProfile&)>& edit = nullptr) {
  // The caller's edit runs last, after the base changes, so a case can undo one of them. The "two
  // directions" case depends on this: it sets the second pass direction again after it was made
  // equal to the first.
  return qelvo_test::job::edited_profile([&](DirectPrintProfile& p) {
    p.nozzle_check.reusable_diagnostic.channel_template.nozzle_number_base = 1;
    for (DirectPrintReusableNozzleChannel& c : p.nozzle_check.reusable_diagnostic.channels) c.first_nozzle = 1;
    // The renderer refuses passes whose directions differ, so without this line the cases that
    // should render would stop at that check.
    p.nozzle_check.passes[1].direction = p.nozzle_check.passes[0].direction;
    // An empty std::function throws when called, and most callers pass no edit.
    if (edit) edit(p);
  });
}

// The result keeps a pointer to the profile, so the profile must outlive it.
DirectPrintSettingValues settings(const DirectPrintProfile& profile) {
  DirectPrintSettingValues v;
  v.profile = &profile;
  v.values[profile.encoder.job_start_x_margin.setting_id] = "10";
  return v;
}

// The standard printer's configuration read reply with another nozzle graph in place of its own.
Bytes reply_with_graph(const std::function<void(dpcfg::NozzleGraphDesc&)>& edit) {
  // The edit goes into the description and the whole reply is built again from it, so no finished
  // reply bytes are patched.
  dpcfg::PrinterDescription d = dpcfg::standard_synthetic_printer();
  // Only the section with this label is replaced. If none carried it, the edit would have no
  // effect and the standard reply would come back.
  for (dpcfg::RawSection& raw : d.raw_bsfx_sections)
    if (raw.label == "native_nozzle_graph") {
      dpcfg::NozzleGraphDesc g;
      // Head, channel and X of five channels: four on head 0 and one on head 1. The cases change
      // entry 4 by index, so the list must keep at least five entries, and the profile's channels
      // must match these or the position check refuses the graph.
      g.channels = {{0, 0, 1.0f}, {0, 1, 2.0f}, {0, 2, 3.0f}, {0, 3, 4.0f}, {1, 0, 5.0f}};
      edit(g);
      raw.bytes = dpcfg::native_nozzle_graph(g);
    }
  return dpcfg::build_configuration(d).reply_payload;
}

// The default timestamp is fixed because it is drawn into the title pass. Two renders can then
// differ only through what the test changed.
std::optional<NativeNozzleRaster> render(const DirectPrintProfile& profile, const Bytes& reply, std::string& error,
                                         const std::string& timestamp = "2026-01-02-03:04:05") {
  return print_native_nozzle_check(profile, settings(profile), qelvo_test::job::standard_graph(), reply, timestamp, error);
}

// The 2-bit plane value of output dot x in raster row `row` of a fixed-plane pass (the mapper lays
// each payload column out as nozzle_rows bytes).
TEST(NativeNozzleCheck, RendersTheStandardPrinterGraph) {
  const auto profile = profile_with();
  std::string error;
  const auto raster = render(*profile, qelvo_test::job::standard_payload(), error);
  // Stops the test here on failure, since the lines below dereference the optional.
  ASSERT_TRUE(raster) << "[" << error << "]";
  EXPECT_EQ(raster->width_dots, 300u);  // 150 graph units at 720 / 360 dpi
  EXPECT_EQ(raster->rows, 120u);
  EXPECT_EQ(raster->row_bytes, 200u);
  // This is 200 bytes per row times 1024.
  EXPECT_EQ(raster->payload_bytes, 204800u);
  EXPECT_EQ(raster->graph_title, "Nozzle check");
  ASSERT_EQ(raster->graph_channels.size(), 5u);
  ASSERT_EQ(raster->pass_rasters.size(), 2u);
  ASSERT_EQ(raster->pass_motions.size(), 2u);
  for (const auto& pass : raster->pass_rasters) {
    EXPECT_EQ(pass.size(), 204800u);
    // The size check alone would also accept a blank pass.
    EXPECT_TRUE(std::any_of(pass.begin(), pass.end(), [](std::uint8_t b) { return b != 0; }));
  }
  // The first pass holds the title and the second the comb, so equal passes would mean that one
  // was drawn twice.
  EXPECT_NE(raster->pass_rasters[0], raster->pass_rasters[1]);
  EXPECT_EQ(raster->fire_dpi, static_cast<std::uint32_t>(qelvo_test::job::standard_graph().internal_x_dpi));

  // The title carries the timestamp: another one draws another title pass, the same comb pass.
  const auto later = render(*profile, qelvo_test::job::standard_payload(), error, "2026-01-02-03:04:59");
  ASSERT_TRUE(later) << error;
  EXPECT_NE(later->pass_rasters[0], raster->pass_rasters[0]);
  EXPECT_EQ(later->pass_rasters[1], raster->pass_rasters[1]);
}

TEST(NativeNozzleCheck, RefusesWhatDiffersFromTheProfile) {
  // A null profile edit keeps the base profile and a null graph edit keeps the standard reply. The
  // timestamp stands last so that a case can leave it out and get the valid default.
  struct Case {
    const char* what;
    std::function<void(DirectPrintProfile&)> profile_edit;
    std::function<void(dpcfg::NozzleGraphDesc&)> graph_edit;
    std::string error;  // empty: renders
    std::string timestamp = "2026-01-02-03:04:05";
  };
  // Two cases share this text, because a missing timestamp and a wrong pass count are refused with
  // one message.
  const std::string two_passes = "The native PrintExp nozzle raster requires a timestamp and exactly two captured passes.";
  const std::string height = "The live native nozzle graph height differs from the physical nozzle profile.";
  const std::string positions = "The live native nozzle graph channel positions differ from the selected printer profile.";
  const std::string plane = "The live native nozzle graph width exceeds the captured raster plane.";
  // Each case alters one aspect, and the exact text shows which check refused it. For the X cases,
  // a graph X of 10 accepts a profile value 0.000004 away and refuses one 0.00001 away; 10 times
  // 2^-21 is about 0.0000048 and lies between the two. The label case starts at row 120 while the
  // graph has rows 0 to 119, so no row is left to draw on.
  const std::vector<Case> cases = {
      {"three captured passes", [](DirectPrintProfile& p) { p.nozzle_check.passes.push_back(p.nozzle_check.passes[0]); }, nullptr,
       two_passes},
      {"no timestamp", nullptr, nullptr, two_passes, ""},
      {"two directions", [](DirectPrintProfile& p) { p.nozzle_check.passes[1].direction = 0; }, nullptr,
       "The native PrintExp nozzle raster passes do not share one proven direction."},
      {"another algorithm", [](DirectPrintProfile& p) { p.nozzle_check.native_raster.algorithm = "other"; }, nullptr,
       "The selected profile has no supported native PrintExp nozzle raster algorithm."},
      {"height one below the head", nullptr, [](dpcfg::NozzleGraphDesc& g) { g.height_rows = 119; }, height},
      {"no graph", nullptr, [](dpcfg::NozzleGraphDesc& g) { g.title = "Other graph"; },
       "The selected native nozzle graph was not found in the live BSFX configuration."},
      // 850 graph units at 720 / 360 dpi are 1700 dots, which need 425 plane bytes.
      {"850 units on 424 plane bytes", [](DirectPrintProfile& p) { p.nozzle_check.native_raster.raster_plane_bytes = 424; },
       [](dpcfg::NozzleGraphDesc& g) { g.width_units = 850; }, plane},
      {"output dpi not a multiple", [](DirectPrintProfile& p) { p.nozzle_check.native_raster.graph_source_dpi = 700; }, nullptr,
       "The live native nozzle graph cannot be scaled exactly to the selected output DPI."},
      {"X within 2^-21", [](DirectPrintProfile& p) { p.nozzle_check.native_raster.channels[4].graph_x_units = 10.000004; },
       [](dpcfg::NozzleGraphDesc& g) { g.channels[4].x = 10.0f; }, ""},
      {"X beyond 2^-21", [](DirectPrintProfile& p) { p.nozzle_check.native_raster.channels[4].graph_x_units = 10.00001; },
       [](dpcfg::NozzleGraphDesc& g) { g.channels[4].x = 10.0f; }, positions},
      {"channel missing from the graph", nullptr, [](dpcfg::NozzleGraphDesc& g) { g.channels[4] = {1, 1, 5.0f}; }, positions},
      {"unknown mapper channel",
       [](DirectPrintProfile& p) { p.nozzle_check.reusable_diagnostic.channels.erase(p.nozzle_check.reusable_diagnostic.channels.begin() + 2); },
       nullptr, "The native nozzle graph references an unknown normal physical mapper."},
      {"header margin beyond the free width",
       [](DirectPrintProfile& p) { p.nozzle_check.native_raster.header.right_margin_dots = 290; }, nullptr,
       "Native nozzle text lies outside the live BSFX graph."},
      {"header channel outside the graph",
       [](DirectPrintProfile& p) { p.nozzle_check.native_raster.header.physical_channel_id = "H1C7"; }, nullptr,
       "The native nozzle header channel is outside the live graph."},
      {"label below the graph", [](DirectPrintProfile& p) { p.nozzle_check.native_raster.channels[0].label_y_dots = 120; }, nullptr,
       "Native nozzle text rasterization failed: Sheet annotation text rasterization failed: non-empty label has no drawable "
       "area"},
      {"comb beyond the host domain",
       [](DirectPrintProfile& p) { p.nozzle_check.native_raster.comb_group_stride_dots = 1000000; p.nozzle_check.native_raster.comb_group_modulus = 3000; },
       nullptr, "The native nozzle comb exceeds the host geometry domain."},
      {"captured fire length", [](DirectPrintProfile& p) { p.nozzle_check.passes[0].fire_len = 201; }, nullptr,
       "The generated native nozzle raster differs from the live captured pass contract."},
  };
  for (const Case& c : cases) {
    // All cases run through the same assertions, so a failure needs the case name to be traced.
    SCOPED_TRACE(c.what);
    const auto profile = profile_with(c.profile_edit);
    const Bytes reply = c.graph_edit ? reply_with_graph(c.graph_edit) : qelvo_test::job::standard_payload();
    // A new string for each case, so that text left by an earlier one cannot satisfy the
    // comparison.
    std::string error;
    const auto raster = render(*profile, reply, error, c.timestamp);
    if (c.error.empty()) {
      EXPECT_TRUE(raster) << error;
    } else {
      EXPECT_FALSE(raster);
      EXPECT_EQ(error, c.error);
    }
  }
  // 1700 dots fit 425 plane bytes: the width passes and the check goes on to the captured geometry.
  const auto wide = profile_with([](DirectPrintProfile& p) { p.nozzle_check.native_raster.raster_plane_bytes = 425; });
  // The same 850 units fail on 424 bytes in the table, which fixes the limit from both sides: four
  // dots share a byte, and 1700 / 4 = 425.
  std::string error;
  EXPECT_FALSE(render(*wide, reply_with_graph([](dpcfg::NozzleGraphDesc& g) { g.width_units = 850; }), error));
  EXPECT_NE(error, plane);
  // An empty string also differs from the width message, so this check proves that a reason was
  // given.
  EXPECT_FALSE(error.empty());
}

// Both renders use the same timestamp, which leaves the mirror flag as the only possible cause of
// a difference in the title pass.
TEST(NativeNozzleCheck, MirroringFlipsTheHeaderText) {
  // The labels of the synthetic profile lie on the solid control bars, so only the title pass shows
  // the mirrored text.
  const auto plain = profile_with();
  const auto mirrored = profile_with([](DirectPrintProfile& p) { p.nozzle_check.native_raster.header.mirror_x = true; });
  std::string error;
  const auto a = render(*plain, qelvo_test::job::standard_payload(), error);
  ASSERT_TRUE(a) << error;
  const auto b = render(*mirrored, qelvo_test::job::standard_payload(), error);
  ASSERT_TRUE(b) << error;
  EXPECT_NE(a->pass_rasters[0], b->pass_rasters[0]);
  EXPECT_EQ(a->pass_rasters[1], b->pass_rasters[1]);
}

TEST(NativeNozzleCheck, MirroredTextTakesTheMaskFromItsRightmostColumn) {
  // The expected raster: the mask drawn by hand (plane column j from mask column width - 1 - j)
  // through the same mapper lane.
  const auto profile = profile_with();
  const DirectPrintNativeNozzleRaster& native = profile->nozzle_check.native_raster;
  const DirectPrintNativeNozzleChannel& channel = native.channels[1];
  // The limits repeat what the calls below leave free: 300 dots less the left offset 20, and 120
  // rows less the top offset 4. Other limits could give a mask of another size and a false
  // mismatch.
  const ryn::LabelMask mask = ryn::render_label_mask("L", native.header.font_family, native.header.font_px, 300 - 20,
                                                     std::min(120 - 4, native.header.max_height_dots), false, false, false);
  // A mask one column wide looks the same mirrored, and the test would prove nothing.
  ASSERT_GT(mask.width, 1u);
  ReusableNozzleRequest q;
  q.direction = static_cast<std::uint32_t>(profile->nozzle_check.passes[0].direction);
  q.output_width_px = 300;
  // The template is only as wide as the mask; the lane added below moves it to output dot 20.
  q.template_width_px = mask.width;
  q.template_rows = 120;
  q.fixed_plane_bytes = static_cast<std::uint32_t>(native.raster_plane_bytes);
  q.use_fixed_plane = true;
  q.template_values.assign(120u * mask.width, 0);
  // Template rows start at 4, the text's top offset. With a mask 6 wide, template column 0 takes
  // mask column 5 and column 5 takes column 0. The height limit of 116 keeps the last row at 119
  // or less, inside the template.
  for (std::uint32_t i = 0; i < mask.height; ++i)
    for (std::uint32_t j = 0; j < mask.width; ++j)
      if (mask.coverage[i * mask.width + (mask.width - 1 - j)] != 0) q.template_values[(4 + i) * mask.width + j] = native.semantic_level;
  q.lanes.push_back(make_nozzle_template_channel(*find_reusable_nozzle_channel(*profile, channel), 20, channel.reverse_comb_order));
  const ReusableNozzleRaster expected = map_reusable_nozzle_raster(*profile, q, qelvo_test::job::standard_graph());
  ASSERT_TRUE(expected.error.empty()) << expected.error;

  // Both planes start blank and at full payload size, because the comparison below covers the
  // whole vector.
  std::vector<std::uint8_t> mirrored(204800, 0), plain(204800, 0);
  std::string error;
  ASSERT_TRUE(render_native_nozzle_text(*profile, qelvo_test::job::standard_graph(), native, channel, 300, 120, "L", 20, 4, false,
                                        true, mirrored, error))
      << error;
  // Same call with only the mirror flag off. Its result must differ from the expected raster,
  // which shows that the letter is not symmetric in this font.
  ASSERT_TRUE(render_native_nozzle_text(*profile, qelvo_test::job::standard_graph(), native, channel, 300, 120, "L", 20, 4, false,
                                        false, plain, error))
      << error;
  EXPECT_EQ(mirrored, expected.payload);
  EXPECT_NE(plain, expected.payload);
}

TEST(NativeNozzleCheck, CombDashesStepThroughEachGroup) {
  // Copied by value, since the temporary profile pointer is gone after this statement.
  DirectPrintNativeNozzleRaster native = profile_with()->nozzle_check.native_raster;
  // Four rows form a group, and their dashes start at 0, 100, 200 and 300. The last one covers
  // dots 300 to 379.
  native.comb_group_modulus = 4;
  native.comb_group_stride_dots = 100;
  native.comb_dash_length_dots = 80;
  native.control_intervals = {{400, 410}};
  std::uint32_t width = 0;
  std::string error;
  // Eight rows make two groups, so the restart of the pattern at row 4 is tested too.
  const auto plane = build_native_nozzle_comb(native, 8, width, error);
  ASSERT_TRUE(plane) << error;
  EXPECT_EQ(width, 410u);  // the bar ends beyond the last dash (380)
  for (std::uint32_t r = 0; r < 8; ++r)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t dash = (r % 4) * 100;
      // Both ranges leave out their end. Row 5 has 5 % 4 = 1, so its dash covers 100 to 179, and
      // the bar covers 400 to 409 in each row.
      const bool inked = (x >= dash && x < dash + 80) || (x >= 400 && x < 410);
      // Stops at the first wrong dot instead of reporting up to 3280 of them.
      ASSERT_EQ((*plane)[r * width + x], inked ? native.semantic_level : 0) << "row " << r << " column " << x;
    }
}

TEST(NativeNozzleCheck, Timestamp) {
  // The value depends on the clock, so only its form is checked; regex_match requires the whole
  // string to fit.
  EXPECT_TRUE(std::regex_match(native_nozzle_timestamp(), std::regex(R"(\d{4}-\d\d-\d\d-\d\d:\d\d:\d\d)")))
      << native_nozzle_timestamp();
}

}  // namespace
