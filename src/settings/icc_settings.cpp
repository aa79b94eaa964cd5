/*
 * Converts the ICC section of the job settings between its record and its JSON object, and checks
 * it in both forms. Reading has two levels: validate_icc_section_json refuses a bad section with a
 * message, while icc_settings_from_json takes what fits and leaves the rest at the defaults. The
 * strict check ends by running the lenient conversion and validate_icc_settings on its result, so
 * the record rules hold for files as well. Saving goes through icc_settings_to_json, which
 * validates first and then writes the known members over the preserved ones. No state is kept
 * between calls.
 */
#include "settings/icc_settings.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "settings/job_settings_tokens.h"
#include "settings/settings_value_readers.h"

namespace ryn {

namespace {

// The members of an "icc" object, in file (key byte) order.
constexpr std::array<std::string_view, 7> kSectionKeys = {
    "enabled", "input_cmyk_profile", "input_rgb_profile",
    "intent",  "output_profile",     "output_profile_extra_channel_map",
    "use_bpc"};

// Known member names of icc_settings.json in the order the typo hint tries them.
constexpr std::array<std::string_view, 8> kKnownNames = {"schema_version",
                                                         "enabled",
                                                         "input_rgb_profile",
                                                         "input_cmyk_profile",
                                                         "output_profile",
                                                         "output_profile_extra_channel_map",
                                                         "intent",
                                                         "use_bpc"};

// Decides what icc_settings_from_json preserves: a name that fails this test goes into
// preserved_extension_fields. "schema_version" is not in this list, so inside an "icc" object it
// is first preserved and then refused by validate_icc_settings, whose own list has it.
bool is_section_key(std::string_view key) {
  for (std::string_view known : kSectionKeys) {
    if (key == known) return true;
  }
  return false;
}

// Wider than is_section_key by "schema_version", which preserved fields must not carry either.
bool is_known_name(std::string_view key) {
  for (std::string_view known : kKnownNames) {
    if (key == known) return true;
  }
  return false;
}

// The text stops right after the index, so each caller closes the bracket and quote itself: index
// 2 gives "...channel_map[2" and the caller appends "]' must be a string." or another ending.
std::string extra_map_prefix(std::size_t index) {
  return "Job settings field 'icc.output_profile_extra_channel_map[" + std::to_string(index);
}

}  // namespace

// Works on bytes and ignores which argument is longer, because the two are swapped until `a` is.
// Lengths that differ by two or more can't be one edit apart and leave early.
bool resembles_field_name(std::string_view a, std::string_view b) {
  if (a == b) return false;
  if (a.size() < b.size()) std::swap(a, b);
  const std::size_t diff = a.size() - b.size();
  if (diff > 1) return false;
  if (diff == 1) {
    // Deleting one byte of the longer gives the shorter.
    std::size_t i = 0;
    while (i < b.size() && a[i] == b[i]) ++i;
    // `i` is the first mismatch, or b.size() when `b` is a prefix of `a`. Skipping a[i] must make
    // the tails equal: "intentt" against "intent" stops at i = 6 and compares two empty tails,
    // which is a match. Since `a` is one byte longer, i + 1 never passes its end.
    return a.substr(i + 1) == b.substr(i);
  }
  std::size_t first = a.size();
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (count == 0) first = i;
    ++count;
  }
  if (count == 1) return true;
  // Two differences count only as a swap of neighbours. "intnet" against "intent" differs at 3 and
  // 4 with 'n','e' against 'e','n', so it matches; two unrelated changed bytes do not.
  return count == 2 && first + 1 < a.size() && a[first] == b[first + 1] && a[first + 1] == b[first];
}

