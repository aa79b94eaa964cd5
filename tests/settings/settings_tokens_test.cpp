/*
 * Checks the functions that bring setting words, file extensions and colours to one canonical
 * form. Each takes a text and fills an output argument, returning false when the text is refused.
 * The tests are tables run in a loop, with the output preset to a value that no valid input gives,
 * so that a refusal which still writes is caught. The extension check is the exception: it hands
 * back the normalised text on failure too, along with a message.
 */
#include "settings/settings_tokens.h"

#include <gtest/gtest.h>

#include <functional>

namespace ryn {
namespace {

using Canonicaliser = std::function<bool(std::string_view, std::string&)>;

// The function name is only a label for the failure trace; the call goes through parse.
struct TokenCase {
  const char* function;
  Canonicaliser parse;
  const char* input;
  const char* expected;  // nullptr: refused
};

TEST(SettingsTokens, CanonicalFormsAndRefusals) {
  const Canonicaliser target = canonical_output_target;
  const Canonicaliser nesting = canonical_nesting_mode;
  const Canonicaliser extension = canonical_output_extension_mode;
  const Canonicaliser placement = canonical_label_placement;
  const Canonicaliser workload = canonical_autotune_workload;
  const Canonicaliser preset = canonical_autotune_preset;
  // The functions differ in how much they forgive. Targets are not trimmed, and "hoson-direct" is
  // refused although hoson_direct is the canonical word. Extensions lose their dots, so "P.R.T"
  // gives prt. Workloads and presets ignore separators, so "q-u-i-c-k" is quick, while a placement
  // accepts "top_bottom" but not "top bottom".
  const TokenCase cases[] = {
      {"target", target, "file", "file"},
      {"target", target, "TCP", "tcp"},
      {"target", target, "network", "tcp"},
      {"target", target, "Port", "tcp"},
      {"target", target, "Direct", "hoson_direct"},
      {"target", target, "direct_print", "hoson_direct"},
      {"target", target, "hoson-direct", nullptr},
      {"target", target, "printer", nullptr},
      {"target", target, " file", nullptr},
      {"nesting", nesting, "BOX", "box"},
      {"nesting", nesting, "contour", "vector"},
      {"nesting", nesting, "experimental_contour", "vector"},
      {"nesting", nesting, "GROUP", "vector_grouped"},
      {"nesting", nesting, "Group_Nest", "vector_grouped"},
      {"nesting", nesting, "grouped_vector", "vector_grouped"},
      {"nesting", nesting, "vector grouped", nullptr},
      {"extension", extension, "", "auto"},
      {"extension", extension, "   ", "auto"},
      {"extension", extension, "P.R.T", "prt"},
      {"extension", extension, "PRN", "prn"},
      {"extension", extension, "user", "custom"},
      {"extension", extension, "Other", "custom"},
      {"extension", extension, "dat", nullptr},
      {"placement", placement, "above", "top"},
      {"placement", placement, "TOP+BOTTOM", "both"},
      {"placement", placement, "top_bottom", "both"},
      {"placement", placement, "Bottom", "bottom"},
      {"placement", placement, "below", nullptr},
      {"placement", placement, "top bottom", nullptr},
      {"workload", workload, "Synthetic-Large", "synthetic_large"},
      {"workload", workload, "synthetic small", "synthetic_small"},
      {"workload", workload, "SYNTHETICMIX", "synthetic_mix"},
      {"workload", workload, "custom", "custom"},
      {"workload", workload, "huge", nullptr},
      {"preset", preset, "FULL", "full"},
      {"preset", preset, "q-u-i-c-k", "quick"},
      {"preset", preset, "slow", nullptr},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " '" + c.input + "'");
    std::string out = "unchanged";
    const bool ok = c.parse(c.input, out);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(out, "unchanged");
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(out, c.expected);
    }
  }
}

