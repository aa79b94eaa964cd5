/*
 * Follows settings commands from a dialog's answer to the saved file, the running service and the
 * refresh that comes after. The first tests cover the functions underneath: failure messages,
 * difference checks and normalisation. The others run whole commands on real files with scripted
 * dialogs, and compare the refresh as a list of step names that clear_calls() empties between
 * rounds. In the expected results 0 means done, 3 refused or failed, and 5 cancelled. The nesting
 * command has a fixture of its own at the end, with rows of three kinds.
 */
#include "runtime/core/settings_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime_command_fakes.h"
#include "settings_command_fixture.h"
#include "settings/job_settings_store.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"
#include "support/file_bytes.h"

namespace {

using namespace ryn::gui::runtime;
using qelvo_test::CommandFixture;
using qelvo_test::expect_result;
using qelvo_test::SettingsCommandTest;
using qelvo_test::Strings;
using ryn::ImageProcessingSettings;
using ryn::JobSettings;
using ryn::RipSettings;
using ryn::qtui::CommandResult;
namespace fs = std::filesystem;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SettingsOperationFailureMessage, FourCases) {
  ryn::JobSettingsLoadResult load;
  load.path = "/cfg/job_settings.json";
  load.message = "Cannot parse JSON.";
  // A load result whose source was not set counts as the job settings file; the legacy source is
  // set for the last case.
  EXPECT_EQ(settings_operation_failure_message(std::string("Default job settings editing"), load),
            "Default job settings editing cannot continue safely: job settings file "
            "'/cfg/job_settings.json': Cannot parse JSON. Repair or replace this file, then "
            "retry.");
  // Without a message the colon goes as well, and a full stop follows the quoted path directly.
  load.message.clear();
  EXPECT_EQ(settings_operation_failure_message(std::string("X"), load),
            "X cannot continue safely: job settings file '/cfg/job_settings.json'. Repair or "
            "replace this file, then retry.");
  load.message = "bad value";
  load.source = ryn::JobSettingsLoadSource::LegacyIccSettingsFile;
  // With no operation name the sentence opens with "Settings operation", and the load source
  // decides how the file is described.
  EXPECT_EQ(settings_operation_failure_message(std::nullopt, load),
            "Settings operation cannot continue safely: legacy ICC settings file "
            "'/cfg/job_settings.json': bad value. Repair or replace this file, then retry.");
}

TEST(SettingsChangeTests, FloatsAndSections) {
  // The tolerance lies between the two steps: 0.00005 counts as equal, 0.001 as a change.
  EXPECT_FALSE(settings_float_differs(1.0f, 1.00005f));
  EXPECT_TRUE(settings_float_differs(1.0f, 1.001f));
  // NaN needs care here. A test written as |a - b| > tolerance is false for NaN and would miss it;
  // one written as !(|a - b| <= tolerance) catches it but also reports inf against inf, because
  // inf - inf is NaN. The expected answers are: NaN differs even from itself, equal infinities do
  // not differ.
  EXPECT_TRUE(settings_float_differs(kNaN, kNaN));
  EXPECT_TRUE(settings_float_differs(1.0f, kNaN));
  EXPECT_FALSE(settings_float_differs(kInf, kInf));
  EXPECT_TRUE(settings_float_differs(kInf, -kInf));

  ImageProcessingSettings a;
  ImageProcessingSettings b = a;
  // The preview background and the upscaling switch are outside this comparison, so changing them
  // alone is not reported.
  b.preview_background_mode = ryn::PreviewBackgroundMode::Solid;
  b.ai_upscale_pre_rip_enabled = !a.ai_upscale_pre_rip_enabled;
  EXPECT_FALSE(image_processing_settings_differ(a, b));
  // `b` keeps its earlier edits, so each check covers the changes made so far and not just the
  // latest one.
  b.knockout_softness_pct += 0.00005f;
  EXPECT_FALSE(image_processing_settings_differ(a, b));
  b.halftone_pattern = 9;
  EXPECT_TRUE(image_processing_settings_differ(a, b));
  // The halftone pattern is no Auto Crop matter, while the transparency threshold changed next is.
  EXPECT_FALSE(auto_crop_settings_differ(a, b));
  b.transparency_threshold_pct = 12.0f;
  EXPECT_TRUE(auto_crop_settings_differ(a, b));

  JobSettings j;
  JobSettings k = j;
  k.sheet_width_in += 0.00005f;
  EXPECT_FALSE(sheet_geometry_differs(j, k));
  // The width is still off by 0.00005, which is within the tolerance; the NaN margin alone makes
  // the geometry differ.
  k.sheet_margin_bottom_in = kNaN;
  EXPECT_TRUE(sheet_geometry_differs(j, k));

  ryn::SheetAnnotationSettings s;
  ryn::SheetAnnotationSettings t = s;
  // A font family is a change to the annotations but not to the label layout. SheetLabelRefreshes
  // below depends on this split.
  t.label_font_family = "DejaVu Sans";
  EXPECT_FALSE(sheet_label_layout_differs(s, t));
  EXPECT_TRUE(sheet_annotations_differ(s, t));
  t = s;
  t.sheet_label_logo_path = "/logo.png";
  EXPECT_TRUE(sheet_label_layout_differs(s, t));
  // Adding a logo changes the layout, but swapping one path for another does not. The wider
  // annotation check still sees the new path.
  s.sheet_label_logo_path = "/other.png";
  EXPECT_FALSE(sheet_label_layout_differs(s, t));
  EXPECT_TRUE(sheet_annotations_differ(s, t));
}

