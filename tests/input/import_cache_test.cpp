// The managed import cache: folder names, the ready marker, extract-once and reuse, replacement
// of unsealed folders, not-ready and rejected archives, free space, the commit with its
// rollback, the listing of extracted files and the archive identity key.
#include "input/import/import_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/hash.h"
#include "input/zip/zip_reader.h"
#include "test_util.h"
#include "zip_test_support.h"

namespace {

using qelvo_test::ZipTestArchive;
using qelvo_test::ZipTestEntry;

ZipTestEntry file(const std::string& name, const std::string& data = "data") {
  ZipTestEntry e;
  e.name = name;
  e.data = data;
  return e;
}

std::string zip_of(std::vector<ZipTestEntry> entries) {
  ZipTestArchive a;
  a.entries = std::move(entries);
  return qelvo_test::build_zip(a);
}

// Makes the free-space check see a volume of the given size and free space while it lives.
class FakeVolume {
 public:
  // The numbers go into static members because the probe is a plain function and has no object to
  // read them from. So there can be one FakeVolume at a time: a second would overwrite the numbers
  // of the first, and its end would remove the probe for both.
  FakeVolume(std::uint64_t available, std::uint64_t total) {
    available_ = available;
    total_ = total;
    ryn::set_volume_space_probe_for_testing(&probe);
  }
  // The probe has to be taken out again, or later tests in the same process would go on seeing the
  // invented volume.
  ~FakeVolume() { ryn::set_volume_space_probe_for_testing(nullptr); }
  FakeVolume(const FakeVolume&) = delete;
  FakeVolume& operator=(const FakeVolume&) = delete;

 private:
  static bool probe(const std::filesystem::path&, ryn::VolumeSpace& space) {
    space.available = available_;
    space.total = total_;
    return true;
  }
  static inline std::uint64_t available_ = 0;
  static inline std::uint64_t total_ = 0;
};

// Lists hidden names too, so a staging or backup folder left behind shows up in the comparisons
// below. Sorted, because directory iteration has no fixed order.
std::vector<std::string> folder_names(const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ImportCache, FolderNames) {
  // After the "zip_" prefix, ASCII letters, digits, "-" and "_" stay and other bytes become "_".
  // This goes byte by byte: the two UTF-8 bytes of ä and the "!" make three underscores. An empty
  // key gets the fixed name zip_archive.
  EXPECT_EQ(ryn::managed_zip_folder_name("1234"), "zip_1234");
  EXPECT_EQ(ryn::managed_zip_folder_name("C:\\in\\a.zip|10|20|sig:ab"),
            "zip_C__in_a_zip_10_20_sig_ab");
  EXPECT_EQ(ryn::managed_zip_folder_name(""), "zip_archive");
  EXPECT_EQ(ryn::managed_zip_folder_name("\xC3\xA4!"), "zip____");
  EXPECT_EQ(ryn::managed_zip_folder_name("a-b_C9"), "zip_a-b_C9");
}

TEST(ImportCache, ReadyMarkerMustBeExact) {
  qelvo_test::TempDir dir;
  const std::filesystem::path marker = dir.path() / ".ready";
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The marker is compared byte for byte. Forms that look the same in an editor, such as a Windows
  // line end, a trailing space, a missing newline or a byte order mark, do not count, and neither
  // does another version number.
  for (const Case& c : std::vector<Case>{{"ryn-managed-zip-cache-v3\n", true},
                                         {"ryn-managed-zip-cache-v3\r\n", false},
                                         {"ryn-managed-zip-cache-v3 \n", false},
                                         {"ryn-managed-zip-cache-v3\n ", false},
                                         {"ryn-managed-zip-cache-v3", false},
                                         {"ryn-managed-zip-cache-v2\n", false},
                                         {"\xEF\xBB\xBFryn-managed-zip-cache-v3\n", false},
                                         {"", false}}) {
    qelvo_test::write_text_file(marker, c.bytes);
    EXPECT_EQ(ryn::is_valid_ready_marker(marker), c.valid) << c.bytes;
  }
  EXPECT_FALSE(ryn::is_valid_ready_marker(dir.path() / "missing"));
}

TEST(ImportCache, ExtractsOnceAndReusesTheReadyFolder) {
  qelvo_test::TempDir dir;
  const std::string root = (dir.path() / "managed_imports").string();
  const std::string archive = dir.file("art.zip");
  // Three of the six entries are expected: notes.txt is no picture, and the __MACOSX folder and
  // the names starting with "._" are skipped. The upper-case TIF shows that the extension is
  // matched without regard to case.
  qelvo_test::write_text_file(
      archive, zip_of({file("b.png", "B"), file("sub/a.TIF", "A"), file("notes.txt"),
                       file("__MACOSX/._b.png"), file("sub/._a.png"), file("a.pdf", "%PDF")}));
  const ryn::ZipExtractResult first = ryn::extract_zip_to_managed_cache_in(root, archive, "1234");
  ASSERT_TRUE(first.ok) << first.error;
  const std::filesystem::path ready = std::filesystem::path(root) / "zip_1234";
  EXPECT_EQ(first.directory, ready.string());
  // The list is sorted by path and not in the order of the archive, where b.png comes first.
  EXPECT_EQ(first.files,
            (std::vector<std::string>{(ready / "a.pdf").string(), (ready / "b.png").string(),
                                      (ready / "sub/a.TIF").string()}));
  EXPECT_FALSE(first.source_not_ready);
  EXPECT_EQ(qelvo_test::read_text_file(ready / ".ready"), ryn::kManagedZipReadyMarker);
  EXPECT_EQ(folder_names(root), (std::vector<std::string>{"zip_1234"}));

  // The second import does not look at the archive at all.
  std::filesystem::remove(archive);
  // The archive has been deleted by now, so success can come only from the sealed folder, found by
  // the key 1234.
  const ryn::ZipExtractResult again = ryn::extract_zip_to_managed_cache_in(root, archive, "1234");
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.directory, first.directory);
  EXPECT_EQ(again.files, first.files);
}

