// The preparation list across a restart of the program as main builds it (the runtime service with
// the program's hooks, offscreen Qt): a row comes back with the preview effects the operator put
// on it, shows them, and rips to the same printer-file bytes as before the exit; and every kind of
// change to the list is on disk within about a second, so a program killed with SIGKILL comes
// back with all of it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/product_controller.h"
#include "input/codecs/png_codec.h"
#include "input/pdf_fixture.h"
#include "program_road_support.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/row_effects_json.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/wiring/page_nest_import.h"
#include "support/child_markers.h"
#include "support/file_bytes.h"
#include "support/modal_script.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/theme/qt_platform_services.h"
#include "updater/updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

// An opaque white background around a red block crossed by a blue bar: background removal takes
// the white, the knockout of blue takes the bar.
void write_artwork(const fs::path& path) {
  constexpr std::uint32_t w = 96, h = 64;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 255);
  for (std::uint32_t y = 16; y < 48; ++y) {
    for (std::uint32_t x = 24; x < 72; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
      const bool bar = y >= 28 && y < 36;
      p[0] = bar ? 0 : 210;
      p[1] = bar ? 0 : 30;
      p[2] = bar ? 255 : 30;
    }
  }
  std::string error;
  ASSERT_TRUE(ryn::write_png_file(path.string(), w, h, 72.0f, rgba, &error)) << error;
}

class WorkspaceRestart : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_workspace_restart"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  fs::path work = (fs::create_directories(home.path() / "work"), home.path() / "work");
  fs::path out = work / "out";
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;

  void start() {
    callbacks = program_road::program_callbacks(service);
    service->job_settings = program_road::small_job();
    service->rip_settings.custom_output_folder_enabled = true;
    service->rip_settings.custom_output_folder_path = out.string();
  }
  void stop() {  // File > Exit: the service's end saves the workspace
    callbacks = {};
    service.reset();
  }
  void TearDown() override { stop(); }

  // A failure the program shows meanwhile ends the wait with it (program_road::wait_unless_failed).
  template <class Done>
  ::testing::AssertionResult poll_until(Done done) {
    return program_road::wait_unless_failed(*service, [&] {
      (void)callbacks.snapshot();
      return done();
    });
  }
  bool settled() { return !service->background_work_active(); }
  std::string import(const fs::path& path) {
    EXPECT_EQ(callbacks.import_paths({path.string()}, 7).status, 0) << service->runtime_state.status_text();
    const std::string id = service->preparation_rows.back().id;
    EXPECT_TRUE(poll_until([&] { return service->hooks().file_preview_meta_loaded(*service, id) && settled(); }));
    return id;
  }
  std::string effects_of(const std::string& id) {
    const auto effects = stored_row_effects(*service, id);
    return effects ? row_effects_json(*effects).dump() : std::string();
  }
  // Sends the row to RIP and returns the bytes of the printer file it wrote.
  std::string rip(const std::string& id) {
    std::vector<fs::path> before;
    if (fs::exists(out)) {
      for (const auto& entry : fs::directory_iterator(out)) before.push_back(entry.path());
    }
    callbacks.send_to_rip({id}, 7);
    EXPECT_TRUE(poll_until([&] { return service->find_row(id) == nullptr && settled(); }))
        << service->runtime_state.status_text();
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(out)) {
      if (std::find(before.begin(), before.end(), entry.path()) == before.end()) written.push_back(entry.path());
    }
    EXPECT_EQ(written.size(), 1u);
    return written.empty() ? std::string() : qelvo_test::read_all(written[0]);
  }
};

