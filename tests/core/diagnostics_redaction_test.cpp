/*
 * Checks that diagnostic text, fields and JSON lose their private parts and that harmless text
 * passes through unchanged. A table of input and output pairs runs through redact_diagnostic_text,
 * which applies the whole chain of redactions. The single pattern scanners are then compared with
 * std::regex on short generated texts, and long texts of about 128 KiB are checked against fixed
 * results instead. The remaining tests use fixed examples for the helpers that handle tokens,
 * fields, runtime state, path hashes and time stamps. The tests share no mutable state, so they
 * can run in any order.
 */
#include "core/diagnostics_redaction.h"

#include <gtest/gtest.h>

#include <random>

#include "core/diagnostics_tokens.h"
// libstdc++'s <regex> trips -Wmaybe-uninitialized under optimisation; only the reference side of
// the comparison below uses it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

namespace ryn {
namespace {

struct RedactionCase {
  // Becomes the suffix of the generated test name, so GoogleTest needs it to be unique, not empty,
  // and made of letters, digits and underscores only.
  const char* name;
  std::string input;
  std::string expected;
};

class RedactDiagnosticText : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(RedactDiagnosticText, GivesExpectedText) {
  EXPECT_EQ(redact_diagnostic_text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactDiagnosticText,
    ::testing::Values(
        RedactionCase{"empty", "", ""},
        RedactionCase{"nothing_to_redact", "RIP finished in 12 s, 3 sheets",
                      "RIP finished in 12 s, 3 sheets"},
        RedactionCase{"bearer_header", "Authorization: Bearer abc.def-123 next",
                      "Authorization: Bearer [redacted-token] next"},
        RedactionCase{"basic_header_any_case", "AUTHORIZATION :  basic   dXNlcjpwdw==;x",
                      "AUTHORIZATION :  basic   [redacted-token];x"},
        RedactionCase{"double_dash_password", "run --password=hunter2 --verbose",
                      "run --password=[redacted-token] --verbose"},
        RedactionCase{"slash_token_blank", "tool /token  s3cr3t done",
                      "tool /token  [redacted-token] done"},
        RedactionCase{"client_secret_option", "--client-secret=xyz",
                      "--client-secret=[redacted-token]"},
        RedactionCase{"api_key_value", "api_key: K123,rest", "api_key: [redacted-token],rest"},
        RedactionCase{"secret_access_key", "SECRET-ACCESS-KEY=abc",
                      "SECRET-ACCESS-KEY=[redacted-token]"},
        RedactionCase{"token_inside_word", "mytoken=abc", "mytoken=[redacted-token]"},
        RedactionCase{"customer_name", "customer name: Jane Doe, order 5",
                      "customer name: [redacted-name], order 5"},
        RedactionCase{"job_name_to_line_end", "job_name=Summer Shirts\nnext",
                      "job_name=[redacted-name]\nnext"},
        RedactionCase{"name_value_blank_backtrack", "job name:   ,x",
                      "job name:  [redacted-name],x"},
        RedactionCase{"email", "mail jane.doe+x@example.co.uk now", "mail [redacted-email] now"},
        RedactionCase{"email_before_key_pass", "password=jane@example.com",
                      "password=[redacted-token]"},
        RedactionCase{"email_needs_two_letter_tld", "a@b.c and x@y.z1", "a@b.c and x@y.z1"},
        RedactionCase{"url_query_and_fragment", "see https://host.example/a/b?token=1#f end",
                      "see https://host.example/a/b end"},
        RedactionCase{"file_in_url_kept", "get https://host.example/files/art.png",
                      "get https://host.example/files/art.png"},
        RedactionCase{"windows_drive_path", "open C:\\Users\\jane\\art.png failed",
                      "open [redacted-path] failed"},
        RedactionCase{"drive_letter_after_word", "abC:\\x", "abC:\\x"},
        RedactionCase{"home_inside_word", "x/home/jane/a b", "x[redacted-path] b"},
        RedactionCase{"network_path", "at \\\\server\\share\\f.txt", "at [redacted-path]"},
        RedactionCase{"bare_pdf_any_case", "loaded Flyer.PDF ok", "loaded [redacted-filename] ok"},
        RedactionCase{"tiff_before_comma", "a b.tiff, c", "a [redacted-filename], c"},
        RedactionCase{"unlisted_extension", "file.docx here", "file.docx here"},
        RedactionCase{"extension_then_dot", "file.png.bak here", "file.png.bak here"},
        RedactionCase{"nothing_before_dot", "see .png here", "see .png here"},
        RedactionCase{"name_after_quote", "x='shirt.jpg'", "x='[redacted-filename]'"},
        // The second name reaches back over the first one; nothing of either may come back.
        RedactionCase{"names_joined_by_paren", "a.txt)b.pdf end",
                      "[redacted-filename][redacted-filename] end"}),
    [](const auto& info) { return std::string(info.param.name); });

// The pattern passes are scanners that must give exactly what the ECMAScript patterns give.
// Compare them with std::regex on many short generated texts (short, so that the recursive
// matcher of libstdc++ stays within its stack).
struct PatternPass {
  const char* pattern;
  // In std::regex_replace syntax, $1 puts back the key and separator, so "token=abc" becomes
  // "token=[redacted-token]". The email pattern has no $1 because its whole match is replaced.
  const char* replacement;
  // The scanner under test; it returns a new string that must equal the regex result for the same
  // text.
  std::string (*pass)(std::string_view);
};

const std::vector<PatternPass>& pattern_passes() {
  // Alternatives are tried from left to right, so their order is part of the expected behaviour.
  // The option pattern accepts blanks or one "=" after the key, not both: in "--password = x" the
  // blank ends the key part and "=" is taken as the value, which gives "--password
  // [redacted-token] x".
  static const std::vector<PatternPass> passes = {
      {R"(([A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}))", "[redacted-email]", redact_email_addresses},
      {"((?:authorization)\\s*:\\s*(?:bearer|basic)\\s+)([^\\s,;\"']+)", "$1[redacted-token]",
       redact_authorization_headers},
      {"((?:--|/"
       ")(?:api[-_]?token|token|secret|password|client[-_]?secret|access[-_]?token|refresh[-_]?"
       "token)"
       "(?:\\s+|=))([^\\s,;\"']+)",
       "$1[redacted-token]", redact_credential_options},
      {"((?:session[_-]?token|api[_-]?key|secret[_-]?access[_-]?key|access[_-]?key|access[_-]?"
       "token|refresh[_-]?"
       "token|token|secret|password)\\s*[:=]\\s*)([^\\s,;\"']+)",
       "$1[redacted-token]", redact_credential_values},
      {"((?:job[_ -]?name|source[_ -]?label|file[_ -]?name|shop[_ -]?name|customer[_ "
       "-]?name|person[_ -]?name|"
       "operator[_ -]?name)\\s*[:=]\\s*)([^\\r\\n,;]+)",
       "$1[redacted-name]", redact_name_values},
  };
  return passes;
}

// Joins 0 to 24 pieces, so a text may be empty and has at most 24 * 13 = 312 bytes. Keywords are
// split into halves such as "api" and "key", so that they meet with and without separators between
// them, and near misses are as likely to appear as matches. The generator is taken by reference
// because a copy would give the same text on each call.
std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "a",        "Z",        "9",       ".",        "-",
      "_",        "%",        "+",       "@",        ":",
      "=",        " ",        "  ",      "\t",       "\n",
      "\r",       ",",        ";",       "\"",       "'",
      "/",        "--",       "x.co",    "ex.ample", "authorization",
      "Bearer",   "basic",    "token",   "api",      "key",
      "secret",   "access",   "refresh", "session",  "password",
      "client",   "job",      "name",    "Name",     "file",
      "customer", "operator", "source",  "label",    "shop",
      "person",   "\xc3\xa9", "ab",      "Q",        "\v"};
  std::uniform_int_distribution<std::size_t> count(0, 24);
  // Both bounds of the distribution are inclusive, hence the - 1; without it the index could run
  // one past the last piece.
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string text;
  for (std::size_t n = count(rng); n > 0; --n) text += pieces[pick(rng)];
  return text;
}

TEST(RedactionPatternPasses, MatchTheEcmaScriptPatternsExactly) {
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced. One generator feeds all passes in turn, which means that adding or moving a
  // pass changes the texts the later ones see.
  std::mt19937 rng(20240229);
  for (const PatternPass& pass : pattern_passes()) {
    // Compiled once per pass, outside the inner loop, as building a std::regex is costly. The
    // icase flag is what lets the upper-case classes and lower-case keywords match either case.
    const std::regex pattern(pass.pattern, std::regex::ECMAScript | std::regex::icase);
    for (int i = 0; i < 4000; ++i) {
      const std::string text = random_text(rng);
      const std::string expected = std::regex_replace(text, pattern, pass.replacement);
      // Stops at the first difference and prints the text as JSON, so that tabs, line ends and
      // other control characters are visible. dump() throws on invalid UTF-8, so a piece with
      // bytes above 0x7f must be a complete sequence, as "\xc3\xa9" is.
      ASSERT_EQ(pass.pass(text), expected)
          << "pattern " << pass.pattern << "\ntext: " << nlohmann::json(text).dump();
    }
  }
}

TEST(RedactionPatternPasses, LongTextsFinishWithTheSameResult) {
  // 131072 bytes: std::regex overflows its stack on such texts; the scanners must still redact.
  std::string text;
  while (text.size() < 131072 - 64)
    text += "password=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa ";
  // Cuts or pads to exactly 131032 bytes, whatever length the loop reached. The 37 bytes appended
  // next bring the total to 131069, the size asserted below.
  text.resize(131072 - 40, 'a');
  text += " customer_name: Jane, mail a@b.cd end";
  ASSERT_EQ(text.size(), 131072u - 3u);
  const std::string out = redact_diagnostic_text(text);
  EXPECT_EQ(out.find("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa aaa"), std::string::npos);
  // Two neighbouring records must both be masked, so the scan has to resume correctly after a
  // replaced value. The next check looks at the very end of the text, which would fail if
  // processing stopped early.
  EXPECT_NE(out.find("password=[redacted-token] password=[redacted-token]"), std::string::npos);
  EXPECT_NE(out.find("customer_name: [redacted-name], mail [redacted-email] end"),
            std::string::npos);

  // The key takes 6 bytes and the value 131066, which makes 131072 in total, and the single huge
  // value must collapse into one marker.
  const std::string one_value = "token=" + std::string(131066, 'x');
  EXPECT_EQ(redact_diagnostic_text(one_value), "token=[redacted-token]");
  // A value made only of blanks: the separator part takes all 131063 of them, then gives one back
  // as the value, so 131062 remain in front of the marker.
  const std::string name_value = "job name=" + std::string(131063, ' ');
  EXPECT_EQ(redact_name_values(name_value),
            "job name=" + std::string(131062, ' ') + "[redacted-name]");
  // Without an "@" nothing can match, but each position could start a local part. A matcher that
  // ran to the end from each start would need about 131072 * 131072 / 2, or 8.6 billion, steps.
  const std::string local_parts(131072, 'a');
  EXPECT_EQ(redact_email_addresses(local_parts), local_parts);
}

TEST(DiagnosticTokens, SanitiseTokensAndFieldValues) {
  EXPECT_EQ(sanitize_diagnostic_token(""), "diagnostics");
  EXPECT_EQ(sanitize_diagnostic_token("ui.rip.active_tasks"), "ui.rip.active_tasks");
  EXPECT_EQ(sanitize_diagnostic_token("a b/c"), "a_b_c");
  // Replacement works on bytes, not characters: each two-byte letter turns into two underscores.
  EXPECT_EQ(sanitize_diagnostic_token("\xc3\xa9t\xc3\xa9"), "__t__");

  // A telling key masks the entire value, even though "hunter2" on its own matches no pattern.
  // With an empty or neutral key the value is left alone unless its own text needs masking, as the
  // home path below does.
  EXPECT_EQ(redact_field_value("password", "hunter2"), "[redacted-token]");
  EXPECT_EQ(redact_field_value("customer_name", "Jane"), "[redacted-name]");
  EXPECT_EQ(redact_field_value("", "hunter2"), "hunter2");
  EXPECT_EQ(redact_field_value("count", "12"), "12");
  EXPECT_EQ(redact_field_value("path", "/home/jane/x"), "[redacted-path]");

  DiagnosticFields fields;
  // One field more than the limit of 16 passed below, so exactly one has to go. The blank in each
  // key also shows that keys are sanitised.
  for (int i = 0; i < 17; ++i) fields.emplace_back("k " + std::to_string(i), "v");
  // The two sides of the length limit: 256 bytes stay whole, while 257 are cut to 256 and get
  // "..." appended, so a shortened value is 259 bytes long.
  fields[0].second = std::string(256, 'v');
  fields[1].second = std::string(257, 'v');
  sanitize_diagnostic_fields(fields, 16);
  ASSERT_EQ(fields.size(), 16u);
  EXPECT_EQ(fields[0].first, "k_0");
  EXPECT_EQ(fields[0].second.size(), 256u);
  EXPECT_EQ(fields[1].second, std::string(256, 'v') + "...");
}

TEST(DiagnosticTokens, DetailsAndPreviousRuntimeState) {
  // The entry with the empty key is dropped, and for the repeated key "a" the later value "2"
  // wins.
  const nlohmann::json details =
      sanitized_details_json({{"a", "1"}, {"", "x"}, {"password", "p"}, {"a", "2"}});
  EXPECT_EQ(details, nlohmann::json({{"a", "2"}, {"password", "[redacted-token]"}}));

  nlohmann::json doc = {{"runtime_state", nlohmann::json::object()}};
  for (int i = 0; i < 100; ++i) {
    char key[8];
    // Zero padding makes the sorted order of the JSON object equal the numeric order, so the 30
    // numbers come before the strings. The longest result, "k099", needs 5 of the 8 bytes with its
    // terminator.
    std::snprintf(key, sizeof key, "k%03d", i);
    if (i < 30) {
      doc["runtime_state"][key] = i;
    } else {
      doc["runtime_state"][key] = "v";
    }
  }
  const nlohmann::json state = sanitize_previous_runtime_state(doc);
  EXPECT_EQ(state.size(), 70u);  // only 70 string members exist after the 30 numbers
  // Adds a 71st string member whose key and value both need work: the blank becomes an underscore,
  // and 300 bytes are cut to 256 plus "...".
  doc["runtime_state"]["a b"] = std::string(300, 'x');
  const nlohmann::json capped = sanitize_previous_runtime_state(doc);
  EXPECT_EQ(capped.size(), 71u);
  EXPECT_EQ(capped["a_b"], std::string(256, 'x') + "...");
  // A runtime_state that isn't an object gives an empty result instead of an exception.
  EXPECT_TRUE(sanitize_previous_runtime_state({{"runtime_state", "x"}}).empty());
}

TEST(DiagnosticTokens, PathHashesAreStripped) {
  EXPECT_EQ(strip_path_hash_markers("a [redacted-path:abc] b [redacted-path:def] c"),
            "a [redacted-path] b [redacted-path] c");
  // A marker without its closing bracket is left exactly as it is.
  EXPECT_EQ(strip_path_hash_markers("a [redacted-path:abc b"), "a [redacted-path:abc b");
  // Hash members sit at the top, two objects deep and inside an array, so the removal has to
  // recurse through both kinds of container. The object in the list loses its only member but
  // stays as an empty object, and the marker inside the "keep" string is shortened too.
  nlohmann::json doc = {
      {"path_hash", 1},
      {"x",
       {{"filename_hash", 2}, {"y", {{"install_dir_hash", 3}, {"keep", "[redacted-path:9]"}}}}},
      {"list", {{{"path_hash", 4}}}}};
  strip_path_hashes(doc);
  EXPECT_EQ(doc, nlohmann::json({{"x", {{"y", {{"keep", "[redacted-path]"}}}}},
                                 {"list", {nlohmann::json::object()}}}));
}

TEST(DiagnosticTokens, TimeStampsHaveTheirFormats) {
  const std::string file = file_timestamp_now();
  const std::string local = local_time_now();
  ASSERT_EQ(file.size(), 15u);
  EXPECT_EQ(file[8], '_');
  ASSERT_EQ(local.size(), 19u);
  EXPECT_EQ(local[4], '-');
  EXPECT_EQ(local[10], ' ');
  EXPECT_EQ(local[13], ':');
  // Only the year is compared, because the two stamps come from separate clock reads and their
  // seconds may differ.
  EXPECT_EQ(file.substr(0, 4), local.substr(0, 4));
}

}  // namespace
}  // namespace ryn
