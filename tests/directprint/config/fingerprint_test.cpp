#include "directprint/config/fingerprint.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "directprint/profile/profile_loader.h"
#include "directprint/support/config_blob_builder.h"
#include "directprint/support/synthetic_printer.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;


XpvResult<XpvFieldValue> read(const cfg::XpvNode& node, DirectPrintXpvMatchKind kind) {
  cfg::Bytes blob = cfg::xtfx_tree_root("R", "S", "T");
  cfg::append(blob, cfg::xpv_node_bytes(node));
  const std::vector<XpvOccurrence> hits = find_xpv_occurrences(blob, node.name);
  EXPECT_EQ(hits.size(), 1u) << node.name;
  if (hits.empty()) return {};
  return read_fingerprint_field_value(blob, hits[0], kind);
}

cfg::XpvNode bytes_node(std::vector<std::uint8_t> bytes, std::uint8_t type = 0x86) {
  return cfg::xpv_u8_array("F", 3, bytes, type);
}

TEST(FingerprintValue, ReadsByKind) {
  using K = DirectPrintXpvMatchKind;
  struct Case {
    const char* what;
    cfg::XpvNode node;
    K kind;
    XpvFieldValue value;  // when error is empty
    std::string error;
  };
  const std::vector<Case> cases = {
      {"string up to the first zero", bytes_node({'A', 'B', 'C', 0, 0x80}), K::string, std::string("ABC"), ""},
      {"0x80 before the zero", bytes_node({'A', 0x80, 0}), K::string, {}, "Fingerprint string field contains non-ASCII bytes."},
      {"string from a scalar", cfg::xpv_u8("F", 3, 'A'), K::string, {}, "Fingerprint string field is not a byte array."},
      {"integer from float32 2.0", cfg::xpv_f32("F", 3, 2.0f), K::integer, std::int64_t{2}, ""},
      {"integer from float32 2.5", cfg::xpv_f32("F", 3, 2.5f), K::integer, {},
       "Fingerprint integer field has a non-integral floating value."},
      {"number from 0xFFFFFFFF", cfg::xpv_u32("F", 3, 0xFFFFFFFFu), K::number, 4294967295.0, ""},
      {"integer from uint32", cfg::xpv_u32("F", 3, 0xFFFFFFFFu), K::integer, std::int64_t{4294967295}, ""},
      {"integer from an int32", cfg::xpv_i32("F", 3, -7), K::integer, std::int64_t{-7}, ""},
      {"number from a float64", cfg::xpv_f64("F", 3, 21.5), K::number, 21.5, ""},
      {"byte fill 7, 7, 7, 7", bytes_node({7, 7, 7, 7}, 0x81), K::array_byte_fill, std::int64_t{7}, ""},
      {"byte fill 7, 7, 7, 8", bytes_node({7, 7, 7, 8}, 0x81), K::array_byte_fill, {},
       "Fingerprint byte-fill field is not uniform."},
      {"empty byte fill", bytes_node({}, 0x81), K::array_byte_fill, {}, "Fingerprint byte-fill field is not a non-empty array."},
      {"integer from an array", bytes_node({1}, 0x81), K::integer, {},
       "Fingerprint scalar field unexpectedly uses an array wire type."},
  };
  for (const Case& c : cases) {
    const XpvResult<XpvFieldValue> r = read(c.node, c.kind);
    EXPECT_EQ(r.error, c.error) << c.what;
    if (c.error.empty() && r.ok()) { EXPECT_EQ(*r.value, c.value) << c.what; }
  }
}

TEST(FingerprintValue, FloatWireSizeMustFitItsType) {
  // A float64 wire type whose data is 4 bytes: an occurrence as a caller may hand it over.
  cfg::Bytes blob = cfg::xtfx_tree_root("R", "S", "T");
  cfg::append(blob, cfg::xpv_node_bytes(cfg::xpv_f64("F", 3, 2.0)));
  XpvOccurrence o = find_xpv_occurrences(blob, "F").at(0);
  o.data_length = 4;
  EXPECT_EQ(read_fingerprint_field_value(blob, o, DirectPrintXpvMatchKind::integer).error,
            "Fingerprint integer field has an invalid floating wire size.");
  EXPECT_EQ(read_fingerprint_field_value(blob, o, DirectPrintXpvMatchKind::number).error,
            "Fingerprint number field has an incompatible wire type.");
}

