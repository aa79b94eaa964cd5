/*
 * Lays an optional override over base job settings and fits the result to the selected device, and
 * computes an override from a base and an edited record. Normalizing settles the device first,
 * because the print mode, the channel map and the extra-channel flag all depend on it, then
 * applies the override's fields, and last applies the limits that also cover inherited values. The
 * diff passes several fields through the same mapping, clamping and reducing helpers before it
 * compares them, so differences that vanish there produce no override. Neither direction changes
 * its inputs; the helpers taking a non-const JobSettings edit it in place.
 */
#include "settings/effective_job_settings.h"

#include <algorithm>
#include <cmath>

namespace ryn {

namespace {

constexpr float kMinSheetLengthIn = 0.01f;
constexpr float kMaxChokeAmountPx = 2.5f;
constexpr float kDefaultChokeAmountPx = 0.5f;
constexpr float kDefaultLightnessThresholdPct = 85.0f;
// Two floats closer than this count as equal when an override is computed.
constexpr double kFloatTolerance = 0.00001;

// The value, but never below `low`; a NaN gives `low`.
float at_least(float value, float low) { return value >= low ? value : low; }

// Written as a negated <= so that a NaN on either side counts as different, even against another
// NaN. With a plain > such a change would go unnoticed.
bool floats_differ(float a, float b) {
  return !(std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= kFloatTolerance);
}

// An empty optional means "not overridden" and leaves the field as it was. No range check happens
// here, so fields with limits need a clamp before or after.
template <typename T>
void take(const std::optional<T>& value, T& field) {
  if (value) field = *value;
}

// Leaves `out` untouched when the values match, so it has to arrive empty. Differences within the
// tolerance are dropped: 0.25 against 0.250001 records nothing.
void set_float_if_changed(float base, float edited, std::optional<float>& out) {
  if (floats_differ(base, edited)) out = edited;
}

template <typename T>
void set_if_changed(const T& base, const T& edited, std::optional<T>& out) {
  if (!(base == edited)) out = edited;
}

}  // namespace

// The finite check comes first because std::clamp returns a NaN unchanged, and infinity would
// become 100 instead of 0.
float clamp_percent_value(float value) {
  if (!std::isfinite(value)) return 0.0f;
  return std::clamp(value, 0.0f, 100.0f);
}

float clamp_lightness_threshold_pct(float value) {
  if (!std::isfinite(value)) return kDefaultLightnessThresholdPct;
  return std::clamp(value, 0.0f, 100.0f);
}

std::int32_t clamp_choke_min_width_dots(std::int32_t value) { return std::clamp(value, 1, 16); }

// Infinity is not caught by the NaN test and is clamped like other numbers, to 2.5 or 0.
float clamp_white_choke_amount_px(float value) {
  // A NaN would otherwise pass every comparison and reach the RIP's choke radius.
  if (std::isnan(value)) return kDefaultChokeAmountPx;
  return std::clamp(value, 0.0f, kMaxChokeAmountPx);
}

// Treats the three percentages as one group, so all of them must already hold their final values
// when this is called.
void clamp_white_ink_percentages(JobSettings& settings) {
  // Tested before any clamping, since a value of 150 cut to 100 could no longer trigger the reset.
  // Positive infinity also resets the group, while a NaN fails these comparisons and becomes 0
  // below.
  if (settings.total_ink_budget_pct > 100.0f || settings.max_white_pct > 100.0f ||
      settings.min_white_pct > 100.0f) {
    const JobSettings defaults;
    settings.total_ink_budget_pct = defaults.total_ink_budget_pct;
    settings.max_white_pct = defaults.max_white_pct;
    settings.min_white_pct = defaults.min_white_pct;
    return;
  }
  settings.total_ink_budget_pct = clamp_percent_value(settings.total_ink_budget_pct);
  settings.max_white_pct = clamp_percent_value(settings.max_white_pct);
  settings.min_white_pct = clamp_percent_value(settings.min_white_pct);
  // Runs after the single clamps so that it compares finite values. A minimum of 70 with a maximum
  // of 50 ends as 50 and 50; the maximum is the one that holds.
  if (settings.min_white_pct > settings.max_white_pct)
    settings.min_white_pct = settings.max_white_pct;
}

WhiteChokeAlgorithm reduce_white_choke_algorithm(WhiteChokeAlgorithm algorithm) {
  if (algorithm == WhiteChokeAlgorithm::adaptive || algorithm == WhiteChokeAlgorithm::hybrid)
    return algorithm;
  return WhiteChokeAlgorithm::production;
}

// Reads the extras flag, so the flag must be final before the call.
void normalize_byhx_i3200_channel_map(JobSettings& settings) {
  if (settings.device.board != DeviceBoard::BYHX || settings.device.head != PrintHead::i3200 ||
      !settings.extra_output_channels_enabled) {
    return;
  }
  // Every BYHX i3200 printer file carries ten slots once extras are on.
  constexpr std::size_t kSlots = 10;
  // A map that already uses extra channels keeps its assignments and is padded with Off, or cut,
  // to ten entries. A map without them is replaced by the device's full map, because the flag
  // alone does not say which extras go where.
  if (uses_extra_output_channels(settings.device, settings.output_channel_map)) {
    OutputChannelMap map =
        effective_output_channel_map(settings.device, settings.output_channel_map);
    map.resize(kSlots, OutputChannel::Off);
    settings.output_channel_map = std::move(map);
  } else {
    settings.output_channel_map = full_output_channel_map(settings.device);
  }
}

// Steps outside 0..5 are pulled to the nearest end: step 3 gives 1.5 px, step 9 gives 2.5 px.
float white_choke_amount_from_step(int step) {
  return static_cast<float>(std::clamp(step, 0, 5)) * 0.5f;
}

// Picks the nearest step, with halves rounded up: 1.3 px doubles to 2.6 and gives step 3, 0.25 px
// gives step 1, and 0.2 px gives step 0. The negated comparison also sends a NaN to step 0.
int white_choke_step_from_amount(float amount, bool choke_enabled) {
  if (!choke_enabled || !(amount > 0.0f)) return 0;
  // Bounded before rounding so that huge amounts cannot overflow the integer conversion.
  const double doubled = std::min(2.0 * static_cast<double>(amount), 5.0);
  return std::clamp(static_cast<int>(std::round(doubled)), 0, 5);
}

// Looks only at whether something is stated, not at whether it would change a given base: an
// optional holding the same value as the base still counts.
bool job_settings_override_has_any_field(const JobSettingsOverride& o) {
  return o.icc_mode != 0 || !(o == JobSettingsOverride{});
}

// Works on a copy of the base. The order of the steps matters, since later ones read the device,
// map and flag set by earlier ones.
JobSettings normalize_job_settings_for_device(const JobSettings& base,
                                              const std::optional<JobSettingsOverride>& ovr) {
  JobSettings r = base;
  if (ovr && ovr->device) r.device = *ovr->device;
  const DeviceSelection device = r.device;

  // The override's mode when it states a full one, else the base's, mapped to the device once.
  const bool mode_overridden = ovr && ovr->print_mode && ovr->print_mode->x_dpi != 0 &&
                               ovr->print_mode->y_dpi != 0 && ovr->print_mode->passes != 0;
  r.print_mode =
      map_print_mode_to_device(device, mode_overridden ? *ovr->print_mode : r.print_mode);
  r.output_channel_map = effective_output_channel_map(device, r.output_channel_map);
  // A map that uses extra channels turns the flag on even if the base left it off. The support
  // check follows, so a device without room for extras ends with the flag off either way.
  r.extra_output_channels_enabled =
      r.extra_output_channels_enabled || uses_extra_output_channels(device, r.output_channel_map);
  if (!supports_extra_output_channels(device)) r.extra_output_channels_enabled = false;

  if (ovr) {
    const JobSettingsOverride& o = *ovr;
    // The new map can only switch the flag on. An explicit flag in the override is handled after
    // it and therefore wins, so an override can carry a map with extras and still turn them off.
    if (o.output_channel_map) {
      r.output_channel_map = effective_output_channel_map(device, *o.output_channel_map);
      r.extra_output_channels_enabled = r.extra_output_channels_enabled ||
                                        uses_extra_output_channels(device, r.output_channel_map);
    }
    if (o.extra_output_channels_enabled) {
      r.extra_output_channels_enabled =
          supports_extra_output_channels(device) && *o.extra_output_channels_enabled;
    }
    // Disabling keeps the base's other ICC fields and clears only `enabled`. An Override mode
    // without an ICC record falls through both branches and leaves the base's ICC settings in
    // force.
    if (o.icc_mode == static_cast<std::int32_t>(IccOverrideMode::Disable)) {
      r.icc = base.icc;
      r.icc.enabled = false;
    } else if (o.icc_mode == static_cast<std::int32_t>(IccOverrideMode::Override) && o.icc) {
      r.icc = *o.icc;
    }

    // Gaps and margins may be zero, while sheet width and maximum length are held at 0.01 inch or
    // more, so neither becomes zero or negative here. A NaN in the override ends at the lower
    // bound.
    if (o.nesting_gap_in) r.nesting_gap_in = at_least(*o.nesting_gap_in, 0.0f);
    if (o.sheet_margin_left_in) r.sheet_margin_left_in = at_least(*o.sheet_margin_left_in, 0.0f);
    if (o.sheet_margin_right_in) r.sheet_margin_right_in = at_least(*o.sheet_margin_right_in, 0.0f);
    if (o.sheet_margin_top_in) r.sheet_margin_top_in = at_least(*o.sheet_margin_top_in, 0.0f);
    if (o.sheet_margin_bottom_in)
      r.sheet_margin_bottom_in = at_least(*o.sheet_margin_bottom_in, 0.0f);
    if (o.sheet_width_in) r.sheet_width_in = at_least(*o.sheet_width_in, kMinSheetLengthIn);
    if (o.max_length_in) r.max_length_in = at_least(*o.max_length_in, kMinSheetLengthIn);

    take(o.sheet_placement_mode, r.sheet_placement_mode);
    take(o.screening_phase_policy, r.screening_phase_policy);
    take(o.white_generation_mode, r.white_generation_mode);
    take(o.white_choke_enabled, r.white_choke_enabled);
    take(o.white_choke_adaptive_protect_light_enabled,
         r.white_choke_adaptive_protect_light_enabled);
    take(o.color_resampling_mode, r.color_resampling_mode);
    take(o.color_resampling_linear_light, r.color_resampling_linear_light);
    take(o.white_resampling_mode, r.white_resampling_mode);
    take(o.white_ink_limit_enabled, r.white_ink_limit_enabled);
    // The percentages are taken over unclamped on purpose: clamp_white_ink_percentages below must
    // see a raw value above 100 to reset the group.
    take(o.total_ink_budget_pct, r.total_ink_budget_pct);
    take(o.max_white_pct, r.max_white_pct);
    take(o.min_white_pct, r.min_white_pct);
    if (o.white_choke_amount_px_at_300dpi)
      r.white_choke_amount_px_at_300dpi =
          clamp_white_choke_amount_px(*o.white_choke_amount_px_at_300dpi);
    if (o.white_choke_algorithm)
      r.white_choke_algorithm = reduce_white_choke_algorithm(*o.white_choke_algorithm);
    if (o.white_choke_adaptive_min_width_dots)
      r.white_choke_adaptive_min_width_dots =
          clamp_choke_min_width_dots(*o.white_choke_adaptive_min_width_dots);
    if (o.white_choke_adaptive_lightness_threshold)
      r.white_choke_adaptive_lightness_threshold =
          clamp_lightness_threshold_pct(*o.white_choke_adaptive_lightness_threshold);

    clamp_white_ink_percentages(r);
  }

  // Repeated outside the override block because the base's own values may be out of range too. For
  // values already clamped above, a second pass changes nothing.
  r.white_choke_amount_px_at_300dpi =
      clamp_white_choke_amount_px(r.white_choke_amount_px_at_300dpi);
  r.white_choke_algorithm = reduce_white_choke_algorithm(r.white_choke_algorithm);
  r.white_choke_adaptive_min_width_dots =
      clamp_choke_min_width_dots(r.white_choke_adaptive_min_width_dots);
  r.white_choke_adaptive_lightness_threshold =
      clamp_lightness_threshold_pct(r.white_choke_adaptive_lightness_threshold);

  // Comes after every change to the flag. With extras on, the BYHX map gets its ten entries; with
  // extras off, that call does nothing and the strip below removes the extra channels.
  normalize_byhx_i3200_channel_map(r);
  if (!r.extra_output_channels_enabled)
    r.output_channel_map = strip_extra_output_channels(device, r.output_channel_map);
  if (r.color_resampling_mode == ResamplingMode::hard) r.color_resampling_linear_light = false;
  return r;
}

// Fields that match stay empty in the result, so they keep following the base.
JobSettingsOverride diff_job_settings(const JobSettings& base, const JobSettings& edited) {
  JobSettingsOverride o;
  const DeviceSelection device = edited.device;
  // On a device change the base's map and mode belong to another device, so the new device's
  // defaults serve as the reference for comparison.
  const bool device_changed = !(edited.device == base.device);
  OutputChannelMap base_map;
  if (device_changed) {
    o.device = edited.device;
    base_map = default_output_channel_map(device);
  } else {
    base_map = effective_output_channel_map(base.device, base.output_channel_map);
  }
  const OutputChannelMap edited_map =
      effective_output_channel_map(device, edited.output_channel_map);

  const PrintMode base_mode = device_changed
                                  ? default_print_mode(device)
                                  : map_print_mode_to_device(base.device, base.print_mode);
  const PrintMode edited_mode = map_print_mode_to_device(device, edited.print_mode);
  // Modes are compared by the id of the row they map to, so two records that land on the same row
  // count as equal. The edited mode is stored as given; normalizing maps it again.
  if (base_mode.id != edited_mode.id) o.print_mode = edited.print_mode;

  if (edited_map != base_map) o.output_channel_map = edited_map;

  // The base's own flag counts only while the device is unchanged. On both sides a map with extra
  // channels implies the flag.
  const bool base_flag = (!device_changed && base.extra_output_channels_enabled) ||
                         uses_extra_output_channels(device, base_map);
  const bool edited_flag =
      edited.extra_output_channels_enabled || uses_extra_output_channels(device, edited_map);
  if (base_flag != edited_flag) o.extra_output_channels_enabled = edited_flag;

  set_float_if_changed(base.nesting_gap_in, edited.nesting_gap_in, o.nesting_gap_in);
  set_float_if_changed(base.sheet_width_in, edited.sheet_width_in, o.sheet_width_in);
  set_float_if_changed(base.max_length_in, edited.max_length_in, o.max_length_in);
  set_float_if_changed(base.sheet_margin_left_in, edited.sheet_margin_left_in,
                       o.sheet_margin_left_in);
  set_float_if_changed(base.sheet_margin_right_in, edited.sheet_margin_right_in,
                       o.sheet_margin_right_in);
  set_float_if_changed(base.sheet_margin_top_in, edited.sheet_margin_top_in, o.sheet_margin_top_in);
  set_float_if_changed(base.sheet_margin_bottom_in, edited.sheet_margin_bottom_in,
                       o.sheet_margin_bottom_in);
  set_float_if_changed(base.white_choke_amount_px_at_300dpi, edited.white_choke_amount_px_at_300dpi,
                       o.white_choke_amount_px_at_300dpi);
  set_float_if_changed(base.total_ink_budget_pct, edited.total_ink_budget_pct,
                       o.total_ink_budget_pct);
  set_float_if_changed(base.max_white_pct, edited.max_white_pct, o.max_white_pct);
  set_float_if_changed(base.min_white_pct, edited.min_white_pct, o.min_white_pct);

  // Clamped before comparing, so 120 against 100 is no change, and a NaN against 85 is none
  // either.
  const float base_threshold =
      clamp_lightness_threshold_pct(base.white_choke_adaptive_lightness_threshold);
  const float edited_threshold =
      clamp_lightness_threshold_pct(edited.white_choke_adaptive_lightness_threshold);
  if (std::fabs(static_cast<double>(base_threshold) - static_cast<double>(edited_threshold)) >
      kFloatTolerance) {
    o.white_choke_adaptive_lightness_threshold = edited_threshold;
  }
  // Two different algorithms that both reduce to production count as equal.
  set_if_changed(reduce_white_choke_algorithm(base.white_choke_algorithm),
                 reduce_white_choke_algorithm(edited.white_choke_algorithm),
                 o.white_choke_algorithm);
  set_if_changed(clamp_choke_min_width_dots(base.white_choke_adaptive_min_width_dots),
                 clamp_choke_min_width_dots(edited.white_choke_adaptive_min_width_dots),
                 o.white_choke_adaptive_min_width_dots);

  set_if_changed(base.sheet_placement_mode, edited.sheet_placement_mode, o.sheet_placement_mode);
  set_if_changed(base.screening_phase_policy, edited.screening_phase_policy,
                 o.screening_phase_policy);
  set_if_changed(base.white_generation_mode, edited.white_generation_mode, o.white_generation_mode);
  set_if_changed(base.white_choke_enabled, edited.white_choke_enabled, o.white_choke_enabled);
  set_if_changed(base.white_choke_adaptive_protect_light_enabled,
                 edited.white_choke_adaptive_protect_light_enabled,
                 o.white_choke_adaptive_protect_light_enabled);
  set_if_changed(base.color_resampling_mode, edited.color_resampling_mode, o.color_resampling_mode);
  set_if_changed(base.color_resampling_linear_light, edited.color_resampling_linear_light,
                 o.color_resampling_linear_light);
  set_if_changed(base.white_resampling_mode, edited.white_resampling_mode, o.white_resampling_mode);
  set_if_changed(base.white_ink_limit_enabled, edited.white_ink_limit_enabled,
                 o.white_ink_limit_enabled);

  // Switching ICC off is recorded as a mode alone, without a copy of the record. Every other
  // difference, including one between two disabled records, stores the whole edited record.
  if (!edited.icc.enabled && base.icc.enabled) {
    o.icc_mode = static_cast<std::int32_t>(IccOverrideMode::Disable);
  } else if (!(edited.icc == base.icc)) {
    o.icc_mode = static_cast<std::int32_t>(IccOverrideMode::Override);
    o.icc = edited.icc;
  }
  return o;
}

}  // namespace ryn
