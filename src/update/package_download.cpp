/*
 * Fetches an update package over HTTPS into a file, can retry from a second address, and compares
 * a file's SHA-256 with an expected value. download_update_package runs one libcurl request per
 * redirect hop, and all hops share one Transfer. The libcurl callbacks write the file and record
 * in Transfer::stop why they ended a request; the loop reads that reason before libcurl's own code
 * and turns it into a failure through Download. download_with_fallback wraps two such calls and
 * decides from the failure kind whether the second is worth making. The checksum functions stand
 * apart: a finished download has not been hashed, so the caller has to run verify_package_sha256
 * afterwards.
 */
#include "update/package_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/ascii.h"
#include "core/build_identity.h"
#include "core/diagnostics_redaction.h"
#include "core/http_client.h"
#include "core/sha256.h"
#include "update/manifest_checks.h"
#include "update/update_trace.h"

namespace ryn {
namespace {

// In bytes, so a progress trace record is written about once per MiB received rather than once per
// chunk.
constexpr std::uint64_t kProgressTraceStep = 1048576;
// Requests 0 to 9 may redirect. The eleventh request may not, so a 302 there counts as a final
// answer and fails as an HTTP status.
constexpr int kMaxRedirects = 10;

// Zero means no override, so size_cap falls back to kMaxUpdatePackageDownloadBytes.
std::atomic<std::uint64_t> g_size_cap{0};
// Guards g_test_read, since a std::function must not be copied while another thread assigns it.
std::mutex g_read_mutex;
std::function<long(int, void*, std::size_t)> g_test_read;

std::uint64_t size_cap() {
  const std::uint64_t cap = g_size_cap.load();
  return cap == 0 ? kMaxUpdatePackageDownloadBytes : cap;
}

using Clock = std::chrono::steady_clock;

// Why a transfer was stopped from inside a callback.
enum class Stop {
  none,
  redirect,
  status_query,
  status,
  content_length_cap,
  effective_url_validation,
  effective_url_host_allowlist,
  open_output,
  // Also covers a cancel while connecting or waiting for headers: on_transfer_info picks this
  // value whenever the answer has not been accepted yet.
  cancelled_before_send,
  cancelled_during_download,
  write_output,
  download_size_cap,
  silence,
};

// State of one download across all its redirect hops. The pointers are borrowed from the arguments
// and locals of download_update_package, which outlive the blocking transfer. The loop there
// resets the per-request fields before each hop, while start, next_trace and the result carry on.
struct Transfer {
  // Set by the caller.
  UpdateDownloadResult* result = nullptr;
  const std::string* output_path = nullptr;
  UpdateProgressView* view = nullptr;
  const DownloadProgressCallback* on_progress = nullptr;
  const std::function<bool()>* is_cancelled = nullptr;
  CURL* curl = nullptr;
  std::string request_url;  // this request's full URL
  bool last_redirect_allowed = true;
  Clock::time_point start;
  // Filled while the answer arrives.
  bool status_line_seen = false;
  bool accepted = false;  // the final answer's headers passed; the file is open
  std::string location;
  std::string content_length;
  std::string error;  // text of a stop that carries its own
  Stop stop = Stop::none;
  // -1 means no open file. The FdCloser in download_update_package relies on this to know whether
  // there is anything to close.
  int fd = -1;
  std::uint64_t next_trace = kProgressTraceStep;
  // Silence ends a transfer: 5 s with a cancel callback, 30 s without.
  std::chrono::milliseconds silence_limit{30000};
  Clock::time_point last_activity;
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
};

// A null pointer and an empty function both mean that the download cannot be cancelled.
bool cancelled(const std::function<bool()>* is_cancelled) {
  return is_cancelled != nullptr && *is_cancelled && (*is_cancelled)();
}

// The rate is whole bytes per second averaged since the start: 3000000 bytes in 1500 ms give
// 2000000. Under one millisecond it is 0, which avoids a division by zero.
void update_timing(UpdateDownloadResult& r, Clock::time_point start) {
  r.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  r.avg_throughput_bps = r.elapsed_ms == 0 ? 0 : r.bytes_downloaded * 1000 / r.elapsed_ms;
}

// The final answer's checks, in order, once its headers are complete; nothing is written before
// they all pass.
void accept_final_answer(Transfer& t, long status) {
  UpdateDownloadResult& r = *t.result;
  r.http_status = static_cast<std::int32_t>(status);
  if (status < 200 || status > 299) {
    t.stop = Stop::status;
    return;
  }
  // A missing or unreadable length leaves declared_size at 0, which passes the cap test below. The
  // running count in on_body then enforces the limit.
  if (!t.content_length.empty()) {
    std::uint64_t declared = 0;
    const std::string_view text = trim_ascii_space(t.content_length);
    std::from_chars(text.data(), text.data() + text.size(), declared);
    r.declared_size = declared;
  }
  // A package of exactly the cap is accepted; one byte more is refused before the file is opened.
  if (r.declared_size > size_cap()) {
    t.stop = Stop::content_length_cap;
    return;
  }
  // The address without its query is what gets checked, traced and reported. Redirects are not
  // followed by libcurl, so request_url is the address that gave this answer.
  r.effective_url = std::string(strip_url_query(t.request_url));
  if (r.effective_url.empty()) r.effective_url = r.url;
  const UpdateUrlParts parts = validate_update_url(r.effective_url);
  if (!parts.ok) {
    t.error = parts.error.empty() ? "Resolved update URL is invalid" : parts.error;
    t.stop = Stop::effective_url_validation;
    return;
  }
  std::string host_error;
  // An answer that came without a redirect meets the host allow-list here; a redirect target has
  // already met it in take_redirect.
  if (!check_update_download_url(r.effective_url, allowed_update_download_hosts(), &host_error)) {
    t.error = host_error;
    t.stop = Stop::effective_url_host_allowlist;
    return;
  }
  write_update_trace_event("download_redirect_resolution", {{"origin_role", r.origin_role},
                                                            {"requested_url", r.url},
                                                            {"effective_url", r.effective_url}});
  // The error can be ignored because a directory that is still missing makes the open below fail,
  // and that failure is reported.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(*t.output_path).parent_path(), ignored);
  // O_TRUNC drops whatever an earlier attempt left, so a fallback download to the same path starts
  // from an empty file. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  t.fd = ::open(t.output_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (t.fd < 0) {
    t.stop = Stop::open_output;
    return;
  }
  if (cancelled(t.is_cancelled)) {
    t.stop = Stop::cancelled_during_download;
    return;
  }
  // Set last, because on_body refuses data until it is true and the error texts use it to tell the
  // header phase from the body phase.
  t.accepted = true;
}

// libcurl calls this once per header line, including the blank line that ends the headers.
// Returning fewer bytes than given aborts the transfer, so 0 goes with a reason in t.stop.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t.status_line_seen = true;
      // Each answer starts with its own status line. Clearing here keeps a Location or
      // Content-Length from an interim answer from being applied to the final one.
      t.location.clear();
      t.content_length.clear();
      return n;
    }
    if (!line.empty()) {
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        // Header names are case-insensitive, so they are lowered before the comparison.
        const std::string name = to_ascii_lower(std::string(line.substr(0, colon)));
        const std::string_view value = trim_ascii_space(line.substr(colon + 1));
        if (name == "location") t.location = std::string(value);
        if (name == "content-length") t.content_length = std::string(value);
      }
      return n;
    }
    // The blank line: this answer's headers are complete.
    long status = 0;
    if (curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
      t.stop = Stop::status_query;
      return 0;
    }
    if (status >= 100 && status < 200) return n;  // an interim answer; the real one follows
    // All three conditions are needed. A 3xx without a Location, or one past the redirect limit,
    // goes on to accept_final_answer and fails there as a status outside 200 to 299.
    if (status >= 300 && status < 400 && !t.location.empty() && t.last_redirect_allowed) {
      t.result->http_status = static_cast<std::int32_t>(status);
      t.stop = Stop::redirect;
      // Aborting here skips the redirect's body; the loop then checks the target and sends a new
      // request.
      return 0;
    }
    accept_final_answer(t, status);
    return t.stop == Stop::none ? n : 0;
  } catch (...) {
    // An exception must not pass through libcurl's C frames. With t.stop still none, the loop
    // reports the resulting libcurl error as a transport failure.
    return 0;
  }
}

