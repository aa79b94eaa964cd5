/*
 * Names, fills, reads back and deletes the PNG files that hold a row's pixels after its effects.
 * The functions that take the service turn a row's effects and AI upscale state into keys and file
 * paths; the two writers take copies of their inputs instead and touch no service state.
 * write_processed_source renders the source and hands the picture to
 * write_processed_preview_cache, which runs the effects and saves the PNG. Both try the file at
 * the given path first and reuse it only if it decodes and yields a non-empty crop. Deletion is
 * limited to paths that is_cache_png_path accepts.
 */
#include "runtime/previews/processed_sources.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "ai/ai_upscale_cache.h"
#include "ai/background_hints.h"
#include "ai/processed_effects.h"
#include "core/file_time.h"
#include "core/hash.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/store_access.h"
#include "input/import/import_cache.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/source_description.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/raster_preview.h"
#include "settings/settings_paths.h"

namespace ryn::gui::runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kPrime = kFnv1a64Prime;
// Limit handed to the render of the authoritative source; 128 million pixels take 512 MB at four
// bytes each, and the effects work on further copies.
constexpr std::uint64_t kProcessedSourceMaxPixels = 128000000;

// Going through u8string makes the path read the bytes as UTF-8; a plain std::string would be read
// in the platform's narrow encoding, which on Windows breaks non-ASCII names.
fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// The generic form uses forward slashes on every platform.
std::string path_utf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// One FNV-1a style step over a whole 64-bit value instead of a byte, so the result depends on the
// order of the calls.
void mix(std::uint64_t& h, std::uint64_t v) { h = (h ^ v) * kPrime; }

// Points into the service's map: use it at once and don't keep it past a change that may erase the
// row's entry.
const RuntimeAiUpscalePreviewState* ai_state(const ProductQtRuntimeService& service,
                                             const std::string& row_id) {
  const auto it = service.ai_upscale_results.find(row_id);
  return it == service.ai_upscale_results.end() ? nullptr : &it->second;
}

// Looks only at the state in memory. Whether the output file still exists is a separate question
// that the callers ask of the disk.
bool ai_state_usable(const RuntimeAiUpscalePreviewState& state) {
  return state.enabled && !state.running && state.image.is_valid() && !state.output_path.empty();
}

std::string source_path_of(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta) {
  return meta.source_path.empty() ? row.subtitle : meta.source_path;
}

// The processed pixels are written without a DPI of their own: the writer's default of 96.
bool save_png(const qtui::PreviewImage& image, const std::string& path, std::string* error) {
  return write_png_rgba(path, static_cast<std::uint32_t>(image.width),
                        static_cast<std::uint32_t>(image.height), 96.0f,
                        preview_image_to_rgba(image), error);
}

// A decoded PNG as a picture; empty for a missing or undecodable file.
qtui::PreviewImage load_png(const std::string& path) {
  // Both writers take the empty picture as a cache miss and compute the pixels anew, so a damaged
  // PNG is no error.
  try {
    RgbaImage decoded = decode_png_rgba(path);
    qtui::PreviewImage image = make_preview_image_from_rgba(
        std::move(decoded.pixels), static_cast<std::int32_t>(decoded.width),
        static_cast<std::int32_t>(decoded.height), qtui::PreviewImage{});
    image.dpi_x = image.dpi_y = decoded.dpi;
    return image;
  } catch (...) {
    return {};
  }
}

// Pixels with a non-zero alpha in straight RGBA bytes.
std::uint64_t visible_pixel_count(const std::vector<std::uint8_t>& rgba) {
  // Alpha is every fourth byte starting at index 3. A pixel of alpha 1 counts as much as an opaque
  // one, so soft edges count as kept.
  std::uint64_t count = 0;
  for (std::size_t i = 3; i < rgba.size(); i += 4) count += rgba[i] != 0 ? 1 : 0;
  return count;
}

}  // namespace

// Falls back from the cache home to the folder of the settings file, and if either lookup throws,
// to a path relative to the working directory. With `create` false nothing on disk changes, which
// suits callers that only compare paths.
fs::path processed_preview_cache_dir(bool create) {
  fs::path folder;
  try {
    const AppPathResult home = cache_home(product_app_dir_name());
    if (home.ok && !home.path.empty()) {
      folder = utf8_path(home.path) / "processed_preview_cache" / "runtime";
    } else {
      folder = utf8_path(rip_settings_path()).parent_path() / "processed_preview_cache" / "runtime";
    }
  } catch (...) {
    folder = fs::path("processed_preview_cache") / "runtime";
  }
  if (create) {
    std::error_code ignored;
    // A failure is ignored here; it shows up later, when the PNG cannot be written.
    fs::create_directories(folder, ignored);
  }
  return folder;
}

