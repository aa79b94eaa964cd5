#include "ai/ai_upscale_cache.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/hash.h"
#include "core/platform_paths.h"
#include "settings/settings_paths.h"

namespace ryn {

namespace fs = std::filesystem;

namespace {

fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_utf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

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
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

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
    if (folder.parent_path().lexically_normal() != cache_root_path().lexically_normal() ||
        name.rfind("source_", 0) != 0) {
      set_error(error, "AI upscale cache path failed safety validation.");
      return 0;
    }
    std::error_code code;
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

}  // namespace ryn
