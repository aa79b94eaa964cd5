// WebP frames over libwebp. The format keeps no resolution, so the raster default of 96 dpi
// applies; metadata chunks (EXIF, ICC) are ignored. Alpha follows the bitstream's alpha flag.

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "input/base/byte_source.h"
#include "input/base/raster_frame.h"

namespace ryn {
namespace {

// Bit 1 of the VP8X header's flags byte: the file is an animation.
constexpr std::uint8_t kVp8xAnimationFlag = 0x02;

class WebpFrame final : public RasterFrame {
 public:
  explicit WebpFrame(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

  bool open() {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data_.data(), data_.size(), &features) != VP8_STATUS_OK) return false;
    if (features.width <= 0 || features.height <= 0) return false;
    info_.width = static_cast<std::uint32_t>(features.width);
    info_.height = static_cast<std::uint32_t>(features.height);
    info_.has_alpha = features.has_alpha != 0;
    apply_raster_dpi(info_, 0, 0);
    return true;
  }

  // Always the full size: libwebp's own scaling loses precision in pixels of low alpha, so the
  // caller's resampler does the reduction.
  bool begin(std::uint32_t, std::uint32_t, std::uint32_t& width, std::uint32_t& height) override {
    if (!has_data_for_image()) return false;
    width = info_.width;
    height = info_.height;
    width_ = width;
    height_ = height;
    return true;
  }

  bool decodes_whole_image() const override { return true; }

  bool read_rows(std::uint8_t* rgba, std::uint32_t rows) override {
    // A read of the whole image decodes straight into the caller's buffer.
    if (!decoded_ && rows == height_) {
      decoded_ = true;
      return decode_into(rgba);
    }
    return copy_rows(rgba, rows);
  }

  bool skip_rows(std::uint32_t rows) override { return copy_rows(nullptr, rows); }

 private:
  // The next `rows` rows of the frame's own copy (decoded on first use) into `rgba`, or passed
  // over with a null `rgba`.
  bool copy_rows(std::uint8_t* rgba, std::uint32_t rows) {
    if (!decoded_ && !decode_copy()) return false;
    const std::size_t bytes = static_cast<std::size_t>(rows) * width_ * 4;
    if (bytes > pixels_.size() - offset_) {
      failure_ = "rows requested past the end of the WebP image";
      return false;
    }
    if (rgba != nullptr) std::memcpy(rgba, pixels_.data() + offset_, bytes);
    offset_ += bytes;
    return true;
  }

  // Decodes the whole image into the frame's own copy, from which rows are then served.
  bool decode_copy() {
    try {
      pixels_.resize(static_cast<std::size_t>(width_) * height_ * 4);
    } catch (...) {
      failure_ = "not enough memory for the decoded WebP image";
      return false;
    }
    decoded_ = true;
    if (decode_into(pixels_.data())) return true;
    pixels_.clear();
    return false;
  }

  bool decode_into(std::uint8_t* out) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return false;
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = static_cast<int>(width_ * 4);
    config.output.u.RGBA.size = static_cast<std::size_t>(width_) * height_ * 4;
    const VP8StatusCode status = WebPDecode(data_.data(), data_.size(), &config);
    WebPFreeDecBuffer(&config.output);
    data_.clear();
    data_.shrink_to_fit();
    if (status == VP8_STATUS_OK) return true;
    switch (status) {
      case VP8_STATUS_NOT_ENOUGH_DATA:
        failure_ = "WebP data is cut short";
        break;
      case VP8_STATUS_UNSUPPORTED_FEATURE:
        failure_ = "WebP file uses a feature that cannot be decoded";
        break;
      case VP8_STATUS_OUT_OF_MEMORY:
        failure_ = "not enough memory to decode the WebP image";
        break;
      default:
        failure_ = "WebP data is damaged";
        break;
    }
    failure_ += " (libwebp status " + std::to_string(static_cast<int>(status)) + ")";
    return false;
  }