// The file name is a hash of all that decides the pixels: the effects with their hints, the
// source's path and file identity, and both page indexes. Changed input therefore leads to a new
// name instead of a stale PNG. Changing the order or number of the mixes renames every file, and
// PNGs already written are no longer found.
fs::path rip_source_png_path(const ProductQtRuntimeService& service,
                             const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta,
                             const RowRipSource& rip_source) {
  std::uint64_t h = processed_effects_signature(service, row.id, true);
  mix(h, 2);
  mix(h, fnv1a64(rip_source.path));
  mix(h, fnv1a64(file_identity_signature(rip_source.path)));
  // The cast gives a negative index a fixed value too: -1 is mixed in as 4294967295.
  mix(h, static_cast<std::uint32_t>(rip_source.page_index));
  mix(h, static_cast<std::uint32_t>(meta.page_index));
  // Only the parent folder is created at this point; write_processed_source creates "rip_sources"
  // before it writes.
  return processed_preview_cache_dir(true) / "rip_sources" /
         ("rip_source_" + std::to_string(h) + ".png");
}

// Describes which pixels the effects start from, as text for a cache key. It changes whenever the
// AI upscale starts, finishes, fails to give a picture or is rewritten, so a preview made from the
// earlier input no longer matches.
std::string processed_source_state_text(const ProductQtRuntimeService& service,
                                        const qtui::PreparationRow& row,
                                        const RuntimeFilePreviewMeta& meta) {
  const std::string path = source_path_of(row, meta);
  std::ostringstream described;
  write_source_description(described, path, meta);
  const std::string original = described.str();
  const RuntimeAiUpscalePreviewState* ai = ai_state(service, row.id);
  const bool in_set = row_in_preview_set(service, kAiUpscaleRows, row.id);
  // A row marked for the upscale but without a result yet goes on with a default state, so its key
  // already differs from that of a plain row.
  if ((ai == nullptr || !ai->enabled) && !in_set) return original;
  const RuntimeAiUpscalePreviewState state = ai == nullptr ? RuntimeAiUpscalePreviewState{} : *ai;
  std::string text = "ai\ngeneration:" + std::to_string(state.generation) +
                     "\noutput:" + state.output_path + "\nloading:" + (state.running ? "1" : "0") +
                     "\nvalid:" + (state.image.is_valid() ? "1" : "0") + "\n";
  if (ai_state_usable(state)) {
    text += "ready-source\n";
    std::uint64_t size = 0;
    std::int64_t write_time = 0;
    // Size and write time tell apart two outputs written to the same path.
    if (file_size_and_write_time(state.output_path, size, write_time)) {
      text += std::to_string(size) + "\n" + std::to_string(write_time) + "\n";
    } else {
      text += "missing\n";
    }
    text += std::to_string(state.image.width) + "x" + std::to_string(state.image.height) + "\n";
    return text;
  }
  // While the upscale is wanted but not usable, the original's description follows the AI state,
  // so edits to the original still change the key.
  return text + "fallback-source\n" + original;
}

// Joins what the detail preview shows, what the effects read and which effects run; a change in
// one of the three is enough to give a new key. `include_hints` decides whether the background
// hints take part in the signature.
std::string processed_cache_key_for_row(const ProductQtRuntimeService& service,
                                        const qtui::PreparationRow& row,
                                        const RuntimeFilePreviewMeta& meta, bool include_hints) {
  return detail_preview_key(row, meta) +
         "\nprocessed_input:" + processed_source_state_text(service, row, meta) + "\nprocessed:" +
         std::to_string(processed_effects_signature(service, row.id, include_hints));
}

