#include "input/codecs/psd_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/byte_order.h"
#include "core/utf8.h"
#include "input/base/byte_source.h"
#include "input/base/resolution_units.h"
#include "input/base/source_paths.h"

namespace ryn {

namespace {

// A character a channel name shows as it is: not a control character (C0, DEL, C1).
bool shown_in_a_name(char32_t cp) { return cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F); }

// Windows-1252's characters for the bytes 0x80 to 0x9F (0: none there); from 0xA0 on its
// characters are Latin-1's, the byte's own value.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string psd_unicode_name(const std::uint8_t* units, std::size_t count) {
  std::string name;
  for (std::size_t i = 0; i < count; ++i) {
    char32_t cp = read_be16(units + 2 * i);
    if (cp == 0) continue;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count) {
      const char32_t low = read_be16(units + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    const bool lone_surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (lone_surrogate || !shown_in_a_name(cp)) {
      name.push_back('?');
    } else {
      append_utf8_code_point(name, cp);
    }
  }
  return name;
}

std::string psd_pascal_name(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::string name;
  if (is_complete_utf8(text)) {
    for (std::size_t i = 0; i < text.size();) {
      char32_t cp = 0;
      decode_utf8_code_point(text, i, cp);
      if (cp == 0) continue;
      if (shown_in_a_name(cp)) {
        append_utf8_code_point(name, cp);
      } else {
        name.push_back('?');
      }
    }
    return name;
  }
  for (const std::uint8_t byte : text) {
    const char32_t cp = byte >= 0x80 && byte <= 0x9F ? kWindows1252High[byte - 0x80] : byte;
    if (byte == 0) continue;
    if (cp == 0 || !shown_in_a_name(cp)) {
      name.push_back('?');
    } else {
      append_utf8_code_point(name, cp);
    }
  }
  return name;
}

namespace {

[[noreturn]] void psd_fail(const std::string& reason) { throw std::runtime_error(reason); }

std::uint64_t psd_size_product(std::uint64_t a, std::uint64_t b, const char* what) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    psd_fail(std::string("PsdReader: size overflow computing ") + what);
  }
  return a * b;
}

// Sequential big-endian reads over a byte source; every read first checks that the bytes are
// within the file ("truncated PSD while reading <what>").
class PsdCursor {
 public:
  explicit PsdCursor(ByteSource& source) : source_(source), size_(source.size()) {
    if (!source_.seek(0)) psd_fail("cannot determine file size");
  }
  std::uint64_t pos() const { return pos_; }
  std::uint64_t remaining() const { return size_ - pos_; }

  void require(std::uint64_t n, const char* what) const {
    if (n > remaining()) psd_fail(std::string("truncated PSD while reading ") + what);
  }
  void read(void* dst, std::uint64_t n, const char* what) {
    require(n, what);
    if (source_.read(dst, static_cast<std::size_t>(n)) != n) psd_fail("short file read");
    pos_ += n;
  }
  // Back to a position already passed.
  void seek(std::uint64_t pos) {
    if (pos > size_ || !source_.seek(pos)) psd_fail("short file read");
    pos_ = pos;
  }
  void skip(std::uint64_t n, const char* what) {
    require(n, what);
    pos_ += n;
    if (!source_.seek(pos_)) psd_fail("short file read");
  }
  std::uint64_t be(int bytes, const char* what) {
    std::uint8_t b[8];
    read(b, static_cast<std::uint64_t>(bytes), what);
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b[i];
    return v;
  }
  std::vector<std::uint8_t> bytes(std::uint64_t n, const char* what) {
    require(n, what);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
    read(out.data(), n, what);
    return out;
  }