TEST_F(WorkspaceRestart, ARowComesBackWithItsEffectsAndRipsAsBefore) {
  for (const char* name : {"first.png", "second.png", "shown.png", "plain.png"}) write_artwork(work / name);
  start();
  const std::string first = import(work / "first.png");
  const std::string second = import(work / "second.png");
  const std::string shown_row = import(work / "shown.png");
  for (const std::string& id : {first, second, shown_row}) {
    for (const char* command : {"toggle_background_removal_preview", "toggle_knockout_preview",
                                "set_knockout_color_rgb:0000FF", "set_knockout_tolerance_pct:20",
                                "set_background_edge_choke:2"}) {
      callbacks.run_text_command(id, command, 7);
    }
    ASSERT_TRUE(poll_until([&] { return settled(); }));
  }
  ASSERT_EQ(service->preview_effect_rows[1].count(second), 1u) << service->runtime_state.status_text();
  ASSERT_EQ(service->preview_effect_rows[3].count(second), 1u);
  const RuntimePreviewEffectSettings& record = service->preview_effect_settings.at(second);
  ASSERT_EQ(record.settings.knockout_color_rgb, 0x0000FFu);
  ASSERT_EQ(record.background.edge_choke, 2);
  const std::string effects = effects_of(second);
  const std::uint64_t signature = processed_effects_signature(*service, second, true);
  const std::string before_exit = rip(first);
  ASSERT_FALSE(before_exit.empty());
  EXPECT_EQ(service->select_preparation_rows({shown_row}).status, 0);
  stop();

  start();
  ASSERT_NE(service->find_row(second), nullptr) << "the row was not restored";
  EXPECT_EQ(effects_of(second), effects);
  EXPECT_EQ(processed_effects_signature(*service, second, true), signature);
  ASSERT_TRUE(poll_until([&] { return service->hooks().file_preview_meta_loaded(*service, second) && settled(); }));
  // The window shows the selected row's effects.
  EXPECT_EQ(service->runtime_state.selected_preparation_ids, std::set<std::string>{shown_row});
  const ryn::qtui::MainWindowSnapshot shown = callbacks.snapshot();
  EXPECT_TRUE(shown.background_removal_on);
  EXPECT_TRUE(shown.knockout_on);
  EXPECT_FALSE(shown.halftone_on);
  // A row never shown since the start rips as before: its processed pixels are made as when the
  // operator turned its effects on.
  EXPECT_TRUE(rip(second) == before_exit);  // bytes too many to print
  // A file the operator added is his after the restart too: no hot-folder rule finishes its source.
  EXPECT_TRUE(fs::exists(work / "second.png"));
  for (const std::string& line : service->runtime_state.log_lines()) {
    EXPECT_EQ(line.find("Hot Folder source"), std::string::npos) << line;
  }

  // The effects are in those bytes: the same picture without them rips otherwise.
  EXPECT_FALSE(rip(import(work / "plain.png")) == before_exit);
}

// A file moved into a nest keeps its effects there, and the nest comes back with them: the member
// shows them when selected and makes the same processed pixels as before the exit.
TEST_F(WorkspaceRestart, ANestMemberComesBackWithItsEffects) {
  write_artwork(work / "member.png");
  write_artwork(work / "other.png");
  start();
  const std::string file = import(work / "member.png");
  const std::string other = import(work / "other.png");
  for (const char* command : {"toggle_background_removal_preview", "toggle_knockout_preview",
                              "set_knockout_color_rgb:0000FF", "set_background_edge_choke:2"}) {
    callbacks.run_text_command(file, command, 7);
  }
  ASSERT_TRUE(poll_until([&] { return settled(); }));
  const std::vector<std::string> members =
      service->hooks().move_files_to_nest(*service, {file, other}, "", true, true);
  ASSERT_EQ(members.size(), 2u);
  const std::string member = members[0];
  ASSERT_TRUE(poll_until([&] { return settled(); }));
  const std::string effects = effects_of(member);
  ASSERT_NE(effects, "") << "the effects did not follow the file into the nest";
  const std::uint64_t signature = processed_effects_signature(*service, member, true);
  EXPECT_EQ(service->select_preparation_rows({member}).status, 0);
  stop();

  start();
  ASSERT_NE(service->find_row(member), nullptr) << "the nest was not restored";
  EXPECT_EQ(service->find_row(member)->kind, "nest_file");
  EXPECT_EQ(effects_of(member), effects);
  EXPECT_EQ(effects_of(members[1]), "");
  EXPECT_EQ(processed_effects_signature(*service, member, true), signature);
  ASSERT_TRUE(poll_until(
      [&] { return service->hooks().file_preview_meta_loaded(*service, member) && settled(); }));
  const ryn::qtui::MainWindowSnapshot shown = callbacks.snapshot();
  EXPECT_TRUE(shown.background_removal_on);
  EXPECT_TRUE(shown.knockout_on);
}

