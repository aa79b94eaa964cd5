// Folders dropped into the watched folder, through the scan pass over a real temporary folder:
// followed as a whole until settled, emitted once with their files, said once when they cannot
// be taken, and their files reported missing when they leave or change.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hotfolder/hot_folder_folder_listing.h"
#include "hotfolder/hot_folder_scan.h"
#include "input/base/source_identity.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/without_read_override.h"

namespace {

namespace fs = std::filesystem;
using ryn::HotFolderEventKind;
using ryn::HotFolderEventLevel;
using ryn::HotFolderScanResult;
using Strings = std::vector<std::string>;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Rewrites the file with `bytes` and puts its write time back to the nanosecond, as tools that
// keep a file's times do.
void rewrite_keeping_time(const fs::path& path, const std::string& bytes) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0) << path;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class FolderScan : public ::testing::Test {
 protected:
  qelvo_test::TempDir dir{"hot_folder_scan"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", dir.file("config")};
  fs::path in = (fs::create_directories(dir.path() / "in"), dir.path() / "in");
  ryn::HotFolderSettings settings;
  ryn::HotFolderState journal;
  ryn::HotFolderScanTracker tracker;
  ryn::HotFolderScanProbes probes;
  // Past every write of the test (folders take the real time when something is put in them).
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     100;

  void SetUp() override {
    settings.enabled = true;
    settings.folder_path = in.string();
    settings.settle_seconds = 0;
    probes.now_unix_seconds = [this] { return now; };
  }
  HotFolderScanResult pass() {
    HotFolderScanResult result;
    ryn::scan_hot_folder(settings, journal, tracker, result, probes);
    return result;
  }
  static Strings messages(const HotFolderScanResult& r) {
    Strings out;
    for (const auto& e : r.events) out.push_back(e.message);
    return out;
  }
  static Strings file_paths(const ryn::HotFolderReadyFolder& folder) {
    Strings out;
    for (const auto& f : folder.files) out.push_back(f.path);
    return out;
  }
  static Strings missing_keys(const HotFolderScanResult& r) {
    Strings out;
    for (const auto& m : r.missing_sources) out.push_back(m.normalized_path);
    return out;
  }
  // Passes until a folder is emitted (at most five); its pass's result.
  HotFolderScanResult pass_until_ready() {
    HotFolderScanResult r;
    for (int i = 0; i < 5 && r.ready_folders.empty(); ++i) r = pass();
    return r;
  }
};

// A folder moved in whole (pictures at two depths, a note and a ZIP beside them) is seen on one
// pass and handed over on the next with its pictures, each a source of its own, then never again.
TEST_F(FolderScan, AFolderMovedInWholeIsHandedOverOnceWithItsPictures) {
  const fs::path outside = dir.path() / "artwork";
  write_file(outside / "b.png", "bb");
  write_file(outside / "a.jpg", "a");
  write_file(outside / "sub" / "c.tif", "ccc");
  write_file(outside / "notes.txt", "n");
  write_file(outside / "more.zip", "z");
  fs::rename(outside, in / "artwork");
  const std::string folder = (in / "artwork").string();

  HotFolderScanResult first = pass();
  EXPECT_EQ(messages(first), Strings{"Hot Folder detected new folder: " + folder});
  EXPECT_TRUE(first.ready_folders.empty());
  EXPECT_EQ(first.telemetry.detected, 1u);
  EXPECT_EQ(first.pending_candidates_count, 1u);

  HotFolderScanResult second = pass();
  ASSERT_EQ(second.ready_folders.size(), 1u) << ::testing::PrintToString(messages(second));
  const ryn::HotFolderReadyFolder& ready = second.ready_folders[0];
  EXPECT_EQ(ready.path, folder);
  EXPECT_EQ(file_paths(ready), (Strings{folder + "/a.jpg", folder + "/b.png", folder + "/sub/c.tif"}));
  for (const ryn::HotFolderReadyFile& f : ready.files) {
    EXPECT_EQ(f.kind, 0);
    EXPECT_EQ(f.normalized_path, f.path);
    EXPECT_EQ(f.size_bytes, fs::file_size(f.path));
    EXPECT_EQ(f.fingerprint, ryn::source_fingerprint_text(f.normalized_path,
                                                          static_cast<std::int64_t>(f.size_bytes),
                                                          f.last_write_unix_seconds,
                                                          f.content_signature));
  }
  EXPECT_EQ(second.ready_emitted, 1u);
  EXPECT_EQ(second.pending_candidates_count, 0u);
  EXPECT_TRUE(pass().ready_folders.empty());
  EXPECT_TRUE(pass().events.empty());
}

// A folder made in the watched folder and filled there waits while it changes, until its newest
// write lies the settle time back, and then is handed over with everything put into it.
TEST_F(FolderScan, AFolderMadeAndFilledInsideWaitsUntilItHasSettled) {
  settings.settle_seconds = 1000;
  const fs::path folder = in / "job";
  fs::create_directory(folder);
  EXPECT_EQ(messages(pass()), Strings{"Hot Folder detected new folder: " + folder.string()});
  write_file(folder / "one.png", "1");
  EXPECT_EQ(messages(pass()), Strings{"Hot Folder folder still changing: " + folder.string()});
  write_file(folder / "two.png.part", "2");
  pass();
  fs::rename(folder / "two.png.part", folder / "two.png");
  pass();
  HotFolderScanResult waiting = pass();
  EXPECT_EQ(messages(waiting),
            Strings{"Hot Folder waiting until the folder has been unchanged for 1000 s: " +
                    folder.string()});
  EXPECT_TRUE(waiting.ready_folders.empty());
  EXPECT_TRUE(pass().events.empty()) << "the same reason is said once";
  now += 1000;
  HotFolderScanResult ready = pass();
  ASSERT_EQ(ready.ready_folders.size(), 1u);
  EXPECT_EQ(file_paths(ready.ready_folders[0]),
            (Strings{folder.string() + "/one.png", folder.string() + "/two.png"}));
}

// A copy still running into the folder (a partial-download name) or a picture that cannot be
// opened yet holds the folder back, each said once.
TEST_F(FolderScan, APartialDownloadOrALockedPictureHoldsTheFolderBack) {
  const fs::path folder = in / "drop";
  write_file(folder / "a.png", "a");
  write_file(folder / "b.png.crdownload", "b");
  pass();
  EXPECT_EQ(messages(pass()),
            Strings{"Hot Folder folder still being copied (a partial download in it): " +
                    folder.string()});
  EXPECT_TRUE(pass().ready_folders.empty());
  fs::rename(folder / "b.png.crdownload", folder / "b.png");

  bool b_open = false;
  probes.can_open_for_read = [&](const std::string& path) {
    return b_open || path.find("b.png") == std::string::npos;
  };
  pass();
  HotFolderScanResult locked = pass();
  EXPECT_EQ(messages(locked), Strings{"Hot Folder: " + folder.string() +
                                      "/b.png is still being written; its folder is taken once "
                                      "the writing ends"});
  EXPECT_TRUE(pass().events.empty());
  // Written on meanwhile: the folder changes and waits again, and its wait is not said again.
  write_file(folder / "b.png", "bb");
  for (int i = 0; i < 3; ++i) {
    for (const std::string& m : messages(pass())) {
      EXPECT_EQ(m.find("still being written"), std::string::npos) << m;
    }
  }
  b_open = true;
  HotFolderScanResult ready = pass();
  ASSERT_EQ(ready.ready_folders.size(), 1u);
  EXPECT_EQ(ready.ready_folders[0].files.size(), 2u);
}

// A folder that cannot be taken is said once as a warning and counted, and not again while it
// stays as it is; one that is mended (a picture put into it) is taken.
TEST_F(FolderScan, AFolderThatCannotBeTakenIsSaidOnceAndTakenWhenMended) {
  const fs::path target = dir.path() / "elsewhere";
  write_file(target / "x.png", "x");
  struct Case {
    const char* name;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"empty", "it is empty"},
      {"notes", "no supported image or PDF files in it, 2 other file(s)"},
      {"link", "a symbolic link; links are not followed"},
  };
  fs::create_directory(in / "empty");
  write_file(in / "notes" / "readme.txt", "r");
  write_file(in / "notes" / "deep" / "set.zip", "z");
  fs::create_directory_symlink(target, in / "link");
  Strings said;
  std::uint64_t dropped = 0;
  for (int i = 0; i < 4; ++i) {
    const HotFolderScanResult r = pass();
    EXPECT_TRUE(r.ready_folders.empty());
    dropped += r.telemetry.dropped_invalid;
    for (const auto& e : r.events) {
      if (e.level != HotFolderEventLevel::warning) continue;
      said.push_back(e.message);
      EXPECT_EQ(e.kind, HotFolderEventKind::dropped_invalid);
    }
  }
  Strings expected;
  for (const Case& c : cases) {
    expected.push_back("Hot Folder cannot take folder: " + (in / c.name).string() + " (" +
                       c.reason + ")");
  }
  std::sort(expected.begin(), expected.end());
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, expected);
  EXPECT_EQ(dropped, 3u);

  write_file(in / "empty" / "now.png", "p");
  const HotFolderScanResult ready = pass_until_ready();
  ASSERT_EQ(ready.ready_folders.size(), 1u);
  EXPECT_EQ(file_paths(ready.ready_folders[0]), Strings{(in / "empty" / "now.png").string()});
}

