/*
 * Makes the records the program is started with, and those its start-up steps return, without
 * setting anything, and holds their fields to the expected defaults. The command-line options are
 * checked in plain loops, the other records through the shared field helper. A default changed in
 * one of the headers shows up here, and a change that is meant has to be made in both places.
 */
#include "support/record_defaults.h"

#include <gtest/gtest.h>

#include "app/archive_cleanup.h"
#include "app/gui_session.h"
#include "app/product_controller.h"
#include "app/startup_settings.h"

namespace {

using namespace ryn;

TEST(AppRecordDefaults, CommandLineOptionsAreAllOffAndEmpty) {
  // A const object without an initializer compiles only if the record leaves nothing unset, so a
  // plain bool added without a default, in a record with no constructor of its own, already fails
  // the build here.
  const app::ProductControllerOptions o;
  // The flags are listed by hand, so a new one is checked only once it is added here.
  for (const bool flag : {o.help,
                          o.version,
                          o.print_app_version_json,
                          o.print_distribution_mode_json,
                          o.probe_filename_copies,
                          o.probe_qt_runtime_smoke,
                          o.probe_qt_main_shell,
                          o.probe_qt_preview_cache,
                          o.probe_qt_top_menu_ownership,
                          o.probe_qt_ui_responsiveness,
                          o.probe_qt_dialog_geometry,
                          o.probe_qt_application_lifecycle,
                          o.probe_linearization_wizard_rebuild,
                          o.qt_main_shell_sample,
                          o.show_qt_about_dialog,
                          o.legacy_main_shell,
                          o.show_update_status,
                          o.run_seed_rip_on_start,
                          o.create_seed_nest_on_start,
                          o.nest_bench}) {
    EXPECT_FALSE(flag);
  }
  for (const std::string* text :
       {&o.seed_nest_mode, &o.seed_raster, &o.output_dir, &o.first_run_migration_manifest,
        &o.write_app_version_json, &o.write_qt_runtime_smoke, &o.write_qt_main_shell_probe,
        &o.write_qt_preview_cache_probe, &o.write_qt_top_menu_ownership_probe,
        &o.write_qt_ui_responsiveness_probe, &o.write_qt_dialog_geometry_probe,
        &o.write_qt_application_lifecycle_probe, &o.write_linearization_wizard_rebuild_probe}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_TRUE(o.nest_bench_args.empty());
  // Ties the defaults to the function that reads them: untouched options must not count as a
  // request for a probe.
  EXPECT_FALSE(app::any_probe_requested(o));
}

// The update check at start is the one flag here that is on by default; a shell launch that does
// not want it has to turn it off.
TEST(AppRecordDefaults, ResultRecords) {
  const app::ProductControllerLaunch launch;
  const gui::runtime::ProductGuiStartupSettings startup;
  const gui::runtime::SettingsRecoveryBackupResult backup;
  const gui::runtime::ProductGuiArchiveCleanupSessionResult cleanup;
  const app::MainWindowShellLaunch shell;
  qelvo_test::expect_fields({
      FIELD(launch.args.size(), 0u),
      FIELD(launch.archive_guard_required, false),
      FIELD(bool(launch.archive_guard), false),
      FIELD(startup.ok, false),
      FIELD(backup.ok, false),
      FIELD(backup.backup_path, ""),
      FIELD(backup.error, ""),
      FIELD(cleanup.prompted, false),
      FIELD(cleanup.outcome, 0),
      FIELD(shell.sample, false),
      FIELD(shell.queue_startup_update_check, true),
      FIELD(shell.queue_update_status, false),
      FIELD(shell.callbacks.startup_requests.size(), 0u),
  });
}

}  // namespace
