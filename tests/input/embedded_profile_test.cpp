// Colour profiles that image files carry: found in a PNG's iCCP chunk, a JPEG's APP2 markers and a
// TIFF's ICC tag, named by their description as ImageMagick (over Little CMS) names them, and
// reported by the metadata probe; the forms of the description tag and damaged profiles.

#include "input/base/icc_profile_name.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/base/byte_source.h"
#include "input/codecs/png_codec.h"
#include "input/decode/image_metadata_probe.h"
#include "input/png_fixture.h"
#include "input/loader_test_files.h"
#include "input/test_util.h"

namespace ryn {
namespace {

using qelvo_test::TempDir;

void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

// A display profile header (version 2.1, RGB data, XYZ connection space, D50), one tag table
// entry 'desc' and the tag's bytes after the table.
std::vector<std::uint8_t> profile_with_desc(const std::vector<std::uint8_t>& tag) {
  std::vector<std::uint8_t> b(128 + 4 + 12, 0);
  put_be32(b, 8, 0x02100000u);
  const auto put_sig = [&](std::size_t at, const char* sig) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(sig[i]);
  };
  put_sig(12, "mntr");
  put_sig(16, "RGB ");
  put_sig(20, "XYZ ");
  put_sig(36, "acsp");
  put_be32(b, 68, 0x0000F6D6u);
  put_be32(b, 72, 0x00010000u);
  put_be32(b, 76, 0x0000D32Du);
  put_be32(b, 128, 1);
  b[132] = 'd', b[133] = 'e', b[134] = 's', b[135] = 'c';
  put_be32(b, 136, static_cast<std::uint32_t>(b.size()));
  put_be32(b, 140, static_cast<std::uint32_t>(tag.size()));
  b.insert(b.end(), tag.begin(), tag.end());
  put_be32(b, 0, static_cast<std::uint32_t>(b.size()));
  return b;
}

std::vector<std::uint8_t> text_desc(const std::string& ascii) {
  std::vector<std::uint8_t> t = {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 0};
  put_be32(t, 8, static_cast<std::uint32_t>(ascii.size() + 1));
  t.insert(t.end(), ascii.begin(), ascii.end());
  t.push_back(0);
  t.resize(t.size() + 79, 0);  // the Unicode and ScriptCode parts, left empty
  return t;
}

// A multiLocalizedUnicodeType with one record per (language, UTF-16 code units).
std::vector<std::uint8_t> mluc(const std::vector<std::pair<std::string, std::u16string>>& records) {
  std::vector<std::uint8_t> t = {'m', 'l', 'u', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12};
  put_be32(t, 8, static_cast<std::uint32_t>(records.size()));
  std::size_t text_at = 16 + 12 * records.size();
  t.resize(text_at, 0);
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::size_t at = 16 + 12 * r;
    t[at] = static_cast<std::uint8_t>(records[r].first[0]);
    t[at + 1] = static_cast<std::uint8_t>(records[r].first[1]);
    put_be32(t, at + 4, static_cast<std::uint32_t>(records[r].second.size() * 2));
    put_be32(t, at + 8, static_cast<std::uint32_t>(t.size()));
    for (char16_t c : records[r].second) {
      t.push_back(static_cast<std::uint8_t>(c >> 8));
      t.push_back(static_cast<std::uint8_t>(c));
    }
  }
  return t;
}

std::string description_of(const std::vector<std::uint8_t>& bytes) {
  return icc_profile_description(bytes.data(), bytes.size());
}

TEST(EmbeddedProfile, DescriptionTagForms) {
  EXPECT_EQ(description_of(profile_with_desc(text_desc("Adobe RGB (1998)"))), "Adobe RGB (1998)");
  // Version 4: the English record before others, surrogate pairs joined, blanks trimmed.
  EXPECT_EQ(description_of(profile_with_desc(mluc({{"fr", u"Profil"}, {"en", u" Wide \U0001F308 "}}))),
            "Wide \xF0\x9F\x8C\x88");
  EXPECT_EQ(description_of(profile_with_desc(mluc({{"de", u"Nur deutsch"}}))), "Nur deutsch");
  // Control characters are left out; a long name is cut on a character boundary.
  EXPECT_EQ(description_of(profile_with_desc(text_desc("tab\there\x7f"))), "tabhere");
  EXPECT_EQ(description_of(profile_with_desc(text_desc(std::string(300, 'x')))).size(), 200u);
  // Damaged profiles have no name and fail nothing.
  std::vector<std::uint8_t> outside = profile_with_desc(text_desc("lost"));
  put_be32(outside, 140, 100000);
  EXPECT_EQ(description_of(outside), "");
  std::vector<std::uint8_t> no_signature = profile_with_desc(text_desc("x"));
  no_signature[36] = 'z';  // 'acsp' no more
  EXPECT_EQ(description_of(no_signature), "");
  std::vector<std::uint8_t> many_tags = profile_with_desc(text_desc("x"));
  put_be32(many_tags, 128, 0xFFFFFFFFu);
  many_tags[132] = 'n';  // no desc entry where the table ends early
  EXPECT_EQ(description_of(many_tags), "");
  EXPECT_EQ(description_of({}), "");
  EXPECT_FALSE(embedded_profile_of(nullptr, 0).present);
}

