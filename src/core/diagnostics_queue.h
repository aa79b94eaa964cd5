#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace ryn {

// Most queued files one upload pass takes; the rest wait for a later pass.
inline constexpr std::size_t kUploadPassLimit = 25;
// Queued files are read back with this cap.
inline constexpr std::size_t kQueuedReportReadLimit = 1048576;

// <crash folder>/pending_reports; the snapshot's crash folder when none is given; empty when the
// crash folder is empty.
std::string pending_reports_folder();
std::string pending_reports_folder(const std::string& crash_dir);

// Publishes the document as "qelvo_<kind>_<stamp>_<n>.json" in the folder without ever
// replacing an existing file. True when written; the path goes to *out_path.
bool write_pending_report(const nlohmann::json& document, const std::string& folder,
                          std::string* out_path = nullptr);

// (url, body, out status, out transport error) -> ok; the form of post_diagnostics_report.
using DiagnosticsTransport =
    std::function<bool(const std::string&, const std::string&, int&, std::uint32_t&)>;

// One HTTPS POST of a report body (4000/6000/6000 ms, 64 KiB reply cap, no redirects).
bool post_diagnostics_report(const std::string& url, const std::string& body, int& http_status,
                             std::uint32_t& transport_error);
std::string diagnostics_origin_role(const std::string& origin);
std::string make_upload_correlation_id();

// One upload run of a queued file over every origin; true when it was uploaded and deleted.
bool upload_pending_report(const std::string& path, const DiagnosticsTransport& transport,
                           const std::atomic<bool>& cancel);
// One pass over the queue (at most 25 files, by name).
void upload_pending_reports();

// Starts the upload worker with `pass` unless one is busy; true when a thread was started.
bool start_diagnostics_uploader(std::function<void()> pass);
// Sets the rerun request and starts the worker with the standard pass.
void request_diagnostics_upload_pass();
// Waits up to timeout_ms for the worker, then cancels and joins it. See the uploader rules.
bool drain_diagnostics_uploader(std::int64_t timeout_ms);

}  // namespace ryn
