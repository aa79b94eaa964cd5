#include "runtime/core/source_identity_matching.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hotfolder/source_match.h"

#include "support/source_identities.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::SourceIdentityKind;

using qelvo_test::source_identity;

TEST(SourceIdentityConversion, ReadyFileRoundTrip) {
  ryn::HotFolderReadyFile ready;
  ready.kind = 1;
  ready.path = "/in/./drop.zip";
  ready.size_bytes = 77;
  ready.last_write_unix_seconds = 1700000000;
  ready.fingerprint = "fp";
  ready.content_signature = "sig";
  const SourceIdentity id = source_identity_from_entry(ready);
  EXPECT_TRUE(id.source_backed);
  EXPECT_EQ(id.kind, SourceIdentityKind::zip_archive);
  EXPECT_EQ(id.normalized_path, "/in/drop.zip");
  EXPECT_EQ(id.size_bytes, 77);
  const ryn::HotFolderReadyFile back = hotfolder_ready_file_from_identity(id);
  EXPECT_EQ(back.kind, 1);
  EXPECT_EQ(back.path, "/in/drop.zip");
  EXPECT_EQ(back.normalized_path, "/in/drop.zip");
  EXPECT_EQ(back.size_bytes, 77u);
  EXPECT_EQ(back.fingerprint, "fp");
  EXPECT_EQ(back.content_signature, "sig");
  ready.normalized_path = "/kept/as/given.zip";
  EXPECT_EQ(source_identity_from_entry(ready).normalized_path, "/kept/as/given.zip");
}

TEST(HotFolderRowSearch, FourOutcomes) {
  ryn::HotFolderReadyFile ready;
  ready.path = "/hot/logo.png";
  ready.fingerprint = "fp-logo";
  auto row = [](const char* id, const char* kind, const char* path, bool managed,
                SourceIdentity identity = {}) {
    return RuntimeRowSourceEntry{id, kind, path, identity, managed};
  };
  const std::vector<RuntimeRowSourceEntry> rows = {
      row("file:1", "file", "/elsewhere/copy.png", true,
          source_identity("/elsewhere/copy.png", "fp-logo")),
      row("file:2", "file", "/hot/logo.png", false),
      row("file:3", "file", "/hot/logo.png", true, source_identity("/old/logo.png", "fp-other")),
      row("nest:4", "nest", "/hot/logo.png", false),
      row("nestfile:4:5", "nest_file", "/hot/./logo.png", false),
      row("file:6", "file", "/hot/LOGO.png", false),
      // Added by hand: an identity of its own, but not managed, so adopted.
      row("file:7", "file", "/hot/logo.png", false, source_identity("/hot/logo.png", "fp-hand")),
  };
  const RuntimeRowSourceMatch match = match_rows_to_hot_folder_source(rows, ready);
  EXPECT_TRUE(match.any_match);
  EXPECT_EQ(match.row_ids, (std::vector<std::string>{"file:2", "nestfile:4:5", "file:7"}));

  const RuntimeRowSourceMatch only_identity = match_rows_to_hot_folder_source({rows[0]}, ready);
  EXPECT_TRUE(only_identity.any_match);
  EXPECT_TRUE(only_identity.row_ids.empty());
  const RuntimeRowSourceMatch differing =
      match_rows_to_hot_folder_source({rows[2], rows[3]}, ready);
  EXPECT_TRUE(differing.any_match);
  EXPECT_TRUE(differing.row_ids.empty());
  EXPECT_FALSE(match_rows_to_hot_folder_source({rows[3]}, ready).any_match)
      << "nest rows never match by path";
  EXPECT_FALSE(match_rows_to_hot_folder_source(rows, ryn::HotFolderReadyFile{}).any_match);
}

