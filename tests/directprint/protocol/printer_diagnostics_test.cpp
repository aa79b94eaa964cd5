#include "directprint/protocol/printer_diagnostics.h"

#include <gtest/gtest.h>

#include "wire_test_support.h"

namespace {

using namespace ryn::direct_print;
using namespace wire_test;

constexpr std::uint16_t kMessageVid = 1, kLevelVid = 2, kCodeVid = 3, kParameterVid = 4;

DirectPrintProfile diagnostic_profile() {
  DirectPrintProfile profile;
  profile.protocol = make_protocol();
  DirectPrintDiagnostics d;
  d.tuple = kDiagnosticTuple;
  d.message_record_vid = kMessageVid;
  d.level_record_vid = kLevelVid;
  d.code_record_vid = kCodeVid;
  d.parameter_record_vid = kParameterVid;
  d.catalog[123] = {123, "E123", "Error", "Head", "S", "A###B", "T"};
  d.catalog[124] = {124, "E124", "Error", "Media", "Media empty", "", ""};
  d.catalog[7] = {7, "W7", "Warning", "Ink", "Ink low", "###", ""};
  d.catalog[8] = {8, "I8", "Info", "Job", "Job done", "", ""};
  d.catalog[9] = {9, "X9", "", "Job", "No module", "", ""};
  d.handling[124] = {"pause_active_print", "media_empty"};
  profile.protocol.diagnostics = d;
  return profile;
}

HosonInnerMessage diagnostic(std::vector<HosonRecord> records) {
  return HosonInnerMessage{1, kDiagnosticTuple, std::move(records)};
}

HosonInnerMessage with_code(HosonRecord code) {
  return diagnostic({bytes_record(kMessageVid, {0xAB, 0x01}), int_record(kLevelVid, 2),
                     std::move(code), int_record(kParameterVid, 0)});
}

TEST(PrinterDiagnostics, MessagesDecodeToTheirLines) {
  const DirectPrintProfile profile = diagnostic_profile();
  const std::string layout =
      "Unrecognized printer diagnostic record layout; raw fields were retained in the protocol "
      "trace.";
  struct Case {
    const char* name;
    HosonInnerMessage message;
    bool decoded;
    const char* severity;
    std::string text;
    std::string description_text;  // empty: not compared
    bool blocking;
  };
  const Case cases[] = {
      {"catalogued error", with_code(int_record(kCodeVid, 123)), true, "ERROR",
       "Printer Error 000123: S | Possible causes: A; B | Recommended actions: T",
       "Printer Error 000123: S | Possible causes: A; B | Recommended actions: T", true},
      {"handled error", with_code(int_record(kCodeVid, 124)), true, "WARN",
       "Printer Error 000124: Media empty", "Printer Error 000124: Media empty", false},
      {"uncatalogued", with_code(int_record(kCodeVid, 42)), true, "WARN",
       "Printer Diagnostic 000042: Unknown printer diagnostic code; raw fields were retained in "
       "the protocol trace.",
       "Printer Diagnostic 000042: Unknown printer diagnostic code; raw fields were retained in "
       "the protocol trace.",
       false},
      {"code 0", with_code(int_record(kCodeVid, 0)), false, "", "", "", false},
      {"2^32", with_code(int_record(kCodeVid, 4294967296)), true, "WARN",
       "Printer emitted an out-of-range diagnostic code 4294967296.",
       "Printer Diagnostic: Printer emitted an out-of-range diagnostic code 4294967296.", false},
      {"-1", with_code(int_record(kCodeVid, -1)), true, "WARN",
       "Printer emitted an out-of-range diagnostic code -1.",
       "Printer Diagnostic: Printer emitted an out-of-range diagnostic code -1.", false},
      {"float code", with_code(float_record(kCodeVid, 123.0)), true, "WARN", layout,
       "Printer Diagnostic: " + layout, false},
      {"code twice",
       diagnostic({bytes_record(kMessageVid, {}), int_record(kLevelVid, 2),
                   int_record(kCodeVid, 123), int_record(kParameterVid, 0),
                   int_record(kCodeVid, 123)}),
       true, "WARN", layout, "", false},
  };
  for (const Case& c : cases) {
    const PrinterDiagnostic result = describe_printer_diagnostic(profile, c.message);
    EXPECT_TRUE(result.is_diagnostic) << c.name;
    EXPECT_EQ(result.decoded, c.decoded) << c.name;
    EXPECT_EQ(result.description.severity, c.severity) << c.name;
    EXPECT_EQ(result.text, c.text) << c.name;
    if (!c.description_text.empty()) {
      EXPECT_EQ(result.description.text, c.description_text) << c.name;
    }
    EXPECT_EQ(is_blocking_printer_error(result), c.blocking) << c.name;
  }

  const PrinterDiagnostic handled =
      describe_printer_diagnostic(profile, with_code(int_record(kCodeVid, 124)));
  EXPECT_EQ(handled.action, "pause_active_print");
  EXPECT_EQ(handled.description.operator_message_key, "media_empty");
  EXPECT_EQ(handled.message_hex, "ab01");
  EXPECT_EQ(handled.level, 2);
  EXPECT_EQ(handled.parameter, 0);

  const PrinterDiagnostic empty_message = describe_printer_diagnostic(
      profile, diagnostic({bytes_record(kMessageVid, {}), int_record(kLevelVid, 1),
                           int_record(kCodeVid, 8), int_record(kParameterVid, 0)}));
  EXPECT_EQ(empty_message.message_hex, "");
  EXPECT_EQ(empty_message.description.severity, "INFO");

  EXPECT_FALSE(
      describe_printer_diagnostic(profile, HosonInnerMessage{1, kOtherTuple, {}}).is_diagnostic);
  DirectPrintProfile plain = profile;
  plain.protocol.diagnostics.reset();
  EXPECT_FALSE(
      describe_printer_diagnostic(plain, with_code(int_record(kCodeVid, 123))).is_diagnostic);
}

TEST(PrinterDiagnostics, CodeDescriptionsBySeverity) {
  const DirectPrintProfile profile = diagnostic_profile();
  EXPECT_EQ(describe_printer_diagnostic_code(profile, 7).severity, "WARN");
  EXPECT_EQ(describe_printer_diagnostic_code(profile, 7).text,
            "Printer Warning 000007: Ink low | Possible causes: ; ");
  EXPECT_EQ(describe_printer_diagnostic_code(profile, 8).severity, "INFO");
  EXPECT_EQ(describe_printer_diagnostic_code(profile, 9).severity, "INFO");
  EXPECT_EQ(describe_printer_diagnostic_code(profile, 1234567).code_text, "1234567");
  PrinterDiagnosticDescription d;
  d.module = "M";
  d.summary = "S";
  d.reason = "a######b";
  EXPECT_EQ(format_printer_diagnostic(d), "Printer M: S | Possible causes: a; ; b");
}

}  // namespace
