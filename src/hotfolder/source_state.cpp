#include "hotfolder/source_state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "hotfolder/hot_folder_intent.h"

namespace ryn {

std::string hotfolder_intent_key(const HotFolderAutoRipIntent& intent) {
  return (intent.kind == 1 ? "N:" : "F:") + intent.id;
}

std::string normalize_for_match(const std::string& path) {
  if (path.empty()) return {};
  return normalize_source_path(path);
}

bool sources_equal(const SourceIdentitySnapshot& a, const SourceIdentitySnapshot& b) {
  if (!a.source_backed || !b.source_backed || a.kind != b.kind) return false;
  const std::string key = normalize_for_match(a.normalized_path);
  if (!key.empty() && key == normalize_for_match(b.normalized_path)) return true;
  if (!a.fingerprint.empty() && a.fingerprint == b.fingerprint) return true;
  return !a.content_signature.empty() && a.content_signature == b.content_signature &&
         a.size_bytes == b.size_bytes && a.last_write_unix_seconds == b.last_write_unix_seconds;
}

bool hot_folder_intent_is_stale(std::int64_t created_at_unix_seconds, std::int64_t now_unix_seconds,
                                std::int64_t ttl_seconds) {
  return ttl_seconds > 0 && created_at_unix_seconds > 0 && now_unix_seconds > 0 &&
         now_unix_seconds - created_at_unix_seconds > ttl_seconds;
}

SourceStateClassification classify_source_state(const SourceValidityResult& validity) {
  switch (validity.status) {
    case SourceValidityStatus::valid:
      return {SourceStateClass::unchanged, false, false,
              "Source still matches queued/imported version."};
    case SourceValidityStatus::not_applicable:
      return {SourceStateClass::not_applicable, false, false,
              "Source replacement policy is not applicable."};
    case SourceValidityStatus::missing:
      return {SourceStateClass::missing, true, false, "Source path no longer exists."};
    case SourceValidityStatus::changed:
      return {SourceStateClass::changed_at_same_path, true, true,
              "Source content changed at the same path."};
    case SourceValidityStatus::unverifiable:
      return {SourceStateClass::unprobeable, true, false,
              validity.message.empty() ? std::string("Source probe failed.") : validity.message};
  }
  return {SourceStateClass::unprobeable, true, false,
          "Unknown source state; treat as invalidated."};
}

nlohmann::json source_identity_to_json(const SourceIdentitySnapshot& identity) {
  nlohmann::json object = nlohmann::json::object();
  object["source_backed"] = identity.source_backed;
  object["kind"] =
      identity.kind == SourceIdentityKind::zip_archive ? "zip_archive" : "image_file";
  object["normalized_path"] = identity.normalized_path;
  object["size_bytes"] = static_cast<std::uint64_t>(std::max<std::int64_t>(0, identity.size_bytes));
  object["last_write_unix_seconds"] = identity.last_write_unix_seconds;
  object["fingerprint"] = identity.fingerprint;
  object["content_signature"] = identity.content_signature;
  return object;
}

}  // namespace ryn
