/*
 * Pins down the default settings and the conversion of a channel's limit, gamma and optional table
 * into a 256-entry ink curve. Expected tables are built here from the curve formula and compared
 * entry by entry without tolerance. A channel's own table of the right length takes precedence
 * over limit and gamma; one of another length falls back to them. The conversion for a list of
 * output channels then picks a curve for each code, or the identity where the code names no
 * channel.
 */
#include "settings/rip_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ryn {
namespace {

// Entry i is (i / 255)^gamma * limit, so a limit of 220 runs from 0 to 220. The checks are exact,
// so changing the order or the float type of these operations can make matching curves differ in
// the last bits.
std::vector<float> curve(float limit, float gamma) {
  std::vector<float> table(256);
  for (int i = 0; i < 256; ++i) {
    table[static_cast<std::size_t>(i)] = std::pow(static_cast<float>(i) / 255.0f, gamma) * limit;
  }
  return table;
}

std::vector<float> identity() {
  std::vector<float> table(256);
  for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<float>(i);
  return table;
}

TEST(RipSettings, DefaultsMatchTheFactorySettings) {
  const RipSettings s;
  EXPECT_EQ(s.print_mode_id, "720x1800_6pass");
  EXPECT_FLOAT_EQ(s.nesting_gap_in, 0.5f);
  EXPECT_FLOAT_EQ(s.sheet_width_in, 23.0f);
  EXPECT_FLOAT_EQ(s.max_length_in, 120.0f);
  EXPECT_EQ(s.default_nesting_mode, "box");
  EXPECT_EQ(s.width_policy, "content_bounds");
  EXPECT_EQ(s.output_file_extension_mode, "auto");
  EXPECT_EQ(s.output_target, "file");
  EXPECT_EQ(s.output_tcp_host, "127.0.0.1");
  EXPECT_EQ(s.output_tcp_port, 9100);
  EXPECT_TRUE(s.output_tcp_auto_send);
  EXPECT_FALSE(s.output_tcp_delete_after_send);
  EXPECT_TRUE(s.output_tcp_safe_transfer_speed);
  EXPECT_EQ(s.output_direct_port, 0);
  EXPECT_EQ(s.ui_language, "en");
  EXPECT_EQ(s.display_units, "in");
  EXPECT_EQ(s.filename_copies.markers, (std::vector<std::string>{"copies", "копии", "копий"}));
  EXPECT_EQ(s.filename_copies.position, FilenameCopiesPosition::MarkerBeforeNumber);
  EXPECT_EQ(s.rip_performance.final_dropmap_reuse, RipTriState::Disabled);
  EXPECT_EQ(s.rip_performance.autotune_inputs.workload, "synthetic_mix");
  EXPECT_EQ(s.rip_performance.autotune_inputs.preset, "smoke");
  EXPECT_EQ(s.rip_performance.autotune_inputs.qty, 1u);
  EXPECT_EQ(s.image_processing.halftone_pattern, 6);
  EXPECT_EQ(s.image_processing.preview_background_color_rgb, 0x111820u);
  EXPECT_EQ(s.sheet_annotations.label_color_rgb, 0x0E1218);
  EXPECT_EQ(s.sheet_annotations.item_label_placement, "both");

  const std::pair<const char*, float> expected[] = {
      {"C", 220.0f}, {"M", 220.0f}, {"Y", 190.0f}, {"K", 150.0f}, {"W", 255.0f}};
  // The position in the array decides which ink a channel belongs to. The name lookup gives an
  // empty text for position 20, just past the last channel.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(linearization_channel_name(i), expected[i].first);
    EXPECT_FLOAT_EQ(s.channels[i].limit, expected[i].second);
  }
  EXPECT_FLOAT_EQ(s.channels[2].gamma, 1.4f);
  EXPECT_FLOAT_EQ(s.channels[3].gamma, 1.5f);
  EXPECT_EQ(linearization_channel_name(9), "Light Cyan");
  EXPECT_EQ(linearization_channel_name(19), "FL Purple");
  EXPECT_EQ(linearization_channel_name(20), "");
  // An empty table means that the curve is computed from limit and gamma.
  for (const LinearizationChannel& c : s.channels) EXPECT_TRUE(c.lut.empty());

  // A result that nobody has filled in counts as a failure. Missing counts as success, since the
  // defaults then apply.
  const RipSettingsLoadResult result;
  EXPECT_EQ(result.status, RipSettingsLoadStatus::IoError);
  EXPECT_FALSE(rip_settings_load_succeeded(result.status));
  EXPECT_TRUE(rip_settings_load_succeeded(RipSettingsLoadStatus::Missing));
}

