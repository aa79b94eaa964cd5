// The scan pass over a real temporary folder, with the clock (and where a case needs it the
// content, lock and archive probes) injected.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hotfolder/hot_folder_scan.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ryn::HotFolderEventKind;
using ryn::HotFolderScanResult;

// Base of all file times and of the injected clock, so that ages in these tests do not depend on
// when they run. A file written with the default time is 100 s old at the first pass, since the
// fixture's clock starts at kT + 100.
constexpr std::int64_t kT = 1700000000;

// Writes the file and then forces its times. The stream is closed before the times are set; a
// later flush would put the real modification time back. The ASSERT needs a void function and
// leaves only this helper when it fails, so the calling test goes on.
void write_file(const std::string& path, const std::string& bytes, std::int64_t mtime = kT) {
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }
  // Access and modification time are both set to the whole second with zero nanoseconds, so a case
  // can hand the same number to the journal as the file's time.
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Appends the value low byte first, as ZIP wants whatever the host's byte order: 0x04034b50
// becomes the bytes 50 4b 03 04, which begin with "PK".
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// A ZIP of stored entries.
std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The central directory has to follow all entries, so its records are gathered apart while the
  // local headers and data go straight into the output.
  std::string out, central;
  for (const auto& [name, data] : entries) {
    // The checksum is over the plain bytes, which are also the bytes stored, so one value serves
    // both the local header and the central record.
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Taken before the local header is written, because the central record must point at that
    // header. A local header is 30 bytes plus the name, so after "a.png" with 2000 bytes the
    // second entry starts at 2035.
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    // Version 2.0, no flags, method 0 (stored), time 0 and date 0x21, which is 1 January 1980: day
    // 1 in the low five bits, month 1 above them, year 0 counted from 1980.
    put16(out, 20); put16(out, 0); put16(out, 0); put16(out, 0); put16(out, 0x21);
    // Compressed and uncompressed size are the same number, as stored data is not packed. Both are
    // known in advance, so no data descriptor has to follow the data.
    put32(out, crc); put32(out, static_cast<std::uint32_t>(data.size()));
    put32(out, static_cast<std::uint32_t>(data.size()));
    put16(out, static_cast<std::uint16_t>(name.size())); put16(out, 0);
    out += name;
    out += data;
    // The central record repeats the local header's values; the two must agree, or a reader may
    // reject the archive.
    put32(central, 0x02014b50);
    put16(central, 20); put16(central, 20); put16(central, 0); put16(central, 0);
    put16(central, 0); put16(central, 0x21);
    put32(central, crc); put32(central, static_cast<std::uint32_t>(data.size()));
    put32(central, static_cast<std::uint32_t>(data.size()));
    put16(central, static_cast<std::uint16_t>(name.size()));
    // Zero lengths for the extra field and the comment, then disk number and internal attributes;
    // the external attributes come next, before the offset.
    put16(central, 0); put16(central, 0); put16(central, 0); put16(central, 0);
    put32(central, 0); put32(central, offset);
    central += name;
  }
  // Must be read before the directory is appended, since the end record gives the place where the
  // directory starts.
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  // The end record is the last 22 bytes of the archive, which is why an archive cut short has lost
  // it. The entry count stands twice: for this disk and for the whole archive.
  put32(out, 0x06054b50);
  put16(out, 0); put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size())); put32(out, central_offset);
  put16(out, 0);
  return out;
}

