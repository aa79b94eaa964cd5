/*
 * Keeps one record of the running process in memory and mirrors it to a JSON session file that an
 * orderly end deletes, so a file found at the next start is evidence of an abrupt exit. Opening
 * the session writes the first checkpoint; after that, breadcrumbs and runtime state only mark the
 * record dirty, and the UI heartbeat writes it out when enough time has passed. The classifier
 * later reads such a document back and names the kind of exit. Session, runtime state and file
 * writing have separate mutexes, taken one at a time here; they are not recursive, so a function
 * that locks one must not be called while it is held.
 */
#include "core/diagnostics_session.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/diagnostics_common.h"
#include "core/diagnostics_crash.h"
#include "core/termination_cleanup.h"
#include "core/utf8_path.h"

namespace ryn {
namespace {

// Event and fields are stored already sanitized. Sequence numbers start at 1 and have no gaps
// within the ring, so a list whose first entry is 41 has lost 40 older ones.
struct DiagnosticsBreadcrumb {
  std::uint64_t sequence = 0;
  std::string time_local;
  std::string event;
  DiagnosticFields fields;
};

// Guarded by g_session_mutex. The file path is set while active is true and emptied when the
// session ends.
struct DiagnosticsSession {
  bool active = false;
  std::string session_id;
  std::string process_identity;
  std::string started_at_local;
  std::string termination_state;
  std::string file_path;
  // Means there are changes no checkpoint has claimed yet; a failed write sets it again.
  bool dirty = false;
  std::uint64_t last_checkpoint_ms = 0;
  // Heartbeat count seen by the last checkpoint. A different current count shows that the UI has
  // been alive since.
  std::uint64_t heartbeat_at_checkpoint = 0;
  std::uint64_t started_monotonic_ms = 0;
  std::uint64_t checkpoint_sequence = 0;
  std::deque<DiagnosticsBreadcrumb> breadcrumbs;
  std::uint64_t breadcrumb_sequence = 0;
  // The session file and its checkpoints' temporary go with a SIGTERM, SIGINT or SIGHUP that ends
  // the process at once: such an end was asked for, and the next start is to report no crash.
  TerminationCleanupGuard file_at_signal;
  TerminationCleanupGuard temporary_at_signal;
};

std::mutex g_session_mutex;
DiagnosticsSession g_session;
// Checkpoints from two threads share one temporary name; their writes must not interleave.
std::mutex g_session_write_mutex;
// Runtime state lives outside the session, so it can be set before one opens and is not cleared
// when one finishes.
std::mutex g_runtime_state_mutex;
DiagnosticFields g_runtime_state;
// The fields as last given, before their redaction: the window hands the same state over at
// almost every refresh, and redacting it each time took about half of a refresh's snapshot.
DiagnosticFields g_runtime_state_given;

// Without an active session there is nothing to mark; the first checkpoint of a later session
// picks the runtime state up anyway.
void mark_session_dirty() {
  std::lock_guard<std::mutex> lock(g_session_mutex);
  if (g_session.active) g_session.dirty = true;
}

nlohmann::json breadcrumb_json(const DiagnosticsBreadcrumb& crumb) {
  nlohmann::json entry = nlohmann::json::object();
  entry["sequence"] = crumb.sequence;
  entry["time_local"] = crumb.time_local;
  entry["event"] = crumb.event;
  entry["details"] = pairs_to_json_object(crumb.fields);
  return entry;
}

// The next start reads a session file only up to kSessionFileCap bytes. Values are capped before
// JSON escaping, so a ring full of quote or control bytes could pass the cap: the oldest
// breadcrumbs, then the runtime state, leave the written document until it fits.
void fit_session_document(nlohmann::json& document) {
  std::size_t size = diagnostics_json_text(document, 2).size();
  if (size <= kSessionFileCap) return;
  nlohmann::json& crumbs = document["breadcrumbs"];
  // The newest breadcrumb always stays, because the exit classifier decides by the last event.
  while (size > kSessionFileCap && crumbs.size() > 1) {
    // Dropping a quarter per round limits how often the document is serialized again: 100 entries
    // become 75, then 57. Below four entries the quarter rounds to 0, and the minimum of 1 keeps
    // the loop moving.
    const std::size_t drop = std::max<std::size_t>(1, crumbs.size() / 4);
    crumbs.erase(crumbs.begin(), crumbs.begin() + static_cast<std::ptrdiff_t>(drop));
    size = diagnostics_json_text(document, 2).size();
  }
  if (size > kSessionFileCap) document["runtime_state"] = nlohmann::json::object();
}

// Unsigned subtraction would wrap: 5 minus 8 gives 0 here instead of a huge number. This happens
// when another thread stamps a time just after the caller read its own clock.
std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

DiagnosticsHeartbeatState& diagnostics_heartbeat_state() {
  // A function-local static is initialized once even when several threads arrive together, so they
  // all share these atomics.
  static DiagnosticsHeartbeatState state;
  return state;
}

void open_diagnostics_session() {
  const std::string crash_dir = diagnostics_folders().crash_dir;
  if (crash_dir.empty()) return;
  DiagnosticsHeartbeatState& heartbeat = diagnostics_heartbeat_state();
  const std::uint64_t now = steady_clock_ms();
  heartbeat.last_heartbeat_ms.store(now);
  heartbeat.heartbeat_sequence.store(0);
  const std::string session_id = make_diagnostics_id("session");
  const std::string identity = current_process_identity();
  const std::string started = local_time_now();
  const std::string pid = std::to_string(::getpid());
  // Process id and session id in the name keep processes that share the folder from writing to
  // each other's file.
  const std::string file = path_utf8(utf8_path(crash_dir) / "session_state" /
                                     ("active_" + pid + "_" + session_id + ".json"));
  {
    std::lock_guard<std::mutex> lock(g_session_mutex);
    // A session that is already open keeps its id, file and breadcrumbs.
    if (g_session.active) return;
    g_session.session_id = session_id;
    g_session.process_identity = identity;
    g_session.started_at_local = started;
    g_session.termination_state = "active";
    g_session.file_path = file;
    g_session.breadcrumbs.clear();
    g_session.breadcrumb_sequence = 0;
    g_session.active = true;
    g_session.dirty = true;
    g_session.last_checkpoint_ms = 0;
    g_session.heartbeat_at_checkpoint = 0;
    g_session.started_monotonic_ms = now;
    g_session.checkpoint_sequence = 0;
    g_session.file_at_signal = TerminationCleanupGuard(file);
    // This has to be the temporary name the checkpoints use: for pid 42 the session file name
    // followed by ".tmp.42". Otherwise a signal in the middle of a write would leave the temporary
    // behind.
    g_session.temporary_at_signal = TerminationCleanupGuard(file + ".tmp." + pid);
  }
  update_crash_capture_session(file);
  // Comes after the locked block for two reasons: recording takes the same mutex, and it ignores
  // events until active is set.
  record_diagnostics_breadcrumb("application_started");
  if (!write_session_checkpoint(true))
    log_diagnostics_failure("session checkpoint start", "write failed");
}

// True also covers "no session" and "not due yet"; false means a write was attempted and failed.
bool write_session_checkpoint(bool forced) {
  const std::uint64_t now = steady_clock_ms();
  const std::uint64_t sequence = diagnostics_heartbeat_state().heartbeat_sequence.load();
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_session_mutex);
    if (!g_session.active || g_session.file_path.empty()) return true;
    if (!forced) {
      const std::uint64_t elapsed = minus_or_zero(now, g_session.last_checkpoint_ms);
      // Changes are written after the shorter wait named for them, while a heartbeat alone waits
      // for the idle interval. When neither is due, dirty stays set and a later call picks the
      // change up.
      const bool due =
          (g_session.dirty && elapsed >= kCheckpointChangeIntervalMs) ||
          (sequence != g_session.heartbeat_at_checkpoint && elapsed >= kCheckpointIdleIntervalMs);
      if (!due) return true;
    }
    path = g_session.file_path;
    // The flag is cleared before the document is built, so a change that arrives during the write
    // sets it again and gets its own checkpoint. Clearing it afterwards would lose that change.
    g_session.dirty = false;
    g_session.last_checkpoint_ms = now;
    g_session.heartbeat_at_checkpoint = sequence;
    ++g_session.checkpoint_sequence;
  }
  bool written = false;
  try {
    // Built without g_session_mutex held, since building locks it; the slow serialization and file
    // write then do not block threads that record breadcrumbs.
    nlohmann::json document = build_session_document();
    fit_session_document(document);
    std::lock_guard<std::mutex> write_lock(g_session_write_mutex);
    written = write_json_file_replacing(path, document);
  } catch (const std::exception& e) {
    log_diagnostics_failure("session checkpoint", e);
  }
  if (written) return true;
  std::lock_guard<std::mutex> lock(g_session_mutex);
  // The path is compared because the session may have ended, or a new one opened, during the
  // write; only the session this write belonged to is marked for another try.
  if (g_session.active && g_session.file_path == path) g_session.dirty = true;
  return false;
}

