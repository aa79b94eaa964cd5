/*
 * Reads PDF objects straight from the file's bytes, with no use of a cross-reference table's
 * offsets. scan_pdf_objects finds the "N G obj" bodies, tokenize_pdf turns a body into a flat list
 * of tokens, and the value readers look a key up in that list at whatever depth it stands.
 * Inherited attributes are gathered by following /Parent upwards, pages by walking /Kids down from
 * the catalog, and stream data goes through zlib under size caps. The object table has to be built
 * first, since references are resolved through it. Nothing is kept between calls, so bodies are
 * tokenized anew by each call that takes text.
 */
#include "input/pdf/pdf_object_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>

#include "core/ascii.h"
#include "core/c_locale.h"

namespace ryn {
namespace {

// Skips white space and "%" comments from pos; returns the first other position.
std::size_t skip_space_and_comments(std::string_view text, std::size_t pos) {
  // A comment ends at its line break, which the next turn of the loop skips as white space; so
  // runs of comments and blanks in any order are passed in one call. The result may be
  // text.size(), which callers test before they read a byte.
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (is_pdf_white_space(c)) {
      ++pos;
    } else if (c == '%') {
      while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
    } else {
      break;
    }
  }
  return pos;
}

// A run of decimal digits at pos read like C atoi, saturating instead of overflowing.
std::size_t read_digits(std::string_view text, std::size_t pos, int& value) {
  long long v = 0;
  while (pos < text.size() && is_ascii_digit(text[pos])) {
    // Once the value reaches INT_MAX it stays there while the remaining digits are still consumed:
    // "3000000000" gives 2147483647 and the position after its last digit. As v is below INT_MAX
    // before each step, v * 10 + 9 fits a long long.
    if (v < INT_MAX) v = std::min<long long>(v * 10 + (text[pos] - '0'), INT_MAX);
    ++pos;
  }
  value = static_cast<int>(v);
  return pos;
}

// Name tokens keep their slash, so the text to compare with is written "/Type", not "Type".
bool is_name(const PdfToken& t, std::string_view text) {
  return t.kind == PdfTokenKind::Name && t.text == text;
}

// A reference is three tokens, such as 12 0 R. The bounds test comes first, so any index may be
// passed, also one past the end.
bool is_reference_at(const std::vector<PdfToken>& tokens, std::size_t i) {
  return i + 2 < tokens.size() && tokens[i].kind == PdfTokenKind::Number &&
         tokens[i + 1].kind == PdfTokenKind::Number &&
         tokens[i + 2].kind == PdfTokenKind::Keyword && tokens[i + 2].text == "R";
}

// An object number from a Number token, truncated; absurd values are no object.
std::optional<int> object_number_of(const PdfToken& t) {
  // The range is tested before the cast because converting a double outside int's range is
  // undefined. A Number token can also be infinite or not a number, since strtod accepts such
  // words.
  if (!std::isfinite(t.number) || t.number < INT_MIN || t.number > INT_MAX) return std::nullopt;
  return static_cast<int>(t.number);
}

// Index of the closer matching the opener at index (only the same kind counts), or the last
// token when there is none.
std::size_t matching_closer(const std::vector<PdfToken>& tokens, std::size_t index) {
  // The token at index has to be an opener: depth is then 1 after the first turn and cannot fall
  // below zero before the function returns.
  const PdfTokenKind open = tokens[index].kind;
  const PdfTokenKind close =
      open == PdfTokenKind::ArrayOpen ? PdfTokenKind::ArrayClose : PdfTokenKind::DictClose;
  std::size_t depth = 0;
  for (std::size_t i = index; i < tokens.size(); ++i) {
    if (tokens[i].kind == open) {
      ++depth;
    } else if (tokens[i].kind == close) {
      // In << /A << /B 1 >> /C 2 >> the depth goes 1, 2, 1, 0, so the inner >> does not end the
      // outer dictionary.
      if (--depth == 0) return i;
    }
  }
  return tokens.size() - 1;
}

// Takes the first four numbers of the array right after the key as left, bottom, right, top. Fewer
// than four, or a box without positive width and height, is no box; numbers after the fourth are
// ignored.
std::optional<PdfBox> box_after(const std::vector<PdfToken>& tokens, std::size_t key_index) {
  if (key_index + 1 >= tokens.size() || tokens[key_index + 1].kind != PdfTokenKind::ArrayOpen) {
    return std::nullopt;
  }
  double v[4] = {0, 0, 0, 0};
  int count = 0;
  for (std::size_t i = key_index + 2; i < tokens.size() && count < 4; ++i) {
    if (tokens[i].kind == PdfTokenKind::ArrayClose) break;
    if (tokens[i].kind == PdfTokenKind::Number) v[count++] = tokens[i].number;
  }
  // Written as !(a > b) rather than a <= b so that a coordinate that is not a number is refused
  // too, as every comparison with it is false.
  if (count < 4 || !(v[2] > v[0]) || !(v[3] > v[1])) return std::nullopt;
  if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) ||
      !std::isfinite(v[3])) {
    return std::nullopt;
  }
  return PdfBox{v[0], v[1], v[2], v[3]};
}

