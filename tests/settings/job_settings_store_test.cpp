/*
 * Checks that job settings survive the way from record to file and back. The fixture points
 * QELVO_CONFIG_HOME at a temporary folder, so calls without a path resolve there. Loading refuses
 * a file that breaks the strict check, but gives a value of the wrong type its default and brings
 * numbers into range; when job_settings.json is absent, the ICC part may come from the legacy
 * icc_settings.json. Saving checks the file it finds, merges the record into it and checks the
 * result before replacing anything. Refusals are observed through the result, the bytes left on
 * disk and the log lines.
 */
#include "settings/job_settings_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "settings/effective_job_settings.h"
#include "settings/job_settings_log_capture.h"
#include "settings/rip_settings.h"
#include "settings/settings_unreadable_values.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using qelvo_test::read_all;

// What saving a default record writes, byte for byte.
constexpr const char* kDefaultJobSettingsFile = R"json({
  "color_resampling": "smooth",
  "color_resampling_linear_light": false,
  "color_resampling_mode": "smooth",
  "device_board": "Hoson",
  "extra_output_channels_enabled": false,
  "icc": {
    "enabled": false,
    "input_cmyk_profile": "",
    "input_rgb_profile": "",
    "intent": 1,
    "output_profile": "",
    "output_profile_extra_channel_map": [],
    "use_bpc": true
  },
  "max_length_in": 120.0,
  "max_white_pct": 100.0,
  "min_white_pct": 60.0,
  "nesting_gap_in": 0.5,
  "output_channel_map": [
    "K",
    "C",
    "M",
    "Y",
    "W",
    "Off"
  ],
  "print_head": "i3200",
  "print_mode_id": "720x1800_6pass",
  "schema_version": 1,
  "screening_phase_policy": "SheetLockedLegacy",
  "sheet_margin_bottom_in": 0.0,
  "sheet_margin_left_in": 0.0,
  "sheet_margin_right_in": 0.0,
  "sheet_margin_top_in": 0.0,
  "sheet_placement_mode": "AlignCenter",
  "sheet_width_in": 23.0,
  "total_ink_budget_pct": 50.0,
  "white_choke_adaptive_lightness_threshold": 85.0,
  "white_choke_adaptive_min_width_dots": 1,
  "white_choke_adaptive_protect_light_enabled": true,
  "white_choke_algorithm": "production",
  "white_choke_amount_px_at_300dpi": 0.5,
  "white_choke_enabled": true,
  "white_generation_mode": "Auto",
  "white_ink_limit_enabled": false,
  "white_resampling": "smooth",
  "white_resampling_mode": "smooth"
})json";

// Replaces whatever the file held. Binary mode keeps the bytes as given, and the stream closes
// with the statement, so a load on the next line sees the full text.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A private configuration home for each test; QELVO_CONFIG_HOME is restored afterwards.
class JobSettingsStoreTest : public ::testing::Test {
 protected:
  // write_file does not create folders, so the application's folder has to exist before a test
  // writes.
  void SetUp() override { fs::create_directories(dir_ / "QELVO"); }

  fs::path job_file() const { return dir_ / "QELVO" / "job_settings.json"; }
  fs::path legacy_file() const { return dir_ / "QELVO" / "icc_settings.json"; }

  // Writes `text` as job_settings.json and parses it with default application settings.
  JobSettingsLoadResult parse(const std::string& text) {
    // Each call overwrites the file of the call before, so a table can run through one path.
    write_file(job_file(), text);
    return parse_job_settings(job_file().string(), RipSettings{}, IccSettings{});
  }

  // Order matters: dir_ and config_home_ take their path from home_. Members are destroyed in
  // reverse, so the variable is put back before the folder's owner goes away.
  qelvo_test::TempDir home_{"job_settings"};
  const fs::path dir_ = home_.path();
  qelvo_test::ScopedEnv config_home_{"QELVO_CONFIG_HOME", home_.path().string()};
};

TEST_F(JobSettingsStoreTest, DefaultRecordSavesGoldenFileAndLoadsBack) {
  ASSERT_TRUE(save_job_settings(job_file().string(), JobSettings{}));
  // Compared as bytes and not as JSON, so key order, indentation, number form and the absence of a
  // final newline are all part of the check.
  EXPECT_EQ(read_all(job_file()), kDefaultJobSettingsFile);

  const JobSettingsLoadResult loaded = load_job_settings(RipSettings{});
  EXPECT_EQ(loaded.status, JobSettingsLoadStatus::Loaded) << loaded.message;
  EXPECT_EQ(loaded.source, JobSettingsLoadSource::JobSettingsFile);
  EXPECT_EQ(loaded.path, job_file().string());
  EXPECT_EQ(loaded.message, "");
  // A load returns a record fitted to its device, so the plain default is fitted the same way
  // before it is compared.
  EXPECT_EQ(loaded.settings, normalize_job_settings_for_device(JobSettings{}));
  // The built-in defaults and those derived from default application settings have to agree, so
  // that a missing file and a freshly saved default file give the same job.
  EXPECT_EQ(loaded.settings, derive_job_settings_from_rip_settings(RipSettings{}, IccSettings{}));

  // Saving the loaded record again changes nothing.
  ASSERT_TRUE(save_job_settings_to_user_config(loaded.settings));
  EXPECT_EQ(read_all(job_file()), kDefaultJobSettingsFile);
}

