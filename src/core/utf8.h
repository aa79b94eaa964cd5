#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ryn {

// Strict conversions. Like the platform converters they stop at the first NUL byte/unit and
// return an empty string for any invalid sequence (overlong forms, surrogates encoded in UTF-8,
// unpaired surrogates in UTF-16, code points above U+10FFFF).
std::u16string utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::u16string_view text);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate: the caller's check).
void append_utf8_code_point(std::string& out, char32_t code_point);

// Strict decoding of the code point at `position` (no overlong forms, no surrogates, at most
// U+10FFFF); advances `position` past it. False for an invalid or cut sequence, `position` then
// unchanged.
bool decode_utf8_code_point(std::string_view text, std::size_t& position, char32_t& code_point);

// An empty text is valid; otherwise valid when utf8_to_wide gives a non-empty result, so a text
// that starts with NUL is not valid and only the part before the first NUL is judged.
bool is_valid_utf8(std::string_view text);

// True when one of the known double-encoding markers (Windows-1252 re-encoded UTF-8, U+FFFD,
// a Cyrillic lead byte followed by '?') occurs anywhere in the text.
bool contains_mojibake(std::string_view text);

// The bidirectional controls (Unicode's Bidi_Control property: U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069): invisible characters that reorder the text around them when it is
// shown, so that a name holding them reads as another ("\u202eFDP.tnirp" shows as "print.PDF").
// Names from files are shown without them, as without other control characters.
bool is_bidi_control(char32_t code_point);
// `text` without its bidirectional controls: a name from a file as it is shown (a list row's
// title, a path in a tool tip). Everything else, invalid UTF-8 included, is kept as it is.
std::string without_bidi_controls(std::string_view text);

// Whole-text validity (NUL bytes allowed), unlike is_valid_utf8.
bool is_complete_utf8(std::string_view text);

// Replaces every invalid byte sequence by U+FFFD (EF BF BD), one replacement per maximal
// invalid subpart, so text headed for JSON can never fail serialisation.
std::string repair_utf8(std::string_view text);

// Length of the longest prefix of at most max_bytes that does not end inside a UTF-8 character
// (a valid multi-byte sequence is never split; stray bytes count as one character each).
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes);

// text cut to utf8_prefix_length(text, max_bytes).
std::string utf8_truncate(std::string_view text, std::size_t max_bytes);

}  // namespace ryn
