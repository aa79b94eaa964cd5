#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/archive_migration.h"

namespace fs = std::filesystem;

namespace {

using namespace ryn;
using nlohmann::json;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The item of `relative` copied from below `source_root` (any source when empty).
const ArchiveMigrationCopyItem* find_item(const ArchiveInstallerMigrationResult& r, const std::string& relative,
                                          const fs::path& source_root = {}) {
  for (const ArchiveMigrationCopyItem& item : r.items) {
    if (item.relative_path == relative && item.source_path.starts_with(source_root.string())) return &item;
  }
  return nullptr;
}

class ArchiveMigration : public ::testing::Test {
 protected:
  fs::path current() const { return home_.path() / "QELVO"; }
  fs::path legacy() const { return home_.path() / "RYN_RIP"; }
  fs::path state() const { return current() / "archive_installer_migration"; }
  fs::path write_manifest(const json& doc) {
    const fs::path path = root_.path() / "incoming" / "qelvo_migration_manifest.json";
    write_file(path, doc.dump());
    return path;
  }

  qelvo_test::TempDir home_{"qelvo_migration_home"};
  qelvo_test::TempDir root_{"qelvo_migration_root"};
  qelvo_test::ScopedEnv env_{"QELVO_CONFIG_HOME", home_.path().string()};
  fs::path archive_ = root_.path() / "old_archive";
};

TEST_F(ArchiveMigration, NothingPendingAndManifestErrors) {
  const ArchiveInstallerMigrationResult none = check_archive_migration();
  EXPECT_FALSE(none.required);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.manifest_path, state() / "qelvo_migration_manifest.json");
  EXPECT_EQ(none.complete_marker_path, state() / "qelvo_migration_complete.json");
  EXPECT_TRUE(none.items.empty());
  EXPECT_FALSE(fs::exists(legacy()));  // the legacy folder is never created

  ArchiveInstallerMigrationResult r = run_pending_archive_migration(root_.path() / "missing.json");
  EXPECT_TRUE(r.required);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "migration manifest does not exist");
  r = run_pending_archive_migration(write_manifest(json::array()));
  EXPECT_EQ(r.error, "migration manifest must be a JSON object");

  ArchiveMigrationManifest m;
  ASSERT_TRUE(read_migration_manifest(write_manifest({{"version", "1.2"}, {"migration_id", 7}}), m, nullptr));
  EXPECT_EQ(m.source_version, "1.2");
  EXPECT_EQ(m.migration_id, "");
}