TEST(ImageProcessingNormalisation, TheRulesOfTheTable) {
  // Applies one edit to default settings, so the result shows what normalising does to that field.
  const auto norm = [](const std::function<void(ImageProcessingSettings&)>& edit) {
    ImageProcessingSettings s;
    edit(s);
    return ryn::normalize_image_processing_settings(s);
  };
  // NaN has no nearest bound and falls back to 11, while finite values are clamped: -5 becomes 0
  // and 250 becomes 100.
  EXPECT_EQ(norm([](auto& s) { s.transparency_threshold_pct = kNaN; }).transparency_threshold_pct,
            11.0f);
  EXPECT_EQ(norm([](auto& s) { s.transparency_threshold_pct = -5; }).transparency_threshold_pct,
            0.0f);
  EXPECT_EQ(norm([](auto& s) { s.transparency_threshold_pct = 250; }).transparency_threshold_pct,
            100.0f);
  // Neither value survives: the wave length 150 comes back as 200 and the phase of 90 degrees as
  // 0.
  EXPECT_EQ(norm([](auto& s) { s.halftone_wave_length_px = 150; }).halftone_wave_length_px, 200.0f);
  EXPECT_EQ(norm([](auto& s) { s.halftone_wave_phase_degrees = 90; }).halftone_wave_phase_degrees,
            0.0f);
  // Choosing the GPU needs a usable id. With -7 the device falls back to Auto and the id becomes
  // -1, while id 1 below keeps the GPU.
  const ImageProcessingSettings gpu_negative = norm([](auto& s) {
    s.ai_upscale_device = ryn::AiUpscaleDevice::Gpu;
    s.ai_upscale_gpu_id = -7;
  });
  EXPECT_EQ(gpu_negative.ai_upscale_device, ryn::AiUpscaleDevice::Auto);
  EXPECT_EQ(gpu_negative.ai_upscale_gpu_id, -1);
  const ImageProcessingSettings gpu_one = norm([](auto& s) {
    s.ai_upscale_device = ryn::AiUpscaleDevice::Gpu;
    s.ai_upscale_gpu_id = 1;
  });
  EXPECT_EQ(gpu_one.ai_upscale_device, ryn::AiUpscaleDevice::Gpu);
  // 3 is replaced by 8, while 9 and 42 pass unchanged. The capture `in = in` makes a copy, since a
  // structured binding could not be captured by name before C++20.
  for (const auto& [in, out] : std::vector<std::pair<int, int>>{{3, 8}, {9, 9}, {42, 42}}) {
    EXPECT_EQ(norm([in = in](auto& s) { s.halftone_pattern = in; }).halftone_pattern, out);
  }
  // The top byte is dropped: 0xFF123456 & 0xFFFFFF is 0x123456. The preview background colour
  // follows the same rule.
  EXPECT_EQ(norm([](auto& s) { s.knockout_color_rgb = 0xFF123456u; }).knockout_color_rgb,
            0x123456u);
  EXPECT_EQ(norm([](auto& s) { s.preview_background_color_rgb = 0x80ABCDEFu; })
                .preview_background_color_rgb,
            0xABCDEFu);
}

