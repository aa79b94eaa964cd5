#pragma once

// ZIP entry names: decoding the stored name bytes to UTF-8 (UTF-8 as stored, an Info-ZIP
// Unicode Path extra field, or the more plausible of CP866 and Windows-1251), turning the text
// into a safe relative path, recognising the metadata entries archivers add, and telling a ZIP
// archive by its extension.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ryn {

struct ZipDecodedName {
  std::string name;                // UTF-8
  bool unicode_path_used = false;  // taken from an Info-ZIP Unicode Path extra field (0x7075)
};

struct ZipLegacyDecoding {
  std::string name;        // UTF-8
  std::int32_t score = 0;  // plausibility of the reading as Russian or Ukrainian text
};

// Well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF); NUL bytes
// pass here, the path rules reject them.
bool is_strict_utf8(const std::uint8_t* bytes, std::size_t length);

// `utf8_flag` is general-purpose flag bit 11; `extra` may be null.
ZipDecodedName decode_zip_entry_name(const std::uint8_t* raw, std::size_t length, bool utf8_flag,
                                     const std::uint8_t* extra, std::size_t extra_length);

// CP866 when `windows_1251` is false.
ZipLegacyDecoding decode_legacy_zip_name(const std::uint8_t* raw, std::size_t length,
                                         bool windows_1251);

// A safe relative path: '\\' becomes '/', no empty, "." or ".." component, nothing absolute or
// drive-qualified, no component ending in a blank or '.', no control or reserved character and
// no device name. A directory name must end with one '/', which is dropped. On success
// `out_path` is the relative path and `*out_name` (when given) the components joined by '/'.
bool normalize_zip_entry_path(std::string_view name, bool is_directory,
                              std::filesystem::path& out_path, std::string* out_name = nullptr);
// The same checks, giving only the joined name (no path is made).
bool normalize_zip_entry_name(std::string_view name, bool is_directory, std::string& out_name);

// con, prn, aux, nul, com1-9, lpt1-9 and com/lpt followed by a superscript 1-3, judged on the
// text before the first '.' without trailing blanks and dots, ASCII case ignored.
bool is_reserved_device_name(std::string_view component);

// A component "__MACOSX" or ".DS_Store" (ASCII case ignored) or one starting with "._".
bool is_archive_metadata_path(std::string_view name);

// The text after the last '.' of the whole path is "zip" (ASCII case ignored).
bool is_zip_path(std::string_view path);

// An entry name as messages show it: invalid UTF-8 repaired, cut to 200 bytes with "..." after
// it, control characters written as log lines write them (escape_for_log).
std::string zip_entry_display_name(std::string_view name);

}  // namespace ryn
