#pragma once

// Log lines are one line each: a file name (or any text from outside) that holds a line break or
// another control character must not split a line or smuggle in a line of its own, nor reorder
// the line it is shown in.

#include <string>
#include <string_view>

namespace ryn {

// `text` with every control character but the tab written as an escape: line feed, carriage
// return as "\n" and "\r", the others (and DEL) as "\x" and two lower-case hexadecimal digits,
// the bidirectional controls (is_bidi_control), which would reorder the line as it is shown, as
// "\u" and four. Everything else, including UTF-8, is copied unchanged.
std::string escape_for_log(std::string_view text);

}  // namespace ryn
