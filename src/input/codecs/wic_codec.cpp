/*
 * Probes, decodes, scales and alpha-scans raster images held in a byte source, choosing the
 * decoder by the content. Each of these operations begins with open_wic_frame; a null frame in its
 * result means PNG content, which the PNG codec then handles. Otherwise the decodes and the scan
 * use the frame in a fixed order: info, then begin with the wanted size, then read_rows from top
 * to bottom. begin reports the size the frame will deliver, and RowResampler covers what is left
 * between that and the target. The path overloads at the end open the file and call the
 * byte-source versions.
 */
#include "input/codecs/wic_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "input/base/byte_source.h"
#include "input/codecs/png_codec.h"
#include "input/base/raster_frame.h"

namespace ryn {
namespace {

// The alpha scan and the scaled decode read bands of at most this many bytes.
constexpr std::size_t kBandBytes = 16777216;

[[noreturn]] void wic_fail(const std::string& text) { throw std::runtime_error(text); }

// The operation's message, then why the decoder stopped when it said.
[[noreturn]] void frame_fail(const std::string& text, const RasterFrame& frame) {
  if (frame.failure().empty()) wic_fail(text);
  wic_fail(text + ": " + frame.failure());
}

// The frame travels with its info because decoding goes on from the same opened frame. For PNG
// only info is filled, and the caller passes the source to the PNG codec again.
struct OpenedFrame {
  std::unique_ptr<RasterFrame> frame;  // null for PNG content
  RasterProbeInfo info;
};

// Seeks to the start first, so the answer does not depend on where the source stood. A failed seek
// or fewer than 8 bytes counts as "not PNG", not as an error.
bool has_png_signature(ByteSource& source) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t magic[8] = {};
  return source.seek(0) && source.read(magic, 8) == 8 && std::memcmp(magic, kSignature, 8) == 0;
}

// Recognises the format by content, reads the header and applies the dpi rules.
OpenedFrame open_wic_frame(ByteSource& source, const std::string& name) {
  OpenedFrame opened;
  if (has_png_signature(source)) {
    opened.info = probe_png_metadata(source, name);
    return opened;
  }
  // Stays empty when no opener gave a reason, and the message then ends at the name.
  std::string refusal;
  opened.frame = open_raster_frame(source, refusal);
  if (!opened.frame) {
    wic_fail(refusal.empty() ? "WIC cannot open: " + name
                             : "WIC cannot open: " + name + ": " + refusal);
  }
  opened.info = opened.frame->info();
  // band_rows later divides by the row size, so a zero width must not get past this point. PNG
  // content has already returned above and is not checked here.
  if (opened.info.width == 0 || opened.info.height == 0) wic_fail("Empty image: " + name);
  return opened;
}

// The result is never null, since a failed open throws. The caller owns the file and must keep it
// alive while a frame reads from it.
std::unique_ptr<FileByteSource> open_file(const std::string& path) {
  std::string reason;
  auto file = FileByteSource::open(path, &reason);
  if (!file) wic_fail(open_failure_message("WIC cannot open: ", path, reason));
  return file;
}

// Takes source rows in order and writes the target image: nearest neighbour, or the average of
// the source area each target pixel covers.
class RowResampler {
 public:
  // Nearest is forced as soon as either side grows: the area ranges would be empty for some target
  // pixels (2 columns into 4 gives 0 to 0 for the first) and the average would divide by zero.
  // `out` must hold tw * th * 4 bytes and outlive the object.
  RowResampler(std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th, bool nearest,
               std::uint8_t* out)
      : sw_(sw),
        sh_(sh),
        tw_(tw),
        th_(th),
        nearest_(nearest || sw < tw || sh < th),
        out_(out),
        col_start_(tw),
        col_end_(tw) {
    for (std::uint32_t k = 0; k < tw; ++k) {
      if (nearest_) {
        // Rounds down, so 3 columns into 5 pick 0, 0, 1, 1, 2. The product is taken in 64 bits
        // because sw * k can exceed 32.
        col_start_[k] = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(sw) * k / tw, sw - 1));
      } else {
        // Half-open ranges that meet without gaps or overlap: 10 columns into 4 give 0-2, 2-5, 5-7
        // and 7-10, so each source column counts once.
        col_start_[k] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(sw) * k / tw);
        col_end_[k] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(sw) * (k + 1) / tw);
      }
    }
    if (!nearest_) sums_.assign(static_cast<std::size_t>(tw) * 4, 0);
  }

  // row_ runs on from call to call, so bands must arrive from the top without gaps. How the rows
  // are split into bands does not change the result.
  void push(const std::uint8_t* rows, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i, ++row_) {
      const std::uint8_t* src = rows + static_cast<std::size_t>(i) * sw_ * 4;
      nearest_ ? push_nearest(src) : push_area(src);
    }
  }

 private:
  void push_nearest(const std::uint8_t* src) {
    // A loop, because one source row can feed several target rows: with 2 rows into 5, row 0 fills
    // targets 0 to 2 and row 1 fills 3 and 4. When shrinking, a row that no target asks for is
    // passed over.
    while (j_ < th_ && static_cast<std::uint64_t>(sh_) * j_ / th_ == row_) {
      std::uint8_t* dst = out_ + static_cast<std::size_t>(j_) * tw_ * 4;
      for (std::uint32_t k = 0; k < tw_; ++k) std::memcpy(dst + k * 4, src + col_start_[k] * 4, 4);
      ++j_;
    }
  }

  void push_area(const std::uint8_t* src) {
    if (j_ >= th_) return;
    for (std::uint32_t k = 0; k < tw_; ++k) {
      std::uint64_t* sum = &sums_[static_cast<std::size_t>(k) * 4];
      for (std::uint32_t x = col_start_[k]; x < col_end_[k]; ++x) {
        sum[0] += src[x * 4];
        sum[1] += src[x * 4 + 1];
        sum[2] += src[x * 4 + 2];
        sum[3] += src[x * 4 + 3];
      }
    }
    ++rows_in_sum_;
    // The first source row that belongs to the next target row. With 10 rows into 4 this is 2 for
    // the first target row, so it is written once source row 1 has been added.
    const std::uint64_t row_end = static_cast<std::uint64_t>(sh_) * (j_ + 1) / th_;
    if (row_ + 1 < row_end) return;
    std::uint8_t* dst = out_ + static_cast<std::size_t>(j_) * tw_ * 4;
    for (std::uint32_t k = 0; k < tw_; ++k) {
      // Number of source pixels in the sum, never zero because area mode runs only when neither
      // side grows. Adding half of it rounds to nearest: a sum of 10 over 4 pixels gives 3, not 2.
      // Each channel is averaged by itself, so colour is not weighted by alpha.
      const std::uint64_t n =
          static_cast<std::uint64_t>(col_end_[k] - col_start_[k]) * rows_in_sum_;
      for (int c = 0; c < 4; ++c) {
        std::uint64_t& s = sums_[static_cast<std::size_t>(k) * 4 + static_cast<std::size_t>(c)];
        dst[k * 4 + static_cast<std::uint32_t>(c)] = static_cast<std::uint8_t>((s + n / 2) / n);
        s = 0;
      }
    }
    rows_in_sum_ = 0;
    ++j_;
  }

  std::uint32_t sw_, sh_, tw_, th_;
  bool nearest_;
  std::uint8_t* out_;
  // In nearest mode only col_start_ is used; col_end_ stays zero.
  std::vector<std::uint32_t> col_start_, col_end_;
  std::vector<std::uint64_t> sums_;
  // row_ counts source rows taken over all bands and j_ target rows finished. rows_in_sum_ is the
  // height of the area gathered so far and goes back to zero together with sums_.
  std::uint64_t row_ = 0;
  std::uint32_t j_ = 0;
  std::uint64_t rows_in_sum_ = 0;
};

