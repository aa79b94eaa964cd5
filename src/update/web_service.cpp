/*
 * Turns the service addresses configured in core into clean lists of origins and gives the update
 * clients helpers for nonces, JSON replies and error texts. Addresses pass from
 * net::service_base_urls through service_origin_list, which trims them and drops repeats, to
 * api_origins, which brings them to one normal form. The list is built anew on each call; what
 * persists is the last origin that served a request, kept behind a mutex.
 */
#include "update/web_service.h"

#include <openssl/rand.h>

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/build_identity.h"
#include "core/http_client.h"
#include "core/platform_paths.h"

namespace ryn {

std::string trimmed_copy(std::string_view text) { return trim_whitespace(text); }

void add_service_origin(std::vector<std::string>& list, std::set<std::string>& seen,
                        std::string_view url) {
  std::string trimmed = trimmed_copy(url);
  if (trimmed.empty() || !seen.insert(trimmed).second) return;
  list.push_back(std::move(trimmed));
}

std::vector<std::string> service_origin_list() {
  std::vector<std::string> list;
  std::set<std::string> seen;
  for (const std::string& origin : net::service_base_urls()) add_service_origin(list, seen, origin);
  return list;
}

std::string default_service_base_url() {
  const std::vector<std::string> list = service_origin_list();
  return list.empty() ? std::string() : list.front();
}

std::string normalize_service_origin(std::string_view url) {
  const std::string text = trimmed_copy(url);
  if (text.find_first_of("?#") != std::string::npos) return {};
  const net::ParsedHttpUrl parsed = net::parse_http_url(text, true);
  if (!parsed.ok || parsed.target != "/") return {};
  const std::size_t authority = text.find("://") + 3;
  const std::size_t slash = text.find('/', authority);
  if (slash != std::string::npos && slash + 1 != text.size()) return {};
  std::string origin = "https://";
  // A colon in the host marks an IPv6 address, which needs its brackets so that a port can follow.
  origin += parsed.host.find(':') != std::string::npos ? "[" + parsed.host + "]" : parsed.host;
  if (parsed.port != 443) origin += ":" + std::to_string(parsed.port);
  return origin;
}

std::string configured_service_origin(std::string_view url) {
  const std::string wanted = normalize_service_origin(url);
  if (wanted.empty()) return {};
  for (const std::string& entry : service_origin_list()) {
    if (normalize_service_origin(entry) == wanted) return entry;
  }
  return {};
}

std::vector<std::string> normalize_unique_origins(const std::vector<std::string>& origins) {
  std::vector<std::string> out;
  for (const std::string& origin : origins) {
    std::string normalized = normalize_service_origin(origin);
    if (normalized.empty()) continue;
    if (std::find(out.begin(), out.end(), normalized) != out.end()) continue;
    out.push_back(std::move(normalized));
  }
  return out;
}

std::vector<std::string> api_origins() {
  std::vector<std::string> origins = normalize_unique_origins(service_origin_list());
  // Reached when no configured entry could be normalized. The first entry is then used as spelled,
  // so callers cannot rely on the result being in normal form.
  if (origins.empty()) {
    std::string fallback = default_service_base_url();
    if (!fallback.empty()) origins.push_back(std::move(fallback));
  }
  return origins;
}

std::string ensure_user_config_dir() {
  try {
    const AppPathResult folder = config_home(product_app_dir_name());
    if (!folder.ok || folder.path.empty()) return {};
    // An exception gives the same empty path as an ordinary failure, leaving callers one case to
    // test.
    return folder.path;
  } catch (...) {
    return {};
  }
}

std::string random_nonce_hex() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    // High half first: the byte 0x3A gives "3a".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

bool parse_json_body(std::string_view body, std::uint64_t max_bytes, nlohmann::json& json_out,
                     std::string* error_out) {
  // Tested before parsing, so an oversized body costs no parsing; a body of exactly max_bytes
  // passes.
  if (body.size() > max_bytes) {
    if (error_out != nullptr) *error_out = "JSON body exceeds maximum allowed size";
    return false;
  }
  nlohmann::json parsed;
  try {
    // The last two arguments make the parser throw on bad input, which the handler below turns
    // into text, and refuse comments in the JSON.
    parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, true, false);
  } catch (const std::exception& e) {
    if (error_out != nullptr) *error_out = e.what();
    return false;
  }
  if (!parsed.is_object()) {
    if (error_out != nullptr) *error_out = "JSON root must be an object";
    return false;
  }
  json_out = std::move(parsed);
  return true;
}

bool check_field_length(std::string_view value, std::size_t max_bytes, std::string_view field_name,
                        std::string* error_out) {
  if (value.size() <= max_bytes) return true;
  if (error_out != nullptr) *error_out = "Field too long: " + std::string(field_name);
  return false;
}

// Code "E1" and message "Busy" give "Busy (E1)". An error object with neither text still returns
// true, with an empty string.
bool parse_api_error(const nlohmann::json& body, std::string& text) {
  // contains has to come first: on a const value, operator[] requires that the key exists.
  if (!body.is_object() || !body.contains("error") || !body["error"].is_object()) return false;
  const nlohmann::json& error = body["error"];
  const auto member = [&error](const char* key) {
    return error.contains(key) && error[key].is_string() ? error[key].get<std::string>() : std::string();
  };
  const std::string code = member("code");
  const std::string message = member("message");
  if (message.empty()) {
    text = code;
  } else {
    text = code.empty() ? message : message + " (" + code + ")";
  }
  return true;
}

namespace {

struct RememberedOrigin {
  std::mutex mutex;
  std::string origin;
};

RememberedOrigin& remembered() {
  static RememberedOrigin* value = new RememberedOrigin;  // never destroyed: detached workers call it
  return *value;
}

}  // namespace

// Comparing and storing share one lock, so when two threads report the same new origin, one of
// them gets true and the other false.
bool remember_api_origin(std::string_view origin) {
  const std::string normalized = normalize_service_origin(origin);
  if (normalized.empty()) return false;
  RememberedOrigin& r = remembered();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.origin == normalized) return false;
  r.origin = normalized;
  return true;
}

// Returns a copy made under the lock; a reference could be read while another thread changes the
// string.
std::string remembered_api_origin() {
  RememberedOrigin& r = remembered();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.origin;
}

}  // namespace ryn