// Writes one chunk and then accounts for it. Any return other than the chunk size makes libcurl
// abort, so each early exit returns 0 after setting t.stop.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.accepted || t.stop != Stop::none) return 0;
  UpdateDownloadResult& r = *t.result;
  std::size_t done = 0;
  // write may take only part of the data or be interrupted by a signal, so it repeats until the
  // whole chunk is stored.
  while (done < n) {
    const ssize_t w = ::write(t.fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t.stop = Stop::write_output;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  r.bytes_downloaded += n;
  // Counts the bytes that really arrived, whatever Content-Length declared. The chunk that crosses
  // the cap is already in the file when the download fails.
  if (r.bytes_downloaded > size_cap()) {
    t.stop = Stop::download_size_cap;
    return 0;
  }
  update_timing(r, t.start);
  if (t.view != nullptr)
    t.view->report_download_progress(r.origin_role, r.bytes_downloaded, r.declared_size,
                                     r.avg_throughput_bps);
  if (t.on_progress != nullptr && *t.on_progress)
    (*t.on_progress)(r.origin_role, r.bytes_downloaded, r.declared_size, r.avg_throughput_bps);
  // With the first mark at 1048576, a chunk bringing the total to 1050000 writes a record and
  // moves the mark to 2097152.
  if (r.bytes_downloaded >= t.next_trace) {
    write_update_trace_event("download_progress",
                             {{"origin_role", r.origin_role},
                              {"bytes_downloaded", std::to_string(r.bytes_downloaded)},
                              {"elapsed_ms", std::to_string(r.elapsed_ms)},
                              {"avg_throughput_bps", std::to_string(r.avg_throughput_bps)}});
    t.next_trace += kProgressTraceStep;
  }
  if (cancelled(t.is_cancelled)) {
    t.stop = Stop::cancelled_during_download;
    return 0;
  }
  return n;
}

// libcurl calls this regularly even when no data flows, which is how a cancel or a dead connection
// is noticed between chunks. A nonzero return aborts the transfer.
int on_transfer_info(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(user);
  if (cancelled(t.is_cancelled)) {
    t.stop = t.accepted ? Stop::cancelled_during_download : Stop::cancelled_before_send;
    return 1;
  }
  const auto now = Clock::now();
  // The counters are running totals, so any change in either direction is activity. Only an
  // unbroken spell without change, as long as silence_limit, stops the transfer.
  if (down != t.last_down || up != t.last_up) {
    t.last_down = down;
    t.last_up = up;
    t.last_activity = now;
  } else if (now - t.last_activity >= t.silence_limit) {
    t.stop = Stop::silence;
    return 1;
  }
  return 0;
}

// Resolves a Location value against the URL it came from.
std::string resolve_location(const std::string& base, const std::string& location) {
  // Setting a second URL on a handle that already holds one resolves it relative to the first: a
  // base path /pkg/old.bin with the location new.bin gives /pkg/new.bin. On any failure the raw
  // location is returned, and take_redirect's checks then judge it.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return location;
  // The flag lets addresses with other schemes parse, so that take_redirect refuses them with its
  // own error text.
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return location;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) return location;
  std::string resolved = out;
  curl_free(out);
  return resolved;
}