TEST(ImportCache, UnsealedFolderIsReplacedThroughABackup) {
  qelvo_test::TempDir dir;
  const std::filesystem::path root = dir.path() / "managed_imports";
  const std::filesystem::path ready = root / "zip_k";
  std::filesystem::create_directories(ready);
  qelvo_test::write_text_file(ready / "stale.png", "old");
  // A marker is present but ends in a Windows line end, so the folder counts as unsealed and must
  // not be used again.
  qelvo_test::write_text_file(ready / ".ready", "ryn-managed-zip-cache-v3\r\n");
  const std::string archive = dir.file("a.zip");
  qelvo_test::write_text_file(archive, zip_of({file("fresh.png", "new")}));
  const ryn::ZipExtractResult result =
      ryn::extract_zip_to_managed_cache_in(root.string(), archive, "k");
  ASSERT_TRUE(result.ok) << result.error;
  // stale.png has gone: the folder is replaced as a whole and not merged, otherwise files of an
  // earlier state would be imported with the new ones. The origin file holds the archive's path
  // and a newline.
  EXPECT_EQ(qelvo_test::tree_contents(ready),
            (std::map<std::string, std::string>{{".ready", ryn::kManagedZipReadyMarker},
                                                {ryn::kManagedZipOriginFile, archive + "\n"},
                                                {"fresh.png", "new"}}));
  // The record names the archive behind every file of the folder; paths outside the cache stay.
  EXPECT_EQ(ryn::managed_import_origin_in(root.string(), (ready / "fresh.png").string()), archive);
  EXPECT_EQ(ryn::managed_import_origin_in(root.string(), archive), archive);
  // Without its record, a file in the cache has no known archive, and the answer is nullopt. That
  // differs from a path outside the cache, which is returned as it came.
  std::filesystem::remove(ready / ryn::kManagedZipOriginFile);
  EXPECT_EQ(ryn::managed_import_origin_in(root.string(), (ready / "fresh.png").string()),
            std::nullopt);
  // The backup made during the replacement is gone once the new folder is in place.
  EXPECT_EQ(folder_names(root), (std::vector<std::string>{"zip_k"}));
}

