#include "directprint/config/capture_queue.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/file_ops.h"
#include "core/json_file_io.h"
#include "core/platform_paths.h"
#include "core/sha256.h"
#include "core/strict_json_fields.h"

namespace ryn::direct_print {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kReadBlob = "read-blob.bin";
constexpr const char* kXtfxHeader = "xtfx-header.bin";
constexpr const char* kManifest = "manifest.json";
constexpr std::uint64_t kManifestCap = 1048576;

std::atomic<std::uint64_t> g_staging_sequence{0};

std::mutex& flush_mutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: a detached worker may still hold it
  return *mutex;
}

// Numbers of the manifest are read whole and in range: a value the field cannot hold names its key.
constexpr StrictJsonFields kManifestFields("", "Queued Direct Print capture manifest entry is not an object");

std::string bytes_sha256(const std::vector<std::uint8_t>& bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void append_field(std::string& text, const char* name, const std::string& value) {
  text += name;
  text += "=" + std::to_string(value.size()) + ":" + value + "\n";
}

// One data file of a capture, read whole within its limit; the texts name the bare file name.
bool read_capture_file(const fs::path& folder, const char* name, std::uint64_t limit, std::vector<std::uint8_t>& out,
                       std::string& error) {
  out.clear();
  std::string text;
  const JsonReadResult r = read_text_file_capped((folder / name).string(), limit, text);
  switch (r.status) {
    case JsonReadStatus::ok:
      out.assign(text.begin(), text.end());
      return true;
    case JsonReadStatus::too_large:
      error = "Queued capture file exceeds its size limit.";
      return false;
    case JsonReadStatus::not_found:
      error = std::string("Cannot open queued capture file ") + name + ".";
      return false;
    default:
      error = r.message.empty() ? std::string("Cannot read complete queued capture file ") + name + "." : r.message;
      return false;
  }
}

bool check_capture_file(const fs::path& folder, const json& files, const char* name, std::uint64_t limit,
                        std::vector<std::uint8_t>& out, std::string& error) {
  const json& entry = files.at(name);
  if (!entry.is_object()) {
    error = std::string("Queued Direct Print capture has invalid file metadata for ") + name + ".";
    return false;
  }
  if (!read_capture_file(folder, name, limit, out, error)) return false;
  if (out.size() != kManifestFields.required_number<std::uint64_t>(entry, "size_bytes") ||
      bytes_sha256(out) != entry.at("sha256").get<std::string>()) {
    error = std::string("Queued Direct Print capture failed SHA-256 validation for ") + name + ".";
    return false;
  }
  return true;
}

bool write_capture_file(const fs::path& folder, const char* name, const std::vector<std::uint8_t>& bytes,
                        std::string& error) {
  FileWriteOptions options;
  options.create_parent_directories = true;
  options.flush_parent_directory = true;
  const FileOpResult r = write_exclusive_file((folder / name).string(), bytes.data(), bytes.size(), options);
  if (r.ok) return true;
  error = r.message.empty() ? std::string("Cannot write queued Direct Print capture file ") + name + "." : r.message;
  return false;
}

std::string manifest_capture_key(const fs::path& folder) {
  json manifest;
  if (!try_read_json_file((folder / kManifest).string(), kManifestCap, manifest)) return {};
  if (!manifest.is_object() || !manifest.contains("capture_key") || !manifest["capture_key"].is_string()) return {};
  return manifest["capture_key"].get<std::string>();
}

void note_failure(ConfigUploadFailure& failure, const std::string& category, const std::string& reason,
                  const DirectPrintConfigUploadResult* upload) {
  if (failure.failed) return;
  failure.failed = true;
  failure.failure_category = category;
  failure.technical_reason = reason;
  if (upload == nullptr) return;
  failure.transport_ok = upload->transport_ok;
  failure.parse_ok = upload->parse_ok;
  failure.request_ok = upload->request_ok;
  failure.stored = upload->stored;
  failure.http_status = upload->http_status;
  failure.transport_error_code = upload->transport_error_code;
  failure.api_origin = upload->api_origin;
}

}  // namespace

