/*
 * Turns a source file into a LoadedImage: interleaved pixel bytes, a channel list giving each
 * channel's role and position, resolution, and one white coverage byte per pixel. load_image picks
 * a loader by the path's extension. Each loader decodes inside wrapped_decode, starts from
 * fresh_image, and then settles dpi, channels and pixels. Coverage comes last, because
 * build_white_coverage checks size, channel list and buffer against one another; only a PDF with
 * its own spot-white coverage goes round that step.
 */
#include "input/decode/image_loader.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "core/logger.h"
#include "core/rip_cancelled_error.h"
#include "input/decode/image_decode_service.h"
#include "input/pdf/pdf_render_service.h"
#include "input/codecs/psd_reader.h"
#include "input/base/raster_meta.h"
#include "input/base/source_paths.h"
#include "input/codecs/tiff_reader.h"

namespace ryn {
namespace {

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

bool has_role(const std::vector<ChannelInfo>& channels, std::uint8_t role) {
  for (const ChannelInfo& ch : channels) {
    if (ch.role == role) return true;
  }
  return false;
}

// The pointer leads into the list and is valid only while the list is unchanged. If a role occurs
// twice, the first entry wins.
const ChannelInfo* first_with_role(const std::vector<ChannelInfo>& channels, std::uint8_t role) {
  for (const ChannelInfo& ch : channels) {
    if (ch.role == role) return &ch;
  }
  return nullptr;
}

// Sets what does not depend on the decoded content. Page 0 of 1 suits the single-image kinds; the
// PDF loader overwrites both values.
LoadedImage fresh_image(const std::string& path, ImageSourceKind kind) {
  LoadedImage image;
  image.path = path;
  image.absolute_path = absolute_source_path(path);
  image.file_name = source_file_name(path);
  image.safe_name = safe_source_name(image.file_name);
  image.kind = static_cast<std::int32_t>(kind);
  image.page_index = 0;
  image.page_count = 1;
  return image;
}

// Runs a decoder and wraps its failure with the branch's prefix; the loader's own checks after
// decoding are not wrapped.
template <class Decode>
auto wrapped_decode(const char* prefix, const std::string& path, Decode&& decode) {
  // A cancel keeps its own type, so callers can tell it from a bad file. Everything else leaves as
  // std::runtime_error.
  try {
    return decode();
  } catch (const RipCancelledError&) {
    throw;  // a stop asked for, not a failure of the file
  } catch (const std::exception& ex) {
    // The prefix ends in an opening quote, which is closed here after the path.
    fail(std::string(prefix) + path + "': " + ex.what());
  } catch (...) {
    fail(std::string(prefix) + path + "': unknown error");
  }
}

// Carries the results out of the decode lambda, so the reader itself stays inside it and its
// failures get the TIFF prefix.
struct TiffDecoded {
  RasterMeta meta;
  std::vector<std::uint8_t> pixels;
  // When true, the pixels are taken as four-channel RGBA, whatever meta says about the file.
  bool photoshop_layer = false;
};

// x dpi if > 0 else the fallback; y dpi if > 0 else x.
void resolve_dpi(float x, float y, float fallback, float& dpi_x, float& dpi_y) {
  // Each test is "greater than zero", so zero, negative and NaN values all count as absent. With
  // fallback 300, x 200 and y 0 give 200 by 200, while x 0 and y 150 give 300 by 150.
  dpi_x = x > 0.0f ? x : fallback;
  dpi_y = y > 0.0f ? y : dpi_x;
}

// Replaces gray pixels with RGB or RGBA, taking sample 0 as the gray value and dropping samples
// other than it and the alpha. Width, height and has_alpha must already be set on the image.
void widen_gray(LoadedImage& image, const RasterMeta& meta, std::vector<std::uint8_t>& raw) {
  const std::uint64_t pixels =
      checked_size_multiply(image.width, image.height, "grayscale TIFF raw buffer");
  const std::uint64_t raw_size =
      checked_size_multiply(pixels, meta.samples_per_pixel, "grayscale TIFF raw buffer");
  // The loop below reads through a bare pointer, so the buffer must match exactly. Zero samples
  // needs its own test, because an empty buffer would match a product of 0.
  if (meta.samples_per_pixel == 0 || raw.size() != raw_size) {
    fail("ImageLoader: grayscale TIFF pixel buffer size mismatch");
  }
  const ChannelInfo* alpha = first_with_role(meta.channels, channel_role::kAlpha);
  if (alpha != nullptr && alpha->index >= meta.samples_per_pixel) {
    fail("ImageLoader: grayscale TIFF alpha channel index out of range");
  }
  const bool with_alpha = image.has_alpha;
  const unsigned out_channels = with_alpha ? 4 : 3;
  const std::uint64_t out_size =
      checked_size_multiply(pixels, out_channels, "grayscale TIFF RGB buffer");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(out_size));
  const std::size_t spp = meta.samples_per_pixel;
  const std::uint8_t* src = raw.data();
  std::uint8_t* dst = out.data();
  for (std::uint64_t i = 0; i < pixels; ++i, src += spp, dst += out_channels) {
    dst[0] = dst[1] = dst[2] = src[0];
    // With two samples and alpha at index 1, the bytes 40, 200 become 40, 40, 40, 200. If
    // has_alpha is set but no alpha channel is listed, the pixel is made opaque.
    if (with_alpha) dst[3] = alpha != nullptr ? src[alpha->index] : 255;
  }
  image.pixels = std::move(out);
  // Count and list change along with the buffer, since build_white_coverage later checks all three
  // together.
  image.channel_count = static_cast<std::uint16_t>(out_channels);
  image.channels = rgb_channel_list(with_alpha);
}

// Flips the spot samples in place, so 30 becomes 225, and leaves the other channels alone. A
// second call would undo the first, so it must run once per image.
void reinvert_spot_channels(LoadedImage& image) {
  const std::uint64_t pixels =
      checked_size_multiply(image.width, image.height, "inverse spot TIFF");
  const std::uint64_t size =
      checked_size_multiply(pixels, image.channel_count, "inverse spot TIFF buffer");
  if (image.pixels.size() != size)
    fail("ImageLoader: inverse spot TIFF pixel buffer size mismatch");
  const std::size_t stride = image.channel_count;
  for (const ChannelInfo& ch : image.channels) {
    // A spot channel listed outside the pixel is passed over, not treated as an error.
    if (ch.role != channel_role::kSpot || ch.index >= stride) continue;
    std::uint8_t* p = image.pixels.data() + ch.index;
    for (std::uint64_t i = 0; i < pixels; ++i, p += stride)
      *p = static_cast<std::uint8_t>(255 - *p);
  }
}

std::string or_text(const std::string& text, const char* fallback) {
  return text.empty() ? std::string(fallback) : text;
}

// Logging and the warning of the spot-white outcome, before the geometry checks.
void report_spot_white_outcome(LoadedImage& image, const PdfRenderResult& render) {
  // Coverage bytes alone decide whether extraction worked; the status text is only quoted in that
  // case.
  const bool extracted = !render.spot_white_coverage.empty();
  const std::string& status = render.extraction_status;
  if (extracted) {
    Logger::debug("ImageLoader(PDF): extracted spot-white mask from '", image.path,
                  "' and mapped it to explicit white coverage. Status: ",
                  or_text(status, "extracted spot-white mask"), ".");
    return;
  }
  // No warning when the page is no candidate, when the status says none was found, or when the
  // plate is empty. Any other status goes both to the image's warnings and to the log.
  if (!render.page.spot_white_candidate ||
      status.find("no spot-white candidate") != std::string::npos ||
      status == kPdfWhitePlateEmptyStatus) {
    return;
  }
  image.warnings.push_back(pdf_spot_white_degraded_warning(status));
  Logger::warn("ImageLoader(PDF): possible spot-white separation detected; ",
               kPdfSpotWhiteDegradedToken, " in '", image.path,
               "'. Best-effort PDF spot parser did not extract a supported spot mask; status: ",
               or_text(status, "unknown"),
               ". Processing as flat raster PDF using rendered alpha; this is not PDF separation "
               "extraction.");
}

}  // namespace

