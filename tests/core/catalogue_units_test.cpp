/*
 * Pins the fixed tables and text rules that users and logs see: display-unit tokens, length
 * formatting, the error catalogues and the platform feature registry. The tests share no state;
 * those that could touch the process logger or the process locale change it for one scope only.
 * The blocking-error and feature tests first prove that a row's position equals its enum value,
 * and then read rows by number.
 */
#include "core/display_units.h"
#include "core/error_catalogue.h"
#include "core/logger.h"
#include "core/platform_features.h"

#include <gtest/gtest.h>

#include <clocale>
#include <iterator>
#include <stdexcept>

#include "support/comma_locale.h"
#include "support/require_tool.h"

namespace {

using ryn::DisplayUnits;

// Captures the process logger's lines for one scope.
struct LoggerCapture {
  // Declared before the sink, so it is built first and destroyed last: the sink's callback writes
  // here for as long as the sink lives.
  std::vector<std::string> lines;
  // substr(8) drops the "HH:MM:SS" clock but keeps the space after it, so an expected line begins
  // with " [WARN ]". The callback holds `this`, so a capture has to stay where it was built.
  ryn::ScopedLogSink sink{ryn::Logger::instance(),
                          [this](ryn::LogLevel, const std::string& line) { lines.push_back(line.substr(8)); }};
};

TEST(DisplayUnits, TokenTable) {
  struct Case { const char* token; bool accepted; DisplayUnits units; };
  // Accepted tokens show that case, outer spaces, hyphens and underscores do not matter. Rejected
  // rows carry `in`, the unit the logging parser falls back to.
  const Case cases[] = {
      {"in", true, DisplayUnits::in},          {"Inches", true, DisplayUnits::in},
      {"MM", true, DisplayUnits::mm},          {"Milli-Meters", true, DisplayUnits::mm},
      {" millimeter ", true, DisplayUnits::mm}, {"centi_meters", true, DisplayUnits::cm},
      {"m", true, DisplayUnits::m},            {"Meter", true, DisplayUnits::m},
      {"millimetre", false, DisplayUnits::in}, {"metres", false, DisplayUnits::in},
      {"", false, DisplayUnits::in},           {"ft", false, DisplayUnits::in},
  };
  for (const auto& c : cases) {
    // Starts at cm, which no rejected row expects from the fallback, so a failed parse that wrote
    // to its output would show up.
    DisplayUnits units = DisplayUnits::cm;
    EXPECT_EQ(ryn::parse_display_units_token(c.token, units), c.accepted) << c.token;
    EXPECT_EQ(units, c.accepted ? c.units : DisplayUnits::cm) << c.token;
    LoggerCapture capture;
    // The second parser returns a unit in any case: "ft" gives inches plus one warning, while an
    // accepted token logs nothing.
    EXPECT_EQ(ryn::parse_display_units(c.token), c.units) << c.token;
    if (c.accepted) {
      EXPECT_TRUE(capture.lines.empty());
    } else {
      // ASSERT stops here on an empty capture, since lines[0] is read next.
      ASSERT_EQ(capture.lines.size(), 1u);
      EXPECT_EQ(capture.lines[0],
                std::string(" [WARN ] DisplayUnits: unknown display_units token '") + c.token + "'; using in.");
    }
  }
}

TEST(DisplayUnits, ConversionAndFormatting) {
  // 25.4 mm / 25.4 = 1 in, and 2 in * 2.54 = 5.08 cm.
  EXPECT_DOUBLE_EQ(ryn::display_to_inches(25.4, DisplayUnits::mm), 1.0);
  EXPECT_DOUBLE_EQ(ryn::inches_to_display(2.0, DisplayUnits::cm), 5.08);
  // 7 names no unit; such a value is treated as inches, so the length stays 2.0 and the symbol is
  // "in".
  EXPECT_DOUBLE_EQ(ryn::inches_to_display(2.0, static_cast<DisplayUnits>(7)), 2.0);
  EXPECT_STREQ(ryn::display_units_symbol(static_cast<DisplayUnits>(7)), "in");
  EXPECT_EQ(ryn::default_display_decimals(DisplayUnits::m), 4);
  EXPECT_DOUBLE_EQ(ryn::display_step_size(DisplayUnits::mm), 0.1);
  // 23 in * 25.4 = 584.2 mm. The decimals are held to 0..6: asking for 9 prints six, asking for -2
  // prints none.
  EXPECT_EQ(ryn::format_length_for_display(23, DisplayUnits::mm, 1), "584.2 mm");
  EXPECT_EQ(ryn::format_length_for_display(23, DisplayUnits::mm, 9), "584.200000 mm");
  EXPECT_EQ(ryn::format_length_for_display(23, DisplayUnits::mm, -2), "584 mm");
  EXPECT_EQ(ryn::format_size_for_display(23, 120, DisplayUnits::cm, ryn::default_display_decimals(DisplayUnits::cm)),
            "58.42 x 304.80 cm");
  // In full this would take 301 digits, a point, six decimals and " in", 311 characters; the
  // result is cut at 63.
  EXPECT_EQ(ryn::format_length_for_display(1e300, DisplayUnits::in, 6).size(), 63u);
}

TEST(DisplayUnits, ProcessLocaleNeverChangesTheDecimalPoint) {
  // Stays alive to the end of the test, so the formatting below runs while the process locale
  // writes decimals with a comma.
  qelvo_test::CommaLocale comma_locale(LC_NUMERIC);
  QELVO_REQUIRE_SETUP(comma_locale.active(), comma_locale.missing());
  EXPECT_EQ(ryn::format_length_for_display(1.5, DisplayUnits::in, 2), "1.50 in");
}

TEST(ErrorCatalogues, RecoveryIds) {
  EXPECT_STREQ(ryn::recovery_error_id(ryn::RecoveryErrorFlow::update), "QELVO-UPDATE-CHECK-FAILED");
  EXPECT_STREQ(ryn::recovery_error_id(ryn::RecoveryErrorFlow::hotfolder), "QELVO-HOTFOLDER-UNAVAILABLE");
  // The id is added in brackets after the message; an empty message gives the bracket alone,
  // without a leading space.
  EXPECT_EQ(ryn::format_recovery_error(ryn::RecoveryErrorFlow::update, "Update check failed."),
            "Update check failed. [Error ID: QELVO-UPDATE-CHECK-FAILED]");
  EXPECT_EQ(ryn::format_recovery_error(ryn::RecoveryErrorFlow::update, ""), "[Error ID: QELVO-UPDATE-CHECK-FAILED]");
  const std::string once = ryn::format_recovery_error(ryn::RecoveryErrorFlow::settings, "Bad settings.");
  // Formatting twice changes nothing: a message that already holds its own flow's id is returned
  // as it is.
  EXPECT_EQ(ryn::format_recovery_error(ryn::RecoveryErrorFlow::settings, once), once);
  EXPECT_EQ(ryn::format_recovery_error(ryn::RecoveryErrorFlow::ai, "see QELVO-AI-RUNTIME-UNAVAILABLE above"),
            "see QELVO-AI-RUNTIME-UNAVAILABLE above");
  // Another flow's id does not count, so the input flow still adds its own.
  EXPECT_EQ(ryn::format_recovery_error(ryn::RecoveryErrorFlow::input, "x QELVO-AI-RUNTIME-UNAVAILABLE"),
            "x QELVO-AI-RUNTIME-UNAVAILABLE [Error ID: QELVO-INPUT-RECOVERY-FAILED]");
  // None of these values names a flow. Both functions must throw rather than return a fallback id.
  for (int bad : {0, 8, -1}) {
    const auto flow = static_cast<ryn::RecoveryErrorFlow>(bad);
    try {
      ryn::recovery_error_id(flow);
      // Reached only if the call above did not throw.
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Unknown recovery error flow");
    }
    EXPECT_THROW(ryn::format_recovery_error(flow, "x"), std::invalid_argument);
  }
  EXPECT_STREQ(ryn::g_recovery_hint_catalogue[5].advice, "Repair, reset, or temporarily use safe default settings.");
}

TEST(ErrorCatalogues, BlockingRowsInCodeOrderWithTheirGroups) {
  const auto& rows = ryn::g_blocking_error_catalogue;
  // Codes run from 0 without gaps and in row order, which lets the checks below pick rows by
  // number.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(rows[i].code), i);
  EXPECT_STREQ(rows[0].user_text, "A required resource is missing. Reinstall or repair the app resources.");
  EXPECT_STREQ(rows[14].log_text, "TCP output connection failed; successful printed state is blocked.");
  EXPECT_STREQ(rows[21].key, "unexpected_exception");
  for (const auto& row : rows) {
    // Third flag on area 1, fourth on area 2, fifth on area 3 (plus the unexpected exception).
    const bool unexpected = row.code == ryn::BlockingErrorCode::unexpected_exception;
    // Flags 2, 3 and 4 follow areas 1, 2 and 3. A row of area 2 has only flags[3] set among them;
    // the unexpected exception has all three whatever its area.
    EXPECT_EQ(row.flags[2], (row.area == 1 || unexpected) ? 1 : 0) << row.key;
    EXPECT_EQ(row.flags[3], (row.area == 2 || unexpected) ? 1 : 0) << row.key;
    EXPECT_EQ(row.flags[4], (row.area == 3 || unexpected) ? 1 : 0) << row.key;
  }
}

TEST(PlatformFeatures, Registry) {
  const auto& rows = ryn::platform_feature_registry();
  // ASSERT, because rows[10] is read below and needs the full table.
  ASSERT_EQ(rows.size(), 14u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(rows[i].id), i);
  EXPECT_EQ(rows[10].key, "windows_createprocess_runner");
  EXPECT_EQ(rows[10].contract,
            "Process launch is implemented by the shared ProcessRunner interface backed by CreateProcessW.");
  try {
    // An id without a row is an error for the caller, not a plain "unavailable".
    ryn::is_platform_feature_available(static_cast<ryn::PlatformFeature>(99));
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Platform feature is missing from registry");
  }
}

// Available only where this build has working code; the detail names the Linux facility behind
// an available row, and the reason for any other.
TEST(PlatformFeatures, AvailableOnlyWithWorkingCodeBehindIt) {
  using F = ryn::PlatformFeature;
  struct Row {
    F id;
    bool available;
    // A part of the detail text that has to appear, not the whole text.
    const char* detail_names;
  };
  const Row table[] = {
      {F::windows_updater_helper, false, "names no update service"},
      {F::shared_libpng_png, true, "libpng"},
      {F::windows_wic_jpeg, true, "libjpeg-turbo"},
      {F::windows_wic_bmp, true, "own BMP reader"},
      {F::windows_wic_webp, true, "libwebp"},
      {F::shared_tiff_reader, true, "libtiff"},
      {F::pdfium_or_windows_pdf_renderer, true, "Poppler"},
      {F::pdf_spot_white_best_effort_not_full_contract, false, "best effort"},
      {F::windows_realesrgan_runtime, true, "realesrgan-ncnn-vulkan"},
      {F::windows_ben2_winml_runtime, true, "BEN2 provider"},
      {F::windows_createprocess_runner, true, "posix_spawn"},
      {F::windows_winhttp_diagnostics_upload, true, "libcurl"},
      {F::output_model_prn_file_tcp_endpoint_only, false, "not a facility"},
      {F::windows_public_payload_signing_not_current_gate, false, "signed"},
  };
  const auto& rows = ryn::platform_feature_registry();
  // Stops before the loop if a feature was added or removed without a row here; the loop indexes
  // the registry by id.
  ASSERT_EQ(rows.size(), std::size(table));
  for (const Row& want : table) {
    const auto& row = rows[static_cast<std::size_t>(want.id)];
    SCOPED_TRACE(row.key);
    EXPECT_EQ(ryn::is_platform_feature_available(want.id), want.available);
    // rfind(prefix, 0) == 0 means "starts with". The prefix must be there for unavailable rows and
    // absent for available ones, so flag and text cannot drift apart.
    EXPECT_EQ(row.detail.rfind("unavailable: ", 0) == 0, !want.available) << row.detail;
    EXPECT_NE(row.detail.find(want.detail_names), std::string::npos) << row.detail;
  }
}

}  // namespace
