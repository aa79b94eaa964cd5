// The ZIP catalog: real archives from several archivers (Go's archive/zip test set, Info-ZIP's
// zip), archives written byte by byte with every field that can lie, the end-record test and
// the failure classes.
#include "input/zip/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_util.h"
#include "zip_test_support.h"

namespace {

using qelvo_test::archive_of;
using qelvo_test::file;
using qelvo_test::ZipTestArchive;
using qelvo_test::ZipTestEntry;

// Keeps the catalog's order, so comparisons built on this also pin the order of the entries, not
// just which ones are present.
std::vector<std::string> names_of(const ryn::ZipCatalog& catalog) {
  std::vector<std::string> names;
  for (const ryn::ZipEntryRecord& e : catalog.entries) names.push_back(e.name);
  return names;
}

// Reads the catalog both from a file and from memory; the two must agree.
bool read_both(const std::string& bytes, ryn::ZipCatalog& catalog, std::string& error) {
  // Callers pass a fresh catalog and an empty error. On success both must still hold an empty
  // error, and on failure the two readers must have left the same names behind, because the
  // comparisons below run in either case.
  qelvo_test::TempDir dir;
  const std::string path = dir.file("a.zip");
  qelvo_test::write_text_file(path, bytes);
  ryn::ZipCatalog from_memory;
  std::string memory_error;
  const bool memory_ok = ryn::read_central_directory_memory(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), from_memory, memory_error);
  const bool ok = ryn::read_central_directory(path, catalog, error);
  // These are EXPECT checks, so a disagreement is recorded but the function still returns the file
  // reader's result, and the caller's own checks run and add their details.
  EXPECT_EQ(ok, memory_ok);
  EXPECT_EQ(error, memory_error);
  EXPECT_EQ(names_of(catalog), names_of(from_memory));
  return ok;
}

// One archive of the Go set with its expected outcome. The names stand in catalog order; a refused
// archive leaves them empty because they are not looked at.
struct GoCase {
  const char* file;
  const char* error;  // empty: accepted
  std::vector<std::string> names;
};

