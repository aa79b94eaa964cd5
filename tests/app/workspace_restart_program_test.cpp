// The preparation list across a restart of the program as main builds it (the runtime service with
// the program's hooks, offscreen Qt): a row comes back with the preview effects the operator put
// on it, shows them, and rips to the same printer-file bytes as before the exit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "input/codecs/png_codec.h"
#include "program_road_support.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/row_effects_json.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/processed_effects_state.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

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

  template <class Done>
  bool poll_until(Done done) {
    return qelvo_test::wait_until([&] {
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

}  // namespace
