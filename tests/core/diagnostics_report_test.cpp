/*
 * Builds diagnostics reports from small files in temporary folders and checks the resulting JSON
 * and its privacy rules. One test compares a complete document with a golden text; the others take
 * single rules, such as what happens to the log tail, how much of a file is read and which privacy
 * flags survive. The last two tests cover the common helpers for artifact metadata, integers, ids
 * and file writing. Each test that needs files creates its own folder, so none relies on what
 * another has written.
 */
#include "core/diagnostics_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/diagnostics_common.h"
#include "core_test_util.h"

namespace ryn {
namespace {

// Compared byte for byte with a dump indented by 2. nlohmann::json sorts object keys, so a new
// member belongs at its alphabetical place here. The report size of 108 is that of the file on
// disk, 18 + 26 + 1 + 24 + 39 bytes for its five lines, and so includes the log tail that
// report_text leaves out.
const char* const kGoldenReport = R"({
  "app": "<app>",
  "artifacts": {
    "dump": {
      "present": false
    },
    "log": {
      "extension": ".log",
      "present": true
    },
    "report": {
      "extension": ".txt",
      "present": true,
      "size_bytes": 108
    }
  },
  "breadcrumbs": [],
  "client_report_id": "id_1",
  "created_at_local": "<time>",
  "details": {
    "password": "[redacted-token]",
    "stalled_ms": "46000"
  },
  "kind": "hang",
  "payload_kind": "diagnostics_manifest",
  "privacy": {
    "dump_uploaded": false,
    "legacy_stable_path_hashes": "removed",
    "local_machine_ids": "omitted",
    "path_identifier_policy": "omitted",
    "paths": "redacted",
    "raw_recent_log_tail_uploaded": false,
    "redaction_policy": "support_redactor_v1_privacy_schema_v2",
    "report_text_policy": "log_tail_omitted_by_default",
    "source_artwork_uploaded": false,
    "user_approved_redacted_log_tail_uploaded": false
  },
  "privacy_schema_version": 2,
  "reason": "UI stalled at [redacted-path]",
  "report_text": "QELVO hang report\nexe_path=[redacted-path]\n[recent log tail omitted from automatic diagnostics upload]\n",
  "schema_name": "qelvo.diagnostics.report",
  "schema_version": 2,
  "upload_contract": {
    "action_id": "diagnostics.upload",
    "dump_uploaded": false,
    "raw_recent_log_tail_uploaded": false,
    "redaction_policy": "support_redactor_v1_privacy_schema_v2",
    "result": "queued",
    "source_artwork_uploaded": false,
    "user_approved_redacted_log_tail_uploaded": false,
    "what_uploaded": [
      "diagnostics_manifest",
      "redacted_report_text",
      "artifact_metadata",
      "sanitized_details",
      "structured_breadcrumbs",
      "upload_attempt_evidence"
    ]
  }
})";

TEST(DiagnosticsReportDocument, FixedRequestGivesTheGoldenDocument) {
  qelvo_test::TempDir dir("qelvo_diag_report");
  const std::string report = dir.file("hang.txt");
  qelvo_test::write_all(report,
                        "QELVO hang report\nexe_path=/home/jane/qelvo\n\n=== recent log tail ===\n"
                        "10:00:00 [INFO ] open /home/jane/a.png\n");
  // No dump path is set, which is why the golden text shows the dump as not present. The blank in
  // the id turns into an underscore, and of the two stalled_ms entries the later one is kept.
  DiagnosticsReportRequest request;
  request.kind = "hang";
  request.reason = "UI stalled at /tmp/x/y";
  request.client_report_id = "id 1";
  request.report_path = report;
  request.log_path = "/var/log/qelvo/qelvo_gui_20250301.log";
  request.details = {
      {"stalled_ms", "45000"}, {"password", "secret"}, {"stalled_ms", "46000"}, {"", "dropped"}};
  nlohmann::json doc = build_diagnostics_report_json(request);
  // These values depend on the clock and the build, so they are checked here first and only then
  // overwritten with fixed placeholders. Swapping the two steps would test the placeholders.
  EXPECT_EQ(doc["created_at_local"].get<std::string>().size(), 19u);
  EXPECT_EQ(doc["app"]["app_name"], "QELVO");
  EXPECT_EQ(doc["app"]["platform"], "linux");
  doc["created_at_local"] = "<time>";
  doc["app"] = "<app>";
  EXPECT_EQ(diagnostics_json_text(doc, 2), kGoldenReport);
}

TEST(DiagnosticsReportDocument, ApprovedLogTailStaysRedacted) {
  qelvo_test::TempDir dir("qelvo_diag_report");
  const std::string report = dir.file("support.txt");
  qelvo_test::write_all(report, "head\n=== recent log tail ===\nline token=abc\n");
  DiagnosticsReportRequest request;
  request.report_path = report;
  // Approval keeps the tail in the report text but doesn't switch off redaction, so the token in
  // it is still masked.
  request.user_approved_log_tail = true;
  const nlohmann::json doc = build_diagnostics_report_json(request);
  // The request leaves kind and client_report_id unset: the first falls back to "unknown", the
  // second is omitted altogether. Absence is tested with contains() because operator[] on a const
  // document must not be used with a missing key.
  EXPECT_EQ(doc["kind"], "unknown");
  EXPECT_FALSE(doc.contains("client_report_id"));
  EXPECT_EQ(doc["report_text"], "head\n=== recent log tail ===\nline token=[redacted-token]\n");
  EXPECT_EQ(doc["privacy"]["report_text_policy"], "user_approved_redacted_log_tail");
  EXPECT_EQ(doc["upload_contract"]["user_approved_redacted_log_tail_uploaded"], true);
}

