/*
 * Keeps the update verdict for the running program and counts down a mandatory update's grace by
 * active use. check_for_update() asks, record_check_result() takes the answer, adjusts the latch
 * and derives the verdict, and add_active_usage() uses up the grace between checks. Readers get
 * the cached verdict through current_guard_result() and status_text(). Usage alone does not block:
 * within this class only record_check_result() enforces the limit. The constructor loads the latch
 * first, so a restart continues the count.
 */
#include "update/update_manager.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/json_file_io.h"
#include "core/logger.h"
#include "core/strict_json_fields.h"
#include "update/installation_kind.h"
#include "update/update_check_client.h"
#include "update/web_service.h"

namespace ryn {
namespace {

constexpr std::uint64_t kLatchReadCap = 65536;
constexpr int kLatchSchemaVersion = 2;

std::string text_or_empty(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

UpdateManager::UpdateManager(UpdateCheckFunction check, std::string latch_path)
    : identity_(build_identity()), check_(std::move(check)) {
  // The path is settled before check_ gets its default below: an empty check_ is what tells the
  // ordinary manager from one given its own function, whose latch path stays empty unless passed
  // in.
  if (!latch_path.empty()) {
    latch_path_ = std::move(latch_path);
  } else if (!check_) {
    latch_path_ = default_mandatory_latch_path();
  }
  clear_latch();
  if (!check_) {
    check_ = [](const UpdateCheckRequest& request) {
      UpdateCheckClient client(std::string{});
      return client.check(request);
    };
  }
  load_mandatory_update_latch();
}

// Any failure yields an empty path, with which loading and saving do nothing and the grace lives
// in memory only.
std::string UpdateManager::default_mandatory_latch_path() {
  try {
    const std::string folder = ensure_user_config_dir();
    if (folder.empty()) return {};
    return (std::filesystem::path(folder) / kMandatoryLatchFileName).string();
  } catch (...) {
    return {};
  }
}

UpdateGuardResult UpdateManager::default_update_guard_result() {
  UpdateGuardResult g;
  g.decision.message = "No update available.";
  g.message = "No update available.";
  return g;
}

UpdateCheckRequest UpdateManager::make_request() const {
  UpdateCheckRequest request;
  request.current_version = identity_.version;
  request.channel = identity_.channel;
  request.platform = identity_.platform;
  request.arch = identity_.arch;
  request.build_id = identity_.build_id;
  request.distribution_mode = installation_kind_name(detect_installation_kind().kind);
  return request;
}

// The result has no effect on the latch or the verdict until it is handed to
// record_check_result().
UpdateCheckResult UpdateManager::check_for_update() const { return check_(make_request()); }

// A running grace takes precedence over the last result. Levels rise as time runs out: 1 above
// 14400 seconds left, 2 down to just above 3600, 3 from 3600 to 1, and 4 at zero. With 75600
// seconds used, 10800 remain, which gives level 2.
MandatoryUpdateGraceState UpdateManager::mandatory_grace_state() const {
  MandatoryUpdateGraceState s;
  if (grace_active_) {
    s.update_available = true;
    s.mandatory = true;
    s.active_usage_seconds = active_usage_seconds_;
    s.latest_version = latest_version_;
    s.latest_build_id = latest_build_id_;
    if (active_usage_seconds_ < kMandatoryGraceSeconds) {
      s.remaining_seconds = kMandatoryGraceSeconds - active_usage_seconds_;
      s.level = s.remaining_seconds <= 3600 ? 3 : (s.remaining_seconds > 14400 ? 1 : 2);
    } else {
      s.remaining_seconds = 0;
      s.level = 4;
    }
  } else if (has_result_ && last_result_.ok && last_result_.update_available) {
    s.update_available = true;
    s.mandatory = last_result_.mandatory;
    s.level = 1;
    s.latest_version = last_result_.latest_version;
    s.latest_build_id = last_result_.latest_build_id;
  }
  return s;
}

// Derives a verdict without changing any member. `enforce` matters in one case only, a mandatory
// update whose grace is used up: with it the verdict is mandatory_blocked, without it
// update_available.
UpdateGuardResult UpdateManager::evaluate_check_result(const UpdateCheckResult& result,
                                                       bool enforce) const {
  UpdateGuardResult g;
  g.result = result;
  g.grace = mandatory_grace_state();
  if (result.ok) {
    if (!result.update_available) {
      g.grace = MandatoryUpdateGraceState{};
    } else if (!g.grace.update_available) {
      g.grace.update_available = true;
      g.grace.mandatory = result.mandatory;
      g.grace.level = 1;
      g.grace.latest_version = result.latest_version;
      g.grace.latest_build_id = result.latest_build_id;
    }
  }
  UpdateStatusInput input;
  input.check_ok = result.ok;
  input.update_available = result.update_available;
  input.mandatory = result.mandatory;
  input.current_version = identity_.version;
  input.current_build_id = identity_.build_id;
  input.latest_version = result.latest_version;
  input.latest_build_id = result.latest_build_id;
  g.decision = decide_update_status(input);

  // A failed check allows the run even at level 4; the saved grace still travels in the verdict.
  if (!result.ok) {
    g.allowed = true;
    g.kind = UpdateGuardKind::check_unavailable;
    g.message = g.grace.update_available
                    ? "Update check unavailable; the saved update deadline is preserved."
                    : "Update check unavailable.";
  } else if (!result.update_available) {
    g.kind = UpdateGuardKind::up_to_date;
    g.message = "No update available.";
  } else if (result.mandatory && g.grace.level == 4 && enforce) {
    g.allowed = false;
    g.kind = UpdateGuardKind::mandatory_blocked;
    g.message = "The mandatory update grace period has expired.";
  } else if (result.mandatory) {
    g.kind = UpdateGuardKind::update_available;
    g.message = "A mandatory update is available; active-use grace remains.";
  } else {
    g.kind = UpdateGuardKind::update_available;
    g.message = g.decision.message.empty() ? "An update is available." : g.decision.message;
  }
  return g;
}

// The latch is changed first, because the verdict is computed from it; only then is the latched
// flag set from the verdict and the file saved. A failed result changes neither latch nor file.
UpdateGuardResult UpdateManager::record_check_result(const UpdateCheckResult& result) {
  if (result.ok) {
    if (result.update_available && result.mandatory) {
      // The count starts at zero only when no grace is running. If 50000 seconds are used and a
      // newer mandatory release appears, its version replaces the old one but 36400 seconds
      // remain, not a fresh 86400.
      if (!grace_active_) {
        grace_active_ = true;
        active_usage_seconds_ = 0;
      }
      latest_version_ = result.latest_version;
      latest_build_id_ = result.latest_build_id;
      mandatory_latched_ = false;
    } else {
      clear_latch();
    }
  }
  UpdateGuardResult verdict = evaluate_check_result(result, true);
  if (result.ok) {
    mandatory_latched_ = verdict.kind == UpdateGuardKind::mandatory_blocked;
    save_mandatory_update_latch();
  }
  cached_guard_ = verdict;
  has_cached_guard_ = true;
  // A later failure does not displace a good result, so mandatory_grace_state() can still report
  // the update it named.
  if (result.ok || !has_result_) {
    last_result_ = result;
    has_result_ = true;
  }
  last_decision_ = verdict.decision;
  return verdict;
}

void UpdateManager::add_active_usage(std::uint64_t seconds) {
  // At the limit the call returns early, so a mandatory_blocked verdict in the cache is not
  // replaced by the unenforced one below.
  if (!grace_active_ || seconds == 0 || active_usage_seconds_ >= kMandatoryGraceSeconds) return;
  mandatory_latched_ = false;
  // Only what is left is added, which caps the count and keeps the sum from overflowing: with
  // 86000 used, 1000 more adds 400.
  active_usage_seconds_ += std::min(seconds, kMandatoryGraceSeconds - active_usage_seconds_);
  save_mandatory_update_latch();
  if (has_cached_guard_) {
    // After a failed check only the grace is refreshed, keeping the error and message. After a
    // good one the verdict is derived again without enforcing, so reaching the limit here does not
    // block until the next successful check.
    if (!cached_guard_.result.ok) {
      cached_guard_.grace = mandatory_grace_state();
    } else {
      cached_guard_ = evaluate_check_result(cached_guard_.result, false);
      last_decision_ = cached_guard_.decision;
    }
  }
}

UpdateGuardResult UpdateManager::current_guard_result() const {
  if (has_cached_guard_) return cached_guard_;
  if (has_result_) return evaluate_check_result(last_result_, false);
  // Nothing has been recorded since the start: a latch loaded from the file is shown as waiting
  // for confirmation, not as a block.
  UpdateGuardResult g = default_update_guard_result();
  g.grace = mandatory_grace_state();
  if (g.grace.update_available) {
    g.kind = UpdateGuardKind::check_unavailable;
    g.message = "Saved update deadline is waiting for an online confirmation.";
  }
  return g;
}

// A known update appends its version and build, as in " Latest: 2.4 (b17)". After a failed check
// its error text is preferred to the verdict's message.
std::string UpdateManager::status_text() const {
  if (!has_cached_guard_ && !has_result_ && !grace_active_) return "Update check not started.";
  const UpdateGuardResult g = current_guard_result();
  if (g.result.ok) {
    std::string text = g.message.empty() ? std::string("No update available.") : g.message;
    if (g.result.update_available) {
      text += " Latest: " + g.result.latest_version;
      if (!g.result.latest_build_id.empty()) text += " (" + g.result.latest_build_id + ")";
    }
    return text;
  }
  if (!g.result.error.empty()) return "Update check unavailable: " + g.result.error;
  if (!g.message.empty()) return g.message;
  return "Update check unavailable.";
}

void UpdateManager::clear_latch() {
  mandatory_latched_ = false;
  grace_active_ = false;
  active_usage_seconds_ = 0;
  latest_version_.clear();
  latest_build_id_.clear();
}

void UpdateManager::load_mandatory_update_latch() {
  clear_latch();
  if (latch_path_.empty()) return;
  if (const std::string earlier = newer_save_beside(latch_path_); !earlier.empty()) {
    Logger::warn("UpdateManager: the mandatory latch state saved while '", latch_path_,
                 "' could not be read is in '", earlier, "'; this start does not read it");
  }
  // A latch that cannot be taken whole is ignored and set aside, so that no later start reads it
  // again; one that cannot be read at all is never written over: the saves go beside it.
  const auto ignore = [this](const std::string& reason, bool readable = true) {
    clear_latch();
    const StoredFileKeeping kept = readable ? set_aside_stored_file(latch_path_) : keep_stored_file_whole(latch_path_);
    std::string what;
    if (!kept.copy.empty()) {
      what = (kept.moved ? "; it was set aside as " : "; it was kept as ") + kept.copy;
    } else if (kept.left_as_it_is) {
      latch_left_as_it_is_ = true;
      latch_save_path_ = kept.saves_to;
      what = kept.saves_to.empty()
                 ? "; it is left as it is, and the latch is not saved (no name beside it is free)"
                 : "; it is left as it is, and the latch is saved to " + kept.saves_to;
    }
    Logger::error("UpdateManager: ignoring mandatory latch state '", latch_path_, "': ", reason, what);
  };
  try {
    nlohmann::json doc;
    const JsonReadResult read = read_json_file(latch_path_, kLatchReadCap, doc);
    if (read.status != JsonReadStatus::ok) {
      // A missing file is normal and passes in silence. Only `failed` is treated as unreadable;
      // the other statuses let the file be set aside.
      if (read.status != JsonReadStatus::not_found) ignore(read.message, read.status != JsonReadStatus::failed);
      return;
    }
    if (!doc.is_object()) {
      ignore("not a JSON object");
      return;
    }
    // All five values must match. This is also how installing an update lifts a block: the new
    // build finds a latch naming another version or build and starts with none.
    if (text_or_empty(doc, "current_version") != identity_.version ||
        text_or_empty(doc, "current_build_id") != identity_.build_id ||
        text_or_empty(doc, "channel") != identity_.channel ||
        text_or_empty(doc, "platform") != identity_.platform ||
        text_or_empty(doc, "arch") != identity_.arch) {
      return;  // another build's latch: ignored, replaced at the next save
    }
    // A present key of the wrong type, or a number its field cannot hold, throws naming the key:
    // the whole latch is ignored, and kept beside for the next save.
    static constexpr StrictJsonFields kLatchFields("", "not an object");
    const int schema = kLatchFields.number<int>(doc, "schema_version", 1);
    // Only the flag is taken from a lower schema; a file without the key counts as 1. A latched
    // one is given the full 86400 seconds, so the next successful mandatory check blocks at once,
    // while an unlatched one starts with no grace.
    if (schema < kLatchSchemaVersion) {
      if (kLatchFields.boolean(doc, "mandatory_latched", false)) {
        mandatory_latched_ = true;
        grace_active_ = true;
        active_usage_seconds_ = kMandatoryGraceSeconds;
      }
      return;
    }
    const bool grace = kLatchFields.boolean(doc, "grace_active", false);
    std::uint64_t used = 0;
    // Read more leniently than the booleans: a negative, fractional or non-numeric count becomes 0
    // instead of throwing.
    const auto seconds = doc.find("active_usage_seconds");
    if (seconds != doc.end()) {
      if (seconds->is_number_unsigned()) {
        used = seconds->get<std::uint64_t>();
      } else if (seconds->is_number_integer() && seconds->get<std::int64_t>() >= 0) {
        used = static_cast<std::uint64_t>(seconds->get<std::int64_t>());
      }
    }
    used = std::min(used, kMandatoryGraceSeconds);
    const bool latched = kLatchFields.boolean(doc, "mandatory_latched", false);
    grace_active_ = grace;
    active_usage_seconds_ = used;
    latest_version_ = text_or_empty(doc, "latest_version");
    latest_build_id_ = text_or_empty(doc, "latest_build_id");
    // The flag holds only together with a running grace that is fully used; at 86399 seconds a
    // stored true is dropped.
    mandatory_latched_ = grace && used == kMandatoryGraceSeconds && latched;
  } catch (const std::exception& e) {
    ignore(e.what());
  } catch (...) {
    ignore("unknown error");
  }
}

// Writes the fields the loader reads, identity included, since a file without it would be taken
// for another build's. Failures are logged, not thrown, and the state in memory stands.
void UpdateManager::save_mandatory_update_latch() const {
  if (latch_path_.empty()) return;
  const std::string& target = latch_left_as_it_is_ ? latch_save_path_ : latch_path_;
  if (target.empty()) {
    Logger::error("UpdateManager: cannot save mandatory latch state '", latch_path_,
                  "': the file could not be read and is left as it is; no name beside it is free");
    return;
  }
  try {
    nlohmann::json doc = nlohmann::json::object();
    doc["schema_version"] = kLatchSchemaVersion;
    doc["mandatory_latched"] = mandatory_latched_;
    doc["grace_active"] = grace_active_;
    doc["active_usage_seconds"] = active_usage_seconds_;
    doc["latest_version"] = latest_version_;
    doc["latest_build_id"] = latest_build_id_;
    doc["current_version"] = identity_.version;
    doc["current_build_id"] = identity_.build_id;
    doc["channel"] = identity_.channel;
    doc["platform"] = identity_.platform;
    doc["arch"] = identity_.arch;
    std::string error;
    if (!write_json_file_atomically(target, doc, 2, &error)) {
      Logger::error("UpdateManager: cannot save mandatory latch state '", target, "': ", error);
    }
  } catch (const std::exception& e) {
    Logger::error("UpdateManager: cannot save mandatory latch state '", target, "': ", e.what());
  } catch (...) {
    Logger::error("UpdateManager: cannot save mandatory latch state '", target, "': unknown error");
  }
}

}  // namespace ryn
