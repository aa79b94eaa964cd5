#include "directprint/config/initial_backup.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json_file_io.h"
#include "core/platform_paths.h"
#include "core/sha256.h"
#include "core/strict_json_fields.h"

namespace ryn::direct_print {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::uint64_t kManifestCap = 1024 * 1024;
constexpr const char* kManifest = "manifest.json";
constexpr const char* kCaptureFormat = "printexp-loadable-config-pair-v1";
constexpr const char* kLiveRestoreNote =
    "config.bsfx and config-settings.xtfx are complete PrintExp-loadable files generated with the recovered "
    "Device.dll container grammar around the exact unchanged live serializer objects. The .bin files preserve the "
    "original wire split for diagnostics.";
constexpr const char* kFirstCaptureRestoreNote =
    "config.bsfx and config-settings.xtfx are complete PrintExp-loadable files generated with the recovered "
    "Device.dll container grammar around the exact unchanged first-capture serializer objects. The .bin files "
    "preserve the original wire split for diagnostics.";
constexpr std::uint8_t kContainerMagic[4] = {0x67, 0xFE, 0x34, 0x00};
constexpr std::uint16_t kContainerWords[15] = {5, 7, 3, 0, 13, 5, 7, 3, 0, 1, 5, 7, 3, 0, 42};
constexpr std::size_t kContainerHeader = 63;

std::string bytes_sha256(const std::vector<std::uint8_t>& bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

bool container_roundtrips(const std::vector<std::uint8_t>& container, const std::vector<std::uint8_t>& object) {
  return container.size() >= kContainerHeader && std::equal(kContainerMagic, kContainerMagic + 4, container.begin()) &&
         get_u32(container, 59) == object.size() && container.size() == object.size() + kContainerHeader &&
         std::equal(object.begin(), object.end(), container.begin() + kContainerHeader);
}

// Both containers built and proven to hold their objects unchanged.
bool build_containers(const PrinterBackupIdentity& identity, const std::vector<std::uint8_t>& bsfx,
                      const std::vector<std::uint8_t>& xtfx, const std::string& utc_text,
                      std::vector<std::uint8_t>& bsfx_container, std::vector<std::uint8_t>& xtfx_container,
                      std::string& error) {
  bsfx_container = build_printexp_config_container(identity, bsfx, utc_text, error);
  if (bsfx_container.empty()) return false;
  xtfx_container = build_printexp_config_container(identity, xtfx, utc_text, error);
  if (xtfx_container.empty()) return false;
  if (!container_roundtrips(bsfx_container, bsfx) || !container_roundtrips(xtfx_container, xtfx)) {
    error = "The generated PrintExp configuration container failed its exact object roundtrip.";
    return false;
  }
  return true;
}

// The manifest of a folder: false with the not-found text or the reader's text.
bool read_manifest(const fs::path& folder, json& manifest, std::string& error) {
  std::string reader_error;
  bool not_found = false;
  if (!try_read_json_file((folder / kManifest).string(), kManifestCap, manifest, &reader_error, &not_found)) {
    error = not_found ? "Existing initial backup has no manifest." : reader_error;
    return false;
  }
  return true;
}

bool identity_key_matches(const json& manifest, const std::string& key) {
  if (!manifest.contains("identity") || !manifest["identity"].is_object()) return false;
  const json& identity = manifest["identity"];
  return identity.contains("key_sha256") && identity["key_sha256"].is_string() &&
         identity["key_sha256"].get<std::string>() == key;
}

bool is_true(const json& manifest, const char* key) {
  return manifest.contains(key) && manifest[key].is_boolean() && manifest[key].get<bool>();
}

bool has_object(const json& manifest, const char* key) { return manifest.contains(key) && manifest[key].is_object(); }

// Numbers of the manifest are read whole and in range: a value the field cannot hold names its key.
constexpr StrictJsonFields kManifestFields("", "Initial backup manifest entry is not an object");

bool schema_is(const json& manifest, std::int64_t version) {
  return manifest.contains("schema_version") && manifest["schema_version"].is_number_integer() &&
         manifest["schema_version"].get<std::int64_t>() == version;
}

// Reads `count` data files and checks them against the manifest's entries.
bool check_files(const fs::path& folder, const json& files, std::size_t count, const std::string& prefix,
                 std::vector<std::vector<std::uint8_t>>* contents, std::string& error) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = kInitialBackupFiles[i];
    const json& entry = files.at(name);
    if (!entry.is_object()) {
      error = prefix + " manifest has an invalid file entry.";
      return false;
    }
    std::vector<std::uint8_t> bytes;
    if (!read_backup_file(folder / name, bytes, error)) return false;
    if (bytes.size() != kManifestFields.required_number<std::uint64_t>(entry, "size_bytes") ||
        bytes_sha256(bytes) != entry.at("sha256").get<std::string>()) {
      error = prefix + " failed its size or SHA-256 check: " + name + ".";
      return false;
    }
    if (contents != nullptr) contents->push_back(std::move(bytes));
  }
  return true;
}

