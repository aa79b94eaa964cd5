#pragma once

#include <string>
#include <string_view>

namespace ryn {

// Removes personal and secret material from free text before it lands in a report or leaves the
// machine: URL queries and fragments, e-mail addresses, credentials after well-known header,
// option and key names, job and customer names, local paths and file names. Works byte by byte
// with ASCII rules, keeps no state, never fails, and may run on any thread.
std::string redact_diagnostic_text(std::string_view text);

// The single passes, in the order redact_diagnostic_text runs them (exposed for tests and fuzzing).
std::string strip_url_queries(std::string_view text);
// One URL up to, not including, its first "?" or "#" (the whole URL when it has neither).
// Update traces and logs hold URLs through this.
std::string_view strip_url_query(std::string_view url);
std::string redact_email_addresses(std::string_view text);
std::string redact_authorization_headers(std::string_view text);
std::string redact_credential_options(std::string_view text);
std::string redact_credential_values(std::string_view text);
std::string redact_name_values(std::string_view text);
std::string redact_paths(std::string_view text);
std::string redact_file_names(std::string_view text);

}  // namespace ryn
