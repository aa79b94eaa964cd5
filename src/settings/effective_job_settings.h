#pragma once

// Effective job settings: a base record with an optional override laid over it, brought into a
// form the selected device can print (its own print mode and channel map, extra channels only
// where there is room, every numeric field in range), and the reverse step that computes the
// override turning a base record into an edited copy.

#include <cstdint>
#include <optional>

#include "settings/job_settings.h"

namespace ryn {

JobSettings normalize_job_settings_for_device(
    const JobSettings& base, const std::optional<JobSettingsOverride>& override_settings = {});

JobSettingsOverride diff_job_settings(const JobSettings& base, const JobSettings& edited);

bool job_settings_override_has_any_field(const JobSettingsOverride& override_settings);

// NaN or infinity -> 0; else clamped to 0..100.
float clamp_percent_value(float value);
// NaN or infinity -> 85; else clamped to 0..100.
float clamp_lightness_threshold_pct(float value);
std::int32_t clamp_choke_min_width_dots(std::int32_t value);
// Clamped to 0..2.5 pixels at 300 dpi; NaN -> the default 0.5, so the RIP never sees a NaN.
float clamp_white_choke_amount_px(float value);
// Any percentage above 100 resets all three to 50/100/60; otherwise each is clamped and the
// minimum white is kept at or below the maximum.
void clamp_white_ink_percentages(JobSettings& settings);
// Adaptive and hybrid stay; every other value becomes production.
WhiteChokeAlgorithm reduce_white_choke_algorithm(WhiteChokeAlgorithm algorithm);

// For BYHX with i3200 and extras enabled: a ten-entry map. Other settings are left alone.
void normalize_byhx_i3200_channel_map(JobSettings& settings);

// The dialogs offer the choke amount in six steps of 0.5 px.
float white_choke_amount_from_step(int step);
int white_choke_step_from_amount(float amount, bool choke_enabled);

}  // namespace ryn