std::string errno_text(int error) { return system_error_text(error); }

}  // namespace

std::string utc_timestamp_text(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return {};
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buffer, n);
}

void append_key_field(std::string& text, const std::string& name, const std::string& value) {
  text += name + "=" + std::to_string(value.size()) + ":" + value + "\n";
}

std::string initial_backup_key_sha256(const PrinterBackupIdentity& identity, const std::string& bsfx_object_sha256) {
  std::string text = "qelvo-direct-print-initial-config-v1\n";
  append_key_field(text, "profile_id", identity.profile_id);
  append_key_field(text, "printer_host", identity.printer_host);
  append_key_field(text, "printer_port", std::to_string(identity.printer_port));
  append_key_field(text, "local_bind_address", identity.local_bind_address);
  append_key_field(text, "bsfx_object_sha256", bsfx_object_sha256);
  return sha256_hex(text);
}

bool check_capture_split(const ConfigReadSplit& capture, std::string& error) {
  const auto& r = capture.read_blob;
  const auto& b = capture.bsfx_object;
  const auto& h = capture.xtfx_header;
  const auto& x = capture.xtfx_object;
  if (r.empty() || b.empty() || h.empty() || x.empty()) {
    error = "The live configuration capture is incomplete.";
    return false;
  }
  if (x.size() < h.size() || capture.xtfx_offset != b.size()) {
    error = "The live configuration capture has inconsistent serializer boundaries.";
    return false;
  }
  // |R| = |B| + |X| - |H| with |X| >= |H|: no overflow for sizes of objects in memory.
  if (r.size() - b.size() != x.size() - h.size() || r.size() < b.size()) {
    error = "The live configuration capture has inconsistent object sizes.";
    return false;
  }
  if (!std::equal(b.begin(), b.end(), r.begin()) ||
      !std::equal(x.begin() + static_cast<std::ptrdiff_t>(h.size()), x.end(),
                  r.begin() + static_cast<std::ptrdiff_t>(capture.xtfx_offset))) {
    error = "The live configuration capture is not a lossless split of the read blob.";
    return false;
  }
  return true;
}

std::vector<std::uint32_t> parse_version_numbers(const std::string& text) {
  std::vector<std::uint32_t> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::uint32_t value = 0;
    bool too_large = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (!too_large) {
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
        if (value > 65535) too_large = true;
      }
      ++i;
    }
    numbers.push_back(too_large ? 0 : value);
  }
  return numbers;
}

std::array<std::uint16_t, 5> container_version_words(const PrinterBackupIdentity& identity) {
  std::array<std::uint16_t, 5> words{};
  const std::vector<std::uint32_t> runs = parse_version_numbers(identity.app_version);
  for (std::size_t i = 0; i < words.size() && i < runs.size(); ++i) words[i] = static_cast<std::uint16_t>(runs[i]);
  const std::vector<std::uint32_t> build = parse_version_numbers(identity.build_id);
  if (!build.empty()) words[4] = static_cast<std::uint16_t>(build[0]);
  return words;
}

