#include "color/icc_profile_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "color/icc_converter.h"
#include "package_test_util.h"

namespace ryn {
namespace {


std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Profiles checked for their role, the refusal naming the role: a file that is no profile, a
// profile of the wrong kind for its role (also CMYK profiles of the input, display and colour
// space classes, whose tables would serve, offered as the output profile), and sound sets (the
// made-up CMYK output profile alone, with the built-in sRGB profile and with itself or a CMYK
// profile of another input class as CMYK input; Debian's real profiles where installed).
TEST(IccProfileCheck, ProfilesCheckedForTheirRole) {
  const std::vector<std::uint8_t> cmyk = bytes_of(color_test::small_cmyk_output_profile_bytes());
  const std::vector<std::uint8_t> cmyk_scnr =
      bytes_of(color_test::small_cmyk_output_profile_bytes(cmsSigInputClass));
  const std::vector<std::uint8_t> cmyk_mntr =
      bytes_of(color_test::small_cmyk_output_profile_bytes(cmsSigDisplayClass));
  const std::vector<std::uint8_t> cmyk_spac =
      bytes_of(color_test::small_cmyk_output_profile_bytes(cmsSigColorSpaceClass));
  const std::vector<std::uint8_t> srgb = bytes_of(color_test::small_profile_bytes());
  const std::vector<std::uint8_t> text = bytes_of(std::string(200, 'x'));
  // A header whose colour space is four bytes no colour space has.
  std::vector<std::uint8_t> odd_space = srgb;
  for (std::size_t i = 0; i < 4; ++i) odd_space[16 + i] = static_cast<std::uint8_t>("\xff" "MLK"[i]);
  const auto set = [](const std::vector<std::uint8_t>* rgb, const std::vector<std::uint8_t>* cmyk_in,
                      const std::vector<std::uint8_t>* output) {
    IccProfileSet s;
    s.input_rgb = rgb;
    s.input_cmyk = cmyk_in;
    s.output = output;
    return s;
  };
  const struct {
    const char* name;
    IccProfileSet set;
    IccProfileRole role;
    std::string reason;  // empty: usable
  } cases[] = {
      {"output alone", set(nullptr, nullptr, &cmyk), IccProfileRole::Output, ""},
      {"rgb, cmyk and output", set(&srgb, &cmyk, &cmyk), IccProfileRole::Output, ""},
      {"nothing named", set(nullptr, nullptr, nullptr), IccProfileRole::Output, ""},
      {"text as output", set(nullptr, nullptr, &text), IccProfileRole::Output,
       "it is not an ICC profile (its header has no 'acsp' signature)"},
      {"rgb display profile as output", set(nullptr, nullptr, &srgb), IccProfileRole::Output,
       "it is a display ('mntr') profile in RGB; the output profile must be an output ('prtr') "
       "profile of 4 to 12 ink channels"},
      {"unknown colour space as output", set(nullptr, nullptr, &odd_space), IccProfileRole::Output,
       "it is a display ('mntr') profile in 0xff4d4c4b; the output profile must be an output "
       "('prtr') profile of 4 to 12 ink channels"},
      {"rgb profile as cmyk input", set(nullptr, &srgb, &cmyk), IccProfileRole::InputCmyk,
       "it is a display ('mntr') profile in RGB; the input CMYK profile must be an input, "
       "display, colour space or output profile in CMYK"},
      {"cmyk input profile as output", set(nullptr, nullptr, &cmyk_scnr), IccProfileRole::Output,
       "it is an input ('scnr') profile in CMYK; the output profile must be an output ('prtr') "
       "profile of 4 to 12 ink channels"},
      {"cmyk display profile as output", set(nullptr, nullptr, &cmyk_mntr), IccProfileRole::Output,
       "it is a display ('mntr') profile in CMYK; the output profile must be an output ('prtr') "
       "profile of 4 to 12 ink channels"},
      {"cmyk colour space profile as output", set(&srgb, &cmyk, &cmyk_spac),
       IccProfileRole::Output,
       "it is a colour space ('spac') profile in CMYK; the output profile must be an output "
       "('prtr') profile of 4 to 12 ink channels"},
      {"cmyk input profile as cmyk input", set(nullptr, &cmyk_scnr, &cmyk), IccProfileRole::Output,
       ""},
      {"cmyk display profile as cmyk input", set(nullptr, &cmyk_mntr, &cmyk),
       IccProfileRole::Output, ""},
      {"cmyk colour space profile as cmyk input", set(&srgb, &cmyk_spac, &cmyk),
       IccProfileRole::Output, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IccProfileRefusal refusal;
    EXPECT_EQ(check_icc_profile_set(c.set, IccSettings{}, &refusal), c.reason.empty());
    EXPECT_EQ(refusal.reason, c.reason);
    if (!c.reason.empty()) {
      EXPECT_EQ(refusal.role, c.role);
    }
  }
  if (color_test::debian_profiles_present()) {
    std::vector<std::uint8_t> real_srgb;
    std::vector<std::uint8_t> real_cmyk;
    ASSERT_TRUE(read_icc_profile_file(color_test::kSrgbProfile, real_srgb, nullptr));
    ASSERT_TRUE(read_icc_profile_file(color_test::kCmykProfile, real_cmyk, nullptr));
    IccProfileRefusal refusal;
    EXPECT_TRUE(check_icc_profile_set(set(&real_srgb, &real_cmyk, &real_cmyk), IccSettings{}, &refusal))
        << refusal.reason;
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
