#include "directprint/config/config_write.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>

#include "directprint/config/config_read.h"
#include "directprint/profile/profile_loader.h"
#include "directprint/protocol/hoson_codec.h"
#include "directprint/support/synthetic_printer.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;

const DirectPrintProfile& synthetic_profile() {
  static const DirectPrintProfile profile = *load_direct_print_profile(qelvo_test::synthetic_profile_path()).profile;
  return profile;
}

const cfg::BuiltConfiguration& standard_built() {
  static const cfg::BuiltConfiguration built = cfg::build_configuration(cfg::standard_synthetic_printer());
  return built;
}

DirectPrintSettingValues values_of(const DirectPrintProfile& profile, const std::map<std::string, std::string>& raw = {}) {
  DirectPrintSettingResolution r = resolve_setting_value(profile, {});
  EXPECT_TRUE(r.values) << r.error;
  DirectPrintSettingValues v = *r.values;
  v.profile = &profile;
  for (const auto& [key, text] : raw) v.values[key] = text;  // as stored, unchecked
  return v;
}

// The XTFX object built from the unedited standard read.
std::vector<std::uint8_t> standard_object() {
  const auto reply = parse_config_read_reply(synthetic_profile(), standard_built().reply_payload);
  return *build_xtfx_object(*synthetic_profile().protocol.config_write, *reply.value).value;
}

constexpr std::uint32_t kInnerId = 0x55AA0001;

TEST(ConfigWrite, EachWritableKindChangesOnlyItsFieldAndThePacketParsesBack) {
  struct Case {
    const char* key;
    const char* text;
    const char* field;
    std::vector<std::uint8_t> bytes;  // the field's data after the write
    std::variant<std::int64_t, double> applied;
  };
  auto f32 = [](float x) {
    std::vector<std::uint8_t> b(4);
    std::memcpy(b.data(), &x, 4);
    return b;
  };
  auto f64 = [](double x) {
    std::vector<std::uint8_t> b(8);
    std::memcpy(b.data(), &x, 8);
    return b;
  };
  const std::vector<Case> cases = {
      {"vacuum_enabled", "false", "VacuumEnable", {0}, std::int64_t{0}},
      {"dryer_delay_s", "200", "DryerDelay", {200}, std::int64_t{200}},
      {"heater_level", "3", "HeaterLevel", {3, 0, 0, 0}, std::int64_t{3}},
      {"platen_temperature_c", "45.5", "PlatenTemperature", f32(45.5f), 45.5},
      {"ink_pressure_kpa", "20.125", "InkPressure", f64(20.125), 20.125},
      {"feed_step_um", "3.0", "FeedStepMicrons", {3, 0, 0, 0}, 3.0},
      {"feed_step_um", "-2", "FeedStepMicrons", {0xFE, 0xFF, 0xFF, 0xFF}, -2.0},
  };
  const std::vector<std::uint8_t> before = standard_object();
  const DirectPrintConfigWrite& contract = *synthetic_profile().protocol.config_write;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text);
    const ConfigWritePlan plan = apply_direct_print_config_rmw(synthetic_profile(), values_of(synthetic_profile(), {{c.key, c.text}}),
                                                               {c.key}, standard_built().reply_payload, kInnerId);
    ASSERT_EQ(plan.error, "");
    EXPECT_EQ(plan.applied_values.at(c.key), c.applied);
    ASSERT_EQ(plan.target_xtfx.size(), before.size());
    const XpvOccurrence field = find_xpv_occurrences(plan.target_xtfx, c.field).at(0);
    for (std::size_t i = 0; i < before.size(); ++i) {
      const bool inside = i >= field.data_offset && i < field.data_offset + field.data_length;
      if (!inside) { ASSERT_EQ(plan.target_xtfx[i], before[i]) << "byte " << i; }
    }
    EXPECT_EQ(std::vector<std::uint8_t>(plan.target_xtfx.begin() + field.data_offset,
                                        plan.target_xtfx.begin() + field.data_offset + field.data_length),
              c.bytes);
    EXPECT_EQ(plan.target_xtfx[4], 1);  // header patches kept
    EXPECT_EQ(plan.target_xtfx[15], 255);

    const HosonRecordsParseResult back = parse_hoson_records(synthetic_profile().protocol, plan.packet);
    ASSERT_TRUE(back.message) << back.error;
    EXPECT_EQ(back.message->command_id, kInnerId);
    EXPECT_EQ(back.message->tuple, synthetic_profile().protocol.commands.at("write_config").tuple);
    const auto& r = back.message->records;
    ASSERT_EQ(r.size(), 5u);
    const std::vector<std::uint8_t> zeros(8, 0);
    const std::array<std::uint16_t, 5> vids = {contract.write_zero_vids[0], contract.write_signature_vids[0],
                                               contract.write_signature_vids[1], contract.write_zero_vids[1],
                                               contract.write_blob_vid};
    const std::array<std::vector<std::uint8_t>, 4> data = {zeros, std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0},
                                                           std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0}, zeros};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r[i].vid, vids[i]) << i;
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(r[i].value_type, contract.scalar_value_type) << i;
      EXPECT_EQ(r[i].count, 1u) << i;
      EXPECT_EQ(r[i].data, data[i]) << i;
    }
    EXPECT_EQ(r[4].value_type, contract.blob_value_type);
    EXPECT_EQ(r[4].count, plan.target_xtfx.size());
    EXPECT_EQ(r[4].data, plan.target_xtfx);
  }
}

