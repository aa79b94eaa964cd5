#include "color/icc_profile_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package_test_util.h"

namespace ryn {
namespace {

using color_test::TempDir;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The profiles the job settings name are checked as the colour-config import checks embedded
// ones, and the message names the profile by its role and path. A file that is missing or no
// profile, a profile of the wrong kind for its role, and sound sets (the made-up CMYK output
// profile alone, with the built-in sRGB profile and with itself as CMYK input; Debian's real
// profiles where installed).
TEST(IccProfileCheck, SettingsProfilesNamedByRoleAndPath) {
  TempDir dir;
  const std::string cmyk = dir.write("out.icc", color_test::small_cmyk_output_profile_bytes());
  const std::string srgb = dir.write("srgb.icc", color_test::small_profile_bytes());
  const std::string text = dir.write("notes.icc", std::string(200, 'x'));
  const std::string missing = dir.file("none.icc");
  const auto settings = [](std::string rgb, std::string cmyk_in, std::string output) {
    IccSettings s;
    s.input_rgb_profile = std::move(rgb);
    s.input_cmyk_profile = std::move(cmyk_in);
    s.output_profile = std::move(output);
    return s;
  };
  const struct {
    const char* name;
    IccSettings settings;
    std::string error;  // empty: usable
  } cases[] = {
      {"output alone", settings("", "", cmyk), ""},
      {"rgb, cmyk and output", settings(srgb, cmyk, cmyk), ""},
      {"nothing named", settings("", "", ""), ""},
      {"missing output", settings("", "", missing),
       "Output profile " + missing +
           " cannot be used: file does not exist or is not a regular file"},
      {"text as output", settings("", "", text),
       "Output profile " + text +
           " cannot be used: it is not an ICC profile (its header has no 'acsp' signature)"},
      {"rgb display profile as output", settings("", "", srgb),
       "Output profile " + srgb +
           " cannot be used: it is a display ('mntr') profile in RGB; the output profile must be "
           "an output ('prtr') profile of 4 to 12 ink channels"},
      {"rgb profile as cmyk input", settings("", srgb, cmyk),
       "Input CMYK profile " + srgb +
           " cannot be used: it is a display ('mntr') profile in RGB; the input CMYK profile must "
           "be an input, display, colour space or output profile in CMYK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(check_icc_settings_profiles(c.settings, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
  if (color_test::debian_profiles_present()) {
    std::string error;
    EXPECT_TRUE(check_icc_settings_profiles(
        settings(color_test::kSrgbProfile, color_test::kCmykProfile, color_test::kCmykProfile),
        &error))
        << error;
  }
}

// Input profiles without an output profile are converted into Lab; with one, into it, and a
// refusal of the pair names the input.
TEST(IccProfileCheck, InputsWithoutAnOutputGoIntoLab) {
  const std::vector<std::uint8_t> srgb = bytes_of(color_test::small_profile_bytes());
  const std::vector<std::uint8_t> cmyk = bytes_of(color_test::small_cmyk_output_profile_bytes());
  IccProfileSet inputs;
  inputs.input_rgb = &srgb;
  inputs.input_cmyk = &cmyk;
  IccProfileRefusal refusal;
  EXPECT_TRUE(check_icc_profile_set(inputs, IccSettings{}, &refusal)) << refusal.reason;
  IccProfileSet swapped;
  swapped.input_rgb = &cmyk;
  EXPECT_FALSE(check_icc_profile_set(swapped, IccSettings{}, &refusal));
  EXPECT_EQ(refusal.role, IccProfileRole::InputRgb);
  EXPECT_EQ(std::string(icc_profile_role_name(refusal.role)), "input RGB profile");
}

}  // namespace
}  // namespace ryn
