#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <utility>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_exit_notes.h"
#include "runtime/jobs/row_effects_json.h"
#include "runtime/jobs/stored_files.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using nlohmann::json;
using ryn::qtui::PreparationRow;
using Strings = std::vector<std::string>;

// The workspace file's two hooks, and the metadata tasks a restore queues.
struct WorkspaceHooks : ProductQtRuntimeHooks {
  Strings metadata_tasks;
  bool sliced = false;  // the program's start: the rows enter at the poll
  void sweep_unfinished_rip_work(ProductQtRuntimeService& s) override { report_rips_stopped_at_last_exit(s); }
  void restore_workspace_session(ProductQtRuntimeService& s) override {
    if (sliced) {
      start_workspace_restore(s);
    } else {
      ryn::gui::runtime::restore_workspace_session(s);
    }
  }
  void save_workspace_session(ProductQtRuntimeService& s) override {
    ryn::gui::runtime::save_workspace_session(s);
  }
  void enqueue_file_preview_task(ProductQtRuntimeService&, const std::string& id,
                                 bool thumbnail_only) override {
    if (!thumbnail_only) metadata_tasks.push_back(id);
  }
};

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

PreparationRow make_row(std::string id, std::string kind, std::string parent, std::string path,
                        std::string title) {
  PreparationRow row;
  row.id = std::move(id);
  row.kind = std::move(kind);
  row.parent_id = std::move(parent);
  row.thumbnail_path = path;
  row.subtitle = path;
  row.title = std::move(title);
  row.quantity = row.kind == "nest" ? 0 : 1;
  return row;
}

class WorkspaceTest : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_workspace"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  std::filesystem::path config = home.path() / "QELVO";
  std::filesystem::path file = config / "workspace_session.json";
  std::string a = home.file("a.png");
  std::string b = home.file("b.png");
  std::string c = home.file("c.png");
  std::shared_ptr<WorkspaceHooks> hooks;

  void SetUp() override {
    for (const std::string& path : {a, b, c}) write_file(path, "x");
  }
  std::unique_ptr<ProductQtRuntimeService> make_service(std::string nest_mode = "box", bool sliced = false) {
    hooks = std::make_shared<WorkspaceHooks>();
    hooks->sliced = sliced;
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    ryn::RipSettings settings;
    settings.default_nesting_mode = std::move(nest_mode);
    settings.filename_copies.enabled = true;
    return std::make_unique<ProductQtRuntimeService>(settings, ryn::JobSettings{}, options);
  }
  static Strings logs(const ProductQtRuntimeService& s) { return s.runtime_state.log_lines(); }
  static Strings ids(const ProductQtRuntimeService& s) {
    Strings out;
    for (const PreparationRow& row : s.preparation_rows) out.push_back(row.id);
    return out;
  }
  void write_session(const json& root) {
    std::filesystem::create_directories(config);
    write_file(file, root.dump(2));
  }
  static json row_json(std::string id, std::string kind, std::string parent, std::string path) {
    return json{{"id", id}, {"kind", kind}, {"parent_id", parent}, {"thumbnail_path", path}};
  }
  json nest_of_two() const {
    return json{{"next_id", 5},
                {"rows", json::array({row_json("nest:1", "nest", "", ""),
                                      row_json("nestfile:1:file:2", "nest_file", "nest:1", a),
                                      row_json("nestfile:1:file:3", "nest_file", "nest:1", b)})}};
  }
};

TEST(WorkspaceIdentity, JsonFormAndReading) {
  ryn::SourceIdentitySnapshot identity;
  identity.source_backed = true;
  identity.kind = static_cast<ryn::SourceIdentityKind>(7);
  identity.normalized_path = "/in/a.png";
  identity.size_bytes = 12;
  identity.last_write_unix_seconds = -3;
  identity.fingerprint = "f";
  EXPECT_EQ(source_identity_to_json(identity).dump(),
            R"({"content_signature":"","fingerprint":"f","kind":"image_file","last_write_unix_seconds":-3,"normalized_path":"/in/a.png","size_bytes":12,"source_backed":true})");
  identity.kind = ryn::SourceIdentityKind::zip_archive;
  ryn::SourceIdentitySnapshot back;
  ASSERT_TRUE(source_identity_from_json(source_identity_to_json(identity), back));
  EXPECT_EQ(back.kind, ryn::SourceIdentityKind::zip_archive);
  EXPECT_EQ(back.last_write_unix_seconds, -3);
  EXPECT_FALSE(source_identity_from_json(json::array(), back));
  EXPECT_FALSE(source_identity_from_json(json{{"source_backed", true}}, back));
}

TEST_F(WorkspaceTest, SaveWritesGoldenBytesAndANewServiceRestoresThem) {
  {
    auto service = make_service();
    service->preparation_rows = {make_row("nest:1", "nest", "", "", "Gang"),
                                 make_row("nestfile:1:file:2", "nest_file", "nest:1", a, "a"),
                                 make_row("nestfile:1:file:3", "nest_file", "nest:1", b, "b"),
                                 make_row("file:4", "file", "", c, "c")};
    service->preparation_rows[0].nest_mode = "vector";
    service->preparation_rows[0].expanded = true;
    service->preparation_rows[3].quantity = 3;
    service->next_id = 9;
    service->size_overrides["file:4"] = {2.5, 4.0};
    service->size_overrides["nestfile:1:file:2"] = {0.0, 4.0};  // not valid: not written
    RuntimeFilePreviewMeta meta;
    meta.has_identity = true;
    meta.identity.source_backed = true;
    meta.identity.normalized_path = c;
    meta.identity.size_bytes = 1;
    meta.identity.last_write_unix_seconds = 1700000000;
    meta.identity.fingerprint = "fp";
    meta.source_lifecycle_managed = true;  // a hot-folder row
    service->file_preview_meta["file:4"] = meta;
    service->runtime_state.selected_preparation_ids = {"file:4", "nest:1"};
    service->runtime_state.selected_nest_id = "nest:1";
  }  // the destructor saves
  const auto row = [](const std::string& id, const std::string& kind, const std::string& parent,
                      const std::string& path, const std::string& title, int quantity,
                      const std::string& mode, bool expanded, const std::string& extra) {
    return "    {\n      \"edit_single_copy_active\": false,\n      \"expanded\": " +
           std::string(expanded ? "true" : "false") + ",\n      \"id\": \"" + id +
           "\",\n      \"kind\": \"" + kind + "\",\n      \"nest_mode\": \"" + mode +
           "\",\n      \"page_count\": 1,\n      \"page_index\": 0,\n      \"parent_id\": \"" +
           parent + "\",\n      \"quantity\": " + std::to_string(quantity) + ",\n" + extra +
           "      \"subtitle\": \"" + path + "\",\n      \"thumbnail_path\": \"" + path +
           "\",\n      \"title\": \"" + title + "\"\n    }";
  };
  const std::string identity =
      "      \"size_override_height_in\": 4.0,\n      \"size_override_width_in\": 2.5,\n"
      "      \"source_identity\": {\n        \"content_signature\": \"\",\n"
      "        \"fingerprint\": \"fp\",\n        \"kind\": \"image_file\",\n"
      "        \"last_write_unix_seconds\": 1700000000,\n        \"normalized_path\": \"" +
      c + "\",\n        \"size_bytes\": 1,\n        \"source_backed\": true\n      },\n" +
      "      \"source_lifecycle_managed\": true,\n";
  const std::string golden =
      "{\n  \"edit_single_copy_file_id\": \"\",\n  \"next_id\": 9,\n  \"rows\": [\n" +
      row("nest:1", "nest", "", "", "Gang", 0, "vector", true, "") + ",\n" +
      row("nestfile:1:file:2", "nest_file", "nest:1", a, "a", 1, "", false, "") + ",\n" +
      row("nestfile:1:file:3", "nest_file", "nest:1", b, "b", 1, "", false, "") + ",\n" +
      row("file:4", "file", "", c, "c", 3, "", false, identity) +
      "\n  ],\n  \"selected_nest_file_id\": \"\",\n  \"selected_nest_id\": \"nest:1\",\n"
      "  \"selected_preparation_ids\": [\n    \"file:4\",\n    \"nest:1\"\n  ],\n"
      "  \"version\": 1\n}";
  EXPECT_EQ(qelvo_test::read_all(file), golden);

  auto restored = make_service();
  EXPECT_EQ(ids(*restored), (Strings{"nest:1", "nestfile:1:file:2", "nestfile:1:file:3", "file:4"}));
  EXPECT_EQ(restored->next_id, 9u);
  EXPECT_EQ(restored->runtime_state.selected_preparation_ids,
            (std::set<std::string>{"file:4", "nest:1"}));
  EXPECT_EQ(restored->runtime_state.selected_nest_id, "nest:1");
  EXPECT_EQ(restored->size_overrides, (std::map<std::string, std::pair<double, double>>{
                                          {"file:4", {2.5, 4.0}}}));
  ASSERT_EQ(restored->file_preview_meta.count("file:4"), 1u);
  const RuntimeFilePreviewMeta& meta = restored->file_preview_meta.at("file:4");
  EXPECT_TRUE(meta.has_identity && meta.source_lifecycle_managed && !meta.loaded);
  EXPECT_EQ(meta.identity.fingerprint, "fp");
  EXPECT_EQ(meta.source_path, c);
  EXPECT_EQ(restored->preparation_rows[0].copies_text, "2 files");
  EXPECT_EQ(restored->preparation_rows[3].size_text, "Loading...");
  EXPECT_EQ(hooks->metadata_tasks, (Strings{"nestfile:1:file:2", "nestfile:1:file:3", "file:4"}));
  EXPECT_EQ(logs(*restored).back(), "[INFO] Workspace session restored (4 item(s)).");
}

