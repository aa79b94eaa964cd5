/*
 * Checks the ICC settings at several levels: the typo test for field names, the check of a
 * finished record, the lenient and strict readers of JSON, and loading from a path. The lenient
 * reader skips a value of the wrong type, while the section check and the file reader refuse it
 * with a message that names the field. Unknown members that are accepted are kept as text in
 * preserved_extension_fields and written back beside the known ones.
 */
#include "settings/icc_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "settings/icc_settings_file.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A profile that Debian's icc-profiles-free installs (scripts/install-deps).
constexpr const char* kRealProfile = "/usr/share/color/icc/sRGB.icc";

// Runs a load that must fail and hands back its message. The starting intent of 2 differs from the
// default of 1, so a reader that reset the record or stored a new intent before failing would be
// noticed.
std::string icc_error(const json& value) {
  IccSettings settings;
  settings.intent = 2;  // must stay untouched on failure
  std::string error;
  EXPECT_FALSE(load_icc_settings(value, settings, &error)) << value.dump();
  EXPECT_EQ(settings.intent, 2);
  return error;
}

// One slip is tolerated: a missing letter, two neighbours swapped or a difference in case. An
// exact match is not a resemblance, so a known field is not reported as a typo of itself.
TEST(IccSettings, ResemblesFieldName) {
  EXPECT_TRUE(resembles_field_name("enable", "enabled"));
  EXPECT_TRUE(resembles_field_name("enabeld", "enabled"));
  EXPECT_TRUE(resembles_field_name("intnet", "intent"));
  EXPECT_TRUE(resembles_field_name("Enabled", "enabled"));
  EXPECT_TRUE(resembles_field_name("use_bcp", "use_bpc"));
  EXPECT_FALSE(resembles_field_name("enabled", "enabled"));
  EXPECT_FALSE(resembles_field_name("schema", "schema_version"));
  EXPECT_FALSE(resembles_field_name("color", "enabled"));
  EXPECT_FALSE(resembles_field_name("intents2", "intent"));
  EXPECT_FALSE(resembles_field_name("intnte", "intent"));  // two changes, not a swap
  // Reaching "ab" from nothing takes two insertions, one too many; "a" on the next line takes one.
  EXPECT_FALSE(resembles_field_name("", "ab"));
  EXPECT_TRUE(resembles_field_name("", "a"));
}

