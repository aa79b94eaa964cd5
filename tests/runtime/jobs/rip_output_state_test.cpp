#include "runtime/jobs/rip_output_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/logger.h"
#include "rip_output_support.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/jobs/rip_output_actions.h"
#include "runtime/jobs/rip_output_preview_store.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/jobs/workspace_session.h"
#include "support/small_printer_file.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using nlohmann::json;
using ryn::qtui::PreviewSheet;
using ryn::qtui::QueueItemState;
using Strings = std::vector<std::string>;

class RipOutputState : public ::testing::Test, public qelvo_test::RipOutputHome {
 protected:
  fs::path state_file = ready / "state.json";
  std::vector<fs::path> kept_copies() const { return qelvo_test::kept_unreadable_copies(state_file); }

  std::string file_a = write(home.path() / "out" / "a.prt");
  std::string file_b = write(home.path() / "out" / "b.prt");
  std::string file_c = write(home.path() / "out" / "c.prt");

  // A whole printer file in the own folder of output `id`, where a restore takes its files from.
  std::string own(const std::string& id, const std::string& name = "a.prt") const {
    const fs::path path = ready / sanitize_output_name_component(id) / name;
    if (!fs::exists(path)) {
      fs::create_directories(path.parent_path());
      qelvo_test::write_small_printer_file(path.string());
    }
    return path.string();
  }
  static std::string printer(const fs::path& path) {
    fs::create_directories(path.parent_path());
    qelvo_test::write_small_printer_file(path.string());
    return path.string();
  }

  void write_state(const std::string& text) { write(state_file, text); }
  void write_state(const json& root) { write_state(root.dump(2)); }
  static json entry(std::string id, Strings paths) {
    return json{{"id", std::move(id)}, {"output_paths", std::move(paths)}};
  }
  static const RuntimeQueueRowState* find(const ProductQtRuntimeService& s, const std::string& id) {
    for (const RuntimeQueueRowState& row : s.rip_outputs.rows) {
      if (row.id == id) return &row;
    }
    return nullptr;
  }
  // One top-level output with these files.
  static void append_output(ProductQtRuntimeService& s, const std::string& id, Strings paths) {
    RuntimeQueueRowState row;
    row.id = id;
    RipOutputRecord record;
    record.output_paths = std::move(paths);
    s.rip_outputs.append_rip_output_row(row, record);
  }
  static Strings row_ids(const ProductQtRuntimeService& s) {
    Strings ids;
    for (const RuntimeQueueRowState& row : s.rip_outputs.rows) ids.push_back(row.id);
    return ids;
  }
  static long warnings(const ProductQtRuntimeService& s) {
    const Strings lines = s.runtime_state.log_lines();
    return std::count(lines.begin(), lines.end(), std::string(kRipOutputRestoreWarning));
  }
};

TEST_F(RipOutputState, SaveWritesTheGoldenFile) {
  auto service = make_service();
  service->next_id = 9;
  service->runtime_state.current_rip_output_id = "ripout:6";
  RipOutputStore& store = service->rip_outputs;
  RuntimeQueueRowState group;
  group.id = "ripout:3";
  group.title = "Job";
  group.state_text = "Ready";
  group.state = QueueItemState::ready;
  group.kind = kRipOutputGroupKind;
  group.child_count = 2;
  group.expanded = true;
  group.order_index = 0;  // the record's is written
  RipOutputRecord group_record;
  group_record.output_paths = {file_a, file_b};
  group_record.child_ids = {"ripout:4", "ripout:5"};
  group_record.record_kind = kRipOutputGroupKind;
  group_record.preview_title = "Job";
  group_record.order_index = 2;
  group_record.prepared_for_tcp = true;
  group_record.preview_sheets.resize(1);
  store.append_rip_output_row(group, group_record);
  for (const char* child : {"ripout:4", "ripout:5"}) {
    RuntimeQueueRowState row;
    row.id = child;
    row.kind = kRipOutputChildKind;
    row.parent_id = "ripout:3";
    RipOutputRecord record;
    record.output_paths = {file_a};
    store.append_rip_output_row(row, record);
  }
  RuntimeQueueRowState sent;
  sent.id = "ripout:6";
  sent.title = "Single";
  sent.state_text = "Sent \xE2\x9C\x93";
  sent.state = QueueItemState::sent;
  sent.verified = true;
  sent.order_index = 6;
  RipOutputRecord sent_record;
  sent_record.output_paths = {file_c};
  sent_record.sendable = false;
  sent_record.save_to_folder = true;
  sent_record.preview_title = "Single";
  store.append_rip_output_row(sent, sent_record);
  RuntimeQueueRowState no_files;
  no_files.id = "ripout:7";
  store.append_rip_output_row(no_files, RipOutputRecord{});

  save_rip_output_state(*service);
  wait_for_rip_output_state_save(*service);
  EXPECT_EQ(qelvo_test::read_all(state_file), R"({
  "next_id": 9,
  "next_send_request": 1,
  "outputs": [
    {
      "child_count": 2,
      "child_ids": [
        "ripout:4",
        "ripout:5"
      ],
      "detail": "",
      "expanded": true,
      "id": "ripout:3",
      "kind": "rip_output_group",
      "order_index": 2,
      "output_paths": [
        ")" + file_a + R"(",
        ")" + file_b + R"("
      ],
      "parent_id": "",
      "prepared_for_tcp": true,
      "preview_sheet_count": 1,
      "preview_store_version": 1,
      "preview_title": "Job",
      "record_kind": "rip_output_group",
      "record_parent_id": "",
      "save_to_folder": false,
      "sendable": true,
      "state": "Ready",
      "state_code": "ready",
      "title": "Job",
      "verified": false
    },
    {
      "child_count": 0,
      "child_ids": [],
      "detail": "",
      "expanded": false,
      "id": "ripout:6",
      "kind": "",
      "order_index": 6,
      "output_paths": [
        ")" + file_c + R"("
      ],
      "parent_id": "",
      "prepared_for_tcp": false,
      "preview_sheet_count": 0,
      "preview_store_version": 0,
      "preview_title": "Single",
      "record_kind": "",
      "record_parent_id": "",
      "save_to_folder": true,
      "sendable": false,
      "state": "Sent ✓",
      "state_code": "sent",
      "title": "Single",
      "verified": true
    }
  ],
  "selected_id": "ripout:6",
  "tcp_sends": []
})");
}

