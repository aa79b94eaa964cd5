/*
 * Checks the PNG readers and writers against reference pixels, exact error texts and size limits.
 * For real files the expected pixels come from a small parser: read_sng turns a text dump into an
 * SngImage, and sng_expected_rgba converts that to RGBA8 without calling the decoder under test.
 * Most other tests build PNG bytes in memory from a PngSpec, wrap them in a MemoryByteSource and
 * hand that one source to several readers in turn. Failures are compared through expect_throw,
 * which turns an exception into its message. Tests that need the installed Go data skip
 * themselves, or skip that part, when it is absent.
 */
#include "input/codecs/png_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include "input/base/byte_source.h"
#include "input/png_fixture.h"
#include "input/test_util.h"

namespace ryn {
namespace {

using qelvo_test::PngChunk;
using qelvo_test::PngSpec;
using qelvo_test::TempDir;

// Go's copy of PngSuite (Debian package golang-1.19-src) with .sng dumps of every file.
const std::filesystem::path kGoPngData = "/usr/share/go-1.19/src/image/png/testdata";

// Runs fn and returns the message of the std::runtime_error it throws. If nothing is thrown, the
// test is marked failed but goes on with an empty string, so the caller's comparison runs too. An
// exception of another type is not caught here and leaves the helper.
std::string expect_throw(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no exception";
  return {};
}

// ---- .sng reader: the expected RGBA8 of a PngSuite file ----

struct SngImage {
  std::uint32_t width = 0, height = 0, depth = 8;
  std::string kind;  // grayscale, color, color palette, grayscale alpha, color alpha
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::vector<std::uint32_t> trns;  // palette alphas, or the transparent gray / red green blue
  // Kept apart from trns because a tRNS chunk makes the image count as having alpha in
  // sng_expected_rgba, whatever numbers it holds.
  bool has_trns = false;
  // Raw row bytes in the file's own bit depth. Samples below 8 bits are still packed here, and
  // sample_at takes them apart.
  std::vector<std::vector<std::uint8_t>> rows;
};

// Collects the runs of decimal digits and treats any other character as a separator, so "width:
// 32; height: 16" gives 32 and 16. Signs, decimal points and hex letters are not understood: "1.5"
// gives 1 and 5.
std::vector<std::uint32_t> numbers_in(const std::string& text) {
  std::vector<std::uint32_t> out;
  std::uint32_t v = 0;
  bool in = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      v = v * 10 + static_cast<std::uint32_t>(c - '0');
      in = true;
    } else if (in) {
      out.push_back(v);
      v = 0;
      in = false;
    }
  }
  // A number that runs up to the end of the text has no separator after it, so it is stored here.
  if (in) out.push_back(v);
  return out;
}

// Reads the dump as a series of "NAME { ... }" blocks. An empty section means the reader is
// between blocks; otherwise text gathers lines until a closing brace shows up, and the block is
// then parsed in one go. Blocks with names not handled below are read and dropped.
SngImage read_sng(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line, section, text;
  SngImage img;
  while (std::getline(in, line)) {
    if (section.empty()) {
      const auto brace = line.find('{');
      if (brace == std::string::npos) continue;
      section = line.substr(0, brace);
      while (!section.empty() && section.back() == ' ') section.pop_back();
      // The rest of the opening line belongs to the block, so a block that opens and closes on one
      // line is handled in the same pass.
      text = line.substr(brace + 1);
    } else {
      text += "\n" + line;
    }
    if (text.find('}') == std::string::npos) continue;
    text = text.substr(0, text.find('}'));
    if (section == "IHDR") {
      // The first three numbers in the block are taken as width, height and bit depth, so their
      // order in the dump matters; a block with fewer makes at() throw.
      const auto n = numbers_in(text);
      img.width = n.at(0);
      img.height = n.at(1);
      img.depth = n.at(2);
      // The kind is the text between "using " (6 characters) and the next semicolon: "using color
      // palette;" gives "color palette". It has to match a key of the channel table in
      // sng_expected_rgba exactly.
      img.kind = text.substr(text.find("using ") + 6);
      img.kind = img.kind.substr(0, img.kind.find(';'));
    } else if (section == "PLTE") {
      std::istringstream lines(text);
      std::string l;
      while (std::getline(lines, l)) {
        // Cutting at '#' keeps digits in a trailing remark from being read as colour values. Lines
        // with fewer than three numbers add no entry, so palette indices follow the order of the
        // colour lines.
        const auto n = numbers_in(l.substr(0, l.find('#')));
        if (n.size() >= 3) {
          img.palette.push_back({static_cast<std::uint8_t>(n[0]), static_cast<std::uint8_t>(n[1]),
                                 static_cast<std::uint8_t>(n[2])});
        }
      }
    } else if (section == "tRNS") {
      img.trns = numbers_in(text);
      img.has_trns = true;
    } else if (section == "IMAGE") {
      std::istringstream lines(text);
      std::string l;
      while (std::getline(lines, l)) {
        std::string hex;
        for (char c : l) {
          if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
        }
        // The line with "pixels" has to be skipped by name, because the letter e in that word
        // passes the hex digit test and would otherwise start a bogus row.
        if (l.find("pixels") != std::string::npos || hex.empty()) continue;
        std::vector<std::uint8_t> row;
        // Two hex digits make one byte, so "0aff" becomes 10 and 255. A lone digit at the end is
        // ignored.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
          row.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        img.rows.push_back(row);
      }
    }
    // Resetting both puts the reader back between blocks. Without it, the next block's lines would
    // be added to this one under the old name.
    section.clear();
    text.clear();
  }
  return img;
}

