#pragma once

// The web service's origins as the update code uses them, the user configuration folder the
// update state lives in, and small stateless helpers of the service's HTTPS clients: the client
// nonce, the size-limited JSON body reader and the field-length guard.
//
// The origin list itself (`ryn::net::service_base_urls`, fed by core's QELVO_SERVICE_ORIGIN and
// QELVO_SERVICE_FALLBACK_ORIGIN) stays in core, because the diagnostics upload there reads it
// too. Nothing is configured by default: then there is no origin and nothing is sent.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ryn {

// The update server's base URL (the first configured origin); empty when none is configured.
std::string default_service_base_url();
// The configured origins, trimmed, without empty entries and duplicates, update server first.
std::vector<std::string> service_origin_list();
// Without leading and trailing blank, tab, LF, VT, FF and CR.
std::string trimmed_copy(std::string_view text);
// Appends the trimmed URL unless it is empty or already in `seen`.
void add_service_origin(std::vector<std::string>& list, std::set<std::string>& seen,
                        std::string_view url);
// "https://" + lower-case host (+ ":" + port unless 443) for an https URL without user
// information, path (a lone "/" is allowed), query or fragment; empty for anything else.
std::string normalize_service_origin(std::string_view url);
// The configured origin the URL stands for, as the list spells it; empty when none.
std::string configured_service_origin(std::string_view url);
// Normalised, first occurrence kept, unusable entries dropped.
std::vector<std::string> normalize_unique_origins(const std::vector<std::string>& origins);
// normalize_unique_origins(service_origin_list()), else default_service_base_url() alone when
// that is not empty. Empty only when no origin is configured.
std::vector<std::string> api_origins();

// The user configuration folder (the folder of settings.json), created when missing; empty on
// any failure.
std::string ensure_user_config_dir();

// 32 lower-case hexadecimal characters from 16 random bytes; empty when the generator fails.
std::string random_nonce_hex();

// True when `body` has at most `max_bytes` bytes and is a JSON object; otherwise false with
// "JSON body exceeds maximum allowed size", the parser's text or "JSON root must be an object".
// `json_out` keeps its value on failure.
bool parse_json_body(std::string_view body, std::uint64_t max_bytes, nlohmann::json& json_out,
                     std::string* error_out);

// False with "Field too long: " + field_name when `value` has more than `max_bytes` bytes.
bool check_field_length(std::string_view value, std::size_t max_bytes, std::string_view field_name,
                        std::string* error_out);

// One text from the reply's "error" object: its "message", followed by " (" + "code" + ")" when a
// code is present (the code alone when the message is empty). False, with nothing written, when
// the body has no "error" object.
bool parse_api_error(const nlohmann::json& body, std::string& text);

// Records the normalised origin that last served a request; false (no change) for an origin that
// normalises to nothing or equals the recorded one. Kept for the process: the web-service clients
// have no stored settings file of their own.
bool remember_api_origin(std::string_view origin);
std::string remembered_api_origin();

}  // namespace ryn
