/*
 * Turns the raw name bytes of a ZIP entry into UTF-8 and then into a relative path for extraction.
 * Decoding tries strict UTF-8, then a Unicode Path extra field whose CRC matches the raw bytes,
 * then both code pages, keeping the reading with the higher total character score. Decoding
 * filters nothing, so "..", drive prefixes and control characters can come through it; the
 * normalising functions refuse them and have to run before the text is used as a path. They reject
 * a bad name instead of repairing it, and change nothing but the separators and a directory's
 * final slash.
 */
#include "input/zip/zip_entry_names.h"

#include <zlib.h>

#include <array>
#include <vector>

#include "core/ascii.h"
#include "core/byte_order.h"
#include "core/log_text.h"
#include "core/utf8.h"

namespace ryn {
namespace {

// Bytes 80-FF of IBM code page 866 (DOS Cyrillic).
constexpr std::array<std::uint16_t, 128> kCp866 = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Bytes 80-FF of Windows-1251; 98, undefined there, reads as U+FFFD.
constexpr std::array<std::uint16_t, 128> kWindows1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Has no four-byte form, so `cp` must stay below 0x10000; the 16-bit table entries guarantee that.
// Example: 0x0416 gives D0 96.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_ascii_alnum_code_point(std::uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// How much a code point looks like part of a Russian or Ukrainian file name.
std::int32_t code_point_score(std::uint32_t cp) {
  if (cp <= 0x1F || cp == 0x7F) return -40;
  if (cp >= 0x80 && cp <= 0x9F) return -40;
  // Among the two tables only Windows-1251 byte 98 gives this value. CP866 reads the same byte as
  // Ш (8 points), so one such byte weighs heavily towards CP866.
  if (cp == 0xFFFD) return -50;
  // Ё lies outside the 0410-042F block, so the fold below would miss it; it gets the score of its
  // small letter here.
  if (cp == 0x0401) return 11;
  std::uint32_t folded = cp;
  if (folded >= 0x0410 && folded <= 0x042F) folded += 0x20;
  switch (folded) {
    case 0x0430:
    case 0x0435:
    case 0x0438:
    case 0x043E:
    case 0x0443:  // а е и о у
    case 0x044B:
    case 0x044D:
    case 0x044E:
    case 0x044F:
    case 0x0451:  // ы э ю я ё
      return 11;
    case 0x0432:
    case 0x0434:
    case 0x043A:
    case 0x043B:
    case 0x043C:  // в д к л м
    case 0x043D:
    case 0x043F:
    case 0x0440:
    case 0x0441:
    case 0x0442:  // н п р с т
      return 10;
    case 0x044A:
    case 0x044C:  // ъ ь
      return 7;
    case 0x0454:
    case 0x0456:
    case 0x0457:
    case 0x045E:
    case 0x0491:  // є і ї ў ґ
      return 4;
    default:
      break;
  }
  // Takes the Cyrillic letters not listed above, such as б, ж and щ, and the capitals that the
  // fold leaves alone.
  if (cp >= 0x0400 && cp <= 0x052F) return 8;
  // Box-drawing characters are the main sign of a wrong CP866 reading: byte C0 is А in
  // Windows-1251 (11 points) but a box corner in CP866 (-12).
  if (cp >= 0x2500 && cp <= 0x259F) return -12;
  // The soft hyphen is the mirror case: byte AD is н in CP866 (10 points) but this invisible
  // character in Windows-1251.
  if (cp == 0x00AD) return -8;
  // ASCII bytes read the same in both code pages, so these scores shift both totals equally and
  // never decide between them.
  if (cp < 0x80) {
    if (is_ascii_alnum_code_point(cp)) return 2;
    switch (cp) {
      case ' ':
      case '(':
      case ')':
      case '-':
      case '.':
      case '/':
      case '[':
      case '\\':
      case ']':
      case '_':
        return 2;
      case ':':
        return -4;
      default:
        return 0;
    }
  }
  switch (cp) {
    case 0x2116:
    case 0x00B0:
    case 0x00B7:
    case 0x2022:
    case 0x2013:
    case 0x2014:
      return 1;
    default:
      break;
  }
  if (cp >= 0x00A0 && cp <= 0x024F) return 0;
  return -1;
}

// Expects one component already split at '/', which is why no separator is in the refused set.
// Windows drops a trailing blank or dot, so two different names could otherwise end up as one file
// there.
bool is_safe_component(std::string_view c) {
  if (c.empty() || c == "." || c == "..") return false;
  const char last = c.back();
  if (last == ' ' || last == '.') return false;
  for (const char ch : c) {
    // Where char is signed, bytes from 80 up would be negative and pass the `<= 0x1F` test,
    // refusing every non-ASCII name.
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 0x1F || b == 0x7F) return false;
    switch (ch) {
      case '"':
      case '*':
      case ':':
      case '<':
      case '>':
      case '?':
      case '|':
        return false;
      default:
        break;
    }
  }
  return !is_reserved_device_name(c);
}

}  // namespace

