/*
 * Checks the readers that turn JSON into XPV field declarations, fingerprint matchers and
 * bindings, and the two predicates that compare count constraints. Each row of the failure table
 * parses one small object that breaks a rule and compares the whole error text, so the path
 * prefix, the key and the wording are all part of what is fixed here. The later tests parse valid
 * objects and read the results back. Cases share nothing but constant path strings, so they can be
 * added or reordered freely.
 */
#include "directprint/profile/xpv_fields.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile_test_support.h"

namespace {

using namespace ryn::direct_print;
using profile_test::FailureCase;
using profile_test::J;

// The path the caller hands to the parser. The parser puts it in front of every message expected
// here, either as path plus ".key" when one key is at fault or as path plus ": " when the object
// as a whole is. It has namespace scope, so the captureless lambdas in the table can use it.
const std::string kF = "profile.fingerprint.required_xpv_fields[0]";
const std::string kB = "profile.live_print_geometry.raster_dpi";
// Starts with a colon and not with a key, because the fault lies in the combination of count
// fields. Three different mistakes share this text: count together with a minimum, a minimum above
// the maximum, and no count field at all.
const std::string kArrayCount =
    ": XPV array wire types require either one exact count or structural minimum/maximum count constraints";

// Drops the parsed value, since the rows that use it look only at the error. Tests that need the
// matcher call the parser directly.
void matcher(const char* text) { parse_xpv_field_matcher(J(text), kF); }
// Returns the binding, so the same helper serves the failing rows, which ignore it, and the later
// tests, which inspect it.
DirectPrintXpvBinding binding(const char* text) { return parse_xpv_field_binding(J(text), kB); }

// Each table row becomes its own test, named through case_name, so one wrong message does not hide
// the others.
class XpvFailure : public ::testing::TestWithParam<FailureCase> {};
TEST_P(XpvFailure, NamesPathAndMessage) { EXPECT_EQ(qelvo_test::error_of(GetParam().call), GetParam().expected); }

// In these rows 1, 3 and 5 act as scalar wire types and 129 to 132 as array types. The two rows
// with "not read" also fix the order of checks: the array type and count are judged before equals,
// otherwise the error would name equals. In variant_equals_primary the first variant is legal,
// because its record_id is 2 and not 1; the second repeats the primary's name, record id and wire
// type, so the error points at variants[1].
INSTANTIATE_TEST_SUITE_P(
    Table, XpvFailure,
    ::testing::Values(
        FailureCase{"declaration_count_zero",
                    [] { parse_xpv_field_declaration(J(R"({"name": "A", "record_id": 1, "wire_type": 3, "count": 0})"), "d"); },
                    "d.count: integer is out of range"},
        FailureCase{"declaration_unknown_key",
                    [] { parse_xpv_field_declaration(J(R"({"name": "A", "record_id": 1, "wire_type": 3, "kind": "x"})"), "d"); },
                    "d.kind: unknown key"},
        FailureCase{"string_match_other",
                    [] { matcher(R"({"name": "A", "record_id": 1, "wire_type": 6, "kind": "string", "equals": "",
                                     "string_match": "prefix"})"); },
                    kF + ".string_match: expected exact or starts_with"},
        FailureCase{"string_match_on_integer",
                    [] { matcher(R"({"name": "A", "record_id": 1, "wire_type": 3, "kind": "integer", "equals": 1,
                                     "string_match": "exact"})"); },
                    kF + ".string_match: is supported only for string fingerprint fields"},
        FailureCase{"byte_fill_scalar_type",
                    [] { matcher(R"({"name": "A", "record_id": 1, "wire_type": 1, "count": 16, "kind": "array_byte_fill",
                                     "equals": "not read"})"); },
                    kF + ": array_byte_fill requires an array wire type and count"},
        FailureCase{"byte_fill_without_count",
                    [] { matcher(R"({"name": "A", "record_id": 1, "wire_type": 129, "kind": "array_byte_fill",
                                     "equals": "not read"})"); },
                    kF + ": array_byte_fill requires an array wire type and count"},
        FailureCase{"byte_fill_256",
                    [] { matcher(R"({"name": "A", "record_id": 1, "wire_type": 129, "count": 16, "kind": "array_byte_fill",
                                     "equals": 256})"); },
                    kF + ".equals: integer is out of range"},
        FailureCase{"kind_float",
                    [] { matcher(R"({"name": "A", "record_id": 1, "wire_type": 7, "kind": "float", "equals": 1})"); },
                    kF + ".kind: unsupported fingerprint kind"},
        FailureCase{"number_of_string",
                    [] { matcher(R"({"name": "A", "record_id": 1, "wire_type": 8, "kind": "number", "equals": "1"})"); },
                    kF + ".equals: expected number"},
        FailureCase{"count_and_minimum", [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 130, "count": 8, "minimum_count": 2})"); },
                    kB + kArrayCount},
        FailureCase{"minimum_above_maximum",
                    [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 130, "minimum_count": 9, "maximum_count": 8})"); },
                    kB + kArrayCount},
        FailureCase{"array_without_counts", [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 130})"); },
                    kB + kArrayCount},
        FailureCase{"array_omitted_count_alone",
                    [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 130, "count": 2, "omitted_count": 2})"); },
                    kB + ".omitted_count: requires an array XPV with omitted_default"},
        FailureCase{"scalar_minimum", [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 3, "minimum_count": 1})"); },
                    kB + ": scalar XPV wire types forbid array count constraints"},
        FailureCase{"scalar_omitted_count",
                    [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 3, "omitted_count": 2})"); },
                    kB + ".omitted_count: requires an array XPV with omitted_default"},
        FailureCase{"scalar_omitted_count_with_default",
                    [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 3, "omitted_default": 1, "omitted_count": 2})"); },
                    kB + ".omitted_count: requires an array XPV with omitted_default"},
        FailureCase{"fallback_on_float",
                    [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 5, "nonpositive_integer_fallback": 1})"); },
                    kB + ".nonpositive_integer_fallback: requires a scalar integer XPV wire type"},
        FailureCase{"fallback_on_array",
                    [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 131, "count": 2, "nonpositive_integer_fallback": 1})"); },
                    kB + ".nonpositive_integer_fallback: requires a scalar integer XPV wire type"},
        FailureCase{"alternative_names_primary",
                    [] { binding(R"({"name": "A", "alternative_names": ["B", "A"], "record_id": 1, "wire_type": 3})"); },
                    kB + ".alternative_names: contains the primary or a duplicate name"},
        FailureCase{"alternative_names_twice",
                    [] { binding(R"({"name": "A", "alternative_names": ["B", "B"], "record_id": 1, "wire_type": 3})"); },
                    kB + ".alternative_names: contains the primary or a duplicate name"},
        FailureCase{"alternative_names_empty",
                    [] { binding(R"({"name": "A", "alternative_names": [], "record_id": 1, "wire_type": 3})"); },
                    kB + ".alternative_names: must be a non-empty array"},
        FailureCase{"alternative_type_primary",
                    [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 3, "alternative_wire_types": [3]})"); },
                    kB + ".alternative_wire_types: contains the primary or a duplicate wire type"},
        FailureCase{"alternative_type_array",
                    [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 3, "alternative_wire_types": [132]})"); },
                    kB + ".alternative_wire_types: must preserve scalar/array cardinality"},
        FailureCase{"variant_equals_primary",
                    [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 3,
                                     "variants": [{"name": "A", "record_id": 2, "wire_type": 3},
                                                  {"name": "A", "record_id": 1, "wire_type": 3}]})"); },
                    kB + ".variants[1]: duplicates another complete binding tuple"},
        FailureCase{"variant_twice",
                    [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 3,
                                     "variants": [{"name": "B", "record_id": 1, "wire_type": 3},
                                                  {"name": "B", "record_id": 1, "wire_type": 3}]})"); },
                    kB + ".variants[1]: duplicates another complete binding tuple"},
        FailureCase{"variant_cardinality",
                    [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 3,
                                     "variants": [{"name": "B", "record_id": 1, "wire_type": 131}]})"); },
                    kB + ".variants[0].wire_type: must preserve scalar/array cardinality"},
        FailureCase{"variants_empty", [] { binding(R"({"name": "A", "record_id": 1, "wire_type": 3, "variants": []})"); },
                    kB + ".variants: must be a non-empty array"}),
    profile_test::case_name);

