#pragma once

// The settings-menu long-string layout check: the settings and help entries of the main window's
// menu bar are present under their texts in the window's language, and every menu is wide enough
// for its longest entry.

#include <nlohmann/json_fwd.hpp>

#include "core/ui_text_tables.h"

class QMenu;

namespace ryn::qtui {

class QtMainWindowPreview;

// The menu whose title is the window's UI text for the id (mnemonic included): first among the
// menu bar's actions, then among every menu below the menu bar; null when none.
QMenu* find_top_level_menu(QtMainWindowPreview& window, UiTextId title_text_id);

// Report object "qt_settings_menu_long_string_layout"; never throws for a missing part.
nlohmann::json probe_settings_menu_long_string_layout(QtMainWindowPreview& window);

}  // namespace ryn::qtui