// Turns every failed exit of download_update_package into the same three outputs, so the result,
// the caller's error text and the trace agree. It holds references only, and the result must
// outlive it.
class Download {
 public:
  Download(UpdateDownloadResult& result, std::string* error_out)
      : r_(result), error_out_(error_out) {}

  // One failure: result fields, the error text, the trace record; always false.
  bool fail(DownloadFailureKind kind, std::string error, const char* reason,
            UpdateTraceFields extra = {}, bool with_code = false) {
    r_.ok = false;
    r_.failure_kind = kind;
    r_.error = std::move(error);
    update_timing(r_, start_);
    // Only the caller's text gets the code: a libcurl timeout gives "curl read data failed
    // (code=28)" there, while result.error stays "curl read data failed".
    if (error_out_ != nullptr) {
      *error_out_ = with_code ? r_.error + " (code=" + std::to_string(r_.winhttp_error_code) + ")"
                              : r_.error;
    }
    UpdateTraceFields fields = {{"origin_role", r_.origin_role}, {"url", r_.url}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    fields.emplace_back("reason", reason);
    fields.emplace_back("failure_kind", download_failure_kind_name(kind));
    write_update_trace_event("download_fail", fields);
    return false;
  }
  // For failures that carry a libcurl code. The code must be stored before calling fail, which
  // reads it back for the error text.
  bool fail_code(DownloadFailureKind kind, std::string error, const char* reason, CURLcode code) {
    r_.winhttp_error_code = static_cast<std::uint32_t>(code);
    return fail(kind, std::move(error), reason,
                {{"winhttp_error_code", std::to_string(r_.winhttp_error_code)}}, true);
  }
  // A cancel is reported with the timeout kind, which download_with_fallback counts as worth a
  // retry. That is why it asks is_cancelled again before using the fallback.
  bool cancelled_at(const char* reason, bool with_bytes = false) {
    UpdateTraceFields extra;
    if (with_bytes) extra.emplace_back("bytes_downloaded", std::to_string(r_.bytes_downloaded));
    return fail(DownloadFailureKind::timeout, "Download cancelled.", reason, extra);
  }
  // Taken at construction and copied into Transfer::start, so progress figures and failure records
  // measure from the same moment.
  Clock::time_point start_ = Clock::now();

 private:
  UpdateDownloadResult& r_;
  std::string* error_out_;
};

struct CurlCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// The function-local static runs the global set-up once, even with several threads calling at the
// same time. A failure is remembered too, so later downloads fail as well without another try.
bool ensure_curl_global() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

// These words go into the trace's failure_kind field. The return after the switch serves a value
// outside the enumerators.
const char* download_failure_kind_name(DownloadFailureKind kind) {
  switch (kind) {
    case DownloadFailureKind::none:
      return "none";
    case DownloadFailureKind::transport:
      return "transport";
    case DownloadFailureKind::timeout:
      return "timeout";
    case DownloadFailureKind::stall:
      return "stall";
    case DownloadFailureKind::http_status:
      return "http_status";
    case DownloadFailureKind::file_io:
      return "file_io";
  }
  return "unknown";
}

// Splits an address with libcurl's own parser, so this check and the later request read it alike.
// Host and path are filled before the scheme test, so they can be set even when ok is false; ok is
// set only at the very end.
UpdateUrlParts validate_update_url(std::string_view url) {
  UpdateUrlParts parts;
  const std::string text = trim_whitespace(url);
  if (text.empty()) {
    parts.error = "Invalid URL";
    return parts;
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    parts.error = "Cannot parse update URL";
    return parts;
  }
  // libcurl allocates the returned text, so it is copied and released here. A part that is absent
  // comes back as an empty string.
  const auto part = [&u](CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    std::string value;
    if (curl_url_get(u.get(), which, &out, flags) == CURLUE_OK && out != nullptr) value = out;
    curl_free(out);
    return value;
  };
  parts.host = part(CURLUPART_HOST);
  if (parts.host.empty()) {
    parts.error = "Update URL host is empty";
    return parts;
  }
  parts.path = part(CURLUPART_PATH);
  if (parts.path.empty()) parts.path = "/";
  const std::string query = part(CURLUPART_QUERY);
  // Query and fragment are joined back on, so path holds everything after the host and port.
  if (!query.empty()) parts.path += "?" + query;
  const std::string fragment = part(CURLUPART_FRAGMENT);
  if (!fragment.empty()) parts.path += "#" + fragment;
  parts.https = to_ascii_lower(part(CURLUPART_SCHEME)) == "https";
  if (!parts.https) {
    parts.error = "Update URL must use HTTPS";
    return parts;
  }
  // The flag makes libcurl supply the scheme's default when the address names no port, which is
  // 443 here because only HTTPS gets this far.
  const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  unsigned value = 443;
  if (!port.empty()) std::from_chars(port.data(), port.data() + port.size(), value);
  parts.port = static_cast<std::uint16_t>(value);
  parts.ok = true;
  return parts;
}

namespace {

// The transfer's options: HTTPS only, verified, no redirect followed by the library (each is
// checked here), the callbacks over `t`. The first failing option's code, or CURLE_OK.
CURLcode set_download_options(CURL* c, Transfer& t, const std::string& ca, bool cancellable) {
  // libcurl's low-speed limit uses the same spans as silence_limit: under 1 byte per second for 5
  // or 30 seconds ends the transfer as a timeout.
  const long low_speed_seconds = cancellable ? 5L : 30L;
  CURLcode set = CURLE_OK;
  // Later options are still set after a failure, but only the first failing code is kept.
  const auto opt = [&set](CURLcode code) {
    if (set == CURLE_OK) set = code;
  };
  opt(curl_easy_setopt(c, CURLOPT_URL, t.request_url.c_str()));
  opt(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
  opt(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  opt(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  // An empty path leaves libcurl's default certificate bundle in place.
  if (!ca.empty()) opt(curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str()));
  // Keeps libcurl from using signals for timeouts, which would be unsafe in a program with several
  // threads.
  opt(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  opt(curl_easy_setopt(c, CURLOPT_USERAGENT, "ryn_updater/1.0"));
  opt(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
  opt(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 10000L));
  opt(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L));
  opt(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, low_speed_seconds));
  opt(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header));
  opt(curl_easy_setopt(c, CURLOPT_HEADERDATA, &t));
  opt(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body));
  opt(curl_easy_setopt(c, CURLOPT_WRITEDATA, &t));
  opt(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_transfer_info));
  opt(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t));
  // Progress reporting is off by default; without this line on_transfer_info would never be
  // called, and neither cancel nor silence would be noticed between chunks.
  opt(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
  return set;
}