// An occurrence of the key without a usable box is passed over and the next one tried;
// named_number, in contrast, lets the first occurrence decide.
std::optional<PdfBox> box_in_tokens(const std::vector<PdfToken>& tokens, std::string_view key) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!is_name(tokens[i], key)) continue;
    if (auto box = box_after(tokens, i)) return box;
  }
  return std::nullopt;
}

// The body of the /Parent of an object's text, when that is a reference to a known object.
std::optional<std::string> parent_body(std::string_view text, const PdfObjectTable& objects) {
  // The table is asked for the parent's number only; the generation in the reference plays no
  // part.
  const auto parent = pdf_ref_value(text, "/Parent");
  if (!parent) return std::nullopt;
  return pdf_object_body(objects, *parent);
}

// Returns the text before the first "stream" and sets data_start to the first byte of data.
// Without the keyword data_start is left as it was: pdf_stream_data starts it at 0 and takes 0 for
// "no stream", as a found one gives at least 6.
std::string_view stream_keyword_text(std::string_view text, std::size_t& data_start) {
  const std::size_t at = text.find("stream");
  if (at == std::string_view::npos) return {};
  std::size_t p = at + 6;
  // The line break after the keyword is no part of the data; CR LF, a lone LF and a lone CR are
  // each skipped, and no more than one of them, since further bytes may be data.
  if (p < text.size() && text[p] == '\r') ++p;
  if (p < text.size() && text[p] == '\n') ++p;
  data_start = p;
  return text.substr(0, at);
}

}  // namespace

// NUL counts as white space in PDF, which is why this is not the C library's isspace; vertical tab
// does not count.
bool is_pdf_white_space(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// White space is included, so that a name or number run ends at the first byte for which this is
// true.
bool is_pdf_delimiter(unsigned char c) {
  switch (c) {
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return is_pdf_white_space(c);
  }
}

// The list is flat: nesting shows only as opener and closer tokens, which matching_closer pairs
// up. Views into text are copied into the tokens, so the result may outlive text.
std::vector<PdfToken> tokenize_pdf(std::string_view text) {
  std::vector<PdfToken> tokens;
  const std::size_t n = text.size();
  std::size_t p = 0;
  bool overflow = false;
  auto add = [&](PdfTokenKind kind, std::string_view chars, double number = 0.0) {
    // At the limit a flag is set instead of the list being cut short, and the function then
    // returns no tokens at all: a reader finds no key rather than acting on half a dictionary.
    if (tokens.size() >= kPdfMaxTokens) {
      overflow = true;
      return;
    }
    tokens.push_back(PdfToken{kind, std::string(chars), number});
  };
  while (p < n && !overflow) {
    const auto c = static_cast<unsigned char>(text[p]);
    if (is_pdf_white_space(c)) {
      ++p;
    } else if (c == '%') {
      while (p < n && text[p] != '\n' && text[p] != '\r') ++p;
    } else if (c == '[') {
      add(PdfTokenKind::ArrayOpen, "[");
      ++p;
    } else if (c == ']') {
      add(PdfTokenKind::ArrayClose, "]");
      // This test for "<<" comes before the one for a lone "<", which is only skipped; the digits
      // of a hex string therefore come out as a Number or Keyword token.
      ++p;
    } else if (c == '<' && p + 1 < n && text[p + 1] == '<') {
      add(PdfTokenKind::DictOpen, "<<");
      p += 2;
    } else if (c == '>' && p + 1 < n && text[p + 1] == '>') {
      add(PdfTokenKind::DictClose, ">>");
      p += 2;
    } else if (c == '(') {
      // Literal strings carry no token; an unterminated one ends the input.
      int depth = 0;
      // The first turn meets the opening parenthesis and makes depth 1. A backslash takes the next
      // byte with it, so in (a\)b) the escaped parenthesis does not close the string. The skip of
      // two may carry p past n, hence the >= test after the loop.
      while (p < n) {
        const char s = text[p];
        if (s == '\\') {
          p += 2;
          continue;
        }
        if (s == '(') ++depth;
        if (s == ')' && --depth == 0) break;
        ++p;
      }
      if (p >= n) break;
      ++p;
    } else if (c == '/') {
      // The name's end is searched from p + 1, as the slash is itself a delimiter. An escape such
      // as #20 is left in the token; decode_pdf_name resolves it.
      std::size_t e = p + 1;
      while (e < n && !is_pdf_delimiter(static_cast<unsigned char>(text[e]))) ++e;
      add(PdfTokenKind::Name, text.substr(p, e - p));
      p = e;
    } else if (is_pdf_delimiter(c)) {
      ++p;  // a lone "<" or ">", braces and a stray ")"
    } else {
      std::size_t e = p + 1;
      while (e < n && !is_pdf_delimiter(static_cast<unsigned char>(text[e]))) ++e;
      // strtod needs a terminated string, so the run is copied out of the view first.
      const std::string run(text.substr(p, e - p));
      char* end = nullptr;
      // Numbers read as strtod does in the "C" locale, whatever the process locale.
      const double value = c_locale_strtod(run.c_str(), &end);
      // A run is a number only when strtod used all of it: "-1.5" is one, while "R", "obj" and
      // "12ab" become keywords.
      if (end == run.c_str() + run.size()) {
        add(PdfTokenKind::Number, run, value);
      } else {
        add(PdfTokenKind::Keyword, run);
      }
      p = e;
    }
  }
  if (overflow) return {};
  return tokens;
}

// Goes through the bytes in file order, and a number defined twice keeps its last definition.
// After an object is found the scan goes on behind its "endobj", so digits within a body start no
// object of their own.
PdfObjectTable scan_pdf_objects(std::string_view bytes) {
  PdfObjectTable objects;
  const std::size_t n = bytes.size();
  std::size_t p = 0;
  while (true) {
    p = skip_space_and_comments(bytes, p);
    if (p >= n) break;
    if (!is_ascii_digit(bytes[p])) {
      ++p;
      continue;
    }
    int number = 0;
    int generation = 0;
    const std::size_t run_end = read_digits(bytes, p, number);
    std::size_t q = skip_space_and_comments(bytes, run_end);
    bool match = q < n && is_ascii_digit(bytes[q]);
    if (match) {
      q = skip_space_and_comments(bytes, read_digits(bytes, q, generation));
      // q is at most n here, and substr at n gives an empty view, so the comparison is sound at
      // the end of the bytes.
      match = bytes.substr(q, 3) == "obj";
    }
    if (!match) {
      // Every later start inside the same digit run would read the same bytes after the run
      // and fail the same way, so the scan resumes after the run (linear time on digit floods).
      p = std::max(p + 1, run_end);
      continue;
    }
    const std::size_t body_start = q + 3;
    const std::size_t end = bytes.find("endobj", body_start);
    // With no "endobj" left no later object could be complete either, so the scan ends with what
    // it has.
    if (end == std::string_view::npos) break;
    // Tested before the table is indexed, which would add an entry; a full table ends the scan
    // even where the number is already known.
    if (objects.size() > kPdfMaxObjects - 1) break;
    PdfIndirectObject& object = objects[number];
    object.number = number;
    object.generation = generation;
    object.body = bytes.substr(body_start, end - body_start);
    object.offset = body_start;
    p = end + 6;
  }
  return objects;
}

// Gives the index of the value's last token, so a caller goes on at the result plus one. For 12 0
// R at index 4 that is 6, for an array its closer. An index past the end gives the last token, or
// 0 when there is none.
std::size_t skip_pdf_value(const std::vector<PdfToken>& tokens, std::size_t index) {
  if (index >= tokens.size()) return tokens.empty() ? 0 : tokens.size() - 1;
  const PdfTokenKind kind = tokens[index].kind;
  if (kind == PdfTokenKind::ArrayOpen || kind == PdfTokenKind::DictOpen) {
    return matching_closer(tokens, index);
  }
  if (is_reference_at(tokens, index)) return index + 2;
  return index;
}

std::optional<PdfValueSpan> find_pdf_key(const std::vector<PdfToken>& tokens,
                                         std::string_view key) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!is_name(tokens[i], key)) continue;
    const std::size_t first = i + 1;
    const PdfTokenKind kind = tokens[first].kind;
    // A reference is not widened here as it is in skip_pdf_value: for /Key 12 0 R both ends of the
    // span are at the 12.
    const std::size_t last = (kind == PdfTokenKind::ArrayOpen || kind == PdfTokenKind::DictOpen)
                                 ? matching_closer(tokens, first)
                                 : first;
    return PdfValueSpan{first, last};
  }
  return std::nullopt;
}

