/*
 * Provides the checks an update manifest has to pass: typed JSON field readers, Base64 and SHA-256
 * conversion, RS256 signature verification, UTC time parsing, and rules for download hosts and
 * file names. Key, issuer, key id, hosts and clock come from one trust set, built in at compile
 * time unless a test installs a replacement. g_trust_mutex guards that replacement, and readers
 * take copies under the lock. verify_rs256_signature looks only at the signature value; the
 * expected issuer and key id are handed out by separate getters for comparison.
 */
#include "update/manifest_checks.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "core/build_identity.h"
#include "core/http_client.h"
#include "core/sha256.h"
#include "update/update_check.h"

namespace ryn {
namespace {

using json = nlohmann::json;

// One complete set of expectations. `public_key` is Base64 text of a DER public key, and an empty
// `now_seconds` means the system clock.
struct TrustValues {
  std::string public_key;
  std::string issuer;
  std::string key_id;
  std::vector<std::string> hosts;
  std::function<std::optional<std::int64_t>()> now_seconds;
};

// Guards g_test_trust. It is not recursive, so no code holding it may call current_trust or
// manifest_clock_now.
std::mutex g_trust_mutex;
std::optional<TrustValues> g_test_trust;

TrustValues built_in_trust() {
  TrustValues t;
  t.public_key = QELVO_UPDATE_MANIFEST_PUBLIC_KEY;
  t.issuer = QELVO_UPDATE_MANIFEST_ISSUER;
  t.key_id = QELVO_UPDATE_MANIFEST_KEY_ID;
  // The host list is one comma-separated text; entries are trimmed and blank ones dropped, so
  // "a.example, ,b.example" yields two hosts.
  for (std::string& host : split_on_char(QELVO_UPDATE_DOWNLOAD_HOSTS, ',')) {
    host = trim_whitespace(host);
    if (!host.empty()) t.hosts.push_back(std::move(host));
  }
  return t;
}

// Returns a copy, so the caller can go on using it after the lock is gone, even if a test swaps
// the set meanwhile. A test set replaces the built-in one as a whole; its empty fields are not
// filled from the built-in values.
TrustValues current_trust() {
  std::lock_guard<std::mutex> lock(g_trust_mutex);
  return g_test_trust ? *g_test_trust : built_in_trust();
}

// Error text is optional for every caller. It is written only on failure, so a successful call
// leaves older text in place.
void set_error(std::string* error_out, std::string text) {
  if (error_out != nullptr) *error_out = std::move(text);
}

// Always returns false so that a reader can report and leave in one statement.
bool fail(std::string* error_out, const char* prefix, const char* key) {
  set_error(error_out, std::string(prefix) + key);
  return false;
}

// The result points into `object` and is valid only while that stays alive and unchanged. A value
// that is not an object is treated like one lacking the key.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_integer(const json& value) {
  return value.is_number_integer();  // signed or unsigned, never a fraction
}

}  // namespace

// Accepts the full signed 32-bit range and leaves `out` untouched on failure. The parser stores
// non-negative numbers as unsigned, so the two branches each check the limit that can apply:
// 2147483648 is refused in the first, -2147483649 in the second. A number written as 5.0 is a
// fraction type and is refused too.
bool read_required_int(const json& object, const char* key, std::int32_t& out,
                       std::string* error_out) {
  const json* value = member(object, key);
  if (value == nullptr || !is_integer(*value)) {
    return fail(error_out, "Missing/invalid integer field: ", key);
  }
  // A value outside 32 bits must not wrap into an accepted one.
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return fail(error_out, "Missing/invalid integer field: ", key);
    out = static_cast<std::int32_t>(v);
    return true;
  }
  const auto v = value->get<std::int64_t>();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return fail(error_out, "Missing/invalid integer field: ", key);
  out = static_cast<std::int32_t>(v);
  return true;
}

bool read_required_bool(const json& object, const char* key, bool& out, std::string* error_out) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_boolean()) {
    return fail(error_out, "Missing/invalid bool field: ", key);
  }
  out = value->get<bool>();
  return true;
}

bool read_required_string(const json& object, const char* key, std::string& out,
                          std::string* error_out) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) {
    return fail(error_out, "Missing/invalid string field: ", key);
  }
  out = value->get<std::string>();
  return true;
}