// Returns one unscaled sample from a packed row. The index counts samples, not pixels, so callers
// multiply x by the samples per pixel first. A row that is too short makes at() throw instead of
// reading past the end.
std::uint32_t sample_at(const std::vector<std::uint8_t>& row, std::uint32_t index,
                        std::uint32_t depth) {
  // PNG stores 16-bit samples with the high byte first.
  if (depth == 16) return (row.at(index * 2) << 8) | row.at(index * 2 + 1);
  if (depth == 8) return row.at(index);
  const std::uint32_t bit = index * depth;
  const std::uint32_t byte = row.at(bit / 8);
  // The leftmost sample sits in the highest bits of a byte. For depth 2 and index 5, bit is 10, so
  // byte 1 is used, the shift is 8 - 2 - 2 = 4 and the mask is 3, which picks bits 5 and 4.
  return (byte >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// Builds the RGBA8 pixels that a decode should return and reports through has_alpha whether the
// format carries transparency. An unknown kind, a missing row or a palette index out of range
// throws from at().
std::vector<std::uint8_t> sng_expected_rgba(const SngImage& img, bool& has_alpha) {
  const std::map<std::string, std::uint32_t> channels = {{"grayscale", 1},
                                                         {"color", 3},
                                                         {"color palette", 1},
                                                         {"grayscale alpha", 2},
                                                         {"color alpha", 4}};
  const std::uint32_t spp = channels.at(img.kind);
  // Alpha is judged by the format, not by the pixels: an image with an alpha channel counts even
  // if its pixels are fully opaque.
  has_alpha = spp == 2 || spp == 4 || img.has_trns;
  // Brings a sample to 8 bits. 16-bit values keep their high byte, so 0x12FF becomes 0x12. Smaller
  // depths are stretched so that their maximum becomes 255: at depth 2 the value 2 becomes 2 * 255
  // / 3 = 170. Depth 8 comes out unchanged.
  auto to8 = [&](std::uint32_t v) -> std::uint8_t {
    if (img.depth == 16) return static_cast<std::uint8_t>(v >> 8);
    return static_cast<std::uint8_t>(v * 255 / ((1u << img.depth) - 1));
  };
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    const auto& row = img.rows.at(y);
    for (std::uint32_t x = 0; x < img.width; ++x) {
      std::uint32_t s[4] = {};
      for (std::uint32_t c = 0; c < spp; ++c) s[c] = sample_at(row, x * spp + c, img.depth);
      // Alpha starts opaque and is lowered only by an alpha sample or a tRNS entry.
      std::uint8_t px[4] = {0, 0, 0, 255};
      if (img.kind == "color palette") {
        // Palette pixels skip to8, because the sample is an index and the palette entries are
        // already 8 bits wide.
        const auto& entry = img.palette.at(s[0]);
        px[0] = entry[0];
        px[1] = entry[1];
        px[2] = entry[2];
        // A tRNS chunk may list fewer alphas than the palette has colours; indices past its end
        // keep alpha 255.
        if (s[0] < img.trns.size()) px[3] = static_cast<std::uint8_t>(img.trns[s[0]]);
      } else if (spp <= 2) {
        px[0] = px[1] = px[2] = to8(s[0]);
        if (spp == 2) px[3] = to8(s[1]);
        // The match uses the sample at its full depth, before to8. Otherwise the 16-bit grays
        // 0x1234 and 0x1235 would both turn transparent when only one of them is named.
        if (img.has_trns && s[0] == img.trns.at(0)) px[3] = 0;
      } else {
        px[0] = to8(s[0]);
        px[1] = to8(s[1]);
        px[2] = to8(s[2]);
        if (spp == 4) px[3] = to8(s[3]);
        // Red, green and blue must match together; a pixel sharing only one or two of the values
        // stays opaque.
        if (img.has_trns && s[0] == img.trns.at(0) && s[1] == img.trns.at(1) &&
            s[2] == img.trns.at(2)) {
          px[3] = 0;
        }
      }
      out.insert(out.end(), px, px + 4);
    }
  }
  return out;
}

TEST(PngCodec, PngSuiteDecodesToReferencePixels) {
  const auto suite = kGoPngData / "pngsuite";
  if (!std::filesystem::exists(suite)) GTEST_SKIP() << "golang-1.19-src is not installed";
  int checked = 0;
  // The dumps drive the loop, and each is expected to have a PNG of the same name beside it. A
  // missing PNG would surface as an exception from the decode.
  for (const auto& entry : std::filesystem::directory_iterator(suite)) {
    if (entry.path().extension() != ".sng") continue;
    auto png = entry.path();
    png.replace_extension(".png");
    SCOPED_TRACE(png.filename().string());
    const SngImage sng = read_sng(entry.path());
    bool has_alpha = false;
    const auto expected = sng_expected_rgba(sng, has_alpha);
    const RgbaImage image = decode_png_rgba(png.string());
    EXPECT_EQ(image.width, sng.width);
    EXPECT_EQ(image.height, sng.height);
    EXPECT_EQ(image.has_alpha, has_alpha);
    EXPECT_EQ(image.pixels, expected);
    const RasterProbeInfo probe = probe_png_metadata(png.string());
    EXPECT_EQ(probe.width, sng.width);
    EXPECT_EQ(probe.has_alpha, has_alpha);
    ++checked;
  }
  // Guards against passing without having compared anything, for example when the directory exists
  // but holds no dumps.
  EXPECT_GT(checked, 30);
}

// Each damaged file has to fail with the common decode prefix, its own libpng detail and the path
// at the very end of the message.
TEST(PngCodec, GoInvalidFilesFailWithLibpngStatus) {
  if (!std::filesystem::exists(kGoPngData)) GTEST_SKIP() << "golang-1.19-src is not installed";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"invalid-crc32.png", "CRC error"},
      {"invalid-noend.png", "unexpected end of PNG stream"},
      {"invalid-trunc.png", "unexpected end of PNG stream"},
      {"invalid-zlib.png", "(IDAT: incorrect data check)"},
  };
  for (const auto& [name, detail] : cases) {
    SCOPED_TRACE(name);
    const std::string path = (kGoPngData / name).string();
    const std::string message = expect_throw([&] { decode_png_rgba(path); });
    // rfind with start position 0 can only match at the beginning, so a result of 0 means the
    // message starts with this text.
    EXPECT_EQ(message.rfind("libpng decode failed: libpng reported an error (", 0), 0u) << message;
    EXPECT_NE(message.find(detail), std::string::npos) << message;
    EXPECT_EQ(message.substr(message.size() - path.size()), path);
  }
}