// A nest's card gives the sheet size of its last layout ("2 files | <width> x <length> in"); after
// the program's end and a new start it gives the same at once, while its files are read again and
// after, though the nest is not selected and so not laid out again.
TEST_F(WorkspaceRestart, ANestCardKeepsItsSheetSizeAcrossARestart) {
  for (const char* name : {"a.png", "b.png", "loose.png"}) write_artwork(work / name);
  start();
  const std::string a = import(work / "a.png");
  const std::string b = import(work / "b.png");
  const std::string loose = import(work / "loose.png");
  const std::vector<std::string> members = service->hooks().move_files_to_nest(*service, {a, b}, "", true, true);
  ASSERT_EQ(members.size(), 2u);
  const std::string nest = service->find_row(members[0])->parent_id;
  EXPECT_EQ(service->select_preparation_rows({nest}).status, 0);
  ASSERT_TRUE(poll_until([&] {
    return service->find_row(nest)->copies_text.find(" | ") != std::string::npos && settled();
  })) << service->find_row(nest)->copies_text;
  const std::string card = service->find_row(nest)->copies_text;
  EXPECT_EQ(card.rfind("2 files | ", 0), 0u) << card;
  EXPECT_EQ(service->select_preparation_rows({loose}).status, 0);
  stop();

  start();
  ASSERT_NE(service->find_row(nest), nullptr);
  EXPECT_EQ(service->find_row(nest)->copies_text, card) << "the card lost its size at the start";
  ASSERT_TRUE(poll_until([&] { return service->hooks().file_preview_meta_loaded(*service, members[1]) && settled(); }));
  EXPECT_EQ(service->find_row(nest)->copies_text, card) << "the card lost its size once its files were read";
  EXPECT_EQ(callbacks.snapshot().preparation_rows.size(), 4u);
  RecordProperty("nest_card", card);
}

// A page of a big PDF is made apart from the window thread with the values add_file_row makes it
// from: the same row, whatever its title says of copies.
TEST_F(WorkspaceRestart, APageRowMadeApartIsTheRowAddFileRowMakes) {
  start();
  service->rip_settings.filename_copies.enabled = true;
  service->runtime_state.default_nest_mode = "vector";
  const ryn::gui::FileImportSpec specs[] = {{"/in/many.pdf", 3, 900, "many.pdf (page 4 of 900)"},
                                  {"/in/logo copies 12.pdf", 0, 900, "logo copies 12.pdf (page 1 of 900)"},
                                  {"/in/two.pdf", 1, 0, ""}};
  for (const ryn::gui::FileImportSpec& spec : specs) {
    const std::string id = "file:" + std::to_string(service->next_id);
    const ryn::qtui::PreparationRow made = make_file_preparation_row(*service, spec);
    const ryn::qtui::PreparationRow apart = file_preparation_row(spec, id, service->runtime_state.default_nest_mode,
                                                             service->rip_settings.filename_copies);
    const auto fields = [](const ryn::qtui::PreparationRow& row) {
      return std::tie(row.id, row.kind, row.title, row.subtitle, row.copies_text, row.size_text, row.nest_mode,
                      row.quantity, row.thumbnail_path, row.page_index, row.page_count, row.multi_copy,
                      row.edit_single_copy_active, row.parent_id);
    };
    EXPECT_TRUE(fields(made) == fields(apart)) << spec.path << ": " << apart.title << " " << apart.quantity;
  }
}

// A PDF of more pages than a nest shows open is made into its nest a slice at a time: the nest is
// listed at once, selected, and fills in at the polls, its rows in page order with the ids the
// move of whole rows gave them; while it fills a RIP is refused in words and the file holds the
// list without the nest (a kill then loses the import, never leaves half a nest); once whole it
// is saved with the rest.
TEST_F(WorkspaceRestart, APdfOfManyPagesFillsItsNestInSlicesAndIsSavedWhole) {
  constexpr int kPages = 520;
  write_artwork(work / "one.png");
  const fs::path pdf = work / "many.pdf";
  std::ofstream(pdf, std::ios::binary) << qelvo_test::many_page_pdf(kPages);
  struct Slicing {  // a slice of kListFillSliceRows rows at each poll
    Slicing() { set_list_fill_slicing_for_testing(0, std::chrono::milliseconds(0)); }
    ~Slicing() { set_list_fill_slicing_for_testing(0, std::chrono::milliseconds(-1)); }
  } slicing;
  start();
  const std::string one = import(work / "one.png");
  const std::uint64_t first_page = service->next_id;
  (void)callbacks.import_paths({pdf.string()}, 7);
  const auto members = [&](const std::string& nest) {
    std::size_t count = 0;
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) count += row.parent_id == nest ? 1 : 0;
    return count;
  };
  std::string nest;
  ASSERT_TRUE(poll_until([&] {
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      if (row.kind == "nest") nest = row.id;
    }
    return !nest.empty();
  })) << service->runtime_state.status_text();
  EXPECT_EQ(nest, "nest:" + std::to_string(first_page + kPages));
  EXPECT_LE(members(nest), kListFillSliceRows);
  EXPECT_EQ(service->runtime_state.selected_nest_id, nest);
  EXPECT_FALSE(service->find_row(nest)->expanded);

  callbacks.send_to_rip({nest}, 7);
  EXPECT_NE(service->runtime_state.status_text().find("Send to RIP waits for the whole list: the pages of"),
            std::string::npos)
      << service->runtime_state.status_text();
  save_workspace_session_in_background(*service);
  wait_for_workspace_session_save(*service);
  const auto saved_ids = [&] {
    const nlohmann::json saved = nlohmann::json::parse(qelvo_test::read_all(workspace_session_path()));
    std::vector<std::string> ids;
    for (const nlohmann::json& row : saved["rows"]) ids.push_back(row["id"].get<std::string>());
    return ids;
  };
  EXPECT_EQ(saved_ids(), std::vector<std::string>{one}) << "a part of the nest was saved";

  ASSERT_TRUE(poll_until([&] { return members(nest) == static_cast<std::size_t>(kPages); }));
  std::vector<std::string> expected = {nest};
  int page = 0;
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
    if (row.parent_id != nest) continue;
    EXPECT_EQ(row.id, "nestfile:" + std::to_string(first_page + kPages) + ":file:" +
                          std::to_string(first_page + static_cast<std::uint64_t>(page)));
    EXPECT_EQ(row.kind, "nest_file");
    EXPECT_EQ(row.page_index, page);
    expected.push_back(row.id);
    ++page;
  }
  expected.push_back(one);
  std::vector<std::string> listed;
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) listed.push_back(row.id);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(service->find_row(nest)->copies_text.rfind(std::to_string(kPages) + " pages", 0), 0u)
      << service->find_row(nest)->copies_text;
  ASSERT_TRUE(poll_until([&] { return saved_ids() == expected; })) << "the whole nest was not saved";
}

// ---------------------------------------------------------------------------------------------
// The program killed: a child copy of this test program runs the program (the real window over
// the runtime service with the program's hooks, the program's desktop and menus) and makes the
// operator's changes one at a time; after each, this side waits until workspace_session.json on
// disk holds it (a bounded wait) before the next is made, so each kind of change is shown saved on
// its own, by the program's own timing, with no exit. The program is killed with SIGKILL once
// halfway (and started again from the file) and once at the end; a last start finds every change.

namespace kill_test {

using nlohmann::json;
using ryn::qtui::PreparationRow;

constexpr const char* kDirEnv = "QELVO_WORKSPACE_KILL_DIR";
constexpr const char* kFirstStepEnv = "QELVO_WORKSPACE_KILL_FIRST_STEP";
// Generous for a start and a RIP under the sanitizers on a loaded machine.
constexpr std::chrono::seconds kActLimit{120};
// What a save may take to reach the disk (a second, a poll and a write) on a loaded machine.
constexpr std::chrono::seconds kSaveLimit{10};

// The child's program and what a step reads of it.
struct Program {
  fs::path dir;
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;

  // The event loop runs (the window's own timers and refresh requests) until `done` holds.
  template <class Done>
  bool run_until(Done done, std::chrono::seconds limit = kActLimit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
  }
  // The first row whose source file is named `name` (a page: of that page), or null.
  const PreparationRow* row_of(const std::string& name, int page = 0) const {
    for (const PreparationRow& row : service->preparation_rows) {
      if (!row.thumbnail_path.empty() && fs::path(row.thumbnail_path).filename() == name &&
          row.page_index == page) {
        return &row;
      }
    }
    return nullptr;
  }
  std::string id_of(const std::string& name) const {
    const PreparationRow* row = row_of(name);
    return row == nullptr ? std::string() : row->id;
  }
  // The nest that holds c.png.
  const PreparationRow* nest() const {
    const PreparationRow* member = row_of("c.png");
    return member == nullptr || member->parent_id.empty() ? nullptr
                                                          : service->find_row(member->parent_id);
  }
  std::string kind_of(const std::string& name) const {
    const PreparationRow* row = row_of(name);
    return row == nullptr ? std::string("(none)") : row->kind;
  }
  bool metadata_loaded(const std::string& name) {
    const std::string id = id_of(name);
    return !id.empty() && service->hooks().file_preview_meta_loaded(*service, id);
  }
};

// What the file holds of the row whose source is named `name` (a page: of that page); null when
// none.
const json* saved_row(const json& root, const std::string& name, int page = 0) {
  for (const json& row : root["rows"]) {
    const std::string path = row.value("thumbnail_path", "");
    if (!path.empty() && fs::path(path).filename() == name && row.value("page_index", 0) == page)
      return &row;
  }
  return nullptr;
}
template <class T>
T saved_value(const json& root, const std::string& name, const char* key, T fallback) {
  const json* row = saved_row(root, name);
  return row == nullptr ? fallback : row->value(key, fallback);
}
bool saved_in_nest(const json& root, const std::string& name) {
  const json* row = saved_row(root, name);
  return row != nullptr && (*row)["kind"] == "nest_file" &&
         !(*row)["parent_id"].get<std::string>().empty();
}

// Answers the next popup menu with its entry `text`, as the operator's click does.
void choose_in_next_menu(const QString& text, int tries = 500) {
  QTimer::singleShot(10, [text, tries] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) {
      if (tries > 0) choose_in_next_menu(text, tries - 1);
      return;
    }
    for (QAction* action : menu->actions()) {
      if (action->text() == text) action->trigger();
    }
    menu->close();
  });
}

using qelvo_test::answer_next_dialog;

struct Step {
  const char* name;
  // Makes the change in the program; false (with a line on stderr) when it could not.
  std::function<bool(Program&)> act;
  // Whether the file on disk holds the change.
  std::function<bool(const json&)> saved;
};

bool said(bool ok, const std::string& what) {
  if (!ok) std::cerr << "program side: " << what << "\n";
  return ok;
}

