/*
 * Keeps diagnostics reports as JSON files in a folder and uploads them from one background thread.
 * write_pending_report adds a file, and request_diagnostics_upload_pass sets a rerun flag and
 * starts the worker if none is busy. The worker walks the folder and tries each file against the
 * configured origins in order, deleting it on success and otherwise saving the evidence of the
 * attempt in it. Worker handle and busy flag are guarded by one mutex, while rerun and cancel are
 * atomics that a running pass can touch without it. drain_diagnostics_uploader stops and joins the
 * worker.
 */
#include "core/diagnostics_queue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/diagnostics_common.h"
#include "core/diagnostics_report.h"
#include "core/error_catalogue.h"
#include "core/file_ops.h"
#include "core/http_client.h"
#include "core/logger.h"
#include "core/utf8_path.h"

namespace ryn {
namespace fs = std::filesystem;
namespace {

constexpr const char* kRedactionPolicy = "support_redactor_v1_privacy_schema_v2";
constexpr const char* kCancelledErrorId = "QELVO-DIAGNOSTICS-UPLOAD-CANCELLED";

// Starts at 0 in every process, so it keeps threads of one process apart but not two processes;
// the refusal to replace an existing file covers that case.
std::atomic<std::uint64_t> g_file_sequence{0};
std::atomic<std::uint64_t> g_correlation_counter{0};

// Shared by the worker, the starters and the drain. busy and worker change only under mutex. They
// are separate facts: after a run busy is false while worker is still joinable, until a later
// start or drain joins it.
struct DiagnosticsUploaderState {
  std::mutex mutex;
  std::condition_variable finished;
  std::thread worker;
  bool busy = false;
  // Asks for one more pass. Several requests during a pass collapse into a single rerun.
  std::atomic<bool> rerun_requested{false};
  // Polled between reports and between origins, so a request already on the wire runs to its end
  // or its timeout.
  std::atomic<bool> cancel_requested{false};
};

// Destroying a std::thread that is still joinable ends the process, so a started worker has to be
// drained before this static is destroyed at exit.
DiagnosticsUploaderState& uploader() {
  static DiagnosticsUploaderState state;
  return state;
}

template <class... Parts>
void log_diag(LogLevel level, const Parts&... parts) {
  Logger::instance().log(LogCategory::diagnostics, level, parts...);
}

// The flag is cleared before the folder is read. A request made earlier is served by this very
// scan, and one that arrives during the scan sets the flag again and gets another pass. Clearing
// it afterwards would lose the second kind.
void standard_pass() {
  uploader().rerun_requested.store(false, std::memory_order_release);
  upload_pending_reports();
}

void run_diagnostics_upload_worker(std::function<void()> pass) {
  DiagnosticsUploaderState& state = uploader();
  while (true) {
    // An exception leaving a thread function terminates the process. Catching here also makes sure
    // the code below runs and busy is cleared.
    try {
      pass();
    } catch (const std::exception& e) {
      log_diagnostics_failure("upload worker callback", e);
    } catch (...) {
      log_diagnostics_failure("upload worker callback");
    }
    state.cancel_requested.store(false);
    // A requester sets rerun_requested before it takes this mutex. So either the exchange below
    // sees the flag, or the requester gets the lock after busy became false and starts a new
    // thread; no request falls in between.
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.rerun_requested.exchange(false)) continue;
    state.busy = false;
    lock.unlock();
    state.finished.notify_all();
    return;
  }
}

nlohmann::json what_uploaded() {
  return nlohmann::json::array({"diagnostics_manifest", "redacted_report_text", "artifact_metadata",
                                "sanitized_details", "structured_breadcrumbs",
                                "upload_attempt_evidence"});
}

// Both the measured size and the posted body come from this function, so they refer to the same
// form of the document.
std::string compact(const nlohmann::json& document) { return diagnostics_json_text(document, -1); }

// The evidence of a run goes back into the queued file through a replacing write, so a failed
// rewrite keeps the previous content instead of truncating it.
void rewrite_evidence(const std::string& path, const nlohmann::json& document) {
  if (write_json_file_replacing(path, document)) {
    note_diagnostics_write_succeeded(path);
  } else {
    log_diagnostics_write_failure(path, "upload evidence rewrite", "replace failed");
  }
}

// Gives an empty string when the origin does not parse; the role lookup skips such an entry.
std::string host_of(const std::string& origin) {
  const net::ParsedHttpUrl parsed = net::parse_http_url(origin, false);
  return parsed.ok ? parsed.host : std::string();
}

}  // namespace

