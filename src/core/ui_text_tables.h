#pragma once

// The built-in text tables behind core/ui_text.h (internal to the text catalogue).

#include <array>
#include <cstdint>

namespace ryn {

using UiTextId = std::int32_t;
inline constexpr UiTextId kUiTextIdCount = 518;  // ids 0..517

struct UiTextEntry {
  const char* key = nullptr;      // nullptr: the id is not assigned
  const char* english = nullptr;  // UTF-8
};

// Indexed by id.
const std::array<UiTextEntry, kUiTextIdCount>& ui_text_table();
// The built-in Russian text of an id, nullptr when it has none.
const char* russian_ui_text_or_null(UiTextId id);

}  // namespace ryn
