#include "directprint/config/wire_dialect.h"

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

struct Live {
  cfg::BuiltConfiguration built;
  LivePrintExpGraph graph;
};

Live live(const std::function<void(cfg::PrinterDescription&)>& edit = {}) {
  cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  if (edit) edit(d);
  Live out{cfg::build_configuration(d), {}};
  const auto graph = parse_live_printexp_graph(synthetic_profile(), out.built.reply_payload, 720, 1800);
  EXPECT_TRUE(graph.ok()) << graph.error;
  if (graph.ok()) out.graph = *graph.value;
  return out;
}

const DirectPrintWireDialect& dialect(const DirectPrintProfile& p, const std::string& id) {
  for (const DirectPrintWireDialect& d : p.wire_protocol_dialects)
    if (d.id == id) return d;
  throw std::runtime_error("no dialect " + id);
}

// The "extended" dialect made to fit the standard printer, alone in the profile.
DirectPrintProfile extended_only() {
  DirectPrintProfile p = synthetic_profile();
  DirectPrintWireDialect extended = dialect(p, "extended");
  extended.match.startup_variant_ids = {"direct"};
  extended.match.harddata_fill_algorithms = {0x11};
  p.wire_protocol_dialects = {extended};
  return p;
}

void add_structural_fields(cfg::PrinterDescription& d) {
  d.xpv_nodes.push_back(cfg::xpv_i32("LiveModeIndex", 500, 0));
  d.xpv_nodes.push_back(cfg::xpv_i32_array("PassCycles", 501, std::vector<std::int32_t>(8, 6)));
}

TEST(WireDialect, StandardPrinterSelectsTheBaseDialect) {
  const Live l = live();
  const WireDialectSelection s = select_direct_print_wire_dialect(synthetic_profile(), l.built.reply_payload, {}, "direct", l.graph);
  ASSERT_TRUE(s.profile) << s.error;
  EXPECT_EQ(s.dialect_id, "base");
  EXPECT_TRUE(s.native_nozzle_supported);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.identity_text,
            "startup=direct, heads=2, channels_per_head=8, print_mode_index=0, harddata_fill=0x11, XPVD_nMBFFactoryType=9, "
            "XPVD_nPrintWaveCount=2, XPVD_pcCfgFolder=\"SYNCFG\", XPVD_pcFirmwareConfigName=\"SYNFW\"");
  // The base dialect keeps the profile's records and patterns.
  EXPECT_EQ(s.profile->job_start_records.size(), synthetic_profile().job_start_records.size());
  EXPECT_EQ(s.profile->encoder.direction_patterns, synthetic_profile().encoder.direction_patterns);
}

TEST(WireDialect, SelectedDialectChangesOnlyTheCopy) {
  const Live l = live(add_structural_fields);
  const DirectPrintProfile profile = extended_only();
  const WireDialectSelection s = select_direct_print_wire_dialect(profile, l.built.reply_payload, {}, "direct", l.graph);
  ASSERT_TRUE(s.profile) << s.error;
  const DirectPrintProfile& c = *s.profile;
  EXPECT_EQ(s.dialect_id, "extended");
  EXPECT_FALSE(s.native_nozzle_supported);
  EXPECT_EQ(c.protocol.watchdogs_ms.at("outer_accept"), 8000u);
  EXPECT_EQ(c.harddata_x_traversal, DirectPrintHarddataTraversal::direction0_forward_direction1_reverse);
  EXPECT_TRUE(c.harddata_live_provider_reversal);
  EXPECT_EQ(c.protocol.job_flow.start_status_timeout_ms, 30000u);
  ASSERT_TRUE(c.protocol.nozzle_flow);
  EXPECT_TRUE(c.protocol.nozzle_flow->completion_after_postamble);
  // The dialect's lists, with VID 60 and 62 bound to the print mode (0) and 61 to the pass count (6).
  ASSERT_EQ(c.job_start_records.size(), 2u);
  EXPECT_EQ(c.job_start_records[0].source, "constant");
  EXPECT_EQ(c.job_start_records[0].value, DirectPrintTemplateValue{std::int64_t{0}});
  ASSERT_EQ(c.pass_info_records.size(), 3u);
  EXPECT_EQ(c.pass_info_records[0].value, DirectPrintTemplateValue{std::int64_t{6}});
  EXPECT_EQ(c.pass_info_records[1].value, DirectPrintTemplateValue{std::int64_t{0}});
  EXPECT_EQ(c.pass_end_records.size(), 1u);
  // Direction patterns, M = 8 / 1: direction 0 from the left list (origin 0), 1 from the right.
  ASSERT_EQ(c.encoder.direction_patterns[0].size(), 16u);
  for (int s2 = 0; s2 < 16; ++s2) {
    const int head = s2 / 8;
    EXPECT_EQ(c.encoder.direction_patterns[0][s2], static_cast<float>((11 * s2 + 100 * head) % 8)) << s2;
    EXPECT_EQ(c.encoder.direction_patterns[1][s2], static_cast<float>((265 - 11 * s2 - 100 * head) % 8)) << s2;
  }
  // The profile handed in is untouched.
  EXPECT_EQ(profile.protocol.watchdogs_ms.at("outer_accept"), 5000u);
  EXPECT_EQ(profile.job_start_records.size(), synthetic_profile().job_start_records.size());
  EXPECT_EQ(profile.encoder.direction_patterns[0].size(), 16u);
  EXPECT_EQ(profile.encoder.direction_patterns, synthetic_profile().encoder.direction_patterns);
  EXPECT_FALSE(profile.protocol.nozzle_flow);
}