// Fixture in which settings, journal and tracker live through a whole test while each pass gets a
// fresh result. What a later pass keeps quiet about or hands over therefore comes from the tracker
// or the journal. Member order matters: the environment override and the folder are initialised
// from the temporary directory declared before them.
class Scan : public ::testing::Test {
 protected:
  qelvo_test::TempDir dir{"hot_scan"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", dir.file("config")};
  // The comma expression creates the directory first and then yields its path, so the folder
  // exists before any test body runs.
  std::string folder = (fs::create_directories(dir.path() / "in"), dir.file("in"));
  ryn::HotFolderSettings settings;
  ryn::HotFolderState journal;
  ryn::HotFolderScanTracker tracker;
  ryn::HotFolderScanProbes probes;
  std::int64_t now = kT + 100;

  void SetUp() override {
    settings.enabled = true;
    settings.folder_path = folder;
    // With no settle time a file that stays unchanged is ready on its second sighting, so many
    // tests run one pass to detect and a second one to collect.
    settings.settle_seconds = 0;
    // Reads the member at each call, so a test moves the clock just by assigning to it between
    // passes.
    probes.now_unix_seconds = [this] { return now; };
  }
  std::string file(const std::string& name) const { return folder + "/" + name; }
  HotFolderScanResult pass() {
    HotFolderScanResult result;
    ryn::scan_hot_folder(settings, journal, tracker, result, probes);
    return result;
  }
  // Keeps the order of the events; comparing the whole list makes a surplus or misplaced message
  // fail as well as a lacking one.
  static std::vector<std::string> messages(const HotFolderScanResult& r) {
    std::vector<std::string> out;
    for (const auto& e : r.events) out.push_back(e.message);
    return out;
  }
  static std::vector<std::string> ready_paths(const HotFolderScanResult& r) {
    std::vector<std::string> out;
    for (const auto& f : r.ready_files) out.push_back(f.path);
    return out;
  }
};

TEST_F(Scan, DisabledOrWithoutFolderEmptiesTheTracker) {
  write_file(file("a.png"), "a");
  pass();
  ASSERT_EQ(tracker.candidates.size(), 1u);
  // Variant 0 switches the feature off and keeps the folder; variant 1 leaves it on with an empty
  // path. Both must end in the same cleared state.
  for (int variant = 0; variant < 2; ++variant) {
    ryn::HotFolderSettings off = settings;
    if (variant == 0) off.enabled = false;
    else off.folder_path.clear();
    // The tracker gets values a fresh one would not have, so that the reset can be seen in each
    // round.
    tracker.path_unavailable_reported = true;
    tracker.batch_offset = 7;
    HotFolderScanResult r;
    // A stale event is put in beforehand: the scan has to clear the result it is given even when
    // it has nothing to scan.
    r.events.resize(1);
    ryn::scan_hot_folder(off, journal, tracker, r, probes);
    EXPECT_TRUE(r.events.empty());
    EXPECT_FALSE(r.path_available);
    EXPECT_EQ(r.pending_candidates_count, 0u);
    EXPECT_TRUE(tracker.candidates.empty());
    EXPECT_FALSE(tracker.path_unavailable_reported);
    EXPECT_EQ(tracker.batch_offset, 0u);
  }
}

TEST_F(Scan, FolderThatDisappearsAndComesBack) {
  fs::remove_all(folder);
  HotFolderScanResult r = pass();
  EXPECT_FALSE(r.path_available);
  EXPECT_EQ(messages(r), std::vector<std::string>{"Hot Folder path is not available: " + folder});
  EXPECT_EQ(r.events[0].level, ryn::HotFolderEventLevel::warning);
  EXPECT_EQ(r.log_lines, std::vector<std::string>{"[WARN] Hot Folder path is not available: " + folder});
  EXPECT_EQ(r.telemetry.path_unavailable_events, 1u);
  // The folder is still gone, but the tracker remembers that this was reported, so neither the
  // event nor the counter comes a second time.
  r = pass();
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.telemetry.path_unavailable_events, 0u);
  // A file where the folder was is no folder either.
  write_file(folder, "x");
  // Still silent, because the path has been unavailable without a break since the first report.
  EXPECT_TRUE(pass().events.empty());
  fs::remove(folder);
  fs::create_directories(folder);
  r = pass();
  EXPECT_TRUE(r.path_available);
  EXPECT_EQ(messages(r), std::vector<std::string>{"Hot Folder path is available again: " + folder});
  EXPECT_EQ(r.events[0].kind, HotFolderEventKind::path_recovered);
}