// Touches only atomics, so the heartbeat stamp never waits for a lock or a file write.
void mark_diagnostics_ui_heartbeat() {
  DiagnosticsHeartbeatState& heartbeat = diagnostics_heartbeat_state();
  heartbeat.last_heartbeat_ms.store(steady_clock_ms());
  heartbeat.heartbeat_sequence.fetch_add(1);
}

// Stamps first, so a checkpoint written by this call already shows the fresh heartbeat. The write,
// when due, runs on the calling thread.
bool diagnostics_ui_heartbeat() {
  mark_diagnostics_ui_heartbeat();
  return write_session_checkpoint(false);
}

nlohmann::json build_session_document() {
  // Only the members the document needs are copied under the lock; the signal guards stay with the
  // live session.
  DiagnosticsSession copy;
  {
    std::lock_guard<std::mutex> lock(g_session_mutex);
    copy.session_id = g_session.session_id;
    copy.process_identity = g_session.process_identity;
    copy.started_at_local = g_session.started_at_local;
    copy.termination_state = g_session.termination_state;
    copy.started_monotonic_ms = g_session.started_monotonic_ms;
    copy.checkpoint_sequence = g_session.checkpoint_sequence;
    copy.breadcrumbs = g_session.breadcrumbs;
  }
  const DiagnosticsHeartbeatState& heartbeat = diagnostics_heartbeat_state();
  const std::uint64_t now = steady_clock_ms();
  nlohmann::json ui = nlohmann::json::object();
  ui["sequence"] = heartbeat.heartbeat_sequence.load();
  // A heartbeat landing after the clock was read would be newer than now, and its age is then 0.
  ui["age_ms"] = minus_or_zero(now, heartbeat.last_heartbeat_ms.load());
  ui["watchdog_running"] = heartbeat.watchdog_running.load();
  ui["watchdog_reported_stall"] = heartbeat.watchdog_reported_stall.load();

  nlohmann::json crumbs = nlohmann::json::array();
  for (const DiagnosticsBreadcrumb& crumb : copy.breadcrumbs)
    crumbs.push_back(breadcrumb_json(crumb));

  nlohmann::json document = nlohmann::json::object();
  document["schema_name"] = "qelvo.diagnostics.session";
  document["schema_version"] = 2;
  document["session_id"] = copy.session_id;
  document["pid"] = static_cast<std::uint64_t>(::getpid());
  document["process_identity"] = copy.process_identity;
  document["started_at_local"] = copy.started_at_local;
  document["updated_at_local"] = local_time_now();
  // Both clocks are stored for the next start: wall time gives the checkpoint's age across
  // processes, and the monotonic value can reveal a host restart.
  document["updated_at_unix_ms"] = unix_time_ms();
  document["termination_state"] = copy.termination_state;
  document["checkpoint_sequence"] = copy.checkpoint_sequence;
  document["host_monotonic_ms"] = now;
  document["process_uptime_ms"] = minus_or_zero(now, copy.started_monotonic_ms);
  document["ui_heartbeat"] = std::move(ui);
  document["app"] = build_app_identity_json();
  document["runtime_state"] = pairs_to_json_object(copy_diagnostics_runtime_state());
  document["breadcrumbs"] = std::move(crumbs);
  return document;
}