TEST(ImportCache, NotReadyRejectedAndUnavailable) {
  qelvo_test::TempDir dir;
  const std::string root = (dir.path() / "managed_imports").string();
  std::filesystem::create_directories(root);
  const std::string whole = zip_of({file("a.png", std::string(4000, 'a'))});
  const std::string partial = dir.file("partial.zip");
  // A ZIP ends with its end record, so cutting off the last 100 bytes removes it, as in a file
  // that is still being copied.
  qelvo_test::write_text_file(partial, whole.substr(0, whole.size() - 100));
  const std::string bad = dir.file("bad.zip");
  qelvo_test::write_text_file(bad, zip_of({file("../a.png")}));
  const std::string good = dir.file("good.zip");
  qelvo_test::write_text_file(good, whole);
  const std::string text = dir.file("a.txt");
  // The bytes are those of a valid archive, so the refusal below comes from the name and not from
  // the content.
  qelvo_test::write_text_file(text, whole);

  ryn::ZipExtractResult r = ryn::extract_zip_to_managed_cache_in(root, partial, "p");
  EXPECT_FALSE(r.ok);
  // This flag parts the sources that may become readable later, such as a partial or missing file,
  // from archives that are refused for what they hold, such as the one with "../" in a path.
  EXPECT_TRUE(r.source_not_ready);
  EXPECT_EQ(r.error, "ZIP end record not found");
  r = ryn::extract_zip_to_managed_cache_in(root, dir.file("missing.zip"), "m");
  EXPECT_TRUE(r.source_not_ready);
  EXPECT_EQ(r.error, "cannot open ZIP: No such file or directory");
  r = ryn::extract_zip_to_managed_cache_in(root, bad, "b");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.source_not_ready);
  EXPECT_EQ(r.error, "unsafe ZIP entry path: ../a.png");
  r = ryn::extract_zip_to_managed_cache_in(root, text, "t");
  EXPECT_EQ(r.error, "Not a ZIP archive");
  r = ryn::extract_zip_to_managed_cache_in("", good, "g");
  EXPECT_EQ(r.error, "Managed import cache root is unavailable");
  // None of the refused archives left anything in the root, not even a staging folder.
  EXPECT_TRUE(std::filesystem::is_empty(root));

  struct Probe {
    std::string path;
    int status;
    const char* message;
  };
  // Probing sorts the same files into three results: 0 for a usable archive, 1 for one that is not
  // ready yet and 2 for a refusal.
  for (const Probe& p : std::vector<Probe>{{partial, 1, "ZIP end record not found"},
                                           {bad, 2, "unsafe ZIP entry path: ../a.png"},
                                           {good, 0, "ok"},
                                           {text, 2, "not a ZIP archive"}}) {
    const ryn::ZipProbeResult probe = ryn::probe_zip_archive_in(root, p.path);
    EXPECT_EQ(probe.status, p.status) << p.path;
    EXPECT_EQ(probe.message, p.message) << p.path;
  }
  const ryn::ZipProbeResult no_root = ryn::probe_zip_archive_in("", good);
  EXPECT_EQ(no_root.status, 2);
  EXPECT_EQ(no_root.message, "Managed import cache root is unavailable");
}

TEST(ImportCache, FreeSpaceIsCheckedBeforeAnyByteIsExtracted) {
  std::string error;
  // Exactly as much free space as required is enough; one byte less is not.
  EXPECT_TRUE(ryn::check_available_space(100, 100, error));
  EXPECT_FALSE(ryn::check_available_space(99, 100, error));
  EXPECT_EQ(error,
            "not enough disk space for ZIP extraction: required 100 bytes, available 99 bytes");

  qelvo_test::TempDir dir;
  const std::filesystem::path root = dir.path() / "managed_imports";
  EXPECT_FALSE(ryn::check_free_space_for_extraction(dir.path() / "missing", 1, error));
  EXPECT_EQ(error, "cannot determine free space for ZIP extraction: No such file or directory");

  // An entry that declares an exabyte (zip64) fails before anything is written.
  ZipTestEntry huge = file("huge.png", "tiny");
  huge.zip64 = true;
  // The declared size is 2 to the power of 60 while the data has four bytes. Such a size does not
  // fit the 32-bit fields of a plain ZIP, so both the entry and the end of the archive use their
  // zip64 form.
  huge.uncompressed_size = 1ull << 60;
  ZipTestArchive a;
  a.entries = {huge};
  a.zip64_end = true;
  const std::string archive = dir.file("huge.zip");
  qelvo_test::write_text_file(archive, qelvo_test::build_zip(a));
  // A tenth of 2,000,000 is the margin of 200,000 bytes. It is added to the declared size, so the
  // required number below is 1152921504606846976 + 200000.
  const FakeVolume volume(1000000, 2000000);
  const ryn::ZipExtractResult r = ryn::extract_zip_to_managed_cache_in(root.string(), archive, "h");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "not enough disk space for ZIP extraction: required 1152921504607046976 bytes, "
            "available 1000000 bytes (including 200000 bytes kept free)");
  // The root itself has been created by then, but it holds no folder for the archive.
  EXPECT_TRUE(std::filesystem::is_empty(root));
  EXPECT_EQ(ryn::probe_zip_archive_in(root.string(), archive).status, 2);
}

