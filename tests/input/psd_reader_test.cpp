#include "input/codecs/psd_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "input/base/byte_source.h"
#include "counting_byte_source.h"
#include "input/base/source_paths.h"
#include "input/test_util.h"
#include "input/tiff_fixture.h"
#include "support/largest_allocation.h"
#include "support/peak_memory.h"

namespace ryn {
namespace {

using qelvo_test::error_of;

void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct PsdSpec {
  std::uint16_t version = 1;
  std::uint16_t channels = 5;
  std::uint32_t width = 7;
  std::uint32_t height = 3;
  std::uint16_t depth = 8;
  std::uint16_t mode = 4;
  std::vector<std::uint8_t> resources;
  std::uint16_t compression = 1;
  // A layer count of -1: the first channel after the process inks is the merged transparency.
  bool merged_alpha = false;
};

// File value of channel c at pixel i.
std::uint8_t file_value(std::size_t c, std::size_t i) {
  return static_cast<std::uint8_t>(c * 40 + i * 3);
}

// PackBits: a repeat run for the first two bytes when equal, literals otherwise, with a no-op
// header (-128) in the middle of each row.
std::vector<std::uint8_t> pack_row(const std::vector<std::uint8_t>& row) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  if (row.size() >= 2 && row[0] == row[1]) {
    out.push_back(static_cast<std::uint8_t>(-1));  // repeat twice
    out.push_back(row[0]);
    i = 2;
  }
  out.push_back(0x80);  // -128: no operation
  while (i < row.size()) {
    const std::size_t n = std::min<std::size_t>(128, row.size() - i);
    out.push_back(static_cast<std::uint8_t>(n - 1));
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(i),
               row.begin() + static_cast<std::ptrdiff_t>(i + n));
    i += n;
  }
  return out;
}

