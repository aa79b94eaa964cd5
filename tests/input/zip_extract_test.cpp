// Safe ZIP extraction: bytes equal to what unzip extracts, hostile entries that must leave
// nothing outside the folder and no partial file inside, archives replaced under our feet, and
// directories swapped for links between two entries.
#include "input/zip/zip_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "input/import/import_cache.h"
#include "input/zip/zip_reader.h"
#include "test_util.h"
#include "zip_test_support.h"

namespace {

std::atomic<int> g_fsync_calls{0};
std::atomic<int> g_syncfs_calls{0};
std::mutex g_synced_mutex;
std::vector<std::string> g_synced_paths;  // what each fsync call named, in order

}  // namespace

// This test program's own fsync and syncfs: they count the calls of the code under test (and
// note what each fsync names) and pass them on to the kernel.
extern "C" int fsync(int fd) {
  ++g_fsync_calls;
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  {
    const std::lock_guard<std::mutex> lock(g_synced_mutex);
    g_synced_paths.emplace_back(target, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" int syncfs(int fd) noexcept {
  ++g_syncfs_calls;
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}

namespace {

using qelvo_test::archive_of;
using qelvo_test::file;
using qelvo_test::ZipTestArchive;
using qelvo_test::ZipTestEntry;

// Lists the archive and extracts it into a fresh "stage" folder inside `dir`.
bool catalog_and_extract(const std::string& archive, const std::filesystem::path& stage,
                         std::string& error) {
  ryn::ZipCatalog catalog;
  if (!ryn::read_central_directory(archive, catalog, error)) return false;
  std::filesystem::create_directories(stage);
  return ryn::extract_zip_catalog(archive, catalog, stage, error);
}

// Extracts the archive's first entry into the existing folder `stage` (its path to
// `first_path`), runs `between`, then extracts the second entry with the same created
// directories: false with the second's error when it is refused.
bool extract_two_entries(const std::string& archive, const std::filesystem::path& stage,
                         const std::function<void()>& between, std::string& first_path,
                         std::string& error) {
  ryn::ZipCatalog catalog;
  ryn::ZipReader reader;
  ryn::ZipCreatedDirectories created;
  std::string out_path;
  if (!ryn::read_central_directory(archive, catalog, error) ||
      !ryn::open_zip_reader(archive, reader, error) || catalog.entries.size() < 2 ||
      reader.archive->goto_first_entry() != 0 ||
      !ryn::extract_zip_entry(reader, catalog.entries[0], stage, created, first_path, error)) {
    ADD_FAILURE() << "the first entry: " << error;
    return false;
  }
  between();
  if (reader.archive->goto_next_entry() != 0) {
    ADD_FAILURE() << "no second entry";
    return false;
  }
  return ryn::extract_zip_entry(reader, catalog.entries[1], stage, created, out_path, error);
}

// Noise that deflate cannot shrink much, larger than the 1 MiB read buffer.
std::string noise(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return s;
}

void expect_same_as_unzip(const std::string& archive, const qelvo_test::TempDir& dir) {
  std::string error;
  const std::filesystem::path stage = dir.path() / "stage";
  ASSERT_TRUE(catalog_and_extract(archive, stage, error)) << error;
  std::map<std::string, std::string> reference;
  ASSERT_TRUE(qelvo_test::unzip_contents(archive, dir.path() / "unzip", reference));
  for (auto& [name, bytes] : reference) {
    // unzip restores a symbolic link; the extraction writes its stored bytes as a plain file.
    if (bytes.rfind("link:", 0) == 0) bytes.erase(0, 5);
  }
  EXPECT_EQ(qelvo_test::tree_contents(stage), reference);
}

TEST(ZipExtract, BytesEqualWhatUnzipExtracts) {
  if (!qelvo_test::have_tool("unzip")) GTEST_SKIP() << "unzip is not installed";
  const std::filesystem::path go = qelvo_test::go_zip_testdata();
  std::vector<std::string> archives;
  if (!go.empty()) {
    for (const char* name :
         {"test.zip", "test-prefix.zip", "test-baddirsz.zip", "test-trailing-junk.zip",
          "readme.zip", "dd.zip", "go-with-datadesc-sig.zip", "crc32-not-streamed.zip",
          "subdir.zip", "symlink.zip", "unix.zip", "winxp.zip", "zip64.zip", "zip64-2.zip",
          "utf8-infozip.zip", "utf8-7zip.zip", "utf8-winrar.zip", "time-22738.zip"}) {
      archives.push_back((go / name).string());
    }
  }
  qelvo_test::TempDir made;
  if (qelvo_test::have_tool("zip")) {
    std::filesystem::create_directories(made.path() / "src/deep/er");
    qelvo_test::write_text_file(made.path() / "src/deep/er/noise.bin", noise(2500000));
    qelvo_test::write_text_file(made.path() / "src/deep/text.txt", std::string(300000, 't'));
    qelvo_test::write_text_file(made.path() / "src/empty.png", "");
    qelvo_test::write_text_file(made.path() / "src/\xD0\xB8\xD0\xBC\xD1\x8F.png", "utf8 name");
    ASSERT_TRUE(qelvo_test::run_tool(
        {"sh", "-c",
         "cd '" + made.path().string() +
             "/src' && zip -q -r ../made.zip . && "
             "zip -q -r -0 ../stored.zip . && zip -q - - < deep/text.txt > ../piped.zip"}));
    // piped.zip holds one entry "-" whose local header carries zip64 sizes.
    for (const char* name : {"made.zip", "stored.zip", "piped.zip"}) {
      archives.push_back((made.path() / name).string());
    }
  }
  if (archives.empty()) GTEST_SKIP() << "no archives to compare";
  for (const std::string& archive : archives) {
    SCOPED_TRACE(archive);
    qelvo_test::TempDir dir;
    expect_same_as_unzip(archive, dir);
  }
}

TEST(ZipExtract, EntryAttributesNeverMakeLinksOrSetModes) {
  const std::filesystem::path go = qelvo_test::go_zip_testdata();
  if (go.empty()) GTEST_SKIP() << "golang-1.19-src is not installed";
  qelvo_test::TempDir dir;
  std::string error;
  // symlink.zip stores a link; unix.zip a read-only file and a world-writable one.
  ASSERT_TRUE(catalog_and_extract((go / "symlink.zip").string(), dir.path() / "s", error)) << error;
  ASSERT_TRUE(catalog_and_extract((go / "unix.zip").string(), dir.path() / "u", error)) << error;
  EXPECT_TRUE(
      std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.path() / "s/symlink")));
  const mode_t umask_now = ::umask(022);
  ::umask(umask_now);
  const auto expected = static_cast<std::filesystem::perms>(0666 & ~umask_now);
  const auto mask = std::filesystem::perms::mask;
  for (const char* name : {"readonly", "hello"}) {
    EXPECT_EQ(std::filesystem::status(dir.path() / "u" / name).permissions() & mask, expected)
        << name;
  }
}

struct HostileExtraction {
  const char* label;
  ZipTestEntry bad;
  std::string error;
};

std::vector<HostileExtraction> hostile_extractions() {
  std::vector<HostileExtraction> cases;
  auto add = [&](const char* label, ZipTestEntry e, const std::string& error) {
    cases.push_back({label, std::move(e), error});
  };
  for (const bool deflate : {false, true}) {
    ZipTestEntry crc = file("sub/bad.png", std::string(5000, 'c'), deflate);
    crc.crc = 0xDEADBEEF;
    add(deflate ? "CRC mismatch, deflated" : "CRC mismatch, stored", crc, "ZIP entry CRC mismatch");
    ZipTestEntry more = file("sub/bad.png", std::string(5000, 'm'), deflate);
    more.uncompressed_size = 100;
    add(deflate ? "declared smaller, deflated" : "declared smaller, stored", more,
        "ZIP entry output exceeds declared uncompressed size: sub/bad.png (declared 100 bytes)");
    ZipTestEntry less = file("sub/bad.png", std::string(5000, 'l'), deflate);
    less.uncompressed_size = 6000;
    add(deflate ? "declared larger, deflated" : "declared larger, stored", less,
        "ZIP entry output size mismatch: sub/bad.png (5000 bytes, declared 6000)");
  }
  ZipTestEntry cut = file("sub/bad.png", noise(5000), true);
  cut.compressed_size = 1000;
  add("compressed size cut short", cut, "ZIP inflate failed: compressed data error");
  ZipTestEntry garbage = file("sub/bad.png", "this is not a deflate stream at all");
  garbage.method = 8;
  garbage.uncompressed_size = 40;
  add("not deflate data", garbage, "ZIP inflate failed: compressed data error");
  ZipTestEntry bomb = file("sub/bad.png", std::string(3 << 20, '\0'), true);
  bomb.uncompressed_size = 1024;
  add("inflates past its declared size", bomb,
      "ZIP entry output exceeds declared uncompressed size: sub/bad.png (declared 1024 bytes)");
  // The name cannot even be resolved; the file is never created.
  add("file name over 255 bytes", file("sub/" + std::string(300, 'n') + ".png"),
      "cannot resolve extracted file path");
  add("folder name over 255 bytes", file(std::string(300, 'd') + "/x.png"),
      "cannot create extraction directory: File name too long");
  return cases;
}

TEST(ZipExtract, HostileEntriesLeaveNothingBehind) {
  for (const HostileExtraction& c : hostile_extractions()) {
    SCOPED_TRACE(c.label);
    qelvo_test::TempDir dir;
    const std::string archive = dir.file("hostile.zip");
    qelvo_test::write_text_file(
        archive,
        qelvo_test::build_zip(archive_of({file("first.png", "kept"), c.bad, file("last.png")})));
    std::string error;
    const std::filesystem::path stage = dir.path() / "stage";
    EXPECT_FALSE(catalog_and_extract(archive, stage, error));
    EXPECT_EQ(error, c.error);
    // Only the entry before the bad one was written; nothing partial, nothing outside.
    EXPECT_EQ(qelvo_test::tree_contents(stage),
              (std::map<std::string, std::string>{{"first.png", "kept"}}));
    std::vector<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      top.push_back(entry.path().filename().string());
    }
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"hostile.zip", "stage"}));
  }
}

