#include "directprint/config/initial_backup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "capture_folder_support.h"
#include "core/sha256.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::direct_print;
using namespace qelvo_test;

// A read blob of a BSFX object and an XTFX object after its 4-byte header.
ConfigReadSplit sample_capture() {
  ConfigReadSplit c;
  c.reply_inner_id = 0x01020304;
  c.bsfx_object = bytes(std::string("BSFX\x01\x02\x03\x04", 8));
  c.xtfx_header = bytes("XTHD");
  const std::string tail("xtfx-settings\x00\xff", 15);
  c.xtfx_object = bytes("XTHD" + tail);
  c.read_blob = bytes(std::string("BSFX\x01\x02\x03\x04", 8) + tail);
  c.xtfx_offset = 8;
  return c;
}

PrinterBackupIdentity sample_identity() {
  return {"synthetic_dtf", "192.168.1.50", 5000, "", "1.4.12", "7"};
}

// 2024-05-01T13:45:09Z
std::chrono::system_clock::time_point may_first() {
  return std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours{13} + std::chrono::minutes{45} +
         std::chrono::seconds{9};
}

InitialBackupHooks fixed_clock() {
  InitialBackupHooks hooks;
  hooks.utc_now = [] { return may_first(); };
  return hooks;
}

const char* kKey = "f21787d74bfbd48a239e54f2f66056f429f17ab96dc5bc2e9e7e81bc0a56b613";

const char* kGoldenManifest = R"({
  "capture_format": "printexp-loadable-config-pair-v1",
  "complete": true,
  "created_utc": "2024-05-01T13:45:09Z",
  "files": {
    "config-settings.xtfx": {
      "sha256": "57a4aaad86527c0bc5b9b3cf7f65679fb4224397a9008a1997652dedcf81bb6c",
      "size_bytes": 82
    },
    "config-settings.xtfx-header.bin": {
      "sha256": "7dfb1e1c6d8c81912b6f21cc618af2ea33179962efdee1d9b75cb0f5402994e2",
      "size_bytes": 4
    },
    "config-settings.xtfx.serializer.bin": {
      "sha256": "e47a9e946c0c66130a5424f287e76c8ceebbfa04a33fda1834f03670d83d5acb",
      "size_bytes": 19
    },
    "config.bsfx": {
      "sha256": "8105b92dc6ccbef316662e6fc617e01860316d77063a3be0a2b92e237da7c1b3",
      "size_bytes": 71
    },
    "config.bsfx.serializer.bin": {
      "sha256": "a0ae221a301aa184ac345a11c60c2adebe7a1f2f71c2791b091dbf02a5501d43",
      "size_bytes": 8
    },
    "current-config-read-blob.bin": {
      "sha256": "eebe3457b242c76813828629ac8ec22ff7aac92af8747ea6bdbfa61aa7dd3bf5",
      "size_bytes": 23
    }
  },
  "identity": {
    "bsfx_object_sha256": "a0ae221a301aa184ac345a11c60c2adebe7a1f2f71c2791b091dbf02a5501d43",
    "key_sha256": "f21787d74bfbd48a239e54f2f66056f429f17ab96dc5bc2e9e7e81bc0a56b613",
    "local_bind_address": "",
    "printer_host": "192.168.1.50",
    "printer_port": 5000,
    "profile_id": "synthetic_dtf"
  },
  "restore_note": "config.bsfx and config-settings.xtfx are complete PrintExp-loadable files generated with the recovered Device.dll container grammar around the exact unchanged live serializer objects. The .bin files preserve the original wire split for diagnostics.",
  "schema_version": 2,
  "source": {
    "app_version": "1.4.12",
    "build_id": "7",
    "reply_inner_id": 16909060,
    "xtfx_offset": 8
  }
})";

// The container around the BSFX object: magic, 1, date 2024.05.01 at 7..16, version words
// 1 4 12 0 7, the fifteen fixed words, the length 8 and the object.
const char* kGoldenBsfxContainer =
    "67fe3400010000323032342e30352e30310000010004000c000000070005000700030000000d00050007000300000001000500070003"
    "0000002a00080000004253465801020304";

TEST(InitialBackup, KeyTextWrittenOut) {
  const ConfigReadSplit capture = sample_capture();
  const std::string bsfx_sha = ryn::sha256_hex(std::string(capture.bsfx_object.begin(), capture.bsfx_object.end()));
  const std::string text = "qelvo-direct-print-initial-config-v1\n"
                           "profile_id=13:synthetic_dtf\n"
                           "printer_host=12:192.168.1.50\n"
                           "printer_port=4:5000\n"
                           "local_bind_address=0:\n"
                           "bsfx_object_sha256=64:" + bsfx_sha + "\n";
  EXPECT_EQ(initial_backup_key_sha256(sample_identity(), bsfx_sha), ryn::sha256_hex(text));
  EXPECT_EQ(ryn::sha256_hex(text), kKey);
}

