#pragma once

// Metadata of a TIFF or Photoshop source: size, resolution and what each sample of a pixel is.

#include <cstdint>
#include <string>
#include <vector>

#include "core/loaded_image.h"
#include "input/base/icc_profile_name.h"

namespace ryn {

struct RasterMeta {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples_per_pixel = 0;
  std::uint16_t bits_per_sample = 8;
  float x_resolution = 0.0f;  // as stored
  float y_resolution = 0.0f;
  std::uint16_t resolution_unit = 0;  // 1 none, 2 inch, 3 centimetre
  float x_dpi = 0.0f;                 // normalised to dots per inch
  float y_dpi = 0.0f;
  std::uint8_t big_container = 0;  // BigTIFF, or PSB
  std::uint8_t rgb = 0;            // RGB and grayscale sources
  std::uint8_t gray = 0;
  std::uint8_t min_is_white = 0;
  // At least one Spot channel comes from an unspecified ExtraSamples entry: the loader inverts
  // the samples of every Spot channel.
  std::uint8_t spot_inverted = 0;
  std::vector<ChannelInfo> channels;  // in classification order, not necessarily by index
  // The colour profile the file carries (the TIFF ICC tag); reported, never used to convert.
  EmbeddedProfile embedded_profile;
  // What the operator is told of the resolution the file states (one no artwork has, which x_dpi
  // and y_dpi do not follow, or one that prints it under a tenth of an inch: resolution_note);
  // empty otherwise.
  std::string resolution_note;
};

}  // namespace ryn
