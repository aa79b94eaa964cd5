#include "core/json_text.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace ryn {
namespace {

using nlohmann::json;

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The JSON string body (no quotes) of a text that is valid UTF-8, exactly as dump writes it.
void append_valid_run(std::string& out, std::string_view run) {
  if (run.empty()) return;
  const std::string quoted = json(std::string(run)).dump();
  out.append(quoted, 1, quoted.size() - 2);
}

void append_string(std::string& out, const std::string& text) {
  out += '"';
  std::size_t run_start = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t next = position;
    char32_t code_point = 0;
    if (decode_utf8_code_point(text, next, code_point)) {
      position = next;
      continue;
    }
    append_valid_run(out, std::string_view(text).substr(run_start, position - run_start));
    const auto byte = static_cast<unsigned char>(text[position]);
    out += "\\udc";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
    run_start = ++position;
  }
  append_valid_run(out, std::string_view(text).substr(run_start));
  out += '"';
}

// The layout of nlohmann's serialiser, for the documents it refuses because of a string.
void append_value(std::string& out, const json& value, int indent, int level) {
  const bool pretty = indent >= 0;
  const auto newline_at = [&](int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
  };
  if (value.is_string()) {
    append_string(out, value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ',';
      first = false;
      if (pretty) newline_at(level + 1);
      append_string(out, it.key());
      out += pretty ? ": " : ":";
      append_value(out, it.value(), indent, level + 1);
    }
    if (pretty) newline_at(level);
    out += '}';
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const json& element : value) {
      if (!first) out += ',';
      first = false;
      if (pretty) newline_at(level + 1);
      append_value(out, element, indent, level + 1);
    }
    if (pretty) newline_at(level);
    out += ']';
  } else {
    out += value.dump();
  }
}

bool hex_unit(std::string_view text, std::size_t at, unsigned& unit) {
  if (at + 4 > text.size()) return false;
  unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    unit = unit * 16 + digit;
  }
  return true;
}

// A change the reader makes to the text before the parser sees it.
enum class EditKind {
  byte_escape,  // "\udc80".."\udcff" inside a string (6 bytes): its digits name a stand-in
  raw_byte,     // a byte that is not UTF-8 inside a string (1 byte): becomes a stand-in's escape
  number,       // a number too large for a double: becomes null, padded to its length
};

struct Edit {
  EditKind kind;
  std::size_t position;
  std::size_t length;
  unsigned char byte = 0;
};

// Counts lines and characters up to increasing offsets, so that places cost one pass in all.
class PlaceCursor {
 public:
  explicit PlaceCursor(std::string_view text) : text_(text) {}
  JsonTextPlace at(std::size_t offset) {
    offset = std::min(offset, text_.size());
    if (offset < place_.offset) place_ = JsonTextPlace{};
    while (place_.offset < offset) {
      if (text_[place_.offset] == '\n') {
        ++place_.line;
        place_.column = 1;
        ++place_.offset;
        continue;
      }
      std::size_t next = place_.offset;
      char32_t code_point = 0;
      if (!decode_utf8_code_point(text_, next, code_point)) next = place_.offset + 1;
      place_.offset = std::min(next, offset);
      ++place_.column;
    }
    return place_;
  }

 private:
  std::string_view text_;
  JsonTextPlace place_;
};

// The power of ten of a number's first significant digit (1e999999 -> 999999, 0.05 -> -2);
// 0 for zero. Exponents saturate far beyond any double.
long long decimal_magnitude(std::string_view token) {
  std::size_t i = token.empty() || token[0] != '-' ? 0 : 1;
  long long lead = 0;
  bool found = false;
  long long integer_digits = 0;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    if (token[i] != '0' || found) {
      found = true;
      ++integer_digits;
    }
  }
  if (found) lead = integer_digits - 1;
  if (i < token.size() && token[i] == '.') {
    long long position = 0;
    for (++i; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
      ++position;
      if (!found && token[i] != '0') {
        found = true;
        lead = -position;
      }
    }
  }
  if (!found) return 0;
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
      if (exponent < 1000000000) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent;
}

// A number the parser refuses as too large for a double. One too small reads as 0, as the parser
// takes it.
bool number_too_large(std::string_view token) {
  double value = 0.0;
  const std::from_chars_result read = std::from_chars(token.data(), token.data() + token.size(), value);
  return read.ec == std::errc::result_out_of_range && decimal_magnitude(token) >= 0;
}