TEST_F(JobSettingsStoreTest, SaveThroughASymbolicLinkKeepsTheLink) {
  const fs::path real = dir_ / "shared" / "job_settings.json";
  fs::create_directories(real.parent_path());
  // The target already holds an object, so the save has to read and merge through the link too.
  write_file(real, "{}");
  fs::create_symlink(real, job_file());
  ASSERT_TRUE(save_job_settings_to_user_config(JobSettings{}));
  EXPECT_TRUE(fs::is_symlink(job_file()));
  EXPECT_EQ(read_all(real), kDefaultJobSettingsFile);
  // Counting the folder's entries catches a temporary file left beside the target; only
  // job_settings.json may remain.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(real.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(JobSettingsStoreTest, EditedRecordRoundTrips) {
  JobSettings s;
  s.device = {DeviceBoard::BYHX, PrintHead::i3200};
  s.extra_output_channels_enabled = true;
  // The map has to list Spot1 and Spot3, because the ICC mapping below refers to them and a save
  // with a mapping to an absent channel is refused.
  s.output_channel_map = full_output_channel_map(s.device);
  // 0.1 has no exact float form. The value is widened to double when written, which gives the long
  // decimal checked below and reads back as the same float.
  s.nesting_gap_in = 0.1f;
  s.sheet_width_in = 13.5f;
  s.sheet_margin_left_in = 0.25f;
  s.sheet_placement_mode = SheetPlacementMode::AlignRight;
  s.screening_phase_policy = ScreeningPhasePolicy::PrintLocked;
  s.white_generation_mode = WhiteGenerationMode::None;
  s.white_choke_algorithm = WhiteChokeAlgorithm::hybrid;
  s.white_choke_amount_px_at_300dpi = 1.5f;
  s.white_choke_adaptive_min_width_dots = 3;
  s.white_choke_adaptive_lightness_threshold = 70.5f;
  s.color_resampling_mode = ResamplingMode::hard;
  s.white_resampling_mode = ResamplingMode::hard;
  s.white_ink_limit_enabled = true;
  s.total_ink_budget_pct = 42.0f;
  s.min_white_pct = 12.5f;
  s.icc.enabled = true;
  s.icc.output_profile = "/usr/share/color/icc/sRGB.icc";
  s.icc.output_profile_extra_channel_map = {"Spot1", "", "Spot3"};
  s.icc.intent = 3;
  ASSERT_TRUE(save_job_settings(job_file().string(), s));
  const json written = json::parse(read_all(job_file()));
  EXPECT_EQ(written["nesting_gap_in"].dump(), "0.10000000149011612");
  // The test never sets a print mode. The id in the file comes from fitting the record to the
  // board before it is written.
  EXPECT_EQ(written["print_mode_id"], "byhx_i3200_720x1800_6pass");
  EXPECT_EQ(written["color_resampling"], "hard");

  const JobSettingsLoadResult loaded =
      parse_job_settings(job_file().string(), RipSettings{}, IccSettings{});
  ASSERT_EQ(loaded.status, JobSettingsLoadStatus::Loaded) << loaded.message;
  // s itself still holds the default print mode, so it is fitted to the device before the
  // comparison.
  EXPECT_EQ(loaded.settings, normalize_job_settings_for_device(s));
}

