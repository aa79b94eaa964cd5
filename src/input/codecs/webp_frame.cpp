// WebP frames over libwebp. The format keeps no resolution, so the raster default of 96 dpi
// applies; metadata chunks (EXIF, XMP, ICC) are ignored. Alpha follows the bitstream's alpha
// flag.

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "input/base/byte_source.h"
#include "input/base/raster_frame.h"
#include "input/codecs/webp_cost.h"

namespace ryn {
namespace {

// Bit 1 of the VP8X header's flags byte: the file is an animation.
constexpr std::uint8_t kVp8xAnimationFlag = 0x02;
constexpr std::uint64_t kRiffHeaderBytes = 12;
constexpr std::uint64_t kChunkHeaderBytes = 8;

// A chunk's place in the file: where its header starts and the payload size it declares.
struct WebpChunk {
  std::uint64_t pos = 0;
  std::uint64_t size = 0;
  bool present() const { return pos != 0; }
  // The header, the payload and the pad byte of an odd payload.
  std::uint64_t stored_bytes() const { return kChunkHeaderBytes + size + (size & 1); }
};

// What the container's chunk headers say, read without reading any chunk's payload: the chunks
// the decoder needs and the facts the checks before decoding need.
struct WebpLayout {
  std::uint64_t declared = 0;  // bytes the RIFF header declares, its own 8 included
  std::uint64_t have = 0;      // bytes the file has
  bool animated = false;
  WebpChunk vp8x;   // only as the first chunk
  WebpChunk alpha;  // the last ALPH before the image chunk, in an extended file
  WebpChunk image;  // the first VP8 or VP8L chunk
  bool lossless = false;
  WebpChunk overrun;  // a chunk that runs past the declared end
  bool overrun_after_image = false;
};

// Walks the chunk headers up to the declared end (or the end of the file). An animation is
// recognised from its container, before its data is read or anything allocated: libwebp's
// still-image decoder cannot decode one, and only after allocating the whole canvas (16384 x
// 16384 pixels is a gigabyte) would it say so. The VP8X header's animation flag says it at once;
// a file without the flag that still carries ANIM or ANMF chunks is one too.
bool read_webp_layout(ByteSource& source, std::uint64_t declared, WebpLayout& layout) {
  layout.declared = declared;
  layout.have = source.size();
  const std::uint64_t end = std::min(declared, layout.have);
  std::uint64_t pos = kRiffHeaderBytes;
  std::uint8_t head[9] = {};
  while (pos + kChunkHeaderBytes <= end) {
    const std::size_t got = source.seek(pos) ? source.read(head, 9) : 0;
    if (got < kChunkHeaderBytes) return false;
    const WebpChunk chunk{pos, read_le32(head + 4)};
    if (pos + kChunkHeaderBytes + chunk.size > declared && !layout.overrun.present()) {
      layout.overrun = chunk;
      layout.overrun_after_image = layout.image.present();
    }
    if (pos == kRiffHeaderBytes && std::memcmp(head, "VP8X", 4) == 0) {
      layout.vp8x = chunk;
      if (chunk.size >= 1 && got == 9 && (head[8] & kVp8xAnimationFlag) != 0) {
        layout.animated = true;
      }
    } else if (std::memcmp(head, "ANIM", 4) == 0 || std::memcmp(head, "ANMF", 4) == 0) {
      layout.animated = true;
    } else if (!layout.image.present() && std::memcmp(head, "ALPH", 4) == 0) {
      layout.alpha = chunk;
    } else if (!layout.image.present() &&
               (std::memcmp(head, "VP8 ", 4) == 0 || std::memcmp(head, "VP8L", 4) == 0)) {
      layout.image = chunk;
      layout.lossless = head[3] == 'L';
    }
    if (layout.animated) return true;
    pos += chunk.stored_bytes();
  }
  return true;
}

// Appends the stored bytes of a chunk (as many as the file holds) to `out`.
bool append_chunk(ByteSource& source, const WebpChunk& chunk, std::vector<std::uint8_t>& out) {
  const std::uint64_t bytes =
      std::min(chunk.stored_bytes(), source.size() > chunk.pos ? source.size() - chunk.pos : 0);
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(bytes));
  return source.seek(chunk.pos) && source.read(out.data() + at, bytes) == bytes;
}

// The file as libwebp needs it for a still image: the RIFF header, then the VP8X header, the
// alpha chunk and the image chunk, read from the file without the metadata and unknown chunks
// around them, which may be far larger than the picture and which libwebp passes over. A file
// without a VP8X header is its first chunk alone, as libwebp reads it. The RIFF size is that of
// the chunks kept, so a chunk cut short by the end of the file is cut short here too.
bool read_decoder_bytes(ByteSource& source, const WebpLayout& layout,
                        std::vector<std::uint8_t>& out) {
  std::vector<WebpChunk> kept;
  if (layout.vp8x.present()) {
    kept.push_back(layout.vp8x);
    if (layout.alpha.present()) kept.push_back(layout.alpha);
    if (layout.image.present()) kept.push_back(layout.image);
  } else if (layout.image.present() && layout.image.pos == kRiffHeaderBytes) {
    kept.push_back(layout.image);
  }
  if (kept.empty()) return false;
  std::uint64_t riff = 4;
  for (const WebpChunk& chunk : kept) riff += chunk.stored_bytes();
  out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  for (int k = 0; k < 4; ++k) {
    out[4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(riff >> (8 * k));
  }
  for (const WebpChunk& chunk : kept) {
    if (!append_chunk(source, chunk, out)) return false;
  }
  return true;
}

// "WebP file holds no image data (no VP8 or VP8L chunk)", with the canvas an extended header
// claims (up to 2^24 x 2^24 pixels: 24 bits of width and height, each less one).
std::string no_image_data_text(ByteSource& source, const WebpLayout& layout) {
  std::string text = "WebP file holds no image data (no VP8 or VP8L chunk)";
  std::uint8_t canvas[6] = {};
  if (layout.vp8x.present() && layout.vp8x.size >= 10 &&
      source.seek(layout.vp8x.pos + kChunkHeaderBytes + 4) && source.read(canvas, 6) == 6) {
    const auto u24 = [](const std::uint8_t* p) {
      return static_cast<std::uint64_t>(p[0]) | (static_cast<std::uint64_t>(p[1]) << 8) |
             (static_cast<std::uint64_t>(p[2]) << 16);
    };
    text += ", only a header that claims a canvas of " + std::to_string(u24(canvas) + 1) + " x " +
            std::to_string(u24(canvas + 3) + 1) + " pixels";
  }
  return text;
}

// "<W> x <H> pixels"
std::string pixels_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// A file that ends before the end its RIFF header declares.
std::string cut_short_text(const WebpLayout& layout) {
  return "WebP data is cut short (the header declares " + std::to_string(layout.declared) +
         " bytes, the file has " + std::to_string(layout.have) + ")";
}

class WebpFrame final : public RasterFrame {
 public:
  WebpFrame(std::vector<std::uint8_t> data, const WebpLayout& layout)
      : data_(std::move(data)), layout_(layout) {}

  bool open() {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data_.data(), data_.size(), &features) != VP8_STATUS_OK) return false;
    if (features.width <= 0 || features.height <= 0) return false;
    info_.width = static_cast<std::uint32_t>(features.width);
    info_.height = static_cast<std::uint32_t>(features.height);
    info_.has_alpha = features.has_alpha != 0;
    apply_raster_dpi(info_, 0, 0, false);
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
  // the file, a lossy bitstream must be long enough for the macroblocks it claims, and the
  // decode must fit in the memory one picture may take.
  bool has_data_for_image() {
    if (layout_.declared > layout_.have) {
      failure_ = cut_short_text(layout_);
      return false;
    }
    if (layout_.overrun.present() && !layout_.overrun_after_image) return refuse_overrun();
    // (A file without an image chunk never gets here: open_webp_frame refuses it.)
    if (!layout_.lossless && !has_lossy_floor(layout_.image.size)) return false;
    if (layout_.overrun.present()) return refuse_overrun();
    return fits_decode_memory();
  }

  bool refuse_overrun() {
    const WebpChunk& chunk = layout_.overrun;
    failure_ = "WebP data is cut short (a chunk declares " + std::to_string(chunk.size) +
               " bytes, the file holds " +
               std::to_string(layout_.declared - chunk.pos - kChunkHeaderBytes) + " of them)";
    return false;
  }

  // Lossy data has a least size (webp_cost.h); lossless data has none.
  bool has_lossy_floor(std::uint64_t size) {
    const std::uint64_t need = webp_lossy_least_bytes(info_.width, info_.height);
    if (size >= need) return true;
    failure_ = "WebP file is too small for its image size: " +
               too_small_for_image_text(info_.width, info_.height, need, size);
    return false;
  }

  // The decode into RGBA, refused before any of it is allocated when it would take more memory
  // than one picture may (webp_cost.h).
  bool fits_decode_memory() {
    const std::uint64_t bytes =
        webp_decode_memory(info_.width, info_.height, std::uint64_t{info_.width} * info_.height * 4,
                           layout_.lossless, layout_.alpha.present());
    const std::string over = webp_memory_refusal(bytes);
    if (over.empty()) return true;
    failure_ = "WebP picture is too large to decode: its " + pixels_text(info_.width, info_.height) +
               " take " + over;
    return false;
  }

  std::vector<std::uint8_t> data_;
  WebpLayout layout_;
  std::vector<std::uint8_t> pixels_;
  std::size_t offset_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool decoded_ = false;
};

}  // namespace