std::optional<int> pdf_int_value(std::string_view text, std::string_view key) {
  const auto tokens = tokenize_pdf(text);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    // An occurrence followed by something other than a number is passed over, but the first number
    // found decides, even where it is out of range and the answer is none.
    if (!is_name(tokens[i], key) || tokens[i + 1].kind != PdfTokenKind::Number) continue;
    const double rounded = std::round(tokens[i + 1].number);
    if (!std::isfinite(rounded) || rounded < INT_MIN || rounded > INT_MAX) return std::nullopt;
    return static_cast<int>(rounded);
  }
  return std::nullopt;
}

std::optional<int> pdf_ref_value(std::string_view text, std::string_view key) {
  const auto tokens = tokenize_pdf(text);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    // Only a reference counts; a key with a direct value is passed over and the search goes on.
    if (is_name(tokens[i], key) && is_reference_at(tokens, i + 1)) {
      return object_number_of(tokens[i + 1]);
    }
  }
  return std::nullopt;
}

bool pdf_dict_has_name(std::string_view text, std::string_view key, std::string_view value) {
  const auto tokens = tokenize_pdf(text);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (is_name(tokens[i], key) && is_name(tokens[i + 1], value)) return true;
  }
  return false;
}

// Returns a copy, which stays valid whatever becomes of the table; pdf_object_view avoids the
// copy.
std::optional<std::string> pdf_object_body(const PdfObjectTable& objects, int number) {
  const auto it = objects.find(number);
  if (it == objects.end()) return std::nullopt;
  return std::string(it->second.body);
}

// The view must not outlive what the table's bodies refer to.
std::optional<std::string_view> pdf_object_view(const PdfObjectTable& objects, int number) {
  const auto it = objects.find(number);
  if (it == objects.end()) return std::nullopt;
  return it->second.body;
}