bool validate_config_capture(const DirectPrintConfigCapture& c, std::string& error) {
  if (c.read_blob.empty() || c.read_blob.size() > kMaxCaptureReadBlobBytes || c.xtfx_header.empty() ||
      c.xtfx_header.size() > kMaxCaptureXtfxHeaderBytes || c.xtfx_offset < 1 || c.xtfx_offset >= c.read_blob.size()) {
    error = "Direct Print configuration capture has invalid or unsupported boundaries.";
    return false;
  }
  if (c.platform.empty() || c.app_version.empty() || c.build_id.empty() || c.profile_id.empty() ||
      c.printer_host.empty() || c.rejection_stage.empty() || c.printer_port == 0) {
    error = "Direct Print configuration capture has incomplete upload metadata.";
    return false;
  }
  return true;
}

std::string config_capture_canonical_text(const DirectPrintConfigCapture& c) {
  std::string text = "qelvo-direct-print-config-upload-v1\n";
  append_field(text, "platform", c.platform);
  append_field(text, "app_version", c.app_version);
  append_field(text, "build_id", c.build_id);
  append_field(text, "profile_id", c.profile_id);
  append_field(text, "printer_host", c.printer_host);
  append_field(text, "printer_port", std::to_string(c.printer_port));
  append_field(text, "local_bind_address", c.local_bind_address);
  append_field(text, "rejection_stage", c.rejection_stage);
  append_field(text, "rejection_reason", c.rejection_reason);
  append_field(text, "reply_inner_id", std::to_string(c.reply_inner_id));
  append_field(text, "xtfx_offset", std::to_string(c.xtfx_offset));
  append_field(text, "read_blob_sha256", bytes_sha256(c.read_blob));
  append_field(text, "xtfx_header_sha256", bytes_sha256(c.xtfx_header));
  return text;
}

std::string config_capture_key(const DirectPrintConfigCapture& capture) {
  return sha256_hex(config_capture_canonical_text(capture));
}

ConfigCaptureEnqueueResult enqueue_config_capture(const fs::path& root, const DirectPrintConfigCapture& capture) {
  ConfigCaptureEnqueueResult result;
  const auto fail = [&result](std::string error) {
    result.ok = false;
    result.error = std::move(error);
    return result;
  };
  if (root.empty()) return fail("Direct Print configuration upload queue root is empty.");
  if (!capture.fingerprint_hash.empty())
    return fail("Authentication material must not be persisted in the Direct Print configuration upload queue.");
  std::string error;
  if (!validate_config_capture(capture, error)) return fail(error);
  result.capture_key = config_capture_key(capture);
  const fs::path final_folder = root / ("capture-" + result.capture_key + ".pending");
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail("Cannot create the Direct Print configuration upload queue: " + system_error_text(ec.value()));
  struct stat st {};
  if (::lstat(final_folder.c_str(), &st) == 0) {
    if (has_queued_capture_with_key(final_folder, result.capture_key)) {
      result.ok = true;
      result.already_queued = true;
      return result;
    }
    return fail("An invalid queued Direct Print configuration capture already occupies the capture key.");
  }
  if (errno != ENOENT)
    return fail("Cannot inspect the Direct Print configuration upload queue: " + system_error_text(errno));

  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  const std::uint64_t sequence = g_staging_sequence.fetch_add(1);
  const fs::path staging =
      root / (".staging-" + result.capture_key + "-" + std::to_string(now) + "-" + std::to_string(sequence));
  if (::mkdir(staging.c_str(), 0700) != 0) {
    const int e = errno;
    return fail("Cannot create a staging Direct Print configuration capture: " +
                (e == EEXIST ? std::string("destination already exists") : system_error_text(e)));
  }
  if (!write_capture_file(staging, kReadBlob, capture.read_blob, error) ||
      !write_capture_file(staging, kXtfxHeader, capture.xtfx_header, error)) {
    remove_queued_capture(staging);
    return fail(error);
  }
  const json manifest = {
      {"capture_key", result.capture_key},
      {"complete", true},
      {"files",
       {{kReadBlob, {{"sha256", bytes_sha256(capture.read_blob)}, {"size_bytes", capture.read_blob.size()}}},
        {kXtfxHeader, {{"sha256", bytes_sha256(capture.xtfx_header)}, {"size_bytes", capture.xtfx_header.size()}}}}},
      {"request",
       {{"platform", capture.platform},
        {"app_version", capture.app_version},
        {"build_id", capture.build_id},
        {"profile_id", capture.profile_id},
        {"printer_host", capture.printer_host},
        {"printer_port", static_cast<std::uint64_t>(capture.printer_port)},
        {"local_bind_address", capture.local_bind_address},
        {"rejection_stage", capture.rejection_stage},
        {"rejection_reason", capture.rejection_reason},
        {"reply_inner_id", static_cast<std::uint64_t>(capture.reply_inner_id)},
        {"xtfx_offset", capture.xtfx_offset}}},
      {"schema_version", 1},
  };
  bool written = false;
  try {
    written = write_json_file_atomically((staging / kManifest).string(), manifest, 2, &error);
  } catch (const json::exception& e) {  // a text field that is not UTF-8
    error = e.what();
  }
  if (!written) {
    remove_queued_capture(staging);
    return fail("Cannot finalize the queued Direct Print configuration capture: " + error);
  }
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final_folder.c_str(), RENAME_NOREPLACE) == 0) {
    result.ok = true;
    return result;
  }
  const int rename_errno = errno;
  const bool same = has_queued_capture_with_key(final_folder, result.capture_key);
  remove_queued_capture(staging);
  if (same) {
    result.ok = true;
    result.already_queued = true;
    return result;
  }
  return fail("Cannot publish the queued Direct Print configuration capture atomically: " +
              system_error_text(rename_errno));
}