TEST_F(Scan, BatchingRotatesTheWindow) {
  // The files are 100 s old, far short of this settle time, so all of them stay candidates through
  // the test.
  settings.settle_seconds = 1000000;  // nothing gets ready: every examined file reports
  settings.max_ready_per_scan = 1000;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    // The zero padding makes name order equal to number order (f002 before f010), which the
    // expected windows below depend on.
    std::snprintf(name, sizeof name, "f%03d.png", i);
    names.push_back(file(name));
    write_file(names.back(), "x");
  }
  const std::string notice = "Hot Folder scan batching active: processing 256 of 300 files per pass.";
  // A file gives a detected event when first seen and a settling event when seen again unchanged,
  // so together these list the files examined, in order.
  auto examined = [](const HotFolderScanResult& r) {
    std::vector<std::string> paths;
    for (const auto& e : r.events) {
      if (e.kind == HotFolderEventKind::detected || e.kind == HotFolderEventKind::settling) {
        paths.push_back(e.source_path);
      }
    }
    return paths;
  };
  HotFolderScanResult r = pass();
  EXPECT_EQ(r.files_enumerated, 300u);
  EXPECT_EQ(r.files_processed, 256u);
  EXPECT_EQ(r.deferred_by_limits, 44u);
  EXPECT_EQ(messages(r).front(), notice);
  EXPECT_EQ(examined(r), std::vector<std::string>(names.begin(), names.begin() + 256));
  r = pass();
  // The second window starts where the first ended: the 44 files from index 256 to 299, then round
  // to the beginning for 212 more, which makes 256 again.
  std::vector<std::string> second(names.begin() + 256, names.end());
  second.insert(second.end(), names.begin(), names.begin() + 212);
  EXPECT_EQ(examined(r), second);
  const std::vector<std::string> second_messages = messages(r);
  // The notice is not repeated while the number of files stays 300; the added file makes it 301,
  // and the notice comes back with the new number.
  EXPECT_EQ(std::count(second_messages.begin(), second_messages.end(), notice), 0);
  write_file(file("g.png"), "x");
  EXPECT_EQ(messages(pass()).front(),
            "Hot Folder scan batching active: processing 256 of 301 files per pass.");
}

TEST_F(Scan, ReadyLimitDefersTheRestOfTheWindow) {
  settings.max_ready_per_scan = 1;
  for (const char* name : {"a.png", "b.png", "c.png"}) write_file(file(name), name);
  // This pass only detects the three files. In the next one all of them could be ready, and the
  // limit decides.
  pass();
  HotFolderScanResult r = pass();
  EXPECT_EQ(ready_paths(r), std::vector<std::string>{file("a.png")});
  EXPECT_EQ(messages(r), std::vector<std::string>{
                             "Hot Folder ready batch limit reached (1); remaining files will be "
                             "queued in next pass."});
  // One file was taken out of three that qualified, so two count as deferred.
  EXPECT_EQ(r.deferred_by_limits, 2u);
  // The file already handed over is not offered again and does not use up the limit, so the single
  // place goes to the next name.
  EXPECT_EQ(ready_paths(pass()), std::vector<std::string>{file("b.png")});
}

TEST_F(Scan, TemporaryNamesAreSkipped) {
  for (const char* name : {"Report.PDF.crdownload", "~$order.tif", ".~lock.x.png#", "scan.TMP",
                           "photo.png", "notes.txt"}) {
    write_file(file(name), "x");
  }
  // One message for six files: four names are temporary, whatever the case of their letters, and
  // the text file is passed over without a word.
  EXPECT_EQ(messages(pass()), std::vector<std::string>{"Hot Folder detected new file: " + file("photo.png")});
  // The function judges the string alone, so none of these files has to exist. The last one shows
  // that the prefix is looked for at the start of the file name, not of the path.
  for (const char* name : {"a.part", "a.PARTIAL", "b.download", "~$", "x/~$y.png"}) {
    EXPECT_TRUE(ryn::is_partial_download_name(name)) << name;
  }
  // Near misses: the suffix must end the name, a directory's suffix does not count, and the prefix
  // must not stand in the middle.
  for (const char* name : {"photo.png", "a.tmp.png", "dir.tmp/a.png", "lock~$.png"}) {
    EXPECT_FALSE(ryn::is_partial_download_name(name)) << name;
  }
}