// Empty when the row has no processed effects or the chosen file's size and write time cannot be
// read. write_processed_preview_cache accepts an empty path and then neither reads nor writes a
// file.
std::string processed_preview_cache_path_for_row(const ProductQtRuntimeService& service,
                                                 const qtui::PreparationRow& row,
                                                 const RuntimeFilePreviewMeta& meta,
                                                 bool keep_hints) {
  if (!row_has_processed_effects(service, row)) return {};
  std::string chosen = source_path_of(row, meta);
  std::uint32_t width = meta.pixel_width;
  std::uint32_t height = meta.pixel_height;
  std::uint32_t page = static_cast<std::uint32_t>(std::max(0, meta.page_index));
  // The upscaled file replaces the original only if it is on disk as well as usable in memory.
  // Path, size and page are switched together, since a mix would describe a picture that does not
  // exist.
  if (const RuntimeAiUpscalePreviewState* ai = ai_state(service, row.id);
      ai != nullptr && ai_state_usable(*ai)) {
    std::error_code error;
    if (fs::exists(utf8_path(ai->output_path), error)) {
      chosen = ai->output_path;
      width = static_cast<std::uint32_t>(std::max(0, ai->image.width));
      height = static_cast<std::uint32_t>(std::max(0, ai->image.height));
      // The output is addressed as a single picture, whatever page of the original it was made
      // from.
      page = 0;
    }
  }
  std::uint64_t size = 0;
  std::int64_t write_time = 0;
  if (!file_size_and_write_time(chosen, size, write_time)) return {};
  const RuntimePreviewEffectSettings effects = preview_effect_settings_for_row(service, row.id);
  EffectPreviewCacheRequest request;
  request.cache_dir = path_utf8(processed_preview_cache_dir(true));
  request.file_stem = "runtime_effect_preview";
  // The row's own path stays in the request next to the chosen one, so both the original and the
  // file really read are known to the name.
  request.source_path = row.subtitle;
  request.preview_source_path = chosen;
  request.preview_source_size = size;
  request.preview_source_write_time = static_cast<std::uint64_t>(write_time);
  request.pixel_width = width;
  request.pixel_height = height;
  request.page_index = page;
  request.settings = effect_only_image_processing_settings(
      effects.settings, row_in_preview_set(service, kKnockoutRows, row.id),
      row_in_preview_set(service, kHalftoneRows, row.id));
  request.background_options = background_removal_options_for_row(
      effects, row_in_preview_set(service, kBackgroundRemovalRows, row.id), keep_hints);
  return effect_preview_cache_path(request);
}

// The gate in front of every deletion in remove_cache_file. The extension must be exactly ".png",
// compared case-sensitively, and the path must lie within the processed preview cache or the AI
// upscale cache.
bool is_cache_png_path(const std::string& path) {
  if (path.empty() || utf8_path(path).extension() != fs::path(".png")) return false;
  return path_is_within_folder(path, path_utf8(processed_preview_cache_dir(false))) ||
         path_is_within_folder(path, ai_upscale_cache_root());
}

// Returns tightly packed rows of four bytes per pixel without the stride's padding, or nothing for
// an invalid image.
std::vector<std::uint8_t> preview_image_to_rgba(const qtui::PreviewImage& image) {
  if (!image.is_valid()) return {};
  const std::uint64_t count = std::uint64_t(image.width) * std::uint64_t(image.height);
  const std::vector<std::uint32_t>& words = image.pixel_words();
  const std::size_t width = static_cast<std::size_t>(image.width);
  // The last row needs no padding. With width 100, height 50 and a stride of 512 bytes, rows are
  // 128 words apart and 128 * 49 + 100 = 6372 words are needed; a buffer of 5000 words is read
  // with rows 100 apart instead.
  std::size_t row_words = static_cast<std::size_t>(image.stride) / 4;
  // A buffer too short for the stated stride holds its rows width words apart.
  if (words.size() < row_words * (static_cast<std::size_t>(image.height) - 1) + width) {
    row_words = width;
  }
  std::vector<std::uint8_t> rgba(count * 4);
  std::size_t out = 0;
  for (std::int32_t y = 0; y < image.height; ++y) {
    const std::uint32_t* line = words.data() + static_cast<std::size_t>(y) * row_words;
    for (std::int32_t x = 0; x < image.width; ++x) {
      const qtui::StraightRgba p = qtui::straight_rgba_from_word(line[x]);
      rgba[out++] = p.r;
      rgba[out++] = p.g;
      rgba[out++] = p.b;
      rgba[out++] = p.a;
    }
  }
  return rgba;
}

