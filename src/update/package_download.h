#pragma once

// Downloading a large file (an update package, the AI pack installer) over HTTPS straight into a
// local file: a size cap, redirects followed by hand against the download-host allow-list,
// progress reports, cancellation, a detailed trace, one retry on a fallback mirror where a mirror
// can help, and the SHA-256 of the result. The body is never held in memory.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ryn {

inline constexpr const char* kPrimaryDownloadLabel = "primary";
inline constexpr const char* kFallbackDownloadLabel = "rf_fallback";

// Arguments: the label of the source in use, bytes downloaded, declared size (0 when the server
// gave none) and bytes per second.
using DownloadProgressCallback =
    std::function<void(const std::string&, std::uint64_t, std::uint64_t, std::uint64_t)>;

struct AiPackDownloadSources {
  std::string primary_url;   // UTF-8
  std::string fallback_url;  // UTF-8; empty: no mirror
  std::string output_path;   // UTF-8 file path
  std::string primary_label = kPrimaryDownloadLabel;
  std::string fallback_label = kFallbackDownloadLabel;
  DownloadProgressCallback on_progress;  // may be empty
  std::function<bool()> is_cancelled;    // may be empty
};

struct AiPackDownloadResult {
  bool ok = false;
  bool used_fallback = false;
  std::string url;  // effective URL of the successful attempt (its configured URL when empty)
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t declared_size = 0;
  std::string error;
};

enum class DownloadFailureKind : std::int32_t {
  none = 0,
  transport = 1,
  timeout = 2,  // also a cancelled download
  stall = 3,
  http_status = 4,  // also a declared size over the cap
  file_io = 5,      // also a body over the cap
};

struct UpdateDownloadResult {
  bool ok = false;
  DownloadFailureKind failure_kind = DownloadFailureKind::none;
  std::string origin_role;
  std::string url;            // without query and fragment
  std::string effective_url;  // after redirects, same form
  std::int32_t http_status = 0;
  std::uint32_t winhttp_error_code = 0;  // libcurl's CURLcode of the failed step
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t declared_size = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t avg_throughput_bps = 0;
  std::string error;
};

struct UpdateUrlParts {
  bool ok = false;
  bool https = false;
  std::uint16_t port = 0;
  std::string host;
  std::string path;  // path with query ("/" when none)
  std::string error;
};

// What the updater's progress window shows; the download calls it on its own thread.
class UpdateProgressView {
 public:
  virtual ~UpdateProgressView() = default;
  // percent -1: no percentage.
  virtual void set_phase(const std::string& status, const std::string& detail, int percent) = 0;
  virtual void report_download_progress(const std::string& origin_role, std::uint64_t done,
                                        std::uint64_t total, std::uint64_t bytes_per_second) = 0;
};

inline constexpr std::uint64_t kMaxUpdatePackageDownloadBytes = 1073741824;

bool download_update_package(const std::string& url, const std::string& output_path,
                             const std::string& origin_role, UpdateDownloadResult& result,
                             std::string* error_out = nullptr, UpdateProgressView* view = nullptr,
                             const DownloadProgressCallback& on_progress = {},
                             const std::function<bool()>& is_cancelled = {});
AiPackDownloadResult download_with_fallback(const AiPackDownloadSources& sources);
UpdateUrlParts validate_update_url(std::string_view url);
// `hex` is cleared first; 64 lower-case digits on success.
bool compute_file_sha256(const std::string& path, std::string& hex, std::string* error = nullptr);
bool verify_package_sha256(const std::string& path, const std::string& expected_hex,
                           std::string* error = nullptr);
const char* download_failure_kind_name(DownloadFailureKind kind);

// Test seams: the size cap (0 restores 1 GiB) and the read(2) of the file hash (empty restores).
void set_update_download_size_cap_for_testing(std::uint64_t bytes);
void set_sha256_file_read_for_testing(std::function<long(int fd, void* buffer, std::size_t size)> read);

}  // namespace ryn
