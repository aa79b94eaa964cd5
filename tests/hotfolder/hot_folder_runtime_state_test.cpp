// hotfolder_runtime_state.json, the restore filter and the classification of a source check.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_file_io.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/source_state.h"
#include "input/base/source_identity.h"
#include "settings/job_settings_log_capture.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using ryn::HotFolderAutoRipIntent;
using ryn::HotFolderDeferredRemoval;
using ryn::HotFolderResolvedOutput;
using ryn::HotFolderRuntimeState;
using ryn::SourceIdentityKind;
using ryn::SourceIdentitySnapshot;
using ryn::SourceStateClass;
using ryn::SourceValidityResult;
using ryn::SourceValidityStatus;

// A failed write ends only this helper, not the test that called it; the failure is still recorded
// with the error text.
void write_text(const std::string& path, const std::string& text) {
  std::string error;
  ASSERT_TRUE(ryn::write_file_atomically(path, text, &error)) << error;
}

// Builds a snapshot by hand with no file behind it. The fingerprint repeats the other fields in
// the order path, size, write time and signature, so the literal "|10|20|sig:ab" has to change
// together with them.
SourceIdentitySnapshot snapshot(const std::string& path, SourceIdentityKind kind) {
  SourceIdentitySnapshot s;
  s.source_backed = true;
  s.kind = kind;
  s.normalized_path = path;
  s.size_bytes = 10;
  s.last_write_unix_seconds = 20;
  s.fingerprint = path + "|10|20|sig:ab";
  s.content_signature = "ab";
  return s;
}

// The snapshot of what lies at the path now.
SourceIdentitySnapshot observed(const std::string& path) {
  // Goes through the real probe, so the file must exist in the wanted state at the time of the
  // call. Later changes on the disk do not reach the returned snapshot, which is what the restore
  // test relies on.
  return ryn::snapshot_from_observation(path, ryn::snapshot_source_identity(path));
}

