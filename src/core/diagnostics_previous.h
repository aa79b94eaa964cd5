#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace ryn {

struct ManualSupportReportResult {
  bool ok = false;
  std::string client_report_id;
  std::string error;  // English; empty on success
};

// Text report plus queued "unexpected_exit" report for a previous session that ended without a
// clean shutdown. True when both were written.
bool write_unexpected_exit_report(const std::string& crash_dir,
                                  const nlohmann::json& previous_document);
// Reports for up to five orphan "*_crash_*.dmp" files without a ".txt" beside them, newest first.
int recover_crash_reports(const std::string& crash_dir);
// The operator's support report: redacted log tail and session state, queued for upload.
ManualSupportReportResult create_manual_support_report();

}  // namespace ryn