namespace {

// Gives an array or dictionary as text that can be tokenized again. A reference is replaced by the
// body of its object, one step only, and decides the result even when that object is missing. A
// name or number as value is passed over.
std::optional<std::string> value_text_in_tokens(const std::vector<PdfToken>& tokens, std::string_view key,
                                                const PdfObjectTable& objects) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!is_name(tokens[i], key)) continue;
    const std::size_t v = i + 1;
    if (is_reference_at(tokens, v)) {
      const auto number = object_number_of(tokens[v]);
      if (!number) return std::nullopt;
      return pdf_object_body(objects, *number);
    }
    const PdfTokenKind kind = tokens[v].kind;
    if (kind != PdfTokenKind::ArrayOpen && kind != PdfTokenKind::DictOpen) continue;
    const std::size_t last = matching_closer(tokens, v);
    std::string joined;
    // Tokens are rejoined with single spaces, so << /F1 5 0 R >> keeps its numbers apart. Literal
    // strings have no token and are not in the result.
    for (std::size_t k = v; k <= last; ++k) {
      if (k > v) joined.push_back(' ');
      joined += tokens[k].text;
    }
    return joined;
  }
  return std::nullopt;
}

// A box attribute as one level states it: Absent when no token names the key.
PdfInheritedBox named_box(const std::vector<PdfToken>& tokens, std::string_view key) {
  // Tells a level that lacks the key from one whose box cannot be read: the first lets the search
  // go on to the parent, the second ends it.
  const bool named = std::any_of(tokens.begin(), tokens.end(), [&](const PdfToken& t) { return is_name(t, key); });
  if (!named) return {};
  if (auto box = box_in_tokens(tokens, key)) return {PdfAttributeState::Found, *box};
  return {PdfAttributeState::Unreadable, {}};
}

// A number attribute as one level states it: the first token naming the key decides.
PdfInheritedNumber named_number(const std::vector<PdfToken>& tokens, std::string_view key) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!is_name(tokens[i], key)) continue;
    // A reference also starts with a Number token, so it is ruled out here; otherwise /Rotate 12 0
    // R would read as 12.
    if (i + 1 < tokens.size() && tokens[i + 1].kind == PdfTokenKind::Number && !is_reference_at(tokens, i + 1)) {
      return {PdfAttributeState::Found, tokens[i + 1].number};
    }
    return {PdfAttributeState::Unreadable, 0.0};
  }
  return {};
}

}  // namespace

std::optional<std::string> pdf_value_text(std::string_view text, std::string_view key,
                                          const PdfObjectTable& objects) {
  return value_text_in_tokens(tokenize_pdf(text), key, objects);
}

namespace {

// The object's text and the texts of its /Parent ancestors, nearest first: the object itself and
// at most 15 ancestors.
std::vector<std::string> parent_levels(std::string_view object_text,
                                       const PdfObjectTable& objects) {
  std::vector<std::string> levels{std::string(object_text)};
  // The fixed count of hops also ends a chain of /Parent references that leads back to itself.
  for (int hop = 0; hop < kPdfMaxInheritanceHops; ++hop) {
    auto parent = parent_body(levels.back(), objects);
    if (!parent) break;
    levels.push_back(std::move(*parent));
  }
  return levels;
}

}  // namespace

std::optional<std::string> pdf_inherited_value(std::string_view object_text, std::string_view key,
                                               const PdfObjectTable& objects) {
  // The nearest level that yields a value wins, so a page's own entry hides those of its
  // ancestors.
  for (const std::string& level : parent_levels(object_text, objects)) {
    if (auto value = pdf_value_text(level, key, objects)) return value;
  }
  return std::nullopt;
}

std::optional<PdfBox> pdf_media_box(std::string_view text) {
  return box_in_tokens(tokenize_pdf(text), "/MediaBox");
}

std::optional<PdfBox> pdf_inherited_media_box(std::string_view page_text,
                                              const PdfObjectTable& objects) {
  // A level whose media box is unreadable is treated like one without it, and the parent is asked;
  // pdf_inherited_box stops at such a level instead.
  for (const std::string& level : parent_levels(page_text, objects)) {
    if (auto box = pdf_media_box(level)) return box;
  }
  return std::nullopt;
}

PdfInheritedBox pdf_inherited_box(std::string_view page_text, std::string_view key,
                                  const PdfObjectTable& objects) {
  for (const std::string& level : parent_levels(page_text, objects)) {
    const PdfInheritedBox box = named_box(tokenize_pdf(level), key);
    // Unreadable is returned as well as Found, so the caller learns that the nearest statement was
    // damaged and no ancestor's box is put in its place.
    if (box.state != PdfAttributeState::Absent) return box;
  }
  return {};
}

PdfInheritedNumber pdf_inherited_number(std::string_view page_text, std::string_view key,
                                        const PdfObjectTable& objects) {
  for (const std::string& level : parent_levels(page_text, objects)) {
    const PdfInheritedNumber number = named_number(tokenize_pdf(level), key);
    if (number.state != PdfAttributeState::Absent) return number;
  }
  return {};
}