 private:
  ByteSource& source_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

// Bounded reader over an in-memory section (the image resources).
struct Section {
  const std::vector<std::uint8_t>& data;
  std::size_t pos = 0;
  std::size_t left() const { return data.size() - pos; }
  void require(std::size_t n, const char* what) const {
    if (n > left()) psd_fail(std::string("truncated PSD while reading ") + what);
  }
  std::uint32_t be(int bytes, const char* what) {
    require(static_cast<std::size_t>(bytes), what);
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | data[pos + static_cast<std::size_t>(i)];
    pos += static_cast<std::size_t>(bytes);
    return v;
  }
};

// An entry (u32 count <= 4096 and its UTF-16 units) fits completely at `at`.
bool unicode_entry_fits(const std::uint8_t* data, std::size_t size, std::size_t at) {
  if (at > size || size - at < 4) return false;
  const std::uint32_t count = read_be32(data + at);
  return count <= 4096 && static_cast<std::uint64_t>(count) * 2 <= size - at - 4;
}

std::vector<std::string> parse_psd_unicode_alpha_names(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> names;
  std::size_t p = 0;
  while (p <= size && unicode_entry_fits(data, size, p)) {
    const std::uint32_t count = read_be32(data + p);
    p += 4;
    std::string name = psd_unicode_name(data + p, count);
    p += std::size_t{count} * 2;
    if (!name.empty()) names.push_back(std::move(name));
    // Some writers put two zero bytes between entries.
    if (size - p >= 2 && data[p] == 0 && data[p + 1] == 0 &&
        (size - p == 2 || unicode_entry_fits(data, size, p + 2))) {
      p += 2;
    }
  }
  return names;
}

std::vector<std::string> parse_psd_alpha_names(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> names;
  std::size_t p = 0;
  while (p < size) {
    const std::size_t length = data[p];
    if (length == 0 && p + 1 == size) break;
    if (length > size - p - 1) break;
    if (length > 0) names.push_back(psd_pascal_name(data + p + 1, length));
    p += 1 + length;
  }
  return names;
}

struct Resources {
  float x_dpi = 0;
  float y_dpi = 0;
  std::vector<std::string> alpha_names;
};

Resources parse_psd_image_resources(const std::vector<std::uint8_t>& section) {
  Resources out;
  Section s{section};
  while (s.left() >= 8) {
    const std::uint8_t* sig = section.data() + s.pos;
    if (std::memcmp(sig, "8BIM", 4) != 0 && std::memcmp(sig, "8B64", 4) != 0) break;
    s.pos += 4;
    const std::uint32_t id = s.be(2, "image resource id");
    s.require(1, "image resource name");
    const std::size_t name_length = section[s.pos];
    s.require(1 + name_length, "image resource name");
    s.pos += 1 + name_length;
    if (name_length % 2 == 0) {
      s.require(1, "Pascal string padding");
      s.pos += 1;
    }
    const std::uint32_t size = s.be(4, "image resource data size");
    s.require(size, "image resource data");
    const std::uint8_t* data = section.data() + s.pos;
    s.pos += size;
    if (size % 2 != 0) {
      s.require(1, "image resource data padding");
      s.pos += 1;
    }
    if (id == 1005 && size >= 16) {
      out.x_dpi = static_cast<float>(read_be32(data) / 65536.0);
      out.y_dpi = static_cast<float>(read_be32(data + 8) / 65536.0);
    } else if (id == 1045) {
      auto names = parse_psd_unicode_alpha_names(data, size);
      if (!names.empty()) out.alpha_names = std::move(names);
    } else if (id == 1006 && out.alpha_names.empty()) {
      out.alpha_names = parse_psd_alpha_names(data, size);
    }
  }
  return out;
}

// The channels in file order. With `merged_alpha` (the document's merged image has its
// transparency) the first channel after the process inks is that transparency, in the Alpha
// role; it is no channel the document names, so the alpha names are those of the channels after
// it.
std::vector<ChannelInfo> make_psd_channels(std::uint16_t count,
                                           const std::vector<std::string>& names,
                                           bool merged_alpha) {
  const std::size_t named_from = merged_alpha ? 5 : 4;
  const std::size_t named = count - (merged_alpha ? 1 : 0);
  auto psd_channel_name = [&](std::size_t i) -> std::string {
    const std::size_t at = names.size() == named ? i - (named_from - 4) : i - named_from;
    return at < names.size() ? names[at] : std::string();
  };
  static const char* const process[] = {"Cyan", "Magenta", "Yellow", "Black"};
  std::vector<ChannelInfo> channels;
  for (std::size_t i = 0; i < count; ++i) {
    if (i < 4) {
      channels.push_back({static_cast<std::uint8_t>(i), process[i], static_cast<std::uint8_t>(i)});
      continue;
    }
    if (merged_alpha && i == 4) {
      channels.push_back({channel_role::kAlpha, "Alpha", 4});
      continue;
    }
    const std::string alpha = psd_channel_name(i);
    if (count == 9 && i == 8) {
      channels.push_back({channel_role::kWhite, alpha.empty() ? "White" : alpha, 8});
    } else {
      channels.push_back({channel_role::kSpot,
                          alpha.empty() ? "Spot " + std::to_string(i - named_from + 1) : alpha,
                          static_cast<std::uint8_t>(i)});
    }
  }
  return channels;
}

}  // namespace

