#include "directprint/config/capture_upload.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/build_identity.h"
#include "core/http_client.h"
#include "core/logger.h"
#include "core/sha256.h"
#include "update/web_service.h"

#ifndef QELVO_CONFIG_CAPTURE_TICKET_PREFIX
#define QELVO_CONFIG_CAPTURE_TICKET_PREFIX ""
#endif

namespace ryn::direct_print {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kTicketPath = "/v1/direct-print/config-captures/ticket";
constexpr const char* kUploadPath = "/v1/direct-print/config-captures";
constexpr std::uint64_t kReplyLimit = 262144;

// Process-wide state; never destroyed, so a worker still waiting at exit touches nothing freed.
struct UploadState {
  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> generation{0};
  std::mutex fingerprint_mutex;
  std::string fingerprint;
  std::mutex wake_mutex;
  std::condition_variable wake;
  std::mutex reported_mutex;
  std::set<std::string> reported;
  std::mutex hooks_mutex;
  ConfigUploadTestHooks hooks;
  bool hooks_set = false;
};

UploadState& state() {
  static UploadState* s = new UploadState;
  return *s;
}

ConfigUploadTestHooks hooks() {
  UploadState& s = state();
  std::lock_guard<std::mutex> lock(s.hooks_mutex);
  return s.hooks_set ? s.hooks : ConfigUploadTestHooks{};
}

std::string sha_of(std::string_view bytes) { return sha256_hex(bytes); }

std::string_view view(const std::vector<std::uint8_t>& bytes, std::size_t from = 0, std::size_t count = std::string::npos) {
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return all.substr(from, count);
}

std::string xtfx_object(const DirectPrintConfigCapture& c) {
  std::string object(view(c.xtfx_header));
  object += view(c.read_blob, c.xtfx_offset);
  return object;
}

struct PostResult {
  bool transport_ok = false;
  std::int32_t status = 0;
  std::uint32_t code = 0;
  std::string body;
  std::string error;
};

PostResult post_json(const std::string& origin, const char* path, const json& body, std::uint64_t body_limit,
                     std::int32_t timeout_ms) {
  PostResult out;
  const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > body_limit) {
    out.error = "Request body exceeds its size limit.";
    return out;
  }
  net::HttpRequest request;
  request.method = net::HttpMethod::POST;
  request.url = net::join_service_url(origin, path);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body.assign(text.begin(), text.end());
  request.send_timeout_ms = timeout_ms;
  request.receive_timeout_ms = timeout_ms;
  request.max_response_bytes = kReplyLimit;
  request.purpose = "direct_print_config_capture_upload";
  const net::HttpResponse response = net::send_http_request(request);
  out.status = response.status;
  out.code = response.transport_error;
  out.transport_ok = response.error.empty() && response.status != 0;
  out.error = response.error;
  out.body.assign(response.body.begin(), response.body.end());
  return out;
}

bool is_ticket_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '9'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

fs::path config_capture_queue_root() {
  const ConfigUploadTestHooks h = hooks();
  if (!h.queue_root.empty()) return h.queue_root;
  const std::string folder = ensure_user_config_dir();
  if (folder.empty()) return {};
  return fs::path(folder) / "pending_direct_print_config_captures";
}

std::string config_upload_ticket_prefix() {
  const ConfigUploadTestHooks h = hooks();
  return h.ticket_prefix.empty() ? std::string(QELVO_CONFIG_CAPTURE_TICKET_PREFIX) : h.ticket_prefix;
}

bool is_valid_upload_ticket(const std::string& ticket) {
  const std::string prefix = config_upload_ticket_prefix();
  if (prefix.size() != 4 || ticket.size() != 85 || ticket.compare(0, 4, prefix) != 0) return false;
  for (std::size_t i = 4; i < 20; ++i)
    if (!is_ticket_char(ticket[i])) return false;
  if (ticket[20] != '.') return false;
  for (std::size_t i = 21; i < 85; ++i)
    if (!is_hex(ticket[i])) return false;
  return true;
}