// Shrinks by nearest pixel and never enlarges; the aspect ratio holds up to rounding, and no side
// falls below one pixel.
qtui::PreviewImage downscale_preview_image(const qtui::PreviewImage& image) {
  if (!image.is_valid()) return make_preview_image(0, 0, nullptr);
  const double w = image.width;
  const double h = image.height;
  double s = 1.0;
  // Each limit can only lower the scale. 3000x2000 gets 512 / 2000 = 0.256 and becomes 768x512.
  // 10000x1000 starts at 0.512, is lowered to about 0.447 by the area limit and to 0.2048 by the
  // limit on the longer side, and becomes 2048x205.
  const double shorter = std::min(w, h);
  if (512.0 < shorter) s = 512.0 / shorter;
  if (w * s * h * s > 2000000.0) s *= std::sqrt(2000000.0 / (w * s * h * s));
  const double longer = std::max(w, h) * s;
  if (longer > 2048.0) s *= 2048.0 / longer;
  const auto tw = static_cast<std::int32_t>(std::max(1.0, std::round(w * s)));
  const auto th = static_cast<std::int32_t>(std::max(1.0, std::round(h * s)));
  if (tw == image.width && th == image.height) return image;
  const std::vector<std::uint32_t>& words = image.pixel_words();
  auto out = std::make_shared<std::vector<std::uint32_t>>(std::size_t(tw) * std::size_t(th));
  for (std::int32_t i = 0; i < th; ++i) {
    // Samples at the centre of each target pixel. From 2000 rows to 512, row 0 reads source row 1
    // and row 511 reads row 1998; the clamp keeps a rounded-up position inside the image.
    const auto sy = std::min<std::int64_t>(static_cast<std::int64_t>((i + 0.5) * image.height / th),
                                           image.height - 1);
    for (std::int32_t k = 0; k < tw; ++k) {
      const auto sx = std::min<std::int64_t>(
          static_cast<std::int64_t>((k + 0.5) * image.width / tw), image.width - 1);
      (*out)[std::size_t(i) * tw + k] = words[std::size_t(sy) * image.width + std::size_t(sx)];
    }
  }
  qtui::PreviewImage result = make_preview_image(tw, th, std::move(out));
  result.format_code = image.format_code;
  result.format_flags = image.format_flags;
  result.pixel_format = image.pixel_format;
  result.source_path = image.source_path;
  result.page_index = image.page_index;
  result.page_count = image.page_count;
  return result;
}

