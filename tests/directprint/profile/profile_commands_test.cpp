/*
 * Pins down how protocol commands and record templates are read from JSON, covering both the
 * stored values and the exact error text. Failing inputs sit in one table whose rows call a reader
 * through small wrappers and compare the message, path included. The remaining tests parse valid
 * input and check the result, from a command with a bare tuple up to the record lists of the
 * synthetic profile.
 */
#include "directprint/profile/profile_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile_test_support.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using profile_test::FailureCase;
using profile_test::J;

// These paths are labels, not lookups: the readers get a small JSON fragment and put the label in
// front of their messages. A record with vid 65536 thus yields "profile.job_start_records[0].vid:
// integer is out of range", although no list was read.
const std::string kCmd = "profile.protocol.commands.job_start";
const std::string kRec = "profile.job_start_records[0]";

// The wrappers drop the parsed result, since the table looks at the exception alone.
void command(const char* text) { parse_protocol_command(J(text), kCmd); }
void record(const char* text) { parse_record_template(J(text), kRec); }
// This label carries no index because the array reader appends it: a bad second element is
// reported under profile.pass_info_records[1].
void records(const char* text) { parse_record_array(J(text), "profile.pass_info_records"); }

class CommandFailure : public ::testing::TestWithParam<FailureCase> {};
TEST_P(CommandFailure, NamesPathAndMessage) { EXPECT_EQ(qelvo_test::error_of(GetParam().call), GetParam().expected); }

// Several rows fix which check wins when input breaks more than one rule. value_and_hex pairs an
// unsupported boolean with the non-hex text zz, yet reports the clash between the two keys.
// duplicate_vid_malformed_second repeats VID 7 but reports the bad type, so a record is parsed
// before its VID counts as a duplicate. repeat_ms is refused at 0 and 60001, one step outside the
// range 1 to 60000. For a bytes record, a missing value_hex is reported on the record and an empty
// one on its .value_hex path.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandFailure,
    ::testing::Values(
        FailureCase{"suffix_and_records",
                    [] { command(R"({"tuple": [1, 2, 3], "suffix_hex": "01",
                                     "records": [{"vid": 1, "type": "int32", "source": "pass_count"}]})"); },
                    kCmd + ": command cannot have both suffix_hex and records"},
        FailureCase{"repeat_zero", [] { command(R"({"tuple": [1, 2, 3], "repeat_ms": 0})"); },
                    kCmd + ".repeat_ms: integer is out of range"},
        FailureCase{"repeat_above", [] { command(R"({"tuple": [1, 2, 3], "repeat_ms": 60001})"); },
                    kCmd + ".repeat_ms: integer is out of range"},
        FailureCase{"records_empty", [] { command(R"({"tuple": [1, 2, 3], "records": []})"); },
                    kCmd + ".records: expected non-empty record array"},
        FailureCase{"tuple_missing", [] { command(R"({"reply_tuple": [1, 2, 3]})"); },
                    kCmd + ".tuple: required key is missing"},
        FailureCase{"duplicate_vid",
                    [] { records(R"([{"vid": 7, "type": "int32", "source": "pass_index"},
                                     {"vid": 7, "type": "int32", "source": "pass_count"}])"); },
                    "profile.pass_info_records: duplicate VID"},
        FailureCase{"duplicate_vid_malformed_second",
                    [] { records(R"([{"vid": 7, "type": "int32", "source": "pass_index"},
                                     {"vid": 7, "type": "int64", "source": "pass_count"}])"); },
                    "profile.pass_info_records[1].type: unsupported record type"},
        FailureCase{"not_an_array", [] { records("{}"); }, "profile.pass_info_records: expected non-empty record array"},
        FailureCase{"bytes_other_source", [] { record(R"({"vid": 3, "type": "bytes", "source": "job_uuid", "value_hex": "0A0b"})"); },
                    kRec + ": bytes records currently require a constant value_hex"},
        FailureCase{"bytes_without_hex", [] { record(R"({"vid": 3, "type": "bytes", "source": "constant", "value": 1})"); },
                    kRec + ": bytes records currently require a constant value_hex"},
        FailureCase{"bytes_empty_hex", [] { record(R"({"vid": 3, "type": "bytes", "source": "constant", "value_hex": ""})"); },
                    kRec + ".value_hex: value_hex requires a non-empty bytes record"},
        FailureCase{"hex_on_int32", [] { record(R"({"vid": 3, "type": "int32", "source": "constant", "value_hex": "01"})"); },
                    kRec + ".value_hex: value_hex requires a non-empty bytes record"},
        FailureCase{"constant_without_value", [] { record(R"({"vid": 1, "type": "int32", "source": "constant"})"); },
                    kRec + ": constant record requires value"},
        FailureCase{"boolean_value", [] { record(R"({"vid": 1, "type": "int32", "source": "constant", "value": true})"); },
                    kRec + ".value: unsupported template value"},
        FailureCase{"empty_object_value", [] { record(R"({"vid": 1, "type": "float64", "source": "constant", "value": {}})"); },
                    kRec + ".value: object value must not be empty"},
        FailureCase{"object_member_string",
                    [] { record(R"({"vid": 1, "type": "float64", "source": "constant", "value": {"a": 1, "m": "x"}})"); },
                    kRec + ".value.m: expected number"},
        FailureCase{"type_int64", [] { record(R"({"vid": 1, "type": "int64", "source": "constant", "value": 1})"); },
                    kRec + ".type: unsupported record type"},
        FailureCase{"type_empty", [] { record(R"({"vid": 1, "type": "", "source": "constant", "value": 1})"); },
                    kRec + ".type: must not be empty"},
        FailureCase{"value_and_hex", [] { record(R"({"vid": 1, "type": "bytes", "source": "constant", "value": true, "value_hex": "zz"})"); },
                    kRec + ": record template cannot contain both value and value_hex"},
        FailureCase{"vid_range", [] { record(R"({"vid": 65536, "type": "int32", "source": "constant", "value": 1})"); },
                    kRec + ".vid: integer is out of range"},
        FailureCase{"source_empty", [] { record(R"({"vid": 1, "type": "int32", "source": ""})"); },
                    kRec + ".source: must not be empty"}),
    profile_test::case_name);

