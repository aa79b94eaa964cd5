/*
 * Lays out big-endian ICC bytes by hand: text_desc and mluc each make the bytes of a description
 * tag, and profile_with_desc wraps either in a header and a one-entry tag table.
 */
#include "input/icc_fixture.h"

namespace qelvo_test {
namespace {

// Overwrites four bytes in place, so the vector must already reach at + 4.
void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

}  // namespace

// Version 2.1, RGB data, XYZ connection space, D50 illuminant.
std::vector<std::uint8_t> profile_with_desc(const std::vector<std::uint8_t>& tag) {
  // Header, tag count and one 12-byte entry: the tag's data starts at 144.
  std::vector<std::uint8_t> b(128 + 4 + 12, 0);
  put_be32(b, 8, 0x02100000u);
  const auto put_sig = [&](std::size_t at, const char* sig) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(sig[i]);
  };
  put_sig(12, "mntr");
  put_sig(16, "RGB ");
  put_sig(20, "XYZ ");
  put_sig(36, "acsp");
  // The illuminant as 16.16 fixed point: 0xF6D6 / 65536 is 0.9642, then 1.0 and 0.8249.
  put_be32(b, 68, 0x0000F6D6u);
  put_be32(b, 72, 0x00010000u);
  put_be32(b, 76, 0x0000D32Du);
  put_be32(b, 128, 1);
  b[132] = 'd', b[133] = 'e', b[134] = 's', b[135] = 'c';
  // Read before the tag is appended, while the size is still the tag's offset.
  put_be32(b, 136, static_cast<std::uint32_t>(b.size()));
  put_be32(b, 140, static_cast<std::uint32_t>(tag.size()));
  b.insert(b.end(), tag.begin(), tag.end());
  // Set last, since the header's size covers the tag too.
  put_be32(b, 0, static_cast<std::uint32_t>(b.size()));
  return b;
}

std::vector<std::uint8_t> text_desc(const std::string& ascii) {
  std::vector<std::uint8_t> t = {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 0};
  // The count includes the closing zero: "x" gives 2.
  put_be32(t, 8, static_cast<std::uint32_t>(ascii.size() + 1));
  t.insert(t.end(), ascii.begin(), ascii.end());
  t.push_back(0);
  t.resize(t.size() + 79, 0);  // the Unicode and ScriptCode parts, left empty
  return t;
}

std::vector<std::uint8_t> mluc(const std::vector<std::pair<std::string, std::u16string>>& records) {
  std::vector<std::uint8_t> t = {'m', 'l', 'u', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12};
  put_be32(t, 8, static_cast<std::uint32_t>(records.size()));
  // The texts follow the whole record table, so two records put the first text at 40.
  std::size_t text_at = 16 + 12 * records.size();
  t.resize(text_at, 0);
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::size_t at = 16 + 12 * r;
    t[at] = static_cast<std::uint8_t>(records[r].first[0]);
    t[at + 1] = static_cast<std::uint8_t>(records[r].first[1]);
    put_be32(t, at + 4, static_cast<std::uint32_t>(records[r].second.size() * 2));
    // The current end is where this record's text goes next. "Profil" first of two gets length 12
    // and offset 40, and the second text starts at 52.
    put_be32(t, at + 8, static_cast<std::uint32_t>(t.size()));
    for (char16_t c : records[r].second) {
      t.push_back(static_cast<std::uint8_t>(c >> 8));
      t.push_back(static_cast<std::uint8_t>(c));
    }
  }
  return t;
}

}  // namespace qelvo_test