// A 4 x 3 RGBA image with distinct pixels.
std::vector<std::uint8_t> sample_rgba(std::uint32_t w, std::uint32_t h, bool opaque) {
  // Values are cut to 8 bits. Since the factors are odd, the red byte does not repeat within 256
  // pixels, and the whole pattern starts over at pixel 256.
  std::vector<std::uint8_t> px;
  for (std::uint32_t i = 0; i < w * h; ++i) {
    px.push_back(static_cast<std::uint8_t>(i * 7));
    px.push_back(static_cast<std::uint8_t>(i * 13 + 1));
    px.push_back(static_cast<std::uint8_t>(255 - i));
    px.push_back(opaque ? 255 : static_cast<std::uint8_t>(i * 31));
  }
  return px;
}

// Writes an image and decodes it again, checking that the pixels are unchanged and which dpi comes
// back. A dpi of zero or NaN is accepted by the writer and reads back as 96.
TEST(PngCodec, WriteThenReadKeepsPixelsAndResolution) {
  TempDir dir;
  const auto pixels = sample_rgba(5, 3, false);
  struct Case {
    float dpi;
    float read_dpi;
  };
  // Written as whole pixels per metre (11811, 3780, 2835), read back as the whole dpi again.
  const Case cases[] = {{300.0f, 300.0f},
                        {0.0f, 96.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 96.0f},
                        {72.0f, 72.0f}};
  for (const Case& c : cases) {
    const std::string path = dir.file("w.png");
    // A successful write must leave the error string alone, so it starts with a marker text
    // instead of being empty.
    std::string error = "untouched";
    ASSERT_TRUE(write_png_rgba(path, 5, 3, c.dpi, pixels, &error));
    EXPECT_EQ(error, "untouched");
    const RgbaImage back = decode_png_rgba(path);
    // Pixel 0 has alpha 0 but the colour 0, 1, 255, so this also shows that colours under full
    // transparency survive and are not multiplied by alpha.
    EXPECT_EQ(back.pixels, pixels);
    EXPECT_TRUE(back.has_alpha);
    EXPECT_FLOAT_EQ(back.dpi, c.read_dpi);
  }
}

TEST(PngCodec, WriteRefusesBadInput) {
  TempDir dir;
  std::string error;
  // 100 x 100 pixels need 40000 bytes, so this buffer is one byte short.
  EXPECT_FALSE(
      write_png_rgba(dir.file("a.png"), 100, 100, 96, std::vector<std::uint8_t>(39999), &error));
  EXPECT_EQ(error, "RGBA buffer size does not match image dimensions.");
  // With width 0 the required size is 0 and the empty buffer matches it, so the refusal has to
  // come from the check on the dimensions.
  EXPECT_FALSE(write_png_rgba(dir.file("b.png"), 0, 10, 96, {}, &error));
  EXPECT_EQ(error, "libpng PNG write: empty image dimensions");
  // The 1 x 1 buffer has the right size, which leaves the absent directory "missing" as the reason
  // for the failure.
  EXPECT_FALSE(write_png_file(dir.file("missing/c.png"), 1, 1, 96, {0, 0, 0, 0}, &error));
  EXPECT_EQ(error, "libpng cannot open output for PNG write.");
}

TEST(PngCodec, ResolutionRulesOfTheProbeAndDecode) {
  struct Case {
    PngChunk phys;
    // Expected results. A zero vertical value takes over the horizontal one, while a zero
    // horizontal value or a unit other than 1 gives 96 for both axes. 300 dpi is 11811.02 pixels
    // per metre, so 11811 snaps to 300, but 11812 is 0.98 away and stays at 11812 * 0.0254, about
    // 300.02.
    float dpi_x, dpi_y;
  };
  // A whole dpi within half a pixel per metre of the stated value is that whole dpi (11811 is
  // 300 dpi, 2835 is 72, 5906 is 150); a value further from every whole dpi stays exact.
  const Case cases[] = {
      {qelvo_test::phys_chunk(11811, 11811, 1), 300.0f, 300.0f},
      {qelvo_test::phys_chunk(11811, 0, 1), 300.0f, 300.0f},
      {qelvo_test::phys_chunk(11811, 5906, 1), 300.0f, 150.0f},
      {qelvo_test::phys_chunk(11812, 11812, 1), 11812 * 0.0254f, 11812 * 0.0254f},
      {qelvo_test::phys_chunk(2835, 2835, 1), 72.0f, 72.0f},
      {qelvo_test::phys_chunk(11811, 11811, 0), 96.0f, 96.0f},
      {qelvo_test::phys_chunk(0, 11811, 1), 96.0f, 96.0f},
  };
  for (const Case& c : cases) {
    PngSpec spec{2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}}, {c.phys}, {}, false};
    const auto bytes = qelvo_test::build_png(spec);
    MemoryByteSource src(bytes.data(), bytes.size());
    const RasterProbeInfo probe = probe_png_metadata(src, "");
    EXPECT_FLOAT_EQ(probe.dpi_x, c.dpi_x);
    EXPECT_FLOAT_EQ(probe.dpi_y, c.dpi_y);
    EXPECT_FALSE(probe.has_alpha);
    const RgbaImage image = decode_png_rgba(src, "");
    // The decoded image has a single dpi, which follows the horizontal value: the 11811 x 5906
    // case expects 300, not 150.
    EXPECT_FLOAT_EQ(image.dpi, c.dpi_x);
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  }
}