// After the hand-over a picture that changes or leaves is reported missing (as a file of its own
// would be) and only what is new is handed over again; a folder that leaves takes the rest of
// its files with it. Pictures already processed (in the journal) are not handed over, and a
// folder of nothing else is passed over without a word.
TEST_F(FolderScan, ChangedOrVanishedPicturesAreMissingAndOnlyNewOnesComeAgain) {
  const fs::path folder = in / "set";
  write_file(folder / "a.png", "a");
  write_file(folder / "b.png", "b");
  write_file(folder / "c.png", "c");
  const HotFolderScanResult first = pass_until_ready();
  ASSERT_EQ(first.ready_folders.size(), 1u);
  const auto fingerprint_of = [&](const std::string& name) {
    for (const auto& f : first.ready_folders[0].files) {
      if (f.path == (folder / name).string()) return f.fingerprint;
    }
    return std::string();
  };

  write_file(folder / "b.png", "b, longer");
  fs::remove(folder / "c.png");
  const HotFolderScanResult changed = pass();
  EXPECT_EQ(missing_keys(changed), (Strings{(folder / "b.png").string(), (folder / "c.png").string()}));
  EXPECT_EQ(changed.missing_sources[0].fingerprint, fingerprint_of("b.png"));
  EXPECT_EQ(changed.missing_sources[1].kind, 0);
  EXPECT_TRUE(changed.events.empty()) << ::testing::PrintToString(messages(changed));
  const HotFolderScanResult again = pass_until_ready();
  ASSERT_EQ(again.ready_folders.size(), 1u);
  EXPECT_EQ(file_paths(again.ready_folders[0]), Strings{(folder / "b.png").string()});

  fs::remove_all(folder);
  const HotFolderScanResult gone = pass();
  EXPECT_EQ(missing_keys(gone), (Strings{(folder / "a.png").string(), (folder / "b.png").string()}));
  EXPECT_TRUE(tracker.handed_folder_files.empty());
  EXPECT_TRUE(tracker.emitted_folders.empty());

  // Processed before: only the new picture comes; a folder of processed pictures is quiet.
  const fs::path kept = in / "kept";
  write_file(kept / "old.png", "o");
  write_file(kept / "new.png", "n");
  std::string signature;
  ASSERT_TRUE(ryn::probe_source((kept / "old.png").string(), signature));
  ryn::hotfolder_state_mark_processed(journal, (kept / "old.png").string(), 1,
                                      ryn::snapshot_source_identity((kept / "old.png").string())
                                          .last_write_unix_seconds,
                                      signature);
  const HotFolderScanResult partly = pass_until_ready();
  ASSERT_EQ(partly.ready_folders.size(), 1u);
  EXPECT_EQ(file_paths(partly.ready_folders[0]), Strings{(kept / "new.png").string()});
  fs::remove_all(kept);
  pass();
  const fs::path done = in / "done";
  write_file(done / "old.png", "o");
  ASSERT_TRUE(ryn::probe_source((done / "old.png").string(), signature));
  ryn::hotfolder_state_mark_processed(journal, (done / "old.png").string(), 1,
                                      ryn::snapshot_source_identity((done / "old.png").string())
                                          .last_write_unix_seconds,
                                      signature);
  for (int i = 0; i < 4; ++i) {
    const HotFolderScanResult r = pass();
    EXPECT_TRUE(r.ready_folders.empty());
    for (const auto& e : r.events) {
      EXPECT_NE(e.level, HotFolderEventLevel::warning) << e.message;
    }
  }
}

