#pragma once

// The name an ICC profile gives itself: the text of its profile description tag ('desc'), read
// from the profile's bytes without a colour engine (the image readers only report the profiles
// files carry; colour conversion never uses them).

#include <cstddef>
#include <cstdint>
#include <string>

namespace ryn {

// The description of the profile in `data`: a version 2 textDescriptionType (its ASCII part) or
// a version 4 multiLocalizedUnicodeType (its English record, else its first), as UTF-8 without
// control characters, at most 200 bytes. Empty when the bytes hold no profile header, no
// description tag, or one that lies outside the data.
std::string icc_profile_description(const std::uint8_t* data, std::size_t size);

// A profile embedded in an image file, as the readers report it.
struct EmbeddedProfile {
  bool present = false;
  std::string description;  // icc_profile_description of its bytes (may be empty)

  bool operator==(const EmbeddedProfile&) const = default;
};

EmbeddedProfile embedded_profile_of(const std::uint8_t* data, std::size_t size);

}  // namespace ryn
