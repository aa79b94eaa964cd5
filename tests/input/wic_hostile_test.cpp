// Hostile JPEG, WebP and BMP files: headers that claim huge images over a few bytes, the floors
// of data each coding must hold for the pixels it claims (tested at their edges), and animated
// WebP, which is refused from its container.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "counting_byte_source.h"
#include "hostile_files.h"
#include "input/base/byte_source.h"
#include "input/base/raster_frame.h"
#include "input/codecs/wic_codec.h"
#include "input/decode/image_loader.h"
#include "input/decode/image_metadata_probe.h"
#include "input/sources/raster_source.h"
#include "input/test_util.h"
#include "raster_fixture.h"

namespace ryn {
namespace {

using qelvo_test::bmp_header;
using qelvo_test::decode_bytes;
using qelvo_test::encode_jpeg;
using qelvo_test::error_of;
using qelvo_test::gradient;
using qelvo_test::JpegSpec;
using qelvo_test::lossless_webp;
using qelvo_test::lossless_webp_without_data;
using qelvo_test::probe_bytes;
using qelvo_test::put_le32;
using qelvo_test::TempDir;
using qelvo_test::uniform;

// Headers that claim huge images over a few bytes of data are refused from the header and the
// file size, before the image buffer exists; data that stops early stops the decode at once,
// and the message says what is wrong.
TEST(WicCodec, HugeHeadersWithoutDataAreRefusedBeforeTheImageBuffer) {
  // A baseline JPEG (4:2:0) whose frame header says 20000 x 20000: its smallest component has
  // 1250 x 1250 blocks, at least one bit each.
  auto jpeg = encode_jpeg(JpegSpec{}, std::vector<std::uint8_t>(16 * 8 * 3, 1));
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 20000 >> 8, jpeg[i + 6] = 20000 & 0xFF;
      jpeg[i + 7] = 20000 >> 8, jpeg[i + 8] = 20000 & 0xFF;
      break;
    }
  }
  ASSERT_LT(jpeg.size(), 1000u);
  EXPECT_EQ(probe_bytes(jpeg).width, 20000u);  // the probe reads the header only
  const std::string jpeg_reason =
      ": JPEG file is too small for its image size: 20000 x 20000 pixels need at least 195312 "
      "bytes of image data, the file has " +
      std::to_string(jpeg.size());
  EXPECT_EQ(error_of([&] { decode_bytes(jpeg); }), "WIC CopyPixels failed" + jpeg_reason);
  MemoryByteSource jsrc(jpeg.data(), jpeg.size());
  EXPECT_EQ(error_of([&] { wic_decode_scaled(jsrc, "mem", 256, nullptr, 0); }),
            "WIC CopyPixels (scaled) failed" + jpeg_reason);