// A start finds the folders it processed before as new to it: one whose pictures are all done
// (in the journal as they are) is taken without a word; one with a picture changed since is news.
TEST_F(FolderScan, AFolderDoneBeforeIsNoNewsAtTheNextStart) {
  const fs::path folder = in / "done";
  write_file(folder / "a.png", "a");
  write_file(folder / "sub" / "b.png", "b");
  const HotFolderScanResult first = pass_until_ready();
  ASSERT_EQ(first.ready_folders.size(), 1u);
  for (const ryn::HotFolderReadyFile& file : first.ready_folders[0].files) {
    ryn::hotfolder_state_mark_processed(journal, file.normalized_path, file.size_bytes,
                                        file.last_write_unix_seconds, file.content_signature);
  }
  const auto passes_after_a_start = [&] {
    tracker = {};
    Strings said;
    std::size_t ready = 0;
    for (int i = 0; i < 4; ++i) {
      const HotFolderScanResult r = pass();
      for (const std::string& m : messages(r)) said.push_back(m);
      ready += r.ready_folders.size();
    }
    return std::make_pair(said, ready);
  };
  const auto [quiet, none] = passes_after_a_start();
  EXPECT_TRUE(quiet.empty()) << ::testing::PrintToString(quiet);
  EXPECT_EQ(none, 0u);
  write_file(folder / "a.png", "a, changed");
  const auto [news, one] = passes_after_a_start();
  EXPECT_EQ(news, Strings{"Hot Folder detected new folder: " + folder.string()});
  EXPECT_EQ(one, 1u);
}