TEST_F(Scan, SettleTime) {
  settings.scan_interval_seconds = 2;
  settings.settle_seconds = 3;
  struct Case {
    std::int64_t written;  // seconds before the first pass
    int ready_on;          // pass number
    int settle_waits;      // passes told to wait for the settle time
  };
  // Written 1 s before: 3 s old at the second pass, ready at once. Written at the first pass: 2 s
  // old at the second pass, which waits once; ready on the third.
  for (const Case& c : {Case{1, 2, 0}, Case{0, 3, 1}}) {
    // Tracker and folder are both renewed, or the second case would start with the first one's
    // sightings.
    tracker = {};
    fs::remove_all(folder);
    fs::create_directories(folder);
    write_file(file("a.png"), "a", kT - c.written);
    int ready_on = 0;
    std::vector<std::string> waits;
    for (int n = 1; n <= 3 && ready_on == 0; ++n) {
      // The clock moves by the scan interval: kT, kT + 2 and kT + 4 for the three passes.
      now = kT + 2 * (n - 1);
      const HotFolderScanResult r = pass();
      if (!r.ready_files.empty()) ready_on = n;
      for (const auto& m : messages(r)) waits.push_back(m);
    }
    EXPECT_EQ(ready_on, c.ready_on) << c.written;
    // The wait for the settle time is told once, and only where the file is not ready at once.
    EXPECT_EQ(std::count(waits.begin(), waits.end(),
                         "Hot Folder waiting until the file has been unchanged for " +
                             std::to_string(settings.settle_seconds) + " s: " + file("a.png")),
              c.settle_waits)
        << c.written;
  }
  // Settle 0: ready on the second sighting.
  settings.settle_seconds = 0;
  // The cleared tracker forgets that the file of the last case was handed over. It is still in the
  // folder, so it becomes ready again beside the new one, hence two paths below. The new file's
  // age of 0 s is enough.
  tracker = {};
  write_file(file("b.png"), "b", kT + 4);
  now = kT + 4;
  pass();
  EXPECT_EQ(ready_paths(pass()).size(), 2u);
}

TEST_F(Scan, ChangingAndWaitingFilesReport) {
  write_file(file("a.png"), "1", kT);
  pass();
  // Length and time both change with each round, so the file differs from the last sighting every
  // time and does not reach the ready checks.
  for (int i = 2; i <= 3; ++i) {
    write_file(file("a.png"), std::string(static_cast<std::size_t>(i), 'x'), kT + i);
    EXPECT_EQ(messages(pass()), std::vector<std::string>{"Hot Folder file still changing: " + file("a.png")});
  }
  // Still written (open for writing): told once however long it waits, and however often it
  // changes meanwhile (a slow copy that pauses).
  probes.can_open_for_read = [](const std::string&) { return false; };
  const std::string written =
      "Hot Folder: " + file("a.png") + " is still being written; it is taken once the writing ends";
  // Nothing has changed since the last pass, so the file now gets as far as the probe, which
  // refuses it.
  EXPECT_EQ(messages(pass()), std::vector<std::string>{written});
  EXPECT_TRUE(pass().events.empty());
  // Each change is reported in its own pass. The quiet pass after it shows that the notice about
  // writing is remembered across changes, though the probe still refuses.
  for (int i = 4; i <= 5; ++i) {
    write_file(file("a.png"), std::string(static_cast<std::size_t>(i), 'x'), kT + i);
    EXPECT_EQ(messages(pass()), std::vector<std::string>{"Hot Folder file still changing: " + file("a.png")});
    EXPECT_TRUE(pass().events.empty());
  }
  // The probe still answers false; with the checks off it no longer holds the file back.
  settings.ready_checks_enabled = false;
  EXPECT_EQ(ready_paths(pass()), std::vector<std::string>{file("a.png")});
}

// Many new entries in one pass (a drop of many files, or files that came while the program was
// closed) are said in one line among the pass's others; each keeps its event for the history.
// A few are said one by one.
TEST_F(Scan, ManyNewEntriesOfOnePassAreSaidInOneLine) {
  // Three new entries are few enough for a log line each.
  for (const char* name : {"a.png", "b.png", "c.png"}) write_file(file(name), name);
  HotFolderScanResult few = pass();
  EXPECT_EQ(few.log_lines, (std::vector<std::string>{"[INFO] Hot Folder detected new file: " + file("a.png"),
                                                     "[INFO] Hot Folder detected new file: " + file("b.png"),
                                                     "[INFO] Hot Folder detected new file: " + file("c.png")}));
  // Five files and one folder make six new entries, and the folder counts once whatever it holds.
  // The line names the first three and sums up the rest: 6 - 3 = 3 more.
  for (const char* name : {"d.png", "e.png", "f.png", "g.png", "h.png"}) write_file(file(name), name);
  fs::create_directories(folder + "/set");
  write_file(folder + "/set/x.png", "x");
  // A change to a known file is no new entry, so it must keep its own line outside the summary.
  write_file(file("a.png"), "a, drawn again", kT + 1);
  const HotFolderScanResult many = pass();
  EXPECT_EQ(many.log_lines,
            (std::vector<std::string>{"[INFO] Hot Folder file still changing: " + file("a.png"),
                                      "[INFO] Hot Folder detected 5 new files and 1 new folder in " + folder +
                                          ": d.png, e.png, f.png and 3 more."}));
  // The summary shortens only the log lines; the event list still carries one detected event for
  // each of the six entries.
  std::size_t detected = 0;
  for (const ryn::HotFolderEvent& event : many.events) detected += event.kind == HotFolderEventKind::detected ? 1 : 0;
  EXPECT_EQ(detected, 6u);
}

