#include "input/codecs/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/ascii.h"
#include "core/byte_order.h"
#include "core/logger.h"
#include "input/base/byte_source.h"
#include "input/base/icc_profile_name.h"
#include "input/base/raster_frame.h"
#include "input/base/resolution_units.h"
#include "input/codecs/psd_reader.h"
#include "input/codecs/webp_cost.h"

namespace ryn {
namespace {

constexpr std::uint16_t kMaxTiffSamples = 64;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error("TiffReader: " + text); }

// A TIFF of a kind that is not read is refused after the file's name in the operator's words:
// what kind it is and what to save it as (input/decode/read_failure_words.h).
[[noreturn]] void refuse_kind(const std::string& name, const std::string& words) {
  fail("cannot read '" + name + "': " + words);
}

// The colour models read are gray (either way round), RGB and separated (CMYK and more inks).
std::string unread_colour_model(std::uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_SEPARATED:
      return {};
    case PHOTOMETRIC_PALETTE:
      return "a palette (indexed colour) TIFF";
    case PHOTOMETRIC_YCBCR:
      return "a YCbCr TIFF";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return "an L*a*b* TIFF";
    case PHOTOMETRIC_MASK:
      return "a transparency mask TIFF";
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      return "a LogLuv TIFF";
    default:
      return "a TIFF of colour model " + std::to_string(photometric);
  }
}

// Empty for a kind that is read; else what it is and what to do, in the operator's words.
std::string unread_tiff_kind(std::uint16_t photometric, std::uint16_t bits,
                             std::uint16_t planar, std::uint16_t format, std::uint16_t samples) {
  constexpr std::string_view kKindNotRead = ", a kind that is not read: ";
  constexpr std::string_view kAgain = " and add it again";
  if (const std::string model = unread_colour_model(photometric); !model.empty()) {
    return "the picture is " + model + std::string(kKindNotRead) + "save it as an RGB TIFF" +
           std::string(kAgain);
  }
  const std::string eight_bits = "save it with 8 bits per channel" + std::string(kAgain);
  if (format == SAMPLEFORMAT_IEEEFP) {
    return "the picture is a floating-point TIFF" + std::string(kKindNotRead) + eight_bits;
  }
  if (format == SAMPLEFORMAT_INT) {
    return "the picture is a TIFF of signed numbers" + std::string(kKindNotRead) + eight_bits;
  }
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) {
    return "the picture is a TIFF of complex numbers" + std::string(kKindNotRead) + eight_bits;
  }
  if (bits != 8) {
    const std::string kind = bits == 1 ? std::string("a 1-bit (black and white) TIFF")
                                       : "a " + std::to_string(bits) + "-bit TIFF";
    return "the picture is " + kind + std::string(kKindNotRead) + eight_bits;
  }
  if (planar != PLANARCONFIG_CONTIG) {
    return "the picture is a TIFF whose channels are stored in separate planes" +
           std::string(kKindNotRead) + "save it with its channels interleaved (per pixel)" +
           std::string(kAgain);
  }
  if (samples > kMaxTiffSamples) {
    return "the picture has " + std::to_string(samples) + " channels, more than the " +
           std::to_string(kMaxTiffSamples) +
           " that are read: save it with fewer channels (merge or delete spot channels) and "
           "add it again";
  }
  return {};
}

std::uint64_t tiff_size_product(std::uint64_t a, std::uint64_t b, const char* what) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    fail(std::string("size overflow computing ") + what);
  }
  return a * b;
}

std::uint64_t tiff_positive_size(tmsize_t size, const char* what) {
  if (size <= 0) fail(std::string("invalid ") + what + " size reported by libtiff");
  return static_cast<std::uint64_t>(size);
}

// Refuses a buffer above the fixed cap before anything is allocated: header values are not
// trusted beyond it. The refusal names the image size the file claims.
void check_buffer_cap(std::uint64_t bytes, const char* what, const RasterMeta& image) {
  if (bytes > kTiffBufferCap) {
    fail(std::string(what) + " of " + std::to_string(bytes) + " bytes exceeds the " +
         std::to_string(kTiffBufferCap) + "-byte cap (image of " + std::to_string(image.width) +
         " x " + std::to_string(image.height) + " pixels)");
  }
}

// How many bytes one byte of each compression's data can decode to at most, for a floor on the
// data of a strip or tile before it is decoded: runs of 128 bytes in 2 (PackBits), 258-byte
// matches in two bits (Deflate, and PixarLog, whose Deflate data holds two bytes per 8-bit
// sample), a 4096-byte LZW string per 9-bit code, one bit per 8 x 8 block of the smallest
// subsampled JPEG component (old-style JPEG as well, Huffman-coded only), a 128 KiB run block in
// 4 bytes (Zstandard). LZMA: its range coder spends at least 0.022 bits on a decision (a bit
// probability saturates at 2017/2048) and a repeat of 273 bytes takes 13 decisions, so a byte
// of data gives at most about 7,800 bytes; twice that is taken. 0 for codings without such a
// bound.
std::uint64_t compression_expansion_bound(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PIXARLOG:
      return 1032;
    case COMPRESSION_LZW:
      return 3641;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      return 2048;
    case COMPRESSION_LZMA:
      return 16384;
    case COMPRESSION_ZSTD:
      return 32768;
    default:
      return 0;
  }
}

// Codings that only decode bilevel, 2-bit, 4-bit or LogLuv samples: libtiff refuses them for
// the 8-bit samples read here, but only once a strip's or tile's buffers exist.
bool codes_only_other_samples(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_JBIG:
    case COMPRESSION_NEXT:
    case COMPRESSION_THUNDERSCAN:
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
      return true;
    default:
      return false;
  }
}

// The least data the file's coding needs for an image (or a strip or tile of it) of `pixels`
// pixels decoding to `decoded_bytes`.
struct TiffDataFloor {
  // compression_expansion_bound, 0 when the coding has none.
  std::uint64_t expansion = 0;
  // LERC spends no bits at all on a constant block. Up to kFreeCodingPixels anything is read
  // and above it the data must hold 10 bits per 4096 pixels, divided by the largest expansion of
  // the Deflate or Zstandard coding LERC data may be wrapped in. (WebP data is bounded by what
  // its decode costs instead: webp_cost.h, check_strile_data.)
  std::uint64_t content_divisor = 0;
  // Whether each strip or tile holds its own data: old-style JPEG may keep its whole stream
  // apart from them, so only the whole file is floored.
  bool per_block = true;

  std::uint64_t need(std::uint64_t pixels, std::uint64_t decoded_bytes) const {
    if (expansion != 0) return decoded_bytes / expansion;
    if (content_divisor != 0 && pixels > kFreeCodingPixels) {
      return pixels * 10 / (4096 * 8) / content_divisor;
    }
    return 0;
  }
};

std::uint16_t compression_of(TIFF* tif) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  return compression;
}