// A folder written to for a while says that it is still changing once, not at every pass, and
// is taken once it has stopped.
TEST_F(FolderScan, AFolderThatKeepsChangingSaysSoOnceWhileItLasts) {
  const fs::path folder = in / "growing";
  Strings said;
  std::uint64_t settling = 0;
  for (int i = 0; i < 10; ++i) {
    write_file(folder / "a.png", std::string(static_cast<std::size_t>(i + 1), 'a'));
    const HotFolderScanResult r = pass();
    for (const auto& e : r.events) {
      said.push_back(e.message);
      settling += e.kind == HotFolderEventKind::settling ? 1 : 0;
    }
  }
  EXPECT_EQ(said, (Strings{"Hot Folder detected new folder: " + folder.string(),
                           "Hot Folder folder still changing: " + folder.string()}));
  EXPECT_EQ(settling, 1u);
  const HotFolderScanResult ready = pass_until_ready();
  ASSERT_EQ(ready.ready_folders.size(), 1u);
  EXPECT_EQ(file_paths(ready.ready_folders[0]), Strings{(folder / "a.png").string()});
}

// What in a folder this user may not read (a subfolder or a picture of mode 000) is named in one
// warning and the rest of the folder is taken; a folder of which nothing can be read is refused
// naming what. Neither is said again while it lasts; a part made readable later comes in.
TEST_F(FolderScan, WhatCannotBeReadIsNamedAndTheRestOfTheFolderIsTaken) {
  const fs::path mixed = in / "mixed";
  write_file(mixed / "good.png", "g");
  write_file(mixed / "locked" / "inner.png", "i");
  write_file(mixed / "sealed.png", "s");
  const fs::path closed = in / "closed";
  write_file(closed / "deep" / "x.png", "x");
  fs::permissions(mixed / "locked", fs::perms::none);
  fs::permissions(mixed / "sealed.png", fs::perms::none);
  fs::permissions(closed / "deep", fs::perms::none);
  const std::string denied = " (Permission denied)";

  Strings warnings;
  std::vector<ryn::HotFolderReadyFolder> taken;
  const auto passes = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const HotFolderScanResult r = pass();
      for (const auto& e : r.events) {
        if (e.level == HotFolderEventLevel::warning) warnings.push_back(e.message);
      }
      taken.insert(taken.end(), r.ready_folders.begin(), r.ready_folders.end());
    }
  };
  ASSERT_TRUE(qelvo_test::run_without_read_override([&] {
    passes(4);
    EXPECT_EQ(
        warnings,
        (Strings{"Hot Folder cannot take folder: " + closed.string() +
                     " (nothing in it can be read: " + (closed / "deep").string() + denied + ")",
                 "Hot Folder cannot read part of folder " + mixed.string() + ": " +
                     (mixed / "locked").string() + denied + ", " + (mixed / "sealed.png").string() +
                     denied + "; the rest of it is taken."}));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(file_paths(taken[0]), Strings{(mixed / "good.png").string()});

    warnings.clear();
    taken.clear();
    fs::permissions(mixed / "locked", fs::perms::owner_all);
    passes(4);
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(file_paths(taken[0]), Strings{(mixed / "locked" / "inner.png").string()});
  }));
  fs::permissions(mixed / "sealed.png", fs::perms::owner_all);
  fs::permissions(closed / "deep", fs::perms::owner_all);
}

