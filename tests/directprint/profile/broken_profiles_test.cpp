// Whole profile files through the loader: one row per section and per cross-check, the root
// cases, and the order in which the steps report two faults at once.

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "directprint/profile/profile_loader.h"
#include "profile_test_support.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using nlohmann::json;
using profile_test::PatchCase;
namespace fs = std::filesystem;

const std::string kLoads = "<loads>";

class BrokenProfile : public ::testing::TestWithParam<PatchCase> {
 protected:
  BrokenProfile() {
    fs::copy(qelvo_test::direct_print_profile_folder() / "assets", dir_.path() / "assets", fs::copy_options::recursive);
  }
  // The report for the patched synthetic profile, without the "Invalid direct-print profile '<file>': " prefix.
  std::string report(const std::string& patch) {
    const fs::path file = dir_.path() / "synthetic_dtf.json";
    std::ofstream(file, std::ios::trunc) << qelvo_test::patched_synthetic_profile(patch).dump(2);
    const DirectPrintProfileLoadResult result = load_direct_print_profile(file);
    if (result.profile) return result.error.empty() ? kLoads : "<profile and error>";
    const std::string prefix = "Invalid direct-print profile '" + file.string() + "': ";
    if (result.error.rfind(prefix, 0) != 0) return "<unexpected report> " + result.error;
    return result.error.substr(prefix.size());
  }
  qelvo_test::TempDir dir_{"broken_profile"};
};

TEST_P(BrokenProfile, ReportNamesTheFirstFault) { EXPECT_EQ(report(GetParam().patch), GetParam().expected); }

#define R(op, path, value) R"({"op": ")" op R"(", "path": ")" path R"(", "value": )" value "}"
#define DEL(path) R"({"op": "remove", "path": ")" path R"("})"

INSTANTIATE_TEST_SUITE_P(
    Root, BrokenProfile,
    ::testing::Values(
        PatchCase{"fixture", "[]", kLoads},
        PatchCase{"missing_encoder_and_extra", "[" DEL("/encoder") "," R("add", "/zz", "1") "]",
                  "profile.encoder: required key is missing"},
        PatchCase{"extra_key", "[" R("add", "/zz", "1") "]", "profile.zz: unknown key"},
        PatchCase{"media_feed_removed", "[" DEL("/media_feed") "]", kLoads},
        PatchCase{"schema_version_2", "[" R("replace", "/schema_version", "2") "]", "profile.schema_version: integer is out of range"},
        PatchCase{"schema_version_0", "[" R("replace", "/schema_version", "0") "]", "profile.schema_version: integer is out of range"},
        PatchCase{"profile_id_empty", "[" R("replace", "/profile_id", R"("")") "]", "profile.profile_id: must not be empty"},
        PatchCase{"support_array", "[" R("replace", "/support", "[]") "]",
                  "profile.support: required object is missing or has the wrong type"},
        PatchCase{"support_without_scope", "[" DEL("/support/scope") "]", "profile.support.scope: required key is missing"},
        PatchCase{"evidence_commit_empty", "[" R("replace", "/support/evidence_commit", R"("")") "]",
                  "profile.support.evidence_commit: must not be empty"},
        PatchCase{"port_0", "[" R("replace", "/endpoint_suggestion/port", "0") "]",
                  "profile.endpoint_suggestion.port: integer is out of range"},
        PatchCase{"port_65536", "[" R("replace", "/endpoint_suggestion/port", "65536") "]",
                  "profile.endpoint_suggestion.port: integer is out of range"},
        PatchCase{"image_names_empty", "[" R("replace", "/process_interlock/image_names", "[]") "]",
                  "profile.process_interlock.image_names: expected non-empty array"},
        PatchCase{"image_names_string", "[" R("replace", "/process_interlock/image_names", R"("PrintCtl.exe")") "]",
                  "profile.process_interlock.image_names: expected non-empty array"},
        PatchCase{"image_names_case", "[" R("replace", "/process_interlock/image_names/1", R"("printCTL.exe")") "]",
                  "profile.process_interlock.image_names: duplicate process image"},
        PatchCase{"image_name_empty", "[" R("replace", "/process_interlock/image_names/1", R"("")") "]",
                  "profile.process_interlock.image_names[1]: must not be empty"}),
    profile_test::patch_case_name);