std::unique_ptr<RasterFrame> open_webp_frame(ByteSource& source, std::string* refusal) {
  std::uint8_t magic[12] = {};
  if (!source.seek(0) || source.read(magic, 12) != 12 || std::memcmp(magic, "RIFF", 4) != 0 ||
      std::memcmp(magic + 8, "WEBP", 4) != 0) {
    return nullptr;
  }
  WebpLayout layout;
  if (!read_webp_layout(source, static_cast<std::uint64_t>(read_le32(magic + 4)) + 8, layout)) {
    return nullptr;
  }
  if (layout.animated) {
    if (refusal != nullptr) *refusal = "animated WebP is not supported";
    return nullptr;
  }
  // A file without an image chunk has nothing to decode, whatever its header claims: said in
  // words here, before libwebp (which only fails to read its features) is asked. One that ends
  // before the end its header declares is cut short: its image chunk may lie in what is missing
  // (an extended file's metadata, such as its colour profile, comes first).
  if (!layout.image.present()) {
    if (refusal != nullptr) {
      *refusal = layout.declared > layout.have
                     ? cut_short_text(layout)
                     : no_image_data_text(source, layout);
    }
    return nullptr;
  }
  // libwebp decodes from memory: the chunks it needs are read whole (a small fraction of the
  // decoded image, which the caller has already accepted by its caps); metadata is not read.
  std::vector<std::uint8_t> data;
  if (!read_decoder_bytes(source, layout, data)) {
    if (refusal != nullptr) *refusal = "WebP data is cut short (its chunks cannot be read)";
    return nullptr;
  }
  auto frame = std::make_unique<WebpFrame>(std::move(data), layout);
  if (!frame->open()) {
    if (refusal != nullptr) *refusal = "WebP header is damaged (its image size cannot be read)";
    return nullptr;
  }
  return frame;
}

