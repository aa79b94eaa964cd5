#include "input/base/source_paths.h"

#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "core/ascii.h"
#include "core/loaded_image.h"

namespace ryn {
namespace {

bool extension_in(std::string_view path, std::initializer_list<std::string_view> list) {
  const std::string ext = image_file_extension(path);
  for (std::string_view e : list) {
    if (ext == e) return true;
  }
  return false;
}

}  // namespace

std::string image_file_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= path.size()) return {};
  return to_ascii_lower(std::string(path.substr(dot + 1)));
}

bool is_tiff_path(std::string_view path) { return extension_in(path, {"tif", "tiff"}); }
bool is_raster_image_path(std::string_view path) {
  return extension_in(path, {"png", "jpg", "jpeg", "bmp", "webp"});
}
bool is_pdf_path(std::string_view path) { return extension_in(path, {"pdf"}); }
bool is_photoshop_path(std::string_view path) { return extension_in(path, {"psd", "psb"}); }
bool has_png_extension(std::string_view path) { return extension_in(path, {"png"}); }

bool is_supported_image_extension(std::string_view path) {
  return is_tiff_path(path) || is_raster_image_path(path) || is_pdf_path(path) ||
         is_photoshop_path(path);
}

std::string absolute_source_path(std::string_view path) {
  if (path.empty()) return std::string(path);
  try {
    std::filesystem::path p{std::u8string(path.begin(), path.end())};
    std::error_code ec;
    if (!p.is_absolute()) {
      p = std::filesystem::absolute(p, ec);
      if (ec) return std::string(path);
    }
    const std::u8string out = p.lexically_normal().u8string();
    return std::string(out.begin(), out.end());
  } catch (...) {
    return std::string(path);
  }
}

std::string source_file_name(std::string_view path) { return image_file_name_of(path); }

std::string safe_source_name(std::string_view name) { return make_safe_image_name(name); }

}  // namespace ryn