  // WebP, 30 bytes: RIFF header, a "VP8 " chunk header and the 10-byte frame header of a
  // 16383 x 16383 key frame; the container declares a megabyte that is not there.
  auto webp_header = [](std::uint32_t riff, std::uint32_t chunk, std::uint32_t partition) {
    std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F'};
    auto le32 = [&](std::uint32_t v) {
      for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    le32(riff);
    for (char c : std::string("WEBPVP8 ")) b.push_back(static_cast<std::uint8_t>(c));
    le32(chunk);
    const std::uint32_t tag = (1u << 4) | (partition << 5);  // key frame, shown
    b.push_back(static_cast<std::uint8_t>(tag));
    b.push_back(static_cast<std::uint8_t>(tag >> 8));
    b.push_back(static_cast<std::uint8_t>(tag >> 16));
    for (std::uint8_t v : {0x9d, 0x01, 0x2a, 0xff, 0x3f, 0xff, 0x3f}) b.push_back(v);
    return b;
  };
  const auto cut = webp_header(1000022, 1000010, 100000);
  ASSERT_EQ(cut.size(), 30u);
  EXPECT_EQ(probe_bytes(cut).width, 16383u);
  EXPECT_EQ(error_of([&] { decode_bytes(cut); }),
            "WIC CopyPixels failed: WebP data is cut short (the header declares 1000030 bytes, "
            "the file has 30)");
  // The same header in a container that is whole: far too little data for 1024 x 1024
  // macroblocks.
  const auto small = webp_header(22, 10, 5);
  EXPECT_EQ(error_of([&] { decode_bytes(small); }),
            "WIC CopyPixels failed: WebP file is too small for its image size: 16383 x 16383 "
            "pixels need at least 131072 bytes of image data, the file has 10");
  // An extended file whose VP8X header claims a 16384 x 16384 canvas (1 GiB of pixels) over an
  // ICC profile and no image chunk: refused at the open, from the container, in words that say
  // what is missing and what the header claims.
  std::vector<std::uint8_t> canvas_only = {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P',
                                           'V', 'P', '8', 'X', 10, 0, 0, 0, 0x20, 0, 0, 0,
                                           0xff, 0x3f, 0, 0xff, 0x3f, 0, 'I', 'C', 'C', 'P', 0,
                                           0, 0, 0};
  EXPECT_EQ(error_of([&] { decode_bytes(canvas_only); }),
            "WIC cannot open: mem: WebP file holds no image data (no VP8 or VP8L chunk), only a "
            "header that claims a canvas of 16384 x 16384 pixels");
  MemoryByteSource wsrc(small.data(), small.size());
  EXPECT_EQ(error_of([&] { wic_scan_alpha_crop(wsrc, "mem"); }), "<no exception>");  // no alpha

  // Real data cut short: the decode stops at libjpeg's first corrupt-data warning, at the row
  // where the data ended, instead of filling the rest of the image with grey.
  std::vector<std::uint8_t> noise(512 * 512 * 3);
  std::uint32_t state = 12345;
  for (auto& v : noise) {
    state = state * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(state >> 24);
  }
  auto whole = encode_jpeg(JpegSpec{512, 512, 3, 1, 72, 72, 90}, noise);
  whole.resize(whole.size() * 2 / 5);
  const std::string message = error_of([&] { decode_bytes(whole); });
  const std::string prefix = "WIC CopyPixels failed: JPEG data is damaged or cut short at row ";
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  const int row = std::stoi(message.substr(prefix.size()));
  EXPECT_GT(row, 100);
  EXPECT_LT(row, 300);
  EXPECT_NE(message.find(" of 512 (Corrupt JPEG data: premature end of data segment)"),
            std::string::npos)
      << message;
}

// An RLE8 bitmap of w x h at 10000 dpi whose data is one end-of-bitmap code after its palette.
std::vector<std::uint8_t> rle8_end_only(std::int32_t w, std::int32_t h) {
  auto b = bmp_header(w, h, 8, 393701);
  put_le32(b, 10, 54 + 1024);
  put_le32(b, 30, 1);  // BI_RLE8
  b.resize(54 + 1024, 0);
  b.push_back(0);
  b.push_back(1);
  return b;
}

// RLE codes of every kind decode row by row to the pixels they paint; pixels they skip (end of
// line, delta, end of bitmap, end of data) are palette entry 0, and a run past the row's end is
// cut.
TEST(WicCodec, RleCodesPaintTheirRowsOnly) {
  const auto bitmap = [](std::int32_t w, std::int32_t h, std::uint32_t compression,
                         std::vector<std::uint8_t> codes) {
    auto b = bmp_header(w, h, compression == 2 ? 4 : 8, 2835);
    put_le32(b, 10, 54 + 1024);
    put_le32(b, 30, compression);
    b.resize(54 + 1024, 0);
    for (std::uint32_t i = 1; i < 4; ++i) b[54 + 4 * i + 3 - i] = 255;  // 1 red, 2 green, 3 blue
    b.insert(b.end(), codes.begin(), codes.end());
    return b;
  };
  const std::vector<std::uint8_t> k = {0, 0, 0, 255}, r = {255, 0, 0, 255}, g = {0, 255, 0, 255},
                                  bl = {0, 0, 255, 255};
  const auto pixels = [](std::initializer_list<std::vector<std::uint8_t>> list) {
    std::vector<std::uint8_t> out;
    for (const auto& p : list) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> expected;  // top row first
  } cases[] = {
      {"RLE8: run, absolute past the end, end of line, delta, end of bitmap",
       bitmap(4, 3, 1, {2, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 1, 3, 0, 1}),
       pixels({k, bl, k, k, k, k, k, k, r, r, g, bl})},
      {"RLE8: data ends in the second row", bitmap(2, 3, 1, {2, 2, 0, 0, 1, 3}),
       pixels({k, k, bl, k, g, g})},
      {"RLE4: run of alternating indices, absolute",
       bitmap(4, 2, 2, {3, 0x12, 0, 0, 0, 3, 0x32, 0x10, 0, 1}), pixels({bl, g, r, k, r, g, r, k})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaImage image = decode_bytes(c.bytes);
    EXPECT_EQ(image.pixels, c.expected);
  }
}

// An arithmetic-coded JPEG whose frame header says w x h and whose scan has no data: the end
// marker follows the scan header.
std::vector<std::uint8_t> arithmetic_jpeg_without_data(std::uint16_t w, std::uint16_t h) {
  JpegSpec spec;
  spec.arithmetic = true;
  auto jpeg = encode_jpeg(spec, std::vector<std::uint8_t>(16 * 8 * 3, 1));
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC9) {
      jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(h);
      jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(w);
    }
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      const std::size_t end = i + 2 + (static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3]);
      jpeg.resize(end);
      jpeg.push_back(0xFF);
      jpeg.push_back(0xD9);
      break;
    }
  }
  return jpeg;
}

