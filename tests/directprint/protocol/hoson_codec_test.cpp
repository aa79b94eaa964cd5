#include "directprint/protocol/hoson_codec.h"

#include <gtest/gtest.h>

#include <functional>

#include "directprint/profile/direct_print_profile.h"
#include "wire_test_support.h"

namespace {

using namespace ryn::direct_print;
using namespace wire_test;

HosonBytes bytes_of(const char* text) { return HosonBytes(text, text + std::strlen(text)); }

// A profile that declares the boolean setting "white_enabled" and the choice setting "mode".
const DirectPrintProfile& settings_profile() {
  static const DirectPrintProfile profile = [] {
    DirectPrintProfile p;
    DirectPrintSetting white;
    white.id = "white_enabled";
    white.kind = DirectPrintSettingKind::boolean;
    p.settings[white.id] = white;
    DirectPrintSetting mode;
    mode.id = "mode";
    mode.kind = DirectPrintSettingKind::choice;
    p.settings[mode.id] = mode;
    return p;
  }();
  return profile;
}

DirectPrintSettingValues setting_values(std::map<std::string, std::string> values) {
  return DirectPrintSettingValues{&settings_profile(), std::move(values)};
}

TEST(HosonCodec, GoldenCrcHeaderAndTrailer) {
  EXPECT_EQ(hoson_crc32(bytes_of("abc")), 0x352441C2u);
  EXPECT_EQ(hoson_crc32({}), 0u);

  DirectPrintProtocol p = make_protocol();
  const HosonBytes frame = encode_hoson_outer_frame(p, 0, 1, bytes_of("abc"));
  const HosonBytes expected = {0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00,
                               0x00, 0x00, 0xC2, 0x41, 0x24, 0x35, 0x29, 'a',  'b',  'c'};
  EXPECT_EQ(frame, expected);

  const HosonBytes empty = encode_hoson_outer_frame(p, 7, 2, {});
  ASSERT_EQ(empty.size(), 18u);
  EXPECT_EQ(HosonBytes(empty.begin() + 9, empty.begin() + 17), HosonBytes(8, 0));

  p.hspp_magic = {0x11, 0x22, 0x33, 0x44};
  const HosonBytes trailer = append_hspp_trailer(p, {});
  ASSERT_EQ(trailer.size(), 58u);
  EXPECT_EQ(HosonBytes(trailer.begin() + 22, trailer.begin() + 26),
            (HosonBytes{0x54, 0x65, 0xFF, 0xFF}));
  EXPECT_EQ(HosonBytes(trailer.begin() + 14, trailer.begin() + 18),
            (HosonBytes{0xAD, 0x55, 0x0A, 0x19}));
  // Only bytes 0..11 count towards the folded checksum, whatever the CRCs hold.
  HosonBytes head(trailer.begin(), trailer.begin() + 22);
  head[14] ^= 0xFF;
  head[21] ^= 0xFF;
  EXPECT_EQ(hspp_folded_checksum(head), 0xFFFF6554u);
}

TEST(HosonCodec, ControlCommandWithBooleanSettingEncodesWhole) {
  const DirectPrintProtocol p = make_protocol();
  DirectPrintCommand command;
  command.tuple = {7, 8, 0x0102};
  DirectPrintRecordTemplate record;
  record.vid = 0x30;
  record.type = DirectPrintRecordType::int32;
  record.source = "setting_boolean";
  record.value = std::string("white_enabled");
  command.records.push_back(record);
  const DirectPrintSettingValues settings = setting_values({{"white_enabled", "true"}});
  std::string error;
  const HosonBytes payload =
      build_control_command_payload(p, command, 0x01020304, &error, &settings);
  const HosonBytes expected = {
      0x02, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x07, 0x08, 0x00, 0x02, 0x01, 0x01, 0x00, 0x00,
      0x00, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x48, 0x53, 0x50, 0x50, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0xAD, 0x55, 0x0A, 0x19, 0x71, 0xF4, 0xD2, 0xBD, 0xC3, 0x0A, 0xFF, 0xFF, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(payload, expected) << error;
}

TEST(HosonCodec, ControlCommandRefusals) {
  const DirectPrintProtocol p = make_protocol();
  const DirectPrintSettingValues* none = nullptr;
  const DirectPrintSettingValues off =
      setting_values({{"white_enabled", "false"}, {"mode", "true"}});
  const DirectPrintSettingValues* lookup = &off;
  DirectPrintRecordTemplate boolean;
  boolean.vid = 1;
  boolean.source = "setting_boolean";
  boolean.value = std::string("white_enabled");
  DirectPrintRecordTemplate not_boolean = boolean;
  not_boolean.value = std::string("mode");
  DirectPrintRecordTemplate float_boolean = boolean;
  float_boolean.type = DirectPrintRecordType::float64;
  DirectPrintRecordTemplate constant;
  constant.vid = 2;
  constant.source = "constant";
  constant.value = std::int64_t{5};
  DirectPrintRecordTemplate text_constant = constant;
  text_constant.value = std::string("5");
  DirectPrintRecordTemplate other_source = constant;
  other_source.source = "job_uuid";

  struct Case {
    const char* name;
    std::vector<std::uint8_t> suffix;
    std::vector<DirectPrintRecordTemplate> records;
    const DirectPrintSettingValues* settings;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"3-byte suffix",
       {0, 0, 0},
       {},
       none,
       "Control command suffix does not form a complete command body."},
      {"neither suffix nor records",
       {},
       {},
       none,
       "Control command suffix does not form a complete command body."},
      {"4-byte suffix", {0, 0, 0, 0}, {}, none, nullptr},
      {"boolean without setting values",
       {},
       {boolean},
       none,
       "Control command boolean setting is missing or invalid."},
      {"boolean false", {}, {boolean}, lookup, nullptr},
      {"boolean of float type",
       {},
       {float_boolean},
       lookup,
       "Control command boolean setting is missing or invalid."},
      {"setting not declared boolean",
       {},
       {not_boolean},
       lookup,
       "Control command boolean setting is missing or invalid."},
      {"constant", {}, {constant}, none, nullptr},
      {"text constant",
       {},
       {text_constant},
       none,
       "Control command record has an unsupported scalar source or type."},
      {"unknown source",
       {},
       {other_source},
       none,
       "Control command record has an unsupported scalar source or type."},
  };
  for (const Case& c : cases) {
    DirectPrintCommand command;
    command.tuple = {1, 2, 3};
    command.suffix_hex = c.suffix;
    command.records = c.records;
    std::string error = "untouched";
    const HosonBytes out = build_control_command_payload(p, command, 9, &error, c.settings);
    if (c.error == nullptr) {
      EXPECT_FALSE(out.empty()) << c.name << ": " << error;
      EXPECT_EQ(error, "untouched") << c.name;
      const auto parsed = parse_hoson_records(p, out);
      EXPECT_TRUE(parsed.message.has_value()) << c.name << ": " << parsed.error;
    } else {
      EXPECT_TRUE(out.empty()) << c.name;
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

TEST(HosonCodec, EveryValueTypeRoundTrips) {
  const DirectPrintProtocol p = make_protocol();
  const std::vector<HosonRecord> records = {
      int_record(10, -5, 1),
      float_record(11, 2.5),
      int_record(12, INT64_MIN, 3),
      int_record(13, INT64_MAX, 4),
      bytes_record(14, {1, 2, 3}),
      HosonRecord{15, 6, 0, {}},
      HosonRecord{16, 8, 3, HosonBytes(12, 0xAB)},
  };
  const HosonBytes payload = inner(p, kOtherTuple, 0xFFFFFFFF, records);
  ASSERT_FALSE(payload.empty());
  const HosonBytes frame = outer(p, 0xDEADBEEF, 1, payload);
  const auto parsed_outer = parse_hoson_outer_frame(p, frame);
  ASSERT_TRUE(parsed_outer.frame) << parsed_outer.error;
  EXPECT_EQ(parsed_outer.frame->sequence, 0xDEADBEEFu);
  EXPECT_EQ(parsed_outer.frame->outer_type, 1);
  EXPECT_EQ(parsed_outer.frame->payload, payload);
  EXPECT_EQ(parsed_outer.frame->frame, frame);

  const auto parsed = parse_hoson_records(p, parsed_outer.frame->payload);
  ASSERT_TRUE(parsed.message) << parsed.error;
  EXPECT_EQ(parsed.message->command_id, 0xFFFFFFFFu);
  EXPECT_EQ(parsed.message->tuple, kOtherTuple);
  ASSERT_EQ(parsed.message->records.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(parsed.message->records[i].vid, records[i].vid);
    EXPECT_EQ(parsed.message->records[i].value_type, records[i].value_type);
    EXPECT_EQ(parsed.message->records[i].count, records[i].count);
    EXPECT_EQ(parsed.message->records[i].data, records[i].data);
  }
  EXPECT_EQ(parsed.message->records[0].as_int64(), -5);
  EXPECT_EQ(parsed.message->records[2].as_int64(), INT64_MIN);
  EXPECT_FALSE(parsed.message->records[1].as_int64()) << "float64 is no integer";
  EXPECT_FALSE((HosonRecord{1, 1, 1, HosonBytes(4)}).as_int64()) << "4 data bytes";

  const auto command = parse_hoson_inner_command(p, payload, nullptr);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->body.size(), payload.size() - 58);
}

// Patches a valid inner message and re-seals its trailer, so that only the patched fault remains.
HosonBytes resealed(const DirectPrintProtocol& p, HosonBytes payload,
                    const std::function<void(HosonBytes&)>& patch) {
  HosonBytes body(payload.begin(), payload.end() - 58);
  patch(body);
  return append_hspp_trailer(p, body);
}

TEST(HosonCodec, ParseChecksRunInOrderWithTheirTexts) {
  const DirectPrintProtocol p = make_protocol(64);
  const HosonBytes good = outer(p, 1, 1, bytes_of("abc"));
  const HosonBytes max_frame = outer(p, 1, 2, HosonBytes(64, 7));
  const HosonBytes valid_inner = inner(p, kOtherTuple, 5, {int_record(1, 1)});
  const HosonBytes empty_inner = inner(p, kOtherTuple, 5, {});

  auto with = [](HosonBytes b, const std::function<void(HosonBytes&)>& f) {
    f(b);
    return b;
  };
  // A 64-byte payload that declares 65: the input length agrees, the limit speaks first.
  HosonBytes oversized = with(max_frame, [](HosonBytes& b) {
    b[9] = 65;
    b.push_back(0);
  });
  oversized[17] = hoson_outer_header_check_byte(oversized.data());

  struct OuterCase {
    const char* name;
    HosonBytes input;
    const char* error;
  };
  const OuterCase outer_cases[] = {
      {"17 bytes", HosonBytes(good.begin(), good.begin() + 17),
       "Hoson outer frame is shorter than its header."},
      {"wrong magic, short",
       with(HosonBytes(good.begin(), good.begin() + 18), [](HosonBytes& b) { b[0] = 0; }),
       "Hoson outer frame magic mismatch."},
      {"declared above limit", oversized,
       "Hoson outer payload exceeds the selected profile limit."},
      {"length mismatch", with(good, [](HosonBytes& b) { b.push_back(0); }),
       "Hoson outer frame length mismatch."},
      {"check byte", with(good, [](HosonBytes& b) { b[17] ^= 1; }),
       "Hoson outer header checksum mismatch."},
      {"byte 16 changed", with(good, [](HosonBytes& b) { b[16] ^= 0x5A; }),
       "Hoson outer payload CRC mismatch."},
      {"payload changed", with(good, [](HosonBytes& b) { b[18] = 'x'; }),
       "Hoson outer payload CRC mismatch."},
      {"max payload", max_frame, nullptr},
  };
  for (const OuterCase& c : outer_cases) {
    const auto result = parse_hoson_outer_frame(p, c.input);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.frame) << c.name << ": " << result.error;
    } else {
      EXPECT_FALSE(result.frame) << c.name;
      EXPECT_EQ(result.error, c.error) << c.name;
    }
  }
  EXPECT_TRUE(encode_hoson_outer_frame(p, 0, 2, HosonBytes(65)).empty());
  EXPECT_EQ(good[17], with(good, [](HosonBytes& b) { b[16] ^= 0x5A; })[17])
      << "byte 16 is outside the check byte";

  struct InnerCase {
    const char* name;
    HosonBytes payload;
    const char* error;
  };
  const InnerCase inner_cases[] = {
      {"57 bytes", HosonBytes(57), "Hoson inner payload is shorter than the HSPP trailer."},
      {"58-byte trailer only", append_hspp_trailer(p, {}),
       "Hoson inner command header is invalid."},
      {"magic", with(valid_inner, [](HosonBytes& b) { b[b.size() - 58] ^= 1; }),
       "Hoson inner payload has an invalid HSPP magic."},
      {"version", with(valid_inner, [](HosonBytes& b) { b[b.size() - 54] = 2; }),
       "Hoson HSPP trailer version is unsupported."},
      {"tail CRC", with(valid_inner, [](HosonBytes& b) { b.back() = 1; }),
       "Hoson HSPP tail CRC mismatch."},
      {"body CRC", with(valid_inner, [](HosonBytes& b) { b[3] ^= 1; }),
       "Hoson HSPP body CRC mismatch."},
      {"folded checksum", with(valid_inner, [](HosonBytes& b) { b[b.size() - 50] = 1; }),
       "Hoson HSPP folded checksum mismatch."},
      {"prefix", resealed(p, valid_inner, [](HosonBytes& b) { b[0] = 9; }),
       "Hoson inner command header is invalid."},
      {"reserved byte 9", resealed(p, valid_inner, [](HosonBytes& b) { b[9] = 1; }),
       "Hoson inner command header is invalid."},
      {"count 0 with a stray byte", resealed(p, empty_inner, [](HosonBytes& b) { b.push_back(0); }),
       "Hoson inner body contains unparsed or missing bytes."},
      {"count 2, one record", resealed(p, valid_inner, [](HosonBytes& b) { b[12] = 2; }),
       "Hoson record header exceeds the validated HSPP body."},
      {"value type 7", resealed(p, valid_inner, [](HosonBytes& b) { b[18] = 7; }),
       "Hoson record uses an unsupported value type."},
      {"data cut", resealed(p, valid_inner, [](HosonBytes& b) { b.pop_back(); }),
       "Hoson record data exceeds the validated HSPP body."},
      {"duplicate VID",
       resealed(p, valid_inner,
                [](HosonBytes& b) {
                  b[12] = 2;
                  const HosonBytes copy(b.begin() + 16, b.end());
                  b.insert(b.end(), copy.begin(), copy.end());
                }),
       "Hoson inner message contains a duplicate VID."},
      {"count 0, 16-byte body", empty_inner, nullptr},
      {"prefix 3 accepted", resealed(p, empty_inner, [](HosonBytes& b) { b[0] = 3; }), nullptr},
  };
  for (const InnerCase& c : inner_cases) {
    const auto result = parse_hoson_records(p, c.payload);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.message) << c.name << ": " << result.error;
    } else {
      EXPECT_FALSE(result.message) << c.name;
      EXPECT_EQ(result.error, c.error) << c.name;
    }
  }

  // A trailer with non-zero bytes 5..13 and 26..57 is accepted when its checks were made over them.
  HosonBytes odd_trailer = empty_inner;
  const std::size_t t = odd_trailer.size() - 58;
  odd_trailer[t + 7] = 0x33;
  odd_trailer[t + 40] = 0x77;
  const HosonBytes tail(odd_trailer.begin() + t + 26, odd_trailer.end());
  const std::uint32_t tail_crc = hoson_crc32(tail);
  for (int i = 0; i < 4; ++i)
    odd_trailer[t + 14 + i] = static_cast<std::uint8_t>(tail_crc >> (8 * i));
  const std::uint32_t folded = hspp_folded_checksum(std::span(odd_trailer).subspan(t, 22));
  for (int i = 0; i < 4; ++i)
    odd_trailer[t + 22 + i] = static_cast<std::uint8_t>(folded >> (8 * i));
  std::string error;
  EXPECT_TRUE(check_hspp_trailer(p, odd_trailer, nullptr, &error)) << error;
}

TEST(HosonCodec, WriterRefusesBadRecords) {
  const DirectPrintProtocol p = make_protocol();
  struct Case {
    const char* name;
    std::vector<HosonRecord> records;
    const char* error;
  };
  const Case cases[] = {
      {"duplicate VID",
       {int_record(1, 1), int_record(1, 2)},
       "Hoson record list contains a duplicate VID."},
      {"value type 7",
       {HosonRecord{1, 7, 1, HosonBytes(8)}},
       "Hoson record uses an unsupported value type."},
      {"value type 0", {HosonRecord{1, 0, 0, {}}}, "Hoson record uses an unsupported value type."},
      {"array short",
       {HosonRecord{1, 8, 3, HosonBytes(11)}},
       "Hoson record data length does not match its declared type/count."},
      {"bytes count",
       {HosonRecord{1, 5, 2, HosonBytes(3)}},
       "Hoson record data length does not match its declared type/count."},
  };
  for (const Case& c : cases) {
    DirectPrintCommand command;
    std::string error;
    EXPECT_TRUE(encode_hoson_inner_message(p, command, 1, c.records, &error).empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace
