#pragma once

// The signature policy for the program files of a staged payload. A payload carries at its root
// "qelvo_payload_digests.json": the SHA-256 of its files, signed (RS256) with the same pinned
// key as the update manifest. A program file passes only when it is listed with its digest in a
// list whose signature holds. Also the payload path predicates the apply uses.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ryn::updater {

inline constexpr const char* kPayloadDigestListName = "qelvo_payload_digests.json";
inline constexpr const char* kPayloadDigestCanonicalization = "ryn-payload-digests-v1";
inline constexpr std::size_t kPayloadDigestListMaxBytes = 1048576;
inline constexpr std::size_t kPayloadDigestListMaxFiles = 4096;

enum class PayloadSignatureVerdict : std::int32_t {
  valid = 0,
  unsigned_file = 1,
  invalid = 2,
  verification_error = 3,
};

struct PayloadSignatureResult {
  PayloadSignatureVerdict verdict = PayloadSignatureVerdict::verification_error;
  std::string detail;
  std::string signer;  // the list's key id for a valid file
};

// "valid", "unsigned", "invalid", "verification_error", else "unknown".
std::string payload_signature_verdict_name(PayloadSignatureVerdict verdict);

// Takes the full UTF-8 path of one file.
using PayloadSignatureVerifier = std::function<PayloadSignatureResult(const std::string&)>;

struct PayloadDigestEntry {
  std::string path;    // "/"-separated, relative to the payload root
  std::string sha256;  // 64 hexadecimal digits
};

// Reads and checks the list (size cap, members, signature under the pinned key). False with the
// first failure text.
bool read_payload_digest_list(const std::string& file, std::vector<PayloadDigestEntry>& entries,
                              std::string& signer, std::string& error);
// "file_count=<n>", then "file.<i>.path=..." and "file.<i>.sha256=..." for each entry, joined by
// line feeds.
std::string canonical_payload_digest_text(const std::vector<PayloadDigestEntry>& entries);

// The verifier for one payload root: reads the list once, at its first call.
PayloadSignatureVerifier make_payload_digest_verifier(const std::string& payload_root);

// False when empty or absolute, or when an element is empty, ".", "..", holds a byte below 0x20
// or one of " * : < > ? |.
bool is_safe_payload_relative_path(const std::string& relative_path);

// A regular file (not followed through a link) that starts with 0x7F "ELF" or has an execute
// permission bit.
bool is_program_file(const std::string& path);

// When required: every program file of the payload, in enumeration order, must be `valid`.
// `checked_files` holds the relative paths handed to the verifier, the failing one included.
bool validate_payload_binary_signatures(const std::string& payload_root, bool require_signed,
                                        const PayloadSignatureVerifier& verifier,
                                        std::vector<std::string>* checked_files, std::string* error);

}  // namespace ryn::updater
