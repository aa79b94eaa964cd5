/*
 * Checks how a diagnostics section of a profile, and the error catalogue file it points to, are
 * read and refused. Section cases patch the fixture's JSON object, while catalogue cases rewrite
 * the catalogue file on disk and adjust the section to suit. Both kinds then go through the same
 * parser, and outcome() turns the result into text: the error message, or kReads when the section
 * reads. The expected messages carry the JSON path of the offending value, so they pin which check
 * fires first as well as whether one does.
 */
#include "directprint/profile/diagnostics.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.h"
#include "profile_test_support.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using nlohmann::json;
using profile_test::kReads;

// JSON path handed to the parser as the section's position; the parser prefixes its messages with
// it, so expected texts are built from it too.
const std::string kD = "profile.protocol.diagnostics";

// Returns a fresh copy on each call, so a test may edit its object without affecting another one.
json fixture_diagnostics() { return qelvo_test::synthetic_profile_json()["protocol"]["diagnostics"]; }

// Raw bytes rather than parsed JSON, because the pinned SHA-256 covers the file as stored; parsing
// and dumping it could change whitespace and with it the digest.
std::string fixture_catalog_bytes() {
  return qelvo_test::read_all(qelvo_test::direct_print_profile_folder() / "assets" / "error_catalog.json");
}

