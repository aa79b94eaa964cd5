/*
 * Checks the building of a reusable nozzle test print, from profile, settings and live printer
 * graph to the template, the lanes and the raster. The tests go through one helper that applies a
 * profile edit and a graph edit to standard inputs and keeps the outcome. The first half covers
 * the standard printer, whose channels use the live mapper, together with the refusals. The second
 * half gives the graph four process and four white lanes and supplies matching profile
 * descriptors, which switches the channels to the normal mappers. Those descriptors and the graph
 * have to agree, so they are derived from the same helper.
 */
#include "directprint/config/reusable_nozzle_diagnostic.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "directprint/config/job_test_support.h"

namespace {

using namespace ryn::direct_print;
namespace job = qelvo_test::job;

DirectPrintSettingValues resolved(const DirectPrintProfile& profile, std::map<std::string, std::string> options = {}) {
  // emplace leaves an existing key alone, so a caller that passes its own eclosion_mode keeps it
  // and the others get "off".
  options.emplace("eclosion_mode", "off");
  DirectPrintSettingResolution r = resolve_setting_value(profile, options);
  // ASSERT_TRUE cannot be used in a function that returns a value. The failure is recorded here
  // and default values are returned, so an empty result is not dereferenced.
  EXPECT_TRUE(r.values) << r.error;
  return r.values ? *r.values : DirectPrintSettingValues{};
}

// Outcome of one build: result.diagnostic is set on success, and on a refusal it is empty and
// result.error holds the text.
struct Built {
  ReusableNozzleDiagnosticResult result;
  std::shared_ptr<const DirectPrintProfile> profile;
};

// The arguments are applied in a fixed order: the profile is edited first, the settings are
// resolved from that edited profile, and the graph is edited last before the build. Metadata
// removed by a case is therefore missing from both the profile and the settings derived from it. A
// null edit leaves the standard input as it is.
Built build(const std::function<void(DirectPrintProfile&)>& edit_profile = nullptr,
            const std::function<void(LivePrintExpGraph&)>& edit_graph = nullptr, ReusableNozzleDiagnosticRequest request = {},
            std::map<std::string, std::string> options = {}) {
  Built b;
  b.profile = job::edited_profile([&](DirectPrintProfile& p) {
    // Calling an empty std::function throws std::bad_function_call, hence the test before the
    // call, here and for the graph.
    if (edit_profile) edit_profile(p);
  });
  LivePrintExpGraph graph = job::standard_graph();
  if (edit_graph) edit_graph(graph);
  b.result = build_reusable_nozzle_diagnostic(*b.profile, resolved(*b.profile, options), graph, request);
  return b;
}

// The canonical template text, assembled here from the diagnostic's own fields.
std::string canonical_text(const ReusableNozzleDiagnostic& d) {
  // Adding the character '\0' appends a real zero byte, while a "\0" literal would append nothing.
  // The separators keep neighbouring numbers apart: without them, 256 rows by 12 dots and 25 rows
  // by 612 dots would read alike. The row count is not a field of its own but the plane size
  // divided by the width.
  std::string text = d.template_version + '\0' + std::to_string(d.template_plane.size() / d.template_width_dots) + '\0' +
                     std::to_string(d.template_width_dots) + '\0' + std::to_string(d.semantic_level) + '\0';
  // Intervals are written as begin:end; with the end exclusive, so the first dash of the standard
  // template is "0:4;".
  for (const DotInterval& iv : d.comb_intervals) text += std::to_string(iv.begin) + ":" + std::to_string(iv.end) + ";";
  for (const DotInterval& iv : d.control_bars) text += std::to_string(iv.begin) + ":" + std::to_string(iv.end) + ";";
  // The plane goes in as raw bytes. It contains zeros, which the iterator constructor keeps,
  // whereas a C-string constructor would stop at the first one.
  return text + std::string(d.template_plane.begin(), d.template_plane.end());
}

TEST(ReusableNozzleDiagnostic, BuildsOneLanePerLiveChannelOfTheStandardPrinter) {
  const Built b = build();
  ASSERT_TRUE(b.result.diagnostic) << b.result.error;
  const ReusableNozzleDiagnostic& d = *b.result.diagnostic;
  // Five profile descriptors do not cover sixteen live channels: every channel gets a live mapper.
  ASSERT_EQ(d.channels.size(), 16u);
  // IDs made from the live graph count from 0, while lane labels count from 1: channel 3 becomes
  // C4, and index 9, which is channel 1 of head 1, becomes W2.
  EXPECT_EQ(d.channels[3].physical_channel_id, "head0-channel3");
  EXPECT_EQ(d.channels[3].lane_label, "C4");
  EXPECT_EQ(d.channels[9].lane_label, "W2");
  for (const ReusableNozzleChannelPlan& c : d.channels) {
    EXPECT_EQ(c.mapper, "live");
    // Channels c and 7 - c form a mirrored pair and share a mapper index, so channel 5 gives
    // min(5, 2) = 2, the same as channel 2.
    EXPECT_EQ(c.mapper_index, std::min(c.physical_channel, 7 - c.physical_channel));
    EXPECT_EQ(c.lane, c.physical_channel);  // head_order
    // The order of the two routed parities flips between the halves of a head: 1, 0 for channels 0
    // to 3 and 0, 1 for channels 4 to 7.
    EXPECT_EQ(c.routed_parity, (c.physical_channel < 4 ? std::array<std::int32_t, 2>{1, 0} : std::array<std::int32_t, 2>{0, 1}));
    // This drop map is the identity: semantic levels 0 to 3 are sent as codes 0 to 3.
    EXPECT_EQ(c.drop_codes, (std::array<std::uint8_t, 4>{0, 1, 2, 3}));  // selector 57
    EXPECT_EQ(c.lane_end_dots - c.lane_origin_dots, d.template_width_dots);
  }
  // Lane 0 starts at guard 1 mm + safe start 3 mm = 113 dots at 720 dpi.
  EXPECT_EQ(d.channels[0].lane_origin_dots, 113);
  EXPECT_EQ(d.repeat_count, 1);
  // Steps lie between repeats, so a single print has none.
  EXPECT_TRUE(d.y_steps_mm.empty());
  EXPECT_EQ(d.direction, 1);  // right_to_left
  EXPECT_EQ(std::tuple(d.print_speed_wire, d.print_direction_wire, d.eclosion_mode_wire), std::tuple(2, 2, 0));
  EXPECT_EQ(d.layout_id, "head_order");
  EXPECT_EQ(d.payload_bytes, d.pass_raster.size());
  // The template has one row per nozzle: 256 rows at 1800 dpi are about 3.61 mm high.
  EXPECT_DOUBLE_EQ(d.height_mm, 256 * 25.4 / 1800);
  // A dash of 4 dots at 720 dpi (0.1411 mm) quantizes back to 4 dots; ten groups side by side.
  ASSERT_EQ(d.comb_intervals.size(), 10u);
  EXPECT_EQ(std::tuple(d.comb_intervals[0].begin, d.comb_intervals[0].end), std::tuple(0, 4));
  EXPECT_EQ(std::tuple(d.comb_intervals[9].begin, d.comb_intervals[9].end), std::tuple(36, 40));
  const std::uint32_t w = d.template_width_dots;
  // The control bars stand to the right of the comb, and the end of the third bar closes the
  // template, with no margin after it.
  EXPECT_EQ(w, static_cast<std::uint32_t>(d.control_bars[2].end));
  // Every row: its one dash of the comb level (small, 1) and the three bars of levels 1, 2, 3.
  std::array<std::uint64_t, 3> counts{};
  // Row r fires dash r % 10, and a dash is 4 dots wide. Row 23 therefore lights dots 12 to 15 and
  // leaves the rest of the 40 comb dots at 0.
  for (std::size_t r = 0; r < 256; ++r) {
    for (std::size_t x = 0; x < 40; ++x)
      EXPECT_EQ(d.template_plane[r * w + x], (x / 4 == r % 10) ? 1 : 0) << r << "," << x;
    // Bar 0 carries level 1, bar 1 level 2 and bar 2 level 3. The first dot of a bar is sampled in
    // all 256 rows.
    for (std::size_t bar = 0; bar < 3; ++bar)
      EXPECT_EQ(d.template_plane[r * w + static_cast<std::size_t>(d.control_bars[bar].begin)], bar + 1);
  }
  for (std::uint8_t v : d.template_plane)
    if (v > 0) ++counts[v - 1];
  EXPECT_EQ(d.level_dot_counts, counts);
  // Hashing the text assembled above ties the digest to its exact order and separators, so a
  // change to either side alone fails here.
  EXPECT_EQ(d.template_sha256, ryn::sha256_hex(canonical_text(d)));
  EXPECT_EQ(d.template_sha256.size(), 64u);

  // The same template is printed on every repeat; index == repeat_count is outside the plan.
  std::string error;
  // Repeat indexes start at 0, so with a repeat count of 1 only index 0 is valid. Index 1 returns
  // an empty raster and sets the error text.
  EXPECT_EQ(reusable_repeat_raster(d, 0, error), d.pass_raster);
  EXPECT_TRUE(reusable_repeat_raster(d, 1, error).empty());
  EXPECT_EQ(error, "Reusable nozzle repeat is outside its qualified zero-feed plan.");
}

TEST(ReusableNozzleDiagnostic, CombLevelRepeatsAndLayouts) {
  // Modulus 4: row 5 fires interval 1, every row exactly one dash; the comb drop choice's level.
  Built b = build([](DirectPrintProfile& p) { p.nozzle_check.reusable_diagnostic.channel_template.nozzle_group_modulus = 4; }, nullptr,
                  {}, {{"nozzle_comb_drop", "large"}, {"nozzle_repeat", "2"}, {"nozzle_layout", "b"}});
  ASSERT_TRUE(b.result.diagnostic) << b.result.error;
  const ReusableNozzleDiagnostic& d = *b.result.diagnostic;
  const std::size_t w = d.template_width_dots;
  // The comb dashes take the level of the chosen drop, here large, which is level 3. The default
  // test above uses small, level 1.
  EXPECT_EQ(d.semantic_level, 3);
  for (std::size_t x = 0; x < 16; ++x) EXPECT_EQ(d.template_plane[5 * w + x], (x >= 4 && x < 8) ? 3 : 0);
  // Modulus 4 with 4-dot dashes makes the comb 16 dots wide. Exactly one dash per row means four
  // lit dots, whichever dash the row fires.
  for (std::size_t r = 0; r < 256; ++r) {
    std::size_t lit = 0;
    for (std::size_t x = 0; x < 16; ++x) lit += d.template_plane[r * w + x] != 0;
    EXPECT_EQ(lit, 4u) << r;
  }
  EXPECT_EQ(d.repeat_count, 2);
  // Two repeats have one step between them, and it is 0.0 because the second print goes over the
  // first without feeding the media.
  EXPECT_EQ(d.y_steps_mm, std::vector<double>{0.0});
  std::string error;
  EXPECT_EQ(reusable_repeat_raster(d, 1, error), d.pass_raster);
  EXPECT_TRUE(reusable_repeat_raster(d, 2, error).empty());
  // color_group: head 0's channels pair by colour (K K C C ...), in order of first appearance.
  EXPECT_EQ(d.layout_id, "color_group");
  // The channels of one colour already lie side by side on this printer, so grouping by colour
  // leaves the lane numbers as they were. The layout ID is what shows that the other layout was
  // taken.
  for (const ReusableNozzleChannelPlan& c : d.channels) EXPECT_EQ(c.lane, c.physical_channel) << c.lane_label;
}

TEST(ReusableNozzleDiagnostic, RefusalsAndTheirTexts) {
  using ProfileEdit = std::function<void(DirectPrintProfile&)>;
  using GraphEdit = std::function<void(LivePrintExpGraph&)>;
  // One refusal: a null edit keeps the standard profile or graph, {} keeps the default request,
  // and text is the complete message expected.
  struct Case {
    const char* name;
    ProfileEdit profile;
    GraphEdit graph;
    ReusableNozzleDiagnosticRequest request;
    std::string text;
  };
  ReusableNozzleDiagnosticRequest three;
  three.repeat_count = 3;
  ReusableNozzleDiagnosticRequest other_channel;
  // Five descriptors do not cover the sixteen channels, so the build uses the IDs of the live
  // graph, such as head0-channel1, and a profile ID matches nothing.
  other_channel.physical_channel_id = "H0C1";  // a profile id: not a live descriptor here
  ReusableNozzleDiagnosticRequest scale_zero, scale_above;
  // The scale has to be greater than 0, so 0.0 tests the excluded lower end, and 1.5 is a value
  // that is too large.
  scale_zero.x_fit_scale = 0.0;
  scale_above.x_fit_scale = 1.5;
  const std::vector<Case> cases = {
      {"repeat 3", nullptr, nullptr, three, "The selected reusable nozzle repeat count is not qualified by this profile."},
      {"no alternating entry",
       [](DirectPrintProfile& p) {
         // Erasing the flag differs from setting it to false: with no entry at all, the build does
         // not assume that a choice is unidirectional.
         for (auto& c : p.settings.at("print_direction").choices) c.metadata.flags.erase("alternating");
       },
       nullptr, {}, "Reusable nozzle diagnostic requires a profile-proven unidirectional choice."},
      {"no semantic level", [](DirectPrintProfile& p) { p.settings.at("nozzle_comb_drop").choices[0].metadata.numbers.clear(); },
       nullptr, {}, "Reusable nozzle diagnostic choices lack exact semantic metadata."},
      {"no wire value", [](DirectPrintProfile& p) { p.settings.at("print_speed").choices[1].metadata.numbers.clear(); }, nullptr,
       {}, "Reusable nozzle diagnostic choices lack exact wire metadata."},
      {"unknown layout", [](DirectPrintProfile& p) { p.settings.at("nozzle_layout").choices[0].metadata.texts["layout_id"] = "a"; },
       nullptr, {}, "Reusable nozzle layout is not implemented by the live PrintExp channel graph."},
      {"other algorithm", nullptr, [](LivePrintExpGraph& g) { g.layout_algorithm = "other"; }, {},
       "Reusable nozzle diagnostic has no complete live PrintExp channel geometry."},
      {"channel 4 of four", nullptr, [](LivePrintExpGraph& g) { g.channels_per_head = 4; }, {},
       "The live PrintExp physical channel graph is invalid."},
      {"head of three",
       nullptr,
       [](LivePrintExpGraph& g) {
         // Lowering the count alone would fail earlier, because channel 4 is out of range, as the
         // case above shows. Removing channels 3 and up as well leaves valid numbers 0 to 2 and
         // reaches the check for a missing channel.
         g.channels_per_head = 4;
         std::erase_if(g.physical_channels, [](const PhysicalChannel& c) { return c.channel_number >= 3; });
       },
       {}, "A live PrintExp head does not expose every physical channel."},
      {"gap in a head",
       nullptr,
       [](LivePrintExpGraph& g) {
         // Channel 7 of head 1 becomes 8, which leaves the numbers 0 to 6 and 8. The comma joins
         // both assignments under the one if, and the limit of 10 keeps number 8 in range so that
         // the gap is what gets reported.
         for (PhysicalChannel& c : g.physical_channels)
           if (c.head_index == 1 && c.channel_number == 7) c.channel_number = 8, g.channels_per_head = 10;
       },
       {}, "A live PrintExp head does not expose every physical channel."},
      {"duplicate descriptors",
       [](DirectPrintProfile& p) {
         // The duplicate is refused although these descriptors do not cover all live channels, so
         // the fallback to the live graph does not skip this check.
         auto& ch = p.nozzle_check.reusable_diagnostic.channels;
         ch[1].physical_channel = ch[0].physical_channel;
       },
       nullptr, {}, "Reusable nozzle safety descriptors duplicate a physical channel."},
      {"bad selector", nullptr, [](LivePrintExpGraph& g) { g.physical_channels[2].field_12_value = 64; }, {},
       "A live PrintExp channel has an invalid physical drop-map selector."},
      {"channel outside the map", nullptr, nullptr, other_channel,
       "The selected reusable nozzle physical channel is outside the live printer map."},
      {"scale 0", nullptr, nullptr, scale_zero, "Reusable nozzle diagnostic has an invalid live X-fit scale."},
      {"scale 1.5", nullptr, nullptr, scale_above, "Reusable nozzle diagnostic has an invalid live X-fit scale."},
      {"too wide",
       [](DirectPrintProfile& p) { p.nozzle_check.reusable_diagnostic.safe_media_end_mm = 40.0; },
       nullptr, {}, "Reusable nozzle diagnostic is wider than its qualified source-layout domain."},
  };
  for (const Case& c : cases) {
    // Each case starts again from the standard profile and graph, so the edits do not add up.
    const Built b = build(c.profile, c.graph, c.request);
    EXPECT_FALSE(b.result.diagnostic) << c.name;
    EXPECT_EQ(b.result.error, c.text) << c.name;
  }
}

// The standard printer in the four-lane layouts the normal mapper needs: process colours in
// mirrored pairs on head 0 (channels c and 7 - c), four white groups of mirrored pairs on head 1.
void four_lanes(LivePrintExpGraph& g) {
  // Indexed by channel number, and entry c equals entry 7 - c. Channels 3 and 4 both hold 0, which
  // is black, and channels 0 and 7 both hold 1, which is cyan.
  const std::int32_t process_source[8] = {1, 2, 3, 0, 0, 3, 2, 1};
  for (PhysicalChannel& c : g.physical_channels) {
    if (c.head_index == 0) {
      c.source_color = process_source[c.channel_number];
    } else {
      c.source_color = 4;
      // Groups 4 to 7 follow the mirrored pairs: channels 2 and 5 both get 4 + 2 = 6.
      c.group_index = 4 + std::min(c.channel_number, 7 - c.channel_number);
    }
  }
  // One entry for each of the 16 channels; zeros mean that no channel is shifted sideways against
  // another in either direction.
  g.channel_x_left.assign(16, 0.0);
  g.channel_x_right.assign(16, 0.0);
  g.x_fire_extent = 80;
}

// Safety descriptors for every channel of that printer, as a qualified profile declares them.
void qualified_descriptors(DirectPrintProfile& p) {
  // The descriptors are derived from a graph prepared exactly like the one the build receives.
  // Heads, channels and inks therefore agree, which the normal mappers depend on.
  LivePrintExpGraph g = job::standard_graph();
  four_lanes(g);
  auto& channels = p.nozzle_check.reusable_diagnostic.channels;
  // Taken by value, because clear() below destroys the element that a reference would point to.
  const DirectPrintReusableNozzleChannel model = channels.front();
  channels.clear();
  for (const PhysicalChannel& c : g.physical_channels) {
    DirectPrintReusableNozzleChannel d = model;
    d.physical_head = c.head_index;
    d.physical_channel = c.channel_number;
    // These IDs have the profile form, for example H1C5, unlike the head1-channel5 form made from
    // the live graph. A request must use the form that the build ends up with.
    d.physical_channel_id = "H" + std::to_string(c.head_index) + "C" + std::to_string(c.channel_number);
    d.ink_role = ink_channel_name(c.source_color);
    d.nozzle_count = 256;
    d.first_nozzle = 1;
    d.hard_disabled_nozzles = {};
    d.normally_compensated_nozzles = {};
    // Three codes for levels 1 to 3, without an entry for level 0. They must match the live drop
    // map, and a different order such as 2, 1, 3 makes the whole set unusable.
    d.drop_codes = {1, 2, 3};
    channels.push_back(d);
  }
  // The live X mapper's window starts beyond the synthetic layout's 3 mm safe start.
  p.nozzle_check.reusable_diagnostic.safe_media_start_mm = 6.0;
}

// Builds a request for a single channel, leaving the other settings at their defaults.
ReusableNozzleDiagnosticRequest channel(const std::string& id) {
  ReusableNozzleDiagnosticRequest q;
  q.physical_channel_id = id;
  return q;
}

TEST(ReusableNozzleDiagnostic, AProfileQualifiedPrinterUsesTheNormalMappers) {
  // Channel by channel (process and white lanes of one lane number share payload rows at one X in
  // this graph): K is process lane 3 (C 0, M 1, Y 2); white groups 4..7 rank 0..3.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"H0C3", "process3"}, {"H0C4", "process3"}, {"H0C0", "process0"}, {"H0C6", "process1"},
      {"H0C2", "process2"}, {"H1C0", "white0"},   {"H1C5", "white2"},   {"H1C7", "white0"}};
  // Mirrored channels must arrive at the same mapper: H0C3 and H0C4 both give process3, and H1C0
  // and H1C7 both give white0. H1C5 is in group 6, which is rank 2 among groups 4 to 7.
  for (const auto& [id, mapper] : expected) {
    const Built b = build(qualified_descriptors, four_lanes, channel(id));
    ASSERT_TRUE(b.result.diagnostic) << id << ": " << b.result.error;
    // A request for one channel produces a plan with that channel alone, so front() is the
    // requested one.
    ASSERT_EQ(b.result.diagnostic->channels.size(), 1u);
    const ReusableNozzleChannelPlan& c = b.result.diagnostic->channels.front();
    EXPECT_EQ(c.mapper + std::to_string(c.mapper_index), mapper) << id;
  }
  // One descriptor with another drop-code table: every channel falls back to a descriptor made
  // from the live graph and a live mapper, without failing on the table.
  auto other_table = [](DirectPrintProfile& p) {
    // All sixteen descriptors are made valid first and then one is changed. Qualification is all
    // or nothing, so the mismatch in entry 5 also affects channel 3 of head 0.
    qualified_descriptors(p);
    p.nozzle_check.reusable_diagnostic.channels[5].drop_codes = {2, 1, 3};
  };
  // After the fallback the channels carry live IDs, so the profile ID is no longer found. This
  // error is how the test sees that the descriptors were dropped.
  EXPECT_EQ(build(other_table, four_lanes, channel("H0C3")).result.error,
            "The selected reusable nozzle physical channel is outside the live printer map.");
  const Built live = build(other_table, four_lanes, channel("head0-channel3"));
  // Both outcomes are accepted: a plan with the live mapper, or a refusal for some other reason.
  // What must not happen is that the live ID is reported as unknown.
  if (live.result.diagnostic)
    EXPECT_EQ(live.result.diagnostic->channels.front().mapper, "live");
  else
    EXPECT_NE(live.result.error, "The selected reusable nozzle physical channel is outside the live printer map.");
  // Qualified, but white without four logical groups.
  EXPECT_EQ(build(qualified_descriptors,
                  [](LivePrintExpGraph& g) {
                    // The edit order matters, because four_lanes assigns groups 4 to 7 and would
                    // undo the change. Afterwards all white channels share group 4, one group
                    // where four are needed.
                    four_lanes(g);
                    for (PhysicalChannel& c : g.physical_channels)
                      if (c.head_index == 1) c.group_index = 4;
                  })
                .result.error,
            "The profile-qualified reusable nozzle mapper has no complete white logical graph.");
}

