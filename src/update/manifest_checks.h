#pragma once

// Building blocks of the signed-manifest readers: typed readers of JSON object members with
// fixed English messages, the RS256 signature check against the public key compiled into the
// program, the expected issuer and signing key ids, UTC time stamps, the HTTPS download-address
// rules with the download-host allow-list, and small predicates. All stateless; nothing throws
// for bad input.
//
// The key (standard Base64 of a DER SubjectPublicKeyInfo), the issuer, the key id and the four
// download hosts are deployment values (CMake cache variables of qelvo_update), empty by
// default: then every signature check fails and every download address is refused.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ryn {

struct ManifestSignature {
  std::string value;  // Base64 (standard or URL-safe, padding optional) of the signature
  std::string algorithm;
  std::string key_id;
  std::string canonicalization;
};

struct SignedManifestExpectations {
  std::string endpoint;      // required
  std::string client_nonce;  // required
  std::string platform;      // empty: not compared
  std::string arch;          // empty: not compared
  std::int32_t max_age_seconds = 0;
  std::int32_t max_future_skew_seconds = 0;
  std::vector<std::string> allowed_download_hosts;  // empty: the built-in hosts
};

// Canonical text, signature, optional error text out.
using ManifestSignatureVerifier =
    std::function<bool(const std::string&, const ManifestSignature&, std::string*)>;

// Typed member readers; each writes its message followed by the key when it fails.
bool read_required_int(const nlohmann::json& object, const char* key, std::int32_t& out,
                       std::string* error_out);
bool read_required_bool(const nlohmann::json& object, const char* key, bool& out,
                        std::string* error_out);
bool read_required_string(const nlohmann::json& object, const char* key, std::string& out,
                          std::string* error_out);
bool read_required_uint64(const nlohmann::json& object, const char* key, std::uint64_t& out,
                          std::string* error_out);
bool read_nullable_string(const nlohmann::json& object, const char* key, std::string& out,
                          bool& is_null, std::string* error_out);
bool read_optional_nullable_string(const nlohmann::json& object, const char* key,
                                   std::string& out, std::string* error_out);
bool read_optional_string(const nlohmann::json& object, const char* key, std::string& out,
                          bool& present, std::string* error_out);
bool read_optional_bool(const nlohmann::json& object, const char* key, bool& out, bool& present,
                        std::string* error_out);
bool read_optional_string_array(const nlohmann::json& object, const char* key,
                                std::vector<std::string>& out, bool& present,
                                std::string* error_out);

// True when `signature.value` is an RS256 (PKCS#1 v1.5, SHA-256) signature of `canonical_text`
// under the manifest public key. Ignores algorithm and key id (the callers check those).
bool verify_rs256_signature(const std::string& canonical_text, const ManifestSignature& signature,
                            std::string* error_out);
bool sha256_digest_bytes(std::string_view text, std::vector<std::uint8_t>& digest_out,
                         std::string* error_out);
bool decode_base64_signature(std::string_view text, std::vector<std::uint8_t>& bytes_out,
                             std::string* error_out);
// Standard alphabet with "=" padding; blanks and line breaks are skipped.
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& bytes_out);

std::string expected_manifest_issuer();
std::string expected_manifest_key_id();
std::string manifest_public_key_base64();

// At least 20 characters, "-" at 4 and 7, "T" at 10, ":" at 13 and 16, "Z" last.
bool looks_like_utc_timestamp(std::string_view text);
// Seconds since 1970 UTC; out-of-range fields carry over as timegm normalises them.
bool parse_utc_timestamp(std::string_view text, std::int64_t& seconds_out);
// The current time in whole seconds since 1970 UTC (the test clock when one is set).
bool manifest_clock_now(std::int64_t& seconds_out);

bool require_https_url(std::string_view url, std::string_view label, std::string* error_out);
bool https_download_host(std::string_view url, std::string& host_out, std::string_view label,
                         std::string* error_out);
bool check_update_download_url(std::string_view url, const std::vector<std::string>& allowed_hosts,
                               std::string* error_out);
// Download server, update server, second download host, fallback mirror (empty ones dropped).
std::vector<std::string> allowed_update_download_hosts();

bool is_sha256_hex(std::string_view text);
bool is_known_artifact_kind(std::string_view text);
bool is_known_distribution_mode(std::string_view text);
bool is_safe_required_file_name(std::string_view text);

// Test seam: the deployment values of the update service. Set replaces the service origins
// (ryn::net::set_service_base_urls_for_testing), the manifest key, issuer, key id and download
// hosts (empty values stay empty), and the clock the freshness checks read (empty: the system
// clock); reset restores the built-in values and the system clock.
struct UpdateServiceTestConfig {
  std::vector<std::string> origins;
  std::string public_key_base64;
  std::string issuer;
  std::string key_id;
  std::vector<std::string> download_hosts;
  std::function<std::optional<std::int64_t>()> now_seconds;
};
void set_update_service_for_testing(UpdateServiceTestConfig config);
void reset_update_service_for_testing();

}  // namespace ryn