std::string pending_reports_folder() {
  return pending_reports_folder(diagnostics_folders().crash_dir);
}

std::string pending_reports_folder(const std::string& crash_dir) {
  // Without this test an empty crash folder would yield the relative path "pending_reports" under
  // the working directory. Callers take the empty result as "no queue".
  if (crash_dir.empty()) return {};
  return path_utf8(utf8_path(crash_dir) / "pending_reports");
}

bool write_pending_report(const nlohmann::json& document, const std::string& folder,
                          std::string* out_path) {
  if (folder.empty()) return false;
  std::error_code ec;
  fs::create_directories(utf8_path(folder), ec);
  if (ec) {
    log_diagnostics_failure("manifest queue directory create", ec.message());
    return false;
  }
  std::string text;
  try {
    // The text is complete before any file is touched, so a document that cannot be serialized
    // leaves nothing in the queue.
    text = diagnostics_json_text(document, 2);
  } catch (const std::exception& e) {
    log_diagnostics_failure("manifest file write", e);
    return false;
  }
  std::string kind = "diagnostics";
  if (document.is_object()) {
    const auto it = document.find("kind");
    if (it != document.end() && it->is_string()) kind = it->get<std::string>();
  }
  // The kind comes from the document and becomes part of a file name, so it is reduced to a token
  // first. With token manual_support, stamp S and number 7 the file is
  // qelvo_manual_support_S_7.json.
  kind = sanitize_diagnostic_token(kind);
  const std::string stamp = file_timestamp_now();
  // Another process (or thread) may have taken the name: never replace, take the next number.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::uint64_t n = g_file_sequence.fetch_add(1);
    const std::string path = path_utf8(
        utf8_path(folder) / ("qelvo_" + kind + "_" + stamp + "_" + std::to_string(n) + ".json"));
    const FileOpResult result = publish_new_file(path, text);
    if (result.ok) {
      if (out_path != nullptr) *out_path = path;
      return true;
    }
    // Only a taken name is worth another number; any other error ends the attempt at once.
    if (result.error == FileOpError::already_exists) continue;
    if (result.error == FileOpError::temp_create_failed) {
      log_diagnostics_failure("manifest file open", "stream open failed");
    } else {
      log_diagnostics_failure("manifest file write", "stream write failed");
    }
    return false;
  }
  // Reached only after 1000 numbers in a row were already taken.
  log_diagnostics_failure("manifest file open", "stream open failed");
  return false;
}

// Works on a copy because adding the runtime state changes the request and this method is const.
// Exceptions are logged and come back as false.
bool DiagnosticsReportRequest::queue() const {
  try {
    DiagnosticsReportRequest copy = *this;
    copy.append_runtime_state();
    const nlohmann::json document = build_diagnostics_report_json(copy);
    std::string path;
    const bool ok = write_pending_report(document, pending_reports_folder(), &path);
    // A crash report is only written to disk: no upload is requested and no worker thread is
    // started for it here.
    if (ok && kind != "crash") {
      log_diag(LogLevel::INFO, "Diagnostics report queued: ", path);
      request_diagnostics_upload_pass();
    }
    return ok;
  } catch (const std::exception& e) {
    log_diagnostics_failure("enqueue report", e);
  } catch (...) {
    log_diagnostics_failure("enqueue report");
  }
  return false;
}