TEST(DiagnosticsReportDocument, LogTailOmission) {
  const std::string omitted = "[recent log tail omitted from automatic diagnostics upload]\n";
  // The notice replaces everything from the marker to the end, including later sections, along
  // with one blank line before it. The CRLF earlier in the text is untouched.
  EXPECT_EQ(omit_recent_log_tail("a\r\nb\n\n=== recent log tail ===\nx\n=== other ===\n"),
            "a\r\nb\n" + omitted);
  EXPECT_EQ(omit_recent_log_tail("=== recent log tail ===\nx"), omitted);
  // The marker is one "=" short, so it doesn't count and the text stays whole.
  EXPECT_EQ(omit_recent_log_tail("=== recent log tail =="), "=== recent log tail ==");
  EXPECT_EQ(omit_recent_log_tail("no marker in this text at all"), "no marker in this text at all");
}

TEST(DiagnosticsReportDocument, ReportTextIsAPrefixOfTheFile) {
  qelvo_test::TempDir dir("qelvo_diag_report");
  const std::string report = dir.file("big.txt");
  qelvo_test::write_all(report, std::string(200000, 'x'));
  // 200000 bytes are cut to the upload limit of 131072, or 128 * 1024. A missing file or a limit
  // of 0 gives an empty string, not an error.
  EXPECT_EQ(report_text_for_upload(report, false).size(), 131072u);
  EXPECT_EQ(read_text_prefix(dir.file("missing.txt"), 10), "");
  EXPECT_EQ(read_text_prefix(report, 0), "");
}

TEST(DiagnosticsReportDocument, PrivacyBlockIsIdempotentAndKeepsPresentFlags) {
  // The privacy member starts as a string, so the call has to replace it with an object before it
  // can set flags in it.
  nlohmann::json doc = {{"privacy", "text"}, {"path_hash", "h"}};
  apply_privacy_block(doc);
  const nlohmann::json once = doc;
  apply_privacy_block(doc);
  EXPECT_EQ(doc, once);
  EXPECT_FALSE(doc.contains("path_hash"));
  EXPECT_EQ(doc["privacy"]["dump_uploaded"], false);
  EXPECT_EQ(doc["privacy"]["report_text_policy"], "log_tail_omitted_by_default");

  // An upload flag that is already present keeps its value, whereas a policy text such as "paths"
  // is overwritten.
  nlohmann::json kept = {{"privacy", {{"dump_uploaded", true}, {"paths", "raw"}}}};
  apply_privacy_block(kept);
  EXPECT_EQ(kept["privacy"]["dump_uploaded"], true);
  EXPECT_EQ(kept["privacy"]["paths"], "redacted");
  EXPECT_EQ(kept["privacy_schema_version"], 2);
}

TEST(DiagnosticsCommon, ArtifactsIdsAndIntegers) {
  EXPECT_EQ(artifact_metadata_json("", true), nlohmann::json({{"present", false}}));
  // Presence follows from a path being given, not from the file existing: this one doesn't exist,
  // yet it is reported as present with size 0. Only an empty path, as above, gives false.
  EXPECT_EQ(artifact_metadata_json("/nowhere/x.dmp", true),
            nlohmann::json({{"present", true}, {"extension", ".dmp"}, {"size_bytes", 0}}));
  EXPECT_EQ(artifact_metadata_json("/nowhere/noext", false),
            nlohmann::json({{"present", true}, {"extension", ""}}));

  // Only a non-negative integer is returned as it is. A negative number, a numeric string, the
  // real 7.0 and a container that isn't an object all give 0.
  const nlohmann::json v = {{"neg", -5}, {"pos", 7}, {"text", "7"}, {"real", 7.0}};
  EXPECT_EQ(json_member_uint(v, "neg"), 0u);
  EXPECT_EQ(json_member_uint(v, "pos"), 7u);
  EXPECT_EQ(json_member_uint(v, "text"), 0u);
  EXPECT_EQ(json_member_uint(v, "real"), 0u);
  EXPECT_EQ(json_member_uint(nlohmann::json::array({1}), "pos"), 0u);

  const std::string a = make_diagnostics_id("unexpected exit");
  const std::string b = make_diagnostics_id();
  EXPECT_EQ(a.rfind("unexpected_exit_", 0), 0u);
  EXPECT_EQ(b.rfind("report_", 0), 0u);
  // The part after the last underscore must differ between two calls in one process, since the
  // process id checked below is the same for both.
  EXPECT_NE(a.substr(a.rfind('_')), b.substr(b.rfind('_')));
  EXPECT_NE(a.find("_" + std::to_string(::getpid()) + "_"), std::string::npos);
}

TEST(DiagnosticsCommon, ReplacingWriteCreatesTheFolderAndLeavesNoTemporary) {
  qelvo_test::TempDir dir("qelvo_diag_common");
  // Neither "a" nor "b" exists yet, so the first write has to create both. The second write then
  // meets an existing file and must replace its content.
  const std::string target = (dir.path() / "a" / "b" / "doc.json").string();
  ASSERT_TRUE(write_json_file_replacing(target, {{"k", 1}}));
  ASSERT_TRUE(write_json_file_replacing(target, {{"k", 2}}));
  EXPECT_EQ(qelvo_test::read_all(target), "{\n  \"k\": 2\n}");
  // Counts what is in the target folder; a temporary file left behind by either write would raise
  // the count above 1.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "a" / "b")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
  EXPECT_FALSE(write_json_file_replacing("", {}));
}

}  // namespace
}  // namespace ryn