// Pins the whole file byte by byte and then reads it back. The "cfg" folder does not exist
// beforehand, so saving has to create it.
TEST(HotFolderRuntimeStateFile, GoldenFile) {
  qelvo_test::TempDir dir("hot_runtime");
  const std::string path = dir.file("cfg/hotfolder_runtime_state.json");
  HotFolderRuntimeState state;
  state.saved_at_unix_seconds = 1709647629;
  state.telemetry.detected = 5;
  state.telemetry.imported = 4;
  state.telemetry.path_unavailable_events = 1;
  state.diagnostics.last_scan_unix_seconds = 1709647600;
  state.diagnostics.last_scan_duration_ms = 12.5;
  // A whole number in a double field is written as 8.0, so the file keeps it recognisable as a
  // floating-point value.
  state.diagnostics.avg_scan_duration_ms = 8;
  state.diagnostics.scan_pass_count = 3;
  // The default is true, so only false can show that the flag is really written and read back.
  state.diagnostics.path_available = false;
  state.diagnostics.last_warning_or_error = "[WARN] Hot Folder path is not available: /hot";
  state.recent_resolved_outputs = {{1709647610, "a.png", "/out/a.prt", false},
                                   {1709647611, "", "/out/Заказ.prt", true}};
  // The fields are kind, id, snapshot and creation time. Kind 1 is written as "nest" and 0 as
  // "loose_file". The second intent has an empty snapshot, which is still written in full with
  // source_backed false.
  state.pending_intents = {{1, "nest:2", snapshot("/hot/b.zip", SourceIdentityKind::zip_archive), 1709647000},
                           {0, "file:3", SourceIdentitySnapshot{}, 0}};
  state.ripped_intents = {{0, "file:7", snapshot("/hot/e.png", SourceIdentityKind::image_file), 1709647003}};
  // File and archive removals both have a key, a snapshot and a time, but the key is stored under
  // "file_id" here and under "archive_fingerprint" for archives.
  state.deferred_file_removals = {{"file:4", snapshot("/hot/c.png", SourceIdentityKind::image_file), 1709647001}};
  state.deferred_archive_removals = {
      {"/hot/d.zip|10|20|sig:ab", snapshot("/hot/d.zip", SourceIdentityKind::zip_archive), 1709647002}};
  ASSERT_TRUE(ryn::save_hotfolder_runtime_state(path, state));
  // Holds the indentation of its place inside an intent, because it is spliced unchanged into the
  // expected text below.
  const std::string snapshot_b =
      "      \"source_snapshot\": {\n"
      "        \"content_signature\": \"ab\",\n"
      "        \"fingerprint\": \"/hot/b.zip|10|20|sig:ab\",\n"
      "        \"kind\": \"zip_archive\",\n"
      "        \"last_write_unix_seconds\": 20,\n"
      "        \"normalized_path\": \"/hot/b.zip\",\n"
      "        \"size_bytes\": 10,\n"
      "        \"source_backed\": true\n"
      "      }\n";
  // Any change to a key name, the sorting, the indent or a default shows up here. Such a change
  // also affects state files that are already on disk, so adapt the reader along with this text.
  EXPECT_EQ(qelvo_test::read_all(path),
            "{\n"
            "  \"deferred_archive_removals\": [\n"
            "    {\n"
            "      \"archive_fingerprint\": \"/hot/d.zip|10|20|sig:ab\",\n"
            "      \"created_at_unix_seconds\": 1709647002,\n"
            "      \"source_snapshot\": {\n"
            "        \"content_signature\": \"ab\",\n"
            "        \"fingerprint\": \"/hot/d.zip|10|20|sig:ab\",\n"
            "        \"kind\": \"zip_archive\",\n"
            "        \"last_write_unix_seconds\": 20,\n"
            "        \"normalized_path\": \"/hot/d.zip\",\n"
            "        \"size_bytes\": 10,\n"
            "        \"source_backed\": true\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"deferred_file_removals\": [\n"
            "    {\n"
            "      \"created_at_unix_seconds\": 1709647001,\n"
            "      \"file_id\": \"file:4\",\n"
            "      \"source_snapshot\": {\n"
            "        \"content_signature\": \"ab\",\n"
            "        \"fingerprint\": \"/hot/c.png|10|20|sig:ab\",\n"
            "        \"kind\": \"image_file\",\n"
            "        \"last_write_unix_seconds\": 20,\n"
            "        \"normalized_path\": \"/hot/c.png\",\n"
            "        \"size_bytes\": 10,\n"
            "        \"source_backed\": true\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"diagnostics\": {\n"
            "    \"avg_scan_duration_ms\": 8.0,\n"
            "    \"deferred_by_limits_last_scan\": 0,\n"
            "    \"deferred_by_limits_total\": 0,\n"
            "    \"dropped_by_limits_total\": 0,\n"
            "    \"files_enumerated_last_scan\": 0,\n"
            "    \"files_processed_last_scan\": 0,\n"
            "    \"last_scan_duration_ms\": 12.5,\n"
            "    \"last_scan_unix_seconds\": 1709647600,\n"
            "    \"last_warning_or_error\": \"[WARN] Hot Folder path is not available: /hot\",\n"
            "    \"path_available\": false,\n"
            "    \"ready_emitted_last_scan\": 0,\n"
            "    \"scan_pass_count\": 3\n"
            "  },\n"
            "  \"pending_intents\": [\n"
            "    {\n"
            "      \"created_at_unix_seconds\": 1709647000,\n"
            "      \"id\": \"nest:2\",\n"
            "      \"kind\": \"nest\",\n" +
                snapshot_b +
                "    },\n"
                "    {\n"
                "      \"created_at_unix_seconds\": 0,\n"
                "      \"id\": \"file:3\",\n"
                "      \"kind\": \"loose_file\",\n"
                "      \"source_snapshot\": {\n"
                "        \"content_signature\": \"\",\n"
                "        \"fingerprint\": \"\",\n"
                "        \"kind\": \"image_file\",\n"
                "        \"last_write_unix_seconds\": 0,\n"
                "        \"normalized_path\": \"\",\n"
                "        \"size_bytes\": 0,\n"
                "        \"source_backed\": false\n"
                "      }\n"
                "    }\n"
                "  ],\n"
                "  \"recent_resolved_outputs\": [\n"
                "    {\n"
                "      \"deconflict_applied\": false,\n"
                "      \"output_path\": \"/out/a.prt\",\n"
                "      \"source_label\": \"a.png\",\n"
                "      \"unix_seconds\": 1709647610\n"
                "    },\n"
                "    {\n"
                "      \"deconflict_applied\": true,\n"
                "      \"output_path\": \"/out/Заказ.prt\",\n"
                "      \"source_label\": \"\",\n"
                "      \"unix_seconds\": 1709647611\n"
                "    }\n"
                "  ],\n"
                "  \"ripped_intents\": [\n"
                "    {\n"
                "      \"created_at_unix_seconds\": 1709647003,\n"
                "      \"id\": \"file:7\",\n"
                "      \"kind\": \"loose_file\",\n"
                "      \"source_snapshot\": {\n"
                "        \"content_signature\": \"ab\",\n"
                "        \"fingerprint\": \"/hot/e.png|10|20|sig:ab\",\n"
                "        \"kind\": \"image_file\",\n"
                "        \"last_write_unix_seconds\": 20,\n"
                "        \"normalized_path\": \"/hot/e.png\",\n"
                "        \"size_bytes\": 10,\n"
                "        \"source_backed\": true\n"
                "      }\n"
                "    }\n"
                "  ],\n"
                "  \"saved_at_unix_seconds\": 1709647629,\n"
                "  \"telemetry\": {\n"
                "    \"deferred\": 0,\n"
                "    \"deleted_source\": 0,\n"
                "    \"detected\": 5,\n"
                "    \"dropped_duplicate\": 0,\n"
                "    \"dropped_invalid\": 0,\n"
                "    \"imported\": 4,\n"
                "    \"marked_processed\": 0,\n"
                "    \"path_unavailable_events\": 1,\n"
                "    \"processed\": 0,\n"
                "    \"queued_for_rip\": 0,\n"
                "    \"zip_not_ready_yet\": 0\n"
                "  }\n"
                "}");
  // The parts are compared one by one, so a failure names the section that did not survive the
  // round trip.
  const HotFolderRuntimeState back = ryn::load_hotfolder_runtime_state(path);
  EXPECT_EQ(back.saved_at_unix_seconds, state.saved_at_unix_seconds);
  EXPECT_EQ(back.telemetry, state.telemetry);
  EXPECT_EQ(back.diagnostics, state.diagnostics);
  EXPECT_EQ(back.recent_resolved_outputs, state.recent_resolved_outputs);
  EXPECT_EQ(back.pending_intents, state.pending_intents);
  EXPECT_EQ(back.ripped_intents, state.ripped_intents);
  EXPECT_EQ(back.deferred_file_removals, state.deferred_file_removals);
  EXPECT_EQ(back.deferred_archive_removals, state.deferred_archive_removals);
}

