#include "directprint/config/native_nozzle_check.h"

#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "directprint/config/job_test_support.h"
#include "directprint/support/controller_double.h"

namespace {

using namespace ryn::direct_print;
namespace dpcfg = qelvo_test::dpcfg;
using Bytes = std::vector<std::uint8_t>;

// The synthetic profile with its nozzles numbered from 1 (the mapper's band rows count from 1) and
// both captured passes in one direction.
std::shared_ptr<const DirectPrintProfile> profile_with(const std::function<void(DirectPrintProfile&)>& edit = nullptr) {
  return qelvo_test::job::edited_profile([&](DirectPrintProfile& p) {
    p.nozzle_check.reusable_diagnostic.channel_template.nozzle_number_base = 1;
    for (DirectPrintReusableNozzleChannel& c : p.nozzle_check.reusable_diagnostic.channels) c.first_nozzle = 1;
    p.nozzle_check.passes[1].direction = p.nozzle_check.passes[0].direction;
    if (edit) edit(p);
  });
}

DirectPrintSettingValues settings(const DirectPrintProfile& profile) {
  DirectPrintSettingValues v;
  v.profile = &profile;
  v.values[profile.encoder.job_start_x_margin.setting_id] = "10";
  return v;
}

// The standard printer's configuration read reply with another nozzle graph in place of its own.
Bytes reply_with_graph(const std::function<void(dpcfg::NozzleGraphDesc&)>& edit) {
  dpcfg::PrinterDescription d = dpcfg::standard_synthetic_printer();
  for (dpcfg::RawSection& raw : d.raw_bsfx_sections)
    if (raw.label == "native_nozzle_graph") {
      dpcfg::NozzleGraphDesc g;
      g.channels = {{0, 0, 1.0f}, {0, 1, 2.0f}, {0, 2, 3.0f}, {0, 3, 4.0f}, {1, 0, 5.0f}};
      edit(g);
      raw.bytes = dpcfg::native_nozzle_graph(g);
    }
  return dpcfg::build_configuration(d).reply_payload;
}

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
  ASSERT_TRUE(raster) << "[" << error << "]";
  EXPECT_EQ(raster->width_dots, 300u);  // 150 graph units at 720 / 360 dpi
  EXPECT_EQ(raster->rows, 120u);
  EXPECT_EQ(raster->row_bytes, 200u);
  EXPECT_EQ(raster->payload_bytes, 204800u);
  EXPECT_EQ(raster->graph_title, "Nozzle check");
  ASSERT_EQ(raster->graph_channels.size(), 5u);
  ASSERT_EQ(raster->pass_rasters.size(), 2u);
  ASSERT_EQ(raster->pass_motions.size(), 2u);
  for (const auto& pass : raster->pass_rasters) {
    EXPECT_EQ(pass.size(), 204800u);
    EXPECT_TRUE(std::any_of(pass.begin(), pass.end(), [](std::uint8_t b) { return b != 0; }));
  }
  EXPECT_NE(raster->pass_rasters[0], raster->pass_rasters[1]);
  EXPECT_EQ(raster->fire_dpi, static_cast<std::uint32_t>(qelvo_test::job::standard_graph().internal_x_dpi));

  // The title carries the timestamp: another one draws another title pass, the same comb pass.
  const auto later = render(*profile, qelvo_test::job::standard_payload(), error, "2026-01-02-03:04:59");
  ASSERT_TRUE(later) << error;
  EXPECT_NE(later->pass_rasters[0], raster->pass_rasters[0]);
  EXPECT_EQ(later->pass_rasters[1], raster->pass_rasters[1]);
}

TEST(NativeNozzleCheck, Timestamp) {
  EXPECT_TRUE(std::regex_match(native_nozzle_timestamp(), std::regex(R"(\d{4}-\d\d-\d\d-\d\d:\d\d:\d\d)")))
      << native_nozzle_timestamp();
}

}  // namespace
