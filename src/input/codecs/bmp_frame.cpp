// Windows bitmap frames: OS/2 core and BITMAPINFOHEADER to V5 headers; 1, 4 and 8 bits with a
// palette (uncompressed, RLE4, RLE8), 16 and 32 bits (default layout or bit fields), 24 bits.
// A 32-bit file carries alpha exactly when it declares an alpha bit field; otherwise alpha is 255.
// Resolution: pixels per metre in dpi (metric_resolution_dpi), 96 when the file states none.

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "input/base/byte_source.h"
#include "input/base/raster_frame.h"
#include "input/base/resolution_units.h"

namespace ryn {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

// One colour component described by a bit mask, scaled to 8 bits.
struct Field {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  void set(std::uint32_t m) {
    mask = m;
    shift = 0;
    max = 0;
    if (m == 0) return;
    while (((m >> shift) & 1u) == 0) ++shift;
    max = m >> shift;
  }
  std::uint8_t get(std::uint32_t v, std::uint8_t absent) const {
    if (mask == 0) return absent;
    return static_cast<std::uint8_t>(
        (static_cast<std::uint64_t>((v & mask) >> shift) * 255 + max / 2) / max);
  }
};

class BmpFrame final : public RasterFrame {
 public:
  explicit BmpFrame(ByteSource& source) : source_(source) {}

  bool open() {
    std::uint8_t file_header[14];
    std::uint8_t dib[124] = {};
    if (!source_.seek(0) || source_.read(file_header, 14) != 14) return false;
    if (file_header[0] != 'B' || file_header[1] != 'M') return false;
    data_offset_ = read_le32(file_header + 10);
    if (source_.read(dib, 4) != 4) return false;
    const std::uint32_t dib_size = read_le32(dib);
    if (dib_size != 12 && (dib_size < 40 || dib_size > 124)) return false;
    if (source_.read(dib + 4, dib_size - 4) != dib_size - 4) return false;
    std::int64_t width = 0, height = 0;
    double ppm_x = 0, ppm_y = 0;
    std::uint32_t colours_used = 0;
    if (dib_size == 12) {
      width = read_le16(dib + 4);
      height = read_le16(dib + 6);
      bits_ = read_le16(dib + 10);
      palette_entry_ = 3;
    } else {
      width = static_cast<std::int32_t>(read_le32(dib + 4));
      height = static_cast<std::int32_t>(read_le32(dib + 8));
      bits_ = read_le16(dib + 14);
      compression_ = read_le32(dib + 16);
      ppm_x = static_cast<std::int32_t>(read_le32(dib + 24));
      ppm_y = static_cast<std::int32_t>(read_le32(dib + 28));
      colours_used = read_le32(dib + 32);
      palette_entry_ = 4;
    }
    if (width < 0 || height == INT32_MIN) return false;
    top_down_ = height < 0;
    info_.width = static_cast<std::uint32_t>(width);
    info_.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
    // Many writers leave both fields 0 for none.
    apply_raster_dpi(info_, metric_resolution_dpi(ppm_x, kMetresPerInch, 1.0),
                     metric_resolution_dpi(ppm_y, kMetresPerInch, 1.0), ppm_x != 0 || ppm_y != 0);

    const bool paletted = bits_ == 1 || bits_ == 4 || bits_ == 8;
    if (!paletted && bits_ != 16 && bits_ != 24 && bits_ != 32) return false;
    switch (compression_) {
      case kBiRgb:
        break;
      case kBiRle8:
        if (bits_ != 8 || top_down_) return false;
        break;
      case kBiRle4:
        if (bits_ != 4 || top_down_) return false;
        break;
      case kBiBitfields:
      case kBiAlphaBitfields:
        if (bits_ != 16 && bits_ != 32) return false;
        break;
      default:
        return false;  // embedded JPEG or PNG, or unknown
    }

    // Bit fields: in the V2+ header, or right after a 40-byte header.
    std::uint8_t masks[16] = {};
    if (compression_ == kBiBitfields || compression_ == kBiAlphaBitfields) {
      if (dib_size >= 52) {
        std::memcpy(masks, dib + 40, dib_size >= 56 ? 16 : 12);
      } else {
        const std::size_t n = compression_ == kBiAlphaBitfields ? 16 : 12;
        if (source_.read(masks, n) != n) return false;
      }
      red_.set(read_le32(masks));
      green_.set(read_le32(masks + 4));
      blue_.set(read_le32(masks + 8));
      alpha_.set(bits_ == 32 ? read_le32(masks + 12) : 0);
    } else if (bits_ == 16) {
      red_.set(0x7C00);
      green_.set(0x03E0);
      blue_.set(0x001F);
    } else if (bits_ == 32) {
      red_.set(0x00FF0000);
      green_.set(0x0000FF00);
      blue_.set(0x000000FF);
    }
    info_.has_alpha = bits_ == 32 && alpha_.mask != 0;

    if (paletted) {
      std::uint32_t count = colours_used != 0 ? colours_used : (1u << bits_);
      count = std::min<std::uint32_t>(count, 256);
      std::vector<std::uint8_t> raw(static_cast<std::size_t>(count) * palette_entry_);
      const std::size_t got = source_.read(raw.data(), raw.size());
      count = static_cast<std::uint32_t>(got / palette_entry_);
      palette_.assign(256 * 4, 0);
      for (std::uint32_t i = 0; i < count; ++i) {
        palette_[i * 4] = raw[i * palette_entry_ + 2];
        palette_[i * 4 + 1] = raw[i * palette_entry_ + 1];
        palette_[i * 4 + 2] = raw[i * palette_entry_];
      }
    }
    stride_ = ((static_cast<std::uint64_t>(info_.width) * bits_ + 31) / 32) * 4;
    return true;
  }