TEST(XpvField, DeclarationsAndMatchersRead) {
  const DirectPrintXpvField field =
      parse_xpv_field_declaration(J(R"({"name": "A", "record_id": 65535, "wire_type": 3, "count": 4})"), "d");
  // 65535 is the largest value 16 bits can hold, so the upper end of the range must be accepted
  // and must not be cut down on the way.
  EXPECT_EQ(field.record_id, 65535);
  EXPECT_EQ(field.count, 4u);  // declarations do not check cardinality

  const DirectPrintXpvMatcher empty_text =
      parse_xpv_field_matcher(J(R"({"name": "A", "record_id": 1, "wire_type": 6, "kind": "string", "equals": ""})"), kF);
  EXPECT_EQ(empty_text.kind, DirectPrintXpvMatchKind::string);
  EXPECT_EQ(empty_text.equals, DirectPrintXpvExpectedValue(std::string()));
  // The JSON has no string_match key, so exact is the default a profile gets when it says nothing.
  EXPECT_EQ(empty_text.string_match, DirectPrintStringMatch::exact);

  // 255 is the largest fill value a byte can hold. Together with the byte_fill_256 row this pins
  // the limit from both sides: 255 is read, 256 is out of range.
  const DirectPrintXpvMatcher fill = parse_xpv_field_matcher(
      J(R"({"name": "A", "record_id": 1, "wire_type": 129, "count": 16, "kind": "array_byte_fill", "equals": 255})"), kF);
  EXPECT_EQ(fill.kind, DirectPrintXpvMatchKind::array_byte_fill);
  EXPECT_EQ(fill.equals, DirectPrintXpvExpectedValue(std::int64_t{255}));

  const DirectPrintXpvMatcher wide = parse_xpv_field_matcher(
      J(R"({"name": "A", "record_id": 1, "wire_type": 3, "kind": "integer", "equals": 18446744073709551615})"), kF);
  // 18446744073709551615 is 2^64 - 1, which does not fit a signed 64-bit integer. It is not
  // refused but kept by its bit pattern, and 64 set bits read as signed are -1. Code that compares
  // against such a matcher has to use the same signed view.
  EXPECT_EQ(wide.equals, DirectPrintXpvExpectedValue(std::int64_t{-1}));
}