TiffDataFloor file_data_floor(TIFF* tif) {
  const std::uint16_t compression = compression_of(tif);
  TiffDataFloor floor;
  floor.expansion = compression_expansion_bound(compression);
  floor.per_block = compression != COMPRESSION_OJPEG;
  if (compression == COMPRESSION_LERC) {
    int wrapped = LERC_ADD_COMPRESSION_NONE;
    if (TIFFGetField(tif, TIFFTAG_LERC_ADD_COMPRESSION, &wrapped) != 1) {
      wrapped = LERC_ADD_COMPRESSION_NONE;
    }
    floor.content_divisor = wrapped == LERC_ADD_COMPRESSION_DEFLATE ? 1032
                            : wrapped == LERC_ADD_COMPRESSION_ZSTD  ? 32768
                                                                    : 1;
  }
  return floor;
}

std::uint64_t file_size(TIFF* tif) { return TIFFGetSizeProc(tif)(TIFFClientdata(tif)); }

// A strip or tile whose stored data runs past the end of the file (a copy that did not finish)
// is said to be cut short, as the opening says of a directory past the end; `what` names it
// ("strip 3", "tile at 0,256").
bool strile_in_file(TIFF* tif, std::uint32_t strile) {
  const std::uint64_t offset = TIFFGetStrileOffset(tif, strile);
  const std::uint64_t size = file_size(tif);
  return offset <= size && TIFFGetStrileByteCount(tif, strile) <= size - offset;
}

void fail_if_past_end(TIFF* tif, std::uint32_t strile, const std::string& what) {
  if (strile_in_file(tif, strile)) return;
  const std::uint64_t offset = TIFFGetStrileOffset(tif, strile);
  const std::uint64_t bytes = TIFFGetStrileByteCount(tif, strile);
  const std::uint64_t size = file_size(tif);
  fail("the file is cut short: its " + what + " ends at byte " + std::to_string(offset + bytes) +
       ", past its end at byte " + std::to_string(size));
}

// A WebP picture is at most 16383 x 16383 pixels.
constexpr std::uint64_t kWebpMaxSide = 16383;

// Refuses a strip or tile whose stored data cannot decode to `columns` x `rows` pixels of
// `decoded_bytes`: a header of a few bytes must not make libtiff fill a buffer of gigabytes.
// Only the bytes the file holds count: a byte count running past its end claims data that is
// not there. WebP data is refused by what its decode costs, as a WebP file is (webp_cost.h),
// whatever its size. `where` names it ("strip 3", "tile at 0,256").
template <typename Where>
void check_strile_data(TIFF* tif, std::uint32_t strile, std::uint64_t columns, std::uint64_t rows,
                       std::uint64_t decoded_bytes, Where where) {
  if (compression_of(tif) == COMPRESSION_WEBP) {
    // A WebP picture is at most 16383 x 16383 pixels: a larger strip or tile is no WebP data
    // (libtiff refuses it too, but only once its buffer is made).
    if (columns > kWebpMaxSide || rows > kWebpMaxSide) {
      fail(std::string(where()) + " claims " + std::to_string(columns) + " x " +
           std::to_string(rows) + " pixels of WebP data, more than a WebP picture holds");
    }
    const std::string refusal = webp_data_refusal(
        *static_cast<ByteSource*>(TIFFClientdata(tif)), TIFFGetStrileOffset(tif, strile),
        TIFFGetStrileByteCount(tif, strile), static_cast<std::uint32_t>(columns),
        static_cast<std::uint32_t>(rows), decoded_bytes);
    if (!refusal.empty()) fail(std::string(where()) + " " + refusal);
    return;
  }
  const TiffDataFloor floor = file_data_floor(tif);
  if (!floor.per_block) return;
  const std::uint64_t need = floor.need(columns * rows, decoded_bytes);
  if (need == 0) return;
  const std::uint64_t offset = TIFFGetStrileOffset(tif, strile);
  const std::uint64_t size = file_size(tif);
  const std::uint64_t have =
      std::min(TIFFGetStrileByteCount(tif, strile), offset < size ? size - offset : 0);
  if (have >= need) return;
  // Enough stored, but not all of it in the file.
  if (TIFFGetStrileByteCount(tif, strile) >= need) fail_if_past_end(tif, strile, where());
  fail(std::string(where()) + " is too small for its size: " +
       too_small_for_image_text(static_cast<std::uint32_t>(columns),
                                static_cast<std::uint32_t>(rows), need, have));
}

int format_libtiff_message(char* buffer, std::size_t size, const char* fmt, va_list ap) {
  const int n = std::vsnprintf(buffer, size, fmt, ap);
  if (n < 0) buffer[0] = '\0';
  return n;
}

// libtiff's own words are for support (DEBUG): a fault of the file that stops the read is said
// by the reader's failure, in the words the operator reads (input/decode/read_failure_words.h),
// and the rest are oddities the read passes over.
bool libtiff_lines_logged() { return Logger::instance().enabled(LogCategory::general, LogLevel::DEBUG); }

int libtiff_error_handler(TIFF*, void*, const char*, const char* fmt, va_list ap) {
  if (!libtiff_lines_logged()) return 1;
  char message[512];
  format_libtiff_message(message, sizeof(message), fmt, ap);
  try {
    Logger::debug("libtiff: ", message);
  } catch (...) {
  }
  return 1;
}

int libtiff_warning_handler(TIFF*, void*, const char*, const char* fmt, va_list ap) {
  if (!libtiff_lines_logged()) return 1;
  char message[512];
  format_libtiff_message(message, sizeof(message), fmt, ap);
  try {
    Logger::debug("libtiff: ", message);
  } catch (...) {
  }
  return 1;
}

// Quantisation and Huffman tables take a few kilobytes: four 16-bit quantisation tables and
// eight Huffman tables of every symbol come to under 3 KB. libtiff reads the JPEGTables tag
// whole on every open and hands it to libjpeg for every strip it starts, which must then pass
// over whatever follows the tables; a tag of tens of megabytes costs seconds on every read.
constexpr std::uint64_t kMaxJpegTablesBytes = 65536;
constexpr std::uint16_t kTagJpegTables = 347;

// The bytes of one value of a TIFF field type; 0 for a type libtiff does not know.
std::uint64_t tiff_type_bytes(std::uint16_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
    case 16:  // LONG8
    case 17:  // SLONG8
    case 18:  // IFD8
      return 8;
    default:
      return 0;
  }
}