// Takes one local service through a refused switch-on, a switch-off, a new threshold and a
// background-only edit. The local service is needed because its hooks can refuse, which those of
// `s` do not.
TEST_F(SettingsCommandTest, ImageProcessingAutoCropAndRefreshes) {
  // Switching Auto Crop on while the rows cannot be analysed saves nothing.
  s.image_processing.auto_crop_enabled = false;
  stored.image_processing.auto_crop_enabled = false;
  ASSERT_TRUE(ryn::save_rip_settings(stored));
  // Read after the save above, so it is the baseline for both refused calls.
  const std::string before = settings_bytes();
  edit_image = [](ImageProcessingSettings& p) { p.auto_crop_enabled = true; };
  // The fake's default answer is "every row can be analysed"; replace it through a subclass.
  struct Answer : qelvo_test::CommandHooks {
    // While this is false the command refuses to switch Auto Crop on. An empty `text` gives the
    // command's stock message; a filled one is returned in its place.
    bool ready = false;
    std::string text;
    bool describe_auto_crop_unavailable_rows(ProductQtRuntimeService&, std::string& t) override {
      t = text;
      return ready;
    }
    // The flag goes into the step name, so the list shows which value the rows were refreshed
    // with.
    void refresh_rows_from_meta(ProductQtRuntimeService&, bool on) override {
      calls.push_back(std::string("rows_from_meta:") + (on ? "1" : "0"));
    }
    void reprobe_all_row_metadata(ProductQtRuntimeService&) override { calls.push_back("reprobe"); }
    void refresh_all_rows_processed_state(ProductQtRuntimeService&) override {
      calls.push_back("processed_all");
    }
  };
  auto answer = std::make_shared<Answer>();
  ProductQtRuntimeServiceOptions options;
  options.hooks = answer;
  ProductQtRuntimeService service(stored, stored_job, options);
  service.image_processing.auto_crop_enabled = false;
  // Creates an effect record without adding a row; that is enough to see whether a command updates
  // the records.
  service.preview_effect_settings["file:1"] = {};
  expect_result(service.show_image_processing_with_result({}), 3,
                "product_gui_runtime.auto_crop_analysis_unavailable",
                "Auto Crop analysis is not ready for all open files.");
  answer->text = "file:1 is still loading.";
  EXPECT_EQ(service.show_image_processing_with_result({}).message, "file:1 is still loading.");
  EXPECT_EQ(settings_bytes(), before);

  // Off: the rows' metadata is applied again with the flag off.
  service.image_processing.auto_crop_enabled = true;
  clear_calls(*answer, service);
  // The hook still answers "not ready", yet this succeeds: the readiness check applies to
  // switching on, not off.
  edit_image = [](ImageProcessingSettings& p) { p.auto_crop_enabled = false; };
  expect_result(service.show_image_processing_with_result({}), 0,
                "product_gui_runtime.settings_image_processing",
                "Auto Crop disabled; processed files keep their full frame.");
  // Compared in order: the metadata first, then the processed state, and the preview rebuild last.
  EXPECT_EQ(steps(*answer, service), (Strings{"rows_from_meta:0", "processed_all", "rebuild"}));
  EXPECT_FALSE(service.preview_effect_settings["file:1"].settings.auto_crop_enabled);

  // A new threshold reaches every row's effect record.
  service.image_processing = ryn::load_rip_settings().image_processing;
  clear_calls(*answer, service);
  edit_image = [](ImageProcessingSettings& p) { p.transparency_threshold_pct = 33.0f; };
  EXPECT_EQ(service.show_image_processing_with_result({}).message,
            "Image processing settings saved.");
  EXPECT_EQ(service.preview_effect_settings["file:1"].settings.transparency_threshold_pct, 33.0f);
  // Unlike the switch-off, a new threshold clears the cache and probes the rows again instead of
  // reusing their metadata.
  EXPECT_EQ(steps(*answer, service), (Strings{"clear_cache", "reprobe", "processed_all", "rebuild"}));

  // Only the preview background: saved, applied, texts refreshed.
  service.image_processing = ryn::load_rip_settings().image_processing;
  clear_calls(*answer, service);
  edit_image = [](ImageProcessingSettings& p) {
    p.preview_background_mode = ryn::PreviewBackgroundMode::Solid;
  };
  EXPECT_EQ(service.show_image_processing_with_result({}).code,
            "product_gui_runtime.settings_image_processing");
  EXPECT_EQ(ryn::load_rip_settings().image_processing.preview_background_mode,
            ryn::PreviewBackgroundMode::Solid);
  EXPECT_EQ(service.preview_background_mode, "solid");  // the running service shows it
  EXPECT_EQ(steps(*answer, service), Strings{"texts"});
}