// A nest comes back folded or open as the operator left it (a big PDF's nest is listed folded
// until the operator opens it; one opened stays open).
TEST_F(WorkspaceTest, ANestComesBackFoldedOrOpenAsItWasLeft) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open);
    {
      auto service = make_service();
      service->preparation_rows = {make_row("nest:1", "nest", "", "", "Book"),
                                   make_row("nestfile:1:file:2", "nest_file", "nest:1", a, "p1"),
                                   make_row("file:3", "file", "", b, "loose")};
      service->preparation_rows[0].expanded = open;
    }  // the destructor saves
    auto restored = make_service();
    ASSERT_EQ(ids(*restored), (Strings{"nest:1", "nestfile:1:file:2", "file:3"}));
    EXPECT_EQ(restored->preparation_rows[0].expanded, open);
  }
}

// Why a row's file could not be read is kept with the identity of that file (and only with
// one: without it a later start could not tell the file unchanged), comes back for the metadata
// task to judge, and is kept again by a session that has not looked at the row yet.
TEST_F(WorkspaceTest, ARefusalIsKeptWithTheIdentityOfItsFile) {
  const std::string reason = "RasterSource(PNG): libpng row read failed: Read Error";
  {
    auto service = make_service();
    service->preparation_rows = {make_row("file:1", "file", "", a, "a"),
                                 make_row("file:2", "file", "", b, "b")};
    for (PreparationRow& row : service->preparation_rows) row.source_error = reason;
    RuntimeFilePreviewMeta meta;
    meta.has_identity = meta.identity.source_backed = true;
    meta.identity.normalized_path = a;
    service->file_preview_meta["file:1"] = meta;
  }
  const json saved = json::parse(qelvo_test::read_all(file));
  EXPECT_EQ(saved["rows"][0].value("source_read_refusal", ""), reason);
  EXPECT_FALSE(saved["rows"][1].contains("source_read_refusal"));
  for (int start = 0; start < 2; ++start) {
    auto restored = make_service();
    EXPECT_EQ(restored->file_preview_meta.at("file:1").remembered_refusal, reason) << start;
    EXPECT_EQ(restored->file_preview_meta.count("file:2"), 0u) << start;
    EXPECT_TRUE(restored->preparation_rows[0].source_error.empty()) << start;
    EXPECT_EQ(hooks->metadata_tasks, (Strings{"file:1", "file:2"})) << start;
  }
}

// What a probe measured of a row's file is kept with the identity of that file, comes back (not
// loaded) for the metadata task to take while the file is unchanged, and is kept again by a session
// that has not looked at the row yet. Measures that are not whole or out of range come back as none:
// the file is probed again.
TEST_F(WorkspaceTest, MeasuresAreKeptWithTheIdentityOfTheirFile) {
  SourceMeasures measured;
  measured.page_count = 19000;
  measured.source_kind = 3;
  measured.pixel_width = 300;
  measured.pixel_height = 600;
  measured.dpi_x = measured.dpi_y = 300.0f;
  measured.print_width_in = 1.0f;
  measured.print_height_in = 2.0f;
  measured.channel_count = 4;
  measured.content_bounds = {1, 2, 3, 4};
  measured.crop = {5, 6, 7, 8};
  measured.crop_checked = measured.auto_crop = true;
  measured.cmyk = true;
  measured.embedded_profile = {true, "Adobe RGB (1998)"};
  {
    auto service = make_service();
    service->preparation_rows = {make_row("file:1", "file", "", a, "a"), make_row("file:2", "file", "", b, "b")};
    RuntimeFilePreviewMeta meta;
    meta.has_identity = meta.identity.source_backed = true;
    meta.identity.normalized_path = a;
    put_source_measures(meta, measured);
    meta.loaded = true;
    service->file_preview_meta["file:1"] = meta;
    meta.loaded = false;  // measured, but not read yet: nothing to keep
    meta.identity.normalized_path = b;
    service->file_preview_meta["file:2"] = meta;
  }
  const json saved = json::parse(qelvo_test::read_all(file));
  ASSERT_TRUE(saved["rows"][0].contains("source_measures"));
  EXPECT_FALSE(saved["rows"][1].contains("source_measures"));
  for (int start = 0; start < 2; ++start) {
    auto restored = make_service();
    const RuntimeFilePreviewMeta& meta = restored->file_preview_meta.at("file:1");
    EXPECT_FALSE(meta.loaded) << start;
    ASSERT_TRUE(meta.remembered_measures.has_value()) << start;
    EXPECT_TRUE(*meta.remembered_measures == measured) << start;
    EXPECT_EQ(hooks->metadata_tasks, (Strings{"file:1", "file:2"})) << start;
  }

  // Resolutions no artwork has (kept by versions that took any the file stated) are read again.
  const std::pair<const char*, json> damaged[] = {
      {"pixel_width", 0},     {"pixel_width", -4},           {"dpi_x", "300"},
      {"print_width_in", 0.0}, {"crop", json::array({1, 2})}, {"auto_crop", nullptr},
      {"dpi_x", 5.0e5},       {"dpi_y", 0.5}};
  for (const auto& [key, value] : damaged) {
    json root = saved;
    if (value.is_null()) {
      root["rows"][0]["source_measures"].erase(key);
    } else {
      root["rows"][0]["source_measures"][key] = value;
    }
    write_session(root);
    auto restored = make_service();
    ASSERT_EQ(ids(*restored), (Strings{"file:1", "file:2"})) << key;
    EXPECT_FALSE(restored->file_preview_meta.at("file:1").remembered_measures.has_value()) << key << " " << value;
    EXPECT_TRUE(restored->file_preview_meta.at("file:1").has_identity) << key;
  }
  // A session saved before the colour facts were kept: its measures hold, with no profile.
  json older = saved;
  for (const char* key : {"cmyk", "embedded_profile", "embedded_profile_description"})
    older["rows"][0]["source_measures"].erase(key);
  write_session(older);
  auto restored = make_service();
  const std::optional<SourceMeasures>& kept = restored->file_preview_meta.at("file:1").remembered_measures;
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->embedded_profile.present);
  EXPECT_FALSE(kept->cmyk);
  EXPECT_EQ(kept->pixel_width, 300u);
  // A profile name stored with controls in it (by an earlier version, or edited) comes back as
  // the readers name profiles: without them, bidirectional ones included.
  json named = saved;
  named["rows"][0]["source_measures"]["embedded_profile"] = true;
  named["rows"][0]["source_measures"]["embedded_profile_description"] =
      "\xE2\x80\xAE" "FDP.tnirp\xE2\x80\xAC\n";
  write_session(named);
  const std::optional<SourceMeasures> renamed =
      make_service()->file_preview_meta.at("file:1").remembered_measures;
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->embedded_profile.description, "FDP.tnirp");
}

// Rows whose files are gone, and nests left without files, are skipped, counted and named by
// the titles the list showed them by, with why.
TEST_F(WorkspaceTest, MissingSourcesAreSkippedCountedAndNamed) {
  const auto titled = [&] {
    json root = nest_of_two();
    root["rows"][0]["title"] = "Shirts";
    root["rows"][1]["title"] = "front.png";
    root["rows"][2]["title"] = "back.psd";
    return root;
  };
  {
    write_session(titled());
    std::filesystem::remove(b);
    auto service = make_service();
    EXPECT_EQ(ids(*service), (Strings{"nest:1", "nestfile:1:file:2"}));
    EXPECT_EQ(service->preparation_rows[0].copies_text, "1 file");
    EXPECT_EQ(service->runtime_state.selected_preparation_ids, std::set<std::string>{"nest:1"});
    EXPECT_EQ(logs(*service).back(),
              "[INFO] Workspace session restored (2 item(s), skipped 1 missing/stale item(s)): back.psd: its "
              "file " + b + " is gone.");
  }
  {
    json root = titled();
    root["rows"].push_back(row_json("file:4", "file", "", c));
    write_session(root);
    std::filesystem::remove(a);
    auto service = make_service();
    EXPECT_EQ(ids(*service), Strings{"file:4"});
    EXPECT_EQ(logs(*service).back(),
              "[INFO] Workspace session restored (1 item(s), skipped 3 missing/stale item(s)): front.png: its "
              "file " + a + " is gone; back.psd: its file " + b + " is gone; Shirts: none of its files is left.");
  }
  {
    write_session(nest_of_two());  // both members gone: nothing at all is left; no titles: the ids
    auto service = make_service();
    EXPECT_TRUE(service->preparation_rows.empty());
    EXPECT_EQ(logs(*service).back(),
              "[WARN] Workspace session skipped missing source file(s): nestfile:1:file:2: its file " + a +
                  " is gone; nestfile:1:file:3: its file " + b + " is gone; Nest: none of its files is left.");
    EXPECT_EQ(service->next_id, 5u);
  }
}

TEST_F(WorkspaceTest, RowRulesCounterAndSelection) {
  json copies = row_json("file:17", "file", "", a);
  copies["title"] = "logo copies 3.png";
  copies["quantity"] = 0;
  json kept = row_json("file:2", "file", "", b);
  kept["title"] = "logo copies 3.png";
  kept["quantity"] = 4;
  json twin = row_json("file:2", "file", "", c);
  json by_subtitle = row_json("file:5", "file", "", "");
  by_subtitle["subtitle"] = c;
  json nest = row_json("nest:8", "nest", "", "");
  json member = row_json("nestfile:8:file:9", "nest_file", "nest:8", a);
  json other = row_json("ripout:3", "rip_output", "", a);
  write_session(json{{"next_id", 3},
                     {"rows", json::array({copies, kept, twin, by_subtitle, nest, member, other})},
                     {"selected_preparation_ids", json::array({"file:99", 7})},
                     {"selected_nest_file_id", "nestfile:8:file:404"}});
  auto service = make_service("vector_grouped");
  EXPECT_EQ(ids(*service), (Strings{"file:17", "file:2", "file:2", "file:5", "nest:8",
                                    "nestfile:8:file:9"}));
  EXPECT_EQ(service->preparation_rows[0].quantity, 3);
  EXPECT_EQ(service->preparation_rows[1].quantity, 4);
  EXPECT_EQ(service->preparation_rows[2].quantity, 1);
  EXPECT_EQ(service->preparation_rows[3].thumbnail_path, c);
  EXPECT_EQ(service->preparation_rows[4].nest_mode, "vector_grouped");
  EXPECT_EQ(service->preparation_rows[4].title, "Nest");
  EXPECT_EQ(service->next_id, 18u);
  EXPECT_EQ(service->runtime_state.selected_preparation_ids, std::set<std::string>{"file:17"});
  EXPECT_EQ(service->runtime_state.selected_nest_file_id, "");
  EXPECT_EQ(logs(*service).back(),
            "[INFO] Workspace session restored (6 item(s), skipped 1 missing/stale item(s)): ripout:3: it is "
            "no kind of row the list holds.");
}

TEST_F(WorkspaceTest, CounterStaysWhenAlreadyHigher) {
  write_session(json{{"next_id", 40}, {"rows", json::array({row_json("file:17", "file", "", a)})}});
  EXPECT_EQ(make_service()->next_id, 40u);
}

TEST_F(WorkspaceTest, AFileThatCannotBeTakenIsKeptAside) {
  std::string quantity_text = nest_of_two().dump(2);
  quantity_text.replace(quantity_text.find("\"next_id\": 5"), 12, "\"next_id\": \"5\"");
  json rows_object = nest_of_two();
  rows_object["rows"] = json::object();
  const std::string over_cap =
      nest_of_two().dump() + std::string(static_cast<std::size_t>(kWorkspaceSessionReadCap), ' ');
  const std::string at = file.string();
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"cut off", nest_of_two().dump(2).substr(0, 40),
       "Cannot parse JSON: " + at + " at line 5, column 5, byte offset 40"},
      {"over the read cap", over_cap,
       "File exceeds size cap (" + std::to_string(over_cap.size()) + " bytes > 67108864 bytes): " + at},
      {"string next_id", quantity_text, "Workspace session file " + at + ": key 'next_id' has the wrong type"},
      {"rows not an array", rows_object.dump(2), "Workspace session file " + at + ": key 'rows' has the wrong type"},
      {"root array", "[1]", "Workspace session file " + at + ": it is not an object"},
  };
  for (const auto& [name, bytes, reason] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    write_file(file, bytes);
    {
      auto service = make_service();
      EXPECT_TRUE(service->preparation_rows.empty());
      const std::vector<std::filesystem::path> copies = qelvo_test::kept_unreadable_copies(file);
      ASSERT_EQ(copies.size(), 1u);
      // Nothing of it was taken: it is set aside whole, out of the next start's way.
      EXPECT_EQ(logs(*service), (Strings{"[WARN] Could not read workspace session state.", "[WARN] " + reason + ".",
                                         "[WARN] The workspace session file could not be restored; it was set aside "
                                         "as " + copies[0].string() + ", and the workspace session starts empty."}));
      EXPECT_FALSE(std::filesystem::exists(file));
      EXPECT_EQ(qelvo_test::read_all(copies[0]), bytes);
      service->preparation_rows = {make_row("file:1", "file", "", a, "a")};
    }
    EXPECT_EQ(qelvo_test::read_all(qelvo_test::kept_unreadable_copies(file).at(0)), bytes);
    const json saved = json::parse(qelvo_test::read_all(file));
    EXPECT_EQ(saved["rows"].size(), 1u);
  }
}

// The RIPs the last exit cancelled are said at the next start as the list it restores holds
// their rows: a long list restored apart from the window first, and a list whose file was set
// aside holds none of them (a note of an earlier version names no rows: their titles count).
TEST_F(WorkspaceTest, TheRipsTheLastExitCancelledAreSaidAsTheListHoldsTheirRows) {
  struct Slicing {
    Slicing() { set_list_fill_slicing_for_testing(1, std::chrono::milliseconds(0)); }
    ~Slicing() { set_list_fill_slicing_for_testing(0, std::chrono::milliseconds(-1)); }
  };
  Strings many;
  for (int i = 0; i < 10; ++i) many.push_back("r" + std::to_string(i));
  const struct {
    const char* name;
    std::string workspace;
    json note;
    bool sliced;
    std::string said;
  } cases[] = {
      {"one of three rows listed, the list restored apart", nest_of_two().dump(),
       json{{"version", 1}, {"titles", {"n1", "x", "y"}}, {"rows", {"nest:1", "file:8", "file:9"}}}, true,
       "The last exit cancelled the RIPs of n1, x and y, so no printer files of them were written; 1 of "
       "their 3 rows is in the list."},
      {"every row listed", nest_of_two().dump(),
       json{{"version", 1}, {"titles", {"n1", "m2"}}, {"rows", {"nest:1", "nestfile:1:file:3"}}}, false,
       "The last exit cancelled the RIPs of n1 and m2, so no printer files of them were written; their rows "
       "are in the list."},
      {"the list's file set aside", nest_of_two().dump().substr(0, 40), json{{"version", 1}, {"titles", many}},
       false,
       "The last exit cancelled the RIPs of r0, r1, r2 and 7 more, so no printer files of them were written; "
       "their rows are not in the list."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    write_file(file, c.workspace);
    write_file(rips_stopped_at_exit_path(), c.note.dump());
    std::optional<Slicing> slicing;
    if (c.sliced) slicing.emplace();
    auto service = make_service("box", c.sliced);
    const auto said = [&] {
      Strings lines;
      for (const std::string& line : logs(*service)) {
        if (line.find("The last exit cancelled") != std::string::npos) lines.push_back(line);
      }
      return lines;
    };
    if (c.sliced) {
      EXPECT_TRUE(said().empty()) << "said before the list is whole";
      while (continue_workspace_restore(*service)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(said(), Strings{"[WARN] " + c.said});
    EXPECT_EQ(service->runtime_state.status_text(), c.said);
    EXPECT_FALSE(std::filesystem::exists(rips_stopped_at_exit_path()));
  }
}

// A stored file left as it is says what failed: one that could not be read could not be copied
// either; one that was read (its text the fault) could not be set aside, and why.
TEST(StoredFiles, AFileLeftAsItIsSaysWhatFailed) {
  ryn::StoredFileKeeping unreadable;
  unreadable.left_as_it_is = true;
  unreadable.saves_to = "/c/state.json.saved-1";
  EXPECT_EQ(stored_file_left_line("RIP output", "/c/state.json", unreadable),
            "[WARN] The RIP output file /c/state.json could not be read nor copied; it is left as it is, and this "
            "session saves the RIP output to /c/state.json.saved-1.");
  ryn::StoredFileKeeping read = unreadable;
  read.not_moved = "renaming it to '/c/state.json.unreadable-1' failed: Permission denied";
  read.saves_to.clear();
  EXPECT_EQ(stored_file_left_line("RIP output", "/c/state.json", read),
            "[WARN] The RIP output file /c/state.json could not be set aside (renaming it to "
            "'/c/state.json.unreadable-1' failed: Permission denied); it is left as it is, and this session does not "
            "save the RIP output (no name beside it is free).");
}

TEST_F(WorkspaceTest, ARowOfTheWrongKindsIsLeftOutAloneAndTheFileKept) {
  json session = nest_of_two();
  session["rows"].push_back(row_json("file:4", "file", "", c));
  session["rows"][2]["quantity"] = "2";  // the second file of the nest
  session["rows"].push_back(7);
  const std::string bytes = session.dump(2);
  std::filesystem::create_directories(config);
  write_file(file, bytes);
  {
    auto service = make_service();
    EXPECT_EQ(ids(*service), (Strings{"nest:1", "nestfile:1:file:2", "file:4"}));
    const std::vector<std::filesystem::path> copies = qelvo_test::kept_unreadable_copies(file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(logs(*service),
              (Strings{"[WARN] Workspace session: 2 row(s) were not restored: row 3 (nestfile:1:file:3): key "
                       "'quantity' has the wrong type; row 5: it is not an object.",
                       "[INFO] Workspace session restored (3 item(s), left out 2 item(s) that could not be read).",
                       "[WARN] The workspace session file could not be restored whole; it was kept as " +
                           copies[0].string() + "."}));
  }
  // The exit save wrote what was restored; the copy holds the row that was not.
  EXPECT_EQ(json::parse(qelvo_test::read_all(file))["rows"].size(), 3u);
  EXPECT_EQ(qelvo_test::read_all(qelvo_test::kept_unreadable_copies(file).at(0)), bytes);
}

// A title saved with a bidirectional control in it (by a version that kept them) comes back
// without it: the list shows names as it makes them now. The path stays as it is.
TEST_F(WorkspaceTest, ATitleWithBidirectionalControlsComesBackWithoutThem) {
  const std::string named = home.file("n05_abc\u202Edef.png");
  write_file(named, "x");
  json row = row_json("file:1", "file", "", named);
  row["title"] = "n05_abc\u202Edef.png";
  write_session(json{{"next_id", 2}, {"rows", json::array({row})}});
  auto service = make_service();
  ASSERT_EQ(service->preparation_rows.size(), 1u);
  EXPECT_EQ(service->preparation_rows[0].title, "n05_abcdef.png");
  EXPECT_EQ(service->preparation_rows[0].subtitle, named);
}

TEST_F(WorkspaceTest, NamesThatAreNotUtf8SurviveARestart) {
  const std::string odd = home.file("bad\xFE name\xC3.png");
  write_file(odd, "x");
  {
    auto service = make_service();
    service->preparation_rows = {make_row("file:1", "file", "", odd, "bad\xFE name\xC3.png"),
                                 make_row("file:2", "file", "", a, "a")};
  }
  EXPECT_NE(qelvo_test::read_all(file).find("bad\\udcfe name\\udcc3.png"), std::string::npos);
  auto service = make_service();
  ASSERT_EQ(ids(*service), (Strings{"file:1", "file:2"}));
  EXPECT_EQ(service->preparation_rows[0].thumbnail_path, odd);
  EXPECT_EQ(service->preparation_rows[0].title, "bad\xFE name\xC3.png");
  EXPECT_EQ(logs(*service).back(), "[INFO] Workspace session restored (2 item(s)).");
}

TEST_F(WorkspaceTest, NoFileRestoresNothingSilently) {
  auto service = make_service();
  EXPECT_TRUE(service->preparation_rows.empty());
  EXPECT_TRUE(logs(*service).empty());
}

// The place of the first `needle` in a text of ASCII lines, as the repair lines give it.
std::string place_of(const std::string& text, const std::string& needle) {
  const std::size_t offset = text.find(needle);
  const std::size_t line_start = text.rfind('\n', offset) + 1;  // npos + 1 is 0
  return "line " + std::to_string(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n') + 1) +
         ", column " + std::to_string(offset - line_start + 1) + ", byte offset " + std::to_string(offset);
}

// A file that exists and cannot be read cannot be copied aside either: it is never written over.
// The session saves beside it and says where. Root reads every file, so a folder in its place
// stands in for a file the program may not open; an ordinary user also tries a file of mode 000.
TEST_F(WorkspaceTest, AFileThatCannotBeReadIsLeftAsItIsWhileTheSessionSavesBesideIt) {
  const std::string at = file.string();
  const std::string stored = nest_of_two().dump(2);
  struct Case {
    std::string name;
    bool folder;
    std::string reason;
  };
  std::vector<Case> cases = {{"a folder", true, "Path is not a regular file: " + at}};
  if (::geteuid() != 0) cases.push_back({"mode 000", false, "Cannot open file: " + at + ": Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    const auto untouched = [&] {
      if (c.folder) return qelvo_test::read_all(file / "inside") == stored;
      ::chmod(at.c_str(), 0600);
      const bool same = qelvo_test::read_all(file) == stored;
      ::chmod(at.c_str(), 0);
      return same;
    };
    if (c.folder) {
      std::filesystem::create_directories(file);
      write_file(file / "inside", stored);
    } else {
      write_file(file, stored);
      ::chmod(at.c_str(), 0);
    }
    std::string beside;
    {
      auto service = make_service();
      EXPECT_TRUE(service->preparation_rows.empty());
      const std::vector<std::filesystem::path> saved = qelvo_test::files_beside(file, "saved");
      EXPECT_TRUE(saved.empty()) << "nothing is written before the first save";
      ASSERT_EQ(service->held_store_files.count(at), 1u);
      beside = service->held_store_files.at(at);
      EXPECT_EQ(beside.rfind(at + ".saved-", 0), 0u) << beside;
      const std::string saves = "this session saves the workspace session to " + beside;
      EXPECT_EQ(logs(*service), (Strings{"[WARN] Could not read workspace session state.", "[WARN] " + c.reason + ".",
                                         "[WARN] The workspace session file " + at +
                                             " could not be read nor copied; it is left as it is, and " + saves +
                                             "."}));
      EXPECT_EQ(service->runtime_state.status_text(), c.reason + ". The file is left as it is; " + saves + ".");
      service->preparation_rows = {make_row("file:1", "file", "", a, "a")};
      save_workspace_session(*service);
      EXPECT_TRUE(untouched());
    }  // the exit save goes beside too
    EXPECT_TRUE(untouched());
    EXPECT_EQ(json::parse(qelvo_test::read_all(beside))["rows"][0]["id"], "file:1");
    // The next start finds the file as unreadable as before and saves beside it again, under a
    // new name: the first session's list stays where the line said.
    std::string second_beside;
    {
      auto again = make_service();
      second_beside = again->held_store_files.at(at);
      EXPECT_NE(second_beside, beside);
      EXPECT_EQ(logs(*again).front(), "[WARN] The workspace session saved while " + at +
                                          " could not be read is in " + beside + "; this start does not read it.");
    }
    EXPECT_TRUE(untouched());
    EXPECT_EQ(json::parse(qelvo_test::read_all(beside))["rows"][0]["id"], "file:1");
    EXPECT_EQ(qelvo_test::files_beside(file, "saved").size(), 2u);
    // Readable again (an older file than the saves): the start reads it, and says where the
    // newest save made beside it is.
    if (c.folder) {
      std::filesystem::remove_all(file);
      write_file(file, stored);
      std::filesystem::last_write_time(file, std::filesystem::last_write_time(beside) - std::chrono::hours(1));
    } else {
      ::chmod(at.c_str(), 0600);
    }
    auto readable = make_service();
    EXPECT_EQ(logs(*readable), (Strings{"[WARN] The workspace session saved while " + at + " could not be read is in " +
                                            second_beside + "; this start does not read it.",
                                        "[INFO] Workspace session restored (3 item(s))."}));
    EXPECT_TRUE(readable->held_store_files.empty());
  }
}

// A raw byte that is not UTF-8 (a name typed in another encoding) is read by the writer's escape
// rule; a number too large for a double loses only its row. Each is named with its place.
TEST_F(WorkspaceTest, OneBadByteOrNumberLosesOnlyItsRow) {
  const std::string odd = home.file("odd\xFF.png");
  write_file(odd, "x");
  const std::string text = "{\n  \"next_id\": 4,\n  \"rows\": [\n    {\"id\": \"file:1\", \"kind\": \"file\", \"thumbnail_path\": \"" +
                           odd + "\"},\n    {\"id\": \"file:2\", \"kind\": \"file\", \"quantity\": 1e999999, \"thumbnail_path\": \"" +
                           b + "\"},\n    {\"id\": \"file:3\", \"kind\": \"file\", \"thumbnail_path\": \"" + c +
                           "\"}\n  ]\n}";
  std::filesystem::create_directories(config);
  write_file(file, text);
  {
    auto service = make_service();
    ASSERT_EQ(ids(*service), (Strings{"file:1", "file:3"}));
    EXPECT_EQ(service->preparation_rows[0].thumbnail_path, odd);
    const std::vector<std::filesystem::path> copies = qelvo_test::kept_unreadable_copies(file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(logs(*service),
              (Strings{"[WARN] Workspace session: 1 row(s) were not restored: row 2 (file:2): key 'quantity' "
                       "holds a number out of range (1e999999) at " + place_of(text, "1e999999") + ".",
                       "[WARN] Workspace session: 1 text(s) held bytes that are not UTF-8: row 1 (file:1): key "
                       "'thumbnail_path' holds a byte that is not UTF-8 (0xFF) at " + place_of(text, "\xFF") +
                           ", read as that byte.",
                       "[INFO] Workspace session restored (2 item(s), left out 1 item(s) that could not be read).",
                       "[WARN] The workspace session file could not be restored whole; it was kept as " +
                           copies[0].string() + "."}));
    EXPECT_EQ(qelvo_test::read_all(copies[0]), text);
  }
  // The exit save writes the byte as its escape; the next start reads it without a word.
  EXPECT_NE(qelvo_test::read_all(file).find("odd\\udcff.png"), std::string::npos);
  auto again = make_service();
  EXPECT_EQ(ids(*again), (Strings{"file:1", "file:3"}));
  EXPECT_EQ(logs(*again), Strings{"[INFO] Workspace session restored (2 item(s))."});
}

// A list the next start would refuse for its size is not written: the file saved before stays, and
// the log and the status line say why with both sizes.
// The save and the restore hold the file to one size. At a small cap set for the test: a list
// whose file takes exactly the cap is written and restored, one byte more is refused before
// anything is written and the file of the cap stays. At the real 64 MiB, a file of one byte more
// is refused by its size.
TEST_F(WorkspaceTest, TheFileAtTheCapIsWrittenAndReadAndOneByteMoreIsNot) {
  struct SmallCap {
    explicit SmallCap(std::uint64_t bytes) { set_workspace_session_cap_for_testing(bytes); }
    ~SmallCap() { set_workspace_session_cap_for_testing(0); }
  };
  constexpr std::uint64_t kCap = 4096;
  {
    const SmallCap cap(kCap);
    auto service = make_service();
    service->preparation_rows = {make_row("file:1", "file", "", a, "")};
    save_workspace_session(*service);
    const std::uint64_t bare = std::filesystem::file_size(file);
    ASSERT_LT(bare, kCap);
    // Each character of the title takes one byte of the file.
    const std::string title(static_cast<std::size_t>(kCap - bare), 't');
    service->preparation_rows[0].title = title;
    save_workspace_session(*service);
    EXPECT_EQ(std::filesystem::file_size(file), kCap);
    EXPECT_TRUE(logs(*service).empty()) << ::testing::PrintToString(logs(*service));
    {
      auto again = make_service();
      ASSERT_EQ(ids(*again), Strings{"file:1"});
      EXPECT_EQ(again->preparation_rows[0].title, title);
      EXPECT_TRUE(qelvo_test::kept_unreadable_copies(file).empty());
    }
    const std::string at_cap = qelvo_test::read_all(file);
    ASSERT_EQ(at_cap.size(), kCap);
    service->preparation_rows[0].title += 't';
    save_workspace_session(*service);
    EXPECT_TRUE(qelvo_test::read_all(file) == at_cap) << "the file of the cap was replaced";
    EXPECT_EQ(logs(*service),
              (Strings{"[WARN] Cannot persist workspace session state.",
                       "[WARN] The workspace session of 1 row(s) would take 4097 bytes, more than the "
                       "4096 bytes the program reads back at start; " +
                           file.string() + " keeps the list saved before."}));
  }
  // At the real cap the reader's refusal names it (the save's: the test below). Reading a file
  // of exactly 64 MiB takes many seconds here; that side of the edge is the small cap's.
  const std::string object = nest_of_two().dump();
  write_file(file, object + std::string(static_cast<std::size_t>(kWorkspaceSessionReadCap) + 1 -
                                            object.size(), ' '));
  auto service = make_service();
  EXPECT_TRUE(service->preparation_rows.empty());
  const std::string refusal =
      "[WARN] File exceeds size cap (67108865 bytes > 67108864 bytes): " + file.string() + ".";
  const Strings lines = logs(*service);
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), refusal) != lines.end())
      << ::testing::PrintToString(lines);
}

TEST_F(WorkspaceTest, TheSaveNeverWritesAListTheNextStartWouldRefuse) {
  auto service = make_service();
  service->preparation_rows = {make_row("file:1", "file", "", a, "a")};
  save_workspace_session(*service);
  const std::string before = qelvo_test::read_all(file);
  ASSERT_FALSE(before.empty());

  const std::string long_title(static_cast<std::size_t>(kWorkspaceSessionReadCap / 3), 't');
  for (const char* id : {"file:2", "file:3", "file:4"}) {
    service->preparation_rows.push_back(make_row(id, "file", "", b, long_title));
  }
  save_workspace_session(*service);
  EXPECT_EQ(qelvo_test::read_all(file), before);
  const Strings lines = logs(*service);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[WARN] Cannot persist workspace session state.");
  const std::string reason_start = "The workspace session of 4 row(s) would take ";
  const std::string reason_end = " bytes, more than the 67108864 bytes the program reads back at start; " +
                                 file.string() + " keeps the list saved before.";
  EXPECT_EQ(lines[1].rfind("[WARN] " + reason_start, 0), 0u) << lines[1];
  EXPECT_EQ(lines[1].substr(lines[1].size() - reason_end.size()), reason_end);
  const std::string size = lines[1].substr(7 + reason_start.size(), lines[1].size() - 7 - reason_start.size() -
                                                                        reason_end.size());
  EXPECT_GT(std::stoull(size), kWorkspaceSessionReadCap);
  EXPECT_EQ(service->runtime_state.status_text(), lines[1].substr(7));

  service->preparation_rows.resize(2);  // small enough again: the exit save writes it
  service.reset();
  EXPECT_EQ(ids(*make_service()), (Strings{"file:1", "file:2"}));
}

// A nest's member comes back with its effects, as a row on its own does (a member keeps them under
// its own id, nestfile:<nest>:<row>, since it was moved into the nest).
TEST_F(WorkspaceTest, ANestMemberComesBackWithItsEffects) {
  {
    auto service = make_service();
    service->preparation_rows = {make_row("nest:1", "nest", "", "", "Gang"),
                                 make_row("nestfile:1:file:2", "nest_file", "nest:1", a, "a"),
                                 make_row("nestfile:1:file:3", "nest_file", "nest:1", b, "b")};
    StoredRowEffects effects;
    effects.knockout = effects.background_removal = true;
    effects.record.settings.knockout_color_rgb = 0x0000FF;
    effects.record.background.edge_choke = 2;
    install_row_effects(*service, "nestfile:1:file:3", effects);
  }  // the destructor saves
  auto restored = make_service();
  ASSERT_EQ(ids(*restored), (Strings{"nest:1", "nestfile:1:file:2", "nestfile:1:file:3"}));
  const std::optional<StoredRowEffects> member = stored_row_effects(*restored, "nestfile:1:file:3");
  ASSERT_TRUE(member.has_value()) << "the member's effects were not restored";
  EXPECT_TRUE(member->knockout && member->background_removal && !member->halftone);
  EXPECT_EQ(member->record.settings.knockout_color_rgb, 0x0000FFu);
  EXPECT_EQ(member->record.background.edge_choke, 2);
  EXPECT_TRUE(member->record.knockout_on && member->record.background_on);
  EXPECT_FALSE(stored_row_effects(*restored, "nestfile:1:file:2").has_value());
}

// The list saves itself: every value the file holds, changed alone, makes the poll's test see a
// list that differs from the one saved (so the poll hands it to the writer), and what is then
// written is the list; an unchanged list is never written, the start's restore included.
TEST_F(WorkspaceTest, EveryChangeToWhatTheFileHoldsIsSeenAndSaved) {
  write_session(nest_of_two());
  auto service = make_service();
  ProductQtRuntimeService& s = *service;
  const std::filesystem::file_time_type restored_at = std::filesystem::last_write_time(file);
  save_workspace_session_when_changed(s);  // nothing changed since the restore
  wait_for_workspace_session_save(s);
  EXPECT_EQ(std::filesystem::last_write_time(file), restored_at);
  EXPECT_TRUE(workspace_session_saved(s));
  s.preparation_rows.push_back(make_row("file:4", "file", "", c, "c"));
  save_workspace_session_when_changed(s);  // the first change after a quiet spell: saved at once
  wait_for_workspace_session_save(s);
  EXPECT_EQ(qelvo_test::read_all(file), ryn::json_file_text(workspace_session_json(s), 2));

  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"quantity", [&] { s.preparation_rows[3].quantity = 4; }},
      {"title", [&] { s.preparation_rows[0].title = "Renamed"; }},
      {"title not UTF-8", [&] { s.preparation_rows[1].title = "bad\xFE title"; }},
      {"nest's sheet size",
       [&] {
         s.preparation_rows[0].sheet_summary_text = "22.000 x 4.334 in";
         s.preparation_rows[0].sheet_summary_key = "k";
       }},
      {"its layout key", [&] { s.preparation_rows[0].sheet_summary_key = "l"; }},
      {"nest mode", [&] { s.preparation_rows[0].nest_mode = "vector"; }},
      {"expanded", [&] { s.preparation_rows[0].expanded = !s.preparation_rows[0].expanded; }},
      {"single-copy flag", [&] { s.preparation_rows[3].edit_single_copy_active = true; }},
      {"page", [&] { s.preparation_rows[1].page_index = 1; }},
      {"parent", [&] { s.preparation_rows[2].parent_id = "nest:9"; }},
      {"size",
       [&] {
         s.size_overrides["file:4"] = {2.0, 3.0};
       }},
      {"size again", [&] { s.size_overrides["file:4"].second = 5.0; }},
      {"identity",
       [&] {
         RuntimeFilePreviewMeta& meta = s.file_preview_meta["file:4"];
         meta.has_identity = meta.identity.source_backed = true;
         meta.identity.normalized_path = c;
       }},
      {"identity fingerprint", [&] { s.file_preview_meta["file:4"].identity.fingerprint = "new"; }},
      {"lifecycle", [&] { s.file_preview_meta["file:4"].source_lifecycle_managed = true; }},
      {"a refusal", [&] { s.preparation_rows[3].source_error = "cannot be decoded"; }},
      {"a nest member's effect on",
       [&] { s.preview_effect_rows[kHalftoneRows].insert("nestfile:1:file:2"); }},
      {"its effect record",
       [&] { s.preview_effect_settings["nestfile:1:file:2"].settings.halftone_cell_px = 9.0f; }},
      {"a hint painted",
       [&] {
         RuntimePreviewEffectSettings& r = s.preview_effect_settings["nestfile:1:file:2"];
         r.background.hint_width = r.background.hint_height = 1;
         r.background.hint_mask = {1};
         ++r.hint_generation;
       }},
      {"the hint repainted",
       [&] { s.preview_effect_settings["nestfile:1:file:2"].background.hint_mask = {2}; }},
      {"processed crop",
       [&] { s.preview_effect_settings["nestfile:1:file:2"].processed_crop_on = true; }},
      {"effect off", [&] { s.preview_effect_rows[kHalftoneRows].clear(); }},
      {"selection", [&] { s.runtime_state.selected_preparation_ids = {"file:4"}; }},
      {"selected nest", [&] { s.runtime_state.selected_nest_id = "nest:1"; }},
      {"selected nest file", [&] { s.runtime_state.selected_nest_file_id = "nestfile:1:file:3"; }},
      {"single-copy row", [&] { s.runtime_state.single_copy_edit_row_id = "file:4"; }},
      {"id counter", [&] { ++s.next_id; }},
      {"kind", [&] { s.preparation_rows[3].kind = "nest"; }},
      {"row order", [&] { std::swap(s.preparation_rows[1], s.preparation_rows[2]); }},
      {"a row removed", [&] { s.preparation_rows.pop_back(); }},
  };
  for (const auto& [what, change] : changes) {
    change();
    EXPECT_FALSE(workspace_session_saved(s)) << what;
    save_workspace_session_in_background(s);
    EXPECT_TRUE(workspace_session_saved(s)) << what;
    wait_for_workspace_session_save(s);
    EXPECT_EQ(qelvo_test::read_all(file), ryn::json_file_text(workspace_session_json(s), 2))
        << what;
  }
  // Values the file does not hold change nothing: no save.
  s.preparation_rows[0].size_text = "12 x 3 in";
  s.preview_effect_rows[kAiUpscaleRows].insert("file:2");
  EXPECT_TRUE(workspace_session_saved(s));
}

// The window's delayed refresh as the program sees it: a request is clamped to 1..1000 ms and
// held until it is run, one at a time (later requests meanwhile are dropped); any thread.
class WindowPolls {
 public:
  WindowPolls() {
    install_main_window_scheduled_refresh_hook([this](int delay_ms) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!due_) due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::clamp(delay_ms, 1, 1000));
      return true;
    });
  }
  ~WindowPolls() { install_main_window_scheduled_refresh_hook(nullptr); }
  WindowPolls(const WindowPolls&) = delete;
  WindowPolls& operator=(const WindowPolls&) = delete;
  // The poll asked for, taken; none when nothing asked for one.
  std::optional<std::chrono::steady_clock::time_point> take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(due_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> due_;
};