  // Before anything is allocated for the image: every chunk the container declares must be in
  // the file, and a lossy bitstream must be long enough for its macroblocks. Each 16 x 16
  // macroblock codes its prediction modes with fixed probabilities in the first partition, at
  // least 1.6 bits, so a lossy image needs at least one bit per macroblock. (Lossless data has
  // no such floor: a flat image may take a few bytes.)
  bool has_data_for_image() {
    const std::uint64_t have = data_.size();
    const std::uint64_t declared = static_cast<std::uint64_t>(read_le32(data_.data() + 4)) + 8;
    if (declared > have) {
      failure_ = "WebP data is cut short (the header declares " + std::to_string(declared) +
                 " bytes, the file has " + std::to_string(have) + ")";
      return false;
    }
    std::uint64_t pos = 12;
    while (pos + 8 <= declared) {
      const std::uint8_t* chunk = data_.data() + pos;
      const std::uint64_t size = read_le32(chunk + 4);
      if (pos + 8 + size > declared) {
        failure_ = "WebP data is cut short (a chunk declares " + std::to_string(size) +
                   " bytes, the file holds " + std::to_string(declared - pos - 8) + " of them)";
        return false;
      }
      if (std::memcmp(chunk, "VP8L", 4) == 0 && !has_lossless_floor(size)) return false;
      if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        const std::uint64_t macroblocks = ((static_cast<std::uint64_t>(info_.width) + 15) / 16) *
                                          ((static_cast<std::uint64_t>(info_.height) + 15) / 16);
        const std::uint64_t need = macroblocks / 8;
        if (size < need) {
          failure_ = "WebP file is too small for its image size: " +
                     too_small_for_image_text(info_.width, info_.height, need, size);
          return false;
        }
      }
      pos += 8 + size + (size & 1);
    }
    return true;
  }

  // Lossless data can code a pixel in no bits at all (every prefix code of a region holding a
  // single symbol), which only an image without content does: any pixel that differs from its
  // prediction costs bits, and the cheapest repeat, a backward reference of 4096 pixels, spends
  // its 10 extra bits. Above kFreeCodingPixels the bitstream must hold that much: 10 bits per
  // 4096 pixels.
  bool has_lossless_floor(std::uint64_t size) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(info_.width) * info_.height;
    if (pixels <= kFreeCodingPixels) return true;
    const std::uint64_t need = pixels * 10 / (4096 * 8);
    if (size >= need) return true;
    failure_ = "WebP lossless data is too small for its image size: " +
               too_small_for_image_text(info_.width, info_.height, need, size);
    return false;
  }

  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> pixels_;
  std::size_t offset_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool decoded_ = false;
};

// An animation is refused from its container, before its data is read or anything allocated:
// libwebp's still-image decoder cannot decode one, and only after allocating the whole canvas
// (16384 x 16384 pixels is a gigabyte) would it say so. The VP8X header's animation flag says it
// at once; a file without the flag that still carries ANIM or ANMF chunks is one too. Only the
// chunk headers are read.
bool is_animated_webp(ByteSource& source, std::uint64_t declared_end) {
  const std::uint64_t end = std::min<std::uint64_t>(declared_end, source.size());
  std::uint64_t pos = 12;
  std::uint8_t head[9] = {};
  while (pos + 8 <= end) {
    const std::size_t got = source.seek(pos) ? source.read(head, 9) : 0;
    if (got < 8) return false;
    const std::uint64_t size = read_le32(head + 4);
    if (pos == 12 && std::memcmp(head, "VP8X", 4) == 0 && size >= 1 && got == 9 &&
        (head[8] & kVp8xAnimationFlag) != 0) {
      return true;
    }
    if (std::memcmp(head, "ANIM", 4) == 0 || std::memcmp(head, "ANMF", 4) == 0) return true;
    pos += 8 + size + (size & 1);
  }
  return false;
}

}  // namespace

std::unique_ptr<RasterFrame> open_webp_frame(ByteSource& source, std::string* refusal) {
  std::uint8_t magic[12] = {};
  if (!source.seek(0) || source.read(magic, 12) != 12 || std::memcmp(magic, "RIFF", 4) != 0 ||
      std::memcmp(magic + 8, "WEBP", 4) != 0) {
    return nullptr;
  }
  if (is_animated_webp(source, static_cast<std::uint64_t>(read_le32(magic + 4)) + 8)) {
    if (refusal != nullptr) *refusal = "animated WebP is not supported";
    return nullptr;
  }
  // libwebp decodes from memory: the compressed file is read whole (it is a small fraction of
  // the decoded image, which the caller has already accepted by its caps).
  std::vector<std::uint8_t> data;
  if (!read_all_bytes(source, data)) return nullptr;
  auto frame = std::make_unique<WebpFrame>(std::move(data));
  if (!frame->open()) return nullptr;
  return frame;
}

}  // namespace ryn