TEST(ZipReader, ArchivesFromSeveralArchivers) {
  // An empty path means the test data folder is not there, so the test is skipped rather than
  // failed.
  const std::filesystem::path dir = qelvo_test::go_zip_testdata();
  if (dir.empty()) GTEST_SKIP() << "golang-1.19-src is not installed";
  // UTF-8 bytes of the two-character name that the utf8-*.zip archives share. Each archiver's way
  // of storing it must come out as these same six bytes.
  const std::string world = "\xE4\xB8\x96\xE7\x95\x8C";
  const std::vector<GoCase> cases = {
      {"test.zip", "", {"test.txt", "gophercolor16x16.png"}},
      {"test-prefix.zip", "", {"test.txt", "gophercolor16x16.png"}},
      {"test-baddirsz.zip", "", {"test.txt", "gophercolor16x16.png"}},
      {"test-trailing-junk.zip", "", {"test.txt", "gophercolor16x16.png"}},
      {"readme.zip", "", {"README"}},
      {"readme.notzip", "ZIP end record not found", {}},
      {"dd.zip", "", {"filename"}},
      {"go-with-datadesc-sig.zip", "", {"foo.txt", "bar.txt"}},
      {"crc32-not-streamed.zip", "", {"foo.txt", "bar.txt"}},
      {"dupdir.zip", "ZIP entry path collision", {}},
      {"subdir.zip", "", {"a/b/c"}},
      {"symlink.zip", "", {"symlink"}},
      {"unix.zip", "", {"hello", "dir/bar", "readonly"}},
      {"winxp.zip", "", {"hello", "dir/bar", "readonly"}},
      {"zip64.zip", "", {"README"}},
      {"zip64-2.zip", "", {"README"}},
      {"time-7zip.zip", "", {"test.txt"}},
      {"time-infozip.zip", "", {"test.txt"}},
      {"time-osx.zip", "", {"test.txt"}},
      {"time-win7.zip", "", {"test.txt"}},
      {"time-winrar.zip", "", {"test.txt"}},
      {"time-winzip.zip", "", {"test.txt"}},
      {"time-go.zip", "", {"test.txt"}},
      {"time-22738.zip", "", {"file"}},
      {"utf8-7zip.zip", "", {world}},
      {"utf8-infozip.zip", "", {world}},
      {"utf8-osx.zip", "", {world}},
      {"utf8-winrar.zip", "", {world}},
      {"utf8-winzip.zip", "", {world}},
  };
  for (const GoCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = qelvo_test::read_text_file(dir / c.file);
    ryn::ZipCatalog catalog;
    std::string error;
    const bool ok = read_both(bytes, catalog, error);
    // The expected text doubles as the expected result: an empty one means the archive must be
    // accepted. The next check then also demands that an accepted archive leaves no error text.
    EXPECT_EQ(ok, std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
    if (ok) {
      EXPECT_EQ(names_of(catalog), c.names);
    }
  }
}

TEST(ZipReader, CatalogFactsOfAnInfoZipArchive) {
  if (!qelvo_test::have_tool("zip")) GTEST_SKIP() << "zip is not installed";
  qelvo_test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "src/art");
  // A run of 5000 equal bytes shrinks well, so zip picks deflate. The checks on method 8 and on a
  // compressed size below 5000 rely on that.
  qelvo_test::write_text_file(dir.path() / "src/art/a.png", std::string(5000, 'a'));
  qelvo_test::write_text_file(dir.path() / "src/b.txt", "bee");
  qelvo_test::write_text_file(dir.path() / "src/.DS_Store", "meta");
  const std::string archive = dir.file("made.zip");
  // Relative names: zip is run from the source folder.
  ASSERT_TRUE(qelvo_test::run_tool(
      {"sh", "-c",
       "cd '" + dir.path().string() + "/src' && zip -q -r ../made.zip art b.txt .DS_Store"}));
  ryn::ZipCatalog catalog;
  std::string error;
  ASSERT_TRUE(ryn::read_central_directory(archive, catalog, error)) << error;
  // The directory entry "art/" and the metadata file are counted but not listed.
  EXPECT_EQ(catalog.entry_count, 4u);
  // The order is that of the zip command line: art is walked first, then b.txt.
  EXPECT_EQ(names_of(catalog), (std::vector<std::string>{"art/a.png", "b.txt"}));
  // 5000 bytes of a.png plus the 3 of "bee". The 4 bytes of .DS_Store are left out, so the total
  // covers listed entries only, while entry_count covers all four records.
  EXPECT_EQ(catalog.total_uncompressed, 5003u);
  const ryn::ZipEntryRecord& a = catalog.entries[0];
  EXPECT_EQ(a.method, 8);
  // The index counts records of the central directory from zero, not places in the list: "art/" is
  // record 0, so the first listed entry has index 1.
  EXPECT_EQ(a.index, 1u);
  EXPECT_EQ(a.uncompressed_size, 5000);
  EXPECT_LT(a.compressed_size, 5000);
  // The raw name is compared as bytes. For a plain ASCII name without a Unicode extra field it
  // equals the listed name.
  EXPECT_EQ(std::string(a.raw_name.begin(), a.raw_name.end()), "art/a.png");
  EXPECT_FALSE(a.is_directory);

  // Forced data descriptors: Info-ZIP keeps the uncompressed size in the local header while
  // zeroing the CRC and compressed size; only all-zero local facts may defer to the descriptor.
  ASSERT_TRUE(qelvo_test::run_tool(
      {"sh", "-c", "cd '" + dir.path().string() + "/src' && zip -q -fd ../forced.zip b.txt"}));
  EXPECT_FALSE(ryn::read_central_directory(dir.file("forced.zip"), catalog, error));
  EXPECT_EQ(error, "local header sizes or CRC do not match central directory");
}