// At least one row, even if that row alone exceeds the band limit, and at most the image height. A
// width of 4096 makes 16384-byte rows, so a band has 1024 of them. The width must not be zero.
std::uint32_t band_rows(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t stride = static_cast<std::uint64_t>(width) * 4;
  const std::uint64_t rows = std::max<std::uint64_t>(1, kBandBytes / stride);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, height));
}

}  // namespace

// Skips by decoding each row into the same scratch row, so skipping costs as much as reading. On
// false the rows before the failing one are already consumed.
bool RasterFrame::skip_rows(std::uint32_t rows) {
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(info_.width) * 4);
  for (std::uint32_t r = 0; r < rows; ++r) {
    if (!read_rows(scratch.data(), 1)) return false;
  }
  return true;
}

// Tries JPEG, WebP, then BMP. A WebP refusal ends the search, so its reason reaches the caller
// instead of being lost behind the BMP attempt. Null with an empty refusal means that no opener
// took the source.
std::unique_ptr<RasterFrame> open_raster_frame(ByteSource& source, std::string& refusal) {
  refusal.clear();
  std::unique_ptr<RasterFrame> frame = open_jpeg_frame(source);
  if (!frame) frame = open_webp_frame(source, &refusal);
  if (!frame && refusal.empty()) frame = open_bmp_frame(source);
  return frame;
}