// Files of a few hundred bytes that claim images of gigabytes: each is refused, in the full and
// the scaled decode, with the size it claims, before its image buffer is filled (an RLE bitmap
// and an arithmetic JPEG by the least data their codings spend on that many pixels, a lossless
// WebP by what its decode would cost). The same codings over small images, and over data that is
// really there, still decode.
TEST(WicCodec, TinyFilesClaimingHugeImagesAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string full;    // the full decode's message
    std::string reason;  // why the frame stopped
  };
  const auto bmp = rle8_end_only(60000, 60000);
  const auto webp = lossless_webp_without_data(16384, 16384);
  const auto jpeg = arithmetic_jpeg_without_data(16000, 16000);
  ASSERT_EQ(bmp.size(), 1080u);
  ASSERT_LT(webp.size(), 64u);
  ASSERT_LT(jpeg.size(), 400u);
  const Case cases[] = {
      {"rle8 bmp", bmp,
       "WIC full decode: image exceeds pixel cap (60000 x 60000 pixels: 3600000000 > 512000000)",
       "BMP RLE data is too small for its image size: 60000 x 60000 pixels need at least "
       "28235294 bytes of image data, the file has 2"},
      // Its decode would take the picture twice over (libwebp keeps its own copy), 8 bytes a
      // pixel: more than one picture may take, however few bytes its data has.
      {"lossless webp", webp, "",
       "WebP picture is too large to decode: its 16384 x 16384 pixels take 2149580800 bytes of "
       "memory to decode, more than the 2048000000 one picture may take"},
      {"arithmetic jpeg", jpeg, "",
       "JPEG file is too small for its image size: 16000 x 16000 pixels need at least 125000 "
       "bytes of image data, the file has " +
           std::to_string(jpeg.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RasterProbeInfo probe = probe_bytes(c.bytes);
    EXPECT_GE(static_cast<std::uint64_t>(probe.width) * probe.height, 256000000u);
    const std::string full = error_of([&] { decode_bytes(c.bytes); });
    if (!c.full.empty()) {
      EXPECT_EQ(full, c.full);
    } else {
      EXPECT_EQ(full.rfind("WIC CopyPixels failed: " + c.reason, 0), 0u) << full;
    }
    MemoryByteSource src(c.bytes.data(), c.bytes.size());
    const std::string scaled = error_of([&] { wic_decode_scaled(src, "mem", 256, nullptr, 0); });
    EXPECT_EQ(scaled.rfind("WIC CopyPixels (scaled) failed: " + c.reason, 0), 0u) << scaled;
  }
  // Small images of the same codings decode whatever their data size: an RLE bitmap that only
  // ends, a lossless WebP without data (transparent black), an arithmetic JPEG without data (its
  // decoder reads zeros after the data, as the coding allows), and one that is whole.
  const RgbaImage small_bmp = decode_bytes(rle8_end_only(2048, 2048));
  EXPECT_EQ(small_bmp.pixels.size(), 2048u * 2048 * 4);
  const RgbaImage small_webp = decode_bytes(lossless_webp_without_data(2048, 2048));
  EXPECT_EQ(small_webp.pixels, std::vector<std::uint8_t>(2048u * 2048 * 4, 0));
  EXPECT_EQ(decode_bytes(arithmetic_jpeg_without_data(2000, 2000)).pixels.size(), 2000u * 2000 * 4);
  JpegSpec arithmetic{64, 64, 3, 1, 72, 72, 90};
  arithmetic.arithmetic = true;
  const RgbaImage whole = decode_bytes(encode_jpeg(arithmetic, gradient(64, 64, false)));
  EXPECT_EQ(whole.width, 64u);
  EXPECT_EQ(whole.pixels.size(), 64u * 64 * 4);
}

// Each floor of data a coding must hold above kFreeCodingPixels, at its edge: an image just over
// that many pixels (2049 x 2048) is refused with one byte of data less than its floor and decoded
// with exactly the floor. The floors: an RLE bitmap 2 bytes per 255 pixels (its densest runs), an
// arithmetic JPEG one bit per block of its smallest component (129 x 128 blocks here).
TEST(WicCodec, DataFloorsHoldAtTheirEdges) {
  ASSERT_GT(2049u * 2048u, kFreeCodingPixels);
  const auto bmp = [](std::size_t data) {
    auto b = rle8_end_only(2049, 2048);  // 1078 bytes of headers and palette, then the codes
    b.resize(1078 + data, 0);
    return b;
  };
  const auto jpeg = [](std::size_t file) {
    auto b = arithmetic_jpeg_without_data(2049, 2048);
    b.resize(file, 0);  // after the end marker: never read, but part of the file
    return b;
  };
  const struct {
    const char* name;
    std::function<std::vector<std::uint8_t>(std::size_t)> make;
    std::size_t need;
    const char* refusal;
  } cases[] = {
      {"rle8 bmp", bmp, 32912,
       "BMP RLE data is too small for its image size: 2049 x 2048 pixels need at least 32912 "
       "bytes of image data, the file has 32911"},
      {"arithmetic jpeg", jpeg, 2064,
       "JPEG file is too small for its image size: 2049 x 2048 pixels need at least 2064 bytes of "
       "image data, the file has 2063"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> short_by_one = c.make(c.need - 1);
    EXPECT_EQ(error_of([&] { decode_bytes(short_by_one); }),
              std::string("WIC CopyPixels failed: ") + c.refusal);
    const RgbaImage image = decode_bytes(c.make(c.need));
    EXPECT_EQ(image.width, 2049u);
    EXPECT_EQ(image.pixels.size(), 2049u * 2048 * 4);
  }
}

// Lossless WebP spends next to no bits on art of few colours and repeats (a region of one
// colour, a checker, lines), as PIL and cwebp write it: such a picture is read however few bytes
// it has, on every road (full and scaled decode, raster source, loader). What bounds its decode
// is what the decode costs, the picture's pixels: up to the memory one picture may take (its RGBA
// and libwebp's own copy of 4 bytes a pixel with 32 rows besides), here at its edge, where a
// decode of no data is refused one row over (and read, transparent black, well within it).
TEST(WicCodec, LosslessWebpIsReadHoweverFewBytesItHas) {
  const auto checker = [](std::uint32_t w, std::uint32_t h, std::uint32_t square) {
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 255);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        if (((x / square) + (y / square)) % 2 == 0) continue;
        std::uint8_t* p = rgba.data() + (std::size_t{y} * w + x) * 4;
        p[0] = p[1] = p[2] = 0;
      }
    }
    return rgba;
  };
  // Line art: white, a black frame 3 pixels wide and a red cross through the middle.
  const auto line_art = [](std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 255);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = rgba.data() + (std::size_t{y} * w + x) * 4;
        if (x < 3 || y < 3 || x + 3 >= w || y + 3 >= h) {
          p[0] = p[1] = p[2] = 0;
        } else if (x / 2 == w / 4 || y / 2 == h / 4) {
          p[1] = p[2] = 0;
        }
      }
    }
    return rgba;
  };
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::vector<std::uint8_t> rgba;
  } cases[] = {
      {"checker of 100-pixel squares", 3000, 1500, checker(3000, 1500, 100)},
      {"checker of single pixels", 3000, 1500, checker(3000, 1500, 1)},
      {"line art", 3000, 2000, line_art(3000, 2000)},
      {"one colour", 3000, 2000, uniform(3000, 2000, {30, 140, 200, 255})},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = lossless_webp(c.width, c.height, c.rgba);
    ASSERT_LT(bytes.size(), 2000u);  // far less than a byte for 10,000 of its pixels
    ASSERT_GT(std::uint64_t{c.width} * c.height, kFreeCodingPixels);
    EXPECT_EQ(decode_bytes(bytes).pixels, c.rgba);
    MemoryByteSource src(bytes.data(), bytes.size());
    const RgbaImage scaled = wic_decode_scaled(src, "mem", 256, nullptr, 0);
    EXPECT_GT(scaled.width, 0u);
    const std::string path = dir.file("art.webp");
    qelvo_test::write_file_bytes(path, bytes);
    const LoadedImage loaded = load_image({path, 0});
    EXPECT_EQ(loaded.width, c.width);
    EXPECT_EQ(loaded.pixels.size(), c.rgba.size());
    std::string error;
    std::vector<std::uint8_t> rows;
    const auto source = open_raster_source({path, 0});
    EXPECT_TRUE(source->read_rows(c.height - 1, 1, rows, &error)) << error;
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), c.rgba.end() - c.width * 4));
  }
  // The edge: 16000 x 15984 pixels take exactly 2048000000 bytes (8 a pixel and 128 a column).
  const std::vector<std::uint8_t> over = lossless_webp_without_data(16000, 15985);
  EXPECT_EQ(error_of([&] { decode_bytes(over); }),
            "WIC CopyPixels failed: WebP picture is too large to decode: its 16000 x 15985 pixels "
            "take 2048128000 bytes of memory to decode, more than the 2048000000 one picture may "
            "take");
  const RgbaImage nothing = decode_bytes(lossless_webp_without_data(4096, 4096));
  EXPECT_EQ(nothing.pixels, std::vector<std::uint8_t>(4096u * 4096 * 4, 0));
}