TEST(FingerprintValue, ExactAndStartsWith) {
  DirectPrintXpvMatcher spec;
  spec.kind = DirectPrintXpvMatchKind::string;
  const XpvFieldValue abc = std::string("ABC");
  struct Case {
    DirectPrintStringMatch match;
    std::string equals;
    bool matches;
  };
  for (const Case& c : {Case{DirectPrintStringMatch::exact, "ABC", true}, Case{DirectPrintStringMatch::exact, "AB", false},
                        Case{DirectPrintStringMatch::starts_with, "AB", true},
                        Case{DirectPrintStringMatch::starts_with, "ABCD", false}}) {
    spec.string_match = c.match;
    spec.equals = c.equals;
    EXPECT_EQ(fingerprint_value_matches(spec, abc), c.matches) << c.equals;
  }
  DirectPrintXpvMatcher number;
  number.kind = DirectPrintXpvMatchKind::number;
  number.equals = 2.0;
  EXPECT_TRUE(fingerprint_value_matches(number, XpvFieldValue{2.0}));
  EXPECT_FALSE(fingerprint_value_matches(number, XpvFieldValue{std::int64_t{2}})) << "another alternative";
}

TEST(FingerprintValue, SettingBinding) {
  auto setting = [](double id, double type, const std::string& kind) {
    DirectPrintSetting s;
    s.id = "heater_level";
    s.metadata.texts = {{"live_xpv_name", "HeaterLevel"}, {"live_xpv_kind", kind}};
    s.metadata.numbers = {{"live_xpv_id", id}, {"live_xpv_wire_type", type}};
    return s;
  };
  XpvScalarBinding b;
  std::string error;
  ASSERT_TRUE(bind_setting_to_live_xpv(setting(65535, 4, "integer"), b, error));
  EXPECT_EQ(b.record_id, 65535);
  EXPECT_EQ(b.kind, XpvScalarKind::integer);
  for (const DirectPrintSetting& bad : {setting(65536, 4, "integer"), setting(3.5, 4, "integer"),
                                        setting(3, 4, "Integer"), setting(3, 256, "number")}) {
    error.clear();
    EXPECT_FALSE(bind_setting_to_live_xpv(bad, b, error));
    EXPECT_EQ(error, "Direct Print setting 'heater_level' has no valid scalar XPV binding.");
  }
}

const DirectPrintProfile& synthetic_profile() {
  static const DirectPrintProfile profile = *load_direct_print_profile(qelvo_test::synthetic_profile_path()).profile;
  return profile;
}

cfg::Bytes reply_with(const std::function<void(cfg::PrinterDescription&)>& change) {
  cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  change(d);
  return cfg::build_configuration(d).reply_payload;
}

cfg::XpvNode& node(cfg::PrinterDescription& d, const std::string& name) {
  for (cfg::XpvNode& n : d.xpv_nodes)
    if (n.name == name) return n;
  throw std::runtime_error("no node " + name);
}

TEST(LivePrinterFingerprint, StandardPrinterMatchesAndGivesItsLiveSettings) {
  const PrinterFingerprintResult r =
      check_live_printer_fingerprint(synthetic_profile(), cfg::build_configuration(cfg::standard_synthetic_printer()).reply_payload);
  ASSERT_TRUE(r.matched) << r.error;
  EXPECT_EQ(r.reply_inner_id, cfg::standard::kCommandId);
  EXPECT_EQ(r.fingerprint_values.at("BoardModel"), XpvFieldValue{std::int64_t{7}});
  EXPECT_EQ(r.fingerprint_values.at("FirmwareName"), XpvFieldValue{std::string("SYN-DTF 1.0")});
  EXPECT_EQ(r.fingerprint_values.at("NozzleMask"), XpvFieldValue{std::int64_t{255}});
  const std::map<std::string, XpvFieldValue> live = {
      {"alarm_reset_mode", std::int64_t{0}}, {"dryer_delay_s", std::int64_t{5}}, {"feed_step_um", 3.0},
      {"head_voltage_offset", 0.1},          {"heater_level", std::int64_t{2}},  {"ink_pressure_kpa", 12.5},
      {"platen_temperature_c", 30.0},        {"vacuum_enabled", std::int64_t{1}}};
  EXPECT_EQ(r.live_setting_values, live);
}

