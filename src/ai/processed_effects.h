#pragma once

// The processed effects of a preparation row (background removal, colour knockout, halftone) on
// its decoded RGBA pixels, in that fixed order, with the visible bounds of the result; and the
// cache file name of an effect preview, keyed over everything that changes the picture.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/background_removal.h"
#include "ai/background_removal_options.h"
#include "settings/image_processing.h"

namespace ryn {

struct ProcessedEffectsRequest {
  std::vector<std::uint8_t> pixels;  // R, G, B, A; rows top to bottom, no padding; consumed
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ImageProcessingSettings settings;
  BackgroundRemovalOptions background_options;  // with the fill-hint mask at the image's size
  bool background_removal_enabled = false;
  bool knockout_enabled = false;
  bool halftone_enabled = false;
};

struct VisibleBounds {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const VisibleBounds&) const = default;
};

struct ProcessedEffectsResult {
  std::vector<std::uint8_t> pixels;  // the whole processed image, not cropped
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  VisibleBounds visible_bounds;  // smallest rectangle holding every pixel with alpha above 0
  bool ok = false;               // every step succeeded and some pixel is visible
  std::string error;
};

// The failure of a request whose effects left no pixel visible.
inline constexpr const char* kProcessedEffectsNothingVisible = "Processed effects produced no visible pixels.";

// The background removal the pipeline calls: remove_background, or a stand-in of a test.
using BackgroundRemover = std::function<BackgroundRemovalResult(
    const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
    BackgroundRemovalOptions options)>;

// Runs the enabled effects; never throws. The pixels move from the request into the result. The
// first form removes backgrounds with remove_background and shares its runs as
// SharedProcessedEffects does (one instance for the process); the second runs once with `remove`.
ProcessedEffectsResult run_processed_effects_pipeline(ProcessedEffectsRequest request);
ProcessedEffectsResult run_processed_effects_pipeline(ProcessedEffectsRequest request,
                                                      const BackgroundRemover& remove);

// A 64-bit key of everything that decides a request's result: the pixels and their size, the
// enabled effects and their settings as the pipeline applies them (cancellation is no part of it).
std::uint64_t processed_effects_request_key(const ProcessedEffectsRequest& request);

// Pipeline runs that identical requests share. The processed preview and the processed source of
// a row ask for the same pixels when their sizes agree, and the background removal of each (an
// AI pass) is the slow part: a request made while the same request runs waits for that run and
// takes a copy of its result, and one made after it takes a copy of a result kept from the last
// runs (their pixels within `kept_bytes`, newest first). Only a successful result is shared: a
// request that waited for a run that failed (or was cancelled) runs by itself. Thread-safe.
class SharedProcessedEffects {
 public:
  explicit SharedProcessedEffects(BackgroundRemover remove,
                                  std::uint64_t kept_bytes = std::uint64_t{64} << 20);
  ~SharedProcessedEffects();
  SharedProcessedEffects(const SharedProcessedEffects&) = delete;
  SharedProcessedEffects& operator=(const SharedProcessedEffects&) = delete;

  ProcessedEffectsResult run(ProcessedEffectsRequest request);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct EffectPreviewCacheRequest {
  std::string cache_dir;  // UTF-8 folder of the cache file
  std::string file_stem;  // first part of the file name ("runtime_effect_preview")
  std::string source_path;
  std::string preview_source_path;  // the source, or an AI-upscaled copy of it
  std::uint64_t preview_source_size = 0;
  std::uint64_t preview_source_write_time = 0;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  std::uint32_t reserved[4] = {0, 0, 0, 0};
  std::uint32_t page_index = 0;
  ImageProcessingSettings settings;  // the row's effect-only settings
  BackgroundRemovalOptions background_options;
};

// cache_dir / (file_stem + "_" + key + ".png") as UTF-8, the key being 16 lowercase hexadecimal
// digits of a 64-bit FNV-1a over every field that changes the preview, independent of the
// process locale. Creates cache_dir with its parents;
// a folder that cannot be created still yields the path (the later write fails).
std::string effect_preview_cache_path(const EffectPreviewCacheRequest& request);

}  // namespace ryn
