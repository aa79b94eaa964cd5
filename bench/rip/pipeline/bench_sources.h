// Sources the sheet-RIP benchmarks make for themselves, kept in a temp folder of the program's own.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/loaded_image.h"
#include "input/codecs/png_codec.h"
#include "support/program_scratch.h"

namespace qelvo_bench {

// A decoded 8-bit RGBA raster of w x h pixels (kind `kind`), its pixels zero for the caller to
// paint; compute_white_coverage() is the caller's once the pixels are set.
inline std::shared_ptr<ryn::LoadedImage> rgba_image(std::uint32_t w, std::uint32_t h,
                                                    std::int32_t kind) {
  auto img = std::make_shared<ryn::LoadedImage>();
  img->kind = kind;
  img->width = w;
  img->height = h;
  img->is_rgb = true;
  img->channel_count = 4;
  img->channels = {{ryn::channel_role::kNone, "R", 0},
                   {ryn::channel_role::kNone, "G", 1},
                   {ryn::channel_role::kNone, "B", 2},
                   {ryn::channel_role::kAlpha, "A", 3}};
  img->pixels.resize(std::size_t{w} * h * 4);
  return img;
}

// The folder for one benchmark's files, made on first use in a temp folder of this program's own
// that is removed when the program ends.
inline std::filesystem::path bench_work_dir(const std::string& name) {
  static const qelvo_test::ProgramScratch scratch("qelvo_bench");
  std::filesystem::path dir = std::filesystem::path(scratch.path()) / name;
  std::filesystem::create_directories(dir);
  return dir;
}

// A colourful RGBA disc with a soft transparent edge, written once as <prefix>_<index>_<size>.png
// at the given resolution; `index` shifts the colours.
inline std::string soft_disc_png(const std::filesystem::path& dir, const std::string& prefix,
                                 int index, std::uint32_t size, float dpi) {
  const std::filesystem::path path =
      dir / (prefix + "_" + std::to_string(index) + "_" + std::to_string(size) + ".png");
  if (std::filesystem::exists(path)) return path.string();
  std::vector<std::uint8_t> px(std::size_t{size} * size * 4);
  const double c = size / 2.0;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * size + x) * 4];
      p[0] = static_cast<std::uint8_t>((x * 255 / size + index * 60) & 255);
      p[1] = static_cast<std::uint8_t>((y * 255 / size + index * 40) & 255);
      p[2] = static_cast<std::uint8_t>(((x + y) * 127 / size + index * 90) & 255);
      const double r = std::hypot(x - c, y - c) / c;
      p[3] = r > 1.0 ? 0 : static_cast<std::uint8_t>(std::min(255.0, (1.0 - r) * 1024.0));
    }
  }
  ryn::write_png_rgba(path.string(), size, size, dpi, px);
  return path.string();
}

}  // namespace qelvo_bench
