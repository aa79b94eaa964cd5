#pragma once

// Delivery of the queued rejected configurations to the publisher's web service: the entry that
// stamps and queues a capture, the upload of one capture (a ticket request, then the capture,
// tried on each service origin in turn), the detached worker that drains the queue with a
// bounded number of retries, and the failure diagnostic queued once per distinct failure.
// Without a configured service origin nothing is sent and every capture stays queued.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/diagnostics_report.h"
#include "directprint/config/capture_queue.h"

namespace ryn::direct_print {

// The folder "pending_direct_print_config_captures" in the user configuration folder; empty when
// that folder is not available.
std::filesystem::path config_capture_queue_root();

// The service's fixed four-character ticket prefix (the build's QELVO_CONFIG_CAPTURE_TICKET_PREFIX).
std::string config_upload_ticket_prefix();
bool is_valid_upload_ticket(const std::string& ticket);

// The compact ticket request body (keys ascending; no `local_bind_address` when it is empty)
// and the upload body (the same plus the two blobs in Base64 and the ticket).
nlohmann::json config_capture_ticket_body(const DirectPrintConfigCapture& capture);
nlohmann::json config_capture_upload_body(const DirectPrintConfigCapture& capture, const std::string& ticket);

bool parse_config_upload_response(const std::string& body, DirectPrintConfigUploadResult& result, std::string& error);
DirectPrintConfigUploadResult upload_config_capture(const DirectPrintConfigCapture& capture);

// Stamps the build identity, queues the capture durably and requests an upload.
bool queue_direct_print_config_capture(DirectPrintConfigCapture capture, const std::string& device_fingerprint);
void request_config_capture_upload(const std::string& device_fingerprint);
void start_config_upload_worker();
void upload_direct_print_config_captures();
bool config_upload_worker_running();

void queue_config_upload_failure_diagnostic(const ConfigUploadFailure& failure, std::uint64_t retained,
                                            std::uint64_t invalid);
void record_config_enqueue_failure(const std::string& error);

// Test seams: the queue root, the ticket prefix, the retry delays and where failure diagnostics
// go (empty members restore the defaults); and forgetting the failures reported so far.
struct ConfigUploadTestHooks {
  std::filesystem::path queue_root;
  std::string ticket_prefix;
  std::array<std::int64_t, 3> retry_delays_ms{5000, 30000, 120000};
  std::function<bool(const DiagnosticsReportRequest&)> diagnostic_sink;
};
void set_config_upload_hooks_for_testing(ConfigUploadTestHooks hooks);
void reset_config_upload_diagnostics_for_testing();

}  // namespace ryn::direct_print