bool post_diagnostics_report(const std::string& url, const std::string& body, int& http_status,
                             std::uint32_t& transport_error) {
  // Both outputs are reset first, so a rejected URL reports 0 and 0 rather than values from an
  // earlier call.
  http_status = 0;
  transport_error = 0;
  if (url.empty() || !net::parse_http_url(url, true).ok) return false;
  net::HttpRequest request;
  request.method = net::HttpMethod::POST;
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body.assign(body.begin(), body.end());
  request.connect_timeout_ms = 4000;
  request.send_timeout_ms = 6000;
  request.receive_timeout_ms = 6000;
  request.max_response_bytes = 65536;
  request.follow_redirects = false;
  request.user_agent = "QELVO Diagnostics/1.0";
  request.purpose = "diagnostics";
  const net::HttpResponse response = net::send_http_request(request);
  http_status = response.status;
  transport_error = response.transport_error;
  // A good status alone is not enough: a 200 whose reply timed out or exceeded the size cap counts
  // as failed. As redirects are not followed, a 302 is a failure too.
  return response.status >= 200 && response.status <= 299 && response.transport_error == 0 &&
         !response.timed_out && !response.tls_failure && !response.response_too_large &&
         response.error.empty();
}

std::string diagnostics_origin_role(const std::string& origin) {
  // The configured origins name the hosts: the primary, the fallback, a fallback worker.
  static const char* const kRoles[] = {"primary", "rf", "rf_worker"};
  const std::vector<std::string> origins = net::service_base_urls();
  // The position in the configured list selects the role. The limit of 3 matches the length of
  // kRoles, so later origins are not compared.
  for (std::size_t i = 0; i < origins.size() && i < 3; ++i) {
    const std::string host = host_of(origins[i]);
    if (!host.empty() && origin.find(host) != std::string::npos) return kRoles[i];
  }
  return "unknown";
}

// The counter separates two ids made in the same millisecond: at 5000 ms they end in 5000-0 and
// 5000-1.
std::string make_upload_correlation_id() {
  return "diagnostics-upload-" + std::to_string(steady_clock_ms()) + "-" +
         std::to_string(g_correlation_counter.fetch_add(1));
}