TEST_F(JobSettingsStoreTest, StrictCheckMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Thirteen entries, one more than the default device takes.
  const std::string map12 =
      R"(["K","C","M","Y","W","Off","Off","Off","Off","Off","Off","Off","Off"])";
  // Messages name the key as the file spells it, older names included. 1e39 is a finite double but
  // lies above the largest float, about 3.4e38, and 3000000000 lies above the int limit of
  // 2147483647. For the i1600 head, seven entries fail on the count and six with "Spot1" fail on
  // the kind, so the count is looked at first. An unknown ICC member is refused without
  // schema_version; with version 1 the typo check still applies.
  const Case cases[] = {
      {"[]", "Job settings root must be a JSON object."},
      {R"({"schema_version": 2})", "Job settings field 'schema_version' has unsupported value 2."},
      {R"({"schema_version": -1})",
       "Job settings field 'schema_version' has unsupported value -1."},
      {R"({"schema_version": "1"})", "Job settings field 'schema_version' must be an integer."},
      {R"({"schema_version": 1.0})", "Job settings field 'schema_version' must be an integer."},
      {R"({"foo": 1})", "Unknown job settings field 'foo'."},
      {R"({"sheet_width_in": "wide"})",
       "Job settings field 'sheet_width_in' must be a finite number."},
      {R"({"sheet_width_in": 1e39})",
       "Job settings field 'sheet_width_in' must be a finite number representable as float."},
      {R"({"white_choke_adaptive_min_width_dots": 2.5})",
       "Job settings field 'white_choke_adaptive_min_width_dots' must be an integer."},
      {R"({"adaptive_white_choke_min_width_dots": 3000000000})",
       "Job settings field 'adaptive_white_choke_min_width_dots' must be representable as int."},
      {R"({"white_choke_enabled": 1})",
       "Job settings field 'white_choke_enabled' must be a boolean."},
      {R"({"output_channel_map": {}})",
       "Job settings field 'output_channel_map' must be an array."},
      {R"({"icc": []})", "Job settings field 'icc' must be an object."},
      {R"({"print_mode_id": 5})", "Job settings field 'print_mode_id' must be a string."},
      {R"({"device_board": "Hoson-X"})",
       "Job settings field 'device_board' has unsupported value 'Hoson-X'."},
      {R"({"print_head": "i9"})", "Job settings field 'print_head' has unsupported value 'i9'."},
      {R"({"device_board": "BYHX", "print_head": "i1600"})",
       "Job settings field 'print_head' must be i3200 for BYHX devices."},
      {R"({"device_board": "Senyang", "print_head": "i3200"})",
       "Job settings field 'print_head' must be xp600 for Senyang devices."},
      {R"({"device_board": "Hoson", "print_head": "xp600", "print_mode_id": "720x1800_6pass"})",
       "Job settings field 'print_mode_id' has unsupported value '720x1800_6pass' for the selected "
       "device."},
      {R"({"print_mode_id": "custom"})",
       "Job settings field 'print_mode_id' has unsupported value 'custom' for the selected "
       "device."},
      {R"({"print_head": "xp600", "extra_output_channels_enabled": true})",
       "Job settings field 'extra_output_channels_enabled' is not supported by the selected "
       "device."},
      {R"({"output_channel_map": )" + map12 + "}",
       "Job settings field 'output_channel_map' exceeds the device limit of 12 entries."},
      {R"({"print_head": "i1600", "output_channel_map": ["K","C","M","Y","W","Off","Spot1"]})",
       "Job settings field 'output_channel_map' exceeds the device limit of 6 entries."},
      {R"({"print_head": "i1600", "output_channel_map": ["K","C","M","Y","W","Spot1"]})",
       "Job settings field 'output_channel_map[5]' selects an extra channel unsupported by the "
       "device."},
      {R"({"output_channel_map": ["K", 1]})",
       "Job settings field 'output_channel_map[1]' must be a string."},
      {R"({"output_channel_map": ["K", "Spot9"]})",
       "Job settings field 'output_channel_map[1]' has unsupported value 'Spot9'."},
      {R"({"extra_output_channels_enabled": false, "output_channel_map": ["K","C","M","Y","W","Off","Spot1"]})",
       "Job settings field 'extra_output_channels_enabled' is false but output_channel_map "
       "contains "
       "active extra channels."},
      {R"({"sheet_placement_mode": "middle"})",
       "Job settings field 'sheet_placement_mode' has unsupported value 'middle'."},
      {R"({"screening_phase_policy": "locked"})",
       "Job settings field 'screening_phase_policy' has unsupported value 'locked'."},
      {R"({"white_choke_strategy": "fancy"})",
       "Job settings field 'white_choke_strategy' has unsupported value 'fancy'."},
      {R"({"white_resampling": "linear"})",
       "Job settings field 'white_resampling' has unsupported value 'linear'."},
      {R"({"white_generation_mode": "spotonly"})",
       "Job settings field 'white_generation_mode' has unsupported value 'spotonly'."},
      {R"({"icc": {"vendor_note": "x"}})", "Unknown job settings field 'icc.vendor_note'."},
      {R"({"schema_version": 1, "icc": {"intnet": 1}})",
       "Job settings field 'icc' is invalid: Unknown ICC settings field 'intnet' resembles known "
       "field 'intent'. Correct the likely typo before retrying."},
  };
  // Supplies the values that a row leaves out, such as the Hoson board in the rows that give only
  // a print head.
  const JobSettings base = derive_job_settings_from_rip_settings(RipSettings{}, IccSettings{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(validate_job_settings_json(json::parse(c.text), base, &error));
    EXPECT_EQ(error, c.message);
    const JobSettingsLoadResult r = parse(c.text);
    // The branch follows the message text: rows about the type of a value load, and the others
    // make the whole file unusable.
    if (is_setting_type_message(c.message)) {
      // A value of another type, or a number out of the range of its type, only takes its
      // default (settings_unreadable_values.h); the rest of the file loads.
      EXPECT_EQ(r.status, JobSettingsLoadStatus::Loaded) << r.message;
      // Each of these rows holds one bad value, so one entry is expected. The checks after the
      // branch do not apply to a file that loads.
      EXPECT_EQ(r.unreadable_values.size(), 1u);
      continue;
    }
    EXPECT_EQ(r.status, JobSettingsLoadStatus::Invalid);
    EXPECT_EQ(r.source, JobSettingsLoadSource::JobSettingsFile);
    EXPECT_EQ(r.message, c.message);
    // Unusable results carry the derived defaults.
    EXPECT_EQ(r.settings, derive_job_settings_from_rip_settings(RipSettings{}, IccSettings{}));
  }
}

TEST_F(JobSettingsStoreTest, ReadingRules) {
  struct Case {
    const char* text;
    std::function<void(const JobSettings&)> check;
  };
  // Each row is a file that must load, with a check of the values it ends up with. Where an older
  // key and its newer name both appear, the newer one wins: a gap of 0.25 under
  // repeated_file_gap_in gives way to 0.75 under nesting_gap_in. A general mode id is turned into
  // the device's own, so "720x1800_6pass" becomes "byhx_i3200_720x1800_6pass" for BYHX; the strict
  // table shows it refused for Hoson with xp600.
  const Case cases[] = {
      {R"({"nesting_gap_in": -3, "sheet_width_in": 0, "max_length_in": -1, "sheet_margin_top_in": -2})",
       [](const JobSettings& s) {
         // Gaps and margins may be zero, but width and length stop at 0.01, so the sheet keeps a
         // size above zero.
         EXPECT_EQ(s.nesting_gap_in, 0.0f);
         EXPECT_EQ(s.sheet_width_in, 0.01f);
         EXPECT_EQ(s.max_length_in, 0.01f);
         EXPECT_EQ(s.sheet_margin_top_in, 0.0f);
       }},
      {R"({"repeated_file_gap_in": 0.25})",
       [](const JobSettings& s) { EXPECT_EQ(s.nesting_gap_in, 0.25f); }},
      {R"({"repeated_file_gap_in": 0.25, "nesting_gap_in": 0.75})",
       [](const JobSettings& s) { EXPECT_EQ(s.nesting_gap_in, 0.75f); }},
      {R"({"device_board": "Senyang"})",
       [](const JobSettings& s) {
         // The file names just the board. Head and print mode follow from it, since the strict
         // check accepts no head but xp600 here.
         EXPECT_EQ(s.device, (DeviceSelection{DeviceBoard::Senyang, PrintHead::xp600}));
         EXPECT_EQ(s.print_mode.id, "xp600_720x720");
         EXPECT_EQ(s.print_mode.display_name, "720x720 8PASS (Senyang XP600)");
       }},
      {R"({"device_board": "byhx", "print_mode_id": "720x1800_6pass"})",
       [](const JobSettings& s) { EXPECT_EQ(s.print_mode.id, "byhx_i3200_720x1800_6pass"); }},
      {R"({"print_head": "i1600", "print_mode_id": "720x1800_6pass"})",
       [](const JobSettings& s) { EXPECT_EQ(s.print_mode.id, "i1600_720x1800_observed"); }},
      {R"({"white_choke_algorithm": "baseline"})",
       [](const JobSettings& s) {
         EXPECT_EQ(s.white_choke_algorithm, WhiteChokeAlgorithm::production);
       }},
      {R"({"white_choke_strategy": "adaptive"})",
       [](const JobSettings& s) {
         // white_choke_strategy is another key for the same field and is read when
         // white_choke_algorithm is absent.
         EXPECT_EQ(s.white_choke_algorithm, WhiteChokeAlgorithm::adaptive);
       }},
      {R"({"color_resampling_mode": "hard", "color_resampling_linear_light": true})",
       [](const JobSettings& s) {
         EXPECT_EQ(s.color_resampling_mode, ResamplingMode::hard);
         EXPECT_FALSE(s.color_resampling_linear_light);
       }},
      {R"({"color_resampling": "nearest", "white_resampling": "hard", "white_resampling_mode": "box"})",
       [](const JobSettings& s) {
         // The colour value comes from the older key alone, where "nearest" means hard. For white
         // both keys are present: "box" under the newer one means smooth and overrides "hard".
         EXPECT_EQ(s.color_resampling_mode, ResamplingMode::hard);
         EXPECT_EQ(s.white_resampling_mode, ResamplingMode::smooth);
       }},
      {R"({"white_choke_amount_px_at_300dpi": 7, "white_choke_adaptive_min_width_dots": 40,
          "white_choke_adaptive_lightness_threshold": 120})",
       [](const JobSettings& s) {
         EXPECT_EQ(s.white_choke_amount_px_at_300dpi, 2.5f);
         EXPECT_EQ(s.white_choke_adaptive_min_width_dots, 16);
         EXPECT_EQ(s.white_choke_adaptive_lightness_threshold, 100.0f);
       }},
      {R"({"expansion_amount_px_at_300dpi": 1.0, "use_color_expansion_over_white": false,
          "adaptive_white_choke_min_width_dots": 0, "adaptive_white_choke_protect_light_enabled": false,
          "adaptive_white_choke_lightness_threshold": 33})",
       [](const JobSettings& s) {
         // Five older keys are read into the newer fields, with the same limits: 0 dots becomes 1.
         EXPECT_EQ(s.white_choke_amount_px_at_300dpi, 1.0f);
         EXPECT_FALSE(s.white_choke_enabled);
         EXPECT_EQ(s.white_choke_adaptive_min_width_dots, 1);
         EXPECT_FALSE(s.white_choke_adaptive_protect_light_enabled);
         EXPECT_EQ(s.white_choke_adaptive_lightness_threshold, 33.0f);
       }},
      {R"({"max_white_pct": 150})",
       [](const JobSettings& s) {
         EXPECT_EQ(s.total_ink_budget_pct, 50.0f);
         EXPECT_EQ(s.max_white_pct, 100.0f);
         EXPECT_EQ(s.min_white_pct, 60.0f);
       }},
      {R"({"max_white_pct": 40, "min_white_pct": 70, "total_ink_budget_pct": -5})",
       [](const JobSettings& s) {
         // The minimum may not pass the maximum: 70 is brought down to 40. The budget of -5 stops
         // at 0.
         EXPECT_EQ(s.total_ink_budget_pct, 0.0f);
         EXPECT_EQ(s.min_white_pct, 40.0f);
       }},
      {R"({"white_generation_mode": "InkBudget", "white_ink_limit_enabled": false})",
       [](const JobSettings& s) {
         // A stated white_ink_limit_enabled wins over the value that InkBudget would imply; the
         // last load of this test leaves it out and gets true.
         EXPECT_EQ(s.white_generation_mode, WhiteGenerationMode::Auto);
         EXPECT_FALSE(s.white_ink_limit_enabled);
       }},
      {R"({"output_channel_map": ["K","C","M","Y","W","Off","Spot1"]})",
       [](const JobSettings& s) {
         // An active spot channel switches the extra channels on when the flag is absent. A flag
         // that says false is refused by the strict check instead.
         EXPECT_TRUE(s.extra_output_channels_enabled);
         EXPECT_EQ(s.output_channel_map.size(), 7u);
       }},
      {R"({"device_board": "BYHX", "extra_output_channels_enabled": true})",
       [](const JobSettings& s) {
         // The opposite case: the flag is on without a map, so the device's full map is used in
         // place of the six default entries.
         EXPECT_EQ(s.output_channel_map,
                   full_output_channel_map({DeviceBoard::BYHX, PrintHead::i3200}));
       }},
      {R"({"schema_version": 1, "icc": {"enabled": true, "output_profile": "p.icc", "vendor": [1]}})",
       [](const JobSettings& s) {
         // Version 1 lets the unknown member through, and it is kept as compact JSON text.
         EXPECT_TRUE(s.icc.enabled);
         EXPECT_EQ(s.icc.output_profile, "p.icc");
         EXPECT_EQ(s.icc.preserved_extension_fields, R"({"vendor":[1]})");
       }},
  };
  {
    LogCapture quiet;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      const JobSettingsLoadResult r = parse(c.text);
      ASSERT_EQ(r.status, JobSettingsLoadStatus::Loaded) << r.message;
      c.check(r.settings);
    }
  }

  LogCapture log;
  const JobSettingsLoadResult r = parse(R"({"white_generation_mode": "InkBudget"})");
  ASSERT_EQ(r.status, JobSettingsLoadStatus::Loaded);
  EXPECT_EQ(r.settings.white_generation_mode, WhiteGenerationMode::Auto);
  EXPECT_TRUE(r.settings.white_ink_limit_enabled);
  // One warning for the mode and one for the flag it implies.
  EXPECT_EQ(log.count(LogLevel::WARN), 2u);
  EXPECT_TRUE(
      log.contains("JobSettings: legacy white_generation_mode 'InkBudget' migrated to Auto"));
  EXPECT_TRUE(log.contains("JobSettings: legacy InkBudget maps to white_ink_limit_enabled."));
}

