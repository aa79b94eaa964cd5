/*
 * Checks the small readers that turn single JSON values and asset files into typed values, down to
 * the exact text of their errors. Refused inputs stand in one table whose rows hold a callable and
 * the expected text; error_of runs the callable and returns what was thrown. Accepted inputs
 * follow in plain tests for integers, hex bytes, tuples, matrices and scalar text, the last also
 * under a locale with a decimal comma. The path handed to a reader is a label put in front of its
 * message, so short labels such as p are enough here.
 */
#include "directprint/profile/profile_readers.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile_test_support.h"
#include "support/comma_locale.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::direct_print;
using nlohmann::json;
using qelvo_test::error_of;

using profile_test::FailureCase;
using profile_test::J;

// Each row becomes a test of its own, so one wrong message does not hide the results of the
// others.
class ReaderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReaderFailure, NamesPathAndMessage) { EXPECT_EQ(error_of(GetParam().call), GetParam().expected); }

// Stands at namespace scope so that the table's lambdas can use it without a capture.
const std::string kPort = "profile.endpoint_suggestion.port";

// The element's JSON kind is kept: 1.0 gives an array of floats and 0 an array of integers, and
// the matrix reader is tried with both.
json array_of(std::size_t count, const json& element) { return json(std::vector<json>(count, element)); }

// Takes the array by value, so the caller's array stays as it was. The index must lie inside the
// array, since the JSON library would otherwise lengthen it with nulls and change the length under
// test.
json with_element(json array, std::size_t index, const json& element) {
  array[index] = element;
  return array;
}

// Most limits are tried one step outside: 0 and 65536 for 1 to 65535, 2147483648 for a signed
// 32-bit value. 18446744073709551616 is one more than 64 bits hold, so the JSON library parses it
// as a float and the text is expected integer, not out of range. 80.0 is a float too, although
// whole. Rows with two faults fix the order of checks: a missing key is named before an unknown
// one, and ABC with a count of 4 fails on its odd digits before its length.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderFailure,
    ::testing::Values(
        FailureCase{"port_zero", [] { read_bounded_integer(J("0"), kPort, 1, 65535); },
                    "profile.endpoint_suggestion.port: integer is out of range"},
        FailureCase{"port_too_big", [] { read_bounded_integer(J("65536"), kPort, 1, 65535); },
                    "profile.endpoint_suggestion.port: integer is out of range"},
        FailureCase{"port_float", [] { read_bounded_integer(J("80.0"), kPort, 1, 65535); },
                    "profile.endpoint_suggestion.port: expected integer"},
        FailureCase{"port_string", [] { read_bounded_integer(J("\"80\""), kPort, 1, 65535); },
                    "profile.endpoint_suggestion.port: expected integer"},
        FailureCase{"negative_below_zero", [] { read_bounded_integer(J("-1"), "p", 0, 10); },
                    "p: integer is out of range"},
        FailureCase{"u64_max_above_u16", [] { read_bounded_integer(J("18446744073709551615"), "p", 0, 65535); },
                    "p: integer is out of range"},
        FailureCase{"beyond_64_bits", [] { read_bounded_integer(J("18446744073709551616"), "p", kInt64Min, kUint64Max); },
                    "p: expected integer"},
        FailureCase{"missing_before_unknown",
                    [] { require_known_keys(J(R"({"zz": 1})"), {"need", "also"}, {}, "profile.s"); },
                    "profile.s.need: required key is missing"},
        FailureCase{"unknown_in_byte_order",
                    [] { require_known_keys(J(R"({"b_extra": 1, "a_extra": 2, "ok": 3})"), {"ok"}, {}, "profile.s"); },
                    "profile.s.a_extra: unknown key"},
        FailureCase{"keys_of_array", [] { require_known_keys(J("[]"), {}, {}, "profile.s"); },
                    "profile.s: expected object"},
        FailureCase{"required_object_array", [] { read_required_object(J(R"({"m": []})"), "m", "profile"); },
                    "profile.m: required object is missing or has the wrong type"},
        FailureCase{"required_object_absent", [] { read_required_object(J("{}"), "m", "profile"); },
                    "profile.m: required object is missing or has the wrong type"},
        FailureCase{"string_empty", [] { read_string(J("\"\""), "p", false); }, "p: must not be empty"},
        FailureCase{"string_null", [] { read_string(J("null"), "p", true); }, "p: expected string"},
        FailureCase{"bool_integer", [] { read_bool(J("1"), "p"); }, "p: expected boolean"},
        FailureCase{"number_not_finite", [] { read_finite_number(json(INFINITY), "p"); }, "p: number must be finite"},
        FailureCase{"hex_odd", [] { read_hex_bytes(J("\"ABC\""), "p"); }, "p: hex string must contain whole bytes"},
        FailureCase{"hex_odd_counted", [] { read_hex_bytes(J("\"ABC\""), "p", 4); },
                    "p: hex string must contain whole bytes"},
        FailureCase{"hex_not_hex", [] { read_hex_bytes(J("\"0G\""), "p"); }, "p: contains a non-hexadecimal character"},
        FailureCase{"hex_empty_counted", [] { read_hex_bytes(J("\"\""), "p", 4); },
                    "p: hex string has the wrong byte length"},
        FailureCase{"scalar_array", [] { read_scalar_text(J("[1]"), "p"); },
                    "p: expected a string, number, or boolean scalar"},
        FailureCase{"scalar_null", [] { read_scalar_text(J("null"), "p"); },
                    "p: expected a string, number, or boolean scalar"},
        FailureCase{"matrix_15", [] { read_float32_matrix16(array_of(15, 1.0), "m"); },
                    "m: expected exactly 16 finite numbers"},
        FailureCase{"matrix_float32_range", [] { read_float32_matrix16(with_element(array_of(16, 1.0), 7, 1e39), "m"); },
                    "m[7]: number is outside float32 range"},
        FailureCase{"matrix_string", [] { read_float32_matrix16(with_element(array_of(16, 1.0), 2, "x"), "m"); },
                    "m[2]: expected number"},
        FailureCase{"tuple_short", [] { read_semantic_tuple(J("[1, 2]"), "t"); }, "t: expected [type, group, value]"},
        FailureCase{"tuple_type_range", [] { read_semantic_tuple(J("[256, 0, 0]"), "t"); },
                    "t[0]: integer is out of range"},
        FailureCase{"pair_object", [] { read_u16_pair(J("{}"), "q", 0, 65535); }, "q: array has the wrong length"},
        FailureCase{"table_100", [] { read_i32_table101(array_of(100, 0), "t", 0, 10); },
                    "t: array has the wrong length"},
        FailureCase{"table_last_out_of_range", [] { read_i32_table101(with_element(array_of(101, 0), 100, 11), "t", 0, 10); },
                    "t[100]: integer is out of range"},
        FailureCase{"i32_member_range", [] { read_i32_member(J(R"({"v": 2147483648})"), "o", "v"); },
                    "o.v: integer is out of range"},
        FailureCase{"positive_zero", [] { read_positive_number_member(J(R"({"v": 0})"), "o", "v"); },
                    "o.v: expected a positive number"},
        FailureCase{"non_negative_below", [] { read_non_negative_number_member(J(R"({"v": -0.5})"), "o", "v"); },
                    "o.v: expected a non-negative number"}),
    profile_test::case_name);

