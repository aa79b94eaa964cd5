#pragma once

// The source metadata of one file row as the metadata task probes it and the runtime caches it by
// row id. The workspace file keeps the identity part (with the lifecycle flag) and what the probe
// measured; a later start takes the measures back without reading the file while it is unchanged,
// and probes it again otherwise.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/base/icc_profile_name.h"
#include "input/base/source_identity.h"

namespace ryn::gui::runtime {

struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// What a successful probe measured of a source page.
struct SourceMeasures {
  std::int32_t page_count = 1;
  std::int32_t source_kind = 0;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  float dpi_x = 96.0f;
  float dpi_y = 96.0f;
  float print_width_in = 0.0f;
  float print_height_in = 0.0f;
  std::int32_t channel_count = 0;
  bool has_extra_channels = false;
  PixelRect content_bounds;
  PixelRect crop;
  bool crop_checked = false;
  bool auto_crop = false;  // Auto Crop was on for the probe: the crop and print size follow it
  bool cmyk = false;       // CMYK colour: converted from the job's input CMYK profile
  EmbeddedProfile embedded_profile;  // the colour profile the file carries (never used)

  friend bool operator==(const SourceMeasures&, const SourceMeasures&) = default;
};

struct RuntimeFilePreviewMeta {
  std::string source_path;
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  std::int32_t source_kind = 0;  // 3: PDF
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  float dpi_x = 96.0f;
  float dpi_y = 96.0f;
  float print_width_in = 0.0f;
  float print_height_in = 0.0f;
  std::int32_t channel_count = 0;
  bool has_extra_channels = false;  // spot or extra channels
  bool cmyk = false;                // CMYK colour (a TIFF or Photoshop file); else RGB
  // The colour profile the file carries: reported on the row, never used (colour converts from
  // the job's input profile).
  EmbeddedProfile embedded_profile;
  // The reader's words when the file states a resolution no artwork has (dpi_x and dpi_y are
  // then those of a file that states none); empty otherwise. Not kept by the workspace.
  std::string resolution_note;
  // The names of the picture's channels in spot inks (a Photoshop document's, a separated
  // TIFF's), which print only where the job has spot ink slots for them. Not kept by the
  // workspace.
  std::vector<std::string> spot_channels;
  PixelRect content_bounds;         // alpha content bounds
  PixelRect crop;                   // the crop in use
  bool crop_checked = false;
  std::string crop_error;
  SourceIdentitySnapshot identity;
  bool has_identity = false;  // `identity` was recorded for this row
  bool source_lifecycle_managed = false;
  bool loaded = false;  // set only by a successful metadata probe
  std::string error;    // why a probe failed (not loaded); empty otherwise
  // Why the source could not be read when the workspace was saved, as the row said it, for the
  // file `identity` names: while that file is unchanged the row is marked again without reading
  // it or saying it again. Set by the workspace restore; empty once the row has been read.
  std::string remembered_refusal;
  bool probed_with_auto_crop = false;
  // What a probe of an earlier session measured of the file `identity` names, set by the
  // workspace restore (not loaded): while that file is unchanged and Auto Crop as it was, the
  // metadata task takes these back instead of reading the file.
  std::optional<SourceMeasures> remembered_measures;
};

inline SourceMeasures source_measures_of(const RuntimeFilePreviewMeta& meta) {
  return SourceMeasures{meta.page_count,     meta.source_kind,     meta.pixel_width,
                        meta.pixel_height,   meta.dpi_x,           meta.dpi_y,
                        meta.print_width_in, meta.print_height_in, meta.channel_count,
                        meta.has_extra_channels, meta.content_bounds, meta.crop,
                        meta.crop_checked,   meta.probed_with_auto_crop, meta.cmyk,
                        meta.embedded_profile};
}

inline void put_source_measures(RuntimeFilePreviewMeta& meta, const SourceMeasures& measures) {
  meta.page_count = measures.page_count;
  meta.source_kind = measures.source_kind;
  meta.pixel_width = measures.pixel_width;
  meta.pixel_height = measures.pixel_height;
  meta.dpi_x = measures.dpi_x;
  meta.dpi_y = measures.dpi_y;
  meta.print_width_in = measures.print_width_in;
  meta.print_height_in = measures.print_height_in;
  meta.channel_count = measures.channel_count;
  meta.has_extra_channels = measures.has_extra_channels;
  meta.content_bounds = measures.content_bounds;
  meta.crop = measures.crop;
  meta.crop_checked = measures.crop_checked;
  meta.probed_with_auto_crop = measures.auto_crop;
  meta.cmyk = measures.cmyk;
  meta.embedded_profile = measures.embedded_profile;
}

}  // namespace ryn::gui::runtime