// A white choke value beyond its range is used within it, and the load says so, with the value
// the file states and the one used; the older key names itself. The choke's width is said as the
// level Job Settings shows ("Choke level (0-5)", twice the pixels): "2.5 is used" had the operator
// set the level to 2.5, half the width used. Values within range say nothing.
TEST_F(JobSettingsStoreTest, AChokeBeyondItsRangeIsSaidWithTheValueUsed) {
  LogCapture quiet;
  // The width is 5 pixels, so twice that, level 10, is named, and the 2.5 pixels used are named as
  // level 5. Dots and lightness are reported in their own units.
  const JobSettingsLoadResult wide = parse(R"({"white_choke_amount_px_at_300dpi": 5, "white_choke_adaptive_min_width_dots": 40,
      "white_choke_adaptive_lightness_threshold": -3.5})");
  ASSERT_EQ(wide.status, JobSettingsLoadStatus::Loaded);
  EXPECT_EQ(wide.settings.white_choke_amount_px_at_300dpi, 2.5f);
  EXPECT_EQ(wide.values_out_of_range,
            (std::vector<std::string>{
                "white_choke_amount_px_at_300dpi is 5: Choke level 10 in Job Settings, more than the Choke level "
                "(0-5) takes; Choke level 5 is used",
                "white_choke_adaptive_min_width_dots is 40, more than the 16 dots the white choke takes; 16 is used",
                "white_choke_adaptive_lightness_threshold is -3.5, less than 0; 0 is used"}));
  EXPECT_EQ(parse(R"({"expansion_amount_px_at_300dpi": -1})").values_out_of_range,
            std::vector<std::string>{
                "expansion_amount_px_at_300dpi is -1: Choke level -2 in Job Settings, less than 0; Choke level 0 is "
                "used"});
  // Levels keep their fraction: 2.75 pixels is level 5.5, half a level too many.
  EXPECT_EQ(parse(R"({"white_choke_amount_px_at_300dpi": 2.75})").values_out_of_range,
            std::vector<std::string>{
                "white_choke_amount_px_at_300dpi is 2.75: Choke level 5.5 in Job Settings, more than the Choke "
                "level (0-5) takes; Choke level 5 is used"});
  // 2.5 and 1 are the ends of their ranges and count as inside.
  EXPECT_TRUE(parse(R"({"white_choke_amount_px_at_300dpi": 2.5, "white_choke_adaptive_min_width_dots": 1})")
                  .values_out_of_range.empty());
}