// What archives may do to the cache's volume: only the entries the import can use are written,
// the volume keeps a tenth of its size (at most 1 GiB) free, and entries may not expand beyond
// the ratio cap; an archive declaring too many entries is refused before they are read.
TEST(ImportCache, ArchivesCannotFillTheVolume) {
  // A tenth of 200,000,000 bytes is 20,000,000. For a volume of 1 TiB a tenth would be far above 1
  // GiB, so the cap applies.
  EXPECT_EQ(ryn::zip_free_space_margin(200000000), 20000000u);
  EXPECT_EQ(ryn::zip_free_space_margin(1ull << 40), ryn::kZipFreeSpaceMarginCap);
  std::string error;
  // The margin is added to what is required: 100 and 50 need 150 bytes, and 149 fail.
  EXPECT_TRUE(ryn::check_available_space(150, 100, 50, error));
  EXPECT_FALSE(ryn::check_available_space(149, 100, 50, error));
  EXPECT_EQ(error,
            "not enough disk space for ZIP extraction: required 150 bytes, available 149 bytes "
            "(including 50 bytes kept free)");

  qelvo_test::TempDir dir;
  const std::filesystem::path root = dir.path() / "managed_imports";
  std::filesystem::create_directories(root);
  auto write_archive = [&](const std::string& name, std::vector<ZipTestEntry> entries) {
    const std::string path = dir.file(name);
    qelvo_test::write_text_file(path, zip_of(std::move(entries)));
    return path;
  };
  auto deflated = [](const std::string& name, std::size_t zeros) {
    ZipTestEntry e = file(name, std::string(zeros, '\0'));
    e.deflate = true;
    return e;
  };

  // A 200 MB volume with 200 MB free: 185 MB of images would leave less than its 20 MB margin.
  {
    const FakeVolume volume(200000000, 200000000);
    // 180,000,000 bytes and the margin of 20,000,000 come to exactly what is free, so they pass;
    // the next byte does not.
    EXPECT_TRUE(ryn::check_free_space_for_extraction(root, 180000000, error));
    EXPECT_FALSE(ryn::check_free_space_for_extraction(root, 180000001, error));
    EXPECT_EQ(error,
              "not enough disk space for ZIP extraction: required 200000001 bytes, available "
              "200000000 bytes (including 20000000 bytes kept free)");
  }

  // A large entry the import cannot use is never written, and does not count against the space.
  {
    const FakeVolume volume(20000000, 100000000);  // 10 MB margin, 10 MB to use
    const std::string archive =
        write_archive("mixed.zip", {deflated("data.bin", 12u << 20), file("art/a.png", "A"),
                                    file("readme.txt", "hello")});
    EXPECT_EQ(ryn::probe_zip_archive_in(root.string(), archive).status, 0);
    const ryn::ZipExtractResult r = ryn::extract_zip_to_managed_cache_in(root.string(), archive, "m");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(qelvo_test::tree_contents(r.directory),
              (std::map<std::string, std::string>{{".ready", ryn::kManagedZipReadyMarker},
                                                  {ryn::kManagedZipOriginFile, archive + "\n"},
                                                  {"art/a.png", "A"}}));
  }

  // An image entry that expands 1000 times: refused before a byte of it is written.
  {
    // A terabyte is free, so the space check cannot be what refuses this archive.
    const FakeVolume volume(1ull << 40, 1ull << 41);
    // The sizes are what the archive declares (the extraction holds every entry to them).
    ZipTestEntry flat = deflated("flat.tif", 4096);
    // The archive claims 80 MiB for data that holds 4096 zeros. The claim has to be above 64 MiB,
    // the size up to which an entry's own ratio is not held, as the block with sixteen entries
    // shows.
    flat.uncompressed_size = 80u << 20;
    const std::string archive = write_archive("bomb.zip", {flat});
    ryn::ZipCatalog catalog;
    // How small the zeros are packed depends on the compressor, so the packed size is read from
    // the archive's directory to build the expected text.
    ASSERT_TRUE(ryn::read_central_directory(archive, catalog, error)) << error;
    const std::string expected =
        "ZIP entry expands beyond the compression ratio limit: flat.tif (83886080 bytes from " +
        std::to_string(catalog.entries[0].compressed_size) + ", the limit is 200 to 1)";
    const ryn::ZipExtractResult r = ryn::extract_zip_to_managed_cache_in(root.string(), archive, "b");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, expected);
    EXPECT_EQ(ryn::probe_zip_archive_in(root.string(), archive).message, expected);
    // zip_m is the folder of the block before, so these blocks depend on their order. The refused
    // archive added nothing beside it.
    EXPECT_EQ(folder_names(root), (std::vector<std::string>{"zip_m"}));
  }

  // More than 32 GiB of images in all.
  {
    // The catalog is filled by hand, as no real archive is needed to test the limits.
    ryn::ZipCatalog catalog;
    for (int i = 0; i < 3; ++i) {
      ryn::ZipEntryRecord e;
      e.name = std::to_string(i) + ".tif";
      e.uncompressed_size = 12ll << 30;
      // The packed size equals the full size, a ratio of 1 to 1, so just the total can be at
      // fault: 3 * 12 GiB is 36 GiB against a limit of 32.
      e.compressed_size = 12ll << 30;
      catalog.entries.push_back(e);
    }
    // This step comes before the check of the limits, since the total in the catalog is expected
    // to be right after it: the test sets the sizes of the entries and never the total.
    ryn::keep_importable_entries(catalog);
    EXPECT_EQ(catalog.total_uncompressed, 36ull << 30);
    EXPECT_FALSE(ryn::check_zip_import_limits(catalog, error));
    EXPECT_EQ(error,
              "ZIP archive expands beyond the import limit: 38654705664 bytes of images, the "
              "limit is 34359738368 bytes");
  }

  // Sixteen entries of 64 MiB, each at the size below which an entry's own ratio is not held,
  // from 64 KiB each: 1 GiB from 1 MiB is refused for the archive as a whole. The same images
  // from 1 MiB each (64 to 1) pass.
  {
    // Sixteen times 64 KiB is 1 MiB for 1 GiB of images, or 1024 to 1. With 1 MiB each it is 16
    // MiB, or 64 to 1, which is under the limit of 200.
    for (const auto& [packed, ok] : {std::pair{64ll << 10, false}, std::pair{1ll << 20, true}}) {
      ryn::ZipCatalog catalog;
      for (int i = 0; i < 16; ++i) {
        ryn::ZipEntryRecord e;
        e.name = "page" + std::to_string(i) + ".tif";
        e.uncompressed_size = 64ll << 20;
        e.compressed_size = packed;
        catalog.entries.push_back(e);
      }
      ryn::keep_importable_entries(catalog);
      error.clear();
      EXPECT_EQ(ryn::check_zip_import_limits(catalog, error), ok) << packed;
      if (!ok) {
        EXPECT_EQ(error,
                  "ZIP archive expands beyond the compression ratio limit: 16 image(s) of "
                  "1073741824 bytes from 1048576, the limit is 200 to 1");
      }
    }
  }

  // A central directory that declares ten thousand and one entries: refused from the count
  // alone, before one entry is read.
  {
    ZipTestArchive many;
    many.entries = {file("f.png", "x")};
    // The archive holds a single entry and merely claims 10001. The message repeats the claimed
    // number, so it cannot come from counting what was read.
    many.declared_count = 10001;
    const std::string archive = dir.file("many.zip");
    qelvo_test::write_text_file(archive, qelvo_test::build_zip(many));
    const ryn::ZipExtractResult r = ryn::extract_zip_to_managed_cache_in(root.string(), archive, "n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "ZIP archive lists 10001 entries, more than the 10000 an archive may hold");
    EXPECT_EQ(folder_names(root), (std::vector<std::string>{"zip_m"}));
  }
}

