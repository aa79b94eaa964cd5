#pragma once

// The operator's fill hints for background removal: the hint-brush text commands, the brush and
// flood-fill edits of the hint mask inside BackgroundRemovalOptions, resizing the mask to a new
// source size, and the semi-transparent overlay that shows the marks on a preview. The functions
// keep no state; they work on the caller's copy of the options.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ai/background_removal_options.h"

namespace ryn {

struct BackgroundHintRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const BackgroundHintRect&) const = default;
};

struct BackgroundHintCommand {
  std::string command;
  std::uint32_t source_width = 0;  // size of the image the mask belongs to
  std::uint32_t source_height = 0;
  // That image's RGBA bytes; only fill hints need them. Not owned.
  const std::vector<std::uint8_t>* source_pixels = nullptr;
  // The part of the image the command's normalised coordinates refer to; zero width or height
  // stands for the whole image.
  BackgroundHintRect source_rect;
};

// Keep marks are drawn as 0x76146344, remove marks as 0x84843030 (0xAARRGGBB words).
inline constexpr std::uint32_t kBackgroundHintKeepOverlay = 0x76146344u;
inline constexpr std::uint32_t kBackgroundHintRemoveOverlay = 0x84843030u;

struct BackgroundHintOverlay {
  std::int32_t width_px = 0;
  std::int32_t height_px = 0;
  std::uint64_t signature = 0;
  // width_px x height_px words, 0xAARRGGBB; shared read-only with the preview once built.
  std::shared_ptr<const std::vector<std::uint32_t>> pixels;
};

// Runs one hint command on `options`, adding one to `revision` per change. Returns false only for
// a text that is no hint command. `refresh` (asks the caller to rebuild the preview) and `error`
// are cleared first. Malformed commands are handled without any change and without an error; an
// error ("background hint source dimensions are empty", "background hint mask size mismatch",
// "background fill hint needs source RGBA pixels") leaves the options unchanged.
bool apply_background_hints(BackgroundRemovalOptions& options, std::uint64_t& revision,
                            const BackgroundHintCommand& command, bool* refresh = nullptr,
                            std::string* error = nullptr);

// Brings the hint mask to width x height by nearest neighbour (0 x 0 with no bytes when a side
// is 0); an inconsistent mask is replaced by an empty one of the new size.
void resize_background_hint_mask(BackgroundRemovalOptions& options, std::uint32_t width,
                                 std::uint32_t height);

// The marks drawn for a target_width x target_height preview, cut to `target_rect`, at most 4096
// pixels a side and 16,000,000 pixels. All zero with no buffer when there is nothing to show.
BackgroundHintOverlay render_background_hint_overlay(const BackgroundRemovalOptions& options,
                                                     std::uint64_t revision, std::int32_t target_width,
                                                     std::int32_t target_height,
                                                     BackgroundHintRect target_rect);

}  // namespace ryn