// The bytes the first directory's JPEGTables tag declares, read from the header and that
// directory's entries alone (libtiff reads the first directory when it opens a file); 0 when
// the tag is absent or the directory cannot be read, which libtiff then reports itself.
std::uint64_t declared_jpeg_tables_bytes(ByteSource& source) {
  std::uint8_t header[16] = {};
  if (!source.seek(0) || source.read(header, sizeof header) < 8) return 0;
  const bool little = header[0] == 'I' && header[1] == 'I';
  if (!little && !(header[0] == 'M' && header[1] == 'M')) return 0;
  const auto u16 = [little](const std::uint8_t* p) { return little ? read_le16(p) : read_be16(p); };
  const auto u32 = [little](const std::uint8_t* p) { return little ? read_le32(p) : read_be32(p); };
  const auto u64 = [&](const std::uint8_t* p) {
    const std::uint64_t a = u32(p), b = u32(p + 4);
    return little ? a | (b << 32) : (a << 32) | b;
  };
  const bool big = u16(header + 2) == 43;
  if (!big && u16(header + 2) != 42) return 0;
  const std::uint64_t directory = big ? u64(header + 8) : u32(header + 4);
  std::uint8_t count_bytes[8] = {};
  const std::size_t count_size = big ? 8 : 2;
  if (!source.seek(directory) || source.read(count_bytes, count_size) != count_size) return 0;
  // libtiff reads at most 65535 entries of a classic directory and 4096 of a BigTIFF one.
  const std::uint64_t count =
      std::min<std::uint64_t>(big ? u64(count_bytes) : u16(count_bytes), big ? 4096 : 65535);
  const std::size_t entry_size = big ? 20 : 12;
  std::vector<std::uint8_t> entries(static_cast<std::size_t>(count) * entry_size);
  const std::size_t got = source.read(entries.data(), entries.size());
  for (std::size_t at = 0; at + entry_size <= got; at += entry_size) {
    const std::uint8_t* entry = entries.data() + at;
    if (u16(entry) != kTagJpegTables) continue;
    const std::uint64_t values = big ? u64(entry + 4) : u32(entry + 4);
    const std::uint64_t size = tiff_type_bytes(u16(entry + 2));
    return size != 0 && values > std::numeric_limits<std::uint64_t>::max() / size
               ? std::numeric_limits<std::uint64_t>::max()
               : values * size;
  }
  return 0;
}

// Why libtiff could not open the file, where its header tells: it is no TIFF at all, or it ends
// before its first directory (the directory is written after the picture data, so a copy that
// did not finish loses it first). After the file's name, as the reader's failures give it.
std::string tiff_open_failure(ByteSource& source, const std::string& name) {
  const std::string opening = "cannot open '" + name + "'";
  std::uint8_t header[16] = {};
  const std::size_t got = source.seek(0) ? source.read(header, sizeof header) : 0;
  const bool little = got >= 4 && header[0] == 'I' && header[1] == 'I';
  if (!little && !(got >= 4 && header[0] == 'M' && header[1] == 'M')) {
    return got == 0 ? opening : opening + ": not a TIFF file (it does not begin as one)";
  }
  const auto u16 = [little](const std::uint8_t* p) { return little ? read_le16(p) : read_be16(p); };
  const auto u32 = [little](const std::uint8_t* p) { return little ? read_le32(p) : read_be32(p); };
  const auto u64 = [&](const std::uint8_t* p) {
    const std::uint64_t a = u32(p), b = u32(p + 4);
    return little ? a | (b << 32) : (a << 32) | b;
  };
  const std::uint16_t version = u16(header + 2);
  if (version != 42 && version != 43) return opening + ": not a TIFF file (it does not begin as one)";
  const bool big = version == 43;
  const std::uint64_t size = source.size();
  const auto cut_short = [&](const std::string& what) {
    return opening + ": the file is cut short: " + what + ", past its end at byte " + std::to_string(size);
  };
  if (got < (big ? 16u : 8u)) return cut_short("its header ends");
  const std::uint64_t directory = big ? u64(header + 8) : u32(header + 4);
  const std::size_t count_size = big ? 8 : 2;
  std::uint8_t count_bytes[8] = {};
  if (directory >= size || !source.seek(directory) ||
      source.read(count_bytes, count_size) != count_size) {
    return cut_short("its first directory lies at byte " + std::to_string(directory));
  }
  const std::uint64_t count = big ? u64(count_bytes) : u16(count_bytes);
  const std::uint64_t entry_size = big ? 20 : 12;
  if (count <= (size - directory) / entry_size &&
      directory + count_size + count * entry_size > size) {
    return cut_short("its first directory of " + std::to_string(count) + " entries runs");
  }
  return opening;
}

// ---- libtiff client procedures over a ByteSource (never throw) ----

tmsize_t source_read(thandle_t handle, void* buffer, tmsize_t size) {
  if (size < 0) return -1;
  auto* source = static_cast<ByteSource*>(handle);
  return static_cast<tmsize_t>(source->read(buffer, static_cast<std::size_t>(size)));
}

tmsize_t source_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t source_seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<ByteSource*>(handle);
  std::uint64_t target = offset;
  if (whence == SEEK_CUR) target = source->tell() + offset;
  if (whence == SEEK_END) target = source->size() + offset;
  // libtiff seeks past the end only to write; a reader treats it as failure.
  if (!source->seek(target)) return static_cast<toff_t>(-1);
  return target;
}

int source_close(thandle_t) { return 0; }
toff_t source_size(thandle_t handle) { return static_cast<ByteSource*>(handle)->size(); }
int source_map(thandle_t, void**, toff_t*) { return 0; }
void source_unmap(thandle_t, void*, toff_t) {}

// Registers a private tag as a counted byte field unless libtiff already knows it.
void ensure_byte_field(TIFF* tif, ttag_t tag, TIFFDataType type) {
  if (TIFFFindField(tif, tag, TIFF_ANY) != nullptr) return;
  static char field_name_34377[] = "PhotoshopImageResources";
  static char field_name_37724[] = "PhotoshopImageSourceData";
  char* field_name = tag == 34377 ? field_name_34377 : field_name_37724;
  const TIFFFieldInfo info[] = {
      {tag, TIFF_VARIABLE2, TIFF_VARIABLE2, type, FIELD_CUSTOM, 1, 1, field_name}};
  TIFFMergeFieldInfo(tif, info, 1);
}

// The bytes of a counted byte tag; empty when absent.
std::vector<std::uint8_t> fetch_byte_tag(TIFF* tif, ttag_t tag, TIFFDataType type) {
  ensure_byte_field(tif, tag, type);
  std::uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, tag, &count, &data) != 1 || count == 0 || data == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(bytes, bytes + count);
}

const char* unit_name(std::uint16_t unit) {
  switch (unit) {
    case 1:
      return "none";
    case 2:
      return "inch";
    case 3:
      return "centimeter";
    default:
      return "unknown";
  }
}

struct ExtraSamples {
  std::uint16_t count = 0;
  const std::uint16_t* values = nullptr;
  std::uint16_t at(std::size_t i) const { return i < count && values != nullptr ? values[i] : 0; }
};

ExtraSamples read_extra_samples(TIFF* tif) {
  ExtraSamples extra;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra.count, &extra.values) != 1) extra = {};
  return extra;
}