// Accepts 0 to 9223372036854775807, so an accepted value can later be converted to a signed 64-bit
// integer without changing.
bool read_required_uint64(const json& object, const char* key, std::uint64_t& out,
                          std::string* error_out) {
  const json* value = member(object, key);
  if (value == nullptr || !is_integer(*value)) {
    return fail(error_out, "Missing/invalid integer field: ", key);
  }
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(error_out, "Negative value in field: ", key);
    out = v;
    return true;
  }
  const auto v = value->get<std::int64_t>();
  if (v < 0) return fail(error_out, "Negative value in field: ", key);
  out = static_cast<std::uint64_t>(v);
  return true;
}

// The key must be present, but its value may be null. `is_null` tells null apart from an empty
// string, since `out` is empty in both cases.
bool read_nullable_string(const json& object, const char* key, std::string& out, bool& is_null,
                          std::string* error_out) {
  out.clear();
  is_null = false;
  const json* value = member(object, key);
  if (value == nullptr) return fail(error_out, "Missing nullable string field: ", key);
  if (value->is_null()) {
    is_null = true;
    return true;
  }
  if (!value->is_string()) return fail(error_out, "Invalid nullable string field: ", key);
  out = value->get<std::string>();
  return true;
}

// More lenient than read_nullable_string: an absent key and null both succeed with an empty `out`,
// and the caller cannot tell them apart.
bool read_optional_nullable_string(const json& object, const char* key, std::string& out,
                                   std::string* error_out) {
  out.clear();
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return fail(error_out, "Invalid nullable string field: ", key);
  out = value->get<std::string>();
  return true;
}

// Absence is fine, but a present key must hold a string; null is an error here. `present`
// separates an absent key from an empty string.
bool read_optional_string(const json& object, const char* key, std::string& out, bool& present,
                          std::string* error_out) {
  out.clear();
  present = false;
  const json* value = member(object, key);
  if (value == nullptr) return true;
  if (!value->is_string()) return fail(error_out, "Invalid optional string field: ", key);
  out = value->get<std::string>();
  present = true;
  return true;
}

// `out` is false both for an absent key and for a stored false, so `present` has to be read with
// it. As with the optional string, null is refused.
bool read_optional_bool(const json& object, const char* key, bool& out, bool& present,
                        std::string* error_out) {
  out = false;
  present = false;
  const json* value = member(object, key);
  if (value == nullptr) return true;
  if (!value->is_boolean()) return fail(error_out, "Invalid optional bool field: ", key);
  out = value->get<bool>();
  present = true;
  return true;
}

// An absent key succeeds, but a present array must have 1 to 64 entries, all strings. Items are
// gathered in a local list, so a bad entry halfway leaves `out` empty and `present` false.
bool read_optional_string_array(const json& object, const char* key, std::vector<std::string>& out,
                                bool& present, std::string* error_out) {
  out.clear();
  present = false;
  const json* value = member(object, key);
  if (value == nullptr) return true;
  if (!value->is_array()) return fail(error_out, "Invalid optional string array field: ", key);
  if (value->empty() || value->size() > 64)
    return fail(error_out, "Invalid optional string array size: ", key);
  std::vector<std::string> items;
  for (const json& item : *value) {
    if (!item.is_string()) return fail(error_out, "Invalid optional string array item: ", key);
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  present = true;
  return true;
}

// Strict standard-alphabet decoder that skips whitespace and demands full groups of four including
// padding. `bytes_out` is replaced only on success; empty text succeeds with no bytes.
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& bytes_out) {
  const auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  std::size_t padding = 0;
  std::size_t symbols = 0;
  for (char c : text) {
    if (is_ascii_space(c)) continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    const int v = value_of(c);
    if (v < 0 || padding > 0) return false;  // foreign character, or data after padding
    ++symbols;
    // Each symbol adds 6 bits, so four of them fill the 24 bits that are written out as three
    // bytes. Resetting afterwards leaves only the bits of an unfinished group at the end of the
    // loop.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Padding counts as symbols here, so "TQ" fails while "TQ==" passes.
  if (symbols % 4 != 0 || padding > 2) return false;
  // Two symbols carry 12 bits, of which the low 4 are filler: "TQ==" gives 19 * 64 + 16 = 1232,
  // and 1232 >> 4 = 77, the letter M. Three symbols carry 18 bits with 2 of filler, hence the
  // shifts by 10 and 2 below.
  if (count == 2 && padding == 2) {
    out.push_back(static_cast<std::uint8_t>(bits >> 4));
  } else if (count == 3 && padding == 1) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  } else if (count != 0 || padding != 0) {
    return false;
  }
  bytes_out = std::move(out);
  return true;
}