TEST(IccSettings, RecordValidation) {
  struct Case {
    const char* what;
    std::function<void(IccSettings&)> edit;
    std::string error;
  };
  // One character over the limit; an entry of 32768 characters passes in the accepted record
  // below. The lambdas hold this string by reference, so it must outlive the table.
  const std::string big(32769, 'p');
  // Each row edits a fresh default record. The row of 1048577 blanks would not parse as JSON
  // either, so its message shows that the size is checked before the text is parsed.
  const Case cases[] = {
      {"preserved too large",
       [](IccSettings& s) { s.preserved_extension_fields = std::string(1048577, ' '); },
       "preserved ICC extension fields are too large."},
      {"preserved not an object", [](IccSettings& s) { s.preserved_extension_fields = "[1]"; },
       "preserved ICC extension fields must be a JSON object."},
      {"preserved replaces a key",
       [](IccSettings& s) { s.preserved_extension_fields = R"({"enabled":true})"; },
       "preserved ICC extension fields must not replace known field 'enabled'."},
      {"preserved replaces the version",
       [](IccSettings& s) { s.preserved_extension_fields = R"({"schema_version":1})"; },
       "preserved ICC extension fields must not replace known field 'schema_version'."},
      {"preserved typo",
       [](IccSettings& s) { s.preserved_extension_fields = R"({"a_ok":1,"use_bcp":true})"; },
       "Unknown ICC settings field 'use_bcp' resembles known field 'use_bpc'. Correct the likely "
       "typo before retrying."},
      {"intent 4", [](IccSettings& s) { s.intent = 4; }, "intent is outside the supported range."},
      {"intent -1", [](IccSettings& s) { s.intent = -1; },
       "intent is outside the supported range."},
      {"rgb too large", [&](IccSettings& s) { s.input_rgb_profile = big; },
       "input_rgb_profile is too large."},
      {"cmyk too large", [&](IccSettings& s) { s.input_cmyk_profile = big; },
       "input_cmyk_profile is too large."},
      {"output too large", [&](IccSettings& s) { s.output_profile = big; },
       "output_profile is too large."},
      {"five entries",
       [](IccSettings& s) { s.output_profile_extra_channel_map.assign(5, "Spot1"); },
       "output_profile_extra_channel_map must contain at most 4 entries."},
      {"entry too large",
       [&](IccSettings& s) {
         // The empty first entry is accepted, so the index in the message is 1, counted from zero.
         s.output_profile_extra_channel_map = {"", big};
       },
       "output_profile_extra_channel_map[1] is too large."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IccSettings s;
    c.edit(s);
    std::string error;
    EXPECT_FALSE(validate_icc_settings(s, &error));
    EXPECT_EQ(error, c.error);
    // The message pointer may be null; the verdict must be the same.
    EXPECT_FALSE(validate_icc_settings(s, nullptr));
  }
  IccSettings s;
  s.preserved_extension_fields = "{nope";
  std::string error;
  EXPECT_FALSE(validate_icc_settings(s, &error));
  // A search with rfind at position 0 is a starts-with test. Only the start is fixed, because the
  // JSON library's own words follow it.
  EXPECT_EQ(error.rfind("preserved ICC extension fields are invalid JSON: ", 0), 0u) << error;

  IccSettings ok;
  ok.output_profile = kRealProfile;
  // Four entries, the last at the length limit. It names no channel and still passes, since this
  // check looks at the number and size of entries and leaves channel names to the section check.
  ok.output_profile_extra_channel_map = {"Spot1", "", "Off", std::string(32768, 'x')};
  ok.preserved_extension_fields = R"({"vendor_note":"x"})";
  EXPECT_TRUE(validate_icc_settings(ok, &error));
}

TEST(IccSettings, SectionJsonRoundTripKeepsUnknownMembers) {
  const json object = json::parse(
      R"({"enabled": true, "output_profile": "printer.icc", "vendor_note": "x", "intent": 2.0})");
  const IccSettings s = icc_settings_from_json(object, IccSettings{});
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.output_profile, "printer.icc");
  EXPECT_EQ(s.intent, 1);  // a floating intent is ignored by the lenient reader
  EXPECT_TRUE(s.use_bpc);
  // Just the unknown member is kept; the ignored intent is a known field and does not end up here.
  EXPECT_EQ(s.preserved_extension_fields, R"({"vendor_note":"x"})");
  const json written = icc_settings_to_json(s);
  // nlohmann::json sorts object keys, so the kept vendor_note comes last only by its name. The
  // ignored 2.0 is written as the default 1.
  EXPECT_EQ(written.dump(),
            R"({"enabled":true,"input_cmyk_profile":"","input_rgb_profile":"","intent":1,)"
            R"("output_profile":"printer.icc","output_profile_extra_channel_map":[],)"
            R"("use_bpc":true,"vendor_note":"x"})");

  // The object below has no unknown members, and that alone must clear the preserved text of the
  // defaults.
  IccSettings defaults;
  defaults.preserved_extension_fields = R"({"old":1})";
  defaults.output_profile_extra_channel_map = {"Spot2"};
  const IccSettings partial = icc_settings_from_json(
      json::parse(R"({"output_profile_extra_channel_map": ["Spot1", 3, "Off"], "intent": 3})"),
      defaults);
  EXPECT_EQ(partial.preserved_extension_fields, "");  // replaced, not merged
  // The number 3 is skipped and "Off" moves up from index 2 to 1, so lenient reading can shift
  // later entries.
  EXPECT_EQ(partial.output_profile_extra_channel_map, (std::vector<std::string>{"Spot1", "Off"}));
  EXPECT_EQ(partial.intent, 3);

  IccSettings invalid;
  invalid.intent = 7;
  EXPECT_THROW(
      {
        try {
          icc_settings_to_json(invalid);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Invalid ICC settings: intent is outside the supported range.");
          // The exception is thrown on so that EXPECT_THROW sees it; the catch is there just to
          // compare the text.
          throw;
        }
      },
      std::runtime_error);
}