// One pass over the text: the edits the parser needs, the repairs they stand for and where the
// first number too large for a double is. It follows strings, containers, member names and array
// positions as the parser will; in a text that is not JSON it may lose its way, but the parse then
// fails whatever was edited.
class TextScan {
 public:
  TextScan(std::string_view text, bool repair) : text_(text), repair_(repair), places_(text) {}
  // Also notes where the value at `target` begins (see json_value_place).
  TextScan(std::string_view text, const std::vector<std::string>& target)
      : text_(text), repair_(false), places_(text), target_(&target) {}

  // `first_value_only`: the text after the first value is not the document's (the parser stops
  // there), so nothing in it is edited.
  void run(bool first_value_only) {
    std::size_t i = 0;
    bool started = false;
    while (i < text_.size()) {
      if (first_value_only && started && stack_.empty()) break;
      const char c = text_[i];
      if (c == '\0') break;  // the parser's end of input, wherever it stands outside a string
      if (c == '{' || c == '[') {
        note_value(i);
        stack_.push_back({c == '[', 0, {}, c == '{'});
        started = true;
        ++i;
      } else if (c == '}' || c == ']') {
        if (!stack_.empty()) stack_.pop_back();
        ++i;
      } else if (c >= 'a' && c <= 'z') {
        note_value(i);
        while (i < text_.size() && text_[i] >= 'a' && text_[i] <= 'z') ++i;  // a literal
        started = true;
      } else if (c == ',') {
        if (!stack_.empty()) {
          Frame& top = stack_.back();
          if (top.array) {
            ++top.index;
          } else {
            top.expect_key = true;
          }
        }
        ++i;
      } else if (c == '"') {
        i = string_at(i);
        started = true;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        note_value(i);
        i = number_at(i);
        started = true;
      } else {
        ++i;
      }
    }
  }

  std::vector<Edit> edits;
  std::vector<JsonTextRepair> repairs;
  std::size_t byte_edits = 0;
  std::optional<JsonTextPlace> first_too_large;
  std::optional<std::size_t> target_offset;  // where the value at the target begins

 private:
  struct Frame {
    bool array;
    std::size_t index;
    std::string key;
    bool expect_key;
  };

  std::vector<std::string> path() const {
    std::vector<std::string> out;
    out.reserve(stack_.size());
    for (const Frame& frame : stack_) out.push_back(frame.array ? std::to_string(frame.index) : frame.key);
    return out;
  }

  void note_value(std::size_t at) {
    if (target_ != nullptr && path() == *target_) target_offset = at;  // the parser keeps the last
  }

  // From the opening quote to past the closing one.
  std::size_t string_at(std::size_t open) {
    const bool key = !stack_.empty() && !stack_.back().array && stack_.back().expect_key;
    if (!key) note_value(open);
    std::size_t i = open + 1;
    std::size_t first_bad = std::string::npos;
    std::string bad_bytes;
    while (i < text_.size() && text_[i] != '"') {
      const auto byte = static_cast<unsigned char>(text_[i]);
      if (byte == '\\') {
        i = escape_at(i);
        continue;
      }
      if (byte < 0x80) {
        ++i;
        continue;
      }
      std::size_t next = i;
      char32_t code_point = 0;
      if (decode_utf8_code_point(text_, next, code_point)) {
        i = next;
        continue;
      }
      if (repair_) {
        edits.push_back({EditKind::raw_byte, i, 1, byte});
        ++byte_edits;
        if (first_bad == std::string::npos) first_bad = i;
        bad_bytes += static_cast<char>(byte);
      }
      ++i;
    }
    if (key) {
      Frame& top = stack_.back();
      top.key.assign(text_.substr(open + 1, std::min(i, text_.size()) - open - 1));
      top.expect_key = false;
    }
    if (first_bad != std::string::npos) {
      repairs.push_back({JsonTextRepair::Kind::invalid_bytes, path(), places_.at(first_bad), std::move(bad_bytes)});
    }
    return std::min(i + 1, text_.size());
  }

