#include "input/loader_test_files.h"

#include "input/png_fixture.h"
#include "input/tiff_fixture.h"

namespace qelvo_test {

std::vector<std::uint8_t> pattern_rgba(std::uint32_t width, std::uint32_t height, bool alpha) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) & 0xFF);
      p[3] =
          alpha ? static_cast<std::uint8_t>((x + y) % 5 == 0 ? 0 : 255 - (x * 3 + y) % 200) : 255;
    }
  }
  return px;
}

void write_pattern_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                       bool alpha) {
  write_file_bytes(path, rgba_png(width, height, pattern_rgba(width, height, alpha)));
}

bool magick(const std::vector<std::string>& args) {
  if (!have_tool("convert")) return false;
  std::vector<std::string> argv = {"convert"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv);
}

std::vector<FormatFile> write_format_files(const TempDir& dir, std::uint32_t width,
                                           std::uint32_t height) {
  std::vector<FormatFile> files;
  const std::string png = dir.file("src.png");
  write_pattern_png(png, width, height, true);
  files.push_back({"png", png});
  const std::string opaque = dir.file("opaque.png");
  write_pattern_png(opaque, width, height, false);

  auto made = [&](const std::string& label, const std::string& name,
                  std::vector<std::string> args) {
    const std::string out = dir.file(name);
    args.push_back(out);
    files.push_back({label, magick(args) ? out : std::string()});
  };
  made("png_interlaced", "interlaced.png", {png, "-interlace", "PNG"});
  made("jpg", "src.jpg", {opaque, "-quality", "90"});
  {
    // BMP3: the prefix form names ImageMagick's output format.
    const std::string out = dir.file("src.bmp");
    files.push_back({"bmp", magick({opaque, "-alpha", "off", "BMP3:" + out}) ? out : ""});
  }
  made("webp", "src.webp", {png, "-define", "webp:lossless=true"});

  TiffSpec rgb;
  rgb.width = width;
  rgb.height = height;
  rgb.samples = 3;
  rgb.rows_per_strip = 5;
  rgb.x_resolution = 150;
  rgb.resolution_unit = 2;
  write_tiff(dir.file("stripped.tif"), rgb);
  files.push_back({"tif_stripped", dir.file("stripped.tif")});

  TiffSpec tiled = rgb;
  tiled.rows_per_strip = 0;
  tiled.tile = 16;
  tiled.samples = 4;
  tiled.extra_samples = {2};
  tiled.compression = 8;  // deflate
  write_tiff(dir.file("tiled.tif"), tiled);
  files.push_back({"tif_tiled", dir.file("tiled.tif")});

  TiffSpec spot;  // CMYK + spot channels stored inverted (unspecified extra samples)
  spot.width = width;
  spot.height = height;
  spot.photometric = 5;
  spot.samples = 9;
  spot.extra_samples = {0, 0, 0, 0, 0};
  spot.rows_per_strip = 3;
  write_tiff(dir.file("spot.tif"), spot);
  files.push_back({"tif_cmyk_spot", dir.file("spot.tif")});

  TiffSpec gray;
  gray.width = width;
  gray.height = height;
  gray.photometric = 1;
  gray.samples = 2;
  gray.extra_samples = {2};
  gray.rows_per_strip = 4;
  write_tiff(dir.file("gray.tif"), gray);
  files.push_back({"tif_gray_alpha", dir.file("gray.tif")});

  made("psd", "src.psd", {opaque, "-colorspace", "CMYK", "-depth", "8"});
  made("psb", "src.psb", {opaque, "-colorspace", "CMYK", "-depth", "8"});
  return files;
}

namespace {

void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_text(std::vector<std::uint8_t>& out, const char* text) {
  out.insert(out.end(), text, text + 4);
}

// Channel id (-1 transparency, 0 red, 1 green, 2 blue) at layer pixel i.
std::uint8_t layer_value(int id, std::size_t i) {
  return static_cast<std::uint8_t>(id == -1 ? 40 + i * 20 : (id + 1) * 50 + i);
}

constexpr int kLayerTop = 1, kLayerLeft = 2, kLayerBottom = 3, kLayerRight = 5;

}  // namespace

std::vector<std::uint8_t> photoshop_layer_tag() {
  const int ids[] = {-1, 0, 1, 2};
  const std::size_t pixels = (kLayerRight - kLayerLeft) * (kLayerBottom - kLayerTop);
  std::vector<std::uint8_t> layer;
  put_be(layer, 1, 2);  // one layer
  put_be(layer, kLayerTop, 4);
  put_be(layer, kLayerLeft, 4);
  put_be(layer, kLayerBottom, 4);
  put_be(layer, kLayerRight, 4);
  put_be(layer, 4, 2);
  for (int id : ids) {
    put_be(layer, static_cast<std::uint16_t>(id), 2);
    put_be(layer, 2 + pixels, 4);  // compression word + raw bytes
  }
  put_text(layer, "8BIM");
  put_text(layer, "norm");
  layer.insert(layer.end(), {255, 0, 0, 0});  // opacity, clipping, flags, filler
  put_be(layer, 0, 4);                        // no extra data
  for (int id : ids) {
    put_be(layer, 0, 2);  // raw
    for (std::size_t i = 0; i < pixels; ++i) layer.push_back(layer_value(id, i));
  }
  const char header[] = "Adobe Photoshop Document Data Block";
  std::vector<std::uint8_t> tag(header, header + 36);
  put_text(tag, "8BIM");
  put_text(tag, "Layr");
  put_be(tag, layer.size(), 4);
  tag.insert(tag.end(), layer.begin(), layer.end());
  return tag;
}

std::vector<std::uint8_t> photoshop_layer_canvas() {
  std::vector<std::uint8_t> out(6 * 4 * 4, 0);
  const int w = kLayerRight - kLayerLeft;
  for (int y = kLayerTop; y < kLayerBottom; ++y) {
    for (int x = kLayerLeft; x < kLayerRight; ++x) {
      const std::size_t i = static_cast<std::size_t>((y - kLayerTop) * w + (x - kLayerLeft));
      std::uint8_t* px = &out[static_cast<std::size_t>(y * 6 + x) * 4];
      px[0] = layer_value(0, i);
      px[1] = layer_value(1, i);
      px[2] = layer_value(2, i);
      px[3] = layer_value(-1, i);
    }
  }
  return out;
}

ryn::PdfRenderStatus FakePdfRenderService::status() {
  ryn::PdfRenderStatus s;
  s.available = s.renderer_available = true;
  return s;
}

ryn::PdfPageInfo FakePdfRenderService::probe(const std::string&, std::uint32_t, float) {
  ++probes;
  return result.page;
}

ryn::PdfRenderResult FakePdfRenderService::render(const std::string&, std::uint32_t, float) {
  ++renders;
  return result;
}

ryn::PdfRenderResult pattern_pdf_page(std::uint32_t width, std::uint32_t height) {
  ryn::PdfRenderResult r;
  r.page.page_count = 3;
  r.page.page_index = 1;
  r.page.pixel_width = width;
  r.page.pixel_height = height;
  r.page.dpi_x = 300;
  r.page.dpi_y = 300;
  r.pixels = pattern_rgba(width, height, true);
  r.has_transparency = true;
  return r;
}

}  // namespace qelvo_test
