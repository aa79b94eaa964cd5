#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ryn {

// SHA-256 of in-memory bytes as 64 lowercase hex digits; empty text when the digest cannot be
// computed (callers treat that as a missing digest).
std::string sha256_hex(std::string_view bytes);

// Incremental SHA-256 for data that arrives in pieces (downloads, large files).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False once any step has failed; later calls are ignored.
  bool update(const void* data, std::size_t size);
  bool update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }
  // Digest as lowercase hex, or empty text on failure. Ends the computation.
  std::string finish_hex();
  // The OpenSSL step that failed ("EVP_MD_CTX_new failed.", "EVP_DigestInit_ex failed.",
  // "EVP_DigestUpdate failed.", "EVP_DigestFinal_ex failed."); empty while none has.
  const char* failure_text() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string hex_lower(const void* data, std::size_t size);

}  // namespace ryn
