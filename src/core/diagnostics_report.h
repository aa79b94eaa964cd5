#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/diagnostics_tokens.h"

namespace ryn {

// Longest prefix of a report text file that a report document carries.
inline constexpr std::size_t kReportTextUploadLimit = 131072;

// What a caller fills in to get a diagnostic report. Texts are UTF-8.
struct DiagnosticsReportRequest {
  std::string kind;              // "crash", "hang", "unexpected_exit", ...; empty means "unknown"
  std::string reason;            // one line in English; redacted in the document
  std::string client_report_id;  // local id shown to the operator; may be empty
  std::string report_path;       // local report text; may be empty
  std::string dump_path;         // crash dump; may be empty
  std::string log_path;          // empty means the log file open now
  DiagnosticFields details;
  bool user_approved_log_tail = false;

  // Appends the runtime-state pairs (non-empty keys) after the caller's details.
  void append_runtime_state();
  // Builds the document and writes it into the pending-report queue; wakes the upload worker
  // for every kind except "crash". True when the file was written. Never throws.
  bool queue() const;
};

// The report document (keys sorted; privacy block applied). Exceptions reach the caller.
nlohmann::json build_diagnostics_report_json(const DiagnosticsReportRequest& request);
// Path-hash removal, privacy defaults and the fixed privacy members; idempotent.
void apply_privacy_block(nlohmann::json& document);
// Cuts a report text at its "=== recent log tail ===" marker.
std::string omit_recent_log_tail(std::string_view text);
// At most max_bytes from the start of the file; empty on any failure.
std::string read_text_prefix(const std::string& path, std::size_t max_bytes);
// The first 131072 bytes, the log tail omitted unless approved, redacted.
std::string report_text_for_upload(const std::string& path, bool user_approved_log_tail);

}  // namespace ryn
