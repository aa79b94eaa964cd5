#include "core/json_text.h"

#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace ryn {
namespace {

using nlohmann::json;

constexpr char kHexDigits[] = "0123456789abcdef";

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

struct LoneEscape {
  std::size_t position;  // of the backslash
  unsigned char byte;
};

// The "\udc80".."\udcff" escapes inside strings that are not the second half of a pair.
std::vector<LoneEscape> lone_byte_escapes(std::string_view text) {
  std::vector<LoneEscape> found;
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      ++i;
      continue;
    }
    unsigned unit = 0;
    if (i + 1 >= text.size() || text[i + 1] != 'u' || !hex_unit(text, i + 2, unit)) {
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && hex_unit(text, i + 8, low) &&
          low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;
        continue;
      }
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      found.push_back({i, static_cast<unsigned char>(unit & 0xFF)});
    }
    i += 6;
  }
  return found;
}

json parse_plain(const std::string& text, bool allow_trailing) {
  if (!allow_trailing) return json::parse(text, nullptr, false, false);
  try {
    std::istringstream in(text);
    json value;
    in >> value;
    return value;
  } catch (const json::exception&) {
    return json(json::value_t::discarded);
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

json parse_json_file_text(std::string_view text, bool allow_trailing) {
  const std::vector<LoneEscape> escapes = lone_byte_escapes(text);
  if (escapes.empty()) return parse_plain(std::string(text), allow_trailing);
  // Each escape becomes a private-use code point, which the parser takes; the parsed strings then
  // get their bytes back. A stand-in that already occurs in the text would give more stand-ins
  // than escapes: another range is tried then.
  for (char32_t base = 0xE000; base + 0x7F <= 0xF8FF; base += 0x100) {
    std::string marked(text);
    for (const LoneEscape& escape : escapes) {
      const unsigned unit = base + (escape.byte - 0x80u);
      for (int k = 0; k < 4; ++k) marked[escape.position + 2 + k] = kHexDigits[(unit >> (12 - 4 * k)) & 0x0F];
    }
    json value = parse_plain(marked, allow_trailing);
    if (value.is_discarded()) return value;
    if (unmark_document(value, base) == escapes.size()) return value;
  }
  return json(json::value_t::discarded);
}

}  // namespace ryn