// The expansion ratio at its edge, for one large entry and for the archive's images together:
// exactly 200 to 1 passes, one byte more is refused. Sixteen entries of 64,000,000 bytes stay
// below the size at which an entry's own ratio is held.
TEST(ImportCache, CompressionRatioHoldsAtItsEdge) {
  // Builds a catalog of equal entries. The extra byte goes to the first entry alone, so it raises
  // the total by one however many entries there are.
  const auto catalog_of = [](int count, std::uint64_t size, std::uint64_t packed, bool one_more) {
    ryn::ZipCatalog catalog;
    for (int i = 0; i < count; ++i) {
      ryn::ZipEntryRecord e;
      e.name = "page" + std::to_string(i) + ".tif";
      e.uncompressed_size = static_cast<std::int64_t>(size + (one_more && i == 0 ? 1 : 0));
      e.compressed_size = static_cast<std::int64_t>(packed);
      catalog.entries.push_back(e);
    }
    // Has to run before the catalog is checked, as it brings the totals in line with the entries.
    ryn::keep_importable_entries(catalog);
    return catalog;
  };
  // The numbers divide evenly: 100,000,000 by 500,000 is 200, and so is 64,000,000 by 320,000. One
  // more byte is therefore the smallest step over the limit.
  const struct {
    const char* name;
    ryn::ZipCatalog catalog;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"one entry at 200 to 1", catalog_of(1, 100000000, 500000, false), nullptr},
      {"one entry a byte over", catalog_of(1, 100000000, 500000, true),
       "ZIP entry expands beyond the compression ratio limit: page0.tif (100000001 bytes from "
       "500000, the limit is 200 to 1)"},
      {"sixteen entries at 200 to 1", catalog_of(16, 64000000, 320000, false), nullptr},
      {"sixteen entries a byte over", catalog_of(16, 64000000, 320000, true),
       "ZIP archive expands beyond the compression ratio limit: 16 image(s) of 1024000001 bytes "
       "from 5120000, the limit is 200 to 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(ryn::check_zip_import_limits(c.catalog, error), c.refusal == nullptr);
    // An accepted catalog must also leave the error text empty; the string is new in each round,
    // so no text from an earlier case can hide here.
    EXPECT_EQ(error, c.refusal == nullptr ? "" : c.refusal);
  }
}