const std::vector<Step>& steps() {
  static const std::vector<Step> table = {
      {"Add files",
       [](Program& p) {
         const auto dir = p.dir;
         return said(p.callbacks
                             .import_paths({(dir / "a.png").string(), (dir / "b.png").string(),
                                            (dir / "c.png").string()},
                                           7)
                             .status == 0,
                     "Add files refused");
       },
       [](const json& root) {
         return saved_row(root, "a.png") && saved_row(root, "b.png") && saved_row(root, "c.png");
       }},
      {"Add folder",
       [](Program& p) {
         return said(p.callbacks.import_paths({(p.dir / "folder").string()}, 7).status == 0,
                     "Add folder refused");
       },
       [](const json& root) { return saved_row(root, "f1.png") && saved_row(root, "f2.png"); }},
      {"Add ZIP",
       [](Program& p) {
         return said(p.callbacks.import_paths({(p.dir / "art.zip").string()}, 7).status == 0,
                     "ZIP refused");
       },
       [](const json& root) { return saved_row(root, "zipped.png") != nullptr; }},
      {"Add PDF pages",
       [](Program& p) {
         return said(p.callbacks.import_paths({(p.dir / "pages.pdf").string()}, 7).status == 0,
                     "PDF refused");
       },
       [](const json& root) {
         return saved_row(root, "pages.pdf", 0) && saved_row(root, "pages.pdf", 1);
       }},
      {"Hot-folder import",
       [](Program& p) {
         program_road::deliver_ready_file(*p.service, p.dir / "hot" / "h.png");
         return said(p.run_until([&] { return p.row_of("h.png") != nullptr; }),
                     "hot-folder file not imported");
       },
       [](const json& root) {
         const json* row = saved_row(root, "h.png");
         return row != nullptr && row->value("source_lifecycle_managed", false);
       }},
      {"Quantity",
       [](Program& p) {
         p.callbacks.run_text_command(p.id_of("a.png"), "qty_set:3", 7);
         return said(p.row_of("a.png") != nullptr && p.row_of("a.png")->quantity == 3,
                     "quantity not set");
       },
       [](const json& root) { return saved_value(root, "a.png", "quantity", 0) == 3; }},
      {"Size",
       [](Program& p) {
         if (!said(p.run_until([&] { return p.metadata_loaded("b.png"); }),
                   "no metadata for b.png"))
           return false;
         answer_next_dialog([](QDialog* dialog) {
           for (QDoubleSpinBox* spin : dialog->findChildren<QDoubleSpinBox*>()) {
             for (QLabel* label : dialog->findChildren<QLabel*>()) {
               if (label->buddy() == spin && label->text() == "Width:") spin->setValue(4.0);
             }
           }
           dialog->accept();
         });
         p.callbacks.run_text_command(p.id_of("b.png"), "edit_size", 7);
         return said(p.service->size_overrides.count(p.id_of("b.png")) != 0, "size not set");
       },
       [](const json& root) {
         return saved_value(root, "b.png", "size_override_width_in", 0.0) == 4.0;
       }},
      {"Effects",
       [](Program& p) {
         if (!said(p.run_until([&] { return p.metadata_loaded("c.png"); }),
                   "no metadata for c.png"))
           return false;
         p.callbacks.run_text_command(p.id_of("c.png"), "toggle_knockout_preview", 7);
         p.callbacks.run_text_command(p.id_of("c.png"), "set_knockout_tolerance_pct:20", 7);
         return said(p.service->preview_effect_rows[kKnockoutRows].count(p.id_of("c.png")) == 1,
                     "knockout not on");
       },
       [](const json& root) {
         const json* row = saved_row(root, "c.png");
         return row != nullptr && row->contains("preview_effects") &&
                (*row)["preview_effects"].value("knockout", false) &&
                (*row)["preview_effects"]["image_processing"].value("knockout_tolerance_pct",
                                                                    0.0) == 20.0;
       }},
      // The program is killed here and started again from the file.
      {"New nest",
       [](Program& p) {
         const std::vector<std::string> files = {p.id_of("b.png"), p.id_of("c.png")};
         choose_in_next_menu("Add to new nest");
         p.callbacks.edit_nest_sizes(files[1], files, 100, 100, 7);  // the row menu
         return said(p.nest() != nullptr, "no nest made");
       },
       [](const json& root) {
         return saved_in_nest(root, "b.png") && saved_in_nest(root, "c.png");
       }},
      {"Move into nest",
       [](Program& p) {
         if (!said(p.nest() != nullptr, "no nest")) return false;
         p.callbacks.run_preparation_action({p.id_of("f1.png")}, p.nest()->id, 7);
         return said(p.kind_of("f1.png") == "nest_file", "not moved into the nest");
       },
       [](const json& root) { return saved_in_nest(root, "f1.png"); }},
      {"Move out of nest",
       [](Program& p) {
         p.callbacks.run_preparation_action({p.id_of("b.png")}, "", 7);
         return said(p.kind_of("b.png") == "file", "not moved out of the nest");
       },
       [](const json& root) {
         return saved_value<std::string>(root, "b.png", "kind", "") == "file";
       }},
      {"Remove",
       [](Program& p) {
         p.callbacks.run_text_command(p.id_of("f2.png"), "delete", 7);
         return said(p.row_of("f2.png") == nullptr, "not removed");
       },
       [](const json& root) { return saved_row(root, "f2.png") == nullptr; }},
      {"Remove nest",
       [](Program& p) {
         std::string pages_nest;
         for (const PreparationRow& row : p.service->preparation_rows) {
           if (row.kind == "nest_file" && fs::path(row.thumbnail_path).filename() == "pages.pdf")
             pages_nest = row.parent_id;
         }
         if (!said(!pages_nest.empty(), "the PDF pages are in no nest")) return false;
         p.callbacks.run_text_command(pages_nest, "delete", 7);
         return said(p.row_of("pages.pdf") == nullptr, "nest not removed");
       },
       [](const json& root) {
         return saved_row(root, "pages.pdf") == nullptr && saved_in_nest(root, "c.png");
       }},
      {"Single-copy edit",
       [](Program& p) {
         p.callbacks.run_text_command(p.id_of("a.png"), "toggle_single_copy_edit", 7);
         return said(p.service->runtime_state.single_copy_edit_row_id == p.id_of("a.png"),
                     "single copy not on");
       },
       [](const json& root) {
         return root.value("edit_single_copy_file_id", "") ==
                saved_value<std::string>(root, "a.png", "id", "-");
       }},
      {"RIP completion",
       [](Program& p) {
         // The row selected in the window and its Send button clicked.
         p.window->select_preparation_row(QString::fromStdString(p.id_of("h.png")), Qt::NoModifier);
         auto* send = p.window->findChild<QPushButton*>("sendToRipButton");
         if (!said(send != nullptr && p.run_until([&] { return send->isEnabled(); }), "no Send button")) {
           return false;
         }
         send->click();
         return said(p.run_until([&] {
           return p.row_of("h.png") == nullptr && !p.service->background_work_active();
         }),
                     "RIP did not complete: " + p.service->runtime_state.status_text());
       },
       [](const json& root) { return saved_row(root, "h.png") == nullptr; }},
  };
  return table;
}
constexpr std::size_t kKillAfter = 8;  // the first step of the second program

