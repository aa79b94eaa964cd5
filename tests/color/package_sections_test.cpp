/*
 * Checks how job and ICC settings read from a package are merged over a current record. The table
 * test makes each expected record by changing a copy of one normalised record, then compares it
 * with the result of read_package_job_settings and with the warnings logged meanwhile. The other
 * tests hold that reader against the parser of job_settings.json, follow an unknown ICC key from
 * import to the written section, and pin which ICC sections are refused with an exception.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "color/color_package.h"
#include "color_test_util.h"
#include "core/logger.h"
#include "settings/effective_job_settings.h"
#include "settings/job_settings_store.h"
#include "settings/rip_settings.h"
#include "support/error_of.h"

namespace ryn {
namespace {

using nlohmann::json;

// A current record that the recomputations of the reader leave as it is.
JobSettings current_job() {
  JobSettings job;
  job.white_choke_adaptive_min_width_dots = 5;
  job.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
  job.white_generation_mode = WhiteGenerationMode::Alpha;
  // Tells a kept intent from an imported one: with an imported 7 or 1.0 the expected record still
  // holds the current value.
  job.icc.intent = 2;
  job.icc.output_profile = "/profiles/current_out.icc";
  // Rows that supply an icc object expect this text to be dropped or replaced. Rows without one,
  // or whose icc is a plain string, expect it to stay.
  job.icc.preserved_extension_fields = R"({"old_extra":1})";
  return normalize_job_settings_for_device(job);
}

// One row of the merge table. The expectation is a change to the current record rather than a full
// record, so a field the row does not mention is checked for having been carried over.
struct SectionCase {
  const char* name;
  const char* job_settings;
  std::function<void(JobSettings&)> expected_change;  // applied to the current record
  std::vector<std::string> warnings;                  // WARN messages, in order
};

// Runs fn with a log sink in place and returns the WARN lines it caused. The text up to the first
// "] " is cut off, so a line like "[x] text" gives "text"; a line without that mark is kept whole.
// The sink writes into lines by reference, so it is declared after lines and is destroyed before
// it.
std::vector<std::string> warnings_of(const std::function<void()>& fn) {
  std::vector<std::string> lines;
  const ScopedLogSink sink(Logger::instance(), [&](LogLevel level, const std::string& line) {
    if (level != LogLevel::WARN) return;
    const std::size_t at = line.find("] ");
    lines.push_back(at == std::string::npos ? line : line.substr(at + 2));
  });
  fn();
  return lines;
}

TEST(PackageSectionReaders, MergeTable) {
  const SectionCase cases[] = {
      {"sheet width at or below the minimum",
       R"({"sheet_width_in": 0})",
       [](JobSettings& s) { s.sheet_width_in = 0.01f; },
       {}},
      {"BYHX forces the i3200 head; without extras its map keeps no extra slot",
       R"({"device_board": "BYHX", "print_head": "xp600"})",
       [](JobSettings& s) {
         s.device = {DeviceBoard::BYHX, PrintHead::i3200};
         // The device has to be set first, because the mode is mapped for the device passed in.
         s.print_mode = map_print_mode_to_device(s.device, s.print_mode);
         using OC = OutputChannel;
         s.output_channel_map = {OC::K, OC::C, OC::M, OC::Y, OC::W};
       },
       {}},
      {"an ink budget above 100 resets all three",
       R"({"total_ink_budget_pct": 120, "max_white_pct": 40, "min_white_pct": 10})",
       [](JobSettings& s) {
         // Since 120 is above 100, the whole group falls back: the imported 40 and 10 give way to
         // 100 and 60 instead of being merged one by one.
         s.total_ink_budget_pct = 50.0f;
         s.max_white_pct = 100.0f;
         s.min_white_pct = 60.0f;
       },
       {}},
      {"minimum white lowered to the maximum",
       R"({"max_white_pct": 70, "min_white_pct": 80})",
       [](JobSettings& s) { s.max_white_pct = s.min_white_pct = 70.0f; },
       {}},
      {"baseline imports as production",
       R"({"white_choke_algorithm": "baseline"})",
       [](JobSettings& s) { s.white_choke_algorithm = WhiteChokeAlgorithm::production; },
       {}},
      {"hybrid stays",
       R"({"white_choke_strategy": "hybrid"})",
       [](JobSettings& s) { s.white_choke_algorithm = WhiteChokeAlgorithm::hybrid; },
       {}},
      {"minimum width 2.5 rounds up",
       R"({"white_choke_adaptive_min_width_dots": 2.5})",
       [](JobSettings& s) { s.white_choke_adaptive_min_width_dots = 3; },
       {}},
      {"minimum width 40 clamps",
       R"({"white_choke_adaptive_min_width_dots": 40})",
       [](JobSettings& s) { s.white_choke_adaptive_min_width_dots = 16; },
       {}},
      {"minimum width of the wrong type keeps the current one",
       R"({"white_choke_adaptive_min_width_dots": "abc"})",
       [](JobSettings&) {},
       {}},
      {"minimum width from the alternative key",
       R"({"adaptive_white_choke_min_width_dots": 4})",
       [](JobSettings& s) { s.white_choke_adaptive_min_width_dots = 4; },
       {}},
      {"a huge threshold clamps to 100",
       R"({"white_choke_adaptive_lightness_threshold": 1e300})",
       [](JobSettings& s) { s.white_choke_adaptive_lightness_threshold = 100.0f; },
       {}},
      {"intent outside 0..3",
       R"({"icc": {"intent": 7}})",
       [](JobSettings& s) { s.icc.preserved_extension_fields.clear(); },
       {"ColorConfigPackage: unsupported ICC intent value 7 in imported package; keeping "
        "fallback intent."}},
      {"intent of floating type",
       R"({"icc": {"intent": 1.0}})",
       [](JobSettings& s) { s.icc.preserved_extension_fields.clear(); },
       {"ColorConfigPackage: ignoring invalid ICC intent type in imported package."}},
      {"an unknown icc key is preserved",
       R"({"icc": {"vendor_note": "x", "intent": 3}})",
       [](JobSettings& s) {
         // The known key intent goes into its own field, so only vendor_note is left in the
         // preserved text. The old_extra of the current record is not merged in.
         s.icc.preserved_extension_fields = R"({"vendor_note":"x"})";
         s.icc.intent = 3;
       },
       {}},
      {"a job_settings value that is no object", "[]", [](JobSettings&) {}, {}},
      {"an icc value that is no object", R"({"icc": "x"})", [](JobSettings&) {}, {}},
      {"an unknown white generation token keeps the mode",
       R"({"white_generation_mode": "auto", "color_resampling": "hard",
           "color_resampling_linear_light": true})",
       [](JobSettings& s) { s.color_resampling_mode = ResamplingMode::hard; },
       {"JobSettings: unknown white_generation_mode 'auto' ignored; using Auto."}},
      {"an unknown device token gives the default with a warning",
       R"({"device_board": "Acme", "sheet_placement_mode": "AlignLeft"})",
       [](JobSettings& s) { s.sheet_placement_mode = SheetPlacementMode::AlignLeft; },
       {"JobSettings: unknown device_board token 'Acme'; using Hoson."}},
  };
  // All rows start from this one record and change only their own copy, so their order does not
  // matter.
  const JobSettings current = current_job();
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    JobSettings expected = current;
    c.expected_change(expected);
    JobSettings merged;
    // The merged record is assigned inside the lambda, so a single read yields both the record and
    // its warnings.
    const std::vector<std::string> warnings = warnings_of(
        [&] { merged = read_package_job_settings(json::parse(c.job_settings), current); });
    // The whole-record comparison also catches a field that changed without being meant to. The
    // three checks after it narrow down where a failure lies.
    EXPECT_TRUE(merged == expected);
    EXPECT_EQ(merged.sheet_width_in, expected.sheet_width_in);
    EXPECT_EQ(merged.device, expected.device);
    EXPECT_EQ(merged.icc, expected.icc);
    // Compares number, order and wording. A row with an empty list therefore also demands that the
    // read logs nothing at WARN level.
    EXPECT_EQ(warnings, c.warnings);
  }
}

// The package and job_settings.json read job settings by the same rules: the same values, older
// key names and a choke amount beyond its clamp among them, give the same record.
TEST(PackageSectionReaders, ReadLikeTheJobSettingsFile) {
  // The members are written without their braces so that the same text can go into both the file,
  // behind a schema_version, and the package section. Older names are mixed in:
  // repeated_file_gap_in is expected in nesting_gap_in, and use_color_expansion_over_white in
  // white_choke_enabled.
  const std::string values = R"("device_board": "Hoson", "print_head": "i3200",
      "print_mode_id": "720x1800_6pass", "repeated_file_gap_in": 0.3,
      "sheet_width_in": 22.5, "max_length_in": 40, "sheet_margin_left_in": 0.25,
      "use_color_expansion_over_white": true, "expansion_amount_px_at_300dpi": 9,
      "white_generation_mode": "InkBudget", "white_choke_strategy": "adaptive",
      "adaptive_white_choke_min_width_dots": 3, "white_choke_adaptive_lightness_threshold": 150,
      "color_resampling": "hard", "max_white_pct": 80, "min_white_pct": 90)";
  color_test::TempDir dir;
  const std::string path = dir.write("job_settings.json", "{\"schema_version\": 1, " + values + "}");
  // Both readers must start from the same fallback, or keys absent from the text could differ. The
  // file parser takes these two records directly, the package reader takes the job settings
  // derived from them.
  const RipSettings rip;
  const IccSettings icc;
  const JobSettingsLoadResult file = parse_job_settings(path, rip, icc);
  ASSERT_EQ(file.status, JobSettingsLoadStatus::Loaded) << file.message;

  const JobSettings package = read_package_job_settings(
      json::parse("{" + values + "}"), derive_job_settings_from_rip_settings(rip, icc));
  // Equality alone would also hold if both readers were wrong in the same way, so single values
  // are pinned below.
  EXPECT_TRUE(package == file.settings);
  // The imported 9 comes down to the clamp of 2.5. In the same way the minimum white of 90 is
  // lowered to the maximum of 80 in the last check.
  EXPECT_EQ(package.white_choke_amount_px_at_300dpi, 2.5f);
  EXPECT_FLOAT_EQ(package.nesting_gap_in, 0.3f);
  EXPECT_TRUE(package.white_choke_enabled);
  EXPECT_TRUE(package.white_ink_limit_enabled);  // the legacy ink-budget mode
  EXPECT_EQ(package.white_choke_adaptive_min_width_dots, 3);
  EXPECT_EQ(package.min_white_pct, 80.0f);
}

// An unknown key is held as compact JSON text inside the settings and becomes a real JSON value
// again when written, not a quoted string.
TEST(PackageSectionReaders, PreservedIccKeyTravelsToTheNextExport) {
  const IccSettings merged =
      read_package_icc_settings(json::parse(R"({"vendor_note": {"a": [1, 2]}})"), IccSettings{});
  EXPECT_EQ(merged.preserved_extension_fields, R"({"vendor_note":{"a":[1,2]}})");
  const json written = write_package_icc_settings(merged);
  EXPECT_EQ(written["vendor_note"], json::parse(R"({"a": [1, 2]})"));
  // The unknown key plus seven others: a key that is lost, or an additional one, changes the
  // count.
  EXPECT_EQ(written.size(), 8u);

  // Without extras the current extension fields are dropped.
  IccSettings current;
  current.preserved_extension_fields = R"({"old":1})";
  EXPECT_EQ(read_package_icc_settings(json::parse(R"({"enabled": true})"), current)
                .preserved_extension_fields,
            "");
}

// An unknown key is normally preserved, but one close to a known name is refused. Here use_bcp has
// two letters of use_bpc swapped; keeping it as an extra would silently leave the intended setting
// unchanged.
TEST(PackageSectionReaders, IccKeyResemblingAKnownOneIsRefused) {
  const json job = json::parse(R"({"icc": {"use_bcp": true}})");
  EXPECT_EQ(qelvo_test::error_of([&] { read_package_job_settings(job, JobSettings{}); }),
            "Invalid imported ICC settings: Unknown ICC settings field 'use_bcp' resembles known "
            "field 'use_bpc'. Correct the likely typo before retrying.");
  EXPECT_THROW(read_package_icc_settings(json::parse(R"({"output_profile_extra_channel_map":
                                                       ["C", "M", "Y", "K", "W"]})"),
                                         IccSettings{}),
               std::runtime_error);
}

}  // namespace
}  // namespace ryn