std::vector<std::uint8_t> build_psd(const PsdSpec& s) {
  std::vector<std::uint8_t> out = {'8', 'B', 'P', 'S'};
  put(out, s.version, 2);
  put(out, 0, 6);
  put(out, s.channels, 2);
  put(out, s.height, 4);
  put(out, s.width, 4);
  put(out, s.depth, 2);
  put(out, s.mode, 2);
  put(out, 0, 4);  // colour mode data
  put(out, s.resources.size(), 4);
  out.insert(out.end(), s.resources.begin(), s.resources.end());
  const int length_bytes = s.version == 2 ? 8 : 4;
  if (s.merged_alpha) {  // layer and mask section: a layer info of no layers, count -1
    put(out, length_bytes + 2, length_bytes);
    put(out, 2, length_bytes);
    put(out, 0xFFFF, 2);
  } else {
    put(out, 4, length_bytes);  // layer and mask section
    put(out, 0, 4);
  }
  put(out, s.compression, 2);
  const std::size_t pixels = static_cast<std::size_t>(s.width) * s.height;
  if (s.compression == 0) {
    for (std::size_t c = 0; c < s.channels; ++c) {
      for (std::size_t i = 0; i < pixels; ++i) out.push_back(file_value(c, i));
    }
  } else if (s.compression == 1) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (std::size_t c = 0; c < s.channels; ++c) {
      for (std::size_t y = 0; y < s.height; ++y) {
        std::vector<std::uint8_t> row;
        for (std::size_t x = 0; x < s.width; ++x)
          row.push_back(file_value(c, x == 1 ? y * s.width : y * s.width + x));
        rows.push_back(pack_row(row));
      }
    }
    for (const auto& r : rows) put(out, r.size(), s.version == 2 ? 4 : 2);
    for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

std::vector<std::uint8_t> resolution_resource(double x, double y) {
  std::vector<std::uint8_t> out = {'8', 'B', 'I', 'M'};
  put(out, 1005, 2);
  put(out, 0, 2);
  put(out, 16, 4);
  put(out, static_cast<std::uint32_t>(x * 65536), 4);
  put(out, 1, 4);
  put(out, static_cast<std::uint32_t>(y * 65536), 4);
  put(out, 1, 4);
  return out;
}

std::string names_of(const RasterMeta& meta) {
  std::string out;
  for (const auto& ch : meta.channels) out += std::to_string(ch.role) + ":" + ch.name + " ";
  return out;
}

PsdImage decode(const std::vector<std::uint8_t>& bytes) {
  MemoryByteSource src(bytes.data(), bytes.size());
  return load_psd_image(src, "t.psd");
}

TEST(PsdReader, PsdAndPsbDecodeToTheSameBytes) {
  for (std::uint16_t compression : {0, 1}) {
    PsdSpec psd;
    psd.compression = compression;
    psd.resources = qelvo_test::unicode_alpha_names_resource({"Orange"});
    PsdSpec psb = psd;
    psb.version = 2;
    const PsdImage a = decode(build_psd(psd));
    const PsdImage b = decode(build_psd(psb));
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(a.meta.big_container, 0);
    EXPECT_EQ(b.meta.big_container, 1);
    EXPECT_EQ(names_of(a.meta), "0:Cyan 1:Magenta 2:Yellow 3:Black 5:Orange ");
    ASSERT_EQ(a.pixels.size(), 7u * 3 * 5);
    // Inverted: 0 means no ink. Pixel 4 of channel 2.
    EXPECT_EQ(a.pixels[4 * 5 + 2], 255 - file_value(2, 4));
  }
}

// A real file: Ghostscript's psdcmyk device writes CMYK plus the spot colour of the page; the
// PSB copy is made here by widening the section lengths and row counts.
TEST(PsdReader, GhostscriptSpotDocumentAndItsPsbCopy) {
  if (!qelvo_test::have_tool("gs")) GTEST_SKIP() << "ghostscript missing";
  qelvo_test::TempDir dir;
  const std::string ps = dir.file("spot.ps");
  qelvo_test::write_file_bytes(ps, [] {
    const std::string text =
        "%!PS\n<< /PageSize [72 36] >> setpagedevice\n"
        "/DeviceCMYK setcolorspace 0.2 0.4 0.6 0.1 setcolor 0 0 36 36 rectfill\n"
        "[/Separation (Orange) /DeviceCMYK {dup 0.5 mul exch 0 exch 0}] setcolorspace 0.8 "
        "setcolor\n"
        "30 8 36 20 rectfill showpage\n";
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }());
  ASSERT_TRUE(
      qelvo_test::run_tool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=psdcmyk",
                            "-r20", "-sOutputFile=" + dir.file("spot.psd"), ps}));
  const auto psd = qelvo_test::read_file_bytes(dir.file("spot.psd"));

  // Rewrite as PSB.
  std::size_t p = 26;
  auto be = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | psd[at + static_cast<std::size_t>(i)];
    return v;
  };
  std::vector<std::uint8_t> psb(psd.begin(), psd.begin() + 26);
  psb[5] = 2;
  for (int section = 0; section < 2; ++section) {  // colour mode data, image resources
    const std::size_t n = 4 + be(p, 4);
    psb.insert(psb.end(), psd.begin() + static_cast<std::ptrdiff_t>(p),
               psd.begin() + static_cast<std::ptrdiff_t>(p + n));
    p += n;
  }
  const std::uint64_t layer_length = be(p, 4);
  put(psb, layer_length, 8);
  psb.insert(psb.end(), psd.begin() + static_cast<std::ptrdiff_t>(p + 4),
             psd.begin() + static_cast<std::ptrdiff_t>(p + 4 + layer_length));
  p += 4 + layer_length;
  const std::uint64_t compression = be(p, 2);
  psb.insert(psb.end(), psd.begin() + static_cast<std::ptrdiff_t>(p),
             psd.begin() + static_cast<std::ptrdiff_t>(p + 2));
  p += 2;
  if (compression == 1) {
    const std::size_t rows = static_cast<std::size_t>(be(12, 2) * be(14, 4));
    for (std::size_t r = 0; r < rows; ++r) put(psb, be(p + r * 2, 2), 4);
    p += rows * 2;
  }
  psb.insert(psb.end(), psd.begin() + static_cast<std::ptrdiff_t>(p), psd.end());
  qelvo_test::write_file_bytes(dir.file("spot.psb"), psb);

  const PsdImage a = load_psd_image(dir.file("spot.psd"));
  const PsdImage b = load_psd_image(dir.file("spot.psb"));
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(names_of(a.meta), "0:Cyan 1:Magenta 2:Yellow 3:Black 5:Orange ");
  EXPECT_EQ(names_of(b.meta), names_of(a.meta));
  EXPECT_FLOAT_EQ(a.meta.x_dpi, 20.0f);
  ASSERT_EQ(a.meta.width, 20u);
  // Pixel (0, 9): cyan 20 %; pixel (18, 4) carries 80 % of the spot colour.
  EXPECT_NEAR(a.pixels[(9 * 20 + 0) * 5 + 0], 51, 2);
  EXPECT_NEAR(a.pixels[(4 * 20 + 18) * 5 + 4], 204, 2);
  EXPECT_EQ(a.pixels[(9 * 20 + 0) * 5 + 4], 0);
  EXPECT_EQ(load_psd_metadata(dir.file("spot.psb")).channels.size(), 5u);
}

