/*
 * Takes a file's size, write time and a hash of its two ends, and later compares a fresh look with
 * the recorded one. validate_source calls snapshot_source_identity, which normalizes the path,
 * reads the metadata, hashes the content and builds the fingerprint last;
 * snapshot_from_observation turns such a look into a record for a later check. Absence is kept
 * apart from a failed look, since the two lead to different statuses. The two functions at the end
 * only map flags to a decision.
 */
#include "input/base/source_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/fd_closer.h"
#include "core/hash.h"
#include "core/platform_paths.h"
#include "core/store_access.h"
#include "core/utf8_path.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;

// The errors that mean "nothing is there" rather than "cannot look".
bool is_absent_error(int error) {
  // ENOTDIR means a parent in the path is no folder, and ENAMETOOLONG a name too long to exist. An
  // error such as EACCES is left out, because the file may be there unseen.
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG;
}

// Reads up to n bytes at the file position; stops early at the end or on an error.
std::size_t read_some(int fd, std::uint8_t* buffer, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(fd, buffer + done, n - done);
    // A signal that interrupts the read is not a failure. Without the retry fewer bytes would be
    // hashed, and an unchanged file would get another signature.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Last write time as whole seconds since 1970, truncated toward zero.
std::int64_t unix_seconds_of(const struct stat& st) {
  std::int64_t seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  // tv_nsec counts upward from tv_sec, so 1.5 seconds before 1970 is stored as -2 s and 500000000
  // ns; adding 1 gives -1.
  if (seconds < 0 && st.st_mtim.tv_nsec > 0) seconds += 1;
  return seconds;
}

}  // namespace

std::string format_signature_hex(std::uint64_t value) { return hash_hex16(value); }

bool compute_content_signature(const std::string& path, std::uint64_t size, std::string& signature,
                               std::string* error) {
  signature.clear();
  // Non-blocking so that a FIFO or device named like a source cannot hang the check; only
  // regular files are hashed.
  FdCloser fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // fstat asks about the open descriptor, so the type check and the reads concern the same file
  // even if the path is renamed in between.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "Cannot open file for content signature.";
    return false;
  }
  std::uint64_t h = kFnv1a64SystemBasis;
  std::uint8_t size_bytes[8];
  // The size goes in lowest byte first whatever the machine's byte order, so signatures compare
  // across machines: 65537 gives 1, 0, 1 and five zeros.
  for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<std::uint8_t>(size >> (8 * i));
  h = fnv1a64_update(h, size_bytes, sizeof size_bytes);

  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kContentSignatureEdgeBytes));
  const std::size_t head = static_cast<std::size_t>(std::min(size, kContentSignatureEdgeBytes));
  h = fnv1a64_update(h, buffer.data(), read_some(fd.get(), buffer.data(), head));
  // Up to 65536 bytes the head was the whole file. Above that the last 65536 bytes are added, and
  // below 131072 the two ranges overlap: at 100000 bytes the tail starts at 34464. In larger files
  // the middle is not hashed, so a change there shows only in size or time.
  if (size > kContentSignatureEdgeBytes) {
    const std::uint64_t tail = size - kContentSignatureEdgeBytes;
    // off_t is signed, so a larger offset is refused before the cast could make it negative.
    if (tail > static_cast<std::uint64_t>(INT64_MAX) ||
        ::lseek(fd.get(), static_cast<off_t>(tail), SEEK_SET) < 0) {
      if (error) *error = "Content signature seek failed.";
      return false;
    }
    h = fnv1a64_update(h, buffer.data(), read_some(fd.get(), buffer.data(), buffer.size()));
  }
  signature = format_signature_hex(h);
  return true;
}

std::string normalize_source_path(const std::string& path) {
  if (path.empty()) return path;
  try {
    const fs::path p = utf8_path(path);
    std::error_code ec;
    const fs::path absolute = p.is_absolute() ? p : fs::absolute(p, ec);
    // When the current folder cannot be determined, the path stays relative but is still
    // normalized.
    if (ec) return path_utf8(p.lexically_normal());
    return path_utf8(absolute.lexically_normal());
  } catch (...) {
    return path;
  }
}

