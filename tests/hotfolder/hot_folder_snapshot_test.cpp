// The hot folder's operational snapshot: what the session puts into it and its text and JSON
// forms.

#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hotfolder/hot_folder_session.h"
#include "hotfolder/hot_folder_snapshot.h"
#include "session_fixture.h"

namespace {

using ryn::HotFolderEvent;
using ryn::HotFolderOperationalSnapshot;
using ryn::gui::runtime::ProductGuiHotFolderOutputContext;

// Each test puts state straight into the session's settings and runtime, has
// build_operational_snapshot() turn it into a snapshot, and compares what the text and JSON
// formatters make of that. The text form prints local times, so the fixture fixes the time zone to
// UTC; without that the expected dates would change with the machine. The two golden tests share
// the state that fill() sets up, so a change there has to be carried into both expected strings.
// The later tests start from the bare session and check single lines, fallbacks and the history
// limit.
class Snapshot : public hot_session_test::Session {
 protected:
  // Being a member, this sets TZ during construction, before SetUp() runs.
  qelvo_test::ScopedEnv zone{"TZ", std::string("UTC")};
  void SetUp() override {
    Session::SetUp();
    // The C library keeps the zone it has already read, so tzset() makes it take up the new TZ
    // before a time is formatted.
    tzset();
  }
  void TearDown() override { tzset(); }