TEST(HotFolderRuntimeStateFile, KeepsTheNewestFortyOutputs) {
  qelvo_test::TempDir dir("hot_runtime");
  const std::string path = dir.file("hotfolder_runtime_state.json");
  // The JSON entries leave out the label and the deconflict flag, and the structs beside them hold
  // "" and false. Equality below therefore also checks the defaults for these two keys.
  nlohmann::json outputs = nlohmann::json::array();
  HotFolderRuntimeState many;
  for (int n = 1; n <= 45; ++n) {
    const std::string out = "/out/" + std::to_string(n) + ".prt";
    outputs.push_back({{"unix_seconds", n}, {"output_path", out}});
    many.recent_resolved_outputs.push_back({n, "", out, false});
  }
  // Dropped: no output path, an empty one, not an object.
  outputs.insert(outputs.begin() + 10, nlohmann::json{{"unix_seconds", 99}});
  // Useless entries must go before the cut to forty. With the three bad ones the array has 48
  // entries; cutting first would keep the last 40 of these and leave only outputs 9 to 45, which
  // is 37.
  outputs.insert(outputs.begin() + 20, nlohmann::json{{"output_path", ""}});
  outputs.push_back("x");
  // The nested braces make an object with a single key. All other sections are absent, and loading
  // must still work.
  write_text(path, nlohmann::json{{"recent_resolved_outputs", outputs}}.dump());
  // Outputs 6 to 45, the newest forty, still in order from oldest to newest.
  const std::vector<HotFolderResolvedOutput> newest(many.recent_resolved_outputs.begin() + 5,
                                                    many.recent_resolved_outputs.end());
  EXPECT_EQ(ryn::load_hotfolder_runtime_state(path).recent_resolved_outputs, newest);
  ASSERT_TRUE(ryn::save_hotfolder_runtime_state(path, many));
  EXPECT_EQ(ryn::load_hotfolder_runtime_state(path).recent_resolved_outputs, newest);
}