TEST(ProtocolCommand, ATupleAloneDeclaresNothingElse) {
  const DirectPrintCommand c = parse_protocol_command(J(R"({"tuple": [1, 2, 3]})"), kCmd);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(c.tuple, (DirectPrintSemanticTuple{1, 2, 3}));
  EXPECT_TRUE(c.suffix_hex.empty());
  EXPECT_TRUE(c.records.empty());
  EXPECT_FALSE(c.reply_tuple);
  EXPECT_FALSE(c.repeat_ms);
  // A command without reply_tuple still parses but promises no exact reply; supplying one turns
  // this true, as the next test shows.
  EXPECT_FALSE(c.declares_exact_reply());
}

TEST(ProtocolCommand, OptionalMembersRead) {
  // Uses repeat_ms at 60000, the highest value accepted.
  const DirectPrintCommand c = parse_protocol_command(
      J(R"({"tuple": [1, 2, 3], "suffix_hex": "", "reply_tuple": [4, 5, 6], "repeat_ms": 60000,
            "records": [{"vid": 9, "type": "int32", "source": "pass_count"}]})"),
      kCmd);
  EXPECT_TRUE(c.suffix_hex.empty());  // an empty suffix beside records does not count
  // ASSERT, because indexing an empty vector on the next line would be undefined behaviour.
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0].vid, 9);
  EXPECT_EQ(c.reply_tuple, (DirectPrintSemanticTuple{4, 5, 6}));
  EXPECT_TRUE(c.declares_exact_reply());
  EXPECT_EQ(c.repeat_ms, 60000u);
}

TEST(RecordTemplate, ValuesKeepTheKindTheyWereWrittenIn) {
  const auto read = [](const char* text) { return parse_record_template(J(text), kRec); };
  const DirectPrintRecordTemplate bytes = read(R"({"vid": 3, "type": "bytes", "source": "constant", "value_hex": "0A0b"})");
  EXPECT_EQ(bytes.vid, 3);
  EXPECT_EQ(bytes.type, DirectPrintRecordType::bytes);
  // Each pair of hex digits becomes one byte, in either case: 0A0b gives 0x0A and 0x0B.
  EXPECT_EQ(bytes.value_hex, (std::vector<std::uint8_t>{0x0A, 0x0B}));
  EXPECT_FALSE(bytes.value);

  EXPECT_EQ(read(R"({"vid": 1, "type": "int32", "source": "constant", "value": 5})").value,
            DirectPrintTemplateValue(std::int64_t{5}));
  // The literal is 2^64 - 1, above the signed 64-bit range; its 64 set bits read as a signed
  // integer give -1.
  EXPECT_EQ(read(R"({"vid": 1, "type": "int32", "source": "constant", "value": 18446744073709551615})").value,
            DirectPrintTemplateValue(std::int64_t{-1}));
  // A number written with a decimal point stays a double, even when it is whole.
  EXPECT_EQ(read(R"({"vid": 1, "type": "float64", "source": "constant", "value": 2.0})").value,
            DirectPrintTemplateValue(2.0));
  // The reader does not match the value's kind to the type: the message builder does.
  EXPECT_EQ(read(R"({"vid": 1, "type": "int32", "source": "file_name", "value": ""})").value,
            DirectPrintTemplateValue(std::string()));

  // An object value goes into value_members and leaves value unset. Members are stored as doubles,
  // so the integer 1 becomes 1.0, and the map sorts them by name whatever order they were written
  // in.
  const DirectPrintRecordTemplate members =
      read(R"({"vid": 1, "type": "float64", "source": "constant", "value": {"b": 1, "a": 2.5}})");
  EXPECT_FALSE(members.value);
  EXPECT_EQ(members.value_members, (std::map<std::string, double>{{"a", 2.5}, {"b", 1.0}}));

  // This source may omit value; with constant the same omission is refused in the table.
  const DirectPrintRecordTemplate dynamic = read(R"({"vid": 2, "type": "float32_array", "source": "direction_pattern"})");
  EXPECT_EQ(dynamic.type, DirectPrintRecordType::float32_array);
  EXPECT_EQ(dynamic.source, "direction_pattern");
  EXPECT_FALSE(dynamic.value);
}

TEST(RootRecordLists, SyntheticListsRead) {
  const nlohmann::json root = qelvo_test::synthetic_profile_json();
  const auto job_start = parse_record_array(root.at("job_start_records"), "profile.job_start_records");
  // Guards the fixed indices 2 and 4 below. Inserting a record into the synthetic list shifts what
  // those lines look at.
  ASSERT_EQ(job_start.size(), 5u);
  EXPECT_EQ(job_start[2].source, "job_uuid");
  EXPECT_EQ(job_start[4].value_hex, (std::vector<std::uint8_t>{0x0A, 0x0B}));
  const auto pass_info = parse_record_array(root.at("pass_info_records"), "profile.pass_info_records");
  EXPECT_EQ(pass_info[2].value, DirectPrintTemplateValue(1.5));
  // The root lists share one reader and differ in label and content, so the non-empty and
  // duplicate VID rules hold for this single-record list too.
  EXPECT_EQ(parse_record_array(root.at("pass_end_records"), "profile.pass_end_records").size(), 1u);
}

}  // namespace
