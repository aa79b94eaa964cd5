/*
 * Builds the job start, pass info and pass end messages of a nozzle check and parses them back
 * into records to compare their values. It covers two sources, the native raster with its captured
 * passes and the reusable diagnostic that repeats one raster. A builder that refuses returns empty
 * bytes and puts the reason into the error string, so refusals are checked by both.
 */
#include "directprint/config/nozzle_recipes.h"

#include <cstring>

#include <gtest/gtest.h>

#include "directprint/config/job_test_support.h"

namespace {

using namespace ryn::direct_print;

NativeNozzleRaster two_pass_raster() {
  NativeNozzleRaster r;
  r.fire_dpi = 720;
  r.job_start_x_margin = 12;
  // One motion for each of the profile's two captured passes; job start refuses a raster whose
  // count differs. Payload and fire length are left unset, so the values expected below can only
  // come from the profile.
  r.pass_motions = {{100, 200, 300}, {400, 500, 600}};
  return r;
}

// A parse failure is recorded without stopping the test, and an empty list is returned. Callers
// must therefore assert the size before they index a record.
std::vector<HosonRecord> records(const DirectPrintProfile& profile, const HosonBytes& bytes) {
  const HosonRecordsParseResult parsed = parse_hoson_records(profile.protocol, bytes);
  EXPECT_TRUE(parsed.message) << parsed.error;
  return parsed.message ? parsed.message->records : std::vector<HosonRecord>{};
}

TEST(NativeNozzleRecipe, BuildsFromTheCapturedPasses) {
  const DirectPrintProfile& profile = *qelvo_test::job::synthetic_profile();
  std::string error;
  const std::vector<HosonRecord> start = records(profile, build_native_nozzle_job_start(profile, two_pass_raster(), 7, "u", error));
  ASSERT_EQ(start.size(), 2u) << error;
  EXPECT_EQ(start[0].as_int64(), 2);  // the captured pass count
  const std::string& name = profile.nozzle_check.job_start_context.file_name;
  // Compares only the leading bytes that the name covers, since the record may be longer.
  EXPECT_EQ(std::string(start[1].data.begin(), start[1].data.begin() + static_cast<std::ptrdiff_t>(name.size())), name);
  const std::vector<HosonRecord> info = records(profile, build_native_nozzle_pass_info(profile, two_pass_raster(), 1, 8, error));
  ASSERT_EQ(info.size(), 3u) << error;
  EXPECT_EQ(std::tuple(info[0].as_int64(), info[1].as_int64(), info[2].as_int64()),
            std::tuple(std::optional<std::int64_t>(1), std::optional<std::int64_t>(profile.nozzle_check.passes[1].payload_len),
                       std::optional<std::int64_t>(profile.nozzle_check.passes[1].fire_len)));
  EXPECT_EQ(records(profile, build_native_nozzle_pass_end(profile, 9, error)).size(), 1u) << error;

  // Two pass motions against three captured passes; pass index 2 of two.
  DirectPrintProfile three = profile;
  // The copy now has three passes while the raster still has two motions.
  three.nozzle_check.passes.push_back(three.nozzle_check.passes.back());
  EXPECT_TRUE(build_native_nozzle_job_start(three, two_pass_raster(), 7, "u", error).empty());
  EXPECT_EQ(error, "Direct-print nozzle recipe has no passes.");
  // Pass indices count from 0, so 1 is the last valid one here.
  EXPECT_TRUE(build_native_nozzle_pass_info(profile, two_pass_raster(), 2, 8, error).empty());
  EXPECT_EQ(error, "Direct-print nozzle pass index is out of range.");
}

TEST(NativeNozzleRecipe, MissingCommand) {
  DirectPrintProfile profile = *qelvo_test::job::synthetic_profile();
  // Only the pass info name is changed, yet the pass end builders below fail with the same text,
  // so they depend on this command too. Job start does not and still succeeds.
  profile.nozzle_check.commands.pass_info = "nozzle_pass_missing";
  const std::string text = "Direct-print nozzle recipe references missing command 'nozzle_pass_missing'.";
  std::string error;
  for (std::uint32_t i : {0u, 1u}) {
    EXPECT_TRUE(build_native_nozzle_pass_info(profile, two_pass_raster(), i, 8, error).empty());
    EXPECT_EQ(error, text);
  }
  EXPECT_TRUE(build_native_nozzle_pass_end(profile, 9, error).empty());
  EXPECT_EQ(error, text);
  ReusableNozzleDiagnostic d;
  d.repeat_count = 2;
  d.pass_raster.assign(8, 1);
  d.payload_bytes = 8;
  d.row_bytes = 4;
  EXPECT_TRUE(build_reusable_nozzle_pass_info(profile, d, 0, 8, error).empty());
  EXPECT_EQ(error, text);
  EXPECT_TRUE(build_reusable_nozzle_pass_end(profile, 9, error).empty());
  EXPECT_EQ(error, text);
  EXPECT_FALSE(build_native_nozzle_job_start(profile, two_pass_raster(), 7, "u", error).empty()) << error;
  EXPECT_EQ(find_recipe_command(profile, "nozzle_pass_missing", nullptr), nullptr);
  // The count comes from the captured passes and is not affected by the missing command.
  EXPECT_EQ(captured_pass_count(profile), 2u);
}

ReusableNozzleDiagnostic two_repeats() {
  ReusableNozzleDiagnostic d;
  d.repeat_count = 2;
  d.pass_raster = {1, 2, 3, 4, 5, 6, 7, 8};
  d.payload_bytes = 8;
  d.row_bytes = 4;
  d.direction = 1;
  d.fire_dpi = 720;
  // One step between two repeats, and it must be 0: a value of 0.5 makes the plan invalid.
  d.y_steps_mm = {0.0};
  return d;
}

TEST(ReusableNozzleRecipe, RepeatsAndMessages) {
  std::string error;
  ReusableNozzleDiagnostic d = two_repeats();
  // A repeat returns the same raster unchanged, the last one included.
  EXPECT_EQ(reusable_repeat_raster(d, 1, error), d.pass_raster);
  // One past the last repeat and one before the first; the index is signed, so both ends need a
  // check.
  for (std::int32_t index : {2, -1}) {
    EXPECT_TRUE(reusable_repeat_raster(d, index, error).empty());
    EXPECT_EQ(error, "Reusable nozzle repeat is outside its qualified zero-feed plan.");
  }
  d.y_steps_mm = {0.5};
  EXPECT_TRUE(reusable_repeat_raster(d, 0, error).empty());
  // Starts again from a valid plan, so that the reserved motion is the only thing wrong.
  d = two_repeats();
  d.reserved_motion_mm[1] = 1.0;
  EXPECT_TRUE(reusable_repeat_raster(d, 0, error).empty());

  // PassInfo of direction 1 carries the second direction pattern; PassEnd as many zeros as the
  // first pattern has values.
  const auto profile = qelvo_test::job::edited_profile([](DirectPrintProfile& p) {
    DirectPrintRecordTemplate pattern;
    pattern.vid = 11;
    pattern.type = DirectPrintRecordType::float32_array;
    pattern.source = "direction_pattern";
    p.pass_info_records = {pattern};
    // The first list already holds its own copy of the record, so changing the source here affects
    // only the pass end.
    pattern.source = "zeros_direction_pattern";
    p.pass_end_records = {pattern};
  });
  const std::vector<HosonRecord> info = records(*profile, build_reusable_nozzle_pass_info(*profile, two_repeats(), 1, 8, error));
  ASSERT_EQ(info.size(), 1u) << error;
  // Sized from the record's count and filled with a raw copy, four bytes for each float.
  std::vector<float> sent(info[0].count);
  std::memcpy(sent.data(), info[0].data.data(), sent.size() * 4);
  EXPECT_EQ(sent, profile->encoder.direction_patterns[1]);
  const std::vector<HosonRecord> end = records(*profile, build_reusable_nozzle_pass_end(*profile, 9, error));
  ASSERT_EQ(end.size(), 1u) << error;
  // Sixteen floats of four bytes make the 64 zero bytes.
  EXPECT_EQ(std::tuple(end[0].count, end[0].data), std::tuple(16u, HosonBytes(64, 0)));
  EXPECT_TRUE(build_reusable_nozzle_pass_info(*profile, two_repeats(), 2, 8, error).empty());
  EXPECT_EQ(error, "Reusable nozzle pass is outside its qualified plan.");
  // JobStart: the root list, pass count = repeat count.
  const DirectPrintProfile& synthetic = *qelvo_test::job::synthetic_profile();
  const std::vector<HosonRecord> start = records(synthetic, build_reusable_nozzle_job_start(synthetic, two_repeats(), 7, "u", error));
  ASSERT_EQ(start.size(), synthetic.job_start_records.size()) << error;
  EXPECT_EQ(start[0].as_int64(), 2);
  d = two_repeats();
  // The motion that blocks a repeat also blocks the job start, though with a message of its own.
  d.reserved_motion_mm[1] = 0.5;
  EXPECT_TRUE(build_reusable_nozzle_job_start(synthetic, d, 7, "u", error).empty());
  EXPECT_EQ(error, "Reusable nozzle diagnostic has no valid zero-feed plan.");
}

}  // namespace
