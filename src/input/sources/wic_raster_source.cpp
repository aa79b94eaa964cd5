// JPEG, BMP and WebP raster source. Native rows come from the raster codec's frame decoder, which
// delivers RGBA rows top to bottom (a read behind the decoder starts a new decoder on the file).
// After a native failure, the whole image is decoded once through the decode service and rows
// are served from it. The source keeps the thread-bound rules of its kind: not shareable.

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "core/logger.h"
#include "input/base/byte_source.h"
#include "input/decode/image_decode_service.h"
#include "input/codecs/png_codec.h"
#include "input/base/raster_frame.h"
#include "input/sources/raster_source_internal.h"

namespace ryn::raster_source_detail {
namespace {

constexpr std::uint64_t kU32Max = 0xFFFFFFFFull;

bool has_png_signature(ByteSource& source) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t magic[8] = {};
  return source.seek(0) && source.read(magic, 8) == 8 && std::memcmp(magic, kSignature, 8) == 0;
}

// One decoder positioned at `next_row`: the codec's frame, or the PNG row reader for PNG content
// behind a raster extension (the codec recognises formats by content).
struct NativeRows {
  std::unique_ptr<FileByteSource> file;
  std::unique_ptr<RasterFrame> frame;
  std::unique_ptr<PngRowReader> png;
  std::uint32_t next_row = 0;

  bool read(std::uint8_t* rgba, std::uint32_t rows) {
    if (frame) {
      if (!frame->read_rows(rgba, rows)) return false;
    } else {
      png->read_rows(rgba, rows);  // throws on damaged data
    }
    next_row += rows;
    return true;
  }

  // Passes over rows up to `row`; `scratch` holds one row.
  bool skip_to(std::uint32_t row, std::vector<std::uint8_t>& scratch) {
    if (frame) {
      if (row > next_row && !frame->skip_rows(row - next_row)) return false;
      next_row = std::max(next_row, row);
      return true;
    }
    while (next_row < row) {
      if (!read(scratch.data(), 1)) return false;
    }
    return true;
  }
};

class WicRasterSource final : public RasterSourceBase {
 public:
  explicit WicRasterSource(const std::string& path) {
    fill_probed_raster_meta(meta_, path, default_image_decode_service().probe(path));
    prepare_wic_rows();
  }

  bool is_shareable() const override { return false; }
  bool uses_native_rows() const override { return native_ready_; }
  bool has_full_image() const override { return !full_image_.empty(); }
  std::uint64_t held_bytes() const override { return full_image_.size(); }
  std::string read_mode() const override {
    if (native_ready_) return "native WIC CopyPixels rows";
    if (reason_.empty()) return "fallback full-image decode (WIC native row reads not available)";
    return "fallback full-image decode (" + reason_ + ")";
  }

 protected:
  bool read_rows_checked(std::uint32_t first_row, std::uint32_t row_count,
                         std::vector<std::uint8_t>& out, std::string* error) override {
    if (native_ready_) {
      const std::uint64_t stride = static_cast<std::uint64_t>(meta_.width) * 4;
      if (stride > kU32Max || stride * row_count > kU32Max) {
        end_native("WIC native row read overflow", false);
      } else {
        out.resize(static_cast<std::size_t>(stride * row_count));
        if (native_rows(first_row, row_count, out.data(), static_cast<std::size_t>(stride), 0,
                        static_cast<std::size_t>(stride))) {
          return true;
        }
        end_native("WIC CopyPixels row read failed", true);
      }
    }
    if (!ensure_wic_full_image(error)) {
      out.clear();
      return false;
    }
    return copy_rows_from(full_image_, first_row, row_count, out, error);
  }

  bool read_region_checked(const RasterRegion& region, std::vector<std::uint8_t>& out,
                           std::string* error) override {
    if (native_ready_) {
      const std::uint64_t stride = static_cast<std::uint64_t>(region.width) * 4;
      if (stride > kU32Max || stride * region.height > kU32Max) {
        end_native("WIC native region read overflow", false);
      } else {
        out.resize(static_cast<std::size_t>(stride * region.height));
        if (native_rows(region.y, region.height, out.data(), static_cast<std::size_t>(stride),
                        static_cast<std::size_t>(region.x) * 4, static_cast<std::size_t>(stride))) {
          return true;
        }
        end_native("WIC CopyPixels region read failed", true);
      }
    }
    return RasterSourceBase::read_region_checked(region, out, error);
  }

