/*
 * Builds the JSON document for a diagnostic report from a caller's request, the process-wide
 * session and runtime state, and a bounded prefix of the report text. Free text goes through
 * redaction on its way in, and the log tail stays only when the request says the user approved it.
 * The same approval flag feeds the text, the privacy block and the upload contract, so the
 * document's statements match its content. The privacy pass runs last, over the finished document,
 * and can be applied again without changing the outcome.
 */
#include "core/diagnostics_report.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/diagnostics_common.h"
#include "core/diagnostics_redaction.h"
#include "core/diagnostics_session.h"
#include "core/logger.h"
#include "core/utf8_path.h"

namespace ryn {
namespace {

constexpr std::string_view kLogTailMarker = "=== recent log tail ===";
constexpr const char* kRedactionPolicy = "support_redactor_v1_privacy_schema_v2";

nlohmann::json what_uploaded() {
  return nlohmann::json::array({"diagnostics_manifest", "redacted_report_text", "artifact_metadata",
                                "sanitized_details", "structured_breadcrumbs",
                                "upload_attempt_evidence"});
}

}  // namespace

// Works on a copy, so the runtime-state lock is not held while details grows. A second call
// appends the same pairs again.
void DiagnosticsReportRequest::append_runtime_state() {
  const DiagnosticFields state = copy_diagnostics_runtime_state();
  for (const auto& pair : state) {
    if (!pair.first.empty()) details.push_back(pair);
  }
}

nlohmann::json build_diagnostics_report_json(const DiagnosticsReportRequest& request) {
  nlohmann::json document = nlohmann::json::object();
  document["schema_name"] = "qelvo.diagnostics.report";
  document["schema_version"] = 2;
  document["privacy_schema_version"] = 2;
  document["payload_kind"] = "diagnostics_manifest";
  document["kind"] = request.kind.empty() ? std::string("unknown") : request.kind;
  document["reason"] = redact_diagnostic_text(request.reason);
  if (!request.client_report_id.empty()) {
    document["client_report_id"] = sanitize_diagnostic_token(request.client_report_id);
  }
  document["created_at_local"] = local_time_now();
  document["app"] = build_app_identity_json();

  // Read once and used for the policy name, both approval flags and the text itself; a new use
  // should take this value too, or the document could contradict itself.
  const bool approved = request.user_approved_log_tail;
  nlohmann::json privacy = nlohmann::json::object();
  privacy["source_artwork_uploaded"] = false;
  privacy["dump_uploaded"] = false;
  privacy["raw_recent_log_tail_uploaded"] = false;
  privacy["report_text_policy"] =
      approved ? "user_approved_redacted_log_tail" : "log_tail_omitted_by_default";
  privacy["user_approved_redacted_log_tail_uploaded"] = approved;
  privacy["paths"] = "redacted";
  privacy["path_identifier_policy"] = "omitted";
  privacy["legacy_stable_path_hashes"] = "removed";
  privacy["local_machine_ids"] = "omitted";
  privacy["redaction_policy"] = kRedactionPolicy;
  document["privacy"] = std::move(privacy);

  const std::string log_path =
      request.log_path.empty() ? Logger::instance().current_log_path() : request.log_path;
  nlohmann::json artifacts = nlohmann::json::object();
  artifacts["report"] = artifact_metadata_json(request.report_path, true);
  artifacts["dump"] = artifact_metadata_json(request.dump_path, true);
  artifacts["log"] = artifact_metadata_json(log_path, false);
  document["artifacts"] = std::move(artifacts);

  // Only the text of the report file is embedded; the dump and the log appear as artifact
  // metadata.
  document["report_text"] = report_text_for_upload(request.report_path, approved);
  document["details"] = sanitized_details_json(request.details);
  document["breadcrumbs"] = breadcrumbs_json();

  nlohmann::json contract = nlohmann::json::object();
  contract["action_id"] = "diagnostics.upload";
  contract["redaction_policy"] = kRedactionPolicy;
  contract["what_uploaded"] = what_uploaded();
  contract["source_artwork_uploaded"] = false;
  contract["dump_uploaded"] = false;
  contract["raw_recent_log_tail_uploaded"] = false;
  contract["user_approved_redacted_log_tail_uploaded"] = approved;
  contract["result"] = "queued";
  document["upload_contract"] = std::move(contract);

  // Has to come after the last member is set, because path hashes are stripped from what the
  // document holds at that moment. The flags set above survive, since only missing ones get a
  // default.
  apply_privacy_block(document);
  return document;
}

void apply_privacy_block(nlohmann::json& document) {
  strip_path_hashes(document);
  document["privacy_schema_version"] = 2;
  auto privacy = document.find("privacy");
  if (privacy == document.end() || !privacy->is_object()) {
    // The find is repeated after the assignment because the earlier iterator is either the end or
    // points at a value that was just replaced.
    document["privacy"] = nlohmann::json::object();
    privacy = document.find("privacy");
  }
  for (const char* flag :
       {"source_artwork_uploaded", "dump_uploaded", "raw_recent_log_tail_uploaded",
        "user_approved_redacted_log_tail_uploaded"}) {
    // An existing flag keeps its value, so an approval recorded as true stays true; an absent one
    // becomes false. The members set after these defaults are overwritten whatever they held.
    if (!privacy->contains(flag)) (*privacy)[flag] = false;
  }
  if (!privacy->contains("report_text_policy"))
    (*privacy)["report_text_policy"] = "log_tail_omitted_by_default";
  (*privacy)["paths"] = "redacted";
  (*privacy)["path_identifier_policy"] = "omitted";
  (*privacy)["legacy_stable_path_hashes"] = "removed";
  (*privacy)["local_machine_ids"] = "omitted";
  (*privacy)["redaction_policy"] = kRedactionPolicy;
}

std::string omit_recent_log_tail(std::string_view text) {
  if (text.size() < kLogTailMarker.size()) return std::string(text);
  // The first marker counts, and everything from it to the end is dropped. With "a\r\n\r\n" before
  // the marker, the index moves back from 5 to 1, and the result is "a", a newline and the
  // omission note. A marker at the very start leaves just the note.
  std::size_t i = text.find(kLogTailMarker);
  if (i == std::string_view::npos) return std::string(text);
  while (i > 0 && (text[i - 1] == '\r' || text[i - 1] == '\n')) --i;
  std::string out(text.substr(0, i));
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  if (!out.empty()) out += '\n';
  out += "[recent log tail omitted from automatic diagnostics upload]\n";
  return out;
}

std::string read_text_prefix(const std::string& path, std::size_t max_bytes) {
  if (path.empty() || max_bytes == 0) return {};
  try {
    std::ifstream in(utf8_path(path), std::ios::binary);
    if (!in.is_open()) return {};
    std::string text(max_bytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(max_bytes));
    // A file shorter than the limit ends the read early; gcount gives the bytes really read, so a
    // 5-byte file yields 5 characters and no zero padding.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
  } catch (const std::exception& e) {
    log_diagnostics_failure("read text prefix", e);
  } catch (...) {
    log_diagnostics_failure("read text prefix");
  }
  return {};
}

std::string report_text_for_upload(const std::string& path, bool user_approved_log_tail) {
  // The limit applies before the marker search. A marker starting at byte 131060 keeps only its
  // first 12 bytes and is not recognised, but then no byte of the tail was read either.
  std::string text = read_text_prefix(path, kReportTextUploadLimit);
  if (!user_approved_log_tail) text = omit_recent_log_tail(text);
  return redact_diagnostic_text(text);
}

}  // namespace ryn
