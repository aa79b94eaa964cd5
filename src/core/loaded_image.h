#pragma once

// One source image decoded whole into memory. Input loaders fill it; the colour code and the
// sheet RIP read it (often the same instance from several workers through a shared_ptr, so it
// is never changed after loading).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ryn {

// What a channel of a pixel is.
namespace channel_role {
inline constexpr std::uint8_t kCyan = 0;
inline constexpr std::uint8_t kMagenta = 1;
inline constexpr std::uint8_t kYellow = 2;
inline constexpr std::uint8_t kBlack = 3;
// White spot channel, stored inverted: 0 = full white, 255 = no white.
inline constexpr std::uint8_t kWhite = 4;
inline constexpr std::uint8_t kSpot = 5;
inline constexpr std::uint8_t kAlpha = 6;
// Colour component without a role (red, green, blue of an RGB image).
inline constexpr std::uint8_t kNone = 255;
}  // namespace channel_role

// Source kinds of LoadedImage::kind.
namespace image_kind {
inline constexpr std::int32_t kUnknown = 0;
inline constexpr std::int32_t kTiff = 1;
inline constexpr std::int32_t kRaster = 2;  // PNG, JPEG, BMP, WebP
inline constexpr std::int32_t kPdf = 3;
inline constexpr std::int32_t kPhotoshop = 4;  // PSD, PSB
}  // namespace image_kind

struct ImageChannel {
  std::uint8_t role = channel_role::kNone;
  std::string name;
  std::uint8_t index = 0;  // byte position within a pixel
};

// The readers' name for the same record (TIFF and Photoshop metadata list their channels with it).
using ChannelInfo = ImageChannel;

struct LoadedImage {
  std::string path;           // as the loader received it (UTF-8)
  std::string absolute_path;  // absolute and normalised; the received path when that fails
  std::string file_name;      // text after the last '/'
  std::string safe_name;      // file_name made safe for file names (see make_safe_image_name)
  std::int32_t kind = image_kind::kUnknown;
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;  // never below 1
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float x_dpi = 96.0f;
  float y_dpi = 96.0f;
  std::uint16_t channel_count = 0;  // bytes per pixel in `pixels`
  bool is_rgb = false;
  bool is_cmyk = false;
  bool is_grayscale = false;  // a grayscale source expanded to red, green, blue
  bool has_alpha = false;     // exactly when `channels` holds a role-6 channel
  std::vector<ImageChannel> channels;
  std::vector<std::uint8_t> pixels;          // interleaved, top row first
  std::vector<std::uint8_t> white_coverage;  // one byte per pixel, 255 = full white ink
  std::vector<std::string> warnings;         // "CODE: explanation"

  LoadedImage() = default;
  LoadedImage(LoadedImage&&) noexcept = default;
  LoadedImage& operator=(LoadedImage&&) noexcept = default;
  LoadedImage(const LoadedImage&) = default;
  LoadedImage& operator=(const LoadedImage&) = default;
};

// The last path component: the text after the last '/' ("\\" is part of a Linux file name).
std::string image_file_name_of(std::string_view path);

// `file_name` with '\\', '/', ':', '*', '?', '"', '<', '>', '|' and control characters
// (bytes below 0x20 and 0x7F) replaced by '_'; "image" when that leaves nothing.
std::string make_safe_image_name(std::string_view file_name);

// Fills path, absolute_path, file_name and safe_name from the path the loader received.
void set_loaded_image_names(LoadedImage& image, std::string_view path);

// Index into `channels` of the first channel with `role`, or -1.
int find_channel_with_role(const LoadedImage& image, std::uint8_t role);

// Recomputes white_coverage from the pixels: 255 - the first white channel (role 4) when there
// is one, else the first alpha channel (role 6), else 255 everywhere; empty for an empty image.
// Also sets has_alpha from the channel list.
void compute_white_coverage(LoadedImage& image);

}  // namespace ryn
