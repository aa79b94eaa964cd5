#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/manifest_checks.h"
#include "update/signed_manifest.h"

// Answer bodies of the update service go through the manifest verification: it must finish on
// any input without a fault, never accept a body that fails its own reread, and, when the body's
// parts are signed afresh with the key the target trusts, reach the checks behind the signature.

namespace {

EVP_PKEY* g_key = nullptr;
const char* kNonce = "0123456789abcdef0123456789abcdef";

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size))));
  return out;
}

std::string sign(const std::string& text) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t size = 0;
  std::vector<unsigned char> sig;
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, g_key) == 1 &&
      EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) == 1) {
    sig.resize(size);
    EVP_DigestSign(ctx, sig.data(), &size, reinterpret_cast<const unsigned char*>(text.data()),
                   text.size());
  }
  EVP_MD_CTX_free(ctx);
  return base64(sig.data(), sig.size());
}

ryn::SignedManifestExpectations expectations() {
  ryn::SignedManifestExpectations e;
  e.endpoint = "/v1/update/check";
  e.client_nonce = kNonce;
  e.platform = "linux";
  e.arch = "x64";
  e.max_age_seconds = 600;
  e.max_future_skew_seconds = 300;
  return e;
}

void check(std::string_view body) {
  ryn::UpdateCheckResult result;
  std::string error;
  const bool ok = ryn::verify_signed_update_manifest(body, expectations(), result, &error);
  if (ok != result.manifest_verified) __builtin_trap();
  if (!ok && (error.empty() || !result.components.empty() || !result.required_files.empty()))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_key = EVP_RSA_gen(2048);
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(g_key, &der);
  ryn::UpdateServiceTestConfig config;
  config.public_key_base64 = base64(der, static_cast<std::size_t>(n));
  OPENSSL_free(der);
  config.issuer = "qelvo-test-issuer-01";
  config.key_id = "qelvo-test-key-2026-01";
  config.download_hosts = {"dl.example.test", "update.example.test"};
  config.now_seconds = []() -> std::optional<std::int64_t> { return 1767225600; };
  ryn::set_update_service_for_testing(std::move(config));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  check(body);
  // The same body with its parts signed afresh.
  nlohmann::json root = nlohmann::json::parse(body, nullptr, false);
  if (!root.is_object()) return 0;
  ryn::UpdateManifestPayload payload;
  if (root.contains("payload") && root["signature"].is_object() &&
      ryn::read_update_payload(root["payload"], payload, nullptr)) {
    root["signature"]["value"] = sign(ryn::canonical_update_payload_text(payload));
  }
  ryn::ComponentManifestPayload components;
  if (root.contains("component_payload") && root["component_signature"].is_object() &&
      ryn::read_component_payload(root["component_payload"], components, nullptr)) {
    root["component_signature"]["value"] = sign(ryn::canonical_component_payload_text(components));
  }
  std::string resigned;
  try {
    resigned = root.dump();
  } catch (...) {
    return 0;  // a text that is not UTF-8 cannot be written back
  }
  check(resigned);
  return 0;
}