TEST_F(Scan, JournalledFilesAreSkippedUntilTheyChange) {
  write_file(file("a.png"), "abc", kT);
  std::string signature;
  // The signature comes from the same library's probe, so the journal entry describes the file as
  // it really is: 3 bytes, time kT.
  ASSERT_TRUE(ryn::probe_source(file("a.png"), signature));
  ryn::hotfolder_state_mark_processed(journal, file("a.png"), 3, kT, signature);
  HotFolderScanResult r = pass();
  EXPECT_TRUE(r.events.empty());
  // A second pass is needed here, since an unjournalled file would be handed over only now.
  EXPECT_TRUE(pass().ready_files.empty());
  write_file(file("a.png"), "abc", kT + 1);
  // Same bytes and same length: a modification time one second later is enough for the journal
  // entry to stop covering the file.
  EXPECT_EQ(messages(pass()), std::vector<std::string>{"Hot Folder detected new file: " + file("a.png")});
}

TEST_F(Scan, VanishedAndReplacedSources) {
  write_file(file("a.png"), "a");
  write_file(file("b.zip"), zip_bytes({{"x.png", "x"}}));
  pass();
  HotFolderScanResult r = pass();
  ASSERT_EQ(r.ready_files.size(), 2u);
  // Kept so that the later reports can be checked to name the version handed over, not the one now
  // on disk. The files come in name order, so the archive is second, with kind 1.
  const std::string a_fp = r.ready_files[0].fingerprint;
  const std::string b_fp = r.ready_files[1].fingerprint;
  EXPECT_EQ(r.ready_files[1].kind, 1);

  fs::remove(file("b.zip"));
  r = pass();
  // The file is gone, so path and fingerprint can only come from what the tracker kept. Reporting
  // it drops that memory, and the next pass is silent.
  EXPECT_EQ(r.missing_sources, (std::vector<ryn::HotFolderMissingSource>{{1, file("b.zip"), b_fp}}));
  EXPECT_TRUE(pass().missing_sources.empty());

  write_file(file("a.png"), "new version", kT + 5);
  r = pass();
  // A new version under the same path counts as the loss of the old one and the arrival of
  // another, both in one pass and in that order.
  EXPECT_EQ(r.missing_sources, (std::vector<ryn::HotFolderMissingSource>{{0, file("a.png"), a_fp}}));
  EXPECT_EQ(messages(r), (std::vector<std::string>{
                             "Hot Folder source replaced/updated; old version invalidated: " + file("a.png"),
                             "Hot Folder detected new file: " + file("a.png")}));
  EXPECT_EQ(r.events[0].archive_fingerprint, a_fp);
  EXPECT_EQ(ready_paths(pass()), std::vector<std::string>{file("a.png")});
}

