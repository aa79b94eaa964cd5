// Rebuilds an RGBA canvas from the single layer that Photoshop keeps in private TIFF tag 37724
// ("Adobe Photoshop Document Data Block" followed by tagged blocks). Anything unexpected makes
// the decode return false: the caller then reads the flattened canvas instead.

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "input/base/raster_image.h"
#include "input/codecs/psd_reader.h"
#include "input/codecs/tiff_reader.h"

namespace ryn {
namespace {

constexpr char kDataBlockHeader[] = "Adobe Photoshop Document Data Block";  // 35 chars + NUL
constexpr std::size_t kDataBlockHeaderSize = 36;
constexpr std::size_t kMaxLayerChannels = 16;

std::uint64_t layer_size_product(std::uint64_t a, std::uint64_t b, const char* what) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    throw std::runtime_error(std::string("TiffReader: size overflow computing ") + what);
  }
  return a * b;
}

// A bounded view with a cursor; every read checks the bytes are there.
struct Cursor {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  bool little_endian;

  bool has(std::uint64_t n) const { return n <= size - pos; }
  bool skip(std::uint64_t n) {
    if (!has(n)) return false;
    pos += static_cast<std::size_t>(n);
    return true;
  }
  bool read(std::uint64_t& out, int bytes) {
    if (!has(static_cast<std::uint64_t>(bytes))) return false;
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const std::uint8_t b = data[pos + (little_endian ? bytes - 1 - i : i)];
      v = (v << 8) | b;
    }
    pos += static_cast<std::size_t>(bytes);
    out = v;
    return true;
  }
  bool u16(std::uint16_t& out) {
    std::uint64_t v;
    if (!read(v, 2)) return false;
    out = static_cast<std::uint16_t>(v);
    return true;
  }
  bool i16(std::int16_t& out) {
    std::uint16_t v;
    if (!u16(v)) return false;
    out = static_cast<std::int16_t>(v);
    return true;
  }
  bool i32(std::int32_t& out) {
    std::uint64_t v;
    if (!read(v, 4)) return false;
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
  }
  // Four bytes equal to `big` in big-endian blocks, to `big` reversed in little-endian ones.
  bool tag(const char* big) {
    if (!has(4)) return false;
    for (int i = 0; i < 4; ++i) {
      if (data[pos + i] != static_cast<std::uint8_t>(big[little_endian ? 3 - i : i])) return false;
    }
    pos += 4;
    return true;
  }
};

// A 4- or 8-byte length in the block's byte order.
bool read_tagged_block_length(Cursor& c, bool eight_bytes, std::uint64_t& length) {
  return c.read(length, eight_bytes ? 8 : 4);
}

struct ChannelEntry {
  std::int16_t id = 0;
  std::uint64_t length = 0;
};

// One PackBits row of `width` bytes that takes exactly `size` input bytes, into `out` (or only
// checked, with a null `out`).
bool unpack_layer_row(const std::uint8_t* in, std::size_t size, std::uint32_t width,
                      std::uint8_t* out) {
  try {
    return unpack_psd_rle_row(in, size, width, out) == size;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// One channel's image data from the cursor (which then points past the channel's length). The
// plane is allocated only once the channel's data is known to fill it: raw data must be all
// there, and every PackBits row must be in the channel and decode to exactly the width.
bool decode_photoshop_layer_channel(Cursor& block, const ChannelEntry& entry, std::uint32_t width,
                                    std::uint32_t height, bool eight_byte_lengths,
                                    std::vector<std::uint8_t>& plane) {
  if (entry.length < 2 || !block.has(entry.length)) return false;
  Cursor ch{block.data + block.pos, static_cast<std::size_t>(entry.length), 0, block.little_endian};
  block.pos += static_cast<std::size_t>(entry.length);
  const std::uint64_t plane_size =
      layer_size_product(width, height, "Photoshop TIFF layer channel");
  std::uint16_t compression = 0;
  if (!ch.u16(compression)) return false;
  if (compression == 0) {
    if (!ch.has(plane_size)) return false;
    plane.assign(ch.data + ch.pos, ch.data + ch.pos + plane_size);
    return true;
  }
  if (compression != 1) return false;  // ZIP-coded channels are not read
  const int count_bytes = eight_byte_lengths ? 4 : 2;
  if (!ch.has(layer_size_product(height, static_cast<std::uint64_t>(count_bytes),
                                 "Photoshop TIFF layer row counts"))) {
    return false;
  }
  std::vector<std::uint32_t> counts(height);
  for (std::uint32_t& count : counts) {
    std::uint64_t value = 0;
    if (!ch.read(value, count_bytes)) return false;
    count = static_cast<std::uint32_t>(value);
  }
  const std::size_t rows_start = ch.pos;
  for (const std::uint32_t count : counts) {
    if (!ch.has(count) || !unpack_layer_row(ch.data + ch.pos, count, width, nullptr)) return false;
    ch.pos += count;
  }
  plane.assign(static_cast<std::size_t>(plane_size), 0);
  ch.pos = rows_start;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = plane.data() + layer_size_product(y, width, "Photoshop TIFF layer row");
    unpack_layer_row(ch.data + ch.pos, counts[y], width, row);
    ch.pos += counts[y];
  }
  return true;
}

}  // namespace

