#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ryn {

// Lower-cases ASCII letters byte by byte and drops every whitespace byte, '-' and '_'.
// Used to read user-facing tokens leniently ("Milli-metres" -> "millimetres").
std::string compact_lowercase_token(std::string_view text);

// The texts with ", " between them; an empty list gives an empty text.
std::string join_comma_separated(const std::vector<std::string>& items);

// `text` ended as a sentence, so that another can follow it: a full stop is added unless it
// already ends with '.', '!' or '?'. An empty text stays empty.
std::string as_sentence(std::string text);

}  // namespace ryn