ChannelInfo channel(std::uint8_t role, std::string name, std::size_t index) {
  return ChannelInfo{role, std::move(name), static_cast<std::uint8_t>(index)};
}

std::string alpha_type_name(std::uint16_t type) {
  return type == 1 ? "Alpha(assoc)" : "Alpha(unassoc)";
}

void classify_gray(TIFF* tif, RasterMeta& meta) {
  meta.channels.push_back(
      channel(channel_role::kNone, meta.min_is_white ? "Gray(min-is-white)" : "Gray", 0));
  if (meta.samples_per_pixel <= 1) return;
  const ExtraSamples extra = read_extra_samples(tif);
  bool alpha_seen = false;
  for (std::size_t k = 0; k + 1 < meta.samples_per_pixel; ++k) {
    const std::uint16_t t = extra.at(k);
    if ((t == 1 || t == 2) && !alpha_seen) {
      meta.channels.push_back(channel(channel_role::kAlpha, alpha_type_name(t), k + 1));
      Logger::debug("Grayscale ExtraSample[", k, "] -> Alpha (type=", t, ")");
      alpha_seen = true;
    } else if (t == 0 && !alpha_seen) {
      meta.channels.push_back(channel(channel_role::kAlpha, "Alpha(inferred)", k + 1));
      Logger::debug("Grayscale ExtraSample[", k, "] -> Alpha (inferred)");
      alpha_seen = true;
    } else {
      meta.channels.push_back(channel(channel_role::kSpot, "Spot_" + std::to_string(k), k + 1));
      Logger::warn("Grayscale ExtraSample[", k, "] -> Spot (ignored)");
    }
  }
}

void classify_rgb(TIFF* tif, RasterMeta& meta) {
  meta.channels.push_back(channel(channel_role::kNone, "Red", 0));
  meta.channels.push_back(channel(channel_role::kNone, "Green", 1));
  meta.channels.push_back(channel(channel_role::kNone, "Blue", 2));
  if (meta.samples_per_pixel <= 3) return;
  const ExtraSamples extra = read_extra_samples(tif);
  const bool photoshop_alpha = meta.samples_per_pixel == 4 && extra.count == 1 &&
                               extra.at(0) == 0 && !fetch_byte_tag(tif, 34377, TIFF_BYTE).empty();
  bool alpha_seen = false;
  bool white_seen = false;
  for (std::size_t k = 0; k + 3 < meta.samples_per_pixel; ++k) {
    const std::uint16_t t = extra.at(k);
    const std::size_t c = k + 3;
    if ((t == 1 || t == 2) && !alpha_seen) {
      meta.channels.push_back(channel(channel_role::kAlpha, alpha_type_name(t), c));
      Logger::debug("RGB ExtraSample[", k, "] -> Alpha (type=", t, ")");
      alpha_seen = true;
    } else if (t != 0) {
      meta.channels.push_back(channel(channel_role::kSpot, "Spot_" + std::to_string(k), c));
      Logger::warn("RGB ExtraSample[", k, "] -> Spot (ignored)");
    } else if (photoshop_alpha && !alpha_seen) {
      meta.channels.push_back(channel(channel_role::kAlpha, "Alpha(Photoshop)", c));
      Logger::debug("RGB ExtraSample[", k, "] -> Alpha (Photoshop resources)");
      alpha_seen = true;
    } else if (!white_seen) {
      meta.channels.push_back(channel(channel_role::kWhite, "White", c));
      Logger::debug("RGB ExtraSample[", k, "] -> White (unspecified)");
      white_seen = true;
    } else if (!alpha_seen) {
      meta.channels.push_back(channel(channel_role::kAlpha, "Alpha(inferred)", c));
      Logger::debug("RGB ExtraSample[", k, "] -> Alpha (inferred)");
      alpha_seen = true;
    } else {
      meta.channels.push_back(channel(channel_role::kSpot, "Spot_" + std::to_string(k), c));
      Logger::warn("RGB ExtraSample[", k, "] -> Spot (ignored)");
    }
  }
}

std::vector<std::string> read_ink_names(TIFF* tif, std::uint16_t samples) {
  std::uint16_t inks = 0;
  const char* names = nullptr;
  if (TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks) != 1) inks = 0;
  if (TIFFGetField(tif, TIFFTAG_INKNAMES, &names) != 1) names = nullptr;
  std::vector<std::string> out;
  if (inks == 0 || names == nullptr) return out;
  const std::size_t m = std::min<std::size_t>(samples, inks);
  const std::uint64_t bound = tiff_size_product(m, 256, "TIFF InkNames scan bound");
  // libtiff keeps InkNames only when it holds NUL-terminated names for the inks it checks, so
  // the scan below stays inside its copy; the bound guards a name without its NUL.
  std::size_t pos = 0;
  while (out.size() < m) {
    const void* nul = std::memchr(names + pos, '\0', static_cast<std::size_t>(bound - pos));
    if (nul == nullptr) {
      Logger::warn("TiffReader: TIFF InkNames is not NUL-terminated within ", bound,
                   " bytes; ignoring remaining names");
      break;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nul) - names);
    out.emplace_back(names + pos, end - pos);
    pos = end + 1;
    if (pos >= bound) break;
  }
  if (inks > samples) {
    Logger::warn("TiffReader: TIFF NumberOfInks=", inks, " exceeds samples-per-pixel=", samples,
                 "; ignoring extra ink names");
  }
  return out;
}

