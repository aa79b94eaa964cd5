#pragma once

// Where AI upscale results live on disk: one folder per source image ("source_" + the hash of its
// normalised path) inside the "ai_upscale_cache" folder beside settings.json. Stateless; any
// thread.

#include <cstdint>
#include <string>

namespace ryn {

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
