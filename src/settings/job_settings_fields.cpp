/*
 * Moves job settings between a JSON document and the record in both directions, and puts into
 * words the white choke values that lie outside their ranges. A read has two steps in a fixed
 * order: read_job_settings_fields lays the document over a record that already holds the fallback
 * values, then apply_job_settings_read_rules fits the result to its device. Within the first step
 * the device comes first, because print mode and channel map are read against it, and the white
 * generation mode comes before the ink limit it may switch on. No state is kept between calls.
 */
#include "settings/job_settings_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "settings/effective_job_settings.h"
#include "settings/job_settings_log.h"
#include "settings/settings_value_readers.h"

namespace ryn {

namespace {

using nlohmann::json;

// Floor for sheet width and maximum length, so that zero or a negative number cannot give a sheet
// without size. Gap and margins have 0 as their floor instead.
constexpr float kMinSheetLengthIn = 0.01f;

// The current key, or the older key when the current one is absent.
const json* find_either(const json& object, std::string_view key, std::string_view older_key,
                        std::string_view* used = nullptr) {
  // The older key counts only when the current one is absent; a current key of the wrong type
  // still hides it. `used` gets the older key even when neither is there, so it means something
  // only together with a non-null result.
  if (const auto* v = find_json_member(object, key)) {
    if (used) *used = key;
    return v;
  }
  if (used) *used = older_key;
  return find_json_member(object, older_key);
}

// Null stands both for an absent member and for one that is not a string, so callers need a single
// test. The pointer refers into the document and must not outlive it.
const std::string* string_member(const json* v) {
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// A number such as 1 or a string such as "true" is not taken for a boolean; `out` then stays as it
// was.
void read_bool(const json* v, bool& out) {
  if (v && v->is_boolean()) out = v->get<bool>();
}

// `out` is written only on success, which lets callers share one variable among several keys as
// long as they use it only after a true result.
bool read_number(const json* v, double& out) {
  if (!v || !v->is_number()) return false;
  out = v->get<double>();
  return true;
}

// A double as a float; a finite value beyond the float range becomes infinite (the conversion
// itself would be undefined).
float as_float(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The comparison is written so that NaN, which compares false, also ends at `low`. With a floor of
// 0, -3 gives 0 and 2.5 stays 2.5; there is no upper bound here.
float at_least(double value, float low) {
  const float f = as_float(value);
  return f > low ? f : low;
}

// A number as the operator reads it: the shortest text that reads back as it ("2.5", "16").
std::string format_setting_number(double value) {
  char text[32];
  // std::to_chars ignores the locale, so the decimal sign is a point everywhere. It writes no
  // terminating zero, hence the string is built from the end pointer.
  const std::to_chars_result made = std::to_chars(text, text + sizeof text, value);
  return made.ec == std::errc() ? std::string(text, made.ptr) : std::string("?");
}

// The one number form of both documents: the stored float widened to double.
double json_number(float value) { return static_cast<double>(value); }

// These two boards fix the print head, whatever head was set before; with other boards the head
// stays as it is.
void apply_board_rule(DeviceSelection& device) {
  if (device.board == DeviceBoard::BYHX) device.head = PrintHead::i3200;
  if (device.board == DeviceBoard::Senyang) device.head = PrintHead::xp600;
}

void read_device(const json& root, JobSettings& s) {
  if (const auto* token = string_member(find_json_member(root, "device_board"))) {
    s.device.board = parse_device_board_field(*token, "device_board", s.device.board);
    apply_board_rule(s.device);
  }
  if (const auto* token = string_member(find_json_member(root, "print_head"))) {
    s.device.head = parse_print_head_field(*token, "print_head", PrintHead::i3200);
    // The rule runs again because the head token was just stored over its first result: a BYHX
    // board with an xp600 token must still end with i3200.
    apply_board_rule(s.device);
  }
  // The id and the map below are interpreted for s.device, so they have to wait until board and
  // head are settled.
  if (const auto* id = string_member(find_json_member(root, "print_mode_id")))
    read_print_mode_id(*id, s);
  if (const auto* map = find_json_member(root, "output_channel_map"); map && map->is_array())
    s.output_channel_map = parse_output_channel_map_json(*map, s.device);
  read_bool(find_json_member(root, "extra_output_channels_enabled"),
            s.extra_output_channels_enabled);
}

void read_sheet(const json& root, JobSettings& s) {
  double v = 0;
  if (read_number(find_either(root, "nesting_gap_in", "repeated_file_gap_in"), v))
    s.nesting_gap_in = at_least(v, 0.0f);
  if (read_number(find_json_member(root, "sheet_width_in"), v))
    s.sheet_width_in = at_least(v, kMinSheetLengthIn);
  if (read_number(find_json_member(root, "max_length_in"), v))
    s.max_length_in = at_least(v, kMinSheetLengthIn);
  if (read_number(find_json_member(root, "sheet_margin_left_in"), v))
    s.sheet_margin_left_in = at_least(v, 0.0f);
  if (read_number(find_json_member(root, "sheet_margin_right_in"), v))
    s.sheet_margin_right_in = at_least(v, 0.0f);
  if (read_number(find_json_member(root, "sheet_margin_top_in"), v))
    s.sheet_margin_top_in = at_least(v, 0.0f);
  if (read_number(find_json_member(root, "sheet_margin_bottom_in"), v))
    s.sheet_margin_bottom_in = at_least(v, 0.0f);
  // The fallback handed to the parser is the fixed default, not the record's current value; that
  // value is kept when the key is absent or not a string.
  if (const auto* token = string_member(find_json_member(root, "sheet_placement_mode"))) {
    s.sheet_placement_mode = parse_sheet_placement_mode_field(*token, "sheet_placement_mode",
                                                              SheetPlacementMode::AlignCenter);
  }
  // This key is read here for each document, although write_job_settings_fields does not set it;
  // the job settings store writes it by itself.
  if (const auto* token = string_member(find_json_member(root, "screening_phase_policy"))) {
    s.screening_phase_policy = parse_screening_phase_policy_field(
        *token, "screening_phase_policy", ScreeningPhasePolicy::SheetLockedLegacy);
  }
}

// Returns whether the legacy "InkBudget" mode asked for the white ink limit.
bool read_white_generation(const json& root, JobSettings& s) {
  const auto* token = string_member(find_json_member(root, "white_generation_mode"));
  if (token == nullptr) return false;
  const WhiteGenerationModeLegacyParse parsed = parse_white_generation_mode_legacy(*token);
  if (!parsed.recognized) {
    job_settings_log::warn("JobSettings: unknown white_generation_mode '" + *token +
                           "' ignored; using Auto.");
    return false;
  }
  s.white_generation_mode = parsed.mode;
  // The mode has already been set from the parse; these three names decide only whether the
  // migration is logged.
  if (*token == "SourceCoverage" || *token == "SolidUnderbase" || *token == "InkBudget") {
    job_settings_log::warn("JobSettings: legacy white_generation_mode '" + *token +
                           "' migrated to Auto");
  }
  if (parsed.ink_budget)
    job_settings_log::warn("JobSettings: legacy InkBudget maps to white_ink_limit_enabled.");
  // Handed back instead of applied, because a white_ink_limit_enabled key in the same document
  // takes precedence. read_resampling_and_ink makes that choice.
  return parsed.ink_budget;
}

void read_choke(const json& root, JobSettings& s) {
  double v = 0;
  read_bool(find_either(root, "white_choke_enabled", "use_color_expansion_over_white"),
            s.white_choke_enabled);
  if (read_number(
          find_either(root, "white_choke_amount_px_at_300dpi", "expansion_amount_px_at_300dpi"), v))
    s.white_choke_amount_px_at_300dpi = clamp_white_choke_amount_px(as_float(v));
  {
    // Holds the key that supplied the token, so that the parser is given the name the file really
    // uses.
    std::string_view used;
    if (const auto* token = string_member(
            find_either(root, "white_choke_algorithm", "white_choke_strategy", &used))) {
      s.white_choke_algorithm =
          parse_white_choke_algorithm_field(*token, used, WhiteChokeAlgorithm::production);
    }
  }
  // Rounded to a whole number first: 2.6 gives 3. The bounds 0 and 17 lie one step outside the
  // range of 1 to 16, so 1e12 becomes 17 and -5 becomes 0, and clamp_choke_min_width_dots settles
  // the rest.
  if (read_number(find_either(root, "white_choke_adaptive_min_width_dots",
                              "adaptive_white_choke_min_width_dots"),
                  v) &&
      std::isfinite(v)) {
    // Bounded before the conversion so that no value can overflow the integer.
    s.white_choke_adaptive_min_width_dots =
        clamp_choke_min_width_dots(static_cast<std::int32_t>(std::clamp(std::round(v), 0.0, 17.0)));
  }
  read_bool(find_either(root, "white_choke_adaptive_protect_light_enabled",
                        "adaptive_white_choke_protect_light_enabled"),
            s.white_choke_adaptive_protect_light_enabled);
  if (read_number(find_either(root, "white_choke_adaptive_lightness_threshold",
                              "adaptive_white_choke_lightness_threshold"),
                  v) &&
      std::isfinite(v)) {
    // Bounded in double precision: a huge finite value must clamp to 100, not become infinite.
    s.white_choke_adaptive_lightness_threshold =
        clamp_lightness_threshold_pct(static_cast<float>(std::clamp(v, -1.0, 101.0)));
  }
}

void read_resampling_and_ink(const json& root, JobSettings& s, bool ink_budget) {
  {
    std::string_view used;
    if (const auto* token =
            string_member(find_either(root, "color_resampling_mode", "color_resampling", &used)))
      s.color_resampling_mode = parse_resampling_mode_field(*token, used, ResamplingMode::smooth);
  }
  read_bool(find_json_member(root, "color_resampling_linear_light"),
            s.color_resampling_linear_light);
  {
    std::string_view used;
    if (const auto* token =
            string_member(find_either(root, "white_resampling_mode", "white_resampling", &used)))
      s.white_resampling_mode = parse_resampling_mode_field(*token, used, ResamplingMode::smooth);
  }
  // A present key decides even when it is not a boolean: the limit then keeps its value and the
  // InkBudget request is dropped. Only when the key is absent does InkBudget switch the limit on.
  if (const auto* flag = find_json_member(root, "white_ink_limit_enabled")) {
    read_bool(flag, s.white_ink_limit_enabled);
  } else if (ink_budget) {
    s.white_ink_limit_enabled = true;
  }
  double v = 0;
  // The three percentages are taken without a clamp here; apply_job_settings_read_rules calls
  // clamp_white_ink_percentages once they are all in the record.
  if (read_number(find_json_member(root, "total_ink_budget_pct"), v))
    s.total_ink_budget_pct = as_float(v);
  if (read_number(find_json_member(root, "max_white_pct"), v)) s.max_white_pct = as_float(v);
  if (read_number(find_json_member(root, "min_white_pct"), v)) s.min_white_pct = as_float(v);
}

}  // namespace

void read_print_mode_id(const std::string& id, JobSettings& s) {
  // The order matters for an id found in both lists: the device's own row is copied as it is and
  // does not go through the mapping. The device must be final before the call, and an unknown id
  // passes without a log line.
  if (const PrintMode* row = find_print_mode(s.device, id)) {
    s.print_mode = *row;
  } else if (const PrintMode* legacy = find_hoson_i3200_print_mode(id)) {
    s.print_mode = map_print_mode_to_device(s.device, *legacy);
  }
}

void write_job_settings_fields(json& o, const JobSettings& s) {
  o["device_board"] = device_board_name(s.device.board);
  o["print_head"] = print_head_name(s.device.head);
  // An empty id is a state of the record only; the document gets the id of the device's default
  // mode. The channel map below is resolved for the device in the same way before it is written.
  o["print_mode_id"] = s.print_mode.id.empty() ? default_print_mode_id(s.device) : s.print_mode.id;
  o["output_channel_map"] =
      output_channel_map_to_json(effective_output_channel_map(s.device, s.output_channel_map));
  o["extra_output_channels_enabled"] = s.extra_output_channels_enabled;
  // Widening shows the float's own rounding in the file: 0.1f is written as 0.10000000149011612.
  // Rounding to a nicer text here would break the promise of an exact way back.
  o["nesting_gap_in"] = json_number(s.nesting_gap_in);
  o["sheet_width_in"] = json_number(s.sheet_width_in);
  o["max_length_in"] = json_number(s.max_length_in);
  o["sheet_margin_left_in"] = json_number(s.sheet_margin_left_in);
  o["sheet_margin_right_in"] = json_number(s.sheet_margin_right_in);
  o["sheet_margin_top_in"] = json_number(s.sheet_margin_top_in);
  o["sheet_margin_bottom_in"] = json_number(s.sheet_margin_bottom_in);
  o["sheet_placement_mode"] = sheet_placement_mode_name(s.sheet_placement_mode);
  o["white_generation_mode"] = white_generation_mode_name(s.white_generation_mode);
  o["white_choke_enabled"] = s.white_choke_enabled;
  o["white_choke_amount_px_at_300dpi"] = json_number(s.white_choke_amount_px_at_300dpi);
  o["white_choke_algorithm"] = white_choke_algorithm_name(s.white_choke_algorithm);
  o["white_choke_adaptive_min_width_dots"] = s.white_choke_adaptive_min_width_dots;
  o["white_choke_adaptive_protect_light_enabled"] = s.white_choke_adaptive_protect_light_enabled;
  o["white_choke_adaptive_lightness_threshold"] =
      json_number(s.white_choke_adaptive_lightness_threshold);
  // The same value goes under both names. The reader prefers color_resampling_mode and falls back
  // to color_resampling, so the two must not drift apart; the white pair below follows the same
  // rule.
  o["color_resampling"] = resampling_mode_name(s.color_resampling_mode);
  o["color_resampling_mode"] = resampling_mode_name(s.color_resampling_mode);
  o["color_resampling_linear_light"] = s.color_resampling_linear_light;
  o["white_resampling"] = resampling_mode_name(s.white_resampling_mode);
  o["white_resampling_mode"] = resampling_mode_name(s.white_resampling_mode);
  o["white_ink_limit_enabled"] = s.white_ink_limit_enabled;
  o["total_ink_budget_pct"] = json_number(s.total_ink_budget_pct);
  o["max_white_pct"] = json_number(s.max_white_pct);
  o["min_white_pct"] = json_number(s.min_white_pct);
}

// Looks at the document again rather than at the record, since the record holds only the clamped
// values. It chooses between current and older key just as the read does, so the text speaks of
// the number that was really taken. The result is empty when nothing was out of range.
std::vector<std::string> job_settings_values_out_of_range(const json& root, const JobSettings& read) {
  std::vector<std::string> said;
  // The white choke's own range: the settings dialogs offer no more, and the RIP takes no more.
  const auto check = [&](std::string_view key, std::string_view older_key, double low, double high,
                         double used, std::string_view unit) {
    std::string_view name;
    const json* value = find_either(root, key, older_key, &name);
    double stated = 0;
    // Past this line `value` is known to be non-null, which the dump below relies on. The limits
    // themselves are allowed: 16 dots give no text, 17 do.
    if (!read_number(value, stated) || !std::isfinite(stated) || (stated >= low && stated <= high)) return;
    // For a stated 20 dots the finished text is "white_choke_adaptive_min_width_dots is 20, more
    // than the 16 dots the white choke takes; 16 is used". The unit appears only in the text for
    // values that are too large.
    std::string text = std::string(name) + " is " + value->dump() + ", ";
    text += stated > high ? "more than the " + format_setting_number(high) + std::string(unit) + " the white choke takes"
                          : "less than " + format_setting_number(low);
    said.push_back(text + "; " + format_setting_number(used) + " is used");
  };
  // The choke's width is set in Job Settings as a level of twice its pixels
  // (white_choke_step_from_amount): the words give that level, as the dialog shows it, so that
  // the operator does not set the level to the file's number of pixels.
  {
    std::string_view name;
    const json* value = find_either(root, "white_choke_amount_px_at_300dpi", "expansion_amount_px_at_300dpi", &name);
    double stated = 0;
    if (read_number(value, stated) && std::isfinite(stated) && (stated < 0.0 || stated > 2.5)) {
      const auto level = [](double px) { return "Choke level " + format_setting_number(2.0 * px); };
      // A stated 5 gives "Choke level 10 in Job Settings, more than the Choke level (0-5) takes;
      // Choke level 5 is used", as 2 x 5 = 10 and the clamped 2.5 px is level 5.
      said.push_back(std::string(name) + " is " + value->dump() + ": " + level(stated) + " in Job Settings, " +
                     (stated > 2.5 ? "more than the Choke level (0-5) takes" : "less than 0") + "; " +
                     level(read.white_choke_amount_px_at_300dpi) + " is used");
    }
  }
  check("white_choke_adaptive_min_width_dots", "adaptive_white_choke_min_width_dots", 1.0, 16.0,
        read.white_choke_adaptive_min_width_dots, " dots");
  check("white_choke_adaptive_lightness_threshold", "adaptive_white_choke_lightness_threshold", 0.0, 100.0,
        read.white_choke_adaptive_lightness_threshold, " % lightness");
  return said;
}

void read_job_settings_fields(const json& root, JobSettings& s) {
  read_device(root, s);
  read_sheet(root, s);
  const bool ink_budget = read_white_generation(root, s);
  read_choke(root, s);
  read_resampling_and_ink(root, s, ink_budget);
}

void apply_job_settings_read_rules(JobSettings& s) {
  clamp_white_ink_percentages(s);
  // Mode and map are fitted to the device before the extra channels are looked at, because the
  // flag below is derived from the fitted map and not from the one in the document.
  s.print_mode = map_print_mode_to_device(s.device, s.print_mode);
  s.output_channel_map = effective_output_channel_map(s.device, s.output_channel_map);
  // The flag survives only on a device that supports extra channels, but a map that already uses
  // them sets it even if the document says false. Without that second part the strip below would
  // remove channels the map uses.
  s.extra_output_channels_enabled =
      (s.extra_output_channels_enabled && supports_extra_output_channels(s.device)) ||
      uses_extra_output_channels(s.device, s.output_channel_map);
  normalize_byhx_i3200_channel_map(s);
  if (!s.extra_output_channels_enabled)
    s.output_channel_map = strip_extra_output_channels(s.device, s.output_channel_map);
  s.white_choke_algorithm = reduce_white_choke_algorithm(s.white_choke_algorithm);
  // The read clamps these two as well, but only values it found in the document. Values that came
  // with the record the document was laid over are brought into range here.
  s.white_choke_adaptive_min_width_dots =
      clamp_choke_min_width_dots(s.white_choke_adaptive_min_width_dots);
  s.white_choke_adaptive_lightness_threshold =
      clamp_lightness_threshold_pct(s.white_choke_adaptive_lightness_threshold);
  // Tested on the final mode, whether it came from the document or from the base record.
  // derive_job_settings_from_rip_settings keeps the same rule for records built without a
  // document.
  if (s.color_resampling_mode == ResamplingMode::hard) s.color_resampling_linear_light = false;
}

}  // namespace ryn