TEST(IccSettings, SectionCheck) {
  const OutputChannelMap plain = {OutputChannel::K, OutputChannel::C, OutputChannel::M,
                                  OutputChannel::Y, OutputChannel::W, OutputChannel::Off};
  OutputChannelMap with_spot = plain;
  with_spot.push_back(OutputChannel::Spot1);
  // Ends inside the brackets, so each row adds its index and the rest, such as "0]' must be a
  // string.".
  const std::string prefix = "Job settings field 'icc.output_profile_extra_channel_map[";
  struct Case {
    const char* icc;
    // When true, unknown members pass unless they resemble a known field, as the vendor_note and
    // use_bcp rows show.
    bool versioned;
    const OutputChannelMap* map;
    std::string error;  // empty: passes
  };
  // Mappings are judged by channel only once ICC is on and a profile is set: "C" passes while ICC
  // is off and fails in the enabled row. "Orange" counts as a repeat of "Spot1", so duplicates are
  // found by channel and not by spelling. Empty entries count towards the limit of four, even
  // while ICC is off.
  const Case cases[] = {
      {R"({"vendor_note": "x"})", false, &plain, "Unknown job settings field 'icc.vendor_note'."},
      {R"({"vendor_note": "x"})", true, &plain, ""},
      {R"({"intent": 2.0})", true, &plain, "Job settings field 'icc.intent' must be an integer."},
      {R"({"intent": 4})", true, &plain, "Job settings field 'icc.intent' must be in range 0..3."},
      {R"({"intent": -1})", true, &plain, "Job settings field 'icc.intent' must be in range 0..3."},
      {R"({"enabled": "yes"})", true, &plain,
       "Job settings field 'icc.enabled' must be a boolean."},
      {R"({"output_profile": 5})", true, &plain,
       "Job settings field 'icc.output_profile' must be a string."},
      {R"({"output_profile_extra_channel_map": "C"})", true, &plain,
       "Job settings field 'icc.output_profile_extra_channel_map' must be an array."},
      // Only token validity while ICC is off.
      {R"({"output_profile_extra_channel_map": ["C"]})", false, &plain, ""},
      {R"({"output_profile_extra_channel_map": ["nope"]})", false, &plain,
       prefix + "0]' has unsupported value 'nope'."},
      {R"({"output_profile_extra_channel_map": [1]})", false, &plain,
       prefix + "0]' must be a string."},
      {R"({"enabled": true, "output_profile": "p.icc", "output_profile_extra_channel_map": ["C"]})",
       false, &plain, prefix + "0]' must map to an extra/spot channel or Off."},
      {R"({"enabled": true, "output_profile": "p.icc", "output_profile_extra_channel_map": ["Spot1"]})",
       false, &plain, prefix + "0]' references a channel absent from output_channel_map."},
      {R"({"enabled": true, "output_profile": "p.icc", "output_profile_extra_channel_map": ["Spot1"]})",
       false, &with_spot, ""},
      {R"({"enabled": true, "output_profile": "p.icc",
           "output_profile_extra_channel_map": ["Spot1", "Orange"]})",
       false, &with_spot, prefix + "1]' duplicates an earlier output channel mapping."},
      {R"({"enabled": true, "output_profile": "p.icc",
           "output_profile_extra_channel_map": ["", "Off", "Spot1"]})",
       false, &with_spot, ""},
      {R"({"output_profile_extra_channel_map": ["", "", "", "", ""]})", false, &plain,
       "Job settings field 'icc.output_profile_extra_channel_map' must contain at most 4 entries."},
      {R"({"use_bcp": true})", true, &plain,
       "Job settings field 'icc' is invalid: Unknown ICC settings field 'use_bcp' resembles known "
       "field 'use_bpc'. Correct the likely typo before retrying."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icc);
    std::string error;
    // The defaults passed here have ICC off, so a row that needs it on says so itself.
    EXPECT_EQ(
        validate_icc_section_json(json::parse(c.icc), *c.map, IccSettings{}, c.versioned, &error),
        c.error.empty());
    EXPECT_EQ(error, c.error);
  }
  // Enabled and output profile come from the defaults where the object is silent.
  IccSettings enabled_defaults;
  // "K" is a valid token and would pass if these two defaults were overlooked.
  enabled_defaults.enabled = true;
  enabled_defaults.output_profile = "p.icc";
  std::string error;
  EXPECT_FALSE(
      validate_icc_section_json(json::parse(R"({"output_profile_extra_channel_map": ["K"]})"),
                                plain, enabled_defaults, false, &error));
  EXPECT_EQ(error, prefix + "0]' must map to an extra/spot channel or Off.");
}

