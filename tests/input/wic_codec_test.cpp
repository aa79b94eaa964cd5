/*
 * Exercises the raster decoder end to end, from probe through full and scaled decode to the alpha
 * crop scan, then the image decode service that sits in front of it. Inputs are mostly built in
 * memory by the fixture helpers, while some tests need Go's image samples or ImageMagick's convert
 * and skip themselves when these are absent. Expected pixels come from the source buffer where the
 * format is lossless, and from a separate libjpeg-turbo decode or a tolerance where it is lossy.
 * Error texts are compared in full, so rewording a message in the codecs or the service breaks
 * tests here. Each test creates its own inputs and temporary directory, so they can run in any
 * order.
 */
#include "input/codecs/wic_codec.h"

// jpeglib.h needs size_t and FILE declared first.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <functional>

#include "input/base/byte_source.h"
#include "input/codecs/png_codec.h"
#include "input/decode/image_decode_service.h"
#include "input/png_fixture.h"
#include "input/test_util.h"
#include "pdf_fixture.h"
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
using qelvo_test::probe_bytes;
using qelvo_test::TempDir;
using qelvo_test::uniform;

const std::filesystem::path kGoImageData = "/usr/share/go-1.19/src/image/testdata";

TEST(WicCodec, JpegResolutionAlphaAndColourRules) {
  struct Case {
    JpegSpec spec;
    float dpi_x, dpi_y;
  };
  // The last four spec values are density unit, x density, y density and quality. Unit 1 is dots
  // per inch and unit 2 dots per centimetre, so 100 x 50 gives 254 x 127 dpi. Unit 0 states only
  // an aspect ratio and falls back to 96, as does a density of 0 x 0. A zero in y alone takes the
  // x value, so 300 x 0 reads as 300 x 300.
  const Case cases[] = {
      {{16, 8, 3, 1, 300, 300, 95}, 300, 300}, {{16, 8, 3, 1, 300, 0, 95}, 300, 300},
      {{16, 8, 3, 0, 1, 1, 95}, 96, 96},       {{16, 8, 3, 1, 0, 0, 95}, 96, 96},
      {{16, 8, 1, 2, 100, 50, 95}, 254, 127},
      // 118 dots per centimetre (299.72 dpi) is 300 dpi written in whole centimetre steps.
      {{16, 8, 3, 2, 118, 118, 95}, 300, 300},
  };
  for (const Case& c : cases) {
    // One byte per component: 384 bytes for the colour cases, 128 for the grey one. The value 128
    // is mid-grey in both, so a single pixel check serves every case.
    const std::vector<std::uint8_t> px(
        c.spec.width * c.spec.height * static_cast<std::uint32_t>(c.spec.components), 128);
    const auto bytes = encode_jpeg(c.spec, px);
    const RasterProbeInfo probe = probe_bytes(bytes);
    EXPECT_EQ(probe.width, 16u);
    EXPECT_FALSE(probe.has_alpha);
    EXPECT_FLOAT_EQ(probe.dpi_x, c.dpi_x);
    EXPECT_FLOAT_EQ(probe.dpi_y, c.dpi_y);
    const RgbaImage image = decode_bytes(bytes);
    // The decoded image carries one dpi value, and it follows x: the 254 x 127 case must give 254.
    EXPECT_FLOAT_EQ(image.dpi, c.dpi_x);
    EXPECT_FALSE(image.has_alpha);
    ASSERT_EQ(image.pixels.size(), 16u * 8 * 4);
    EXPECT_NEAR(image.pixels[0], 128, 2);
    EXPECT_EQ(image.pixels[3], 255);
    // Scaling to a target of 4 shrinks the 8-row image, but the reported dpi stays that of the
    // file and is not reduced with the pixels.
    MemoryByteSource src(bytes.data(), bytes.size());
    EXPECT_FLOAT_EQ(wic_decode_scaled(src, "mem", 4, nullptr, 0).dpi, c.dpi_x);
  }
  // Adobe CMYK is stored inverted: (255, 0, 255, 255) is full magenta and nothing else.
  JpegSpec cmyk{8, 8, 4, 1, 72, 72, 100};
  const auto image = decode_bytes(encode_jpeg(cmyk, uniform(8, 8, {255, 0, 255, 255})));
  EXPECT_NEAR(image.pixels[0], 255, 3);
  EXPECT_NEAR(image.pixels[1], 0, 3);
  EXPECT_NEAR(image.pixels[2], 255, 3);
}