// Channels are named by the document's alpha channel names, in their letters whatever they are
// (the Unicode names as they are, a Pascal name as UTF-8 or, failing that, as Windows-1252 text,
// which holds Latin-1); the merged image's transparency (a layer count of -1, as ImageMagick
// writes a picture with alpha) is its alpha, no spot, and the names are those of the channels
// after it.
TEST(PsdReader, ChannelNamesAndRoles) {
  struct Case {
    std::string name;
    std::uint16_t channels;
    std::vector<std::uint8_t> resources;
    std::string expected;
    bool merged_alpha = false;
  };
  const auto unicode = qelvo_test::unicode_alpha_names_resource;
  const auto pascal = qelvo_test::pascal_alpha_names_resource;
  auto both = [&](bool unicode_first) {
    auto a = unicode({"Orange"});
    auto b = pascal({"Pascal"});
    if (!unicode_first) std::swap(a, b);
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"cmyk", 4, {}, "0:Cyan 1:Magenta 2:Yellow 3:Black "},
      {"five, no names", 5, {}, "0:Cyan 1:Magenta 2:Yellow 3:Black 5:Spot 1 "},
      {"five, unicode name", 5, unicode({"Orange"}), "0:Cyan 1:Magenta 2:Yellow 3:Black 5:Orange "},
      {"nine, no names",
       9,
       {},
       "0:Cyan 1:Magenta 2:Yellow 3:Black 5:Spot 1 5:Spot 2 5:Spot 3 5:Spot 4 4:White "},
      {"nine, five names", 9, pascal({"Orange", "Green", "Violet", "Red", "Underbase"}),
       "0:Cyan 1:Magenta 2:Yellow 3:Black 5:Orange 5:Green 5:Violet 5:Red 4:Underbase "},
      {"unicode first", 5, both(true), "0:Cyan 1:Magenta 2:Yellow 3:Black 5:Orange "},
      {"unicode second", 5, both(false), "0:Cyan 1:Magenta 2:Yellow 3:Black 5:Orange "},
      {"one name per channel", 6, pascal({"a", "b", "c", "d", "Gold", "Silver"}),
       "0:Cyan 1:Magenta 2:Yellow 3:Black 5:Gold 5:Silver "},
      {"unicode letters and a symbol", 6, unicode({"Grün ☆", "Peinture 🎨"}),
       "0:Cyan 1:Magenta 2:Yellow 3:Black 5:Grün ☆ 5:Peinture 🎨 "},
      {"Latin-1 Pascal name", 5, pascal({"Gr\xFCn"}), "0:Cyan 1:Magenta 2:Yellow 3:Black 5:Grün "},
      {"Windows-1252 Pascal name", 5, pascal({"\x93Gold\x94 \x80"}),
       "0:Cyan 1:Magenta 2:Yellow 3:Black 5:“Gold” € "},
      {"UTF-8 Pascal name", 5, pascal({"Grün"}), "0:Cyan 1:Magenta 2:Yellow 3:Black 5:Grün "},
      {"control characters", 5, pascal({"Ink\x01\x7F"}), "0:Cyan 1:Magenta 2:Yellow 3:Black 5:Ink?? "},
      {"merged alpha", 5, {}, "0:Cyan 1:Magenta 2:Yellow 3:Black 6:Alpha ", true},
      {"merged alpha and a spot", 6, pascal({"Gold"}),
       "0:Cyan 1:Magenta 2:Yellow 3:Black 6:Alpha 5:Gold ", true},
      {"merged alpha, no spot name", 6, {}, "0:Cyan 1:Magenta 2:Yellow 3:Black 6:Alpha 5:Spot 1 ",
       true},
      {"a merged alpha needs a fifth channel", 4, {}, "0:Cyan 1:Magenta 2:Yellow 3:Black ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PsdSpec spec;
    spec.channels = c.channels;
    spec.resources = c.resources;
    spec.merged_alpha = c.merged_alpha;
    const PsdImage image = decode(build_psd(spec));
    EXPECT_EQ(names_of(image.meta), c.expected);
    const std::vector<std::uint8_t> bytes = build_psd(spec);
    MemoryByteSource meta_src(bytes.data(), bytes.size());
    EXPECT_EQ(names_of(load_psd_metadata(meta_src, "t.psd")), c.expected);
  }
  // The transparency is stored as it is (255 opaque), the inks inverted.
  PsdSpec alpha;
  alpha.compression = 0;
  alpha.merged_alpha = true;
  const PsdImage with_alpha = decode(build_psd(alpha));
  EXPECT_EQ(with_alpha.pixels[4], file_value(4, 0));
  EXPECT_EQ(with_alpha.pixels[3], 255 - file_value(3, 0));
  PsdSpec nine;
  nine.channels = 9;
  nine.compression = 0;
  const PsdImage image = decode(build_psd(nine));
  EXPECT_EQ(image.pixels[8], file_value(8, 0));        // White is not inverted
  EXPECT_EQ(image.pixels[7], 255 - file_value(7, 0));  // spot channels are
  PsdSpec multichannel;
  multichannel.channels = 4;
  multichannel.mode = 7;
  EXPECT_EQ(names_of(decode(build_psd(multichannel)).meta), "0:Cyan 1:Magenta 2:Yellow 3:Black ");
}