// The index a batch of the intake keeps: a row set again (adopted) is replaced in its place, a
// new row goes to the end, and the answer is the one a fresh search over the same rows gives,
// with the content rule still asking whether the two names are one file.
TEST(HotFolderRowSearch, AnIndexKeptOverABatchAnswersAsAFreshSearch) {
  qelvo_test::TempDir dir;
  const std::string a = dir.file("a.png");
  const std::string b = dir.file("b.png");
  std::ofstream(a) << "same bytes";
  std::ofstream(b) << "same bytes";
  ryn::HotFolderReadyFile ready;
  ready.path = ready.normalized_path = b;
  ready.fingerprint = "fb";
  ready.content_signature = "sig";
  ready.size_bytes = 10;
  ready.last_write_unix_seconds = 100;

  RuntimeRowSourceIndex index;
  index.set({"file:1", "file", a, source_identity(a, "fa", "sig"), true});
  index.set({"file:2", "file", b, {}, false});
  EXPECT_EQ(index.size(), 2u);
  EXPECT_TRUE(index.contains("file:2"));
  EXPECT_FALSE(index.contains("file:3"));
  // A copy under another name is another order; the hand-added row of the same path is adopted.
  RuntimeRowSourceMatch match = index.match(ready);
  EXPECT_TRUE(match.any_match);
  EXPECT_EQ(match.row_ids, (std::vector<std::string>{"file:2"}));
  EXPECT_EQ(match.reason, "already in the list as " + b);

  // Adopted: set again in place, it now matches by identity and is not listed.
  index.set({"file:2", "file", b, source_identity(b, "fb", "sig"), true});
  EXPECT_EQ(index.size(), 2u);
  match = index.match(ready);
  EXPECT_TRUE(match.any_match);
  EXPECT_TRUE(match.row_ids.empty());
  EXPECT_EQ(match.reason, "same path");

  // A hard link to a.png, the file of row 1: the same file under another name.
  const std::string link = dir.file("link.png");
  std::filesystem::create_hard_link(a, link);
  ryn::HotFolderReadyFile linked = ready;
  linked.path = linked.normalized_path = link;
  linked.fingerprint = "fl";
  match = index.match(linked);
  EXPECT_TRUE(match.any_match);
  EXPECT_EQ(match.reason,
            "same content, size and modification time as " + a + ", the same file under another name");
  const std::vector<RuntimeRowSourceEntry> same_rows = {
      {"file:1", "file", a, source_identity(a, "fa", "sig"), true},
      {"file:2", "file", b, source_identity(b, "fb", "sig"), true}};
  EXPECT_EQ(match_rows_to_hot_folder_source(same_rows, linked).reason, match.reason);
}

// The answer of a search through every row in list order: the rule the index must keep.
RuntimeRowSourceMatch search_every_row(const std::vector<RuntimeRowSourceEntry>& rows,
                                       const ryn::HotFolderReadyFile& ready) {
  RuntimeRowSourceMatch match;
  const ryn::PreparedSource source(ryn::source_identity_from_entry(ready));
  for (const RuntimeRowSourceEntry& row : rows) {
    bool other_source = false;
    if (row.managed && row.identity.source_backed) {
      std::string reason = ryn::sources_equal_reason(ryn::PreparedSource(row.identity), source);
      if (!reason.empty()) {
        if (!match.any_match) match.reason = reason;
        match.any_match = true;
        continue;
      }
      other_source = true;
    }
    const std::string key = ryn::normalize_for_match(row.source_path);
    if (row.kind == "nest" || key.empty() || key != source.key()) continue;
    if (!match.any_match) match.reason = "already in the list as " + row.source_path;
    match.any_match = true;
    if (!other_source) match.row_ids.push_back(row.row_id);
  }
  return match;
}

// Twelve copies of one picture (one content, size and second), each the managed row of its file.
std::vector<RuntimeRowSourceEntry> copy_rows(const qelvo_test::TempDir& dir,
                                             std::vector<std::string>& copies) {
  std::vector<RuntimeRowSourceEntry> rows;
  for (int i = 0; i < 12; ++i) {
    copies.push_back(dir.file("copy" + std::to_string(i) + ".png"));
    std::ofstream(copies.back()) << "same bytes";
    rows.push_back({"file:" + std::to_string(i), "file", copies.back(),
                    source_identity(copies.back(), "f" + std::to_string(i), "sig"), true});
  }
  return rows;
}

ryn::HotFolderReadyFile ready_file(const std::string& path, const std::string& fingerprint,
                                   const std::string& signature) {
  ryn::HotFolderReadyFile r;
  r.path = r.normalized_path = path;
  r.fingerprint = fingerprint;
  r.content_signature = signature;
  r.size_bytes = 10;
  r.last_write_unix_seconds = 100;
  return r;
}

