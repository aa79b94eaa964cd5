#pragma once

// What a file holds by its first bytes, whatever its name says: the words for a file refused as
// not being of the kind its extension names ("it holds a JPEG picture") and the extension it
// would be read under.

#include <string>
#include <string_view>

namespace ryn {

struct FileContentKind {
  // "a PNG picture", "a PDF", "text", ...; empty when the bytes name no kind known here.
  std::string_view words;
  // The extension (lower case, no '.') the program reads the kind under; empty for a kind it
  // does not read (GIF, text).
  std::string_view extension;
};

// The kind the bytes at the start of a file begin as. Text is bytes that are all printable
// (UTF-8, tabs and line breaks included), at least one.
FileContentKind file_content_kind_of(std::string_view head);
// The same for the first kilobyte of the file at `path` (a regular file only; nothing known when
// it cannot be read).
FileContentKind file_content_kind(const std::string& path);

// What a file named with `extension` (lower case, no '.') is expected to hold: "a PNG picture",
// "a PDF", ...; empty for an extension the program does not read.
std::string_view expected_content_words(std::string_view extension);
// The format's name for "save it as ...": "PNG", "TIFF", "PDF", ...; empty as above.
std::string_view content_format_name(std::string_view extension);

}  // namespace ryn
