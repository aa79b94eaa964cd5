#include "updater/payload_signatures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "core/platform_paths.h"
#include "core/utf8.h"
#include "update/manifest_checks.h"
#include "update/package_download.h"
#include "update/signed_manifest.h"
#include "updater/payload_walk.h"

namespace ryn::updater {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Size-capped read of a regular file; false when it is not one or is larger than the cap.
bool read_capped(const std::string& path, std::size_t cap, std::string& out, bool& missing) {
  missing = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    missing = errno == ENOENT;
    return false;
  }
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= cap;
  out.clear();
  if (ok) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      if (out.size() > cap) {
        ok = false;
        break;
      }
    }
  }
  ::close(fd);
  return ok;
}

// The relative path of `entry` below `root`, both made weakly canonical; empty on failure.
std::string relative_below(const fs::path& root_canonical, const fs::path& entry) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(entry, ec);
  if (ec) return {};
  return canonical.lexically_relative(root_canonical).generic_string();
}

}  // namespace

std::string payload_signature_verdict_name(PayloadSignatureVerdict verdict) {
  switch (verdict) {
    case PayloadSignatureVerdict::valid: return "valid";
    case PayloadSignatureVerdict::unsigned_file: return "unsigned";
    case PayloadSignatureVerdict::invalid: return "invalid";
    case PayloadSignatureVerdict::verification_error: return "verification_error";
  }
  return "unknown";
}

std::string canonical_payload_digest_text(const std::vector<PayloadDigestEntry>& entries) {
  std::string text = "file_count=" + std::to_string(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text += "\nfile." + std::to_string(i) + ".path=" + entries[i].path;
    text += "\nfile." + std::to_string(i) + ".sha256=" + entries[i].sha256;
  }
  return text;
}

bool read_payload_digest_list(const std::string& file, std::vector<PayloadDigestEntry>& entries,
                              std::string& signer, std::string& error) {
  entries.clear();
  signer.clear();
  std::string text;
  bool missing = false;
  if (!read_capped(file, kPayloadDigestListMaxBytes, text, missing)) {
    return fail(error, "Payload digest list must be a JSON object");
  }
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return fail(error, "Payload digest list must be a JSON object");
  const auto files = root.find("files");
  if (files == root.end() || !files->is_array()) return fail(error, "Missing payload digest files");
  if (files->empty() || files->size() > kPayloadDigestListMaxFiles) {
    return fail(error, "Invalid payload digest file count");
  }
  std::set<std::string> seen;
  for (std::size_t i = 0; i < files->size(); ++i) {
    const json& item = (*files)[i];
    const auto path = item.is_object() ? item.find("path") : item.end();
    const auto sha = item.is_object() ? item.find("sha256") : item.end();
    if (!item.is_object() || path == item.end() || !path->is_string() || sha == item.end() ||
        !sha->is_string() || !is_safe_payload_relative_path(path->get<std::string>()) ||
        !is_sha256_hex(sha->get<std::string>())) {
      return fail(error, "Invalid payload digest entry: " + std::to_string(i));
    }
    if (!seen.insert(path->get<std::string>()).second) {
      return fail(error, "Duplicate payload digest path: " + std::to_string(i));
    }
    entries.push_back({path->get<std::string>(), sha->get<std::string>()});
  }
  ManifestSignature signature;
  if (!read_manifest_signature(root, signature, &error)) return false;
  if (signature.algorithm != "RS256") return fail(error, "Unexpected signature algorithm");
  if (signature.canonicalization != kPayloadDigestCanonicalization) {
    return fail(error, "Unexpected signature canonicalization");
  }
  if (signature.key_id != expected_manifest_key_id()) return fail(error, "Unexpected signing key id");
  std::string verify_error;
  if (!verify_rs256_signature(canonical_payload_digest_text(entries), signature, &verify_error)) {
    return fail(error, "Signature verification failed");
  }
  signer = signature.key_id;
  return true;
}