TEST_F(ArchiveMigration, CopiesWithoutOverwritingAndWritesTheMarker) {
  write_file(current() / "settings.json", "current");
  write_file(legacy() / "settings.json", "legacy");
  write_file(legacy() / "icc_settings.json", "legacy icc");
  write_file(archive_ / "icc_settings.json", "archive icc");
  write_file(archive_ / "hotfolder_history.json", "archive history");
  write_file(archive_ / "presets" / "a" / "b" / "deep.json", "deep");
  write_file(archive_ / "presets" / "top.json", "top");
  fs::create_directories(archive_ / "recent");
  const fs::path manifest = write_manifest({{"source_archive_root", archive_.string()},
                                            {"source_version", "0.9"},
                                            {"source_build_id", "900"},
                                            {"old_executable_name", "qelvo_gui.exe"},
                                            {"migration_id", "m-1"}});
  const ArchiveInstallerMigrationResult r = run_pending_archive_migration(manifest);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.required);
  EXPECT_TRUE(r.has_manifest);
  EXPECT_TRUE(r.marker_written);
  EXPECT_EQ(qelvo_test::read_all(current() / "settings.json"), "current");
  EXPECT_EQ(find_item(r, "settings.json")->status, "skipped_existing");
  EXPECT_EQ(qelvo_test::read_all(current() / "icc_settings.json"), "legacy icc");  // legacy wins
  EXPECT_EQ(find_item(r, "job_settings.json")->status, "missing");
  EXPECT_EQ(qelvo_test::read_all(current() / "presets" / "a" / "b" / "deep.json"), "deep");
  EXPECT_EQ(find_item(r, "presets/a/b/deep.json")->status, "copied");
  EXPECT_EQ(find_item(r, "presets/top.json")->status, "copied");
  for (const ArchiveMigrationCopyItem& item : r.items) EXPECT_FALSE(item.relative_path.starts_with("recent"));
  EXPECT_EQ(find_item(r, "qelvo_migration_manifest.json")->status, "copied");
  EXPECT_TRUE(fs::exists(manifest));  // the manifest stays where it is

  json marker = json::parse(qelvo_test::read_all(r.complete_marker_path));
  ASSERT_TRUE(marker["completed_at_unix_seconds"].is_number_integer());
  marker["completed_at_unix_seconds"] = 0;
  const std::string text = qelvo_test::read_all(r.complete_marker_path);
  const std::size_t at = text.find("\"completed_at_unix_seconds\": ") + 29;
  const std::string golden =
      "{\n  \"completed_at_unix_seconds\": " + text.substr(at, text.find(',', at) - at) +
      ",\n  \"copied_count\": " + std::to_string(r.copied_count) +
      ",\n  \"current_config_dir\": \"" + current().string() +
      "\",\n  \"failed_count\": 0,\n  \"migration_id\": \"m-1\",\n"
      "  \"old_executable_name\": \"qelvo_gui.exe\",\n  \"old_folder_cleanup_decision\": \"pending\",\n"
      "  \"schema\": \"qelvo.archive_installer_migration_complete.v1\",\n  \"skipped_existing_count\": " +
      std::to_string(r.skipped_existing_count) + ",\n  \"source_archive_root\": \"" + archive_.string() +
      "\",\n  \"source_build_id\": \"900\",\n  \"source_version\": \"0.9\",\n  \"status\": \"complete\"\n}";
  EXPECT_EQ(text, golden);
  EXPECT_EQ(r.copied_count, 5);  // the manifest, the legacy icc settings, history, deep, top
  EXPECT_EQ(find_item(r, "icc_settings.json", archive_)->status, "skipped_existing");
  EXPECT_FALSE(marker.contains("missing_count"));

  // Done once: a second run copies nothing.
  const ArchiveInstallerMigrationResult again = run_pending_archive_migration(manifest);
  EXPECT_TRUE(again.already_complete);
  EXPECT_TRUE(again.items.empty());
  // The manifest found in the state folder is its own skipped item.
  fs::remove(r.complete_marker_path);
  const ArchiveInstallerMigrationResult pending = check_archive_migration();
  EXPECT_EQ(find_item(pending, "qelvo_migration_manifest.json")->status, "skipped_existing");
}

TEST_F(ArchiveMigration, FailedTargetIsRetriedNextTime) {
  write_file(archive_ / "profiles" / "p.icc", "icc");
  write_file(archive_ / "settings.json", "s");
  write_file(current() / "profiles", "a file where the folder belongs");
  const fs::path manifest = write_manifest({{"source_archive_root", archive_.string()}});
  ArchiveInstallerMigrationResult r = run_pending_archive_migration(manifest);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.marker_written);
  EXPECT_FALSE(fs::exists(r.complete_marker_path));
  const ArchiveMigrationCopyItem* failed = find_item(r, "profiles/p.icc");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->status, "failed");
  EXPECT_TRUE(failed->message.starts_with("cannot create target directory: ")) << failed->message;
  EXPECT_EQ(r.error, failed->message);
  EXPECT_EQ(r.failed_count, 1);

  fs::remove(current() / "profiles");
  r = run_pending_archive_migration(manifest);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.marker_written);
  EXPECT_EQ(r.copied_count, 1);
  EXPECT_EQ(find_item(r, "profiles/p.icc")->status, "copied");
  EXPECT_EQ(find_item(r, "settings.json", archive_)->status, "skipped_existing");
}