// A link that leads back to itself, whatever its name, is said once while it stays (a warning,
// counted); a dangling link is passed over; neither hides the other files.
TEST_F(Scan, ALinkLoopIsSaidOnceAndADanglingLinkIsPassedOver) {
  // A relative target is resolved from the link's own directory, so this link points at itself.
  // The two ring links below point at each other, and the last one at a name that does not exist.
  fs::create_symlink("loop", file("loop"));
  fs::create_symlink("ring_b.png", file("ring_a.png"));
  fs::create_symlink("ring_a.png", file("ring_b.png"));
  fs::create_symlink("missing.png", file("dangling.png"));
  write_file(file("ok.png"), "ok");
  const auto loop_line = [&](const char* name) {
    return "Hot Folder cannot take " + file(name) +
           ": a link that leads back to itself (Too many levels of symbolic links)";
  };
  const HotFolderScanResult first = pass();
  EXPECT_EQ(messages(first),
            (std::vector<std::string>{loop_line("loop"),
                                      "Hot Folder detected new file: " + file("ok.png"),
                                      loop_line("ring_a.png"), loop_line("ring_b.png")}));
  // One for each of the three looping links; the dangling link is not counted.
  EXPECT_EQ(first.telemetry.dropped_invalid, 3u);
  EXPECT_EQ(first.events[0].level, ryn::HotFolderEventLevel::warning);
  const HotFolderScanResult second = pass();
  EXPECT_EQ(ready_paths(second), std::vector<std::string>{file("ok.png")});
  EXPECT_TRUE(second.events.empty()) << ::testing::PrintToString(messages(second));

  // Mended and looped again: said again.
  fs::remove(file("loop"));
  write_file(file("target"), "t");
  fs::create_symlink("target", file("loop"));
  // This pass has to see the link leading somewhere, so that the tracker forgets the loop it
  // reported. Neither name has an extension the folder takes, so nothing is said.
  EXPECT_TRUE(pass().events.empty());
  fs::remove(file("loop"));
  fs::create_symlink("loop", file("loop"));
  // Only the renewed loop speaks; the two ring links were there all along and stay quiet.
  EXPECT_EQ(messages(pass()), std::vector<std::string>{loop_line("loop")});
}

TEST_F(Scan, NamedPipesAreRefusedOnceInWordsAndNeverOpened) {
  // Opening a pipe blocks until a writer comes: the pass must never try.
  for (const char* name : {"fifo.pdf", "pipe.zip", "notes.fifo"}) {
    ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0) << name;
  }
  write_file(file("ok.png"), "ok");
  // The pipe with an extension the folder does not take gets no message. A link loop, by contrast,
  // is reported whatever its name.
  EXPECT_EQ(messages(pass()),
            (std::vector<std::string>{"Hot Folder cannot take " + file("fifo.pdf") + ": not a regular file",
                                      "Hot Folder detected new file: " + file("ok.png"),
                                      "Hot Folder cannot take " + file("pipe.zip") + ": not a regular file"}));
  const HotFolderScanResult second = pass();
  EXPECT_EQ(ready_paths(second), std::vector<std::string>{file("ok.png")});
  EXPECT_TRUE(messages(second).empty());
  // Gone and back: said again.
  fs::remove(file("fifo.pdf"));
  // The pass between removal and return lets the tracker drop the old refusal; without it the new
  // pipe could not be told from the old one.
  EXPECT_TRUE(messages(pass()).empty());
  ASSERT_EQ(::mkfifo(file("fifo.pdf").c_str(), 0600), 0);
  EXPECT_EQ(messages(pass()),
            std::vector<std::string>{"Hot Folder cannot take " + file("fifo.pdf") + ": not a regular file"});
}

