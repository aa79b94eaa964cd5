/*
 * Gives settings command tests a service, real files on disk and dialogs that answer by script.
 * SetUp saves the settings and loads them back, resets the service from the loaded values and then
 * installs the fake desktop. A command under test calls a fake, which fills in its result and ends
 * in shown(), where a test can change files or rows before the answer goes back. Tests replace the
 * edit functions, `accept` and `while_open`, then check the returned result, the recorded hook
 * calls and the files.
 */
#pragma once

// A runtime service with settings.json and job_settings.json in a private configuration home,
// hotfolder_settings.json beside them, and every settings and linearisation dialog
// scripted: each fake makes a fixed edit (replaceable per test), counts itself and runs
// `while_open` while it is "open", between the command's load and its save.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hotfolder/hot_folder_dialog_ops.h"
#include "hotfolder/hot_folder_settings.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/settings_commands.h"
#include "runtime_command_fakes.h"
#include "settings/job_settings_store.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"
#include "support/file_bytes.h"

namespace qelvo_test {

inline void expect_result(const CommandResult& result, int status, const std::string& code,
                          const std::string& message) {
  // The expected code is printed on a mismatch, which tells which of several calls in a test went
  // wrong.
  EXPECT_EQ(result.status, status) << code;
  EXPECT_EQ(result.code, code);
  EXPECT_EQ(result.message, message);
}

// Puts a non-empty folder where the file was: reading it fails, and no file can replace it.
inline void make_unwritable(const std::filesystem::path& file) {
  // remove_all accepts a missing path, so the file need not exist yet.
  std::filesystem::remove_all(file);
  // The inner folder keeps a plain remove() from clearing the path, since that refuses a folder
  // with entries.
  std::filesystem::create_directories(file / "occupied");
  std::ofstream(file / "occupied" / "keep") << "x";
}

// What the settings commands ask of their neighbours, recorded.
struct SettingsHooks : CommandHooks {
  // The overrides append a fixed name to the inherited `calls`, so a test can compare what ran and
  // in which order.
  void rebuild_rip_output_previews(ProductQtRuntimeService&) override {
    calls.push_back("output_previews");
  }
  void reprobe_all_row_metadata(ProductQtRuntimeService&) override { calls.push_back("reprobe"); }
  void refresh_all_rows_processed_state(ProductQtRuntimeService&) override {
    calls.push_back("processed_all");
  }
};

// Members are built in declaration order and depend on it: `hooks` must exist before
// make_service() puts it into the options, and `s` binds to what `service` points at.
class SettingsCommandTest : public ::testing::Test {
 protected:
  CommandFixture f;
  std::shared_ptr<SettingsHooks> hooks = std::make_shared<SettingsHooks>();
  std::unique_ptr<ProductQtRuntimeService> service = make_service();
  // Bound once, so `service` must not be replaced during a test; `s` would then refer to a
  // destroyed object.
  ProductQtRuntimeService& s = *service;
  ryn::RipSettings stored;      // settings.json as loaded
  ryn::JobSettings stored_job;  // job_settings.json as loaded
  ryn::HotFolderSettings stored_hot_folder;
  bool accept = true;
  // An empty lambda and not an empty std::function, because shown() calls it unchecked and an
  // empty std::function throws.
  std::function<void()> while_open = [] {};
  std::function<void(ryn::ImageProcessingSettings&)> edit_image =
      [](ryn::ImageProcessingSettings& p) { p.halftone_enabled = true; };
  std::function<void(ryn::gui::runtime::JobSettingsDialogResult&)> edit_job =
      [](ryn::gui::runtime::JobSettingsDialogResult& r) { r.settings.nesting_gap_in = 0.5f; };
  // Flips the flag instead of setting it, so the edit is a change whatever value is stored.
  std::function<void(ryn::SheetAnnotationSettings&)> edit_labels =
      [](ryn::SheetAnnotationSettings& a) { a.label_bold = !a.label_bold; };
  std::function<void(ryn::RipSettings&)> edit_linearization = [](ryn::RipSettings& r) {
    r.channels[2].limit = 128.0f;
  };
  bool print_color_map = false;
  int dialogs = 0;
  std::vector<ryn::UiLanguage> hot_folder_dialog_languages;
  // Pointers as the dialog received them, null included. What they point at may be gone once the
  // command returns, so the JSON is taken while the dialog is open.
  std::vector<const ryn::HotFolderDialogOps*> hot_folder_dialog_ops;
  std::vector<std::string> hot_folder_dialog_snapshots;  // the operations' JSON while open

