#pragma once

// The preview effect settings of one preparation row, kept by the runtime per row id.

#include <cstddef>
#include <cstdint>

#include "ai/background_removal_options.h"
#include "settings/image_processing.h"

namespace ryn::gui::runtime {

// Indexes of the four preview effect row sets (ProductQtRuntimeService::preview_effect_rows).
inline constexpr std::size_t kAiUpscaleRows = 0;
inline constexpr std::size_t kBackgroundRemovalRows = 1;
inline constexpr std::size_t kHalftoneRows = 2;
inline constexpr std::size_t kKnockoutRows = 3;

struct RuntimePreviewEffectSettings {
  // The row's halftone and knockout parameters besides the copied global fields.
  ImageProcessingSettings settings;
  BackgroundRemovalOptions background;
  std::uint64_t hint_generation =
      0;  // raised whenever the background hints are cleared or rescaled
  // Kept equal to the row's membership in the effect sets and to the matching enabled flags.
  bool background_on = false;
  bool halftone_on = false;
  bool knockout_on = false;
  bool processed_crop_on = false;
};

// The options a preview or a RIP really uses on this machine: ryn::effective_background_removal_
// settings with this platform's BEN2 runtime (without it Auto and BEN2 run as flat_background on
// "cpu").
BackgroundRemovalOptions effective_background_removal_settings(BackgroundRemovalOptions options);

}  // namespace ryn::gui::runtime