using qelvo_test::env_or_empty;
using qelvo_test::write_marker;

}  // namespace kill_test

// The program side of WorkspaceKill.EveryChangeToTheListOutlivesASigkill: runs only in the child
// that test starts (its folder in the environment) and never returns there; otherwise nothing.
TEST(WorkspaceKilledProgram, RunsOnlyAsTheChildOfTheKillTest) {
  using namespace kill_test;
  const std::string dir = env_or_empty(kDirEnv);
  if (dir.empty()) return;
  Program p;
  p.dir = dir;
  // What main installs: the Qt desktop services and dialogs, and the runtime's refresh requests
  // (posted to the event loop, and delayed ones) reaching the window.
  static ryn::gui::runtime::QtProductGuiPlatformServices platform;
  set_product_gui_platform_services(&platform);
  install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
  program_road::install_window_refresh_hooks();
  p.window = program_road::show_program_window(p.service, p.callbacks);
  p.service->job_settings = program_road::small_job();
  p.service->rip_settings.custom_output_folder_enabled = true;
  p.service->rip_settings.custom_output_folder_path = (p.dir / "out").string();
  const std::size_t first = static_cast<std::size_t>(std::stoul(env_or_empty(kFirstStepEnv)));
  for (std::size_t k = first; k < steps().size(); ++k) {
    const bool ok = steps()[k].act(p);
    write_marker(p.dir / ("done-" + std::to_string(k)), ok ? "ok" : "failed");
    // The program runs on by itself until the other side has seen the save and lets it go on.
    p.run_until([&] { return fs::exists(p.dir / ("go-" + std::to_string(k))); },
                std::chrono::seconds(600));
  }
  p.run_until([] { return false; }, std::chrono::seconds(600));  // until killed
  std::_Exit(3);
}

class WorkspaceKill : public WorkspaceRestart {
 protected:
  qelvo_test::ChildProgram child;
  fs::path child_log;