TEST(ConfigWrite, RepeatsUnchangedValuesAndRefusals) {
  const DirectPrintProfile& p = synthetic_profile();
  const auto& reply = standard_built().reply_payload;
  // A repeated key is applied once; the current value changes nothing but still gives a packet.
  ConfigWritePlan plan = apply_direct_print_config_rmw(p, values_of(p, {{"heater_level", "2"}}),
                                                       {"heater_level", "heater_level"}, reply, kInnerId);
  ASSERT_EQ(plan.error, "");
  EXPECT_FALSE(plan.changed);
  EXPECT_FALSE(plan.packet.empty());
  EXPECT_EQ(plan.applied_values.size(), 1u);
  plan = apply_direct_print_config_rmw(p, values_of(p, {{"heater_level", "1"}}), {"heater_level"}, reply, kInnerId);
  EXPECT_TRUE(plan.changed);

  struct Case {
    const char* what;
    std::function<void(DirectPrintProfile&)> change;
    std::map<std::string, std::string> raw;
    std::vector<std::string> keys;
    std::string error;
    bool broken_reply = false;
  };
  const std::string without = "Direct Print configuration RMW was requested without settings.";
  const std::vector<Case> cases = {
      {"no settings", {}, {}, {}, without},
      {"no settings, no contract", [](DirectPrintProfile& q) { q.protocol.config_write.reset(); }, {}, {},
       "The selected Direct Print profile has no configuration write contract."},
      {"no settings, other serializer", [](DirectPrintProfile& q) { q.protocol.config_write->algorithm = "x"; }, {}, {},
       "The selected Direct Print configuration serializer is unsupported."},
      {"no settings, unreadable reply", {}, {}, {}, "Current Direct Print configuration reply is invalid: Hoson HSPP body CRC mismatch.", true},
      {"no settings, header patch outside", [](DirectPrintProfile& q) { q.protocol.config_write->header_patches.push_back({16, 1}); }, {}, {},
       "Direct Print XTFX serializer header patch is outside the current header."},
      {"unknown", {}, {}, {"nope"}, "Unknown Direct Print configuration setting 'nope'."},
      {"apply_on_change missing", [](DirectPrintProfile& q) { q.settings.at("heater_level").metadata.flags.erase("apply_on_change"); },
       {}, {"heater_level"}, "Direct Print setting 'heater_level' is not authorized for live configuration RMW."},
      {"apply_on_change false", [](DirectPrintProfile& q) { q.settings.at("heater_level").metadata.flags["apply_on_change"] = false; },
       {}, {"heater_level"}, "Direct Print setting 'heater_level' is not authorized for live configuration RMW."},
      {"not a rmw setting", {}, {}, {"alarm_reset_mode"}, "Direct Print setting 'alarm_reset_mode' is not authorized for live configuration RMW."},
      {"300 on a uint8 field", {}, {{"dryer_delay_s", "300"}}, {"dryer_delay_s"},
       "DryerDelay: Direct Print configuration byte XPV value is out of range."},
      {"wire_value 2.5", [](DirectPrintProfile& q) { q.settings.at("heater_level").choices.at(1).metadata.numbers["wire_value"] = 2.5; },
       {}, {"heater_level"}, "Direct Print setting 'heater_level' choice has no exact integer wire value."},
      {"no selected choice", {}, {{"heater_level", "9"}}, {"heater_level"}, "Direct Print setting 'heater_level' has no selected profile choice."},
      {"16777217 on a float32 field", [](DirectPrintProfile& q) { q.settings.at("dryer_delay_s").metadata.texts["live_xpv_name"] = "PlatenTemperature";
                                                                 q.settings.at("dryer_delay_s").metadata.numbers["live_xpv_id"] = 605; },
       {{"dryer_delay_s", "16777217"}}, {"dryer_delay_s"},
       "PlatenTemperature: Direct Print configuration floating XPV cannot preserve the requested integer exactly."},
      {"16777216 on a float32 field", [](DirectPrintProfile& q) { q.settings.at("dryer_delay_s").metadata.texts["live_xpv_name"] = "PlatenTemperature";
                                                                 q.settings.at("dryer_delay_s").metadata.numbers["live_xpv_id"] = 605; },
       {{"dryer_delay_s", "16777216"}}, {"dryer_delay_s"}, ""},
      {"1.5 on an int32 field", {}, {{"feed_step_um", "1.5"}}, {"feed_step_um"},
       "FeedStepMicrons: Direct Print configuration integer XPV cannot represent the requested number."},
      {"1e10 on an int32 field", {}, {{"feed_step_um", "1e10"}}, {"feed_step_um"},
       "FeedStepMicrons: Direct Print configuration int32 XPV value is out of range."},
      {"1e39 on a float32 field", {}, {{"platen_temperature_c", "1e39"}}, {"platen_temperature_c"},
       "PlatenTemperature: Direct Print configuration float32 XPV value is out of range."},
      {"field absent", [](DirectPrintProfile& q) { q.settings.at("heater_level").metadata.texts["live_xpv_name"] = "HeaterLevels"; },
       {}, {"heater_level"}, "Current Direct Print XTFX does not contain setting field 'HeaterLevels'."},
      {"field of another record id", [](DirectPrintProfile& q) { q.settings.at("heater_level").metadata.numbers["live_xpv_id"] = 9; },
       {}, {"heater_level"}, "Current Direct Print XTFX setting envelope does not match the selected profile: HeaterLevel"},
      {"write command without reply", [](DirectPrintProfile& q) { q.protocol.commands.at("write_config").reply_tuple.reset(); },
       {}, {"heater_level"}, "Direct Print configuration write command has no exact reply contract."},
  };
  for (const Case& c : cases) {
    DirectPrintProfile profile = p;
    if (c.change) c.change(profile);
    std::vector<std::uint8_t> payload = reply;
    if (c.broken_reply) payload[20] ^= 1;
    const ConfigWritePlan r = apply_direct_print_config_rmw(profile, values_of(profile, c.raw), c.keys, payload, kInnerId);
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(r.packet.empty(), !c.error.empty()) << c.what;
  }
}