void classify_separated(TIFF* tif, RasterMeta& meta) {
  const char* process[] = {"Cyan", "Magenta", "Yellow", "Black"};
  for (std::size_t i = 0; i < 4; ++i) {
    meta.channels.push_back(channel(static_cast<std::uint8_t>(i), process[i], i));
  }
  const std::uint16_t samples = meta.samples_per_pixel;
  if (samples == 4) return;
  const std::vector<std::uint8_t> resources = fetch_byte_tag(tif, 34377, TIFF_BYTE);
  const std::vector<std::string> alpha_names =
      photoshop_alpha_channel_names(resources.data(), resources.size(), samples);
  auto alpha_name = [&](std::size_t j) {
    return j < alpha_names.size() && !alpha_names[j].empty() ? alpha_names[j]
                                                             : "Spot_" + std::to_string(j);
  };
  const std::vector<std::string> inks = read_ink_names(tif, samples);
  std::vector<bool> assigned(samples, false);
  for (std::size_t i = 0; i < 4; ++i) assigned[i] = true;
  for (std::size_t i = 0; i < std::min<std::size_t>(4, inks.size()); ++i)
    meta.channels[i].name = inks[i];
  for (std::size_t j = 4; j < samples && j < inks.size(); ++j) {
    if (is_white_channel_name(inks[j])) {
      meta.channels.push_back(channel(channel_role::kWhite, inks[j], j));
      Logger::debug("Spot channel '", inks[j], "' -> White");
    } else {
      meta.channels.push_back(channel(channel_role::kSpot, inks[j], j));
      Logger::debug("Spot channel '", inks[j], "' at index ", j, " -> Spot");
    }
    assigned[j] = true;
  }
  auto channel_at = [&](std::size_t index) -> ChannelInfo* {
    for (auto& ch : meta.channels) {
      if (ch.index == index) return &ch;
    }
    return nullptr;
  };

  const ExtraSamples extra = read_extra_samples(tif);
  if (extra.count > 0) {
    bool white_seen = false;
    for (const auto& ch : meta.channels) white_seen = white_seen || ch.role == channel_role::kWhite;
    bool alpha_seen = false;
    for (std::size_t j = 0; j < extra.count; ++j) {
      const std::size_t c = j + 4;
      const std::uint16_t t = extra.at(j);
      if (c >= samples) {
        Logger::warn("TiffReader: ignoring ExtraSamples entry ", j,
                     " beyond samples-per-pixel=", samples);
        break;
      }
      if (assigned[c]) {
        const ChannelInfo* existing = channel_at(c);
        if (t == 0 && existing != nullptr && existing->role == channel_role::kSpot)
          meta.spot_inverted = 1;
        continue;
      }
      if ((t == 1 || t == 2) && !alpha_seen) {
        meta.channels.push_back(channel(channel_role::kAlpha, alpha_type_name(t), c));
        Logger::debug("ExtraSample[", j, "] -> Alpha (type=", t, ")");
        alpha_seen = true;
      } else if (t != 0) {
        meta.channels.push_back(channel(channel_role::kSpot, alpha_name(j), c));
        Logger::warn("ExtraSample[", j, "] -> Spot (ignored)");
      } else if (!white_seen && (samples == 5 || (samples == 9 && c == 8))) {
        meta.channels.push_back(channel(channel_role::kWhite, "White", c));
        Logger::debug("Separated ExtraSample[", j, "] -> White (legacy/positional)");
        white_seen = true;
      } else {
        meta.channels.push_back(channel(channel_role::kSpot, alpha_name(j), c));
        meta.spot_inverted = 1;
        Logger::debug("Separated ExtraSample[", j, "] '", meta.channels.back().name,
                      "' -> Spot (unspecified ink)");
      }
      assigned[c] = true;
    }
    for (std::size_t c = 4; c < samples; ++c) {
      if (assigned[c]) continue;
      meta.channels.push_back(channel(channel_role::kSpot, "Spot_" + std::to_string(c - 4), c));
      Logger::warn("Extra channel ", c - 4, " has no name/type; treating as Spot (ignored)");
    }
    return;
  }
  if (inks.empty()) {
    Logger::warn("No InkNames / ExtraSamples tags. Treating ", samples - 4,
                 " extra channel(s) as spot.");
    for (std::size_t n = 0; n + 4 < samples; ++n) {
      meta.channels.push_back(channel(channel_role::kSpot, "Spot_" + std::to_string(n), n + 4));
      Logger::warn("Extra channel ", n,
                   " has no InkNames/ExtraSamples signal; treating as Spot (ignored)");
    }
    return;
  }
  for (std::size_t c = 4; c < samples; ++c) {
    if (assigned[c]) continue;
    meta.channels.push_back(channel(channel_role::kSpot, "Spot_" + std::to_string(c - 4), c));
    Logger::warn("Extra channel ", c - 4, " missing InkNames entry; treating as Spot (ignored)");
  }
}

}  // namespace

// ---- Photoshop alpha names (tag 34377) ----

std::vector<std::string> photoshop_alpha_channel_names(const std::uint8_t* data, std::size_t size,
                                                       std::uint16_t samples_per_pixel) {
  constexpr std::size_t kMaxNames = 64;
  std::vector<std::string> unicode_names;
  std::vector<std::string> pascal_names;
  std::size_t pos = 0;
  while (data != nullptr && size - pos >= 12) {
    const std::uint8_t* block = data + pos;
    if (std::memcmp(block, "8BIM", 4) != 0 && std::memcmp(block, "8B64", 4) != 0) break;
    const std::uint16_t id = read_be16(block + 4);
    std::size_t cursor = pos + 6;
    const std::size_t name_length = data[cursor];
    cursor += 1 + name_length + ((name_length % 2 == 0) ? 1 : 0);
    if (cursor + 4 > size) break;
    const std::uint32_t data_size = read_be32(data + cursor);
    cursor += 4;
    if (data_size > size - cursor) break;
    const std::uint8_t* res = data + cursor;
    if (id == 1045) {
      std::vector<std::string> names;
      std::size_t p = 0;
      while (names.size() < kMaxNames && data_size - p >= 4) {
        const std::uint32_t units = read_be32(res + p);
        if (units > 4096 || static_cast<std::uint64_t>(units) * 2 > data_size - p - 4) break;
        p += 4;
        std::string name = psd_unicode_name(res + p, units);
        p += std::size_t{units} * 2;
        if (!name.empty()) names.push_back(std::move(name));
      }
      unicode_names = std::move(names);
    } else if (id == 1006 && pascal_names.empty()) {
      std::size_t p = 0;
      while (p < data_size && pascal_names.size() < kMaxNames) {
        const std::size_t length = res[p];
        if (length == 0 && p + 1 == data_size) break;
        if (length > data_size - p - 1) break;
        pascal_names.push_back(psd_pascal_name(res + p + 1, length));
        p += 1 + length;
      }
    }
    cursor += data_size + (data_size % 2);
    pos = cursor;
    if (pos > size) break;
  }
  std::vector<std::string> result = !unicode_names.empty() ? unicode_names : pascal_names;
  if (result.size() == samples_per_pixel && samples_per_pixel >= 4)
    result.erase(result.begin(), result.begin() + 4);
  return result;
}

bool is_white_channel_name(std::string_view name) {
  std::string compact;
  for (char c : name) {
    if (is_ascii_alnum(c)) compact.push_back(ascii_lower(c));
  }
  return compact == "w" || compact.find("white") != std::string::npos ||
         compact.find("wht") != std::string::npos;
}

// ---- the reader ----

struct TiffReader::Impl {
  TIFF* tif = nullptr;
  std::string path;
  bool meta_cached = false;
  RasterMeta meta;
  std::unique_ptr<ByteSource> source;  // for byte-source opens; outlives tif
  // The last strip decoded, kept for the next row range: band reads of a file with few, tall
  // strips (one strip for the whole image, in the worst case) would otherwise decode the same
  // strip again for every band, and the time would grow with the square of the height.
  std::vector<std::uint8_t> strip;
  std::int64_t strip_index = -1;  // -1: none held
  std::uint64_t strip_bytes = 0;  // bytes the strip decoded to