// An animated WebP is refused in words on every road a file takes (metadata probe, full and
// scaled decode, alpha scan, raster source, loader), from its container: the VP8X animation
// flag, or failing that its ANIM or ANMF chunks, read before any frame data and before anything
// is allocated for the canvas. A still image in the same extended container decodes.
TEST(WicCodec, AnimatedWebpIsRefusedFromItsContainer) {
  const std::string refusal = "animated WebP is not supported";
  const std::vector<std::uint8_t> rgba = gradient(5, 3, true);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t most_read;  // bytes the probe may read
  } cases[] = {
      // As a hostile file came: a 16384 x 16384 canvas of 10,000 frames (under half a megabyte).
      {"animation flag, ANIM chunk and 10,000 frames",
       qelvo_test::animated_webp(16384, 16384, 10000, true, true), 64},
      {"frames without the flag or an ANIM chunk",
       qelvo_test::animated_webp(16384, 16384, 100, false, false), 1200},
      // The flag alone says it: no ANIM or ANMF chunk anywhere, a still image after the header.
      {"animation flag over a still image", qelvo_test::extended_still_webp(5, 3, rgba, 0x02), 64},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qelvo_test::CountingByteSource counted(c.bytes);
    EXPECT_EQ(error_of([&] { wic_probe(counted, "mem"); }), "WIC cannot open: mem: " + refusal);
    EXPECT_LE(counted.bytes_read, c.most_read);
    MemoryByteSource src(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(error_of([&] { wic_decode_full(src, "mem"); }), "WIC cannot open: mem: " + refusal);
    EXPECT_EQ(error_of([&] { wic_decode_scaled(src, "mem", 256, nullptr, 0); }),
              "WIC cannot open: mem: " + refusal);
    EXPECT_EQ(error_of([&] { wic_scan_alpha_crop(src, "mem"); }),
              "WIC cannot open: mem: " + refusal);

    const std::string path = dir.file("animated.webp");
    qelvo_test::write_file_bytes(path, c.bytes);
    const std::string in_words = "WIC cannot open: " + path + ": " + refusal;
    EXPECT_EQ(error_of([&] { probe_image_metadata_for_path(path); }), in_words);
    EXPECT_EQ(error_of([&] { open_raster_source({path, 0}); }), in_words);
    EXPECT_EQ(error_of([&] {
                load_image({path, 0});
              }),
              "ImageLoader: failed to load raster image '" + path + "': " + in_words);
  }
  EXPECT_EQ(decode_bytes(qelvo_test::extended_still_webp(5, 3, rgba)).pixels, rgba);
}