  // A session without a service in a fixed state.
  void fill() {
    // Only some of the settings are set here. The scan interval of 2, the settle time of 3 and the
    // limits of 256, 64 and 1024 in the golden strings are the defaults, so changing a default
    // changes both strings.
    ryn::HotFolderSettings& s = session.settings;
    s.enabled = true;
    s.folder_path = "/hot/in";
    s.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
    s.archive_import_mode = ryn::HotFolderImportMode::import_to_list;
    s.archive_auto_rip = true;
    s.success_source_handling = ryn::HotFolderSuccessSourceHandling::delete_source;
    // One blank entry is enough, since the snapshot reports just the number of processed sources.
    session.processed_sources.resize(1);
    ryn::gui::runtime::HotFolderRuntime& r = session.runtime;
    // 1700000000 is 2023-11-14 22:13:20 UTC. The other times in fill() are small offsets from it:
    // 1700000300, for example, prints as 22:18:20.
    r.diagnostics.last_scan_unix_seconds = 1700000000;
    // The text form prints this with two decimals, 12.50, while the JSON keeps the number 12.5.
    r.diagnostics.last_scan_duration_ms = 12.5;
    r.diagnostics.scan_pass_count = 3;
    r.diagnostics.files_enumerated_last_scan = 4;
    r.diagnostics.files_processed_last_scan = 2;
    r.diagnostics.ready_emitted_last_scan = 1;
    r.diagnostics.deferred_by_limits_total = 5;
    // This is only text to the snapshot. path_available keeps its default, so the report still
    // says "Path available: yes" next to this message.
    r.diagnostics.last_warning_or_error = "Hot Folder path unavailable: /hot/in";
    r.telemetry.detected = 1;
    r.telemetry.imported = 2;
    // This total is separate from deferred_by_limits_total above. The values 4 and 5 differ, so
    // mixing up the two would show in the golden strings.
    r.dropped_by_limits_total = 4;
    ryn::SourceIdentitySnapshot png;
    png.source_backed = true;
    png.normalized_path = "/hot/in/a.png";
    png.size_bytes = 10;
    png.last_write_unix_seconds = 1699999990;
    png.fingerprint = "/hot/in/a.png|10|1699999990";
    // The JSON gives only whether a signature is present, not its value: true for this source,
    // false for the archive, whose signature is cleared below.
    png.content_signature = "00000000000000ff";
    // The copy keeps the fingerprint of a.png. In the JSON the archive's "fingerprint" therefore
    // names a.png, while its "id" is the map key and names b.zip.
    ryn::SourceIdentitySnapshot zip = png;
    zip.kind = ryn::SourceIdentityKind::zip_archive;
    zip.normalized_path = "/hot/in/b.zip";
    zip.content_signature.clear();
    // Pending and unresolved intents are reported together, pending ones first, which gives the
    // count of 2. Kind 0 is written as "loose_file" and kind 1 as "nest"; the last value is the
    // creation time.
    r.pending_intents = {{0, "file:1", png, 1700000001}};
    r.unresolved_intents = {{1, "nest:2", {}, 0}};
    // The map holds no creation time, so the JSON writes created_at_unix_seconds as 0 for a
    // deferred removal.
    r.deferred_archive_removals["/hot/in/b.zip|10|1699999990"] = zip;
    r.deferred_file_removals["file:9"] = png;
    // The empty label of the first entry prints as a hyphen in the text and stays an empty string
    // in the JSON. The flag of the second entry adds the deconflict note to its line.
    r.recent_resolved_outputs = {{1700000100, "", "/out/a.prn", false},
                                 {1700000200, "a.png", "/out/b.prn", true}};
    HotFolderEvent e;
    e.unix_seconds = 1700000300;
    e.kind = ryn::HotFolderEventKind::imported;
    e.source_path = "/hot/in/a.png";
    e.file_id = "file:1";
    e.message = "Hot Folder imported source: /hot/in/a.png";
    r.history.append(e);
    e.unix_seconds = 1700000400;
    // The event object is used again, so each field that should differ is set or cleared. Kind 20
    // and level 7 check the fallbacks: they print as "other" and "INFO".
    e.kind = static_cast<ryn::HotFolderEventKind>(20);
    e.level = static_cast<ryn::HotFolderEventLevel>(7);
    e.source_path.clear();
    e.file_id.clear();
    e.message = "odd";
    r.history.append(e);
  }
};

TEST_F(Snapshot, GoldenText) {
  fill();
  // With the flag true, the given folder is shown as it is under the custom-folder mode. The
  // history block is put in with its own \r\n between events, while the rest of the report uses
  // \n.
  const std::string text =
      ryn::format_hot_folder_snapshot_text(session.build_operational_snapshot({true, "/out"}));
  EXPECT_EQ(text,
            "Hot Folder Operational Snapshot\n"
            "================================\n"
            "Service state: stopped\n"
            "Watched path: /hot/in\n"
            "Path available: yes\n"
            "Last scan: 2023-11-14 22:13:20\n"
            "Last scan duration ms: 12.50\n"
            "Average scan duration ms: 0.00\n"
            "Files enumerated (last): 4\n"
            "Files processed (last): 2\n"
            "Ready emitted (last): 1\n"
            "Deferred by limits (last): 0\n"
            "Deferred by limits (total): 5\n"
            "Pending candidates: 0\n"
            "Processed journal entries: 1\n"
            "Pending intents: 2\n"
            "Dropped by limits (total): 4\n"
            "Deferred removals (files): 1\n"
            "Deferred removals (archives): 1\n"
            "Output policy mode: custom-folder\n"
            "Effective output folder: /out\n"
            "\n"
            "Settings\n"
            "--------\n"
            "Enabled: true\n"
            "Incoming mode: auto_rip\n"
            "Archive mode: import_to_list\n"
            "Archive auto RIP: true\n"
            "Success handling: delete_source\n"
            "Scan interval seconds: 2\n"
            "Settle seconds: 3\n"
            "Ready checks enabled: true\n"
            "Max files per scan: 256\n"
            "Max ready per scan: 64\n"
            "Max pending intents: 1024\n"
            "Stale intent TTL seconds: 86400\n"
            "\n"
            "Telemetry Counters\n"
            "------------------\n"
            "detected=1 imported=2 queued_for_rip=0 processed=0 deleted_source=0 "
            "marked_processed=0 deferred=0 dropped_invalid=0 dropped_duplicate=0 "
            "zip_not_ready_yet=0 path_unavailable_events=0\n"
            "Last warning/error: Hot Folder path unavailable: /hot/in\n"
            "\n"
            "Latest Resolved Outputs\n"
            "-----------------------\n"
            "2023-11-14 22:15:00 | - -> /out/a.prn\n"
            "2023-11-14 22:16:40 | a.png -> /out/b.prn (deconflict suffix applied)\n"
            "\n"
            "Recent History\n"
            "--------------\n"
            "2023-11-14 22:18:20 [INFO] imported: Hot Folder imported source: /hot/in/a.png\r\n"
            "2023-11-14 22:20:00 [INFO] other: odd\n");
}

TEST_F(Snapshot, GoldenJson) {
  fill();
  // This keeps the "imported" event and drops the odd one. The next two lines then give the kept
  // event the unknown kind and level, so the JSON shows "other" and "info" at 1700000300.
  session.runtime.history.events.resize(1);
  session.runtime.history.events[0].kind = static_cast<ryn::HotFolderEventKind>(20);
  session.runtime.history.events[0].level = static_cast<ryn::HotFolderEventLevel>(7);
  session.runtime.recent_resolved_outputs.resize(1);
  // With no file removals left, file_count is 0 and the details list only the archive.
  session.runtime.deferred_file_removals.clear();
  const std::string json =
      ryn::build_hot_folder_snapshot_json(session.build_operational_snapshot({false, "/out"}));
  // The whole string is compared, so the sorted keys, the two-space indent and the absence of a
  // final newline are all part of what is checked.
  EXPECT_EQ(json, R"json({
  "deferred_removals": {
    "archive_count": 1,
    "details": [
      {
        "created_at_unix_seconds": 0,
        "id": "/hot/in/b.zip|10|1699999990",
        "kind": "archive",
        "source_snapshot": {
          "content_signature_present": false,
          "fingerprint": "/hot/in/a.png|10|1699999990",
          "last_write_unix_seconds": 1699999990,
          "normalized_path": "/hot/in/b.zip",
          "size_bytes": 10,
          "source_backed": true,
          "source_kind": "zip_archive"
        }
      }
    ],
    "file_count": 0
  },
  "diagnostics": {
    "avg_scan_duration_ms": 0.0,
    "deferred_by_limits_last_scan": 0,
    "deferred_by_limits_total": 5,
    "files_enumerated_last_scan": 4,
    "files_processed_last_scan": 2,
    "last_scan_duration_ms": 12.5,
    "last_scan_unix_seconds": 1700000000,
    "last_warning_or_error": "Hot Folder path unavailable: /hot/in",
    "path_available": true,
    "paused": false,
    "pending_candidates_count": 0,
    "processed_entries_count": 1,
    "ready_emitted_last_scan": 1,
    "running": false,
    "scan_pass_count": 3,
    "telemetry_counters": {
      "deferred": 0,
      "deleted_source": 0,
      "detected": 1,
      "dropped_duplicate": 0,
      "dropped_invalid": 0,
      "imported": 2,
      "marked_processed": 0,
      "path_unavailable_events": 0,
      "processed": 0,
      "queued_for_rip": 0,
      "zip_not_ready_yet": 0
    },
    "watched_path": "/hot/in"
  },
  "dropped_by_limits_total": 4,
  "history_text": "2023-11-14 22:18:20 [INFO] other: Hot Folder imported source: /hot/in/a.png",
  "output_policy_summary": {
    "custom_output_folder_enabled": false,
    "effective_output_folder": "(source-adjacent)",
    "latest_resolved_output_entries": [
      {
        "deconflict_applied": false,
        "output_path": "/out/a.prn",
        "source_label": "",
        "unix_seconds": 1700000100
      }
    ],
    "latest_resolved_outputs": [
      "/out/a.prn"
    ]
  },
  "pending_intents": {
    "count": 2,
    "details": [
      {
        "created_at_unix_seconds": 1700000001,
        "id": "file:1",
        "kind": "loose_file",
        "source_snapshot": {
          "content_signature_present": true,
          "fingerprint": "/hot/in/a.png|10|1699999990",
          "last_write_unix_seconds": 1699999990,
          "normalized_path": "/hot/in/a.png",
          "size_bytes": 10,
          "source_backed": true,
          "source_kind": "image_file"
        }
      },
      {
        "created_at_unix_seconds": 0,
        "id": "nest:2",
        "kind": "nest",
        "source_snapshot": {
          "content_signature_present": false,
          "fingerprint": "",
          "last_write_unix_seconds": 0,
          "normalized_path": "",
          "size_bytes": 0,
          "source_backed": false,
          "source_kind": "image_file"
        }
      }
    ]
  },
  "recent_history": [
    {
      "archive_fingerprint": "",
      "file_id": "file:1",
      "kind": "other",
      "level": "info",
      "message": "Hot Folder imported source: /hot/in/a.png",
      "nest_id": "",
      "source_path": "/hot/in/a.png",
      "unix_seconds": 1700000300
    }
  ],
  "schema_name": "ryn.hotfolder.operational_snapshot",
  "schema_version": 1,
  "settings_summary": {
    "archive_auto_rip": true,
    "archive_import_mode": "import_to_list",
    "enabled": true,
    "folder_path": "/hot/in",
    "incoming_file_mode": "auto_rip",
    "max_files_per_scan": 256,
    "max_pending_auto_rip_intents": 1024,
    "max_ready_per_scan": 64,
    "ready_checks_enabled": true,
    "scan_interval_seconds": 2,
    "settle_seconds": 3,
    "stale_intent_ttl_seconds": 86400,
    "success_source_handling": "delete_source"
  }
})json");
}