TEST_F(SettingsCommandTest, DefaultJobSettingsGeometryDecidesTheRefresh) {
  struct Case {
    float delta;
    const char* refresh;
  };
  auto hooks = std::make_shared<qelvo_test::CommandHooks>();
  ProductQtRuntimeServiceOptions options;
  options.hooks = hooks;
  ProductQtRuntimeService service(stored, stored_job, options);
  // 0.00005 is within the geometry tolerance and refreshes texts; 0.001 is beyond it and rebuilds
  // the preview. The new width reaches the service in both rounds, so a skipped rebuild does not
  // mean a skipped change.
  for (const Case c : {Case{0.00005f, "texts"}, Case{0.001f, "rebuild"}}) {
    // Puts the width back to 22 before each round. Otherwise the second round would add 0.001 to
    // 22.00005 and the last check would fail.
    ASSERT_TRUE(ryn::save_job_settings_to_user_config(stored_job));
    clear_calls(*hooks, service);
    // `c` is captured by value because edit_job lives longer than the loop variable.
    edit_job = [c](JobSettingsDialogResult& r) { r.settings.sheet_width_in += c.delta; };
    expect_result(service.show_default_job_settings_with_result({}), 0,
                  "product_gui_runtime.default_job_settings", "Default job settings saved.");
    EXPECT_EQ(steps(*hooks, service), Strings{c.refresh});
    EXPECT_EQ(service.job_settings.sheet_width_in, stored_job.sheet_width_in + c.delta);
  }

  { std::ofstream(f.config_file("job_settings.json"), std::ios::trunc) << "{nope"; }
  // An unusable job_settings.json: the composed message under each command's code, no dialog.
  const ryn::JobSettingsLoadResult load = ryn::load_job_settings(stored);
  // Makes sure the broken file is really unusable; with a usable one the commands would open their
  // dialogs and the refusals below would not be reached.
  ASSERT_FALSE(ryn::job_settings_load_usable(load.status));
  const int shown = dialogs;
  expect_result(service.show_default_job_settings_with_result({}), 3,
                "product_gui_runtime.default_job_load_failed",
                settings_operation_failure_message("Default job settings editing", load));
  expect_result(service.show_printer_settings_with_result({}), 3,
                "product_gui_runtime.printer_load_failed",
                settings_operation_failure_message("Printer settings editing", load));
  EXPECT_EQ(dialogs, shown);
}

