/*
 * Decides when two source identities count as one source, and turns intents, validity results and
 * identities into keys, classes and JSON. Each sources_equal call ends in the PreparedSource
 * overload of sources_equal_reason, which goes from cheap to costly: path, fingerprint, then
 * content. Only the content rule touches the disk, through look(), whose result stays in the
 * PreparedSource until forget_look().
 */
#include "hotfolder/source_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <nlohmann/json.hpp>

#include "hotfolder/hot_folder_intent.h"
#include "hotfolder/source_match.h"

namespace ryn {

// The prefix keeps equal ids of different kinds apart: id "12" gives "N:12" for kind 1 and "F:12"
// for any other kind.
std::string hotfolder_intent_key(const HotFolderAutoRipIntent& intent) {
  return (intent.kind == 1 ? "N:" : "F:") + intent.id;
}

// The creation time tells apart two intents that share an id: "12@1000" and "12@1060". The kind is
// not part of the mark.
std::string hotfolder_intent_output_mark(const HotFolderAutoRipIntent& intent) {
  return intent.id + "@" + std::to_string(intent.created_at_unix_seconds);
}

std::string normalize_for_match(const std::string& path) {
  if (path.empty()) return {};
  return normalize_source_path(path);
}

// key_ is worked out from identity_, since the parameter has been moved from by then; this relies
// on identity_ being declared before key_.
PreparedSource::PreparedSource(SourceIdentitySnapshot identity)
    : identity_(std::move(identity)), key_(normalize_for_match(identity_.normalized_path)) {}

// A path that cannot be looked at for another reason than its absence is "unknown": two paths
// name one file when device and inode agree, and an unknown side counts as the same file (the
// content rule then holds as before).
PreparedSource::Seen PreparedSource::look() const {
  if (seen_ != Seen::not_yet) return seen_;
  struct stat st {};
  // stat follows symbolic links, so a link and its target show the same device and inode. Both
  // values mean something only while seen_ is Seen::exists.
  if (::stat(identity_.normalized_path.c_str(), &st) == 0) {
    seen_ = Seen::exists;
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
  } else {
    seen_ = errno == ENOENT ? Seen::gone : Seen::unknown;
  }
  return seen_;
}

bool sources_equal(const SourceIdentitySnapshot& a, const SourceIdentitySnapshot& b) {
  return !sources_equal_reason(a, b).empty();
}

std::string sources_equal_reason(const SourceIdentitySnapshot& a, const SourceIdentitySnapshot& b) {
  if (!a.source_backed || !b.source_backed || a.kind != b.kind) return {};
  // Both sides are prepared for this one call, so nothing seen on disk is kept for the next.
  return sources_equal_reason(PreparedSource(a), PreparedSource(b));
}

std::string sources_equal_reason(const PreparedSource& pa, const PreparedSource& pb) {
  const SourceIdentitySnapshot& a = pa.identity();
  const SourceIdentitySnapshot& b = pb.identity();
  if (!a.source_backed || !b.source_backed || a.kind != b.kind) return {};
  // An equal path is enough, even when size or content differ. Empty keys never match, so two
  // identities without a path are not one source by this rule.
  if (!pa.key().empty() && pa.key() == pb.key()) return "same path";
  if (!a.fingerprint.empty() && a.fingerprint == b.fingerprint) return "same fingerprint";
  // An empty signature proves nothing, so the content rule needs one that is present and equal.
  if (a.content_signature.empty() || a.content_signature != b.content_signature ||
      a.size_bytes != b.size_bytes || a.last_write_unix_seconds != b.last_write_unix_seconds) {
    return {};
  }
  using Seen = PreparedSource::Seen;
  const Seen sa = pa.look();
  const Seen sb = pb.look();
  const bool renamed = sa == Seen::gone || sb == Seen::gone;
  // Only two files that both exist can be told apart here: copies with inodes 11 and 12 are two
  // sources, while two hard links to inode 11 are one.
  if (!renamed && sa == Seen::exists && sb == Seen::exists &&
      (pa.device_ != pb.device_ || pa.inode_ != pb.inode_)) {
    return {};
  }
  return "same content, size and modification time as " + a.normalized_path +
         (renamed ? ", which is no longer there (renamed)" : ", the same file under another name");
}

// The limit itself is not stale: created at 1000 with a ttl of 600, an intent is kept at 1600 and
// stale at 1601. A ttl or time of zero or less never makes it stale, nor does a creation time in
// the future.
bool hot_folder_intent_is_stale(std::int64_t created_at_unix_seconds, std::int64_t now_unix_seconds,
                                std::int64_t ttl_seconds) {
  return ttl_seconds > 0 && created_at_unix_seconds > 0 && now_unix_seconds > 0 &&
         now_unix_seconds - created_at_unix_seconds > ttl_seconds;
}

// The first flag is false only for valid and not_applicable; the second is true only for changed,
// where a file is still at the path but with other content.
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
  // Reached only by a status value outside the cases above, which is treated like a failed probe.
  return {SourceStateClass::unprobeable, true, false,
          "Unknown source state; treat as invalidated."};
}

nlohmann::json source_identity_to_json(const SourceIdentitySnapshot& identity) {
  nlohmann::json object = nlohmann::json::object();
  object["source_backed"] = identity.source_backed;
  object["kind"] =
      identity.kind == SourceIdentityKind::zip_archive ? "zip_archive" : "image_file";
  object["normalized_path"] = identity.normalized_path;
  // Clamped before the cast, as a size of -1 would otherwise be written as 18446744073709551615.
  object["size_bytes"] = static_cast<std::uint64_t>(std::max<std::int64_t>(0, identity.size_bytes));
  object["last_write_unix_seconds"] = identity.last_write_unix_seconds;
  object["fingerprint"] = identity.fingerprint;
  object["content_signature"] = identity.content_signature;
  return object;
}

}  // namespace ryn