  bool begin(std::uint32_t, std::uint32_t, std::uint32_t& width, std::uint32_t& height) override {
    width = info_.width;
    height = info_.height;
    if (compression_ == kBiRle8 || compression_ == kBiRle4) return decode_rle();
    // Uncompressed rows must all be in the file before anything is allocated for them.
    const std::uint64_t need = stride_ * info_.height;
    if (data_offset_ <= source_.size() && need <= source_.size() - data_offset_) return true;
    failure_ = "BMP pixel data is cut short: " +
               too_small_for_image_text(info_.width, info_.height, data_offset_ + need,
                                        source_.size());
    return false;
  }

  // Every row is found directly (uncompressed rows by their offset, RLE rows in the table of
  // where their codes begin): rows passed over are not decoded.
  bool skip_rows(std::uint32_t rows) override {
    if (rows > info_.height - next_row_) return false;
    next_row_ += rows;
    return true;
  }

  bool read_rows(std::uint8_t* rgba, std::uint32_t rows) override {
    if (rows > info_.height - next_row_) return false;
    if (compression_ == kBiRle8 || compression_ == kBiRle4) {
      try {
        row_indices_.resize(info_.width);
      } catch (...) {
        return false;
      }
      for (std::uint32_t r = 0; r < rows; ++r) {
        rle_row_indices(info_.height - 1 - (next_row_ + r));
        std::uint8_t* out = rgba + static_cast<std::size_t>(r) * info_.width * 4;
        for (std::uint32_t x = 0; x < info_.width; ++x) put_palette(out + x * 4, row_indices_[x]);
      }
      next_row_ += rows;
      return true;
    }
    // The band's rows are contiguous in the file (in reverse order for bottom-up files).
    const std::uint64_t first_file_row = top_down_ ? next_row_ : info_.height - next_row_ - rows;
    try {
      band_.resize(static_cast<std::size_t>(stride_ * rows));
    } catch (...) {
      return false;
    }
    if (!source_.seek(data_offset_ + first_file_row * stride_) ||
        source_.read(band_.data(), band_.size()) != band_.size()) {
      return false;
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t band_row = top_down_ ? r : rows - 1 - r;
      convert_row(band_.data() + band_row * stride_,
                  rgba + static_cast<std::size_t>(r) * info_.width * 4);
    }
    next_row_ += rows;
    return true;
  }

 private:
  void put_palette(std::uint8_t* out, std::uint8_t index) const {
    std::memcpy(out, palette_.data() + index * 4, 3);
    out[3] = 255;
  }

  void convert_row(const std::uint8_t* in, std::uint8_t* out) const {
    const std::uint32_t w = info_.width;
    switch (bits_) {
      case 1:
      case 4:
      case 8: {
        const unsigned per_byte = 8 / bits_;
        const unsigned mask = (1u << bits_) - 1;
        for (std::uint32_t x = 0; x < w; ++x) {
          const unsigned shift = 8 - bits_ * (x % per_byte + 1);
          put_palette(out + x * 4, static_cast<std::uint8_t>((in[x / per_byte] >> shift) & mask));
        }
        break;
      }
      case 24:
        for (std::uint32_t x = 0; x < w; ++x, in += 3, out += 4) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
          out[3] = 255;
        }
        break;
      default: {
        const unsigned bytes = bits_ / 8;
        for (std::uint32_t x = 0; x < w; ++x, in += bytes, out += 4) {
          const std::uint32_t v = bytes == 2 ? read_le16(in) : read_le32(in);
          out[0] = red_.get(v, 0);
          out[1] = green_.get(v, 0);
          out[2] = blue_.get(v, 0);
          out[3] = alpha_.get(v, 255);
        }
      }
    }
  }