  // Builds the service on default settings; reset_service() puts the loaded ones in later.
  std::unique_ptr<ProductQtRuntimeService> make_service() {
    ryn::gui::runtime::ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    // Fixed at 2, so that results do not depend on the machine's core count.
    options.hardware_concurrency = [] { return 2u; };
    return std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{},
                                                     options);
  }

  // Each record is saved and loaded back, so `stored` and `stored_job` hold what the files really
  // give and can be compared with later loads. settings.json comes first, as loading the job
  // settings takes `stored`.
  void SetUp() override {
    stored.display_units = "mm";
    stored.default_nesting_mode = "vector";
    stored.image_processing.halftone_cell_px = 16.0f;
    stored.sheet_annotations.label_font_family = "Liberation Sans";
    stored.channels[0].gamma = 1.3f;
    ASSERT_TRUE(ryn::save_rip_settings(stored));
    stored = ryn::load_rip_settings();
    stored_job.sheet_width_in = 22.0f;
    stored_job.nesting_gap_in = 0.25f;
    ASSERT_TRUE(ryn::save_job_settings_to_user_config(stored_job));
    stored_job = ryn::load_job_settings(stored).settings;
    stored_hot_folder.folder_path = "/watched";
    reset_service();
    install_dialogs();
  }

  // The service as loaded from the files; hotfolder_settings.json as stored.
  void reset_service() {
    ryn::gui::runtime::apply_settings_to_view_state(s, stored);
    s.job_settings = stored_job;
    s.image_processing = ryn::normalize_image_processing_settings(stored.image_processing);
    // Clears whatever stands at the path, including a folder left by make_unwritable, which a save
    // could not replace.
    std::filesystem::remove_all(hot_folder_file());
    ASSERT_TRUE(ryn::save_hotfolder_settings(stored_hot_folder));
    // Comes last, so that steps caused by the reset itself are not counted as a command's.
    clear_calls(*hooks, s);
  }

  // Common end of the fakes. They make their edit first, so `while_open` runs with the answer
  // filled in and the command still waiting. The count goes up on a cancel too, which lets a test
  // prove that no dialog opened.
  bool shown() {
    ++dialogs;
    while_open();
    return accept;
  }

