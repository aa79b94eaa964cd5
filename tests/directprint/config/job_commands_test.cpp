#include "directprint/config/job_commands.h"

#include <cstring>

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "directprint/config/job_test_support.h"
#include "directprint/support/controller_profile.h"
#include "directprint/support/controller_wire.h"
#include "support/temp_dir.h"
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
  DirectPrintRecordSources non_ascii;
  non_ascii.job_uuid = "\xC3\xA9";
  EXPECT_EQ(resolve_record_template(templ(3, T::string64, "job_uuid"), non_ascii).error,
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

// The three job commands of a plan for the standard printer (a 40 x 100 file, feathering off).
class JobCommandPlan : public ::testing::Test {
 protected:
  std::unique_ptr<DirectPrintJobPlan> plan(const std::string& name,
                                           std::shared_ptr<const DirectPrintProfile> profile = qelvo_test::job::synthetic_profile()) {
    const std::string path = dir_.file(name);
    qelvo_test::job::write_ready_file(path, 40, 100, [](std::uint32_t, std::uint32_t r, std::uint32_t) { return r % 4; });
    auto r = plan_direct_print_job(std::move(profile), path, qelvo_test::job::plain_settings(),
                                   &qelvo_test::job::standard_graph(), std::nullopt, std::nullopt);
    EXPECT_TRUE(r.ok()) << r.error;
    return r.ok() ? std::move(*r.value) : nullptr;
  }
  static std::vector<HosonRecord> records(const DirectPrintProfile& profile, const HosonBytes& bytes) {
    const HosonRecordsParseResult parsed = parse_hoson_records(profile.protocol, bytes);
    EXPECT_TRUE(parsed.message) << parsed.error;
    return parsed.message ? parsed.message->records : std::vector<HosonRecord>{};
  }
  static std::string hex(const HosonBytes& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
      out += "0123456789abcdef"[b >> 4];
      out += "0123456789abcdef"[b & 15];
    }
    return out;
  }
  qelvo_test::TempDir dir_;
};

TEST_F(JobCommandPlan, JobStartOfAFixedPlan) {
  const auto p = plan("sheet.prt");
  ASSERT_TRUE(p);
  std::string error;
  const HosonBytes bytes = build_job_start_command(*p, 0x11223344, "8c3f1b2a-0d4e-4f6a-9b7c-5e2d1a0f3c4b", error);
  ASSERT_FALSE(bytes.empty()) << error;
  // Pinned: the whole inner message, its HSPP trailer included.
  EXPECT_EQ(hex(bytes),
            "02000044332211140100010005000000010001000100000027000000000000000200020001000000"
            "3fe9933ee993f63f030006004000000038633366316232612d306434652d346636612d396237632d"
            "356532643161306633633462000000000000000000000000000000000000000000000000000000000"
            "400010001000000010000000000000005000500020000000a0b4853505001000000000000000000ad"
            "550a1948ed1dccc30affff0000000000000000000000000000000000000000000000000000000000000000");
  // The controller double's own decoding: pass_count 39, width_mm 40 x 25.4 / 720, the UUID
  // filling 36 of 64 bytes, the constant 1 and the bytes 0A 0B, under the job_start tuple.
  namespace wire = qelvo_test::dpwire;
  const auto decoded = wire::parse_inner(wire::controller_wire_from_profile(*p->profile), bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->command_id, 0x11223344u);
  EXPECT_EQ(decoded->tuple, (wire::Tuple{20, 1, 1}));
  ASSERT_EQ(decoded->records.size(), 5u);
  EXPECT_EQ(wire::record_int(decoded->records[0]), 39);
  double width = 0;
  ASSERT_EQ(decoded->records[1].data.size(), 8u);
  std::memcpy(&width, decoded->records[1].data.data(), 8);
  EXPECT_DOUBLE_EQ(width, 40 * 25.4 / 720);
  const std::string uuid = "8c3f1b2a-0d4e-4f6a-9b7c-5e2d1a0f3c4b";
  wire::Bytes field(uuid.begin(), uuid.end());
  field.resize(64, 0);
  EXPECT_EQ(std::tuple(decoded->records[2].value_type, decoded->records[2].data), std::tuple(6, field));
  EXPECT_EQ(wire::record_int(decoded->records[3]), 1);
  EXPECT_EQ(decoded->records[4].data, (wire::Bytes{0x0A, 0x0B}));
}

