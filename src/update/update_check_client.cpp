/*
 * Posts one update query and turns whatever comes back into an UpdateCheckResult. The constructor
 * settles the list of origins, which use_trusted_origin() may narrow to one; check() then makes a
 * nonce, builds the body once and tries the origins in order until one completes an HTTP exchange.
 * That answer is verified against the nonce, platform and arch of the request before its status is
 * considered. Trace event names tell the first origin from the later ones.
 */
#include "update/update_check_client.h"

#include <nlohmann/json.hpp>

#include "core/build_identity.h"
#include "core/diagnostics_redaction.h"
#include "core/http_client.h"
#include "core/logger.h"
#include "update/signed_manifest.h"
#include "update/update_trace.h"
#include "update/web_service.h"

namespace ryn {

std::vector<std::string> update_api_origins() { return api_origins(); }

// The nonce travels beside the build identity because check() puts the same value into its
// expectations, tying a signed answer to this one request.
std::string update_check_request_body(const UpdateCheckRequest& request,
                                      const std::string& client_nonce) {
  nlohmann::json body = nlohmann::json::object();
  body["current_version"] = request.current_version;
  body["channel"] = request.channel;
  body["platform"] = request.platform;
  body["arch"] = request.arch;
  body["client_nonce"] = client_nonce;
  if (!request.build_id.empty()) body["build_id"] = request.build_id;
  if (!request.distribution_mode.empty()) body["distribution_mode"] = request.distribution_mode;
  // Strict: text that is not UTF-8 throws, which the caller turns into a failed check.
  return body.dump();
}

// An override made only of whitespace counts as empty. The configured origins are loaded first
// even when an override is given, because a refused override falls back to them.
UpdateCheckClient::UpdateCheckClient(const std::string& origin_override) {
  origins_ = update_api_origins();
  const std::string trimmed = trim_whitespace(origin_override);
  if (trimmed.empty()) {
    // With no configured origins the default base URL becomes the only entry. If that is empty
    // too, the list stays empty and check() asks update_api_origins() once more before giving up.
    if (origins_.empty()) {
      primary_origin_ = default_service_base_url();
      if (!primary_origin_.empty()) origins_.push_back(primary_origin_);
    } else {
      primary_origin_ = origins_.front();
    }
    return;
  }
  use_trusted_origin(trimmed);
}

bool UpdateCheckClient::use_trusted_origin(const std::string& origin) {
  const std::string trimmed = trim_whitespace(origin);
  const std::string found = configured_service_origin(trimmed);
  // The stored value is the one configured_service_origin() returns, not the caller's text, and it
  // replaces the whole list, so no fallback origin remains.
  if (!found.empty()) {
    primary_origin_ = found;
    origins_.assign(1, found);
    return true;
  }
  Logger::warn("Rejected untrusted update API origin: ", trimmed);
  // A refusal leaves origins_ as it was, so check() still goes through the earlier list.
  primary_origin_ = origins_.empty() ? default_service_base_url() : origins_.front();
  return false;
}

UpdateCheckResult UpdateCheckClient::check(const UpdateCheckRequest& request) {
  UpdateCheckResult result;
  const std::string nonce = random_nonce_hex();
  // Without a nonce no answer could be tied to this request, so nothing is sent.
  if (nonce.empty()) {
    result.error = "Cannot generate update client nonce";
    return result;
  }
  const std::vector<std::string> origins =
      origins_.empty() ? update_api_origins() : normalize_unique_origins(origins_);
  write_update_trace_event("update_check_start", {{"current_version", request.current_version},
                                                  {"build_id", request.build_id},
                                                  {"channel", request.channel},
                                                  {"platform", request.platform},
                                                  {"arch", request.arch},
                                                  {"distribution_mode", request.distribution_mode}});
  if (origins.empty()) {
    result.error = "no update server is configured";
    return result;
  }

  std::string body;
  // Built once, before the loop, so that every origin gets the same bytes and the nonce matches
  // the expectations below.
  try {
    body = update_check_request_body(request, nonce);
  } catch (const std::exception&) {
    result.error = "Update request payload is not valid UTF-8";
    return result;
  }

  SignedManifestExpectations expectations;
  expectations.endpoint = kUpdateCheckEndpoint;
  expectations.client_nonce = nonce;
  expectations.platform = request.platform;
  expectations.arch = request.arch;
  expectations.max_age_seconds = 600;
  expectations.max_future_skew_seconds = 300;

  net::HttpResponse answer;
  std::size_t answered = 0;
  bool transferred = false;
  for (std::size_t i = 0; i < origins.size(); ++i) {
    // A body of 16384 bytes still goes out; one of 16385 ends the check before a request is made,
    // since it would be too large for the other origins as well.
    if (body.size() > kMaxUpdateRequestBytes) {
      result.response_received = false;
      result.manifest_verified = false;
      result.ok = false;
      result.error = "Update request payload exceeds maximum allowed size";
      return result;
    }
    net::HttpRequest http;
    http.method = net::HttpMethod::POST;
    http.url = net::join_service_url(origins[i], kUpdateCheckEndpoint);
    http.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    http.body.assign(body.begin(), body.end());
    http.connect_timeout_ms = 5000;
    http.send_timeout_ms = 10000;
    http.receive_timeout_ms = 15000;
    http.max_response_bytes = kMaxUpdateResponseBytes;
    http.follow_redirects = false;
    http.user_agent = "qelvo_update/1.0";
    http.purpose = "update";
    answer = net::send_http_request(http);
    result.http_status = answer.status;
    result.origin = origins[i];
    // Any HTTP status from a complete exchange ends the loop, errors included: a 503 from the
    // first origin is judged below and the second origin is not asked. A status alone is not
    // enough; the timeout, TLS and size flags must be clear too.
    if (answer.status >= 1 && answer.transport_error == 0 && !answer.timed_out &&
        !answer.tls_failure && !answer.response_too_large) {
      answered = i;
      transferred = true;
      break;
    }
    const std::string failure = answer.response_too_large
                                    ? std::string("Update response exceeds maximum allowed size")
                                    : (!answer.error.empty() ? answer.error : "no answer from the server");
    write_update_trace_event(i == 0 ? "update_check_primary_fail" : "update_check_fallback_fail",
                             {{"origin", origins[i]},
                              {"error", failure},
                              {"transport_error_code", std::to_string(answer.transport_error)}});
    Logger::warn("Update check could not reach ", origins[i], ": ", failure);
    // Overwritten on each failed pass, so when no origin answers the caller sees the error of the
    // last one tried.
    result.response_received = false;
    result.manifest_verified = false;
    result.ok = false;
    result.error = failure;
  }
  if (!transferred) return result;

  result.response_received = true;
  const std::string& origin = origins[answered];
  const char* fail_event = answered == 0 ? "update_check_primary_fail" : "update_check_fallback_fail";
  std::string reader_error;
  const std::string_view text(reinterpret_cast<const char*>(answer.body.data()), answer.body.size());
  // Verification comes before the status: a 404 whose body fails it is traced as parse_error, and
  // only a verified body reaches the http_status branch.
  if (!verify_signed_update_manifest(text, expectations, result, &reader_error)) {
    result.ok = false;
    result.error = reader_error.empty() ? std::string("response parse failed") : reader_error;
    write_update_trace_event(fail_event, {{"origin", origin},
                                          {"error", result.error},
                                          {"http_status", std::to_string(answer.status)},
                                          {"reason", "parse_error"}});
  } else if (answer.status < 200 || answer.status > 299) {
    result.ok = false;
    if (result.error.empty()) result.error = "HTTP " + std::to_string(answer.status);
    write_update_trace_event(fail_event, {{"origin", origin},
                                          {"http_status", std::to_string(answer.status)},
                                          {"error", result.error},
                                          {"reason", "http_status"}});
  } else {
    result.ok = true;
    // Clears what an unreachable earlier origin left in the result, so a success through a
    // fallback carries no error.
    result.error.clear();
    write_update_trace_event(
        answered == 0 ? "update_check_primary_ok" : "update_check_fallback_ok",
        {{"origin", origin},
         {"latest_version", result.latest_version},
         {"latest_build_id", result.latest_build_id},
         {"effective_url", std::string(strip_url_query(answer.effective_url))}});
    if (answered >= 1) Logger::info("Update check fallback origin succeeded: ", origin);
  }
  return result;
}

}  // namespace ryn