  void install_dialogs() {
    using namespace ryn::gui::runtime;
    // The settings dialogs are replaced in a copy of the scripted desktop. The lambdas hold
    // `this`, so they must not be called once the fixture is gone.
    ProductGuiRuntimeDesktop desktop = scripted_desktop(f.desktop);
    desktop.show_image_processing_dialog = [this](const ryn::ImageProcessingSettings& in,
                                                  ryn::ImageProcessingSettings& out,
                                                  ryn::UiLanguage) {
      out = in;
      edit_image(out);
      return shown();
    };
    desktop.show_job_settings_dialog = [this](const JobSettingsDialogRequest& request,
                                              JobSettingsDialogResult& result) {
      // Copies the settings alone; the override fields keep their defaults unless edit_job sets
      // them.
      result.settings = request.settings;
      edit_job(result);
      return shown();
    };
    desktop.show_printer_settings_dialog = [this](const ryn::JobSettings& in, ryn::UiLanguage,
                                                  PrinterSettingsDialogResult& result) {
      result.settings = in;
      result.settings.extra_output_channels_enabled = true;
      result.settings.sheet_width_in = 99.0f;  // not a printer field: dropped
      result.print_color_map = print_color_map;
      return shown();
    };
    desktop.show_sheet_annotations_dialog = [this](const ryn::SheetAnnotationSettings& in,
                                                   ryn::UiLanguage, ryn::DisplayUnits,
                                                   ryn::SheetAnnotationSettings& out) {
      out = in;
      edit_labels(out);
      return shown();
    };
    desktop.show_language_dialog = [this](ryn::UiLanguage, const std::string& units,
                                          ryn::UiLanguage, ryn::UiLanguage& language,
                                          std::string& units_out) {
      EXPECT_EQ(units, "mm");
      language = ryn::UiLanguage::Russian;
      // The spelled-out unit is not what gets stored: the language test reads "cm" back from
      // settings.json.
      units_out = "centimeters";
      return shown();
    };
    desktop.show_filename_copies_dialog = [this](const ryn::FilenameCopiesSettings& in,
                                                 ryn::UiLanguage,
                                                 ryn::FilenameCopiesSettings& out) {
      out = in;
      out.enabled = !in.enabled;
      return shown();
    };
    desktop.show_performance_dialog = [this](const ryn::RipPerformanceSettings& in,
                                             const ryn::JobSettings&, ryn::UiLanguage,
                                             ryn::RipPerformanceSettings& out) {
      out = in;
      out.mode = ryn::RipPerformanceMode::Manual;
      return shown();
    };
    desktop.show_nesting_settings_dialog = [this](const NestingSettingsDialogRequest& request,
                                                  NestingSettingsDialogResult& result) {
      result.nest_mode = "box";
      result.hot_folder = request.hot_folder;
      result.hot_folder.archive_auto_rip = true;
      return shown();
    };
    desktop.show_hot_folder_dialog = [this](const ryn::HotFolderSettings& in,
                                            ryn::HotFolderSettings& out, ryn::UiLanguage language,
                                            const ryn::HotFolderDialogOps* ops) {
      hot_folder_dialog_languages.push_back(language);
      hot_folder_dialog_ops.push_back(ops);
      // A null `ops` is recorded as an empty string, which keeps the three lists the same length.
      hot_folder_dialog_snapshots.push_back(ops != nullptr ? ops->snapshot_json() : "");
      out = in;
      out.folder_path = "/new/watched";
      out.pdf_auto_nest_pages = false;
      return shown();
    };
    desktop.show_draft_linearization_dialog = [this](std::uint64_t, ryn::RipSettings& settings,
                                                     ryn::UiLanguage,
                                                     std::optional<ryn::JobSettings>) {
      // Edits the caller's record in place, even when the answer will be a cancel, so a command
      // that keeps a cancelled draft is noticed.
      edit_linearization(settings);
      return shown() ? kDraftLinearizationAccepted : kDraftLinearizationCancelled;
    };
    desktop.show_linearization_dialog = [this](std::uint64_t, ryn::RipSettings& settings,
                                               std::optional<ryn::JobSettings>, ryn::UiLanguage) {
      edit_linearization(settings);
      return shown();
    };
    install_product_gui_runtime_desktop(std::move(desktop));
  }

  std::filesystem::path settings_file() const { return f.config_file("settings.json"); }
  std::filesystem::path job_file() const { return f.config_file("job_settings.json"); }
  // Raw bytes, so "nothing was saved" means an untouched file and not merely equal values after
  // parsing.
  std::string settings_bytes() const { return read_all(settings_file()); }
  std::string job_bytes() const { return read_all(job_file()); }
  std::filesystem::path hot_folder_file() const { return ryn::hotfolder_settings_path(); }
  std::string hot_folder_bytes() const { return read_all(hot_folder_file()); }
};

}  // namespace qelvo_test