// One archive built in memory with its expected outcome. The error is a std::string because many
// texts are put together at run time and must outlive the builder; the label may stay a pointer
// because each one is a string literal.
struct HostileCase {
  const char* label;
  ZipTestArchive archive;
  std::string error;  // empty: accepted
  std::vector<std::string> names;
};

// Builds the table as data only; nothing is read here. Each case changes one aspect of an
// otherwise sound archive, so the expected text shows which check refused it.
std::vector<HostileCase> hostile_cases() {
  std::vector<HostileCase> cases;
  // Names default to an empty list, which suits refused archives, where they are not compared.
  auto add = [&](const char* label, ZipTestArchive archive, const std::string& error,
                 std::vector<std::string> names = {}) {
    cases.push_back({label, std::move(archive), error, std::move(names)});
  };
  // With no entries the archive is just an end record, and that is a valid, empty catalog rather
  // than an error.
  add("empty archive", archive_of({}), "", {});
  add("stored and deflated",
      archive_of({file("a.png", "x"), file("b/c.tif", std::string(999, 'q'), true)}), "",
      {"a.png", "b/c.tif"});
  // Covers parent steps, an absolute path, a drive letter, an empty path part, a Windows device
  // name, a folder ending in a space, backslashes used as separators and a colon. The good entry
  // in front shows that one bad name refuses the whole archive.
  for (const char* unsafe : {"../evil.png", "a/../../evil.png", "/etc/evil.png", "C:/evil.png",
                             "a//b.png", "CON.png", "a /b.png", "a\\..\\..\\evil.png", "x:y.png"}) {
    // The refusal names the entry as the archive spells it.
    add(unsafe, archive_of({file("ok.png"), file(unsafe)}),
        std::string("unsafe ZIP entry path: ") + unsafe);
  }
  add("duplicate names", archive_of({file("a.png"), file("a.png")}), "ZIP entry path collision");
  add("names equal but for case", archive_of({file("a.png"), file("A.PNG")}),
      "ZIP entry path collision");
  // No two entries share a name here. The clash is between the folders they imply, "Art" and
  // "art", which would be one folder on a file system that ignores case.
  add("directory casings", archive_of({file("Art/x.png"), file("art/y.png")}),
      "ZIP directory path collision");
  add("directory entry casing", archive_of({file("Art/"), file("ART/y.png")}),
      "ZIP directory path collision");
  // The conflict is tried in both orders, since a check that only looks back at earlier files
  // would miss a child listed first. The second case also differs in case, "A" against "a", and
  // must still clash.
  add("file and child", archive_of({file("a"), file("a/b.png")}),
      "ZIP file path conflicts with a child entry");
  add("child before file", archive_of({file("A/b.png"), file("a")}),
      "ZIP file path conflicts with a child entry");
  // Dropped entries take no part in the folder checks. "x/.DS_Store" and "x/._a.png" spell the
  // folder in lower case, yet "X/a.png" is accepted; had they been registered, this would be a
  // directory path collision.
  add("metadata dropped",
      archive_of({file("__MACOSX/._a.png"), file("a.png"), file("x/.DS_Store"), file("x/._a.png"),
                  file("X/a.png")}),
      "", {"a.png", "X/a.png"});
  add("directory entry not listed", archive_of({file("dir/"), file("dir/a.png")}), "",
      {"dir/a.png"});
  // The names share their folders: a spelling or a file met deep down is still compared.
  add("casing of a folder deep down", archive_of({file("a/B/c/x.png"), file("a/B/C/y.png")}),
      "ZIP directory path collision");
  add("file deep down with a child", archive_of({file("a/b/c"), file("a/b/c/d/e.png")}),
      "ZIP file path conflicts with a child entry");
  {
    // At most 64 folders and 1024 bytes to a name: the extraction's path must fit the system's
    // 4096 bytes after the import cache's folder.
    const auto nested = [](std::size_t folders, const std::string& leaf) {
      std::string name;
      for (std::size_t i = 0; i < folders; ++i) name += "d/";
      return name + leaf;
    };
    // Mirrors how the reader quotes long names: up to 200 bytes whole, otherwise the first 200 and
    // "...". The name 65 folders deep has 65 * 2 + 5 = 135 bytes and appears whole. The one 5,000
    // deep has 10,005 bytes and is cut; it also breaks the length limit, so its expected text
    // fixes that depth is reported before length.
    const auto shown = [](const std::string& name) {
      return name.size() > 200 ? name.substr(0, 200) + "..." : name;
    };
    add("64 folders deep", archive_of({file(nested(64, "x.png"))}), "", {nested(64, "x.png")});
    add("65 folders deep", archive_of({file(nested(65, "x.png"))}),
        "ZIP entry is nested 65 folders deep; at most 64 folders are extracted: " +
            shown(nested(65, "x.png")));
    // A directory entry counts its own folder, so 65 parts are too many even with no file inside.
    add("a directory entry 65 folders deep", archive_of({file(nested(65, ""))}),
        "ZIP entry is nested 65 folders deep; at most 64 folders are extracted: " +
            shown(nested(65, "")));
    // A hostile archive's picture (its 5,000 folders, each its own entry, are in the benchmark).
    add("a picture 5,000 folders deep", archive_of({file(nested(5000, "x.png"))}),
        "ZIP entry is nested 5000 folders deep; at most 64 folders are extracted: " +
            shown(nested(5000, "x.png")));
    // Each folder is made on disk as each entry is: at most 10,000 of them, counted as the
    // entries' names share them (157 pictures 64 folders deep, each in folders of its own).
    std::vector<ZipTestEntry> chains;
    // Chain 7 is "7/7/7/.../x.png". The first part differs between chains, so no folder is shared
    // and each chain adds 64. The longest name has 64 * 4 + 5 = 261 bytes, well under the length
    // limit, so only the folder count can refuse the archive.
    for (int i = 0; i < 157; ++i) {
      std::string name;
      for (int level = 0; level < 64; ++level) name += std::to_string(i) + "/";
      chains.push_back(file(name + "x.png"));
    }
    // 156 chains make 156 * 64 = 9,984 folders, and the 157th brings 10,048, past the cap. The
    // copy has to be taken before the full list is moved into its archive below.
    const std::vector<ZipTestEntry> under_the_cap(chains.begin(), chains.begin() + 156);
    std::vector<std::string> under_the_cap_names;
    for (const ZipTestEntry& e : under_the_cap) under_the_cap_names.push_back(e.name);
    add("9,984 folders", archive_of(under_the_cap), "", under_the_cap_names);
    add("10,048 folders", archive_of(std::move(chains)),
        "ZIP entries lie in more than 10000 folders; an archive may hold at most 10000");
    // 1020 letters and the 4 bytes of ".png" make exactly 1024, the longest accepted name; the
    // next case puts one more letter in front.
    const std::string longest = std::string(1020, 'n') + ".png";
    add("name of 1024 bytes", archive_of({file(longest)}), "", {longest});
    add("name of 1025 bytes", archive_of({file("n" + longest)}),
        "ZIP entry name is 1025 bytes long; a name may have at most 1024 bytes: " +
            shown("n" + longest));
    // The local header's Unicode name, which the record takes, passes the same rule.
    ZipTestEntry deep_local = file("\x84\xAE\xAA.png");
    // The stored names stay short in both headers. The deep path exists only in the local extra
    // field, so a check limited to the central directory would let it through.
    deep_local.local_extra = qelvo_test::unicode_path_extra(deep_local.name, nested(65, "x.png"));
    add("local Unicode name 65 folders deep", archive_of({deep_local}),
        "ZIP entry is nested 65 folders deep; at most 64 folders are extracted: " +
            shown(nested(65, "x.png")));
  }
  {
    // Setting the method only changes the number in the headers; the data is still written as
    // plain bytes. The refusal must therefore come from the header alone.
    ZipTestEntry lzma = file("a.png");
    lzma.method = 14;
    add("LZMA", archive_of({lzma}), "unsupported ZIP compression method");
    ZipTestEntry bzip = file("a.png");
    bzip.method = 12;
    add("bzip2", archive_of({bzip}), "unsupported ZIP compression method");
    ZipTestEntry aes = file("a.png");
    aes.method = 99;
    // Bit 0 of the flags marks an entry as encrypted. Method 99 is neither stored nor deflate, so
    // the expected text also fixes that encryption is reported before an unsupported method.
    aes.flags = 1;
    aes.central_extra =
        qelvo_test::extra_field(0x9901, qelvo_test::le16(2) + "AE" + "\x03" + qelvo_test::le16(8));
    aes.local_extra = aes.central_extra;
    add("WinZip AES", archive_of({aes}), "encrypted ZIP entries are not supported");
    ZipTestEntry crypt = file("a.png");
    crypt.flags = 1;
    add("traditional encryption", archive_of({crypt}), "encrypted ZIP entries are not supported");
    ZipTestEntry disk = file("a.png");
    disk.disk_number = 1;
    add("entry on another disk", archive_of({disk}), "multi-disk ZIP is not supported");
  }
  {
    // build_zip writes a zero CRC and zero sizes into the local header and puts the real values
    // after the data. Zeros under the descriptor flag are the accepted form of disagreement with
    // the central record.
    ZipTestEntry dd = file("a.png", "described later", true);
    dd.data_descriptor = true;
    add("data descriptor", archive_of({dd}), "", {"a.png"});
    // Still carries the descriptor flag and zero local sizes, but a CRC that is neither zero nor
    // the real one. The flag does not excuse a wrong value.
    ZipTestEntry dd_bad = dd;
    dd_bad.local_crc = 0x12345678;
    add("data descriptor with another local CRC", archive_of({dd_bad}),
        "local header sizes or CRC do not match central directory");
    // No descriptor here, so the local CRC must equal the central one; the sizes agree and only
    // the CRC is off.
    ZipTestEntry sizes = file("a.png", "abc");
    sizes.local_crc = 7;
    add("local CRC differs", archive_of({sizes}),
        "local header sizes or CRC do not match central directory");
    ZipTestEntry method = file("a.png");
    method.local_method = 8;
    add("local method differs", archive_of({method}),
        "local header compression method does not match central directory");
    ZipTestEntry flags = file("a.png");
    flags.local_flags = 0x0800;
    add("local flags differ", archive_of({flags}),
        "local header flags do not match central directory");
    ZipTestEntry name = file("a.png");
    name.local_name = "b.png";
    add("local name differs", archive_of({name}),
        "local header filename does not match central directory");
    // The two names would be equal if backslashes were first turned into slashes. The refusal
    // shows that the stored bytes are compared, not the normalised paths.
    ZipTestEntry same_text = file("a.png");
    same_text.local_name = "a\\png";
    same_text.name = "a/png";
    add("local name bytes differ", archive_of({same_text}),
        "local header filename does not match central directory");
  }
  {
    // The end record declares 3 entries while the directory holds 4 records, so the reader has to
    // notice what is left after the declared count.
    ZipTestArchive more = archive_of({file("a.png"), file("b.png"), file("c.png")});
    more.extra_central_records = 1;
    add("holds more than declared", more, "ZIP entry count does not match central directory");
    // A central record has 46 fixed bytes, so three need at least 138. The two here take 2 * (46 +
    // 5) = 102, which is why the size check answers before the count check.
    ZipTestArchive fewer = archive_of({file("a.png"), file("b.png")});
    fewer.declared_count = 3;
    // Two records cannot fill the directory of three: refused before the entries are listed.
    add("holds fewer than declared", fewer, "ZIP central directory is too small for its 3 entries");
  }
  {
    // Only this entry is written with zip64 fields; small.png keeps plain 32-bit ones. The reader
    // must decide record by record.
    ZipTestEntry big = file("big.png", std::string(3000, 'z'), true);
    big.zip64 = true;
    ZipTestArchive z = archive_of({big, file("small.png")});
    z.zip64_end = true;
    add("zip64 records", z, "", {"big.png", "small.png"});
    // The stored offsets do not count the 77 bytes in front, as with an archive glued to another
    // file. The reader has to work out the shift before it can find the local headers.
    ZipTestArchive prefixed = archive_of({file("a.png"), file("b.png", "bb", true)});
    prefixed.prefix = std::string(77, 'P');
    add("prefixed data", prefixed, "", {"a.png", "b.png"});
    // The catalog tolerates bytes after the comment, whereas has_zip_end_record, tested further
    // down, does not.
    ZipTestArchive comment = archive_of({file("a.png")});
    comment.comment = "a comment";
    comment.trailing = "junk after the comment";
    add("trailing data", comment, "", {"a.png"});
  }
  {
    // Info-ZIP Unicode Path name for a CP866 name; the local header has none.
    ZipTestEntry u = file("\x84\xAE\xAA.png");
    u.central_extra = qelvo_test::unicode_path_extra(u.name, "\xD0\xBD\xD0\xBE\xD0\xB2.png");
    add("unicode path in the central record", archive_of({u}), "",
        {"\xD0\xBD\xD0\xBE\xD0\xB2.png"});
    // The reverse: the central record has only raw bytes, so the listed name can come only from
    // reading the local header.
    ZipTestEntry l = file("\x84\xAE\xAA.png");
    l.local_extra = qelvo_test::unicode_path_extra(l.name, "\xD0\xBD\xD0\xBE\xD0\xB2.png");
    add("unicode path in the local header", archive_of({l}), "", {"\xD0\xBD\xD0\xBE\xD0\xB2.png"});
    // 304 bytes in one path part is accepted: the limit is 1024 bytes for the whole name, not 255
    // for a part.
    ZipTestEntry long_name = file(std::string(300, 'n') + ".png");
    add("name over 255 bytes", archive_of({long_name}), "", {std::string(300, 'n') + ".png"});
  }
  return cases;
}