// A followed folder whose name comes to hold a file, while it is read or between two passes, is
// said once; the pictures it handed over are reported missing, and the file is an entry of its
// own from then on.
TEST_F(FolderScan, AFolderReplacedByAFileOfItsNameIsSaidAndItsPicturesGoMissing) {
  const fs::path scans = in / "scans";
  write_file(scans / "a.png", "a");
  ASSERT_EQ(pass_until_ready().ready_folders.size(), 1u);
  bool replace = false;
  probes.list_folder = [&](const std::string& path) {
    if (replace) {
      fs::remove_all(path);
      write_file(path, "now a file");
      replace = false;
    }
    return ryn::list_hot_folder_folder(path);
  };
  write_file(scans / "b.png", "b");  // read again at the next pass, and replaced meanwhile
  replace = true;
  const HotFolderScanResult during = pass();
  EXPECT_EQ(messages(during),
            Strings{"Hot Folder folder replaced by a file of the same name: " + scans.string()});
  EXPECT_EQ(missing_keys(during), Strings{(scans / "a.png").string()});
  const HotFolderScanResult after = pass();
  EXPECT_TRUE(after.events.empty()) << ::testing::PrintToString(messages(after));
  EXPECT_TRUE(after.missing_sources.empty());

  const fs::path late = in / "late.png";
  write_file(late / "x.png", "x");
  ASSERT_EQ(pass_until_ready().ready_folders.size(), 1u);
  fs::remove_all(late);
  write_file(late, "a picture now");
  const HotFolderScanResult between = pass();
  EXPECT_EQ(messages(between),
            (Strings{"Hot Folder folder replaced by a file of the same name: " + late.string(),
                     "Hot Folder detected new file: " + late.string()}));
  EXPECT_EQ(missing_keys(between), Strings{(late / "x.png").string()});
  EXPECT_EQ(ryn::list_hot_folder_folder(scans.string()).replaced_by_file, true);
}

