#pragma once

// The record of everything that decides how one job is printed, the override that a nest or a
// single file carries on top of it, and the load result of the job settings store.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/device_catalog.h"
#include "settings/icc_settings.h"
#include "settings/job_settings_tokens.h"
#include "settings/output_channel.h"

namespace ryn {

// The print mode of a new record: the values of the default mode with an empty id, which stands
// for "the device's default print mode" until a device is known.
PrintMode job_settings_default_print_mode();

struct JobSettings {
  JobSettings();

  DeviceSelection device;
  PrintMode print_mode;
  IccSettings icc;
  // Empty: the device's default map applies.
  OutputChannelMap output_channel_map;
  bool extra_output_channels_enabled = false;
  float nesting_gap_in = 0.5f;
  float sheet_width_in = 23.0f;
  float max_length_in = 120.0f;
  float sheet_margin_left_in = 0.0f;
  float sheet_margin_right_in = 0.0f;
  float sheet_margin_top_in = 0.0f;
  float sheet_margin_bottom_in = 0.0f;
  SheetPlacementMode sheet_placement_mode = SheetPlacementMode::AlignCenter;
  ScreeningPhasePolicy screening_phase_policy = ScreeningPhasePolicy::SheetLockedLegacy;
  WhiteGenerationMode white_generation_mode = WhiteGenerationMode::Auto;
  bool white_choke_enabled = true;
  float white_choke_amount_px_at_300dpi = 0.5f;
  WhiteChokeAlgorithm white_choke_algorithm = WhiteChokeAlgorithm::production;
  std::int32_t white_choke_adaptive_min_width_dots = 1;
  bool white_choke_adaptive_protect_light_enabled = true;
  float white_choke_adaptive_lightness_threshold = 85.0f;
  ResamplingMode color_resampling_mode = ResamplingMode::smooth;
  bool color_resampling_linear_light = false;
  ResamplingMode white_resampling_mode = ResamplingMode::smooth;
  bool white_ink_limit_enabled = false;
  float total_ink_budget_pct = 50.0f;
  float max_white_pct = 100.0f;
  float min_white_pct = 60.0f;

  friend bool operator==(const JobSettings&, const JobSettings&) = default;
};

// ICC handling of an override.
enum class IccOverrideMode : std::int32_t {
  Inherit = 0,   // keep the base section
  Disable = 1,   // the base section with enabled cleared
  Override = 2,  // the override's own section
};

// The fields in which an edited JobSettings differs from a base one; absent fields leave the
// base value in force.
struct JobSettingsOverride {
  std::optional<DeviceSelection> device;
  std::optional<PrintMode> print_mode;
  std::int32_t icc_mode = 0;  // IccOverrideMode
  std::optional<IccSettings> icc;
  std::optional<OutputChannelMap> output_channel_map;
  std::optional<bool> extra_output_channels_enabled;
  std::optional<float> nesting_gap_in;
  std::optional<float> sheet_width_in;
  std::optional<float> max_length_in;
  std::optional<float> sheet_margin_left_in;
  std::optional<float> sheet_margin_right_in;
  std::optional<float> sheet_margin_top_in;
  std::optional<float> sheet_margin_bottom_in;
  std::optional<SheetPlacementMode> sheet_placement_mode;
  std::optional<ScreeningPhasePolicy> screening_phase_policy;
  std::optional<WhiteGenerationMode> white_generation_mode;
  std::optional<bool> white_choke_enabled;
  std::optional<float> white_choke_amount_px_at_300dpi;
  std::optional<WhiteChokeAlgorithm> white_choke_algorithm;
  std::optional<std::int32_t> white_choke_adaptive_min_width_dots;
  std::optional<bool> white_choke_adaptive_protect_light_enabled;
  std::optional<float> white_choke_adaptive_lightness_threshold;
  std::optional<ResamplingMode> color_resampling_mode;
  std::optional<bool> color_resampling_linear_light;
  std::optional<ResamplingMode> white_resampling_mode;
  std::optional<bool> white_ink_limit_enabled;
  std::optional<float> total_ink_budget_pct;
  std::optional<float> max_white_pct;
  std::optional<float> min_white_pct;

  friend bool operator==(const JobSettingsOverride&, const JobSettingsOverride&) = default;
};

enum class JobSettingsLoadStatus : std::int32_t {
  Missing = 0,  // no file: the settings are the derived defaults (usable)
  Loaded = 1,
  Invalid = 2,
  Oversized = 3,
  IoError = 4,
};

enum class JobSettingsLoadSource : std::int32_t {
  JobSettingsFile = 0,        // job_settings.json
  LegacyIccSettingsFile = 1,  // icc_settings.json
};

struct JobSettingsLoadResult {
  JobSettingsLoadStatus status = JobSettingsLoadStatus::IoError;
  JobSettingsLoadSource source = JobSettingsLoadSource::JobSettingsFile;
  // The loaded settings, or the derived defaults to use when nothing could be loaded.
  JobSettings settings;
  std::string path;
  std::string message;  // empty for Missing and Loaded
  // Loaded, but these values could not be read and have their defaults (as for settings.json,
  // RipSettingsLoadResult); the file as it was is kept as `unreadable_copy`.
  std::vector<std::string> unreadable_values;
  std::string unreadable_copy;
  // Loaded, with these values brought into their ranges (job_settings_values_out_of_range): said
  // at start, in the window's log.
  std::vector<std::string> values_out_of_range;
};

inline bool job_settings_load_usable(JobSettingsLoadStatus status) {
  return status == JobSettingsLoadStatus::Missing || status == JobSettingsLoadStatus::Loaded;
}

JobSettingsLoadResult make_job_settings_load_result(JobSettingsLoadStatus status, std::string path,
                                                    const JobSettings& settings,
                                                    std::string message,
                                                    JobSettingsLoadSource source);

}  // namespace ryn
