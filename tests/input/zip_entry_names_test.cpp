// ZIP entry names: UTF-8 checks, the Unicode Path field, the Cyrillic code-page choice, the
// safe-path rules, device names, archive metadata and the archive extension test.
#include "input/zip/zip_entry_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip_test_support.h"

namespace {

// The pointer leads into the string's own storage, so the string must outlive its use. The length
// travels separately as size(), which lets a name with a zero byte inside be checked in full.
const std::uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

TEST(ZipEntryNames, StrictUtf8) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Overlong forms give a character a second spelling: C0 AF carries the bits 00000 and 101111,
  // which make 2F, the slash. The zero-byte case needs its explicit length 3, because a plain
  // literal would end at the zero.
  const std::vector<Case> cases = {
      {"", true},
      {"plain.png", true},
      {"\xD0\x94\xD0\xBE\xD0\xBA", true},
      {"\xF0\x9F\x98\x80", true},
      {std::string("a\0b", 3), true},
      {"\xC0\xAF", false},  // overlong
      {"\xC1\xBF", false},
      {"\xE0\x80\xAF", false},      // overlong three-byte
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},  // lone continuation
      {"\xD0", false},  // truncated
      {"\xE2\x82", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ryn::is_strict_utf8(bytes(c.text), c.text.size()), c.valid) << c.text;
  }
}

TEST(ZipEntryNames, LegacyCodePagesFollowTheScores) {
  // "Документ" in CP866 and in Windows-1251.
  const std::string cp866 = "\x84\xAE\xAA\xE3\xAC\xA5\xAD\xE2";
  const std::string win1251 = "\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2";
  const std::string word = "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82";
  // The last argument picks the code page: false reads CP866, true Windows-1251. The higher score
  // wins, 83 against 25 for the first spelling and 83 against 44 for the second.
  EXPECT_EQ(ryn::decode_legacy_zip_name(bytes(cp866), cp866.size(), false).score, 83);
  EXPECT_EQ(ryn::decode_legacy_zip_name(bytes(cp866), cp866.size(), true).score, 25);
  EXPECT_EQ(ryn::decode_legacy_zip_name(bytes(win1251), win1251.size(), true).score, 83);
  EXPECT_EQ(ryn::decode_legacy_zip_name(bytes(win1251), win1251.size(), false).score, 44);
  EXPECT_EQ(ryn::decode_zip_entry_name(bytes(cp866), cp866.size(), false, nullptr, 0).name, word);
  EXPECT_EQ(ryn::decode_zip_entry_name(bytes(win1251), win1251.size(), false, nullptr, 0).name,
            word);

  // "шрифт" in CP866 reads better as Windows-1251 "иаЁдв" (53 against 47): the scores decide.
  const std::string shrift = "\xE8\xE0\xA8\xE4\xE2";
  // Bytes E0 to EF are lowercase Cyrillic in both code pages, р to я in CP866 and а to п in
  // Windows-1251. Four of these five bytes fall there, so E8 is "ш" or "и" with equal right, and a
  // short name can go either way.
  EXPECT_EQ(ryn::decode_legacy_zip_name(bytes(shrift), shrift.size(), false).score, 47);
  EXPECT_EQ(ryn::decode_legacy_zip_name(bytes(shrift), shrift.size(), true).score, 53);
  EXPECT_EQ(ryn::decode_zip_entry_name(bytes(shrift), shrift.size(), false, nullptr, 0).name,
            "\xD0\xB8\xD0\xB0\xD0\x81\xD0\xB4\xD0\xB2");

  // Byte 98 is undefined in Windows-1251 and reads as U+FFFD.
  const std::string undefined = "\x98";
  EXPECT_EQ(ryn::decode_legacy_zip_name(bytes(undefined), 1, true).name, "\xEF\xBF\xBD");
  // The undefined byte lowers the score instead of failing the decoding, so this reading still
  // yields a name but loses to a better one.
  EXPECT_EQ(ryn::decode_legacy_zip_name(bytes(undefined), 1, true).score, -50);
}

