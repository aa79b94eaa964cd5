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

// What a read does not take is named in its report, with its place in the file: a value of the
// wrong type (its default stays, as before), an unknown token, an entry that is not an object.
TEST(HotFolderStoreFiles, WhatAReadDoesNotTakeIsNamedInItsReport) {
  struct Case {
    const char* name;
    std::string json;
    std::function<void(const std::string&, ryn::HotFolderStoreReport*)> load;
    std::vector<std::string> replaced;
  };
  const std::vector<Case> cases = {
      {"hotfolder_settings.json",
       R"({"scan_interval_seconds":"5","enabled":1,"incoming_file_mode":"Auto_Rip",)"
       R"("settle_seconds":2.5,"folder_path":"/hot"})",
       [](const std::string& p, ryn::HotFolderStoreReport* r) {
         const ryn::HotFolderSettings s = ryn::load_hotfolder_settings(p, r);
         EXPECT_EQ(s.scan_interval_seconds, 2);
         EXPECT_EQ(s.settle_seconds, 3);
         EXPECT_EQ(s.folder_path, "/hot");
       },
       {"'enabled' is the number 1, not true or false; the default is used",
        "'incoming_file_mode' is the unknown token 'Auto_Rip'; add_to_rip is used",
        "'scan_interval_seconds' is a string, not an integer; the default is used",
        "'settle_seconds' is the number 2.5, not an integer; the default is used"}},
      {"hotfolder_history.json",
       R"({"events":[{"unix_seconds":"1700000000","message":"a"},7,{"unix_seconds":5}]})",
       [](const std::string& p, ryn::HotFolderStoreReport* r) {
         std::vector<ryn::HotFolderEvent> events;
         EXPECT_TRUE(ryn::load_hot_folder_history(events, 0, p, r));
         ASSERT_EQ(events.size(), 2u);
         EXPECT_EQ(events[0].unix_seconds, 0);
         EXPECT_EQ(events[0].message, "a");
         EXPECT_EQ(events[1].unix_seconds, 5);
       },
       {"event 1: 'unix_seconds' is a string, not an integer; the default is used",
        "event 2: it is the number 7, not an object; it is left out"}},
      {"hotfolder_runtime_state.json",
       R"({"telemetry":[],"diagnostics":{"scan_pass_count":"12","path_available":false},)"
       R"("pending_intents":[{"id":5,"kind":"nest","source_snapshot":{"size_bytes":-1}}]})",
       [](const std::string& p, ryn::HotFolderStoreReport* r) {
         const ryn::HotFolderRuntimeState s = ryn::load_hotfolder_runtime_state(p, r);
         EXPECT_EQ(s.diagnostics.scan_pass_count, 0u);
         EXPECT_FALSE(s.diagnostics.path_available);
         ASSERT_EQ(s.pending_intents.size(), 1u);
         EXPECT_EQ(s.pending_intents[0].kind, 1);
       },
       {"'telemetry' is an array, not an object; the default is used",
        "diagnostics: 'scan_pass_count' is a string, not an integer of 0 or more; the default is "
        "used",
        "pending_intents 1: 'id' is the number 5, not a text; the default is used",
        "pending_intents 1: source_snapshot: 'size_bytes' is the number -1, not an integer of 0 "
        "or more; the default is used"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qelvo_test::TempDir dir("hot_stores");
    const std::string file = dir.file(c.name);
    std::ofstream(file, std::ios::binary) << c.json;
    ryn::HotFolderStoreReport report;
    c.load(file, &report);
    EXPECT_EQ(report.replaced, c.replaced);
    EXPECT_EQ(report.unreadable, "");
    c.load(file, nullptr);  // the same read without a report
  }
}

// A file that is not JSON says where the parser stopped, at the end of the token it could not
// take (a byte that is not UTF-8, written by the stores as an escape, is not taken for the
// fault); one that cannot be opened says why.
TEST(HotFolderStoreFiles, AnUnreadableFileSaysWhereOrWhy) {
  struct Case {
    std::string bytes;
    std::string unreadable;
  };
  const std::vector<Case> cases = {
      {"{\n  \"enabled\": true,\n  \"folder_path\": \"/hot\"\n  \"settle_seconds\": 2\n}",
       "is not valid JSON at line 4, column 18 (byte 63)"},
      {"{\"folder_path\": \"/in/bad\\udcfe\", oops}",
       "is not valid JSON at line 1, column 34 (byte 34)"},
      {"{", "is not valid JSON at line 1, column 2 (byte 2)"},
  };
  qelvo_test::TempDir dir("hot_stores");
  const std::string file = dir.file("hotfolder_settings.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    ryn::HotFolderStoreReport report;
    EXPECT_EQ(ryn::load_hotfolder_settings(file, &report), ryn::HotFolderSettings{});
    EXPECT_EQ(report.unreadable, c.unreadable);
    ASSERT_FALSE(report.kept_copy.empty());
    EXPECT_EQ(qelvo_test::read_all(report.kept_copy), c.bytes);
  }
  fs::remove(file);
  fs::create_directory(file);  // there, but not a file that can be read
  ryn::HotFolderStoreReport report;
  (void)ryn::load_hotfolder_settings(file, &report);
  EXPECT_EQ(report.unreadable.rfind("could not be read: ", 0), 0u) << report.unreadable;
}

}  // namespace