void finish_diagnostics_session(const std::optional<std::string>& termination_state) {
  try {
    std::string path;
    {
      std::lock_guard<std::mutex> lock(g_session_mutex);
      if (!g_session.active) return;
      g_session.termination_state =
          sanitize_diagnostic_token(termination_state.value_or("clean_shutdown"));
      g_session.dirty = true;
      path = g_session.file_path;
    }
    // Written before the removal, so if the file cannot be deleted it carries the final
    // termination state instead of "active". The state and path must still be in place here, which
    // is why they are reset only afterwards.
    write_session_checkpoint(true);
    std::error_code ec;
    // The error_code form does not throw on a failed delete, so the session is still closed below.
    std::filesystem::remove(utf8_path(path), ec);
    {
      std::lock_guard<std::mutex> lock(g_session_mutex);
      g_session.active = false;
      g_session.dirty = false;
      g_session.file_path.clear();
      g_session.breadcrumbs.clear();
      // Released only after the removal; until then a terminating signal still has the file on its
      // cleanup list.
      g_session.file_at_signal.release();
      g_session.temporary_at_signal.release();
    }
    update_crash_capture_session("");
  } catch (...) {
  }
}

std::string diagnostics_session_file_path() {
  std::lock_guard<std::mutex> lock(g_session_mutex);
  return g_session.active ? g_session.file_path : std::string();
}