TEST_F(JobSettingsStoreTest, FileLevelOutcomes) {
  // Nothing has been written yet. A missing file is a normal state, so there is no message.
  JobSettingsLoadResult r = parse_job_settings(job_file().string(), RipSettings{}, IccSettings{});
  EXPECT_EQ(r.status, JobSettingsLoadStatus::Missing);
  EXPECT_EQ(r.message, "");

  // Exactly at the cap is read; one byte more is oversized.
  const std::string body = R"({"nesting_gap_in": 0.25})";
  // The object takes 24 bytes and blanks fill the rest. Blanks after it are valid JSON, so the two
  // loads differ in size alone.
  r = parse(body + std::string(1048576 - body.size(), ' '));
  EXPECT_EQ(r.status, JobSettingsLoadStatus::Loaded) << r.message;
  r = parse(body + std::string(1048577 - body.size(), ' '));
  EXPECT_EQ(r.status, JobSettingsLoadStatus::Oversized);
  EXPECT_NE(r.message.find("File exceeds size cap"), std::string::npos) << r.message;

  // A parse error says where the text went wrong.
  r = parse("{\n  \"nesting_gap_in\": 0.25,\n  not json}");
  EXPECT_EQ(r.status, JobSettingsLoadStatus::Invalid);
  // The first two lines of the text take 28 bytes; two blanks and the "n" of the third take
  // offsets 28 to 30. The "n" could still begin "null", so the error falls on the "o" at offset
  // 31, column 4.
  EXPECT_EQ(r.message, "Cannot parse JSON: " + job_file().string() + " at line 3, column 4, byte offset 31");

  // The regular file has to go first, since a folder cannot be created over it.
  fs::remove(job_file());
  fs::create_directories(job_file());
  r = parse_job_settings(job_file().string(), RipSettings{}, IccSettings{});
  EXPECT_EQ(r.status, JobSettingsLoadStatus::IoError);
  EXPECT_FALSE(r.message.empty());
}