TEST(ReusableNozzleDiagnostic, ALayoutBeyondThePrintableZoneIsRebuiltSmaller) {
  const Built full = build(qualified_descriptors, four_lanes, channel("H0C7"));
  ASSERT_TRUE(full.result.diagnostic) << full.result.error;
  const ReusableNozzleDiagnostic& d = *full.result.diagnostic;
  LivePrintExpGraph g = job::standard_graph();
  four_lanes(g);
  // Dividing a carriage position by the motor ratio gives millimetres. The larger of the two is
  // the far end, whichever side the pass starts from. four_lanes does not touch the ratio, so this
  // separately prepared graph has the same one as the build.
  const double end = std::max(d.left_pos, d.right_pos) / g.x_motor_ratio;
  // Just beyond the zone: rebuilt at a smaller scale whose carriage end fits.
  const Built fitted = build(qualified_descriptors, [&](LivePrintExpGraph& gg) {
    four_lanes(gg);
    // The limit is half a millimetre short of what the full-size layout needs, so the layout has
    // to shrink to be accepted.
    gg.x_run_length_limit_mm = end - 0.5;
  }, channel("H0C7"));
  ASSERT_TRUE(fitted.result.diagnostic) << fitted.result.error;
  const ReusableNozzleDiagnostic& f = *fitted.result.diagnostic;
  EXPECT_LE(std::max(f.left_pos, f.right_pos) / g.x_motor_ratio, end - 0.5);
  EXPECT_LT(f.template_width_dots, d.template_width_dots);
  EXPECT_LT(f.source_width_mm, d.source_width_mm);
  // The width and the intervals are part of the hashed text, so a narrower template cannot keep
  // its digest.
  EXPECT_NE(f.template_sha256, d.template_sha256);
  // A limit no scale can meet ends with the zone's own text, not a loop.
  const Built never = build(qualified_descriptors, [&](LivePrintExpGraph& gg) {
    four_lanes(gg);
    gg.x_run_length_limit_mm = 1.0;
  }, channel("H0C7"));
  EXPECT_FALSE(never.result.diagnostic);
  // Only the start of the message is compared; the rest is streamed if the comparison fails.
  EXPECT_TRUE(never.result.error.starts_with("Direct Print job does not fit the live printable X zone")) << never.result.error;
}

