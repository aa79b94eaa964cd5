#pragma once

// Whether ICC profiles can do the job they are given, checked before anything relies on them: a
// colour-config import before it writes a profile, the job settings before they name one. Little
// CMS opens many files that are no usable profile (it skips tags that lie outside the file and
// reads a header with no tags at all), and the RIP would only find out when it builds its
// transform. The check therefore reads the tag table against the file, the device class and
// colour space against the role, and last builds the transforms the RIP builds from the set.

#include <cstdint>
#include <string>
#include <vector>

#include "settings/icc_settings.h"

namespace ryn {

enum class IccProfileRole { InputRgb, InputCmyk, Output };

// "input RGB profile", "input CMYK profile", "output profile".
const char* icc_profile_role_name(IccProfileRole role);

// The profile bytes of each role; null where the set has none.
struct IccProfileSet {
  const std::vector<std::uint8_t>* input_rgb = nullptr;
  const std::vector<std::uint8_t>* input_cmyk = nullptr;
  const std::vector<std::uint8_t>* output = nullptr;
};

// Why a profile of the set cannot serve: which one, and what is wrong with it ("its tag table
// runs past the profile's end", "it is a display ('mntr') profile in RGB; ...").
struct IccProfileRefusal {
  IccProfileRole role = IccProfileRole::Output;
  std::string reason;
};

// Checks every profile of the set for its role, then builds, with the settings' intent and
// black-point compensation, the transforms the RIP builds from it: the input RGB profile (or
// the built-in sRGB profile) and the input CMYK profile into the output profile, a few pixels
// converted through each. Without an output profile each input profile is checked into Lab.
// False with the first refusal.
bool check_icc_profile_set(const IccProfileSet& set, const IccSettings& settings,
                           IccProfileRefusal* refusal);

}  // namespace ryn