  // From a backslash inside a string to past its escape.
  std::size_t escape_at(std::size_t i) {
    unsigned unit = 0;
    if (i + 1 >= text_.size() || text_[i + 1] != 'u' || !hex_unit(text_, i + 2, unit)) return i + 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (i + 7 < text_.size() && text_[i + 6] == '\\' && text_[i + 7] == 'u' && hex_unit(text_, i + 8, low) &&
          low >= 0xDC00 && low <= 0xDFFF) {
        return i + 12;
      }
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      edits.push_back({EditKind::byte_escape, i, 6, static_cast<unsigned char>(unit & 0xFF)});
      ++byte_edits;
    }
    return i + 6;
  }

  // A number as JSON spells it (as the parser reads it: "01" is the number 0, then a 1).
  std::size_t number_at(std::size_t start) {
    const auto digit = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
    std::size_t end = start;
    if (text_[end] == '-') ++end;
    if (end < text_.size() && text_[end] == '0') {
      ++end;
    } else {
      while (digit(end)) ++end;
    }
    if (end < text_.size() && text_[end] == '.' && digit(end + 1)) {
      for (++end; digit(end);) ++end;
    }
    if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
      std::size_t exponent = end + 1;
      if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) ++exponent;
      if (digit(exponent)) {
        for (end = exponent; digit(end);) ++end;
      }
    }
    const std::string_view token = text_.substr(start, end - start);
    if (!number_too_large(token)) return end;
    if (!first_too_large) first_too_large = places_.at(start);
    if (repair_ && token.size() >= 4) {
      edits.push_back({EditKind::number, start, token.size()});
      repairs.push_back({JsonTextRepair::Kind::number_out_of_range, path(), places_.at(start), std::string(token)});
    }
    return end;
  }

  std::string_view text_;
  bool repair_;
  PlaceCursor places_;
  const std::vector<std::string>* target_ = nullptr;
  std::vector<Frame> stack_;
};

// The text with its edits made, each byte standing in as the code point base + (byte - 0x80), and
// where each of its pieces came from, to map the parser's error offset back.
struct MarkedText {
  struct Piece {
    std::size_t marked;
    std::size_t original;
    bool verbatim;  // else an inserted escape, all of it standing for one original byte
  };
  std::string text;
  std::vector<Piece> pieces;

  std::size_t original_offset(std::size_t offset) const {
    auto it = std::upper_bound(pieces.begin(), pieces.end(), offset,
                               [](std::size_t value, const Piece& piece) { return value < piece.marked; });
    if (it == pieces.begin()) return offset;
    --it;
    return it->verbatim ? it->original + (offset - it->marked) : it->original;
  }
};

void append_unit_digits(std::string& out, unsigned unit) {
  for (int k = 0; k < 4; ++k) out += kHexDigits[(unit >> (12 - 4 * k)) & 0x0F];
}

MarkedText mark_text(std::string_view text, const std::vector<Edit>& edits, char32_t base) {
  MarkedText marked;
  marked.text.reserve(text.size() + 5 * edits.size());
  marked.pieces.push_back({0, 0, true});
  std::size_t copied = 0;
  for (const Edit& edit : edits) {
    marked.text.append(text.substr(copied, edit.position - copied));
    const unsigned unit = static_cast<unsigned>(base) + (edit.byte - 0x80u);
    switch (edit.kind) {
      case EditKind::byte_escape:
        marked.text += "\\u";
        append_unit_digits(marked.text, unit);
        break;
      case EditKind::raw_byte:
        marked.pieces.push_back({marked.text.size(), edit.position, false});
        marked.text += "\\u";
        append_unit_digits(marked.text, unit);
        marked.pieces.push_back({marked.text.size(), edit.position + 1, true});
        break;
      case EditKind::number:
        marked.text += "null";
        marked.text.append(edit.length - 4, ' ');
        break;
    }
    copied = edit.position + edit.length;
  }
  marked.text.append(text.substr(copied));
  return marked;
}

enum class ParseFault { none, syntax, too_large };

// nlohmann's parse of the whole text (or of its first value); `error_offset` is the offset in the
// parsed text where a syntax error was found.
ParseFault parse_whole(const std::string& text, bool allow_trailing, json& value, std::size_t& error_offset) {
  try {
    if (allow_trailing) {
      std::istringstream in(text);
      in >> value;
    } else {
      value = json::parse(text, nullptr, true, false);
    }
    return ParseFault::none;
  } catch (const json::parse_error& e) {
    error_offset = e.byte == 0 ? 0 : e.byte - 1;  // the parser counts the bytes read, the last one wrong
    return ParseFault::syntax;
  } catch (const json::out_of_range&) {
    return ParseFault::too_large;
  }
}

// Turns the stand-in code points base..base+0x7F of `text` back into the bytes 0x80..0xFF;
// returns how many there were.
std::size_t unmark(std::string& text, char32_t base) {
  std::size_t count = 0;
  std::string out;
  std::size_t position = 0;
  std::size_t copied = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    char32_t code_point = 0;
    if (!decode_utf8_code_point(text, position, code_point)) {
      ++position;
      continue;
    }
    if (code_point < base || code_point > base + 0x7F) continue;
    out.append(text, copied, start - copied);
    out += static_cast<char>(0x80 + (code_point - base));
    copied = position;
    ++count;
  }
  if (count != 0) {
    out.append(text, copied, std::string::npos);
    text = std::move(out);
  }
  return count;
}