TEST(ZipExtract, ArchiveReplacedAfterItWasListed) {
  qelvo_test::TempDir dir;
  const std::string archive = dir.file("a.zip");
  qelvo_test::write_text_file(
      archive, qelvo_test::build_zip(archive_of({file("a.png", "one"), file("b.png", "two")})));
  ryn::ZipCatalog catalog;
  std::string error;
  ASSERT_TRUE(ryn::read_central_directory(archive, catalog, error)) << error;

  // Same entry count, another CRC in the second entry.
  qelvo_test::write_text_file(
      archive, qelvo_test::build_zip(archive_of({file("a.png", "one"), file("b.png", "TWO")})));
  std::filesystem::create_directories(dir.path() / "s1");
  EXPECT_FALSE(ryn::extract_zip_catalog(archive, catalog, dir.path() / "s1", error));
  EXPECT_EQ(error, "ZIP source changed during extraction");
  EXPECT_EQ(qelvo_test::tree_contents(dir.path() / "s1"),
            (std::map<std::string, std::string>{{"a.png", "one"}}));

  // One entry more.
  qelvo_test::write_text_file(
      archive, qelvo_test::build_zip(
                   archive_of({file("a.png", "one"), file("b.png", "two"), file("c.png")})));
  std::filesystem::create_directories(dir.path() / "s2");
  EXPECT_FALSE(ryn::extract_zip_catalog(archive, catalog, dir.path() / "s2", error));
  EXPECT_EQ(error, "ZIP source changed during extraction");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "s2"));
}