std::string too_small_for_image_text(std::uint32_t width, std::uint32_t height,
                                     std::uint64_t need, std::uint64_t have) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels need at least " +
         std::to_string(need) + " bytes of image data, the file has " + std::to_string(have);
}

RgbaBufferLayout wic_rgba_layout(std::uint32_t width, std::uint32_t height,
                                 const std::string& label) {
  return rgba_buffer_layout(width, height, kRgbaPixelCap, kRgbaByteCap, label);
}

RasterProbeInfo wic_probe(ByteSource& source, const std::string& name) {
  return open_wic_frame(source, name).info;
}

RgbaImage wic_decode_full(ByteSource& source, const std::string& name) {
  OpenedFrame opened = open_wic_frame(source, name);
  if (!opened.frame) return decode_png_rgba(source, name);
  const RasterProbeInfo& info = opened.info;
  // Measured before begin and before any pixel memory is reserved, so the size limits apply to
  // what the header claims.
  const RgbaBufferLayout layout = wic_rgba_layout(info.width, info.height, "WIC full decode");
  std::uint32_t width = 0, height = 0;
  if (!opened.frame->begin(info.width, info.height, width, height)) {
    frame_fail("WIC CopyPixels failed", *opened.frame);
  }
  // The frame may settle on a size other than the one asked for. Here the layout and the image
  // fields come from the header size, so no other size will do.
  if (width != info.width || height != info.height) wic_fail("WIC CopyPixels failed");
  RgbaImage image;
  image.width = info.width;
  image.height = info.height;
  image.dpi = info.dpi_x;
  image.has_alpha = info.has_alpha;
  if (opened.frame->decodes_whole_image()) {
    image.pixels.resize(static_cast<std::size_t>(layout.byte_size_64));
    if (!opened.frame->read_rows(image.pixels.data(), info.height)) {
      frame_fail("WIC CopyPixels failed", *opened.frame);
    }
    return image;
  }
  // Reserved, then filled band by band: memory is taken up only as rows arrive, so a file whose
  // data stops early costs the rows it had, not the image its header claimed.
  image.pixels.reserve(static_cast<std::size_t>(layout.byte_size_64));
  const std::uint32_t band = band_rows(width, height);
  const std::size_t stride = layout.stride;
  for (std::uint32_t y = 0; y < height; y += band) {
    const std::uint32_t n = std::min(band, height - y);
    // Stays within the reserved capacity, so growing never moves the rows already decoded. The
    // last band is cut to what is left: 2500 rows in bands of 1024 give 1024, 1024 and 452.
    image.pixels.resize(static_cast<std::size_t>(y + n) * stride);
    if (!opened.frame->read_rows(image.pixels.data() + static_cast<std::size_t>(y) * stride, n)) {
      frame_fail("WIC CopyPixels failed", *opened.frame);
    }
  }
  return image;
}