TEST(SettingsTokens, PerformanceModeAndParallelSwitches) {
  // The second number is the code expected, with -1 for a refusal. The loop turns that into two
  // checks: the return value, and 77 still in place when nothing may be written.
  const std::pair<const char*, int> modes[] = {
      {"auto", 0}, {" Manual ", 1}, {"user", 1}, {"CUSTOM", 1}, {"fast", -1}};
  for (const auto& [text, expected] : modes) {
    std::int32_t value = 77;
    EXPECT_EQ(parse_rip_performance_mode(text, value), expected >= 0) << text;
    EXPECT_EQ(value, expected >= 0 ? expected : 77) << text;
  }
  // The codes are not booleans: on is 2, off is 1 and auto is 0. The text "1" therefore gives 2
  // and "0" gives 1, while "2" is refused, so a stored code must not be passed through this parser
  // as text.
  const std::pair<const char*, int> switches[] = {
      {"auto", 0}, {"FORCED", 2},  {"on", 2}, {"Enabled", 2}, {"1", 2},  {"yes", 2},
      {"off", 1},  {"disable", 1}, {"0", 1},  {"No", 1},      {"2", -1}, {"maybe", -1},
  };
  for (const auto& [text, expected] : switches) {
    std::int32_t value = 77;
    EXPECT_EQ(parse_parallel_setting_token(text, value), expected >= 0) << text;
    EXPECT_EQ(value, expected >= 0 ? expected : 77) << text;
  }
}

TEST(SettingsTokens, CustomOutputExtension) {
  struct Case {
    const char* input;
    bool ok;
    const char* normalized;
    const char* error;
  };
  const char* kEmpty = "Custom output file extension must not be empty.";
  const char* kChar =
      "Custom output file extension contains a character that is not allowed in a filename "
      "extension.";
  const char* kDot = "Custom output file extension must not end with a dot.";
  // Spaces at the ends and leading dots are removed and the case is kept, so "..Dat" gives "Dat".
  // A trailing dot is refused, not removed. Bytes above 0x7F pass, as in the two bytes of the
  // third row, but 0x7F itself and an inner tab do not.
  const Case cases[] = {
      {"..Dat", true, "Dat", ""},       {" .PRN ", true, "PRN", ""},
      {"my ext", true, "my ext", ""},   {"\xC3\xA9xt", true, "\xC3\xA9xt", ""},
      {".", false, "", kEmpty},         {"   ", false, "", kEmpty},
      {"a/b", false, "a/b", kChar},     {"a|b", false, "a|b", kChar},
      {"a\x7f", false, "a\x7f", kChar}, {"a\tb", false, "a\tb", kChar},
      {"prn.", false, "prn.", kDot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string normalized;
    std::string error;
    EXPECT_EQ(validate_custom_output_extension(c.input, normalized, error), c.ok);
    // The normalised text is compared for refused inputs as well: "a/b" comes back whole beside
    // its error.
    EXPECT_EQ(normalized, c.normalized);
    EXPECT_EQ(error, c.error);
  }
}

TEST(SettingsTokens, RgbHexAndAsciiLower) {
  std::int32_t rgb = -5;
  EXPECT_TRUE(parse_rgb_hex("#AbCdEf", rgb));
  EXPECT_EQ(rgb, 0xABCDEF);
  EXPECT_TRUE(parse_rgb_hex("112233", rgb));
  EXPECT_EQ(rgb, 0x112233);
  // The form is strict: at most one hash sign, exactly six hex digits and no spaces around them.
  // In "#11223g" five good digits come before the bad one, and still nothing may be written.
  for (const char* bad : {"#12345", "##112233", "#1234567", " #112233", "#11223g", ""}) {
    rgb = -5;
    EXPECT_FALSE(parse_rgb_hex(bad, rgb)) << bad;
    EXPECT_EQ(rgb, -5);
  }
  // Lowering is limited to A to Z. The bytes of a letter outside ASCII have to pass unchanged, or
  // the UTF-8 text would be damaged.
  EXPECT_EQ(to_ascii_lower("ÄbC-_X"), "Äbc-_x");
}

}  // namespace
}  // namespace ryn