bool is_strict_utf8(const std::uint8_t* bytes, std::size_t length) {
  return is_complete_utf8(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

ZipLegacyDecoding decode_legacy_zip_name(const std::uint8_t* raw, std::size_t length,
                                         bool windows_1251) {
  ZipLegacyDecoding out;
  const auto& table = windows_1251 ? kWindows1251 : kCp866;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = raw[i];
    const std::uint32_t cp = b < 0x80 ? b : table[b - 0x80];
    append_utf8(out.name, cp);
    out.score += code_point_score(cp);
  }
  return out;
}

ZipDecodedName decode_zip_entry_name(const std::uint8_t* raw, std::size_t length, bool utf8_flag,
                                     const std::uint8_t* extra, std::size_t extra_length) {
  // Flag bit 11 changes nothing: names that are strict UTF-8 are used as stored either way, and
  // names that are not cannot be trusted to be UTF-8 just because the bit says so.
  (void)utf8_flag;
  ZipDecodedName out;
  if (length == 0) return out;
  // Plain ASCII names also leave here, so the steps below see only names with at least one byte of
  // 80 or above.
  if (is_strict_utf8(raw, length)) {
    out.name.assign(reinterpret_cast<const char*>(raw), length);
    return out;
  }
  if (extra != nullptr) {
    std::size_t pos = 0;
    // Each extra record is a two-byte id, a two-byte size and then the data. `pos` never passes
    // `extra_length`, so the unsigned subtraction cannot wrap.
    while (extra_length - pos >= 4) {
      const std::uint16_t id = read_le16(extra + pos);
      const std::uint16_t size = read_le16(extra + pos + 2);
      // A record claiming more data than is left ends the walk, and the name falls through to the
      // code page choice.
      if (size > extra_length - pos - 4) break;
      const std::uint8_t* data = extra + pos + 4;
      // The data holds a version byte, a four-byte CRC and the name; requiring 5 bytes keeps `size
      // - 5u` from wrapping.
      if (id == 0x7075 && size >= 5 && data[0] == 1) {
        // The field stores the CRC of the header name it was made for. If an entry was renamed
        // without updating the field, the CRCs differ and the outdated text is ignored.
        const auto name_crc = static_cast<std::uint32_t>(crc32(0L, raw, static_cast<uInt>(length)));
        const std::uint8_t* text = data + 5;
        const std::size_t text_length = size - 5u;
        bool has_nul = false;
        // The UTF-8 check accepts NUL, so it is looked for separately. A field that fails any test
        // is skipped and the walk goes on to the next record.
        for (std::size_t k = 0; k < text_length; ++k) has_nul = has_nul || text[k] == 0;
        if (read_le32(data + 1) == name_crc && text_length > 0 && !has_nul &&
            is_strict_utf8(text, text_length)) {
          out.name.assign(reinterpret_cast<const char*>(text), text_length);
          out.unicode_path_used = true;
          return out;
        }
      }
      pos += 4u + size;
    }
  }
  ZipLegacyDecoding dos = decode_legacy_zip_name(raw, length, false);
  ZipLegacyDecoding win = decode_legacy_zip_name(raw, length, true);
  // A tie goes to CP866. Example: bytes CF F0 E8 score 10 + 10 + 11 = 31 as "При" in Windows-1251,
  // but -12 + 11 + 8 = 7 in CP866, so Windows-1251 wins.
  out.name = win.score > dos.score ? std::move(win.name) : std::move(dos.name);
  return out;
}

bool normalize_zip_entry_name(std::string_view name, bool is_directory, std::string& out_name) {
  std::string text(name);
  for (char& c : text) {
    // Done before any check, so that "a\..\b" is split and refused just like "a/../b".
    if (c == '\\') c = '/';
  }
  if (text.empty()) return false;
  if (is_directory) {
    if (text.back() != '/') return false;
    // Drops one slash only: "a//" becomes "a/", whose empty last component is refused below.
    text.pop_back();
    if (text.empty()) return false;
  } else if (text.back() == '/') {
    return false;
  }
  if (text.front() == '/') return false;
  if (text.size() >= 2 && text[1] == ':' && is_ascii_alpha(text[0])) {
    return false;
  }
  // Every component is checked; the name is then the text itself, its components joined by '/'.
  std::string_view rest(text);
  while (true) {
    const auto slash = rest.find('/');
    if (!is_safe_component(rest.substr(0, slash))) return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Assigned only after every check has passed, so a refused name leaves the caller's string
  // untouched.
  out_name = std::move(text);
  return true;
}

bool normalize_zip_entry_path(std::string_view name, bool is_directory,
                              std::filesystem::path& out_path, std::string* out_name) {
  std::string normal;
  if (!normalize_zip_entry_name(name, is_directory, normal)) return false;
  // Made once from the joined name: the same components as appending them one by one.
  out_path = std::filesystem::path(std::u8string(normal.begin(), normal.end()));
  // Comes last because the move empties `normal`, which the path above is built from.
  if (out_name != nullptr) *out_name = std::move(normal);
  return true;
}

bool is_reserved_device_name(std::string_view component) {
  // Windows treats a device name with an extension as the device too, so "NUL .txt" is judged as
  // "nul".
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  // Every reserved name has 3 to 5 bytes: most components are passed over without a copy.
  if (stem.size() < 3 || stem.size() > 5) return false;
  std::string base(stem);
  ascii_lower_in_place(base);
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  const bool com_or_lpt =
      base.size() >= 3 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0);
  if (!com_or_lpt) return false;
  if (base.size() == 4) return base[3] >= '1' && base[3] <= '9';
  // Superscript digits take two bytes in UTF-8 (C2 B9, C2 B2, C2 B3), hence length 5. "com10" has
  // that length too but is not reserved.
  if (base.size() == 5) {
    const auto b3 = static_cast<unsigned char>(base[3]);
    const auto b4 = static_cast<unsigned char>(base[4]);
    return b3 == 0xC2 && (b4 == 0xB9 || b4 == 0xB2 || b4 == 0xB3);
  }
  return false;
}

// Takes names that were not normalised: both separators split, and empty components, as in "a//b",
// are skipped.
bool is_archive_metadata_path(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::string_view rest(text);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view c = rest.substr(0, slash);
    if (!c.empty()) {
      if (ascii_iequals(c, "__MACOSX") || ascii_iequals(c, ".DS_Store")) return true;
      if (c.size() >= 2 && c[0] == '.' && c[1] == '_') return true;
    }
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
}

bool is_zip_path(std::string_view path) {
  const auto dot = path.rfind('.');
  // A path without a dot, or ending in one, has no extension. A dot in a folder name does no harm:
  // "a.zip/file" yields "zip/file", which does not match.
  if (dot == std::string_view::npos || dot + 1 >= path.size()) return false;
  return ascii_iequals(path.substr(dot + 1), "zip");
}

std::string zip_entry_display_name(std::string_view name) {
  constexpr std::size_t kShown = 200;
  const std::string repaired = repair_utf8(name);
  // Cut before escaping, so the limit counts bytes of the name and the escaped result may be
  // longer.
  const std::string cut = utf8_truncate(repaired, kShown);
  std::string out = escape_for_log(cut);
  // Compares the lengths before escaping, since escaping may lengthen the text and hide that it
  // was cut.
  if (cut.size() < repaired.size()) out += "...";
  return out;
}

}  // namespace ryn