TEST_F(ArchiveMigration, FileAppearingBeforeThePublishStaysUntouched) {
  write_file(archive_ / "settings.json", "archive");
  set_migration_publish_hook_for_testing([](const fs::path& target) {
    if (target.filename() == "settings.json") write_file(target, "written meanwhile");
  });
  const ArchiveInstallerMigrationResult r =
      run_pending_archive_migration(write_manifest({{"source_archive_root", archive_.string()}}));
  set_migration_publish_hook_for_testing({});
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(qelvo_test::read_all(current() / "settings.json"), "written meanwhile");
  EXPECT_EQ(find_item(r, "settings.json", archive_)->status, "skipped_existing");
  for (const auto& entry : fs::directory_iterator(current()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".qelvo_migration_"));
}

class ArchiveFolderChecks : public ::testing::Test {
 protected:
  qelvo_test::TempDir root_{"qelvo_folder_checks"};
  fs::path home_ = root_.path() / "home";
  qelvo_test::ScopedEnv home_env_{"HOME", home_.string()};
  qelvo_test::ScopedEnv data_env_{"XDG_DATA_HOME", (root_.path() / "data").string()};
  qelvo_test::ScopedEnv config_env_{"XDG_CONFIG_HOME", (root_.path() / "config").string()};
};

TEST_F(ArchiveFolderChecks, Table) {
  const auto archive_in = [](const fs::path& folder) {
    write_file(folder / "qelvo_gui.exe", "old");
    return folder;
  };
  const fs::path accepted = archive_in(home_ / "apps" / "qelvo_old");
  fs::create_symlink(accepted, root_.path() / "link_to_old");
  fs::path deep = root_.path() / "git15";
  fs::create_directories(deep / ".git");
  for (int i = 0; i < 15; ++i) deep /= "d" + std::to_string(i);
  archive_in(deep);
  fs::path deeper = root_.path() / "git16";
  fs::create_directories(deeper / ".git");
  for (int i = 0; i < 16; ++i) deeper /= "d" + std::to_string(i);
  archive_in(deeper);
  const fs::path config_dir = archive_in(root_.path() / "config" / "QELVO");
  fs::create_directories(home_ / "plain");
  struct Case {
    fs::path folder;
    fs::path extra;
    bool offered;
  };
  const Case cases[] = {
      {"/", {}, false},
      {"/opt", {}, false},
      {archive_in(home_), {}, false},
      {archive_in(home_ / "Downloads"), {}, false},
      {archive_in(home_ / "Desktop"), {}, false},
      {"/usr/local", {}, false},
      {archive_in(root_.path() / "data"), {}, false},
      {archive_in(root_.path() / "config"), {}, false},
      {config_dir, config_dir, false},
      {deep, {}, false},
      {deeper, {}, true},
      {home_ / "plain", {}, false},
      {home_ / "missing", {}, false},
      {accepted, {}, true},
      {root_.path() / "link_to_old", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    EXPECT_EQ(classify_archive_folder(c.folder, c.extra, {}), c.offered);
  }
}

TEST_F(ArchiveFolderChecks, CleanupDecisionFile) {
  const fs::path config = root_.path() / "cfg";
  std::string error;
  ASSERT_TRUE(write_cleanup_decision(config, "/old/archive", "keep", &error)) << error;
  const json doc = json::parse(qelvo_test::read_all(cleanup_decision_path(config)));
  EXPECT_EQ(doc["schema"], "qelvo.archive_installer_old_folder_cleanup_decision.v1");
  EXPECT_EQ(doc["decision"], "keep");
  EXPECT_EQ(doc["source_archive_root"], "/old/archive");
  EXPECT_TRUE(doc["recorded_at_unix_seconds"].is_number_integer());
  EXPECT_EQ(read_cleanup_decision(config), "keep");

  write_file(cleanup_decision_path(config), R"({"decision": 3})");
  EXPECT_EQ(read_cleanup_decision(config), "");

  const fs::path other = root_.path() / "cfg2";
  EXPECT_FALSE(write_cleanup_decision(other, "/old", "", &error));
  EXPECT_EQ(error, "cleanup decision target or decision is empty");
  EXPECT_FALSE(write_cleanup_decision({}, "/old", "keep", &error));
  EXPECT_EQ(error, "cleanup decision target or decision is empty");
  EXPECT_FALSE(fs::exists(other));
}

}  // namespace