// Sizes here are in bytes and the limits themselves are still accepted. Channel tokens are checked
// for count and length only; whether they name a usable channel depends on the output channel map,
// which validate_icc_section_json has and this function does not.
bool validate_icc_settings(const IccSettings& settings, std::string* error) {
  const std::string& preserved = settings.preserved_extension_fields;
  if (!preserved.empty()) {
    // The size is tested before parsing so that an oversized text is never parsed.
    if (preserved.size() > kIccMaxPreservedBytes)
      return fail_with_message(error, "preserved ICC extension fields are too large.");
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(preserved);
    } catch (const nlohmann::json::exception& e) {
      return fail_with_message(
          error, std::string("preserved ICC extension fields are invalid JSON: ") + e.what());
    }
    if (!parsed.is_object())
      return fail_with_message(error, "preserved ICC extension fields must be a JSON object.");
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
      const std::string& name = it.key();
      // A known name among the preserved fields would compete with the record's own value for the
      // same member when icc_settings_to_json merges them.
      if (is_known_name(name)) {
        return fail_with_message(
            error, "preserved ICC extension fields must not replace known field '" + name + "'.");
      }
      // An unknown member is normally kept in silence, so a misspelt setting would be stored while
      // the real one stayed at its default. "use_bcp" is one swap away from "use_bpc" and is
      // refused here instead.
      for (std::string_view known : kKnownNames) {
        if (!resembles_field_name(name, known)) continue;
        return fail_with_message(error, "Unknown ICC settings field '" + name +
                                            "' resembles known field '" + std::string(known) +
                                            "'. Correct the likely typo before retrying.");
      }
    }
  }
  // The unsigned cast tests both ends at once: -1 becomes 4294967295 and fails like 4 does.
  if (static_cast<std::uint32_t>(settings.intent) > 3u)
    return fail_with_message(error, "intent is outside the supported range.");
  if (settings.input_rgb_profile.size() > kIccMaxStringBytes)
    return fail_with_message(error, "input_rgb_profile is too large.");
  if (settings.input_cmyk_profile.size() > kIccMaxStringBytes)
    return fail_with_message(error, "input_cmyk_profile is too large.");
  if (settings.output_profile.size() > kIccMaxStringBytes)
    return fail_with_message(error, "output_profile is too large.");
  const auto& extra = settings.output_profile_extra_channel_map;
  if (extra.size() > kIccMaxExtraChannelEntries) {
    return fail_with_message(error, "output_profile_extra_channel_map must contain at most " +
                                        std::to_string(kIccMaxExtraChannelEntries) + " entries.");
  }
  for (std::size_t i = 0; i < extra.size(); ++i) {
    if (extra[i].size() > kIccMaxStringBytes) {
      return fail_with_message(
          error, "output_profile_extra_channel_map[" + std::to_string(i) + "] is too large.");
    }
  }
  return true;
}

// Members that are absent or of the wrong type keep the value from `defaults`. The result is not
// validated here, so a caller that needs the record rules must run validate_icc_settings on it.
IccSettings icc_settings_from_json(const nlohmann::json& icc, const IccSettings& defaults) {
  IccSettings result = defaults;
  if (!icc.is_object()) return result;

  nlohmann::json preserved = nlohmann::json::object();
  for (auto it = icc.begin(); it != icc.end(); ++it) {
    if (!is_section_key(it.key())) preserved[it.key()] = it.value();
  }
  // This replaces the preserved fields of `defaults` even when the object has no unknown members;
  // they are not merged.
  result.preserved_extension_fields = preserved.empty() ? std::string() : preserved.dump();

  if (const auto* v = find_json_member(icc, "enabled"); v && v->is_boolean())
    result.enabled = v->get<bool>();
  if (const auto* v = find_json_member(icc, "input_rgb_profile"); v && v->is_string())
    result.input_rgb_profile = v->get<std::string>();
  if (const auto* v = find_json_member(icc, "input_cmyk_profile"); v && v->is_string())
    result.input_cmyk_profile = v->get<std::string>();
  if (const auto* v = find_json_member(icc, "output_profile"); v && v->is_string())
    result.output_profile = v->get<std::string>();
  if (const auto* v = find_json_member(icc, "output_profile_extra_channel_map"); v && v->is_array()) {
    // An array in the object replaces the default map as a whole, so an empty array clears it.
    result.output_profile_extra_channel_map.clear();
    for (const auto& element : *v) {
      if (element.is_string())
        result.output_profile_extra_channel_map.push_back(element.get<std::string>());
    }
  }
  if (const auto* v = find_json_member(icc, "intent"); v && v->is_number_integer()) {
    // The low 32 bits, as the record's field is 32-bit.
    const auto bits = v->is_number_unsigned() ? v->get<std::uint64_t>()
                                              : static_cast<std::uint64_t>(v->get<std::int64_t>());
    // 4294967297 becomes 1 here, which is why the strict check tests the range on the full number
    // before it converts.
    result.intent = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
  }
  if (const auto* v = find_json_member(icc, "use_bpc"); v && v->is_boolean())
    result.use_bpc = v->get<bool>();
  return result;
}

// The result has all seven section members, whether or not they differ from the defaults, plus the
// preserved ones.
nlohmann::json icc_settings_to_json(const IccSettings& settings) {
  std::string error;
  if (!validate_icc_settings(settings, &error))
    throw std::runtime_error("Invalid ICC settings: " + error);
  nlohmann::json object = nlohmann::json::object();
  if (!settings.preserved_extension_fields.empty()) {
    object = nlohmann::json::parse(settings.preserved_extension_fields);
    if (!object.is_object())
      throw std::runtime_error("Preserved ICC extension fields must be a JSON object.");
  }
  // The known members go in after the preserved object has been loaded, because that assignment
  // replaces the whole of `object`.
  object["enabled"] = settings.enabled;
  object["input_rgb_profile"] = settings.input_rgb_profile;
  object["input_cmyk_profile"] = settings.input_cmyk_profile;
  object["output_profile"] = settings.output_profile;
  object["output_profile_extra_channel_map"] = settings.output_profile_extra_channel_map;
  object["intent"] = settings.intent;
  object["use_bpc"] = settings.use_bpc;
  return object;
}

