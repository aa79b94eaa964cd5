#include "rip/pipeline/compositor_sources.h"

#include <stdexcept>

#include "input/image_decode_service.h"
#include "input/source_paths.h"

namespace ryn {
namespace {

// Whole-image decode of the plain raster formats through the decode service, as RGB(A).
std::shared_ptr<const LoadedImage> decode_raster_source(const ItemSourceRef& ref) {
  if (!is_raster_image_path(ref.path))
    throw std::runtime_error("ImageLoader: unsupported image extension: " + ref.path);
  RgbaImage rgba = decode_raster_file(ref.path);
  auto image = std::make_shared<LoadedImage>();
  set_loaded_image_names(*image, ref.path);
  image->kind = image_kind::kRaster;
  image->width = rgba.width;
  image->height = rgba.height;
  image->x_dpi = image->y_dpi = rgba.dpi;
  image->is_rgb = true;
  const bool alpha = rgba.has_alpha;
  image->channel_count = alpha ? 4 : 3;
  image->channels = {{channel_role::kNone, "Red", 0}, {channel_role::kNone, "Green", 1},
                     {channel_role::kNone, "Blue", 2}};
  if (alpha) image->channels.push_back({channel_role::kAlpha, "Alpha", 3});
  const std::size_t n = std::size_t{rgba.width} * rgba.height;
  if (alpha) {
    image->pixels = std::move(rgba.pixels);
  } else {
    image->pixels.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) image->pixels[i * 3 + k] = rgba.pixels[i * 4 + k];
  }
  compute_white_coverage(*image);
  return image;
}

}  // namespace

bool is_wic_source_path(const std::string& path) {
  const std::string ext = image_file_extension(path);
  return ext == "jpg" || ext == "jpeg" || ext == "bmp" || ext == "webp";
}

CompositorSourceAccess default_compositor_source_access() {
  CompositorSourceAccess a;
  a.load_image = decode_raster_source;
  a.open_raster_source = [](const ItemSourceRef&) -> std::shared_ptr<ItemRasterSource> { return nullptr; };
  a.probe_metadata = [](const ItemSourceRef& ref) {
    ItemSourceProbe p;
    if (!is_raster_image_path(ref.path)) throw std::runtime_error("ImageMetaProbe: unsupported source");
    const RasterProbeInfo info = probe_raster_file(ref.path);
    p.kind = image_kind::kRaster;
    p.width = info.width;
    p.height = info.height;
    return p;
  };
  a.normalized_source_path = [](const std::string& path) { return absolute_source_path(path); };
  return a;
}

}  // namespace ryn