PdfLevelAttributes pdf_level_attributes(std::string_view text, const PdfObjectTable& objects) {
  // One tokenizing serves all four attributes. The result holds this level's own statements;
  // pdf_inherited_attributes merges several of them, which lets pages that share ancestors share
  // their parsed levels.
  const std::vector<PdfToken> tokens = tokenize_pdf(text);
  PdfLevelAttributes level;
  level.media_box = box_in_tokens(tokens, "/MediaBox");
  level.crop_box = named_box(tokens, "/CropBox");
  level.rotate = named_number(tokens, "/Rotate");
  level.resources = value_text_in_tokens(tokens, "/Resources", objects);
  return level;
}

PdfLevelAttributes pdf_inherited_attributes(const std::vector<const PdfLevelAttributes*>& levels) {
  PdfLevelAttributes out;
  // The levels have to come nearest first, as each attribute is filled once and then kept. The
  // media box is taken from the first level with a readable one, the crop box and rotation from
  // the first that names them at all.
  for (const PdfLevelAttributes* level : levels) {
    if (!out.media_box) out.media_box = level->media_box;
    if (out.crop_box.state == PdfAttributeState::Absent) out.crop_box = level->crop_box;
    if (out.rotate.state == PdfAttributeState::Absent) out.rotate = level->rotate;
    if (!out.resources) out.resources = level->resources;
  }
  return out;
}

std::string decode_pdf_name(std::string_view text) {
  if (!text.empty() && text.front() == '/') text.remove_prefix(1);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "/A#20B" becomes "A B". A # without two hex digits after it is kept as an ordinary
    // character.
    if (text[i] == '#' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::string> parse_pdf_string(std::string_view text) {
  std::size_t p = skip_space_and_comments(text, 0);
  if (p >= text.size()) return std::nullopt;
  if (text[p] == '<') {
    // "<<" opens a dictionary, not a hex string.
    if (p + 1 < text.size() && text[p + 1] == '<') return std::nullopt;
    std::string out;
    int pending = -1;
    for (++p; p < text.size() && text[p] != '>'; ++p) {
      const int v = hex_digit_value(text[p]);
      // Anything between the digits that is not one, such as a line break, is ignored.
      if (v < 0) continue;
      if (pending < 0) {
        pending = v;
      } else {
        out.push_back(static_cast<char>(pending * 16 + v));
        pending = -1;
      }
    }
    // An odd last digit counts as if a 0 followed: <48656> gives the bytes 48, 65 and 60 in hex.
    if (pending >= 0) out.push_back(static_cast<char>(pending * 16));
    return out;
  }
  if (text[p] != '(') return std::nullopt;
  std::string out;
  // The opening parenthesis is already counted, and the loop starts behind it. Balanced inner ones
  // belong to the string: (a(b)c) gives a(b)c. A string that never closes gives what was read.
  int depth = 1;
  for (++p; p < text.size(); ++p) {
    char c = text[p];
    if (c == '\\') {
      if (++p >= text.size()) break;
      c = text[p];
      switch (c) {
        case 'b':
          c = '\b';
          break;
        case 'f':
          c = '\f';
          break;
        case 'n':
          c = '\n';
          break;
        case 'r':
          c = '\r';
          break;
        case 't':
          c = '\t';
          break;
        default:
          break;
      }
      // An escaped character goes straight into the result and skips the depth count below, so \(
      // and \) need no partner.
      out.push_back(c);
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) break;
    out.push_back(c);
  }
  return out;
}

// Pulls compressed pieces from next_input and hands inflated ones, at most 16 KiB each, to
// take_output. True only when the zlib stream reached its end; damaged or short data and a refusal
// by take_output give false, and by then earlier pieces have already been handed over.
bool inflate_pieces(const std::function<std::string_view()>& next_input,
                    const std::function<bool(std::string_view)>& take_output) {
  // Zeroed fields make zlib use its own allocator and start with no input.
  z_stream zs{};
  // inflateInit2 passes this build's zlib version and sizeof(z_stream); window bits 15 is the
  // zlib-wrapped format that FlateDecode uses.
  if (inflateInit2(&zs, 15) != Z_OK) return false;
  unsigned char window[16384];
  std::string_view input;
  bool ended = false;
  while (true) {
    // zlib's avail_in is 32 bits wide; larger pieces are fed in slices.
    if (zs.avail_in == 0) {
      // A new piece is asked for only when the last is used up, and its bytes must stay valid
      // until then. An empty piece means no more input: inflate may still give output it holds
      // back, then reports that it can make no progress, which ends the loop.
      if (input.empty()) input = next_input();
      const std::size_t slice = std::min<std::size_t>(input.size(), 1u << 30);
      // zlib's field is not const by default, but inflate does not write to its input.
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
      zs.avail_in = static_cast<uInt>(slice);
      input.remove_prefix(slice);
    }
    zs.next_out = window;
    zs.avail_out = sizeof(window);
    const int ret = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = sizeof(window) - zs.avail_out;
    // Checked before the output is passed on, so what a failing call produced is dropped.
    if (ret != Z_OK && ret != Z_STREAM_END) break;
    if (!take_output(std::string_view(reinterpret_cast<const char*>(window), produced))) break;
    if (ret == Z_STREAM_END) {
      ended = true;
      break;
    }
  }
  // Every way out of the loop leads here, so zlib's state is freed on failure as on success.
  inflateEnd(&zs);
  return ended;
}

std::optional<std::string> inflate_capped(std::string_view bytes, std::size_t cap) {
  std::string out;
  // The whole input is given at the first call and an empty view afterwards, which is how
  // inflate_pieces learns that it is over.
  const bool ended = inflate_pieces([&] { return std::exchange(bytes, std::string_view()); },
                                    [&](std::string_view piece) {
                                      // Compared as a difference, as a sum could overflow; out
                                      // never exceeds cap, so the subtraction cannot wrap. Data
                                      // over the cap gives no result, not a shortened one.
                                      if (piece.size() > cap - out.size()) return false;
                                      out.append(piece);
                                      return true;
                                    });
  if (!ended) return std::nullopt;
  return out;
}

std::optional<std::string> pdf_stream_data(std::string_view text, std::size_t expected_size,
                                           std::size_t cap) {
  // Both sizes are upper limits and the smaller holds. Data shorter than expected_size is still
  // returned, so a caller that needs an exact size compares it.
  const std::size_t limit = std::min(expected_size, cap);
  if (text.size() < 6 || expected_size == 0 || cap == 0) return std::nullopt;
  std::size_t start = 0;
  const std::string_view head = stream_keyword_text(text, start);
  if (start == 0) return std::nullopt;
  std::size_t end = std::string_view::npos;
  // Only the dictionary before "stream" can hold the stream's own /Length; tokenizing the data
  // as well would cost time on large images and change nothing.
  const auto tokens = tokenize_pdf(head);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!is_name(tokens[i], "/Length")) continue;
    const PdfToken& v = tokens[i + 1];
    // A /Length that is a reference, negative or longer than the remaining text is not used; the
    // end is then searched for as "endstream".
    if (v.kind == PdfTokenKind::Number && v.number >= 0 && !is_reference_at(tokens, i + 1) &&
        v.number <= static_cast<double>(text.size() - start)) {
      end = start + static_cast<std::size_t>(v.number);
    }
    break;
  }
  if (end == std::string_view::npos) {
    if (text.size() < start + 9) return std::nullopt;
    end = text.find("endstream", start);
    if (end == std::string_view::npos) return std::nullopt;
  }
  const std::string_view data = text.substr(start, end - start);
  // Bytes behind the end of the zlib stream, such as the line break before "endstream", do no harm
  // here, as inflating stops at the stream's own end.
  if (to_ascii_lower(std::string(head)).find("/flatedecode") != std::string::npos) {
    return inflate_capped(data, limit);
  }
  if (data.size() > limit) return std::nullopt;
  return std::string(data);
}