TEST_F(JobCommandPlan, JobNamesThroughThePlan) {
  // A profile whose JobStart carries the file name.
  const auto profile = qelvo_test::job::edited_profile([](DirectPrintProfile& p) {
    DirectPrintRecordTemplate name;
    name.vid = 9;
    name.type = DirectPrintRecordType::string64;
    name.source = "file_name";
    p.job_start_records = {name};
  });
  const std::string ascii64 = std::string(60, 'j') + ".prt";
  for (const std::string& file : {std::string("Fr\xC3\xA9" "d.prt"), std::string(61, 'k') + ".prt", ascii64}) {
    SCOPED_TRACE(file);
    const auto p = plan(file, profile);
    ASSERT_TRUE(p);
    std::string error;
    const std::vector<HosonRecord> r = records(*profile, build_job_start_command(*p, 1, "", error));
    ASSERT_EQ(r.size(), 1u) << error;
    const std::string sent = file == ascii64 ? ascii64 : "QELVO-" + ryn::sha256_hex(file).substr(0, 32) + ".PRN";
    HosonBytes field(sent.begin(), sent.end());
    field.resize(64, 0);
    EXPECT_EQ(r[0].data, field);
  }
}

TEST_F(JobCommandPlan, PassInfoAndPassEnd) {
  const auto p = plan("sheet.prt");
  ASSERT_TRUE(p);
  const DirectPrintProfile& profile = *p->profile;
  std::string error;
  // The profile's PassInfo: pass index, the direction pattern of the pass's direction, a constant.
  for (std::uint32_t i : {0u, 1u}) {
    const std::vector<HosonRecord> r = records(profile, build_pass_info_command(*p, i, 7, error));
    ASSERT_EQ(r.size(), 3u) << error;
    EXPECT_EQ(r[0].as_int64(), i);
    const std::vector<float>& pattern = profile.encoder.direction_patterns[i];
    ASSERT_EQ(r[1].count, pattern.size());
    float first = 0;
    std::memcpy(&first, r[1].data.data(), 4);
    EXPECT_EQ(first, pattern[0]);
  }
  EXPECT_TRUE(build_pass_info_command(*p, static_cast<std::uint32_t>(p->passes.size()), 7, error).empty());
  EXPECT_EQ(error, "Direct-print pass index is out of range.");

  // Every motion and size source of a pass, and the Y step: 43 rows, 0 on the last pass.
  const auto motion = qelvo_test::job::edited_profile([](DirectPrintProfile& pr) {
    pr.pass_info_records.clear();
    std::uint16_t vid = 30;
    for (const char* source : {"pass_count", "pass_index", "payload_len", "fire_start", "fire_len", "left_pos", "right_pos",
                               "direction", "print_direction", "fire_dpi"})
      pr.pass_info_records.push_back(templ(vid++, T::int32, source));
    pr.pass_info_records.push_back(templ(vid, T::float64, "y_step_mm"));
  });
  const auto m = plan("sheet.prt", motion);
  ASSERT_TRUE(m);
  const std::uint32_t last = static_cast<std::uint32_t>(m->passes.size() - 1);
  for (std::uint32_t i : {0u, last}) {
    const DirectPrintPass& pass = m->passes[i];
    const std::vector<HosonRecord> r = records(*motion, build_pass_info_command(*m, i, 8, error));
    ASSERT_EQ(r.size(), 11u) << error;
    const std::vector<std::int64_t> expected = {static_cast<std::int64_t>(m->passes.size()), i, pass.payload_len, pass.fire_start,
                                                pass.fire_len, pass.left_pos, pass.right_pos, pass.direction, 0, 720};
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(r[k].as_int64(), expected[k]) << k;
    double step = 0;
    std::memcpy(&step, r[10].data.data(), 8);
    EXPECT_DOUBLE_EQ(step, i == last ? 0.0 : 25.4 / 1800 * 43);
  }

  // PassEnd: zeros as long as the direction-0 pattern (16), whatever the last pass's direction.
  const auto ending = qelvo_test::job::edited_profile(
      [](DirectPrintProfile& pr) { pr.pass_end_records = {templ(20, T::float32_array, "zeros_direction_pattern")}; });
  const auto e = plan("sheet.prt", ending);
  ASSERT_TRUE(e);
  const std::vector<HosonRecord> end = records(*ending, build_pass_end_command(*e, 9, error));
  ASSERT_EQ(end.size(), 1u) << error;
  EXPECT_EQ(std::tuple(end[0].value_type, end[0].count, end[0].data), std::tuple(8, 16u, HosonBytes(64, 0)));
  const auto without = qelvo_test::job::edited_profile([](DirectPrintProfile& pr) { pr.protocol.commands.erase("pass_info"); });
  const auto w = plan("sheet.prt", without);
  ASSERT_TRUE(w);
  EXPECT_TRUE(build_pass_end_command(*w, 9, error).empty());
  EXPECT_EQ(error, "Direct-print profile has no pass_info command for PassEnd.");
}

}  // namespace