TEST(IccSettings, StrictFileReader) {
  struct Case {
    const char* text;
    std::string error;
  };
  // Without schema_version an unknown name such as "profile" is refused; with version 1 it is
  // refused only when it looks like a typo, as "Intent" does. A version of 1.0 fails because the
  // JSON library holds it as floating point, the same reason 2.0 fails as an intent.
  const Case cases[] = {
      {"[]", "top-level JSON must be an object."},
      {R"({"schema_version": 2})", "schema_version has unsupported value 2."},
      {R"({"schema_version": 7})", "schema_version has unsupported value 7."},
      {R"({"schema_version": -1})", "schema_version has unsupported value -1."},
      {R"({"schema_version": 1.0})", "schema_version must be an integer."},
      {R"({"schema_version": "1"})", "schema_version must be an integer."},
      {R"({"profile": "x"})", "Unknown unversioned ICC settings field 'profile'."},
      {R"({"schema_version": 1, "use_bcp": true})",
       "Unknown ICC settings field 'use_bcp' resembles known field 'use_bpc'. Correct the likely "
       "typo before retrying."},
      {R"({"schema_version": 1, "Intent": 1})",
       "Unknown ICC settings field 'Intent' resembles known field 'intent'. Correct the likely "
       "typo before retrying."},
      {R"({"schema_version": 1, "schema_versio": 1})",
       "Unknown ICC settings field 'schema_versio' resembles known field 'schema_version'. Correct "
       "the likely typo before retrying."},
      {R"({"intent": 4})", "intent is outside the supported range."},
      {R"({"intent": -1})", "intent is outside the supported range."},
      {R"({"intent": 2.0})", "intent must be an integer."},
      {R"({"enabled": "true"})", "enabled must be a boolean."},
      {R"({"use_bpc": 1})", "use_bpc must be a boolean."},
      {R"({"input_cmyk_profile": false})", "input_cmyk_profile must be a string."},
      {R"({"output_profile_extra_channel_map": {}})",
       "output_profile_extra_channel_map must be an array."},
      {R"({"output_profile_extra_channel_map": ["a","b","c","d","e"]})",
       "output_profile_extra_channel_map must contain at most 4 entries."},
      {R"({"output_profile_extra_channel_map": ["a", 2]})",
       "output_profile_extra_channel_map[1] must be a string."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(icc_error(json::parse(c.text)), c.error);
  }
  EXPECT_EQ(icc_error(json{{"output_profile", std::string(32769, 'x')}}),
            "output_profile is too large.");

  // The same record serves both loads: the second must clear the preserved text that the first one
  // left, not add to it.
  IccSettings settings;
  std::string error;
  // "profile" is accepted here, unlike in the unversioned row above, and schema_version is not
  // copied into the preserved text.
  ASSERT_TRUE(load_icc_settings(json::parse(R"({"schema_version": 1, "profile": "x", "z": [1]})"),
                                settings, &error))
      << error;
  EXPECT_EQ(settings.preserved_extension_fields, R"({"profile":"x","z":[1]})");
  ASSERT_TRUE(load_icc_settings(json::parse(R"({"enabled": true, "intent": 0, "use_bpc": false,
      "input_rgb_profile": "a.icc", "output_profile_extra_channel_map": ["Spot1"]})"),
                                settings, &error));
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.intent, 0);
  EXPECT_FALSE(settings.use_bpc);
  EXPECT_EQ(settings.input_rgb_profile, "a.icc");
  EXPECT_EQ(settings.preserved_extension_fields, "");
}

class IccSettingsFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Must be declared before dir_, which is initialised from it.
  qelvo_test::TempDir tmp_{"icc_settings"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(IccSettingsFileTest, LoadOutcomes) {
  const std::string missing = (dir_ / "icc_settings.json").string();
  // An absent file is an outcome of its own with default settings and no error text, not a
  // failure.
  IccSettingsLoadResult r = load_icc_settings_from_path(missing);
  EXPECT_EQ(r.status, SettingsLoadStatus::not_found);
  EXPECT_EQ(r.settings, IccSettings{});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.path, missing);

  const std::string real = write(
      "real.json", std::string(R"({"schema_version": 1, "enabled": true, "output_profile": ")") +
                       kRealProfile + R"(", "intent": 0})");
  ASSERT_TRUE(fs::exists(kRealProfile)) << "icc-profiles-free is not installed";
  r = load_icc_settings_from_path(real);
  EXPECT_EQ(r.status, SettingsLoadStatus::loaded) << r.error;
  EXPECT_EQ(r.settings.output_profile, kRealProfile);
  EXPECT_TRUE(r.settings.enabled);
  EXPECT_EQ(r.settings.intent, 0);

  r = load_icc_settings_from_path(write("array.json", "[]"));
  EXPECT_EQ(r.status, SettingsLoadStatus::invalid);
  EXPECT_EQ(r.error, "top-level JSON must be an object.");

  r = load_icc_settings_from_path(write("broken.json", "{"));
  EXPECT_EQ(r.status, SettingsLoadStatus::invalid);
  EXPECT_NE(r.error.find("Cannot parse JSON"), std::string::npos) << r.error;

  // Blanks before an object are valid JSON, so just the size can cause the refusal.
  const std::string big = write("big.json", std::string(2000000, ' ') + "{}");
  r = load_icc_settings_from_path(big);
  EXPECT_EQ(r.status, SettingsLoadStatus::oversized);
  EXPECT_NE(r.error.find("File exceeds size cap"), std::string::npos) << r.error;
  EXPECT_EQ(r.path, big);

  // A folder where the file should be cannot be read.
  fs::create_directories(dir_ / "folder.json");
  r = load_icc_settings_from_path((dir_ / "folder.json").string());
  EXPECT_EQ(r.status, SettingsLoadStatus::io_error);
  EXPECT_FALSE(r.error.empty());
}

}  // namespace
}  // namespace ryn