// A save whose write fails is tried again by itself until the file takes it: the program asks
// the window for the polls that hand the same list to the writer once the retry is due, with no
// further change and no other poll. The file and the cause are named once, however often the
// write fails for it, and the end of the failures is said.
TEST_F(WorkspaceTest, ASaveThatFailedReachesTheFileWithoutAnotherChange) {
  WindowPolls polls;
  auto service = make_service();
  ProductQtRuntimeService& s = *service;
  s.preparation_rows = {make_row("file:1", "file", "", a, "a")};
  save_workspace_session(s);
  // A folder in the file's place: no write can replace it, whoever runs the test.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "blocker");
  s.preparation_rows.push_back(make_row("file:2", "file", "", b, "b"));
  save_workspace_session(s);
  EXPECT_TRUE(workspace_session_failing(s));
  s.preparation_rows[1].quantity = 2;
  save_workspace_session(s);  // the next change fails for the same cause: nothing said again
  ASSERT_EQ(logs(s).size(), 2u) << ::testing::PrintToString(logs(s));
  EXPECT_EQ(logs(s)[0], "[WARN] Cannot persist workspace session state.");
  const std::string cause = "[WARN] Cannot write " + file.string() + ": ";
  EXPECT_EQ(logs(s)[1].rfind(cause, 0), 0u) << logs(s)[1];
  EXPECT_EQ(s.runtime_state.status_text(), logs(s)[1].substr(7));

  std::filesystem::remove_all(file);  // the folder takes writes again; the list is left as it is
  // Only the polls the program asked for run, when they are due (the retry is 3 s away, a poll
  // at most 1 s; a few polls reach it).
  for (int poll = 0; poll < 50 && !std::filesystem::is_regular_file(file); ++poll) {
    const std::optional<std::chrono::steady_clock::time_point> due = polls.take();
    ASSERT_TRUE(due) << "the failed save asked for no poll: nothing tries it again";
    std::this_thread::sleep_until(*due);
    save_workspace_session_when_changed(s);
    wait_for_workspace_session_save(s);
  }
  EXPECT_EQ(qelvo_test::read_all(file), ryn::json_file_text(workspace_session_json(s), 2));
  EXPECT_FALSE(workspace_session_failing(s));
  EXPECT_EQ(logs(s).back(), "[INFO] Workspace session saved again to " + file.string() + ".");
  EXPECT_EQ(logs(s).size(), 3u);
}