std::optional<std::string> decode_gray_samples(std::string_view text, int width, int height) {
  return decode_component_samples(text, width, height, 1, 0);
}

std::optional<std::string> decode_component_samples(std::string_view text, int width, int height,
                                                    int components, int component) {
  const auto bits = pdf_int_value(text, "/BitsPerComponent");
  if (!bits || (*bits != 8 && *bits != 16) || width <= 0 || height <= 0) return std::nullopt;
  if (components < 1 || components > kPdfMaxImageComponents || component < 0 ||
      component >= components) {
    return std::nullopt;
  }
  // Multiplied in 64 bits, where two positive ints cannot overflow, and checked before any memory
  // is taken.
  const std::uint64_t samples =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (samples > kPdfMaxImageSamples) return std::nullopt;
  const std::size_t sample_bytes = *bits == 16 ? 2 : 1;
  const auto n = static_cast<std::size_t>(components);
  const std::size_t bytes = static_cast<std::size_t>(samples) * n * sample_bytes;
  if (bytes > kPdfMaxImageDataBytes) return std::nullopt;
  // The cap is never below bytes, so the limit that applies is bytes itself, and the next line
  // refuses a picture with less data.
  auto data = pdf_stream_data(text, bytes, std::max<std::size_t>(bytes, 64000000));
  if (!data || data->size() != bytes) return std::nullopt;
  auto* d = reinterpret_cast<unsigned char*>(data->data());
  const auto w = static_cast<std::size_t>(width);
  if (pdf_int_value(text, "/Predictor") == 2) {
    // Each sample is the difference to the same component of the pixel before it.
    const std::size_t row_samples = w * n;
    for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
      unsigned char* r = d + row * row_samples * sample_bytes;
      if (sample_bytes == 1) {
        // Runs left to right, so that r[i - n] is already restored when it is added. Differences
        // 10, 5, 250 of one component give 10, 15 and, modulo 256, 9. The first pixel of each row
        // stands as it is.
        for (std::size_t i = n; i < row_samples; ++i) {
          r[i] = static_cast<unsigned char>(r[i] + r[i - n]);
        }
      } else {
        for (std::size_t i = n; i < row_samples; ++i) {
          // 16-bit samples are stored high byte first and summed as whole values, so that a carry
          // passes from the low byte to the high one; the masks drop what exceeds 16 bits.
          const unsigned prev = (r[2 * (i - n)] << 8) | r[2 * (i - n) + 1];
          const unsigned cur = ((r[2 * i] << 8) | r[2 * i + 1]) + prev;
          r[2 * i] = static_cast<unsigned char>((cur >> 8) & 0xff);
          r[2 * i + 1] = static_cast<unsigned char>(cur & 0xff);
        }
      }
    }
  }
  // Must come after the predictor step, which changes the data in place; one 8-bit component needs
  // no picking out.
  if (sample_bytes == 1 && n == 1) return data;
  std::string out(static_cast<std::size_t>(samples), '\0');
  const auto at = static_cast<std::size_t>(component);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t s = i * n + at;
    // 65535 / 257 is 255, so the division maps the full 16-bit range onto 8 bits, and adding 128
    // rounds to nearest: 384 gives 512 / 257 = 1, 385 gives 513 / 257 = 1, 386 gives 514 / 257 =
    // 2.
    out[i] = static_cast<char>(sample_bytes == 1 ? d[s]
                                                 : (((d[2 * s] << 8) | d[2 * s + 1]) + 128) / 257);
  }
  return out;
}