TEST(LivePrinterFingerprint, OneChangedByteOfEachFieldBlocksTransmission) {
  auto mismatch = [](const std::string& name) { return "Live printer fingerprint mismatch at " + name + "; transmission is blocked."; };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"BoardModel", mismatch("BoardModel")},
      {"HeadVoltage", mismatch("HeadVoltage")},
      {"FirmwareName", mismatch("FirmwareName")},
      // One byte of a byte fill breaks its uniformity before the value is compared.
      {"NozzleMask", "NozzleMask: Fingerprint byte-fill field is not uniform."},
  };
  for (const auto& [field, error] : cases) {
    const std::string name = field;
    const cfg::Bytes reply = reply_with([&](cfg::PrinterDescription& d) { node(d, name).data[0] ^= 0x01; });
    const PrinterFingerprintResult r = check_live_printer_fingerprint(synthetic_profile(), reply);
    EXPECT_FALSE(r.matched);
    EXPECT_EQ(r.error, error);
  }
}

TEST(LivePrinterFingerprint, EnvelopeAndBindingFaults) {
  struct Case {
    const char* what;
    std::function<void(cfg::PrinterDescription&)> change;
    std::function<void(DirectPrintProfile&)> profile_change;
    std::string error;  // empty: matched
  };
  const std::vector<Case> cases = {
      {"other parser", {}, [](DirectPrintProfile& p) { p.fingerprint.parser = "embedded-xpv-v2"; },
       "The selected Direct Print fingerprint parser is not implemented."},
      {"other reply tuple", [](cfg::PrinterDescription& d) { d.envelope.tuple_value = 9; }, {},
       "Fingerprint payload is not the profile's exact read-config reply tuple."},
      {"fingerprint field absent", [](cfg::PrinterDescription& d) { node(d, "BoardModel").name = "BoardModeX"; }, {},
       "Required fingerprint field is absent: BoardModel"},
      {"fingerprint field twice", [](cfg::PrinterDescription& d) { d.xpv_nodes.push_back(cfg::xpv_u32("BoardModel", 1, 7)); }, {},
       "Required fingerprint field is ambiguous: BoardModel"},
      {"a field matcher without count refuses a counted occurrence",
       [](cfg::PrinterDescription& d) { node(d, "BoardModel") = cfg::xpv_i32_array("BoardModel", 1, {7}); node(d, "BoardModel").wire_type = 0x83; },
       [](DirectPrintProfile& p) { p.fingerprint.required_xpv_fields.at(0).wire_type = 0x83; },
       "Fingerprint field envelope does not match the selected profile: BoardModel"},
      {"wrong record id", [](cfg::PrinterDescription& d) { node(d, "HeadVoltage").record_id = 99; }, {},
       "Fingerprint field envelope does not match the selected profile: HeadVoltage"},
      {"bound field absent is skipped", [](cfg::PrinterDescription& d) { node(d, "HeaterLevel").name = "HeaterLevek"; }, {}, ""},
      {"bound field twice", [](cfg::PrinterDescription& d) { d.xpv_nodes.push_back(cfg::xpv_i32("HeaterLevel", 602, 2)); }, {},
       "Live Direct Print setting field is ambiguous: HeaterLevel"},
      {"bound field of another record id", [](cfg::PrinterDescription& d) { node(d, "HeaterLevel").record_id = 7; }, {},
       "Live Direct Print setting field envelope does not match the selected profile: HeaterLevel"},
      {"bound field of another wire type is read", [](cfg::PrinterDescription& d) { node(d, "HeaterLevel") = cfg::xpv_u8("HeaterLevel", 602, 3); },
       {}, ""},
      {"bound float field that is not whole", [](cfg::PrinterDescription& d) { node(d, "HeaterLevel") = cfg::xpv_f32("HeaterLevel", 602, 2.5f); },
       {}, "HeaterLevel: Fingerprint integer field has a non-integral floating value."},
      {"bad binding", {}, [](DirectPrintProfile& p) { p.settings.at("heater_level").metadata.numbers["live_xpv_id"] = 65536; },
       "Direct Print setting 'heater_level' has no valid scalar XPV binding."},
  };
  for (const Case& c : cases) {
    DirectPrintProfile profile = synthetic_profile();
    if (c.profile_change) c.profile_change(profile);
    const PrinterFingerprintResult r = check_live_printer_fingerprint(profile, reply_with(c.change ? c.change : [](cfg::PrinterDescription&) {}));
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(r.matched, c.error.empty()) << c.what;
  }
  // The differing wire type is read with the binding's kind.
  const PrinterFingerprintResult r = check_live_printer_fingerprint(
      synthetic_profile(), reply_with([](cfg::PrinterDescription& d) { node(d, "HeaterLevel") = cfg::xpv_u8("HeaterLevel", 602, 3); }));
  EXPECT_EQ(r.live_setting_values.at("heater_level"), XpvFieldValue{std::int64_t{3}});
  EXPECT_EQ(r.live_setting_values.count("heater_level"), 1u);
}

}  // namespace
