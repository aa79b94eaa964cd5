#include "directprint/profile/fingerprint_ready_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile_test_support.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using profile_test::PatchCase;

std::string read_both(const nlohmann::json& root) {
  parse_fingerprint(root);
  parse_ready_file(root);
  return profile_test::kReads;
}

class FingerprintReadyFile : public ::testing::TestWithParam<PatchCase> {};

TEST_P(FingerprintReadyFile, PatchedSyntheticProfile) {
  const nlohmann::json root = qelvo_test::patched_synthetic_profile(GetParam().patch);
  EXPECT_EQ(qelvo_test::error_of([&] { read_both(root); }, profile_test::kReads), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FingerprintReadyFile,
    ::testing::Values(
        PatchCase{"metadata_empty", R"([{"op": "replace", "path": "/fingerprint/metadata", "value": {}}])", profile_test::kReads},
        PatchCase{"metadata_array", R"([{"op": "replace", "path": "/fingerprint/metadata", "value": []}])",
                  "profile.fingerprint.metadata: expected object"},
        PatchCase{"metadata_string", R"([{"op": "replace", "path": "/fingerprint/metadata", "value": "x"}])",
                  "profile.fingerprint.metadata: expected object"},
        PatchCase{"fingerprint_missing", R"([{"op": "remove", "path": "/fingerprint"}])",
                  "profile.fingerprint: required object is missing or has the wrong type"},
        PatchCase{"fingerprint_extra_key", R"([{"op": "add", "path": "/fingerprint/notes", "value": ""}])",
                  "profile.fingerprint.notes: unknown key"},
        PatchCase{"parser_empty", R"([{"op": "replace", "path": "/fingerprint/parser", "value": ""}])",
                  "profile.fingerprint.parser: must not be empty"},
        PatchCase{"matchers_empty", R"([{"op": "replace", "path": "/fingerprint/required_xpv_fields", "value": []}])",
                  "profile.fingerprint.required_xpv_fields: expected non-empty array"},
        PatchCase{"matcher_name_twice",
                  R"([{"op": "replace", "path": "/fingerprint/required_xpv_fields/2/name", "value": "BoardModel"}])",
                  "profile.fingerprint.required_xpv_fields[2].name: duplicate fingerprint field"},
        PatchCase{"matcher_names_differ_in_case",
                  R"([{"op": "replace", "path": "/fingerprint/required_xpv_fields/2/name", "value": "boardmodel"}])",
                  profile_test::kReads},
        PatchCase{"matcher_malformed",
                  R"([{"op": "replace", "path": "/fingerprint/required_xpv_fields/1/kind", "value": "float"}])",
                  "profile.fingerprint.required_xpv_fields[1].kind: unsupported fingerprint kind"},
        PatchCase{"signatures_empty",
                  R"([{"op": "replace", "path": "/ready_file/recognized_nondefault_dwords_hex", "value": []}])",
                  profile_test::kReads},
        PatchCase{"signatures_not_array",
                  R"([{"op": "replace", "path": "/ready_file/recognized_nondefault_dwords_hex", "value": "0102030A"}])",
                  "profile.ready_file.recognized_nondefault_dwords_hex: expected array"},
        PatchCase{"signature_twice_in_other_case",
                  R"([{"op": "replace", "path": "/ready_file/recognized_nondefault_dwords_hex",
                       "value": ["0102030A", "0102030a"]}])",
                  "profile.ready_file.recognized_nondefault_dwords_hex: duplicate signature"},
        PatchCase{"signature_six_digits",
                  R"([{"op": "replace", "path": "/ready_file/recognized_nondefault_dwords_hex/1", "value": "010203"}])",
                  "profile.ready_file.recognized_nondefault_dwords_hex[1]: hex string has the wrong byte length"},
        PatchCase{"header_4097", R"([{"op": "replace", "path": "/ready_file/header_bytes", "value": 4097}])",
                  "profile.ready_file.header_bytes: integer is out of range"},
        PatchCase{"bit_depth_17", R"([{"op": "replace", "path": "/ready_file/required_bit_depth", "value": 17}])",
                  "profile.ready_file.required_bit_depth: integer is out of range"},
        PatchCase{"maximum_below_minimum",
                  R"([{"op": "replace", "path": "/ready_file/minimum_slots", "value": 4},
                      {"op": "replace", "path": "/ready_file/maximum_slots", "value": 3}])",
                  "profile.ready_file.maximum_slots: integer is out of range"},
        PatchCase{"default_outside_range",
                  R"([{"op": "replace", "path": "/ready_file/default_slots", "value": 2},
                      {"op": "replace", "path": "/ready_file/minimum_slots", "value": 4},
                      {"op": "replace", "path": "/ready_file/maximum_slots", "value": 8}])",
                  "profile.ready_file.default_slots: must be within the profile slot-count range"},
        PatchCase{"slot_order_short",
                  R"([{"op": "replace", "path": "/ready_file/default_slots", "value": 4},
                      {"op": "replace", "path": "/ready_file/slot_order", "value": ["K", "C", "M"]}])",
                  "profile.ready_file.slot_order: length must equal default_slots"},
        PatchCase{"slot_order_object", R"([{"op": "replace", "path": "/ready_file/slot_order", "value": {}}])",
                  "profile.ready_file.slot_order: length must equal default_slots"},
        PatchCase{"slot_names_repeat",
                  R"([{"op": "replace", "path": "/ready_file/default_slots", "value": 4},
                      {"op": "replace", "path": "/ready_file/slot_order", "value": ["K", "W", "M", "W"]}])",
                  profile_test::kReads},
        PatchCase{"slot_name_empty", R"([{"op": "replace", "path": "/ready_file/slot_order/4", "value": ""}])",
                  "profile.ready_file.slot_order[4]: must not be empty"},
        PatchCase{"max_file_bytes_zero", R"([{"op": "replace", "path": "/ready_file/max_file_bytes", "value": 0}])",
                  "profile.ready_file.max_file_bytes: integer is out of range"},
        PatchCase{"max_file_bytes_u64_max",
                  R"([{"op": "replace", "path": "/ready_file/max_file_bytes", "value": 18446744073709551615}])",
                  profile_test::kReads}),
    profile_test::patch_case_name);

