/*
 * Tells what kind of source a path names from its extension alone, without opening the file, and
 * makes paths absolute. The type tests all go through input_format_of_path, so the format table
 * decides their answers.
 */
#include "input/base/source_paths.h"

#include <filesystem>
#include <system_error>

#include "core/ascii.h"
#include "core/loaded_image.h"
#include "input/base/input_formats.h"

namespace ryn {
namespace {

bool kind_is(std::string_view path, ImageSourceKind kind) {
  const InputFormat* format = input_format_of_path(path);
  // An extension without a table row is of no kind, so each test built on this gives false for it.
  return format != nullptr && format->kind == kind;
}

}  // namespace

std::string image_file_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  // The npos test is needed because npos + 1 wraps to 0: the path "png" would come back whole as
  // its own extension.
  if (dot == std::string_view::npos || dot + 1 >= path.size()) return {};
  return to_ascii_lower(std::string(path.substr(dot + 1)));
}

const InputFormat* input_format_of_path(std::string_view path) {
  return find_input_format(image_file_extension(path));
}

const InputFormat* input_format_of_file_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  // Folders are cut off first: "/jobs.v2/scan" leaves "scan", which has no '.', while the whole
  // path would give the extension "v2/scan".
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  return input_format_of_path(name);
}

bool is_tiff_path(std::string_view path) { return kind_is(path, ImageSourceKind::Tiff); }
bool is_raster_image_path(std::string_view path) { return kind_is(path, ImageSourceKind::Raster); }
bool is_pdf_path(std::string_view path) { return kind_is(path, ImageSourceKind::Pdf); }
bool is_photoshop_path(std::string_view path) { return kind_is(path, ImageSourceKind::Photoshop); }
bool has_png_extension(std::string_view path) {
  const InputFormat* format = input_format_of_path(path);
  // The reader is compared, not the kind, because PNG shares the kind Raster with other formats.
  return format != nullptr && format->reader == InputReader::Png;
}

bool is_supported_image_extension(std::string_view path) {
  return input_format_of_path(path) != nullptr;
}

std::string absolute_source_path(std::string_view path) {
  if (path.empty()) return std::string(path);
  try {
    std::filesystem::path p{std::u8string(path.begin(), path.end())};
    std::error_code ec;
    if (!p.is_absolute()) {
      p = std::filesystem::absolute(p, ec);
      // Here the input comes back as it was, not normalized, unlike in normalize_source_path.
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