json config_capture_ticket_body(const DirectPrintConfigCapture& c) {
  const std::string xtfx = xtfx_object(c);
  json body = json::object();
  body["app_version"] = c.app_version;
  body["bsfx_object_bytes"] = c.xtfx_offset;
  body["bsfx_object_sha256"] = sha_of(view(c.read_blob, 0, c.xtfx_offset));
  body["build_id"] = c.build_id;
  body["fingerprint_hash"] = c.fingerprint_hash;
  if (!c.local_bind_address.empty()) body["local_bind_address"] = c.local_bind_address;
  body["platform"] = c.platform;
  body["printer_host"] = c.printer_host;
  body["printer_port"] = static_cast<std::uint64_t>(c.printer_port);
  body["profile_id"] = c.profile_id;
  body["read_blob_bytes"] = static_cast<std::uint64_t>(c.read_blob.size());
  body["read_blob_sha256"] = sha_of(view(c.read_blob));
  body["rejection_reason"] = c.rejection_reason;
  body["rejection_stage"] = c.rejection_stage;
  body["reply_inner_id"] = static_cast<std::uint64_t>(c.reply_inner_id);
  body["xtfx_object_bytes"] = static_cast<std::uint64_t>(xtfx.size());
  body["xtfx_object_sha256"] = sha_of(xtfx);
  body["xtfx_offset"] = c.xtfx_offset;
  return body;
}

json config_capture_upload_body(const DirectPrintConfigCapture& c, const std::string& ticket) {
  json body = config_capture_ticket_body(c);
  body["read_blob_base64"] = encode_base64(view(c.read_blob));
  body["upload_ticket"] = ticket;
  body["xtfx_header_base64"] = encode_base64(view(c.xtfx_header));
  return body;
}

