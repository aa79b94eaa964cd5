/*
 * Runs the profile loader against real files and checks the profiles, their order and the exact
 * error texts that come back. The folder tests share a fixture whose temporary folder starts with
 * a copy of the synthetic profile's assets; each test writes variants of that profile's JSON into
 * it and then enumerates the folder or loads one file. Failures arrive as texts next to the good
 * profiles, not as exceptions, so good and bad files can sit in one folder. The remaining tests
 * cover the folder beside the program, default values, copying and moving a profile, and the
 * lookup of a startup variant.
 */
#include "directprint/profile/profile_loader.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile_test_support.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using nlohmann::json;
namespace fs = std::filesystem;

// A profile folder of its own holding the synthetic profile's assets.
class ProfileFolder : public ::testing::Test {
 protected:
  // The assets keep the relative place they have in the fixture folder, so a synthetic profile
  // written at the top of this folder has them beside it. dir_ is a member and therefore already
  // exists when this body runs.
  ProfileFolder() {
    fs::copy(qelvo_test::direct_print_profile_folder() / "assets", dir_.path() / "assets", fs::copy_options::recursive);
  }
  // Missing parent folders are created, so names such as sub/p.json work. Writing the same name
  // again replaces the content. The stream is a temporary that closes at the end of its statement,
  // so the bytes are in the file before the path is returned.
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path file = dir_.path() / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
  }
  fs::path write_profile(const std::string& name, const json& profile) { return write(name, profile.dump(2)); }
  // Starts from the complete synthetic profile, so that a test's outcome depends on the id or on
  // what the test damages afterwards.
  static json with_id(const std::string& id) {
    json profile = qelvo_test::synthetic_profile_json();
    profile["profile_id"] = id;
    return profile;
  }
  // Keeps the order of the profiles, so comparing the result also checks the order of enumeration.
  static std::vector<std::string> ids(const std::vector<DirectPrintProfile>& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles) out.push_back(p.profile_id);
    return out;
  }
  qelvo_test::TempDir dir_{"profile_folder"};
};

TEST_F(ProfileFolder, FixtureFolderYieldsTheSyntheticProfileWhole) {
  std::vector<std::string> errors;
  const std::vector<DirectPrintProfile> profiles =
      enumerate_direct_print_profiles(qelvo_test::direct_print_profile_folder(), &errors);
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(profiles.size(), 1u);
  const DirectPrintProfile& p = profiles[0];
  EXPECT_EQ(p.profile_id, "synthetic_dtf");
  EXPECT_EQ(p.source_path, qelvo_test::synthetic_profile_path());
  EXPECT_EQ(p.schema_version, 1);
  EXPECT_EQ(p.display_name, "Synthetic DTF (tests)");
  EXPECT_TRUE(p.support.transmission_enabled);
  EXPECT_EQ(p.endpoint_suggestion.port, 9100);
  EXPECT_EQ(p.process_interlock.image_names, (std::vector<std::string>{"PrintCtl.exe", "printctl-helper.exe"}));
  EXPECT_EQ(p.fingerprint.parser, "embedded-xpv-v1");
  EXPECT_EQ(p.ready_file.slot_order.size(), 5u);
  EXPECT_EQ(p.nozzle_check.reusable_diagnostic.channels.size(), 5u);
  EXPECT_EQ(p.protocol.job_flow.completion_status_timeout_ms, 20000u);
  EXPECT_EQ(p.protocol.job_flow.preamble.size(), 2u);
  EXPECT_EQ(p.encoder.algorithm, "printexp-live-physical-graph-v2");
  EXPECT_EQ(p.service_strip.wetting_mode_value, "wetting");
  EXPECT_EQ(p.job_start_records.size(), 5u);
  EXPECT_EQ(p.wire_protocol_dialects.size(), 2u);
  EXPECT_EQ(p.operations.size(), 10u);  // with pause, resume and cancel
  EXPECT_TRUE(p.settings.contains("feed_job_distance_m"));
  EXPECT_EQ(p.eclosion_engine.base_passes, 6);
  EXPECT_EQ(p.live_print_geometry.algorithm, "printexp-datamgr-layout-ins-v1");
  ASSERT_TRUE(p.media_feed);
  // The digest is compared with one computed from the file outside the loader, which ties it to
  // the raw bytes and not to the parsed JSON.
  EXPECT_EQ(p.source_sha256, qelvo_test::coreutils_sha256(qelvo_test::synthetic_profile_path()));
}