  void TearDown() override {
    kill_child();
    WorkspaceRestart::TearDown();
  }
  void kill_child() { child.kill(); }
  void start_program(std::size_t first_step) {
    std::vector<std::string> env = qelvo_test::this_environment();
    env.push_back(std::string(kill_test::kDirEnv) + "=" + work.string());
    env.push_back(std::string(kill_test::kFirstStepEnv) + "=" + std::to_string(first_step));
    child_log = work / ("program-" + std::to_string(first_step) + ".log");
    ASSERT_TRUE(child.start("WorkspaceKilledProgram.RunsOnlyAsTheChildOfTheKillTest", std::move(env), child_log));
  }
  std::string child_output() const { return qelvo_test::read_all(child_log); }
  bool child_running() const { return child.running(); }
  std::optional<kill_test::json> saved_file() const {
    const fs::path file = home.path() / "config" / "QELVO" / "workspace_session.json";
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    try {
      return kill_test::json::parse(qelvo_test::read_all(file));
    } catch (const std::exception&) {
      return std::nullopt;  // never, the writes are atomic; read again
    }
  }
  // Lets the program make step k, and waits until the file holds it; the seconds it took.
  void run_step(std::size_t k) {
    const kill_test::Step& step = kill_test::steps()[k];
    const fs::path done = work / ("done-" + std::to_string(k));
    ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(done) || !child_running(); },
                                       kill_test::kActLimit))
        << step.name << "\n"
        << child_output();
    ASSERT_TRUE(fs::exists(done)) << step.name << ": the program ended\n" << child_output();
    ASSERT_EQ(qelvo_test::read_all(done), "ok") << step.name << "\n" << child_output();
    const auto made = std::chrono::steady_clock::now();
    const bool on_disk = qelvo_test::wait_until(
        [&] {
          const std::optional<kill_test::json> root = saved_file();
          try {
            return root && step.saved(*root);
          } catch (const std::exception&) {
            return false;  // a row the step looks for is not there yet
          }
        },
        kill_test::kSaveLimit);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count();
    ASSERT_TRUE(on_disk) << step.name << ": not in workspace_session.json after " << seconds
                         << " s\n"
                         << (saved_file() ? saved_file()->dump(1) : std::string("(no file)"))
                         << "\n"
                         << child_output();
    RecordProperty(std::string("saved_after_ms ") + step.name, static_cast<int>(seconds * 1000));
    write_marker(work / ("go-" + std::to_string(k)), "go");
  }
  static void write_marker(const fs::path& path, const std::string& text) {
    kill_test::write_marker(path, text);
  }
};

TEST_F(WorkspaceKill, EveryChangeToTheListOutlivesASigkill) {
  using namespace kill_test;
  for (const char* name : {"a.png", "b.png", "c.png"}) write_artwork(work / name);
  fs::create_directories(work / "folder");
  fs::create_directories(work / "hot");
  write_artwork(work / "folder" / "f1.png");
  write_artwork(work / "folder" / "f2.png");
  write_artwork(work / "hot" / "h.png");
  write_artwork(work / "zipped.png");
  updater_test::write_file(
      work / "art.zip",
      updater_test::zip_bytes({{"zipped.png", qelvo_test::read_all(work / "zipped.png")}}));
  fs::remove(work / "zipped.png");
  qelvo_test::write_text_file((work / "pages.pdf").string(), qelvo_test::many_page_pdf(2));

  start_program(0);
  for (std::size_t k = 0; k < kKillAfter; ++k) ASSERT_NO_FATAL_FAILURE(run_step(k));
  kill_child();
  start_program(kKillAfter);
  for (std::size_t k = kKillAfter; k < steps().size(); ++k) ASSERT_NO_FATAL_FAILURE(run_step(k));
  kill_child();

  // Started again: every change is there.
  start();
  const auto row = [&](const std::string& name) -> const PreparationRow* {
    for (const PreparationRow& r : service->preparation_rows) {
      if (fs::path(r.thumbnail_path).filename() == name) return &r;
    }
    return nullptr;
  };
  for (const char* name : {"a.png", "b.png", "c.png", "f1.png", "zipped.png"}) {
    ASSERT_NE(row(name), nullptr) << name;
  }
  for (const char* name : {"f2.png", "pages.pdf", "h.png"}) EXPECT_EQ(row(name), nullptr) << name;
  EXPECT_EQ(row("a.png")->quantity, 3);
  EXPECT_EQ(service->runtime_state.single_copy_edit_row_id, row("a.png")->id);
  EXPECT_EQ(row("b.png")->kind, "file");
  ASSERT_EQ(service->size_overrides.count(row("b.png")->id), 1u);
  EXPECT_EQ(service->size_overrides.at(row("b.png")->id).first, 4.0);
  // The nest's member keeps its effects.
  const PreparationRow* member = row("c.png");
  EXPECT_EQ(member->kind, "nest_file");
  EXPECT_EQ(row("f1.png")->kind, "nest_file");
  EXPECT_EQ(row("f1.png")->parent_id, member->parent_id);
  EXPECT_EQ(service->preview_effect_rows[kKnockoutRows].count(member->id), 1u);
  ASSERT_EQ(service->preview_effect_settings.count(member->id), 1u);
  EXPECT_EQ(service->preview_effect_settings.at(member->id).settings.knockout_tolerance_pct, 20.0f);
}

}  // namespace