bool parse_config_upload_response(const std::string& text, DirectPrintConfigUploadResult& result, std::string& error) {
  result.parse_ok = false;
  json body;
  if (!parse_json_body(text, kReplyLimit, body, &error)) return false;
  try {
    if (body.contains("ok") && body["ok"].is_boolean()) result.ok = body["ok"].get<bool>();
    if (body.contains("stored") && body["stored"].is_boolean()) result.stored = body["stored"].get<bool>();
    if (body.contains("capture_id") && body["capture_id"].is_string())
      result.capture_id = body["capture_id"].get<std::string>();
    if (body.contains("reason") && body["reason"].is_string()) result.reason = body["reason"].get<std::string>();
    if (!check_field_length(result.capture_id, 128, "capture_id", &error) ||
        !check_field_length(result.reason, 256, "reason", &error))
      return false;
    if (!result.ok && result.reason.empty()) parse_api_error(body, result.error_text);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  result.parse_ok = true;
  return true;
}

DirectPrintConfigUploadResult upload_config_capture(const DirectPrintConfigCapture& capture) {
  DirectPrintConfigUploadResult result;
  if (capture.read_blob.empty() || capture.read_blob.size() > kMaxCaptureReadBlobBytes ||
      capture.xtfx_header.empty() || capture.xtfx_header.size() > kMaxCaptureXtfxHeaderBytes ||
      capture.xtfx_offset < 1 || capture.xtfx_offset >= capture.read_blob.size()) {
    result.error_text = "Direct Print configuration capture has invalid or unsupported boundaries.";
    return result;
  }
  const json ticket_body = config_capture_ticket_body(capture);
  const std::vector<std::string> origins = api_origins();
  if (origins.empty()) {
    result.error_text = "Direct Print configuration capture upload failed";
    return result;
  }
  for (std::size_t i = 0; i < origins.size(); ++i) {
    const std::string& origin = origins[i];
    const bool last = i + 1 == origins.size();
    result = DirectPrintConfigUploadResult{};
    result.api_origin = origin;
    PostResult ticket = post_json(origin, kTicketPath, ticket_body, 16384, 30000);
    result.transport_ok = ticket.transport_ok;
    result.http_status = ticket.status;
    result.transport_error_code = ticket.code;
    if (!ticket.transport_ok) {
      result.error_text = ticket.error.empty() ? "Direct Print configuration capture ticket request failed" : ticket.error;
      Logger::warn("Direct Print config ticket transport failure on ", origin, " (code=", result.transport_error_code,
                   "): ", result.error_text);
      if (last) return result;
      continue;
    }
    json reply;
    std::string parse_error;
    if (!parse_json_body(ticket.body, kReplyLimit, reply, &parse_error)) {
      result.error_text = parse_error.empty() ? "Direct Print configuration ticket response parse failed" : parse_error;
      Logger::warn("Direct Print config ticket response parse failure on ", origin, " (HTTP ", result.http_status,
                   "): ", result.error_text);
      if (last) return result;
      continue;
    }
    result.parse_ok = true;
    const bool ok = reply.contains("ok") && reply["ok"].is_boolean() && reply["ok"].get<bool>();
    const std::string upload_ticket =
        reply.contains("upload_ticket") && reply["upload_ticket"].is_string() ? reply["upload_ticket"].get<std::string>()
                                                                               : std::string();
    if (result.http_status < 200 || result.http_status > 299 || !ok || !is_valid_upload_ticket(upload_ticket)) {
      if (reply.contains("reason") && reply["reason"].is_string()) result.reason = reply["reason"].get<std::string>();
      if (result.reason.empty()) {
        parse_api_error(reply, result.error_text);
        if (result.error_text.empty()) result.error_text = "Server did not issue a valid Direct Print configuration upload ticket";
      }
      Logger::warn("Direct Print config ticket rejected on ", origin, " (HTTP ", result.http_status, "): ",
                   result.reason.empty() ? result.error_text : result.reason);
      if (last) return result;
      continue;
    }
    PostResult upload = post_json(origin, kUploadPath, config_capture_upload_body(capture, upload_ticket), 100663296, 60000);
    result.transport_ok = upload.transport_ok;
    result.http_status = upload.status;
    result.transport_error_code = upload.code;
    result.parse_ok = false;
    if (!upload.transport_ok) {
      result.error_text = upload.error.empty() ? "Direct Print configuration capture upload failed" : upload.error;
      Logger::warn("Direct Print config upload transport failure on ", origin, " (code=", result.transport_error_code,
                   "): ", result.error_text);
      if (last) return result;
      continue;
    }
    std::string upload_error;
    if (!parse_config_upload_response(upload.body, result, upload_error)) {
      result.error_text = upload_error.empty() ? "Direct Print configuration upload response parse failed" : upload_error;
      Logger::warn("Direct Print config upload response parse failure on ", origin, " (HTTP ", result.http_status,
                   "): ", result.error_text);
      if (last) return result;
      continue;
    }
    result.request_ok = result.transport_ok && result.parse_ok && result.http_status >= 200 &&
                        result.http_status <= 299 && result.ok && result.stored && !result.capture_id.empty();
    if (result.request_ok) {
      if (i > 0) Logger::info("Direct Print config upload fallback origin succeeded: ", origin);
      remember_api_origin(origin);
      return result;
    }
    Logger::warn("Direct Print config upload rejected on ", origin, " (HTTP ", result.http_status, "): ",
                 !result.reason.empty()       ? result.reason
                 : !result.error_text.empty() ? result.error_text
                                              : std::string("server rejected the capture"));
    if (last) return result;
  }
  return result;
}

bool queue_direct_print_config_capture(DirectPrintConfigCapture capture, const std::string& device_fingerprint) {
  const BuildIdentity identity = build_identity();
  capture.app_version = identity.version;
  capture.build_id = identity.build_id;
  capture.platform = identity.platform;
  capture.fingerprint_hash.clear();
  const ConfigCaptureEnqueueResult r = enqueue_config_capture(config_capture_queue_root(), capture);
  if (!r.ok) {
    Logger::warn("Incompatible Direct Print configuration could not be queued durably: ", r.error);
    record_config_enqueue_failure(r.error);
    return false;
  }
  Logger::info(r.already_queued ? "Incompatible Direct Print configuration is already in the durable upload queue. "
                                  "Capture key: "
                                : "Incompatible Direct Print configuration queued durably. Capture key: ",
               r.capture_key);
  request_config_capture_upload(device_fingerprint);
  return true;
}

void request_config_capture_upload(const std::string& device_fingerprint) {
  if (device_fingerprint.empty() || count_pending_captures(config_capture_queue_root()) == 0) return;
  UploadState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.fingerprint_mutex);
    s.fingerprint = device_fingerprint;
  }
  {
    std::lock_guard<std::mutex> lock(s.wake_mutex);
    s.generation.fetch_add(1);
  }
  s.wake.notify_all();
  start_config_upload_worker();
}

void start_config_upload_worker() {
  UploadState& s = state();
  bool expected = false;
  if (!s.running.compare_exchange_strong(expected, true)) return;
  try {
    std::thread(upload_direct_print_config_captures).detach();
  } catch (const std::exception&) {
    s.running.store(false, std::memory_order_release);
    Logger::warn("Cannot start the Direct Print configuration upload worker; the durable queue will retry later.");
  }
}

