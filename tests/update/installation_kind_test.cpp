#include "update/installation_kind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/record_defaults.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn;
namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

struct DecisionCase {
  const char* label;
  InstallationProbe probe;
  InstallationKind kind;
  const char* reason;
};

TEST(InstallationKind, DecisionTableInItsOrder) {
  const std::string data = "/home/op/.local/share";
  const std::string installed = data + "/Programs/QELVO/qelvo_gui";
  auto probe = [&](std::string exe) {
    InstallationProbe p;
    p.executable_path = std::move(exe);
    p.local_app_data = data;
    return p;
  };
  std::vector<DecisionCase> cases;
  {
    InstallationProbe p = probe("/opt/x/qelvo_gui");
    p.has_install_marker = true;
    p.has_archive_migration_marker = true;
    cases.push_back({"install marker beats the archive marker", p, InstallationKind::installer,
                     "install marker present"});
  }
  {
    InstallationProbe p = probe("/opt/x/qelvo_gui");
    p.has_uninstaller = true;
    cases.push_back(
        {"uninstaller", p, InstallationKind::installer, "installer uninstaller present"});
  }
  cases.push_back({"standard folder", probe(installed), InstallationKind::installer,
                   "standard per-user installer directory"});
  cases.push_back({"standard folder, trailing slashes and backslashes",
                   [&] {
                     InstallationProbe p = probe(installed);
                     p.local_app_data = data + "//";
                     return p;
                   }(),
                   InstallationKind::installer, "standard per-user installer directory"});
  // Paths keep their letter case here: another case is another folder.
  cases.push_back({"letter case differs", probe(data + "/programs/qelvo/qelvo_gui"),
                   InstallationKind::unknown, "path does not match installer or archive signals"});
  {
    InstallationProbe p = probe("/src/qelvo/build/qelvo_gui");
    p.developer_root = "/src/qelvo";
    p.has_archive_migration_marker = true;
    cases.push_back({"archive marker beats the developer tree", p, InstallationKind::archive,
                     "archive migration marker present"});
  }
  {
    InstallationProbe p = probe("/src/qelvo/build/ryn_rip_gui.exe");
    p.developer_root = "/src/qelvo";
    cases.push_back({"developer tree beats legacy names", p, InstallationKind::unknown,
                     "developer tree or local build output"});
  }
  {
    InstallationProbe p = probe("/src/qelvo-other/qelvo_gui.exe");
    p.developer_root = "/src/qelvo";
    cases.push_back({"a sibling folder is not inside the tree", p, InstallationKind::archive,
                     "product executable outside installer directory"});
  }
  cases.push_back({"legacy name", probe("/opt/x/RYN_RIP_GUI.EXE"), InstallationKind::archive,
                   "legacy archive executable name"});
  cases.push_back({"windows product name", probe("/opt/x/qelvo_gui.exe"), InstallationKind::archive,
                   "product executable outside installer directory"});
  cases.push_back({"qelvo_gui here carries no archive signal", probe("/opt/x/qelvo_gui"),
                   InstallationKind::unknown, "path does not match installer or archive signals"});
  cases.push_back({"other name", probe("/opt/x/other.exe"), InstallationKind::unknown,
                   "path does not match installer or archive signals"});
  cases.push_back({"relative path has no folder key", probe("qelvo_gui.exe"),
                   InstallationKind::archive, "product executable outside installer directory"});
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.label);
    const InstallationInfo info = decide_installation_kind(c.probe);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.reason, c.reason);
    EXPECT_EQ(info.migration_required, c.kind == InstallationKind::archive);
    EXPECT_EQ(info.productive_use_allowed, c.kind != InstallationKind::archive);
  }
  EXPECT_EQ(decide_installation_kind(probe(installed)).executable_dir, data + "/Programs/QELVO");
  EXPECT_EQ(decide_installation_kind(probe("qelvo_gui.exe")).executable_dir, "");
}

TEST(InstallationKind, RecordDefaults) {
  const InstallationInfo info;
  qelvo_test::expect_fields({
      FIELD(static_cast<int>(info.kind), 2),
      FIELD(info.executable_dir, ""),
      FIELD(info.reason, ""),
      FIELD(info.migration_required, false),
      FIELD(info.productive_use_allowed, true),
  });
  const InstallationProbe probe;
  qelvo_test::expect_fields({
      FIELD(probe.executable_path, ""),
      FIELD(probe.local_app_data, ""),
      FIELD(probe.developer_root, ""),
      FIELD(probe.has_install_marker, false),
      FIELD(probe.has_uninstaller, false),
      FIELD(probe.has_archive_migration_marker, false),
  });
}