TEST_F(Scan, ArchivesWithTheRealProbe) {
  // This comes to 2195 bytes: entries of 2035 and 36, a directory of 102 and an end record of 22.
  // Half of it, 1097 bytes, ends inside the data of the first entry.
  const std::string whole = zip_bytes({{"a.png", std::string(2000, 'a')}, {"b.png", "b"}});
  // Copied in two halves.
  write_file(file("two.zip"), whole.substr(0, whole.size() / 2), kT);
  pass();
  // The file is stable but has no directory at its end, so it stays a candidate. This is said
  // once, and the next pass is silent.
  EXPECT_EQ(messages(pass()), std::vector<std::string>{"Hot Folder archive not ready yet: " + file("two.zip")});
  EXPECT_TRUE(pass().events.empty());
  write_file(file("two.zip"), whole, kT + 1);
  // The completed copy is a change, which this pass notes; the archive is probed again only once
  // it has been seen unchanged.
  pass();
  EXPECT_EQ(ready_paths(pass()), std::vector<std::string>{file("two.zip")});

  // Left truncated: dropped on the fifth stable probe.
  write_file(file("cut.zip"), whole.substr(0, 100), kT);
  pass();
  // Each pass returns its own counts, so they are summed over the five: four times not ready, then
  // the drop. After the loop the result is that of the fifth pass, which the checks below read.
  std::uint64_t not_ready = 0, dropped = 0;
  HotFolderScanResult r;
  for (int i = 0; i < 5; ++i) {
    r = pass();
    not_ready += r.telemetry.zip_not_ready_yet;
    dropped += r.telemetry.dropped_invalid;
  }
  EXPECT_EQ(not_ready, 4u);
  EXPECT_EQ(dropped, 1u);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].message, "Hot Folder cannot take " + file("cut.zip") +
                                     ": it is not a complete ZIP archive (a copy or download that "
                                     "did not finish?); copy the whole archive into the hot "
                                     "folder again");
  EXPECT_EQ(r.events[0].level, ryn::HotFolderEventLevel::warning);
  // Handed over as refused, as it was seen: the session keeps it out of the next imports.
  ASSERT_EQ(r.refused_files.size(), 1u);
  EXPECT_EQ(r.refused_files[0].kind, 1);
  EXPECT_EQ(r.refused_files[0].path, file("cut.zip"));
  EXPECT_EQ(r.refused_files[0].size_bytes, 100u);
  EXPECT_EQ(r.refused_files[0].fingerprint, r.events[0].archive_fingerprint);
  EXPECT_TRUE(r.ready_files.empty());
  // The refused version is remembered by the tracker and not probed or reported again.
  EXPECT_TRUE(pass().events.empty());
  // A new version is followed again.
  write_file(file("cut.zip"), whole.substr(0, 120), kT);
  // The time is the same as before; growing from 100 to 120 bytes is enough. It is reported as a
  // new file, not as a changing one, because the old version had been given up.
  EXPECT_EQ(messages(pass()), std::vector<std::string>{"Hot Folder detected new file: " + file("cut.zip")});

  // An unsafe entry name: dropped on the first stable pass.
  write_file(file("evil.zip"), zip_bytes({{"../evil.png", "x"}}));
  pass();
  r = pass();
  // The truncated archive is being followed again at the same time, so the message is searched for
  // instead of comparing the whole list.
  bool found = false;
  for (const auto& m : messages(r)) {
    found = found || m == "Hot Folder cannot take " + file("evil.zip") +
                              ": the ZIP archive is refused: unsafe ZIP entry path: ../evil.png; make "
                              "the archive again from its files and copy it into the hot folder again";
  }
  EXPECT_TRUE(found);

  // A file under an archive's name that holds no archive at all (nothing, a text, a picture) is
  // said to be none, with what it holds and what to do.
  write_file(file("notes.zip"), "Two shirts, front and back.\n");
  // Just the PNG signature and zero bytes: what a file holds is told from how it begins, so no
  // complete picture is needed.
  write_file(file("pic.zip"), std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0'));
  // Neither text nor the start of a known format, which leads to the general wording.
  write_file(file("noise.zip"), std::string(64, '\x01'));
  write_file(file("empty.zip"), "");
  std::vector<std::string> said;
  // One pass to detect and up to five stable probes make six; the seventh would show a message
  // that is repeated.
  for (int i = 0; i < 7; ++i) {
    for (const std::string& m : messages(pass())) {
      // The truncated archive may be refused again during these passes, so its message is left out
      // of the comparison.
      if (m.rfind("Hot Folder cannot take ", 0) == 0 && m.find("cut.zip") == std::string::npos) said.push_back(m);
    }
  }
  // One message for each file, in name order and not in the order of writing.
  EXPECT_EQ(said, (std::vector<std::string>{
                      "Hot Folder cannot take " + file("empty.zip") +
                          ": it is empty (0 bytes); copy or download the whole archive into the hot folder again",
                      "Hot Folder cannot take " + file("noise.zip") +
                          ": it is not a ZIP archive, whatever its name says (it does not begin as one); copy or "
                          "download the whole archive into the hot folder again",
                      "Hot Folder cannot take " + file("notes.zip") +
                          ": it is not a ZIP archive, whatever its name says: it holds text; copy or download the "
                          "whole archive into the hot folder again",
                      "Hot Folder cannot take " + file("pic.zip") +
                          ": it is not a ZIP archive, whatever its name says: it holds a PNG picture; give "
                          "it the .png extension to have it taken"}));
}

}  // namespace