  // RLE data is decoded a row at a time, from where the row's codes begin; pixels the data skips
  // stay at index 0. Above kFreeCodingPixels the data must be able to paint every pixel with
  // runs: 2 bytes per 255 pixels, the densest run an encoder writes; data that skips the rest of
  // its image with end-of-line, delta or end-of-bitmap codes would otherwise cost gigabytes from
  // a few bytes.
  bool decode_rle() {
    const std::uint64_t pixels = static_cast<std::uint64_t>(info_.width) * info_.height;
    if (data_offset_ > source_.size()) {
      failure_ = "BMP pixel data offset lies past the end of the file";
      return false;
    }
    const std::uint64_t have = source_.size() - data_offset_;
    if (pixels > kFreeCodingPixels && have < pixels * 2 / 255) {
      failure_ = "BMP RLE data is too small for its image size: " +
                 too_small_for_image_text(info_.width, info_.height, pixels * 2 / 255, have);
      return false;
    }
    try {
      rle_.resize(static_cast<std::size_t>(have));
    } catch (...) {
      return false;
    }
    if (!source_.seek(data_offset_) || source_.read(rle_.data(), rle_.size()) != rle_.size())
      return false;
    // One pass over the codes notes where each row that has codes begins (file rows, bottom
    // first; at most one entry per code) and refuses bad data before any row is given out.
    RleCursor c;
    while (!c.done && c.y < info_.height) {
      rle_rows_.push_back(c);
      if (!rle_row(c, [](std::uint64_t, std::uint8_t) {})) return false;
    }
    return true;
  }

  // Where the codes of file row `y` begin: the data offset and the column.
  struct RleCursor {
    std::size_t i = 0;
    std::uint64_t x = 0, y = 0;
    bool done = false;  // end of bitmap or of data
  };

  // Runs the codes of row `c.y` from `c`, calling put(x, index) for each pixel, and leaves `c`
  // at the first code of the next row that has codes. False for codes that run past the data.
  template <typename Put>
  bool rle_row(RleCursor& c, Put put) const {
    const bool four = compression_ == kBiRle4;
    const std::uint64_t row = c.y;
    while (c.i + 1 < rle_.size() && c.y == row) {
      const std::uint8_t count = rle_[c.i], value = rle_[c.i + 1];
      c.i += 2;
      if (count > 0) {
        for (unsigned n = 0; n < count; ++n)
          put(c.x++, four ? ((n % 2) ? value & 0x0F : value >> 4) : value);
        continue;
      }
      if (value == 0) {
        c.x = 0;
        ++c.y;
      } else if (value == 1) {
        c.done = true;
        return true;
      } else if (value == 2) {
        if (c.i + 1 >= rle_.size()) return false;
        c.x += rle_[c.i];
        c.y += rle_[c.i + 1];
        c.i += 2;
      } else {
        const std::size_t bytes = four ? (value + 1u) / 2 : value;
        if (bytes > rle_.size() - c.i) return false;
        for (unsigned n = 0; n < value; ++n) {
          const std::uint8_t b = rle_[c.i + (four ? n / 2 : n)];
          put(c.x++, four ? ((n % 2) ? b & 0x0F : b >> 4) : b);
        }
        c.i += bytes + (bytes % 2);
      }
    }
    if (c.y == row) c.done = true;
    return true;
  }

  // The palette indices of file row `y` into row_indices_.
  void rle_row_indices(std::uint64_t y) {
    std::fill(row_indices_.begin(), row_indices_.end(), 0);
    const auto it = std::lower_bound(rle_rows_.begin(), rle_rows_.end(), y,
                                     [](const RleCursor& c, std::uint64_t row) { return c.y < row; });
    if (it == rle_rows_.end() || it->y != y) return;  // a row without codes
    RleCursor c = *it;
    rle_row(c, [this](std::uint64_t x, std::uint8_t index) {
      if (x < info_.width) row_indices_[static_cast<std::size_t>(x)] = index;
    });
  }

  ByteSource& source_;
  std::uint64_t data_offset_ = 0;
  std::uint16_t bits_ = 0;
  std::uint32_t compression_ = kBiRgb;
  bool top_down_ = false;
  unsigned palette_entry_ = 4;
  std::vector<std::uint8_t> palette_;
  Field red_, green_, blue_, alpha_;
  std::uint64_t stride_ = 0;
  std::uint32_t next_row_ = 0;
  std::vector<std::uint8_t> band_;
  std::vector<std::uint8_t> rle_;          // the RLE data
  std::vector<RleCursor> rle_rows_;        // where each row with codes begins, by row
  std::vector<std::uint8_t> row_indices_;  // one row's palette indices
};

}  // namespace

std::unique_ptr<RasterFrame> open_bmp_frame(ByteSource& source) {
  auto frame = std::make_unique<BmpFrame>(source);
  if (!frame->open()) return nullptr;
  return frame;
}

}  // namespace ryn