std::size_t unpack_psd_rle_row(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                               std::uint8_t* out) {
  std::size_t i = 0;
  std::size_t produced = 0;
  while (i < size && produced < width) {
    const auto h = static_cast<std::int8_t>(data[i++]);
    if (h >= 0) {
      const std::size_t n = static_cast<std::size_t>(h) + 1;
      if (n > size - i) psd_fail("RLE literal row overrun");
      if (n > width - produced) psd_fail("RLE literal row exceeds expected width");
      if (out != nullptr) std::memcpy(out + produced, data + i, n);
      i += n;
      produced += n;
    } else if (h != -128) {
      const std::size_t n = static_cast<std::size_t>(1 - h);
      if (i >= size) psd_fail("RLE repeat row overrun");
      if (n > width - produced) psd_fail("RLE repeat row exceeds expected width");
      if (out != nullptr) std::memset(out + produced, data[i], n);
      ++i;
      produced += n;
    }
  }
  if (produced != width) psd_fail("RLE row did not decode to expected width");
  return i;
}

namespace {

// The document colour modes by their names in Photoshop; any other number stands as it is.
std::string psd_color_mode_name(std::uint16_t mode) {
  switch (mode) {
    case 0:
      return "Bitmap";
    case 1:
      return "Grayscale";
    case 2:
      return "Indexed Color";
    case 3:
      return "RGB";
    case 8:
      return "Duotone";
    case 9:
      return "Lab";
    default:
      return std::to_string(mode);
  }
}

}  // namespace