TEST(HotFolderRuntimeStateFile, ReadsValuesTolerantly) {
  qelvo_test::TempDir dir("hot_runtime");
  const std::string path = dir.file("hotfolder_runtime_state.json");
  // One document with a bad value of nearly every sort. Each bad value may cost only its own field
  // or entry, never the rest of the file.
  write_text(path, R"({
    "telemetry": {"detected": -1, "imported": 2.0, "queued_for_rip": 3},
    "diagnostics": {"last_scan_duration_ms": 12, "avg_scan_duration_ms": "5", "scan_pass_count": -2},
    "pending_intents": [
      {"kind": "Nest", "id": "a"}, "string", {"kind": 3, "id": "b"}, {"id": "c"},
      {"kind": "nest", "id": "d", "created_at_unix_seconds": 7,
       "source_snapshot": {"kind": "ZIP_ARCHIVE", "source_backed": true, "size_bytes": -4,
                           "normalized_path": "/hot/x.zip", "last_write_unix_seconds": -9}}],
    "deferred_file_removals": [{"file_id": 5}, 3]
  })");
  ryn::LogCapture log;
  HotFolderRuntimeState state = ryn::load_hotfolder_runtime_state(path);
  // Only kinds this version does not know are said (and their intents left out); the rest of a
  // tolerant read is quiet without a report.
  EXPECT_EQ(log.lines().size(), 2u);
  // Entries are counted from 1 in the message: 'Nest' is the first in the array. Intent kinds must
  // match exactly, so the capital letter makes it unknown.
  EXPECT_TRUE(log.contains("HotFolderRuntimeState: pending_intents 1: 'kind' is the unknown kind 'Nest'; the "
                           "intent is left out."));
  // Counters accept only non-negative integers: -1 and the float 2.0 both become 0, while 3 is
  // taken as it is.
  EXPECT_EQ(state.telemetry.detected, 0u);
  EXPECT_EQ(state.telemetry.imported, 0u);
  EXPECT_EQ(state.telemetry.queued_for_rip, 3u);
  // A double field accepts the integer 12, but a number given as a string is not converted and
  // leaves 0.
  EXPECT_EQ(state.diagnostics.last_scan_duration_ms, 12.0);
  EXPECT_EQ(state.diagnostics.avg_scan_duration_ms, 0.0);
  EXPECT_EQ(state.diagnostics.scan_pass_count, 0u);
  // The key is absent from the document, and the default for the path is available.
  EXPECT_TRUE(state.diagnostics.path_available);
  // Of five entries two survive. The one with kind "Nest", the bare string and the one with the
  // numeric kind are gone; a missing kind is fine and means a loose file, as "c" shows.
  ASSERT_EQ(state.pending_intents.size(), 2u);
  EXPECT_EQ(state.pending_intents[0].id, "c");
  EXPECT_EQ(state.pending_intents[0].kind, 0);
  const HotFolderAutoRipIntent& d = state.pending_intents[1];
  EXPECT_EQ(d.kind, 1);
  EXPECT_EQ(d.created_at_unix_seconds, 7);
  // An unknown snapshot kind is handled more mildly than an unknown intent kind: "ZIP_ARCHIVE" in
  // capitals falls back to image_file and the intent stays.
  EXPECT_EQ(d.source_snapshot.kind, SourceIdentityKind::image_file);
  EXPECT_TRUE(d.source_snapshot.source_backed);
  // A negative size becomes 0, but a negative write time is kept, since times before 1970 can be
  // real.
  EXPECT_EQ(d.source_snapshot.size_bytes, 0);
  EXPECT_EQ(d.source_snapshot.last_write_unix_seconds, -9);
  ASSERT_EQ(state.deferred_file_removals.size(), 1u);
  // The object with the numeric file_id stays as a removal with an empty key; only the entry that
  // is not an object is dropped.
  EXPECT_EQ(state.deferred_file_removals[0], HotFolderDeferredRemoval{});

  // Saving what was read tolerantly gives a regular file again: the intent that had no kind now
  // has "loose_file" written out.
  ASSERT_TRUE(ryn::save_hotfolder_runtime_state(path, state));
  // The document is const, so operator[] cannot add a missing key; the key has to exist for the
  // lookups below.
  const nlohmann::json written = nlohmann::json::parse(qelvo_test::read_all(path));
  EXPECT_EQ(written["pending_intents"][0]["kind"], "loose_file");
  EXPECT_EQ(written["pending_intents"][1]["kind"], "nest");
  // All eight top-level sections are written, including those whose lists are empty.
  EXPECT_EQ(written.size(), 8u);
}