bool read_config_capture(const fs::path& folder, DirectPrintConfigCapture& capture, std::string& error) {
  capture = DirectPrintConfigCapture{};
  json manifest;
  std::string reader_error;
  bool not_found = false;
  if (!try_read_json_file((folder / kManifest).string(), kManifestCap, manifest, &reader_error, &not_found)) {
    error = not_found ? "Queued Direct Print capture has no manifest." : reader_error;
    return false;
  }
  try {
    const auto integer_of = [&](const char* key, std::int64_t missing) {
      return manifest.contains(key) && manifest[key].is_number_integer() ? manifest[key].get<std::int64_t>() : missing;
    };
    const bool complete = manifest.is_object() && manifest.contains("complete") && manifest["complete"].is_boolean() &&
                          manifest["complete"].get<bool>();
    if (!manifest.is_object() || integer_of("schema_version", 0) != 1 || !complete || !manifest.contains("request") ||
        !manifest["request"].is_object() || !manifest.contains("files") || !manifest["files"].is_object()) {
      error = "Queued Direct Print capture manifest is incomplete.";
      return false;
    }
    const json& request = manifest["request"];
    const auto optional_text = [&request](const char* key) {
      return request.contains(key) ? request.at(key).get<std::string>() : std::string();
    };
    capture.platform = request.at("platform").get<std::string>();
    capture.app_version = request.at("app_version").get<std::string>();
    capture.build_id = request.at("build_id").get<std::string>();
    capture.profile_id = request.at("profile_id").get<std::string>();
    capture.printer_host = request.at("printer_host").get<std::string>();
    capture.printer_port = kManifestFields.required_number<std::uint16_t>(request, "printer_port");
    capture.local_bind_address = optional_text("local_bind_address");
    capture.rejection_stage = request.at("rejection_stage").get<std::string>();
    capture.rejection_reason = optional_text("rejection_reason");
    capture.reply_inner_id = kManifestFields.required_number<std::uint32_t>(request, "reply_inner_id");
    capture.xtfx_offset = kManifestFields.required_number<std::uint64_t>(request, "xtfx_offset");
    const json& files = manifest["files"];
    if (!check_capture_file(folder, files, kReadBlob, kMaxCaptureReadBlobBytes, capture.read_blob, error) ||
        !check_capture_file(folder, files, kXtfxHeader, kMaxCaptureXtfxHeaderBytes, capture.xtfx_header, error))
      return false;
  } catch (const json::exception& e) {
    error = std::string("Queued Direct Print capture manifest is invalid: ") + e.what();
    return false;
  } catch (const StrictJsonFieldError& e) {
    error = std::string("Queued Direct Print capture manifest is invalid: ") + e.what() + ".";
    return false;
  }
  return validate_config_capture(capture, error);
}