// Puts one kind of damage in each file and runs the probe, the decode and the crop scan over it.
// The probe is expected to notice only damage that lies before the image data.
TEST(PngCodec, DamagedFilesFailEveryReaderWithStatus4) {
  const auto good = sample_rgba(4, 3, false);
  // Builds a fresh, valid 4 x 3 spec per call, so damage added to one case does not leak into
  // another. A row is 4 pixels of 4 bytes, hence the steps of 16.
  auto spec_of = [&] {
    PngSpec spec;
    spec.width = 4;
    spec.height = 3;
    for (int y = 0; y < 3; ++y)
      spec.rows.emplace_back(good.begin() + y * 16, good.begin() + y * 16 + 16);
    return spec;
  };
  // The final true makes the stored checksum wrong; the chunk's content itself is ordinary.
  const PngChunk bad_text{"tEXt", {'a', 0, 'b'}, true};

  PngSpec before = spec_of();
  before.before_idat.push_back(bad_text);
  PngSpec after = spec_of();
  after.after_idat.push_back(bad_text);
  PngSpec zlib = spec_of();
  zlib.break_zlib = true;
  auto truncated = qelvo_test::build_png(spec_of());
  // The closing IEND chunk takes 12 bytes, so cutting 20 also removes the 8 bytes before it.
  truncated.erase(truncated.end() - 20, truncated.end());

  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool probe_fails;
    std::string detail;
  };
  const Case cases[] = {
      {"crc before image data", qelvo_test::build_png(before), true, "CRC error"},
      {"crc after image data", qelvo_test::build_png(after), false, "CRC error"},
      {"bad zlib header", qelvo_test::build_png(zlib), false, "(IDAT: incorrect header check)"},
      {"truncated", truncated, false, "unexpected end of PNG stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryByteSource src(c.bytes.data(), c.bytes.size());
    if (c.probe_fails) {
      EXPECT_NE(expect_throw([&] {
                  probe_png_metadata(src, "x.png");
                }).find("libpng metadata probe failed: libpng reported an error ("),
                std::string::npos);
    } else {
      EXPECT_EQ(probe_png_metadata(src, "x.png").width, 4u);
    }
    // A bad checksum in a chunk after the image data must fail here too, so the decode has to read
    // on past the last row.
    const std::string decode = expect_throw([&] { decode_png_rgba(src, "x.png"); });
    EXPECT_EQ(decode.rfind("libpng decode failed: libpng reported an error (", 0), 0u) << decode;
    EXPECT_NE(decode.find(c.detail), std::string::npos) << decode;
    EXPECT_EQ(decode.substr(decode.size() - 7), ": x.png");
    const std::string scan = expect_throw([&] { scan_png_alpha_crop(src, "x.png"); });
    EXPECT_EQ(scan.rfind("libpng alpha crop scan failed: libpng reported an error (", 0), 0u)
        << scan;
  }
}

// Chunks that declare more data than libpng may allocate end every reader at the chunk header,
// before anything is allocated or read; a 54-byte file declaring a 2 GiB text chunk is refused.
TEST(PngCodec, OversizedChunksAreRefusedBeforeTheyAreRead) {
  // Takes a valid 1 x 1 file, keeps its first 33 bytes and adds a chunk header with the given
  // length, followed by only 13 bytes of data: 33 + 8 + 13 = 54.
  auto hostile = [](const std::string& type, std::uint32_t length) {
    std::vector<std::uint8_t> bytes = qelvo_test::build_png({1, 1, 8, 6, {{1, 2, 3, 4}}, {}, {}, false});
    // Signature (8) and IHDR (25), then the hostile chunk header and a few bytes of its data.
    bytes.resize(33);
    // Chunk lengths are stored with the high byte first.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((length >> shift) & 0xff);
    bytes.insert(bytes.end(), type.begin(), type.end());
    const std::string data = "Comment";
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.insert(bytes.end(), {0, 'h', 'e', 'l', 'l', 'o'});
    return bytes;
  };
  EXPECT_EQ(hostile("tEXt", 0x7ffffff0u).size(), 54u);
  const struct {
    std::string type;
    // The last case is one byte over the 8 MiB cap. The check after the loop uses exactly 8 MiB,
    // so together they pin down the limit.
    std::uint32_t length;
  } cases[] = {{"tEXt", 0x7ffffff0u}, {"zTXt", 0x40000000u}, {"iCCP", 0x7fffffffu},
               {"prIv", 0x10000000u}, {"tEXt", 8u * 1024 * 1024 + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.length));
    const auto bytes = hostile(c.type, c.length);
    MemoryByteSource src(bytes.data(), bytes.size());
    const std::string detail = " (" + c.type + ": chunk data is too large): x.png";
    EXPECT_EQ(expect_throw([&] { probe_png_metadata(src, "x.png"); }),
              "libpng metadata probe failed: libpng reported an error" + detail);
    EXPECT_EQ(expect_throw([&] { decode_png_rgba(src, "x.png"); }),
              "libpng decode failed: libpng reported an error" + detail);
    EXPECT_EQ(expect_throw([&] { scan_png_alpha_crop(src, "x.png"); }),
              "libpng alpha crop scan failed: libpng reported an error" + detail);
    // Constructing the reader is enough to fail; no row has to be requested.
    EXPECT_EQ(expect_throw([&] { PngRowReader reader(src, "x.png"); }),
              "libpng row reader failed: libpng reported an error" + detail);
  }
  // Within the cap, an unused chunk is skipped unread; one that runs past the end of the file is
  // met as the end of the stream.
  const auto short_text = hostile("tEXt", 8u * 1024 * 1024);
  MemoryByteSource src(short_text.data(), short_text.size());
  EXPECT_EQ(expect_throw([&] { probe_png_metadata(src, ""); }),
            "libpng metadata probe failed: libpng reported an error (unexpected end of PNG "
            "stream)");
}