// Turns the hex digest into the 32 raw bytes that signature verification needs. Two digits make
// one byte: "a3" becomes 10 * 16 + 3 = 163. `digest_out` changes only when all pairs were read.
bool sha256_digest_bytes(std::string_view text, std::vector<std::uint8_t>& digest_out,
                         std::string* error_out) {
  const std::string hex = sha256_hex(text);
  if (hex.size() != 64) {
    set_error(error_out, "SHA-256 hash generation failed");
    return false;
  }
  std::vector<std::uint8_t> digest;
  digest.reserve(32);
  for (std::size_t i = 0; i < 64; i += 2) {
    const int hi = hex_digit_value(hex[i]);
    const int lo = hex_digit_value(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      set_error(error_out, "Cannot parse SHA-256 hex");
      return false;
    }
    digest.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  digest_out = std::move(digest);
  return true;
}

// Accepts the URL variant of Base64 by mapping "-" and "_" to the standard characters, then
// restores omitted padding, which decode_base64 insists on. A 256-byte signature takes 342
// characters without padding, so two "=" bring it to 344. A length one above a multiple of four
// would need three, which the decoder refuses.
bool decode_base64_signature(std::string_view text, std::vector<std::uint8_t>& bytes_out,
                             std::string* error_out) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  if (!decode_base64(standard, bytes_out)) {
    set_error(error_out, "Base64 decode failed");
    return false;
  }
  return true;
}

// Checks an RSA PKCS#1 v1.5 signature with SHA-256 over exactly the bytes of `canonical_text`; a
// single differing space makes it fail.
bool verify_rs256_signature(const std::string& canonical_text, const ManifestSignature& signature,
                            std::string* error_out) {
  // The key is decoded for every check; nothing is cached.
  std::vector<std::uint8_t> der;
  if (!decode_base64(current_trust().public_key, der)) {
    set_error(error_out, "Base64 decode failed");
    return false;
  }
  // d2i_PUBKEY moves the pointer it is given, so it gets a separate variable rather than the
  // buffer's own address.
  const unsigned char* cursor = der.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      der.empty() ? nullptr : d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())),
      EVP_PKEY_free);
  if (!key) {
    set_error(error_out, "Failed to decode SPKI public key");
    return false;
  }
  // Other key types decode without trouble as well, so the type is tested before the RSA settings
  // are applied.
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
    set_error(error_out, "Failed to import public key");
    return false;
  }
  std::vector<std::uint8_t> digest;
  if (!sha256_digest_bytes(canonical_text, digest, error_out)) return false;
  std::vector<std::uint8_t> signature_bytes;
  if (!decode_base64_signature(signature.value, signature_bytes, error_out)) return false;
  if (signature_bytes.empty()) {
    set_error(error_out, "Signature is empty");
    return false;
  }
  // Declared after `key`, so it is released first.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  // The order matters: init must come before the padding and digest settings, and those before the
  // verification. EVP_PKEY_verify takes the finished digest, not the text. Comparing with 1 is
  // essential because OpenSSL reports errors with negative values, which would otherwise count as
  // true.
  const bool verified = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
                        EVP_PKEY_verify(ctx.get(), signature_bytes.data(), signature_bytes.size(),
                                        digest.data(), digest.size()) == 1;
  if (!verified) {
    set_error(error_out, "Signature verification failed");
    return false;
  }
  return true;
}

std::string expected_manifest_issuer() { return current_trust().issuer; }
std::string expected_manifest_key_id() { return current_trust().key_id; }
std::string manifest_public_key_base64() { return current_trust().public_key; }

// Tests only the shape. The length test comes first because it makes the fixed positions readable;
// 20 is the length of "2024-01-02T03:04:05Z". Longer text is allowed, which leaves room for
// fractional seconds.
bool looks_like_utc_timestamp(std::string_view text) {
  return text.size() >= 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
         text[13] == ':' && text[16] == ':' && text.back() == 'Z';
}

bool parse_utc_timestamp(std::string_view text, std::int64_t& seconds_out) {
  if (!looks_like_utc_timestamp(text)) return false;
  // sscanf needs a terminating null, which a string_view does not promise.
  const std::string copy(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Reading stops after the seconds, so a fraction such as ".250" is ignored.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) != 6) {
    return false;
  }
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: 2024-01 becomes 124 and 0. timegm reads the
  // fields as UTC, so the machine's time zone has no influence; "1970-01-02T00:00:00Z" gives
  // 86400.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t seconds = timegm(&tm);
  if (seconds == static_cast<std::time_t>(-1)) return false;
  seconds_out = static_cast<std::int64_t>(seconds);
  return true;
}