namespace {

// The layer and mask section, the cursor left after it: whether its layer count is negative,
// which says that the first channel after the colour channels of the merged image is its
// transparency (as Photoshop, and ImageMagick for a picture with alpha, write it).
bool read_psd_merged_alpha(PsdCursor& in, bool psb) {
  const int length_bytes = psb ? 8 : 4;
  const std::uint64_t section = in.be(length_bytes, "layer and mask section size");
  in.require(section, "layer and mask section");
  const std::uint64_t end = in.pos() + section;
  bool merged_alpha = false;
  if (section >= static_cast<std::uint64_t>(length_bytes) + 2) {
    const std::uint64_t layers = in.be(length_bytes, "layer info size");
    if (layers >= 2 && layers <= section - length_bytes) {
      merged_alpha = static_cast<std::int16_t>(in.be(2, "layer count")) < 0;
    }
  }
  in.seek(end);
  return merged_alpha;
}

// The document up to the end of the layer and mask section: its metadata and channel list, with
// the cursor at the image data.
RasterMeta parse_psd_sections(PsdCursor& in) {
  char signature[4];
  in.read(signature, 4, "PSD signature");
  if (std::memcmp(signature, "8BPS", 4) != 0) psd_fail("not a Photoshop PSD/PSB file");
  const auto version = static_cast<std::uint16_t>(in.be(2, "PSD version"));
  if (version != 1 && version != 2)
    psd_fail("unsupported Photoshop file version " + std::to_string(version));
  const bool psb = version == 2;
  in.skip(6, "PSD reserved bytes");
  const auto channels = static_cast<std::uint16_t>(in.be(2, "PSD channel count"));
  const auto height = static_cast<std::uint32_t>(in.be(4, "PSD height"));
  const auto width = static_cast<std::uint32_t>(in.be(4, "PSD width"));
  const auto depth = static_cast<std::uint16_t>(in.be(2, "PSD bit depth"));
  const auto mode = static_cast<std::uint16_t>(in.be(2, "PSD color mode"));
  // The colour mode first: an RGB or greyscale document also has too few channels, and its mode
  // is what the operator can change.
  if (mode != 4 && mode != 7) {
    psd_fail("unsupported Photoshop color mode " + psd_color_mode_name(mode) +
             " (only CMYK and Multichannel are supported)");
  }
  if (channels < 4 || channels > 64)
    psd_fail("unsupported Photoshop channel count " + std::to_string(channels));
  if (width == 0 || height == 0) psd_fail("empty Photoshop image geometry");
  if (depth != 8)
    psd_fail("unsupported Photoshop bit depth " + std::to_string(depth) +
             " (only 8-bit is supported)");

  in.skip(in.be(4, "color mode data size"), "color mode data");
  const std::vector<std::uint8_t> resources_section =
      in.bytes(in.be(4, "image resource section size"), "image resource section");
  const Resources resources = parse_psd_image_resources(resources_section);
  const bool merged_alpha = read_psd_merged_alpha(in, psb);

  RasterMeta meta;
  meta.width = width;
  meta.height = height;
  meta.samples_per_pixel = channels;
  meta.bits_per_sample = 8;
  const double x_dpi = artwork_resolution_or_none(resources.x_dpi);
  const double y_dpi = artwork_resolution_or_none(resources.y_dpi);
  meta.x_dpi = x_dpi > 0 ? static_cast<float>(x_dpi) : 300.0f;
  meta.y_dpi = y_dpi > 0 ? static_cast<float>(y_dpi) : meta.x_dpi;
  meta.resolution_note =
      resolution_note({resources.x_dpi > 0, resources.x_dpi}, {resources.y_dpi > 0, resources.y_dpi},
                      meta.x_dpi, meta.y_dpi, meta.width, meta.height);
  meta.x_resolution = meta.x_dpi;
  meta.y_resolution = meta.y_dpi;
  meta.resolution_unit = 2;
  meta.big_container = psb ? 1 : 0;
  meta.channels = make_psd_channels(channels, resources.alpha_names, merged_alpha && channels > 4);
  return meta;
}

// The image data's compression (raw or PackBits) and size checks, the cursor after the
// compression field; the refusals of the decoded buffer's cap and of ZIP data.
std::uint16_t parse_psd_compression(PsdCursor& in, const RasterMeta& meta) {
  const auto compression = static_cast<std::uint16_t>(in.be(2, "image compression"));
  const std::uint64_t pixel_count = psd_size_product(meta.width, meta.height, "PSD pixel count");
  const std::uint64_t buffer_size =
      psd_size_product(pixel_count, meta.samples_per_pixel, "PSD pixel buffer");
  if (buffer_size > kPsdPixelBufferCap) {
    psd_fail("Photoshop image exceeds internal allocation cap (" + std::to_string(meta.width) +
             " x " + std::to_string(meta.height) + " pixels, " +
             std::to_string(meta.samples_per_pixel) + " channels)");
  }
  if (compression == 2 || compression == 3)
    psd_fail("Photoshop ZIP-compressed image data is not supported yet");
  if (compression > 3)
    psd_fail("unsupported Photoshop image compression " + std::to_string(compression));
  return compression;
}

// The PackBits row byte counts of every row of every channel, checked against the bytes left
// before the table is allocated (its size comes from the header), and every row's bytes checked
// to be in the file.
std::vector<std::uint32_t> read_psd_rle_counts(PsdCursor& in, const RasterMeta& meta) {
  const std::uint64_t rows =
      psd_size_product(meta.samples_per_pixel, meta.height, "PSD RLE row count");
  const bool psb = meta.big_container != 0;
  const int count_bytes = psb ? 4 : 2;
  const char* count_name = psb ? "PSB RLE row byte count" : "PSD RLE row byte count";
  in.require(psd_size_product(rows, static_cast<std::uint64_t>(count_bytes), "PSD RLE row count"),
             count_name);
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(rows));
  std::uint64_t total = 0;
  for (auto& count : counts) {
    count = static_cast<std::uint32_t>(in.be(count_bytes, count_name));
    total += count;
    in.require(total, "RLE row data");  // at every step, so the sum cannot overflow
  }
  return counts;
}

// Every row must decode to exactly the width (a pass that writes nothing); the cursor ends
// after the last row.
void check_psd_rle_rows(PsdCursor& in, const std::vector<std::uint32_t>& counts,
                        std::uint32_t width) {
  std::vector<std::uint8_t> row_data;
  for (const std::uint32_t count : counts) {
    row_data.resize(count);
    in.read(row_data.data(), count, "RLE row data");
    unpack_psd_rle_row(row_data.data(), row_data.size(), width, nullptr);
  }
}