// A still WebP whose metadata dwarfs its picture, as a file came: a 60 MB EXIF chunk and a 60 MB
// XMP chunk after the image, and here a 1 MB ICC profile before it. Every road reads the image's
// chunks and passes over the metadata unread (the chunks' bodies are holes of the file), so the
// cost follows the picture, not the file, and the picture is read whole.
TEST(WicCodec, WebpMetadataIsPassedOverUnread) {
  const std::vector<std::uint8_t> rgba = gradient(7, 5, true);
  TempDir dir;
  const std::string path = dir.file("metadata.webp");
  const std::uint64_t size =
      qelvo_test::write_webp_with_metadata(path, 7, 5, rgba, 1u << 20, 60u << 20, true);

  const struct {
    const char* name;
    std::function<void()> road;
  } roads[] = {
      {"metadata probe",
       [&] {
         const ImageMetadata meta = probe_image_metadata_for_path(path);
         EXPECT_EQ(meta.width, 7u);
         EXPECT_EQ(meta.height, 5u);
       }},
      {"full decode", [&] { EXPECT_EQ(wic_decode_full(path).pixels, rgba); }},
      {"scaled decode", [&] { EXPECT_EQ(wic_decode_scaled(path, 0, nullptr, 0).pixels, rgba); }},
      {"raster source",
       [&] {
         const auto source = open_raster_source({path, 0});
         std::vector<std::uint8_t> rows;
         ASSERT_TRUE(source->read_rows(4, 1, rows, nullptr));
         ASSERT_TRUE(source->read_rows(0, 5, rows, nullptr));
         EXPECT_EQ(rows.size(), 7u * 5 * source->metadata().channel_count);
       }},
      {"loader",
       [&] {
         EXPECT_EQ(load_image({path, 0}).width, 7u);
       }},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.name);
    const std::optional<std::uint64_t> before = qelvo_test::process_bytes_read();
    EXPECT_EQ(error_of(r.road), "<no exception>");
    const std::optional<std::uint64_t> after = qelvo_test::process_bytes_read();
    if (before && after) {
      std::printf("%s: %llu bytes read of the %llu-byte file\n", r.name,
                  static_cast<unsigned long long>(*after - *before),
                  static_cast<unsigned long long>(size));
      EXPECT_LT(*after - *before, size / 32);
    }
  }
}

}  // namespace
}  // namespace ryn
