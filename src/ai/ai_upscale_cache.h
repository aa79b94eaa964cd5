#pragma once

// Where AI upscale results live on disk: one folder per source image ("source_" + the hash of its
// normalised path) inside the "ai_upscale_cache" folder beside settings.json. Stateless; any
// thread.

#include <cstdint>
#include <string>

#include "settings/image_processing.h"

namespace ryn {

// What identifies one upscale result.
struct AiUpscaleCacheKey {
  std::string source_path;  // as the caller holds it
  std::uint64_t source_file_size = 0;
  std::uint64_t source_write_time = 0;
  std::uint32_t source_width_px = 0;
  std::uint32_t source_height_px = 0;
  double print_width_in = 0.0;
  double print_height_in = 0.0;
  ImageProcessingSettings settings;  // read normalised
  std::string model;                 // empty: "realesrgan-x4plus-anime"
  std::int32_t scale = 4;            // below 1 counts as 1
};

// "nan" for a value that is not finite, else six decimals.
std::string format_key_number(double value);
// The "|"-terminated key text the file name hashes.
std::string ai_upscale_cache_key_text(const AiUpscaleCacheKey& key);
// The source's folder / "upscale_" + hex16(key hash) + ".png"; creates the folder (errors ignored).
std::string ai_upscale_cache_path(const AiUpscaleCacheKey& key);
// True when the cached file may be used; else the reason ("missing or empty cache file", the
// decoder's text, or "RealESRGAN output PNG is fully transparent; Vulkan upscale failed.").
bool ai_upscale_cache_hit(const std::string& path, std::string* error = nullptr);

// The cache folder (UTF-8), created when missing (failures ignored); the relative
// "ai_upscale_cache" when the settings path cannot be found.
std::string ai_upscale_cache_root();

// 16 lower-case hexadecimal digits, zero-padded.
std::string to_hex16(std::uint64_t value);

// The source's folder: absolute, lexically normal, "\" as "/", ASCII lower-cased, hashed with
// fnv1a64.
std::string ai_upscale_source_cache_dir(const std::string& source_path);

// Deletes the source's folder with everything in it; the number of entries removed (0 when there
// was no folder). 0 with the reason in `error` for an empty path, a folder that fails the safety
// test or a file-system error. Never throws.
std::uint64_t remove_ai_upscale_source_cache(const std::string& source_path,
                                             std::string* error = nullptr);

}  // namespace ryn
