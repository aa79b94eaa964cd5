#pragma once

// Paths travel through the program as UTF-8 text. The conversions go through char8_t so that they
// never depend on the narrow encoding of the process locale.

#include <filesystem>
#include <string>
#include <string_view>

namespace ryn {

inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace ryn
