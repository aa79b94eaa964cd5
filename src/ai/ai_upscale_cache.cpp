/*
 * Maps an upscale result to a PNG path and tells whether the file there can be reused. The path
 * carries two hashes: the folder's depends on the source path alone, so one source's results can
 * be deleted together, and the file's on the full key text, so another setting leads to another
 * file. No index is kept; a lookup computes the path and then examines the file. Nothing here
 * writes the PNG.
 */
#include "ai/ai_upscale_cache.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/hash.h"
#include "core/platform_paths.h"
#include "core/store_access.h"
#include "core/utf8_path.h"
#include "ai/upscale_output_check.h"
#include "settings/settings_paths.h"

namespace ryn {

namespace fs = std::filesystem;

namespace {

// Asking for the root also tries to create it, even on the way to a deletion. The fallback is
// relative and so follows the working folder.
fs::path cache_root_path() {
  try {
    const fs::path settings = utf8_path(rip_settings_path());
    fs::path root = settings.parent_path() / "ai_upscale_cache";
    std::error_code ignored;
    fs::create_directories(root, ignored);
    return root;
  } catch (...) {
    return fs::path("ai_upscale_cache");
  }
}

void set_error(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

}  // namespace

std::string ai_upscale_cache_root() { return path_utf8(cache_root_path()); }

std::string to_hex16(std::uint64_t value) {
  // Sixteen digits and the terminating null; 255 gives "00000000000000ff".
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Two spellings of one path share a folder, and so do paths that differ only in ASCII case. Their
// files still differ, because the key text holds the path as the caller gave it. If no absolute
// path can be formed, the given one is hashed.
std::string ai_upscale_source_cache_dir(const std::string& source_path) {
  fs::path path = utf8_path(source_path);
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (!error) path = absolute;
  std::string key = path_utf8(path.lexically_normal());
  for (char& c : key) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return path_utf8(cache_root_path() / ("source_" + to_hex16(fnv1a64(key))));
}

std::uint64_t remove_ai_upscale_source_cache(const std::string& source_path, std::string* error) {
  if (source_path.empty()) {
    set_error(error, "AI upscale source path is empty.");
    return 0;
  }
  try {
    const fs::path folder = utf8_path(ai_upscale_source_cache_dir(source_path));
    const std::string name = path_utf8(folder.filename());
    // remove_all is recursive, so the target must be a direct child of the cache root and carry
    // the prefix before anything is deleted.
    if (folder.parent_path().lexically_normal() != cache_root_path().lexically_normal() ||
        name.rfind("source_", 0) != 0) {
      set_error(error, "AI upscale cache path failed safety validation.");
      return 0;
    }
    note_store_access(path_utf8(folder));
    std::error_code code;
    // The count includes the folder itself: a folder with two PNGs gives 3, a missing one gives 0
    // and no error.
    const std::uintmax_t removed = fs::remove_all(folder, code);
    if (code) {
      set_error(error, system_error_text(code.value()));
      return 0;
    }
    return removed == static_cast<std::uintmax_t>(-1) ? 0 : removed;
  } catch (const std::exception& e) {
    set_error(error, e.what());
    return 0;
  }
}

std::string format_key_number(double value) {
  if (!std::isfinite(value)) return "nan";
  // to_chars: the key must not follow the process locale ("10,000000" under a comma locale).
  char text[400];
  // The buffer holds even the largest double: a sign, 309 digits, the point and six decimals make
  // 317 characters.
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return std::string(text, end.ptr);
}

// The order and spelling of the items are in effect an on-disk format: changing either changes the
// hashes, and existing files are no longer found. Settings are normalised first, so raw values
// that normalise alike share a file.
std::string ai_upscale_cache_key_text(const AiUpscaleCacheKey& key) {
  const ImageProcessingSettings s = normalize_image_processing_settings(key.settings);
  std::string text;
  const auto item = [&text](const std::string& value) { text += value + "|"; };
  item(key.source_path);
  item(std::to_string(key.source_file_size));
  item(std::to_string(key.source_write_time));
  item(std::to_string(key.source_width_px));
  item(std::to_string(key.source_height_px));
  item(format_key_number(key.print_width_in));
  item(format_key_number(key.print_height_in));
  item(s.ai_upscale_enabled ? "1" : "0");
  item(format_key_number(s.ai_upscale_below_dpi));
  item(s.ai_upscale_device == AiUpscaleDevice::Gpu ? "gpu" : "auto");
  item(std::to_string(s.ai_upscale_gpu_id));
  item(s.post_upscale_alpha_cleanup_enabled ? "1" : "0");
  item(format_key_number(s.post_upscale_alpha_cutoff_pct));
  item("realesrgan-ncnn-vulkan-x4plus-anime-x4-explicit-auto-gpu-v6-alpha-guard");
  item(key.model.empty() ? std::string("realesrgan-x4plus-anime") : key.model);
  item(std::to_string(key.scale < 1 ? 1 : key.scale));
  // The cached file bakes in the knockout and the halftone, so they take part in the key; with
  // both off the key stays as it always was and older cache files keep serving.
  if (s.color_knockout_enabled) {
    char rgb[16];
    std::snprintf(rgb, sizeof rgb, "%06X", static_cast<unsigned>(s.knockout_color_rgb & 0xFFFFFFu));
    // The leading tag tells this optional group from the halftone group, as either may appear
    // without the other.
    item("knockout");
    item(rgb);
    item(format_key_number(s.knockout_tolerance_pct));
    item(format_key_number(s.knockout_softness_pct));
  }
  if (s.halftone_enabled) {
    item("halftone");
    item(std::to_string(s.halftone_pattern));
    item(format_key_number(s.halftone_cell_px));
    item(format_key_number(s.halftone_angle_degrees));
    item(s.halftone_from_center ? "1" : "0");
    item(format_key_number(s.halftone_wave_amplitude_px));
    item(format_key_number(s.halftone_wave_length_px));
    item(format_key_number(s.halftone_wave_phase_degrees));
  }
  return text;
}

// The path is returned even when the folder could not be created; a later write would then fail.
std::string ai_upscale_cache_path(const AiUpscaleCacheKey& key) {
  const fs::path folder = utf8_path(ai_upscale_source_cache_dir(key.source_path));
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return path_utf8(folder /
                   ("upscale_" + to_hex16(fnv1a64(ai_upscale_cache_key_text(key))) + ".png"));
}

bool ai_upscale_cache_hit(const std::string& path, std::string* error) {
  try {
    std::error_code code;
    const fs::path file = utf8_path(path);
    // Missing and zero-length files are turned down before the costlier validation. When file_size
    // fails it returns the largest value, not 0, so that file goes on to validation.
    if (!fs::exists(file, code) ||
        (fs::is_regular_file(file, code) && fs::file_size(file, code) == 0)) {
      set_error(error, "missing or empty cache file");
      return false;
    }
    return validate_upscale_output(path, 0, 0, error);
  } catch (const std::exception& e) {
    set_error(error, std::string("cannot read cache PNG: ") + e.what());
    return false;
  } catch (...) {
    set_error(error, "cannot read cache PNG");
    return false;
  }
}

}  // namespace ryn
