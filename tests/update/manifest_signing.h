#pragma once

// Test-time signing for update manifests: one 2048-bit RSA key per test program, made with
// OpenSSL when first used (no key material is committed), its public half as the Base64 SPKI
// text the program expects, RS256 signatures over canonical texts, and builders of signed
// answers. `TrustedUpdateService` injects the key, issuer, key id, download hosts, origins and a
// fixed clock for one scope.

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "update/manifest_checks.h"
#include "update/signed_manifest.h"

namespace qelvo_test {

inline std::string base64_of(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                                static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

class TestSigningKey {
 public:
  static TestSigningKey& rsa() {
    static TestSigningKey key(EVP_RSA_gen(2048));
    return key;
  }
  static TestSigningKey& ec() {
    static TestSigningKey key(EVP_EC_gen("P-256"));
    return key;
  }
  std::string spki_base64() const {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key_.get(), &der);
    if (n <= 0) throw std::runtime_error("i2d_PUBKEY failed");
    std::string text = base64_of(der, static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return text;
  }
  // Standard Base64 of the RS256 signature of `text`.
  std::string sign(const std::string& text) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
      throw std::runtime_error("signing failed");
    }
    std::vector<unsigned char> sig(size);
    if (EVP_DigestSign(ctx.get(), sig.data(), &size,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
      throw std::runtime_error("signing failed");
    }
    return base64_of(sig.data(), size);
  }

 private:
  explicit TestSigningKey(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {
    if (key == nullptr) throw std::runtime_error("key generation failed");
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// URL-safe alphabet, padding dropped.
inline std::string url_safe_unpadded(std::string text) {
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

inline constexpr const char* kTestIssuer = "qelvo-test-issuer-01";     // 20 characters
inline constexpr const char* kTestKeyId = "qelvo-test-key-2026-01";    // 22 characters
inline constexpr std::int64_t kTestNow = 1767225600;                   // 2026-01-01T00:00:00Z
inline constexpr const char* kTestNowText = "2026-01-01T00:00:00Z";
inline const std::vector<std::string>& test_download_hosts() {
  static const std::vector<std::string> hosts = {"dl.example.test", "update.example.test",
                                                 "dl2.example.test", "127.0.0.1", "localhost"};
  return hosts;
}

class TrustedUpdateService {
 public:
  explicit TrustedUpdateService(std::vector<std::string> origins = {},
                                std::string key = TestSigningKey::rsa().spki_base64()) {
    ryn::UpdateServiceTestConfig config;
    config.origins = std::move(origins);
    config.public_key_base64 = std::move(key);
    config.issuer = kTestIssuer;
    config.key_id = kTestKeyId;
    config.download_hosts = test_download_hosts();
    config.now_seconds = [this]() -> std::optional<std::int64_t> { return now; };
    ryn::set_update_service_for_testing(std::move(config));
  }
  ~TrustedUpdateService() { ryn::reset_update_service_for_testing(); }
  TrustedUpdateService(const TrustedUpdateService&) = delete;
  TrustedUpdateService& operator=(const TrustedUpdateService&) = delete;

  std::optional<std::int64_t> now = kTestNow;
};

// A payload the checks accept for `nonce` (update 2.0.0 build b7 on linux/x64).
inline nlohmann::json valid_payload(const std::string& nonce) {
  return {{"version", 1},
          {"endpoint", "/v1/update/check"},
          {"client_nonce", nonce},
          {"issuer", kTestIssuer},
          {"issued_at", kTestNowText},
          {"update_available", true},
          {"mandatory", false},
          {"latest_version", "2.0.0"},
          {"latest_build_id", "b7"},
          {"minimum_supported_version", "1.0.0"},
          {"download_url", "https://dl.example.test/qelvo-2.0.0.tar.gz?sig=1"},
          {"fallback_download_url", nullptr},
          {"sha256", std::string(64, 'a')},
          {"size_bytes", 1234},
          {"release_notes", "{\"schema_version\":1}"},
          {"published_at", "2025-12-31T12:00:00Z"},
          {"channel", "stable"},
          {"platform", "linux"},
          {"arch", "x64"}};
}

inline nlohmann::json valid_component(const std::string& id) {
  return {{"id", id},
          {"version", "1.0"},
          {"display_name", "Pack " + id},
          {"install_dir", "components/" + id},
          {"download_url", "https://dl.example.test/" + id + ".zip"},
          {"sha256", std::string(64, 'b')},
          {"size_bytes", 10},
          {"required", false},
          {"files",
           {{{"path", "models/a.onnx"}, {"sha256", std::string(64, 'c')}, {"size_bytes", 5}}}}};
}

inline nlohmann::json component_payload(const std::string& nonce, nlohmann::json components) {
  return {{"version", 1},        {"endpoint", "/v1/update/check"}, {"client_nonce", nonce},
          {"issuer", kTestIssuer}, {"issued_at", kTestNowText},      {"components", components}};
}

inline nlohmann::json signature_for(const std::string& text, const char* canonicalization) {
  return {{"value", TestSigningKey::rsa().sign(text)},
          {"algorithm", "RS256"},
          {"key_id", kTestKeyId},
          {"canonicalization", canonicalization}};
}

// Signs the payload (and the component payload when given) as the service does.
inline nlohmann::json signed_envelope(const nlohmann::json& payload,
                                      const nlohmann::json& components = nullptr) {
  // A part the readers refuse gets a signature over nothing: the refusal comes first anyway.
  ryn::UpdateManifestPayload record;
  const std::string text =
      ryn::read_update_payload(payload, record, nullptr) ? ryn::canonical_update_payload_text(record) : "";
  nlohmann::json envelope = {{"payload", payload},
                             {"signature", signature_for(text, "ryn-update-manifest-v1")}};
  if (!components.is_null()) {
    ryn::ComponentManifestPayload c;
    const std::string ctext = ryn::read_component_payload(components, c, nullptr)
                                  ? ryn::canonical_component_payload_text(c)
                                  : "";
    envelope["component_payload"] = components;
    envelope["component_signature"] = signature_for(ctext, "ryn-update-components-v1");
  }
  return envelope;
}

inline ryn::SignedManifestExpectations test_expectations(const std::string& nonce) {
  ryn::SignedManifestExpectations e;
  e.endpoint = "/v1/update/check";
  e.client_nonce = nonce;
  e.platform = "linux";
  e.arch = "x64";
  e.max_age_seconds = 600;
  e.max_future_skew_seconds = 300;
  return e;
}

}  // namespace qelvo_test