// libpng's own size limits follow the decoders' caps: rows up to 2^30 - 1 pixels wide, images up
// to the PNG format's own height limit, and the pixel cap is the decoders' check.
TEST(PngCodec, SizeLimitsFollowTheDecodersCaps) {
  // Twice as wide as libpng's default limit of 1000000 pixels, so it decodes only if that limit
  // has been raised. One row is 2000000 * 4 = 8000000 bytes.
  PngSpec wide{2000000, 1, 8, 6, {std::vector<std::uint8_t>(8000000, 7)}, {}, {}, false};
  const auto wide_bytes = qelvo_test::build_png(wide);
  MemoryByteSource wide_src(wide_bytes.data(), wide_bytes.size());
  EXPECT_EQ(probe_png_metadata(wide_src, "").width, 2000000u);
  const RgbaImage decoded = decode_png_rgba(wide_src, "");
  EXPECT_EQ(decoded.pixels.size(), 8000000u);
  EXPECT_EQ(decoded.pixels[7999999], 7);

  // Headers only: the readers stop before the image data.
  auto header_only = [](std::uint32_t w, std::uint32_t h) {
    return qelvo_test::build_png({w, h, 8, 6, {}, {}, {}, false});
  };
  // 2^30 is the first width that libpng itself rejects. One pixel less passes the probe, and the
  // decode then refuses it for its pixel count.
  const auto too_wide = header_only(1073741824u, 1);
  MemoryByteSource too_wide_src(too_wide.data(), too_wide.size());
  EXPECT_EQ(expect_throw([&] { probe_png_metadata(too_wide_src, ""); }),
            "libpng metadata probe failed: libpng reported an error (Invalid IHDR data)");
  const auto widest = header_only(1073741823u, 1);
  MemoryByteSource widest_src(widest.data(), widest.size());
  EXPECT_EQ(probe_png_metadata(widest_src, "").width, 1073741823u);
  EXPECT_EQ(expect_throw([&] { decode_png_rgba(widest_src, "w.png"); }),
            "libpng decode failed: image exceeds pixel cap (1073741823 x 1 pixels): w.png");

  const auto big = header_only(30000, 20000);
  MemoryByteSource big_src(big.data(), big.size());
  EXPECT_EQ(probe_png_metadata(big_src, "").height, 20000u);
  EXPECT_EQ(expect_throw([&] { decode_png_rgba(big_src, "big.png"); }),
            "libpng decode failed: image exceeds pixel cap (30000 x 20000 pixels): big.png");
  const auto tall = header_only(1, 0x7fffffffu);
  MemoryByteSource tall_src(tall.data(), tall.size());
  EXPECT_EQ(probe_png_metadata(tall_src, "").height, 0x7fffffffu);
  EXPECT_EQ(expect_throw([&] { decode_png_rgba(tall_src, "tall.png"); }),
            "libpng decode failed: image exceeds pixel cap (1 x 2147483647 pixels): tall.png");
  // A streaming target over the fixed caps is refused before the file is read.
  EXPECT_EQ(expect_throw([&] {
              // The target's own budget of 64000000 is also exceeded, but the message names
              // 512000000, so it is the fixed cap that refuses it. The probe inside the lambda has
              // to succeed first, or a different message would come out.
              decode_png_scaled_streaming(big_src, "", probe_png_metadata(big_src, ""),
                                          {30000, 20000, 64000000});
            }),
            "libpng streaming scaled decode: image exceeds pixel cap (30000 x 20000 pixels: "
            "600000000 > 512000000)");
}

