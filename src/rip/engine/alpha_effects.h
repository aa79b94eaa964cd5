#pragma once

// The alpha effects of the image-processing settings on an RGBA image, in place: colour knockout,
// then either the halftone (a screen pattern or blue-noise dots that make every partly
// transparent pixel fully opaque or fully transparent) or, with halftone off, the post-upscale
// alpha cleanup. Used by the processed-effects pipeline and by the AI upscaler's post-processing.

#include <cstdint>
#include <string>
#include <vector>

#include "rip/engine/mask_cache.h"
#include "settings/image_processing.h"

namespace ryn {

struct AlphaEffectStats {
  std::uint64_t cleared_alpha = 0;         // made fully transparent by the alpha cleanup
  std::uint64_t halftone_opaque = 0;       // made opaque by the halftone
  std::uint64_t halftone_transparent = 0;  // made transparent by the halftone
  std::uint64_t knockout_cleared = 0;      // made fully transparent by the knockout
  std::uint64_t knockout_softened = 0;     // alpha lowered by the knockout's soft edge

  bool operator==(const AlphaEffectStats&) const = default;
};

// Applies the effects of a normalised copy of `settings` to `image` (width x height pixels of
// R, G, B, A, rows top to bottom, no padding). `stats` (optional) is zeroed, then receives the
// counters. On failure returns false and sets `error` (optional): "Empty image dimensions." and
// "RGBA buffer size does not match image dimensions." leave the image untouched; the blue-noise
// halftone without its masks fails after the knockout has been applied. `error` is left alone on
// success. An exception thrown inside a row chunk reaches the caller after every chunk ended.
bool apply_halftone_effect(std::vector<std::uint8_t>& image, std::uint32_t width,
                           std::uint32_t height, const ImageProcessingSettings& settings,
                           AlphaEffectStats* stats = nullptr, std::string* error = nullptr);

// The same with a given number of row chunks instead of effect_row_chunk_count (at least 1, at
// most one per row). The result never depends on the chunk count.
bool apply_halftone_effect_in_chunks(std::vector<std::uint8_t>& image, std::uint32_t width,
                                     std::uint32_t height, const ImageProcessingSettings& settings,
                                     std::uint32_t chunk_count, AlphaEffectStats* stats = nullptr,
                                     std::string* error = nullptr);

// Row chunks for an image: 1 below 524,288 pixels or 64 rows, else at most 12, the hardware
// threads (2 when unknown) and one per 64 rows.
std::uint32_t effect_row_chunk_count(std::uint32_t width, std::uint32_t height,
                                     std::uint32_t hardware_threads);

// The process-wide blue-noise masks of the halftone (1024 x 1024, 6 masks, sigma 1.5, version 5,
// default search folders), built at the first call on any thread. A failed build is final for the
// process: later calls return nullptr with the same text in `error` (optional).
const MaskCache* shared_mask_cache(std::string* error = nullptr);

}  // namespace ryn