// Many copies of one picture (one content, size and second) besides rows found by path and
// fingerprint: the index answers every ready file as the search through every row does, also
// after rows' files are gone, a row is replaced and the looks are forgotten.
TEST(HotFolderRowSearch, TheIndexAnswersAsASearchOfEveryRow) {
  qelvo_test::TempDir dir;
  std::vector<std::string> copies;
  std::vector<RuntimeRowSourceEntry> rows = copy_rows(dir, copies);
  const std::string hand = dir.file("hand.png");
  std::ofstream(hand) << "hand";
  rows.push_back({"file:hand", "file", hand, {}, false});  // found by path only
  rows.push_back({"file:zip", "file", dir.file("a.zip"),
                  source_identity(dir.file("a.zip"), "fz", "sig", 10, 100, SourceIdentityKind::zip_archive), true});
  rows.push_back({"nest:1", "nest", hand, {}, false});
  // A path held by a managed row of another kind before a hand-added row of it; a fingerprint
  // whose first row is of another kind.
  const std::string hand2 = dir.file("hand2.png");
  rows.push_back({"file:h2zip", "file", hand2,
                  source_identity(hand2, "h2z", "", 10, 100, SourceIdentityKind::zip_archive), true});
  rows.push_back({"file:h2", "file", hand2, {}, false});
  rows.push_back({"file:yzip", "file", dir.file("y.zip"),
                  source_identity(dir.file("y.zip"), "fy", "", 10, 100, SourceIdentityKind::zip_archive), true});
  rows.push_back({"file:y", "file", dir.file("y.png"), source_identity(dir.file("y.png"), "fy"), true});
  const std::string link = dir.file("link.png");
  std::filesystem::create_hard_link(copies[7], link);
  const std::string fresh = dir.file("fresh.png");
  std::ofstream(fresh) << "same bytes";

  const std::vector<ryn::HotFolderReadyFile> files = {
      ready_file(fresh, "new", "sig"),            // a copy: another order
      ready_file(link, "new", "sig"),             // a second name of copy 7
      ready_file(copies[3], "other", "other"),    // by path
      ready_file(dir.file("x.png"), "f5", "x"),   // by fingerprint
      ready_file(hand, "", ""),                   // the hand-added row, adopted
      ready_file(dir.file("gone.png"), "g", "sig"),  // not there itself: the first copy
      ready_file(hand2, "", ""),                  // held by another kind, the hand row adopted
      ready_file(dir.file("z.png"), "fy", "z"),   // the fingerprint's second row
  };
  RuntimeRowSourceIndex index;
  for (const RuntimeRowSourceEntry& row : rows) index.set(row);
  const auto expect_same_answers = [&](const char* when) {
    for (const ryn::HotFolderReadyFile& file : files) {
      const RuntimeRowSourceMatch expected = search_every_row(rows, file);
      const RuntimeRowSourceMatch got = index.match(file);
      EXPECT_EQ(got.any_match, expected.any_match) << when << ": " << file.path;
      EXPECT_EQ(got.reason, expected.reason) << when << ": " << file.path;
      EXPECT_EQ(got.row_ids, expected.row_ids) << when << ": " << file.path;
    }
  };
  expect_same_answers("all there");
  EXPECT_FALSE(index.match(files[0]).any_match);
  EXPECT_NE(index.match(files[1]).reason.find(copies[7] + ", the same file under another name"),
            std::string::npos);

  // Copy 4's file goes (renamed away): the copies match it from the next round of looks on.
  std::filesystem::remove(copies[4]);
  index.forget_looks();
  expect_same_answers("a copy gone");
  EXPECT_NE(index.match(files[0]).reason.find(copies[4] + ", which is no longer there"),
            std::string::npos);

  // Copy 2 is replaced in place by a row of another picture; a row added later joins in.
  rows[2] = {"file:2", "file", copies[2], source_identity(copies[2], "f2", "another"), true};
  index.set(rows[2]);
  const std::string late = dir.file("late.png");
  std::ofstream(late) << "same bytes";
  rows.push_back({"file:late", "file", late, source_identity(late, "fl", "sig"), true});
  index.set(rows.back());
  expect_same_answers("after set");
  std::filesystem::remove(copies[1]);
  index.forget_looks();
  expect_same_answers("a second copy gone");

  // The rows from a place on dropped (a row removed there): the rest answer alone, and the
  // dropped rows come back at the end.
  for (const std::size_t keep : {std::size_t{14}, std::size_t{6}}) {
    const std::vector<RuntimeRowSourceEntry> all = rows;
    rows.resize(keep);
    index.truncate(keep);
    EXPECT_EQ(index.size(), keep);
    EXPECT_FALSE(index.contains(all[keep].row_id));
    expect_same_answers("dropped");
    rows = all;
    for (std::size_t i = keep; i < rows.size(); ++i) index.set(rows[i]);
    expect_same_answers("set again");
  }
}

