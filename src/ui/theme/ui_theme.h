#pragma once

// The fixed colours of the dark interface, one per colour role, shared by the main window and
// every dialog (card badges, icon tints, status labels, list row backgrounds).

#include <QColor>

namespace ryn {

inline constexpr unsigned kUiThemeRoleCount = 73;  // roles 0..72

// The opaque colour of a role; an invalid QColor for a role above 72.
QColor ui_theme_color(unsigned role);

}  // namespace ryn