TEST(ImportCache, CommitReplacesAndRollsBack) {
  qelvo_test::TempDir dir;
  const std::filesystem::path destination = dir.path() / "zip_x";
  const std::filesystem::path stage = dir.path() / ".qelvo-zip-stage.1.2.3";
  std::string error;

  std::filesystem::create_directories(stage);
  qelvo_test::write_text_file(stage / "a.png", "first");
  ASSERT_TRUE(ryn::commit_extraction_directory(stage, destination, error)) << error;
  EXPECT_EQ(qelvo_test::read_text_file(destination / "a.png"), "first");

  // The commit before moved the stage to its destination, so the stage has to be made again for a
  // second one.
  std::filesystem::create_directories(stage);
  qelvo_test::write_text_file(stage / "b.png", "second");
  ASSERT_TRUE(ryn::commit_extraction_directory(stage, destination, error)) << error;
  // a.png of the first commit is gone: a commit swaps the whole folder and does not add to it.
  EXPECT_EQ(qelvo_test::tree_contents(destination),
            (std::map<std::string, std::string>{{"b.png", "second"}}));
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"zip_x"}));

  // The final move fails (the stage is gone): the previous folder comes back.
  EXPECT_FALSE(ryn::commit_extraction_directory(stage, destination, error));
  // The previous folder is first moved aside and then the stage cannot be moved in, because it no
  // longer exists. The error names the failed move, and the checks after it show the old content
  // back under its own name with no backup left over.
  EXPECT_EQ(error,
            "Cannot finalize extraction directory: code=2, message='No such file or directory'");
  EXPECT_EQ(qelvo_test::tree_contents(destination),
            (std::map<std::string, std::string>{{"b.png", "second"}}));
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"zip_x"}));

  std::error_code ec;
  // The failure comes back as false and an error code and not as an exception. The source is
  // missing here, which gives code 2.
  EXPECT_FALSE(ryn::rename_with_retry(stage, dir.path() / "y", ec));
  EXPECT_EQ(ryn::format_error_code(ec), "code=2, message='No such file or directory'");
}