TEST(FingerprintReadyFile, SyntheticSectionsHoldWhatTheFileSays) {
  const nlohmann::json root = qelvo_test::synthetic_profile_json();
  const DirectPrintFingerprint fingerprint = parse_fingerprint(root);
  EXPECT_EQ(fingerprint.parser, "embedded-xpv-v1");
  ASSERT_EQ(fingerprint.required_xpv_fields.size(), 4u);
  const auto& m = fingerprint.required_xpv_fields;
  EXPECT_EQ(m[0].kind, DirectPrintXpvMatchKind::integer);
  EXPECT_EQ(m[0].equals, DirectPrintXpvExpectedValue(std::int64_t{7}));
  EXPECT_EQ(m[1].kind, DirectPrintXpvMatchKind::number);
  EXPECT_EQ(m[1].equals, DirectPrintXpvExpectedValue(21.5));
  EXPECT_EQ(m[2].kind, DirectPrintXpvMatchKind::string);
  EXPECT_EQ(m[2].equals, DirectPrintXpvExpectedValue(std::string("SYN-DTF")));
  EXPECT_EQ(m[2].string_match, DirectPrintStringMatch::starts_with);
  EXPECT_EQ(m[3].kind, DirectPrintXpvMatchKind::array_byte_fill);
  EXPECT_EQ(m[3].equals, DirectPrintXpvExpectedValue(std::int64_t{255}));
  EXPECT_EQ(m[3].count, 16u);

  const DirectPrintReadyFileSpec ready = parse_ready_file(root);
  EXPECT_EQ(ready.reader, "printexp-default-01hs-v1");
  EXPECT_EQ(ready.header_bytes, 48u);
  using Signature = std::array<std::uint8_t, 4>;
  EXPECT_EQ(ready.recognized_nondefault_dwords_hex,
            (std::vector<Signature>{Signature{0x42, 0x59, 0x48, 0x58}, Signature{0x53, 0x59, 0x4E, 0x47}}));
  EXPECT_EQ(ready.required_x_dpi, 720u);
  EXPECT_EQ(ready.required_y_dpi, 1800u);
  EXPECT_EQ(ready.required_bit_depth, 2u);
  EXPECT_EQ(ready.required_pass_mode, 6u);
  EXPECT_EQ(ready.default_slots, 5u);
  EXPECT_EQ(ready.minimum_slots, 1u);
  EXPECT_EQ(ready.maximum_slots, 8u);
  EXPECT_EQ(ready.slot_order, (std::vector<std::string>{"K", "C", "M", "Y", "W"}));
  EXPECT_EQ(ready.max_file_bytes, 4294967296u);
}

}  // namespace