// A failure is reported in `error` with `ok` left unset, and exceptions are turned into errors
// too, so a caller waiting on the result gets a text instead of a throw.
RuntimeProcessedPreviewCompletion write_processed_preview_cache(
    std::string row_id, qtui::PreviewImage source_image, RuntimePreviewEffectSettings effects,
    bool background_on, bool knockout_on, bool halftone_on, std::string cache_path) {
  RuntimeProcessedPreviewCompletion completion;
  completion.cache_path = cache_path;
  try {
    // How much of the picture a background removal keeps, measured on every result (a cached
    // one too), so the operator hears of a removal that took the artwork whenever it is shown.
    std::uint64_t visible_before = 0;
    if (background_on && source_image.is_valid()) {
      visible_before = visible_pixel_count(preview_image_to_rgba(source_image));
    }
    // 250 visible pixels left of 1000 give 0.25. With the removal off, or a source without visible
    // pixels, the share is 1.0, which also avoids dividing by zero.
    const auto kept_share = [&](const std::vector<std::uint8_t>& after) {
      return visible_before == 0 ? 1.0
                                 : static_cast<double>(visible_pixel_count(after)) /
                                       static_cast<double>(visible_before);
    };
    // Comes before the check of the source pixels, so a cached PNG can serve even when the source
    // picture is invalid. A file that decodes but has no usable crop is computed again and
    // overwritten.
    if (!cache_path.empty()) {
      qtui::PreviewImage loaded = load_png(cache_path);
      if (loaded.is_valid()) {
        const std::vector<std::uint8_t> rgba = preview_image_to_rgba(loaded);
        const RuntimeProcessedCropAnalysisResult analysis = auto_crop_from_processed_pixels(
            rgba.data(), rgba.size(), static_cast<std::uint32_t>(loaded.width),
            static_cast<std::uint32_t>(loaded.height));
        if (analysis.ok && analysis.crop.width != 0 && analysis.crop.height != 0 &&
            analysis.canvas_width != 0 && analysis.canvas_height != 0) {
          completion.kept_share = kept_share(rgba);
          // load_png knows neither source nor page, so they come from the picture the caller
          // passed in.
          loaded.source_path = source_image.source_path;
          loaded.page_index = source_image.page_index;
          loaded.page_count = source_image.page_count;
          completion.image = std::move(loaded);
          completion.crop = analysis.crop;
          completion.ok = true;
          completion.from_cache = true;
          return completion;
        }
      }
    }
    if (!source_image.is_valid()) {
      completion.error = "Processed preview source pixels are not available.";
      return completion;
    }
    std::vector<std::uint8_t> rgba = preview_image_to_rgba(source_image);
    if (rgba.empty()) {
      completion.error = "Processed preview source pixels are empty.";
      return completion;
    }
    const auto width = static_cast<std::uint32_t>(source_image.width);
    const auto height = static_cast<std::uint32_t>(source_image.height);
    BackgroundRemovalOptions options =
        background_removal_options_for_row(effects, background_on, true);
    // The mask has to match the pixels the effects run on, and the same settings are used for
    // small previews and for the full-size source.
    resize_background_hint_mask(options, width, height);
    ProcessedEffectsRequest request;
    request.pixels = std::move(rgba);
    request.width = width;
    request.height = height;
    request.settings = effects.settings;
    request.background_options = std::move(options);
    request.background_removal_enabled = background_on;
    request.knockout_enabled = knockout_on;
    request.halftone_enabled = halftone_on;
    ProcessedEffectsResult result = run_processed_effects_pipeline(std::move(request));
    // Measured before the pixels are moved out below. A removal that left nothing visible counts
    // as 0.0; other failures report 1.0, so they are not mistaken for lost artwork.
    completion.kept_share = result.ok ? kept_share(result.pixels)
                            : result.error == kProcessedEffectsNothingVisible && visible_before > 0
                                ? 0.0
                                : 1.0;
    // Success with empty bounds counts as a failure, because there would be nothing to crop to.
    if (!result.ok || result.visible_bounds.width == 0 || result.visible_bounds.height == 0) {
      completion.error = result.error.empty() ? "Processed preview effects failed." : result.error;
      return completion;
    }
    completion.crop = {result.visible_bounds.x, result.visible_bounds.y,
                       result.visible_bounds.width, result.visible_bounds.height};
    qtui::PreviewImage processed = make_preview_image_from_rgba(
        std::move(result.pixels), source_image.width, source_image.height, source_image);
    if (!processed.is_valid()) {
      completion.error = "Processed preview pixels could not be materialized.";
      return completion;
    }
    // A failed write does not fail the preview: the picture is still returned, with
    // `cache_written` unset. write_processed_source needs the file and treats the same outcome as
    // an error.
    if (!cache_path.empty()) {
      std::string error;
      if (save_png(processed, cache_path, &error)) {
        completion.cache_written = true;
      } else if (!error.empty()) {
        Logger::warn("ProductGuiRuntimeMain: processed preview cache write failed for ", row_id,
                     ": ", error);
      }
    }
    completion.image = std::move(processed);
    completion.ok = true;
  } catch (const std::exception& e) {
    completion.error = std::string("Processed preview failed: ") + e.what();
  } catch (...) {
    completion.error = "Processed preview failed unexpectedly.";
  }
  return completion;
}