// A profile folder of its own, holding the fixture's catalogue under several names.
class Diagnostics : public ::testing::Test {
 protected:
  // The same bytes go under three names, so the fixture's single pinned digest stays right
  // whichever path a case selects. A path case that is accepted therefore reads fully, instead of
  // stopping at a missing file or a digest mismatch.
  Diagnostics() {
    for (const char* name : {"assets/error_catalog.json", "errors/catalog.json", "catalog.json"}) {
      write(name, fixture_catalog_bytes());
    }
  }
  // Creates the parent folders first, since opening an ofstream does not. Binary mode keeps line
  // endings, and so the digest, unchanged. The temporary stream closes at the end of its
  // statement, so the bytes are on disk before a parser call follows.
  void write(const std::string& relative, const std::string& bytes) {
    const std::filesystem::path file = dir_.path() / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  // The profile path only tells the parser which folder relative asset paths start from. This
  // fixture never writes synthetic_dtf.json, as the section is passed in already parsed.
  DirectPrintDiagnostics read(const json& diagnostics) {
    return parse_direct_print_diagnostics(diagnostics, kD, dir_.path() / "synthetic_dtf.json");
  }
  // Drops the parsed value and keeps the thrown message, or kReads if nothing was thrown, so
  // accepted and refused input can share one table column.
  std::string outcome(const json& diagnostics) {
    return qelvo_test::error_of([&] { read(diagnostics); }, kReads);
  }
  // As a member it is constructed before the constructor body runs, which already writes into it.
  qelvo_test::TempDir dir_{"diagnostics"};
};

// One JSON Patch and its exact outcome. The label becomes part of the test name, so it has to be
// unique within the table and made of letters, digits and underscores.
struct SectionCase {
  const char* label;
  const char* patch;  // on the diagnostics object
  std::string expected;
};

class DiagnosticsSection : public Diagnostics, public ::testing::WithParamInterface<SectionCase> {};

// patch() returns a changed copy and the whole message is compared, so a change of wording in the
// parser shows up here.
TEST_P(DiagnosticsSection, PatchedSection) {
  EXPECT_EQ(outcome(fixture_diagnostics().patch(json::parse(GetParam().patch))), GetParam().expected);
}

// Unless a case is about order, it breaks a single rule and leaves the rest of the fixture valid.
// Path cases turn on the normalised result: "a/../catalog.json" becomes "catalog.json" and reads,
// though no folder "a" exists, while "a/../../catalog.json" still climbs one level and is refused.
// Backslashes count as separators as well. "digest_other_file" is well formed, so it passes the
// lowercase check and fails at the comparison. "handling_twice" appends a second entry for code
// 17, hence the index 1 in its message.
INSTANTIATE_TEST_SUITE_P(
    Table, DiagnosticsSection,
    ::testing::Values(
        SectionCase{"fixture", "[]", kReads},
        SectionCase{"not_an_object", R"([{"op": "replace", "path": "", "value": []}])", kD + ": expected object"},
        SectionCase{"decoder_other", R"([{"op": "replace", "path": "/decoder", "value": "v2"}])",
                    kD + ".decoder: unsupported printer diagnostic decoder"},
        SectionCase{"vids_equal", R"([{"op": "replace", "path": "/parameter_record_vid", "value": 201}])",
                    kD + ": diagnostic record VIDs must be distinct"},
        SectionCase{"path_in_folder", R"([{"op": "replace", "path": "/catalog_relative_path", "value": "errors/catalog.json"}])",
                    kReads},
        SectionCase{"path_up_and_down", R"([{"op": "replace", "path": "/catalog_relative_path", "value": "a/../catalog.json"}])",
                    kReads},
        SectionCase{"path_parent", R"([{"op": "replace", "path": "/catalog_relative_path", "value": "../catalog.json"}])",
                    kD + ".catalog_relative_path: must stay inside the profile directory"},
        SectionCase{"path_two_up", R"([{"op": "replace", "path": "/catalog_relative_path", "value": "a/../../catalog.json"}])",
                    kD + ".catalog_relative_path: must stay inside the profile directory"},
        SectionCase{"path_parent_backslash", R"([{"op": "replace", "path": "/catalog_relative_path", "value": "..\\catalog.json"}])",
                    kD + ".catalog_relative_path: must stay inside the profile directory"},
        SectionCase{"path_root", R"([{"op": "replace", "path": "/catalog_relative_path", "value": "/catalog.json"}])",
                    kD + ".catalog_relative_path: must be a non-empty relative path"},
        SectionCase{"path_root_backslash", R"([{"op": "replace", "path": "/catalog_relative_path", "value": "\\catalog.json"}])",
                    kD + ".catalog_relative_path: must be a non-empty relative path"},
        SectionCase{"path_drive", R"([{"op": "replace", "path": "/catalog_relative_path", "value": "C:\\catalogs\\catalog.json"}])",
                    kD + ".catalog_relative_path: must be a non-empty relative path"},
        SectionCase{"path_empty", R"([{"op": "replace", "path": "/catalog_relative_path", "value": ""}])",
                    kD + ".catalog_relative_path: must not be empty"},
        SectionCase{"digest_upper_case",
                    R"([{"op": "replace", "path": "/catalog_sha256", "value": "05003FD04767F769D8BD6AEB7D88ED063361750BE6C1BFC5A50AEC15DAA427AF"}])",
                    kD + ".catalog_sha256: expected lowercase SHA-256"},
        SectionCase{"digest_other_file",
                    R"([{"op": "replace", "path": "/catalog_sha256", "value": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}])",
                    kD + ".catalog_sha256: diagnostic catalog SHA-256 mismatch"},
        SectionCase{"expected_4_record_count_3", R"([{"op": "replace", "path": "/expected_entries", "value": 4}])",
                    kD + ".catalog.record_count: does not match the profile's expected entry count"},
        SectionCase{"handling_empty", R"([{"op": "replace", "path": "/handling", "value": []}])",
                    kD + ".handling: expected a non-empty array"},
        SectionCase{"handling_warning", R"([{"op": "replace", "path": "/handling/0/code", "value": 21}])",
                    kD + ".handling[0].code: recoverable handling must reference a catalogued Error"},
        SectionCase{"handling_twice",
                    R"([{"op": "add", "path": "/handling/-", "value": {"code": 17, "action": "pause_active_print",
                                                                     "operator_message_key": "media_empty"}}])",
                    kD + ".handling[1].code: duplicates a diagnostic handling code"},
        SectionCase{"handling_action_pause", R"([{"op": "replace", "path": "/handling/0/action", "value": "pause"}])",
                    kD + ".handling[0].action: unsupported diagnostic handling action"},
        SectionCase{"handling_message_key", R"([{"op": "replace", "path": "/handling/0/operator_message_key", "value": "paper_out"}])",
                    kD + ".handling[0].operator_message_key: unsupported concise operator message key"},
        SectionCase{"handling_uncatalogued", R"([{"op": "replace", "path": "/handling/0/code", "value": 99}])",
                    kD + ".handling[0].code: references an unknown diagnostic catalog code"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Diagnostics, FixtureCatalogueReadsUnderItsPinnedDigest) {
  const DirectPrintDiagnostics d = read(fixture_diagnostics());
  // The expected digest is computed from the fixture's file, not copied from the JSON, so a
  // fixture whose pin and catalogue drift apart fails here.
  EXPECT_EQ(d.catalog_sha256,
            qelvo_test::coreutils_sha256(qelvo_test::direct_print_profile_folder() / "assets" / "error_catalog.json"));
  EXPECT_EQ(d.tuple, (DirectPrintSemanticTuple{5, 1, 1}));
  EXPECT_EQ(d.catalog_relative_path, "assets/error_catalog.json");
  // The catalogue is keyed by diagnostic code, not by position: its three entries are found under
  // 17, 21 and 33.
  ASSERT_EQ(d.catalog.size(), 3u);
  EXPECT_EQ(d.catalog.at(17).module, "Error");
  EXPECT_EQ(d.catalog.at(21).module, "Warning");
  // An empty reason or solution is accepted and kept as an empty string, unlike an empty summary,
  // which the catalogue table below expects to be refused.
  EXPECT_EQ(d.catalog.at(33).reason, "");
  EXPECT_EQ(d.catalog.at(33).solution, "");
  ASSERT_EQ(d.handling.size(), 1u);
  EXPECT_EQ(d.handling.at(17).action, "pause_active_print");
  EXPECT_EQ(d.handling.at(17).operator_message_key, "media_empty");

  // The stored path is the normalised one, not the text from the JSON, so later users of the field
  // see no ".." steps.
  json up_and_down = fixture_diagnostics();
  up_and_down["catalog_relative_path"] = "a/../catalog.json";
  EXPECT_EQ(read(up_and_down).catalog_relative_path, "catalog.json");
}

