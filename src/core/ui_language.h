#pragma once

// The operator's interface language. Stored as a 32-bit integer in records and settings; values
// outside 0..5 are read as English by the text lookup.

#include <cstdint>

namespace ryn {

enum class UiLanguage : std::int32_t {
  System = 0,  // follow the desktop's language (resolved before any text is looked up)
  English = 1,
  Russian = 2,
  French = 3,
  Spanish = 4,
  SimplifiedChinese = 5,
};

}  // namespace ryn
