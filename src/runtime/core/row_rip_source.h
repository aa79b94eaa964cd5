#pragma once

// The file a preparation row is ripped and previewed from: its source, or the AI-upscaled image
// that replaces it. Plain data; any thread.

#include <cstdint>
#include <string>

namespace ryn::gui::runtime {

struct RowRipSource {
  std::string path;  // UTF-8
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;  // at least 1
};

}  // namespace ryn::gui::runtime
