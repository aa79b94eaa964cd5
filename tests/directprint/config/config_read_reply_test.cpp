#include <gtest/gtest.h>

#include "directprint/config/config_read.h"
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

TEST(ConfigReadReply, StandardPrinterSplitsAsBuilt) {
  const cfg::BuiltConfiguration built = cfg::build_configuration(cfg::standard_synthetic_printer());
  const ConfigResult<ConfigReadSplit> split = split_config_read_reply(synthetic_profile(), built.reply_payload);
  ASSERT_TRUE(split.ok()) << split.error;
  const ConfigReadSplit& s = *split.value;
  EXPECT_EQ(s.reply_inner_id, cfg::standard::kCommandId);
  EXPECT_EQ(s.read_blob, built.blob);
  EXPECT_EQ(s.xtfx_offset, built.xtfx_offset);
  EXPECT_EQ(s.bsfx_object, cfg::Bytes(built.blob.begin(), built.blob.begin() + built.xtfx_offset));
  // The profile patches bytes 4 and 15 of the 16-byte header with 1 and 255.
  cfg::Bytes header(built.blob.begin(), built.blob.begin() + 16);
  header[4] = 1;
  header[15] = 255;
  EXPECT_EQ(s.xtfx_header, header);
  cfg::Bytes object = header;
  object.insert(object.end(), built.blob.begin() + built.xtfx_offset, built.blob.end());
  EXPECT_EQ(s.xtfx_object, object);
}

TEST(ConfigReadReply, EnvelopeFaults) {
  const cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  const cfg::Bytes blob = cfg::build_configuration(d).blob;
  const cfg::ReplyRecord sig0{400, 1, 1, cfg::Bytes(8, 1)};
  const cfg::ReplyRecord sig1{401, 1, 1, cfg::Bytes(8, 2)};
  const cfg::ReplyRecord good_blob{402, 5, static_cast<std::uint32_t>(blob.size()), blob};
  struct Case {
    const char* what;
    std::vector<cfg::ReplyRecord> records;
    std::string error;
  };
  const std::string envelope = "Current Direct Print configuration blob has an invalid envelope.";
  const std::string signature = "Current Direct Print configuration signature record does not match the profile.";
  const std::vector<Case> cases = {
      {"blob count differs from its length", {sig0, sig1, {402, 5, static_cast<std::uint32_t>(blob.size() - 1), blob}}, ""},
      {"empty blob", {sig0, sig1, {402, 5, 0, {}}}, envelope},
      // The record parser refuses a repeated VID before the records are looked at.
      {"first signature twice, bad blob", {sig0, sig0, sig1, {402, 5, 0, {}}},
       "Current Direct Print configuration reply is invalid: Hoson inner message contains a duplicate VID."},
      {"signature of 16 bytes", {{400, 1, 2, cfg::Bytes(16, 1)}, sig1, good_blob}, ""},
      {"signature of count 2", {{400, 1, 2, cfg::Bytes(8, 1)}, sig1, good_blob}, ""},
      {"missing blob", {sig0, sig1}, "Current Direct Print configuration is missing the required BSFX/XTFX blob record."},
  };
  for (const Case& c : cases) {
    const cfg::Bytes payload = cfg::inner_message(d.envelope, c.records);
    const std::string error = split_config_read_reply(synthetic_profile(), payload).error;
    if (c.error.empty())
      EXPECT_FALSE(error.empty()) << c.what;  // refused by the envelope check or by the record parser
    else
      EXPECT_EQ(error, c.error) << c.what;
    if (std::string(c.what) == "signature of count 2") { EXPECT_EQ(error, signature); }
  }

  DirectPrintProfile without = synthetic_profile();
  without.protocol.config_write.reset();
  const cfg::Bytes payload = cfg::inner_message(d.envelope, {sig0, sig1, good_blob});
  EXPECT_EQ(parse_config_read_reply(without, payload).error,
            "The selected Direct Print profile has no configuration write contract.");
  EXPECT_EQ(split_config_read_reply(without, payload).error,
            "The selected Direct Print profile has no configuration read contract.");
}

TEST(ConfigReadReply, UniqueRecordLookup) {
  HosonInnerMessage message;
  message.records = {HosonRecord{400, 1, 1, cfg::Bytes(8, 0)}, HosonRecord{400, 1, 1, cfg::Bytes(8, 1)}};
  EXPECT_EQ(find_unique_config_record(message, 400, "signature record").error,
            "Current Direct Print configuration contains an ambiguous signature record.");
  EXPECT_EQ(find_unique_config_record(message, 402, "BSFX/XTFX blob record").error,
            "Current Direct Print configuration is missing the required BSFX/XTFX blob record.");
  message.records.pop_back();
  EXPECT_EQ(find_unique_config_record(message, 400, "signature record").value->data, cfg::Bytes(8, 0));
}

}  // namespace