std::uint64_t webp_decode_memory(std::uint32_t width, std::uint32_t height,
                                 std::uint64_t output_bytes, bool lossless, bool lossy_alpha) {
  const std::uint64_t w = width, pixels = w * height;
  if (lossless) return output_bytes + (pixels + 2 * 16 * w) * 4;
  return output_bytes + (lossy_alpha ? pixels : 0);
}

std::string webp_memory_refusal(std::uint64_t bytes) {
  if (bytes <= kRgbaByteCap) return {};
  return std::to_string(bytes) + " bytes of memory to decode, more than the " +
         std::to_string(kRgbaByteCap) + " one picture may take";
}

std::uint64_t webp_lossy_least_bytes(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t macroblocks = ((static_cast<std::uint64_t>(width) + 15) / 16) *
                                    ((static_cast<std::uint64_t>(height) + 15) / 16);
  return macroblocks / 8;
}

namespace {

// `length` bytes of another source from `offset` on, as a source of their own.
class WindowSource final : public ByteSource {
 public:
  WindowSource(ByteSource& whole, std::uint64_t offset, std::uint64_t length) noexcept
      : whole_(whole), offset_(offset), size_(length) {}
  std::size_t read(void* dst, std::size_t n) noexcept override {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos_));
    if (want == 0 || !whole_.seek(offset_ + pos_)) return 0;
    const std::size_t got = whole_.read(dst, want);
    pos_ += got;
    return got;
  }
  bool seek(std::uint64_t offset) noexcept override {
    if (offset > size_) return false;
    pos_ = offset;
    return true;
  }
  std::uint64_t tell() const noexcept override { return pos_; }
  std::uint64_t size() const noexcept override { return size_; }
  bool good() const noexcept override { return whole_.good(); }

 private:
  ByteSource& whole_;
  std::uint64_t offset_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

}  // namespace

std::string webp_data_refusal(ByteSource& source, std::uint64_t offset, std::uint64_t bytes,
                              std::uint32_t width, std::uint32_t height,
                              std::uint64_t output_bytes) {
  const std::uint64_t size = source.size();
  WindowSource data(source, offset, offset < size ? std::min(bytes, size - offset) : 0);
  std::uint8_t magic[12] = {};
  if (!data.seek(0) || data.read(magic, 12) != 12 || std::memcmp(magic, "RIFF", 4) != 0 ||
      std::memcmp(magic + 8, "WEBP", 4) != 0) {
    return {};
  }
  WebpLayout layout;
  if (!read_webp_layout(data, static_cast<std::uint64_t>(read_le32(magic + 4)) + 8, layout) ||
      layout.animated || !layout.image.present()) {
    return {};
  }
  if (!layout.lossless) {
    const std::uint64_t need = webp_lossy_least_bytes(width, height);
    if (layout.image.size < need) {
      return "is too small for its size: " +
             too_small_for_image_text(width, height, need, layout.image.size);
    }
  }
  const std::string over = webp_memory_refusal(
      webp_decode_memory(width, height, output_bytes, layout.lossless, layout.alpha.present()));
  if (over.empty()) return {};
  return "is too large to decode: its " + pixels_text(width, height) + " of WebP data take " + over;
}

}  // namespace ryn