// A final newline adds no empty last line, but empty lines in between are kept: "a\n\nb\n" gives
// "a", "" and "b". A \r stays at the end of its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // Without this break, npos + 1 would wrap to 0 and the loop would start over without end. The
    // substr() above has already taken the rest of the text, as it cuts an oversized length.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  // The whole line has to match, so "Last scan: -" is not satisfied by a line that goes on with a
  // date.
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(Snapshot, AnEmptySessionAndTheFallbacks) {
  // No service, nothing restored, an empty folder and an empty custom folder.
  std::vector<std::string> lines = lines_of(ryn::format_hot_folder_snapshot_text(
      session.build_operational_snapshot({true, ""})));
  EXPECT_TRUE(has_line(lines, "Service state: stopped"));
  EXPECT_TRUE(has_line(lines, "Watched path: -"));
  EXPECT_TRUE(has_line(lines, "Last scan: -"));
  EXPECT_TRUE(has_line(lines, "Last scan duration ms: 0.00"));
  EXPECT_TRUE(has_line(lines, "Output policy mode: custom-folder"));
  // A custom folder that is switched on but empty gets its own label and does not fall back to the
  // source-adjacent one.
  EXPECT_TRUE(has_line(lines, "Effective output folder: (invalid: empty custom folder)"));
  EXPECT_TRUE(has_line(lines, "(none)"));
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    // rfind() with position 0 can match only at the start, which makes this a prefix test. The
    // line is left out when there is no warning.
    return l.rfind("Last warning/error:", 0) == 0;
  }));
  // The size is unsigned, so size() - 2 would wrap on a shorter report; the assertion stops the
  // test first.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "--------------");
  EXPECT_EQ(lines.back(), "(no events)");

  // An empty effective folder prints a hyphen.
  HotFolderOperationalSnapshot snapshot;
  // This snapshot is built by default and not by the session, which puts a label or a path into
  // this field in the other cases here.
  EXPECT_TRUE(has_line(lines_of(ryn::format_hot_folder_snapshot_text(snapshot)),
                       "Effective output folder: -"));

  // A paused service.
  enable();
  park_service();
  // This has to come before pause(), because session.service is dereferenced next and a session
  // without a service reports "stopped".
  session.sync_service();
  session.service->pause();
  lines = lines_of(ryn::format_hot_folder_snapshot_text(session.build_operational_snapshot({})));
  EXPECT_TRUE(has_line(lines, "Service state: paused"));
  EXPECT_TRUE(has_line(lines, "Effective output folder: (source-adjacent)"));
}