// A nest's card shows the sheet size of its last layout after a start as before it ("2 files |
// 22.000 x 4.334 in"), while its files are read again, and keeps it once they are read with the
// sizes they had; a nest whose files or sizes differ shows its count alone until it is laid out
// again. A file written before nests kept their size loads as it did.
TEST_F(WorkspaceTest, ANestComesBackWithTheSheetSizeOfItsLastLayout) {
  const auto sized = [](PreparationRow row, const std::string& size) {
    row.size_text = size;
    return row;
  };
  const auto saved_nest = [&] {
    auto service = make_service();
    service->preparation_rows = {make_row("nest:1", "nest", "", "", "Gang"),
                                 sized(make_row("nestfile:1:file:2", "nest_file", "nest:1", a, "a"), "1.000 x 2.000 in"),
                                 sized(make_row("nestfile:1:file:3", "nest_file", "nest:1", b, "b"), "3.000 x 1.000 in")};
    service->preparation_rows[0].nest_mode = "box";
    set_nest_sheet_summary(*service, service->preparation_rows[0], NestMemberCount{2, 0}, "22.000 x 4.334 in");
    EXPECT_EQ(service->preparation_rows[0].copies_text, "2 files | 22.000 x 4.334 in");
  };
  const std::vector<std::tuple<std::string, std::function<void(ProductQtRuntimeService&)>, std::string>> cases = {
      {"read with their sizes", [](ProductQtRuntimeService&) {}, "2 files | 22.000 x 4.334 in"},
      {"a file read at another size",
       [](ProductQtRuntimeService& s) { s.preparation_rows[2].size_text = "3.000 x 1.500 in"; }, "2 files"},
      {"a file that cannot be read",
       [](ProductQtRuntimeService& s) { s.preparation_rows[1].size_text = "Cannot read file"; }, "2 files"},
      {"a quantity changed while the sizes are read",
       [](ProductQtRuntimeService& s) {
         s.preparation_rows[1].size_text = "Loading...";
         s.preparation_rows[2].quantity = 2;
       },
       "2 files"},
      {"another display unit",
       [](ProductQtRuntimeService& s) { s.rip_settings.display_units = "cm"; }, "2 files"},
  };
  for (const auto& [name, change, card] : cases) {
    SCOPED_TRACE(name);
    saved_nest();
    auto service = make_service();
    ASSERT_EQ(ids(*service), (Strings{"nest:1", "nestfile:1:file:2", "nestfile:1:file:3"}));
    EXPECT_EQ(service->preparation_rows[1].size_text, "Loading...");
    EXPECT_EQ(service->preparation_rows[0].copies_text, "2 files | 22.000 x 4.334 in")
        << "the card lost its size at the start";
    service->preparation_rows[1].size_text = "1.000 x 2.000 in";  // as the files' metadata comes in
    service->preparation_rows[2].size_text = "3.000 x 1.000 in";
    change(*service);
    update_nest_file_count_labels(*service);
    EXPECT_EQ(service->preparation_rows[0].copies_text, card);
  }
  write_session(nest_of_two());
  EXPECT_EQ(make_service()->preparation_rows[0].copies_text, "2 files");
}