TEST(InitialBackup, FirstCallWritesTheCopySecondFindsIt) {
  qelvo_test::TempDir dir("qelvo_backup");
  const fs::path root = dir.path() / "backups";
  const InitialBackupResult first = ensure_direct_print_initial_backup(root, sample_identity(), sample_capture(), fixed_clock());
  ASSERT_EQ(first.status, InitialBackupStatus::created) << first.error;
  EXPECT_EQ(first.key_sha256, kKey);
  EXPECT_EQ(first.destination, root / kKey);
  EXPECT_EQ(entries(root), std::vector<std::string>{kKey});  // no pending folder left
  EXPECT_EQ(entries(first.destination),
            (std::vector<std::string>{"config-settings.xtfx", "config-settings.xtfx-header.bin",
                                      "config-settings.xtfx.serializer.bin", "config.bsfx",
                                      "config.bsfx.serializer.bin", "current-config-read-blob.bin", "manifest.json"}));
  EXPECT_EQ(read_all(first.destination / "manifest.json"), kGoldenManifest);
  const std::string container = read_all(first.destination / "config.bsfx");
  EXPECT_EQ(ryn::hex_lower(container.data(), container.size()), kGoldenBsfxContainer);
  const ConfigReadSplit capture = sample_capture();
  EXPECT_EQ(bytes(read_all(first.destination / "current-config-read-blob.bin")), capture.read_blob);
  EXPECT_EQ(bytes(read_all(first.destination / "config-settings.xtfx.serializer.bin")), capture.xtfx_object);

  InitialBackupHooks hooks = fixed_clock();
  hooks.utc_now = [] { return may_first() + std::chrono::hours{48}; };
  bool published = false;
  hooks.before_publish = [&](const fs::path&) { published = true; };
  const InitialBackupResult second = ensure_direct_print_initial_backup(root, sample_identity(), capture, hooks);
  EXPECT_EQ(second.status, InitialBackupStatus::already_present) << second.error;
  EXPECT_FALSE(published);
  EXPECT_EQ(entries(root), std::vector<std::string>{kKey});
  EXPECT_EQ(read_all(first.destination / "manifest.json"), kGoldenManifest);
}

TEST(InitialBackup, DamagedCopyFailsVerification) {
  qelvo_test::TempDir dir("qelvo_backup");
  const fs::path root = dir.path();
  const auto ensure = [&] { return ensure_direct_print_initial_backup(root, sample_identity(), sample_capture()); };
  ASSERT_EQ(ensure().status, InitialBackupStatus::created);
  const fs::path folder = root / kKey;

  fs::remove(folder / "config-settings.xtfx-header.bin");
  InitialBackupResult r = ensure();
  EXPECT_EQ(r.status, InitialBackupStatus::failed);
  EXPECT_EQ(r.error, "Cannot open " + (folder / "config-settings.xtfx-header.bin").string() + ".");

  write_all(folder / "config-settings.xtfx-header.bin", "XTHD");
  ASSERT_EQ(ensure().status, InitialBackupStatus::already_present);
  std::string container = read_all(folder / "config.bsfx");
  container[8] ^= 1;
  write_all(folder / "config.bsfx", container);
  r = ensure();
  EXPECT_EQ(r.status, InitialBackupStatus::failed);
  EXPECT_EQ(r.error, "Existing initial backup failed its size or SHA-256 check: config.bsfx.");

  nlohmann::json manifest = nlohmann::json::parse(kGoldenManifest);
  manifest["schema_version"] = 3;
  write_all(folder / "manifest.json", manifest.dump(2));
  EXPECT_EQ(ensure().error, "Existing initial backup manifest is incomplete or belongs to another identity.");
  manifest["schema_version"] = 2;
  manifest["files"].erase("config.bsfx");
  write_all(folder / "manifest.json", manifest.dump(2));
  EXPECT_EQ(ensure().error.rfind("Existing initial backup manifest is invalid: ", 0), 0u) << ensure().error;
  // A size its field cannot hold is refused by name, never cast.
  const struct {
    nlohmann::json size;
    const char* error;
  } sizes[] = {
      {1e300, "Existing initial backup manifest is invalid: key 'size_bytes' is out of range."},
      {-82, "Existing initial backup manifest is invalid: key 'size_bytes' is out of range."},
      {"82", "Existing initial backup manifest is invalid: key 'size_bytes' has the wrong type."},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.size.dump());
    manifest = nlohmann::json::parse(kGoldenManifest);
    manifest["files"]["current-config-read-blob.bin"]["size_bytes"] = c.size;
    write_all(folder / "manifest.json", manifest.dump(2));
    EXPECT_EQ(ensure().error, c.error);
  }
  fs::remove(folder / "manifest.json");
  EXPECT_EQ(ensure().error, "Existing initial backup has no manifest.");
}