TEST_F(SettingsCommandTest, RowOverridesStayInMemory) {
  f.add_row("file:1", "file");
  f.add_row("nest:2", "nest", 0);
  f.add_row("nestfile:2:3", "nest_file", 1, "nest:2");
  // add_row fills the list of f.service, which is another service than `s`, so the rows have to be
  // copied before a command on `s` can find them.
  s.preparation_rows = f.service->preparation_rows;
  const std::string job_before = job_bytes();
  // An override is stored under the row's id when both flags are set. A later answer with
  // override_enabled off removes it again, and job_settings.json keeps its bytes through both.
  edit_job = [](JobSettingsDialogResult& r) {
    r.override_enabled = true;
    r.has_override = true;
    r.override_value.sheet_width_in = 12.0f;
  };
  expect_result(s.show_job_settings_for_row("nest:2", {}), 0, "product_gui_runtime.job_settings",
                "Job settings override applied.");
  // Checked before the next line, where operator[] would insert a missing entry.
  ASSERT_EQ(s.job_settings_overrides.count("nest:2"), 1u);
  EXPECT_EQ(s.job_settings_overrides["nest:2"].sheet_width_in, 12.0f);
  edit_job = [](JobSettingsDialogResult& r) { r.override_enabled = false; };
  expect_result(s.show_job_settings_for_row("nest:2", {}), 0, "product_gui_runtime.job_settings",
                "Job settings override removed.");
  EXPECT_TRUE(s.job_settings_overrides.empty());
  EXPECT_EQ(job_bytes(), job_before);

  // Cancelled: the override stays as it was.
  s.job_settings_overrides["file:1"].sheet_width_in = 9.0f;
  // edit_job still asks for the override to be removed, so the cancel has to win or the 9.0 entry
  // would be gone.
  accept = false;
  expect_result(s.show_job_settings_for_row("file:1", {}), 5,
                "product_gui_runtime.job_settings_cancelled", "Job settings dialog cancelled.");
  EXPECT_EQ(s.job_settings_overrides["file:1"].sheet_width_in, 9.0f);

  // The row leaves the list while its dialog is open (the work behind the window goes on): the
  // dialog's answer is not kept for it, and that is said.
  accept = true;
  s.job_settings_overrides.clear();
  // Erases the row inside the dialog call, after the command has found it. A reference, pointer or
  // index into the list held across the dialog would be stale by then, so the row has to be looked
  // for again by id.
  edit_job = [this](JobSettingsDialogResult& r) {
    r.override_enabled = true;
    r.has_override = true;
    std::erase_if(s.preparation_rows, [](const ryn::qtui::PreparationRow& row) { return row.id == "file:1"; });
  };
  // The message still names the row, so that text must be taken before the dialog opens. Clearing
  // the overrides above makes sure that an entry found afterwards could come from this answer
  // alone.
  expect_result(s.show_job_settings_for_row("file:1", {}), 3, "product_gui_runtime.job_settings_target_missing",
                "Job settings of T-file:1 were not changed: the row left the list while its dialog was open.");
  EXPECT_TRUE(s.job_settings_overrides.empty());

  const int shown = dialogs;
  // This row exists but may not have an override of its own; the message points to its nest
  // instead.
  expect_result(s.show_job_settings_for_row("nestfile:2:3", {}), 3,
                "product_gui_runtime.job_settings_nested_file_unsupported",
                "Nested files use the nest job settings override.");
  // Same code as for the row that vanished during its dialog, but with another message, as no
  // dialog was opened here.
  expect_result(s.show_job_settings_for_row("file:404", {}), 3,
                "product_gui_runtime.job_settings_target_missing",
                "Job settings target row is missing.");
  EXPECT_EQ(dialogs, shown);
}

TEST_F(SettingsCommandTest, PrinterSettingsKeepTheStoredNonPrinterFields) {
  s.job_settings.sheet_width_in = 5.0f;  // the service's copy differs from the file
  expect_result(s.show_printer_settings_with_result({}), 0,
                "product_gui_runtime.printer_settings_dialog", "Printer settings saved.");
  JobSettings expected = stored_job;
  expected.extra_output_channels_enabled = true;
  const JobSettings saved = ryn::load_job_settings(stored).settings;
  // Three widths compete: 5 in the service, 99 from the dialog and 22 in the file. 22 wins,
  // because the command starts from the file and takes only printer fields from the dialog. The
  // service's copy then follows the saved record, which replaces its 5.
  EXPECT_EQ(saved.sheet_width_in, 22.0f);
  EXPECT_EQ(saved.nesting_gap_in, 0.25f);
  EXPECT_TRUE(saved.extra_output_channels_enabled);
  EXPECT_EQ(s.job_settings.sheet_width_in, 22.0f);

  // When the dialog asks for a colour map, this hook's result becomes the result of the whole
  // command. The text shows which job settings it was given: "with extras" means the edit just
  // accepted was already in them.
  struct ColourMap : qelvo_test::CommandHooks {
    CommandResult output_channel_color_map_with_result(ProductQtRuntimeService&,
                                                       const ryn::qtui::UiWindowContext&,
                                                       const RipSettings&,
                                                       const JobSettings& job) override {
      return {0, "product_gui_runtime.channel_color_map_saved",
              job.extra_output_channels_enabled ? "with extras" : "plain"};
    }
  };
  ProductQtRuntimeServiceOptions options;
  options.hooks = std::make_shared<ColourMap>();
  ProductQtRuntimeService service(stored, stored_job, options);
  // The fake reads this when the dialog opens, so it can be set after the desktop was installed.
  print_color_map = true;
  expect_result(service.show_printer_settings_with_result({}), 0,
                "product_gui_runtime.channel_color_map_saved", "with extras");
}