std::vector<std::uint8_t> build_printexp_config_container(const PrinterBackupIdentity& identity,
                                                          const std::vector<std::uint8_t>& object,
                                                          const std::string& utc_text, std::string& error) {
  if (object.empty()) {
    error = "Cannot create a PrintExp configuration container from an empty serializer object.";
    return {};
  }
  if (object.size() >= (std::uint64_t{1} << 32)) {
    error = "The PrintExp configuration serializer object exceeds the recovered 32-bit container length.";
    return {};
  }
  if (utc_text.size() < 10) {
    error = "Cannot create the PrintExp configuration container timestamp.";
    return {};
  }
  std::vector<std::uint8_t> out(kContainerMagic, kContainerMagic + 4);
  out.push_back(0x01);
  out.insert(out.end(), {0x00, 0x00});
  for (std::size_t i = 0; i < 10; ++i) out.push_back(static_cast<std::uint8_t>(utc_text[i] == '-' ? '.' : utc_text[i]));
  out.insert(out.end(), {0x00, 0x00});
  for (std::uint16_t word : container_version_words(identity)) put_u16(out, word);
  for (std::uint16_t word : kContainerWords) put_u16(out, word);
  const auto n = static_cast<std::uint32_t>(object.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), object.begin(), object.end());
  return out;
}

json file_entry_json(const std::vector<std::uint8_t>& bytes) {
  return json{{"sha256", bytes_sha256(bytes)}, {"size_bytes", static_cast<std::uint64_t>(bytes.size())}};
}

bool read_backup_file(const fs::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  bytes.clear();
  std::string text;
  const JsonReadResult r = read_text_file_capped(path.string(), 0, text);
  if (r.status == JsonReadStatus::not_found) {
    error = "Cannot open " + path.string() + ".";
    return false;
  }
  if (r.status != JsonReadStatus::ok) {
    error = r.message;
    return false;
  }
  bytes.assign(text.begin(), text.end());
  return true;
}

bool write_backup_file(const fs::path& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  return write_file_atomically(path.string(),
                               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &error);
}

void remove_pending_backup_dir(const fs::path& folder) {
  std::error_code ec;
  for (const char* name : kInitialBackupFiles) fs::remove(folder / name, ec);
  fs::remove(folder / kManifest, ec);
  fs::remove(folder, ec);
}

bool verify_initial_backup(const fs::path& folder, const std::string& key_sha256, std::string& error) {
  json manifest;
  if (!read_manifest(folder, manifest, error)) return false;
  try {
    if (!manifest.is_object() || !schema_is(manifest, 2) || !is_true(manifest, "complete") ||
        !identity_key_matches(manifest, key_sha256) || !has_object(manifest, "files")) {
      error = "Existing initial backup manifest is incomplete or belongs to another identity.";
      return false;
    }
    return check_files(folder, manifest["files"], 6, "Existing initial backup", nullptr, error);
  } catch (const json::exception& e) {
    error = std::string("Existing initial backup manifest is invalid: ") + e.what();
    return false;  } catch (const StrictJsonFieldError& e) {
    error = std::string("Existing initial backup manifest is invalid: ") + e.what() + ".";
    return false;
  }
}