bool probe_source(const std::string& path, std::string& signature, std::string* error) {
  signature.clear();
  try {
    const std::string p = normalize_source_path(path);
    if (p.empty()) {
      if (error) *error = "Source path is empty.";
      return false;
    }
    struct stat own {};
    // lstat does not follow a final link, so a dangling link is not reported as absent; it fails
    // at the stat below with the system's own text.
    if (::lstat(p.c_str(), &own) != 0) {
      const int e = errno;
      if (error) *error = is_absent_error(e) ? "Source path does not exist." : system_error_text(e);
      return false;
    }
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      if (error) *error = system_error_text(errno);
      return false;
    }
    return compute_content_signature(p, static_cast<std::uint64_t>(st.st_size), signature, error);
  } catch (const std::exception& ex) {
    if (error) *error = ex.what();
  } catch (...) {
    if (error) *error = "Unknown filesystem error.";
  }
  // Reached only after an exception; a false result leaves the signature empty on this way out
  // too.
  signature.clear();
  return false;
}

SourceObservation snapshot_source_identity(const std::string& path) {
  SourceObservation obs;
  if (path.empty()) {
    obs.error = "Source path is empty.";
    return obs;
  }
  try {
    const std::string p = normalize_source_path(path);
    note_store_access(p);
    struct stat own {};
    if (::lstat(p.c_str(), &own) != 0) {
      const int e = errno;
      // For an absent path both exists and error stay unset, which validate_source reads as
      // missing; any other error makes the source unverifiable.
      if (!is_absent_error(e)) obs.error = system_error_text(e);
      return obs;
    }
    obs.exists = true;
    // Size and time of what the path names (a final link is followed for these).
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      // -1 tells an unreadable size from an empty file's 0. exists stays true, because the link
      // itself was found.
      obs.size_bytes = -1;
      obs.error = system_error_text(errno);
      return obs;
    }
    obs.size_bytes = static_cast<std::int64_t>(st.st_size);
    const std::int64_t seconds = unix_seconds_of(st);
    // Times before 1970 become 0, which validate_source does not count as a recorded time.
    obs.last_write_unix_seconds = seconds > 0 ? seconds : 0;
    std::string signature_error;
    if (compute_content_signature(p, static_cast<std::uint64_t>(obs.size_bytes),
                                  obs.content_signature, &signature_error)) {
      obs.content_signature_available = true;
    } else {
      // A failed signature is not a failed look: error stays empty, so a snapshot recorded without
      // a signature can still be checked by its metadata.
      obs.content_signature_available = false;
      obs.content_signature_error = signature_error;
    }
    obs.fingerprint =
        source_fingerprint_text(p, obs.size_bytes, obs.last_write_unix_seconds,
                                obs.content_signature_available ? obs.content_signature : "");
  } catch (const std::exception& ex) {
    obs.error = ex.what();
  } catch (...) {
    obs.error = "Unknown filesystem error.";
  }
  return obs;
}

SourceIdentitySnapshot snapshot_from_observation(const std::string& normalized_path,
                                                 const SourceObservation& observation) {
  // The kind keeps its default, and the observation's error texts are not carried over; a caller
  // that cares about a failed look must read them from the observation.
  SourceIdentitySnapshot snapshot;
  snapshot.source_backed = true;
  snapshot.normalized_path = normalized_path;
  snapshot.size_bytes = observation.size_bytes;
  snapshot.last_write_unix_seconds = observation.last_write_unix_seconds;
  snapshot.fingerprint = observation.fingerprint;
  if (observation.content_signature_available) {
    snapshot.content_signature = observation.content_signature;
  }
  return snapshot;
}