TEST(HotFolderRuntimeStateFile, MissingAndBrokenFilesGiveTheDefaults) {
  qelvo_test::TempDir dir("hot_runtime");
  // Must be set before the path is asked for, since both the path function and the load without an
  // argument depend on it. It also keeps the test away from the user's real settings.
  qelvo_test::ScopedEnv home("QELVO_CONFIG_HOME", dir.path().string());
  EXPECT_EQ(ryn::hotfolder_runtime_state_path(),
            (dir.path() / "QELVO" / "hotfolder_runtime_state.json").string());
  ryn::LogCapture log;
  // The loader returns the state itself and no success flag. A missing file gives the defaults
  // silently, a broken one gives the same defaults, and only the log tells the two apart.
  HotFolderRuntimeState state = ryn::load_hotfolder_runtime_state();
  EXPECT_TRUE(state.diagnostics.path_available);
  EXPECT_TRUE(state.pending_intents.empty());
  EXPECT_TRUE(log.lines().empty());
  const std::string path = ryn::hotfolder_runtime_state_path();
  // JSON cut off after a key, as a partly written file would look.
  write_text(path, "{\"telemetry\":");
  nlohmann::json ignored;
  // Asks the same reader for its reason, so the expected log line holds whatever wording the
  // parser uses.
  const std::string reason =
      ryn::read_json_file(path, ryn::kHotFolderRuntimeStateReadCap, ignored).message;
  state = ryn::load_hotfolder_runtime_state();
  EXPECT_EQ(state.telemetry, ryn::HotFolderTelemetryCounters{});
  EXPECT_TRUE(log.contains("HotFolderRuntimeState: falling back to defaults for '" + path +
                           "': " + reason));
}

// -- Restore filter and classification --