TEST(PsdReader, Resolution) {
  PsdSpec spec;
  spec.resources = resolution_resource(300, 150);
  EXPECT_FLOAT_EQ(decode(build_psd(spec)).meta.x_dpi, 300.0f);
  EXPECT_FLOAT_EQ(decode(build_psd(spec)).meta.y_dpi, 150.0f);
  spec.resources.clear();
  EXPECT_FLOAT_EQ(decode(build_psd(spec)).meta.x_dpi, 300.0f);
  EXPECT_FLOAT_EQ(decode(build_psd(spec)).meta.y_dpi, 300.0f);
  EXPECT_EQ(decode(build_psd(spec)).meta.resolution_unit, 2);
  EXPECT_EQ(decode(build_psd(spec)).meta.resolution_note, "");
  // Half a dot per inch is no resolution artwork has: the document is read as one without any.
  spec.resources = resolution_resource(0.5, 0.5);
  EXPECT_FLOAT_EQ(decode(build_psd(spec)).meta.x_dpi, 300.0f);
  EXPECT_FLOAT_EQ(decode(build_psd(spec)).meta.y_dpi, 300.0f);
  EXPECT_EQ(decode(build_psd(spec)).meta.resolution_note,
            "The resolution the file states, 0.5 dpi, is one no artwork has; it is sized at 300 dpi "
            "instead.");
}