TEST_F(RipOutputState, ANewServiceRestoresTheStore) {
  std::vector<PreviewSheet> sheets(3);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    sheets[i].id = "s" + std::to_string(i + 1);
    sheets[i].width_in = 22;
    sheets[i].height_in = 10;
    sheets[i].raster_image = qelvo_test::solid_picture(4, 2, 0xFF0000FFu);
  }
  std::string group;
  std::string single;
  {
    auto service = make_service();
    service->next_id = 20;
    Strings files;
    for (const char* name : {"j_S1.prt", "j_S2.prt", "j_S3.prt"}) {
      files.push_back(printer(ready / "pending_job_1_1" / name));
    }
    single =
        register_rip_job_outputs(*service, "Late", {printer(ready / "pending_job_2_1" / "one.prt")},
                                 {}, QueueItemState::ready, true, false, 9);
    group = register_rip_job_outputs(*service, "Job", files, sheets, QueueItemState::ready, true,
                                     false, 4);
    select_rip_outputs(*service, {group});
    save_rip_output_state(*service);
    qelvo_test::wait_for_preview_stores(*service);
  }
  auto back = make_service();
  EXPECT_EQ(back->next_id, 25u);
  const Strings ids = row_ids(*back);
  ASSERT_EQ(ids,
            (Strings{group, group + ":sheet:1", group + ":sheet:2", group + ":sheet:3", single}));
  const RuntimeQueueRowState& g = *find(*back, group);
  EXPECT_TRUE(g.selected);
  EXPECT_EQ(g.child_count, 3);
  EXPECT_EQ(g.detail, "3 sheets | 22.000 x 30.000 in");
  EXPECT_EQ(g.state, QueueItemState::ready);
  EXPECT_EQ(back->runtime_state.current_rip_output_id, group);
  ASSERT_EQ(back->preview_sheets.size(), 3u);
  EXPECT_EQ(back->preview_sheets[2].raster_width_px, 4);
  EXPECT_EQ(back->preview_title, "Job");
  EXPECT_TRUE(back->any_rip_output_sendable);
  const RipOutputRecord& child = back->rip_outputs.records.at(group + ":sheet:2");
  EXPECT_EQ(child.output_paths, Strings{(ready / "ripout_21" / "j_S2.prt").string()});
  ASSERT_EQ(child.preview_sheets.size(), 1u);
  EXPECT_EQ(child.preview_sheets[0].id, "s2");
  EXPECT_EQ(warnings(*back), 0);
}