// The manager must stay the first member. libjpeg hands back only a pointer to it through
// cinfo->err, and the error handler casts that pointer to the whole struct to reach the jump
// buffer.
struct ReferenceJpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default handler ends the process. Jumping
// back to the setjmp in libjpeg_reference_rgba turns a fatal error into a false result instead.
[[noreturn]] void reference_jpeg_error_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ReferenceJpegError*>(cinfo->err)->jump, 1);
}

// libjpeg-turbo's own decode of a file to 8-bit RGBA, with the library's defaults: what the
// decoder must give byte for byte.
bool libjpeg_reference_rgba(const std::vector<std::uint8_t>& bytes, RgbaImage& out) {
  // Zeroed so that an error raised before the decompressor is set up still leaves
  // jpeg_destroy_decompress a null memory manager, which it skips. The error manager is attached
  // before jpeg_create_decompress because that call can itself report errors.
  jpeg_decompress_struct cinfo{};
  ReferenceJpegError error{};
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = reference_jpeg_error_exit;
  // Keeps warnings, such as those for a file that ends early, out of the test output. Warnings do
  // not stop the decode; only error_exit does.
  error.manager.output_message = [](j_common_ptr) {};
  // Returns 0 when first reached and 1 when the error handler jumps back, so it has to stand
  // before the first libjpeg call that can fail. After a jump the output may already have its size
  // and some of its rows.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // The memory source reads straight from the vector without copying it, so the bytes must outlive
  // the decode.
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Must come after jpeg_read_header, which sets the default output colour space, and before
  // jpeg_start_decompress, which fixes the conversion. This libjpeg-turbo format fills alpha with
  // 255.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out again on each
  // pass.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Go's JPEG variants (baseline, progressive, subsamplings, gray, cut short): equal byte for byte
// to libjpeg-turbo's own decode, the library the decoder uses; and close to Go's reference PNGs,
// which come from another decoder (its own IDCT and upsampling).
TEST(WicCodec, GoJpegVariantsMatchTheirReferenceDecodes) {
  if (!std::filesystem::exists(kGoImageData)) GTEST_SKIP() << "golang-1.19-src is not installed";
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"video-001.jpeg", "video-001.png"},
      {"video-001.progressive.jpeg", "video-001.png"},
      {"video-001.q50.420.jpeg", "video-001.png"},
      {"video-001.q50.444.progressive.jpeg", "video-001.png"},
      {"video-001.221212.jpeg", "video-001.221212.png"},
      {"video-005.gray.jpeg", "video-005.gray.png"},
      {"video-001.cmyk.jpeg", "video-001.cmyk.png"},
      {"video-001.progressive.truncated.jpeg", "video-001.progressive.truncated.png"},
  };
  for (const auto& [jpeg, png] : pairs) {
    SCOPED_TRACE(jpeg);
    const std::string path = (kGoImageData / jpeg).string();
    const RgbaImage a = wic_decode_full(path);
    // libjpeg-turbo has no conversion from CMYK to RGBA, so the reference helper would return
    // false for this file. It is checked only against the PNG below.
    if (jpeg.find("cmyk") == std::string::npos) {
      RgbaImage reference;
      ASSERT_TRUE(libjpeg_reference_rgba(qelvo_test::read_file_bytes(path), reference));
      ASSERT_EQ(a.width, reference.width);
      ASSERT_EQ(a.height, reference.height);
      // Comparing inside EXPECT_TRUE reports a mismatch without printing both pixel buffers.
      EXPECT_TRUE(a.pixels == reference.pixels);
    }
    const RgbaImage b = decode_png_rgba((kGoImageData / png).string());
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    // Mean absolute difference per byte, with alpha counted in the mean. If red, green and blue
    // were each off by 16 and alpha equal, the mean would be 48 / 4 = 12, which already fails. The
    // size checks above keep the index within both buffers.
    double diff = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) diff += std::abs(a.pixels[i] - b.pixels[i]);
    EXPECT_LT(diff / static_cast<double>(a.pixels.size()), 12.0);
  }
}

