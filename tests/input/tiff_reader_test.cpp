#include "input/codecs/tiff_reader.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostile_files.h"
#include "input/base/byte_source.h"
#include "input/raster_fixture.h"
#include "input/test_util.h"
#include "input/tiff_fixture.h"

namespace ryn {
namespace {

using qelvo_test::error_of;
using qelvo_test::TempDir;
using qelvo_test::TiffSpec;

RasterMeta meta_of(const std::string& path) {
  TiffReader reader;
  reader.open(path);
  return reader.meta();
}

// "role:name@index" per channel, in classification order.
std::string describe(const RasterMeta& meta) {
  std::string out;
  for (const auto& ch : meta.channels) {
    if (!out.empty()) out += " ";
    out += std::to_string(ch.role) + ":" + ch.name + "@" + std::to_string(ch.index);
  }
  return out;
}

struct ClassCase {
  std::string name;
  TiffSpec spec;
  std::string channels;
  bool spot_inverted;
};

TEST(TiffReader, ClassifiesChannels) {
  const auto photoshop = qelvo_test::unicode_alpha_names_resource({"Transparency"});
  auto rgb = [](std::vector<std::uint16_t> extra) {
    TiffSpec s;
    s.samples = static_cast<std::uint16_t>(3 + extra.size());
    s.extra_samples = extra;
    return s;
  };
  auto gray = [](std::vector<std::uint16_t> extra, std::uint16_t photometric = 1) {
    TiffSpec s;
    s.photometric = photometric;
    s.samples = static_cast<std::uint16_t>(1 + extra.size());
    s.extra_samples = extra;
    return s;
  };
  auto cmyk = [](std::uint16_t samples, std::vector<std::uint16_t> extra) {
    TiffSpec s;
    s.photometric = 5;
    s.samples = samples;
    s.extra_samples = extra;
    return s;
  };
  TiffSpec rgb_ps = rgb({0});
  rgb_ps.photoshop_resources = photoshop;
  TiffSpec inks = cmyk(6, {});
  inks.ink_names = std::string("Cyan\0Magenta\0Yellow\0Black\0Orange\0White Ink\0", 43);
  inks.number_of_inks = 6;
  TiffSpec named_extra = cmyk(6, {0, 0});
  named_extra.photoshop_resources = qelvo_test::unicode_alpha_names_resource({"Orange", "Green"});
  TiffSpec named_all = cmyk(6, {0, 0});
  named_all.photoshop_resources =
      qelvo_test::pascal_alpha_names_resource({"C", "M", "Y", "K", "Violet", "Red"});

  const std::vector<ClassCase> cases = {
      {"rgb", rgb({}), "255:Red@0 255:Green@1 255:Blue@2", false},
      {"rgb + unspecified", rgb({0}), "255:Red@0 255:Green@1 255:Blue@2 4:White@3", false},
      {"rgb + unspecified + photoshop", rgb_ps,
       "255:Red@0 255:Green@1 255:Blue@2 6:Alpha(Photoshop)@3", false},
      {"rgb + unassoc, 0", rgb({2, 0}),
       "255:Red@0 255:Green@1 255:Blue@2 6:Alpha(unassoc)@3 4:White@4", false},
      {"rgb + 0,0,0", rgb({0, 0, 0}),
       "255:Red@0 255:Green@1 255:Blue@2 4:White@3 6:Alpha(inferred)@4 5:Spot_2@5", false},
      {"rgb + assoc, assoc", rgb({1, 1}),
       "255:Red@0 255:Green@1 255:Blue@2 6:Alpha(assoc)@3 5:Spot_1@4", false},
      {"gray + 0", gray({0}), "255:Gray@0 6:Alpha(inferred)@1", false},
      {"gray + 0,0", gray({0, 0}), "255:Gray@0 6:Alpha(inferred)@1 5:Spot_1@2", false},
      {"min-is-white + unassoc", gray({2}, 0), "255:Gray(min-is-white)@0 6:Alpha(unassoc)@1",
       false},
      {"cmyk", cmyk(4, {}), "0:Cyan@0 1:Magenta@1 2:Yellow@2 3:Black@3", false},
      {"cmyk 5 + 0", cmyk(5, {0}), "0:Cyan@0 1:Magenta@1 2:Yellow@2 3:Black@3 4:White@4", false},
      {"cmyk 9 + all 0", cmyk(9, {0, 0, 0, 0, 0}),
       "0:Cyan@0 1:Magenta@1 2:Yellow@2 3:Black@3 5:Spot_0@4 5:Spot_1@5 5:Spot_2@6 5:Spot_3@7 "
       "4:White@8",
       true},
      {"cmyk 6 no tags", cmyk(6, {}),
       "0:Cyan@0 1:Magenta@1 2:Yellow@2 3:Black@3 5:Spot_0@4 5:Spot_1@5", false},
      {"cmyk 6 inks", inks, "0:Cyan@0 1:Magenta@1 2:Yellow@2 3:Black@3 5:Orange@4 4:White Ink@5",
       false},
      {"cmyk 6 alpha names per extra channel", named_extra,
       "0:Cyan@0 1:Magenta@1 2:Yellow@2 3:Black@3 5:Orange@4 5:Green@5", true},
      {"cmyk 6 alpha names per sample", named_all,
       "0:Cyan@0 1:Magenta@1 2:Yellow@2 3:Black@3 5:Violet@4 5:Red@5", true},
      {"cmyk 6 + alpha", cmyk(6, {2, 0}),
       "0:Cyan@0 1:Magenta@1 2:Yellow@2 3:Black@3 6:Alpha(unassoc)@4 5:Spot_1@5", true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("c.tif");
    qelvo_test::write_tiff(path, c.spec);
    const RasterMeta meta = meta_of(path);
    EXPECT_EQ(describe(meta), c.channels);
    EXPECT_EQ(meta.spot_inverted != 0, c.spot_inverted);
    EXPECT_EQ(meta.rgb, c.spec.photometric == 5 ? 0 : 1);
  }
}

TEST(TiffReader, WhiteChannelNames) {
  for (const char* name : {"White", "Spot White", "WHT_1", "spot_white", "W", "w"}) {
    EXPECT_TRUE(is_white_channel_name(name)) << name;
  }
  for (const char* name : {"Wt", "Orange", "", "Whit"})
    EXPECT_FALSE(is_white_channel_name(name)) << name;
}

TEST(TiffReader, ResolutionRules) {
  struct Case {
    float x, y;
    std::uint16_t unit;
    float dpi_x, dpi_y;
  };
  const Case cases[] = {
      // Centimetres: 118.11 is 300 dpi and 28.35 is 72 dpi within the hundredths they are
      // stated in; 118.2 lies 0.09 from 300 dpi's 118.11 and stays exact.
      {118.11f, 118.11f, 3, 300, 300},
      {28.35f, 118.2f, 3, 72, 118.2f * 2.54f},
      {300, 0, 2, 300, 300},
      {0, 0, 0, 300, 300},
      {72, 72, 1, 72, 72},
      {200, 100, 2, 200, 100},
  };
  TempDir dir;
  for (const Case& c : cases) {
    TiffSpec spec;
    spec.x_resolution = c.x;
    spec.y_resolution = c.y;
    spec.resolution_unit = c.unit;
    qelvo_test::write_tiff(dir.file("r.tif"), spec);
    const RasterMeta meta = meta_of(dir.file("r.tif"));
    EXPECT_FLOAT_EQ(meta.x_dpi, c.dpi_x) << c.x;
    EXPECT_FLOAT_EQ(meta.y_dpi, c.dpi_y) << c.y;
  }
}

TEST(TiffReader, RefusesUnsupportedSources) {
  auto with = [](std::function<void(TiffSpec&)> change) {
    TiffSpec s;
    change(s);
    return s;
  };
  // The kinds that are not read are named after the file, with what to save them as (the
  // operator reads these words as they are: input/decode/read_failure_words.h).
  TempDir dir;
  const std::string kinds = "TiffReader: cannot read '" + dir.file("u.tif") + "': the picture is ";
  const std::string again = " and add it again";
  const std::string eight_bits = ", a kind that is not read: save it with 8 bits per channel" + again;
  const std::string as_rgb = ", a kind that is not read: save it as an RGB TIFF" + again;
  const auto palette = [](std::uint16_t bits) {
    return [bits](TiffSpec& s) {
      s.photometric = 3;
      s.samples = 1;
      s.bits = bits;
      s.colormap = true;
    };
  };
  const std::vector<std::pair<TiffSpec, std::string>> cases = {
      {with([](TiffSpec& s) { s.bits = 16; }), kinds + "a 16-bit TIFF" + eight_bits},
      {with([](TiffSpec& s) {
         s.bits = 1;
         s.samples = 1;
         s.photometric = 1;
       }),
       kinds + "a 1-bit (black and white) TIFF" + eight_bits},
      {with([](TiffSpec& s) { s.planar = 2; }),
       kinds + "a TIFF whose channels are stored in separate planes, a kind that is not read: "
               "save it with its channels interleaved (per pixel)" + again},
      {with([](TiffSpec& s) { s.sample_format = 2; }), kinds + "a TIFF of signed numbers" + eight_bits},
      {with([](TiffSpec& s) {
         s.sample_format = 3;
         s.bits = 32;
       }),
       kinds + "a floating-point TIFF" + eight_bits},
      {with([](TiffSpec& s) { s.photometric = 6; }), kinds + "a YCbCr TIFF" + as_rgb},
      {with([](TiffSpec& s) { s.photometric = 8; }), kinds + "an L*a*b* TIFF" + as_rgb},
      // A palette picture is named as one whatever its depth.
      {with(palette(8)), kinds + "a palette (indexed colour) TIFF" + as_rgb},
      {with(palette(4)), kinds + "a palette (indexed colour) TIFF" + as_rgb},
      {with([](TiffSpec& s) {
         s.samples = 65;
         s.photometric = 5;
       }),
       "TiffReader: cannot read '" + dir.file("u.tif") +
           "': the picture has 65 channels, more than the 64 that are read: save it with fewer "
           "channels (merge or delete spot channels) and add it again"},
      {with([](TiffSpec& s) {
         s.samples = 2;
         s.photometric = 2;
       }),
       "TiffReader: unsupported TIFF samples-per-pixel=2. Expected at least 3 channels (RGB)."},
  };
  for (const auto& [spec, message] : cases) {
    qelvo_test::write_tiff(dir.file("u.tif"), spec);
    EXPECT_EQ(error_of([&] { meta_of(dir.file("u.tif")); }), message);
  }
  TiffSpec many;
  many.samples = 64;
  many.photometric = 5;
  qelvo_test::write_tiff(dir.file("64.tif"), many);
  EXPECT_EQ(meta_of(dir.file("64.tif")).channels.size(), 64u);
  EXPECT_EQ(error_of([&] { meta_of(dir.file("missing.tif")); }),
            "TiffReader: cannot open '" + dir.file("missing.tif") + "': No such file or directory");
  TiffReader closed;
  EXPECT_THROW(closed.read_meta(), std::logic_error);
}

// Reads the image in bands of every height from 1 to 9 and checks they join to the whole read.
void expect_bands_join(TiffReader& reader, const std::vector<std::uint8_t>& whole) {
  const RasterMeta meta = reader.meta();
  const std::size_t row = static_cast<std::size_t>(meta.width) * meta.samples_per_pixel;
  for (std::uint32_t band = 1; band <= 9; ++band) {
    std::vector<std::uint8_t> joined;
    for (std::uint32_t y = 0; y < meta.height; y += band) {
      const auto part = reader.read_rows(y, std::min(band, meta.height - y));
      ASSERT_EQ(part.size(), row * std::min(band, meta.height - y));
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, whole) << "band " << band;
  }
  // Backwards and overlapping, as a caller going back over kept strips does.
  for (std::uint32_t y = meta.height; y-- > 0;) {
    const std::uint32_t n = std::min<std::uint32_t>(3, meta.height - y);
    const auto part = reader.read_rows(y, n);
    ASSERT_EQ(part, std::vector<std::uint8_t>(whole.begin() + static_cast<std::ptrdiff_t>(y * row),
                                              whole.begin() + static_cast<std::ptrdiff_t>((y + n) * row)))
        << "row " << y;
  }
}

TEST(TiffReader, StrippedAndTiledBandsJoinToTheWholeImage) {
  TempDir dir;
  TiffSpec base;
  base.width = 50;
  base.height = 37;
  base.samples = 5;
  base.photometric = 5;
  base.extra_samples = {0};
  const auto pixels = qelvo_test::pattern_pixels(base);
  struct Case {
    std::string name;
    std::function<void(TiffSpec&)> change;
  };
  const Case cases[] = {
      {"one strip", [](TiffSpec&) {}},
      {"one deflate strip", [](TiffSpec& s) { s.compression = 8; }},
      {"strips of 7, last one short", [](TiffSpec& s) { s.rows_per_strip = 7; }},
      {"lzw strips",
       [](TiffSpec& s) {
         s.rows_per_strip = 5;
         s.compression = 5;
       }},
      {"deflate tiles 16",
       [](TiffSpec& s) {
         s.tile = 16;
         s.compression = 8;
       }},
      {"raw tiles 32", [](TiffSpec& s) { s.tile = 32; }},
      {"bigtiff packbits",
       [](TiffSpec& s) {
         s.big_tiff = true;
         s.compression = 32773;
         s.rows_per_strip = 4;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffSpec spec = base;
    c.change(spec);
    qelvo_test::write_tiff(dir.file("b.tif"), spec, pixels);
    TiffReader reader;
    reader.open(dir.file("b.tif"));
    EXPECT_EQ(reader.meta().big_container, spec.big_tiff ? 1 : 0);
    const auto whole = reader.read_image();
    EXPECT_EQ(whole, pixels);
    expect_bands_join(reader, whole);
  }
}

// The same image rewritten by libtiff-tools (tiffcp, tiffcrop) in other layouts.
TEST(TiffReader, ToolRewrittenVariantsReadTheSamePixels) {
  if (!qelvo_test::have_tool("tiffcp") || !qelvo_test::have_tool("tiffcrop"))
    GTEST_SKIP() << "libtiff-tools missing";
  TempDir dir;
  TiffSpec base;
  base.width = 61;
  base.height = 45;
  base.samples = 4;
  base.extra_samples = {2};
  const auto pixels = qelvo_test::pattern_pixels(base);
  qelvo_test::write_tiff(dir.file("src.tif"), base, pixels);
  const std::vector<std::vector<std::string>> variants = {
      {"tiffcp", "-c", "lzw", "-r", "3"},
      {"tiffcp", "-c", "zip", "-t", "-w", "16", "-l", "32"},
      {"tiffcp", "-c", "packbits", "-8", "-r", "10"},
      {"tiffcrop", "-c", "none"},
  };
  for (const auto& args : variants) {
    std::vector<std::string> argv = args;
    argv.push_back(dir.file("src.tif"));
    argv.push_back(dir.file("out.tif"));
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    ASSERT_TRUE(qelvo_test::run_tool(argv));
    TiffReader reader;
    reader.open(dir.file("out.tif"));
    const auto whole = reader.read_image();
    EXPECT_EQ(whole, pixels);
    expect_bands_join(reader, whole);
  }
}

TEST(TiffReader, RowRangeBoundsAndMinIsWhite) {
  TempDir dir;
  TiffSpec spec;
  spec.photometric = 0;
  spec.samples = 2;
  spec.extra_samples = {2};
  spec.width = 3;
  spec.height = 2;
  const std::vector<std::uint8_t> px = {0, 10, 255, 20, 100, 30, 1, 40, 2, 50, 3, 60};
  qelvo_test::write_tiff(dir.file("w.tif"), spec, px);
  TiffReader reader;
  reader.open(dir.file("w.tif"));
  EXPECT_EQ(reader.read_image(),
            (std::vector<std::uint8_t>{255, 10, 0, 20, 155, 30, 254, 40, 253, 50, 252, 60}));
  EXPECT_TRUE(reader.read_rows(0, 0).empty());
  EXPECT_EQ(reader.read_rows(1, 1).size(), 6u);
  EXPECT_EQ(error_of([&] { reader.read_rows(1, 2); }),
            "TiffReader: row-range request is out of bounds");
  EXPECT_EQ(error_of([&] { reader.read_rows(2, 1); }),
            "TiffReader: row-range request is out of bounds");
  reader.close();
  EXPECT_FALSE(reader.is_open());
}

TEST(TiffReader, HostileHeadersFailBeforeAllocating) {
  TempDir dir;
  TiffSpec huge;
  huge.samples = 4;
  huge.extra_samples = {2};
  huge.claimed_width = 100000;
  huge.claimed_height = 100000;
  huge.rows_per_strip = 1;
  qelvo_test::write_tiff(dir.file("huge.tif"), huge);
  TiffReader reader;
  reader.open(dir.file("huge.tif"));
  EXPECT_EQ(reader.meta().width, 100000u);
  EXPECT_EQ(error_of([&] { reader.read_image(); }),
            "TiffReader: row-range buffer of 40000000000 bytes exceeds the 2147483648-byte cap "
            "(image of 100000 x 100000 pixels)");
  // A band is refused as well: the strips hold a few bytes (the first) or none at all.
  EXPECT_EQ(error_of([&] { reader.read_rows(0, 1); }),
            "TiffReader: strip 0 is too small for its size: 100000 x 1 pixels need at least "
            "400000 bytes of image data, the file has 32");
  EXPECT_EQ(error_of([&] { reader.read_rows(5000, 2); }),
            "TiffReader: strip 5000 is too small for its size: 100000 x 1 pixels need at least "
            "400000 bytes of image data, the file has 0");

  // Cut files: every read ends in a TiffReader error, never a crash.
  TiffSpec spec;
  spec.width = 40;
  spec.height = 40;
  spec.rows_per_strip = 8;
  qelvo_test::write_tiff(dir.file("full.tif"), spec);
  auto bytes = qelvo_test::read_file_bytes(dir.file("full.tif"));
  for (std::size_t cut : {std::size_t{8}, std::size_t{100}, bytes.size() / 2, bytes.size() - 300}) {
    std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    TiffReader r;
    const std::string message = error_of([&] {
      r.open(std::make_unique<MemoryByteSource>(part.data(), part.size()), "cut.tif");
      r.read_image();
    });
    EXPECT_EQ(message.rfind("TiffReader: ", 0), 0u) << cut << ": " << message;
  }
}

// JPEG tables take a few kilobytes; libtiff would read a JPEGTables tag whole on every open and
// have libjpeg pass over it for every strip. A tag of more than 64 KiB is refused in words from
// the directory, before libtiff reads it: the refusal of a 60 MB tag (a hole of the file, as a
// file came) reads next to nothing of it. 64 KiB of tables (comment filler) still decode.
TEST(TiffReader, OversizedJpegTablesAreRefusedUnread) {
  TempDir dir;
  // Tables of 8 bytes: more than the directory entry holds in itself.
  qelvo_test::write_jpeg_tables_tiff(dir.file("plain.tif"), 8, false);
  TiffReader plain;
  plain.open(dir.file("plain.tif"));
  const std::vector<std::uint8_t> image = plain.read_image();
  ASSERT_EQ(image.size(), 64u);
  const auto refusal = [&](const std::string& name, std::uint64_t bytes) {
    return "TiffReader: cannot read '" + dir.file(name) +
           "': the file is damaged: its JPEGTables tag claims " + std::to_string(bytes) +
           " bytes, far more than JPEG tables take (at most 65536 bytes are read)";
  };
  const struct {
    const char* name;
    std::uint64_t tables;
    bool hole;
  } cases[] = {
      {"edge.tif", 65536, false}, {"over.tif", 65537, false}, {"60mb.tif", 60u << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    const std::uint64_t size = qelvo_test::write_jpeg_tables_tiff(path, c.tables, c.hole);
    const std::optional<std::uint64_t> before = qelvo_test::process_bytes_read();
    TiffReader reader;
    const std::string said = error_of([&] {
      reader.open(path);
      EXPECT_EQ(reader.read_image(), image);
    });
    const std::optional<std::uint64_t> after = qelvo_test::process_bytes_read();
    if (c.tables <= 65536) {
      EXPECT_EQ(said, "<no exception>");
      continue;
    }
    EXPECT_EQ(said, refusal(c.name, c.tables));
    if (c.hole && before && after) {
      EXPECT_LT(*after - *before, size / 64);
    }
  }
}

// A classic little-endian TIFF of 8-bit gray, deflate-compressed (so libtiff never re-chops its
// one strip), whose single strip or tile is as large as the tags say; the data is 16 bytes,
// `byte_count` the count the tags give it. With `blocks` above 1, that many tiles all point at
// the same data.
std::vector<std::uint8_t> one_block_gray_tiff(std::uint32_t width, std::uint32_t height,
                                              std::uint32_t rows_per_strip, std::uint32_t tile,
                                              std::uint32_t tile_length = 0,
                                              std::uint32_t byte_count = 16,
                                              std::uint32_t blocks = 1) {
  std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
      {256, width}, {257, height}, {258, 8}, {259, 8}, {262, 1}, {277, 1}, {284, 1}};
  const std::uint32_t data_offset = 8;
  // With several blocks their offsets and counts follow the directory.
  const std::uint32_t directory = data_offset + 16;
  const std::uint32_t tables = directory + 2 + 11 * 12 + 4;
  if (tile != 0) {
    tags.insert(tags.end(), {{322, tile},
                             {323, tile_length != 0 ? tile_length : tile},
                             {324, blocks == 1 ? data_offset : tables},
                             {325, blocks == 1 ? byte_count : tables + 4 * blocks}});
  } else {
    tags.insert(tags.end(), {{273, data_offset}, {278, rows_per_strip}, {279, byte_count}});
  }
  std::sort(tags.begin(), tags.end());
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
  auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(directory, 4);                    // the directory follows the data
  out.insert(out.end(), 16, 0x78);      // stand-in compressed data
  put(tags.size(), 2);
  for (const auto& [tag, value] : tags) {
    const bool shorts = tag == 258 || tag == 259 || tag == 262 || tag == 277 || tag == 284;
    put(tag, 2);
    put(shorts ? 3 : 4, 2);
    put(tag == 324 || tag == 325 ? blocks : 1, 4);
    put(value, 4);
  }
  put(0, 4);
  if (blocks > 1) {
    for (std::uint32_t i = 0; i < blocks; ++i) put(data_offset, 4);
    for (std::uint32_t i = 0; i < blocks; ++i) put(byte_count, 4);
  }
  return out;
}

// Files libtiff writes with each of `compressions`, stripped and tiled, read back pixel-exact.
void expect_written_files_read_back(std::initializer_list<std::uint16_t> compressions) {
  TempDir dir;
  for (std::uint16_t compression : compressions) {
    SCOPED_TRACE(compression);
    for (std::uint32_t tile : {0u, 16u}) {
      TiffSpec spec;
      spec.width = 40;
      spec.height = 36;
      spec.rows_per_strip = 8;
      spec.tile = tile;
      spec.compression = compression;
      const std::string path =
          dir.file("c" + std::to_string(compression) + "_" + std::to_string(tile) + ".tif");
      qelvo_test::write_tiff(path, spec);
      TiffReader reader;
      reader.open(path);
      EXPECT_EQ(reader.read_image(), qelvo_test::pattern_pixels(spec));
    }
  }
}

// No strip or tile buffer above 2 GiB is allocated, whatever the tags claim; a band of rows
// that fits is asked for, so only the block cap can refuse it.
TEST(TiffReader, StripAndTileBuffersOverTheCapAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  const Case cases[] = {
      {"strip", one_block_gray_tiff(100000, 30000, 30000, 0),
       "TiffReader: strip buffer of 3000000000 bytes exceeds the 2147483648-byte cap (image of "
       "100000 x 30000 pixels)"},
      {"tile", one_block_gray_tiff(65536, 65536, 0, 65536),
       "TiffReader: tile buffer of 4294967296 bytes exceeds the 2147483648-byte cap (image of "
       "65536 x 65536 pixels)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffReader reader;
    reader.open(std::make_unique<MemoryByteSource>(c.bytes.data(), c.bytes.size()), c.name);
    EXPECT_EQ(error_of([&] { reader.read_rows(0, 1); }), c.message);
  }
}

// A strip or tile whose data is far too small for its size is refused before libtiff fills its
// buffer, with the size it claims (one 8000 x 60000 tile in a file of 200 bytes took half a
// minute and gigabytes); real data of every compression still reads.
TEST(TiffReader, BlocksTooSmallForTheirSizeAreRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  const Case cases[] = {
      {"tile", one_block_gray_tiff(8000, 60000, 0, 8000, 60000),
       "TiffReader: tile at 0,0 is too small for its size: 8000 x 60000 pixels need at least "
       "465116 bytes of image data, the file has 16"},
      {"strip", one_block_gray_tiff(60000, 20000, 20000, 0),
       "TiffReader: strip 0 is too small for its size: 60000 x 20000 pixels need at least "
       "1162790 bytes of image data, the file has 16"},
      // Only the bytes the file holds from the block's offset on count, whatever the byte count
      // claims (a fuzzer's find spent seconds filling whole-image buffers before libtiff
      // refused the short read); a block whose data runs past the end is a file cut short.
      {"tile running past the end", one_block_gray_tiff(8000, 60000, 0, 8000, 60000, 16777232),
       "TiffReader: the file is cut short: its tile at 0,0 ends at byte 16777240, past its end at byte 162"},
      {"strip running past the end", one_block_gray_tiff(60000, 20000, 20000, 0, 0, 0xFFFFFFFF),
       "TiffReader: the file is cut short: its strip 0 ends at byte 4294967303, past its end at byte 150"},
      // Each of 256 tiles of 128 x 128 may come from the 16 bytes they share; the whole image
      // cannot come from a file of this size.
      {"tiles sharing their data", one_block_gray_tiff(2048, 2048, 0, 128, 128, 16, 256),
       "TiffReader: file is too small for its image: 2048 x 2048 pixels need at least 4064 bytes "
       "of image data, the file has 2210"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.bytes.size(), 4096u);
    TiffReader reader;
    reader.open(std::make_unique<MemoryByteSource>(c.bytes.data(), c.bytes.size()), c.name);
    EXPECT_EQ(error_of([&] { reader.read_rows(0, 1); }), c.message);
  }
  expect_written_files_read_back({1, 5, 8, 32773});
}

// `bytes` (from one_block_gray_tiff) with its compression tag set to `compression`.
std::vector<std::uint8_t> with_compression(std::vector<std::uint8_t> bytes,
                                           std::uint16_t compression) {
  const std::size_t directory = bytes[4] | bytes[5] << 8;
  const std::size_t entries = bytes[directory] | bytes[directory + 1] << 8;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 2 + 12 * i;
    if ((bytes[entry] | bytes[entry + 1] << 8) != 259) continue;
    bytes[entry + 8] = static_cast<std::uint8_t>(compression);
    bytes[entry + 9] = static_cast<std::uint8_t>(compression >> 8);
  }
  return bytes;
}

// Codings whose data can decode to far more than Deflate's: a file of a few hundred bytes that
// claims a strip or tile of hundreds of megapixels is refused with the size it claims, before
// the strip's or tile's buffer exists (LZMA by its range coder's bound; LERC, which codes a flat
// region in no bits, above 4 Mpx by 10 bits per 4096 pixels; old-style JPEG, whose stream may lie
// apart from its strips, on the whole file). Codings that decode no 8-bit samples are refused
// from the tags as a kind of TIFF that is not read. Real LZMA and LERC data still reads. (WebP
// data is bounded by what its decode costs: WebpDataInATiff below.)
TEST(TiffReader, CodingsWithoutADeflateBoundNeedDataForTheirClaimedSize) {
  struct Case {
    std::uint16_t compression;
    std::string tile_message;
    std::string strip_message;
  };
  const std::string tile = "TiffReader: tile at 0,0 is too small for its size: 8000 x 60000 pixels ";
  const std::string strip = "TiffReader: strip 0 is too small for its size: 60000 x 20000 pixels ";
  const auto other = [](std::uint16_t compression) {
    return "TiffReader: cannot read 'claim.tif': the picture is a TIFF of a compression that is "
           "not read (compression " + std::to_string(compression) +
           "): save it with LZW or ZIP compression, or none, and add it again";
  };
  const Case cases[] = {
      {34925, tile + "need at least 29296 bytes of image data, the file has 16",
       strip + "need at least 73242 bytes of image data, the file has 16"},
      {34887, tile + "need at least 146484 bytes of image data, the file has 16",
       strip + "need at least 366210 bytes of image data, the file has 16"},
      {6,
       "TiffReader: file is too small for its image: 8000 x 60000 pixels need at least 234375 "
       "bytes of image data, the file has 162",
       "TiffReader: file is too small for its image: 60000 x 20000 pixels need at least 585937 "
       "bytes of image data, the file has 150"},
      {32909, tile + "need at least 465116 bytes of image data, the file has 16",
       strip + "need at least 1162790 bytes of image data, the file has 16"},
      {2, other(2), other(2)},
      {3, other(3), other(3)},
      {4, other(4), other(4)},
      {32771, other(32771), other(32771)},
      {34661, other(34661), other(34661)},
      {32766, other(32766), other(32766)},
      {32809, other(32809), other(32809)},
      {34676, other(34676), other(34676)},
      {34677, other(34677), other(34677)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression);
    const std::pair<std::vector<std::uint8_t>, std::string> files[] = {
        {with_compression(one_block_gray_tiff(8000, 60000, 0, 8000, 60000), c.compression),
         c.tile_message},
        {with_compression(one_block_gray_tiff(60000, 20000, 20000, 0), c.compression),
         c.strip_message},
    };
    for (const auto& [bytes, message] : files) {
      TiffReader reader;
      const std::string got = error_of([&, &bytes = bytes] {
        reader.open(std::make_unique<MemoryByteSource>(bytes.data(), bytes.size()), "claim.tif");
        reader.read_rows(0, 1);
      });
      EXPECT_EQ(got, message);
    }
  }
  expect_written_files_read_back({34925, 34887});
}

// WebP data in a TIFF is bounded by what its decode costs, as a WebP file is, not by how few
// bytes it has: honest lossless strips and tiles of simple art that compress to a few hundred
// bytes (a checker of 100-pixel squares as libtiff writes it, an empty RGBA canvas of 12
// megapixels in 30 bytes) are read, pixel-exact; a strip whose decode would take more memory
// than one picture may, lossy data shorter than its least size, a strip larger than a WebP
// picture and a picture of more pixels than one picture may have are refused before anything is
// allocated for them.
TEST(TiffReader, WebpDataInATiff) {
  TempDir dir;
  std::vector<std::uint8_t> checker(std::size_t{3008} * 1504 * 3, 255);
  for (std::size_t i = 0; i < checker.size() / 3; ++i) {
    if ((i % 3008 / 100 + i / 3008 / 100) % 2 != 0) checker[i * 3] = checker[i * 3 + 1] = 0;
  }
  const std::vector<std::uint8_t> nothing = qelvo_test::lossless_webp_without_data(4000, 3000);
  const struct {
    const char* name;
    std::uint32_t width, height, rows;
    std::uint16_t samples;
    std::vector<std::uint8_t> pixels, blob;
    std::uint32_t tile;
  } honest[] = {
      {"checker strip", 3008, 1504, 1504, 3, checker, {}, 0},
      {"checker tile", 3008, 1504, 0, 3, checker, {}, 3008},
      {"empty canvas", 4000, 3000, 3000, 4, std::vector<std::uint8_t>(std::size_t{4000} * 3000 * 4, 0),
       nothing, 0},
  };
  for (const auto& c : honest) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".tif");
    qelvo_test::write_webp_tiff(path, c.width, c.height, c.samples, c.rows, c.pixels, c.blob, c.tile);
    // Far less than the 10 bits per 4096 pixels a least size once asked of such data.
    ASSERT_LT(qelvo_test::read_file_bytes(path).size(),
              std::size_t{c.width} * c.height * 10 / 32768);
    TiffReader reader;
    reader.open(path);
    EXPECT_EQ(reader.read_image(), c.pixels);
    EXPECT_EQ(reader.read_rows(c.height - 2, 2),
              std::vector<std::uint8_t>(c.pixels.end() - 2 * c.width * c.samples, c.pixels.end()));
  }

  std::vector<std::uint8_t> lossy(64 * 64 * 3, 90);
  std::uint8_t* encoded = nullptr;
  const std::size_t lossy_size = WebPEncodeRGB(lossy.data(), 64, 64, 64 * 3, 75, &encoded);
  ASSERT_GT(lossy_size, 0u);
  lossy.assign(encoded, encoded + lossy_size);
  WebPFree(encoded);
  const struct {
    const char* name;
    std::uint32_t width, height, rows;
    std::uint16_t samples;
    std::vector<std::uint8_t> blob;
    std::string refusal;
  } refused[] = {
      {"over the memory of a picture", 16383, 16383, 16383, 4,
       qelvo_test::lossless_webp_without_data(16383, 16383),
       "TiffReader: strip 0 is too large to decode: its 16383 x 16383 pixels of WebP data take "
       "2149318536 bytes of memory to decode, more than the 2048000000 one picture may take"},
      {"lossy data short of its least size", 16000, 16000, 16000, 3, lossy,
       "TiffReader: strip 0 is too small for its size: 16000 x 16000 pixels need at least 125000 "
       "bytes of image data, the file has "},
      {"larger than a WebP picture", 16384, 16, 16, 3, nothing,
       "TiffReader: strip 0 claims 16384 x 16 pixels of WebP data, more than a WebP picture "
       "holds"},
      {"more pixels than a picture may have", 16000, 40000, 10000, 3, nothing,
       "TiffReader: the picture is too large to decode: its 16000 x 40000 pixels of WebP data "
       "are more than the 512000000 one picture may have"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".tif");
    qelvo_test::write_webp_tiff(path, c.width, c.height, c.samples, c.rows, {}, c.blob);
    ASSERT_LT(qelvo_test::read_file_bytes(path).size(), 4096u);
    TiffReader reader;
    const std::string error = error_of([&] {
      reader.open(path);
      reader.read_rows(0, 1);
    });
    EXPECT_EQ(error.substr(0, c.refusal.size()), c.refusal);
  }
}

TEST(TiffReader, ReadsFromAByteSource) {
  TempDir dir;
  TiffSpec spec;
  spec.tile = 16;
  spec.width = 20;
  spec.height = 20;
  const auto pixels = qelvo_test::pattern_pixels(spec);
  qelvo_test::write_tiff(dir.file("m.tif"), spec, pixels);
  const auto bytes = qelvo_test::read_file_bytes(dir.file("m.tif"));
  TiffReader reader;
  reader.open(std::make_unique<MemoryByteSource>(bytes.data(), bytes.size()), "memory");
  EXPECT_EQ(reader.read_image(), pixels);
  EXPECT_EQ(reader.read_rows(17, 3), std::vector<std::uint8_t>(pixels.end() - 180, pixels.end()));
}

// A fuzzer's find: an 8000 x 60000 tiled image in 162 bytes whose compression (0) no codec
// decodes. It is refused from its tags, before a buffer for the claimed image is made.
TEST(TiffReader, ACompressionNoCodecDecodesIsRefusedFromTheTags) {
  const std::vector<std::uint8_t> bytes = {
      0x49, 0x49, 0x2a, 0x00, 0x18, 0x00, 0x00, 0x00, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78,
      0x78, 0x84, 0x87, 0x78, 0x78, 0x78, 0x78, 0x78, 0x0b, 0x00, 0x00, 0x01, 0x04, 0x00, 0x01, 0x00,
      0x00, 0x00, 0x40, 0x1f, 0x00, 0x00, 0x01, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x60, 0xea,
      0x00, 0x00, 0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x03, 0x01,
      0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x15, 0x01, 0x03,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1c, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x42, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x1f, 0x00,
      0x00, 0x43, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x60, 0xea, 0x00, 0x00, 0x44, 0x01, 0x04,
      0x00, 0x01, 0x60, 0xea, 0x00, 0x00, 0x44, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00,
      0x00, 0x00, 0x45, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00,
  };
  TiffReader reader;
  reader.open(std::make_unique<MemoryByteSource>(bytes.data(), bytes.size()), "compression 0");
  EXPECT_EQ(error_of([&] { reader.read_rows(0, 1); }),
            "TiffReader: cannot read 'compression 0': the picture is a TIFF of a compression that "
            "is not read (compression 0): save it with LZW or ZIP compression, or none, and add it "
            "again");
}

}  // namespace

}  // namespace ryn