TEST_F(SettingsCommandTest, SheetLabelRefreshes) {
  struct LabelHooks : qelvo_test::CommandHooks {
    void rebuild_rip_output_previews(ProductQtRuntimeService&) override {
      calls.push_back("output_previews");
    }
  };
  auto hooks = std::make_shared<LabelHooks>();
  ProductQtRuntimeServiceOptions options;
  options.hooks = hooks;
  ProductQtRuntimeService service(stored, stored_job, options);
  // A new font redraws the output previews, and a first logo changes the layout and rebuilds the
  // preview. No edit at all, or an offset moved by 0.00005, which is within the tolerance,
  // refreshes the texts.
  const std::vector<std::pair<std::function<void(ryn::SheetAnnotationSettings&)>, const char*>>
      cases = {
          {[](auto& a) { a.label_font_family = "DejaVu Serif"; }, "output_previews"},
          {[](auto& a) { a.sheet_label_logo_path = "/logo.png"; }, "rebuild"},
          {[](auto&) {}, "texts"},
          {[](auto& a) { a.item_label_offset_in += 0.00005f; }, "texts"},
      };
  for (const auto& [edit, refresh] : cases) {
    // Puts the file back, so that each edit starts from the stored labels and not from those the
    // previous round saved.
    ASSERT_TRUE(ryn::save_rip_settings(stored));
    clear_calls(*hooks, service);
    edit_labels = edit;
    EXPECT_EQ(service.show_sheet_labels_with_result({}).code,
              "product_gui_runtime.settings_sheet_labels");
    EXPECT_EQ(steps(*hooks, service), Strings{refresh});
  }
}

TEST_F(SettingsCommandTest, LanguageCommandWorksWithoutAWindow) {
  // Goes through execute() with an empty window context instead of calling the dialog method
  // directly, so the routing of the command is checked too.
  ryn::qtui::MainWindowCommandRequest request;
  request.command = ryn::qtui::MainWindowCommand::language;
  EXPECT_EQ(s.execute(request, {}).code, "product_gui_runtime.language");
  EXPECT_EQ(ryn::load_rip_settings().display_units, "cm");
}