  RasterMeta read_meta();
  std::vector<std::uint8_t> read_rows(std::uint32_t y, std::uint32_t n);
  void read_strips(std::uint32_t y, std::uint32_t n, std::uint64_t row_bytes, std::uint8_t* out);
  void read_tiles(std::uint32_t y, std::uint32_t n, std::uint64_t row_bytes, std::uint8_t* out);
  // Refuses the band before any buffer is made for it when one of its strips or tiles holds too
  // little data for its size.
  void check_band_data(std::uint32_t y, std::uint32_t n, std::uint64_t row_bytes);
  void check_blocks_data(std::uint32_t y, std::uint32_t n, std::uint64_t row_bytes);
  void close() {
    if (tif != nullptr) TIFFClose(tif);
    tif = nullptr;
    source.reset();
    strip.clear();
    strip.shrink_to_fit();
    strip_index = -1;
    strip_bytes = 0;
    meta_cached = false;
    meta = RasterMeta{};
  }
};

namespace {

TIFFOpenOptions* make_open_options() {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options != nullptr) {
    TIFFOpenOptionsSetErrorHandlerExtR(options, libtiff_error_handler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, libtiff_warning_handler, nullptr);
    // libtiff's own allocations (strip tables, decoder state) stay under the same cap.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kTiffBufferCap));
  }
  return options;
}

}  // namespace

TiffReader::TiffReader() : impl_(std::make_unique<Impl>()) {}
TiffReader::~TiffReader() { impl_->close(); }

bool TiffReader::is_open() const { return impl_->tif != nullptr; }

void TiffReader::open(const std::string& path) {
  // Through a byte source: only regular files are opened (a named pipe would block libtiff's
  // own open), and the file is read, not mapped, so a file cut short while open gives read
  // errors rather than SIGBUS.
  std::string reason;
  std::unique_ptr<ByteSource> file = FileByteSource::open(path, &reason);
  if (!file) {
    impl_->close();
    impl_->path = path;
    fail("cannot open '" + path + "': " + reason);
  }
  open(std::move(file), path);
}

void TiffReader::open(std::unique_ptr<ByteSource> source, const std::string& name) {
  impl_->close();
  impl_->path = name;
  if (!source || !source->seek(0)) fail("cannot open '" + name + "'");
  impl_->source = std::move(source);
  if (const std::uint64_t tables = declared_jpeg_tables_bytes(*impl_->source);
      tables > kMaxJpegTablesBytes) {
    impl_->source.reset();
    // After the file's name, the reason in the operator's words (input/decode/read_failure_words.h).
    fail("cannot read '" + name + "': the file is damaged: its JPEGTables tag claims " +
         std::to_string(tables) + " bytes, far more than JPEG tables take (at most " +
         std::to_string(kMaxJpegTablesBytes) + " bytes are read)");
  }
  // libtiff reads its header from where the source stands.
  impl_->source->seek(0);
  TIFFOpenOptions* options = make_open_options();
  impl_->tif =
      TIFFClientOpenExt(name.c_str(), "rm", impl_->source.get(), source_read, source_write,
                        source_seek, source_close, source_size, source_map, source_unmap, options);
  if (options != nullptr) TIFFOpenOptionsFree(options);
  if (impl_->tif == nullptr) {
    const std::string why = tiff_open_failure(*impl_->source, name);
    impl_->source.reset();
    fail(why);
  }
}

void TiffReader::close() { impl_->close(); }

RasterMeta TiffReader::meta() {
  if (!impl_->meta_cached) {
    impl_->meta = impl_->read_meta();
    impl_->meta_cached = true;
  }
  return impl_->meta;
}

RasterMeta TiffReader::read_meta() {
  impl_->meta = impl_->read_meta();
  impl_->meta_cached = true;
  return impl_->meta;
}

void TiffReader::require_image_data() {
  if (!impl_->meta_cached) meta();
  TIFF* tif = impl_->tif;
  std::uint32_t tile_width = 0, tile_length = 0;
  const bool tiled = TIFFIsTiled(tif) && TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width) == 1 &&
                     TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_length) == 1 && tile_width != 0;
  if (TIFFIsTiled(tif) && !tiled) return;  // the read refuses the tags itself
  const std::uint32_t striles = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  const std::uint64_t across =
      tiled ? (static_cast<std::uint64_t>(impl_->meta.width) + tile_width - 1) / tile_width : 1;
  for (std::uint32_t s = 0; s < striles; ++s) {
    if (strile_in_file(tif, s)) continue;
    fail_if_past_end(tif, s,
                     tiled ? "tile at " + std::to_string(s % across * tile_width) + "," +
                                 std::to_string(s / across * tile_length)
                           : "strip " + std::to_string(s));
  }
}

std::vector<std::uint8_t> TiffReader::read_rows(std::uint32_t y, std::uint32_t n) {
  if (!impl_->meta_cached) meta();
  return impl_->read_rows(y, n);
}

std::vector<std::uint8_t> TiffReader::read_image() {
  const RasterMeta m = meta();
  return impl_->read_rows(0, m.height);
}

