/*
 * Runs the filename copies probe against a store whose load, write and temporary folder functions
 * can be replaced, and checks its exit code and its one-line JSON report. The fixture points the
 * configuration and temporary folders into a folder of its own, so the real store can be used for
 * the passing run. The failing runs copy that store and wrap one function, which counts its calls
 * and interferes at a chosen one.
 */
#include "ui/probes/filename_copies_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using ryn::gui::runtime::default_filename_copies_probe_store;
using ryn::gui::runtime::FilenameCopiesProbeStore;
using ryn::gui::runtime::ProbeFilenameCopiesFullPersistenceJson;

struct ProbeRun {
  int code = -1;
  nlohmann::json report;
  std::string line;
};

ProbeRun run(const FilenameCopiesProbeStore& store) {
  std::ostringstream out;
  ProbeRun r;
  r.code = ProbeFilenameCopiesFullPersistenceJson(store, out);
  r.line = out.str();
  // Parsing throws if the probe prints anything besides one JSON value, so a stray message fails
  // the test.
  r.report = nlohmann::json::parse(r.line);
  return r;
}

// The real store over a configuration and temporary folder of the test's own.
class FilenameCopiesProbeTest : public ::testing::Test {
 protected:
  FilenameCopiesProbeTest() {
    // The members below are initialised before this body runs, so the environment already names
    // the test's folders when the store is made. dir is declared ahead of config because config
    // takes its path from dir.
    store = default_filename_copies_probe_store();
    store.temp_folder = [this] { return dir.file("tmp"); };
    std::filesystem::create_directories(dir.file("tmp"));
  }
  std::vector<std::filesystem::path> temp_files() const {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("tmp"))) files.push_back(e.path());
    return files;
  }
  qelvo_test::TempDir dir{"copies_probe"};
  qelvo_test::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("cfg")};
  qelvo_test::ScopedEnv qelvo_config{"QELVO_CONFIG_HOME"};
  FilenameCopiesProbeStore store;
};

TEST_F(FilenameCopiesProbeTest, PassingRunReportsTheModelAndRemovesItsFile) {
  const ProbeRun r = run(store);
  EXPECT_EQ(r.code, 0) << r.line;
  EXPECT_EQ(r.line.back(), '\n');
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.report.items()) keys.push_back(key);
  // The keys come out in alphabetical order, the order nlohmann::json keeps, and not in the order
  // the probe set them.
  EXPECT_EQ(keys, (std::vector<std::string>{"details", "dialog_model", "dialog_probe", "ok", "reload_page_probe",
                                            "reloaded", "saved_file"}));
  EXPECT_EQ(r.report["details"], "ok");
  EXPECT_EQ(r.report["reloaded"].dump(),
            R"({"enabled":true,"markers":["copies","batch"],"position":"number_before_marker"})");
  const std::string saved = r.report["saved_file"];
  EXPECT_EQ(std::filesystem::path(saved).parent_path(), std::filesystem::path(dir.file("tmp")));
  // rfind with position 0 can match at the start only, so a result of 0 means the name begins with
  // this prefix.
  EXPECT_EQ(std::filesystem::path(saved).filename().string().rfind("ryn_filename_copies_persistence_probe_", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(saved));
}

TEST_F(FilenameCopiesProbeTest, ReloadThatLosesOrReordersMarkersFailsAndKeepsTheFile) {
  struct Case {
    const char* name;
    std::vector<std::string> markers;
  };
  const Case cases[] = {{"dropped", {"copies"}}, {"swapped", {"batch", "copies"}}};
  for (const Case& c : cases) {
    FilenameCopiesProbeStore broken = store;
    int loads = 0;
    broken.load_from_file = [&](const std::string& path) {
      ryn::RipSettings settings = store.load_from_file(path);
      // The first load passes through untouched and only the second, the reload after saving, gets
      // other markers. The "swapped" case has the same two markers in another order, so it fails
      // only if the probe compares their order too.
      if (++loads == 2) settings.filename_copies.markers = c.markers;
      return settings;
    };
    const auto before = temp_files().size();
    const ProbeRun r = run(broken);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.report["details"], "reloaded settings did not match dialog model") << c.name;
    EXPECT_FALSE(r.report.contains("saved_file"));
    // Counted against the number before the run, since the file kept by the first case is still
    // there in the second.
    EXPECT_EQ(temp_files().size(), before + 1) << c.name;
  }
}

TEST_F(FilenameCopiesProbeTest, RefusedWritesNameTheirStep) {
  struct Case {
    int refused_write;
    const char* details;
    std::size_t keys;
  };
  const Case cases[] = {{1, "initial save_to_file failed", 2}, {2, "post-dialog save_to_file failed", 4}};
  for (const Case& c : cases) {
    FilenameCopiesProbeStore broken = store;
    int writes = 0;
    broken.write = [&](const ryn::RipSettings& settings, const std::string& path) {
      // The refused call returns false without reaching the real store, because && stops at the
      // first false. Refusing call 2 lets the first save succeed, so that report has got further
      // and holds four keys instead of two.
      return ++writes != c.refused_write && store.write(settings, path);
    };
    const ProbeRun r = run(broken);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.report["details"], c.details);
    EXPECT_EQ(r.report["ok"], false);
    EXPECT_EQ(r.report.size(), c.keys) << r.line;
  }
}

TEST_F(FilenameCopiesProbeTest, InvalidUserSettingsGiveTheStoresMessage) {
  std::filesystem::create_directories(dir.file("cfg") + "/QELVO");
  std::ofstream(dir.file("cfg") + "/QELVO/settings.json") << "{ not json";
  const ProbeRun r = run(store);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.report["details"].get<std::string>().rfind("RipSettings: cannot load ", 0), 0u) << r.line;
  // Nothing has been written yet when the user's settings fail to load, so no temporary file is
  // left behind.
  EXPECT_TRUE(temp_files().empty());
}

}  // namespace
