#include "directprint/config/job_commands.h"

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "directprint/profile/profile_loader.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using T = DirectPrintRecordType;

const DirectPrintProfile& synthetic_profile() {
  static const DirectPrintProfile profile = *load_direct_print_profile(qelvo_test::synthetic_profile_path()).profile;
  return profile;
}

DirectPrintRecordTemplate templ(std::uint16_t vid, T type, const std::string& source) {
  DirectPrintRecordTemplate t;
  t.vid = vid;
  t.type = type;
  t.source = source;
  return t;
}

TEST(JobCommands, JobName) {
  const std::string ascii64(64, 'a');
  EXPECT_EQ(build_job_name("C:\\jobs\\" + ascii64), ascii64);
  EXPECT_EQ(build_job_name("/srv/jobs/sheet 1.prn"), "sheet 1.prn");
  for (const std::string& name : {std::string(65, 'a'), std::string("Fr\xC3\xA9" "d.prn")}) {
    const std::string sent = build_job_name("/srv/jobs/" + name);
    EXPECT_EQ(sent, "QELVO-" + ryn::sha256_hex(name).substr(0, 32) + ".PRN");
    EXPECT_EQ(sent.size(), 42u);
  }
  // A 64-byte name fills the field with no terminator.
  DirectPrintRecordSources s;
  s.file_name = ascii64;
  const auto r = resolve_record_template(templ(3, T::string64, "file_name"), s);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value->data, HosonBytes(ascii64.begin(), ascii64.end()));
  EXPECT_EQ(std::tuple(r.value->value_type, r.value->count), std::tuple(6, 64u));
}

TEST(JobCommands, RecordsByKind) {
  DirectPrintRecordSources s;
  s.left_pos = -2;
  s.width_mm = 1.5;
  const auto integer = resolve_record_template(templ(7, T::int32, "left_pos"), s);
  ASSERT_TRUE(integer.ok());
  EXPECT_EQ(integer.value->data, (HosonBytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  const auto number = resolve_record_template(templ(8, T::float64, "width_mm"), s);
  ASSERT_TRUE(number.ok());
  EXPECT_EQ(number.value->data, (HosonBytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  EXPECT_EQ(resolve_record_template(templ(8, T::int32, "width_mm"), s).error,
            "Direct-print dynamic number source is assigned to an invalid record.");
  // Direction patterns of 128 and 129 values.
  s.direction_pattern.assign(128, 0.5f);
  const auto pattern = resolve_record_template(templ(11, T::float32_array, "direction_pattern"), s);
  ASSERT_TRUE(pattern.ok()) << pattern.error;
  EXPECT_EQ(std::tuple(pattern.value->value_type, pattern.value->count, pattern.value->data.size()), std::tuple(8, 128u, 512u));
  s.direction_pattern.push_back(0.5f);
  EXPECT_EQ(resolve_record_template(templ(11, T::float32_array, "direction_pattern"), s).error,
            "Direct-print direction_pattern must contain 1..128 finite float32 values.");
  s.direction_pattern.assign(16, 0.25f);
  const auto zeros = resolve_record_template(templ(11, T::float32_array, "zeros_direction_pattern"), s);
  ASSERT_TRUE(zeros.ok());
  EXPECT_EQ(zeros.value->data, HosonBytes(64, 0));
  EXPECT_EQ(resolve_record_template(templ(3, T::string64, "job_uuid"), DirectPrintRecordSources{.job_uuid = "\xC3\xA9"}).error,
            "Direct-print profile only proves ASCII for this wire string; rename the ready file using ASCII characters.");
}

TEST(JobCommands, FirstFailingTemplateDecides) {
  std::vector<DirectPrintRecordTemplate> list = {templ(1, T::int32, "pass_count"), templ(2, T::int32, "ink_level"),
                                                 templ(3, T::int32, "job_uuid")};
  std::string error;
  EXPECT_TRUE(encode_profile_command(synthetic_profile(), "job_start", 5, list, {}, error).empty());
  EXPECT_EQ(error, "Direct-print profile uses an unsupported record source: ink_level");
  list.erase(list.begin() + 1);
  EXPECT_TRUE(encode_profile_command(synthetic_profile(), "job_start", 5, list, {}, error).empty());
  EXPECT_EQ(error, "Direct-print job_uuid source requires string64.");
  // The profile's own JobStart list round-trips through the codec.
  DirectPrintRecordSources s;
  s.pass_count = 30;
  s.width_mm = 500;
  s.job_uuid = "0123";
  const HosonBytes bytes = encode_profile_command(synthetic_profile(), "job_start", 5, synthetic_profile().job_start_records, s, error);
  ASSERT_FALSE(bytes.empty()) << error;
  const HosonRecordsParseResult parsed = parse_hoson_records(synthetic_profile().protocol, bytes);
  ASSERT_TRUE(parsed.message) << parsed.error;
  ASSERT_EQ(parsed.message->records.size(), synthetic_profile().job_start_records.size());
  EXPECT_EQ(parsed.message->records[0].as_int64(), 30);
  EXPECT_EQ(parsed.message->command_id, 5u);
}

TEST(JobCommands, EclosionValueAndYStep) {
  DirectPrintSettingValues v;
  v.profile = &synthetic_profile();
  v.values["eclosion_mode"] = "strong";
  EXPECT_EQ(eclosion_wire_value(v), 3);
  v.values["eclosion_mode"] = "off";
  EXPECT_EQ(eclosion_wire_value(v), 0);
  DirectPrintProfile without = synthetic_profile();
  without.settings.erase("eclosion_mode");
  DirectPrintSettingValues none;
  none.profile = &without;
  none.values["eclosion_mode"] = "strong";
  EXPECT_EQ(eclosion_wire_value(none), 0);

  // 43 rows per pass at 1800 dpi, 6 rows less on every sixth pass; the last pass does not move.
  EXPECT_DOUBLE_EQ(pass_y_step_mm(1800, 43, 6, 6, 0, 30), 25.4 / 1800 * 43);
  EXPECT_DOUBLE_EQ(pass_y_step_mm(1800, 43, 6, 6, 5, 30), 25.4 / 1800 * 37);
  EXPECT_EQ(pass_y_step_mm(1800, 43, 6, 6, 29, 30), 0.0);
}

}  // namespace