// The damages of the report in job_settings.json: each value takes its default, every other
// setting is kept, the place is named, the file as it was is kept and the file reads whole after.
TEST_F(JobSettingsStoreTest, AValueThatCannotBeReadTakesItsDefaultAndTheFileIsKept) {
  // 1e999999 does not fit a double and 0xFF is never part of UTF-8, so an ordinary parse of the
  // whole text would fail on either. "on" and 2.5 are well-formed JSON of the wrong type. Sound
  // values stand between the damaged ones to show that reading goes on after them.
  const std::string bytes =
      "{\"schema_version\": 1, \"nesting_gap_in\": 0.25, \"sheet_width_in\": 1e999999,\n"
      " \"print_mode_id\": \"720x\xFF\", \"white_choke_enabled\": \"on\", \"max_white_pct\": 80,\n"
      " \"icc\": {\"enabled\": true, \"output_profile\": \"/p.icc\", \"intent\": 2.5}}";
  LogCapture log;
  const JobSettingsLoadResult r = parse(bytes);
  ASSERT_EQ(r.status, JobSettingsLoadStatus::Loaded) << r.message;
  const JobSettings base = derive_job_settings_from_rip_settings(RipSettings{}, IccSettings{});
  EXPECT_FLOAT_EQ(r.settings.nesting_gap_in, 0.25f);
  EXPECT_FLOAT_EQ(r.settings.max_white_pct, 80.0f);
  EXPECT_FLOAT_EQ(r.settings.sheet_width_in, base.sheet_width_in);
  EXPECT_EQ(r.settings.print_mode, base.print_mode);
  EXPECT_EQ(r.settings.white_choke_enabled, base.white_choke_enabled);
  EXPECT_TRUE(r.settings.icc.enabled);
  EXPECT_EQ(r.settings.icc.output_profile, "/p.icc");
  // Inside the icc object the loss is limited to the one member as well; its neighbours above keep
  // what the file says.
  EXPECT_EQ(r.settings.icc.intent, base.icc.intent);
  // Lines and columns count from 1, byte offsets from 0, so 1e999999 is at column 65 and offset
  // 64. The bad byte is located itself, while a value of the wrong type is located by its first
  // character. Only the wrong types add what is expected.
  EXPECT_EQ(r.unreadable_values,
            (std::vector<std::string>{
                "sheet_width_in holds a number out of range (1e999999) at line 1, column 65, byte offset 64",
                "print_mode_id holds a byte that is not UTF-8 (0xFF) at line 2, column 24, byte offset 97",
                "white_choke_enabled holds a string at line 2, column 51, byte offset 124 (it must be a boolean)",
                "icc.intent holds the number 2.5 at line 3, column 65, byte offset 215 (it must be an integer)"}));
  EXPECT_TRUE(log.contains("JobSettings: '" + job_file().string() + "': " + r.unreadable_values[0] +
                           "; it takes its default."));
  const std::vector<fs::path> copies = qelvo_test::kept_unreadable_copies(job_file());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].string(), r.unreadable_copy);
  // The copy must match the original bytes, 0xFF included; a parsed and rewritten copy would have
  // lost them.
  EXPECT_EQ(read_all(copies[0]), bytes);
  // The test does not write the file again here. It holds no unreadable value now because the
  // first load replaced its content.
  const JobSettingsLoadResult again = parse_job_settings(job_file().string(), RipSettings{}, IccSettings{});
  EXPECT_EQ(again.status, JobSettingsLoadStatus::Loaded) << again.message;
  EXPECT_TRUE(again.unreadable_values.empty());
  EXPECT_EQ(again.settings, r.settings);

  // The legacy ICC file is never written: its value is named and the file stays as it is.
  fs::remove(job_file());
  const std::string legacy = "{\"schema_version\": 1, \"enabled\": true, \"use_bpc\": 1e400}";
  write_file(legacy_file(), legacy);
  const JobSettingsLoadResult from_legacy = load_job_settings(RipSettings{});
  // Still Missing: the bad legacy value does not make the load fail.
  EXPECT_EQ(from_legacy.status, JobSettingsLoadStatus::Missing) << from_legacy.message;
  EXPECT_TRUE(from_legacy.settings.icc.enabled);
  EXPECT_EQ(read_all(legacy_file()), legacy);
  EXPECT_TRUE(log.contains("IccSettings: '" + legacy_file().string() +
                           "': use_bpc holds a number out of range (1e400) at line 1, column 51, byte offset 50; it "
                           "takes its default (the file is left as it is)."));
}

TEST_F(JobSettingsStoreTest, DerivedFromApplicationSettings) {
  RipSettings rip;
  rip.print_mode_id = "360x1200_2pass";
  IccSettings icc;
  icc.enabled = true;
  icc.preserved_extension_fields = R"({"x":1})";
  JobSettings s = derive_job_settings_from_rip_settings(rip, icc);
  EXPECT_EQ(s.print_mode.id, "360x1200_2pass");
  EXPECT_EQ(s.print_mode.passes, 2);
  EXPECT_EQ(s.icc, icc);
  EXPECT_EQ(s.output_channel_map, default_output_channel_map(DeviceSelection{}));

  // "custom" is not among the device's modes. In a file it is refused, but from the application
  // settings it falls back to the default mode.
  rip.print_mode_id = "custom";
  rip.nesting_gap_in = -1.0f;
  rip.sheet_width_in = 0.0f;
  // NaN compares as neither smaller nor larger than a limit, so it is a case apart from zero; it
  // has to end at the same lower limit.
  rip.max_length_in = std::numeric_limits<float>::quiet_NaN();
  s = derive_job_settings_from_rip_settings(rip, IccSettings{});
  EXPECT_EQ(s.print_mode.id, "720x1800_6pass");
  EXPECT_EQ(s.nesting_gap_in, 0.0f);
  EXPECT_EQ(s.sheet_width_in, 0.01f);
  EXPECT_EQ(s.max_length_in, 0.01f);

  rip = RipSettings{};
  // 17 differs from the default 23, which proves that a missing file takes its values from the
  // record passed in.
  rip.sheet_width_in = 17.0f;
  const JobSettingsLoadResult missing = load_job_settings(rip);
  EXPECT_EQ(missing.status, JobSettingsLoadStatus::Missing);
  EXPECT_EQ(missing.settings.sheet_width_in, 17.0f);
  EXPECT_FALSE(missing.settings.icc.enabled);
  EXPECT_FALSE(fs::exists(job_file()));  // loading never writes
}

