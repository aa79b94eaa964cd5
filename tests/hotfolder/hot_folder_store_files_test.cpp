// What the four hot-folder files do with names that are not UTF-8 and with a file they cannot
// read: every name comes back byte for byte, and an unreadable file is kept before a save.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_settings.h"
#include "hotfolder/hot_folder_state.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kOddName = "/in/bad\xFE name\n\xC3.png";

TEST(HotFolderStoreFiles, NamesThatAreNotUtf8SurviveEveryStore) {
  qelvo_test::TempDir dir("hot_stores");

  ryn::HotFolderState state;
  ryn::hotfolder_state_mark_processed(state, kOddName, 12, 34, "sig");
  const std::string state_file = dir.file("hotfolder_state.json");
  ASSERT_TRUE(ryn::save_hotfolder_state(state_file, state));
  EXPECT_EQ(ryn::load_hotfolder_state(state_file).processed_sources, state.processed_sources);

  ryn::HotFolderEvent event;
  event.unix_seconds = 5;
  event.source_path = kOddName;
  event.message = "Imported " + kOddName;
  const std::string history_file = dir.file("hotfolder_history.json");
  ASSERT_TRUE(ryn::save_hot_folder_history({event}, 0, history_file));
  std::vector<ryn::HotFolderEvent> events;
  ASSERT_TRUE(ryn::load_hot_folder_history(events, 0, history_file));
  EXPECT_EQ(events, std::vector<ryn::HotFolderEvent>{event});

  ryn::HotFolderSettings settings;
  settings.folder_path = "/in/hot\xFF";
  const std::string settings_file = dir.file("hotfolder_settings.json");
  ASSERT_TRUE(ryn::save_hotfolder_settings(settings_file, settings));
  EXPECT_EQ(ryn::load_hotfolder_settings(settings_file).folder_path, settings.folder_path);
  EXPECT_TRUE(qelvo_test::kept_unreadable_copies(state_file).empty());
}

TEST(HotFolderStoreFiles, AFileThatCannotBeReadIsKeptBeforeTheNextSave) {
  struct Store {
    const char* name;
    std::function<void(const std::string&)> load_then_save;
  };
  const std::vector<Store> stores = {
      {"hotfolder_state.json",
       [](const std::string& p) { ryn::save_hotfolder_state(p, ryn::load_hotfolder_state(p)); }},
      {"hotfolder_runtime_state.json",
       [](const std::string& p) { ryn::save_hotfolder_runtime_state(p, ryn::load_hotfolder_runtime_state(p)); }},
      {"hotfolder_settings.json",
       [](const std::string& p) { ryn::save_hotfolder_settings(p, ryn::load_hotfolder_settings(p)); }},
      {"hotfolder_history.json",
       [](const std::string& p) {
         std::vector<ryn::HotFolderEvent> events;
         ryn::load_hot_folder_history(events, 0, p);
         ryn::save_hot_folder_history(events, 0, p);
       }},
  };
  for (const Store& store : stores) {
    for (const std::string& bytes : {std::string("{\"processed_sources\": [1,"), std::string("\xFE\xFF")}) {
      SCOPED_TRACE(store.name);
      qelvo_test::TempDir dir("hot_stores");
      const std::string file = dir.file(store.name);
      std::ofstream(file, std::ios::binary) << bytes;
      store.load_then_save(file);
      const std::vector<fs::path> copies = qelvo_test::kept_unreadable_copies(file);
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(qelvo_test::read_all(copies[0]), bytes);
      EXPECT_NE(qelvo_test::read_all(file), bytes);  // the save went ahead with the defaults
    }
  }
}

}  // namespace