SourceValidityResult validate_source(const SourceIdentitySnapshot& snapshot) {
  const SourceObservation obs = snapshot_source_identity(snapshot.normalized_path);
  SourceValidityResult result;
  result.exists = obs.exists;
  result.size_bytes = obs.size_bytes;
  result.last_write_unix_seconds = obs.last_write_unix_seconds;
  result.fingerprint = obs.fingerprint;
  result.content_signature_available = obs.content_signature_available;
  result.content_signature = obs.content_signature;
  result.content_signature_error = obs.content_signature_error;
  result.error = obs.error;

  auto finish = [&](SourceValidityStatus status, std::string message) {
    result.status = status;
    result.message = std::move(message);
    return result;
  };
  // This test comes before the error test because an empty path sets obs.error, and a snapshot
  // without a source would then be called unverifiable.
  if (!snapshot.source_backed) {
    return finish(SourceValidityStatus::not_applicable,
                  "Source validity policy is not applicable.");
  }
  // A failed look can also leave exists false, so testing existence first would report an
  // unreadable source as missing.
  if (!obs.error.empty()) {
    return finish(SourceValidityStatus::unverifiable, "Source probe failed: " + obs.error);
  }
  if (!obs.exists) return finish(SourceValidityStatus::missing, "Source path does not exist.");
  // Size 0 together with time 0 counts as nothing recorded; an empty file with a positive time
  // still counts as recorded.
  const bool metadata_recorded = snapshot.size_bytes != 0 || snapshot.last_write_unix_seconds > 0;
  // Metadata must match even where the content would: a file saved again with the same bytes in a
  // later second is changed.
  if (metadata_recorded && (obs.size_bytes != snapshot.size_bytes ||
                            obs.last_write_unix_seconds != snapshot.last_write_unix_seconds)) {
    return finish(SourceValidityStatus::changed,
                  "Source metadata changed (size or last_write_time).");
  }
  if (!snapshot.content_signature.empty()) {
    // Once a signature is recorded, matching metadata alone is not enough to pass.
    if (!obs.content_signature_available) {
      std::string message = "Required content signature unavailable.";
      if (!obs.content_signature_error.empty()) message += " " + obs.content_signature_error;
      return finish(SourceValidityStatus::unverifiable, std::move(message));
    }
    if (obs.content_signature != snapshot.content_signature) {
      return finish(SourceValidityStatus::changed, "Source content signature changed.");
    }
  }
  // The fingerprint is built from the path and the values compared above, so it decides only when
  // the snapshot holds neither metadata nor a signature.
  if (!snapshot.fingerprint.empty() && !metadata_recorded && snapshot.content_signature.empty() &&
      obs.fingerprint != snapshot.fingerprint) {
    return finish(SourceValidityStatus::changed, "Source fingerprint changed.");
  }
  return finish(SourceValidityStatus::valid, obs.content_signature_available
                                                 ? "Source is valid (metadata + content signature)."
                                                 : "Source is valid (metadata fallback).");
}

std::string source_fingerprint_text(const std::string& path, std::int64_t size_bytes,
                                    std::int64_t last_write_unix_seconds,
                                    const std::string& content_signature) {
  char number[32];
  std::string text = path;
  text += '|';
  // to_chars writes no terminator, so the returned end pointer bounds the append; 32 characters
  // hold any 64-bit number with its sign. Path "/a.png", size 10 and time 5 give "/a.png|10|5".
  text.append(number, std::to_chars(number, number + sizeof number, size_bytes).ptr);
  text += '|';
  text.append(number, std::to_chars(number, number + sizeof number, last_write_unix_seconds).ptr);
  if (!content_signature.empty()) text += "|sig:" + content_signature;
  return text;
}

std::uint32_t rip_source_guard_code(bool entry_found, bool identity_recorded, bool not_missing,
                                    bool changed) {
  // The first reason that applies wins: a source both gone and changed gives 2, not 3. An entry
  // without a recorded identity passes with 0 whatever the later flags say.
  if (!entry_found) return 1;
  if (!identity_recorded) return 0;
  if (!not_missing) return 2;
  if (changed) return 3;
  return 0;
}

bool should_defer_source_removal(bool rip_active, bool held_by_rip) {
  return rip_active && held_by_rip;
}

}  // namespace ryn