TEST(ZipEntryNames, UnicodePathFieldIsUsedOnlyWhenItMatches) {
  const std::string raw = "\x84\xAE\xAA.png";  // not UTF-8
  // This spells "нов.png" while the CP866 reading of raw is "Док.png", so the result shows which
  // source supplied the name.
  const std::string utf8 = "\xD0\xBD\xD0\xBE\xD0\xB2.png";
  const std::string ascii = "plain.png";

  auto decode = [&](const std::string& name, const std::string& extra) {
    return ryn::decode_zip_entry_name(bytes(name), name.size(), false, bytes(extra), extra.size());
  };
  // Another record stands first, so the search has to step over it by its length to reach the
  // Unicode Path field.
  const ryn::ZipDecodedName used = decode(
      raw, qelvo_test::extra_field(0x5455, "12345") + qelvo_test::unicode_path_extra(raw, utf8));
  EXPECT_EQ(used.name, utf8);
  EXPECT_TRUE(used.unicode_path_used);

  // A name that already is UTF-8 is used as stored, whatever the field says.
  const ryn::ZipDecodedName plain = decode(ascii, qelvo_test::unicode_path_extra(ascii, utf8));
  // The field was built for this very name, so its CRC matches; only the order of the checks,
  // stored UTF-8 first, keeps it out.
  EXPECT_EQ(plain.name, ascii);
  EXPECT_FALSE(plain.unicode_path_used);

  // A bad field is ignored, not an error: the name falls back to the legacy decoding. The
  // zero-byte name passes the strict UTF-8 check and needs a rule of its own. The nine bytes kept
  // by substr are the 4-byte header, the version and the CRC, so the declared name is missing.
  for (const std::string& extra : {
           qelvo_test::unicode_path_extra("other", utf8),    // CRC of another name
           qelvo_test::unicode_path_extra(raw, utf8, 2),     // version 2
           qelvo_test::unicode_path_extra(raw, ""),          // empty UTF-8 part
           qelvo_test::unicode_path_extra(raw, "\xC0\xAF"),  // not UTF-8
           qelvo_test::unicode_path_extra(raw, std::string("a\0b", 3)),
           qelvo_test::unicode_path_extra(raw, utf8).substr(0, 9),  // runs past the end
       }) {
    const ryn::ZipDecodedName ignored = decode(raw, extra);
    EXPECT_FALSE(ignored.unicode_path_used);
    EXPECT_EQ(ignored.name, "\xD0\x94\xD0\xBE\xD0\xBA.png");  // the CP866 reading
  }
}

TEST(ZipEntryNames, SafeRelativePaths) {
  struct Case {
    std::string name;
    bool directory;
    const char* normalised;  // nullptr: rejected
  };
  // Backslashes count as separators before the other rules apply. The directory flag must agree
  // with a single trailing slash, which is then dropped: "dir//" still leaves an empty component.
  // Dots are judged by whole component, so "..abc" passes and ".." does not. The Windows rules on
  // colons, trailing dots or spaces and device names hold on every platform.
  const std::vector<Case> cases = {
      {"a.png", false, "a.png"},
      {"dir\\sub\\a.png", false, "dir/sub/a.png"},
      {"dir/", true, "dir"},
      {"..abc/x.png", false, "..abc/x.png"},
      {"\xD0\x94/x.png", false, "\xD0\x94/x.png"},
      {"", false, nullptr},
      {"dir//", true, nullptr},
      {"/", true, nullptr},
      {"dir", true, nullptr},
      {"dir/", false, nullptr},
      {"/b.png", false, nullptr},
      {"\\b.png", false, nullptr},
      {"C:/b.png", false, nullptr},
      {"c:b.png", false, nullptr},
      {"a//b.png", false, nullptr},
      {"a/./b.png", false, nullptr},
      {"a/../b.png", false, nullptr},
      {"../b.png", false, nullptr},
      {"a:b.png", false, nullptr},
      {"name.", false, nullptr},
      {"a /b.png", false, nullptr},
      {"CON.png", false, nullptr},
      {"a/lpt1", false, nullptr},
      {"a*b.png", false, nullptr},
      {"a?b.png", false, nullptr},
      {"a|b.png", false, nullptr},
      {"a\"b.png", false, nullptr},
      {"a<b.png", false, nullptr},
      {"tab\t.png", false, nullptr},
      {std::string("nul\0.png", 8), false, nullptr},
      {"del\x7F.png", false, nullptr},
  };
  for (const Case& c : cases) {
    std::filesystem::path path;
    std::string name;
    const bool ok = ryn::normalize_zip_entry_path(c.name, c.directory, path, &name);
    EXPECT_EQ(ok, c.normalised != nullptr) << c.name;
    // EXPECT_EQ lets the test go on after a mismatch, so a wrongly accepted name gets here with a
    // null expectation, which must not be compared with a string.
    if (ok && c.normalised != nullptr) {
      EXPECT_EQ(name, c.normalised);
      EXPECT_EQ(path.generic_string(), c.normalised);
    }
  }
}