// A redirect's address, checked as the first one was; refused, the download fails (false).
bool take_redirect(Download& d, UpdateDownloadResult& result, Transfer& t) {
  const std::string next = resolve_location(t.request_url, t.location);
  // The result's and trace's effective_url use this form without the query, while the request
  // itself keeps the full address.
  const std::string shown(strip_url_query(next));
  // The address is refused in the words of the download-address rule ("Invalid HTTPS URL
  // in download_url: ..."), as the allow-list check words it.
  std::string scheme_error;
  std::string next_host;
  const UpdateUrlParts next_parts = validate_update_url(next);
  if (!https_download_host(next, next_host, "download_url", &scheme_error) || !next_parts.ok) {
    result.effective_url = shown;
    std::string text = !scheme_error.empty() ? scheme_error : next_parts.error;
    if (text.empty()) text = "Resolved update URL is invalid";
    return d.fail(DownloadFailureKind::transport, text, "effective_url_validation",
                  {{"effective_url", shown}});
  }
  std::string host_error;
  if (!check_update_download_url(next, allowed_update_download_hosts(), &host_error)) {
    result.effective_url = shown;
    return d.fail(DownloadFailureKind::transport, host_error, "effective_url_host_allowlist",
                  {{"effective_url", shown}});
  }
  // Replaced only after both checks passed. The next hop requests this address and resolves any
  // further relative Location against it.
  t.request_url = next;
  return true;
}

}  // namespace