TEST_F(SettingsCommandTest, WizardCompletesOnceShownAndItsCallbacks) {
  LinearizationWizardCallbacks captured;
  ProductGuiRuntimeDesktop desktop = qelvo_test::scripted_desktop(f.desktop);
  // The fake returns no answer, so "completed" says that the wizard was shown and not what came of
  // it. A copy of the callbacks is kept and called after the command has returned, so they must
  // not depend on anything local to it.
  desktop.show_linearization_wizard = [&](std::uint64_t, const RipSettings&, const JobSettings&,
                                          const LinearizationWizardCallbacks& callbacks,
                                          ryn::UiLanguage) { captured = callbacks; };
  install_product_gui_runtime_desktop(desktop);
  expect_result(s.show_linearization_wizard_with_result({5, "qt"}), 0,
                "product_gui_runtime.linearization_wizard",
                "Linearization wizard dialog completed.");
  // The rest of the test calls all three without checking them again.
  ASSERT_TRUE(captured.report_status && captured.report_log_line && captured.apply_session);
  // Baselines for the two empty reports, which must neither blank the status text nor add an empty
  // log line.
  const std::string status = s.runtime_state.status_text();
  const std::size_t lines = s.runtime_state.log_lines().size();
  captured.report_status("");
  captured.report_log_line("");
  EXPECT_EQ(s.runtime_state.status_text(), status);
  EXPECT_EQ(s.runtime_state.log_lines().size(), lines);
  captured.report_status("Printing charts...");
  EXPECT_EQ(s.runtime_state.status_text(), "Printing charts...");

  // A session short of its final state leaves the loaded settings as they are.
  std::string error = "stale";
  ryn::LinearizationWizardSession session(stored, JobSettings{});
  // The new session is in state 0 and has nothing to apply, yet the call returns true and clears
  // the old error text. True therefore means "no error", not "settings written".
  EXPECT_TRUE(captured.apply_session(session, error));
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(session.state, 0);
  EXPECT_EQ(ryn::load_rip_settings(), stored);
  EXPECT_EQ(s.rip_settings, stored);
  // One that can apply writes its whole result record and finishes.
  RipSettings analysed = session.draft_print_settings;
  analysed.channels[4].limit = 200.0f;
  // These three steps, in this order, take the session from state 0 to the point where it can be
  // applied; applying it then leaves it in state 4.
  session.save_draft_analysis(analysed);
  session.record_final_print({});
  session.save_final_analysis(analysed);
  EXPECT_TRUE(captured.apply_session(session, error));
  EXPECT_EQ(session.state, 4);
  // Compares the whole record and not just channel 4, so a field lost on the way to the file is
  // noticed as well.
  EXPECT_EQ(ryn::load_rip_settings(), analysed);

  // Without a wizard in the desktop nothing ran: no completion, the command says so.
  install_product_gui_runtime_desktop({});
  const ryn::qtui::CommandResult missing = s.show_linearization_wizard_with_result({});
  EXPECT_EQ(missing.code, "product_gui_runtime.not_available");
  EXPECT_EQ(missing.message, "This command is not available in this version.");
}

}  // namespace

namespace {

// hotfolder_settings.json in the private configuration home.
class NestingCommandTest : public ::testing::Test {
 protected:
  CommandFixture f;
  std::shared_ptr<qelvo_test::CommandHooks> hooks = std::make_shared<qelvo_test::CommandHooks>();
  // Stays empty until SetUp, because the service is built from settings that are put together
  // there.
  std::unique_ptr<ProductQtRuntimeService> service;
  // Equal to the stored mode, so accepting the dialog changes no mode unless a test picks another.
  std::string chosen_mode = "vector";
  bool accept = true;
  std::function<void()> while_open = [] {};
  // The mode each dialog was opened with, which shows where the command took it from.
  Strings shown_modes;

  void SetUp() override {
    RipSettings stored;
    stored.default_nesting_mode = "vector";
    stored.display_units = "cm";
    ASSERT_TRUE(ryn::save_rip_settings(stored));
    ryn::HotFolderSettings hot_folder;
    hot_folder.folder_path = "/watched";
    ASSERT_TRUE(ryn::save_hotfolder_settings(hot_folder));
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    service = std::make_unique<ProductQtRuntimeService>(stored, JobSettings{}, options);
    // A file, a nest and a nested file, so a mode applied to some kinds of row and not to others
    // is noticed.
    for (const auto& [id, kind] : std::vector<std::pair<std::string, std::string>>{
             {"file:1", "file"}, {"nest:2", "nest"}, {"nestfile:2:3", "nest_file"}}) {
      ryn::qtui::PreparationRow row;
      row.id = id;
      row.kind = kind;
      // Differs from the stored "vector", so a row the command set can be told from one it left
      // alone.
      row.nest_mode = "box";
      service->preparation_rows.push_back(row);
    }
    ProductGuiRuntimeDesktop desktop = qelvo_test::scripted_desktop(f.desktop);
    desktop.show_nesting_settings_dialog = [this](const NestingSettingsDialogRequest& request,
                                                  NestingSettingsDialogResult& result) {
      shown_modes.push_back(request.nest_mode);
      EXPECT_EQ(request.hot_folder.folder_path, "/watched");
      result.nest_mode = chosen_mode;
      result.hot_folder = request.hot_folder;
      // Both flags are turned against their starting values, false here and true on the next line,
      // so an applied answer can be told from a dropped one.
      result.hot_folder.archive_auto_rip = true;
      result.hot_folder.pdf_auto_nest_pages = false;
      // Runs after the hot folder settings were loaded and before anything is saved, the gap in
      // which a file can change under the command.
      while_open();
      return accept;
    };
    install_product_gui_runtime_desktop(std::move(desktop));
    clear_calls(*hooks, *service);
  }
};

TEST_F(NestingCommandTest, UnchangedModeStillSetsEveryRowAndOnlyRefreshesTexts) {
  expect_result(service->show_nesting_settings_with_result({}), 0,
                "product_gui_runtime.settings_nesting", "Nesting settings saved.");
  // The chosen mode equals the stored one, yet the rows go from "box" to "vector": accepting sets
  // the rows whether or not the setting changed. The refresh looks at the setting, so there is no
  // rebuild.
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
    EXPECT_EQ(row.nest_mode, "vector") << row.id;
  }
  EXPECT_EQ(steps(*hooks, *service), (Strings{"texts"}));
  // The answer has to arrive in three places: the live session, the snapshot for the window and
  // the file.
  EXPECT_TRUE(service->hotfolder_session.settings.archive_auto_rip);
  const ryn::qtui::MainWindowSnapshot shown = service->snapshot();
  EXPECT_FALSE(shown.pdf_auto_nest_pages);
  EXPECT_TRUE(shown.archive_auto_rip);
  const ryn::HotFolderSettings saved = ryn::load_hotfolder_settings();
  EXPECT_TRUE(saved.archive_auto_rip);
  // The dialog left the folder path alone, so saving the flags must not lose it.
  EXPECT_EQ(saved.folder_path, "/watched");