SourceValidityResult validity(SourceValidityStatus status, std::string message = {}) {
  SourceValidityResult r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

TEST(HotFolderRestoreFilter, StaleRuleAndCounts) {
  HotFolderRuntimeState state;
  // With now at 500 and a lifetime of 100, the created times lie around the limit. 400 is exactly
  // 100 old and stays, 399 is 101 old and goes. 0 means no known time and is never stale, and 501
  // lies in the future and also stays.
  for (std::int64_t created : {400, 0, 399, 500, 501}) {
    state.pending_intents.push_back({0, "file:" + std::to_string(created), {}, created});
  }
  int checks = 0;
  // Stands in for the check on the disk and counts its calls, which shows that entries without a
  // source are kept without asking it.
  const ryn::HotFolderSourceValidator count_checks = [&](const SourceIdentitySnapshot&) {
    ++checks;
    return validity(SourceValidityStatus::valid);
  };
  ryn::HotFolderRestorableWork work = ryn::filter_restorable_hotfolder_work(state, 500, 100, count_checks);
  std::vector<std::string> kept;
  for (const auto& intent : work.pending_intents) kept.push_back(intent.id);
  // The survivors keep their order in the input.
  EXPECT_EQ(kept, (std::vector<std::string>{"file:400", "file:0", "file:500", "file:501"}));
  EXPECT_EQ(work.stale_count, 1);
  EXPECT_EQ(work.invalid_count, 0);
  EXPECT_EQ(checks, 0);  // none of them is source-backed
  // A lifetime of zero or less switches the stale rule off: even at time 100000 all five intents
  // stay.
  for (std::int64_t ttl : {0, -5}) {
    work = ryn::filter_restorable_hotfolder_work(state, 100000, ttl, count_checks);
    EXPECT_EQ(work.pending_intents.size(), 5u);
    EXPECT_EQ(work.stale_count, 0);
  }
  // Stale deferred removals count as stale too.
  state.pending_intents.clear();
  // Created at 10 and seen at 500 they are 490 old, well over the limit of 100. The intents were
  // cleared first, as the one from 399 would add a third to the count.
  state.deferred_file_removals = {{"file:1", {}, 10}};
  state.deferred_archive_removals = {{"k", {}, 10}};
  work = ryn::filter_restorable_hotfolder_work(state, 500, 100, count_checks);
  EXPECT_EQ(work.stale_count, 2);
  EXPECT_TRUE(work.deferred_file_removals.empty());
  EXPECT_TRUE(work.deferred_archive_removals.empty());
}

TEST(HotFolderRestoreFilter, SourceChecksOnTheDisk) {
  qelvo_test::TempDir dir("hot_restore");
  // Opening the stream truncates an existing file, so a second call with the same name replaces
  // its bytes. The stream is a temporary and closes at the end of the statement, so the content is
  // on the disk before a snapshot is taken.
  auto make_file = [&](const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string kept_path = make_file("kept.png", "unchanged bytes");
  const std::string deleted_path = make_file("deleted.png", "soon gone");
  const std::string touched_path = make_file("touched.png", "first");
  const std::string back_path = make_file("back.png", "back again");
  // All snapshots must come before the removal and the rewrite below; taken later, they would
  // describe the new state and nothing would count as changed.
  const SourceIdentitySnapshot kept = observed(kept_path);
  const SourceIdentitySnapshot deleted = observed(deleted_path);
  const SourceIdentitySnapshot touched = observed(touched_path);
  const SourceIdentitySnapshot back = observed(back_path);
  std::filesystem::remove(deleted_path);
  // The new text has 14 bytes and the first one 5, so the change shows in the size even if both
  // writes fall into the same second.
  make_file("touched.png", "second version");

  HotFolderRuntimeState state;
  state.pending_intents = {{0, "file:kept", kept, 0},
                           {0, "file:deleted", deleted, 0},
                           {1, "nest:touched", touched, 0},
                           {0, "file:plain", SourceIdentitySnapshot{}, 0}};
  // The rule is reversed for deferred removals. An intent needs its source unchanged, while a
  // removal waits for a source that is gone: "file:gone" stays, and "file:back" is dropped because
  // its source lies there unchanged. Entries without a source stay in both lists.
  state.deferred_file_removals = {{"file:gone", deleted, 0},
                                  {"file:back", back, 0},
                                  {"file:plain", SourceIdentitySnapshot{}, 0}};
  state.deferred_archive_removals = {{"zip-gone", deleted, 0}, {"zip-back", back, 0}};
  // The empty validator makes the filter check the real files, and the lifetime of 0 keeps the
  // stale rule out of the counts.
  const ryn::HotFolderRestorableWork work =
      ryn::filter_restorable_hotfolder_work(state, 1000, 0, {});
  std::vector<std::string> intents, files, archives;
  for (const auto& i : work.pending_intents) intents.push_back(i.id);
  for (const auto& r : work.deferred_file_removals) files.push_back(r.key);
  for (const auto& r : work.deferred_archive_removals) archives.push_back(r.key);
  EXPECT_EQ(intents, (std::vector<std::string>{"file:kept", "file:plain"}));
  EXPECT_EQ(files, (std::vector<std::string>{"file:gone", "file:plain"}));
  EXPECT_EQ(archives, (std::vector<std::string>{"zip-gone"}));
  EXPECT_EQ(work.invalid_count, 4);  // deleted, touched, and the two sources back unchanged
  EXPECT_EQ(work.stale_count, 0);
}

TEST(SourceStateClassification, ByValidityState) {
  struct Case {
    SourceValidityResult validity;
    SourceStateClass state;
    bool invalidated;
    bool replaced;
    std::string reason;
  };
  // Only valid and not_applicable leave the source usable; every other status invalidates it, and
  // only changed also sets replaced_at_same_path. The reason is a fixed text and the given message
  // is ignored, except for unverifiable, where a message that is not empty replaces the general
  // one. The cast value 9 matches no status and must end as invalidated, not as usable.
  const std::vector<Case> cases = {
      {validity(SourceValidityStatus::valid, "Source is valid (metadata fallback)."),
       SourceStateClass::unchanged, false, false, "Source still matches queued/imported version."},
      {validity(SourceValidityStatus::not_applicable), SourceStateClass::not_applicable, false,
       false, "Source replacement policy is not applicable."},
      {validity(SourceValidityStatus::missing), SourceStateClass::missing, true, false,
       "Source path no longer exists."},
      {validity(SourceValidityStatus::changed, "Source content signature changed."),
       SourceStateClass::changed_at_same_path, true, true,
       "Source content changed at the same path."},
      {validity(SourceValidityStatus::unverifiable), SourceStateClass::unprobeable, true, false,
       "Source probe failed."},
      {validity(SourceValidityStatus::unverifiable, "Source probe failed: Permission denied"),
       SourceStateClass::unprobeable, true, false, "Source probe failed: Permission denied"},
      {validity(static_cast<SourceValidityStatus>(9), "odd"), SourceStateClass::unprobeable, true,
       false, "Unknown source state; treat as invalidated."},
  };
  // The reason is added to each failure because it differs from row to row and so names the row
  // that failed.
  for (const Case& c : cases) {
    const ryn::SourceStateClassification got = ryn::classify_source_state(c.validity);
    EXPECT_EQ(got.state, c.state) << c.reason;
    EXPECT_EQ(got.invalidated, c.invalidated) << c.reason;
    EXPECT_EQ(got.replaced_at_same_path, c.replaced) << c.reason;
    EXPECT_EQ(got.reason, c.reason);
  }
}

TEST(HotFolderIntents, Keys) {
  // The prefix keeps a nest and a loose file with the same id apart. Only kind 1 gives "N:"; any
  // other value, such as 7, is treated as a loose file.
  EXPECT_EQ(ryn::hotfolder_intent_key({1, "nest:2", {}, 0}), "N:nest:2");
  EXPECT_EQ(ryn::hotfolder_intent_key({0, "file:3", {}, 0}), "F:file:3");
  EXPECT_EQ(ryn::hotfolder_intent_key({7, "file:3", {}, 0}), "F:file:3");
}

}  // namespace
