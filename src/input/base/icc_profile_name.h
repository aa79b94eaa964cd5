#pragma once

// The name an ICC profile gives itself: the text of its profile description tag ('desc'), read
// from the profile's bytes without a colour engine (the image readers only report the profiles
// files carry; colour conversion never uses them).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ryn {

// The description of the profile in `data`: a version 2 textDescriptionType (its ASCII part) or
// a version 4 multiLocalizedUnicodeType (its English record, else its first), as UTF-8 without
// control characters (bidirectional ones included, is_bidi_control), at most 200 bytes. Empty
// when the bytes hold no profile header, no description tag, or one that lies outside the data.
std::string icc_profile_description(const std::uint8_t* data, std::size_t size);

// A profile embedded in an image file, as the readers report it.
struct EmbeddedProfile {
  bool present = false;
  std::string description;  // icc_profile_description of its bytes (may be empty)

  bool operator==(const EmbeddedProfile&) const = default;
};

// A description kept elsewhere (a stored workspace) made as icc_profile_description makes it:
// invalid UTF-8 replaced, control characters left out, blanks trimmed, at most 200 bytes.
std::string clean_profile_description(std::string_view text);

EmbeddedProfile embedded_profile_of(const std::uint8_t* data, std::size_t size);

}  // namespace ryn