RasterMeta TiffReader::Impl::read_meta() {
  if (tif == nullptr) throw std::logic_error("TiffReader::read_meta called before open()");
  RasterMeta m;
  std::uint32_t width = 0, height = 0;
  std::uint16_t spp = 0, bps = 0, planar = 1, format = 1;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1) width = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) height = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (width == 0 || height == 0) fail("invalid TIFF image size (width/height is zero)");
  if (spp == 0) fail("invalid TIFF samples-per-pixel=0");
  std::uint16_t photometric = 0;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) photometric = 0;
  // A kind of TIFF that is not read is refused by what it is, before its other fields: a
  // palette picture of 4 bits is a palette picture first.
  if (const std::string kind = unread_tiff_kind(photometric, bps, planar, format, spp);
      !kind.empty()) {
    refuse_kind(path, kind);
  }
  m.width = width;
  m.height = height;
  m.samples_per_pixel = spp;
  m.bits_per_sample = bps;

  float xres = 0.0f, yres = 0.0f;
  std::uint16_t unit = 1;
  // A rational of 0 or a zero denominator (0/0, 1/0) reads as 0: stated, and no resolution.
  const bool x_stated = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) == 1;
  const bool y_stated = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) == 1;
  if (!x_stated) xres = 0.0f;
  if (!y_stated) yres = 0.0f;
  if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) != 1) unit = 1;
  m.x_resolution = xres;
  m.y_resolution = yres;
  m.resolution_unit = unit;
  auto normalise = [&](float v) -> float {
    if (!(v > 0.0f)) return v;
    return unit == 3 ? static_cast<float>(
                           metric_resolution_dpi(v, kCentimetresPerInch, stated_decimal_step(v)))
                     : v;
  };
  const float stated_x = normalise(xres);
  const float stated_y = normalise(yres);
  // A resolution no artwork has is taken as none stated.
  auto xdpi = static_cast<float>(artwork_resolution_or_none(stated_x));
  auto ydpi = static_cast<float>(artwork_resolution_or_none(stated_y));
  if (xdpi > 0 && !(ydpi > 0)) ydpi = xdpi;
  if (ydpi > 0 && !(xdpi > 0)) xdpi = ydpi;
  if (!(xdpi > 0) && !(ydpi > 0)) xdpi = ydpi = 300.0f;
  m.x_dpi = xdpi;
  m.y_dpi = ydpi;
  m.resolution_note =
      resolution_note({x_stated, stated_x}, {y_stated, stated_y}, xdpi, ydpi, width, height);
  m.big_container = TIFFIsBigTIFF(tif) ? 1 : 0;
  std::uint32_t icc_length = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_length, &icc) == 1 && icc != nullptr)
    m.embedded_profile = embedded_profile_of(static_cast<const std::uint8_t*>(icc), icc_length);

  if (photometric == PHOTOMETRIC_SEPARATED) {
    if (spp < 4) {
      fail("unsupported TIFF samples-per-pixel=" + std::to_string(spp) +
           ". Expected at least 4 channels (CMYK).");
    }
    m.rgb = 0;
    classify_separated(tif, m);
  } else if (photometric == PHOTOMETRIC_RGB) {
    if (spp < 3) {
      fail("unsupported TIFF samples-per-pixel=" + std::to_string(spp) +
           ". Expected at least 3 channels (RGB).");
    }
    m.rgb = 1;
    classify_rgb(tif, m);
  } else if (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) {
    m.rgb = 1;
    m.gray = 1;
    m.min_is_white = photometric == PHOTOMETRIC_MINISWHITE ? 1 : 0;
    classify_gray(tif, m);
  } else {
    fail("unsupported TIFF photometric=" + std::to_string(photometric));
  }
  // A coding this libtiff cannot decode is refused here, before any buffer for the claimed image
  // is made: its data is never read.
  const std::uint16_t compression = compression_of(tif);
  if (TIFFIsCODECConfigured(compression) != 1 || codes_only_other_samples(compression)) {
    refuse_kind(path, "the picture is a TIFF of a compression that is not read (compression " +
                          std::to_string(compression) +
                          "): save it with LZW or ZIP compression, or none, and add it again");
  }
  // WebP data costs a fixed work a pixel however few bytes it takes (webp_cost.h): the pixels
  // bound what the whole picture costs to decode, as one picture's decode is bounded.
  if (compression == COMPRESSION_WEBP &&
      static_cast<std::uint64_t>(m.width) * m.height > kRgbaPixelCap) {
    fail("the picture is too large to decode: its " + std::to_string(m.width) + " x " +
         std::to_string(m.height) + " pixels of WebP data are more than the " +
         std::to_string(kRgbaPixelCap) + " one picture may have");
  }

  Logger::debug("TIFF meta: ", m.width, "x", m.height, " spp=", m.samples_per_pixel,
                " bps=", m.bits_per_sample, " res_raw=", m.x_resolution, "x", m.y_resolution,
                " unit=", unit_name(unit), " dpi_norm=", m.x_dpi, "x", m.y_dpi,
                m.gray ? (m.min_is_white ? " [Gray/min-white]" : " [Gray]") : "",
                m.big_container ? " [BigTIFF]" : " [TIFF]");
  for (const auto& ch : m.channels) {
    Logger::debug("  channel[", static_cast<int>(ch.index), "] '", ch.name,
                  "' role=", static_cast<int>(ch.role));
  }
  return m;
}

std::vector<std::uint8_t> TiffReader::Impl::read_rows(std::uint32_t y, std::uint32_t n) {
  if (n == 0) return {};
  if (y >= meta.height || meta.height - y < n) fail("row-range request is out of bounds");
  const std::uint64_t row_bytes =
      tiff_size_product(meta.width, meta.samples_per_pixel, "TIFF row bytes");
  const std::uint64_t total = tiff_size_product(n, row_bytes, "TIFF row buffer size");
  check_buffer_cap(total, "row-range buffer", meta);
  check_band_data(y, n, row_bytes);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(total), 0);
  if (TIFFIsTiled(tif)) {
    read_tiles(y, n, row_bytes, out.data());
  } else {
    read_strips(y, n, row_bytes, out.data());
  }
  if (meta.gray && meta.min_is_white) {
    const std::uint64_t pixels = tiff_size_product(meta.width, n, "TIFF grayscale row pixel count");
    const std::uint64_t needed =
        tiff_size_product(pixels, meta.samples_per_pixel, "TIFF grayscale row byte count");
    if (out.size() < needed) fail("grayscale row buffer is shorter than expected");
    for (std::uint64_t p = 0; p < pixels; ++p) {
      std::uint8_t& v = out[p * meta.samples_per_pixel];
      v = static_cast<std::uint8_t>(255 - v);
    }
  }
  return out;
}

void TiffReader::Impl::check_band_data(std::uint32_t y, std::uint32_t n, std::uint64_t row_bytes) {
  check_blocks_data(y, n, row_bytes);
  // Then the whole file: strips or tiles that share their data pass one by one.
  const std::uint64_t need = file_data_floor(tif).need(
      static_cast<std::uint64_t>(meta.width) * meta.height,
      tiff_size_product(row_bytes, meta.height, "TIFF image bytes"));
  const std::uint64_t have = file_size(tif);
  if (have < need) {
    fail("file is too small for its image: " +
         too_small_for_image_text(meta.width, meta.height, need, have));
  }
}

void TiffReader::Impl::check_blocks_data(std::uint32_t y, std::uint32_t n, std::uint64_t row_bytes) {
  const std::uint64_t end = static_cast<std::uint64_t>(y) + n;
  if (TIFFIsTiled(tif)) {
    std::uint32_t tile_width = 0, tile_length = 0;
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width) != 1 ||
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_length) != 1 || tile_width == 0 ||
        tile_length == 0) {
      return;  // the read refuses the tags itself
    }
    const tmsize_t tile_size = TIFFTileSize(tif);
    if (tile_size <= 0) return;
    check_buffer_cap(static_cast<std::uint64_t>(tile_size), "tile buffer", meta);
    for (std::uint64_t ty = y - (y % tile_length); ty < end; ty += tile_length) {
      for (std::uint64_t tx = 0; tx < meta.width; tx += tile_width) {
        const std::uint32_t index = TIFFComputeTile(tif, static_cast<std::uint32_t>(tx),
                                                    static_cast<std::uint32_t>(ty), 0, 0);
        check_strile_data(
            tif, index, tile_width, tile_length, static_cast<std::uint64_t>(tile_size),
            [tx, ty] { return "tile at " + std::to_string(tx) + "," + std::to_string(ty); });
      }
    }
    return;
  }
  const tmsize_t strip_size = TIFFStripSize(tif);
  if (strip_size > 0) {
    check_buffer_cap(static_cast<std::uint64_t>(strip_size), "strip buffer", meta);
  }
  std::uint32_t rps = 0;
  if (TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps) != 1 || rps == 0) rps = 1;
  for (std::uint64_t s = y / rps; s * rps < end; ++s) {
    if (strip_index == static_cast<std::int64_t>(s)) continue;  // held already
    const std::uint64_t start = std::min<std::uint64_t>(meta.height, s * rps);
    const std::uint64_t strip_rows = std::min<std::uint64_t>(rps, meta.height - start);
    check_strile_data(tif, static_cast<std::uint32_t>(s), meta.width, strip_rows,
                      strip_rows * row_bytes, [s] { return "strip " + std::to_string(s); });
  }
}