// Plain 64-bit multiplication wraps: 2^32 times 2^32 gives 0, and an empty buffer would then pass
// a size check. Here the overflow throws, and `what` names the quantity in the message.
std::uint64_t checked_size_multiply(std::uint64_t a, std::uint64_t b, std::string_view what) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) {
    fail("ImageLoader: " + std::string(what) + " size overflow");
  }
  return product;
}

// The last value of each entry is the byte position within a pixel. White sits at 4 even when
// alpha is left out, so pixels with a white channel need five bytes.
std::vector<ChannelInfo> rgb_channel_list(bool alpha, bool white) {
  std::vector<ChannelInfo> channels = {{channel_role::kNone, "Red", 0},
                                       {channel_role::kNone, "Green", 1},
                                       {channel_role::kNone, "Blue", 2}};
  if (alpha) channels.push_back({channel_role::kAlpha, "Alpha", 3});
  if (white) channels.push_back({channel_role::kWhite, "White", 4});
  return channels;
}

// Gives one byte per pixel, where 255 is full white: from the white channel if there is one, else
// from alpha, else 255 throughout. Inconsistent geometry throws, but a wholly empty image gives an
// empty result.
std::vector<std::uint8_t> build_white_coverage(const LoadedImage& image) {
  static const char* kGeometry =
      "ImageLoader: inconsistent LoadedImage geometry for white coverage";
  if (image.width == 0) {
    if (image.height == 0 && image.channel_count == 0 && image.pixels.empty()) return {};
    fail(kGeometry);
  }
  if (image.height == 0 || image.channel_count == 0) fail(kGeometry);
  const std::uint64_t n = checked_size_multiply(image.width, image.height, "white coverage pixel");
  const std::uint64_t size =
      checked_size_multiply(n, image.channel_count, "white coverage pixel buffer");
  // For raster and Photoshop images this is where the loader compares the decoded buffer with the
  // stated size.
  if (image.pixels.size() != size) {
    fail("ImageLoader: interleaved pixel buffer size mismatch for white coverage");
  }
  for (const ChannelInfo& ch : image.channels) {
    // The loop below steps through the pixels from this index, so an index beyond the channel
    // count would read the wrong pixel or run past the end.
    if ((ch.role == channel_role::kWhite || ch.role == channel_role::kAlpha) &&
        ch.index >= image.channel_count) {
      fail("ImageLoader: channel map index out of range for white coverage");
    }
  }
  std::vector<std::uint8_t> coverage(static_cast<std::size_t>(n), 255);
  const ChannelInfo* white = first_with_role(image.channels, channel_role::kWhite);
  const ChannelInfo* source =
      white != nullptr ? white : first_with_role(image.channels, channel_role::kAlpha);
  if (source == nullptr) return coverage;
  const std::size_t stride = image.channel_count;
  const std::uint8_t* p = image.pixels.data() + source->index;
  for (std::size_t i = 0; i < coverage.size(); ++i, p += stride) {
    // A white channel is stored inverted, with 0 as full white: 0 gives coverage 255 and 200 gives
    // 55. Alpha is copied, so 200 stays 200.
    coverage[i] = white != nullptr ? static_cast<std::uint8_t>(255 - *p) : *p;
  }
  return coverage;
}