// A false result leaves the file in the queue for a later pass. The origins are tried in
// configured order and the first success ends the run.
bool upload_pending_report(const std::string& path, const DiagnosticsTransport& transport,
                           const std::atomic<bool>& cancel) {
  const std::string text = read_text_prefix(path, kQueuedReportReadLimit);
  if (text.empty()) return false;
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    log_diagnostics_failure("upload manifest parse", e);
    return false;
  }
  if (!document.is_object()) throw std::runtime_error("queued report is not a JSON object");
  // Applied again on the way out, because the content was just read back from disk and may have
  // been written by an earlier run.
  apply_privacy_block(document);
  document["upload_attempted_at_local"] = local_time_now();
  // Made once per run, so the attempts at all origins share it; a later run of the same file gets
  // a new one.
  const std::string correlation = make_upload_correlation_id();
  // Assigning by key to something other than an object or null would throw, so a malformed
  // contract is replaced. The attempts list below gets the same treatment because push_back needs
  // an array.
  if (!document.contains("upload_contract") || !document["upload_contract"].is_object()) {
    document["upload_contract"] = nlohmann::json::object();
  }
  nlohmann::json& contract = document["upload_contract"];
  contract["action_id"] = "diagnostics.upload";
  contract["correlation_id"] = correlation;
  contract["redaction_policy"] = kRedactionPolicy;
  contract["what_uploaded"] = what_uploaded();
  contract["source_artwork_uploaded"] = false;
  contract["dump_uploaded"] = false;
  contract["raw_recent_log_tail_uploaded"] = false;
  if (!document.contains("upload_attempts") || !document["upload_attempts"].is_array()) {
    document["upload_attempts"] = nlohmann::json::array();
  }

  for (const std::string& origin : net::service_base_urls()) {
    if (cancel.load()) {
      document["last_upload_status"] = "cancelled";
      document["last_upload_error_id"] = kCancelledErrorId;
      document["upload_contract"]["result"] = "cancelled";
      rewrite_evidence(path, document);
      log_diag(LogLevel::INFO, "Diagnostics upload cancelled before next origin: ", path);
      return false;
    }
    if (origin.empty()) continue;
    // Trailing slashes are dropped so that the joined URL has exactly one slash before v1.
    std::string base = origin;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string url = base + "/v1/diagnostics/report";
    const std::string role = diagnostics_origin_role(origin);
    // Built apart from the document and added only after the request, since its outcome is not
    // known yet. The posted body therefore lists earlier failures but not the attempt that carries
    // it.
    nlohmann::json attempt = nlohmann::json::object();
    attempt["attempted_at_local"] = local_time_now();
    attempt["action_id"] = "diagnostics.upload";
    attempt["correlation_id"] = correlation;
    attempt["origin_role"] = role;
    attempt["origin"] = origin;
    attempt["url"] = url;
    document["upload_contract"]["result"] = "attempting";

    // The body states its own size: settle the number (its digits change the length).
    for (int round = 0; round < 3; ++round) {
      // Suppose the text has 990 bytes without the member. Round one stores 990; the member adds
      // 22 bytes plus three digits, so round two measures and stores 1015; the fourth digit makes
      // round three measure and store 1016, which is the final length.
      const std::uint64_t length = compact(document).size();
      if (json_member_uint(document["upload_contract"], "payload_size_bytes") == length) break;
      document["upload_contract"]["payload_size_bytes"] = length;
    }
    const std::string body = compact(document);
    attempt["payload_size_bytes"] = static_cast<std::uint64_t>(body.size());
    attempt["redaction_policy"] = kRedactionPolicy;
    int status = 0;
    std::uint32_t transport_error = 0;
    // An empty transport selects the real HTTP call, which is what the queue pass uses; a caller
    // can supply its own function to replace the network.
    const bool ok = transport ? transport(url, body, status, transport_error)
                              : post_diagnostics_report(url, body, status, transport_error);
    attempt["ok"] = ok;
    attempt["chain_event"] = ok ? "end" : "failure";
    attempt["result"] = ok ? "success" : "failed";
    attempt["http_status"] = status;
    attempt["transport_error"] = transport_error;
    const std::string error_id = recovery_error_id(RecoveryErrorFlow::diagnostics);
    if (!ok) attempt["user_error_id"] = error_id;
    document["upload_attempts"].push_back(std::move(attempt));
    document["last_upload_status"] = ok ? "succeeded" : "failed";
    document["last_upload_origin_role"] = role;
    document["last_upload_http_status"] = status;
    document["last_upload_transport_error"] = transport_error;
    document["upload_contract"]["result"] = ok ? "success" : "failed";
    document["upload_contract"]["payload_size_bytes"] = static_cast<std::uint64_t>(body.size());
    if (ok) {
      document.erase("last_upload_error_id");
      std::error_code ec;
      fs::remove(utf8_path(path), ec);
      log_diag(LogLevel::INFO, "Diagnostics upload succeeded: ", path, " -> ", origin);
      return true;
    }
    document["last_upload_error_id"] = error_id;
    // Saved after each failed origin rather than at the end, so the evidence survives if the
    // process stops during the next attempt.
    rewrite_evidence(path, document);
    log_diag(LogLevel::DEBUG, "Diagnostics upload failed: ", path, " -> ", origin,
             " status=", status, " transport=", transport_error, " error_id=", error_id);
  }
  // Also the result when no usable origin is configured; in that case no attempt is recorded.
  return false;
}

void upload_pending_reports() {
  const std::string folder = pending_reports_folder();
  if (folder.empty()) return;
  std::error_code ec;
  if (!fs::is_directory(utf8_path(folder), ec)) return;
  std::vector<fs::path> paths;
  fs::directory_iterator it(utf8_path(folder), ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) throw fs::filesystem_error("directory_iterator::operator++", ec);
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      if (it->path().extension() != ".json") continue;
      paths.push_back(it->path());
    }
  }
  // Sorting makes the choice of files repeatable. Names start with the kind, so files are grouped
  // by kind before time, and of 30 files the first 25 are taken.
  std::sort(paths.begin(), paths.end());
  if (paths.size() > kUploadPassLimit) paths.resize(kUploadPassLimit);
  if (!paths.empty())
    log_diag(LogLevel::INFO, "Diagnostics uploader: pending reports=", paths.size());
  DiagnosticsUploaderState& state = uploader();
  for (const fs::path& path : paths) {
    if (state.cancel_requested.load()) {
      log_diag(LogLevel::INFO, "Diagnostics uploader cancelled before next queued report.");
      return;
    }
    // The result is not needed: a report that returned false stays in the folder, and the pass
    // goes on with the next one.
    upload_pending_report(path_utf8(path), nullptr, state.cancel_requested);
  }
}