// Blocks until the package is stored or the attempt has failed. Each failure returns through
// Download; on success the file is closed before ok is set. The file is not removed on failure, so
// its presence says nothing about success.
bool download_update_package(const std::string& url, const std::string& output_path,
                             const std::string& origin_role, UpdateDownloadResult& result,
                             std::string* error_out, UpdateProgressView* view,
                             const DownloadProgressCallback& on_progress,
                             const std::function<bool()>& is_cancelled) {
  // Clears what an earlier call left, so a caller may reuse the same result object.
  result = UpdateDownloadResult{};
  result.origin_role = origin_role;
  result.url = std::string(strip_url_query(url));
  Download d(result, error_out);
  write_update_trace_event("download_start", {{"origin_role", origin_role}, {"url", result.url}});
  if (view != nullptr) {
    view->set_phase(origin_role == kFallbackDownloadLabel ? "Connecting to RF mirror..."
                                                          : "Connecting to update server...",
                    "Preparing download...", -1);
  }
  if (cancelled(&is_cancelled)) return d.cancelled_at("cancelled_before_connect");
  const UpdateUrlParts parts = validate_update_url(url);
  if (!parts.ok)
    return d.fail(DownloadFailureKind::transport, parts.error, "url_parse", {{"error", parts.error}});

  Transfer t;
  t.result = &result;
  t.output_path = &output_path;
  t.view = view;
  t.on_progress = &on_progress;
  t.is_cancelled = &is_cancelled;
  t.start = d.start_;
  t.request_url = trim_whitespace(url);
  const std::string ca = net::http_ca_bundle_for_testing();
  // Closes the file on every failing return. It points at t.fd rather than copying it, because the
  // file is opened later, inside a callback.
  struct FdCloser {
    int* fd;
    ~FdCloser() {
      if (*fd >= 0) ::close(*fd);
    }
  } closer{&t.fd};

  // Each pass is one request with a fresh handle. Only a redirect starts another pass; every other
  // outcome returns or breaks out.
  for (int redirects = 0;; ++redirects) {
    std::unique_ptr<CURL, CurlCleanup> curl(ensure_curl_global() ? curl_easy_init() : nullptr);
    if (!curl) return d.fail_code(DownloadFailureKind::transport, "curl_easy_init failed", "winhttp_open", CURLE_FAILED_INIT);
    if (redirects == 0 && cancelled(&is_cancelled)) return d.cancelled_at("cancelled_after_session_open");
    t.curl = curl.get();
    t.last_redirect_allowed = redirects < kMaxRedirects;
    t.status_line_seen = false;
    t.stop = Stop::none;
    t.silence_limit = std::chrono::milliseconds(is_cancelled ? 5000 : 30000);
    t.last_activity = Clock::now();
    // No real count is -1, so the first progress call registers as activity and the silence clock
    // starts with this request, not the previous one.
    t.last_down = -1;
    t.last_up = -1;
    CURL* c = curl.get();
    CURLcode set = set_download_options(c, t, ca, static_cast<bool>(is_cancelled));
    if (set != CURLE_OK)
      return d.fail_code(DownloadFailureKind::transport, "curl_easy_setopt failed", "winhttp_open_request", set);
    if (cancelled(&is_cancelled)) return d.cancelled_at("cancelled_before_send");

    const CURLcode code = curl_easy_perform(c);
    // When a callback stops a transfer, libcurl reports only a general write or abort error, so
    // the recorded reason is read first and the code matters just for none and silence.
    switch (t.stop) {
      case Stop::none:
      case Stop::silence:
        break;
      case Stop::redirect:
        if (!take_redirect(d, result, t)) return false;
        // Continues the for loop, destroying this hop's handle, whereas the break above leaves
        // only the switch.
        continue;
      case Stop::status_query:
        return d.fail_code(DownloadFailureKind::transport, "curl status query failed", "status_query", code);
      case Stop::status:
        return d.fail(DownloadFailureKind::http_status,
                      "Update download HTTP status " + std::to_string(result.http_status), "http_status",
                      {{"http_status", std::to_string(result.http_status)}});
      case Stop::content_length_cap:
        return d.fail(DownloadFailureKind::http_status, "Update package exceeds maximum allowed size",
                      "content_length_cap", {{"declared_size", std::to_string(result.declared_size)}});
      case Stop::effective_url_validation:
      case Stop::effective_url_host_allowlist:
        return d.fail(DownloadFailureKind::transport, t.error,
                      t.stop == Stop::effective_url_validation ? "effective_url_validation"
                                                              : "effective_url_host_allowlist",
                      {{"effective_url", result.effective_url}});
      case Stop::open_output:
        return d.fail(DownloadFailureKind::file_io, "Cannot open update package destination file", "open_output");
      case Stop::cancelled_before_send:
        return d.cancelled_at("cancelled_before_send");
      case Stop::cancelled_during_download:
        return d.cancelled_at("cancelled_during_download", true);
      case Stop::write_output:
        return d.fail(DownloadFailureKind::file_io, "Cannot write update package file", "write_output");
      case Stop::download_size_cap:
        return d.fail(DownloadFailureKind::file_io, "Update package exceeds maximum allowed size",
                      "download_size_cap", {{"bytes_downloaded", std::to_string(result.bytes_downloaded)}});
    }
    const bool silent = t.stop == Stop::silence;
    // Stopping for silence makes libcurl report an abort by callback, so the code is replaced to
    // give it the same timeout kind and code as libcurl's own timeouts.
    const CURLcode reported = silent ? CURLE_OPERATION_TIMEDOUT : code;
    const DownloadFailureKind network_kind = reported == CURLE_OPERATION_TIMEDOUT
                                                 ? DownloadFailureKind::timeout
                                                 : DownloadFailureKind::transport;
    // Whether the headers were accepted decides the wording: before that the exchange itself
    // failed, after it the body was cut short.
    if (reported != CURLE_OK && !t.accepted)
      return d.fail_code(network_kind, "curl send/receive failed", "winhttp_send_receive", reported);
    if (reported != CURLE_OK) return d.fail_code(network_kind, "curl read data failed", "read_data", reported);
    if (!t.accepted)  // a complete exchange whose headers never ended: nothing to keep
      return d.fail_code(DownloadFailureKind::transport, "curl send/receive failed", "winhttp_send_receive", code);
    break;
  }
  const int fd = t.fd;
  // Cleared before closing, so FdCloser does not close the same descriptor a second time.
  t.fd = -1;
  // Some file systems report a failed write only at close, so an error here still fails the
  // download.
  if (::close(fd) != 0)
    return d.fail(DownloadFailureKind::file_io, "Cannot write update package file", "write_output");
  update_timing(result, d.start_);
  result.ok = true;
  result.failure_kind = DownloadFailureKind::none;
  // A last report with the final figures, which also gives an empty body its one progress call.
  if (view != nullptr)
    view->report_download_progress(origin_role, result.bytes_downloaded, result.declared_size,
                                   result.avg_throughput_bps);
  if (on_progress)
    on_progress(origin_role, result.bytes_downloaded, result.declared_size, result.avg_throughput_bps);
  write_update_trace_event("download_complete",
                           {{"origin_role", origin_role},
                            {"bytes_downloaded", std::to_string(result.bytes_downloaded)},
                            {"elapsed_ms", std::to_string(result.elapsed_ms)},
                            {"avg_throughput_bps", std::to_string(result.avg_throughput_bps)},
                            {"effective_url", result.effective_url}});
  return true;
}