bool has_queued_capture_with_key(const fs::path& folder, const std::string& key) {
  DirectPrintConfigCapture capture;
  std::string error;
  return read_config_capture(folder, capture, error) && manifest_capture_key(folder) == key;
}

std::vector<fs::path> list_pending_captures(const fs::path& root) {
  std::vector<fs::path> folders;
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) return folders;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 8 || name.compare(name.size() - 8, 8, ".pending") != 0) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::size_t count_pending_captures(const fs::path& root) { return list_pending_captures(root).size(); }

void remove_queued_capture(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / kReadBlob, ec);
  fs::remove(folder / kXtfxHeader, ec);
  fs::remove(folder / kManifest, ec);
  fs::remove(folder, ec);  // fails, and leaves the folder, when it holds anything else
}

void quarantine_capture(const fs::path& folder) {
  fs::path target = folder;
  target.replace_extension(".invalid");
  const std::string base = target.string();
  for (int n = 0; n < 32; ++n) {
    const std::string name = n == 0 ? base : base + "." + std::to_string(n);
    if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EEXIST && errno != ENOTEMPTY) return;
  }
}

ConfigCaptureFlushResult flush_config_captures(const fs::path& root, const std::string& device_fingerprint,
                                               const ConfigCaptureUpload& upload) {
  ConfigCaptureFlushResult result;
  if (root.empty() || device_fingerprint.empty() || !upload) {
    const std::string message = "Direct Print configuration upload flush has no stable device fingerprint.";
    result.retained_count = count_pending_captures(root);
    result.messages.push_back(message);
    note_failure(result.failure, "device_fingerprint_unavailable", message, nullptr);
    return result;
  }
  std::lock_guard<std::mutex> lock(flush_mutex());
  for (const fs::path& folder : list_pending_captures(root)) {
    DirectPrintConfigCapture capture;
    std::string error;
    if (!read_config_capture(folder, capture, error)) {
      ++result.invalid_count;
      result.messages.push_back(error);
      note_failure(result.failure, "invalid_local_capture", error, nullptr);
      quarantine_capture(folder);
      continue;
    }
    capture.fingerprint_hash = device_fingerprint;
    const DirectPrintConfigUploadResult sent = upload(capture);
    if (sent.request_ok && sent.stored) {
      remove_queued_capture(folder);
      struct stat st {};
      if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
        result.capture_ids.push_back(sent.capture_id);
        ++result.uploaded_count;
      } else {
        const std::string message = "Uploaded Direct Print capture could not be removed from the local queue.";
        ++result.retained_count;
        result.messages.push_back(message);
        note_failure(result.failure, "local_queue_cleanup_failed", message, &sent);
      }
      continue;
    }
    ++result.retained_count;
    const std::string message = !sent.reason.empty()       ? sent.reason
                                : !sent.error_text.empty() ? sent.error_text
                                                           : "server did not store capture";
    result.messages.push_back(message);
    note_failure(result.failure,
                 !sent.transport_ok ? "transport_failed"
                 : !sent.parse_ok   ? "response_parse_failed"
                                    : "request_rejected",
                 message, &sent);
  }
  return result;
}

bool is_retryable_upload_failure(const ConfigUploadFailure& failure) {
  if (!failure.failed) return false;
  return failure.failure_category == "transport_failed" || failure.failure_category == "response_parse_failed" ||
         (failure.http_status >= 500 && failure.http_status <= 599);
}

}  // namespace ryn::direct_print