// The files are written b before A, so creation order cannot produce the expected list. In byte
// order the upper-case A (0x41) comes before b (0x62), and link.json follows both.
TEST_F(ProfileFolder, OnlyJsonFilesOfTheFolderLoadInByteOrder) {
  write_profile("b.json", with_id("bee"));
  write_profile("A.json", with_id("ay"));
  // Each name fails for a reason of its own: another extension, an upper-case extension, a bare
  // .json that counts as a stem without extension, a schema file, and a file in a subfolder. The
  // contents are full profiles with the file name as id, so a wrongly accepted one would show up
  // in the id list.
  for (const char* skipped : {"c.txt", "x.JSON", ".json", "profile.schema.json", "sub/p.json"}) {
    write_profile(skipped, with_id(skipped));
  }
  // The target does not exist. Such a link is passed over silently: it gives neither a profile nor
  // an error text.
  fs::create_symlink(dir_.path() / "gone.json", dir_.path() / "dangling.json");
  write_profile("elsewhere/target.data", with_id("linked"));
  // The link's own name decides whether it is picked up, since the target ends in .data. The path
  // recorded in the profile is likewise the link's, not the target's.
  fs::create_symlink(dir_.path() / "elsewhere/target.data", dir_.path() / "link.json");
  std::vector<std::string> errors;
  const auto profiles = enumerate_direct_print_profiles(dir_.path(), &errors);
  EXPECT_EQ(ids(profiles), (std::vector<std::string>{"ay", "bee", "linked"}));
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(profiles[2].source_path, dir_.path() / "link.json");
}

TEST_F(ProfileFolder, AnUnusableFolderGivesOneText) {
  const fs::path missing = dir_.path() / "missing";
  const fs::path file = write("plain.json", "{}");
  // A missing folder and a regular file given as the folder get the same text. The list is new in
  // each round, so the comparison also proves that just one text was added.
  for (const fs::path& folder : {missing, file}) {
    std::vector<std::string> errors;
    EXPECT_TRUE(enumerate_direct_print_profiles(folder, &errors).empty());
    EXPECT_EQ(errors, std::vector<std::string>{"Direct-print profile directory is unavailable: " + folder.string()});
  }
}

// Files are handled in name order, a to g, and the errors follow it: the duplicate in b first,
// then d, e and f. A bad file does not stop the ones after it, as g still loads.
TEST_F(ProfileFolder, DuplicateIdsKeepTheFirstAndBadFilesAreReported) {
  write_profile("a.json", with_id("same"));
  write_profile("b.json", with_id("same"));
  // Ids are compared with their case, so SAME is a different id from same and is kept.
  write_profile("c.json", with_id("SAME"));
  write("d.json", "{\"schema_version\": 1,");
  write("e.json", "");
  json no_protocol = with_id("no_protocol");
  // This file is well-formed JSON, so it gets past the parser and fails on the structure of the
  // profile instead.
  no_protocol.erase("protocol");
  write_profile("f.json", no_protocol);
  json evidence_only = with_id("evidence_only");
  // Switching transmission off does not hide a profile; it must still be listed.
  evidence_only["support"]["transmission_enabled"] = false;
  write_profile("g.json", evidence_only);

  std::vector<std::string> errors;
  const auto profiles = enumerate_direct_print_profiles(dir_.path(), &errors);
  EXPECT_EQ(ids(profiles), (std::vector<std::string>{"same", "SAME", "evidence_only"}));
  EXPECT_EQ(profiles[0].source_path, dir_.path() / "a.json");
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], "Duplicate direct-print profile_id: same");
  const std::string d = (dir_.path() / "d.json").string();
  // The opening words with their quote take 30 characters and the closing quote one more, hence 31
  // plus the path's length. The rest is the JSON library's wording, of which only stable pieces
  // are looked up.
  EXPECT_EQ(errors[1].substr(0, 31 + d.size()), "Invalid direct-print profile '" + d + "'");
  EXPECT_NE(errors[1].find("[json.exception.parse_error.101]"), std::string::npos) << errors[1];
  const std::string e = (dir_.path() / "e.json").string();
  EXPECT_NE(errors[2].find("'" + e + "': [json.exception.parse_error.101]"), std::string::npos) << errors[2];
  EXPECT_NE(errors[2].find("unexpected end of input"), std::string::npos) << errors[2];
  EXPECT_EQ(errors[3], "Invalid direct-print profile '" + (dir_.path() / "f.json").string() +
                           "': profile.protocol: required key is missing");
  // Without an error list the profiles are the same.
  EXPECT_EQ(ids(enumerate_direct_print_profiles(dir_.path())), ids(profiles));
}

