#pragma once

// The initial configuration backup: before Direct Print writes anything to a printer controller it
// keeps a lossless copy of the configuration as first read, once per printer identity, in a folder
// named by the identity key. A new copy is filled in a hidden pending folder and published by one
// rename (never replacing a folder), so a folder named by a key is complete or absent; a later
// connection only verifies the copy (and upgrades one of the first layout in place).

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "directprint/config/config_read.h"

namespace ryn::direct_print {

struct PrinterBackupIdentity {
  std::string profile_id;  // not empty
  std::string printer_host;  // not empty
  std::uint16_t printer_port = 0;  // not 0
  std::string local_bind_address;  // may be empty
  std::string app_version;
  std::string build_id;
};

struct BackupTarget {
  std::filesystem::path root;  // empty: no backups
  PrinterBackupIdentity identity;
};

enum class InitialBackupStatus : std::int32_t {
  created = 0,
  already_present = 1,  // an existing copy verified, upgraded where needed
  failed = 2,
};

struct InitialBackupResult {
  InitialBackupStatus status = InitialBackupStatus::failed;
  std::filesystem::path destination;  // root / key_sha256, once the key is known
  std::string key_sha256;
  std::string error;  // when failed
};

// The clocks and the moment before publishing, replaceable by tests; empty members use the system.
struct InitialBackupHooks {
  std::function<std::chrono::system_clock::time_point()> utc_now;
  std::function<std::int64_t()> monotonic_ns;  // the pending folder names' clock reading
  std::function<void(const std::filesystem::path& destination)> before_publish;
};

inline constexpr const char* kInitialBackupFiles[6] = {
    "current-config-read-blob.bin", "config.bsfx.serializer.bin", "config-settings.xtfx.serializer.bin",
    "config-settings.xtfx-header.bin", "config.bsfx", "config-settings.xtfx",
};

InitialBackupResult ensure_direct_print_initial_backup(const std::filesystem::path& root,
                                                       const PrinterBackupIdentity& identity,
                                                       const ConfigReadSplit& capture,
                                                       const InitialBackupHooks& hooks = {});

bool check_capture_split(const ConfigReadSplit& capture, std::string& error);

// One key line: name "=" byte length ":" value LF.
void append_key_field(std::string& text, const std::string& name, const std::string& value);
std::string initial_backup_key_sha256(const PrinterBackupIdentity& identity, const std::string& bsfx_object_sha256);

// The digit runs of a text as numbers; a run above 65535 counts as 0.
std::vector<std::uint32_t> parse_version_numbers(const std::string& text);
// The first five version runs, the fifth replaced by the build id's first run when it has one.
std::array<std::uint16_t, 5> container_version_words(const PrinterBackupIdentity& identity);
// PrintExp's configuration container around one serializer object; empty with the error on failure.
std::vector<std::uint8_t> build_printexp_config_container(const PrinterBackupIdentity& identity,
                                                          const std::vector<std::uint8_t>& object,
                                                          const std::string& utc_text, std::string& error);

// {"sha256", "size_bytes"} of the bytes.
nlohmann::json file_entry_json(const std::vector<std::uint8_t>& bytes);

bool verify_initial_backup(const std::filesystem::path& folder, const std::string& key_sha256, std::string& error);
bool upgrade_legacy_initial_backup(const std::filesystem::path& folder, const std::string& key_sha256,
                                   const PrinterBackupIdentity& identity, const std::string& utc_text,
                                   std::string& error);

bool read_backup_file(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error);
bool write_backup_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);
void remove_pending_backup_dir(const std::filesystem::path& folder);

// "%Y-%m-%dT%H:%M:%SZ" of the instant in UTC; empty when it cannot be converted.
std::string utc_timestamp_text(std::chrono::system_clock::time_point now);

}  // namespace ryn::direct_print