TEST(ZipExtract, WhatIsAlreadyOnDiskIsNeverOverwrittenOrFollowed) {
  qelvo_test::TempDir dir;
  const std::string archive = dir.file("a.zip");
  qelvo_test::write_text_file(archive, qelvo_test::build_zip(archive_of({file("d/x.png", "new")})));
  const std::filesystem::path outside = dir.path() / "outside";
  std::filesystem::create_directories(outside);

  struct Case {
    const char* label;
    std::function<void(const std::filesystem::path&)> prepare;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"folder exists", [](const auto& s) { std::filesystem::create_directories(s / "d"); },
       "ZIP directory path collision on target filesystem"},
      {"folder is a link",
       [&](const auto& s) { std::filesystem::create_directory_symlink(outside, s / "d"); },
       "ZIP directory path collision on target filesystem"},
      {"file exists",
       [](const auto& s) {
         std::filesystem::create_directories(s / "x");
         qelvo_test::write_text_file(s / "x" / "keep", "");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::filesystem::path stage = dir.path() / (std::string("stage-") + c.label);
    std::filesystem::create_directories(stage);
    c.prepare(stage);
    ryn::ZipCatalog catalog;
    std::string error;
    ASSERT_TRUE(ryn::read_central_directory(archive, catalog, error));
    const bool ok = ryn::extract_zip_catalog(archive, catalog, stage, error);
    EXPECT_EQ(ok, std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside));

  // A file or a link where the entry's file goes.
  qelvo_test::write_text_file(archive, qelvo_test::build_zip(archive_of({file("x.png", "new")})));
  qelvo_test::write_text_file(outside / "target.png", "precious");
  for (const bool as_link : {false, true}) {
    const std::filesystem::path stage = dir.path() / (as_link ? "stage-link" : "stage-file");
    std::filesystem::create_directories(stage);
    if (as_link) {
      std::filesystem::create_symlink(outside / "target.png", stage / "x.png");
    } else {
      qelvo_test::write_text_file(stage / "x.png", "old");
    }
    ryn::ZipCatalog catalog;
    std::string error;
    ASSERT_TRUE(ryn::read_central_directory(archive, catalog, error));
    EXPECT_FALSE(ryn::extract_zip_catalog(archive, catalog, stage, error));
    EXPECT_EQ(error, as_link ? "ZIP entry escapes extraction root"
                             : "cannot create extracted file exclusively: path already exists");
    // The failed entry removes nothing that it did not create.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(stage / "x.png")));
  }
  EXPECT_EQ(qelvo_test::read_text_file(outside / "target.png"), "precious");
  EXPECT_EQ(qelvo_test::read_text_file(dir.path() / "stage-file" / "x.png"), "old");
}

TEST(ZipExtract, DirectorySwappedBetweenTwoEntries) {
  qelvo_test::TempDir dir;
  const std::string archive = dir.file("a.zip");
  qelvo_test::write_text_file(
      archive, qelvo_test::build_zip(archive_of({file("d/a.png", "a"), file("d/b.png", "b")})));
  const std::filesystem::path outside = dir.path() / "outside";
  std::filesystem::create_directories(outside);

  for (const bool to_link : {true, false}) {
    SCOPED_TRACE(to_link ? "replaced by a link" : "replaced by another folder");
    const std::filesystem::path stage = dir.path() / (to_link ? "s-link" : "s-dir");
    std::filesystem::create_directories(stage);
    std::string first_path;
    std::string error;
    EXPECT_FALSE(extract_two_entries(
        archive, stage,
        [&] {
          std::filesystem::rename(stage / "d", dir.path() / (to_link ? "moved-link" : "moved-dir"));
          if (to_link) {
            std::filesystem::create_directory_symlink(outside, stage / "d");
          } else {
            std::filesystem::create_directory(stage / "d");
          }
        },
        first_path, error));
    EXPECT_EQ(first_path, (std::filesystem::canonical(stage) / "d/a.png").string());
    EXPECT_EQ(error, "ZIP extraction directory identity changed");
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

namespace fs = std::filesystem;

// Moves `from` away to `to` and puts a link to `target` (the moved folder when empty) where it
// was.
void swap_for_link(const fs::path& from, const fs::path& to, const fs::path& target = {}) {
  fs::rename(from, to);
  fs::create_directory_symlink(target.empty() ? to : target, from);
}

// Moves `folder` aside within its own folder and puts a relative link to it in its place: the
// path still leads into the extraction folder, through a link.
void swap_for_link_beside(const fs::path& folder) {
  const fs::path aside = folder.filename().string() + "-aside";
  fs::rename(folder, folder.parent_path() / aside);
  fs::create_directory_symlink(aside, folder);
}

// A directory made for an earlier entry is reached again in one step from the folder: that step
// must refuse a link anywhere on the way (even one to the very folder that was made, which has
// the identity that was recorded) and a folder that is no longer where it was opened, as a look
// at each level would.
TEST(ZipExtract, FoldersSwappedDeepInTheTreeBetweenTwoEntries) {
  qelvo_test::TempDir dir;
  const std::string archive = dir.file("a.zip");
  qelvo_test::write_text_file(
      archive,
      qelvo_test::build_zip(archive_of({file("a/b/c/x.png", "x"), file("a/b/c/y.png", "y")})));
  struct Case {
    const char* label;
    std::function<void(const fs::path& stage, const fs::path& moved)> swap;
  };
  const std::vector<Case> cases = {
      {"a middle folder moved away, a link to it in its place",
       [](const fs::path& stage, const fs::path& moved) { swap_for_link(stage / "a/b", moved); }},
      {"a middle folder moved aside, a relative link to it in its place",
       [](const fs::path& stage, const fs::path&) { swap_for_link_beside(stage / "a/b"); }},
      {"a middle folder replaced by a link to a copy of it",
       [](const fs::path& stage, const fs::path& moved) {
         fs::create_directories(moved / "copy/c");
         swap_for_link(stage / "a/b", moved / "b", moved / "copy");
       }},
      {"the entry's own folder moved away, a link to it in its place",
       [](const fs::path& stage, const fs::path& moved) { swap_for_link(stage / "a/b/c", moved); }},
      {"the extraction folder moved away, a link to it in its place",
       [](const fs::path& stage, const fs::path& moved) { swap_for_link(stage, moved); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    qelvo_test::TempDir run;
    const fs::path stage = fs::canonical(run.path()) / "stage";
    const fs::path moved = fs::canonical(run.path()) / "moved";
    fs::create_directories(stage);
    std::string first_path;
    std::string error;
    EXPECT_FALSE(extract_two_entries(
        archive, stage, [&] { c.swap(stage, moved); }, first_path, error));
    EXPECT_EQ(first_path, (stage / "a/b/c/x.png").string());
    EXPECT_EQ(error, "ZIP extraction directory identity changed");
    // Nothing of the second entry anywhere, within the folder or where its folders went.
    for (const auto& entry : fs::recursive_directory_iterator(run.path())) {
      EXPECT_NE(entry.path().filename(), "y.png") << entry.path();
    }
  }
}

// What an entry's file is checked against once written: the path that leads to it. A folder
// moved away meanwhile, with a link to it in its place, leaves the file outside the folder's
// path: it is refused and removed from where it went. A folder replaced by another real one that
// holds the moved folders passes the entries (their paths lead to what was made, with no link)
// but not the sync at the end, which finds each folder it made by its path.
TEST(ZipExtract, FoldersSwappedWhileAnEntryIsWritten) {
  qelvo_test::TempDir dir;
  const std::string archive = dir.file("a.zip");
  qelvo_test::write_text_file(
      archive, qelvo_test::build_zip(archive_of({file("a/b/x.png", "x"), file("a/b/y.png", "y")})));
  struct Case {
    const char* label;
    std::function<void(const fs::path& stage, const fs::path& moved)> swap;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"the entry's folder moved away, a link to it in its place",
       [](const fs::path& stage, const fs::path& moved) { swap_for_link(stage / "a/b", moved); },
       "extracted file resolved outside extraction root"},
      {"a folder above it moved away, a link to it in its place",
       [](const fs::path& stage, const fs::path& moved) { swap_for_link(stage / "a", moved); },
       "extracted file resolved outside extraction root"},
      {"a folder above it moved aside, a relative link to it in its place: the next entry",
       [](const fs::path& stage, const fs::path&) { swap_for_link_beside(stage / "a"); },
       "ZIP extraction directory identity changed"},
      {"the extraction folder moved away, a link to it in its place",
       [](const fs::path& stage, const fs::path& moved) { swap_for_link(stage, moved); },
       "extracted file resolved outside extraction root"},
      {"a folder above it replaced by a real one holding what it held",
       [](const fs::path& stage, const fs::path& moved) {
         fs::rename(stage / "a", moved);
         fs::create_directory(stage / "a");
         fs::rename(moved / "b", stage / "a/b");
       },
       "ZIP extraction directory identity changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    qelvo_test::TempDir run;
    const fs::path stage = fs::canonical(run.path()) / "stage";
    const fs::path moved = fs::canonical(run.path()) / "moved";
    bool swapped = false;  // at the first entry only
    ryn::set_zip_entry_written_hook_for_testing([&](const std::string&) {
      if (!std::exchange(swapped, true)) c.swap(stage, moved);
    });
    std::string error;
    EXPECT_FALSE(catalog_and_extract(archive, stage, error));
    ryn::set_zip_entry_written_hook_for_testing({});
    EXPECT_EQ(error, c.error);
    // The refused file is gone from where its folder went, and the second entry was never
    // written through a link: if anywhere, at its own path.
    if (fs::exists(moved)) {
      for (const auto& entry : fs::recursive_directory_iterator(moved)) {
        EXPECT_NE(entry.path().filename(), "x.png") << entry.path();
      }
    }
    for (const auto& entry : fs::recursive_directory_iterator(run.path())) {
      if (entry.path().filename() == "y.png") {
        EXPECT_EQ(entry.path(), stage / "a/b/y.png");
      }
    }
  }
}

TEST(ZipExtract, EmptyEntriesAndEmptyCatalogs) {
  qelvo_test::TempDir dir;
  const std::string archive = dir.file("a.zip");
  qelvo_test::write_text_file(
      archive, qelvo_test::build_zip(archive_of({file("empty.png", ""), file("dir/")})));
  std::string error;
  ASSERT_TRUE(catalog_and_extract(archive, dir.path() / "stage", error)) << error;
  // The empty directory entry is not reproduced.
  EXPECT_EQ(qelvo_test::tree_contents(dir.path() / "stage"),
            (std::map<std::string, std::string>{{"empty.png", ""}}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "stage" / "dir"));

  qelvo_test::write_text_file(archive, qelvo_test::build_zip(archive_of({})));
  ASSERT_TRUE(catalog_and_extract(archive, dir.path() / "stage2", error)) << error;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "stage2"));
}

TEST(ZipExtract, ContainmentIsExact) {
  struct Case {
    const char* root;
    const char* path;
    bool within;
  };
  for (const Case& c : std::vector<Case>{{"/a/b", "/a/b/c", true},
                                         {"/a/b", "/a/b/c/d", true},
                                         {"/a/b", "/a/b", false},
                                         {"/a/b", "/a/bc", false},
                                         {"/a/b", "/a/B/c", false},
                                         {"/a/b", "/a", false},
                                         {"/a/b", "a/b/c", false},
                                         {"/a/b/", "/a/b/c", false}}) {
    EXPECT_EQ(ryn::is_strictly_within_root(c.root, c.path), c.within) << c.root << " " << c.path;
  }
}

// Extraction syncs what it wrote, not the volume (a volume-wide sync waits for every other
// writer's data too): each file once, each directory it made once, and the folder itself, with
// no syncfs. The managed cache then seals and publishes the stage; the files' bytes are durable
// before anything is published.
TEST(ZipExtract, ExtractedFilesAreSyncedThemselvesNotTheVolume) {
  qelvo_test::TempDir dir;
  std::vector<ZipTestEntry> entries;
  for (int i = 0; i < 60; ++i) {
    entries.push_back(file("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".png",
                           "bytes " + std::to_string(i)));
  }
  const std::string archive = dir.file("many.zip");
  qelvo_test::write_text_file(archive, qelvo_test::build_zip(archive_of(entries)));

  auto synced_since = [](std::size_t from) {
    const std::lock_guard<std::mutex> lock(g_synced_mutex);
    return std::vector<std::string>(g_synced_paths.begin() + static_cast<std::ptrdiff_t>(from),
                                    g_synced_paths.end());
  };
  std::size_t from = 0;
  {
    const std::lock_guard<std::mutex> lock(g_synced_mutex);
    from = g_synced_paths.size();
  }
  const int syncfs_calls = g_syncfs_calls.load();
  std::string error;
  const std::filesystem::path stage = std::filesystem::canonical(dir.path()) / "stage";
  ASSERT_TRUE(catalog_and_extract(archive, stage, error)) << error;
  EXPECT_EQ(g_syncfs_calls.load() - syncfs_calls, 0);
  const std::vector<std::string> synced = synced_since(from);
  std::set<std::string> expected = {stage.string(), (stage / "d0").string(),
                                    (stage / "d1").string(), (stage / "d2").string()};
  for (int i = 0; i < 60; ++i) {
    expected.insert((stage / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i) + ".png"))
                        .string());
  }
  EXPECT_EQ(synced.size(), expected.size());  // each once
  EXPECT_EQ(std::set<std::string>(synced.begin(), synced.end()), expected);
  EXPECT_EQ(synced.back(), stage.string());  // the folder last, after its contents

  // Through the managed cache: the staged files, then the marker's own file and folder syncs.
  const int cache_fsyncs = g_fsync_calls.load();
  const int cache_syncfs = g_syncfs_calls.load();
  const ryn::ZipExtractResult result =
      ryn::extract_zip_to_managed_cache_in(dir.file("cache"), archive, "k1");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.files.size(), 60u);
  EXPECT_EQ(g_syncfs_calls.load() - cache_syncfs, 0);
  EXPECT_LE(g_fsync_calls.load() - cache_fsyncs, 64 + 4);
}

}  // namespace
