// What the four hot-folder files do with names that are not UTF-8 and with a file they cannot
// read: every name comes back byte for byte, an unreadable file is kept before a save, and one
// that cannot be read at all is never written over.

#include <gtest/gtest.h>

#include <chrono>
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
#include "support/unreadable_file.h"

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
      {"hotfolder_history.json with a kind this version does not know",
       R"({"events":[{"kind":"imported"},{"kind":"exploded","message":"m"},{"kind":"Other"}]})",
       [](const std::string& p, ryn::HotFolderStoreReport* r) {
         std::vector<ryn::HotFolderEvent> events;
         EXPECT_TRUE(ryn::load_hot_folder_history(events, 0, p, r));
         ASSERT_EQ(events.size(), 3u);
         EXPECT_EQ(events[1].kind, ryn::HotFolderEventKind::other);  // read as the format says
         EXPECT_EQ(events[1].message, "m");
       },
       {"event 2: 'kind' is the unknown kind 'exploded'; it is read as other"}},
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
      {"hotfolder_runtime_state.json with intents of unknown kinds",
       R"({"pending_intents":[{"id":"file:1","kind":"launch_missiles"},{"id":"file:2"},)"
       R"({"id":"nest:3","kind":"nest"},{"id":"file:4","kind":"loose_file"},{"id":"x","kind":1},)"
       R"({"id":"y","kind":"Nest"}]})",
       [](const std::string& p, ryn::HotFolderStoreReport* r) {
         const ryn::HotFolderRuntimeState s = ryn::load_hotfolder_runtime_state(p, r);
         ASSERT_EQ(s.pending_intents.size(), 3u);  // the unknown ones are left out
         EXPECT_EQ(s.pending_intents[0].id, "file:2");
         EXPECT_EQ(s.pending_intents[0].kind, 0);
         EXPECT_EQ(s.pending_intents[1].id, "nest:3");
         EXPECT_EQ(s.pending_intents[1].kind, 1);
         EXPECT_EQ(s.pending_intents[2].id, "file:4");
         EXPECT_EQ(s.pending_intents[2].kind, 0);
       },
       {"pending_intents 1: 'kind' is the unknown kind 'launch_missiles'; the intent is left out",
        "pending_intents 5: 'kind' is the number 1, not a kind; the intent is left out",
        "pending_intents 6: 'kind' is the unknown kind 'Nest'; the intent is left out"}},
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
       "is not valid JSON at line 4, column 18, byte offset 62"},
      {"{\"folder_path\": \"/in/bad\\udcfe\", oops}",
       "is not valid JSON at line 1, column 34, byte offset 33"},
      {"{", "is not valid JSON at line 1, column 2, byte offset 1"},
      // JSON, but not a file of settings: the hot folder is off, as for one that is not JSON.
      {"[{\"enabled\": true, \"folder_path\": \"/hot\"}]", "holds an array, not an object"},
      {"\"/hot\"", "holds a string, not an object"},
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