TEST(XpvField, BindingsAcceptTheirStructuralForms) {
  EXPECT_EQ(binding(R"({"name": "A", "record_id": 1, "wire_type": 130, "count": 8})").count, 8u);
  // One bound is enough: an array binding needs either an exact count or at least a minimum or a
  // maximum. Only the mixture and the complete absence are refused in the table above.
  const DirectPrintXpvBinding bounded = binding(R"({"name": "A", "record_id": 1, "wire_type": 130, "maximum_count": 8})");
  // The exact count stays unset and is not filled in from the maximum, so a reader can still tell
  // "exactly 8" from "up to 8".
  EXPECT_FALSE(bounded.count);
  EXPECT_EQ(bounded.maximum_count, 8u);
  // A scalar may have omitted_default, and a fraction survives even on wire type 3, which the
  // fallback rule treats as an integer type. What a scalar may not add is omitted_count, which
  // needs an array.
  EXPECT_EQ(binding(R"({"name": "A", "record_id": 1, "wire_type": 3, "omitted_default": 0.5})").omitted_default, 0.5);
  // Accepted because wire type 3 is a scalar integer. The table shows the same key refused on type
  // 5 and on array type 131.
  EXPECT_EQ(binding(R"({"name": "A", "record_id": 1, "wire_type": 3, "nonpositive_integer_fallback": 1})")
                .nonpositive_integer_fallback,
            1);
  // Type 4 is allowed beside primary type 3 because both are scalar. The table refuses 3 as a
  // repeat of the primary and 132 as an array.
  EXPECT_EQ(binding(R"({"name": "A", "record_id": 1, "wire_type": 3, "alternative_wire_types": [4]})").alternative_wire_types,
            std::vector<std::uint8_t>{4});
  // The variant differs from the primary only in record_id, 2 against 1. That is enough, since
  // duplicates are judged on the complete tuple and not on the name.
  const DirectPrintXpvBinding variant = binding(
      R"({"name": "A", "record_id": 1, "wire_type": 3, "variants": [{"name": "A", "record_id": 2, "wire_type": 3}]})");
  // Must stop the test on failure, because the next line indexes the first variant.
  ASSERT_EQ(variant.variants.size(), 1u);
  EXPECT_EQ(variant.variants[0].record_id, 2);
}

TEST(XpvField, SameArrayConstraints) {
  // The fixed text leaves the object open, so each argument must begin with a comma and must not
  // close the brace; the lambda adds the last one. For example ", \"count\": 8" gives a complete
  // binding of array type 130.
  const auto b = [](const char* counts) {
    return binding((std::string(R"({"name": "A", "record_id": 1, "wire_type": 130)") + counts + "}").c_str());
  };
  EXPECT_TRUE(same_array_constraints(b(R"(, "count": 8)"), b(R"(, "count": 8)")));
  EXPECT_FALSE(same_array_constraints(b(R"(, "count": 8)"), b(R"(, "count": 9)")));
  // Equal counts are not enough: the default for an omitted field is compared too, both when the
  // values differ (1 against 2) and, in the next line, when one side has none.
  EXPECT_FALSE(same_array_constraints(b(R"(, "count": 8, "omitted_default": 1)"), b(R"(, "count": 8, "omitted_default": 2)")));
  EXPECT_FALSE(same_array_constraints(b(R"(, "count": 8, "omitted_default": 1)"), b(R"(, "count": 8)")));
  EXPECT_TRUE(same_array_constraints(b(R"(, "minimum_count": 1, "maximum_count": 4)"),
                                     b(R"(, "minimum_count": 1, "maximum_count": 4)")));
  // Two bindings with no count fields at all (scalars) do not pass: the first must declare one.
  const DirectPrintXpvBinding scalar = binding(R"({"name": "A", "record_id": 1, "wire_type": 3})");
  EXPECT_FALSE(same_array_constraints(scalar, scalar));
  // The looser predicate finds two bindings without count fields equal, where
  // same_array_constraints refuses the very same pair. Swapping one for the other would change the
  // answer for scalars.
  EXPECT_TRUE(same_count_constraints(scalar, scalar));
}

}  // namespace
