#include "update/signed_manifest.h"

#include <set>

#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "update/web_service.h"

namespace ryn {
namespace {

using json = nlohmann::json;

bool fail(std::string* error_out, std::string text) {
  if (error_out != nullptr) *error_out = std::move(text);
  return false;
}

bool is_null_or_absent(const json& root, const char* key) {
  const auto it = root.find(key);
  return it == root.end() || it->is_null();
}

// The freshness window shared by the payload and the component manifest; both ends accepted.
enum class Freshness { ok, bad_format, no_clock, stale, future };

Freshness check_window(const std::string& issued_at, const SignedManifestExpectations& e) {
  std::int64_t issued = 0;
  if (!parse_utc_timestamp(issued_at, issued)) return Freshness::bad_format;
  std::int64_t now = 0;
  if (!manifest_clock_now(now)) return Freshness::no_clock;
  if (issued < now - static_cast<std::int64_t>(e.max_age_seconds)) return Freshness::stale;
  if (issued > now + static_cast<std::int64_t>(e.max_future_skew_seconds)) return Freshness::future;
  return Freshness::ok;
}

bool verify_with(const ManifestSignatureVerifier& verifier, const std::string& text,
                 const ManifestSignature& signature, std::string* error_out,
                 const char* default_text) {
  std::string error;
  const bool ok = verifier ? verifier(text, signature, &error)
                           : verify_rs256_signature(text, signature, &error);
  if (ok) return true;
  return fail(error_out, error.empty() ? std::string(default_text) : error);
}

bool read_signature(const json& root, const char* key, const char* missing_text,
                    ManifestSignature& signature, std::string* error_out) {
  const auto it = root.is_object() ? root.find(key) : root.end();
  if (!root.is_object() || it == root.end() || !it->is_object()) return fail(error_out, missing_text);
  const json& object = *it;
  ManifestSignature s;
  if (!read_required_string(object, "value", s.value, error_out) ||
      !read_required_string(object, "algorithm", s.algorithm, error_out) ||
      !read_required_string(object, "key_id", s.key_id, error_out) ||
      !read_required_string(object, "canonicalization", s.canonicalization, error_out)) {
    return false;
  }
  const std::string prefix = std::string(key) + ".";
  if (!check_field_length(s.value, 8192, prefix + "value", error_out) ||
      !check_field_length(s.algorithm, 32, prefix + "algorithm", error_out) ||
      !check_field_length(s.key_id, 128, prefix + "key_id", error_out) ||
      !check_field_length(s.canonicalization, 128, prefix + "canonicalization", error_out)) {
    return false;
  }
  signature = std::move(s);
  return true;
}

bool in_package_size_range(std::uint64_t size) {
  return size >= 1 && size <= kMaxUpdatePackageBytes;
}

bool is_safe_component_id(const std::string& id) {
  if (id.empty() || id.size() > 96) return false;
  for (char c : id) {
    if (!(is_ascii_alnum(c) || c == '.' || c == '_' || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::string nullable_text(const std::string& text, bool is_null) { return is_null ? "-" : text; }

bool read_update_payload(const json& object, UpdateManifestPayload& p, std::string* error_out) {
  if (!object.is_object()) return fail(error_out, "Missing payload object");
  if (!read_required_int(object, "version", p.version, error_out) ||
      !read_required_string(object, "endpoint", p.endpoint, error_out) ||
      !read_required_string(object, "client_nonce", p.client_nonce, error_out) ||
      !read_required_string(object, "issuer", p.issuer, error_out) ||
      !read_required_string(object, "issued_at", p.issued_at, error_out) ||
      !read_required_bool(object, "update_available", p.update_available, error_out) ||
      !read_required_bool(object, "mandatory", p.mandatory, error_out) ||
      !read_required_string(object, "latest_version", p.latest_version, error_out) ||
      !read_nullable_string(object, "latest_build_id", p.latest_build_id, p.latest_build_id_null,
                            error_out) ||
      !read_required_string(object, "minimum_supported_version", p.minimum_supported_version,
                            error_out) ||
      !read_required_string(object, "download_url", p.download_url, error_out) ||
      !read_nullable_string(object, "fallback_download_url", p.fallback_download_url,
                            p.fallback_download_url_null, error_out) ||
      !read_required_string(object, "sha256", p.sha256, error_out) ||
      !read_required_uint64(object, "size_bytes", p.size_bytes, error_out) ||
      !read_nullable_string(object, "release_notes", p.release_notes, p.release_notes_null,
                            error_out) ||
      !read_required_string(object, "published_at", p.published_at, error_out) ||
      !read_required_string(object, "channel", p.channel, error_out) ||
      !read_required_string(object, "platform", p.platform, error_out) ||
      !read_required_string(object, "arch", p.arch, error_out) ||
      !read_optional_string(object, "artifact_kind", p.artifact_kind, p.has_artifact_kind,
                            error_out) ||
      !read_optional_bool(object, "portable_supported", p.portable_supported,
                          p.has_portable_supported, error_out) ||
      !read_optional_bool(object, "migration_required", p.migration_required,
                          p.has_migration_required, error_out) ||
      !read_optional_string(object, "distribution_mode", p.distribution_mode,
                            p.has_distribution_mode, error_out) ||
      !read_optional_string_array(object, "required_files", p.required_files,
                                  p.has_required_files, error_out)) {
    return false;
  }
  const std::pair<const std::string*, std::pair<std::size_t, const char*>> limits[] = {
      {&p.endpoint, {64, "payload.endpoint"}},
      {&p.client_nonce, {128, "payload.client_nonce"}},
      {&p.issuer, {128, "payload.issuer"}},
      {&p.issued_at, {64, "payload.issued_at"}},
      {&p.latest_version, {64, "payload.latest_version"}},
      {&p.latest_build_id, {128, "payload.latest_build_id"}},
      {&p.minimum_supported_version, {64, "payload.minimum_supported_version"}},
      {&p.download_url, {2048, "payload.download_url"}},
      {&p.fallback_download_url, {2048, "payload.fallback_download_url"}},
      {&p.sha256, {64, "payload.sha256"}},
      {&p.release_notes, {65536, "payload.release_notes"}},
      {&p.published_at, {64, "payload.published_at"}},
      {&p.channel, {64, "payload.channel"}},
      {&p.platform, {64, "payload.platform"}},
      {&p.arch, {64, "payload.arch"}},
  };
  for (const auto& [text, limit] : limits) {
    if (!check_field_length(*text, limit.first, limit.second, error_out)) return false;
  }
  if (p.has_artifact_kind) {
    if (!check_field_length(p.artifact_kind, 64, "payload.artifact_kind", error_out)) return false;
    if (!is_known_artifact_kind(p.artifact_kind))
      return fail(error_out, "Unknown update artifact_kind");
  }
  if (p.has_distribution_mode) {
    if (!check_field_length(p.distribution_mode, 64, "payload.distribution_mode", error_out))
      return false;
    if (!is_known_distribution_mode(p.distribution_mode))
      return fail(error_out, "Unknown update distribution_mode");
  }
  if (p.has_required_files) {
    std::set<std::string> seen;
    for (const std::string& name : p.required_files) {
      if (!is_safe_required_file_name(name)) return fail(error_out, "Unsafe update required_files entry");
      if (!seen.insert(to_ascii_lower(name)).second)
        return fail(error_out, "Duplicate update required_files entry");
    }
  }
  return true;
}

bool read_manifest_signature(const json& root, ManifestSignature& signature,
                             std::string* error_out) {
  return read_signature(root, "signature", "Missing signature object", signature, error_out);
}

bool read_component_signature(const json& root, ManifestSignature& signature,
                              std::string* error_out) {
  return read_signature(root, "component_signature", "Missing component_signature object",
                        signature, error_out);
}

std::string canonical_update_payload_text(const UpdateManifestPayload& p) {
  const auto flag = [](bool b) { return b ? "1" : "0"; };
  std::string t;
  t += "version=" + std::to_string(p.version);
  t += "\nendpoint=" + p.endpoint;
  t += "\nclient_nonce=" + p.client_nonce;
  t += "\nissuer=" + p.issuer;
  t += "\nissued_at=" + p.issued_at;
  t += std::string("\nupdate_available=") + flag(p.update_available);
  t += std::string("\nmandatory=") + flag(p.mandatory);
  t += "\nlatest_version=" + p.latest_version;
  t += "\nlatest_build_id=" + nullable_text(p.latest_build_id, p.latest_build_id_null);
  t += "\nminimum_supported_version=" + p.minimum_supported_version;
  t += "\ndownload_url=" + p.download_url;
  t += "\nfallback_download_url=" +
       nullable_text(p.fallback_download_url, p.fallback_download_url_null);
  t += "\nsha256=" + p.sha256;
  t += "\nsize_bytes=" + std::to_string(p.size_bytes);
  t += "\nrelease_notes=" + nullable_text(p.release_notes, p.release_notes_null);
  t += "\npublished_at=" + p.published_at;
  t += "\nchannel=" + p.channel;
  t += "\nplatform=" + p.platform;
  t += "\narch=" + p.arch;
  if (p.has_artifact_kind) t += "\nartifact_kind=" + p.artifact_kind;
  if (p.has_portable_supported) t += std::string("\nportable_supported=") + flag(p.portable_supported);
  if (p.has_migration_required) t += std::string("\nmigration_required=") + flag(p.migration_required);
  if (p.has_distribution_mode) t += "\ndistribution_mode=" + p.distribution_mode;
  if (p.has_required_files) {
    t += "\nrequired_file_count=" + std::to_string(p.required_files.size());
    for (std::size_t i = 0; i < p.required_files.size(); ++i)
      t += "\nrequired_file." + std::to_string(i) + "=" + p.required_files[i];
  }
  return t;
}

bool read_update_component_file(const json& object, UpdateComponentFile& file,
                                const std::string& label, std::string* error_out) {
  if (!object.is_object()) return fail(error_out, "Missing component file object: " + label);
  UpdateComponentFile f;
  if (!read_required_string(object, "path", f.path, error_out) ||
      !read_required_string(object, "sha256", f.sha256, error_out) ||
      !read_required_uint64(object, "size_bytes", f.size_bytes, error_out)) {
    return false;
  }
  if (f.path.empty() || f.path.size() > 260 || f.path.front() == '/' || f.path.front() == '\\' ||
      f.path.find_first_of(":\\") != std::string::npos || f.path.find("..") != std::string::npos) {
    return fail(error_out, "Unsafe component file path: " + label);
  }
  if (!is_sha256_hex(f.sha256)) return fail(error_out, "Invalid component file sha256: " + label);
  if (!in_package_size_range(f.size_bytes))
    return fail(error_out, "Invalid component file size_bytes: " + label);
  file = std::move(f);
  return true;
}

bool read_update_component(const json& object, UpdateComponent& component, std::size_t index,
                           std::string* error_out) {
  if (!object.is_object()) return fail(error_out, "Missing component object");
  UpdateComponent c;
  if (!read_required_string(object, "id", c.id, error_out) ||
      !read_required_string(object, "version", c.version, error_out) ||
      !read_required_string(object, "display_name", c.display_name, error_out) ||
      !read_required_string(object, "install_dir", c.install_dir, error_out) ||
      !read_required_string(object, "download_url", c.download_url, error_out) ||
      !read_optional_nullable_string(object, "fallback_download_url", c.fallback_download_url,
                                     error_out) ||
      !read_required_string(object, "sha256", c.sha256, error_out) ||
      !read_required_uint64(object, "size_bytes", c.size_bytes, error_out) ||
      !read_required_bool(object, "required", c.required, error_out)) {
    return false;
  }
  if (!is_safe_component_id(c.id)) return fail(error_out, "Unsafe component id");
  if (c.install_dir != "components/" + c.id)
    return fail(error_out, "Component install_dir must be components/<id>");
  if (!check_field_length(c.version, 64, "component.version", error_out) ||
      !check_field_length(c.display_name, 64, "component.display_name", error_out) ||
      !check_field_length(c.download_url, 2048, "component.download_url", error_out) ||
      !check_field_length(c.fallback_download_url, 2048, "component.fallback_download_url",
                          error_out)) {
    return false;
  }
  if (!require_https_url(c.download_url, "component.download_url", error_out)) return false;
  if (!c.fallback_download_url.empty() &&
      !require_https_url(c.fallback_download_url, "component.fallback_download_url", error_out)) {
    return false;
  }
  if (!is_sha256_hex(c.sha256)) return fail(error_out, "Invalid component sha256");
  if (!in_package_size_range(c.size_bytes)) return fail(error_out, "Invalid component size_bytes");
  const auto files = object.find("files");
  if (files == object.end() || !files->is_array()) return fail(error_out, "Missing component files");
  if (files->empty() || files->size() > 512) return fail(error_out, "Invalid component file count");
  for (std::size_t j = 0; j < files->size(); ++j) {
    UpdateComponentFile f;
    const std::string label = "component." + std::to_string(index) + ".file." + std::to_string(j);
    if (!read_update_component_file((*files)[j], f, label, error_out)) return false;
    c.files.push_back(std::move(f));
  }
  component = std::move(c);
  return true;
}

bool read_component_payload(const json& object, ComponentManifestPayload& p,
                            std::string* error_out) {
  if (!object.is_object()) return fail(error_out, "Missing component_payload object");
  if (!read_required_int(object, "version", p.version, error_out) ||
      !read_required_string(object, "endpoint", p.endpoint, error_out) ||
      !read_required_string(object, "client_nonce", p.client_nonce, error_out) ||
      !read_required_string(object, "issuer", p.issuer, error_out) ||
      !read_required_string(object, "issued_at", p.issued_at, error_out)) {
    return false;
  }
  if (!check_field_length(p.endpoint, 64, "component_payload.endpoint", error_out) ||
      !check_field_length(p.client_nonce, 128, "component_payload.client_nonce", error_out) ||
      !check_field_length(p.issuer, 128, "component_payload.issuer", error_out) ||
      !check_field_length(p.issued_at, 64, "component_payload.issued_at", error_out)) {
    return false;
  }
  const auto list = object.find("components");
  if (list == object.end() || !list->is_array())
    return fail(error_out, "Missing component_payload.components");
  if (list->size() > 64) return fail(error_out, "Too many update components");
  p.components.clear();
  for (std::size_t i = 0; i < list->size(); ++i) {
    UpdateComponent c;
    if (!read_update_component((*list)[i], c, i, error_out)) return false;
    p.components.push_back(std::move(c));
  }
  return true;
}

bool check_component_freshness(const ComponentManifestPayload& payload,
                               const SignedManifestExpectations& expectations,
                               std::string* error_out) {
  switch (check_window(payload.issued_at, expectations)) {
    case Freshness::bad_format:
      return fail(error_out, "Invalid component issued_at format");
    case Freshness::no_clock:
      return fail(error_out, "Cannot read local system time");
    case Freshness::stale:
      return fail(error_out, "Signed component manifest is stale");
    case Freshness::future:
      return fail(error_out, "Signed component manifest is outside future clock-skew window");
    case Freshness::ok:
      break;
  }
  return true;
}

std::string canonical_component_payload_text(const ComponentManifestPayload& p) {
  std::string t;
  t += "version=" + std::to_string(p.version);
  t += "\nendpoint=" + p.endpoint;
  t += "\nclient_nonce=" + p.client_nonce;
  t += "\nissuer=" + p.issuer;
  t += "\nissued_at=" + p.issued_at;
  t += "\ncomponent_count=" + std::to_string(p.components.size());
  for (std::size_t i = 0; i < p.components.size(); ++i) {
    const UpdateComponent& c = p.components[i];
    const std::string k = "\ncomponent." + std::to_string(i) + ".";
    t += k + "id=" + c.id;
    t += k + "version=" + c.version;
    t += k + "display_name=" + c.display_name;
    t += k + "install_dir=" + c.install_dir;
    t += k + "download_url=" + c.download_url;
    t += k + "fallback_download_url=" +
         (c.fallback_download_url.empty() ? std::string("-") : c.fallback_download_url);
    t += k + "sha256=" + c.sha256;
    t += k + "size_bytes=" + std::to_string(c.size_bytes);
    t += k + "required=" + (c.required ? "1" : "0");
    t += k + "file_count=" + std::to_string(c.files.size());
    for (std::size_t j = 0; j < c.files.size(); ++j) {
      const std::string f = k + "file." + std::to_string(j) + ".";
      t += f + "path=" + c.files[j].path;
      t += f + "sha256=" + c.files[j].sha256;
      t += f + "size_bytes=" + std::to_string(c.files[j].size_bytes);
    }
  }
  return t;
}

bool verify_component_manifest(const json& root, const SignedManifestExpectations& expectations,
                               const ManifestSignatureVerifier& verifier,
                               std::vector<UpdateComponent>& components_out,
                               std::string* error_out) {
  const bool has_payload = !is_null_or_absent(root, "component_payload");
  const bool has_signature = !is_null_or_absent(root, "component_signature");
  if (has_payload != has_signature)
    return fail(error_out, "Component manifest payload/signature mismatch");
  if (!has_payload) {
    components_out.clear();
    return true;
  }
  ComponentManifestPayload payload;
  if (!read_component_payload(root.at("component_payload"), payload, error_out)) return false;
  ManifestSignature signature;
  if (!read_component_signature(root, signature, error_out)) return false;
  if (signature.algorithm != "RS256")
    return fail(error_out, "Unexpected component signature algorithm");
  if (signature.canonicalization != "ryn-update-components-v1")
    return fail(error_out, "Unexpected component signature canonicalization");
  if (signature.key_id != expected_manifest_key_id())
    return fail(error_out, "Unexpected component signing key id");
  if (payload.version != 1) return fail(error_out, "Unsupported signed component manifest version");
  if (payload.issuer != expected_manifest_issuer())
    return fail(error_out, "Signed component manifest issuer mismatch");
  if (payload.endpoint != expectations.endpoint)
    return fail(error_out, "Signed component manifest endpoint mismatch");
  if (payload.client_nonce != expectations.client_nonce)
    return fail(error_out, "Signed component manifest nonce mismatch");
  if (!check_component_freshness(payload, expectations, error_out)) return false;
  for (const UpdateComponent& c : payload.components) {
    if (!check_update_download_url(c.download_url, expectations.allowed_download_hosts, error_out))
      return false;
    if (!c.fallback_download_url.empty() &&
        !check_update_download_url(c.fallback_download_url, expectations.allowed_download_hosts,
                                   error_out)) {
      return false;
    }
  }
  if (!verify_with(verifier, canonical_component_payload_text(payload), signature, error_out,
                   "Component signature verification failed")) {
    return false;
  }
  components_out = std::move(payload.components);
  return true;
}

bool verify_signed_update_manifest(std::string_view body,
                                   const SignedManifestExpectations& expectations,
                                   UpdateCheckResult& result, std::string* error_out,
                                   const ManifestSignatureVerifier& verifier) {
  result.required_files.clear();
  result.components.clear();
  result.manifest_verified = false;
  if (expectations.endpoint.empty() || expectations.client_nonce.empty())
    return fail(error_out, "Signed update manifest expectations are incomplete");
  json root;
  if (!parse_json_body(body, kMaxSignedManifestBytes, root, error_out)) return false;
  if (root.find("payload") == root.end())
    return fail(error_out, "Missing payload in signed update manifest");
  UpdateManifestPayload p;
  if (!read_update_payload(root.at("payload"), p, error_out)) return false;
  ManifestSignature signature;
  if (!read_manifest_signature(root, signature, error_out)) return false;
  if (signature.algorithm != "RS256") return fail(error_out, "Unexpected signature algorithm");
  if (signature.canonicalization != "ryn-update-manifest-v1")
    return fail(error_out, "Unexpected signature canonicalization");
  if (signature.key_id != expected_manifest_key_id())
    return fail(error_out, "Unexpected signing key id");
  if (p.version != 1) return fail(error_out, "Unsupported signed update manifest version");
  if (p.issuer != expected_manifest_issuer())
    return fail(error_out, "Signed update manifest issuer mismatch");
  if (p.endpoint != expectations.endpoint)
    return fail(error_out, "Signed update manifest endpoint mismatch");
  if (p.client_nonce != expectations.client_nonce)
    return fail(error_out, "Signed update manifest nonce mismatch");
  if (!expectations.platform.empty() && p.platform != expectations.platform)
    return fail(error_out, "Signed update manifest platform mismatch");
  if (!expectations.arch.empty() && p.arch != expectations.arch)
    return fail(error_out, "Signed update manifest arch mismatch");
  switch (check_window(p.issued_at, expectations)) {
    case Freshness::bad_format:
      return fail(error_out, "Invalid issued_at format");
    case Freshness::no_clock:
      return fail(error_out, "Cannot read local system time");
    case Freshness::stale:
      return fail(error_out, "Signed update manifest is stale");
    case Freshness::future:
      return fail(error_out, "Signed update manifest is outside future clock-skew window");
    case Freshness::ok:
      break;
  }
  if (!verify_with(verifier, canonical_update_payload_text(p), signature, error_out,
                   "Signature verification failed")) {
    return false;
  }
  if (p.update_available || !p.download_url.empty()) {
    if (!require_https_url(p.download_url, "payload.download_url", error_out) ||
        !check_update_download_url(p.download_url, expectations.allowed_download_hosts, error_out))
      return false;
  }
  if (!p.fallback_download_url.empty()) {
    if (!require_https_url(p.fallback_download_url, "payload.fallback_download_url", error_out) ||
        !check_update_download_url(p.fallback_download_url, expectations.allowed_download_hosts,
                                   error_out))
      return false;
  }
  if (p.update_available) {
    if (!is_sha256_hex(p.sha256)) return fail(error_out, "Invalid sha256");
    if (!in_package_size_range(p.size_bytes)) return fail(error_out, "Invalid size_bytes");
  }
  if (!p.published_at.empty() && !looks_like_utc_timestamp(p.published_at))
    return fail(error_out, "Invalid published_at");
  std::vector<UpdateComponent> components;
  if (!verify_component_manifest(root, expectations, verifier, components, error_out)) return false;

  result.update_available = p.update_available;
  result.mandatory = p.mandatory;
  result.size_bytes = static_cast<std::int64_t>(p.size_bytes);
  result.latest_version = p.latest_version;
  result.latest_build_id = p.latest_build_id;
  result.minimum_supported_version = p.minimum_supported_version;
  result.download_url = p.download_url;
  result.fallback_download_url = p.fallback_download_url;
  result.sha256 = p.sha256;
  result.release_notes = p.release_notes;
  result.published_at = p.published_at;
  result.channel = p.channel;
  result.platform = p.platform;
  result.arch = p.arch;
  result.artifact_kind = p.has_artifact_kind ? p.artifact_kind : "installer_update_package";
  result.portable_supported = p.has_portable_supported && p.portable_supported;
  result.migration_required = p.has_migration_required && p.migration_required;
  result.distribution_mode = p.has_distribution_mode ? p.distribution_mode : "installer";
  result.required_files = p.has_required_files ? p.required_files : std::vector<std::string>{};
  result.components = std::move(components);
  result.manifest_verified = true;
  return true;
}

}  // namespace ryn