TEST(ZipReader, HostileAndUnusualArchives) {
  // The table is a temporary that the range-for keeps alive to the end of the loop, so the
  // references into it stay valid.
  for (const HostileCase& c : hostile_cases()) {
    SCOPED_TRACE(c.label);
    ryn::ZipCatalog catalog;
    std::string error;
    const bool ok = read_both(qelvo_test::build_zip(c.archive), catalog, error);
    EXPECT_EQ(ok, std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
    if (ok) {
      EXPECT_EQ(names_of(catalog), c.names);
    }
  }
}

TEST(ZipReader, DamagedContainersAndTheirFailureClass) {
  // The sound archive from which the damaged ones are cut, so each case differs from a readable
  // archive by one known damage.
  const std::string good =
      qelvo_test::build_zip(archive_of({file("a.png", "aaaa"), file("b.png")}));
  // failure_class 1 stands here for archives that may be incomplete or unavailable, 2 for those
  // that are damaged or refused.
  struct Case {
    const char* label;
    std::string bytes;
    const char* error;
    int failure_class;
  };
  // The search for the end signature runs from the back, so it finds the end record. With the
  // directory gone, 40 filler bytes and a 22-byte end record make 62 bytes, too few for the
  // 102-byte directory the record declares. In the overwritten case the length is kept, so the
  // declared offset lands inside the filler.
  const std::vector<Case> cases = {
      {"half copied", good.substr(0, good.size() / 2), "ZIP end record not found", 1},
      {"empty file", "", "ZIP end record not found", 1},
      {"not a ZIP", "plain text, no archive here at all.", "ZIP end record not found", 1},
      // The end record is intact but points at nothing: the archive is damaged, not incomplete.
      {"central directory gone",
       std::string(40, 'x') + good.substr(good.rfind(std::string("PK\x05\x06", 4))),
       "invalid ZIP central directory: end of stream", 2},
      // The end record points at bytes that are no central record: the walk finds none.
      {"central directory overwritten",
       std::string(good.rfind(std::string("PK\x05\x06", 4)), 'x') +
           good.substr(good.rfind(std::string("PK\x05\x06", 4))),
       "ZIP central directory is incomplete", 1},
      {"end record cut", good.substr(0, good.size() - 3), "ZIP end record not found", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ryn::ZipCatalog catalog;
    std::string error;
    EXPECT_FALSE(read_both(c.bytes, catalog, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ryn::classify_zip_failure(error), c.failure_class);
  }
  qelvo_test::TempDir dir;
  ryn::ZipCatalog catalog;
  std::string error;
  // A file that cannot be opened is only possible for the path reader, so this case goes round
  // read_both. The text ends with the system's own reason.
  EXPECT_FALSE(ryn::read_central_directory(dir.file("missing.zip"), catalog, error));
  EXPECT_EQ(error, "cannot open ZIP: No such file or directory");
  EXPECT_EQ(ryn::classify_zip_failure(error), 1);
  // The class is derived from the text alone, so these need no archive. Changing the wording of an
  // error in the reader can therefore change its class.
  EXPECT_EQ(ryn::classify_zip_failure("ZIP source changed during extraction"), 1);
  EXPECT_EQ(ryn::classify_zip_failure("unsafe ZIP entry path"), 2);
}

// The end-record test is stricter than the catalog reader: the record and its comment have to
// finish exactly at the last byte.
TEST(ZipReader, EndRecordMustEndTheFile) {
  qelvo_test::TempDir dir;
  ZipTestArchive a = archive_of({file("a.png")});
  // The comment makes the record's length depend on its comment-length field. One byte more or one
  // less than the declared 5 must both fail.
  a.comment = "hello";
  const std::string exact = qelvo_test::build_zip(a);
  const std::string path = dir.file("a.zip");
  struct Case {
    std::string bytes;
    bool found;
  };
  // The 70,000 bytes in front exceed the longest possible end record, 22 + 65,535 bytes, so a
  // reader that looks only at the tail must still find it. The 21 zero bytes are one short of the
  // smallest end record.
  for (const Case& c : std::vector<Case>{{exact, true},
                                         {exact + "x", false},
                                         {exact.substr(0, exact.size() - 1), false},
                                         {std::string(70000, 'y') + exact, true},
                                         {std::string(21, '\0'), false}}) {
    qelvo_test::write_text_file(path, c.bytes);
    EXPECT_EQ(ryn::has_zip_end_record(path), c.found);
    EXPECT_EQ(ryn::has_zip_end_record_memory(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                             c.bytes.size()),
              c.found);
  }
  // A missing file is simply "no end record"; there is no error text to pass back.
  EXPECT_FALSE(ryn::has_zip_end_record(dir.file("missing.zip")));
}

// Codes without a text of their own fall back to "unknown error". That holds for -107, which lies
// between known codes, and for the positive 1.
TEST(ZipReader, ErrorTexts) {
  EXPECT_EQ(ryn::zip_error_text(0), "ok");
  EXPECT_EQ(ryn::zip_error_text(-100), "end of list");
  EXPECT_EQ(ryn::zip_error_text(-103), "invalid format");
  EXPECT_EQ(ryn::zip_error_text(-105), "CRC mismatch");
  EXPECT_EQ(ryn::zip_error_text(-111), "open error");
  EXPECT_EQ(ryn::zip_error_text(-3), "compressed data error");
  EXPECT_EQ(ryn::zip_error_text(-107), "unknown error");
  EXPECT_EQ(ryn::zip_error_text(1), "unknown error");
}

}  // namespace