bool decode_photoshop_layer_rgba(const std::vector<std::uint8_t>& tag, const RasterMeta& meta,
                                 std::vector<std::uint8_t>& out) {
  if (tag.size() < 49 || std::memcmp(tag.data(), kDataBlockHeader, kDataBlockHeaderSize) != 0)
    return false;
  // The canvas is the one large allocation: never beyond the caps of any full decode.
  const std::uint64_t canvas_pixels =
      layer_size_product(meta.width, meta.height, "Photoshop TIFF canvas pixels");
  const std::uint64_t canvas_bytes =
      layer_size_product(canvas_pixels, 4, "Photoshop TIFF RGBA output");
  if (canvas_pixels == 0 || canvas_pixels > kRgbaPixelCap || canvas_bytes > kRgbaByteCap)
    return false;

  std::size_t pos = kDataBlockHeaderSize;
  std::optional<Cursor> layers;
  bool eight = false;
  while (tag.size() - pos >= 12) {
    const std::uint8_t* sig = tag.data() + pos;
    bool little = false;
    if (std::memcmp(sig, "8BIM", 4) == 0) {
      little = false, eight = false;
    } else if (std::memcmp(sig, "MIB8", 4) == 0) {
      little = true, eight = false;
    } else if (std::memcmp(sig, "8B64", 4) == 0) {
      little = false, eight = true;
    } else if (std::memcmp(sig, "46B8", 4) == 0) {
      little = true, eight = true;
    } else {
      return false;
    }
    Cursor c{tag.data(), tag.size(), pos + 4, little};
    const bool is_layers = c.tag("Layr");
    if (!is_layers) c.pos += 4;
    std::uint64_t length = 0;
    if (!read_tagged_block_length(c, eight, length) || !c.has(length)) return false;
    if (is_layers) {
      layers = Cursor{tag.data() + c.pos, static_cast<std::size_t>(length), 0, little};
      break;
    }
    c.pos += static_cast<std::size_t>(length);
    if (length % 2 != 0 && !c.skip(1)) break;
    pos = c.pos;
  }
  if (!layers) return false;
  Cursor& b = *layers;

  std::int16_t count = 0;
  std::int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::uint16_t channels = 0;
  if (!b.i16(count) || (count != 1 && count != -1)) return false;
  if (!b.i32(top) || !b.i32(left) || !b.i32(bottom) || !b.i32(right)) return false;
  if (top < 0 || left < 0 || top >= bottom || left >= right) return false;
  if (static_cast<std::uint32_t>(bottom) > meta.height ||
      static_cast<std::uint32_t>(right) > meta.width) {
    return false;
  }
  const auto layer_width = static_cast<std::uint32_t>(right - left);
  const auto layer_height = static_cast<std::uint32_t>(bottom - top);
  if (!b.u16(channels) || channels < 1 || channels > kMaxLayerChannels) return false;
  std::array<ChannelEntry, kMaxLayerChannels> table{};
  for (std::uint16_t i = 0; i < channels; ++i) {
    if (!b.i16(table[i].id) || !read_tagged_block_length(b, eight, table[i].length)) return false;
  }
  if (!b.tag("8BIM") || !b.tag("norm")) return false;
  if (!b.has(4) || b.data[b.pos] != 255) return false;  // opacity, clipping, flags, filler
  b.pos += 4;
  std::uint64_t extra = 0;
  if (!b.read(extra, 4) || !b.skip(extra)) return false;

  std::vector<std::uint8_t> planes[4];  // red, green, blue, transparency
  std::vector<std::uint8_t> scratch;
  for (std::uint16_t i = 0; i < channels; ++i) {
    if (!decode_photoshop_layer_channel(b, table[i], layer_width, layer_height, eight, scratch))
      return false;
    const int id = table[i].id;
    const int slot = id == -1 ? 3 : (id >= 0 && id <= 2 ? id : -1);
    if (slot >= 0) planes[slot] = std::move(scratch);
    scratch.clear();
  }
  const std::uint64_t plane_size = static_cast<std::uint64_t>(layer_width) * layer_height;
  for (const auto& plane : planes) {
    if (plane.size() != plane_size) return false;
  }
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(canvas_bytes), 0);
  for (std::uint32_t y = 0; y < layer_height; ++y) {
    for (std::uint32_t x = 0; x < layer_width; ++x) {
      const std::size_t src = static_cast<std::size_t>(y) * layer_width + x;
      const std::size_t dst =
          ((static_cast<std::size_t>(top) + y) * meta.width + static_cast<std::size_t>(left) + x) *
          4;
      canvas[dst] = planes[0][src];
      canvas[dst + 1] = planes[1][src];
      canvas[dst + 2] = planes[2][src];
      canvas[dst + 3] = planes[3][src];
    }
  }
  out = std::move(canvas);
  return true;
}

}  // namespace ryn