TEST(RipSettings, CopiesOwnEveryField) {
  RipSettings a;
  a.channels[0].lut = identity();
  a.output_direct_options["speed"] = "fast";
  RipSettings b = a;
  // Changing the copy must leave the original alone, both in the table and in the options map.
  b.channels[0].lut[3] = 9.0f;
  b.output_direct_options["speed"] = "slow";
  EXPECT_EQ(a.channels[0].lut[3], 3.0f);
  EXPECT_EQ(a.output_direct_options["speed"], "fast");
  EXPECT_NE(a, b);
}

struct LutCase {
  const char* name;
  LinearizationChannel channel;
  std::vector<float> expected;
};

// The size is a parameter so that cases can also supply tables of 255 and 257 entries, which must
// be ignored.
std::vector<float> lut_with(std::size_t size, float value) {
  return std::vector<float>(size, value);
}

TEST(LinearizationLut, TableOfChannelCases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> dirty = identity();
  dirty[0] = nan;
  dirty[1] = -4.0f;
  dirty[2] = 300.0f;
  dirty[3] = inf;
  std::vector<float> cleaned = identity();
  cleaned[0] = 0.0f;
  cleaned[1] = 0.0f;
  cleaned[2] = 255.0f;
  cleaned[3] = 0.0f;  // any non-finite entry becomes 0, even +inf

  // A gamma of zero, below zero or NaN becomes 1 before the range 0.1 to 5 applies, so -2 gives a
  // straight line and not a gamma of 0.1. The limit is held between 0 and 255, and NaN counts as
  // 255.
  const LutCase cases[] = {
      {"cyan default", {220.0f, 1.2f, {}}, curve(220.0f, 1.2f)},
      {"yellow default", {190.0f, 1.4f, {}}, curve(190.0f, 1.4f)},
      {"black default", {150.0f, 1.5f, {}}, curve(150.0f, 1.5f)},
      {"linear full", {255.0f, 1.0f, {}}, identity()},
      {"gamma zero is linear", {255.0f, 0.0f, {}}, identity()},
      {"negative gamma is linear", {255.0f, -2.0f, {}}, identity()},
      {"NaN gamma is linear", {255.0f, nan, {}}, identity()},
      {"gamma raised to 0.1", {200.0f, 0.05f, {}}, curve(200.0f, 0.1f)},
      {"gamma lowered to 5", {200.0f, 7.0f, {}}, curve(200.0f, 5.0f)},
      {"NaN limit is full", {nan, 1.0f, {}}, identity()},
      {"limit above 255", {400.0f, 1.0f, {}}, identity()},
      {"negative limit gives zeros", {-3.0f, 1.0f, {}}, lut_with(256, 0.0f)},
      {"full LUT wins over curve", {10.0f, 3.0f, lut_with(256, 42.0f)}, lut_with(256, 42.0f)},
      {"LUT entries are cleaned", {10.0f, 3.0f, dirty}, cleaned},
      {"short LUT ignored", {150.0f, 1.5f, lut_with(255, 42.0f)}, curve(150.0f, 1.5f)},
      {"long LUT ignored", {150.0f, 1.5f, lut_with(257, 42.0f)}, curve(150.0f, 1.5f)},
  };
  for (const LutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> table = linearization_lut_for_channel(c.channel);
    // The size is asserted first because the loop indexes 256 entries.
    ASSERT_EQ(table.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(table[i], c.expected[i]) << "entry " << i;
  }
  // The identity curve must end exactly on full ink.
  EXPECT_EQ(linearization_lut_for_channel(LinearizationChannel{}).back(), 255.0f);
}

TEST(LinearizationLut, OutputChannelsPickTheirInkOrIdentity) {
  RipSettings s;
  s.channels[5].lut = lut_with(256, 5.0f);    // Orange, used by Spot1
  s.channels[11].lut = lut_with(256, 11.0f);  // Purple, used by Spot7
  s.channels[19].lut = lut_with(256, 19.0f);
  // The result follows the order of this list, so tables[3] belongs to code 11. Codes 20, 21 and
  // -1 lie outside the channels 0 to 19 and must give the identity instead of an access past the
  // array.
  const std::vector<std::int32_t> codes = {0, 3, 5, 11, 19, 20, 21, -1, 4};
  const auto tables = linearization_luts_for_output_channels(s.channels, codes);
  ASSERT_EQ(tables.size(), codes.size());
  EXPECT_EQ(tables[0], curve(220.0f, 1.2f));
  EXPECT_EQ(tables[1], curve(150.0f, 1.5f));
  EXPECT_EQ(tables[2], lut_with(256, 5.0f));
  EXPECT_EQ(tables[3], lut_with(256, 11.0f));
  EXPECT_EQ(tables[4], lut_with(256, 19.0f));
  EXPECT_EQ(tables[5], identity());  // Off
  EXPECT_EQ(tables[6], identity());
  EXPECT_EQ(tables[7], identity());
  EXPECT_EQ(tables[8], identity());  // W default 255 @ 1.0
  EXPECT_TRUE(linearization_luts_for_output_channels(s.channels, {}).empty());
}

}  // namespace
}  // namespace ryn