TEST_F(Snapshot, HistoryTailAndFullList) {
  for (int i = 0; i < 150; ++i) {
    HotFolderEvent e;
    e.unix_seconds = 1700000000 + i;
    e.message = "event " + std::to_string(i);
    session.runtime.history.append(e);
  }
  const HotFolderOperationalSnapshot snapshot = session.build_operational_snapshot({});
  // The event list is carried whole; only history_text is cut to the newest 120 events.
  EXPECT_EQ(snapshot.recent_history.size(), 150u);
  // The count starts at 1 because the separators stand between the lines: 119 of them make 120
  // lines.
  std::size_t lines = 1;
  for (std::size_t at = snapshot.history_text.find("\r\n"); at != std::string::npos;
       at = snapshot.history_text.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, 120u);
  // Of events 0 to 149 the last 120 are 30 to 149, so 30 is the oldest one shown and 29 the newest
  // one cut. The search cannot hit a longer number by mistake, since "event 129" does not contain
  // "event 29".
  EXPECT_NE(snapshot.history_text.find("event 30"), std::string::npos);
  EXPECT_EQ(snapshot.history_text.find("event 29"), std::string::npos);
  const nlohmann::json json = nlohmann::json::parse(ryn::build_hot_folder_snapshot_json(snapshot));
  EXPECT_EQ(json["recent_history"].size(), 150u);
}

}  // namespace