LoadedImage load_image_raster(const std::string& path) {
  RgbaImage decoded = wrapped_decode("ImageLoader: failed to load raster image '", path,
                                     [&] { return default_image_decode_service().decode(path); });
  LoadedImage image = fresh_image(path, ImageSourceKind::Raster);
  image.width = decoded.width;
  image.height = decoded.height;
  // The decoder reports one resolution, used for both axes. The fallback here is 96, while
  // Photoshop and TIFF files fall back to 300.
  image.x_dpi = image.y_dpi = decoded.dpi > 0.0f ? decoded.dpi : 96.0f;
  image.channel_count = 4;
  image.is_rgb = true;
  image.has_alpha = decoded.has_alpha;
  image.pixels = std::move(decoded.pixels);
  // Pixels keep four bytes even without alpha. The fourth byte is then not listed as a channel, so
  // the coverage below is 255 everywhere and ignores it.
  image.channels = rgb_channel_list(image.has_alpha);
  image.white_coverage = build_white_coverage(image);
  return image;
}

// Fills everything but pixels and white coverage, which the caller adds in that order.
LoadedImage photoshop_image_header(const std::string& path, RasterMeta meta) {
  LoadedImage image = fresh_image(path, ImageSourceKind::Photoshop);
  image.width = meta.width;
  image.height = meta.height;
  resolve_dpi(meta.x_dpi, meta.y_dpi, 300.0f, image.x_dpi, image.y_dpi);
  image.channel_count = meta.samples_per_pixel;
  // All four process colours must be listed here, whereas the TIFF loader goes by cyan alone.
  image.is_cmyk = has_role(meta.channels, channel_role::kCyan) &&
                  has_role(meta.channels, channel_role::kMagenta) &&
                  has_role(meta.channels, channel_role::kYellow) &&
                  has_role(meta.channels, channel_role::kBlack);
  image.has_alpha = has_role(meta.channels, channel_role::kAlpha);
  // Moved last, because the role tests above still read the list.
  image.channels = std::move(meta.channels);
  return image;
}