bool config_upload_worker_running() { return state().running.load(std::memory_order_acquire); }

void upload_direct_print_config_captures() {
  UploadState& s = state();
  std::uint64_t seen = s.generation.load();
  int attempt = 0;
  for (;;) {
    std::string fingerprint;
    {
      std::lock_guard<std::mutex> lock(s.fingerprint_mutex);
      fingerprint = s.fingerprint;
    }
    const ConfigCaptureFlushResult result =
        flush_config_captures(config_capture_queue_root(), fingerprint, upload_config_capture);
    if (result.uploaded_count > 0) {
      Logger::info("Uploaded ", result.uploaded_count, " queued Direct Print configuration capture(s).");
      for (const std::string& id : result.capture_ids)
        Logger::info("Direct Print configuration capture stored by server. Capture ID: ", id);
    }
    if (result.retained_count > 0 || result.invalid_count > 0) {
      Logger::warn("Direct Print configuration upload queue retained ", result.retained_count,
                   " capture(s) and quarantined ", result.invalid_count, ": ",
                   result.messages.empty() ? std::string() : result.messages.front());
      queue_config_upload_failure_diagnostic(result.failure, result.retained_count, result.invalid_count);
    }
    if (s.generation.load() != seen) {
      attempt = 0;
    } else {
      if (result.retained_count == 0 || !is_retryable_upload_failure(result.failure) || attempt >= 3) break;
      const std::int64_t delay = hooks().retry_delays_ms[static_cast<std::size_t>(attempt)];
      Logger::info("Direct Print configuration upload will retry in ", delay, " ms; the exact capture remains durable.");
      {
        std::unique_lock<std::mutex> lock(s.wake_mutex);
        s.wake.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(delay),
                          [&] { return s.generation.load() != seen; });
      }
      attempt = s.generation.load() == seen ? attempt + 1 : 0;
    }
    seen = s.generation.load();
  }
  s.running.store(false, std::memory_order_release);
  if (s.generation.load() != seen) start_config_upload_worker();
}

void queue_config_upload_failure_diagnostic(const ConfigUploadFailure& failure, std::uint64_t retained,
                                            std::uint64_t invalid) {
  if (!failure.failed) return;
  UploadState& s = state();
  const std::string key =
      failure.failure_category + "|" + failure.technical_reason + "|" + std::to_string(failure.http_status);
  {
    std::lock_guard<std::mutex> lock(s.reported_mutex);
    if (s.reported.count(key) != 0 || s.reported.size() >= 16) return;
    s.reported.insert(key);
  }
  DiagnosticsReportRequest request;
  request.kind = "direct_print_config_upload_failure";
  request.reason = failure.failure_category;
  request.details = {
      {"failure_category", failure.failure_category},
      {"technical_reason", failure.technical_reason},
      {"retained_capture_count", std::to_string(retained)},
      {"invalid_capture_count", std::to_string(invalid)},
      {"transport_ok", flag(failure.transport_ok)},
      {"parse_ok", flag(failure.parse_ok)},
      {"request_ok", flag(failure.request_ok)},
      {"stored", flag(failure.stored)},
      {"http_status", std::to_string(failure.http_status)},
      {"transport_error_code", std::to_string(failure.transport_error_code)},
      {"api_origin", failure.api_origin},
  };
  const auto sink = hooks().diagnostic_sink;
  const bool queued = sink ? sink(request) : request.queue();
  if (!queued)
    Logger::warn("Direct Print configuration upload failure diagnostic could not be queued locally; the configuration "
                 "capture remains in its durable queue.");
}

void record_config_enqueue_failure(const std::string& error) {
  ConfigUploadFailure failure;
  failure.failed = true;
  failure.failure_category = "local_queue_enqueue_failed";
  failure.technical_reason = error;
  queue_config_upload_failure_diagnostic(failure, 0, 0);
}

void set_config_upload_hooks_for_testing(ConfigUploadTestHooks h) {
  UploadState& s = state();
  std::lock_guard<std::mutex> lock(s.hooks_mutex);
  s.hooks = std::move(h);
  s.hooks_set = true;
}

void reset_config_upload_diagnostics_for_testing() {
  UploadState& s = state();
  std::lock_guard<std::mutex> lock(s.reported_mutex);
  s.reported.clear();
}

}  // namespace ryn::direct_print