TEST(InitialBackup, LegacyCopyGainsTheContainersAndThenVerifies) {
  qelvo_test::TempDir dir("qelvo_backup");
  const fs::path root = dir.path();
  ASSERT_EQ(ensure_direct_print_initial_backup(root, sample_identity(), sample_capture(), fixed_clock()).status,
            InitialBackupStatus::created);
  const fs::path folder = root / kKey;
  // The first layout: four raw files, schema 1, no capture format.
  nlohmann::json legacy = nlohmann::json::parse(kGoldenManifest);
  legacy["schema_version"] = 1;
  legacy.erase("capture_format");
  legacy["restore_note"] = "raw split";
  legacy["created_utc"] = "2023-01-02T03:04:05Z";
  legacy["files"].erase("config.bsfx");
  legacy["files"].erase("config-settings.xtfx");
  fs::remove(folder / "config.bsfx");
  fs::remove(folder / "config-settings.xtfx");
  write_all(folder / "manifest.json", legacy.dump(2));

  const InitialBackupResult r = ensure_direct_print_initial_backup(root, sample_identity(), sample_capture(), fixed_clock());
  ASSERT_EQ(r.status, InitialBackupStatus::already_present) << r.error;
  const nlohmann::json upgraded = nlohmann::json::parse(read_all(folder / "manifest.json"));
  EXPECT_EQ(upgraded["schema_version"], 2);
  EXPECT_EQ(upgraded["capture_format"], "printexp-loadable-config-pair-v1");
  EXPECT_EQ(upgraded["restore_note"],
            "config.bsfx and config-settings.xtfx are complete PrintExp-loadable files generated with the recovered "
            "Device.dll container grammar around the exact unchanged first-capture serializer objects. The .bin "
            "files preserve the original wire split for diagnostics.");
  EXPECT_EQ(upgraded["created_utc"], "2023-01-02T03:04:05Z");
  EXPECT_EQ(upgraded["source"], legacy["source"]);
  const std::string container = read_all(folder / "config.bsfx");
  EXPECT_EQ(ryn::hex_lower(container.data(), container.size()), kGoldenBsfxContainer);
  std::string error;
  EXPECT_TRUE(verify_initial_backup(folder, kKey, error)) << error;
}

TEST(InitialBackup, PendingNamesAndPublishing) {
  qelvo_test::TempDir dir("qelvo_backup");
  const fs::path root = dir.path();
  InitialBackupHooks hooks;
  hooks.monotonic_ns = [] { return std::int64_t{-42}; };
  for (int n = 0; n < 32; ++n)
    fs::create_directories(root / (std::string(".pending-") + kKey + "--42-" + std::to_string(n)));
  InitialBackupResult r = ensure_direct_print_initial_backup(root, sample_identity(), sample_capture(), hooks);
  EXPECT_EQ(r.error, "Cannot allocate a unique pending Direct Print backup directory.");
  EXPECT_EQ(entries(root).size(), 32u);  // left as they were

  // Another writer publishes the same identity just before the rename.
  hooks.monotonic_ns = [] { return std::int64_t{7}; };
  hooks.before_publish = [&](const fs::path&) {
    ASSERT_EQ(ensure_direct_print_initial_backup(root, sample_identity(), sample_capture()).status,
              InitialBackupStatus::created);
  };
  r = ensure_direct_print_initial_backup(root, sample_identity(), sample_capture(), hooks);
  EXPECT_EQ(r.status, InitialBackupStatus::already_present) << r.error;
  EXPECT_FALSE(fs::exists(root / (std::string(".pending-") + kKey + "-7-0")));

  // An empty folder of that name is never replaced.
  qelvo_test::TempDir other("qelvo_backup");
  hooks.before_publish = [&](const fs::path& destination) { fs::create_directory(destination); };
  r = ensure_direct_print_initial_backup(other.path(), sample_identity(), sample_capture(), hooks);
  EXPECT_EQ(r.status, InitialBackupStatus::failed);
  EXPECT_EQ(r.error.rfind("Cannot publish the initial Direct Print backup atomically: ", 0), 0u) << r.error;
  EXPECT_NE(r.error.find(" Existing destination: Existing initial backup has no manifest."), std::string::npos) << r.error;
  EXPECT_EQ(entries(other.path()), std::vector<std::string>{kKey});
  EXPECT_TRUE(fs::is_empty(other.path() / kKey));
}