// Succeeds only when a PNG with visible pixels is on disk at `png_path`; the result carries the
// path, the crop, the canvas size and a small thumbnail, not the full pixels.
RuntimeProcessedCropAnalysisResult write_processed_source(
    std::string row_id, std::string source_path, std::uint32_t page_index,
    std::uint32_t short_side_px, std::uint32_t long_side_px, RuntimePreviewEffectSettings effects,
    bool background_on, bool knockout_on, bool halftone_on, std::string png_path) {
  RuntimeProcessedCropAnalysisResult result;
  if (png_path.empty()) {
    result.error = "Processed source cache path is not available.";
    return result;
  }
  // Tried before the render, so a source that is already prepared costs one decode.
  if (const qtui::PreviewImage existing = load_png(png_path); existing.is_valid()) {
    const std::vector<std::uint8_t> rgba = preview_image_to_rgba(existing);
    RuntimeProcessedCropAnalysisResult analysis = auto_crop_from_processed_pixels(
        rgba.data(), rgba.size(), static_cast<std::uint32_t>(existing.width),
        static_cast<std::uint32_t>(existing.height));
    if (analysis.ok && analysis.crop.width != 0 && analysis.crop.height != 0 &&
        analysis.canvas_width != 0 && analysis.canvas_height != 0) {
      analysis.png_path = png_path;
      analysis.thumbnail = downscale_preview_image(existing);
      analysis.from_cache = true;
      return analysis;
    }
  }
  std::error_code folder_error;
  // The error code is what counts: create_directories also returns false when the folder already
  // exists.
  fs::create_directories(utf8_path(png_path).parent_path(), folder_error);
  if (folder_error) {
    result.error = "Processed source cache folder could not be created.";
    return result;
  }
  const RuntimeFileThumbnail rendered = render_raster_preview(
      source_path, static_cast<std::int32_t>(page_index), static_cast<std::int32_t>(short_side_px),
      kProcessedSourceMaxPixels, static_cast<std::int32_t>(long_side_px),
      "authoritative 300 DPI processed source", {}, nullptr, PdfPreviewSize::print);
  if (!rendered.ok || !rendered.image.is_valid()) {
    result.error =
        rendered.error.empty() ? "Processed source pixels could not be decoded." : rendered.error;
    return result;
  }
  // The path is looked up again inside, so a usable PNG that appeared during the render is taken
  // as it is and comes back with `from_cache` set.
  RuntimeProcessedPreviewCompletion completion =
      write_processed_preview_cache(std::move(row_id), rendered.image, std::move(effects),
                                    background_on, knockout_on, halftone_on, png_path);
  // Copied before the failure checks, so a removal that took everything reaches the caller as 0.0
  // together with its error.
  result.kept_share = completion.kept_share;
  if (!completion.ok || !completion.image.is_valid()) {
    result.error = completion.error.empty() ? "Processed source effects failed." : completion.error;
    return result;
  }
  if (completion.crop.width == 0 || completion.crop.height == 0) {
    result.error = "Processed source alpha bounds are not available.";
    return result;
  }
  if (!completion.from_cache && !completion.cache_written) {
    result.error = "Processed source PNG could not be written.";
    return result;
  }
  // Crop and canvas are both in pixels of the processed image, not in those of the source file.
  result.crop = completion.crop;
  result.canvas_width = static_cast<std::uint32_t>(completion.image.width);
  result.canvas_height = static_cast<std::uint32_t>(completion.image.height);
  result.thumbnail = downscale_preview_image(completion.image);
  result.png_path = png_path;
  result.from_cache = completion.from_cache;
  result.ok = true;
  return result;
}

// Pixel size of the print at 300 DPI, shorter side first, so the orientation is not kept.
// 1200x1500 pixels at 150 DPI are 8x10 inches and give {2400, 3000}.
std::pair<std::uint32_t, std::uint32_t> processed_source_target_sides(
    const RuntimeFilePreviewMeta& meta) {
  // Each axis falls back to its print size on its own when its pixel count or DPI is missing.
  const double width = meta.pixel_width != 0 && meta.dpi_x > 0.0f
                           ? double(meta.pixel_width) / double(meta.dpi_x)
                           : double(meta.print_width_in);
  const double height = meta.pixel_height != 0 && meta.dpi_y > 0.0f
                            ? double(meta.pixel_height) / double(meta.dpi_y)
                            : double(meta.print_height_in);
  const auto side = [](double inches) {
    // Rounds up, so a fraction of a pixel is not lost: 8.001 inches give 2401. Zero and negative
    // sizes become 1; infinite, NaN and oversized ones become 65535, about 218 inches.
    double px = std::ceil(std::max(inches * 300.0, 1.0));
    if (!std::isfinite(px) || px > 65535.0) px = 65535.0;
    return static_cast<std::uint32_t>(std::max(px, 1.0));
  };
  return {side(std::min(width, height)), side(std::max(width, height))};
}

// True means the file is gone, including when it was not there to begin with, so a repeated
// cleanup does no harm. The path is checked before the disk is touched, and `error` may be null.
bool remove_cache_file(const std::string& path, std::string* error) {
  if (error != nullptr) error->clear();
  const auto fail = [error](const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
  };
  if (!is_cache_png_path(path)) return fail("Cache path failed safety validation.");
  note_store_access(path);
  const fs::path file = utf8_path(path);
  std::error_code code;
  const fs::file_status status = fs::status(file, code);
  if (code || !fs::exists(status)) return true;
  if (!fs::is_regular_file(status)) return fail("Cache path is not a file.");
  // remove also returns false without a code when the file vanished after the status check; the
  // fixed text covers that case.
  if (!fs::remove(file, code)) {
    return fail(code ? system_error_text(code.value()) : "Cache file could not be removed.");
  }
  // Failing to remove a folder that still holds files is the normal case, so the code is dropped
  // and the result stays true.
  std::error_code ignored;
  fs::remove(file.parent_path(), ignored);  // goes only when empty
  return true;
}

}  // namespace ryn::gui::runtime