PayloadSignatureVerifier make_payload_digest_verifier(const std::string& payload_root) {
  struct State {
    std::once_flag once;
    bool present = false;
    bool accepted = false;
    std::string failure;
    std::string signer;
    std::vector<PayloadDigestEntry> entries;
    fs::path root;
  };
  auto state = std::make_shared<State>();
  std::error_code ec;
  state->root = fs::weakly_canonical(fs::path(payload_root), ec);
  if (ec) state->root = fs::path(payload_root);
  return [state](const std::string& file) {
    std::call_once(state->once, [&] {
      const fs::path list = state->root / kPayloadDigestListName;
      struct stat st{};
      state->present = ::lstat(list.c_str(), &st) == 0;
      if (state->present) {
        state->accepted =
            read_payload_digest_list(list.string(), state->entries, state->signer, state->failure);
      }
    });
    PayloadSignatureResult result;
    std::string relative;
    try {
      relative = relative_below(state->root, fs::path(file));
    } catch (...) {
      relative.clear();
    }
    if (!is_valid_utf8(file) || relative.empty()) {
      result.detail = "path conversion failed";
      return result;
    }
    const auto entry = std::find_if(state->entries.begin(), state->entries.end(),
                                    [&](const PayloadDigestEntry& e) { return e.path == relative; });
    if (state->present && !state->accepted) {
      result.verdict = PayloadSignatureVerdict::invalid;
      result.detail = "digest list: " + state->failure;
      return result;
    }
    if (!state->present || entry == state->entries.end()) {
      result.verdict = PayloadSignatureVerdict::unsigned_file;
      result.detail = "unsigned";
      return result;
    }
    std::string digest;
    std::string hash_error;
    if (!compute_file_sha256(file, digest, &hash_error)) {
      result.detail = hash_error;
      return result;
    }
    if (lower_ascii(digest) != lower_ascii(entry->sha256)) {
      result.verdict = PayloadSignatureVerdict::invalid;
      result.detail = "sha256 mismatch";
      return result;
    }
    result.verdict = PayloadSignatureVerdict::valid;
    result.detail = "valid";
    result.signer = state->signer;
    return result;
  };
}

bool is_safe_payload_relative_path(const std::string& relative_path) {
  if (relative_path.empty() || relative_path.front() == '/') return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative_path.find('/', start);
    const std::string element = relative_path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (element.empty() || element == "." || element == "..") return false;
    for (const char c : element) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|') {
        return false;
      }
    }
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

bool is_program_file(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 0111) != 0) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  unsigned char magic[4] = {};
  const bool elf = ::read(fd, magic, 4) == 4 && magic[0] == 0x7F && magic[1] == 'E' &&
                   magic[2] == 'L' && magic[3] == 'F';
  ::close(fd);
  return elf;
}

bool validate_payload_binary_signatures(const std::string& payload_root, bool require_signed,
                                        const PayloadSignatureVerifier& verifier,
                                        std::vector<std::string>* checked_files, std::string* error) {
  std::string local;
  std::string& err = error != nullptr ? *error : local;
  if (checked_files != nullptr) checked_files->clear();
  if (!require_signed) return true;
  if (!verifier) return fail(err, "Update payload binary signature verifier is not configured.");
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(payload_root), ec);
  std::string failure;
  const std::error_code walk_error = walk_payload_files(fs::path(payload_root), [&](const fs::path& path) {
    const std::string entry = path.string();
    const std::string relative = relative_below(root, path);
    if (relative.empty() || relative == ".") {
      failure = "Cannot resolve staged relative path during signature validation for '" + entry + "'.";
      return false;
    }
    if (!is_safe_payload_relative_path(relative)) {
      failure = "Staged update contains an unsafe payload path during signature validation: '" + relative + "'.";
      return false;
    }
    if (!is_program_file(entry)) return true;
    if (checked_files != nullptr) checked_files->push_back(relative);
    const PayloadSignatureResult result = verifier(entry);
    if (result.verdict == PayloadSignatureVerdict::valid) return true;
    failure = "Staged update binary is not signed by a trusted publisher: '" + relative + "' (" +
              payload_signature_verdict_name(result.verdict);
    if (!result.detail.empty()) failure += ": " + result.detail;
    failure += ").";
    return false;
  });
  if (walk_error) return fail(err, "Update payload signature enumeration failed: " + system_error_text(walk_error.value()));
  if (!failure.empty()) return fail(err, failure);
  return true;
}

}  // namespace ryn::updater