TEST(InitialBackup, RefusedDestinationsAndIdentities) {
  qelvo_test::TempDir dir("qelvo_backup");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / kKey);
  EXPECT_EQ(ensure_direct_print_initial_backup(dir.path(), sample_identity(), sample_capture()).error,
            "The Direct Print initial-backup destination is not a usable directory.");
  PrinterBackupIdentity identity = sample_identity();
  identity.printer_port = 0;
  EXPECT_EQ(ensure_direct_print_initial_backup(dir.path(), identity, sample_capture()).error,
            "Initial Direct Print backup has incomplete destination or printer identity metadata.");
  EXPECT_EQ(ensure_direct_print_initial_backup({}, sample_identity(), sample_capture()).error,
            "Initial Direct Print backup has incomplete destination or printer identity metadata.");
  write_all(dir.path() / "file", "x");
  const InitialBackupResult r = ensure_direct_print_initial_backup(dir.path() / "file" / "sub", sample_identity(), sample_capture());
  EXPECT_EQ(r.error.rfind("Cannot create the Direct Print backup root: ", 0), 0u) << r.error;
}

TEST(InitialBackup, CaptureSplitChecks) {
  struct Case {
    const char* label;
    void (*change)(ConfigReadSplit&);
    std::string error;
  };
  const Case cases[] = {
      {"complete", [](ConfigReadSplit&) {}, ""},
      {"empty header", [](ConfigReadSplit& c) { c.xtfx_header.clear(); }, "The live configuration capture is incomplete."},
      {"xtfx shorter than its header", [](ConfigReadSplit& c) { c.xtfx_object.resize(3); },
       "The live configuration capture has inconsistent serializer boundaries."},
      {"offset other than the bsfx length", [](ConfigReadSplit& c) { c.xtfx_offset = 7; },
       "The live configuration capture has inconsistent serializer boundaries."},
      {"read blob one byte short", [](ConfigReadSplit& c) { c.read_blob.pop_back(); },
       "The live configuration capture has inconsistent object sizes."},
      {"bsfx longer than the read blob",
       [](ConfigReadSplit& c) {
         c.bsfx_object.resize(40, 0);
         c.xtfx_offset = 40;
       },
       "The live configuration capture has inconsistent object sizes."},
      {"tail differs", [](ConfigReadSplit& c) { c.read_blob.back() ^= 1; },
       "The live configuration capture is not a lossless split of the read blob."},
      {"bsfx differs", [](ConfigReadSplit& c) { c.read_blob[0] ^= 1; },
       "The live configuration capture is not a lossless split of the read blob."},
  };
  for (const Case& c : cases) {
    ConfigReadSplit capture = sample_capture();
    c.change(capture);
    std::string error;
    EXPECT_EQ(check_capture_split(capture, error), c.error.empty()) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
  }
}

TEST(InitialBackup, ContainerVersionWords) {
  struct Case {
    const char* version;
    const char* build;
    std::array<std::uint16_t, 5> words;
  };
  const Case cases[] = {
      {"1.4.12", "7", {1, 4, 12, 0, 7}},
      {"70000.2", "", {0, 2, 0, 0, 0}},
      {"v2.0.1-rc5.9.3", "build-88-x", {2, 0, 1, 5, 88}},
      {"65535.65536", "99999999999999999999", {65535, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    PrinterBackupIdentity identity;
    identity.app_version = c.version;
    identity.build_id = c.build;
    EXPECT_EQ(container_version_words(identity), c.words) << c.version << " / " << c.build;
  }
  std::string error;
  EXPECT_TRUE(build_printexp_config_container(sample_identity(), {}, "2024-05-01T13:45:09Z", error).empty());
  EXPECT_EQ(error, "Cannot create a PrintExp configuration container from an empty serializer object.");
  EXPECT_TRUE(build_printexp_config_container(sample_identity(), {1}, "2024-05", error).empty());
  EXPECT_EQ(error, "Cannot create the PrintExp configuration container timestamp.");
}

}  // namespace
