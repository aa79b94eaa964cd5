#pragma once

// The image loader: one source file (TIFF, PNG, JPEG, BMP, WebP, a PDF page, PSD/PSB) decoded
// whole into a LoadedImage with its channel roles, resolution and the white coverage plane the
// white underbase is built from. Stateless: any thread, several at once. Every failure is a
// std::runtime_error whose text starts with "ImageLoader"; nothing is returned half-filled.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/loaded_image.h"
#include "input/base/input_formats.h"
#include "input/codecs/psd_reader.h"

namespace ryn {

class PdfRenderService;
struct PdfRenderResult;

// Which file (and for a PDF, which 0-based page) to load or to open as a raster source.
struct ImageSourceRef {
  std::string path;        // UTF-8
  std::uint32_t page = 0;  // PDF only; ignored for other files
};

// The resolution a PDF page is rendered at when loaded.
inline constexpr float kPdfLoadDpi = 300.0f;

// Chooses the branch by the kind of the extension's input format (tif/tiff, png/jpg/jpeg/bmp/webp,
// pdf, psd/psb); anything else throws "ImageLoader: unsupported image extension: <path>".
LoadedImage load_image(const ImageSourceRef& source);

// The branches. The PDF one renders through the given service (the process-wide one by
// default).
LoadedImage load_image_tiff(const std::string& path);
LoadedImage load_image_raster(const std::string& path);
LoadedImage load_image_photoshop(const std::string& path);
// A Photoshop document's LoadedImage without its pixels, as load_image_photoshop fills it.
LoadedImage photoshop_image_header(const std::string& path, RasterMeta meta);
// The document open for reading its rows (open_psd_rows), with load_image_photoshop's failure
// texts.
PsdRowFile open_photoshop_rows(const std::string& path);
LoadedImage load_image_pdf(const std::string& path, std::uint32_t page);
LoadedImage load_image_pdf(const std::string& path, std::uint32_t page, PdfRenderService& service);

// The pixels of a rendered PDF page (or band of it) as the loader keeps them: RGBA with the
// process alpha applied where the extraction gives one, plus a fifth channel (255 - spot-white
// coverage) when the page carries spot white. Sets transparent when any pixel is not opaque.
// The render's planes must be of its pixels' size; its pixels are taken.
std::vector<std::uint8_t> pdf_loaded_pixels(PdfRenderResult& render, bool& transparent);

// White ink amount per pixel (255 = full white): 255 - the first White-role channel, else the
// first Alpha-role channel, else 255 everywhere. Empty for a 0 x 0 image without pixels. Throws
// on geometry that does not match the pixel buffer.
std::vector<std::uint8_t> build_white_coverage(const LoadedImage& image);

// a * b, or throws "ImageLoader: <what> size overflow" when it does not fit in 64 bits.
std::uint64_t checked_size_multiply(std::uint64_t a, std::uint64_t b, std::string_view what);

// The channel list of RGB output: Red, Green, Blue, then Alpha (index 3) and White (index 4)
// when asked for.
std::vector<ChannelInfo> rgb_channel_list(bool alpha, bool white = false);

}  // namespace ryn