// A batch after a batch looks again at the copies' files only where their folder changed: a
// folder left as it was keeps what was seen of its files; a copy renamed away changes the folder
// and is then seen as gone. A folder still being written to is looked at again every round.
TEST(HotFolderRowSearch, LooksOutliveARoundOnlyWhileTheFolderIsUnchanged) {
  qelvo_test::TempDir dir;
  std::vector<std::string> copies;
  std::vector<RuntimeRowSourceEntry> rows = copy_rows(dir, copies);
  const std::string fresh = dir.file("fresh.png");
  std::ofstream(fresh) << "same bytes";
  const ryn::HotFolderReadyFile ready = ready_file(fresh, "new", "sig");

  RuntimeRowSourceIndex settled(std::chrono::nanoseconds(0));
  RuntimeRowSourceIndex being_written(std::chrono::hours(1));  // written to within the hour
  for (const RuntimeRowSourceEntry& row : rows) {
    settled.set(row);
    being_written.set(row);
  }
  for (RuntimeRowSourceIndex* index : {&settled, &being_written}) {
    EXPECT_FALSE(index->match(ready).any_match);
    EXPECT_EQ(index->files_looked(), copies.size());
    index->forget_looks();
    EXPECT_FALSE(index->match(ready).any_match);
  }
  EXPECT_EQ(settled.files_looked(), copies.size());
  EXPECT_EQ(being_written.files_looked(), 2 * copies.size());

  // Copy 4 renamed away; the folder's time is set apart as well, so that the change shows
  // whatever the file system's time step.
  std::filesystem::create_directory(dir.file("elsewhere"));
  std::filesystem::rename(copies[4], dir.file("elsewhere/copy4.png"));
  std::filesystem::last_write_time(dir.path(), std::filesystem::file_time_type{});
  settled.forget_looks();
  const RuntimeRowSourceMatch match = settled.match(ready);
  EXPECT_TRUE(match.any_match);
  EXPECT_EQ(match.reason, search_every_row(rows, ready).reason);
  EXPECT_NE(match.reason.find(copies[4] + ", which is no longer there"), std::string::npos);
  EXPECT_EQ(settled.files_looked(), 2 * copies.size());
}

TEST(CaptureSourceIdentity, RealFileCarriesTheInputLayersObservation) {
  EXPECT_FALSE(capture_source_identity("").source_backed);
  EXPECT_FALSE(ryn::sources_equal(capture_source_identity(""), capture_source_identity("")));

  qelvo_test::TempDir dir{"qelvo_identity"};
  const std::string file = dir.file("art.png");
  std::ofstream(file) << "0123456789abcdef";
  const SourceIdentity id = capture_source_identity(dir.path().string() + "/./art.png");
  const ryn::SourceObservation seen = ryn::snapshot_source_identity(file);
  EXPECT_TRUE(id.source_backed);
  EXPECT_EQ(id.kind, SourceIdentityKind::image_file);
  EXPECT_EQ(id.normalized_path, file);
  EXPECT_EQ(id.size_bytes, 16);
  EXPECT_EQ(id.last_write_unix_seconds, seen.last_write_unix_seconds);
  EXPECT_FALSE(id.fingerprint.empty());
  EXPECT_EQ(id.fingerprint, seen.fingerprint);
  EXPECT_EQ(id.content_signature, seen.content_signature);
  EXPECT_TRUE(ryn::sources_equal(id, capture_source_identity(file)));
}

}  // namespace