void record_diagnostics_breadcrumb(std::string event, DiagnosticFields fields) {
  if (event.empty()) return;
  try {
    DiagnosticsBreadcrumb crumb;
    crumb.event = sanitize_diagnostic_token(event);
    // Sanitizing comes before the duplicate check, which compares with stored, already sanitized
    // entries, and before the lock, to keep the locked part short.
    sanitize_diagnostic_fields(fields, kBreadcrumbFieldLimit);
    crumb.fields = std::move(fields);
    crumb.time_local = local_time_now();
    std::lock_guard<std::mutex> lock(g_session_mutex);
    if (!g_session.active) return;
    if (!g_session.breadcrumbs.empty()) {
      const DiagnosticsBreadcrumb& newest = g_session.breadcrumbs.back();
      // Only a direct repeat is dropped, and the first entry keeps its time: A, A, B, A is stored
      // as A, B, A with sequences 1, 2, 3.
      if (newest.event == crumb.event && newest.fields == crumb.fields) return;
    }
    crumb.sequence = ++g_session.breadcrumb_sequence;
    // The oldest entries leave from the front once the ring is over its size, so the back is
    // always the latest event.
    g_session.breadcrumbs.push_back(std::move(crumb));
    while (g_session.breadcrumbs.size() > kBreadcrumbRingSize) g_session.breadcrumbs.pop_front();
    g_session.dirty = true;
  } catch (const std::exception& e) {
    log_diagnostics_failure("breadcrumb record", e);
  } catch (...) {
    log_diagnostics_failure("breadcrumb record");
  }
}

nlohmann::json breadcrumbs_json() {
  std::deque<DiagnosticsBreadcrumb> copy;
  {
    std::lock_guard<std::mutex> lock(g_session_mutex);
    copy = g_session.breadcrumbs;
  }
  nlohmann::json out = nlohmann::json::array();
  for (const DiagnosticsBreadcrumb& crumb : copy) out.push_back(breadcrumb_json(crumb));
  return out;
}

