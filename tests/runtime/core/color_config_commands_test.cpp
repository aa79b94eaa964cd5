/*
 * Runs the export and import commands for colour config and linearisation packages, then the
 * first-launch offer of a bundled preset, and reads the bundled presets themselves. A scripted
 * desktop or platform object answers the choosers, and the tests compare the returned result with
 * the service's settings, its log and the files on disk. The package tests build a service of
 * their own with recorded hooks; the first-launch tests use the fixture's service and a globally
 * registered platform object. The decision file ends the offer once it exists, so steps that
 * prompt again remove it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "color/color_package.h"
#include "core/build_identity.h"
#include "core/logger.h"
#include "core/ui_text.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/settings_commands.h"
#include "runtime_command_fakes.h"
#include "settings_command_fixture.h"
#include "settings/job_settings_store.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"

namespace {

using namespace ryn::gui::runtime;
using qelvo_test::CommandFixture;
using qelvo_test::expect_result;
using qelvo_test::Strings;
using ryn::JobSettings;
using ryn::RipSettings;
using ryn::qtui::CommandResult;
namespace fs = std::filesystem;

// Creates the parent folders first, so a test can name a file in a folder that does not exist yet.
// Binary mode keeps ICC bytes unchanged, and truncation lets a second call replace an installed
// preset.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Member order matters here: members are destroyed in reverse, so the service goes before the
// hooks and the fixture it was set up with.
class PackageCommandTest : public ::testing::Test {
 protected:
  CommandFixture f;
  std::shared_ptr<qelvo_test::CommandHooks> hooks = std::make_shared<qelvo_test::CommandHooks>();
  std::unique_ptr<ProductQtRuntimeService> service;
  // The settings the service starts with. The tests leave both objects unchanged and use them as
  // the expected values after an import, an export or a failure.
  RipSettings rip;
  JobSettings job;

  void SetUp() override {
    rip.channels[0].limit = 200.0f;
    rip.channels[3].gamma = 1.7f;
    job.sheet_width_in = 21.0f;
    job.icc.input_rgb_profile = (f.home.path() / "in rgb.icc").string();
    job.icc.output_profile = (f.home.path() / "out.icc").string();
    // Real profiles: an import opens every profile a package carries.
    write_file(job.icc.input_rgb_profile,
               qelvo_test::read_all("/usr/share/color/icc/colord/sRGB.icc"));
    write_file(job.icc.output_profile,
               qelvo_test::read_all("/usr/share/color/icc/ghostscript/default_cmyk.icc"));
    ProductQtRuntimeServiceOptions options;
    // The test keeps its own shared pointer to the hooks, so it can read or clear the recorded
    // calls while the service uses them.
    options.hooks = hooks;
    service = std::make_unique<ProductQtRuntimeService>(rip, job, options);
  }
};

// Round trip: export the starting settings, reset the service, import the same package, then look
// for the values in memory, on disk and in the log.
TEST_F(PackageCommandTest, ExportThenImportRestoresTheSettingsAndLogsTheProfiles) {
  const std::string package = (f.home.path() / "mine.ryncolor").string();
  f.desktop->save_file = package;
  expect_result(service->export_color_config({2, "qt"}), 0,
                "product_gui_runtime.export_color_config", "Color config exported.");
  ASSERT_EQ(f.desktop->asked.size(), 1u);
  // The file filter holds NUL characters: description, NUL, pattern, NUL, NUL. They are appended
  // as single chars because a literal with a NUL inside would be cut at the first one when
  // converted to std::string.
  EXPECT_EQ(f.desktop->asked[0],
            std::string("save|Export Color Config|RYN Color Config (*.ryncolor)") + '\0' +
                "*.ryncolor" + '\0' + '\0' + "|ryncolor|color_config.ryncolor");

  // Without this reset the comparisons after the import would also pass if the import did nothing,
  // since the service would still hold the exported values.
  service->rip_settings = RipSettings{};
  service->job_settings = JobSettings{};
  f.desktop->open_file = package;
  // Marks where the import's log lines begin. If the export left 4 lines, the scan below starts at
  // index 4 and ignores them.
  const std::size_t lines_before = service->runtime_state.log_lines().size();
  expect_result(service->import_color_config_with_result({}), 0,
                "product_gui_runtime.import_color_config", "Color config imported.");
  EXPECT_EQ(service->rip_settings.channels, rip.channels);
  EXPECT_EQ(service->job_settings.sheet_width_in, 21.0f);
  // Reading the settings back from disk shows that the import saves them as well as updating the
  // service.
  EXPECT_EQ(ryn::load_rip_settings().channels, rip.channels);
  EXPECT_EQ(ryn::load_job_settings(rip).settings.sheet_width_in, 21.0f);

  const std::vector<std::string> lines = service->runtime_state.log_lines();
  std::vector<std::string> profiles;
  for (std::size_t i = lines_before; i < lines.size(); ++i) {
    if (lines[i].find("Imported ICC profile: ") != std::string::npos) profiles.push_back(lines[i]);
  }
  // One line for each profile set in SetUp, the input profile before the output profile. The size
  // is asserted first because the next checks index the vector.
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_NE(profiles[0].find("input_rgb_profile"), std::string::npos);
  EXPECT_NE(profiles[1].find("output_profile"), std::string::npos);
  EXPECT_EQ(hooks->calls.back(), "rebuild");
}

// Makes the saves fail through a file size limit. An import that cannot save everything must
// report status 3 and leave the service's settings as they were, even if one of the two files has
// been written.
TEST_F(PackageCommandTest, FailingSaveAfterAnImportKeepsTheService) {
  const std::string colour = (f.home.path() / "mine.ryncolor").string();
  const std::string linearisation = (f.home.path() / "lin.rynlin").string();
  // No profiles: the import writes nothing before the two settings files.
  JobSettings plain = job;
  plain.icc.input_rgb_profile.clear();
  plain.icc.output_profile.clear();
  ASSERT_TRUE(ryn::write_color_config_package(colour, rip, plain));
  ASSERT_TRUE(ryn::write_linearization_package(linearisation, rip, plain));
  // job_settings.json takes about 1.5 KB, settings.json about 5 KB.
  constexpr rlim_t kBetween = 3000;
  // With 3000 bytes the job file of about 1500 fits and settings.json of about 5000 does not; with
  // 500 neither fits. Settings that grow or shrink past these limits would change which case is
  // tested.
  constexpr rlim_t kBelowBoth = 500;
  struct Case {
    const char* name;
    rlim_t limit;
    const char* written;  // the file that still takes the import, if any
    bool linearisation;
    const char* code;
    const char* message;
  };
  const std::vector<Case> cases = {
      // Both saves are always attempted, job_settings.json first.
      {"colour config, settings", kBetween, "job_settings.json", false,
       "product_gui_runtime.import_color_config_save_failed",
       "Color config imported, but settings could not be saved."},
      {"colour config, both", kBelowBoth, nullptr, false,
       "product_gui_runtime.import_color_config_save_failed",
       "Color config imported, but settings could not be saved."},
      {"linearisation", kBetween, nullptr, true,
       "product_gui_runtime.import_linearization_save_failed",
       "Linearization imported, but settings could not be saved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Starts each case without either file. Otherwise the job_settings.json written by the first
    // case would still exist in the second, which expects none. With the error code overload, a
    // file that is already absent does no harm.
    fs::remove_all(f.config_file("settings.json"), ec);
    fs::remove_all(f.config_file("job_settings.json"), ec);
    service->rip_settings = RipSettings{};
    service->job_settings = JobSettings{};
    hooks->calls.clear();
    f.desktop->open_file = c.linearisation ? linearisation : colour;
    {
      // The block ends the limit's lifetime before the checks, so only the import runs under it.
      const qelvo_test::FileSizeLimit limit(c.limit);
      expect_result(c.linearisation ? service->import_linearization({})
                                    : service->import_color_config_with_result({}),
                    3, c.code, c.message);
    }
    // The packages carry a channel limit of 200 and a sheet width of 21, so equality with the
    // defaults shows that no part of the import stayed in memory.
    EXPECT_EQ(service->rip_settings, RipSettings{});
    EXPECT_EQ(service->job_settings, JobSettings{});
    EXPECT_TRUE(hooks->calls.empty());  // no preview rebuild
    // A std::string must not be built from a null pointer, so null is replaced before the
    // comparisons.
    const std::string written = c.written != nullptr ? c.written : "";
    EXPECT_FALSE(fs::exists(f.config_file("settings.json")));
    // The linearisation case uses the 3000 byte limit too, under which a job file would fit. Its
    // absence shows that this import does not write one.
    EXPECT_EQ(fs::exists(f.config_file("job_settings.json")), written == "job_settings.json");
    if (written == "job_settings.json") {
      // The file that did fit holds the imported width, so the failure of the second save does not
      // undo the first.
      EXPECT_EQ(ryn::load_job_settings(rip).settings.sheet_width_in, 21.0f);
    }
  }
}

// A writer that reports failure without a reason gets the command's own text; the linearisation
// writer's exceptions are its failures, with their text.
TEST_F(PackageCommandTest, WritersFailingWithOrWithoutAReason) {
  struct Case {
    bool linearisation;
    const char* reason;
    const char* code;
    const char* message;
    // Defaults to false, so only the rows for a throwing writer name it. The colour config rows
    // have no throwing case.
    bool throws = false;
  };
  const std::vector<Case> cases = {
      {false, "", "product_gui_runtime.export_color_config_failed", "Color config export failed."},
      {false, "Disk full.", "product_gui_runtime.export_color_config_failed", "Disk full."},
      {true, "", "product_gui_runtime.export_linearization_failed",
       "Linearization export failed."},
      {true, "Disk full.", "product_gui_runtime.export_linearization_failed", "Disk full."},
      {true, "Invalid ICC settings: intent is outside the supported range.",
       "product_gui_runtime.export_linearization_failed",
       "Invalid ICC settings: intent is outside the supported range.", true},
      {true, "", "product_gui_runtime.export_linearization_failed",
       "Linearization export failed.", true},
  };
  const std::string chosen = (f.home.path() / "out.pkg").string();
  f.desktop->save_file = chosen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Strings written;
    // Stands in for the package writer. It checks that the command hands over the chosen path and
    // the service's current settings, then fails in one of two ways: by exception, or by filling
    // the error text and returning false.
    const SettingsPackageWriter writer = [&](const std::string& path, const RipSettings& r,
                                             const JobSettings& j, std::string* error) {
      written.push_back(path);
      EXPECT_EQ(r, rip);
      EXPECT_EQ(j, job);
      if (c.throws) throw std::runtime_error(c.reason);
      *error = c.reason;
      return false;
    };
    const CommandResult result = c.linearisation
                                     ? export_linearization_with_writer(*service, {}, writer)
                                     : export_color_config_with_writer(*service, {}, writer);
    expect_result(result, 3, c.code, c.message);
    EXPECT_EQ(service->runtime_state.status_text(), c.message);
    // Exactly one entry: the writer is called once, and a failure is not retried or sent to
    // another path.
    EXPECT_EQ(written, Strings{chosen});
    EXPECT_EQ(service->rip_settings, rip);
    EXPECT_EQ(service->job_settings, job);
  }
}

// The real writer: an invalid ICC section fails the export with the writer's text and writes
// nothing; valid settings give the golden package.
TEST_F(PackageCommandTest, LinearisationExportOfInvalidAndValidSettings) {
  const fs::path package = f.home.path() / "lin.rynlin";
  f.desktop->save_file = package.string();
  JobSettings invalid = job;
  // The value 9 lies outside the range the writer accepts, so the export stops with the writer's
  // message.
  invalid.icc.intent = 9;
  service->job_settings = invalid;
  expect_result(service->export_linearization({}), 3,
                "product_gui_runtime.export_linearization_failed",
                "Invalid ICC settings: intent is outside the supported range.");
  EXPECT_FALSE(fs::exists(package));
  // A refused export does not correct or reset the settings; the invalid intent is still in the
  // service.
  EXPECT_EQ(service->job_settings, invalid);
  EXPECT_EQ(service->rip_settings, rip);

  // Starts from defaults instead of the fixture's job, whose profile paths point into the test's
  // home folder and so would not suit a fixed golden file.
  JobSettings plain;
  plain.sheet_width_in = 21.0f;
  plain.white_choke_amount_px_at_300dpi = 1.5f;
  service->job_settings = plain;
  RipSettings channels;
  channels.channels[0].limit = 87.5f;
  channels.channels[1].gamma = 1.25f;
  channels.channels[4].lut.assign(256, 0.5f);
  service->rip_settings = channels;
  expect_result(service->export_linearization({}), 0, "product_gui_runtime.export_linearization",
                "Linearization exported.");
  std::string written = qelvo_test::read_all(package.string());
  const std::string key = "\"created_at\": \"";
  const std::size_t at = written.find(key);
  ASSERT_NE(at, std::string::npos);
  // Only the creation time is replaced before the byte comparison. The key is 15 characters long,
  // so if it is found at 100 the value starts at 115; with the closing quote at 135, the 20
  // characters between become the placeholder that the golden file also holds.
  const std::size_t digits = at + key.size();
  written.replace(digits, written.find('"', digits) - digits, "@CREATED_AT@");
  EXPECT_EQ(written,
            qelvo_test::read_all(QELVO_TEST_DATA_DIR "/../runtime/core/data/linearization.golden"));
}

// Exports the fixture's channels, then gives the service and the disk other general settings.
// After the import only the channels may differ from those settings.
TEST_F(PackageCommandTest, LinearisationImportChangesOnlyTheChannels) {
  const std::string package = (f.home.path() / "lin.rynlin").string();
  f.desktop->save_file = package;
  expect_result(service->export_linearization({}), 0, "product_gui_runtime.export_linearization",
                "Linearization exported.");
  RipSettings on_disk;
  on_disk.display_units = "cm";
  on_disk.default_nesting_mode = "vector";
  // The same settings go to memory and to disk, so the expected result does not depend on which of
  // them the import builds upon.
  ASSERT_TRUE(ryn::save_rip_settings(on_disk));
  service->rip_settings = on_disk;
  ASSERT_TRUE(ryn::save_job_settings_to_user_config(JobSettings{}));
  // Kept as raw bytes, so a changed field or a change of formatting in the job file would show up
  // after the import.
  const std::string job_before = qelvo_test::read_all(f.config_file("job_settings.json"));
  f.desktop->open_file = package;
  expect_result(service->import_linearization({}), 0, "product_gui_runtime.import_linearization",
                "Linearization imported.");
  RipSettings expected = on_disk;
  expected.channels = rip.channels;
  EXPECT_EQ(ryn::load_rip_settings(), expected);
  EXPECT_EQ(qelvo_test::read_all(f.config_file("job_settings.json")), job_before);

  // For a missing package only the code is fixed and some message is required; the exact wording
  // is left open.
  f.desktop->open_file = (f.home.path() / "missing.rynlin").string();
  const CommandResult missing = service->import_linearization({});
  EXPECT_EQ(missing.code, "product_gui_runtime.import_linearization_failed");
  EXPECT_FALSE(missing.message.empty());
}

// No file has been chosen in the desktop, so each of the four commands ends with status 5 and its
// own cancelled code, which callers can tell apart from a failure with status 3.
TEST_F(PackageCommandTest, CancelledChoosers) {
  expect_result(service->export_color_config({}), 5,
                "product_gui_runtime.export_color_config_cancelled",
                "Color config export cancelled.");
  expect_result(service->export_linearization({}), 5,
                "product_gui_runtime.export_linearization_cancelled",
                "Linearization export cancelled.");
  expect_result(service->import_color_config_with_result({}), 5,
                "product_gui_runtime.import_color_config_cancelled",
                "Color config import cancelled.");
  expect_result(service->import_linearization({}), 5,
                "product_gui_runtime.import_linearization_cancelled",
                "Linearization import cancelled.");
  EXPECT_EQ(f.desktop->asked.back(),
            std::string("open_file|Import Linearization|RYN Linearization (*.rynlin)") + '\0' +
                "*.rynlin" + '\0' + '\0');
  EXPECT_FALSE(fs::exists(f.config_file("settings.json")));
}

// The program folder and the choice dialog of the first-launch offer.
struct OfferPlatform : HeadlessProductGuiPlatformServices {
  fs::path program;
  std::int32_t answer = kColorConfigSkip;
  // Keeps a copy of each request, so a test can check what the dialog would have shown, or that it
  // was not asked at all.
  std::vector<ProductGuiColorConfigChoiceRequest> requests;
  std::filesystem::path executable_directory() override { return program; }
  std::int32_t choose_color_config(const ProductGuiColorConfigChoiceRequest& r) override {
    requests.push_back(r);
    return answer;
  }
};

class FirstLaunchTest : public ::testing::Test {
 protected:
  CommandFixture f;
  qelvo_test::TempDir program{"qelvo_program"};
  OfferPlatform platform;
  // Uses program, so it must be declared after it: members are initialised in the order of their
  // declaration.
  fs::path presets = program.path() / "color_configs";
  fs::path decision;

  void SetUp() override {
    platform.program = program.path();
    // Registers the address of a member, so the registration must be taken back before the fixture
    // is destroyed.
    set_product_gui_platform_services(&platform);
    decision = first_launch_color_config_prompt_path();
  }
  // Runs before the fixture's destructor, so no pointer to the destroyed platform stays
  // registered.
  void TearDown() override { set_product_gui_platform_services(nullptr); }
  fs::path preset(std::size_t index) const {
    return presets / bundled_color_config_presets()[index].file_name;
  }
  // The limit identifies the preset: index 0 gives 150 and index 1 gives 151, so a later check can
  // tell which one was imported.
  void install_preset(std::size_t index) {
    RipSettings rip;
    rip.channels[0].limit = 150.0f + static_cast<float>(index);
    fs::create_directories(presets);
    ASSERT_TRUE(ryn::write_color_config_package(preset(index).string(), rip, JobSettings{}));
  }
  // The searched key is 11 characters long, hence the offset. For a key at position 0 followed by
  // skipped and a quote, the value starts at 11, the quote is at 18, and 18 - 11 - 0 = 7
  // characters are returned. A missing key gives an empty string.
  std::string decision_choice() const {
    const std::string text = qelvo_test::read_all(decision);
    const std::size_t at = text.find("\"choice\": \"");
    return at == std::string::npos ? "" : text.substr(at + 11, text.find('"', at + 11) - at - 11);
  }
};

TEST_F(FirstLaunchTest, TheOfferDecisionAsATable) {
  ASSERT_FALSE(decision.empty());
  EXPECT_EQ(decision.filename(), "first_launch_color_config_prompt.json");
  EXPECT_FALSE(should_offer_bundled_color_config(presets));  // no presets
  install_preset(1);
  EXPECT_TRUE(should_offer_bundled_color_config(presets));
  EXPECT_TRUE(should_offer_bundled_color_config());  // the program's folder of the platform

  struct Case {
    const char* name;
    // Creates the one entry that its case is about; the loop removes it again, so the cases do not
    // affect each other.
    std::function<void()> make;
    bool offer;
  };
  const fs::path home = f.home.path();
  const std::vector<Case> cases = {
      {"settings.json in QELVO", [&] { write_file(home / "QELVO" / "settings.json", "{}"); }, false},
      {"settings.json in RYN_RIP", [&] { write_file(home / "RYN_RIP" / "settings.json", "{}"); },
       false},
      {"decision file", [&] { write_file(decision, "x"); }, false},
      {"decision folder", [&] { fs::create_directories(decision); }, false},
      {"decision link to an entry",
       [&] {
         // The check follows links: a link to an existing file counts as a decision, while the
         // dangling link in the next case does not and the offer is still made.
         write_file(home / "target", "x");
         fs::create_symlink(home / "target", decision);
       },
       false},
      {"dangling decision link", [&] { fs::create_symlink(home / "nowhere", decision); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(should_offer_bundled_color_config(presets), c.offer);
    std::error_code ec;
    fs::remove_all(home / "QELVO" / "settings.json", ec);
    fs::remove_all(home / "RYN_RIP", ec);
    // Neither call follows a link, so the link itself is removed. remove_all also covers a
    // decision that is a folder with content.
    fs::remove(decision, ec);
    fs::remove_all(decision, ec);
  }
}

TEST_F(FirstLaunchTest, DecidedOrWithoutPresetsNothingIsWritten) {
  Strings warnings;
  write_file(decision, "taken");
  expect_result(f.service->prompt_first_launch_color_config({}), 0,
                "product_gui_runtime.first_launch_color_config_already_decided",
                ryn::english_ui_texts(26));
  EXPECT_EQ(qelvo_test::read_all(decision), "taken");
  // With the decision gone the second call gets as far as looking for presets, and none are
  // installed in this test.
  fs::remove(decision);

  expect_result(f.service->prompt_first_launch_color_config({}), 0,
                "product_gui_runtime.first_launch_color_config_missing",
                ryn::english_ui_texts(26));
  const Strings lines = f.service->runtime_state.log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[WARN] Bundled color config prompt skipped: color_configs not found."),
            lines.end());
  // Missing presets are not recorded as a decision, so the offer can still be made at a later
  // start once presets are there.
  EXPECT_FALSE(config_entry_exists(decision));
  EXPECT_TRUE(platform.requests.empty());
}

TEST_F(FirstLaunchTest, OnlyTheSecondPresetAndSkips) {
  install_preset(1);
  platform.answer = kColorConfigFirstOption;  // not offered: a skip
  expect_result(f.service->prompt_first_launch_color_config({9, "qt"}), 0,
                "product_gui_runtime.first_launch_color_config_skipped",
                ryn::english_ui_texts(26));
  ASSERT_EQ(platform.requests.size(), 1u);
  // The reference stays valid because the second prompt goes to another platform object and adds
  // nothing to this vector.
  const ProductGuiColorConfigChoiceRequest& r = platform.requests[0];
  EXPECT_EQ(r.parent_window_id, 9u);
  EXPECT_FALSE(r.first_option_available);
  EXPECT_TRUE(r.second_option_available);
  EXPECT_EQ(r.title, ryn::english_ui_texts(21));
  EXPECT_EQ(r.text, ryn::english_ui_texts(22));
  EXPECT_EQ(r.skip_label, ryn::english_ui_texts(23));
  EXPECT_EQ(r.second_option_label, bundled_color_config_presets()[1].label);
  EXPECT_EQ(decision_choice(), "skipped");

  // The headless platform (no Qt application) answers skip.
  fs::remove(decision);
  set_product_gui_platform_services(nullptr);
  struct Program : HeadlessProductGuiPlatformServices {
    fs::path dir;
    std::filesystem::path executable_directory() override { return dir; }
  } no_qt;
  // The preset installed above is still in this folder. Without it the command would end with the
  // missing code before asking for a choice.
  no_qt.dir = program.path();
  set_product_gui_platform_services(&no_qt);
  EXPECT_EQ(f.service->prompt_first_launch_color_config({}).code,
            "product_gui_runtime.first_launch_color_config_skipped");
  EXPECT_EQ(decision_choice(), "skipped");
}

TEST_F(FirstLaunchTest, ChosenPresetIsImportedAndRecorded) {
  install_preset(0);
  install_preset(1);
  platform.answer = kColorConfigSecondOption;
  expect_result(f.service->prompt_first_launch_color_config({}), 0,
                "product_gui_runtime.first_launch_color_config_imported",
                ryn::english_ui_texts(24));
  // 151 is 150 plus index 1, so the second preset was imported and not the first, which is
  // installed as well.
  EXPECT_EQ(ryn::load_rip_settings().channels[0].limit, 151.0f);
  const ryn::BuildIdentity identity = ryn::build_identity();
  EXPECT_EQ(qelvo_test::read_all(decision),
            first_launch_color_config_state_text(
                identity, bundled_color_config_presets()[1].choice_id.c_str()));
  // An import leaves both a decision file and saved settings behind, and either of them ends the
  // offer.
  EXPECT_FALSE(should_offer_bundled_color_config(presets));

  // A preset that does not import: "import_failed" and text 25.
  fs::remove(decision);
  // The settings saved by the first import still exist, yet the prompt goes ahead once the
  // decision file is gone.
  write_file(preset(0), "not a package");
  platform.answer = kColorConfigFirstOption;
  const CommandResult failed = f.service->prompt_first_launch_color_config({});
  EXPECT_EQ(failed.status, 3);
  // The code comes from the import command, while the message is the offer's own text for a failed
  // import.
  EXPECT_EQ(failed.code, "product_gui_runtime.import_color_config_failed");
  EXPECT_EQ(failed.message, ryn::english_ui_texts(25));
  // A failed import is recorded too, so the user is not asked again at the next start.
  EXPECT_EQ(decision_choice(), "import_failed");
}

// Fixes the exact bytes: two spaces of indentation, keys in alphabetical order and no newline at
// the end. A null choice is written as unknown.
TEST(FirstLaunchState, DecisionFileBytes) {
  ryn::BuildIdentity identity;
  identity.version = "1.4.0";
  identity.build_id = "abc";
  EXPECT_EQ(first_launch_color_config_state_text(identity, "i3200_6pass_vivid"),
            "{\n  \"app_version\": \"1.4.0\",\n  \"build_id\": \"abc\",\n  \"choice\": "
            "\"i3200_6pass_vivid\",\n  \"schema_version\": 1\n}");
  EXPECT_NE(first_launch_color_config_state_text(identity, nullptr).find("\"choice\": \"unknown\""),
            std::string::npos);
}

}  // namespace

namespace {

TEST(BundledColorConfigs, BothPresetsImportAsI3200SixPass) {
  qelvo_test::TempDir profiles("qelvo_presets");
  std::vector<ryn::LinearizationChannels> curves;
  for (const ryn::gui::runtime::ColorConfigPresetEntry& preset :
       ryn::gui::runtime::bundled_color_config_presets()) {
    SCOPED_TRACE(preset.file_name);
    EXPECT_EQ(preset.file_name, preset.label + ".ryncolor");
    const std::string path = std::string(QELVO_TEST_COLOR_CONFIG_DIR) + "/" + preset.file_name;
    ryn::RipSettings rip;
    ryn::JobSettings job;
    std::string error;
    // Stops at the first preset that cannot be read and prints the reader's reason. Profiles go to
    // the temporary folder, so the preset folder is not used for output.
    ASSERT_TRUE(ryn::read_color_config_package(path, ryn::RipSettings{}, ryn::JobSettings{},
                                               profiles.path().string(), rip, job, nullptr,
                                               &error))
        << error;
    EXPECT_EQ(job.device.head, ryn::PrintHead::i3200);
    EXPECT_EQ(job.print_mode.passes, 6);
    curves.push_back(rip.channels);
  }
  ASSERT_EQ(curves.size(), 2u);
  // Two presets with equal curves would offer the user a choice without a difference.
  EXPECT_NE(curves[0], curves[1]);
}

}  // namespace