// Stands outside the table because the message holds the temporary folder's path, which is known
// only once the fixture object exists.
TEST_F(Diagnostics, MissingCatalogueNamesItsFullPath) {
  json diagnostics = fixture_diagnostics();
  diagnostics["catalog_relative_path"] = "missing.json";
  EXPECT_EQ(outcome(diagnostics),
            kD + ".catalog_relative_path: asset cannot be opened: " + (dir_.path() / "missing.json").string());
}

// One replacement text for the catalogue file. The repin flag decides how far reading gets: with
// the old digest it stops at the digest check, with a new one it goes on to the content.
struct CatalogCase {
  const char* label;
  std::string catalog;     // the catalogue file's text
  bool repin;              // pin the digest of the new text (else keep the fixture's)
  std::string expected;    // what() or its start (a parse error's text is the JSON library's)
};

class DiagnosticsCatalog : public Diagnostics, public ::testing::WithParamInterface<CatalogCase> {};

TEST_P(DiagnosticsCatalog, EditedCatalogue) {
  const CatalogCase& c = GetParam();
  // Overwrites the copy that the fixture's section names; the other two keep the original bytes
  // and play no part here.
  write("assets/error_catalog.json", c.catalog);
  json diagnostics = fixture_diagnostics();
  // The digest is taken over the same string that was just written, so the digest check passes and
  // the fault inside the text is what gets reported.
  if (c.repin) diagnostics["catalog_sha256"] = ryn::sha256_hex(c.catalog);
  // The third argument turns exceptions off: text that is not JSON gives a discarded value, for
  // which is_object() is false, and expected_entries then keeps the fixture's value.
  const json parsed = json::parse(c.catalog, nullptr, false);
  // Makes the profile's expected count follow the catalogue's own. With record_count 4 and three
  // entries, 4 equals 4 passes the first comparison, and the mismatch with the entries list is
  // reached. Without this the case would stop at record_count.
  if (parsed.is_object() && parsed.contains("record_count") && parsed["record_count"].is_number_unsigned()) {
    diagnostics["expected_entries"] = parsed["record_count"];
  }
  // Cuts the outcome to the length of the expected text, since a parse error continues with
  // wording that belongs to the JSON library.
  EXPECT_EQ(outcome(diagnostics).substr(0, c.expected.size()), c.expected);
}