TEST(WireDialect, InheritedRecordsAreEditedInTheCopy) {
  DirectPrintProfile p = synthetic_profile();
  DirectPrintWireDialect& base = p.wire_protocol_dialects[0];
  base.job_start_overrides = {{4, "live_pass_cycle_count"}};
  const Live l = live();
  const WireDialectSelection s = select_direct_print_wire_dialect(p, l.built.reply_payload, {}, "direct", l.graph);
  ASSERT_TRUE(s.profile) << s.error;
  EXPECT_EQ(s.profile->job_start_records[3].value, DirectPrintTemplateValue{std::int64_t{6}});
  EXPECT_EQ(p.job_start_records[3].value, DirectPrintTemplateValue{std::int64_t{1}});
  // An override of a VID the list lacks, or of a record that is not int32.
  for (auto [vid, text] : {std::pair<std::uint16_t, std::string>{99, "The selected wire dialect overrides a missing JobStart VID."},
                           {2, "The selected wire dialect overrides a non-int32 JobStart VID."}}) {
    base.job_start_overrides = {{vid, "live_pass_cycle_count"}};
    const WireDialectSelection f = select_direct_print_wire_dialect(p, l.built.reply_payload, {}, "direct", l.graph);
    EXPECT_FALSE(f.profile);
    EXPECT_EQ(f.error, text);
  }
}