RgbaImage wic_decode_scaled(ByteSource& source, const std::string& name, std::int32_t target,
                            RasterProbeInfo* probe_out, std::int32_t mode) {
  OpenedFrame opened = open_wic_frame(source, name);
  // Filled before any decoding, so the caller has the source's size even if a later step throws.
  // This is also why the PNG call below passes null.
  if (probe_out != nullptr) *probe_out = opened.info;
  if (!opened.frame) return decode_png_scaled(source, name, target, nullptr, mode);
  const RasterProbeInfo& info = opened.info;
  const ScaledDecodeTarget fit =
      compute_scaled_decode_target(info.width, info.height, target, mode);
  const bool scale = fit.width != info.width || fit.height != info.height;
  const bool nearest = mode == 2;
  // Measures the target, not the source, unlike the full decode.
  const RgbaBufferLayout layout = wic_rgba_layout(fit.width, fit.height, "WIC scaled decode");

  RgbaImage image;
  image.width = fit.width;
  image.height = fit.height;
  image.dpi = info.dpi_x;
  image.has_alpha = info.has_alpha;
  std::uint32_t width = 0, height = 0;
  // Nearest neighbour picks from the full-size rows; the area filter may start from a reduced
  // decode (JPEG DCT scaling, WebP scaling) no smaller than the target.
  const bool reduce = scale && !nearest;
  if (!opened.frame->begin(reduce ? fit.width : info.width, reduce ? fit.height : info.height,
                           width, height)) {
    frame_fail("WIC CopyPixels (scaled) failed", *opened.frame);
  }
  image.pixels.assign(static_cast<std::size_t>(layout.byte_size_64), 0);
  // The frame delivers the target size itself, either because nothing is scaled or because the
  // reduced decode hit it exactly, so rows go straight into the image.
  if (width == fit.width && height == fit.height) {
    if (!opened.frame->read_rows(image.pixels.data(), height))
      frame_fail("WIC CopyPixels (scaled) failed", *opened.frame);
    return image;
  }
  // Works from the size begin reported, not the header's, since a reduced decode hands over fewer
  // and shorter rows.
  RowResampler resampler(width, height, fit.width, fit.height, nearest, image.pixels.data());
  const std::uint32_t band = band_rows(width, height);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(band) * width * 4);
  for (std::uint32_t y = 0; y < height; y += band) {
    const std::uint32_t n = std::min(band, height - y);
    if (!opened.frame->read_rows(rows.data(), n))
      frame_fail("WIC CopyPixels (scaled) failed", *opened.frame);
    resampler.push(rows.data(), n);
  }
  return image;
}

AlphaCropBox wic_scan_alpha_crop(ByteSource& source, const std::string& name,
                                 const RowScanProgress& progress) {
  OpenedFrame opened = open_wic_frame(source, name);
  if (!opened.frame) return scan_png_alpha_crop(source, name, progress);
  const RasterProbeInfo& info = opened.info;
  // Without alpha the default box is returned and no pixel is decoded.
  if (!info.has_alpha || info.width == 0 || info.height == 0) return {};
  // Only the row width is limited here. The scan holds one band at a time, so the height does not
  // add to its row buffer.
  if (info.width > kMaxRgbaRowPixels) {
    wic_fail("WIC alpha crop scan: image row is too wide (" + std::to_string(info.width) + " x " +
             std::to_string(info.height) + " pixels)");
  }
  std::uint32_t width = 0, height = 0;
  if (!opened.frame->begin(info.width, info.height, width, height)) {
    frame_fail("WIC alpha crop scan: CopyPixels failed", *opened.frame);
  }
  if (width != info.width || height != info.height) {
    wic_fail("WIC alpha crop scan: CopyPixels failed");
  }
  const std::uint32_t band = band_rows(width, height);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(band) * width * 4);
  AlphaBoxAccumulator box(width, height, progress);
  for (std::uint32_t y = 0; y < height; y += band) {
    const std::uint32_t n = std::min(band, height - y);
    if (!opened.frame->read_rows(rows.data(), n))
      frame_fail("WIC alpha crop scan: CopyPixels failed", *opened.frame);
    // y is the band's first row in the whole image, which places the band's rows in image
    // coordinates.
    box.add_rows(rows.data(), y, n);
  }
  return box.result();
}

// Here and in the overloads below, the file is a local that outlives the inner call, and so also
// the frame reading from it.
RasterProbeInfo wic_probe(const std::string& path) {
  auto file = open_file(path);
  return wic_probe(*file, path);
}

RgbaImage wic_decode_full(const std::string& path) {
  auto file = open_file(path);
  return wic_decode_full(*file, path);
}

RgbaImage wic_decode_scaled(const std::string& path, std::int32_t target,
                            RasterProbeInfo* probe_out, std::int32_t mode) {
  auto file = open_file(path);
  return wic_decode_scaled(*file, path, target, probe_out, mode);
}

AlphaCropBox wic_scan_alpha_crop(const std::string& path, const RowScanProgress& progress) {
  auto file = open_file(path);
  return wic_scan_alpha_crop(*file, path, progress);
}

}  // namespace ryn