TEST(WicCodec, WebpLosslessKeepsPixelsAndAlpha) {
  const auto rgba = gradient(23, 11, true);
  const auto bytes = lossless_webp(23, 11, rgba);
  const RgbaImage image = decode_bytes(bytes);
  EXPECT_EQ(image.pixels, rgba);
  EXPECT_TRUE(image.has_alpha);
  // The WebP is built without a resolution, so the default of 96 applies.
  EXPECT_FLOAT_EQ(image.dpi, 96.0f);
  const auto opaque = gradient(23, 11, false);
  const RgbaImage plain = decode_bytes(lossless_webp(23, 11, opaque));
  EXPECT_EQ(plain.pixels, opaque);
  EXPECT_FALSE(plain.has_alpha);
}

TEST(WicCodec, AlphaCropScan) {
  // Builds a fully transparent 40 x 20 image and gives alpha 200 to the listed points. Point (10,
  // 5) is pixel 5 * 40 + 10 = 210, so its alpha byte is at 210 * 4 + 3 = 843. Colour stays zero,
  // so only alpha can make a pixel count as visible.
  auto with_visible = [](std::vector<std::pair<int, int>> points) {
    std::vector<std::uint8_t> px(40 * 20 * 4, 0);
    for (auto [x, y] : points) px[(y * 40 + x) * 4 + 3] = 200;
    return lossless_webp(40, 20, px);
  };
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    AlphaCropBox box;
  };
  // The box is x, y, width, height with both end pixels included: x from 10 to 19 is 10 wide and y
  // from 5 to 9 is 5 high. The second case has points on all four edges, so there is nothing to
  // crop, and it gives the same default box as an image with no visible pixel. A caller cannot
  // tell these two apart from the box.
  const Case cases[] = {
      {"span", with_visible({{10, 5}, {19, 9}, {15, 7}}), {10, 5, 10, 5}},
      {"touches the edges", with_visible({{0, 5}, {39, 0}, {4, 19}}), {}},
      {"nothing visible", with_visible({}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryByteSource src(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(wic_scan_alpha_crop(src, "mem"), c.box);
  }
}

TEST(WicCodec, BmpVariantsFromImageMagick) {
  if (!qelvo_test::have_tool("convert")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  const auto rgba = gradient(37, 19, true);
  ASSERT_TRUE(write_png_rgba(dir.file("src.png"), 37, 19, 300, rgba));
  auto opaque = rgba;
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  ASSERT_TRUE(write_png_rgba(dir.file("opaque.png"), 37, 19, 300, opaque));
  // Eight colours, so the palette variants are exact too.
  std::vector<std::uint8_t> few;
  // Each channel is either 0 or 255, which limits the image to 2 * 2 * 2 colours. Pixel 7, for
  // example, has 7 % 2 = 1, 7 / 3 % 2 = 0 and 7 / 7 % 2 = 1, giving (255, 0, 255).
  for (std::size_t i = 0; i < 37 * 19; ++i) {
    few.insert(few.end(), {static_cast<std::uint8_t>((i % 2) * 255),
                           static_cast<std::uint8_t>((i / 3 % 2) * 255),
                           static_cast<std::uint8_t>((i / 7 % 2) * 255), 255});
  }
  ASSERT_TRUE(write_png_rgba(dir.file("few.png"), 37, 19, 72, few));

  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Points at one of the local buffers above, which must stay alive and unchanged until the loop
    // has finished.
    const std::vector<std::uint8_t>* expected;
    bool has_alpha;
    float dpi;
  };
  // BMP stores resolution as whole pixels per metre. 300 dpi is 11811.02, and 11811 reads back as
  // 299.9994, so the exact 300 expected here depends on the decoder rounding to whole dpi. The
  // OS/2 core header has no resolution field, hence 96 although its source PNG says 72.
  const std::vector<Case> cases = {
      {"32-bit with alpha",
       {dir.file("src.png"), "BMP:" + dir.file("o.bmp")},
       &rgba,
       true,
       300.0f},
      {"24-bit",
       {dir.file("opaque.png"), "-type", "TrueColor", "BMP3:" + dir.file("o.bmp")},
       &opaque,
       false,
       300.0f},
      {"8-bit palette",
       {dir.file("few.png"), "-type", "Palette", "BMP3:" + dir.file("o.bmp")},
       &few,
       false,
       72.0f},
      {"8-bit RLE",
       {dir.file("few.png"), "-type", "Palette", "-compress", "RLE", "BMP3:" + dir.file("o.bmp")},
       &few,
       false,
       72.0f},
      {"OS/2 core header",
       {dir.file("few.png"), "-type", "Palette", "BMP2:" + dir.file("o.bmp")},
       &few,
       false,
       96.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Every case writes the same o.bmp, so the file has to be decoded before the next pass
    // replaces it.
    ASSERT_TRUE(qelvo_test::run_tool(argv));
    const RgbaImage image = wic_decode_full(dir.file("o.bmp"));
    EXPECT_EQ(image.pixels, *c.expected);
    EXPECT_EQ(image.has_alpha, c.has_alpha);
    EXPECT_FLOAT_EQ(image.dpi, c.dpi);
    // The probe and the full decode must agree on alpha.
    EXPECT_EQ(wic_probe(dir.file("o.bmp")).has_alpha, c.has_alpha);
  }
}

TEST(WicCodec, ScaledDecodeSizesAndFilters) {
  // 1000 x 500 JPEG, target 256: 512 x 256 through a DCT-reduced decode and the area filter.
  JpegSpec spec{1000, 500, 3, 1, 150, 150, 90};
  const auto bytes = encode_jpeg(spec, std::vector<std::uint8_t>(1000 * 500 * 3, 90));
  MemoryByteSource src(bytes.data(), bytes.size());
  RasterProbeInfo probe;
  // The target sets the height here: 500 rows become 256, and the width follows as 1000 * 256 /
  // 500 = 512.
  const RgbaImage scaled = wic_decode_scaled(src, "mem", 256, &probe, 0);
  EXPECT_EQ(probe.width, 1000u);
  EXPECT_EQ(scaled.width, 512u);
  EXPECT_EQ(scaled.height, 256u);
  EXPECT_FLOAT_EQ(scaled.dpi, 150.0f);
  // Green channel of the pixel at x = 300 in the first row.
  EXPECT_NEAR(scaled.pixels[4 * 300 + 1], 90, 2);
  // A target of 0 gives the same width as 256, so it acts as a default size. The same source
  // object is read a second time, so a decode must not depend on where the previous one stopped.
  EXPECT_EQ(wic_decode_scaled(src, "mem", 0, nullptr, 0).width, 512u);

  // Mode 2 picks nearest pixels from the full-size rows; small images are returned whole.
  const auto rgba = gradient(300, 200, true);
  const auto webp = lossless_webp(300, 200, rgba);
  MemoryByteSource wsrc(webp.data(), webp.size());
  const RgbaImage nearest = wic_decode_scaled(wsrc, "mem", 50, nullptr, 2);
  EXPECT_EQ(nearest.width, 75u);
  EXPECT_EQ(nearest.pixels, resample_rgba_nearest(rgba, 300, 200, 75, 50));
  // The image has 200 rows, fewer than the target, and is not enlarged.
  const RgbaImage whole = wic_decode_scaled(wsrc, "mem", 512, nullptr, 0);
  EXPECT_EQ(whole.pixels, rgba);
  // The area filter keeps a uniform image uniform.
  const auto flat = lossless_webp(300, 200, uniform(300, 200, {10, 20, 30, 40}));
  MemoryByteSource fsrc(flat.data(), flat.size());
  // The width is 300 * 37 / 200 = 55.5, rounded up to 56.
  EXPECT_EQ(wic_decode_scaled(fsrc, "mem", 37, nullptr, 1).pixels,
            uniform(56, 37, {10, 20, 30, 40}));
}

TEST(WicCodec, HostileAndDamagedFiles) {
  TempDir dir;
  // A BMP header claiming 30000 x 20000 pixels: the cap fails the decode before allocating.
  const auto big = bmp_header(30000, 20000, 24, 0);
  // Probing still reports the claimed size; the pixel cap applies to the full decode.
  EXPECT_EQ(probe_bytes(big).width, 30000u);
  // Both failures here are decided from the header's numbers. 20000 x 20000 is 400,000,000 pixels,
  // under the cap, but at 24 bits a row takes 60,000 bytes, so 20,000 rows plus the 54-byte header
  // need 1,200,000,054 bytes.
  EXPECT_EQ(error_of([&] { decode_bytes(big); }),
            "WIC full decode: image exceeds pixel cap (30000 x 20000 pixels: 600000000 > "
            "512000000)");
  // Within the cap but without its pixel data: refused before the buffer is made.
  EXPECT_EQ(error_of([&] { decode_bytes(bmp_header(20000, 20000, 24, 0)); }),
            "WIC CopyPixels failed: BMP pixel data is cut short: 20000 x 20000 pixels need at "
            "least 1200000054 bytes of image data, the file has 54");
  // No alpha: the scan returns at once, without reading (the pixel data is missing here).
  const auto header_only = bmp_header(100, 100, 24, 0);
  MemoryByteSource hsrc(header_only.data(), header_only.size());
  EXPECT_EQ(wic_scan_alpha_crop(hsrc, "mem"), AlphaCropBox{});
  EXPECT_EQ(error_of([&] { decode_bytes(bmp_header(0, 10, 24, 0)); }), "Empty image: mem");
  EXPECT_EQ(error_of([&] {
              decode_bytes({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
            }),
            "WIC cannot open: mem");

  // A JPEG whose frame header claims 30000 x 20000.
  auto jpeg = encode_jpeg(JpegSpec{}, std::vector<std::uint8_t>(16 * 8 * 3, 1));
  // Starts after the two-byte start marker and looks for the baseline frame header, FF C0. Behind
  // the marker come two length bytes and one precision byte, then height at offset 5 and width at
  // offset 7, high byte first: 20000 is written as 4E 20. The i + 8 bound keeps the last write
  // inside the buffer.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 20000 >> 8, jpeg[i + 6] = 20000 & 0xFF, jpeg[i + 7] = 30000 >> 8,
               jpeg[i + 8] = 30000 & 0xFF;
      break;
    }
  }
  EXPECT_EQ(probe_bytes(jpeg).width, 30000u);
  EXPECT_EQ(error_of([&] { decode_bytes(jpeg); }),
            "WIC full decode: image exceeds pixel cap (30000 x 20000 pixels: 600000000 > "
            "512000000)");
  // A progressive file within the pixel cap (22000 x 22000) but without its data: libjpeg's
  // whole-image coefficient store (3 x 2.4 GB here) is capped too, so the decode fails before
  // any large allocation.
  JpegSpec progressive;
  progressive.progressive = true;
  auto prog = encode_jpeg(progressive, std::vector<std::uint8_t>(16 * 8 * 3, 1));
  // Same patch as above, but a progressive frame header is marked FF C2.
  for (std::size_t i = 2; i + 8 < prog.size(); ++i) {
    if (prog[i] == 0xFF && prog[i + 1] == 0xC2) {
      prog[i + 5] = 22000 >> 8, prog[i + 6] = 22000 & 0xFF;
      prog[i + 7] = 22000 >> 8, prog[i + 8] = 22000 & 0xFF;
      break;
    }
  }
  // 22000 x 22000 is 484,000,000 pixels, so the pixel cap lets it through and the file size check
  // has to stop it. The minimum of 945312 bytes equals one bit for each 8 x 8 block: 2750 * 2750 /
  // 8, rounded down.
  EXPECT_EQ(probe_bytes(prog).height, 22000u);
  EXPECT_EQ(error_of([&] { decode_bytes(prog); }),
            "WIC CopyPixels failed: JPEG file is too small for its image size: 22000 x 22000 "
            "pixels need at least 945312 bytes of image data, the file has " +
                std::to_string(prog.size()));

  // Cut files end in an error, never a crash.
  const auto good_jpeg = encode_jpeg(JpegSpec{64, 64, 3, 1, 72, 72, 90}, gradient(64, 64, false));
  const auto good_webp = lossless_webp(64, 64, gradient(64, 64, true));
  for (const auto* good : {&good_jpeg, &good_webp}) {
    // The cuts fall inside the signature, early in the file, halfway through, and just before the
    // end.
    for (std::size_t cut : {std::size_t{3}, std::size_t{20}, good->size() / 2, good->size() - 4}) {
      std::vector<std::uint8_t> part(good->begin(),
                                     good->begin() + static_cast<std::ptrdiff_t>(cut));
      // Only the fact that something is thrown is checked, since the message depends on where the
      // cut falls. The cut length is printed to identify a failing case.
      EXPECT_NE(error_of([&] { decode_bytes(part); }), "<no exception>") << cut;
    }
  }
  EXPECT_EQ(error_of([&] { wic_probe(dir.file("missing.jpg")); }),
            "WIC cannot open: " + dir.file("missing.jpg") + ": No such file or directory");
}

TEST(ImageDecodeService, DispatchesByPngExtension) {
  TempDir dir;
  const auto rgba = gradient(9, 5, true);
  ImageDecodeService& service = default_image_decode_service();
  std::string error;
  // The upper-case extension checks that the choice of codec ignores case.
  ASSERT_TRUE(service.write_png(dir.file("a.PNG"), 9, 5, 150, rgba, &error)) << error;
  EXPECT_EQ(service.decode(dir.file("a.PNG")).pixels, rgba);
  // 150 / 0.0254 is 5905.51, stored as 5906, which converts back to 150.012; the expected 150
  // needs rounding to whole dpi.
  EXPECT_FLOAT_EQ(service.probe(dir.file("a.PNG")).dpi_x, 150.0f);  // written as 5906 px/m
  // PNG content under another extension goes to the raster codec, which recognises it.
  std::filesystem::copy_file(dir.file("a.PNG"), dir.file("a.png.bak"));
  EXPECT_EQ(service.decode(dir.file("a.png.bak")).pixels, rgba);
  // The prefix of the message shows which codec was chosen: libpng for .png, WIC for the other
  // extension.
  EXPECT_EQ(error_of([&] { service.decode(dir.file("none.png")); }),
            "libpng cannot open: " + dir.file("none.png") + ": No such file or directory");
  EXPECT_EQ(error_of([&] { service.decode(dir.file("none.webp")); }),
            "WIC cannot open: " + dir.file("none.webp") + ": No such file or directory");
  qelvo_test::write_file_bytes(dir.file("b.webp"), lossless_webp(9, 5, rgba));
  EXPECT_EQ(service.decode_scaled(dir.file("b.webp"), 0, nullptr, 0).pixels, rgba);
  // Both files hold the same pixels, so the WebP scan and the PNG scan must find the same box.
  EXPECT_EQ(service.scan_alpha_crop(dir.file("b.webp")), scan_raster_alpha_crop(dir.file("a.PNG")));

  const DecodeBackendStatus info = service.backend_info();
  EXPECT_EQ(info.available, 1);
  EXPECT_EQ(info.flag1, 0);
  EXPECT_EQ(info.flag2, 1);
  EXPECT_EQ(info.flag3, 1);
  EXPECT_EQ(info.backend_id, "shared-libpng-windows-wic");
  EXPECT_EQ(info.backend_kind, 2);
}

TEST(ImageDecodeService, PdfOperationsGoThroughThePdfRenderService) {
  TempDir dir;
  const std::string path = dir.file("page.pdf");
  qelvo_test::write_text_file(
      path, qelvo_test::one_page_pdf("[0 0 144 72]", "<< >>", "1 0 0 rg 0 0 72 72 re f"));
  const ImageDecodeService& service = default_image_decode_service();

  // The page is 144 x 72 points, and 72 points make an inch, so it measures 2 x 1 inches and comes
  // to 300 x 150 pixels at 150 dpi. Page numbers start at 0.
  const PdfPageInfo info = service.probe_pdf(path, 0, 150);
  EXPECT_EQ(info.page_count, 1);
  EXPECT_EQ(info.pixel_width, 300u);
  EXPECT_EQ(info.pixel_height, 150u);
  EXPECT_FLOAT_EQ(info.width_inches, 2.0f);
  const PdfRenderResult rendered = service.render_pdf(path, 0, 72);
  // Rendering directly with the PDF service gives the reference: the image service must pass its
  // result on unchanged.
  const PdfRenderResult direct = pdf_render_service().render(path, 0, 72);
  EXPECT_EQ(rendered.page.pixel_width, 144u);
  EXPECT_EQ(rendered.pixels, direct.pixels);
  EXPECT_EQ(rendered.extraction_status, direct.extraction_status);
  // The render service's own checks and messages.
  EXPECT_EQ(error_of([&] { service.probe_pdf(dir.file("page.txt"), 0, 72); }),
            "PdfRenderer: expected a .pdf file: " + dir.file("page.txt"));
  EXPECT_EQ(error_of([&] { service.render_pdf(path, 0, 0); }),
            "PdfRenderer: dpi must be a positive finite value");

  const DecodeBackendStatus status = service.pdf_backend_status();
  EXPECT_EQ(status.available, 1);
  EXPECT_EQ(status.flag1 + status.flag2 + status.flag3, 0);
  EXPECT_EQ(status.backend_id, "pdfium");
  EXPECT_EQ(status.message, "PDF renderer: Poppler is available.");
  EXPECT_EQ(status.backend_kind, 4);

  // An unavailable service keeps backend kind 4, and its reason is appended to the message.
  const DecodeBackendStatus missing =
      pdf_decode_backend_status(UnavailablePdfRenderService("gone").status());
  EXPECT_EQ(missing.available, 0);
  EXPECT_EQ(missing.message, "PDF renderer: Poppler is unavailable: gone");
  EXPECT_EQ(missing.backend_kind, 4);
  // Pairs of render service kind and the kind reported after mapping. Kind 2 becomes 4, as in the
  // statuses above, and the unlisted kind 7 falls back to 3, the same result as kind 1.
  const std::pair<std::int32_t, std::int32_t> kinds[] = {{0, 0}, {1, 3}, {2, 4}, {3, 5}, {7, 3}};
  for (const auto& [kind, mapped] : kinds) {
    PdfRenderStatus s;
    s.backend_kind = kind;
    EXPECT_EQ(pdf_decode_backend_status(s).backend_kind, mapped) << kind;
  }
}

}  // namespace
}  // namespace ryn
