#pragma once

// The source metadata of one file row as the metadata task probes it and the runtime caches it by
// row id. The workspace file keeps only the identity part (with the lifecycle flag); everything
// else is probed again after a restart.

#include <cstdint>
#include <string>

#include "input/base/source_identity.h"

namespace ryn::gui::runtime {

struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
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
};

}  // namespace ryn::gui::runtime