  chosen_mode = "Grouped";  // normalised: a changed mode rebuilds the preview
  clear_calls(*hooks, *service);
  service->show_nesting_settings_with_result({});
  EXPECT_EQ(steps(*hooks, *service).back(), "rebuild");
  // Compares the file with a row and not with a literal: whatever "Grouped" is normalised to, both
  // must hold the same mode.
  EXPECT_EQ(ryn::load_rip_settings().default_nesting_mode,
            service->preparation_rows[0].nest_mode);
}

TEST_F(NestingCommandTest, FailingHotFolderSaveLeavesTheServiceUnchanged) {
  // hotfolder_settings.json becomes unwritable while the dialog is open.
  while_open = [] {
    // A non-empty folder in place of the file makes the save fail. It is put there from the open
    // dialog, since the command's own load has to succeed first.
    const std::filesystem::path file = ryn::hotfolder_settings_path();
    std::filesystem::remove_all(file);
    std::filesystem::create_directories(file / "occupied");
    std::ofstream(file / "occupied" / "keep") << "x";
  };
  chosen_mode = "vector_grouped";
  // A copy, because a reference would follow any change the command made and the comparison would
  // prove nothing.
  const RipSettings before = service->rip_settings;
  expect_result(service->show_nesting_settings_with_result({}), 3,
                "product_gui_runtime.nesting_save_failed",
                "Nesting settings could not be saved; live settings were not changed.");
  // settings.json was written first and stays saved; the running service is not changed.
  EXPECT_EQ(ryn::load_rip_settings().default_nesting_mode, "vector_grouped");
  EXPECT_EQ(service->rip_settings, before);
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
    EXPECT_EQ(row.nest_mode, "box") << row.id;
  }
  EXPECT_FALSE(service->hotfolder_session.settings.archive_auto_rip);
  EXPECT_TRUE(service->snapshot().pdf_auto_nest_pages);
  // No refresh at all, not even of the texts, as nothing in the running service has changed.
  EXPECT_TRUE(steps(*hooks, *service).empty());

  // Reset before the next command, or its dialog would block the path again.
  while_open = [] {};
  std::filesystem::remove_all(ryn::hotfolder_settings_path());
  ryn::HotFolderSettings hot_folder;
  hot_folder.folder_path = "/watched";
  ASSERT_TRUE(ryn::save_hotfolder_settings(hot_folder));
  // The dialog is opened once more to see its starting mode. That is "vector_grouped" from
  // settings.json, although the service, left alone by the failed save, still holds "vector".
  accept = false;
  expect_result(service->show_nesting_settings_with_result({}), 5,
                "product_gui_runtime.nesting_cancelled", "Nesting settings dialog cancelled.");
  // Each time from settings.json.
  EXPECT_EQ(shown_modes, (Strings{"vector", "vector_grouped"}));
}

}  // namespace
