#pragma once

// JSON text of the files the program stores. File names on Linux are bytes, not always UTF-8, and
// they travel through the program as std::string; a plain JSON serialiser refuses such a string and
// with it the whole file. These two functions carry every byte through a save and a read:
//
// - A string that is valid UTF-8 is written exactly as nlohmann's dump writes it (non-ASCII as
//   UTF-8, control characters escaped), so a document of valid strings gives the same bytes as
//   before.
// - A byte that is not part of a valid UTF-8 sequence (0x80..0xFF) is written as the escape of a
//   lone low surrogate, "\udc80".."\udcff". Valid UTF-8 never yields such an escape, and no file of
//   valid JSON can hold one (a lone surrogate is not JSON text a strict parser accepts), so reading
//   them back as raw bytes changes nothing for any file written before.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ryn {

// The text of `value`, `indent` spaces per level (negative: one line), as described above. Never
// throws for a string's content.
std::string json_file_text(const nlohmann::json& value, int indent);

// Parses one JSON document, strictly (no comments), turning the escapes above back into bytes.
// `allow_trailing` accepts text after the first value (it is ignored). A document that does not
// parse gives a discarded value.
nlohmann::json parse_json_file_text(std::string_view text, bool allow_trailing = false);

}  // namespace ryn