// A folder taken (or refused) is not read again while nothing in it changes: its watch tells
// the pass. A change anywhere in it (a picture added deep inside, a picture resized with its
// write time put back) has it read and handled at the next pass, and a quiet folder is still
// read again once its last reading lies 30 s back.
TEST_F(FolderScan, ATakenFolderIsReadAgainOnlyWhenSomethingInItChanges) {
  std::map<std::string, int> reads;
  probes.list_folder = [&](const std::string& path) {
    ++reads[fs::path(path).filename().string()];
    return ryn::list_hot_folder_folder(path);
  };
  const fs::path big = in / "big";
  write_file(big / "sub" / "a.png", "a");
  write_file(big / "sub" / "deeper" / "b.png", "b");
  write_file(in / "notes" / "n.txt", "n");
  const HotFolderScanResult first = pass_until_ready();
  ASSERT_EQ(first.ready_folders.size(), 1u);
  pass();  // the first reading after its watches were set
  reads.clear();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(pass().events.empty());
  EXPECT_TRUE(reads.empty()) << ::testing::PrintToString(reads);

  write_file(big / "sub" / "deeper" / "c.png", "c");
  const HotFolderScanResult added = pass_until_ready();
  ASSERT_EQ(added.ready_folders.size(), 1u);
  EXPECT_EQ(file_paths(added.ready_folders[0]),
            Strings{(big / "sub" / "deeper" / "c.png").string()});
  EXPECT_EQ(reads.count("notes"), 0u);

  const fs::path a = big / "sub" / "a.png";
  std::string a_fingerprint;
  for (const auto& f : first.ready_folders[0].files) {
    if (f.path == a.string()) a_fingerprint = f.fingerprint;
  }
  rewrite_keeping_time(a, "a, longer");
  const HotFolderScanResult resized = pass();
  ASSERT_EQ(missing_keys(resized), Strings{a.string()});
  EXPECT_EQ(resized.missing_sources[0].fingerprint, a_fingerprint);
  const HotFolderScanResult again = pass_until_ready();
  ASSERT_EQ(again.ready_folders.size(), 1u);
  EXPECT_EQ(file_paths(again.ready_folders[0]), Strings{a.string()});
  EXPECT_EQ(again.ready_folders[0].files[0].size_bytes, 9u);

  pass();
  pass();
  reads.clear();
  pass();
  EXPECT_TRUE(reads.empty()) << ::testing::PrintToString(reads);
  now += 30;
  pass();
  EXPECT_EQ(reads, (std::map<std::string, int>{{"big", 1}, {"notes", 1}}));
}

// The folder's fingerprint sees a file's size change also when the writing tool put its write
// time back: a picture grown, two pictures that trade sizes (the folder's total stays), a note.
TEST(FolderListing, ASizeChangeWithTheWriteTimePutBackChangesTheFingerprint) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> rewrites;
  };
  const std::vector<Case> cases = {
      {"a picture grown", {{"a.png", "aaaa"}}},
      {"two pictures trading sizes", {{"a.png", "bb"}, {"b.png", "a"}}},
      {"a note grown", {{"notes.txt", "notes, longer"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qelvo_test::TempDir dir{"hot_folder_listing"};
    const fs::path folder = dir.path() / "art";
    write_file(folder / "a.png", "a");
    write_file(folder / "b.png", "bb");
    write_file(folder / "notes.txt", "n");
    const ryn::HotFolderFolderListing before = ryn::list_hot_folder_folder(folder.string());
    for (const auto& [name, bytes] : c.rewrites) rewrite_keeping_time(folder / name, bytes);
    const ryn::HotFolderFolderListing after = ryn::list_hot_folder_folder(folder.string());
    EXPECT_EQ(after.newest_write_unix_seconds, before.newest_write_unix_seconds);
    EXPECT_NE(after.fingerprint, before.fingerprint);
  }
}

}  // namespace