// Tries the primary address, then the fallback if the failure could be due to the server or the
// route. When no fallback is tried the primary's error is returned; once it is tried, its own
// error takes precedence.
AiPackDownloadResult download_with_fallback(const AiPackDownloadSources& s) {
  AiPackDownloadResult out;
  if (s.primary_url.empty()) {
    out.error = "Download primary URL is empty.";
    return out;
  }
  if (s.output_path.empty()) {
    out.error = "Download output path is empty.";
    return out;
  }
  const auto succeed = [&out](const UpdateDownloadResult& r, const std::string& configured, bool fallback) {
    out.ok = true;
    out.used_fallback = fallback;
    // Prefers the address that actually answered, without its query, over the configured one.
    out.url = r.effective_url.empty() ? configured : r.effective_url;
    out.bytes_downloaded = r.bytes_downloaded;
    out.declared_size = r.declared_size;
    return out;
  };
  UpdateDownloadResult primary;
  std::string primary_error;
  if (download_update_package(s.primary_url, s.output_path,
                              s.primary_label.empty() ? kPrimaryDownloadLabel : s.primary_label,
                              primary, &primary_error, nullptr, s.on_progress, s.is_cancelled)) {
    return succeed(primary, s.primary_url, false);
  }
  const std::string primary_text = !primary_error.empty() ? primary_error : primary.error;
  // A cancel also stops the second attempt, since its timeout kind alone would let it through.
  if (s.is_cancelled && s.is_cancelled()) {
    out.error = primary_text.empty() ? "Download cancelled." : primary_text;
    return out;
  }
  const DownloadFailureKind kind = primary.failure_kind;
  // A 503 leads to the fallback and a 404 does not. A declared size over the cap has the
  // http_status kind with a status such as 200, so it is not retried, nor are file errors, which
  // would meet the same disk.
  const bool curable = kind == DownloadFailureKind::transport || kind == DownloadFailureKind::timeout ||
                       kind == DownloadFailureKind::stall ||
                       (kind == DownloadFailureKind::http_status && primary.http_status >= 500);
  if (s.fallback_url.empty() || s.fallback_url == s.primary_url || !curable) {
    out.error = primary_text;
    return out;
  }
  // A fresh result, so the byte count reported to on_progress starts again from the beginning.
  UpdateDownloadResult fallback;
  std::string fallback_error;
  if (download_update_package(s.fallback_url, s.output_path,
                              s.fallback_label.empty() ? kFallbackDownloadLabel : s.fallback_label,
                              fallback, &fallback_error, nullptr, s.on_progress, s.is_cancelled)) {
    return succeed(fallback, s.fallback_url, true);
  }
  out.error = !fallback_error.empty() ? fallback_error
                                      : (!fallback.error.empty() ? fallback.error
                                                                 : "Download failed on primary and fallback URLs.");
  return out;
}