// An iCCP chunk with the keyword "icc" and `profile` compressed (or raw bytes when `raw`).
qelvo_test::PngChunk iccp_chunk(const std::vector<std::uint8_t>& profile, bool raw = false) {
  std::vector<std::uint8_t> data = {'i', 'c', 'c', 0, 0};
  if (raw) {
    data.insert(data.end(), profile.begin(), profile.end());
  } else {
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    std::vector<std::uint8_t> packed(size);
    EXPECT_EQ(compress(packed.data(), &size, profile.data(), static_cast<uLong>(profile.size())), Z_OK);
    data.insert(data.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  }
  return {"iCCP", data};
}

// A PNG whose iCCP chunk is damaged (a profile that is no profile, data that does not inflate)
// decodes as before and reports no profile (sound profiles: the ImageMagick files below).
TEST(EmbeddedProfile, ADamagedPngProfileIsPassedOver) {
  const qelvo_test::PngChunk damaged[] = {iccp_chunk(std::vector<std::uint8_t>(300, 7)),
                                          iccp_chunk({0x78, 0x9c, 0, 1, 2}, true)};
  for (const qelvo_test::PngChunk& chunk : damaged) {
    qelvo_test::PngSpec spec{2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}}, {chunk}, {}, false};
    const std::vector<std::uint8_t> bytes = qelvo_test::build_png(spec);
    MemoryByteSource src(bytes.data(), bytes.size());
    EXPECT_FALSE(probe_png_metadata(src, "").embedded_profile.present);
    EXPECT_EQ(decode_png_rgba(src, "").pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  }
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ImageMagick embeds the profile (an image without one of its own is only tagged) and names it.
TEST(EmbeddedProfile, ReadersReportTheProfileAFileCarries) {
  if (!qelvo_test::have_tool("convert")) GTEST_SKIP() << "ImageMagick missing";
  const std::vector<std::string> profiles = {
      "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc",  // version 2, desc
      "/usr/share/color/icc/colord/AdobeRGB1998.icc",         // version 4, mluc
  };
  TempDir dir;
  qelvo_test::write_pattern_png(dir.file("plain.png"), 9, 7, false);
  for (const std::string& profile : profiles) {
    if (!std::filesystem::exists(profile)) GTEST_SKIP() << profile << " missing";
    for (const char* ext : {"png", "jpg", "tif"}) {
      SCOPED_TRACE(profile + " in " + ext);
      const std::string file = dir.file(std::string("tagged.") + ext);
      std::filesystem::remove(file);
      ASSERT_TRUE(qelvo_test::run_tool({"convert", dir.file("plain.png"), "-profile", profile, file}));
      ASSERT_TRUE(qelvo_test::run_tool(
          {"convert", file, "-format", "%[icc:description]", "info:" + dir.file("name.txt")}));
      const std::string name = read_text(dir.file("name.txt"));
      ASSERT_FALSE(name.empty());
      const ImageMetadata meta = probe_image_metadata_for_path(file);
      EXPECT_TRUE(meta.embedded_profile.present);
      EXPECT_EQ(meta.embedded_profile.description, name);
      EXPECT_FALSE(meta.cmyk);
    }
  }
  for (const char* ext : {"png", "jpg", "tif"}) {
    const std::string file = dir.file(std::string("untagged.") + ext);
    ASSERT_TRUE(qelvo_test::run_tool({"convert", dir.file("plain.png"), "+profile", "*", file}));
    EXPECT_FALSE(probe_image_metadata_for_path(file).embedded_profile.present) << ext;
  }
}

}  // namespace
}  // namespace ryn