// The program reads its profiles beside itself; a test's folder takes that place only while it is
// set, and the program's comes back after.
TEST(ProgramProfileFolder, IsBesideTheProgramUnlessATestNamesItsOwn) {
  // The link names the running test binary, so the expected folder does not depend on the working
  // directory.
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "direct_print_profiles";
  EXPECT_EQ(direct_print_profile_folder(), beside);
  const qelvo_test::TempDir dir("program_profile_folder");
  {
    // The override lasts as long as this object, which is why it has a block of its own: the check
    // after the block sees it undone.
    const qelvo_test::ProgramProfileFolder own(dir.path() / "profiles");
    EXPECT_EQ(direct_print_profile_folder(), dir.path() / "profiles");
  }
  EXPECT_EQ(direct_print_profile_folder(), beside);
}

TEST_F(ProfileFolder, FilesThatCannotBeOpenedOrReadAreReportedAsSuch) {
  // On Linux a directory can be opened for reading like a file, so the loader has to refuse it
  // itself to give the same text as for a missing file.
  for (const fs::path& file : {dir_.path() / "missing.json", dir_.path() / "assets"}) {
    const DirectPrintProfileLoadResult r = load_direct_print_profile(file);
    EXPECT_FALSE(r.profile);
    EXPECT_EQ(r.error, "Cannot open direct-print profile: " + file.string());
  }
  // A regular file whose first page is never mapped: the read after the open fails.
  EXPECT_EQ(load_direct_print_profile("/proc/self/mem").error, "Cannot read direct-print profile: /proc/self/mem");
}

TEST_F(ProfileFolder, SourceDigestFollowsTheFileBytes) {
  const std::string text = qelvo_test::read_all(qelvo_test::synthetic_profile_path());
  const fs::path file = write("p.json", text);
  const auto first = load_direct_print_profile(file);
  const auto second = load_direct_print_profile(file);
  ASSERT_TRUE(first.profile && second.profile) << first.error;
  EXPECT_EQ(first.profile->source_sha256, second.profile->source_sha256);
  EXPECT_EQ(first.profile->source_sha256, qelvo_test::coreutils_sha256(file));
  std::string changed = text;
  // One letter changes case and the length stays the same, so the profile still reads and the
  // digest is what tells the two files apart.
  changed[changed.find("Synthetic DTF")] = 's';
  // The same path is written again, so the changed digest can only come from the bytes.
  write("p.json", changed);
  const auto third = load_direct_print_profile(file);
  ASSERT_TRUE(third.profile) << third.error;
  EXPECT_NE(third.profile->source_sha256, first.profile->source_sha256);
  EXPECT_EQ(third.profile->source_sha256, qelvo_test::coreutils_sha256(file));
}

