#include "core/sha256.h"

#include <openssl/evp.h>

namespace ryn {

std::string hex_lower(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 0x0F]);
  }
  return out;
}

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  bool failed = false;
  bool finished = false;
  const char* failure = "";
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr) {
    impl_->failed = true;
    impl_->failure = "EVP_MD_CTX_new failed.";
  } else if (EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    impl_->failed = true;
    impl_->failure = "EVP_DigestInit_ex failed.";
  }
}

const char* Sha256::failure_text() const { return impl_->failure; }

Sha256::~Sha256() {
  if (impl_->ctx != nullptr) EVP_MD_CTX_free(impl_->ctx);
}

bool Sha256::update(const void* data, std::size_t size) {
  if (impl_->failed || impl_->finished) return false;
  if (size == 0) return true;
  // EVP takes size_t counts, so inputs above 4 GiB need no chunking here.
  if (EVP_DigestUpdate(impl_->ctx, data, size) != 1) {
    impl_->failed = true;
    impl_->failure = "EVP_DigestUpdate failed.";
  }
  return !impl_->failed;
}

std::string Sha256::finish_hex() {
  if (impl_->failed || impl_->finished) return {};
  impl_->finished = true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, digest, &length) != 1 || length != 32) {
    impl_->failed = true;
    impl_->failure = "EVP_DigestFinal_ex failed.";
    return {};
  }
  return hex_lower(digest, length);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  if (!hash.update(bytes)) return {};
  return hash.finish_hex();
}

}  // namespace ryn