// Tiny files whose header claims a huge image are refused from the header and the file size,
// before any row or image buffer is made and before anything is inflated: a row may not exceed
// the byte cap of a whole image, and the image data must be at least 1/1032 of the rows it
// inflates to (the densest deflate can pack).
TEST(PngCodec, HeadersClaimingHugeImagesAreRefusedBeforeAnyBuffer) {
  auto header_only = [](std::uint32_t w, std::uint32_t h) {
    return qelvo_test::build_png({w, h, 8, 6, {}, {}, {}, false});
  };
  // The label is the message prefix that belongs to the reader, so one loop can check the same
  // refusal for three readers.
  struct Reader {
    std::string label;
    std::function<void(ByteSource&)> run;
  };
  const std::vector<Reader> readers = {
      {"libpng decode failed", [](ByteSource& s) { decode_png_rgba(s, "x.png"); }},
      {"libpng alpha crop scan failed", [](ByteSource& s) { scan_png_alpha_crop(s, "x.png"); }},
      {"libpng row reader failed", [](ByteSource& s) { PngRowReader reader(s, "x.png"); }},
  };
  // Width 2^28, one row: within the pixel cap, but 1 GiB of rows from a header alone.
  const auto wide = header_only(268435456u, 1);
  ASSERT_LT(wide.size(), 100u);
  for (const Reader& reader : readers) {
    MemoryByteSource src(wide.data(), wide.size());
    // One row inflates to 268435456 * 4 pixel bytes plus 1 filter byte, 1073741825 in total.
    // Divided by 1032 and rounded down, that is 1040447.
    EXPECT_EQ(expect_throw([&] { reader.run(src); }),
              reader.label +
                  ": file is too small for its image size (268435456 x 1 pixels need at least "
                  "1040447 bytes of image data, the file has " +
                  std::to_string(wide.size()) + "): x.png");
  }
  // Width 2^30 - 1: a single row would be 4 GiB, more than a whole image may take.
  const auto widest = header_only(1073741823u, 1);
  MemoryByteSource widest_src(widest.data(), widest.size());
  // This file is just as tiny, yet the row width is what gets reported, so that check comes before
  // the one on the file size.
  EXPECT_EQ(expect_throw([&] { PngRowReader reader(widest_src, "x.png"); }),
            "libpng row reader failed: image row is too wide (1073741823 x 1 pixels): x.png");
  EXPECT_EQ(expect_throw([&] { scan_png_alpha_crop(widest_src, "x.png"); }),
            "libpng alpha crop scan failed: image row is too wide (1073741823 x 1 pixels): "
            "x.png");
  // Above the pixel cap the scaled decode streams rows; the row is still capped.
  EXPECT_EQ(expect_throw([&] { decode_png_scaled(widest_src, "x.png", 256, nullptr, 0); }),
            "libpng streaming scaled decode failed: image row is too wide (1073741823 x 1 "
            "pixels): x.png");
  // Here a row fits, but the image is over the pixel cap, so the streaming path refuses it by file
  // size. A row is 160001 bytes with its filter byte; 20000 of them are 3200020000 bytes, and a
  // 1032nd of that is 3100794.
  const auto huge = header_only(40000, 20000);
  MemoryByteSource huge_src(huge.data(), huge.size());
  EXPECT_EQ(expect_throw([&] { decode_png_scaled(huge_src, "x.png", 256, nullptr, 0); }),
            "libpng streaming scaled decode failed: file is too small for its image size "
            "(40000 x 20000 pixels need at least 3100794 bytes of image data, the file has " +
                std::to_string(huge.size()) + "): x.png");

  // The floor never refuses real data: flat rows compress at nearly the densest ratio.
  PngSpec flat{4000, 300, 1, 0, {}, {}, {}, false};
  // 4000 pixels at 1 bit are 500 bytes a row. With the filter bytes, 300 rows inflate to 150300
  // bytes, which puts the floor at 145 bytes.
  flat.rows.assign(300, std::vector<std::uint8_t>(500, 0xFF));
  const auto flat_png = qelvo_test::build_png(flat);
  MemoryByteSource flat_src(flat_png.data(), flat_png.size());
  EXPECT_EQ(decode_png_rgba(flat_src, "").pixels.size(), 4000u * 300 * 4);
}

// A deflate bomb after the image: the zlib stream goes on past the last row. libpng would
// inflate all of it while it returns the last row; the readers stop and refuse the file.
TEST(PngCodec, CompressedDataPastTheLastRowIsNotInflated) {
  PngSpec bomb{100, 100, 8, 6, {}, {}, {}, false};
  bomb.rows.assign(100, std::vector<std::uint8_t>(400, 9));
  // 96 MiB of zeros packs into roughly 97500 bytes at deflate's densest ratio, which is why the
  // size check below can demand a small file.
  bomb.trailing_zeros = 96u * 1024 * 1024;
  const auto bomb_png = qelvo_test::build_png(bomb);
  ASSERT_LT(bomb_png.size(), 300000u);
  const std::string detail =
      ": libpng reported an error (compressed image data continues past the last row): b.png";
  MemoryByteSource src(bomb_png.data(), bomb_png.size());
  EXPECT_EQ(expect_throw([&] { decode_png_rgba(src, "b.png"); }), "libpng decode failed" + detail);
  EXPECT_EQ(expect_throw([&] { scan_png_alpha_crop(src, "b.png"); }),
            "libpng alpha crop scan failed" + detail);
  EXPECT_EQ(expect_throw([&] {
              decode_png_scaled_streaming(src, "b.png", probe_png_metadata(src, ""), {10, 10, 100});
            }),
            "libpng streaming scaled decode failed" + detail);
  EXPECT_EQ(expect_throw([&] {
              PngRowReader reader(src, "b.png");
              // The whole image is requested in one call, so the surplus data has to be noticed by
              // the time the last row is handed out.
              std::vector<std::uint8_t> rows(100u * 400);
              reader.read_rows(rows.data(), 100);
            }),
            "libpng row reader failed" + detail);

  // A few stray bytes after the stream's rows stay what libpng makes of them: a warning.
  PngSpec stray = bomb;
  // Shows that some surplus is tolerated: 4096 extra bytes still decode. The test does not fix
  // where between this and 96 MiB the refusal begins.
  stray.trailing_zeros = 4096;
  const auto stray_png = qelvo_test::build_png(stray);
  MemoryByteSource stray_src(stray_png.data(), stray_png.size());
  const RgbaImage image = decode_png_rgba(stray_src, "");
  EXPECT_EQ(image.pixels[0], 9);
  EXPECT_EQ(image.pixels.size(), 100u * 100 * 4);
}