TEST(WireDialect, MatchRules) {
  const Live l = live(add_structural_fields);
  auto reason = [&](const Live& with, const std::function<void(DirectPrintWireDialect&)>& edit) {
    DirectPrintProfile p = extended_only();
    edit(p.wire_protocol_dialects[0]);
    const WireDialectSelection s = select_direct_print_wire_dialect(p, with.built.reply_payload, {}, "direct", with.graph);
    const std::string marker = "Candidate checks: [extended: ";
    const std::size_t at = s.error.find(marker);
    return at == std::string::npos ? std::string() : s.error.substr(at + marker.size(), s.error.size() - at - marker.size() - 1);
  };
  using F = DirectPrintXpvField;
  // Without a count an array occurrence matches; with count 4 neither count 8 nor a scalar does.
  EXPECT_EQ(reason(l, [](DirectPrintWireDialect& d) { d.match.required_config_fields = {F{"PassCycles", 501, 132, std::nullopt}}; }), "");
  EXPECT_EQ(reason(l, [](DirectPrintWireDialect& d) { d.match.required_config_fields = {F{"PassCycles", 501, 132, 4}}; }),
            "structural XPV envelope mismatch at PassCycles");
  EXPECT_EQ(reason(l, [](DirectPrintWireDialect& d) { d.match.required_config_fields = {F{"LiveModeIndex", 500, 4, 4}}; }),
            "structural XPV envelope mismatch at LiveModeIndex");
  EXPECT_EQ(reason(l, [](DirectPrintWireDialect& d) { d.match.required_config_fields = {F{"Absent", 7, 4, std::nullopt}}; }),
            "missing structural XPV Absent");
  // A required field that occurs twice is an envelope mismatch.
  const Live twice = live([](cfg::PrinterDescription& d) {
    add_structural_fields(d);
    d.xpv_nodes.push_back(cfg::xpv_i32("LiveModeIndex", 500, 1));
  });
  EXPECT_EQ(reason(twice, [](DirectPrintWireDialect&) {}), "structural XPV envelope mismatch at LiveModeIndex");
  // A forbidden name: a real occurrence rejects, a longer name holding it does not.
  const Live longer = live([](cfg::PrinterDescription& d) {
    add_structural_fields(d);
    d.xpv_nodes.push_back(cfg::xpv_i32("LegacyModeFlags", 502, 1));
  });
  EXPECT_EQ(reason(longer, [](DirectPrintWireDialect&) {}), "");
  const Live forbidden = live([](cfg::PrinterDescription& d) {
    add_structural_fields(d);
    d.xpv_nodes.push_back(cfg::xpv_u8("LegacyMode", 503, 1));
  });
  EXPECT_EQ(reason(forbidden, [](DirectPrintWireDialect&) {}), "forbidden structural XPV LegacyMode");
  // HardDataFill 0x31 is not listed.
  Live algo = l;
  algo.graph.harddata_fill_algorithm = 0x31;
  EXPECT_EQ(reason(algo, [](DirectPrintWireDialect&) {}), "HardDataFill 0x31");
}

TEST(WireDialect, OutcomeTexts) {
  const Live l = live(add_structural_fields);
  DirectPrintProfile p = extended_only();
  DirectPrintWireDialect a = p.wire_protocol_dialects[0];
  a.id = "A";
  DirectPrintWireDialect b = a;
  b.id = "B";
  DirectPrintWireDialect c = a;
  c.id = "C";
  c.match.startup_variant_ids = {"deferred"};
  p.wire_protocol_dialects = {a, c, b};
  const WireDialectSelection s = select_direct_print_wire_dialect(p, l.built.reply_payload, {}, "direct", l.graph);
  EXPECT_FALSE(s.profile);
  EXPECT_EQ(s.error, "The live printer matches multiple structural PrintExp wire dialects; no JobStart was sent. Matches: A B. "
                     "Identity: " + s.identity_text + ". Candidate checks: [C: startup variant]");
  p.wire_protocol_dialects = {c};
  EXPECT_EQ(select_direct_print_wire_dialect(p, l.built.reply_payload, {}, "direct", l.graph).error,
            "No proven structural PrintExp wire dialect matches the live printer; no JobStart was sent. Identity: " +
                s.identity_text + ". Candidate checks: [C: startup variant]");
  // The graph and the reply are checked first.
  LivePrintExpGraph empty = l.graph;
  empty.head_count = 0;
  EXPECT_EQ(select_direct_print_wire_dialect(p, l.built.reply_payload, {}, "direct", empty).error,
            "Direct Print wire-dialect selection received incomplete live topology or print-mode data.");
  EXPECT_EQ(select_direct_print_wire_dialect(p, {}, {}, "direct", l.graph).error.rfind(
                "Direct Print wire-dialect selection could not parse the current configuration: ", 0),
            0u);
  DirectPrintProfile other_reply = p;
  other_reply.protocol.commands.at("read_config").reply_tuple->value = 9;
  EXPECT_EQ(select_direct_print_wire_dialect(other_reply, l.built.reply_payload, {}, "direct", l.graph).error,
            "Direct Print wire-dialect selection did not receive the exact read-config reply.");
}

