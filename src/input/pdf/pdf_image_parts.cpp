#include "input/pdf/pdf_image_parts.h"

#include <GfxState.h>
#include <Object.h>
#include <Stream.h>
// After Object.h, which it needs whole.
#include <Array.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ryn::pdf_detail {
namespace {

// Image samples for one device pixel from which a part is read in blocks: below twice as many
// as the device shows, Splash's own scaling is all there is.
constexpr double kReduceFrom = 2.0;
// Rows of the band above a kept image holds for the next band.
constexpr int kTailRows = 32;

int block_step(double samples_per_device_pixel) {
  if (!std::isfinite(samples_per_device_pixel) || samples_per_device_pixel < kReduceFrom) return 1;
  return static_cast<int>(std::min(std::floor(samples_per_device_pixel), 1048576.0));
}

// Whole bytes: a row of the image, read from the stream piece after piece; false when the data
// ended before the row did.
bool read_row(Stream* str, unsigned char* row, std::size_t row_bytes) {
  std::size_t got = 0;
  while (got < row_bytes) {
    const int want = static_cast<int>(std::min<std::size_t>(row_bytes - got, 1 << 20));
    const int n = str->doGetChars(want, row + got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ImagePart visible_image_part(const double* m, const DeviceWindow& window, int width, int height,
                             int bits_per_pixel, bool can_read) {
  ImagePart part;
  std::copy_n(m, 6, part.ctm);
  part.width = width;
  part.height = height;
  part.bits_per_pixel = bits_per_pixel;
  part.rows = height;
  part.columns = width;
  if (!can_read || width <= 0 || height <= 0 || bits_per_pixel <= 0) return part;
  const double det = m[0] * m[3] - m[1] * m[2];
  if (!std::isfinite(det) || std::fabs(det) < 1e-9) return part;
  if (!(window.x0 < window.x1 && window.y0 < window.y1)) {
    part.hidden = true;
    return part;
  }
  // The window's corners in the image's unit square (u to the right, v up).
  double u_lo = 1, u_hi = 0, v_lo = 1, v_hi = 0;
  for (const double x : {window.x0 - kImagePartMargin, window.x1 + kImagePartMargin}) {
    for (const double y : {window.y0 - kImagePartMargin, window.y1 + kImagePartMargin}) {
      const double u = (m[3] * (x - m[4]) - m[2] * (y - m[5])) / det;
      const double v = (m[0] * (y - m[5]) - m[1] * (x - m[4])) / det;
      u_lo = std::min(u_lo, u);
      u_hi = std::max(u_hi, u);
      v_lo = std::min(v_lo, v);
      v_hi = std::max(v_hi, v);
    }
  }
  u_lo = std::clamp(u_lo, 0.0, 1.0);
  u_hi = std::clamp(u_hi, 0.0, 1.0);
  v_lo = std::clamp(v_lo, 0.0, 1.0);
  v_hi = std::clamp(v_hi, 0.0, 1.0);
  if (!(u_lo < u_hi && v_lo < v_hi)) {
    part.hidden = true;
    return part;
  }
  // Blocks of as many samples as a device pixel shows; the columns of pixels of whole bytes
  // only (a row of fewer bits a pixel is read whole, and its columns reduced only once its
  // samples are made values).
  const bool by_columns = bits_per_pixel % 8 == 0;
  part.row_step = block_step(height / std::hypot(m[2], m[3]));
  part.column_step = block_step(width / std::hypot(m[0], m[1]));
  // The image's first row is at its top (v = 1). Indices from a clamped unit value: finite.
  // The part's edges fall on its blocks' edges.
  const auto span = [](double lo, double hi, int size, int step, int& first, int& count) {
    const int end = std::clamp(static_cast<int>(std::ceil(hi * size)), 1, size);
    int begin = std::min(static_cast<int>(std::floor(lo * size)), end - 1);
    begin = begin / step * step;
    const int aligned_end = static_cast<int>(
        std::min<std::int64_t>(size, (static_cast<std::int64_t>(end) + step - 1) / step * step));
    first = begin;
    count = aligned_end - begin;
  };
  span(1.0 - v_hi, 1.0 - v_lo, height, part.row_step, part.first_row, part.rows);
  if (by_columns) span(u_lo, u_hi, width, part.column_step, part.first_column, part.columns);
  part.readable = true;
  return part;
}

void image_span_ctm(const double* m, int width, int height, int first_column, int columns,
                    int first_row, int rows, double out[6]) {
  // The span's unit square within the image's: u from u0 over du, v from v0 over dv.
  const double u0 = static_cast<double>(first_column) / width;
  const double du = static_cast<double>(columns) / width;
  const double v0 = 1.0 - static_cast<double>(first_row + rows) / height;
  const double dv = static_cast<double>(rows) / height;
  out[0] = m[0] * du;
  out[1] = m[1] * du;
  out[2] = m[2] * dv;
  out[3] = m[3] * dv;
  out[4] = m[0] * u0 + m[2] * v0 + m[4];
  out[5] = m[1] * u0 + m[3] * v0 + m[5];
}

std::uint64_t ImagePartReducer::bytes_for(const ImagePart& part, const SampleValues* values) {
  const std::uint64_t rows = (static_cast<std::uint64_t>(part.rows) + part.row_step - 1) /
                             static_cast<std::uint64_t>(part.row_step);
  const bool made_values = values != nullptr && values->components > 0;
  if (part.bits_per_pixel % 8 != 0 && !made_values) {
    return rows * ((static_cast<std::uint64_t>(part.width) * part.bits_per_pixel + 7) / 8);
  }
  const std::uint64_t columns = (static_cast<std::uint64_t>(part.columns) + part.column_step - 1) /
                                static_cast<std::uint64_t>(part.column_step);
  const std::uint64_t pixel_bytes = made_values
                                        ? static_cast<std::uint64_t>(values->pixel_bytes())
                                        : static_cast<std::uint64_t>(part.bits_per_pixel / 8);
  return rows * columns * pixel_bytes;
}

ImagePartReducer::ImagePartReducer(const ImagePart& part, const SampleLayout& layout,
                                   const SampleValues* values)
    : part_(part), layout_(layout) {
  if (values != nullptr && values->components > 0) values_ = values;
  by_columns_ = part.bits_per_pixel % 8 == 0 || values_ != nullptr;
  image_row_bytes_ =
      (static_cast<std::size_t>(part.width) * static_cast<std::size_t>(part.bits_per_pixel) + 7) /
      8;
  pixel_bytes_ = values_ != nullptr ? static_cast<std::size_t>(values_->pixel_bytes())
                 : by_columns_      ? static_cast<std::size_t>(part.bits_per_pixel) / 8
                                    : 0;
  const int column_step = by_columns_ ? part.column_step : 1;
  out_columns_ = by_columns_ ? (part.columns + column_step - 1) / column_step : part.width;
  out_row_bytes_ = by_columns_ ? static_cast<std::size_t>(out_columns_) * pixel_bytes_
                               : image_row_bytes_;
  out_rows_ = (part.rows + part.row_step - 1) / part.row_step;
  if (values_ != nullptr) {
    // Blocks of one sample too: the values stand for the samples.
    value_row_.resize(static_cast<std::size_t>(part.columns) * pixel_bytes_);
    layout_.components = values_->pixel_bytes();
    layout_.bits = 8;
    layout_.values = true;
  } else {
    // A mean only of values of 8 or 16 bits; else one sample stands for its block.
    layout_.values = layout.values && by_columns_ && (layout.bits == 8 || layout.bits == 16) &&
                     (part.row_step > 1 || column_step > 1) && layout.components > 0 &&
                     static_cast<std::size_t>(layout.components * layout.bits / 8) == pixel_bytes_;
  }
  samples_.assign(static_cast<std::size_t>(out_rows_) * out_row_bytes_, 0);
  if (layout_.values) {
    sums_.assign(
        static_cast<std::size_t>(out_columns_) * static_cast<std::size_t>(layout_.components), 0);
    block_columns_.assign(static_cast<std::size_t>(out_columns_), 0);
    for (int x = 0; x < part.columns; ++x) {
      ++block_columns_[static_cast<std::size_t>(x / column_step)];
    }
  }
  // The image's own layout, which the values are made from.
  in_components_ = layout.components;
  in_bits_ = layout.bits;
}

const unsigned char* ImagePartReducer::made_values(const unsigned char* row) {
  const SampleValues& v = *values_;
  const int components = in_components_;
  const int bits = in_bits_;
  const unsigned mask = bits >= 16 ? 0xFFFFu : (1u << bits) - 1u;
  const auto sample = [&](std::size_t index) -> unsigned {
    if (bits == 8) return row[index];
    if (bits == 16) return static_cast<unsigned>(row[2 * index]) << 8 | row[2 * index + 1];
    // Samples of any depth, packed from the high bit: one may run across two or three bytes.
    const std::size_t bit = index * static_cast<std::size_t>(bits);
    std::size_t at = bit >> 3;
    int have = 8 - static_cast<int>(bit & 7);
    unsigned got = row[at] & ((1u << have) - 1u);
    while (have < bits) {
      got = got << 8 | row[++at];
      have += 8;
    }
    return (got >> (have - bits)) & mask;
  };
  const std::size_t out_components = static_cast<std::size_t>(v.components);
  const bool keyed = !v.key.empty();
  unsigned char* out = value_row_.data();
  for (int x = 0; x < part_.columns; ++x) {
    const std::size_t first =
        (static_cast<std::size_t>(part_.first_column) + static_cast<std::size_t>(x)) *
        static_cast<std::size_t>(components);
    bool keyed_out = keyed;
    for (int c = 0; c < components; ++c) {
      const unsigned s = sample(first + static_cast<std::size_t>(c));
      if (keyed_out) {
        keyed_out = static_cast<int>(s) >= v.key[static_cast<std::size_t>(2 * c)] &&
                    static_cast<int>(s) <= v.key[static_cast<std::size_t>(2 * c + 1)];
      }
      if (v.palette) {
        std::memcpy(out, v.table.data() + s * out_components, out_components);
      } else {
        out[c] = v.table[s];
      }
    }
    out += out_components;
    if (keyed) *out++ = keyed_out ? 0 : 255;
  }
  return value_row_.data();
}

void ImagePartReducer::add_row(int y, const unsigned char* row) {
  if (y < part_.first_row || y >= part_.first_row + part_.rows) return;
  const int local = y - part_.first_row;
  const int block_row = local / part_.row_step;
  if (block_row != block_row_) {
    block_row_ = block_row;
    rows_in_block_ = 0;
    if (layout_.values) std::fill(sums_.begin(), sums_.end(), 0);
  }
  ++rows_in_block_;
  char* out = samples_.data() + static_cast<std::size_t>(block_row) * out_row_bytes_;
  if (!layout_.values) {
    if (rows_in_block_ != 1) return;  // the block's first row stands for it
    if (!by_columns_) {
      std::memcpy(out, row, image_row_bytes_);
    } else if (part_.column_step == 1) {
      std::memcpy(out, row + static_cast<std::size_t>(part_.first_column) * pixel_bytes_,
                  out_row_bytes_);
    } else {
      for (int j = 0; j < out_columns_; ++j) {
        const std::size_t column =
            static_cast<std::size_t>(part_.first_column) +
            static_cast<std::size_t>(j) * static_cast<std::size_t>(part_.column_step);
        std::memcpy(out + static_cast<std::size_t>(j) * pixel_bytes_,
                    row + column * pixel_bytes_, pixel_bytes_);
      }
    }
    return;
  }
  const std::size_t components = static_cast<std::size_t>(layout_.components);
  const unsigned char* first =
      values_ != nullptr ? made_values(row)
                         : row + static_cast<std::size_t>(part_.first_column) * pixel_bytes_;
  if (values_ != nullptr && !values_->key.empty()) {
    // The colours weighted by their coverage (the last value): a keyed-out sample gives none.
    const std::size_t colours = components - 1;
    const unsigned char* sample = first;
    std::uint64_t* sum = sums_.data();
    for (int j = 0; j < out_columns_; ++j, sum += components) {
      const int n = block_columns_[static_cast<std::size_t>(j)];
      for (int k = 0; k < n; ++k, sample += components) {
        const unsigned coverage = sample[colours];
        for (std::size_t c = 0; c < colours; ++c) sum[c] += sample[c] * coverage;
        sum[colours] += coverage;
      }
    }
  } else {
    // Block after block (the columns of a block lie side by side): each component of a block
    // summed on its own, then added to the block's sum once.
    const bool wide = layout_.bits != 8;
    const std::size_t pixel = wide ? 2 * components : components;
    const unsigned char* sample = first;
    std::uint64_t* sum = sums_.data();
    for (int j = 0; j < out_columns_; ++j, sum += components) {
      const auto n = static_cast<std::size_t>(block_columns_[static_cast<std::size_t>(j)]);
      for (std::size_t c = 0; c < components; ++c) {
        std::uint64_t block = 0;
        const unsigned char* s = sample + (wide ? 2 * c : c);
        if (wide) {
          for (std::size_t k = 0; k < n; ++k, s += pixel) {
            block += static_cast<std::uint64_t>(s[0]) << 8 | s[1];
          }
        } else {
          for (std::size_t k = 0; k < n; ++k, s += pixel) block += *s;
        }
        sum[c] += block;
      }
      sample += n * pixel;
    }
  }
  const int block_rows = std::min(part_.row_step, part_.rows - block_row * part_.row_step);
  if (rows_in_block_ == block_rows) put_block_row(block_row);
}

void ImagePartReducer::put_block_row(int block_row) {
  const std::size_t components = static_cast<std::size_t>(layout_.components);
  auto* out = reinterpret_cast<unsigned char*>(samples_.data() +
                                               static_cast<std::size_t>(block_row) * out_row_bytes_);
  const bool coverage = values_ != nullptr && !values_->key.empty();
  for (int j = 0; j < out_columns_; ++j) {
    const std::uint64_t n = static_cast<std::uint64_t>(rows_in_block_) *
                            static_cast<std::uint64_t>(block_columns_[static_cast<std::size_t>(j)]);
    const std::uint64_t* sum = sums_.data() + static_cast<std::size_t>(j) * components;
    if (coverage) {
      // The mean colour of what the block covers, and how much of the block it covers.
      const std::uint64_t covered = sum[components - 1];
      for (std::size_t c = 0; c + 1 < components; ++c) {
        *out++ = static_cast<unsigned char>(covered == 0 ? 0 : (sum[c] + covered / 2) / covered);
      }
      *out++ = static_cast<unsigned char>((covered + n / 2) / n);
      continue;
    }
    for (std::size_t c = 0; c < components; ++c) {
      const std::uint64_t mean = (sum[c] + n / 2) / n;
      if (layout_.bits == 8) {
        *out++ = static_cast<unsigned char>(mean);
      } else {
        *out++ = static_cast<unsigned char>(mean >> 8);
        *out++ = static_cast<unsigned char>(mean & 0xFF);
      }
    }
  }
}

int ImagePartReducer::rows_kept(int rows_given) const {
  if (rows_given >= part_.first_row + part_.rows) return out_rows_;
  // Every block but the last is whole: those the data gave to their last row.
  return std::max(0, rows_given - part_.first_row) / part_.row_step;
}

int ImagePartReducer::end_row(int rows_given) const {
  return part_.first_row +
         static_cast<int>(std::min<std::int64_t>(
             part_.rows, static_cast<std::int64_t>(rows_kept(rows_given)) * part_.row_step));
}

int read_image_rows(Stream* str, int from_row, const ImagePart& part, ImagePartReducer& reducer,
                    const std::function<bool()>& stop) {
  std::vector<unsigned char> row(reducer.image_row_bytes());
  if (from_row == 0) str->reset();
  const int end = part.first_row + part.rows;
  int y = from_row;
  for (; y < end && !stop(); ++y) {
    if (!read_row(str, row.data(), row.size())) break;
    reducer.add_row(y, row.data());
  }
  if (from_row == 0) str->close();
  return y < end ? y : part.height;
}

int read_kept_image_rows(Stream* str, KeptRows& kept, const ImagePart& part,
                         ImagePartReducer& reducer, const std::function<bool()>& stop) {
  const std::size_t row_bytes = reducer.image_row_bytes();
  const int end = part.first_row + part.rows;
  // The rows the new tail holds: the last kTailRows before the new end.
  const int tail_first = std::max({end - kTailRows, kept.tail_first_row, 0});
  std::vector<unsigned char> tail;
  for (int y = kept.tail_first_row; y < kept.next_row; ++y) {
    const unsigned char* row =
        kept.tail.data() + static_cast<std::size_t>(y - kept.tail_first_row) * row_bytes;
    reducer.add_row(y, row);
    if (y >= tail_first) tail.insert(tail.end(), row, row + row_bytes);
  }
  std::vector<unsigned char> row(row_bytes);
  int y = kept.next_row;
  for (; kept.ends_at < 0 && y < end && !stop(); ++y) {
    if (!read_row(str, row.data(), row_bytes)) {
      kept.ends_at = y;
      break;
    }
    reducer.add_row(y, row.data());
    if (y >= tail_first) tail.insert(tail.end(), row.begin(), row.end());
  }
  kept.tail_first_row = std::min(tail_first, y);
  kept.next_row = y;
  kept.tail = std::move(tail);
  if (kept.ends_at >= 0) return kept.ends_at;
  return y < end ? y : part.height;
}

ValuesColorMap::ValuesColorMap() = default;
ValuesColorMap::ValuesColorMap(ValuesColorMap&&) noexcept = default;
ValuesColorMap& ValuesColorMap::operator=(ValuesColorMap&&) noexcept = default;
ValuesColorMap::~ValuesColorMap() = default;

ValuesColorMap values_color_map(GfxImageColorMap* color_map, const int* mask_colors) {
  ValuesColorMap out;
  const int bits = color_map->getBits();
  const int components = color_map->getNumPixelComps();
  if (bits < 1 || bits > 16 || components < 1 || components > gfxColorMaxComps) return out;
  GfxColorSpace* space = color_map->getColorSpace();
  const int max_pixel = (1 << bits) - 1;
  SampleValues values;
  GfxColorSpace* drawn = nullptr;
  int drawn_components = components;
  double low[gfxColorMaxComps];
  double range[gfxColorMaxComps];
  if (space->getMode() == csIndexed) {
    auto* indexed = static_cast<GfxIndexedColorSpace*>(space);
    GfxColorSpace* base = indexed->getBase();
    const unsigned char* lookup = indexed->getLookup();
    if (base == nullptr || lookup == nullptr || components != 1 || bits > 8) return out;
    drawn_components = base->getNComps();
    if (drawn_components < 1 || drawn_components > gfxColorMaxComps) return out;
    const int high = indexed->getIndexHigh();
    const auto n = static_cast<std::size_t>(drawn_components);
    values.palette = true;
    values.table.resize(static_cast<std::size_t>(max_pixel + 1) * n);
    const double decode_low = color_map->getDecodeLow(0);
    const double decode_range = color_map->getDecodeHigh(0) - decode_low;
    for (int s = 0; s <= max_pixel; ++s) {
      // The entry Poppler looks a sample up in: its decoded index, rounded, within the palette.
      const int index =
          std::clamp(static_cast<int>(decode_low + s * decode_range / max_pixel + 0.5), 0, high);
      std::memcpy(values.table.data() + static_cast<std::size_t>(s) * n,
                  lookup + static_cast<std::size_t>(index) * n, n);
    }
    // The entries are bytes of the base's ranges (as Poppler reads them).
    base->getDefaultRanges(low, range, high);
    drawn = base->copy();
  } else {
    values.table.resize(static_cast<std::size_t>(max_pixel + 1));
    for (int s = 0; s <= max_pixel; ++s) {
      values.table[static_cast<std::size_t>(s)] =
          static_cast<std::uint8_t>((s * 255 + max_pixel / 2) / max_pixel);
    }
    // The same Decode array over 8-bit values gives each sample its own colour.
    for (int i = 0; i < components; ++i) {
      low[i] = color_map->getDecodeLow(i);
      range[i] = color_map->getDecodeHigh(i) - low[i];
    }
    drawn = space->copy();
  }
  if (drawn == nullptr) return out;
  values.components = drawn_components;
  if (mask_colors != nullptr) values.key.assign(mask_colors, mask_colors + 2 * components);
  auto* decode = new Array(nullptr);
  for (int i = 0; i < drawn_components; ++i) {
    decode->add(Object(low[i]));
    decode->add(Object(low[i] + range[i]));
  }
  Object decode_object(decode);
  auto map = std::make_unique<GfxImageColorMap>(8, &decode_object, drawn);  // owns drawn
  if (!map->isOk()) return out;
  out.values = std::move(values);
  out.map = std::move(map);
  return out;
}

std::unique_ptr<GfxImageColorMap> coverage_color_map() {
  Object decode(objNull);  // the colour space's own ranges
  return std::make_unique<GfxImageColorMap>(8, &decode, new GfxDeviceGrayColorSpace());
}

std::uint64_t jpeg_decoder_bytes(std::string_view head) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(head[at]); };
  const auto be16 = [&](std::size_t at) { return (byte(at) << 8) | byte(at + 1); };
  std::size_t p = head.find("\xFF\xD8");
  if (p == std::string_view::npos) return 0;
  p += 2;
  while (p + 4 <= head.size()) {
    if (byte(p) != 0xFF || byte(p + 1) == 0xFF) {
      ++p;  // fill bytes, or bytes outside a marker
      continue;
    }
    const unsigned marker = byte(p + 1);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
      p += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return 0;  // its image ends or its data begins
    const std::size_t length = static_cast<std::size_t>(be16(p + 2));
    if (length < 2) return 0;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (!frame) {
      p += 2 + length;
      continue;
    }
    // Progressive frames (with Huffman or arithmetic coding, with or without hierarchy) are
    // decoded from coefficients held for the whole image.
    const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    if (!progressive || p + 2 + length > head.size() || length < 8) return 0;
    const std::uint64_t height = static_cast<std::uint64_t>(be16(p + 5));
    const std::uint64_t width = static_cast<std::uint64_t>(be16(p + 7));
    const std::size_t components = byte(p + 9);
    if (width == 0 || height == 0 || components == 0 || length < 8 + 3 * components) return 0;
    std::uint64_t h_max = 1;
    std::uint64_t v_max = 1;
    for (std::size_t i = 0; i < components; ++i) {
      h_max = std::max<std::uint64_t>(h_max, byte(p + 11 + 3 * i) >> 4);
      v_max = std::max<std::uint64_t>(v_max, byte(p + 11 + 3 * i) & 0x0F);
    }
    // As libjpeg holds them: each component's blocks, rounded up to whole sampling units.
    const auto blocks = [](std::uint64_t samples, std::uint64_t factor, std::uint64_t max) {
      const std::uint64_t in_blocks = (samples * factor + 8 * max - 1) / (8 * max);
      return (in_blocks + factor - 1) / factor * factor;
    };
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < components; ++i) {
      const std::uint64_t h = std::max<std::uint64_t>(1, byte(p + 11 + 3 * i) >> 4);
      const std::uint64_t v = std::max<std::uint64_t>(1, byte(p + 11 + 3 * i) & 0x0F);
      bytes += blocks(width, h, h_max) * blocks(height, v, v_max) * 128;
    }
    return bytes;
  }
  return 0;
}

}  // namespace ryn::pdf_detail