// Pins the wording for a file that cannot be opened. The probe and the decode share one text,
// while the crop scan and the streaming decode name themselves in theirs.
TEST(PngCodec, MissingFileUsesOpenMessages) {
  EXPECT_EQ(expect_throw([] { probe_png_metadata("/nonexistent/a.png"); }),
            "libpng cannot open: /nonexistent/a.png: No such file or directory");
  EXPECT_EQ(expect_throw([] { decode_png_rgba("/nonexistent/a.png"); }),
            "libpng cannot open: /nonexistent/a.png: No such file or directory");
  EXPECT_EQ(expect_throw([] { scan_png_alpha_crop("/nonexistent/a.png"); }),
            "libpng alpha crop scan cannot open: /nonexistent/a.png: No such file or directory");
  EXPECT_EQ(expect_throw([] {
              // The default probe describes no real file, so the open has to fail before the probe
              // is compared with anything.
              decode_png_scaled_streaming("/nonexistent/a.png", RasterProbeInfo{}, {10, 10, 100});
            }),
            "libpng streaming scaled decode cannot open: /nonexistent/a.png: No such file or "
            "directory");
}

TEST(PngCodec, ScaledTargetFollowsTheSizeRules) {
  struct Case {
    std::uint32_t w, h;
    // A positive target sets the shorter side: 4000 x 3000 with target 1000 gives 1333 x 1000.
    // With target 0 the longer side becomes 512, and small images are not enlarged. Over the
    // budget both sides shrink: 4001 x 3999 with target 2000 would need about 4 million pixels, so
    // it drops to 1415 x 1414. The 1 x 100000 strip comes out 512 high although its shorter side
    // is already below the target.
    std::int32_t target, mode;
    std::uint32_t tw, th;
  };
  const Case cases[] = {
      {4000, 3000, 1000, 0, 1333, 1000}, {4000, 3000, 0, 0, 512, 384},
      {1000, 500, 256, 0, 512, 256},     {300, 200, 512, 0, 300, 200},
      {4001, 3999, 2000, 0, 1415, 1414}, {20000, 10000, 8000, 1, 11314, 5657},
      {30000, 20000, 0, 1, 512, 341},    {1, 100000, 4, 0, 1, 512},
  };
  for (const Case& c : cases) {
    const ScaledDecodeTarget t = compute_scaled_decode_target(c.w, c.h, c.target, c.mode);
    EXPECT_EQ(t.width, c.tw) << c.w << "x" << c.h << " t" << c.target;
    EXPECT_EQ(t.height, c.th) << c.w << "x" << c.h << " t" << c.target;
    // The mode chooses the budget: 2000000 pixels for 0 and 64000000 for the nonzero mode used
    // here. That is why 20000 x 10000 may still be 11314 wide.
    EXPECT_EQ(t.pixel_budget, c.mode != 0 ? 64000000u : 2000000u);
  }
}

// The budget only steers the size: a target that rounding puts a fraction of a row over it is
// decoded, not refused.
TEST(PngCodec, ScaledDecodeJustOverTheBudgetSucceeds) {
  PngSpec spec;
  spec.width = 4001;
  spec.height = 3999;
  spec.bit_depth = 8;
  spec.color_type = 0;
  spec.rows.assign(3999, std::vector<std::uint8_t>(4001, 77));
  const auto bytes = qelvo_test::build_png(spec);
  MemoryByteSource src(bytes.data(), bytes.size());
  RasterProbeInfo probe;
  // The target comes out as 1415 x 1414 = 2000810 pixels, 810 over the budget of 2000000. The
  // probe is filled in by this call and reused for the streaming decode below.
  const RgbaImage image = decode_png_scaled(src, "", 2000, &probe, 0);
  EXPECT_EQ(probe.width, 4001u);
  EXPECT_EQ(image.width, 1415u);
  EXPECT_EQ(image.height, 1414u);
  EXPECT_EQ(image.pixels[0], 77);
  EXPECT_EQ(image.pixels[3], 255);
  const RgbaImage streamed = decode_png_scaled_streaming(
      src, "", probe, compute_scaled_decode_target(4001, 3999, 2000, 0));
  EXPECT_EQ(streamed.pixels, image.pixels);
}