TEST(WireDialect, IdentityText) {
  const cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  Live l = live();
  l.graph.print_mode_index = 3;
  l.graph.harddata_fill_algorithm = 0x60;
  auto board = [&](std::size_t records) {
    std::vector<cfg::ReplyRecord> r;
    for (std::size_t k = 0; k < records; ++k) r.push_back(cfg::ReplyRecord{static_cast<std::uint16_t>(700 + k), 1, 1, cfg::Bytes(8, 0)});
    return cfg::inner_message(d.envelope, r);
  };
  const std::vector<std::vector<std::uint8_t>> boards = {board(3), {1, 2, 3}, board(5)};
  const WireDialectSelection s = select_direct_print_wire_dialect(synthetic_profile(), l.built.reply_payload, boards, "v2", l.graph);
  EXPECT_EQ(s.identity_text,
            "startup=v2, heads=2, channels_per_head=8, print_mode_index=3, harddata_fill=0x60, XPVD_nMBFFactoryType=9, "
            "XPVD_nPrintWaveCount=2, XPVD_pcCfgFolder=\"SYNCFG\", XPVD_pcFirmwareConfigName=\"SYNFW\", board_info_records=3/5");
}

TEST(WireDialect, LiveSourcesAndDirectionPatterns) {
  LivePrintExpGraph g;
  auto materialize = [&](const std::string& source, std::int32_t mode, std::int32_t passes,
                         DirectPrintRecordType type = DirectPrintRecordType::int32) {
    g.print_mode_index = mode;
    g.pass_count = passes;
    std::vector<DirectPrintRecordTemplate> list{DirectPrintRecordTemplate{7, type, source, std::nullopt, {}, {}}};
    WireDialectSelection r;
    return materialize_live_record_sources(list, g, r) ? std::string() : r.error;
  };
  const std::string range = "The selected wire dialect cannot materialize a valid live PrintExp cycle/index value.";
  EXPECT_EQ(materialize("live_pass_cycle_count", 0, 0), range);
  EXPECT_EQ(materialize("live_pass_cycle_count", 0, 256), "");
  EXPECT_EQ(materialize("live_pass_cycle_count", 0, 257), range);
  EXPECT_EQ(materialize("live_print_mode_index", 0, 1), "");
  EXPECT_EQ(materialize("live_print_mode_index", 257, 1), range);
  EXPECT_EQ(materialize("live_print_mode_index", 0, 1, DirectPrintRecordType::float64),
            "The selected wire dialect binds a live integer source to a non-int32 record.");

  LivePrintExpGraph p;
  p.head_count = 1;
  p.channels_per_head = 2;
  p.base_x_ins_count = 3;  // M = 2
  p.channel_x_left = {13.25, 0.0};
  p.channel_x_right = {2147483520.0, 5.5};
  auto patterns = normalized_x_modulus_patterns(p);
  ASSERT_TRUE(patterns.ok()) << patterns.error;
  EXPECT_EQ((*patterns.value)[0], (std::vector<float>{1.25f, 0.0f}));
  EXPECT_EQ((*patterns.value)[1], (std::vector<float>{0.0f, 1.5f}));
  p.base_x_ins_count = 2;  // M = 4
  EXPECT_EQ((*normalized_x_modulus_patterns(p).value)[0][0], 1.25f);
  p.printer_origin_position = 1;  // direction 0 takes the right list
  EXPECT_EQ((*normalized_x_modulus_patterns(p).value)[0][1], 1.5f);
  EXPECT_EQ((*normalized_x_modulus_patterns(p).value)[1][0], 1.25f);
  p.channel_x_right[0] = 2147483648.0;
  EXPECT_EQ(normalized_x_modulus_patterns(p).error, "The live PrintExp channel map contains an invalid normalized X position.");
  // 129 slots.
  LivePrintExpGraph wide;
  wide.head_count = 3;
  wide.channels_per_head = 43;
  wide.base_x_ins_count = 1;
  wide.channel_x_left.assign(129, 0.0);
  wide.channel_x_right.assign(129, 0.0);
  EXPECT_EQ(normalized_x_modulus_patterns(wide).error,
            "The live PrintExp geometry cannot supply the selected direction-pattern array.");
  wide.channels_per_head = 42;
  wide.channel_x_left.resize(126);
  wide.channel_x_right.resize(126);
  EXPECT_TRUE(normalized_x_modulus_patterns(wide).ok());
}

}  // namespace
