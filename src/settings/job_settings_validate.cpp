// The strict check of job_settings.json, which every file passes before anything of it is used
// (on load, before a save overwrites it, and on the document a save is about to write).

#include <nlohmann/json.hpp>

#include "settings/job_settings_store.h"
#include "settings/settings_value_readers.h"

namespace ryn {

namespace {

using T = JobSettingsJsonType;

// Returns a reference into the document itself, so it lives only as long as `value` stays
// unchanged. nlohmann's get_ref throws on a value that is not a string, so the callers use this
// only after check_types, or an is_string() test for array elements, has passed.
const std::string& string_of(const nlohmann::json& value) {
  return value.get_ref<const std::string&>();
}

// Leaves the bracket open on purpose: index 3 gives "...output_channel_map[3", and the caller's
// text continues with "]' must be a string." or one of the other endings.
std::string channel_map_prefix(std::size_t index) {
  return "Job settings field 'output_channel_map[" + std::to_string(index);
}

// Has to run before the device, print mode and channel checks, because those read strings and
// booleans without testing the type again. It stops at the first mismatch, so a file with several
// wrong types reports one of them, the earliest in table order.
bool check_types(const nlohmann::json& root, std::string* error) {
  // Holds the same keys as the name list in validate_job_settings_json, older spellings included.
  // A new field needs an entry in both: without a row here its type goes unchecked, and without
  // the name there it is missing from the list for unversioned files. "output_channel_map" and
  // "icc" are checked only as containers at this point; their contents are examined later.
  static const std::pair<std::string_view, T> kTypes[] = {
      {"device_board", T::String},
      {"print_head", T::String},
      {"print_mode_id", T::String},
      {"sheet_placement_mode", T::String},
      {"screening_phase_policy", T::String},
      {"white_generation_mode", T::String},
      {"white_choke_algorithm", T::String},
      {"white_choke_strategy", T::String},
      {"color_resampling_mode", T::String},
      {"color_resampling", T::String},
      {"white_resampling_mode", T::String},
      {"white_resampling", T::String},
      {"extra_output_channels_enabled", T::Boolean},
      {"white_choke_enabled", T::Boolean},
      {"use_color_expansion_over_white", T::Boolean},
      {"white_choke_adaptive_protect_light_enabled", T::Boolean},
      {"adaptive_white_choke_protect_light_enabled", T::Boolean},
      {"color_resampling_linear_light", T::Boolean},
      {"white_ink_limit_enabled", T::Boolean},
      {"nesting_gap_in", T::FiniteNumber},
      {"repeated_file_gap_in", T::FiniteNumber},
      {"sheet_width_in", T::FiniteNumber},
      {"max_length_in", T::FiniteNumber},
      {"sheet_margin_left_in", T::FiniteNumber},
      {"sheet_margin_right_in", T::FiniteNumber},
      {"sheet_margin_top_in", T::FiniteNumber},
      {"sheet_margin_bottom_in", T::FiniteNumber},
      {"white_choke_amount_px_at_300dpi", T::FiniteNumber},
      {"expansion_amount_px_at_300dpi", T::FiniteNumber},
      {"white_choke_adaptive_lightness_threshold", T::FiniteNumber},
      {"adaptive_white_choke_lightness_threshold", T::FiniteNumber},
      {"total_ink_budget_pct", T::FiniteNumber},
      {"max_white_pct", T::FiniteNumber},
      {"min_white_pct", T::FiniteNumber},
      {"white_choke_adaptive_min_width_dots", T::Integer},
      {"adaptive_white_choke_min_width_dots", T::Integer},
      {"output_channel_map", T::Array},
      {"icc", T::Object},
  };
  for (const auto& [key, type] : kTypes) {
    if (!check_job_settings_field_type(root, key, type, error)) return false;
  }
  return true;
}

// Refines `device` from the file; fails on unknown tokens and invalid board/head pairs.
bool check_device(const nlohmann::json& root, DeviceSelection& device, std::string* error) {
  // The board is settled before the head because the pair rules below depend on it. `device`
  // arrives as the base settings' selection, so a file that names only a head is judged against
  // the base board.
  if (const auto* board = find_json_member(root, "device_board")) {
    const auto parsed = try_parse_device_board(string_of(*board));
    if (!parsed)
      return fail_with_message(
          error, job_settings_unsupported_value_message("device_board", string_of(*board)));
    device.board = *parsed;
  }
  const auto* head = find_json_member(root, "print_head");
  if (head) {
    const auto parsed = try_parse_print_head(string_of(*head));
    if (!parsed)
      return fail_with_message(
          error, job_settings_unsupported_value_message("print_head", string_of(*head)));
    device.head = *parsed;
    // Two boards are tied to one head each. With board BYHX, a file asking for xp600 parses as a
    // known head but still fails here.
    if (device.board == DeviceBoard::BYHX && device.head != PrintHead::i3200)
      return fail_with_message(error,
                               "Job settings field 'print_head' must be i3200 for BYHX devices.");
    if (device.board == DeviceBoard::Senyang && device.head != PrintHead::xp600)
      return fail_with_message(
          error, "Job settings field 'print_head' must be xp600 for Senyang devices.");
  } else if (device.board == DeviceBoard::BYHX) {
    // The file names no head, so the board's only permitted one replaces whatever the base had.
    // With an xp600 base and a file that holds just the board BYHX, the head becomes i3200 instead
    // of failing. For other boards the base head stays.
    device.head = PrintHead::i3200;
  } else if (device.board == DeviceBoard::Senyang) {
    device.head = PrintHead::xp600;
  }
  return true;
}

// Expects the selection as refined by check_device, since the same id can be valid for one device
// and not for another. A file without the id passes.
bool check_print_mode(const nlohmann::json& root, DeviceSelection device, std::string* error) {
  const auto* member = find_json_member(root, "print_mode_id");
  if (!member) return true;
  const std::string& id = string_of(*member);
  if (find_print_mode(device, id)) return true;
  if (const PrintMode* row = find_hoson_i3200_print_mode(id)) {
    // An id from the Hoson i3200 table is also accepted on another device, provided that mapping
    // it there changes neither resolution nor bits per pixel. If one of the three differs, the job
    // would print in another mode than the file names, so the id is refused.
    const PrintMode mapped = map_print_mode_to_device(device, *row);
    if (mapped.x_dpi == row->x_dpi && mapped.y_dpi == row->y_dpi &&
        mapped.bits_per_pixel == row->bits_per_pixel)
      return true;
  }
  return fail_with_message(error, "Job settings field 'print_mode_id' has unsupported value '" +
                                      id + "' for the selected device.");
}

// Besides checking, this fills `map` with the map the job would use, and the ICC check afterwards
// relies on it. It needs the refined device, because the limit and the default length both depend
// on it.
bool check_channels(const nlohmann::json& root, DeviceSelection device, const JobSettings& base,
                    OutputChannelMap& map, std::string* error) {
  const std::size_t limit = max_output_channel_count(device);
  const std::size_t default_length = default_output_channel_map(device).size();
  // The same test as supports_extra_output_channels: extras need slots beyond the default map.
  const bool room_for_extras = limit > default_length;
  const auto* extras_flag = find_json_member(root, "extra_output_channels_enabled");
  if (extras_flag && extras_flag->get<bool>() && !room_for_extras) {
    return fail_with_message(error,
                             "Job settings field 'extra_output_channels_enabled' is not supported "
                             "by the selected device.");
  }

  // Starting value for a file without its own map: the base map, completed for the device the file
  // selects.
  map = effective_output_channel_map(device, base.output_channel_map);
  if (const auto* array = find_json_member(root, "output_channel_map")) {
    // Checked before any element is parsed, so an oversized array is turned down without walking
    // it.
    if (array->size() > limit) {
      return fail_with_message(
          error, "Job settings field 'output_channel_map' exceeds the device limit of " +
                     std::to_string(limit) + " entries.");
    }
    OutputChannelMap parsed;
    for (std::size_t i = 0; i < array->size(); ++i) {
      const nlohmann::json& element = (*array)[i];
      // check_types saw only that the member is an array, so each element's type is tested here,
      // before string_of relies on it.
      if (!element.is_string())
        return fail_with_message(error, channel_map_prefix(i) + "]' must be a string.");
      const std::string& token = string_of(element);
      // Comes before parsing, so an overlong token never reaches the message below that quotes the
      // token back.
      if (token.size() > kIccMaxStringBytes)
        return fail_with_message(error, channel_map_prefix(i) + "]' is too large.");
      const auto channel = try_parse_output_channel(token);
      if (!channel) {
        return fail_with_message(
            error, channel_map_prefix(i) + "]' has unsupported value '" + token + "'.");
      }
      if (is_extra_output_channel(static_cast<int>(*channel)) && !room_for_extras) {
        return fail_with_message(
            error,
            channel_map_prefix(i) + "]' selects an extra channel unsupported by the device.");
      }
      parsed.push_back(*channel);
    }
    // A short list is completed from the device default before it is judged. On BYHX, whose
    // default is Y, M, C, K, W, the list ["C"] becomes C, M, C, K, W.
    map = effective_output_channel_map(device, parsed);
  }

  // Only an explicit false is held against the map; a file that leaves the flag out may list extra
  // channels without setting it.
  if (extras_flag && !extras_flag->get<bool>() && supports_extra_output_channels(device)) {
    for (std::size_t i = 0; i < map.size(); ++i) {
      // A slot past the default length counts as extra whatever ink it holds. With a six-entry
      // default, a C at index 6 is an active extra, while Off there is not.
      const bool active_extra = is_extra_output_channel(static_cast<int>(map[i])) ||
                                (i >= default_length && map[i] != OutputChannel::Off);
      if (active_extra) {
        return fail_with_message(error,
                                 "Job settings field 'extra_output_channels_enabled' is false but "
                                 "output_channel_map contains active extra channels.");
      }
    }
  }
  return true;
}

}  // namespace

// A missing version passes, and the caller then treats the file as unversioned. The type is
// checked before the number is read, because get<std::int64_t> would convert a fraction or a
// boolean instead of refusing it.
bool check_job_settings_schema_version(const nlohmann::json& root, std::string* error) {
  const auto* version = find_json_member(root, "schema_version");
  if (!version) return true;
  if (!check_job_settings_field_type(root, "schema_version", T::Integer, error)) return false;
  const std::int64_t value = version->get<std::int64_t>();
  if (value == 1) return true;
  return fail_with_message(error, "Job settings field 'schema_version' has unsupported value " +
                                      std::to_string(value) + ".");
}

// Stops at the first failure. `base` supplies what the file leaves out (device, channel map, ICC
// settings) and is not modified; the refined device and map are locals used only for checking. The
// order matters: root type, version, names, field types, device, then everything that depends on
// the device.
bool validate_job_settings_json(const nlohmann::json& root, const JobSettings& base,
                                std::string* error) {
  if (!root.is_object())
    return fail_with_message(error, "Job settings root must be a JSON object.");
  if (!check_job_settings_schema_version(root, error)) return false;
  // Decides whether the key names are held against the list below, and is handed on to the ICC
  // check as well.
  const bool versioned = root.contains("schema_version");
  if (!versioned) {
    const bool names_ok = check_job_settings_field_names(
        root,
        {"color_resampling", "color_resampling_linear_light", "color_resampling_mode",
         "device_board", "extra_output_channels_enabled", "icc", "max_length_in", "max_white_pct",
         "min_white_pct", "nesting_gap_in", "output_channel_map", "print_head", "print_mode_id",
         "screening_phase_policy", "sheet_margin_bottom_in", "sheet_margin_left_in",
         "sheet_margin_right_in", "sheet_margin_top_in", "sheet_placement_mode", "sheet_width_in",
         "total_ink_budget_pct", "white_choke_adaptive_lightness_threshold",
         "white_choke_adaptive_min_width_dots", "white_choke_adaptive_protect_light_enabled",
         "white_choke_algorithm", "white_choke_amount_px_at_300dpi", "white_choke_enabled",
         "white_generation_mode", "white_ink_limit_enabled", "white_resampling",
         "white_resampling_mode",
         // Older keys, read but never written.
         "repeated_file_gap_in", "use_color_expansion_over_white", "expansion_amount_px_at_300dpi",
         "white_choke_strategy", "adaptive_white_choke_min_width_dots",
         "adaptive_white_choke_protect_light_enabled", "adaptive_white_choke_lightness_threshold"},
        "", error);
    if (!names_ok) return false;
  }
  if (!check_types(root, error)) return false;

  DeviceSelection device = base.device;
  if (!check_device(root, device, error)) return false;
  if (!check_print_mode(root, device, error)) return false;
  OutputChannelMap map;
  if (!check_channels(root, device, base, map, error)) return false;

  if (!validate_sheet_placement_field(root, "sheet_placement_mode", error)) return false;
  if (!validate_screening_phase_policy_field(root, "screening_phase_policy", error)) return false;
  // The current and the older key go through the same check, so a bad value in either one fails
  // the file, even when both are present.
  for (const char* key : {"white_choke_algorithm", "white_choke_strategy"}) {
    if (!validate_white_choke_algorithm_field(root, key, error)) return false;
  }
  for (const char* key :
       {"color_resampling_mode", "color_resampling", "white_resampling_mode", "white_resampling"}) {
    if (!validate_resampling_field(root, key, error)) return false;
  }

  if (const auto* mode = find_json_member(root, "white_generation_mode")) {
    const std::string& token = string_of(*mode);
    if (!parse_white_generation_mode_legacy(token).recognized) {
      return fail_with_message(
          error, job_settings_unsupported_value_message("white_generation_mode", token));
    }
  }

  if (const auto* icc = find_json_member(root, "icc")) {
    // Uses the map left by check_channels, so this must stay after it.
    if (!validate_icc_section_json(*icc, map, base.icc, versioned, error)) return false;
  }
  return true;
}

}  // namespace ryn