TEST(ProfileReaders, IntegersCompareAcrossSignedAndUnsignedKinds) {
  // The value passes the range check as unsigned, but the result is signed, so 2 to the power 64
  // minus 1 comes back with the same bits as -1. A caller that allows such an upper bound has to
  // convert the result back.
  EXPECT_EQ(read_bounded_integer(J("18446744073709551615"), "p", kInt64Min, kUint64Max), -1);
  // Both ends of the range are included; here the value equals the lower one.
  EXPECT_EQ(read_bounded_integer(J("-5"), "p", -5, 0), -5);
  // Parsing text stores 7 as unsigned, while building from int64_t stores it as signed. Both kinds
  // must pass the same comparison.
  EXPECT_EQ(read_bounded_integer(json(std::int64_t{7}), "p", 7, 7), 7);  // a signed positive value
  EXPECT_EQ(read_bounded_integer(J("65535"), "p", 1, 65535), 65535);
  EXPECT_EQ(read_i32_quad(J("[-2147483648, 0, 1, 2147483647]"), "q", INT32_MIN, INT32_MAX)[0], INT32_MIN);
}

TEST(ProfileReaders, HexBytesAndTuplesKeepTextOrder) {
  // Two digits make one byte, the leftmost pair comes first, and either letter case is accepted.
  EXPECT_EQ(read_hex_bytes(J("\"0A0b\""), "p"), (std::vector<std::uint8_t>{0x0A, 0x0B}));
  // The count is in bytes, not digits: eight digits for 4.
  EXPECT_EQ(read_hex_bytes(J("\"00112233\""), "p", 4), (std::vector<std::uint8_t>{0x00, 0x11, 0x22, 0x33}));
  // Empty text is an empty list when no count is given; with a count it is refused, as the row
  // hex_empty_counted shows.
  EXPECT_TRUE(read_hex_bytes(J("\"\""), "p").empty());
  EXPECT_EQ(read_semantic_tuple(J("[1, 2, 65535]"), "t"), (DirectPrintSemanticTuple{1, 2, 65535}));
  const auto matrix = read_float32_matrix16(with_element(array_of(16, 0), 3, 0.1), "m");
  // The double 0.1 is rounded to the nearest float, so the comparison needs 0.1f; the double would
  // not be equal.
  EXPECT_EQ(matrix[3], 0.1f);
}