// Returns the decoded streams in drawing order. An array entry whose object is missing is left
// out, but a stream that cannot be decoded, or a total over the page's cap, empties the whole
// result, so a page is not drawn from part of its data.
std::vector<std::string> pdf_content_streams(std::string_view page_text,
                                             const PdfObjectTable& objects) {
  const auto tokens = tokenize_pdf(page_text);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!is_name(tokens[i], "/Contents")) continue;
    const std::size_t v = i + 1;
    if (is_reference_at(tokens, v)) {
      const auto number = object_number_of(tokens[v]);
      const auto body = number ? pdf_object_body(objects, *number) : std::nullopt;
      if (!body) return {};
      auto data = pdf_stream_data(*body, kPdfPageContentCap, kPdfContentStreamCap);
      if (!data) return {};
      std::vector<std::string> list;
      list.push_back(std::move(*data));
      return list;
    }
    if (tokens[v].kind != PdfTokenKind::ArrayOpen) continue;
    const std::size_t last = matching_closer(tokens, v);
    std::vector<std::string> list;
    std::size_t total = 0;
    for (std::size_t k = v + 1; k < last; ++k) {
      if (!is_reference_at(tokens, k)) continue;
      const auto number = object_number_of(tokens[k]);
      // Together with the loop's own step this passes the three tokens of the reference. It stands
      // before the tests that skip an entry, so a skipped one is passed as well.
      k += 2;
      const auto body = number ? pdf_object_body(objects, *number) : std::nullopt;
      if (!body) continue;
      if (total >= kPdfPageContentCap) return {};
      // Each stream may use only what the earlier ones left of the page's cap.
      auto data = pdf_stream_data(*body, kPdfPageContentCap - total, kPdfContentStreamCap);
      if (!data) return {};
      total += data->size();
      if (total > kPdfPageContentCap) return {};
      list.push_back(std::move(*data));
    }
    return list;
  }
  return {};
}

std::optional<std::string> pdf_lookup_data(const PdfObjectTable& objects, int number,
                                           std::size_t size) {
  const auto body = pdf_object_body(objects, number);
  if (!body) return std::nullopt;
  // The data may be a stream or a string object. For a stream, size is an upper limit; a string
  // has to hold at least that many bytes and is returned whole.
  if (body->find("stream") != std::string::npos) {
    return pdf_stream_data(*body, size, kPdfContentStreamCap);
  }
  auto text = parse_pdf_string(*body);
  if (!text || text->size() < size) return std::nullopt;
  return text;
}

namespace {

// The /Root named by the last trailer: the later of the last "trailer" dictionary and the last
// cross-reference stream object. Not found when that trailer names no /Root.
std::optional<int> last_trailer_root(std::string_view bytes, const PdfObjectTable& objects) {
  std::size_t best_offset = 0;
  std::optional<int> best_root;
  bool have_trailer = false;
  const std::size_t keyword = bytes.rfind("trailer");
  if (keyword != std::string_view::npos) {
    // A trailer dictionary is small; 64 KiB bounds the tokenizing of a damaged tail.
    const std::string_view tail = bytes.substr(keyword + 7, 65536);
    const auto tokens = tokenize_pdf(tail);
    // The word can also occur outside a trailer; only one followed directly by a dictionary
    // counts.
    if (!tokens.empty() && tokens.front().kind == PdfTokenKind::DictOpen) {
      const std::size_t last = matching_closer(tokens, 0);
      for (std::size_t i = 1; i + 1 <= last && i + 1 < tokens.size(); ++i) {
        if (is_name(tokens[i], "/Root") && is_reference_at(tokens, i + 1)) {
          best_root = object_number_of(tokens[i + 1]);
          break;
        }
      }
      have_trailer = true;
      best_offset = keyword;
    }
  }
  for (const auto& [number, object] : objects) {
    // Objects before the best trailer so far are passed over, so the one furthest into the file
    // wins in whatever order the table is walked.
    if (have_trailer && object.offset < best_offset) continue;
    // A plain text search first spares tokenizing objects that cannot match.
    if (object.body.find("/XRef") == std::string::npos) continue;
    if (!pdf_dict_has_name(object.body, "/Type", "/XRef")) continue;
    have_trailer = true;
    best_offset = object.offset;
    // Overwrites the earlier root even with none: a later trailer without /Root is not patched up
    // from an older one, and the caller falls back to only_catalog.
    best_root = pdf_ref_value(object.body, "/Root");
  }
  return best_root;
}

std::optional<int> only_catalog(const PdfObjectTable& objects) {
  std::optional<int> found;
  for (const auto& [number, object] : objects) {
    if (object.body.find("Catalog") == std::string::npos) continue;
    if (!pdf_dict_has_name(object.body, "/Type", "/Catalog")) continue;
    // Two catalogs leave no ground for a choice, so neither is taken.
    if (found) return std::nullopt;
    found = number;
  }
  return found;
}

}  // namespace