// Hashes the file in 64 KiB pieces, so memory use does not grow with its size. hex is emptied
// first and filled only on full success, so a failure cannot leave an old or partial digest in it.
bool compute_file_sha256(const std::string& path, std::string& hex, std::string* error) {
  hex.clear();
  const auto fail = [error](const char* text) {
    if (error != nullptr) *error = text;
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Cannot open file for SHA-256.");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::function<long(int, void*, std::size_t)> read_fn;
  {
    // The reader is copied under the lock and used outside it, so a long read does not block the
    // setter, and a change midway does not affect this digest.
    std::lock_guard<std::mutex> lock(g_read_mutex);
    read_fn = g_test_read;
  }
  Sha256 hash;
  // A non-empty text right after construction means the hash could not be set up.
  if (*hash.failure_text() != '\0') return fail(hash.failure_text());
  std::vector<unsigned char> buffer(65536);
  while (true) {
    const long n = read_fn ? read_fn(fd, buffer.data(), buffer.size())
                           : static_cast<long>(::read(fd, buffer.data(), buffer.size()));
    if (n < 0) {
      // An interrupted system read is repeated. An installed test reader's negative result is a
      // failure whatever errno holds.
      if (errno == EINTR && !read_fn) continue;
      // A failed read is not the end of the file: no digest of part of it.
      return fail("Cannot read file for SHA-256.");
    }
    if (n == 0) break;
    if (!hash.update(buffer.data(), static_cast<std::size_t>(n))) return fail(hash.failure_text());
  }
  std::string digest = hash.finish_hex();
  // A SHA-256 digest is 32 bytes, hence 64 hex characters; any other length means the hash did not
  // finish.
  if (digest.size() != 64) return fail(hash.failure_text());
  hex = std::move(digest);
  return true;
}

// Letter case and surrounding blanks do not matter in the comparison. An empty expected value
// cannot match, because the computed digest has 64 characters. A file that cannot be read keeps
// its own error text, distinct from the mismatch.
bool verify_package_sha256(const std::string& path, const std::string& expected_hex,
                           std::string* error) {
  std::string actual;
  if (!compute_file_sha256(path, actual, error)) return false;
  if (to_ascii_lower(trim_whitespace(expected_hex)) == to_ascii_lower(trim_whitespace(actual)))
    return true;
  if (error != nullptr) *error = "Downloaded package checksum mismatch.";
  return false;
}

// Affects both the declared-length test and the running count, including in a transfer under way;
// 0 restores the built-in limit.
void set_update_download_size_cap_for_testing(std::uint64_t bytes) { g_size_cap = bytes; }

// An empty function restores the system read for later digests.
void set_sha256_file_read_for_testing(std::function<long(int, void*, std::size_t)> read) {
  std::lock_guard<std::mutex> lock(g_read_mutex);
  g_test_read = std::move(read);
}

}  // namespace ryn
