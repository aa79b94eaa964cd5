#pragma once

// Classical background removal: keys out a flat background colour (the operator's manual colour
// or the colour border detection finds) by its L*a*b* distance, removes the candidates connected
// to the image border (or all of them), tidies the mask and writes a soft, never-too-thin edge.

#include <cstdint>
#include <optional>
#include <vector>

#include "ai/background_border.h"
#include "ai/background_removal.h"

namespace ryn {

inline constexpr const char* kClassicalProviderId = "classical_flat_background";
inline constexpr const char* kAutoComplexBorderWarning =
    "Auto mode fell back to classical removal on a complex border because AI removal is unavailable.";

// `options` are sanitised; `requested_method` becomes the result's method (0 when auto mode runs
// this path); `detection` is one the caller already made for this image. Never throws for bad
// input: a buffer of the wrong size fails in the result.
BackgroundRemovalResult remove_flat_background(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                               std::uint32_t height, const BackgroundRemovalOptions& options,
                                               std::int32_t requested_method,
                                               const std::optional<BorderBackgroundDetection>& detection);

}  // namespace ryn
