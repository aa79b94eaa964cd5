// Folders dropped into the watched folder, through the scan pass over a real temporary folder:
// followed as a whole until settled, emitted once with their files, said once when they cannot
// be taken, and their files reported missing when they leave or change.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hotfolder/hot_folder_scan.h"
#include "input/base/source_identity.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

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
  EXPECT_EQ(messages(locked), Strings{"Hot Folder folder file locked / not ready: " +
                                      folder.string() + "/b.png"});
  EXPECT_TRUE(pass().events.empty());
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

}  // namespace