void TiffReader::Impl::read_strips(std::uint32_t y, std::uint32_t n, std::uint64_t row_bytes,
                                   std::uint8_t* out) {
  Logger::debug("TiffReader: partial stripped read y=", y, " rows=", n);
  const std::uint64_t strip_size = tiff_positive_size(TIFFStripSize(tif), "strip");
  check_buffer_cap(strip_size, "strip buffer", meta);
  std::uint32_t rps = 0;
  if (TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps) != 1 || rps == 0) rps = 1;
  const std::uint32_t first = y / rps;
  const std::uint32_t last =
      static_cast<std::uint32_t>((static_cast<std::uint64_t>(y) + n - 1) / rps);
  if (strip.size() != strip_size) {
    strip_index = -1;
    strip.assign(static_cast<std::size_t>(strip_size), 0);
  }
  for (std::uint32_t s = first; s <= last; ++s) {
    if (strip_index != static_cast<std::int64_t>(s)) {
      strip_index = -1;
      const tmsize_t read =
          TIFFReadEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip_size));
      if (read < 0) {
        fail_if_past_end(tif, s, "strip " + std::to_string(s));
        fail("error reading strip " + std::to_string(s));
      }
      strip_index = s;
      strip_bytes = static_cast<std::uint64_t>(read);
    }
    const std::uint64_t got = strip_bytes;
    const std::uint64_t strip_first = static_cast<std::uint64_t>(s) * rps;
    if (strip_first >= meta.height) continue;
    const std::uint64_t from = std::max<std::uint64_t>(strip_first, y);
    const std::uint64_t to =
        std::min<std::uint64_t>({static_cast<std::uint64_t>(meta.height), strip_first + rps,
                                 static_cast<std::uint64_t>(y) + n});
    for (std::uint64_t r = from; r < to; ++r) {
      const std::uint64_t offset =
          tiff_size_product(r - strip_first, row_bytes, "TIFF strip row offset");
      if (offset > std::numeric_limits<std::uint64_t>::max() - row_bytes) {
        fail("size overflow computing TIFF strip row end");
      }
      if (got < offset + row_bytes) {
        fail("truncated strip " + std::to_string(s) + " (not enough bytes for requested rows)");
      }
      std::memcpy(out + (r - y) * row_bytes, strip.data() + offset,
                  static_cast<std::size_t>(row_bytes));
    }
  }
}

void TiffReader::Impl::read_tiles(std::uint32_t y, std::uint32_t n, std::uint64_t row_bytes,
                                  std::uint8_t* out) {
  Logger::debug("TiffReader: partial tiled read y=", y, " rows=", n);
  std::uint32_t tile_width = 0, tile_length = 0;
  if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width) != 1) tile_width = 0;
  if (TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_length) != 1) tile_length = 0;
  if (tile_width == 0 || tile_length == 0) fail("invalid tile dimensions in TIFF");
  const std::uint64_t tile_size = tiff_positive_size(TIFFTileSize(tif), "tile");
  check_buffer_cap(tile_size, "tile buffer", meta);
  // Left unfilled: only the bytes a tile read returns are copied, and filling a large tile
  // buffer first would cost seconds for a header that claims a huge tile.
  const std::unique_ptr<std::uint8_t[]> tile(new std::uint8_t[static_cast<std::size_t>(tile_size)]);
  const std::uint64_t spp = meta.samples_per_pixel;
  const std::uint64_t end = static_cast<std::uint64_t>(y) + n;
  for (std::uint64_t ty = y - (y % tile_length); ty < end; ty += tile_length) {
    if (ty > 4294967295ull) fail("tile row offset overflow");
    const std::uint64_t from = std::max<std::uint64_t>(ty, y);
    const std::uint64_t to = std::min<std::uint64_t>(ty + tile_length, end);
    for (std::uint64_t tx = 0; tx < meta.width; tx += tile_width) {
      const tmsize_t got = TIFFReadTile(tif, tile.get(), static_cast<std::uint32_t>(tx),
                                        static_cast<std::uint32_t>(ty), 0, 0);
      if (got < 0) {
        const std::string what = "tile at " + std::to_string(tx) + "," + std::to_string(ty);
        fail_if_past_end(tif, TIFFComputeTile(tif, static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0, 0),
                         what);
        fail("error reading " + what);
      }
      const std::uint64_t copy = tiff_size_product(
          std::min<std::uint64_t>(meta.width - tx, tile_width), spp, "TIFF tile copy bytes");
      const std::uint64_t tile_row_bytes =
          tiff_size_product(tile_width, spp, "TIFF tile row offset");
      for (std::uint64_t r = from; r < to; ++r) {
        const std::uint64_t offset =
            tiff_size_product(r - ty, tile_row_bytes, "TIFF tile row offset");
        if (offset > std::numeric_limits<std::uint64_t>::max() - copy) {
          fail("size overflow computing TIFF tile row end");
        }
        if (static_cast<std::uint64_t>(got) < offset + copy) {
          fail("truncated tile at " + std::to_string(tx) + "," + std::to_string(ty));
        }
        std::memcpy(out + (r - y) * row_bytes + tx * spp, tile.get() + offset,
                    static_cast<std::size_t>(copy));
      }
    }
  }
}

bool TiffReader::restore_photoshop_layer(const RasterMeta& meta, std::vector<std::uint8_t>& out) {
  if (impl_->tif == nullptr || meta.rgb != 1 || meta.gray != 0 || meta.samples_per_pixel != 3)
    return false;
  for (const auto& ch : meta.channels) {
    if (ch.role == channel_role::kAlpha) return false;
  }
  const std::vector<std::uint8_t> tag = fetch_byte_tag(impl_->tif, 37724, TIFF_UNDEFINED);
  if (tag.empty()) return false;
  std::vector<std::uint8_t> canvas;
  if (!decode_photoshop_layer_rgba(tag, meta, canvas)) return false;
  out = std::move(canvas);
  Logger::info("Photoshop TIFF layer transparency restored from private tag 37724: ", impl_->path);
  return true;
}

}  // namespace ryn