std::size_t unmark_document(json& root, char32_t base) {
  std::size_t count = 0;
  std::vector<json*> pending{&root};
  while (!pending.empty()) {
    json* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      count += unmark(value->get_ref<std::string&>(), base);
    } else if (value->is_array()) {
      for (json& element : *value) pending.push_back(&element);
    } else if (value->is_object()) {
      bool marked_key = false;
      for (auto it = value->begin(); it != value->end() && !marked_key; ++it) {
        std::string key = it.key();
        marked_key = unmark(key, base) != 0;
      }
      if (marked_key) {
        json rebuilt = json::object();
        for (auto it = value->begin(); it != value->end(); ++it) {
          std::string key = it.key();
          count += unmark(key, base);
          rebuilt[key] = std::move(it.value());
        }
        *value = std::move(rebuilt);
      }
      for (auto it = value->begin(); it != value->end(); ++it) pending.push_back(&it.value());
    }
  }
  return count;
}

}  // namespace

std::string json_file_text(const json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, json::error_handler_t::strict);
  } catch (const json::type_error&) {
    // A string that is not UTF-8: the same layout, its stray bytes escaped.
  }
  std::string out;
  append_value(out, value, indent, 0);
  return out;
}

JsonTextPlace json_text_place(std::string_view text, std::size_t offset) {
  return PlaceCursor(text).at(offset);
}

std::optional<JsonTextPlace> json_value_place(std::string_view text, const std::vector<std::string>& path) {
  TextScan scan(text, path);
  scan.run(true);
  if (!scan.target_offset) return std::nullopt;
  return json_text_place(text, *scan.target_offset);
}

std::string json_text_place_text(const JsonTextPlace& place) {
  return "line " + std::to_string(place.line) + ", column " + std::to_string(place.column) + ", byte offset " +
         std::to_string(place.offset);
}

std::string json_path_text(const std::vector<std::string>& path, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < path.size(); ++i) {
    if (i != from) text += '.';
    text += path[i];
  }
  return text;
}

std::string json_text_repair_text(const JsonTextRepair& repair) {
  const std::string where = json_text_place_text(repair.place);
  if (repair.kind == JsonTextRepair::Kind::number_out_of_range) {
    return "holds a number out of range (" + repair.text + ") at " + where;
  }
  std::string bytes;
  constexpr std::size_t kBytesNamed = 8;
  for (std::size_t i = 0; i < repair.text.size() && i < kBytesNamed; ++i) {
    const auto byte = static_cast<unsigned char>(repair.text[i]);
    if (i != 0) bytes += ' ';
    bytes += "0x";
    bytes += kUpperHexDigits[byte >> 4];
    bytes += kUpperHexDigits[byte & 0x0F];
  }
  if (repair.text.size() > kBytesNamed) bytes += " ...";
  if (repair.text.size() == 1) return "holds a byte that is not UTF-8 (" + bytes + ") at " + where + ", read as that byte";
  return "holds " + std::to_string(repair.text.size()) + " bytes that are not UTF-8 (" + bytes + "), the first at " +
         where + ", read as those bytes";
}

JsonTextParse parse_json_file_text(std::string_view text, json& value, const JsonTextOptions& options) {
  JsonTextParse result;
  value = json(json::value_t::discarded);
  TextScan scan(text, options.repair_damage);
  scan.run(options.allow_trailing);
  const auto failed = [&](ParseFault fault, std::size_t offset) {
    value = json(json::value_t::discarded);
    result.repairs.clear();
    result.error_place = fault == ParseFault::too_large && scan.first_too_large ? *scan.first_too_large
                                                                                : json_text_place(text, offset);
    return result;
  };
  // Each byte escape or raw byte becomes a private-use code point, which the parser takes; the
  // parsed strings then get their bytes back. A stand-in that already occurs in the text would
  // give more stand-ins than bytes: another range is tried then.
  for (char32_t base = 0xE000; base + 0x7F <= 0xF8FF; base += 0x100) {
    const MarkedText marked = mark_text(text, scan.edits, base);
    std::size_t error_offset = 0;
    const ParseFault fault = parse_whole(marked.text, options.allow_trailing, value, error_offset);
    if (fault != ParseFault::none) return failed(fault, marked.original_offset(error_offset));
    if (scan.byte_edits == 0 || unmark_document(value, base) == scan.byte_edits) {
      result.ok = true;
      result.repairs = std::move(scan.repairs);
      return result;
    }
  }
  return failed(ParseFault::syntax, 0);
}

json parse_json_file_text(std::string_view text, bool allow_trailing) {
  json value;
  JsonTextOptions options;
  options.allow_trailing = allow_trailing;
  parse_json_file_text(text, value, options);
  return value;
}

}  // namespace ryn