// Changes close together are saved together: the first at once, the next when a spacing has
// passed since, by a poll the first poll asks for (here: made by the test).
TEST_F(WorkspaceTest, ChangesCloseTogetherAreSavedOnceTheSpacingHasPassed) {
  auto service = make_service();
  ProductQtRuntimeService& s = *service;
  s.preparation_rows = {make_row("file:1", "file", "", a, "a")};
  save_workspace_session_when_changed(s);
  EXPECT_TRUE(workspace_session_saved(s));
  const auto first = std::chrono::steady_clock::now();
  s.preparation_rows[0].quantity = 2;
  save_workspace_session_when_changed(s);
  if (std::chrono::steady_clock::now() - first < kWorkspaceSaveSpacing / 2) {
    EXPECT_FALSE(workspace_session_saved(s));  // held until the spacing ends
  }
  std::this_thread::sleep_until(first + kWorkspaceSaveSpacing);
  save_workspace_session_when_changed(s);
  EXPECT_TRUE(workspace_session_saved(s));
  wait_for_workspace_session_save(s);
  EXPECT_EQ(json::parse(qelvo_test::read_all(file))["rows"][0]["quantity"], 2);
}

// A slice of about kWorkspaceLookSliceRows rows at each poll of the save's look, whatever the build.
struct LookSlices {
  LookSlices() { set_workspace_look_slice_time_for_testing(std::chrono::milliseconds(0)); }
  ~LookSlices() { set_workspace_look_slice_time_for_testing(std::chrono::milliseconds(-1)); }
  LookSlices(const LookSlices&) = delete;
  LookSlices& operator=(const LookSlices&) = delete;
};

// A list longer than a slice of the poll's look, while work runs and idle: every poll sees rows
// that come, go or move and a changed selection, and the other fields of the rows a slice at a
// time, on round the list from where the last poll stopped. A field changed anywhere, behind where
// the look is as well as ahead, reaches the file within the polls of one round, and the file is
// then the list as the whole save writes it.
TEST_F(WorkspaceTest, TheSavesOfALongListLookAtItsFieldsASliceAtATimeWhileWorkRuns) {
  const LookSlices slicing;
  constexpr std::size_t kRows = 3 * kWorkspaceLookSliceRows;
  constexpr std::size_t kRound = kRows / kWorkspaceLookSliceRows + 1;  // polls of a round, at most
  auto service = make_service();
  ProductQtRuntimeService& s = *service;
  s.nesting_preview_pending = true;  // work runs
  for (std::size_t i = 0; i < kRows; ++i) {
    s.preparation_rows.push_back(make_row("file:" + std::to_string(i + 1), "file", "", a, "f" + std::to_string(i)));
  }
  s.next_id = kRows + 1;
  save_workspace_session(s);
  const std::vector<std::tuple<const char*, std::function<void()>, std::size_t>> changes = {
      {"a middle row's size", [&] { s.size_overrides[s.preparation_rows[kRows / 2].id] = {2.0, 3.0}; }, kRound},
      {"the first row's title", [&] { s.preparation_rows.front().title = "first"; }, kRound},
      {"the last row's quantity", [&] { s.preparation_rows.back().quantity = 2; }, kRound},
      {"the middle row's size again", [&] { s.size_overrides[s.preparation_rows[kRows / 2].id] = {4.0, 3.0}; },
       kRound},
      {"a row removed", [&] { s.preparation_rows.erase(s.preparation_rows.begin() + 10); }, 1},
      {"two rows swapped", [&] { std::swap(s.preparation_rows[20], s.preparation_rows[kRows - 20]); }, 1},
      {"a row added",
       [&] { s.preparation_rows.push_back(make_row("file:" + std::to_string(s.next_id++), "file", "", b, "new")); },
       1},
      {"the selection", [&] { s.runtime_state.selected_preparation_ids = {s.preparation_rows[7].id}; }, 1},
      {"idle, the first row's quantity",
       [&] {
         s.nesting_preview_pending = false;
         s.preparation_rows.front().quantity = 7;
       },
       kRound},
      {"idle, a middle row's title", [&] { s.preparation_rows[kRows / 2 + 7].title = "idle"; }, kRound},
      {"idle, the last row's quantity", [&] { s.preparation_rows.back().quantity = 7; }, kRound},
  };
  for (const auto& [what, change, most] : changes) {
    std::this_thread::sleep_for(kWorkspaceSaveSpacing);  // the next change is saved at the poll that sees it
    const std::filesystem::file_time_type before = std::filesystem::last_write_time(file);
    change();
    std::size_t polls = 0;
    while (std::filesystem::last_write_time(file) == before && polls < kRound + 1) {
      save_workspace_session_when_changed(s);
      wait_for_workspace_session_save(s);
      ++polls;
    }
    EXPECT_LE(polls, most) << what;
  }
  // Every change is in the file: none was left with the copy saved before it.
  EXPECT_TRUE(qelvo_test::read_all(file) == ryn::json_file_text(workspace_session_json(s), 2))
      << "the file is not the list";
}

// The look's rounds end: a poll of a long unchanged list asks for the next poll until its slices
// have come round the list, then for none, so an idle window is not polled for the look alone; a
// poll made after that (a click, the timer) begins another round, which finds a change anywhere.
TEST_F(WorkspaceTest, TheLookAtALongUnchangedListAsksForPollsOnlyUntilItsRoundEnds) {
  const LookSlices slicing;
  constexpr std::size_t kRows = 3 * kWorkspaceLookSliceRows;
  constexpr std::size_t kRound = kRows / kWorkspaceLookSliceRows + 1;
  WindowPolls polls;
  auto service = make_service();
  ProductQtRuntimeService& s = *service;
  for (std::size_t i = 0; i < kRows; ++i) {
    s.preparation_rows.push_back(make_row("file:" + std::to_string(i + 1), "file", "", a, "f" + std::to_string(i)));
  }
  s.next_id = kRows + 1;
  save_workspace_session(s);
  (void)polls.take();
  // Polls as the window makes them: one for each that was asked for; the count of them.
  const auto poll_until_none_asked = [&] {
    std::size_t made = 0;
    do {
      save_workspace_session_when_changed(s);
      wait_for_workspace_session_save(s);
      ++made;
    } while (polls.take() && made <= 3 * kRound);
    return made;
  };
  for (int round = 0; round < 2; ++round) {
    const std::size_t made = poll_until_none_asked();
    EXPECT_GE(made, 2u) << "round " << round << ": one poll looked at more than a slice";
    EXPECT_LE(made, kRound) << "round " << round << ": the look went on asking for polls";
  }
  const std::filesystem::file_time_type before = std::filesystem::last_write_time(file);
  std::this_thread::sleep_for(kWorkspaceSaveSpacing);
  s.preparation_rows[kRows - 3].quantity = 5;  // behind where the last round began
  (void)poll_until_none_asked();
  EXPECT_NE(std::filesystem::last_write_time(file), before) << "the change was not saved";
  EXPECT_EQ(json::parse(qelvo_test::read_all(file))["rows"][kRows - 3]["quantity"], 5);
}