namespace {

// Walks the page tree from the catalog depth-first in /Kids order and calls leaf(number, path)
// for every leaf page, path being the page tree nodes from the root /Pages node down to the
// leaf's parent. Stops early when leaf returns false. False when the tree cannot be walked
// (missing or repeated nodes, a node that is neither /Pages nor /Page).
template <class Leaf>
bool walk_page_tree(std::string_view bytes, const PdfObjectTable& objects, Leaf leaf) {
  auto root = last_trailer_root(bytes, objects);
  if (!root) root = only_catalog(objects);
  if (!root) return false;
  const auto catalog = pdf_object_body(objects, *root);
  if (!catalog) return false;
  const auto pages = pdf_ref_value(*catalog, "/Pages");
  if (!pages) return false;

  // An explicit stack of (node, depth); path[d] is the node of depth d on the way down. A node
  // met twice ends the walk.
  std::vector<std::pair<int, std::size_t>> stack{{*pages, 0}};
  std::vector<int> path;
  std::set<int> visited;
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    // Ends loops in the tree, and also refuses a page listed twice.
    if (!visited.insert(node).second) return false;
    const auto body = pdf_object_body(objects, node);
    if (!body) return false;
    const auto tokens = tokenize_pdf(*body);
    bool is_page = false;
    bool is_pages = false;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (!is_name(tokens[i], "/Type")) continue;
      is_page = is_page || is_name(tokens[i + 1], "/Page");
      is_pages = is_pages || is_name(tokens[i + 1], "/Pages");
    }
    // Cuts off the nodes of the branch just left: after a leaf at depth 3, a node at depth 1 keeps
    // only the root in the path.
    path.resize(depth);
    // A body in which both types occur, perhaps in a nested dictionary, is taken for a tree node.
    if (is_page && !is_pages) {
      // A leaf function that asks to stop has what it wanted, so the walk counts as a success.
      if (!leaf(node, path)) return true;
      continue;
    }
    if (!is_pages) return false;
    const auto kids = find_pdf_key(tokens, "/Kids");
    if (!kids || tokens[kids->first].kind != PdfTokenKind::ArrayOpen) return false;
    std::vector<int> children;
    for (std::size_t k = kids->first + 1; k < kids->last; ++k) {
      if (!is_reference_at(tokens, k)) return false;
      const auto child = object_number_of(tokens[k]);
      if (!child) return false;
      children.push_back(*child);
      k += 2;
    }
    path.push_back(node);
    // Pushed in reverse because the stack gives back the last one first: for kids A, B, C, A is
    // popped next and its whole subtree is done before B.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack.emplace_back(*it, depth + 1);
    }
  }
  return true;
}

}  // namespace

std::vector<int> pdf_page_tree_leaves(std::string_view bytes, const PdfObjectTable& objects,
                                      std::size_t max_pages) {
  std::vector<int> leaves;
  const bool walked = walk_page_tree(bytes, objects, [&](int page, const std::vector<int>&) {
    leaves.push_back(page);
    // Stops only after one page too many, so a result of max_pages + 1 entries tells the caller
    // that the document has more than max_pages.
    return leaves.size() <= max_pages;
  });
  // A tree that breaks off gives no pages, not the ones met so far.
  if (!walked) leaves.clear();
  return leaves;
}

std::optional<PdfTreePage> pdf_page_tree_page(std::string_view bytes,
                                              const PdfObjectTable& objects,
                                              std::size_t page_index) {
  std::optional<PdfTreePage> found;
  std::size_t seen = 0;
  const bool walked = walk_page_tree(bytes, objects, [&](int page, const std::vector<int>& path) {
    if (seen++ < page_index) return true;
    // The path runs from the root down and is reversed here, so the ancestors come nearest first,
    // the order pdf_inherited_attributes expects.
    found = PdfTreePage{page, std::vector<int>(path.rbegin(), path.rend())};
    return false;
  });
  // The walk ends at the wanted page, so damage behind it has no effect. An index past the last
  // page also gives none, as found stays empty.
  if (!walked) return std::nullopt;
  return found;
}

std::vector<PdfTreePage> pdf_page_tree_pages(std::string_view bytes, const PdfObjectTable& objects) {
  std::vector<PdfTreePage> pages;
  (void)walk_page_tree(bytes, objects, [&](int page, const std::vector<int>& path) {
    // The walk's outcome is not looked at: if the tree breaks off, the pages met before that point
    // are still returned, unlike in pdf_page_tree_leaves.
    pages.push_back(PdfTreePage{page, std::vector<int>(path.rbegin(), path.rend())});
    return true;
  });
  return pages;
}

}  // namespace ryn
