/*
 * Decides whether an upscaler's PNG is usable and limits its opacity to that of the source. The
 * check runs from cheap to costly: existence and size on disk, then probed dimensions against the
 * limits, then a reduced decode that looks for one visible pixel. The guard works on decoded RGBA
 * pixels and calls sample_source_alpha for each output pixel. Neither half calls the other or
 * keeps state.
 */
#include "ai/upscale_output_check.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "ai/ai_upscale_plan.h"
#include "input/decode/image_decode_service.h"

namespace ryn {

namespace fs = std::filesystem;

namespace {

void set_error(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

}  // namespace

bool validate_upscale_output(const std::string& path, std::uint64_t max_output_pixels,
                             std::uint32_t max_output_side_px, std::string* error) {
  // The bytes are taken as UTF-8; a path built from a plain std::string would be read in the
  // system code page on Windows.
  const fs::path file(std::u8string(path.begin(), path.end()));
  std::error_code code;
  const bool exists = !path.empty() && fs::exists(file, code);
  if (!exists) {
    set_error(error, "RealESRGAN did not create a non-empty output file.");
    return false;
  }
  const std::uintmax_t size = fs::file_size(file, code);
  // A size that cannot be read is not a failure here; the probe below then settles the matter.
  if (!code && size == 0) {
    set_error(error, "RealESRGAN did not create a non-empty output file.");
    return false;
  }
  try {
    const RasterProbeInfo probe = probe_raster_file(path);
    if (probe.width == 0 || probe.height == 0) {
      set_error(error, "RealESRGAN output PNG has empty dimensions.");
      return false;
    }
    // Tested on the probed dimensions, so an oversized image is refused before the decode below.
    const AiUpscaleSizeCheck limits = check_upscale_pixel_limits(
        probe.width, probe.height, 1, max_output_pixels, max_output_side_px);
    if (!limits.ok) {
      set_error(error, "RealESRGAN output PNG exceeds the safe size limit: " + limits.message);
      return false;
    }
    const RgbaImage reduced = decode_raster_file_scaled(path, 512, nullptr, 0);
    for (std::size_t i = 3; i < reduced.pixels.size(); i += 4) {
      if (reduced.pixels[i] != 0) return true;
    }
    set_error(error, "RealESRGAN output PNG is fully transparent; Vulkan upscale failed.");
    return false;
  } catch (const std::exception& e) {
    set_error(error, std::string("RealESRGAN output is not a readable PNG: ") + e.what());
  } catch (...) {
    set_error(error, "RealESRGAN output is not a readable PNG.");
  }
  return false;
}

std::uint8_t sample_source_alpha(const RgbaImage& source, std::uint32_t x, std::uint32_t y,
                                 std::uint32_t output_width, std::uint32_t output_height) {
  if (source.width == 0 || source.height == 0 || output_width == 0 || output_height == 0) {
    return 255;
  }
  // Pixel centres sit at + 0.5. For a source 2 wide and an output 4 wide, x = 1 gives 1.5 * 2 / 4
  // - 0.5 = 0.25, a quarter of the way from column 0 to column 1, so alphas 0 and 200 mix to 50. x
  // = 0 gives -0.25, which the clamps turn into column 0 alone.
  const double sx = (x + 0.5) * source.width / output_width - 0.5;
  const double sy = (y + 0.5) * source.height / output_height - 0.5;
  const auto clamp_index = [](double v, std::uint32_t size) {
    const double f = std::floor(v);
    if (f < 0.0) return std::uint32_t{0};
    if (f > double(size - 1)) return size - 1;
    return static_cast<std::uint32_t>(f);
  };
  const std::uint32_t x0 = clamp_index(sx, source.width);
  const std::uint32_t y0 = clamp_index(sy, source.height);
  const std::uint32_t x1 = std::min(x0 + 1, source.width - 1);
  const std::uint32_t y1 = std::min(y0 + 1, source.height - 1);
  const double fx = std::clamp(sx - x0, 0.0, 1.0);
  const double fy = std::clamp(sy - y0, 0.0, 1.0);
  const auto alpha = [&source](std::uint32_t px, std::uint32_t py) {
    // There is no bounds test: source.pixels must hold width * height * 4 bytes, which
    // apply_source_alpha_guard checks before it samples.
    return double(source.pixels[(std::size_t(py) * source.width + px) * 4 + 3]);
  };
  const double top = alpha(x0, y0) * (1.0 - fx) + alpha(x1, y0) * fx;
  const double bottom = alpha(x0, y1) * (1.0 - fx) + alpha(x1, y1) * fx;
  const double value = std::round(top * (1.0 - fy) + bottom * fy);
  return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

SourceAlphaGuardResult apply_source_alpha_guard(std::vector<std::uint8_t>& output,
                                                std::uint32_t output_width,
                                                std::uint32_t output_height,
                                                const RgbaImage& source) {
  SourceAlphaGuardResult result;
  const std::size_t source_bytes = std::size_t(source.width) * source.height * 4;
  if (!source.has_alpha || source.pixels.size() != source_bytes) return result;
  bool transparent = false;
  for (std::size_t i = 3; i < source.pixels.size(); i += 4) {
    if (source.pixels[i] < 255) {
      transparent = true;
      break;
    }
  }
  if (!transparent) return result;
  // Set before the output size is tested, so a buffer of the wrong size returns applied = true
  // with both counts 0 and its pixels unchanged.
  result.applied = true;
  if (output.size() != std::size_t(output_width) * output_height * 4) return result;
  std::uint8_t* pixel = output.data();
  for (std::uint32_t y = 0; y < output_height; ++y) {
    for (std::uint32_t x = 0; x < output_width; ++x, pixel += 4) {
      const std::uint8_t s = sample_source_alpha(source, x, y, output_width, output_height);
      if (s < pixel[3]) {
        pixel[3] = s;
        ++result.limited;
      }
      // Also covers pixels that arrived fully transparent; one lowered to 0 with colour still in
      // it adds to both counts.
      if (pixel[3] == 0 && (pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 0)) {
        pixel[0] = pixel[1] = pixel[2] = 0;
        ++result.cleared;
      }
    }
  }
  return result;
}

}  // namespace ryn
