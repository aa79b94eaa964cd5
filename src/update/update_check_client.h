#pragma once

// Asks the update service whether a newer release exists: posts the running build's identity
// and a fresh nonce to "/v1/update/check" of the first service origin, moves on to the next
// origin only when the transfer itself fails, and has the signed answer verified. Blocking; never
// throws for network or content failures. One client per check.

#include <string>
#include <vector>

#include "update/update_check.h"

namespace ryn {

inline constexpr const char* kUpdateCheckEndpoint = "/v1/update/check";
inline constexpr std::size_t kMaxUpdateRequestBytes = 16384;
inline constexpr std::uint64_t kMaxUpdateResponseBytes = 262144;

// The update service's origins, update server first (normalised, without duplicates); empty
// when none is configured.
std::vector<std::string> update_api_origins();

// The request body: compact JSON, keys in byte order, "build_id" and "distribution_mode" only
// when not empty.
std::string update_check_request_body(const UpdateCheckRequest& request,
                                      const std::string& client_nonce);

class UpdateCheckClient {
 public:
  // An empty override (the program's own use) keeps every configured origin.
  explicit UpdateCheckClient(const std::string& origin_override = {});

  UpdateCheckResult check(const UpdateCheckRequest& request);
  // True when `origin` names a configured origin; it then becomes the only one.
  bool use_trusted_origin(const std::string& origin);

  const std::string& primary_origin() const { return primary_origin_; }
  const std::vector<std::string>& origins() const { return origins_; }

 private:
  std::string primary_origin_;
  std::vector<std::string> origins_;
};

}  // namespace ryn