// Index-like fields start at -1, which keeps a field nobody filled in apart from one set to 0. The
// job flow's default names matter beyond this test, because reading a protocol leaves them in
// place in its base flow.
TEST(DirectPrintProfile, DefaultState) {
  const DirectPrintProfile p;
  EXPECT_EQ(p.protocol.physical_print_progress.maximum_percent, 100.0);
  EXPECT_EQ(p.protocol.physical_print_progress.minimum_percent, 0.0);
  const DirectPrintJobFlow& flow = p.protocol.job_flow;
  EXPECT_EQ(flow.start_status_predicate, "print_started");
  EXPECT_EQ(flow.completion_status_predicate, "idle");
  EXPECT_EQ(flow.pause_command, "pause");
  EXPECT_EQ(flow.resume_command, "resume");
  EXPECT_TRUE(flow.terminal_reply_required);
  EXPECT_TRUE(flow.preamble.empty());
  EXPECT_EQ(flow.start_status_timeout_ms, 0u);
  EXPECT_EQ(p.encoder.process.physical_head, -1);
  EXPECT_EQ(p.encoder.white.physical_head, -1);
  EXPECT_EQ(p.encoder.white.enabled_source_slot, -1);
  EXPECT_EQ(p.nozzle_check.custom_diagnostic.process_color_index, -1);
  EXPECT_EQ(p.nozzle_check.reusable_diagnostic.channel_template.nozzle_number_base, 1);
  EXPECT_EQ(p.nozzle_check.native_raster.top_selectors, (std::array<std::int32_t, 2>{-1, -1}));
  EXPECT_EQ(p.nozzle_check.native_raster.label_graph_selectors, (std::array<std::int32_t, 2>{-1, -1}));
  EXPECT_FALSE(p.media_feed);
  EXPECT_FALSE(p.protocol.nozzle_flow);
  EXPECT_FALSE(p.protocol.diagnostics);
  EXPECT_EQ(p.schema_version, 0);
  EXPECT_TRUE(p.profile_id.empty());
  EXPECT_TRUE(p.settings.empty());
  EXPECT_TRUE(p.operations.empty());
  EXPECT_TRUE(p.wire_protocol_dialects.empty());
  EXPECT_EQ(p.encoder.nozzle_rows, 0);
  EXPECT_TRUE(p.source_sha256.empty());
  EXPECT_EQ(DirectPrintOperation{}.start_send_count, 1);
  EXPECT_EQ(DirectPrintStartupVariant{}.probe_result, DirectPrintProbeOutcome::reply_deferred);
}

// Turns a failed load into an exception carrying the loader's text, so a broken fixture ends the
// test before an empty result is dereferenced.
DirectPrintProfile load_synthetic() {
  DirectPrintProfileLoadResult r = load_direct_print_profile(qelvo_test::synthetic_profile_path());
  if (!r.profile) throw std::runtime_error(r.error);
  return std::move(*r.profile);
}

TEST(DirectPrintProfile, CopiesAreDeepAndMovesLeaveAnEmptyProfile) {
  const DirectPrintProfile source = load_synthetic();
  DirectPrintProfile copy = source;
  // The three edits reach a map entry, a flow nested inside a vector element and a setting's
  // value. If a copy shared any of these with its source, the checks on source would see the new
  // value.
  copy.protocol.watchdogs_ms["outer_accept"] = 1;
  copy.wire_protocol_dialects[1].job_flow->pause_command = "hold";
  copy.settings.at("print_speed").default_value = "3";
  EXPECT_EQ(source.protocol.watchdogs_ms.at("outer_accept"), 5000u);
  EXPECT_EQ(source.wire_protocol_dialects[1].job_flow->pause_command, "pause");
  EXPECT_EQ(source.settings.at("print_speed").default_value, "2");

  // Not const, because std::move on a const object would copy and leave the members filled.
  DirectPrintProfile moved_from = source;
  const DirectPrintProfile target = std::move(moved_from);
  EXPECT_EQ(target.profile_id, "synthetic_dtf");
  EXPECT_TRUE(moved_from.profile_id.empty());  // NOLINT(bugprone-use-after-move): the state after a move is the point
  EXPECT_TRUE(moved_from.settings.empty());
  EXPECT_TRUE(moved_from.wire_protocol_dialects.empty());
  EXPECT_TRUE(moved_from.protocol.commands.empty());
  // A moved-from profile may be assigned to again and is then complete.
  moved_from = source;
  EXPECT_EQ(moved_from.settings.size(), source.settings.size());
}

TEST(DirectPrintProfile, FindStartupVariantNeedsExactlyOneMatch) {
  DirectPrintProtocol protocol;
  protocol.startup.variants.resize(2);
  protocol.startup.variants[0].probe_result = DirectPrintProbeOutcome::reply_observed;
  protocol.startup.variants[1].probe_result = DirectPrintProbeOutcome::reply_deferred;
  // Pointers are compared: the result refers to the element inside the given protocol, so it must
  // not outlive that protocol.
  EXPECT_EQ(find_startup_variant(protocol, DirectPrintProbeOutcome::reply_deferred), &protocol.startup.variants[1]);
  protocol.startup.variants[0].probe_result = DirectPrintProbeOutcome::reply_deferred;
  // With two variants for one outcome the answer is null, not the first of them; with no variant,
  // as in the next check, it is null as well.
  EXPECT_EQ(find_startup_variant(protocol, DirectPrintProbeOutcome::reply_deferred), nullptr);
  EXPECT_EQ(find_startup_variant(protocol, DirectPrintProbeOutcome::reply_observed), nullptr);
}

}  // namespace