// Gives back JSON, which the table dumps to compact text. That text no longer has the fixture's
// digest, so cases built this way set repin.
json edited_catalog(const char* patch) { return json::parse(fixture_catalog_bytes()).patch(json::parse(patch)); }

// Changes "Ink low" to "ink low": same length and still valid JSON, so the digest is what tells
// the two apart. Relies on the fixture's catalogue containing that text, as the search result is
// used directly as an index.
std::string one_byte_changed() {
  std::string bytes = fixture_catalog_bytes();
  bytes[bytes.find("Ink low")] = 'i';
  return bytes;
}

// These texts are built while tests are being registered, before a fixture object exists, so they
// come from the shared fixture folder and not from dir_. "not_json_under_pin" and
// "not_json_own_digest" together show that the digest is checked before the text is parsed. In
// "code_17_twice" the message names index 2, the later of the two entries.
INSTANTIATE_TEST_SUITE_P(
    Table, DiagnosticsCatalog,
    ::testing::Values(
        CatalogCase{"one_byte_changed", one_byte_changed(), false, kD + ".catalog_sha256: diagnostic catalog SHA-256 mismatch"},
        CatalogCase{"not_json_under_pin", "not json", false, kD + ".catalog_sha256: diagnostic catalog SHA-256 mismatch"},
        CatalogCase{"not_json_own_digest", "{\"schema_version\": 1,", true, "[json.exception.parse_error.101]"},
        CatalogCase{"schema_version_2", edited_catalog(R"([{"op": "replace", "path": "/schema_version", "value": 2}])").dump(),
                    true, kD + ".catalog.schema_version: integer is out of range"},
        CatalogCase{"source_digest_upper",
                    edited_catalog(R"([{"op": "replace", "path": "/source_sha256", "value": "ABC"}])").dump(), true,
                    kD + ".catalog.source_sha256: expected lowercase SHA-256"},
        CatalogCase{"count_4_with_3_entries",
                    edited_catalog(R"([{"op": "replace", "path": "/record_count", "value": 4}])").dump(), true,
                    kD + ".catalog.entries: entry count does not match the declared catalog count"},
        CatalogCase{"code_17_twice", edited_catalog(R"([{"op": "replace", "path": "/entries/2/code", "value": 17}])").dump(),
                    true, kD + ".catalog.entries[2].code: duplicate diagnostic code"},
        CatalogCase{"summary_empty", edited_catalog(R"([{"op": "replace", "path": "/entries/1/summary", "value": ""}])").dump(),
                    true, kD + ".catalog.entries[1].summary: must not be empty"},
        CatalogCase{"entry_extra_key", edited_catalog(R"([{"op": "add", "path": "/entries/0/level", "value": 1}])").dump(),
                    true, kD + ".catalog.entries[0].level: unknown key"}),
    [](const auto& info) { return std::string(info.param.label); });

// Covers the length and the alphabet of the digest check apart from a profile.
TEST(Sha256Text, LowerCaseHexOf64Digits) {
  const std::string digits(64, 'a');
  EXPECT_TRUE(is_lower_sha256_hex(digits));
  EXPECT_TRUE(is_lower_sha256_hex(std::string(64, '0')));
  // One digit short and one too many, 63 and 65, so the length has to match exactly.
  EXPECT_FALSE(is_lower_sha256_hex(digits.substr(1)));
  EXPECT_FALSE(is_lower_sha256_hex(digits + "a"));
  // The length stays at 64 here, with one bad first character: an upper-case hex digit, then a
  // letter just past "f".
  EXPECT_FALSE(is_lower_sha256_hex("A" + digits.substr(1)));
  EXPECT_FALSE(is_lower_sha256_hex("g" + digits.substr(1)));
}

}  // namespace
