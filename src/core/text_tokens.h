#pragma once

#include <string>
#include <string_view>

namespace ryn {

// Lower-cases ASCII letters byte by byte and drops every whitespace byte, '-' and '_'.
// Used to read user-facing tokens leniently ("Milli-metres" -> "millimetres").
std::string compact_lowercase_token(std::string_view text);

}  // namespace ryn