TEST(InstallationKind, NamesKeysAndMessage) {
  EXPECT_EQ(installation_kind_name(InstallationKind::installer), "installer");
  EXPECT_EQ(installation_kind_name(InstallationKind::archive), "archive");
  EXPECT_EQ(installation_kind_name(static_cast<InstallationKind>(7)), "unknown");
  EXPECT_TRUE(is_archive_installation(InstallationKind::archive));
  EXPECT_FALSE(is_archive_installation(InstallationKind::unknown));
  EXPECT_EQ(normalized_path_key("C:\\Users\\User\\AppData\\"), "C:/Users/User/AppData");
  EXPECT_EQ(normalized_path_key("/"), "/");
  EXPECT_EQ(normalized_path_key("///"), "/");
  const std::string message = archive_migration_message();
  EXPECT_EQ(
      message.rfind(
          "QELVO now uses the standard Windows installer.\n\nTo continue receiving updates", 0),
      0u);
  EXPECT_NE(message.find("\n\nYour settings"), std::string::npos);
  EXPECT_NE(message.find("\nYour old folder will not be deleted automatically.\n"),
            std::string::npos);
  EXPECT_EQ(message.substr(message.size() - 54),
            "\nAfter migration, use the Start Menu/Desktop shortcut.");
}

TEST(InstallationKind, ProbeReadsMarkersAndTheDeveloperTree) {
  qelvo_test::TempDir dir;
  const qelvo_test::ScopedEnv data("XDG_DATA_HOME", dir.file("data"));
  const fs::path app = dir.path() / "app";
  fs::create_directories(app);
  const std::string exe = (app / "qelvo_gui").string();
  InstallationProbe p = probe_installation(exe);
  EXPECT_EQ(p.local_app_data, dir.file("data"));
  EXPECT_EQ(p.developer_root, "");
  EXPECT_FALSE(p.has_install_marker || p.has_uninstaller || p.has_archive_migration_marker);
  // qelvo_gui outside the installer folder and any developer tree, without markers.
  InstallationInfo info = decide_installation_kind(p);
  EXPECT_EQ(info.kind, InstallationKind::unknown);
  EXPECT_EQ(info.reason, "path does not match installer or archive signals");
  EXPECT_EQ(info.executable_dir, app.string());

  fs::create_directories(app / kInstallMarkerName);  // a folder of that name does not count
  touch(app / kUninstallerMarkerName);
  touch(app / kArchiveMigrationMarkerName);
  p = probe_installation(exe);
  EXPECT_FALSE(p.has_install_marker);
  EXPECT_TRUE(p.has_uninstaller);
  EXPECT_TRUE(p.has_archive_migration_marker);

  // A developer tree needs both entries, at any level above.
  const fs::path tree = dir.path() / "tree";
  const fs::path deep = tree / "build" / "src" / "app";
  fs::create_directories(deep);
  touch(tree / "CMakeLists.txt");
  EXPECT_EQ(find_developer_root(deep.string()), "");
  fs::create_directories(tree / ".git");
  EXPECT_EQ(find_developer_root(deep.string()), fs::weakly_canonical(tree).string());
  EXPECT_EQ(find_developer_root((deep / "missing" / "..").string()),
            fs::weakly_canonical(tree).string());
  EXPECT_EQ(find_developer_root(""), "");
  info = decide_installation_kind(probe_installation((deep / "qelvo_gui").string()));
  EXPECT_EQ(info.reason, "developer tree or local build output");
}

TEST(InstallationKind, LocalAppDataFollowsTheDataHome) {
  qelvo_test::TempDir dir;
  {
    const qelvo_test::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    const qelvo_test::ScopedEnv home("HOME", dir.file("home"));
    EXPECT_EQ(local_app_data_utf8(), dir.file("home") + "/.local/share");
  }
  const qelvo_test::ScopedEnv data("XDG_DATA_HOME", "relative/not/used");
  const qelvo_test::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(local_app_data_utf8(), "");
}

}  // namespace