bool upgrade_legacy_initial_backup(const fs::path& folder, const std::string& key_sha256,
                                   const PrinterBackupIdentity& identity, const std::string& utc_text,
                                   std::string& error) {
  json manifest;
  if (!read_manifest(folder, manifest, error)) return false;
  try {
    if (!manifest.is_object() || !schema_is(manifest, 1)) return true;
    if (!is_true(manifest, "complete") || !identity_key_matches(manifest, key_sha256) || !has_object(manifest, "files")) {
      error = "Legacy initial backup manifest is incomplete or belongs to another identity.";
      return false;
    }
    std::vector<std::vector<std::uint8_t>> files;
    if (!check_files(folder, manifest["files"], 4, "Legacy initial backup", &files, error)) return false;
    ConfigReadSplit split;
    split.read_blob = std::move(files[0]);
    split.bsfx_object = std::move(files[1]);
    split.xtfx_object = std::move(files[2]);
    split.xtfx_header = std::move(files[3]);
    split.xtfx_offset = split.bsfx_object.size();
    if (!check_capture_split(split, error)) {
      error = "Legacy initial backup cannot be upgraded losslessly: " + error;
      return false;
    }
    std::vector<std::uint8_t> bsfx_container;
    std::vector<std::uint8_t> xtfx_container;
    if (!build_containers(identity, split.bsfx_object, split.xtfx_object, utc_text, bsfx_container, xtfx_container,
                          error))
      return false;
    if (!write_backup_file(folder / kInitialBackupFiles[4], bsfx_container, error) ||
        !write_backup_file(folder / kInitialBackupFiles[5], xtfx_container, error)) {
      error = "Cannot add PrintExp-loadable files to the legacy initial backup: " + error;
      return false;
    }
    manifest["schema_version"] = 2;
    manifest["capture_format"] = kCaptureFormat;
    manifest["restore_note"] = kFirstCaptureRestoreNote;
    manifest["files"][kInitialBackupFiles[4]] = file_entry_json(bsfx_container);
    manifest["files"][kInitialBackupFiles[5]] = file_entry_json(xtfx_container);
    if (!write_json_file_atomically((folder / kManifest).string(), manifest, 2, &error)) {
      error = "Cannot finalize the legacy initial-backup upgrade: " + error;
      return false;
    }
    return true;
  } catch (const json::exception& e) {
    error = std::string("Legacy initial backup manifest is invalid: ") + e.what();
    return false;  } catch (const StrictJsonFieldError& e) {
    error = std::string("Legacy initial backup manifest is invalid: ") + e.what() + ".";
    return false;
  }
}

