#pragma once

// A runtime service with a preparation list and stand-ins for everything the nest edits reach
// beyond it: the hooks of the RIP jobs, previews, hot folders and Direct Print, and platform
// services whose menus answer with the codes a test queues and whose message boxes are recorded.

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/core/platform_services.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/jobs/nest_editing.h"
#include "runtime/jobs/row_state_rekey.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace nest_test {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;
using Strings = std::vector<std::string>;
using IdSet = std::set<std::string>;

// 2026-03-14 12:00 UTC in 100-nanosecond ticks since 1970.
inline constexpr std::int64_t kMarch14 = 1773489600LL * 10000000LL;

using Intent = ryn::HotFolderAutoRipIntent;

// A processed preview kept under "row id\nsignature" that remembers its row id.
struct ProcessedPreview {
  std::string row_id;
  std::string png;
};

struct NestHooks : ProductQtRuntimeHooks {
  // Auto Crop queue and processed previews (kept by the previews).
  std::deque<std::string> auto_crop_queue;
  IdSet auto_crop_pending;
  std::map<std::string, ProcessedPreview> processed_previews;
  // Hot-folder runtime state saves.
  int persisted = 0;
  // Direct Print.
  int saved_queue = 0;
  // Calls.
  Strings calls;
  Strings perf_lines;
  int preview_rebuilds = 0;
  int cache_clears = 0;
  std::int64_t clock = kMarch14;

  void rekey_area_row_states(ProductQtRuntimeService&, const RowIdMap& ids) override {
    rekey_row_id_queue(auto_crop_queue, ids);
    rekey_row_id_set(auto_crop_pending, ids);
    rekey_line_keyed_map(processed_previews, ids,
                         [](ProcessedPreview& p, const std::string& id) { p.row_id = id; });
  }
  void persist_hotfolder_runtime_state(ProductQtRuntimeService&) override { ++persisted; }
  ryn::qtui::CommandResult start_rip_from_selection(ProductQtRuntimeService&, Strings ids,
                                                    const ryn::qtui::UiWindowContext&) override {
    std::string call = "rip";
    for (const std::string& id : ids) call += " " + id;
    calls.push_back(call);
    return {};
  }
  void show_preparation_row_menu(ProductQtRuntimeService& s, std::string target, Strings ids, int x,
                                 int y, const ryn::qtui::UiWindowContext& window) override {
    ryn::gui::runtime::show_preparation_row_menu(s, target, std::move(ids), x, y, window);
  }
  void rebuild_preview(ProductQtRuntimeService&) override { ++preview_rebuilds; }
  void clear_preview_cache(ProductQtRuntimeService&) override { ++cache_clears; }
  void clear_auto_crop_state_for_row(ProductQtRuntimeService&, const std::string& id) override {
    calls.push_back("clear auto crop " + id);
  }
  void forget_row_preview_state(ProductQtRuntimeService&, const std::string& id) override {
    calls.push_back("forget preview " + id);
  }
  void write_runtime_perf_telemetry(ProductQtRuntimeService&, const std::string& line) override {
    perf_lines.push_back(line);
  }
  std::optional<std::int64_t> gang_sheet_clock(ProductQtRuntimeService&) override { return clock; }
  void save_direct_print_queue(ProductQtRuntimeService&) override { ++saved_queue; }
  // Every file of these lists has been read: it has a print size (Edit Size starts from it).
  std::pair<double, double> print_size_in_for_row(ProductQtRuntimeService&,
                                                  const ryn::qtui::PreparationRow&) override {
    return {2.0, 1.0};
  }
};

// The service's job-settings overrides by row id, each told apart by its ICC mode.
inline void set_job_overrides(ProductQtRuntimeService& s, const std::map<std::string, int>& tags) {
  s.job_settings_overrides.clear();
  for (const auto& [id, tag] : tags) s.job_settings_overrides[id].icc_mode = tag;
}
inline std::map<std::string, int> job_overrides(const ProductQtRuntimeService& s) {
  std::map<std::string, int> tags;
  for (const auto& [id, o] : s.job_settings_overrides) tags[id] = o.icc_mode;
  return tags;
}

// Message boxes are recorded; each menu answers the next queued code (0 when none is queued).
struct ScriptedPlatform : HeadlessProductGuiPlatformServices {
  std::vector<ProductGuiMessageRequest> messages;
  std::deque<std::int32_t> answers;
  std::size_t nest_choice = 0;  // the file-row menu's chosen nest entry for code 1000
  Strings menus;                // "file", "nest_file", "nest"
  std::vector<ProductGuiNestMenuEntry> last_nest_entries;

  void show_message(const ProductGuiMessageRequest& request) override {
    messages.push_back(request);
  }
  std::int32_t next() {
    if (answers.empty()) return 0;
    const std::int32_t code = answers.front();
    answers.pop_front();
    return code;
  }
  std::int32_t show_file_row_menu(const ProductGuiRowMenuRequest&,
                                  const std::vector<ProductGuiNestMenuEntry>& nests,
                                  std::size_t& chosen) override {
    menus.push_back("file");
    last_nest_entries = nests;
    const std::int32_t code = next();
    if (code == 1000) chosen = nest_choice;
    return code;
  }
  std::int32_t show_nest_file_row_menu(const ProductGuiRowMenuRequest&) override {
    menus.push_back("nest_file");
    return next();
  }
  std::int32_t show_nest_row_menu(const ProductGuiRowMenuRequest&) override {
    menus.push_back("nest");
    return next();
  }
};

inline PreparationRow row(std::string id, std::string kind, std::string parent = {},
                          std::string title = {}) {
  PreparationRow r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.parent_id = std::move(parent);
  r.title = std::move(title);
  r.quantity = r.kind == "nest" ? 0 : 1;
  return r;
}

class NestTest : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_nests"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", home.path().string()};
  qelvo_test::ScopedEnv tz{"TZ", std::string("UTC0")};
  std::shared_ptr<NestHooks> hooks = std::make_shared<NestHooks>();
  ScriptedPlatform platform;
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;

  void SetUp() override {
    tzset();
    set_product_gui_platform_services(&platform);
    // The Edit Size and job settings dialogs record whom they were opened for and are cancelled.
    ProductGuiRuntimeDesktop desktop;
    desktop.show_job_settings_dialog = [h = hooks](const JobSettingsDialogRequest& request,
                                                   JobSettingsDialogResult&) {
      h->calls.push_back("job settings " + request.target_title);
      return false;
    };
    desktop.show_edit_size_dialog = [h = hooks](const EditSizeDialogRequest& request,
                                                EditSizeDialogResult&) {
      h->calls.push_back(request.group ? "edit size group" : "edit size " + request.title);
      return false;
    };
    install_product_gui_runtime_desktop(std::move(desktop));
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    callbacks =
        make_product_qt_callbacks(ryn::RipSettings{}, ryn::JobSettings{}, false, &service, options);
  }
  void TearDown() override {
    set_product_gui_platform_services(nullptr);
    install_product_gui_runtime_desktop({});
    tzset();
  }
  ProductQtRuntimeService& s() { return *service; }
  Strings ids() const {
    Strings out;
    for (const PreparationRow& r : service->preparation_rows) out.push_back(r.id);
    return out;
  }
  const PreparationRow& at(const std::string& id) {
    const PreparationRow* r = service->find_row(id);
    EXPECT_NE(r, nullptr) << id;
    static const PreparationRow none;
    return r != nullptr ? *r : none;
  }
  IdSet selection() const { return service->runtime_state.selected_preparation_ids; }
};

}  // namespace nest_test
