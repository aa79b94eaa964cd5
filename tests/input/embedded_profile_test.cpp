// Colour profiles that image files carry: found in a PNG's iCCP chunk, a JPEG's APP2 markers and a
// TIFF's ICC tag, named by their description as ImageMagick (over Little CMS) names them, and
// reported by the metadata probe; the forms of the description tag and damaged profiles.

#include "input/base/icc_profile_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/base/byte_source.h"
#include "input/codecs/png_codec.h"
#include "input/decode/image_metadata_probe.h"
#include "input/icc_fixture.h"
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

using qelvo_test::mluc;
using qelvo_test::profile_with_desc;
using qelvo_test::text_desc;

std::string description_of(const std::vector<std::uint8_t>& bytes) {
  return icc_profile_description(bytes.data(), bytes.size());
}

TEST(EmbeddedProfile, DescriptionTagForms) {
  EXPECT_EQ(description_of(profile_with_desc(text_desc("Adobe RGB (1998)"))), "Adobe RGB (1998)");
  // Version 4: the English record before others, surrogate pairs joined, blanks trimmed.
  EXPECT_EQ(description_of(profile_with_desc(mluc({{"fr", u"Profil"}, {"en", u" Wide \U0001F308 "}}))),
            "Wide \xF0\x9F\x8C\x88");
  EXPECT_EQ(description_of(profile_with_desc(mluc({{"de", u"Nur deutsch"}}))), "Nur deutsch");
  // Control characters are left out, bidirectional ones too (a name that would read as another
  // reads as it is stored); a long name is cut on a character boundary.
  EXPECT_EQ(description_of(profile_with_desc(text_desc("tab\there\x7f"))), "tabhere");
  EXPECT_EQ(description_of(profile_with_desc(mluc({{"en", u"\u202eFDP.tnirp\u202c"}}))),
            "FDP.tnirp");
  EXPECT_EQ(description_of(profile_with_desc(mluc(
                {{"en", u"a\u2066b\u2069c\u200e\u200fd\u061c\u202a\u202b\u202d e\u202f\u200d"}}))),
            "abcd e\u202f\u200d");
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

// A PNG whose iCCP chunk is damaged (a profile that is no profile, data that does not inflate)
// decodes as before and reports no profile (sound profiles: the ImageMagick files below).
TEST(EmbeddedProfile, ADamagedPngProfileIsPassedOver) {
  const qelvo_test::PngChunk damaged[] = {qelvo_test::iccp_chunk(std::vector<std::uint8_t>(300, 7)),
                                          qelvo_test::iccp_chunk({0x78, 0x9c, 0, 1, 2}, true)};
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
