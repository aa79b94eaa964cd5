#pragma once

// The body of a metadata task: what a row needs to know about its source before it can be
// sized, previewed, nested or ripped (pixel size, resolution, pages, channels, the visible
// content and the file's identity). Any thread; uses only its arguments and the probe services.

#include <cstdint>
#include <functional>
#include <string>

#include "ai/source_resolution.h"
#include "input/decode/image_metadata_probe.h"
#include "runtime/core/file_preview_meta.h"
#include "runtime/previews/raster_preview.h"
#include "settings/image_processing.h"

namespace ryn::gui::runtime {

// What the probe reaches outside itself; every empty member takes the real service.
struct FilePreviewMetaProbeEnv {
  std::function<std::int64_t()> steady_now_ns;
  PreviewTelemetryWriter telemetry;  // "event=preview_metadata_breakdown" lines
  std::function<ImageMetadata(const std::string& path, std::uint32_t page)> probe_image;
  std::function<ai::ContentBounds(const ImageSourceRef& source)> content_bounds;
  // What the RIP meets opening the source (check_raster_source); throws its refusal.
  std::function<void(const ImageSourceRef& source)> check_rip;
};

// A PDF page is checked against the RIP's limits as well (check_raster_source): a page the RIP
// would refuse is refused here, in the RIP's words, so that a row never promises a RIP that
// the RIP then refuses.
// The probe writes its timing line when the whole probe took 75 ms or more, or the image probe
// or the alpha-bounds stage 50 ms or more. A failing image probe leaves `loaded` false with its
// text in `error`; a failing alpha-bounds stage keeps the rest with `crop_error` set. Neither is
// logged here: the caller says a refusal once, in the operator's words, on the row it is for. An
// exception of the identity capture, or one that is not a std::exception, reaches the caller.
RuntimeFilePreviewMeta probe_file_preview_meta(const std::string& source_path,
                                               std::int32_t page_index,
                                               const ImageProcessingSettings& settings,
                                               const FilePreviewMetaProbeEnv& env = {});

}  // namespace ryn::gui::runtime
