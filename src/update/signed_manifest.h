#pragma once

// The signed answer of an update check: a JSON envelope with the update payload, an RS256
// signature over the payload's canonical text and, optionally, a signed component list. An
// answer is accepted only when every field is well-formed, it belongs to this very request
// (endpoint, nonce, platform, architecture, freshness) and both signatures hold; nothing of a
// refused answer reaches the result.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "update/manifest_checks.h"
#include "update/update_check.h"

namespace ryn {

struct UpdateManifestPayload {
  std::int32_t version = 0;
  std::string endpoint;
  std::string client_nonce;
  std::string issuer;
  std::string issued_at;
  bool update_available = false;
  bool mandatory = false;
  std::string latest_version;
  std::string latest_build_id;
  bool latest_build_id_null = false;
  std::string minimum_supported_version;
  std::string download_url;
  std::string fallback_download_url;
  bool fallback_download_url_null = false;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string release_notes;
  bool release_notes_null = false;
  std::string published_at;
  std::string channel;
  std::string platform;
  std::string arch;
  std::string artifact_kind;
  bool has_artifact_kind = false;
  bool portable_supported = false;
  bool has_portable_supported = false;
  bool migration_required = false;
  bool has_migration_required = false;
  std::string distribution_mode;
  bool has_distribution_mode = false;
  std::vector<std::string> required_files;
  bool has_required_files = false;
};

struct ComponentManifestPayload {
  std::int32_t version = 0;
  std::string endpoint;
  std::string client_nonce;
  std::string issuer;
  std::string issued_at;
  std::vector<UpdateComponent> components;
};

inline constexpr std::uint64_t kMaxSignedManifestBytes = 262144;
inline constexpr std::uint64_t kMaxUpdatePackageBytes = 1073741824;

// True when the manifest is accepted; then the payload fields, `required_files`, `components`
// and `manifest_verified` of `result` are filled. On false `error_out` holds the first failure's
// text, `required_files` and `components` are empty and `manifest_verified` is false. An empty
// verifier selects verify_rs256_signature.
bool verify_signed_update_manifest(std::string_view body,
                                   const SignedManifestExpectations& expectations,
                                   UpdateCheckResult& result, std::string* error_out,
                                   const ManifestSignatureVerifier& verifier = {});

bool read_update_payload(const nlohmann::json& json, UpdateManifestPayload& payload,
                         std::string* error_out);
bool read_manifest_signature(const nlohmann::json& root, ManifestSignature& signature,
                             std::string* error_out);
std::string canonical_update_payload_text(const UpdateManifestPayload& payload);
std::string nullable_text(const std::string& text, bool is_null);

// The component step; true with an empty list when the answer has no component part.
bool verify_component_manifest(const nlohmann::json& root,
                               const SignedManifestExpectations& expectations,
                               const ManifestSignatureVerifier& verifier,
                               std::vector<UpdateComponent>& components_out,
                               std::string* error_out);
bool read_component_payload(const nlohmann::json& json, ComponentManifestPayload& payload,
                            std::string* error_out);
bool read_update_component(const nlohmann::json& json, UpdateComponent& component,
                           std::size_t index, std::string* error_out);
bool read_update_component_file(const nlohmann::json& json, UpdateComponentFile& file,
                                const std::string& label, std::string* error_out);
bool read_component_signature(const nlohmann::json& root, ManifestSignature& signature,
                              std::string* error_out);
bool check_component_freshness(const ComponentManifestPayload& payload,
                               const SignedManifestExpectations& expectations,
                               std::string* error_out);
std::string canonical_component_payload_text(const ComponentManifestPayload& payload);

}  // namespace ryn