 private:
  // Opens a decoder on the file, positioned at row 0; false with the reason of the failed step.
  bool open_native(std::string& reason) {
    // A decoder started again for rows behind it reads the file it already holds open, from
    // the start, while the path still names that file unchanged: a band-by-band read backwards
    // would otherwise open the file, and fill a new read buffer, once per band. A file put in
    // its place is opened anew, and its other dimensions are refused below.
    std::unique_ptr<FileByteSource> file = std::move(native_.file);
    native_ = NativeRows{};
    if (file && file->good() && file->still_names(meta_.path) && file->seek(0)) {
      native_.file = std::move(file);
    } else {
      std::string why;
      native_.file = FileByteSource::open(meta_.path, &why);
      if (!native_.file) {
        reason = "WIC decoder open failed: " + why;
        return false;
      }
    }
    try {
      if (has_png_signature(*native_.file)) {
        native_.png = std::make_unique<PngRowReader>(*native_.file, meta_.path);
        if (native_.png->info().width != meta_.width ||
            native_.png->info().height != meta_.height) {
          reason = "WIC get frame failed";
          return false;
        }
        return true;
      }
    } catch (const std::exception&) {
      reason = "WIC format converter init failed";
      return false;
    }
    std::string refusal;
    native_.frame = open_raster_frame(*native_.file, refusal);
    if (!native_.frame || native_.frame->info().width != meta_.width ||
        native_.frame->info().height != meta_.height) {
      reason = refusal.empty() ? "WIC get frame failed" : "WIC get frame failed: " + refusal;
      return false;
    }
    std::uint32_t width = 0, height = 0;
    if (!native_.frame->begin(meta_.width, meta_.height, width, height) || width != meta_.width ||
        height != meta_.height) {
      reason = "WIC format converter init failed";
      if (!native_.frame->failure().empty()) reason += ": " + native_.frame->failure();
      return false;
    }
    return true;
  }

  void prepare_wic_rows() {
    std::string reason;
    native_ready_ = open_native(reason);
    if (!native_ready_) {
      reason_ = reason;
      native_ = NativeRows{};
    }
  }

  // Rows first .. first+count-1 into dst, each row's bytes [offset, offset + length) at dst_stride
  // apart. Rows behind the decoder start a new decoder; rows before `first` are skipped.
  bool native_rows(std::uint32_t first, std::uint32_t count, std::uint8_t* dst,
                   std::size_t dst_stride, std::size_t offset, std::size_t length) {
    try {
      if (first < native_.next_row) {
        std::string reason;
        if (!open_native(reason)) return false;
      }
      const std::size_t stride = static_cast<std::size_t>(meta_.width) * 4;
      const bool whole_rows = offset == 0 && length == stride && dst_stride == stride;
      std::vector<std::uint8_t> scratch(stride);
      if (!native_.skip_to(first, scratch)) return false;
      if (whole_rows) return native_.read(dst, count);
      for (std::uint32_t r = 0; r < count; ++r) {
        if (!native_.read(scratch.data(), 1)) return false;
        std::memcpy(dst + r * dst_stride, scratch.data() + offset, length);
      }
      return true;
    } catch (...) {
      return false;
    }
  }

  void end_native(const std::string& reason, bool log) {
    reason_ = reason;
    native_ready_ = false;
    native_ = NativeRows{};
    if (log) {
      // For support only: the fallback reads the whole picture, and a file that cannot be read
      // that way either is said by its failure.
      Logger::debug("RasterSource(WIC): ", reason_, "; switching to full-load fallback for ",
                   meta_.path);
    }
  }

  bool ensure_wic_full_image(std::string* error) {
    if (!full_image_.empty()) return true;
    try {
      RgbaImage image = default_image_decode_service().decode(meta_.path);
      if (image.pixels.empty()) return read_failure(error, "WIC full decode produced empty image");
      // The file may have been replaced since the source was opened: a differently sized image
      // is refused rather than copied from past its end.
      if (image.width != meta_.width || image.height != meta_.height ||
          !full_image_matches(meta_, image.pixels.size())) {
        return read_failure(error, "RasterSource(WIC): metadata changed while reading");
      }
      full_image_ = std::move(image.pixels);
      ++stats_.full_decodes;
      return true;
    } catch (const std::exception& ex) {
      return read_failure(error, ex.what());
    } catch (...) {
      return read_failure(error, "unknown WIC decode error");
    }
  }

  NativeRows native_;
  bool native_ready_ = false;
  std::string reason_;
  std::vector<std::uint8_t> full_image_;
};

}  // namespace

std::shared_ptr<RasterSource> make_wic_raster_source(const std::string& path) {
  return std::make_shared<WicRasterSource>(path);
}

}  // namespace ryn::raster_source_detail
