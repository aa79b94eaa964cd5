#pragma once

// The operator's application settings record, stored whole in settings.json.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "settings/filename_copies.h"
#include "settings/image_processing.h"
#include "settings/output_settings.h"
#include "settings/rip_performance.h"
#include "settings/sheet_annotation.h"

namespace ryn {

struct DeviceSelection;

// One ink channel's linearisation. A lut of exactly 256 entries replaces the limit/gamma curve;
// any other length is ignored.
struct LinearizationChannel {
  float limit = 255.0f;  // 0..255, 255 = 100 %
  float gamma = 1.0f;    // 0.1..5
  std::vector<float> lut;

  bool operator==(const LinearizationChannel&) const = default;
};

// Indexed like the output channel codes 0..19 (20 is "Off" and has no entry).
inline constexpr std::size_t kLinearizationChannelCount = 20;
using LinearizationChannels = std::array<LinearizationChannel, kLinearizationChannelCount>;

// settings.json name of channel `index` ("C", "M", ..., "FL Purple"); empty when out of range.
std::string_view linearization_channel_name(std::size_t index);
// The per-channel factory defaults (C/M 220 @ 1.2, Y 190 @ 1.4, K 150 @ 1.5, others 255 @ 1.0).
LinearizationChannels default_linearization_channels();

// The output section is the base record: its fields keep their settings.json names here, and
// output_settings() is the section whole.
struct RipSettings : OutputSettings {
  RipSettings();

  LinearizationChannels channels;
  std::string last_tiff_path;
  std::string print_mode_id = "720x1800_6pass";
  float nesting_gap_in = 0.5f;
  float sheet_width_in = 23.0f;
  float max_length_in = 120.0f;
  std::string default_nesting_mode = "box";     // "box", "vector", "vector_grouped"
  std::string width_policy = "content_bounds";  // the only accepted value
  std::string ui_language = "en";
  std::string display_units = "in";  // "in", "mm", "cm", "m"
  std::string last_seen_release_notes_key;
  RipPerformanceSettings rip_performance;
  FilenameCopiesSettings filename_copies;
  ImageProcessingSettings image_processing;
  SheetAnnotationSettings sheet_annotations;

  // The File Output extension with its leading dot for `device` (the device default for
  // "auto"); false with a message for an unreadable mode or an invalid custom extension.
  bool effective_output_extension(const DeviceSelection& device, std::string& extension,
                                  std::string* error) const;

  bool operator==(const RipSettings&) const = default;
};

// 256-entry table from input level 0..255 to output level 0..255. Never fails: non-finite and
// out-of-range inputs are cleaned.
std::vector<float> linearization_lut_for_channel(const LinearizationChannel& channel);
// One table per output channel code, in order; codes outside 0..19 (Off included) get identity.
std::vector<std::vector<float>> linearization_luts_for_output_channels(
    const LinearizationChannels& channels, const std::vector<std::int32_t>& output_channel_codes);

enum class RipSettingsLoadStatus : std::int32_t {
  Missing = 0,  // no settings file: defaults in use (a success)
  Loaded = 1,
  Invalid = 2,
  Oversized = 3,
  IoError = 4,
};

struct RipSettingsLoadResult {
  RipSettingsLoadStatus status = RipSettingsLoadStatus::IoError;
  RipSettings settings;  // defaults unless status is Loaded
  std::string path;
  std::string message;  // empty on success
  // Loaded, but these values could not be read and have their defaults: one text each, naming
  // the setting, what the file held and where ("gamma holds a number out of range (1e999999) at
  // line 3, column 12, byte offset 40"). The file as it was is kept as `unreadable_copy`.
  std::vector<std::string> unreadable_values;
  std::string unreadable_copy;  // empty when no copy was made (or none was needed)
};

inline bool rip_settings_load_succeeded(RipSettingsLoadStatus status) {
  return status == RipSettingsLoadStatus::Missing || status == RipSettingsLoadStatus::Loaded;
}

}  // namespace ryn
