// Configuration read, fingerprint, read-modify-write, ACK and readback against the printer-
// controller double over a loopback connection, with the product's socket, parser and codec.

#include <gtest/gtest.h>

#include "directprint/config/config_write.h"
#include "directprint/config/fingerprint.h"
#include "directprint/protocol/direct_print_socket.h"
#include "directprint/protocol/hoson_codec.h"
#include "directprint/protocol/hoson_stream.h"
#include "directprint/support/controller_double.h"
#include "directprint/support/controller_profile.h"

namespace {

using namespace ryn::direct_print;
namespace dw = qelvo_test::dpwire;

class ConfigLink : public ::testing::Test {
 protected:
  void SetUp() override {
    controller_ = dw::ControllerDouble::standard();
    socket_ = ryn::DirectPrintSocket::create();
    std::string error;
    ASSERT_TRUE(socket_->connect({"127.0.0.1", controller_->port(), ""}, 10000, error)) << error;
    parser_ = std::make_unique<HosonStreamParser>(&profile_.protocol);
  }

  // Sends one inner message as an outer type-1 frame and returns the payload of the first type-1
  // answer (acceptances are passed over); empty when the connection delivers none.
  std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t>& payload) {
    const HosonBytes frame = encode_hoson_outer_frame(profile_.protocol, sequence_++, 1, payload);
    std::string error;
    EXPECT_TRUE(socket_->send_all(frame.data(), frame.size(), 10000, error)) << error;
    for (;;) {
      ryn::DirectPrintSocketRead read = socket_->receive(profile_.protocol.receive_chunk_bytes, 20000);
      if (read.status != ryn::DirectPrintSocketRead::data) return {};
      std::vector<HosonStreamEvent> events;
      EXPECT_TRUE(parser_->feed(read.bytes.data(), read.bytes.size(), events, &error)) << error;
      for (const HosonStreamEvent& e : events)
        if (e.frame && e.frame->outer_type == 1) return e.frame->payload;
    }
  }

  std::vector<std::uint8_t> read_config() {
    std::string error;
    const auto payload = encode_hoson_inner_message(profile_.protocol, profile_.protocol.commands.at("read_config"),
                                                    next_id_++, {}, &error);
    return exchange(payload);
  }

  DirectPrintSettingValues values(const std::map<std::string, std::string>& raw) {
    DirectPrintSettingValues v = *resolve_setting_value(profile_, raw).values;
    v.profile = &profile_;
    return v;
  }

  // Read, fingerprint, plan, send, ACK; the plan and the ACK's verdict text.
  std::pair<ConfigWritePlan, std::string> write(const std::map<std::string, std::string>& raw) {
    const auto current = read_config();
    const PrinterFingerprintResult fp = check_live_printer_fingerprint(profile_, current);
    EXPECT_TRUE(fp.matched) << fp.error;
    std::vector<std::string> keys;
    for (const auto& [key, text] : raw) keys.push_back(key);
    const std::uint32_t id = next_id_++;
    ConfigWritePlan plan = apply_direct_print_config_rmw(profile_, values(raw), keys, current, id);
    EXPECT_EQ(plan.error, "");
    const auto answer = exchange(plan.packet);
    std::string error;
    verify_config_write_ack(profile_, answer, id, &error);
    return {std::move(plan), error};
  }

  DirectPrintProfile profile_ = dw::load_synthetic_profile();
  std::unique_ptr<dw::ControllerDouble> controller_;
  std::unique_ptr<ryn::DirectPrintSocket> socket_;
  std::unique_ptr<HosonStreamParser> parser_;
  std::uint32_t sequence_ = 0;
  std::uint32_t next_id_ = 0x100;
};

TEST_F(ConfigLink, ReadModifyWriteIsAcknowledgedAndReadBack) {
  const std::map<std::string, std::string> wanted = {{"heater_level", "3"}, {"platen_temperature_c", "45.5"},
                                                     {"vacuum_enabled", "false"}};
  const auto [plan, ack_error] = write(wanted);
  EXPECT_EQ(ack_error, "");
  EXPECT_TRUE(plan.changed);
  EXPECT_TRUE(controller_->write_breaches().empty());
  EXPECT_EQ(controller_->writes_taken(), 1u);

  const auto fresh = read_config();
  const PrinterFingerprintResult fp = check_live_printer_fingerprint(profile_, fresh);
  ASSERT_TRUE(fp.matched) << fp.error;
  const ReadbackCheck readback = verify_config_readback(profile_, plan.target_xtfx, fresh);
  EXPECT_TRUE(readback.ok) << readback.error;
  EXPECT_EQ(fp.live_setting_values.at("heater_level"), XpvFieldValue{std::int64_t{3}});
  EXPECT_EQ(fp.live_setting_values.at("platen_temperature_c"), XpvFieldValue{45.5});
  EXPECT_EQ(fp.live_setting_values.at("vacuum_enabled"), XpvFieldValue{std::int64_t{0}});
  EXPECT_EQ(fp.live_setting_values.at("ink_pressure_kpa"), XpvFieldValue{12.5});
}

TEST_F(ConfigLink, WrongAcksAreRefused) {
  struct Case {
    dw::AckFault fault;
    std::string error;
  };
  for (const Case& c : {Case{dw::AckFault::wrong_value, "Direct Print configuration ACK does not contain the captured success value."},
                        Case{dw::AckFault::count_two, "Direct Print configuration ACK does not contain the captured success value."},
                        Case{dw::AckFault::two_records, "Direct Print configuration ACK correlation or record layout is invalid."}}) {
    controller_->set_ack_fault(c.fault);
    EXPECT_EQ(write({{"heater_level", "1"}}).second, c.error);
  }
}

TEST_F(ConfigLink, AReadbackOfTheOldOrAnAlteredConfigurationIsRefused) {
  const std::string differs =
      "Direct Print settings readback differs from the intended complete XTFX; persistence or unrelated-field integrity "
      "was not proven.";
  for (dw::AfterWrite after : {dw::AfterWrite::serve_old, dw::AfterWrite::serve_changed_byte}) {
    controller_->set_after_write(after);
    const auto [plan, ack_error] = write({{"dryer_delay_s", std::to_string(10 + static_cast<int>(after))}});
    EXPECT_EQ(ack_error, "");
    EXPECT_EQ(verify_config_readback(profile_, plan.target_xtfx, read_config()).error, differs);
  }
}

}  // namespace