INSTANTIATE_TEST_SUITE_P(
    Sections, BrokenProfile,
    ::testing::Values(
        PatchCase{"fingerprint", "[" R("replace", "/fingerprint/required_xpv_fields", "[]") "]",
                  "profile.fingerprint.required_xpv_fields: expected non-empty array"},
        PatchCase{"ready_file", "[" R("replace", "/ready_file/header_bytes", "4097") "]",
                  "profile.ready_file.header_bytes: integer is out of range"},
        PatchCase{"protocol", "[" R("replace", "/protocol/inner_message_prefixes", "[]") "]",
                  "profile.protocol.inner_message_prefixes: expected a non-empty byte array"},
        PatchCase{"encoder", "[" R("replace", "/encoder/nozzle_rows", "500") "]", "profile.encoder: four band_rows must equal nozzle_rows"},
        PatchCase{"live_geometry", "[" R("replace", "/live_print_geometry/head_tilt_angle/wire_type", "8") "]",
                  "profile.live_print_geometry: live PrintExp geometry bindings have incompatible wire types"},
        PatchCase{"media_feed", "[" R("replace", "/media_feed", "null") "]", "profile.media_feed: expected object"},
        PatchCase{"service_strip", "[" R("replace", "/service_strip/stage_selector_thresholds", "[600, 600]") "]",
                  "profile.service_strip.stage_selector_thresholds: expected strictly increasing C2Bit3StageNew thresholds"},
        PatchCase{"records", "[" R("replace", "/pass_end_records", "[]") "]", "profile.pass_end_records: expected non-empty record array"},
        PatchCase{"dialects", "[" R("replace", "/wire_protocol_dialects/1/id", R"("base")") "]",
                  "profile.wire_protocol_dialects[1].id: duplicate wire-dialect id"},
        PatchCase{"nozzle_check", "[" R("replace", "/nozzle_check/passes/1/pass_index", "2") "]",
                  "profile.nozzle_check.passes[1].pass_index: passes must be contiguous and zero-based"},
        PatchCase{"settings", "[" R("replace", "/settings", "{}") "]", "profile.settings: must not be empty"},
        PatchCase{"eclosion_engine", "[" R("replace", "/eclosion_engine/mixfog_plus/curve_nodes", "[0.5]") "]",
                  "profile.eclosion_engine.mixfog_plus.curve_nodes: expected at least two curve nodes"},
        PatchCase{"operations", "[" R("replace", "/operations/head_swap/reason", R"("")") "]",
                  "profile.operations.head_swap.reason: disabled operation requires an explicit reason"},
        PatchCase{"nozzle_commands", "[" R("replace", "/nozzle_check/commands/job_start", R"("start")") "]",
                  "profile.nozzle_check.commands.job_start: references an unknown command"},
        PatchCase{"margin_setting", "[" R("replace", "/encoder/job_start_x_margin/setting_id", R"("margin")") "]",
                  "profile.encoder.job_start_x_margin.setting_id: must reference a numeric profile setting"},
        PatchCase{"strip_settings", "[" R("replace", "/service_strip/wetting_mode_value", R"("mist")") "]",
                  "profile.service_strip.wetting_mode_value: references a missing setting choice"},
        PatchCase{"setting_checks", "[" R("replace", "/settings/white_ink_circulation/metadata/fixed_value", R"("boost")") "]",
                  "profile.settings.white_ink_circulation.metadata.fixed_value: fixed value must equal the profile default"},
        PatchCase{"reset_selector", "[" DEL("/settings/alarm_reset_mode/metadata") "]",
                  "profile.protocol.protective_alarms.media_empty.reset_selector_setting: must be read from the live printer configuration"},
        PatchCase{"nozzle_references", "[" R("replace", "/nozzle_check/native_raster/graph_source_dpi", "400") "]",
                  "profile.nozzle_check.native_raster.graph_source_dpi: must divide the current output X DPI exactly"},
        PatchCase{"pass_mode", "[" R("replace", "/eclosion_engine/base_passes", "4") "]",
                  "profile.eclosion_engine.base_passes: must match ready_file.required_pass_mode"},
        PatchCase{"runtime_actions", "[" R("replace", "/settings/cleaning_mode/metadata/runtime_action", R"("jog_forward")") "]",
                  "profile.settings.cleaning_mode.metadata.runtime_action: must not collide with a direct operation name"},
        // Kept as designed: the container's own error, reported like any other exception.
        PatchCase{"drain_watchdog_missing", "[" DEL("/protocol/watchdogs_ms/drain") "]", "map::at"}),
    profile_test::patch_case_name);