TEST_F(JobSettingsStoreTest, LegacyIccFileOnlyWhileJobSettingsAreMissing) {
  write_file(
      legacy_file(),
      R"({"schema_version": 1, "enabled": true, "output_profile": "/usr/share/color/icc/sRGB.icc"})");
  JobSettingsLoadResult r = load_job_settings(RipSettings{});
  // Missing is reported with the path of job_settings.json even though the ICC part was found, so
  // callers can tell that no job settings were read.
  EXPECT_EQ(r.status, JobSettingsLoadStatus::Missing) << r.message;
  EXPECT_EQ(r.source, JobSettingsLoadSource::JobSettingsFile);
  EXPECT_EQ(r.path, job_file().string());
  EXPECT_TRUE(r.settings.icc.enabled);
  EXPECT_EQ(r.settings.icc.output_profile, "/usr/share/color/icc/sRGB.icc");

  // Once job_settings.json exists the legacy file is not read, even without an "icc" member.
  write_file(job_file(), "{}");
  r = load_job_settings(RipSettings{});
  EXPECT_EQ(r.status, JobSettingsLoadStatus::Loaded);
  EXPECT_FALSE(r.settings.icc.enabled);
  fs::remove(job_file());

  // The legacy section must also pass the job settings' own ICC check.
  write_file(legacy_file(), R"({"enabled": true, "output_profile": "p.icc",
      "output_profile_extra_channel_map": ["Spot1"]})");
  // The derived channel map has no Spot1. Now that the legacy file is at fault, source and path
  // point to it instead of job_settings.json.
  r = load_job_settings(RipSettings{});
  EXPECT_EQ(r.status, JobSettingsLoadStatus::Invalid);
  EXPECT_EQ(r.source, JobSettingsLoadSource::LegacyIccSettingsFile);
  EXPECT_EQ(r.path, legacy_file().string());
  EXPECT_EQ(r.message,
            "Job settings field 'icc.output_profile_extra_channel_map[0]' references a channel "
            "absent from output_channel_map.");
  // The legacy file says enabled, but a refused file does not switch ICC on.
  EXPECT_FALSE(r.settings.icc.enabled);

  write_file(legacy_file(), R"({"profile": "x"})");
  r = load_job_settings(RipSettings{});
  EXPECT_EQ(r.status, JobSettingsLoadStatus::Invalid);
  EXPECT_EQ(r.message, "Unknown unversioned ICC settings field 'profile'.");

  // Blanks alone are not JSON, so Oversized rather than Invalid shows that the size is checked
  // first.
  write_file(legacy_file(), std::string(1048577, ' '));
  r = load_job_settings(RipSettings{});
  EXPECT_EQ(r.status, JobSettingsLoadStatus::Oversized);
  EXPECT_EQ(r.source, JobSettingsLoadSource::LegacyIccSettingsFile);
  EXPECT_EQ(r.path, legacy_file().string());
  LogCapture log;
  try {
    job_settings_or_throw(r);
    // Reached just when nothing was thrown, which would otherwise let this block pass in silence.
    ADD_FAILURE() << "expected an exception";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("JobSettings: cannot load oversized legacy ICC settings from '" +
                             legacy_file().string() + "': File exceeds size cap",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(". Repair or replace the legacy ICC settings file, then retry."),
              std::string::npos);
    EXPECT_TRUE(log.contains(text));
  }
  EXPECT_THROW(load_job_settings_or_throw(RipSettings{}), std::runtime_error);
  // One error line for each of the two throwing calls.
  EXPECT_EQ(log.count(LogLevel::ERROR), 2u);

  fs::remove(legacy_file());
  fs::create_directories(legacy_file());
  r = load_job_settings(RipSettings{});
  EXPECT_EQ(r.status, JobSettingsLoadStatus::IoError);
  EXPECT_EQ(r.source, JobSettingsLoadSource::LegacyIccSettingsFile);
}