// Shared by two tests, so the run under the comma locale is held to the same texts as the normal
// one.
void expect_scalar_texts() {
  // Floats get 17 significant digits: 0.1 becomes 0.10000000000000001, and 100.0 loses its
  // fraction and becomes 100. Integers do not go through that format, as 18446744073709551615
  // keeps all its 20 digits. Strings come out without their quotes, and an empty one is allowed.
  const std::pair<const char*, const char*> cases[] = {
      {"5", "5"},         {"-3", "-3"},         {"true", "true"},   {"false", "false"},
      {"0.5", "0.5"},     {"0.1", "0.10000000000000001"},           {"100.0", "100"},
      {"1e21", "1e+21"},  {"\"\"", ""},         {"\"a b\"", "a b"}, {"18446744073709551615", "18446744073709551615"},
      {"-0.25", "-0.25"}, {"1e-7", "9.9999999999999995e-08"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_scalar_text(J(text), "p"), expected) << text;
}

TEST(ProfileReaders, ScalarTextWritesFloatsAsPercent17g) { expect_scalar_texts(); }

TEST(ProfileReaders, ScalarTextIgnoresACommaDecimalLocale) {
  // The locale is in force while this object lives, so it has to be a named variable and not a
  // temporary.
  qelvo_test::CommaLocale comma;
  // Without an installed comma locale the texts would match anyway and prove nothing, so the test
  // stops here and says what is missing.
  ASSERT_TRUE(comma.active()) << comma.missing();
  expect_scalar_texts();
}

class ProfileAsset : public ::testing::Test {
 protected:
  qelvo_test::TempDir dir_{"profile_asset"};
  // The label is fixed here, so tests using this text must pass the same label to the reader.
  std::string opened_error(const std::string& file) {
    return "profile.a.relative_path: asset cannot be opened: " + file;
  }
};

TEST_F(ProfileAsset, UnopenableFilesFailWithTheFullPath) {
  const std::string missing = dir_.file("missing.bin");
  EXPECT_EQ(error_of([&] { read_profile_asset(missing, "profile.a.relative_path"); }), opened_error(missing));
  const std::string folder = dir_.file("folder");
  // Linux lets a directory be opened for reading, so the refusal must come from a check of the
  // file's type or of a later step, yet read as a failed open.
  std::filesystem::create_directory(folder);
  EXPECT_EQ(error_of([&] { read_profile_asset(folder, "profile.a.relative_path"); }), opened_error(folder));
  // A FIFO without a writer must neither block nor be read.
  const std::string fifo = dir_.file("fifo");
  // A plain blocking open for reading waits until some writer appears, so a reader that did this
  // would show up as a hanging test and not as a wrong text.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { read_profile_asset(fifo, "profile.a.relative_path"); }), opened_error(fifo));
}

TEST_F(ProfileAsset, AFailedReadAfterTheOpenIsReportedAsSuch) {
  // /proc/self/mem is a regular file whose first page is never mapped: read() fails with EIO.
  EXPECT_EQ(error_of([] { read_profile_asset("/proc/self/mem", "p"); }), "p: asset cannot be read: /proc/self/mem");
}

TEST_F(ProfileAsset, ReturnsTheBytesUnchanged) {
  const std::string empty = dir_.file("empty.bin");
  // A file without content is valid and gives an empty string, not an error.
  std::ofstream(empty).close();
  EXPECT_EQ(read_profile_asset(empty, "p"), "");
  std::string bytes;
  // 37 is odd, so i * 37 modulo 256 passes through all 256 byte values, and 512 steps do so twice.
  for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<char>(i * 37));
  // The length is given because the literal begins with a zero byte, at which a plain C string
  // would end. The carriage return and line feed would reveal any newline translation.
  bytes += std::string("\0\xff\r\n", 4);
  const std::string file = dir_.file("bytes.bin");
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the file is read.
  std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_EQ(read_profile_asset(file, "p"), bytes);
  // A symbolic link is followed.
  std::filesystem::create_symlink(file, dir_.file("link.bin"));
  EXPECT_EQ(read_profile_asset(dir_.file("link.bin"), "p"), bytes);
}

}  // namespace