INSTANTIATE_TEST_SUITE_P(
    Order, BrokenProfile,
    ::testing::Values(
        PatchCase{"nozzle_commands_before_settings",
                  "[" R("replace", "/nozzle_check/commands/job_start", R"("start")") "," R("replace", "/settings/print_speed/default", R"("9")") "]",
                  "profile.nozzle_check.commands.job_start: references an unknown command"},
        PatchCase{"encoder_before_strip",
                  "[" R("replace", "/settings/job_start_x_margin_mm/kind", R"("integer")") ","
                  R("replace", "/service_strip/enabled_setting_id", R"("service_strip_mode")") "]",
                  "profile.encoder.job_start_x_margin.setting_id: must reference a numeric profile setting"},
        PatchCase{"visibility_before_reset_selector",
                  "[" DEL("/settings/eclosion_range_percent/metadata/visible_when_value") "," DEL("/settings/alarm_reset_mode/metadata") "]",
                  "profile.settings.eclosion_range_percent.metadata: conditional visibility requires source and value"},
        PatchCase{"nozzle_references_before_pass_mode",
                  "[" R("replace", "/nozzle_check/native_raster/graph_source_dpi", "400") "," R("replace", "/eclosion_engine/base_passes", "4") "]",
                  "profile.nozzle_check.native_raster.graph_source_dpi: must divide the current output X DPI exactly"},
        PatchCase{"pass_mode_before_operations",
                  "[" R("replace", "/eclosion_engine/base_passes", "4") "," R("replace", "/operations/head_swap/reason", R"("")") "]",
                  "profile.eclosion_engine.base_passes: must match ready_file.required_pass_mode"},
        PatchCase{"operation_before_runtime_action",
                  "[" R("replace", "/operations/head_swap/reason", R"("")") ","
                  R("replace", "/settings/cleaning_mode/metadata/runtime_action", R"("jog_forward")") "]",
                  "profile.operations.head_swap.reason: disabled operation requires an explicit reason"}),
    profile_test::patch_case_name);

class BrokenAsset : public BrokenProfile {};

TEST_F(BrokenAsset, AssetEditsAreReportedAtTheMemberThatNamesThem) {
  const fs::path assets = dir_.path() / "assets";
  {
    std::fstream strong(assets / "strong_a_tables.bin", std::ios::in | std::ios::out | std::ios::binary);
    strong.seekg(5);
    const char byte = static_cast<char>(strong.get());
    strong.seekp(5);
    strong.put(static_cast<char>(byte ^ 0x40));
  }
  EXPECT_EQ(report("[]"), "profile.eclosion_engine.strong_a_tables.sha256: asset SHA-256 mismatch");
  fs::copy_file(qelvo_test::direct_print_profile_folder() / "assets/strong_a_tables.bin", assets / "strong_a_tables.bin",
                fs::copy_options::overwrite_existing);

  std::ofstream(assets / "c2bit3stage_tables.bin", std::ios::binary | std::ios::app) << '\x01';
  EXPECT_EQ(report("[]"),
            "profile.service_strip.c2bit3stage_tables.relative_path: asset byte size does not match table declarations");
  fs::copy_file(qelvo_test::direct_print_profile_folder() / "assets/c2bit3stage_tables.bin",
                assets / "c2bit3stage_tables.bin", fs::copy_options::overwrite_existing);

  fs::remove(assets / "error_catalog.json");
  EXPECT_EQ(report("[]"), "profile.protocol.diagnostics.catalog_relative_path: asset cannot be opened: " +
                              (assets / "error_catalog.json").string());
}

}  // namespace
