#pragma once

// The update state of the running program: the last check result, the verdict derived from it
// and the mandatory-update latch. A successful mandatory result starts a grace period of 86400
// seconds of active use; once it is used up, the next successful check blocks RIP until the
// update is installed. The latch survives restarts in "mandatory_update_latch.json" in the user
// configuration folder and is honoured only by the build that wrote it. A latch file that is there
// but cannot be read at all is never written over: this run saves the latch beside it.
//
// Not thread-safe: the owner serialises every call (the check itself may run under a separate
// check lock, since it reads only the identity and the check function).

#include <cstdint>
#include <functional>
#include <string>

#include "core/build_identity.h"
#include "update/update_check.h"

namespace ryn {

using UpdateCheckFunction = std::function<UpdateCheckResult(const UpdateCheckRequest&)>;

inline constexpr std::uint64_t kMandatoryGraceSeconds = 86400;
inline constexpr const char* kMandatoryLatchFileName = "mandatory_update_latch.json";

class UpdateManager {
 public:
  // An empty check function selects the update check client over the configured origins; an
  // empty latch path selects the default file, except for a manager given a check function,
  // whose latch then lives in memory only.
  explicit UpdateManager(UpdateCheckFunction check = {}, std::string latch_path = {});

  // Builds the request from the running build and runs the check function; changes nothing.
  UpdateCheckResult check_for_update() const;
  UpdateGuardResult record_check_result(const UpdateCheckResult& result);
  UpdateGuardResult evaluate_check_result(const UpdateCheckResult& result, bool enforce) const;
  UpdateGuardResult current_guard_result() const;
  MandatoryUpdateGraceState mandatory_grace_state() const;
  void add_active_usage(std::uint64_t seconds);
  std::string status_text() const;

  UpdateCheckRequest make_request() const;
  const std::string& latch_path() const { return latch_path_; }
  bool has_result() const { return has_result_; }
  const UpdateCheckResult& last_result() const { return last_result_; }
  const UpdateStatusDecision& last_decision() const { return last_decision_; }

  static std::string default_mandatory_latch_path();
  static UpdateGuardResult default_update_guard_result();

 private:
  void load_mandatory_update_latch();
  void save_mandatory_update_latch() const;
  void clear_latch();

  BuildIdentity identity_;
  UpdateCheckFunction check_;
  bool has_result_ = false;
  UpdateCheckResult last_result_;
  UpdateStatusDecision last_decision_;
  bool mandatory_latched_ = false;
  bool grace_active_ = false;
  std::uint64_t active_usage_seconds_ = 0;
  std::string latest_version_;
  std::string latest_build_id_;
  std::string latch_path_;
  // The latch file is there but could not be read nor copied: it is never written over, and the
  // saves go to latch_save_path_ beside it (empty when no name was free: nothing is saved).
  bool latch_left_as_it_is_ = false;
  std::string latch_save_path_;
  bool has_cached_guard_ = false;
  UpdateGuardResult cached_guard_;
};

}  // namespace ryn
