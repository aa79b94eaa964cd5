/*
 * Runs a loaded synthetic profile through the eclosion functions, from setting values to resolved
 * settings, to a generated mask, to data bytes with that mask applied. It also builds a
 * constant-tone bar and checks that table assets are read from disk at the time of the call.
 * Failures in these functions come back as error text, so the tests check that text before using a
 * result.
 */
#include "directprint/profile/eclosion_adapters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "directprint/profile/direct_print_profile.h"
#include "directprint/profile/profile_loader.h"
#include "directprint/profile/setting_values.h"
#include "support/direct_print_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::direct_print;

// Works on its own copy of the profile folder, so a test can alter assets without touching the
// shared fixture.
class EclosionAdapters : public ::testing::Test {
 protected:
  EclosionAdapters() {
    fs::copy(qelvo_test::direct_print_profile_folder(), dir_.path(), fs::copy_options::recursive);
    DirectPrintProfileLoadResult loaded = load_direct_print_profile(dir_.path() / "synthetic_dtf.json");
    // Throwing in the constructor fails the test with the loader's own message, before a test body
    // can use an empty profile.
    if (!loaded.profile) throw std::runtime_error(loaded.error);
    profile_ = std::move(*loaded.profile);
  }
  // An empty map leaves the settings at the profile's defaults; a choice that cannot be resolved
  // throws, so callers get complete values.
  DirectPrintSettingValues values(const std::map<std::string, std::string>& options = {}) const {
    DirectPrintSettingResolution r = resolve_setting_value(profile_, options);
    if (!r.values) throw std::runtime_error(r.error);
    return *r.values;
  }
  qelvo_test::TempDir dir_{"eclosion_adapters"};
  DirectPrintProfile profile_;
};

TEST_F(EclosionAdapters, SyntheticProfileResolvesAndBuildsEveryGenerator) {
  const ryn::EclosionSettings dialog =
      resolve_eclosion_settings_from_profile(profile_, values(), 124);  // a 124-row band
  ASSERT_EQ(dialog.error, "");
  EXPECT_EQ(dialog.range_percent, 50);  // the "soft" choice's effective range
  EXPECT_EQ(dialog.feather_rows, 36);
  EXPECT_EQ(dialog.step_rows, 13);  // band shortened to 119 for channel integration 2
  EXPECT_EQ(dialog.band_rows, 124);
  EXPECT_EQ(dialog.mask_pass_period, 6);

  // Takes the five generator types through the same steps; the type is streamed into the messages
  // to tell which one failed.
  for (const char* type : {"fog", "strong_a", "mixfog", "fog_plus", "mixfog_plus"}) {
    const DirectPrintSettingValues v = values({{"eclosion_type", type}});
    const ryn::EclosionSettings live = resolve_eclosion_settings(profile_, v, profile_.encoder.band_rows, 4,
                                                                 profile_.encoder.family_stride_rows, 2, 1, 6);
    ASSERT_EQ(live.error, "") << type;
    const ryn::EclosionMask mask = generate_mixfog_plus_mask(profile_, live);
    ASSERT_EQ(mask.error, "") << type;
    EXPECT_EQ(mask.row_bytes, 64);
    EXPECT_FALSE(mask.bytes.empty()) << type;
    // Pass 3 of 4 is masked; the first mask row is read at the pass's column phase: MixFog+ with
    // the pass phase on and 5 channels at slot 3 x 5 = 15 of 20, 64 / 20 = 3 bytes each; the other
    // generators at (3 mod 4) x 64 / 4 = 48.
    ASSERT_GT(live.mask_pass_period, 0) << type;
    // These assertions guard what the column arithmetic rests on. If a changed profile breaks one,
    // the test stops here instead of reporting a puzzling byte mismatch.
    ASSERT_EQ(4 % live.mask_pass_period, 0) << type;
    const bool mixfog_plus = std::string(type) == "mixfog_plus";
    ASSERT_EQ(mask.single_block, mixfog_plus) << type;
    if (!mixfog_plus) { ASSERT_GT(live.covered_rows - live.feather_rows, 0) << type; }  // row 0 is head only
    // 15 x 3 = 45 and 3 x 16 = 48. Both lie inside the first 64-byte row, so the column serves
    // directly as the index into the mask bytes.
    const std::size_t column = mixfog_plus ? 45 : 48;
    ASSERT_GT(mask.bytes.size(), column);
    const ryn::EclosionPhase phase = eclosion_phase(profile_);
    // 0xFF lets the mask byte through as it is; 0x5A and 0xA5 are complements, so the bits are
    // tried both set and clear.
    for (const std::uint8_t data : {std::uint8_t{0xFF}, std::uint8_t{0x5A}, std::uint8_t{0xA5}}) {
      EXPECT_EQ(ryn::apply_eclosion_mask(phase, live, mask, data, 0, 0, 3, 0, 0), data & mask.bytes[column])
          << type << " " << int{data};
    }
  }

  // Removing one value makes the set incomplete, and the failure arrives in the error field rather
  // than as an exception.
  DirectPrintSettingValues incomplete = values();
  incomplete.values.erase("first_pass_eclosion");
  EXPECT_EQ(resolve_eclosion_settings_from_profile(profile_, incomplete, 124).error,
            "The selected Direct Print profile has incomplete eclosion settings.");

  const ryn::ConstantToneRaster bar = generate_c2bit3stage_constant_tone(profile_, 37, 4, 60);
  ASSERT_EQ(bar.error, "");
  // Two bits a pixel, rounded up to whole bytes: 37 pixels need 74 bits, (74 + 7) / 8 = 10 bytes a
  // row, so 40 bytes for four rows.
  EXPECT_EQ(bar.stride, (2u * 37 + 7) / 8);
  EXPECT_EQ(bar.bytes.size(), 4 * bar.stride);
}

// The profile was loaded before the file is edited, so seeing the new bytes proves that the call
// went back to disk.
TEST_F(EclosionAdapters, AssetsAreReadAgainOnEveryCall) {
  const fs::path asset = dir_.path() / "assets/strong_a_tables.bin";
  {
    // Opening for both input and output keeps the rest of the file, so its size stays right. The
    // four bytes 7B 00 00 00 are 123 in little-endian order, and the inner block closes the file
    // before the load.
    std::fstream file(asset, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0);
    file.put('\x7B');
    file.put('\0');
    file.put('\0');
    file.put('\0');
  }
  ryn::ProfileTableSet tables;
  std::string error;
  ASSERT_TRUE(load_strong_a_table_asset(profile_, tables, error)) << error;
  EXPECT_EQ(ryn::find_table(tables, "init_a")->at(0), 123);
  EXPECT_FALSE(generate_xmaste_mask(profile_, {0.5f, 0.25f}, error).empty());
  EXPECT_EQ(error, "");

  // One byte beyond the tables is enough for refusal: the mask comes back empty and the reason is
  // placed in error.
  std::ofstream(asset, std::ios::binary | std::ios::app) << '\0';
  EXPECT_TRUE(generate_xmaste_mask(profile_, {0.5f}, error).empty());
  EXPECT_EQ(error, "The profile-owned Strong A table asset has trailing bytes.");
}

}  // namespace