// Stops at the first failing rule. The order matters: the type checks come before the get<bool>()
// and get_ref calls below, which throw on a value of another type.
bool validate_icc_section_json(const nlohmann::json& icc, const OutputChannelMap& map,
                               const IccSettings& defaults, bool versioned, std::string* error) {
  // Without a schema version the member names are held to the section's own list. With one,
  // unknown names may pass, and only the checks at the end refuse those that resemble a known
  // name.
  if (!versioned) {
    if (!check_job_settings_field_names(
            icc,
            {kSectionKeys[0], kSectionKeys[1], kSectionKeys[2], kSectionKeys[3], kSectionKeys[4],
             kSectionKeys[5], kSectionKeys[6]},
            "icc", error))
      return false;
  }
  using T = JobSettingsJsonType;
  const std::pair<std::string_view, T> types[] = {
      {"input_rgb_profile", T::String}, {"input_cmyk_profile", T::String},
      {"output_profile", T::String},    {"enabled", T::Boolean},
      {"use_bpc", T::Boolean},          {"output_profile_extra_channel_map", T::Array},
      {"intent", T::Integer},
  };
  for (const auto& [key, type] : types) {
    if (!check_job_settings_field_type(icc, key, type, error, "icc")) return false;
  }

  if (const auto* extra = find_json_member(icc, "output_profile_extra_channel_map")) {
    const auto* enabled_member = find_json_member(icc, "enabled");
    const auto* output_member = find_json_member(icc, "output_profile");
    // The rules apply to the settings as they will be in effect, so a member missing from the
    // object is judged by its default.
    const bool enabled = enabled_member ? enabled_member->get<bool>() : defaults.enabled;
    const bool has_output = output_member ? !output_member->get_ref<const std::string&>().empty()
                                          : !defaults.output_profile.empty();
    const bool mapping_rules = enabled && has_output;

    if (extra->size() > kIccMaxExtraChannelEntries) {
      return fail_with_message(error,
                               "Job settings field 'icc.output_profile_extra_channel_map' must "
                               "contain at most 4 entries.");
    }
    std::vector<OutputChannel> seen;
    for (std::size_t i = 0; i < extra->size(); ++i) {
      const nlohmann::json& element = (*extra)[i];
      if (!element.is_string())
        return fail_with_message(error, extra_map_prefix(i) + "]' must be a string.");
      const std::string& token = element.get_ref<const std::string&>();
      if (token.size() > kIccMaxStringBytes)
        return fail_with_message(error, extra_map_prefix(i) + "]' is too large.");
      // An empty token takes no channel but keeps its place, so later entries still belong to the
      // same colorant.
      if (token.empty()) continue;
      const auto channel = try_parse_output_channel(token);
      if (!channel) {
        return fail_with_message(error,
                                 extra_map_prefix(i) + "]' has unsupported value '" + token + "'.");
      }
      // With ICC off or no output profile the map is not in use, so a token need only be one the
      // parser knows. The channel's range, presence and uniqueness are left unchecked.
      if (!mapping_rules) continue;
      const int value = static_cast<int>(*channel);
      if (value < 5 || value > 20) {
        return fail_with_message(
            error, extra_map_prefix(i) + "]' must map to an extra/spot channel or Off.");
      }
      // Off leaves before the next two tests, so it may repeat and need not be in
      // output_channel_map.
      if (*channel == OutputChannel::Off) continue;
      if (std::find(map.begin(), map.end(), *channel) == map.end()) {
        return fail_with_message(
            error, extra_map_prefix(i) + "]' references a channel absent from output_channel_map.");
      }
      if (std::find(seen.begin(), seen.end(), *channel) != seen.end()) {
        return fail_with_message(
            error, extra_map_prefix(i) + "]' duplicates an earlier output channel mapping.");
      }
      // Only channels that passed every test are remembered, so a second entry with the same
      // channel is the one reported.
      seen.push_back(*channel);
    }
  }

  if (const auto* intent = find_json_member(icc, "intent")) {
    // Each number is read in its own signedness, so a huge unsigned value is compared as it stands
    // and not as a wrapped negative one.
    const bool in_range = intent->is_number_unsigned() ? intent->get<std::uint64_t>() <= 3u
                                                       : intent->get<std::int64_t>() >= 0 &&
                                                             intent->get<std::int64_t>() <= 3;
    if (!in_range)
      return fail_with_message(error, "Job settings field 'icc.intent' must be in range 0..3.");
  }

  std::string section_error;
  // This last pass brings in the rules not tested above, such as the profile path lengths, the
  // size of the preserved members and names that look like typos.
  if (!validate_icc_settings(icc_settings_from_json(icc, defaults), &section_error))
    return fail_with_message(error, "Job settings field 'icc' is invalid: " + section_error);
  return true;
}

}  // namespace ryn