// One channel's row (width bytes, as the file stores them) into its interleaved place: 255 - v
// unless the channel is White.
void interleave_psd_row(const std::uint8_t* row, std::uint32_t width, std::size_t channels,
                        std::size_t channel, bool invert, std::uint8_t* dst) {
  dst += channel;
  for (std::uint32_t x = 0; x < width; ++x, dst += channels) {
    *dst = invert ? static_cast<std::uint8_t>(255 - row[x]) : row[x];
  }
}

// Ink channels are stored with 0 as full ink; a White channel and the transparency as they are.
bool psd_channel_inverted(const RasterMeta& meta, std::size_t channel) {
  const std::uint8_t role = meta.channels[channel].role;
  return role != channel_role::kWhite && role != channel_role::kAlpha;
}

}  // namespace

PsdImage parse_psd(ByteSource& source, bool decode_pixels) {
  PsdCursor in(source);
  PsdImage image;
  image.meta = parse_psd_sections(in);
  const RasterMeta& meta = image.meta;
  if (!decode_pixels) return image;

  const std::uint16_t compression = parse_psd_compression(in, meta);
  const std::uint32_t width = meta.width, height = meta.height;
  const std::size_t channels = meta.samples_per_pixel;
  const std::uint64_t pixel_count = std::uint64_t{width} * height;
  const std::uint64_t buffer_size = pixel_count * channels;
  if (compression == 0) {
    // Every plane must be in the file before the buffer is allocated.
    in.require(buffer_size, "raw channel data");
    image.pixels.assign(static_cast<std::size_t>(buffer_size), 0);
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(std::min<std::uint64_t>(pixel_count, 1 << 20)));
    for (std::size_t c = 0; c < channels; ++c) {
      const bool inv = psd_channel_inverted(meta, c);
      for (std::uint64_t k = 0; k < pixel_count;) {
        const std::uint64_t n = std::min<std::uint64_t>(chunk.size(), pixel_count - k);
        in.read(chunk.data(), n, "raw channel data");
        std::uint8_t* dst = image.pixels.data() + k * channels + c;
        for (std::uint64_t i = 0; i < n; ++i, dst += channels) {
          *dst = inv ? static_cast<std::uint8_t>(255 - chunk[i]) : chunk[i];
        }
        k += n;
      }
    }
    return image;
  }

  const std::vector<std::uint32_t> counts = read_psd_rle_counts(in, meta);
  // The pixel buffer is the one large allocation, and its size comes from the header alone: a
  // few kilobytes of rows that cannot fill it must not cost it. Every row must decode before the
  // buffer exists; then the rows are read again into it.
  const std::uint64_t data_start = in.pos();
  check_psd_rle_rows(in, counts, width);
  in.seek(data_start);
  image.pixels.assign(static_cast<std::size_t>(buffer_size), 0);
  std::vector<std::uint8_t> row(width), row_data;
  for (std::size_t c = 0; c < channels; ++c) {
    const bool inv = psd_channel_inverted(meta, c);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint32_t count = counts[c * height + y];
      row_data.resize(count);
      in.read(row_data.data(), count, "RLE row data");
      unpack_psd_rle_row(row_data.data(), row_data.size(), width, row.data());
      interleave_psd_row(row.data(), width, channels, c, inv,
                         image.pixels.data() + std::uint64_t{y} * width * channels);
    }
  }
  return image;
}

PsdRowLayout parse_psd_row_layout(ByteSource& source) {
  PsdCursor in(source);
  PsdRowLayout layout;
  layout.meta = parse_psd_sections(in);
  const RasterMeta& meta = layout.meta;
  layout.compression = parse_psd_compression(in, meta);
  const std::uint64_t plane = std::uint64_t{meta.width} * meta.height;
  if (layout.compression == 0) {
    in.require(plane * meta.samples_per_pixel, "raw channel data");
    layout.data_offset = in.pos();
    return layout;
  }
  const std::vector<std::uint32_t> counts = read_psd_rle_counts(in, meta);
  layout.data_offset = in.pos();
  check_psd_rle_rows(in, counts, meta.width);
  layout.row_offsets.reserve(counts.size() + 1);
  std::uint64_t at = layout.data_offset;
  for (const std::uint32_t count : counts) {
    layout.row_offsets.push_back(at);
    at += count;
  }
  layout.row_offsets.push_back(at);
  return layout;
}

