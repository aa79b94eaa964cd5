#pragma once

// JSON text of the files the program stores. File names on Linux are bytes, not always UTF-8, and
// they travel through the program as std::string; a plain JSON serialiser refuses such a string and
// with it the whole file. These functions carry every byte through a save and a read:
//
// - A string that is valid UTF-8 is written exactly as nlohmann's dump writes it (non-ASCII as
//   UTF-8, control characters escaped), so a document of valid strings gives the same bytes as
//   before.
// - A byte that is not part of a valid UTF-8 sequence (0x80..0xFF) is written as the escape of a
//   lone low surrogate, "\udc80".."\udcff". Valid UTF-8 never yields such an escape, and no file of
//   valid JSON can hold one (a lone surrogate is not JSON text a strict parser accepts), so reading
//   them back as raw bytes changes nothing for any file written before.
//
// A read that repairs damage (JsonTextOptions::repair_damage) also takes the two faults a disk or a
// text editor leaves in a stored file, each listed with its place so that the reader can name the
// value: a raw byte that is not UTF-8 inside a string is read by the rule above (as that byte), and
// a number too large for a double ("1e999999") is read as null. Everything else stays as strict as
// the plain read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ryn {

// The text of `value`, `indent` spaces per level (negative: one line), as described above. Never
// throws for a string's content.
std::string json_file_text(const nlohmann::json& value, int indent);

// Where a byte of a text is, as an editor shows it.
struct JsonTextPlace {
  std::size_t line = 1;    // from 1
  std::size_t column = 1;  // from 1, in characters; a byte that is not UTF-8 counts as one
  std::size_t offset = 0;  // in bytes, from 0
};

// The place of byte `offset` of `text` (an offset past the end is the end).
JsonTextPlace json_text_place(std::string_view text, std::size_t offset);
// Where the value at `path` (member names and array positions from the root, as in
// JsonTextRepair) begins in a text that parses; none when the text holds no such value. A member
// name given twice is found where the parser takes it from, its last occurrence.
std::optional<JsonTextPlace> json_value_place(std::string_view text, const std::vector<std::string>& path);
// "line 3, column 17, byte offset 52".
std::string json_text_place_text(const JsonTextPlace& place);

// A damaged value a repairing read took instead of refusing the document.
struct JsonTextRepair {
  enum class Kind { invalid_bytes, number_out_of_range };
  Kind kind = Kind::invalid_bytes;
  // Member names and array positions (decimal, from 0) from the root down to the value.
  std::vector<std::string> path;
  JsonTextPlace place;  // of the number, or of the string's first byte that is not UTF-8
  std::string text;     // the number as written, or the string's bytes that are not UTF-8
};

// The path from `from` on: names and positions joined by "." ("source_identity.size_bytes").
std::string json_path_text(const std::vector<std::string>& path, std::size_t from = 0);
// What the repair found and did, to follow a value's name: "holds a number out of range
// (1e999999) at line 4, column 19, byte offset 88" or "holds a byte that is not UTF-8 (0xFF) at
// ..., read as that byte".
std::string json_text_repair_text(const JsonTextRepair& repair);

struct JsonTextOptions {
  bool allow_trailing = false;  // text after the first value is ignored
  bool repair_damage = false;   // see above
};

struct JsonTextParse {
  bool ok = false;
  JsonTextPlace error_place;  // where the parser stopped, when not ok
  std::vector<JsonTextRepair> repairs;  // in text order
};

// Parses one JSON document, strictly (no comments), turning the escapes above back into bytes.
// `value` holds the document when ok, else a discarded value. Never throws for the text's content.
JsonTextParse parse_json_file_text(std::string_view text, nlohmann::json& value,
                                   const JsonTextOptions& options);
// The same without places or repairs: a document that does not parse gives a discarded value.
nlohmann::json parse_json_file_text(std::string_view text, bool allow_trailing = false);

}  // namespace ryn
