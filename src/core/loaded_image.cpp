/*
 * Fills the fields of a LoadedImage that follow from others: names from the path, coverage and
 * has_alpha from channels and pixels. The name helpers form a chain from path to last component to
 * safe name. Coverage needs the dimensions, channel list and pixels set beforehand.
 */
#include "core/loaded_image.h"

#include <filesystem>
#include <system_error>

namespace ryn {

std::string image_file_name_of(std::string_view path) {
  // On Linux "\\" is an ordinary character of a file name; only "/" separates components.
  const auto cut = path.rfind('/');
  if (cut == std::string_view::npos) return std::string(path);
  // A path ending in '/' gives an empty name, which make_safe_image_name() turns into "image".
  return std::string(path.substr(cut + 1));
}

std::string make_safe_image_name(std::string_view file_name) {
  std::string out(file_name);
  for (char& c : out) {
    // Unsigned, so that UTF-8 bytes from 0x80 up, negative in a signed char, don't pass for
    // control characters.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        c = '_';
        break;
      default:
        if (u < 0x20 || u == 0x7F) c = '_';
        break;
    }
  }
  if (out.empty()) out = "image";
  return out;
}

void set_loaded_image_names(LoadedImage& image, std::string_view path) {
  image.path = std::string(path);
  image.absolute_path = image.path;
  if (!path.empty()) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(std::filesystem::path(image.path), ec);
    // Normalised as text, without resolving symbolic links: "/a/b/../c.tif" becomes "/a/c.tif".
    if (!ec) image.absolute_path = abs.lexically_normal().string();
  }
  image.file_name = image_file_name_of(path);
  image.safe_name = make_safe_image_name(image.file_name);
}

int find_channel_with_role(const LoadedImage& image, std::uint8_t role) {
  for (std::size_t i = 0; i < image.channels.size(); ++i) {
    if (image.channels[i].role == role) return static_cast<int>(i);
  }
  return -1;
}

void compute_white_coverage(LoadedImage& image) {
  image.has_alpha = find_channel_with_role(image, channel_role::kAlpha) >= 0;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  const std::size_t stride = image.channel_count;
  // Too short a pixel buffer leaves coverage empty, as the loop below would read past its end.
  if (count == 0 || stride == 0 || image.pixels.size() < count * stride) {
    image.white_coverage.clear();
    return;
  }
  image.white_coverage.assign(count, 255);
  int ch = find_channel_with_role(image, channel_role::kWhite);
  const bool inverted = ch >= 0;
  if (ch < 0) ch = find_channel_with_role(image, channel_role::kAlpha);
  if (ch < 0) return;
  const std::size_t offset = image.channels[static_cast<std::size_t>(ch)].index;
  // Coverage stays at 255 here, as it does without a white or alpha channel.
  if (offset >= stride) return;
  const std::uint8_t* src = image.pixels.data() + offset;
  std::uint8_t* dst = image.white_coverage.data();
  for (std::size_t i = 0; i < count; ++i, src += stride) {
    // A white byte of 55 becomes 200; an alpha byte of 200 stays 200.
    dst[i] = inverted ? static_cast<std::uint8_t>(255 - *src) : *src;
  }
}

}  // namespace ryn
