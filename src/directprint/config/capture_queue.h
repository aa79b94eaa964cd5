#pragma once

// The durable queue of printer configurations that Direct Print rejected, kept until the upload
// worker has delivered them. A capture is a folder named by its content key, filled under a
// staging name and made visible by one rename; read back with size and SHA-256 checks; removed
// only after the service stored it; moved aside when it proves damaged. No authentication
// material is ever written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/direct_print_config_capture.h"

namespace ryn::direct_print {

struct ConfigCaptureEnqueueResult {
  bool ok = false;
  bool already_queued = false;
  std::string capture_key;  // once the capture passed validation
  std::string error;
};

struct DirectPrintConfigUploadResult {
  bool transport_ok = false;
  bool parse_ok = false;
  bool request_ok = false;  // accepted and stored
  std::int32_t http_status = 0;
  std::uint32_t transport_error_code = 0;
  bool ok = false;
  bool stored = false;
  std::string capture_id;
  std::string reason;
  std::string error_text;
  std::string api_origin;
};

struct ConfigUploadFailure {
  bool failed = false;
  std::string failure_category;
  std::string technical_reason;
  bool transport_ok = false;
  bool parse_ok = false;
  bool request_ok = false;
  bool stored = false;
  std::int32_t http_status = 0;
  std::uint32_t transport_error_code = 0;
  std::string api_origin;
};

struct ConfigCaptureFlushResult {
  std::uint64_t uploaded_count = 0;
  std::uint64_t retained_count = 0;
  std::uint64_t invalid_count = 0;
  std::vector<std::string> messages;     // one per retained or invalid capture, in queue order
  std::vector<std::string> capture_ids;  // one per uploaded capture, in queue order
  ConfigUploadFailure failure;           // the first failure of the flush
};

using ConfigCaptureUpload = std::function<DirectPrintConfigUploadResult(const DirectPrintConfigCapture&)>;

inline constexpr std::uint64_t kMaxCaptureReadBlobBytes = 67108864;
inline constexpr std::uint64_t kMaxCaptureXtfxHeaderBytes = 4096;

bool validate_config_capture(const DirectPrintConfigCapture& capture, std::string& error);
// The canonical request text whose SHA-256 is the capture key (fingerprint_hash not included).
std::string config_capture_canonical_text(const DirectPrintConfigCapture& capture);
std::string config_capture_key(const DirectPrintConfigCapture& capture);

ConfigCaptureEnqueueResult enqueue_config_capture(const std::filesystem::path& root,
                                                  const DirectPrintConfigCapture& capture);
bool read_config_capture(const std::filesystem::path& folder, DirectPrintConfigCapture& capture, std::string& error);
bool has_queued_capture_with_key(const std::filesystem::path& folder, const std::string& key);
std::vector<std::filesystem::path> list_pending_captures(const std::filesystem::path& root);
std::size_t count_pending_captures(const std::filesystem::path& root);
void remove_queued_capture(const std::filesystem::path& folder);
void quarantine_capture(const std::filesystem::path& folder);

// Uploads every pending capture with the fingerprint filled in; serialised process-wide.
ConfigCaptureFlushResult flush_config_captures(const std::filesystem::path& root, const std::string& device_fingerprint,
                                               const ConfigCaptureUpload& upload);
bool is_retryable_upload_failure(const ConfigUploadFailure& failure);

}  // namespace ryn::direct_print