TEST(PsdReader, RefusesUnsupportedAndHostileDocuments) {
  auto with = [](std::function<void(PsdSpec&)> change) {
    PsdSpec s;
    change(s);
    return build_psd(s);
  };
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {with([](PsdSpec& s) { s.channels = 3; }), "unsupported Photoshop channel count 3"},
      // An RGB document (three channels) is refused for its mode, named as Photoshop names it.
      {with([](PsdSpec& s) {
         s.mode = 3;
         s.channels = 3;
       }),
       "unsupported Photoshop color mode RGB (only CMYK and Multichannel are supported)"},
      {with([](PsdSpec& s) {
         s.mode = 1;
         s.channels = 1;
       }),
       "unsupported Photoshop color mode Grayscale (only CMYK and Multichannel are supported)"},
      {with([](PsdSpec& s) { s.mode = 5; }),
       "unsupported Photoshop color mode 5 (only CMYK and Multichannel are supported)"},
      {with([](PsdSpec& s) { s.channels = 65; }), "unsupported Photoshop channel count 65"},
      {with([](PsdSpec& s) { s.depth = 16; }),
       "unsupported Photoshop bit depth 16 (only 8-bit is supported)"},
      {with([](PsdSpec& s) { s.width = 0; }), "empty Photoshop image geometry"},
      {with([](PsdSpec& s) { s.compression = 2; }),
       "Photoshop ZIP-compressed image data is not supported yet"},
      {with([](PsdSpec& s) { s.compression = 4; }), "unsupported Photoshop image compression 4"},
      {with([](PsdSpec& s) { s.version = 3; }), "unsupported Photoshop file version 3"},
      // 2 GiB + 1 pixel row of 4 channels: refused before anything is allocated.
      {with([](PsdSpec& s) {
         s.width = 65536;
         s.height = 8193;
         s.channels = 4;
         s.compression = 5;
       }),
       "Photoshop image exceeds internal allocation cap (65536 x 8193 pixels, 4 channels)"},
      // Exactly 2 GiB passes the cap; the row-count table is then checked against the file.
      {with([](PsdSpec& s) {
         s.width = 65536;
         s.height = 8192;
         s.channels = 4;
         s.compression = 5;
       }),
       "unsupported Photoshop image compression 5"},
      {with([](PsdSpec& s) {
         s.width = 65536;
         s.height = 8192;
         s.channels = 4;
         s.compression = 7;
       }),
       "unsupported Photoshop image compression 7"},
      {{'8', 'B', 'P', 'X'}, "not a Photoshop PSD/PSB file"},
      {{'8', 'B', 'P', 'S', 0}, "truncated PSD while reading PSD version"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { decode(c.first); }),
              "PsdReader: failed to read Photoshop file 't.psd': " + c.second);
  }
  // A header claiming 2 GiB with PackBits data but a tiny file: the row-count table is checked
  // against the bytes left before it is allocated.
  PsdSpec huge;
  huge.width = 65536;
  huge.height = 8192;
  huge.channels = 4;
  huge.compression = 5;
  auto bytes = build_psd(huge);
  bytes[bytes.size() - 1] = 1;  // compression 1, and nothing after it
  EXPECT_EQ(error_of([&] { decode(bytes); }),
            "PsdReader: failed to read Photoshop file 't.psd': truncated PSD while reading PSD RLE "
            "row byte count");
}

// A document cut in its image data fails to decode; its metadata still reads, but the probe of
// the document, which also looks whether its image data is all there, fails as the decode does
// (so that a cut document is refused at once, before its channels are told).
TEST(PsdReader, TruncatedImageDataFailsButMetadataReads) {
  qelvo_test::TempDir dir;
  for (std::uint16_t compression : {0, 1}) {
    PsdSpec spec;
    spec.compression = compression;
    auto bytes = build_psd(spec);
    const std::string whole = dir.file("whole.psd");
    qelvo_test::write_file_bytes(whole, bytes);
    EXPECT_EQ(probe_psd_document(whole).channels.size(), 5u);
    bytes.erase(bytes.end() - 3, bytes.end());
    MemoryByteSource src(bytes.data(), bytes.size());
    const std::string truncated =
        std::string("truncated PSD while reading ") +
        (compression == 0 ? "raw channel data" : "RLE row data");
    EXPECT_EQ(error_of([&] { load_psd_image(src, "cut.psd"); }),
              "PsdReader: failed to read Photoshop file 'cut.psd': " + truncated);
    EXPECT_EQ(load_psd_metadata(src, "cut.psd").channels.size(), 5u);
    const std::string cut = dir.file("cut.psd");
    qelvo_test::write_file_bytes(cut, bytes);
    EXPECT_EQ(error_of([&] { probe_psd_document(cut); }),
              "PsdReader: failed to read Photoshop metadata '" + cut + "': " + truncated);
  }
  // Every cut of a document fails with a reason, never a crash.
  PsdSpec spec;
  spec.resources = resolution_resource(300, 300);
  const auto full = build_psd(spec);
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    std::vector<std::uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_NE(error_of([&] { decode(part); }), "<no exception>") << cut;
  }
  EXPECT_EQ(error_of([] { load_psd_metadata("/nonexistent/x.psd"); }),
            "PsdReader: failed to read Photoshop metadata '/nonexistent/x.psd': cannot open file: "
            "No such file or directory");
}

