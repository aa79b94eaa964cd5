#pragma once

// How a source file is identified and how that identity is checked later: size, last write time,
// a fingerprint and a content signature (64-bit FNV-1a over the size and the first and last
// 64 KiB). Free functions without shared state; nothing throws.

#include <cstdint>
#include <string>

namespace ryn {

enum class SourceIdentityKind : std::int32_t { image_file = 0, zip_archive = 1 };

// The recorded identity; owners store it with these field names as keys.
struct SourceIdentitySnapshot {
  bool source_backed = false;
  SourceIdentityKind kind = SourceIdentityKind::image_file;
  std::string normalized_path;
  std::int64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string fingerprint;
  std::string content_signature;

  friend bool operator==(const SourceIdentitySnapshot&, const SourceIdentitySnapshot&) = default;
};

// What is found at a path now.
struct SourceObservation {
  bool exists = false;
  std::int64_t size_bytes = 0;  // -1 when the size cannot be read
  std::int64_t last_write_unix_seconds = 0;
  std::string fingerprint;
  bool content_signature_available = false;
  std::string content_signature;
  std::string content_signature_error;
  std::string error;  // a failed look; empty on success
};

enum class SourceValidityStatus : std::int32_t {
  valid = 0,
  not_applicable = 1,
  missing = 2,
  changed = 3,
  unverifiable = 4,
};

struct SourceValidityResult {
  SourceValidityStatus status = SourceValidityStatus::valid;
  bool exists = false;
  std::int64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string fingerprint;
  bool content_signature_available = false;
  std::string content_signature;
  std::string content_signature_error;
  std::string error;
  std::string message;
};

// Bytes hashed from each end of a file.
inline constexpr std::uint64_t kContentSignatureEdgeBytes = 65536;

// 16 lower-case hexadecimal digits.
std::string format_signature_hex(std::uint64_t value);
// The size decides what is read, not the bytes found.
bool compute_content_signature(const std::string& path, std::uint64_t size, std::string& signature,
                               std::string* error = nullptr);
bool probe_source(const std::string& path, std::string& signature, std::string* error = nullptr);
SourceObservation snapshot_source_identity(const std::string& path);
SourceValidityResult validate_source(const SourceIdentitySnapshot& snapshot);
// Absolute against the current folder and lexically normal; symbolic links are not resolved.
std::string normalize_source_path(const std::string& path);
// A snapshot of what an owner observed (source-backed, signature only when one was taken).
SourceIdentitySnapshot snapshot_from_observation(const std::string& normalized_path,
                                                 const SourceObservation& observation);

// path "|" size "|" seconds, then "|sig:" signature when one is given. Also the key of a
// processed hot-folder source.
std::string source_fingerprint_text(const std::string& path, std::int64_t size_bytes,
                                    std::int64_t last_write_unix_seconds,
                                    const std::string& content_signature);

// 0 no guard failure, 1 entry missing, 2 source disappeared, 3 source replaced or updated.
std::uint32_t rip_source_guard_code(bool entry_found, bool identity_recorded, bool not_missing,
                                    bool changed);
bool should_defer_source_removal(bool rip_active, bool held_by_rip);

}  // namespace ryn