LoadedImage load_image_photoshop(const std::string& path) {
  PsdImage decoded = wrapped_decode("ImageLoader: failed to load Photoshop file '", path,
                                    [&] { return load_psd_image(path); });
  LoadedImage image = photoshop_image_header(path, std::move(decoded.meta));
  image.pixels = std::move(decoded.pixels);
  image.white_coverage = build_white_coverage(image);
  return image;
}

// Opens the file for reading by rows instead of loading its pixels. Only a failure to open gets
// the prefix; errors in later row reads reach the caller as they are.
PsdRowFile open_photoshop_rows(const std::string& path) {
  return wrapped_decode("ImageLoader: failed to load Photoshop file '", path,
                        [&] { return open_psd_rows(path); });
}

LoadedImage load_image_tiff(const std::string& path) {
  TiffDecoded decoded = wrapped_decode("ImageLoader: failed to load TIFF '", path, [&] {
    TiffDecoded d;
    TiffReader reader;
    reader.open(path);
    d.meta = reader.meta();
    // The layer is tried first, and the ordinary image is read only if there is none, since both
    // write to the same pixel buffer.
    d.photoshop_layer = reader.restore_photoshop_layer(d.meta, d.pixels);
    if (!d.photoshop_layer) d.pixels = reader.read_image();
    reader.close();
    return d;
  });
  LoadedImage image = fresh_image(path, ImageSourceKind::Tiff);
  const RasterMeta& meta = decoded.meta;
  image.width = meta.width;
  image.height = meta.height;
  resolve_dpi(meta.x_dpi, meta.y_dpi, 300.0f, image.x_dpi, image.y_dpi);
  image.is_rgb = meta.rgb != 0;
  image.is_grayscale = meta.gray != 0;
  // An image marked as RGB is never also CMYK, even if a cyan channel is listed.
  image.is_cmyk = !image.is_rgb && has_role(meta.channels, channel_role::kCyan);
  image.has_alpha = has_role(meta.channels, channel_role::kAlpha);

  // Tested before gray, because restored pixels are RGBA even when meta describes a gray or CMYK
  // image. The flags set from meta above are therefore overwritten.
  if (decoded.photoshop_layer) {
    image.channel_count = 4;
    image.channels = rgb_channel_list(true);
    image.is_rgb = true;
    image.is_cmyk = false;
    image.is_grayscale = false;
    image.has_alpha = true;
    image.pixels = std::move(decoded.pixels);
  } else if (meta.gray) {
    widen_gray(image, meta, decoded.pixels);
  } else {
    image.channel_count = meta.samples_per_pixel;
    image.channels = meta.channels;
    image.pixels = std::move(decoded.pixels);
    // An image with a zero side is left to build_white_coverage, which accepts it only if it is
    // wholly empty.
    if (meta.spot_inverted && image.width != 0 && image.height != 0) reinvert_spot_channels(image);
  }
  image.white_coverage = build_white_coverage(image);
  return image;
}

// Returns four bytes per pixel, or five when there is spot-white coverage. The sizes of the alpha,
// mask and coverage buffers must be checked beforehand, as the loops index them freely.
// render.pixels may be moved out, but the coverage stays for the caller.
std::vector<std::uint8_t> pdf_loaded_pixels(PdfRenderResult& render, bool& transparent) {
  const std::size_t n = render.pixels.size() / 4;
  const bool spot_white = !render.spot_white_coverage.empty();
  transparent = render.has_transparency;
  if (!render.process_alpha.empty()) {
    const bool masked = !render.process_alpha_mask.empty();
    // The renderer's own flag is dropped and worked out again from the final alpha, so one byte
    // other than 255 makes the page transparent.
    transparent = false;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t& alpha = render.pixels[i * 4 + 3];
      // Without a mask every alpha is replaced. With one, a zero keeps the rendered value:
      // rendered 255 and process 128 give 255 where the mask is 0, and 128 elsewhere.
      if (!masked || render.process_alpha_mask[i] != 0) alpha = render.process_alpha[i];
      if (alpha != 255) transparent = true;
    }
  }
  if (!spot_white) return std::move(render.pixels);
  std::vector<std::uint8_t> pixels(checked_size_multiply(n, 5, "PDF pixel buffer"));
  const std::uint8_t* src = render.pixels.data();
  std::uint8_t* dst = pixels.data();
  for (std::size_t i = 0; i < n; ++i, src += 4, dst += 5) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst[3] = src[3];
    // Stored inverted, as build_white_coverage expects of a white channel: coverage 255 becomes 0.
    dst[4] = static_cast<std::uint8_t>(255 - render.spot_white_coverage[i]);
  }
  return pixels;
}