TEST(ReusableNozzleDiagnostic, TheFourLanePrinterIsProfileQualifiedOnEveryChannel) {
  // Here the graph comes from a serialized reply and the parser, not from edits in memory, so the
  // four-lane layout is tested along the whole path from bytes to mappers.
  const auto payload = qelvo_test::dpcfg::build_configuration(qelvo_test::dpcfg::four_lane_synthetic_printer()).reply_payload;
  const ConfigResult<LivePrintExpGraph> graph = parse_live_printexp_graph(*job::synthetic_profile(), payload, 720, 1800);
  ASSERT_TRUE(graph.ok()) << graph.error;
  // The graph edit replaces the standard graph completely with the parsed one. The descriptors
  // still come from four_lanes, so the expected mappers also show that the two sources describe
  // the same printer.
  const Built b = build(qualified_descriptors, [&](LivePrintExpGraph& g) { g = *graph.value; });
  ASSERT_TRUE(b.result.diagnostic) << b.result.error;
  // The map below is keyed by channel ID and would merge repeats, so the number of plans is
  // checked first.
  ASSERT_EQ(b.result.diagnostic->channels.size(), 16u);
  std::map<std::string, std::string> mappers;
  // The mapper name and its index are joined, so H0C5 with index min(5, 2) = 2 reads process2.
  // Comparing the whole map also catches a channel with an unexpected ID.
  for (const ReusableNozzleChannelPlan& c : b.result.diagnostic->channels)
    mappers[c.physical_channel_id] = c.mapper + std::to_string(c.mapper_index);
  EXPECT_EQ(mappers, (std::map<std::string, std::string>{
                         {"H0C0", "process0"}, {"H0C1", "process1"}, {"H0C2", "process2"}, {"H0C3", "process3"},
                         {"H0C4", "process3"}, {"H0C5", "process2"}, {"H0C6", "process1"}, {"H0C7", "process0"},
                         {"H1C0", "white0"},   {"H1C1", "white1"},   {"H1C2", "white2"},   {"H1C3", "white3"},
                         {"H1C4", "white3"},   {"H1C5", "white2"},   {"H1C6", "white1"},   {"H1C7", "white0"}}));
}

}  // namespace