std::vector<std::uint8_t> ack(std::uint32_t id, std::vector<HosonRecord> records, DirectPrintSemanticTuple tuple = {11, 2, 2}) {
  DirectPrintCommand reply;
  reply.tuple = tuple;
  std::string error;
  return encode_hoson_inner_message(synthetic_profile().protocol, reply, id, records, &error);
}

HosonRecord int_record(std::uint16_t vid, std::int64_t v, std::uint32_t count = 1) {
  HosonRecord r{vid, 1, count, std::vector<std::uint8_t>(8, 0)};
  for (int i = 0; i < 8; ++i) r.data[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
  return r;
}

TEST(ConfigWrite, AckMustCarryTheCapturedSuccessValue) {
  const std::string correlation = "Direct Print configuration ACK correlation or record layout is invalid.";
  const std::string value = "Direct Print configuration ACK does not contain the captured success value.";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> payload;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"good", ack(kInnerId, {int_record(415, 0)}), ""},
      {"other value", ack(kInnerId, {int_record(415, 1)}), value},
      {"count 2", ack(kInnerId, {int_record(415, 0, 2)}), value},
      {"other vid", ack(kInnerId, {int_record(416, 0)}), value},
      {"two records", ack(kInnerId, {int_record(415, 0), int_record(416, 0)}), correlation},
      {"other id", ack(kInnerId + 1, {int_record(415, 0)}), correlation},
      {"other tuple", ack(kInnerId, {int_record(415, 0)}, {11, 2, 1}), correlation},
      {"not a message", std::vector<std::uint8_t>(10, 0), "Direct Print configuration ACK is invalid: Hoson inner payload is shorter than the HSPP trailer."},
  };
  for (const Case& c : cases) {
    std::string error = "stale";
    EXPECT_EQ(verify_config_write_ack(synthetic_profile(), c.payload, kInnerId, &error), c.error.empty()) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  EXPECT_TRUE(verify_config_write_ack(synthetic_profile(), ack(kInnerId, {int_record(415, 0)}), kInnerId));
}

TEST(ConfigWrite, ReadbackMustEqualTheIntendedObject) {
  const DirectPrintProfile& p = synthetic_profile();
  const std::vector<std::uint8_t> object = standard_object();
  EXPECT_TRUE(verify_config_readback(p, object, standard_built().reply_payload).ok);
  cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  d.xpv_nodes.back().data[0] ^= 1;  // an unrelated field
  const ReadbackCheck changed = verify_config_readback(p, object, cfg::build_configuration(d).reply_payload);
  EXPECT_EQ(changed.error,
            "Direct Print settings readback differs from the intended complete XTFX; persistence or unrelated-field "
            "integrity was not proven.");
  EXPECT_EQ(verify_config_readback(p, {}, standard_built().reply_payload).error, "Direct Print settings readback baseline is empty.");
}

}  // namespace
