/*
 * Pins down the text side of job settings: how a written token becomes an enumeration value, how a
 * value prints, and how a JSON field is checked before use. The tests run from the shared
 * normalizer to the parsers that return an empty optional, then to the readers that log a warning
 * and return a fallback, and end with strict checks that return false and fill an error string.
 * Tokens and messages are compared literally, so a changed spelling in the code shows up here.
 */
#include "settings/job_settings_tokens.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "settings/job_settings_log_capture.h"

namespace ryn {
namespace {

// Matching is done on a reduced form: ASCII letters go to lower case, and spaces, tabs, dots,
// underscores and hyphens are dropped. The alias tests further down depend on this.
TEST(JobSettingsTokens, Normalization) {
  EXPECT_EQ(normalize_token(" Align-Center\t"), "aligncenter");
  EXPECT_EQ(normalize_token("A.B_C-D E"), "abcde");
  // The literal holds x, a control byte, y, a space and z. The explicit length of 5 takes exactly
  // these bytes, and both the control byte and the space disappear, which leaves "xyz".
  EXPECT_EQ(normalize_token(std::string("x\x01y\x20z", 5)), "xyz");
  // Bytes above 0x7F are kept as they are; parentheses are not separators.
  EXPECT_EQ(normalize_token("Ä(b)"), "Ä(b)");
}

// Every canonical token parses back to its value, for every value of every enumeration.
TEST(JobSettingsTokens, EveryTokenRoundTrips) {
  // The parsers return an optional, and an empty optional never equals a value, so a canonical
  // name that its own parser refuses fails here as well as one that reads back wrongly.
  for (auto v : {DeviceBoard::Hoson, DeviceBoard::BYHX, DeviceBoard::Senyang})
    EXPECT_EQ(try_parse_device_board(device_board_name(v)), v);
  for (auto v : {PrintHead::i3200, PrintHead::i1600, PrintHead::xp600})
    EXPECT_EQ(try_parse_print_head(print_head_name(v)), v);
  for (auto v : {ResamplingMode::smooth, ResamplingMode::hard})
    EXPECT_EQ(try_parse_resampling_mode(resampling_mode_name(v)), v);
  for (auto v : {ScreeningPhasePolicy::SheetLockedLegacy, ScreeningPhasePolicy::PrintLocked})
    EXPECT_EQ(try_parse_screening_phase_policy(screening_phase_policy_name(v)), v);
  for (auto v : {SheetPlacementMode::AlignLeft, SheetPlacementMode::AlignCenter,
                 SheetPlacementMode::AlignRight})
    EXPECT_EQ(try_parse_sheet_placement_mode(sheet_placement_mode_name(v)), v);
  // These two loops count through the numeric values instead of naming them, so they need the
  // enumerators to stay contiguous from 0. A sixth algorithm needs a higher limit here and another
  // number in the out-of-range check below, which uses 5.
  for (int i = 0; i <= 4; ++i) {
    const auto v = static_cast<WhiteChokeAlgorithm>(i);
    EXPECT_EQ(try_parse_white_choke_algorithm(white_choke_algorithm_name(v)), v);
  }
  for (int i = 0; i <= 3; ++i) {
    const auto v = static_cast<WhiteGenerationMode>(i);
    // This reader takes a fallback and has no way to report a refusal. With SpotOnly as the
    // fallback, a lost name shows as a mismatch for the other modes; SpotOnly itself is read with
    // a different fallback in WhiteGenerationModeIsExact.
    EXPECT_EQ(white_generation_mode_from_name(white_generation_mode_name(v),
                                              WhiteGenerationMode::SpotOnly),
              v);
  }
  // Values outside the tables print the fallback token.
  EXPECT_STREQ(resampling_mode_name(static_cast<ResamplingMode>(9)), "smooth");
  EXPECT_STREQ(screening_phase_policy_name(static_cast<ScreeningPhasePolicy>(9)),
               "SheetLockedLegacy");
  // A negative value tests the lower bound of the lookup, where the 9s and the 5 test the upper
  // one.
  EXPECT_STREQ(sheet_placement_mode_name(static_cast<SheetPlacementMode>(-1)), "AlignCenter");
  // Printing and reading fall back differently: a value without a name prints as production, while
  // parse_white_choke_algorithm_token turns an unknown token into baseline.
  EXPECT_STREQ(white_choke_algorithm_name(static_cast<WhiteChokeAlgorithm>(5)), "production");
  EXPECT_STREQ(white_generation_mode_name(static_cast<WhiteGenerationMode>(4)), "Auto");
  EXPECT_STREQ(white_choke_algorithm_name(WhiteChokeAlgorithm::legacy_same_grid_distance_mask),
               "legacy_same_grid_distance_mask");
  EXPECT_EQ(default_white_choke_algorithm(), WhiteChokeAlgorithm::production);
  // Auto counts as a mode that uses alpha, so a caller need not resolve it to Alpha before asking.
  EXPECT_TRUE(white_mode_uses_alpha(WhiteGenerationMode::Auto));
  EXPECT_TRUE(white_mode_uses_alpha(WhiteGenerationMode::Alpha));
  EXPECT_FALSE(white_mode_uses_alpha(WhiteGenerationMode::SpotOnly));
  EXPECT_FALSE(white_mode_uses_alpha(WhiteGenerationMode::None));
}

// Aliases are compared after normalization, so one stored form covers many spellings: "hard_edge"
// and "Hard Edge" both become "hardedge". The whole reduced token has to match; a known word
// inside a longer token is not enough.
TEST(JobSettingsTokens, EveryAlias) {
  using R = ResamplingMode;
  for (const char* t :
       {"hard", "nearest", "Nearest-Neighbour", "nearest neighbor", "NEAREST", "edge", "hard_edge"})
    EXPECT_EQ(try_parse_resampling_mode(t), R::hard) << t;
  for (const char* t : {"smooth", "Bilinear", "area", "box", "soft"})
    EXPECT_EQ(try_parse_resampling_mode(t), R::smooth) << t;
  // Refused although "Bilinear" is accepted, because part of an alias does not match.
  EXPECT_EQ(try_parse_resampling_mode("linear"), std::nullopt);

  using S = ScreeningPhasePolicy;
  for (const char* t : {"SheetLockedLegacy", "legacy sheet phase"})
    EXPECT_EQ(try_parse_screening_phase_policy(t), S::SheetLockedLegacy) << t;
  for (const char* t : {"print_locked", "Per-print deterministic phase"})
    EXPECT_EQ(try_parse_screening_phase_policy(t), S::PrintLocked) << t;
  // "locked" occurs in both canonical names, so accepting it would mean choosing one of the two
  // policies arbitrarily.
  EXPECT_EQ(try_parse_screening_phase_policy("locked"), std::nullopt);

  using P = SheetPlacementMode;
  for (const char* t : {"left", "Align Left"})
    EXPECT_EQ(try_parse_sheet_placement_mode(t), P::AlignLeft) << t;
  // British and American spellings are separate aliases, with and without the "align" prefix,
  // since normalization does not change letters beyond their case.
  for (const char* t :
       {"Align-Center", "ALIGN_CENTER", "align center", "centre", "center", "AlignCentre"})
    EXPECT_EQ(try_parse_sheet_placement_mode(t), P::AlignCenter) << t;
  for (const char* t : {"right", "alignright"})
    EXPECT_EQ(try_parse_sheet_placement_mode(t), P::AlignRight) << t;
  EXPECT_EQ(try_parse_sheet_placement_mode("middle"), std::nullopt);

  using W = WhiteChokeAlgorithm;
  // An empty `expected` means that the token must be refused.
  struct Case {
    const char* token;
    std::optional<W> expected;
  };
  // Word order matters, so "same-grid distance mask" and "distance mask same grid" are two
  // aliases. "experimental" alone selects the distance mask, but together with "device" or
  // "RIP-domain" it selects production, so the word cannot be matched separately. "RIP-domain
  // (experimental)" is refused because its parentheses survive normalization:
  // "ripdomain(experimental)" differs from the accepted "ripdomainexperimental".
  const Case choke[] = {
      {"adaptive", W::adaptive},
      {"adaptive white", W::adaptive},
      {"adaptive-choke", W::adaptive},
      {"Adaptive White Choke", W::adaptive},
      {"hybrid", W::hybrid},
      {"hybridwhite", W::hybrid},
      {"hybrid-choke", W::hybrid},
      {"Hybrid White Choke", W::hybrid},
      {"distance mask", W::legacy_same_grid_distance_mask},
      {"legacy_same_grid_distance_mask", W::legacy_same_grid_distance_mask},
      {"distance-mask experimental", W::legacy_same_grid_distance_mask},
      {"experimental distance mask", W::legacy_same_grid_distance_mask},
      {"experimental", W::legacy_same_grid_distance_mask},
      {"distmask", W::legacy_same_grid_distance_mask},
      {"same grid", W::legacy_same_grid_distance_mask},
      {"same-grid distance mask", W::legacy_same_grid_distance_mask},
      {"distance mask same grid", W::legacy_same_grid_distance_mask},
      {"distance_mask-experimental-same_grid", W::legacy_same_grid_distance_mask},
      {"production", W::production},
      {"prod", W::production},
      {"default", W::production},
      {"device domain", W::production},
      {"device-domain experimental", W::production},
      {"device", W::production},
      {"device experimental", W::production},
      {"device domain choke", W::production},
      {"rip domain", W::production},
      {"RIP-domain experimental", W::production},
      {"Baseline", W::baseline},
      {"RIP-domain (experimental)", std::nullopt},
      {"fancy", std::nullopt},
  };
  for (const Case& c : choke)
    EXPECT_EQ(try_parse_white_choke_algorithm(c.token), c.expected) << c.token;

  // Separators are dropped at the ends and between letters alike, so this reduces to "byhx".
  EXPECT_EQ(try_parse_device_board(" b.y-h_x "), DeviceBoard::BYHX);
  EXPECT_EQ(try_parse_device_board("SENYANG"), DeviceBoard::Senyang);
  // Reduces to "hosonx": a known name followed by something else is not accepted as that name.
  EXPECT_EQ(try_parse_device_board("Hoson-X"), std::nullopt);
  EXPECT_EQ(try_parse_print_head("XP-600"), PrintHead::xp600);
  EXPECT_EQ(try_parse_print_head("I1600"), PrintHead::i1600);
  EXPECT_EQ(try_parse_print_head("i3201"), std::nullopt);
}

// Readers ending in _token use a fallback of their own, while those ending in _field or
// _or_default take it from the caller. Seven calls are refused and two accepted, and the log must
// hold exactly the seven warnings.
TEST(JobSettingsTokens, FieldAndFixedReadersWarnWithTheFallback) {
  // Has to exist before the first reader runs, otherwise the early warnings would be missing from
  // the count.
  LogCapture log;
  EXPECT_EQ(parse_white_choke_algorithm_token("fancy"), WhiteChokeAlgorithm::baseline);
  EXPECT_EQ(parse_device_board_field("Hoson-X", "device_board", DeviceBoard::BYHX),
            DeviceBoard::BYHX);
  // The fallback given here is hard while the device default or usual mode plays no part: the
  // caller's value is returned and also named in the warning.
  EXPECT_EQ(parse_resampling_mode_or_default("linear", ResamplingMode::hard), ResamplingMode::hard);
  EXPECT_EQ(parse_print_head_token("i9"), PrintHead::i3200);
  EXPECT_EQ(parse_sheet_placement_mode_token("middle"), SheetPlacementMode::AlignCenter);
  // An empty token counts as unknown, not as absent, so it warns too and is quoted as ''.
  EXPECT_EQ(parse_device_board_token(""), DeviceBoard::Hoson);
  EXPECT_EQ(parse_screening_phase_policy_field("x", "screening_phase_policy",
                                               ScreeningPhasePolicy::PrintLocked),
            ScreeningPhasePolicy::PrintLocked);
  // Accepted tokens log nothing.
  EXPECT_EQ(parse_white_choke_algorithm_field("hybrid", "white_choke_strategy",
                                              WhiteChokeAlgorithm::production),
            WhiteChokeAlgorithm::hybrid);
  // "box" means smooth and the fallback is hard, so the result can only come from the token. The
  // hybrid call above works the same way with production as its fallback.
  EXPECT_EQ(parse_resampling_mode_field("box", "color_resampling", ResamplingMode::hard),
            ResamplingMode::smooth);

  // The warning quotes the token as it was written, for example 'Hoson-X' and not the reduced
  // "hosonx", and then the canonical name of the value used in its place.
  const char* expected[] = {
      "JobSettings: unknown white_choke_algorithm token 'fancy'; using baseline.",
      "JobSettings: unknown device_board token 'Hoson-X'; using BYHX.",
      "JobSettings: unknown resampling_mode token 'linear'; using hard.",
      "JobSettings: unknown print_head token 'i9'; using i3200.",
      "JobSettings: unknown sheet_placement_mode token 'middle'; using AlignCenter.",
      "JobSettings: unknown device_board token ''; using Hoson.",
      "JobSettings: unknown screening_phase_policy token 'x'; using PrintLocked.",
  };
  const auto lines = log.lines();
  // Equal sizes prove that the two accepted tokens logged nothing. Together with the search for
  // each text below, this rules out extra lines as well as missing ones.
  ASSERT_EQ(lines.size(), std::size(expected));
  EXPECT_EQ(log.count(LogLevel::WARN), std::size(expected));
  for (const char* text : expected) EXPECT_TRUE(log.contains(text)) << text;
}

// Unlike the other enumerations, this one is matched without normalization: a difference in case
// alone gives the fallback.
TEST(JobSettingsTokens, WhiteGenerationModeIsExact) {
  using M = WhiteGenerationMode;
  EXPECT_EQ(white_generation_mode_from_name("SpotOnly", M::Alpha), M::SpotOnly);
  EXPECT_EQ(white_generation_mode_from_name("spotonly", M::Alpha), M::Alpha);
  // The older names map to Auto whatever the fallback is; passing None here separates a real match
  // from a fallback.
  for (const char* legacy : {"SourceCoverage", "SolidUnderbase", "InkBudget"})
    EXPECT_EQ(white_generation_mode_from_name(legacy, M::None), M::Auto) << legacy;

  // InkBudget also reads as Auto, so the mode alone would lose what was asked for; the separate
  // ink_budget flag keeps it.
  const auto ink = parse_white_generation_mode_legacy("InkBudget");
  EXPECT_TRUE(ink.recognized);
  EXPECT_EQ(ink.mode, M::Auto);
  EXPECT_TRUE(ink.ink_budget);
  const auto none = parse_white_generation_mode_legacy("None");
  EXPECT_TRUE(none.recognized);
  EXPECT_EQ(none.mode, M::None);
  EXPECT_FALSE(none.ink_budget);
  // A refused name still leaves a usable mode, Auto, so callers must look at `recognized` to tell
  // it from a real "Auto".
  const auto bad = parse_white_generation_mode_legacy("alpha");
  EXPECT_FALSE(bad.recognized);
  EXPECT_EQ(bad.mode, M::Auto);
  EXPECT_FALSE(bad.ink_budget);
}

// Unlike the lenient readers, these checks give no replacement value: they return false and
// describe the field in the error string.
TEST(JobSettingsTokens, StrictFieldChecks) {
  // The numbers sit at the edges of the types. 2147483648 and -2147483649 are each one step
  // outside a 32-bit int, while -2147483648 is its lowest value and passes. 4e38 is finite as a
  // double but above the largest float, about 3.4e38.
  const auto object = nlohmann::json::parse(R"({
    "b": true, "big": 4e38, "f": 1.5, "i": 7, "i_float": 1.0, "i_big": 2147483648,
    "i_neg": -2147483648, "i_small": -2147483649, "o": {}, "a": [], "s": "x",
    "screening_phase_policy": "locked", "sheet_placement_mode": "Align Center",
    "white_choke_strategy": "experimental", "color_resampling": "linear"
  })");
  using T = JobSettingsJsonType;
  struct Case {
    const char* key;
    T type;
    const char* error;  // nullptr: passes
  };
  // An absent field passes, so this check covers type only and not presence. JSON types are taken
  // strictly: 1.0 is refused as an integer although its value is whole, while the integer 7 is
  // accepted as a finite number.
  const Case cases[] = {
      {"absent", T::String, nullptr},
      {"s", T::String, nullptr},
      {"b", T::String, "Job settings field 'b' must be a string."},
      {"b", T::Boolean, nullptr},
      {"s", T::Boolean, "Job settings field 's' must be a boolean."},
      {"f", T::FiniteNumber, nullptr},
      {"i", T::FiniteNumber, nullptr},
      {"s", T::FiniteNumber, "Job settings field 's' must be a finite number."},
      {"big", T::FiniteNumber,
       "Job settings field 'big' must be a finite number representable as float."},
      {"i", T::Integer, nullptr},
      {"i_neg", T::Integer, nullptr},
      {"i_float", T::Integer, "Job settings field 'i_float' must be an integer."},
      {"i_big", T::Integer, "Job settings field 'i_big' must be representable as int."},
      {"i_small", T::Integer, "Job settings field 'i_small' must be representable as int."},
      {"a", T::Array, nullptr},
      {"o", T::Array, "Job settings field 'o' must be an array."},
      {"o", T::Object, nullptr},
      {"a", T::Object, "Job settings field 'a' must be an object."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The marker text shows that a check that passes leaves the caller's error string untouched.
    std::string error = "unchanged";
    EXPECT_EQ(check_job_settings_field_type(object, c.key, c.type, &error), c.error == nullptr);
    EXPECT_EQ(error, c.error ? c.error : "unchanged");
  }
  std::string error;
  // The last argument is the path of the enclosing object, which is put before the key so that a
  // nested field can be found: "icc" and "b" give 'icc.b'.
  EXPECT_FALSE(check_job_settings_field_type(object, "b", T::String, &error, "icc"));
  EXPECT_EQ(error, "Job settings field 'icc.b' must be a string.");
  // Strings may hold up to 32768 bytes: 32769 is refused here and exactly 32768 passes below,
  // where a null error pointer is given as well.
  const nlohmann::json long_string = {{"s", std::string(32769, 'x')}};
  EXPECT_FALSE(check_job_settings_field_type(long_string, "s", T::String, &error));
  EXPECT_EQ(error, "Job settings field 's' is too large.");
  EXPECT_TRUE(check_job_settings_field_type(nlohmann::json{{"s", std::string(32768, 'x')}}, "s",
                                            T::String, nullptr));

  EXPECT_EQ(job_settings_field_path("", "k"), "k");
  EXPECT_EQ(job_settings_field_path("icc", "k"), "icc.k");
  // nlohmann::json keeps object keys sorted, so the first unknown key is the first in alphabetical
  // order, not in the text. After "a", "b" and "big" comes "color_resampling", although it was
  // written last.
  EXPECT_FALSE(check_job_settings_field_names(object, {"a", "b", "big", "f"}, "", &error));
  EXPECT_EQ(error, "Unknown job settings field 'color_resampling'.");
  EXPECT_FALSE(
      check_job_settings_field_names(nlohmann::json{{"zz", 1}, {"a", 1}}, {"a"}, "icc", &error));
  EXPECT_EQ(error, "Unknown job settings field 'icc.zz'.");

  EXPECT_FALSE(validate_screening_phase_policy_field(object, "screening_phase_policy", &error));
  EXPECT_EQ(error, "Job settings field 'screening_phase_policy' has unsupported value 'locked'.");
  EXPECT_TRUE(validate_screening_phase_policy_field(nlohmann::json::object(),
                                                    "screening_phase_policy", &error));
  // The validators accept the same aliases as the parsers, so "Align Center" passes here, and so
  // does "experimental" below.
  EXPECT_TRUE(validate_sheet_placement_field(object, "sheet_placement_mode", &error));
  EXPECT_TRUE(validate_white_choke_algorithm_field(object, "white_choke_strategy", &error));
  // A null error pointer drops the message but does not change the result.
  EXPECT_FALSE(validate_resampling_field(object, "color_resampling", nullptr));
  EXPECT_FALSE(validate_resampling_field(object, "color_resampling", &error));
  EXPECT_EQ(error, "Job settings field 'color_resampling' has unsupported value 'linear'.");

  std::string destination;
  // Returns false with and without a destination, so a check can store its message and return in a
  // single statement.
  EXPECT_FALSE(fail_with_message(&destination, "m"));
  EXPECT_EQ(destination, "m");
  EXPECT_FALSE(fail_with_message(nullptr, "m"));
}

}  // namespace
}  // namespace ryn