TEST(ImportCache, UniqueSiblingFolders) {
  qelvo_test::TempDir dir;
  std::filesystem::path a;
  std::filesystem::path b;
  std::string error;
  // The parent "new" does not exist yet, so the call has to create it along with the folder.
  ASSERT_TRUE(
      ryn::create_unique_sibling_directory(dir.path() / "new/zip_k", ".qelvo-zip-stage", a, error));
  ASSERT_TRUE(
      ryn::create_unique_sibling_directory(dir.path() / "new/zip_k", ".qelvo-zip-stage", b, error));
  // Same target and same prefix, yet two folders: the changing parts of the name keep imports that
  // run at the same time out of each other's stage.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), dir.path() / "new");
  const std::string name = a.filename().string();
  // prefix "." steady-clock nanoseconds "." counter "." attempt
  ASSERT_EQ(name.rfind(".qelvo-zip-stage.", 0), 0u);
  EXPECT_EQ(std::count(name.begin(), name.end(), '.'), 4);
  // The last number is the attempt, and 0 means that the first name tried was free.
  EXPECT_EQ(name.substr(name.size() - 2), ".0");
  EXPECT_TRUE(std::filesystem::is_directory(a));

  // A plain file stands where the parent folder should be, so creating the parent has to fail with
  // an error text.
  qelvo_test::write_text_file(dir.path() / "file", "");
  EXPECT_FALSE(ryn::create_unique_sibling_directory(dir.path() / "file/zip_k", "p", a, error));
  EXPECT_EQ(error.rfind("Cannot create extraction parent directory: ", 0), 0u) << error;
}

TEST(ImportCache, ListingOfExtractedFiles) {
  qelvo_test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "b/c");
  for (const char* name : {"z.png", "a.JPG", "b/c/x.webp", "b/y.psd", "b/n.txt", "b/.DS_Store",
                           "b/._y.png", "A.tif"}) {
    qelvo_test::write_text_file(dir.path() / name, "x");
  }
  std::filesystem::create_directories(dir.path() / "__MACOSX");
  qelvo_test::write_text_file(dir.path() / "__MACOSX/x.png", "x");
  // The link has an image name and points to a real image, but it is not in the expected list:
  // links are not followed.
  std::filesystem::create_symlink(dir.path() / "z.png", dir.path() / "link.png");
  std::vector<std::string> expected;
  // The order is by bytes over the whole path, so upper-case A.tif comes before a.JPG, and the
  // files of b stand between a.JPG and z.png.
  for (const char* name : {"A.tif", "a.JPG", "b/c/x.webp", "b/y.psd", "z.png"}) {
    expected.push_back((dir.path() / name).string());
  }
  EXPECT_EQ(ryn::list_importable_extracted_files(dir.path()), expected);
  EXPECT_TRUE(ryn::list_importable_extracted_files(dir.path() / "missing").empty());
  // A path that names a file, like one that does not exist, gives an empty list and no error.
  EXPECT_TRUE(ryn::list_importable_extracted_files(dir.path() / "z.png").empty());
}

TEST(ImportCache, RootBesideTheSettingsFile) {
  qelvo_test::TempDir dir;
  const char* previous = std::getenv("QELVO_CONFIG_HOME");
  // The text is copied before the variable is changed, because setenv may make the pointer from
  // getenv invalid. Afterwards the pointer is just tested for null, which tells a variable that
  // was unset from one that was empty.
  const std::string saved = previous ? previous : "";
  setenv("QELVO_CONFIG_HOME", dir.path().c_str(), 1);
  const std::string root = ryn::managed_import_cache_root();
  // The variable is restored before the checks, so a failed check cannot leave other tests with
  // this folder as their settings home.
  if (previous) {
    setenv("QELVO_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("QELVO_CONFIG_HOME");
  }
  EXPECT_EQ(root, (dir.path() / "QELVO" / "managed_imports").string());
  // Asking for the root also creates it; the test made no folder itself.
  EXPECT_TRUE(std::filesystem::is_directory(root));
}

TEST(ImportCache, ArchiveIdentityKey) {
  qelvo_test::TempDir dir;
  const std::string path = dir.file("a.zip");
  // The file does not exist yet, so there is no size or time to use and the signature is the hash
  // of the path alone.
  EXPECT_EQ(ryn::file_identity_signature(path), std::to_string(ryn::fnv1a64(path)));
  qelvo_test::write_text_file(path, "12345");
  // The signature depends on the modification time, so a fixed one is set to make the expected
  // value computable. The hashed text is the path followed by "|5|133444736000000000", where 5 is
  // the size in bytes.
  const std::filesystem::file_time_type when = std::filesystem::file_time_type::clock::from_sys(
      std::chrono::sys_seconds{std::chrono::seconds{1700000000}});
  std::filesystem::last_write_time(path, when);
  // 1700000000 s after 1970 in 100-ns units after 1601.
  EXPECT_EQ(ryn::file_identity_signature(path),
            std::to_string(ryn::fnv1a64(
                path + "|5|" + std::to_string(1700000000LL * 10000000LL + 116444736000000000LL))));
}

}  // namespace