void read_psd_rows(ByteSource& source, const PsdRowLayout& layout, std::uint32_t first_row,
                   std::uint32_t row_count, std::uint8_t* out) {
  const RasterMeta& meta = layout.meta;
  const std::uint32_t width = meta.width, height = meta.height;
  if (first_row > height || height - first_row < row_count)
    psd_fail("requested Photoshop rows are out of bounds");
  PsdCursor in(source);
  const std::size_t channels = meta.samples_per_pixel;
  const std::size_t stride = std::size_t{width} * channels;
  std::vector<std::uint8_t> row(width), row_data;
  for (std::size_t c = 0; c < channels; ++c) {
    const bool inv = psd_channel_inverted(meta, c);
    for (std::uint32_t r = 0; r < row_count; ++r) {
      const std::uint32_t y = first_row + r;
      if (layout.compression == 0) {
        in.seek(layout.data_offset + (std::uint64_t{c} * height + y) * width);
        in.read(row.data(), width, "raw channel data");
      } else {
        const std::size_t index = c * height + y;
        const std::uint64_t begin = layout.row_offsets[index];
        row_data.resize(static_cast<std::size_t>(layout.row_offsets[index + 1] - begin));
        in.seek(begin);
        in.read(row_data.data(), row_data.size(), "RLE row data");
        unpack_psd_rle_row(row_data.data(), row_data.size(), width, row.data());
      }
      interleave_psd_row(row.data(), width, channels, c, inv, out + r * stride);
    }
  }
}

namespace {

template <class Result, class Fn>
Result with_psd_context(const std::string& prefix, const std::string& name, Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    throw std::runtime_error(prefix + name + "': " + e.what());
  }
}

std::unique_ptr<FileByteSource> open_psd_file(const std::string& path) {
  std::string reason;
  auto file = FileByteSource::open(path, &reason);
  if (!file) psd_fail("cannot open file: " + reason);
  return file;
}

}  // namespace

PsdImage load_psd_image(ByteSource& source, const std::string& name) {
  return with_psd_context<PsdImage>("PsdReader: failed to read Photoshop file '", name,
                                    [&] { return parse_psd(source, true); });
}

RasterMeta load_psd_metadata(ByteSource& source, const std::string& name) {
  return with_psd_context<RasterMeta>("PsdReader: failed to read Photoshop metadata '", name,
                                      [&] { return parse_psd(source, false).meta; });
}

PsdImage load_psd_image(const std::string& path) {
  return with_psd_context<PsdImage>("PsdReader: failed to read Photoshop file '", path, [&] {
    auto file = open_psd_file(path);
    return parse_psd(*file, true);
  });
}

PsdRowFile open_psd_rows(const std::string& path) {
  return with_psd_context<PsdRowFile>("PsdReader: failed to read Photoshop file '", path, [&] {
    PsdRowFile rows;
    rows.file = open_psd_file(path);
    rows.layout = parse_psd_row_layout(*rows.file);
    return rows;
  });
}

RasterMeta probe_psd_document(const std::string& path) {
  return with_psd_context<RasterMeta>("PsdReader: failed to read Photoshop metadata '", path, [&] {
    auto file = open_psd_file(path);
    PsdCursor in(*file);
    RasterMeta meta = parse_psd_sections(in);
    const std::uint16_t compression = parse_psd_compression(in, meta);
    if (compression == 0) {
      in.require(std::uint64_t{meta.width} * meta.height * meta.samples_per_pixel,
                 "raw channel data");
    } else {
      (void)read_psd_rle_counts(in, meta);  // every row's bytes in the file
    }
    return meta;
  });
}

RasterMeta load_psd_metadata(const std::string& path) {
  return with_psd_context<RasterMeta>("PsdReader: failed to read Photoshop metadata '", path, [&] {
    auto file = open_psd_file(path);
    return parse_psd(*file, false).meta;
  });
}

}  // namespace ryn