LoadedImage load_image_pdf(const std::string& path, std::uint32_t page) {
  return load_image_pdf(path, page, pdf_render_service());
}

LoadedImage load_image_pdf(const std::string& path, std::uint32_t page, PdfRenderService& service) {
  PdfRenderResult render = wrapped_decode("ImageLoader: failed to rasterize PDF '", path,
                                          [&] { return service.render(path, page, kPdfLoadDpi); });
  const PdfPageInfo& info = render.page;
  // Recorded now, because the coverage is moved out of the render result at the end and would then
  // look empty.
  const bool spot_white = !render.spot_white_coverage.empty();
  LoadedImage image = fresh_image(path, ImageSourceKind::Pdf);
  image.page_index = static_cast<std::int32_t>(info.page_index);
  // A renderer that gives no page count is taken to have one page.
  image.page_count = info.page_count > 0 ? info.page_count : 1;
  image.width = info.pixel_width;
  image.height = info.pixel_height;
  resolve_dpi(info.dpi_x, info.dpi_y, kPdfLoadDpi, image.x_dpi, image.y_dpi);
  image.channel_count = spot_white ? 5 : 4;
  image.is_rgb = true;

  // Runs before the checks below, so the outcome is logged even if one of them throws, and before
  // the coverage is moved away, which would make a success look like a failure.
  report_spot_white_outcome(image, render);

  if (image.width == 0 || image.height == 0) {
    fail("ImageLoader(PDF): renderer produced empty raster geometry");
  }
  const std::uint64_t n = checked_size_multiply(image.width, image.height, "PDF pixel geometry");
  const std::uint64_t rgba_size = checked_size_multiply(n, 4, "PDF RGBA buffer");
  // This check and those after it make the unchecked indexing in pdf_loaded_pixels valid, so they
  // must stay ahead of that call.
  if (render.pixels.size() != rgba_size)
    fail("ImageLoader(PDF): renderer RGBA buffer size mismatch");
  if (!render.process_alpha.empty() && render.process_alpha.size() != n) {
    fail("ImageLoader(PDF): renderer process alpha coverage size mismatch");
  }
  if (!render.process_alpha_mask.empty() && render.process_alpha_mask.size() != n) {
    fail("ImageLoader(PDF): renderer process alpha coverage mask size mismatch");
  }
  if (spot_white && render.spot_white_coverage.size() != n) {
    fail("ImageLoader(PDF): renderer spot white coverage size mismatch");
  }
  if (!spot_white && !render.spot_white_coverage.empty()) {
    fail("ImageLoader(PDF): renderer spot white coverage flag mismatch");
  }

  bool transparency = false;
  image.pixels = pdf_loaded_pixels(render, transparency);
  // Spot white forces alpha into the list even on an opaque page, so the channels run without a
  // gap from 0 to white at 4.
  image.has_alpha = transparency || spot_white;
  image.channels = rgb_channel_list(image.has_alpha, false);
  if (spot_white) image.channels.push_back({channel_role::kWhite, "White", 4});
  // The renderer's coverage is used directly; channel 4 holds its inverse, so the two agree.
  // Without it, coverage follows alpha if the page is transparent and is 255 otherwise.
  image.white_coverage =
      spot_white ? std::move(render.spot_white_coverage) : build_white_coverage(image);
  return image;
}

// The first matching test wins, so a path accepted by two of them goes to the earlier loader.
// source.page is used for PDFs only.
LoadedImage load_image(const ImageSourceRef& source) {
  const std::string& path = source.path;
  if (is_tiff_path(path)) return load_image_tiff(path);
  if (is_raster_image_path(path)) return load_image_raster(path);
  if (is_pdf_path(path)) return load_image_pdf(path, source.page);
  if (is_photoshop_path(path)) return load_image_photoshop(path);
  fail("ImageLoader: unsupported image extension: " + path);
}

}  // namespace ryn
