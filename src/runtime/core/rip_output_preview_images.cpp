/*
 * Converts preview pictures between the premultiplied 32-bit words held in memory and the straight
 * RGBA of PNG files, and works out the names, titles and signatures that go with them. Saving and
 * loading mirror each other: one unpacks each word into four bytes for the PNG writer, the other
 * packs four decoded bytes into a word. The usability test comes first when saving, because the
 * pixel loop then indexes the word buffer without further checks. A file that cannot be decoded
 * comes back as an empty picture, not as an exception.
 */
#include "runtime/core/rip_output_preview_images.h"

#include <cmath>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "core/display_units.h"
#include "core/utf8_path.h"
#include "input/decode/image_decode_service.h"
#include "nesting/box_nest.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/rip_output_paths.h"

namespace fs = std::filesystem;

namespace ryn::gui::runtime {
namespace {

// Widening both factors before the multiplication keeps 50000 x 50000 at 2500000000, which a
// signed 32-bit product cannot hold. Callers make sure first that both sizes are positive, as a
// negative one would turn into a huge count.
std::uint64_t pixel_count(const qtui::PreviewImage& image) {
  return static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
}

}  // namespace

bool preview_image_has_pixels(const qtui::PreviewImage& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  const std::uint64_t count = pixel_count(image);
  if (count == 0) return false;
  if (image.pixel_words().size() < count) return false;
  // The stride is in bytes and the width in pixels: 100 pixels need a stride of at least 400. The
  // 64-bit product cannot overflow for a very wide picture.
  return static_cast<std::int64_t>(image.stride) >= static_cast<std::int64_t>(image.width) * 4;
}

bool preview_sheet_single_item_pixels_valid(const qtui::PreviewSheet& sheet) {
  return sheet.items.size() == 1 && preview_image_has_pixels(sheet.items.front().thumbnail_image);
}

bool save_preview_image_png(const qtui::PreviewImage& image, const fs::path& path,
                            std::string* error) {
  if (error != nullptr) error->clear();
  if (!preview_image_has_pixels(image)) {
    if (error != nullptr) *error = "preview image is empty";
    return false;
  }
  const std::vector<std::uint32_t>& words = image.pixel_words();
  const std::uint64_t count = pixel_count(image);
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(count) * 4);
  for (std::uint64_t i = 0; i < count; ++i) {
    // The words hold premultiplied colour and the PNG takes straight colour, so each word is
    // converted before its bytes go out.
    const qtui::StraightRgba pixel = qtui::straight_rgba_from_word(words[i]);
    rgba.push_back(pixel.r);
    rgba.push_back(pixel.g);
    rgba.push_back(pixel.b);
    rgba.push_back(pixel.a);
  }
  if (rgba.empty()) {
    if (error != nullptr) *error = "preview image pixels are empty";
    return false;
  }
  const float dpi = image.dpi_x > 0.0 ? static_cast<float>(image.dpi_x) : 96.0f;
  // The stores' pictures are never written through a link at their name, as their index is not
  // (core/json_file_io.h): the link goes, and the picture is a file of the store's own.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path, ec);
  return write_png_file(path_utf8(path), static_cast<std::uint32_t>(image.width),
                        static_cast<std::uint32_t>(image.height), dpi, rgba, error);
}

bool save_preview_image_png_in_folder(const qtui::PreviewImage& image, const fs::path& folder,
                                      const std::string& file_name) {
  if (!preview_image_has_pixels(image) || file_name.empty()) return false;
  std::error_code ec;
  // A folder that already exists is no error here; ec is set only when the folder could not be
  // made, and then no file is tried.
  fs::create_directories(folder, ec);
  if (ec) return false;
  return save_preview_image_png(image, folder / utf8_path(file_name));
}

qtui::PreviewImage load_preview_image_png(const fs::path& path) {
  qtui::PreviewImage image;
  RgbaImage decoded;
  try {
    decoded = decode_raster_file(path_utf8(path));
  } catch (const std::exception&) {
    return image;
  }
  const std::uint64_t count = std::uint64_t{decoded.width} * decoded.height;
  // The loop below reads four bytes for each pixel, so a 10 x 10 picture needs at least 400 bytes.
  if (count == 0 || decoded.pixels.size() < count * 4) return image;
  auto words = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* p = decoded.pixels.data() + i * 4;
    (*words)[i] = qtui::premultiplied_argb_word({p[0], p[1], p[2], p[3]});
  }
  // The fields are filled only after the checks have passed, so an early return never carries a
  // size without pixels.
  image.width = static_cast<std::int32_t>(decoded.width);
  image.height = static_cast<std::int32_t>(decoded.height);
  image.stride = image.width * 4;
  image.dpi_x = decoded.dpi;
  image.dpi_y = decoded.dpi;
  image.pixel_format = "ui-preview-bgra";
  image.shared_pixels = std::move(words);
  image.source_path = path_utf8(path);
  return image;
}

nlohmann::json make_preview_png_json(const std::string& file_name) {
  if (file_name.empty()) return nullptr;
  return nlohmann::json{{"png", file_name}};
}

std::string preview_item_png_name(std::uint64_t sheet_index, std::uint64_t item_index,
                                  const std::string& kind) {
  return "sheet_" + std::to_string(sheet_index + 1) + "_item_" + std::to_string(item_index + 1) +
         "_" + kind + ".png";
}

std::string preview_sheet_title_text(const std::string& base_title, std::uint64_t sheet_index,
                                     const qtui::PreviewSheet& sheet,
                                     const std::string& display_units) {
  return format_sheet_title(base_title, sheet_index, sheet.width_in, sheet.height_in,
                            parse_display_units(display_units));
}

std::uint64_t preview_overlay_signature(const qtui::PreviewImage& image) {
  constexpr std::uint64_t kPrime = 1099511628211ull;
  std::uint64_t value = 1469598103934665603ull;
  for (const std::int32_t field :
       {image.width, image.height, image.stride, image.format_code, image.format_flags}) {
    // Widening sign-extends, so a negative field still has one fixed 64-bit pattern. The unsigned
    // multiplication wraps, and the order of the fields matters to the result.
    value ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(field));
    value *= kPrime;
  }
  const std::vector<std::uint32_t>& words = image.pixel_words();
  const std::uint64_t count = image.width > 0 && image.height > 0 ? pixel_count(image) : 0;
  // The second bound keeps the loop inside a buffer shorter than the size claims, since this
  // function does not ask for a usable picture.
  for (std::uint64_t i = 0; i < count && i < words.size(); ++i) {
    value ^= words[i];
    value *= kPrime;
  }
  return value;
}

fs::path rip_output_preview_store_path(const std::string& output_id) {
  return ready_rip_outputs_dir() / sanitize_output_name_component(output_id);
}

}  // namespace ryn::gui::runtime