// Returns false without starting anything when the pass is empty, a worker is busy or the thread
// cannot be created.
bool start_diagnostics_uploader(std::function<void()> pass) {
  if (!pass) return false;
  DiagnosticsUploaderState& state = uploader();
  std::unique_lock<std::mutex> lock(state.mutex);
  try {
    while (true) {
      if (state.busy) return false;
      if (state.worker.joinable()) {
        // Assigning to a joinable std::thread terminates the process, so a finished worker is
        // joined before its slot is reused. The mutex is released for the join, and the loop then
        // checks again, because another caller may have started a worker meanwhile.
        std::thread finished = std::move(state.worker);
        lock.unlock();
        finished.join();
        state.cancel_requested.store(false);
        lock.lock();
        continue;
      }
      // Set before the thread exists. The lock is held until the return, so even a pass that ends
      // at once cannot clear busy before the handle is stored.
      state.busy = true;
      state.cancel_requested.store(false);
      state.worker = std::thread(run_diagnostics_upload_worker, std::move(pass));
      return true;
    }
  } catch (const std::exception& e) {
    log_diagnostics_failure("upload worker start", e);
  } catch (...) {
    log_diagnostics_failure("upload worker start");
  }
  // The exception may have arrived with the mutex held or released, so ownership is checked before
  // the state is reset. The notification then wakes a drain that was waiting on busy.
  if (!lock.owns_lock()) lock.lock();
  state.busy = false;
  state.cancel_requested.store(false);
  lock.unlock();
  state.finished.notify_all();
  return false;
}

void request_diagnostics_upload_pass() {
  // The flag must be set before the start. If a worker is busy the start does nothing, and that
  // worker finds the flag when its pass ends.
  uploader().rerun_requested.store(true, std::memory_order_release);
  start_diagnostics_uploader(standard_pass);
}

// The timeout limits the wait before cancellation, not the whole call: the join below lasts until
// the worker has returned. A negative timeout counts as 0, so a busy worker is cancelled right
// away.
bool drain_diagnostics_uploader(std::int64_t timeout_ms) {
  DiagnosticsUploaderState& state = uploader();
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  const auto budget = std::chrono::milliseconds(std::max<std::int64_t>(0, timeout_ms));
  const auto deadline =
      budget > Clock::time_point::max() - now ? Clock::time_point::max() : now + budget;
  std::unique_lock<std::mutex> lock(state.mutex);
  bool timed_out = false;
  if (state.busy) {
    state.finished.wait_until(lock, deadline, [&] { return !state.busy; });
    if (state.busy) {
      timed_out = true;
      state.cancel_requested.store(true);
      // busy with no joinable handle means another drain has already taken the thread and is
      // joining it.
      if (state.worker.joinable()) {
        log_diag(LogLevel::WARN, "Diagnostics uploader drain timed out after ", timeout_ms,
                 " ms; requesting cancellation and joining the owned upload worker.");
        state.finished.wait_for(lock, std::chrono::milliseconds(2000), [&] { return !state.busy; });
      } else {
        log_diag(LogLevel::WARN, "Diagnostics uploader drain timed out after ", timeout_ms,
                 " ms; cancellation requested but no owned upload thread was available to join.");
      }
    }
  }
  // Moving the handle out under the lock gives it to exactly one caller, so two drains cannot join
  // the same thread.
  std::thread worker = std::move(state.worker);
  const bool still_busy = state.busy;
  // The worker needs this mutex to clear busy, so joining while holding it would deadlock.
  lock.unlock();
  if (worker.joinable()) {
    worker.join();
    if (timed_out)
      log_diag(LogLevel::INFO,
               "Diagnostics uploader cancellation completed; owned upload worker joined.");
    state.cancel_requested.store(false);
    return true;
  }
  // Reached when there was no thread to join. False means the wait ran out while a worker owned by
  // another caller was still busy; an idle uploader gives true.
  return !(timed_out && still_busy);
}

}  // namespace ryn
