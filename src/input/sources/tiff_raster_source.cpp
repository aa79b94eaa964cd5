// TIFF raster source: rows decoded straight from the strips or tiles they touch; after a native
// read fails, the whole image is decoded once and rows are served from it.

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/logger.h"
#include "input/sources/raster_source_internal.h"
#include "input/codecs/tiff_reader.h"

namespace ryn::raster_source_detail {
namespace {

bool has_role(const std::vector<ChannelInfo>& channels, std::uint8_t role) {
  for (const ChannelInfo& ch : channels) {
    if (ch.role == role) return true;
  }
  return false;
}

// Works in one of two states: native rows, or rows copied out of full_image_. The move to the
// second state is one-way and happens on the first native read that throws, or already in the
// constructor when a Photoshop layer was restored. raster_ describes the samples as the file
// stores them, meta_ the pixels as callers receive them.
class TiffRasterSource final : public RasterSourceBase {
 public:
  TiffRasterSource(const std::string& path, TiffFullLoader full_loader)
      : full_loader_(std::move(full_loader)) {
    reader_.open(path);
    raster_ = reader_.meta();
    fill_source_names(meta_, path);
    meta_.kind = ImageSourceKind::Tiff;
    meta_.width = raster_.width;
    meta_.height = raster_.height;
    // A missing resolution reads as 300 dpi here, not the 96 used for probed rasters.
    meta_.dpi_x = raster_.x_dpi > 0.0f ? raster_.x_dpi : 300.0f;
    meta_.dpi_y = raster_.y_dpi > 0.0f ? raster_.y_dpi : meta_.dpi_x;
    meta_.is_rgb = raster_.rgb;
    meta_.is_gray = raster_.gray;
    // RGB wins: a cyan channel marks the image as CMYK only when the reader does not call it RGB.
    meta_.is_cmyk = !raster_.rgb && has_role(raster_.channels, channel_role::kCyan);
    meta_.has_alpha = has_role(raster_.channels, channel_role::kAlpha);
    meta_.spot_inverted = raster_.spot_inverted;

    std::vector<std::uint8_t> canvas;
    const std::uint64_t canvas_size = static_cast<std::uint64_t>(meta_.width) * meta_.height * 4;
    // The restored canvas is taken only when it is exactly RGBA of the full size, for instance
    // 20000 bytes for 100 by 50 pixels. Otherwise the file's own samples are used.
    if (reader_.restore_photoshop_layer(raster_, canvas) && !canvas.empty() &&
        canvas.size() == canvas_size) {
      meta_.channel_count = 4;
      meta_.channels = rgb_channel_list(true);
      meta_.is_rgb = 1;
      meta_.is_cmyk = 0;
      meta_.is_gray = 0;
      meta_.has_alpha = 1;
      full_image_ = std::move(canvas);
      full_image_mode_ = true;
      // Nothing failed here; the flag just keeps reads away from the native path. As full_image_
      // is already filled, ensure_tiff_full_image returns at once and no further decode takes
      // place.
      native_failed_ = true;
      reason_ = "Photoshop TIFF private layer alpha";
      stats_.full_decodes = 1;
    } else if (raster_.gray) {
      // Counts the channels after widening, not those in the file: gray becomes RGB or RGBA, and
      // any other extra samples are dropped.
      meta_.channel_count = meta_.has_alpha ? 4 : 3;
      meta_.channels = rgb_channel_list(meta_.has_alpha);
    } else {
      meta_.channel_count = raster_.samples_per_pixel;
      meta_.channels = raster_.channels;
    }
  }

  bool is_shareable() const override { return true; }
  bool uses_native_rows() const override { return !full_image_mode_ && !native_failed_; }
  bool has_full_image() const override { return !full_image_.empty(); }
  std::uint64_t held_bytes() const override { return full_image_.size(); }
  std::string read_mode() const override {
    if (uses_native_rows()) return "native TIFF partial rows";
    return "fallback full-image decode (" + reason_ + ")";
  }

 protected:
  bool read_rows_checked(std::uint32_t first_row, std::uint32_t row_count,
                         std::vector<std::uint8_t>& out, std::string* error) override {
    if (uses_native_rows()) {
      try {
        out = convert(reader_.read_rows(first_row, row_count), row_count);
        // This throw is caught just below, so a buffer of the wrong size leads to the fallback
        // like any other native failure.
        if (out.size() != static_cast<std::size_t>(row_count) * row_stride()) {
          throw std::runtime_error("RasterSource(TIFF): native row buffer size mismatch");
        }
        return true;
      } catch (const std::exception& ex) {
        switch_to_fallback(std::string("native row read failed: ") + ex.what());
      } catch (...) {
        switch_to_fallback("native row read failed: unknown error");
      }
    }
    // The request that failed natively is answered from the whole image in the same call, so the
    // caller sees an error only if that fails too. out is cleared because the native attempt may
    // have left rows of the wrong size in it.
    if (!ensure_tiff_full_image(error)) {
      out.clear();
      return false;
    }
    return copy_rows_from(full_image_, first_row, row_count, out, error);
  }

