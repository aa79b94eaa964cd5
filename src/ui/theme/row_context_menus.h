#pragma once

// The context menus of preparation rows, shown at a physical screen point and answered with an
// action code; 0 when nothing was chosen or there is no Qt application. GUI thread only; each
// blocks while its menu is open.

#include <QPoint>
#include <QRect>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ui_language.h"

namespace ryn::qtui {

// Codes of the file-row menu.
inline constexpr std::int32_t kFileRowJobSettingsOverride = 997;
inline constexpr std::int32_t kFileRowEditSize = 998;
inline constexpr std::int32_t kFileRowRemoveFiles = 999;
inline constexpr std::int32_t kFileRowAddToNest = 1000;  // the selection says which target
inline constexpr std::int32_t kFileRowUseFileAsItIsNow = 1001;

// One nest target of the file-row menu: kind 1 a new nest, 0 an existing nest (others ignored).
struct NestMenuTarget {
  std::int32_t kind = 0;
  std::string target_id;  // kept for the caller; the menu does not read it
  std::string name;       // shown for an existing nest
};

struct NestMenuSelection {
  std::size_t index = 0;  // position of the chosen target in the list
  bool selected = false;
};

// Entries that cannot act on the rows (their files cannot be read): greyed, with the text as
// their tool tip. An empty text leaves them enabled.
struct RowMenuBlocks {
  std::string nest;  // "Add to new nest" and the "Add to nest" submenu
  std::string size;  // "Edit Size..." (and a nest's "Send to RIP")
  // The row's file (a nest: one of its files) changed since it was read, and a RIP was refused
  // for it: the menu offers, first, to take the file as it is now ("Use File as It Is Now", a
  // nest's "Use Files as They Are Now").
  bool source_changed = false;
};

std::int32_t show_file_row_context_menu(int x, int y, bool with_settings_entries,
                                        const std::vector<NestMenuTarget>& targets, NestMenuSelection& selection,
                                        UiLanguage language, const RowMenuBlocks& blocks = {});
// Codes: 3 Edit Size, 1 Remove from Nest, 2 Delete file, 4 Use File as It Is Now.
std::int32_t show_nest_file_context_menu(int x, int y, UiLanguage language, const RowMenuBlocks& blocks = {});
// Codes: 15 Send to RIP, 11 Nest Job Settings Override, 14 Edit Size, 12 Ungroup, 13 Delete Nest and Files,
// 16 Use Files as They Are Now.
std::int32_t show_nest_row_context_menu(int x, int y, UiLanguage language, const RowMenuBlocks& blocks = {});

// One screen as the conversion sees it: its logical geometry and device pixel ratio.
struct ScreenScale {
  QRect logical_geometry;
  double device_pixel_ratio = 1.0;
};

// A physical screen point in Qt's logical coordinates, by the first screen whose physical
// rectangle (grown by 2 pixels on every side) holds it; unchanged when none does.
QPoint physical_to_logical_screen_point(int x, int y);
QPoint physical_to_logical_screen_point(int x, int y, const std::vector<ScreenScale>& screens);

}  // namespace ryn::qtui