bool manifest_clock_now(std::int64_t& seconds_out) {
  // The test clock is copied under the lock and called after its release, so it may itself use
  // functions that take the lock.
  std::function<std::optional<std::int64_t>()> clock;
  {
    std::lock_guard<std::mutex> lock(g_trust_mutex);
    if (g_test_trust) clock = g_test_trust->now_seconds;
  }
  if (clock) {
    const std::optional<std::int64_t> now = clock();
    // A test clock returning no value simulates an unreadable clock; there is no fallback to the
    // system time.
    if (!now) return false;
    seconds_out = *now;
    return true;
  }
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return false;
  seconds_out = static_cast<std::int64_t>(now);
  return true;
}

bool require_https_url(std::string_view url, std::string_view label, std::string* error_out) {
  std::string host;
  return https_download_host(url, host, label, error_out);
}

// Trims the URL before parsing and writes `host_out` only on success. `label` serves the error
// text alone, naming the field that held the URL.
bool https_download_host(std::string_view url, std::string& host_out, std::string_view label,
                         std::string* error_out) {
  const net::ParsedHttpUrl parsed = net::parse_http_url(trim_whitespace(url), true);
  if (!parsed.ok) {
    set_error(error_out, "Invalid HTTPS URL in " + std::string(label) + ": " + parsed.error);
    return false;
  }
  host_out = parsed.host;
  return true;
}

// Checks the host against the caller's list, or against the trust set when that list holds nothing
// but blank entries. If both are empty, every URL is refused.
bool check_update_download_url(std::string_view url, const std::vector<std::string>& allowed_hosts,
                               std::string* error_out) {
  std::string host;
  if (!https_download_host(url, host, "download_url", error_out)) return false;
  std::vector<std::string> accepted;
  for (const std::string& entry : allowed_hosts) {
    std::string h = to_ascii_lower(trim_whitespace(entry));
    if (!h.empty()) accepted.push_back(std::move(h));
  }
  if (accepted.empty()) {
    for (const std::string& entry : allowed_update_download_hosts())
      accepted.push_back(to_ascii_lower(entry));
  }
  for (const std::string& h : accepted) {
    // Whole-name comparison: an entry "example.org" does not admit "cdn.example.org", so each
    // subdomain needs its own entry.
    if (h == host) return true;
  }
  set_error(error_out, "Update download host is not allowed: " + host);
  return false;
}

std::vector<std::string> allowed_update_download_hosts() { return current_trust().hosts; }

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (hex_digit_value(c) < 0) return false;
  }
  return true;
}

// Exact, case-sensitive match; a new kind has to be added here before it is recognised.
bool is_known_artifact_kind(std::string_view text) {
  return text == "installer_update_package" || text == "legacy_zip_installer_migration_package";
}

bool is_known_distribution_mode(std::string_view text) {
  return text == "installer" || text == "archive" || text == "unknown";
}

// Allows 1 to 128 ASCII letters, digits, "-", "." and "_". With no separators possible and "." and
// ".." excluded, the text is a single name and cannot lead into another folder.
bool is_safe_required_file_name(std::string_view text) {
  if (text.empty() || text.size() > 128 || text == "." || text == "..") return false;
  for (char c : text) {
    if (!(is_ascii_alnum(c) || c == '-' || c == '.' || c == '_')) return false;
  }
  return true;
}

// Redirects the service addresses and replaces the trust set. The two steps are not atomic, so a
// check running on another thread could see the new addresses with the old trust values.
void set_update_service_for_testing(UpdateServiceTestConfig config) {
  net::set_service_base_urls_for_testing(config.origins);
  TrustValues t;
  t.public_key = std::move(config.public_key_base64);
  t.issuer = std::move(config.issuer);
  t.key_id = std::move(config.key_id);
  t.hosts = std::move(config.download_hosts);
  t.now_seconds = std::move(config.now_seconds);
  std::lock_guard<std::mutex> lock(g_trust_mutex);
  g_test_trust = std::move(t);
}

// Restores both parts changed by set_update_service_for_testing; afterwards current_trust yields
// the built-in values and manifest_clock_now the system time.
void reset_update_service_for_testing() {
  net::set_service_base_urls_for_testing({});
  std::lock_guard<std::mutex> lock(g_trust_mutex);
  g_test_trust.reset();
}

}  // namespace ryn