 private:
  std::vector<std::uint8_t> convert(std::vector<std::uint8_t> samples, std::uint32_t rows) const {
    // Widening comes first because the spot step walks the buffer with meta_.channel_count, which
    // is the stride of the delivered pixels.
    if (raster_.gray) samples = widen_gray_rows(raster_, meta_.width, rows, samples);
    reinvert_spot_rows(meta_, rows, samples);
    return samples;
  }

  void switch_to_fallback(std::string reason) {
    native_failed_ = true;
    reason_ = std::move(reason);
    // For support only: the fallback reads the whole picture, and a file that cannot be read
    // that way either is said by its failure.
    Logger::debug("RasterSource(TIFF): ", reason_, "; switching to full-load fallback for ",
                 meta_.path);
  }

  bool ensure_tiff_full_image(std::string* error) {
    // Only a successful decode is kept. After a failure full_image_ stays empty, and the next read
    // tries the decode again.
    if (!full_image_.empty()) return true;
    try {
      std::vector<std::uint8_t> image =
          convert(full_loader_ ? full_loader_(reader_) : reader_.read_image(), meta_.height);
      if (image.empty()) return read_failure(error, "TIFF full decode produced empty image");
      // The reader was opened before this decode; a file rewritten in between must not make a
      // later copy run past the buffer.
      if (!full_image_matches(meta_, image.size())) {
        return read_failure(error, "RasterSource(TIFF): metadata changed while reading");
      }
      // Stored only after the size check, so a decoded image that is held always matches the
      // metadata.
      full_image_ = std::move(image);
      ++stats_.full_decodes;
      return true;
    } catch (const std::exception& ex) {
      return read_failure(error, ex.what());
    } catch (...) {
      return read_failure(error, "unknown TIFF decode error");
    }
  }

  TiffFullLoader full_loader_;
  TiffReader reader_;
  RasterMeta raster_;
  std::vector<std::uint8_t> full_image_;
  // Set only in the constructor, for a restored layer; native_failed_ is set there as well as by a
  // failed read.
  bool full_image_mode_ = false;
  bool native_failed_ = false;
  std::string reason_;
};

}  // namespace

std::vector<std::uint8_t> widen_gray_rows(const RasterMeta& meta, std::uint32_t width,
                                          std::uint32_t rows,
                                          const std::vector<std::uint8_t>& samples) {
  const std::size_t spp = meta.samples_per_pixel;
  const std::size_t pixels = static_cast<std::size_t>(width) * rows;
  if (spp == 0 || samples.size() != pixels * spp) {
    throw std::runtime_error("RasterSource(TIFF): grayscale row buffer size mismatch");
  }
  // -1 means no alpha. The search ends at the first alpha channel even if its index lies outside
  // the pixel, in which case the output has three channels.
  int alpha = -1;
  for (const ChannelInfo& ch : meta.channels) {
    if (ch.role == channel_role::kAlpha) {
      if (ch.index < spp) alpha = ch.index;
      break;
    }
  }
  const std::size_t out_channels = alpha >= 0 ? 4 : 3;
  std::vector<std::uint8_t> out(pixels * out_channels);
  const std::uint8_t* src = samples.data();
  std::uint8_t* dst = out.data();
  for (std::size_t i = 0; i < pixels; ++i, src += spp, dst += out_channels) {
    // Gray is taken from sample 0. With three samples per pixel of 80, 10 and 200 and alpha at
    // index 2, the output is 80, 80, 80, 200.
    dst[0] = dst[1] = dst[2] = src[0];
    if (alpha >= 0) dst[3] = src[alpha];
  }
  return out;
}

void reinvert_spot_rows(const RasterSourceMetadata& metadata, std::uint32_t rows,
                        std::vector<std::uint8_t>& buffer) {
  const std::size_t stride = metadata.channel_count;
  if (!metadata.spot_inverted || buffer.empty() || stride == 0) return;
  const std::size_t pixels = static_cast<std::size_t>(rows) * metadata.width;
  // A buffer too short for the given rows is left unchanged rather than partly inverted.
  if (buffer.size() < pixels * stride) return;
  for (const ChannelInfo& ch : metadata.channels) {
    // An index at or past the stride would land in a neighbouring pixel, so such channels are
    // skipped.
    if (ch.role != channel_role::kSpot || ch.index >= stride) continue;
    std::uint8_t* p = buffer.data() + ch.index;
    // With a stride of 5 and a spot at index 4, this changes bytes 4, 9, 14 and so on, turning 30
    // into 225. A second pass would undo the first, so each buffer must go through once.
    for (std::size_t i = 0; i < pixels; ++i, p += stride) *p = static_cast<std::uint8_t>(255 - *p);
  }
}

std::shared_ptr<RasterSource> make_tiff_raster_source(const std::string& path,
                                                      TiffFullLoader full_loader) {
  return std::make_shared<TiffRasterSource>(path, std::move(full_loader));
}

}  // namespace ryn::raster_source_detail