TEST(PngCodec, ScaledDecodeResamplesNearestAndStreamingAgrees) {
  const std::uint32_t w = 600, h = 400;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  // The multiply and shift scatter the byte values, so taking a neighbouring pixel by mistake is
  // very likely to change the result.
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  const auto bytes = qelvo_test::rgba_png(w, h, px);
  MemoryByteSource src(bytes.data(), bytes.size());
  const RgbaImage scaled = decode_png_scaled(src, "", 100, nullptr, 0);
  ASSERT_EQ(scaled.width, 150u);
  ASSERT_EQ(scaled.height, 100u);
  // Expected pixels come from the library's own resampler. This shows that the two paths agree
  // with it, not that its choice of pixels is right.
  EXPECT_EQ(scaled.pixels, resample_rgba_nearest(px, w, h, 150, 100));
  RasterProbeInfo probe = probe_png_metadata(src, "");
  const RgbaImage streamed = decode_png_scaled_streaming(src, "", probe, {150, 100, 2000000});
  EXPECT_EQ(streamed.pixels, scaled.pixels);
  // Same size as the target: the decode itself is returned.
  const RgbaImage same = decode_png_scaled(src, "", 512, nullptr, 0);
  // The target 512 is larger than the shorter side of 400, so the size stays 600 x 400.
  EXPECT_EQ(same.width, w);
  EXPECT_EQ(same.pixels, px);

  // The streaming decode compares the file's header with the probe it was given, so a width of 601
  // against 600 must be refused.
  probe.width += 1;
  EXPECT_EQ(expect_throw([&] {
              decode_png_scaled_streaming(src, "s.png", probe, {150, 100, 0});
            }),
            "libpng streaming scaled decode failed: metadata changed while reading: s.png");
  // The probe is still wrong at this point, yet the empty target is what gets reported, so the
  // target is checked before the probe.
  EXPECT_EQ(expect_throw([&] {
              decode_png_scaled_streaming(src, "s.png", probe, {0, 100, 0});
            }),
            "libpng streaming scaled decode: empty image dimensions");
}

TEST(PngCodec, StreamingRefusesInterlacedFiles) {
  const auto path = kGoPngData / "gray-gradient.interlaced.png";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "golang-1.19-src is not installed";
  const RasterProbeInfo probe = probe_png_metadata(path.string());
  // Interlaced files deliver their pixels in several passes over the image, so rows are not final
  // in top-to-bottom order as streaming needs. Even this tiny 4 x 4 target is refused.
  EXPECT_EQ(expect_throw([&] {
              decode_png_scaled_streaming(path.string(), probe, {4, 4, 100});
            }),
            "libpng streaming scaled decode failed: interlaced PNG exceeds safe full-decode cap: " +
                path.string());
  // The full decode handles interlacing and equals the plain file.
  EXPECT_EQ(decode_png_rgba(path.string()).pixels,
            decode_png_rgba((kGoPngData / "gray-gradient.png").string()).pixels);
}

TEST(PngCodec, AlphaCropScan) {
  const std::uint32_t w = 20, h = 12;
  // Makes an image that is fully transparent except for the listed x, y positions. Their alpha is
  // only 9, so the scan has to count faint pixels as visible.
  auto image_with = [&](std::vector<std::pair<int, int>> visible) {
    std::vector<std::uint8_t> px(w * h * 4, 0);
    for (auto [x, y] : visible) px[(y * w + x) * 4 + 3] = 9;
    return qelvo_test::rgba_png(w, h, px);
  };
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    // The box is x, y, width, height with both end pixels included: 10 to 19 is 10 wide and 5 to 9
    // is 5 high. A default box stands for no crop. It comes back when nothing is visible, when
    // there is no alpha, and when the visible pixels reach all four edges, as 0,3 and 19,0 and
    // 4,11 do together.
    AlphaCropBox box;
  };
  PngSpec opaque_rgb{2, 2, 8, 2, {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}}, {}, {}, false};
  const Case cases[] = {
      {"one pixel", image_with({{5, 7}}), {5, 7, 1, 1}},
      {"span", image_with({{10, 5}, {19, 9}}), {10, 5, 10, 5}},
      {"touches every edge", image_with({{0, 3}, {19, 0}, {4, 11}}), {}},
      {"nothing visible", image_with({}), {}},
      {"no alpha", qelvo_test::build_png(opaque_rgb), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryByteSource src(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(scan_png_alpha_crop(src, ""), c.box);
  }
}

TEST(PngCodec, RowReaderBandsJoinToTheFullDecode) {
  const std::uint32_t w = 33, h = 21;
  const auto px = sample_rgba(w, h, false);
  const auto bytes = qelvo_test::rgba_png(w, h, px);
  MemoryByteSource src(bytes.data(), bytes.size());
  PngRowReader reader(src, "r.png");
  EXPECT_TRUE(reader.info().has_alpha);
  std::vector<std::uint8_t> joined(px.size());
  // 21 rows in bands of 4 leave a last band of a single row, which std::min produces. Each call
  // continues where the previous one stopped, so the bands must be read in order.
  for (std::uint32_t y = 0; y < h; y += 4) {
    reader.read_rows(joined.data() + static_cast<std::size_t>(y) * w * 4, std::min(4u, h - y));
  }
  EXPECT_EQ(joined, px);
  // All 21 rows have been read, so asking for one more is out of bounds even though the buffer has
  // room.
  EXPECT_EQ(expect_throw([&] { reader.read_rows(joined.data(), 1); }),
            "libpng row reader failed: row-range request is out of bounds");
  if (std::filesystem::exists(kGoPngData / "gray-gradient.interlaced.png")) {
    auto file = FileByteSource::open((kGoPngData / "gray-gradient.interlaced.png").string());
    // The interlaced file is turned away in the constructor, before any row is requested.
    EXPECT_EQ(expect_throw([&] { PngRowReader r(*file, "i.png"); }),
              "libpng row reader failed: interlaced PNG exceeds safe full-decode cap: i.png");
  }
}

TEST(PngCodec, ReportsTheLibraryVersionInUse) {
  EXPECT_FALSE(std::string(png_library_version()).empty());
  // An empty detail adds no parentheses and an empty path adds no suffix.
  EXPECT_EQ(png_status_message("L", 4, "", ""), "L: libpng reported an error");
  // For an unknown status the detail "x" is left out of the message, but the path is still
  // appended.
  EXPECT_EQ(png_status_message("L", 99, "x", "p"), "L: unknown libpng operation failure: p");
}

}  // namespace
}  // namespace ryn