TEST_F(RipOutputState, RestoreEdgeCases) {
  // Each case: the state file, then what the restored store must show.
  struct Case {
    const char* name;
    json root;
    std::function<void(const ProductQtRuntimeService&)> check;
  };
  const std::vector<Case> cases = {
      {"next_id raised by the ids",
       json{
           {"next_id", 5},
           {"outputs",
            {entry("ripout:12", {own("ripout:12")}), entry("ripout:abc", {own("ripout:abc")}),
             entry("ripout:", {own("ripout:")})}}},
       [](const ProductQtRuntimeService& s) {
         EXPECT_EQ(s.next_id, 13u);
         EXPECT_EQ(row_ids(s), (Strings{"ripout:12", "ripout:abc", "ripout:"}));
       }},
      {"order from the id or the parent id",
       json{{"outputs",
             {entry("ripout:7", {own("ripout:7")}),
              json{{"id", "x"}, {"parent_id", "ripout:3"}, {"output_paths", {own("x")}}},
              entry("plain", {own("plain")}),
              json{{"id", "ripout:9"}, {"order_index", 4}, {"output_paths", {own("ripout:9")}}}}}},
       [](const ProductQtRuntimeService& s) {
         EXPECT_EQ(row_ids(s), (Strings{"x", "ripout:9", "ripout:7", "plain"}));
         EXPECT_EQ(find(s, "plain")->order_index, 0u);
       }},
      {"older state texts",
       json{
           {"outputs",
            {json{{"id", "ripout:1"}, {"state", "Sent \xE2\x9C\x93"}, {"output_paths", {own("ripout:1")}}},
             json{{"id", "ripout:2"},
                  {"state", "Send failed"},
                  {"verified", true},
                  {"output_paths", {own("ripout:2")}}},
             json{{"id", "ripout:3"}, {"state", "Sending"}, {"output_paths", {own("ripout:3")}}},
             json{{"id", "ripout:4"}, {"state_code", "sent"}, {"output_paths", {own("ripout:4")}}},
             json{
                 {"id", "ripout:5"}, {"state_code", "bogus"}, {"state", ""}, {"output_paths", {own("ripout:5")}}},
             json{{"id", "ripout:6"},
                  {"state_code", 6},
                  {"state", "Sent"},
                  {"output_paths", {own("ripout:6")}}}}}},
       [](const ProductQtRuntimeService& s) {
         EXPECT_EQ(find(s, "ripout:1")->state, QueueItemState::sent);
         EXPECT_TRUE(find(s, "ripout:1")->verified);
         EXPECT_EQ(find(s, "ripout:2")->state, QueueItemState::failed);
         EXPECT_EQ(find(s, "ripout:2")->state_text, "Send failed");
         EXPECT_FALSE(find(s, "ripout:2")->verified);
         EXPECT_EQ(find(s, "ripout:3")->state, QueueItemState::ready);
         EXPECT_EQ(find(s, "ripout:3")->state_text, "Ready");
         EXPECT_EQ(find(s, "ripout:4")->state, QueueItemState::sent);
         EXPECT_EQ(find(s, "ripout:4")->state_text, "ready");
         EXPECT_EQ(find(s, "ripout:5")->state, QueueItemState::unknown);
         EXPECT_EQ(find(s, "ripout:5")->state_text, "Unknown");
         EXPECT_EQ(find(s, "ripout:6")->state, QueueItemState::sent);
       }},
      {"flags, titles and missing files",
       json{{"outputs",
             {json{{"id", "ripout:1"},
                   {"sendable", false},
                   {"save_to_folder", true},
                   {"title", "T"},
                   {"output_paths", {own("ripout:1")}}},
              json{{"id", "ripout:2"}, {"output_paths", {"", (home.path() / "gone.prt").string()}}},
              json{{"id", "ripout:3"},
                   {"output_paths", {(home.path() / "gone.prt").string(), own("ripout:3"), own("ripout:3", "b.prt")}},
                   {"detail", (home.path() / "gone.prt").string()}},
              json{{"id", "ripout:4"}, {"output_paths", {own("ripout:4")}}, {"detail", own("ripout:4")}},
              json{{"output_paths", {own("ripout:5")}}}, json{{"id", ""}, {"output_paths", {own("ripout:5")}}}}},
            {"selected_id", "ripout:2"}},
       [this](const ProductQtRuntimeService& s) {
         EXPECT_EQ(row_ids(s), (Strings{"ripout:1", "ripout:3", "ripout:4"}));
         const RipOutputRecord& one = s.rip_outputs.records.at("ripout:1");
         EXPECT_TRUE(one.prepared_for_tcp);
         EXPECT_EQ(one.preview_title, "T");
         EXPECT_EQ(find(s, "ripout:3")->title, "RIP output");
         EXPECT_EQ(s.rip_outputs.records.at("ripout:3").output_paths,
                   (Strings{own("ripout:3"), own("ripout:3", "b.prt")}));
         EXPECT_NE(find(s, "ripout:3")->detail, "");  // not the first kept path: stays
         EXPECT_EQ(find(s, "ripout:4")->detail, "");
         EXPECT_EQ(s.runtime_state.current_rip_output_id, "");
         for (const RuntimeQueueRowState& row : s.rip_outputs.rows) EXPECT_FALSE(row.selected);
       }},
      {"no outputs key", json{{"next_id", 40}},
       [](const ProductQtRuntimeService& s) {
         EXPECT_TRUE(s.rip_outputs.rows.empty());
         EXPECT_EQ(s.next_id, 40u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_state(c.root);
    auto service = make_service();
    c.check(*service);
    EXPECT_EQ(warnings(*service), 0);
    EXPECT_TRUE(kept_copies().empty());
  }
  fs::remove(state_file);
  auto none = make_service();
  EXPECT_TRUE(none->rip_outputs.rows.empty());
  EXPECT_EQ(none->next_id, 1u);
}

TEST_F(RipOutputState, DetailComesFromThePreviewStore) {
  PreviewSheet first;
  first.id = "a";
  first.width_in = 22;
  first.height_in = 40;
  PreviewSheet second = first;
  second.id = "b";
  second.width_in = 20;
  second.height_in = 60;
  write_preview_sheet_store("ripout:3", {first, second});
  write_state(
      json{{"outputs", {json{{"id", "ripout:3"}, {"detail", "old"}, {"output_paths", {own("ripout:3")}}}}}});
  auto service = make_service();
  EXPECT_EQ(find(*service, "ripout:3")->detail, "2 sheets | 22.000 x 100.000 in");
  EXPECT_EQ(service->rip_outputs.records.at("ripout:3").preview_sheets.size(), 2u);
}

// A start reads the preview stores of all its outputs within one budget (caps made small for the
// test: 6,000 bytes of one index, 20,000 of all, pictures of 1,000 bytes): 15 stores each under
// its cap are read in turn until the next would pass the budget, the rest left as they are and
// said in one line (all 15 were read, whatever they took together); a store over its own cap is
// said and set aside, so that no later start reads it; pictures past their budget are counted in
// a line of their own. Every output is listed, each with its printer file.
TEST_F(RipOutputState, AStartReadsThePreviewStoresWithinOneBudgetAndSaysWhatItLeft) {
  struct SmallCaps {
    SmallCaps() { set_preview_store_caps_for_testing({6000, 20000, 1000}); }
    ~SmallCaps() { set_preview_store_caps_for_testing({}); }
  } caps;
  json outputs = json::array();
  std::vector<fs::path> indexes;
  for (int n = 1; n <= 16; ++n) {
    const std::string id = "ripout:" + std::to_string(n);
    PreviewSheet sheet;
    sheet.id = "sheet-" + std::to_string(n);
    sheet.width_in = 22;
    sheet.height_in = 10;
    ryn::qtui::PreviewSheetItem item;
    item.id = "item";
    // The last store is over its own cap; each other is about 5,000 bytes.
    item.title = std::string(n == 16 ? 7000 : 4500, 't');
    item.thumbnail_image = qelvo_test::solid_picture(10, 10, 0xFF204060u);  // 400 bytes held
    sheet.items.push_back(item);
    write_preview_sheet_store(id, {sheet});
    indexes.push_back(ready / ("ripout_" + std::to_string(n)) / kPreviewSheetStoreFileName);
    outputs.push_back(entry(id, {own(id, "p" + std::to_string(n) + ".prt")}));
  }
  std::uint64_t taken = 0;
  std::size_t fit = 0;
  while (fit < 15 && taken + fs::file_size(indexes[fit]) <= 20000) taken += fs::file_size(indexes[fit++]);
  ASSERT_GE(fit, 3u);
  ASSERT_LT(fit, 15u);
  write_state(json{{"outputs", outputs}});

  auto service = make_service();
  ASSERT_EQ(service->rip_outputs.rows.size(), 16u);
  for (int n = 1; n <= 16; ++n) {
    const RipOutputRecord& record = service->rip_outputs.records.at("ripout:" + std::to_string(n));
    EXPECT_EQ(record.preview_sheets.size(), static_cast<std::size_t>(n) <= fit ? 1u : 0u) << n;
  }
  // Two pictures fit in 1,000 bytes: the third store's item comes back without its picture.
  for (int n = 1; n <= 3; ++n) {
    const ryn::qtui::PreviewSheetItem& item =
        service->rip_outputs.records.at("ripout:" + std::to_string(n)).preview_sheets.at(0).items.at(0);
    EXPECT_EQ(item.thumbnail_image.width, n <= 2 ? 10 : 0) << n;
  }
  const Strings lines = service->runtime_state.log_lines();
  const auto said = [&lines](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  const std::string first_unread =
      indexes[fit].string() + " (" + std::to_string(fs::file_size(indexes[fit])) + " bytes)";
  EXPECT_EQ(said("[WARN] " + std::to_string(15 - fit) +
                 " RIP output preview store(s) were not read: with the stores read before them they would take more "
                 "than the 20000 bytes a start reads of all of them, so their outputs are listed without preview "
                 "sheets (the next start reads them once RIP outputs no longer needed are deleted): " +
                 first_unread + "; "),
            1)
      << ::testing::PrintToString(lines);
  const std::vector<fs::path> aside = qelvo_test::kept_unreadable_copies(indexes[15]);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_FALSE(fs::exists(indexes[15]));
  EXPECT_EQ(said("[WARN] 1 RIP output preview store(s) hold more than the 6000 bytes a start reads of one, so their "
                 "outputs are listed without preview sheets: " +
                 indexes[15].string() + " (" + std::to_string(fs::file_size(aside[0])) + " bytes): set aside as " +
                 aside[0].string() + "."),
            1)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(said("[WARN] " + std::to_string(fit - 2) +
                 " picture(s) of RIP output preview sheets were not loaded: with the pictures loaded before them they "
                 "would take more than the 1000 bytes a start loads of them, so their items are drawn without them."),
            1)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  for (std::size_t n = fit; n < 15; ++n) EXPECT_TRUE(fs::exists(indexes[n])) << indexes[n];
}

TEST_F(RipOutputState, AnUnreadableFileIsKeptBesideBeforeAnythingIsLost) {
  const json good = entry("ripout:1", {own("ripout:1")});
  json bad = entry("ripout:2", {own("ripout:2")});
  bad["child_count"] = "3";
  const std::string partly = json{{"outputs", {good, bad, entry("ripout:3", {own("ripout:3")}), 5}}}.dump(2);
  const std::string full =
      json{{"next_id", 4}, {"outputs", {good, entry("ripout:3", {own("ripout:3")})}}}.dump(2);
  const std::string cut = full.substr(0, full.size() / 2);
  const Strings files = {partly, cut, "[1, 2]", R"({"outputs": {}})"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& text = files[i];
    SCOPED_TRACE(i);
    fs::remove(state_file);
    for (const fs::path& copy : kept_copies()) fs::remove(copy);
    write(ready / "state.json.unreadable-20260101-000000", "older copy");
    write_state(text);
    auto service = make_service();
    wait_for_rip_output_state_save(*service);
    EXPECT_EQ(warnings(*service), i == 0 ? 1 : 0);
    const std::vector<fs::path> copies = kept_copies();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(qelvo_test::read_all(copies[0]), "older copy");  // an earlier copy is never replaced
    EXPECT_EQ(qelvo_test::read_all(copies[1]), text);
    const Strings lines = service->runtime_state.log_lines();
    if (i == 0) {
      // The entries around the ones that cannot be read come back; one line names them and their
      // keys. What was restored is saved at once, so that no later start meets them again.
      EXPECT_EQ(lines.back(), "[WARN] The RIP output state file could not be restored whole; it was kept as " +
                                  copies[1].string() + ".");
      EXPECT_EQ(row_ids(*service), (Strings{"ripout:1", "ripout:3"}));
      EXPECT_EQ(std::count(lines.begin(), lines.end(),
                           "[WARN] RIP output state: 2 entry(ies) were not restored: entry 2 (ripout:2): state key "
                           "'child_count' has the wrong type; entry 4: state entry is not an object."),
                1);
      EXPECT_EQ(json::parse(qelvo_test::read_all(state_file))["outputs"].size(), 2u);
    } else {
      // Nothing of it could be taken: it is set aside, out of the next start's way, in one line
      // that says why and which outputs left the list, by their printer files in their folders.
      EXPECT_EQ(lines, Strings{"[WARN] The RIP output state file could not be restored (" +
                               std::string(i == 1 ? "it is cut short" : "it does not hold RIP outputs as the program saves them") +
                               "); it was set aside as " + copies[1].string() +
                               ", and the RIP output state starts empty; 3 RIP output(s) left the list; their printer "
                               "files are still in " + ready.string() + ": ripout_1/a.prt; ripout_2/a.prt; ripout_3/a.prt."});
      EXPECT_FALSE(fs::exists(state_file));
    }
  }
}

// A state.json cut short, over the outputs of the ready-outputs folder as the program leaves them
// (each output's folder with its printer files and its preview store): one line says the file
// was set aside and names every output that left the list, by the title the text still holds
// before the cut and else by its printer files, where they stay. A RIP's pending-job folder and
// an output folder without a printer file are no output; the line's first three are named, the
// rest in the log file. Nothing of the folder is removed.
TEST_F(RipOutputState, ACutFileNamesTheOutputsThatLeftTheListAndWhereTheirFilesAre) {
  json outputs = json::array();
  Strings files;
  const Strings titles = {"shirts", "Nest 1", "logo", "Nest 2", "caps"};
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    const fs::path folder = ready / ("ripout_" + number);
    Strings paths = {write(folder / (titles[i] + "_" + number + "_S1.prt"))};
    if (i == 1) paths.push_back(write(folder / (titles[i] + "_" + number + "_S2.prt")));
    write(folder / "preview_sheets.json", "{}");
    write(folder / "sheet_1_preview.png", "png");
    files.insert(files.end(), paths.begin(), paths.end());
    outputs.push_back(json{{"id", "ripout:" + number}, {"title", titles[i]}, {"output_paths", paths}});
  }
  write(ready / "pending_job_9_77" / "half.prt", "half");
  write(ready / "ripout_8" / "preview_sheets.json", "{}");
  const std::string whole = json{{"next_id", 9}, {"outputs", outputs}}.dump(2);
  // The cut falls after the second entry's title.
  const std::size_t cut = whole.find("\"ripout:3\"");
  ASSERT_NE(cut, std::string::npos);
  write_state(whole.substr(0, cut));
  std::vector<std::string> logged;
  ryn::ScopedLogSink sink(ryn::Logger::instance(), [&](ryn::LogLevel level, const std::string& line) {
    if (level >= ryn::LogLevel::WARN && line.find("RIP output state: left the list: ") != std::string::npos) {
      logged.push_back(line);
    }
  });
  auto service = make_service();
  const std::vector<fs::path> copies = kept_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(service->runtime_state.log_lines(),
            Strings{"[WARN] The RIP output state file could not be restored (it is cut short); it was set aside as " +
                    copies[0].string() + ", and the RIP output state starts empty; 5 RIP output(s) left the list; "
                    "their printer files are still in " + ready.string() +
                    ": \"shirts\" (ripout_1/shirts_1_S1.prt); \"Nest 1\" (ripout_2/Nest 1_2_S1.prt and 1 other "
                    "printer file(s)); ripout_3/logo_3_S1.prt; 2 more are named in the log file."});
  ASSERT_EQ(logged.size(), 2u) << ::testing::PrintToString(logged);
  EXPECT_NE(logged[0].find("ripout_4/Nest 2_4_S1.prt."), std::string::npos) << logged[0];
  EXPECT_NE(logged[1].find("ripout_5/caps_5_S1.prt."), std::string::npos) << logged[1];
  EXPECT_TRUE(service->rip_outputs.rows.empty());
  for (const std::string& file : files) EXPECT_TRUE(fs::exists(file)) << file;
}

// The restore and the save hold state.json to one size. At a small cap set for the test: a file
// of exactly the cap is restored; one byte more is set aside once (moved, not copied), said, and
// the start goes on with an empty list, and the next start finds nothing more to refuse. A save
// that would write more than the cap keeps the file written before and says so once. At the real
// 64 MiB, a file of one byte more is refused by its size.
TEST_F(RipOutputState, AFileOverTheCapIsSetAsideOnceAndNoSaveWritesOne) {
  struct SmallCap {
    explicit SmallCap(std::uint64_t bytes) { set_rip_output_state_cap_for_testing(bytes); }
    ~SmallCap() { set_rip_output_state_cap_for_testing(0); }
  };
  {
    auto service = make_service();
    append_output(*service, "ripout:1", {own("ripout:1")});
    save_rip_output_state(*service);
  }
  const std::string within = qelvo_test::read_all(state_file);
  SmallCap cap(within.size());
  EXPECT_EQ(row_ids(*make_service()), Strings{"ripout:1"});
  write_state(within + "\n");
  {
    auto service = make_service();
    EXPECT_TRUE(service->rip_outputs.rows.empty());
    const std::vector<fs::path> copies = kept_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_FALSE(fs::exists(state_file));
    EXPECT_EQ(qelvo_test::read_all(copies[0]), within + "\n");
    const std::string at = state_file.string();
    EXPECT_EQ(service->runtime_state.log_lines(),
              Strings{"[WARN] The RIP output state file could not be restored (it is larger than the " +
                      std::to_string(within.size()) + " bytes a start reads); it was set aside as " +
                      copies[0].string() + ", and the RIP output state starts empty; 1 RIP output(s) left the "
                      "list; their printer files are still in " + ready.string() + ": ripout_1/a.prt."});
  }
  {
    auto again = make_service();
    EXPECT_TRUE(again->runtime_state.log_lines().empty());
    EXPECT_EQ(kept_copies().size(), 1u);
    // Outputs that would take more than the cap: the save keeps what was written before.
    append_output(*again, "ripout:1", {file_a});
    save_rip_output_state(*again);
    wait_for_rip_output_state_save(*again);
    const std::string first = qelvo_test::read_all(state_file);
    append_output(*again, "ripout:2", {file_b});
    for (int save = 0; save < 2; ++save) {
      save_rip_output_state(*again);
      wait_for_rip_output_state_save(*again);
    }
    EXPECT_EQ(qelvo_test::read_all(state_file), first);
    const Strings lines = again->runtime_state.log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[WARN] The RIP outputs would take ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" bytes a start reads; the file keeps the outputs saved before."), std::string::npos);
  }
  set_rip_output_state_cap_for_testing(0);
  fs::remove(state_file);
  {
    std::ofstream(state_file).flush();
    fs::resize_file(state_file, kRipOutputStateReadCap + 1);
  }
  auto service = make_service();
  EXPECT_EQ(service->runtime_state.log_lines().size(), 1u);
  EXPECT_FALSE(fs::exists(state_file));
  EXPECT_EQ(kept_copies().size(), 2u);
}

// A raw byte that is not UTF-8 in a printer file's name is read by the escape rule; a number too
// large for a double loses only its entry, named with its place.
TEST_F(RipOutputState, ABadByteOrNumberLosesOnlyItsEntry) {
  const std::string odd = (ready / "ripout_1" / "caf\xE9.prt").string();
  fs::rename(own("ripout:1"), odd);
  std::string text = json{{"outputs", {entry("ripout:1", {"PLACEHOLDER"}), entry("ripout:2", {own("ripout:2")}),
                                       entry("ripout:3", {own("ripout:3")})}}}
                         .dump(2);
  text.replace(text.find("PLACEHOLDER"), 11, odd);
  const std::string second = "\"id\": \"ripout:2\"";
  text.replace(text.find(second), second.size(), second + ", \"order_index\": 1e999999");
  write_state(text);
  auto service = make_service();
  EXPECT_EQ(row_ids(*service), (Strings{"ripout:1", "ripout:3"}));
  ASSERT_EQ(service->rip_outputs.records.count("ripout:1"), 1u);
  EXPECT_EQ(service->rip_outputs.records.at("ripout:1").output_paths, Strings{odd});
  const Strings lines = service->runtime_state.log_lines();
  const auto has = [&](const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  EXPECT_TRUE(has("[WARN] RIP output state: 1 text(s) held bytes that are not UTF-8: entry 1 (ripout:1): key "
                  "'output_paths.0' holds a byte that is not UTF-8 (0xE9) at line "));
  EXPECT_TRUE(has("[WARN] RIP output state: 1 entry(ies) were not restored: entry 2 (ripout:2): key 'order_index' "
                  "holds a number out of range (1e999999) at line "));
  EXPECT_EQ(kept_copies().size(), 1u);
}

// A state.json that exists and cannot be read (a folder in its place) restores nothing, says why,
// and no save goes over it: the session saves beside it.
TEST_F(RipOutputState, AFileThatCannotBeReadIsNeverWrittenOver) {
  fs::create_directories(state_file);
  auto service = make_service();
  const std::string at = state_file.string();
  ASSERT_EQ(service->held_store_files.count(at), 1u);
  const std::string beside = service->held_store_files.at(at);
  EXPECT_EQ(service->runtime_state.log_lines(),
            (Strings{kRipOutputRestoreWarning, "[WARN] Path is not a regular file: " + at + ".",
                     "[WARN] The RIP output state file " + at +
                         " could not be read nor copied; it is left as it is, and this session saves the RIP output "
                         "state to " + beside + "."}));
  append_output(*service, "ripout:1", {file_a});
  save_rip_output_state(*service);
  wait_for_rip_output_state_save(*service);
  EXPECT_TRUE(fs::is_directory(state_file));
  EXPECT_EQ(json::parse(qelvo_test::read_all(beside))["outputs"][0]["id"], "ripout:1");
}

// The save is made on the calling (GUI) thread and written by the service's writer: with the
// writer held, the save returns and the file is not written yet, and a workspace save handed over
// after it waits for it (a RIP's completion removes its row from the list and records its output:
// a kill between the two writes never leaves the list without the row while the outputs' file
// lacks the output). Released, both files are written.
TEST_F(RipOutputState, TheSaveIsWrittenApartAndTheWorkspaceWaitsForIt) {
  auto service = make_service();
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  service->rip_output_writer.submit([&started, released] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  append_output(*service, "ripout:1", {file_a});
  save_rip_output_state(*service);
  save_workspace_session_in_background(*service);
  const fs::path workspace = workspace_session_path();
  // Without the wait the workspace writer writes at once; with it, never while the state is held.
  for (int i = 0; i < 50 && service->workspace_writer.runs() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(service->workspace_writer.runs(), 0u);
  EXPECT_FALSE(fs::exists(workspace));
  EXPECT_FALSE(fs::exists(state_file));
  release.set_value();
  wait_for_workspace_session_save(*service);
  EXPECT_TRUE(fs::exists(workspace));
  EXPECT_EQ(json::parse(qelvo_test::read_all(state_file))["outputs"][0]["id"], "ripout:1");
}

// The same for the hot folder's journal: a source marked done by a RIP's cleanup is in the
// journal's file before the list without its row is (a start after a kill between the two would
// import it again).
TEST_F(RipOutputState, AWorkspaceSaveWaitsForTheHotFolderJournal) {
  auto service = make_service();
  auto started = std::make_shared<std::promise<void>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ryn::gui::runtime::ProductGuiHotFolderSession& hot = service->hotfolder_session;
  hot.service_factory = [started, calls, released](ryn::HotFolderSettings s, ryn::HotFolderState j,
                                                   ryn::HotFolderServiceCallbacks c) {
    ryn::HotFolderServiceEnvironment env;
    env.start_thread = [](std::thread&, std::function<void()>) { return true; };
    auto save = [started, calls, released](const ryn::HotFolderState&) {
      if (calls->fetch_add(1) == 0) started->set_value();
      released.wait();
      return true;
    };
    return std::make_unique<ryn::HotFolderService>(std::move(s), std::move(j), std::move(c), save,
                                                   std::move(env));
  };
  hot.settings.enabled = true;
  hot.settings.folder_path = (home.path() / "out").string();
  hot.sync_service();
  ASSERT_TRUE(hot.service);
  ryn::HotFolderReadyFile source;
  source.normalized_path = file_a;
  std::string error;
  ASSERT_TRUE(hot.mark_processed({source}, error));
  started->get_future().wait();
  save_workspace_session_in_background(*service);
  for (int i = 0; i < 50 && service->workspace_writer.runs() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(service->workspace_writer.runs(), 0u);
  EXPECT_FALSE(fs::exists(workspace_session_path()));
  release.set_value();
  wait_for_workspace_session_save(*service);
  EXPECT_TRUE(fs::exists(workspace_session_path()));
  EXPECT_EQ(calls->load(), 1);
}

TEST_F(RipOutputState, ASaveKilledAtAnyMomentLeavesAFileThatRestores) {
  auto service = make_service();
  for (int i = 0; i < 50; ++i) {
    RuntimeQueueRowState row;
    row.id = "ripout:" + std::to_string(i + 1);
    row.title = std::string(200, 't');
    RipOutputRecord record;
    record.output_paths = {own(row.id, "a.prt"), own(row.id, "b.prt"), own(row.id, "c.prt")};
    service->rip_outputs.append_rip_output_row(row, record);
  }
  save_rip_output_state(*service);
  wait_for_rip_output_state_save(*service);
  for (int round = 0; round < 6; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The parent's writer thread is not in the child: a service of its own writes there.
      auto own = make_service();
      for (;;) {
        save_rip_output_state(*own);
        wait_for_rip_output_state_save(*own);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15 + 11 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto back = make_service();
    EXPECT_EQ(back->rip_outputs.rows.size(), 50u);
    EXPECT_EQ(warnings(*back), 0);
  }
  EXPECT_TRUE(kept_copies().empty());
}

TEST(TrailingIdNumber, ReadsTheTextAfterTheLastColon) {
  EXPECT_EQ(trailing_id_number("ripout:12"), 12u);
  EXPECT_EQ(trailing_id_number("ripout:3:sheet: 2x"), 2u);
  EXPECT_EQ(trailing_id_number("ripout:+7"), 7u);
  EXPECT_EQ(trailing_id_number("ripout:abc"), 0u);
  EXPECT_EQ(trailing_id_number("ripout:"), 0u);
  EXPECT_EQ(trailing_id_number("ripout"), 0u);
  EXPECT_EQ(trailing_id_number("ripout:99999999999999999999"), 0u);
}

}  // namespace
