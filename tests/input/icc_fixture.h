#pragma once

// Minimal ICC profiles built byte by byte: a display profile header and one description tag, in
// the version 2 form (textDescriptionType) or the version 4 form (multiLocalizedUnicodeType), so
// that tests can give a profile any name.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qelvo_test {

// A profile whose tag table holds one entry 'desc' with `tag` as its bytes.
std::vector<std::uint8_t> profile_with_desc(const std::vector<std::uint8_t>& tag);

// textDescriptionType bytes with `ascii` as the ASCII part.
std::vector<std::uint8_t> text_desc(const std::string& ascii);

// multiLocalizedUnicodeType bytes, one record per (language, UTF-16 code units).
std::vector<std::uint8_t> mluc(const std::vector<std::pair<std::string, std::u16string>>& records);

}  // namespace qelvo_test