TEST(ZipEntryNames, ReservedDeviceNames) {
  // Case is ignored and the name ends at the first dot, not the last, so "nul.tar.gz" counts as
  // "nul". Spaces before the dot are dropped, and the superscripts ¹ and ³ count as digits.
  for (const char* reserved : {"CON.png", "con .txt", "Lpt3.zip", "COM\xC2\xB9.tif", "aux",
                               "nul.tar.gz", "prn..", "com9", "LPT\xC2\xB3"}) {
    EXPECT_TRUE(ryn::is_reserved_device_name(reserved)) << reserved;
  }
  // A port name takes exactly one digit from 1 to 9, which lets "com0" and "com10" through. C2 B4
  // is the code point right after ³ and guards the edge of the superscript test.
  for (const char* allowed :
       {"console.png", "com10.png", "com0", "lpt", "conx", "com\xC2\xB4", "xcon"}) {
    EXPECT_FALSE(ryn::is_reserved_device_name(allowed)) << allowed;
  }
}

TEST(ZipEntryNames, ArchiveMetadataAndArchiveExtension) {
  // One matching component anywhere in the path is enough, with either separator and in any case.
  for (const char* meta : {"__macosx/readme.txt", "__MACOSX", "a/.ds_store", "a\\._b.png", "._x",
                           "x/__MacOSX/y.png"}) {
    EXPECT_TRUE(ryn::is_archive_metadata_path(meta)) << meta;
  }
  // "._" counts only at the start of a component, and ".DS_Store" only as a whole one.
  for (const char* plain : {"a/b._c", "macosx/x.png", ".DS_Store2", "a/_.png", ""}) {
    EXPECT_FALSE(ryn::is_archive_metadata_path(plain)) << plain;
  }
  for (const char* zip : {"Photos.ZIP", "a.zip", "C:\\in\\b.Zip", "dir.x/a.zip"}) {
    EXPECT_TRUE(ryn::is_zip_path(zip)) << zip;
  }
  // Only the extension of the last component counts, so a folder called "in.zip" does not make its
  // contents archives, and a bare "zip" has no extension.
  for (const char* other : {"archive.zip.part", "zip", "file.", "C:\\in.zip\\file", "a.zipx", ""}) {
    EXPECT_FALSE(ryn::is_zip_path(other)) << other;
  }
}

// Messages name an entry as it is stored: its control characters (bidirectional ones too, which
// would make "\u202egnp.exe" read as "exe.png") written as escapes, its bytes that are not UTF-8
// repaired, a long name cut.
TEST(ZipEntryNames, DisplayNames) {
  EXPECT_EQ(ryn::zip_entry_display_name("art/\xE2\x80\xAEgnp.exe"), "art/\\u202egnp.exe");
  EXPECT_EQ(ryn::zip_entry_display_name("a\nb\x1f\xFF.png"), "a\\nb\\x1f\xEF\xBF\xBD.png");
  // The dots come on top of the limit: 300 characters become 200 plus 3.
  EXPECT_EQ(ryn::zip_entry_display_name(std::string(300, 'x')), std::string(200, 'x') + "...");
}

}  // namespace