TEST_F(JobSettingsStoreTest, OrThrowMessages) {
  LogCapture log;
  const JobSettings defaults;
  // Builds a result by hand, so the path need not exist. Without an exception it returns a plain
  // marker text, which then shows up as a mismatch in the comparison.
  auto message_of = [&](JobSettingsLoadStatus status, JobSettingsLoadSource source,
                        const std::string& message) {
    try {
      job_settings_or_throw(
          make_job_settings_load_result(status, "/p/x.json", defaults, message, source));
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  using St = JobSettingsLoadStatus;
  using So = JobSettingsLoadSource;
  // The message already ends in a full stop, and no second one is added.
  EXPECT_EQ(message_of(St::Invalid, So::JobSettingsFile, "Bad value."),
            "JobSettings: cannot load invalid job settings from '/p/x.json': Bad value. Repair or "
            "replace the job settings file, then retry.");
  // An empty message drops the colon as well, so the path is followed by the full stop.
  EXPECT_EQ(message_of(St::Invalid, So::JobSettingsFile, ""),
            "JobSettings: cannot load invalid job settings from '/p/x.json'. Repair or replace the "
            "job settings file, then retry.");
  EXPECT_EQ(message_of(St::Oversized, So::JobSettingsFile, "too big"),
            "JobSettings: cannot load oversized job settings from '/p/x.json': too big. Repair or "
            "replace the job settings file, then retry.");
  EXPECT_EQ(message_of(St::IoError, So::JobSettingsFile, "disk"),
            "JobSettings: cannot load job settings I/O error from '/p/x.json': disk. Repair or "
            "replace the job settings file, then retry.");
  EXPECT_EQ(message_of(St::Invalid, So::LegacyIccSettingsFile, "x"),
            "JobSettings: cannot load invalid legacy ICC settings from '/p/x.json': x. Repair or "
            "replace the legacy ICC settings file, then retry.");
  // A status value with no name of its own is worded like an I/O error.
  EXPECT_EQ(message_of(static_cast<St>(9), So::LegacyIccSettingsFile, ""),
            "JobSettings: cannot load legacy ICC settings I/O error from '/p/x.json'. Repair or "
            "replace the legacy ICC settings file, then retry.");
  // Missing is not a failure: the settings in the result are returned as they are.
  EXPECT_EQ(job_settings_or_throw(
                make_job_settings_load_result(St::Missing, "", defaults, "", So::JobSettingsFile)),
            defaults);
}

TEST_F(JobSettingsStoreTest, SaveRefusalsLeaveTheFileUntouched) {
  struct Case {
    const char* what;
    std::string existing;
    // Just the start is compared, as further detail may follow it in the line.
    std::string log_start;
  };
  const std::string path = job_file().string();
  // A file that cannot be understood is left alone, since replacing it would lose what it holds.
  // The oversized row is a valid object followed by blanks, so it is refused for its size alone.
  const Case cases[] = {
      {"non-object", "[1]",
       "JobSettings: refusing to overwrite non-object settings at '" + path + "'."},
      {"unlisted key", R"({"foo": 1})",
       "JobSettings: refusing to overwrite incompatible settings at '" + path +
           "': Unknown job settings field 'foo'."},
      {"bad token", R"({"schema_version": 1, "sheet_placement_mode": "middle"})",
       "JobSettings: refusing to overwrite incompatible settings at '" + path +
           "': Job settings field 'sheet_placement_mode' has unsupported value 'middle'."},
      {"not JSON", "{",
       "JobSettings: refusing to overwrite unreadable settings at '" + path +
           "': Cannot parse JSON"},
      {"oversized", "{}" + std::string(2 * 1048576, ' '),
       "JobSettings: refusing to overwrite unreadable settings at '" + path +
           "': File exceeds size cap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(job_file(), c.existing);
    // A new capture for each row, so exactly one line is expected.
    LogCapture log;
    EXPECT_FALSE(save_job_settings(path, JobSettings{}));
    EXPECT_EQ(read_all(job_file()), c.existing);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log.count(LogLevel::ERROR), 1u);
    // find is used and not contains, which matches the end of a line.
    EXPECT_NE(lines[0].find(c.log_start), std::string::npos) << lines[0];
  }

  // The merged document must pass the same check: an ICC mapping to a channel the map lacks.
  {
    write_file(job_file(), kDefaultJobSettingsFile);
    JobSettings unmapped;
    unmapped.icc.enabled = true;
    unmapped.icc.output_profile = "p.icc";
    // This mapping is well formed; the conflict appears only against the default channel map,
    // which has no Spot1.
    unmapped.icc.output_profile_extra_channel_map = {"Spot1"};
    LogCapture log;
    EXPECT_FALSE(save_job_settings(path, unmapped));
    EXPECT_TRUE(log.contains("JobSettings: refusing to save invalid settings to '" + path +
                             "': Job settings field 'icc.output_profile_extra_channel_map[0]' "
                             "references a channel absent from output_channel_map."));
    EXPECT_EQ(read_all(job_file()), kDefaultJobSettingsFile);
  }
  // A kept member can push the written document over the size cap.
  {
    // With its 32 other bytes this file is 1048408 bytes long, 168 under the cap, so it can be
    // read. The members a save adds need far more than that. Version 1 is what lets "foo" be kept.
    const std::string near_cap =
        R"({"schema_version": 1, "foo": ")" + std::string(1048576 - 200, 'x') + "\"}";
    write_file(job_file(), near_cap);
    LogCapture log;
    EXPECT_FALSE(save_job_settings(path, JobSettings{}));
    EXPECT_TRUE(log.contains(
        "JobSettings: refusing to save settings larger than 1048576 bytes to '" + path + "'."));
    EXPECT_EQ(read_all(job_file()), near_cap);
  }

  // A section that cannot be written is refused before anything is replaced.
  write_file(job_file(), kDefaultJobSettingsFile);
  JobSettings bad;
  // The range check in icc_settings_to_json throws, and the save turns that into a refusal. The
  // message therefore differs from the one for a merged document that fails its check.
  bad.icc.intent = 9;
  LogCapture log;
  EXPECT_FALSE(save_job_settings(path, bad));
  EXPECT_TRUE(log.contains("JobSettings: save failed for '" + path +
                           "': Invalid ICC settings: intent is outside the supported range."));
  EXPECT_EQ(read_all(job_file()), kDefaultJobSettingsFile);
}

TEST_F(JobSettingsStoreTest, SaveMergesIntoTheExistingFile) {
  // Version 1 allows "foo" and vendor_note, so the save has to carry them over instead of refusing
  // the file.
  write_file(job_file(),
             R"({"schema_version": 1, "foo": {"keep": true}, "repeated_file_gap_in": 0.75,
      "icc": {"vendor_note": "x", "enabled": false}})");
  JobSettings s;
  s.nesting_gap_in = 0.25f;
  ASSERT_TRUE(save_job_settings(job_file().string(), s));
  const json written = json::parse(read_all(job_file()));
  EXPECT_EQ(written["foo"], json::parse(R"({"keep": true})"));
  EXPECT_EQ(written["repeated_file_gap_in"], 0.75);  // older key kept, never updated
  EXPECT_EQ(written["nesting_gap_in"], 0.25);
  // s has no preserved fields, so vendor_note can come only from merging inside the icc object.
  EXPECT_EQ(written["icc"]["vendor_note"], "x");
  EXPECT_EQ(written["schema_version"], 1);
  EXPECT_EQ(written["color_resampling"], written["color_resampling_mode"]);

  // The kept member reads back as a preserved extension field and survives another save.
  const JobSettingsLoadResult loaded = load_job_settings(RipSettings{});
  ASSERT_EQ(loaded.status, JobSettingsLoadStatus::Loaded) << loaded.message;
  EXPECT_EQ(loaded.settings.icc.preserved_extension_fields, R"({"vendor_note":"x"})");
  // The old key still says 0.75 in the file, but the newer one wins on reading.
  EXPECT_EQ(loaded.settings.nesting_gap_in, 0.25f);
  ASSERT_TRUE(save_job_settings_to_user_config(loaded.settings));
  EXPECT_EQ(json::parse(read_all(job_file()))["icc"]["vendor_note"], "x");
}

TEST_F(JobSettingsStoreTest, NonCanonicalConfigFolder) {
  // A configuration home that is a regular file cannot hold the folder.
  const fs::path blocker = dir_ / "blocker";
  // The fixture's ScopedEnv puts the variable back after the test, so it may be changed here by
  // hand.
  write_file(blocker, "x");
  ::setenv("QELVO_CONFIG_HOME", blocker.c_str(), 1);
  const JobSettingsLoadResult r = load_job_settings(RipSettings{});
  // A folder that cannot be resolved is an I/O error and not Missing, so a caller cannot mistake
  // it for a first start.
  EXPECT_EQ(r.status, JobSettingsLoadStatus::IoError);
  EXPECT_EQ(r.source, JobSettingsLoadSource::JobSettingsFile);
  EXPECT_EQ(r.message.rfind("Cannot resolve canonical user-config path: ", 0), 0u) << r.message;
  EXPECT_EQ(r.settings, derive_job_settings_from_rip_settings(RipSettings{}, IccSettings{}));

  const IccSettingsLoadResult legacy = load_icc_settings_file();
  EXPECT_EQ(legacy.status, SettingsLoadStatus::io_error);
  EXPECT_EQ(legacy.error.rfind("Cannot resolve canonical user-config path: ", 0), 0u);

  LogCapture log;
  EXPECT_FALSE(save_job_settings_to_user_config(JobSettings{}));
  // Stops here when nothing was logged, since the first line is read next.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(
      log.lines()[0].find("JobSettings: refusing to save without a canonical user-config path: "),
      std::string::npos);
}

}  // namespace
}  // namespace ryn
