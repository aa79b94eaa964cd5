/*
 * Gathers what a row needs to know about one source page and returns it as a single metadata
 * record. The steps run in order: file identity, image probe with a further check for PDF pages,
 * resolution and print size, then a scan for visible content that may set the crop. A failure in
 * the image probe or the PDF check ends the work with an error, while a failure in the content
 * scan costs only the crop. Clock, telemetry and the probing services can be replaced through the
 * environment argument, and no state is kept between calls.
 */
#include "runtime/previews/metadata_probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "input/sources/raster_source.h"
#include "runtime/core/preparation_selection.h"
#include "runtime/core/source_identity_matching.h"

namespace ryn::gui::runtime {
namespace {

// Rejects NaN and infinity as well as zero and negative values, so a broken resolution tag cannot
// reach the divisions that give the print size.
bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

// The steady clock is used because only differences matter: a change of the system time cannot
// produce a negative or inflated duration.
std::int64_t real_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RuntimeFilePreviewMeta probe_file_preview_meta(const std::string& source_path,
                                               std::int32_t page_index,
                                               const ImageProcessingSettings& settings,
                                               const FilePreviewMetaProbeEnv& env) {
  const auto now = [&env] { return env.steady_now_ns ? env.steady_now_ns() : real_now_ns(); };
  // Integer division drops the fraction, so 74.9 ms counts as 74 and stays below the 75 ms limit
  // for the timing line.
  const auto ms = [](std::int64_t ns) { return ns / 1000000; };
  const std::int64_t start = now();
  RuntimeFilePreviewMeta meta;
  meta.source_path = source_path;
  meta.page_index = page_index;

  meta.identity = capture_source_identity(source_path);
  meta.has_identity = meta.identity.source_backed;
  const std::int64_t identity_ms = ms(now() - start);

  std::int64_t probe_ms = 0;
  std::int64_t crop_ms = 0;
  bool crop_detected = false;
  bool crop_active = false;
  const bool crop_requested = settings.auto_crop_enabled;
  meta.probed_with_auto_crop = crop_requested;
  try {
    const std::int64_t probe_start = now();
    // A negative page index is read as page 0, since casting it directly would give a huge
    // unsigned page number.
    const std::uint32_t page = static_cast<std::uint32_t>(std::max(0, page_index));
    const ImageMetadata probe = env.probe_image ? env.probe_image(source_path, page)
                                                : probe_image_metadata_for_page(source_path, page);
    // The check runs before any probe field is copied. A refused PDF page therefore keeps its
    // path, requested page and identity, but gets no size from the probe.
    if (probe.kind == ImageSourceKind::Pdf) {
      const ImageSourceRef ref{source_path, page};
      if (env.check_rip) {
        env.check_rip(ref);
      } else {
        check_raster_source(ref);
      }
    }
    probe_ms = ms(now() - probe_start);
    meta.page_index = probe.page_index;
    meta.page_count = probe.page_count == 0 ? 1 : probe.page_count;
    meta.source_kind = static_cast<std::int32_t>(probe.kind);
    meta.pixel_width = probe.width;
    meta.pixel_height = probe.height;
    meta.channel_count = probe.channel_count;
    meta.has_extra_channels = probe.has_extra_channels;
    meta.cmyk = probe.cmyk;
    meta.embedded_profile = probe.embedded_profile;
    meta.resolution_note = probe.resolution_note;
    meta.spot_channels = probe.spot_channels;

    // An unusable vertical resolution takes the horizontal one, and an unusable horizontal one
    // becomes 96. A file with 300 and 0 is thus treated as 300 by 300, and one with neither as 96
    // by 96.
    const float ax = positive_finite(probe.dpi_x) ? probe.dpi_x : 96.0f;
    const float ay = positive_finite(probe.dpi_y)   ? probe.dpi_y
                     : positive_finite(probe.dpi_x) ? probe.dpi_x
                                                    : 96.0f;
    const float reference =
        static_cast<float>(ai::reference_dpi_for(max_positive_dpi(ax, ay, 300.0f)));
    meta.dpi_x = ai::normalize_effective_dpi(ax, reference);
    meta.dpi_y = ai::normalize_effective_dpi(ay, reference);
    // Pixels divided by the effective resolution: 3000 pixels at 300 dpi give 10 inches. The crop
    // below may replace this size.
    meta.print_width_in =
        meta.pixel_width != 0 ? static_cast<float>(meta.pixel_width) / meta.dpi_x : 0.0f;
    meta.print_height_in =
        meta.pixel_height != 0 ? static_cast<float>(meta.pixel_height) / meta.dpi_y : 0.0f;

    // Without Auto Crop the scan still runs for images with alpha or white, because content_bounds
    // is useful by itself: vector nesting uses it to trim a row that has no crop.
    if (settings.auto_crop_enabled || probe.has_alpha || probe.has_white) {
      const std::int64_t crop_start = now();
      try {
        const ImageSourceRef ref{source_path, page};
        const ai::ContentBounds bounds =
            env.content_bounds ? env.content_bounds(ref) : ai::compute_source_content_bounds(ref);
        // Set only once the scan has returned, so a scan that throws does not pass for a finished
        // check.
        meta.crop_checked = true;
        const std::uint64_t W = meta.pixel_width;
        const std::uint64_t H = meta.pixel_height;
        // The sums are made in 64 bits so that offset plus width cannot wrap, then cut to the
        // image. In an image 1000 pixels wide, bounds at 900 with width 200 end at 1000 and leave
        // 100.
        if (bounds.width != 0 && bounds.height != 0 && bounds.x < W && bounds.y < H) {
          const std::uint64_t right =
              std::min<std::uint64_t>(std::uint64_t{bounds.x} + bounds.width, W);
          const std::uint64_t bottom =
              std::min<std::uint64_t>(std::uint64_t{bounds.y} + bounds.height, H);
          const bool empty = right <= bounds.x || bottom <= bounds.y;
          const bool whole =
              bounds.x == 0 && bounds.y == 0 && right - bounds.x >= W && bottom - bounds.y >= H;
          // Bounds that cover the whole image are not recorded, so stored content_bounds always
          // stand for a real trim.
          if (!empty && !whole) {
            meta.content_bounds = {bounds.x, bounds.y, static_cast<std::uint32_t>(right - bounds.x),
                                   static_cast<std::uint32_t>(bottom - bounds.y)};
            crop_detected = true;
            // Only Auto Crop turns the detected bounds into the crop and shrinks the print size to
            // match; otherwise crop and size stay as they were.
            if (settings.auto_crop_enabled) {
              meta.crop = meta.content_bounds;
              meta.print_width_in = static_cast<float>(meta.crop.width) / meta.dpi_x;
              meta.print_height_in = static_cast<float>(meta.crop.height) / meta.dpi_y;
              crop_active = true;
            }
          }
        }
      } catch (const std::exception& ex) {
        // Kept for Auto Crop to say; whether the file can be read at all is the thumbnail's
        // decode to find (a reader with a fallback may still read what this scan cannot).
        meta.crop_error = ex.what();
      }
      crop_ms = ms(now() - crop_start);
    } else {
      meta.crop_checked = true;
    }
    // A zero width or height in pixels ends up here as a zero print size, and the row is reported
    // as unusable even though nothing threw.
    meta.loaded = meta.print_width_in > 0.0f && meta.print_height_in > 0.0f;
    if (!meta.loaded) meta.error = "The image has no usable size.";
  } catch (const std::exception& ex) {
    meta.loaded = false;
    meta.error = ex.what();
    if (meta.error.empty()) meta.error = "The file cannot be read.";
  }

  const std::int64_t total_ms = ms(now() - start);
  if ((total_ms >= 75 || probe_ms >= 50 || crop_ms >= 50) && env.telemetry) {
    env.telemetry(
        "event=preview_metadata_breakdown total_ms=" + std::to_string(total_ms) +
        " identity_ms=" + std::to_string(identity_ms) + " probe_ms=" + std::to_string(probe_ms) +
        " crop_ms=" + std::to_string(crop_ms) + " crop_requested=" + (crop_requested ? "1" : "0") +
        " crop_detected=" + (crop_detected ? "1" : "0") +
        " crop_active=" + (crop_active ? "1" : "0") + " valid=" + (meta.loaded ? "1" : "0") +
        " source=" + std::to_string(meta.pixel_width) + "x" + std::to_string(meta.pixel_height) +
        " file=" + file_name_utf8(source_path));
  }
  return meta;
}

}  // namespace ryn::gui::runtime