// A PackBits document of w x h with 4 channels: every row the 2-byte code of a 128-byte run
// where the width needs `row_codes` of them (the densest coding there is, 64:1), then
// `last_row_codes` in the last row.
std::vector<std::uint8_t> packbits_runs_psd(std::uint32_t w, std::uint32_t h, std::size_t row_codes,
                                            std::size_t last_row_codes) {
  PsdSpec spec;
  spec.channels = 4;
  spec.width = w;
  spec.height = h;
  spec.compression = 5;  // nothing after the compression field; written below
  std::vector<std::uint8_t> out = build_psd(spec);
  out.back() = 1;
  const std::size_t rows = 4 * static_cast<std::size_t>(h);
  for (std::size_t r = 0; r < rows; ++r)
    put(out, 2 * (r + 1 == rows ? last_row_codes : row_codes), 2);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t k = 0; k < (r + 1 == rows ? last_row_codes : row_codes); ++k) {
      out.insert(out.end(), {0x81, 0x00});  // repeat 0 128 times
    }
  }
  return out;
}

// A document whose rows cannot fill the image its header claims is refused before the pixel
// buffer exists: 16 KB of one-code rows for a 39936 x 1000 x 4 image (160 MB), and a PackBits
// bomb (2.5 MB of the densest runs there are) whose last row is one code short. Each is refused
// with its row's reason by the pass that writes nothing, which reads every row once: the file is
// read no more than once over, no block of the image's size is allocated (where the sanitizer
// shows allocations) and the peak memory stays far below the image (where it can be measured).
// The same bomb with its last row whole decodes.
TEST(PsdReader, RowsThatCannotFillTheImageAreRefusedBeforeItsBuffer) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"16 KB of rows of one code each", packbits_runs_psd(39936, 1000, 1, 1)},
      {"a bomb of whole rows whose last row is short", packbits_runs_psd(39936, 1000, 312, 311)},
  };
  constexpr std::size_t kImageBytes = 39936u * 1000 * 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qelvo_test::CountingByteSource counted(c.bytes);
    EXPECT_EQ(error_of([&] { load_psd_image(counted, "t.psd"); }),
              "PsdReader: failed to read Photoshop file 't.psd': RLE row did not decode to "
              "expected width");
    EXPECT_LE(counted.bytes_read, c.bytes.size());
    const std::optional<std::size_t> largest =
        qelvo_test::largest_allocation([&] { decode(c.bytes); });
    if (largest) {
      EXPECT_LT(*largest, kImageBytes / 4);
    }
    const std::optional<double> growth =
        qelvo_test::peak_memory_growth_mib([&] { decode(c.bytes); });
    if (growth) {
      std::printf("%s: %zu bytes, peak memory +%.1f MiB while refused\n", c.name,
                  c.bytes.size(), *growth);
      EXPECT_LT(*growth, 48.0);  // the image it claims is 152.3 MiB
    }
  }
  const PsdImage whole = decode(packbits_runs_psd(39936, 1000, 312, 312));
  EXPECT_EQ(whole.pixels.size(), kImageBytes);
  EXPECT_EQ(whole.pixels.back(), 255);  // 0 inverted: no ink
}

