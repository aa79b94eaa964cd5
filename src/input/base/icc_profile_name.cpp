/*
 * Finds the first 'desc' entry in a profile's tag table, decodes its ASCII or UTF-16 payload to
 * UTF-8, then trims and shortens the result. Counts, offsets and lengths read from the profile are
 * checked against the bytes at hand before they are followed, and a failed check gives an empty
 * text. Text kept elsewhere goes through the same character filter and final trim, so both routes
 * obey the same rules.
 */
#include "input/base/icc_profile_name.h"

#include <cstdint>

#include "core/utf8.h"

namespace ryn {
namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kMaxDescriptionBytes = 200;

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would shift
// into the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool is_tag(const std::uint8_t* p, const char (&sig)[5]) {
  return p[0] == sig[0] && p[1] == sig[1] && p[2] == sig[2] && p[3] == sig[3];
}

// Appends code point `c` as UTF-8, leaving out control characters, bidirectional ones included.
void append_code_point(std::string& out, std::uint32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || is_bidi_control(c)) return;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Trims blanks and cuts to the byte budget on a character boundary.
std::string finish(std::string text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // The last non-blank surely exists here, since the early return took the texts that are empty or
  // all blanks.
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  return utf8_truncate(text, kMaxDescriptionBytes);
}

// textDescriptionType: 'desc', 4 reserved bytes, the ASCII count (with its NUL), the ASCII.
std::string text_description(const std::uint8_t* tag, std::size_t size) {
  if (size < 12) return {};
  const std::uint32_t count = be32(tag + 8);
  std::string out;
  // Three limits end the text: the stated count, the tag's end and a NUL. With size 20 and count
  // 100, at most the 8 bytes at 12 to 19 are read.
  for (std::size_t i = 0; i < count && 12 + i < size && tag[12 + i] != 0; ++i)
    append_code_point(out, tag[12 + i] < 0x80 ? tag[12 + i] : 0xFFFD);
  return out;
}

// multiLocalizedUnicodeType: 'mluc', 4 reserved bytes, the record count and size, then records
// of language, country, length and offset (from the tag's start) of UTF-16BE text.
std::string localized_description(const std::uint8_t* tag, std::size_t size) {
  if (size < 16) return {};
  const std::uint32_t records = be32(tag + 8);
  const std::uint32_t record_size = be32(tag + 12);
  // A record's four fields take 12 bytes; larger records are accepted and stepped over by their
  // stated size.
  if (record_size < 12) return {};
  std::size_t chosen = SIZE_MAX;
  for (std::uint32_t r = 0; r < records; ++r) {
    // Computed in 64 bits so that a huge record size cannot wrap round to a small position. With
    // 12-byte records, the second starts at 28.
    const std::uint64_t at = 16 + std::uint64_t{r} * record_size;
    if (at + 12 > size) break;
    // The first record stays as the fallback until an English one replaces it and ends the search.
    if (chosen == SIZE_MAX) chosen = static_cast<std::size_t>(at);
    if (tag[at] == 'e' && tag[at + 1] == 'n') {
      chosen = static_cast<std::size_t>(at);
      break;
    }
  }
  if (chosen == SIZE_MAX) return {};
  const std::uint64_t length = be32(tag + chosen + 4);
  const std::uint64_t offset = be32(tag + chosen + 8);
  // The offset is tested first, so the subtraction cannot wrap: in a tag of 100 bytes, offset 90
  // with length 20 is refused because only 10 remain.
  if (offset > size || length > size - offset) return {};
  std::string out;
  for (std::uint64_t i = 0; i + 1 < length; i += 2) {
    std::uint32_t c = (std::uint32_t{tag[offset + i]} << 8) | tag[offset + i + 1];
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < length) {
      const std::uint32_t low = (std::uint32_t{tag[offset + i + 2]} << 8) | tag[offset + i + 3];
      if (low >= 0xDC00 && low < 0xE000) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
        // step of 2 passes over the low half; a half without its partner becomes U+FFFD below.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c == 0) break;
    append_code_point(out, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
    // Bounds the work on long records, while leaving finish more than its byte budget in case
    // leading blanks are trimmed.
    if (out.size() > 4 * kMaxDescriptionBytes) break;
  }
  return out;
}

}  // namespace

std::string icc_profile_description(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < kHeaderBytes + 4 || !is_tag(data + 36, "acsp")) return {};
  const std::uint32_t tags = be32(data + kHeaderBytes);
  for (std::uint64_t t = 0; t < tags; ++t) {
    // The entries follow the 4-byte tag count, 12 bytes each: signature, offset, length. The third
    // (t = 2) starts at 156.
    const std::uint64_t entry = kHeaderBytes + 4 + t * 12;
    if (entry + 12 > size) break;
    if (!is_tag(data + entry, "desc")) continue;
    const std::uint64_t offset = be32(data + entry + 4);
    const std::uint64_t length = be32(data + entry + 8);
    // The type signature and reserved bytes take 8 bytes, so a shorter tag cannot be identified. A
    // bad first 'desc' entry ends the search; later ones are not tried.
    if (offset > size || length > size - offset || length < 8) return {};
    const std::uint8_t* tag = data + offset;
    if (is_tag(tag, "desc")) return finish(text_description(tag, static_cast<std::size_t>(length)));
    if (is_tag(tag, "mluc")) return finish(localized_description(tag, static_cast<std::size_t>(length)));
    return {};
  }
  return {};
}

std::string clean_profile_description(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() <= 4 * kMaxDescriptionBytes;) {
    char32_t c = 0;
    if (!decode_utf8_code_point(text, i, c)) {
      c = 0xFFFD;
      // Steps past one byte that does not decode, so the loop moves on and picks up at the next
      // character.
      ++i;
    }
    append_code_point(out, c);
  }
  return finish(std::move(out));
}

EmbeddedProfile embedded_profile_of(const std::uint8_t* data, std::size_t size) {
  EmbeddedProfile p;
  // Any non-empty bytes count as a present profile, even when no description can be read from
  // them.
  p.present = data != nullptr && size != 0;
  if (p.present) p.description = icc_profile_description(data, size);
  return p;
}

}  // namespace ryn