InitialBackupResult ensure_direct_print_initial_backup(const fs::path& root, const PrinterBackupIdentity& identity,
                                                       const ConfigReadSplit& capture, const InitialBackupHooks& hooks) {
  InitialBackupResult result;
  const auto fail = [&result](std::string error) {
    result.status = InitialBackupStatus::failed;
    result.error = std::move(error);
    return result;
  };
  if (root.empty() || identity.profile_id.empty() || identity.printer_host.empty() || identity.printer_port == 0)
    return fail("Initial Direct Print backup has incomplete destination or printer identity metadata.");
  std::string error;
  if (!check_capture_split(capture, error)) return fail(error);
  const std::string bsfx_sha256 = bytes_sha256(capture.bsfx_object);
  result.key_sha256 = initial_backup_key_sha256(identity, bsfx_sha256);
  result.destination = root / result.key_sha256;
  const auto utc_now = [&hooks] {
    return utc_timestamp_text(hooks.utc_now ? hooks.utc_now() : std::chrono::system_clock::now());
  };
  std::vector<std::uint8_t> bsfx_container;
  std::vector<std::uint8_t> xtfx_container;
  if (!build_containers(identity, capture.bsfx_object, capture.xtfx_object, utc_now(), bsfx_container, xtfx_container,
                        error))
    return fail(error);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail("Cannot create the Direct Print backup root: " + errno_text(ec.value()));

  struct stat st {};
  if (::lstat(result.destination.c_str(), &st) == 0) {
    // A symbolic link is never taken for the backup folder.
    if (!S_ISDIR(st.st_mode)) return fail("The Direct Print initial-backup destination is not a usable directory.");
    if (!upgrade_legacy_initial_backup(result.destination, result.key_sha256, identity, utc_now(), error) ||
        !verify_initial_backup(result.destination, result.key_sha256, error))
      return fail(error);
    result.status = InitialBackupStatus::already_present;
    return result;
  }
  if (errno != ENOENT) return fail("Cannot inspect the Direct Print backup destination: " + errno_text(errno));

  const std::int64_t t = hooks.monotonic_ns
                             ? hooks.monotonic_ns()
                             : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
  fs::path pending;
  for (int n = 0; n < 32; ++n) {
    const fs::path candidate =
        root / (".pending-" + result.key_sha256 + "-" + std::to_string(t) + "-" + std::to_string(n));
    if (::mkdir(candidate.c_str(), 0777) == 0) {
      pending = candidate;
      break;
    }
    if (errno != EEXIST) return fail("Cannot create a pending Direct Print backup directory: " + errno_text(errno));
  }
  if (pending.empty()) return fail("Cannot allocate a unique pending Direct Print backup directory.");

  const std::vector<std::uint8_t>* data[6] = {&capture.read_blob,   &capture.bsfx_object, &capture.xtfx_object,
                                              &capture.xtfx_header, &bsfx_container,      &xtfx_container};
  json files = json::object();
  for (std::size_t i = 0; i < 6; ++i) {
    if (!write_backup_file(pending / kInitialBackupFiles[i], *data[i], error)) {
      remove_pending_backup_dir(pending);
      return fail("Cannot write the initial Direct Print backup: " + error);
    }
    files[kInitialBackupFiles[i]] = file_entry_json(*data[i]);
  }
  json manifest = {
      {"capture_format", kCaptureFormat},
      {"complete", true},
      {"created_utc", utc_now()},
      {"files", files},
      {"identity",
       {{"bsfx_object_sha256", bsfx_sha256},
        {"key_sha256", result.key_sha256},
        {"local_bind_address", identity.local_bind_address},
        {"printer_host", identity.printer_host},
        {"printer_port", static_cast<std::uint64_t>(identity.printer_port)},
        {"profile_id", identity.profile_id}}},
      {"restore_note", kLiveRestoreNote},
      {"schema_version", 2},
      {"source",
       {{"app_version", identity.app_version},
        {"build_id", identity.build_id},
        {"reply_inner_id", static_cast<std::uint64_t>(capture.reply_inner_id)},
        {"xtfx_offset", capture.xtfx_offset}}},
  };
  try {
    if (!write_json_file_atomically((pending / kManifest).string(), manifest, 2, &error)) {
      remove_pending_backup_dir(pending);
      return fail("Cannot finalize the initial Direct Print backup manifest: " + error);
    }
  } catch (const json::exception& e) {  // a text of the identity that is not UTF-8
    remove_pending_backup_dir(pending);
    return fail(std::string("Cannot finalize the initial Direct Print backup manifest: ") + e.what());
  }

  if (hooks.before_publish) hooks.before_publish(result.destination);
  // Never replaces: rename(2) would take the place of an empty folder of that name.
  int rename_result = ::renameat2(AT_FDCWD, pending.c_str(), AT_FDCWD, result.destination.c_str(), RENAME_NOREPLACE);
  if (rename_result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without RENAME_NOREPLACE: rename(2) refuses a non-empty folder, and a
    // published backup is never empty.
    rename_result = ::rename(pending.c_str(), result.destination.c_str());
  }
  if (rename_result == 0) {
    if (!verify_initial_backup(result.destination, result.key_sha256, error)) return fail(error);
    result.status = InitialBackupStatus::created;
    return result;
  }
  const int rename_errno = errno;
  std::string existing;
  bool verified_existing = false;
  bool verification_ran = false;
  struct stat dest {};
  if (::lstat(result.destination.c_str(), &dest) == 0 && S_ISDIR(dest.st_mode)) {
    verification_ran = true;
    verified_existing = verify_initial_backup(result.destination, result.key_sha256, existing);
  }
  remove_pending_backup_dir(pending);
  if (verified_existing) {
    result.status = InitialBackupStatus::already_present;
    return result;
  }
  std::string text = "Cannot publish the initial Direct Print backup atomically: " + errno_text(rename_errno);
  if (verification_ran) text += " Existing destination: " + existing;
  return fail(text);
}

}  // namespace ryn::direct_print