// A document's rows read a few at a time, in any order, are the bytes of its whole decode: raw
// and PackBits data, PSD and PSB, with a White channel (not inverted). A document the decode
// refuses, the row layout refuses with the same words, before any row is read.
TEST(PsdReader, RowsReadAFewAtATimeAreTheDecodedBytes) {
  for (std::uint16_t version : {1, 2}) {
    for (std::uint16_t compression : {0, 1}) {
      for (std::uint16_t channels : {4, 9}) {
        SCOPED_TRACE("version " + std::to_string(version) + ", compression " +
                     std::to_string(compression) + ", channels " + std::to_string(channels));
        PsdSpec spec;
        spec.version = version;
        spec.compression = compression;
        spec.channels = channels;
        spec.width = 9;
        spec.height = 11;
        const auto bytes = build_psd(spec);
        const PsdImage whole = decode(bytes);
        MemoryByteSource src(bytes.data(), bytes.size());
        const PsdRowLayout layout = parse_psd_row_layout(src);
        EXPECT_EQ(names_of(layout.meta), names_of(whole.meta));
        EXPECT_EQ(layout.compression, compression);
        const std::size_t stride = std::size_t{spec.width} * channels;
        for (const std::uint32_t band : {1u, 3u, 11u}) {
          std::vector<std::uint8_t> image(whole.pixels.size());
          for (std::uint32_t y = spec.height; y > 0;) {  // bottom band first
            const std::uint32_t first = y > band ? y - band : 0;
            read_psd_rows(src, layout, first, y - first, image.data() + first * stride);
            y = first;
          }
          EXPECT_EQ(image, whole.pixels) << band;
        }
        std::vector<std::uint8_t> row(stride);
        EXPECT_EQ(error_of([&] { read_psd_rows(src, layout, 10, 2, row.data()); }),
                  "requested Photoshop rows are out of bounds");
      }
    }
  }
  const auto refusal = [](const std::vector<std::uint8_t>& bytes) {
    MemoryByteSource whole(bytes.data(), bytes.size());
    const std::string decoded = error_of([&] { parse_psd(whole, true); });
    MemoryByteSource rows(bytes.data(), bytes.size());
    EXPECT_EQ(error_of([&] { parse_psd_row_layout(rows); }), decoded);
    return decoded;
  };
  for (std::uint16_t compression : {0, 1, 2}) {
    PsdSpec spec;
    spec.compression = compression;
    auto cut = build_psd(spec);
    cut.erase(cut.end() - 3, cut.end());
    EXPECT_NE(refusal(cut), "<no exception>");
  }
  EXPECT_EQ(refusal(packbits_runs_psd(39936, 4, 312, 311)),
            "RLE row did not decode to expected width");
  PsdSpec huge;
  huge.width = 65536;
  huge.height = 8193;
  huge.channels = 4;
  huge.compression = 5;
  EXPECT_NE(refusal(build_psd(huge)).find("exceeds internal allocation cap"), std::string::npos);
}

TEST(PsdReader, PackBitsRows) {
  const std::vector<std::uint8_t> with_noop = {0x01, 1, 2, 0x80, 0xFE, 9};
  std::vector<std::uint8_t> row(5);
  EXPECT_EQ(unpack_psd_rle_row(with_noop.data(), with_noop.size(), 5, row.data()),
            with_noop.size());
  EXPECT_EQ(row, (std::vector<std::uint8_t>{1, 2, 9, 9, 9}));
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> bad = {
      {{0xFD, 7}, "RLE repeat row exceeds expected width"},
      {{0x05, 1, 2}, "RLE literal row overrun"},
      {{0x04, 1, 2, 3, 4, 5}, "RLE literal row exceeds expected width"},
      {{0xFF}, "RLE repeat row overrun"},
      {{0x00, 1}, "RLE row did not decode to expected width"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(error_of([&] { unpack_psd_rle_row(c.first.data(), c.first.size(), 3, row.data()); }),
              c.second);
  }
}

TEST(SourcePaths, ExtensionsAndNames) {
  EXPECT_TRUE(is_tiff_path("PHOTO.TIF"));
  EXPECT_TRUE(is_raster_image_path("SCAN.JPEG"));
  EXPECT_TRUE(is_photoshop_path("a.psb"));
  EXPECT_TRUE(is_pdf_path("doc.Pdf"));
  EXPECT_TRUE(has_png_extension("x.PNG"));
  EXPECT_FALSE(has_png_extension("x.png.bak"));
  EXPECT_FALSE(is_supported_image_extension("noext"));
  EXPECT_FALSE(is_supported_image_extension("ends."));
  EXPECT_FALSE(is_supported_image_extension("folder.tif/file"));
  EXPECT_EQ(image_file_extension("folder.v2/file"), "v2/file");
  EXPECT_EQ(safe_source_name("a:b*c.tif"), "a_b_c.tif");
  EXPECT_EQ(safe_source_name(""), "image");
  EXPECT_EQ(source_file_name("C:\\art\\x.png"), "C:\\art\\x.png");
  EXPECT_EQ(source_file_name("/art/a\\b.png"), "a\\b.png");
  EXPECT_EQ(absolute_source_path("/a/./b/../c.png"), "/a/c.png");
  EXPECT_EQ(absolute_source_path(""), "");
}

}  // namespace
}  // namespace ryn