// Every value the effects object of a row holds, changed alone in the file's form and put on the
// row, is seen as a change by the poll's test.
TEST_F(WorkspaceTest, EveryStoredEffectValueCountsAsAChange) {
  auto service = make_service();
  ProductQtRuntimeService& s = *service;
  s.preparation_rows = {make_row("file:1", "file", "", a, "a")};
  StoredRowEffects base;
  base.background_removal = base.knockout = true;
  base.record.background.hint_width = 2;
  base.record.background.hint_height = 1;
  base.record.background.hint_mask = {1, 2};
  const json base_json = row_effects_json(base);
  install_row_effects(s, "file:1", row_effects_from_json(base_json));
  save_workspace_session_in_background(s);
  std::size_t tried = 0;
  for (const char* section : {"", "image_processing", "background_removal_options"}) {
    const json& object = *section == 0 ? base_json : base_json[section];
    for (const auto& [key, value] : object.items()) {
      if (value.is_object()) continue;
      std::vector<json> candidates;
      if (value.is_boolean()) candidates = {!value.get<bool>()};
      if (value.is_number())
        candidates = {value.get<double>() + 1, value.get<double>() / 2 + 0.25, 0};
      if (value.is_string()) {
        candidates = {"lines", "manual_color", "hard_binary", "corners", "cpu", "gpu",
                      "solid", "#0000FF",      "/m.onnx",     "AgI=",    "AQI="};
      }
      bool changed = false;
      for (const json& candidate : candidates) {
        json altered = base_json;
        (*section == 0 ? altered : altered[section])[key] = candidate;
        StoredRowEffects read;
        try {
          read = row_effects_from_json(altered);
        } catch (const std::exception&) {
          continue;  // not a value of this key
        }
        install_row_effects(s, "file:1", std::move(read));
        if (row_effects_json(*stored_row_effects(s, "file:1")) == base_json) {
          install_row_effects(s, "file:1", row_effects_from_json(base_json));
          continue;  // taken back to the same (a repair, or an enabled flag that follows its set)
        }
        EXPECT_FALSE(workspace_session_saved(s))
            << section << "." << key << " = " << candidate.dump();
        install_row_effects(s, "file:1", row_effects_from_json(base_json));
        ASSERT_TRUE(workspace_session_saved(s));
        changed = true;
        break;
      }
      tried += changed;
    }
  }
  EXPECT_GE(tried, 47u);  // the keys a value was found for (enabled flags follow their sets)
}

// The list as a start brings it back: rows, what is kept beside them, selection, counter, the files
// asked for and what the log says.
struct RestoredState {
  Strings ids;
  Strings parents;
  Strings copies;
  std::uint64_t next_id = 0;
  std::set<std::string> selected;
  std::map<std::string, std::pair<double, double>> overrides;
  Strings identities;
  Strings metadata_tasks;
  std::string restored_line;
  bool operator==(const RestoredState& o) const {
    return std::tie(ids, parents, copies, next_id, selected, overrides, identities, metadata_tasks, restored_line) ==
           std::tie(o.ids, o.parents, o.copies, o.next_id, o.selected, o.overrides, o.identities, o.metadata_tasks,
                    o.restored_line);
  }
};

RestoredState restored_state(const ProductQtRuntimeService& s, const Strings& metadata_tasks) {
  RestoredState state;
  for (const PreparationRow& row : s.preparation_rows) {
    state.ids.push_back(row.id);
    state.parents.push_back(row.parent_id);
    state.copies.push_back(row.copies_text);
    const auto meta = s.file_preview_meta.find(row.id);
    if (meta != s.file_preview_meta.end()) state.identities.push_back(row.id + " " + meta->second.identity.fingerprint);
  }
  state.next_id = s.next_id;
  state.selected = s.runtime_state.selected_preparation_ids;
  state.overrides = s.size_overrides;
  state.metadata_tasks = metadata_tasks;
  for (const std::string& line : s.runtime_state.log_lines()) {
    if (line.rfind("[INFO] Workspace session restored", 0) == 0) state.restored_line = line;
  }
  return state;
}

// A file above the size restored at once comes back a slice at a time at the poll: the list, what
// is kept beside each row, the selection, the counter and the files asked for are those of the
// whole restore; nothing is saved while it fills, a save asked for meanwhile finishes it first, and
// a row added meanwhile comes after the restored ones and is saved.
TEST_F(WorkspaceTest, ABigFileComesBackInSlicesAsTheWholeRestoreBringsIt) {
  constexpr int kMembers = 450;
  constexpr int kFiles = 150;
  {
    auto service = make_service();
    service->preparation_rows.push_back(make_row("nest:1", "nest", "", "", "Gang"));
    for (int i = 0; i < kMembers; ++i) {
      service->preparation_rows.push_back(make_row("nestfile:1:file:" + std::to_string(i + 2), "nest_file", "nest:1",
                                                   i % 2 == 0 ? a : b, "m" + std::to_string(i)));
    }
    for (int i = 0; i < kFiles; ++i) {
      service->preparation_rows.push_back(
          make_row("file:" + std::to_string(1000 + i), "file", "", c, "f" + std::to_string(i)));
    }
    RuntimeFilePreviewMeta meta;
    meta.has_identity = meta.identity.source_backed = true;
    meta.identity.normalized_path = c;
    meta.identity.fingerprint = "fp";
    service->file_preview_meta["file:1000"] = meta;
    service->size_overrides["file:1001"] = {2.0, 3.0};
    service->runtime_state.selected_preparation_ids = {"file:1002"};
    service->next_id = 2000;
  }
  RestoredState whole;
  {
    auto service = make_service();
    whole = restored_state(*service, hooks->metadata_tasks);
    ASSERT_EQ(whole.ids.size(), static_cast<std::size_t>(1 + kMembers + kFiles));
  }
  const std::string bytes = qelvo_test::read_all(file);  // the list as the whole restore saves it

  struct Slicing {
    Slicing() { set_list_fill_slicing_for_testing(1, std::chrono::milliseconds(0)); }
    ~Slicing() { set_list_fill_slicing_for_testing(0, std::chrono::milliseconds(-1)); }
  } slicing;
  {
    auto service = make_service("box", true);
    EXPECT_TRUE(workspace_restore_pending(*service));
    bool after = false;
    after_workspace_restore(*service, [&] { after = true; });
    std::vector<std::size_t> sizes;
    while (continue_workspace_restore(*service)) {
      if (sizes.empty() || sizes.back() != service->preparation_rows.size()) sizes.push_back(service->preparation_rows.size());
      EXPECT_FALSE(after);
      save_workspace_session_when_changed(*service);  // the poll's save
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One slice of kListFillSliceRows rows at each poll (the first polls may find the worker busy).
    const std::vector<std::size_t> expected = {0, 200, 400, 600};
    EXPECT_EQ(sizes.back(), 600u);
    EXPECT_TRUE(std::includes(expected.begin(), expected.end(), sizes.begin() + (sizes.front() == 0 ? 1 : 0),
                              sizes.end()));
    EXPECT_TRUE(after);
    EXPECT_FALSE(workspace_restore_pending(*service));
    EXPECT_EQ(restored_state(*service, hooks->metadata_tasks), whole);
    EXPECT_TRUE(workspace_session_saved(*service)) << "the restored list counts as saved";
    wait_for_workspace_session_save(*service);
    EXPECT_TRUE(qelvo_test::read_all(file) == bytes) << "written while the list filled";
  }
  {
    auto service = make_service("box", true);
    save_workspace_session(*service);
    EXPECT_FALSE(workspace_restore_pending(*service));
    EXPECT_EQ(restored_state(*service, hooks->metadata_tasks), whole);
    EXPECT_TRUE(qelvo_test::read_all(file) == bytes) << "the save did not wait for the whole list";
  }
  {
    auto service = make_service("box", true);
    take_workspace_restore_ids(*service);
    ASSERT_EQ(service->next_id, 2000u);
    ASSERT_TRUE(continue_workspace_restore(*service));
    service->preparation_rows.push_back(make_row("file:2000", "file", "", a, "new"));
    service->next_id = 2001;
    while (continue_workspace_restore(*service)) {
    }
    Strings expected = whole.ids;
    expected.push_back("file:2000");
    EXPECT_EQ(ids(*service), expected);
    EXPECT_FALSE(workspace_session_saved(*service)) << "the row added meanwhile would not be saved";
  }
  const json saved = json::parse(qelvo_test::read_all(file));
  ASSERT_EQ(saved["rows"].size(), whole.ids.size() + 1);
  EXPECT_EQ(saved["rows"].back()["id"], "file:2000");
}

}  // namespace
