/*
 * Pins the values that freshly made update records hold before code fills them in. Each test
 * builds a record without arguments and hands its fields to expect_fields as pairs of actual and
 * expected value. A changed default shows up here, before code that relies on an untouched field
 * goes wrong.
 */
#include <gtest/gtest.h>

#include "support/record_defaults.h"
#include "update/archive_migration.h"
#include "update/package_download.h"

namespace {

using namespace ryn;

TEST(UpdateRecordDefaults, AiPackDownloadSourcesNamesBothSourcesAndHasNoTargetYet) {
  const AiPackDownloadSources s;
  qelvo_test::expect_fields({
      FIELD(s.primary_url, ""),
      FIELD(s.fallback_url, ""),
      FIELD(s.output_path, ""),
      FIELD(s.primary_label, "primary"),
      FIELD(s.fallback_label, "rf_fallback"),
      FIELD(bool(s.on_progress), false),
      FIELD(bool(s.is_cancelled), false),
  });
}

TEST(UpdateRecordDefaults, MigrationResultIsNotRequiredAndNotFailed) {
  const ArchiveInstallerMigrationResult r;
  qelvo_test::expect_fields({
      FIELD(r.required, false),
      FIELD(r.ok, true),
      FIELD(r.already_complete, false),
      FIELD(r.has_manifest, false),
      FIELD(r.marker_written, false),
      FIELD(r.copied_count, 0),
      FIELD(r.skipped_existing_count, 0),
      FIELD(r.missing_count, 0),
      FIELD(r.failed_count, 0),
      FIELD(r.state_dir.empty(), true),
      FIELD(r.manifest_path.empty(), true),
      FIELD(r.complete_marker_path.empty(), true),
      FIELD(r.current_config_dir.empty(), true),
      FIELD(r.source_archive_root.empty(), true),
      FIELD(r.migration_id, ""),
      FIELD(r.error, ""),
      FIELD(r.items.size(), 0),
  });
  const ArchiveMigrationCopyItem item;
  qelvo_test::expect_fields({
      FIELD(item.relative_path, ""),
      FIELD(item.source_path, ""),
      FIELD(item.target_path, ""),
      FIELD(item.status, ""),
      FIELD(item.message, ""),
  });
}

}  // namespace