void set_diagnostics_runtime_state(DiagnosticFields fields) {
  try {
    {
      std::lock_guard<std::mutex> lock(g_runtime_state_mutex);
      // Compares with the raw input of the last call, which lets an unchanged state return before
      // the costly redaction.
      if (fields == g_runtime_state_given) return;
    }
    // Sanitizing changes fields in place, so the raw form has to be kept aside for the next
    // comparison.
    DiagnosticFields given = fields;
    sanitize_diagnostic_fields(fields, kRuntimeStateLimit);
    {
      std::lock_guard<std::mutex> lock(g_runtime_state_mutex);
      g_runtime_state_given = std::move(given);
      // Different raw input can redact to the same result; the session then stays clean and no
      // checkpoint is caused. The raw form is stored first, so a repeat of this input takes the
      // early exit.
      if (fields == g_runtime_state) return;
      g_runtime_state = std::move(fields);
    }
    mark_session_dirty();
  } catch (const std::exception& e) {
    log_diagnostics_failure("runtime state set", e);
  } catch (...) {
    log_diagnostics_failure("runtime state set");
  }
}

void clear_diagnostics_runtime_state() {
  {
    std::lock_guard<std::mutex> lock(g_runtime_state_mutex);
    g_runtime_state.clear();
    // The raw copy must go as well. If it stayed, setting the same fields again would count as
    // unchanged and the state would remain empty.
    g_runtime_state_given.clear();
  }
  mark_session_dirty();
}

DiagnosticFields copy_diagnostics_runtime_state() {
  std::lock_guard<std::mutex> lock(g_runtime_state_mutex);
  return g_runtime_state;
}

// Collects the timing evidence first, then picks one classification; the first matching branch
// wins, so their order is part of the result.
AbruptExitEvidence classify_abrupt_exit(const nlohmann::json& document) {
  AbruptExitEvidence evidence;
  evidence.checkpoint_sequence = json_member_uint(document, "checkpoint_sequence");
  evidence.process_uptime_ms = json_member_uint(document, "process_uptime_ms");
  const std::uint64_t updated = json_member_uint(document, "updated_at_unix_ms");
  const std::uint64_t now = unix_time_ms();
  // A missing timestamp, or a wall clock set back since, leaves the age unknown. Updated at 1000
  // and read at 4000 gives an age of 3000 ms.
  if (updated != 0 && now >= updated) {
    evidence.checkpoint_age_known = true;
    evidence.checkpoint_age_ms = now - updated;
  }
  const std::uint64_t monotonic = json_member_uint(document, "host_monotonic_ms");
  // The monotonic clock does not run backwards within one boot, so a stored 900000 against 50000
  // now means it started over.
  evidence.host_monotonic_reset = monotonic != 0 && steady_clock_ms() < monotonic;
  std::string last_event;
  if (document.is_object()) {
    const auto ui = document.find("ui_heartbeat");
    if (ui != document.end() && ui->is_object()) {
      evidence.ui_heartbeat_sequence = json_member_uint(*ui, "sequence");
      evidence.ui_heartbeat_age_ms = json_member_uint(*ui, "age_ms");
      evidence.ui_watchdog_reported_stall = ui->value("watchdog_reported_stall", false);
    }
    const auto crumbs = document.find("breadcrumbs");
    if (crumbs != document.end() && crumbs->is_array() && !crumbs->empty() &&
        crumbs->back().is_object()) {
      last_event = crumbs->back().value("event", std::string());
    }
  }
  // Checked before the stall: a UI that stops answering during shutdown counts as an interrupted
  // shutdown. The test looks at the final breadcrumb alone, so an event recorded after this one
  // would change the outcome.
  if (last_event == "diagnostics_shutdown_started") {
    evidence.classification = "interrupted_during_shutdown";
  } else if (evidence.ui_watchdog_reported_stall ||
             evidence.ui_heartbeat_age_ms >= kUiStallLimitMs) {
    // Reached through the watchdog's flag or through the heartbeat age at the last checkpoint,
    // where an age equal to the limit already counts.
    evidence.classification = "ui_stall_then_abrupt_exit";
  } else if (evidence.host_monotonic_reset) {
    evidence.classification = "recovered_after_host_restart_or_monotonic_reset";
  } else if (monotonic != 0) {
    // Here the current clock is at or past the stored value. A stored value of 0 gives nothing to
    // compare and falls through to the unknown case.
    evidence.classification = "abrupt_exit_same_host_boot";
  } else {
    evidence.classification = "abrupt_exit_timing_unknown";
  }
  return evidence;
}

}  // namespace ryn