// A file that is there but cannot be read at all cannot be copied aside either: it is never
// written over. The store saves beside it under a new name, the report says why and where, and
// later reads of the run read what was saved there. Root reads every file, so a folder in the
// file's place stands in for a file the program may not open; an ordinary user also tries a file
// of mode 000.
TEST(HotFolderStoreFiles, AFileThatCannotBeReadAtAllIsNeverWrittenOver) {
  struct Store {
    const char* name;
    // Reads the file; true when it holds what `save` writes.
    std::function<bool(const std::string&, ryn::HotFolderStoreReport*)> load;
    std::function<bool(const std::string&)> save;
  };
  const std::vector<Store> stores = {
      {"hotfolder_settings.json",
       [](const std::string& p, ryn::HotFolderStoreReport* r) {
         return ryn::load_hotfolder_settings(p, r).folder_path == "/saved";
       },
       [](const std::string& p) {
         ryn::HotFolderSettings s;
         s.folder_path = "/saved";
         return ryn::save_hotfolder_settings(p, s);
       }},
      {"hotfolder_state.json",
       [](const std::string& p, ryn::HotFolderStoreReport* r) {
         return ryn::load_hotfolder_state(p, r).processed_sources.size() == 1;
       },
       [](const std::string& p) {
         ryn::HotFolderState s;
         ryn::hotfolder_state_mark_processed(s, "/saved", 1, 2, "");
         return ryn::save_hotfolder_state(p, s);
       }},
      {"hotfolder_runtime_state.json",
       [](const std::string& p, ryn::HotFolderStoreReport* r) {
         return ryn::load_hotfolder_runtime_state(p, r).saved_at_unix_seconds == 77;
       },
       [](const std::string& p) {
         ryn::HotFolderRuntimeState s;
         s.saved_at_unix_seconds = 77;
         return ryn::save_hotfolder_runtime_state(p, s);
       }},
      {"hotfolder_history.json",
       [](const std::string& p, ryn::HotFolderStoreReport* r) {
         std::vector<ryn::HotFolderEvent> events;
         ryn::load_hot_folder_history(events, 0, p, r);
         return events.size() == 1 && events[0].message == "saved";
       },
       [](const std::string& p) {
         ryn::HotFolderEvent event;
         event.unix_seconds = 5;
         event.message = "saved";
         return ryn::save_hot_folder_history({event}, 0, p);
       }},
  };
  for (const bool folder : qelvo_test::UnreadableFile::kinds()) {
    for (const Store& store : stores) {
      qelvo_test::TempDir dir("hot_stores");
      const std::string file = dir.file(store.name);
      const qelvo_test::UnreadableFile unreadable(file, "{\"held\": \"before\"}", folder);
      SCOPED_TRACE(std::string(store.name) + " (" + unreadable.kind() + ")");

      ryn::HotFolderStoreReport report;
      EXPECT_FALSE(store.load(file, &report));
      EXPECT_EQ(report.unreadable, "could not be read: " + unreadable.reason());
      EXPECT_TRUE(report.left_as_it_is);
      EXPECT_EQ(report.kept_copy, "");
      EXPECT_EQ(report.saves_to.rfind(file + ".saved-", 0), 0u) << report.saves_to;
      // A second read before any save names the same place: the saves do not scatter.
      ryn::HotFolderStoreReport again;
      EXPECT_FALSE(store.load(file, &again));
      EXPECT_EQ(again.saves_to, report.saves_to);
      EXPECT_EQ(again.unreadable, report.unreadable);
      EXPECT_TRUE(qelvo_test::files_beside(file, "saved").empty()) << "nothing is written before a save";

      ASSERT_TRUE(store.save(file));
      EXPECT_TRUE(unreadable.untouched());
      ryn::HotFolderStoreReport after;
      EXPECT_TRUE(store.load(file, &after)) << "the run reads what it saved beside the file";
      EXPECT_EQ(after.unreadable, "");
      ASSERT_TRUE(store.save(file));
      EXPECT_TRUE(unreadable.untouched());
      EXPECT_EQ(qelvo_test::files_beside(file, "saved"), std::vector<fs::path>{report.saves_to});
      EXPECT_TRUE(qelvo_test::kept_unreadable_copies(file).empty());
    }
  }
}

// A read names the newest save an earlier run made beside a file it could not read, when that
// save is newer than the file: this read takes the file, not the save.
TEST(HotFolderStoreFiles, AReadNamesANewerSaveBesideTheFile) {
  qelvo_test::TempDir dir("hot_stores");
  const std::string file = dir.file("hotfolder_history.json");
  std::ofstream(file) << R"({"events":[]})";
  const std::string older = file + ".saved-20200101-000000";
  const std::string newer = file + ".saved-20200102-000000";
  std::ofstream(older) << R"({"events":[]})";
  std::ofstream(newer) << R"({"events":[]})";
  const auto now = fs::last_write_time(file);
  fs::last_write_time(older, now + std::chrono::hours(1));
  fs::last_write_time(newer, now + std::chrono::hours(2));
  std::vector<ryn::HotFolderEvent> events;
  ryn::HotFolderStoreReport report;
  ASSERT_TRUE(ryn::load_hot_folder_history(events, 0, file, &report));
  EXPECT_EQ(report.earlier_save, newer);
  EXPECT_EQ(report.unreadable, "");

  fs::last_write_time(file, now + std::chrono::hours(3));  // the file was written since
  ryn::HotFolderStoreReport later;
  ASSERT_TRUE(ryn::load_hot_folder_history(events, 0, file, &later));
  EXPECT_EQ(later.earlier_save, "");
}

}  // namespace
